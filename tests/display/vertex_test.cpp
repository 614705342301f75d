/*
 * Checks the numeric side of drawing: packing float colours, building transform matrices and
 * managing a vertex buffer. The matrix tests push one point through the result and compare
 * coordinates within a small tolerance, while the buffer tests need the display fixture.
 */
#include <cmath>
#include <cstring>

#include "display/CqVB.h"
#include "display/CqXform.h"
#include "display/vertex.h"
#include "tests/display/dispfixture.h"

namespace pavo::test {
namespace {

TEST(Vertex, PackColorsSplitsExcessIntoSpecular) {
    const struct {
        // Red, green, blue and alpha come in as floats. 300 fills diffuse red and passes the
        // remaining 45 (0x2D) to specular; -20 and NAN become 0; 1000 leaves 745, which is held to
        // 0xFF.
        float c[4];
        uint32_t diffuse, specular;
    } cases[] = {{{300, -20, 128, 255}, 0xFFFF0080u, 0xFF2D0000u},
                 {{0, 0, 0, 0}, 0x00000000u, 0x00000000u},
                 {{1000, 255.9f, NAN, 600}, 0xFFFFFF00u, 0xFFFF0000u}};
    for (const auto& c : cases) {
        uint32_t d = 1, s = 1;
        PackColors(c.c, &d, &s);
        EXPECT_EQ(d, c.diffuse);
        EXPECT_EQ(s, c.specular);
    }
    PackColors(cases[0].c, nullptr, nullptr);
}

TEST(Vertex, Transform2DTurnsAboutItsCentre) {
    float centre[3] = {100, 100, 0}, rot[3] = {0, 0, 3.1415927f / 2}, scale[3] = {1, 1, 1}, zero[3] = {};
    D3DXMATRIX m;
    MakeTransform2D(&m, zero, scale, centre, rot, zero);
    // The point lies 100 to the right of the centre, so a quarter turn puts it 100 along y
    // instead, at (100, 200).
    D3DXVECTOR3 p{200, 100, 0}, out;
    D3DXVec3TransformCoord(&out, &p, &m);
    EXPECT_NEAR(out.x, 100, 1e-3);
    EXPECT_NEAR(out.y, 200, 1e-3);
}

TEST(Xform, AtRestItKeepsTheIdentity) {
    CqXform x;
    x.Init();
    EXPECT_FALSE(x.Update());
    D3DXMATRIX m, id;
    x.GetMatrix(&m);
    D3DXMatrixIdentity(&id);
    EXPECT_EQ(std::memcmp(&m, &id, sizeof m), 0);
    EXPECT_EQ(x.Channel(9), nullptr);
}

TEST(Xform, ScalesAboutItsPivotTurnsThenMovesToItsChannelsPlusOffset) {
    CqXform x;
    x.Init();
    x.Channel(XF_SCALE_X)->SetValue(2.0f);
    x.Channel(XF_BANK)->SetValue(3.1415927f / 2);
    x.SetPivot2(1, 0, 0);
    x.SetPivot3(0, 0, 5);
    CqCurveData* keys = x.Channel(XF_POS_X)->Create(2);
    ASSERT_NE(keys, nullptr);
    // Create has already linked the keys, so next and previous are copied from the key being
    // overwritten; a plain assignment would lose the chain.
    keys->keys[0] = CqCurveKey{0, 0, CURVE_LINEAR, 0, 0, 0, 0, 0, 0, 0, keys->keys[0].next, keys->keys[0].previous};
    keys->keys[1] = CqCurveKey{10, 10, CURVE_LINEAR, 0, 0, 0, 0, 0, 0, 0, keys->keys[1].next, keys->keys[1].previous};
    ASSERT_TRUE(x.Update());  // position x moves to 1 at time 1
    D3DXVECTOR3 p{2, 0, 0}, out;
    D3DXVec3TransformCoord(&out, &p, x.GetMatrix(nullptr));
    // Scaled about x = 1 to (3, 0, 0), rolled a quarter turn to (0, 3, 0), moved by (1, 0, 5).
    EXPECT_NEAR(out.x, 1, 1e-5);
    EXPECT_NEAR(out.y, 3, 1e-5);
    EXPECT_NEAR(out.z, 5, 1e-5);
}

using VertexBuffer = DisplayTest;

TEST_F(VertexBuffer, CreateAndLockBounds) {
    // Boxes left by earlier tests would spoil the check that a count of 0 fails without a message.
    host::test::ClearMessageBoxes();
    CqVB vb;
    EXPECT_FALSE(vb.Create(0x144, 28, 0));
    EXPECT_EQ(vb.Buffer(), nullptr);
    EXPECT_TRUE(host::test::MessageBoxes().empty());
    ASSERT_TRUE(vb.Create(0x144, 28, 8));
    void* p = nullptr;
    ASSERT_TRUE(vb.Lock(0, 0, &p, 0));
    vb.Unlock();
    // Vertices 6 to 9 would run past the 8 available, and 9 is already beyond the end, so a length
    // of 0 does not help it.
    EXPECT_FALSE(vb.Lock(6, 4, &p, 0));
    EXPECT_FALSE(vb.Lock(-1, 2, &p, 0));
    EXPECT_FALSE(vb.Lock(9, 0, &p, 0));
}

TEST_F(VertexBuffer, ContentsSurviveInvalidateAndRestore) {
    CqVB vb;
    ASSERT_TRUE(vb.Create(0x144, 28, 2));
    void* p = nullptr;
    ASSERT_TRUE(vb.Lock(0, 0, &p, 0));
    std::memset(p, 0x5A, 56);
    vb.Unlock();
    vb.DevInvalidate(1);
    EXPECT_EQ(vb.Buffer(), nullptr);
    // The count outlives the released buffer, which lets DevRestore make one of the same size.
    EXPECT_EQ(vb.Count(), 2);
    ASSERT_TRUE(vb.DevRestore(1));
    ASSERT_TRUE(vb.Lock(1, 1, &p, 0));
    // Locking starts at the second vertex, so index 27 is the last of the 56 bytes written before.
    EXPECT_EQ(static_cast<uint8_t*>(p)[27], 0x5A);
    vb.Unlock();
}

}  // namespace
}  // namespace pavo::test
