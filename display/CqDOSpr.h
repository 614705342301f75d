// Display type 3: a rectangle of an image on screen, animated by its node.
#pragma once
#include "core/CqObj.h"
#include "display/CqSprite2D.h"

class CqDOSpr : public CqObj {
public:
    explicit CqDOSpr(SpriteNodeMaker make = CqSprite2D::Make);
    ~CqDOSpr() override;

    int32_t Message(int code, CqObjParam* block) override;
    void DevInvalidate(int mode) override;
    bool DevRestore(int mode) override;

    CqSpriteNode* Node() { return node_; }

private:
    int32_t Update();

    CqSpriteNode* node_;
};
