// The sound device object that the facade owns: CqDs8 in the standard edition, the simple
// edition's CqDs (DirectSound before version 8) there.
#pragma once
#include "platform/dshow/dshow.h"
#include "platform/dsound/dsound.h"

class CqSndDevice {
public:
    virtual ~CqSndDevice() = default;
    // Opens the device and sets the primary format; reports and answers false on failure.
    virtual bool Initialize() = 0;
    virtual IDirectSound* GetDevice() const = 0;
    // The interfaces before version 8: buffers are used as created, notifications through
    // IDirectSoundNotify, a streaming MP3 starts with an eighth of its buffer and Ogg Vorbis
    // streams cannot be set up.
    virtual bool OlderInterfaces() const { return false; }

protected:
    // A device's failure texts, one for each set-up step, and the notice reported after any.
    struct SetUpTexts {
        const char* create;
        const char* cooperative;
        const char* primary;
        const char* format;
        const char* unavailable;
    };

    // The set-up after the device was created (`created` false: it was not): priority
    // co-operation on the main window and the primary format from pcm_channel, pcm_bit and
    // pcm_rate through `primary`, released again on success before the MPEG decoder starts.
    // On failure reports the step's text and the notice and answers false; the caller then
    // releases the device and `primary`.
    static bool SetUpDevice(bool created, IDirectSound* ds, IDirectSoundBuffer*& primary, const SetUpTexts& texts);
    // Stops and releases `primary`, then releases `ds`; nulls both.
    template <class Device>
    static void ReleaseDevice(Device*& ds, IDirectSoundBuffer*& primary) {
        if (primary) {
            primary->Stop();
            primary->Release();
            primary = nullptr;
        }
        if (ds) {
            DsSetSoundDevice(nullptr);
            ds->Release();
            ds = nullptr;
        }
    }
};
