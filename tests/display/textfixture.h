// A display with the default text font and helpers to look at typed pixels.
#pragma once
#include <cstring>
#include <vector>

#include "display/CqMsgText.h"
#include "tests/display/dispfixture.h"

namespace pavo::test {

// Shift-JIS texts used by the tests.
#define SJ_A "\x82\xa0"        // あ
#define SJ_I "\x82\xa2"        // い
#define SJ_U "\x82\xa4"        // う
#define SJ_MARU "\x81\x42"     // 。
#define SJ_OPEN "\x81\x75"     // 「
#define SJ_CLOSE "\x81\x76"    // 」

// Records the sound steps the text queues.
struct SoundLog {
    // The log lives in function statics, so the capture-free hooks below can reach it without a
    // fixture object. It outlasts a test, which is why Install empties it.
    static std::vector<std::vector<int32_t>>& Steps() {
        static std::vector<std::vector<int32_t>> steps;
        return steps;
    }
    static std::vector<int32_t>& Stops() {
        static std::vector<int32_t> stops;
        return stops;
    }
    static uint32_t& Operation() {
        static uint32_t op = 0;
        return op;
    }
    static void Install() {
        Steps().clear();
        Stops().clear();
        Operation() = 0;
        TextSound().insertSteps = [](int32_t seq, const int32_t* s, int32_t count) {
            // Steps arrive as one flat array with four values each, so step i starts at s[4 * i].
            // The sequence number goes in front, giving rows of five.
            for (int32_t i = 0; i < count; ++i) Steps().push_back({seq, s[4 * i], s[4 * i + 1], s[4 * i + 2], s[4 * i + 3]});
        };
        TextSound().stopAndClear = [](int32_t seq) { Stops().push_back(seq); };
        TextSound().currentOperation = [](int32_t) { return Operation(); };
    }
    // The hooks are shared by all text layers, so the defaults must return before other tests run.
    static void Remove() { TextSound() = DefaultTextSound(); }
};

class TextTest : public DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        LOGFONTA& lf = qgapp.lfText;
        // Height 20 and width 10 make a two-byte character 20 x 20 pixels, the cell size the text
        // tests count in.
        lf.lfHeight = 20;
        lf.lfWidth = 10;
        lf.lfWeight = FW_NORMAL;
        lf.lfCharSet = SHIFTJIS_CHARSET;
        // The literal is split because b is a hex digit and would otherwise be read as part of the
        // escape \x83.
        std::strcpy(lf.lfFaceName, "\x82l\x82r \x83S\x83V\x83" "b\x83N");
        qgapp.nTextSpeed = 2;
        SoundLog::Install();
    }
    void TearDown() override {
        SoundLog::Remove();
        DisplayTest::TearDown();
    }
    // Whether any pixel of the rectangle of an image is not 0.
    static bool Ink(CqDOGr* g, int l, int t, int r, int b) {
        // Right and bottom are exclusive and nothing is clipped, so the rectangle must lie inside
        // the image.
        for (int y = t; y < b; ++y)
            for (int x = l; x < r; ++x)
                if (g->Pixels()[y * g->Width() + x]) return true;
        return false;
    }
    static int Count(CqDOGr* g, uint32_t value, int l, int t, int r, int b) {
        int n = 0;
        for (int y = t; y < b; ++y)
            for (int x = l; x < r; ++x) n += g->Pixels()[y * g->Width() + x] == value;
        return n;
    }
};

}  // namespace pavo::test
