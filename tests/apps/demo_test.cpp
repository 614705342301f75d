// The demo game, written by make_demo with the settings tools/demo uses, played headless by the
// real program in its self-check mode: it makes its own choices and reports each step.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/support.h"

extern char** environ;

namespace pavo::test {
namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
}

// Runs a program with extra environment entries in a folder; answers its exit status.
int Spawn(const std::string& path, const std::vector<std::string>& args, const std::vector<std::string>& env,
          const std::string& cwd, const std::string& errFile) {
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.push_back(*e);
    for (const std::string& e : env) envs.push_back(e);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStore{path};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    pid_t pid;
    const int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A picture the headless backend wrote (binary PPM) as 0xRRGGBB words; empty when unreadable.
struct Shot {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
};
Shot ReadShot(const std::string& path) {
    Shot s;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maximum = 0;
    in >> magic >> s.width >> s.height >> maximum;
    in.get();
    if (!in || magic != "P6" || maximum != 255 || s.width <= 0 || s.height <= 0) return {};
    std::vector<unsigned char> rgb(size_t(s.width) * s.height * 3);
    in.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()));
    if (!in) return {};
    for (size_t i = 0; i < rgb.size(); i += 3) s.pixels.push_back(uint32_t(rgb[i]) << 16 | rgb[i + 1] << 8 | rgb[i + 2]);
    return s;
}

// The pixels of a screen rectangle that differ between two pictures (all of them when either
// is missing).
int Differing(const Shot& a, const Shot& b, int l, int t, int r, int bottom) {
    if (a.width != 640 || b.width != 640 || a.height != 480 || b.height != 480) return (r - l) * (bottom - t);
    int n = 0;
    for (int y = t; y < bottom; ++y)
        for (int x = l; x < r; ++x) n += a.pixels[size_t(y) * 640 + x] != b.pixels[size_t(y) * 640 + x];
    return n;
}

// The game folder the way tools/demo writes it, with the start program make_demo writes for the
// extra arguments.
void MakeGame(TempDir& game, TempDir& home, const std::vector<std::string>& args) {
    const std::string script = ReadAll(std::string(PAVO_SOURCE_DIR) + "/tools/demo");
    const size_t from = script.find("<<'INI'\n"), to = script.find("\nINI\n");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    game.Write("etc/pavo.ini", script.substr(from + 8, to - from - 7));
    std::vector<std::string> all{game.path()};
    all.insert(all.end(), args.begin(), args.end());
    ASSERT_EQ(Spawn(std::string(PAVO_BINARY_DIR) + "/tools/demogame/make_demo", all, {}, game.path(), home / "make.txt"),
              0)
        << ReadAll(home / "make.txt");
    game.Write("selfcheck.txt", "");
}

// Runs the standard edition headless in the folder; answers the game's reports (every message
// box must be one), each with the picture presented last when it was made.
struct GameRun {
    int status = -1;
    std::string windowLog;
    std::vector<std::string> reports;
    std::vector<Shot> shots;
};
GameRun Play(TempDir& game, TempDir& home, const std::string& name) {
    GameRun run;
    const std::string shots = home / (name + "-shots"), err = home / (name + "-stderr.txt");
    std::filesystem::create_directories(shots);
    // The game quits by itself; the close request is only a bound.
    run.status = Spawn(std::string(PAVO_BINARY_DIR) + "/apps/nurupeko", {},
                       {"PAVO_HOST=headless", "PAVO_HEADLESS_CLOSE_MS=900000", "PAVO_HEADLESS_SHOTS=" + shots,
                        "PAVO_HEADLESS_LOG=" + (home / (name + "-window.log")),
                        "XDG_CONFIG_HOME=" + (home / "config"), "XDG_RUNTIME_DIR=" + home.path()},
                       game.path(), err);
    run.windowLog = ReadAll(home / (name + "-window.log"));
    const std::string prefix = "[ぬるぺこ！体験版] demo: ";
    for (const std::string& line : Lines(ReadAll(err))) {
        EXPECT_EQ(line.compare(0, prefix.size(), prefix), 0) << "not a report: " << line;
        run.reports.push_back(line.substr(prefix.size()));
        run.shots.push_back(ReadShot(shots + "/box-" + std::to_string(run.reports.size()) + ".ppm"));
    }
    return run;
}

// The message window's rectangle, and its first two lines of text.
constexpr int kWinL = 40, kWinT = 296, kWinR = 600, kWinB = 464, kTwoLinesB = 296 + 12 + 46;

TEST(DemoGame, PlaysThroughPicturesWindowChoiceMenuSaveLoadAndAMatch) {
    TempDir home, game;
    MakeGame(game, home, {});
    if (HasFatalFailure()) return;
    for (const char* f : {"data/startup.bin", "data/graph.arc", "data/sound.arc"})
        EXPECT_TRUE(FileExists(game / f)) << f;
    const GameRun run = Play(game, home, "demo");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.windowLog, "open ぬるぺこ！体験版\nclose\n");

    const std::vector<std::string>& r = run.reports;
    ASSERT_EQ(r.size(), 17u) << ::testing::PrintToString(r);
    EXPECT_EQ(r[0], "pictures shown");
    EXPECT_EQ(r[1], "message window open");
    for (size_t i : {2u, 4u, 6u, 8u, 10u, 12u, 15u}) EXPECT_EQ(r[i], "choice offered") << i;
    // The counter saved in slot 1 comes back from the load; the save went through.
    EXPECT_EQ(r[3], "saved 1 loaded 1 status 0");
    EXPECT_TRUE(FileExists(game / "save01.dat"));
    // The system menu's save and load, on the same slot.
    EXPECT_EQ(r[5], "menu saved 2 status 0");
    EXPECT_EQ(r[7], "backlog shown");
    EXPECT_EQ(r[9], "menu loaded 2");
    // Four final scores that keep the table's total, less riichi sticks left on the table.
    std::istringstream match(r[11]);
    std::string w1, w2;
    long s[4] = {};
    match >> w1 >> w2 >> s[0] >> s[1] >> s[2] >> s[3];
    EXPECT_EQ(w1 + " " + w2, "match over");
    ASSERT_FALSE(match.fail()) << r[11];
    const long total = s[0] + s[1] + s[2] + s[3];
    EXPECT_LE(total, 100000) << r[11];
    EXPECT_EQ((100000 - total) % 1000, 0) << r[11];
    EXPECT_NE(r[11], "match over 25000 25000 25000 25000");  // the game was played
    // The menu's screen mode, twice: the game carries out each request.
    EXPECT_EQ(r[13], "screen mode full");
    EXPECT_EQ(r[14], "screen mode window");
    EXPECT_EQ(r[16], "done");

    // Each message as it looks typed into a fresh window: the greeting, the save and load, the
    // match and its final scores.
    TempDir refHome, refGame;
    MakeGame(refGame, refHome, {"--reference", std::to_string(s[0]), std::to_string(s[1]), std::to_string(s[2]),
                                std::to_string(s[3])});
    if (HasFatalFailure()) return;
    const GameRun ref = Play(refGame, refHome, "reference");
    EXPECT_EQ(ref.status, 0);
    ASSERT_EQ(ref.reports, std::vector<std::string>(4, "reference"));
    const Shot& blank = ref.shots[0];
    EXPECT_GT(Differing(ref.shots[0], ref.shots[1], kWinL, kWinT, kWinR, kWinB), 500);  // the messages differ

    // The window holds each message's glyphs and none of the one before.
    const struct {
        size_t report, reference;
    } fresh[] = {{2, 0}, {4, 1}, {11, 2}, {12, 3}};
    for (const auto& c : fresh) {
        SCOPED_TRACE(r[c.report - 1]);
        EXPECT_EQ(Differing(run.shots[c.report], ref.shots[c.reference], kWinL, kWinT, kWinR, kWinB), 0);
    }
    // The backlog shows the save and load message (its choices are lines of text there), and
    // the message it interrupted comes back as it was.
    EXPECT_EQ(Differing(run.shots[7], ref.shots[1], kWinL, kWinT, kWinR, kTwoLinesB), 0);
    EXPECT_GT(Differing(run.shots[7], run.shots[6], kWinL, kWinT, kWinR, kWinB), 500);
    EXPECT_EQ(Differing(run.shots[8], run.shots[6], kWinL, kWinT, kWinR, kWinB), 0);
    // Outside the window the scene stands as it was, after the screen-mode round too.
    for (size_t i : {12u, 13u, 14u}) EXPECT_EQ(Differing(run.shots[i], blank, 0, 0, 640, kWinT), 0) << i;
}

// The simple edition plays the same game at every desktop depth: its notice first, then the
// game's reports to the end, and its last frame shows the pictures.
class LiteDemo : public ::testing::TestWithParam<int> {};

TEST_P(LiteDemo, PlaysThroughAndShowsThePictures) {
    TempDir home, game;
    MakeGame(game, home, {});
    if (HasFatalFailure()) return;
    const std::string err = home / "stderr.txt", frame = home / "frame.ppm";
    const int status = Spawn(std::string(PAVO_BINARY_DIR) + "/apps/nurupeko_lite", {},
                             {"PAVO_HOST=headless", "PAVO_HEADLESS_CLOSE_MS=900000",
                              "PAVO_HEADLESS_BPP=" + std::to_string(GetParam()), "PAVO_HEADLESS_FRAME=" + frame,
                              "XDG_CONFIG_HOME=" + (home / "config"), "XDG_RUNTIME_DIR=" + home.path()},
                             game.path(), err);
    EXPECT_EQ(status, 0);
    const std::vector<std::string> lines = Lines(ReadAll(err));
    ASSERT_GE(lines.size(), 5u) << ReadAll(err);
    EXPECT_EQ(lines[0].find("[rova！zeziru] Direct3D"), 0u) << lines[0];
    const std::string prefix = "[rova！zeziru] demo: ";
    std::vector<std::string> reports;
    for (size_t i = 2; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].compare(0, prefix.size(), prefix), 0) << "not a report: " << lines[i];
        reports.push_back(lines[i].substr(std::min(prefix.size(), lines[i].size())));
    }
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports[0], "pictures shown");
    EXPECT_EQ(reports[1], "message window open");
    EXPECT_EQ(reports[2], "choice offered");
    EXPECT_EQ(reports.back(), "done");

    // Pixels of the title's gold frame, of the tiles' ivory faces and of the green cloth, each
    // within the step of a 5-bit channel.
    const Shot shot = ReadShot(frame);
    ASSERT_EQ(shot.width, 640);
    ASSERT_EQ(shot.height, 480);
    auto count = [&](int r, int g, int b) {
        size_t n = 0;
        for (uint32_t p : shot.pixels)
            n += std::abs(int(p >> 16 & 0xFF) - r) <= 8 && std::abs(int(p >> 8 & 0xFF) - g) <= 8 &&
                 std::abs(int(p & 0xFF) - b) <= 8;
        return n;
    };
    EXPECT_GT(count(210, 170, 60), 2000u);    // the frame is 4 pixels round 360 x 100
    EXPECT_GT(count(246, 240, 222), 10000u);  // seven faces of 44 x 56
    EXPECT_GT(count(10, 70, 45), 1000u);      // between and below the tiles
}

INSTANTIATE_TEST_SUITE_P(Depths, LiteDemo, ::testing::Values(16, 24, 32),
                         [](const auto& info) { return std::to_string(info.param) + "bpp"; });

}  // namespace
}  // namespace pavo::test
