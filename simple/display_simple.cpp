#include "simple/display_simple.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/CqBup.h"
#include "core/engine.h"
#include "core/qgapp.h"
#include "simple/CqDrw.h"

namespace {

CqDrw* g_device = nullptr;

bool CreateDisplay() {
    g_device = new CqDrw;
    return g_device->Initialize();
}

void RenderDisplay() {
    if (g_device) g_device->Server();
}

void DeleteDisplay() {
    delete g_device;
    g_device = nullptr;
}

void FlipToGdi() {
    if (g_device) g_device->FlipToGDISurface();
}

bool GetTargetImage(uint32_t* buffer, int step) {
    if (!g_device || !g_device->m_pDDSBuff) return false;
    g_device->GetTargetImage(buffer, step);
    return true;
}

// The save store's thumbnail: the device samples whole rows and columns of the screen, of which
// the first w x h are kept.
bool TargetImage(uint32_t* pixels, int32_t w, int32_t h, int32_t step) {
    if (!g_device || !g_device->m_pDDSBuff || !pixels || w < 1 || h < 1 || step < 1) return false;
    const int32_t cols = (qgapp.nScreenW - step / 2 + step - 1) / step;
    const int32_t rows = (qgapp.nScreenH - step / 2 + step - 1) / step;
    if (cols < 1 || rows < 1) return false;
    std::vector<uint32_t> all(size_t(cols) * size_t(rows));
    g_device->GetTargetImage(all.data(), step);
    for (int32_t y = 0; y < h && y < rows; ++y)
        std::memcpy(pixels + size_t(y) * size_t(w), all.data() + size_t(y) * size_t(cols),
                    size_t(std::min(w, cols)) * 4);
    return true;
}

void ToggleWindowed() {
    if (g_device) g_device->ToggleWindowed();
}

void ResetDevice(int mode) {
    if (g_device) g_device->ResetDevice(mode);
}

}  // namespace

void InstallSimpleDisplay() {
    EngineHooks& e = Engine();
    e.createDisplay = CreateDisplay;
    e.renderDisplay = RenderDisplay;
    e.deleteDisplay = DeleteDisplay;
    e.flipToGdi = FlipToGdi;
    e.getTargetImage = GetTargetImage;
    e.toggleWindowed = ToggleWindowed;
    CqBupLinks& links = CqBup::Links();
    links.TargetImage = TargetImage;
    links.ToggleWindowed = ToggleWindowed;
    links.ResetDevice = ResetDevice;
}

CqDrw* SimpleDisplayDevice() { return g_device; }
