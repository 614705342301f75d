// The sound device object that the facade owns: CqDs8 in the standard edition, the simple
// edition's CqDs (DirectSound before version 8) there.
#pragma once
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
};
