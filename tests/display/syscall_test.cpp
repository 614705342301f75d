/*
 * Exercises the display rows a script can call, for sprites, cameras, lights, boards, images, name
 * slots and the screen mode, and checks how their arguments are converted. A test writes words and
 * strings into a PcodeBuilder, runs the rows from a task in one frame, then inspects the objects,
 * work slots or script memory. Units differ by row: 2D rows take whole pixels, degrees and
 * thousandths, while 3D rows take 16.16 values. Some tests also set fields of the global qgapp and
 * must put them back before they end.
 */
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "display/CqDOBrd.h"
#include "display/CqDOCam.h"
#include "display/CqDOLt.h"
#include "display/CqDOPr3.h"
#include "display/CqDOSpr.h"
#include "core/CqBup.h"
#include "core/engine.h"
#include "tests/display/dispfixture.h"
#include "tests/display/rowsfixture.h"
#include "vm/CqTskMng.h"

namespace pavo::test {
namespace {

// The display rows reached from a script task in one frame.
class DisplayRows : public ScriptRowsTest<DisplayTest> {
protected:
    // The cast is unchecked, so the id must hold a live sprite.
    CqSpriteNode* Node(int32_t id) { return static_cast<CqDOSpr*>(disp_->GetObject(id))->Node(); }
};

TEST_F(DisplayRows, SpritesTakePixelsDegreesThousandthsAndDepthIn1024ths) {
    ASSERT_TRUE(disp_->CreateImage(1, 8, 8, GR_COPY_TEXTURE));
    PcodeBuilder b;
    // The output words start as 9 so that the zero read back for z proves the row wrote it.
    Label rect = b.Words({0, 0, 8, 8}), pos = b.Words({100, 50, 0}), angle = b.Words({0, 0, 90}),
          scale = b.Words({1000, 2000, 1000, 0}), none = b.Words({0, 0, 0, 0}), out = b.Words({9, 9, 9});
    RunOnce(b, [&](PcodeBuilder& p) {
        p.Sys(128, {2, 1, rect, rect, 512, 0});
        // Creation gives a depth of 512 / 1024 = 0.5, and the next row replaces it with 2048 /
        // 1024 = 2.0, the value checked below.
        p.Sys(76, {2, 2048});
        p.Sys(81, {2, pos, pos, none, none, 1, 0});
        p.Sys(82, {2, angle, angle, none, none, 1, 0});
        p.Sys(83, {2, scale, scale, none, none, 1, 0});
        p.Sys(98, {2, 0, out});
    });
    CqSpriteNode* n = Node(2);
    EXPECT_EQ(n->Depth()->Get(nullptr)[0], 2.0f);
    EXPECT_EQ(n->Position()->Get(nullptr)[0], 100.0f);
    EXPECT_EQ(n->Position()->Get(nullptr)[1], 50.0f);
    EXPECT_NEAR(n->Rotation()->Get(nullptr)[2], 1.5707963f, 1e-6);
    EXPECT_FLOAT_EQ(n->Scale()->Get(nullptr)[0], 1.0f);
    EXPECT_FLOAT_EQ(n->Scale()->Get(nullptr)[1], 2.0f);
    EXPECT_EQ(WordsAt(b, out, 3), (std::vector<int32_t>{100, 50, 0}));
}

TEST_F(DisplayRows, CreateFlagsCannotChangeTheKind) {
    // A sprite made with a 3D kind in its flags still takes pixels, and shows where they say.
    for (uint32_t given : {0x05000000u, 0x80000000u, 0x8F000000u}) {
        SCOPED_TRACE(given);
        SolidImage(1, 8, 8, 0xFF20C040u);
        PcodeBuilder b;
        Label rect = b.Words({0, 0, 8, 8}), pos = b.Words({100, 50, 0}), none = b.Words({0, 0, 0, 0});
        RunOnce(b, [&](PcodeBuilder& p) {
            p.Sys(128, {2, 1, rect, rect, 512, static_cast<int32_t>(given | 1)});
            p.Sys(81, {2, pos, pos, none, none, 1, 0});
        });
        EXPECT_EQ(disp_->GetObjectKind(2), DK_SPRITE);
        const std::vector<uint32_t> f = Frame();
        // The 8 x 8 sprite moved to (100, 50) covers (104, 54). If the position were read as 16.16
        // it would round to nearly nothing and the colour would still be at (4, 4).
        EXPECT_EQ(At(f, 104, 54), 0xFF20C040u);
        EXPECT_NE(At(f, 4, 4), 0xFF20C040u);
    }
}

TEST_F(DisplayRows, ThreeDCreationRowsTakeFixedPointAndFixedAngles) {
    constexpr int32_t kOne = 65536, kRightAngle = 90 * 65536;
    PcodeBuilder b;
    // Distances, scales, angles and lens values are 16.16, but the board's source rectangle and
    // the colours are plain integers: 200 must come back as 200, not as a tiny fraction.
    Label rect = b.Words({0, 0, 200, 100}), pos = b.Words({0, 0, 5 * kOne}), scale = b.Words({kOne, 2 * kOne, kOne}),
          angles = b.Words({0, kRightAngle, 0}), lens = b.Words({45 * kOne, kOne, kOne, 1024 * kOne}),
          colour = b.Words({64, 64, 64, 255}), params = b.Words({10 * kOne, kOne, 0, 0, kRightAngle, kRightAngle, kOne}),
          verts = b.Words({-kOne, 0, 0, 255, 255, 255, 255, 0, 0, kOne, 0, 0, 255, 255, 255, 255, 0, 0, 0, kOne, 0, 255,
                           255, 255, 255, 0, 0}),
          none = b.Words({0, 0, 0, 0});
    RunOnce(b, [&](PcodeBuilder& p) {
        p.Sys(132, {1, none, pos, angles, lens});
        p.Sys(133, {2, 1, pos, none, colour, params});
        p.Sys(134, {3, -1, rect, pos, scale, angles, 1});
        p.Sys(138, {4, -1, verts, 3, 4, pos, scale, none, 1});
        // The vertex list holds three vertices. The count has to be checked against the script's
        // memory before anything is created, so id 5 stays empty.
        p.Sys(138, {5, -1, verts, 0x7fffffff, 4, pos, scale, none, 1});
    });
    ASSERT_NE(disp_->GetObject(1), nullptr);
    EXPECT_EQ(disp_->GetObjectKind(1) & DK_MASK, 0x09000000u);
    EXPECT_EQ(disp_->GetObjectKind(2) & DK_MASK, 0x0A000000u);
    EXPECT_EQ(disp_->GetObjectKind(3) & DK_MASK, 0x05000000u);
    EXPECT_EQ(disp_->GetObjectKind(4) & DK_MASK, 0x82000000u);
    auto* camera = static_cast<CqDOCam*>(disp_->GetObject(1));
    // The projection's vertical factor is the cotangent of half the view angle: 45 degrees gives 1
    // / tan(pi / 8), about 2.414.
    EXPECT_NEAR(camera->Projection().m[1][1], 1.0 / std::tan(3.14159265 / 8), 1e-5);
    auto* light = static_cast<CqDOLt*>(disp_->GetObject(2));
    EXPECT_EQ(light->Node()->Position()->Get(nullptr)[2], 5.0f);
    // Values 4 and 5 of the light's parameters are given as angles and turned into radians, while
    // value 0 is only scaled, from 10 * 65536 to 10.
    EXPECT_NEAR(light->Node()->SpareIf(0)->Get(nullptr)[4], 1.5707963f, 1e-6);
    EXPECT_EQ(light->Node()->SpareIf(0)->Get(nullptr)[0], 10.0f);
    CqBoard3D* board = static_cast<CqDOBrd*>(disp_->GetObject(3))->Node();
    EXPECT_EQ(board->Scale()->Get(nullptr)[1], 2.0f);
    EXPECT_NEAR(board->Rotation()->Get(nullptr)[1], 1.5707963f, 1e-6);
    EXPECT_EQ(board->SrcRect()->Get(nullptr)[2], 200.0f);
    EXPECT_EQ(static_cast<CqDOPr3*>(disp_->GetObject(4))->Node()->Count(), 3);
    // A list longer than the script holds makes nothing.
    EXPECT_EQ(disp_->GetObject(5), nullptr);
}

TEST_F(DisplayRows, ImagesTableAndNames) {
    ArcWriter arc;
    arc.AddSolidPicture(4, 4, 1, 2, 3);
    arc.WriteTo(dir_ / "graph.arc");
    PcodeBuilder b;
    Label file = b.Shifted("graph.arc"), rect = b.Words({1, 1, 2, 2}), name = b.Shifted("Ayame"),
          got = b.Words(std::vector<int32_t>(20, 0)), speeds = b.Words({3, 4, 5});
    RunOnce(b, [&](PcodeBuilder& p) {
        p.SysToWork(112, {3, file, 0, GR_COPY_TEXTURE}, 0);
        p.SysToWork(65, {3}, 1);
        p.SysToWork(66, {3, 10}, 2);
        p.Sys(115, {3, rect, static_cast<int32_t>(0xFF0000FFu)});
        p.SysToWork(72, {3}, 3);
        p.Sys(177, {4, name});
        p.Sys(176, {4, got});
        p.Sys(178, {speeds});
        // The swap comes after the rows that use image 3, because from here on that picture
        // answers to id 9.
        p.Sys(67, {3, 9});
        p.SysToWork(113, {5, 0, 4, 0}, 4);
    });
    EXPECT_EQ(CqTsk::WorkGet(0), 1);
    EXPECT_EQ(CqTsk::WorkGet(1), 1);
    EXPECT_EQ(CqTsk::WorkGet(2), 4);
    EXPECT_EQ(CqTsk::WorkGet(3) & GR_SOURCE_MASK, static_cast<int32_t>(GR_FROM_FILE));
    EXPECT_EQ(CqTsk::WorkGet(4), 0);  // a blank image of width 0 is refused
    ASSERT_NE(Image(9), nullptr);     // swapped from 3 to 9
    // The filled rectangle (1, 1)-(2, 2) is a single pixel, at index 1 * 4 + 1 = 5 of the 4 x 4
    // picture. Index 0 keeps the colour from the file.
    EXPECT_EQ(Image(9)->Pixels()[5], 0xFF0000FFu);
    EXPECT_EQ(Image(9)->Pixels()[0], 0xFF010203u);
    // The name takes five bytes and a terminator, so two words are enough to hold it.
    std::vector<int32_t> text = WordsAt(b, got, 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.data())), "Ayame");
    EXPECT_EQ(disp_->GetTextSpeeds()[2], 5);
}

TEST_F(DisplayRows, EventPicturesAreMarkedSeenOnceMade) {
    ArcWriter arc;
    arc.AddSolidPicture(2, 2, 1, 2, 3);
    arc.WriteTo(dir_ / "graph/ev05.arc");
    // Event picture n uses flag 100 + n: ev05 sets flag 105. The failed load of ev06 must leave
    // 106 clear, since a picture counts as seen only once it has been made.
    qgapp.Config.nFlagOfsEvt = 100;
    qgapp.Config.nFlagNumEvt = 10;
    CqTskMng manager;
    qgapp.pTskMng = &manager;
    EXPECT_FALSE(disp_->CreateImageFromFile(1, "graph\\ev06.arc", 0, 0));
    EXPECT_EQ(CqTsk::FlagGet(106), 0);
    EXPECT_TRUE(disp_->CreateImageFromFile(1, "graph\\ev05.arc", 0, 0));
    EXPECT_EQ(CqTsk::FlagGet(105), 1);
    // The manager is a local object, so the global pointer is cleared before it goes out of scope.
    qgapp.pTskMng = nullptr;
}

TEST_F(DisplayRows, HostileAddressesAndListsAreIgnored) {
    ASSERT_TRUE(disp_->CreateImage(1, 8, 8, 0));
    PcodeBuilder b;
    // An entry list whose header promises far more entries than the script holds.
    Label list = b.Words({0x7fff0008, 0});
    std::string longText(3000, 'x');
    Label text = b.String(longText);
    RunOnce(b, [&](PcodeBuilder& p) {
        // These rows pass a list that is too short, addresses far outside the script's memory, a
        // negative address and null addresses. None may stop the task, as the name row among them
        // still has to take effect.
        p.Sys(124, {1, 0, list});
        p.Sys(115, {1, 0x7ffffff0, 0});
        p.Sys(116, {1, -5, 1, 0x10000000, 0});
        p.Sys(77, {1, 0x7ffffff0, 12});
        p.Sys(177, {0, text});
        p.Sys(80, {1, 0, 0, 0, 0, 1, 0});
    });
    char name[80];
    disp_->GetNameSlot(0, name);
    // The 3000 characters are cut to 79, which leaves room for the terminator in the 80 byte
    // buffer.
    EXPECT_EQ(std::strlen(name), 79u);
}

LRESULT PlainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return DefWindowProcA(hwnd, msg, wParam, lParam); }

TEST_F(DisplayRows, ScreenModeRowSwitchesTheWindowToFullScreenAndBack) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = PlainProc;
    wc.lpszClassName = "ROWTEST";
    RegisterClassExA(&wc);
    qgapp.hWnd = CreateWindowExA(0, "ROWTEST", "", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 646, 505, nullptr,
                                 nullptr, nullptr, nullptr);
    ASSERT_NE(qgapp.hWnd, nullptr);
    GetWindowRect(qgapp.hWnd, &qgapp.rcWindow);
    InstallDisplay();
    const host::Rect windowed = host::test::Window().client;
    PcodeBuilder b;
    RunOnce(b, [](PcodeBuilder& p) {
        // The row ends the task's turn: after RunOnce just the first switch has happened, and the
        // UpdateAll call further down lets the task go on to the second.
        for (int i = 0; i < 2; ++i) {
            p.Sys(23, {});
            p.Drop();
        }
    });
    EXPECT_FALSE(qgapp.dwFlags & SF_WINDOWED);
    EXPECT_EQ(static_cast<Cq3d8*>(disp_->GetDeviceObject())->PresentParams().Windowed, FALSE);
    EXPECT_EQ(GetWindowLongA(qgapp.hWnd, GWL_STYLE) & WS_CAPTION, 0);
    EXPECT_TRUE(host::test::Window().fullScreen);
    EXPECT_EQ(host::test::Window().client.w, 1920);  // the desktop
    EXPECT_EQ(host::test::Window().client.h, 1080);
    table_.UpdateAll();
    EXPECT_TRUE(qgapp.dwFlags & SF_WINDOWED);
    EXPECT_EQ(static_cast<Cq3d8*>(disp_->GetDeviceObject())->PresentParams().Windowed, TRUE);
    EXPECT_EQ(GetWindowLongA(qgapp.hWnd, GWL_STYLE) & WS_CAPTION, WS_CAPTION);
    EXPECT_FALSE(host::test::Window().fullScreen);
    const host::Rect back = host::test::Window().client;
    // Position and size must both match the client area noted before the first switch, so going to
    // full screen and back leaves the window where it was.
    EXPECT_EQ((std::vector<int32_t>{back.x, back.y, back.w, back.h}),
              (std::vector<int32_t>{windowed.x, windowed.y, windowed.w, windowed.h}));
    EXPECT_TRUE(host::test::MessageBoxes().empty());
    DestroyWindow(qgapp.hWnd);
    qgapp.hWnd = nullptr;
    // The hooks and links are global and would outlast this test's display, so they go back to
    // their empty state for the tests that follow.
    Engine() = EngineHooks{};
    CqBup::Links() = CqBupLinks{};
}

}  // namespace
}  // namespace pavo::test
