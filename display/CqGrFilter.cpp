/*
 * Animates one raster filter at a time on an image's pixel buffer. Start stores the filter number
 * and options in the image's attr_ and sets two tweens, one for the rectangle and one for up to
 * eight filter values. Step then advances both, copies the rectangle afresh from backup_ to
 * pixels_ and applies the filter there, so backup_ must hold the unfiltered picture; when both
 * tweens are done, End clears the filter number. StepEffect takes that cleared number as its
 * signal to swap the picture and start the second filter of a preset row.
 */
#include "display/CqGrFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/CqArc.h"
#include "core/base.h"
#include "core/helpers.h"
#include "display/CqDOGr.h"
#include "platform/win32/crt.h"

namespace {

constexpr uint32_t kColour = 0x00FFFFFFu;
constexpr uint32_t kAlpha = 0xFF000000u;

// Truncation toward zero, held inside the int range (NaN gives 0).
int32_t ToInt(double v) {
    // NaN is unequal to itself. It must be caught first, since both range tests are false for it
    // and casting it to an integer is undefined.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

int32_t Width(const int32_t r[4]) { return r[2] - r[0]; }
int32_t Height(const int32_t r[4]) { return r[3] - r[1]; }

// ---- the mask pattern sets

struct MaskSet {
    const char* file;
    int32_t width, height;
};
constexpr MaskSet kSmallSet{"graph\\wisp_s.cgd", 16, 16};
constexpr MaskSet kMediumSet{"graph\\wisp_m.cgd", 160, 120};

const MaskSet* SetOf(uint32_t options) {
    switch (options & GF_KIND_MASK) {
    case 0: return &kSmallSet;
    case GF_KIND_MEDIUM: return &kMediumSet;
    default: return nullptr;
    }
}

// ---- preset effects

struct EffectPhase {
    int message;  // 0: none
    float from[8], to[8];
    uint32_t mode, andMask, orBits;
    // Asks StepEffect for a last copy between backup_ and pixels_ once the second filter is over;
    // it is read from the second phase alone.
    bool restore;
    // Writes the values that depend on the image's width or on the effect id.
    void (*fill)(int32_t width, int32_t effect, CqObjParam* block);
};
struct EffectRow {
    EffectPhase phase[2];
};

void FillWaveOut(int32_t width, int32_t, CqObjParam* b) { b->vec8[1][0] = static_cast<float>(width / 4); }
void FillWaveIn(int32_t width, int32_t, CqObjParam* b) { b->vec8[0][0] = static_cast<float>(width / 4); }
void FillShiftOut(int32_t width, int32_t, CqObjParam* b) { b->vec8[1][0] = static_cast<float>(width); }
void FillShiftIn(int32_t width, int32_t, CqObjParam* b) { b->vec8[0][0] = static_cast<float>(width); }
// The last two digits of the id choose the pattern: 217 gives 17. Start and end are equal, so the
// tween leaves the pattern alone while it moves the level.
void FillPattern(int32_t, int32_t effect, CqObjParam* b) {
    float n = static_cast<float>(effect % 100);
    b->vec8[0][0] = b->vec8[1][0] = n;
}

const EffectRow kMosaicRow{{
    {75, {1}, {64}, 0, 0, 0, false, nullptr},
    {75, {64}, {1}, 0, 0, 0, false, nullptr},
}};
const EffectRow kWaveRow{{
    {76, {1, 40, 4, 2}, {0, 10, 4, 2}, 1, 0, 0, false, FillWaveOut},
    {76, {0, 10, 4, 2}, {1, 40, 4, 2}, 2, 0, 0, true, FillWaveIn},
}};
// The kind bits are forced to random, so the wave filter draws a separate offset for each line,
// from a range that widens to the image width and then narrows again.
const EffectRow kShiftRow{{
    {76, {1}, {0}, 1, GF_KIND_MASK, GF_KIND_RANDOM, false, FillShiftOut},
    {76, {0}, {1}, 2, GF_KIND_MASK, GF_KIND_RANDOM, true, FillShiftIn},
}};
// The pattern set is forced in both phases, so that the picture is masked in with the
// pattern it was masked out with.
const EffectRow kSmallMaskRow{{
    {79, {0, 31}, {0, 0}, 0, GF_KIND_MASK, 0, false, FillPattern},
    {79, {0, 0}, {0, 31}, 0, GF_KIND_MASK, 0, false, FillPattern},
}};
const EffectRow kMediumMaskRow{{
    {79, {0, 31}, {0, 0}, 0, GF_KIND_MASK, GF_KIND_MEDIUM, false, FillPattern},
    {79, {0, 0}, {0, 31}, 0, GF_KIND_MASK, GF_KIND_MEDIUM, false, FillPattern},
}};

// The row of an effect id; null for an empty row (ids outside 0..399 included).
const EffectRow* RowOf(int32_t id) {
    if (id >= 200 && id < 300) return &kSmallMaskRow;
    if (id >= 300 && id < 400) return &kMediumMaskRow;
    switch (id) {
    case 100: return &kMosaicRow;
    case 110: return &kWaveRow;
    case 120: return &kShiftRow;
    default: return nullptr;
    }
}

}  // namespace

CqGrFilter::CqGrFilter() {
    rect_.Initialize(4);
    values_.Initialize(8);
}

CqGrFilter::~CqGrFilter() { Reset(); }

void CqGrFilter::Reset() {
    MemFree(&scroll_);
    MemFree(&frames_);
    frameW_ = frameH_ = 0;
}

// ---- messages

void CqGrFilter::Start(CqDOGr& g, int code, const CqObjParam& b) {
    const int32_t filter = code - DM_FILTER_FIRST + 1;
    const uint32_t mode = static_cast<uint32_t>(b.arg[1]);
    rect_.Set(b.vec[0], b.vec[1], b.arg[0], mode);
    values_.Set(b.vec8[0], b.vec8[1], b.arg[0], mode);
    // Must come before the scroll allocation below, which it would otherwise free.
    Reset();
    // Bits cleared here are replaced by those in arg[2]; a filter that does not use the edge or
    // kind bits leaves them set as they were in attr_.
    uint32_t clear = GR_FILTER_MASK;
    if (filter == GF_WAVE) clear |= GF_EDGE_MASK | GF_KIND_MASK;
    if (filter == GF_MASK) clear |= GF_KIND_MASK;
    uint32_t attr = (g.attr_ & ~clear) | static_cast<uint32_t>(b.arg[2]);
    // The number goes in last, after any filter bits that arg[2] carried are removed: the wave
    // gives 2 << 12 = 0x2000.
    g.attr_ = (attr & ~GR_FILTER_MASK) | static_cast<uint32_t>(filter) << 12;
    if (filter == GF_SCROLL) {
        scroll_ = static_cast<float*>(MemAlloc(2 * sizeof(float), "CqDOGr::Filter"));
        if (scroll_) {
            scroll_[0] = b.vec[0][0];
            scroll_[1] = b.vec[0][1];
        }
    }
}

// ---- the filter step

void CqGrFilter::Step(CqDOGr& g) {
    // Both tweens must advance each frame, so the results are kept apart; testing them as one ||
    // expression would hold the second back while the first runs.
    const bool a = rect_.Step();
    const bool b = values_.Step();
    float rv[4], v[8];
    rect_.Get(rv);
    values_.Get(v);
    int32_t r[4];
    for (int i = 0; i < 4; ++i) r[i] = ToInt(rv[i]);
    // The rectangle is cut to the image.
    r[0] = std::max(r[0], 0);
    r[1] = std::max(r[1], 0);
    r[2] = std::min(r[2], g.Width());
    r[3] = std::min(r[3], g.Height());
    uint32_t* px = g.pixels_;
    const uint32_t* bk = g.backup_;
    const int32_t pitch = g.Width();
    if (px && bk && r[2] > r[0] && r[3] > r[1]) {
        // The filter starts from the unfiltered picture each frame; without this copy its effect
        // would pile up on the last frame's output.
        for (int32_t y = r[1]; y < r[3]; ++y)
            std::memcpy(px + static_cast<size_t>(y) * pitch + r[0], bk + static_cast<size_t>(y) * pitch + r[0],
                        static_cast<size_t>(Width(r)) * 4);
        g.attr_ |= GR_DIRTY;
        switch ((g.attr_ & GR_FILTER_MASK) >> 12) {
        case GF_MOSAIC: Mosaic(px, pitch, r, ToInt(v[0])); break;
        case GF_WAVE: {
            std::vector<int32_t> d(static_cast<size_t>(Height(r)));
            WaveOffsets(d.data(), r, v, values_.GetStep(), g.attr_ & GF_KIND_MASK);
            ShiftLines(px, pitch, r, d.data(), g.attr_ & GF_EDGE_MASK);
            break;
        }
        // Both blurs read backup_ and write px, so pixels already blurred do not feed into their
        // neighbours.
        case GF_BLUR: Blur(px, bk, pitch, r, ToInt(v[0])); break;
        case GF_DIRBLUR: DirBlur(px, bk, pitch, r, ToInt(v[0]), static_cast<uint32_t>(ToInt(v[1]))); break;
        case GF_MASK: ApplyMask(g, r, ToInt(v[0]), ToInt(v[1]), g.attr_ & GF_KIND_MASK); break;
        case GF_SCROLL: Scroll(g, r, v); break;
        default: break;
        }
    }
    // Comes after the drawing, so the frame with the final values is still drawn, and stands
    // outside the test above, so the filter ends even when nothing could be drawn.
    if (!a && !b) End(g, r);
}

void CqGrFilter::End(CqDOGr& g, const int32_t r[4]) {
    g.attr_ &= ~GR_FILTER_MASK;
    Reset();
    // The request holds for one filter: its bit is cleared even when a buffer is missing or the
    // rectangle is empty.
    if (!(g.attr_ & GR_FILTER_TO_BACKUP)) return;
    g.attr_ &= ~GR_FILTER_TO_BACKUP;
    if (!g.pixels_ || !g.backup_ || r[2] <= r[0] || r[3] <= r[1]) return;
    GrRect rect{r[0], r[1], r[2], r[3]};
    g.Blt(g.pixels_, rect, g.Width(), g.backup_, rect, g.Width(), BLT_COLOR_ONLY);
}

// ---- mosaic

void CqGrFilter::Mosaic(uint32_t* px, int32_t pitch, const int32_t r[4], int32_t n) {
    n = std::max(n, 1);
    if (n == 1) return;
    auto at = [&](int64_t x, int64_t y) -> uint32_t& { return px[y * pitch + x]; };
    for (int64_t by = r[1]; by < r[3]; by += n)
        for (int64_t bx = r[0]; bx < r[2]; bx += n) {
            int64_t cx = bx + n / 2, cy = by + n / 2;
            // A cut cell whose centre lies outside falls back to its first pixel: with right edge
            // 10 and n = 8, the cell at 8 has its centre at 12 and takes pixel 8.
            if (cx >= r[2] || cy >= r[3]) cx = bx, cy = by;
            const uint32_t colour = at(cx, cy) & kColour;
            const int64_t ex = std::min<int64_t>(bx + n, r[2]), ey = std::min<int64_t>(by + n, r[3]);
            for (int64_t y = by; y < ey; ++y)
                for (int64_t x = bx; x < ex; ++x) at(x, y) = (at(x, y) & kAlpha) | colour;
        }
}

// ---- wave

void CqGrFilter::WaveOffsets(int32_t* d, const int32_t r[4], const float* v, int32_t s, uint32_t kind) {
    const int32_t h = Height(r);
    std::fill_n(d, h, 0);
    if (kind == 0) {
        if (v[1] == 0.0f) return;
        const float step = static_cast<float>(s);
        for (int32_t i = 0; i < h; ++i) {
            const float y = static_cast<float>(r[1] + i);
            // Each sine has an amplitude, a divisor of y, a phase per step and a start phase. With
            // v = {10, 40, 4, 2}, row 0 and step 0 give sin(-2) x 10 = -9.09, cut to -9.
            double w = std::sin(static_cast<double>(y / v[1] - (step * v[2] + v[3]))) * v[0];
            if (v[5] != 0.0f) w += std::sin(static_cast<double>(y / v[5] - (step * v[6] + v[7]))) * v[4];
            d[i] = ToInt(w);
        }
    } else if (kind == GF_KIND_RANDOM) {
        const int64_t a = ToInt(v[1]), b = ToInt(v[0]);
        const int64_t span = b - a;
        if (span < 1) return;
        for (int32_t i = 0; i < h; ++i) {
            // The 2 x span draws cover both directions. With a = 0 and b = 4, n = 0 to 4 gives 0
            // to 4 and n = 5 to 7 gives -1 to -3.
            const int64_t n = crt::rand() % (2 * span);
            const int64_t shift = n <= span ? a + n : span - a - n;
            d[i] = static_cast<int32_t>(std::clamp<int64_t>(shift, INT32_MIN, INT32_MAX));
        }
    }
}

void CqGrFilter::ShiftLines(uint32_t* px, int32_t pitch, const int32_t r[4], const int32_t* d, uint32_t edge) {
    const int32_t w = Width(r);
    if (edge == GF_EDGE_NONE || w < 1) return;
    std::vector<uint32_t> line(static_cast<size_t>(w));
    for (int32_t i = 0; i < Height(r); ++i) {
        uint32_t* p = px + static_cast<size_t>(r[1] + i) * pitch + r[0];
        const int64_t shift = d[i];
        if (shift == 0) continue;
        std::memcpy(line.data(), p, static_cast<size_t>(w) * 4);
        if (edge == GF_EDGE_WRAP) {
            // Brings a shift of either sign into 0 to w - 1: -3 in a line of 10 becomes 7.
            const int64_t k = ((shift % w) + w) % w;
            for (int64_t x = 0; x < w; ++x) p[(x + k) % w] = line[static_cast<size_t>(x)];
            continue;
        }
        // The uncovered side is filled: a shift of 3 leaves pixels 0 to 2 open, which take the old
        // first pixel, or 0 when the edge is cleared.
        const uint32_t fill = edge == GF_EDGE_EXTEND ? (shift > 0 ? line[0] : line[static_cast<size_t>(w) - 1]) : 0;
        for (int64_t x = 0; x < w; ++x) {
            const int64_t from = x - shift;
            p[x] = from >= 0 && from < w ? line[static_cast<size_t>(from)] : fill;
        }
    }
}

// ---- blurs

void CqGrFilter::Blur(uint32_t* px, const uint32_t* src, int32_t pitch, const int32_t r[4], int32_t radius) {
    // Averages the pixels with |dx| + |dy| up to the radius, a diamond. The prefix sums give each
    // row of it by one subtraction, so the cost per pixel grows with the radius and not its
    // square.
    if (radius < 1) return;
    const int64_t w = Width(r), h = Height(r);
    // Beyond the rectangle's extent a larger radius takes in nothing more.
    const int64_t rad = std::min<int64_t>(radius, w + h);
    // Per line of the rectangle, prefix sums of r, g, b and the count of pixels with alpha
    // (a line of 4096 pixels sums to at most 4096 x 255).
    const int64_t cells = h * (w + 1) * 4;
    if (cells * 4 > MEM_MAX_SIZE) return;
    auto* sums = static_cast<int32_t*>(MemAlloc(static_cast<int32_t>(cells * 4), "CqDOGr::Filter"));
    if (!sums) return;
    auto sum = [&](int64_t y, int64_t x) { return sums + (y * (w + 1) + x) * 4; };
    for (int64_t y = 0; y < h; ++y) {
        std::fill_n(sum(y, 0), 4, 0);
        for (int64_t x = 0; x < w; ++x) {
            const uint32_t p = src[(r[1] + y) * pitch + r[0] + x];
            const int32_t* a = sum(y, x);
            int32_t* b = sum(y, x + 1);
            // Pixels without alpha are left out of both the sums and the count, so their hidden
            // colour does not bleed into the average.
            const bool on = (p & kAlpha) != 0;
            b[0] = a[0] + (on ? static_cast<int32_t>(p >> 16 & 0xFF) : 0);
            b[1] = a[1] + (on ? static_cast<int32_t>(p >> 8 & 0xFF) : 0);
            b[2] = a[2] + (on ? static_cast<int32_t>(p & 0xFF) : 0);
            b[3] = a[3] + (on ? 1 : 0);
        }
    }
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            int64_t t[4] = {};
            const int64_t y0 = std::max(-rad, -y), y1 = std::min(rad, h - 1 - y);
            for (int64_t dy = y0; dy <= y1; ++dy) {
                // For radius 2 the rows from -2 to 2 reach 0, 1, 2, 1 and 0 pixels to each side,
                // 13 pixels in all.
                const int64_t reach = rad - (dy < 0 ? -dy : dy);
                const int64_t x0 = std::max<int64_t>(0, x - reach), x1 = std::min<int64_t>(w, x + reach + 1);
                const int32_t* lo = sum(y + dy, x0);
                const int32_t* hi = sum(y + dy, x1);
                for (int k = 0; k < 4; ++k) t[k] += hi[k] - lo[k];
            }
            uint32_t& out = px[(r[1] + y) * pitch + r[0] + x];
            if (t[3] == 0) continue;
            out = (out & kAlpha) | static_cast<uint32_t>(t[0] / t[3]) << 16 | static_cast<uint32_t>(t[1] / t[3]) << 8 |
                  static_cast<uint32_t>(t[2] / t[3]);
        }
    MemFree(&sums);
}

// Averages up to eight single samples exactly distance pixels away; neither the pixels between nor
// the centre count. A diagonal sample is that far off in both axes.
void CqGrFilter::DirBlur(uint32_t* px, const uint32_t* src, int32_t pitch, const int32_t r[4], int32_t distance,
                         uint32_t mask) {
    if (distance < 1) return;
    // Bit k of the mask enables entry k: up, right, down, left, then up-right, down-right,
    // down-left, up-left. Mask 0x0A thus takes right and left.
    static constexpr int kDir[8][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}, {1, -1}, {1, 1}, {-1, 1}, {-1, -1}};
    const int64_t d = distance;
    for (int64_t y = r[1]; y < r[3]; ++y)
        for (int64_t x = r[0]; x < r[2]; ++x) {
            int64_t t[3] = {}, n = 0;
            for (int k = 0; k < 8; ++k) {
                if (!(mask & (1u << k))) continue;
                const int64_t nx = x + kDir[k][0] * d, ny = y + kDir[k][1] * d;
                if (nx < r[0] || nx >= r[2] || ny < r[1] || ny >= r[3]) continue;
                const uint32_t p = src[ny * pitch + nx];
                if (!(p & kAlpha)) continue;
                t[0] += p >> 16 & 0xFF;
                t[1] += p >> 8 & 0xFF;
                t[2] += p & 0xFF;
                ++n;
            }
            if (n == 0) continue;
            uint32_t& out = px[y * pitch + x];
            out = (out & kAlpha) | static_cast<uint32_t>(t[0] / n) << 16 | static_cast<uint32_t>(t[1] / n) << 8 |
                  static_cast<uint32_t>(t[2] / n);
        }
}

// ---- mask

bool CqGrFilter::LoadMask(int32_t pattern, uint32_t options) {
    const MaskSet* set = SetOf(options);
    if (!set) return false;
    CqArc arc;
    void* block = nullptr;
    int32_t size = 0;
    uint8_t info[8] = {};
    if (!arc.GetData(set->file, pattern, &block, &size, info, sizeof info)) {
        MemFree(&block);
        return false;
    }
    const int32_t w = info[0] | info[1] << 8, h = info[2] | info[3] << 8, bits = info[4];
    // 4-bit data has two pixels to a byte, so the 32 frames of a 16 x 16 pattern need 4096 bytes
    // to pass the size test below.
    const int64_t frame = int64_t{w} * h;
    // Only frames of the set's size fit the patterns' addressing.
    bool ok = w == set->width && h == set->height && (bits != 4 || int64_t{size} * 2 >= frame * GF_MASK_LEVELS);
    if (ok) {
        frames_ = static_cast<uint32_t*>(MemAlloc(static_cast<int32_t>(frame * GF_MASK_LEVELS * 4), "CqDOGr::Filter"));
        ok = frames_ != nullptr;
    }
    if (ok) {
        std::memset(frames_, 0, static_cast<size_t>(frame) * GF_MASK_LEVELS * 4);
        if (bits == 4) {
            const auto* data = static_cast<const uint8_t*>(block);
            for (int64_t i = 0; i < frame * GF_MASK_LEVELS; ++i) {
                // The high nibble is the first pixel. Nibble 0 becomes no alpha, 1 becomes
                // 0x1F000000 and 15 becomes 0xFF000000, the value the binary mask in ApplyMask
                // looks for.
                const uint32_t k = (data[i / 2] >> ((i & 1) ? 0 : 4)) & 0xF;
                frames_[i] = k ? (k << 28 | 0x0F000000u) : 0;
            }
        }
        frameW_ = w;
        frameH_ = h;
    }
    MemFree(&block);
    return ok;
}

void CqGrFilter::ApplyMask(CqDOGr& g, const int32_t r[4], int32_t pattern, int32_t level, uint32_t options) {
    // The frames are read on first use. From then on the level picks a frame, while a change of
    // pattern has no effect until Reset.
    if (!frames_ && !LoadMask(pattern, options)) return;
    level = std::clamp(level, 0, GF_MASK_LEVELS - 1);
    const uint32_t* frame = frames_ + static_cast<size_t>(level) * frameW_ * frameH_;
    const int32_t w = Width(r), h = Height(r), pitch = g.Width();
    int32_t cw, ch, sx = 1, sy = 1;
    // The small pattern is laid in whole tiles: a width of 100 masks 96 columns and leaves the
    // last 4 as they are.
    if (frameW_ == kSmallSet.width) {
        cw = w / 16 * 16;
        ch = h / 16 * 16;
    } else {
        // The medium pattern is enlarged by whole factors, 4 x 4 for 640 x 480. A rectangle under
        // 160 wide or 120 high is not masked.
        sx = w / 160;
        sy = h / 120;
        if (sx < 1 || sy < 1) return;
        cw = 160 * sx;
        ch = 120 * sy;
    }
    const bool binary = g.BinaryMask();
    for (int32_t y = 0; y < ch; ++y) {
        uint32_t* p = g.pixels_ + static_cast<size_t>(r[1] + y) * pitch + r[0];
        for (int32_t x = 0; x < cw; ++x) {
            if (!(p[x] & kAlpha)) continue;
            const int32_t fx = frameW_ == kSmallSet.width ? x % 16 : x / sx;
            const int32_t fy = frameW_ == kSmallSet.width ? y % 16 : y / sy;
            const uint32_t m = frame[fy * frameW_ + fx];
            if (binary) p[x] = m == kAlpha ? p[x] | kAlpha : 0;
            else p[x] = (p[x] & kColour) | m;
        }
    }
}

// ---- scroll

void CqGrFilter::Scroll(CqDOGr& g, const int32_t r[4], const float* v) {
    if (!scroll_) return;
    const int32_t w = Width(r), h = Height(r);
    // Folds a position into the range from lo up to lo + n. fmod keeps the sign, so -3 in a range
    // of 10 gives -3 and then 7.
    auto wrap = [](float p, int32_t lo, int32_t n) {
        double q = std::fmod(static_cast<double>(p) - lo, n);
        if (!(q == q)) q = 0;
        if (q < 0) q += n;
        return static_cast<float>(lo + q);
    };
    // Moving the reading position back by v moves the picture right and down for positive values.
    scroll_[0] = wrap(scroll_[0] - v[0], r[0], w);
    scroll_[1] = wrap(scroll_[1] - v[1], r[1], h);
    // Rounding may land on the far edge; it wraps to the near one.
    const int32_t x = (RoundToInt(scroll_[0]) - r[0]) % w, y = (RoundToInt(scroll_[1]) - r[1]) % h;
    const int32_t pitch = g.Width();
    for (int32_t j = 0; j < h; ++j) {
        const uint32_t* s = g.backup_ + static_cast<size_t>(r[1] + (y + j) % h) * pitch + r[0];
        uint32_t* d = g.pixels_ + static_cast<size_t>(r[1] + j) * pitch + r[0];
        std::memcpy(d, s + x, static_cast<size_t>(w - x) * 4);
        std::memcpy(d + (w - x), s, static_cast<size_t>(x) * 4);
    }
}

// ---- preset effects

void CqGrFilter::StepEffect(CqDOGr& g) {
    const int32_t source = g.effect_[0], id = g.effect_[1], frames = g.effect_[2];
    const uint32_t options = static_cast<uint32_t>(g.effect_[3]);
    int32_t& phase = g.effect_[4];
    const GrRect& er = g.effectRect_;
    const EffectRow* row = RowOf(id);
    auto send = [&](int k) {
        // An unknown id starts no filter, but the phases still go on, so the picture is swapped
        // all the same.
        if (!row || !row->phase[k].message) return;
        const EffectPhase& p = row->phase[k];
        CqObjParam b{};
        const float rect[4] = {static_cast<float>(er.left), static_cast<float>(er.top), static_cast<float>(er.right),
                               static_cast<float>(er.bottom)};
        std::memcpy(b.vec[0], rect, sizeof rect);
        std::memcpy(b.vec[1], rect, sizeof rect);
        std::memcpy(b.vec8[0], p.from, sizeof p.from);
        std::memcpy(b.vec8[1], p.to, sizeof p.to);
        if (p.fill) p.fill(g.Width(), id, &b);
        b.arg[0] = frames;
        b.arg[1] = static_cast<int32_t>(p.mode);
        b.arg[2] = static_cast<int32_t>((options & ~p.andMask) | p.orBits);
        g.Message(p.message, &b);
    };
    switch (phase) {
    case 0:
        send(0);
        phase = 1;
        break;
    case 1:
        if (g.attr_ & GR_FILTER_MASK) break;
        // The new picture goes into the backup before the second filter starts, because Step
        // redraws pixels_ from there.
        g.BltFrom(er, source, er, BLT_TO_BACKUP);
        send(1);
        phase = 2;
        break;
    default:
        if (g.attr_ & GR_FILTER_MASK) break;
        if (row && row->phase[1].restore && g.pixels_ && g.backup_) {
            GrRect r = er;
            if (g.ClipToImage(&r)) g.Blt(g.backup_, r, g.Width(), g.pixels_, r, g.Width(), 0);
        }
        g.flags_ &= ~GR_EFFECT_RUNS;
        break;
    }
}
