/*
 * Runs small p-code scripts that call display rows of the simple edition and checks what they do
 * to the frame count, the window and the sprites. A PcodeBuilder assembles each script, which then
 * runs either frame by frame or once through RunOnce. The rows must be installed before a script
 * that calls them starts. The tests on SimpleRows need no picture, and the one that needs a
 * display makes it by hand; those on SimpleDisplayRows run over the 32-bit soft display.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/CqBup.h"
#include "core/engine.h"
#include "display/CqDOMv.h"
#include "display/CqDOSpr.h"
#include "platform/host/testing.h"
#include "platform/win32/windows.h"
#include "simple/display_simple.h"
#include "simple/syscall_simple.h"
#include "tests/display/rowsfixture.h"
#include "tests/simple/softfixture.h"
#include "tests/vm/vm_fixture.h"
#include "vm/syscall.h"

namespace pavo::test {
namespace {

class SimpleRows : public VmTest {};

TEST_F(SimpleRows, ThreeDRowsGoOnOrPauseOneFrame) {
    InstallSimpleDisplayRows();
    struct Case {
        int32_t row;
        int framesToPass;  // frames until the work after the call is written
    } cases[] = {{75, 1}, {101, 1}, {132, 1}, {140, 1}, {102, 2}, {141, 2}, {142, 2}, {161, 2}, {172, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        PcodeBuilder b;
        b.BeginMain();
        // The row's answer is dropped, so the moment at which work 0 becomes 7 is all that shows
        // whether the row paused the script.
        b.Sys(c.row, {1, 2, 3});
        b.Drop();
        b.Lit(7);
        b.StoWork(0);
        // The script goes on looping over row 204 instead of running off its end.
        Label loop = b.Here();
        b.Sys(204, {-1, 1});
        b.Drop();
        b.Jmp(loop);
        // The case before left 7 here, which would make the first frame of a pausing row look
        // wrong.
        CqTsk::WorkSet(0, 0);
        ASSERT_TRUE(Start(3, b));
        for (int f = 1; f <= c.framesToPass; ++f) {
            Frames(1);
            // Row 75 must give 7 in frame 1, while row 102 must give 0 in frame 1 and 7 in frame
            // 2.
            EXPECT_EQ(CqTsk::WorkGet(0), f == c.framesToPass ? 7 : 0) << "frame " << f;
        }
        table_.Delete(3);
    }
    EXPECT_TRUE(Reports().empty());
}

// Inside this unnamed namespace the name hides the PlainProc of softfixture.h. Code in pavo::test
// outside it would find both and be ambiguous.
LRESULT PlainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return DefWindowProcA(hwnd, msg, wParam, lParam); }

TEST_F(SimpleRows, ScreenModeRowSwitchesTheWindowToFullScreenAndBack) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = PlainProc;
    wc.lpszClassName = "ROWTEST";
    RegisterClassExA(&wc);
    qgapp.nScreenW = 640;
    qgapp.nScreenH = 480;
    qgapp.nDeskBpp = 32;
    qgapp.dwFlags = SF_WINDOWED;
    qgapp.hWnd = CreateWindowExA(0, "ROWTEST", "", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 646, 505, nullptr,
                                 nullptr, nullptr, nullptr);
    ASSERT_NE(qgapp.hWnd, nullptr);
    GetWindowRect(qgapp.hWnd, &qgapp.rcWindow);
    InstallSimpleDisplay();
    ASSERT_TRUE(Engine().createDisplay());
    const host::Rect windowed = host::test::Window().client;
    PcodeBuilder b;
    b.BeginMain();
    // Row 23 switches the mode and ends the script's frame, so each Frames(1) below sees exactly
    // one of the two switches.
    for (int i = 0; i < 2; ++i) {
        b.Sys(23, {});
        b.Drop();
    }
    Label loop = b.Here();
    b.Sys(204, {-1, 1});
    b.Drop();
    b.Jmp(loop);
    ASSERT_TRUE(Start(3, b));
    Frames(1);
    EXPECT_FALSE(qgapp.dwFlags & SF_WINDOWED);
    EXPECT_EQ(GetWindowLongA(qgapp.hWnd, GWL_STYLE) & WS_CAPTION, 0);
    EXPECT_TRUE(host::test::Window().fullScreen);
    EXPECT_EQ(host::test::Window().client.w, 1920);  // the desktop
    EXPECT_EQ(host::test::Window().client.h, 1080);
    Frames(1);
    EXPECT_TRUE(qgapp.dwFlags & SF_WINDOWED);
    // WS_CAPTION is made of two style bits, so the test is for the whole mask and not just for a
    // nonzero result.
    EXPECT_EQ(GetWindowLongA(qgapp.hWnd, GWL_STYLE) & WS_CAPTION, WS_CAPTION);
    EXPECT_FALSE(host::test::Window().fullScreen);
    const host::Rect back = host::test::Window().client;
    EXPECT_EQ((std::vector<int32_t>{back.x, back.y, back.w, back.h}),
              (std::vector<int32_t>{windowed.x, windowed.y, windowed.w, windowed.h}));
    EXPECT_TRUE(Reports().empty());
    // The display goes while its window and the engine hooks still exist, since deleteDisplay is
    // itself one of the hooks cleared below.
    Engine().deleteDisplay();
    DestroyWindow(qgapp.hWnd);
    qgapp.hWnd = nullptr;
    Engine() = EngineHooks{};
    CqBup::Links() = CqBupLinks{};
}

// Fixes the depth, because Open takes an argument and the ScriptRowsTest template is given a ready
// fixture.
class SoftDisplay32 : public SoftDisplay {
protected:
    void SetUp() override { Open(32); }
};

class SimpleDisplayRows : public ScriptRowsTest<SoftDisplay32> {
protected:
    void SetUp() override {
        ScriptRowsTest<SoftDisplay32>::SetUp();
        InstallSimpleDisplayRows();
    }
    // The cast is unchecked, so the id must hold a sprite.
    CqSpriteNode* Node(int32_t id) { return static_cast<CqDOSpr*>(disp_->GetObject(id))->Node(); }
};

TEST_F(SimpleDisplayRows, TweensAndQueriesTakeWholeNumbers) {
    ASSERT_TRUE(disp_->CreateImage(1, 8, 8, GR_COPY_SURFACE));
    const int32_t src[4] = {0, 0, 8, 8};
    ASSERT_EQ(disp_->CreateSprite(2, 1, src, src, 0.5f, 0), 1);
    PcodeBuilder b;
    // The rows receive labels of word lists. Start and end use the same label, so the values read
    // back do not depend on how far a tween has run. Scales are in thousandths: 1500 is 1.5 and
    // 250 is 0.25.
    const Label pos = b.Words({10, 20, 3}), angle = b.Words({0, 0, 90}), centre = b.Words({4, 5, 6, 7}),
                scale = b.Words({1500, 250, 1000, 2000}), shake = b.Words({-2, 2, -3, 3, 0, 0, 4}),
                offset = b.Words({7, 8, 9});
    RunOnce(b, [&](PcodeBuilder& p) {
        p.Sys(81, {2, pos, pos, pos, pos, 1, 0});
        p.Sys(82, {2, angle, angle, centre, centre, 1, 0});
        p.Sys(83, {2, scale, scale, centre, centre, 1, 0});
        p.Sys(85, {2, shake, shake, 1, 0, 0});
        p.Sys(100, {2, 3, 0, offset});
    });
    CqSpriteNode* n = Node(2);
    EXPECT_EQ(n->Position()->Get(nullptr)[0], 10.0f);
    EXPECT_EQ(n->Position()->Get(nullptr)[2], 3.0f);
    // 90 is whole degrees, not 16.16.
    EXPECT_NEAR(n->Rotation()->Get(nullptr)[2], 1.5707963f, 1e-6);
    EXPECT_EQ(n->RotationCentre()->Get(nullptr)[1], 5.0f);
    const float* s = n->Scale()->Get(nullptr);
    EXPECT_FLOAT_EQ(s[0], 1.5f);
    EXPECT_FLOAT_EQ(s[1], 0.25f);
    EXPECT_EQ(n->ScaleCentre()->Get(nullptr)[1], 5.0f);
    // For the shake and the follow only the presence of their controllers is checked.
    ASSERT_NE(n->ShakeCtl(), nullptr);
    ASSERT_NE(n->FollowCtl(), nullptr);

    // The position query rounds, exact halves toward zero.
    const float half[4][4] = {{10.5f, -2.5f, 0.4f, 0}, {10.5f, -2.5f, 0.4f, 0}, {}, {}};
    // The first two points are equal, so the sprite sits exactly on the halves: 10.5 gives 10,
    // -2.5 gives -2 and 0.4 gives 0.
    disp_->TweenPosition(2, half, 1, 0);
    disp_->Render();
    PcodeBuilder q;
    // Filled with ones, so that the 0 expected in the third word must have been written by the
    // query.
    const Label got = q.Words({1, 1, 1});
    RunOnce(q, [&](PcodeBuilder& p) { p.Sys(98, {2, 0, got}); });
    EXPECT_EQ(WordsAt(q, got, 3), (std::vector<int32_t>{10, -2, 0}));
}

TEST_F(SimpleDisplayRows, AMovieThatCannotPlayStillAnswersOne) {
    EXPECT_TRUE(disp_->CreateMovie(3, "nothing.mpg", 0, 0, -1));
    EXPECT_EQ(disp_->GetObjectKind(3) & DK_MASK, 0u);  // no movie kind without a movie
    // The fixture's TearDown fails on any box still in the list.
    host::test::ClearMessageBoxes();                    // the failure's report
    // A board is not made in this edition: the id is emptied and the answer is 0.
    ASSERT_TRUE(disp_->CreateImage(4, 2, 2, GR_COPY_SURFACE));
    CqObjParam p{};
    EXPECT_EQ(disp_->Dispatch(4, DT_BOARD, &p), 0);
    EXPECT_EQ(disp_->GetObject(4), nullptr);
}

}  // namespace
}  // namespace pavo::test
