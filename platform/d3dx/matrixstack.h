// D3DX 8 substitute, continued: the matrix stack and the transform of a point into four
// components.
#pragma once
#include <vector>

#include "platform/d3dx/d3dx8.h"

// A stack of matrices whose top starts as the identity.
class ID3DXMatrixStack {
public:
    ULONG AddRef();
    ULONG Release();
    // Copies the top one entry up.
    HRESULT Push();
    // Drops the top; the bottom entry stays.
    HRESULT Pop();
    HRESULT LoadIdentity();
    HRESULT LoadMatrix(const D3DXMATRIX* m);
    // top := top x m.
    HRESULT MultMatrix(const D3DXMATRIX* m);
    // top := m x top: m acts first, in the frame of the top.
    HRESULT MultMatrixLocal(const D3DXMATRIX* m);
    D3DXMATRIX* GetTop();

private:
    friend HRESULT D3DXCreateMatrixStack(DWORD flags, ID3DXMatrixStack** stack);
    ID3DXMatrixStack();
    ~ID3DXMatrixStack() = default;

    ULONG refs_ = 1;
    std::vector<D3DXMATRIX> entries_;
};

HRESULT D3DXCreateMatrixStack(DWORD flags, ID3DXMatrixStack** stack);

// (v, 1) x m without the division by w.
D3DXVECTOR4* D3DXVec3Transform(D3DXVECTOR4* out, const D3DXVECTOR3* v, const D3DXMATRIX* m);
