// The demo game, written by make_demo with the settings tools/demo uses, played headless by the
// real program in its self-check mode: it makes its own choices and reports each step.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>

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

TEST(DemoGame, PlaysThroughPicturesWindowChoiceSaveLoadAndAMatch) {
    TempDir home, game;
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
    const int rc = Spawn(bin + "/apps/nurupeko", {},
                         {"PAVO_HOST=headless", "PAVO_HEADLESS_CLOSE_MS=600000",
                          "PAVO_HEADLESS_LOG=" + (home / "window.log"), "XDG_CONFIG_HOME=" + (home / "config"),
                          "XDG_RUNTIME_DIR=" + home.path()},
                         game.path(), home / "stderr.txt");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ReadAll(home / "window.log"), "open ぬるぺこ！体験版\nclose\n");

    // Every message box is one of the game's reports, in order.
    const std::string prefix = "[ぬるぺこ！体験版] demo: ";
    std::vector<std::string> got = Lines(ReadAll(home / "stderr.txt"));
    std::vector<std::string> reports;
    for (const std::string& line : got) {
        ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << "not a report: " << line;
        reports.push_back(line.substr(prefix.size()));
    }
    ASSERT_EQ(reports.size(), 8u) << ReadAll(home / "stderr.txt");
    EXPECT_EQ(reports[0], "pictures shown");
    EXPECT_EQ(reports[1], "message window open");
    EXPECT_EQ(reports[2], "choice offered");
    // The counter saved in slot 1 comes back from the load; the save went through.
    EXPECT_EQ(reports[3], "saved 1 loaded 1 status 0");
    EXPECT_TRUE(FileExists(game / "save01.dat"));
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

}  // namespace
}  // namespace pavo::test
