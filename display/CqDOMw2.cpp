/*
 * Runs a message window whose nodes are screen-space sprites. The base class drives the window and
 * calls the overrides here for whatever depends on the kind of node. The main node carries the
 * text image; DM_WINDOW_SPRITE adds or replaces the second one, which starts at the main node's
 * current rectangle and depth.
 */
#include "display/CqDOMw2.h"

#include "core/qgapp.h"
#include "display/CqDisp.h"
#include "display/CqMsgText.h"
#include "display/vertex.h"

CqDOMw2::CqDOMw2(SpriteNodeMaker make) : CqMsgWin(make(), DK_MSGWIN2), make_(make) {}

void CqDOMw2::NodeDevInvalidate(CqMotion* node, int mode) { static_cast<CqSpriteNode*>(node)->DevInvalidate(mode); }

bool CqDOMw2::NodeDevRestore(CqMotion* node, int mode) { return static_cast<CqSpriteNode*>(node)->DevRestore(mode); }

void CqDOMw2::SetupNode(const CqObjParam* b, int32_t image, int32_t width, int32_t height) {
    const float src[4] = {0, 0, static_cast<float>(width), static_cast<float>(height)};
    Node()->Setup(image, src, b->vec[0], b->vec[1][0]);
}

// Choice records are relative to the window, so the window's current corner is added: with the
// window at 100, 50 a choice at 10, 20 lands at 110, 70. The caller's record itself is changed, so
// a second call with it would shift it again.
void CqDOMw2::MakeChoice(int32_t id, int32_t image, MsgChoice& c, uint32_t flags) {
    float dst[4] = {};
    if (node_->DstRect()) node_->DstRect()->Get(dst);
    const float depth = node_->Depth() ? node_->Depth()->Get(nullptr)[0] : 0.0f;
    // The record moves with the window.
    const int32_t dx = TruncInt(dst[0]), dy = TruncInt(dst[1]);
    c.position.left += dx;
    c.position.right += dx;
    c.position.top += dy;
    c.position.bottom += dy;
    const int32_t rect[4] = {c.position.left, c.position.top, c.position.right, c.position.bottom};
    if (qgapp.pDisp) qgapp.pDisp->CreateMsgWin2(id, image, rect, depth, flags);
}

bool CqDOMw2::KindMessage(int code, CqObjParam* b) {
    switch (code) {
    case DM_DEPTH:
        if (second_) Forward(second_, code, b);
        Forward(node_, code, b);
        flags_ |= MF_RECTS;
        return true;
    // The main node is not sent this message, so only the frame or background moves.
    case DM_RECTS:
        if (second_) Forward(second_, code, b);
        flags_ |= MF_RECTS;
        return true;
    case DM_QUADS:
        (second_ ? second_ : node_)->AnimMessage(code, b);
        return true;
    case DM_WINDOW_SPRITE: {
        delete second_;
        CqSpriteNode* s = make_();
        second_ = s;
        s->Init(this);
        float dst[4] = {};
        if (node_->DstRect()) node_->DstRect()->Get(dst);
        const float depth = node_->Depth() ? node_->Depth()->Get(nullptr)[0] : 0.0f;
        s->Setup(b->arg[0], b->vec[0], dst, depth);
        return true;
    }
    default: return false;
    }
}
