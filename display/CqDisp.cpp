/*
 * Turns typed calls on a display id into numbered messages: a call zeroes a CqObjParam, puts its
 * arguments into the fields the message uses and dispatches it through the object table, reading
 * any reply from the same block. The table and the device are owned here and made together by
 * Initialize; without a table, calls answer 0, -1, null or false. The free functions connect this
 * to the application shell, the save store and the name entry, reaching the display through
 * qgapp.pDisp. InstallDisplayFacade must run before the shell's create hook, which builds the
 * display from the edition stored there.
 */
#include "display/CqDisp.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "core/base.h"
#include "core/CqBup.h"
#include "core/engine.h"
#include "core/nameentry.h"
#include "core/qgapp.h"
#include "display/CqDOGr.h"
#include "display/CqDOMd.h"
#include "display/CqDOMw2.h"
#include "display/syscall_disp.h"
#include "vm/CqTskMng.h"

namespace {

// Neither pointer may be null here, so callers test first. Whole numbers are exact as floats up to
// 16777216; beyond that they round, and 16777217 becomes 16777216.
void IntsToFloats(float* out, const int32_t* in, int n) {
    for (int i = 0; i < n; ++i) out[i] = static_cast<float>(in[i]);
}

// Messages 75 to 80: rectangles (int to float), value vectors, frames, mode and options.
int32_t SendFilter(CqDisp* d, int32_t id, int message, const int32_t* fromRect, const int32_t* toRect,
                   const float* from, const float* to, int n, int32_t frames, uint32_t mode, uint32_t options) {
    // The zeroed block gives a null argument its meaning, here and in the senders below: its
    // fields arrive as zeros, and the receiver cannot tell a missing rectangle from 0, 0, 0, 0.
    CqObjParam p{};
    if (fromRect) IntsToFloats(p.vec[0], fromRect, 4);
    if (toRect) IntsToFloats(p.vec[1], toRect, 4);
    // Each row of vec8 holds eight floats, so n may be 8 at most, and a non-null from or to must
    // have n values.
    if (from) std::memcpy(p.vec8[0], from, sizeof(float) * static_cast<size_t>(n));
    if (to) std::memcpy(p.vec8[1], to, sizeof(float) * static_cast<size_t>(n));
    p.arg[0] = frames;
    p.arg[1] = static_cast<int32_t>(mode);
    p.arg[2] = static_cast<int32_t>(options);
    return d->Dispatch(id, message, &p);
}

// Widens one or two whole numbers to a pair of floats and sends both. With n of 1 the second value
// stays 0: a radius of 5 travels as 5, 0. A larger n would overrun the two local arrays.
int32_t SendFilterPair(CqDisp* d, int32_t id, int message, const int32_t* fromRect, const int32_t* toRect,
                       const int32_t* from, const int32_t* to, int n, int32_t frames, uint32_t mode,
                       uint32_t options) {
    float f[2] = {}, t[2] = {};
    if (from) IntsToFloats(f, from, n);
    if (to) IntsToFloats(t, to, n);
    return SendFilter(d, id, message, fromRect, toRect, f, t, 2, frames, mode, options);
}

}  // namespace

// One static array serves every CqDisp and the table's save and load. It starts zeroed and
// outlives the display, so the names stay when a display is deleted and another is made.
char (*CqDisp::NameStrings())[DISP_NAME_SIZE] {
    static char names[DISP_NAME_COUNT][DISP_NAME_SIZE];
    return names;
}

// The device goes first and the table second, the reverse of the order in which Initialize makes
// them.
CqDisp::~CqDisp() {
    delete device_;
    device_ = nullptr;
    delete table_;
    table_ = nullptr;
}

// May be called again, since the earlier device and table are deleted first. On failure both new
// ones are deleted and their pointers cleared, so afterwards the two are either both there or both
// null.
bool CqDisp::Initialize() {
    delete device_;
    delete table_;
    table_ = edition_.makeTable();
    table_->Initialize(DISP_TABLE_SIZE);
    device_ = edition_.makeDevice();
    if (!device_->Initialize()) {
        delete device_;
        device_ = nullptr;
        delete table_;
        table_ = nullptr;
        return false;
    }
    return true;
}

void CqDisp::Render() {
    if (device_) device_->Render();
}

void CqDisp::DevInvalidate(int mode) {
    if (table_) table_->DevInvalidateAll(mode);
}

// Without a table there is nothing to restore, which counts as success rather than as a failed
// restore.
bool CqDisp::DXDevRestore(int mode) { return table_ ? table_->DevRestoreAll(mode) : true; }

void CqDisp::DeleteAllObjects() {
    if (table_) table_->DeleteAll();
}

void CqDisp::UpdateAll() {
    if (table_) table_->UpdateAll();
}

CqObj* CqDisp::GetObject(int32_t id) const { return table_ ? table_->Get(id) : nullptr; }

CqDOGr* CqDisp::GetImage(int32_t id) const {
    CqObj* o = GetObject(id);
    // The mask ignores the picture category, so 0x21000000 still passes as DK_IMAGE. The
    // dynamic_cast below then answers null if the object's class does not match its kind bits.
    if (!o || (o->GetFlags() & DK_KIND_MASK) != DK_IMAGE) return nullptr;
    return dynamic_cast<CqDOGr*>(o);
}

int32_t CqDisp::IdOf(const CqObj* object) const { return table_ && object ? table_->IndexOf(object) : -1; }

int32_t CqDisp::Dispatch(int32_t id, int message, CqObjParam* block) {
    return table_ ? table_->Dispatch(id, message, block) : 0;
}

// Ids start at 0, so the answer without a table has to be -1; 0 would name a real id.
int32_t CqDisp::FindFreeId(int32_t from, int32_t to) const { return table_ ? table_->FindFree(from, to) : -1; }

void CqDisp::SwapObjects(int32_t i, int32_t j) {
    if (table_) table_->Swap(i, j);
}

bool CqDisp::GetObjectName(int32_t id, char* name, int32_t* number) const {
    return table_ && table_->GetName(id, name, number);
}

uint32_t CqDisp::GetObjectAttr(int32_t id) const { return table_ ? table_->GetAttr(id) : 0; }

void CqDisp::SetObjectAttr(int32_t id, uint32_t attr) {
    if (table_) table_->SetAttr(id, attr);
}

uint32_t CqDisp::GetObjectKind(int32_t id) const { return table_ ? table_->GetKind(id) : 0; }

// Changes bit 0 of the object's own flags word directly, without a message. A wrapper such as
// CqDOSpr copies that word to its node at the next update, so the node learns of the change then.
// An empty id is ignored.
void CqDisp::SetActive(int32_t id, bool on) {
    CqObj* o = GetObject(id);
    if (!o) return;
    uint32_t f = o->GetFlags();
    o->SetFlags(on ? (f | 1u) : (f & ~1u));
}

bool CqDisp::CreateImageFromFile(int32_t id, const char* file, int32_t number, uint32_t attr) {
    CqObjParam p{};
    // The file name is copied into the block, cut to its text field if need be, so the caller's
    // string need only last for this call.
    if (file) CopyText(p.text, sizeof p.text, file);
    p.arg[0] = number;
    p.arg[1] = static_cast<int32_t>(attr);
    // Only 0 is a failure here, whereas CreateImage also counts a negative answer as one.
    if (Dispatch(id, DT_IMAGE, &p) == 0) return false;
    // The picture is marked as seen only after the create succeeded, so a file that could not be
    // made into an image is not recorded.
    if (qgapp.pTskMng && file) qgapp.pTskMng->MarkCgSeen(0x10000000u, file);
    return true;
}

// Uses the same create code as a file image but leaves the text empty, and the arguments shift:
// width and height take arg[0] and arg[1], so attr moves to arg[2]. The table's LoadAll builds its
// block for blank images the same way.
bool CqDisp::CreateImage(int32_t id, int32_t width, int32_t height, uint32_t attr) {
    CqObjParam p{};
    p.arg[0] = width;
    p.arg[1] = height;
    p.arg[2] = static_cast<int32_t>(attr);
    return Dispatch(id, DT_IMAGE, &p) > 0;
}

// The order must match the create case of CqDOSpr: image in arg[0], flags in arg[1], source and
// destination rectangles in vec[0] and vec[1], depth in vec[2][0].
int32_t CqDisp::CreateSprite(int32_t id, int32_t image, const int32_t src[4], const int32_t dst[4], float z,
                             uint32_t flags) {
    CqObjParam p{};
    p.arg[0] = image;
    if (src) IntsToFloats(p.vec[0], src, 4);
    if (dst) IntsToFloats(p.vec[1], dst, 4);
    p.vec[2][0] = z;
    p.arg[1] = static_cast<int32_t>(flags);
    return Dispatch(id, DT_SPRITE, &p);
}

bool CqDisp::CreateMovie(int32_t id, const char* file, int32_t a, uint32_t flags, int32_t c) {
    CqObjParam p{};
    if (file) CopyText(p.text, sizeof p.text, file);
    p.arg[0] = a;
    p.arg[1] = static_cast<int32_t>(flags);
    p.arg[2] = c;
    return Dispatch(id, DT_MOVIE, &p) > 0;
}

// Copies all sixteen floats, so a non-null v must have its four rows filled.
int32_t CqDisp::CreateCamera(int32_t id, const float v[4][4]) {
    CqObjParam p{};
    if (v) std::memcpy(p.vec, v, sizeof p.vec);
    return Dispatch(id, DT_CAMERA, &p);
}

// The colour alone comes as whole numbers and is converted; the vectors and the eight parameters
// are copied as they are.
int32_t CqDisp::CreateLight(int32_t id, int32_t kind, const float a[4], const float b[4], const int32_t colour[4],
                            const float params[8]) {
    CqObjParam p{};
    p.arg[0] = kind;
    if (a) std::memcpy(p.vec[0], a, sizeof p.vec[0]);
    if (b) std::memcpy(p.vec[1], b, sizeof p.vec[1]);
    if (colour) IntsToFloats(p.vec[2], colour, 4);
    if (params) std::memcpy(p.vec8[0], params, sizeof p.vec8[0]);
    return Dispatch(id, DT_LIGHT, &p);
}

namespace {

// The block of create codes 9 and 10.
CqObjParam BoardBlock(int32_t image, const int32_t rect[4], const float position[4], const float scale[4],
                      const float rotation[4], uint32_t flags) {
    // Boards and 3D message windows share this layout, so a change here affects both. The
    // rectangle takes vec[0], which puts position, scale and rotation one row later than in the
    // primitive and model creates, where they start at vec[0].
    CqObjParam p{};
    p.arg[0] = image;
    if (rect) IntsToFloats(p.vec[0], rect, 4);
    if (position) std::memcpy(p.vec[1], position, sizeof p.vec[1]);
    if (scale) std::memcpy(p.vec[2], scale, sizeof p.vec[2]);
    if (rotation) std::memcpy(p.vec[3], rotation, sizeof p.vec[3]);
    p.arg[1] = static_cast<int32_t>(flags);
    return p;
}

}  // namespace

int32_t CqDisp::CreateBoard(int32_t id, int32_t image, const int32_t rect[4], const float position[4],
                            const float scale[4], const float rotation[4], uint32_t flags) {
    CqObjParam p = BoardBlock(image, rect, position, scale, rotation, flags);
    return Dispatch(id, DT_BOARD, &p);
}

int32_t CqDisp::CreateMsgWin3(int32_t id, int32_t image, const int32_t rect[4], const float position[4],
                              const float scale[4], const float rotation[4], uint32_t flags) {
    CqObjParam p = BoardBlock(image, rect, position, scale, rotation, flags);
    return Dispatch(id, DT_MSGWIN3, &p);
}

int32_t CqDisp::CreatePrim3D(int32_t id, int32_t image, const float* values, int32_t count, int32_t type,
                             const float position[4], const float scale[4], const float rotation[4],
                             uint32_t flags) {
    CqObjParam p{};
    p.arg[0] = image;
    // The block carries the address and not the vertices, so the list must stay valid until
    // Dispatch returns. The cast only fits the block's pointer type.
    p.ptr[0] = const_cast<float*>(values);
    p.arg[1] = count;
    p.arg[2] = type;
    p.arg[3] = static_cast<int32_t>(flags);
    if (position) std::memcpy(p.vec[0], position, sizeof p.vec[0]);
    if (scale) std::memcpy(p.vec[1], scale, sizeof p.vec[1]);
    if (rotation) std::memcpy(p.vec[2], rotation, sizeof p.vec[2]);
    int32_t answer = Dispatch(id, DT_PRIM3D, &p);
    // Folds negative answers into 0, so callers need to test for one failure value only: -1
    // becomes 0, and 1 stays 1.
    return answer > 0 ? answer : 0;
}

bool CqDisp::CreateXModel(int32_t id, int32_t image, const char* file, int32_t entry, int32_t slot,
                          const float position[4], const float scale[4], const float rotation[4], uint32_t options) {
    CqObjParam p{};
    if (file) CopyText(p.text, sizeof p.text, file);
    p.arg[0] = image;
    p.arg[1] = entry;
    p.arg[2] = slot;
    p.arg[3] = static_cast<int32_t>(options);
    if (position) std::memcpy(p.vec[0], position, sizeof p.vec[0]);
    if (scale) std::memcpy(p.vec[1], scale, sizeof p.vec[1]);
    if (rotation) std::memcpy(p.vec[2], rotation, sizeof p.vec[2]);
    return Dispatch(id, DT_XMODEL, &p) > 0;
}

// Fills the text and the four arguments as CreateXModel does, but sends no position, scale or
// rotation: the message goes to an id that should already hold such a model.
bool CqDisp::LoadXModelSlot(int32_t id, int32_t image, const char* file, int32_t entry, int32_t slot,
                            uint32_t options) {
    CqObjParam p{};
    if (file) CopyText(p.text, sizeof p.text, file);
    p.arg[0] = image;
    p.arg[1] = entry;
    p.arg[2] = slot;
    p.arg[3] = static_cast<int32_t>(options);
    return Dispatch(id, DM_XMODEL_SLOT, &p) > 0;
}

int32_t CqDisp::SelectXModelSlot(int32_t id, int32_t slot, int32_t detail) {
    CqObjParam p{};
    p.arg[0] = slot;
    p.arg[1] = detail;
    return Dispatch(id, DM_XMODEL_SELECT, &p);
}

int32_t CqDisp::SetImageIds(int32_t id, int32_t a, int32_t b) {
    CqObjParam p{};
    p.arg[0] = a;
    p.arg[1] = b;
    return Dispatch(id, DM_IMAGE_IDS, &p);
}

int32_t CqDisp::SetCamera(int32_t id, int32_t camera) {
    CqObjParam p{};
    p.arg[0] = camera;
    return Dispatch(id, DM_CAMERA, &p);
}

int32_t CqDisp::SetZ(int32_t id, float z) {
    CqObjParam p{};
    p.vec[0][0] = z;
    return Dispatch(id, DM_DEPTH, &p);
}

int32_t CqDisp::TweenRects(int32_t id, const int32_t fromSrc[4], const int32_t toSrc[4], const int32_t fromDst[4],
                           const int32_t toDst[4], int32_t frames, uint32_t mode) {
    CqObjParam p{};
    // The receiver gets the rows in this order: source from and to in vec[0] and vec[1],
    // destination from and to in vec[2] and vec[3]. A null rectangle leaves its row at zero.
    const int32_t* v[4] = {fromSrc, toSrc, fromDst, toDst};
    for (int i = 0; i < 4; ++i)
        if (v[i]) IntsToFloats(p.vec[i], v[i], 4);
    p.arg[0] = frames;
    p.arg[1] = static_cast<int32_t>(mode);
    return Dispatch(id, DM_RECTS, &p);
}

namespace {
// The common sender for position, rotation and scale, which differ only in the message code. A
// null v sends sixteen zeros and not the object's present values.
int32_t SendVectors(CqDisp* d, int32_t id, int message, const float v[4][4], int32_t frames, uint32_t mode) {
    CqObjParam p{};
    if (v) std::memcpy(p.vec, v, sizeof p.vec);
    p.arg[0] = frames;
    p.arg[1] = static_cast<int32_t>(mode);
    return d->Dispatch(id, message, &p);
}
}  // namespace

int32_t CqDisp::TweenPosition(int32_t id, const float v[4][4], int32_t frames, uint32_t mode) {
    return SendVectors(this, id, DM_POSITION, v, frames, mode);
}
int32_t CqDisp::TweenRotation(int32_t id, const float v[4][4], int32_t frames, uint32_t mode) {
    return SendVectors(this, id, DM_ROTATION, v, frames, mode);
}
int32_t CqDisp::TweenScale(int32_t id, const float v[4][4], int32_t frames, uint32_t mode) {
    return SendVectors(this, id, DM_SCALE, v, frames, mode);
}

// Moves 16 bytes, four floats or four 32-bit integers, and does nothing if either side is null.
// The destination then keeps what it had, so callers zero it first.
void CopyValues4(void* destination, const void* source) {
    if (destination && source) std::memcpy(destination, source, 16);
}

namespace {

// n whole numbers as floats; the rest of the four 0.
void Tuple(float out[4], const int32_t* in, int n) {
    // Clearing comes first because callers pass uninitialised rows: 10, 20, 30 with n of 3 gives
    // 10, 20, 30, 0, and a null source gives four zeros. n must not exceed 4.
    std::memset(out, 0, 4 * sizeof(float));
    if (in) IntsToFloats(out, in, n);
}

}  // namespace

int32_t CqDisp::TweenPosition(int32_t id, const int32_t* from, const int32_t* to, const int32_t* from2,
                              const int32_t* to2, int32_t frames, uint32_t mode) {
    // Left uninitialised on purpose of the four Tuple calls below, which write every element; a
    // row added or skipped here would send garbage.
    float v[4][4];
    Tuple(v[0], from, 3);
    Tuple(v[1], to, 3);
    Tuple(v[2], from2, 3);
    Tuple(v[3], to2, 3);
    return TweenPosition(id, v, frames, mode);
}

int32_t CqDisp::TweenRotation(int32_t id, const float* from, const float* to, const int32_t* fromCentre,
                              const int32_t* toCentre, int32_t frames, uint32_t mode) {
    // Needs its zeros, unlike the position version: the first two rows may be skipped when null,
    // and otherwise get just three of their four floats.
    float v[4][4] = {};
    if (from) std::memcpy(v[0], from, 3 * sizeof(float));
    if (to) std::memcpy(v[1], to, 3 * sizeof(float));
    Tuple(v[2], fromCentre, 3);
    Tuple(v[3], toCentre, 3);
    return TweenRotation(id, v, frames, mode);
}

int32_t CqDisp::TweenScale(int32_t id, const float* from, const float* to, const int32_t* fromCentre,
                           const int32_t* toCentre, int32_t frames, uint32_t mode) {
    float v[4][4] = {};
    // Scales are read as four floats and their centres as four whole numbers, where TweenRotation
    // reads three of each. Shorter arrays would be read past their end.
    CopyValues4(v[0], from);
    CopyValues4(v[1], to);
    Tuple(v[2], fromCentre, 4);
    Tuple(v[3], toCentre, 4);
    return TweenScale(id, v, frames, mode);
}

// Reads seven whole numbers from each array and leaves the eighth float at 0, then goes on through
// the float overload, which copies all eight.
int32_t CqDisp::Shake(int32_t id, const int32_t* from, const int32_t* to, int32_t x, int32_t y, int32_t z) {
    float a[8] = {}, b[8] = {};
    if (from) IntsToFloats(a, from, 7);
    if (to) IntsToFloats(b, to, 7);
    return Shake(id, a, b, x, y, z);
}

int32_t CqDisp::TweenColor(int32_t id, const int32_t from[4], const int32_t to[4], int32_t frames, uint32_t mode) {
    CqObjParam p{};
    if (from) IntsToFloats(p.vec[0], from, 4);
    if (to) IntsToFloats(p.vec[1], to, 4);
    p.arg[0] = frames;
    p.arg[1] = static_cast<int32_t>(mode);
    return Dispatch(id, DM_COLOR, &p);
}

// A non-null a or b must have eight floats, although the whole-number overload takes seven.
int32_t CqDisp::Shake(int32_t id, const float a[8], const float b[8], int32_t x, int32_t y, int32_t z) {
    CqObjParam p{};
    if (a) std::memcpy(p.vec8[0], a, sizeof p.vec8[0]);
    if (b) std::memcpy(p.vec8[1], b, sizeof p.vec8[1]);
    p.arg[0] = x;
    p.arg[1] = y;
    p.arg[2] = z;
    return Dispatch(id, DM_SHAKE, &p);
}

// Seven values go into a row of eight, so the last float stays 0. Nothing is sent on the way in
// about missing arrays: they arrive as zeros.
int32_t CqDisp::Flash(int32_t id, const int32_t a[7], const int32_t b[7], int32_t x, int32_t y, int32_t z) {
    CqObjParam p{};
    if (a) IntsToFloats(p.vec8[0], a, 7);
    if (b) IntsToFloats(p.vec8[1], b, 7);
    p.arg[0] = x;
    p.arg[1] = y;
    p.arg[2] = z;
    return Dispatch(id, DM_FLASH, &p);
}

int32_t CqDisp::Blink(int32_t id, const int32_t a[2], const int32_t b[2], int32_t x, int32_t y, int32_t z) {
    CqObjParam p{};
    if (a) IntsToFloats(p.vec[0], a, 2);
    if (b) IntsToFloats(p.vec[1], b, 2);
    p.arg[0] = x;
    p.arg[1] = y;
    p.arg[2] = z;
    return Dispatch(id, DM_BLINK, &p);
}

// The caller's buffers themselves go into the block and nothing is copied back here, so whatever
// the receiver writes lands in them directly.
int32_t CqDisp::GetQuads(int32_t id, int32_t* screen, int32_t* world) {
    CqObjParam p{};
    p.ptr[0] = screen;
    p.ptr[1] = world;
    return Dispatch(id, DM_QUADS, &p);
}

// The reply comes back in vec[0] of the same block. If nothing writes there, as without a table,
// out gets four zeros and not its earlier contents.
void CqDisp::GetPosition(int32_t id, int32_t part, float out[4]) {
    CqObjParam p{};
    p.arg[0] = part;
    Dispatch(id, DM_GET_POSITION, &p);
    if (out) std::memcpy(out, p.vec[0], sizeof p.vec[0]);
}

int32_t CqDisp::StartTrace(int32_t id, int32_t a, int32_t b, int32_t c) {
    CqObjParam p{};
    p.arg[0] = a;
    p.arg[1] = b;
    p.arg[2] = c;
    return Dispatch(id, DM_TRACE, &p);
}

int32_t CqDisp::Follow(int32_t id, int32_t target, int32_t part, const float offset[4]) {
    CqObjParam p{};
    p.arg[0] = target;
    p.arg[1] = part;
    if (offset) std::memcpy(p.vec[0], offset, sizeof p.vec[0]);
    return Dispatch(id, DM_FOLLOW, &p);
}

// The extra numbers sit at arg[1] to arg[3], after the target, with the offset in vec[0]; the aim
// case of CqDOSl3 reads the same layout.
int32_t CqDisp::AimAt(int32_t id, int32_t target, const float offset[4], int32_t a, int32_t b, int32_t c) {
    CqObjParam p{};
    p.arg[0] = target;
    p.arg[1] = a;
    p.arg[2] = b;
    p.arg[3] = c;
    if (offset) std::memcpy(p.vec[0], offset, sizeof p.vec[0]);
    return Dispatch(id, DM_AIM, &p);
}

int32_t CqDisp::SetFog(int32_t id, const int32_t colour[4], int32_t mode, const float params[4]) {
    CqObjParam p{};
    if (colour) IntsToFloats(p.vec[0], colour, 4);
    p.arg[0] = mode;
    if (params) std::memcpy(p.vec[1], params, sizeof p.vec[1]);
    return Dispatch(id, DM_FOG, &p);
}

// Speed travels in vec[0][0] because arg holds only whole numbers; 0.5 put there would become 0.
int32_t CqDisp::SetChannelMode(int32_t id, int32_t part, int32_t channel, float speed) {
    CqObjParam p{};
    p.arg[0] = part;
    p.arg[1] = channel;
    p.vec[0][0] = speed;
    return Dispatch(id, 45, &p);
}

int32_t CqDisp::StartEffect(int32_t id, int32_t source, const int32_t rect[4], int32_t effect, int32_t frames,
                            uint32_t options) {
    CqObjParam p{};
    p.arg[0] = source;
    p.arg[1] = effect;
    p.arg[2] = frames;
    p.arg[3] = static_cast<int32_t>(options);
    // This rectangle stays in whole numbers at arg[4] to arg[7], behind the four arguments, while
    // the filter messages send theirs as floats in vec.
    if (rect) std::memcpy(p.arg + 4, rect, 4 * sizeof(int32_t));
    return Dispatch(id, DM_EFFECT, &p);
}

int32_t CqDisp::StopAll(int32_t id) {
    CqObjParam p{};
    return Dispatch(id, DM_STOP, &p);
}

int32_t CqDisp::Pause(int32_t id, bool on) {
    CqObjParam p{};
    // The switch is sent in ret[0], not in arg[0] as in the messages around it.
    p.ret[0] = on ? 1 : 0;
    return Dispatch(id, DM_PAUSE, &p);
}

// The rectangle fills arg[0] to arg[3] and the flags follow at arg[4]. The pixels go by address
// and must stay valid during the dispatch.
int32_t CqDisp::PutPixels(const uint32_t* pixels, int32_t id, const int32_t rect[4], uint32_t flags) {
    CqObjParam p{};
    if (rect) std::memcpy(p.arg, rect, 4 * sizeof(int32_t));
    p.arg[4] = static_cast<int32_t>(flags);
    p.ptr[0] = const_cast<uint32_t*>(pixels);
    return Dispatch(id, DM_PUT_PIXELS, &p);
}

int32_t CqDisp::RestoreImageRect(int32_t id, const int32_t* rect, int32_t recreate) {
    // No rectangle: the whole image (the image clips it to its size).
    static constexpr int32_t kWhole[4] = {0, 0, INT32_MAX, INT32_MAX};
    CqObjParam p{};
    // A null rectangle cannot simply stay zero here as it does in FillImageRect, since 0, 0, 0, 0
    // would be an empty area and not the whole image.
    std::memcpy(p.arg, rect ? rect : kWhole, 4 * sizeof(int32_t));
    p.arg[4] = recreate;
    return Dispatch(id, DM_RESTORE, &p);
}

int32_t CqDisp::FillImageRect(int32_t id, const int32_t rect[4], uint32_t colour) {
    CqObjParam p{};
    if (rect) std::memcpy(p.arg, rect, 4 * sizeof(int32_t));
    p.arg[4] = static_cast<int32_t>(colour);
    return Dispatch(id, DM_FILL, &p);
}

// The message goes to the destination image, and the source id is only an argument. The two
// rectangles fill arg[0] to arg[7], source first, so the source id and flags come after them at
// arg[8] and arg[9].
int32_t CqDisp::CopyImageRect(int32_t source, const int32_t src[4], int32_t destination, const int32_t dst[4],
                              uint32_t flags) {
    CqObjParam p{};
    if (src) std::memcpy(p.arg, src, 4 * sizeof(int32_t));
    if (dst) std::memcpy(p.arg + 4, dst, 4 * sizeof(int32_t));
    p.arg[8] = source;
    p.arg[9] = static_cast<int32_t>(flags);
    return Dispatch(destination, DM_COPY, &p);
}

int32_t CqDisp::LoadAnimSlot(int32_t id, int32_t slot, const char* file, int32_t a, int32_t b) {
    CqObjParam p{};
    p.ret[0] = slot;
    p.ret[1] = a;
    p.ret[2] = b;
    if (file) {
        CopyText(p.text, sizeof p.text, file);
        // The pointer leads into this same block, so it is good only while p exists and would
        // still point at the old block if p were copied. Without a file it stays null.
        p.ptr[0] = p.text;
    }
    return Dispatch(id, DM_ANIM_SLOT, &p);
}

// Sends the message LoadAnimSlot uses, but with ptr[0] set to the caller's list and the text left
// empty.
int32_t CqDisp::SetAnimSlot(int32_t id, int32_t slot, const void* list) {
    CqObjParam p{};
    p.ret[0] = slot;
    p.ptr[0] = const_cast<void*>(list);
    return Dispatch(id, DM_ANIM_SLOT, &p);
}

// Drops the table's answer and returns ret[0] as the receiver left it, which is 0 if nothing was
// written. A non-null out must have room for eight integers.
int32_t CqDisp::QueryMessage(int32_t id, int message, int32_t* out) {
    CqObjParam p{};
    Dispatch(id, message, &p);
    if (out) std::memcpy(out, p.ret, 8 * sizeof(int32_t));
    return p.ret[0];
}

void CqDisp::SendMessageData(int32_t id, int message, const int32_t* data) {
    // Null data sends no message at all, whereas SendMessageVectors still sends one with zeros in
    // place of what is missing.
    if (!data) return;
    CqObjParam p{};
    std::memcpy(p.ret, data, 8 * sizeof(int32_t));
    Dispatch(id, message, &p);
}

int32_t CqDisp::SendMessageVectors(int32_t id, int message, const float v[4][8], const int32_t* data) {
    CqObjParam p{};
    // Copies the whole 4 by 8 array, so a non-null v needs all 32 floats even if the message uses
    // fewer.
    if (v) std::memcpy(p.vec8, v, sizeof p.vec8);
    if (data) std::memcpy(p.ret, data, 8 * sizeof(int32_t));
    return Dispatch(id, message, &p);
}

int32_t CqDisp::CreateMsgWin2(int32_t id, int32_t image, const int32_t rect[4], float z, uint32_t flags) {
    CqObjParam p{};
    p.arg[0] = image;
    if (rect) IntsToFloats(p.vec[0], rect, 4);
    // With one rectangle instead of two, the depth moves up to vec[1][0]; CreateSprite puts it in
    // vec[2][0].
    p.vec[1][0] = z;
    p.arg[1] = static_cast<int32_t>(flags);
    return Dispatch(id, DT_MSGWIN2, &p);
}

int32_t CqDisp::SetTextFontSize(int32_t id, int32_t width, int32_t height) {
    CqObjParam p{};
    p.arg[0] = width;
    p.arg[1] = height;
    return Dispatch(id, DM_FONT_SIZE, &p);
}

int32_t CqDisp::SetTextColours(int32_t id, int32_t text, int32_t back, int32_t edge) {
    CqObjParam p{};
    p.arg[0] = text;
    p.arg[1] = back;
    p.arg[2] = edge;
    return Dispatch(id, DM_TEXT_COLORS, &p);
}

// Each group starts at a multiple of four: box at arg[0], pen at arg[4], pitch at arg[8], maximum
// at arg[12]. The pairs fill two of their four places, so arg[6], arg[7], arg[10] and arg[11] stay
// 0.
int32_t CqDisp::SetTextLayout(int32_t id, const int32_t box[4], const int32_t pen[2], const int32_t pitch[2],
                              int32_t maximum) {
    CqObjParam p{};
    if (box) std::memcpy(p.arg, box, 4 * sizeof(int32_t));
    if (pen) std::memcpy(p.arg + 4, pen, 2 * sizeof(int32_t));
    if (pitch) std::memcpy(p.arg + 8, pitch, 2 * sizeof(int32_t));
    p.arg[12] = maximum;
    return Dispatch(id, DM_TEXT_LAYOUT, &p);
}

int32_t CqDisp::AddWindowSprite(int32_t id, int32_t image, const int32_t rect[4]) {
    CqObjParam p{};
    p.arg[0] = image;
    if (rect) IntsToFloats(p.vec[0], rect, 4);
    return Dispatch(id, DM_WINDOW_SPRITE, &p);
}

int32_t CqDisp::SetTextSoundQueue(int32_t id, int32_t sequence, const int32_t* words) {
    CqObjParam p{};
    p.ret[0] = sequence;
    // The eight words start at ret[8], clear of the sequence in ret[0]; GetBacklogEntry takes its
    // voices from the same half of ret.
    if (words) std::memcpy(p.ret + 8, words, 8 * sizeof(int32_t));
    return Dispatch(id, DM_SOUND_QUEUE, &p);
}

int32_t CqDisp::CreateBacklog(int32_t id, int32_t capacity) {
    CqObjParam p{};
    p.ret[0] = capacity;
    return Dispatch(id, DM_BACKLOG, &p);
}

int32_t CqDisp::SetChoiceParams(int32_t id, int32_t base, int32_t options, int32_t before, int32_t after) {
    CqObjParam p{};
    p.ret[0] = base;
    p.ret[1] = options;
    p.ret[2] = before;
    p.ret[3] = after;
    return Dispatch(id, DM_CHOICE_PARAMS, &p);
}

int32_t CqDisp::SetPictureFont(int32_t id, int32_t image, int32_t cellWidth, int32_t cellHeight) {
    CqObjParam p{};
    p.arg[0] = image;
    // Cell sizes go to arg[4] and arg[5], so arg[1] to arg[3] are left at 0 and must not be taken
    // for them.
    p.arg[4] = cellWidth;
    p.arg[5] = cellHeight;
    return Dispatch(id, DM_PICTURE_FONT, &p);
}

int32_t CqDisp::SetText(int32_t id, const char* text) {
    CqObjParam p{};
    // The text goes by address and not through the block's text field, so that field's size does
    // not limit its length. It must stay valid until the dispatch returns.
    p.ptr[0] = const_cast<char*>(text);
    return Dispatch(id, DM_SET_TEXT, &p);
}

int32_t CqDisp::ReplayText(int32_t id) {
    CqObjParam p{};
    return Dispatch(id, DM_REPLAY, &p);
}

int32_t CqDisp::ShowBacklogEntry(int32_t id, int32_t offset) {
    CqObjParam p{};
    p.ret[0] = offset;
    return Dispatch(id, DM_SHOW_BACKLOG, &p);
}

int32_t CqDisp::GetBacklogCount(int32_t id) {
    CqObjParam p{};
    Dispatch(id, DM_BACKLOG_COUNT, &p);
    return p.ret[0];
}

void CqDisp::GetBacklogEntry(int32_t id, int32_t offset, char* text, int32_t* voices) {
    CqObjParam p{};
    p.ret[0] = offset;
    Dispatch(id, DM_BACKLOG_ENTRY, &p);
    // Copies the full text field whatever the length of the string in it, so the caller's buffer
    // must be as large as CqObjParam's text. The voices buffer needs eight integers.
    if (text) std::memcpy(text, p.text, sizeof p.text);
    if (voices) std::memcpy(voices, p.ret + 8, 8 * sizeof(int32_t));
}

void CqDisp::GetChoiceResult(int32_t id, int32_t out[2]) {
    CqObjParam p{};
    Dispatch(id, DM_CHOICE_RESULT, &p);
    if (out) std::memcpy(out, p.ret, 2 * sizeof(int32_t));
}

// ret[0] has two uses: it carries the index to the receiver and then holds the first of the four
// size values. The position comes from ret[8] to ret[11], and the text is written straight to the
// caller's buffer through ptr[0].
void CqDisp::GetChoice(int32_t id, int32_t index, char* text, int32_t* size, int32_t* position) {
    CqObjParam p{};
    p.ret[0] = index;
    p.ptr[0] = text;
    Dispatch(id, DM_CHOICE, &p);
    if (size) std::memcpy(size, p.ret, 4 * sizeof(int32_t));
    if (position) std::memcpy(position, p.ret + 8, 4 * sizeof(int32_t));
}

// Copies the whole slot, so text needs DISP_NAME_SIZE bytes even for a short name. With an index
// outside 0 to 31 the buffer is left untouched.
void CqDisp::GetNameSlot(int32_t i, char* text) const {
    if (i < 0 || i >= DISP_NAME_COUNT || !text) return;
    std::memcpy(text, NameStrings()[i], DISP_NAME_SIZE);
}

void CqDisp::SetNameSlot(int32_t i, const char* text) {
    if (i < 0 || i >= DISP_NAME_COUNT) return;
    char* slot = NameStrings()[i];
    // The whole slot is cleared, not just ended, because saves copy these bytes raw and the tail
    // of a longer old name would go with them. A null text therefore empties the slot.
    std::memset(slot, 0, DISP_NAME_SIZE);
    // At most 79 bytes, cut on a whole character.
    if (text) CopyText(slot, DISP_NAME_SIZE, text);
}

void CqDisp::SetTextSpeeds(const int32_t speeds[3]) {
    if (speeds) std::memcpy(textSpeeds_, speeds, sizeof textSpeeds_);
}

// Kind 1 is the one kind the display table's save and load accept.
bool CqDisp::SaveAll(uint8_t* block, size_t size) const { return table_ && table_->SaveAll(block, size, 1); }

bool CqDisp::LoadAll(const uint8_t* block, size_t size) { return table_ && table_->LoadAll(block, size, 1); }

// ---- the hooks of the application shell

namespace {

CqDispEdition g_edition{};

bool CreateDisplayHook() {
    // The display is put in qgapp before Initialize runs, so code called from there can already
    // find it. On failure the pointer is cleared before the delete, so the dying object cannot be
    // reached that way.
    auto* d = new CqDisp(g_edition);
    qgapp.pDisp = d;
    if (!d->Initialize()) {
        qgapp.pDisp = nullptr;
        delete d;
        return false;
    }
    return true;
}

void RenderDisplayHook() {
    if (qgapp.pDisp) qgapp.pDisp->Render();
}

void DeleteDisplayObjectsHook() {
    if (qgapp.pDisp) qgapp.pDisp->DeleteAllObjects();
}

// The pointer is cleared only after the delete, so qgapp.pDisp still leads to the display while
// its destructor runs. With no display, the delete does nothing.
void DeleteDisplayHook() {
    delete qgapp.pDisp;
    qgapp.pDisp = nullptr;
}

void FlipToGdiHook() {
    // A display can exist without a device, before Initialize or after it failed, so both are
    // tested here and in the hooks below.
    if (CqDispDevice* device = qgapp.pDisp ? qgapp.pDisp->GetDeviceObject() : nullptr) device->FlipToGDISurface();
}

bool GetTargetImageHook(uint32_t* buffer, int step) {
    CqDispDevice* device = qgapp.pDisp ? qgapp.pDisp->GetDeviceObject() : nullptr;
    return device && device->GetTargetImage(buffer, step);
}

bool DisplaySaveLink(uint8_t* block, size_t size) { return qgapp.pDisp && qgapp.pDisp->SaveAll(block, size); }

bool DisplayLoadLink(const uint8_t* block, size_t size) { return qgapp.pDisp && qgapp.pDisp->LoadAll(block, size); }

// The save store's thumbnail: the device samples whole rows and columns of the screen, of
// which the first w x h are kept.
bool TargetImageLink(uint32_t* pixels, int32_t w, int32_t h, int32_t step) {
    CqDispDevice* device = qgapp.pDisp ? qgapp.pDisp->GetDeviceObject() : nullptr;
    if (!device || !pixels || w < 1 || h < 1 || step < 1) return false;
    // Counts the sample positions step/2, step/2 + step and so on that lie inside the screen. For
    // a width of 10 and a step of 4 this is (10 - 2 + 3) / 4 = 2, the columns 2 and 6; the next,
    // 10, is already outside.
    const int32_t cols = (qgapp.nScreenW - step / 2 + step - 1) / step;
    const int32_t rows = (qgapp.nScreenH - step / 2 + step - 1) / step;
    if (cols < 1 || rows < 1) return false;
    // The device writes its full grid, which may be larger than the caller's w x h buffer, so it
    // goes into a temporary one first.
    std::vector<uint32_t> all(static_cast<size_t>(cols) * static_cast<size_t>(rows));
    if (!device->GetTargetImage(all.data(), step)) return false;
    // The two buffers have different row lengths, w and cols, so rows are copied one at a time. If
    // the screen gives fewer samples than asked, the rest of the caller's buffer is not written:
    // with w of 100 and cols of 80, the last 20 pixels of each row keep their contents.
    for (int32_t y = 0; y < h && y < rows; ++y)
        std::memcpy(pixels + static_cast<size_t>(y) * w, all.data() + static_cast<size_t>(y) * cols,
                    static_cast<size_t>(std::min(w, cols)) * 4);
    return true;
}

// A thumbnail of w x h pixels into an image; a rectangle that holds more pixels than were
// given is cut down to the thumbnail's size.
void PutPixelsLink(int32_t id, const int32_t rect[4], const uint32_t* pixels, int32_t w, int32_t h) {
    if (!qgapp.pDisp || !rect || !pixels || w < 1 || h < 1) return;
    int32_t r[4] = {rect[0], rect[1], rect[2], rect[3]};
    // Computed in 64 bits because the difference of two 32-bit edges may not fit in 32 bits. Empty
    // or reversed rectangles are turned away next.
    int64_t rw = int64_t{r[2]} - r[0], rh = int64_t{r[3]} - r[1];
    if (rw < 1 || rh < 1) return;
    // Compares areas, not sides. For a thumbnail of 160 x 120, or 19200 pixels, a rectangle of 100
    // x 190 passes uncut with 19000. The rectangle 10, 10, 210, 160 holds 30000 and becomes 10,
    // 10, 170, 130.
    if (rw * rh > int64_t{w} * h) {
        r[2] = static_cast<int32_t>(r[0] + std::min<int64_t>(rw, w));
        r[3] = static_cast<int32_t>(r[1] + std::min<int64_t>(rh, h));
    }
    qgapp.pDisp->PutPixels(pixels, id, r, BLT_TO_BACKUP);
}

void ToggleWindowedLink() {
    if (CqDispDevice* d = qgapp.pDisp ? qgapp.pDisp->GetDeviceObject() : nullptr) d->ToggleWindowed();
}

// The image's device surface: its image surface, else level 0 of its texture.
bool SetHardwareCursorHook(int32_t imageId) {
    IDirect3DDevice8* device = qgapp.pDisp ? qgapp.pDisp->GetDevice() : nullptr;
    CqDOGr* image = device ? qgapp.pDisp->GetImage(imageId) : nullptr;
    if (!image) return false;
    IDirect3DSurface8* surface = image->Surface();
    if (surface) {
        // The image keeps its own reference, so this one is added to be dropped by the Release
        // below. GetSurfaceLevel already returns a counted reference, and so both paths release
        // exactly once.
        surface->AddRef();
    } else if (!image->TextureA() || FAILED(image->TextureA()->GetSurfaceLevel(0, &surface))) {
        return false;
    }
    const bool set = SUCCEEDED(device->SetCursorProperties(0, 0, surface));
    surface->Release();
    // The cursor is switched on only when its picture was accepted; after a failure its visibility
    // is left as it was.
    if (set) device->ShowCursor(TRUE);
    return set;
}

void MoveHardwareCursorHook(int32_t x, int32_t y) {
    if (IDirect3DDevice8* device = qgapp.pDisp ? qgapp.pDisp->GetDevice() : nullptr)
        device->SetCursorPosition(x, y, 0);
}

void ShowHardwareCursorHook(bool show) {
    if (IDirect3DDevice8* device = qgapp.pDisp ? qgapp.pDisp->GetDevice() : nullptr) device->ShowCursor(show);
}

void ResetDeviceLink(int mode) {
    if (CqDispDevice* d = qgapp.pDisp ? qgapp.pDisp->GetDeviceObject() : nullptr) d->ResetDevice(mode);
}

bool GetNameLink(int slot, char* out, size_t size) {
    if (!qgapp.pDisp || !out || size == 0 || slot < 0 || slot >= DISP_NAME_COUNT) return false;
    // GetNameSlot writes 80 bytes whatever the size of out, so it fills this local array, and
    // CopyText then cuts the name to the caller's size.
    char text[DISP_NAME_SIZE];
    qgapp.pDisp->GetNameSlot(slot, text);
    CopyText(out, size, text);
    return true;
}

void SetNameLink(int slot, const char* text) {
    if (qgapp.pDisp) qgapp.pDisp->SetNameSlot(slot, text);
}

}  // namespace

// Only stores the edition and function pointers; no display is made yet. The functions look up
// qgapp.pDisp when called, so they may be installed before a display exists and stay valid when it
// is replaced.
void InstallDisplayFacade(const CqDispEdition& edition) {
    g_edition = edition;
    CqBupLinks& bup = CqBup::Links();
    bup.DisplaySave = DisplaySaveLink;
    bup.DisplayLoad = DisplayLoadLink;
    bup.TargetImage = TargetImageLink;
    bup.PutPixels = PutPixelsLink;
    bup.ToggleWindowed = ToggleWindowedLink;
    bup.ResetDevice = ResetDeviceLink;
    NameLinks().GetNameSlot = GetNameLink;
    NameLinks().SetNameSlot = SetNameLink;
    SyscallInstall(SyscallDisplayRows());
    EngineHooks& e = Engine();
    e.createDisplay = CreateDisplayHook;
    e.renderDisplay = RenderDisplayHook;
    e.deleteDisplayObjects = DeleteDisplayObjectsHook;
    e.deleteDisplay = DeleteDisplayHook;
    e.flipToGdi = FlipToGdiHook;
    e.getTargetImage = GetTargetImageHook;
    // The shell and the save store share this one function, so a change to it affects both.
    e.toggleWindowed = ToggleWindowedLink;
    e.setHardwareCursor = SetHardwareCursorHook;
    e.moveHardwareCursor = MoveHardwareCursorHook;
    e.showHardwareCursor = ShowHardwareCursorHook;
}

int32_t CqDisp::FilterMosaic(int32_t id, const int32_t* fromRect, const int32_t* toRect, int32_t fromSize,
                             int32_t toSize, int32_t frames, uint32_t mode, uint32_t options) {
    // The single sizes are passed by the address of the parameters, which last until the call
    // returns; nothing keeps them afterwards on this side.
    return SendFilterPair(this, id, 75, fromRect, toRect, &fromSize, &toSize, 1, frames, mode, options);
}

int32_t CqDisp::FilterWave(int32_t id, const int32_t* fromRect, const int32_t* toRect, const float* from,
                           const float* to, int32_t frames, uint32_t mode, uint32_t options) {
    // A non-null from or to must have eight floats, and they are sent unconverted.
    return SendFilter(this, id, 76, fromRect, toRect, from, to, 8, frames, mode, options);
}

int32_t CqDisp::FilterBlur(int32_t id, const int32_t* fromRect, const int32_t* toRect, int32_t fromRadius,
                           int32_t toRadius, int32_t frames, uint32_t mode, uint32_t options) {
    return SendFilterPair(this, id, 77, fromRect, toRect, &fromRadius, &toRadius, 1, frames, mode, options);
}

int32_t CqDisp::FilterDirBlur(int32_t id, const int32_t* fromRect, const int32_t* toRect, const int32_t* from,
                              const int32_t* to, int32_t frames, uint32_t mode, uint32_t options) {
    // Fills both places of the pair, so from and to need two whole numbers each when given.
    return SendFilterPair(this, id, 78, fromRect, toRect, from, to, 2, frames, mode, options);
}

int32_t CqDisp::FilterMask(int32_t id, const int32_t* fromRect, const int32_t* toRect, const int32_t* from,
                           const int32_t* to, int32_t frames, uint32_t mode, uint32_t options) {
    return SendFilterPair(this, id, 79, fromRect, toRect, from, to, 2, frames, mode, options);
}

int32_t CqDisp::FilterScroll(int32_t id, const int32_t* fromRect, const int32_t* toRect, const float* from,
                             const float* to, int32_t frames, uint32_t mode, uint32_t options) {
    return SendFilter(this, id, 80, fromRect, toRect, from, to, 8, frames, mode, options);
}

// The layout matches the create case of CqDOSl2: image, entry and flags in arg[0] to arg[2]. Three
// position values go to vec[0], whose fourth float stays 0; this model type takes no scale or
// rotation.
bool CqDisp::CreateModel2D(int32_t id, int32_t image, const char* file, int32_t entry, const int32_t position[3],
                           uint32_t flags) {
    CqObjParam p{};
    if (file) CopyText(p.text, sizeof p.text, file);
    p.arg[0] = image;
    p.arg[1] = entry;
    p.arg[2] = static_cast<int32_t>(flags);
    if (position) IntsToFloats(p.vec[0], position, 3);
    return Dispatch(id, DT_MODEL2D, &p) > 0;
}

namespace {

// Create codes 11 and 14: text = file, arg[0] image id, arg[1] entry, arg[2] flags, vec[0..2]
// position, scale and rotation; the table's answer.
int32_t CreateHierModel(CqDisp* d, int code, int32_t id, int32_t image, const char* file, int32_t entry,
                        const float position[4], const float scale[4], const float rotation[4], uint32_t flags) {
    // CqDOSl3 reads its create block in exactly this order, and the MDL create is sent the same
    // one, so the fields must not be moved for one type alone.
    CqObjParam p{};
    if (file) CopyText(p.text, sizeof p.text, file);
    p.arg[0] = image;
    p.arg[1] = entry;
    p.arg[2] = static_cast<int32_t>(flags);
    if (position) std::memcpy(p.vec[0], position, sizeof p.vec[0]);
    if (scale) std::memcpy(p.vec[1], scale, sizeof p.vec[1]);
    if (rotation) std::memcpy(p.vec[2], rotation, sizeof p.vec[2]);
    return d->Dispatch(id, code, &p);
}

}  // namespace

bool CqDisp::CreateModel3D(int32_t id, int32_t image, const char* file, int32_t entry, const float position[4],
                           const float scale[4], const float rotation[4], uint32_t flags) {
    return CreateHierModel(this, DT_MODEL3D, id, image, file, entry, position, scale, rotation, flags) > 0;
}

int32_t CqDisp::ApplyMotionRecord(int32_t id, const void* record, int32_t n) {
    CqObjParam p{};
    p.ptr[0] = const_cast<void*>(record);
    p.ret[0] = n;
    // Answers with the table's result; what the receiver leaves in ret[0], where n was sent, is
    // not looked at.
    return Dispatch(id, 47, &p);
}

bool CqDisp::LoadMotion(int32_t id, const char* file, int32_t entry, int32_t b) {
    CqObjParam p{};
    if (file) CopyText(p.text, sizeof p.text, file);
    p.ret[0] = entry;
    p.ret[1] = b;
    Dispatch(id, 98, &p);
    // ret[0] goes out as the entry and is read back as the outcome, so a receiver has to write
    // zero or non-zero over it. The table's own answer is not used.
    return p.ret[0] != 0;
}

int32_t CqDisp::CreateMdlModel(int32_t id, int32_t image, const char* file, int32_t entry, const float position[4],
                               const float scale[4], const float rotation[4], uint32_t flags) {
    const int32_t answer = CreateHierModel(this, DT_MDL, id, image, file, entry, position, scale, rotation, flags);
    return answer > 0 ? answer : 0;
}

namespace {

// A part message whose block carries the words in ret[0..] (and a text), answering ret[0].
// The part words come back unchanged from an id that holds no MDL model, so such an id
// gets no message and answers 0.
int32_t PartMessage(CqDisp* d, int32_t id, int message, std::initializer_list<int32_t> words,
                    const char* text = nullptr, char* textOut = nullptr, size_t outSize = 0) {
    // Emptied before the model test, so GetPartName gives an empty string also for an id without
    // an MDL model.
    if (textOut && outSize) textOut[0] = '\0';
    if (!dynamic_cast<CqDOMd*>(d->GetObject(id))) return 0;
    CqObjParam p{};
    int i = 0;
    // The words land in ret in the order listed: LoadPart sends part, entry, record and attr as
    // ret[0] to ret[3]. There is no bound check here, so a longer list must still fit ret.
    for (int32_t w : words) p.ret[i++] = w;
    if (text) CopyText(p.text, sizeof p.text, text);
    d->Dispatch(id, message, &p);
    if (textOut && outSize) CopyText(textOut, outSize, p.text);
    // The reply is what the receiver left in ret[0], not the table's answer; ret[0] also carried
    // the first word in.
    return p.ret[0];
}

}  // namespace

int32_t CqDisp::FindEmptyPart(int32_t id) { return PartMessage(this, id, 99, {}); }

int32_t CqDisp::FindPart(int32_t id, const char* name) { return PartMessage(this, id, 100, {}, name ? name : ""); }

bool CqDisp::LoadPart(int32_t id, int32_t part, const char* file, int32_t entry, int32_t record, uint32_t attr) {
    return PartMessage(this, id, 101, {part, entry, record, static_cast<int32_t>(attr)}, file ? file : "") != 0;
}

void CqDisp::RemovePart(int32_t id, int32_t part) { PartMessage(this, id, 102, {part}); }

uint32_t CqDisp::GetPartAttr(int32_t id, int32_t part) {
    // The attribute passes through a signed word both ways, and the casts keep its bits:
    // 0x80000000 comes back as 0x80000000.
    return static_cast<uint32_t>(PartMessage(this, id, 103, {part}));
}

void CqDisp::SetPartAttr(int32_t id, int32_t part, uint32_t attr) {
    PartMessage(this, id, 104, {part, static_cast<int32_t>(attr)});
}

int32_t CqDisp::GetPartParent(int32_t id, int32_t part) { return PartMessage(this, id, 105, {part}); }

void CqDisp::SetPartParent(int32_t id, int32_t part, int32_t parent) { PartMessage(this, id, 106, {part, parent}); }

void CqDisp::GetPartName(int32_t id, int32_t part, char* out, size_t size) {
    PartMessage(this, id, 107, {part}, nullptr, out, size);
}

void CqDisp::SetPartName(int32_t id, int32_t part, const char* name) {
    PartMessage(this, id, 108, {part}, name ? name : "");
}

void CqDisp::SetPartTexture(int32_t id, int32_t part, int32_t image) { PartMessage(this, id, 109, {part, image}); }

bool CqDisp::ColliRay(int32_t id, int32_t part, const float from[4], const float to[4], void** hits,
                      int32_t* count) {
    // The results are cleared before the model test, so a caller that ignores a false answer still
    // sees null and 0.
    if (hits) *hits = nullptr;
    if (count) *count = 0;
    // arg[0] is the part on the way in and the hit result on the way out. An object that ignored
    // the message would leave the part there, and part 3 would read as a hit, so other types are
    // turned away first.
    if (!dynamic_cast<CqDOMd*>(GetObject(id))) return false;
    CqObjParam p{};
    p.arg[0] = part;
    if (from) std::memcpy(p.vec[0], from, sizeof p.vec[0]);
    if (to) std::memcpy(p.vec[1], to, sizeof p.vec[1]);
    p.ptr[0] = hits;
    p.ptr[1] = count;
    Dispatch(id, 110, &p);
    return p.arg[0] != 0;
}

// Uses the arguments of CreatePrim3D without its three vectors. The vertices go by address, so the
// list must last until the dispatch returns.
bool CqDisp::CreatePrim2D(int32_t id, int32_t image, const float* vertices, int32_t count, int32_t type,
                          uint32_t flags) {
    CqObjParam p{};
    p.arg[0] = image;
    p.ptr[0] = const_cast<float*>(vertices);
    p.arg[1] = count;
    p.arg[2] = type;
    p.arg[3] = static_cast<int32_t>(flags);
    return Dispatch(id, DT_PRIM2D, &p) > 0;
}

int32_t CqDisp::TweenVertices(int32_t id, const float* from, const float* to, int32_t channels, int32_t count,
                              int32_t frames, uint32_t mode) {
    CqObjParam p{};
    // Both lists are passed by address and a null one stays null, so here the receiver can tell a
    // missing list from one of zeros.
    p.ptr[0] = const_cast<float*>(from);
    p.ptr[1] = const_cast<float*>(to);
    p.arg[0] = channels;
    p.arg[1] = count;
    p.arg[2] = frames;
    p.arg[3] = static_cast<int32_t>(mode);
    return Dispatch(id, DM_VERTICES, &p);
}
