// The filter graph: one object behind all five interfaces. A worker thread (from the first
// Pause or Run to Stop) decodes pictures and waits for each one's time on the graph's clock;
// the picture then waits in a one-picture slot and a message to the video window brings it
// to the window thread, which presents it through the host in the video window's place. The
// worker takes the next picture only once the slot is free, so no picture is dropped.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/dshow/decoder.h"
#include "platform/dshow/dshow.h"
#include "platform/dsound/dsound.h"
#include "platform/host/host.h"
#include "platform/win32/internal.h"
#include "platform/win32/ui_internal.h"
#include "platform/win32/kernel.h"
#include "platform/win32/user.h"

const CLSID CLSID_FilterGraph = {0x2f1d5a60, 0x8c3e, 0x4b7a, {0x91, 0x0d, 0x5e, 0x60, 0x7a, 0x0b, 0x11, 0x01}};
const IID IID_IGraphBuilder = {0x2f1d5a61, 0x8c3e, 0x4b7a, {0x91, 0x0d, 0x5e, 0x60, 0x7a, 0x0b, 0x11, 0x02}};
const IID IID_IMediaControl = {0x2f1d5a62, 0x8c3e, 0x4b7a, {0x91, 0x0d, 0x5e, 0x60, 0x7a, 0x0b, 0x11, 0x03}};
const IID IID_IVideoWindow = {0x2f1d5a63, 0x8c3e, 0x4b7a, {0x91, 0x0d, 0x5e, 0x60, 0x7a, 0x0b, 0x11, 0x04}};
const IID IID_IMediaEventEx = {0x2f1d5a64, 0x8c3e, 0x4b7a, {0x91, 0x0d, 0x5e, 0x60, 0x7a, 0x0b, 0x11, 0x05}};
const IID IID_IMediaSeeking = {0x2f1d5a65, 0x8c3e, 0x4b7a, {0x91, 0x0d, 0x5e, 0x60, 0x7a, 0x0b, 0x11, 0x06}};
const IID IID_IBasicAudio = {0x2f1d5a66, 0x8c3e, 0x4b7a, {0x91, 0x0d, 0x5e, 0x60, 0x7a, 0x0b, 0x11, 0x07}};

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kVideoClass[] = "PavoVideoWindow";
constexpr UINT kPresentMessage = WM_USER + 0x100;
constexpr LONG kMaxSide = 16384;  // the largest video window side

class FilterGraph;

// The sound: 16-bit stereo at 44.1 kHz through a looping buffer of half a second, kept about
// a quarter of a second ahead of the play cursor.
constexpr int32_t kAudioRate = 44100, kAudioChannels = 2;
constexpr DWORD kAudioBlock = 4;
constexpr uint64_t kRingFrames = kAudioRate / 2, kAheadFrames = kAudioRate / 4;

std::mutex g_soundLock;
IDirectSound* g_sound = nullptr;

// The graphs by their video windows (window thread).
std::mutex g_windowsLock;
std::map<HWND, FilterGraph*> g_windows;

LRESULT VideoWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

struct Event {
    LONG code;
    LONG_PTR param1, param2;
};

class FilterGraph final : public IGraphBuilder,
                          public IMediaControl,
                          public IVideoWindow,
                          public IMediaEventEx,
                          public IMediaSeeking,
                          public IBasicAudio {
public:
    FilterGraph() = default;

    // ---- IUnknown
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        void* p = nullptr;
        if (iid == IID_IUnknown || iid == IID_IGraphBuilder) {
            p = static_cast<IGraphBuilder*>(this);
        } else if (iid == IID_IMediaControl) {
            if (host::ShouldFail("IGraphBuilder::QueryInterface(IID_IMediaControl)")) return E_NOINTERFACE;
            p = static_cast<IMediaControl*>(this);
        } else if (iid == IID_IVideoWindow) {
            if (host::ShouldFail("IGraphBuilder::QueryInterface(IID_IVideoWindow)")) return E_NOINTERFACE;
            p = static_cast<IVideoWindow*>(this);
        } else if (iid == IID_IMediaEventEx) {
            if (host::ShouldFail("IGraphBuilder::QueryInterface(IID_IMediaEventEx)")) return E_NOINTERFACE;
            p = static_cast<IMediaEventEx*>(this);
        } else if (iid == IID_IMediaSeeking) {
            if (host::ShouldFail("IGraphBuilder::QueryInterface(IID_IMediaSeeking)")) return E_NOINTERFACE;
            p = static_cast<IMediaSeeking*>(this);
        } else if (iid == IID_IBasicAudio) {
            p = static_cast<IBasicAudio*>(this);
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        *out = p;
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

    // ---- IGraphBuilder
    HRESULT RenderFile(LPCWSTR file, LPCWSTR playList) override {
        if (!file) return E_POINTER;
        if (playList) return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(lock_);
        if (rendered_) return VFW_E_WRONG_STATE;
        int n = WideCharToMultiByte(CP_ACP, 0, file, -1, nullptr, 0, nullptr, nullptr);
        if (n <= 1) return VFW_E_NOT_FOUND;
        std::string name(static_cast<size_t>(n), '\0');
        WideCharToMultiByte(CP_ACP, 0, file, -1, name.data(), n, nullptr, nullptr);
        const std::string path = win32::HostPath(name.c_str(), false);
        HRESULT hr = decoder_.Open(path);
        if (FAILED(hr)) return hr;
        rendered_ = true;
        OpenSound(path);
        return hr;
    }

    // ---- IMediaControl
    HRESULT Run() override { return Start(State_Running); }
    HRESULT Pause() override { return Start(State_Paused); }
    HRESULT Stop() override {
        std::unique_lock<std::mutex> lk(lock_);
        if (state_ == State_Stopped) return S_OK;
        base_ = StreamTime();
        clockRunning_ = false;
        quit_ = true;
        wake_.notify_all();
        if (sound_) sound_->Stop();
        lk.unlock();
        if (worker_.joinable()) worker_.join();
        if (feeder_.joinable()) feeder_.join();
        lk.lock();
        state_ = State_Stopped;
        quit_ = false;
        slotFull_ = false;
        // The next start goes on from where this stopped.
        Reposition(base_);
        return S_OK;
    }
    HRESULT GetState(LONG timeoutMs, OAFilterState* state) override {
        if (!state) return E_POINTER;
        std::unique_lock<std::mutex> lk(lock_);
        auto done = [this] { return state_ == State_Stopped || cued_; };
        if (!done() && timeoutMs > 0) wake_.wait_for(lk, std::chrono::milliseconds(timeoutMs), done);
        *state = state_;
        return done() ? S_OK : VFW_S_STATE_INTERMEDIATE;
    }

    // ---- IVideoWindow (window thread)
    HRESULT put_Owner(OAHWND owner) override {
        DropWindow();
        HWND parent = reinterpret_cast<HWND>(owner);
        if (!parent) return S_OK;
        if (!IsWindow(parent)) return E_INVALIDARG;
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = VideoWndProc;
        wc.lpszClassName = kVideoClass;
        RegisterClassExA(&wc);  // fails harmlessly once the class exists
        HWND video = CreateWindowExA(0, kVideoClass, "", static_cast<DWORD>(style_) | WS_CHILD, place_.left,
                                     place_.top, place_.right - place_.left, place_.bottom - place_.top, parent,
                                     nullptr, nullptr, nullptr);
        if (!video) return E_FAIL;
        {
            std::lock_guard<std::mutex> guard(g_windowsLock);
            g_windows[video] = this;
        }
        owner_ = parent;
        video_ = video;
        if (visible_) ShowWindow(video_, SW_SHOW);
        std::lock_guard<std::mutex> guard(lock_);
        postTo_ = video_;
        return S_OK;
    }
    HRESULT put_WindowStyle(LONG style) override {
        style_ = style;
        if (video_) SetWindowLongA(video_, GWL_STYLE, static_cast<LONG>(static_cast<DWORD>(style) | WS_CHILD));
        return S_OK;
    }
    HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) override {
        if (width < 0 || height < 0) return E_INVALIDARG;
        width = std::min(width, kMaxSide);
        height = std::min(height, kMaxSide);
        place_ = RECT{left, top, left + width, top + height};
        if (video_) SetWindowPos(video_, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
        std::lock_guard<std::mutex> guard(lock_);
        width_ = width;
        height_ = height;
        return S_OK;
    }
    HRESULT put_MessageDrain(OAHWND drain) override {
        drain_ = reinterpret_cast<HWND>(drain);  // input reaches the main window directly here
        return S_OK;
    }
    HRESULT put_Visible(LONG visible) override {
        Show(visible != OAFALSE);
        return S_OK;
    }

    // ---- IMediaEventEx
    HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeoutMs) override {
        if (!code || !param1 || !param2) return E_POINTER;
        std::unique_lock<std::mutex> lk(lock_);
        auto any = [this] { return !events_.empty(); };
        if (timeoutMs < 0)
            wake_.wait(lk, any);
        else if (timeoutMs > 0)
            wake_.wait_for(lk, std::chrono::milliseconds(timeoutMs), any);
        if (events_.empty()) return E_ABORT;
        *code = events_.front().code;
        *param1 = events_.front().param1;
        *param2 = events_.front().param2;
        events_.pop_front();
        return S_OK;
    }
    HRESULT FreeEventParams(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }

    // ---- IMediaSeeking
    HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override {
        const DWORD how = current ? currentFlags & AM_SEEKING_PositioningBitsMask : AM_SEEKING_NoPositioning;
        const DWORD stopHow = stop ? stopFlags & AM_SEEKING_PositioningBitsMask : AM_SEEKING_NoPositioning;
        if (how == AM_SEEKING_PositioningBitsMask || stopHow == AM_SEEKING_PositioningBitsMask) return E_INVALIDARG;
        if (how == AM_SEEKING_NoPositioning && stopHow == AM_SEEKING_NoPositioning) return S_OK;
        std::lock_guard<std::mutex> guard(lock_);
        if (!rendered_) return VFW_E_WRONG_STATE;
        // The stop position stays until it is set again; a relative one moves the current stop.
        if (stopHow != AM_SEEKING_NoPositioning) {
            const int64_t from = stopHow == AM_SEEKING_RelativePositioning ? stop_ : 0;
            stop_ = *stop > 0 && from > INT64_MAX - *stop ? INT64_MAX : std::max<int64_t>(from + *stop, 0);
            wake_.notify_all();
        }
        if (how == AM_SEEKING_NoPositioning) return S_OK;
        int64_t t = how == AM_SEEKING_RelativePositioning ? StreamTime() + *current : *current;
        if (t < 0) t = 0;
        base_ = t;
        runStart_ = Clock::now();
        Reposition(t);
        slotFull_ = false;
        wake_.notify_all();
        return S_OK;
    }

    // ---- IBasicAudio
    HRESULT put_Volume(LONG volume) override {
        if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(lock_);
        volume_ = volume;
        if (sound_) sound_->SetVolume(volume);
        return S_OK;
    }
    HRESULT get_Volume(LONG* volume) override {
        if (!volume) return E_POINTER;
        std::lock_guard<std::mutex> guard(lock_);
        *volume = volume_;
        return S_OK;
    }

    // The picture in the slot, to the host (window thread, on the video window's message).
    void PresentPicture() {
        dshow::Picture p;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!slotFull_) return;
            p = std::move(slot_);
            slotFull_ = false;
            wake_.notify_all();
        }
        RECT c{};
        if (!visible_ || !owner_ || !GetClientRect(owner_, &c)) return;
        const int32_t cw = c.right - c.left, ch = c.bottom - c.top;
        if (cw <= 0 || ch <= 0) return;
        std::vector<uint32_t> canvas(static_cast<size_t>(cw) * static_cast<size_t>(ch), 0xFF000000u);
        // A picture decoded before the window changed its size is stretched to the new size.
        const int64_t pw = int64_t{place_.right} - place_.left, ph = int64_t{place_.bottom} - place_.top;
        const int64_t x0 = std::max<int64_t>(place_.left, 0), y0 = std::max<int64_t>(place_.top, 0);
        const int64_t x1 = std::min<int64_t>(place_.right, cw), y1 = std::min<int64_t>(place_.bottom, ch);
        if (p.width > 0 && p.height > 0) {
            for (int64_t y = y0; y < y1; ++y) {
                const uint32_t* row = p.pixels.data() + (y - place_.top) * p.height / ph * p.width;
                if (pw == p.width) {
                    std::copy(row + (x0 - place_.left), row + (x1 - place_.left), canvas.begin() + y * cw + x0);
                    continue;
                }
                for (int64_t x = x0; x < x1; ++x) canvas[y * cw + x] = row[(x - place_.left) * p.width / pw];
            }
        }
        win32::PresentWindowFrame(canvas.data(), cw, ch, cw);
    }

    // The video window is going away under the graph (its owner was destroyed).
    void WindowGone() {
        std::lock_guard<std::mutex> guard(lock_);
        video_ = nullptr;
        owner_ = nullptr;
        postTo_ = nullptr;
        slotFull_ = false;
        wake_.notify_all();
    }

private:
    ~FilterGraph() {
        Stop();
        DropWindow();
        if (sound_) sound_->Release();
    }

    // A buffer on the program's sound device for the file's first audio stream; none (a silent
    // movie) without a device, an audio stream or a buffer.
    void OpenSound(const std::string& path) {
        std::lock_guard<std::mutex> guard(g_soundLock);
        if (!g_sound || FAILED(audio_.Open(path, kAudioRate, kAudioChannels))) return;
        WAVEFORMATEX format{WAVE_FORMAT_PCM, kAudioChannels, kAudioRate, kAudioRate * kAudioBlock, kAudioBlock, 16, 0};
        DSBUFFERDESC desc{sizeof(DSBUFFERDESC), DSBCAPS_CTRLVOLUME | DSBCAPS_GETCURRENTPOSITION2,
                          static_cast<DWORD>(kRingFrames * kAudioBlock), 0, &format, GUID_NULL};
        if (FAILED(g_sound->CreateSoundBuffer(&desc, &sound_, nullptr))) sound_ = nullptr;
        if (sound_) sound_->SetVolume(volume_);
    }

    // Both streams go on from t at the next step of their threads; lock_ held.
    void Reposition(int64_t t) {
        seekPending_ = true;
        seekTo_ = t;
        if (!sound_) return;
        // The sound clock starts again at t, from the start of the ring.
        soundSeekPending_ = true;
        sound_->SetCurrentPosition(0);
        lastCursor_ = 0;
        played_ = written_ = 0;
        soundBase_ = t;
    }

    // The frames played since the sound clock's base, from the moves of the play cursor; lock_
    // held. The feeder looks often enough that the cursor never goes round the ring unseen.
    uint64_t Played() {
        DWORD cursor = 0;
        if (sound_ && SUCCEEDED(sound_->GetCurrentPosition(&cursor, nullptr))) {
            const DWORD ring = static_cast<DWORD>(kRingFrames * kAudioBlock);
            played_ += ((cursor + ring - lastCursor_) % ring) / kAudioBlock;
            lastCursor_ = cursor;
        }
        return played_;
    }

    // Keeps the ring ahead of the play cursor with the stream's samples, silence after its end.
    void Feed() {
        std::unique_lock<std::mutex> lk(lock_);
        std::vector<int16_t> samples;
        size_t used = 0;  // samples of `samples` already written
        bool ended = false;
        while (!quit_) {
            if (soundSeekPending_) {
                soundSeekPending_ = false;
                const int64_t t = soundBase_;
                WriteRing(0, nullptr, kRingFrames);
                lk.unlock();
                audio_.Seek(t);
                lk.lock();
                samples.clear();
                used = 0;
                ended = false;
                continue;
            }
            const uint64_t played = Played();
            if (written_ < played) written_ = played;  // fell behind: go on from the cursor
            if (written_ - played >= kAheadFrames) {
                wake_.wait_for(lk, std::chrono::milliseconds(10));
                continue;
            }
            if (used == samples.size() && !ended) {
                lk.unlock();
                ended = !audio_.Next(&samples);
                lk.lock();
                used = 0;
                if (ended) samples.clear();
                continue;  // a seek may have come meanwhile
            }
            const uint64_t room = kAheadFrames - (written_ - played);
            const uint64_t frames = ended ? room : std::min<uint64_t>(room, (samples.size() - used) / kAudioChannels);
            if (frames == 0) {  // less than a frame left: the next samples
                used = samples.size();
                continue;
            }
            WriteRing(written_ % kRingFrames, ended ? nullptr : samples.data() + used, frames);
            written_ += frames;
            if (!ended) used += frames * kAudioChannels;
        }
    }

    // Frames into the ring from frame `at` on (wrapping), silence when `from` is null; lock_ held.
    void WriteRing(uint64_t at, const int16_t* from, uint64_t frames) {
        while (frames > 0) {
            const uint64_t n = std::min(frames, kRingFrames - at);
            void* part = nullptr;
            DWORD bytes = 0;
            const DWORD offset = static_cast<DWORD>(at * kAudioBlock), length = static_cast<DWORD>(n * kAudioBlock);
            if (FAILED(sound_->Lock(offset, length, &part, &bytes, nullptr, nullptr, 0))) return;
            if (from) std::memcpy(part, from, bytes);
            else std::memset(part, 0, bytes);
            sound_->Unlock(part, bytes, nullptr, 0);
            if (from) from += n * kAudioChannels;
            frames -= n;
            at = 0;
        }
    }

    void Show(bool on) {
        visible_ = on;
        if (video_) ShowWindow(video_, on ? SW_SHOW : SW_HIDE);
        std::lock_guard<std::mutex> guard(lock_);
        showing_ = on;
        if (!on) slotFull_ = false;
        wake_.notify_all();
    }

    void DropWindow() {
        HWND video = video_;
        if (!video) return;
        {
            std::lock_guard<std::mutex> guard(g_windowsLock);
            g_windows.erase(video);
        }
        WindowGone();
        DestroyWindow(video);
    }

    HRESULT Start(OAFilterState target) {
        std::unique_lock<std::mutex> lk(lock_);
        if (!rendered_) return VFW_E_WRONG_STATE;
        const bool show = !visible_;  // the video window shows itself when the graph starts
        if (show) showing_ = true;
        if (state_ == State_Stopped) {
            cued_ = false;
            quit_ = false;
            worker_ = std::thread([this] { Work(); });
            if (sound_) feeder_ = std::thread([this] { Feed(); });
        }
        if (target == State_Running && !clockRunning_) {
            runStart_ = Clock::now();
            clockRunning_ = true;
            if (sound_) sound_->Play(0, 0, DSBPLAY_LOOPING);
        } else if (target == State_Paused && clockRunning_) {
            base_ = StreamTime();
            clockRunning_ = false;
            if (sound_) sound_->Stop();
        }
        state_ = target;
        wake_.notify_all();
        lk.unlock();
        if (show) Show(true);
        return S_OK;
    }

    // The position on the graph's clock (100 ns): the sound's when there is sound; lock_ held.
    int64_t StreamTime() {
        if (sound_) return soundBase_ + static_cast<int64_t>(Played() * 10000000 / kAudioRate);
        if (!clockRunning_) return base_;
        auto d = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - runStart_).count();
        return base_ + d / 100;
    }

    void Work() {
        std::unique_lock<std::mutex> lk(lock_);
        dshow::Picture picture;
        bool have = false, ended = false, completed = false;
        int64_t end = 0;  // where the last picture taken ends
        for (;;) {
            if (quit_) return;
            if (seekPending_) {
                seekPending_ = false;
                const int64_t t = seekTo_;
                lk.unlock();
                decoder_.Seek(t);
                lk.lock();
                have = ended = completed = false;
                end = t;
                continue;
            }
            if (!have && !ended) {
                const int32_t w = showing_ && postTo_ ? width_ : 0, h = showing_ && postTo_ ? height_ : 0;
                lk.unlock();
                const bool got = decoder_.Next(w, h, &picture);
                lk.lock();
                if (!cued_) {
                    cued_ = true;
                    wake_.notify_all();
                }
                if (seekPending_ || quit_) continue;
                // A picture from the stop position on ends the stream there.
                have = got && picture.start < stop_;
                ended = !have;
                continue;
            }
            const int64_t now = StreamTime();
            if (have) {
                if (now < picture.start) {
                    WaitUntil(lk, picture.start - now);
                    continue;
                }
                if (slotFull_) {
                    wake_.wait(lk);
                    continue;
                }
                end = picture.end;
                have = false;
                if (!showing_ || !postTo_ || picture.pixels.empty()) continue;
                slot_ = std::move(picture);
                slotFull_ = true;
                const HWND to = postTo_;
                lk.unlock();
                const bool posted = PostMessageA(to, kPresentMessage, 0, 0);
                lk.lock();
                if (!posted) slotFull_ = false;
                continue;
            }
            if (!completed) {
                const int64_t finish = std::min(end, stop_);
                if (now < finish) {
                    WaitUntil(lk, finish - now);
                    continue;
                }
                completed = true;
                events_.push_back(Event{EC_COMPLETE, S_OK, 0});
                wake_.notify_all();
                continue;
            }
            wake_.wait(lk);  // for a seek or the stop
        }
    }

    // Sleeps on the clock: at most `ahead` (100 ns) while it runs, until woken while it stands.
    // The sound's clock keeps no pace with the system's, so it is looked at every few ms.
    void WaitUntil(std::unique_lock<std::mutex>& lk, int64_t ahead) {
        if (!clockRunning_)
            wake_.wait(lk);
        else
            wake_.wait_for(lk, std::chrono::microseconds(std::min<int64_t>(ahead / 10 + 1, sound_ ? 2000 : 50000)));
    }

    std::atomic<ULONG> refs_{1};

    // Shared with the worker, under lock_.
    std::mutex lock_;
    std::condition_variable wake_;
    dshow::VideoDecoder decoder_;  // the worker's while it runs
    bool rendered_ = false;
    OAFilterState state_ = State_Stopped;
    bool cued_ = false;
    bool quit_ = false;
    std::thread worker_;
    int64_t base_ = 0;
    Clock::time_point runStart_{};
    bool clockRunning_ = false;
    bool seekPending_ = false;
    int64_t seekTo_ = 0;
    int64_t stop_ = INT64_MAX;  // where the stream ends; past its last picture by default
    std::deque<Event> events_;
    HWND postTo_ = nullptr;
    bool showing_ = false;
    int32_t width_ = 0, height_ = 0;
    dshow::Picture slot_;
    bool slotFull_ = false;
    // The sound (none for a silent movie): the decoder is the feeder's while it runs.
    dshow::AudioDecoder audio_;
    IDirectSoundBuffer* sound_ = nullptr;
    std::thread feeder_;
    LONG volume_ = 0;
    bool soundSeekPending_ = false;
    int64_t soundBase_ = 0;   // the stream time at frame 0 of the sound clock
    uint64_t played_ = 0;     // frames played since then
    uint64_t written_ = 0;    // frames written into the ring since then
    DWORD lastCursor_ = 0;

    // The video window (window thread).
    HWND owner_ = nullptr;
    HWND video_ = nullptr;
    HWND drain_ = nullptr;
    LONG style_ = static_cast<LONG>(WS_CHILD);
    RECT place_{};
    bool visible_ = false;
};

FilterGraph* GraphOf(HWND hwnd) {
    std::lock_guard<std::mutex> guard(g_windowsLock);
    auto it = g_windows.find(hwnd);
    return it == g_windows.end() ? nullptr : it->second;
}

LRESULT VideoWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case kPresentMessage:
            if (FilterGraph* g = GraphOf(hwnd)) g->PresentPicture();
            return 0;
        case WM_DESTROY:
            if (FilterGraph* g = GraphOf(hwnd)) {
                {
                    std::lock_guard<std::mutex> guard(g_windowsLock);
                    g_windows.erase(hwnd);
                }
                g->WindowGone();
            }
            return 0;
        default: return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

void DsSetSoundDevice(IDirectSound* device) {
    std::lock_guard<std::mutex> guard(g_soundLock);
    g_sound = device;
}

HRESULT DsCreateInstance(REFCLSID clsid, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (clsid != CLSID_FilterGraph) return REGDB_E_CLASSNOTREG;
    auto* g = new FilterGraph;
    HRESULT hr = g->QueryInterface(iid, out);
    g->Release();
    return hr;
}
