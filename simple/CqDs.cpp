#include "simple/CqDs.h"

#include "core/base.h"
#include "core/qgapp.h"
#include "sound/CqSnd.h"
#include "sound/mpeg.h"

namespace {

// "DirectX（DirectX Sound）が使用できません"
constexpr const char* kNoDirectSound =
    "DirectX\x81i" "DirectX Sound\x81j\x82\xaa\x8eg\x97p\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1";

CqSndDevice* MakeDevice() { return new CqDs; }

}  // namespace

CqDs::~CqDs() { Release(); }

void CqDs::Release() {
    if (m_pPrimary) {
        m_pPrimary->Stop();
        m_pPrimary->Release();
        m_pPrimary = nullptr;
    }
    if (m_pDS) {
        m_pDS->Release();
        m_pDS = nullptr;
    }
}

bool CqDs::Initialize() {
    Release();
    const AppConfig& c = qgapp.Config;
    const char* failed = nullptr;
    if (FAILED(DirectSoundCreate(nullptr, &m_pDS, nullptr))) {
        m_pDS = nullptr;
        failed = "DirectSoundCreate failed (in CqDs::Initialize)";
    } else if (FAILED(m_pDS->SetCooperativeLevel(qgapp.hWnd, DSSCL_PRIORITY))) {
        failed = "SetCooperativeLevel failed (in CqDs::Initialize)";
    } else {
        DSBUFFERDESC desc{};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
        if (FAILED(m_pDS->CreateSoundBuffer(&desc, &m_pPrimary, nullptr))) {
            m_pPrimary = nullptr;
            failed = "CreateSoundBuffer failed (in CqDs::Initialize)";
        } else {
            WAVEFORMATEX f{};
            f.wFormatTag = WAVE_FORMAT_PCM;
            f.nChannels = static_cast<WORD>(c.nPcmChannel);
            f.nSamplesPerSec = static_cast<DWORD>(c.nPcmRate);
            f.wBitsPerSample = static_cast<WORD>(c.nPcmBit);
            f.nBlockAlign = static_cast<WORD>(static_cast<int64_t>(c.nPcmBit / 8) * c.nPcmChannel);
            f.nAvgBytesPerSec = static_cast<DWORD>(f.nBlockAlign) * static_cast<DWORD>(c.nPcmRate);
            if (FAILED(m_pPrimary->SetFormat(&f))) failed = "SetFormat failed (in CqDs::Initialize)";
        }
    }
    if (failed) {
        ErrorBox("%s", failed);
        ErrorBox("%s", kNoDirectSound);
        Release();
        return false;
    }
    m_pPrimary->Release();
    m_pPrimary = nullptr;
    mpegInit();
    return true;
}

void InstallSimpleSound() {
    InstallSound();
    CqSnd::SetDeviceMaker(MakeDevice);
}
