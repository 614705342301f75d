// The sdl backend: the real machine through SDL2.
#include <SDL.h>

#include <cstdio>
#include <string>

#include "platform/host/host.h"

namespace host {
namespace {

constexpr unsigned kButtonMask = 0xf;
constexpr unsigned kIconMask = 0xf0;

class SdlBackend final : public Backend {
public:
    SdlBackend() { ready_ = SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0; }
    ~SdlBackend() override {
        if (ready_) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    }

    Kind GetKind() const override { return Kind::Sdl; }

    int MessageBox(std::string_view text, std::string_view caption, unsigned style) override {
        std::string t(text), c(caption);
        if (!ready_) {
            std::fprintf(stderr, "[%s] %s\n", c.c_str(), t.c_str());
            return 1;
        }
        // Buttons by the MB_ type: OK, OK/Cancel, Yes/No/Cancel, Yes/No; ids as on the platform.
        static const SDL_MessageBoxButtonData ok[] = {
            {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 1, "OK"}};
        static const SDL_MessageBoxButtonData okCancel[] = {
            {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 2, "Cancel"},
            {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "OK"}};
        static const SDL_MessageBoxButtonData yesNoCancel[] = {
            {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 2, "Cancel"}, {0, 7, "No"},
            {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 6, "Yes"}};
        static const SDL_MessageBoxButtonData yesNo[] = {
            {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 7, "No"},
            {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 6, "Yes"}};
        SDL_MessageBoxData data{};
        switch (style & kIconMask) {
            case 0x10: data.flags = SDL_MESSAGEBOX_ERROR; break;
            case 0x30: data.flags = SDL_MESSAGEBOX_WARNING; break;
            default: data.flags = SDL_MESSAGEBOX_INFORMATION; break;
        }
        data.title = c.c_str();
        data.message = t.c_str();
        switch (style & kButtonMask) {
            case 1: data.buttons = okCancel, data.numbuttons = 2; break;
            case 3: data.buttons = yesNoCancel, data.numbuttons = 3; break;
            case 4: data.buttons = yesNo, data.numbuttons = 2; break;
            default: data.buttons = ok, data.numbuttons = 1; break;
        }
        int pressed = 1;
        if (SDL_ShowMessageBox(&data, &pressed) != 0) {
            std::fprintf(stderr, "[%s] %s\n", c.c_str(), t.c_str());
            return 1;
        }
        return pressed;
    }

private:
    bool ready_ = false;
};

}  // namespace

std::unique_ptr<Backend> MakeSdl() { return std::make_unique<SdlBackend>(); }

}  // namespace host
