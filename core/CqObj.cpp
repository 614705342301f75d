/*
 * Runs a table of objects by slot: Dispatch creates an object in a slot or passes it a message,
 * and UpdateAll sends OM_RUN to the occupied slots and deletes an object that answers 0. The table
 * owns what its slots hold; Delete goes through Discard, which spares an object in the middle of
 * its own run until UpdateAll has control again. SaveAll and LoadAll move the objects' fields to
 * and from fixed-size records, one per slot. Release leaves count_ as it was, so objects_ has to
 * be tested before the count is used.
 */
#include "core/CqObj.h"

#include <cstring>

#include "core/base.h"

namespace {

// Writes the low byte first whatever the host's byte order: 0x12345678 is stored as 78 56 34 12.
void Put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The name has the 260 bytes from 8 to 267, and the eight parameters take 272 to 303.
constexpr size_t kNameOffset = 8;
constexpr size_t kNumberOffset = 268;
constexpr size_t kParamOffset = 272;

}  // namespace

// ---- CqObj

CqObj::CqObj() { name_[0] = '\0'; }
CqObj::~CqObj() = default;

// Any answer but 0 keeps an object in the table after OM_RUN, so by default it stays.
int32_t CqObj::Message(int, CqObjParam*) { return 1; }

void CqObj::GetName(char* text, int32_t* number) const {
    if (!text || !number) return;
    // Copies the whole array, not just the string: text needs room for all of name_.
    std::memcpy(text, name_, sizeof name_);
    *number = number_;
}

void CqObj::SetName(const char* text, int32_t number) {
    CopyText(name_, sizeof name_, text ? text : "");
    number_ = number;
}

bool CqObj::IsNamed(const char* text, int32_t number) const {
    if (!text || std::strcmp(text, name_) != 0) return false;
    return number == NUM_ANY || number == number_;
}

int32_t CqObj::GetParam(int i) const { return (i >= 0 && i < 8) ? param_[i] : 0; }

void CqObj::SetParam(int i, int32_t value) {
    if (i >= 0 && i < 8) param_[i] = value;
}

void CqObj::Save(uint8_t* record, int) const {
    Put32(record, flags_);
    Put32(record + 4, attr_);
    std::memcpy(record + kNameOffset, name_, sizeof name_);
    Put32(record + kNumberOffset, static_cast<uint32_t>(number_));
    for (int i = 0; i < 8; ++i) Put32(record + kParamOffset + 4 * i, static_cast<uint32_t>(param_[i]));
}

void CqObj::Load(const uint8_t* record, int) {
    flags_ = Get32(record);
    attr_ = Get32(record + 4);
    std::memcpy(name_, record + kNameOffset, sizeof name_);
    // The name in a record may fill the field without a terminator.
    name_[sizeof name_ - 1] = '\0';
    number_ = static_cast<int32_t>(Get32(record + kNumberOffset));
    for (int i = 0; i < 8; ++i) param_[i] = static_cast<int32_t>(Get32(record + kParamOffset + 4 * i));
}

// ---- CqObjT

CqObjT::~CqObjT() { Release(); }

void CqObjT::Initialize(int32_t n) {
    if (n <= 0) return;
    // The old table goes before the new one is made, so a failed allocation does not keep it; n of
    // 0 or less does.
    Release();
    if (static_cast<int64_t>(n) * static_cast<int64_t>(sizeof(CqObj*)) > MEM_MAX_SIZE) {
        MemAlloc(0, "CqObjT::Initialize");  // reports the size error
        return;
    }
    objects_ = static_cast<CqObj**>(MemAlloc(static_cast<int32_t>(n * sizeof(CqObj*)), "CqObjT::Initialize"));
    if (!objects_) return;
    for (int32_t i = 0; i < n; ++i) objects_[i] = nullptr;
    count_ = n;
}

void CqObjT::Discard(CqObj* object) {
    if (!object) return;
    if (object == running_) {
        runningDiscarded_ = true;  // UpdateAll deletes it once its run returns
        return;
    }
    delete object;
}

void CqObjT::Release() {
    if (!objects_) return;
    DeleteAll();
    MemFree(&objects_);
}

void CqObjT::UpdateAll() {
    // Table and count are read again on each pass because a run can release or replace the table.
    // An object put in a later slot still runs in this call, one in an earlier slot waits for the
    // next.
    for (int32_t i = 0; objects_ && i < count_; ++i) {
        CqObj* object = objects_[i];
        if (!object) continue;
        running_ = object;
        runningDiscarded_ = false;
        int32_t answer = object->Message(OM_RUN, nullptr);
        running_ = nullptr;
        if (runningDiscarded_) {
            delete object;  // left its slot during its own run
            continue;
        }
        if (answer == 0) {
            // The run may have moved the object, by Swap for one, so its slot is looked up instead
            // of using i.
            int32_t at = IndexOf(object);
            if (at >= 0) objects_[at] = nullptr;
            delete object;
        }
    }
}

CqObj* CqObjT::Get(int32_t i) const { return IsValidIndex(i, NUM_ANY) ? objects_[i] : nullptr; }

bool CqObjT::Set(int32_t i, CqObj* object) {
    if (!IsValidIndex(i, NUM_ANY)) return false;
    objects_[i] = object;
    return true;
}

int32_t CqObjT::IndexOf(const CqObj* object) const {
    if (!objects_) return -1;
    for (int32_t i = 0; i < count_; ++i) {
        if (objects_[i] == object) return i;
    }
    return -1;
}

void CqObjT::Delete(int32_t i) {
    if (!IsValidIndex(i, NUM_ANY)) return;
    CqObj* object = objects_[i];
    // Cleared first, so code run by the destructor finds the slot empty already.
    objects_[i] = nullptr;
    Discard(object);
}

void CqObjT::DeleteAll() {
    if (!objects_) return;
    for (int32_t i = 0; i < count_; ++i) Delete(i);
}

bool CqObjT::Exists(int32_t i) const { return Get(i) != nullptr; }

int32_t CqObjT::FindFree(int32_t from, int32_t to) const {
    if (to == NUM_ANY) to = count_ - 1;
    if (!IsValidIndex(from, NUM_ANY) || !IsValidIndex(to, NUM_ANY) || from > to) return -1;
    for (int32_t i = from; i <= to; ++i) {
        if (!objects_[i]) return i;
    }
    return -1;
}

void CqObjT::Swap(int32_t i, int32_t j) {
    if (!IsValidIndex(i, NUM_ANY) || j == NUM_ANY || !IsValidIndex(j, NUM_ANY)) return;
    CqObj* t = objects_[i];
    objects_[i] = objects_[j];
    objects_[j] = t;
}

bool CqObjT::IsNamed(int32_t i, const char* text, int32_t number) const {
    CqObj* o = Get(i);
    return o && o->IsNamed(text, number);
}

bool CqObjT::GetName(int32_t i, char* text, int32_t* number) const {
    CqObj* o = Get(i);
    if (!o) return false;
    o->GetName(text, number);
    return true;
}

uint32_t CqObjT::GetFlags(int32_t i) const {
    CqObj* o = Get(i);
    return o ? o->GetFlags() : 0;
}

void CqObjT::SetFlags(int32_t i, uint32_t value) {
    if (CqObj* o = Get(i)) o->SetFlags(value);
}

uint32_t CqObjT::GetAttr(int32_t i) const {
    CqObj* o = Get(i);
    return o ? o->GetAttr() : 0;
}

void CqObjT::SetAttr(int32_t i, uint32_t value) {
    if (CqObj* o = Get(i)) o->SetAttr(value);
}

uint32_t CqObjT::GetKind(int32_t i) const {
    CqObj* o = Get(i);
    if (!o) return 0;
    // Keeps bits 24 to 27 and bit 31. Flags 0x05123456 give 0x05000000, which lies in the first
    // range and becomes 0x05000001; 0x04123456 stays at 0x04000000.
    uint32_t kind = o->GetFlags() & 0x8f000000u;
    if ((kind >= 0x05000000u && kind <= 0x0a000000u) || (kind >= 0x80000000u && kind <= 0x82000000u)) kind |= 1;
    return kind;
}

int32_t CqObjT::Dispatch(int32_t id, int code, CqObjParam* block) {
    if (!IsValidIndex(id, NUM_ANY)) return 0;
    if (code >= OM_FIRST_MESSAGE) {
        CqObj* o = objects_[id];
        return o ? o->Message(code, block) : 0;
    }
    // The slot is empty when the new object gets OM_CREATE. An object that recreates its own slot
    // during its run is only marked by this Delete, and UpdateAll deletes it afterwards.
    Delete(id);
    CqObj* created = Create(code);
    if (!created) return 0;
    int32_t answer = created->Message(OM_CREATE, block);
    if (!objects_ || id >= count_) {  // the table went away during the create
        delete created;
        return 0;
    }
    Delete(id);  // whatever the create put there meanwhile
    objects_[id] = created;
    return answer;
}

bool CqObjT::IsValidIndex(int32_t i, int32_t j) const {
    if (!objects_ || i < 0 || i >= count_) return false;
    return j == NUM_ANY || (j >= 0 && j < count_);
}

bool CqObjT::SaveAll(uint8_t* block, size_t size, int kind) const {
    if (!objects_ || !block) return false;
    size_t need = static_cast<size_t>(count_) * OBJ_RECORD_SIZE;
    if (size < need) return false;
    // Empty slots stay in the block as zero records, which keeps record i at i * OBJ_RECORD_SIZE.
    std::memset(block, 0, need);
    for (int32_t i = 0; i < count_; ++i) {
        if (objects_[i]) objects_[i]->Save(block + static_cast<size_t>(i) * OBJ_RECORD_SIZE, kind);
    }
    return true;
}

// Fills objects already in their slots and creates none, so the slots must be occupied as they
// were at the save; records of empty slots are skipped.
bool CqObjT::LoadAll(const uint8_t* block, size_t size, int kind) {
    if (!objects_ || !block) return false;
    if (size < static_cast<size_t>(count_) * OBJ_RECORD_SIZE) return false;
    for (int32_t i = 0; i < count_; ++i) {
        if (objects_[i]) objects_[i]->Load(block + static_cast<size_t>(i) * OBJ_RECORD_SIZE, kind);
    }
    return true;
}

void CqObjT::DevInvalidateAll(int arg) {
    for (int32_t i = 0; objects_ && i < count_; ++i) {
        if (objects_[i]) objects_[i]->DevInvalidate(arg);
    }
}

bool CqObjT::DevRestoreAll(int arg) {
    if (!objects_) return false;
    for (int32_t i = 0; i < count_; ++i) {
        // The first object that fails ends the pass, and those after it are not restored.
        if (objects_[i] && !objects_[i]->DevRestore(arg)) return false;
    }
    return true;
}
