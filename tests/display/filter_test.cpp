/*
 * Checks the image filters pixel by pixel, without drawing: a test fills an image, starts a filter
 * or preset effect, advances some frames and compares the image's buffer. Filters take their input
 * from the backup copy and write to the buffer, so successive frames do not pile up and a pass
 * without effect shows the original again. Masks also need pattern archives, which the tests write
 * into a temporary working directory. Effects swap in a second image halfway, after which the
 * backup holds that image.
 */
#include <vector>

#include "display/CqGrFilter.h"
#include "platform/win32/crt.h"
#include "tests/display/dispfixture.h"

namespace pavo::test {
namespace {

// The last entry of the six-entry sets written below; the preset test adds it to 200 to get its
// effect number.
constexpr int32_t kSmallId = 5;

// A pattern set archive: entries 0..count-1 of 32 frames of w x h at 4 bits, nibble of
// pixel (x, y) in frame t = (x + y + t) & 15.
void WritePatterns(const std::string& path, int count, int w, int h) {
    ArcWriter arc;
    for (int e = 0; e < count; ++e) {
        // Two pixels share a byte: a 16 x 16 entry takes 16 * 16 * 32 / 2 = 4096 bytes. The zero
        // fill matters because the nibbles are merged in with OR.
        Bytes data(static_cast<size_t>(w) * h * 32 / 2, 0);
        size_t i = 0;
        for (int t = 0; t < 32; ++t)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x, ++i) {
                    uint8_t k = static_cast<uint8_t>((x + y + t) & 15);
                    // Even pixels take the high nibble and odd ones the low. The index i runs on
                    // through rows and frames with no padding between them.
                    data[i / 2] |= (i & 1) ? k : static_cast<uint8_t>(k << 4);
                }
        // The entry's info block is width, height and bit depth, filled up with zeros to 8 bytes.
        Bytes info;
        PutU16(info, static_cast<uint16_t>(w));
        PutU16(info, static_cast<uint16_t>(h));
        info.push_back(4);
        info.resize(8, 0);
        arc.Add(0x1234, data, ARC_STORED, info);
    }
    arc.WriteTo(path);
}

// The alpha expected from a pattern nibble: 0 stays fully transparent, any other k becomes k in
// the high digit and F in the low. For (1, 0) in frame 2, k is 3 and the alpha 0x3F; k = 15 gives
// 0xFF.
uint32_t MaskAlpha(int x, int y, int t) {
    uint32_t k = static_cast<uint32_t>((x + y + t) & 15);
    return k ? (k << 28 | 0x0F000000u) : 0;
}

// Adds pictures with known pixels and frame stepping to the display fixture.
class FilterTest : public DisplayTest {
protected:
    // An active image whose pixel buffer and backup hold the given pixels.
    CqDOGr* Picture(int32_t id, int w, int h, const std::vector<uint32_t>& px) {
        EXPECT_TRUE(disp_->CreateImage(id, w, h, GR_COPY_TEXTURE));
        int32_t all[4] = {0, 0, w, h};
        disp_->PutPixels(px.data(), id, all, BLT_TO_BACKUP);
        disp_->SetActive(id, true);
        return Image(id);
    }
    // Pixels with distinct colours and alpha 0xFF.
    static std::vector<uint32_t> Ramp(int n) {
        std::vector<uint32_t> px(static_cast<size_t>(n));
        // Channels do not carry into each other up to 85 pixels, as blue grows by 3 each time; the
        // tests use at most 64.
        for (int i = 0; i < n; ++i) px[i] = 0xFF000000u | static_cast<uint32_t>(0x010203 * (i + 1));
        return px;
    }
    void Frames(int n) {
        // UpdateAll advances the objects without presenting, so results are read from the image
        // buffer and not from a frame.
        for (int i = 0; i < n; ++i) disp_->UpdateAll();
    }
    // Yields the filter's GF_ code from the attribute bits, or 0 when none is running.
    static uint32_t Running(CqDOGr* g) { return (g->GetAttr() & GR_FILTER_MASK) >> 12; }
};

TEST_F(FilterTest, MosaicTakesEachBlockCentreOrItsCornerAndKeepsAlpha) {
    std::vector<uint32_t> px = Ramp(16);
    px[4] = 0x40000000u | (px[4] & 0xFFFFFF);  // (0, 1) half transparent
    CqDOGr* g = Picture(1, 4, 4, px);
    // Right and bottom are exclusive, so column 3 and row 3 lie outside and must stay unchanged.
    int32_t r[4] = {0, 0, 3, 3};
    disp_->FilterMosaic(1, r, r, 2, 2, 1, 0, 0);
    Frames(1);
    // Block (0,0) takes its centre (1,1); the other blocks' centres leave the rectangle.
    const int src[3][3] = {{5, 5, 2}, {5, 5, 2}, {8, 8, 10}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            uint32_t want = px[y * 4 + x];
            if (x < 3 && y < 3) want = (want & 0xFF000000u) | (px[src[y][x]] & 0xFFFFFF);
            EXPECT_EQ(g->Pixels()[y * 4 + x], want) << x << "," << y;
        }
    EXPECT_EQ(Running(g), 0u);
    EXPECT_NE(g->GetAttr() & GR_DIRTY, 0u);
    EXPECT_EQ(g->Backup()[0], px[0]);
}

TEST_F(FilterTest, TweenedFilterRunsItsFramesAndZeroFramesRunsOnceMore) {
    CqDOGr* g = Picture(1, 4, 4, Ramp(16));
    int32_t r[4] = {0, 0, 4, 4};
    // The size goes from 1 to 3 over two frames. Sizes 2 and 3 both put the centre of the first
    // block at offset 1, which is pixel 5.
    disp_->FilterMosaic(1, r, r, 1, 3, 2, 0, 0);
    EXPECT_EQ(Running(g), uint32_t{GF_MOSAIC});
    Frames(1);  // size 2 halfway
    EXPECT_EQ(Running(g), uint32_t{GF_MOSAIC});
    EXPECT_EQ(g->Pixels()[0] & 0xFFFFFF, Ramp(16)[5] & 0xFFFFFF);
    Frames(1);  // size 3: the block centre (1, 1) again
    EXPECT_EQ(Running(g), 0u);
    EXPECT_EQ(g->Pixels()[10] & 0xFFFFFF, Ramp(16)[5] & 0xFFFFFF);
    // A new picture in the buffer; zero frames filters it once with size 3 and ends.
    std::fill_n(g->Pixels(), 16, 0u);
    // The buffer was zeroed, yet pixel 10 returns as colour 5, so the pass reads the backup. It
    // also still uses size 3: with 9 the centre (4, 4) would fall outside and pixel 10 would show
    // the corner, colour 0.
    disp_->FilterMosaic(1, r, r, 9, 9, 0, 0, 0);
    Frames(1);
    EXPECT_EQ(g->Pixels()[10] & 0xFFFFFF, Ramp(16)[5] & 0xFFFFFF);
    EXPECT_EQ(g->Pixels()[15] & 0xFFFFFF, Ramp(16)[15] & 0xFFFFFF);
    EXPECT_EQ(Running(g), 0u);
}

TEST_F(FilterTest, StopAndPauseHoldTheFilter) {
    CqDOGr* g = Picture(1, 4, 4, Ramp(16));
    int32_t r[4] = {0, 0, 4, 4};
    disp_->FilterMosaic(1, r, r, 2, 2, 5, 0, 0x200);
    // A pass would turn pixel 0 into colour 5, so an unchanged pixel 0 shows that none ran.
    // Pausing keeps the filter for later, while StopAll ends it and the next frame has nothing
    // left to do.
    disp_->Pause(1, true);
    Frames(1);
    EXPECT_EQ(g->Pixels()[0], Ramp(16)[0]);
    disp_->Pause(1, false);
    disp_->StopAll(1);
    EXPECT_EQ(Running(g), 0u);
    Frames(1);
    EXPECT_EQ(g->Pixels()[0], Ramp(16)[0]);
}

TEST_F(FilterTest, KeptResultGoesIntoTheBackupColourOnly) {
    std::vector<uint32_t> px = Ramp(4);
    px[1] = 0x80000000u | (px[1] & 0xFFFFFF);
    CqDOGr* g = Picture(1, 2, 2, px);
    int32_t r[4] = {0, 0, 2, 2};
    // One 2 x 2 block has its centre at pixel 3, whose colour goes to all four backup pixels while
    // each keeps its own alpha. The flag is dropped when the filter ends.
    disp_->FilterMosaic(1, r, r, 2, 2, 1, 0, GR_FILTER_TO_BACKUP);
    Frames(1);
    EXPECT_EQ(g->GetAttr() & GR_FILTER_TO_BACKUP, 0u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g->Backup()[i], (px[i] & 0xFF000000u) | (px[3] & 0xFFFFFF)) << i;
}

TEST_F(FilterTest, WaveEdgeModesShiftALine) {
    struct Case {
        uint32_t edge;
        // Positive shifts move the line right, negative ones left. Wrapping takes the shift modulo
        // the width, so 7 acts like 2 on five columns; clearing must also cope with shifts beyond
        // the width.
        int32_t d;
        std::vector<uint32_t> want;
    };
    const Case cases[] = {
        {GF_EDGE_CLEAR, 2, {0, 0, 1, 2, 3}},   {GF_EDGE_CLEAR, -1, {2, 3, 4, 5, 0}},
        {GF_EDGE_CLEAR, 5, {0, 0, 0, 0, 0}},   {GF_EDGE_CLEAR, -9, {0, 0, 0, 0, 0}},
        {GF_EDGE_EXTEND, 2, {1, 1, 1, 2, 3}},  {GF_EDGE_EXTEND, -2, {3, 4, 5, 5, 5}},
        {GF_EDGE_WRAP, 2, {4, 5, 1, 2, 3}},    {GF_EDGE_WRAP, -1, {2, 3, 4, 5, 1}},
        {GF_EDGE_WRAP, 7, {4, 5, 1, 2, 3}},    {GF_EDGE_NONE, 2, {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        // Line 1 of a 7-wide buffer, rectangle columns 1 to 5.
        std::vector<uint32_t> buf = {9, 9, 9, 9, 9, 9, 9, 9, 1, 2, 3, 4, 5, 9};
        int32_t r[4] = {1, 1, 6, 2};
        CqGrFilter::ShiftLines(buf.data(), 7, r, &c.d, c.edge);
        std::vector<uint32_t> got(buf.begin() + 8, buf.begin() + 13);
        EXPECT_EQ(got, c.want) << c.edge << " " << c.d;
        EXPECT_EQ(buf[7], 9u);
        EXPECT_EQ(buf[13], 9u);
    }
}

TEST_F(FilterTest, WaveOffsetsOfSineAndRandomKinds) {
    int32_t r[4] = {0, 2, 4, 6};  // lines 2 to 5
    int32_t d[4];
    // d = trunc(sin(y / 2 - (s * 0.5 + 0.25)) * 3) at step 1.
    const float one[8] = {3, 2, 0.5f, 0.25f, 0, 0, 0, 0};
    CqGrFilter::WaveOffsets(d, r, one, 1, 0);
    EXPECT_EQ(std::vector<int32_t>(d, d + 4), (std::vector<int32_t>{0, 2, 2, 2}));
    // A second wave adds sin(y / 1 - 0) * 10 before the cut.
    const float two[8] = {3, 2, 0.5f, 0.25f, 10, 1, 0, 0};
    CqGrFilter::WaveOffsets(d, r, two, 1, 0);
    EXPECT_EQ(std::vector<int32_t>(d, d + 4), (std::vector<int32_t>{9, 3, -4, -6}));
    // A second value of 0 cannot serve as the divisor of y and means no wave.
    const float flat[8] = {3, 0};
    CqGrFilter::WaveOffsets(d, r, flat, 1, 0);
    EXPECT_EQ(std::vector<int32_t>(d, d + 4), (std::vector<int32_t>{0, 0, 0, 0}));
    // Random shifts between 1 and 3 pixels with a random sign: one draw per line.
    const float random[8] = {3, 1};
    crt::srand(77);
    CqGrFilter::WaveOffsets(d, r, random, 1, GF_KIND_RANDOM);
    // The same seed replays the draws WaveOffsets made, which also fixes their number and order.
    crt::srand(77);
    for (int i = 0; i < 4; ++i) {
        int n = crt::rand() % 4;
        // Draws 0, 1 and 2 become shifts 1, 2 and 3; draw 3 becomes -2.
        EXPECT_EQ(d[i], n <= 2 ? 1 + n : 1 - n) << i;
    }
    // Equal bounds leave no range to draw from, and the result is no shift instead of a shift by
    // 1.
    const float none[8] = {1, 1};
    CqGrFilter::WaveOffsets(d, r, none, 1, GF_KIND_RANDOM);
    EXPECT_EQ(std::vector<int32_t>(d, d + 4), (std::vector<int32_t>{0, 0, 0, 0}));
}

TEST_F(FilterTest, WaveWithoutShiftStillRestoresTheBackup) {
    CqDOGr* g = Picture(1, 4, 2, Ramp(8));
    // Junk in the buffer shows whether the pass copies the backup before it looks at the edge
    // mode, which here moves nothing.
    std::fill_n(g->Pixels(), 8, 0x12345678u);
    int32_t r[4] = {0, 0, 4, 2};
    float v[8] = {3, 2, 1, 0};
    disp_->FilterWave(1, r, r, v, v, 1, 0, GF_EDGE_NONE);
    Frames(1);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(g->Pixels()[i], Ramp(8)[i]);
}

// A 3 x 3 picture in blue 10..90; the top middle pixel is transparent.
std::vector<uint32_t> BluePicture() {
    std::vector<uint32_t> px(9);
    for (int i = 0; i < 9; ++i) px[i] = 0xFF000000u | static_cast<uint32_t>(10 * (i + 1));
    px[1] &= 0x00FFFFFFu;
    return px;
}

TEST_F(FilterTest, BlurAveragesTheDiamondOfOpaquePixels) {
    CqDOGr* g = Picture(1, 3, 3, BluePicture());
    int32_t r[4] = {0, 0, 3, 3};
    disp_->FilterBlur(1, r, r, 1, 1, 1, 0, 0);
    Frames(1);
    // Radius 1 averages a pixel with its four direct neighbours, leaving out transparent ones and
    // cutting fractions. The middle gives (50 + 40 + 60 + 80) / 4 = 57. The transparent pixel gets
    // a colour from 10, 30 and 50 but keeps alpha 0.
    const uint32_t want[9] = {25, 30, 45, 42, 57, 57, 63, 72, 76};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(g->Pixels()[i], (BluePicture()[i] & 0xFF000000u) | want[i]) << i;
    // A radius beyond the rectangle averages all eight opaque pixels everywhere.
    disp_->FilterBlur(1, r, r, 1000000000, 1000000000, 1, 0, 0);
    Frames(1);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(g->Pixels()[i] & 0xFFFFFF, 53u) << i;
}

TEST_F(FilterTest, DirectionalBlurAveragesTheMaskedNeighbours) {
    CqDOGr* g = Picture(1, 3, 3, BluePicture());
    int32_t r[4] = {0, 0, 3, 3};
    // Distance 1 and a direction mask, here up and down. The pixel itself is not counted: (0, 1)
    // becomes (10 + 70) / 2 = 40.
    int32_t upDown[2] = {1, 0x5};
    disp_->FilterDirBlur(1, r, r, upDown, upDown, 1, 0, 0);
    Frames(1);
    // (1, 1): only the pixel below counts, the one above is transparent.
    const uint32_t want[9] = {40, 50, 60, 40, 80, 60, 40, 50, 60};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(g->Pixels()[i] & 0xFFFFFF, want[i]) << i;
    // With no direction chosen there is nothing to average, and the original picture returns.
    int32_t none[2] = {1, 0};
    disp_->FilterDirBlur(1, r, r, none, none, 1, 0, 0);
    Frames(1);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(g->Pixels()[i], BluePicture()[i]);
}

TEST_F(FilterTest, ScrollWrapsThePictureInsideTheRectangle) {
    const std::vector<uint32_t> px = {0xFF0000A1, 0xFF0000B2, 0xFF0000C3, 0xFF0000D4};
    CqDOGr* g = Picture(1, 4, 1, px);
    int32_t r[4] = {0, 0, 4, 1};
    float v[8] = {1, 0};
    // The offset grows by one pixel a frame: after two frames the original has moved right by 2,
    // and what leaves on the right enters on the left.
    disp_->FilterScroll(1, r, r, v, v, 3, 0, 0);
    Frames(1);
    EXPECT_EQ(std::vector<uint32_t>(g->Pixels(), g->Pixels() + 4), (std::vector<uint32_t>{px[3], px[0], px[1], px[2]}));
    Frames(1);
    EXPECT_EQ(std::vector<uint32_t>(g->Pixels(), g->Pixels() + 4), (std::vector<uint32_t>{px[2], px[3], px[0], px[1]}));
}

class MaskTest : public FilterTest {
protected:
    void SetUp() override {
        // The base display is set up first, then the working directory changes so that the
        // relative graph paths lead into the temporary one.
        FilterTest::SetUp();
        cwd_ = std::make_unique<ScopedCwd>(dir_.path());
    }
    void TearDown() override {
        // The working directory is restored while the temporary one still exists; dir_ is removed
        // later, with the fixture object.
        cwd_.reset();
        FilterTest::TearDown();
    }
    TempDir dir_;
    std::unique_ptr<ScopedCwd> cwd_;
};

TEST_F(MaskTest, SmallSetTilesWholeSixteensAndSkipsTransparentPixels) {
    WritePatterns(dir_ / "graph/wisp_s.cgd", 6, 16, 16);
    std::vector<uint32_t> px(32 * 20, 0xFF112233u);
    px[3] = 0x00112233u;
    CqDOGr* g = Picture(1, 32, 20, px);
    int32_t r[4] = {0, 0, 32, 20};
    int32_t v[2] = {kSmallId, 31};
    disp_->FilterMask(1, r, r, v, v, 1, 0, 0);
    Frames(1);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 32; ++x) {
            // The 16 x 16 pattern fits twice across but once down, so rows 16 to 19 keep their
            // pixels. At (0, 0) in frame 31, k is 15 and the alpha 0xFF; at (1, 0) it wraps to 0.
            uint32_t want = y < 16 ? (0x112233u | MaskAlpha(x % 16, y, 31)) : 0xFF112233u;
            if (x == 3 && y == 0) want = 0x00112233u;
            ASSERT_EQ(g->Pixels()[y * 32 + x], want) << x << "," << y;
        }
}

TEST_F(MaskTest, MediumSetScalesAndANarrowRectangleStaysAsItIs) {
    WritePatterns(dir_ / "graph/wisp_m.cgd", 1, 160, 120);
    std::vector<uint32_t> px(320 * 120, 0xFF445566u);
    CqDOGr* g = Picture(1, 320, 120, px);
    int32_t r[4] = {0, 0, 320, 120};
    int32_t v[2] = {0, 4};
    disp_->FilterMask(1, r, r, v, v, 1, 0, GF_KIND_MEDIUM);
    Frames(1);
    // The pattern is stretched to twice its width, hence x / 2. At (3, 7) in frame 4, k is 1 + 7 +
    // 4 = 12 and the alpha 0xCF.
    for (int x : {0, 1, 2, 3, 200, 319})
        for (int y : {0, 7, 119}) EXPECT_EQ(g->Pixels()[y * 320 + x], 0x445566u | MaskAlpha(x / 2, y, 4)) << x;
    // One column short of the pattern's 160, so no mask applies; pixel 1, left at alpha 0x4F by
    // the first mask, is opaque again.
    int32_t narrow[4] = {0, 0, 159, 120};
    disp_->FilterMask(1, narrow, narrow, v, v, 1, 0, GF_KIND_MEDIUM);
    Frames(1);
    EXPECT_EQ(g->Pixels()[1], 0xFF445566u);
}

TEST_F(MaskTest, AMissingOrShortPatternLeavesTheRectangleUnmaskedUntilItReads) {
    std::vector<uint32_t> px(16 * 16, 0xFF445566u);
    CqDOGr* g = Picture(1, 16, 16, px);
    int32_t r[4] = {0, 0, 16, 16};
    int32_t v[2] = {0, 2};
    // Three frames, one for each state of the file: missing, wrong size, right. A failed read is
    // not remembered, and it still uses up its frame.
    disp_->FilterMask(1, r, r, v, v, 3, 0, 0);
    Frames(1);
    EXPECT_EQ(g->Pixels()[1], 0xFF445566u);
    // An entry of the wrong frame size is refused as well.
    WritePatterns(dir_ / "graph/wisp_s.cgd", 1, 8, 8);
    Frames(1);
    EXPECT_EQ(g->Pixels()[1], 0xFF445566u);
    WritePatterns(dir_ / "graph/wisp_s.cgd", 1, 16, 16);
    Frames(1);
    EXPECT_EQ(g->Pixels()[1], 0x445566u | MaskAlpha(1, 0, 2));
    EXPECT_EQ(Running(g), 0u);
}

TEST_F(MaskTest, PresetMaskEndsOnTheSourceWithMaskFrame31) {
    WritePatterns(dir_ / "graph/wisp_s.cgd", 6, 16, 16);
    Picture(1, 16, 16, std::vector<uint32_t>(256, 0xFF000010u));
    CqDOGr* src = Picture(2, 16, 16, std::vector<uint32_t>(256, 0xFF0000F0u));
    int32_t r[4] = {0, 0, 16, 16};
    // Only the small set is on disk, so the masked result shows that the preset picks its own set
    // over the kind passed here. The backup receives the source without the mask.
    disp_->StartEffect(1, 2, r, 200 + kSmallId, 2, GF_KIND_MEDIUM);
    CqDOGr* g = Image(1);
    Frames(8);
    EXPECT_EQ(g->GetFlags() & GR_EFFECT_RUNS, 0u);
    for (int i : {0, 1, 17, 255}) EXPECT_EQ(g->Pixels()[i], 0x0000F0u | MaskAlpha(i % 16, i / 16, 31)) << i;
    EXPECT_EQ(g->Backup()[0], src->Pixels()[0]);
}

TEST_F(FilterTest, PresetMosaicEndsShowingTheSourceExactly) {
    CqDOGr* g = Picture(1, 8, 8, Ramp(64));
    std::vector<uint32_t> other(64);
    for (int i = 0; i < 64; ++i) other[i] = 0xFF000000u | static_cast<uint32_t>(0x030201 * (i + 7));
    Picture(2, 8, 8, other);
    int32_t r[4] = {0, 0, 8, 8};
    // Two frames out and two in, then a fifth on which the effect finds its last filter done and
    // ends.
    disp_->StartEffect(1, 2, r, 100, 2, 0);
    Frames(1);  // phase 0 sends the mosaic out, its first frame runs
    EXPECT_EQ(Running(g), uint32_t{GF_MOSAIC});
    Frames(3);  // out ends, swap, mosaic in ends
    EXPECT_NE(g->GetFlags() & GR_EFFECT_RUNS, 0u);
    Frames(1);
    EXPECT_EQ(g->GetFlags() & GR_EFFECT_RUNS, 0u);
    EXPECT_EQ(std::vector<uint32_t>(g->Pixels(), g->Pixels() + 64), other);
    EXPECT_EQ(std::vector<uint32_t>(g->Backup(), g->Backup() + 64), other);
}

TEST_F(FilterTest, PresetWaveSwingsTheAmplitudeToAQuarterOfTheWidthAndBack) {
    CqDOGr* g = Picture(1, 640, 2, std::vector<uint32_t>(1280, 0xFF203040u));
    Picture(2, 640, 2, std::vector<uint32_t>(1280, 0xFF405060u));
    int32_t r[4] = {0, 0, 640, 2};
    disp_->StartEffect(1, 2, r, 110, 3, 0x10000);
    // Read afresh at each call, since the current values change with every frame.
    auto amplitude = [&] { return g->FilterState()->Values().Get(nullptr)[0]; };
    Frames(3);
    // A quarter of 640. Four frames later the swing is back to 1, and the frame after that ends
    // the effect.
    EXPECT_FLOAT_EQ(amplitude(), 160.0f);
    EXPECT_EQ(g->GetAttr() & (GF_EDGE_MASK | GF_KIND_MASK), 0x10000u);
    Frames(4);
    EXPECT_FLOAT_EQ(amplitude(), 1.0f);
    Frames(1);
    // Row 110 restores the picture from the backup, which now holds the source.
    EXPECT_EQ(g->GetFlags() & GR_EFFECT_RUNS, 0u);
    EXPECT_EQ(g->Pixels()[639], 0xFF405060u);
}

TEST_F(FilterTest, EmptyEffectRowSwapsOnTheSecondFrameAndEndsOnTheThird) {
    // Numbers outside the table, 400 and -3, behave like the empty row 5. The frame count of 4
    // passed below does not stretch the effect, as there is no filter to wait for.
    for (int32_t id : {5, 399 + 1, -3}) {
        CqDOGr* g = Picture(1, 2, 1, {0xFF000001u, 0xFF000002u});
        Picture(2, 2, 1, {0xFF0000A0u, 0xFF0000B0u});
        int32_t r[4] = {0, 0, 2, 1};
        disp_->StartEffect(1, 2, r, id, 4, 0);
        Frames(1);
        EXPECT_EQ(g->Pixels()[0], 0xFF000001u) << id;
        Frames(1);
        EXPECT_EQ(g->Pixels()[0], 0xFF0000A0u) << id;
        EXPECT_NE(g->GetFlags() & GR_EFFECT_RUNS, 0u) << id;
        Frames(1);
        EXPECT_EQ(g->GetFlags() & GR_EFFECT_RUNS, 0u) << id;
    }
}

TEST_F(FilterTest, RectanglesOutsideTheImageAreCut) {
    CqDOGr* g = Picture(1, 4, 4, Ramp(16));
    int32_t r[4] = {-100000, -5, 1 << 30, 1 << 30};
    // Sends the six filter messages directly, with everything as floats. The value 3.0e9 exceeds
    // the largest 32-bit integer, 2147483647, so these arguments test the limits on values as well
    // as on the rectangle. Each filter must still finish in its one frame.
    for (int code = 75; code <= 80; ++code) {
        CqObjParam p{};
        for (int i = 0; i < 4; ++i) p.vec[0][i] = p.vec[1][i] = static_cast<float>(r[i]);
        for (float& f : p.vec8[0]) f = 3.0e9f;
        p.arg[0] = 1;
        disp_->Dispatch(1, code, &p);
        Frames(1);
        EXPECT_EQ(Running(g), 0u) << code;
    }
}

}  // namespace
}  // namespace pavo::test
