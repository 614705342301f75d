/*
 * Drives the display device on a simulated host and judges it by presented pictures, present
 * counts and message boxes: choice of mode, capture, recovery from loss and the links to the
 * shell. The fixture supplies a running display in disp_; tests about start-up delete it, change
 * qgapp or the host, and only then initialise another, so that the new settings take part in the
 * choice. Two small scene objects act from inside the object pass, between the start of a frame
 * and its present. Tests that install global hooks or links clear them at the end, since those
 * outlive the fixture.
 */
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/CqBup.h"
#include "core/engine.h"
#include "core/nameentry.h"
#include "core/mainwnd.h"
#include "display/CqDOSpr.h"
#include "tests/display/dispfixture.h"

namespace pavo::test {
namespace {

using Device = DisplayTest;

// The cast is unchecked and passes null through, as after a failed Initialize, so callers that
// dereference the result need a display that started.
Cq3d8* Dev(CqDisp* d) { return static_cast<Cq3d8*>(d->GetDeviceObject()); }

TEST_F(Device, InitializeListsSoftwareModesAndPicksTheScreenSize) {
    Cq3d8* d = Dev(disp_);
    EXPECT_EQ(d->flags, D3D8_CLEAR | D3D8_PRESENT);
    const Cq3d8Adapter* a = d->CurrentAdapter();
    const Cq3d8Device& dev = a->devices[a->currentDevice];
    EXPECT_EQ(dev.type, D3DDEVTYPE_HAL);
    EXPECT_EQ(dev.canWindowed, 1u);
    ASSERT_GT(dev.modeCount, 0u);
    for (uint32_t i = 0; i < dev.modeCount; ++i) {
        EXPECT_EQ(dev.modes[i].behaviour, D3DCREATE_SOFTWARE_VERTEXPROCESSING);
        EXPECT_EQ(dev.modes[i].depthFormat, D3DFMT_D16);
        if (i > 0) {  // format code descending, then width ascending
            // This a hides the adapter of the same name. Comparing neighbours is enough, because
            // the order is transitive.
            const Cq3d8Mode &a = dev.modes[i - 1], &b = dev.modes[i];
            EXPECT_TRUE(a.format > b.format || (a.format == b.format && a.width <= b.width)) << i;
        }
    }
    // currentMode is an index into modes; it must land on the entry that fits both the 640 wide
    // screen and the 32-bit desktop set by the fixture.
    EXPECT_EQ(dev.modes[dev.currentMode].width, 640u);
    EXPECT_EQ(dev.modes[dev.currentMode].format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(d->PresentParams().Windowed, TRUE);
    EXPECT_EQ(d->PresentParams().BackBufferWidth, 640u);
}

// The setting is consulted at each ConfirmDevice call, so changing the config is enough and the
// device is not rebuilt between cases.
TEST_F(Device, VertexProcessingSettingChoosesTheAcceptedBehaviours) {
    // The pure value is the hardware bit 0x40 plus 0x10, so a check for the hardware bit alone
    // would match both.
    const uint32_t pure = 0x50, hw = 0x40, mixed = 0x80, sw = 0x20;
    const struct {
        // Setting 1 leaves software only, 2 adds mixed, and 0 accepts all four. The value 7 has no
        // meaning of its own and behaves like 0.
        int32_t setting;
        bool pure, hw, mixed, sw;
    } cases[] = {{1, false, false, false, true}, {2, false, false, true, true}, {0, true, true, true, true},
                 {7, true, true, true, true}};
    for (const auto& c : cases) {
        qgapp.Config.nVertexProcessing = c.setting;
        Cq3d8* d = Dev(disp_);
        EXPECT_EQ(d->ConfirmDevice(nullptr, pure, D3DFMT_X8R8G8B8) == S_OK, c.pure) << c.setting;
        EXPECT_EQ(d->ConfirmDevice(nullptr, hw, D3DFMT_X8R8G8B8) == S_OK, c.hw) << c.setting;
        EXPECT_EQ(d->ConfirmDevice(nullptr, mixed, D3DFMT_X8R8G8B8) == S_OK, c.mixed) << c.setting;
        EXPECT_EQ(d->ConfirmDevice(nullptr, sw, D3DFMT_X8R8G8B8) == S_OK, c.sw) << c.setting;
    }
}

TEST_F(Device, ScreenSizeWithoutAModeKeepsTheFirstMode) {
    // The fixture's display already chose its mode for 640 x 480, so a new one has to start after
    // the size changes. TearDown deletes whatever disp_ holds, which is why the replacement is
    // stored there.
    delete disp_;
    qgapp.nScreenW = 700;
    qgapp.nScreenH = 500;
    disp_ = new CqDisp;
    qgapp.pDisp = disp_;
    ASSERT_TRUE(disp_->Initialize());
    const Cq3d8Adapter* a = Dev(disp_)->CurrentAdapter();
    const Cq3d8Device& dev = a->devices[a->currentDevice];
    EXPECT_EQ(dev.currentMode, 0u);
    // D3DFMT_R5G6B5 is 23 and D3DFMT_X8R8G8B8 is 22, so descending format codes put the 16-bit
    // modes in front, even on a 32-bit desktop.
    EXPECT_EQ(dev.modes[0].format, D3DFMT_R5G6B5);  // the highest format code, the smallest size
    EXPECT_EQ(dev.modes[0].width, 640u);
}

TEST_F(Device, FailedCreationEndsInitialisation) {
    delete disp_;
    disp_ = new CqDisp;
    qgapp.pDisp = disp_;
    host::test::ClearMessageBoxes();
    // The failure has to be armed before Initialize runs. Boxes are cleared first so that the two
    // counted below, one naming the failed call and one for the user, belong to this attempt.
    host::test::FailCall("Direct3DCreate8");
    EXPECT_FALSE(disp_->Initialize());
    EXPECT_EQ(disp_->GetTable(), nullptr);
    EXPECT_EQ(disp_->GetDeviceObject(), nullptr);
    auto boxes = host::test::MessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Direct3DCreate8 failed (in Cq3d8::Initialize)");
    EXPECT_EQ(boxes[1].text, "Direct3D の機能が十分に使用できません。");
    disp_->Render();  // nothing to do, nothing breaks
}

TEST_F(Device, TargetImageSamplesEveryStepPixels) {
    SolidImage(1, 640, 480, 0xFF000000u);
    // Right and bottom are exclusive, so this fills the single pixel (6, 2).
    int32_t dot[4] = {6, 2, 7, 3};
    disp_->FillImageRect(1, dot, 0xFF102030u);
    Sprite(2, 1, 0, 0, 640, 480);
    Frame();
    // One extra word behind the picture keeps its marker value only if the copy stops at exactly
    // 640 x 480 words.
    std::vector<uint32_t> all(640 * 480 + 1, 0xDEADBEEFu);
    ASSERT_TRUE(Dev(disp_)->GetTargetImage(all.data(), 1));
    EXPECT_EQ(all[2 * 640 + 6], 0xFF102030u);
    EXPECT_EQ(all[640 * 480], 0xDEADBEEFu);
    std::vector<uint32_t> quarter(160 * 120 + 1, 0xDEADBEEFu);
    // Step 4 samples start half a step in, at 2, 6, 10 and so on in both directions. The dot at
    // (6, 2) is therefore sample 1 of row 0, and sample 0 comes from (2, 2). Step 0 is refused
    // with false.
    ASSERT_TRUE(Dev(disp_)->GetTargetImage(quarter.data(), 4));
    EXPECT_EQ(quarter[1], 0xFF102030u);  // x 6, y 2 is the second sample of the first row
    EXPECT_EQ(quarter[0], 0xFF000000u);
    EXPECT_EQ(quarter[160 * 120], 0xDEADBEEFu);
    EXPECT_FALSE(Dev(disp_)->GetTargetImage(quarter.data(), 0));
}

TEST_F(Device, SixteenBitDesktopSamplesDropTheLowBits) {
    delete disp_;
    // The host desktop and qgapp.nDeskBpp are set to the same depth before Initialize, where the
    // back buffer format is settled.
    host::test::SetDesktop(1920, 1080, 16);
    qgapp.nDeskBpp = 16;
    disp_ = new CqDisp;
    qgapp.pDisp = disp_;
    ASSERT_TRUE(disp_->Initialize());
    EXPECT_EQ(Dev(disp_)->PresentParams().BackBufferFormat, D3DFMT_R5G6B5);
    SolidImage(1, 4, 4, 0xFFFFFFFFu);
    Sprite(2, 1, 0, 0, 4, 4);
    Frame();
    std::vector<uint32_t> first(640 * 480);
    ASSERT_TRUE(Dev(disp_)->GetTargetImage(first.data(), 1));
    // White comes back as 0xF8 in all three channels: 31 in five bits, shifted left by 3. Green is
    // cut to the same five bits, as its six stored bits would otherwise give 0xFC.
    EXPECT_EQ(first[0], 0xFFF8F8F8u);
}

// Plays the part of a movie: clears the present bit in one frame, puts it back in the next.
class FlagWriter : public CqObj {
public:
    explicit FlagWriter(Cq3d8* d) : device_(d) {}
    int32_t Message(int code, CqObjParam*) override {
        // Other messages must not advance the frame count, or the flag changes would fall into the
        // wrong frame.
        if (code != OM_RUN) return 1;
        ++frame_;
        if (frame_ == 2) device_->flags = 0;
        if (frame_ == 3) device_->flags = D3D8_CLEAR | D3D8_PRESENT;
        return 1;
    }

private:
    Cq3d8* device_;
    int frame_ = 0;
};

// Frame 1 has the bit at both checks and presents. Frame 2 starts with it but the object clears
// it; frame 3 starts without it and the object sets it, so neither presents. Frame 4 has it
// throughout.
TEST_F(Device, PresentNeedsThePresentBitBeforeAndAfterTheObjects) {
    disp_->GetTable()->Set(0, new FlagWriter(Dev(disp_)));
    std::vector<int> presents;
    for (int i = 0; i < 4; ++i) {
        int before = host::test::PresentCount();
        disp_->Render();
        presents.push_back(host::test::PresentCount() - before);
    }
    EXPECT_EQ(presents, (std::vector<int>{1, 0, 0, 1}));
}

TEST_F(Device, FlipToGdiSurfacePresentsOnlyAfterAnOddFlipCountInFullScreen) {
    int before = host::test::PresentCount();
    Frame();
    // The present counted below is the one from Frame; the call itself adds none.
    Dev(disp_)->FlipToGDISurface();  // windowed: nothing
    EXPECT_EQ(host::test::PresentCount(), before + 1);

    Dev(disp_)->ToggleWindowed();
    EXPECT_FALSE(qgapp.dwFlags & SF_WINDOWED);
    EXPECT_EQ(Dev(disp_)->PresentParams().Windowed, FALSE);
    // The count starts at 0 in full screen, although a windowed frame was presented before. One
    // frame makes it 1, the flip presents once more to reach 2, and a second flip finds it even.
    EXPECT_EQ(Dev(disp_)->FlipCount(), 0);
    Frame();
    EXPECT_EQ(Dev(disp_)->FlipCount(), 1);
    before = host::test::PresentCount();
    Dev(disp_)->FlipToGDISurface();
    EXPECT_EQ(host::test::PresentCount(), before + 1);
    EXPECT_EQ(Dev(disp_)->FlipCount(), 2);
    Dev(disp_)->FlipToGDISurface();  // even: nothing
    EXPECT_EQ(host::test::PresentCount(), before + 1);
    Dev(disp_)->ToggleWindowed();
    EXPECT_TRUE(qgapp.dwFlags & SF_WINDOWED);
}

TEST_F(Device, FailedResetIsReportedOnceAndTriedAgainUntilItWorks) {
    SolidImage(1, 8, 8, 0xFF20C040u);
    Sprite(2, 1, 10, 10, 18, 18);
    EXPECT_EQ(At(Frame(), 12, 12), 0xFF20C040u);
    host::test::ClearMessageBoxes();
    disp_->GetDevice()->SimulateLoss(0);
    // The next three Reset calls fail, one for each Render in the loop. None of those frames may
    // present, and the program must keep running instead of quitting.
    host::test::FailCall("IDirect3DDevice8::Reset", 3);
    const int presents = host::test::PresentCount();
    for (int i = 0; i < 3; ++i) disp_->Render();
    EXPECT_EQ(host::test::PresentCount(), presents);
    EXPECT_FALSE(qgapp.dwState & STATE_QUITTING);
    EXPECT_EQ(qgapp.bRunning, 1);
    auto boxes = host::test::MessageBoxes();
    // Both boxes stem from the first failed attempt; the second and third stay silent, otherwise
    // there would be six.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "m_pD3d->Reset failed (in Cq3d8::ResetDevice)");
    EXPECT_EQ(boxes[1].text, "D3DERR_NOTAVAILABLE (in Cq3d8::ResetDevice)");
    // The fourth try works: the objects are rebuilt once, on the reset device.
    disp_->Render();
    EXPECT_EQ(At(Frame(), 12, 12), 0xFF20C040u);
    EXPECT_EQ(host::test::MessageBoxes().size(), 2u);
}

// Loses the device during the object pass of its first frames, so that their Present fails.
class LossDuringFrame : public CqObj {
public:
    explicit LossDuringFrame(IDirect3DDevice8* d, int frames) : device_(d), frames_(frames) {}
    int32_t Message(int code, CqObjParam*) override {
        // The code is tested first, so only run messages use up the frame budget. Once it is
        // spent, the object leaves the device alone.
        if (code == OM_RUN && frames_-- > 0) device_->SimulateLoss(0);
        return 1;
    }

private:
    IDirect3DDevice8* device_;
    int frames_;
};

TEST_F(Device, PresentThatKeepsFailingIsReportedOnce) {
    disp_->GetTable()->Set(0, new LossDuringFrame(disp_->GetDevice(), 3));
    SolidImage(1, 8, 8, 0xFF20C040u);
    Sprite(2, 1, 10, 10, 18, 18);
    host::test::ClearMessageBoxes();
    // Up to three frames lose the device between the object pass and Present. Six renders leave
    // enough frames after that for it to recover, and the failures together may give one box.
    for (int i = 0; i < 6; ++i) disp_->Render();
    auto boxes = host::test::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "m_pD3dDevice->Present failed (in Cq3d8::Render)");
    EXPECT_EQ(At(Frame(), 12, 12), 0xFF20C040u);
}

TEST_F(Device, TheShellCreatesRendersCapturesAndDeletesThroughItsHooks) {
    delete disp_;
    // The hooks create and delete their own display here. disp_ stays null so that TearDown has
    // nothing to delete a second time.
    disp_ = nullptr;
    qgapp.pDisp = nullptr;
    InstallDisplay();
    EngineHooks& e = Engine();
    ASSERT_TRUE(e.createDisplay());
    ASSERT_NE(qgapp.pDisp, nullptr);
    CqDisp* d = qgapp.pDisp;
    ASSERT_TRUE(d->CreateImage(1, 2, 2, GR_COPY_TEXTURE));
    int32_t r[4] = {0, 0, 2, 2};
    d->FillImageRect(1, r, 0xFF00FF00u);
    int32_t src[4] = {0, 0, 2, 2};
    d->CreateSprite(2, 1, src, src, 0.5f, 0);
    d->SetActive(2, true);
    // The fixture zeroes qgapp, so the active flag has to be raised by hand before RunFrame will
    // draw.
    qgapp.bActive = qgapp.bRunning = 1;
    int before = host::test::PresentCount();
    RunFrame();
    EXPECT_EQ(host::test::PresentCount(), before + 1);
    EXPECT_EQ(host::test::LastFrame().pixels[0], 0xFF00FF00u);

    TempDir dir;
    // The screenshot goes to a bmp folder under the working directory, hence the move into a
    // temporary one. cwd is declared after dir and so is destroyed before it.
    ScopedCwd cwd(dir.path());
    ASSERT_TRUE(SaveScreenShot());
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "bmp")) {
        ++files;
        std::vector<uint8_t> bmp = ReadFileBytes(entry.path().string());
        // The headers take 14 + 40 bytes. A row of 640 * 3 = 1920 bytes is already a multiple of
        // four and needs no padding.
        ASSERT_EQ(bmp.size(), 54u + 640 * 480 * 3);
        size_t top = 54 + 479 * 640 * 3;  // bottom-up rows: the top row comes last
        // Pixels are stored blue, green, red, so the green corner reads 0x00, 0xFF.
        EXPECT_EQ(bmp[top], 0x00);
        EXPECT_EQ(bmp[top + 1], 0xFF);
    }
    EXPECT_EQ(files, 1);

    before = host::test::PresentCount();
    e.flipToGdi();  // windowed: nothing to flip
    EXPECT_EQ(host::test::PresentCount(), before);

    e.deleteDisplayObjects();
    EXPECT_EQ(d->GetObject(2), nullptr);
    e.deleteDisplay();
    EXPECT_EQ(qgapp.pDisp, nullptr);
    e = EngineHooks{};
}

TEST_F(Device, SaveStoreAndNameEntryReachTheDisplayThroughTheirLinks) {
    InstallDisplay();
    const CqBupLinks& bup = CqBup::Links();
    SolidImage(1, 640, 480, 0xFF204060u);
    Sprite(2, 1, 0, 0, 640, 480);
    Frame();
    // A thumbnail cut to fewer rows than the screen gives: only w x h words are written.
    std::vector<uint32_t> thumb(160 * 100 + 1, 0xDEADBEEFu);
    // Step 4 on 640 x 480 yields 160 x 120 samples; the height of 100 drops the last 20 rows.
    ASSERT_TRUE(bup.TargetImage(thumb.data(), 160, 100, 4));
    EXPECT_EQ(thumb[0], 0xFF204060u);
    EXPECT_EQ(thumb[160 * 100 - 1], 0xFF204060u);
    EXPECT_EQ(thumb[160 * 100], 0xDEADBEEFu);
    // A rectangle larger than the thumbnail reads no more than the thumbnail.
    ASSERT_TRUE(disp_->CreateImage(3, 300, 300, 0));
    int32_t big[4] = {0, 0, 300, 300};
    // The source covers 160 x 100 of the 300 x 300 target. Pixels inside it reach both the buffer
    // and the backup, while the far corner keeps its 0.
    bup.PutPixels(3, big, thumb.data(), 160, 100);
    EXPECT_EQ(Image(3)->Pixels()[0], 0xFF204060u);
    EXPECT_EQ(Image(3)->Backup()[0], 0xFF204060u);
    EXPECT_EQ(Image(3)->Pixels()[299 * 300 + 299], 0u);

    std::vector<uint8_t> save(BUP_DISPLAY_SIZE);
    ASSERT_TRUE(bup.DisplaySave(save.data(), save.size()));
    disp_->DeleteAllObjects();
    ASSERT_TRUE(bup.DisplayLoad(save.data(), save.size()));
    EXPECT_NE(Image(1), nullptr);
    // Loading brings image 1 back but not the sprite that showed it.
    EXPECT_EQ(disp_->GetObject(2), nullptr);

    NameLinks().SetNameSlot(1, "Kaede");
    char name[8];
    ASSERT_TRUE(NameLinks().GetNameSlot(1, name, sizeof name));
    EXPECT_STREQ(name, "Kaede");
    // Slot 40 is refused, unlike slot 1 above.
    EXPECT_FALSE(NameLinks().GetNameSlot(40, name, sizeof name));
    CqBup::Links() = CqBupLinks{};
    NameLinks() = NameEntryLinks{};
}

}  // namespace
}  // namespace pavo::test
