/*
 * Renders 3D primitives built from raw vertex lists and checks the pixels, projected bounds or
 * vertex counts that result. A test fills a float vector with Put or Square, hands it to Prim,
 * which creates and activates the object, then changes it through disp_ and draws with Frame. At
 * reads pixels from the returned frame, 640 by 480 with its centre at (320, 240). Two tests feed
 * unusual types or broken coordinates, where getting through Frame is most of what is checked.
 */
#include <cmath>
#include <vector>

#include "display/CqDOPr3.h"
#include "tests/display/dispfixture.h"

namespace pavo::test {
namespace {

constexpr uint32_t kBlack = 0xFF000000u;

// One vertex of 16 floats: position, colour, texture coordinates.
void Put(std::vector<float>& v, float x, float y, float z, float r = 255, float g = 255, float b = 255,
         float a = 255, float u = 0, float w = 0) {
    // Nine values are given and the language zeroes the other seven. The row must stay 16 floats
    // long, because Prim gets its vertex count by dividing the vector's size by 16.
    float row[16] = {x, y, z, r, g, b, a, u, w};
    v.insert(v.end(), row, row + 16);
}

class Prim3DTest : public DisplayTest {
protected:
    int32_t Prim(int32_t id, int32_t image, const std::vector<float>& v, int32_t type, uint32_t flags = 0) {
        // The object sits on the view axis at depth 5 with unit scale and no turn, so x and y of
        // zero land on the screen centre.
        float pos[4] = {0, 0, 5, 0}, scale[4] = {1, 1, 1, 0}, rot[4] = {};
        int32_t answer = disp_->CreatePrim3D(id, image, v.data(), static_cast<int32_t>(v.size() / 16), type, pos,
                                             scale, rot, flags);
        disp_->SetActive(id, true);
        return answer;
    }
    // The cast is unchecked: id must name a live primitive, not another kind of object.
    CqPrim3D* Node(int32_t id) { return static_cast<CqDOPr3*>(disp_->GetObject(id))->Node(); }
};

// Two triangles making a square of side 1 around the axis, clockwise as seen from the camera.
std::vector<float> Square(float r = 255, float g = 255, float b = 255, float a = 255) {
    std::vector<float> v;
    Put(v, -0.5f, 0.5f, 0, r, g, b, a), Put(v, 0.5f, 0.5f, 0, r, g, b, a), Put(v, -0.5f, -0.5f, 0, r, g, b, a);
    Put(v, 0.5f, 0.5f, 0, r, g, b, a), Put(v, 0.5f, -0.5f, 0, r, g, b, a), Put(v, -0.5f, -0.5f, 0, r, g, b, a);
    return v;
}

TEST_F(Prim3DTest, PrimitiveCountsByType) {
    struct Case {
        // Leftover vertices are dropped: seven in a triangle list still give 7 / 3 = 2. Strips and
        // fans give n - 2, held at 0 for a one-vertex fan, and types outside 1 to 6 give 0.
        int32_t type, n, count;
    } cases[] = {{1, 5, 5}, {2, 5, 2}, {3, 4, 3}, {4, 6, 2}, {4, 7, 2}, {5, 5, 3}, {6, 5, 3}, {6, 1, 0}, {0, 6, 0}, {7, 6, 0}};
    for (const Case& c : cases) EXPECT_EQ(CqPrim3D::PrimitiveCount(c.type, c.n), c.count) << c.type << " " << c.n;
}

TEST_F(Prim3DTest, TriangleListDrawsWithVertexColourUnderObjectColour) {
    EXPECT_EQ(Prim(2, -1, Square(255, 128, 0, 255), D3DPT_TRIANGLELIST), 1);
    // The tween lasts one frame, so the next Frame already shows the end colour. Red gives 32767 /
    // 255 = 128 and green 16511 / 255 = 64, hence 0xFF804000.
    int32_t from[4] = {255, 255, 255, 255}, to[4] = {255, 255, 255, 128};
    disp_->TweenColor(2, from, to, 1, 0);
    std::vector<uint32_t> f = Frame();
    // Alpha 128 over black: (c * 128 + 127) / 255.
    EXPECT_EQ(At(f, 320, 240), 0xFF000000u | ((255 * 128 + 127) / 255) << 16 | ((128 * 128 + 127) / 255) << 8);
    EXPECT_EQ(At(f, 0, 0), kBlack);
}

TEST_F(Prim3DTest, BackSideShowsTheSecondImageWhenTurned) {
    SolidImage(1, 4, 4, 0xFFFF0000u);
    SolidImage(3, 4, 4, 0xFF00FF00u);
    std::vector<float> strip4, strip5, fan;
    Put(strip4, -0.5f, 0.5f, 0), Put(strip4, 0.5f, 0.5f, 0), Put(strip4, -0.5f, -0.5f, 0), Put(strip4, 0.5f, -0.5f, 0);
    strip5 = strip4;
    // A fifth vertex makes three triangles, so the strip is tried with both an even and an odd
    // vertex count.
    Put(strip5, -0.5f, -1.5f, 0);
    // The first rim vertex is repeated at the end to close the fan: six vertices, four triangles.
    Put(fan, 0, 0, 0), Put(fan, -0.5f, 0.5f, 0), Put(fan, 0.5f, 0.5f, 0), Put(fan, 0.5f, -0.5f, 0),
        Put(fan, -0.5f, -0.5f, 0), Put(fan, -0.5f, 0.5f, 0);
    struct Case {
        const std::vector<float>* v;
        int32_t type;
    } cases[] = {{nullptr, D3DPT_TRIANGLELIST}, {&strip4, D3DPT_TRIANGLESTRIP}, {&strip5, D3DPT_TRIANGLESTRIP},
                 {&fan, D3DPT_TRIANGLEFAN}};
    std::vector<float> square = Square();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Each case creates object 2 again with zero rotation. If the half turn of the case before
        // survived, the first check would see green.
        Prim(2, 1, c.v ? *c.v : square, c.type, MF_SECOND_IMAGE);
        disp_->SetImageIds(2, 1, 3);
        EXPECT_EQ(At(Frame(), 320, 236), 0xFFFF0000u);
        // Start and end are the same half turn about y, so the back faces the camera from the
        // first frame.
        float v[4][4] = {{0, 3.1415927f, 0, 0}, {0, 3.1415927f, 0, 0}, {}, {}};
        disp_->TweenRotation(2, v, 1, 0);
        EXPECT_EQ(At(Frame(), 320, 236), 0xFF00FF00u);
    }
}

TEST_F(Prim3DTest, BoundsRunRoundTheProjectedVertices) {
    Prim(2, -1, Square(), D3DPT_TRIANGLELIST, MF_KEEP_QUADS);
    std::vector<uint32_t> f = Frame();
    int32_t screen[16], world[16];
    // Each corner takes four ints, so corner k starts at 4 * k: index 8 is the bottom right x and
    // 13 the bottom left y.
    disp_->GetQuads(2, screen, world);
    // Top left, top right, bottom right, bottom left of the covered pixels.
    int l = 640, t = 480, r = 0, b = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            if (At(f, x, y) == 0xFFFFFFFFu) l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
    EXPECT_NEAR(screen[0], l, 1);
    EXPECT_NEAR(screen[1], t, 1);
    EXPECT_NEAR(screen[8], r, 1);
    EXPECT_NEAR(screen[9], b, 1);
    EXPECT_EQ(screen[4], screen[8]);
    EXPECT_EQ(screen[13], screen[9]);
    // Back in the world, 16.16: about (-0.5, 0.5, 5) and (0.5, -0.5, 5).
    EXPECT_NEAR(world[0], -32768, 1500);
    EXPECT_NEAR(world[1], 32768, 1500);
    EXPECT_NEAR(world[2], 5 * 65536, 1500);
    EXPECT_NEAR(world[8], 32768, 1500);
    EXPECT_NEAR(world[9], -32768, 1500);
    EXPECT_EQ(world[3], 0);
}

TEST_F(Prim3DTest, MorphMovesEveryVertexAndEnds) {
    Prim(2, -1, Square(), D3DPT_TRIANGLELIST);
    std::vector<float> far = Square(), near = Square();
    // Only x and y of each 16-float vertex shrink; depth, colour and texture coordinates stay
    // equal in both lists.
    for (size_t i = 0; i < near.size(); i += 16) near[i] *= 0.25f, near[i + 1] *= 0.25f;
    CqObjParam p{};
    p.ptr[0] = far.data();
    p.ptr[1] = near.data();
    p.arg[0] = 9, p.arg[1] = 6, p.arg[2] = 30;
    disp_->Dispatch(2, 46, &p);
    // One frame more than the 30 asked for, so the morph has finished and MF_RECTS must be clear.
    for (int i = 0; i < 31; ++i) Frame();
    EXPECT_EQ(disp_->GetObject(2)->GetFlags() & MF_RECTS, 0u);
    std::vector<uint32_t> f = Frame();
    EXPECT_EQ(At(f, 320, 240), 0xFFFFFFFFu);
    EXPECT_EQ(At(f, 320 - 40, 240), kBlack);  // a quarter of the size it had
    // A list of another length takes the place of the first.
    std::vector<float> tri;
    Put(tri, -0.5f, 0.5f, 0), Put(tri, 0.5f, 0.5f, 0), Put(tri, -0.5f, -0.5f, 0);
    p.ptr[0] = tri.data(), p.ptr[1] = nullptr, p.arg[1] = 3, p.arg[2] = 1;
    disp_->Dispatch(2, 46, &p);
    Frame();
    EXPECT_EQ(Node(2)->Count(), 3);
}

TEST_F(Prim3DTest, LinesPointsAndUnknownTypesDoNotFault) {
    std::vector<float> v;
    Put(v, -1, 0, 0), Put(v, 1, 0, 0), Put(v, 1, 1, 0), Put(v, -1, 1, 0);
    // No pixel is checked in this loop: the types, some outside 1 to 6, only have to get through
    // creation and a frame with both flags set.
    for (int32_t type : {0, 1, 2, 3, 7, 0x1FF}) {
        Prim(2, -1, v, type, MF_SECOND_IMAGE | MF_KEEP_QUADS);
        Frame();
    }
    Prim(2, -1, v, D3DPT_LINESTRIP);
    std::vector<uint32_t> f = Frame();
    EXPECT_EQ(At(f, 320, 240), 0xFFFFFFFFu);  // the first line runs through the middle row
}

TEST_F(Prim3DTest, HostileVertexListsAreRefusedOrDrawnSafely) {
    float pos[4] = {0, 0, 5, 0}, scale[4] = {1, 1, 1, 0}, rot[4] = {};
    // An empty or negative count still answers 1, like the creation of a real square, so the
    // answer does not tell whether there is anything to draw.
    EXPECT_EQ(disp_->CreatePrim3D(2, -1, nullptr, 0, D3DPT_TRIANGLELIST, pos, scale, rot, 1), 1);
    EXPECT_EQ(disp_->CreatePrim3D(2, -1, nullptr, -5, D3DPT_TRIANGLELIST, pos, scale, rot, 1), 1);
    Frame();
    std::vector<float> v = Square();
    // With 16 floats a vertex, these are x of vertex 0, y of vertex 1 (16 + 1) and z of vertex 2
    // (32 + 2).
    v[0] = std::nanf(""), v[17] = 1e30f, v[34] = -1e30f;
    Prim(3, -1, v, D3DPT_TRIANGLEFAN, MF_KEEP_QUADS | MF_SECOND_IMAGE);
    Frame();
}

}  // namespace
}  // namespace pavo::test
