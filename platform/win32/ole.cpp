/*
 * Keeps one process-wide atomic count of COM starts and stops, and creates objects by asking
 * Dp8CreateInstance first and DsCreateInstance only when the first answers REGDB_E_CLASSNOTREG.
 */
#include "platform/win32/ole.h"

#include <atomic>

#include "platform/dplay8/dplay8.h"
#include "platform/dshow/dshow.h"
#include "platform/host/host.h"

namespace {
std::atomic<int> g_count{0};
}

HRESULT CoInitializeEx(LPVOID reserved, DWORD flags) {
    if (host::ShouldFail("CoInitializeEx")) return E_FAIL;
    return g_count.fetch_add(1) == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    int n = g_count.load();
    // A failed exchange reloads n, so racing or surplus calls cannot take the count below zero.
    while (n > 0 && !g_count.compare_exchange_weak(n, n - 1)) {
    }
}

int CoInitializeCount() { return g_count.load(); }

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0, 0, 0, 0, 0, 0, 0x46}};

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return E_NOTIMPL;
    if (host::ShouldFail("CoCreateInstance")) return E_FAIL;
    HRESULT hr = Dp8CreateInstance(clsid, iid, out);
    if (hr != REGDB_E_CLASSNOTREG) return hr;
    return DsCreateInstance(clsid, iid, out);
}
