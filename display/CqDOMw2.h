// Display type 4: a message window in screen space. A sprite node shows the board image that
// the window's text layer types into; an optional second node shows a frame or background.
#pragma once
#include <cstdint>

#include "display/CqMsgWin.h"
#include "display/CqSprite2D.h"

constexpr uint32_t DK_MSGWIN2 = 0x03000000u;

class CqDOMw2 : public CqMsgWin {
public:
    explicit CqDOMw2(SpriteNodeMaker make = CqSprite2D::Make);

    CqSpriteNode* Node() { return static_cast<CqSpriteNode*>(node_); }
    CqSpriteNode* SecondNode() { return static_cast<CqSpriteNode*>(second_); }

private:
    bool KindMessage(int code, CqObjParam* block) override;
    void SetupNode(const CqObjParam* block, int32_t image, int32_t width, int32_t height) override;
    void StepNode(CqMotion* node) override { static_cast<CqSpriteNode*>(node)->Step(false); }
    void NodeDevInvalidate(CqMotion* node, int mode) override;
    bool NodeDevRestore(CqMotion* node, int mode) override;
    void MakeChoice(int32_t id, int32_t image, MsgChoice& c, uint32_t flags) override;

    SpriteNodeMaker make_;
};
