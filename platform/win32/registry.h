// ADVAPI32 substitute: the registry. Each key is a small text file under
// $XDG_CONFIG_HOME/pavo/registry (default ~/.config/pavo/registry): the key
// HKEY_CURRENT_USER\Software\A\B is the file HKEY_CURRENT_USER/Software/A/B.reg, with one
// value a line in UTF-8:
//     NAME=sz:text          (REG_SZ)
//     NAME=dword:0000002a   (REG_DWORD, hexadecimal)
//     NAME=hex:00ff10       (REG_BINARY)
// Bytes below 0x20 and '%' (and '=' in names) are written as %XX. Lines starting with '#'
// are comments. Names are compared without regard to ASCII case.
#pragma once
#include "platform/win32/types.h"

using REGSAM = DWORD;
using LSTATUS = LONG;

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002u)

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_BINARY 3u
#define REG_DWORD 4u

#define ERROR_MORE_DATA 234L

// Opens an existing key (ERROR_FILE_NOT_FOUND when there is none).
LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM sam, HKEY* result);
// data null: answers the size needed. REG_SZ data comes back terminated, the size counting
// the terminator; a buffer that is too small gives ERROR_MORE_DATA and the size needed.
LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
// REG_SZ data ends at its first zero byte or after size bytes.
LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LSTATUS RegCloseKey(HKEY key);
