/*
 * Draws flat primitives of each Direct3D type from lists of vertex values and checks the result in
 * two ways: by the pixels of a rendered frame and by the vertices in the node's buffer. Make()
 * turns a list into the display's input format and starts the object, Frame() draws it, and
 * Vertices() then reads what was sent to the device. The tests cover the reversed copy for a
 * second image, the tweens, short or unknown input, and a device reset.
 */
#include <cstring>
#include <vector>

#include "display/CqDOPr2.h"
#include "tests/display/dispfixture.h"

namespace pavo::test {
namespace {

constexpr uint32_t kBlack = 0xFF000000u;

// One input vertex: position, then red, green, blue and alpha from 0 to 255, then the texture
// position in pixels of the image. The order matters, because the struct is copied as raw floats.
struct V {
    float x, y, z, r, g, b, a, u, v;
};
// One vertex as it lies in the buffer, 28 bytes without padding. It has to match the device format
// used below: transformed position, diffuse colour and one texture coordinate pair.
struct Drawn {
    float x, y, z, rhw;
    uint32_t diffuse;
    float u, v;
};

// Vertex values at the stride of 16 floats.
std::vector<float> Values(const std::vector<V>& vs) {
    // The nine floats of vertex k start at index 16 x k and the other seven stay zero. Two
    // vertices therefore give 32 floats, with the second at 16 to 24.
    std::vector<float> out(vs.size() * 16, 0.0f);
    for (size_t k = 0; k < vs.size(); ++k) std::memcpy(&out[16 * k], &vs[k], sizeof(V));
    return out;
}

V White(float x, float y, float u = 0, float v = 0) { return {x, y, 0, 255, 255, 255, 255, u, v}; }

class Prim2DTest : public DisplayTest {
protected:
    bool Make(int32_t id, int32_t image, const std::vector<V>& vs, int32_t type, uint32_t flags = 0) {
        // An empty list is passed as a null pointer with count 0. The object is started even when
        // the create fails, so a caller must check the result.
        std::vector<float> values = Values(vs);
        bool ok = disp_->CreatePrim2D(id, image, values.empty() ? nullptr : values.data(),
                                      static_cast<int32_t>(vs.size()), type, flags);
        disp_->SetActive(id, true);
        return ok;
    }
    // The cast is unchecked: the id must hold a primitive made by Make().
    CqPrim2D* Node(int32_t id) { return static_cast<CqDOPr2*>(disp_->GetObject(id))->Node(); }
    // Copies the whole buffer, including the reversed half if there is one. Call it after a
    // Frame(), which brings the contents up to date. A failed lock gives an empty list, so check
    // the size before using an index.
    std::vector<Drawn> Vertices(int32_t id) {
        CqVB& vb = Node(id)->VertexBuffer();
        void* data = nullptr;
        if (!vb.Lock(0, 0, &data, 0)) return {};
        std::vector<Drawn> out(static_cast<size_t>(vb.Count()));
        std::memcpy(out.data(), data, out.size() * sizeof(Drawn));
        vb.Unlock();
        return out;
    }
    static int Lit(const std::vector<uint32_t>& f) {
        int n = 0;
        for (uint32_t p : f) n += p != kBlack;
        return n;
    }
};

TEST_F(Prim2DTest, TexturedStripShowsItsImageOneToOne) {
    ASSERT_TRUE(disp_->CreateImage(1, 4, 2, GR_COPY_TEXTURE));
    uint32_t px[8];
    // Gives eight different colours, so a swapped or blended texel is noticed. For i = 1 the value
    // is 0xFF420017.
    for (int i = 0; i < 8; ++i) px[i] = 0xFF000000u | static_cast<uint32_t>(0x210000 * (i + 1) + 0x17 * i);
    int32_t all[4] = {0, 0, 4, 2};
    disp_->PutPixels(px, 1, all, BLT_TO_BACKUP);
    ASSERT_TRUE(Make(2, 1, {White(10, 20, 0, 0), White(14, 20, 4, 0), White(10, 22, 0, 2), White(14, 22, 4, 2)},
                     D3DPT_TRIANGLESTRIP));
    EXPECT_EQ(disp_->GetObjectKind(2), DK_PRIM2D | 1u);
    std::vector<uint32_t> f = Frame();
    // The loop goes one pixel beyond the 4 x 2 area on each side, so a picture that is shifted or
    // stretched by a pixel fails.
    for (int y = 19; y <= 22; ++y)
        for (int x = 9; x <= 14; ++x) {
            bool in = x >= 10 && x < 14 && y >= 20 && y < 22;
            EXPECT_EQ(At(f, x, y), in ? px[(y - 20) * 4 + x - 10] : kBlack) << x << "," << y;
        }
    EXPECT_EQ(Lit(f), 8);
}

TEST_F(Prim2DTest, FanOfFiveDrawsThreeTrianglesAndReversesItsRim) {
    // A 4 x 4 square as a fan round its centre: the triangles cover it once.
    std::vector<V> fan = {White(12, 12), White(10, 10), White(14, 10), White(14, 14), White(10, 14)};
    ASSERT_TRUE(Make(2, NUM_ANY, fan, D3DPT_TRIANGLEFAN, MF_SECOND_IMAGE));
    // A fan of n vertices has n - 2 triangles: (0, 1, 2), (0, 2, 3) and (0, 3, 4) for these five.
    EXPECT_EQ(Node(2)->Primitives(), 3);
    std::vector<uint32_t> f = Frame();
    // Three of the four triangles: the left one (centre, 4, 1) is not part of the fan.
    EXPECT_EQ(At(f, 12, 10), 0xFFFFFFFFu);
    EXPECT_EQ(At(f, 13, 12), 0xFFFFFFFFu);
    EXPECT_EQ(At(f, 12, 13), 0xFFFFFFFFu);
    EXPECT_EQ(At(f, 10, 12), kBlack);
    std::vector<Drawn> v = Vertices(2);
    // With a second image the buffer holds the vertices twice, 2 x 5, with the reversed copy
    // behind the first.
    ASSERT_EQ(v.size(), 10u);
    // The centre stays first, because each triangle of a fan uses it. Only the rim runs backwards.
    const int back[5] = {0, 4, 3, 2, 1};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(v[5 + k].x, v[back[k]].x) << k;
        EXPECT_EQ(v[5 + k].y, v[back[k]].y) << k;
    }
}

TEST_F(Prim2DTest, ReverseSidesOfListsAndStripsWindTheOtherWay) {
    std::vector<V> three = {White(0, 0), White(4, 0), White(0, 4), White(9, 9)};
    ASSERT_TRUE(Make(2, NUM_ANY, three, D3DPT_TRIANGLELIST, MF_SECOND_IMAGE));
    Frame();
    std::vector<Drawn> v = Vertices(2);
    // In a list each triangle swaps its second and third vertex. The fourth vertex belongs to no
    // full triangle and keeps its place.
    const int list[4] = {0, 2, 1, 3};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(v[4 + k].x, v[list[k]].x) << k;
    ASSERT_TRUE(Make(3, NUM_ANY, three, D3DPT_TRIANGLESTRIP, MF_SECOND_IMAGE));
    Frame();
    v = Vertices(3);
    // A strip is simply written from back to front: 3, 2, 1, 0.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(v[4 + k].x, v[3 - k].x) << k;
}

TEST_F(Prim2DTest, BackSideShowsTheSecondImageWhenTurned) {
    SolidImage(1, 4, 4, 0xFFFF0000u);
    SolidImage(3, 4, 4, 0xFF00FF00u);
    // Round the origin, moved to (100, 50), so that a half turn about y covers the same pixels.
    const std::vector<V> strip4 = {White(-10, -10), White(10, -10), White(-10, 10), White(10, 10)};
    // An odd count is needed beside the even one. Reversed, a strip of 5 starts with (4, 3, 2) and
    // winds against the original, but a strip of 4 starts with (3, 2, 1), which winds like the
    // original's second triangle (2, 1, 3).
    std::vector<V> strip5 = strip4;
    strip5.push_back(White(-10, 20));
    const std::vector<V> list = {White(-10, -10), White(10, -10), White(-10, 10),
                                 White(10, -10), White(10, 10), White(-10, 10)};
    struct Case {
        const std::vector<V>* v;
        int32_t type;
    } cases[] = {{&strip4, D3DPT_TRIANGLESTRIP}, {&strip5, D3DPT_TRIANGLESTRIP}, {&list, D3DPT_TRIANGLELIST}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v->size());
        ASSERT_TRUE(Make(2, 1, *c.v, c.type, MF_SECOND_IMAGE));
        disp_->SetImageIds(2, 1, 3);
        float at[4][4] = {{100, 50, 0, 0}, {100, 50, 0, 0}, {}, {}};
        disp_->TweenPosition(2, at, 1, 0);
        EXPECT_EQ(At(Frame(), 102, 52), 0xFFFF0000u);
        // Half a turn about y, again with equal start and end over one frame. The same pixel now
        // has to show image 3 in place of image 1.
        float turn[4][4] = {{0, 3.1415927f, 0, 0}, {0, 3.1415927f, 0, 0}, {}, {}};
        disp_->TweenRotation(2, turn, 1, 0);
        EXPECT_EQ(At(Frame(), 102, 52), 0xFF00FF00u);
    }
}

TEST_F(Prim2DTest, LineStripWithSecondImageDrawsOnce) {
    // Half-transparent white over black: a second draw would brighten it.
    std::vector<V> line = {{10, 10.5f, 0, 255, 255, 255, 128, 0, 0}, {20, 10.5f, 0, 255, 255, 255, 128, 0, 0},
                           {20, 15.5f, 0, 255, 255, 255, 128, 0, 0}};
    ASSERT_TRUE(Make(2, NUM_ANY, line, D3DPT_LINESTRIP, MF_SECOND_IMAGE));
    std::vector<uint32_t> f = Frame();
    // White at alpha 128 over black gives 128, which is 0x80, in each channel. A second draw would
    // raise it to about 0xC0.
    const uint32_t half = 0xFF000000u | 0x808080u;
    for (int x = 10; x < 20; ++x) EXPECT_EQ(At(f, x, 10), half) << x;
    // The second line starts where the first left off: its last pixel (20, 15) is left out.
    EXPECT_EQ(At(f, 20, 10), half);
    EXPECT_EQ(At(f, 20, 14), half);
    EXPECT_EQ(At(f, 20, 15), kBlack);
    // Ten pixels along y = 10, from x 10 to 19, and five down x = 20, from y 10 to 14. The corner
    // (20, 10) is counted once.
    EXPECT_EQ(Lit(f), 15);
}

TEST_F(Prim2DTest, PointsAndLineListsLightTheirPixels) {
    std::vector<V> points = {White(3.5f, 4.5f), White(7.9f, 1.0f)};
    ASSERT_TRUE(Make(2, NUM_ANY, points, D3DPT_POINTLIST));
    std::vector<V> lines = {White(30, 30), White(30, 33), White(40, 40), White(43, 43), White(99, 99)};
    ASSERT_TRUE(Make(3, NUM_ANY, lines, D3DPT_LINELIST));
    // Five vertices make two lines, and the fifth, at (99, 99), is dropped.
    EXPECT_EQ(Node(3)->Primitives(), 2);
    std::vector<uint32_t> f = Frame();
    // Point positions are cut to the pixel that holds them: (3.5, 4.5) lights (3, 4), and (7.9,
    // 1.0) lights (7, 1).
    EXPECT_EQ(At(f, 3, 4), 0xFFFFFFFFu);
    EXPECT_EQ(At(f, 7, 1), 0xFFFFFFFFu);
    for (int y = 30; y < 33; ++y) EXPECT_EQ(At(f, 30, y), 0xFFFFFFFFu) << y;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(At(f, 40 + i, 40 + i), 0xFFFFFFFFu) << i;
    EXPECT_EQ(Lit(f), 2 + 3 + 3);
}

// Passes the vertices straight to the device, without a display object or a vertex buffer. All
// state the draw needs is set here first. Each line covers x 0 to 2, since its end pixel is left
// out, so three lines light nine pixels.
TEST_F(Prim2DTest, DeviceDrawsLinesFromCallerMemoryToo) {
    IDirect3DDevice8* d = disp_->GetDevice();
    const Drawn lines[6] = {{0, 0.5f, 0, 1, 0xFFFFFFFFu, 0, 0}, {3, 0.5f, 0, 1, 0xFFFFFFFFu, 0, 0},
                            {0, 2.5f, 0, 1, 0xFFFFFFFFu, 0, 0}, {3, 2.5f, 0, 1, 0xFFFFFFFFu, 0, 0},
                            {0, 4.5f, 0, 1, 0xFFFFFFFFu, 0, 0}, {3, 4.5f, 0, 1, 0xFFFFFFFFu, 0, 0}};
    d->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
    d->BeginScene();
    d->SetTexture(0, nullptr);
    d->SetRenderState(D3DRS_ZENABLE, FALSE);
    d->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_LINELIST, 3, lines, sizeof(Drawn)), D3D_OK);
    d->EndScene();
    d->Present(nullptr, nullptr, nullptr, nullptr);
    std::vector<uint32_t> f = host::test::LastFrame().pixels;
    for (int y : {0, 2, 4})
        for (int x = 0; x < 3; ++x) EXPECT_EQ(At(f, x, y), 0xFFFFFFFFu) << x << "," << y;
    EXPECT_EQ(Lit(f), 9);
}

TEST_F(Prim2DTest, VertexColourAndDepthCombineWithTheObjects) {
    ASSERT_TRUE(Make(2, NUM_ANY, {{0, 0, 512, 255, 0, 0, 128, 0, 0}, White(4, 0), White(0, 4)}, D3DPT_TRIANGLELIST));
    int32_t from[4] = {128, 255, 255, 255};
    disp_->TweenColor(2, from, from, 1, 0);
    disp_->SetZ(2, 0.25f);
    Frame();
    std::vector<Drawn> v = Vertices(2);
    ASSERT_GE(v.size(), 3u);
    // Colours multiply: red is 255 x 128 / 255 = 128 and alpha is 128 x 255 / 255 = 128, which
    // gives 0x80 in both.
    EXPECT_EQ(v[0].diffuse, 0x80800000u);
    // Depths add up: the vertex's 512 counts in 1024ths, so 0.5 + 0.25 = 0.75. The next vertex has
    // depth 0 and gets the object's 0.25 alone.
    EXPECT_FLOAT_EQ(v[0].z, 0.75f);
    EXPECT_FLOAT_EQ(v[1].z, 0.25f);
}

TEST_F(Prim2DTest, VertexTweenMorphsTheShapeAndThenClearsItsFlag) {
    std::vector<V> start = {White(0, 0), White(10, 0), White(0, 10)};
    ASSERT_TRUE(Make(2, NUM_ANY, start, D3DPT_TRIANGLELIST, MF_KEEP_QUADS));
    std::vector<V> end = start;
    for (V& p : end) p.x += 100;
    std::vector<float> to = Values(end);
    // A null start means the tween begins at the current values. It covers 9 channels of 3
    // vertices over 10 frames, so x goes from 0 to 50 after five frames and reaches 100 after ten.
    disp_->TweenVertices(2, nullptr, to.data(), 9, 3, 10, 0);
    EXPECT_NE(disp_->GetTable()->GetFlags(2) & MF_RECTS, 0u);
    for (int i = 0; i < 5; ++i) Frame();
    EXPECT_FLOAT_EQ(Vertices(2)[0].x, 50.0f);
    for (int i = 0; i < 5; ++i) Frame();
    EXPECT_EQ(disp_->GetTable()->GetFlags(2) & MF_RECTS, 0u);
    EXPECT_FLOAT_EQ(Vertices(2)[0].x, 100.0f);
    int32_t quad[16];
    disp_->GetQuads(2, quad, nullptr);
    // Each vertex takes four integers in the quad, so indices 0 and 4 are the x of the first two
    // vertices and 9 is the y of the third.
    EXPECT_EQ(quad[0], 100);
    EXPECT_EQ(quad[4], 110);
    EXPECT_EQ(quad[9], 10);
    // Fewer channels or vertices than the primitive reads are refused.
    std::vector<float> small(64, 0.0f);
    disp_->TweenVertices(2, small.data(), small.data(), 4, 3, 1, 0);
    disp_->TweenVertices(2, small.data(), small.data(), 9, 2, 1, 0);
    Frame();
    EXPECT_FLOAT_EQ(Vertices(2)[0].x, 100.0f);
}

TEST_F(Prim2DTest, PositionMovesTheVertices) {
    ASSERT_TRUE(Make(2, NUM_ANY, {White(0, 0), White(2, 0), White(0, 2), White(2, 2)}, D3DPT_TRIANGLESTRIP));
    float v[4][4] = {{100, 50, 0, 0}, {100, 50, 0, 0}, {}, {}};
    disp_->TweenPosition(2, v, 1, 0);
    std::vector<uint32_t> f = Frame();
    EXPECT_EQ(At(f, 100, 50), 0xFFFFFFFFu);
    EXPECT_EQ(At(f, 101, 51), 0xFFFFFFFFu);
    EXPECT_EQ(Lit(f), 4);
}

TEST_F(Prim2DTest, UnknownTypesAndShortListsDrawNothing) {
    std::vector<V> three = {White(0, 0), White(4, 0), White(0, 4)};
    ASSERT_TRUE(Make(2, NUM_ANY, three, 7));
    // An unknown type still keeps its vertices, and just the drawing is left out. Count and values
    // can be read as usual.
    EXPECT_EQ(Node(2)->Count(), 3);
    ASSERT_NE(Node(2)->Values(), nullptr);
    // One vertex is too few here: a strip would have 1 - 2 = -1 triangles and a line strip 1 - 1 =
    // 0 lines. Neither may reach the device as a draw.
    ASSERT_TRUE(Make(3, NUM_ANY, {White(0, 0)}, D3DPT_TRIANGLESTRIP));
    ASSERT_TRUE(Make(4, NUM_ANY, {White(0, 0)}, D3DPT_LINESTRIP));
    ASSERT_TRUE(Make(5, NUM_ANY, {}, D3DPT_TRIANGLELIST));
    EXPECT_EQ(Node(5)->Values(), nullptr);
    std::vector<float> to = Values(three);
    // A primitive made without vertices has no values to move, so the tween must leave it that way
    // and not allocate any.
    disp_->TweenVertices(5, nullptr, to.data(), 9, 3, 1, 0);
    ASSERT_TRUE(Make(6, NUM_ANY, three, 0x7FFFFFFF));
    EXPECT_EQ(Lit(Frame()), 0);
    EXPECT_EQ(Node(5)->Values(), nullptr);
}

TEST_F(Prim2DTest, DeviceLossRebuildsTheVertices) {
    ASSERT_TRUE(Make(2, NUM_ANY, {White(0, 0), White(2, 0), White(0, 2), White(2, 2)}, D3DPT_TRIANGLESTRIP));
    EXPECT_EQ(Lit(Frame()), 4);
    // The object is not made again after the reset. The same four pixels can only return if the
    // node fills its buffer anew from the values it kept.
    disp_->DevInvalidate(1);
    ASSERT_TRUE(disp_->DXDevRestore(1));
    EXPECT_EQ(Lit(Frame()), 4);
}

}  // namespace
}  // namespace pavo::test
