/*
 * Turns part specs into the bytes of an MDL entry. MdlEntry has MdlRecord lay out each part as a
 * header followed by its vertices, bones and groups, then joins the records behind the offset
 * table made by Table. Keys go through the same PutKeys as motion records, so both share one key
 * layout.
 */
#include "tests/support/MdlWriter.h"

#include <algorithm>
#include <cstring>

namespace pavo::test {

namespace {

// Pads with zeros to 16 bytes and cuts longer names; a name of 16 or more leaves no terminating
// zero.
void PutName(Bytes& out, const std::string& name) {
    Bytes field(16, 0);
    std::copy_n(name.begin(), std::min<size_t>(name.size(), 16), field.begin());
    out.insert(out.end(), field.begin(), field.end());
}

void Put3(Bytes& out, const std::array<float, 3>& v) {
    for (float f : v) PutF32(out, f);
}

}  // namespace

// The header takes 72 bytes, a vertex 64, a bone 56 and a group 36 plus its channels.
Bytes MdlRecord(const MdlPartSpec& p) {
    Bytes r;
    PutName(r, p.name);
    PutU32(r, static_cast<uint32_t>(p.parent));
    Put3(r, p.position);
    Put3(r, p.boxMin);
    Put3(r, p.boxMax);
    // An explicit count replaces only this header word: 6 vertices give 2 by default, and all 6
    // are written whatever the count says.
    PutU32(r, static_cast<uint32_t>(p.triangles.value_or(static_cast<int32_t>(p.vertices.size() / 3))));
    PutU32(r, static_cast<uint32_t>(p.bones.size()));
    PutU32(r, static_cast<uint32_t>(p.groups.size()));
    PutU32(r, 0);
    for (const MdlVertex& v : p.vertices) {
        for (float f : {v.x, v.y, v.z, v.weight1, v.weight2}) PutF32(r, f);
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
            // An unkeyed channel ends after 8 bytes; its pre and post are not written.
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
    return Table(records);
}

std::vector<MdlVertex> MdlSquare(float x0, float y0, float x1, float y1, float z) {
    const MdlVertex tl{x0, y1, z}, tr{x1, y1, z}, bl{x0, y0, z}, br{x1, y0, z};
    auto uv = [](MdlVertex v, float u, float w) {
        v.u = u, v.v = w;
        return v;
    };
    // v is 0 along y1 and 1 along y0, so the texture's top row lies on the y1 edge.
    return {uv(tl, 0, 0), uv(tr, 1, 0), uv(bl, 0, 1), uv(tr, 1, 0), uv(br, 1, 1), uv(bl, 0, 1)};
}

MdlPartSpec MdlSquarePart(float x0, float y0, float x1, float y1, float z) {
    MdlPartSpec p;
    p.vertices = MdlSquare(x0, y0, x1, y1, z);
    p.boxMin = {x0, y0, z};
    p.boxMax = {x1, y1, z};
    MdlGroupSpec g;
    g.count = 2;
    p.groups = {g};
    return p;
}

}  // namespace pavo::test
