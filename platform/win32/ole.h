// ole32 substitute: COM start and stop for the calling process.
#pragma once
#include "platform/win32/types.h"
#include "platform/win32/unknwn.h"

#define COINIT_MULTITHREADED 0x0u
#define COINIT_APARTMENTTHREADED 0x2u
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106L)

// S_OK on the first call, S_FALSE on later ones; each success needs one CoUninitialize.
HRESULT CoInitializeEx(LPVOID reserved, DWORD flags);
void CoUninitialize();
// How many CoInitializeEx calls are not yet balanced.
int CoInitializeCount();

// ---- classes (GUID and IUnknown are in unknwn.h)
using CLSID = GUID;
using REFCLSID = const CLSID&;

#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111L)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
#define CLSCTX_INPROC_SERVER 0x1u
#define CLSCTX_ALL 0x17u

extern const IID IID_IUnknown;

// Makes an object of one of the substitute's classes (DirectPlay 8, the DirectShow filter graph).
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out);
