// The simple edition's sound device: DirectSound before version 8 on the default output at the
// settings' primary format.
#pragma once
#include "platform/dsound/dsound.h"
#include "sound/CqSndDevice.h"

class CqDs : public CqSndDevice {
public:
    CqDs() = default;
    ~CqDs() override;
    CqDs(const CqDs&) = delete;
    CqDs& operator=(const CqDs&) = delete;

    bool Initialize() override;
    IDirectSound* GetDevice() const override { return m_pDS; }
    bool OlderInterfaces() const override { return true; }

private:
    void Release();

    IDirectSound* m_pDS = nullptr;
    IDirectSoundBuffer* m_pPrimary = nullptr;  // held only inside Initialize
};

// Makes the sound facade use CqDs.
void InstallSimpleSound();
