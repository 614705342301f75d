/*
 * Turns colours, motion tracks and raw words into the values Direct3D drawing takes.
 * MakeScreenTransform reads a node's tracks and offsets into plain arrays and passes them to
 * MakeTransform2D, which builds the matrix; the other functions stand alone, and none keeps state
 * between calls.
 */
#include "display/vertex.h"

#include <climits>
#include <cstring>

#include "display/CqMotion.h"

// A component of 300 gives 255 in the diffuse and 45 in the specular; 600 gives 255 in both. Alpha
// above 255 is simply cut, since its excess is not written.
void PackColors(const float* c, uint32_t* diffuse, uint32_t* specular) {
    uint32_t base[4], excess[4];
    for (int i = 0; i < 4; ++i) {
        float v = c[i];
        // The negated test also catches NaN, which fails every comparison and must not reach the
        // integer casts below.
        if (!(v >= 0.0f)) {
            base[i] = 0, excess[i] = 0;
        } else if (v > 255.0f) {
            base[i] = 255;
            float e = v - 255.0f;
            excess[i] = e > 255.0f ? 255 : static_cast<uint32_t>(e);
        } else {
            base[i] = static_cast<uint32_t>(v), excess[i] = 0;
        }
    }
    if (diffuse) *diffuse = base[3] << 24 | base[0] << 16 | base[1] << 8 | base[2];
    if (specular) *specular = base[3] << 24 | excess[0] << 16 | excess[1] << 8 | excess[2];
}

D3DXMATRIX* MakeTransform2D(D3DXMATRIX* out, const float* scaleCentre, const float* scale,
                            const float* rotationCentre, const float* rotation, const float* translation) {
    D3DXQUATERNION q;
    D3DXQuaternionIdentity(&q);
    if (rotationCentre && rotation) {
        static const D3DXVECTOR3 kAxes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        for (int i = 0; i < 3; ++i) {
            if (rotation[i] == 0.0f) continue;
            D3DXQUATERNION r;
            D3DXQuaternionRotationAxis(&r, &kAxes[i], rotation[i]);
            // The product applies q first and r second, which yields the x, y, z order; swapping
            // the operands would reverse it.
            D3DXQuaternionMultiply(&q, &q, &r);
        }
    }
    D3DXVECTOR3 sc{0, 0, 0}, s{1, 1, 1}, rc{0, 0, 0}, t{0, 0, 0};
    if (scaleCentre) sc = D3DXVECTOR3{scaleCentre[0], scaleCentre[1], scaleCentre[2]};
    if (scale) s = D3DXVECTOR3{scale[0], scale[1], scale[2]};
    if (rotationCentre) rc = D3DXVECTOR3{rotationCentre[0], rotationCentre[1], rotationCentre[2]};
    if (translation) t = D3DXVECTOR3{translation[0], translation[1], translation[2]};
    // The scaling axes are not turned.
    return D3DXMatrixTransformation(out, &sc, nullptr, &s, &rc, &q, &t);
}

void SetValues7(void* dst, const uint32_t* words) {
    if (dst) std::memcpy(dst, words, 7 * sizeof(uint32_t));
}

void SetValues9(void* dst, const uint32_t* words) {
    if (dst) std::memcpy(dst, words, 9 * sizeof(uint32_t));
}

void MakeScreenTransform(const CqMotion& node, D3DXMATRIX* out) {
    float scale[3] = {1, 1, 1}, scaleCentre[3] = {}, rotation[3] = {}, rotationCentre[3] = {}, move[3] = {};
    if (node.Scale()) node.Scale()->Get(scale);
    if (node.ScaleCentre()) node.ScaleCentre()->Get(scaleCentre);
    if (node.Rotation()) node.Rotation()->Get(rotation);
    if (node.RotationCentre()) node.RotationCentre()->Get(rotationCentre);
    if (node.Position()) {
        const float* p = node.Position()->Get(nullptr);
        move[0] = p[0];
        move[1] = p[1];
    }
    float offset[4];
    // The casts give both controllers one element type for the list. Only the first two values of
    // each are added, so z stays 0.
    for (const CqOutputCtl* ctl : {static_cast<CqOutputCtl*>(node.ShakeCtl()), static_cast<CqOutputCtl*>(node.FollowCtl())}) {
        if (!ctl) continue;
        ctl->CtlGetValue(offset);
        move[0] += offset[0];
        move[1] += offset[1];
    }
    MakeTransform2D(out, scaleCentre, scale, rotationCentre, rotation, move);
}

int32_t TruncInt(float v) {
    if (!(v == v)) return 0;
    // The constant rounds up to 2147483648 as a float. The largest float below it is 2147483520,
    // so what passes both range tests fits the cast, which is undefined outside the int range.
    if (v >= 2147483647.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}
