/*
 * Runs message-window system calls from small scripts and checks the objects and values they leave
 * behind. Each test lays out its arguments as labelled data, lets a task make the calls in one
 * frame, and then reads the window through the display, the work variables, or the script's own
 * memory where a call writes its results. The order of calls inside a script matters, since later
 * ones use the window or the backlog that earlier ones made.
 */
#include <functional>
#include <string>
#include <vector>

#include "display/CqDOMw2.h"
#include "display/CqDOMw3.h"
#include "tests/display/rowsfixture.h"
#include "tests/display/textfixture.h"

namespace pavo::test {
namespace {

// The message-window rows reached from a script task in one frame.
class MsgWinRows : public ScriptRowsTest<TextTest> {
protected:
    // Labelled data lives in the image of task 1, so a result that a call writes to a label is
    // read back from there. The pointer belongs to the task's image.
    const uint8_t* At(const PcodeBuilder& b, Label l) { return table_.Task(1)->Image() + b.AddressOf(l); }
};

TEST_F(MsgWinRows, WindowTextAndBacklogFromAScript) {
    PcodeBuilder b;
    // Result areas are filled with 7 or 9 beforehand, so a -1 or a text found there later must
    // have been written by the call.
    Label rect = b.Words({100, 100, 300, 200}), font = b.Words({12, 24}), colours = b.Words({0xFF0000, 0, 0}),
          box = b.Words({0, 0, 200, 100}), pen = b.Words({0, 0}), pitch = b.Words({2, 3}),
          text = b.String("/V3" SJ_A "/k" SJ_I), got = b.Words(std::vector<int32_t>(70, 7)),
          voices = b.Words(std::vector<int32_t>(8, 7)), cells = b.Words({16, 16}), choice = b.Words({9, 9});
    RunOnce(b, [&](PcodeBuilder& p) {
        // The depth is given in 1024ths, so 512 arrives as 0.5. The last argument, 1, starts the
        // window running.
        p.Sys(129, {10, 11, rect, 512, 1});
        p.Sys(144, {10, font});
        p.Sys(145, {10, colours});
        p.Sys(146, {10, box, pen, pitch, 7});
        // The backlog is made before the text is set, so this text becomes its first entry and the
        // count read below is 1.
        p.Sys(149, {10, 4});
        p.Sys(150, {10, -1, int32_t(MW_CHOICE_KEEP), 2, 3});
        p.Sys(159, {10, 30, cells});
        p.Sys(151, {10, text});
        p.SysToWork(154, {10}, 0);
        p.Sys(158, {10, 0, got, voices});
        p.Sys(155, {10, choice});
    });
    CqDOMw2* w = dynamic_cast<CqDOMw2*>(disp_->GetObject(10));
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(disp_->GetObject(10)->GetFlags() & MF_RUN);
    EXPECT_EQ(w->Node()->Depth()->Get(nullptr)[0], 0.5f);
    CqMsgText* t = w->Text();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->FontWidth(), 12);
    EXPECT_EQ(t->FontHeight(), 24);
    EXPECT_EQ(t->Colours()[0], 0xFF0000u);
    EXPECT_EQ(t->PictureImage(), 30);
    EXPECT_EQ(t->PictureCellWidth(), 16);
    EXPECT_STREQ(t->Text(), "/V3" SJ_A "/k" SJ_I);
    EXPECT_EQ(disp_->GetObjectAttr(10) & MW_CHOICE_BITS, MW_CHOICE_KEEP);
    EXPECT_EQ(CqTsk::WorkGet(0), 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(At(b, got)), SJ_A SJ_I);
    EXPECT_EQ(WordsAt(b, voices, 3), (std::vector<int32_t>{3, -1, -1}));
    EXPECT_EQ(WordsAt(b, choice, 2), (std::vector<int32_t>{-1, -1}));
}

TEST_F(MsgWinRows, WorldSpaceWindowTakesFixedPlacementAndItsCamera) {
    PcodeBuilder b;
    // Positions and scales have 16 fraction bits: 65536 is 1.0 and 5 x 65536 is 5.0. Angles use
    // the same format in degrees, so 90 x 65536 becomes 1.5707964 radians.
    Label rect = b.Words({0, 0, 200, 100}), pos = b.Words({65536, 0, 5 * 65536}), scale = b.Words({65536, 65536, 65536}),
          rot = b.Words({0, 90 * 65536, 0}), text = b.String(SJ_A);
    RunOnce(b, [&](PcodeBuilder& p) {
        p.Sys(135, {30, 31, rect, pos, scale, rot, 1});
        p.Sys(151, {30, text});
    });
    CqDOMw3* w = dynamic_cast<CqDOMw3*>(disp_->GetObject(30));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(disp_->GetObjectKind(30), DK_MSGWIN3 | 1u);
    EXPECT_FLOAT_EQ(w->Node()->Position()->Get(nullptr)[0], 1.0f);
    EXPECT_FLOAT_EQ(w->Node()->Position()->Get(nullptr)[2], 5.0f);
    EXPECT_NEAR(w->Node()->Rotation()->Get(nullptr)[1], 1.5707964f, 1e-6f);
    EXPECT_TRUE(Image(31) != nullptr);
    disp_->SetCamera(30, 40);
    EXPECT_EQ(w->Node()->cameraId, 40);
}

TEST_F(MsgWinRows, ReadTextTestMarksTheWindowsAttribute) {
    const int32_t rect[4] = {0, 0, 100, 40};
    disp_->CreateMsgWin2(10, 11, rect, 0.5f, 0);
    disp_->CreateMsgWin2(12, 13, rect, 0.5f, 0);
    // This bit makes window 10 track read text. Window 12 does not have it, and its call must
    // neither report nor register a text.
    disp_->SetObjectAttr(10, 0x100);
    PcodeBuilder b;
    RunOnce(b, [&](PcodeBuilder& p) {
        p.SysToWork(156, {10, 5, 40}, 0);  // first time: not read, now registered
        p.SysToWork(156, {10, 5, 40}, 1);  // read
        p.SysToWork(156, {12, 6, 40}, 2);  // a window that does not track read text
        p.SysToWork(156, {10, 6, 40}, 3);
    });
    EXPECT_EQ(CqTsk::WorkGet(0), 0);
    EXPECT_EQ(CqTsk::WorkGet(1), 1);
    EXPECT_EQ(CqTsk::WorkGet(2), 0);
    // The same key was passed for window 12 just before. A 0 here shows that the earlier call had
    // not registered it.
    EXPECT_EQ(CqTsk::WorkGet(3), 0);
    EXPECT_EQ(disp_->GetObjectAttr(10), 0x100u);  // the last text was not read
    EXPECT_EQ(CqTsk::ReadTextFind(CqTsk::ReadTextKey(6, 40)) > 0, true);
}

TEST_F(MsgWinRows, OverLongTextsAreCutToTheWorkCopies) {
    const int32_t rect[4] = {0, 0, 100, 40};
    disp_->CreateMsgWin2(10, 11, rect, 0.5f, 0);
    disp_->CreateBacklog(10, 2);
    std::string text;
    while (text.size() < 3000) text += SJ_A;
    PcodeBuilder b;
    Label t = b.String(text), got = b.Words(std::vector<int32_t>(70, 0)), none = b.Words({0x41414141, 0});
    RunOnce(b, [&](PcodeBuilder& p) {
        p.Sys(151, {10, t});
        p.Sys(158, {10, 0, got, 0});
        p.Sys(157, {10, 40, none, 0, 0});  // no such choice: an empty text
    });
    CqDOMw2* w = dynamic_cast<CqDOMw2*>(disp_->GetObject(10));
    // Characters take two bytes, so a cut must fall on an even length: 1022 bytes are 511
    // characters, and the 258 bytes of the backlog entry are 129. The source text is 3000 bytes
    // long.
    EXPECT_EQ(std::strlen(w->Text()->Text()), 1022u);  // whole characters only
    EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(At(b, got))), 258u);
    // The buffer starts as four bytes of 0x41, so a zero first byte proves that the empty text was
    // really written.
    EXPECT_EQ(At(b, none)[0], 0);
}

}  // namespace
}  // namespace pavo::test
