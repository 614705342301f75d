/*
 * Tests the system menu, its dialogs and the name entry on a headless host. The menu and the
 * dialogs are modal, so a test installs a responder beforehand, which runs while the menu or
 * dialog is up, inspects it and answers; the results are then read from qgapp, the message queue
 * or the name slots. UiTest gives each of its tests a cleared qgapp and a new main window, and
 * NameEntryTest adds two name slots behind the dialog's links. Japanese text in the controls is
 * CP932 while the literals here are UTF-8, hence the conversions.
 */
#include "core/sysmenu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/base.h"
#include "core/mainwnd.h"
#include "core/nameentry.h"
#include "core/qgapp.h"
#include "platform/host/testing.h"
#include "platform/host/testing_dialogs.h"
#include "platform/win32/commctrl.h"
#include "platform/win32/imm.h"
#include "platform/win32/windows.h"
#include "resources/resources.h"
#include "tests/support/support.h"

namespace {

using pavo::test::Cp932ToUtf8;
using pavo::test::Utf8ToCp932;

// The standard edition's resources and a main window on the headless host.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        host::test::Reset();
        host::test::ClearUiResponders();
        std::memset(&qgapp, 0, sizeof qgapp);
        std::strcpy(qgapp.szClass, "PAVO");
        std::strcpy(qgapp.szTitle, "test");
        qgapp.nScreenW = 640;
        qgapp.nScreenH = 480;
        qgapp.nFrameMode = 2;
        qgapp.nTextSpeed = 2;
        qgapp.hInst = resources::StandardEdition();
        // A failed ASSERT here ends SetUp and the test body is skipped, but TearDown still runs.
        ASSERT_TRUE(CreateMainWindow(qgapp.hInst, nullptr, SW_SHOWNORMAL));
        qgapp.hMenu = LoadMenuA(qgapp.hInst, MAKEINTRESOURCEA(MENU_SYSTEM));
        // The popup belongs to hMenu, so TearDown destroys only the parent.
        qgapp.hPopup = GetSubMenu(qgapp.hMenu, 0);
        ASSERT_TRUE(qgapp.hPopup);
        qgapp.dwFlags = SF_MENU_ALLOWED | SF_SCREEN_EFFECTS;
    }
    void TearDown() override {
        host::test::ClearUiResponders();
        DestroyMenu(qgapp.hMenu);
        DestroyWindow(qgapp.hWnd);
        UnregisterClassA("PAVO", nullptr);
        MSG m;
        // Drops messages still queued, such as a posted WM_CLOSE, so that the next test does not
        // receive them.
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        }
    }

    // Chooses item in the next menu; records what the menu showed.
    void Choose(UINT item) {
        // The states are taken inside the responder, while the menu is up and before the choice is
        // acted on. The returned id is the choice; 0 stands for a dismissed menu.
        host::test::SetMenuResponder([this, item](HMENU menu, int, int) {
            shownOpen_ = (qgapp.dwFlags & SF_MENU_OPEN) != 0;
            menu_ = menu;
            for (UINT id : {IDM_SKIP_READ, IDM_NEXT_CHOICE, IDM_HIDE_WINDOW, IDM_SAVE, IDM_WINDOWED, IDM_FULL_SCREEN,
                            IDM_SPEED_FAST, IDM_SPEED_NORMAL, IDM_SPEED_SLOW, IDM_EFFECTS_ON, IDM_EFFECTS_OFF}) {
                state_[id] = GetMenuState(menu, id, MF_BYCOMMAND);
            }
            return item;
        });
        ShowSystemMenu(10, 10);
    }
    bool Checked(UINT id) { return (state_[id] & MF_CHECKED) != 0; }
    bool Grey(UINT id) { return (state_[id] & MF_GRAYED) != 0; }

    bool shownOpen_ = false;
    HMENU menu_ = nullptr;
    std::map<UINT, UINT> state_;
};

TEST_F(UiTest, MenuItemsSetTheirRequestBits) {
    // The before and after columns leave out SF_MENU_ALLOWED, which is set for each row. Skip read
    // and next choice exclude each other. A screen mode item leaves SF_WINDOWED as it is and adds
    // only the change request, and only when the other mode is current.
    const struct {
        UINT item;
        uint32_t before, after;
    } cases[] = {
        {IDM_HIDE_WINDOW, 0, SF_HIDE_WINDOW},
        {IDM_BACKLOG, 0, SF_BACKLOG},
        {IDM_SAVE, 0, SF_SAVE_REQUEST},
        {IDM_LOAD, 0, SF_LOAD_REQUEST},
        {IDM_SKIP_READ, SF_STOP_AT_CHOICE, SF_SKIP_READ},  // turning it on clears next choice
        {IDM_SKIP_READ, SF_SKIP_READ, 0},                  // again: off
        {IDM_NEXT_CHOICE, SF_SKIP_READ, SF_STOP_AT_CHOICE},
        {IDM_NEXT_CHOICE, SF_STOP_AT_CHOICE, 0},
        {IDM_FULL_SCREEN, SF_WINDOWED, SF_WINDOWED | SF_SCREEN_MODE_CHANGE},
        {IDM_FULL_SCREEN, 0, 0},  // already full screen: nothing
        {IDM_WINDOWED, 0, SF_SCREEN_MODE_CHANGE},
        {IDM_WINDOWED, SF_WINDOWED, SF_WINDOWED},
        {IDM_EFFECTS_OFF, SF_SCREEN_EFFECTS, 0},
        {IDM_EFFECTS_ON, 0, SF_SCREEN_EFFECTS},
        {IDM_RETURN_TO_MENU, 0, SF_RETURN_TO_MENU},
        {IDM_MENU_CONTINUE, 0, 0},
        {IDM_END_CONTINUE, 0, 0},
    };
    const uint32_t kept = SF_MENU_ALLOWED;
    for (const auto& c : cases) {
        qgapp.dwFlags = kept | c.before;
        Choose(c.item);
        EXPECT_TRUE(shownOpen_) << c.item;
        // An exact comparison, so it also shows that SF_MENU_OPEN is cleared again.
        EXPECT_EQ(qgapp.dwFlags, kept | c.after) << c.item;
        EXPECT_EQ(qgapp.nSkipClicks, 0) << c.item;
    }
    EXPECT_EQ(qgapp.dwState & STATE_QUITTING, 0u);
}

TEST_F(UiTest, MenuShowsChecksAndRadioMarks) {
    // SF_SCREEN_EFFECTS is left out, so the mark belongs on the off item; speed 3 is slow.
    qgapp.dwFlags = SF_MENU_ALLOWED | SF_SKIP_READ | SF_HIDE_WINDOW | SF_WINDOWED;
    qgapp.nTextSpeed = 3;
    Choose(0);
    EXPECT_TRUE(Checked(IDM_SKIP_READ));
    EXPECT_FALSE(Checked(IDM_NEXT_CHOICE));
    EXPECT_TRUE(Checked(IDM_HIDE_WINDOW));
    EXPECT_TRUE(Checked(IDM_WINDOWED));
    EXPECT_FALSE(Checked(IDM_FULL_SCREEN));
    EXPECT_TRUE(Checked(IDM_SPEED_SLOW));
    EXPECT_FALSE(Checked(IDM_SPEED_NORMAL));
    EXPECT_TRUE(Checked(IDM_EFFECTS_OFF));
    EXPECT_FALSE(Checked(IDM_EFFECTS_ON));
}

TEST_F(UiTest, MaskGreysItemsAndGreyItemsCannotBeChosen) {
    qgapp.dwMenuMask = SF_SAVE_REQUEST | 0x10000;
    // The responder returns the grey id all the same; the menu has to refuse it, so no save
    // request appears.
    Choose(IDM_SAVE);
    EXPECT_TRUE(Grey(IDM_SAVE));
    EXPECT_TRUE(Grey(IDM_WINDOWED));
    EXPECT_TRUE(Grey(IDM_FULL_SCREEN));
    EXPECT_FALSE(Grey(IDM_LOAD));
    EXPECT_EQ(qgapp.dwFlags & SF_SAVE_REQUEST, 0u);
    EXPECT_EQ(qgapp.nSkipClicks, 1);  // a grey choice dismisses the menu
    // Clearing the mask enables the item again.
    qgapp.dwMenuMask = 0;
    qgapp.nSkipClicks = 0;
    // The menu handle lives on between showings, so the grey state from the last one has to be
    // undone.
    Choose(IDM_SAVE);
    EXPECT_FALSE(Grey(IDM_SAVE));
    EXPECT_NE(qgapp.dwFlags & SF_SAVE_REQUEST, 0u);
    MENUITEMINFOA info{};
    qgapp.dwMenuMask = 0x4000000;
    // The result tells whether the given bit is in dwMenuMask: 0x4000000 is, 0x1000 is not.
    EXPECT_TRUE(SetMenuItemByMask(0x4000000, IDM_HOME_PAGE, &info));
    EXPECT_FALSE(SetMenuItemByMask(0x1000, IDM_SAVE, &info));
}

TEST_F(UiTest, TextSpeedChangesOnlyWhenDifferent) {
    qgapp.nTextSpeed = 2;
    // Speed 2 is already normal, so the choice raises no change flag; fast then stores 1 and
    // raises it.
    Choose(IDM_SPEED_NORMAL);
    EXPECT_EQ(qgapp.dwFlags & SF_TEXT_SPEED_CHANGED, 0u);
    Choose(IDM_SPEED_FAST);
    EXPECT_EQ(qgapp.nTextSpeed, 1);
    EXPECT_NE(qgapp.dwFlags & SF_TEXT_SPEED_CHANGED, 0u);
    EXPECT_EQ(qgapp.dwFlags & SF_MENU_OPEN, 0u);
}

TEST_F(UiTest, DismissedMenuSwallowsTheClick) {
    Choose(0);
    EXPECT_EQ(qgapp.nSkipClicks, 1);
    EXPECT_EQ(qgapp.dwFlags & SF_MENU_OPEN, 0u);
}

TEST_F(UiTest, EndGameSetsQuittingAndPostsClose) {
    Choose(IDM_END_GAME);
    EXPECT_NE(qgapp.dwState & STATE_QUITTING, 0u);
    MSG m;
    bool close = false;
    // WM_CLOSE is posted and not sent, so it waits in the queue; taking it out without dispatching
    // it leaves the window for TearDown to destroy.
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
        if (m.message == WM_CLOSE && m.hwnd == qgapp.hWnd) close = true;
    EXPECT_TRUE(close);
}

TEST_F(UiTest, HomePageFailureIsReported) {
    host::test::ClearLaunches();
    // The failed launch is still recorded, so its last argument can be checked below.
    host::test::FailCall("Launch");
    Choose(IDM_HOME_PAGE);
    host::test::ClearFailures();
    const auto launches = host::test::Launches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].back(), PAVO_HOME_PAGE);
    ASSERT_EQ(host::test::MessageBoxes().size(), 1u);
    EXPECT_EQ(host::test::MessageBoxes()[0].text, "ウェブ起動ができません。(error=2)");
}

TEST_F(UiTest, VolumeSliderMapping) {
    // A slider position is the volume with its sign dropped, held to at most 3000: -500 opens at
    // 500 and -12000 at 3000.
    qgapp.nVolume[0] = -500;
    qgapp.nVolume[1] = -12000;  // below the slider's range
    qgapp.nVolume[2] = 0;
    std::vector<int> opened;
    host::test::SetDialogResponder([&](HWND d, UINT id) {
        EXPECT_EQ(id, 134u);
        for (int c : {IDC_VOLUME_BGM, IDC_VOLUME_SE, IDC_VOLUME_VOICE})
            opened.push_back(int(SendDlgItemMessageA(d, c, TBM_GETPOS, 0, 0)));
        EXPECT_EQ(SendDlgItemMessageA(d, IDC_VOLUME_BGM, TBM_GETRANGEMAX, 0, 0), 3000);
        EXPECT_EQ(SendDlgItemMessageA(d, IDC_VOLUME_BGM, TBM_GETLINESIZE, 0, 0), 30);
        host::test::MoveTrackbar(d, IDC_VOLUME_BGM, 3000);  // bottom: silent
        host::test::MoveTrackbar(d, IDC_VOLUME_SE, 2970);   // one step above it
        host::test::MoveTrackbar(d, IDC_VOLUME_VOICE, 1200);
        host::test::Click(d, IDOK);
    });
    Choose(IDM_VOLUME);
    EXPECT_EQ(opened, (std::vector<int>{500, 3000, 0}));
    // The bottom position stores VOLUME_SILENT; one line step of 30 higher stores the plain -2970.
    EXPECT_EQ(qgapp.nVolume[0], VOLUME_SILENT);
    EXPECT_EQ(qgapp.nVolume[1], -2970);
    EXPECT_EQ(qgapp.nVolume[2], -1200);
    EXPECT_EQ(qgapp.dwFlags & SF_MENU_OPEN, 0u);
}

TEST_F(UiTest, VolumeCancelRestoresAndResetStaysOpen) {
    qgapp.nVolume[0] = -700;
    qgapp.nVolume[1] = -800;
    qgapp.nVolume[2] = -900;
    // Moving a slider takes effect at once, before OK, so Cancel has to bring back the three
    // values held when the dialog opened. Reset also applies at once and moves the sliders with
    // it.
    host::test::SetDialogResponder([&](HWND d, UINT) {
        host::test::MoveTrackbar(d, IDC_VOLUME_BGM, 100);
        EXPECT_EQ(qgapp.nVolume[0], -100);
        host::test::Click(d, IDC_VOLUME_RESET);
        EXPECT_EQ(qgapp.nVolume[2], 0);
        EXPECT_EQ(SendDlgItemMessageA(d, IDC_VOLUME_VOICE, TBM_GETPOS, 0, 0), 0);
        EXPECT_TRUE(IsWindow(d));  // still open
        host::test::Click(d, IDCANCEL);
    });
    Choose(IDM_VOLUME);
    EXPECT_EQ(qgapp.nVolume[0], -700);
    EXPECT_EQ(qgapp.nVolume[1], -800);
    EXPECT_EQ(qgapp.nVolume[2], -900);
}

TEST_F(UiTest, FontListFiltersAndOkTakesTheFace) {
    // EnumFontProc is called by hand here: 1 asks for the next face, 0 stops, and the table
    // travels in the LPARAM.
    FontFaceTable table{};
    auto add = [&](const char* face) {
        LOGFONTA lf{};
        std::strcpy(lf.lfFaceName, face);
        return EnumFontProc(&lf, nullptr, 0, reinterpret_cast<LPARAM>(&table));
    };
    // Skipped faces still return 1, as a 0 would end the listing early; '@' marks faces turned for
    // vertical text.
    for (const char* skipped : {"System", "FixedSys", "Fixedsys", "Terminal", "@IPAGothic"}) EXPECT_EQ(add(skipped), 1);
    EXPECT_EQ(table.count, 0);
    EXPECT_EQ(add("IPAGothic"), 1);
    EXPECT_EQ(table.count, 1);
    table.count = FONT_FACE_MAX;
    EXPECT_EQ(add("Another"), 0);  // the table is full: the enumeration stops
    EXPECT_EQ(table.count, FONT_FACE_MAX);
    const std::string longFace(40, 'x');
    LOGFONTA lf{};
    // lf is zeroed, so 31 copied bytes leave the last of the 32 as terminator: the longest face
    // name that fits.
    std::memcpy(lf.lfFaceName, longFace.data(), 31);
    table.count = 0;
    EnumFontProc(&lf, nullptr, 0, reinterpret_cast<LPARAM>(&table));
    EXPECT_EQ(std::strlen(table.names[0]), 31u);

    std::strcpy(qgapp.lfText.lfFaceName, Utf8ToCp932("ＭＳ ゴシック").c_str());
    qgapp.lfText.lfHeight = 20;
    std::vector<std::string> faces;
    std::string sample;
    bool italicEnabled = true;
    host::test::SetDialogResponder([&](HWND d, UINT id) {
        EXPECT_EQ(id, 136u);
        const int n = int(SendDlgItemMessageA(d, IDC_FONT_LIST, LB_GETCOUNT, 0, 0));
        char text[64];
        for (int i = 0; i < n; ++i) {
            SendDlgItemMessageA(d, IDC_FONT_LIST, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text));
            faces.push_back(text);
        }
        const LRESULT sel = SendDlgItemMessageA(d, IDC_FONT_LIST, LB_GETCURSEL, 0, 0);
        // A failed ASSERT leaves the responder, and a dialog still open at that point is
        // cancelled.
        ASSERT_NE(sel, LB_ERR);
        SendDlgItemMessageA(d, IDC_FONT_LIST, LB_GETTEXT, sel, reinterpret_cast<LPARAM>(text));
        EXPECT_STREQ(text, qgapp.lfText.lfFaceName);
        sample = host::test::ShownText(d, IDC_FONT_SAMPLE);  // drawn by the posted notification
        italicEnabled = IsWindowEnabled(GetDlgItem(d, IDC_FONT_ITALIC));
        EXPECT_FALSE(host::test::Click(d, IDC_FONT_BOLD));  // disabled
        // -1 makes the search cover the list from its first entry.
        const LRESULT ipa = SendDlgItemMessageA(d, IDC_FONT_LIST, LB_FINDSTRINGEXACT, WPARAM(-1),
                                                reinterpret_cast<LPARAM>("IPAMincho"));
        ASSERT_NE(ipa, LB_ERR);
        host::test::SelectListItem(d, IDC_FONT_LIST, int(ipa));
        host::test::Click(d, IDOK);
    });
    Choose(IDM_FONT);
    EXPECT_FALSE(faces.empty());
    for (const std::string& f : faces) {
        EXPECT_NE(f[0], '@') << f;
        EXPECT_NE(f, "System");
        EXPECT_NE(f, "Terminal");
    }
    EXPECT_EQ(Cp932ToUtf8(sample), "Aaあぁアｱ嗚呼");
    EXPECT_FALSE(italicEnabled);
    EXPECT_STREQ(qgapp.lfText.lfFaceName, "IPAMincho");
    EXPECT_EQ(qgapp.lfText.lfHeight, 20);
    // SetUp zeroed lfWeight, so FW_NORMAL was written on the way through the dialog, while the
    // height of 20 is kept.
    EXPECT_EQ(qgapp.lfText.lfWeight, FW_NORMAL);
}

TEST_F(UiTest, FontCancelKeepsTheFace) {
    std::strcpy(qgapp.lfText.lfFaceName, "IPAGothic");
    host::test::SetDialogResponder([&](HWND d, UINT) {
        const LRESULT ipa = SendDlgItemMessageA(d, IDC_FONT_LIST, LB_FINDSTRINGEXACT, WPARAM(-1),
                                                reinterpret_cast<LPARAM>("IPAMincho"));
        host::test::SelectListItem(d, IDC_FONT_LIST, int(ipa));
    });  // left open: cancelled
    Choose(IDM_FONT);
    EXPECT_STREQ(qgapp.lfText.lfFaceName, "IPAGothic");
}

TEST_F(UiTest, VersionDialogShowsTheIconAndCloses) {
    for (HINSTANCE edition : {resources::StandardEdition(), resources::SimpleEdition()}) {
        UINT seen = 0;
        std::string text;
        HICON icon = nullptr;
        // Installed anew on each pass because it holds references to this pass's locals.
        host::test::SetDialogResponder([&](HWND d, UINT id) {
            seen = id;
            text = host::test::ShownText(d, 1001);
            icon = reinterpret_cast<HICON>(SendDlgItemMessageA(d, IDC_VERSION_ICON, STM_GETICON, 0, 0));
            host::test::Click(d, IDOK);
        });
        EXPECT_EQ(DialogBoxParamA(edition, MAKEINTRESOURCEA(DIALOG_VERSION), qgapp.hWnd, VersionDlgProc, 0), IDOK);
        EXPECT_EQ(seen, 103u);
        EXPECT_EQ(text, "pavo Version 2.0");
        ASSERT_TRUE(icon) << edition->name;
        // Loading the icon again has to give the same handle, which shows that the dialog took the
        // icon of its own edition.
        EXPECT_EQ(icon, LoadIconA(edition, MAKEINTRESOURCEA(ICON_MAIN)));
        EXPECT_EQ(GetIconResource(icon)->id, ICON_MAIN);
    }
}

TEST_F(UiTest, MainWindowOpensTheMenuAndTheDialogs) {
    bool menuOpen = false;
    host::test::SetMenuResponder([&](HMENU menu, int, int) {
        menuOpen = menu == qgapp.hPopup && (qgapp.dwFlags & SF_MENU_OPEN);
        return UINT(IDM_BACKLOG);
    });
    // SendMessageA returns after the message is handled, so the menu has been shown and answered
    // by the next line.
    SendMessageA(qgapp.hWnd, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(5, 6));
    EXPECT_TRUE(menuOpen);
    EXPECT_NE(qgapp.dwFlags & SF_BACKLOG, 0u);
    // A blocked menu leaves the right button to the scripts.
    menuOpen = false;
    qgapp.dwFlags |= SF_MENU_BLOCKED;
    SendMessageA(qgapp.hWnd, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(5, 6));
    EXPECT_FALSE(menuOpen);

    std::vector<UINT> dialogs;
    host::test::SetDialogResponder([&](HWND d, UINT id) {
        dialogs.push_back(id);
        host::test::Click(d, IDOK);
    });
    SendMessageA(qgapp.hWnd, WM_COMMAND, CMD_VERSION, 0);
    SetAccessCodeDialog(VersionDlgProc);  // any procedure that closes on OK
    // Alt+K opens the dialog with the procedure set above.
    SendMessageA(qgapp.hWnd, WM_SYSKEYDOWN, 'K', 0);
    // TearDown does not touch this link, so it is cleared here for the tests that follow.
    SetAccessCodeDialog(nullptr);
    EXPECT_EQ(dialogs, (std::vector<UINT>{DIALOG_VERSION, DIALOG_ACCESS_CODE}));
}

// ---- name entry

struct Names {
    // Static, since the lambdas in NameEntryTest::SetUp capture nothing; it outlives a test, so
    // SetUp fills it again. Slot 0 is the family name, slot 1 the given name.
    static inline std::string slot[2];
};

class NameEntryTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        Names::slot[0] = Utf8ToCp932("山田");
        Names::slot[1] = Utf8ToCp932("太郎");
        NameLinks().GetNameSlot = [](int s, char* out, size_t size) {
            CopyText(out, size, Names::slot[s].c_str());
            return true;
        };
        NameLinks().SetNameSlot = [](int s, const char* text) { Names::slot[s] = text; };
    }
    void TearDown() override {
        // Puts the links back to their defaults so that no later test reaches Names through them.
        NameLinks() = NameEntryLinks{};
        UiTest::TearDown();
    }
    // Opens the dialog, notes what it showed, types both names and presses one button. TypeText
    // replaces what a field held. If the press does not close the dialog, it is cancelled once the
    // responder returns, so the result is IDCANCEL.
    INT_PTR Run(const std::string& family, const std::string& given, int press) {
        host::test::SetDialogResponder([=, this](HWND d, UINT id) {
            EXPECT_EQ(id, 144u);
            shown_[0] = host::test::ShownText(d, IDC_NAME_FAMILY);
            shown_[1] = host::test::ShownText(d, IDC_NAME_GIVEN);
            imeOpen_ = ImmGetOpenStatus(ImmGetContext(GetDlgItem(d, IDC_NAME_FAMILY)));
            GetObjectA(reinterpret_cast<HFONT>(SendDlgItemMessageA(d, IDC_NAME_GIVEN, WM_GETFONT, 0, 0)),
                       sizeof font_, &font_);
            host::test::TypeText(d, IDC_NAME_FAMILY, family);
            host::test::TypeText(d, IDC_NAME_GIVEN, given);
            host::test::Click(d, press);
        });
        return DialogBoxParamA(qgapp.hInst, MAKEINTRESOURCEA(144), qgapp.hWnd, NameEntryDlgProc, 0);
    }
    std::string shown_[2];
    BOOL imeOpen_ = FALSE;
    LOGFONTA font_{};
};

TEST_F(NameEntryTest, FullWidthNamesAreStored) {
    // The given name is 6 characters of 2 bytes, 12 in all, so the field keeps the first 4
    // characters.
    EXPECT_EQ(Run(Utf8ToCp932("ＡＢＣ"), Utf8ToCp932("花子さんです"), IDOK), IDOK);
    EXPECT_EQ(Cp932ToUtf8(shown_[0]), "山田");
    EXPECT_EQ(Cp932ToUtf8(shown_[1]), "太郎");
    EXPECT_TRUE(imeOpen_);
    EXPECT_EQ(Cp932ToUtf8(font_.lfFaceName), "ＭＳ Ｐゴシック");  // the template's font, 24 points
    // 24 points at 96 dots an inch are 24 * 96 / 72 = 32 pixels; the minus sign means character
    // height.
    EXPECT_EQ(font_.lfHeight, -32);
    EXPECT_EQ(Cp932ToUtf8(Names::slot[0]), "ＡＢＣ");
    EXPECT_EQ(Cp932ToUtf8(Names::slot[1]), "花子さん");  // the field holds 8 bytes
    EXPECT_TRUE(host::test::MessageBoxes().empty());
}

TEST_F(NameEntryTest, EmptyFieldClearsItsName) {
    // Empty text counts as full-width, so it passes the check and is stored.
    EXPECT_EQ(Run("", Utf8ToCp932("次郎"), IDOK), IDOK);
    EXPECT_EQ(Names::slot[0], "");
    EXPECT_EQ(Cp932ToUtf8(Names::slot[1]), "次郎");
}

TEST_F(NameEntryTest, HalfWidthIsRefusedAndTheFirstNameStays) {
    // The fields are checked and stored one after the other, so the family name is already in its
    // slot when the given name is refused, and the cancel does not take it back.
    EXPECT_EQ(Run(Utf8ToCp932("ＡＢ"), "ab", IDOK), IDCANCEL);  // kept open, then cancelled
    ASSERT_FALSE(host::test::MessageBoxes().empty());
    EXPECT_EQ(host::test::MessageBoxes()[0].text, "全角文字を入れてください");
    EXPECT_EQ(Cp932ToUtf8(Names::slot[0]), "ＡＢ");
    EXPECT_EQ(Cp932ToUtf8(Names::slot[1]), "太郎");
}

TEST_F(NameEntryTest, CancelKeepsBothNames) {
    EXPECT_EQ(Run(Utf8ToCp932("ＸＸ"), Utf8ToCp932("ＹＹ"), IDCANCEL), IDCANCEL);
    EXPECT_EQ(Cp932ToUtf8(Names::slot[0]), "山田");
    EXPECT_EQ(Cp932ToUtf8(Names::slot[1]), "太郎");
}

// Typing through the input method: a composition shows in the field but is not its text; a
// commit enters it as far as the 8 bytes let it; Esc drops a composition and leaves the
// dialog open; a composition left at OK is not stored.
TEST_F(NameEntryTest, InputMethodComposesAndCommitsIntoTheFields) {
    // Injected events wait until DeliverInput hands them on.
    auto compose = [](const char* utf8) {
        host::test::InjectComposition(utf8);
        host::test::DeliverInput();
    };
    std::string composed, shown;
    host::test::SetDialogResponder([&](HWND d, UINT) {
        compose("すずき");
        composed = host::test::ComposedText(d, IDC_NAME_FAMILY);
        shown = host::test::ShownText(d, IDC_NAME_FAMILY);
        // The field already holds 山田, 4 of its 8 bytes, so of the 8 bytes committed only 鈴木 fits.
        host::test::InjectCommit("鈴木さん");
        host::test::DeliverInput();

        // The composition goes to the field with the focus, so the focus moves first.
        SetFocus(GetDlgItem(d, IDC_NAME_GIVEN));
        compose("はなこ");
        host::Event esc;
        esc.type = host::Event::Type::Key;
        esc.vk = VK_ESCAPE;
        esc.down = true;
        host::test::Inject(esc);
        host::test::DeliverInput();
        EXPECT_EQ(host::test::ComposedText(d, IDC_NAME_GIVEN), "");
        // Composing again after Esc needs a dialog that is still open; this text is uncommitted
        // when OK is pressed, so slot 1 keeps 太郎.
        compose("じろう");
        host::test::Click(d, IDOK);
    });
    EXPECT_EQ(DialogBoxParamA(qgapp.hInst, MAKEINTRESOURCEA(144), qgapp.hWnd, NameEntryDlgProc, 0), IDOK);
    EXPECT_EQ(Cp932ToUtf8(composed), "すずき");
    EXPECT_EQ(Cp932ToUtf8(shown), "山田");
    EXPECT_EQ(Cp932ToUtf8(Names::slot[0]), "山田鈴木");
    EXPECT_EQ(Cp932ToUtf8(Names::slot[1]), "太郎");
    EXPECT_TRUE(host::test::MessageBoxes().empty());
}

TEST(NameEntry, IsAllFullWidth) {
    // A lead byte takes the next byte with it, whatever that is in the rows shown; 0x80 and 0xA0
    // count as lead bytes while 0xB1 does not. One literal is split before its letter a because a
    // hex escape would otherwise read on into that letter.
    const struct {
        const char* text;
        bool full;
    } cases[] = {
        {"", true},
        {"\x82\xa0\x82\xa2", true},   // あい
        {"\x82\xa0" "a", false},      // あa
        {"\xb1", false},              // ｱ (half-width katakana)
        {"\x81\x40", true},           // full-width blank
        {"\xe0\x01", true},           // a lead byte from 0xE0 takes any second byte
        {"\x82", false},              // a lead byte at the end
        {"\x80\x41", true},
        {"\xa0\x41", true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsAllFullWidth(c.text), c.full) << Cp932ToUtf8(c.text);
    // Null is refused, although empty text passes.
    EXPECT_FALSE(IsAllFullWidth(nullptr));
}

}  // namespace
