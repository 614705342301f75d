// The headless backend: no window system. Message boxes are answered by a test responder,
// the window is a record in memory, presented pictures are kept, input is injected.
//
// Hooks for running a whole program headless, read from the environment when the backend
// is made:
//   PAVO_HEADLESS_CLOSE_MS=n  the window gets a close request n ms after it was opened
//   PAVO_HEADLESS_BPP=n       the desktop colour depth reported (default 32)
//   PAVO_HEADLESS_LOG=file    appends "open <title>" and "close" lines for the window
//   PAVO_HEADLESS_SHOTS=dir   writes the last presented picture as dir/box-N.ppm (N from 1)
//                             whenever a message box is shown
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/host.h"
#include "platform/host/testing.h"

namespace host {
namespace {

// The Win32 value of IDOK, the answer given when no responder is set.
constexpr int kIdOk = 1;

// One record for the whole process, shared by each HeadlessBackend and by the test functions. It
// outlives a replaced backend, so a new one starts with whatever Reset or the previous run left.
// The fields are read and written under lock, which is not recursive: code that holds it must not
// call a function that takes it.
struct HeadlessState {
    std::mutex lock;
    std::condition_variable wake;
    // Remembers a Wake that comes before WaitEvents starts to wait, so that it is not lost.
    bool woken = false;
    test::MessageBoxResponder responder;
    std::vector<test::MessageBoxRecord> boxes;
    test::WindowState window;
    std::deque<Event> events;
    Rect desktop{0, 0, 1920, 1080};
    int bpp = 32;
    test::Frame frame;
    int presents = 0;
    // environment hooks
    long closeAfterMs = -1;
    // Milliseconds() at the last OpenWindow, the start of the closeAfterMs delay.
    uint32_t openedAt = 0;
    // Limits the timed close to one Close event per opened window.
    bool closeSent = false;
    std::string logPath;
    // Taken from PAVO_HEADLESS_FRAME; CloseWindow writes the last picture there.
    std::string framePath;
    std::string shotDir;
    int shots = 0;
};
HeadlessState& State() {
    static HeadlessState s;
    return s;
}

// The audio output. `lock` is held while fill runs, so CloseAudio waits for a running pull.
struct HeadlessAudio {
    std::mutex lock;
    Backend::AudioFill fill;
    int32_t rate = 0, channels = 0;
    // Atomic because UseAudioClock sets it without taking lock.
    std::atomic<bool> clock{true};
    // 0 means that no clock runs, which works because StartTimer answers ids above 0.
    int timer = 0;
    uint32_t lastMs = 0;
    uint64_t clockFrames = 0;  // frames the clock owes, in thousandths
};
HeadlessAudio& AudioOut() {
    static HeadlessAudio a;
    return a;
}

// Runs fill for the given number of frames and returns the interleaved samples: 441 stereo frames
// make 882 values. The buffer starts zeroed, so what fill leaves unwritten is silence. With no
// open output or no frames the result is empty. Since lock is held during the call, fill must not
// open or close the audio itself.
std::vector<int16_t> Pull(int32_t frames) {
    HeadlessAudio& a = AudioOut();
    std::lock_guard<std::mutex> guard(a.lock);
    if (!a.fill || frames <= 0) return {};
    std::vector<int16_t> out(static_cast<size_t>(frames) * static_cast<size_t>(a.channels));
    a.fill(out.data(), frames);
    return out;
}

// One tick of the audio clock: pulls what the elapsed time owes and drops it.
void ClockTick() {
    HeadlessAudio& a = AudioOut();
    int32_t frames = 0;
    {
        std::lock_guard<std::mutex> guard(a.lock);
        if (!a.fill) return;
        // The unsigned difference below stays right when the 32-bit millisecond counter wraps
        // between two ticks.
        uint32_t now = Milliseconds();
        // Milliseconds times rate gives thousandths of a frame, and the remainder is carried over
        // so that no fraction is lost. At 11025 Hz a 10 ms tick adds 110250: 110 frames are pulled
        // and 250 stays. After four such ticks the remainders add up to 1000 and the fourth pulls
        // 111.
        a.clockFrames += static_cast<uint64_t>(now - a.lastMs) * static_cast<uint64_t>(a.rate);
        a.lastMs = now;
        frames = static_cast<int32_t>(a.clockFrames / 1000);
        a.clockFrames %= 1000;
    }
    // Called after lock is released, because Pull takes it again. Pull also checks fill anew, in
    // case the output was closed in between.
    if (frames > 0) Pull(frames);
}

// Takes the timer id under lock but stops the timer outside it. StopTimer waits for a running
// tick, and that tick needs lock in ClockTick, so holding it here would deadlock. Clearing the id
// first makes a second call do nothing.
void StopAudioClock() {
    HeadlessAudio& a = AudioOut();
    int timer = 0;
    {
        std::lock_guard<std::mutex> guard(a.lock);
        timer = a.timer;
        a.timer = 0;
    }
    if (timer) StopTimer(timer);
}

// Does nothing without an open output, with a clock already running or with the clock switched
// off. So OpenAudio and UseAudioClock(true) can both call it, in either order.
void StartAudioClock() {
    HeadlessAudio& a = AudioOut();
    {
        std::lock_guard<std::mutex> guard(a.lock);
        if (!a.fill || a.timer || !a.clock) return;
        // Time counts from here; an older value would make the first tick pull all frames since
        // then at once.
        a.lastMs = Milliseconds();
        a.clockFrames = 0;
    }
    // The 10 ms set only how often the clock looks. ClockTick measures the time that really
    // passed, so a late tick pulls more frames.
    int timer = StartTimer(10, ClockTick);
    std::lock_guard<std::mutex> guard(a.lock);
    a.timer = timer;
}

// An empty path switches logging off, and a file that can't be opened is skipped silently. The
// file is closed after each line, so another process can read the line at once.
void AppendLog(const std::string& path, const std::string& line) {
    if (path.empty()) return;
    if (FILE* f = std::fopen(path.c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

// The picture as a binary PPM (RGB, top row first).
void WriteShot(const std::string& path, const test::Frame& f) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return;
    std::fprintf(out, "P6\n%d %d\n255\n", f.width, f.height);
    std::vector<unsigned char> row(static_cast<size_t>(f.width) * 3);
    for (int32_t y = 0; y < f.height; ++y) {
        for (int32_t x = 0; x < f.width; ++x) {
            const uint32_t p = f.pixels[static_cast<size_t>(y) * f.width + x];
            // Pixels are 0xAARRGGBB and the casts keep the low byte, so 0xFF102030 is written as
            // 16, 32, 48 and the alpha is dropped.
            row[3 * x] = static_cast<unsigned char>(p >> 16);
            row[3 * x + 1] = static_cast<unsigned char>(p >> 8);
            row[3 * x + 2] = static_cast<unsigned char>(p);
        }
        std::fwrite(row.data(), 1, row.size(), out);
    }
    std::fclose(out);
}

class HeadlessBackend final : public Backend {
public:
    // The audio record is static and would outlive this object, so the timer and fill are released
    // here. Because that record is shared, destroying one backend closes the output even if
    // another one opened it.
    ~HeadlessBackend() override { CloseAudio(); }

    // A variable that is not set leaves the shared field as it was. Text that is not a number
    // reads as 0, and a close delay of 0 asks for the close at the first PollEvents after the
    // window opens.
    HeadlessBackend() {
        HeadlessState& s = State();
        std::lock_guard<std::mutex> guard(s.lock);
        if (const char* v = std::getenv("PAVO_HEADLESS_CLOSE_MS")) s.closeAfterMs = std::strtol(v, nullptr, 10);
        if (const char* v = std::getenv("PAVO_HEADLESS_BPP")) s.bpp = static_cast<int>(std::strtol(v, nullptr, 10));
        if (const char* v = std::getenv("PAVO_HEADLESS_LOG")) s.logPath = v;
        if (const char* v = std::getenv("PAVO_HEADLESS_FRAME")) s.framePath = v;
        if (const char* v = std::getenv("PAVO_HEADLESS_SHOTS")) s.shotDir = v;
    }

    Kind GetKind() const override { return Kind::Headless; }

    int MessageBox(std::string_view text, std::string_view caption, unsigned style) override {
        test::MessageBoxRecord record{std::string(text), std::string(caption), style};
        test::MessageBoxResponder responder;
        {
            HeadlessState& s = State();
            std::lock_guard<std::mutex> guard(s.lock);
            s.boxes.push_back(record);
            // The responder is copied and then called without the lock, so it may itself use test
            // functions such as Inject or Window.
            responder = s.responder;
            if (!s.shotDir.empty())
                WriteShot(s.shotDir + "/box-" + std::to_string(++s.shots) + ".ppm", s.frame);
        }
        if (responder) return responder(record);
        std::fprintf(stderr, "[%s] %s\n", record.caption.c_str(), record.text.c_str());
        return kIdOk;
    }

    // Starts from a fresh WindowState, so cursor, show state and full screen of an earlier window
    // do not carry over. The log path is copied under the lock and the file is written after it is
    // released.
    bool OpenWindow(std::string_view title, const Rect& client) override {
        if (ShouldFail("OpenWindow")) return false;
        HeadlessState& s = State();
        std::string log;
        {
            std::lock_guard<std::mutex> guard(s.lock);
            s.window = test::WindowState{};
            s.window.open = true;
            s.window.title = std::string(title);
            s.window.client = client;
            s.openedAt = Milliseconds();
            s.closeSent = false;
            log = s.logPath;
        }
        AppendLog(log, "open " + std::string(title));
        return true;
    }
    void CloseWindow() override {
        std::string log;
        {
            std::lock_guard<std::mutex> guard(State().lock);
            // Just the open flag changes; title, geometry and cursor can still be read through
            // Window() after the close.
            State().window.open = false;
            log = State().logPath;
            // The last presented frame, for a test that runs a program in its own process.
            if (!State().framePath.empty() && !State().frame.pixels.empty())
                WriteShot(State().framePath, State().frame);
        }
        AppendLog(log, "close");
    }
    void SetTitle(std::string_view title) override {
        std::lock_guard<std::mutex> guard(State().lock);
        State().window.title = std::string(title);
    }
    void SetGeometry(const Rect& client, bool fullScreen) override {
        std::lock_guard<std::mutex> guard(State().lock);
        State().window.client = client;
        State().window.fullScreen = fullScreen;
    }
    void SetShow(Show show) override {
        std::lock_guard<std::mutex> guard(State().lock);
        State().window.show = show;
    }
    // Copies the picture row by row into a buffer without padding. With width 640 and pitch 704,
    // row 2 is read from pixel 1408 and stored at 1280. A null, empty or too narrow picture is
    // ignored and does not count as a present.
    void Present(const uint32_t* pixels, int32_t width, int32_t height, int32_t pitch) override {
        if (!pixels || width <= 0 || height <= 0 || pitch < width) return;
        std::lock_guard<std::mutex> guard(State().lock);
        test::Frame& f = State().frame;
        f.width = width;
        f.height = height;
        f.pixels.resize(static_cast<size_t>(width) * height);
        for (int32_t y = 0; y < height; ++y) {
            const uint32_t* row = pixels + static_cast<size_t>(y) * pitch;
            std::copy(row, row + width, f.pixels.begin() + static_cast<size_t>(y) * width);
        }
        ++State().presents;
    }
    // The three outputs are left untouched when nothing has been presented.
    bool LastPresented(std::vector<uint32_t>& pixels, int32_t& width, int32_t& height) override {
        std::lock_guard<std::mutex> guard(State().lock);
        const test::Frame& f = State().frame;
        if (f.pixels.empty()) return false;
        pixels = f.pixels;
        width = f.width;
        height = f.height;
        return true;
    }
    void SetCursorVisible(bool visible) override {
        std::lock_guard<std::mutex> guard(State().lock);
        State().window.cursorVisible = visible;
    }
    void SetCursorImage(const uint32_t* pixels, int32_t width, int32_t height, int32_t hotX,
                        int32_t hotY) override {
        std::lock_guard<std::mutex> guard(State().lock);
        test::CursorImage& c = State().window.cursor;
        // Without a usable picture the record goes back to its default, which stands for the
        // system arrow.
        if (!pixels || width <= 0 || height <= 0) {
            c = test::CursorImage{};
            return;
        }
        c.width = width;
        c.height = height;
        c.hotX = hotX;
        c.hotY = hotY;
        c.pixels.assign(pixels, pixels + static_cast<size_t>(width) * height);
    }
    // No pointer position is kept here, so a warp has no effect and queues no MouseMove.
    void WarpMouse(int32_t x, int32_t y) override {}

    Rect GetDesktop() override {
        std::lock_guard<std::mutex> guard(State().lock);
        return State().desktop;
    }
    int GetDesktopBpp() override {
        std::lock_guard<std::mutex> guard(State().lock);
        return State().bpp;
    }

    // Hands over the injected events in order, then adds the timed close if it is due. With a
    // delay of 500 and a window opened at 1200, the close comes from 1700 on. Milliseconds takes
    // no lock, so it can be called while the state is locked.
    void PollEvents(std::vector<Event>& out) override {
        HeadlessState& s = State();
        std::lock_guard<std::mutex> guard(s.lock);
        while (!s.events.empty()) {
            out.push_back(s.events.front());
            s.events.pop_front();
        }
        if (s.window.open && s.closeAfterMs >= 0 && !s.closeSent &&
            Milliseconds() - s.openedAt >= static_cast<uint32_t>(s.closeAfterMs)) {
            s.closeSent = true;
            Event e;
            e.type = Event::Type::Close;
            out.push_back(e);
        }
    }
    void WaitEvents(int ms) override {
        HeadlessState& s = State();
        std::unique_lock<std::mutex> guard(s.lock);
        // An event or a Wake that is already there ends the wait at once. The events stay queued
        // for PollEvents. A timed close does not end the wait; it shows up at the next poll.
        s.wake.wait_for(guard, std::chrono::milliseconds(ms), [&s] { return s.woken || !s.events.empty(); });
        s.woken = false;
    }
    void Wake() override {
        {
            std::lock_guard<std::mutex> guard(State().lock);
            State().woken = true;
        }
        // Notified after the lock is released, so the waiting thread does not wake just to block
        // on it.
        State().wake.notify_all();
    }

    // The arguments are checked before the old output is closed, so a refused call leaves the
    // current one playing.
    bool OpenAudio(int32_t rate, int32_t channels, AudioFill fill) override {
        if (ShouldFail("OpenAudio") || rate <= 0 || (channels != 1 && channels != 2) || !fill) return false;
        CloseAudio();
        {
            HeadlessAudio& a = AudioOut();
            std::lock_guard<std::mutex> guard(a.lock);
            a.fill = std::move(fill);
            a.rate = rate;
            a.channels = channels;
        }
        // The clock starts once fill and rate are set and the lock is free, since StartAudioClock
        // checks fill and takes the lock itself.
        StartAudioClock();
        return true;
    }
    void CloseAudio() override {
        // The clock goes first, which waits for its running tick. Taking the lock then waits for a
        // Pull from a test, so fill is no longer running when this returns.
        StopAudioClock();
        HeadlessAudio& a = AudioOut();
        std::lock_guard<std::mutex> guard(a.lock);
        a.fill = nullptr;
        a.rate = a.channels = 0;
    }
};

}  // namespace

std::unique_ptr<Backend> MakeHeadless() { return std::make_unique<HeadlessBackend>(); }

namespace test {

// The state is cleared in its own scope because MakeHeadless takes the same lock in the
// constructor.
void Reset() {
    {
        HeadlessState& s = State();
        std::lock_guard<std::mutex> guard(s.lock);
        s.responder = nullptr;
        s.boxes.clear();
        s.window = WindowState{};
        s.events.clear();
        s.desktop = Rect{0, 0, 1920, 1080};
        s.bpp = 32;
        s.frame = Frame{};
        s.presents = 0;
        s.closeAfterMs = -1;
        s.logPath.clear();
    }
    ClearFailures();
    ClearLaunches();
    // The audio clock is stopped before the time source changes, so its timer does not run across
    // the jump in Milliseconds.
    UseAudioClock(false);
    UseManualClock(false);
    // The new backend reads the environment again, so hooks that are set there replace the
    // defaults restored above. The old backend closes the audio output as it is destroyed.
    Install(MakeHeadless());
}

void SetMessageBoxResponder(MessageBoxResponder responder) {
    std::lock_guard<std::mutex> guard(State().lock);
    State().responder = std::move(responder);
}

std::vector<MessageBoxRecord> MessageBoxes() {
    std::lock_guard<std::mutex> guard(State().lock);
    return State().boxes;
}

void ClearMessageBoxes() {
    std::lock_guard<std::mutex> guard(State().lock);
    State().boxes.clear();
}

WindowState Window() {
    std::lock_guard<std::mutex> guard(State().lock);
    return State().window;
}

void Inject(const Event& event) {
    {
        std::lock_guard<std::mutex> guard(State().lock);
        State().events.push_back(event);
    }
    State().wake.notify_all();
}

// Packs the values as Event defines them for a composition: the cursor in x and the length of the
// selected clause in w.
void InjectComposition(const std::string& text, int32_t cursor, int32_t selected) {
    Event e;
    e.type = Event::Type::Composition;
    e.text = text;
    e.x = cursor;
    e.w = selected;
    Inject(e);
}

// Queues the committed text first and then the empty composition that ends the composing, so a
// reader sees two events.
void InjectCommit(const std::string& text) {
    Event e;
    e.type = Event::Type::Text;
    e.text = text;
    Inject(e);
    InjectCompositionEnd();
}

void InjectCompositionEnd() { InjectComposition(std::string(), 0, 0); }

// Changes what GetDesktop and GetDesktopBpp answer from now on; no event tells the window about
// it.
void SetDesktop(int32_t width, int32_t height, int bpp) {
    std::lock_guard<std::mutex> guard(State().lock);
    State().desktop = Rect{0, 0, width, height};
    State().bpp = bpp;
}

Frame LastFrame() {
    std::lock_guard<std::mutex> guard(State().lock);
    return State().frame;
}

int PresentCount() {
    std::lock_guard<std::mutex> guard(State().lock);
    return State().presents;
}

AudioState Audio() {
    HeadlessAudio& a = AudioOut();
    std::lock_guard<std::mutex> guard(a.lock);
    return AudioState{static_cast<bool>(a.fill), a.rate, a.channels};
}

// Pulls on the caller's thread, also when the clock is off. With the clock on, both draw from the
// same fill, so a test that needs exact samples leaves it off.
std::vector<int16_t> PullAudio(int32_t frames) { return Pull(frames); }

void UseAudioClock(bool on) {
    // Set before StartAudioClock, which tests it. The setting stays for outputs opened later.
    AudioOut().clock = on;
    if (on) {
        StartAudioClock();
    } else {
        StopAudioClock();
    }
}

}  // namespace test
}  // namespace host
