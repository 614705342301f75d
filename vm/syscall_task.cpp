// Rows 192 to 204: the task table seen from a script.
#include "core/base.h"
#include "vm/CqTsk.h"
#include "vm/CqTskTable.h"
#include "vm/syscall.h"

// A task that deletes itself, its image owner or its own id here is taken out of the table at
// once and deleted when its run returns; its tick stops right after the call.

int32_t Cvm_c0(CqTsk* t, const int32_t* a, int32_t*) {
    if (a[0] == t->Id()) return PCODE_END;
    if (CqTskTable* table = t->Table()) table->Delete(a[0]);
    return PCODE_GO;
}

int32_t Cvm_c1(CqTsk* t, const int32_t* a, int32_t* result) {
    *result = t->Table() && t->Table()->Exists(a[0]);
    return PCODE_GO;
}

int32_t Cvm_c2(CqTsk* t, const int32_t* a, int32_t* result) {
    *result = t->Table() ? t->Table()->FindFree(a[0], a[1]) : -1;
    return PCODE_GO;
}

int32_t Cvm_c3(CqTsk* t, const int32_t* a, int32_t*) {
    if (CqTskTable* table = t->Table()) table->Swap(a[0], a[1]);
    return PCODE_GO;
}

int32_t Cvm_c4(CqTsk* t, const int32_t* a, int32_t* result) {
    char name[PATH_SIZE];
    if (t->Table() && t->GetText(a[1], name, sizeof name))
        *result = t->Table()->IsNamed(a[0], name, a[2]);
    return PCODE_GO;
}

int32_t Cvm_c5(CqTsk* t, const int32_t* a, int32_t* result) {
    *result = t->Table() ? int32_t(t->Table()->GetFlags(a[0])) : 0;
    return PCODE_GO;
}

int32_t Cvm_c6(CqTsk* t, const int32_t* a, int32_t*) {
    if (CqTskTable* table = t->Table()) table->SetFlags(a[0], uint32_t(a[1]));
    return PCODE_GO;
}

int32_t Cvm_c7(CqTsk* t, const int32_t* a, int32_t* result) {
    char name[PATH_SIZE];
    if (t->Table() && t->GetText(a[1], name, sizeof name))
        *result = t->Table()->Start(a[0], name, a[2], uint32_t(a[3]));
    return PCODE_GO;
}

int32_t Cvm_c8(CqTsk* t, const int32_t* a, int32_t* result) {
    const int32_t owner = t->OwnsImage() ? t->Id() : t->Owner();
    if (t->Table()) *result = t->Table()->StartAt(a[0], owner, a[1], uint32_t(a[2]));
    return PCODE_GO;
}

// Chain: the caller is re-created from another program; its stack and image are new, so
// nothing is written to the old result slot.
int32_t Cvm_c9(CqTsk* t, const int32_t* a, int32_t*) {
    char file[PATH_SIZE], current[PATH_SIZE];
    t->GetText(a[0], file, sizeof file);
    int32_t number;
    t->GetName(current, &number);
    const int32_t previous = NumberInPath(current);
    if (!t->Create(file, 0, uint32_t(a[2]))) return PCODE_END;
    t->SetParam(TSK_PARAM_PREVIOUS, previous);
    return PCODE_YIELD;
}

int32_t Cvm_ca(CqTsk* t, const int32_t* a, int32_t*) {
    if (CqTskTable* table = t->Table()) table->Pause(a[0], a[1]);
    return PCODE_GO;
}

int32_t Cvm_cb(CqTsk* t, const int32_t*, int32_t* result) {
    *result = t->Id();
    return PCODE_GO;
}

int32_t Cvm_cc(CqTsk* t, const int32_t* a, int32_t*) {
    if (a[0] < 0) {
        t->SetWait(a[1]);
        return PCODE_YIELD;
    }
    if (CqTskTable* table = t->Table()) table->SetWait(a[0], a[1]);
    return PCODE_GO;
}

namespace {

constexpr SyscallRow kTaskRows[] = {
    {192, Cvm_c0}, {193, Cvm_c1}, {194, Cvm_c2}, {195, Cvm_c3}, {196, Cvm_c4},
    {197, Cvm_c5}, {198, Cvm_c6}, {199, Cvm_c7}, {200, Cvm_c8}, {201, Cvm_c9},
    {202, Cvm_ca}, {203, Cvm_cb}, {204, Cvm_cc},
};

}  // namespace

std::span<const SyscallRow> SyscallTaskRows() { return kTaskRows; }
