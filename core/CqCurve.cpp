/*
 * Evaluates key-frame curves and steps them through time. For a time outside the keys, Evaluate
 * either answers directly or maps the time back into range; it then finds the segment and blends
 * its two end keys. OutTangent and InTangent supply the slopes for the Hermite blend, while
 * BezierSegment solves 2D curves. Advance moves the stored time by the speed and keeps the new
 * value, and CqCurveArray does this for a set of curves.
 */
#include "core/CqCurve.h"

#include <cmath>
#include <new>

#include "core/base.h"

namespace {

constexpr float THIRD = 0.33333334f;

// v wrapped into the key range, with its cycle number (negative before the first key).
float WrapTime(float v, float lo, float hi, float* cycle) {
    float r = hi - lo;
    *cycle = 0.0f;
    if (r == 0.0f) return lo;
    float w = v - r * std::floor((v - lo) / r);
    // The added half rounds the quotient to the nearest whole cycle before truncation. With keys
    // from 10 to 30, v = 55 gives w = 15 and cycle 2, and v = 5 gives w = 25 and cycle -1.
    float c = -std::trunc((w - v) / r + (w > v ? 0.5f : -0.5f));
    // Rounding at huge times (or a time that is no number) must not leave the key range.
    float a = std::fmin(lo, hi), b = std::fmax(lo, hi);
    // Written as a negation so that a NaN, which fails every comparison, also ends up at lo.
    if (!(w >= a && w <= b)) w = lo;
    if (std::isfinite(c)) *cycle = c;
    return w;
}

// Also holds for negative cycles: fmod(-1, 2) is -1, which is not 0.
bool IsOdd(float cycle) { return std::fmod(cycle, 2.0f) != 0.0f; }

// Tangent leaving keys[i] towards keys[i + 1], by the shape of keys[i].
float OutTangent(const CqCurveKey* keys, int32_t i) {
    const CqCurveKey& k0 = keys[i];
    const CqCurveKey& k1 = keys[i + 1];
    const CqCurveKey* p = i > 0 ? &keys[i - 1] : nullptr;
    float d = k1.value - k0.value;
    float q = 1.0f;
    if (p) {
        // q is this segment's share of the time between the two neighbours of the key. For keys at
        // 0, 10 and 40, the middle key gets 0.75 here and 0.25 in InTangent; since tangents count
        // per segment, this keeps the slope per frame equal on both sides when the keys are
        // unevenly spaced.
        float whole = k1.time - p->time;
        if (whole == 0.0f)
            p = nullptr;  // keys at one time weigh as if there were no neighbour
        else
            q = (k1.time - k0.time) / whole;
    }
    switch (k0.shape) {
    case CURVE_TCB: {
        float a = (1 - k0.tension) * (1 + k0.continuity) * (1 + k0.bias);
        float b = (1 - k0.tension) * (1 - k0.continuity) * (1 - k0.bias);
        return p ? (a * (k0.value - p->value) + b * d) * q : b * d;
    }
    case CURVE_HERMITE:
    case CURVE_BEZIER1D:
        return p ? k0.p1 * q : k0.p1;
    case CURVE_LINEAR:
        return p ? ((k0.value - p->value) + d) * q : d;
    case CURVE_BEZIER2D:
        // A handle with almost no time length would divide by zero, so it counts as 1e-5 long,
        // which gives a steep but finite slope.
        if (std::fabs(k0.p2) <= 1e-5f) return (k1.time - k0.time) * k0.p3 * 100000.0f;
        return (k1.time - k0.time) * k0.p3 / k0.p2;
    default:
        return 0.0f;
    }
}

// Tangent arriving at keys[i + 1] from keys[i], by the shape of keys[i + 1].
float InTangent(const CqCurveKey* keys, int32_t count, int32_t i) {
    const CqCurveKey& k0 = keys[i];
    const CqCurveKey& k1 = keys[i + 1];
    const CqCurveKey* n = i + 2 < count ? &keys[i + 2] : nullptr;
    float d = k1.value - k0.value;
    float q = 1.0f;
    if (n) {
        float whole = n->time - k0.time;
        if (whole == 0.0f)
            n = nullptr;
        else
            q = (k1.time - k0.time) / whole;
    }
    switch (k1.shape) {
    case CURVE_TCB: {
        float a = (1 - k1.tension) * (1 - k1.continuity) * (1 + k1.bias);
        float b = (1 - k1.tension) * (1 + k1.continuity) * (1 - k1.bias);
        return n ? (a * d + b * (n->value - k1.value)) * q : a * d;
    }
    case CURVE_HERMITE:
    case CURVE_BEZIER1D:
        return n ? k1.p0 * q : k1.p0;
    case CURVE_LINEAR:
        return n ? ((n->value - k1.value) + d) * q : d;
    case CURVE_BEZIER2D:
        if (std::fabs(k1.p0) <= 1e-5f) return (k1.time - k0.time) * k1.p1 * 100000.0f;
        return (k1.time - k0.time) * k1.p1 / k1.p0;
    default:
        return 0.0f;
    }
}

float Bezier(float z0, float z1, float z2, float z3, float s) {
    float c = 3 * (z1 - z0);
    float b = 3 * (z2 - z1) - c;
    float a = z3 - z0 - c - b;
    return a * s * s * s + b * s * s + c * s + z0;
}

float BezierSegment(const CqCurveKey& k0, const CqCurveKey& k1, float t) {
    float x0 = k0.time;
    // Only a 2D Bezier key has a time offset in p2. For other shapes the handle sits a third of
    // the way along, and y1 below takes a third of the outgoing tangent, the usual step from
    // Hermite to Bezier form.
    float x1 = k0.shape == CURVE_BEZIER2D ? k0.time + k0.p2 : k0.time + (k1.time - k0.time) * THIRD;
    // k1 is a 2D Bezier key here, as Evaluate chooses this path by k1.shape. Its offsets are
    // added, so a handle lying before the key has a negative p0.
    float x2 = k1.time + k1.p0;
    float x3 = k1.time;
    // Bisection for the parameter at time t; handles that fold the time back may never come
    // within the tolerance, so it ends once the parameter stops changing.
    float lower = 0.0f, upper = 1.0f, s = 0.5f;
    for (int round = 0; round < 64; ++round) {
        float x = Bezier(x0, x1, x2, x3, s);
        // The negation also ends the loop when x is NaN.
        if (!(std::fabs(t - x) > 0.0001f)) break;
        if (x > t)
            upper = s;
        else
            lower = s;
        float next = lower + (upper - lower) * 0.5f;
        if (next == s) break;
        s = next;
    }
    float y0 = k0.value;
    float y1 = k0.shape == CURVE_BEZIER2D ? k0.value + k0.p3 : k0.value + k0.p1 * THIRD;
    float y2 = k1.value + k1.p1;
    float y3 = k1.value;
    return Bezier(y0, y1, y2, y3, s);
}

}  // namespace

// ---- CqCurve

CqCurve::~CqCurve() { FreeData(); }

void CqCurve::FreeData() {
    if (curve_) {
        delete[] curve_->keys;
        delete curve_;
        curve_ = nullptr;
    }
}

CqCurveData* CqCurve::Create(int32_t n) {
    // Dividing the limit instead of multiplying n keeps the check itself from overflowing.
    if (n < 1 || static_cast<size_t>(n) > MEM_MAX_SIZE / sizeof(CqCurveKey)) return nullptr;
    CqCurveData* data = new (std::nothrow) CqCurveData{CURVE_CONSTANT, CURVE_CONSTANT, n, nullptr};
    if (!data) return nullptr;
    data->keys = new (std::nothrow) CqCurveKey[static_cast<size_t>(n)]();
    if (!data->keys) {
        delete data;
        return nullptr;
    }
    for (int32_t i = 0; i < n; ++i) {
        data->keys[i].next = i + 1 < n ? &data->keys[i + 1] : nullptr;
        data->keys[i].previous = i > 0 ? &data->keys[i - 1] : nullptr;
    }
    // The old keys go only now that both allocations have succeeded, so a failed call leaves the
    // curve usable.
    FreeData();
    curve_ = data;
    return data;
}

void CqCurve::Release() {
    FreeData();
    time_ = 0.0f;
}

bool CqCurve::Advance() {
    if (!curve_) return false;
    time_ += speed_;
    // Catches a NaN time as well as a negative one.
    if (!(time_ >= 0.0f)) time_ = 0.0f;
    float v = Evaluate(time_);
    if (v == value_) return false;
    // The change to the marker itself is stored and reported once; from then on value_ stays put
    // until SetValue replaces it, though time_ keeps running.
    if (value_ == CURVE_END_MARKER) return false;
    value_ = v;
    return true;
}

float CqCurve::Evaluate(float t) const {
    if (!curve_ || curve_->count < 1 || !curve_->keys) return 0.0f;
    const CqCurveKey* keys = curve_->keys;
    const int32_t n = curve_->count;
    if (n == 1) return keys[0].value;
    const CqCurveKey& first = keys[0];
    const CqCurveKey& last = keys[n - 1];
    float offset = 0.0f;
    const bool before = t < first.time;
    if (before || t > last.time) {
        float cycle = 0.0f;
        switch (before ? curve_->pre : curve_->post) {
        case CURVE_RESET:
            return 0.0f;
        case CURVE_CONSTANT:
            return before ? first.value : last.value;
        case CURVE_REPEAT:
            t = WrapTime(t, first.time, last.time, &cycle);
            break;
        case CURVE_OSCILLATE:
            t = WrapTime(t, first.time, last.time, &cycle);
            // Odd cycles run backwards. With keys from 10 to 30, t = 35 wraps to 15 in cycle 1 and
            // is mirrored to 25, as far before the end as it was past it.
            if (IsOdd(cycle)) t = first.time + last.time - t;
            break;
        case CURVE_OFFSET_REPEAT:
            t = WrapTime(t, first.time, last.time, &cycle);
            // Each cycle starts where the last one ended: with values 2 to 5, the second cycle
            // past the end adds 6. Cycles before the first key are negative and subtract.
            offset = (last.value - first.value) * cycle;
            break;
        case CURVE_LINEAR_EXTEND:
            if (before) {
                float span = keys[1].time - first.time;
                if (span == 0.0f) return first.value;
                // The tangent is the change over the whole segment; dividing by its span gives the
                // slope per frame.
                return first.value + (t - first.time) * OutTangent(keys, 0) / span;
            } else {
                float span = last.time - keys[n - 2].time;
                if (span == 0.0f) return last.value;
                return last.value + (t - last.time) * InTangent(keys, n, n - 2) / span;
            }
        default:
            if (!before) return CURVE_END_MARKER;
            break;
        }
    }

    // Stopping at n - 2 keeps keys[i + 1] valid, even for a t beyond the last key.
    int32_t i = 0;
    while (i + 2 < n && t > keys[i + 1].time) ++i;
    const CqCurveKey& k0 = keys[i];
    const CqCurveKey& k1 = keys[i + 1];
    if (t == k0.time) return k0.value + offset;
    if (t == k1.time) return k1.value + offset;
    float span = k1.time - k0.time;
    if (span == 0.0f) return k0.value + offset;
    float u = (t - k0.time) / span;
    // The key that ends the segment picks the formula, while OutTangent goes by the shape of the
    // starting key, so mixed shapes meet here.
    switch (k1.shape) {
    case CURVE_TCB:
    case CURVE_HERMITE:
    case CURVE_BEZIER1D: {
        // Hermite weights: h1 and h2 blend the values and always sum to 1, h3 and h4 weigh the
        // tangents. At u = 0.5 they are 0.5, 0.5, 0.125 and -0.125.
        float h2 = 3 * u * u - 2 * u * u * u;
        float h1 = 1 - h2;
        float h3 = u * u * u - 2 * u * u + u;
        float h4 = u * u * u - u * u;
        return h1 * k0.value + h2 * k1.value + h3 * OutTangent(keys, i) + h4 * InTangent(keys, n, i) + offset;
    }
    case CURVE_LINEAR:
        return k0.value + (k1.value - k0.value) * u + offset;
    case CURVE_STEP:
        // A t equal to k1.time was answered above, so the value holds through the segment and
        // jumps exactly at k1.
        return k0.value + offset;
    case CURVE_BEZIER2D:
        return BezierSegment(k0, k1, t) + offset;
    default:
        return offset;
    }
}

// ---- CqCurveArray

CqCurveArray::~CqCurveArray() { Release(); }

void CqCurveArray::Create(int32_t n) {
    Release();
    if (n < 1) return;
    curves_ = new (std::nothrow) CqCurve[static_cast<size_t>(n)];
    // When the allocation fails, count_ keeps the 0 set by Release, and the array acts as an empty
    // one.
    if (curves_) count_ = n;
}

void CqCurveArray::Release() {
    delete[] curves_;
    curves_ = nullptr;
    count_ = 0;
}

bool CqCurveArray::AdvanceAll() {
    bool changed = false;
    // The |= does not short-circuit, so the remaining curves still advance after one has changed.
    for (int32_t i = 0; i < count_; ++i) changed |= curves_[i].Advance();
    return changed;
}

CqCurve* CqCurveArray::Get(int32_t i) const { return i >= 0 && i < count_ ? &curves_[i] : nullptr; }
