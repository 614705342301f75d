/*
 * Types Shift-JIS texts with embedded slash codes through a CqMsgText layer and checks the pixels,
 * status values and sound steps that result. A test sets layout and mode, hands over a text, then
 * calls Step, directly or through Run; each Step draws glyphs into the layer's output image or
 * reports why it stopped. The static helpers that strip codes, expand names and collect voices are
 * tested on plain buffers. Most pixel checks rely on the fixture's font, which gives two-byte
 * characters a cell of 20 x 20 pixels.
 */
#include <string>

#include "display/CqMsgText.h"
#include "tests/display/textfixture.h"

namespace pavo::test {
namespace {

constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kEdge = 0xFF0A0A0Au;

// A layer over a 200 x 100 surface that copies into image 1 of the same size.
class Layer : public TextTest {
protected:
    // The base set-up must run first because it fills in the font settings. out_ only borrows
    // image 1 from the display, so a test that recreates that image would have to fetch the
    // pointer again.
    void SetUp() override {
        TextTest::SetUp();
        ASSERT_TRUE(disp_->CreateImage(1, 200, 100, GR_COPY_TEXTURE));
        ASSERT_TRUE(text_.Initialize(200, 100));
        text_.SetOutput(1);
        out_ = Image(1);
    }
    // Steps until the layer reports something other than 0 (at most n ticks).
    int32_t Run(int n = 100) {
        for (int i = 0; i < n; ++i)
            if (int32_t s = text_.Step()) return s;
        // Reaching this point means the text was still being typed after n ticks.
        return 0;
    }
    // Speed 0 is the default so that one Step runs to the next stopping code; tests about timing
    // pass a reload value.
    void Show(const std::string& text, int32_t speed = 0) {
        text_.SetSpeed(speed, speed, 0);
        text_.SetText(text.c_str(), false);
    }
    void Layout(int32_t l, int32_t t, int32_t r, int32_t b, int32_t spacing, int32_t lineSpacing, int32_t maximum) {
        // The left and top edges are passed twice, as the first two values and again right after
        // the box.
        const int32_t v[9] = {l, t, r, b, l, t, spacing, lineSpacing, maximum};
        text_.SetLayout(v);
    }
    // The line (0 based) in which the cell at column x (20-pixel cells, lines 20 apart) holds ink.
    bool InkAt(int column, int line) { return Ink(out_, column * 20, line * 20, column * 20 + 20, line * 20 + 20); }

    CqMsgText text_;
    CqDOGr* out_ = nullptr;
};

TEST_F(Layer, GlyphIsDrawnInExactTextAndEdgeColours) {
    Show(SJ_A);
    EXPECT_EQ(Run(), TEXT_DONE);
    // Only the text colour, the edge colour and untouched (transparent) pixels.
    int text = Count(out_, kWhite, 0, 0, 20, 20), edge = Count(out_, kEdge, 0, 0, 20, 20);
    EXPECT_GT(text, 20);
    EXPECT_GT(edge, 20);
    // The cell has 20 x 20 = 400 pixels, so the three counts can only add up to 400 if no blended
    // colour was drawn.
    EXPECT_EQ(text + edge + Count(out_, 0, 0, 0, 20, 20), 400);
    EXPECT_FALSE(Ink(out_, 20, 0, 200, 100));
    EXPECT_FALSE(Ink(out_, 0, 20, 20, 100));
    // Every edge pixel touches a text pixel.
    const uint32_t* p = out_->Pixels();
    // The outermost ring is left out so that all eight neighbours of a tested pixel stay inside
    // the cell.
    for (int y = 1; y < 19; ++y)
        for (int x = 1; x < 19; ++x) {
            if (p[y * 200 + x] != kEdge) continue;
            bool near = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) near |= p[(y + dy) * 200 + x + dx] == kWhite;
            EXPECT_TRUE(near) << x << "," << y;
        }
    // The backup follows the pixel buffer.
    EXPECT_EQ(std::memcmp(out_->Pixels(), out_->Backup(), 200 * 100 * 4), 0);
}

TEST_F(Layer, SmoothModeEdgesAroundTheSmoothedGlyph) {
    text_.SetMode(MT_SMOOTH);
    Show(SJ_A);
    Run();
    const uint32_t* p = out_->Pixels();
    int edge = 0;
    for (int y = 1; y < 19; ++y)
        for (int x = 1; x < 19; ++x) {
            if (p[y * 200 + x] != kEdge) continue;
            ++edge;
            // An edge pixel sits next to the glyph, never out in the background alone.
            bool near = false;
            // Smoothing produces shades between text and background, so any neighbour that is
            // neither empty nor edge counts as glyph here, not just pure white.
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) near |= p[(y + dy) * 200 + x + dx] != 0 && p[(y + dy) * 200 + x + dx] != kEdge;
            EXPECT_TRUE(near) << x << "," << y;
        }
    EXPECT_GT(edge, 20);
    EXPECT_GT(Count(out_, kWhite, 0, 0, 20, 20), 0);
}

TEST_F(Layer, ColourCodes) {
    // The first three numbers of /Fc are the text's red, green and blue and the last three the
    // edge's, so the second glyph is pure blue with edge 0. Row 99 does not exist, which leaves
    // the third glyph blue too.
    Show("/c1" SJ_A "/Fc0,0,255,0,0,0,0,0,0" SJ_A "/c99" SJ_A);
    Run();
    EXPECT_GT(Count(out_, 0xFFFF0000u, 0, 0, 20, 20), 20);
    // Edge 0 draws no edge.
    EXPECT_GT(Count(out_, 0xFF0000FFu, 20, 0, 40, 20), 20);
    EXPECT_EQ(Count(out_, 0xFF0000FFu, 20, 0, 40, 20) + Count(out_, 0, 20, 0, 40, 20), 400);
    // A row outside the table keeps the colours.
    EXPECT_GT(Count(out_, 0xFF0000FFu, 40, 0, 60, 20), 20);
    Show("/c15");
    Run();
    const uint32_t black[3] = {0, 0, 0x0A0A0A};
    EXPECT_EQ(std::memcmp(text_.Colours(), black, sizeof black), 0);
}

// With reload 2, two ticks pass without drawing and the third draws, so the glyphs appear on ticks
// 3, 6 and 9.
TEST_F(Layer, SpeedDrawsOneGlyphEveryReloadPlusOneTicks) {
    Show(SJ_A SJ_A SJ_A, 2);
    std::vector<int> drawn;
    for (int tick = 0; tick < 9; ++tick) {
        text_.Step();
        int n = 0;
        for (int c = 0; c < 3; ++c) n += InkAt(c, 0);
        drawn.push_back(n);
    }
    EXPECT_EQ(drawn, (std::vector<int>{0, 0, 1, 1, 1, 2, 2, 2, 3}));
    // Reload 0 draws up to the next stopping code in one tick.
    Show(SJ_A SJ_A SJ_A SJ_A "/k" SJ_A);
    // The four glyphs before /k appear within this single tick, and the one behind it has to wait
    // for another Step.
    EXPECT_EQ(text_.Step(), int32_t(TC_KEY));
    EXPECT_TRUE(InkAt(3, 0));
    EXPECT_FALSE(InkAt(4, 0));
}

TEST_F(Layer, StoppingCodes) {
    struct Case {
        const char* text;
        uint32_t mode;
        int32_t status;
    } cases[] = {
        {"/w0/W0" SJ_A "/T", 0, int32_t(TC_END)},  // zero waits go on
        {"/W3" SJ_A, 0, int32_t(TC_RELOAD)},
        {"/w3" SJ_A, 0, int32_t(TC_WAIT)},
        {"/s32" SJ_A "/T", 0, int32_t(TC_END)},  // ignored
        {"/k" SJ_A "/T", 0, int32_t(TC_KEY)},
        {"/k" SJ_A "/T", MT_NO_KEY_WAIT, int32_t(TC_END)},
        {"/f3/d40/Fq" SJ_A "/T", 0, int32_t(TC_END)},
        {SJ_A, 0, TEXT_DONE},
    };
    for (const Case& c : cases) {
        Show(c.text);
        // The mode is set after the text was handed over, so it has to take effect when Step
        // reaches the code, not when the text is loaded.
        text_.SetMode(c.mode);
        EXPECT_EQ(text_.Step(), c.status) << c.text;
    }
    // Skipping takes both halves: the global flag allows it for read text, and MT_READ marks this
    // text as read. Together they let Step pass /k and go on to /T.
    qgapp.dwFlags |= SF_SKIP_READ;
    Show("/k" SJ_A "/T");
    text_.SetMode(MT_READ);
    EXPECT_EQ(text_.Step(), int32_t(TC_END));
    text_.SetMode(0);
    Show("/l0");
    text_.Step();
    // The code /l0 reports through the mode word instead of a status, so the test looks there.
    EXPECT_TRUE(text_.GetMode() & MT_CLICK_PAGE);
}

TEST_F(Layer, LineBreaks) {
    // With 20-pixel glyphs and line spacing 5, /n moves down 25 pixels. /h moves down half of
    // that, 12 after rounding, which puts the third glyph at 25 + 12 = 37.
    Layout(0, 0, 200, 100, 0, 5, 0);
    Show(SJ_A "/n" SJ_A "/h" SJ_A "/p60,80" SJ_A);
    Run();
    EXPECT_TRUE(InkAt(0, 0));
    EXPECT_TRUE(Ink(out_, 0, 25, 20, 45));   // /n: line spacing + height
    EXPECT_TRUE(Ink(out_, 0, 37, 20, 57));   // /h: half of that further down
    EXPECT_TRUE(Ink(out_, 60, 80, 80, 100)); // /p inside the box
    // /p outside the box: its top left.
    disp_->FillImageRect(1, std::array<int32_t, 4>{0, 0, 200, 100}.data(), 0);
    Layout(20, 20, 200, 100, 0, 0, 0);
    Show("/p10,999" SJ_A);
    Run();
    EXPECT_TRUE(Ink(out_, 20, 20, 40, 40));
    EXPECT_FALSE(Ink(out_, 0, 0, 200, 20));
}

// The box is 4000 wide, so only the maximum of 10 can force a wrap. Without MT_LINE_START a line
// takes 11 characters and the twelfth wraps. With it the eleventh already wraps, unless it is a
// character such as the full stop that may not begin a line, which then hangs on at the end of the
// first.
TEST_F(Layer, WrapAndTheLineStartRule) {
    struct Case {
        std::string text;
        uint32_t mode;
        bool lastOnSecondLine;
    } cases[] = {
        {std::string(11 * 2, 'x'), 0, false},
        {std::string(12 * 2, 'x'), 0, true},
        {std::string(11 * 2, 'x'), MT_LINE_START, true},
        {std::string(10 * 2, 'x') + SJ_MARU, MT_LINE_START, false},
    };
    for (const Case& c : cases) {
        // "xx" pairs stand for two-byte characters: the layer takes any two bytes as one.
        std::string text;
        // Goes through the pattern two bytes at a time, turning each "xx" into a real character
        // and copying other pairs, so the full stop keeps its place at the end.
        for (size_t i = 0; i + 1 < c.text.size(); i += 2)
            text += c.text.compare(i, 2, "xx") == 0 ? std::string(SJ_A) : c.text.substr(i, 2);
        disp_->FillImageRect(1, std::array<int32_t, 4>{0, 0, 200, 100}.data(), 0);
        // The cases share one layer and one image, so both are emptied first; a second line left
        // by an earlier case would count as a wrap.
        text_.Clear();
        Layout(0, 0, 4000, 100, -10, 0, 10);  // spacing -10: cells 10 apart, all inside the image
        text_.SetMode(c.mode);
        Show(text);
        Run();
        const int n = static_cast<int>(text.size() / 2);
        EXPECT_EQ(Ink(out_, 0, 20, 200, 40), c.lastOnSecondLine) << n << " mode " << c.mode;
    }
}

TEST_F(Layer, BracketIndent) {
    Layout(0, 0, 80, 100, 0, 0, 0);
    text_.SetMode(MT_BRACKET_INDENT);
    Show(SJ_OPEN SJ_A SJ_I SJ_U SJ_A SJ_CLOSE "/n" SJ_A);
    Run();
    // Line 2 starts one cell in; after the closing bracket line 3 starts at the left.
    EXPECT_FALSE(InkAt(0, 1));
    EXPECT_TRUE(InkAt(1, 1));
    EXPECT_TRUE(InkAt(0, 2));
}

TEST_F(Layer, PageFullStopsOnTheGlyphAndDrawsItAtTheTopLeftNext) {
    Layout(0, 0, 40, 40, 0, 0, 0);
    // Two columns by two rows hold four glyphs, and the fifth overflows. Its colour code has
    // already been read when the page stops, so the layer must keep both colour and glyph: the
    // next page has to begin with a red one.
    Show(SJ_A SJ_A SJ_A SJ_A "/c1" SJ_A);
    EXPECT_EQ(Run(), int32_t(TC_PAGE_FULL));
    EXPECT_TRUE(InkAt(1, 1));
    text_.Clear();
    // Clearing affects the layer; this copy carries the empty surface into image 1, where the
    // checks look.
    text_.CopyTo(1, nullptr, 0);
    EXPECT_FALSE(Ink(out_, 0, 0, 200, 100));
    EXPECT_EQ(Run(), TEXT_DONE);
    EXPECT_GT(Count(out_, 0xFFFF0000u, 0, 0, 20, 20), 20);
    EXPECT_FALSE(InkAt(1, 0));
}

TEST_F(Layer, BoxLowerThanTheFontShowsOneLineAPage) {
    // A 20-pixel font never fits a height of 10. The layer must still place one line on each page,
    // or the text would report a full page forever and make no progress.
    Layout(0, 0, 20, 10, 0, 0, 0);
    Show(SJ_A "/c1" SJ_A);
    EXPECT_EQ(Run(), int32_t(TC_PAGE_FULL));
    EXPECT_GT(Count(out_, kWhite, 0, 0, 20, 20), 20);
    text_.Clear();
    text_.CopyTo(1, nullptr, 0);
    EXPECT_EQ(Run(), TEXT_DONE);
    EXPECT_GT(Count(out_, 0xFFFF0000u, 0, 0, 20, 20), 20);
}

TEST_F(Layer, BlackTextIsOpaqueWithItsEdge) {
    // The two codes reach black by different routes, a row of the colour table and explicit
    // numbers, and must give the same result. Opaque black is 0xFF000000, which the count tells
    // apart from an untouched pixel of 0.
    for (const char* text : {"/c15" SJ_A, "/Fc0,0,0,0,0,255,10,10,10" SJ_A}) {
        SCOPED_TRACE(text);
        text_.Clear();
        Show(text);
        Run();
        EXPECT_GT(Count(out_, 0xFF000000u, 0, 0, 20, 20), 20);
        EXPECT_GT(Count(out_, kEdge, 0, 0, 20, 20), 20);
    }
}

TEST_F(Layer, FontSizeCode) {
    // The size is that of a one-byte character, so a two-byte one is twice as wide: 2 x 20 = 40
    // pixels, with ink expected in the right half and none beyond.
    Show("/Fs20,40" SJ_A);
    Run();
    EXPECT_EQ(text_.FontWidth(), 20);
    EXPECT_EQ(text_.FontHeight(), 40);
    EXPECT_TRUE(Ink(out_, 20, 0, 40, 40));
    EXPECT_FALSE(Ink(out_, 40, 0, 200, 100));
}

TEST_F(Layer, PictureGlyphs) {
    // A 40 x 20 picture of two 20 x 20 cells: red, then green.
    ASSERT_TRUE(disp_->CreateImage(2, 40, 20, GR_COPY_BITMAP));
    disp_->FillImageRect(2, std::array<int32_t, 4>{0, 0, 20, 20}.data(), 0xFFFF0000u);
    disp_->FillImageRect(2, std::array<int32_t, 4>{20, 0, 40, 20}.data(), 0xFF00FF00u);
    Image(2)->PurgeBuffer(nullptr, true);
    text_.SetPictureFont(2, 20, 20);
    // The cells are asked for in reverse order, so green has to come first: the number picks the
    // cell, not its turn in the text. Only cells 0 and 1 exist, and 7 lies beyond them.
    Show("/e1/e0/e7");
    Run();
    EXPECT_EQ(Count(out_, 0xFF00FF00u, 0, 0, 20, 20), 400);
    EXPECT_EQ(Count(out_, 0xFFFF0000u, 20, 0, 40, 20), 400);
    // A cell beyond the picture: the back colour (black, transparent).
    EXPECT_FALSE(InkAt(2, 0));
}

TEST_F(Layer, NameStrings) {
    disp_->SetNameSlot(3, "/d4");
    disp_->SetNameSlot(4, "\x91\xbe\x98\x59");  // 太郎
    disp_->SetNameSlot(5, "/d5");               // refers to itself
    // An ASCII byte takes the next byte with it, so the codes follow two-byte characters here.
    Show(SJ_A "/d3/d40" SJ_I "/d5" SJ_U);
    EXPECT_STREQ(text_.Text(), SJ_A "\x91\xbe\x98\x59" SJ_I SJ_U);
    // Expansion stops before the 1024-byte buffer ends, on a whole character.
    disp_->SetNameSlot(6, std::string(78, 'x').c_str());
    std::string many = SJ_A;
    // Each round adds 78 + 2 bytes, so twelve rounds fill 2 + 960 = 962 bytes and the next name
    // would reach 1040. A length above 1000 therefore shows that this name was cut part way, not
    // dropped as a whole.
    for (int i = 0; i < 20; ++i) many += "/d6" SJ_A;
    char out[1024];
    CqMsgText::ExpandNames(many.c_str(), out, sizeof out);
    size_t n = std::strlen(out);
    EXPECT_LE(n, 1023u);
    EXPECT_GT(n, 1000u);
    EXPECT_EQ(std::string(out).find("/d"), std::string::npos);
}

TEST_F(Layer, StripAndCollectVoices) {
    char out[256];
    // With this mask waits, sounds, choices and name codes disappear, while codes that shape the
    // look of the text, such as breaks, positions and colours, stay.
    CqMsgText::StripCodes("/k" SJ_A "/d1/W2/w3/l0/s2/B1/Vw/Rk/f4/n/h/p1,2/C0/e1/c2/Fs1,2/Fc1,2,3,4,5,6,7,8,9/T", out,
                          sizeof out, TC_BACKLOG_STRIP);
    EXPECT_STREQ(out, SJ_A "/n/h/p1,2/C0/e1/c2/Fs1,2/Fc1,2,3,4,5,6,7,8,9/T");
    // A cut output keeps whole tokens.
    CqMsgText::StripCodes(SJ_A SJ_A "/c12", out, 8, 0);
    EXPECT_STREQ(out, SJ_A SJ_A);
    int32_t voices[8];
    // /Vw and a bare /V carry no number and are passed over. The array is full after voice 8, so
    // /V9 is not stored.
    EXPECT_EQ(CqMsgText::CollectVoices("/V1/Vw/V/V22" SJ_A "/V3/V4/V5/V6/V7/V8/V9", voices), 8);
    const int32_t want[8] = {1, 22, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(std::memcmp(voices, want, sizeof want), 0);
}

TEST_F(Layer, SoundCuesBecomeSequenceSteps) {
    text_.SetSoundSequence(7);
    Show("/B1/R2/A3/V12/Bk/Vw");
    EXPECT_EQ(text_.Step(), int32_t(TC_WAIT_VOICE));
    EXPECT_EQ(qgapp.nVoiceNo, 12);
    // Each cue queues a pair of steps, its own and then the same {1, 11, 0, 0}. A row starts with
    // sequence 7, followed by the step's four values; in the cue's own step the last one is the
    // number from the text, as in 12 for /V12, and 0 for /Bk and /Vw.
    const std::vector<std::vector<int32_t>> want = {
        {7, 1, 0x40000001, 0, 1}, {7, 1, 11, 0, 0}, {7, 1, 0x60000001, 2, 2}, {7, 1, 11, 0, 0},
        {7, 1, 0x50000001, 1, 3}, {7, 1, 11, 0, 0}, {7, 1, 0x70000001, 3, 12}, {7, 1, 11, 0, 0},
        {7, 1, 0x40000002, 0, 0}, {7, 1, 11, 0, 0}, {7, 1, 0x70000007, 3, 0}, {7, 1, 11, 0, 0},
    };
    EXPECT_EQ(SoundLog::Steps(), want);
    text_.StopSound();
    EXPECT_EQ(SoundLog::Stops(), std::vector<int32_t>{7});
    // Skipped text plays nothing and does not wait.
    SoundLog::Steps().clear();
    qgapp.dwFlags |= SF_STOP_AT_CHOICE;
    text_.SetMode(MT_SKIP_TO_CHOICE);
    Show("/V3/Vw/T");
    EXPECT_EQ(text_.Step(), int32_t(TC_END));
    EXPECT_TRUE(SoundLog::Steps().empty());
}

TEST_F(Layer, ChoicesAreLaidOutWithoutDrawing) {
    Layout(10, 0, 200, 100, 0, 4, 0);
    Show("/s2" SJ_A SJ_I "/k/c3/n/W2" SJ_U "/n" SJ_A "/T");
    EXPECT_EQ(text_.Step(), int32_t(TC_CHOICES));
    EXPECT_FALSE(Ink(out_, 0, 0, 200, 100));
    MsgChoice* c = nullptr;
    ASSERT_EQ(text_.GetChoices(&c), 2);
    // Each line becomes a text of its own, opened by /W0 and closed by /T. The codes that would
    // make it wait, /k here and /W2 in the next line, are taken out, while the colour code is
    // kept.
    EXPECT_STREQ(c[0].text, "/W0" SJ_A SJ_I "/c3/T");
    EXPECT_STREQ(c[1].text, "/W0" SJ_U "/T");
    // Two characters of 20 pixels from x = 10 end at 50. The next line starts at 20 + 4 = 24 and
    // the one after the choices at 48, where typing resumes.
    EXPECT_EQ(c[0].position.left, 10);
    EXPECT_EQ(c[0].position.top, 0);
    EXPECT_EQ(c[0].position.right, 50);
    EXPECT_EQ(c[0].position.bottom, 20);
    EXPECT_EQ(c[0].size.right, 40);
    EXPECT_EQ(c[1].position.top, 24);
    // The text goes on after the laid-out lines.
    EXPECT_EQ(text_.Step(), int32_t(TC_END));
    EXPECT_TRUE(Ink(out_, 10, 48, 30, 68));
}

TEST_F(Layer, ReplayBringsBackTheSavedText) {
    // Nothing kept yet: an empty text, and the font stays.
    text_.Replay();
    EXPECT_EQ(text_.FontHeight(), 20);
    EXPECT_EQ(text_.Step(), TEXT_DONE);
    Layout(0, 0, 200, 100, 0, 0, 0);
    text_.SetSpeed(0, 0, 0);
    text_.SetText("/c1" SJ_A, true);
    Run();
    // Changes colour and font after the text was kept. The text has no size code, so a height of
    // 20 afterwards can only have been brought back by Replay.
    text_.SetColours(0x00FF00, NUM_ANY, 0);
    text_.SetFontSize(5, 10);
    text_.Clear();
    text_.CopyTo(1, nullptr, 0);
    text_.Replay();
    EXPECT_EQ(text_.FontHeight(), 20);
    EXPECT_EQ(Run(), TEXT_DONE);
    EXPECT_GT(Count(out_, 0xFFFF0000u, 0, 0, 20, 20), 20);
    EXPECT_GT(Count(out_, kEdge, 0, 0, 20, 20), 20);
}

TEST_F(Layer, HostileTextsEndSafely) {
    const std::string cases[] = {
        "\x82", SJ_A "/", "/", "/F", "/Fc1,2", "/Fc1,", "/p12", "/p", "/Bw", "/V", "/W99999999999999999999",
        "/Fs99999,99999" SJ_A, "/e4294967295", "/p2147483647,2147483647" SJ_A, "/s31/s31",
        std::string(3000, 'a'), std::string(2000, '\x82'), "/c",
    };
    for (const std::string& c : cases) {
        // Spacings and maximum at the top of the 32-bit range make any position sum leave that
        // range if it is added up without a limit.
        Layout(0, 0, 200, 100, 2147483647, 2147483647, 2147483647);
        Show(c);
        // Some of these texts stop several times, so Step is repeated, but at most 50 times, which
        // keeps a text that never finishes from hanging the test.
        for (int i = 0; i < 50 && text_.Step() != TEXT_DONE; ++i) {
        }
        EXPECT_LE(std::strlen(text_.Text()), 1023u);
    }
    EXPECT_LE(text_.FontHeight(), MT_FONT_MAX);
    // Texts mixed from code letters, digits, separators and lead bytes, typed, stripped and expanded.
    const char alphabet[] = "/nhpCkdWwlecFsBARVfTx0123456789,\x82\xa0\x81";
    uint32_t state = 12345;
    for (int round = 0; round < 300; ++round) {
        std::string t;
        const int length = 1 + round % 97;
        for (int i = 0; i < length; ++i) {
            // A fixed seed and unsigned arithmetic that wraps at 32 bits give the same 300 texts
            // on every run, so a failing round can be repeated.
            state = state * 214013u + 2531011u;
            // The array's size includes the terminator; subtracting 1 keeps a zero byte from being
            // picked and ending the text early.
            t += alphabet[(state >> 16) % (sizeof alphabet - 1)];
        }
        Layout(0, 0, 200, 100, 0, 0, round % 7);
        text_.SetMode(round % 2 ? MT_LINE_START | MT_BRACKET_INDENT | MT_SMOOTH : 0);
        Show(t);
        for (int i = 0; i < 20 && text_.Step() != TEXT_DONE; ++i) {
        }
        // Texts grow to 97 bytes, so the longer ones do not fit these 64 bytes unless codes fall
        // away, and the cutting paths get used too.
        char out[64];
        CqMsgText::StripCodes(t.c_str(), out, sizeof out, TC_BACKLOG_STRIP);
        CqMsgText::ExpandNames(t.c_str(), out, sizeof out);
        int32_t voices[8];
        CqMsgText::CollectVoices(t.c_str(), voices);
    }
}

TEST_F(DisplayTest, LayerWithoutSurfaceIsDone) {
    CqMsgText t;
    // A text without a surface has to report done at once, or a caller waiting for it would wait
    // forever. A failed Initialize leaves the layer in that same state.
    t.SetText(SJ_A, false);
    EXPECT_EQ(t.Step(), TEXT_DONE);
    EXPECT_FALSE(t.Initialize(0, 10));
    EXPECT_EQ(t.Step(), TEXT_DONE);
}

}  // namespace
}  // namespace pavo::test
