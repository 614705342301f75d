/*
 * Shuffles arrays, tests a point against a convex outline and rounds floats; none of the three
 * calls another. The shuffle overloads share one template and differ only in element width. The
 * other two compute on widened values, so coordinate differences and halves stay exact.
 */
#include "core/helpers.h"

#include <cmath>
#include <cstring>

#include "core/base.h"
#include "platform/win32/crt.h"

namespace {

// Draws without replacement: each round takes element rand() % r and closes the gap.
template <class T>
void Shuffle(T* array, int32_t n) {
    if (!array || n < 2) return;
    if (static_cast<int64_t>(n) * static_cast<int64_t>(sizeof(T)) > MEM_MAX_SIZE) return;
    T* taken = static_cast<T*>(MemAlloc(static_cast<int32_t>(n * sizeof(T)), "SuffleBuffer"));
    if (!taken) return;
    int32_t out = 0;
    for (int32_t r = n; r >= 1; --r) {
        int32_t k = crt::rand() % r;
        // With {5, 6, 7} and k = 0, 5 is taken and the rest closes up to {6, 7} for the next
        // round's r = 2.
        taken[out++] = array[k];
        std::memmove(array + k, array + k + 1, static_cast<size_t>(r - 1 - k) * sizeof(T));
        array[r - 1] = 0;
    }
    std::memcpy(array, taken, static_cast<size_t>(n) * sizeof(T));
    MemFree(&taken);
}

}  // namespace

void SuffleBuffer(uint8_t* array, int32_t n) { Shuffle(array, n); }
void SuffleBuffer(uint16_t* array, int32_t n) { Shuffle(array, n); }
void SuffleBuffer(uint32_t* array, int32_t n) { Shuffle(array, n); }

bool InsideConvexPolygon(int32_t x, int32_t y, const PolygonVertex* v, int n) {
    if (n < 1) return true;
    if (!v) return false;
    for (int i = 0; i < n; ++i) {
        int j = (i + 1) % n, k = (i + 2) % n;
        int64_t ex = static_cast<int64_t>(v[j].x) - v[i].x, ey = static_cast<int64_t>(v[j].y) - v[i].y;
        // c1 and c2 give the sides of this edge on which the point and the vertex after the edge
        // lie. Comparing signs makes either winding work; a point on the edge gives c1 = 0 and
        // fails.
        int64_t c1 = (static_cast<int64_t>(x) - v[i].x) * ey - (static_cast<int64_t>(y) - v[i].y) * ex;
        int64_t c2 = (static_cast<int64_t>(v[k].x) - v[i].x) * ey - (static_cast<int64_t>(v[k].y) - v[i].y) * ex;
        if (!((c1 > 0 && c2 > 0) || (c1 < 0 && c2 < 0))) return false;
    }
    return true;
}

int32_t RoundToInt(float v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    // 2.5 gives distances of exactly 0.5 both ways and truncates to 2; -2.7 becomes 2.7, then 3,
    // then -3.
    double a = std::fabs(static_cast<double>(v));
    double t = std::trunc(a);
    double r;
    if (std::fabs(t - a) < 0.5) r = t;
    else if (std::fabs(t + 1 - a) < 0.5) r = t + 1;
    else if (std::fabs(t - 1 - a) < 0.5) r = t - 1;
    else return static_cast<int32_t>(std::trunc(v));  // exactly halfway: toward zero
    return static_cast<int32_t>(v < 0 ? -r : r);
}
