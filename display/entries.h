// Reading the model and motion entries of the archives: little-endian fields, the offset
// table that heads every entry, and key tracks copied into curves.
#pragma once
#include <cstddef>
#include <cstdint>

class CqCurve;

// A key of the motion entries: value, time in seconds, shape, tension, continuity, bias and
// four handle words.
constexpr size_t MOTION_KEY_SIZE = 40;

uint32_t LeU32(const uint8_t* p);
int32_t LeI32(const uint8_t* p);
float LeF32(const uint8_t* p);

// Frames per second of motion time: 60 over the frame_per_field setting, as a whole number.
float KeyTimeScale();

// Record count of an entry's offset table, or -1 when the table does not fit the data.
int64_t RecordCount(const uint8_t* data, int32_t size);

// The data of an archive entry with the given tag; null (nothing to free) otherwise.
uint8_t* ReadEntry(const char* file, int32_t entry, uint32_t tag, int32_t* size);

// The curve's keys become count keys read from keys (count x 40 bytes the caller checked),
// values x valueScale, times x KeyTimeScale(). False (the curve keeps no keys) when count < 1
// or the keys cannot be made.
bool CopyKeyTrack(CqCurve* curve, int32_t pre, int32_t post, int32_t count, const uint8_t* keys,
                  float valueScale = 1.0f);
