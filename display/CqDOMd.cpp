/*
 * Loads a model of named parts from an archive entry, hangs the parts in a tree and animates,
 * draws and ray-tests them. CqMDLR owns the part array; the tree nodes carry a part's index as
 * their id and point into that array, so both are built and emptied together. At each run the
 * tracks give a world matrix and a colour, which go on two stacks, and a walk down the tree steps
 * each part. CqDOMd turns messages into calls on CqMDLR and passes its flags to it and back around
 * those that animate.
 */
#include "display/CqDOMd.h"

#include <cstring>
#include <vector>

#include "core/CqArc.h"
#include "core/base.h"
#include "display/CqDisp.h"
#include "display/modelentry.h"

namespace {

// A part's name as a terminated string (a renamed part may fill all 16 bytes).
struct NameCopy {
    explicit NameCopy(const char* name) {
        // Copies the full MDL_NAME_SIZE bytes whatever the length of the name, so the source must
        // be at least that large.
        std::memcpy(text, name, MDL_NAME_SIZE);
        text[MDL_NAME_SIZE] = '\0';
    }
    char text[MDL_NAME_SIZE + 1];
};

CqHierarchy* AddPartNode(CqHierarchy* under, int32_t index, CqMDLL* part) {
    CqHierarchy* node = under->AddChild();
    node->SetName(NameCopy(part->Name()).text);
    node->SetId(index);
    // A plain pointer into parts_; the array, not the node, owns the part.
    node->SetUser(part);
    return node;
}

// The part's position offset from its parent part.
void SetOffset(CqMDLL* part, const CqMDLL* parent) {
    CqXform* x = part->Xform();
    if (!x) return;
    const float* a = part->Position();
    const float* b = parent->Position();
    // Both positions are in the same space, so the difference is the part's place relative to its
    // parent: a part at (5,2,0) under a parent at (3,2,0) gets (2,0,0).
    x->SetPivot3(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
    x->Build(true);
}

}  // namespace

const Camera3D& CqMDLR::DefaultCamera() { return DefaultCameraOf<CqMDLR>(); }

CqMDLR::CqMDLR() {
    DefaultCamera();
    root_.SetName("_root");
    // No part has index -1, so walks can tell the root from part 0.
    root_.SetId(-1);
}

CqMDLR::~CqMDLR() { CqMDLR::Clear(); }

// Each pointer is nulled once released, so this may run on an empty or half-loaded model, as Load
// does at its start and when it fails.
void CqMDLR::Clear() {
    delete[] parts_;
    parts_ = nullptr;
    count_ = 0;
    root_.DeleteChildren();
    if (matrices_) matrices_->Release();
    matrices_ = nullptr;
    delete colours_;
    colours_ = nullptr;
}

// Turns a pointer into its index in parts_, or -1 when it does not point into the array.
int32_t CqMDLR::PartIndex(const CqMDLL* part) const {
    if (!parts_ || part < parts_ || part >= parts_ + count_) return -1;
    return static_cast<int32_t>(part - parts_);
}

bool CqMDLR::Load(int32_t imageId, const char* file, int32_t entry, const float* position, const float* scale,
                  float* rotation, uint32_t attribute) {
    Clear();
    // NUM_ANY keeps the image ids the model already had.
    if (imageId != NUM_ANY) imageIds_[0] = imageIds_[1] = imageId;
    TweenPosition(position, nullptr, nullptr, nullptr, 1, 0);
    TweenScale(scale, nullptr, nullptr, nullptr, 1, 0);
    TweenRotation(rotation, nullptr, nullptr, nullptr, 1, 0);
    ModelEntryData data;
    // The tracks are set by now, so a failed read leaves a placed model without parts.
    if (!data.Read(file, entry, ARC_TAG_MDL)) return false;
    const int64_t n = data.RecordCount();
    if (n > 0) {
        // One part more than there are records: part 0 gets none and record i fills part i + 1.
        // Three records give count_ 4, with the last record in part 3.
        parts_ = new CqMDLL[static_cast<size_t>(n + 1)];
        count_ = static_cast<int32_t>(n + 1);
        for (int32_t i = 0; i < count_; ++i) parts_[i].SetOwner(this);
        for (int32_t i = 0; i < n; ++i) {
            size_t available = 0;
            const uint8_t* record = data.Record(i, &available);
            CqMDLL& part = parts_[i + 1];
            // A record that cannot be reached leaves its part unfilled but keeps its index, so the
            // parent numbers of the other parts still fit.
            if (record) part.Initialize(record, available, attribute);
            part.SetTextureId(imageIds_[0]);
        }
    }
    BuildHierarchy();
    if (FAILED(D3DXCreateMatrixStack(0, &matrices_))) {
        matrices_ = nullptr;
        Clear();
        return false;
    }
    matrices_->LoadIdentity();
    colours_ = new CqStack;
    colours_->Initialize(STACK_FLOATS, 4);
    // Both marks make the first visible step work out the colour and the world matrix.
    colourDirty_ = matrixDirty_ = 1;
    return count_ > 0;
}

void CqMDLR::BuildHierarchy() {
    // Children of each part in index order (slot count_: the top level); a parent out of
    // range or in a loop never hangs from the root.
    std::vector<std::vector<int32_t>> children(static_cast<size_t>(count_) + 1);
    // With parents -1, 0, 0 for parts 0 to 2, children[3] holds 0 and children[0] holds 1 and 2.
    // If parts 1 and 2 named each other as parent, neither list would be reached from slot 3, and
    // the walk below would still end.
    for (int32_t i = 0; i < count_; ++i) {
        const int32_t p = parts_[i].Parent();
        if (p == -1) children[static_cast<size_t>(count_)].push_back(i);
        else if (p >= 0 && p < count_) children[static_cast<size_t>(p)].push_back(i);
    }
    // Breadth first: each parent adds its children in index order, as a recursive walk would.
    std::vector<std::pair<CqHierarchy*, int32_t>> queue{{&root_, count_}};
    for (size_t q = 0; q < queue.size(); ++q) {
        // Taken by value, because emplace_back below may move the queue's storage and leave a
        // reference dangling.
        auto [node, p] = queue[q];
        for (int32_t i : children[static_cast<size_t>(p)]) {
            CqHierarchy* child = AddPartNode(node, i, &parts_[i]);
            // Top-level parts come from slot count_ and have no parent to be measured against.
            if (p < count_) SetOffset(&parts_[i], &parts_[p]);
            queue.emplace_back(child, i);
        }
    }
}

// Needs parts and MF_RUN. A paused model skips the tracks but is still drawn with the last world
// matrix.
void CqMDLR::Step() {
    if (!parts_ || !(flags_ & MF_RUN)) return;
    drawable_ = 1;
    if (!(flags_ & MF_PAUSE)) {
        uint32_t dirty = 0;
        const bool visible = StepTracks(&dirty);
        // The marks are set before the visibility test and stay set when it returns early, so
        // changes made while hidden are worked out once the model shows again.
        if (dirty & MD_TRANSFORM) matrixDirty_ = 1;
        if (dirty & MD_GEOMETRY) colourDirty_ = 1;
        if (!visible) return;
        UpdateColour();
        if (matrixDirty_) {
            float s[4] = {1, 1, 1, 0}, sc[4] = {}, r[4] = {}, rc[4] = {}, p[4] = {}, off[4];
            if (!scale_ || !rotation_ || !position_) {
                drawable_ = matrixDirty_ = 0;
            } else {
                scale_->Get(s);
                if (scaleCentre_) scaleCentre_->Get(sc);
                rotation_->Get(r);
                if (rotationCentre_) rotationCentre_->Get(rc);
                position_->Get(p);
                // Shake and follow are offsets on top of the position track, which itself stays as
                // it is: (10,0,0) with shake (1,0,0) and follow (0,5,0) places the model at
                // (11,5,0).
                for (CqOutputCtl* c : {static_cast<CqOutputCtl*>(shake_), static_cast<CqOutputCtl*>(follow_)}) {
                    if (!c) continue;
                    c->CtlGetValue(off);
                    for (int i = 0; i < 3; ++i) p[i] += off[i];
                }
                ModelMatrix(s, sc, r, rc, p, &world_);
                // The parts depend on the world matrix, so each must be told that it has changed.
                for (int32_t i = 0; i < count_; ++i) parts_[i].MarkMatrix();
                matrixDirty_ = 0;
            }
        }
    }
    ResetQuads();
    if (!matrices_ || !colours_) return;
    // Replaces the top of the stack, so the walk starts from the model's world matrix and not from
    // what the last frame left.
    matrices_->LoadMatrix(&world_);
    if (drawable_) Traverse(&root_);
}

// Puts the model's colour at the base of the colour stack and marks each part to take it up.
// Without a colour track it is white, 255 in all four values.
void CqMDLR::UpdateColour() {
    if (!colourDirty_ || !colours_) return;
    float c[4] = {255, 255, 255, 255};
    if (color_) color_->Get(c);
    colours_->SetTop(c);
    for (int32_t i = 0; i < count_; ++i) parts_[i].MarkColour();
    colourDirty_ = 0;
}

void CqMDLR::ResetQuads() {
    screenQuad_[3] = 1;
    worldQuad_[3] = 1.0f;
}

void CqMDLR::Traverse(CqHierarchy* node) {
    WalkModelTree(node, matrices_, colours_, [this](int32_t id) {
        if (CqMDLL* part = Part(id)) part->Step();
    });
}

// A negative part or channel means all of them: part 2 with channel -1 sets the speed of every
// curve of part 2, and -1 with channel 0 sets the first channel of each part.
void CqMDLR::SetChannelMode(int32_t part, int32_t channel, float speed) {
    for (int32_t i = 0; i < count_; ++i) {
        if (part >= 0 && i != part) continue;
        CqXform* x = parts_[i].Xform();
        if (!x) continue;
        for (int32_t ch = 0; ch < XF_CHANNELS; ++ch)
            if (channel < 0 || ch == channel)
                if (CqCurve* c = x->Channel(ch)) c->SetSpeed(speed);
    }
}

// Finds the curve a motion record is meant for and loads its keys into it. The node number picks
// the part; kind 1 then means the part's own transform, kind 4 a bone and other kinds a group, the
// last two looked up by the name at the start of the record. A record that matches nothing is
// dropped quietly.
void CqMDLR::ApplyRecord(const uint8_t* r, const MotionRecordView& v) {
    CqMDLL* part = Part(v.node);
    if (!part) return;
    const NameCopy name(reinterpret_cast<const char*>(r));
    CqCurve* curve = nullptr;
    CqXform* changed = nullptr;
    if (v.kind == 1) {
        changed = part->Xform();
        curve = changed ? changed->Channel(v.channel) : nullptr;
    } else if (v.kind == 4) {
        // Bones count from 1 up to and including BoneCount, unlike the groups below, which count
        // from 0.
        for (int32_t j = 1; j <= part->BoneCount() && !curve; ++j) {
            MdlBone* b = part->Bone(j);
            if (std::strcmp(b->name, name.text) != 0) continue;
            // The rest position is taken from the record as soon as the name matches, even if the
            // bone then proves to have no transform or no curve for this channel.
            for (int i = 0; i < 3; ++i) b->rest[i] = EntryF32(r + 0x2c + 4 * i);
            if (!b->xform) continue;
            changed = b->xform;
            curve = changed->Channel(v.channel);
            if (!curve) break;
        }
    } else {
        for (int32_t i = 0; i < part->GroupCount() && !curve; ++i) {
            MdlGroup* g = part->Group(i);
            if (std::strcmp(g->name, name.text) != 0 || !g->channels) continue;
            curve = v.channel >= 0 && v.channel < MDL_GROUP_CHANNELS ? g->channels->Get(v.channel) : nullptr;
            break;
        }
    }
    if (!curve) return;
    ApplyKeyTrack(v, curve, 1.0f);
    if (changed) {
        // The transform is rebuilt from its new keys and the part marked, or it would go on using
        // the old matrix. A group record changes no transform, so it skips this.
        changed->Build(true);
        part->MarkMatrix();
    }
}

// Applies one record held in memory; unlike the records of an entry, it is read without a length,
// so the block must be complete.
bool CqMDLR::ApplyMotionRecord(const void* record) {
    MotionRecordView v;
    if (ReadMotionBlock(record, &v)) ApplyRecord(static_cast<const uint8_t*>(record), v);
    matrixDirty_ = 1;
    return true;
}

// Applies each readable record of a motion entry to the parts already loaded. True means the entry
// was read and had records, not that any of them found its part.
bool CqMDLR::LoadMotion(const char* file, int32_t entry) {
    ModelEntryData data;
    if (!data.Read(file, entry, ARC_TAG_MDL_MOTION)) return false;
    const int64_t n = data.RecordCount();
    for (int64_t k = 0; k < n; ++k) {
        size_t available = 0;
        MotionRecordView v;
        const uint8_t* r = data.Record(k, &available);
        if (r && ReadMotionRecord(r, available, &v)) ApplyRecord(r, v);
    }
    if (n < 1) return false;
    matrixDirty_ = 1;
    return true;
}

void CqMDLR::DevInvalidate(int mode) {
    for (int32_t i = 0; i < count_; ++i) parts_[i].DevInvalidate(mode);
}

bool CqMDLR::DevRestore(int mode) {
    bool any = false;
    // The |= calls DevRestore on every part; a short-circuiting || would stop at the first that
    // returns true.
    for (int32_t i = 0; i < count_; ++i) any |= parts_[i].DevRestore(mode);
    return any;
}

// Gives the lowest empty index, ready for LoadPart, or -1 when none is left.
int32_t CqMDLR::FindEmptyPart() const {
    for (int32_t i = 0; i < count_; ++i)
        if (parts_[i].Empty()) return i;
    return -1;
}

int32_t CqMDLR::FindPart(const char* name) const {
    if (!name) return -1;
    for (int32_t i = 0; i < count_; ++i)
        if (std::strncmp(parts_[i].Name(), name, MDL_NAME_SIZE) == 0) return i;
    return -1;
}

// The search starts below the root, so it never returns the root itself; an empty tree gives null.
CqHierarchy* CqMDLR::NodeOf(int32_t part) { return root_.Child() ? root_.Child()->FindById(part) : nullptr; }

// Empties a part and all parts below it and takes their branch out of the tree. The array keeps
// its size, so the other indices stay valid and the emptied ones can be filled again.
void CqMDLR::RemovePart(int32_t part) {
    CqMDLL* p = Part(part);
    if (!p) return;
    p->Clear();
    CqHierarchy* node = NodeOf(part);
    if (!node) return;
    // The parts below are found through their nodes, so they must be cleared before DeleteNode
    // takes the branch away.
    if (node->Child())
        WalkTree(
            node->Child(),
            [this](CqHierarchy* at) {
                if (CqMDLL* below = Part(at->GetId())) below->Clear();
            },
            [](CqHierarchy*) {});
    root_.DeleteNode(node);
}

// Fills one part from one record and hangs it in the tree. The old part and its branch go first,
// even if the new record then cannot be read. Records count from 1 here, so record 1 is Record(0)
// of the entry.
bool CqMDLR::LoadPartInto(int32_t part, const char* file, int32_t entry, int32_t record, uint32_t attribute) {
    CqMDLL* p = Part(part);
    if (!p) return false;
    RemovePart(part);
    ModelEntryData data;
    if (data.Read(file, entry, ARC_TAG_MDL) && record >= 1 && record <= data.RecordCount()) {
        size_t available = 0;
        const uint8_t* r = data.Record(record - 1, &available);
        p->SetOwner(this);
        if (r) p->Initialize(r, available, attribute);
    }
    if (p->Empty()) {
        p->Clear();
        return false;
    }
    p->SetTextureId(imageIds_[0]);
    // The parent comes from the new record; if it has no node in the tree, the part hangs from the
    // root and gets no offset.
    CqHierarchy* under = p->Parent() >= 0 ? root_.FindById(p->Parent()) : nullptr;
    if (!under) under = &root_;
    AddPartNode(under, part, p);
    if (const CqMDLL* parent = Part(under->GetId())) SetOffset(p, parent);
    return true;
}

bool CqMDLR::LoadPart(int32_t part, const char* file, int32_t entry, int32_t record, uint32_t attribute) {
    CqMDLL* p = Part(part);
    if (!p) return false;
    if (p->Empty()) {
        if (LoadPartInto(part, file, entry, record, attribute)) return true;
        p->Clear();
        return false;
    }
    // Saved before Clear wipes them: a replaced part keeps its parent number and texture, whereas
    // a newly filled one takes the parent of its record and the model's first image.
    const int32_t parent = p->Parent(), texture = p->TextureId();
    p->Clear();
    if (!LoadPartInto(part, file, entry, record, attribute)) {
        p->Clear();
        return false;
    }
    p->SetParent(parent);
    p->SetTextureId(texture);
    return true;
}

uint32_t CqMDLR::GetPartAttr(int32_t part) const {
    const CqMDLL* p = Part(part);
    return p ? p->Attribute() : 0;
}

void CqMDLR::SetPartAttr(int32_t part, uint32_t value) {
    if (CqMDLL* p = Part(part)) p->SetAttribute(value);
}

// -1 is a top-level part; an index without a part gives 0.
int32_t CqMDLR::GetParent(int32_t part) const {
    const CqMDLL* p = Part(part);
    return p ? p->Parent() : 0;
}

// Moves a part below another, or to the top level for a negative parent. An unknown parent, or one
// without a node, changes nothing.
void CqMDLR::SetParent(int32_t part, int32_t parent) {
    CqMDLL* p = Part(part);
    if (!p || parent >= count_) return;
    CqHierarchy* under = parent < 0 ? &root_ : NodeOf(parent);
    if (!under) return;
    if (CqHierarchy* node = NodeOf(part)) {
        // A part cannot hang below itself: the tree would become a loop.
        if (!root_.MoveUnder(under, node)) return;
    } else {
        AddPartNode(under, part, p);
    }
    // Reached only once the tree has taken the change, so a refused move leaves the number as it
    // was.
    p->SetParent(parent);
}

void CqMDLR::GetPartName(int32_t part, char* out) const {
    const CqMDLL* p = Part(part);
    // The buffer must hold MDL_NAME_SIZE bytes: strncpy pads a short name with zeros and leaves
    // one that fills the size unterminated.
    if (p && out) std::strncpy(out, p->Name(), MDL_NAME_SIZE);
}

void CqMDLR::SetPartName(int32_t part, const char* name) {
    CqMDLL* p = Part(part);
    if (p && name) std::strncpy(p->NameBuffer(), name, MDL_NAME_SIZE);
}

void CqMDLR::SetPartTexture(int32_t part, int32_t imageId) {
    if (part == -1) {
        for (int32_t i = 0; i < count_; ++i) parts_[i].SetTextureId(imageId);
    } else if (CqMDLL* p = Part(part)) {
        p->SetTextureId(imageId);
    }
}

// Tests one part, or all parts in the tree when the index is negative. They share one list and
// counter, so the hits gather in tree order, not by distance.
void CqMDLR::CollideParts(int32_t part, const float* start, const float* end, MdlHit* list, int32_t* count) {
    WalkTree(
        &root_,
        [&](CqHierarchy* at) {
            const int32_t id = at->GetId();
            if (id >= 0 && (part < 0 || id == part))
                if (CqMDLL* p = Part(id)) p->ColliRay(start, end, list, count);
        },
        [](CqHierarchy*) {});
}

// On true the caller owns the list and must release it with MemFree; the nearest hit comes first.
// With no hits the list is released here and the result is false.
bool CqMDLR::ColliRay(int32_t part, const float* start, const float* end, MdlHit** listOut, int32_t* countOut) {
    if (!start || !end || !listOut || !countOut) return false;
    auto* list = static_cast<MdlHit*>(MemAlloc(MDL_HIT_CAPACITY * sizeof(MdlHit), "CqMDLR::ColliRay"));
    *listOut = list;
    *countOut = 0;
    if (!list) return false;
    std::memset(list, 0, MDL_HIT_CAPACITY * sizeof(MdlHit));
    CollideParts(part, start, end, list, countOut);
    const int32_t n = *countOut;
    if (n == 0) {
        MemFree(listOut);
        return false;
    }
    // Selection sort by distance: 7, 3, 5 becomes 3, 7, 5 and then 3, 5, 7.
    for (int32_t i = 0; i + 1 < n; ++i) {
        int32_t best = i;
        for (int32_t j = i + 1; j < n; ++j)
            if (list[j].distance < list[best].distance) best = j;
        if (best != i) std::swap(list[i], list[best]);
    }
    return true;
}

// ---- the display object

CqDOMd::CqDOMd() : node_(new CqMDLR) { node_->Init(this); }

CqDOMd::~CqDOMd() { delete node_; }

int32_t CqDOMd::Message(int code, CqObjParam* b) {
    if (code == OM_RUN) {
        if (flags_ & MF_DELETE) return 0;
        // The node works on its own flags, so it gets the object's before the step and hands back
        // what the step left.
        node_->SetFlags(flags_);
        node_->Step();
        flags_ = node_->GetFlags();
        return 1;
    }
    if (!b) return 1;
    char text[sizeof b->text];
    // The sender's text may fill its field without a terminator, so a cut copy is used for names
    // and paths.
    std::memcpy(text, b->text, sizeof text);
    text[sizeof text - 1] = '\0';
    switch (code) {
    case OM_CREATE:
        node_->Load(b->arg[0], text, b->arg[1], b->vec[0], b->vec[1], b->vec[2], static_cast<uint32_t>(b->arg[2]));
        SetName(text, b->arg[1]);
        // Clears bit 31 and bits 24 to 27, where the kind goes, then adds the sender's attributes
        // and this type's kind.
        flags_ = (flags_ & 0x70FFFFFFu) | static_cast<uint32_t>(b->arg[2]) | DK_MDL;
        return 1;
    case 32: node_->SetPartTexture(b->arg[1], b->arg[0]); return 1;
    case 33: node_->cameraId = b->arg[0]; return 1;
    case 43: node_->CopyQuads(b->ptr[0], b->ptr[1]); return 1;
    case DM_CHANNEL_MODE: node_->SetChannelMode(b->arg[0], b->arg[1], b->vec[0][0]); return 1;
    case DM_MOTION_RECORD:
        node_->ApplyMotionRecord(b->ptr[0]);
        b->ret[0] = 1;
        return 1;
    case 48: node_->AnimMessage(code, b); return 1;
    case 54:
        // Only the flags fall; the tracks keep the values they have reached.
        flags_ &= ~(MF_POSITION | MF_ROTATION | MF_SCALE | MF_COLOR | MF_ALPHA | MF_SHAKE | MF_FLASH | MF_BLINK |
                    MF_FOLLOW);
        return 1;
    case 36: case 37: case 38: case 39: case 40: case 41: case 42: case 49: case 50: case 56:
        node_->SetFlags(flags_);
        node_->AnimMessage(code, b);
        flags_ = node_->GetFlags();
        return 1;
    // ret[0] brings the entry number in and takes the result out, so the sender's number is
    // overwritten.
    case DM_MOTION_FILE: b->ret[0] = node_->LoadMotion(text, b->ret[0]) ? 1 : 0; return 1;
    case 99: b->ret[0] = node_->FindEmptyPart(); return 1;
    case 100: b->ret[0] = node_->FindPart(text); return 1;
    case 101:
        b->ret[0] = node_->LoadPart(b->ret[0], text, b->ret[1], b->ret[2], static_cast<uint32_t>(b->ret[3])) ? 1 : 0;
        return 1;
    case 102: node_->RemovePart(b->ret[0]); return 1;
    case 103: b->ret[0] = static_cast<int32_t>(node_->GetPartAttr(b->ret[0])); return 1;
    case 104: node_->SetPartAttr(b->ret[0], static_cast<uint32_t>(b->ret[1])); return 1;
    case 105: b->ret[0] = node_->GetParent(b->ret[0]); return 1;
    case 106: node_->SetParent(b->ret[0], b->ret[1]); return 1;
    // Writes to the block itself, not to the local copy, because the name is the answer.
    case 107: node_->GetPartName(b->ret[0], b->text); return 1;
    case 108: node_->SetPartName(b->ret[0], text); return 1;
    // Does the same as message 32, but with the part first and the image second.
    case 109: node_->SetPartTexture(b->ret[0], b->ret[1]); return 1;
    case 110:
        // The answer replaces the part index in arg[0], while the list and the count go out
        // through the two pointers.
        b->arg[0] = node_->ColliRay(b->arg[0], b->vec[0], b->vec[1], static_cast<MdlHit**>(b->ptr[0]),
                                    static_cast<int32_t*>(b->ptr[1]))
                        ? 1
                        : 0;
        return 1;
    default: return 1;
    }
}
