#include <gtest/gtest.h>

#include <vector>

#include "core/CqBup.h"
#include "core/engine.h"
#include "platform/host/testing.h"
#include "platform/win32/windows.h"
#include "simple/display_simple.h"
#include "simple/syscall_simple.h"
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
        b.Sys(c.row, {1, 2, 3});
        b.Drop();
        b.Lit(7);
        b.StoWork(0);
        Label loop = b.Here();
        b.Sys(204, {-1, 1});
        b.Drop();
        b.Jmp(loop);
        CqTsk::WorkSet(0, 0);
        ASSERT_TRUE(Start(3, b));
        for (int f = 1; f <= c.framesToPass; ++f) {
            Frames(1);
            EXPECT_EQ(CqTsk::WorkGet(0), f == c.framesToPass ? 7 : 0) << "frame " << f;
        }
        table_.Delete(3);
    }
    EXPECT_TRUE(Reports().empty());
}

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
    EXPECT_EQ(GetWindowLongA(qgapp.hWnd, GWL_STYLE) & WS_CAPTION, WS_CAPTION);
    EXPECT_FALSE(host::test::Window().fullScreen);
    const host::Rect back = host::test::Window().client;
    EXPECT_EQ((std::vector<int32_t>{back.x, back.y, back.w, back.h}),
              (std::vector<int32_t>{windowed.x, windowed.y, windowed.w, windowed.h}));
    EXPECT_TRUE(Reports().empty());
    Engine().deleteDisplay();
    DestroyWindow(qgapp.hWnd);
    qgapp.hWnd = nullptr;
    Engine() = EngineHooks{};
    CqBup::Links() = CqBupLinks{};
}

}  // namespace
}  // namespace pavo::test
