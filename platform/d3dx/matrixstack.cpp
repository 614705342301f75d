/*
 * Keeps matrices in a vector whose last entry is the top, and replaces or multiplies that entry in
 * place. The vector starts with one identity entry and Pop leaves the last one where it is, still
 * answering D3D_OK, so back() has an entry to refer to. D3DXCreateMatrixStack hands out a stack
 * holding one reference, and the Release that brings the count to zero deletes it.
 */
#include "platform/d3dx/matrixstack.h"

#include <new>

#include "platform/host/host.h"

ID3DXMatrixStack::ID3DXMatrixStack() : entries_(1) { D3DXMatrixIdentity(&entries_[0]); }

ULONG ID3DXMatrixStack::AddRef() { return ++refs_; }

ULONG ID3DXMatrixStack::Release() {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
}

HRESULT ID3DXMatrixStack::Push() {
    D3DXMATRIX top = entries_.back();
    entries_.push_back(top);
    return D3D_OK;
}

HRESULT ID3DXMatrixStack::Pop() {
    if (entries_.size() > 1) entries_.pop_back();
    return D3D_OK;
}

HRESULT ID3DXMatrixStack::LoadIdentity() {
    D3DXMatrixIdentity(&entries_.back());
    return D3D_OK;
}

HRESULT ID3DXMatrixStack::LoadMatrix(const D3DXMATRIX* m) {
    if (!m) return D3DERR_INVALIDCALL;
    entries_.back() = *m;
    return D3D_OK;
}

HRESULT ID3DXMatrixStack::MultMatrix(const D3DXMATRIX* m) {
    if (!m) return D3DERR_INVALIDCALL;
    D3DXMatrixMultiply(&entries_.back(), &entries_.back(), m);
    return D3D_OK;
}

HRESULT ID3DXMatrixStack::MultMatrixLocal(const D3DXMATRIX* m) {
    if (!m) return D3DERR_INVALIDCALL;
    D3DXMatrixMultiply(&entries_.back(), m, &entries_.back());
    return D3D_OK;
}

// The pointer leads into the vector: a later Push may move the entries and leave it dangling, so
// fetch it again after a Push.
D3DXMATRIX* ID3DXMatrixStack::GetTop() { return &entries_.back(); }

HRESULT D3DXCreateMatrixStack(DWORD, ID3DXMatrixStack** stack) {
    if (!stack) return D3DERR_INVALIDCALL;
    *stack = nullptr;
    if (host::ShouldFail("D3DXCreateMatrixStack")) return E_OUTOFMEMORY;
    *stack = new (std::nothrow) ID3DXMatrixStack;
    return *stack ? D3D_OK : E_OUTOFMEMORY;
}

// Row vector times matrix, so row 3 holds the translation: (1, 0, 0) with an identity whose row 3
// is (5, 0, 0, 1) gives (6, 0, 0, 1).
D3DXVECTOR4* D3DXVec3Transform(D3DXVECTOR4* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
    const float x = v->x * m->m[0][0] + v->y * m->m[1][0] + v->z * m->m[2][0] + m->m[3][0];
    const float y = v->x * m->m[0][1] + v->y * m->m[1][1] + v->z * m->m[2][1] + m->m[3][1];
    const float z = v->x * m->m[0][2] + v->y * m->m[1][2] + v->z * m->m[2][2] + m->m[3][2];
    const float w = v->x * m->m[0][3] + v->y * m->m[1][3] + v->z * m->m[2][3] + m->m[3][3];
    *out = D3DXVECTOR4{x, y, z, w};
    return out;
}
