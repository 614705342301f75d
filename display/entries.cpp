/*
 * Decodes archive entries byte by byte, so neither alignment nor the host's byte order matters.
 * ReadEntry returns a block the caller must free, RecordCount checks its offset table, and
 * CopyKeyTrack turns 40-byte keys into curve keys timed in frames.
 */
#include "display/entries.h"

#include <cstring>

#include "core/CqArc.h"
#include "core/CqCurve.h"
#include "core/base.h"
#include "core/qgapp.h"

uint32_t LeU32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

int32_t LeI32(const uint8_t* p) { return static_cast<int32_t>(LeU32(p)); }

float LeF32(const uint8_t* p) {
    const uint32_t u = LeU32(p);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

float KeyTimeScale() {
    const int32_t fpf = qgapp.Config.nFramePerField;
    // The division is whole: a setting of 2 gives 30, 7 gives 8, and anything below 1 counts as 2.
    return static_cast<float>(60 / (fpf >= 1 ? fpf : 2));
}

int64_t RecordCount(const uint8_t* data, int32_t size) {
    if (!data || size < 4) return -1;
    // The first offset equals the table's size, which is one word more than the records: 12 / 4 -
    // 1 gives 2.
    const int64_t n = static_cast<int64_t>(LeU32(data)) / 4 - 1;
    if (n < 0 || 4 * (n + 1) > size) return -1;
    return n;
}

uint8_t* ReadEntry(const char* file, int32_t entry, uint32_t tag, int32_t* size) {
    if (!file) return nullptr;
    CqArc arc;
    void* block = nullptr;
    if (!arc.GetData(file, entry, &block, size) || arc.GetEntryHeader().tag != tag) {
        // A block may already have been loaded when the tag turns out wrong, so it is freed here.
        MemFree(&block);
        return nullptr;
    }
    return static_cast<uint8_t*>(block);
}

bool CopyKeyTrack(CqCurve* curve, int32_t pre, int32_t post, int32_t count, const uint8_t* keys, float valueScale) {
    // Released before the checks, so a failure leaves no old keys behind.
    curve->Release();
    if (count < 1) return false;
    CqCurveData* d = curve->Create(count);
    if (!d) return false;
    d->pre = pre;
    d->post = post;
    const float frames = KeyTimeScale();
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* p = keys + MOTION_KEY_SIZE * static_cast<size_t>(i);
        CqCurveKey& key = d->keys[i];
        key.value = LeF32(p) * valueScale;
        key.time = LeF32(p + 4) * frames;
        key.shape = LeI32(p + 8);
        key.tension = LeF32(p + 12);
        key.continuity = LeF32(p + 16);
        key.bias = LeF32(p + 20);
        key.p0 = LeF32(p + 24);
        key.p1 = LeF32(p + 28);
        key.p2 = LeF32(p + 32);
        key.p3 = LeF32(p + 36);
    }
    return true;
}
