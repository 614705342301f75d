// The only door to the real machine. Every service the platform layer needs from the
// machine goes through one Backend; there is one implementation per backend (sdl, headless),
// chosen at first use from PAVO_HOST (sdl|headless; default sdl when a display is present).
#pragma once
#include <memory>
#include <string>
#include <string_view>

namespace host {

enum class Kind { Headless, Sdl };

class Backend {
public:
    virtual ~Backend() = default;
    virtual Kind GetKind() const = 0;
    // Shows a modal message box; text and caption are UTF-8. Answers the button id (IDOK ...).
    virtual int MessageBox(std::string_view text, std::string_view caption, unsigned style) = 0;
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

}  // namespace host
