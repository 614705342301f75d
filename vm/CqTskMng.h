// The task manager: the script VM's facade. Owns the task table, starts the first program,
// runs every task once a frame and offers the task and seen-flag operations to the engine.
#pragma once
#include <cstddef>
#include <cstdint>

class CqTskTable;
class CqTsk;

class CqTskMng {
public:
    CqTskMng() = default;
    virtual ~CqTskMng();
    CqTskMng(const CqTskMng&) = delete;
    CqTskMng& operator=(const CqTskMng&) = delete;

    // Makes the table and starts initial_program as task start_task_no.
    bool Initialize();
    void Release();
    // Once a frame: read hooks, every task in id order, write hooks.
    void Run();

    CqTsk* Get(int32_t id) const;
    int32_t GetCount() const;
    int32_t IndexOf(const CqTsk* task) const;
    void Delete(int32_t id);
    bool Exists(int32_t id) const;
    bool IsNamed(int32_t id, const char* text, int32_t number) const;
    uint32_t GetFlags(int32_t id) const;
    void SetFlags(int32_t id, uint32_t value);
    bool SaveAll(uint8_t* block, size_t size, int kind) const;
    bool LoadAll(const uint8_t* block, size_t size, int kind);

    bool Start(int32_t id, const char* file, int32_t a, uint32_t flags);
    bool StartAt(int32_t id, int32_t owner, int32_t entry, uint32_t flags);
    void Pause(int32_t id, int32_t on);
    void SetWait(int32_t id, int32_t ticks);
    // An image object was made from a file (category 0x10000000 for pictures).
    void MarkCgSeen(uint32_t category, const char* file);
    // Music, a streamed sound effect or a voice was opened or played.
    void MarkSeen(uint32_t category, int32_t number);

    CqTskTable* Table() const { return table_; }

private:
    CqTskTable* table_ = nullptr;
};

// Installs the engine hooks through which start-up makes qgapp.pTskMng, every frame runs it
// and tear-down deletes it.
void InstallTaskManager();
