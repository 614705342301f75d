// Test hooks of the headless backend.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/host/host.h"

namespace host::test {

struct MessageBoxRecord {
    std::string text;     // UTF-8
    std::string caption;  // UTF-8
    unsigned style;
};

// Installs a fresh headless backend and clears every hook below.
void Reset();

// Answers message boxes; the default answers IDOK and writes the text to stderr.
using MessageBoxResponder = std::function<int(const MessageBoxRecord&)>;
void SetMessageBoxResponder(MessageBoxResponder responder);
// Every box shown since the last Reset or ClearMessageBoxes.
std::vector<MessageBoxRecord> MessageBoxes();
void ClearMessageBoxes();

// Makes the named call fail the next `times` times (-1: until cleared).
void FailCall(const std::string& call, int times = 1);
void ClearFailures();

}  // namespace host::test

namespace host::test {

// ---- clock
// Switches the host clock to a manual clock starting at 0 (timers then tick only inside
// AdvanceClock, on the calling thread); false switches back to the real clock.
void UseManualClock(bool manual);
// Advances the manual clock one millisecond at a time, running every timer that falls due.
void AdvanceClock(uint32_t ms);

// ---- the headless window
// The pointer's picture: no pixels for the system arrow.
struct CursorImage {
    int32_t width = 0, height = 0;
    int32_t hotX = 0, hotY = 0;
    std::vector<uint32_t> pixels;
};
struct WindowState {
    bool open = false;
    std::string title;  // UTF-8
    Rect client;
    bool fullScreen = false;
    Show show = Show::Hidden;
    bool cursorVisible = true;
    CursorImage cursor;
};
WindowState Window();
// Queues an event as if the machine had sent it (wakes a waiting message loop).
void Inject(const Event& event);
// The input method as a player uses it: the text being composed (UTF-8) with its cursor and
// selected clause in characters (cursor -1: at the end), then its commit or its cancel.
void InjectComposition(const std::string& text, int32_t cursor = -1, int32_t selected = 0);
// The committed text, then the end of the composition.
void InjectCommit(const std::string& text);
void InjectCompositionEnd();
// The desktop reported to the program (default 1920 x 1080 at 32 bits).
void SetDesktop(int32_t width, int32_t height, int bpp);

// The last picture handed to Present, as 0xAARRGGBB pixels, top row first; empty when none.
struct Frame {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
};
Frame LastFrame();
int PresentCount();

// Every Launch since the last Reset: the path and the arguments.
std::vector<std::vector<std::string>> Launches();
void ClearLaunches();

// ---- audio
struct AudioState {
    bool open = false;
    int32_t rate = 0, channels = 0;
};
AudioState Audio();
// Pulls `frames` frames from the open output (frames * channels samples); empty when none is
// open.
std::vector<int16_t> PullAudio(int32_t frames);
// Outside tests the headless output is pulled by the host clock, as a sound card would;
// Reset turns that off so that a test pulls every frame itself.
void UseAudioClock(bool on);

}  // namespace host::test
