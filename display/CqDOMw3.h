// Display type 10: a message window in world space. A board node shows the board image that
// the window's text layer types into, through the window's camera; an optional second board
// behind it shows a frame or background.
#pragma once
#include <cstdint>

#include "display/CqDOBrd.h"
#include "display/CqMsgWin.h"

constexpr uint32_t DK_MSGWIN3 = 0x06000000u;
// How far behind the window its second node stands.
constexpr float MW3_SECOND_DEPTH = 12.0f;

class CqDOMw3 : public CqMsgWin {
public:
    CqDOMw3();

    CqBoard3D* Node() { return static_cast<CqBoard3D*>(node_); }
    CqBoard3D* SecondNode() { return static_cast<CqBoard3D*>(second_); }

private:
    bool KindMessage(int code, CqObjParam* block) override;
    void SetupNode(const CqObjParam* block, int32_t image, int32_t width, int32_t height) override;
    void StepNode(CqMotion* node) override { static_cast<CqBoard3D*>(node)->Step(); }
    void NodeDevInvalidate(CqMotion* node, int mode) override { static_cast<CqBoard3D*>(node)->DevInvalidate(mode); }
    bool NodeDevRestore(CqMotion* node, int mode) override { return static_cast<CqBoard3D*>(node)->DevRestore(mode); }
    void MakeChoice(int32_t id, int32_t image, MsgChoice& c, uint32_t flags) override;
    // The main node's current position, scale and rotation (zeros without a track).
    void Placement(float position[4], float scale[4], float rotation[4]) const;
};
