// Vertex colours, the 2D transform and vertex writers shared by the drawers.
#pragma once
#include <cstdint>

#include "platform/d3dx/d3dx8.h"

class CqMotion;

// Diffuse: the components held to 0..255 as A8R8G8B8. Specular: the excess of r, g, b
// above 255 (at most 255) in the low bytes and the held alpha on top. Either out may be null.
void PackColors(const float* colour, uint32_t* diffuse, uint32_t* specular);
// Scale about a centre, rotation (x, then y, then z, radians) about a centre, translation;
// a null centre/rotation pair leaves the rotation out.
D3DXMATRIX* MakeTransform2D(D3DXMATRIX* out, const float* scaleCentre, const float* scale,
                            const float* rotationCentre, const float* rotation, const float* translation);
// The screen-space transform of a node: its scale, rotation and position tracks (x and y of
// the position) with the shake and follow offsets added; a missing track is left at rest.
void MakeScreenTransform(const CqMotion& node, D3DXMATRIX* out);
// Truncation toward zero held inside the int range; NaN gives 0.
int32_t TruncInt(float v);
// One vertex of seven (x, y, z, rhw, diffuse, u, v) or nine words; nothing when dst is null.
void SetValues7(void* dst, const uint32_t* words);
void SetValues9(void* dst, const uint32_t* words);
