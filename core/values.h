// Word setters for colours, rectangles and vectors. The destination's type picks the
// overload, so floats are stored as floats and integers as integers.
#pragma once
#include <cstdint>

// Nothing happens when the destination is null.
void SetValues4(float* destination, float v0, float v1, float v2, float v3);
void SetValues4(int32_t* destination, int32_t v0, int32_t v1, int32_t v2, int32_t v3);
void SetValues4(uint32_t* destination, uint32_t v0, uint32_t v1, uint32_t v2, uint32_t v3);
void SetValues8(float* destination, float v0, float v1, float v2, float v3, float v4, float v5, float v6,
                float v7);
void SetValues8(int32_t* destination, int32_t v0, int32_t v1, int32_t v2, int32_t v3, int32_t v4, int32_t v5,
                int32_t v6, int32_t v7);
// Copies eight 32-bit words; nothing when either pointer is null.
void CopyValues8(void* destination, const void* source);
