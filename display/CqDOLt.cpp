/*
 * Drives one light of the Direct3D device, or its ambient colour, from animated tracks kept in a
 * CqEyeNode. Messages set up tracks and raise flags; at each run Update steps the flagged tracks
 * and, if something changed, Apply rewrites the whole light from their present values. Lights
 * other than ambient hold one index of a table shared by the process, taken in Create and given
 * back in the destructor. A light must be created before a run has anything to write.
 */
#include "display/CqDOLt.h"

#include <cstring>

#include "core/qgapp.h"
#include "display/CqDisp.h"
#include "display/draw3d.h"

namespace {

// Index of the spare track with seven values in this order: range, three attenuations, theta, phi,
// falloff.
constexpr int kParams = 0;
bool g_slots[D3D_MAX_LIGHTS];

IDirect3DDevice8* Device() { return qgapp.pDisp ? qgapp.pDisp->GetDevice() : nullptr; }

// Keeps the low eight bits and does not clamp: 255 stays 255, while 256 becomes 0.
DWORD Level(float c) { return static_cast<DWORD>(TruncInt(c)) & 0xFF; }

}  // namespace

bool CqDOLt::SlotInUse(int32_t slot) { return slot >= 0 && slot < static_cast<int32_t>(D3D_MAX_LIGHTS) && g_slots[slot]; }

CqDOLt::CqDOLt() : node_(new CqEyeNode) { node_->Init(this); }

CqDOLt::~CqDOLt() {
    IDirect3DDevice8* d = Device();
    if (slot_ >= 0) {
        // Switched off before the index is given back, so the next owner does not start with this
        // light still burning.
        if (d) d->LightEnable(static_cast<DWORD>(slot_), FALSE);
        g_slots[slot_] = false;
    } else if ((attr_ & 15) == LIGHT_AMBIENT && (flags_ & DK_MASK) == DK_LIGHT) {
        if (d) d->SetRenderState(D3DRS_AMBIENT, 0);
    }
    delete node_;
}

// Nothing is written here: the raised flag makes the next unpaused run step the position and call
// Apply, which sends every setting again.
bool CqDOLt::DevRestore(int) {
    flags_ |= MF_POSITION;
    return true;
}

int32_t CqDOLt::Create(const CqObjParam* b) {
    uint32_t kind = static_cast<uint32_t>(b->arg[0]) & 15;
    // A second create message keeps the slot already held; ambient light needs none.
    if (kind != LIGHT_AMBIENT && slot_ < 0) {
        for (int32_t i = 0; i < static_cast<int32_t>(D3D_MAX_LIGHTS); ++i)
            if (!g_slots[i]) {
                slot_ = i;
                break;
            }
        if (slot_ < 0) {
            flags_ |= MF_DELETE;  // all eight in use: closes at its first run
            return 1;
        }
        g_slots[slot_] = true;
    }
    // Start and end are the same vector, so each track simply holds its value until a later
    // message animates it.
    node_->TweenPosition(b->vec[0], b->vec[0], b->vec[1], b->vec[1], 1, 0);
    node_->TweenColor(b->vec[2], b->vec[2], 1, 0);
    node_->Spare(kParams, 7)->Set(b->vec8[0], nullptr, 1, 0);
    attr_ = (attr_ & ~15u) | kind;
    // MF_POSITION makes the first run write the light to the device even though nothing moves yet.
    flags_ = (flags_ & 0x70FFFFDFu) | DK_LIGHT | MF_POSITION;
    return 1;
}

void CqDOLt::Apply() {
    IDirect3DDevice8* d = Device();
    if (!d) return;
    float colour[4] = {255, 255, 255, 255};
    if (node_->Color()) node_->Color()->Get(colour);
    uint32_t kind = attr_ & 15;
    if (kind == LIGHT_AMBIENT) {
        // Packed as red, green, blue from the high byte down: 255, 128, 0 gives 0xFF8000.
        d->SetRenderState(D3DRS_AMBIENT, Level(colour[0]) << 16 | Level(colour[1]) << 8 | Level(colour[2]));
        return;
    }
    if (slot_ < 0) return;
    D3DLIGHT8 l;
    std::memset(&l, 0, sizeof l);
    l.Type = kind >= LIGHT_POINT && kind <= LIGHT_DIRECTIONAL ? static_cast<D3DLIGHTTYPE>(kind) : D3DLIGHTTYPE(0);
    D3DCOLORVALUE c{colour[0] / 255.0f, colour[1] / 255.0f, colour[2] / 255.0f, 0.0f};
    l.Diffuse = l.Specular = l.Ambient = c;
    float p[4] = {}, t[4] = {}, shake[4] = {};
    if (node_->Position()) node_->Position()->Get(p);
    if (node_->Position2()) node_->Position2()->Get(t);
    if (node_->ShakeCtl()) node_->ShakeCtl()->CtlGetValue(shake);
    l.Position = D3DVECTOR{p[0] + shake[0], p[1] + shake[1], p[2] + shake[2]};
    // The shake is added to both ends and cancels out, so it shifts the light without turning it.
    // Position (0,10,0), target (0,0,0) and shake (1,0,0) give position (1,10,0) and direction
    // (0,-1,0).
    D3DXVECTOR3 dir{t[0] + shake[0] - l.Position.x, t[1] + shake[1] - l.Position.y, t[2] + shake[2] - l.Position.z};
    D3DXVec3Normalize(&dir, &dir);
    l.Direction = D3DVECTOR{dir.x, dir.y, dir.z};
    float v[8] = {};
    if (node_->SpareIf(kParams)) node_->SpareIf(kParams)->Get(v);
    l.Range = v[0];
    l.Attenuation0 = v[1];
    l.Attenuation1 = v[2];
    l.Attenuation2 = v[3];
    l.Theta = v[4];
    l.Phi = v[5];
    l.Falloff = v[6];
    d->SetLight(static_cast<DWORD>(slot_), &l);
    d->LightEnable(static_cast<DWORD>(slot_), TRUE);
}

int32_t CqDOLt::Update() {
    if (flags_ & MF_DELETE) return 0;
    if (!(flags_ & MF_RUN) || (flags_ & MF_PAUSE)) return 1;
    CqEyeNode* n = node_;
    bool changed = false;
    if ((flags_ & MF_POSITION) && n->Position()) {
        bool a = n->Position()->Step();
        bool b = n->Position2() && n->Position2()->Step();
        // Position and target share one flag, which falls only when both have finished. The last
        // step still counts as a change, so the final values reach the device.
        if (!a && !b) flags_ &= ~MF_POSITION;
        changed = true;
    }
    if (flags_ & MF_COLOR) {
        if (!n->Color() || !n->Color()->Step()) flags_ &= ~(MF_COLOR | MF_ALPHA);
        changed = true;
    }
    if (flags_ & MF_SCALE) {
        // MF_SCALE stands for the parameter track here, as message 65 raises it.
        if (!n->SpareIf(kParams) || !n->SpareIf(kParams)->Step()) flags_ &= ~MF_SCALE;
        changed = true;
    }
    if (n->StepFollowers(&flags_)) changed = true;
    if (changed) Apply();
    return 1;
}

int32_t CqDOLt::Message(int code, CqObjParam* b) {
    if (code == OM_RUN) return Update();
    if (!b) return 1;
    auto mode = [&](int i) { return static_cast<uint32_t>(b->arg[i]); };
    switch (code) {
    case OM_CREATE: return Create(b);
    case 36:
        node_->TweenPosition(b->vec[0], b->vec[1], b->vec[2], b->vec[3], b->arg[0], mode(1));
        flags_ |= MF_POSITION;
        return 1;
    case 39:
        node_->TweenColor(b->vec[0], b->vec[1], b->arg[0], mode(1));
        flags_ |= MF_COLOR;
        return 1;
    case 40:
    case 48:
    case 49:
    case 50:
    case 56:
        // AnimMessage works on the node's own flags, so they are copied in before it and back
        // after it.
        node_->SetFlags(flags_);
        node_->AnimMessage(code, b);
        flags_ = node_->GetFlags();
        return 1;
    case 51:
        node_->AimAt(b->arg[0], b->vec[0], b->arg[1], mode(2), b->arg[3]);
        flags_ |= MF_AIM;
        return 1;
    case 54: flags_ &= ~0x41A0u; return 1;
    case 65: {
        // The generic senders carry their integers in ret; a dedicated block has them in arg.
        int32_t frames = b->arg[0] ? b->arg[0] : b->ret[0];
        uint32_t m = b->arg[0] ? mode(1) : static_cast<uint32_t>(b->ret[1]);
        node_->Spare(kParams, 7)->Set(b->vec8[0], b->vec8[1], frames, m);
        flags_ |= MF_SCALE;
        return 1;
    }
    default: return 1;
    }
}
