/*
 * Answers the display table's messages by passing them to one CqModel2D, which this object owns
 * from constructor to destructor. The flags word is kept on both sides: running and animation
 * messages copy it to the node first and take it back afterwards, so changes made by either side
 * survive. Queries skip that exchange. A run on an object marked MF_DELETE answers 0 without
 * stepping the node.
 */
#include "display/CqDOSl2.h"

#include <cstring>

#include "display/CqDOTable.h"
#include "display/CqDisp.h"

CqDOSl2::CqDOSl2(ModelQuadBlit blit) : node_(new CqModel2D) {
    node_->Init(this);
    node_->SetBlit(blit);
}

CqDOSl2::~CqDOSl2() { delete node_; }

int32_t CqDOSl2::Update() {
    if (flags_ & MF_DELETE) return 0;
    node_->SetFlags(flags_);
    node_->Step();
    flags_ = node_->GetFlags();
    return 1;
}

int32_t CqDOSl2::Message(int code, CqObjParam* b) {
    switch (code) {
    case OM_RUN: return Update();
    case OM_CREATE: {
        if (!b) return 0;
        char file[260];
        std::memcpy(file, b->text, sizeof file);
        file[sizeof file - 1] = '\0';
        node_->Load(b->arg[0], file, b->arg[1], b->vec[0]);
        // Given 0x82000001, CreateFlags drops the kind bits and leaves 1, so a word of 0 becomes
        // 0x04000001. Bits already set outside the kind stay set.
        flags_ = (flags_ & 0x70FFFFFFu) | CreateFlags(b->arg[2]) | DK_MODEL2D;
        return 1;
    }
    case 43:
    case 48:
        // Queries leave the flags alone: they may come from inside this model's own step.
        node_->AnimMessage(code, b);
        return 1;
    case 32: case 34: case 36: case 37: case 38: case 39: case 40: case 42: case 49: case 50: case 54: case 56:
        node_->SetFlags(flags_);
        node_->AnimMessage(code, b);
        flags_ = node_->GetFlags();
        return 1;
    case DM_CHANNEL_MODE:
        if (b) node_->SetChannelMode(b->arg[0], b->arg[1], b->vec[0][0]);
        return 1;
    case DM_MOTION_RECORD:
        if (b) b->ret[0] = node_->ApplyMotionRecord(b->ptr[0]) ? 1 : 0;
        return 1;
    case DM_MOTION_FILE:
        if (b) {
            char file[260];
            std::memcpy(file, b->text, sizeof file);
            file[sizeof file - 1] = '\0';
            b->ret[0] = node_->LoadMotion(file, b->ret[0]) ? 1 : 0;
        }
        return 1;
    default: return 1;
    }
}

void CqDOSl2::DevInvalidate(int mode) { node_->DevInvalidate(mode); }

bool CqDOSl2::DevRestore(int mode) { return node_->DevRestore(mode); }
