// DirectSound 8 substitute: a device, its primary buffer format, secondary buffers with
// position notifications, and a deterministic software mixer that feeds the host's audio
// output. Every call is safe on any thread.
//
// Mixing: each playing buffer is read at its frequency (linear interpolation between frames,
// exact when it equals the output rate), scaled by its volume and pan and added into the
// output, which is clipped to 16 bits. Volumes are hundredths of a decibel (0 unchanged,
// -10000 silent); a positive pan attenuates the left channel by the pan, a negative pan the
// right channel. Position notifications are signalled once the byte at their offset has
// been played; DSBPN_OFFSETSTOP when a playing buffer stops (Stop or its end).
#pragma once
#include "platform/win32/mmsystem.h"
#include "platform/win32/types.h"
#include "platform/win32/unknwn.h"

// ---- constants
#define DS_OK S_OK
#define DSERR_ALLOCATED ((HRESULT)0x8878000AL)
#define DSERR_CONTROLUNAVAIL ((HRESULT)0x8878001EL)
#define DSERR_INVALIDPARAM E_INVALIDARG
#define DSERR_INVALIDCALL ((HRESULT)0x88780032L)
#define DSERR_PRIOLEVELNEEDED ((HRESULT)0x88780046L)
#define DSERR_BADFORMAT ((HRESULT)0x88780064L)
#define DSERR_NODRIVER ((HRESULT)0x88780078L)
#define DSERR_OUTOFMEMORY E_OUTOFMEMORY
#define DSERR_NOAGGREGATION CLASS_E_NOAGGREGATION

#define DSSCL_NORMAL 0x1u
#define DSSCL_PRIORITY 0x2u
#define DSSCL_EXCLUSIVE 0x3u
#define DSSCL_WRITEPRIMARY 0x4u

#define DSBCAPS_PRIMARYBUFFER 0x1u
#define DSBCAPS_STATIC 0x2u
#define DSBCAPS_LOCHARDWARE 0x4u
#define DSBCAPS_LOCSOFTWARE 0x8u
#define DSBCAPS_CTRL3D 0x10u
#define DSBCAPS_CTRLFREQUENCY 0x20u
#define DSBCAPS_CTRLPAN 0x40u
#define DSBCAPS_CTRLVOLUME 0x80u
#define DSBCAPS_CTRLPOSITIONNOTIFY 0x100u
#define DSBCAPS_CTRLFX 0x200u
#define DSBCAPS_GETCURRENTPOSITION2 0x10000u

#define DSBPLAY_LOOPING 0x1u
#define DSBSTATUS_PLAYING 0x1u
#define DSBSTATUS_LOOPING 0x4u

#define DSBVOLUME_MIN (-10000)
#define DSBVOLUME_MAX 0
#define DSBPAN_LEFT (-10000)
#define DSBPAN_RIGHT 10000
#define DSBFREQUENCY_MIN 100u
#define DSBFREQUENCY_MAX 100000u
#define DSBFREQUENCY_ORIGINAL 0u
#define DSBSIZE_MIN 4u
#define DSBSIZE_MAX 0x0FFFFFFFu

#define DSBPN_OFFSETSTOP 0xFFFFFFFFu

// ---- records
struct DSBUFFERDESC {
    DWORD dwSize;  // sizeof(DSBUFFERDESC)
    DWORD dwFlags;
    DWORD dwBufferBytes;
    DWORD dwReserved;
    WAVEFORMATEX* lpwfxFormat;
    GUID guid3DAlgorithm;
};
using LPCDSBUFFERDESC = const DSBUFFERDESC*;

struct DSBPOSITIONNOTIFY {
    DWORD dwOffset;
    HANDLE hEventNotify;
};
using LPCDSBPOSITIONNOTIFY = const DSBPOSITIONNOTIFY*;

inline constexpr GUID DS3DALG_DEFAULT = GUID_NULL;
extern const GUID IID_IDirectSoundBuffer;
extern const GUID IID_IDirectSoundBuffer8;
extern const GUID IID_IDirectSoundNotify8;
extern const GUID IID_IDirectSoundNotify;  // the interface before version 8, the same calls

// ---- interfaces
class IDirectSoundBuffer : public IUnknown {
public:
    virtual HRESULT GetStatus(LPDWORD status) = 0;
    // No second part asked for: the first part ends at the buffer end, and may be shorter.
    virtual HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* part1, LPDWORD bytes1, LPVOID* part2,
                         LPDWORD bytes2, DWORD flags) = 0;
    virtual HRESULT Unlock(LPVOID part1, DWORD bytes1, LPVOID part2, DWORD bytes2) = 0;
    virtual HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT SetCurrentPosition(DWORD position) = 0;
    // The byte the mixer plays next; the write cursor is the same (the mixer reads as it plays).
    virtual HRESULT GetCurrentPosition(LPDWORD play, LPDWORD write) = 0;
    virtual HRESULT SetFormat(const WAVEFORMATEX* format) = 0;  // primary buffer only
    virtual HRESULT SetVolume(LONG volume) = 0;
    virtual HRESULT SetPan(LONG pan) = 0;
    virtual HRESULT SetFrequency(DWORD frequency) = 0;

protected:
    ~IDirectSoundBuffer() = default;
};
using LPDIRECTSOUNDBUFFER = IDirectSoundBuffer*;

class IDirectSoundBuffer8 : public IDirectSoundBuffer {
protected:
    ~IDirectSoundBuffer8() = default;
};
using LPDIRECTSOUNDBUFFER8 = IDirectSoundBuffer8*;

class IDirectSoundNotify : public IUnknown {
public:
    // Only while the buffer is stopped; count 0 removes every notification.
    virtual HRESULT SetNotificationPositions(DWORD count, LPCDSBPOSITIONNOTIFY positions) = 0;

protected:
    ~IDirectSoundNotify() = default;
};
using LPDIRECTSOUNDNOTIFY = IDirectSoundNotify*;

class IDirectSoundNotify8 : public IDirectSoundNotify {
protected:
    ~IDirectSoundNotify8() = default;
};
using LPDIRECTSOUNDNOTIFY8 = IDirectSoundNotify8*;

// The device before version 8: the same calls as IDirectSound8 uses here.
class IDirectSound : public IUnknown {
public:
    virtual HRESULT CreateSoundBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* buffer, LPUNKNOWN outer) = 0;
    virtual HRESULT SetCooperativeLevel(HWND hwnd, DWORD level) = 0;

protected:
    ~IDirectSound() = default;
};
using LPDIRECTSOUND = IDirectSound*;

class IDirectSound8 : public IDirectSound {
protected:
    ~IDirectSound8() = default;
};
using LPDIRECTSOUND8 = IDirectSound8*;

// Opens the default output (device null) at 22050 Hz, 16-bit stereo until the primary
// buffer's format is set. DSERR_NODRIVER when the host has no audio output.
HRESULT DirectSoundCreate8(LPCGUID device, LPDIRECTSOUND8* out, LPUNKNOWN outer);
// The same device through the interface before version 8 (fault hook "DirectSoundCreate").
HRESULT DirectSoundCreate(LPCGUID device, LPDIRECTSOUND* out, LPUNKNOWN outer);
