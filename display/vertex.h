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
// The models' transform: scale about a centre, rotation about a centre by yaw r[1], pitch
// r[0] and roll r[2], translation; a centre of (0, 0, 0) is left out.
D3DXMATRIX* MakeModelTransform(D3DXMATRIX* out, const float* scaleCentre, const float* scale,
                               const float* rotationCentre, const float* rotation, const float* translation);
// The screen-space transform of a node: its scale, rotation and position tracks (x and y of
// the position) with the shake and follow offsets added; a missing track is left at rest.
void MakeScreenTransform(const CqMotion& node, D3DXMATRIX* out);
// Truncation toward zero held inside the int range; NaN gives 0.
int32_t TruncInt(float v);
// A colour level of 0..255 as a byte: below 2 gives 0, above 254 gives 255, else truncated.
uint32_t ColourByte(float c);
// One vertex of seven (x, y, z, rhw, diffuse, u, v) or nine words; nothing when dst is null.
void SetValues7(void* dst, const uint32_t* words);
void SetValues9(void* dst, const uint32_t* words);
