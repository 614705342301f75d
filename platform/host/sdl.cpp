// The sdl backend: the real machine through SDL2.
#include <SDL.h>

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/host/host.h"

namespace host {

void EndOnLostDisplay();  // x11.cpp

namespace {

// These split a Win32 MB_ style into its button type and its icon: 0x34 gives type 4 (Yes/No) and
// icon 0x30 (warning).
constexpr unsigned kButtonMask = 0xf;
constexpr unsigned kIconMask = 0xf0;

// Win32 virtual-key codes by SDL scancode (a US layout, as the platform's codes are).
uint32_t VirtualKey(SDL_Scancode sc) {
    // The range tests rely on SDL numbering these keys in a row. SDL puts 0 after 9, both in the
    // top row and on the keypad, so the two zeros are handled in the switch.
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return 'A' + (sc - SDL_SCANCODE_A);
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return '1' + (sc - SDL_SCANCODE_1);
    if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) return 0x70 + (sc - SDL_SCANCODE_F1);
    if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9) return 0x61 + (sc - SDL_SCANCODE_KP_1);
    switch (sc) {
        case SDL_SCANCODE_0: return '0';
        case SDL_SCANCODE_KP_0: return 0x60;
        case SDL_SCANCODE_RETURN:
        case SDL_SCANCODE_KP_ENTER: return 0x0D;
        case SDL_SCANCODE_ESCAPE: return 0x1B;
        case SDL_SCANCODE_SPACE: return 0x20;
        case SDL_SCANCODE_BACKSPACE: return 0x08;
        case SDL_SCANCODE_TAB: return 0x09;
        case SDL_SCANCODE_LEFT: return 0x25;
        case SDL_SCANCODE_UP: return 0x26;
        case SDL_SCANCODE_RIGHT: return 0x27;
        case SDL_SCANCODE_DOWN: return 0x28;
        case SDL_SCANCODE_PAGEUP: return 0x21;
        case SDL_SCANCODE_PAGEDOWN: return 0x22;
        case SDL_SCANCODE_END: return 0x23;
        case SDL_SCANCODE_HOME: return 0x24;
        case SDL_SCANCODE_INSERT: return 0x2D;
        case SDL_SCANCODE_DELETE: return 0x2E;
        // Left and right keys share the general code, so a reader of the event can't tell which of
        // the two was pressed.
        case SDL_SCANCODE_LSHIFT:
        case SDL_SCANCODE_RSHIFT: return 0x10;
        case SDL_SCANCODE_LCTRL:
        case SDL_SCANCODE_RCTRL: return 0x11;
        case SDL_SCANCODE_LALT:
        case SDL_SCANCODE_RALT: return 0x12;
        case SDL_SCANCODE_PAUSE: return 0x13;
        case SDL_SCANCODE_SEMICOLON: return 0xBA;
        case SDL_SCANCODE_EQUALS: return 0xBB;
        case SDL_SCANCODE_COMMA: return 0xBC;
        case SDL_SCANCODE_MINUS: return 0xBD;
        case SDL_SCANCODE_PERIOD: return 0xBE;
        case SDL_SCANCODE_SLASH: return 0xBF;
        case SDL_SCANCODE_GRAVE: return 0xC0;
        case SDL_SCANCODE_LEFTBRACKET: return 0xDB;
        case SDL_SCANCODE_BACKSLASH: return 0xDC;
        case SDL_SCANCODE_RIGHTBRACKET: return 0xDD;
        case SDL_SCANCODE_APOSTROPHE: return 0xDE;
        case SDL_SCANCODE_KP_MULTIPLY: return 0x6A;
        case SDL_SCANCODE_KP_PLUS: return 0x6B;
        case SDL_SCANCODE_KP_MINUS: return 0x6D;
        case SDL_SCANCODE_KP_PERIOD: return 0x6E;
        case SDL_SCANCODE_KP_DIVIDE: return 0x6F;
        // 0 means no code; Translate then drops the key event.
        default: return 0;
    }
}

// Owns the SDL window, renderer, texture, cursor and audio device. Present keeps the picture in
// texture_ and Redraw paints it again whenever the window changes, so a program need not present
// anew after a resize. If SDL's video can't start, ready_ stays false and the window calls do
// nothing or answer with defaults, while message boxes go to stderr.
class SdlBackend final : public Backend {
public:
    SdlBackend() {
        // A composition longer than the plain editing event holds comes whole.
        SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");
        ready_ = SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
        // SDL answers (Uint32)-1 when it has no event number left; Wake checks for that value.
        if (ready_) wakeEvent_ = SDL_RegisterEvents(1);
        const char* driver = ready_ ? SDL_GetCurrentVideoDriver() : nullptr;
        if (driver && std::strcmp(driver, "x11") == 0) EndOnLostDisplay();
    }
    ~SdlBackend() override {
        // Audio goes first because its callback uses this object from another thread. SDL's video
        // is shut down last, after the window and cursor that depend on it, and only if it was
        // started here.
        CloseAudio();
        CloseWindow();
        if (cursor_) SDL_FreeCursor(cursor_);
        if (ready_) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    }

    Kind GetKind() const override { return Kind::Sdl; }

    int MessageBox(std::string_view text, std::string_view caption, unsigned style) override {
        // A string_view need not end in a zero, but SDL wants C strings, so copies are made that
        // live until the box is closed.
        std::string t(text), c(caption);
        if (!ready_) {
            std::fprintf(stderr, "[%s] %s\n", c.c_str(), t.c_str());
            return 1;
        }
        // Buttons by the MB_ type: OK, OK/Cancel, Yes/No/Cancel, Yes/No; ids as on the platform.
        static const SDL_MessageBoxButtonData ok[] = {
            {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 1, "OK"}};
        // The ids are the Win32 ones: 1 OK, 2 Cancel, 6 Yes, 7 No. They are returned unchanged, so
        // callers can compare them with IDOK and the others. Return picks the positive button and
        // Escape the other.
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
            // Any other button type gets a plain OK box.
            default: data.buttons = ok, data.numbuttons = 1; break;
        }
        int pressed = 1;
        // If SDL can't show the box, the text goes to stderr and the answer is OK, as in the case
        // without video.
        if (SDL_ShowMessageBox(&data, &pressed) != 0) {
            std::fprintf(stderr, "[%s] %s\n", c.c_str(), t.c_str());
            return 1;
        }
        return pressed;
    }

    // There is one window at a time, so a second open is refused until CloseWindow. The window is
    // created hidden and appears through SetShow.
    bool OpenWindow(std::string_view title, const Rect& client) override {
        if (!ready_ || window_) return false;
        std::string t(title);
        window_ = SDL_CreateWindow(t.c_str(), client.x, client.y, client.w, client.h,
                                   SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
        if (!window_) return false;
        renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_PRESENTVSYNC);
        // If no renderer with vertical sync can be made, one without that demand is tried.
        if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
        if (!renderer_) {
            // The window is given up again, so that a failed open leaves nothing behind and can be
            // repeated.
            SDL_DestroyWindow(window_);
            window_ = nullptr;
            return false;
        }
        // SDL reads this hint when a texture is created, so it has to be set before the first
        // Present.
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
        SDL_StopTextInput();  // the input method is off until an edit opens it
        return true;
    }
    void CloseWindow() override {
        // The order matters: the texture belongs to the renderer and the renderer to the window.
        // Clearing the pointers makes a second call harmless. The copy in last_ stays, so
        // LastPresented still answers after the close.
        if (texture_) SDL_DestroyTexture(texture_);
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (window_) SDL_DestroyWindow(window_);
        texture_ = nullptr;
        renderer_ = nullptr;
        window_ = nullptr;
        texW_ = texH_ = 0;
    }
    void SetTitle(std::string_view title) override {
        if (!window_) return;
        std::string t(title);
        SDL_SetWindowTitle(window_, t.c_str());
    }
    void SetGeometry(const Rect& client, bool fullScreen) override {
        if (!window_) return;
        fullScreen_ = fullScreen;
        // Kept in full screen too, where the real window has the display's size: ToClient and
        // WarpMouse convert between the two.
        client_ = client;
        if (fullScreen) {
            SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
        } else {
            // Full screen is left first, so that the position and size apply to the ordinary
            // window.
            SDL_SetWindowFullscreen(window_, 0);
            SDL_SetWindowPosition(window_, client.x, client.y);
            SDL_SetWindowSize(window_, client.w, client.h);
        }
        Redraw();
    }
    void SetShow(Show show) override {
        if (!window_) return;
        switch (show) {
            case Show::Hidden: SDL_HideWindow(window_); break;
            case Show::Normal:
                // Two steps, because the window may be hidden, minimized or both: showing ends the
                // first and restoring the second.
                SDL_ShowWindow(window_);
                SDL_RestoreWindow(window_);
                break;
            case Show::Minimized: SDL_MinimizeWindow(window_); break;
        }
        Redraw();
    }
    void Present(const uint32_t* pixels, int32_t width, int32_t height, int32_t pitch) override {
        if (!renderer_ || !pixels || width <= 0 || height <= 0 || pitch < width) return;
        // The texture is reused while the picture keeps its size and is made anew when the size
        // changes.
        if (!texture_ || texW_ != width || texH_ != height) {
            if (texture_) SDL_DestroyTexture(texture_);
            texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width,
                                         height);
            // A failed creation leaves the size at 0, and the next Present tries again.
            texW_ = texture_ ? width : 0;
            texH_ = texture_ ? height : 0;
        }
        // SDL counts the pitch in bytes and Present in pixels of 4 bytes, so 640 becomes 2560.
        if (texture_) SDL_UpdateTexture(texture_, nullptr, pixels, pitch * 4);
        // A copy without row padding is kept for LastPresented, even if the texture could not be
        // made.
        last_.resize(static_cast<size_t>(width) * height);
        for (int32_t y = 0; y < height; ++y)
            std::copy(pixels + static_cast<size_t>(y) * pitch, pixels + static_cast<size_t>(y) * pitch + width,
                      last_.begin() + static_cast<size_t>(y) * width);
        lastW_ = width;
        lastH_ = height;
        Redraw();
    }
    bool LastPresented(std::vector<uint32_t>& pixels, int32_t& width, int32_t& height) override {
        if (last_.empty()) return false;
        pixels = last_;
        width = lastW_;
        height = lastH_;
        return true;
    }
    void SetTextInput(bool on) override {
        if (!ready_) return;
        if (on)
            SDL_StartTextInput();
        else
            SDL_StopTextInput();
    }
    void SetCursorVisible(bool visible) override { SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE); }
    void SetCursorImage(const uint32_t* pixels, int32_t width, int32_t height, int32_t hotX,
                        int32_t hotY) override {
        if (!ready_) return;
        // Null stands for the system arrow in the code below.
        SDL_Cursor* made = nullptr;
        if (pixels && width > 0 && height > 0) {
            // The window asks again on every pointer move: the same picture stays up.
            const size_t n = static_cast<size_t>(width) * height;
            // The sizes are compared first; once they match, cursorPixels_ holds at least n pixels
            // and std::equal stays inside it.
            if (cursor_ && width == cursorW_ && height == cursorH_ && hotX == cursorHotX_ && hotY == cursorHotY_ &&
                std::equal(pixels, pixels + n, cursorPixels_.begin()))
                return;
            // SDL copies the pixels into the cursor; the surface only lends them.
            SDL_Surface* image = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(pixels), width, height, 32,
                                                                    width * 4, SDL_PIXELFORMAT_ARGB8888);
            if (image) {
                made = SDL_CreateColorCursor(image, hotX, hotY);
                SDL_FreeSurface(image);
            }
            // When SDL can't make the cursor, the one now shown stays, and its record is left as
            // it was.
            if (!made) return;
            cursorPixels_.assign(pixels, pixels + n);
            cursorW_ = width, cursorH_ = height, cursorHotX_ = hotX, cursorHotY_ = hotY;
        } else if (!cursor_) {
            return;  // the arrow is already up
        }
        // The new cursor is set before the old one is freed, so the active cursor is never a freed
        // one. SDL owns the default cursor; cursor_ therefore becomes null for the arrow and does
        // not hold that pointer.
        SDL_SetCursor(made ? made : SDL_GetDefaultCursor());
        if (cursor_) SDL_FreeCursor(cursor_);
        cursor_ = made;
    }
    void WarpMouse(int32_t x, int32_t y) override {
        if (!window_) return;
        if (fullScreen_ && client_.w > 0 && client_.h > 0) {
            int w = 0, h = 0;
            SDL_GetWindowSize(window_, &w, &h);
            // Scales a client position to the real window: with a client 640 wide in a window 1920
            // wide, 320 becomes 960. The product is taken in 64 bits so that large coordinates
            // don't overflow.
            x = static_cast<int32_t>(static_cast<int64_t>(x) * w / client_.w);
            y = static_cast<int32_t>(static_cast<int64_t>(y) * h / client_.h);
        }
        SDL_WarpMouseInWindow(window_, x, y);
    }

    Rect GetDesktop() override {
        SDL_DisplayMode mode;
        // Without video or a display mode a fixed size is given, so callers get a usable
        // rectangle. Display 0 is the one asked.
        if (!ready_ || SDL_GetDesktopDisplayMode(0, &mode) != 0) return Rect{0, 0, 1024, 768};
        return Rect{0, 0, mode.w, mode.h};
    }
    int GetDesktopBpp() override {
        SDL_DisplayMode mode;
        if (!ready_ || SDL_GetDesktopDisplayMode(0, &mode) != 0) return 32;
        // A format with an unused byte, such as XRGB8888, counts as 24 bits in SDL and is reported
        // as 32, while a 16-bit desktop stays 16.
        int bits = SDL_BITSPERPIXEL(mode.format);
        // A true-colour desktop keeps 4 bytes a pixel, which the platform reports as 32 bits.
        if (bits >= 24) return 32;
        return bits;
    }

    void PollEvents(std::vector<Event>& out) override {
        if (!ready_) return;
        SDL_Event e;
        while (SDL_PollEvent(&e)) Translate(e, out);
    }
    void WaitEvents(int ms) override {
        if (!ready_) {
            // Sleeping for the full time keeps a caller's event loop from spinning when there is
            // no video.
            SDL_Delay(static_cast<Uint32>(ms));
            return;
        }
        // With a null event SDL leaves what arrived in its queue, so PollEvents still finds it.
        SDL_WaitEventTimeout(nullptr, ms);
    }
    void Wake() override {
        if (!ready_ || wakeEvent_ == static_cast<Uint32>(-1)) return;
        SDL_Event e{};
        // Pushing this event ends a running SDL_WaitEventTimeout. Translate does not know its type
        // and drops it, so the program sees no extra event.
        e.type = wakeEvent_;
        SDL_PushEvent(&e);
    }

    bool OpenAudio(int32_t rate, int32_t channels, AudioFill fill) override {
        if (rate <= 0 || (channels != 1 && channels != 2) || !fill) return false;
        CloseAudio();
        // Both are set before the device is opened, because the callback reads them on SDL's audio
        // thread.
        fill_ = std::move(fill);
        channels_ = channels;
        // A machine without a sound device still runs the mixer: SDL's silent driver then
        // consumes the output at the real rate.
        for (const char* driver : {static_cast<const char*>(nullptr), "dummy"}) {
            if (driver) {
                std::fprintf(stderr, "SDL audio: no sound device (%s); playing silently\n", SDL_GetError());
                SDL_setenv("SDL_AUDIODRIVER", driver, 1);
            }
            // A failed start goes on to the next driver; after "dummy" the loop ends and the call
            // answers false.
            if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) continue;
            audioInit_ = true;
            SDL_AudioSpec want{};
            want.freq = rate;
            want.format = AUDIO_S16SYS;
            want.channels = static_cast<Uint8>(channels);
            // The callback asks for 512 frames at a time, about 11.6 ms at 44100 Hz.
            want.samples = 512;
            want.callback = AudioCallback;
            want.userdata = this;
            SDL_AudioSpec have{};
            // The 0 at the end allows no changes to the wanted format, so the callback gets the
            // rate, channels and sample type asked for, whatever the hardware uses.
            audio_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);  // SDL converts to the device
            if (audio_ != 0) {
                // SDL opens a device paused; without this call the callback would not run.
                SDL_PauseAudioDevice(audio_, 0);
                return true;
            }
            // SDL picks its audio driver when the subsystem starts, so it must be shut down before
            // the silent driver can be tried.
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            audioInit_ = false;
        }
        std::fprintf(stderr, "SDL audio: %s\n", SDL_GetError());
        fill_ = nullptr;
        return false;
    }
    void CloseAudio() override {
        if (audio_) SDL_CloseAudioDevice(audio_);  // waits for a running callback
        audio_ = 0;
        // Cleared after the device is closed, because until then the callback may still call it.
        fill_ = nullptr;
        if (audioInit_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        audioInit_ = false;
    }

private:
    static void AudioCallback(void* self, Uint8* stream, int len) {
        auto* b = static_cast<SdlBackend*>(self);
        // len counts bytes and a sample has 2, so 2048 bytes of stereo are 512 frames.
        int32_t frames = len / (2 * b->channels_);
        b->fill_(reinterpret_cast<int16_t*>(stream), frames);
    }

    void Redraw() {
        if (!renderer_) return;
        // The whole window is painted black first. That is what shows before the first Present and
        // in the bars beside a fitted picture.
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        if (texture_) {
            const SDL_Rect r = PictureRect();
            SDL_RenderCopy(renderer_, texture_, nullptr, &r);
        }
        SDL_RenderPresent(renderer_);
    }

    // Where the picture goes in the window: all of it when windowed; in full screen the
    // largest centred rectangle of the picture's own shape (the rest stays black).
    SDL_Rect PictureRect() {
        int w = 0, h = 0;
        if (window_) SDL_GetWindowSize(window_, &w, &h);
        SDL_Rect r{0, 0, w, h};
        if (!fullScreen_ || texW_ <= 0 || texH_ <= 0 || w <= 0 || h <= 0) return r;
        // Compares the two shapes by cross-multiplying, without rounding. For 640x480 on
        // 1920x1080, 921600 exceeds 691200, so the window is wider: the picture becomes 1440 wide
        // with x at 240.
        if (int64_t{w} * texH_ > int64_t{h} * texW_) {
            r.w = static_cast<int>(int64_t{h} * texW_ / texH_);
            r.x = (w - r.w) / 2;
        } else {
            // The window is as tall in shape as the picture or taller, so the width is filled:
            // 640x480 on 1280x1024 becomes 960 high with y at 32.
            r.h = static_cast<int>(int64_t{w} * texH_ / texW_);
            r.y = (h - r.h) / 2;
        }
        return r;
    }

    // In full screen the picture is fitted into the display while the program keeps its client size:
    // mouse positions are scaled back to that size.
    void ToClient(int32_t* x, int32_t* y) {
        if (!fullScreen_ || !window_) return;
        const SDL_Rect r = PictureRect();
        if (r.w <= 0 || r.h <= 0 || client_.w <= 0 || client_.h <= 0) return;
        // Removes the bar and scales back: with a 640x480 client shown 1440 wide at x 240, a mouse
        // x of 960 gives 320. A point in the left bar such as 100 gives -62, which the clamp turns
        // into 0.
        const int64_t cx = (static_cast<int64_t>(*x) - r.x) * client_.w / r.w;
        const int64_t cy = (static_cast<int64_t>(*y) - r.y) * client_.h / r.h;
        *x = static_cast<int32_t>(std::clamp<int64_t>(cx, 0, client_.w - 1));
        *y = static_cast<int32_t>(std::clamp<int64_t>(cy, 0, client_.h - 1));
    }

    // Turns one SDL event into at most one Event. A case that ends in break reaches the push_back
    // at the end; one that returns drops the event.
    void Translate(const SDL_Event& e, std::vector<Event>& out) {
        Event ev;
        switch (e.type) {
            case SDL_TEXTINPUT:
                ev.type = Event::Type::Text;
                ev.text = e.text.text;
                break;
            case SDL_TEXTEDITING:
                ev.type = Event::Type::Composition;
                ev.text = e.edit.text;
                ev.x = e.edit.start;
                ev.w = e.edit.length;
                break;
            case SDL_TEXTEDITING_EXT:
                ev.type = Event::Type::Composition;
                if (e.editExt.text) ev.text = e.editExt.text;
                // SDL allocates this text for the receiver, who has to free it once it is copied.
                // Each event must therefore pass through here just once.
                SDL_free(e.editExt.text);
                ev.x = e.editExt.start;
                ev.w = e.editExt.length;
                break;
            case SDL_MOUSEMOTION:
                ev.type = Event::Type::MouseMove;
                ev.x = e.motion.x;
                ev.y = e.motion.y;
                ToClient(&ev.x, &ev.y);
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                ev.type = Event::Type::MouseButton;
                ev.x = e.button.x;
                ev.y = e.button.y;
                ToClient(&ev.x, &ev.y);
                ev.down = e.type == SDL_MOUSEBUTTONDOWN;
                if (e.button.button == SDL_BUTTON_LEFT) ev.button = 0;
                else if (e.button.button == SDL_BUTTON_RIGHT) ev.button = 1;
                else if (e.button.button == SDL_BUTTON_MIDDLE) ev.button = 2;
                else return;
                break;
            case SDL_MOUSEWHEEL: {
                ev.type = Event::Type::MouseWheel;
                int dy = e.wheel.y;
                // With a flipped wheel SDL reports the opposite sign, so it is turned back to keep
                // positive values away from the user.
                if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) dy = -dy;
                if (dy == 0) return;
                // Win32 counts 120 per notch, so two notches give 240.
                ev.wheel = dy * 120;
                // The position is asked for separately and then converted like that of the other
                // mouse events.
                SDL_GetMouseState(&ev.x, &ev.y);
                ToClient(&ev.x, &ev.y);
                break;
            }
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                ev.type = Event::Type::Key;
                // The scancode names the key's place and not its letter, so the codes follow the
                // US layout whatever layout the user has set.
                ev.vk = VirtualKey(e.key.keysym.scancode);
                if (ev.vk == 0) return;
                ev.down = e.type == SDL_KEYDOWN;
                ev.repeat = e.key.repeat != 0;
                break;
            case SDL_QUIT: ev.type = Event::Type::Close; break;
            case SDL_WINDOWEVENT:
                switch (e.window.event) {
                    case SDL_WINDOWEVENT_FOCUS_GAINED: ev.type = Event::Type::Activate, ev.down = true; break;
                    case SDL_WINDOWEVENT_FOCUS_LOST: ev.type = Event::Type::Activate, ev.down = false; break;
                    case SDL_WINDOWEVENT_MINIMIZED: ev.type = Event::Type::Minimize; break;
                    case SDL_WINDOWEVENT_RESTORED: ev.type = Event::Type::Restore; break;
                    case SDL_WINDOWEVENT_MOVED:
                        // In full screen the program keeps its own client rectangle, so moves and
                        // sizes of the real window are not passed on.
                        if (fullScreen_) return;
                        ev.type = Event::Type::Move;
                        ev.x = e.window.data1;
                        ev.y = e.window.data2;
                        break;
                    case SDL_WINDOWEVENT_SIZE_CHANGED:
                        // Done before the full-screen test, because the picture has to be fitted
                        // to the new size in both modes.
                        Redraw();
                        if (fullScreen_) return;
                        ev.type = Event::Type::Resize;
                        ev.w = e.window.data1;
                        ev.h = e.window.data2;
                        break;
                    case SDL_WINDOWEVENT_CLOSE: ev.type = Event::Type::Close; break;
                    case SDL_WINDOWEVENT_EXPOSED: Redraw(); return;
                    default: return;
                }
                break;
            default: return;
        }
        out.push_back(ev);
    }

    bool ready_ = false;
    Uint32 wakeEvent_ = static_cast<Uint32>(-1);
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    SDL_Cursor* cursor_ = nullptr;  // the colour cursor shown, null for the system arrow
    std::vector<uint32_t> cursorPixels_;  // its picture
    int32_t cursorW_ = 0, cursorH_ = 0, cursorHotX_ = 0, cursorHotY_ = 0;
    // Size of texture_, or 0 without one. PictureRect takes the picture's shape from it.
    int32_t texW_ = 0, texH_ = 0;
    bool fullScreen_ = false;
    // The client rectangle last given to SetGeometry, which may differ from the real window in
    // full screen.
    Rect client_;
    std::vector<uint32_t> last_;  // the last presented picture, for what is drawn over it
    int32_t lastW_ = 0, lastH_ = 0;
    SDL_AudioDeviceID audio_ = 0;
    bool audioInit_ = false;
    AudioFill fill_;
    // Read by AudioCallback to turn bytes into frames. It must not be 0, and OpenAudio accepts
    // just 1 or 2.
    int32_t channels_ = 2;
};

}  // namespace

std::unique_ptr<Backend> MakeSdl() { return std::make_unique<SdlBackend>(); }

}  // namespace host
