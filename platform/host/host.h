// The only door to the real machine. Every service the platform layer needs from the
// machine goes through one Backend; there is one implementation per backend (sdl, headless),
// chosen at first use from PAVO_HOST (sdl|headless; default sdl when a display is present).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace host {

enum class Kind { Headless, Sdl };

// A rectangle of the desktop in pixels (x, y is the top-left corner).
struct Rect {
    int32_t x = 0, y = 0, w = 0, h = 0;
};

// What the machine tells the window: input and changes of the native window.
struct Event {
    enum class Type {
        MouseMove,    // x, y: client position
        MouseButton,  // x, y, button (0 left, 1 right, 2 middle), down
        MouseWheel,   // x, y, wheel (120 per notch away from the user)
        Key,          // vk (Win32 virtual-key code), down, repeat
        Activate,     // down: focus gained (true) or lost
        Minimize,
        Restore,
        Move,         // x, y: new client origin on the desktop
        Resize,       // w, h: new client size
        Close,        // the user asked to close the window
        Text,         // text: typed or committed through the input method (UTF-8), while text input is on
        Composition,  // text: the input method's text being composed (UTF-8), x: its cursor and w: the length
                      // of the selected clause from there, in characters; empty text: the composition ended
    };
    Type type = Type::MouseMove;
    int32_t x = 0, y = 0, w = 0, h = 0;
    int button = 0;
    bool down = false;
    int32_t wheel = 0;
    uint32_t vk = 0;
    bool repeat = false;
    std::string text;
};

enum class Show { Hidden, Normal, Minimized };

class Backend {
public:
    virtual ~Backend() = default;
    virtual Kind GetKind() const = 0;
    // Shows a modal message box; text and caption are UTF-8. Answers the button id (IDOK ...).
    virtual int MessageBox(std::string_view text, std::string_view caption, unsigned style) = 0;

    // ---- the one native window (the program's main window); client rectangle on the desktop
    virtual bool OpenWindow(std::string_view title, const Rect& client) = 0;
    virtual void CloseWindow() = 0;
    virtual void SetTitle(std::string_view title) = 0;
    // fullScreen: the client covers the whole desktop and the window has no frame.
    virtual void SetGeometry(const Rect& client, bool fullScreen) = 0;
    virtual void SetShow(Show show) = 0;
    // Shows a 32-bit picture (0xAARRGGBB, top row first, pitch in pixels) stretched over the
    // client area. Until something is presented the window shows a cleared background.
    virtual void Present(const uint32_t* pixels, int32_t width, int32_t height, int32_t pitch) = 0;
    // A copy of the last picture handed to Present (0xAARRGGBB, top row first); false when none.
    virtual bool LastPresented(std::vector<uint32_t>& pixels, int32_t& width, int32_t& height) { return false; }
    virtual void SetCursorVisible(bool visible) = 0;
    // The pointer's picture over the window: 32-bit pixels (0xAARRGGBB, top row first, pitch
    // = width) with the hot spot inside it, copied; null pixels give the system arrow.
    virtual void SetCursorImage(const uint32_t* pixels, int32_t width, int32_t height, int32_t hotX,
                                int32_t hotY) {}
    // Text input through the input method (off at start): Text events arrive while it is on.
    virtual void SetTextInput(bool on) {}
    // Moves the mouse to a client position.
    virtual void WarpMouse(int32_t x, int32_t y) = 0;

    // ---- the desktop
    virtual Rect GetDesktop() = 0;
    virtual int GetDesktopBpp() = 0;

    // ---- events (window thread only, except Wake)
    // Appends every event that has arrived.
    virtual void PollEvents(std::vector<Event>& out) = 0;
    // Blocks until an event or a Wake arrives, at most ms milliseconds.
    virtual void WaitEvents(int ms) = 0;
    // Ends a WaitEvents early; safe on any thread.
    virtual void Wake() = 0;

    // ---- audio output: interleaved signed 16-bit frames of 1 or 2 channels at rate Hz.
    // fill writes exactly `frames` frames; it runs on the audio thread (sdl) or when the
    // output is pulled (headless). Opening again replaces the output; after CloseAudio
    // returns, fill is not running and is not called again. A backend without audio output
    // answers false.
    using AudioFill = std::function<void(int16_t* samples, int32_t frames)>;
    virtual bool OpenAudio(int32_t rate, int32_t channels, AudioFill fill) { return false; }
    virtual void CloseAudio() {}
};

// The current backend, created on first use.
Backend& Current();
// Replaces the backend (tests and the programs' start-up); null restores the default choice.
void Install(std::unique_ptr<Backend> backend);
std::unique_ptr<Backend> MakeHeadless();
std::unique_ptr<Backend> MakeSdl();

// Fault hook: true when a test asked the named call ("CreateFileA", "GlobalAlloc", ...) to
// fail. Only the headless backend's tests arm it; it costs one relaxed load otherwise.
bool ShouldFail(const char* call);

// ---- clock and periodic timers (the same for every backend)
// Milliseconds of a monotonic clock (or of the manual clock, see testing.h).
uint32_t Milliseconds();
// Calls tick every periodMs (>= 1) on a thread of its own; answers an id > 0, or 0.
int StartTimer(uint32_t periodMs, std::function<void()> tick);
// Stops the timer and waits for a running tick to finish (unless called from that tick).
bool StopTimer(int id);

// ---- programs
// Starts a program by absolute path with the given arguments (no shell); true when it started.
bool Launch(const std::string& path, const std::vector<std::string>& args);

}  // namespace host
