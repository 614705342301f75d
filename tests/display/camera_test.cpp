/*
 * Drives cameras and lights through the display's calls and checks what comes out: view and
 * projection matrices, fog distances and the light state of the Direct3D device. A test creates an
 * object under an id, activates it where it must run, sends it a tween or a setting, and advances
 * time with Frame, one tween step per call. Slot numbers are asserted exactly, so the light tests
 * need the slots of earlier lights to be free again.
 */
#include <cmath>
#include <cstring>
#include <vector>

#include "display/CqCtl.h"
#include "display/CqDOCam.h"
#include "display/CqDOLt.h"
#include "tests/display/dispfixture.h"

namespace pavo::test {
namespace {

class CameraTest : public DisplayTest {
protected:
    // A running camera at the eye looking at the point, up (0, 1, 0), lens pi/4, 4:3, 1, 1024.
    CqDOCam* Camera(int32_t id, float ex, float ey, float ez, float ax, float ay, float az) {
        // The rows are eye, look-at point, up angles and lens. The up vector is the sine of each
        // angle, so pi/2 in y gives (0, 1, 0).
        float cam[4][4] = {{ex, ey, ez, 0}, {ax, ay, az, 0}, {0, 1.5707964f, 0, 0}, {0.7853982f, 4.0f / 3, 1, 1024}};
        disp_->CreateCamera(id, cam);
        disp_->SetActive(id, true);
        return static_cast<CqDOCam*>(disp_->GetObject(id));
    }
    // Compares with a look-at matrix built for up (0, 1, 0), so it suits only cameras whose up
    // angles leave x and z at 0. A failed ASSERT leaves this helper, not the calling test.
    static void ExpectView(const CqDOCam* c, D3DXVECTOR3 eye, D3DXVECTOR3 at) {
        D3DXMATRIX want;
        D3DXVECTOR3 up{0, 1, 0};
        D3DXMatrixLookAtLH(&want, &eye, &at, &up);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) ASSERT_NEAR(c->View().m[i][j], want.m[i][j], 1e-5) << i << j;
    }
};

TEST_F(CameraTest, CameraViewMatchesLookAt) {
    float cam[4][4] = {{0, 0, -10, 0}, {0, 0, 0, 0}, {0, 0.5235988f, 0, 0}, {1.0471976f, 4.0f / 3, 1, 1000}};
    disp_->CreateCamera(1, cam);
    // No Frame has run and the camera is still stopped: creation alone must have built the view.
    auto* c = static_cast<CqDOCam*>(disp_->GetObject(1));
    D3DXMATRIX want;
    D3DXVECTOR3 eye{0, 0, -10}, at{0, 0, 0}, up{0, 1, 0};
    D3DXMatrixLookAtLH(&want, &eye, &at, &up);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(c->View().m[i][j], want.m[i][j], 1e-6) << i << j;
    EXPECT_EQ(disp_->GetObjectKind(1) & DK_MASK, DK_CAMERA);
    EXPECT_EQ(c->GetFlags() & MF_RUN, 0u);
}


TEST_F(CameraTest, LensMessageWidensTheFieldOfView) {
    float cam[4][4] = {{0, 0, 0, 0}, {0, 0, 1, 0}, {0, 1.5707964f, 0, 0}, {0.7853982f, 4.0f / 3, 1, 1024}};
    disp_->CreateCamera(1, cam);
    disp_->SetActive(1, true);
    CqObjParam p{};
    // This message takes the lens angle in degrees, while CreateCamera takes radians: 45 here is
    // the 0.7853982 above.
    float from[4] = {45, 4.0f / 3, 1, 1024}, to[4] = {90, 4.0f / 3, 1, 1024};
    std::memcpy(p.vec[0], from, sizeof from);
    std::memcpy(p.vec[1], to, sizeof to);
    p.arg[0] = 30;
    disp_->Dispatch(1, 38, &p);
    // The tween lasts 30 steps, so after 31 frames it has reached 90 degrees and its MF_SCALE flag
    // must be clear.
    for (int i = 0; i < 31; ++i) Frame();
    auto* c = static_cast<CqDOCam*>(disp_->GetObject(1));
    EXPECT_NEAR(c->Projection().m[1][1], 1.0f, 1e-5);  // 1 / tan(pi / 4)
    EXPECT_EQ(c->GetFlags() & MF_SCALE, 0u);
}


TEST_F(CameraTest, NinthLightClosesAndAFreedSlotIsTakenAgain) {
    int32_t white[4] = {255, 255, 255, 255};
    float v[4] = {}, params[8] = {10, 1, 0, 0, 0, 0, 0, 0};
    // Lights take slots 0 to 7 in order of creation. The ninth, id 28, finds none and is gone
    // after the next frame.
    for (int i = 0; i < 9; ++i) disp_->CreateLight(20 + i, LIGHT_POINT, v, v, white, params);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(static_cast<CqDOLt*>(disp_->GetObject(20 + i))->Slot(), i);
    Frame();
    EXPECT_EQ(disp_->GetObject(28), nullptr);
    // Id 23 held slot 3, the only one free when light 40 arrives.
    disp_->GetTable()->Delete(23);
    disp_->CreateLight(40, LIGHT_POINT, v, v, white, params);
    EXPECT_EQ(static_cast<CqDOLt*>(disp_->GetObject(40))->Slot(), 3);
    // The loop passes id 23 again although it is already deleted, so Delete has to accept an id
    // with no object.
    for (int i = 0; i < 8; ++i) disp_->GetTable()->Delete(20 + i);
    disp_->GetTable()->Delete(40);
    for (int i = 0; i < 8; ++i) EXPECT_FALSE(CqDOLt::SlotInUse(i));
}


TEST_F(CameraTest, UpAnglesGiveSinesThatLookAtNormalises) {
    float cam[4][4] = {{0, 0, -10, 0}, {0, 0, 0, 0}, {0, 0.5235988f, 0, 0}, {0.7853982f, 4.0f / 3, 1, 1024}};
    disp_->CreateCamera(1, cam);
    auto* c = static_cast<CqDOCam*>(disp_->GetObject(1));
    // The sine of pi/6 is 0.5, so the stored up vector is (0, 0.5, 0). Look-at normalises it, and
    // the view equals that of a unit vector.
    EXPECT_NEAR(c->Node()->SpareIf(0)->Get(nullptr)[1], 0.5f, 1e-6);
    ExpectView(c, {0, 0, -10}, {0, 0, 0});
}

TEST_F(CameraTest, EyeTweenMovesTheViewAndAimKeepsFollowingAfterStop) {
    CqDOCam* c = Camera(1, 0, 0, -10, 0, 0, 0);
    float v[4][4] = {{0, 0, -10, 0}, {0, 0, -20, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    // Two steps from z -10 to -20, finished by exactly the two frames below.
    disp_->TweenPosition(1, v, 2, 0);
    Frame();
    Frame();
    ExpectView(c, {0, 0, -20}, {0, 0, 0});
    // Aim at a light standing at (3, 0, 0): the look-at point moves onto it every frame.
    int32_t white[4] = {255, 255, 255, 255};
    float at[4] = {3, 0, 0, 0}, params[8] = {};
    disp_->CreateLight(5, LIGHT_POINT, at, at, white, params);
    float offset[4] = {};
    disp_->AimAt(1, 5, offset, 1, 0, 5);
    Frame();
    ExpectView(c, {0, 0, -20}, {3, 0, 0});
    // StopAll ends the camera's tweens but not its aim: the light's move to x -3 must still turn
    // the view, within a single frame.
    disp_->StopAll(1);
    float moved[4][4] = {{-3, 0, 0, 0}, {-3, 0, 0, 0}, {}, {}};
    disp_->TweenPosition(5, moved, 1, 0);
    Frame();
    ExpectView(c, {0, 0, -20}, {-3, 0, 0});
}

TEST_F(CameraTest, FogMessageAddsAndRemovesTheController) {
    CqDOCam* c = Camera(1, 0, 0, 0, 0, 0, 10);
    int32_t colour[4] = {10, 20, 30, 0};
    float params[4] = {0.1f, 0.2f, 0, 0};
    disp_->SetFog(1, colour, 0, params);  // no fog to remove: nothing changes
    EXPECT_EQ(c->Fog(), nullptr);
    disp_->SetFog(1, colour, 0x103, params);  // linear, scaled by the eye-to-look-at distance
    ASSERT_NE(c->Fog(), nullptr);
    // The scaled distances are worked out during the frame. Eye and look-at point are 10 apart, so
    // 0.1 and 0.2 become 1 and 2.
    Frame();
    EXPECT_FLOAT_EQ(c->Fog()->Effective()[0], 1.0f);
    EXPECT_FLOAT_EQ(c->Fog()->Effective()[1], 2.0f);
    disp_->SetFog(1, colour, 0, params);
    EXPECT_EQ(c->Fog(), nullptr);
}

TEST_F(CameraTest, LightIsAppliedWhenRunningAndAgainAfterARestore) {
    int32_t red[4] = {255, 0, 0, 255};
    float from[4] = {1, 2, 3, 0}, to[4] = {1, 2, 13, 0}, params[8] = {100, 1, 0, 0, 0.5f, 1.0f, 1, 0};
    disp_->CreateLight(1, LIGHT_SPOT, from, to, red, params);
    IDirect3DDevice8* d = disp_->GetDevice();
    // Starts as TRUE so that the FALSE expected below can come only from the device.
    BOOL on = TRUE;
    Frame();
    d->GetLightEnable(0, &on);
    EXPECT_FALSE(on);  // created stopped
    disp_->SetActive(1, true);
    Frame();
    D3DLIGHT8 l{};
    d->GetLight(0, &l);
    d->GetLightEnable(0, &on);
    EXPECT_TRUE(on);
    EXPECT_EQ(l.Type, D3DLIGHT_SPOT);
    EXPECT_EQ(l.Diffuse.r, 1.0f);
    EXPECT_EQ(l.Diffuse.a, 0.0f);
    EXPECT_EQ(l.Position.z, 3.0f);
    // The direction is the normalised difference of the two points: (1, 2, 13) minus (1, 2, 3) is
    // (0, 0, 10), which becomes (0, 0, 1).
    EXPECT_EQ(l.Direction.z, 1.0f);
    EXPECT_EQ(l.Range, 100.0f);
    EXPECT_EQ(l.Theta, 0.5f);
    // The parameters through the generic sender, whose frames and mode come in ret.
    float v[4][8] = {{100, 1, 0, 0, 0.5f, 1, 1}, {50, 1, 0, 0, 0.5f, 1, 1}};
    // Two frames in mode 0, which is linear: the range goes from 100 to 75 and then 50.
    int32_t data[8] = {2, 0};
    disp_->SendMessageVectors(1, 65, v, data);
    Frame();
    d->GetLight(0, &l);
    EXPECT_EQ(l.Range, 75.0f);
    Frame();
    d->GetLight(0, &l);
    EXPECT_EQ(l.Range, 50.0f);
    // A light whose kind is no Direct3D type takes a slot and lights nothing.
    disp_->CreateLight(2, 0, from, to, red, params);
    disp_->SetActive(2, true);
    Frame();
    EXPECT_EQ(static_cast<CqDOLt*>(disp_->GetObject(2))->Slot(), 1);
    disp_->DevInvalidate(0);
    ASSERT_TRUE(disp_->DXDevRestore(0));
    Frame();
    // The pointer is fetched again because the one from before the restore need not be valid any
    // more. The frame just run must have set the light on the device again.
    d = disp_->GetDevice();
    d->GetLightEnable(0, &on);
    EXPECT_TRUE(on);
    // No frame runs between the deletion and the query, so deleting the light must itself switch
    // it off on the device.
    disp_->GetTable()->Delete(1);
    d->GetLightEnable(0, &on);
    EXPECT_FALSE(on);
}

TEST_F(CameraTest, HostileLensAndAnglesDoNotFault) {
    const float nan = std::nanf("");
    // In turn: all zero, all NaN, an angle of pi with equal near and far planes, and huge or
    // negative values. Nothing is asserted about the picture; the test passes if every call
    // returns.
    float lenses[][4] = {{0, 0, 0, 0}, {nan, nan, nan, nan}, {3.1415927f, 1, 5, 5}, {1e30f, -1, 1e30f, -1e30f}};
    for (auto& lens : lenses) {
        float cam[4][4] = {{nan, 0, 0, 0}, {0, 1e30f, 0, 0}, {nan, 1e30f, -1e30f, 0}, {}};
        std::memcpy(cam[3], lens, sizeof lens);
        disp_->CreateCamera(1, cam);
        disp_->SetActive(1, true);
        CqObjParam p{};
        // The same values go through the tween path too. With 3 steps and two frames the tween is
        // still under way when the next round creates the camera again under the same id.
        std::memcpy(p.vec[0], lens, sizeof lens);
        std::memcpy(p.vec[1], lens, sizeof lens);
        p.arg[0] = 3;
        disp_->Dispatch(1, 38, &p);
        Frame();
        Frame();
    }
}

}  // namespace
}  // namespace pavo::test
