/*
 * Checks the shared helpers for memory, error boxes, paths, digits and text conversion against a
 * simulated host. The fixture clears the host and the global qgapp before each test, so title and
 * paths start empty and a test fills in what it needs. Message boxes are recorded, and the tests
 * read them back as UTF-8, while the helpers themselves work on code page 932 text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/base.h"
#include "core/qgapp.h"
#include "platform/host/testing.h"
#include "tests/support/support.h"

namespace {

using pavo::test::Cp932ToUtf8;
using pavo::test::Utf8ToCp932;

class Base : public ::testing::Test {
protected:
    void SetUp() override {
        host::test::Reset();
        std::memset(&qgapp, 0, sizeof qgapp);
    }
};

TEST_F(Base, MemAllocRefusesSizesOutsideTheRange) {
    // The upper bound is exclusive: 0x10000000 itself is refused, in the same way as zero and
    // negative sizes.
    for (int32_t size : {0, -1, 0x10000000}) {
        host::test::ClearMessageBoxes();
        EXPECT_EQ(MemAlloc(size, "CqTest::Alloc"), nullptr) << size;
        auto boxes = host::test::MessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "memory allocate size error (in CqTest::Alloc)");
    }
    // The armed failure is spent by one allocation: the later MemAlloc(16) succeeds without any
    // clearing in between.
    host::test::FailCall("GlobalAlloc");
    host::test::ClearMessageBoxes();
    EXPECT_EQ(MemAlloc(16, "CqTest::Alloc"), nullptr);
    EXPECT_EQ(host::test::MessageBoxes().at(0).text, "memory allocate failed (in CqTest::Alloc)");

    void* block = MemAlloc(16, "CqTest::Alloc");
    ASSERT_NE(block, nullptr);
    // MemFree takes the address of the pointer so that it can set the caller's variable to null.
    MemFree(&block);
    EXPECT_EQ(block, nullptr);
    MemFree(&block);  // a second free of the cleared variable does nothing
}

TEST_F(Base, ErrorBoxCaptionsWithTheTitleAndMinimisesOnlyFullScreen) {
    std::strcpy(qgapp.szTitle, Utf8ToCp932("ぬるぺこ！体験版").c_str());
    ErrorBox("'%s' failed %d", "a.bin", 3);
    auto boxes = host::test::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "'a.bin' failed 3");
    EXPECT_EQ(boxes[0].caption, "ぬるぺこ！体験版");
    EXPECT_EQ(boxes[0].style, 0x42000u);
    // The plain variant uses the fixed caption even though the title is still set.
    ErrorBoxPlain("plain");
    EXPECT_EQ(host::test::MessageBoxes().at(1).caption, "Error");
}

TEST_F(Base, ErrorBoxCutsALongReportOnAWholeCharacter) {
    // 300 bytes of two-byte characters preceded by one ASCII byte: a cut at 259 would split one.
    std::string text = "a";
    for (int i = 0; i < 150; ++i) text += Utf8ToCp932("あ");
    ErrorBox("%s", text.c_str());
    std::string shown = host::test::MessageBoxes().at(0).text;
    // Converting back to code page 932 makes the byte length countable: 1 + 129 * 2 = 259. Half a
    // character at the end would not survive the round trip below.
    std::string back = Utf8ToCp932(shown);
    EXPECT_EQ(back.size(), 259u);  // 'a' + 129 whole characters
    EXPECT_EQ(Cp932ToUtf8(back), shown);
}

TEST_F(Base, JoinAndPrefixPaths) {
    char out[PATH_SIZE];
    EXPECT_STREQ(JoinPath("data", "a.bin", out, sizeof out), "data\\a.bin");
    EXPECT_STREQ(JoinPath("data\\", "a.bin", out, sizeof out), "data\\a.bin");
    // "表" ends in 0x5c but is not a separator.
    std::string hyo = Utf8ToCp932("表");
    EXPECT_EQ(std::string(JoinPath(hyo.c_str(), "a", out, sizeof out)), hyo + "\\a");
    char small[8];
    // The joined path needs 10 characters and a terminator. A buffer that is too small is emptied,
    // so no partial path is left behind.
    EXPECT_EQ(JoinPath("data", "a.bin", small, sizeof small), nullptr);
    EXPECT_STREQ(small, "");
    EXPECT_STREQ(JoinPath("data", "ab", small, sizeof small), "data\\ab");  // exactly fits

    EXPECT_STREQ(PrefixPath("x.mpg", out, sizeof out, 1), "x.mpg");  // path 0 empty
    // The last argument counts from 1, so 1 selects szPath[0]. The name comes back bare when there
    // is no prefix to add.
    std::strcpy(qgapp.szPath[0], "movie");
    EXPECT_STREQ(PrefixPath("x.mpg", out, sizeof out, 1), "movie\\x.mpg");
    EXPECT_STREQ(PrefixPath("x.mpg", out, sizeof out, 2), "x.mpg");
    EXPECT_STREQ(PrefixPath("x.mpg", out, sizeof out, 3), "x.mpg");
}

TEST_F(Base, NumberInPath) {
    struct Case {
        const char* text;
        int32_t number;
    } cases[] = {
        {"data\\ev012_3.bin", 12}, {"bgm\\05a.ogg", 5},   {"graph\\ev_bg", -1},          {"sound\\bgm\\003.ogg", 3},
        {"12ab", 12},              {"", -1},              {"99999999999999\\x", -1},     {"a\\99999999999999", INT32_MAX},
    };
    // Only the part after the last backslash counts, and its first run of digits wins: ev012_3
    // gives 12. Digits in a folder name give -1, and a number too large for 32 bits stops at
    // INT32_MAX.
    for (const Case& c : cases) EXPECT_EQ(NumberInPath(c.text), c.number) << c.text;
    EXPECT_EQ(NumberInPath(nullptr), -1);
}

TEST_F(Base, FullWidthNumber) {
    char out[32];
    // The number is padded with zeros to the requested digit count, and the result equals its
    // lowest digit: 7 here, 3 for 2003.
    EXPECT_EQ(FullWidthNumber(7, out, 2), 7);
    EXPECT_EQ(Cp932ToUtf8(out), "０７");
    EXPECT_EQ(FullWidthNumber(2003, out, 4), 3);
    EXPECT_EQ(Cp932ToUtf8(out), "２００３");
    std::strcpy(out, "keep");
    // Digit counts of 0 and 11 are refused with 0, and the buffer keeps its old text.
    EXPECT_EQ(FullWidthNumber(1, out, 0), 0);
    EXPECT_EQ(FullWidthNumber(1, out, 11), 0);
    EXPECT_STREQ(out, "keep");
    EXPECT_EQ(FullWidthNumber(123, out, 2), 3);  // more digits than asked: the low ones
    EXPECT_EQ(Cp932ToUtf8(out), "２３");
}

TEST_F(Base, WideConversionsNeverCutOrUnderrun) {
    std::string sjis = Utf8ToCp932("体験版です");
    WCHAR wide[16];
    MultiByteToWide(wide, sjis.c_str(), -1);
    EXPECT_EQ(wide[0], u'体');
    EXPECT_EQ(wide[4], u'す');
    EXPECT_EQ(wide[5], 0);

    char guard[4] = {'G', 'G', 'G', 'G'};
    char out[32];
    WideToMultiByte(out, wide, -1);  // five characters need ten bytes, not six
    EXPECT_EQ(std::string(out), sjis);
    // A size of 0 means no limit here, just as -1 does.
    WideToMultiByte(out, wide, 0);
    EXPECT_EQ(std::string(out), sjis);
    // The limit is in bytes: one character and the terminator take 3, while two characters would
    // need 5.
    WideToMultiByte(out, wide, 4);  // room for one whole character and the terminator
    EXPECT_EQ(std::string(out), Utf8ToCp932("体"));
    EXPECT_EQ(std::memcmp(guard, "GGGG", 4), 0);
    WCHAR w2[3];
    // In this direction the limit counts wide characters, terminator included, so 3 leaves room
    // for two.
    MultiByteToWide(w2, sjis.c_str(), 3);
    EXPECT_EQ(w2[1], u'験');
    EXPECT_EQ(w2[2], 0);
}

}  // namespace
