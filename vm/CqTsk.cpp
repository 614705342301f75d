#include "vm/CqTsk.h"

#include <bit>
#include <cassert>
#include <cstring>

#include "core/CqFile.h"
#include "core/base.h"
#include "core/qgapp.h"
#include "vm/CqTskTable.h"
#include "vm/syscall.h"
#include "vm/sysvar.h"

static_assert(std::endian::native == std::endian::little, "images and records are little-endian");
static_assert(sizeof(PcodeInstr) == PCODE_INSTR_SIZE);
static_assert(TASK_RECORD_SIZE == 2352);

namespace {

// The shared script store: one for the process, the same for every task.
struct ScriptStore {
    int32_t work[WORK_COUNT];
    uint8_t flag[FLAG_BYTES];
    int32_t sysvar[SYSVAR_COUNT];
    int32_t shadow[SYSVAR_COUNT];
    uint32_t lastRefresh;
    uint32_t readText[READTEXT_ENTRIES];
    int32_t budget;
};

ScriptStore g_store;
bool g_storeMade = false;
uint32_t g_stepLimit = PCODE_STEP_LIMIT;

constexpr size_t RECORD_PC = 272;
constexpr size_t RECORD_FP = 276;
constexpr size_t RECORD_SP = 280;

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
inline int32_t Sub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
inline int32_t Mul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }
// INT_MIN / -1 wraps to INT_MIN and INT_MIN % -1 is 0.
inline int32_t Div(int32_t a, int32_t b) { return b == -1 ? Sub(0, a) : a / b; }
inline int32_t Mod(int32_t a, int32_t b) { return b == -1 ? 0 : a % b; }

inline bool InStack(int64_t i) { return uint64_t(i) < uint64_t(STACK_WORDS); }

// A LODI/LODD/STOI/STOD width: 1, 2 or 4 bytes, else 0 (the instruction does nothing).
inline int Width(int16_t lev) { return lev == 1 || lev == 2 || lev == 4 ? lev : 0; }

inline bool InImage(int32_t size, int64_t off, int width) {
    return off >= 0 && off + width <= size;
}

inline int32_t ImageLoad(const uint8_t* img, int64_t off, int width) {
    switch (width) {
    case 1: return int8_t(img[off]);
    case 2: { int16_t v; std::memcpy(&v, img + off, 2); return v; }
    default: { int32_t v; std::memcpy(&v, img + off, 4); return v; }
    }
}

inline void ImageStore(uint8_t* img, int64_t off, int width, int32_t v) {
    switch (width) {
    case 1: img[off] = uint8_t(v); break;
    case 2: { int16_t w = int16_t(v); std::memcpy(img + off, &w, 2); break; }
    default: std::memcpy(img + off, &v, 4); break;
    }
}

// One dispatch key for every opcode and OPR sub-operation.
constexpr int32_t OPR_KEY = 32;
#define OP(sub) (OPR_KEY + (sub))
inline int32_t Key(const PcodeInstr& ins) {
    if (ins.fct != FCT_OPR) return ins.fct;
    return uint32_t(ins.adr) <= uint32_t(OPR_BNOT) ? OP(ins.adr) : OP(OPR_NOP);
}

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

void CqTsk::Release() {
    if (OwnsImage()) {
        // Children go with the image, but only while this task really sits at its id: a task
        // already taken out of its slot must not touch the tasks now living there.
        if (table_ && id_ >= 0 && table_->Task(id_) == this) table_->RemoveChildren(id_, this);
        MemFree(&image_);
    }
    image_ = nullptr;
    imageSize_ = 0;
    MemFree(&stack_);
}

bool CqTsk::AllocStack(const char* tag) {
    stack_ = static_cast<int32_t*>(MemAlloc(STACK_WORDS * 4, tag));
    if (!stack_) return false;
    std::memset(stack_, 0, STACK_WORDS * 4);
    return true;
}

bool CqTsk::LoadProgram(const char* file) {
    CqFile f;
    f.UseAppPaths();
    void* block = nullptr;
    int32_t size = 0;
    if (!f.GetData(file, &block, &size)) return false;
    image_ = static_cast<uint8_t*>(block);
    imageSize_ = image_ ? size : 0;
    return true;
}

bool CqTsk::Create(const char* file, int32_t /*a*/, uint32_t flags) {
    char name[PATH_SIZE];
    CopyText(name, sizeof name, file ? file : "");
    Release();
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
    sp_ = -1;
    flags_ = flags;
    if (flags & TSK_RESIDENT) stack_[FRAME_RETURN_PC] = 0;
    return true;
}

bool CqTsk::Create(int32_t owner, int32_t entry, uint32_t flags) {
    Release();
    flags_ = 0;
    name_[0] = '\0';
    CqTsk* o = table_ ? table_->Task(owner) : nullptr;
    // A child of a child runs on the first owner's image and is linked to that owner.
    if (o && !o->OwnsImage()) {
        owner = o->Owner();
        o = table_->Task(owner);
    }
    param_[TSK_PARAM_OWNER] = owner;
    if (!o || o == this || !o->OwnsImage() || !o->image_) return false;
    image_ = o->image_;
    imageSize_ = o->imageSize_;
    if (!AllocStack("CqTsk::Create")) {
        ErrorBox("memory allocate failed (in CqTsk::Create)");
        Release();
        return false;
    }
    pc_ = entry;
    fp_ = 0;
    sp_ = -1;
    flags_ = flags;
    if (flags & TSK_RESIDENT) stack_[FRAME_RETURN_PC] = entry;
    return true;
}

int32_t CqTsk::Message(int code, CqObjParam* block) {
    switch (code) {
    case OM_RUN:
        return Tick() ? 1 : 0;
    case OM_CREATE: {
        if (!block) return 0;
        char text[PATH_SIZE];
        std::memcpy(text, block->text, sizeof text - 1);
        text[sizeof text - 1] = '\0';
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

bool CqTsk::Tick() {
    if (!(flags_ & TSK_ACTIVE) || (flags_ & TSK_SUSPENDED)) return true;
    if (!image_ || !stack_) return true;  // a task without a program stays idle
    int32_t& wait = param_[TSK_PARAM_WAIT];
    if (wait > 0) {
        if (--wait > 0) return true;
    } else if (wait < 0) {
        wait = 0;
    }
    return ExecPcode() >= 0;
}

// ---- saving ----

void CqTsk::Save(uint8_t* record, int kind) const {
    CqObj::Save(record, kind);
    PutLE32(record + RECORD_PC, pc_);
    PutLE32(record + RECORD_FP, fp_);
    PutLE32(record + RECORD_SP, sp_);
    uint8_t* words = record + OBJ_RECORD_SIZE;
    for (int i = 0; i < STACK_WORDS; ++i) PutLE32(words + 4 * i, stack_ ? stack_[i] : 0);
}

bool CqTsk::BupValidate(const uint8_t* record, int kind) {
    Release();
    flags_ = 0;
    const auto refuse = [this](const char* why) {
        ErrorBox("%s (in CqTsk::BupValidate)", why);
        Release();
        flags_ = 0;
        return false;
    };
    if (!std::memchr(record + 8, 0, PATH_SIZE)) return refuse("illegal task record");
    CqObj::Load(record, kind);
    const uint32_t flags = flags_;
    flags_ = 0;
    const int32_t pc = GetLE32(record + RECORD_PC);
    const int32_t fp = GetLE32(record + RECORD_FP);
    const int32_t sp = GetLE32(record + RECORD_SP);
    param_[0] = param_[1] = param_[2] = 0;

    const int32_t owner = param_[TSK_PARAM_OWNER];
    if (owner >= 0) {
        CqTsk* o = table_ ? table_->Task(owner) : nullptr;
        if (!o || o == this || owner == id_ || !o->OwnsImage() || !o->image_)
            return refuse("illegal task record");
        image_ = o->image_;
        imageSize_ = o->imageSize_;
    } else {
        param_[TSK_PARAM_OWNER] = -1;
        if (!name_[0] || !LoadProgram(name_) || !image_)
            return refuse("memory allocate failed");
    }
    if (!AllocStack("CqTsk::BupValidate")) return refuse("memory allocate failed");
    if (pc < 0 || int64_t(pc) + PCODE_INSTR_SIZE > imageSize_ || !InStack(fp) || sp < -1 ||
        sp >= STACK_WORDS)
        return refuse("illegal task record");
    const uint8_t* words = record + OBJ_RECORD_SIZE;
    for (int i = 0; i < STACK_WORDS; ++i) stack_[i] = GetLE32(words + 4 * i);
    pc_ = pc;
    fp_ = fp;
    sp_ = sp;
    flags_ = flags | TSK_SUSPENDED;
    return true;
}

// ---- the machine ----

int32_t CqTsk::Fault(const char* what, const PcodeInstr& ins) {
    ErrorBox("%s fct=%d lev=%d adr=%d (in CqTsk::ExecPcode)", what, ins.fct, ins.lev, ins.adr);
    return PCODE_END;
}

int32_t CqTsk::ExecPcode() {
    const bool limited = g_store.budget > 0;
    int32_t budget = g_store.budget;
    uint32_t steps = g_stepLimit;
    uint8_t* const img = image_;
    const int32_t size = imageSize_;
    int32_t* const s = stack_;
    int32_t pc = pc_, fp = fp_, sp = sp_;
    PcodeInstr ins;

    // Registers live in locals; they are written back before anything that can see them.
#define SAVE_REGS() (pc_ = pc, fp_ = fp, sp_ = sp)
#define FAULT(what) do { SAVE_REGS(); return Fault(what, ins); } while (0)
#define NEED(k) do { if (sp < (k) - 1) FAULT("stack underflow"); } while (0)
#define CHECK_SLOT(i) do { if (!InStack(i)) FAULT("stack out of range"); } while (0)
#define CHECK_IMAGE(off, w) do { if (!InImage(size, off, w)) FAULT("image address out of range"); } while (0)
#define BINARY(expr) do { NEED(2); const int32_t a = s[sp - 1], b = s[sp]; (void)a; (void)b; s[--sp] = (expr); } while (0)
#define UNARY(expr) do { NEED(1); const int32_t b = s[sp]; s[sp] = (expr); } while (0)

    for (;;) {
        assert(img && s && img == image_ && s == stack_);
        assert(sp >= -1 && sp < STACK_WORDS);
        assert(fp >= 0 && fp < STACK_WORDS);
        if (!FetchAt(img, size, pc, &ins)) {
            SAVE_REGS();
            ErrorBox("pc out of program pc=%d (in CqTsk::Fetch)", pc);
            return PCODE_END;
        }
        pc += PCODE_INSTR_SIZE;
        if (--steps == 0) FAULT("no system call in too many instructions");

        if (ins.fct == FCT_SYS) {
            SAVE_REGS();
            const int32_t r = SystemCall(ins);
            if (detached_) return PCODE_END;  // taken out of the table during its own call
            if (r <= 0) return r;
            if (image_ != img || stack_ != s) return PCODE_YIELD;  // re-created by its call
            if (limited && --budget == 0) return PCODE_GO;
            steps = g_stepLimit;
            pc = pc_, fp = fp_, sp = sp_;
            continue;
        }
        if (sp >= STACK_LIMIT) {
            SAVE_REGS();
            ErrorBox("stack overflow fct=%d lev=%d adr=%d", ins.fct, ins.lev, ins.adr);
            return PCODE_END;
        }

        switch (Key(ins)) {
        case OP(OPR_RET): {
            if (fp + FRAME_RETURN_PC >= STACK_WORDS) FAULT("stack out of range");
            const int32_t newPc = s[fp + FRAME_RETURN_PC];
            const int32_t newFp = s[fp + FRAME_DYNAMIC_LINK];
            sp = fp - 1;
            pc = newPc;
            if (!InStack(newFp)) FAULT("stack out of range");
            fp = newFp;
            if (pc != 0 && sp >= 0) break;
            SAVE_REGS();  // the main body returned
            return (flags_ & TSK_RESIDENT) ? PCODE_YIELD : PCODE_END;
        }
        case OP(OPR_NEG): UNARY(Sub(0, b)); break;
        case OP(OPR_ADD): BINARY(Add(a, b)); break;
        case OP(OPR_SUB): BINARY(Sub(a, b)); break;
        case OP(OPR_MUL): BINARY(Mul(a, b)); break;
        case OP(OPR_DIV):
        case OP(OPR_MOD):
            NEED(2);
            if (s[sp] == 0) {
                --sp;
                SAVE_REGS();
                ErrorBox("devided by 0 (in CqTsk::ExecPcode)");
                break;
            }
            if (ins.adr == OPR_DIV) BINARY(Div(a, b));
            else BINARY(Mod(a, b));
            break;
        case OP(OPR_ODD): UNARY(b & 1); break;
        case OP(OPR_EQ): BINARY(a == b); break;
        case OP(OPR_NE): BINARY(a != b); break;
        case OP(OPR_LT): BINARY(a < b); break;
        case OP(OPR_GE): BINARY(a >= b); break;
        case OP(OPR_GT): BINARY(a > b); break;
        case OP(OPR_LE): BINARY(a <= b); break;
        case OP(OPR_AND): BINARY(a & b); break;
        case OP(OPR_OR): BINARY(a | b); break;
        case OP(OPR_NOT): UNARY(b == 0); break;
        case OP(OPR_SHL1): UNARY(Add(b, b)); break;
        case OP(OPR_DIV2): UNARY(b / 2); break;
        case OP(OPR_INC): UNARY(Add(b, 1)); break;
        case OP(OPR_DEC): UNARY(Sub(b, 1)); break;
        case OP(OPR_DUP): NEED(1); s[sp + 1] = s[sp]; ++sp; break;
        case OP(OPR_XOR): BINARY(a ^ b); break;
        case OP(OPR_LAND): BINARY(a != 0 && b != 0); break;
        case OP(OPR_LOR): BINARY(a != 0 || b != 0); break;
        case OP(OPR_BNOT): UNARY(~b); break;
        case OP(OPR_NOP): break;  // 23 to 38 and the unknown ones reach the default
        case FCT_LIT:
        case FCT_LIT2:
            s[++sp] = ins.adr;
            break;
        case FCT_LOD:
            switch (ins.lev) {
            case LEV_WORK: s[sp + 1] = WorkGet(ins.adr); break;
            case LEV_FLAG: s[sp + 1] = FlagGet(ins.adr); break;
            case LEV_SYSVAR: s[sp + 1] = SysVarGet(ins.adr); break;
            default: {
                const int64_t i = int64_t(fp) + ins.adr;
                CHECK_SLOT(i);
                s[sp + 1] = s[i];
            }
            }
            ++sp;
            break;
        case FCT_LODI: {
            NEED(1);
            const int32_t a = s[sp];
            if (a >= SCRIPT_STACK) {
                const int64_t i = int64_t(s[fp]) + a - SCRIPT_FRAME;
                CHECK_SLOT(i);
                s[sp] = s[i];
            } else if (const int w = Width(ins.lev)) {
                CHECK_IMAGE(a, w);
                s[sp] = ImageLoad(img, a, w);
            }
            break;
        }
        case FCT_LODX: {
            NEED(1);
            const int64_t i = int64_t(fp) + ins.adr + s[sp];
            CHECK_SLOT(i);
            s[sp] = s[i];
            break;
        }
        case FCT_LODD: {
            NEED(1);
            if (const int w = Width(ins.lev)) {
                const int64_t off = int64_t(ins.adr) + int64_t(s[sp]) * w;
                CHECK_IMAGE(off, w);
                s[sp] = ImageLoad(img, off, w);
            }
            break;
        }
        case FCT_STO: {
            NEED(1);
            const int32_t v = s[sp--];
            switch (ins.lev) {
            case LEV_WORK: WorkSet(ins.adr, v); break;
            case LEV_FLAG: FlagSet(ins.adr, v); break;
            case LEV_SYSVAR: SysVarSet(ins.adr, v); break;
            default: {
                const int64_t i = int64_t(fp) + ins.adr;
                CHECK_SLOT(i);
                s[i] = v;
            }
            }
            break;
        }
        case FCT_STOI: {
            NEED(2);
            const int32_t v = s[sp], a = s[sp - 1];
            sp -= 2;
            if (a >= SCRIPT_STACK) {
                const int64_t i = int64_t(s[fp]) + a - SCRIPT_FRAME;
                CHECK_SLOT(i);
                s[i] = v;
            } else if (const int w = Width(ins.lev)) {
                CHECK_IMAGE(a, w);
                ImageStore(img, a, w, v);
            }
            break;
        }
        case FCT_STOX: {
            NEED(2);
            const int32_t v = s[sp];
            const int64_t i = int64_t(fp) + ins.adr + s[sp - 1];
            sp -= 2;
            CHECK_SLOT(i);
            s[i] = v;
            break;
        }
        case FCT_STOD: {
            NEED(2);
            const int32_t v = s[sp], i = s[sp - 1];
            sp -= 2;
            if (const int w = Width(ins.lev)) {
                const int64_t off = int64_t(ins.adr) + int64_t(i) * w;
                CHECK_IMAGE(off, w);
                ImageStore(img, off, w, v);
            }
            break;
        }
        case FCT_CAL:
            s[sp + 1 + FRAME_STATIC_LINK] = fp;
            s[sp + 1 + FRAME_DYNAMIC_LINK] = fp;
            s[sp + 1 + FRAME_RETURN_PC] = pc;
            fp = sp + 1;
            pc = ins.adr;
            break;
        case FCT_INT: {
            const int64_t top = int64_t(sp) + ins.adr;
            if (top < -1 || top >= STACK_WORDS) FAULT("stack out of range");
            sp = int32_t(top);
            break;
        }
        case FCT_JMP:
            pc = ins.adr;
            break;
        case FCT_JPC:
            NEED(1);
            if (s[sp--] == ins.lev) pc = ins.adr;
            break;
        default:
            break;  // opcode 12 and opcodes outside 0 to 16 do nothing
        }
    }
#undef SAVE_REGS
#undef FAULT
#undef NEED
#undef CHECK_SLOT
#undef CHECK_IMAGE
#undef BINARY
#undef UNARY
}

int32_t CqTsk::SystemCall(const PcodeInstr& ins) {
    const int32_t n = ins.lev;
    const int32_t row = ins.adr;
    if (n < 0 || n > SYSCALL_ARGS || row < 0 || row >= SYSCALL_ROWS) {
        ErrorBox("illegal system call lev=%d adr=%d (in CqTsk::SystemCall)", n, row);
        return PCODE_END;
    }
    if (sp_ - n < 0) {
        ErrorBox("stack underflow lev=%d adr=%d (in CqTsk::SystemCall)", n, row);
        return PCODE_END;
    }
    int32_t* result = &stack_[sp_ - n];
    *result = 0;
    int32_t args[SYSCALL_ARGS] = {};
    std::memcpy(args, &stack_[sp_ - n + 1], size_t(n) * 4);
    const SyscallHandler handler = SyscallGet(row);
    if (!handler) return PCODE_YIELD;  // an empty row pauses one frame
    return handler(this, args, result);
}

// ---- addresses and texts ----

bool CqTsk::Fetch(PcodeInstr* ins) {
    if (!image_ || !FetchAt(image_, imageSize_, pc_, ins)) return false;
    pc_ += PCODE_INSTR_SIZE;
    return true;
}

int32_t CqTsk::Base(int32_t levels, int32_t offset) const {
    int32_t b = fp_;
    for (int32_t k = 0; k < levels; ++k) {
        const int64_t i = int64_t(b) + offset;
        if (!stack_ || !InStack(i)) return -1;
        b = stack_[i];
    }
    return b;
}

uint8_t* CqTsk::ScriptSpan(int32_t a, int32_t* avail) {
    *avail = 0;
    if (a <= SCRIPT_NULL || a == SCRIPT_KEEP) return nullptr;
    if (a < SCRIPT_STACK) {
        if (!image_ || a >= imageSize_) return nullptr;
        *avail = imageSize_ - a;
        return image_ + a;
    }
    const int64_t i = int64_t(fp_) + a - SCRIPT_FRAME;
    if (!stack_ || !InStack(i)) return nullptr;
    *avail = int32_t((STACK_WORDS - i) * 4);
    return reinterpret_cast<uint8_t*>(stack_ + i);
}

uint8_t* CqTsk::ScriptPtr(int32_t a, int64_t size) {
    int32_t avail;
    uint8_t* p = ScriptSpan(a, &avail);
    if (!p || size < 0 || size > avail) return nullptr;
    return p;
}

bool CqTsk::GetRawText(int32_t a, char* out, size_t size) {
    if (size == 0) return false;
    out[0] = '\0';
    int32_t avail;
    const uint8_t* p = ScriptSpan(a, &avail);
    if (!p) return false;
    const size_t n = strnlen(reinterpret_cast<const char*>(p), std::min(size - 1, size_t(avail)));
    std::memcpy(out, p, n);
    out[n] = '\0';
    return true;
}

bool CqTsk::GetText(int32_t a, char* out, size_t size) {
    if (!GetRawText(a, out, size)) return false;
    UnshiftStr(out, size, out);
    return true;
}

bool CqTsk::PutText(int32_t a, const char* text) {
    int32_t avail;
    uint8_t* p = ScriptSpan(a, &avail);
    if (!p) return false;
    const size_t n = std::min(std::strlen(text), size_t(avail) - 1);
    std::memmove(p, text, n);
    p[n] = 0;
    return true;
}

bool CqTsk::IsShifted(const char* text) {
    if (!text || !text[0]) return false;
    return text[std::strlen(text) - 1] == '\x01';
}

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
    const size_t n = std::min(std::strlen(text) - 1, size - 1);
    for (size_t i = 0; i < n; ++i) out[i] = char(uint8_t(text[i]) - 1);
    out[n] = '\0';
}

void CqTsk::FixedToFloat(float* out, const int32_t* values, int n) {
    if (!out || !values) return;
    for (int i = 0; i < n; ++i) out[i] = float(values[i]) * (1.0f / 65536.0f);
}

// ---- the shared script store ----

int32_t CqTsk::WorkGet(int32_t i) { return i >= 0 && i < WORK_COUNT ? g_store.work[i] : 0; }

void CqTsk::WorkSet(int32_t i, int32_t v) {
    if (i >= 0 && i < WORK_COUNT) g_store.work[i] = v;
}

int32_t CqTsk::FlagGet(int32_t i) {
    if (i < 0 || i >= FLAG_COUNT) return 0;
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
    if (!name || strnlen(name, PATH_SIZE) < 8 || name[6] != 'e' || name[7] != 'v') return;
    const int32_t n = NumberInPath(name);
    if (n >= 0) MarkSeen(category, n);
}

void CqTsk::MarkSeen(uint32_t category, int32_t n) {
    if (n < 0) return;
    const AppConfig& c = qgapp.Config;
    int32_t offset, count;
    switch (category & 0x70000000u) {
    case 0x10000000u: offset = c.nFlagOfsEvt, count = c.nFlagNumEvt; break;
    case 0x40000000u: offset = c.nFlagOfsBgm, count = c.nFlagNumBgm; break;
    case 0x60000000u: offset = c.nFlagOfsSer, count = c.nFlagNumSer; break;
    case 0x70000000u: offset = c.nFlagOfsVoc, count = c.nFlagNumVoc; break;
    default: return;
    }
    if (count == 0 || n >= count) return;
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
    std::memcpy(g_store.shadow, g_store.sysvar, sizeof g_store.shadow);
    g_store.lastRefresh = uint32_t(g_store.sysvar[1]);
}

void CqTsk::SysVarCommit() {
    for (const SysVarHook& h : SysVarHooks())
        if (h.write && g_store.sysvar[h.row] != g_store.shadow[h.row]) h.write(g_store.sysvar);
}

uint32_t CqTsk::ReadTextKey(int32_t a, int32_t b) {
    return (uint32_t(a) << 15) | (uint32_t(b >> 2) & 0x7fffu);
}

void CqTsk::ReadTextAdd(uint32_t key) {
    uint32_t& count = g_store.readText[READTEXT_ENTRIES - 1];
    if (count >= uint32_t(READTEXT_MAX)) return;
    g_store.readText[++count] = key;
}

int32_t CqTsk::ReadTextFind(uint32_t key) {
    uint32_t* list = g_store.readText;
    int32_t i = int32_t(std::min(list[READTEXT_ENTRIES - 1], uint32_t(READTEXT_MAX)));
    list[0] = key;
    while (list[i] != key) --i;
    return i;
}

void CqTsk::StoreReset() {
    std::memset(&g_store, 0, sizeof g_store);
    g_store.budget = SYSCALL_BUDGET;
    g_stepLimit = PCODE_STEP_LIMIT;
    g_storeMade = true;
    SysVarReset();
}

void CqTsk::SetStepLimit(uint32_t n) { g_stepLimit = n ? n : PCODE_STEP_LIMIT; }

int32_t* CqTsk::Works() { return g_store.work; }
uint8_t* CqTsk::FlagBytes() { return g_store.flag; }
uint32_t* CqTsk::ReadTextList() { return g_store.readText; }
int32_t* CqTsk::SysVars() { return g_store.sysvar; }
