#include "sound/CqDSB.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/CqTween.h"
#include "core/base.h"
#include "core/qgapp.h"
#include "platform/win32/crt.h"
#include "platform/win32/kernel.h"
#include "sound/CqExpMp3.h"
#include "sound/CqExpOgg.h"
#include "sound/CqExpWav.h"
#include "sound/CqSnd.h"

namespace {

constexpr int32_t kChunks = 16;
constexpr int32_t kStopVolume = -9900;
constexpr float kVolumeMin = -10000.0f, kVolumeMax = 0.0f;
constexpr float kPanMin = -10000.0f, kPanMax = 10000.0f;
constexpr float kFrequencyMin = 100.0f, kFrequencyMax = 100000.0f;
constexpr float kFrequencyStart = 22050.0f;
constexpr int kClosePolls = 100;
constexpr DWORD kClosePollMs = 10;

// Set on the refill threads: their reports never touch the main window.
thread_local bool t_refillThread = false;

void Report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Report(const char* format, ...) {
    char text[REPORT_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (t_refillThread) {
        ErrorBoxPlain("%s", text);
    } else {
        ErrorBox("%s", text);
    }
}

// Truncation toward zero that is defined for every float (NaN gives 0).
int32_t Trunc(float v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}

float Value(const CqTween16* t) {
    if (!t) return 0.0f;
    float v[4] = {};
    const_cast<CqTween16*>(t)->Get(v);
    return v[0];
}

CqTween16* MakeFader(float start) {
    auto* t = new (std::nothrow) CqTween16(1);
    if (t) t->Set(&start, nullptr, 1, TWEEN_LINEAR);
    return t;
}

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// ---- CqDSNotify

CqDSNotify::CqDSNotify(CqDSB* owner) : owner_(owner) {}

CqDSNotify::~CqDSNotify() { Release(); }

bool CqDSNotify::Create(int) {
    Release();
    chunk_ = owner_->bufferBytes_ / kChunks;
    const char* failed = nullptr;
    void* notify = nullptr;
    const bool older = qgapp.pSnd && qgapp.pSnd->OlderInterfaces();
    const GUID& iid = older ? IID_IDirectSoundNotify : IID_IDirectSoundNotify8;
    if (!owner_->m_pDSB || FAILED(owner_->m_pDSB->QueryInterface(iid, &notify))) {
        failed = older ? "QueryInterface(IID_IDirectSoundNotify) failed (in CqDSNotify::Create)"
                       : "QueryInterface(IID_IDirectSoundNotify8) failed (in CqDSNotify::Create)";
    } else {
        m_pNotify = static_cast<IDirectSoundNotify*>(notify);
        notifyEvent_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        stopEvent_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        DSBPOSITIONNOTIFY positions[kChunks + 1];
        for (int32_t k = 1; k <= kChunks; ++k) {
            positions[k - 1].dwOffset = static_cast<DWORD>(k * chunk_ - 1);
            positions[k - 1].hEventNotify = notifyEvent_;
        }
        positions[kChunks].dwOffset = DSBPN_OFFSETSTOP;
        positions[kChunks].hEventNotify = stopEvent_;
        if (chunk_ <= 0 || !notifyEvent_ || !stopEvent_ ||
            FAILED(m_pNotify->SetNotificationPositions(kChunks + 1, positions))) {
            failed = "SetNotificationPositions failed (in CqDSNotify::Create)";
        } else {
            uintptr_t t = crt::beginthreadex(nullptr, 0, ThreadProc, owner_, 0, nullptr);
            if (!t) {
                failed = "CreateThread failed (in CqDSNotify::Create)";
            } else {
                thread_ = reinterpret_cast<HANDLE>(t);
            }
        }
    }
    if (failed) {
        Report("%s", failed);
        Release();
        return false;
    }
    return true;
}

void CqDSNotify::Release() {
    if (thread_) {
        owner_->SetBits(SF_SND_CLOSING);
        if (stopEvent_) SetEvent(stopEvent_);
        bool ended = false;
        for (int i = 0; i < kClosePolls && !ended; ++i) {
            DWORD code = STILL_ACTIVE;
            WaitForSingleObject(thread_, 0);
            ended = GetExitCodeThread(thread_, &code) && code != STILL_ACTIVE;
            if (!ended) Sleep(kClosePollMs);
        }
        if (!ended) {
            // The thread still uses the object and its decoder: it cannot be cut off, so
            // after the report it is waited for.
            Report("Go ahead with TerminateThread (in CqDSNotify::Release)");
            WaitForSingleObject(thread_, INFINITE);
        }
        CloseHandle(thread_);
        thread_ = nullptr;
    }
    if (notifyEvent_) CloseHandle(notifyEvent_);
    if (stopEvent_) CloseHandle(stopEvent_);
    notifyEvent_ = stopEvent_ = nullptr;
    if (m_pNotify) m_pNotify->Release();
    m_pNotify = nullptr;
    chunk_ = 0;
}

bool CqDSNotify::IsThreadRunning() const {
    if (!thread_) return false;
    DWORD code = 0;
    return GetExitCodeThread(thread_, &code) && code == STILL_ACTIVE;
}

unsigned CqDSNotify::ThreadProc(void* arg) {
    t_refillThread = true;
    auto* owner = static_cast<CqDSB*>(arg);
    CqDSNotify* self = owner->notify_;
    HANDLE events[2] = {self->notifyEvent_, self->stopEvent_};
    for (;;) {
        if (owner->GetFlags() & SF_SND_CLOSING) return 1;
        DWORD woke = WaitForMultipleObjects(2, events, FALSE, INFINITE);
        if (woke == WAIT_OBJECT_0) {
            // A played chunk is refilled even while paused: skipping it would replay stale data.
            if (!owner->OnNotify()) return 1;
            owner->Fill(-1, self->chunk_);
        } else if (woke == WAIT_OBJECT_0 + 1) {
            // A pause stops the buffer too; so may a stop that a resume has already undone.
            if (!(owner->GetFlags() & SF_SND_PAUSED) && !owner->BufferPlaying()) return 1;
            Sleep(1);
        } else {
            return 0;
        }
    }
}

// ---- CqDSB

CqDSB::~CqDSB() { Release(); }

uint32_t CqDSB::GetFlags() const { return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(flags_)).load(); }

void CqDSB::SetFlags(uint32_t value) {
    // What the buffer and its refill thread are doing is the object's own: a caller's word
    // cannot end the thread or hide a playing buffer from Stop.
    std::atomic_ref<uint32_t> flags(flags_);
    uint32_t old = flags.load();
    while (!flags.compare_exchange_weak(old, (value & ~kOwnBits) | (old & kOwnBits))) {
    }
}

void CqDSB::StoreFlags(uint32_t value) { std::atomic_ref<uint32_t>(flags_).store(value); }

void CqDSB::SetBits(uint32_t bits) { std::atomic_ref<uint32_t>(flags_).fetch_or(bits); }

void CqDSB::ClearBits(uint32_t bits) { std::atomic_ref<uint32_t>(flags_).fetch_and(~bits); }

void CqDSB::Save(uint8_t* record, int) const {
    // The object record, with the flags word read atomically.
    Put32(record, GetFlags());
    Put32(record + 4, attr_);
    std::memcpy(record + 8, name_, sizeof name_);
    Put32(record + 268, static_cast<uint32_t>(number_));
    for (int i = 0; i < 8; ++i) Put32(record + 272 + 4 * i, static_cast<uint32_t>(param_[i]));
}

bool CqDSB::BufferPlaying() const {
    DWORD status = 0;
    return m_pDSB && SUCCEEDED(m_pDSB->GetStatus(&status)) && (status & DSBSTATUS_PLAYING);
}

int32_t CqDSB::GetChannelVolume() {
    switch (SoundCategory(GetFlags())) {
        case CATEGORY_BGM: return qgapp.nVolume[0];
        case CATEGORY_SER:
        case CATEGORY_SE_STREAM: return qgapp.nVolume[1];
        case CATEGORY_VOICE: return qgapp.nVolume[2];
        default: return 0;
    }
}

int32_t CqDSB::CalcBufferBytes(int32_t seconds, const WAVEFORMATEX& f) {
    uint32_t product = static_cast<uint32_t>(f.nBlockAlign) * f.nSamplesPerSec * static_cast<uint32_t>(seconds);
    uint64_t n = product / kChunks;
    if (n % 64) n += 64 - n % 64;
    uint64_t bytes = n * kChunks;
    return bytes > DSBSIZE_MAX ? 0 : static_cast<int32_t>(bytes);
}

bool CqDSB::Lock(int32_t offset, int32_t bytes, void** pointer, int32_t* length) {
    *length = 0;
    *pointer = nullptr;
    void* p = nullptr;
    DWORD got = 0;
    if (!m_pDSB || FAILED(m_pDSB->Lock(static_cast<DWORD>(offset), static_cast<DWORD>(bytes), &p, &got, nullptr,
                                       nullptr, 0))) {
        Report("Lock failed (in CqDSB::Lock)");
        return false;
    }
    if (bytes < 0 || got < static_cast<DWORD>(bytes)) {
        m_pDSB->Unlock(p, got, nullptr, 0);
        Report("Lock illegal lock size =%d (in CqDSB::Lock)", bytes);
        return false;
    }
    *pointer = p;
    *length = static_cast<int32_t>(got);
    return true;
}

bool CqDSB::Unlock(void* pointer, int32_t length) {
    if (!m_pDSB || FAILED(m_pDSB->Unlock(pointer, static_cast<DWORD>(length), nullptr, 0))) {
        Report("Unlock failed (in CqDSB::Unlock)");
        return false;
    }
    return true;
}

void CqDSB::Fill(int32_t offset, int32_t bytes) {
    if (!exp_ || bufferBytes_ <= 0) return;
    void* p = nullptr;
    int32_t length = 0;
    if (!Lock(offset < 0 ? writeCursor_.load() : offset, bytes, &p, &length)) return;
    int32_t reported = 0;
    exp_->Read(-1, length, p, &reported, (GetFlags() & SF_SND_LOOP) ? 1 : 0);
    if (Unlock(p, length)) {
        int64_t next = (static_cast<int64_t>(writeCursor_.load()) + reported) % bufferBytes_;
        writeCursor_ = static_cast<int32_t>(next < 0 ? next + bufferBytes_ : next);
    }
}

bool CqDSB::Create(uint32_t flags) {
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwBufferBytes = static_cast<DWORD>(bufferBytes_ < 0 ? 0 : bufferBytes_);
    desc.lpwfxFormat = &format_;
    desc.guid3DAlgorithm = DS3DALG_DEFAULT;
    if (flags & SF_SND_VOLUME) desc.dwFlags |= DSBCAPS_CTRLVOLUME;
    if (flags & SF_SND_PAN) desc.dwFlags |= DSBCAPS_CTRLPAN;
    if (flags & SF_SND_FREQUENCY) desc.dwFlags |= DSBCAPS_CTRLFREQUENCY;
    if (flags & SF_SND_FX) desc.dwFlags |= DSBCAPS_CTRLFX;
    if (flags & SF_SND_3D) desc.dwFlags |= DSBCAPS_CTRL3D;
    if (flags & SF_SND_STREAM) {
        desc.dwFlags |= DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_CTRLPOSITIONNOTIFY;
    } else {
        desc.dwFlags |= DSBCAPS_STATIC;
    }
    if (qgapp.Config.bSoftwareMixing) desc.dwFlags |= DSBCAPS_LOCSOFTWARE;

    IDirectSound* device = qgapp.pSnd ? qgapp.pSnd->GetDevice() : nullptr;
    IDirectSoundBuffer* first = nullptr;
    if (!device || FAILED(device->CreateSoundBuffer(&desc, &first, nullptr))) {
        Report("CreateSoundBuffer failed (in CqDSB::Create)");
        Release();
        return false;
    }
    if (qgapp.pSnd->OlderInterfaces()) {
        m_pDSB = first;  // used as created
    } else {
        void* second = nullptr;
        HRESULT hr = first->QueryInterface(IID_IDirectSoundBuffer8, &second);
        first->Release();
        if (FAILED(hr)) {
            Report("QueryInterface(IID_IDirectSoundBuffer8) failed (in CqDSB::Create)");
            Release();
            return false;
        }
        m_pDSB = static_cast<IDirectSoundBuffer8*>(second);
    }
    if (flags & SF_SND_VOLUME) volume_ = MakeFader(0.0f);
    if (flags & SF_SND_PAN) pan_ = MakeFader(0.0f);
    if (flags & SF_SND_FREQUENCY) frequency_ = MakeFader(kFrequencyStart);
    return true;
}

void CqDSB::Release() {
    Stop();
    // Whatever the flags word says, the buffer stops before its notification events go.
    if (m_pDSB) m_pDSB->Stop();
    delete notify_;
    notify_ = nullptr;
    delete volume_;
    delete pan_;
    delete frequency_;
    volume_ = pan_ = frequency_ = nullptr;
    delete exp_;
    exp_ = nullptr;
    if (m_pDSB) m_pDSB->Release();
    m_pDSB = nullptr;
    writeCursor_ = 0;
    played_ = 0;
    started_ = false;
}

void CqDSB::Close() {
    Release();
    StoreFlags(0);
}

int32_t CqDSB::CreateMessage(CqObjParam* block) {
    if (!block) return 0;
    char name[sizeof block->text + 1];
    std::memcpy(name, block->text, sizeof block->text);
    name[sizeof block->text] = '\0';
    return Create(name, block->arg[0], static_cast<uint32_t>(block->arg[1])) ? 1 : 0;
}

bool CqDSB::CreateSound(int type, const char* name, int32_t number, uint32_t flags) {
    Close();
    SetName(name, number);
    StoreFlags(flags & ~SF_SND_CLOSING);  // the closing bit is the refill thread's, never a caller's
    param_[0] = GetChannelVolume();
    if (type == SND_MP3_STREAM) {
        exp_ = new (std::nothrow) CqExpMp3;
    } else if (type == SND_OGG_STREAM) {
        exp_ = new (std::nothrow) CqExpOgg;
    } else {
        exp_ = new (std::nothrow) CqExpWav;
    }
    bool ok = exp_ && exp_->Create(name, number);
    if (ok) {
        format_ = exp_->GetFormat();
        if (type == SND_WAVE) {
            bufferBytes_ = exp_->GetSize();
        } else {
            bufferBytes_ = CalcBufferBytes(qgapp.Config.nPcmBufSize, format_);
            if (bufferBytes_ > 0 && type == SND_MP3_STREAM) {
                ok = static_cast<CqExpMp3*>(exp_)->SetupBuffer(bufferBytes_, flags);
            } else if (bufferBytes_ > 0 && type == SND_OGG_STREAM) {
                ok = static_cast<CqExpOgg*>(exp_)->SetupBuffer(bufferBytes_, flags);
            }
        }
    }
    ok = ok && CqDSB::Create(flags);
    if (ok && type == SND_WAVE) {
        void* p = nullptr;
        int32_t length = 0;
        ok = Lock(0, bufferBytes_, &p, &length);
        if (ok) {
            int32_t reported = 0;
            exp_->Read(0, length, p, &reported, 0);
            ok = Unlock(p, length);
        }
        delete exp_;
        exp_ = nullptr;
    } else if (ok) {
        notify_ = new (std::nothrow) CqDSNotify(this);
        ok = notify_ && notify_->Create(flags & SF_SND_LOOP);
        // Ogg Vorbis (and with the older interfaces MP3 too) starts with two of the sixteen chunks.
        const bool eighth = type == SND_OGG_STREAM || (qgapp.pSnd && qgapp.pSnd->OlderInterfaces());
        if (ok) Fill(0, eighth ? bufferBytes_ / 8 : bufferBytes_);
    }
    if (!ok) {
        delete exp_;
        exp_ = nullptr;
        Close();
        Release();
    }
    return ok;
}

bool CqDSB::OnNotify() {
    played_ += bufferBytes_ / kChunks;
    int32_t real = exp_ ? exp_->GetPos() : 0;
    // A saturated count belongs to a stream that delivers without end.
    if (real < INT32_MAX && played_ >= real) {
        Stop();
        return false;
    }
    return true;
}

float CqDSB::GetVolume() const { return Value(volume_); }
float CqDSB::GetPan() const { return Value(pan_); }
float CqDSB::GetFrequency() const { return Value(frequency_); }

int32_t CqDSB::Message(int code, CqObjParam* block) {
    if (!m_pDSB) return 0;
    switch (code) {
        case OM_RUN: return Update();
        case SM_PLAY: Play(); return 1;
        case SM_STOP: Stop(); return 1;
        case OM_PAUSE: Pause(block ? block->arg[0] : 0); return 1;
        case SM_GET_VOLUME:
        case SM_GET_PAN:
        case SM_GET_FREQUENCY:
            if (block) {
                block->vec[0][0] = code == SM_GET_VOLUME ? GetVolume() : code == SM_GET_PAN ? GetPan() : GetFrequency();
            }
            return 1;
        case SM_FADE_VOLUME:
            if (block) Fade(volume_, SF_SND_VOLUME, block->vec[0][0], block->vec[1][0], block->arg[0],
                            static_cast<uint32_t>(block->arg[1]), kVolumeMin, kVolumeMax);
            return 1;
        case SM_FADE_PAN:
            if (block) Fade(pan_, SF_SND_PAN, block->vec[0][0], block->vec[1][0], block->arg[0],
                            static_cast<uint32_t>(block->arg[1]), kPanMin, kPanMax);
            return 1;
        case SM_FADE_FREQUENCY:
            if (block) Fade(frequency_, SF_SND_FREQUENCY, block->vec[0][0], block->vec[1][0], block->arg[0],
                            static_cast<uint32_t>(block->arg[1]), kFrequencyMin, kFrequencyMax);
            return 1;
        default: return 0;
    }
}

int32_t CqDSB::Update() {
    uint32_t f = GetFlags();
    if (!(f & SF_SND_PLAYING)) return SoundCategory(f) == CATEGORY_SER ? 1 : 0;
    if (f & SF_SND_PAUSED) return 1;
    if ((f & SF_SND_PAN) && pan_) {
        if (!pan_->Step()) ClearBits(SF_SND_PAN);
        m_pDSB->SetPan(Trunc(Value(pan_)));
    }
    if ((f & SF_SND_FREQUENCY) && frequency_) {
        if (!frequency_->Step()) ClearBits(SF_SND_FREQUENCY);
        m_pDSB->SetFrequency(static_cast<DWORD>(Trunc(Value(frequency_))));
    }
    if ((f & SF_SND_VOLUME) && volume_) volume_->Step();
    if (volume_) {
        int32_t v = Trunc(Value(volume_));
        int32_t c = GetChannelVolume();
        param_[0] = c;
        if (v > c) v = c;
        m_pDSB->SetVolume(v);
    }
    if (!BufferPlaying() && !(GetFlags() & SF_SND_PAUSED)) ClearBits(SF_SND_PLAYING);
    return 1;
}

void CqDSB::Play() {
    // A stream that has played is opened again: its decoder cannot rewind, and its refill
    // thread ends with the stop below.
    if (notify_ && started_) {
        char name[sizeof name_];
        std::memcpy(name, name_, sizeof name);
        // The new buffer gets the controls of the old one and its faders start where the old
        // ones stand, even where a fade has ended and cleared its bit.
        const uint32_t was = GetFlags();
        const uint32_t controls = (pan_ ? SF_SND_PAN : 0) | (frequency_ ? SF_SND_FREQUENCY : 0);
        const float volume = Value(volume_), pan = Value(pan_), frequency = Value(frequency_);
        uint32_t flags = (was & ~kOwnBits) | SF_SND_STREAM | controls;
        if (!Create(name, number_, flags)) return;
        auto hold = [](CqTween16* fader, float v) {
            if (fader) fader->Set(&v, nullptr, 1, TWEEN_LINEAR);
        };
        hold(volume_, volume);
        hold(pan_, pan);
        hold(frequency_, frequency);
        if (m_pDSB && pan_) m_pDSB->SetPan(Trunc(pan));
        if (m_pDSB && frequency_) m_pDSB->SetFrequency(static_cast<DWORD>(Trunc(frequency)));
        ClearBits(controls & ~was);
    }
    if (!m_pDSB) return;
    Stop();
    m_pDSB->SetCurrentPosition(0);
    if (volume_) {
        int32_t c = GetChannelVolume();
        param_[0] = c;
        int32_t v = Trunc(Value(volume_));
        if (v > c) v = c;
        if (GetFlags() & SF_SND_SILENT) {
            ClearBits(SF_SND_SILENT);
            v = -10000;
        }
        m_pDSB->SetVolume(v);
    }
    m_pDSB->Play(0, 0, PlayFlags());
    ClearBits(SF_SND_PAUSED);
    SetBits(SF_SND_PLAYING);
    started_ = true;
}

DWORD CqDSB::PlayFlags() const {
    // A stream's buffer is a ring and always plays looping; its end comes from the data.
    return (notify_ || (GetFlags() & SF_SND_STREAM)) ? DSBPLAY_LOOPING : 0;
}

void CqDSB::Stop() {
    if (!(GetFlags() & SF_SND_PLAYING) || !m_pDSB) return;
    if (volume_) m_pDSB->SetVolume(kStopVolume);
    m_pDSB->Stop();
    ClearBits(SF_SND_PLAYING);
}

void CqDSB::Pause(int32_t on) {
    if (!(GetFlags() & SF_SND_PLAYING)) return;
    if (on) {
        SetBits(SF_SND_PAUSED);  // before the stop, which the refill thread then ignores
        m_pDSB->Stop();
    } else {
        // The buffer runs again before the bit clears, so the refill thread never takes the
        // pause's stop for a real one.
        m_pDSB->Play(0, 0, PlayFlags());
        ClearBits(SF_SND_PAUSED);
    }
}

void CqDSB::Fade(CqTween16* fader, uint32_t bit, float from, float to, int32_t ticks, uint32_t mode, float lo,
                 float hi) {
    if (!fader) return;
    auto clamp = [lo, hi](float v) {
        if (std::isnan(v)) return lo;
        if (Trunc(v) < Trunc(lo)) return lo;
        if (Trunc(v) > Trunc(hi)) return hi;
        return v;
    };
    float a = clamp(from), b = clamp(to);
    fader->Set(&a, &b, ticks, mode);
    SetBits(bit);
}

// ---- the four sound classes

CqDSBWav::~CqDSBWav() { Close(); }
int32_t CqDSBWav::Message(int code, CqObjParam* block) {
    return code == OM_CREATE ? CreateMessage(block) : CqDSB::Message(code, block);
}
bool CqDSBWav::Create(const char* name, int32_t number, uint32_t flags) {
    return CreateSound(SND_WAVE, name, number, flags);
}

CqDSBStm::~CqDSBStm() { Close(); }
int32_t CqDSBStm::Message(int code, CqObjParam* block) {
    return code == OM_CREATE ? CreateMessage(block) : CqDSB::Message(code, block);
}
bool CqDSBStm::Create(const char* name, int32_t number, uint32_t flags) {
    return CreateSound(SND_WAVE_STREAM, name, number, flags);
}

CqDSBMp3::~CqDSBMp3() { Close(); }
int32_t CqDSBMp3::Message(int code, CqObjParam* block) {
    return code == OM_CREATE ? CreateMessage(block) : CqDSB::Message(code, block);
}
bool CqDSBMp3::Create(const char* name, int32_t number, uint32_t flags) {
    return CreateSound(SND_MP3_STREAM, name, number, flags);
}

CqDSBOgg::~CqDSBOgg() { Close(); }
int32_t CqDSBOgg::Message(int code, CqObjParam* block) {
    return code == OM_CREATE ? CreateMessage(block) : CqDSB::Message(code, block);
}
bool CqDSBOgg::Create(const char* name, int32_t number, uint32_t flags) {
    return CreateSound(SND_OGG_STREAM, name, number, flags);
}
