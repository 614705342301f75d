/*
 * Opens the DirectSound device for the simple edition and has the shared SetUpDevice prepare it,
 * giving it the message for each step that can fail.
 */
#include "simple/CqDs.h"

#include "sound/CqSnd.h"

namespace {

// "DirectX（DirectX Sound）が使用できません"
constexpr const char* kNoDirectSound =
    "DirectX\x81i" "DirectX Sound\x81j\x82\xaa\x8eg\x97p\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1";

CqSndDevice* MakeDevice() { return new CqDs; }

}  // namespace

CqDs::~CqDs() { Release(); }

void CqDs::Release() { ReleaseDevice(m_pDS, m_pPrimary); }

bool CqDs::Initialize() {
    static constexpr SetUpTexts kTexts = {
        "DirectSoundCreate failed (in CqDs::Initialize)",
        "SetCooperativeLevel failed (in CqDs::Initialize)",
        "CreateSoundBuffer failed (in CqDs::Initialize)",
        "SetFormat failed (in CqDs::Initialize)",
        kNoDirectSound,
    };
    // Lets Initialize run again without leaking the earlier device.
    Release();
    const bool created = SUCCEEDED(DirectSoundCreate(nullptr, &m_pDS, nullptr));
    // Release must not meet a pointer left by a failed create.
    if (!created) m_pDS = nullptr;
    if (SetUpDevice(created, m_pDS, m_pPrimary, kTexts)) return true;
    Release();
    return false;
}

void InstallSimpleSound() { InstallSoundFacade(MakeDevice); }
