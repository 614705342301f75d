// Builds the model and motion entries of the hierarchical models, field by field, for
// ArcWriter::AddModel and ArcWriter::AddMotion.
//
//   Bytes model = Model({{-1, {0, 0, 0}, {{0, 0, 0, 0, 0}, ...}}});
//   Bytes motion = Motion({Alpha(1, 1.0f), {1, 1, 3, {{0, 0}, {1.57f, 1}}}});
#pragma once
#include <cstdint>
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

Bytes TrackRecord(const Track& t);
Bytes Motion(const std::vector<Track>& tracks);
// A constant alpha for a node.
Track Alpha(int32_t node, float value);

}  // namespace pavo::test
