// The DirectSound 8 device object: the default output at the settings' primary format.
#pragma once
#include "platform/dsound/dsound.h"
#include "sound/CqSndDevice.h"

class CqDs8 : public CqSndDevice {
public:
    CqDs8() = default;
    ~CqDs8() override;
    CqDs8(const CqDs8&) = delete;
    CqDs8& operator=(const CqDs8&) = delete;

    // Opens the device with priority co-operation on the main window and sets the primary
    // format from pcm_channel, pcm_bit and pcm_rate; reports and answers false on failure.
    bool Initialize() override;

    IDirectSound* GetDevice() const override { return m_pDS; }

    static CqSndDevice* Make() { return new CqDs8; }

private:
    void Release();

    IDirectSound8* m_pDS = nullptr;
    IDirectSoundBuffer* m_pPrimary = nullptr;  // held only inside Initialize
};
