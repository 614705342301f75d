#include "vm/sysvar.h"

#include "core/CqIpt.h"
#include "core/frameclock.h"
#include "core/qgapp.h"

namespace {

// 1: milliseconds on the frame clock.
void ReadElapsed(int32_t* v, uint32_t) { v[1] = int32_t(GetElapsedMs()); }
void WriteElapsed(int32_t* v) { SetElapsedMs(uint32_t(v[1])); }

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

void ReadFrameMode(int32_t* v, uint32_t) { v[3] = qgapp.nFrameMode; }
void WriteFrameMode(int32_t* v) { SetFrameRateMode(v[3]); }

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

// 20 to 26: the input object's positions, list 0's presses, the wheel and the last key.
void ReadCursorX(int32_t* v, uint32_t) { if (qgapp.pIpt) v[20] = qgapp.pIpt->GetCursorPos().x; }
void ReadCursorY(int32_t* v, uint32_t) { if (qgapp.pIpt) v[21] = qgapp.pIpt->GetCursorPos().y; }
void ReadEventX(int32_t* v, uint32_t) { if (qgapp.pIpt) v[22] = qgapp.pIpt->GetEventPos().x; }
void ReadEventY(int32_t* v, uint32_t) { if (qgapp.pIpt) v[23] = qgapp.pIpt->GetEventPos().y; }

void ReadHits(int32_t* v, uint32_t) {
    if (!qgapp.pIpt) return;
    int32_t r[4];
    qgapp.pIpt->GetResults(0, r);
    int32_t bits = v[24] & ~0x13;
    if (r[IPT_LEFT] != -1) bits |= 0x1;
    if (r[IPT_RIGHT] != -1) bits |= 0x2;
    if (r[IPT_MIDDLE] != -1) bits |= 0x10;
    v[24] = bits;
}

// Each wheel turn is seen in one frame only.
void ReadWheel(int32_t* v, uint32_t) { if (qgapp.pIpt) v[25] = int16_t(qgapp.pIpt->TakeWheel()); }

void ReadLastKey(int32_t* v, uint32_t) { if (qgapp.pIpt) v[26] = qgapp.pIpt->GetLastKey(); }
void WriteLastKey(int32_t* v) { if (qgapp.pIpt) qgapp.pIpt->SetLastKey(v[26]); }

// 90: the edition marker, 0 in the standard edition.
int32_t g_editionMarker = 0;
void ResetEdition(int32_t* v) { v[90] = g_editionMarker; }

constexpr SysVarHook kHooks[] = {
    {1, ReadElapsed, WriteElapsed, nullptr},
    {2, ReadCountdown, nullptr, nullptr},
    {3, ReadFrameMode, WriteFrameMode, nullptr},
    {4, ReadCtrl, WriteCtrl, nullptr},
    {10, ReadFlags, WriteFlags, nullptr},
    {11, nullptr, WriteMenuMask, nullptr},
    {20, ReadCursorX, nullptr, nullptr},
    {21, ReadCursorY, nullptr, nullptr},
    {22, ReadEventX, nullptr, nullptr},
    {23, ReadEventY, nullptr, nullptr},
    {24, ReadHits, nullptr, nullptr},
    {25, ReadWheel, nullptr, nullptr},
    {26, ReadLastKey, WriteLastKey, nullptr},
    {90, nullptr, nullptr, ResetEdition},
};

}  // namespace

std::span<const SysVarHook> SysVarHooks() { return kHooks; }

void SetEditionMarker(int32_t value) { g_editionMarker = value; }
