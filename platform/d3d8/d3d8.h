// Direct3D 8 substitute: one software adapter whose device is an exact, deterministic
// rasteriser of the fixed-function states the engine sets.
//
// Rules of the rasteriser (pixel tests depend on them):
// - Pre-transformed vertices (D3DFVF_XYZRHW): positions are interpolated linearly in
//   screen space. Pixel centres lie at (x + 0.5, y + 0.5); a centre on an edge belongs to the
//   triangle only on its top or left edge, so a quad from (0, 0) to (w, h) covers exactly
//   pixels 0..w-1 and 0..h-1, and a 1:1 quad copies texel i to pixel i.
// - Textures are sampled from level 0 with point filtering: texel floor(u * width) wrapped
//   into the texture, likewise for v. A stage whose texture is unset passes its current
//   colour on unchanged.
// - Colours are 8 bits a channel; a blend of s and d with factors f and g (0..255) is
//   (s * f + d * g + 127) / 255 with whole-number division, held at 255, and a modulate of
//   a and b is (a * b + 127) / 255. Gouraud colours round to the nearest value.
// - Texture stages: stage 0 with select and modulate of texture, diffuse and current;
//   the other stages must stay disabled. Vertex alpha is used only where stage 0 says so.
// - Untransformed vertices (D3DFVF_XYZ, optional normal) go through WORLD x VIEW x
//   PROJECTION, are clipped against the near plane (z = 0 after projection) and mapped to the
//   viewport; pixels whose depth lies outside 0..1 are not drawn (whatever CLIPPING says).
//   Colours, texture coordinates and fog are interpolated perspective-correct (weighted by
//   1/w); depth is interpolated linearly in screen space. Position w must be 1 for them.
// - Depth: a z buffer of floats. ZENABLE D3DZB_USEW is refused (INVALIDCALL, the state keeps
//   its value); D3DZB_TRUE tests with ZFUNC and writes while ZWRITEENABLE.
// - Vertex blending (D3DFVF_XYZB1 to XYZB5, VERTEXBLEND n of 1 to 3 weights): the world
//   position and normal are w1 x M1 + ... + wn x Mn + (1 - w1 - ... - wn) x Mn+1, the weights
//   the first blend values. Mk is WORLDMATRIX(k - 1), or with INDEXEDVERTEXBLENDENABLE (which
//   needs D3DFVF_LASTBETA_UBYTE4) WORLDMATRIX(index byte k - 1) of the last blend value;
//   D3DVBF_0WEIGHTS is one indexed matrix. A vertex with fewer weights than VERTEXBLEND asks
//   refuses the draw. Caps: 4 blend matrices, palette indexes to 255, in any processing mode
//   (SOFTWAREVERTEXPROCESSING is kept and changes nothing).
// - Lighting (LIGHTING TRUE, untransformed vertices with normals only): per vertex in world
//   space, normals turned by the world matrix and normalised; COLORVERTEX must be FALSE
//   (material colours). colour = emissive + ambient x (AMBIENT + sum of light ambients) +
//   diffuse x sum (light diffuse x max(0, N.L)) with attenuation and spot factors; alpha is
//   the material's diffuse alpha. With SPECULARENABLE also specular = material specular x
//   sum (light specular x max(0, N.H) ^ power) with the same factors, over the lights with
//   N.L > 0, H = normalise(L + V) and V the unit vector from the vertex to the view's origin.
//   Each channel is held to 0..1 and becomes floor(c x 255 + 0.5). Point, spot and
//   directional lights; a light of another type is refused by SetLight.
// - Specular colour: the lit one, or without lighting the vertex's D3DFVF_SPECULAR colour
//   (0 without it); while SPECULARENABLE it is interpolated like the diffuse colour and its
//   r, g, b are added to the textured colour (held at 255) before fog.
// - Indexed primitives: 16- or 32-bit indices from the index buffer that SetIndices names,
//   each plus its base vertex index, read the stream's vertices.
// - Fog: vertex fog only (FOGTABLEMODE D3DFOG_NONE), LINEAR, EXP or EXP2 of the view-space z.
//   The factor f (1 no fog) is interpolated (kept exact when the three vertices agree); a
//   fogged channel is
//   floor(f x c + (1 - f) x fog + 0.5), alpha untouched.
// - Culling: CULLMODE D3DCULL_CCW drops triangles counter-clockwise on screen, D3DCULL_CW
//   clockwise ones, D3DCULL_NONE none.
// - Every state keeps its value across draws and frames; Reset puts back the defaults.
// - IDirect3DDevice8::SimulateLoss (for tests) makes the device lost: the contents of every
//   default-pool resource are overwritten, and Reset fails while any of them still exists.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/win32/types.h"
#include "platform/win32/unknwn.h"

#define D3D_SDK_VERSION 120

#define D3D_OK S_OK
#define D3DERR_WRONGTEXTUREFORMAT ((HRESULT)0x88760818L)
#define D3DERR_NOTAVAILABLE ((HRESULT)0x8876086AL)
#define D3DERR_OUTOFVIDEOMEMORY ((HRESULT)0x8876017CL)
#define D3DERR_INVALIDCALL ((HRESULT)0x8876086CL)
#define D3DERR_DEVICELOST ((HRESULT)0x88760868L)
#define D3DERR_DEVICENOTRESET ((HRESULT)0x88760869L)
#define D3DERR_NOTFOUND ((HRESULT)0x88760866L)

enum D3DFORMAT : uint32_t {
    D3DFMT_UNKNOWN = 0,
    D3DFMT_R8G8B8 = 20,
    D3DFMT_A8R8G8B8 = 21,
    D3DFMT_X8R8G8B8 = 22,
    D3DFMT_R5G6B5 = 23,
    D3DFMT_D32 = 71,
    D3DFMT_D15S1 = 73,
    D3DFMT_D24S8 = 75,
    D3DFMT_D16 = 80,
    D3DFMT_D24X8 = 77,
    D3DFMT_D24X4S4 = 79,
    D3DFMT_INDEX16 = 101,
    D3DFMT_INDEX32 = 102,
};

enum D3DDEVTYPE : uint32_t { D3DDEVTYPE_HAL = 1, D3DDEVTYPE_REF = 2, D3DDEVTYPE_SW = 3 };
enum D3DPOOL : uint32_t { D3DPOOL_DEFAULT = 0, D3DPOOL_MANAGED = 1, D3DPOOL_SYSTEMMEM = 2, D3DPOOL_SCRATCH = 3 };
enum D3DRESOURCETYPE : uint32_t {
    D3DRTYPE_SURFACE = 1,
    D3DRTYPE_VOLUME = 2,
    D3DRTYPE_TEXTURE = 3,
    D3DRTYPE_VERTEXBUFFER = 6,
    D3DRTYPE_INDEXBUFFER = 7,
};
enum D3DMULTISAMPLE_TYPE : uint32_t { D3DMULTISAMPLE_NONE = 0 };
enum D3DSWAPEFFECT : uint32_t { D3DSWAPEFFECT_DISCARD = 1, D3DSWAPEFFECT_FLIP = 2, D3DSWAPEFFECT_COPY = 3 };
enum D3DBACKBUFFER_TYPE : uint32_t { D3DBACKBUFFER_TYPE_MONO = 0 };
enum D3DPRIMITIVETYPE : uint32_t {
    D3DPT_POINTLIST = 1,
    D3DPT_LINELIST = 2,
    D3DPT_LINESTRIP = 3,
    D3DPT_TRIANGLELIST = 4,
    D3DPT_TRIANGLESTRIP = 5,
    D3DPT_TRIANGLEFAN = 6,
};

#define D3DUSAGE_RENDERTARGET 0x00000001u
#define D3DUSAGE_DEPTHSTENCIL 0x00000002u
#define D3DUSAGE_WRITEONLY 0x00000008u

#define D3DCREATE_FPU_PRESERVE 0x00000002u
#define D3DCREATE_MULTITHREADED 0x00000004u
#define D3DCREATE_PUREDEVICE 0x00000010u
#define D3DCREATE_SOFTWARE_VERTEXPROCESSING 0x00000020u
#define D3DCREATE_HARDWARE_VERTEXPROCESSING 0x00000040u
#define D3DCREATE_MIXED_VERTEXPROCESSING 0x00000080u

#define D3DCLEAR_TARGET 0x00000001u
#define D3DCLEAR_ZBUFFER 0x00000002u
#define D3DCLEAR_STENCIL 0x00000004u

#define D3DLOCK_READONLY 0x00000010u
#define D3DLOCK_DISCARD 0x00002000u
#define D3DLOCK_NOOVERWRITE 0x00001000u

#define D3DCAPS2_CANRENDERWINDOWED 0x00080000u
#define D3DDEVCAPS_HWTRANSFORMANDLIGHT 0x00010000u
#define D3DDEVCAPS_PUREDEVICE 0x00100000u

#define D3DADAPTER_DEFAULT 0u
#define D3DENUM_NO_WHQL_LEVEL 0x00000002u

// Flexible vertex format bits.
#define D3DFVF_XYZ 0x002u
#define D3DFVF_XYZRHW 0x004u
// Positions followed by 1 to 5 blend values ("betas").
#define D3DFVF_XYZB1 0x006u
#define D3DFVF_XYZB2 0x008u
#define D3DFVF_XYZB3 0x00Au
#define D3DFVF_XYZB4 0x00Cu
#define D3DFVF_XYZB5 0x00Eu
#define D3DFVF_POSITION_MASK 0x00Eu
#define D3DFVF_NORMAL 0x010u
#define D3DFVF_DIFFUSE 0x040u
#define D3DFVF_SPECULAR 0x080u
#define D3DFVF_TEXCOUNT_MASK 0xF00u
#define D3DFVF_TEXCOUNT_SHIFT 8
#define D3DFVF_TEX1 0x100u
// The last blend value is four matrix-index bytes.
#define D3DFVF_LASTBETA_UBYTE4 0x1000u

enum D3DRENDERSTATETYPE : uint32_t {
    D3DRS_ZENABLE = 7,
    D3DRS_FILLMODE = 8,
    D3DRS_SHADEMODE = 9,
    D3DRS_ZWRITEENABLE = 14,
    D3DRS_ALPHATESTENABLE = 15,
    D3DRS_SRCBLEND = 19,
    D3DRS_DESTBLEND = 20,
    D3DRS_CULLMODE = 22,
    D3DRS_ZFUNC = 23,
    D3DRS_ALPHAREF = 24,
    D3DRS_ALPHAFUNC = 25,
    D3DRS_DITHERENABLE = 26,
    D3DRS_ALPHABLENDENABLE = 27,
    D3DRS_FOGENABLE = 28,
    D3DRS_SPECULARENABLE = 29,
    D3DRS_FOGCOLOR = 34,
    D3DRS_FOGTABLEMODE = 35,
    D3DRS_FOGSTART = 36,
    D3DRS_FOGEND = 37,
    D3DRS_FOGDENSITY = 38,
    D3DRS_CLIPPING = 136,
    D3DRS_LIGHTING = 137,
    D3DRS_AMBIENT = 139,
    D3DRS_FOGVERTEXMODE = 140,
    D3DRS_COLORVERTEX = 141,
    D3DRS_VERTEXBLEND = 151,
    D3DRS_SOFTWAREVERTEXPROCESSING = 153,
    D3DRS_INDEXEDVERTEXBLENDENABLE = 167,
    D3DRS_MAX = 256,
};
enum D3DZBUFFERTYPE : uint32_t { D3DZB_FALSE = 0, D3DZB_TRUE = 1, D3DZB_USEW = 2 };
enum D3DFOGMODE : uint32_t { D3DFOG_NONE = 0, D3DFOG_EXP = 1, D3DFOG_EXP2 = 2, D3DFOG_LINEAR = 3 };
enum D3DTRANSFORMSTATETYPE : uint32_t { D3DTS_VIEW = 2, D3DTS_PROJECTION = 3, D3DTS_WORLD = 256 };
// World matrix i of the blend palette, 0 to 255; WORLDMATRIX(0) is WORLD.
#define D3DTS_WORLDMATRIX(i) static_cast<D3DTRANSFORMSTATETYPE>(256 + (i))
constexpr DWORD D3D_WORLD_MATRICES = 256;
enum D3DVERTEXBLENDFLAGS : uint32_t {
    D3DVBF_DISABLE = 0,
    D3DVBF_1WEIGHTS = 1,
    D3DVBF_2WEIGHTS = 2,
    D3DVBF_3WEIGHTS = 3,
    D3DVBF_0WEIGHTS = 256,
};
enum D3DLIGHTTYPE : uint32_t { D3DLIGHT_POINT = 1, D3DLIGHT_SPOT = 2, D3DLIGHT_DIRECTIONAL = 3 };
constexpr DWORD D3D_MAX_LIGHTS = 8;

struct D3DMATRIX {
    float m[4][4];
};
struct D3DVECTOR {
    float x, y, z;
};
struct D3DCOLORVALUE {
    float r, g, b, a;
};
struct D3DMATERIAL8 {
    D3DCOLORVALUE Diffuse, Ambient, Specular, Emissive;
    float Power;
};
struct D3DLIGHT8 {
    D3DLIGHTTYPE Type;
    D3DCOLORVALUE Diffuse, Specular, Ambient;
    D3DVECTOR Position, Direction;
    float Range, Falloff, Attenuation0, Attenuation1, Attenuation2, Theta, Phi;
};
enum D3DCULL : uint32_t { D3DCULL_NONE = 1, D3DCULL_CW = 2, D3DCULL_CCW = 3 };
enum D3DCMPFUNC : uint32_t {
    D3DCMP_NEVER = 1,
    D3DCMP_LESS = 2,
    D3DCMP_EQUAL = 3,
    D3DCMP_LESSEQUAL = 4,
    D3DCMP_GREATER = 5,
    D3DCMP_NOTEQUAL = 6,
    D3DCMP_GREATEREQUAL = 7,
    D3DCMP_ALWAYS = 8,
};
enum D3DBLEND : uint32_t {
    D3DBLEND_ZERO = 1,
    D3DBLEND_ONE = 2,
    D3DBLEND_SRCCOLOR = 3,
    D3DBLEND_INVSRCCOLOR = 4,
    D3DBLEND_SRCALPHA = 5,
    D3DBLEND_INVSRCALPHA = 6,
    D3DBLEND_DESTALPHA = 7,
    D3DBLEND_INVDESTALPHA = 8,
    D3DBLEND_DESTCOLOR = 9,
    D3DBLEND_INVDESTCOLOR = 10,
};
enum D3DSHADEMODE : uint32_t { D3DSHADE_FLAT = 1, D3DSHADE_GOURAUD = 2 };
enum D3DFILLMODE : uint32_t { D3DFILL_POINT = 1, D3DFILL_WIREFRAME = 2, D3DFILL_SOLID = 3 };

enum D3DTEXTURESTAGESTATETYPE : uint32_t {
    D3DTSS_COLOROP = 1,
    D3DTSS_COLORARG1 = 2,
    D3DTSS_COLORARG2 = 3,
    D3DTSS_ALPHAOP = 4,
    D3DTSS_ALPHAARG1 = 5,
    D3DTSS_ALPHAARG2 = 6,
    D3DTSS_TEXCOORDINDEX = 11,
    D3DTSS_ADDRESSU = 13,
    D3DTSS_ADDRESSV = 14,
    D3DTSS_MAGFILTER = 16,
    D3DTSS_MINFILTER = 17,
    D3DTSS_MIPFILTER = 18,
    D3DTSS_MAX = 32,
};
enum D3DTEXTUREOP : uint32_t {
    D3DTOP_DISABLE = 1,
    D3DTOP_SELECTARG1 = 2,
    D3DTOP_SELECTARG2 = 3,
    D3DTOP_MODULATE = 4,
};
#define D3DTA_SELECTMASK 0x0000000Fu
#define D3DTA_DIFFUSE 0x00000000u
#define D3DTA_CURRENT 0x00000001u
#define D3DTA_TEXTURE 0x00000002u
enum D3DTEXTUREADDRESS : uint32_t { D3DTADDRESS_WRAP = 1, D3DTADDRESS_CLAMP = 3 };
enum D3DTEXTUREFILTERTYPE : uint32_t { D3DTEXF_NONE = 0, D3DTEXF_POINT = 1, D3DTEXF_LINEAR = 2 };
constexpr uint32_t D3D_TEXTURE_STAGES = 8;

struct D3DDISPLAYMODE {
    UINT Width;
    UINT Height;
    UINT RefreshRate;
    D3DFORMAT Format;
};

struct D3DADAPTER_IDENTIFIER8 {
    char Driver[512];
    char Description[512];
    LARGE_INTEGER DriverVersion;
    DWORD VendorId;
    DWORD DeviceId;
    DWORD SubSysId;
    DWORD Revision;
    uint8_t DeviceIdentifier[16];
    DWORD WHQLLevel;
};

struct D3DCAPS8 {
    D3DDEVTYPE DeviceType;
    UINT AdapterOrdinal;
    DWORD Caps;
    DWORD Caps2;
    DWORD Caps3;
    DWORD PresentationIntervals;
    DWORD CursorCaps;
    DWORD DevCaps;
    DWORD PrimitiveMiscCaps;
    DWORD RasterCaps;
    DWORD ZCmpCaps;
    DWORD SrcBlendCaps;
    DWORD DestBlendCaps;
    DWORD AlphaCmpCaps;
    DWORD ShadeCaps;
    DWORD TextureCaps;
    DWORD TextureFilterCaps;
    DWORD MaxTextureWidth;
    DWORD MaxTextureHeight;
    DWORD MaxTextureBlendStages;
    DWORD MaxSimultaneousTextures;
    DWORD MaxActiveLights;
    DWORD MaxVertexBlendMatrices;
    DWORD MaxVertexBlendMatrixIndex;
    DWORD MaxPrimitiveCount;
    DWORD MaxVertexIndex;
    DWORD MaxStreams;
    DWORD MaxStreamStride;
};

struct D3DPRESENT_PARAMETERS {
    UINT BackBufferWidth;
    UINT BackBufferHeight;
    D3DFORMAT BackBufferFormat;
    UINT BackBufferCount;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    D3DSWAPEFFECT SwapEffect;
    HWND hDeviceWindow;
    BOOL Windowed;
    BOOL EnableAutoDepthStencil;
    D3DFORMAT AutoDepthStencilFormat;
    DWORD Flags;
    UINT FullScreen_RefreshRateInHz;
    UINT FullScreen_PresentationInterval;
};

struct D3DLOCKED_RECT {
    INT Pitch;  // bytes
    void* pBits;
};

struct D3DSURFACE_DESC {
    D3DFORMAT Format;
    D3DRESOURCETYPE Type;
    DWORD Usage;
    D3DPOOL Pool;
    UINT Size;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    UINT Width;
    UINT Height;
};

struct D3DINDEXBUFFER_DESC {
    D3DFORMAT Format;
    D3DRESOURCETYPE Type;
    DWORD Usage;
    D3DPOOL Pool;
    UINT Size;
};

struct D3DVERTEXBUFFER_DESC {
    D3DFORMAT Format;
    D3DRESOURCETYPE Type;
    DWORD Usage;
    D3DPOOL Pool;
    UINT Size;
    DWORD FVF;
};

struct D3DRECT {
    LONG x1, y1, x2, y2;
};

struct D3DVIEWPORT8 {
    DWORD X, Y, Width, Height;
    float MinZ, MaxZ;
};

using D3DCOLOR = DWORD;

class IDirect3DDevice8;

// Reference counting as COM has it for every Direct3D object: Release deletes the object
// when the count reaches 0; no object answers QueryInterface.
class D3DRefCounted : public IUnknown {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

protected:
    D3DRefCounted() = default;
    virtual ~D3DRefCounted() = default;
    D3DRefCounted(const D3DRefCounted&) = delete;
    D3DRefCounted& operator=(const D3DRefCounted&) = delete;

private:
    ULONG refs_ = 1;
};

// A block of pixels of one format (surfaces and texture levels hold one each).
struct D3DPixelStore;

class IDirect3DSurface8 : public D3DRefCounted {
public:
    virtual HRESULT GetDesc(D3DSURFACE_DESC* desc);
    // rect null: the whole surface. A rectangle outside the surface is refused.
    virtual HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags);
    virtual HRESULT UnlockRect();

    // ---- the substitute's own access, for the device
    D3DPixelStore* Store() { return store_; }

protected:
    friend class IDirect3DDevice8;
    friend class IDirect3DTexture8;
    IDirect3DSurface8(D3DPixelStore* store, IUnknown* owner, D3DPOOL pool, DWORD usage);
    ~IDirect3DSurface8() override;

    D3DPixelStore* store_;
    IUnknown* owner_;  // texture or device the store belongs to (held), or null: the surface owns it
    D3DPOOL pool_;
    DWORD usage_;
    bool locked_ = false;
};

class IDirect3DBaseTexture8 : public D3DRefCounted {
public:
    virtual DWORD GetLevelCount() = 0;
};

class IDirect3DTexture8 : public IDirect3DBaseTexture8 {
public:
    DWORD GetLevelCount() override;
    virtual HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc);
    virtual HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface8** surface);
    virtual HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags);
    virtual HRESULT UnlockRect(UINT level);

    // ---- the substitute's own access
    D3DPixelStore* Level(UINT level);
    D3DPOOL Pool() const { return pool_; }

protected:
    friend class IDirect3DDevice8;
    IDirect3DTexture8(IDirect3DDevice8* device, UINT levels, D3DPOOL pool, DWORD usage);
    ~IDirect3DTexture8() override;

    IDirect3DDevice8* device_;
    UINT levelCount_;
    D3DPixelStore** levels_;
    bool* locked_;
    D3DPOOL pool_;
    DWORD usage_;
};

class IDirect3DVertexBuffer8 : public D3DRefCounted {
public:
    virtual HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc);
    // offset and size in bytes; size 0 locks to the end.
    virtual HRESULT Lock(UINT offset, UINT size, BYTE** data, DWORD flags);
    virtual HRESULT Unlock();

    // ---- the substitute's own access
    const uint8_t* Data() const { return data_; }
    UINT Size() const { return size_; }

protected:
    friend class IDirect3DDevice8;
    IDirect3DVertexBuffer8(IDirect3DDevice8* device, UINT size, DWORD fvf, D3DPOOL pool, DWORD usage);
    ~IDirect3DVertexBuffer8() override;

    IDirect3DDevice8* device_;
    uint8_t* data_;
    UINT size_;
    DWORD fvf_;
    D3DPOOL pool_;
    DWORD usage_;
    bool locked_ = false;
};

class IDirect3DIndexBuffer8 : public D3DRefCounted {
public:
    virtual HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc);
    // offset and size in bytes; size 0 locks to the end.
    virtual HRESULT Lock(UINT offset, UINT size, BYTE** data, DWORD flags);
    virtual HRESULT Unlock();

protected:
    friend class IDirect3DDevice8;
    IDirect3DIndexBuffer8(IDirect3DDevice8* device, UINT size, D3DFORMAT format, D3DPOOL pool, DWORD usage);
    ~IDirect3DIndexBuffer8() override;

    IDirect3DDevice8* device_;
    uint8_t* data_;
    UINT size_;
    D3DFORMAT format_;
    D3DPOOL pool_;
    DWORD usage_;
    bool locked_ = false;
};

class IDirect3D8;

class IDirect3DDevice8 : public D3DRefCounted {
public:
    virtual HRESULT TestCooperativeLevel();
    virtual HRESULT GetDeviceCaps(D3DCAPS8* caps);
    virtual HRESULT Reset(D3DPRESENT_PARAMETERS* params);
    virtual HRESULT Present(const RECT* src, const RECT* dst, HWND window, const void* dirty);
    virtual HRESULT GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface8** surface);
    virtual HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DTexture8** texture);
    virtual HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                       IDirect3DVertexBuffer8** buffer);
    // format D3DFMT_INDEX16 or D3DFMT_INDEX32.
    virtual HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DIndexBuffer8** buffer);
    virtual HRESULT CreateImageSurface(UINT width, UINT height, D3DFORMAT format, IDirect3DSurface8** surface);
    // Copies rectangles between surfaces of one format; rects null: the whole source to 0, 0.
    virtual HRESULT CopyRects(IDirect3DSurface8* src, const RECT* rects, UINT count, IDirect3DSurface8* dst,
                              const POINT* points);
    // System-memory texture to default-pool texture of the same size and format.
    virtual HRESULT UpdateTexture(IDirect3DBaseTexture8* src, IDirect3DBaseTexture8* dst);
    virtual HRESULT BeginScene();
    virtual HRESULT EndScene();
    virtual HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil);
    virtual HRESULT SetViewport(const D3DVIEWPORT8* viewport);
    virtual HRESULT GetViewport(D3DVIEWPORT8* viewport);
    virtual HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value);
    virtual HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value);
    virtual HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture8* texture);
    virtual HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture8** texture);
    virtual HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value);
    virtual HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value);
    virtual HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride);
    // The indices of DrawIndexedPrimitive; each index is added to baseVertexIndex.
    virtual HRESULT SetIndices(IDirect3DIndexBuffer8* buffer, UINT baseVertexIndex);
    // Fixed-function only: the handle is a vertex format code.
    virtual HRESULT SetVertexShader(DWORD handle);
    virtual HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix);
    virtual HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix);
    // The state becomes matrix x the state: matrix acts first.
    virtual HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix);
    virtual HRESULT SetMaterial(const D3DMATERIAL8* material);
    virtual HRESULT GetMaterial(D3DMATERIAL8* material);
    // Indexes 0 to D3D_MAX_LIGHTS - 1.
    virtual HRESULT SetLight(DWORD index, const D3DLIGHT8* light);
    virtual HRESULT GetLight(DWORD index, D3DLIGHT8* light);
    virtual HRESULT LightEnable(DWORD index, BOOL enable);
    virtual HRESULT GetLightEnable(DWORD index, BOOL* enable);
    virtual HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count);
    virtual HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* data, UINT stride);
    // Primitives of the stream's vertices base + minIndex .. base + minIndex + numVertices - 1,
    // taken from count's worth of indices from startIndex; an index outside that range
    // refuses the draw.
    virtual HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices, UINT startIndex,
                                         UINT count);
    // The hardware cursor: a copy of an A8R8G8B8 surface, with its hot spot inside it. While
    // shown it is the pointer's picture; hidden, the window's cursor is back.
    virtual HRESULT SetCursorProperties(UINT hotX, UINT hotY, IDirect3DSurface8* image);
    // The pointer itself follows the mouse; the position is kept for CursorPosition.
    virtual void SetCursorPosition(int x, int y, DWORD flags);
    // Answers the previous state.
    virtual BOOL ShowCursor(BOOL show);

    // ---- the substitute's own bookkeeping
    void Track(D3DPixelStore* store, bool add);
    void Track(IDirect3DVertexBuffer8* buffer, bool add);
    void Track(IDirect3DIndexBuffer8* buffer, bool add);
    void Unbind(const void* resource);
    void SimulateLoss(int lostCalls);
    uint32_t UpdateTextureCount() const { return updateTextureCount_; }
    // Off: every primitive takes the general rasteriser, which the fast paths must match.
    void UseFastPaths(bool on) { fastPaths_ = on; }
    POINT CursorPosition() const { return cursorPos_; }
    bool CursorShown() const { return cursorShown_; }

protected:
    friend class IDirect3D8;
    IDirect3DDevice8(IDirect3D8* d3d, HWND window, const D3DPRESENT_PARAMETERS& params);
    ~IDirect3DDevice8() override;

private:
    struct Vertex;
    void DefaultStates();
    // The matrix a transform state names, null for none.
    D3DMATRIX* TransformState(D3DTRANSFORMSTATETYPE state);
    bool MakeBuffers(const D3DPRESENT_PARAMETERS& params);
    // A full-screen device covers the desktop with its window (the program places it again
    // when windowed).
    void PlaceWindow(const D3DPRESENT_PARAMETERS& params);
    void FreeBuffers();
    // Row y of the depth buffer, filled first if a Clear left it pending.
    float* DepthRow(UINT y);
    // indices (vertex numbers in data, one per vertex the primitives read) may be null: the
    // vertices in order.
    HRESULT Draw(D3DPRIMITIVETYPE type, UINT count, const uint8_t* data, size_t size, UINT stride, DWORD fvf,
                 const uint32_t* indices = nullptr);
    void Triangle(const Vertex& a, const Vertex& b, const Vertex& c);
    // The strip quad v[0..3] when it is one the quad path draws exactly; false: not drawn.
    bool FastQuad(const Vertex* v);
    // A triangle of the rasteriser's edges and bounds when the states are ones the row kernels
    // draw exactly; false: not drawn.
    bool FastRows(const Vertex* const v[3], const double ex[3], const double ey[3], const bool topLeft[3], long x0,
                  long x1, long y0, long y1, double invArea);
    // Points and lines: each covered pixel is drawn as a pixel-sized quad of one vertex's values.
    void PixelQuad(long x, long y, const Vertex& v);
    void Line(const Vertex& a, const Vertex& b);
    uint32_t Shade(const Vertex& a, const Vertex& b, const Vertex& c, double w0, double w1, double w2);
    // The interpolated specular colour's r, g, b added to a shaded colour, each held at 255.
    uint32_t AddSpecular(uint32_t colour, const Vertex& a, const Vertex& b, const Vertex& c, double w0, double w1,
                         double w2) const;
    bool TransformVertex(const uint8_t* p, DWORD fvf, Vertex* out, double clip[4]) const;
    // The lit diffuse colour of a world position and unit normal; the specular colour into
    // *specular while SPECULARENABLE.
    uint32_t Light(const double pos[3], const double normal[3], uint32_t* specular) const;
    void ClippedTriangle(Vertex v[3], double clip[3][4]);

    IDirect3D8* d3d_;
    HWND window_;
    D3DPRESENT_PARAMETERS params_;
    D3DPixelStore* backBuffer_ = nullptr;
    float* depth_ = nullptr;
    // Depth rows a whole-row Clear left to fill when first used, and the value for each.
    std::vector<uint8_t> depthStale_;
    std::vector<float> depthValue_;
    D3DVIEWPORT8 viewport_{};
    DWORD renderStates_[D3DRS_MAX];
    DWORD stageStates_[D3D_TEXTURE_STAGES][D3DTSS_MAX];
    IDirect3DBaseTexture8* textures_[D3D_TEXTURE_STAGES] = {};
    IDirect3DVertexBuffer8* stream_ = nullptr;
    UINT streamStride_ = 0;
    DWORD fvf_ = 0;
    bool inScene_ = false;
    IDirect3DTexture8* drawTexture_ = nullptr;  // stage 0's texture during a draw
    D3DMATRIX worlds_[D3D_WORLD_MATRICES] = {}, view_{}, projection_{};
    double eye_[3] = {};  // the view's origin in world space, for specular light
    D3DMATERIAL8 material_{};
    D3DLIGHT8 lights_[D3D_MAX_LIGHTS] = {};
    bool lightOn_[D3D_MAX_LIGHTS] = {};
    bool perspective_ = false;  // the draw in progress has untransformed vertices
    double fogColour_[3] = {};
    int lostCalls_ = -1;  // -1 not lost; else TestCooperativeLevel answers DEVICELOST this many times more
    std::vector<D3DPixelStore*> defaultStores_;
    // The hardware cursor's picture (empty until SetCursorProperties), hot spot and state.
    std::vector<uint32_t> cursor_;
    int32_t cursorW_ = 0, cursorH_ = 0, cursorHotX_ = 0, cursorHotY_ = 0;
    bool cursorShown_ = false;
    POINT cursorPos_{0, 0};
    std::vector<IDirect3DVertexBuffer8*> defaultBuffers_;
    std::vector<IDirect3DIndexBuffer8*> defaultIndexBuffers_;
    IDirect3DIndexBuffer8* indices_ = nullptr;
    UINT baseVertex_ = 0;
    uint32_t updateTextureCount_ = 0;
    bool fastPaths_ = true;
    std::vector<uint32_t> frame_;  // what Present hands the host when the back buffer is not already that
};

class IDirect3D8 : public D3DRefCounted {
public:
    virtual UINT GetAdapterCount();
    virtual HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER8* id);
    virtual UINT GetAdapterModeCount(UINT adapter);
    virtual HRESULT EnumAdapterModes(UINT adapter, UINT mode, D3DDISPLAYMODE* out);
    virtual HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* out);
    virtual HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, D3DFORMAT backBuffer,
                                    BOOL windowed);
    virtual HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                      D3DRESOURCETYPE rtype, D3DFORMAT format);
    virtual HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                           D3DFORMAT target, D3DFORMAT depth);
    virtual HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS8* caps);
    virtual HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND window, DWORD behaviour,
                                 D3DPRESENT_PARAMETERS* params, IDirect3DDevice8** device);

protected:
    friend IDirect3D8* Direct3DCreate8(UINT);
    IDirect3D8() = default;
};

// Null when the SDK version is not 120 (or a test made the call fail).
IDirect3D8* Direct3DCreate8(UINT sdkVersion);

// Bytes per pixel of a colour format the substitute stores (4 or 2), 0 for any other.
UINT D3DFormatBytes(D3DFORMAT format);
