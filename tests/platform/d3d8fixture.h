// A windowed device with a 16-bit depth buffer on a fresh headless host, cleared to black.
#pragma once
#include <gtest/gtest.h>

#include "platform/d3d8/d3d8.h"
#include "platform/host/testing.h"

class D3d8DeviceTest : public ::testing::Test {
protected:
    // Resets the host and opens a width x height device into d3d_, dev_ and params_.
    void OpenDevice(UINT width, UINT height) {
        host::test::Reset();
        d3d_ = Direct3DCreate8(D3D_SDK_VERSION);
        ASSERT_NE(d3d_, nullptr);
        params_ = D3DPRESENT_PARAMETERS{};
        params_.BackBufferWidth = width;
        params_.BackBufferHeight = height;
        params_.BackBufferFormat = D3DFMT_X8R8G8B8;
        params_.BackBufferCount = 1;
        params_.SwapEffect = D3DSWAPEFFECT_FLIP;
        params_.Windowed = TRUE;
        params_.EnableAutoDepthStencil = TRUE;
        params_.AutoDepthStencilFormat = D3DFMT_D16;
        ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &params_, &dev_),
                  D3D_OK);
        dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    }
    void TearDown() override {
        if (dev_) dev_->Release();
        if (d3d_) d3d_->Release();
    }

    IDirect3D8* d3d_ = nullptr;
    IDirect3DDevice8* dev_ = nullptr;
    D3DPRESENT_PARAMETERS params_{};
};
