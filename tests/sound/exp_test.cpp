// The wave, MP3 and Ogg Vorbis decoders over archive entries.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/qgapp.h"
#include "platform/host/testing.h"
#include "sound/CqExpMp3.h"
#include "sound/CqExpOgg.h"
#include "sound/CqExpWav.h"
#include "tests/sound/media.h"
#include "tests/support/ArcWriter.h"
#include "tests/support/support.h"

using pavo::test::ArcWriter;
using pavo::test::Bytes;
using pavo::test::PutU16;
using pavo::test::PutU32;
using pavo::test::ReadFileBytes;
using pavo::test::RunTool;
using pavo::test::TempDir;

namespace {

// Gives a test its own directory, an archive writer and real encoders. The usual path is Encode,
// then Write, then Create on "snd.arc" and reads compared with reference PCM.
class ExpTest : public ::testing::Test {
protected:
    // Empties both global path strings and prepares the MPEG decoder's tables first, because
    // DecodeFrames calls the decoder directly and has no setup of its own.
    void SetUp() override {
        host::test::Reset();
        qgapp.szPath[0][0] = 0;
        qgapp.szPath[1][0] = 0;
        mpegInit();
    }
    // Tests open "snd.arc" by its bare name, which works because cwd_ has made dir_ the current
    // directory.
    void Write(const ArcWriter& w) { w.WriteTo(dir_ / "snd.arc"); }

    // Makes a sound file with sox and an encoder (input and output appended).
    Bytes Encode(const std::vector<std::string>& source, std::vector<std::string> encoder,
                 const std::string& out) {
        // -n gives sox no input file, so the synth effect supplies the signal; -R keeps repeated
        // runs identical.
        std::vector<std::string> sox = {"sox", "-R", "-n"};
        sox.insert(sox.end(), source.begin(), source.end());
        // "SRC" marks where the output file belongs: sox takes format options before it and
        // effects after it, so the path can't simply be appended.
        for (auto& a : sox)
            if (a == "SRC") a = dir_ / "src.wav";
        // A tool that fails yields empty bytes, so callers have to check for that before they use
        // the result.
        if (!RunTool(sox)) return {};
        // The input path goes in first. For oggenc the output option is then slipped in before it,
        // giving oggenc ... -o out src.wav, while other encoders take input and output in that
        // order at the end.
        encoder.push_back(dir_ / "src.wav");
        if (encoder[0] == "oggenc") encoder.insert(encoder.end() - 1, {"-o", dir_ / out});
        else encoder.push_back(dir_ / out);
        if (!RunTool(encoder)) return {};
        return ReadFileBytes(dir_ / out);
    }

    // Reads a stream decoder in pieces until `total` bytes were asked for.
    template <class Exp>
    Bytes ReadAll(Exp& exp, int32_t total, int32_t piece = 3000) {
        // The result is rounded up to whole pieces: a total of 7000 with pieces of 3000 returns
        // 9000 bytes. Buffers start as 0xEE, so a byte that Read leaves unwritten is seen as
        // neither sound nor silence.
        Bytes out;
        for (int32_t done = 0; done < total; done += piece) {
            Bytes buf(size_t(piece), 0xEE);
            int32_t reported = 0;
            exp.Read(-1, piece, buf.data(), &reported, 0);
            EXPECT_EQ(reported, piece);
            out.insert(out.end(), buf.begin(), buf.end());
        }
        return out;
    }

    // Must stay declared before cwd_, which is built from its path and, being destroyed in reverse
    // order, ends before the directory object does.
    TempDir dir_;
    pavo::test::ScopedCwd cwd_{dir_.path()};
};

// One second of 16-bit stereo with a different tone in each channel, so swapped or mixed channels
// change the result.
const std::vector<std::string> kTone = {"-r", "44100", "-c", "2", "-b", "16", "SRC", "synth", "1",
                                        "sine", "440", "sine", "1200", "vol", "0.5"};

// --- wave ---

TEST_F(ExpTest, WaveReadsThroughItsWindow) {
    // A step of 7 runs through all 256 byte values before it repeats, so data read from a slightly
    // wrong offset can't match.
    Bytes pcm(1000);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(i * 7);
    ArcWriter w;
    // An entry of another kind goes in ahead of the wave, so the lookup and the data offset are
    // tested with something in front of them.
    w.AddModel(Bytes(33, 1));
    int wave = w.AddWave(pcm, 2, 22050, 16);
    Write(w);

    CqExpWav exp;
    ASSERT_TRUE(exp.Create("snd.arc", wave));
    EXPECT_EQ(exp.GetSize(), 1000);
    EXPECT_EQ(exp.GetFormat().nChannels, 2);
    EXPECT_EQ(exp.GetFormat().nSamplesPerSec, 22050u);
    EXPECT_EQ(exp.GetFormat().nBlockAlign, 4);

    // 10 bytes past the end: zeros, the full request reported, the real bytes counted.
    Bytes buf(1010, 0xEE);
    int32_t reported = 0;
    EXPECT_EQ(exp.Read(0, 1010, buf.data(), &reported, 0), 1000);
    EXPECT_EQ(reported, 1010);
    // The position advances by the 1000 real bytes, not by the 10 zeros added after them.
    EXPECT_EQ(exp.GetPos(), 1000);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), buf.begin()));
    EXPECT_EQ(Bytes(buf.begin() + 1000, buf.end()), Bytes(10, 0));

    // With loop the read wraps to the first byte.
    Bytes wrap(200);
    // Bytes 900 to 999 fill the first half of the buffer and bytes 0 to 99 the second.
    EXPECT_EQ(exp.Read(900, 200, wrap.data(), &reported, 1), 200);
    EXPECT_TRUE(std::equal(pcm.begin() + 900, pcm.end(), wrap.begin()));
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + 100, wrap.begin() + 100));
    // The position adds up what was delivered over both reads, 1000 + 200, and does not follow the
    // offset 900 that was asked for.
    EXPECT_EQ(exp.GetPos(), 1200);
}

// An accepted format has one or two channels, block alignment = channels * bits / 8 and byte rate
// = rate * alignment. For 16-bit stereo at 44100 Hz that is 4 and 176400.
TEST_F(ExpTest, WaveFormatIsChecked) {
    struct Format {
        const char* what;
        int channels, rate, avg, align, bits;
        bool ok;
    } cases[] = {
        {"mono 8-bit", 1, 11025, 11025, 1, 8, true},
        {"stereo 16-bit", 2, 44100, 176400, 4, 16, true},
        {"no channels", 0, 44100, 0, 0, 16, false},
        {"three channels", 3, 44100, 396900, 9, 24, false},
        {"12-bit", 1, 44100, 88200, 2, 12, false},
        {"wrong block alignment", 2, 44100, 44100 * 3, 3, 16, false},
        {"rate 0", 2, 0, 0, 4, 16, false},
        {"byte rate not from the rate", 2, 44100, 1000, 4, 16, false},
    };
    ArcWriter w;
    for (const Format& f : cases) {
        // The fields follow WAVEFORMATEX, 18 bytes in all, written one by one so that inconsistent
        // values can be stored too.
        Bytes info;
        PutU16(info, 1);
        PutU16(info, uint16_t(f.channels));
        PutU32(info, uint32_t(f.rate));
        PutU32(info, uint32_t(f.avg));
        PutU16(info, uint16_t(f.align));
        PutU16(info, uint16_t(f.bits));
        PutU16(info, 0);
        w.Add(ARC_TAG_WAVE, Bytes(64, 0), ARC_STORED, info);
    }
    w.Add(ARC_TAG_WAVE, Bytes(64, 0), ARC_STORED, Bytes(6, 0));  // a cut-off record
    Write(w);
    // The entries were added in the order of the table, so the case index is also the wave index.
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        CqExpWav exp;
        EXPECT_EQ(exp.Create("snd.arc", int32_t(i)), cases[i].ok);
    }
    CqExpWav exp;
    EXPECT_FALSE(exp.Create("snd.arc", int32_t(std::size(cases))));
    EXPECT_FALSE(exp.Create("missing.arc", 0));
    // After a failed Create, Read still has to clear the caller's buffer and return 0, so that
    // silence is played instead of old memory.
    Bytes buf(16, 0xEE);
    int32_t reported = 0;
    EXPECT_EQ(exp.Read(0, 16, buf.data(), &reported, 0), 0);
    EXPECT_EQ(buf, Bytes(16, 0));
}

// --- MP3 ---

struct Mp3Fixture {
    Bytes frames;                // the encoded frames alone
    std::vector<uint8_t> pcm;    // what the MPEG decoder makes of them
    // PCM bytes that one frame decodes to, for example 4608 for 44.1 kHz stereo; it stays 0 when
    // the header can't be used. Tests size their stream buffers in multiples of it.
    int32_t frameOutput = 0;
};

// Runs the MPEG decoder straight over memory, without archive or ring of buffers, to get the PCM
// that CqExpMp3 must reproduce byte for byte.
Mp3Fixture DecodeFrames(const Bytes& frames) {
    Mp3Fixture f;
    f.frames = frames;
    MpegHeader h;
    int32_t pos;
    MpegDecodeInfo info;
    if (!mpegGetHeader(frames.data(), int32_t(frames.size()), &h, &pos) || !mpegGetDecodeInfo(&h, &info)) return f;
    f.frameOutput = info.outputBytes;
    MpegStream* s = mpegCreateStream();
    mpegDecodeStart(s, &h);
    std::vector<uint8_t> out(MPEG_MAX_OUTPUT_BYTES);
    // A result with used == 0 means that no further whole frame is there, which is the only way
    // out of the loop. Output is appended by r.written because the buffer is sized for the largest
    // frame.
    for (;;) {
        MpegFrameResult r = mpegDecodeFrame(s, frames.data() + pos, int32_t(frames.size()) - pos, out.data());
        if (!r.used) break;
        pos += r.used;
        f.pcm.insert(f.pcm.end(), out.begin(), out.begin() + r.written);
    }
    mpegDeleteStream(s);
    return f;
}

// Compares the stream with DecodeFrames for an entry that begins or ends with bytes that are not
// audio. The last frame counts as well, even when nothing follows it. lame's -t leaves out its
// info frame, so the file holds only sound.
TEST_F(ExpTest, Mp3DeliversEveryFrameBetweenJunkAndTag) {
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    Bytes frames = Encode(kTone, {"lame", "--quiet", "-t", "-b", "128"}, "a.mp3");
    ASSERT_FALSE(frames.empty());
    Mp3Fixture ref = DecodeFrames(frames);
    ASSERT_FALSE(ref.pcm.empty());

    // Contains 0xFF followed by 0x00, so a search that looks at the first sync byte alone would
    // stop too early.
    Bytes junk = {'j', 'u', 'n', 'k', 0xFF, 0x00, 0x12};
    // An ID3v1 tag: 128 bytes that start with "TAG".
    Bytes tag(128, ' ');
    tag[0] = 'T', tag[1] = 'A', tag[2] = 'G';
    struct Case {
        const char* what;
        Bytes before, after;
    } cases[] = {{"frames alone (the last ends the entry)", {}, {}},
                 {"leading junk", junk, {}},
                 {"trailing tag", {}, tag},
                 {"both", junk, tag}};
    ArcWriter w;
    for (const Case& c : cases) {
        Bytes entry = c.before;
        entry.insert(entry.end(), frames.begin(), frames.end());
        entry.insert(entry.end(), c.after.begin(), c.after.end());
        w.AddMp3(entry);
    }
    Write(w);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        CqExpMp3 exp;
        ASSERT_TRUE(exp.Create("snd.arc", int32_t(i)));
        EXPECT_EQ(exp.GetFormat().nChannels, 2);
        EXPECT_EQ(exp.GetFormat().nSamplesPerSec, 44100u);
        EXPECT_EQ(exp.GetFormat().nAvgBytesPerSec, 176400u);
        // The decoded length isn't known from Create, so a stream reports 0 here, unlike a wave.
        EXPECT_EQ(exp.GetSize(), 0);
        ASSERT_TRUE(exp.SetupBuffer(8 * ref.frameOutput, 0));
        // Asks for at least 20000 bytes more than exist. The position must stop at the real length
        // and the rest must be zeros.
        Bytes got = ReadAll(exp, int32_t(ref.pcm.size()) + 20000);
        EXPECT_EQ(exp.GetPos(), int32_t(ref.pcm.size()));
        EXPECT_TRUE(std::equal(ref.pcm.begin(), ref.pcm.end(), got.begin()));
        EXPECT_EQ(Bytes(got.begin() + int32_t(ref.pcm.size()), got.end()), Bytes(got.size() - ref.pcm.size(), 0));
    }
    // Junk and tags are ordinary input, so none of the four cases may show an error.
    EXPECT_TRUE(host::test::MessageBoxes().empty());
}

TEST_F(ExpTest, Mp3LoopsBackToTheFirstFrame) {
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    Bytes frames = Encode(kTone, {"lame", "--quiet", "-t", "-b", "128"}, "a.mp3");
    Mp3Fixture ref = DecodeFrames(frames);
    ASSERT_FALSE(ref.pcm.empty());
    // Three bytes before the first frame make its offset differ from the start of the entry, so
    // the rewind has to cope with a first frame that isn't at 0.
    Bytes entry = {'x', 'y', 'z'};
    entry.insert(entry.end(), frames.begin(), frames.end());
    ArcWriter w;
    w.AddMp3(entry);
    Write(w);
    CqExpMp3 exp;
    ASSERT_TRUE(exp.Create("snd.arc", 0));
    ASSERT_TRUE(exp.SetupBuffer(8 * ref.frameOutput, EXP_FLAG_LOOP));
    int32_t n = int32_t(ref.pcm.size());
    // Covers two full passes and at least 3000 bytes of a third.
    Bytes got = ReadAll(exp, 2 * n + 3000);
    EXPECT_GE(exp.GetPos(), 2 * n);
    // The second pass carries the decoder's state over the rewind, so it differs from the
    // first only while the first frame's overlap fades; after that it repeats exactly.
    size_t settle = size_t(2 * ref.frameOutput);
    // With 4608 bytes a frame, the comparison skips 9216 bytes of the second pass, which starts at
    // n in the output.
    EXPECT_TRUE(std::equal(ref.pcm.begin() + settle, ref.pcm.end(), got.begin() + n + settle));
}

// Two streams with different rates and channel counts are read alternately. Decoder state shared
// between them would spoil the PCM of one or the other.
TEST_F(ExpTest, Mp3StreamsDecodeSideBySide) {
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    Bytes a = Encode(kTone, {"lame", "--quiet", "-t", "-b", "128"}, "a.mp3");
    Bytes b = Encode({"-r", "22050", "-c", "1", "-b", "16", "SRC", "synth", "1", "sine", "700"},
                     {"lame", "--quiet", "-t", "-b", "32"}, "b.mp3");
    Mp3Fixture ra = DecodeFrames(a), rb = DecodeFrames(b);
    ArcWriter w;
    w.AddMp3(a);
    w.AddMp3(b);
    Write(w);
    CqExpMp3 ea, eb;
    ASSERT_TRUE(ea.Create("snd.arc", 0));
    ASSERT_TRUE(eb.Create("snd.arc", 1));  // created after the first: must not take its state
    ASSERT_TRUE(ea.SetupBuffer(2 * ra.frameOutput, 0));
    ASSERT_TRUE(eb.SetupBuffer(2 * rb.frameOutput, 0));
    Bytes ga, gb;
    // 400 rounds give 400000 and 200000 bytes, well above the roughly 176400 and 44100 that one
    // second takes in the two formats, so the comparisons below stay inside ga and gb.
    for (int i = 0; i < 400; ++i) {
        Bytes buf(1000);
        int32_t reported;
        ea.Read(-1, 1000, buf.data(), &reported, 0);
        ga.insert(ga.end(), buf.begin(), buf.end());
        eb.Read(-1, 500, buf.data(), &reported, 0);
        gb.insert(gb.end(), buf.begin(), buf.begin() + 500);
    }
    EXPECT_TRUE(std::equal(ra.pcm.begin(), ra.pcm.end(), ga.begin()));
    EXPECT_TRUE(std::equal(rb.pcm.begin(), rb.pcm.end(), gb.begin()));
}

// The three entries get one step further each: no sync at all, a header without a usable bitrate,
// and a valid header for which decoding can't start. The message names the step that failed.
TEST_F(ExpTest, Mp3FailuresAreReported) {
    Bytes free(500, 0);
    free[0] = 0xFF, free[1] = 0xFB, free[2] = 0x00;  // free format
    Bytes layer2(500, 0);
    layer2[0] = 0xFF, layer2[1] = 0xFD, layer2[2] = 0x24, layer2[3] = 0x00;  // 48 kbit/s 48 kHz stereo
    struct Case {
        Bytes data;
        const char* message;
    } cases[] = {{Bytes(300, 0x41), "mpegGetHeader failed (in CqExpMp3::Create)"},
                 {free, "mpegGetDecodeInfo failed (in CqExpMp3::Create)"},
                 {layer2, "mpegDecodeStart failed (in CqExpMp3::Create)"}};
    ArcWriter w;
    for (const Case& c : cases) w.AddMp3(c.data);
    Write(w);
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Cleared for each case so that exactly one box can be expected from each Create.
        host::test::ClearMessageBoxes();
        CqExpMp3 exp;
        EXPECT_FALSE(exp.Create("snd.arc", int32_t(i)));
        auto boxes = host::test::MessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, cases[i].message);
        // A stream whose Create failed must refuse a buffer too.
        EXPECT_FALSE(exp.SetupBuffer(4096, 0));
    }
    // An archive that can't be opened is reported by the return value alone, without a box.
    host::test::ClearMessageBoxes();
    CqExpMp3 exp;
    EXPECT_FALSE(exp.Create("missing.arc", 0));
    EXPECT_TRUE(host::test::MessageBoxes().empty());
}

// --- Ogg Vorbis ---

class OggTest : public ExpTest {
protected:
    // Leaves its results in members because the ASSERT macros need a function that returns void.
    // Encode has to come first, since it writes the a.ogg that oggdec then reads.
    void Make(const std::vector<std::string>& source) {
        ogg_ = Encode(source, {"oggenc", "-Q", "-q", "3"}, "a.ogg");
        ASSERT_FALSE(ogg_.empty());
        // -R makes oggdec write bare samples, so the reference has no header to skip.
        ASSERT_TRUE(RunTool({"oggdec", "-Q", "-R", "-o", dir_ / "ref.raw", dir_ / "a.ogg"}));
        reference_ = ReadFileBytes(dir_ / "ref.raw");
        ASSERT_FALSE(reference_.empty());
    }
    Bytes ogg_, reference_;
};

TEST_F(OggTest, EqualsOggdec) {
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("oggenc");
    REQUIRE_TOOL("oggdec");
    Make(kTone);
    ArcWriter w;
    w.AddOgg(ogg_);
    Write(w);
    CqExpOgg exp;
    ASSERT_TRUE(exp.Create("snd.arc", 0));
    EXPECT_EQ(exp.GetFormat().nChannels, 2);
    EXPECT_EQ(exp.GetFormat().nSamplesPerSec, 44100u);
    EXPECT_EQ(exp.GetFormat().wBitsPerSample, 16);
    ASSERT_TRUE(exp.SetupBuffer(32768, 0));
    // Goes at least 9000 bytes past the end to see the zeros that follow the sound.
    Bytes got = ReadAll(exp, int32_t(reference_.size()) + 9000);
    EXPECT_EQ(exp.GetPos(), int32_t(reference_.size()));
    EXPECT_EQ(Bytes(got.begin(), got.begin() + int32_t(reference_.size())), reference_);
    EXPECT_EQ(Bytes(got.begin() + int32_t(reference_.size()), got.end()), Bytes(got.size() - reference_.size(), 0));
}

// A gap, a lost sample or a repeated one at the seam would shift what follows and break the
// comparison with three references set end to end.
TEST_F(OggTest, LoopRepeatsWithoutAGap) {
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("oggenc");
    REQUIRE_TOOL("oggdec");
    Make({"-r", "22050", "-c", "1", "-b", "16", "SRC", "synth", "0.5", "sine", "500"});
    ArcWriter w;
    w.AddOgg(ogg_);
    Write(w);
    CqExpOgg exp;
    ASSERT_TRUE(exp.Create("snd.arc", 0));
    ASSERT_TRUE(exp.SetupBuffer(16384, EXP_FLAG_LOOP));
    size_t n = reference_.size();
    // Half a second is about 22050 bytes, more than the 16384-byte buffer, so refills fall inside
    // a pass as well as at the seam.
    Bytes got = ReadAll(exp, int32_t(3 * n), 1000);
    Bytes expected;
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), reference_.begin(), reference_.end());
    ASSERT_GE(got.size(), expected.size());
    EXPECT_EQ(Bytes(got.begin(), got.begin() + int32_t(expected.size())), expected);
}

// Unlike the MP3 stream, this one refuses bad data without a message box.
TEST_F(OggTest, OnlyOneOrTwoChannelsAndRealStreams) {
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("oggenc");
    Bytes three = Encode({"-r", "22050", "-c", "3", "-b", "16", "SRC", "synth", "0.3", "sine", "500"},
                         {"oggenc", "-Q"}, "three.ogg");
    ASSERT_FALSE(three.empty());
    ArcWriter w;
    w.AddOgg(three);
    // 0x4F is 'O', the first letter of the "OggS" page mark, which never appears whole.
    w.AddOgg(Bytes(5000, 0x4F));
    Write(w);
    CqExpOgg a, b;
    EXPECT_FALSE(a.Create("snd.arc", 0));
    EXPECT_FALSE(b.Create("snd.arc", 1));
    EXPECT_FALSE(b.Create("missing.arc", 0));
    EXPECT_TRUE(host::test::MessageBoxes().empty());
}

// Each thread has its own stream and output, and the test takes no lock. Whatever the two decoders
// share has to be guarded inside them.
TEST_F(OggTest, StreamsOnTwoThreadsTakeTurns) {
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("oggenc");
    REQUIRE_TOOL("oggdec");
    Make(kTone);
    ArcWriter w;
    w.AddOgg(ogg_);
    w.AddOgg(ogg_);
    Write(w);
    CqExpOgg e[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(e[i].Create("snd.arc", i));
        ASSERT_TRUE(e[i].SetupBuffer(8192, 0));
    }
    Bytes got[2];
    std::thread t[2];
    // i is captured by value because the loop changes it while the threads run; the rest is shared
    // by reference and outlives the joins.
    for (int i = 0; i < 2; ++i)
        t[i] = std::thread([&, i] {
            for (size_t done = 0; done < reference_.size(); done += 1024) {
                Bytes buf(1024);
                int32_t reported;
                e[i].Read(-1, 1024, buf.data(), &reported, 0);
                got[i].insert(got[i].end(), buf.begin(), buf.end());
            }
        });
    for (auto& th : t) th.join();
    // Compared only after both joins. The last 1024-byte piece may run past the end, so the output
    // is cut to the reference length.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(Bytes(got[i].begin(), got[i].begin() + int32_t(reference_.size())), reference_);
}

}  // namespace
