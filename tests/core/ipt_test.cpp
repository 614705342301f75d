/*
 * Tests mouse, wheel and keyboard input from simulated machine events to the results the input
 * object reports. Events are injected into the host, pumped through the usual message loop and
 * handled by the main window, whose state is shared in the global qgapp. A test then asks, for a
 * numbered list of rectangles, which entry was hit by which button or by the hovering cursor; -1
 * means none. Hover and cursor shapes change through PollHover, which the tests call in place of a
 * frame.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "core/CqIpt.h"
#include "core/mainwnd.h"
#include "core/qgapp.h"
#include "platform/host/testing.h"
#include "platform/win32/windows.h"

namespace {

// The input object over a main window whose client area starts at (ox, oy) on the desktop.
class Input : public ::testing::Test {
protected:
    void SetUp() override {
        host::test::Reset();
        // The global state outlives a test, so it is cleared first. The class name and screen size
        // must be set before the window is created, and the input object is published only once
        // the window exists.
        std::memset(&qgapp, 0, sizeof qgapp);
        std::strcpy(qgapp.szClass, "PAVO");
        qgapp.nScreenW = 640;
        qgapp.nScreenH = 480;
        qgapp.nFrameMode = 2;
        ASSERT_TRUE(CreateMainWindow(nullptr, nullptr, SW_SHOWNORMAL));
        // The client corner in desktop coordinates. Tests add it before SetCursorPos, which takes
        // desktop positions, while the input object answers in client ones.
        POINT o{0, 0};
        ClientToScreen(qgapp.hWnd, &o);
        origin_ = o;
        ipt_ = new CqIpt;
        qgapp.pIpt = ipt_;
    }
    void TearDown() override {
        // DestroyWindow sends messages synchronously, so the global pointer is cleared before the
        // object is deleted; a handler would otherwise find a dangling pointer.
        qgapp.pIpt = nullptr;
        delete ipt_;
        DestroyWindow(qgapp.hWnd);
        UnregisterClassA("PAVO", nullptr);
        MSG m;
        // Messages left in the queue would otherwise be delivered during the next test.
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
    std::array<int32_t, 4> Results(int list) {
        std::array<int32_t, 4> r;
        ipt_->GetResults(list, r.data());
        return r;
    }
    // Sends what the machine reports through the message loop's translation.
    void Deliver(const host::Event& e) {
        // The queue is drained before returning, so a test can check the effects directly after
        // the call.
        host::test::Inject(e);
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
    }
    // Press and release are delivered one after the other. Tests read the results after both, so a
    // release must not wipe what the press recorded.
    void Click(int button, int32_t x, int32_t y) {
        host::Event e;
        e.type = host::Event::Type::MouseButton;
        e.button = button;
        e.x = x, e.y = y;
        e.down = true;
        Deliver(e);
        e.down = false;
        Deliver(e);
    }
    void Key(uint32_t vk, bool down, bool repeat = false) {
        host::Event e;
        e.type = host::Event::Type::Key;
        e.vk = vk;
        e.down = down;
        e.repeat = repeat;
        Deliver(e);
    }
    POINT origin_{};
    CqIpt* ipt_ = nullptr;
};

TEST_F(Input, NoResultsBeforeAnyClick) {
    // The range goes one step past the lists at both ends: invalid list numbers also answer -1 in
    // all four columns.
    for (int k = -1; k <= IPT_LIST_COUNT; ++k)
        EXPECT_EQ(Results(k), (std::array<int32_t, 4>{-1, -1, -1, -1})) << k;
}

TEST_F(Input, ClickResultsFollowListsOriginsAndButtons) {
    const RECT list3[] = {{0, 0, 50, 50}, {60, 40, 200, 80}};
    ASSERT_TRUE(ipt_->SetRectList(3, 2, list3));
    // The middle rectangle has left equal to right. The third contains the click at (100, 50) but
    // stands behind that end, so list 4 reports no hit.
    const RECT list4[] = {{0, 0, 10, 10}, {10, 10, 10, 20}, {90, 40, 200, 80}};  // the empty one ends it
    ASSERT_TRUE(ipt_->SetRectList(4, 3, list4));
    struct Case {
        int button;  // 0 left, 1 right, 2 middle
        POINT origin;
        int32_t list3[4];
    } cases[] = {
        {0, {0, 0}, {1, -1, -1, -1}},
        {1, {0, 0}, {-1, 1, -1, -1}},
        {2, {0, 0}, {-1, -1, -1, 1}},
        {0, {50, 0}, {-1, -1, -1, -1}},  // tests (50, 50): both rectangles miss
        {0, {-10, -10}, {1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        // The tested point is the click minus the list's origin. With (-10, -10), the click (100,
        // 50) is tested as (110, 60), still in the second rectangle. With (50, 0) it becomes (50,
        // 50), which the first misses because right and bottom edges are exclusive.
        ipt_->SetOrigin(3, &c.origin);
        Click(c.button, 100, 50);
        auto r = Results(3);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(r[i], c.list3[i]) << "button " << c.button << " column " << i;
        EXPECT_EQ(Results(4)[0], -1);
        // List 0 was given no rectangles or origin here and still reports entry 0. Left, right and
        // middle use columns 0, 1 and 3.
        EXPECT_EQ(Results(0)[c.button == 0 ? 0 : c.button == 1 ? 1 : 3], 0);  // the whole screen
    }
    EXPECT_EQ(ipt_->GetEventPos().x, 100);
    ipt_->ResetResults();
    EXPECT_EQ(Results(3)[0], -1);
}

TEST_F(Input, RectListAndOriginRejectBadArguments) {
    RECT r{0, 0, 1, 1};
    POINT p{};
    EXPECT_FALSE(ipt_->SetRectList(32, 1, &r));
    EXPECT_FALSE(ipt_->SetRectList(-1, 1, &r));
    EXPECT_FALSE(ipt_->SetRectList(1, 0, &r));
    EXPECT_FALSE(ipt_->SetRectList(1, 1, nullptr));
    // The count is checked before the list is used: only one rectangle stands behind this pointer.
    EXPECT_FALSE(ipt_->SetRectList(1, 0x7fffffff, &r));
    EXPECT_FALSE(ipt_->GetOrigin(32, &p));
    EXPECT_FALSE(ipt_->GetOrigin(0, nullptr));
    EXPECT_FALSE(ipt_->SetOrigin(-1, &p));
}

TEST_F(Input, WindowedClientIsScaledToTheLogicalScreen) {
    qgapp.dwFlags = SF_WINDOWED;
    // The extra 8 and 27 pixels go to the window's frame and caption. The client area is then 1280
    // by 960, twice the logical 640 by 480, so a click at (200, 100) must become (100, 50), the
    // single pixel that list 5 accepts.
    SetWindowPos(qgapp.hWnd, nullptr, 0, 0, 1280 + 8, 960 + 27, SWP_NOZORDER);
    const RECT list[] = {{100, 50, 101, 51}};
    ipt_->SetRectList(5, 1, list);
    Click(0, 200, 100);
    EXPECT_EQ(ipt_->GetEventPos().x, 100);
    EXPECT_EQ(ipt_->GetEventPos().y, 50);
    EXPECT_EQ(Results(5)[0], 0);
    qgapp.dwFlags = 0;  // full screen: no scaling
    Click(0, 200, 100);
    EXPECT_EQ(ipt_->GetEventPos().x, 200);
}

TEST_F(Input, WheelPositionIsMadeClientAndKeepsItsSign) {
    const RECT list[] = {{-20, -20, 0, 0}, {0, 0, 100, 100}};
    ipt_->SetRectList(2, 2, list);
    host::Event e;
    // Win32 reports the wheel position in screen coordinates, unlike that of button messages.
    // Without a conversion the result would be off by the window's position.
    e.type = host::Event::Type::MouseWheel;
    e.x = 10, e.y = 20;
    e.wheel = -120;
    Deliver(e);
    EXPECT_EQ(ipt_->GetEventPos().x, 10);
    EXPECT_EQ(ipt_->GetEventPos().y, 20);
    EXPECT_EQ(ipt_->TakeWheel(), -120);
    // Taking the wheel value also clears it, so one turn is not handled twice.
    EXPECT_EQ(ipt_->TakeWheel(), 0);
    EXPECT_EQ(Results(2)[0], -1);  // no button held
    // A click left of and above the client area stays negative.
    Click(0, -5, -5);
    // Button messages pack the position into 16-bit halves. Without sign extension, -5 would
    // arrive as 65531.
    EXPECT_EQ(ipt_->GetEventPos().x, -5);
    EXPECT_EQ(Results(2)[0], 0);
}

TEST_F(Input, SkippedClicksAreSwallowedButNotTheWheel) {
    qgapp.nSkipClicks = 1;
    // One count covers a whole click, press and release together.
    Click(0, 10, 10);
    EXPECT_EQ(Results(0)[0], -1);
    EXPECT_EQ(qgapp.nSkipClicks, 0);
    qgapp.nSkipClicks = 1;
    host::Event e;
    e.type = host::Event::Type::MouseWheel;
    e.x = 10, e.y = 10;
    e.wheel = 120;
    Deliver(e);
    EXPECT_EQ(ipt_->GetWheel(), 120);
    EXPECT_EQ(qgapp.nSkipClicks, 1);
    // The first click uses up the count that the wheel left alone; only the second is recorded.
    Click(0, 10, 10);
    Click(0, 10, 10);
    EXPECT_EQ(Results(0)[0], 0);
}

TEST_F(Input, EnterAndEscapeClickAtTheCursor) {
    SetCursorPos(origin_.x + 30, origin_.y + 40);
    Key(VK_RETURN, true);
    EXPECT_EQ(Results(0)[IPT_LEFT], 0);
    EXPECT_EQ(ipt_->GetEventPos().x, 30);
    Key(VK_RETURN, false);
    // Enter stands for the left button and Escape for the right. The new click replaces the
    // earlier results, so the left column returns to -1.
    Key(VK_ESCAPE, true);
    EXPECT_EQ(Results(0)[IPT_RIGHT], 0);
    EXPECT_EQ(Results(0)[IPT_LEFT], -1);
    EXPECT_EQ(ipt_->GetLastKey(), VK_ESCAPE);
}

TEST_F(Input, HeldArrowKeyAcceleratesAndReleaseResetsTheStep) {
    SetCursorPos(origin_.x + 100, origin_.y + 100);
    int32_t expectedX = 100;
    // The step grows by 2 with each repeat, so x goes from 100 to 102, 106, 112 and 120. Only the
    // first event is a fresh press.
    for (int step = 2; step <= 8; step += 2) {
        Key(VK_RIGHT, true, step > 2);
        expectedX += step;
        POINT p;
        GetCursorPos(&p);
        EXPECT_EQ(p.x - origin_.x, expectedX) << step;
    }
    Key(VK_RIGHT, false);
    EXPECT_EQ(CqKeyCursor::GetStep(), 2);
    Key(VK_DOWN, true);
    POINT p;
    GetCursorPos(&p);
    EXPECT_EQ(p.y - origin_.y, 102);
    Key(VK_DOWN, false);
    // A move that would leave the logical screen leaves the cursor where it is.
    SetCursorPos(origin_.x + 1, origin_.y + 1);
    // A step of 2 from x = 1 would reach -1; the move is dropped whole, not clamped to 0.
    Key(VK_LEFT, true);
    GetCursorPos(&p);
    EXPECT_EQ(p.x - origin_.x, 1);
    Key(VK_LEFT, false);
}

TEST_F(Input, SpaceSetsTheHideRequestUnlessMaskedButAlwaysReachesInput) {
    Key(VK_SPACE, true);
    EXPECT_NE(qgapp.dwFlags & SF_HIDE_WINDOW, 0u);
    Key(VK_SPACE, false);
    qgapp.dwFlags = 0;
    qgapp.dwMenuMask = SF_HIDE_WINDOW;
    // Clearing the last key first ensures that the VK_SPACE found below comes from this press and
    // not from the earlier one.
    ipt_->SetLastKey(0);
    Key(VK_SPACE, true);
    EXPECT_EQ(qgapp.dwFlags & SF_HIDE_WINDOW, 0u);
    EXPECT_EQ(ipt_->GetLastKey(), VK_SPACE);
    Key(VK_CONTROL, true);
    EXPECT_EQ(qgapp.bCtrl, 1);
    // F1 outside debug mode, F9 and F11 never reach the input object.
    ipt_->SetLastKey(0);
    Key(VK_F9, true);
    Key(VK_F1, true);
    Key(VK_F11, true);
    EXPECT_EQ(ipt_->GetLastKey(), 0);
}

TEST_F(Input, HoverFollowsTheCursorAtTheFrameStart) {
    const RECT list[] = {{0, 0, 10, 10}, {20, 20, 40, 40}};
    ipt_->SetRectList(1, 2, list);
    SetCursorPos(origin_.x + 25, origin_.y + 30);
    ASSERT_TRUE(ipt_->PollHover());
    EXPECT_EQ(Results(1)[IPT_HOVER], 1);
    EXPECT_EQ(ipt_->GetCursorPos().y, 30);
    // When the position cannot be read, the old hover hit must not linger: both the hover column
    // and the stored position go to -1.
    host::test::FailCall("GetCursorPos");
    EXPECT_FALSE(ipt_->PollHover());
    EXPECT_EQ(Results(1)[IPT_HOVER], -1);
    EXPECT_EQ(ipt_->GetCursorPos().x, -1);
}

TEST_F(Input, CursorIndex127HidesTheCursorOnlyInsideTheScreen) {
    ipt_->SelectCursor(CURSOR_NONE | CURSOR_CHANGED);
    SetCursorPos(origin_.x + 10, origin_.y + 10);
    ipt_->PollHover();
    EXPECT_FALSE(host::test::Window().cursorVisible);
    SetCursorPos(origin_.x - 10, origin_.y + 10);
    ipt_->PollHover();
    EXPECT_TRUE(host::test::Window().cursorVisible);
    // Showing the cursor outside the screen does not drop the request, so it can be hidden again
    // on return. The CURSOR_CHANGED bit is no longer part of it.
    EXPECT_EQ(ipt_->GetCursorSet().GetRequested(), CURSOR_NONE);
}

TEST_F(Input, CursorSequenceRunsUntilItsStopAndIsThenDeleted) {
    // i16 entry size 8, i16 count 3: two shapes of one frame each, then a stop.
    const uint32_t seq[] = {0x00030008u, 1, 10, 1, 11, ASEQ_STOP, 0};
    ipt_->SetCursor(1, seq, sizeof seq);
    ipt_->SetCursor(4, seq, sizeof seq);  // only slots 0 to 3
    EXPECT_EQ(ipt_->GetCursorSet().GetSlot(4), nullptr);
    // Filling a slot does not select it; there is no current cursor until SelectCursor names slot
    // 1.
    EXPECT_FALSE(ipt_->HasCursor());
    ipt_->SelectCursor(1 | CURSOR_CHANGED);
    EXPECT_TRUE(ipt_->HasCursor());
    SetCursorPos(origin_.x + 10, origin_.y + 10);
    int frames = 0;
    // The limit of 50 keeps a sequence that never ends from hanging the test.
    while (ipt_->GetCursorSet().GetSlot(1) && frames < 50) {
        ipt_->PollHover();
        ++frames;
    }
    EXPECT_EQ(ipt_->GetCursorSet().GetSlot(1), nullptr);
    EXPECT_LT(frames, 50);
    EXPECT_FALSE(ipt_->HasCursor());
}

}  // namespace
