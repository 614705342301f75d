// IMM32 substitute: the input method's open state per window. Edits have an input context;
// while one is open the sdl backend's text input is on.
#pragma once
#include "platform/win32/types.h"

struct HIMC__;
using HIMC = HIMC__*;

// Null for a window that is not an edit.
HIMC ImmGetContext(HWND hwnd);
BOOL ImmReleaseContext(HWND hwnd, HIMC imc);
BOOL ImmGetOpenStatus(HIMC imc);
BOOL ImmSetOpenStatus(HIMC imc, BOOL open);
