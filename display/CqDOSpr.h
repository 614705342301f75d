// Display type 3: a rectangle of an image on screen, animated by its node.
#pragma once
#include "core/CqObj.h"
#include "display/CqSprite2D.h"

class CqDOSpr : public CqObj {
public:
    CqDOSpr();
    ~CqDOSpr() override;

    int32_t Message(int code, CqObjParam* block) override;
    void DevInvalidate(int mode) override;
    bool DevRestore(int mode) override;

    CqSprite2D* Node() { return node_; }

private:
    int32_t Update();

    CqSprite2D* node_;
};
