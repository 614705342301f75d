// The demo game, written by make_demo with the settings tools/demo uses, played headless by the
// real program in its self-check mode: it makes its own choices and reports each step.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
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

// The demo game written into a fresh folder and played in self-check mode by one program;
// the reports of its message boxes, without the caption.
struct DemoRun {
    TempDir home, game;
    int rc = -1;
    std::vector<std::string> reports;
    std::string stderrText;

    void Play(const std::string& program, const std::string& caption, const std::vector<std::string>& env) {
        // The settings as tools/demo writes them.
        const std::string script = ReadAll(std::string(PAVO_SOURCE_DIR) + "/tools/demo");
        const size_t from = script.find("<<'INI'\n"), to = script.find("\nINI\n");
        ASSERT_NE(from, std::string::npos);
        ASSERT_NE(to, std::string::npos);
        game.Write("etc/pavo.ini", script.substr(from + 8, to - from - 7));
        const std::string bin = PAVO_BINARY_DIR;
        ASSERT_EQ(Spawn(bin + "/tools/demogame/make_demo", {game.path()}, {}, game.path(), home / "make.txt"), 0)
            << ReadAll(home / "make.txt");
        for (const char* f : {"data/startup.bin", "data/graph.arc", "data/sound.arc"})
            EXPECT_TRUE(FileExists(game / f)) << f;
        game.Write("selfcheck.txt", "");

        // The game quits by itself; the close request is only a bound.
        std::vector<std::string> all{"PAVO_HOST=headless", "PAVO_HEADLESS_CLOSE_MS=600000",
                                     "PAVO_HEADLESS_LOG=" + (home / "window.log"),
                                     "XDG_CONFIG_HOME=" + (home / "config"), "XDG_RUNTIME_DIR=" + home.path()};
        all.insert(all.end(), env.begin(), env.end());
        rc = Spawn(bin + "/apps/" + program, {}, all, game.path(), home / "stderr.txt");
        EXPECT_EQ(ReadAll(home / "window.log"), "open " + caption + "\nclose\n");

        // Every message box is one of the game's reports, in order.
        stderrText = ReadAll(home / "stderr.txt");
        const std::string prefix = "[" + caption + "] demo: ";
        for (const std::string& line : Lines(stderrText)) {
            if (line.compare(0, prefix.size(), prefix) == 0) reports.push_back(line.substr(prefix.size()));
            else reports.push_back("not a report: " + line);
        }
    }
};

// The reports of a run that went through every step.
void ExpectEveryStep(const DemoRun& run) {
    EXPECT_EQ(run.rc, 0);
    const std::vector<std::string>& reports = run.reports;
    ASSERT_EQ(reports.size(), 8u) << run.stderrText;
    EXPECT_EQ(reports[0], "pictures shown");
    EXPECT_EQ(reports[1], "message window open");
    EXPECT_EQ(reports[2], "choice offered");
    // The counter saved in slot 1 comes back from the load; the save went through.
    EXPECT_EQ(reports[3], "saved 1 loaded 1 status 0");
    EXPECT_TRUE(FileExists(run.game / "save01.dat"));
    EXPECT_EQ(reports[4], "choice offered");
    // Four final scores that keep the table's total, less riichi sticks left on the table.
    std::istringstream match(reports[5]);
    std::string w1, w2;
    long s[4] = {};
    match >> w1 >> w2 >> s[0] >> s[1] >> s[2] >> s[3];
    EXPECT_EQ(w1 + " " + w2, "match over");
    EXPECT_FALSE(match.fail()) << reports[5];
    const long total = s[0] + s[1] + s[2] + s[3];
    EXPECT_LE(total, 100000) << reports[5];
    EXPECT_EQ((100000 - total) % 1000, 0) << reports[5];
    EXPECT_NE(reports[5], "match over 25000 25000 25000 25000");  // the game was played
    EXPECT_EQ(reports[6], "choice offered");
    EXPECT_EQ(reports[7], "done");
}

TEST(DemoGame, PlaysThroughPicturesWindowChoiceSaveLoadAndAMatch) {
    DemoRun run;
    run.Play("nurupeko", "ぬるぺこ！体験版", {});
    ExpectEveryStep(run);
}

// The simple edition plays the same game at every desktop depth; its notice comes first, and
// its last frame shows the pictures.
class LiteDemo : public ::testing::TestWithParam<int> {};

TEST_P(LiteDemo, PlaysThroughAndShowsThePictures) {
    DemoRun run;
    run.Play("nurupeko_lite", "rova！zeziru",
             {"PAVO_HEADLESS_BPP=" + std::to_string(GetParam()), "PAVO_HEADLESS_FRAME=" + (run.home / "frame.ppm")});
    ASSERT_FALSE(run.reports.empty());
    // The edition notice: its first line, then the line it wraps to.
    EXPECT_EQ(run.reports[0].find("not a report: [rova！zeziru] Direct3D"), 0u) << run.reports[0];
    run.reports.erase(run.reports.begin(), run.reports.begin() + std::min<size_t>(2, run.reports.size()));
    ExpectEveryStep(run);

    const std::string ppm = ReadAll(run.home / "frame.ppm");
    const std::string header = "P6\n640 480\n255\n";
    ASSERT_EQ(ppm.compare(0, header.size(), header), 0);
    ASSERT_EQ(ppm.size(), header.size() + 640u * 480u * 3u);
    // Pixels of the title's gold frame, of the tiles' ivory faces and of the green cloth, each
    // within the step of a 5-bit channel.
    auto count = [&](int r, int g, int b) {
        size_t n = 0;
        for (size_t i = header.size(); i + 2 < ppm.size(); i += 3)
            n += std::abs(uint8_t(ppm[i]) - r) <= 8 && std::abs(uint8_t(ppm[i + 1]) - g) <= 8 &&
                 std::abs(uint8_t(ppm[i + 2]) - b) <= 8;
        return n;
    };
    EXPECT_GT(count(210, 170, 60), 2000u);   // the frame is 4 pixels round 360 x 100
    EXPECT_GT(count(246, 240, 222), 10000u);  // seven faces of 44 x 56
    EXPECT_GT(count(10, 70, 45), 1000u);      // between and below the tiles
}

INSTANTIATE_TEST_SUITE_P(Depths, LiteDemo, ::testing::Values(16, 24, 32),
                         [](const auto& info) { return std::to_string(info.param) + "bpp"; });

}  // namespace
}  // namespace pavo::test
