// USER32 substitute. Message boxes go to the host backend.
#pragma once
#include "platform/win32/types.h"

#define MB_OK 0x0u
#define MB_OKCANCEL 0x1u
#define MB_YESNOCANCEL 0x3u
#define MB_YESNO 0x4u
#define MB_ICONHAND 0x10u
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONQUESTION 0x20u
#define MB_ICONEXCLAMATION 0x30u
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONASTERISK 0x40u
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_TASKMODAL 0x2000u
#define MB_TOPMOST 0x40000u
#define IDOK 1
#define IDCANCEL 2
#define IDYES 6
#define IDNO 7

// Text and caption are code page 932; a null caption shows the default caption "Error".
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style);
// Minimises a window (not a close); false for a null or unknown window.
BOOL CloseWindow(HWND hwnd);
