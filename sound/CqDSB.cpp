/*
 * Plays wave, MP3 and Ogg sounds through DirectSound buffers. CreateSound opens a decoder and
 * makes the buffer; a plain wave is read in whole and its decoder dropped, while a stream gets a
 * ring of chunks that a refill thread tops up as position events fire. What the two threads share
 * lives in CqDSBState, held by shared_ptr and with atomic access to its flags, so a thread that
 * will not end can outlive its CqDSB. Callers come in through Message, where OM_RUN steps the
 * faders and sets the buffer's levels.
 */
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

// CalcBufferBytes makes a stream's buffer a multiple of this, the notification positions are built
// from it, and CreateSound's eighth of a buffer means two chunks because of it.
constexpr int32_t kChunks = 16;
// DirectSound counts volume in hundredths of a decibel below full level, so this is 99 dB down and
// 0 is full.
constexpr int32_t kStopVolume = -9900;
constexpr float kVolumeMin = -10000.0f, kVolumeMax = 0.0f;
constexpr float kPanMin = -10000.0f, kPanMax = 10000.0f;
constexpr float kFrequencyMin = 100.0f, kFrequencyMax = 100000.0f;
constexpr float kFrequencyStart = 22050.0f;
// 100 polls of 10 ms let Release wait about a second for the refill thread.
constexpr int kClosePolls = 100;
constexpr DWORD kClosePollMs = 10;

// Set on the refill threads: their reports never touch the main window.
thread_local bool t_refillThread = false;

void Report(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Longer text is cut at REPORT_SIZE. The result is passed on as an argument of "%s", so a percent
// sign in it is not taken for a format.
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
    // As a float this constant rounds up to 2147483648, so >= catches each value the cast below
    // could not hold.
    if (v >= 2147483647.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// A sound without the fader reads as 0.
float Value(const CqTween16* t) {
    if (!t) return 0.0f;
    float v[4] = {};
    const_cast<CqTween16*>(t)->Get(v);
    return v[0];
}

// Holds one constant value until Fade or Play sets it again. Null when memory runs out, which the
// users of a fader treat as a control that was not asked for.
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

using StateRef = std::shared_ptr<CqDSBState>;

// A plain pointer is enough: the state owns this object and deletes it in Free.
CqDSNotify::CqDSNotify(CqDSBState* owner) : owner_(owner) {}

CqDSNotify::~CqDSNotify() { Release(); }

// Builds the events and positions first and starts the thread last, since the thread uses them at
// once. Each failure reaches the one exit below, where Release undoes what was made.
bool CqDSNotify::Create(int) {
    Release();
    chunk_ = owner_->bufferBytes / kChunks;
    const char* failed = nullptr;
    void* notify = nullptr;
    const bool older = qgapp.pSnd && qgapp.pSnd->OlderInterfaces();
    const GUID& iid = older ? IID_IDirectSoundNotify : IID_IDirectSoundNotify8;
    if (!owner_->buffer || FAILED(owner_->buffer->QueryInterface(iid, &notify))) {
        failed = older ? "QueryInterface(IID_IDirectSoundNotify) failed (in CqDSNotify::Create)"
                       : "QueryInterface(IID_IDirectSoundNotify8) failed (in CqDSNotify::Create)";
    } else {
        m_pNotify = static_cast<IDirectSoundNotify*>(notify);
        // Both events reset themselves, so one wait uses up one signal.
        notifyEvent_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        stopEvent_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        DSBPOSITIONNOTIFY positions[kChunks + 1];
        for (int32_t k = 1; k <= kChunks; ++k) {
            // The last byte of chunk k: with chunks of 22080 bytes the offsets are 22079, 44159
            // and so on to 353279.
            positions[k - 1].dwOffset = static_cast<DWORD>(k * chunk_ - 1);
            positions[k - 1].hEventNotify = notifyEvent_;
        }
        // The stop entry comes after the rising offsets and wakes the thread when the buffer stops
        // for whatever reason, including a pause.
        positions[kChunks].dwOffset = DSBPN_OFFSETSTOP;
        positions[kChunks].hEventNotify = stopEvent_;
        if (chunk_ <= 0 || !notifyEvent_ || !stopEvent_ ||
            FAILED(m_pNotify->SetNotificationPositions(kChunks + 1, positions))) {
            failed = "SetNotificationPositions failed (in CqDSNotify::Create)";
        } else {
            // The thread holds the state from its first instruction to its last.
            auto* ref = new (std::nothrow) StateRef(owner_->shared_from_this());
            uintptr_t t = ref ? crt::beginthreadex(nullptr, 0, ThreadProc, ref, 0, nullptr) : 0;
            // Without a thread the reference is still owned here; once started, the thread deletes
            // it.
            if (!t) {
                delete ref;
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

// False means that the thread is still running, and the caller must then give up the whole state
// instead of freeing parts of it.
bool CqDSNotify::Release() {
    if (thread_) {
        // The bit goes before the event: the woken thread may find the buffer still playing, and
        // then it is the bit at the top of its loop that ends it.
        owner_->SetBits(SF_SND_CLOSING);
        if (stopEvent_) SetEvent(stopEvent_);
        bool ended = false;
        for (int i = 0; i < kClosePolls && !ended; ++i) {
            DWORD code = STILL_ACTIVE;
            WaitForSingleObject(thread_, 0);
            // The thread returns 0 or 1, so its result cannot be mistaken for STILL_ACTIVE.
            ended = GetExitCodeThread(thread_, &code) && code != STILL_ACTIVE;
            if (!ended) Sleep(kClosePollMs);
        }
        if (!ended) {
            // The thread cannot be cut off here: it runs on with the state it holds, and ends
            // at the closing bit once its call returns.
            Report("Go ahead with TerminateThread (in CqDSNotify::Release)");
            TerminateThread(thread_, 0);
            CloseHandle(thread_);
            // The events and the notify object stay open for the running thread. With thread_
            // null, a later Free, even one on that thread as it drops the last reference, finds
            // nobody to wait for and closes them.
            thread_ = nullptr;
            return false;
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
    return true;
}

// The handle is kept after the thread ends by itself, so the exit code has to be asked.
bool CqDSNotify::IsThreadRunning() const {
    if (!thread_) return false;
    DWORD code = 0;
    return GetExitCodeThread(thread_, &code) && code == STILL_ACTIVE;
}

unsigned CqDSNotify::ThreadProc(void* arg) {
    t_refillThread = true;
    // The reference moves to the thread's stack and its heap holder is freed, so the state lives
    // at least until this function returns.
    StateRef hold = std::move(*static_cast<StateRef*>(arg));
    delete static_cast<StateRef*>(arg);
    CqDSBState* owner = hold.get();
    // CreateSound stores notify in the state before calling Create, since the thread reads it
    // here.
    CqDSNotify* self = owner->notify;
    HANDLE events[2] = {self->notifyEvent_, self->stopEvent_};
    for (;;) {
        if (owner->Flags() & SF_SND_CLOSING) return 1;
        DWORD woke = WaitForMultipleObjects(2, events, FALSE, INFINITE);
        if (woke == WAIT_OBJECT_0) {
            // A played chunk is refilled even while paused: skipping it would replay stale data.
            if (!owner->OnNotify()) return 1;
            owner->Fill(-1, self->chunk_);
        } else if (woke == WAIT_OBJECT_0 + 1) {
            // A pause stops the buffer too; so may a stop that a resume has already undone.
            if (!(owner->Flags() & SF_SND_PAUSED) && !owner->BufferPlaying()) return 1;
            Sleep(1);
        } else {
            return 0;
        }
    }
}

// ---- CqDSBState

CqDSBState::~CqDSBState() { Free(); }

// Both threads change the flags word, so it is read and written through these methods; a plain
// write could undo a bit the other thread has just set.
uint32_t CqDSBState::Flags() const { return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(flags)).load(); }

void CqDSBState::StoreFlags(uint32_t value) { std::atomic_ref<uint32_t>(flags).store(value); }

void CqDSBState::SetBits(uint32_t bits) { std::atomic_ref<uint32_t>(flags).fetch_or(bits); }

void CqDSBState::ClearBits(uint32_t bits) { std::atomic_ref<uint32_t>(flags).fetch_and(~bits); }

// A status that cannot be read counts as not playing.
bool CqDSBState::BufferPlaying() const {
    DWORD status = 0;
    return buffer && SUCCEEDED(buffer->GetStatus(&status)) && (status & DSBSTATUS_PLAYING);
}

bool CqDSBState::Lock(int32_t offset, int32_t bytes, void** pointer, int32_t* length) {
    *length = 0;
    *pointer = nullptr;
    void* p = nullptr;
    DWORD got = 0;
    if (!buffer ||
        FAILED(buffer->Lock(static_cast<DWORD>(offset), static_cast<DWORD>(bytes), &p, &got, nullptr, nullptr, 0))) {
        Report("Lock failed (in CqDSB::Lock)");
        return false;
    }
    // No second pointer is passed to DirectSound, so a range that wraps past the buffer's end
    // comes back short and is refused. Refills stay in one piece as long as the cursor moves by
    // whole chunks.
    if (bytes < 0 || got < static_cast<DWORD>(bytes)) {
        buffer->Unlock(p, got, nullptr, 0);
        Report("Lock illegal lock size =%d (in CqDSB::Lock)", bytes);
        return false;
    }
    *pointer = p;
    *length = static_cast<int32_t>(got);
    return true;
}

bool CqDSBState::Unlock(void* pointer, int32_t length) {
    if (!buffer || FAILED(buffer->Unlock(pointer, static_cast<DWORD>(length), nullptr, 0))) {
        Report("Unlock failed (in CqDSB::Unlock)");
        return false;
    }
    return true;
}

// A negative offset means the write cursor. The cursor moves on from its own place even when an
// offset is given, so the two should agree, as in CreateSound, which passes 0 while the cursor is
// 0.
void CqDSBState::Fill(int32_t offset, int32_t bytes) {
    if (!exp || bufferBytes <= 0) return;
    void* p = nullptr;
    int32_t length = 0;
    if (!Lock(offset < 0 ? writeCursor.load() : offset, bytes, &p, &length)) return;
    int32_t reported = 0;
    exp->Read(-1, length, p, &reported, (Flags() & SF_SND_LOOP) ? 1 : 0);
    if (Unlock(p, length)) {
        // The cursor advances by what the decoder reported, not by the locked length, and wraps:
        // 331200 + 22080 in a ring of 353280 gives 0. The sum is taken in 64 bits so that it
        // cannot overflow.
        int64_t next = (static_cast<int64_t>(writeCursor.load()) + reported) % bufferBytes;
        writeCursor = static_cast<int32_t>(next < 0 ? next + bufferBytes : next);
    }
}

// Runs on the refill thread, one call per chunk event. With chunks of 22080 and GetPos at 100000,
// played is 88320 after four events and 110400 after five, so the fifth stops the buffer.
bool CqDSBState::OnNotify() {
    played += bufferBytes / kChunks;
    int32_t real = exp ? exp->GetPos() : 0;
    // A saturated count belongs to a stream that delivers without end.
    if (real < INT32_MAX && played >= real) {
        Stop();
        return false;
    }
    return true;
}

// Called from both threads; without the playing bit it does nothing. The volume drops on the
// buffer alone: the fader keeps its value, from which Play sets the level again.
void CqDSBState::Stop() {
    if (!(Flags() & SF_SND_PLAYING) || !buffer) return;
    if (volume) buffer->SetVolume(kStopVolume);
    buffer->Stop();
    ClearBits(SF_SND_PLAYING);
}

bool CqDSBState::Free() {
    // The thread comes first because it uses the decoder and the buffer. If it will not end,
    // everything is left in place for it.
    if (notify && !notify->Release()) return false;
    delete notify;
    notify = nullptr;
    delete volume;
    delete pan;
    delete frequency;
    volume = pan = frequency = nullptr;
    delete exp;
    exp = nullptr;
    if (buffer) buffer->Release();
    buffer = nullptr;
    writeCursor = 0;
    played = 0;
    return true;
}

// ---- CqDSB

CqDSB::~CqDSB() { Release(); }

uint32_t CqDSB::GetFlags() const { return st_->Flags(); }

void CqDSB::SetFlags(uint32_t value) {
    // What the buffer and its refill thread are doing is the object's own: a caller's word
    // cannot end the thread or hide a playing buffer from Stop.
    std::atomic_ref<uint32_t> flags(st_->flags);
    uint32_t old = flags.load();
    // A failed exchange loads the current word into old, so the retry merges with whatever another
    // thread has just changed.
    while (!flags.compare_exchange_weak(old, (value & ~kOwnBits) | (old & kOwnBits))) {
    }
}

void CqDSB::Save(uint8_t* record, int) const {
    // The object record, with the flags word read atomically.
    Put32(record, GetFlags());
    Put32(record + 4, attr_);
    // The name has to end before byte 268, where the number starts; the eight parameters then fill
    // bytes 272 to 303.
    std::memcpy(record + 8, name_, sizeof name_);
    Put32(record + 268, static_cast<uint32_t>(number_));
    for (int i = 0; i < 8; ++i) Put32(record + 272 + 4 * i, static_cast<uint32_t>(param_[i]));
}

// The base class puts the record's word in flags_, and SetFlags then merges it, so a loaded record
// cannot change the object's own bits.
void CqDSB::Load(const uint8_t* record, int kind) {
    CqObj::Load(record, kind);
    SetFlags(flags_);
}

// This is a ceiling for the sound's own volume, so 0 for other categories means no limit.
int32_t CqDSB::GetChannelVolume() {
    switch (SoundCategory(GetFlags())) {
        case CATEGORY_BGM: return qgapp.nVolume[0];
        case CATEGORY_SER:
        case CATEGORY_SE_STREAM: return qgapp.nVolume[1];
        case CATEGORY_VOICE: return qgapp.nVolume[2];
        default: return 0;
    }
}

// Rounds a chunk up to 64 bytes, so that block sizes dividing 64 never straddle a chunk's edge.
// Two seconds of 44100 Hz at 4 bytes are 352800 bytes; a sixteenth is 22050, rounded to 22080,
// giving 353280. A size above DSBSIZE_MAX gives 0.
int32_t CqDSB::CalcBufferBytes(int32_t seconds, const WAVEFORMATEX& f) {
    uint32_t product = static_cast<uint32_t>(f.nBlockAlign) * f.nSamplesPerSec * static_cast<uint32_t>(seconds);
    uint64_t n = product / kChunks;
    if (n % 64) n += 64 - n % 64;
    uint64_t bytes = n * kChunks;
    return bytes > DSBSIZE_MAX ? 0 : static_cast<int32_t>(bytes);
}

bool CqDSB::Lock(int32_t offset, int32_t bytes, void** pointer, int32_t* length) {
    return st_->Lock(offset, bytes, pointer, length);
}

bool CqDSB::Unlock(void* pointer, int32_t length) { return st_->Unlock(pointer, length); }

void CqDSB::Fill(int32_t offset, int32_t bytes) { st_->Fill(offset, bytes); }

// Controls have to be requested here, because DirectSound refuses to set a volume, pan or
// frequency on a buffer created without them.
bool CqDSB::Create(uint32_t flags) {
    CqDSBState& s = *st_;
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwBufferBytes = static_cast<DWORD>(s.bufferBytes < 0 ? 0 : s.bufferBytes);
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
        s.buffer = first;  // used as created
    } else {
        void* second = nullptr;
        HRESULT hr = first->QueryInterface(IID_IDirectSoundBuffer8, &second);
        // The interface just queried holds its own reference, so the buffer survives this release.
        first->Release();
        if (FAILED(hr)) {
            Report("QueryInterface(IID_IDirectSoundBuffer8) failed (in CqDSB::Create)");
            Release();
            return false;
        }
        s.buffer = static_cast<IDirectSoundBuffer8*>(second);
    }
    // A fader exists just where its control was requested, so the other methods test the pointer
    // before using that control.
    if (flags & SF_SND_VOLUME) s.volume = MakeFader(0.0f);
    if (flags & SF_SND_PAN) s.pan = MakeFader(0.0f);
    if (flags & SF_SND_FREQUENCY) s.frequency = MakeFader(kFrequencyStart);
    return true;
}

// Keeps the flags word, which Close clears as well. A new state is put in place when the old one
// has to be left to its thread, so references to *st_ taken before this call must not be used
// after it.
void CqDSB::Release() {
    Stop();
    // Whatever the flags word says, the buffer stops before its notification events go.
    if (st_->buffer) st_->buffer->Stop();
    if (!st_->Free()) {
        // The refill thread did not end: it keeps the state and frees it when it ends.
        auto fresh = std::make_shared<CqDSBState>();
        fresh->StoreFlags(st_->Flags());
        st_ = std::move(fresh);
    }
    started_ = false;
}

void CqDSB::Close() {
    Release();
    st_->StoreFlags(0);
}

int32_t CqDSB::CreateMessage(CqObjParam* block) {
    if (!block) return 0;
    // One byte longer than the field, because text may fill it without a terminator.
    char name[sizeof block->text + 1];
    std::memcpy(name, block->text, sizeof block->text);
    name[sizeof block->text] = '\0';
    return Create(name, block->arg[0], static_cast<uint32_t>(block->arg[1])) ? 1 : 0;
}

// Plain and streamed waves share the wave decoder.
CqExp* CqDSB::MakeExp(int type) {
    if (type == SND_MP3_STREAM) return new (std::nothrow) CqExpMp3;
    if (type == SND_OGG_STREAM) return new (std::nothrow) CqExpOgg;
    return new (std::nothrow) CqExpWav;
}

bool CqDSB::CreateSound(int type, const char* name, int32_t number, uint32_t flags) {
    Close();
    // Taken after Close, which may have replaced the state.
    CqDSBState& s = *st_;
    SetName(name, number);
    s.StoreFlags(flags & ~SF_SND_CLOSING);  // the closing bit is the refill thread's, never a caller's
    param_[0] = GetChannelVolume();
    s.exp = MakeExp(type);
    bool ok = s.exp && s.exp->Create(name, number);
    if (ok) {
        format_ = s.exp->GetFormat();
        // A plain wave needs room for all its data, a stream a ring of nPcmBufSize seconds.
        if (type == SND_WAVE) {
            s.bufferBytes = s.exp->GetSize();
        } else {
            s.bufferBytes = CalcBufferBytes(qgapp.Config.nPcmBufSize, format_);
            if (s.bufferBytes > 0 && type == SND_MP3_STREAM) {
                ok = static_cast<CqExpMp3*>(s.exp)->SetupBuffer(s.bufferBytes, flags);
            } else if (s.bufferBytes > 0 && type == SND_OGG_STREAM) {
                ok = static_cast<CqExpOgg*>(s.exp)->SetupBuffer(s.bufferBytes, flags);
            }
        }
    }
    ok = ok && CqDSB::Create(flags);
    if (ok && type == SND_WAVE) {
        void* p = nullptr;
        int32_t length = 0;
        ok = Lock(0, s.bufferBytes, &p, &length);
        if (ok) {
            int32_t reported = 0;
            s.exp->Read(0, length, p, &reported, 0);
            ok = Unlock(p, length);
        }
        // The buffer now holds the whole sound, so Play can rewind it without a decoder.
        delete s.exp;
        s.exp = nullptr;
    } else if (ok) {
        // The thread waits until the buffer plays, so the first Fill below does not compete with
        // it.
        s.notify = new (std::nothrow) CqDSNotify(&s);
        ok = s.notify && s.notify->Create(flags & SF_SND_LOOP);
        // Ogg Vorbis (and with the older interfaces MP3 too) starts with two of the sixteen chunks.
        const bool eighth = type == SND_OGG_STREAM || (qgapp.pSnd && qgapp.pSnd->OlderInterfaces());
        // After a start of two chunks the cursor stands at the third, which is filled while the
        // second plays. After a full start it has wrapped to 0, and the first event refills the
        // chunk just heard.
        if (ok) Fill(0, eighth ? s.bufferBytes / 8 : s.bufferBytes);
    }
    if (!ok) {
        delete st_->exp;
        st_->exp = nullptr;
        Close();
        Release();
    }
    return ok;
}

float CqDSB::GetVolume() const { return Value(st_->volume); }
float CqDSB::GetPan() const { return Value(st_->pan); }
float CqDSB::GetFrequency() const { return Value(st_->frequency); }

// Without a buffer nothing is handled, so creation is caught earlier, in the derived classes. For
// fades, vec holds the start and end values and arg the ticks and mode.
int32_t CqDSB::Message(int code, CqObjParam* block) {
    const CqDSBState& s = *st_;
    if (!s.buffer) return 0;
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
            if (block) Fade(s.volume, SF_SND_VOLUME, block->vec[0][0], block->vec[1][0], block->arg[0],
                            static_cast<uint32_t>(block->arg[1]), kVolumeMin, kVolumeMax);
            return 1;
        case SM_FADE_PAN:
            if (block) Fade(s.pan, SF_SND_PAN, block->vec[0][0], block->vec[1][0], block->arg[0],
                            static_cast<uint32_t>(block->arg[1]), kPanMin, kPanMax);
            return 1;
        case SM_FADE_FREQUENCY:
            if (block) Fade(s.frequency, SF_SND_FREQUENCY, block->vec[0][0], block->vec[1][0], block->arg[0],
                            static_cast<uint32_t>(block->arg[1]), kFrequencyMin, kFrequencyMax);
            return 1;
        default: return 0;
    }
}

// Needs a buffer, which Message has checked.
int32_t CqDSB::Update() {
    CqDSBState& s = *st_;
    uint32_t f = s.Flags();
    if (!(f & SF_SND_PLAYING)) return SoundCategory(f) == CATEGORY_SER ? 1 : 0;
    if (f & SF_SND_PAUSED) return 1;
    if ((f & SF_SND_PAN) && s.pan) {
        // The bit is cleared when the fade ends, but the value is still set below, so the final
        // position reaches the buffer.
        if (!s.pan->Step()) s.ClearBits(SF_SND_PAN);
        s.buffer->SetPan(Trunc(Value(s.pan)));
    }
    if ((f & SF_SND_FREQUENCY) && s.frequency) {
        if (!s.frequency->Step()) s.ClearBits(SF_SND_FREQUENCY);
        s.buffer->SetFrequency(static_cast<DWORD>(Trunc(Value(s.frequency))));
    }
    // Unlike pan and frequency, the volume is set on each call and its bit stays, so a changed
    // channel volume takes effect without a fade.
    if ((f & SF_SND_VOLUME) && s.volume) s.volume->Step();
    if (s.volume) {
        int32_t v = Trunc(Value(s.volume));
        int32_t c = GetChannelVolume();
        param_[0] = c;
        // A fader at -500 under a channel volume of -2000 plays at -2000.
        if (v > c) v = c;
        s.buffer->SetVolume(v);
    }
    // A plain wave that ran to its end stops without a call to Stop; this is where its playing bit
    // goes.
    if (!s.BufferPlaying() && !(s.Flags() & SF_SND_PAUSED)) s.ClearBits(SF_SND_PLAYING);
    return 1;
}

void CqDSB::Play() {
    // A stream that has played is opened again: its decoder cannot rewind, and its refill
    // thread ends with the stop below.
    if (st_->notify && started_) {
        // Copied because Create sets the name again and would otherwise read from the field it
        // writes.
        char name[sizeof name_];
        std::memcpy(name, name_, sizeof name);
        // The new buffer gets the controls of the old one and its faders start where the old
        // ones stand, even where a fade has ended and cleared its bit.
        const CqDSBState& old = *st_;
        const uint32_t was = old.Flags();
        const uint32_t controls = (old.pan ? SF_SND_PAN : 0) | (old.frequency ? SF_SND_FREQUENCY : 0);
        // Read before Create, which frees the old faders and may replace the state.
        const float volume = Value(old.volume), pan = Value(old.pan), frequency = Value(old.frequency);
        uint32_t flags = (was & ~kOwnBits) | SF_SND_STREAM | controls;
        if (!Create(name, number_, flags)) return;
        CqDSBState& s = *st_;
        auto hold = [](CqTween16* fader, float v) {
            if (fader) fader->Set(&v, nullptr, 1, TWEEN_LINEAR);
        };
        hold(s.volume, volume);
        hold(s.pan, pan);
        hold(s.frequency, frequency);
        if (s.buffer && s.pan) s.buffer->SetPan(Trunc(pan));
        if (s.buffer && s.frequency) s.buffer->SetFrequency(static_cast<DWORD>(Trunc(frequency)));
        // A control whose fade had ended was requested just to get it on the new buffer; its bit
        // is cleared again so that Update does not step it.
        s.ClearBits(controls & ~was);
    }
    CqDSBState& s = *st_;
    if (!s.buffer) return;
    Stop();
    s.buffer->SetCurrentPosition(0);
    if (s.volume) {
        int32_t c = GetChannelVolume();
        param_[0] = c;
        int32_t v = Trunc(Value(s.volume));
        if (v > c) v = c;
        if (s.Flags() & SF_SND_SILENT) {
            // Silence lasts for the start alone: the next Update sets the normal volume.
            s.ClearBits(SF_SND_SILENT);
            v = -10000;
        }
        // Must come before the buffer plays, since Stop left it at kStopVolume.
        s.buffer->SetVolume(v);
    }
    s.buffer->Play(0, 0, PlayFlags());
    s.ClearBits(SF_SND_PAUSED);
    s.SetBits(SF_SND_PLAYING);
    started_ = true;
}

DWORD CqDSB::PlayFlags() const {
    // A stream's buffer is a ring and always plays looping; its end comes from the data.
    return (st_->notify || (GetFlags() & SF_SND_STREAM)) ? DSBPLAY_LOOPING : 0;
}

void CqDSB::Stop() { st_->Stop(); }

// The position is not touched, so playing resumes where it paused. A sound that is not playing
// ignores both calls.
void CqDSB::Pause(int32_t on) {
    CqDSBState& s = *st_;
    if (!(s.Flags() & SF_SND_PLAYING)) return;
    if (on) {
        s.SetBits(SF_SND_PAUSED);  // before the stop, which the refill thread then ignores
        s.buffer->Stop();
    } else {
        // The buffer runs again before the bit clears, so the refill thread never takes the
        // pause's stop for a real one.
        s.buffer->Play(0, 0, PlayFlags());
        s.ClearBits(SF_SND_PAUSED);
    }
}

// Does nothing for a sound created without this control. Setting the bit is what makes Update step
// the fader.
void CqDSB::Fade(CqTween16* fader, uint32_t bit, float from, float to, int32_t ticks, uint32_t mode, float lo,
                 float hi) {
    if (!fader) return;
    auto clamp = [lo, hi](float v) {
        if (std::isnan(v)) return lo;
        // Limits are compared in whole units, as the buffer gets them: a pan of 12000 becomes
        // 10000, while a volume of 0.5 passes and is cut to 0 when set.
        if (Trunc(v) < Trunc(lo)) return lo;
        if (Trunc(v) > Trunc(hi)) return hi;
        return v;
    };
    float a = clamp(from), b = clamp(to);
    fader->Set(&a, &b, ticks, mode);
    st_->SetBits(bit);
}

// ---- the four sound classes

CqDSBWav::~CqDSBWav() { Close(); }
// OM_CREATE is taken here because the base class answers 0 while there is no buffer.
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
// Uses the same decoder as a plain wave but keeps it, since the refill thread goes on reading from
// it.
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
// The type passed here selects the decoder and the short first fill of two chunks.
bool CqDSBOgg::Create(const char* name, int32_t number, uint32_t flags) {
    return CreateSound(SND_OGG_STREAM, name, number, flags);
}
