// The main window, its window procedure, one frame, one sound tick and the screenshot.
#pragma once
#include <cstdint>

#include "core/frameclock.h"
#include "platform/win32/dialog.h"
#include "platform/win32/windows.h"

bool CreateMainWindow(HINSTANCE inst, HINSTANCE prev, int show);
LRESULT MainWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// The access-code dialog's procedure, which lives with the script VM; Alt+K runs it.
void SetAccessCodeDialog(DLGPROC proc);
// F1 in debug mode opens or closes the debug window through this (it lives with the VM too).
void SetDebugWindowToggle(void (*toggle)());

// One frame (UM_FRAME); skipped while inactive, minimised, not running or in the menu.
void RunFrame();
// Around one sound tick (UM_SOUND_TICK): Begin answers false when the tick is skipped (no
// sound facade, quitting, or in the standard edition the frame event already held by this
// thread).
bool BeginSoundTick();
void EndSoundTick();
// Whether a frame or a sound tick on this thread holds the frame event now.
bool IsFrameEventHeld();
// The frame event is being closed: nothing holds it any more.
void ForgetFrameEvent();

// Keeps the window's outer rectangle at 4:3 (windowed mode).
void KeepAspect(HWND hwnd);
// The outer rectangle at 4:3: the longer side is shortened.
RECT AspectRect(const RECT& r);

// F11: captures the back buffer and writes it as a 24-bit BMP under "bmp\".
bool SaveScreenShot();
// Writes 0xAARRGGBB pixels (top row first) as "bmp\<local time>_<counter>.bmp".
bool WriteScreenShot(const uint32_t* pixels, int32_t width, int32_t height);
// The counter of the next screenshot name (0 to 10000).
int32_t GetScreenShotCounter();
void SetScreenShotCounter(int32_t n);
