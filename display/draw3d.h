// The drawing rules every 3D display object shares: the default camera, the camera binding
// with its fog, and the device states set around one object's draw.
#pragma once
#include <cstdint>

#include "display/vertex.h"
#include "platform/d3dx/d3dx8.h"

class CqFogCtl;

// Vertex of boards, 3D model nodes and 3D primitives: position, normal, diffuse, one uv.
constexpr uint32_t FVF_3D = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1;  // 0x152
constexpr int32_t STRIDE_3D = 36;
struct Vertex3D {
    float x, y, z;
    float nx, ny, nz;
    uint32_t diffuse;
    float u, v;
};
static_assert(sizeof(Vertex3D) == STRIDE_3D);

// Divides all 16 elements by _34 unless it is 0 or 1.
void DivideByW(D3DXMATRIX* m);

struct Camera3D {
    D3DXMATRIX view;
    D3DXMATRIX projection;
    const CqFogCtl* fog = nullptr;
};

// A class's default camera: eye at the origin looking along +z, field of view pi/4, the
// screen's aspect, near 1, far 1024.
void MakeDefaultCamera(Camera3D* out);

// The default camera of one 3D drawing class: built when first asked for (at the class's
// first construction) and kept for the life of the process.
template <class Class>
const Camera3D& DefaultCameraOf() {
    static const Camera3D camera = [] {
        Camera3D c;
        MakeDefaultCamera(&c);
        return c;
    }();
    return camera;
}

// The camera an object draws through: the default one for an id below 0, else the camera
// object at the id, only while it runs. False: the object is not drawn this frame (an empty
// id, a stopped camera, or an object that is no camera).
bool BindCamera(int32_t cameraId, const Camera3D& defaultCamera, Camera3D* out);

// The pieces of Begin3D: fog from the camera (none without a fog controller); ZENABLE (w,
// else z) and the alpha blend and test states; the texture stages.
void SetFog3D(IDirect3DDevice8* device, const Camera3D& camera);
void SetDepthAndAlpha3D(IDirect3DDevice8* device);
void SetTextureStages3D(IDirect3DDevice8* device);

// What a drawer leaves out of the states before its primitives.
enum : uint32_t {
    B3D_NO_STAGES = 0x1,  // the texture stages stay as they stand
};

// States before an object's primitives (fog, render states, lighting and material,
// transforms, texture stages, BeginScene) and after them (EndScene, lighting and fog off).
void Begin3D(IDirect3DDevice8* device, const Camera3D& camera, const D3DXMATRIX& world, bool lighting,
             const D3DMATERIAL8& material, uint32_t leave = 0);
void End3D(IDirect3DDevice8* device, const Camera3D& camera, bool lighting);

// Message 43's copies of a node's quads: the screen quad as it is, the world quad in 16.16
// with the fourth word of each corner 0. A null destination is skipped.
void CopyQuads3D(const int32_t* screenQuad, const float* worldQuad, void* screen, void* world);

// The viewport of the logical screen.
D3DVIEWPORT8 ScreenViewport();
