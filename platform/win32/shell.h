// SHELL32 substitute: ShellExecuteA "open" of a program beside this one, or of a web
// address through xdg-open. Nothing goes through a shell.
#pragma once
#include "platform/win32/types.h"

// A program is a plain file name ("nurupeko_lite.exe"; ".exe" is dropped) started from the
// folder of the running program, with no arguments; an "http://" or "https://" address is
// handed to xdg-open as its one argument. Answers a value above 32 on success, else
// SE_ERR_FNF (2) for a name that is not allowed or not found.
HINSTANCE ShellExecuteA(HWND hwnd, LPCSTR verb, LPCSTR file, LPCSTR params, LPCSTR dir, INT show);
#define SE_ERR_FNF 2
#define SE_ERR_NOASSOC 31
