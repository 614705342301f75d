// The MPEG audio decoder against mpg123 on streams made by lame and twolame, and on Layer I
// streams written by a small encoder below.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sound/mpeg.h"
#include "tests/sound/media.h"
#include "tests/support/support.h"

using pavo::test::ComparePcm;
using pavo::test::ReadFileBytes;
using pavo::test::RunTool;
using pavo::test::TempDir;

namespace {

using Bytes8 = std::vector<uint8_t>;

struct StreamDeleter {
    void operator()(MpegStream* s) const { mpegDeleteStream(s); }
};
using Stream = std::unique_ptr<MpegStream, StreamDeleter>;

struct Decoded {
    std::vector<int16_t> pcm;
    int frames = 0;
    int32_t end = 0;  // where decoding stopped
    MpegDecodeInfo info{};
};

Decoded DecodeAll(const Bytes8& data) {
    Decoded d;
    MpegHeader h;
    int32_t offset;
    if (!mpegGetHeader(data.data(), int32_t(data.size()), &h, &offset)) return d;
    if (!mpegGetDecodeInfo(&h, &d.info)) return d;
    Stream s(mpegCreateStream());
    if (!mpegDecodeStart(s.get(), &h)) return d;
    std::vector<uint8_t> out(MPEG_MAX_OUTPUT_BYTES);
    int32_t pos = offset;
    for (;;) {
        MpegFrameResult r = mpegDecodeFrame(s.get(), data.data() + pos, int32_t(data.size()) - pos, out.data());
        if (!r.used) break;
        EXPECT_EQ(r.written, d.info.outputBytes);
        for (int32_t i = 0; i + 1 < r.written; i += 2) d.pcm.push_back(int16_t(out[i] | out[i + 1] << 8));
        pos += r.used;
        ++d.frames;
    }
    d.end = pos;
    return d;
}

class MpegTest : public ::testing::Test {
protected:
    void SetUp() override { mpegInit(); }

    // Encodes a sox source with the encoder's arguments (the input and output names are
    // appended) and decodes it with mpg123.
    bool Make(const std::vector<std::string>& source, std::vector<std::string> encoder) {
        std::vector<std::string> sox = {"sox", "-R", "-n"};
        sox.insert(sox.end(), source.begin(), source.end());
        auto it = std::find(sox.begin(), sox.end(), "SRC");
        if (it != sox.end()) *it = dir_ / "src.wav";
        if (!RunTool(sox)) return false;
        encoder.push_back(dir_ / "src.wav");
        encoder.push_back(dir_ / "enc.mp3");
        if (!RunTool(encoder)) return false;
        data_ = ReadFileBytes(dir_ / "enc.mp3");
        return Reference(data_);
    }
    bool Reference(const Bytes8& data) {
        dir_.Write("ref.mp3", data);
        if (!RunTool({"mpg123", "-q", "--no-gapless", "-O", dir_ / "ref.raw", dir_ / "ref.mp3"})) return false;
        reference_ = pavo::test::ReadPcm16(dir_ / "ref.raw");
        return !reference_.empty();
    }
    void ExpectMatches(const Decoded& d) {
        ASSERT_FALSE(d.pcm.empty());
        pavo::test::PcmDiff diff = ComparePcm(d.pcm, reference_);
        EXPECT_GE(diff.compared, reference_.size() * 9 / 10);
        EXPECT_GT(diff.referenceRms, 1000.0);
        EXPECT_LE(diff.maxDiff, 2);
        EXPECT_LE(diff.rms, 0.75);
    }

    TempDir dir_;
    Bytes8 data_;
    std::vector<int16_t> reference_;
};

// Tones and band-limited noise with a transient, kept below the bands the decoder drops.
const std::vector<std::string> kTones = {"-r", "44100", "-c", "2", "-b", "16", "SRC", "synth", "2",
                                         "sine", "440", "sine", "2500", "vol", "0.5"};
std::vector<std::string> Mixed(const std::string& rate, const std::string& channels) {
    return {"-r", rate, "-c", channels, "-b", "16", "SRC", "synth", "1.5", "pinknoise", "vol", "0.4",
            ":", "synth", "1", "square", "300", "vol", "0.3", "lowpass", "8000"};
}

struct EncodeCase {
    const char* name;
    std::vector<std::string> source;
    std::vector<std::string> encoder;
};

void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class MpegReferenceTest : public MpegTest, public ::testing::WithParamInterface<EncodeCase> {};

TEST_P(MpegReferenceTest, MatchesMpg123) {
    const EncodeCase& c = GetParam();
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("mpg123");
    REQUIRE_TOOL(c.encoder[0].c_str());
    ASSERT_TRUE(Make(c.source, c.encoder));
    Decoded d = DecodeAll(data_);
    EXPECT_EQ(d.end, int32_t(data_.size()));
    ExpectMatches(d);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, MpegReferenceTest,
    ::testing::Values(
        EncodeCase{"L3JointStereo", kTones, {"lame", "--quiet", "-t", "-m", "j", "-b", "128"}},
        EncodeCase{"L3Stereo", Mixed("44100", "2"), {"lame", "--quiet", "-t", "-m", "s", "-b", "192"}},
        EncodeCase{"L3JointHighRate", Mixed("44100", "2"), {"lame", "--quiet", "-t", "-b", "320"}},
        EncodeCase{"L3Mono", Mixed("44100", "1"), {"lame", "--quiet", "-t", "-m", "m", "-b", "64"}},
        EncodeCase{"L3Crc", Mixed("44100", "2"), {"lame", "--quiet", "-t", "-p", "-b", "160"}},
        EncodeCase{"L3Vbr", Mixed("44100", "2"), {"lame", "--quiet", "-t", "-V", "2"}},
        EncodeCase{"L3At48k", Mixed("48000", "2"), {"lame", "--quiet", "-t", "-b", "160"}},
        EncodeCase{"L3At32k", Mixed("32000", "2"), {"lame", "--quiet", "-t", "-b", "96"}},
        EncodeCase{"L3Mpeg2At22k", Mixed("22050", "2"), {"lame", "--quiet", "-t", "-b", "64"}},
        EncodeCase{"L3Mpeg2At24kMono", Mixed("24000", "1"), {"lame", "--quiet", "-t", "-b", "48"}},
        EncodeCase{"L3Mpeg2At16k", Mixed("16000", "2"), {"lame", "--quiet", "-t", "-b", "32"}},
        EncodeCase{"L2Stereo", kTones, {"twolame", "--quiet", "-m", "s", "-b", "192"}},
        EncodeCase{"L2Joint", Mixed("44100", "2"), {"twolame", "--quiet", "-m", "j", "-b", "128"}},
        EncodeCase{"L2DualHighRate", Mixed("44100", "2"), {"twolame", "--quiet", "-m", "d", "-b", "384"}},
        EncodeCase{"L2Crc", Mixed("44100", "2"), {"twolame", "--quiet", "-p", "-b", "256"}},
        EncodeCase{"L2Padded", kTones, {"twolame", "--quiet", "-d", "-b", "192"}},
        EncodeCase{"L2TableA48k", Mixed("48000", "2"), {"twolame", "--quiet", "-b", "256"}},
        EncodeCase{"L2TableC48kMono", Mixed("48000", "1"), {"twolame", "--quiet", "-m", "m", "-b", "48"}},
        EncodeCase{"L2TableD32kMono", Mixed("32000", "1"), {"twolame", "--quiet", "-m", "m", "-b", "32"}},
        EncodeCase{"L2Mpeg2At22k", Mixed("22050", "2"), {"twolame", "--quiet", "-b", "64"}}),
    [](const ::testing::TestParamInfo<EncodeCase>& info) { return std::string(info.param.name); });

// --- Layer I, from a small encoder ---

class BitWriter {
public:
    void Put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (used_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1) bytes_.back() |= uint8_t(0x80 >> (used_ % 8));
            ++used_;
        }
    }
    Bytes8 Take(size_t size) {
        bytes_.resize(size, 0);
        return bytes_;
    }

private:
    Bytes8 bytes_;
    size_t used_ = 0;
};

// Layer I at 44100 Hz, 384 kbit/s: each listed subband carries a slow sine of 9-bit
// samples in both channels (mode 3: one channel; mode 1: joint stereo with bound 4).
Bytes8 LayerIStream(int frames, int mode, const std::vector<int>& subbands) {
    Bytes8 out;
    int nch = mode == 3 ? 1 : 2;
    int bound = mode == 1 ? 4 : 32;
    for (int f = 0; f < frames; ++f) {
        BitWriter w;
        w.Put(0xFFF, 12);
        w.Put(1, 1);   // MPEG-1
        w.Put(3, 2);   // Layer I
        w.Put(1, 1);   // no CRC
        w.Put(12, 4);  // 384 kbit/s
        w.Put(0, 2);   // 44100 Hz
        w.Put(0, 2);
        w.Put(uint32_t(mode), 2);
        w.Put(0, 2);  // mode extension 0
        w.Put(0, 4);
        auto allocated = [&](int sb) { return std::find(subbands.begin(), subbands.end(), sb) != subbands.end(); };
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < (sb < bound ? nch : 1); ++ch) w.Put(allocated(sb) ? 8 : 0, 4);
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < nch; ++ch)
                if (allocated(sb)) w.Put(uint32_t(4 + sb % 5 + ch), 6);
        for (int t = 0; t < 12; ++t) {
            for (int sb = 0; sb < 32; ++sb) {
                for (int ch = 0; ch < (sb < bound ? nch : 1); ++ch) {
                    if (!allocated(sb)) continue;
                    double phase = (f * 12 + t) * (0.05 + 0.01 * sb) + ch;
                    w.Put(uint32_t(255 + std::lround(200 * std::sin(phase))), 9);
                }
            }
        }
        Bytes8 frame = w.Take(416);  // (12000 * 384 / 44100) * 4
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

TEST_F(MpegTest, LayerIMatchesMpg123) {
    REQUIRE_TOOL("mpg123");
    for (int mode : {0, 1, 3}) {
        SCOPED_TRACE(mode);
        data_ = LayerIStream(40, mode, {0, 2, 5, 11, 20, 30});
        ASSERT_TRUE(Reference(data_));
        Decoded d = DecodeAll(data_);
        EXPECT_EQ(d.frames, 40);
        EXPECT_EQ(d.info.outputBytes, (mode == 3 ? 1 : 2) * 384 * 2);
        ExpectMatches(d);
    }
}

// --- the bands the decoder leaves out ---

TEST_F(MpegTest, LayerITopSubbandIsSilent) {
    REQUIRE_TOOL("mpg123");
    data_ = LayerIStream(20, 0, {31});
    ASSERT_TRUE(Reference(data_));
    EXPECT_GT(pavo::test::Rms(reference_), 100.0);
    Decoded d = DecodeAll(data_);
    ASSERT_EQ(d.frames, 20);
    EXPECT_EQ(pavo::test::Rms(d.pcm), 0.0);
}

TEST_F(MpegTest, LayerIIIMpeg1TopSubbandIsSilent) {
    // 21.7 kHz lies in subband 31 (lines 558 to 575) at 44100 Hz; the onset click is left
    // out of the measure, as is the click at the end.
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("mpg123");
    ASSERT_TRUE(Make({"-r", "44100", "-c", "1", "-b", "16", "SRC", "synth", "1", "sine", "21700", "vol", "0.7"},
                     {"lame", "--quiet", "-t", "-m", "m", "-b", "320", "--lowpass", "-1"}));
    EXPECT_GT(pavo::test::Rms(reference_, 4096, 30000), 50.0);
    Decoded d = DecodeAll(data_);
    EXPECT_LT(pavo::test::Rms(d.pcm, 4096, 30000), 2.0);
}

// MPEG-2 Layer III at 22050 Hz, 64 kbit/s, one channel: every granule holds one line of
// value 1 (table 1 throughout, no scale factors).
Bytes8 LayerIIIMpeg2Line(int frames, int line) {
    Bytes8 out;
    for (int f = 0; f < frames; ++f) {
        BitWriter w;
        w.Put(0xFFF, 12);
        w.Put(0, 1);  // MPEG-2
        w.Put(1, 2);  // Layer III
        w.Put(1, 1);
        w.Put(8, 4);  // 64 kbit/s
        w.Put(0, 2);  // 22050 Hz
        w.Put(0, 2);
        w.Put(3, 2);  // single channel
        w.Put(0, 6);
        int pairs = line / 2 + 1;
        w.Put(0, 8);                    // main_data_begin
        w.Put(0, 1);                    // private
        w.Put(uint32_t(pairs + 2), 12);  // part2_3_length
        w.Put(uint32_t(pairs), 9);      // big_values
        w.Put(194, 8);                  // global gain
        w.Put(0, 9);                    // scalefac_compress: no scale factors
        w.Put(0, 1);                    // no window switching
        for (int k = 0; k < 3; ++k) w.Put(1, 5);
        w.Put(15, 4);
        w.Put(7, 3);
        w.Put(0, 2);  // scalefac_scale, count1 table
        for (int i = 0; i + 1 < pairs; ++i) w.Put(1, 1);  // (0, 0)
        w.Put(1, 2);  // (1, 0)
        w.Put(0, 1);  // its sign
        Bytes8 frame = w.Take(208);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

TEST_F(MpegTest, LayerIIIMpeg2TopBandIsSilent) {
    // Long band 21 starts at line 522 (about 9991 Hz) at 22050 Hz.
    REQUIRE_TOOL("mpg123");
    data_ = LayerIIIMpeg2Line(30, 530);
    ASSERT_TRUE(Reference(data_));
    EXPECT_GT(pavo::test::Rms(reference_), 100.0);
    Decoded d = DecodeAll(data_);
    ASSERT_EQ(d.frames, 30);
    EXPECT_EQ(pavo::test::Rms(d.pcm), 0.0);

    data_ = LayerIIIMpeg2Line(30, 500);  // just below the band
    ASSERT_TRUE(Reference(data_));
    ExpectMatches(DecodeAll(data_));
}

// --- streams, frame lengths and the end of the data ---

TEST_F(MpegTest, TwoStreamsDecodeSideBySide) {
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("mpg123");
    ASSERT_TRUE(Make(Mixed("44100", "2"), {"lame", "--quiet", "-t", "-b", "128"}));
    Bytes8 a = data_;
    ASSERT_TRUE(Make(kTones, {"lame", "--quiet", "-t", "-b", "192"}));
    Bytes8 b = data_;
    Decoded alone[2] = {DecodeAll(a), DecodeAll(b)};

    const Bytes8* data[2] = {&a, &b};
    Stream s[2] = {Stream(mpegCreateStream()), Stream(mpegCreateStream())};
    int32_t pos[2];
    std::vector<int16_t> pcm[2];
    for (int i = 0; i < 2; ++i) {
        MpegHeader h;
        ASSERT_TRUE(mpegGetHeader(data[i]->data(), int32_t(data[i]->size()), &h, &pos[i]));
        ASSERT_TRUE(mpegDecodeStart(s[i].get(), &h));
    }
    std::vector<uint8_t> out(MPEG_MAX_OUTPUT_BYTES);
    for (bool more = true; more;) {
        more = false;
        for (int i = 0; i < 2; ++i) {
            MpegFrameResult r = mpegDecodeFrame(s[i].get(), data[i]->data() + pos[i],
                                                int32_t(data[i]->size()) - pos[i], out.data());
            if (!r.used) continue;
            more = true;
            pos[i] += r.used;
            for (int32_t k = 0; k + 1 < r.written; k += 2) pcm[i].push_back(int16_t(out[k] | out[k + 1] << 8));
        }
    }
    EXPECT_EQ(pcm[0], alone[0].pcm);
    EXPECT_EQ(pcm[1], alone[1].pcm);
}

TEST_F(MpegTest, VbrFramesTakeTheirOwnLength) {
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("mpg123");
    ASSERT_TRUE(Make(Mixed("44100", "2"), {"lame", "--quiet", "-t", "-V", "0"}));
    std::set<int> rates;
    for (size_t i = 0; i + 2 < data_.size(); ++i)
        if (data_[i] == 0xFF && (data_[i + 1] & 0xF0) == 0xF0) rates.insert(data_[i + 2] >> 4);
    EXPECT_GT(rates.size(), 2u);
    Decoded d = DecodeAll(data_);
    EXPECT_EQ(d.end, int32_t(data_.size()));
    EXPECT_EQ(d.pcm.size(), reference_.size());
}

TEST_F(MpegTest, TruncatedLastFrameIsNotDecoded) {
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("mpg123");
    ASSERT_TRUE(Make(kTones, {"lame", "--quiet", "-t", "-b", "128"}));
    Decoded whole = DecodeAll(data_);
    Bytes8 cut(data_.begin(), data_.end() - 100);
    Decoded d = DecodeAll(cut);
    EXPECT_EQ(d.frames, whole.frames - 1);
    EXPECT_LE(d.end, int32_t(cut.size()));
    EXPECT_TRUE(std::equal(d.pcm.begin(), d.pcm.end(), whole.pcm.begin()));
}

TEST_F(MpegTest, FirstFrameBeforeTheReservoirIsSilent) {
    // Frame 2 of a lame stream usually begins its main data in frame 1; on its own it
    // cannot be decoded and gives silence, and the frames after it decode normally.
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("mpg123");
    ASSERT_TRUE(Make(Mixed("44100", "2"), {"lame", "--quiet", "-t", "-b", "128"}));
    MpegHeader h;
    int32_t off;
    ASSERT_TRUE(mpegGetHeader(data_.data(), int32_t(data_.size()), &h, &off));
    MpegDecodeInfo info;
    ASSERT_TRUE(mpegGetDecodeInfo(&h, &info));
    // Find a frame whose main_data_begin is not 0.
    int32_t pos = off;
    Stream probe(mpegCreateStream());
    ASSERT_TRUE(mpegDecodeStart(probe.get(), &h));
    std::vector<uint8_t> out(MPEG_MAX_OUTPUT_BYTES);
    for (int i = 0; i < 200; ++i) {
        int mdb = (data_[pos + 4] << 1) | (data_[pos + 5] >> 7);
        if (mdb > 0 && i > 0) break;
        pos += mpegDecodeFrame(probe.get(), data_.data() + pos, int32_t(data_.size()) - pos, out.data()).used;
    }
    Bytes8 tail(data_.begin() + pos, data_.end());
    Decoded d = DecodeAll(tail);
    ASSERT_GT(d.frames, 10);
    size_t perFrame = size_t(info.outputBytes / 2);
    EXPECT_EQ(pavo::test::Rms(d.pcm, 0, perFrame), 0.0);
    EXPECT_GT(pavo::test::Rms(d.pcm, 3 * perFrame, 6 * perFrame), 100.0);
}

TEST_F(MpegTest, SilenceDecodesToExactZeros) {
    Bytes8 data = LayerIStream(10, 0, {});
    Decoded d = DecodeAll(data);
    ASSERT_EQ(d.frames, 10);
    for (int16_t v : d.pcm) ASSERT_EQ(v, 0);
}

}  // namespace
