/*
 * Passes the display table's messages to an owned CqModel3D, which loads, steps and animates the
 * model. Running and animation messages lend the node this object's flags word and take back what
 * it leaves there, while the camera, aim and motion cases act on the node directly. Once MF_DELETE
 * is set, a run just answers 0.
 */
#include "display/CqDOSl3.h"

#include <cstring>

#include "display/CqDOTable.h"
#include "display/CqDisp.h"

CqDOSl3::CqDOSl3() : node_(new CqModel3D) { node_->Init(this); }

CqDOSl3::~CqDOSl3() { delete node_; }

int32_t CqDOSl3::Update() {
    if (flags_ & MF_DELETE) return 0;
    node_->SetFlags(flags_);
    node_->Step();
    flags_ = node_->GetFlags();
    return 1;
}

int32_t CqDOSl3::Message(int code, CqObjParam* b) {
    if (code == OM_RUN) return Update();
    // A run needs no block and is answered above; the cases below may read b unchecked.
    if (!b) return 1;
    switch (code) {
    case OM_CREATE: {
        char file[260];
        std::memcpy(file, b->text, sizeof file);
        file[sizeof file - 1] = '\0';
        node_->Load(b->arg[0], file, b->arg[1], b->vec[0], b->vec[1], b->vec[2]);
        flags_ = (flags_ & 0x70FFFFFFu) | CreateFlags(b->arg[2]) | DK_MODEL3D;
        return 1;
    }
    case 33: node_->cameraId = b->arg[0]; return 1;
    case 43: node_->CopyQuads(b->ptr[0], b->ptr[1]); return 1;
    case 48:
        // A query leaves the flags alone: it may come from inside this model's own step.
        node_->AnimMessage(code, b);
        return 1;
    case 32: case 36: case 37: case 38: case 39: case 40: case 42: case 49: case 50: case 54: case 56:
        node_->SetFlags(flags_);
        node_->AnimMessage(code, b);
        flags_ = node_->GetFlags();
        return 1;
    case 51:
        node_->AimAt(b->arg[0], b->vec[0], b->arg[1], static_cast<uint32_t>(b->arg[2]), b->arg[3]);
        // The bit goes into this object's word, which the next Update copies to the node; set on
        // the node alone, it would be overwritten there.
        flags_ |= MF_AIM;
        return 1;
    case DM_CHANNEL_MODE: node_->SetChannelMode(b->arg[0], b->arg[1], b->vec[0][0]); return 1;
    case DM_MOTION_RECORD:
        node_->ApplyMotionRecord(b->ptr[0]);
        b->ret[0] = 1;
        return 1;
    case DM_MOTION_FILE: {
        char file[260];
        std::memcpy(file, b->text, sizeof file);
        file[sizeof file - 1] = '\0';
        b->ret[0] = node_->LoadMotion(file, b->ret[0]) ? 1 : 0;
        return 1;
    }
    default: return 1;
    }
}
