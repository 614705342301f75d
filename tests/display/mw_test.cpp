/*
 * Drives message windows through whole frames and checks what comes out: screen pixels, board
 * images, window state, wait bits, cursor requests and choice results. A test sets speeds or
 * layout, hands over a text with its slash codes, then calls Step() until the state it expects is
 * reached, with clicks and cursor moves placed between steps. Display, input and the global qgapp
 * are shared by these parts, so set-up and tear-down follow a fixed order. The last tests repeat
 * the typing and the choices for a window placed in world space and seen through a camera.
 */
#include <array>
#include <string>

#include "core/CqIpt.h"
#include "core/mainwnd.h"
#include "display/CqDOCam.h"
#include "display/CqDOMw2.h"
#include "display/CqDOMw3.h"
#include "display/CqTHst.h"
#include "sound/CqDs8.h"
#include "sound/CqSnd.h"
#include "tests/display/textfixture.h"

namespace pavo::test {
namespace {

// The three colours that a frame of plain typed text may hold. The exact-colour test rejects any
// other value, so one blended glyph edge makes it fail.
constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kEdge = 0xFF0A0A0Au;

// A message window at id 10 (board image 11) over (100, 100)-(300, 200), with a main window
// and the input object for clicks and the cursor.
class MsgWin : public TextTest {
protected:
    // Speeds are set before the window is created, because a window's layer takes the speed at
    // creation. All three are zero here, so text appears without delay unless a test sets other
    // speeds and calls Recreate().
    void SetUp() override {
        TextTest::SetUp();
        std::strcpy(qgapp.szClass, "PAVO");
        ASSERT_TRUE(CreateMainWindow(nullptr, nullptr, SW_SHOWNORMAL));
        POINT o{0, 0};
        ClientToScreen(qgapp.hWnd, &o);
        // Keeps the screen position of the client area's corner. SetCursorPos works in screen
        // coordinates, while clicks and pixel checks use client coordinates.
        origin_ = o;
        ipt_ = new CqIpt;
        qgapp.pIpt = ipt_;
        const int32_t rect[4] = {100, 100, 300, 200};
        const int32_t instant[3] = {0, 0, 0};
        disp_->SetTextSpeeds(instant);
        ASSERT_EQ(disp_->CreateMsgWin2(10, 11, rect, 0.5f, 0), 1);
        disp_->SetActive(10, true);
    }
    void TearDown() override {
        // The global pointer is cleared before the object is deleted, so nothing that runs while
        // the window is being destroyed can reach freed memory through it.
        qgapp.pIpt = nullptr;
        delete ipt_;
        DestroyWindow(qgapp.hWnd);
        UnregisterClassA("PAVO", nullptr);
        MSG m;
        // Empties the thread's message queue. Messages left over from this window would otherwise
        // be waiting for the next test, which runs on the same thread.
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        }
        TextTest::TearDown();
    }
    // One frame as the window procedure runs it: poll, render, clear the results.
    std::vector<uint32_t> Step() {
        // The poll comes before the frame so that the windows see the current cursor, and the
        // reset comes after it. An event made between two steps is thus there for one frame to use
        // and is gone in the next.
        ipt_->PollHover();
        std::vector<uint32_t> f = Frame();
        ipt_->ResetResults();
        qgapp.dwFlags &= ~SF_TEXT_SPEED_CHANGED;
        return f;
    }
    void Steps(int n) {
        for (int i = 0; i < n; ++i) Step();
    }
    // Takes client coordinates and delivers the press at once. Nothing in the windows reacts until
    // the following Step() runs a frame.
    void Click(int32_t x, int32_t y) { ipt_->HitTestEvent(MK_LBUTTON, x, y, 0); }
    void Hover(int32_t x, int32_t y) { SetCursorPos(origin_.x + x, origin_.y + y); }
    // The window again, so that its layer takes the current text speed.
    void Recreate() {
        const int32_t rect[4] = {100, 100, 300, 200};
        ASSERT_EQ(disp_->CreateMsgWin2(10, 11, rect, 0.5f, 0), 1);
        disp_->SetActive(10, true);
    }
    CqDOMw2* Window(int32_t id = 10) { return dynamic_cast<CqDOMw2*>(disp_->GetObject(id)); }
    uint32_t Attr(int32_t id = 10) { return disp_->GetObjectAttr(id); }
    uint32_t Cursor() { return ipt_->GetCursorSet().GetRequested(); }
    void Say(const char* text, int32_t id = 10) { disp_->SetText(id, text); }
    // Looks at a half-open rectangle: r and b are left out, so neighbouring 20-pixel glyph cells
    // can be tested without overlap. Any value but opaque black counts as ink, including a glyph's
    // dark edge.
    static bool InkOn(const std::vector<uint32_t>& f, int l, int t, int r, int b) {
        for (int y = t; y < b; ++y)
            for (int x = l; x < r; ++x)
                if (At(f, x, y) != kBlack) return true;
        return false;
    }

    CqIpt* ipt_ = nullptr;
    POINT origin_{};
};

TEST_F(MsgWin, TypedTextShowsOnScreenInExactColours) {
    const int32_t speeds[3] = {0, 1, 2};
    disp_->SetTextSpeeds(speeds);
    Recreate();
    Say(SJ_A SJ_I);
    // Normal speed 1: a glyph every second frame.
    std::vector<uint32_t> f = Step();
    // With a glyph every second frame, frame 1 is blank, frame 2 shows the first glyph at x 100 to
    // 120, frame 3 adds nothing and frame 4 shows the second at x 120 to 140.
    EXPECT_FALSE(InkOn(f, 100, 100, 300, 200));
    f = Step();
    EXPECT_TRUE(InkOn(f, 100, 100, 120, 120));
    EXPECT_FALSE(InkOn(f, 120, 100, 140, 120));
    Step();
    f = Step();
    EXPECT_TRUE(InkOn(f, 120, 100, 140, 120));
    int white = 0;
    // The scan reaches 5 pixels beyond the two glyph cells on each side, so a wrong colour that
    // spills over their border is caught as well.
    for (int y = 95; y < 125; ++y)
        for (int x = 95; x < 145; ++x) {
            uint32_t v = At(f, x, y);
            ASSERT_TRUE(v == kBlack || v == kWhite || v == kEdge) << x << "," << y << " " << std::hex << v;
            white += v == kWhite;
        }
    EXPECT_GT(white, 40);
    EXPECT_EQ(disp_->GetObjectKind(10), DK_MSGWIN2);
    EXPECT_TRUE(Image(11) != nullptr);
}

TEST_F(MsgWin, StoppedWindowNeitherTypesNorDraws) {
    // The text is handed over while the window is stopped. It has to stay pending: the board
    // remains blank as well as the screen, and the first frame after the restart types it.
    disp_->SetActive(10, false);
    Say(SJ_A);
    std::vector<uint32_t> f = Step();
    EXPECT_FALSE(InkOn(f, 100, 100, 300, 200));
    EXPECT_FALSE(Ink(Image(11), 0, 0, 200, 100));
    disp_->SetActive(10, true);
    EXPECT_TRUE(InkOn(Step(), 100, 100, 120, 120));
}

TEST_F(MsgWin, KeyWaitEndsOnAClickOfList0) {
    Say("/k" SJ_A);
    Step();
    // The state changes in the frame that reads the code, but the wait bits and the cursor request
    // are checked one frame later. That is why a second Step() stands between the two groups of
    // checks.
    EXPECT_EQ(Window()->State(), MW_KEY_WAIT);
    Step();
    EXPECT_EQ(Attr() & MW_WAIT_MASK, MW_WAIT_KEY);
    // CURSOR_CHANGED is masked out on both sides, so that the comparison looks at which cursor is
    // requested and not at whether the request is new.
    EXPECT_EQ(Cursor() & ~CURSOR_CHANGED, CURSOR_KEY_WAIT & ~CURSOR_CHANGED);
    Steps(3);
    EXPECT_EQ(Window()->State(), MW_KEY_WAIT);
    Click(200, 150);
    std::vector<uint32_t> f = Step();
    EXPECT_EQ(Window()->State(), MW_TEXT);
    EXPECT_EQ(Attr() & MW_WAIT_MASK, 0u);
    EXPECT_EQ(Cursor() & ~CURSOR_CHANGED, CURSOR_NORMAL & ~CURSOR_CHANGED);
    // The click was taken: the results read -1 again.
    int32_t r[4];
    ipt_->GetResults(0, r);
    EXPECT_EQ(r[IPT_LEFT], -1);
    // The frame that takes the click ends the wait but types nothing. The glyph behind the code
    // follows in the next frame.
    EXPECT_FALSE(InkOn(f, 100, 100, 300, 200));
    EXPECT_TRUE(InkOn(Step(), 100, 100, 120, 120));
}

TEST_F(MsgWin, SkipReadTextEndsTheKeyWaitWithoutAClick) {
    disp_->SetObjectAttr(10, MT_READ);
    Say(SJ_A SJ_A SJ_A SJ_A SJ_A SJ_A SJ_A SJ_A SJ_A SJ_A SJ_A);
    // The box is 200 wide and one row of 20 high. Glyphs 20 wide fill it after 200 / 20 = 10, so
    // the eleventh has no room and the window must wait for a key before it turns the page.
    const int32_t box[4] = {0, 0, 200, 20}, pen[2] = {0, 0}, pitch[2] = {0, 0};
    disp_->SetTextLayout(10, box, pen, pitch, 0);
    Steps(20);
    ASSERT_EQ(Window()->State(), MW_KEY_WAIT);  // page full after ten
    Step();
    // The flag is raised only once the wait has begun, on a window marked MT_READ. No click is
    // sent in this test, so the change back to MW_TEXT comes from the skip.
    qgapp.dwFlags |= SF_SKIP_READ;
    Step();
    EXPECT_EQ(Window()->State(), MW_TEXT);
    // After a full page the board is blank, and the eleventh glyph goes to the top left.
    EXPECT_FALSE(Ink(Image(11), 0, 0, 200, 100));
    Step();
    EXPECT_TRUE(Ink(Image(11), 0, 0, 20, 20));
    EXPECT_FALSE(Ink(Image(11), 20, 0, 200, 20));
}

TEST_F(MsgWin, ClickCompletesThePageWithAttr0x1000) {
    // Speed 5 is slow enough that the second cell is still empty after one frame. Without the
    // click, four glyphs could not be there in the next.
    const int32_t speeds[3] = {0, 5, 5};
    disp_->SetTextSpeeds(speeds);
    Recreate();
    disp_->SetObjectAttr(10, MT_CLICK_PAGE);
    Say(SJ_A SJ_A SJ_A SJ_A "/k" SJ_A);
    Step();
    EXPECT_FALSE(Ink(Image(11), 20, 0, 200, 20));
    Click(150, 150);
    Step();
    // One click brings all glyphs up to the key wait: the fourth fills x 60 to 80. The fifth
    // stands behind the code and must not appear, so x 80 to 100 stays blank.
    EXPECT_TRUE(Ink(Image(11), 60, 0, 80, 20));
    EXPECT_FALSE(Ink(Image(11), 80, 0, 100, 20));
}

TEST_F(MsgWin, SoundWait) {
    disp_->SetTextSoundQueue(10, 4, nullptr);
    struct Case {
        int32_t speed;
        uint32_t operation;
        bool click;
        bool waits;
    } cases[] = {
        {0, 0x70000007u, false, false},  // instant text never waits
        {1, 0x70000007u, false, true},
        {1, 0x70000007u, true, false},
        {1, 0x70000001u, false, false},  // the sequence has passed its wait step
    };
    // Each case makes the window again, because the speed is taken at creation, and clears the log
    // so that stops from the case before don't count. The operation is the value that the logged
    // sound layer reports for the sequence.
    for (const Case& c : cases) {
        const int32_t speeds[3] = {c.speed, c.speed, c.speed};
        disp_->SetTextSpeeds(speeds);
        Recreate();
        disp_->SetTextSoundQueue(10, 4, nullptr);
        SoundLog::Stops().clear();
        SoundLog::Operation() = c.operation;
        Say("/V5/Vw" SJ_A);
        // Runs until the text reaches its sound wait, but for three frames at most, so that a
        // window which never gets there fails the assertion instead of hanging the test.
        for (int i = 0; i < 3 && Window()->State() == MW_TEXT; ++i) Step();
        ASSERT_EQ(Window()->State(), MW_SOUND_WAIT);
        Step();
        if (c.click) Click(150, 150);
        Steps(2);
        EXPECT_EQ(Window()->State(), c.waits ? MW_SOUND_WAIT : MW_TEXT) << c.speed << " " << c.click;
        if (!c.waits && c.speed) {
            // at(0) throws if no stop was logged, so the case also fails when the wait ends
            // without stopping queue 4.
            EXPECT_EQ(SoundLog::Stops().at(0), 4);
        }
    }
}

TEST_F(MsgWin, TextThatRunsOutStopsItsSoundsOnce) {
    disp_->SetTextSoundQueue(10, 4, nullptr);
    Say(SJ_A);
    Steps(5);
    // The whole list is compared after five frames. A stop repeated in each idle frame would give
    // more than one entry and fail.
    EXPECT_EQ(SoundLog::Stops(), std::vector<int32_t>{4});
    EXPECT_FALSE(disp_->GetObject(10)->GetFlags() & MW_TEXT_SET);
    EXPECT_EQ(Window()->State(), MW_TEXT);
}

TEST_F(MsgWin, ChoicesAreWindowsThatTakeTheHoverAndTheClick) {
    // A base of -1 means the window's own id + 1. With two choices the windows take 11 and 12, and
    // their images follow at base + count, which is 13 and 14.
    disp_->SetChoiceParams(10, -1, 0, 0, 0);
    Say("/s2" SJ_A SJ_I "/n" SJ_U SJ_U "/n/T");
    Step();
    ASSERT_EQ(Window()->State(), MW_CHOICES);
    Step();  // the choice windows at 11 and 12, their images at 13 and 14
    ASSERT_TRUE(Window(11) && Window(12));
    EXPECT_TRUE(Image(13) && Image(14));
    int32_t size[4], position[4];
    char text[1024];
    disp_->GetChoice(10, 1, text, size, position);
    EXPECT_STREQ(text, "/W0" SJ_U SJ_U "/T");
    // Left, top, right and bottom on screen. The second choice starts one 20-pixel row below the
    // window's corner, at y 120, and its two glyphs make it 2 x 20 = 40 wide, so it ends at (140,
    // 140).
    EXPECT_EQ(std::vector<int32_t>(position, position + 4), (std::vector<int32_t>{100, 120, 140, 140}));
    Step();
    EXPECT_EQ(Attr() & MW_WAIT_MASK, MW_WAIT_CHOICE);
    EXPECT_EQ(Cursor() & ~CURSOR_CHANGED, CURSOR_CHOICE & ~CURSOR_CHANGED);
    // The point (110, 130) lies in the second choice, so the hover index is 1. The first result is
    // the chosen index, which stays -1 until a click.
    Hover(110, 130);
    std::vector<uint32_t> f = Step();
    f = Step();
    int32_t result[2];
    disp_->GetChoiceResult(10, result);
    EXPECT_EQ(result[0], -1);
    EXPECT_EQ(result[1], 1);
    // The hovered choice is white, the other grey.
    bool grey = false, white = false;
    for (int y = 100; y < 140; ++y)
        for (int x = 100; x < 140; ++x) {
            grey |= y < 120 && At(f, x, y) == 0xFF808080u;
            white |= y >= 120 && At(f, x, y) == kWhite;
        }
    EXPECT_TRUE(grey && white);
    Click(110, 130);
    Steps(3);
    disp_->GetChoiceResult(10, result);
    EXPECT_EQ(result[0], 1);
    EXPECT_EQ(Window()->State(), MW_TEXT);
    // Once a choice is taken, both windows and both images leave the table, so their ids are free
    // for the next choice.
    EXPECT_FALSE(disp_->GetObject(11) || disp_->GetObject(12) || disp_->GetObject(13) || disp_->GetObject(14));
    Step();
    EXPECT_EQ(Window()->State(), MW_IDLE);
}

TEST_F(MsgWin, ChoicesStayWithAttrBit22) {
    // An explicit base of 50 with one choice puts the window at 50 and its image at 51. Because of
    // MW_CHOICE_KEEP both are still there after the text has gone on.
    disp_->SetChoiceParams(10, 50, MW_CHOICE_KEEP, 0, 0);
    Say("/s1" SJ_A "/n");
    Steps(3);
    Hover(105, 105);
    Steps(2);
    Click(105, 105);
    Steps(4);
    EXPECT_EQ(Window()->State(), MW_TEXT);
    EXPECT_TRUE(Window(50) && Image(51));
}

TEST_F(MsgWin, SecondNodeImagesChangeAlone) {
    SolidImage(20, 200, 100, 0xFF00FF00u);
    SolidImage(21, 200, 100, 0xFF0000FFu);
    const int32_t rect[4] = {0, 0, 200, 100};
    disp_->AddWindowSprite(10, 20, rect);
    std::vector<uint32_t> f = Step();
    EXPECT_EQ(At(f, 150, 150), 0xFF00FF00u);
    // Both arguments are 21, yet only the second node changes to that image. The window's own node
    // has to keep board image 11, or the typed text would lose its surface.
    disp_->SetImageIds(10, 21, 21);
    f = Step();
    EXPECT_EQ(At(f, 150, 150), 0xFF0000FFu);
    EXPECT_EQ(Window()->Node()->GetImageIds()[0], 11);
    // The text draws over the frame.
    Say(SJ_A);
    f = Step();
    bool white = false;
    for (int y = 100; y < 120; ++y)
        for (int x = 100; x < 120; ++x) white |= At(f, x, y) == kWhite;
    EXPECT_TRUE(white);
}

TEST_F(MsgWin, Backlog) {
    disp_->CreateBacklog(10, 3);
    const char* texts[5] = {"/k" SJ_A "/V1", SJ_I "/V2/V3", SJ_U, SJ_A SJ_A, "/d9" SJ_I SJ_I "/V7"};
    for (const char* t : texts) Say(t);
    // Counts the texts ever stored, not the entries still held: five were set into a backlog of
    // three, and the count reads 5.
    EXPECT_EQ(disp_->GetBacklogCount(10), 5);
    // Offset 0 is the newest entry and negative offsets go back. Three entries are held, so -3
    // comes round to the newest again, while a positive offset gives an empty text. Slash codes
    // are dropped from the stored text, and the voice numbers are kept apart, ended by -1.
    struct Case {
        int32_t offset;
        const char* text;
        int32_t voice;
    } cases[] = {{0, SJ_I SJ_I, 7}, {-1, SJ_A SJ_A, -1}, {-2, SJ_U, -1}, {-3, SJ_I SJ_I, 7}, {1, "", -1}};
    for (const Case& c : cases) {
        char text[260];
        int32_t voices[8];
        disp_->GetBacklogEntry(10, c.offset, text, voices);
        EXPECT_STREQ(text, c.text) << c.offset;
        EXPECT_EQ(voices[0], c.voice);
        EXPECT_EQ(voices[1], -1);
    }
    disp_->ShowBacklogEntry(10, -2);
    EXPECT_STREQ(Window()->Text()->Text(), SJ_U);
    // Showing an old entry puts its text into the window without storing it again, so the count
    // does not grow.
    EXPECT_EQ(disp_->GetBacklogCount(10), 5);
    EXPECT_EQ(disp_->GetBacklogCount(30), 0);
}

TEST(Backlog, RingOfThreeWrapsAndSmallCapacitiesKeepNothing) {
    CqTHst h(3);
    const int32_t v[8] = {4, 5, -1, 9, 9, 9, 9, 9};
    // Five texts in three slots leave "4", "5", "3" in slots 0, 1 and 2, with the newest in slot
    // 1. Offset -2 gives slot 2, and -3 is back at slot 1.
    for (const char* t : {"1", "2", "3", "4", "5"}) h.Set(t, v);
    char text[8];
    int32_t voices[8];
    EXPECT_STREQ(h.Get(0, text, sizeof text, voices), "5");
    // The voice list ends at its first -1. The 9s behind it in the source must not come back, and
    // the rest of the result is filled with -1.
    EXPECT_EQ(std::vector<int32_t>(voices, voices + 4), (std::vector<int32_t>{4, 5, -1, -1}));
    EXPECT_STREQ(h.Get(-1, nullptr, 0, nullptr), "4");
    EXPECT_STREQ(h.Get(-2, nullptr, 0, nullptr), "3");
    EXPECT_STREQ(h.Get(-3, nullptr, 0, nullptr), "5");
    EXPECT_STREQ(h.Get(INT32_MIN, nullptr, 0, nullptr), "3");  // (1 + INT32_MIN) wrapped by 3
    EXPECT_EQ(h.Get(1, text, sizeof text, nullptr), nullptr);
    EXPECT_EQ(h.Count(), 5);
    // Zero, negative and far too large capacities all give a backlog that takes Set() without
    // effect and answers Get() with null and a first voice of -1.
    for (int32_t capacity : {0, -5, INT32_MAX}) {
        CqTHst empty(capacity);
        empty.Set("x", nullptr);
        EXPECT_EQ(empty.Get(0, text, sizeof text, voices), nullptr);
        EXPECT_EQ(voices[0], -1);
    }
}

TEST_F(MsgWin, ChoiceBaseFollowsTheWindowId) {
    const int32_t rect[4] = {0, 0, 100, 40};
    disp_->CreateMsgWin2(40, 45, rect, 0.5f, 0);
    disp_->SetActive(40, true);
    disp_->SetChoiceParams(40, -1, 0, 0, 0);
    // Window 40 uses 40 + 1 as its base: choices at 41 and 42, images at 43 and 44. Its board
    // image id, 45, plays no part in this.
    Say("/s2" SJ_A "/n" SJ_I "/n", 40);
    Steps(2);
    EXPECT_TRUE(Window(41) && Window(42));
    EXPECT_TRUE(Image(43) && Image(44));
}

TEST_F(MsgWin, ChoiceBaseOffTheTableIsRefusedAndNeverWaits) {
    // DISP_TABLE_SIZE is one past the last valid id, so it is the smallest base that must be
    // refused.
    EXPECT_EQ(disp_->SetChoiceParams(10, DISP_TABLE_SIZE, 0, 0, 0), 0);
    // The last id's own base (its id + 1) is off the table: the text goes on past the choice.
    const int32_t rect[4] = {0, 0, 100, 40};
    const int32_t last = DISP_TABLE_SIZE - 1;
    ASSERT_EQ(disp_->CreateMsgWin2(last, 900, rect, 0.5f, 0), 1);
    disp_->SetActive(last, true);
    disp_->SetChoiceParams(last, -1, 0, 0, 0);
    Say("/s1" SJ_A "/n/T", last);
    Steps(4);
    EXPECT_EQ(Window(last)->State(), MW_IDLE);
}

TEST_F(MsgWin, HostileMessagesAreHarmless) {
    // A board image that cannot be made fails the create, and the table keeps the window.
    const int32_t huge[4] = {0, 0, 100000, 10};
    EXPECT_EQ(disp_->CreateMsgWin2(60, 61, huge, 0.5f, 0), 0);
    ASSERT_TRUE(Window(60));
    disp_->SetActive(60, true);
    Say(SJ_A, 60);
    Step();
    // Choice ids that run into the window itself or off the table.
    disp_->SetChoiceParams(10, 1020, 0, 0, 0);
    Say("/s8" SJ_A "/n/T");
    Steps(4);
    // Three choices from base 9 would take 9, 10 and 11, and 10 is the window that asks for them.
    // It must still exist afterwards.
    disp_->SetChoiceParams(10, 9, 0, 0, 0);
    Say("/s3" SJ_A "/n/n/n/T");
    Steps(4);
    ASSERT_TRUE(Window());
    char text[1024];
    int32_t size[4];
    for (int32_t i : {-1, 3, 32, INT32_MAX}) disp_->GetChoice(10, i, text, size, nullptr);
    disp_->SetTextFontSize(10, INT32_MAX, -5);
    disp_->CreateBacklog(10, -1);
    disp_->ShowBacklogEntry(10, 0);
    // The box's width, INT32_MAX - INT32_MIN, does not fit in 32 bits. From here on nothing is
    // compared: the test passes by running to its end.
    const int32_t box[4] = {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, pen[2] = {INT32_MAX, INT32_MAX},
                  pitch[2] = {INT32_MAX, INT32_MAX};
    disp_->SetTextLayout(10, box, pen, pitch, INT32_MAX);
    Say(SJ_A SJ_A "/p2147483647,2147483647" SJ_A "/n/h" SJ_A);
    Steps(3);
}


TEST_F(MsgWin, CuesGoIntoTheSoundFacadesSequence) {
    // Puts the default sound functions in place of the logging ones, so that cues from the text
    // travel through a real CqSnd object. The device maker must be set before Initialize().
    TextSound() = DefaultTextSound();
    CqSnd::SetDeviceMaker(CqDs8::Make);
    auto* snd = new CqSnd;
    qgapp.pSnd = snd;
    ASSERT_TRUE(snd->Initialize());
    // The sequence number 4 has to match the queue number given to the window below, since cues
    // are looked up by it.
    snd->CreateSQ(4, 16);
    const int32_t speeds[3] = {1, 1, 1};
    disp_->SetTextSpeeds(speeds);
    Recreate();
    disp_->SetTextSoundQueue(10, 4, nullptr);
    Say("/V7/Vw" SJ_A);
    Steps(3);
    EXPECT_EQ(Window()->State(), MW_SOUND_WAIT);
    EXPECT_EQ(qgapp.nVoiceNo, 7);
    SQStep step{};
    snd->GetSQStep(4, &step);
    // The voice cue is the first step, and its command is the same value that ends the wait in the
    // last case of the SoundWait test.
    EXPECT_EQ(step.command, 0x70000001u);
    EXPECT_EQ(step.b, 7);
    // The first step is not a wait: the wait ends, and the sequence is stopped and cleared.
    Step();
    EXPECT_EQ(Window()->State(), MW_TEXT);
    snd->GetSQStep(4, &step);
    EXPECT_EQ(step.command, 0u);
    qgapp.pSnd = nullptr;
    delete snd;
}

// The world-space window at id 30 (board image 31): 200 x 100 pixels of its image, a plane of
// 2 x 1 units at the origin, seen by the camera at id 40 from 5 units before it. On screen
// the plane covers about (204, 182)-(436, 298).
class MsgWin3 : public MsgWin {
protected:
    void SetUp() override {
        MsgWin::SetUp();
        CqObjParam none{};
        disp_->Dispatch(10, 0, &none);
        // Rows are position, target, rotation and lens. A view angle of 45 degrees at distance 5
        // shows 5 x tan(22.5) = 2.07 units above the centre in 240 pixels, about 116 pixels a
        // unit. The plane's half sizes of 1 and 0.5 become 116 and 58, which gives the rectangle
        // named above.
        float cam[4][4] = {{0, 0, -5, 0}, {0, 0, 0, 0}, {0, 1.5707964f, 0, 0}, {0.7853982f, 640.0f / 480.0f, 1, 1024}};
        disp_->CreateCamera(40, cam);
        disp_->SetActive(40, true);
        Make();
    }
    // Can be called again with other flags: the window is created anew at the same ids, so its
    // camera and its running state are set again each time.
    void Make(uint32_t flags = 0) {
        const int32_t rect[4] = {0, 0, 200, 100};
        const float pos[4] = {}, scale[4] = {1, 1, 1, 0}, rot[4] = {};
        ASSERT_EQ(disp_->CreateMsgWin3(30, 31, rect, pos, scale, rot, flags), 1);
        disp_->SetCamera(30, 40);
        disp_->SetActive(30, true);
    }
    CqDOMw3* Window3(int32_t id = 30) { return dynamic_cast<CqDOMw3*>(disp_->GetObject(id)); }
};

TEST_F(MsgWin3, TypesThroughItsCameraAndAClickGoesOn) {
    EXPECT_EQ(disp_->GetObjectKind(30) & DK_MASK, DK_MSGWIN3);
    Say(SJ_A "/k" SJ_I, 30);
    std::vector<uint32_t> f = Step();
    EXPECT_EQ(Window3()->State(), MW_KEY_WAIT);
    // The first glyph at the plane's upper left corner, nothing after it or outside the plane.
    EXPECT_TRUE(InkOn(f, 204, 182, 228, 206));
    EXPECT_FALSE(InkOn(f, 232, 182, 436, 298));
    EXPECT_FALSE(InkOn(f, 0, 0, 640, 180));
    Steps(2);
    EXPECT_EQ(Attr(30) & MW_WAIT_MASK, MW_WAIT_KEY);
    Click(320, 240);
    f = Step();
    f = Step();
    EXPECT_EQ(Window3()->State(), MW_TEXT);
    EXPECT_TRUE(InkOn(f, 228, 182, 252, 206));
    // Without its camera running the window is not drawn.
    disp_->SetActive(40, false);
    EXPECT_FALSE(InkOn(Step(), 0, 0, 640, 480));
    disp_->SetActive(40, true);
    // A device reset keeps the picture; a loaded game brings back none of the window.
    const std::vector<uint32_t> before = Step();
    disp_->DevInvalidate(1);
    ASSERT_TRUE(disp_->DXDevRestore(1));
    // Compares whole frames, so the picture has to come back pixel for pixel after the reset
    // without the text being set again.
    EXPECT_EQ(Step(), before);
    std::vector<uint8_t> save(DISP_SAVE_SIZE);
    ASSERT_TRUE(disp_->SaveAll(save.data(), save.size()));
    ASSERT_TRUE(disp_->LoadAll(save.data(), save.size()));
    EXPECT_EQ(disp_->GetObject(30), nullptr);
    EXPECT_NE(Image(31), nullptr);
}

TEST_F(MsgWin3, ChoicesAreWorldSpaceWindowsAtTheWindowsPlace) {
    float v[4][4] = {{0, 0, 1, 0}, {0, 0, 1, 0}, {}, {}};
    // Start and end are equal and the tween lasts one frame, so this simply places the window at z
    // = 1 in the next frame. The choice windows must take over that position.
    disp_->TweenPosition(30, v, 1, 0);
    disp_->SetChoiceParams(30, -1, 0, 0, 0);
    Say("/s2" SJ_A SJ_I "/n" SJ_U SJ_U "/n/T", 30);
    Steps(2);
    ASSERT_TRUE(Window3(31) && Window3(32));
    EXPECT_TRUE(Image(33) && Image(34));
    EXPECT_FLOAT_EQ(Window3(31)->Node()->Position()->Get(nullptr)[2], 1.0f);
    // Both choices stand at the window's place with the default camera; the first is hovered.
    Step();
    EXPECT_EQ(Attr(30) & MW_WAIT_MASK, MW_WAIT_CHOICE);
    Hover(320, 240);
    Steps(2);
    int32_t result[2];
    disp_->GetChoiceResult(30, result);
    EXPECT_EQ(result[1], 0);
    Click(320, 240);
    Steps(3);
    disp_->GetChoiceResult(30, result);
    EXPECT_EQ(result[0], 0);
    EXPECT_FALSE(disp_->GetObject(31) || disp_->GetObject(32) || disp_->GetObject(33) || disp_->GetObject(34));
}

TEST_F(MsgWin3, TheSecondNodeStandsBehindTheText) {
    // The window is made again because the flag that keeps its quads is given at creation, and
    // GetQuads() below depends on it.
    Make(MF_KEEP_QUADS);
    SolidImage(20, 200, 100, 0xFF00FF00u);
    const int32_t rect[4] = {0, 0, 200, 100};
    disp_->AddWindowSprite(30, 20, rect);
    CqBoard3D* second = Window3()->SecondNode();
    ASSERT_NE(second, nullptr);
    EXPECT_FLOAT_EQ(second->Position()->Get(nullptr)[2], MW3_SECOND_DEPTH);
    EXPECT_EQ(second->cameraId, 40);
    float v[4][4] = {{0, 0, 2, 0}, {0, 0, 2, 0}, {}, {}};
    disp_->TweenPosition(30, v, 1, 0);
    Step();
    // The second node follows the window and keeps its distance: with the window at z = 2 it
    // stands at 2 + MW3_SECOND_DEPTH.
    EXPECT_FLOAT_EQ(second->Position()->Get(nullptr)[2], 2 + MW3_SECOND_DEPTH);
    EXPECT_FLOAT_EQ(Window3()->Node()->Position()->Get(nullptr)[2], 2.0f);
    // Far behind, the frame shows small around the centre; the quads are the frame's.
    std::vector<uint32_t> f = Step();
    EXPECT_EQ(At(f, 320, 240), 0xFF00FF00u);
    int32_t screen[16] = {}, world[16] = {};
    disp_->GetQuads(30, screen, world);
    // World quads are fixed-point numbers with 16 fraction bits, and index 2 is the z of the first
    // corner. The value belongs to the second node, not to the text plane at z = 2.
    EXPECT_EQ(world[2], static_cast<int32_t>((2 + MW3_SECOND_DEPTH) * 65536));
}

}  // namespace
}  // namespace pavo::test
