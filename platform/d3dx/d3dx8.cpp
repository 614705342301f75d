/*
 * Builds 4x4 float matrices, quaternions and 3-vectors, and forwards texture creation to the
 * device. The math helpers keep no state between calls, and those that take an out pointer return
 * it, so calls can be nested. Simple builders start from an identity or zeroed matrix and
 * overwrite a few cells; compound transforms chain them through the matrix product, left to right
 * in the order the steps act. Projection to the screen joins world, view and projection into one
 * matrix, and the way back inverts that same matrix.
 */
#include "platform/d3dx/d3dx8.h"

#include <cmath>
#include <cstring>
#include <utility>

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out) {
    std::memset(out, 0, sizeof *out);
    for (int i = 0; i < 4; ++i) out->m[i][i] = 1.0f;
    return out;
}

D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b) {
    // The product is built in a local because callers here pass the same matrix as out and as an
    // input; writing straight into it would destroy elements that later cells still read.
    D3DXMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] + a->m[i][2] * b->m[2][j] +
                        a->m[i][3] * b->m[3][j];
    *out = r;
    return out;
}

D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* out, float x, float y, float z) {
    D3DXMatrixIdentity(out);
    // The offset sits in the bottom row, which the implied 1 of (x, y, z, 1) picks up.
    out->m[3][0] = x;
    out->m[3][1] = y;
    out->m[3][2] = z;
    return out;
}

D3DXMATRIX* D3DXMatrixScaling(D3DXMATRIX* out, float x, float y, float z) {
    D3DXMatrixIdentity(out);
    out->m[0][0] = x;
    out->m[1][1] = y;
    out->m[2][2] = z;
    return out;
}

D3DXMATRIX* D3DXMatrixRotationX(D3DXMATRIX* out, float angle) {
    // The angle is in radians. A positive quarter turn takes +y to +z; the Y version takes +z to
    // +x and the Z version +x to +y.
    float c = std::cos(angle), s = std::sin(angle);
    D3DXMatrixIdentity(out);
    out->m[1][1] = c;
    out->m[1][2] = s;
    out->m[2][1] = -s;
    out->m[2][2] = c;
    return out;
}

D3DXMATRIX* D3DXMatrixRotationY(D3DXMATRIX* out, float angle) {
    float c = std::cos(angle), s = std::sin(angle);
    D3DXMatrixIdentity(out);
    out->m[0][0] = c;
    out->m[0][2] = -s;
    out->m[2][0] = s;
    out->m[2][2] = c;
    return out;
}

D3DXMATRIX* D3DXMatrixRotationZ(D3DXMATRIX* out, float angle) {
    float c = std::cos(angle), s = std::sin(angle);
    D3DXMatrixIdentity(out);
    out->m[0][0] = c;
    out->m[0][1] = s;
    out->m[1][0] = -s;
    out->m[1][1] = c;
    return out;
}

D3DXMATRIX* D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* out, float yaw, float pitch, float roll) {
    D3DXMATRIX z, x, y;
    D3DXMatrixRotationZ(&z, roll);
    D3DXMatrixRotationX(&x, pitch);
    D3DXMatrixRotationY(&y, yaw);
    D3DXMatrixMultiply(out, &z, &x);
    return D3DXMatrixMultiply(out, out, &y);
}

D3DXMATRIX* D3DXMatrixRotationQuaternion(D3DXMATRIX* out, const D3DXQUATERNION* q) {
    // Expects a unit quaternion, as nothing is normalised here. A quarter turn about z, (0, 0,
    // 0.707, 0.707), gives m[0][0] = 0, m[0][1] = 1 and m[1][0] = -1, the same as
    // D3DXMatrixRotationZ.
    float x = q->x, y = q->y, z = q->z, w = q->w;
    D3DXMatrixIdentity(out);
    out->m[0][0] = 1.0f - 2.0f * (y * y + z * z);
    out->m[0][1] = 2.0f * (x * y + z * w);
    out->m[0][2] = 2.0f * (x * z - y * w);
    out->m[1][0] = 2.0f * (x * y - z * w);
    out->m[1][1] = 1.0f - 2.0f * (x * x + z * z);
    out->m[1][2] = 2.0f * (y * z + x * w);
    out->m[2][0] = 2.0f * (x * z + y * w);
    out->m[2][1] = 2.0f * (y * z - x * w);
    out->m[2][2] = 1.0f - 2.0f * (x * x + y * y);
    return out;
}

D3DXMATRIX* D3DXMatrixTransformation(D3DXMATRIX* out, const D3DXVECTOR3* scaleCentre,
                                     const D3DXQUATERNION* scaleRotation, const D3DXVECTOR3* scale,
                                     const D3DXVECTOR3* rotationCentre, const D3DXQUATERNION* rotation,
                                     const D3DXVECTOR3* translation) {
    // m gathers the steps, each multiplied on the right so it acts after the earlier ones; t is
    // scratch, refilled before each use.
    D3DXMATRIX m, t;
    D3DXMatrixIdentity(&m);
    if (scale) {
        D3DXVECTOR3 c = scaleCentre ? *scaleCentre : D3DXVECTOR3{0, 0, 0};
        // Moving the centre to the origin and back keeps it fixed. Scaling by 2 about x = 1 takes
        // 3 to 2, then 4, then 5.
        D3DXMatrixTranslation(&t, -c.x, -c.y, -c.z);
        D3DXMatrixMultiply(&m, &m, &t);
        D3DXMATRIX r, ri;
        if (scaleRotation) {
            // Negating x, y and z inverts a unit quaternion. The inverse turns the scaling axes
            // onto the coordinate axes, and r turns them back after the scale.
            D3DXQUATERNION inv{-scaleRotation->x, -scaleRotation->y, -scaleRotation->z, scaleRotation->w};
            D3DXMatrixRotationQuaternion(&ri, &inv);
            D3DXMatrixRotationQuaternion(&r, scaleRotation);
            D3DXMatrixMultiply(&m, &m, &ri);
        }
        D3DXMatrixScaling(&t, scale->x, scale->y, scale->z);
        D3DXMatrixMultiply(&m, &m, &t);
        // r is filled only when scaleRotation is given, so this test must match the one above.
        if (scaleRotation) D3DXMatrixMultiply(&m, &m, &r);
        D3DXMatrixTranslation(&t, c.x, c.y, c.z);
        D3DXMatrixMultiply(&m, &m, &t);
    }
    if (rotation) {
        D3DXVECTOR3 c = rotationCentre ? *rotationCentre : D3DXVECTOR3{0, 0, 0};
        D3DXMatrixTranslation(&t, -c.x, -c.y, -c.z);
        D3DXMatrixMultiply(&m, &m, &t);
        D3DXMatrixRotationQuaternion(&t, rotation);
        D3DXMatrixMultiply(&m, &m, &t);
        D3DXMatrixTranslation(&t, c.x, c.y, c.z);
        D3DXMatrixMultiply(&m, &m, &t);
    }
    // Applied last, so the offset is neither scaled nor rotated.
    if (translation) {
        D3DXMatrixTranslation(&t, translation->x, translation->y, translation->z);
        D3DXMatrixMultiply(&m, &m, &t);
    }
    *out = m;
    return out;
}

D3DXQUATERNION* D3DXQuaternionIdentity(D3DXQUATERNION* out) {
    *out = D3DXQUATERNION{0, 0, 0, 1};
    return out;
}

D3DXQUATERNION* D3DXQuaternionRotationAxis(D3DXQUATERNION* out, const D3DXVECTOR3* axis, float angle) {
    float len = std::sqrt(axis->x * axis->x + axis->y * axis->y + axis->z * axis->z);
    float s = std::sin(angle / 2.0f);
    // An axis of zero length has no direction, so the result is no rotation and the division below
    // is avoided.
    if (len == 0.0f) return D3DXQuaternionIdentity(out);
    *out = D3DXQUATERNION{axis->x / len * s, axis->y / len * s, axis->z / len * s, std::cos(angle / 2.0f)};
    return out;
}

// For unit quaternions this matches D3DXMatrixMultiply on their matrices in the same a, b order. A
// quarter turn about z followed by one about x gives (0.5, -0.5, 0.5, 0.5), which takes +x to +z.
D3DXQUATERNION* D3DXQuaternionMultiply(D3DXQUATERNION* out, const D3DXQUATERNION* a, const D3DXQUATERNION* b) {
    // The Hamilton product b * a: a acts first.
    const D3DXQUATERNION p = *b, q = *a;
    *out = D3DXQUATERNION{p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y,
                          p.w * q.y - p.x * q.z + p.y * q.w + p.z * q.x,
                          p.w * q.z + p.x * q.y - p.y * q.x + p.z * q.w,
                          p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z};
    return out;
}

D3DXVECTOR3* D3DXVec3TransformCoord(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
    float x = v->x * m->m[0][0] + v->y * m->m[1][0] + v->z * m->m[2][0] + m->m[3][0];
    float y = v->x * m->m[0][1] + v->y * m->m[1][1] + v->z * m->m[2][1] + m->m[3][1];
    float z = v->x * m->m[0][2] + v->y * m->m[1][2] + v->z * m->m[2][2] + m->m[3][2];
    float w = v->x * m->m[0][3] + v->y * m->m[1][3] + v->z * m->m[2][3] + m->m[3][3];
    // With w of 0 there is no finite point, so the undivided values are returned; with w of 1, as
    // affine matrices give, dividing would change nothing.
    if (w != 0.0f && w != 1.0f) {
        x /= w;
        y /= w;
        z /= w;
    }
    *out = D3DXVECTOR3{x, y, z};
    return out;
}

D3DXVECTOR3* D3DXVec3Normalize(D3DXVECTOR3* out, const D3DXVECTOR3* v) {
    float len = std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z);
    if (len == 0.0f) *out = D3DXVECTOR3{0, 0, 0};
    else *out = D3DXVECTOR3{v->x / len, v->y / len, v->z / len};
    return out;
}

D3DXVECTOR3* D3DXVec3Cross(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
    *out = D3DXVECTOR3{a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x};
    return out;
}

float D3DXVec3Dot(const D3DXVECTOR3* a, const D3DXVECTOR3* b) { return a->x * b->x + a->y * b->y + a->z * b->z; }

// The left half of a starts as m and is reduced to the identity; the same row operations turn the
// right half from the identity into the inverse. Since m is copied first, out may be m.
D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* out, float* determinant, const D3DXMATRIX* m) {
    // Gauss-Jordan with partial pivoting, in double.
    double a[4][8];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            a[i][j] = m->m[i][j];
            a[i][j + 4] = i == j;
        }
    double det = 1.0;
    for (int c = 0; c < 4; ++c) {
        int p = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
        // The pivot is the largest entry left in the column, so zero means the matrix is singular.
        // The finite test also stops on NaN or infinity. Neither output has been written yet.
        if (!(a[p][c] != 0.0) || !std::isfinite(a[p][c])) return nullptr;
        if (p != c) {
            for (int j = 0; j < 8; ++j) std::swap(a[p][j], a[c][j]);
            // Each row swap flips the determinant's sign.
            det = -det;
        }
        // The determinant is the product of the pivots, so this must come before the row is scaled
        // to make its pivot 1.
        det *= a[c][c];
        double inv = 1.0 / a[c][c];
        for (int j = 0; j < 8; ++j) a[c][j] *= inv;
        for (int r = 0; r < 4; ++r) {
            if (r == c) continue;
            // Saved first, because the loop overwrites a[r][c] when j reaches c.
            double f = a[r][c];
            for (int j = 0; j < 8; ++j) a[r][j] -= f * a[c][j];
        }
    }
    if (determinant) *determinant = static_cast<float>(det);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out->m[i][j] = static_cast<float>(a[i][j + 4]);
    return out;
}

D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                               const D3DXVECTOR3* up) {
    D3DXVECTOR3 d{at->x - eye->x, at->y - eye->y, at->z - eye->z}, z, x, y;
    D3DXVec3Normalize(&z, &d);
    // up x z points right: (0, 1, 0) x (0, 0, 1) = (1, 0, 0). If eye equals at, z is zero and so
    // are the other axes; up must not be parallel to the view direction either.
    D3DXVec3Cross(&d, up, &z);
    D3DXVec3Normalize(&x, &d);
    // Needs no normalising, since z and x are already perpendicular unit vectors.
    D3DXVec3Cross(&y, &z, &x);
    D3DXMatrixIdentity(out);
    // The axes go into columns, so v x M takes the dot product with each. The bottom row brings
    // the eye to the origin: from (0, 0, -5) looking at the origin, m[3][2] is 5.
    const D3DXVECTOR3* axes[3] = {&x, &y, &z};
    for (int j = 0; j < 3; ++j) {
        out->m[0][j] = axes[j]->x;
        out->m[1][j] = axes[j]->y;
        out->m[2][j] = axes[j]->z;
        out->m[3][j] = -D3DXVec3Dot(axes[j], eye);
    }
    return out;
}

D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, float fovY, float aspect, float zNear, float zFar) {
    float yScale = 1.0f / std::tan(fovY / 2.0f);
    // Zeroed rather than set to identity, because m[3][3] must be 0 for w to be view z alone.
    // zNear and zFar must differ, and fovY is in radians.
    std::memset(out, 0, sizeof *out);
    out->m[0][0] = yScale / aspect;
    out->m[1][1] = yScale;
    out->m[2][2] = zFar / (zFar - zNear);
    out->m[2][3] = 1.0f;
    // With near 1 and far 101, the terms are 1.01 and -1.01: z = 1 gives 0, and z = 101 gives 101
    // / 101 = 1.
    out->m[3][2] = -zNear * zFar / (zFar - zNear);
    return out;
}

namespace {

// Multiplies in the order the transforms act: world, then view, then projection.
D3DXMATRIX Combined(const D3DXMATRIX* projection, const D3DXMATRIX* view, const D3DXMATRIX* world) {
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    if (world) D3DXMatrixMultiply(&m, &m, world);
    if (view) D3DXMatrixMultiply(&m, &m, view);
    if (projection) D3DXMatrixMultiply(&m, &m, projection);
    return m;
}

}  // namespace

D3DXVECTOR3* D3DXVec3Project(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DVIEWPORT8* vp,
                             const D3DXMATRIX* projection, const D3DXMATRIX* view, const D3DXMATRIX* world) {
    // Maps x and y from -1..1 onto the viewport, with y flipped because screen y grows downward.
    // In a 640 by 480 viewport at 0, 0, the centre lands on (320, 240) and y = 1 on row 0.
    D3DXMATRIX m = Combined(projection, view, world);
    D3DXVECTOR3 p;
    D3DXVec3TransformCoord(&p, v, &m);
    *out = D3DXVECTOR3{vp->X + (1.0f + p.x) * vp->Width / 2.0f, vp->Y + (1.0f - p.y) * vp->Height / 2.0f,
                       vp->MinZ + p.z * (vp->MaxZ - vp->MinZ)};
    return out;
}

D3DXVECTOR3* D3DXVec3Unproject(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DVIEWPORT8* vp,
                               const D3DXMATRIX* projection, const D3DXMATRIX* view, const D3DXMATRIX* world) {
    D3DXMATRIX m = Combined(projection, view, world), inv;
    if (!D3DXMatrixInverse(&inv, nullptr, &m)) return nullptr;
    // An empty viewport side or depth range would divide by zero, so that coordinate becomes 0
    // instead.
    float dz = vp->MaxZ - vp->MinZ;
    D3DXVECTOR3 p{vp->Width ? 2.0f * (v->x - vp->X) / vp->Width - 1.0f : 0.0f,
                  vp->Height ? 1.0f - 2.0f * (v->y - vp->Y) / vp->Height : 0.0f,
                  dz != 0.0f ? (v->z - vp->MinZ) / dz : 0.0f};
    // The inverse of a perspective matrix generally yields w other than 1; the division in this
    // call restores the point.
    return D3DXVec3TransformCoord(out, &p, &inv);
}

HRESULT D3DXCreateTexture(IDirect3DDevice8* device, UINT width, UINT height, UINT mipLevels, DWORD usage,
                          D3DFORMAT format, D3DPOOL pool, IDirect3DTexture8** texture) {
    if (!device || !texture) return D3DERR_INVALIDCALL;
    // Only D3DX_DEFAULT is translated; other level counts, and the device's result, pass through
    // unchanged.
    return device->CreateTexture(width, height, mipLevels == D3DX_DEFAULT ? 0 : mipLevels, usage, format, pool,
                                 texture);
}
