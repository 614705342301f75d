/*
 * Keeps script tasks in the slots inherited from CqObjT and holds three things in step: a task's
 * slot, its id_ and the owner numbers of the children that run on its image. UpdateAll sends
 * OM_RUN slot by slot through RunSlot, while Start, StartAt, Pause and SetWait pack a CqObjParam
 * and go through Dispatch. Remove empties a slot at once but leaves deleting the running task to
 * RunSlot; running_ and runningRemoved_ carry that between the calls.
 */
#include "vm/CqTskTable.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "core/base.h"
#include "core/qgapp.h"
#include "vm/CqTsk.h"

namespace {

// Writes the low byte first on any host and needs no alignment: 0x12345678 becomes 78 56 34 12.
void PutLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t GetLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The game part of the works and flag bytes, clamped to the stores.
int32_t GameWorks() { return std::clamp(qgapp.Config.nGameWorkNum, 0, WORK_COUNT); }
// Rounds down to whole bytes: 20 game flags give 2 bytes, so flags 16 to 19 fall into the system
// part.
int32_t GameFlagBytes() { return std::clamp(qgapp.Config.nGameFlagNum, 0, FLAG_COUNT) / 8; }

// Word i lies at byte 4 * i in both kinds of save, so each kind fills its own range of the same
// layout. Nothing is copied when from equals to.
void CopyWordsOut(uint8_t* block, const int32_t* words, int32_t from, int32_t to) {
    for (int32_t i = from; i < to; ++i) PutLE32(block + 4 * i, uint32_t(words[i]));
}

void CopyWordsIn(int32_t* words, const uint8_t* block, int32_t from, int32_t to) {
    for (int32_t i = from; i < to; ++i) words[i] = int32_t(GetLE32(block + 4 * i));
}

}  // namespace

CqTskTable::CqTskTable() { vm_ = new CqTsk(this); }

CqTskTable::~CqTskTable() {
    // Called here because the base destructor can no longer reach this class's overrides.
    Release();
    delete vm_;
}

void CqTskTable::Release() {
    DeleteAll();
    CqObjT::Release();
}

void CqTskTable::DeleteAll() {
    if (!objects_) return;
    // Every slot is emptied first, so no task reaches a neighbour while the table goes.
    for (int32_t i = 0; i < count_; ++i) {
        if (CqTsk* t = Task(i)) t->id_ = -1;
    }
    for (int32_t i = 0; i < count_; ++i) {
        CqTsk* t = Task(i);
        objects_[i] = nullptr;
        if (!t) continue;
        // The running task is still inside its own Message call, so it is only flagged here and
        // RunSlot deletes it after the return.
        if (t == running_) {
            t->detached_ = true;
            runningRemoved_ = true;
        } else {
            delete t;
        }
    }
}

CqTsk* CqTskTable::Task(int32_t i) const { return static_cast<CqTsk*>(Get(i)); }

bool CqTskTable::Set(int32_t i, CqObj* object) {
    if (!CqObjT::Set(i, object)) return false;
    if (object) static_cast<CqTsk*>(object)->id_ = i;
    return true;
}

// The slot is emptied before the children are walked, so the recursion cannot meet the same task
// twice. If task 9 runs on the image of task 5, Remove(5) clears slot 5, removes 9 and then
// deletes 5, or flags it if it is running.
void CqTskTable::Remove(int32_t i) {
    CqTsk* t = Task(i);
    if (!t) return;
    objects_[i] = nullptr;
    t->id_ = -1;
    if (t->OwnsImage()) RemoveChildren(i, t);
    if (t == running_) {
        t->detached_ = true;
        runningRemoved_ = true;
    } else {
        delete t;
    }
}

void CqTskTable::RemoveChildren(int32_t owner, const CqTsk* keep) {
    if (!objects_) return;
    for (int32_t j = 0; j < count_; ++j) {
        CqTsk* c = Task(j);
        if (c && c != keep && c->Owner() == owner) Remove(j);
    }
}

void CqTskTable::Delete(int32_t i) { Remove(i); }

void CqTskTable::Swap(int32_t i, int32_t j) {
    if (!IsValidIndex(i, 0x7fffffff) || !IsValidIndex(j, 0x7fffffff) || i == j) return;
    std::swap(objects_[i], objects_[j]);
    for (int32_t k = 0; k < count_; ++k) {
        CqTsk* t = Task(k);
        if (!t) continue;
        // Swapping 3 and 7 turns owner 3 into 7 and owner 7 into 3; the else keeps a link just
        // changed from being turned back.
        if (t->param_[TSK_PARAM_OWNER] == i) t->param_[TSK_PARAM_OWNER] = j;
        else if (t->param_[TSK_PARAM_OWNER] == j) t->param_[TSK_PARAM_OWNER] = i;
    }
    if (CqTsk* t = Task(i)) t->id_ = i;
    if (CqTsk* t = Task(j)) t->id_ = j;
}

int32_t CqTskTable::RunSlot(int32_t i) {
    CqTsk* t = Task(i);
    if (!t) return 0;
    assert(!running_);
    running_ = t;
    runningRemoved_ = false;
    const int32_t r = t->Message(OM_RUN, nullptr);
    // Cleared before the Remove below, which would otherwise only flag t and leave it undeleted.
    running_ = nullptr;
    if (runningRemoved_) {
        delete t;  // left its slot during its own run
        return 0;
    }
    // A task that swapped itself (row 195) is no longer at i: end it where it is now.
    if (r == 0) Remove(IndexOf(t));
    return r;
}

void CqTskTable::UpdateAll() {
    if (!objects_) return;
    CqTsk::SysVarRefresh();
    // A task started during this loop in a higher slot still runs this frame, one in a lower slot
    // waits for the next: started by task 10, slot 20 runs now and slot 5 does not.
    for (int32_t i = 0; i < count_; ++i) RunSlot(i);
    CqTsk::SysVarCommit();
}

int32_t CqTskTable::Dispatch(int32_t id, int code, CqObjParam* block) {
    if (!IsValidIndex(id, 0x7fffffff)) return 0;
    if (code >= OM_FIRST_MESSAGE) {
        if (!Task(id)) return 0;
        // Runs do not nest, since running_ holds a single task; a request made from inside a run
        // returns 0.
        if (code == OM_RUN) return running_ ? 0 : RunSlot(id);
        return Task(id)->Message(code, block);
    }
    // Codes below OM_FIRST_MESSAGE act on the slot itself: each clears it, and code 1 then fills
    // it. A task may replace itself this way, as RunSlot keeps its own pointer to the old one.
    Remove(id);
    if (code != 1) return 0;
    CqTsk* t = new CqTsk(this);
    // OM_CREATE is handled before Set, so the slot is still empty meanwhile. The task enters the
    // slot whatever r is.
    const int32_t r = t->Message(OM_CREATE, block);
    Set(id, t);
    return r;
}

bool CqTskTable::Start(int32_t id, const char* file, int32_t a, uint32_t flags) {
    CqObjParam block;
    std::memset(&block, 0, sizeof block);
    block.arg[0] = a;
    block.arg[1] = int32_t(flags);
    CopyText(block.text, sizeof block.text, file ? file : "");
    if (!block.text[0]) {  // an empty name would make a child of task 0: the id is only cleared
        if (IsValidIndex(id, 0x7fffffff)) Remove(id);
        return false;
    }
    return Dispatch(id, 1, &block) > 0;
}

bool CqTskTable::StartAt(int32_t id, int32_t owner, int32_t entry, uint32_t flags) {
    CqObjParam block;
    std::memset(&block, 0, sizeof block);
    block.arg[0] = owner;
    block.arg[1] = entry;
    block.arg[2] = int32_t(flags);
    // The text stays empty, which marks the block as a child's: the arguments are then owner,
    // entry and flags.
    return Dispatch(id, 1, &block) > 0;
}

void CqTskTable::Pause(int32_t id, int32_t on) {
    CqObjParam block;
    std::memset(&block, 0, sizeof block);
    block.arg[0] = on;
    Dispatch(id, OM_PAUSE, &block);
}

void CqTskTable::SetWait(int32_t id, int32_t ticks) {
    CqObjParam block;
    std::memset(&block, 0, sizeof block);
    block.arg[0] = ticks;
    Dispatch(id, OM_WAIT, &block);
}

bool CqTskTable::SaveAll(uint8_t* block, size_t size, int kind) const {
    const int32_t works = GameWorks();
    const int32_t flagBytes = GameFlagBytes();
    uint8_t* flags = block + VM_FLAGS_OFFSET;
    uint8_t* tail = block + VM_TAIL_OFFSET;
    // Kind 0 takes the works and flags above the game part, any other kind those below it. With
    // 100 game works, a game save fills words 0 to 99 and a system save starts at word 100. Bytes
    // of the other part are left as they were.
    if (kind == 0) {
        if (!block || size < VM_SAVE_SYSTEM_SIZE) return false;
        CopyWordsOut(block, CqTsk::Works(), works, WORK_COUNT);
        std::memcpy(flags + flagBytes, CqTsk::FlagBytes() + flagBytes, size_t(FLAG_BYTES - flagBytes));
        const uint32_t* list = CqTsk::ReadTextList();
        for (int32_t i = 0; i < READTEXT_ENTRIES; ++i) PutLE32(tail + 4 * i, list[i]);
        return true;
    }
    if (!block || size < VM_SAVE_GAME_SIZE) return false;
    CopyWordsOut(block, CqTsk::Works(), 0, works);
    std::memcpy(flags, CqTsk::FlagBytes(), size_t(flagBytes));
    // A zero first word marks an empty slot, which LoadAll skips.
    std::memset(tail, 0, TASK_COUNT * TASK_RECORD_SIZE);
    for (int32_t i = 0; i < std::min(count_, TASK_COUNT); ++i)
        if (const CqTsk* t = Task(i)) t->Save(tail + size_t(i) * TASK_RECORD_SIZE, 1);
    return true;
}

bool CqTskTable::LoadAll(const uint8_t* block, size_t size, int kind) {
    const int32_t works = GameWorks();
    const int32_t flagBytes = GameFlagBytes();
    const uint8_t* flags = block + VM_FLAGS_OFFSET;
    const uint8_t* tail = block + VM_TAIL_OFFSET;
    if (kind == 0) {
        if (!block || size < VM_SAVE_SYSTEM_SIZE) return false;
        CopyWordsIn(CqTsk::Works(), block, works, WORK_COUNT);
        std::memcpy(CqTsk::FlagBytes() + flagBytes, flags + flagBytes, size_t(FLAG_BYTES - flagBytes));
        uint32_t* list = CqTsk::ReadTextList();
        for (int32_t i = 0; i < READTEXT_ENTRIES; ++i) list[i] = GetLE32(tail + 4 * i);
        list[READTEXT_ENTRIES - 1] = std::min(list[READTEXT_ENTRIES - 1], uint32_t(READTEXT_MAX));
        return true;
    }
    if (!block || size < VM_SAVE_GAME_SIZE || !objects_) return false;
    CopyWordsIn(CqTsk::Works(), block, 0, works);
    std::memcpy(CqTsk::FlagBytes(), flags, size_t(flagBytes));
    // With 128 slots this is 125, so slots 0 to 124 are replaced. A task in a kept slot still goes
    // if its owner is an image-owning task below 125, because Remove takes children from the whole
    // table.
    const int32_t restored = std::min(count_, TASK_COUNT) - TASK_KEPT_ON_LOAD;
    for (int32_t i = 0; i < restored; ++i) Remove(i);
    // Owners first, so that every child finds the image it runs on.
    for (int pass = 0; pass < 2; ++pass) {
        for (int32_t i = 0; i < restored; ++i) {
            const uint8_t* record = tail + size_t(i) * TASK_RECORD_SIZE;
            if (GetLE32(record) == 0) continue;
            // The owner is read straight from the record, before a task exists. If task 4 has
            // owner 9, the first pass restores 9 and the second restores 4.
            const bool child = int32_t(GetLE32(record + 272 + 4 * TSK_PARAM_OWNER)) >= 0;
            if (child != (pass == 1)) continue;
            CqTsk* t = new CqTsk(this);
            // Set before BupValidate so that the task already has its id while it is being
            // restored.
            t->id_ = i;
            t->BupValidate(record, 1);
            Set(i, t);
        }
    }
    return true;
}
