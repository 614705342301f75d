// ole32 substitute: COM start and stop for the calling process.
#pragma once
#include "platform/win32/types.h"

#define COINIT_MULTITHREADED 0x0u
#define COINIT_APARTMENTTHREADED 0x2u
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106L)

// S_OK on the first call, S_FALSE on later ones; each success needs one CoUninitialize.
HRESULT CoInitializeEx(LPVOID reserved, DWORD flags);
void CoUninitialize();
// How many CoInitializeEx calls are not yet balanced.
int CoInitializeCount();
