// COMDLG32 substitute: the open-file dialog and the file-title helper.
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

// The open-file dialog: a modal dialog (answered in tests through SetDialogResponder) that
// lists the folders and files of lpstrInitialDir (else the current directory), with a name
// field, OK and Cancel. A name is one file of the folder shown: it cannot name another folder
// (no '\', '/', ':'), and the folders below the first one are entered through the list
// ("[name]", "[..]" to go back up), never above it. lpstrFilter is not applied.
// Answers TRUE with the path (the starting folder, the folders entered and the name, in
// lpstrFile) and the name (in lpstrFileTitle, when given); FALSE when the player cancels or
// the path or the name does not fit its buffer (which is then left alone). With
// OFN_FILEMUSTEXIST a name that is not a file keeps the dialog open with a message.
BOOL GetOpenFileNameA(OPENFILENAMEA* ofn);

// The dialog's template id and controls.
#define OPENFILE_DIALOG 1900
#define OPENFILE_FOLDER 1901  // static: the folder shown
#define OPENFILE_LIST 1902    // list box: its folders and files
#define OPENFILE_NAME 1903    // edit: the name
// The part after the last '\', '/' or ':'. Answers 0, or the size needed when size is too
// small, or -1 for a null or empty file.
short GetFileTitleA(LPCSTR file, LPSTR title, WORD size);
