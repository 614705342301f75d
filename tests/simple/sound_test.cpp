// The simple edition's sound device: the interfaces before DirectSound 8.
#include <gtest/gtest.h>

#include "core/CqObj.h"
#include "core/mainwnd.h"
#include "simple/CqDs.h"
#include "sound/CqDSB.h"
#include "sound/sndtypes.h"
#include "tests/sound/media.h"
#include "tests/sound/sndfixture.h"

namespace pavo::test {
namespace {

// With pcm_buf_size 1 a 22050 Hz stereo stream has a buffer of 89088 bytes.
constexpr int32_t kBufferBytes = 89088;

// The shared sound fixture with the simple edition's device maker installed, so StartSound goes
// through it.
class SimpleSound : public SoundTest {
protected:
    void SetUp() override {
        SoundTest::SetUp();
        host::test::ClearMessageBoxes();  // the notice, when a simple-edition run came before
        qgapp.Config.nPcmBufSize = 1;
        InstallSimpleSound();
    }
    void TearDown() override {
        // The maker is set through a static method and would outlive this test, so it is cleared
        // once the base TearDown has run.
        SoundTest::TearDown();
        CqSnd::SetDeviceMaker(nullptr);
    }
    Bytes Encode(const std::vector<std::string>& encoder, const std::string& out) {
        // The source is one second of a 440 Hz sine at half volume, 16-bit stereo. An empty result
        // means that a tool failed.
        if (!RunTool({"sox", "-R", "-n", "-r", "22050", "-c", "2", "-b", "16", dir_ / "src.wav", "synth", "1",
                      "sine", "440", "vol", "0.5"}))
            return {};
        std::vector<std::string> argv = encoder;
        // oggenc wants its output named with -o, while lame takes the input and then the output.
        if (argv[0] == "oggenc") {
            argv.insert(argv.end(), {"-o", dir_ / out, dir_ / "src.wav"});
        } else {
            argv.insert(argv.end(), {dir_ / "src.wav", dir_ / out});
        }
        if (!RunTool(argv)) return {};
        return ReadFileBytes(dir_ / out);
    }
    // Null both for an empty id and for an object that is not a CqDSB.
    CqDSB* Obj(int32_t id) { return dynamic_cast<CqDSB*>(qgapp.pSnd->GetTable()->Get(id)); }
    ArcWriter arc_;
};

TEST_F(SimpleSound, DeviceFailuresCarryTheirOwnTexts) {
    struct Case {
        const char* call;
        const char* message;
    } cases[] = {
        {"DirectSoundCreate", "DirectSoundCreate failed (in CqDs::Initialize)"},
        {"CreateSoundBuffer", "CreateSoundBuffer failed (in CqDs::Initialize)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        host::test::ClearMessageBoxes();
        host::test::FailCall(c.call);
        EXPECT_FALSE(StartSound());
        EXPECT_EQ(Reports(), (std::vector<std::string>{c.message, "DirectX（DirectX Sound）が使用できません"}));
        // Deleted and cleared by hand, so that the next round and the good start after the loop
        // begin with no sound object.
        delete qgapp.pSnd;
        qgapp.pSnd = nullptr;
        host::test::ClearFailures();
    }
    host::test::ClearMessageBoxes();
    ASSERT_TRUE(StartSound());
    EXPECT_TRUE(qgapp.pSnd->OlderInterfaces());
    EXPECT_TRUE(Reports().empty());
}

TEST_F(SimpleSound, OggNeverPlaysAndMp3StartsWithAnEighth) {
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("oggenc");
    REQUIRE_TOOL("lame");
    Bytes ogg = Encode({"oggenc", "--quiet"}, "t.ogg");
    Bytes mp3 = Encode({"lame", "--quiet", "-b", "64"}, "t.mp3");
    ASSERT_FALSE(ogg.empty());
    ASSERT_FALSE(mp3.empty());
    arc_.AddOgg(ogg);
    arc_.AddMp3(mp3);
    arc_.WriteTo(dir_ / "snd.arc");
    ASSERT_TRUE(StartSound());
    // The refused sound reports nothing and leaves an object with no flags in the table. The tick
    // message below is what removes it.
    EXPECT_FALSE(qgapp.pSnd->Play(1, "snd.arc", 0, CATEGORY_BGM));
    EXPECT_TRUE(Reports().empty());
    ASSERT_NE(Obj(1), nullptr);
    EXPECT_EQ(Obj(1)->GetFlags(), 0u);
    MainWndProc(qgapp.hWnd, UM_SOUND_TICK, 0, 0);
    EXPECT_EQ(Obj(1), nullptr);  // gone at the next tick

    ASSERT_TRUE(qgapp.pSnd->Play(2, "snd.arc", 1, CATEGORY_BGM));
    ASSERT_NE(Obj(2), nullptr);
    // Play has written only 89088 / 8 = 11136 bytes, about an eighth of a second at 88200 bytes a
    // second.
    EXPECT_EQ(Obj(2)->GetWriteCursor(), kBufferBytes / 8);
    EXPECT_TRUE(Obj(2)->GetFlags() & SF_SND_PLAYING);
}

}  // namespace
}  // namespace pavo::test
