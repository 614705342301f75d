/*
 * Tests start-up, the message loop and tear-down of the application at two levels. App calls
 * AppRun inside the test process against the host test layer, then inspects qgapp, the message
 * boxes and the recorded launches. Program starts the built executables as child processes and
 * judges them by exit status, stderr and the window log. Tests that expect to reach the loop
 * arrange its end beforehand, by an injected Close event, a close delay in the environment or the
 * loss of the display.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/app.h"
#include "core/frameclock.h"
#include "core/mainwnd.h"
#include "core/qgapp.h"
#include "platform/host/testing.h"
#include "platform/win32/ole.h"
#include "platform/win32/windows.h"
#include "resources/resources.h"
#include "tests/support/PcodeBuilder.h"
#include "tests/support/gamefolder.h"
#include "tests/support/support.h"
#include "tests/apps/xdisplay.h"

// POSIX leaves the declaration of environ to the program; Spawn reads the inherited environment
// from it.
extern char** environ;

namespace {

using pavo::test::TempDir;

const std::string kTitle = "ぬるぺこ！体験版";

// A game folder, a registry and a lock folder of its own for each test.
class App : public pavo::test::GameFolderTest {
protected:
    // Writes the standard edition's registry key.
    void WriteKey(const std::string& values) {
        // The key is kept as a text file named after the title, one value per line, so it has to
        // be written before Run for the program to see it.
        dir_.Write("config/pavo/registry/HKEY_CURRENT_USER/Software/Quillon/" + kTitle + ".reg", values);
    }
    // A missing file gives an empty string, not an error.
    std::string ReadKey() {
        std::ifstream in(dir_ / ("config/pavo/registry/HKEY_CURRENT_USER/Software/Quillon/" + kTitle + ".reg"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Runs the standard edition in-process; a quit request arrives after closeMs of host time.
    int Run(Edition edition = Edition::Standard) {
        // The command line is an empty but writable array. A test that expects the loop to be
        // reached injects its Close event before calling Run.
        char cmd[] = "";
        return AppRun(edition, edition == Edition::Standard ? resources::StandardEdition() : resources::SimpleEdition(),
                      nullptr, cmd, SW_SHOWNORMAL);
    }
    // Joins caption and text with a colon, so one comparison checks both along with the number and
    // order of the boxes.
    std::vector<std::string> Boxes() {
        std::vector<std::string> out;
        for (auto& b : host::test::MessageBoxes()) out.push_back(b.caption + ": " + b.text);
        return out;
    }
};

// Shared by runs that ended normally and by runs that failed half-way: both must leave the same
// empty state.
void ExpectTornDown() {
    EXPECT_EQ(qgapp.pBup, nullptr);
    EXPECT_EQ(qgapp.hSoundEvent, nullptr);
    EXPECT_EQ(qgapp.pIpt, nullptr);
    EXPECT_EQ(qgapp.hMenu, nullptr);
    EXPECT_FALSE(IsWindow(qgapp.hWnd));
    EXPECT_FALSE(host::test::Window().open);
    EXPECT_EQ(CoInitializeCount(), 0);
    EXPECT_FALSE(IsFrameClockRunning());
    // The single-instance lock is free again.
    HANDLE m = CreateMutexA(nullptr, TRUE, "TORVA-SCRIPT-SYSTEM");
    // CreateMutexA also returns a handle when the name exists, so only the last error tells the
    // cases apart, and it must be read before another call changes it.
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // Without this the test itself would hold the lock, and the next Run would take itself for a
    // second instance.
    CloseHandle(m);
}

TEST_F(App, RunsTheLoopAndEndsOnTheQuitRequest) {
    host::Event close;
    close.type = host::Event::Type::Close;
    // The request is queued before the run starts, so the loop finds it waiting.
    host::test::Inject(close);
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(Boxes().empty());
    // bRunning stays 1 after tear-down, which marks a start-up that got through; the failing
    // starts below leave 0.
    EXPECT_EQ(qgapp.bRunning, 1);
    EXPECT_STREQ(qgapp.szClass, "PAVO");
    EXPECT_EQ(qgapp.nDeskBpp, 32);
    EXPECT_EQ(qgapp.dwFlags, SF_SCREEN_EFFECTS | SF_WINDOWED);
    EXPECT_EQ(qgapp.lfText.lfHeight, 20);
    // The source is UTF-8 while qgapp holds CP932 bytes, so the expected name is converted first.
    EXPECT_STREQ(qgapp.lfText.lfFaceName, pavo::test::Utf8ToCp932("ＭＳ ゴシック").c_str());
    EXPECT_NE(qgapp.hAccel, nullptr);
    ExpectTornDown();
    EXPECT_TRUE(host::test::Launches().empty());
}

TEST_F(App, SaveStoreWritesTheSystemDataAndTheSlotsAreRead) {
    game_.Write("etc/pavo.ini", "windowed 1\nbup_file_num 2\n");
    host::Event close;
    close.type = host::Event::Type::Close;
    host::test::Inject(close);
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(pavo::test::FileExists(game_ / "save00.dat"));
    // A second run restores it without a report; a damaged one is kept aside.
    host::test::Inject(close);
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(Boxes().empty());
    // 100 bytes of x stand for a damaged file; the third run must still end with 0 and leave
    // save00.bak behind.
    game_.Write("save00.dat", std::string(100, 'x'));
    host::test::Inject(close);
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(pavo::test::FileExists(game_ / "save00.bak"));
    ExpectTornDown();
}

// Runs the five cases twice, with and without simple_edition. No Close event is injected: each run
// has to end because its start-up fails.
TEST_F(App, EachFailingStepEndsStartUpAndTearsDown) {
    struct Case {
        const char* name;
        const char* fail;  // a failing call, or null
        int bpp;
        bool settings;
        bool handOver;  // with simple_edition 1
    } cases[] = {
        {"settings unreadable", nullptr, 32, false, false},
        {"window class", "RegisterClassExA", 32, true, true},
        {"window", "CreateWindowExA", 32, true, true},
        {"colour depth 24", nullptr, 24, true, true},
        {"event", "CreateEventA", 32, true, true},
    };
    for (const Case& c : cases) {
        for (int simple = 0; simple <= 1; ++simple) {
            // The checks below expect at most one launch and one box, so records and forced
            // failures of the previous pass must go before this one is set up.
            host::test::Reset();
            host::test::SetDesktop(1920, 1080, c.bpp);
            if (c.fail) host::test::FailCall(c.fail);
            if (c.settings) {
                // With simple at 0 the file is empty but present, so the settings still count as
                // read and only the hand-over is off.
                game_.Write("etc/pavo.ini", simple ? "simple_edition 1" : "");
            } else {
                // The return value is ignored because the second pass finds the file already gone.
                std::remove((game_ / "etc/pavo.ini").c_str());
            }
            EXPECT_EQ(Run(), 0) << c.name;
            SCOPED_TRACE(c.name);
            ExpectTornDown();
            EXPECT_EQ(qgapp.bRunning, 0);
            auto launches = host::test::Launches();
            // Compares the last 14 characters, the length of "/nurupeko_lite", so the folder does
            // not matter. The size test comes first because size() - 14 would wrap around on a
            // shorter path.
            bool launched = launches.size() == 1 && launches[0][0].size() > 13 &&
                            launches[0][0].compare(launches[0][0].size() - 14, 14, "/nurupeko_lite") == 0;
            // With the settings unreadable no launch is expected even in the simple pass, as the
            // file that would ask for it is missing.
            EXPECT_EQ(launched, c.handOver && simple) << launches.size();
            if (!c.settings) {
                EXPECT_EQ(Boxes(), std::vector<std::string>{kTitle + ": イニシャルファイルの読み込みに失敗しました"});
            } else {
                EXPECT_TRUE(Boxes().empty());
            }
        }
    }
}

TEST_F(App, SimpleEditionHandsOverToNobody) {
    game_.Write("etc/pavo.ini", "simple_edition 1");
    // The same setting and colour depth make the standard edition launch the simple one in the
    // test above; the simple edition must not launch anything in turn.
    host::test::SetDesktop(1920, 1080, 24);
    host::Event close;
    close.type = host::Event::Type::Close;
    host::test::Inject(close);
    EXPECT_EQ(Run(Edition::Simple), 0);
    EXPECT_STREQ(qgapp.szTitle, pavo::test::Utf8ToCp932("rova！zeziru").c_str());
    EXPECT_TRUE(host::test::Launches().empty());
}

TEST_F(App, SecondInstanceShowsTheBoxAndCreatesNothing) {
    // The test holds the lock itself and so plays the first instance.
    HANDLE held = CreateMutexA(nullptr, TRUE, "TORVA-SCRIPT-SYSTEM");
    game_.Write("etc/pavo.ini", "simple_edition 1");
    EXPECT_EQ(Run(), 0);
    // Released before the assertions, since a failing ASSERT returns at once and would leave the
    // lock held for later tests.
    CloseHandle(held);
    ASSERT_EQ(host::test::MessageBoxes().size(), 1u);
    auto box = host::test::MessageBoxes()[0];
    EXPECT_EQ(box.text, "すでに起動中です。　　");
    EXPECT_EQ(box.caption, "多重起動");
    EXPECT_EQ(box.style, 0x30u);
    EXPECT_FALSE(host::test::Window().open);
    EXPECT_EQ(CoInitializeCount(), 0);
    EXPECT_TRUE(host::test::Launches().empty());
}

TEST_F(App, RegistryGivesPathsAndTheInstallStampIsWrittenOnce) {
    std::string src = dir_ / "data";
    // SRCPATH carries a "REG_SZ " prefix inside its data and DSTPATH does not; the checks below
    // expect plain paths from both.
    WriteKey("SRCPATH=sz:REG_SZ " + src + "\nDSTPATH=sz:" + game_.path() + "\nINSTALL=sz:Quillon\n");
    host::Event close;
    close.type = host::Event::Type::Close;
    host::test::Inject(close);
    Run();
    EXPECT_STREQ(qgapp.szSrcPath, src.c_str());
    EXPECT_STREQ(qgapp.szPath[0], src.c_str());
    EXPECT_STREQ(qgapp.szDstPath, game_.path().c_str());
    // The placeholder in INSTALL has 7 characters, so a length of 16 already shows that it was
    // replaced.
    ASSERT_EQ(std::strlen(qgapp.szInstall), 16u);
    std::string stamp = qgapp.szInstall;
    // Finding the stamp in the key file shows that it was written back and not just kept in
    // memory.
    EXPECT_NE(ReadKey().find("INSTALL=sz:" + stamp), std::string::npos);
    host::test::Inject(close);
    Run();
    EXPECT_STREQ(qgapp.szInstall, stamp.c_str());  // left unchanged on later runs
}

TEST_F(App, MissingKeyLeavesPathsEmpty) {
    // No key is written here, and the run must then make no install stamp either.
    host::Event close;
    close.type = host::Event::Type::Close;
    host::test::Inject(close);
    Run();
    EXPECT_STREQ(qgapp.szSrcPath, "");
    EXPECT_STREQ(qgapp.szInstall, "");
}

// The real program, headless, on a temporary game folder.
class Program : public App {
protected:
    // Starts path with argv and the environment with env; stderr goes to errFile, fd 3 to fd3 (when
    // not negative).
    static pid_t Spawn(const std::string& path, std::vector<std::string> argv, const std::vector<std::string>& env,
                       const std::string& errFile, int fd3 = -1) {
        // env's values replace the inherited ones of the same name.
        std::vector<std::string> envs = env;
        for (char** e = environ; *e; ++e) {
            std::string_view inherited(*e);
            // The name keeps its '=', so "DISPLAY=" cannot match a longer name that merely begins
            // the same way. For an entry without '=', npos + 1 wraps to 0 and the name is empty;
            // it then matches any override and the entry is dropped if env has one.
            std::string_view name = inherited.substr(0, inherited.find('=') + 1);
            if (std::none_of(env.begin(), env.end(), [&](const std::string& v) { return v.starts_with(name); }))
                envs.emplace_back(inherited);
        }
        // The pointers are taken once envs has stopped growing, because a later reallocation would
        // move the strings and leave them dangling.
        std::vector<char*> envp, args;
        for (auto& e : envs) envp.push_back(e.data());
        envp.push_back(nullptr);
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Descriptor 3 is set up in the child only; the caller keeps its own copy of fd3 and has
        // to close it.
        if (fd3 >= 0) posix_spawn_file_actions_adddup2(&fa, fd3, 3);
        pid_t pid;
        int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        // posix_spawn returns an error number instead of setting errno, and pid is not meaningful
        // when it fails.
        return rc == 0 ? pid : -1;
    }
    // Blocks until the child has ended. A result of -1 means that it did not start, in which case
    // err is left untouched, or that a signal ended it.
    int Start(const std::string& exe, const std::vector<std::string>& env, std::string* err) {
        std::string path = std::string(PAVO_BINARY_DIR) + "/apps/" + exe;
        pid_t pid = Spawn(path, {path}, env, dir_ / "stderr.txt");
        if (pid < 0) return -1;
        int status = 0;
        waitpid(pid, &status, 0);
        *err = ReadFile(dir_ / "stderr.txt");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void WriteIdleProgram() { game_.Write("data/startup.bin", pavo::test::IdleProgram()); }
    std::string Log() { return ReadFile(dir_ / "window.log"); }
};

TEST_F(Program, ReachesTheMessageLoopAndEndsCleanlyOnTheQuitRequest) {
    WriteIdleProgram();
    std::string err;
    int rc = Start("nurupeko", {"PAVO_HOST=headless", "PAVO_HEADLESS_CLOSE_MS=300",
                                "PAVO_HEADLESS_LOG=" + (dir_ / "window.log")},
                   &err);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(err, "");
    // The close request is delivered only by the running message loop.
    EXPECT_EQ(Log(), "open " + kTitle + "\nclose\n");
}

TEST_F(Program, SecondInstanceIsTold) {
    // The lock is held by this process and must be seen by the child, so it has to work across
    // processes.
    HANDLE held = CreateMutexA(nullptr, TRUE, "TORVA-SCRIPT-SYSTEM");
    std::string err;
    int rc = Start("nurupeko", {"PAVO_HOST=headless", "PAVO_HEADLESS_CLOSE_MS=300",
                                "PAVO_HEADLESS_LOG=" + (dir_ / "window.log")},
                   &err);
    CloseHandle(held);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(err, "[多重起動] すでに起動中です。　　\n");
    // No window was opened; a log file that was not created reads as empty too.
    EXPECT_EQ(Log(), "");
}

TEST_F(Program, FailedStartHandsOverToTheSimpleEdition) {
    game_.Write("etc/pavo.ini", "simple_edition 1");
    std::string err;
    int rc = Start("nurupeko", {"PAVO_HOST=headless", "PAVO_HEADLESS_BPP=24", "PAVO_HEADLESS_CLOSE_MS=100",
                                "PAVO_HEADLESS_LOG=" + (dir_ / "window.log")},
                   &err);
    EXPECT_EQ(rc, 0);
    // The simple edition runs after the standard one has gone (it too fails on 24 bits).
    std::string want = "open " + kTitle + "\nclose\nopen rova！zeziru\nclose\n";
    // Start waits just for the standard edition, and the simple one it launched may still be
    // running. The log is polled up to 100 times at 20 ms, about two seconds, and the check below
    // then reports any difference.
    for (int i = 0; i < 100 && Log() != want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Log(), want);
}

// Both programs on an X display that goes away while they run: each ends with status 1 and says why.
TEST_F(Program, LosingTheDisplayEndsTheProgramWithStatusOne) {
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    WriteIdleProgram();
    for (const char* exe : {"nurupeko", "nurupeko_lite"}) {
        SCOPED_TRACE(exe);
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        // -displayfd: the server picks a free display and writes its number.
        pid_t server = Spawn("/usr/bin/Xvfb", {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0",
                                               "800x600x24"},
                             {}, dir_ / "xvfb.txt", pipeFds[1]);
        // The parent must drop its write end, or the read loop below would never see end of file
        // if the server died without writing a number.
        close(pipeFds[1]);
        ASSERT_GT(server, 0);
        std::string number;
        char c;
        while (read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
        close(pipeFds[0]);
        // An empty number means that the server gave no display; its stderr goes into the failure
        // message.
        ASSERT_FALSE(number.empty()) << ReadFile(dir_ / "xvfb.txt");

        std::string path = std::string(PAVO_BINARY_DIR) + "/apps/" + exe;
        pid_t program = Spawn(path, {path}, {"DISPLAY=:" + number, "PAVO_HOST=sdl", "SDL_AUDIODRIVER=dummy"},
                              dir_ / "stderr.txt");
        ASSERT_GT(program, 0);
        // An EXPECT, not an ASSERT, so that a missing window still lets the code below end and
        // reap both children.
        EXPECT_TRUE(pavo::test::WaitForTopWindow(":" + number, 20000)) << "no window";
        kill(server, SIGTERM);
        // Waiting for the server makes sure that the display is gone before the time allowed to
        // the program starts.
        waitpid(server, nullptr, 0);

        int status = 0;
        pid_t ended = 0;
        // waitpid with WNOHANG returns 0 while the program runs; 400 rounds of 50 ms allow about
        // 20 seconds.
        for (int i = 0; i < 400 && ended == 0; ++i) {
            ended = waitpid(program, &status, WNOHANG);
            if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (ended == 0) {
            // FAIL leaves the test at once, so the hanging program is killed and reaped first.
            kill(program, SIGKILL);
            waitpid(program, nullptr, 0);
            FAIL() << "still running after the display went away: " << ReadFile(dir_ / "stderr.txt");
        }
        // Death by a signal is a failure here: the program has to notice the loss and exit by
        // itself.
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_NE(ReadFile(dir_ / "stderr.txt").find("pavo: the connection to the display was lost"),
                  std::string::npos)
            << ReadFile(dir_ / "stderr.txt");
    }
}

}  // namespace
