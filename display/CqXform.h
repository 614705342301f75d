// The animated transform of a model node: nine key-frame channels (position x, y, z;
// heading, pitch, bank; scale x, y, z) and three pivots, turned into the node's matrix
// whenever a channel moves.
#pragma once
#include <cstdint>

#include "core/CqCurve.h"
#include "platform/d3dx/d3dx8.h"

enum : int32_t {
    XF_POS_X = 0,
    XF_POS_Y = 1,
    XF_POS_Z = 2,
    XF_HEADING = 3,
    XF_PITCH = 4,
    XF_BANK = 5,
    XF_SCALE_X = 6,
    XF_SCALE_Y = 7,
    XF_SCALE_Z = 8,
    XF_CHANNELS = 9,
};

class CqXform : public CqCurveArray {
public:
    CqXform();
    ~CqXform() override;

    void Create(int32_t n) override { CqCurveArray::Create(n); }
    void Release() override { CqCurveArray::Release(); }
    virtual bool Update();
    virtual CqCurve* Channel(int32_t i) const { return i >= 0 && i < XF_CHANNELS ? Get(i) : nullptr; }
    int32_t GetCount() const override { return CqCurveArray::GetCount(); }

    void Init();
    void Build(bool force);
    void SetPivot1(float x, float y, float z);  // rotation pivot
    void SetPivot2(float x, float y, float z);  // scale pivot
    void SetPivot3(float x, float y, float z);  // position offset
    const D3DXMATRIX* GetMatrix(D3DXMATRIX* out) const;

private:
    float value(int32_t i) const;

    float rotationPivot_[3] = {};
    float scalePivot_[3] = {};
    float offset_[3] = {};
    D3DXMATRIX matrix_;
    D3DXMATRIX scaleRotation_;
    D3DXMATRIX translation_;
    uint8_t changed_ = 0;
};
