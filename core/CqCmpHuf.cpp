#include "core/CqCmpHuf.h"

#include <cstring>

#include "core/CqCmpRun.h"

namespace {

constexpr int kEnd = 256;       // end-of-stream symbol
constexpr int kLeaves = 257;    // nodes below this are symbols
constexpr int kSentinel = 513;  // count 0xFFFF, never chosen
constexpr int kMaxCodeBits = 32;
constexpr int kTableBits = 11;  // first lookup step of the decoder

struct Node {
    uint32_t count;
    uint32_t saved;
    uint16_t child[2];
};

struct Tree {
    Node nodes[kSentinel + 1];
    int root;
};

// Builds the tree from the 256 stored counts (the end symbol counts 1). Merges the two
// smallest non-zero counts, scanning in index order, until fewer than two are left; ties
// keep the lower index. False when no node could be made (an all-zero table).
bool BuildTree(Tree& t, const uint8_t counts[256]) {
    std::memset(&t, 0, sizeof t);
    for (int i = 0; i < 256; ++i) t.nodes[i].count = counts[i];
    t.nodes[kEnd].count = 1;
    t.nodes[kSentinel].count = 0xFFFF;
    // Nodes with a count, in index order, with their counts; a new node has the highest
    // index so far, so appending keeps the order.
    uint16_t live[kSentinel];
    uint32_t liveCount[kSentinel];
    int nLive = 0;
    for (int i = 0; i < kLeaves; ++i) {
        if (t.nodes[i].count) {
            live[nLive] = static_cast<uint16_t>(i);
            liveCount[nLive++] = t.nodes[i].count;
        }
    }
    int next = kLeaves;
    for (;; ++next) {
        int j1 = -1;
        int j2 = -1;
        uint32_t c1 = t.nodes[kSentinel].count;
        uint32_t c2 = c1;
        for (int j = 0; j < nLive; ++j) {
            const uint32_t c = liveCount[j];
            if (c < c2) {
                if (c < c1) {
                    j2 = j1;
                    c2 = c1;
                    j1 = j;
                    c1 = c;
                } else {
                    j2 = j;
                    c2 = c;
                }
            }
        }
        if (j2 < 0) break;
        const int m1 = live[j1];
        const int m2 = live[j2];
        Node& n = t.nodes[next];
        n.count = c1 + c2;
        n.child[0] = static_cast<uint16_t>(m1);
        n.child[1] = static_cast<uint16_t>(m2);
        t.nodes[m1].saved = c1;
        t.nodes[m1].count = 0;
        t.nodes[m2].saved = c2;
        t.nodes[m2].count = 0;
        int kept = 0;
        for (int j = 0; j < nLive; ++j) {
            if (j != j1 && j != j2) {
                live[kept] = live[j];
                liveCount[kept++] = liveCount[j];
            }
        }
        live[kept] = static_cast<uint16_t>(next);
        liveCount[kept++] = n.count;
        nLive = kept;
    }
    t.root = next - 1;
    if (t.root < kLeaves) return false;
    t.nodes[t.root].saved = t.nodes[t.root].count;
    return true;
}

struct Code {
    uint32_t bits;
    uint8_t length;
};

// Walks the tree from the root, depth first; a node's code is the low `length` bits of
// `bits` (child 0 appends a 0 bit, child 1 a 1 bit). visit(node, length, bits) answers true
// to stop at a node; leaves always stop. False when a code would pass kMaxCodeBits.
template <class Visit>
bool WalkCodes(const Tree& t, Visit visit) {
    struct Item {
        uint16_t node;
        uint8_t length;
        uint32_t bits;
    };
    Item stack[kSentinel];
    int top = 0;
    stack[top++] = {static_cast<uint16_t>(t.root), 0, 0};
    while (top > 0) {
        const Item it = stack[--top];
        if (visit(it.node, it.length, it.bits) || it.node < kLeaves) continue;
        if (it.length >= kMaxCodeBits) return false;
        const Node& n = t.nodes[it.node];
        stack[top++] = {n.child[1], static_cast<uint8_t>(it.length + 1), (it.bits << 1) | 1};
        stack[top++] = {n.child[0], static_cast<uint8_t>(it.length + 1), it.bits << 1};
    }
    return true;
}

bool AssignCodes(const Tree& t, Code codes[kLeaves]) {
    std::memset(codes, 0, sizeof(Code) * kLeaves);
    return WalkCodes(t, [codes](uint16_t node, uint8_t length, uint32_t bits) {
        if (node < kLeaves) codes[node] = {bits, length};
        return node < kLeaves;
    });
}

// The scaled counts of a block and the codes built from them.
struct Plan {
    uint32_t counts[256];
    uint8_t scaled[256];
    uint8_t table[264];  // the run-length coded counts
    int32_t tableBytes;
    Code codes[kLeaves];
    uint64_t bitCount;
};

bool MakePlan(Plan& p, const uint8_t* src, int32_t size) {
    std::memset(p.counts, 0, sizeof p.counts);
    for (int32_t i = 0; i < size; ++i) ++p.counts[src[i]];
    uint32_t max = 0;
    for (uint32_t c : p.counts) max = c > max ? c : max;
    if (max == 0) {
        p.counts[0] = 1;
        max = 1;
    }
    const uint32_t factor = max / 255 + 1;
    for (int i = 0; i < 256; ++i) {
        uint32_t s = p.counts[i] / factor;
        if (s == 0 && p.counts[i] != 0) s = 1;
        p.scaled[i] = static_cast<uint8_t>(s);
    }
    CqCmpRun1 run;
    p.tableBytes = run.RunEncode(p.scaled, 256, p.table, 1);
    Tree tree;
    if (!BuildTree(tree, p.scaled) || !AssignCodes(tree, p.codes)) return false;
    // The counted block, not the scaled table, decides the stream length.
    uint64_t bits = p.codes[kEnd].length;
    if (size > 0) {
        for (int i = 0; i < 256; ++i) bits += static_cast<uint64_t>(p.counts[i]) * p.codes[i].length;
    }
    p.bitCount = bits;
    return true;
}

class BitWriter {
public:
    explicit BitWriter(uint8_t* out) : out_(out) {}
    void Put(uint32_t bits, int length) {
        acc_ = (acc_ << length) | bits;
        n_ += length;
        while (n_ >= 8) {
            n_ -= 8;
            *out_++ = static_cast<uint8_t>(acc_ >> n_);
        }
    }
    uint8_t* Finish() {
        if (n_ > 0) *out_++ = static_cast<uint8_t>(acc_ << (8 - n_));
        n_ = 0;
        return out_;
    }

private:
    uint8_t* out_;
    uint64_t acc_ = 0;
    int n_ = 0;
};

// Decoder lookup: the next kTableBits bits give either a symbol with its code length or
// the internal node reached after kTableBits bits, from which the walk goes bit by bit.
constexpr uint32_t kInternal = 0x80000000u;
constexpr uint32_t kEndCode = 0x40000000u;  // the end symbol: never valid inside size bytes
constexpr uint32_t kSlow = kInternal | kEndCode;
constexpr int kBatch = 4;  // table steps per refill: 4 x 11 bits fit in the 57 bits there are

void FillTable(const Tree& t, uint32_t table[1 << kTableBits]) {
    WalkCodes(t, [table](uint16_t node, uint8_t length, uint32_t bits) {
        if (node < kLeaves) {
            const int free = kTableBits - length;
            const uint32_t first = bits << free;
            const uint32_t entry = (node == kEnd ? kEndCode : 0) | (static_cast<uint32_t>(length) << 16) | node;
            for (uint32_t i = 0; i < (1u << free); ++i) table[first + i] = entry;
            return true;
        }
        if (length == kTableBits) {
            table[bits] = kInternal | node;  // longer codes continue bit by bit from here
            return true;
        }
        return false;
    });
}

// Most significant bit first; past the end of the input it reads zeros, and the caller
// compares the bits used with the bits there are.
class BitReader {
public:
    BitReader(const uint8_t* p, const uint8_t* end) : p_(p), end_(end) {}

    void Refill() {
        if (n_ > 56) return;
        if (end_ - p_ >= 8) {
            uint64_t v = 0;
            for (int i = 0; i < 8; ++i) v = (v << 8) | p_[i];
            buf_ |= v >> n_;
            const int bytes = (63 - n_) >> 3;
            p_ += bytes;
            n_ += bytes * 8;
            return;
        }
        while (n_ <= 56) {
            const uint64_t b = p_ < end_ ? *p_++ : 0;
            buf_ |= b << (56 - n_);
            n_ += 8;
        }
    }
    uint32_t Peek(int bits) const { return static_cast<uint32_t>(buf_ >> (64 - bits)); }
    void Skip(int bits) {
        buf_ <<= bits;
        n_ -= bits;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
    uint64_t buf_ = 0;
    int n_ = 0;
};

}  // namespace

int64_t CqCmpHuf::Bound(int64_t size) {
    if (size < 0) return 0;
    return CqCmp::RunBound(256, 1) + ((size + 1) * kMaxCodeBits + 7) / 8;
}

int64_t CqCmpHuf::EncodedSize(const void* src, int32_t size) {
    if (size < 0 || (!src && size > 0)) return 0;
    Plan p;
    if (!MakePlan(p, static_cast<const uint8_t*>(src), size)) return 0;
    return p.tableBytes + static_cast<int64_t>((p.bitCount + 7) / 8);
}

int32_t CqCmpHuf::Encode(const void* srcv, int32_t size, void* dstv) {
    SetCall(srcv, dstv, size);
    if (size < 0 || !dstv || (!srcv && size > 0)) return 0;
    const uint8_t* src = static_cast<const uint8_t*>(srcv);
    Plan p;
    if (!MakePlan(p, src, size)) return 0;
    const int64_t total = p.tableBytes + static_cast<int64_t>((p.bitCount + 7) / 8);
    if (total > INT32_MAX) return 0;
    uint8_t* dst = static_cast<uint8_t*>(dstv);
    std::memcpy(dst, p.table, static_cast<size_t>(p.tableBytes));
    BitWriter w(dst + p.tableBytes);
    for (int32_t i = 0; i < size; ++i) {
        const Code& c = p.codes[src[i]];
        w.Put(c.bits, c.length);
    }
    w.Put(p.codes[kEnd].bits, p.codes[kEnd].length);
    w.Finish();
    result_ = static_cast<int32_t>(total);
    return result_;
}

int32_t CqCmpHuf::Decode(const void* srcv, int32_t srcSize, void* dstv, int32_t size) {
    SetCall(srcv, dstv, size);
    if (!srcv || srcSize < 0 || size < 0 || (!dstv && size > 0)) return CMP_FAILED;
    const uint8_t* src = static_cast<const uint8_t*>(srcv);

    uint8_t counts[256];
    CqCmpRun1 run;
    const int32_t tableUsed = run.RunDecode(src, srcSize, counts, 256, 1);
    if (tableUsed == CMP_FAILED) return CMP_FAILED;
    const int32_t tableBytes = tableUsed + 1;  // with the table's final 0

    Tree tree;
    if (!BuildTree(tree, counts)) return CMP_FAILED;
    uint32_t table[1 << kTableBits];
    FillTable(tree, table);

    const int64_t limitBits = static_cast<int64_t>(srcSize - tableBytes) * 8;
    int64_t usedBits = 0;
    BitReader in(src + tableBytes, src + srcSize);
    uint8_t* dst = static_cast<uint8_t*>(dstv);
    int32_t i = 0;
    while (i < size) {
        in.Refill();
        for (int k = 0; k < kBatch && i < size; ++k) {
            const uint32_t e = table[in.Peek(kTableBits)];
            if (e & kSlow) {
                if (e & kEndCode) return CMP_FAILED;
                in.Skip(kTableBits);
                usedBits += kTableBits;
                uint32_t node = e & 0xFFFF;
                while (node >= kLeaves) {
                    in.Refill();
                    node = tree.nodes[node].child[in.Peek(1)];
                    in.Skip(1);
                    ++usedBits;
                }
                if (node == kEnd) return CMP_FAILED;
                dst[i++] = static_cast<uint8_t>(node);
                break;
            }
            const int length = static_cast<int>(e >> 16);
            in.Skip(length);
            usedBits += length;
            dst[i++] = static_cast<uint8_t>(e);
        }
        // Past the end the reader gives zeros; what was decoded from them is refused here.
        if (usedBits > limitBits) return CMP_FAILED;
    }
    result_ = static_cast<int32_t>(tableBytes + (usedBits + 7) / 8);
    return result_;
}
