// Rows 0 to 35 and 256 to 260: process, messages, 16.16 arithmetic, memory and texts, works
// and flags, files, random numbers, screen mode, shuffles, 16.16 functions, frames, search path.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/CqFile.h"
#include "core/base.h"
#include "core/engine.h"
#include "core/helpers.h"
#include "core/qgapp.h"
#include "platform/win32/crt.h"
#include "platform/win32/user.h"
#include "vm/CqTsk.h"
#include "vm/syscall.h"

namespace {

constexpr size_t SHORT_TEXT = 260;   // file names and short texts
constexpr size_t LONG_TEXT = 1024;   // texts the string rows work on

constexpr double FIXED_ONE = 65536.0;

// A double truncated toward zero into 32 bits; NaN gives 0, the ends clamp.
int32_t Truncate(double v) {
    // NaN has to be caught first: clamp would let it through, and converting it to an integer is
    // undefined.
    if (std::isnan(v)) return 0;
    return int32_t(std::clamp(v, -2147483648.0, 2147483647.0));
}

// A function value back to 16.16: through single precision, rounded with halves toward zero.
int32_t FixedResult(double v) {
    return RoundToInt(float(std::clamp(v * FIXED_ONE, -4294967296.0, 4294967296.0)));
}

// 16.16 to double, exact for every input: 98304 becomes 1.5.
double Fixed(int32_t a) { return a / FIXED_ONE; }

// Shuffles in an aligned copy, because a script address need not be aligned for T. Single bytes
// have no such need, and Cvm_18 shuffles them in place.
template <class T>
void ShuffleAt(uint8_t* p, int32_t n) {
    std::vector<T> items(static_cast<size_t>(n));
    std::memcpy(items.data(), p, size_t(n) * sizeof(T));
    SuffleBuffer(items.data(), n);
    std::memcpy(p, items.data(), size_t(n) * sizeof(T));
}

// Shared body of rows 25 to 33: 16.16 in, F in double, 16.16 out. Square of 98304 (1.5) gives
// 2.25, stored as 147456. The trigonometric rows work in radians.
template <double (*F)(double)>
int32_t FixedFunction(CqTsk*, const int32_t* a, int32_t* result) {
    *result = FixedResult(F(Fixed(a[0])));
    return PCODE_GO;
}

// The standard functions are overloaded; these wrappers give each one a single double signature
// that can serve as a template argument.
double Sin(double x) { return std::sin(x); }
double Cos(double x) { return std::cos(x); }
double Tan(double x) { return std::tan(x); }
double Asin(double x) { return std::asin(x); }
double Acos(double x) { return std::acos(x); }
double Atan(double x) { return std::atan(x); }
double Sqrt(double x) { return std::sqrt(x); }
double Square(double x) { return x * x; }
double Cube(double x) { return x * x * x; }

}  // namespace

int32_t Cvm_00(CqTsk*, const int32_t*, int32_t*) { return PCODE_GO; }

int32_t Cvm_01(CqTsk*, const int32_t*, int32_t*) {
    // The quitting state is set before the close message is posted, so it is in place when the
    // window handles WM_CLOSE. Posting returns at once, and PCODE_END then ends the caller.
    qgapp.dwState |= STATE_QUITTING;
    if (qgapp.hWnd) PostMessageA(qgapp.hWnd, WM_CLOSE, 0, 0);
    return PCODE_END;
}

int32_t Cvm_02(CqTsk*, const int32_t* a, int32_t*) {
    ErrorBox("%d", a[0]);
    return PCODE_GO;
}

int32_t Cvm_03(CqTsk* t, const int32_t* a, int32_t*) {
    char text[SHORT_TEXT];
    t->GetText(a[0], text, sizeof text);
    // The script's text is passed as an argument, not as the format, so percent signs in it are
    // shown as they are.
    ErrorBox("%s", text);
    return PCODE_GO;
}

// 16.16 product: 98304 (1.5) times 131072 (2.0) gives 196608 (3.0). A product too large for the
// format clamps, so 300.0 times 300.0 gives 2147483647.
int32_t Cvm_04(CqTsk*, const int32_t* a, int32_t* result) {
    *result = Truncate(Fixed(a[1]) * Fixed(a[0]) * FIXED_ONE);
    return PCODE_GO;
}

// 16.16 quotient of a0 by a1: 196608 by 131072 gives 98304 (1.5). A zero divisor answers the raw
// value 1, the smallest positive step.
int32_t Cvm_05(CqTsk*, const int32_t* a, int32_t* result) {
    *result = a[1] == 0 ? 1 : Truncate(Fixed(a[0]) / Fixed(a[1]) * FIXED_ONE);
    return PCODE_GO;
}

// Copy a2 bytes from a1 to a0; the ranges may overlap.
int32_t Cvm_06(CqTsk* t, const int32_t* a, int32_t*) {
    if (!a[0] || !a[1] || a[2] <= 0) return PCODE_GO;
    uint8_t* dst = t->ScriptPtr(a[0], a[2]);
    const uint8_t* src = t->ScriptPtr(a[1], a[2]);
    // Both ranges must be valid over the full length; otherwise nothing is copied, not even a
    // part.
    if (dst && src) std::memmove(dst, src, size_t(a[2]));
    return PCODE_GO;
}

// Fill a2 elements of a3 bytes at a0 with a1.
int32_t Cvm_07(CqTsk* t, const int32_t* a, int32_t*) {
    const int32_t n = a[2], width = a[3];
    if (!a[0] || n <= 0 || (width != 1 && width != 2 && width != 4)) return PCODE_GO;
    // Multiplied in 64 bits: 1073741824 elements of 4 bytes would wrap to 0 in 32 bits and pass as
    // an empty range.
    uint8_t* p = t->ScriptPtr(a[0], int64_t(n) * width);
    if (!p) return PCODE_GO;
    uint8_t element[4];
    // Splits the value low byte first, so narrow elements take its low end: 0x1234 with width 2 is
    // written as 34 12.
    for (int k = 0; k < 4; ++k) element[k] = uint8_t(uint32_t(a[1]) >> (8 * k));
    for (int32_t i = 0; i < n; ++i) std::memcpy(p + size_t(i) * width, element, size_t(width));
    return PCODE_GO;
}

// Rows 8 and 9: the destination keeps its form.
static int32_t CopyOrAppend(CqTsk* t, const int32_t* a, bool append) {
    if (!a[0] || !a[1]) return PCODE_GO;
    char src[LONG_TEXT], dst[LONG_TEXT];
    // The destination is read raw so that its stored form can be recognised. Row 8 needs this as
    // well, although it discards the old text itself.
    if (!t->GetText(a[1], src, sizeof src) || !t->GetRawText(a[0], dst, sizeof dst)) return PCODE_GO;
    // Has to be tested before the next line unshifts dst in place. Joining then happens in plain
    // form, and the result is shifted back if the old text was.
    const bool shifted = CqTsk::IsShifted(dst);
    CqTsk::UnshiftStr(dst, sizeof dst, dst);
    if (append) {
        const size_t n = std::strlen(dst);
        CopyText(dst + n, sizeof dst - n, src);
    } else {
        CopyText(dst, sizeof dst, src);
    }
    if (shifted) CqTsk::ShiftStr(dst, sizeof dst, dst);
    t->PutText(a[0], dst);
    return PCODE_GO;
}

int32_t Cvm_08(CqTsk* t, const int32_t* a, int32_t*) { return CopyOrAppend(t, a, false); }
int32_t Cvm_09(CqTsk* t, const int32_t* a, int32_t*) { return CopyOrAppend(t, a, true); }

// Answers 1 for equal texts, the reverse of strcmp. A null or unreadable address leaves the 0
// already in result.
int32_t Cvm_0a(CqTsk* t, const int32_t* a, int32_t* result) {
    char x[LONG_TEXT], y[LONG_TEXT];
    if (a[0] && a[1] && t->GetText(a[0], x, sizeof x) && t->GetText(a[1], y, sizeof y))
        *result = std::strcmp(x, y) == 0;
    return PCODE_GO;
}

// Text length in bytes, not counting one trailing 0x01 byte: "ab" followed by 0x01 gives 2. The
// count is bounded by the readable span, so a text without a terminator is not read past it.
int32_t Cvm_0b(CqTsk* t, const int32_t* a, int32_t* result) {
    int32_t avail;
    const char* p = reinterpret_cast<const char*>(t->ScriptSpan(a[0], &avail));
    if (!p) return PCODE_GO;
    const size_t n = strnlen(p, size_t(avail));
    *result = int32_t(n > 0 && p[n - 1] == '\x01' ? n - 1 : n);
    return PCODE_GO;
}

// Stores the shifted form of text a1 at a0; the raw read hands ShiftStr the text as it stands in
// memory.
int32_t Cvm_0c(CqTsk* t, const int32_t* a, int32_t*) {
    char text[LONG_TEXT];
    if (!a[0] || !t->GetRawText(a[1], text, sizeof text)) return PCODE_GO;
    CqTsk::ShiftStr(text, sizeof text, text);
    t->PutText(a[0], text);
    return PCODE_GO;
}

int32_t Cvm_0d(CqTsk* t, const int32_t* a, int32_t*) {
    char text[LONG_TEXT];
    if (!a[0] || !t->GetText(a[1], text, sizeof text)) return PCODE_GO;
    t->PutText(a[0], text);
    return PCODE_GO;
}

int32_t Cvm_0e(CqTsk*, const int32_t* a, int32_t* result) {
    *result = CqTsk::WorkGet(a[0]);
    return PCODE_GO;
}

int32_t Cvm_0f(CqTsk*, const int32_t* a, int32_t*) {
    CqTsk::WorkSet(a[0], a[1]);
    return PCODE_GO;
}

// Sets works a0 to a1 to a2, all or nothing: a range of 500 to 600 reaches past the last work and
// changes none.
int32_t Cvm_10(CqTsk*, const int32_t* a, int32_t*) {
    if (0 <= a[0] && a[0] <= a[1] && a[1] < WORK_COUNT)
        for (int32_t i = a[0]; i <= a[1]; ++i) CqTsk::WorkSet(i, a[2]);
    return PCODE_GO;
}

int32_t Cvm_11(CqTsk*, const int32_t* a, int32_t* result) {
    *result = CqTsk::FlagGet(a[0]);
    return PCODE_GO;
}

int32_t Cvm_12(CqTsk*, const int32_t* a, int32_t*) {
    CqTsk::FlagSet(a[0], a[1] != 0);
    return PCODE_GO;
}

// Unlike the works in Cvm_10, a flag range is clipped to the store: -5 to 3 sets flags 0 to 3.
int32_t Cvm_13(CqTsk*, const int32_t* a, int32_t*) {
    if (a[0] > a[1]) return PCODE_GO;
    const int32_t from = std::max(a[0], 0), to = std::min(a[1], FLAG_COUNT - 1);
    for (int32_t i = from; i <= to; ++i) CqTsk::FlagSet(i, a[2] != 0);
    return PCODE_GO;
}

int32_t Cvm_14(CqTsk* t, const int32_t* a, int32_t* result) {
    char name[SHORT_TEXT];
    if (!t->GetText(a[0], name, sizeof name) || !name[0]) return PCODE_GO;
    CqFile file;
    file.UseAppPaths();
    *result = file.Exists(name) ? 1 : 0;
    return PCODE_GO;
}

int32_t Cvm_15(CqTsk* t, const int32_t* a, int32_t* result) {
    char name[SHORT_TEXT];
    t->GetText(a[0], name, sizeof name);
    *result = NumberInPath(name);
    return PCODE_GO;
}

int32_t Cvm_16(CqTsk*, const int32_t* a, int32_t* result) {
    if (a[0] == 0) return PCODE_GO;
    // The absolute value is taken in 64 bits because that of -2147483648 does not fit in 32. So -6
    // and 6 both give a range of 6, and 0 has returned above, before it could be a divisor.
    const int64_t range = std::abs(int64_t(a[0]));
    *result = int32_t(crt::rand() % range);
    return PCODE_GO;
}

// Screen-mode toggle; without a display device it only yields.
int32_t Cvm_17(CqTsk*, const int32_t*, int32_t*) {
    if (Engine().toggleWindowed) Engine().toggleWindowed();
    return PCODE_YIELD;
}

int32_t Cvm_18(CqTsk* t, const int32_t* a, int32_t*) {
    const int32_t n = a[1], width = a[2];
    // Fewer than two elements have no order to change.
    if (n < 2 || (width != 1 && width != 2 && width != 4)) return PCODE_GO;
    uint8_t* p = t->ScriptPtr(a[0], int64_t(n) * width);
    if (!p) return PCODE_GO;
    if (width == 1) SuffleBuffer(p, n);
    else if (width == 2) ShuffleAt<uint16_t>(p, n);
    else ShuffleAt<uint32_t>(p, n);
    return PCODE_GO;
}

int32_t Cvm_19(CqTsk* t, const int32_t* a, int32_t* r) { return FixedFunction<Sin>(t, a, r); }
int32_t Cvm_1a(CqTsk* t, const int32_t* a, int32_t* r) { return FixedFunction<Cos>(t, a, r); }
int32_t Cvm_1b(CqTsk* t, const int32_t* a, int32_t* r) { return FixedFunction<Tan>(t, a, r); }
int32_t Cvm_1c(CqTsk* t, const int32_t* a, int32_t* r) { return FixedFunction<Asin>(t, a, r); }
int32_t Cvm_1d(CqTsk* t, const int32_t* a, int32_t* r) { return FixedFunction<Acos>(t, a, r); }
int32_t Cvm_1e(CqTsk* t, const int32_t* a, int32_t* r) { return FixedFunction<Atan>(t, a, r); }
int32_t Cvm_1f(CqTsk* t, const int32_t* a, int32_t* r) { return FixedFunction<Sqrt>(t, a, r); }
int32_t Cvm_20(CqTsk* t, const int32_t* a, int32_t* r) { return FixedFunction<Square>(t, a, r); }
int32_t Cvm_21(CqTsk* t, const int32_t* a, int32_t* r) { return FixedFunction<Cube>(t, a, r); }

// Frames for a0 seconds (16.16) at 60 frames a second divided by the frame mode.
int32_t Cvm_22(CqTsk*, const int32_t* a, int32_t* result) {
    int64_t mode = qgapp.nFrameMode;
    // Any other frame mode counts as 2, which also rules out a division by zero.
    if (mode != 1 && mode != 2 && mode != 3 && mode != 6) mode = 2;
    const int64_t frames = int64_t(a[0]) * 60 / (65536 * mode);
    *result = a[0] != 0 && frames < 1 ? 1 : int32_t(frames);
    return PCODE_GO;
}

int32_t Cvm_23(CqTsk* t, const int32_t* a, int32_t*) {
    char path[SHORT_TEXT] = "";
    // A null address leaves path empty, which clears the search path.
    if (a[0]) t->GetText(a[0], path, sizeof path);
    CopyText(qgapp.szPath[1], sizeof qgapp.szPath[1], path);
    return PCODE_GO;
}

namespace {

// Rows are decimal while the handler suffixes are hexadecimal, so row 16 is Cvm_10. Rows 256 to
// 260 share the handler that does nothing; unlike empty rows, they still give SyscallGet a handler
// to return.
constexpr SyscallRow kCoreRows[] = {
    {0, Cvm_00},   {1, Cvm_01},   {2, Cvm_02},   {3, Cvm_03},   {4, Cvm_04},   {5, Cvm_05},
    {6, Cvm_06},   {7, Cvm_07},   {8, Cvm_08},   {9, Cvm_09},   {10, Cvm_0a},  {11, Cvm_0b},
    {12, Cvm_0c},  {13, Cvm_0d},  {14, Cvm_0e},  {15, Cvm_0f},  {16, Cvm_10},  {17, Cvm_11},
    {18, Cvm_12},  {19, Cvm_13},  {20, Cvm_14},  {21, Cvm_15},  {22, Cvm_16},  {23, Cvm_17},
    {24, Cvm_18},  {25, Cvm_19},  {26, Cvm_1a},  {27, Cvm_1b},  {28, Cvm_1c},  {29, Cvm_1d},
    {30, Cvm_1e},  {31, Cvm_1f},  {32, Cvm_20},  {33, Cvm_21},  {34, Cvm_22},  {35, Cvm_23},
    {256, Cvm_00}, {257, Cvm_00}, {258, Cvm_00}, {259, Cvm_00}, {260, Cvm_00},
};

}  // namespace

// The span refers to a constant array with static lifetime, so it stays valid after the return.
std::span<const SyscallRow> SyscallCoreRows() { return kCoreRows; }
