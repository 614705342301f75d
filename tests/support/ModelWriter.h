// Builds the data of model and motion entries: the offset table, motion records and MDL
// parts (vertices, bones, material groups with their channels), laid out as the engine
// reads them, for ArcWriter::AddMdl, AddMdlMotion and AddMotion.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ArcWriter.h"

namespace pavo::test {

void PutF32(Bytes& out, float f);

// N + 1 offset words (the last one ends the data), then the records.
Bytes EntryTable(const std::vector<Bytes>& records);

struct MotionKey {
    float value;
    float seconds;
    int32_t shape = 3;  // linear
};

// A motion record: name (16 bytes), kind, node or part, channel, eight floats (words 7 to 14;
// floats 4 to 6 are a bone's rest yaw, pitch and roll), pre, post, key count, the keys.
Bytes MotionRecord(const std::string& name, int32_t kind, int32_t node, int32_t channel,
                   const std::vector<MotionKey>& keys, const std::array<float, 8>& floats = {}, int32_t pre = 1,
                   int32_t post = 1);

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
    std::vector<MotionKey> keys;  // none: an unkeyed channel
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
