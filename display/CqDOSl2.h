// Display type 5: a hierarchical model of textured quads drawn in screen space.
#pragma once
#include "core/CqObj.h"
#include "display/CqModel2D.h"

constexpr uint32_t DK_MODEL2D = 0x04000000u;

class CqDOSl2 : public CqObj {
public:
    // blit: the model draws its quads by blits instead of through the vertex pipeline.
    explicit CqDOSl2(ModelQuadBlit blit = nullptr);
    ~CqDOSl2() override;

    int32_t Message(int code, CqObjParam* block) override;
    void DevInvalidate(int mode) override;
    bool DevRestore(int mode) override;

    CqModel2D* Node() { return node_; }

private:
    int32_t Update();

    CqModel2D* node_;
};
