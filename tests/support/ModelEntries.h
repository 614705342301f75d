// Builds the model and motion entries of the hierarchical models, field by field, for
// ArcWriter::AddModel and ArcWriter::AddMotion.
//
//   Bytes model = Model({{-1, {0, 0, 0}, {{0, 0, 0, 0, 0}, ...}}});
//   Bytes motion = Motion({Alpha(1, 1.0f), {1, 1, 3, {{0, 0}, {1.57f, 1}}}});
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/ArcWriter.h"

namespace pavo::test {

void PutF32(Bytes& out, float f);

struct Point {
    float x, y, z, u, v;
};
struct ModelNode {
    int32_t parent;
    float pivot[3];
    std::vector<Point> points;  // four per quad
    float boxMin[3] = {0, 0, 0};
    float boxMax[3] = {0, 0, 0};
};

// Offset table of N + 1 words (the last one ends the data), then the records.
Bytes Table(const std::vector<Bytes>& records);
Bytes ModelRecord(const ModelNode& n);
Bytes Model(const std::vector<ModelNode>& nodes);

struct Key {
    float value, seconds;
    int32_t shape = 3;  // linear
};
struct Track {
    int32_t kind, node, channel;
    std::vector<Key> keys;
    int32_t pre = 1, post = 1;
};

// A motion record: name (16 bytes), kind, node or part, channel, eight floats (floats 4 to 6
// are a bone's rest yaw, pitch and roll), pre, post, key count, the keys.
Bytes MotionRecord(const std::string& name, int32_t kind, int32_t node, int32_t channel, const std::vector<Key>& keys,
                   const std::array<float, 8>& floats = {}, int32_t pre = 1, int32_t post = 1);
// The keys of a motion record, 40 bytes each.
void PutKeys(Bytes& out, const std::vector<Key>& keys);
// A record named "nnnn..." whose eight floats are 9.0.
Bytes TrackRecord(const Track& t);
Bytes Motion(const std::vector<Track>& tracks);
// A constant alpha for a node.
Track Alpha(int32_t node, float value);

}  // namespace pavo::test
