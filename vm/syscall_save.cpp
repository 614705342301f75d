// Rows 208 to 218: the save store. Every row answers go on; with no save store a row does
// nothing and leaves the result 0.
#include <cstring>

#include "core/CqBup.h"
#include "core/base.h"
#include "core/qgapp.h"
#include "vm/CqTsk.h"
#include "vm/CqTskMng.h"
#include "vm/syscall.h"
#include "vm/syscall_save.h"

namespace {

constexpr size_t SHORT_TEXT = 260;

// The pointer is read anew on each call, so a handler sees the store as it is at that moment, and
// null when there is none.
CqBup* Bup() { return qgapp.pBup; }

int32_t Cvm_d0(CqTsk*, const int32_t* a, int32_t*) {
    if (CqBup* b = Bup()) b->Save(a[0]);  // the outcome is read with row 218
    return PCODE_GO;
}

int32_t Cvm_d1(CqTsk*, const int32_t* a, int32_t*) {
    if (CqBup* b = Bup()) b->Load(a[0]);
    return PCODE_GO;
}

int32_t Cvm_d2(CqTsk*, const int32_t* a, int32_t*) {
    if (CqBup* b = Bup()) b->CaptureState(a[0]);
    return PCODE_GO;
}

int32_t Cvm_d3(CqTsk*, const int32_t* a, int32_t*) {
    if (CqBup* b = Bup()) b->CaptureSettings(a[0]);
    return PCODE_GO;
}

int32_t Cvm_d4(CqTsk*, const int32_t* a, int32_t*) {
    if (CqBup* b = Bup()) b->CaptureImage(a[0]);
    return PCODE_GO;
}

// The comments are copied as they stand (a shifted text stays shifted); address 0 keeps one.
int32_t Cvm_d5(CqTsk* t, const int32_t* a, int32_t*) {
    CqBup* b = Bup();
    if (!b) return PCODE_GO;
    char texts[4][SHORT_TEXT];
    // Entries start null and point into texts once a copy succeeds. A failed GetRawText leaves
    // null just as SCRIPT_NULL does, so one unreadable address does not hold back the other three
    // comments.
    const char* given[4] = {};
    for (int i = 0; i < 4; ++i)
        if (a[1 + i] != SCRIPT_NULL && t->GetRawText(a[1 + i], texts[i], SHORT_TEXT)) given[i] = texts[i];
    b->SetComments(a[0], given[0], given[1], given[2], given[3]);
    return PCODE_GO;
}

int32_t Cvm_d6(CqTsk*, const int32_t* a, int32_t*) {
    if (CqBup* b = Bup()) b->RestoreState(a[0]);
    return PCODE_GO;
}

int32_t Cvm_d7(CqTsk*, const int32_t* a, int32_t*) {
    if (CqBup* b = Bup()) b->ApplySettings(a[0]);
    return PCODE_GO;
}

int32_t Cvm_d8(CqTsk* t, const int32_t* a, int32_t*) {
    CqBup* b = Bup();
    const uint8_t* p = t->ScriptPtr(a[2], 16);
    if (!b || !p) return PCODE_GO;
    // The four words are built low byte first, which needs no alignment of the script address. The
    // top byte is widened to unsigned before the shift so that it can fill the sign bit: F0 FF FF
    // FF gives 0xFFFFFFF0, which is -16.
    int32_t rect[4];
    for (int i = 0; i < 4; ++i)
        rect[i] = int32_t(p[4 * i] | (p[4 * i + 1] << 8) | (p[4 * i + 2] << 16) | (uint32_t(p[4 * i + 3]) << 24));
    b->DrawImage(a[0], a[1], rect);
    return PCODE_GO;
}

int32_t Cvm_d9(CqTsk* t, const int32_t* a, int32_t*) {
    CqBup* b = Bup();
    char text[SHORT_TEXT];
    // PutText runs after GetInfoText has succeeded; otherwise text is uninitialised and the
    // script's buffer stays as it was.
    if (b && b->GetInfoText(a[0], a[1], text, sizeof text)) t->PutText(a[2], text);
    return PCODE_GO;
}

int32_t Cvm_da(CqTsk*, const int32_t* a, int32_t* result) {
    if (CqBup* b = Bup()) *result = b->GetStatus(a[0]);
    return PCODE_GO;
}

constexpr SyscallRow kRows[] = {
    {208, Cvm_d0}, {209, Cvm_d1}, {210, Cvm_d2}, {211, Cvm_d3}, {212, Cvm_d4}, {213, Cvm_d5},
    {214, Cvm_d6}, {215, Cvm_d7}, {216, Cvm_d8}, {217, Cvm_d9}, {218, Cvm_da},
};

// The manager is looked up when the store calls, not when the link is made. Without one the answer
// is false.
bool TaskSave(uint8_t* block, size_t size, int kind) {
    return qgapp.pTskMng && qgapp.pTskMng->SaveAll(block, size, kind);
}

bool TaskLoad(const uint8_t* block, size_t size, int kind) {
    return qgapp.pTskMng && qgapp.pTskMng->LoadAll(block, size, kind);
}

}  // namespace

std::span<const SyscallRow> SyscallSaveRows() { return kRows; }

// Links() is reached through the class and needs no store object. The reference matters: assigning
// to a copy would leave the store unlinked.
void SyscallLinkSaveStore() {
    CqBupLinks& links = CqBup::Links();
    links.TaskSave = TaskSave;
    links.TaskLoad = TaskLoad;
}
