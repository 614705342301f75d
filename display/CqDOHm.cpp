/*
 * Plays a mesh model with up to XMODEL_SLOTS loaded variants, one of them current, and draws it
 * through a 3D camera. CqDOHm turns messages into calls on the CqModelX it owns, copying its flag
 * word into the node before a run, create or track message and back afterwards. Each run steps the
 * mesh animation and the tracks, then refreshes colour, matrices and screen bounds only where a
 * dirty flag asks for it, and draws. Matrices come before bounds, because rebuilding them is what
 * marks the bounds stale.
 */
#include "display/CqDOHm.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/CqArc.h"
#include "core/base.h"
#include "core/helpers.h"
#include "core/qgapp.h"
#include "display/CqDOGr.h"
#include "display/CqDOTable.h"
#include "display/CqDisp.h"
#include "display/vertex.h"

namespace {

// Means "leave as it is" for an image id, and "the current slot" in SetDetail.
constexpr int32_t NUM_KEEP = 0x7fffffff;
// Message 31's flags: the kind and the position, rotation and scale tracks (the .x animation
// only when the model has one).
constexpr uint32_t XMODEL_CREATE_FLAGS = DK_XMODEL | MF_POSITION | MF_ROTATION | MF_SCALE;

IDirect3DDevice8* Device() { return qgapp.pDisp ? qgapp.pDisp->GetDevice() : nullptr; }

const Camera3D& DefaultCamera() { return DefaultCameraOf<CqModelX>(); }

}  // namespace

CqModelX::CqModelX() {
    DefaultCamera();
    D3DXMatrixIdentity(&model_);
    D3DXMatrixIdentity(&translation_);
}

CqModelX::~CqModelX() {
    for (int32_t i = 0; i < XMODEL_SLOTS; ++i) Empty(i);
}

// Both pointers are nulled, so emptying an empty slot is harmless and the null tests elsewhere see
// it as unused.
void CqModelX::Empty(int32_t slot) {
    delete models_[slot];
    models_[slot] = nullptr;
    delete loaders_[slot];
    loaders_[slot] = nullptr;
}

// The slot must be emptied first, since its loader pointer is simply overwritten. The loader stays
// in place even when the mesh fails to load, so a slot can hold a loader without a model.
bool CqModelX::ReadSlot(const char* archive, int32_t entry, int32_t slot, uint32_t options) {
    CqArc arc;
    arc.UseAppPaths();
    void* data = nullptr;
    int32_t size = 0;
    if (!archive || !arc.GetData(archive, entry, &data, &size)) {
        MemFree(&data);
        return false;
    }
    loaders_[slot] = new CqXMesh;
    loaders_[slot]->SetParams(Device(), 0x1D2, 0, options);
    bool ok = size > 0 && loaders_[slot]->Load(data, static_cast<uint32_t>(size), &models_[slot]);
    MemFree(&data);
    return ok;
}

// The slot becomes current and the tracks are replaced before the archive is read. A failed read
// therefore still loses the old model and leaves the new position, scale and rotation set.
void CqModelX::Load(int32_t imageId, const char* archive, int32_t entry, int32_t slot, const float* position,
                    const float* scale, float* rotation, uint32_t options) {
    if (!InRange(slot)) return;
    current_ = slot;
    if (imageId != NUM_KEEP) imageIds_[0] = imageIds_[1] = imageId;
    TweenPosition(position, nullptr, nullptr, nullptr, 1, 0);
    TweenScale(scale, nullptr, nullptr, nullptr, 1, 0);
    TweenRotation(rotation, nullptr, nullptr, nullptr, 1, 0);
    Empty(slot);
    if (!ReadSlot(archive, entry, slot, options)) return;
    CqXInstance* m = models_[slot];
    if (imageId != NUM_KEEP) m->imageId = imageId;
    // The flag is only ever set here; the create message clears it beforehand, so a mesh without
    // animations does not inherit it.
    if (m->animations) flags_ |= MF_XANIM;
    loaders_[slot]->Advance(m, 0);
    matrixDirty_ = colourDirty_ = 1;
}

// Fills a slot without selecting it or touching tracks and flags. An empty name or a negative
// entry just empties the slot.
void CqModelX::LoadSlot(int32_t imageId, const char* archive, int32_t entry, int32_t slot, uint32_t options) {
    if (!InRange(slot)) return;
    Empty(slot);
    if (!archive || !archive[0] || entry < 0) return;
    if (ReadSlot(archive, entry, slot, options) && imageId != NUM_KEEP) models_[slot]->imageId = imageId;
}

void CqModelX::SelectSlot(int32_t slot) {
    if (!InRange(slot)) return;
    current_ = slot;
    if (models_[slot]) imageIds_[0] = models_[slot]->imageId;
    // Matrices and colour are stored in each model's own frame tree, so the newly chosen one must
    // receive the current values.
    matrixDirty_ = colourDirty_ = 1;
}

void CqModelX::SetDetail(int32_t slot, int32_t percent) {
    if (slot == NUM_KEEP) slot = current_;
    if (!InRange(slot) || !models_[slot] || percent < 1 || percent > 100) return;
    loaders_[slot]->SetDetail(models_[slot]->root, percent);
}

void CqModelX::SetStep(int32_t slot, float step) {
    if (InRange(slot) && models_[slot]) models_[slot]->step = step;
}

// While paused, tracks and animation stand still but the model is still drawn from its last state.
void CqModelX::Step() {
    if (!(flags_ & MF_RUN)) return;
    drawable_ = 1;
    if (!(flags_ & MF_PAUSE)) {
        CqXInstance* m = models_[current_];
        if ((flags_ & MF_XANIM) && m) {
            bool advance = true;
            // Tests the step before taking it. With endTime 100, time 98 and step 5, 103 passes
            // the end: mode 0 holds at 98, mode 1 sets time to -5 so that the advance lands on 0,
            // mode 2 asks for deletion and skips drawing, and other values run on past the end.
            if (m->endTime < m->time + m->step) {
                switch (loaders_[current_]->Options() >> XO_END_SHIFT) {
                case 0: advance = false; break;
                case 1: m->time = -m->step; break;
                case 2: flags_ |= MF_DELETE; return;
                default: break;
                }
            }
            if (advance) {
                loaders_[current_]->Advance(m, m->step);
                matrixDirty_ = 1;
            }
        }
        uint32_t dirty = 0;
        bool visible = StepTracks(&dirty);
        if (dirty & MD_TRANSFORM) matrixDirty_ = 1;
        if (dirty & MD_GEOMETRY) colourDirty_ = 1;
        // The dirty flags were recorded first, so changes made while hidden are applied on the
        // next visible step.
        if (!visible) return;
        UpdateColour();
        UpdateMatrices();
    }
    Bounds();
    Draw();
}

// Scale and rotation, about their optional centres, go into model_, while position plus shake goes
// into translation_; the root frame takes them as two separate matrices. Without all three basic
// tracks this step draws nothing.
void CqModelX::UpdateMatrices() {
    if (!matrixDirty_) return;
    if (!position_ || !rotation_ || !scale_) {
        drawable_ = matrixDirty_ = 0;
        return;
    }
    CqXInstance* m = models_[current_];
    if (!m) {
        matrixDirty_ = 0;
        return;
    }
    float scale[4], scaleCentre[4] = {}, rotation[4], rotationCentre[4] = {}, move[4], offset[4];
    scale_->Get(scale);
    if (scaleCentre_) scaleCentre_->Get(scaleCentre);
    rotation_->Get(rotation);
    if (rotationCentre_) rotationCentre_->Get(rotationCentre);
    MakeTransform2D(&model_, scaleCentre, scale, rotationCentre, rotation, nullptr);
    position_->Get(move);
    if (shake_) {
        shake_->CtlGetValue(offset);
        for (int i = 0; i < 3; ++i) move[i] += offset[i];
    }
    D3DXMatrixTranslation(&translation_, move[0], move[1], move[2]);
    m->root->local = model_;
    m->root->second = translation_;
    D3DXMATRIX identity;
    loaders_[current_]->UpdateMatrices(m->root, *D3DXMatrixIdentity(&identity));
    boundsDirty_ = 1;
    matrixDirty_ = 0;
}

void CqModelX::UpdateColour() {
    CqXInstance* m = models_[current_];
    if (!colourDirty_ || !m) return;
    float c[4] = {255, 255, 255, 255};
    if (color_) color_->Get(c);
    // Brings 0..255 down to 0..1. A colour of 128 under a flash value of 128 gives about 0.502 *
    // 0.502 = 0.252.
    for (float& v : c) v /= 255.0f;
    if (flash_ && flash_->IsOn()) {
        float f[4];
        flash_->CtlGetValue(f);
        for (int i = 0; i < 4; ++i) c[i] *= f[i] / 255.0f;
    }
    loaders_[current_]->SetColour(m->root, c);
    colourDirty_ = 0;
}

// Works only when MF_KEEP_QUADS is set; until then the bounds stay marked stale, so setting the
// flag later still gets them computed. If the camera cannot be bound, the previous quads are kept.
void CqModelX::Bounds() {
    CqXInstance* m = models_[current_];
    if (!boundsDirty_ || !(flags_ & MF_KEEP_QUADS) || !m) return;
    float b[6] = {};
    loaders_[current_]->GetBounds(m->root, b);
    Camera3D camera;
    if (!BindCamera(cameraId, DefaultCamera(), &camera)) {
        boundsDirty_ = 0;
        return;
    }
    D3DVIEWPORT8 viewport = ScreenViewport();
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    auto project = [&](float x, float y, float z) {
        D3DXVECTOR3 p{x, y, z}, s;
        D3DXVec3Project(&s, &p, &viewport, &camera.projection, &camera.view, &identity);
        return s;
    };
    float x0, y0, x1, y1, z;
    if (!(loaders_[current_]->Options() & XO_SPHERE)) {
        worldQuad_[0] = b[0], worldQuad_[1] = b[1], worldQuad_[2] = b[2];
        worldQuad_[4] = b[3], worldQuad_[5] = b[4], worldQuad_[6] = b[5];
        // The bits of k choose a box corner: k = 5 takes b[3], b[1], b[5]. All eight are projected
        // because perspective can make any of them the outermost on screen.
        for (int k = 0; k < 8; ++k) {
            D3DXVECTOR3 s = project((k & 1) ? b[3] : b[0], (k & 2) ? b[4] : b[1], (k & 4) ? b[5] : b[2]);
            x0 = k ? std::min(x0, s.x) : s.x, x1 = k ? std::max(x1, s.x) : s.x;
            y0 = k ? std::min(y0, s.y) : s.y, y1 = k ? std::max(y1, s.y) : s.y;
        }
        z = (b[2] + b[5]) * 0.5f;
    } else {
        worldQuad_[8] = b[0], worldQuad_[9] = b[1], worldQuad_[10] = b[2];
        worldQuad_[12] = b[3];
        D3DXVECTOR3 c = project(b[0], b[1], b[2]);
        float dx = 0, dy = 0;
        // Projects the six points one radius from the centre along the axes; k = 3 gives y minus
        // b[3]. The largest offsets make a rectangle symmetric about the projected centre.
        for (int k = 0; k < 6; ++k) {
            float o[3] = {0, 0, 0};
            o[k / 2] = (k & 1) ? -b[3] : b[3];
            D3DXVECTOR3 s = project(b[0] + o[0], b[1] + o[1], b[2] + o[2]);
            dx = std::max(dx, std::fabs(s.x - c.x));
            dy = std::max(dy, std::fabs(s.y - c.y));
        }
        x0 = c.x - dx, x1 = c.x + dx, y0 = c.y - dy, y1 = c.y + dy, z = c.z;
    }
    const float corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    for (int k = 0; k < 4; ++k) {
        screenQuad_[4 * k] = RoundToInt(corners[k][0]);
        screenQuad_[4 * k + 1] = RoundToInt(corners[k][1]);
        screenQuad_[4 * k + 2] = RoundToInt(z);
    }
    boundsDirty_ = 0;
}

void CqModelX::Draw() {
    CqXInstance* m = models_[current_];
    IDirect3DDevice8* d = Device();
    if (!drawable_ || !m || !d) return;
    Camera3D camera;
    if (!BindCamera(cameraId, DefaultCamera(), &camera)) return;
    // An id set on the node wins over the model's own, and a negative result means no texture.
    // During a flash the texture is dropped, leaving the flash colour unmixed with the picture.
    int32_t id = imageIds_[0] >= 0 ? imageIds_[0] : m->imageId;
    CqDOGr* image = id >= 0 && !(flash_ && flash_->IsOn()) ? Image(id) : nullptr;
    // Pending pixel changes must be uploaded before the texture is bound.
    if (image) image->PurgeBuffer(nullptr, false);
    const bool lighting = (flags_ & MF_LIGHTING) != 0;
    D3DMATERIAL8 material{};
    Begin3D(d, camera, model_, lighting, material);
    d->SetTexture(0, image ? image->GetTexture() : nullptr);
    loaders_[current_]->Draw(m->root);
    End3D(d, camera, lighting);
}

void CqModelX::DevInvalidate() {
    for (int32_t i = 0; i < XMODEL_SLOTS; ++i)
        if (models_[i]) loaders_[i]->DevInvalidate(models_[i]->root);
}

bool CqModelX::DevRestore() {
    for (int32_t i = 0; i < XMODEL_SLOTS; ++i) {
        if (!loaders_[i]) continue;
        // Loaders without a model also get the device again, as it may differ from the one they
        // were given at load time.
        loaders_[i]->SetParams(Device(), NUM_KEEP, NUM_KEEP, NUM_KEEP);
        if (models_[i]) loaders_[i]->DevRestore(models_[i]->root);
    }
    if (models_[current_]) loaders_[current_]->Advance(models_[current_], 0);
    matrixDirty_ = colourDirty_ = 1;
    return true;
}

CqDOHm::CqDOHm() : node_(new CqModelX) { node_->Init(this); }

CqDOHm::~CqDOHm() { delete node_; }

int32_t CqDOHm::Message(int code, CqObjParam* b) {
    if (code == OM_RUN) {
        // A deletion requested during a step is reported on the following run, by returning 0.
        if (flags_ & MF_DELETE) return 0;
        node_->SetFlags(flags_);
        node_->Step();
        flags_ = node_->GetFlags();
        return 1;
    }
    if (!b) return 1;
    switch (code) {
    case OM_CREATE:
        node_->SetFlags(flags_ & ~MF_XANIM);
        node_->Load(b->arg[0], b->text, b->arg[1], b->arg[2], b->vec[0], b->vec[1], b->vec[2],
                    static_cast<uint32_t>(b->arg[3]));
        flags_ = node_->GetFlags();
        SetName(b->text, b->arg[1]);
        attr_ = static_cast<uint32_t>(b->arg[3]);
        // Bits 24 to 27 are cleared so that no earlier kind mixes with the new one. This follows
        // the copy back from the node, which would otherwise overwrite it.
        flags_ = (flags_ & 0xF0FFFFFFu) | XMODEL_CREATE_FLAGS;
        return 1;
    case 33: node_->cameraId = b->arg[0]; return 1;
    case 43: CopyQuads3D(node_->GetScreenQuad(), node_->GetWorldQuad(), b->ptr[0], b->ptr[1]); return 1;
    case 45: node_->SetStep(b->arg[1], b->vec[0][0]); return 1;
    case 54:
        // Clears flags on this object only; the node receives them with the next run or track
        // message.
        flags_ &= ~(MF_RECTS | MF_POSITION | MF_ROTATION | MF_SCALE | MF_COLOR | MF_ALPHA | MF_SHAKE | MF_FLASH |
                    MF_BLINK | MF_XANIM);
        return 1;
    case 63:
        node_->LoadSlot(b->arg[0], b->text, b->arg[1], b->arg[2], static_cast<uint32_t>(b->arg[3]));
        return 1;
    case 70:
        node_->SelectSlot(b->arg[0]);
        // With the keep value as slot, the selection is left alone and the detail applies to the
        // current model.
        node_->SetDetail(b->arg[0], b->arg[1]);
        return 1;
    case 32: case 36: case 37: case 38: case 39: case 40: case 41: case 42: case 48: case 49: case 50: case 56:
        node_->SetFlags(flags_);
        node_->AnimMessage(code, b);
        if (code == 32) node_->SetFlags(node_->GetFlags() | MF_RECTS);
        flags_ = node_->GetFlags();
        return 1;
    default: return 1;
    }
}
