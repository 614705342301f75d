#include "vm/sysvar.h"

#include "core/qgapp.h"

namespace {

// 2: a millisecond countdown that stops at 0; a clock that went back counts from 0.
void ReadCountdown(int32_t* v, uint32_t lastRefresh) {
    int32_t& left = v[2];
    if (left <= 0) {
        left = 0;
        return;
    }
    const uint32_t now = uint32_t(v[1]);
    const uint32_t elapsed = now >= lastRefresh ? now - lastRefresh : now;
    left = elapsed >= uint32_t(left) ? 0 : left - int32_t(elapsed);
}

void ReadCtrl(int32_t* v, uint32_t) { v[4] = qgapp.bCtrl; }
void WriteCtrl(int32_t* v) { qgapp.bCtrl = v[4] != 0; }

void ReadFlags(int32_t* v, uint32_t) { v[10] = int32_t(qgapp.dwFlags); }

// A negative value changes nothing in the engine and loses its sign bit.
void WriteFlags(int32_t* v) {
    if (v[10] >= 0) qgapp.dwFlags = uint32_t(v[10]);
    else v[10] &= 0x7fffffff;
}

void WriteMenuMask(int32_t* v) {
    if (v[11] >= 0) qgapp.dwMenuMask = uint32_t(v[11]);
    else v[11] &= 0x7fffffff;
}

// 90: the edition marker, 0 in the standard edition.
void ResetEdition(int32_t* v) { v[90] = 0; }

constexpr SysVarHook kHooks[] = {
    {2, ReadCountdown, nullptr, nullptr},
    {4, ReadCtrl, WriteCtrl, nullptr},
    {10, ReadFlags, WriteFlags, nullptr},
    {11, nullptr, WriteMenuMask, nullptr},
    {90, nullptr, nullptr, ResetEdition},
};

}  // namespace

std::span<const SysVarHook> SysVarHooks() { return kHooks; }
