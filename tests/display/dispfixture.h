// A display facade with its device on a fresh headless host, a windowed 640 x 480 screen.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/app.h"
#include "core/qgapp.h"
#include "display/CqDOGr.h"
#include "display/CqDisp.h"
#include "platform/host/testing.h"
#include "tests/support/ArcWriter.h"
#include "tests/support/support.h"

namespace pavo::test {

// Gives each test its own display and helpers to build a scene and read it back. A test may
// replace disp_, but must keep qgapp.pDisp in step with it, because TearDown deletes disp_.
class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        host::test::Reset();
        // This wipes the config too, so DefaultSettings has to follow it.
        std::memset(&qgapp, 0, sizeof qgapp);
        DefaultSettings(&qgapp.Config);
        qgapp.nScreenW = 640;
        qgapp.nScreenH = 480;
        qgapp.nDeskBpp = 32;
        qgapp.dwFlags = SF_WINDOWED;
        qgapp.nFrameMode = 1;
        CqDOGr::SetTextureStrategy(-1);
        std::memset(CqDisp::NameStrings(), 0, DISP_NAME_COUNT * DISP_NAME_SIZE);
        disp_ = new CqDisp;
        qgapp.pDisp = disp_;
        // A fatal failure here makes the framework skip the test body; TearDown still runs.
        ASSERT_TRUE(disp_->Initialize());
    }
    void TearDown() override {
        delete disp_;
        qgapp.pDisp = nullptr;
    }
    // One frame: clear, every object, present; the presented picture.
    std::vector<uint32_t> Frame() {
        disp_->Render();
        host::test::Frame f = host::test::LastFrame();
        EXPECT_EQ(f.width, 640);
        EXPECT_EQ(f.height, 480);
        return f.pixels;
    }
    // Rows are 640 words apart, so (12, 12) is word 7692. Nothing checks the range.
    static uint32_t At(const std::vector<uint32_t>& f, int x, int y) { return f[static_cast<size_t>(y) * 640 + x]; }
    CqDOGr* Image(int32_t id) { return disp_->GetImage(id); }
    // A blank texture image filled with one colour.
    CqDOGr* SolidImage(int32_t id, int w, int h, uint32_t colour) {
        EXPECT_TRUE(disp_->CreateImage(id, w, h, GR_COPY_TEXTURE));
        int32_t r[4] = {0, 0, w, h};
        disp_->FillImageRect(id, r, colour);
        return Image(id);
    }
    int32_t Sprite(int32_t id, int32_t image, int l, int t, int r, int b, float z = 0.5f) {
        // The source starts at (0, 0) with the size of the target, so the image is drawn unscaled:
        // 10, 10, 18, 18 reads 0, 0, 8, 8.
        int32_t src[4] = {0, 0, r - l, b - t};
        int32_t dst[4] = {l, t, r, b};
        int32_t answer = disp_->CreateSprite(id, image, src, dst, z, 0);
        disp_->SetActive(id, true);
        return answer;
    }

    CqDisp* disp_ = nullptr;
};

}  // namespace pavo::test
