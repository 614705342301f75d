/*
 * Drives per-frame animation state by hand and reads back its values and flags. The first tests
 * give a CqMotion tweens or numbered messages, step it through StepOnce where time matters, and
 * look at the tracks it holds. The later ones run the shake, blink, aim and fog controllers
 * directly, without a CqMotion around them. Two pieces of global state are involved: the runtime's
 * random generator, seeded again before a comparison, and the g_ctlPosition hook, put back after
 * use.
 */
#include <cfloat>
#include <cmath>
#include <vector>

#include "display/CqCtl.h"
#include "display/CqMotion.h"
#include "platform/win32/crt.h"
#include "tests/display/dispfixture.h"

namespace pavo::test {
namespace {

constexpr float kPi = 3.1415927f;

// Runs a node's tracks for one frame as a drawer would.
bool StepOnce(CqMotion& m) {
    uint32_t dirty = 0;
    return m.StepTracks(&dirty);
}

// Lays out a block for message 39: start colour in vec[0], end colour in vec[1], length in arg[0].
// Both vectors need at least four values, because the loop indexes them unchecked.
CqObjParam ColorBlock(std::vector<float> from, std::vector<float> to, int frames) {
    CqObjParam p{};
    for (int i = 0; i < 4; ++i) p.vec[0][i] = from[i], p.vec[1][i] = to[i];
    p.arg[0] = frames;
    return p;
}

TEST(Motion, ColourMessageStartsOnlyWhatChanges) {
    CqMotion m;
    m.Init(nullptr);
    // Start and end agree in all four channels, so no flag may be set and no colour track may even
    // exist.
    CqObjParam same = ColorBlock({10, 20, 30, 40}, {10, 20, 30, 40}, 60);
    m.AnimMessage(39, &same);
    EXPECT_EQ(m.GetFlags(), 0u);
    EXPECT_EQ(m.Color(), nullptr);

    // The first and fourth channels run from 255 to 0 while the middle two stand still, which is
    // enough to start both bits.
    CqObjParam both = ColorBlock({255, 255, 255, 255}, {0, 255, 255, 0}, 60);
    m.AnimMessage(39, &both);
    EXPECT_EQ(m.GetFlags(), MF_COLOR | MF_ALPHA);
    for (int frame = 1; frame <= 60; ++frame) {
        StepOnce(m);
        // The flags must hold through frame 59 and clear in the very step that reaches the end
        // value.
        ASSERT_EQ(m.GetFlags() == 0, frame == 60) << frame;
        ASSERT_EQ(m.Color()->GetStep(), frame);  // one step a frame for both bits
    }
    EXPECT_EQ(m.Color()->Get(nullptr)[0], 0.0f);
    EXPECT_EQ(m.Color()->Get(nullptr)[3], 0.0f);
}

TEST(Motion, NewScaleStartsFromOne) {
    CqMotion m;
    m.Init(nullptr);
    float to[4] = {2, 2, 2, 0};
    // Without a start value and without an earlier scale track, the tween has to begin at 1
    // instead of 0.
    m.TweenScale(nullptr, to, nullptr, nullptr, 10, 0);
    EXPECT_EQ(m.Scale()->Get(nullptr)[0], 1.0f);
    for (int i = 0; i < 10; ++i) m.Scale()->Step();
    EXPECT_EQ(m.Scale()->Get(nullptr)[1], 2.0f);
    // Neither a start nor an end is given, which removes the track.
    m.TweenScale(nullptr, nullptr, nullptr, nullptr, 1, 0);
    EXPECT_EQ(m.Scale(), nullptr);
}

struct TurnCase {
    float from, to, wantFrom, wantTo;
};
class ShortestTurn : public ::testing::TestWithParam<TurnCase> {};

TEST_P(ShortestTurn, TurnsTheShorterWay) {
    const TurnCase& c = GetParam();
    CqMotion m;
    m.Init(nullptr);
    float f[4] = {c.from, 0, 0, 0}, t[4] = {c.to, 0, 0, 0};
    // TweenRotation writes the adjusted angles back into f and t, so the arrays themselves are
    // checked.
    m.TweenRotation(f, t, nullptr, nullptr, 10, MOTION_SHORTEST_TURN);
    EXPECT_NEAR(f[0], c.wantFrom, 1e-4);
    EXPECT_NEAR(t[0], c.wantTo, 1e-4);
}

// From 350 to 10 degrees the plain difference is -340, so the end becomes 370 and the turn is 20.
// From 0 to 6.5 pi the start is raised by three whole turns to 6 pi, leaving a quarter turn.
const float k350 = 350 * kPi / 180, k10 = 10 * kPi / 180;
INSTANTIATE_TEST_SUITE_P(Cases, ShortestTurn,
                         ::testing::Values(TurnCase{k350, k10, k350, k10 + 2 * kPi},   // 20 degrees forward
                                           TurnCase{k10, k350, k10 + 2 * kPi, k350},   // 20 degrees back
                                           TurnCase{0, 6.5f * kPi, 6 * kPi, 6.5f * kPi},
                                           TurnCase{1, 1, 1, 1}));

TEST(Motion, HugeAnglesDoNotHangTheShortestTurn) {
    CqMotion m;
    m.Init(nullptr);
    // Near 1e30 neighbouring floats lie much further apart than 2 pi, so adding one turn changes
    // nothing, and a loop that adds turns until the angles are close would never end.
    float f[4] = {0, -1e30f, INFINITY, 0}, t[4] = {1e30f, 0, 0, 0};
    m.TweenRotation(f, t, nullptr, nullptr, 10, MOTION_SHORTEST_TURN);
    EXPECT_TRUE(std::fabs(t[0] - f[0]) <= kPi || f[0] == t[0]);
}

TEST(Motion, ImageIdsKeepValueAndStopKeepsFollowing) {
    CqMotion m;
    m.Init(nullptr);
    m.SetImageIds(3, 4);
    // NUM_ANY leaves the first id at 3 while the second is replaced.
    m.SetImageIds(NUM_ANY, 12);
    EXPECT_EQ(m.GetImageIds()[0], 3);
    EXPECT_EQ(m.GetImageIds()[1], 12);
    m.SetFlags(MF_RUN | MF_RECTS | MF_POSITION | MF_SHAKE | MF_FLASH | MF_FOLLOW | MF_COLOR);
    CqObjParam p{};
    m.AnimMessage(54, &p);
    EXPECT_EQ(m.GetFlags(), MF_RUN | MF_FOLLOW);
    p.ret[0] = 1;
    m.AnimMessage(56, &p);
    EXPECT_EQ(m.GetFlags(), MF_RUN | MF_FOLLOW | MF_PAUSE);
}

TEST(Motion, PositionComesFromTheTraceWhenThereIsOne) {
    CqMotion m;
    m.Init(nullptr);
    float out[4] = {};
    EXPECT_EQ(m.GetPosition(0, out), 0);
    ASSERT_TRUE(m.StartTrace(8, TRACE_EVERY, 0, nullptr));
    for (int i = 1; i <= 3; ++i) {
        float p[4] = {static_cast<float>(i), 0, 0, 0};
        // Equal ends and a length of 1 put the position at p in a single step, so the trace sees
        // 1, 2 and 3. Index -1 then reads 2, the entry before the newest.
        m.TweenPosition(p, p, nullptr, nullptr, 1, 0);
        StepOnce(m);
    }
    m.GetPosition(-1, out);
    EXPECT_EQ(out[0], 2.0f);
    // A length of 0 is refused and also drops the trace that was running.
    EXPECT_FALSE(m.StartTrace(0, 0, 0, nullptr));
    EXPECT_EQ(m.Trace(), nullptr);
}

// ---- controllers

std::vector<float> ShakeRun(uint32_t mode, float lo, float hi, float period, int steps, int frames) {
    CqShakeCtl s;
    float v[8] = {lo, hi, 0, 0, 0, 0, period, 0};
    s.Set(v, v, steps, 0, mode);
    std::vector<float> out;
    for (int i = 0; i < frames; ++i) {
        bool on = s.Step();
        // A frame on which Step returned false is marked by adding 1000, so one list carries both
        // the values and the end.
        out.push_back(on ? s.CtlGetValue(nullptr)[0] : 1000.0f + s.CtlGetValue(nullptr)[0]);
    }
    return out;
}

TEST(Controllers, ShakeOfOneStepEndsAtOnce) {
    EXPECT_EQ(ShakeRun(1, -4, 4, 2, 1, 1), (std::vector<float>{1000.0f}));
}

TEST(Controllers, RandomShakeFollowsTheRuntimeGenerator) {
    crt::srand(7);
    std::vector<float> got = ShakeRun(1, -4, 4, 2, 10, 20);
    // Seeding again replays the same sequence, and the test draws the expected values itself. With
    // a period of 2 each value lasts two frames, so nine values fill frames 0 to 17 and the tenth
    // step ends the shake at frame 18.
    crt::srand(7);
    for (int period = 0; period < 9; ++period) {
        float want = -4 + static_cast<float>(crt::rand() % 8);
        ASSERT_EQ(got[2 * period], want) << period;
        ASSERT_EQ(got[2 * period + 1], want) << period;
    }
    EXPECT_EQ(got[18], 1000.0f);  // ends at 0
}

TEST(Controllers, AlternatingShakeSwingsBetweenMinAndMax) {
    EXPECT_EQ(ShakeRun(0, -3, 3, 1, 6, 5), (std::vector<float>{-3, 3, -3, 3, -3}));
    EXPECT_EQ(ShakeRun(0, 0, 0, 1, 6, 2), (std::vector<float>{0, 0}));
}

TEST(Controllers, PeriodBelowOneStandsStill) {
    CqShakeCtl s;
    float v[8] = {-3, 3, 0, 0, 0, 0, 0, 0};
    s.Set(v, v, 5, 0, 0);
    s.Step();
    // With a period of 0 the schedule does not advance, so five steps outlast a hundred frames.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(s.Step());
    EXPECT_EQ(s.CtlGetValue(nullptr)[0], -3.0f);
}

TEST(Controllers, BlinkEndsShownOrHiddenByMode) {
    for (uint32_t mode : {0u, 1u}) {
        CqBlinkCtl b;
        float v[2] = {2, 5};
        b.Set(v, v, 3, 0, mode);
        std::vector<int> seen;
        for (int i = 0; i < 12; ++i) {
            b.Step();
            seen.push_back(b.Visible());
        }
        // Hidden 2, shown 5, then the schedule's third step ends it.
        EXPECT_EQ(std::vector<int>(seen.begin(), seen.begin() + 7), (std::vector<int>{0, 0, 1, 1, 1, 1, 1}));
        for (int i = 7; i < 12; ++i) EXPECT_EQ(seen[i], static_cast<int>(mode)) << mode;
    }
}

TEST(Controllers, DirToAngles) {
    const struct {
        float d[3];
        float x, y;
    } cases[] = {{{1, 0, 0}, 0, -1.5707964f}, {{-1, 0, 0}, 0, 1.5707964f}, {{0, 1, 0}, 1.5707964f, 0},
                 {{0, -1, 0}, -1.5707964f, 0}, {{0, 0, 0}, 0, 0}};
    for (const auto& c : cases) {
        // The nines would show up if an output were left unwritten.
        float out[4] = {9, 9, 9, 9};
        DirToAngles(c.d, out);
        EXPECT_FLOAT_EQ(out[0], c.x);
        EXPECT_FLOAT_EQ(out[1], c.y);
        EXPECT_EQ(out[2], 0.0f);
    }
    DirToAngles(nullptr, nullptr);
}

TEST(Controllers, AimOfKindTwoNeverTurnsTowardsATargetStraightAbove) {
    CtlPositionFn saved = g_ctlPosition;
    // Puts object 2 five units straight above everything else, which sits at the origin.
    g_ctlPosition = [](int32_t id, int32_t, float out[4]) {
        out[0] = 0, out[1] = id == 2 ? 5.0f : 0.0f, out[2] = 0, out[3] = 0;
    };
    CqAimCtl aim;
    aim.Set(1, 2, nullptr, 1, 0, 2);
    float out[4];
    EXPECT_FALSE(aim.Step(out));
    aim.Set(1, 2, nullptr, 1, 0, 5);
    EXPECT_TRUE(aim.Step(out));
    EXPECT_FLOAT_EQ(out[0], 1.5707964f);
    EXPECT_FALSE(aim.Step(out));  // unchanged
    g_ctlPosition = saved;
}

TEST(Controllers, FogParametersAreClampedByMode) {
    CqFogCtl fog;
    float p[4] = {3, 0, 0, 0};
    fog.Set(nullptr, 1, p);
    EXPECT_EQ(fog.Effective()[0], 1.0f);
    float nan[4] = {NAN, 0, 0, 0};
    fog.Set(nullptr, 2, nan);
    EXPECT_EQ(fog.Effective()[0], 0.0f);
    // The start is raised from 0 to 1 and the end lowered from 5000 to 1000.
    float lin[4] = {0, 5000, 0, 0};
    fog.Set(nullptr, 3, lin);
    EXPECT_EQ(fog.Effective()[0], 1.0f);
    EXPECT_EQ(fog.Effective()[1], 1000.0f);
    float factors[4] = {0.5f, 2, 0, 0};
    fog.Set(nullptr, 0x103, factors);
    // The points are 50 apart (30, 40, 50), so the factors 0.5 and 2 give 25 and 100.
    float a[3] = {0, 0, 0}, b[3] = {0, 30, 40};
    fog.ScaleByDistance(a, b);
    EXPECT_EQ(fog.Effective()[0], 25.0f);
    EXPECT_EQ(fog.Effective()[1], 100.0f);
}

}  // namespace
}  // namespace pavo::test
