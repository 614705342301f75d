// Display type 12: a list of screen-space vertices drawn as one primitive.
#pragma once
#include "core/CqObj.h"
#include "display/CqPrim2D.h"

constexpr uint32_t DK_PRIM2D = 0x81000000u;

class CqDOPr2 : public CqObj {
public:
    CqDOPr2();
    ~CqDOPr2() override;

    int32_t Message(int code, CqObjParam* block) override;
    void DevInvalidate(int mode) override;
    bool DevRestore(int mode) override;

    CqPrim2D* Node() { return node_; }

private:
    int32_t Update();

    CqPrim2D* node_;
};
