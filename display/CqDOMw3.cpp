/*
 * Runs a message window whose nodes are boards in world space. The base class drives the window
 * and calls the overrides here for whatever depends on the kind of node. The second board copies
 * the main node's placement and camera when it is made, and the position and camera messages then
 * keep the two together.
 */
#include "display/CqDOMw3.h"

#include <cstring>

#include "core/qgapp.h"
#include "display/CqDisp.h"
#include "display/CqMsgText.h"

CqDOMw3::CqDOMw3() : CqMsgWin(new CqBoard3D, DK_MSGWIN3) {}

// The block is const, so the rotation goes to Setup as a local copy that it may write to.
void CqDOMw3::SetupNode(const CqObjParam* b, int32_t image, int32_t, int32_t) {
    float rotation[4];
    std::memcpy(rotation, b->vec[3], sizeof rotation);
    Node()->Setup(image, b->vec[0], b->vec[1], b->vec[2], rotation);
}

void CqDOMw3::Placement(float position[4], float scale[4], float rotation[4]) const {
    CqTween* const tracks[3] = {node_->Position(), node_->Scale(), node_->Rotation()};
    float* out[3] = {position, scale, rotation};
    for (int i = 0; i < 3; ++i) {
        std::memset(out[i], 0, 4 * sizeof(float));
        if (tracks[i]) tracks[i]->Get(out[i]);
    }
}

void CqDOMw3::MakeChoice(int32_t id, int32_t image, MsgChoice& c, uint32_t flags) {
    float position[4], scale[4], rotation[4];
    Placement(position, scale, rotation);
    // Unlike the screen-space window, the record stays unshifted: its size rectangle is passed on
    // along with the window's full placement.
    const int32_t rect[4] = {c.size.left, c.size.top, c.size.right, c.size.bottom};
    if (qgapp.pDisp) qgapp.pDisp->CreateMsgWin3(id, image, rect, position, scale, rotation, flags);
}

bool CqDOMw3::KindMessage(int code, CqObjParam* b) {
    switch (code) {
    case DM_CAMERA:
        Node()->cameraId = b->arg[0];
        if (second_) SecondNode()->cameraId = b->arg[0];
        return true;
    case DM_RECTS:
        // Only the second node's source rectangle moves.
        if (second_)
            second_->TweenRects(b->vec[0], b->vec[1], nullptr, nullptr, b->arg[0], static_cast<uint32_t>(b->arg[1]));
        flags_ |= MF_RECTS;
        return true;
    case DM_POSITION:
        // The second node stands behind the text.
        if (second_) {
            // Start and target both move back, so the gap holds throughout the run: z from 100 to
            // 200 becomes 112 to 212. Working on a copy leaves the caller's block as it was for
            // the main node.
            CqObjParam behind = *b;
            behind.vec[0][2] += MW3_SECOND_DEPTH;
            behind.vec[1][2] += MW3_SECOND_DEPTH;
            Forward(second_, code, &behind);
        }
        Forward(node_, code, b);
        return true;
    case DM_QUADS:
        static_cast<CqBoard3D*>(second_ ? second_ : node_)->CopyQuads(b->ptr[0], b->ptr[1]);
        return true;
    case DM_AIM:
        node_->AimAt(b->arg[0], b->vec[0], b->arg[1], static_cast<uint32_t>(b->arg[2]), b->arg[3]);
        flags_ |= MF_AIM;
        return true;
    case DM_WINDOW_SPRITE: {
        float position[4], scale[4], rotation[4];
        Placement(position, scale, rotation);
        position[2] += MW3_SECOND_DEPTH;
        // The old second board goes first; the new one takes the placement as it stands now, 12
        // units further back.
        delete second_;
        auto* s = new CqBoard3D;
        second_ = s;
        s->Init(this);
        s->cameraId = Node()->cameraId;
        s->Setup(b->arg[0], b->vec[0], position, scale, rotation);
        return true;
    }
    default: return false;
    }
}
