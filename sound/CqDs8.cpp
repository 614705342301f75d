/*
 * Opens the DirectSound 8 output, leaving set-up and release to helpers that take both interface
 * pointers, and registers the device's factory.
 */
#include "sound/CqDs8.h"
#include "sound/CqSnd.h"

namespace {

// "DirectX8（DirectX Audio）が使用できません"
constexpr const char* kNoDirectSound =
    "DirectX8\x81i" "DirectX Audio\x81j\x82\xaa\x8eg\x97p\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1";

}  // namespace

CqDs8::~CqDs8() { Release(); }

void CqDs8::Release() { ReleaseDevice(m_pDS, m_pPrimary); }

bool CqDs8::Initialize() {
    static constexpr SetUpTexts kTexts = {
        "DirectSoundCreate8 failed (in CqDs8::Initialize)",
        "SetCooperativeLevel failed (in CqDs8::Initialize)",
        "CreateSoundBuffer failed (in CqDs8::Initialize)",
        "SetFormat failed (in CqDs8::Initialize)",
        kNoDirectSound,
    };
    // A repeated call would otherwise overwrite a live device pointer and lose its reference.
    Release();
    const bool created = SUCCEEDED(DirectSoundCreate8(nullptr, &m_pDS, nullptr));
    // After a failed create, SetUpDevice and Release then see null, whatever the call left behind.
    if (!created) m_pDS = nullptr;
    if (SetUpDevice(created, m_pDS, m_pPrimary, kTexts)) return true;
    Release();
    return false;
}

void InstallSound() { InstallSoundFacade(CqDs8::Make); }
