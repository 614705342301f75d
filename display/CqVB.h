// A Direct3D vertex buffer in the default pool that keeps its contents across a device
// reset by copying them to system memory.
#pragma once
#include <cstdint>

#include "platform/d3d8/d3d8.h"

class CqVB {
public:
    CqVB() = default;
    virtual ~CqVB();
    CqVB(const CqVB&) = delete;
    CqVB& operator=(const CqVB&) = delete;

    bool Create(uint32_t fvf, int32_t stride, int32_t count);
    void Release();
    // count < 1 locks to the end.
    bool Lock(int32_t first, int32_t count, void** out, uint32_t flags);
    bool Unlock();
    void DevInvalidate(int mode);
    bool DevRestore(int mode);

    IDirect3DVertexBuffer8* Buffer() const { return buffer_; }
    uint32_t Format() const { return fvf_; }
    int32_t Stride() const { return stride_; }
    int32_t Count() const { return count_; }

private:
    IDirect3DVertexBuffer8* buffer_ = nullptr;
    uint32_t fvf_ = 0;
    int32_t stride_ = 0;
    int32_t count_ = 0;
    uint8_t* backup_ = nullptr;
};
