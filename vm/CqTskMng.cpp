/*
 * Forwards the task calls to one heap-allocated table and answers for it while there is none:
 * null, 0, -1 or false, and no action from the void calls. The table exists from Initialize until
 * Release. The seen marks go straight to CqTsk and need no table. InstallTaskManager ties the
 * manager's life to the engine's create, run and delete hooks.
 */
#include "vm/CqTskMng.h"

#include "core/engine.h"
#include "core/qgapp.h"
#include "vm/CqTsk.h"
#include "vm/CqTskTable.h"
#include "vm/debugwnd.h"
#include "vm/syscall_save.h"

CqTskMng::~CqTskMng() { Release(); }

// A repeated call first drops the old table with its tasks. The result is that of Start; on false
// the new table stays in place until Release.
bool CqTskMng::Initialize() {
    Release();
    table_ = new CqTskTable();
    table_->Initialize(TASK_COUNT);
    return Start(qgapp.Config.nStartTask, qgapp.Config.szInitialProgram, 0, TSK_ACTIVE);
}

void CqTskMng::Release() {
    // Deleting null does nothing, so a second Release, such as the destructor's, has no effect.
    delete table_;
    table_ = nullptr;
}

void CqTskMng::Run() {
    if (table_) table_->UpdateAll();
}

CqTsk* CqTskMng::Get(int32_t id) const { return table_ ? table_->Task(id) : nullptr; }
int32_t CqTskMng::GetCount() const { return table_ ? table_->GetCount() : 0; }
// -1 stands for no table because 0 is a valid slot.
int32_t CqTskMng::IndexOf(const CqTsk* task) const { return table_ ? table_->IndexOf(task) : -1; }

void CqTskMng::Delete(int32_t id) {
    if (table_) table_->Delete(id);
}

bool CqTskMng::Exists(int32_t id) const { return table_ && table_->Exists(id); }

bool CqTskMng::IsNamed(int32_t id, const char* text, int32_t number) const {
    return table_ && table_->IsNamed(id, text, number);
}

uint32_t CqTskMng::GetFlags(int32_t id) const { return table_ ? table_->GetFlags(id) : 0; }

void CqTskMng::SetFlags(int32_t id, uint32_t value) {
    if (table_) table_->SetFlags(id, value);
}

bool CqTskMng::SaveAll(uint8_t* block, size_t size, int kind) const {
    return table_ && table_->SaveAll(block, size, kind);
}

bool CqTskMng::LoadAll(const uint8_t* block, size_t size, int kind) {
    return table_ && table_->LoadAll(block, size, kind);
}

bool CqTskMng::Start(int32_t id, const char* file, int32_t a, uint32_t flags) {
    return table_ && table_->Start(id, file, a, flags);
}

bool CqTskMng::StartAt(int32_t id, int32_t owner, int32_t entry, uint32_t flags) {
    return table_ && table_->StartAt(id, owner, entry, flags);
}

void CqTskMng::Pause(int32_t id, int32_t on) {
    if (table_) table_->Pause(id, on);
}

void CqTskMng::SetWait(int32_t id, int32_t ticks) {
    if (table_) table_->SetWait(id, ticks);
}

void CqTskMng::MarkCgSeen(uint32_t category, const char* file) { CqTsk::MarkSeenByName(category, file); }

void CqTskMng::MarkSeen(uint32_t category, int32_t number) { CqTsk::MarkSeen(category, number); }

void InstallTaskManager() {
    SyscallLinkSaveStore();
    InstallDebugWindow();
    EngineHooks& hooks = Engine();
    hooks.createTasks = [] {
        // The pointer is stored before Initialize runs, so code reached from the first Start
        // already finds the manager in qgapp. It also stays there when Initialize returns false.
        qgapp.pTskMng = new CqTskMng();
        return qgapp.pTskMng->Initialize();
    };
    hooks.runTasks = [] {
        if (qgapp.pTskMng) qgapp.pTskMng->Run();
    };
    hooks.deleteTasks = [] {
        delete qgapp.pTskMng;
        // The null makes a later runTasks skip the deleted manager.
        qgapp.pTskMng = nullptr;
    };
}
