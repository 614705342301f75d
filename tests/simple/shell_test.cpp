/*
 * Runs the simple edition's program from start to end and checks where it parts from the standard
 * edition. Whole runs go through AppRun on a temporary game folder, with a close request queued
 * beforehand so that the message loop ends. Tests that need a live window call OpenWindowOf, then
 * drive the menu, the window procedure or the input object by hand and finish with CloseWindow.
 * The global qgapp and the current edition are shared by them all, so each test sets what it
 * relies on. One test starts the built program as a separate process.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/CqBup.h"
#include "core/CqIpt.h"
#include "core/app.h"
#include "core/engine.h"
#include "core/mainwnd.h"
#include "core/qgapp.h"
#include "core/sysmenu.h"
#include "platform/host/testing.h"
#include "platform/host/testing_dialogs.h"
#include "platform/win32/windows.h"
#include "resources/resources.h"
#include "simple/display_simple.h"
#include "tests/support/PcodeBuilder.h"
#include "tests/support/gamefolder.h"
#include "tests/support/support.h"
#include "vm/sysvar.h"

extern char** environ;

namespace {

using pavo::test::TempDir;

const std::string kTitle = "rova！zeziru";
const std::string kNoticeNormal =
    "Direct3D の使用を中止し、機能を一部制限します。\n（速度の低下、画像や色の乱れ等が起こる場合がございます）";
const std::string kNoticeSimple =
    "このソフトは簡易版です、通常版が動作しなかったときにご使用ください。\n"
    "（速度の低下、画像や色の乱れ等が起こる場合がございます）";

class Shell : public pavo::test::GameFolderTest {
protected:
    // The close request is queued before AppRun, which blocks in its loop and would otherwise not
    // return. It takes effect only in the loop, so start-up still runs in full.
    int RunSimple() {
        host::Event close;
        close.type = host::Event::Type::Close;
        host::test::Inject(close);
        char cmd[] = "";
        return AppRun(Edition::Simple, resources::SimpleEdition(), nullptr, cmd, SW_SHOWNORMAL);
    }
    std::vector<std::string> Boxes() {
        std::vector<std::string> out;
        // The caption is kept with the text, so a box under a wrong title fails the comparison
        // too.
        for (auto& b : host::test::MessageBoxes()) out.push_back(b.caption + ": " + b.text);
        return out;
    }
    // A run makes the edition current; then a fresh main window with the system menu.
    void OpenWindowOf(Edition edition) {
        host::test::Reset();
        host::Event close;
        close.type = host::Event::Type::Close;
        host::test::Inject(close);
        char cmd[] = "";
        HINSTANCE inst = edition == Edition::Simple ? resources::SimpleEdition() : resources::StandardEdition();
        // This run only serves to make the edition current. A failing ASSERT leaves just this
        // helper, so callers check HasFatalFailure before they go on.
        ASSERT_EQ(AppRun(edition, inst, nullptr, cmd, SW_SHOWNORMAL), 0);
        // Drops whatever the run left behind; only the fields set below count from here on.
        std::memset(&qgapp, 0, sizeof qgapp);
        // CloseWindow unregisters the class by this same name, so the two must stay equal.
        std::strcpy(qgapp.szClass, "PAVO");
        qgapp.nScreenW = 640;
        qgapp.nScreenH = 480;
        qgapp.Config.bNormalEdition = 1;
        qgapp.hInst = inst;
        ASSERT_TRUE(CreateMainWindow(inst, nullptr, SW_SHOWNORMAL));
        qgapp.hMenu = LoadMenuA(inst, MAKEINTRESOURCEA(MENU_SYSTEM));
        // The popup belongs to hMenu, so destroying hMenu in CloseWindow is enough.
        qgapp.hPopup = GetSubMenu(qgapp.hMenu, 0);
    }
    void CloseWindow() {
        // The responders capture locals of the test by reference, so they must go before the test
        // returns.
        host::test::ClearUiResponders();
        DestroyMenu(qgapp.hMenu);
        DestroyWindow(qgapp.hWnd);
        // A class can be unregistered only once its windows are gone. It has to go so that the
        // next OpenWindowOf can register the name again.
        UnregisterClassA("PAVO", nullptr);
        MSG m;
        // Messages left in the queue, such as a quit request, would otherwise reach the loop of
        // the next run.
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
};

TEST_F(Shell, EveryStartShowsTheNoticeOfTheNormalEditionSetting) {
    // Any non-zero normal_edition counts as set, and so does a missing one: no key and 5 give the
    // normal notice, 0 gives the other.
    struct Case {
        const char* settings;
        int bpp;
        std::string notice;
    } cases[] = {
        {"windowed 1\n", 32, kNoticeNormal},
        {"windowed 1\nnormal_edition 0\n", 32, kNoticeSimple},
        {"windowed 1\nnormal_edition 5\n", 16, kNoticeNormal},
        // Any depth starts; the ignored keys of the standard edition's device are no error.
        {"windowed 1\nvertex_processing 0\nuse_ti_system 1\n", 24, kNoticeNormal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        host::test::Reset();
        host::test::SetDesktop(1920, 1080, c.bpp);
        game_.Write("etc/pavo.ini", c.settings);
        EXPECT_EQ(RunSimple(), 0);
        // Comparing the whole list also proves that no second box appeared.
        EXPECT_EQ(Boxes(), std::vector<std::string>{kTitle + ": " + c.notice});
        EXPECT_EQ(qgapp.bRunning, 1);  // the loop ran
        EXPECT_EQ(qgapp.nDeskBpp, c.bpp);
        EXPECT_EQ(qgapp.hSoundEvent, nullptr);
        EXPECT_TRUE(host::test::Launches().empty());
    }
}

TEST_F(Shell, NoEventIsCreatedSoItsFailureDoesNotMatter) {
    host::test::FailCall("CreateEventA");
    EXPECT_EQ(RunSimple(), 0);
    EXPECT_EQ(qgapp.bRunning, 1);
}

TEST_F(Shell, ADirectDrawFailureEndsStartUp) {
    // Without this the run would not create a DirectDraw device, and the failure set below would
    // never be met.
    InstallSimpleDisplay();
    host::test::FailCall("DirectDrawCreateEx");
    // AppRun returns 0 for a failed start as well, so the outcome is told by bRunning and the
    // boxes.
    EXPECT_EQ(RunSimple(), 0);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{kTitle + ": " + kNoticeNormal,
                                                 kTitle + ": DirectDrawCreateEx failed (in CqDrw::Initialize)",
                                                 kTitle + ": DirectX（DirectDraw）が使用できません"}));
    EXPECT_EQ(qgapp.bRunning, 0);
    EXPECT_EQ(SimpleDisplayDevice(), nullptr);  // deleted at tear-down
    EXPECT_FALSE(host::test::Window().open);
    // Both hook sets are global and outlive the test; empty ones let the following tests run
    // without the display again.
    Engine() = EngineHooks{};
    CqBup::Links() = CqBupLinks{};
}

TEST_F(Shell, MenuGreysTheScreenEffectsOnlyInTheSimpleEdition) {
    for (Edition edition : {Edition::Standard, Edition::Simple}) {
        SCOPED_TRACE(edition == Edition::Simple ? "simple" : "standard");
        OpenWindowOf(edition);
        if (HasFatalFailure()) return;
        qgapp.dwFlags = SF_MENU_ALLOWED | SF_SCREEN_EFFECTS;
        UINT on = 0, off = 0;
        // The responder stands in for the user while the menu is open, the moment at which the
        // item states count. Returning 0 picks no item.
        host::test::SetMenuResponder([&](HMENU menu, int, int) {
            on = GetMenuState(menu, IDM_EFFECTS_ON, MF_BYCOMMAND);
            off = GetMenuState(menu, IDM_EFFECTS_OFF, MF_BYCOMMAND);
            return 0;
        });
        ShowSystemMenu(10, 10);
        const bool simple = edition == Edition::Simple;
        EXPECT_EQ((on & MF_GRAYED) != 0, simple);
        EXPECT_EQ((off & MF_GRAYED) != 0, simple);
        EXPECT_EQ((qgapp.dwMenuMask & SF_SCREEN_EFFECTS) != 0, simple);  // and it stays set
        CloseWindow();
    }
}

TEST_F(Shell, RightButtonMenuAndSoundTicksFollowTheEdition) {
    for (Edition edition : {Edition::Standard, Edition::Simple}) {
        SCOPED_TRACE(edition == Edition::Simple ? "simple" : "standard");
        OpenWindowOf(edition);
        if (HasFatalFailure()) return;
        qgapp.dwFlags = SF_MENU_ALLOWED;
        int opened = 0;
        host::test::SetMenuResponder([&](HMENU, int, int) {
            ++opened;
            return 0;
        });
        const bool simple = edition == Edition::Simple;
        // The standard edition opens the menu on the press, the simple one on the release. The
        // count therefore goes 1, 1 in the former and 0, 1 in the latter.
        MainWndProc(qgapp.hWnd, WM_RBUTTONDOWN, 0, MAKELPARAM(10, 10));
        EXPECT_EQ(opened, simple ? 0 : 1);
        MainWndProc(qgapp.hWnd, WM_RBUTTONUP, 0, MAKELPARAM(10, 10));
        EXPECT_EQ(opened, 1);
        // Blocked, neither edition opens it.
        qgapp.dwFlags |= SF_MENU_BLOCKED;
        MainWndProc(qgapp.hWnd, WM_RBUTTONDOWN, 0, MAKELPARAM(10, 10));
        MainWndProc(qgapp.hWnd, WM_RBUTTONUP, 0, MAKELPARAM(10, 10));
        EXPECT_EQ(opened, 1);

        // A sound tick inside another (a box opened in it) runs only without the event.
        static int marker;
        qgapp.pSnd = reinterpret_cast<CqSnd*>(&marker);  // only tested for null
        ASSERT_TRUE(BeginSoundTick());
        // The nested tick is refused in the standard edition, where the outer tick holds the frame
        // event. Each accepted begin needs its own end, so the second EndSoundTick runs only in
        // the simple edition.
        EXPECT_EQ(BeginSoundTick(), simple);
        if (simple) EndSoundTick();
        EndSoundTick();
        EXPECT_FALSE(IsFrameEventHeld());
        // The marker is no real sound object, so the pointer is cleared before closing the window
        // can send messages that use it.
        qgapp.pSnd = nullptr;

        CloseWindow();
    }
}

TEST_F(Shell, AGameSaveTurnsTheScreenEffectsOnOnlyInTheStandardEdition) {
    for (Edition edition : {Edition::Standard, Edition::Simple}) {
        SCOPED_TRACE(edition == Edition::Simple ? "simple" : "standard");
        host::test::Reset();
        host::Event close;
        close.type = host::Event::Type::Close;
        host::test::Inject(close);
        char cmd[] = "";
        HINSTANCE inst = edition == Edition::Simple ? resources::SimpleEdition() : resources::StandardEdition();
        ASSERT_EQ(AppRun(edition, inst, nullptr, cmd, SW_SHOWNORMAL), 0);  // makes the edition current
        std::memset(&qgapp, 0, sizeof qgapp);
        std::strcpy(qgapp.szInstall, "2004030512345678");
        qgapp.Config.nBupFileNum = 2;
        qgapp.nScreenW = 640;
        qgapp.nScreenH = 480;
        qgapp.nTextSpeed = 2;
        qgapp.nFrameMode = 2;
        // The save is made with the effects on; they are switched off before loading, so
        // afterwards only the loaded settings can have turned them on.
        qgapp.dwFlags = SF_SCREEN_EFFECTS | SF_WINDOWED;
        CqBup bup;
        ASSERT_TRUE(bup.Initialize());
        bup.CaptureState(1);
        bup.CaptureSettings(1);
        ASSERT_TRUE(bup.Save(1));
        qgapp.dwFlags = SF_WINDOWED;
        ASSERT_TRUE(bup.Load(1));
        bup.ApplySettings(1);
        EXPECT_EQ((qgapp.dwFlags & SF_SCREEN_EFFECTS) != 0, edition == Edition::Standard);
        // The windowed flag must survive the load in both editions.
        EXPECT_EQ(qgapp.dwFlags & SF_WINDOWED, uint32_t{SF_WINDOWED});
    }
}

TEST(EditionMarker, ResetHookGivesTheMarkerSet) {
    int32_t vars[256] = {};
    // Runs only the reset hooks registered for row 90, so the rest of vars stays untouched.
    auto reset90 = [&] {
        for (const SysVarHook& h : SysVarHooks())
            if (h.row == 90 && h.reset) h.reset(vars);
    };
    // 7 is neither marker value, so a hook that did nothing would be noticed.
    vars[90] = 7;
    reset90();
    EXPECT_EQ(vars[90], 0);
    SetEditionMarker(1);
    reset90();
    EXPECT_EQ(vars[90], 1);
    // The marker is global, so it goes back to 0 for later tests.
    SetEditionMarker(0);
}

// Cursor index 1 shows cursor 154 while bit 0 of its current entry's second word is clear and
// 137 while it is set; the durations in word 0 are even, so only that word makes it switch.
TEST_F(Shell, CursorIndex1SwitchesBetweenTheWindowCursors154And137) {
    OpenWindowOf(Edition::Simple);
    if (HasFatalFailure()) return;
    qgapp.nFrameMode = 1;
    CqIpt ipt;
    qgapp.pIpt = &ipt;
    const HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    const HCURSOR set = LoadCursorA(qgapp.hInst, MAKEINTRESOURCEA(CURSOR_SHAPE_SET));
    const HCURSOR clear = LoadCursorA(qgapp.hInst, MAKEINTRESOURCEA(CURSOR_SHAPE_CLEAR));
    ASSERT_NE(set, nullptr);
    ASSERT_NE(clear, nullptr);
    // After the first word come entries of duration and flag: two frames with bit 0 clear, two
    // with it set, then a jump back to entry 0. The frame of the selection counts as the first,
    // which gives clear, clear, set, set, clear.
    const uint32_t blink[] = {0x00030008u, 2, 0, 2, 1, ASEQ_JUMP, 0};
    const uint32_t once[] = {0x00020008u, 1, 1, ASEQ_STOP, 0};
    ipt.SetCursor(0, blink, sizeof blink);
    // Index 0 gets the same words as index 1 and must still show the arrow, so the switching
    // depends on the index and not on the sequence.
    ipt.SetCursor(1, blink, sizeof blink);
    ipt.SetCursor(2, once, sizeof once);
    POINT inside{10, 10}, outside{-10, 10};
    ClientToScreen(qgapp.hWnd, &inside);
    ClientToScreen(qgapp.hWnd, &outside);

    struct Case {
        uint32_t select;  // 0: none this frame
        const POINT* at;
        HCURSOR shown;
    } cases[] = {
        {1 | CURSOR_CHANGED, &inside, clear}, {0, &inside, clear},  {0, &inside, set},
        {0, &inside, set},                    {0, &inside, clear},
        {0 | CURSOR_CHANGED, &inside, arrow},  // another index runs with the arrow
        {1 | CURSOR_CHANGED, &inside, clear},  // selected again, it starts over
        {0, &inside, clear},                  {0, &inside, set},
        {CURSOR_NONE | CURSOR_CHANGED, &inside, nullptr},
        {1 | CURSOR_CHANGED, &outside, arrow},
        {2 | CURSOR_CHANGED, &inside, arrow},  // its stop deletes it: no cursor object, the arrow
        {0, &inside, arrow},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        // CURSOR_CHANGED is a bit of its own, so selecting index 0 is not zero and differs from a
        // frame without a selection.
        if (c.select) ipt.SelectCursor(c.select);
        // The position has to be set first, because PollHover chooses the cursor by where the
        // pointer is: outside the client area even index 1 gives the arrow.
        SetCursorPos(c.at->x, c.at->y);
        ipt.PollHover();
        // The window leaves the cursor to the input object.
        MainWndProc(qgapp.hWnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(qgapp.hWnd), MAKELPARAM(HTCLIENT, 0));
        EXPECT_EQ(GetCursor(), c.shown);
        EXPECT_EQ(host::test::Window().cursorVisible, c.shown != nullptr);
    }
    EXPECT_EQ(ipt.GetCursorSet().GetSlot(2), nullptr);

    // The host shows the resources' own pictures, tip at the hot spot.
    for (HCURSOR c : {set, clear}) {
        SetCursor(c);
        const host::test::CursorImage image = host::test::Window().cursor;
        EXPECT_EQ(image.width, 16);
        EXPECT_EQ(image.hotX, 0);
        EXPECT_EQ(image.hotY, 0);
        EXPECT_EQ(image.pixels.at(0), 0xFF000000u);  // the outline at the tip
        // Row 2, column 1 of a 16 pixel wide picture is index 33. It lies inside the outline,
        // where the two shapes differ in colour.
        EXPECT_EQ(image.pixels.at(2 * 16 + 1), c == set ? 0xFFF0C020u : 0xFFFFFFFFu);
    }
    // The input object is a local of this test, while qgapp lives on.
    qgapp.pIpt = nullptr;
    CloseWindow();
}

// The real program, headless, on a temporary game folder.
TEST_F(Shell, ProgramReachesTheLoopAndEndsCleanly) {
    // The loop needs a program to run; this one idles until the close request comes.
    game_.Write("data/startup.bin", pavo::test::IdleProgram());

    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.push_back(*e);
    envs.push_back("PAVO_HOST=headless");
    envs.push_back("PAVO_HEADLESS_CLOSE_MS=300");
    envs.push_back("PAVO_HEADLESS_LOG=" + (dir_ / "window.log"));
    // The pointers are taken only after the last string was added, since a growing vector may move
    // its strings and leave earlier pointers dangling.
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    // posix_spawn finds the end of the list by this null pointer.
    envp.push_back(nullptr);
    std::string path = std::string(PAVO_BINARY_DIR) + "/apps/nurupeko_lite";
    std::string errFile = dir_ / "stderr.txt";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Descriptor 2 of the child goes to a file, where the headless host's message boxes can be
    // read afterwards.
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char* argv[] = {path.data(), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    // There is no time limit here; the child ends by itself through the close request set for 300
    // ms.
    waitpid(pid, &status, 0);
    // The exit status means something only after a normal exit, so death by a signal stops the
    // test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    auto read = [](const std::string& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    // The one box is the notice; the close request arrives only in the running loop.
    EXPECT_EQ(read(errFile), "[" + kTitle + "] " + kNoticeNormal + "\n");
    EXPECT_EQ(read(dir_ / "window.log"), "open " + kTitle + "\nclose\n");
    EXPECT_TRUE(pavo::test::FileExists(game_ / "save00.dat"));
}

}  // namespace
