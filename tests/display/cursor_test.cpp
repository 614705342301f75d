// The standard edition's animated cursors: the images a script's cursor sequence names shown
// as the display device's hardware cursor, read back from the headless host.
#include <vector>

#include "core/CqIpt.h"
#include "core/engine.h"
#include "core/mainwnd.h"
#include "tests/display/dispfixture.h"
#include "tests/display/rowsfixture.h"

namespace pavo::test {
namespace {

class HardwareCursor : public ScriptRowsTest<DisplayTest> {
protected:
    void SetUp() override {
        ScriptRowsTest<DisplayTest>::SetUp();
        std::strcpy(qgapp.szClass, "PAVO");
        ASSERT_TRUE(CreateMainWindow(nullptr, nullptr, SW_SHOWNORMAL));
        InstallDisplayFacade(StandardDisplay());
        ipt_ = new CqIpt;
        qgapp.pIpt = ipt_;
        POINT o{0, 0};
        ClientToScreen(qgapp.hWnd, &o);
        origin_ = o;
    }
    void TearDown() override {
        qgapp.pIpt = nullptr;
        delete ipt_;
        Engine() = EngineHooks{};
        DestroyWindow(qgapp.hWnd);
        UnregisterClassA("PAVO", nullptr);
        ScriptRowsTest<DisplayTest>::TearDown();
    }
    // A w x h image whose pixel i is base + i, uploaded to its device copy as a picture read
    // from a file is.
    std::vector<uint32_t> PatternImage(int32_t id, int32_t w, int32_t h, uint32_t copy, uint32_t base) {
        EXPECT_TRUE(disp_->CreateImage(id, w, h, copy));
        CqDOGr* image = Image(id);
        std::vector<uint32_t> px(static_cast<size_t>(w) * h);
        for (size_t i = 0; i < px.size(); ++i) px[i] = image->Pixels()[i] = base + static_cast<uint32_t>(i);
        image->PurgeBuffer(nullptr, true);
        return px;
    }
    // One frame as the main window runs it: the input poll, the tasks, the display.
    void Frame() {
        ipt_->PollHover();
        table_.UpdateAll();
        disp_->Render();
    }
    void MoveTo(int32_t x, int32_t y) {
        SetCursorPos(origin_.x + x, origin_.y + y);
        MainWndProc(qgapp.hWnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(qgapp.hWnd), MAKELPARAM(HTCLIENT, 0));
    }

    CqIpt* ipt_ = nullptr;
    POINT origin_{0, 0};
};

TEST_F(HardwareCursor, TheSequencesEntriesShowTheirImagesUntilIndex127OrTheScreensEdge) {
    const std::vector<uint32_t> first = PatternImage(20, 4, 3, GR_COPY_SURFACE, 0xFF102030);
    const std::vector<uint32_t> second = PatternImage(21, 2, 2, GR_COPY_TEXTURE, 0x80405060);
    MoveTo(100, 100);
    PcodeBuilder b;
    // Entry size 8, four entries: images 20, 21 and 22 (none) for two frames each, then again.
    Label seq = b.Words({0x00040008, 2, 20, 2, 21, 2, 22, int32_t(ASEQ_JUMP), 0});
    RunOnce(b, [&](PcodeBuilder& p) {
        p.Sys(54, {1, seq});
        p.SysToWork(55, {1}, 0);
    });
    EXPECT_EQ(CqTsk::WorkGet(0), 0);  // index 0 was requested until now
    EXPECT_TRUE(ipt_->HasCursor());

    // What the pointer shows after each frame; image 22 does not exist, so 21 stays.
    const std::vector<uint32_t>* shown[] = {&first, &first, &second, &second, &second, &second, &first};
    for (size_t i = 0; i < std::size(shown); ++i) {
        SCOPED_TRACE(i);
        Frame();
        const host::test::WindowState w = host::test::Window();
        EXPECT_TRUE(w.cursorVisible);
        EXPECT_EQ(w.cursor.pixels, *shown[i]);
        EXPECT_EQ(w.cursor.width, shown[i] == &first ? 4 : 2);
        EXPECT_EQ(w.cursor.hotX, 0);
        EXPECT_EQ(w.cursor.hotY, 0);
    }

    // Outside the screen the arrow; back inside, the window hides its cursor and shows the
    // hardware cursor's picture again.
    MoveTo(-5, 10);
    Frame();
    EXPECT_TRUE(host::test::Window().cursorVisible);
    EXPECT_TRUE(host::test::Window().cursor.pixels.empty());
    MoveTo(50, 60);
    EXPECT_TRUE(host::test::Window().cursorVisible);
    EXPECT_EQ(host::test::Window().cursor.pixels, first);

    // Index 127 hides every cursor inside the screen.
    ipt_->SelectCursor(CURSOR_NONE | CURSOR_CHANGED);
    Frame();
    EXPECT_FALSE(host::test::Window().cursorVisible);
    EXPECT_FALSE(ipt_->HasCursor());
}

TEST_F(HardwareCursor, FullScreenMovesItToThePointerAndTheMenuButtonHidesIt) {
    PatternImage(20, 4, 4, GR_COPY_SURFACE, 0xFF000000);
    const uint32_t seq[] = {0x00020008u, 1, 20, ASEQ_JUMP, 0};
    ipt_->SetCursor(0, seq, sizeof seq);
    qgapp.dwFlags = SF_MENU_ALLOWED;  // full screen
    MoveTo(30, 40);
    Frame();
    IDirect3DDevice8* device = disp_->GetDevice();
    EXPECT_TRUE(device->CursorShown());
    EXPECT_EQ(device->CursorPosition().x, origin_.x + 30);
    EXPECT_EQ(device->CursorPosition().y, origin_.y + 40);

    MainWndProc(qgapp.hWnd, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(30, 40));
    EXPECT_FALSE(device->CursorShown());

    // Windowed, the hardware cursor stays where it was put.
    qgapp.dwFlags |= SF_WINDOWED;
    MoveTo(70, 80);
    Frame();
    EXPECT_TRUE(device->CursorShown());
    EXPECT_EQ(device->CursorPosition().x, origin_.x + 30);
}

}  // namespace
}  // namespace pavo::test
