// Rows 48 to 55: rectangle lists, press results, origins and cursors of the input object.
// Without an input object the rows do nothing and leave the result 0.
#include <cstring>
#include <vector>

#include "core/CqIpt.h"
#include "core/qgapp.h"
#include "vm/CqTsk.h"
#include "vm/syscall.h"

int32_t Cvm_30(CqTsk* t, const int32_t* a, int32_t* result) {
    if (!qgapp.pIpt || a[1] < 1) return PCODE_GO;
    const uint8_t* p = t->ScriptPtr(a[2], int64_t(a[1]) * int64_t(sizeof(RECT)));
    if (!p) return PCODE_GO;
    std::vector<RECT> rects(static_cast<size_t>(a[1]));
    std::memcpy(rects.data(), p, rects.size() * sizeof(RECT));
    *result = qgapp.pIpt->SetRectList(a[0], a[1], rects.data()) ? 1 : 0;
    return PCODE_GO;
}

int32_t Cvm_31(CqTsk* t, const int32_t* a, int32_t*) {
    if (!qgapp.pIpt) return PCODE_GO;
    int32_t results[4];
    qgapp.pIpt->GetResults(a[0], results);
    WriteScriptWords(t, a[1], results, 4);
    return PCODE_GO;
}

int32_t Cvm_32(CqTsk* t, const int32_t* a, int32_t* result) {
    POINT origin{0, 0};
    if (!qgapp.pIpt || !t->ScriptPtr(a[1], 8)) return PCODE_GO;
    *result = qgapp.pIpt->GetOrigin(a[0], &origin) ? 1 : 0;
    const int32_t words[2] = {origin.x, origin.y};
    if (*result) WriteScriptWords(t, a[1], words, 2);
    return PCODE_GO;
}

int32_t Cvm_33(CqTsk* t, const int32_t* a, int32_t* result) {
    int32_t words[2];
    if (!qgapp.pIpt || !ReadScriptWords(t, a[1], words, 2)) return PCODE_GO;
    const POINT origin{words[0], words[1]};
    *result = qgapp.pIpt->SetOrigin(a[0], &origin) ? 1 : 0;
    return PCODE_GO;
}

int32_t Cvm_34(CqTsk*, const int32_t*, int32_t*) {
    if (qgapp.pIpt) qgapp.pIpt->ResetResults();
    return PCODE_GO;
}

// The cursor description is an entry sequence; the sequence checks it against the bytes that
// lie between the address and the end of its region.
int32_t Cvm_36(CqTsk* t, const int32_t* a, int32_t*) {
    if (!qgapp.pIpt) return PCODE_GO;
    int32_t avail = 0;
    const uint8_t* data = a[1] ? t->ScriptSpan(a[1], &avail) : nullptr;
    if (a[1] && !data) return PCODE_GO;
    qgapp.pIpt->SetCursor(a[0], data, size_t(avail));
    return PCODE_GO;
}

int32_t Cvm_37(CqTsk*, const int32_t* a, int32_t* result) {
    if (!qgapp.pIpt) return PCODE_GO;
    const int32_t requested = int32_t(qgapp.pIpt->GetCursorSet().GetRequested() & CURSOR_INDEX_MASK);
    *result = requested;
    if (a[0] != requested || a[0] < 0) qgapp.pIpt->SelectCursor(uint32_t(a[0]) | CURSOR_CHANGED);
    return PCODE_GO;
}

namespace {

constexpr SyscallRow kInputRows[] = {
    {48, Cvm_30}, {49, Cvm_31}, {50, Cvm_32}, {51, Cvm_33}, {52, Cvm_34}, {54, Cvm_36}, {55, Cvm_37},
};

}  // namespace

std::span<const SyscallRow> SyscallInputRows() { return kInputRows; }
