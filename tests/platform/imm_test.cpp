// The input method's composition and commit, from the headless host's events to the edit that
// has the focus, in a dialog answered as a player would.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/host/testing.h"
#include "platform/host/testing_dialogs.h"
#include "platform/win32/commctrl.h"
#include "platform/win32/imm.h"
#include "platform/win32/resource.h"
#include "platform/win32/windows.h"
#include "tests/support/support.h"

namespace {

constexpr int kFirst = 10, kSecond = 11;
constexpr DWORD kEdit = WS_TABSTOP | WS_BORDER;

const ResourceControl kControls[] = {
    {"EDIT", "", kFirst, kEdit, 10, 10, 100, 14},
    {"EDIT", "", kSecond, kEdit, 10, 30, 100, 14},
    {"BUTTON", "OK", IDOK, WS_TABSTOP | BS_DEFPUSHBUTTON, 10, 50, 50, 14},
};
const ResourceDialog kDialogs[] = {{5, "Names", WS_CAPTION, 0, 0, 150, 80, nullptr, 9, kControls, 3}};
HINSTANCE__ g_module = {"test", nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, kDialogs, 1};

// Opens the input method of both edits, as a name field does; OK ends the dialog with 1.
INT_PTR ImeOpenProc(HWND d, UINT msg, WPARAM w, LPARAM) {
    if (msg == WM_INITDIALOG) {
        ImmSetOpenStatus(ImmGetContext(GetDlgItem(d, kFirst)), TRUE);
        ImmSetOpenStatus(ImmGetContext(GetDlgItem(d, kSecond)), TRUE);
        return TRUE;
    }
    if (msg == WM_COMMAND && (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL)) {
        EndDialog(d, LOWORD(w));
        return TRUE;
    }
    return FALSE;
}

std::string Cp(const char* utf8) { return pavo::test::Utf8ToCp932(utf8); }

std::vector<UINT> g_keys;  // the keys that reached the main window

LRESULT MainProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_KEYDOWN) g_keys.push_back(UINT(w));
    return DefWindowProcA(h, msg, w, l);
}

std::string Text(HWND d, int id) {
    char text[64] = "";
    GetDlgItemTextA(d, id, text, sizeof text);
    return text;
}

class Ime : public ::testing::Test {
protected:
    void SetUp() override {
        host::test::Reset();
        host::test::ClearUiResponders();
        g_keys.clear();
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = MainProc;
        wc.lpszClassName = "IMETEST";
        RegisterClassExA(&wc);
        main_ = CreateWindowExA(0, "IMETEST", "t", WS_OVERLAPPEDWINDOW, 0, 0, 648, 507, nullptr, nullptr, nullptr,
                                nullptr);
        ASSERT_TRUE(main_);
    }
    void TearDown() override {
        host::test::ClearUiResponders();
        DestroyWindow(main_);
        UnregisterClassA("IMETEST", nullptr);
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
    // Runs the dialog with the player's acts; answers its result.
    INT_PTR Run(const std::function<void(HWND)>& play, DLGPROC proc = ImeOpenProc) {
        host::test::SetDialogResponder([&](HWND d, UINT) { play(d); });
        return DialogBoxParamA(&g_module, MAKEINTRESOURCEA(5), main_, proc, 0);
    }
    static void Compose(const char* utf8, int32_t cursor = -1, int32_t selected = 0) {
        host::test::InjectComposition(utf8, cursor, selected);
        host::test::DeliverInput();
    }
    static void Commit(const char* utf8) {
        host::test::InjectCommit(utf8);
        host::test::DeliverInput();
    }
    static void Key(UINT vk) {
        host::Event e;
        e.type = host::Event::Type::Key;
        e.vk = vk;
        e.down = true;
        host::test::Inject(e);
        e.down = false;
        host::test::Inject(e);
        host::test::DeliverInput();
    }
    HWND main_ = nullptr;
};

TEST_F(Ime, CompositionIsShownAtTheFocusAndNotPartOfTheText) {
    const INT_PTR result = Run([](HWND d) {
        EXPECT_EQ(GetFocus(), GetDlgItem(d, kFirst));  // the first field Tab reaches
        SetDlgItemTextA(d, kFirst, "ab");
        // "kan" converted, the cursor on its second character with the clause "んじ" selected.
        Compose("かんじ", 1, 2);
        EXPECT_EQ(host::test::ComposedText(d, kFirst), Cp("かんじ"));
        EXPECT_EQ(Text(d, kFirst), "ab");
        EXPECT_EQ(host::test::ComposedText(d, kSecond), "");

        HIMC imc = ImmGetContext(GetDlgItem(d, kFirst));
        EXPECT_EQ(ImmGetCompositionStringA(imc, GCS_CURSORPOS, nullptr, 0), 2);
        EXPECT_EQ(ImmGetCompositionStringA(imc, GCS_COMPSTR, nullptr, 0), 6);
        char small[4];
        EXPECT_EQ(ImmGetCompositionStringA(imc, GCS_COMPSTR, small, sizeof small), IMM_ERROR_GENERAL);
        BYTE attrs[6];
        ASSERT_EQ(ImmGetCompositionStringA(imc, GCS_COMPATTR, attrs, sizeof attrs), 6);
        EXPECT_EQ(std::vector<BYTE>(attrs, attrs + 6), (std::vector<BYTE>{0, 0, 1, 1, 1, 1}));
        ImmReleaseContext(GetDlgItem(d, kFirst), imc);

        // The focus moves on: the composition leaves the first field, the next one composes there.
        SetFocus(GetDlgItem(d, kSecond));
        EXPECT_EQ(host::test::ComposedText(d, kFirst), "");
        Compose("な");
        EXPECT_EQ(host::test::ComposedText(d, kSecond), Cp("な"));
        EXPECT_EQ(Text(d, kSecond), "");
        host::test::Click(d, IDOK);
    });
    EXPECT_EQ(result, IDOK);
}

TEST_F(Ime, CommitEntersAtTheCaretAsFarAsTheLimitLets) {
    const struct {
        const char* before;
        const char* committed;
        const char* after;
    } cases[] = {
        {"", "漢字", "漢字"},
        {"ab", "漢字かな", "ab漢字か"},   // 8 bytes: the fourth character has no room
        {"abc", "漢字かな", "abc漢字"},   // 5 bytes of room: no half character
        {"山田太郎", "花", "山田太郎"},  // full
        {"", "ＡＢＣＤＥ", "ＡＢＣＤ"},
    };
    for (const auto& k : cases) {
        Run([&](HWND d) {
            SendDlgItemMessageA(d, kFirst, EM_LIMITTEXT, 8, 0);
            SetDlgItemTextA(d, kFirst, Cp(k.before).c_str());
            Compose("かんじ");
            Commit(k.committed);
            EXPECT_EQ(Text(d, kFirst), Cp(k.after)) << k.committed;
            EXPECT_EQ(host::test::ComposedText(d, kFirst), "");
            host::test::Click(d, IDOK);
        });
    }
    // A read-only field takes nothing.
    Run([](HWND d) {
        SendDlgItemMessageA(d, kFirst, EM_SETREADONLY, TRUE, 0);
        Commit("漢字");
        EXPECT_EQ(Text(d, kFirst), "");
    });
}

TEST_F(Ime, CancelledCompositionIsGone) {
    const INT_PTR result = Run([&](HWND d) {
        SetDlgItemTextA(d, kFirst, Cp("山").c_str());
        // The machine's input method cancels: its composition ends without a commit.
        Compose("かわ");
        host::test::InjectCompositionEnd();
        host::test::DeliverInput();
        EXPECT_EQ(host::test::ComposedText(d, kFirst), "");
        EXPECT_EQ(Text(d, kFirst), Cp("山"));

        // Esc while composing drops the composition and does not reach the dialog; while a
        // composition is open every key belongs to the input method.
        Compose("かわ");
        Key(VK_BACK);
        Key(VK_ESCAPE);
        EXPECT_EQ(host::test::ComposedText(d, kFirst), "");
        EXPECT_EQ(Text(d, kFirst), Cp("山"));
        EXPECT_TRUE(g_keys.empty());
        Key('A');  // with nothing composed keys go on as before
        EXPECT_EQ(g_keys, std::vector<UINT>{'A'});

        // Closing the input method drops what it composes.
        Compose("かわ");
        ImmSetOpenStatus(ImmGetContext(GetDlgItem(d, kFirst)), FALSE);
        EXPECT_EQ(host::test::ComposedText(d, kFirst), "");
        Commit("川");  // no field with an open input method takes it
        EXPECT_EQ(Text(d, kFirst), Cp("山"));
        host::test::Click(d, IDOK);
    });
    EXPECT_EQ(result, IDOK);
}

// What the machine sends is outside input: broken UTF-8, characters code page 932 lacks,
// control characters and cursors outside the text.
TEST_F(Ime, UnusableTextFromTheMachineIsLeftOut) {
    const struct {
        std::string composed;
        int32_t cursor, selected;
        const char* shown;
        int32_t cursorBytes;
    } cases[] = {
        {"か\xff\xfeな", 1, 1, "かな", 2},
        {"か\xe3\x81", -1, 0, "か", 2},  // cut inside a character
        {"か😀な", 2, 1, "かな", 2},
        {"か\n\x01な", 3, 0, "かな", 2},
        {"かな", 100, 50, "かな", 4},
        {"かな", -7, -3, "かな", 4},
        {"\xe3\x81", 0, 0, "", 0},
    };
    Run([&](HWND d) {
        for (const auto& k : cases) {
            Compose(k.composed.c_str(), k.cursor, k.selected);
            EXPECT_EQ(host::test::ComposedText(d, kFirst), Cp(k.shown)) << k.composed;
            HIMC imc = ImmGetContext(GetDlgItem(d, kFirst));
            if (*k.shown) EXPECT_EQ(ImmGetCompositionStringA(imc, GCS_CURSORPOS, nullptr, 0), k.cursorBytes);
            ImmReleaseContext(GetDlgItem(d, kFirst), imc);
        }
        Commit("か\xff😀\x01な");
        EXPECT_EQ(Text(d, kFirst), Cp("かな"));
        host::test::Click(d, IDOK);
    });
}

}  // namespace
