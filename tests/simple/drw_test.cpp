/*
 * Runs the DirectDraw device of the simple edition against a simulated host whose calls can be
 * made to fail and whose surfaces can be lost. The device takes screen size, depth and windowed
 * mode from the global qgapp, so these must be set before Initialize. A test then puts a Painter
 * into an object table, hands the table over with SetTable and calls Server once per frame.
 * Results are read from the drawing surface, the last frame the host received, the message boxes
 * and the Painter's counters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/CqObj.h"
#include "core/qgapp.h"
#include "platform/host/testing.h"
#include "platform/win32/windows.h"
#include "simple/CqDrw.h"
#include "tests/support/support.h"

namespace {

// The screen is only 8 x 4 pixels, so that positions can be worked out by hand. Windowed mode is
// the default here; a full-screen test clears dwFlags before Initialize.
class Drw : public ::testing::Test {
protected:
    void SetUp() override {
        host::test::Reset();
        // qgapp is global and outlives each test. Zeroing it also leaves hWnd null, so TearDown
        // destroys a window only if the test made one.
        std::memset(&qgapp, 0, sizeof qgapp);
        qgapp.nScreenW = 8;
        qgapp.nScreenH = 4;
        qgapp.nDeskBpp = 32;
        qgapp.dwFlags = SF_WINDOWED;
    }
    void TearDown() override {
        if (qgapp.hWnd) DestroyWindow(qgapp.hWnd);
        qgapp.hWnd = nullptr;
    }
    std::vector<std::string> Boxes() {
        std::vector<std::string> out;
        for (auto& b : host::test::MessageBoxes()) out.push_back(b.text);
        return out;
    }
};

// Draws one pixel in its id's colour each frame and counts device resets.
class Painter : public CqObj {
public:
    explicit Painter(CqDrw* d, int x) : drw(d), x(x) {}
    // Draws only on OM_RUN; other codes are answered with 1 and leave the surface alone.
    int32_t Message(int code, CqObjParam*) override {
        if (code != OM_RUN) return 1;
        DDBLTFX fx{};
        fx.dwSize = sizeof fx;
        fx.dwFillColor = 0x0000ff;
        // Right and bottom are exclusive: x = 5 gives {5, 0, 6, 1}, the single pixel (5, 0).
        RECT r{x, 0, x + 1, 1};
        drw->m_pDDSBuff->Blt(&r, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
        return 1;
    }
    void DevInvalidate(int) override { ++invalidated; }
    // The comma counts the call first and then returns restoreOk, so a refused restore is counted
    // as well.
    bool DevRestore(int) override { return ++restored, restoreOk; }
    CqDrw* drw;
    int x;
    int invalidated = 0, restored = 0;
    bool restoreOk = true;
};

LRESULT PlainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return DefWindowProcA(hwnd, msg, wParam, lParam); }

TEST_F(Drw, WindowedFrameClearsDrawsAndPresentsStretched) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = PlainProc;
    wc.lpszClassName = "DRWTEST";
    RegisterClassExA(&wc);
    qgapp.hWnd = CreateWindowExA(0, "DRWTEST", "", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                                 nullptr);
    ASSERT_NE(qgapp.hWnd, nullptr);
    GetWindowRect(qgapp.hWnd, &qgapp.rcWindow);
    RECT client{};
    GetClientRect(qgapp.hWnd, &client);
    CqDrw drw;
    ASSERT_TRUE(drw.Initialize());
    // 3 is bits 0 and 1. Setting flags to 1 further down clears bit 1, and with it presenting.
    EXPECT_EQ(drw.flags, 3u);
    // A window has no flip chain, hence no back buffer; the primary gets a clipper instead. In
    // full screen the back buffer must exist.
    EXPECT_EQ(drw.m_pDDSBack, nullptr);
    ASSERT_NE(drw.m_pClipPrimary, nullptr);
    // The drawing surface starts magenta.
    EXPECT_EQ(drw.m_pDDSBuff->Get(7, 3), 0xff00ffu);
    CqObjT table;
    table.Initialize(4);
    table.Set(2, new Painter(&drw, 5));
    drw.SetTable(&table);
    drw.Server();
    EXPECT_EQ(drw.m_pDDSBuff->Get(5, 0), 0x0000ffu);
    EXPECT_EQ(drw.m_pDDSBuff->Get(7, 3), 0u);  // cleared
    host::test::Frame f = host::test::LastFrame();
    ASSERT_EQ(f.width, client.right);
    ASSERT_EQ(f.height, client.bottom);
    // This is 5 * width / 8 rounded up. For a width of 100 it is 507 / 8 = 63: column 63 maps to
    // 63 * 8 / 100 = 5, column 62 still to 4.
    const int x5 = (5 * f.width + 7) / 8;  // the first column that shows source column 5
    EXPECT_EQ(f.pixels[size_t(x5)], 0xff0000ffu);
    EXPECT_EQ(f.pixels[size_t(x5 - 1)], 0xff000000u);
    EXPECT_TRUE(Boxes().empty());
    // Presenting off: nothing reaches the host.
    drw.flags = 1;
    // The count is compared, not the picture, because the last frame would still show the earlier
    // one.
    const int n = host::test::PresentCount();
    drw.Server();
    EXPECT_EQ(host::test::PresentCount(), n);
    table.Release();
}

TEST_F(Drw, EachFailingStepIsReportedAndStartUpFails) {
    // The mode belongs to the case because some steps run in one mode only: the display mode is
    // set in full screen, and the clipper goes to the primary in a window but to the back buffer
    // in full screen.
    struct Case {
        const char* call;
        bool windowed;
        const char* message;
    } cases[] = {
        {"DirectDrawCreateEx", true, "DirectDrawCreateEx failed (in CqDrw::Initialize)"},
        {"IDirectDraw7::SetCooperativeLevel", true, "SetCooperativeLevel failed (in CqDrw::CreateDevice)"},
        {"IDirectDraw7::SetDisplayMode", false, "SetDisplayMode failed (in CqDrw::CreateDevice)"},
        {"IDirectDraw7::CreateSurface(Primary)", false, "CreateSurface(Primary) failed (in CqDrw::CreateDevice)"},
        {"IDirectDraw7::CreateSurface", true, "CreateSurface(Back) failed (in CqDrw::CreateDevice)"},
        {"IDirectDraw7::CreateClipper", true, "CreateClipper(Primary) failed (in CqDrw::CreateDevice)"},
        {"IDirectDraw7::CreateClipper", false, "CreateClipper(Back) failed (in CqDrw::CreateDevice)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        host::test::Reset();
        qgapp.dwFlags = c.windowed ? uint32_t{SF_WINDOWED} : 0u;
        host::test::FailCall(c.call);
        CqDrw drw;
        EXPECT_FALSE(drw.Initialize());
        // A failed start must leave no half-built device, whichever step failed, so these pointers
        // are null even where earlier steps had succeeded.
        EXPECT_EQ(drw.m_pDD, nullptr);
        EXPECT_EQ(drw.m_pDDSPrimary, nullptr);
        EXPECT_EQ(drw.m_pDDSBuff, nullptr);
        // The failing step reports first, then Initialize adds the general message; exactly these
        // two boxes appear.
        EXPECT_EQ(Boxes(), (std::vector<std::string>{c.message, "DirectX（DirectDraw）が使用できません"}));
    }
}

TEST_F(Drw, FullScreenPresentsByFlipAndALostBufferIsRestored) {
    qgapp.dwFlags = 0;
    CqDrw drw;
    ASSERT_TRUE(drw.Initialize());
    ASSERT_NE(drw.m_pDDSBack, nullptr);
    // In full screen the surface starts yellow, not magenta as in a window.
    EXPECT_EQ(drw.m_pDDSBuff->Get(0, 0), 0xffff00u);
    CqObjT table;
    table.Initialize(2);
    table.Set(0, new Painter(&drw, 1));
    drw.SetTable(&table);
    // Everything lost: the buffers come back at once; the lost primary costs this frame's picture.
    ddraw::test::LoseSurfaces();
    drw.Server();
    // Width 0 means that the host has received no frame since Reset.
    EXPECT_EQ(host::test::LastFrame().width, 0);
    drw.Server();
    host::test::Frame f = host::test::LastFrame();
    ASSERT_EQ(f.width, 8);
    ASSERT_EQ(f.height, 4);
    // Full screen is not stretched, so the index in the first row is the source column itself.
    EXPECT_EQ(f.pixels[1], 0xff0000ffu);
    EXPECT_EQ(f.pixels[0], 0xff000000u);
    auto* p = static_cast<Painter*>(table.Get(0));
    EXPECT_EQ(p->invalidated, 0);  // restored in place, no reset
    table.Release();
}

TEST_F(Drw, AnUnrestorableSurfaceResetsAroundTheObjects) {
    CqDrw drw;
    ASSERT_TRUE(drw.Initialize());
    CqObjT table;
    table.Initialize(2);
    auto* p = new Painter(&drw, 0);
    p->restoreOk = false;
    table.Set(1, p);
    drw.SetTable(&table);
    // Set by hand so that the check after the reset can tell whether running was kept.
    qgapp.bRunning = 1;
    ddraw::test::LoseSurfaces();
    // With Restore failing, Server cannot get the surfaces back in place and has to go through
    // ResetDevice.
    host::test::FailCall("IDirectDrawSurface7::Restore");
    drw.Server();
    EXPECT_EQ(p->invalidated, 1);
    EXPECT_EQ(p->restored, 1);
    // An object that fails to restore is reported, but the frames go on; only the missing surfaces
    // further down stop them.
    EXPECT_EQ(qgapp.bRunning, 1);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"DXDevRestore() failed (in CqDrw::ResetDevice)"});
    // A reset that cannot create the surfaces leaves the frames stopped.
    host::test::ClearMessageBoxes();
    host::test::FailCall("IDirectDraw7::CreateSurface(Primary)");
    EXPECT_FALSE(drw.ResetDevice(1));
    EXPECT_EQ(qgapp.bRunning, 0);
    EXPECT_EQ(drw.m_pDDSBuff, nullptr);
    drw.Server();  // nothing to draw on: no crash
    table.Release();
}

TEST_F(Drw, TargetImageSamplesByStepAndDepth) {
    // At 16 bits each channel keeps five bits and is widened by 8: 0x0021 holds blue 1, which
    // gives 8, while the lowest green bit is dropped. A 16-bit pixel that comes out black is
    // sampled as 0, without alpha; the others get alpha 0xff, whatever the stored top byte.
    struct Case {
        int bpp;
        uint32_t stored;
        uint32_t sampled;
    } cases[] = {
        {32, 0x00123456, 0xff123456},
        {16, 0xffff, 0xfff8f8f8},
        {16, 0x0000, 0},
        {16, 0x0020, 0},  // black with only the lowest green bit
        {16, 0x0021, 0xff000008},
        {24, 0x654321, 0xff654321},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bpp);
        host::test::Reset();
        host::test::SetDesktop(1920, 1080, c.bpp);
        qgapp.nDeskBpp = c.bpp;
        CqDrw drw;
        ASSERT_TRUE(drw.Initialize());
        // Each pixel gets its own value, so a sample from a wrong place would show.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) drw.m_pDDSBuff->Put(x, y, uint32_t(y * 8 + x));
        drw.m_pDDSBuff->Put(5, 1, c.stored);
        uint32_t out[8] = {};
        drw.GetTargetImage(out, 2);  // rows 1, 3; columns 1, 3, 5, 7
        // Four samples per row make (5, 1) the third of the first row, index 2.
        EXPECT_EQ(out[2], c.sampled);
    }
    host::test::Reset();
    qgapp.nDeskBpp = 32;
    qgapp.nScreenW = 640;
    qgapp.nScreenH = 480;
    CqDrw drw;
    ASSERT_TRUE(drw.Initialize());
    // Sampling starts half a step in: with step 4 the columns and rows are 2, 6, 10 and so on, so
    // (6, 10) is hit.
    drw.m_pDDSBuff->Put(6, 10, 0xabcdef);
    // 640 / 4 by 480 / 4 samples, plus one guard element that must keep its fill value.
    std::vector<uint32_t> out(160 * 120 + 1, 0x5a5a5a5a);
    drw.GetTargetImage(out.data(), 4);
    EXPECT_EQ(out[2 * 160 + 1], 0xffabcdefu);  // row 10 is the third, column 6 the second
    EXPECT_EQ(out[160 * 120], 0x5a5a5a5au);    // nothing past 160 x 120
}

}  // namespace
