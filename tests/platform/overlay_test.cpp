// The menus and dialogs the sdl backend draws, driven through a backend that reports itself
// as sdl and replays scripted input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/host/host.h"
#include "platform/host/testing.h"
#include "platform/host/testing_dialogs.h"
#include "platform/win32/commctrl.h"
#include "platform/win32/commdlg.h"
#include "platform/win32/imm.h"
#include "platform/win32/menu_internal.h"
#include "platform/win32/resource.h"
#include "platform/win32/ui_internal.h"
#include "platform/win32/windows.h"
#include "tests/support/support.h"

namespace {

struct Script {
    std::mutex lock;
    std::deque<host::Event> events;
    int presents = 0;
    std::vector<uint32_t> last;
    bool textInput = false;
};
Script& S() {
    static Script s;
    return s;
}

class ScriptedSdl final : public host::Backend {
public:
    host::Kind GetKind() const override { return host::Kind::Sdl; }
    int MessageBox(std::string_view, std::string_view, unsigned) override { return IDOK; }
    bool OpenWindow(std::string_view, const host::Rect&) override { return true; }
    void CloseWindow() override {}
    void SetTitle(std::string_view) override {}
    void SetGeometry(const host::Rect&, bool) override {}
    void SetShow(host::Show) override {}
    void Present(const uint32_t* pixels, int32_t w, int32_t h, int32_t pitch) override {
        std::lock_guard<std::mutex> g(S().lock);
        ++S().presents;
        S().last.assign(pixels, pixels + size_t(pitch) * size_t(h));
    }
    void SetCursorVisible(bool) override {}
    void SetTextInput(bool on) override { S().textInput = on; }
    void WarpMouse(int32_t, int32_t) override {}
    host::Rect GetDesktop() override { return host::Rect{0, 0, 1920, 1080}; }
    int GetDesktopBpp() override { return 32; }
    // One scripted event a poll, so that each is seen after the picture before it.
    void PollEvents(std::vector<host::Event>& out) override {
        std::lock_guard<std::mutex> g(S().lock);
        if (S().events.empty()) return;
        out.push_back(S().events.front());
        S().events.pop_front();
    }
    void WaitEvents(int) override {}
    void Wake() override {}
};

host::Event Mouse(host::Event::Type type, int x, int y, bool down = false) {
    host::Event e;
    e.type = type;
    e.x = x;
    e.y = y;
    e.button = 0;
    e.down = down;
    return e;
}

host::Event Key(uint32_t vk) {
    host::Event e;
    e.type = host::Event::Type::Key;
    e.vk = vk;
    e.down = true;
    return e;
}

constexpr int kW = 640, kH = 480;
constexpr UINT kPresentGreen = WM_USER + 1;
const std::vector<uint32_t> kRed(size_t(kW) * kH, 0xFFFF0000u), kGreen(size_t(kW) * kH, 0xFF00FF00u);

// The input the main window saw; kPresentGreen presents a green picture.
std::vector<UINT> g_mainSaw;
LRESULT Plain(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_LBUTTONDOWN || m == WM_KEYDOWN || m == WM_CHAR) g_mainSaw.push_back(m);
    if (m == kPresentGreen) win32::PresentWindowFrame(kGreen.data(), kW, kH, kW);
    return DefWindowProcA(h, m, w, l);
}

uint32_t PixelAt(POINT p) {
    std::lock_guard<std::mutex> g(S().lock);
    return S().last.size() == size_t(kW) * kH ? S().last[size_t(p.y) * kW + size_t(p.x)] : 0;
}

class OverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        host::test::Reset();
        host::test::ClearUiResponders();
        host::Install(std::make_unique<ScriptedSdl>());
        {
            std::lock_guard<std::mutex> g(S().lock);
            S().events.clear();
            S().presents = 0;
        }
        g_mainSaw.clear();
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = Plain;
        wc.lpszClassName = "OVERLAYTEST";
        RegisterClassExA(&wc);
        RECT r{0, 0, 640, 480};
        AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, 0);
        main_ = CreateWindowExA(0, "OVERLAYTEST", "t", WS_OVERLAPPEDWINDOW, 0, 0, r.right - r.left, r.bottom - r.top,
                                nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(main_);
        ShowWindow(main_, SW_SHOW);
    }
    void TearDown() override {
        DestroyWindow(main_);
        UnregisterClassA("OVERLAYTEST", nullptr);
        host::test::Reset();
    }
    void Play(std::initializer_list<host::Event> events) {
        std::lock_guard<std::mutex> g(S().lock);
        for (const host::Event& e : events) S().events.push_back(e);
    }
    HWND main_ = nullptr;
};

const ResourceMenuItem kSub[] = {{"Fast", 11, MF_STRING, nullptr, 0}, {"Slow", 12, MF_STRING, nullptr, 0}};
const ResourceMenuItem kPopup[] = {
    {"First", 1, MF_STRING, nullptr, 0},
    {"Grey", 2, MF_STRING | MF_GRAYED, nullptr, 0},
    {nullptr, 0, MF_SEPARATOR, nullptr, 0},
    {"Speed", 0, MF_POPUP, kSub, 2},
};
const ResourceMenuItem kBar[] = {{"Menu", 0, MF_POPUP, kPopup, 4}};
const ResourceMenu kMenus[] = {{1, kBar, 1}};

const ResourceControl kControls[] = {
    {"EDIT", "", 10, WS_BORDER, 10, 10, 100, 14},
    {"BUTTON", "OK", IDOK, BS_DEFPUSHBUTTON, 10, 40, 50, 14},
    {"STATIC", "#1", 12, SS_ICON, 120, 40, 10, 10},
};
const ResourceDialog kDialogs[] = {{5, "Dialog", WS_CAPTION | WS_SYSMENU, 0, 0, 150, 80, nullptr, 9, kControls, 3}};
constexpr uint32_t kIconColour = 0xFF0000FFu;
const uint32_t kIconPixels[16] = {kIconColour, kIconColour, kIconColour, kIconColour, kIconColour, kIconColour,
                                  kIconColour, kIconColour, kIconColour, kIconColour, kIconColour, kIconColour,
                                  kIconColour, kIconColour, kIconColour, kIconColour};
const ResourceIcon kIcons[] = {{1, 4, 4, kIconPixels}};
HINSTANCE__ g_module = {"test", nullptr, 0, nullptr, 0, kMenus, 1, kIcons, 1, kDialogs, 1};

// A point of a dialog's client area in the main window's client area (the canvas: 1:1 here).
POINT InMain(HWND dialog, HWND main, int x, int y) {
    POINT p{x, y};
    ClientToScreen(dialog, &p);
    ScreenToClient(main, &p);
    return p;
}

// Rows start 2 pixels into the menu and are 20 pixels high; the separator is 8.
TEST_F(OverlayTest, MenuIsChosenWithTheMouse) {
    HMENU bar = LoadMenuA(&g_module, MAKEINTRESOURCEA(1));
    HMENU popup = GetSubMenu(bar, 0);
    POINT at{100, 100};
    ClientToScreen(main_, &at);
    using T = host::Event::Type;
    // A click on the grey item does nothing; then the first item.
    Play({Mouse(T::MouseMove, 130, 132), Mouse(T::MouseButton, 130, 132, true), Mouse(T::MouseButton, 130, 132, false),
          Mouse(T::MouseMove, 130, 112), Mouse(T::MouseButton, 130, 112, true), Mouse(T::MouseButton, 130, 112, false)});
    EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, at.x, at.y, 0, main_, nullptr), 1);
    EXPECT_GT(S().presents, 0);

    // The sub-menu opens beside its item when the pointer rests on it.
    const int speedRow = 100 + 2 + 20 + 20 + 8 + 10;
    // The popup is 88 pixels wide ("First" and the margins at 8 pixels a half-width
    // character), so the sub-menu starts at 184.
    Play({Mouse(T::MouseMove, 130, speedRow), Mouse(T::MouseMove, 220, speedRow),
          Mouse(T::MouseButton, 220, speedRow, true), Mouse(T::MouseButton, 220, speedRow, false)});
    EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, at.x, at.y, 0, main_, nullptr), 11);

    // The release of the click that opened the menu chooses nothing, even over an item.
    Play({Mouse(T::MouseButton, 130, 112, false), Key(VK_ESCAPE)});
    EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, at.x, at.y, 0, main_, nullptr), 0);

    // Esc and a click outside dismiss.
    Play({Key(VK_ESCAPE)});
    EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, at.x, at.y, 0, main_, nullptr), 0);
    Play({Mouse(T::MouseButton, 600, 450, true)});
    EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, at.x, at.y, 0, main_, nullptr), 0);
    DestroyMenu(bar);
}

INT_PTR EditProc(HWND d, UINT msg, WPARAM w, LPARAM) {
    if (msg == WM_COMMAND && LOWORD(w) == IDOK) {
        char text[32];
        GetDlgItemTextA(d, 10, text, sizeof text);
        EndDialog(d, std::strcmp(text, "ab") == 0 ? 100 : 101);
        return TRUE;
    }
    if (msg == WM_COMMAND && LOWORD(w) == IDCANCEL) {
        EndDialog(d, IDCANCEL);
        return TRUE;
    }
    return msg == WM_INITDIALOG;
}

TEST_F(OverlayTest, DialogTakesClicksAndTyping) {
    using T = host::Event::Type;
    // The dialog is placed at the owner's client origin; controls in dialog units (x 3/2, y 13/8).
    POINT editAt{10 * 3 / 2 + 5, 10 * 13 / 8 + 20 + 4};
    POINT okAt{10 * 3 / 2 + 10, 40 * 13 / 8 + 20 + 6};
    Play({Mouse(T::MouseButton, editAt.x, editAt.y, true), Key('A'), Key('B'), Key('C'), Key(VK_BACK),
          Mouse(T::MouseButton, okAt.x, okAt.y, true)});
    EXPECT_EQ(DialogBoxParamA(&g_module, MAKEINTRESOURCEA(5), main_, EditProc, 0), 100);
    // Esc cancels.
    Play({Key(VK_ESCAPE)});
    EXPECT_EQ(DialogBoxParamA(&g_module, MAKEINTRESOURCEA(5), main_, EditProc, 0), IDCANCEL);
}

bool g_textInputAtOk = false;

INT_PTR ImeProc(HWND d, UINT msg, WPARAM w, LPARAM) {
    HWND edit = GetDlgItem(d, 10);
    if (msg == WM_INITDIALOG) {
        ImmSetOpenStatus(ImmGetContext(edit), TRUE);
        return TRUE;
    }
    if (msg == WM_COMMAND && LOWORD(w) == IDOK) {
        char text[32];
        GetDlgItemTextA(d, 10, text, sizeof text);
        g_textInputAtOk = S().textInput;
        ImmSetOpenStatus(ImmGetContext(edit), FALSE);
        EndDialog(d, std::strcmp(text, "\x82\xa0\x82\xa2") == 0 ? 100 : 101);  // あい
        return TRUE;
    }
    return FALSE;
}

TEST_F(OverlayTest, OpenInputMethodTypesText) {
    using T = host::Event::Type;
    host::Event text;
    text.type = T::Text;
    text.text = "あい";
    Play({Mouse(T::MouseButton, 20, 40, true), text, Key('A'), Mouse(T::MouseButton, 25, 91, true)});
    g_textInputAtOk = false;
    // The key 'A' types nothing while the input method is open.
    EXPECT_EQ(DialogBoxParamA(&g_module, MAKEINTRESOURCEA(5), main_, ImeProc, 0), 100);
    EXPECT_TRUE(g_textInputAtOk);
    EXPECT_FALSE(S().textInput);
}

int g_goClicks = 0;

INT_PTR ToolProc(HWND d, UINT msg, WPARAM w, LPARAM) {
    if (msg == WM_COMMAND && LOWORD(w) == IDOK) ++g_goClicks;
    if (msg == WM_COMMAND && LOWORD(w) == IDCANCEL) DestroyWindow(d);
    return msg == WM_INITDIALOG || msg == WM_COMMAND;
}

// The program's own loop: what the played events become goes where it belongs.
void RunMainLoop() {
    for (int i = 0; i < 50; ++i) {
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
    }
}

TEST_F(OverlayTest, ModelessDialogIsDrawnOverEveryPictureAndTakesTheInputOnIt) {
    using T = host::Event::Type;
    g_goClicks = 0;
    HWND tool = CreateDialogParamA(&g_module, MAKEINTRESOURCEA(5), main_, ToolProc, 0);
    ASSERT_TRUE(tool);
    RECT outer{};
    GetWindowRect(tool, &outer);
    POINT title{outer.left + 30, outer.top + 8};
    ScreenToClient(main_, &title);
    const POINT edit = InMain(tool, main_, 20, 20), ok = InMain(tool, main_, 20, 70), icon = InMain(tool, main_, 181, 66);
    const POINT away{600, 400};

    // Drawn over the picture, its title grey while the main window has the keyboard.
    win32::PresentWindowFrame(kRed.data(), kW, kH, kW);
    EXPECT_EQ(PixelAt(away), 0xFFFF0000u);
    EXPECT_EQ(PixelAt(title), 0xFF808080u);
    EXPECT_EQ(PixelAt(icon), kIconColour);

    // A click on its button and typing into its edit reach the dialog, not the main window.
    Play({Mouse(T::MouseButton, ok.x, ok.y, true), Mouse(T::MouseButton, ok.x, ok.y, false),
          Mouse(T::MouseButton, edit.x, edit.y, true), Key('A'), Key('B')});
    RunMainLoop();
    EXPECT_EQ(g_goClicks, 1);
    EXPECT_EQ(host::test::ShownText(tool, 10), "ab");
    EXPECT_TRUE(g_mainSaw.empty());
    EXPECT_EQ(PixelAt(title), 0xFF0A246Au);  // it has the keyboard now

    // A click elsewhere goes to the main window, and so do the keys after it.
    Play({Mouse(T::MouseButton, away.x, away.y, true), Key('C')});
    RunMainLoop();
    EXPECT_EQ(g_mainSaw, (std::vector<UINT>{WM_LBUTTONDOWN, WM_KEYDOWN, WM_CHAR}));
    EXPECT_EQ(host::test::ShownText(tool, 10), "ab");

    // Esc, once it has the keyboard again, cancels it; the next picture is without it.
    Play({Mouse(T::MouseButton, title.x, title.y, true), Key(VK_ESCAPE)});
    RunMainLoop();
    EXPECT_FALSE(IsWindow(tool));
    win32::PresentWindowFrame(kRed.data(), kW, kH, kW);
    EXPECT_EQ(PixelAt(title), 0xFFFF0000u);
}

INT_PTR GreenProc(HWND d, UINT msg, WPARAM w, LPARAM) {
    if (msg == WM_INITDIALOG) PostMessageA(GetParent(d), kPresentGreen, 0, 0);
    if (msg == WM_COMMAND && LOWORD(w) == IDCANCEL) EndDialog(d, IDCANCEL);
    return msg == WM_INITDIALOG || msg == WM_COMMAND;
}

TEST_F(OverlayTest, APicturePresentedWhileAModalDialogRunsGoesUnderIt) {
    using T = host::Event::Type;
    // The click on the caption's close box cancels it; the dialog is at the client origin.
    const int closeX = 150 * 3 / 2 - 10, closeY = 10;
    Play({Mouse(T::MouseMove, 300, 300), Mouse(T::MouseButton, closeX, closeY, true)});
    EXPECT_EQ(DialogBoxParamA(&g_module, MAKEINTRESOURCEA(5), main_, GreenProc, 0), IDCANCEL);
    // The dialog drew over the new picture, which stays when it closes.
    EXPECT_EQ(PixelAt(POINT{600, 400}), 0xFF00FF00u);
}

TEST_F(OverlayTest, OpenFileDialogIsWorkedWithTheKeys) {
    pavo::test::TempDir dir;
    dir.Write("a.txt", "a");
    dir.Write("sub/b.txt", "b");
    // The name field has the keyboard: a folder's name enters it, then a file's name is the answer.
    Play({Key('S'), Key('U'), Key('B'), Key(VK_RETURN), Key('B'), Key(0xBE), Key('T'), Key('X'), Key('T'),
          Key(VK_RETURN)});
    char file[260] = "";
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = main_;
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    ofn.lpstrInitialDir = dir.path().c_str();
    ofn.Flags = OFN_FILEMUSTEXIST;
    ASSERT_TRUE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(std::string(file), dir.path() + "\\sub\\b.txt");
    // Esc cancels.
    Play({Key(VK_ESCAPE)});
    EXPECT_FALSE(GetOpenFileNameA(&ofn));
}

std::vector<uint32_t> g_frameAtOk;
std::string g_textAtOk;

std::string g_textAtStart;

INT_PTR ComposeProc(HWND d, UINT msg, WPARAM w, LPARAM) {
    HWND edit = GetDlgItem(d, 10);
    if (msg == WM_INITDIALOG) {
        SetDlgItemTextA(d, 10, g_textAtStart.c_str());
        ImmSetOpenStatus(ImmGetContext(edit), TRUE);
        return TRUE;
    }
    if (msg == WM_COMMAND && LOWORD(w) == IDOK) {
        char text[32];
        GetDlgItemTextA(d, 10, text, sizeof text);
        g_textAtOk = text;
        g_frameAtOk = S().last;
        EndDialog(d, IDOK);
        return TRUE;
    }
    return FALSE;
}

// The lengths of the runs of black pixels of a row that are at least 10 long.
std::vector<int> Lines(const std::vector<uint32_t>& frame, int y) {
    std::vector<int> lines;
    int run = 0;
    for (int x = 0; x <= 640; ++x) {
        if (x < 640 && frame[size_t(y) * 640 + size_t(x)] == 0xFF000000u) {
            ++run;
            continue;
        }
        if (run >= 10) lines.push_back(run);
        run = 0;
    }
    return lines;
}

// The rows that hold such a line.
std::vector<int> UnderlinedRows(const std::vector<uint32_t>& frame) {
    std::vector<int> rows;
    for (int y = 0; y < 480; ++y)
        if (!Lines(frame, y).empty()) rows.push_back(y);
    return rows;
}

TEST_F(OverlayTest, CompositionIsDrawnUnderlinedAtTheCaret) {
    using T = host::Event::Type;
    host::Event composing;
    composing.type = T::Composition;
    composing.text = "かなか";  // 16 pixels a character; "なか" is the clause being converted
    composing.x = 1;
    composing.w = 2;
    host::Event commit;
    commit.type = T::Text;
    commit.text = "かな";
    const host::Event clickEdit = Mouse(T::MouseButton, 20, 40, true), clickOk = Mouse(T::MouseButton, 25, 91, true);
    Play({clickEdit, composing, clickOk});
    ASSERT_EQ(DialogBoxParamA(&g_module, MAKEINTRESOURCEA(5), main_, ComposeProc, 0), IDOK);
    EXPECT_EQ(g_textAtOk, "");
    // Under "か" a thin line, under "なか" one two pixels thick that the caret before it joins.
    const std::vector<int> rows = UnderlinedRows(g_frameAtOk);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1], rows[0] + 1);
    EXPECT_EQ(Lines(g_frameAtOk, rows[0]), std::vector<int>{31});
    EXPECT_EQ(Lines(g_frameAtOk, rows[1]), (std::vector<int>{14, 31}));

    Play({clickEdit, composing, commit, clickOk});
    ASSERT_EQ(DialogBoxParamA(&g_module, MAKEINTRESOURCEA(5), main_, ComposeProc, 0), IDOK);
    EXPECT_EQ(g_textAtOk, "\x82\xa9\x82\xc8");  // かな
    EXPECT_TRUE(UnderlinedRows(g_frameAtOk).empty());

    // Text wider than the box: it scrolls so that the composition at the caret shows, and
    // nothing is drawn outside the box (its right edge is the picture's rightmost grey).
    g_textAtStart = std::string(30, 'W');
    Play({clickEdit, composing, clickOk});
    ASSERT_EQ(DialogBoxParamA(&g_module, MAKEINTRESOURCEA(5), main_, ComposeProc, 0), IDOK);
    g_textAtStart.clear();
    EXPECT_EQ(UnderlinedRows(g_frameAtOk).size(), 2u);
    int rightmostGrey = -1, rightmostBlack = -1;
    for (size_t i = 0; i < g_frameAtOk.size(); ++i) {
        if (g_frameAtOk[i] == 0xFF808080u) rightmostGrey = std::max(rightmostGrey, int(i % 640));
        if (g_frameAtOk[i] == 0xFF000000u) rightmostBlack = std::max(rightmostBlack, int(i % 640));
    }
    EXPECT_LT(rightmostBlack, rightmostGrey);
}

}  // namespace
