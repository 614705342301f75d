// The real program, headless, running a start program built with the p-code builder.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/DpServer.h"
#include "tests/support/PcodeBuilder.h"
#include "tests/support/support.h"

extern char** environ;

namespace pavo::test {
namespace {

class StartProgram : public ::testing::Test {
protected:
    StartProgram() {
        game_.Write("etc/pavo.ini", "windowed 1\ninitial_program \"data\\startup.bin\"\n");
    }
    // Runs nurupeko in the game folder; answers its exit code and what it wrote to stderr.
    int Run(std::string* err, int closeMs, std::vector<std::string> args = {}) {
        std::vector<std::string> envs;
        for (char** e = environ; *e; ++e) envs.push_back(*e);
        envs.push_back("PAVO_HOST=headless");
        envs.push_back("PAVO_HEADLESS_CLOSE_MS=" + std::to_string(closeMs));
        envs.push_back("XDG_CONFIG_HOME=" + (home_ / "config"));
        envs.push_back("XDG_RUNTIME_DIR=" + home_.path());
        std::vector<char*> envp;
        for (auto& e : envs) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string path = std::string(PAVO_BINARY_DIR) + "/apps/nurupeko";
        std::string errFile = home_ / "stderr.txt";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&fa, game_.path().c_str());
        std::vector<char*> argv{path.data()};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid;
        const int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) return -1;
        int status = 0;
        waitpid(pid, &status, 0);
        std::ifstream in(errFile);
        std::stringstream s;
        s << in.rdbuf();
        *err = s.str();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    TempDir home_;
    TempDir game_;
};

TEST_F(StartProgram, ComputesReportsAndQuits) {
    // work 0 = square(6) + 6 through a procedure, reported with row 2, then row 1 quits.
    PcodeBuilder b;
    Label f = b.NewLabel();
    b.BeginMain();
    b.Lit(0);
    b.Lit(6);
    b.Call(f, 1);
    b.StoWork(0);
    b.Sys(2, {7});  // a first report before the tasks' work
    b.Drop();
    b.Lit(0);
    b.LodWork(0);
    b.SysStacked(2, 1);
    b.Drop();
    b.Sys(1);
    b.EndMain();
    b.BeginProc(f);
    b.Lod(PcodeBuilder::Arg(0, 1));
    b.Opr(OPR_DUP);
    b.Opr(OPR_MUL);
    b.Lod(PcodeBuilder::Arg(0, 1));
    b.Opr(OPR_ADD);
    b.Sto(PcodeBuilder::Result(1));
    b.Ret();
    game_.Write("data/startup.bin", b.Build());
    std::string err;
    EXPECT_EQ(Run(&err, 20000), 0);
    EXPECT_EQ(err, "[ぬるぺこ！体験版] 7\n[ぬるぺこ！体験版] 42\n") << Disassemble(b.Build());
}

// A launcher in the lobby client's role: the program started with the lobby arguments joins
// the server at row 288 without the connect dialog.
TEST_F(StartProgram, LobbyLaunchConnectsWithoutTheDialog) {
    ::test::DpServer::Options options;
    options.application = {0x3f1c6a27, 0x84d2, 0x4b1e, {0xa3, 0x5d, 0x0e, 0x72, 0x91, 0xc4, 0x5b, 0x18}};
    ::test::DpServer server(options);
    ASSERT_TRUE(server.Ok());
    PcodeBuilder b;
    b.BeginMain();
    for (int row : {288, 293}) {
        b.Sys(row);
        b.StoWork(0);
        b.Lit(0);
        b.LodWork(0);
        b.SysStacked(2, 1);
        b.Drop();
    }
    b.Sys(1);
    b.EndMain();
    game_.Write("data/startup.bin", b.Build());
    std::string err;
    EXPECT_EQ(Run(&err, 20000,
                  {"--lobby-host=" + server.Address(), "--lobby-application={3F1C6A27-84D2-4B1E-A35D-0E7291C45B18}",
                   "--lobby-player=alice"}),
              0);
    // 288 answers 1; the flags: launched by a lobby, its settings, connected.
    EXPECT_EQ(err, "[ぬるぺこ！体験版] 1\n[ぬるぺこ！体験版] " + std::to_string(0x10000 | 0x20000 | 0x200000) + "\n");
    EXPECT_TRUE(server.WaitClients(0));  // the program left when it ended

    // A malformed contract ends the program with a clear message before it starts.
    EXPECT_EQ(Run(&err, 20000, {"--lobby-host=127.0.0.1:99999"}), 2);
    EXPECT_EQ(err, "nurupeko: malformed lobby argument: --lobby-host=127.0.0.1:99999\n");
}

TEST_F(StartProgram, MissingProgramEndsStartUpWithoutAReport) {
    std::string err;
    EXPECT_EQ(Run(&err, 20000), 0);
    EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace pavo::test
