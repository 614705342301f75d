/*
 * Checks the maths, mesh and texture-file helpers against small inputs whose answers can be worked
 * out by hand. The maths tests need no device, while the others run on a 64 x 64 device opened by
 * the fixture. Mesh tests build a flat grid and then simplify it, or sort and clone it. The skin
 * mesh is parsed from .x text in memory and followed through to software skinning. For textures,
 * small encoders make one-colour pictures, which are written to a temporary directory, loaded by
 * path and compared pixel by pixel.
 */
#include "platform/d3dx/mesh.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/d3d8fixture.h"
#include "tests/support/support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// b is a quarter turn about z, stored as the sine and cosine of half the angle, so both are
// sqrt(0.5). minusB is the same rotation with its signs turned, and its dot product with a is
// negative. One end must then be negated: halfway to minusB has to read 45 degrees, where the long
// way round would give -135.
TEST(D3dxMath, SlerpTakesTheShorterArc) {
    const float h = std::sqrt(0.5f);
    const D3DXQUATERNION a{0, 0, 0, 1}, b{0, 0, h, h}, minusB{0, 0, -h, -h};
    struct Case {
        const D3DXQUATERNION* to;
        float t, angle;  // degrees about z
    } cases[] = {{&b, 0, 0}, {&b, 0.5f, 45}, {&b, 1, 90}, {&minusB, 0.5f, 45}, {&b, 0.25f, 22.5f}};
    for (const Case& c : cases) {
        D3DXQUATERNION q;
        D3DXQuaternionSlerp(&q, &a, c.to, c.t);
        // A plain linear blend would fail here: halfway between a and b its length is about 0.92.
        EXPECT_NEAR(std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w), 1.0f, 1e-5f);
        // z and w are the sine and cosine of half the angle, so twice atan2 recovers it. The
        // overall sign counts too: the negated quaternion for 45 degrees would read -315.
        EXPECT_NEAR(2 * std::atan2(q.z, q.w) * 180 / D3DX_PI, c.angle, 1e-3f) << c.t;
    }
}

TEST(D3dxMath, BoundingBoxAndSphereOfTheVertices) {
    // Position and normal per vertex: the normals must not count.
    const float v[] = {-1, 0, 2, 9, 9, 9, 3, 4, 2, 9, 9, 9, 1, -2, 0, 9, 9, 9};
    D3DXVECTOR3 lo, hi, c;
    // The vertices are (-1, 0, 2), (3, 4, 2) and (1, -2, 0). The stride of 24 bytes follows from
    // the FVF; a 9 taken for a position would show up in hi.
    ASSERT_EQ(D3DXComputeBoundingBox(v, 3, D3DFVF_XYZ | D3DFVF_NORMAL, &lo, &hi), S_OK);
    EXPECT_EQ(lo.x, -1);
    EXPECT_EQ(lo.y, -2);
    EXPECT_EQ(lo.z, 0);
    EXPECT_EQ(hi.x, 3);
    EXPECT_EQ(hi.y, 4);
    EXPECT_EQ(hi.z, 2);
    float r;
    ASSERT_EQ(D3DXComputeBoundingSphere(v, 3, D3DFVF_XYZ | D3DFVF_NORMAL, &c, &r), S_OK);
    // The centre is the mean of the vertices: (-1 + 3 + 1) / 3, (0 + 4 - 2) / 3 and (2 + 2 + 0) /
    // 3. The middle of the box would be (1, 1, 1) instead.
    EXPECT_FLOAT_EQ(c.x, 1);
    EXPECT_FLOAT_EQ(c.y, 2.0f / 3);
    EXPECT_FLOAT_EQ(c.z, 4.0f / 3);
    // The radius reaches the farthest vertex, (3, 4, 2), which lies 2, 10/3 and 2/3 from the
    // centre along the axes.
    EXPECT_NEAR(r, std::sqrt(4 + (10.0f / 3) * (10.0f / 3) + (2.0f / 3) * (2.0f / 3)), 1e-5f);
    EXPECT_EQ(D3DXComputeBoundingBox(v, 3, 0x0E, &lo, &hi), D3DERR_INVALIDCALL);
}

// Lighting is switched off because it is on by default and the vertices made by Grid carry no
// normals.
class D3dxMeshTest : public D3d8DeviceTest {
protected:
    void SetUp() override {
        OpenDevice(64, 64);
        dev_->SetRenderState(D3DRS_LIGHTING, FALSE);
    }

    // An n x n grid of vertices in the z = 0 plane, two triangles per cell, the attribute
    // of each cell alternating.
    ID3DXMesh* Grid(int n) {
        ID3DXMesh* m = nullptr;
        const DWORD faces = 2 * (n - 1) * (n - 1);
        // With no options the indices are 16 bits wide, which the uint16_t writes below depend on.
        // The caller owns the returned mesh and must release it.
        EXPECT_EQ(D3DXCreateMeshFVF(faces, n * n, 0, D3DFVF_XYZ, dev_, &m), S_OK);
        BYTE* v;
        m->LockVertexBuffer(0, &v);
        for (int i = 0; i < n * n; ++i) {
            // Vertex i sits at column i % n, row i / n. In a 3 x 3 grid vertex 4 is (1, 1, 0),
            // which the clone test relies on.
            float p[3] = {static_cast<float>(i % n), static_cast<float>(i / n), 0};
            std::memcpy(v + 12 * i, p, 12);
        }
        m->UnlockVertexBuffer();
        BYTE* ib;
        DWORD* attr;
        m->LockIndexBuffer(0, &ib);
        m->LockAttributeBuffer(0, &attr);
        auto* idx = reinterpret_cast<uint16_t*>(ib);
        int f = 0;
        for (int y = 0; y + 1 < n; ++y)
            for (int x = 0; x + 1 < n; ++x) {
                uint16_t a = static_cast<uint16_t>(y * n + x);
                // Both triangles share the diagonal from a to a + n + 1 and wind the same way. For
                // n = 3 the first cell gives 0, 1, 4 and 0, 4, 3.
                uint16_t q[6] = {a, static_cast<uint16_t>(a + 1), static_cast<uint16_t>(a + n + 1),
                                 a, static_cast<uint16_t>(a + n + 1), static_cast<uint16_t>(a + n)};
                // f counts faces and each has three indices, so the six copied here fill faces f
                // and f + 1.
                std::memcpy(idx + 3 * f, q, sizeof q);
                attr[f] = attr[f + 1] = static_cast<DWORD>((x + y) % 2);
                f += 2;
            }
        m->UnlockAttributeBuffer();
        m->UnlockIndexBuffer();
        return m;
    }
};

// The 6 x 6 grid has 36 vertices and 2 * 5 * 5 = 50 faces. Lowering the vertex count must remove
// faces at each step, and raising it again must bring all of them back.
TEST_F(D3dxMeshTest, ProgressiveMeshKeepsTheVerticesAskedFor) {
    ID3DXMesh* m = Grid(6);
    ID3DXPMesh* p = nullptr;
    ASSERT_EQ(D3DXGeneratePMesh(m, nullptr, nullptr, nullptr, 4, D3DXMESHSIMP_VERTEX, &p), S_OK);
    EXPECT_EQ(p->GetMaxVertices(), 36u);
    EXPECT_EQ(p->GetNumVertices(), 36u);
    EXPECT_EQ(p->GetNumFaces(), 50u);
    EXPECT_EQ(p->GetMinVertices(), 4u);
    DWORD faces = p->GetNumFaces();
    for (DWORD n : {30u, 18u, 9u, 4u}) {
        p->SetNumVertices(n);
        EXPECT_EQ(p->GetNumVertices(), n);
        EXPECT_LT(p->GetNumFaces(), faces) << n;
        faces = p->GetNumFaces();
        // Every face left uses only vertices still there.
        dev_->BeginScene();
        EXPECT_EQ(p->DrawSubset(0), S_OK);
        dev_->EndScene();
    }
    // Requests outside the range are clamped, not refused: 1 becomes the minimum of 4 given at
    // generation, and the largest DWORD becomes 36.
    p->SetNumVertices(1);
    EXPECT_EQ(p->GetNumVertices(), 4u);
    p->SetNumVertices(0xFFFFFFFFu);
    EXPECT_EQ(p->GetNumVertices(), 36u);
    EXPECT_EQ(p->GetNumFaces(), 50u);
    p->Release();
    m->Release();
}

TEST_F(D3dxMeshTest, OptimizeSortsFacesByAttributeAndFollowsTheAdjacency) {
    ID3DXMesh* m = Grid(3);  // faces 0-1 attr 0, 2-3 attr 1, 4-5 attr 1, 6-7 attr 0
    // Three neighbours per face, with 0xFFFFFFFF for none. The values are made up and do not match
    // the grid's real edges; they only serve to show how face numbers are rewritten.
    const DWORD adjIn[24] = {1, 2, 3, 0xFFFFFFFF, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7};
    DWORD adjOut[24], remap[8];
    ID3DXMesh* o = nullptr;
    ASSERT_EQ(m->Optimize(D3DXMESHOPT_ATTRSORT, adjIn, adjOut, remap, nullptr, &o), S_OK);
    // remap is indexed by the new face and holds the old one. The sort is stable, so faces 0, 1,
    // 6, 7 of attribute 0 come first in their old order, then 2 to 5.
    const DWORD want[8] = {0, 1, 6, 7, 2, 3, 4, 5};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(remap[i], want[i]);
    EXPECT_EQ(adjOut[0], 1u);     // old face 1 is still face 1
    EXPECT_EQ(adjOut[1], 4u);     // old face 2 is now face 4
    EXPECT_EQ(adjOut[3], 0xFFFFFFFFu);
    D3DXATTRIBUTERANGE table[4];
    // n goes in as the room in table and comes back as the number of ranges.
    DWORD n = 4;
    ASSERT_EQ(o->GetAttributeTable(table, &n), S_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(table[0].AttribId, 0u);
    EXPECT_EQ(table[0].FaceStart, 0u);
    EXPECT_EQ(table[0].FaceCount, 4u);
    EXPECT_EQ(table[1].AttribId, 1u);
    EXPECT_EQ(table[1].FaceStart, 4u);
    EXPECT_EQ(table[1].FaceCount, 4u);
    // The clone to another format keeps positions and adds zeroed members.
    ID3DXMesh* c = nullptr;
    ASSERT_EQ(o->CloneMeshFVF(D3DXMESH_32BIT, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, dev_, &c), S_OK);
    // 12 bytes of position, 12 of normal and 8 for one texture coordinate pair.
    EXPECT_EQ(c->GetNumBytesPerVertex(), 32u);
    // The clone's indices are widened to 32 bits, so equal values show that they were converted
    // and not copied as raw bytes.
    EXPECT_EQ(c->Index(3), o->Index(3));
    BYTE* v;
    c->LockVertexBuffer(D3DLOCK_READONLY, &v);
    float p[8];
    // Vertex 4 is still the grid's (1, 1, 0), since sorting the faces left the vertices in place.
    // p[3] is the first float of the added normal.
    std::memcpy(p, v + 32 * 4, sizeof p);
    c->UnlockVertexBuffer();
    EXPECT_EQ(p[0], 1.0f);
    EXPECT_EQ(p[1], 1.0f);
    EXPECT_EQ(p[3], 0.0f);
    c->Release();
    o->Release();
    m->Release();
}

// ---- the skin mesh read from .x data

IDirectXFileData* FirstObject(const std::string& text, IDirectXFile** file, IDirectXFileEnumObject** en) {
    // The caller starts with null pointers and later releases the file, the enumerator and the
    // returned object. Templates are registered before the enumerator is created because the
    // parser needs them to understand the text. A failed parse yields null.
    EXPECT_EQ(DirectXFileCreate(file), S_OK);
    (*file)->RegisterTemplates(const_cast<char*>(XFILE_TEMPLATES), XFILE_TEMPLATES_SIZE);
    // This only points at the bytes of text, so the string has to outlive the load.
    DXFILELOADMEMORY memory{const_cast<char*>(text.data()), static_cast<DWORD>(text.size())};
    EXPECT_EQ((*file)->CreateEnumObject(&memory, DXFILELOAD_FROMMEMORY, en), S_OK) << (*file)->LastError();
    IDirectXFileData* d = nullptr;
    if (*en) (*en)->GetNextDataObject(&d);
    return d;
}

TEST_F(D3dxMeshTest, SkinMeshSplitsVerticesByNormalAndCarriesMaterialsAndBones) {
    // Two triangles folded along the edge 1-2: each face has its own normal, so the shared
    // positions become two vertices each; a quad in the second face list is a fan.
    const std::string text =
        "xof 0302txt 0032\n"
        "Mesh M { 5; 0;0;0;, 1;0;0;, 0;1;0;, 1;1;1;, 2;2;2;;\n"
        " 2; 3; 0,1,2;, 4; 2,1,3,4;;\n"
        " MeshNormals { 2; 0;0;1;, 1;0;0;; 2; 3; 0,0,0;, 4; 1,1,1,1;; }\n"
        " MeshMaterialList { 2; 2; 1, 0;; Material { 1;0;0;1;; 5; 0;0;0;; 0;0;0;; TextureFilename { \"a.png\"; } }\n"
        "   Material { 0;1;0;1;; 5; 0;0;0;; 0;0;0;; } }\n"
        " SkinWeights { \"Arm\"; 2; 1, 2; 0.25, 0.75; 1,0,0,0,0,1,0,0,0,0,1,0,7,0,0,1;; } }\n";
    IDirectXFile* file = nullptr;
    IDirectXFileEnumObject* en = nullptr;
    IDirectXFileData* d = FirstObject(text, &file, &en);
    ASSERT_NE(d, nullptr);
    ID3DXBuffer *adj = nullptr, *mats = nullptr, *names = nullptr, *offsets = nullptr;
    DWORD count = 0;
    ID3DXSkinMesh* skin = nullptr;
    ASSERT_EQ(D3DXLoadSkinMeshFromXof(d, 0, dev_, &adj, &mats, &count, &names, &offsets, &skin), S_OK);
    // The quad 2,1,3,4 becomes the fan 2,1,3 and 2,3,4, which with the first triangle makes three
    // faces.
    EXPECT_EQ(skin->GetNumFaces(), 3u);
    EXPECT_EQ(skin->GetNumVertices(), 7u);  // 3 + 4, the shared 1 and 2 split
    // The text has no texture coordinates, yet the format includes a pair. That makes the vertex
    // 32 bytes, the stride used when the skinned vertices are read below.
    EXPECT_EQ(skin->GetFVF(), static_cast<DWORD>(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1));
    // Three faces with three DWORD neighbours each.
    ASSERT_EQ(adj->GetBufferSize(), 36u);
    const auto* a = static_cast<const DWORD*>(adj->GetBufferPointer());
    // The two faces use different vertices along this edge because of their normals, so adjacency
    // has to be matched by position.
    EXPECT_EQ(a[1], 1u);  // edge 1-2 of face 0 meets face 1
    EXPECT_EQ(a[0], 0xFFFFFFFFu);
    ASSERT_EQ(count, 2u);
    const auto* m = static_cast<const D3DXMATERIAL*>(mats->GetBufferPointer());
    EXPECT_EQ(m[0].MatD3D.Diffuse.r, 1.0f);
    EXPECT_STREQ(m[0].pTextureFilename, "a.png");
    EXPECT_EQ(m[1].pTextureFilename, nullptr);
    EXPECT_EQ(skin->GetNumBones(), 1u);
    EXPECT_STREQ(static_cast<char* const*>(names->GetBufferPointer())[0], "Arm");
    // The offset matrix keeps its translation in the last row, where the text puts the 7.
    EXPECT_EQ(static_cast<const D3DXMATRIX*>(offsets->GetBufferPointer())->m[3][0], 7.0f);
    DWORD most = 0;
    skin->GetMaxVertexInfluences(&most);
    EXPECT_EQ(most, 1u);

    ID3DXMesh* original = nullptr;
    ASSERT_EQ(skin->GetOriginalMesh(&original), S_OK);
    DWORD* attr;
    original->LockAttributeBuffer(D3DLOCK_READONLY, &attr);
    // The list gives material 1 to the triangle and 0 to the quad, and both triangles of the fan
    // inherit the quad's.
    EXPECT_EQ(attr[0], 1u);
    EXPECT_EQ(attr[1], 0u);
    EXPECT_EQ(attr[2], 0u);
    original->UnlockAttributeBuffer();

    // Software skinning: the bone's matrix moves the weighted vertices by their weights.
    ID3DXMesh* skinned = nullptr;
    ASSERT_EQ(skin->GenerateSkinnedMesh(0, 0, a, nullptr, &skinned), S_OK);
    D3DXMATRIX move;
    D3DXMatrixTranslation(&move, 0, 0, 4);
    // One matrix is expected per bone, so with a single bone the address of move is the whole
    // array.
    ASSERT_EQ(skin->UpdateSkinnedMesh(&move, skinned), S_OK);
    BYTE* v;
    skinned->LockVertexBuffer(D3DLOCK_READONLY, &v);
    float p[3];
    std::memcpy(p, v + 1 * 32, 12);  // vertex 1: position 1, weight 0.25
    // The weight is used as given: scaling the lone 0.25 up to a full 1 would move the vertex by
    // 4, not 1.
    EXPECT_FLOAT_EQ(p[2], 0.25f * 4);
    std::memcpy(p, v, 12);  // vertex 0 has no bone: it stays
    EXPECT_FLOAT_EQ(p[2], 0.0f);
    skinned->UnlockVertexBuffer();

    // The pointers a and m reach into adj and mats, so the buffers are released only after the
    // last use.
    for (IUnknown* u : std::initializer_list<IUnknown*>{skinned, original, skin, adj, mats, names, offsets, d, en, file})
        u->Release();
}

// ---- texture files

Bytes Png(int w, int h, uint32_t argb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    // BGRA is the byte order of a 0xAARRGGBB value in little-endian memory, so the pixels can be
    // passed as they are.
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, argb);
    png_alloc_size_t size = 0;
    // With no buffer this call only reports the size needed; the second call writes the file.
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    Bytes out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
    out.resize(size);
    return out;
}

Bytes Jpeg(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // The error handler must be in place before the compressor is created, since creation already
    // reports through it.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set first; the quality then
    // overrides the default tables.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
    // The picture has one colour, so this single row serves for each scanline.
    for (int x = 0; x < w; ++x) row[3 * x] = r, row[3 * x + 1] = g, row[3 * x + 2] = b;
    while (c.next_scanline < c.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    // mem and size are final only after the compressor has finished. The library allocated the
    // buffer with malloc and leaves it to the caller to free.
    Bytes out(mem, mem + size);
    jpeg_destroy_compress(&c);
    std::free(mem);
    return out;
}

void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A BMP of bits 8 (a grey palette), 24 or 32, bottom-up unless topDown.
Bytes Bmp(int w, int h, int bits, bool topDown, uint8_t r, uint8_t g, uint8_t b) {
    // Rows are padded to a multiple of 4 bytes: 3 pixels of 24 bits take 9, stored as 12.
    const int pitch = (w * bits / 8 + 3) & ~3;
    const int palette = bits == 8 ? 256 * 4 : 0;
    Bytes out = {'B', 'M'};
    Put32(out, static_cast<uint32_t>(54 + palette + pitch * h));
    Put32(out, 0);
    Put32(out, static_cast<uint32_t>(54 + palette));
    Put32(out, 40);
    Put32(out, static_cast<uint32_t>(w));
    Put32(out, static_cast<uint32_t>(topDown ? -h : h));
    out.insert(out.end(), {1, 0, static_cast<uint8_t>(bits), 0});
    for (int i = 0; i < 6; ++i) Put32(out, 0);
    // Only entry 7 holds the colour and the rest are black, so an 8-bit picture comes out right
    // only if its indices are looked up.
    for (int i = 0; i < palette / 4; ++i) Put32(out, i == 7 ? (r << 16 | g << 8 | b) : 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < pitch; ++x) {
            int px = x / (bits / 8), k = x % (bits / 8);
            uint8_t v = 0;
            // Channels are stored blue, green, red, then an opaque alpha at 32 bits. Bytes past
            // the last pixel stay 0 as padding.
            if (px < w) v = bits == 8 ? 7 : k == 0 ? b : k == 1 ? g : k == 2 ? r : 0xFF;
            out.push_back(v);
        }
    return out;
}

TEST_F(D3dxMeshTest, TexturesFromEachPictureFormat) {
    pavo::test::TempDir dir;
    struct Case {
        const char* name;
        Bytes file;
        int tolerance;
    } cases[] = {
        {"a.bmp", Bmp(3, 2, 24, false, 0x40, 0x80, 0xC0), 0},
        {"b.bmp", Bmp(3, 2, 32, true, 0x40, 0x80, 0xC0), 0},
        {"c.bmp", Bmp(3, 2, 8, false, 0x40, 0x80, 0xC0), 0},
        {"d.png", Png(3, 2, 0xFF4080C0u), 0},
        {"e.jpg", Jpeg(3, 2, 0x40, 0x80, 0xC0), 3},
    };
    for (const Case& c : cases) {
        dir.Write(std::string("Graph/") + c.name, c.file);
        IDirect3DTexture8* t = nullptr;
        // The file was written under Graph/ but is opened as graph\, so the lookup must ignore
        // case and accept a backslash.
        ASSERT_EQ(D3DXCreateTextureFromFileA(dev_, (dir.path() + "/graph\\" + c.name).c_str(), &t), S_OK) << c.name;
        D3DSURFACE_DESC desc;
        t->GetLevelDesc(0, &desc);
        // The size stays 3 x 2 and is not rounded up to powers of two.
        EXPECT_EQ(desc.Width, 3u);
        EXPECT_EQ(desc.Height, 2u);
        D3DLOCKED_RECT l;
        ASSERT_EQ(t->LockRect(0, &l, nullptr, D3DLOCK_READONLY), S_OK);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                uint32_t p;
                std::memcpy(&p, static_cast<uint8_t*>(l.pBits) + y * l.Pitch + 4 * x, 4);
                // Lowest byte first: blue, green, red, alpha. Formats without alpha must come out
                // opaque.
                const uint8_t want[4] = {0xC0, 0x80, 0x40, 0xFF};
                for (int k = 0; k < 4; ++k)
                    EXPECT_NEAR(static_cast<int>(p >> (8 * k) & 0xFF), want[k], c.tolerance) << c.name << " " << x << y;
            }
        t->UnlockRect(0);
        t->Release();
    }
    Bytes huge = Bmp(3, 2, 24, false, 1, 2, 3);
    // The width field starts at byte 18, so these bytes turn 3 into 0x00FFFFFF while the pixel
    // data stays 24 bytes long.
    huge[18] = 0xFF, huge[19] = 0xFF, huge[20] = 0xFF;  // width 16M
    Bytes cut = Png(3, 2, 0xFF000000u);
    cut.resize(cut.size() / 2);
    dir.Write("huge.bmp", huge);
    dir.Write("cut.png", cut);
    dir.Write("text.jpg", std::string("not a picture"));
    for (const char* bad : {"huge.bmp", "cut.png", "text.jpg"}) {
        // Starting from a non-null value shows that a failed load clears the pointer itself.
        IDirect3DTexture8* t = reinterpret_cast<IDirect3DTexture8*>(1);
        EXPECT_EQ(D3DXCreateTextureFromFileA(dev_, (dir.path() + "/" + bad).c_str(), &t), D3DXERR_INVALIDDATA) << bad;
        EXPECT_EQ(t, nullptr);
    }
    IDirect3DTexture8* t = nullptr;
    // A missing file has its own error, distinct from one that exists but cannot be decoded.
    EXPECT_EQ(D3DXCreateTextureFromFileA(dev_, (dir.path() + "/none.png").c_str(), &t), D3DERR_NOTFOUND);
}

}  // namespace
