// The system-call table: 320 rows of Cvm_ handlers, filled family by family.
#pragma once
#include <cstdint>
#include <span>

class CqTsk;

constexpr int32_t SYSCALL_ROWS = 320;
constexpr int32_t SYSCALL_ARGS = 32;

// task: the caller; args: 32 words, the call's arguments first, the rest 0; result: the
// result slot on the caller's stack, already 0. Answers PCODE_GO, PCODE_YIELD or a negative
// value (the caller ends). A handler that re-creates its caller must not touch result after.
using SyscallHandler = int32_t (*)(CqTsk* task, const int32_t* args, int32_t* result);

struct SyscallRow {
    int32_t row;
    SyscallHandler handler;
};

// n words at a script address read into (written from) an aligned copy; reading is false, with
// out untouched, when the address does not hold them, and writing then does nothing.
bool ReadScriptWords(CqTsk* task, int32_t address, int32_t* out, int32_t n);
void WriteScriptWords(CqTsk* task, int32_t address, const int32_t* words, int32_t n);

// The handler of a row, or null for an empty row or a row outside the table.
SyscallHandler SyscallGet(int32_t row);
// Fills (or, with a null handler, empties) rows over what the families put there, as an
// edition's variants do; rows outside the table are ignored.
void SyscallInstall(std::span<const SyscallRow> rows);

// The families of this library, one registration point each; the table is filled from them
// at first use. The families of the libraries above (display 64 to 178, sound 224 to 250,
// mahjong 255, network 288 to 295) install their rows with SyscallInstall from the install
// function that the programs call before AppMain.
std::span<const SyscallRow> SyscallCoreRows();     // 0 to 35, 256 to 260
std::span<const SyscallRow> SyscallInputRows();    // 48 to 55
std::span<const SyscallRow> SyscallTaskRows();     // 192 to 204
std::span<const SyscallRow> SyscallSaveRows();     // 208 to 218
