/*
 * Executes P-code scripts as tasks that run in turns. A task loads its own program image or
 * borrows the image and decoded ops of an owner task, and keeps its own word stack with pc, fp and
 * sp. Create sets this up, Tick counts down the wait and enters ExecPcode, which runs until a
 * system call stops the turn, the script ends or a fault is reported. ScriptPtr and PutText open
 * script memory for writing and drop the decoded ops of touched image bytes. Work words, flags and
 * system variables live in one process-wide store; SysVarCommit compares against the snapshot
 * SysVarRefresh took, so refresh must come first.
 */
#include "vm/CqTsk.h"

#include <bit>
#include <cassert>
#include <cstring>

#include "core/CqFile.h"
#include "core/base.h"
#include "core/qgapp.h"
#include "vm/CqTskTable.h"
#include "vm/PcodeCode.h"
#include "vm/syscall.h"
#include "vm/sysvar.h"

// ImageLoad and ImageStore copy words with memcpy in the host's byte order, so they match the
// image layout only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "images and records are little-endian");
// FetchAt and RawAt copy raw image bytes straight over the struct, so padding or a changed field
// would break every fetch.
static_assert(sizeof(PcodeInstr) == PCODE_INSTR_SIZE);
static_assert(TASK_RECORD_SIZE == 2352);

namespace {

// The shared script store: one for the process, the same for every task.
struct ScriptStore {
    int32_t work[WORK_COUNT];
    // Flag i is bit i & 7 of byte i >> 3.
    uint8_t flag[FLAG_BYTES];
    int32_t sysvar[SYSVAR_COUNT];
    // Copy of sysvar as the last refresh left it. SysVarCommit finds changed rows by comparing the
    // two.
    int32_t shadow[SYSVAR_COUNT];
    // Value of sysvar[1] at the last refresh, handed to the read hooks of the next one.
    uint32_t lastRefresh;
    // Entry 0 is scratch space for the search, keys start at entry 1, and the last entry holds the
    // number of keys.
    uint32_t readText[READTEXT_ENTRIES];
    // System calls one ExecPcode run may make before it gives up its turn. Zero or less means no
    // such limit.
    int32_t budget;
};

ScriptStore g_store;
// Lets the first task reset the store and keeps later constructors from wiping what scripts have
// put there.
bool g_storeMade = false;
// Instructions a script may run between two system calls before it is stopped as a runaway.
uint32_t g_stepLimit = PCODE_STEP_LIMIT;

constexpr size_t RECORD_PC = 272;
constexpr size_t RECORD_FP = 276;
constexpr size_t RECORD_SP = 280;

// Each byte is widened to unsigned before the shift, so a top byte of 0x80 or more does not shift
// into a sign bit.
int32_t GetLE32(const uint8_t* p) {
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                uint32_t(p[3]) << 24);
}

void PutLE32(uint8_t* p, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    p[0] = uint8_t(u);
    p[1] = uint8_t(u >> 8);
    p[2] = uint8_t(u >> 16);
    p[3] = uint8_t(u >> 24);
}

// Wrapping 32-bit arithmetic.
inline int32_t Add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
// Going through unsigned makes overflow defined: INT_MIN - 1 gives INT_MAX, where plain signed
// subtraction would be undefined.
inline int32_t Sub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
inline int32_t Mul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }
// INT_MIN / -1 wraps to INT_MIN and INT_MIN % -1 is 0.
inline int32_t Div(int32_t a, int32_t b) { return b == -1 ? Sub(0, a) : a / b; }
// Div and Mod both need a nonzero b. The DIV and MOD handlers test for zero before they call them.
inline int32_t Mod(int32_t a, int32_t b) { return b == -1 ? 0 : a % b; }

// The binary sub-operations that cannot fault, by name.
inline int32_t Op_ADD(int32_t a, int32_t b) { return Add(a, b); }
// The handler macros build these names by pasting Op_ and the operation, so a new binary op needs
// a function with a matching name here.
inline int32_t Op_SUB(int32_t a, int32_t b) { return Sub(a, b); }
inline int32_t Op_MUL(int32_t a, int32_t b) { return Mul(a, b); }
inline int32_t Op_AND(int32_t a, int32_t b) { return a & b; }
inline int32_t Op_OR(int32_t a, int32_t b) { return a | b; }
inline int32_t Op_XOR(int32_t a, int32_t b) { return a ^ b; }
// Both operands are already on the stack when this runs, so nothing is short-circuited. Like the
// comparisons below, the result is exactly 0 or 1, which a following JPC compares with its lev.
inline int32_t Op_LAND(int32_t a, int32_t b) { return a != 0 && b != 0; }
inline int32_t Op_LOR(int32_t a, int32_t b) { return a != 0 || b != 0; }
inline int32_t Op_EQ(int32_t a, int32_t b) { return a == b; }
inline int32_t Op_NE(int32_t a, int32_t b) { return a != b; }
inline int32_t Op_LT(int32_t a, int32_t b) { return a < b; }
inline int32_t Op_GE(int32_t a, int32_t b) { return a >= b; }
inline int32_t Op_GT(int32_t a, int32_t b) { return a > b; }
inline int32_t Op_LE(int32_t a, int32_t b) { return a <= b; }

// A negative index turns into a huge unsigned value, so the one comparison rejects both ends.
inline bool InStack(int64_t i) { return uint64_t(i) < uint64_t(STACK_WORDS); }

// The offset is 64-bit, so off + width cannot wrap round to a small number and pass.
inline bool InImage(int32_t size, int64_t off, int width) {
    return off >= 0 && off + width <= size;
}

// Narrow elements are sign-extended: a byte 0xFF loads as -1. The memcpy allows offsets that are
// not multiples of the width. The caller must have checked the range with InImage.
inline int32_t ImageLoad(const uint8_t* img, int64_t off, int width) {
    switch (width) {
    case 1: return int8_t(img[off]);
    case 2: { int16_t v; std::memcpy(&v, img + off, 2); return v; }
    default: { int32_t v; std::memcpy(&v, img + off, 4); return v; }
    }
}

// Keeps the low bytes of v, so storing 300 with width 1 leaves 44. As with ImageLoad, the range
// must be checked beforehand.
inline void ImageStore(uint8_t* img, int64_t off, int width, int32_t v) {
    switch (width) {
    case 1: img[off] = uint8_t(v); break;
    case 2: { int16_t w = int16_t(v); std::memcpy(img + off, &w, 2); break; }
    default: std::memcpy(img + off, &v, 4); break;
    }
}

// Needs a whole instruction inside the image but no alignment of pc. The sum is made in 64 bits so
// that a pc near INT_MAX cannot wrap. On false, *ins is left untouched.
inline bool FetchAt(const uint8_t* img, int32_t size, int32_t pc, PcodeInstr* ins) {
    if (pc < 0 || int64_t(pc) + PCODE_INSTR_SIZE > size) return false;
    std::memcpy(ins, img + pc, PCODE_INSTR_SIZE);
    return true;
}

}  // namespace

// ---- construction and lifecycle ----

CqTsk::CqTsk(CqTskTable* table) : table_(table) {
    if (!g_storeMade) {
        g_storeMade = true;
        StoreReset();
    }
}

CqTsk::~CqTsk() { Release(); }

// Gives up image, decoded ops and stack, and may be called on a task that holds none. Only the
// task that owns the image frees it and its ops; a child just forgets the borrowed pointers. The
// stack belongs to the task in either case. Flags and registers stay as they are, so callers clear
// flags_ themselves.
void CqTsk::Release() {
    if (OwnsImage()) {
        // Children go with the image, but only while this task really sits at its id: a task
        // already taken out of its slot must not touch the tasks now living there.
        if (table_ && id_ >= 0 && table_->Task(id_) == this) table_->RemoveChildren(id_, this);
        // The children had to go first, because they hold pointers into this image and its ops.
        MemFree(&image_);
        delete code_;
    }
    code_ = nullptr;
    image_ = nullptr;
    imageSize_ = 0;
    MemFree(&stack_);
}

// The zero fill matters to the machine: a return address of 0 in the outermost frame tells RET
// that the main body is done.
bool CqTsk::AllocStack(const char* tag) {
    stack_ = static_cast<int32_t*>(MemAlloc(STACK_WORDS * 4, tag));
    if (!stack_) return false;
    std::memset(stack_, 0, STACK_WORDS * 4);
    return true;
}

// Returns true even if the file gave no block, in which case image_ stays null, so callers must
// test image_ as well. The loaded block becomes the task's own and is freed in Release.
bool CqTsk::LoadProgram(const char* file) {
    CqFile f;
    f.UseAppPaths();
    void* block = nullptr;
    int32_t size = 0;
    if (!f.GetData(file, &block, &size)) return false;
    image_ = static_cast<uint8_t*>(block);
    imageSize_ = image_ ? size : 0;
    if (image_) code_ = new PcodeCode(image_, imageSize_);
    return true;
}

bool CqTsk::Create(const char* file, int32_t /*a*/, uint32_t flags) {
    char name[PATH_SIZE];
    // The name is copied before Release, so file may point into the image that Release is about to
    // free.
    CopyText(name, sizeof name, file ? file : "");
    Release();
    // The flags stay 0 until everything has succeeded, so a task whose creation failed is not
    // active and Tick passes it by.
    flags_ = 0;
    std::memcpy(name_, name, sizeof name);
    param_[TSK_PARAM_OWNER] = -1;
    if (!LoadProgram(name_)) return false;
    if (!image_ || !AllocStack("CqTsk::Create")) {
        ErrorBox("memory allocate failed (in CqTsk::Create)");
        Release();
        return false;
    }
    pc_ = 0;
    fp_ = 0;
    // sp_ is the index of the top word, so -1 is the empty stack and the first push lands in word
    // 0.
    sp_ = -1;
    flags_ = flags;
    if (flags & TSK_RESIDENT) stack_[FRAME_RETURN_PC] = 0;
    return true;
}

// Starts a task at entry on the image of an existing one. It gets its own stack and registers, but
// shares image and decoded ops, so a store into the image by either is seen by both. The entry
// address is not checked here; ExecPcode reports it when the task first runs.
bool CqTsk::Create(int32_t owner, int32_t entry, uint32_t flags) {
    Release();
    flags_ = 0;
    name_[0] = '\0';
    CqTsk* o = table_ ? table_->Task(owner) : nullptr;
    // A child of a child runs on the first owner's image and is linked to that owner.
    if (o && !o->OwnsImage()) {
        // One step is enough because a child is linked to the image's owner and not to its direct
        // creator. If task 2 owns the image and task 5 is its child, a task created from 5 gets
        // owner 2.
        owner = o->Owner();
        o = table_->Task(owner);
    }
    param_[TSK_PARAM_OWNER] = owner;
    // o == this is refused because the Release above has already dropped the image that would be
    // borrowed.
    if (!o || o == this || !o->OwnsImage() || !o->image_) return false;
    // These pointers are borrowed and stay good only while the owner keeps its image. The owner's
    // Release removes its children for that reason.
    image_ = o->image_;
    imageSize_ = o->imageSize_;
    code_ = o->code_;
    if (!AllocStack("CqTsk::Create")) {
        ErrorBox("memory allocate failed (in CqTsk::Create)");
        Release();
        return false;
    }
    pc_ = entry;
    fp_ = 0;
    sp_ = -1;
    flags_ = flags;
    // When the main body returns, RET stores this word in pc_, so a resident child starts again at
    // its entry on the next run. Without the flag the word stays 0 and the task ends.
    if (flags & TSK_RESIDENT) stack_[FRAME_RETURN_PC] = entry;
    return true;
}

// Returns 0 for a failed create, an unknown code or a missing block, and for OM_RUN when the task
// has ended.
int32_t CqTsk::Message(int code, CqObjParam* block) {
    switch (code) {
    case OM_RUN:
        return Tick() ? 1 : 0;
    case OM_CREATE: {
        if (!block) return 0;
        char text[PATH_SIZE];
        std::memcpy(text, block->text, sizeof text - 1);
        // The copy stops one byte short and is terminated here, so a text that fills the whole
        // field is cut and not read past its end.
        text[sizeof text - 1] = '\0';
        // The text decides the form, and the arguments shift with it: with a file name the flags
        // are in arg[1], without one arg[0] is the owner, arg[1] the entry and arg[2] the flags.
        if (text[0]) return Create(text, block->arg[0], uint32_t(block->arg[1])) ? 1 : 0;
        return Create(block->arg[0], block->arg[1], uint32_t(block->arg[2])) ? 1 : 0;
    }
    case OM_PAUSE:
        if (!block) return 0;
        Suspend(block->arg[0]);
        return 1;
    case OM_WAIT:
        if (!block) return 0;
        SetWait(block->arg[0]);
        return 1;
    default:
        return 0;
    }
}

void CqTsk::Suspend(int32_t on) {
    if (on) flags_ |= TSK_SUSPENDED;
    else flags_ &= ~TSK_SUSPENDED;
}

// Returns false only when ExecPcode gave a negative result, which means the task is over. An
// inactive, suspended or waiting task returns true and keeps its place. The wait does not count
// down while the task is suspended.
bool CqTsk::Tick() {
    if (!(flags_ & TSK_ACTIVE) || (flags_ & TSK_SUSPENDED)) return true;
    if (!image_ || !stack_) return true;  // a task without a program stays idle
    int32_t& wait = param_[TSK_PARAM_WAIT];
    if (wait > 0) {
        // The tick that brings the count to 0 also runs the script: a wait of 3 skips two ticks
        // and runs on the third, and a wait of 1 skips none.
        if (--wait > 0) return true;
    } else if (wait < 0) {
        // A negative count is cleared and the script runs at once.
        wait = 0;
    }
    return ExecPcode() >= 0;
}

// ---- saving ----

void CqTsk::Save(uint8_t* record, int kind) const {
    // The base part goes in first, then the registers are put at their fixed offsets and the stack
    // words after OBJ_RECORD_SIZE. A task without a stack stores zeros, so these fields are always
    // filled. No image bytes are written here: BupValidate gets the image again by file name or
    // from the owner.
    CqObj::Save(record, kind);
    PutLE32(record + RECORD_PC, pc_);
    PutLE32(record + RECORD_FP, fp_);
    PutLE32(record + RECORD_SP, sp_);
    uint8_t* words = record + OBJ_RECORD_SIZE;
    for (int i = 0; i < STACK_WORDS; ++i) PutLE32(words + 4 * i, stack_ ? stack_[i] : 0);
}

// Rebuilds the task from a record made by Save. Whatever the task held is released first, and
// flags_ stays 0 until the whole record has been accepted, so a refused record leaves an inactive
// task with no image or stack.
bool CqTsk::BupValidate(const uint8_t* record, int kind) {
    Release();
    flags_ = 0;
    const auto refuse = [this](const char* why) {
        ErrorBox("%s (in CqTsk::BupValidate)", why);
        Release();
        flags_ = 0;
        return false;
    };
    // The name field must contain a terminator before the base class reads it as text.
    if (!std::memchr(record + 8, 0, PATH_SIZE)) return refuse("illegal task record");
    CqObj::Load(record, kind);
    const uint32_t flags = flags_;
    flags_ = 0;
    const int32_t pc = GetLE32(record + RECORD_PC);
    const int32_t fp = GetLE32(record + RECORD_FP);
    const int32_t sp = GetLE32(record + RECORD_SP);
    // The first three parameters are not carried over from the record.
    param_[0] = param_[1] = param_[2] = 0;

    const int32_t owner = param_[TSK_PARAM_OWNER];
    if (owner >= 0) {
        CqTsk* o = table_ ? table_->Task(owner) : nullptr;
        // A child needs its owner's image, so the owner must have been restored before it. A
        // record naming itself as owner is refused too.
        if (!o || o == this || owner == id_ || !o->OwnsImage() || !o->image_)
            return refuse("illegal task record");
        image_ = o->image_;
        imageSize_ = o->imageSize_;
        code_ = o->code_;
    } else {
        param_[TSK_PARAM_OWNER] = -1;
        if (!name_[0] || !LoadProgram(name_) || !image_)
            return refuse("memory allocate failed");
    }
    if (!AllocStack("CqTsk::BupValidate")) return refuse("memory allocate failed");
    // ExecPcode relies on these ranges when it indexes the stack. An sp of -1 is allowed, being
    // the empty stack, while fp must name a real word.
    if (pc < 0 || int64_t(pc) + PCODE_INSTR_SIZE > imageSize_ || !InStack(fp) || sp < -1 ||
        sp >= STACK_WORDS)
        return refuse("illegal task record");
    const uint8_t* words = record + OBJ_RECORD_SIZE;
    for (int i = 0; i < STACK_WORDS; ++i) stack_[i] = GetLE32(words + 4 * i);
    pc_ = pc;
    fp_ = fp;
    sp_ = sp;
    // A restored task comes back suspended, so Tick leaves it alone until Suspend(0) is called.
    flags_ = flags | TSK_SUSPENDED;
    return true;
}

// ---- the machine ----

int32_t CqTsk::Fault(const char* what, const PcodeInstr& ins) {
    // Expects the caller to have saved the registers already; it only reports and returns the code
    // that ends the task.
    ErrorBox("%s fct=%d lev=%d adr=%d (in CqTsk::ExecPcode)", what, ins.fct, ins.lev, ins.adr);
    return PCODE_END;
}

// Reads the instruction from the image and not from its decoded op, since a fused op no longer
// shows the single instruction. An address outside the image gives an all-zero instruction, so a
// fault can still be reported.
PcodeInstr CqTsk::RawAt(int32_t pc) const {
    PcodeInstr ins{};
    if (image_ && pc >= 0 && int64_t(pc) + PCODE_INSTR_SIZE <= imageSize_)
        std::memcpy(&ins, image_ + pc, PCODE_INSTR_SIZE);
    return ins;
}

void CqTsk::CodeWritten(int64_t off, int64_t len) {
    // code_ is shared between an owner and its children, so the ops are dropped for all tasks on
    // this image.
    if (code_ && code_->Covers(off, len)) code_->Invalidate(off, len);
}

// Runs decoded ops until the turn or the task ends. Registers live in locals and reach the members
// only through SAVE_REGS, so each exit and each system call must save first. Ops are translated
// when first reached, and common sequences are fused into one op. A fused op must leave the same
// stack words, registers and instruction count as its separate instructions would. It tests its
// conditions before it writes anything, so falling back needs no undoing.
int32_t CqTsk::ExecPcode() {
    // Indexed by op->kind. The labels come from the same list as the kinds, so a new kind needs an
    // L_ handler below.
    static const void* const dispatch[] = {
#define PCODE_LABEL(name) &&L_##name,
        PCODE_KINDS(PCODE_LABEL)
#undef PCODE_LABEL
    };
    static_assert(sizeof dispatch / sizeof dispatch[0] == PK_COUNT);

    PcodeCode* const code = code_;
    assert(code && image_ && stack_);  // an image always comes with its decoded form
    uint8_t* const img = image_;
    const int32_t size = imageSize_;
    int32_t* const s = stack_;
    // Holds one op per instruction-sized slot of the image, so an aligned address is found at pc /
    // PCODE_INSTR_SIZE.
    PcodeOp* const ops = code->Aligned();
    int32_t fp = fp_, sp = sp_;
    const bool limited = g_store.budget > 0;
    // A local copy, so every call of ExecPcode starts with the full allowance.
    int32_t budget = g_store.budget;
    // The instructions since the last system call are counted at every taken jump, call,
    // return and system call: limitPc is the address in the current straight run at which the
    // count runs out.
    int64_t limitPc = int64_t(pc_) + (int64_t(g_stepLimit) - 1) * PCODE_INSTR_SIZE;
    int32_t farPc = pc_;  // an address outside the image that the run reached
    int32_t faultPc = 0;
    const char* faultWhat = nullptr;
    // Null when pc_ is not an address the code can hold; this is tested before the first dispatch.
    PcodeOp* op = code->At(pc_);

// Makes the members agree with the locals. Handlers and the next run see only the members.
#define SAVE_REGS(pc) (pc_ = (pc), fp_ = fp, sp_ = sp)
#define DISPATCH()                                                                             \
    do {                                                                                       \
        assert(sp >= -1 && sp < STACK_WORDS && fp >= 0 && fp < STACK_WORDS);                   \
        goto* dispatch[op->kind];                                                              \
    } while (0)
// Slots stand for instructions, so a fused op steps over as many slots as it covers. Those slots
// keep their own ops, and a jump may land on any of them.
#define NEXT(n) do { op += (n); DISPATCH(); } while (0)
// After an op that may raise sp: the next instruction other than SYS needs sp below the limit.
#define NEXT_PUSHED(n) do { op += (n); if (sp >= STACK_LIMIT) goto overflow; DISPATCH(); } while (0)
// The instruction at pc would be the one at which the count runs out.
#define OVERRUN(pc) (int64_t(pc) >= limitPc)
// A transfer at jpc to target: the run up to jpc is counted and a new one begins.
#define CHARGE(jpc, target)                                                                    \
    do {                                                                                       \
        if (OVERRUN(jpc)) goto too_many;                                                       \
        limitPc += int64_t(target) - (jpc) - PCODE_INSTR_SIZE;                                 \
    } while (0)
// Continues at the aligned op of a decoded jump, or at any address.
#define JUMP(jpc, slot)                                                                        \
    do {                                                                                       \
        if (OVERRUN(jpc)) goto too_many;                                                       \
        limitPc += op->skip;                                                                   \
        op = ops + (slot);                                                                     \
        DISPATCH();                                                                            \
    } while (0)
// CHARGE moves the limit by the distance jumped. With P as instruction size, a limit at 10P and a
// jump at 4P to 20P, it moves to 25P, five instructions past the target, just as 10P was five past
// 5P. JUMP does the same with the distance held in op->skip. Address and charge are settled before
// the lookup, so the out-of-program exit sees both.
#define JUMP_FAR(jpc, target)                                                                  \
    do {                                                                                       \
        const int32_t t_ = (target);                                                           \
        CHARGE(jpc, t_);                                                                       \
        if (!(op = code->At(t_))) { farPc = t_; goto out_of_program; }                         \
        DISPATCH();                                                                            \
    } while (0)
#define FAULT(what) do { faultWhat = (what); faultPc = op->pc; goto fault; } while (0)
// sp is an index, so k words are present when sp is at least k - 1; two operands need an sp of 1.
#define NEED(k) do { if (sp < (k) - 1) FAULT("stack underflow"); } while (0)
// Indexes passed here are 64-bit sums, so a large offset cannot wrap back into the stack.
#define CHECK_SLOT(i) do { if (!InStack(i)) FAULT("stack out of range"); } while (0)
#define CHECK_IMAGE(off, w) do { if (!InImage(size, off, w)) FAULT("image address out of range"); } while (0)
// A fused op that cannot run as one runs as its first instruction.
#define GUARD(cond) do { if (!(cond)) goto defuse; } while (0)
// Declares the index for the rest of the handler, which is why it is not wrapped in a block. The
// unsigned sum catches both ends: fp 2 with offset -3 becomes 0xFFFFFFFF and fails the test.
#define FRAME_GUARD(i, off) const uint32_t i = uint32_t(fp) + uint32_t(off); GUARD(i < uint32_t(STACK_WORDS))
#define UNARY(expr) do { NEED(1); const int32_t b = s[sp]; s[sp] = (expr); NEXT(1); } while (0)
// Without this a script that overwrites its own code would go on running the old ops. The store
// may hit the running op itself, so the handlers read no field of op after it.
#define STORED(off, w) do { if (code->Covers(off, w)) code->Invalidate(off, w); } while (0)
// Room for the words a fused op pushes before its last instruction.
    constexpr int32_t ROOM = STACK_LIMIT - 3;

    if (!op) goto out_of_program;
    // A saved task may resume with a full stack, so the test NEXT_PUSHED makes after a push is
    // made here too.
    if (sp >= STACK_LIMIT) goto overflow;
    DISPATCH();

L_TRANSLATE:
    // Translate has to change op->kind, because the same op is dispatched again straight after.
    code->Translate(op, true);
    DISPATCH();
defuse:
    // Decodes the op again as its first instruction alone. The rest of the sequence then runs from
    // its own slots, and a fault is reported at the exact instruction.
    code->Translate(op, false);
    DISPATCH();
L_END:
    farPc = op->pc;
out_of_program:
    // The test is > and not >= because no instruction exists at farPc. Only a run that had already
    // passed limitPc is reported as too long.
    if (farPc > limitPc) goto too_many;
    SAVE_REGS(farPc);
    ErrorBox("pc out of program pc=%d (in CqTsk::Fetch)", farPc);
    return PCODE_END;
// Reached with sp at or above STACK_LIMIT. The end op goes on to report the bad pc, and SYS may
// still run; other instructions are refused before they execute.
overflow: {
    if (op->kind == PK_END) DISPATCH();
    const PcodeInstr ins = RawAt(op->pc);
    if (ins.fct == FCT_SYS) DISPATCH();
    if (OVERRUN(op->pc)) goto too_many;
    // The saved pc lies behind the refused instruction, as it would after an ordinary fetch.
    SAVE_REGS(op->pc + PCODE_INSTR_SIZE);
    ErrorBox("stack overflow fct=%d lev=%d adr=%d", ins.fct, ins.lev, ins.adr);
    return PCODE_END;
}
fault:
    // If the count had run out earlier in this straight run, that error comes first and this fault
    // is not reported.
    if (OVERRUN(faultPc)) goto too_many;
    SAVE_REGS(faultPc + PCODE_INSTR_SIZE);
    return Fault(faultWhat, RawAt(faultPc));
too_many: {
    // The count is tested only at transfers, system calls and errors, so the run may already be
    // past this point. The message names the instruction at which the count ran out, not the one
    // where it was noticed.
    const int32_t at = int32_t(limitPc);
    SAVE_REGS(at + PCODE_INSTR_SIZE);
    return Fault("no system call in too many instructions", RawAt(at));
}

L_NOP: NEXT(1);
L_LIT: s[++sp] = op->a; NEXT_PUSHED(1);
L_LODF: {
    const int64_t i = int64_t(fp) + op->a;
    // Only the bounds of the stack array are tested, so a frame word above sp can be read as well.
    CHECK_SLOT(i);
    s[sp + 1] = s[i];
    ++sp;
    NEXT_PUSHED(1);
}
// op->a is used without a test, so Translate may give this kind only to an index inside the store.
// The same goes for the flag and system variable forms.
L_LODW: s[++sp] = g_store.work[op->a]; NEXT_PUSHED(1);
// op->a is the byte and op->b the bit mask, and the pushed value is 0 or 1 whatever the bit's
// position.
L_LODG: s[++sp] = (g_store.flag[op->a] & op->b) != 0; NEXT_PUSHED(1);
L_LODV: s[++sp] = g_store.sysvar[op->a]; NEXT_PUSHED(1);

// Through a script address: a frame word of the calling frame, or an image element.
#define LODI_CASE(w)                                                                           \
    {                                                                                          \
        NEED(1);                                                                               \
        const int32_t a = s[sp];                                                               \
        if (a >= SCRIPT_STACK) {                                                               \
            const int64_t i = int64_t(s[fp]) + a - SCRIPT_FRAME;                               \
            CHECK_SLOT(i);                                                                     \
            s[sp] = s[i];                                                                      \
        } else if (w) {                                                                        \
            CHECK_IMAGE(a, w);                                                                 \
            s[sp] = ImageLoad(img, a, w);                                                      \
        }                                                                                      \
        NEXT(1);                                                                               \
    }
// The digit is the element width in bytes. Frame addresses count from s[fp], the caller's frame:
// with s[fp] at 40, SCRIPT_FRAME + 3 reads word 43. Width 0 leaves an image address on the stack
// unchanged, but still loads through a frame address.
L_LODI0: LODI_CASE(0)
L_LODI1: LODI_CASE(1)
L_LODI2: LODI_CASE(2)
L_LODI4: LODI_CASE(4)
L_LODX: {
    NEED(1);
    // The index on top is replaced by the word it selects: fp 10, op->a 4 and index 3 read word
    // 17.
    const int64_t i = int64_t(fp) + op->a + s[sp];
    CHECK_SLOT(i);
    s[sp] = s[i];
    NEXT(1);
}
#define LODD_CASE(w)                                                                           \
    {                                                                                          \
        NEED(1);                                                                               \
        if (w) {                                                                               \
            const int64_t off = int64_t(op->a) + int64_t(s[sp]) * (w);                         \
            CHECK_IMAGE(off, w);                                                               \
            s[sp] = ImageLoad(img, off, w);                                                    \
        }                                                                                      \
        NEXT(1);                                                                               \
    }
// The index is scaled by the width: base 100, width 4 and index 3 load bytes 112 to 115. The
// 64-bit product keeps a huge index from wrapping into range. Width 0 leaves the index as the
// result.
L_LODD0: LODD_CASE(0)
L_LODD1: LODD_CASE(1)
L_LODD2: LODD_CASE(2)
L_LODD4: LODD_CASE(4)

L_STOF: {
    NEED(1);
    // The slot is checked before the value is popped, so a fault leaves the value on the stack.
    const int64_t i = int64_t(fp) + op->a;
    CHECK_SLOT(i);
    s[i] = s[sp--];
    NEXT(1);
}
L_STOW: NEED(1); g_store.work[op->a] = s[sp--]; NEXT(1);
L_STOG:
    NEED(1);
    // Any nonzero value sets the bit, and the other flags in the byte are kept.
    if (s[sp--]) g_store.flag[op->a] |= uint8_t(op->b);
    else g_store.flag[op->a] &= uint8_t(~op->b);
    NEXT(1);
L_STOV: NEED(1); g_store.sysvar[op->a] = s[sp--]; NEXT(1);
L_POP: NEED(1); --sp; NEXT(1);
// The value is on top with the address below it. Both are popped before the checks, so a fault
// saves sp without them.
#define STOI_CASE(w)                                                                           \
    {                                                                                          \
        NEED(2);                                                                               \
        const int32_t v = s[sp], a = s[sp - 1];                                                \
        sp -= 2;                                                                               \
        if (a >= SCRIPT_STACK) {                                                               \
            const int64_t i = int64_t(s[fp]) + a - SCRIPT_FRAME;                               \
            CHECK_SLOT(i);                                                                     \
            s[i] = v;                                                                          \
        } else if (w) {                                                                        \
            CHECK_IMAGE(a, w);                                                                 \
            ImageStore(img, a, w, v);                                                          \
            STORED(a, w);                                                                      \
        }                                                                                      \
        NEXT(1);                                                                               \
    }
// With width 0 an image address stores nothing, yet both words are still popped.
L_STOI0: STOI_CASE(0)
L_STOI1: STOI_CASE(1)
L_STOI2: STOI_CASE(2)
L_STOI4: STOI_CASE(4)
L_STOX: {
    NEED(2);
    const int32_t v = s[sp];
    // The index lies under the value and must be read before sp drops.
    const int64_t i = int64_t(fp) + op->a + s[sp - 1];
    sp -= 2;
    CHECK_SLOT(i);
    s[i] = v;
    NEXT(1);
}
#define STOD_CASE(w)                                                                           \
    {                                                                                          \
        NEED(2);                                                                               \
        const int32_t v = s[sp], i = s[sp - 1];                                                \
        sp -= 2;                                                                               \
        if (w) {                                                                               \
            const int64_t off = int64_t(op->a) + int64_t(i) * (w);                             \
            CHECK_IMAGE(off, w);                                                               \
            ImageStore(img, off, w, v);                                                        \
            STORED(off, w);                                                                    \
        }                                                                                      \
        NEXT(1);                                                                               \
    }
L_STOD0: STOD_CASE(0)
L_STOD1: STOD_CASE(1)
L_STOD2: STOD_CASE(2)
L_STOD4: STOD_CASE(4)

L_CAL:
L_CALFAR: {
    // sp is below the limit, so the three link words fit.
    s[sp + 1 + FRAME_STATIC_LINK] = fp;
    // Both links get the caller's fp: LODI and STOI reach the caller's frame through the static
    // one, and RET restores fp from the dynamic one. sp is not raised, so with sp 9 the new frame
    // starts at word 10 while 9 stays the top. The callee must raise sp over the links with INT
    // before it pushes, or it would overwrite them.
    s[sp + 1 + FRAME_DYNAMIC_LINK] = fp;
    s[sp + 1 + FRAME_RETURN_PC] = op->pc + PCODE_INSTR_SIZE;
    fp = sp + 1;
    // In the near form op->a is a slot number, in the far form it is an address.
    if (op->kind == PK_CAL) JUMP(op->pc, op->a);
    JUMP_FAR(op->pc, op->a);
}
L_INT: {
    // A negative op->a gives words back, down to the empty stack at -1. Words gained by raising sp
    // are not cleared and show whatever was written there before.
    const int64_t top = int64_t(sp) + op->a;
    if (top < -1 || top >= STACK_WORDS) FAULT("stack out of range");
    sp = int32_t(top);
    NEXT_PUSHED(1);
}
L_JMP: JUMP(op->pc, op->a);
L_JMPFAR: JUMP_FAR(op->pc, op->a);
L_JPC:
    NEED(1);
    // The value is popped whether or not the jump is taken. With lev 0 the jump is taken on false.
    if (s[sp--] == op->lev) JUMP(op->pc, op->a);
    NEXT(1);
L_JPCFAR:
    NEED(1);
    if (s[sp--] == op->lev) JUMP_FAR(op->pc, op->a);
    NEXT(1);
L_SYS: {
    if (OVERRUN(op->pc)) goto too_many;
    // SystemCall finds the arguments through sp_, and a task that yields resumes from pc_, so the
    // registers must be saved with pc past the call.
    SAVE_REGS(op->pc + PCODE_INSTR_SIZE);
    const int32_t r = SystemCall(PcodeInstr{FCT_SYS, op->lev, op->a});
    if (detached_) return PCODE_END;  // taken out of the table during its own call
    // Zero or a negative result ends the turn and is passed to Tick, which ends the task only on a
    // negative one.
    if (r <= 0) return r;
    // The locals still point at the old image and stack, so nothing may be read through them after
    // a re-creation.
    if (image_ != img || stack_ != s) return PCODE_YIELD;  // re-created by its call
    // With a budget of n, the n-th call that would let the script go on ends the turn instead.
    if (limited && --budget == 0) return PCODE_GO;
    // A system call starts a fresh instruction count, so only a script that makes none for too
    // long is stopped.
    limitPc = int64_t(pc_) + (int64_t(g_stepLimit) - 1) * PCODE_INSTR_SIZE;
    // The handler may have moved the registers, so they are read back before going on.
    fp = fp_, sp = sp_;
    if (!(op = code->At(pc_))) {
        farPc = pc_;
        goto out_of_program;
    }
    NEXT_PUSHED(0);
}
L_RET: {
    if (fp + FRAME_RETURN_PC >= STACK_WORDS) FAULT("stack out of range");
    const int32_t newPc = s[fp + FRAME_RETURN_PC];
    const int32_t newFp = s[fp + FRAME_DYNAMIC_LINK];
    if (!InStack(newFp)) FAULT("stack out of range");
    // Charged while op still names the RET, before the frame is dropped.
    CHARGE(op->pc, newPc);
    sp = fp - 1;
    fp = newFp;
    // sp falls below 0 when the frame started at word 0, the outermost one.
    if (newPc == 0 || sp < 0) {  // the main body returned
        SAVE_REGS(newPc);
        // A resident task keeps its stack words and goes on from newPc on its next run with an
        // empty stack.
        return (flags_ & TSK_RESIDENT) ? PCODE_YIELD : PCODE_END;
    }
    // The cast turns a negative address into a large one that fails the test. The <= admits the
    // slot just after the last instruction, so the array must hold an op there too.
    if ((newPc & (PCODE_INSTR_SIZE - 1)) == 0 && uint32_t(newPc) / PCODE_INSTR_SIZE <= uint32_t(code->Slots())) {
        op = ops + newPc / PCODE_INSTR_SIZE;
    } else if (!(op = code->At(newPc))) {
        farPc = newPc;
        goto out_of_program;
    }
    NEXT_PUSHED(0);
}

L_NEG: UNARY(Sub(0, b));
L_DIV:
L_MOD:
    NEED(2);
    // Division by zero is reported but does not stop the script. Only the divisor is dropped, so 7
    // / 0 leaves 7 as the result.
    if (s[sp] == 0) {
        if (OVERRUN(op->pc)) goto too_many;
        --sp;
        SAVE_REGS(op->pc + PCODE_INSTR_SIZE);
        ErrorBox("devided by 0 (in CqTsk::ExecPcode)");
        NEXT(1);
    }
    s[sp - 1] = op->kind == PK_DIV ? Div(s[sp - 1], s[sp]) : Mod(s[sp - 1], s[sp]);
    --sp;
    NEXT(1);
// Works for negative numbers too: -3 gives 1.
L_ODD: UNARY(b & 1);
L_NOT: UNARY(b == 0);
L_SHL1: UNARY(Add(b, b));
// Rounds toward zero, so -3 gives -1, where a right shift would give -2.
L_DIV2: UNARY(b / 2);
L_INC: UNARY(Add(b, 1));
L_DEC: UNARY(Sub(b, 1));
L_BNOT: UNARY(~b);
L_DUP: NEED(1); s[sp + 1] = s[sp]; ++sp; NEXT_PUSHED(1);

// The forms of a binary op. The words pushed and then consumed are written all the same.
#define BIN_HANDLERS(o)                                                                        \
    L_##o##_S: NEED(2); s[sp - 1] = Op_##o(s[sp - 1], s[sp]); --sp; NEXT(1);                   \
    L_##o##_K: {                                                                               \
        GUARD(uint32_t(sp) <= uint32_t(ROOM));                                                 \
        s[sp + 1] = op->b;                                                                     \
        s[sp] = Op_##o(s[sp], op->b);                                                          \
        NEXT(2);                                                                               \
    }                                                                                          \
    L_##o##_F: {                                                                               \
        GUARD(uint32_t(sp) <= uint32_t(ROOM));                                                 \
        FRAME_GUARD(j, op->b);                                                                 \
        const int32_t y = s[j];                                                                \
        s[sp + 1] = y;                                                                         \
        s[sp] = Op_##o(s[sp], y);                                                              \
        NEXT(2);                                                                               \
    }                                                                                          \
    L_##o##_FK: {                                                                              \
        GUARD(sp <= ROOM);                                                                     \
        FRAME_GUARD(i, op->a);                                                                 \
        s[sp + 1] = Op_##o(s[i], op->b);                                                       \
        s[sp + 2] = op->b;                                                                     \
        ++sp;                                                                                  \
        NEXT(3);                                                                               \
    }                                                                                          \
    L_##o##_FF: {                                                                              \
        GUARD(sp <= ROOM);                                                                     \
        FRAME_GUARD(i, op->a);                                                                 \
        FRAME_GUARD(j, op->b);                                                                 \
        const int32_t x = s[sp + 1] = s[i];                                                    \
        const int32_t y = s[sp + 2] = s[j];                                                    \
        s[sp + 1] = Op_##o(x, y);                                                              \
        ++sp;                                                                                  \
        NEXT(3);                                                                               \
    }                                                                                          \
    L_##o##_S_STO: {                                                                           \
        GUARD(sp >= 1);                                                                        \
        FRAME_GUARD(k, op->c);                                                                 \
        const int32_t r = s[sp - 1] = Op_##o(s[sp - 1], s[sp]);                                \
        s[k] = r;                                                                              \
        sp -= 2;                                                                               \
        NEXT(2);                                                                               \
    }                                                                                          \
    L_##o##_FK_STO: {                                                                          \
        GUARD(sp <= ROOM);                                                                     \
        FRAME_GUARD(i, op->a);                                                                 \
        FRAME_GUARD(k, op->c);                                                                 \
        const int32_t r = s[sp + 1] = Op_##o(s[i], op->b);                                     \
        s[sp + 2] = op->b;                                                                     \
        s[k] = r;                                                                              \
        NEXT(4);                                                                               \
    }                                                                                          \
    L_##o##_FF_STO: {                                                                          \
        GUARD(sp <= ROOM);                                                                     \
        FRAME_GUARD(i, op->a);                                                                 \
        FRAME_GUARD(j, op->b);                                                                 \
        FRAME_GUARD(k, op->c);                                                                 \
        const int32_t x = s[sp + 1] = s[i];                                                    \
        const int32_t y = s[sp + 2] = s[j];                                                    \
        const int32_t r = s[sp + 1] = Op_##o(x, y);                                            \
        s[k] = r;                                                                              \
        NEXT(4);                                                                               \
    }
    // In the suffixes K is a constant right operand, F a frame word, FK and FF take the left
    // operand from the frame too, and STO adds a store to frame word c. FK for ADD with word i at
    // 5 and constant 3 leaves 8 at sp + 1 and 3 at sp + 2, as LOD, LIT and ADD would. That
    // leftover 3 matters because INT can raise sp over it later. The unsigned sp test in K and F
    // also refuses an empty stack, as their left operand is there.
    PCODE_BINOPS(BIN_HANDLERS)
#undef BIN_HANDLERS

// A comparison and the JPC after it: jumps when the result equals the JPC's value.
#define CJ_HANDLERS(o)                                                                         \
    L_CJ_##o##_S: {                                                                            \
        GUARD(sp >= 1);                                                                        \
        const int32_t r = s[sp - 1] = Op_##o(s[sp - 1], s[sp]);                                \
        sp -= 2;                                                                               \
        if (r == op->lev) JUMP(op->pc + PCODE_INSTR_SIZE, op->c);                              \
        NEXT(2);                                                                               \
    }                                                                                          \
    L_CJ_##o##_K: {                                                                            \
        GUARD(uint32_t(sp) <= uint32_t(ROOM));                                                 \
        s[sp + 1] = op->b;                                                                     \
        const int32_t r = s[sp] = Op_##o(s[sp], op->b);                                        \
        --sp;                                                                                  \
        if (r == op->lev) JUMP(op->pc + 2 * PCODE_INSTR_SIZE, op->c);                          \
        NEXT(3);                                                                               \
    }                                                                                          \
    L_CJ_##o##_F: {                                                                            \
        GUARD(uint32_t(sp) <= uint32_t(ROOM));                                                 \
        FRAME_GUARD(j, op->b);                                                                 \
        const int32_t y = s[sp + 1] = s[j];                                                    \
        const int32_t r = s[sp] = Op_##o(s[sp], y);                                            \
        --sp;                                                                                  \
        if (r == op->lev) JUMP(op->pc + 2 * PCODE_INSTR_SIZE, op->c);                          \
        NEXT(3);                                                                               \
    }                                                                                          \
    L_CJ_##o##_FK: {                                                                           \
        GUARD(sp <= ROOM);                                                                     \
        FRAME_GUARD(i, op->a);                                                                 \
        const int32_t r = s[sp + 1] = Op_##o(s[i], op->b);                                     \
        s[sp + 2] = op->b;                                                                     \
        if (r == op->lev) JUMP(op->pc + 3 * PCODE_INSTR_SIZE, op->c);                          \
        NEXT(4);                                                                               \
    }                                                                                          \
    L_CJ_##o##_FF: {                                                                           \
        GUARD(sp <= ROOM);                                                                     \
        FRAME_GUARD(i, op->a);                                                                 \
        FRAME_GUARD(j, op->b);                                                                 \
        const int32_t x = s[sp + 1] = s[i];                                                    \
        const int32_t y = s[sp + 2] = s[j];                                                    \
        const int32_t r = s[sp + 1] = Op_##o(x, y);                                            \
        if (r == op->lev) JUMP(op->pc + 3 * PCODE_INSTR_SIZE, op->c);                          \
        NEXT(4);                                                                               \
    }
    PCODE_CMPOPS(CJ_HANDLERS)
#undef CJ_HANDLERS

L_ADDI_F: {  // LOD a; INC or DEC
    // ROOM leaves space for two pushed words below STACK_LIMIT. Closer to the limit the op is
    // split up, so an overflow is reported at the instruction that causes it.
    GUARD(sp <= ROOM);
    FRAME_GUARD(i, op->a);
    s[sp + 1] = Add(s[i], op->b);
    ++sp;
    NEXT(2);
}
L_ADDI_F_STO: {  // LOD a; INC or DEC; STO c
    GUARD(sp <= ROOM);
    FRAME_GUARD(i, op->a);
    FRAME_GUARD(k, op->c);
    s[k] = s[sp + 1] = Add(s[i], op->b);
    NEXT(3);
}
L_JF: {  // LOD a; JPC
    GUARD(sp <= ROOM);
    FRAME_GUARD(i, op->a);
    // The JPC is the second instruction of the pair, so the jump is charged from its address to
    // keep the count exact. The value stays above sp, as it would after a push and a pop.
    if ((s[sp + 1] = s[i]) == op->lev) JUMP(op->pc + PCODE_INSTR_SIZE, op->c);
    NEXT(2);
}
L_MOVF: {  // LOD a; STO c
    GUARD(sp <= ROOM);
    FRAME_GUARD(i, op->a);
    FRAME_GUARD(k, op->c);
    s[k] = s[sp + 1] = s[i];
    NEXT(2);
}
L_MOVK: {  // LIT b; STO c
    GUARD(sp <= ROOM);
    FRAME_GUARD(k, op->c);
    s[k] = s[sp + 1] = op->b;
    NEXT(2);
}
L_INTLIT: {  // INT a; LIT b
    const int64_t top = int64_t(sp) + op->a;
    // The bound leaves room for the literal pushed on top: with sp 9 and op->a 3, top is 12 and
    // the literal goes to word 13.
    GUARD(top >= -1 && top < ROOM);
    sp = int32_t(top) + 1;
    s[sp] = op->b;
    NEXT(2);
}
// LOD a; LODD w b (; JPC to c), and LOD a; LIT or LOD b; STOD w c.
#define LODDF_CASE(w, n, jump)                                                                 \
    {                                                                                          \
        GUARD(sp <= ROOM);                                                                     \
        FRAME_GUARD(i, op->a);                                                                 \
        const int64_t off = int64_t(op->b) + int64_t(s[i]) * (w);                              \
        GUARD(InImage(size, off, w));                                                          \
        const int32_t v = s[sp + 1] = ImageLoad(img, off, w);                                  \
        if (!(jump)) {                                                                         \
            ++sp;                                                                              \
            NEXT(n);                                                                           \
        }                                                                                      \
        if (v == op->lev) JUMP(op->pc + PCODE_INSTR_SIZE * ((n) - 1), op->c);                  \
        NEXT(n);                                                                               \
    }
// The digit is the element width, and the second argument is the number of instructions covered.
// An offset outside the image is a guard and not a fault, so the split instructions run and the
// fault is reported at the LODD itself.
L_LODDF1: LODDF_CASE(1, 2, false)
L_LODDF4: LODDF_CASE(4, 2, false)
L_JDF1: LODDF_CASE(1, 3, true)
L_JDF4: LODDF_CASE(4, 3, true)
#define STODF_CASE(w, konst)                                                                   \
    {                                                                                          \
        GUARD(sp <= ROOM);                                                                     \
        FRAME_GUARD(i, op->a);                                                                 \
        FRAME_GUARD(j, konst ? 0 : op->b);                                                     \
        const int64_t off = int64_t(op->c) + int64_t(s[i]) * (w);                              \
        GUARD(InImage(size, off, w));                                                          \
        s[sp + 1] = s[i];                                                                      \
        const int32_t v = s[sp + 2] = konst ? op->b : s[j];                                    \
        ImageStore(img, off, w, v);                                                            \
        STORED(off, w);                                                                        \
        NEXT(3);                                                                               \
    }
L_STODFK1: STODF_CASE(1, true)
L_STODFK4: STODF_CASE(4, true)
L_STODFF1: STODF_CASE(1, false)
L_STODFF4: STODF_CASE(4, false)

#undef SAVE_REGS
#undef DISPATCH
#undef NEXT
#undef NEXT_PUSHED
#undef OVERRUN
#undef CHARGE
#undef JUMP
#undef JUMP_FAR
#undef FAULT
#undef NEED
#undef CHECK_SLOT
#undef CHECK_IMAGE
#undef GUARD
#undef FRAME_GUARD
#undef UNARY
#undef STORED
#undef LODI_CASE
#undef LODD_CASE
#undef STOI_CASE
#undef STOD_CASE
#undef LODDF_CASE
#undef STODF_CASE
}

// Calls the handler of row ins.adr with ins.lev arguments. The script pushes a result word first
// and then the arguments: with sp_ at 7 and two arguments, word 5 takes the result and words 6 and
// 7 are passed. sp_ is not lowered here, so removing the arguments is left to the script.
int32_t CqTsk::SystemCall(const PcodeInstr& ins) {
    const int32_t n = ins.lev;
    const int32_t row = ins.adr;
    if (n < 0 || n > SYSCALL_ARGS || row < 0 || row >= SYSCALL_ROWS) {
        ErrorBox("illegal system call lev=%d adr=%d (in CqTsk::SystemCall)", n, row);
        return PCODE_END;
    }
    // The result word lies below the arguments, so n + 1 words must be present.
    if (sp_ - n < 0) {
        ErrorBox("stack underflow lev=%d adr=%d (in CqTsk::SystemCall)", n, row);
        return PCODE_END;
    }
    int32_t* result = &stack_[sp_ - n];
    *result = 0;
    // Arguments the script did not pass read as 0. The handler gets a copy, so changing args does
    // not alter the stack.
    int32_t args[SYSCALL_ARGS] = {};
    std::memcpy(args, &stack_[sp_ - n + 1], size_t(n) * 4);
    const SyscallHandler handler = SyscallGet(row);
    if (!handler) return PCODE_YIELD;  // an empty row pauses one frame
    return handler(this, args, result);
}

// ---- addresses and texts ----

bool CqTsk::Fetch(PcodeInstr* ins) {
    // pc_ moves on only after a successful read.
    if (!image_ || !FetchAt(image_, imageSize_, pc_, ins)) return false;
    pc_ += PCODE_INSTR_SIZE;
    return true;
}

// Follows a chain of frame links, where offset selects the link word in each frame. Zero levels
// gives the current fp_, and a link leading outside the stack gives -1.
int32_t CqTsk::Base(int32_t levels, int32_t offset) const {
    int32_t b = fp_;
    for (int32_t k = 0; k < levels; ++k) {
        const int64_t i = int64_t(b) + offset;
        if (!stack_ || !InStack(i)) return -1;
        b = stack_[i];
    }
    return b;
}

// Turns a script address into a pointer and the number of bytes left behind it. Addresses below
// SCRIPT_STACK are byte offsets into the image; those from there on count stack words. Null and
// keep addresses, and ones out of range, give a null pointer with 0 bytes.
uint8_t* CqTsk::Span(int32_t a, int32_t* avail) {
    *avail = 0;
    if (a <= SCRIPT_NULL || a == SCRIPT_KEEP) return nullptr;
    if (a < SCRIPT_STACK) {
        if (!image_ || a >= imageSize_) return nullptr;
        *avail = imageSize_ - a;
        return image_ + a;
    }
    // Counts from the task's own frame, unlike LODI and STOI, which go through s[fp]: a system
    // call runs in the frame of the code that formed the address.
    const int64_t i = int64_t(fp_) + a - SCRIPT_FRAME;
    if (!stack_ || !InStack(i)) return nullptr;
    *avail = int32_t((STACK_WORDS - i) * 4);
    return reinterpret_cast<uint8_t*>(stack_ + i);
}

// For reading only, as it leaves the decoded ops in place. Code that writes must use ScriptPtr or
// PutText.
const uint8_t* CqTsk::ScriptSpan(int32_t a, int32_t* avail) { return Span(a, avail); }

// Returns null unless all size bytes fit behind the address.
uint8_t* CqTsk::ScriptPtr(int32_t a, int64_t size) {
    int32_t avail;
    uint8_t* p = Span(a, &avail);
    if (!p || size < 0 || size > avail) return nullptr;
    // The caller may write there: forget the ops decoded from those bytes.
    if (a < SCRIPT_STACK) CodeWritten(a, size);
    return p;
}

// On failure out holds an empty text, unless size is 0, when nothing is written.
bool CqTsk::GetRawText(int32_t a, char* out, size_t size) {
    if (size == 0) return false;
    out[0] = '\0';
    int32_t avail;
    const uint8_t* p = ScriptSpan(a, &avail);
    if (!p) return false;
    // Limited by the buffer and by the end of the memory, so a text with no terminator is cut
    // there: a size of 16 gives at most 15 characters.
    const size_t n = strnlen(reinterpret_cast<const char*>(p), std::min(size - 1, size_t(avail)));
    std::memcpy(out, p, n);
    out[n] = '\0';
    return true;
}

bool CqTsk::GetText(int32_t a, char* out, size_t size) {
    if (!GetRawText(a, out, size)) return false;
    // Decodes in place, which works because each byte is read before the same position is written.
    UnshiftStr(out, size, out);
    return true;
}

bool CqTsk::PutText(int32_t a, const char* text) {
    int32_t avail;
    uint8_t* p = Span(a, &avail);
    if (!p) return false;
    // Span never gives a pointer with 0 bytes left, so avail - 1 cannot go below zero. A text that
    // is too long is cut to fit.
    const size_t n = std::min(std::strlen(text), size_t(avail) - 1);
    // memmove, because text may itself lie in the memory being written.
    std::memmove(p, text, n);
    p[n] = 0;
    // The terminator is counted as well, since it may overwrite an instruction byte.
    if (a < SCRIPT_STACK) CodeWritten(a, int64_t(n) + 1);
    return true;
}

// A text is shifted when its last character is \x01. The empty text is not.
bool CqTsk::IsShifted(const char* text) {
    if (!text || !text[0]) return false;
    return text[std::strlen(text) - 1] == '\x01';
}

// Raises every byte by one and appends the marker, so "AB" becomes "BC\x01". A text that is
// already shifted is copied unchanged, so a second call does no harm.
void CqTsk::ShiftStr(char* out, size_t size, const char* text) {
    if (!out || size == 0) return;
    if (!text) {
        out[0] = '\0';
        return;
    }
    if (IsShifted(text)) {
        if (out != text) CopyText(out, size, text);
        return;
    }
    // Marker and terminator need two bytes; with less the result is the empty text.
    if (size < 2) {
        out[0] = '\0';
        return;
    }
    size_t n = 0;
    while (n < size - 2 && text[n] != '\0' && text[n] != '\x01') {
        out[n] = char(uint8_t(text[n]) + 1);
        ++n;
    }
    out[n] = '\x01';
    out[n + 1] = '\0';
}

// Reverses ShiftStr: "BC\x01" becomes "AB". A text without the marker is copied as it is.
void CqTsk::UnshiftStr(char* out, size_t size, const char* text) {
    if (!out || size == 0) return;
    if (!text) {
        out[0] = '\0';
        return;
    }
    if (!IsShifted(text)) {
        if (out != text) CopyText(out, size, text);
        return;
    }
    // The marker is left out of the count. IsShifted has ruled out an empty text, so strlen - 1
    // cannot wrap.
    const size_t n = std::min(std::strlen(text) - 1, size - 1);
    for (size_t i = 0; i < n; ++i) out[i] = char(uint8_t(text[i]) - 1);
    out[n] = '\0';
}

// Converts 16.16 fixed point: 0x18000 becomes 1.5.
void CqTsk::FixedToFloat(float* out, const int32_t* values, int n) {
    if (!out || !values) return;
    for (int i = 0; i < n; ++i) out[i] = float(values[i]) * (1.0f / 65536.0f);
}

// ---- the shared script store ----

int32_t CqTsk::WorkGet(int32_t i) { return i >= 0 && i < WORK_COUNT ? g_store.work[i] : 0; }

// An index out of range is ignored here and reads as 0 in WorkGet, so script-supplied numbers need
// no check by the caller. The flag and system variable accessors behave alike.
void CqTsk::WorkSet(int32_t i, int32_t v) {
    if (i >= 0 && i < WORK_COUNT) g_store.work[i] = v;
}

int32_t CqTsk::FlagGet(int32_t i) {
    if (i < 0 || i >= FLAG_COUNT) return 0;
    // Flag 13 is bit 5 of byte 1.
    return (g_store.flag[i >> 3] >> (i & 7)) & 1;
}

void CqTsk::FlagSet(int32_t i, int32_t v) {
    if (i < 0 || i >= FLAG_COUNT) return;
    const uint8_t bit = uint8_t(1u << (i & 7));
    if (v) g_store.flag[i >> 3] |= bit;
    else g_store.flag[i >> 3] &= uint8_t(~bit);
}

int32_t CqTsk::SysVarGet(int32_t i) { return i >= 0 && i < SYSVAR_COUNT ? g_store.sysvar[i] : 0; }

void CqTsk::SysVarSet(int32_t i, int32_t v) {
    if (i >= 0 && i < SYSVAR_COUNT) g_store.sysvar[i] = v;
}

void CqTsk::MarkSeenByName(uint32_t category, const char* name) {
    // The length test guarantees that characters 6 and 7 exist before they are compared. Names
    // without "ev" there are ignored.
    if (!name || strnlen(name, PATH_SIZE) < 8 || name[6] != 'e' || name[7] != 'v') return;
    const int32_t n = NumberInPath(name);
    if (n >= 0) MarkSeen(category, n);
}

void CqTsk::MarkSeen(uint32_t category, int32_t n) {
    if (n < 0) return;
    const AppConfig& c = qgapp.Config;
    int32_t offset, count;
    // Three bits of the category pick the flag range, and other categories mark nothing. With
    // offset 100 and count 50, number 7 sets flag 107 and number 50 is ignored.
    switch (category & 0x70000000u) {
    case 0x10000000u: offset = c.nFlagOfsEvt, count = c.nFlagNumEvt; break;
    case 0x40000000u: offset = c.nFlagOfsBgm, count = c.nFlagNumBgm; break;
    case 0x60000000u: offset = c.nFlagOfsSer, count = c.nFlagNumSer; break;
    case 0x70000000u: offset = c.nFlagOfsVoc, count = c.nFlagNumVoc; break;
    default: return;
    }
    if (count == 0 || n >= count) return;
    // Offset and count come from the configuration, so the sum is made in 64 bits and checked
    // against the flag area once more.
    const int64_t i = int64_t(offset) + n;
    if (i >= 0 && i < FLAG_COUNT) FlagSet(int32_t(i), 1);
}

void CqTsk::SysVarReset() {
    for (const SysVarHook& h : SysVarHooks())
        if (h.reset) h.reset(g_store.sysvar);
}

void CqTsk::SysVarRefresh() {
    for (const SysVarHook& h : SysVarHooks())
        if (h.read) h.read(g_store.sysvar, g_store.lastRefresh);
    // Taken after all read hooks have run, so only changes made later, for example by scripts,
    // show up as differences in SysVarCommit.
    std::memcpy(g_store.shadow, g_store.sysvar, sizeof g_store.shadow);
    // Updated last, because the read hooks above need the value of the previous refresh.
    g_store.lastRefresh = uint32_t(g_store.sysvar[1]);
}

// Calls the write hook of each row that differs from the snapshot. The snapshot is not renewed
// here, so a second commit without a refresh writes the same differing rows again.
void CqTsk::SysVarCommit() {
    for (const SysVarHook& h : SysVarHooks())
        if (h.write && g_store.sysvar[h.row] != g_store.shadow[h.row]) h.write(g_store.sysvar);
}

uint32_t CqTsk::ReadTextKey(int32_t a, int32_t b) {
    // The low 17 bits of a go on top and b / 4 fills the low 15: a 2 and b 12 give 65536 + 3 =
    // 65539. Values of b within the same group of four share a key.
    return (uint32_t(a) << 15) | (uint32_t(b >> 2) & 0x7fffu);
}

void CqTsk::ReadTextAdd(uint32_t key) {
    uint32_t& count = g_store.readText[READTEXT_ENTRIES - 1];
    // A full list drops new keys silently. Duplicates are not looked for, so callers wanting
    // single entries must use ReadTextFind first.
    if (count >= uint32_t(READTEXT_MAX)) return;
    g_store.readText[++count] = key;
}

int32_t CqTsk::ReadTextFind(uint32_t key) {
    uint32_t* list = g_store.readText;
    // Clamped because the count is part of the list that ReadTextList hands out for writing.
    int32_t i = int32_t(std::min(list[READTEXT_ENTRIES - 1], uint32_t(READTEXT_MAX)));
    // The key itself in entry 0 stops the backward search, so the loop needs no bounds test. A
    // result of 0 therefore means not found, and a key stored twice gives its later position.
    list[0] = key;
    while (list[i] != key) --i;
    return i;
}

// Clears the whole store and restores both limits. The reset hooks come last, as the memset would
// wipe the values they set.
void CqTsk::StoreReset() {
    std::memset(&g_store, 0, sizeof g_store);
    g_store.budget = SYSCALL_BUDGET;
    g_stepLimit = PCODE_STEP_LIMIT;
    // Set here as well, so that a reset before the first task exists is not repeated by that
    // task's constructor.
    g_storeMade = true;
    SysVarReset();
}

// Zero selects the default. A script that is running picks up the new limit at its next system
// call.
void CqTsk::SetStepLimit(uint32_t n) { g_stepLimit = n ? n : PCODE_STEP_LIMIT; }

// These pointers bypass the range checks of the accessors above, so the caller must keep within
// the array sizes.
int32_t* CqTsk::Works() { return g_store.work; }
uint8_t* CqTsk::FlagBytes() { return g_store.flag; }
// The last entry is the key count, so code that fills the list must set it too.
uint32_t* CqTsk::ReadTextList() { return g_store.readText; }
// Values written through this pointer still differ from the snapshot, so SysVarCommit finds them
// like those set by scripts.
int32_t* CqTsk::SysVars() { return g_store.sysvar; }
