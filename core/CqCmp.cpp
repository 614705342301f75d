#include "core/CqCmp.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kMaxGroup = 127;

// Writes one plane's control bytes, following the grouping of the stored format exactly.
class PlaneWriter {
public:
    explicit PlaneWriter(uint8_t* out) : out_(out) {}

    void Literal(const uint8_t* src, int stride, int32_t first, int n) {
        *out_++ = static_cast<uint8_t>(-n);
        for (int i = 0; i < n; ++i) *out_++ = src[static_cast<int64_t>(first + i) * stride];
    }
    void Run(int n, uint8_t b) {
        *out_++ = static_cast<uint8_t>(n);
        *out_++ = b;
    }
    void End() { *out_++ = 0; }
    uint8_t* Pos() const { return out_; }

private:
    uint8_t* out_;
};

// How many bytes from plane index `from` on (below m) equal b, at most limit; the byte at
// from - 1 is b.
int32_t SameBytes(const uint8_t* plane, int stride, int32_t from, int32_t m, uint8_t b, int32_t limit) {
    limit = std::min(limit, m - from);
    const uint8_t* p = plane + static_cast<int64_t>(from) * stride;
    // Long runs fill most of a save record: at stride 1 the next limit bytes all equal b
    // exactly when the stretch from p - 1 equals itself moved by one.
    if (stride == 1 && limit > 0 && std::memcmp(p - 1, p, static_cast<size_t>(limit)) == 0) return limit;
    int32_t n = 0;
    while (n < limit && p[static_cast<int64_t>(n) * stride] == b) ++n;
    return n;
}

}  // namespace

void CqCmp::SetCall(const void* src, void* dst, int32_t size) {
    src_ = static_cast<const uint8_t*>(src);
    dst_ = static_cast<uint8_t*>(dst);
    size_ = size;
    result_ = 0;
}

int64_t CqCmp::RunBound(int64_t size, int stride) {
    if (size < 0 || stride < 1) return 0;
    // Each plane: its bytes, one control per group of up to 127 literals, the terminator.
    int64_t bound = 0;
    for (int k = 0; k < stride; ++k) {
        int64_t m = size > k ? (size - k + stride - 1) / stride : 0;
        bound += m + (m + kMaxGroup - 1) / kMaxGroup + 1;
    }
    return bound;
}

int32_t CqCmp::RunEncode(const void* srcv, int32_t size, void* dstv, int stride) {
    SetCall(srcv, dstv, size);
    if (!srcv && size > 0) return 0;
    if (!dstv || size < 0 || stride < 1 || stride > 4) return 0;
    const uint8_t* src = static_cast<const uint8_t*>(srcv);
    PlaneWriter w(static_cast<uint8_t*>(dstv));

    for (int k = 0; k < stride; ++k) {
        const int32_t m = size > k ? (size - k + stride - 1) / stride : 0;
        bool pending = false;
        int32_t start = 0;  // plane index of the group's first literal byte
        int len = 0;        // group length; the run length once eq >= 3
        int eq = 0;         // equal bytes at the end of the group
        uint8_t last = 0;
        const uint8_t* plane = src + k;
        for (int32_t j = 0; j < m; ++j) {
            const uint8_t b = plane[static_cast<int64_t>(j) * stride];
            if (!pending) {
                pending = true;
                start = j;
                len = 1;
                eq = 1;
                last = b;
                continue;
            }
            if (b != last) {
                if (eq >= 3 || (len == 2 && eq == 2)) {
                    w.Run(len, last);
                    start = j;
                    len = 1;
                    eq = 1;
                    last = b;
                    continue;
                }
                ++len;
                eq = 1;
                last = b;
            } else if (++eq == 2) {
                ++len;
            } else if (eq == 3) {
                if (len > 2) w.Literal(plane, stride, start, len - 2);
                len = 3;
                continue;
            } else {
                // Inside a run: the equal bytes after this one join it at once. A full run
                // leaves no group open, so each further 127 equal bytes is a full run too.
                const int32_t more = SameBytes(plane, stride, j + 1, m, last, kMaxGroup - len - 1);
                len += 1 + more;
                eq += more;
                j += more;
                if (len == kMaxGroup) {
                    w.Run(kMaxGroup, last);
                    pending = false;
                    while (SameBytes(plane, stride, j + 1, m, last, kMaxGroup) == kMaxGroup) {
                        w.Run(kMaxGroup, last);
                        j += kMaxGroup;
                    }
                }
                continue;
            }
            // The group grew by a literal byte.
            if (len == kMaxGroup) {
                w.Literal(plane, stride, start, kMaxGroup);
                pending = false;
            }
        }
        if (pending) {
            if (eq >= 3) {
                w.Run(len, last);
            } else {
                w.Literal(plane, stride, start, len);
            }
        }
        w.End();
    }
    result_ = static_cast<int32_t>(w.Pos() - static_cast<uint8_t*>(dstv));
    return result_;
}

int32_t CqCmp::RunDecode(const void* srcv, int32_t srcSize, void* dstv, int32_t size, int stride) {
    SetCall(srcv, dstv, size);
    if (!srcv || srcSize < 0 || size < 0 || stride < 1 || stride > 4) return CMP_FAILED;
    if (!dstv && size > 0) return CMP_FAILED;
    const uint8_t* in = static_cast<const uint8_t*>(srcv);
    const uint8_t* const end = in + srcSize;
    uint8_t* const dst = static_cast<uint8_t*>(dstv);

    for (int k = 0; k < stride; ++k) {
        int64_t out = k;
        for (;;) {
            if (in == end) return CMP_FAILED;
            const int c = static_cast<int8_t>(*in++);
            if (c == 0) break;
            if (c > 0) {
                if (in == end || out + static_cast<int64_t>(c - 1) * stride >= size) return CMP_FAILED;
                const uint8_t b = *in++;
                if (stride == 1) {
                    std::memset(dst + out, b, static_cast<size_t>(c));
                    out += c;
                } else {
                    for (int i = 0; i < c; ++i, out += stride) dst[out] = b;
                }
            } else {
                const int n = -c;
                if (end - in < n || out + static_cast<int64_t>(n - 1) * stride >= size) return CMP_FAILED;
                if (stride == 1) {
                    std::memcpy(dst + out, in, static_cast<size_t>(n));
                    out += n;
                } else {
                    for (int i = 0; i < n; ++i, out += stride) dst[out] = in[i];
                }
                in += n;
            }
        }
        // Every plane fills its whole share of the output.
        if (out < size) return CMP_FAILED;
    }
    const int64_t used = in - static_cast<const uint8_t*>(srcv);
    result_ = static_cast<int32_t>(stride == 1 ? used - 1 : used);
    return result_;
}
