// Error reports, the block allocator and the path, number and text helpers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/win32/types.h"

// Size of every report text and of the engine's path buffers.
constexpr int REPORT_SIZE = 260;
constexpr int PATH_SIZE = 260;

// Formats into 260 bytes (cut on a whole character) and shows a task-modal, topmost box
// captioned with the game title; a full-screen running window is minimised first.
int ErrorBox(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same with no caption and never minimising (allocator, raw file I/O, worker threads).
int ErrorBoxPlain(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Fixed blocks of 1 to 0x0FFFFFFF bytes, not cleared; the tag names "Class::Method". A size
// of 0 or less, or above the limit, is reported as a size error and answers null.
constexpr int32_t MEM_MAX_SIZE = 0x0FFFFFFF;
void* MemAlloc(int32_t size, const char* tag);
void MemFreeBlock(void** block);
// Frees the block the variable points at and clears the variable; null is ignored.
template <class T>
void MemFree(T** variable) {
    void* p = *variable;
    MemFreeBlock(&p);
    *variable = nullptr;
}

// out = dir + '\' (unless dir ends in one) + name. Returns out, or null (out left empty)
// when the result does not fit in outSize bytes.
char* JoinPath(const char* dir, const char* name, char* out, size_t outSize);
// which 1 or 2: JoinPath with qgapp's search path 0 or 1 when that path is set; otherwise a
// plain copy of the name. Returns out, or null when the result does not fit.
char* PrefixPath(const char* name, char* out, size_t outSize, int which);
// The first run of digits after the last backslash, or -1; saturates at INT32_MAX.
int32_t NumberInPath(const char* text);
// Writes n (1 to 10) full-width Shift-JIS digits and a terminator; out needs 2n + 1 bytes.
// Returns the last digit written, or 0 when n is out of range (out untouched).
int32_t FullWidthNumber(int32_t value, char* out, int n);
// Code page 932 <-> UTF-16. size is the output size in bytes or characters, -1 meaning
// "as long as the input needs"; the output is always terminated and never cut inside a
// character. Nothing happens when either pointer is null or the size is 0.
void WideToMultiByte(char* out, const WCHAR* text, int size);
void MultiByteToWide(WCHAR* out, const char* text, int size);

// Length of the longest prefix of text[0..n) that does not end inside a two-byte
// code page 932 character.
size_t Cp932WholeLength(const char* text, size_t n);
// Copies at most outSize - 1 bytes, cut on a whole character, and terminates.
void CopyText(char* out, size_t outSize, const char* text);
