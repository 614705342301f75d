/*
 * Plays real video clips, generated with ffmpeg, through the display's movie objects and judges
 * them by the pictures that get presented. The fixture opens a window with a 640 x 480 client area
 * and makes a temporary folder the current directory. Make writes a clip, CreateMovie starts it,
 * and StepUntil runs frames while Note records each change of the centre colour in seen_. Tests
 * compare that list, the object's flags and the device flags, which are zero while a playing movie
 * holds the screen. Where ffmpeg is not installed the tests are skipped.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/CqIpt.h"
#include "display/CqDOMv.h"
#include "display/syscall_disp.h"
#include "platform/dsound/dsound.h"
#include "tests/display/dispfixture.h"
#include "tests/support/PcodeBuilder.h"
#include "vm/CqTsk.h"
#include "vm/CqTskTable.h"
#include "vm/syscall.h"

// POSIX leaves this declaration to the program. It hands our environment on to the ffmpeg child.
extern char** environ;

namespace pavo::test {
namespace {

// What the centre pixel shows once the device clears and presents again.
constexpr uint32_t kBlack = 0xFF000000u;

// Looks in three fixed folders, not along PATH, and returns an empty string when none holds an
// executable ffmpeg.
std::string FindFfmpeg() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        std::string p = std::string(dir) + "/ffmpeg";
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
}

// Runs ffmpeg with fixed arguments (no shell), its output thrown away.
bool RunFfmpeg(const std::vector<std::string>& args) {
    const std::string program = FindFfmpeg();
    if (program.empty()) return false;
    std::vector<std::string> all = {program, "-nostdin", "-v", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `all`, so that vector must not change until the spawn
    // is done. The list has to end with a null pointer.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so zero means the child was started and has to
    // be waited for.
    if (rc != 0) return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    // A child ended by a signal counts as a failure, as does a nonzero exit status.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Drops the alpha byte, so 0xFF204080 becomes "0x204080".
std::string Hex(uint32_t rgb) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%06X", rgb & 0xFFFFFF);
    return s;
}

// Colour segments of a tenth of a second a frame, `frames` frames each.
std::string ColourGraph(const std::vector<uint32_t>& colours, int w, int h, int frames, const std::string& format) {
    std::string g, inputs;
    for (size_t i = 0; i < colours.size(); ++i) {
        const std::string label = "[c" + std::to_string(i) + "]";
        // Two frames of 0xFF204080 in 640 x 480 give
        // "color=c=0x204080:s=640x480:r=10:d=0.200000,format=rgb24[c0];". The collected labels
        // then feed concat, which joins the segments in order.
        g += "color=c=" + Hex(colours[i]) + ":s=" + std::to_string(w) + "x" + std::to_string(h) +
             ":r=10:d=" + std::to_string(frames / 10.0) + ",format=" + format + label + ";";
        inputs += label;
    }
    return g + inputs + "concat=n=" + std::to_string(colours.size()) + ":v=1:a=0[out0]";
}

// One way to encode a clip. The codec strings go to ffmpeg as they are, after the input arguments
// and before the file name.
struct Encoding {
    const char* name;
    int width, height;
    std::string format;  // of the generated pictures
    std::vector<std::string> codec;
    int tolerance;  // per channel, after the colour conversion
};

// PNG pictures in RGB come back exactly, so no tolerance is needed. MPEG-4 in yuv420p is lossy,
// and each channel may be off by up to 8.
const Encoding kLossless{"png", 640, 480, "rgb24", {"-c:v", "png", "-pix_fmt", "rgb24"}, 0};
const Encoding kYuv{"mpeg4", 64, 48, "yuv420p", {"-c:v", "mpeg4", "-q:v", "1", "-pix_fmt", "yuv420p"}, 8};

// Compares all four bytes separately, alpha included. With a tolerance of 8, 0x80 matches 0x88 but
// not 0x89.
bool Near(uint32_t a, uint32_t b, int tolerance) {
    for (int shift = 0; shift < 32; shift += 8) {
        int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        if (d > tolerance || d < -tolerance) return false;
    }
    return true;
}

// A main window with a 640 x 480 client area over the display, and a folder of movies.
class Movie : public DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        // The skip leaves SetUp before a window or folder change is made, yet TearDown still runs,
        // so TearDown has to cope with what was never set up.
        if (FindFfmpeg().empty()) GTEST_SKIP() << "ffmpeg is not installed";
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "MOVIETEST";
        ASSERT_NE(RegisterClassExA(&wc), 0);
        // The frame takes 8 pixels of the width and 27 of the height, which leaves 640 x 480
        // inside. Note and the corner checks depend on that size.
        qgapp.hWnd = CreateWindowExA(0, "MOVIETEST", "movie", WS_OVERLAPPEDWINDOW, 0, 0, 648, 507, nullptr,
                                     nullptr, nullptr, nullptr);
        ASSERT_NE(qgapp.hWnd, nullptr);
        RECT c;
        GetClientRect(qgapp.hWnd, &c);
        ASSERT_EQ(c.right, 640);
        ASSERT_EQ(c.bottom, 480);
        // Clips are opened by relative names such as movie\one.avi, so the temporary folder has to
        // be the current one.
        cwd_ = std::make_unique<ScopedCwd>(dir_.path());
        host::test::ClearMessageBoxes();
        // Starts from the present count so far, so that earlier frames are not noted as part of
        // the test.
        seenCount_ = host::test::PresentCount();
    }
    void TearDown() override {
        // Objects go first, while the window they play in still exists. The pump after the
        // window's destruction clears messages left over for the next test.
        if (disp_) disp_->DeleteAllObjects();
        delete qgapp.pIpt;
        qgapp.pIpt = nullptr;
        if (qgapp.hWnd) DestroyWindow(qgapp.hWnd);
        qgapp.hWnd = nullptr;
        UnregisterClassA("MOVIETEST", nullptr);
        Pump();
        cwd_.reset();
        DisplayTest::TearDown();
    }

    // Writes movie/<name> from the colour segments.
    std::string Make(const std::string& name, const std::vector<uint32_t>& colours, int frames,
                     const Encoding& e = kLossless) {
        std::vector<std::string> args = {"-f", "lavfi", "-i", ColourGraph(colours, e.width, e.height, frames, e.format)};
        args.insert(args.end(), e.codec.begin(), e.codec.end());
        std::filesystem::create_directories(dir_ / "movie");
        args.push_back(dir_ / ("movie/" + name));
        // A failed encoding marks the test as failed but does not stop it, and the path is
        // returned all the same.
        EXPECT_TRUE(RunFfmpeg(args)) << name;
        return "movie\\" + name;
    }

    // Unlike Step, this does not note pictures between messages. A later Note sees just the last
    // one presented.
    void Pump() {
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    }
    // One frame of the program: the waiting messages, then the display's render. Every
    // picture presented on the way is noted.
    void Step() {
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageA(&m);
            // A message can present a picture and the host hands out the latest frame alone, so
            // noting after each message keeps a short-lived picture from being lost.
            Note();
        }
        // A picture presented by the render is not noted here. StepUntil does that, or the first
        // Note of a later step.
        disp_->Render();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Steps until done() or about `seconds`.
    bool StepUntil(const std::function<bool()>& done, double seconds = 20) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            // The condition is tested after a step and its Note, so done() can rely on seen_ being
            // up to date.
            Step();
            Note();
            if (done()) return true;
        }
        return false;
    }
    // The centre colour of a newly presented picture, once per change.
    void Note() {
        int count = host::test::PresentCount();
        // An unchanged count means nothing new was presented, so the same frame is not examined
        // twice.
        if (count == seenCount_) return;
        seenCount_ = count;
        host::test::Frame f = host::test::LastFrame();
        if (f.pixels.empty()) return;
        if (f.width != 640 || f.height != 480) {
            // A picture of the wrong size is entered as 0, which matches none of the opaque test
            // colours and so spoils the comparison.
            seen_.push_back(0);
            return;
        }
        const uint32_t c = At(f.pixels, 320, 240);
        // The video has to fill the client area, so the corners must match the centre. One
        // mismatch keeps corners_ok_ false until a test sets it again.
        for (auto [x, y] : {std::pair{0, 0}, {639, 0}, {0, 479}, {639, 479}})
            corners_ok_ = corners_ok_ && Near(At(f.pixels, x, y), c, tolerance_);
        // Repeats collapse into one entry: a colour shown for three pictures in a row is listed
        // once.
        if (seen_.empty() || seen_.back() != c) seen_.push_back(c);
    }
    // A movie that has played to its end is removed from the table, so this is also how tests wait
    // for the end.
    bool Gone(int32_t id) const { return disp_->GetObject(id) == nullptr; }
    // Null both for an unused id and for an object of another kind.
    CqDOMv* MovieAt(int32_t id) { return dynamic_cast<CqDOMv*>(disp_->GetObject(id)); }
    uint32_t DeviceFlags() { return disp_->GetDeviceObject()->flags; }
    std::vector<std::string> Boxes() {
        std::vector<std::string> out;
        for (const auto& b : host::test::MessageBoxes()) out.push_back(b.text);
        return out;
    }

    TempDir dir_;
    std::unique_ptr<ScopedCwd> cwd_;
    std::vector<uint32_t> seen_;
    int seenCount_ = -1;
    bool corners_ok_ = true;
    int tolerance_ = 0;
};

TEST_F(Movie, PlaysEveryPictureOverTheClientAreaThenGivesTheScreenBack) {
    const std::vector<uint32_t> colours = {0xFF204080u, 0xFFC08040u, 0xFF10E070u};
    for (const Encoding* e : {&kLossless, &kYuv}) {
        SCOPED_TRACE(e->name);
        // Both encodings run in the same fixture, so what the first one left behind has to be
        // cleared.
        seen_.clear();
        corners_ok_ = true;
        tolerance_ = e->tolerance;
        const std::string file = Make(std::string("colours.") + (e == &kLossless ? "avi" : "mp4"), colours, 2, *e);
        ASSERT_TRUE(disp_->CreateMovie(5, file.c_str(), 0, 0, -1));
        CqDOMv* m = MovieAt(5);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(disp_->GetObjectKind(5), DK_MOVIE);
        EXPECT_EQ(disp_->GetTable()->GetFlags(5), DK_MOVIE | MV_PLAYING);
        EXPECT_EQ(DeviceFlags(), 0u);
        ASSERT_TRUE(StepUntil([&] { return Gone(5); }));
        EXPECT_EQ(DeviceFlags(), D3D8_CLEAR | D3D8_PRESENT);
        // The device's own black frame follows once the movie has gone. Waiting for it makes the
        // expected list three colours plus black, and a black frame between colours would make it
        // longer.
        ASSERT_TRUE(StepUntil([&] { return !seen_.empty() && seen_.back() == kBlack; }));
        // Every colour in order, and no cleared frame of the device in between.
        ASSERT_EQ(seen_.size(), 4u) << ::testing::PrintToString(seen_);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_TRUE(Near(seen_[i], colours[i], e->tolerance)) << i << ": " << Hex(seen_[i]);
        EXPECT_TRUE(corners_ok_);
        EXPECT_TRUE(Boxes().empty());
    }
}

TEST_F(Movie, WithoutANegativeThirdArgumentNothingPlaysAndTheDeviceKeepsDrawing) {
    const std::string file = Make("one.avi", {0xFFFF0000u}, 3);
    for (int32_t c : {0, 1}) {
        // On the second round id 5 is still in use, so this also replaces an existing movie. The
        // loop flag is passed but must not appear in the table, since nothing plays.
        ASSERT_TRUE(disp_->CreateMovie(5, file.c_str(), 0, MV_LOOP, c));
        ASSERT_NE(MovieAt(5), nullptr);
        EXPECT_EQ(disp_->GetTable()->GetFlags(5), 0u);
        EXPECT_EQ(DeviceFlags(), D3D8_CLEAR | D3D8_PRESENT);
        const int before = host::test::PresentCount();
        Step();
        EXPECT_EQ(host::test::PresentCount(), before + 1);
        EXPECT_EQ(At(host::test::LastFrame().pixels, 320, 240), kBlack);
        EXPECT_NE(MovieAt(5), nullptr);
    }
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(Movie, AFileThatDoesNotRenderIsReportedAndTheScreenStaysLive) {
    // This file can be opened but holds no movie, unlike the missing one, and both must end in the
    // same message.
    dir_.Write("movie/garbage.avi", std::string(4096, '\x5a'));
    const struct {
        const char* file;
    } cases[] = {{"movie\\missing.avi"}, {"movie\\garbage.avi"}, {""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        host::test::ClearMessageBoxes();
        EXPECT_FALSE(disp_->CreateMovie(5, c.file, 0, MV_LOOP, -1));
        EXPECT_EQ(Boxes(), std::vector<std::string>{std::string("m_pGB->RenderFile'") + c.file +
                                                    "' failed (in CqDOMv::Create)"});
        // The object stays, plays nothing and answers go on; the device draws again at once.
        ASSERT_NE(MovieAt(5), nullptr);
        EXPECT_EQ(disp_->GetTable()->GetFlags(5) & MV_PLAYING, 0u);
        EXPECT_EQ(DeviceFlags(), D3D8_CLEAR | D3D8_PRESENT);
        // Two steps must give two device frames, which shows that the failed movie neither holds
        // the screen nor presents anything itself.
        const int before = host::test::PresentCount();
        Step();
        Step();
        EXPECT_NE(MovieAt(5), nullptr);
        EXPECT_EQ(host::test::PresentCount(), before + 2);
    }
}

TEST_F(Movie, ACutOffFilePlaysWhatItHoldsAndEnds) {
    const std::string file = Make("long.avi", {0xFF3050A0u, 0xFFA05030u}, 10);
    std::vector<uint8_t> bytes = ReadFileBytes(dir_ / "movie/long.avi");
    ASSERT_GT(bytes.size(), 1000u);
    // A third of the file still holds pictures of the first colour but loses the index that AVI
    // keeps at its end, so playback has to manage without it.
    bytes.resize(bytes.size() / 3);
    dir_.Write("movie/cut.avi", bytes);
    ASSERT_TRUE(disp_->CreateMovie(5, "movie\\cut.avi", 0, 0, -1));
    ASSERT_TRUE(StepUntil([&] { return Gone(5); }));
    EXPECT_EQ(DeviceFlags(), D3D8_CLEAR | D3D8_PRESENT);
    ASSERT_FALSE(seen_.empty());
    EXPECT_EQ(seen_[0], 0xFF3050A0u);
}

TEST_F(Movie, AFileNotFoundAsGivenIsTriedUnderTheDataPath) {
    // The returned path is ignored on purpose: the movie is asked for by its bare name, and the
    // folder has to come from szPath[0].
    Make("found.avi", {0xFF00FF00u}, 2);
    std::strcpy(qgapp.szPath[0], "movie");
    ASSERT_TRUE(disp_->CreateMovie(5, "found.avi", 0, 0, -1));
    EXPECT_TRUE(Boxes().empty());
    ASSERT_TRUE(StepUntil([&] { return Gone(5); }));
    ASSERT_FALSE(seen_.empty());
    EXPECT_EQ(seen_[0], 0xFF00FF00u);
}

TEST_F(Movie, ALoopingMovieStartsOverUntilStopped) {
    const std::string file = Make("loop.avi", {0xFF112233u, 0xFF445566u}, 1);
    ASSERT_TRUE(disp_->CreateMovie(5, file.c_str(), 0, MV_LOOP, -1));
    // Three rounds: the first colour comes back after the second, twice.
    ASSERT_TRUE(StepUntil([&] { return seen_.size() >= 5; }));
    EXPECT_EQ(seen_[0], 0xFF112233u);
    EXPECT_EQ(seen_[1], 0xFF445566u);
    EXPECT_EQ(seen_[2], 0xFF112233u);
    EXPECT_EQ(seen_[3], 0xFF445566u);
    ASSERT_NE(MovieAt(5), nullptr);
    EXPECT_EQ(DeviceFlags(), 0u);
    // Stopping merely marks the object for deletion. It goes, and gives the screen back, during
    // the next step.
    disp_->StopAll(5);
    EXPECT_NE(disp_->GetTable()->GetFlags(5) & MV_DELETE, 0u);
    Step();
    EXPECT_TRUE(Gone(5));
    EXPECT_EQ(DeviceFlags(), D3D8_CLEAR | D3D8_PRESENT);
}

TEST_F(Movie, TheStopPositionEndsTheStreamAndStaysWhenItRewinds) {
    const std::string file = Make("stop.avi", {0xFF112233u, 0xFF445566u, 0xFF778899u}, 4);
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(DsCreateInstance(CLSID_FilterGraph, IID_IGraphBuilder, reinterpret_cast<void**>(&graph)), S_OK);
    IMediaControl* control = nullptr;
    IVideoWindow* video = nullptr;
    IMediaEventEx* events = nullptr;
    IMediaSeeking* seeking = nullptr;
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    graph->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&video));
    graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events));
    graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
    // Positions count units of 100 ns, so 6000000 is 0.6 s.
    LONGLONG stop = 6000000;  // 0.6 s: half way through the second colour
    // Before a file is rendered there is nothing to seek in, and the call has to say so.
    EXPECT_EQ(seeking->SetPositions(nullptr, 0, &stop, AM_SEEKING_AbsolutePositioning), VFW_E_WRONG_STATE);
    ASSERT_EQ(graph->RenderFile(u"movie\\stop.avi", nullptr), S_OK);
    video->put_Owner(reinterpret_cast<OAHWND>(qgapp.hWnd));
    video->SetWindowPosition(0, 0, 640, 480);
    EXPECT_EQ(seeking->SetPositions(nullptr, 0, &stop, AM_SEEKING_AbsolutePositioning), S_OK);
    // The mask covers several positioning modes at once and is not a mode itself. The refused call
    // must leave the stop from the line before in force.
    EXPECT_EQ(seeking->SetPositions(nullptr, 0, &stop, AM_SEEKING_PositioningBitsMask), E_INVALIDARG);
    // Takes at most one event per call and does not wait. Events with other codes are consumed and
    // count as not complete yet.
    auto complete = [&] {
        LONG code = 0;
        LONG_PTR a = 0, b = 0;
        return events->GetEvent(&code, &a, &b, 0) == S_OK && code == EC_COMPLETE;
    };
    disp_->GetDeviceObject()->flags = 0;  // only the movie presents, as while a movie object plays
    ASSERT_EQ(control->Run(), S_OK);
    // The second round proves that the rewind kept the stop position: had it been lost, the third
    // colour would appear. No new Run is needed after the rewind.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        seen_.clear();
        ASSERT_TRUE(StepUntil(complete));
        // Ended at the stop, before the third colour.
        EXPECT_EQ(seen_, (std::vector<uint32_t>{0xFF112233u, 0xFF445566u}));
        // Back to the start, the stop position left as it is.
        LONGLONG start = 0;
        ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
                  S_OK);
    }
    control->Stop();
    // Each interface carries its own reference. The graph is released last, after everything
    // obtained from it.
    for (IUnknown* u : std::initializer_list<IUnknown*>{seeking, events, video, control, graph}) u->Release();
}

// Zero crossings of a run of samples, as a frequency (Hz).
double Frequency(const std::vector<int16_t>& s, size_t from, size_t to, int rate) {
    int crossings = 0;
    for (size_t i = from + 1; i < to && i < s.size(); ++i) crossings += (s[i - 1] < 0) != (s[i] < 0);
    // A tone crosses zero twice a cycle: 800 crossings in 0.4 s are 400 cycles, so 1000 Hz. The
    // divisor is the requested span, so a range reaching past the samples would read too low.
    return crossings / 2.0 / (double(to - from) / rate);
}
int Loudest(const std::vector<int16_t>& s, size_t from, size_t to) {
    int m = 0;
    // Samples are widened to int first, because the magnitude of -32768 does not fit in 16 bits.
    for (size_t i = from; i < to && i < s.size(); ++i) m = std::max(m, std::abs(int(s[i])));
    return m;
}

TEST_F(Movie, SoundPlaysInStepWithThePicturesAndLoopsWithThem) {
    // Half a second of a 1 kHz tone under the first colour, half a second of silence under the
    // second, pictures at 10 a second.
    const std::vector<uint32_t> colours = {0xFF204080u, 0xFFC08040u};
    std::filesystem::create_directories(dir_ / "movie");
    // Make writes silent clips, so this one is encoded directly. The commas inside the expression
    // are escaped because a plain comma separates filters in ffmpeg.
    ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", ColourGraph(colours, 64, 48, 5, "rgb24"), "-f", "lavfi", "-i",
                           "aevalsrc=exprs=if(lt(t\\,0.5)\\,0.5*sin(2*PI*1000*t)\\,0):s=44100:d=1", "-c:v", "png",
                           "-pix_fmt", "rgb24", "-c:a", "pcm_s16le", "-shortest", dir_ / "movie/tone.avi"}));
    LPDIRECTSOUND8 ds = nullptr;
    ASSERT_EQ(DirectSoundCreate8(nullptr, &ds, nullptr), DS_OK);
    ASSERT_EQ(ds->SetCooperativeLevel(qgapp.hWnd, DSSCL_PRIORITY), DS_OK);
    // Set before the movie is created, so that its sound goes to this device.
    DsSetSoundDevice(ds);
    ASSERT_TRUE(disp_->CreateMovie(5, "movie\\tone.avi", 0, MV_LOOP, -1));
    const int rate = host::test::Audio().rate, channels = host::test::Audio().channels;
    ASSERT_GT(rate, 0);
    // The test is the sound card: 2 ms of output between frames of the program. Each new
    // picture is noted with the sample it came at.
    std::vector<int16_t> left;
    // Pairs a position in `left` with the colour noted there, which puts pictures and sound on one
    // clock.
    std::vector<std::pair<size_t, uint32_t>> changes;
    const bool looped = StepUntil([&] {
        const std::vector<int16_t> out = host::test::PullAudio(rate / 500);
        // The output is interleaved, so stepping by the channel count keeps the first channel
        // alone.
        for (size_t i = 0; i < out.size(); i += size_t(channels)) left.push_back(out[i]);
        if (seen_.size() > changes.size()) changes.emplace_back(left.size(), seen_.back());
        return changes.size() >= 3;
    });
    ASSERT_TRUE(looped) << changes.size();
    EXPECT_EQ(changes[0].second, colours[0]);
    EXPECT_EQ(changes[1].second, colours[1]);
    EXPECT_EQ(changes[2].second, colours[0]);
    // Each change within a picture (0.1 s) of its time on the sound's clock.
    const double frame = 0.1, second = rate;
    EXPECT_LT(changes[0].first / second, frame);
    EXPECT_NEAR(changes[1].first / second, 0.5, frame);
    // The tone under the first colour, silence under the second, then the loop starts the
    // tone and the first colour again together.
    const size_t half = size_t(rate) / 2, margin = size_t(rate) / 20;
    EXPECT_NEAR(Frequency(left, margin, half - margin, rate), 1000.0, 20.0);
    EXPECT_GT(Loudest(left, margin, half - margin), 8000);
    // The search for the returning tone begins at the second picture, and samples below 64 count
    // as silence.
    size_t again = changes[1].first;
    while (again < left.size() && std::abs(int(left[again])) < 64) ++again;
    EXPECT_LT(Loudest(left, changes[1].first + margin, again), 64);
    EXPECT_NEAR(again / second, 1.0, frame);
    EXPECT_NEAR(changes[2].first / second, again / second, frame);
    // Carries on as the sound card for a number of 2 ms steps, adding to `left` but no longer
    // recording picture changes.
    auto play = [&](int steps) {
        for (int i = 0; i < steps; ++i) {
            const std::vector<int16_t> out = host::test::PullAudio(rate / 500);
            for (size_t k = 0; k < out.size(); k += size_t(channels)) left.push_back(out[k]);
            Step();
        }
    };
    // 75 steps add about 150 ms, enough to cover the stretch measured next, which ends 100 ms
    // after the third change.
    play(75);
    EXPECT_NEAR(Frequency(left, changes[2].first + margin, changes[2].first + 2 * margin, rate), 1000.0, 40.0);
    // The sound settings' music volume: silent from the next frame on.
    qgapp.nVolume[0] = DSBVOLUME_MIN;
    Step();
    // The step before lets the movie take up the new volume. Then 50 ms are pulled and the last 40
    // ms are checked, which leaves out sound from before the change.
    play(25);
    EXPECT_EQ(Loudest(left, left.size() - size_t(rate) / 25, left.size()), 0);
    EXPECT_TRUE(Boxes().empty());
    // The movie goes before the device it plays through is withdrawn and released.
    disp_->DeleteAllObjects();
    DsSetSoundDevice(nullptr);
    ds->Release();
}

TEST_F(Movie, TheVideoFollowsTheClientAreaWhenTheWindowIsResized) {
    const std::string file = Make("resize.avi", {0xFF6070C0u}, 3);
    ASSERT_TRUE(disp_->CreateMovie(5, file.c_str(), 0, MV_LOOP, -1));
    // With the same frame of 8 and 27 pixels this leaves a client area of 800 x 600.
    ASSERT_TRUE(SetWindowPos(qgapp.hWnd, nullptr, 0, 0, 808, 627, SWP_NOZORDER | SWP_NOMOVE));
    // The movie places its video window again on its next frame.
    host::test::Frame f;
    ASSERT_TRUE(StepUntil([&] {
        f = host::test::LastFrame();
        // The size alone could be met before the video has been stretched, so the bottom right
        // pixel must show the movie's colour as well.
        return f.width == 800 && f.height == 600 && f.pixels.back() == 0xFF6070C0u;
    }));
    ASSERT_EQ(f.height, 600);
    for (auto [x, y] : {std::pair{0, 0}, {799, 0}, {0, 599}, {799, 599}, {400, 300}})
        EXPECT_EQ(f.pixels[static_cast<size_t>(y) * 800 + x], 0xFF6070C0u) << x << "," << y;
}

TEST_F(Movie, ALeftClickEndsOnlyAMovieThatAsksForIt) {
    const std::string file = Make("click.avi", {0xFF808080u}, 3);
    // TearDown deletes this object and clears the pointer.
    qgapp.pIpt = new CqIpt;
    RECT all{0, 0, 640, 480};
    // One rectangle over the whole client area, so the click at 100, 100 falls inside it.
    ASSERT_TRUE(qgapp.pIpt->SetRectList(0, 1, &all));
    for (uint32_t flags : {MV_LOOP, MV_LOOP | MV_CLICK_STOPS}) {
        ASSERT_TRUE(disp_->CreateMovie(5, file.c_str(), 0, flags, -1));
        // Clears the click of the previous round. The step that follows without one shows that the
        // movie does not end by itself.
        qgapp.pIpt->ResetResults();
        Step();
        ASSERT_NE(MovieAt(5), nullptr);
        qgapp.pIpt->HitTestEvent(MK_LBUTTON, 100, 100, 0);
        Step();
        // The plain looping movie must survive the click. It is still playing when the second
        // round creates its own under the same id.
        EXPECT_EQ(Gone(5), (flags & MV_CLICK_STOPS) != 0) << flags;
        EXPECT_EQ(DeviceFlags(), Gone(5) ? D3D8_CLEAR | D3D8_PRESENT : 0u);
    }
}

TEST_F(Movie, PauseHoldsThePictureAndResumeGoesOn) {
    const std::string file = Make("pause.avi", {0xFF0000FFu, 0xFFFFFF00u}, 3);
    ASSERT_TRUE(disp_->CreateMovie(5, file.c_str(), 0, 0, -1));
    // Paused at once, so that only the first picture can be due however slow the frames are.
    disp_->Pause(5, true);
    EXPECT_NE(disp_->GetTable()->GetFlags(5) & MV_PAUSED, 0u);
    Pump();  // a picture that was already on its way
    // The clip lasts 0.6 s, so a full second would be enough for it to end if the pause did not
    // hold.
    EXPECT_FALSE(StepUntil([&] { return Gone(5); }, 1.0));
    // However slow the frames, the paused movie shows its first picture only.
    EXPECT_EQ(std::find(seen_.begin(), seen_.end(), 0xFFFFFF00u), seen_.end());
    disp_->Pause(5, false);
    EXPECT_EQ(disp_->GetTable()->GetFlags(5) & MV_PAUSED, 0u);
    ASSERT_TRUE(StepUntil([&] { return Gone(5); }));
    EXPECT_EQ(seen_.front(), 0xFF0000FFu);
    EXPECT_NE(std::find(seen_.begin(), seen_.end(), 0xFFFFFF00u), seen_.end());
}

TEST_F(Movie, TheScreenComesBackOnlyWhenTheLastMovieGoes) {
    const std::string file = Make("two.avi", {0xFF405060u}, 2);
    ASSERT_TRUE(disp_->CreateMovie(5, file.c_str(), 0, MV_LOOP, -1));
    ASSERT_TRUE(disp_->CreateMovie(6, file.c_str(), 0, MV_LOOP, -1));
    // Counts the movies that hold the screen. Deleting one of the two must leave the device flags
    // at zero.
    EXPECT_EQ(CqDOMv::ScreenHolders(), 2);
    disp_->GetTable()->Delete(5);
    EXPECT_EQ(DeviceFlags(), 0u);
    // A movie object that never played leaves the screen alone when it goes.
    ASSERT_TRUE(disp_->CreateMovie(7, file.c_str(), 0, 0, 0));
    disp_->GetTable()->Delete(7);
    EXPECT_EQ(DeviceFlags(), 0u);
    disp_->GetTable()->Delete(6);
    EXPECT_EQ(DeviceFlags(), D3D8_CLEAR | D3D8_PRESENT);
    EXPECT_EQ(CqDOMv::ScreenHolders(), 0);
}

TEST_F(Movie, EachFailingGraphStepIsReported) {
    const std::string file = Make("fail.avi", {0xFF405060u}, 2);
    const struct {
        const char* call;
        const char* text;
    } cases[] = {
        {"CoCreateInstance", "CoCreateInstance failed (in CqDOMv::Create)"},
        {"IGraphBuilder::QueryInterface(IID_IMediaControl)",
         "m_pGB->QueryInterface(IID_IMediaControl) failed (in CqDOMv::Create)"},
        {"IGraphBuilder::QueryInterface(IID_IVideoWindow)",
         "m_pGB->QueryInterface(IID_IVideoWindow) failed (in CqDOMv::Create)"},
        {"IGraphBuilder::QueryInterface(IID_IMediaEventEx)",
         "m_pGB->QueryInterface(IID_IMediaEventEx) failed (in CqDOMv::Create)"},
        {"IGraphBuilder::QueryInterface(IID_IMediaSeeking)",
         "m_pGB->QueryInterface(IID_IMediaSeeking) failed (in CqDOMv::Create)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        host::test::ClearMessageBoxes();
        // Makes the named host call fail, so that Create stops at that step. A single message box
        // shows that the steps after it report nothing.
        host::test::FailCall(c.call);
        EXPECT_FALSE(disp_->CreateMovie(5, file.c_str(), 0, 0, -1));
        EXPECT_EQ(Boxes(), std::vector<std::string>{c.text});
        ASSERT_NE(MovieAt(5), nullptr);
        // The failed object stays in the table but must not keep the screen from the device.
        EXPECT_EQ(DeviceFlags(), D3D8_CLEAR | D3D8_PRESENT);
        Step();
        EXPECT_NE(MovieAt(5), nullptr);
    }
    // The failures are kept by the host, outside this fixture, and would otherwise reach later
    // tests.
    host::test::ClearFailures();
}

TEST_F(Movie, ScriptsCreateMoviesThroughRow131) {
    const std::string file = Make("script.avi", {0xFF405060u}, 2);
    SyscallInstall(SyscallDisplayRows());
    CqTsk::StoreReset();
    CqTskTable tasks;
    tasks.Initialize(TASK_COUNT);
    PcodeBuilder b;
    Label name = b.Shifted(file), missing = b.Shifted("movie\\none.avi");
    b.BeginMain();
    // The last argument picks the work slot that receives the call's result, which is read back
    // after the update.
    b.SysToWork(131, {5, name, 0, static_cast<int32_t>(MV_LOOP), -1}, 0);
    b.SysToWork(131, {6, missing, 0, 0, -1}, 1);
    b.SysToWork(131, {7, missing, 0, 0, 0}, 2);
    // The script has no way out of this loop, so the task and its movies are still there when the
    // results are checked.
    Label loop = b.Here();
    b.Sys(204, {-1, 1});
    b.Drop();
    b.Jmp(loop);
    dir_.Write("data/task1.bin", b.Build());
    ASSERT_TRUE(tasks.Start(1, "data\\task1.bin", 0, TSK_ACTIVE));
    tasks.UpdateAll();
    ASSERT_NE(tasks.Task(1), nullptr);
    EXPECT_EQ(CqTsk::WorkGet(0), 1);
    EXPECT_EQ(CqTsk::WorkGet(1), 0);
    // The file is missing here too, yet the call succeeds: with a third argument of 0 nothing is
    // to be played, so no file has to render. The same file with -1 gave 0 in slot 1.
    EXPECT_EQ(CqTsk::WorkGet(2), 1);
    EXPECT_EQ(disp_->GetObjectKind(5), DK_MOVIE);
    EXPECT_NE(MovieAt(6), nullptr);
    EXPECT_EQ(disp_->GetTable()->GetFlags(7), 0u);
    tasks.Release();
}

}  // namespace
}  // namespace pavo::test
