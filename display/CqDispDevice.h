// The display device under the facade: the standard edition's Direct3D 8 device or the simple
// edition's DirectDraw device. The facade creates it, runs one frame of it a frame and deletes it.
#pragma once
#include <cstdint>

#include "platform/d3d8/d3d8.h"

constexpr uint32_t DEV_CLEAR = 0x1;    // clear the picture before the objects draw
constexpr uint32_t DEV_PRESENT = 0x2;  // present after they drew

class CqDispDevice {
public:
    CqDispDevice() = default;
    virtual ~CqDispDevice() = default;
    CqDispDevice(const CqDispDevice&) = delete;
    CqDispDevice& operator=(const CqDispDevice&) = delete;

    virtual bool Initialize() = 0;
    // One frame: clear, every display object of the facade, present.
    virtual void Render() = 0;
    virtual bool ResetDevice(int mode) = 0;
    virtual void ToggleWindowed() = 0;
    virtual void FlipToGDISurface() = 0;
    // The picture sampled every step pixels from step / 2, as 0xAARRGGBB words row by row;
    // false (buffer untouched) on a failure or a step below 1.
    virtual bool GetTargetImage(uint32_t* buffer, int step) = 0;
    // The Direct3D device the 3D and vertex drawers use; null without one.
    virtual IDirect3DDevice8* GetDevice() { return nullptr; }

    uint32_t flags = 0;  // DEV_CLEAR | DEV_PRESENT; a playing movie writes it
};
