// The simple edition's display device: DirectDraw 7 onto one off-screen surface of the logical
// screen size, presented once a frame (full screen: copy to the back buffer and flip; windowed:
// a stretching copy into the client area of the primary).
#pragma once
#include <cstdint>

#include "core/CqObj.h"
#include "display/CqDispDevice.h"
#include "platform/ddraw/ddraw.h"

class CqDrw : public CqDispDevice {
public:
    CqDrw() = default;
    ~CqDrw() override;

    bool Initialize() override;
    void Render() override { Server(); }
    // One frame: restore, clear, every display object of the table, present.
    virtual void Server();
    virtual bool CreateDevice();
    virtual void ReleaseDevice();
    // -1: create only; 1: release and create around the display objects; others: nothing.
    bool ResetDevice(int mode) override;

    void ToggleWindowed() override;
    // The drawing surface sampled every step pixels, as ARGB words row by row.
    bool GetTargetImage(uint32_t* buffer, int step) override;
    void FlipToGDISurface() override;
    // The drawing surface, the back buffer and, with all, every image's surface.
    bool RestoreSurfaces(bool all);

    // The display objects that Server runs and a reset invalidates and restores; without one,
    // the display facade's table.
    void SetTable(CqObjT* table) { table_ = table; }
    IDirectDraw7* m_pDD = nullptr;
    IDirectDrawSurface7* m_pDDSPrimary = nullptr;
    IDirectDrawSurface7* m_pDDSBack = nullptr;
    IDirectDrawSurface7* m_pDDSBuff = nullptr;
    IDirectDrawClipper* m_pClipPrimary = nullptr;
    IDirectDrawClipper* m_pClipBuff = nullptr;

private:
    bool Fail(const char* message);
    void Present();
    CqObjT* Table() const;
    CqObjT* table_ = nullptr;
};
