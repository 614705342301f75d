#include "tests/support/ModelEntries.h"

#include <cstring>

namespace pavo::test {

void PutF32(Bytes& out, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    PutU32(out, u);
}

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

Bytes TrackRecord(const Track& t) {
    Bytes r(16, 'n');
    PutU32(r, static_cast<uint32_t>(t.kind));
    PutU32(r, static_cast<uint32_t>(t.node));
    PutU32(r, static_cast<uint32_t>(t.channel));
    for (int i = 0; i < 8; ++i) PutF32(r, 9.0f);
    PutU32(r, static_cast<uint32_t>(t.pre));
    PutU32(r, static_cast<uint32_t>(t.post));
    PutU32(r, static_cast<uint32_t>(t.keys.size()));
    for (const Key& k : t.keys) {
        PutF32(r, k.value);
        PutF32(r, k.seconds);
        PutU32(r, static_cast<uint32_t>(k.shape));
        for (int i = 0; i < 7; ++i) PutF32(r, 0.0f);
    }
    return r;
}

Bytes Motion(const std::vector<Track>& tracks) {
    std::vector<Bytes> records;
    for (const Track& t : tracks) records.push_back(TrackRecord(t));
    return Table(records);
}

Track Alpha(int32_t node, float value) { return {1, node, 13, {{value, 0}}}; }

}  // namespace pavo::test
