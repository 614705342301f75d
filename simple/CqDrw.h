// The simple edition's display device: DirectDraw 7 onto one off-screen surface of the logical
// screen size, presented once a frame (full screen: copy to the back buffer and flip; windowed:
// a stretching copy into the client area of the primary).
#pragma once
#include <cstdint>

#include "core/CqObj.h"
#include "platform/ddraw/ddraw.h"

class CqDrw {
public:
    CqDrw() = default;
    virtual ~CqDrw();
    CqDrw(const CqDrw&) = delete;
    CqDrw& operator=(const CqDrw&) = delete;

    virtual bool Initialize();
    // One frame: restore, clear, every display object of the table, present.
    virtual void Server();
    virtual bool CreateDevice();
    virtual void ReleaseDevice();
    // -1: create only; 1: release and create around the display objects; others: nothing.
    virtual bool ResetDevice(int mode);

    void ToggleWindowed();
    // The drawing surface sampled every step pixels, as ARGB words row by row.
    void GetTargetImage(uint32_t* buffer, int step);
    void FlipToGDISurface();
    bool RestoreSurfaces(bool all);

    // The display objects that Server runs and a reset invalidates and restores.
    void SetTable(CqObjT* table) { table_ = table; }

    uint32_t flags = 0;  // 0x1 clear before drawing, 0x2 present
    IDirectDraw7* m_pDD = nullptr;
    IDirectDrawSurface7* m_pDDSPrimary = nullptr;
    IDirectDrawSurface7* m_pDDSBack = nullptr;
    IDirectDrawSurface7* m_pDDSBuff = nullptr;
    IDirectDrawClipper* m_pClipPrimary = nullptr;
    IDirectDrawClipper* m_pClipBuff = nullptr;

private:
    bool Fail(const char* message);
    void Present();
    CqObjT* table_ = nullptr;
};
