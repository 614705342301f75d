#include <cmath>

#include "display/CqVB.h"
#include "display/vertex.h"
#include "tests/display/dispfixture.h"

namespace pavo::test {
namespace {

TEST(Vertex, PackColorsSplitsExcessIntoSpecular) {
    const struct {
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
    D3DXVECTOR3 p{200, 100, 0}, out;
    D3DXVec3TransformCoord(&out, &p, &m);
    EXPECT_NEAR(out.x, 100, 1e-3);
    EXPECT_NEAR(out.y, 200, 1e-3);
}

using VertexBuffer = DisplayTest;

TEST_F(VertexBuffer, CreateAndLockBounds) {
    host::test::ClearMessageBoxes();
    CqVB vb;
    EXPECT_FALSE(vb.Create(0x144, 28, 0));
    EXPECT_EQ(vb.Buffer(), nullptr);
    EXPECT_TRUE(host::test::MessageBoxes().empty());
    ASSERT_TRUE(vb.Create(0x144, 28, 8));
    void* p = nullptr;
    ASSERT_TRUE(vb.Lock(0, 0, &p, 0));
    vb.Unlock();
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
    EXPECT_EQ(vb.Count(), 2);
    ASSERT_TRUE(vb.DevRestore(1));
    ASSERT_TRUE(vb.Lock(1, 1, &p, 0));
    EXPECT_EQ(static_cast<uint8_t*>(p)[27], 0x5A);
    vb.Unlock();
}

}  // namespace
}  // namespace pavo::test
