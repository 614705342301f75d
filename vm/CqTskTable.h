// The task table: 128 script tasks run once a frame in id order, their owner and child links,
// and the script state of a save.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/CqObj.h"

class CqTsk;

constexpr int32_t TASK_COUNT = 128;
// Tasks from 125 up keep running when a game save is loaded.
constexpr int32_t TASK_KEPT_ON_LOAD = 3;

// VmSaveBlock: works, flag bytes, then the read-text list (kind 0) or the task records (kind 1).
constexpr size_t VM_FLAGS_OFFSET = 0x800;
constexpr size_t VM_TAIL_OFFSET = 0x2800;
constexpr size_t VM_SAVE_SYSTEM_SIZE = VM_TAIL_OFFSET + 0x40000;
constexpr size_t VM_SAVE_GAME_SIZE = VM_TAIL_OFFSET + 128 * 2352;

class CqTskTable : public CqObjT {
public:
    CqTskTable();
    ~CqTskTable() override;

    void Release() override;
    void DeleteAll() override;
    // Read hooks, OM_RUN to every task in id order, write hooks.
    void UpdateAll() override;
    bool Set(int32_t i, CqObj* object) override;
    void Delete(int32_t i) override;
    // Swaps two tasks and keeps the owner links of their children right.
    void Swap(int32_t i, int32_t j) override;
    int32_t Dispatch(int32_t id, int code, CqObjParam* block) override;
    bool SaveAll(uint8_t* block, size_t size, int kind) const override;
    bool LoadAll(const uint8_t* block, size_t size, int kind) override;

    CqTsk* Task(int32_t i) const;
    // The spare task whose store operations the task manager uses; never run.
    CqTsk* Vm() const { return vm_; }
    // The task inside its OM_RUN, or null.
    CqTsk* Running() const { return running_; }

    bool Start(int32_t id, const char* file, int32_t a, uint32_t flags);
    bool StartAt(int32_t id, int32_t owner, int32_t entry, uint32_t flags);
    void Pause(int32_t id, int32_t on);
    void SetWait(int32_t id, int32_t ticks);

    // Takes the task out of slot i with every child running on its image; the task inside
    // its run is deleted when the run returns, every other one at once.
    void Remove(int32_t i);
    // Removes every task that runs on the image of the task at `owner`, except `keep`.
    void RemoveChildren(int32_t owner, const CqTsk* keep);

private:
    int32_t RunSlot(int32_t i);

    CqTsk* vm_ = nullptr;
    CqTsk* running_ = nullptr;
    bool runningRemoved_ = false;
};
