// The frame clock: a periodic multimedia timer that posts one UM_FRAME per frame interval and
// one UM_SOUND_TICK per sound interval to the main window.
#pragma once
#include <cstdint>

#include "platform/win32/user.h"

constexpr UINT UM_FRAME = 0x500;
constexpr UINT UM_SOUND_TICK = 0x510;
constexpr UINT UM_DEBUG_REFRESH = 0x520;

// Clears the clock state and starts the timer at the smallest period it supports.
void StartFrameClock();
void StopFrameClock();
// The timer callback (timer thread): counts and posts, nothing more.
void FrameClockProc(UINT id, UINT msg, DWORD_PTR user, DWORD_PTR dw1, DWORD_PTR dw2);
// Mode 1, 2, 3 or 6 becomes the frame mode; another value keeps a valid current mode, else 2.
// The frame interval becomes 16 x mode ms.
void SetFrameRateMode(int32_t mode);

// Shared with the window thread and the system variables.
uint32_t GetElapsedMs();
void SetElapsedMs(uint32_t ms);
uint32_t GetLostMs();
uint32_t GetFrameInterval();
uint32_t GetSoundInterval();
bool IsFramePending();
// The end of a frame's handler.
void ClearFramePending();
bool IsFrameClockRunning();
