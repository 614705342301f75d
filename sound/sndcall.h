// System calls 224 to 250: the sound facade for scripts. Every row goes on (answers 1); with
// no sound facade a row does nothing and leaves its result 0 (226 and 243 leave -1).
#pragma once
#include <cstdint>

// A forward declaration is enough here, since the handlers take the task only by pointer.
class CqTsk;

// The handlers receive no argument count, so the caller must supply as many words as the row
// reads. Rows that leave the result alone rely on the caller to have set it to 0 beforehand.
int32_t Cvm_e0(CqTsk* task, const int32_t* args, int32_t* result);
int32_t Cvm_e1(CqTsk* task, const int32_t* args, int32_t* result);
int32_t Cvm_e2(CqTsk* task, const int32_t* args, int32_t* result);
int32_t Cvm_e3(CqTsk* task, const int32_t* args, int32_t* result);
// args[1] is the script address of a file name, not a host pointer; the handler needs the task to
// resolve it.
int32_t Cvm_e4(CqTsk* task, const int32_t* args, int32_t* result);
int32_t Cvm_e5(CqTsk* task, const int32_t* args, int32_t* result);
int32_t Cvm_e6(CqTsk* task, const int32_t* args, int32_t* result);
int32_t Cvm_e7(CqTsk* task, const int32_t* args, int32_t* result);
int32_t Cvm_e8(CqTsk* task, const int32_t* args, int32_t* result);
int32_t Cvm_e9(CqTsk* task, const int32_t* args, int32_t* result);
int32_t Cvm_ea(CqTsk* task, const int32_t* args, int32_t* result);
// Reads five words, args[0] to args[4], as do rows 237 and 239; no row reads more.
int32_t Cvm_eb(CqTsk* task, const int32_t* args, int32_t* result);
int32_t Cvm_ec(CqTsk* task, const int32_t* args, int32_t* result);
int32_t Cvm_ed(CqTsk* task, const int32_t* args, int32_t* result);
int32_t Cvm_ee(CqTsk* task, const int32_t* args, int32_t* result);
int32_t Cvm_ef(CqTsk* task, const int32_t* args, int32_t* result);
int32_t Cvm_f0(CqTsk* task, const int32_t* args, int32_t* result);
int32_t Cvm_f1(CqTsk* task, const int32_t* args, int32_t* result);
int32_t Cvm_f2(CqTsk* task, const int32_t* args, int32_t* result);
int32_t Cvm_f3(CqTsk* task, const int32_t* args, int32_t* result);
int32_t Cvm_f4(CqTsk* task, const int32_t* args, int32_t* result);
int32_t Cvm_f5(CqTsk* task, const int32_t* args, int32_t* result);
int32_t Cvm_f6(CqTsk* task, const int32_t* args, int32_t* result);
int32_t Cvm_f7(CqTsk* task, const int32_t* args, int32_t* result);
// args[1] is the script address of the steps and args[2] their count, not a size in bytes.
int32_t Cvm_f8(CqTsk* task, const int32_t* args, int32_t* result);
int32_t Cvm_f9(CqTsk* task, const int32_t* args, int32_t* result);
int32_t Cvm_fa(CqTsk* task, const int32_t* args, int32_t* result);

// Puts rows 224 to 250 into the system-call table.
void SndSyscallInstall();
