/*
 * Turns each sound system call of a script into at most one call on the facade held in qgapp.pSnd.
 * A handler takes its arguments by position from a and writes a reply through result where the row
 * has one; file names pass through FileArg and step arrays through StepsArg, which resolve script
 * addresses first. Because every handler returns PCODE_GO, a failure shows to the script at most
 * as a result value. The table at the end ties the handlers to their call numbers.
 */
#include "sound/sndcall.h"

#include "core/base.h"
#include "core/qgapp.h"
#include "sound/CqSnd.h"
#include "vm/CqTsk.h"
#include "vm/syscall.h"

namespace {

// A file name argument as plain text in a 260-byte work copy (empty when the address is not
// valid).
struct FileArg {
    // The initializer of text zeroes the buffer before this body runs, so a GetText that writes
    // nothing leaves an empty string. Handlers use FileArg as a temporary: text lives until the
    // end of the statement, and a pointer to it must not be kept longer.
    FileArg(CqTsk* task, int32_t address) { task->GetText(address, text, sizeof text); }
    char text[PATH_SIZE] = {};
};

// The steps of rows 248 and 249, read in place: null when they do not lie in script memory.
const void* StepsArg(CqTsk* task, int32_t address, int32_t count) {
    // The product is formed in 64 bits: 0x10000000 steps of 16 bytes would wrap to 0 in 32 bits
    // and pass the range check. A count of 3 asks for 48 bytes; zero or a negative count asks for
    // 1, so the address itself must still be valid.
    return task->ScriptPtr(address, count > 0 ? int64_t{count} * SQ_STEP_SIZE : 1);
}

CqSnd* Snd() { return qgapp.pSnd; }

}  // namespace

int32_t Cvm_e0(CqTsk*, const int32_t* a, int32_t*) {
    if (CqSnd* s = Snd()) s->Delete(a[0]);
    return PCODE_GO;
}

int32_t Cvm_e1(CqTsk*, const int32_t* a, int32_t* result) {
    if (CqSnd* s = Snd()) *result = s->Exists(a[0]) ? 1 : 0;
    return PCODE_GO;
}

int32_t Cvm_e2(CqTsk*, const int32_t* a, int32_t* result) {
    // Unlike the guarded rows, this one writes the result on both paths, because its answer
    // without a facade differs from the preset 0.
    CqSnd* s = Snd();
    *result = s ? s->FindFree(a[0], a[1]) : -1;
    return PCODE_GO;
}

int32_t Cvm_e3(CqTsk*, const int32_t* a, int32_t*) {
    if (CqSnd* s = Snd()) s->Swap(a[0], a[1]);
    return PCODE_GO;
}

int32_t Cvm_e4(CqTsk* t, const int32_t* a, int32_t* result) {
    if (CqSnd* s = Snd()) *result = s->IsNamed(a[0], FileArg(t, a[1]).text, a[2]) ? 1 : 0;
    return PCODE_GO;
}

int32_t Cvm_e5(CqTsk*, const int32_t* a, int32_t* result) {
    if (CqSnd* s = Snd()) *result = static_cast<int32_t>(s->GetFlags(a[0]));
    return PCODE_GO;
}

int32_t Cvm_e6(CqTsk*, const int32_t* a, int32_t*) {
    if (CqSnd* s = Snd()) s->SetFlags(a[0], static_cast<uint32_t>(a[1]));
    return PCODE_GO;
}

int32_t Cvm_e7(CqTsk* t, const int32_t* a, int32_t* result) {
    if (CqSnd* s = Snd()) *result = s->OpenStatic(a[0], FileArg(t, a[1]).text, a[2], static_cast<uint32_t>(a[3]));
    return PCODE_GO;
}

int32_t Cvm_e8(CqTsk* t, const int32_t* a, int32_t* result) {
    if (CqSnd* s = Snd()) *result = s->Play(a[0], FileArg(t, a[1]).text, a[2], static_cast<uint32_t>(a[3]));
    return PCODE_GO;
}

int32_t Cvm_e9(CqTsk*, const int32_t* a, int32_t*) {
    if (CqSnd* s = Snd()) s->Stop(a[0]);
    return PCODE_GO;
}

int32_t Cvm_ea(CqTsk*, const int32_t* a, int32_t* result) {
    if (CqSnd* s = Snd()) *result = s->GetVolume(a[0]);
    return PCODE_GO;
}

int32_t Cvm_eb(CqTsk*, const int32_t* a, int32_t*) {
    if (CqSnd* s = Snd()) s->FadeVolume(a[0], a[1], a[2], a[3], a[4]);
    return PCODE_GO;
}

int32_t Cvm_ec(CqTsk*, const int32_t* a, int32_t* result) {
    if (CqSnd* s = Snd()) *result = s->GetPan(a[0]);
    return PCODE_GO;
}

int32_t Cvm_ed(CqTsk*, const int32_t* a, int32_t*) {
    if (CqSnd* s = Snd()) s->FadePan(a[0], a[1], a[2], a[3], a[4]);
    return PCODE_GO;
}

int32_t Cvm_ee(CqTsk*, const int32_t* a, int32_t* result) {
    if (CqSnd* s = Snd()) *result = s->GetFrequency(a[0]);
    return PCODE_GO;
}

int32_t Cvm_ef(CqTsk*, const int32_t* a, int32_t*) {
    if (CqSnd* s = Snd()) s->FadeFrequency(a[0], a[1], a[2], a[3], a[4]);
    return PCODE_GO;
}

int32_t Cvm_f0(CqTsk*, const int32_t* a, int32_t*) {
    if (CqSnd* s = Snd()) s->Pause(a[0], a[1]);
    return PCODE_GO;
}

int32_t Cvm_f1(CqTsk*, const int32_t* a, int32_t*) {
    // The second argument is fixed at 0; a script cannot choose it.
    if (CqSnd* s = Snd()) s->DeleteSQ(a[0], 0);
    return PCODE_GO;
}

int32_t Cvm_f2(CqTsk*, const int32_t* a, int32_t* result) {
    if (CqSnd* s = Snd()) *result = s->SQExists(a[0]) ? 1 : 0;
    return PCODE_GO;
}

int32_t Cvm_f3(CqTsk*, const int32_t* a, int32_t* result) {
    CqSnd* s = Snd();
    *result = s ? s->FindFreeSQ(a[0], a[1]) : -1;
    return PCODE_GO;
}

int32_t Cvm_f4(CqTsk*, const int32_t* a, int32_t*) {
    if (CqSnd* s = Snd()) s->SwapSQ(a[0], a[1]);
    return PCODE_GO;
}

int32_t Cvm_f5(CqTsk*, const int32_t* a, int32_t*) {
    if (CqSnd* s = Snd()) s->CreateSQ(a[0], a[1]);
    return PCODE_GO;
}

int32_t Cvm_f6(CqTsk* t, const int32_t* a, int32_t*) {
    if (CqSnd* s = Snd()) s->SetSQFileName(a[0], FileArg(t, a[1]).text);
    return PCODE_GO;
}

int32_t Cvm_f7(CqTsk*, const int32_t* a, int32_t*) {
    if (CqSnd* s = Snd()) s->SetSQRange(a[0], a[1], a[2]);
    return PCODE_GO;
}

int32_t Cvm_f8(CqTsk* t, const int32_t* a, int32_t*) {
    CqSnd* s = Snd();
    if (!s) return PCODE_GO;
    const void* steps = StepsArg(t, a[1], a[2]);
    // A load of no steps clears the sequence even without an array; other counts need one.
    if (steps || a[2] <= 0) s->LoadSQSteps(a[0], steps, a[2]);
    return PCODE_GO;
}

int32_t Cvm_f9(CqTsk* t, const int32_t* a, int32_t*) {
    CqSnd* s = Snd();
    if (!s) return PCODE_GO;
    // A null pointer stops the insert whatever the count, where row 248 still lets a count of 0 or
    // less through. With a valid address a count of 0 does reach the facade.
    if (const void* steps = StepsArg(t, a[1], a[2])) s->InsertSQSteps(a[0], steps, a[2]);
    return PCODE_GO;
}

int32_t Cvm_fa(CqTsk* t, const int32_t* a, int32_t* result) {
    if (CqSnd* s = Snd()) *result = s->Open(a[0], FileArg(t, a[1]).text, a[2], static_cast<uint32_t>(a[3]));
    return PCODE_GO;
}

namespace {

// The handler suffix is the call number in hexadecimal: 224 is 0xe0 and 250 is 0xfa.
constexpr SyscallRow kRows[] = {
    {224, Cvm_e0}, {225, Cvm_e1}, {226, Cvm_e2}, {227, Cvm_e3}, {228, Cvm_e4}, {229, Cvm_e5}, {230, Cvm_e6},
    {231, Cvm_e7}, {232, Cvm_e8}, {233, Cvm_e9}, {234, Cvm_ea}, {235, Cvm_eb}, {236, Cvm_ec}, {237, Cvm_ed},
    {238, Cvm_ee}, {239, Cvm_ef}, {240, Cvm_f0}, {241, Cvm_f1}, {242, Cvm_f2}, {243, Cvm_f3}, {244, Cvm_f4},
    {245, Cvm_f5}, {246, Cvm_f6}, {247, Cvm_f7}, {248, Cvm_f8}, {249, Cvm_f9}, {250, Cvm_fa},
};

}  // namespace

void SndSyscallInstall() { SyscallInstall(kRows); }
