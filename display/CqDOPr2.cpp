/*
 * Wraps a screen-space primitive node as a display object. The object's flags word is the master
 * copy: it is lent to the node before a step or an animation message and read back afterwards,
 * because the node may change bits such as those of finished runs.
 */
#include "display/CqDOPr2.h"

#include "display/CqDOTable.h"

CqDOPr2::CqDOPr2() : node_(new CqPrim2D) { node_->Init(this); }

CqDOPr2::~CqDOPr2() { delete node_; }

int32_t CqDOPr2::Update() {
    if (flags_ & MF_DELETE) return 0;
    node_->SetFlags(flags_);
    node_->Step();
    flags_ = node_->GetFlags();
    return 1;
}

int32_t CqDOPr2::Message(int code, CqObjParam* b) {
    switch (code) {
    case OM_RUN: return Update();
    case OM_CREATE:
        if (!b) return 0;
        node_->Setup(b->arg[0], static_cast<const float*>(b->ptr[0]), b->arg[1], b->arg[2]);
        // The mask clears bits 25 to 27, so an earlier type cannot mix with the new one.
        flags_ = (flags_ & 0xF1FFFFFFu) | CreateFlags(b->arg[3]) | DK_PRIM2D;
        return 1;
    case 43:
    case 48:
        // Queries leave the flags alone: they may come from inside this primitive's own step.
        node_->AnimMessage(code, b);
        return 1;
    case 39:
        // The colour runs even when from and to are equal.
        if (!b) return 1;
        node_->SetFlags(flags_);
        node_->TweenColor(b->vec[0], b->vec[1], b->arg[0], static_cast<uint32_t>(b->arg[1]));
        flags_ = node_->GetFlags() | MF_COLOR;
        return 1;
    case 46:
        if (!b) return 1;
        node_->SetVertexValues(static_cast<const float*>(b->ptr[0]), static_cast<const float*>(b->ptr[1]), b->arg[0],
                               b->arg[1], b->arg[2], static_cast<uint32_t>(b->arg[3]));
        // The node learns of this flag at the next Update, which hands the flags over before
        // stepping.
        flags_ |= MF_RECTS;
        return 1;
    case 32: case 34: case 36: case 37: case 38: case 40: case 41: case 42: case 49: case 50: case 54: case 56:
        node_->SetFlags(flags_);
        node_->AnimMessage(code, b);
        flags_ = node_->GetFlags();
        return 1;
    default: return 1;
    }
}

void CqDOPr2::DevInvalidate(int mode) { node_->VertexBuffer().DevInvalidate(mode); }

// Marking the node dirty is all that is needed here.
bool CqDOPr2::DevRestore(int) {
    node_->MarkDirty();
    return true;
}
