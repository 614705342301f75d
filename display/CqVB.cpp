/*
 * Owns one Direct3D vertex buffer and carries it over a device reset. DevInvalidate copies the
 * contents to backup_ and releases the buffer, since default-pool resources must be gone before a
 * reset; DevRestore creates it again from the kept format, stride and count and copies the
 * contents back. Create drops the old buffer first, so a failed Create leaves an empty object.
 */
#include "display/CqVB.h"

#include <cstring>

#include "core/base.h"
#include "core/qgapp.h"
#include "display/CqDisp.h"

CqVB::~CqVB() {
    Release();
    MemFree(&backup_);
}

bool CqVB::Create(uint32_t fvf, int32_t stride, int32_t count) {
    Release();
    // Multiplied in 64 bits: a large stride times count would overflow an int before the limit was
    // tested.
    if (stride <= 0 || count <= 0 || static_cast<int64_t>(stride) * count > MEM_MAX_SIZE) return false;
    IDirect3DDevice8* d = qgapp.pDisp ? qgapp.pDisp->GetDevice() : nullptr;
    if (!d) return false;
    HRESULT hr = d->CreateVertexBuffer(static_cast<UINT>(stride * count), 0, fvf, D3DPOOL_DEFAULT, &buffer_);
    if (FAILED(hr)) {
        buffer_ = nullptr;
        if (hr == E_OUTOFMEMORY) ErrorBox("E_OUTOFMEMORY (in CqVB::Create)\n");
        else if (hr == D3DERR_OUTOFVIDEOMEMORY) ErrorBox("D3DERR_OUTOFVIDEOMEMORY (in CqVB::Create)\n");
        else if (hr == D3DERR_INVALIDCALL) ErrorBox("D3DERR_INVALIDCALL (in CqVB::Create)\n");
        return false;
    }
    fvf_ = fvf;
    stride_ = stride;
    count_ = count;
    return true;
}

void CqVB::Release() {
    if (buffer_) buffer_->Release();
    buffer_ = nullptr;
    fvf_ = 0;
    stride_ = 0;
    count_ = 0;
}

bool CqVB::Lock(int32_t first, int32_t count, void** out, uint32_t flags) {
    if (!buffer_ || !out || first < 0 || first > count_) return false;
    // From vertex 6 of 8, a count of 0 locks 2. Starting right at the end leaves nothing and is
    // refused below.
    if (count < 1) count = count_ - first;
    if (static_cast<int64_t>(first) + count > count_ || count < 1) return false;
    BYTE* data = nullptr;
    HRESULT hr = buffer_->Lock(static_cast<UINT>(first * stride_), static_cast<UINT>(count * stride_), &data, flags);
    if (FAILED(hr)) {
        if (hr == D3DERR_INVALIDCALL) ErrorBox("D3DERR_INVALIDCALL (in CqVB::Lock\n");
        else ErrorBox("Unknown error '%d' (in CqVB::Lock\n", static_cast<int>(hr));
        return false;
    }
    *out = data;
    return true;
}

bool CqVB::Unlock() {
    if (!buffer_) return false;
    HRESULT hr = buffer_->Unlock();
    if (FAILED(hr)) {
        if (hr == D3DERR_INVALIDCALL) ErrorBox("D3DERR_INVALIDCALL (in CqVB::Unlock\n");
        else ErrorBox("Unknown error '%d' (in CqVB::Unlock\n", static_cast<int>(hr));
        return false;
    }
    return true;
}

void CqVB::DevInvalidate(int) {
    if (!buffer_) return;
    // Saved because Release zeroes them; put back at the end, they tell DevRestore what to create.
    uint32_t fvf = fvf_;
    int32_t stride = stride_, count = count_;
    MemFree(&backup_);
    backup_ = static_cast<uint8_t*>(MemAlloc(stride * count, "CqVB::DevInvalidate"));
    void* data = nullptr;
    if (backup_ && Lock(0, 0, &data, D3DLOCK_READONLY)) {
        std::memcpy(backup_, data, static_cast<size_t>(stride) * count);
        Unlock();
    } else {
        // Without a copy the buffer is still made again later, but its contents are then
        // undefined.
        MemFree(&backup_);
    }
    Release();
    fvf_ = fvf;
    stride_ = stride;
    count_ = count;
}

bool CqVB::DevRestore(int) {
    if (stride_ <= 0 || count_ <= 0) return true;
    // The arguments are passed by value, so Create's own Release does not wipe them.
    if (!Create(fvf_, stride_, count_)) return false;
    if (backup_) {
        void* data = nullptr;
        if (Lock(0, 0, &data, 0)) {
            std::memcpy(data, backup_, static_cast<size_t>(stride_) * count_);
            Unlock();
        }
        MemFree(&backup_);
    }
    return true;
}
