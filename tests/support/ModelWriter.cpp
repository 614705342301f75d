/*
 * Serialises motion records and MDL parts into entry data. Each record is assembled in a buffer of
 * its own by appending fields in file order, and EntryTable then joins the finished records behind
 * their offsets. The small Put helpers fix the width of names, vectors and keys, so a change in
 * one of them moves every later field of the records that use it.
 */
#include "tests/support/ModelWriter.h"

#include <algorithm>
#include <cstring>

namespace pavo::test {

void PutF32(Bytes& out, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    PutU32(out, u);
}

// The first record starts right after the N + 1 words, and each offset adds the size of the record
// before it. A reader gets the size of record i as word i + 1 minus word i, which is why the end
// offset is needed too.
Bytes EntryTable(const std::vector<Bytes>& records) {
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

namespace {

void PutName(Bytes& out, const std::string& name) {
    Bytes field(16, 0);
    std::copy_n(name.begin(), std::min<size_t>(name.size(), 16), field.begin());
    out.insert(out.end(), field.begin(), field.end());
}

// Writes no count, so the caller must put the key count in front, as MotionRecord and MdlRecord
// do.
void PutKeys(Bytes& out, const std::vector<MotionKey>& keys) {
    for (const MotionKey& k : keys) {
        PutF32(out, k.value);
        PutF32(out, k.seconds);
        PutU32(out, static_cast<uint32_t>(k.shape));
        for (int i = 0; i < 7; ++i) PutF32(out, 0.0f);
    }
}

void Put3(Bytes& out, const std::array<float, 3>& v) {
    for (float f : v) PutF32(out, f);
}

}  // namespace

// The fixed fields take 72 bytes and each key 40, so a record with two keys is 152 bytes long.
Bytes MotionRecord(const std::string& name, int32_t kind, int32_t node, int32_t channel,
                   const std::vector<MotionKey>& keys, const std::array<float, 8>& floats, int32_t pre, int32_t post) {
    Bytes r;
    PutName(r, name);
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

Bytes MdlRecord(const MdlPartSpec& p) {
    Bytes r;
    PutName(r, p.name);
    // The cast keeps the bits, so a top-level part's -1 is stored as 0xFFFFFFFF.
    PutU32(r, static_cast<uint32_t>(p.parent));
    Put3(r, p.position);
    Put3(r, p.boxMin);
    Put3(r, p.boxMax);
    PutU32(r, static_cast<uint32_t>(p.triangles.value_or(static_cast<int32_t>(p.vertices.size() / 3))));
    PutU32(r, static_cast<uint32_t>(p.bones.size()));
    PutU32(r, static_cast<uint32_t>(p.groups.size()));
    PutU32(r, 0);
    for (const MdlVertex& v : p.vertices) {
        for (float f : {v.x, v.y, v.z, v.weight1, v.weight2}) PutF32(r, f);
        // The four bone indices are single bytes that together fill one word, which keeps the
        // normal after them on a word boundary.
        r.insert(r.end(), v.bones.begin(), v.bones.end());
        for (float f : {v.nx, v.ny, v.nz}) PutF32(r, f);
        PutU32(r, v.diffuse);
        PutU32(r, 0);
        PutF32(r, v.u);
        PutF32(r, v.v);
        r.insert(r.end(), 12, 0);
    }
    for (const MdlBoneSpec& b : p.bones) {
        PutName(r, b.name);
        Put3(r, b.head);
        Put3(r, b.tail);
        r.insert(r.end(), 16, 0);
    }
    for (const MdlGroupSpec& g : p.groups) {
        PutU32(r, static_cast<uint32_t>(g.first));
        PutU32(r, static_cast<uint32_t>(g.count));
        PutU32(r, 0);
        PutName(r, g.name);
        PutU32(r, g.flags);
        PutU32(r, g.hit);
        for (const MdlChannelSpec& c : g.channels) {
            PutF32(r, c.value);
            PutU32(r, c.keys.empty() ? 0 : 1);
            // The key flag decides the length: 8 bytes without keys, 20 plus 40 per key with them.
            // Eight unkeyed channels therefore take 64 bytes.
            if (c.keys.empty()) continue;
            PutU32(r, static_cast<uint32_t>(c.pre));
            PutU32(r, static_cast<uint32_t>(c.post));
            PutU32(r, static_cast<uint32_t>(c.keys.size()));
            PutKeys(r, c.keys);
        }
    }
    return r;
}

Bytes MdlEntry(const std::vector<MdlPartSpec>& parts) {
    std::vector<Bytes> records;
    for (const MdlPartSpec& p : parts) records.push_back(MdlRecord(p));
    return EntryTable(records);
}

// The triangles are tl, tr, bl and tr, br, bl. Both run the same way round, so both show the same
// face; swapping two corners in one would turn it away.
std::vector<MdlVertex> MdlSquare(float x0, float y0, float x1, float y1, float z) {
    const MdlVertex tl{x0, y1, z}, tr{x1, y1, z}, bl{x0, y0, z}, br{x1, y0, z};
    auto uv = [](MdlVertex v, float u, float w) {
        v.u = u, v.v = w;
        return v;
    };
    return {uv(tl, 0, 0), uv(tr, 1, 0), uv(bl, 0, 1), uv(tr, 1, 0), uv(br, 1, 1), uv(bl, 0, 1)};
}

MdlPartSpec MdlSquarePart(float x0, float y0, float x1, float y1, float z) {
    MdlPartSpec p;
    p.vertices = MdlSquare(x0, y0, x1, y1, z);
    p.boxMin = {x0, y0, z};
    p.boxMax = {x1, y1, z};
    MdlGroupSpec g;
    // Counts triangles, not vertices: the six vertices of the square make two.
    g.count = 2;
    p.groups = {g};
    return p;
}

}  // namespace pavo::test
