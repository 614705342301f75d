/*
 * Plays a movie through a DirectShow filter graph in a child window laid over the main window. The
 * create message leads to Create, which takes the screen, builds the graph and starts it; from
 * then on OM_RUN calls Update, and an answer of 0 means the movie is over. DM_STOP just sets a
 * flag that the next Update sees. While a movie holds the screen the device flags are 0, and a
 * count shared by the movies decides when they come back. Release undoes Create and also serves
 * its failure paths and the destructor.
 */
#include "display/CqDOMv.h"

#include <algorithm>

#include "core/CqIpt.h"
#include "core/base.h"
#include "core/qgapp.h"
#include "display/CqDisp.h"
#include "platform/dsound/dsound.h"
#include "platform/win32/dialog.h"
#include "platform/win32/windows.h"

namespace {

// The state polls of Create and Release: GetState every 10 ms, for at most about 5 seconds.
constexpr int kStatePolls = 500;

int g_screenHolders = 0;

CqDispDevice* Device() { return qgapp.pDisp ? qgapp.pDisp->GetDeviceObject() : nullptr; }

// Polls until the state change is complete (a failing GetState keeps polling too).
OAFilterState WaitForState(IMediaControl* control) {
    // If no poll succeeds, this starting value is the answer: Create then carries on, while
    // Release shows its State_Running box.
    OAFilterState state = State_Running;
    for (int i = 0; i < kStatePolls; ++i) {
        OAFilterState s = state;
        HRESULT hr = control->GetState(1, &s);
        // VFW_S_STATE_INTERMEDIATE is itself a success code, so SUCCEEDED alone would take a
        // half-finished change for a complete one. The state that comes with it is kept as the
        // answer in case the polls run out.
        if (hr != VFW_S_STATE_INTERMEDIATE && SUCCEEDED(hr)) return s;
        if (SUCCEEDED(hr)) state = s;
        Sleep(10);
    }
    return state;
}

void PlaceVideoWindow(IVideoWindow* window) {
    RECT rc{0, 0, 0, 0};
    GetClientRect(qgapp.hWnd, &rc);
    if (window) window->SetWindowPosition(0, 0, rc.right - rc.left, rc.bottom - rc.top);
    InvalidateRect(qgapp.hWnd, nullptr, FALSE);
}

// The movie's sound at the music volume of the sound settings.
void ApplyVolume(IGraphBuilder* graph) {
    IBasicAudio* audio = nullptr;
    if (!graph || FAILED(graph->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&audio))) || !audio) return;
    // IBasicAudio counts in hundredths of a decibel from -10000 to 0, as DirectSound does, so the
    // setting needs no conversion, just the clamp: 50 becomes 0. Update repeats this, so a changed
    // setting is heard while the movie plays.
    audio->put_Volume(std::clamp<LONG>(qgapp.nVolume[0], DSBVOLUME_MIN, DSBVOLUME_MAX));
    audio->Release();
}

// Nulling the pointer lets Release run repeatedly, from Create and again from the destructor,
// without giving up a reference twice.
template <class T>
void ReleaseInterface(T** p) {
    if (*p) (*p)->Release();
    *p = nullptr;
}

}  // namespace

int CqDOMv::ScreenHolders() { return g_screenHolders; }

CqDOMv::~CqDOMv() { Release(); }

int32_t CqDOMv::Message(int code, CqObjParam* block) {
    switch (code) {
    case OM_RUN: return Update() ? 1 : 0;
    case OM_CREATE: {
        // An arg[2] of 0 or more, like a missing block, creates nothing and still answers 1.
        if (!block || block->arg[2] >= 0) return 1;
        char file[PATH_SIZE];
        CopyText(file, sizeof file, block->text);
        if (!Create(file, static_cast<uint32_t>(block->arg[1]))) return createAnswersOne_ ? 1 : 0;
        // The mask clears bits 24 to 27 and bit 31 before the type goes in. The low bits survive,
        // so the MV_PLAYING that Create has just set is kept.
        flags_ = (flags_ & 0x70FFFFFFu) | DK_MOVIE;
        return 1;
    }
    case DM_STOP:
        flags_ |= MV_DELETE;
        return 1;
    case DM_PAUSE:
        if (block) Pause(block->ret[0] != 0);
        return 1;
    default: return 1;
    }
}

// A movie is counted once however often this is called, which keeps the count in step with
// FreeScreen.
void CqDOMv::HoldScreen() {
    if (!holdsScreen_) {
        holdsScreen_ = true;
        ++g_screenHolders;
    }
    if (CqDispDevice* d = Device()) d->flags = 0;
}

// The device clears and presents again once no movie holds the screen.
void CqDOMv::FreeScreen() {
    if (!holdsScreen_) return;
    holdsScreen_ = false;
    // With two movies, the first to finish takes the count from 2 to 1 and the device stays quiet;
    // the second takes it to 0 and the flags return.
    if (--g_screenHolders > 0) return;
    if (CqDispDevice* d = Device()) d->flags = DEV_CLEAR | DEV_PRESENT;
}

bool CqDOMv::Create(const char* file, uint32_t flags) {
    Release();
    flags_ = flags;
    if (CqDispDevice* d = Device()) d->FlipToGDISurface();
    HoldScreen();

    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&m_pGB)))) {
        m_pGB = nullptr;
        ErrorBox("CoCreateInstance failed (in CqDOMv::Create)");
        Release();
        return false;
    }
    const struct {
        const IID* iid;
        void** out;
        const char* message;
    } parts[] = {
        {&IID_IMediaControl, reinterpret_cast<void**>(&m_pMC),
         "m_pGB->QueryInterface(IID_IMediaControl) failed (in CqDOMv::Create)"},
        {&IID_IVideoWindow, reinterpret_cast<void**>(&m_pVW),
         "m_pGB->QueryInterface(IID_IVideoWindow) failed (in CqDOMv::Create)"},
        {&IID_IMediaEventEx, reinterpret_cast<void**>(&m_pME),
         "m_pGB->QueryInterface(IID_IMediaEventEx) failed (in CqDOMv::Create)"},
        {&IID_IMediaSeeking, reinterpret_cast<void**>(&m_pMS),
         "m_pGB->QueryInterface(IID_IMediaSeeking) failed (in CqDOMv::Create)"},
    };
    for (const auto& part : parts) {
        if (FAILED(m_pGB->QueryInterface(*part.iid, part.out))) {
            *part.out = nullptr;
            ErrorBox("%s", part.message);
            Release();
            return false;
        }
    }

    WCHAR wide[PATH_SIZE];
    MultiByteToWide(wide, file, PATH_SIZE);
    if (FAILED(m_pGB->RenderFile(wide, nullptr))) {
        char path[PATH_SIZE];
        bool rendered = false;
        if (PrefixPath(file, path, sizeof path, 1)) {
            MultiByteToWide(wide, path, PATH_SIZE);
            rendered = SUCCEEDED(m_pGB->RenderFile(wide, nullptr));
        }
        if (!rendered) {
            ErrorBox("m_pGB->RenderFile'%s' failed (in CqDOMv::Create)", file);
            Release();
            return false;
        }
    }

    // Owner and child style come before the placement, because a child's position is relative to
    // its parent's client area. The message drain hands the video window's mouse and keyboard
    // messages to the main window, which would otherwise miss clicks on the movie.
    m_pVW->put_Owner(reinterpret_cast<OAHWND>(qgapp.hWnd));
    m_pVW->put_WindowStyle(static_cast<LONG>(WS_CHILD | WS_CLIPSIBLINGS));
    PlaceVideoWindow(m_pVW);
    m_pVW->put_MessageDrain(reinterpret_cast<OAHWND>(qgapp.hWnd));

    ApplyVolume(m_pGB);
    m_pMC->Run();
    switch (WaitForState(m_pMC)) {
    case State_Stopped: ErrorBox("State_Stopped (in CqDOMv::Create)"); break;
    case State_Paused: ErrorBox("State_Paused (in CqDOMv::Create)"); break;
    default: break;
    }
    InvalidateRect(qgapp.hWnd, nullptr, FALSE);
    flags_ |= MV_PLAYING;
    return true;
}

// Copes with a graph that is only partly built, since Create calls it after a failure at any
// stage. The stop is waited for before the interfaces go, and the screen is given back last.
void CqDOMv::Release() {
    if (m_pMC) {
        m_pMC->Stop();
        switch (WaitForState(m_pMC)) {
        case State_Paused: ErrorBox("State_Paused (in CqDOMv::Release)"); break;
        case State_Running: ErrorBox("State_Running (in CqDOMv::Release)"); break;
        default: break;
        }
    }
    if ((qgapp.dwFlags & SF_WINDOWED) && m_pVW) {
        m_pVW->put_Visible(OAFALSE);
        m_pVW->put_Owner(0);
    }
    ReleaseInterface(&m_pMS);
    ReleaseInterface(&m_pVW);
    ReleaseInterface(&m_pMC);
    ReleaseInterface(&m_pME);
    ReleaseInterface(&m_pGB);
    FreeScreen();
}

void CqDOMv::Pause(bool on) {
    if (!(flags_ & MV_PLAYING) || !m_pMC) return;
    if (on) {
        m_pMC->Pause();
        flags_ |= MV_PAUSED;
    } else {
        m_pMC->Run();
        flags_ &= ~MV_PAUSED;
    }
}

bool CqDOMv::Update() {
    if (flags_ & MV_DELETE) return false;
    if (!(flags_ & MV_PLAYING)) return true;
    if (flags_ & MV_CLICK_STOPS) {
        // The results start at -1, so without an input object no click is seen.
        int32_t r[4] = {-1, -1, -1, -1};
        if (qgapp.pIpt) qgapp.pIpt->GetResults(0, r);
        if (r[IPT_LEFT] >= 0) {
            if (m_pMC) m_pMC->Stop();
            return false;
        }
    }
    PlaceVideoWindow(m_pVW);
    ApplyVolume(m_pGB);
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // A timeout of 0 keeps the frame from waiting. One event is taken per call, and its parameters
    // must be freed whatever its code is.
    if (!m_pME || FAILED(m_pME->GetEvent(&code, &p1, &p2, 0))) return true;
    m_pME->FreeEventParams(code, p1, p2);
    if (code != EC_COMPLETE) return true;
    if ((flags_ & MV_LOOP) && m_pMS) {
        LONGLONG start = 0;
        // The graph keeps running after EC_COMPLETE, so seeking to 0 is enough to start the next
        // round; the stop position is left alone.
        m_pMS->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        return true;
    }
    flags_ &= ~MV_PLAYING;
    return false;
}
