#include "platform/win32/ole.h"

#include <atomic>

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
    while (n > 0 && !g_count.compare_exchange_weak(n, n - 1)) {
    }
}

int CoInitializeCount() { return g_count.load(); }
