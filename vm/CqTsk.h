// A script task: one p-code machine (program image, 512-word stack, pc, fp, sp) living in the
// task table, and the process-wide script store its store operations reach.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/CqObj.h"
#include "vm/pcode.h"

class CqTskTable;
class PcodeCode;

// Task flags (the object flags word).
constexpr uint32_t TSK_ACTIVE = 0x1;
constexpr uint32_t TSK_SUSPENDED = 0x2;
constexpr uint32_t TSK_RESIDENT = 0x800;

// Task messages beyond OM_RUN, OM_CREATE and OM_PAUSE.
constexpr int OM_WAIT = 71;

// Parameter words of a task.
constexpr int TSK_PARAM_WAIT = 4;
constexpr int TSK_PARAM_OWNER = 5;
constexpr int TSK_PARAM_PREVIOUS = 6;

// The saved task: the object record (params 0 to 2 hold pc, fp, sp), then the stack words.
constexpr size_t TASK_RECORD_SIZE = OBJ_RECORD_SIZE + STACK_WORDS * 4;

class CqTsk : public CqObj {
public:
    explicit CqTsk(CqTskTable* table);
    ~CqTsk() override;

    int32_t Message(int code, CqObjParam* block) override;
    void Save(uint8_t* record, int kind) const override;  // record: TASK_RECORD_SIZE bytes
    void Load(const uint8_t* record, int kind) override { BupValidate(record, kind); }

    bool Create(const char* file, int32_t a, uint32_t flags);
    bool Create(int32_t owner, int32_t entry, uint32_t flags);
    void Release();
    bool Tick();
    void Suspend(int32_t on);
    void SetWait(int32_t ticks) { param_[TSK_PARAM_WAIT] = ticks; }
    // Restores the task from a TaskRecord; false (task released, flags 0) when the record is
    // refused or its program cannot be had.
    bool BupValidate(const uint8_t* record, int kind);

    // Copies the instruction at pc and steps past it; false when pc is not inside the image.
    bool Fetch(PcodeInstr* ins);
    // Runs instructions until a yield, the end, or the system-call budget is used up.
    int32_t ExecPcode();
    // The SYS frame: result slot and arguments on the stack, handler by row.
    int32_t SystemCall(const PcodeInstr& ins);

    // Follows the static link `levels` times from fp; -1 when a link leaves the stack.
    int32_t Base(int32_t levels, int32_t offset) const;
    // A script address as a pointer to `size` bytes inside the image or the stack (frame
    // base fp); null for 0, the keep marker, a negative address or a range outside both.
    uint8_t* ScriptPtr(int32_t a, int64_t size = 1);
    // The bytes from a script address to the end of its region, for reading; null (0 bytes)
    // when invalid.
    const uint8_t* ScriptSpan(int32_t a, int32_t* avail);
    // The text at a script address, in either form, as plain text in out (cut to size - 1
    // bytes and to its region); false and an empty text when the address is not valid.
    bool GetText(int32_t a, char* out, size_t size);
    // The raw bytes of the text at a (no unshifting), cut as GetText cuts.
    bool GetRawText(int32_t a, char* out, size_t size);
    // Writes a text and its terminator at a, cut to what the region holds.
    bool PutText(int32_t a, const char* text);

    static bool IsShifted(const char* text);
    // out may be text; out holds size bytes and is always terminated.
    static void ShiftStr(char* out, size_t size, const char* text);
    static void UnshiftStr(char* out, size_t size, const char* text);
    static void FixedToFloat(float* out, const int32_t* values, int n);

    // The shared script store.
    static int32_t WorkGet(int32_t i);
    static void WorkSet(int32_t i, int32_t v);
    static int32_t FlagGet(int32_t i);
    static void FlagSet(int32_t i, int32_t v);
    static int32_t SysVarGet(int32_t i);
    static void SysVarSet(int32_t i, int32_t v);
    static void MarkSeenByName(uint32_t category, const char* name);
    static void MarkSeen(uint32_t category, int32_t n);
    static void SysVarReset();
    static void SysVarRefresh();
    static void SysVarCommit();
    static uint32_t ReadTextKey(int32_t a, int32_t b);
    static void ReadTextAdd(uint32_t key);
    static int32_t ReadTextFind(uint32_t key);
    // Clears the whole store as the first task of the process does (tests call it too).
    static void StoreReset();
    // Instructions a tick may run without a system call (tests lower it).
    static void SetStepLimit(uint32_t n);

    // The store's raw parts, for the table's SaveAll and LoadAll.
    static int32_t* Works();
    static uint8_t* FlagBytes();
    static uint32_t* ReadTextList();
    static int32_t* SysVars();

    CqTskTable* Table() const { return table_; }
    int32_t Id() const { return id_; }
    bool OwnsImage() const { return param_[TSK_PARAM_OWNER] < 0; }
    int32_t Owner() const { return param_[TSK_PARAM_OWNER]; }
    const uint8_t* Image() const { return image_; }
    int32_t ImageSize() const { return imageSize_; }
    const int32_t* Stack() const { return stack_; }
    int32_t Pc() const { return pc_; }
    int32_t Fp() const { return fp_; }
    int32_t Sp() const { return sp_; }
    bool Detached() const { return detached_; }

private:
    friend class CqTskTable;

    bool AllocStack(const char* tag);
    bool LoadProgram(const char* file);
    // Reports a fault with the instruction that caused it; the task ends.
    int32_t Fault(const char* what, const PcodeInstr& ins);
    // The instruction at pc as stored in the image (zeros outside it).
    PcodeInstr RawAt(int32_t pc) const;
    uint8_t* Span(int32_t a, int32_t* avail);
    // Image bytes [off, off + len) were written: the ops decoded from them are stale.
    void CodeWritten(int64_t off, int64_t len);

    CqTskTable* table_;
    int32_t id_ = -1;          // the slot the table stored it in, -1 once taken out
    bool detached_ = false;    // taken out of its slot while running; ends after the call
    uint8_t* image_ = nullptr;
    int32_t imageSize_ = 0;
    PcodeCode* code_ = nullptr;  // the image's decoded ops; owned with the image
    int32_t* stack_ = nullptr;
    int32_t pc_ = 0;
    int32_t fp_ = 0;
    int32_t sp_ = -1;
};
