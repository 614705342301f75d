/*
 * Loads model and motion entries and applies them to the parts of a hierarchical model.
 * ModelEntryData owns the raw block, and the record views only point into it, so it must outlive
 * them. Records are checked against the block's size before a part copies their points or a curve
 * takes their keys. A part starts with alpha 0 and stays undrawn until its alpha channel is
 * raised, usually by a motion.
 */
#include "display/modelentry.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/CqArc.h"
#include "core/base.h"
#include "core/qgapp.h"

namespace {

uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
int32_t I32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }
float F32(const uint8_t* p) {
    uint32_t u = U32(p);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// Frames per second of motion time: 60 over the frame_per_field setting, taken when loading.
float KeyTimeScale() {
    int32_t fpf = qgapp.Config.nFramePerField;
    return static_cast<float>(60 / (fpf >= 1 ? fpf : 2));
}

uint32_t ColourByte(float c) {
    // The negated test also sends NaN to 0, which a plain c < 2 would let through to the cast.
    if (!(c >= 2.0f)) return 0;
    if (c > 254.0f) return 255;
    return static_cast<uint32_t>(c);
}

bool IsZero(const float* v) { return v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f; }

}  // namespace

uint32_t EntryU32(const uint8_t* p) { return U32(p); }
int32_t EntryI32(const uint8_t* p) { return I32(p); }
float EntryF32(const uint8_t* p) { return F32(p); }
uint32_t ModelColourByte(float c) { return ColourByte(c); }

// ---- entries

ModelEntryData::~ModelEntryData() { MemFree(&data_); }

bool ModelEntryData::Read(const char* file, int32_t entry, uint32_t tag) {
    // The old block goes first, so a failed read leaves the object empty instead of holding stale
    // data.
    MemFree(&data_);
    size_ = 0;
    if (!file) return false;
    CqArc arc;
    void* block = nullptr;
    int32_t size = 0;
    if (!arc.GetData(file, entry, &block, &size) || arc.GetEntryHeader().tag != tag || size < 0) {
        MemFree(&block);
        return false;
    }
    data_ = static_cast<uint8_t*>(block);
    size_ = size;
    return true;
}

int64_t ModelEntryData::RecordCount() const {
    if (!data_ || size_ < 4) return -1;
    // The first offset doubles as the table's size, with one word beyond the records: 16 / 4 - 1
    // gives 3 records.
    const int64_t n = static_cast<int64_t>(U32(data_)) / 4 - 1;
    if (n < 0 || 4 * (n + 1) > size_) return -1;
    return n;
}

const uint8_t* ModelEntryData::Record(int64_t k, size_t* available) const {
    // Without data RecordCount is -1, so this test also rejects every k before data_ is touched.
    if (k < 0 || k >= RecordCount()) return nullptr;
    // Held in 64 bits so that an offset of 2^31 or more stays positive and fails the size test.
    const int64_t at = U32(data_ + 4 * k);
    if (at >= size_) return nullptr;
    *available = static_cast<size_t>(size_ - at);
    return data_ + at;
}

ModelPoint ModelRecordView::Point(int32_t i) const {
    const uint8_t* p = points + MODEL_POINT_SIZE * static_cast<size_t>(i);
    return {F32(p), F32(p + 4), F32(p + 8), F32(p + 12), F32(p + 16)};
}

bool ReadModelRecords(const ModelEntryData& entry, std::vector<ModelRecordView>* out) {
    out->clear();
    const int64_t n = entry.RecordCount();
    if (n < 1) return false;
    for (int64_t k = 0; k < n; ++k) {
        size_t available = 0;
        const uint8_t* r = entry.Record(k, &available);
        if (!r || available < MODEL_RECORD_SIZE) break;
        ModelRecordView v;
        v.parent = I32(r);
        for (int i = 0; i < 3; ++i) {
            v.pivot[i] = F32(r + 0x04 + 4 * i);
            v.boxMin[i] = F32(r + 0x10 + 4 * i);
            v.boxMax[i] = F32(r + 0x1c + 4 * i);
        }
        v.quads = I32(r + 0x28);
        v.points = r + MODEL_RECORD_SIZE;
        // Counted in whole points and compared in 64 bits, so a huge quad count cannot wrap. Two
        // quads need 8 points, that is 48 + 160 = 208 bytes from the record's start.
        const uint64_t points = (available - MODEL_RECORD_SIZE) / MODEL_POINT_SIZE;
        if (v.quads < 0 || 4 * static_cast<uint64_t>(v.quads) > points) break;
        out->push_back(v);
    }
    // One bad record ends the loop early and rejects the whole entry, since parents refer to
    // records by index.
    if (static_cast<int64_t>(out->size()) == n) return true;
    out->clear();
    return false;
}

// ---- motions

bool ReadMotionRecord(const uint8_t* r, size_t available, MotionRecordView* out) {
    if (!r || available < MOTION_RECORD_SIZE) return false;
    MotionRecordView v{I32(r + 0x10), I32(r + 0x14), I32(r + 0x18), I32(r + 0x3c), I32(r + 0x40), I32(r + 0x44),
                       r + MOTION_RECORD_SIZE};
    // Dividing the space avoids multiplying an unchecked count; 2 keys need 72 + 80 = 152 bytes.
    if (v.keys < 1 || (available - MOTION_RECORD_SIZE) / MOTION_KEY_SIZE < static_cast<size_t>(v.keys)) return false;
    for (int32_t i = 0; i < v.keys; ++i) {
        const uint8_t* k = v.keyData + MOTION_KEY_SIZE * static_cast<size_t>(i);
        // Only value and time are tested for being finite; the shape parameters and handles pass
        // through as stored.
        if (!std::isfinite(F32(k)) || !std::isfinite(F32(k + 4))) return false;
    }
    *out = v;
    return true;
}

bool ReadMotionBlock(const void* record, MotionRecordView* out) {
    if (!record) return false;
    const auto* r = static_cast<const uint8_t*>(record);
    const int32_t keys = I32(r + 0x44);
    // The size is derived from the record's own key count, so the caller must really provide that
    // many bytes.
    return keys >= 1 && ReadMotionRecord(r, MOTION_RECORD_SIZE + MOTION_KEY_SIZE * static_cast<size_t>(keys), out);
}

// Channel 12 belongs to neither kind, and alpha goes with the transform kind, not with the
// colours.
bool MotionSelects(int32_t kind, int32_t channel) {
    if (kind == 1) return (channel >= 0 && channel < XF_CHANNELS) || channel == 13;
    return kind == 2 && channel >= 9 && channel <= 11;
}

void ApplyKeyTrack(const MotionRecordView& r, CqCurve* c, float scale) {
    c->Release();
    // A single key's time, shape and pre/post values are ignored.
    if (r.keys == 1) {
        c->SetValue(F32(r.keyData) * scale);
        return;
    }
    CqCurveData* d = c->Create(r.keys);
    if (!d) return;
    d->pre = r.pre;
    d->post = r.post;
    const float frames = KeyTimeScale();
    for (int32_t i = 0; i < r.keys; ++i) {
        const uint8_t* p = r.keyData + MOTION_KEY_SIZE * static_cast<size_t>(i);
        CqCurveKey& key = d->keys[i];
        key.value = F32(p) * scale;
        // Seconds become frames: 1.5 at 30 frames per second gives 45.
        key.time = F32(p + 4) * frames;
        key.shape = I32(p + 8);
        key.tension = F32(p + 12);
        key.continuity = F32(p + 16);
        key.bias = F32(p + 20);
        key.p0 = F32(p + 24);
        key.p1 = F32(p + 28);
        key.p2 = F32(p + 32);
        key.p3 = F32(p + 36);
    }
}

// ---- shared rules

void ModelMatrix(const float* s, const float* c, const float* r, const float* rc, const float* t, D3DXMATRIX* out) {
    D3DXMATRIX m, a;
    D3DXMatrixScaling(&m, s[0], s[1], s[2]);
    // Vectors are rows, so the left factor acts first: shift the centre to the origin, scale,
    // shift back. With centre 10 and scale 2, x = 12 goes to 2, 4 and then 14, while 10 stays put.
    if (!IsZero(c)) {
        D3DXMatrixTranslation(&a, -c[0], -c[1], -c[2]);
        D3DXMatrixMultiply(&m, &a, &m);
        D3DXMatrixTranslation(&a, c[0], c[1], c[2]);
        D3DXMatrixMultiply(&m, &m, &a);
    }
    D3DXMATRIX rot;
    // D3DX takes yaw, pitch, roll, while r is stored as pitch, yaw, roll.
    D3DXMatrixRotationYawPitchRoll(&rot, r[1], r[0], r[2]);
    if (!IsZero(rc)) {
        D3DXMatrixTranslation(&a, -rc[0], -rc[1], -rc[2]);
        D3DXMatrixMultiply(&rot, &a, &rot);
        D3DXMatrixTranslation(&a, rc[0], rc[1], rc[2]);
        D3DXMatrixMultiply(&rot, &rot, &a);
    }
    // Translation comes last, so t is neither scaled nor rotated.
    D3DXMatrixMultiply(&m, &m, &rot);
    D3DXMatrixTranslation(&a, t[0], t[1], t[2]);
    D3DXMatrixMultiply(out, &m, &a);
}

// ---- parts

CqModelPart::~CqModelPart() { Release(); }

// Parent, pivot, box and dirty flags keep their values; the count is zeroed along with the points
// so that no loop reads freed memory.
void CqModelPart::Release() {
    MemFree(&points_);
    vb_.Release();
    delete xform_;
    xform_ = nullptr;
    delete colour_;
    colour_ = nullptr;
    count_ = 0;
}

void CqModelPart::ReadRecord(const ModelRecordView& r, int32_t records, const float unit[3], const char* tag) {
    Release();
    // Part 0 is the root, so record 0 becomes part 1 and a stored parent of 3 becomes 4. An
    // invalid parent becomes -2, which BuildModelTree skips.
    parent_ = r.parent == -1 ? -1 : r.parent >= 0 && r.parent < records ? r.parent + 1 : -2;
    for (int i = 0; i < 3; ++i) {
        pivot_[i] = r.pivot[i] * unit[i];
        boxMin_[i] = r.boxMin[i] * unit[i];
        boxMax_[i] = r.boxMax[i] * unit[i];
    }
    // A negative y scale reverses the order: 1 and 5 become -1 and -5, and the swap makes -5 the
    // minimum again.
    if (unit[1] < 0) std::swap(boxMin_[1], boxMax_[1]);
    boxMin_[3] = boxMax_[3] = 0.0f;
    count_ = r.quads;
    if (count_ > 0) {
        points_ = static_cast<float*>(MemAlloc(4 * count_ * 5 * 4, tag));
        // A failed allocation leaves a part without quads, so the copy below is skipped and
        // TakeColour reports nothing to draw.
        if (!points_) count_ = 0;
    }
    for (int32_t i = 0; i < 4 * count_; ++i) {
        const ModelPoint p = r.Point(i);
        float* q = points_ + 5 * static_cast<size_t>(i);
        q[0] = p.x * unit[0];
        q[1] = p.y * unit[1];
        q[2] = p.z * unit[2];
        q[3] = p.u;
        q[4] = p.v;
    }
    xform_ = new CqXform;
    xform_->Init();
    // The full pivot is right for a top-level part; for a deeper one OffsetFrom replaces it while
    // the tree is built.
    xform_->SetPivot3(pivot_[0], pivot_[1], pivot_[2]);
    xform_->Build(true);
    colour_ = new CqCurveArray;
    colour_->Create(MODEL_COLOUR_CHANNELS);
    for (int i = 0; i < MODEL_COLOUR_CHANNELS; ++i) colour_->Get(i)->SetValue(i < 3 ? 1.0f : 0.0f);
}

void CqModelPart::InitializeRoot() {
    Release();
    parent_ = -1;
    colour_ = new CqCurveArray;
    colour_->Create(MODEL_COLOUR_CHANNELS);
    // Unlike other parts, the root starts with alpha 1 and has no transform, so its channels 0 to
    // 8 are null.
    for (int i = 0; i < MODEL_COLOUR_CHANNELS; ++i) colour_->Get(i)->SetValue(1.0f);
}

void CqModelPart::OffsetFrom(const CqModelPart& parent) {
    if (!xform_) return;
    // Pivots are stored in model space, so 30 under a parent at 20 gives an offset of 10. pivot_
    // itself is unchanged, which keeps it usable for the part's own children.
    xform_->SetPivot3(pivot_[0] - parent.pivot_[0], pivot_[1] - parent.pivot_[1], pivot_[2] - parent.pivot_[2]);
    xform_->Build(true);
}

CqCurve* CqModelPart::Channel(int32_t ch) const {
    if (ch >= 0 && ch < XF_CHANNELS) return xform_ ? xform_->Channel(ch) : nullptr;
    if (!colour_) return nullptr;
    if (ch >= 9 && ch <= 11) return colour_->Get(ch - 9);
    // Alpha is motion channel 13 but sits in slot 3 of the colour array.
    if (ch == 13) return colour_->Get(3);
    return nullptr;
}

bool CqModelPart::TakeColour(const float* top, float c[4], uint32_t b[4]) const {
    for (int i = 0; i < 4; ++i) c[i] = colour_ ? colour_->Get(i)->GetValue() : 0.0f;
    if (!points_ || count_ < 1 || c[3] == 0.0f) return false;
    for (int i = 0; i < 4; ++i) {
        c[i] *= top[i];
        b[i] = ColourByte(c[i]);
    }
    return b[3] != 0;
}

void CqModelPart::ResetChannels(bool root) {
    if (xform_) {
        for (int32_t i = 0; i < XF_CHANNELS; ++i) {
            CqCurve* c = xform_->Channel(i);
            // Keys are dropped before the constant is set, so no track of an earlier motion
            // remains.
            c->Release();
            // Position and rotation rest at 0, scale at 1.
            c->SetValue(i < XF_SCALE_X ? 0.0f : 1.0f);
        }
        xform_->Build(true);
        matrixDirty_ = 1;
    }
    if (colour_) {
        for (int i = 0; i < MODEL_COLOUR_CHANNELS; ++i) {
            CqCurve* c = colour_->Get(i);
            c->Release();
            // Parts other than the root return to alpha 0, so those the next motion gives no alpha
            // stay hidden.
            c->SetValue(i < 3 || root ? 1.0f : 0.0f);
        }
        colourDirty_ = 1;
    }
}
