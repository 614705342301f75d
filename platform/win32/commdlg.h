// COMDLG32 substitute: the open-file dialog (answered by the player, or by a test's
// responder in the headless backend) and the file-title helper.
#pragma once
#include "platform/win32/types.h"

#define OFN_READONLY 0x00000001u
#define OFN_HIDEREADONLY 0x00000004u
#define OFN_PATHMUSTEXIST 0x00000800u
#define OFN_FILEMUSTEXIST 0x00001000u

struct OPENFILENAMEA {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCSTR lpstrFilter;
    LPSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;
    LPSTR lpstrFile;       // in: initial name; out: the chosen path
    DWORD nMaxFile;
    LPSTR lpstrFileTitle;  // out: the name without its folders
    DWORD nMaxFileTitle;
    LPCSTR lpstrInitialDir;
    LPCSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCSTR lpstrDefExt;
    LPARAM lCustData;
    void* lpfnHook;
    LPCSTR lpTemplateName;
};

// FALSE when the player cancels, the path does not fit nMaxFile, or OFN_FILEMUSTEXIST names
// a file that is not there.
BOOL GetOpenFileNameA(OPENFILENAMEA* ofn);
// The part after the last '\', '/' or ':'. Answers 0, or the size needed when size is too
// small, or -1 for a null or empty file.
short GetFileTitleA(LPCSTR file, LPSTR title, WORD size);
