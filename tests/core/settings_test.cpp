/*
 * Checks how settings text becomes values: a tokenizer drops comments and cuts the text into typed
 * tokens, ReadSettings pairs keys with values and fills qgapp.Config, and two small helpers strip
 * a registry prefix and format an install stamp. The token tests mostly feed text straight to
 * CqToken, while the settings tests go through a real file in a temporary directory. qgapp is
 * global, so the Settings fixture clears it and resets the host before each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/CqToken.h"
#include "core/app.h"
#include "core/qgapp.h"
#include "platform/host/testing.h"
#include "tests/support/support.h"

namespace {

using pavo::test::TempDir;

struct TokenCase {
    const char* text;
    std::vector<std::pair<uint32_t, std::string>> tokens;  // type, text or number
};

// Numbers are turned into decimal text so that one pair type can hold each kind of token. The loop
// ends at TOKEN_END and gives up after 100 tokens, so a tokenizer that stopped advancing would
// fail the comparison instead of hanging the test.
std::vector<std::pair<uint32_t, std::string>> Tokens(const std::string& text) {
    CqToken t;
    EXPECT_TRUE(t.InitializeText(text.data(), text.size()));
    std::vector<std::pair<uint32_t, std::string>> out;
    for (int guard = 0; guard < 100; ++guard) {
        const CqTokenValue* v = t.GetToken();
        if (v->type == TOKEN_END) break;
        out.emplace_back(v->type, v->type == TOKEN_NUMBER ? std::to_string(v->value) : std::string(v->text));
    }
    return out;
}

TEST(Token, SplitsIdentifiersNumbersAndStringsWithoutComments) {
    // Types 1, 2 and 3 are identifier, number and string; '=' and ';' only separate and give no
    // token. 4294967297 is 2^32 + 1, so 32 bits keep 1. In the last row everything from // on is
    // removed first, the closing quote and k included, which leaves a lone opening quote and so an
    // empty string.
    const TokenCase cases[] = {
        {"", {}},
        {"screen_size_x = 800 /* width */ screen_size_y 600 // height",
         {{1, "screen_size_x"}, {2, "800"}, {1, "screen_size_y"}, {2, "600"}}},
        {"a;b=\"x y\"", {{1, "a"}, {1, "b"}, {3, "x y"}}},
        {"_k9x 12ab", {{1, "_k9x"}, {2, "12"}, {1, "ab"}}},
        {"4294967297", {{2, "1"}}},                         // wraps
        {"\"open ended", {{3, "open ended"}}},              // a string ends with the text
        {"a/*never closed b", {{1, "a"}}},
        {"x\x82\xa0y", {{1, "x"}, {1, "y"}}},               // bytes of 0x80 and above are skipped
        {"\"//not a string\" k", {{3, ""}}},                // comments go before strings are seen
    };
    for (const TokenCase& c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
}

TEST(Token, BlockCommentKeepsLineBreaksAndBecomesABlank) {
    CqToken t;
    std::string text = "a/*x\r\ny*/b";
    ASSERT_TRUE(t.InitializeText(text.data(), text.size()));
    EXPECT_STREQ(t.GetToken()->text, "a");
    EXPECT_STREQ(t.GetToken()->text, "b");  // "*/" became a blank, so a and b stay apart
    EXPECT_EQ(Tokens("a/*\n*/b").size(), 2u);
}

TEST(Token, LongTextIsCutWithoutOverrun) {
    std::string ident(5000, 'k');
    std::string str = "\"" + std::string(3000, 's');
    // 5000 and 3000 characters are both cut to 1023, and the size of 1 shows that the rest is
    // dropped and does not start a second token.
    auto a = Tokens(ident);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].second.size(), 1023u);
    auto b = Tokens(str);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].second.size(), 1023u);
}

TEST(Token, MissingFileFailsAndEmptyFileHasNoTokens) {
    TempDir dir;
    dir.Write("empty.ini", "");
    CqToken t;
    EXPECT_FALSE(t.Initialize((dir / "none.ini").c_str()));
    ASSERT_TRUE(t.Initialize((dir / "empty.ini").c_str()));
    EXPECT_EQ(t.GetToken()->type, TOKEN_END);
}

class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        host::test::Reset();
        // With qgapp cleared, a non-zero value found later was written by ReadSettings and not
        // left by an earlier test.
        std::memset(&qgapp, 0, sizeof qgapp);
    }
    bool Read(const std::string& text) {
        dir_.Write("pavo.ini", text);
        return ReadSettings((dir_ / "pavo.ini").c_str());
    }
    std::vector<std::string> Reports() {
        std::vector<std::string> out;
        for (auto& b : host::test::MessageBoxes()) out.push_back(b.text);
        return out;
    }
    TempDir dir_;
};

TEST_F(Settings, EmptyFileGivesTheDefaults) {
    ASSERT_TRUE(Read(""));
    const AppConfig& c = qgapp.Config;
    EXPECT_EQ(c.nVertexProcessing, 1);
    EXPECT_EQ(c.bTiSystem, 0);
    EXPECT_EQ(c.nScreenW, 640);
    EXPECT_EQ(c.nScreenH, 480);
    EXPECT_EQ(c.bNormalEdition, 1);
    EXPECT_EQ(c.bSimpleEdition, 0);
    EXPECT_EQ(c.nPcmChannel, 2);
    EXPECT_EQ(c.nPcmBit, 16);
    EXPECT_EQ(c.nPcmRate, 22050);
    EXPECT_EQ(c.nPcmBufSize, 3);
    EXPECT_EQ(c.bSoftwareMixing, 1);
    EXPECT_EQ(c.bWindowed, 0);
    EXPECT_EQ(c.nFramePerField, 2);
    EXPECT_EQ(c.nStartTask, 127);
    EXPECT_STREQ(c.szInitialProgram, "data\\startup.bin");
    EXPECT_EQ(c.nBupFileNum, 0);
    EXPECT_TRUE(Reports().empty());
}

TEST_F(Settings, MissingFileFails) { EXPECT_FALSE(ReadSettings((dir_ / "none.ini").c_str())); }

TEST_F(Settings, ValuesAreStoredAsRead) {
    ASSERT_TRUE(Read("screen_size_x = 800 /* width */ screen_size_y 600 // height\n"
                     "windowed 5; simple_edition=1 pcm_vol_bgm 300 frame_per_field 6\n"
                     "use_ti_system 7 software_mixing 0 software_mixing 2\n"
                     "initial_program \"data\\game.bin\" start_task_no 3 bup_file_num 10\n"
                     "pcm_rate 44100 pcm_rate 11025\n"));
    const AppConfig& c = qgapp.Config;
    EXPECT_EQ(c.nScreenW, 800);
    EXPECT_EQ(c.nScreenH, 600);
    EXPECT_EQ(c.bWindowed, 1);  // the 0/1 keys store 1 for any non-zero value
    EXPECT_EQ(c.bSimpleEdition, 1);
    EXPECT_EQ(c.bTiSystem, 1);
    EXPECT_EQ(c.bSoftwareMixing, 1);
    EXPECT_EQ(c.nVolBgm, 300);
    EXPECT_EQ(c.nFramePerField, 6);
    EXPECT_STREQ(c.szInitialProgram, "data\\game.bin");
    EXPECT_EQ(c.nStartTask, 3);
    EXPECT_EQ(c.nBupFileNum, 10);
    EXPECT_EQ(c.nPcmRate, 11025);  // a later pair wins
    EXPECT_TRUE(Reports().empty());
}

TEST_F(Settings, WrongKindsGiveZeroOrAnEmptyName) {
    // None of the three falls back to its default: once a key is present, its value is replaced
    // even if the token is of the wrong kind.
    ASSERT_TRUE(Read("pcm_bit \"sixteen\" initial_program 5 pcm_channel"));
    EXPECT_EQ(qgapp.Config.nPcmBit, 0);
    EXPECT_STREQ(qgapp.Config.szInitialProgram, "");
    EXPECT_EQ(qgapp.Config.nPcmChannel, 0);  // a missing value at the end gives 0
}

TEST_F(Settings, UnknownKeyIsReportedOnceAndReadingGoesOn) {
    std::string file = dir_ / "pavo.ini";
    ASSERT_TRUE(Read("full_screen 1 windowed 1"));
    // Comparing the whole list also proves that the 1 after the unknown key draws no report of its
    // own.
    EXPECT_EQ(Reports(), std::vector<std::string>{"Illegal command 'full_screen' (in " + file + ")"});
    EXPECT_EQ(qgapp.Config.bWindowed, 1);
}

// Screen sizes and frame counts out of range go back to the default, bup_file_num moves to the
// nearer limit (500 to 98, -1 to 0), and a refused image size becomes 0.
TEST_F(Settings, ValuesTheEngineCannotRunAreHeldWithAReport) {
    struct Case {
        const char* text;
        int32_t AppConfig::*field;
        int32_t expected;
    } cases[] = {
        {"screen_size_x 0", &AppConfig::nScreenW, 640},
        {"screen_size_y 100000", &AppConfig::nScreenH, 480},
        {"screen_size_x 4294967295", &AppConfig::nScreenW, 640},  // -1 as stored
        {"frame_per_field 0", &AppConfig::nFramePerField, 2},
        {"frame_per_field 5", &AppConfig::nFramePerField, 2},
        {"bup_file_num 500", &AppConfig::nBupFileNum, 98},
        {"bup_file_num 4294967295", &AppConfig::nBupFileNum, 0},
        {"bup_image_size_x 700", &AppConfig::nBupImageW, 0},
        {"bup_image_size_y 4294967295", &AppConfig::nBupImageH, 0},
    };
    for (const Case& c : cases) {
        // Boxes pile up across reads, so they are cleared to count the reports of this row alone.
        host::test::ClearMessageBoxes();
        ASSERT_TRUE(Read(c.text));
        EXPECT_EQ(qgapp.Config.*c.field, c.expected) << c.text;
        EXPECT_EQ(Reports().size(), 1u) << c.text;
    }
    host::test::ClearMessageBoxes();
    // 98 passes without a report, so the upper limit itself is allowed.
    ASSERT_TRUE(Read("screen_size_x 4096 frame_per_field 3 bup_file_num 98 bup_image_size_x 160"));
    EXPECT_TRUE(Reports().empty());
}

TEST_F(Settings, OverlongInitialProgramKeepsTheDefault) {
    // 400 characters are under the tokenizer's 1023, so the text arrives whole and it is the
    // setting that refuses it, without storing a shortened path.
    ASSERT_TRUE(Read("initial_program \"" + std::string(400, 'p') + "\""));
    EXPECT_STREQ(qgapp.Config.szInitialProgram, "data\\startup.bin");
    EXPECT_EQ(Reports().size(), 1u);
}

TEST(Registry, StripRegSzPrefix) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"REG_SZ C:\\game", "C:\\game"}, {"REG_SZ\tD:\\x", "D:\\x"}, {"C:\\game", "C:\\game"},
        {"REG_SZ", ""},                  {"REG_S", "REG_S"},         {"", ""},
        {"reg_sz x", "reg_sz x"},
    };
    for (const Case& c : cases) {
        char out[260];
        // Filling with 'x' makes a missing terminator show up, above all in the rows that expect
        // an empty result.
        std::memset(out, 'x', sizeof out);
        StripRegSzPrefix(out, c.in);
        EXPECT_STREQ(out, c.out) << c.in;
    }
    std::string longText(400, 'a');
    char out[260];
    StripRegSzPrefix(out, longText.c_str());
    EXPECT_EQ(std::strlen(out), 259u);
}

TEST(Registry, InstallStampHas16Digits) {
    // The third member of SYSTEMTIME is the day of the week, which the stamp leaves out; 987
    // milliseconds become the two digits 98, cut and not rounded.
    SYSTEMTIME t{2024, 3, 0, 9, 7, 5, 4, 987};
    char out[17];
    MakeInstallStamp(t, out);
    EXPECT_STREQ(out, "2024030907050498");
}

}  // namespace
