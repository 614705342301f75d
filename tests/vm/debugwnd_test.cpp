// The debug window's symbol file and watch list, its dialog, and the access-code dialog.
#include "vm/debugwnd.h"

#include <cstdlib>

#include "core/frameclock.h"
#include "core/mainwnd.h"
#include "platform/host/testing_dialogs.h"
#include "platform/win32/commdlg.h"
#include "resources/resources.h"
#include "tests/vm/vm_fixture.h"
#include "vm/CqTskMng.h"

namespace pavo::test {
namespace {

// Selects a list entry of the open-file dialog and presses OK.
void PickFromList(HWND f, const char* item) {
    // Searching from -1 starts at the top of the list. A failed assertion leaves only this helper,
    // so the calling test goes on.
    const LRESULT i = SendDlgItemMessageA(f, OPENFILE_LIST, LB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>(item));
    ASSERT_GE(i, 0) << item;
    host::test::SelectListItem(f, OPENFILE_LIST, int(i));
    host::test::Click(f, IDOK);
}

// Sets up what the debug dialogs read from qgapp: names, screen size, resources and a main window
// to own them. It also points the settings at the test's own folder and starts each test with an
// empty symbol table.
class DebugTest : public VmTest {
protected:
    DebugTest() {
        host::test::ClearUiResponders();
        // These go in before the main window is created. The maker and title also name the
        // settings key that the access-code test writes.
        std::strcpy(qgapp.szClass, "PAVO");
        std::strcpy(qgapp.szMaker, "Maker");
        std::strcpy(qgapp.szTitle, "Title");
        qgapp.nScreenW = 640;
        qgapp.nScreenH = 480;
        qgapp.hInst = resources::StandardEdition();
        EXPECT_TRUE(CreateMainWindow(qgapp.hInst, nullptr, SW_SHOWNORMAL));
        qgapp.nDeskBpp = 16;
        // The value is copied before setenv, which may invalidate the pointer from getenv. An
        // unset and an empty variable are both kept as "", and the destructor unsets the variable
        // for either.
        const char* old = std::getenv("XDG_CONFIG_HOME");
        oldConfig_ = old ? old : "";
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        Symbols("");  // an empty file empties the table and the watch text
    }
    ~DebugTest() override {
        host::test::ClearUiResponders();
        // Still open only if a test stopped before closing it.
        if (qgapp.hDebugWnd) DestroyWindow(qgapp.hDebugWnd);
        DestroyWindow(qgapp.hWnd);
        UnregisterClassA("PAVO", nullptr);
        MSG m;
        // Drains the queue so that messages left by these windows don't reach the next test.
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        }
        if (oldConfig_.empty()) unsetenv("XDG_CONFIG_HOME");
        else setenv("XDG_CONFIG_HOME", oldConfig_.c_str(), 1);
        // The manager is a local of the test body and is already gone here.
        qgapp.pTskMng = nullptr;
    }

    // The mode decides whether the entries are just parsed, read, assigned or refreshed; the
    // returned text is what the window would show.
    std::string Watch(const std::string& in, int mode) {
        char out[WATCH_TEXT_SIZE];
        UpdateWatchList(in.c_str(), out, mode);
        return out;
    }
    // Replaces the loaded symbols and returns the watch text made from the file's #display lines.
    std::string Symbols(const std::string& text) {
        dir_.Write("symbols.txt", text);
        LoadSymbolFile("symbols.txt");
        return WatchText();
    }
    // Types a code into the access-code dialog and presses OK.
    void TypeCode(const std::string& code) {
        // The responder has to be in place first, because DialogBoxParamA doesn't return until the
        // dialog closes. The shown text is read before OK, while the field still exists.
        host::test::SetDialogResponder([=, this](HWND d, UINT id) {
            EXPECT_EQ(id, DIALOG_ACCESS_CODE_ID);
            host::test::TypeText(d, IDC_ACCESS_CODE, code);
            shown_ = host::test::ShownText(d, IDC_ACCESS_CODE);
            host::test::Click(d, IDOK);
        });
        DialogBoxParamA(qgapp.hInst, MAKEINTRESOURCEA(DIALOG_ACCESS_CODE_ID), qgapp.hWnd, AccessCodeDlgProc, 0);
    }

    std::string oldConfig_;
    std::string shown_;
};

// The wrong entries differ from the default code by case, by one letter missing and by one letter
// added, so only an exact match turns debugging on.
TEST_F(DebugTest, AccessCode) {
    const struct {
        const char* typed;
        bool on;
    } cases[] = {{"Zumbel", false}, {"zumbe", false}, {"zumbelx", false}, {"zumbel", true}};
    for (const auto& c : cases) {
        // Cleared for each case, so an earlier result can't pass for this one.
        qgapp.bDebug = 0;
        TypeCode(c.typed);
        EXPECT_EQ(qgapp.bDebug != 0, c.on) << c.typed;
        EXPECT_EQ(shown_, std::string(std::strlen(c.typed), '*'));  // what is typed is not shown
    }
    EXPECT_TRUE(host::test::MessageBoxes().empty());  // a wrong code closes without a message
}

// The setting replaces the default code: once it is present, the default is refused.
TEST_F(DebugTest, AccessCodeComesFromTheSettingWhenSet) {
    dir_.Write("config/pavo/registry/HKEY_CURRENT_USER/Software/Maker/Title.reg", "ACCESSCODE=sz:opensesame\n");
    EXPECT_STREQ(DebugAccessCode(), "opensesame");
    TypeCode("zumbel");
    EXPECT_EQ(qgapp.bDebug, 0);
    TypeCode("opensesame");
    EXPECT_EQ(qgapp.bDebug, 1);
}

// A reference is a lower-case w or f followed by decimal digits up to the end of the text. An
// index too large for 32 bits is refused, not cut.
TEST_F(DebugTest, ParseVarRef) {
    const struct {
        const char* text;
        bool ok;
        int32_t isFlag, index;
    } cases[] = {
        {"w12", true, 0, 12}, {"f0", true, 1, 0},  {"f65535", true, 1, 65535}, {"w", false, 0, 0},
        {"x1", false, 0, 0},  {"w1a", false, 0, 0}, {"W1", false, 0, 0},       {"w99999999999", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        // Starting at -1 shows that a successful parse writes both results, even where the right
        // value is 0.
        int32_t isFlag = -1, index = -1;
        EXPECT_EQ(ParseVarRef(c.text, &isFlag, &index), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(isFlag, c.isFlag) << c.text;
            EXPECT_EQ(index, c.index) << c.text;
        }
    }
}

TEST_F(DebugTest, SymbolFileDefinesNamesForTheWatch) {
    // The file mixes CRLF and LF line ends, and the unknown directive is skipped without ending
    // the load.
    EXPECT_EQ(Symbols("#define HERO_HP w12\r\n#display HERO_HP\r\n#define FLAG_A f300\n#other x y\n"), "HERO_HP ");
    EXPECT_EQ(SymbolCount(), 2);
    CqTsk::WorkSet(12, 57);
    EXPECT_EQ(Watch(WatchText(), WATCH_GET), "HERO_HP = 57\r\n");
    char out[32];
    // With 1 as the last argument the lookup goes from reference to name; with 0 it goes from name
    // to reference.
    EXPECT_TRUE(FindSymbol("w12", out, sizeof out, 1));
    EXPECT_STREQ(out, "HERO_HP");
    EXPECT_TRUE(FindSymbol("FLAG_A", out, sizeof out, 0));
    EXPECT_STREQ(out, "f300");
    EXPECT_FALSE(FindSymbol("NOPE", out, sizeof out, 0));  // only the sentinel row matched
    // A reference shows the defined name; an unknown word gives no line.
    EXPECT_EQ(Watch("f300 nothing w3", WATCH_INIT), "FLAG_A = \r\nw3     = \r\n");
    // An unreadable file changes nothing.
    LoadSymbolFile("missing.txt");
    EXPECT_EQ(SymbolCount(), 2);
}

TEST_F(DebugTest, SetAndGetFlags) {
    // Names are padded to six characters but longer ones aren't cut, which is why HERO_HP above
    // has a single space before its equals sign.
    EXPECT_EQ(Watch("f300 = 1", WATCH_SET), "f300   = 1\r\n");
    EXPECT_EQ(CqTsk::FlagGet(300), 1);
    EXPECT_EQ(Watch("f300", WATCH_GET), "f300   = 1\r\n");
    // Spaces around the equals sign are optional. A value too large for 32 bits is held at
    // 2147483647, unlike an oversized index, which is refused.
    EXPECT_EQ(Watch("w5=-42 w6 = 123456789012345678901234567890", WATCH_SET), "w5     = -42\r\nw6     = 2147483647\r\n");
    EXPECT_EQ(CqTsk::WorkGet(5), -42);
    // Refresh keeps the entries of the last parse.
    CqTsk::WorkSet(5, 8);
    // The text passed in has no effect here; the values are read again for w5 and w6.
    EXPECT_EQ(Watch("ignored", WATCH_REFRESH), "w5     = 8\r\nw6     = 2147483647\r\n");
}

// Feeds in more names, and longer ones, than the tables hold, and checks that the table and both
// texts stop at their limits.
TEST_F(DebugTest, HostileSymbolFileStaysBounded) {
    std::string text;
    for (int i = 0; i < 400; ++i) text += "#define N" + std::to_string(i) + "_" + std::string(60, 'x') + " w" + std::to_string(i) + "\n";
    for (int i = 0; i < 800; ++i) text += "#display N" + std::to_string(i % 400) + "_" + std::string(60, 'x') + "\n";
    text += "#define";  // cut short
    // The zero byte is added as a one-character string, because appending it as a literal would
    // end at the zero and add nothing.
    text += std::string(1, '\0') + "#display after_zero";
    const std::string watch = Symbols(text);
    // One row is kept back from the 400 definitions for the sentinel.
    EXPECT_EQ(SymbolCount(), SYMBOL_ROWS - 1);
    EXPECT_LT(watch.size(), WATCH_TEXT_SIZE);
    const std::string list = Watch(watch, WATCH_GET);
    EXPECT_LT(list.size(), WATCH_TEXT_SIZE);
    // Words are kept to 31 characters.
    EXPECT_EQ(list.substr(0, 31), "N0_" + std::string(28, 'x'));
}

TEST_F(DebugTest, DebugWindow) {
    PcodeBuilder idle;
    // The program loops for good, so a task running it doesn't end by itself during the test.
    idle.BeginMain();
    Label loop = idle.Here();
    idle.Sys(204, {-1, 1});
    idle.Drop();
    idle.Jmp(loop);
    Write("data\\startup.bin", idle);
    Write("data\\zero.bin", idle);
    CqTskMng tasks;
    qgapp.pTskMng = &tasks;
    ASSERT_TRUE(tasks.Initialize());

    qgapp.bDebug = 1;
    qgapp.nFrameMode = 2;
    ToggleDebugWindow();
    HWND d = qgapp.hDebugWnd;
    ASSERT_TRUE(d);
    EXPECT_EQ(host::test::ShownText(d, IDC_DEBUG_COLOUR), "16bit");
    EXPECT_EQ(host::test::ShownText(d, IDC_DEBUG_INIT), "");  // watch mode: no labels

    // Watch mode: the watch text is read-only.
    EXPECT_TRUE(host::test::TypeText(d, IDC_DEBUG_WATCH_TEXT, "f7 = 1"));
    EXPECT_EQ(host::test::ShownText(d, IDC_DEBUG_WATCH_TEXT), "");
    // Edit and Watch exclude each other; switching to Edit makes the text writable and gives the
    // buttons their labels.
    host::test::Click(d, IDC_DEBUG_EDIT);
    EXPECT_EQ(IsDlgButtonChecked(d, IDC_DEBUG_EDIT), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(d, IDC_DEBUG_WATCH), BST_UNCHECKED);
    EXPECT_EQ(host::test::ShownText(d, IDC_DEBUG_SET), "Set");
    host::test::TypeText(d, IDC_DEBUG_WATCH_TEXT, "f7 = 1");
    host::test::Click(d, IDC_DEBUG_SET);
    EXPECT_EQ(CqTsk::FlagGet(7), 1);
    // Set rewrites the field from the parsed entry, so the spacing changes to the padded form.
    EXPECT_EQ(host::test::ShownText(d, IDC_DEBUG_WATCH_TEXT), "f7     = 1\r\n");

    // Ref picks a file in the open-file dialog and shows its name; a cancelled pick keeps
    // the field. Go starts a program as task 0.
    host::test::SetDialogResponder([](HWND f, UINT id) {
        ASSERT_EQ(id, UINT(OPENFILE_DIALOG));
        char title[32];
        GetWindowTextA(f, title, sizeof title);
        EXPECT_STREQ(title, "Open a File");
        // Choosing the folder opens it in the same dialog, so the second pick searches the new
        // list.
        PickFromList(f, "[data]");
        PickFromList(f, "zero.bin");
    });
    host::test::Click(d, IDC_DEBUG_REF);
    EXPECT_EQ(host::test::ShownText(d, IDC_DEBUG_START_FILE), "zero.bin");
    host::test::SetDialogResponder([](HWND f, UINT) { host::test::Click(f, IDCANCEL); });
    host::test::Click(d, IDC_DEBUG_REF);
    EXPECT_EQ(host::test::ShownText(d, IDC_DEBUG_START_FILE), "zero.bin");
    // Ref left the bare file name, so the path with its folder is typed for Go.
    host::test::TypeText(d, IDC_DEBUG_START_FILE, "data\\zero.bin");
    host::test::Click(d, IDC_DEBUG_GO);
    ASSERT_TRUE(tasks.Get(0));

    // The refresh shows the program, the frame rate and the watch.
    CqTsk::FlagSet(7, 0);
    host::test::Click(d, IDC_DEBUG_WATCH);
    // Sent directly, so the test doesn't depend on timing.
    SendMessageA(d, UM_DEBUG_REFRESH, 0, 0);
    EXPECT_EQ(host::test::ShownText(d, IDC_DEBUG_PROGRAM), "data\\zero.bin");
    // The expected text follows from the frame mode of 2 set at the start.
    EXPECT_EQ(host::test::ShownText(d, IDC_DEBUG_FRAME), "1/30");
    EXPECT_EQ(host::test::ShownText(d, IDC_DEBUG_WATCH_TEXT), "f7     = 0\r\n");

    // List reads a symbol file chosen in the open-file dialog (edit mode only).
    dir_.Write("sym.txt", "#define HP w1\n#display HP\n");
    host::test::SetDialogResponder([](HWND f, UINT) {
        host::test::TypeText(f, OPENFILE_NAME, "sym.txt");
        host::test::Click(f, IDOK);
    });
    host::test::Click(d, IDC_DEBUG_EDIT);
    // Set before List is pressed, since loading the file shows the values at once.
    CqTsk::WorkSet(1, 3);
    host::test::Click(d, IDC_DEBUG_LIST);
    EXPECT_EQ(host::test::ShownText(d, IDC_DEBUG_WATCH_TEXT), "HP     = 3\r\n");

    // Cancel ends the window; F1 opens it again.
    SendMessageA(d, WM_COMMAND, IDCANCEL, 0);
    EXPECT_FALSE(IsWindow(d));
    EXPECT_EQ(qgapp.hDebugWnd, nullptr);
    // The same call opens the window when there is none and closes it when there is one; hDebugWnd
    // tells which.
    ToggleDebugWindow();
    EXPECT_TRUE(qgapp.hDebugWnd);
    ToggleDebugWindow();
    EXPECT_EQ(qgapp.hDebugWnd, nullptr);
    tasks.Release();
}

}  // namespace
}  // namespace pavo::test
