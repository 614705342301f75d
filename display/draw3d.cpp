/*
 * Sets up a Direct3D 8 device for one 3D object's draw and puts part of that state back
 * afterwards. A drawer first resolves its camera with BindCamera and draws nothing when that
 * fails. The resulting Camera3D then goes to Begin3D, the primitives follow, and End3D closes the
 * scene. End3D needs the same camera and lighting values as Begin3D, because they decide which
 * states it restores; blending, depth, culling, transforms and texture stages stay as they were
 * set.
 */
#include "display/draw3d.h"

#include <cstring>

#include "core/qgapp.h"
#include "display/CqCtl.h"
#include "display/CqDOCam.h"
#include "display/CqDisp.h"

void DivideByW(D3DXMATRIX* m) {
    // The divisor is copied first because the loop also overwrites _34. With _34 = 2 every element
    // is halved and _34 itself becomes 1; scaling a whole projection matrix leaves the projected
    // positions unchanged.
    float w = m->m[2][3];
    if (w == 0.0f || w == 1.0f) return;
    for (auto& row : m->m)
        for (float& e : row) e /= w;
}

void MakeDefaultCamera(Camera3D* out) {
    D3DXVECTOR3 eye{0, 0, 0}, at{0, 0, 1}, up{0, 1, 0};
    D3DXMatrixLookAtLH(&out->view, &eye, &at, &up);
    // Both sizes become floats before the division, so 640 by 480 gives 1.333 and not 1.
    float aspect = static_cast<float>(qgapp.nScreenW) / static_cast<float>(qgapp.nScreenH);
    D3DXMatrixPerspectiveFovLH(&out->projection, 0.7853982f, aspect, 1.0f, 1024.0f);
    DivideByW(&out->projection);
    out->fog = nullptr;
}

// On false, out is left untouched, so the caller must not draw with it.
bool BindCamera(int32_t cameraId, const Camera3D& defaultCamera, Camera3D* out) {
    if (cameraId < 0) {
        *out = defaultCamera;
        out->fog = nullptr;
        return true;
    }
    CqObj* o = qgapp.pDisp ? qgapp.pDisp->GetObject(cameraId) : nullptr;
    if (!o || !(o->GetFlags() & 0x1)) return false;
    auto* camera = dynamic_cast<CqDOCam*>(o);
    if (!camera) return false;
    out->view = camera->View();
    out->projection = camera->Projection();
    out->fog = camera->Fog();
    return true;
}

namespace {

// SetRenderState takes a DWORD, so float states travel as their bit pattern: 1.0f is passed as
// 0x3F800000, not as 1.
DWORD FloatBits(float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

// Keeps the low byte without clamping, so 255 stays 255 but 256 wraps to 0.
DWORD Level(float c) { return static_cast<DWORD>(TruncInt(c)) & 0xFF; }

}  // namespace

void SetFog3D(IDirect3DDevice8* d, const Camera3D& camera) {
    const CqFogCtl* fog = camera.fog;
    if (!fog) return;
    const float* c = fog->Colour();
    d->SetRenderState(D3DRS_FOGENABLE, TRUE);
    d->SetRenderState(D3DRS_FOGCOLOR, Level(c[0]) << 16 | Level(c[1]) << 8 | Level(c[2]));
    // Table fog is switched off so that the vertex fog mode set below applies.
    d->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
    uint32_t mode = fog->Mode() & 0xFF;
    // 3 is D3DFOG_LINEAR, which needs a start and an end; another mode goes to the device as it
    // is, with the first effective value as its density.
    if (mode == 3) {
        d->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
        d->SetRenderState(D3DRS_FOGSTART, FloatBits(fog->Effective()[0]));
        d->SetRenderState(D3DRS_FOGEND, FloatBits(fog->Effective()[1]));
    } else {
        d->SetRenderState(D3DRS_FOGVERTEXMODE, mode);
        d->SetRenderState(D3DRS_FOGDENSITY, FloatBits(fog->Effective()[0]));
    }
}

void SetDepthAndAlpha3D(IDirect3DDevice8* d) {
    // W-buffering is tried first; a device that refuses it gets the ordinary z-buffer.
    if (FAILED(d->SetRenderState(D3DRS_ZENABLE, D3DZB_USEW))) d->SetRenderState(D3DRS_ZENABLE, TRUE);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // With GREATEREQUAL, a reference of 1 drops only pixels of alpha 0, so fully transparent
    // texels write neither colour nor depth.
    d->SetRenderState(D3DRS_ALPHAREF, 1);
    d->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
}

void SetTextureStages3D(IDirect3DDevice8* d) {
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    // Disabling stage 1 ends the texture cascade after texture times diffuse.
    d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

void Begin3D(IDirect3DDevice8* d, const Camera3D& camera, const D3DXMATRIX& world, bool lighting,
             const D3DMATERIAL8& material, uint32_t leave) {
    SetFog3D(d, camera);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    SetDepthAndAlpha3D(d);
    d->BeginScene();
    if (lighting) {
        d->SetMaterial(&material);
        d->SetRenderState(D3DRS_LIGHTING, TRUE);
        // With COLORVERTEX off, lighting takes its colours from the material and ignores the
        // vertex diffuse.
        d->SetRenderState(D3DRS_COLORVERTEX, FALSE);
    } else {
        d->SetRenderState(D3DRS_LIGHTING, FALSE);
    }
    d->SetTransform(D3DTS_WORLD, &world);
    d->SetTransform(D3DTS_VIEW, &camera.view);
    d->SetTransform(D3DTS_PROJECTION, &camera.projection);
    if (!(leave & B3D_NO_STAGES)) SetTextureStages3D(d);
}

void End3D(IDirect3DDevice8* d, const Camera3D& camera, bool lighting) {
    d->EndScene();
    if (lighting) {
        d->SetRenderState(D3DRS_LIGHTING, FALSE);
        d->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    }
    if (camera.fog) d->SetRenderState(D3DRS_FOGENABLE, FALSE);
}

void CopyQuads3D(const int32_t* screenQuad, const float* worldQuad, void* screen, void* world) {
    if (screen) std::memcpy(screen, screenQuad, 16 * sizeof(int32_t));
    if (world) {
        int32_t out[16];
        for (int k = 0; k < 4; ++k) {
            // 1.5 becomes 98304; a coordinate must stay below 32768 in magnitude to fit 16.16.
            for (int i = 0; i < 3; ++i) out[4 * k + i] = TruncInt(worldQuad[4 * k + i] * 65536.0f);
            out[4 * k + 3] = 0;
        }
        std::memcpy(world, out, sizeof out);
    }
}

D3DVIEWPORT8 ScreenViewport() {
    return D3DVIEWPORT8{0, 0, static_cast<DWORD>(qgapp.nScreenW), static_cast<DWORD>(qgapp.nScreenH), 0.0f, 1.0f};
}
