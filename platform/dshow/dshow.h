// DirectShow substitute: a filter graph that plays one movie file's video stream into a
// video window, a child of its owner window, and its first audio stream through the sound
// device the program gave (none: the movie is silent). The graph decodes on threads of its
// own and hands each picture, at its time, to the video window, which presents it through the
// host on the window thread (the thread that set the owner). With sound the pictures follow
// the sound's clock (the samples played), else the system clock.
#pragma once
#include "platform/win32/ole.h"
#include "platform/win32/types.h"

// ---- classes and interfaces
extern const CLSID CLSID_FilterGraph;
extern const IID IID_IGraphBuilder;
extern const IID IID_IMediaControl;
extern const IID IID_IVideoWindow;
extern const IID IID_IMediaEventEx;
extern const IID IID_IMediaSeeking;
extern const IID IID_IBasicAudio;

// ---- results
#define E_ABORT ((HRESULT)0x80004004L)
// GetState: the graph is still on its way to the state asked for.
#define VFW_S_STATE_INTERMEDIATE ((HRESULT)0x00040237L)
// RenderFile: the file does not exist, or holds no video stream that can be decoded.
#define VFW_E_NOT_FOUND ((HRESULT)0x80040216L)
#define VFW_E_CANNOT_RENDER ((HRESULT)0x80040218L)
#define VFW_E_WRONG_STATE ((HRESULT)0x80040227L)

// ---- types
using OAHWND = LONG_PTR;
using OAFilterState = LONG;
using REFERENCE_TIME = LONGLONG;  // 100-nanosecond units
#define OATRUE (-1)
#define OAFALSE 0

enum : LONG { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

// Events of IMediaEventEx.
#define EC_COMPLETE 0x01
#define EC_USERABORT 0x02
#define EC_ERRORABORT 0x03

// IMediaSeeking::SetPositions flags.
#define AM_SEEKING_NoPositioning 0x0u
#define AM_SEEKING_AbsolutePositioning 0x1u
#define AM_SEEKING_RelativePositioning 0x2u
#define AM_SEEKING_PositioningBitsMask 0x3u

class IGraphBuilder : public IUnknown {
public:
    // Builds the graph for a file (UTF-16, a Windows path); the play list must be null.
    virtual HRESULT RenderFile(LPCWSTR file, LPCWSTR playList) = 0;

protected:
    ~IGraphBuilder() = default;
};

class IMediaControl : public IUnknown {
public:
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Stop() = 0;
    // Waits up to timeoutMs for a state change to finish: S_OK, or VFW_S_STATE_INTERMEDIATE
    // with the state it is going to.
    virtual HRESULT GetState(LONG timeoutMs, OAFilterState* state) = 0;

protected:
    ~IMediaControl() = default;
};

class IVideoWindow : public IUnknown {
public:
    // The window the video window is a child of (0: none; the video window then goes).
    virtual HRESULT put_Owner(OAHWND owner) = 0;
    virtual HRESULT put_WindowStyle(LONG style) = 0;
    // In the owner's client coordinates.
    virtual HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) = 0;
    // Where mouse and key messages of the video window go.
    virtual HRESULT put_MessageDrain(OAHWND drain) = 0;
    virtual HRESULT put_Visible(LONG visible) = 0;

protected:
    ~IVideoWindow() = default;
};

class IMediaEventEx : public IUnknown {
public:
    // E_ABORT when no event arrives within timeoutMs.
    virtual HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeoutMs) = 0;
    virtual HRESULT FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;

protected:
    ~IMediaEventEx() = default;
};

class IMediaSeeking : public IUnknown {
public:
    // Positions in 100-nanosecond units; null or AM_SEEKING_NoPositioning leaves one as it is.
    // The stream ends (EC_COMPLETE) at the stop position, which stays across seeks; a relative
    // stop moves the current one.
    virtual HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) = 0;

protected:
    ~IMediaSeeking() = default;
};

class IBasicAudio : public IUnknown {
public:
    // Hundredths of a decibel, -10000 (silent) to 0.
    virtual HRESULT put_Volume(LONG volume) = 0;
    virtual HRESULT get_Volume(LONG* volume) = 0;

protected:
    ~IBasicAudio() = default;
};

class IDirectSound;
// The sound device graphs rendered from now on play their sound through (null: none, the
// movies are silent). The caller keeps it alive while it is set.
void DsSetSoundDevice(IDirectSound* device);

// CoCreateInstance's way into this module: REGDB_E_CLASSNOTREG for a class it does not make.
HRESULT DsCreateInstance(REFCLSID clsid, REFIID iid, void** out);
