// The open-file dialog, answered through the dialog driver as a player would.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/host/testing.h"
#include "platform/host/testing_dialogs.h"
#include "platform/win32/commdlg.h"
#include "platform/win32/dialog.h"
#include "platform/win32/windows.h"
#include "tests/support/support.h"

namespace {

// The owner window needs no behaviour of its own, so every message takes the default.
LRESULT Plain(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

std::vector<std::string> Items(HWND d) {
    std::vector<std::string> out;
    // A failed count is negative and leaves the result empty. LB_GETTEXT takes no buffer size, so
    // text has to be long enough for the longest item.
    const int n = int(SendDlgItemMessageA(d, OPENFILE_LIST, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        char text[260];
        SendDlgItemMessageA(d, OPENFILE_LIST, LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
        out.push_back(text);
    }
    return out;
}

bool Select(HWND d, const std::string& item) {
    // Starting at -1 searches from the first item. The match covers the whole text, a folder's
    // brackets included, and a negative answer means that no item has it.
    const LRESULT i = SendDlgItemMessageA(d, OPENFILE_LIST, LB_FINDSTRINGEXACT, WPARAM(-1),
                                          reinterpret_cast<LPARAM>(item.c_str()));
    return i >= 0 && host::test::SelectListItem(d, OPENFILE_LIST, int(i));
}

class OpenFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        host::test::Reset();
        host::test::ClearUiResponders();
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = Plain;
        wc.lpszClassName = "OPENFILETEST";
        RegisterClassExA(&wc);
        main_ = CreateWindowExA(0, "OPENFILETEST", "t", WS_OVERLAPPEDWINDOW, 0, 0, 648, 507, nullptr, nullptr,
                                nullptr, nullptr);
        ASSERT_TRUE(main_);
        // The files are written out of name order, so a list that kept the order of creation would
        // differ from the one the tests expect.
        dir_.Write("b.txt", "b");
        dir_.Write("A.bin", "a");
        dir_.Write("sub/x.sym", "x");
        dir_.Write(".hidden", "h");
    }
    void TearDown() override {
        host::test::ClearUiResponders();
        // The window goes before its class, since a class can't be unregistered while a window of
        // it exists.
        DestroyWindow(main_);
        UnregisterClassA("OPENFILETEST", nullptr);
        host::test::Reset();
    }

    struct Answer {
        BOOL ok = FALSE;
        std::string file, title;
        WORD offset = 0, extension = 0;
    };
    // Opens the dialog on the test folder and answers it with `act`; the buffers hold
    // `size` and `titleSize` bytes and start as "keep" and "same".
    Answer Open(const std::function<void(HWND)>& act, DWORD size = 260, DWORD titleSize = 260,
                DWORD flags = OFN_FILEMUSTEXIST) {
        // The responder has to be in place before GetOpenFileNameA, which returns only when the
        // dialog is done. It keeps act by reference, so it is meant to run within this call alone.
        host::test::SetDialogResponder([&](HWND d, UINT id) {
            EXPECT_EQ(id, UINT(OPENFILE_DIALOG));
            act(d);
        });
        // Eight spare bytes of 'z' follow the size the dialog is told, so a write one past the end
        // shows at file[size]. The starting words take 5 bytes with their terminator and show
        // whether a failed call left the buffers alone.
        std::vector<char> file(size + 8, 'z'), title(titleSize + 8, 'z');
        std::strcpy(file.data(), "keep");
        std::strcpy(title.data(), "same");
        OPENFILENAMEA ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = main_;
        ofn.lpstrFile = file.data();
        ofn.nMaxFile = size;
        ofn.lpstrFileTitle = title.data();
        ofn.nMaxFileTitle = titleSize;
        ofn.lpstrInitialDir = dir_.path().c_str();
        ofn.lpstrTitle = "Open a File";
        ofn.Flags = flags;
        Answer a;
        a.ok = GetOpenFileNameA(&ofn);
        a.file = file.data();
        a.title = title.data();
        a.offset = ofn.nFileOffset;
        a.extension = ofn.nFileExtension;
        EXPECT_EQ(file[size], 'z');  // nothing written past the buffers
        EXPECT_EQ(title[titleSize], 'z');
        return a;
    }
    std::string In(const std::string& name) const { return dir_.path() + "\\" + name; }

    pavo::test::TempDir dir_;
    HWND main_ = nullptr;
};

TEST_F(OpenFileTest, AFilePickedFromTheList) {
    std::string caption;
    const Answer a = Open([&](HWND d) {
        char text[64];
        GetWindowTextA(d, text, sizeof text);
        caption = text;
        // Folders first, then files, without regard to case; hidden names are left out.
        EXPECT_EQ(Items(d), (std::vector<std::string>{"[sub]", "A.bin", "b.txt"}));
        ASSERT_TRUE(Select(d, "b.txt"));
        EXPECT_EQ(host::test::ShownText(d, OPENFILE_NAME), "b.txt");
        host::test::Click(d, IDOK);
    });
    EXPECT_EQ(caption, "Open a File");
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.file, In("b.txt"));
    EXPECT_EQ(a.title, "b.txt");
    // The offset counts characters up to the name, one past the separator. The extension starts
    // after "b.", 2 characters further.
    EXPECT_EQ(a.offset, dir_.path().size() + 1);
    EXPECT_EQ(a.extension, a.offset + 2);
}

TEST_F(OpenFileTest, FoldersBelowTheFirstAreEnteredThroughTheList) {
    const Answer a = Open([&](HWND d) {
        ASSERT_TRUE(Select(d, "[sub]"));
        // OK on a folder enters it and keeps the same dialog open, so one lambda can walk down, up
        // and down again before a file ends the call.
        host::test::Click(d, IDOK);
        EXPECT_EQ(Items(d), (std::vector<std::string>{"[..]", "x.sym"}));
        EXPECT_EQ(host::test::ShownText(d, OPENFILE_FOLDER), In("sub\\"));
        ASSERT_TRUE(Select(d, "[..]"));
        host::test::Click(d, IDOK);
        // Back in the first folder there is no "[..]", so the list offers no way above it.
        EXPECT_EQ(Items(d), (std::vector<std::string>{"[sub]", "A.bin", "b.txt"}));
        host::test::TypeText(d, OPENFILE_NAME, "sub");
        host::test::Click(d, IDOK);
        ASSERT_TRUE(Select(d, "x.sym"));
        host::test::Click(d, IDOK);
    });
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.file, In("sub\\x.sym"));
    EXPECT_EQ(a.title, "x.sym");
}

TEST_F(OpenFileTest, ATypedNameStaysInTheFolder) {
    // b.txt and sub\x.sym both exist, so a name with a drive or folder part is refused although a
    // file stands behind it; missing.txt is the plain name with no file.
    const struct {
        const char* typed;
        bool ok;
    } cases[] = {
        {"A.bin", true},        {"..", false},          {"..\\b.txt", false}, {"../b.txt", false},
        {"/etc/passwd", false}, {"sub\\x.sym", false},  {"c:b.txt", false},   {"missing.txt", false},
        {"x\n", false},
    };
    for (const auto& c : cases) {
        // Without this the boxes of earlier cases would add to the count of 1 expected below.
        host::test::ClearMessageBoxes();
        bool open = false;
        const Answer a = Open([&](HWND d) {
            host::test::TypeText(d, OPENFILE_NAME, c.typed);
            host::test::Click(d, IDOK);
            // Read inside the responder, right after OK, because the dialog is over in either case
            // once Open returns.
            open = IsWindow(d) && IsWindowVisible(d);
        });
        EXPECT_EQ(a.ok != FALSE, c.ok) << c.typed;
        if (c.ok) {
            EXPECT_EQ(a.file, In(c.typed)) << c.typed;
        } else {
            // Refused with a message, the dialog stays open until it is cancelled.
            EXPECT_TRUE(open) << c.typed;
            EXPECT_EQ(host::test::MessageBoxes().size(), 1u) << c.typed;
            EXPECT_EQ(a.file, "keep") << c.typed;
        }
    }
    // Without OFN_FILEMUSTEXIST a new name in the folder is answered.
    const Answer fresh = Open(
        [](HWND d) {
            host::test::TypeText(d, OPENFILE_NAME, "new.txt");
            host::test::Click(d, IDOK);
        },
        260, 260, 0);
    EXPECT_TRUE(fresh.ok);
    EXPECT_EQ(fresh.file, In("new.txt"));
}

TEST_F(OpenFileTest, CancelAndBuffersTooSmallAnswerFalse) {
    Answer a = Open([](HWND d) {
        // A selection alone must not reach the caller's buffers.
        Select(d, "A.bin");
        host::test::Click(d, IDCANCEL);
    });
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.file, "keep");
    EXPECT_EQ(a.title, "same");

    const auto pick = [](HWND d) {
        Select(d, "b.txt");
        host::test::Click(d, IDOK);
    };
    // The path plus its terminator. The title b.txt takes 6 bytes the same way, so 5 fails and 6
    // works. One buffer that is a byte short fails the whole call and leaves both untouched, even
    // the one that was large enough.
    const DWORD need = DWORD(In("b.txt").size() + 1);
    const struct {
        DWORD size, titleSize;
        bool ok;
    } cases[] = {{need - 1, 260, false}, {need, 260, true}, {need, 5, false}, {need, 6, true}};
    for (const auto& c : cases) {
        a = Open(pick, c.size, c.titleSize);
        EXPECT_EQ(a.ok != FALSE, c.ok) << c.size << " " << c.titleSize;
        EXPECT_EQ(a.file, c.ok ? In("b.txt") : "keep");
        EXPECT_EQ(a.title, c.ok ? "b.txt" : "same");
    }
}

}  // namespace
