// Vertex processing: reading vertices, transform, lighting, fog, near-plane clipping and
// assembling primitives for the rasteriser.
#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/d3d8/d3d8_internal.h"

using namespace d3d8;

namespace {

// Checks draw calls, reads vertices from raw bytes and turns them into screen-space points, lines
// and triangles. The public Draw calls reduce their arguments to a block of memory with its size
// and pass it to Draw, which validates the layout before anything is read. Untransformed vertices
// go through TransformVertex, and Light when lighting is on, then ClippedTriangle or a plain
// projection; pre-transformed ones are used as they stand. Draw sets eye_, fogColour_,
// perspective_ and drawTexture_ for the steps that follow, so those must not be called outside it.
float StateFloat(DWORD v) {
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

// Treats the vector as a row on the left of the matrix, so translation sits in the matrix's fourth
// row. in and out must be different arrays, as out is filled while in is still being read.
void Mul(const double in[4], const D3DMATRIX& m, double out[4]) {
    for (int j = 0; j < 4; ++j)
        out[j] = in[0] * m.m[0][j] + in[1] * m.m[1][j] + in[2] * m.m[2][j] + in[3] * m.m[3][j];
}

// A vector with zero or non-finite length becomes zero instead of NaN, so dot products with it
// come out as zero and it adds no light.
void Normalise(double v[3]) {
    const double d = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (d > 0.0 && std::isfinite(d))
        for (int i = 0; i < 3; ++i) v[i] /= d;
    else v[0] = v[1] = v[2] = 0.0;
}

// Blend values that precede the normal, 0 for XYZ and XYZRHW.
int Betas(DWORD fvf) {
    const DWORD position = fvf & D3DFVF_POSITION_MASK;
    // The position codes from XYZB1 on go up in steps of two: XYZB1 is 6 and gives 1, XYZB3 is 10
    // and gives 3.
    return position >= D3DFVF_XYZB1 ? static_cast<int>(position - 4) / 2 : 0;
}

// The inverse of a 4 x 4 matrix by Gauss-Jordan elimination; false when it is singular.
bool Invert(const D3DMATRIX& m, double out[4][4]) {
    double a[4][8];
    // The left half holds the matrix and the right half the identity; the row operations that turn
    // the left into the identity turn the right into the inverse.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j) a[i][j] = j < 4 ? m.m[i][j] : (j - 4 == i ? 1.0 : 0.0);
    for (int c = 0; c < 4; ++c) {
        // Taking the largest remaining entry of the column as pivot avoids dividing by tiny values
        // and keeps rounding errors small.
        int pivot = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
        // Written as a negated comparison so that a NaN pivot is refused along with a zero one.
        if (!(std::fabs(a[pivot][c]) > 0.0)) return false;
        std::swap(a[c], a[pivot]);
        const double d = a[c][c];
        for (double& e : a[c]) e /= d;
        for (int r = 0; r < 4; ++r) {
            if (r == c) continue;
            const double f = a[r][c];
            for (int j = 0; j < 8; ++j) a[r][j] -= f * a[c][j];
        }
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out[i][j] = a[i][j + 4];
    return true;
}

uint32_t ToByte(double c) {
    // The negated test also sends NaN to 0. In between, values round to nearest, so 0.5 becomes
    // 127.5 + 0.5 = 128.
    if (!(c > 0.0)) return 0;
    if (c >= 1.0) return 255;
    return static_cast<uint32_t>(std::floor(c * 255.0 + 0.5));
}

}  // namespace

// Works in world space: pos and n come from the world matrices, lights are used as given, and eye_
// must hold the viewer's position there. Sums the ambient, diffuse and specular light first and
// applies the material once at the end. A null specular skips the highlights; eye_ matters only
// when it is not null.
uint32_t IDirect3DDevice8::Light(const double pos[3], const double n[3], uint32_t* specular) const {
    const D3DMATERIAL8& m = material_;
    uint32_t amb = renderStates_[D3DRS_AMBIENT];
    double ambient[3] = {Channel(amb, 16) / 255.0, Channel(amb, 8) / 255.0, Channel(amb, 0) / 255.0};
    double diffuse[3] = {}, shine[3] = {};
    double view[3] = {eye_[0] - pos[0], eye_[1] - pos[1], eye_[2] - pos[2]};
    Normalise(view);
    for (DWORD i = 0; i < D3D_MAX_LIGHTS; ++i) {
        const D3DLIGHT8& l = lights_[i];
        // Type 0 is no valid light type, so a light that is on but has no type set is passed over.
        if (!lightOn_[i] || l.Type == 0) continue;
        double L[3], atten = 1.0, spot = 1.0;
        if (l.Type == D3DLIGHT_DIRECTIONAL) {
            // L points from the vertex towards the light, hence the reversed direction.
            L[0] = -l.Direction.x, L[1] = -l.Direction.y, L[2] = -l.Direction.z;
        } else {
            L[0] = l.Position.x - pos[0], L[1] = l.Position.y - pos[1], L[2] = l.Position.z - pos[2];
            double d = std::sqrt(L[0] * L[0] + L[1] * L[1] + L[2] * L[2]);
            // Beyond its range a light adds nothing, not even its ambient part.
            if (d > l.Range) continue;
            double den = l.Attenuation0 + l.Attenuation1 * d + l.Attenuation2 * d * d;
            // A zero, negative or non-finite denominator leaves the light at full strength instead
            // of dividing by it.
            if (den > 0.0 && std::isfinite(den)) atten = 1.0 / den;
            // A vertex exactly at the light keeps a zero L, so it gets the light's ambient part
            // but no diffuse.
            if (d > 0.0)
                for (double& c : L) c /= d;
            if (l.Type == D3DLIGHT_SPOT) {
                double dl = std::sqrt(static_cast<double>(l.Direction.x) * l.Direction.x +
                                      static_cast<double>(l.Direction.y) * l.Direction.y +
                                      static_cast<double>(l.Direction.z) * l.Direction.z);
                // The cosine of the angle between the spot's axis and the line from light to
                // vertex; larger means closer to the axis.
                double rho = dl > 0.0 ? -(L[0] * l.Direction.x + L[1] * l.Direction.y + L[2] * l.Direction.z) / dl : 0;
                // Theta and Phi are full cone angles, so half of each is measured from the axis.
                double inner = std::cos(l.Theta / 2.0), outer = std::cos(l.Phi / 2.0);
                // Full inside the inner cone, nothing outside the outer one, and a falloff curve
                // between. With cosines 0.9 and 0.8, rho 0.85 and falloff 1 the result is 0.5.
                // Equal cones never reach the division, because one of the first two cases
                // applies.
                if (rho > inner) spot = 1.0;
                else if (!(rho > outer)) spot = 0.0;
                else spot = std::pow((rho - outer) / (inner - outer), static_cast<double>(l.Falloff));
                if (!std::isfinite(spot)) spot = 0.0;
            }
        } 
        if (l.Type == D3DLIGHT_DIRECTIONAL) {
            double d = std::sqrt(L[0] * L[0] + L[1] * L[1] + L[2] * L[2]);
            if (d > 0.0)
                for (double& c : L) c /= d;
        }
        double k = atten * spot;
        // Surfaces turned away from the light are held at zero, or they would take light away from
        // the sum.
        double dot = std::max(0.0, n[0] * L[0] + n[1] * L[1] + n[2] * L[2]);
        const D3DCOLORVALUE* lc[2] = {&l.Ambient, &l.Diffuse};
        // Ambient light is scaled by distance and cone but not by the angle to the surface.
        ambient[0] += k * lc[0]->r, ambient[1] += k * lc[0]->g, ambient[2] += k * lc[0]->b;
        diffuse[0] += k * dot * lc[1]->r, diffuse[1] += k * dot * lc[1]->g, diffuse[2] += k * dot * lc[1]->b;
        // No highlight on a surface that faces away from the light, even if the half vector would
        // give one.
        if (specular && dot > 0.0) {
            // The half vector between the directions to light and viewer; the closer it is to the
            // normal, the stronger the highlight.
            double h[3] = {L[0] + view[0], L[1] + view[1], L[2] + view[2]};
            Normalise(h);
            const double nh = std::max(0.0, n[0] * h[0] + n[1] * h[1] + n[2] * h[2]);
            const double power = std::max(0.0, static_cast<double>(m.Power));
            double f = k * std::pow(nh, power);
            if (!std::isfinite(f)) f = 0.0;
            shine[0] += f * l.Specular.r, shine[1] += f * l.Specular.g, shine[2] += f * l.Specular.b;
        }
    }
    // Kept apart from the diffuse colour so that the rasteriser can add it after texturing.
    if (specular)
        *specular = 0xFF000000u | ToByte(m.Specular.r * shine[0]) << 16 | ToByte(m.Specular.g * shine[1]) << 8 |
                    ToByte(m.Specular.b * shine[2]);
    double r = m.Emissive.r + m.Ambient.r * ambient[0] + m.Diffuse.r * diffuse[0];
    double g = m.Emissive.g + m.Ambient.g * ambient[1] + m.Diffuse.g * diffuse[1];
    double b = m.Emissive.b + m.Ambient.b * ambient[2] + m.Diffuse.b * diffuse[2];
    // Alpha comes from the material's diffuse colour alone; lights do not affect it.
    return ToByte(m.Diffuse.a) << 24 | ToByte(r) << 16 | ToByte(g) << 8 | ToByte(b);
}

// Reads one untransformed vertex: clip-space position (blended when VERTEXBLEND says so), lit
// colour, fog factor.
bool IDirect3DDevice8::TransformVertex(const uint8_t* p, DWORD fvf, Vertex* v, double clip[4]) const {
    float f[3];
    std::memcpy(f, p, 12);
    const int betas = Betas(fvf);
    float beta[5] = {};
    // When the last blend value holds packed matrix indices it is copied here too, but it is not
    // used as a weight, because Draw limits the weights to the values before it.
    std::memcpy(beta, p + 12, 4 * static_cast<size_t>(betas));
    // Only meaningful for indexed blending, for which Draw has made sure that there is at least
    // one blend value.
    const uint8_t* index = p + 12 + 4 * static_cast<size_t>(betas - 1);  // the last blend value's bytes
    // From here the fields follow in fixed order: normal, diffuse, specular, texture coordinates.
    // at moves past a field only when the format has it, so this order must match the size worked
    // out in Draw.
    size_t at = 12 + 4 * static_cast<size_t>(betas);
    double normal[3] = {};
    if (fvf & D3DFVF_NORMAL) {
        float nf[3];
        std::memcpy(nf, p + at, 12);
        normal[0] = nf[0], normal[1] = nf[1], normal[2] = nf[2];
        at += 12;
    }
    // A vertex without a colour is white, which leaves a texture unchanged when modulated; a
    // missing specular adds nothing.
    v->diffuse = 0xFFFFFFFFu;
    if (fvf & D3DFVF_DIFFUSE) {
        std::memcpy(&v->diffuse, p + at, 4);
        at += 4;
    }
    v->specular = 0;
    if (fvf & D3DFVF_SPECULAR) {
        std::memcpy(&v->specular, p + at, 4);
        at += 4;
    }
    v->u = v->v = 0.0;
    if ((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT) {
        float uv[2];
        std::memcpy(uv, p + at, 8);
        v->u = uv[0], v->v = uv[1];
    }
    // The blend: weights w[0..n-1] of matrices; Draw checked that the vertex holds them.
    const DWORD blend = renderStates_[D3DRS_VERTEXBLEND];
    const int weights = blend == D3DVBF_DISABLE || blend == D3DVBF_0WEIGHTS ? 0 : static_cast<int>(blend);
    const bool indexed = blend != D3DVBF_DISABLE && renderStates_[D3DRS_INDEXEDVERTEXBLENDENABLE];
    double w[4] = {1.0};
    double rest = 1.0;
    // The last weight is not stored but is what remains of one: stored weights 0.5 and 0.3 leave
    // 0.2. With no stored weights the single matrix gets weight 1.
    for (int k = 0; k < weights; ++k) rest -= w[k] = beta[k];
    w[weights] = rest;
    double obj[4] = {f[0], f[1], f[2], 1.0}, world[4] = {}, eye[4], wn[3] = {};
    for (int k = 0; k <= weights; ++k) {
        // Indexed blending picks matrices by the vertex's own bytes; otherwise matrices 0, 1, 2
        // and so on are used in order.
        const D3DMATRIX& m = worlds_[indexed ? index[k] : k];
        double one[4];
        Mul(obj, m, one);
        for (int j = 0; j < 4; ++j) world[j] += w[k] * one[j];
        for (int j = 0; j < 3; ++j)
            wn[j] += w[k] * (normal[0] * m.m[0][j] + normal[1] * m.m[1][j] + normal[2] * m.m[2][j]);
    }
    Mul(world, view_, eye);
    Mul(eye, projection_, clip);
    if (renderStates_[D3DRS_LIGHTING]) {
        assert(!renderStates_[D3DRS_COLORVERTEX] && "lighting takes the material's colours");
        // Blending and scaling matrices change the normal's length, and Light expects unit length.
        Normalise(wn);
        // Replaces the colour read from the vertex. The vertex's own specular survives only when
        // specular is switched off.
        v->diffuse = Light(world, wn, renderStates_[D3DRS_SPECULARENABLE] ? &v->specular : nullptr);
    }
    v->fog = 1.0;
    if (renderStates_[D3DRS_FOGENABLE]) {
        assert(renderStates_[D3DRS_FOGTABLEMODE] == D3DFOG_NONE && "only vertex fog");
        // Fog goes by depth along the view axis, not by true distance from the eye.
        double d = std::fabs(eye[2]), fog = 1.0;
        switch (renderStates_[D3DRS_FOGVERTEXMODE]) {
        case D3DFOG_LINEAR: {
            // The states hold float bits in a DWORD, hence StateFloat. A factor of 1 means no fog:
            // start 10, end 30 and depth 15 give (30 - 15) / 20 = 0.75. Equal start and end would
            // divide by zero, so they become a hard step.
            double start = StateFloat(renderStates_[D3DRS_FOGSTART]), end = StateFloat(renderStates_[D3DRS_FOGEND]);
            fog = end != start ? (end - d) / (end - start) : (d < end ? 1.0 : 0.0);
            break;
        }
        case D3DFOG_EXP: fog = std::exp(-d * StateFloat(renderStates_[D3DRS_FOGDENSITY])); break;
        case D3DFOG_EXP2: {
            double e = d * StateFloat(renderStates_[D3DRS_FOGDENSITY]);
            fog = std::exp(-e * e);
            break;
        }
        default: break;  // another mode fogs nothing
        }
        // Depths before start or beyond end give values outside 0 to 1, which are clamped; NaN
        // counts as no fog.
        v->fog = std::isnan(fog) ? 1.0 : std::clamp(fog, 0.0, 1.0);
    }
    return true;
}

// Clips a triangle of untransformed vertices against z = 0 in clip space, divides by w and
// maps to the viewport; a clipped vertex's colour rounds to the nearest value.
void IDirect3DDevice8::ClippedTriangle(Vertex v[3], double clip[3][4]) {
    struct Clip {
        double c[4];
        double col[4];
        double spec[3];
        double u, v, fog;
    };
    Clip in[4], out[4];
    int n = 0;
    for (int i = 0; i < 3; ++i) {
        Clip& k = in[i];
        std::memcpy(k.c, clip[i], sizeof k.c);
        for (int s = 0; s < 4; ++s) k.col[s] = Channel(v[i].diffuse, 8 * s);
        for (int s = 0; s < 3; ++s) k.spec[s] = Channel(v[i].specular, 8 * s);
        k.u = v[i].u, k.v = v[i].v, k.fog = v[i].fog;
    }
    // Walks the edges in order, keeping each start point that is inside and adding the crossing
    // point where an edge changes sides. One corner behind gives four points, two behind give
    // three, and the winding stays the same.
    for (int i = 0; i < 3; ++i) {
        const Clip& a = in[i];
        const Clip& b = in[(i + 1) % 3];
        bool ain = a.c[2] >= 0.0, bin = b.c[2] >= 0.0;
        if (ain) out[n++] = a;
        if (ain != bin && n < 4) {
            // The fraction of the way from a to b where z reaches 0: z of 1 and -3 gives 1 / 4.
            // The two lie on different sides, so the divisor is not zero.
            double t = a.c[2] / (a.c[2] - b.c[2]);
            Clip m;
            for (int j = 0; j < 4; ++j) m.c[j] = a.c[j] + t * (b.c[j] - a.c[j]);
            // Set exactly, since a rounding error just below zero could make Triangle drop pixels
            // along the cut.
            m.c[2] = 0.0;
            for (int j = 0; j < 4; ++j) m.col[j] = a.col[j] + t * (b.col[j] - a.col[j]);
            for (int j = 0; j < 3; ++j) m.spec[j] = a.spec[j] + t * (b.spec[j] - a.spec[j]);
            m.u = a.u + t * (b.u - a.u), m.v = a.v + t * (b.v - a.v), m.fog = a.fog + t * (b.fog - a.fog);
            out[n++] = m;
        }
    }
    if (n < 3) return;
    Vertex s[4];
    for (int i = 0; i < n; ++i) {
        const Clip& k = out[i];
        double w = k.c[3];
        // One unusable w discards the whole triangle, as dividing by it would give a point with no
        // sensible place on the screen.
        if (!(w > 0.0) || !std::isfinite(w)) return;
        // Maps -1 to 1 onto the viewport: in one 640 wide starting at 0, x / w of 0.5 lands at
        // 480. y is flipped because it points up in clip space and down on the screen.
        s[i].x = viewport_.X + (1.0 + k.c[0] / w) * viewport_.Width / 2.0;
        s[i].y = viewport_.Y + (1.0 - k.c[1] / w) * viewport_.Height / 2.0;
        s[i].z = viewport_.MinZ + k.c[2] / w * (viewport_.MaxZ - viewport_.MinZ);
        uint32_t d = 0;
        for (int c = 0; c < 4; ++c)
            d |= static_cast<uint32_t>(std::clamp(std::floor(k.col[c] + 0.5), 0.0, 255.0)) << (8 * c);
        s[i].diffuse = d;
        uint32_t sp = 0;
        for (int c = 0; c < 3; ++c)
            sp |= static_cast<uint32_t>(std::clamp(std::floor(k.spec[c] + 0.5), 0.0, 255.0)) << (8 * c);
        s[i].specular = sp;
        s[i].u = k.u, s[i].v = k.v, s[i].fog = k.fog;
        // Triangle uses this to correct its weights for perspective.
        s[i].q = 1.0 / w;
    }
    Triangle(s[0], s[1], s[2]);
    // Four points are split as a fan around the first, which keeps the winding of both halves.
    if (n == 4) Triangle(s[0], s[2], s[3]);
}


HRESULT IDirect3DDevice8::DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) {
    if (!stream_ || streamStride_ == 0) return D3DERR_INVALIDCALL;
    size_t offset = static_cast<size_t>(start) * streamStride_;
    // Only the start is checked here; Draw gets the bytes that remain and refuses a count that
    // needs more.
    if (offset > stream_->size_) return D3DERR_INVALIDCALL;
    return Draw(type, count, stream_->data_ + offset, stream_->size_ - offset, streamStride_, fvf_);
}

namespace {

// Vertices a primitive of count primitives reads, 0 for an unknown type.
size_t VertexCount(D3DPRIMITIVETYPE type, UINT count) {
    // Widened before multiplying so that a large count does not wrap in 32 bits. For strips and
    // fans a count of 0 still gives 1 or 2, so only lists and unknown types yield 0.
    switch (type) {
    case D3DPT_POINTLIST: return count;
    case D3DPT_LINELIST: return static_cast<size_t>(count) * 2;
    case D3DPT_LINESTRIP: return static_cast<size_t>(count) + 1;
    case D3DPT_TRIANGLELIST: return static_cast<size_t>(count) * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return static_cast<size_t>(count) + 2;
    default: return 0;
    }
}

}  // namespace

HRESULT IDirect3DDevice8::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* data, UINT stride) {
    if (!data || stride == 0) return D3DERR_INVALIDCALL;
    // The caller gives no size, so it is taken to be what the primitives need. An unknown type
    // gives size 0 and is refused in Draw.
    return Draw(type, count, static_cast<const uint8_t*>(data), VertexCount(type, count) * stride, stride, fvf_);
}

HRESULT IDirect3DDevice8::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices,
                                               UINT startIndex, UINT count) {
    if (!stream_ || streamStride_ == 0 || !indices_) return D3DERR_INVALIDCALL;
    const size_t n = VertexCount(type, count);
    const size_t width = indices_->format_ == D3DFMT_INDEX32 ? 4 : 2;
    // Split in two so that the subtraction cannot wrap. A 100-byte buffer of 16-bit indices holds
    // 50, so 6 indices may start at 44 at the latest.
    if (n > indices_->size_ / width || startIndex > indices_->size_ / width - n) return D3DERR_INVALIDCALL;
    const uint64_t first = static_cast<uint64_t>(baseVertex_) + minIndex;
    // The whole declared vertex range must lie inside the stream, because Draw transforms all of
    // it, whether indexed or not.
    if ((first + numVertices) * streamStride_ > stream_->size_) return D3DERR_INVALIDCALL;
    // The indices as vertex numbers counted from the first vertex of the range.
    std::vector<uint32_t> at(n);
    const uint8_t* src = indices_->data_ + width * startIndex;
    for (size_t i = 0; i < n; ++i) {
        uint32_t k = 0;
        if (width == 4) std::memcpy(&k, src + 4 * i, 4);
        else k = static_cast<uint32_t>(src[2 * i] | src[2 * i + 1] << 8);
        // An index outside the declared range refuses the call before anything is drawn; Draw
        // itself uses the indices unchecked.
        if (k < minIndex || k - minIndex >= numVertices) return D3DERR_INVALIDCALL;
        at[i] = k - minIndex;
    }
    const size_t offset = static_cast<size_t>(first) * streamStride_;
    return Draw(type, count, stream_->data_ + offset, static_cast<size_t>(numVertices) * streamStride_,
                streamStride_, fvf_, at.data());
}

// Common end of the three draw calls. data and size describe the memory that may be read; indices,
// when given, must already be checked and count from the start of data. Everything that can be
// refused is refused before the first pixel is drawn.
HRESULT IDirect3DDevice8::Draw(D3DPRIMITIVETYPE type, UINT count, const uint8_t* data, size_t size, UINT stride,
                               DWORD fvf, const uint32_t* indices) {
    if (!inScene_ || !backBuffer_ || lostCalls_ >= 0) return D3DERR_INVALIDCALL;
    DWORD position = fvf & D3DFVF_POSITION_MASK;
    if (position == 0 || (position & 1)) {
        assert(!"vertex position format not supported");
        return D3DERR_INVALIDCALL;
    }
    bool untransformed = position != D3DFVF_XYZRHW;
    const int betas = Betas(fvf);
    UINT texCount = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    // Bytes one vertex takes up: XYZ with normal and one texture set needs 12 + 12 + 8 = 32. A
    // larger stride is fine, and the extra bytes are skipped.
    size_t need = (untransformed ? 12 + 4 * static_cast<size_t>(betas) : 16) + ((fvf & D3DFVF_NORMAL) ? 12 : 0) +
                  ((fvf & D3DFVF_DIFFUSE) ? 4 : 0) + ((fvf & D3DFVF_SPECULAR) ? 4 : 0) + 8 * texCount;
    if (stride < need) return D3DERR_INVALIDCALL;
    if (untransformed && renderStates_[D3DRS_VERTEXBLEND] != D3DVBF_DISABLE) {
        const DWORD blend = renderStates_[D3DRS_VERTEXBLEND];
        const bool indexed = renderStates_[D3DRS_INDEXEDVERTEXBLENDENABLE] != 0;
        const bool ubyte4 = (fvf & D3DFVF_LASTBETA_UBYTE4) != 0;
        const int weights = blend == D3DVBF_0WEIGHTS ? 0 : static_cast<int>(blend);
        if (blend > D3DVBF_3WEIGHTS && blend != D3DVBF_0WEIGHTS) return D3DERR_INVALIDCALL;
        // Indexed blending needs a blend value to hold the indices, so the format must mark its
        // last one as such. Without indices, 0WEIGHTS is refused.
        if (indexed ? !ubyte4 || betas < 1 : blend == D3DVBF_0WEIGHTS) return D3DERR_INVALIDCALL;
        // The value holding the indices cannot serve as a weight: XYZB3 with indices has room for
        // two.
        if (weights > betas - (ubyte4 ? 1 : 0)) return D3DERR_INVALIDCALL;
    }
    size_t vertices = VertexCount(type, count);
    if (vertices == 0 && count != 0) {
        assert(!"primitive type not supported");
        return D3DERR_INVALIDCALL;
    }
    // Drawing nothing succeeds, but only once the scene and the vertex format have been found
    // valid.
    if (count == 0) return D3D_OK;
    // Indexed: the vertices are all of data, read in the indices' order.
    const size_t stored = indices ? size / stride : vertices;
    if (stored > size / stride) return D3DERR_INVALIDCALL;
    auto vertexOf = [&](size_t i) -> size_t { return indices ? indices[i] : i; };
    // States the rasteriser does not implement are caught by these asserts in debug builds: solid
    // fill, a single texture stage and point sampling are what it provides.
    assert(renderStates_[D3DRS_FILLMODE] == D3DFILL_SOLID);
    assert((untransformed || !renderStates_[D3DRS_FOGENABLE]) && "fog needs untransformed vertices");
    assert(stageStates_[1][D3DTSS_COLOROP] == D3DTOP_DISABLE);
    assert(stageStates_[0][D3DTSS_MAGFILTER] == D3DTEXF_POINT && stageStates_[0][D3DTSS_MINFILTER] == D3DTEXF_POINT);

    std::vector<Vertex> screen;
    std::vector<std::array<double, 4>> clip;
    if (untransformed) {
        screen.resize(stored);
        clip.resize(stored);
        if (renderStates_[D3DRS_LIGHTING] && renderStates_[D3DRS_SPECULARENABLE]) {
            double inverse[4][4];
            // With row vectors, the fourth row of the inverse view matrix is where the view's
            // origin lies in world space, which is the viewer's position.
            if (Invert(view_, inverse))
                for (int j = 0; j < 3; ++j) eye_[j] = inverse[3][j];
        }
        // Each stored vertex is transformed once up front, so vertices shared within a strip or
        // through indices are not lit and projected again.
        for (size_t i = 0; i < stored; ++i) TransformVertex(data + i * stride, fvf, &screen[i], clip[i].data());
        uint32_t c = renderStates_[D3DRS_FOGCOLOR];
        // Stored as blue, green, red, the order of the channels from shift 0 upwards.
        fogColour_[0] = Channel(c, 0), fogColour_[1] = Channel(c, 8), fogColour_[2] = Channel(c, 16);
    }
    // Reads a pre-transformed vertex, whose position is already in pixels. The fourth position
    // value is loaded but not used, as such vertices are drawn without perspective correction.
    auto vertexAt = [&](size_t i) {
        const uint8_t* p = data + vertexOf(i) * stride;
        float f[4];
        std::memcpy(f, p, 16);
        Vertex v{f[0], f[1], f[2], 0xFFFFFFFFu, 0.0, 0.0};
        size_t at = 16;
        if (fvf & D3DFVF_DIFFUSE) {
            std::memcpy(&v.diffuse, p + at, 4);
            at += 4;
        }
        if (fvf & D3DFVF_SPECULAR) {
            std::memcpy(&v.specular, p + at, 4);
            at += 4;
        }
        if (texCount > 0) {
            float uv[2];
            std::memcpy(uv, p + at, 8);
            v.u = uv[0];
            v.v = uv[1];
        }
        return v;
    };
    // A point or line end of an untransformed primitive, projected (w > 0 only).
    auto projected = [&](size_t i, Vertex* out) {
        const double* k = clip[vertexOf(i)].data();
        // Lines and points are not clipped: one end with an unusable w drops the whole line.
        if (!(k[3] > 0.0) || !std::isfinite(k[3])) return false;
        *out = screen[vertexOf(i)];
        out->x = viewport_.X + (1.0 + k[0] / k[3]) * viewport_.Width / 2.0;
        out->y = viewport_.Y + (1.0 - k[1] / k[3]) * viewport_.Height / 2.0;
        out->z = viewport_.MinZ + k[2] / k[3] * (viewport_.MaxZ - viewport_.MinZ);
        return true;
    };
    // Set for this call only and read by Triangle and Shade. Both ways out below reset the two
    // members, so no texture pointer outlives the draw.
    perspective_ = untransformed;
    drawTexture_ = dynamic_cast<IDirect3DTexture8*>(textures_[0]);
    if (type == D3DPT_POINTLIST || type == D3DPT_LINELIST || type == D3DPT_LINESTRIP) {
        for (UINT t = 0; t < count; ++t) {
            size_t i0 = type == D3DPT_LINELIST ? 2 * static_cast<size_t>(t) : t;
            size_t i1 = type == D3DPT_POINTLIST ? t : i0 + 1;
            if (type == D3DPT_POINTLIST) i0 = t;
            Vertex a, b;
            if (untransformed) {
                if (!projected(i0, &a) || !projected(i1, &b)) continue;
            } else {
                a = vertexAt(i0), b = vertexAt(i1);
            }
            if (type != D3DPT_POINTLIST) {
                Line(a, b);
            } else if (std::isfinite(a.x) && std::isfinite(a.y) && std::fabs(a.x) < 1e7 && std::fabs(a.y) < 1e7) {
                // A point becomes the one pixel that contains it, so 3.7 lands in pixel 3.
                PixelQuad(std::lround(std::floor(a.x)), std::lround(std::floor(a.y)), a);
            }
        }
        drawTexture_ = nullptr;
        perspective_ = false;
        return D3D_OK;
    }
    for (UINT t = 0; t < count; ++t) {
        size_t i0, i1, i2;
        if (type == D3DPT_TRIANGLELIST) {
            i0 = 3 * static_cast<size_t>(t), i1 = i0 + 1, i2 = i0 + 2;
        } else if (type == D3DPT_TRIANGLESTRIP) {
            // Every second triangle of a strip is read in reverse so that all keep one winding.
            i0 = t, i1 = t + 1, i2 = t + 2;
            // For t = 1 this gives 2, 1, 3 instead of 1, 2, 3.
            if (t & 1) std::swap(i0, i1);
        } else {
            i0 = 0, i1 = t + 1, i2 = t + 2;
        }
        if (untransformed) {
            i0 = vertexOf(i0), i1 = vertexOf(i1), i2 = vertexOf(i2);
            // Copied because shared vertices are needed again by other triangles, while
            // ClippedTriangle takes its arguments as writable arrays.
            Vertex v[3] = {screen[i0], screen[i1], screen[i2]};
            double c[3][4];
            for (int j = 0; j < 4; ++j) c[0][j] = clip[i0][j], c[1][j] = clip[i1][j], c[2][j] = clip[i2][j];
            ClippedTriangle(v, c);
        } else if (type == D3DPT_TRIANGLESTRIP && !(t & 1) && t + 1 < count && fastPaths_) {
            // A strip's triangles t and t + 1 together are the quad of its vertices t to t + 3.
            Vertex q[4] = {vertexAt(t), vertexAt(t + 1), vertexAt(t + 2), vertexAt(t + 3)};
            // When FastQuad declines, the same quad is drawn as the two triangles the strip would
            // give, in the same order and winding.
            if (!FastQuad(q)) {
                Triangle(q[0], q[1], q[2]);
                Triangle(q[2], q[1], q[3]);
            }
            // The pair used up two triangles. With an odd count the last one has no partner and
            // takes the plain path below.
            ++t;
        } else {
            Triangle(vertexAt(i0), vertexAt(i1), vertexAt(i2));
        }
    }
    drawTexture_ = nullptr;
    perspective_ = false;
    return D3D_OK;
}
