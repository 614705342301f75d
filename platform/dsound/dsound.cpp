/*
 * Mixes PCM sound buffers in software and feeds the sum to the host's audio output behind the
 * DirectSound interfaces. A device and its buffers hold one Mixer by shared_ptr, so a buffer may
 * outlive its device, though the output closes with the device. The host's callback enters
 * Mixer::Fill, which takes the mixer lock, lets the listed buffers add into a 32-bit accumulator
 * and clips the result. API calls change the same play state under that lock. A cooperative level
 * has to be set before a buffer can be created, and sound data enters a secondary buffer through
 * Lock and Unlock.
 */
#include "platform/dsound/dsound.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/host/host.h"
#include "platform/win32/kernel.h"
#include "platform/win32/user.h"

const GUID IID_IDirectSoundBuffer = {0x279afa85, 0x4981, 0x11ce, {0xa5, 0x21, 0x00, 0x20, 0xaf, 0x0b, 0xe5, 0x60}};
const GUID IID_IDirectSoundBuffer8 = {0x6825a449, 0x7524, 0x4d82, {0x92, 0x0f, 0x50, 0xe3, 0x6a, 0xb3, 0xab, 0x1e}};
const GUID IID_IDirectSoundNotify8 = {0xb0210783, 0x89cd, 0x11d0, {0xaf, 0x08, 0x00, 0xa0, 0xc9, 0x25, 0xcd, 0x16}};
const GUID IID_IDirectSoundNotify = IID_IDirectSoundNotify8;  // one interface under two names

namespace {

constexpr int32_t kDefaultRate = 22050;
constexpr int32_t kDefaultChannels = 2;
constexpr int kFracBits = 16;  // play positions are frames in 48.16 fixed point

class Buffer;

// State shared by a device and its buffers. `lock` guards everything here and the play
// state of every buffer; the host's audio thread mixes under it.
struct Mixer {
    // Not recursive: methods whose names end in Locked, and the helpers they call, run with it
    // held and must not take it again.
    std::mutex lock;
    // Not owned. A secondary buffer adds itself in its constructor and removes itself in its
    // destructor, both under the lock, so Fill never meets a dead pointer.
    std::vector<Buffer*> buffers;
    int32_t rate = kDefaultRate;
    int32_t channels = kDefaultChannels;
    // 0 until SetCooperativeLevel succeeds. CreateSoundBuffer refuses at 0, and SetFormat refuses
    // below DSSCL_PRIORITY.
    DWORD level = 0;
    // Sums are kept in 32 bits so that several loud buffers can go beyond the 16-bit range before
    // the final clip. It is a member so its memory is reused between callbacks.
    std::vector<int32_t> accum;

    void Fill(int16_t* out, int32_t frames);
};

// The host output belongs to one mixer at a time; opening and closing it is serialised.
std::mutex g_outputLock;
// Null when no output is open or the last attempt to open it failed.
Mixer* g_outputOwner = nullptr;

// The newest successful caller becomes the owner. The callback captures a raw pointer and does not
// keep the mixer alive, which is why Device::Release closes the output before it gives up its
// share of the mixer.
bool OpenOutput(const std::shared_ptr<Mixer>& mixer, int32_t rate, int32_t channels) {
    std::lock_guard<std::mutex> guard(g_outputLock);
    Mixer* m = mixer.get();
    bool ok = host::Current().OpenAudio(rate, channels, [m](int16_t* out, int32_t frames) { m->Fill(out, frames); });
    g_outputOwner = ok ? m : nullptr;
    return ok;
}

void CloseOutput(Mixer* mixer) {
    std::lock_guard<std::mutex> guard(g_outputLock);
    // When another mixer has opened the output since, closing is no longer this one's business;
    // without the test, releasing an old device would silence a newer one.
    if (g_outputOwner != mixer) return;
    host::Current().CloseAudio();
    g_outputOwner = nullptr;
}

// Accepts PCM only when its derived fields agree with the basic ones, because later code divides
// by nBlockAlign and steps through frames with it. For 16-bit stereo at 22050 Hz, nBlockAlign must
// be 2 * 16 / 8 = 4 and nAvgBytesPerSec 88200.
bool ValidFormat(const WAVEFORMATEX* f) {
    if (!f || f->wFormatTag != WAVE_FORMAT_PCM) return false;
    if (f->nChannels != 1 && f->nChannels != 2) return false;
    if (f->wBitsPerSample != 8 && f->wBitsPerSample != 16) return false;
    if (f->nBlockAlign != f->nChannels * f->wBitsPerSample / 8) return false;
    if (f->nSamplesPerSec < DSBFREQUENCY_MIN || f->nSamplesPerSec > DSBFREQUENCY_MAX) return false;
    return f->nAvgBytesPerSec == f->nSamplesPerSec * f->nBlockAlign;
}

// Q16 gain of an attenuation in hundredths of a decibel; -10000 and below are silence.
int32_t Gain(int32_t attenuation) {
    if (attenuation >= 0) return 1 << 16;
    if (attenuation <= DSBVOLUME_MIN) return 0;
    // Dividing by 2000 turns hundredths of a decibel into an amplitude exponent. -2000, which is
    // 20 dB down, gives 65536 * 0.1, rounded to 6554.
    return static_cast<int32_t>(std::lround(65536.0 * std::pow(10.0, attenuation / 2000.0)));
}

class Buffer final : public IDirectSoundBuffer8 {
public:
    // A primary buffer comes with no format and no bytes and is not put on the mixer's list: it
    // serves to set the output format. A secondary buffer needs a format that ValidFormat has
    // accepted.
    Buffer(std::shared_ptr<Mixer> mixer, bool primary, DWORD caps, const WAVEFORMATEX* format, DWORD bytes)
        : mixer_(std::move(mixer)), primary_(primary), caps_(caps), notify_(this) {
        if (format) format_ = *format;
        if (!primary_) {
            // Silence is the middle value 0x80 for unsigned 8-bit samples and 0 for signed 16-bit
            // ones.
            data_.assign(bytes, format_.wBitsPerSample == 8 ? 0x80 : 0);
            frequency_ = format_.nSamplesPerSec;
            // Joining the list comes last, since the audio thread can reach the buffer as soon as
            // this lock is released.
            std::lock_guard<std::mutex> guard(mixer_->lock);
            mixer_->buffers.push_back(this);
        }
    }

    // ---- IUnknown
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid == IID_IDirectSoundBuffer || (!primary_ && iid == IID_IDirectSoundBuffer8)) {
            *object = static_cast<IDirectSoundBuffer8*>(this);
        } else if (iid == IID_IDirectSoundNotify8 && (caps_ & DSBCAPS_CTRLPOSITIONNOTIFY)) {
            *object = &notify_;
        } else {
            return E_NOINTERFACE;
        }
        // One count serves both pointers that can be returned here, because notify_ forwards its
        // own AddRef and Release to this buffer.
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The new count is kept in a local because the members are gone after the delete.
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    // ---- IDirectSoundBuffer
    HRESULT GetStatus(LPDWORD status) override {
        if (!status) return DSERR_INVALIDPARAM;
        // looping_ keeps its last value after a stop, so the looping bit is reported only together
        // with the playing bit.
        std::lock_guard<std::mutex> guard(mixer_->lock);
        *status = (playing_ ? DSBSTATUS_PLAYING : 0u) | (playing_ && looping_ ? DSBSTATUS_LOOPING : 0u);
        return DS_OK;
    }

    // A range that runs past the end continues at the start as the second part. With 1000 bytes of
    // data, offset 900 and 300 bytes, part1 covers 100 bytes and part2 the first 200. Without both
    // part2 and bytes2, only the 100 are locked.
    HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* part1, LPDWORD bytes1, LPVOID* part2, LPDWORD bytes2,
                 DWORD flags) override {
        if (primary_) return DSERR_INVALIDCALL;
        if (!part1 || !bytes1) return DSERR_INVALIDPARAM;
        *part1 = nullptr;
        *bytes1 = 0;
        if (host::ShouldFail("IDirectSoundBuffer8::Lock")) return DSERR_INVALIDCALL;
        if (part2) *part2 = nullptr;
        if (bytes2) *bytes2 = 0;
        std::lock_guard<std::mutex> guard(mixer_->lock);
        DWORD size = static_cast<DWORD>(data_.size());
        // With bytes no larger than the buffer, the wrapped second part cannot reach into the
        // first. With offset below the size, the first part holds at least one byte.
        if (offset >= size || bytes == 0 || bytes > size) return DSERR_INVALIDPARAM;
        // The caller writes into a copy, which Unlock puts back: the mixer never reads memory
        // that another thread is writing.
        Area area;
        area.offset = offset;
        area.length1 = std::min(bytes, size - offset);
        area.length2 = (part2 && bytes2) ? bytes - area.length1 : 0;
        area.copy.reset(new (std::nothrow) uint8_t[area.length1 + area.length2]);
        if (!area.copy) return DSERR_OUTOFMEMORY;
        // The copy starts with the present contents, so a caller that writes only some of the
        // bytes and unlocks the full range puts the others back as they were here.
        std::copy_n(data_.data() + offset, area.length1, area.copy.get());
        std::copy_n(data_.data(), area.length2, area.copy.get() + area.length1);
        *part1 = area.copy.get();
        *bytes1 = area.length1;
        if (part2 && bytes2 && area.length2) {
            *part2 = area.copy.get() + area.length1;
            *bytes2 = area.length2;
        }
        // Several areas may be open at once. Moving the Area leaves its heap block where it is, so
        // the pointers already handed out survive growth of the vector.
        areas_.push_back(std::move(area));
        return DS_OK;
    }

    // Finds the area by the pointer that Lock returned as part1. Smaller counts write back only
    // that many bytes of each part, and two zeros discard the changes. A refused call leaves the
    // area open, so the caller can try again.
    HRESULT Unlock(LPVOID part1, DWORD bytes1, LPVOID part2, DWORD bytes2) override {
        if (primary_) return DSERR_INVALIDCALL;
        std::lock_guard<std::mutex> guard(mixer_->lock);
        auto it = std::find_if(areas_.begin(), areas_.end(), [part1](const Area& a) { return a.copy.get() == part1; });
        if (!part1 || it == areas_.end()) return DSERR_INVALIDPARAM;
        if (bytes1 > it->length1 || bytes2 > it->length2 ||
            (bytes2 && part2 != it->copy.get() + it->length1)) {
            return DSERR_INVALIDPARAM;
        }
        std::copy_n(it->copy.get(), bytes1, data_.data() + it->offset);
        // The second part was the wrapped one, so it goes to the very start of the data.
        std::copy_n(it->copy.get() + it->length1, bytes2, data_.data());
        areas_.erase(it);
        return DS_OK;
    }

    // Does not touch position_, so playing resumes where Stop left it. On a buffer that is already
    // playing, only the looping flag can change.
    HRESULT Play(DWORD, DWORD, DWORD flags) override {
        std::lock_guard<std::mutex> guard(mixer_->lock);
        if (primary_) return DS_OK;
        playing_ = true;
        looping_ = (flags & DSBPLAY_LOOPING) != 0;
        return DS_OK;
    }

    HRESULT Stop() override {
        std::lock_guard<std::mutex> guard(mixer_->lock);
        if (!primary_) StopLocked();
        return DS_OK;
    }

    HRESULT SetCurrentPosition(DWORD position) override {
        if (primary_) return DSERR_INVALIDCALL;
        std::lock_guard<std::mutex> guard(mixer_->lock);
        if (position >= data_.size()) return DSERR_INVALIDPARAM;
        // Rounds down to a whole frame and clears the fraction: byte 7 with 4-byte frames becomes
        // frame 1, which GetCurrentPosition reports as byte 4.
        position_ = static_cast<uint64_t>(position / format_.nBlockAlign) << kFracBits;
        return DS_OK;
    }

    HRESULT GetCurrentPosition(LPDWORD play, LPDWORD write) override {
        if (primary_) return DSERR_INVALIDCALL;
        std::lock_guard<std::mutex> guard(mixer_->lock);
        const DWORD at = static_cast<DWORD>((position_ >> kFracBits) * format_.nBlockAlign);
        if (play) *play = at;
        if (write) *write = at;
        return DS_OK;
    }

    HRESULT SetFormat(const WAVEFORMATEX* format) override {
        if (!primary_) return DSERR_INVALIDCALL;
        if (!ValidFormat(format)) return DSERR_BADFORMAT;
        {
            // The lock is confined to this block so that it is free again when OpenOutput takes
            // g_outputLock; neither lock is taken while the other is held by this code's own
            // calls. An unchanged rate and channel count returns early without reopening the
            // output.
            std::lock_guard<std::mutex> guard(mixer_->lock);
            if (mixer_->level < DSSCL_PRIORITY) return DSERR_PRIOLEVELNEEDED;
            if (mixer_->rate == static_cast<int32_t>(format->nSamplesPerSec) &&
                mixer_->channels == format->nChannels) {
                return DS_OK;
            }
            mixer_->rate = static_cast<int32_t>(format->nSamplesPerSec);
            mixer_->channels = format->nChannels;
        }
        return OpenOutput(mixer_, static_cast<int32_t>(format->nSamplesPerSec), format->nChannels) ? DS_OK
                                                                                                  : DSERR_NODRIVER;
    }

    // The control flags given at creation decide whether the call is allowed. MixLocked works out
    // its gains once per call, so a change is heard from the next Fill onward.
    HRESULT SetVolume(LONG volume) override {
        if (!(caps_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
        if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
        std::lock_guard<std::mutex> guard(mixer_->lock);
        volume_ = volume;
        return DS_OK;
    }

    HRESULT SetPan(LONG pan) override {
        if (!(caps_ & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
        if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT) return DSERR_INVALIDPARAM;
        std::lock_guard<std::mutex> guard(mixer_->lock);
        pan_ = pan;
        return DS_OK;
    }

    HRESULT SetFrequency(DWORD frequency) override {
        if (!(caps_ & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
        // The request for the original rate is the value 0, so it must be replaced before the
        // range check, which would refuse it.
        if (frequency == DSBFREQUENCY_ORIGINAL) frequency = format_.nSamplesPerSec;
        if (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX) return DSERR_INVALIDPARAM;
        std::lock_guard<std::mutex> guard(mixer_->lock);
        frequency_ = frequency;
        return DS_OK;
    }

    // ---- IDirectSoundNotify8, through notify_
    HRESULT SetNotificationPositions(DWORD count, LPCDSBPOSITIONNOTIFY positions) {
        if (count > 0 && !positions) return DSERR_INVALIDPARAM;
        std::lock_guard<std::mutex> guard(mixer_->lock);
        if (playing_) return DSERR_INVALIDCALL;
        // Collected in a separate list so that one bad entry leaves the earlier notifications in
        // place.
        std::vector<DSBPOSITIONNOTIFY> notes;
        for (DWORD i = 0; i < count; ++i) {
            const DSBPOSITIONNOTIFY& n = positions[i];
            if (!n.hEventNotify || n.hEventNotify == INVALID_HANDLE_VALUE) return DSERR_INVALIDPARAM;
            if (n.dwOffset != DSBPN_OFFSETSTOP && n.dwOffset >= data_.size()) return DSERR_INVALIDPARAM;
            notes.push_back(n);
        }
        notes_ = std::move(notes);
        return DS_OK;
    }

    // Adds n frames of this buffer into accum (mixer lock held).
    void MixLocked(int32_t* accum, int32_t n, int32_t outRate, int32_t outChannels) {
        if (!playing_) return;
        const uint32_t block = format_.nBlockAlign;
        // Counts whole frames only; 10 bytes of 4-byte frames play as 2 frames.
        const uint64_t frames = data_.size() / block;
        if (frames == 0) {
            StopLocked();
            return;
        }
        const uint64_t end = frames << kFracBits;
        // Source frames advanced per output frame, in the same fixed point as position_. A 44100
        // Hz buffer on a 22050 Hz output steps by 131072, which is 2 frames; an 11025 Hz one steps
        // by 32768, half a frame.
        uint64_t step = (static_cast<uint64_t>(frequency_) << kFracBits) / static_cast<uint64_t>(outRate);
        if (step == 0) step = 1;
        int32_t attenuation = volume_;
        // Pan only ever lowers one side. Volume -1000 with pan 2000 gives the left channel -3000
        // and the right -1000. A sum below -10000 is silence in Gain.
        int32_t left = Gain(attenuation + (pan_ > 0 ? -pan_ : 0));
        int32_t right = Gain(attenuation + (pan_ < 0 ? pan_ : 0));
        for (int32_t i = 0; i < n; ++i) {
            uint64_t index = position_ >> kFracBits;
            int64_t frac = static_cast<int64_t>(position_ & ((1u << kFracBits) - 1));
            // The last frame blends towards the first when looping, for a smooth join, and
            // otherwise towards itself, so nothing is read past the end.
            uint64_t next = index + 1 < frames ? index + 1 : (looping_ ? 0 : index);
            int32_t l0, r0, l1, r1;
            Frame(index, &l0, &r0);
            Frame(next, &l1, &r1);
            int32_t l = l0 + static_cast<int32_t>(((l1 - l0) * frac) >> kFracBits);
            int32_t r = r0 + static_cast<int32_t>(((r1 - r0) * frac) >> kFracBits);
            int32_t* out = accum + static_cast<size_t>(i) * outChannels;
            if (outChannels == 2) {
                out[0] += static_cast<int32_t>((static_cast<int64_t>(l) * left) >> 16);
                out[1] += static_cast<int32_t>((static_cast<int64_t>(r) * right) >> 16);
            } else {
                // A mono output averages both channels. The larger gain is the one pan did not
                // lower, so panning does not make the sound quieter here.
                int32_t m = (l + r) / 2;
                out[0] += static_cast<int32_t>((static_cast<int64_t>(m) * std::max(left, right)) >> 16);
            }
            uint64_t from = index * block;
            position_ += step;
            uint64_t to = position_ >> kFracBits;
            // Still within the same frame, so its bytes are not finished and no notification is
            // due. When a step skips frames, the range passed below includes the skipped bytes.
            if (to == index) continue;
            if (position_ < end) {
                Passed(from, to * block);
                continue;
            }
            Passed(from, frames * block);
            if (!looping_) {
                // Rewinding makes the next Play start from the beginning. The rest of accum gets
                // nothing from this buffer.
                position_ = 0;
                StopLocked();
                return;
            }
            // The remainder keeps the fraction, so looping does not drift: in a buffer of 4
            // frames, position 4.5 becomes 0.5. The call below then covers the bytes already
            // passed after the wrap.
            position_ %= end;
            Passed(0, (position_ >> kFracBits) * block);
        }
    }

    // Taking the lock waits for a running Fill to finish with this buffer. For a primary buffer
    // the removal finds nothing.
    ~Buffer() {
        std::lock_guard<std::mutex> guard(mixer_->lock);
        auto& list = mixer_->buffers;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }

private:
    // One open Lock. In copy, length2 bytes follow length1 bytes directly; the first run belongs
    // at offset and the second at the start of the data.
    struct Area {
        DWORD offset = 0;
        DWORD length1 = 0, length2 = 0;
        std::unique_ptr<uint8_t[]> copy;
    };

    // A second interface on the same object. It has no count of its own, so a reference taken
    // through either pointer keeps the whole buffer alive, and owner_ lives exactly as long as
    // this member.
    class Notify final : public IDirectSoundNotify8 {
    public:
        explicit Notify(Buffer* owner) : owner_(owner) {}
        HRESULT QueryInterface(REFIID iid, void** object) override { return owner_->QueryInterface(iid, object); }
        ULONG AddRef() override { return owner_->AddRef(); }
        ULONG Release() override { return owner_->Release(); }
        HRESULT SetNotificationPositions(DWORD count, LPCDSBPOSITIONNOTIFY positions) override {
            return owner_->SetNotificationPositions(count, positions);
        }

    private:
        Buffer* owner_;
    };

    void StopLocked() {
        // A buffer that is not playing signals nothing, so repeated Stop calls raise the stop
        // events once.
        if (!playing_) return;
        playing_ = false;
        for (const DSBPOSITIONNOTIFY& n : notes_) {
            if (n.dwOffset == DSBPN_OFFSETSTOP) SetEvent(n.hEventNotify);
        }
    }

    // Signals the notifications whose offset lies in the played bytes [from, to).
    void Passed(uint64_t from, uint64_t to) {
        // The half-open range lets neighbouring calls share a boundary without signalling the same
        // offset twice.
        for (const DSBPOSITIONNOTIFY& n : notes_) {
            if (n.dwOffset != DSBPN_OFFSETSTOP && n.dwOffset >= from && n.dwOffset < to) SetEvent(n.hEventNotify);
        }
    }

    // One frame as 16-bit left and right samples.
    void Frame(uint64_t index, int32_t* l, int32_t* r) const {
        // Scales 8-bit samples to 16 bits: 0x80 becomes 0 and 0xFF becomes 127 * 256 = 32512.
        // 16-bit samples are put together from bytes, low byte first, so alignment does not
        // matter. Mono gives both sides the same value.
        const uint8_t* p = data_.data() + index * format_.nBlockAlign;
        if (format_.wBitsPerSample == 8) {
            *l = (static_cast<int32_t>(p[0]) - 128) << 8;
            *r = format_.nChannels == 2 ? (static_cast<int32_t>(p[1]) - 128) << 8 : *l;
        } else {
            *l = static_cast<int16_t>(p[0] | p[1] << 8);
            *r = format_.nChannels == 2 ? static_cast<int16_t>(p[2] | p[3] << 8) : *l;
        }
    }

    std::atomic<ULONG> refs_{1};
    std::shared_ptr<Mixer> mixer_;
    const bool primary_;
    const DWORD caps_;
    WAVEFORMATEX format_{};
    // Its size is fixed after construction, so an offset that Lock checked is still valid at
    // Unlock.
    std::vector<uint8_t> data_;
    std::vector<Area> areas_;
    std::vector<DSBPOSITIONNOTIFY> notes_;
    bool playing_ = false;
    bool looping_ = false;
    uint64_t position_ = 0;
    LONG volume_ = 0;
    LONG pan_ = 0;
    DWORD frequency_ = 0;
    Notify notify_;
};

void Mixer::Fill(int16_t* out, int32_t frames) {
    std::lock_guard<std::mutex> guard(lock);
    size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(channels);
    accum.assign(samples, 0);
    for (Buffer* b : buffers) b->MixLocked(accum.data(), frames, rate, channels);
    // The clip comes after all buffers are added: 30000 and 10000 sum to 40000 and leave as 32767.
    for (size_t i = 0; i < samples; ++i) out[i] = static_cast<int16_t>(std::clamp(accum[i], -32768, 32767));
}

class Device final : public IDirectSound8 {
public:
    explicit Device(std::shared_ptr<Mixer> mixer) : mixer_(std::move(mixer)) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    // Buffers that are still held keep the Mixer alive after this, but the device's output no
    // longer plays them.
    ULONG Release() override {
        ULONG left = --refs_;
        if (left == 0) {
            CloseOutput(mixer_.get());
            delete this;
        }
        return left;
    }

    HRESULT CreateSoundBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* buffer, LPUNKNOWN outer) override {
        if (!buffer) return DSERR_INVALIDPARAM;
        *buffer = nullptr;
        if (outer) return DSERR_NOAGGREGATION;
        if (!desc || desc->dwSize != sizeof(DSBUFFERDESC)) return DSERR_INVALIDPARAM;
        if (host::ShouldFail("CreateSoundBuffer")) return DSERR_OUTOFMEMORY;
        {
            std::lock_guard<std::mutex> guard(mixer_->lock);
            if (mixer_->level == 0) return DSERR_INVALIDCALL;  // no cooperative level yet
        }
        Buffer* b = nullptr;
        if (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) {
            // The primary buffer gets its format later through SetFormat, so a descriptor that
            // brings a size or a format is refused.
            if (desc->dwBufferBytes != 0 || desc->lpwfxFormat) return DSERR_INVALIDPARAM;
            b = new (std::nothrow) Buffer(mixer_, true, desc->dwFlags, nullptr, 0);
        } else {
            if (!ValidFormat(desc->lpwfxFormat)) return DSERR_BADFORMAT;
            if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX ||
                desc->dwBufferBytes < desc->lpwfxFormat->nBlockAlign) {
                return DSERR_INVALIDPARAM;
            }
            // The constructor allocates the sample data, and that can fail as well as the object
            // itself; catching both here turns them into DSERR_OUTOFMEMORY.
            try {
                b = new Buffer(mixer_, false, desc->dwFlags, desc->lpwfxFormat, desc->dwBufferBytes);
            } catch (const std::bad_alloc&) {
                b = nullptr;
            }
        }
        if (!b) return DSERR_OUTOFMEMORY;
        *buffer = b;
        return DS_OK;
    }

    HRESULT SetCooperativeLevel(HWND hwnd, DWORD level) override {
        if (!hwnd || !IsWindow(hwnd) || level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) {
            return DSERR_INVALIDPARAM;
        }
        std::lock_guard<std::mutex> guard(mixer_->lock);
        mixer_->level = level;
        return DS_OK;
    }

private:
    std::atomic<ULONG> refs_{1};
    std::shared_ptr<Mixer> mixer_;
};

}  // namespace

namespace {

HRESULT CreateDevice(LPCGUID device, LPDIRECTSOUND8* out, LPUNKNOWN outer, const char* call) {
    if (!out) return DSERR_INVALIDPARAM;
    *out = nullptr;
    if (outer) return DSERR_NOAGGREGATION;
    // The default output is the one device offered, named by a null pointer or by GUID_NULL.
    if ((device && !IsEqualGUID(*device, GUID_NULL)) || host::ShouldFail(call)) {
        return DSERR_NODRIVER;
    }
    auto mixer = std::make_shared<Mixer>();
    if (!OpenOutput(mixer, mixer->rate, mixer->channels)) return DSERR_NODRIVER;
    *out = new Device(mixer);
    return DS_OK;
}

}  // namespace

HRESULT DirectSoundCreate8(LPCGUID device, LPDIRECTSOUND8* out, LPUNKNOWN outer) {
    return CreateDevice(device, out, outer, "DirectSoundCreate8");
}

HRESULT DirectSoundCreate(LPCGUID device, LPDIRECTSOUND* out, LPUNKNOWN outer) {
    if (!out) return DSERR_INVALIDPARAM;
    // CreateDevice fills a pointer of the newer interface type, so it goes through a local. That
    // stays null on failure, and so does *out.
    LPDIRECTSOUND8 ds = nullptr;
    HRESULT hr = CreateDevice(device, &ds, outer, "DirectSoundCreate");
    *out = ds;
    return hr;
}
