// The simple edition's display in a test: the DirectDraw device, its table and a small window.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "core/app.h"
#include "core/qgapp.h"
#include "display/CqDisp.h"
#include "platform/host/testing.h"
#include "platform/win32/windows.h"
#include "simple/CqDOGrS.h"
#include "simple/CqDrw.h"
#include "simple/display_simple.h"
#include "simple/pixels.h"
#include "tests/support/support.h"

namespace pavo::test {

constexpr uint32_t kWhite = 0xFFFFFFFFu, kBlack = 0xFF000000u;

inline LRESULT PlainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return DefWindowProcA(hwnd, msg, wParam, lParam); }

// The simple edition's display on a 32 x 16 screen at a desktop depth.
class SoftDisplay : public ::testing::Test {
protected:
    void Open(int bpp) {
        bpp_ = bpp;
        host::test::Reset();
        std::memset(&qgapp, 0, sizeof qgapp);
        DefaultSettings(&qgapp.Config);
        qgapp.nScreenW = 32;
        qgapp.nScreenH = 16;
        qgapp.nDeskBpp = bpp;
        qgapp.dwFlags = SF_WINDOWED;
        qgapp.nFrameMode = 1;
        host::test::SetDesktop(1920, 1080, bpp);
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = PlainProc;
        wc.lpszClassName = "SOFTDRAW";
        RegisterClassExA(&wc);
        qgapp.hWnd = CreateWindowExA(0, "SOFTDRAW", "", WS_OVERLAPPEDWINDOW, 0, 0, 64, 48, nullptr, nullptr, nullptr,
                                     nullptr);
        ASSERT_NE(qgapp.hWnd, nullptr);
        GetWindowRect(qgapp.hWnd, &qgapp.rcWindow);
        disp_ = new CqDisp(SimpleDisplay());
        qgapp.pDisp = disp_;
        ASSERT_TRUE(disp_->Initialize());
    }
    void TearDown() override {
        delete disp_;
        qgapp.pDisp = nullptr;
        DestroyWindow(qgapp.hWnd);
        UnregisterClassA("SOFTDRAW", nullptr);
        qgapp.hWnd = nullptr;
        EXPECT_TRUE(host::test::MessageBoxes().empty());
    }

    int Bpp() const { return bpp_; }
    CqDrw* Drw() { return static_cast<CqDrw*>(disp_->GetDeviceObject()); }
    // Red, green and blue of the drawing surface, and of a colour once it went through it.
    uint32_t Shown(int x, int y) { return FromDisplayPixel(Drw()->m_pDDSBuff->Get(x, y), Bpp()) & 0xFFFFFFu; }
    uint32_t AsShown(uint32_t argb) const { return FromDisplayPixel(ToDisplayPixel(argb, Bpp()), Bpp()) & 0xFFFFFFu; }

    CqDOGrS* Picture(int32_t id, int32_t w, int32_t h, const std::vector<uint32_t>& pixels) {
        EXPECT_TRUE(disp_->CreateImage(id, w, h, GR_COPY_SURFACE));
        const int32_t all[4] = {0, 0, w, h};
        disp_->PutPixels(pixels.data(), id, all, BLT_TO_BACKUP);
        return CqDOGrS::Of(disp_->GetObject(id));
    }
    // The image's whole picture at (l, t)-(r, b).
    void Sprite(int32_t id, int32_t image, int32_t l, int32_t t, int32_t r, int32_t b, uint32_t flags = 0) {
        const CqDOGr* g = disp_->GetImage(image);
        const int32_t src[4] = {0, 0, g ? g->Width() : 0, g ? g->Height() : 0};
        const int32_t dst[4] = {l, t, r, b};
        ASSERT_EQ(disp_->CreateSprite(id, image, src, dst, 0.5f, flags), 1);
        disp_->SetActive(id, true);
    }
    // A one-frame colour tween to the colour from the one the sprite had.
    void Colour(int32_t id, std::array<int32_t, 4> to, std::array<int32_t, 4> from = {255, 255, 255, 255}) {
        disp_->TweenColor(id, from.data(), to.data(), 1, 0);
    }
    // A white sprite over the whole screen at id 1.
    void WhiteScreen() {
        Picture(50, 32, 16, std::vector<uint32_t>(32 * 16, kWhite));
        Sprite(1, 50, 0, 0, 32, 16);
    }

    CqDisp* disp_ = nullptr;
    int bpp_ = 32;
    TempDir dir_;
};

}  // namespace pavo::test
