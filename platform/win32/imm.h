// IMM32 substitute: the input method's open state per window and its composition. Edits have
// an input context; while one is open the sdl backend's text input is on, and what the machine's
// input method composes and commits goes to the edit that has the focus.
#pragma once
#include "platform/win32/types.h"

struct HIMC__;
using HIMC = HIMC__*;

// Sent to the edit that has the focus: a composition starts, changes (lParam: the GCS_ parts
// that changed, GCS_RESULTSTR when text was committed) and ends (committed or dropped).
#define WM_IME_STARTCOMPOSITION 0x010Du
#define WM_IME_ENDCOMPOSITION 0x010Eu
#define WM_IME_COMPOSITION 0x010Fu

#define GCS_COMPSTR 0x0008u
#define GCS_COMPATTR 0x0010u    // one attribute a byte of the composition
#define GCS_CURSORPOS 0x0080u
#define GCS_RESULTSTR 0x0800u

#define ATTR_INPUT 0x00
#define ATTR_TARGET_CONVERTED 0x01  // the clause being converted

#define IMM_ERROR_GENERAL (-2)

// Null for a window that is not an edit.
HIMC ImmGetContext(HWND hwnd);
BOOL ImmReleaseContext(HWND hwnd, HIMC imc);
BOOL ImmGetOpenStatus(HIMC imc);
BOOL ImmSetOpenStatus(HIMC imc, BOOL open);
// GCS_COMPSTR, GCS_COMPATTR and GCS_RESULTSTR copy the bytes (code page 932) and answer their
// count; a length of 0 asks for it, a smaller buffer gets nothing and IMM_ERROR_GENERAL.
// GCS_CURSORPOS answers the cursor as a byte offset into the composition.
LONG ImmGetCompositionStringA(HIMC imc, DWORD index, LPVOID buf, DWORD bufLen);
