/*
 * Runs CqFile against real files in a temporary directory, covering the path search, windowed
 * reads, positioned writes and the whole-file helpers. The fixture makes that directory current
 * and resets the host, so a test can check both the returned result and the message boxes it
 * caused.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/CqFile.h"
#include "core/base.h"
#include "core/qgapp.h"
#include "platform/host/testing.h"
#include "tests/support/support.h"

namespace {

using pavo::test::TempDir;

class File : public ::testing::Test {
protected:
    void SetUp() override {
        host::test::Reset();
        std::memset(&qgapp, 0, sizeof qgapp);
        dir_.Write("data/bgm/01.ogg", "music");
        dir_.Write("extra/se/02.wav", "effect");
        dir_.Write("top.bin", "0123456789");
    }
    // Must stay declared before cwd_, which needs its path and is destroyed first.
    TempDir dir_;
    pavo::test::ScopedCwd cwd_{dir_.path()};
};

TEST_F(File, OpenTriesTheNameThenEachSearchPath) {
    CqFile f;
    f.SetPath(0, "data");
    f.SetPath(1, "extra");
    struct Case {
        const char* name;
        bool found;
    } cases[] = {{"top.bin", true}, {"bgm\\01.ogg", true}, {"se\\02.wav", true}, {"bgm\\02.ogg", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(f.Open(c.name), c.found) << c.name;
        if (c.found) {
            // The name kept is the one asked for, not the path where the file was found.
            EXPECT_STREQ(f.GetName(), c.name);
        }
    }
    CqFile bare;
    EXPECT_FALSE(bare.Exists("bgm\\01.ogg"));  // no search paths
    EXPECT_EQ(bare.GetPath(2), nullptr);
    EXPECT_TRUE(host::test::MessageBoxes().empty());
}

TEST_F(File, ReadWindowZeroFillsOrWraps) {
    CqFile f;
    ASSERT_TRUE(f.Open("top.bin"));
    f.SetBase(2);
    // The window covers file offsets 2 to 7. Reading 10 bytes from position 2 finds 4567 before
    // its end: with a last argument of 0 the other 6 bytes become zeros and the count is 4, with 1
    // the read starts over at the window's beginning and the count is 10.
    f.SetLength(6);  // "234567"
    char buf[10];
    int32_t count = -1;
    ASSERT_TRUE(f.Read(2, buf, 10, &count, 0));
    EXPECT_EQ(count, 4);
    EXPECT_EQ(std::string(buf, 10), std::string("4567") + std::string(6, '\0'));
    ASSERT_TRUE(f.Read(2, buf, 10, &count, 1));
    EXPECT_EQ(count, 10);
    EXPECT_EQ(std::string(buf, 10), "4567234567");
    EXPECT_EQ(f.Seek(6 + 3), 3);  // positions wrap inside the window
    EXPECT_EQ(f.Seek(-1), 3);     // negative: where we are
    // INT32_MAX % 6 is 1. The position has to wrap before the base of 2 is added, or the sum would
    // overflow int32_t.
    EXPECT_EQ(f.Seek(INT32_MAX), INT32_MAX % 6);
    ASSERT_TRUE(f.Read(INT32_MAX, buf, 1, &count, 0));  // any position lands in the window
    EXPECT_EQ(count, 1);

    f.SetLength(0);  // a looping read of an empty window must not hang
    ASSERT_TRUE(f.Read(0, buf, 4, &count, 1));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));
}

TEST_F(File, ReadFailuresAreReported) {
    CqFile f;
    char buf[4];
    EXPECT_FALSE(f.Read(0, buf, 4, nullptr, 0));  // not open
    ASSERT_TRUE(f.Open("top.bin"));
    EXPECT_FALSE(f.Read(0, nullptr, 4, nullptr, 0));
    EXPECT_FALSE(f.Read(0, buf, 0, nullptr, 0));
    f.SetLength(100);  // a window past the end of the file: a short read
    // Cleared so that entry 0 below is the box of the short read.
    host::test::ClearMessageBoxes();
    char big[100];
    // The file holds 10 bytes, so ReadFile itself succeeds and the byte count alone reveals the
    // failure.
    EXPECT_FALSE(f.Read(0, big, 100, nullptr, 0));
    EXPECT_EQ(host::test::MessageBoxes().at(0).text, "top.bin ReadFile failed (rdBytes != 100)");
    host::test::FailCall("ReadFile");
    EXPECT_FALSE(f.Read(0, buf, 4, nullptr, 0));
    EXPECT_EQ(host::test::MessageBoxes().back().text, "top.bin ReadFile failed");
}

TEST_F(File, WritesOnACreatedFileLandWhereAsked) {
    CqFile f;
    ASSERT_TRUE(f.Create("out.dat"));
    ASSERT_TRUE(f.Write(0, "AAAA", 4, nullptr));
    ASSERT_TRUE(f.Write(4, "BBBB", 4, nullptr));
    int32_t count = 0;
    // Offset 2 lies inside data already written: just these two bytes change and the length stays
    // 8.
    ASSERT_TRUE(f.Write(2, "CC", 2, &count));
    EXPECT_EQ(count, 2);
    f.Close();
    auto bytes = pavo::test::ReadFileBytes(dir_ / "out.dat");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "AACCBBBB");

    host::test::FailCall("WriteFile");
    ASSERT_TRUE(f.Create("out.dat"));
    EXPECT_FALSE(f.Write(0, "x", 1, nullptr));
    EXPECT_EQ(host::test::MessageBoxes().back().text, "'out.dat' WriteFile failed (in CqFile::Write)");
}

TEST_F(File, WholeFileHelpers) {
    CqFile f;
    // Zero bytes are refused without leaving an empty file behind.
    EXPECT_FALSE(f.PutData("none.dat", "x", 0));
    EXPECT_FALSE(pavo::test::FileExists(dir_ / "none.dat"));
    ASSERT_TRUE(f.PutData("put.dat", "hello", 5));
    void* block = nullptr;
    int32_t size = 0;
    ASSERT_TRUE(f.GetData("put.dat", &block, &size));
    EXPECT_EQ(size, 5);
    EXPECT_EQ(std::memcmp(block, "hello", 5), 0);
    // The block belongs to the caller, who frees it even when its size is 0.
    MemFree(&block);

    dir_.Write("empty.ini", "");
    ASSERT_TRUE(f.GetData("empty.ini", &block, &size));  // an empty file is an empty block
    EXPECT_EQ(size, 0);
    EXPECT_NE(block, nullptr);
    MemFree(&block);
    EXPECT_FALSE(f.GetData("missing.ini", &block, &size));
    EXPECT_EQ(block, nullptr);
    EXPECT_TRUE(host::test::MessageBoxes().empty());
    EXPECT_TRUE(f.Exists("put.dat"));
    EXPECT_FALSE(f.IsOpen());
}

}  // namespace
