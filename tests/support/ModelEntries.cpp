/*
 * Builds model and motion entries as byte strings. Model and Motion turn each node or track into a
 * record of its own, and Table puts the offsets in front. Record sizes are known only once the
 * records are built, so the table is written last.
 */
#include "tests/support/ModelEntries.h"

#include <algorithm>
#include <cstring>

namespace pavo::test {

// Copies the bit pattern, so 1.0f goes out as the word 0x3F800000.
void PutF32(Bytes& out, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    PutU32(out, u);
}

// Offsets count from the start of the table. Records of 10 and 20 bytes give 12, 22 and 42; no
// records give the single word 4.
Bytes Table(const std::vector<Bytes>& records) {
    Bytes out;
    uint32_t at = 4 * static_cast<uint32_t>(records.size() + 1);
    for (const Bytes& r : records) {
        PutU32(out, at);
        at += static_cast<uint32_t>(r.size());
    }
    PutU32(out, at);
    for (const Bytes& r : records) out.insert(out.end(), r.begin(), r.end());
    return out;
}

Bytes ModelRecord(const ModelNode& n) {
    Bytes r;
    PutU32(r, static_cast<uint32_t>(n.parent));
    for (float f : n.pivot) PutF32(r, f);
    for (float f : n.boxMin) PutF32(r, f);
    for (float f : n.boxMax) PutF32(r, f);
    // Rounds down: 6 points count as 1 quad, though all 6 are written below.
    PutU32(r, static_cast<uint32_t>(n.points.size() / 4));
    PutU32(r, 0);
    for (const Point& p : n.points)
        for (float f : {p.x, p.y, p.z, p.u, p.v}) PutF32(r, f);
    return r;
}

Bytes Model(const std::vector<ModelNode>& nodes) {
    std::vector<Bytes> records;
    for (const ModelNode& n : nodes) records.push_back(ModelRecord(n));
    return Table(records);
}

void PutKeys(Bytes& out, const std::vector<Key>& keys) {
    for (const Key& k : keys) {
        PutF32(out, k.value);
        PutF32(out, k.seconds);
        PutU32(out, static_cast<uint32_t>(k.shape));
        // Seven zero floats fill the key up to ten words.
        for (int i = 0; i < 7; ++i) PutF32(out, 0.0f);
    }
}

Bytes MotionRecord(const std::string& name, int32_t kind, int32_t node, int32_t channel, const std::vector<Key>& keys,
                   const std::array<float, 8>& floats, int32_t pre, int32_t post) {
    Bytes r(16, 0);
    std::copy_n(name.begin(), std::min<size_t>(name.size(), 16), r.begin());
    PutU32(r, static_cast<uint32_t>(kind));
    PutU32(r, static_cast<uint32_t>(node));
    PutU32(r, static_cast<uint32_t>(channel));
    for (float f : floats) PutF32(r, f);
    PutU32(r, static_cast<uint32_t>(pre));
    PutU32(r, static_cast<uint32_t>(post));
    PutU32(r, static_cast<uint32_t>(keys.size()));
    PutKeys(r, keys);
    return r;
}

// The 16 letters fill the whole name field, leaving no terminator in it.
Bytes TrackRecord(const Track& t) {
    std::array<float, 8> nines;
    nines.fill(9.0f);
    return MotionRecord(std::string(16, 'n'), t.kind, t.node, t.channel, t.keys, nines, t.pre, t.post);
}

Bytes Motion(const std::vector<Track>& tracks) {
    std::vector<Bytes> records;
    for (const Track& t : tracks) records.push_back(TrackRecord(t));
    return Table(records);
}

// One key at second 0, with the default shape, pre and post, makes a record of 72 + 40 = 112
// bytes.
Track Alpha(int32_t node, float value) { return {1, node, 13, {{value, 0}}}; }

}  // namespace pavo::test
