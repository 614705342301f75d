// Display type 11: a hierarchical model of textured quads drawn in world space.
#pragma once
#include "core/CqObj.h"
#include "display/CqModel3D.h"

constexpr uint32_t DK_MODEL3D = 0x07000000u;

class CqDOSl3 : public CqObj {
public:
    CqDOSl3();
    ~CqDOSl3() override;

    int32_t Message(int code, CqObjParam* block) override;
    void DevInvalidate(int mode) override { node_->DevInvalidate(mode); }
    bool DevRestore(int mode) override { return node_->DevRestore(mode); }

    CqModel3D* Node() { return node_; }

private:
    int32_t Update();

    CqModel3D* node_;
};
