// The standard edition's display device: the Direct3D 8 device for the main window, the
// per-frame clear, object pass and present, device-loss recovery, the windowed/full-screen
// switch and the back-buffer capture.
#pragma once
#include <cstdint>

#include "display/CqDispDevice.h"
#include "platform/d3d8/d3d8.h"

constexpr uint32_t D3D8_CLEAR = DEV_CLEAR;
constexpr uint32_t D3D8_PRESENT = DEV_PRESENT;

struct Cq3d8Mode {
    uint32_t width, height;
    D3DFORMAT format;
    uint32_t behaviour;  // D3DCREATE_*_VERTEXPROCESSING (| D3DCREATE_PUREDEVICE)
    D3DFORMAT depthFormat;
};

struct Cq3d8Device {
    D3DDEVTYPE type;
    D3DCAPS8 caps;
    uint32_t canWindowed;
    uint32_t modeCount;
    Cq3d8Mode modes[150];
    uint32_t currentMode;
    uint32_t multiSample;
};

struct Cq3d8Adapter {
    uint32_t ordinal;
    D3DADAPTER_IDENTIFIER8 id;
    D3DDISPLAYMODE desktop;
    uint32_t deviceCount;
    Cq3d8Device devices[2];
    uint32_t currentDevice;
};

class Cq3d8 : public CqDispDevice {
public:
    Cq3d8();
    ~Cq3d8() override;

    bool Initialize() override;
    void Render() override;
    virtual void BuildPresentParams();
    // -1 create, 0 and 1 reset (1 also rebuilds managed resources), 2 re-create.
    bool ResetDevice(int mode) override;
    virtual IDirect3D8* GetD3d() { return m_pD3d; }
    IDirect3DDevice8* GetDevice() override { return m_pD3dDevice; }
    virtual D3DCAPS8* GetCaps() { return &caps_; }

    int BuildDeviceList();
    HRESULT ConfirmDevice(const D3DCAPS8* caps, uint32_t behaviour, D3DFORMAT format);
    bool FindDepthStencilFormat(uint32_t ordinal, D3DDEVTYPE type, D3DFORMAT format, D3DFORMAT* out);
    bool FindWindowedDevice();
    void ToggleWindowed() override;
    void FlipToGDISurface() override;
    // The back buffer sampled every step pixels from step / 2, as 0xFFRRGGBB words, row by
    // row; the buffer needs ceil((W - step/2) / step) x ceil((H - step/2) / step) words.
    // False (buffer untouched) on a failure or a step below 1.
    bool GetTargetImage(uint32_t* buffer, int step) override;
    static int CompareDisplayModes(const void* a, const void* b);

    const Cq3d8Adapter* CurrentAdapter() const { return &adapters_[currentAdapter_]; }
    const D3DPRESENT_PARAMETERS& PresentParams() const { return params_; }
    int32_t FlipCount() const { return flipCount_; }

private:
    void Release();
    bool ReportResult(HRESULT hr);
    Cq3d8Device& CurrentDevice() { return adapters_[currentAdapter_].devices[adapters_[currentAdapter_].currentDevice]; }

    IDirect3D8* m_pD3d = nullptr;
    IDirect3DDevice8* m_pD3dDevice = nullptr;
    D3DCAPS8 caps_{};
    D3DPRESENT_PARAMETERS params_{};
    int32_t flipCount_ = 0;
    Cq3d8Adapter* adapters_;  // [10]
    uint32_t adapterCount_ = 0;
    uint32_t currentAdapter_ = 0;
    uint32_t useDepth_ = 0;
    uint32_t minDepthBits_ = 0;
    uint32_t minStencilBits_ = 0;
    // The objects' device resources are gone (with this mode) until a reset succeeds.
    int invalidated_ = -1;
    // A failure already reported: a reset, the frame's Clear, its Present.
    bool resetFailing_ = false;
    bool clearFailing_ = false;
    bool presentFailing_ = false;
};
