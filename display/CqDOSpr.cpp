/*
 * Drives one sprite node, made by the given maker function and owned here, from the display
 * table's messages. The flags word travels to the node before a step or an animation message and
 * back after it, so neither side works on an old copy.
 */
#include "display/CqDOSpr.h"

#include "display/CqDOTable.h"

CqDOSpr::CqDOSpr(SpriteNodeMaker make) : node_(make()) { node_->Init(this); }

CqDOSpr::~CqDOSpr() { delete node_; }

int32_t CqDOSpr::Update() {
    if (flags_ & MF_DELETE) return 0;
    node_->SetFlags(flags_);
    node_->Step(false);
    flags_ = node_->GetFlags();
    return 1;
}

int32_t CqDOSpr::Message(int code, CqObjParam* b) {
    switch (code) {
    case OM_RUN: return Update();
    case OM_CREATE:
        if (!b) return 0;
        node_->Setup(b->arg[0], b->vec[0], b->vec[1], b->vec[2][0]);
        // Old and given kind bits are both masked off first, because two kinds ORed together would
        // read as a third: 0x01000000 with 0x02000000 gives 0x03000000.
        flags_ = (flags_ & 0x70FFFFFFu) | CreateFlags(b->arg[1]) | DK_SPRITE;
        return 1;
    case 43:
    case 48:
        // Queries leave the flags alone: they may come from inside this sprite's own step.
        node_->AnimMessage(code, b);
        return 1;
    case 32: case 34: case 35: case 36: case 37: case 38: case 39: case 40: case 41: case 42:
    case 49: case 50: case 54: case 56:
        node_->SetFlags(flags_);
        node_->AnimMessage(code, b);
        flags_ = node_->GetFlags();
        return 1;
    default: return 1;
    }
}

void CqDOSpr::DevInvalidate(int mode) { node_->DevInvalidate(mode); }

bool CqDOSpr::DevRestore(int mode) { return node_->DevRestore(mode); }
