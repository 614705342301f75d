#include "simple/syscall_simple.h"

#include <vector>

#include "core/helpers.h"
#include "core/qgapp.h"
#include "display/CqDisp.h"
#include "vm/CqTsk.h"
#include "vm/syscall.h"

namespace {

CqDisp* Disp() { return qgapp.pDisp; }

// n words at a script address into buffer, or null when the address does not hold them.
const int32_t* Words(CqTsk* t, int32_t a, int32_t* buffer, int32_t n) {
    return ReadScriptWords(t, a, buffer, n) ? buffer : nullptr;
}

// n script values times a unit as floats, the rest of the four 0; null for a bad address.
const float* Scaled(CqTsk* t, int32_t a, int32_t n, float unit, float* out) {
    int32_t w[4] = {};
    if (!ReadScriptWords(t, a, w, n)) return nullptr;
    for (int i = 0; i < 4; ++i) out[i] = i < n ? static_cast<float>(w[i]) * unit : 0.0f;
    return out;
}

// Rows 81 to 85 and 98 to 100 in whole numbers: every object of this edition is a 2D one.
int32_t Cvm_51(CqTsk* t, const int32_t* a, int32_t*) {
    if (!Disp()) return PCODE_GO;
    int32_t w[4][3];
    Disp()->TweenPosition(a[0], Words(t, a[1], w[0], 3), Words(t, a[2], w[1], 3), Words(t, a[3], w[2], 3),
                          Words(t, a[4], w[3], 3), a[5], static_cast<uint32_t>(a[6]));
    return PCODE_GO;
}

int32_t Cvm_52(CqTsk* t, const int32_t* a, int32_t*) {
    if (!Disp()) return PCODE_GO;
    constexpr float kRadiansPerDegree = 0.017453292f;
    float from[4], to[4];
    int32_t c[2][3];
    Disp()->TweenRotation(a[0], Scaled(t, a[1], 3, kRadiansPerDegree, from), Scaled(t, a[2], 3, kRadiansPerDegree, to),
                          Words(t, a[3], c[0], 3), Words(t, a[4], c[1], 3), a[5], static_cast<uint32_t>(a[6]));
    return PCODE_GO;
}

int32_t Cvm_53(CqTsk* t, const int32_t* a, int32_t*) {
    if (!Disp()) return PCODE_GO;
    float from[4], to[4];
    int32_t c[2][4];
    Disp()->TweenScale(a[0], Scaled(t, a[1], 4, 0.001f, from), Scaled(t, a[2], 4, 0.001f, to), Words(t, a[3], c[0], 4),
                       Words(t, a[4], c[1], 4), a[5], static_cast<uint32_t>(a[6]));
    return PCODE_GO;
}

int32_t Cvm_55(CqTsk* t, const int32_t* a, int32_t*) {
    if (!Disp()) return PCODE_GO;
    int32_t w[2][7];
    Disp()->Shake(a[0], Words(t, a[1], w[0], 7), Words(t, a[2], w[1], 7), a[3], a[4], a[5]);
    return PCODE_GO;
}

int32_t Cvm_62(CqTsk* t, const int32_t* a, int32_t*) {
    if (!Disp()) return PCODE_GO;
    float pos[4] = {};
    Disp()->GetPosition(a[0], a[1], pos);
    const int32_t out[3] = {RoundToInt(pos[0]), RoundToInt(pos[1]), RoundToInt(pos[2])};
    WriteScriptWords(t, a[2], out, 3);
    return PCODE_GO;
}

int32_t Cvm_64(CqTsk* t, const int32_t* a, int32_t*) {
    if (!Disp()) return PCODE_GO;
    float offset[4] = {};
    Scaled(t, a[3], 3, 1.0f, offset);
    Disp()->Follow(a[0], a[1], a[2], offset);
    return PCODE_GO;
}

}  // namespace

void InstallSimpleDisplayRows() {
    // Row 0 is the no-operation handler: the call goes on at once.
    const SyscallHandler nop = SyscallGet(0);
    std::vector<SyscallRow> rows;
    for (int32_t row : {75, 101}) rows.push_back({row, nop});
    for (int32_t row = 132; row <= 140; ++row) rows.push_back({row, nop});
    // An empty row pauses the caller until the next frame.
    for (int32_t row : {102, 141, 142}) rows.push_back({row, nullptr});
    for (int32_t row = 161; row <= 172; ++row) rows.push_back({row, nullptr});
    for (SyscallRow r : {SyscallRow{81, Cvm_51}, SyscallRow{82, Cvm_52}, SyscallRow{83, Cvm_53}, SyscallRow{85, Cvm_55},
                         SyscallRow{98, Cvm_62}, SyscallRow{100, Cvm_64}})
        rows.push_back(r);
    SyscallInstall(rows);
}
