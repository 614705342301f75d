// Builds MDL entries field by field, for ArcWriter::AddMdl: parts with their vertices,
// bones and material groups with their channels. Motion records come from ModelEntries.h.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ModelEntries.h"

namespace pavo::test {

struct MdlVertex {
    float x, y, z;
    float weight1 = 0, weight2 = 0;
    std::array<uint8_t, 4> bones = {};
    float nx = 0, ny = 0, nz = -1;
    uint32_t diffuse = 0xFFFFFFFFu;
    float u = 0, v = 0;
};

struct MdlBoneSpec {
    std::string name;
    std::array<float, 3> head, tail;
};

struct MdlChannelSpec {
    float value = 0;
    std::vector<Key> keys;  // none: an unkeyed channel
    int32_t pre = 1, post = 1;
};

struct MdlGroupSpec {
    int32_t first = 0, count = 0;
    std::string name = "g";
    uint32_t flags = 0;  // bit 0: textured
    uint32_t hit = 0;
    // Red, green, blue, emissive, diffuse, specular, power / 100, transparency.
    std::array<MdlChannelSpec, 8> channels = {MdlChannelSpec{1}, {1}, {1}, {0}, {1}, {0}, {0}, {0}};
};

struct MdlPartSpec {
    std::string name = "part";
    int32_t parent = -1;  // record index, -1 top level
    std::array<float, 3> position = {}, boxMin = {}, boxMax = {};
    std::vector<MdlVertex> vertices;  // three per triangle
    std::vector<MdlBoneSpec> bones;
    std::vector<MdlGroupSpec> groups;
    std::optional<int32_t> triangles;  // the header's count; none: vertices / 3
};

Bytes MdlRecord(const MdlPartSpec& part);
Bytes MdlEntry(const std::vector<MdlPartSpec>& parts);

// Two triangles covering the square from (x0, y0) to (x1, y1) at depth z, wound so that the
// default camera (looking along +z) sees their front, with u and v running 0 to 1.
std::vector<MdlVertex> MdlSquare(float x0, float y0, float x1, float y1, float z = 0);
// One plain part of that square in one group over both triangles, its box around it.
MdlPartSpec MdlSquarePart(float x0, float y0, float x1, float y1, float z = 0);

}  // namespace pavo::test
