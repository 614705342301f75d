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
    // A unique_ptr calls its deleter only for a non-null pointer, so mpegDeleteStream never gets a
    // null stream from here.
    void operator()(MpegStream* s) const { mpegDeleteStream(s); }
};
using Stream = std::unique_ptr<MpegStream, StreamDeleter>;

// What DecodeAll found out about a stream. When the header or the decoder start is refused, the
// defaults stay: no samples, no frames and end 0, so ExpectMatches fails at its first check.
struct Decoded {
    // Samples of all channels in the order the decoder wrote them, so a stereo frame adds twice as
    // many as a mono one.
    std::vector<int16_t> pcm;
    int frames = 0;
    // A byte offset from the start of the data, counting what lay before the first header. It
    // equals the data size when the last frame was used up completely.
    int32_t end = 0;  // where decoding stopped
    MpegDecodeInfo info{};
};

// Finds the first header, starts a new stream from it and decodes frame by frame until the decoder
// uses no more bytes. Each call gets a stream of its own, so nothing carries over from one call to
// the next.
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
        // The decoder gets the bytes that remain, not the frame length, so it has to work out
        // itself where the frame ends and whether it is complete.
        MpegFrameResult r = mpegDecodeFrame(s.get(), data.data() + pos, int32_t(data.size()) - pos, out.data());
        // Zero used bytes is the only way out of the loop. It must be tested before pos moves, or
        // the loop would never end.
        if (!r.used) break;
        // Each frame must fill the announced size, including one that can only give silence; later
        // tests find frame boundaries in the samples by this size.
        EXPECT_EQ(r.written, d.info.outputBytes);
        // The output is little-endian: the bytes 0x34, 0x12 give 0x1234, and 0xFF, 0xFF give
        // 0xFFFF, which the cast turns into -1.
        for (int32_t i = 0; i + 1 < r.written; i += 2) d.pcm.push_back(int16_t(out[i] | out[i + 1] << 8));
        pos += r.used;
        ++d.frames;
    }
    d.end = pos;
    return d;
}

// Holds the stream under test in data_ and mpg123's samples of it in reference_. A test fills both
// through Make, or sets data_ itself and calls Reference, and then compares the result of
// DecodeAll. A second call overwrites both, so a test that needs two streams copies the first.
class MpegTest : public ::testing::Test {
protected:
    void SetUp() override { mpegInit(); }

    // Encodes a sox source with the encoder's arguments (the input and output names are
    // appended) and decodes it with mpg123.
    bool Make(const std::vector<std::string>& source, std::vector<std::string> encoder) {
        // With -R sox uses the same random numbers on each run, so the noise sources give the same
        // wave every time; -n means there is no input file.
        std::vector<std::string> sox = {"sox", "-R", "-n"};
        sox.insert(sox.end(), source.begin(), source.end());
        // The source lists put SRC where sox expects the output name: the format options before it
        // describe the file and the effects follow it. Only the first SRC is replaced.
        auto it = std::find(sox.begin(), sox.end(), "SRC");
        if (it != sox.end()) *it = dir_ / "src.wav";
        if (!RunTool(sox)) return false;
        // Both encoders take the input name and then the output name as their last arguments. The
        // list is a copy, so the parameter of the test case stays as it was.
        encoder.push_back(dir_ / "src.wav");
        encoder.push_back(dir_ / "enc.mp3");
        if (!RunTool(encoder)) return false;
        data_ = ReadFileBytes(dir_ / "enc.mp3");
        return Reference(data_);
    }
    // Separate from Make, so that streams which were written or altered in memory can be decoded
    // by mpg123 too. Answers false when the tool fails or gives no samples.
    bool Reference(const Bytes8& data) {
        dir_.Write("ref.mp3", data);
        // Without --no-gapless mpg123 may cut off the encoder's delay and padding, and its samples
        // would no longer line up with a decoder that keeps them.
        if (!RunTool({"mpg123", "-q", "--no-gapless", "-O", dir_ / "ref.raw", dir_ / "ref.mp3"})) return false;
        reference_ = pavo::test::ReadPcm16(dir_ / "ref.raw");
        return !reference_.empty();
    }
    // The limits allow for different rounding in two decoders, not for different sound. The ASSERT
    // leaves only this function, so the calling test goes on after it.
    void ExpectMatches(const Decoded& d) {
        ASSERT_FALSE(d.pcm.empty());
        pavo::test::PcmDiff diff = ComparePcm(d.pcm, reference_);
        // At least nine tenths of the reference must have been compared, or a decoder that stops
        // early would pass on a short matching start. For 100000 reference samples that is 90000.
        EXPECT_GE(diff.compared, reference_.size() * 9 / 10);
        // A loud reference is required, because two silent outputs would agree as well.
        EXPECT_GT(diff.referenceRms, 1000.0);
        // Both limits are in steps of a 16-bit sample. A single sample may be off by 2, but the
        // RMS limit keeps that from happening throughout.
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
    // In sox the ":" ends one chain of effects and starts the next, so 1.5 s of noise is followed
    // by 1 s of a square wave in the same file. The lowpass belongs to the second chain only.
    return {"-r", rate, "-c", channels, "-b", "16", "SRC", "synth", "1.5", "pinknoise", "vol", "0.4",
            ":", "synth", "1", "square", "300", "vol", "0.3", "lowpass", "8000"};
}

struct EncodeCase {
    // Becomes the last part of the test's name, so it must be unique in its suite and hold only
    // letters, digits and underscores.
    const char* name;
    std::vector<std::string> source;
    // The program comes first, as the test asks for encoder[0] as a tool; Make adds the file names
    // at the end.
    std::vector<std::string> encoder;
};

// GoogleTest finds this overload and prints the case by name instead of dumping its bytes.
void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class MpegReferenceTest : public MpegTest, public ::testing::WithParamInterface<EncodeCase> {};

TEST_P(MpegReferenceTest, MatchesMpg123) {
    const EncodeCase& c = GetParam();
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("mpg123");
    REQUIRE_TOOL(c.encoder[0].c_str());
    ASSERT_TRUE(Make(c.source, c.encoder));
    Decoded d = DecodeAll(data_);
    // Every byte must belong to a decoded frame. The lame cases pass -t, which leaves out lame's
    // information frame, so the file holds audio frames alone.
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

// --- modes the encoders here never write: intensity stereo and mixed blocks ---

// Reads and sets single bits of a byte buffer, most significant bit first.
struct FrameBits {
    // Borrowed: Set and Clear change the caller's buffer in place.
    Bytes8* data;
    // Moved by Read alone. Set and Clear take absolute bit positions, so fields that were noted
    // while reading can be changed later in any order.
    size_t pos;  // in bits
    // Collects up to 32 bits, which may cross bytes: over the bytes 0xAB, 0xCD with pos 4, Read(8)
    // gives 0xBC and leaves pos at 12. There is no end check, so the caller must know that the
    // bits exist.
    uint32_t Read(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++pos) v = v << 1 | (((*data)[pos >> 3] >> (7 - (pos & 7))) & 1);
        return v;
    }
    // Bit 10, for example, is in byte 1 under the mask 0x80 >> 2 = 0x20.
    void Set(size_t at) { (*data)[at >> 3] |= uint8_t(0x80 >> (at & 7)); }
    void Clear(size_t at) { (*data)[at >> 3] &= uint8_t(~(0x80 >> (at & 7))); }
};

// Scale-factor bits of an MPEG-2 granule by block kind (0 long, 1 short, 2 mixed).
int Mpeg2ScalefactorBits(int sfc, int kind, bool intensityRight) {
    // How many scale factors each of the four width groups covers, by table set, block kind and
    // group. Each row adds up to 21 for long blocks, 36 for short ones (12 bands in 3 windows) and
    // 33 for mixed ones (6 long bands and 9 short ones in 3 windows).
    static constexpr uint8_t kCount[6][3][4] = {
        {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},    {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
        {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}}, {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
        {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},  {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
    };
    // Groups that a branch doesn't name keep width 0 and so add no bits. Every branch sets the
    // table set.
    int slen[4] = {}, set;
    if (!intensityRight) {
        // The value's range selects the table set, and its quotients and remainders are the
        // widths. For 200: 200 >> 4 is 12, giving 2 and 2; the low four bits are 8, giving 2 and
        // 0. A long block then takes 2*6 + 2*5 + 2*5 = 32 bits.
        if (sfc < 400) {
            slen[0] = (sfc >> 4) / 5, slen[1] = (sfc >> 4) % 5, slen[2] = (sfc & 15) >> 2, slen[3] = sfc & 3, set = 0;
        } else if (sfc < 500) {
            // Here 450 becomes 50: 50 >> 2 is 12, giving widths 2 and 2, and 50 & 3 gives 2. A
            // long block takes 2*6 + 2*5 + 2*7 = 36 bits.
            sfc -= 400;
            slen[0] = (sfc >> 2) / 5, slen[1] = (sfc >> 2) % 5, slen[2] = sfc & 3, set = 1;
        } else {
            // The top of the 9-bit range, 500 to 511, leaves 0 to 11: a first width of 0 to 3 and
            // a second of 0 to 2.
            sfc -= 500;
            slen[0] = sfc / 3, slen[1] = sfc % 3, set = 2;
        }
    } else {
        // Under intensity stereo the lowest bit is the intensity scale and has no part in the
        // widths, so only the upper eight bits, 0 to 255, are split.
        int isc = sfc >> 1;
        if (isc < 180) {
            // For 100 the widths are 100 / 36 = 2, then 28 / 6 = 4 and 28 % 6 = 4.
            slen[0] = isc / 36, slen[1] = (isc % 36) / 6, slen[2] = (isc % 36) % 6, set = 3;
        } else if (isc < 244) {
            isc -= 180;
            slen[0] = (isc & 63) >> 4, slen[1] = (isc & 15) >> 2, slen[2] = isc & 3, set = 4;
        } else {
            isc -= 244;
            slen[0] = isc / 3, slen[1] = isc % 3, set = 5;
        }
    }
    int bits = 0;
    for (int g = 0; g < 4; ++g) bits += slen[g] * kCount[set][kind][g];
    return bits;
}

struct Rewritten {
    // Frames whose intensity bit was newly set; those that already had it aren't counted.
    int intensityFrames = 0;
    // Counted once for each channel, so a stereo granule adds two.
    int mixedGranules = 0;
};

// A scalefac_compress value that reads as many scale-factor bits in a `kind` block as `sfc`
// does in a `from` block (-1 when there is none).
int SameLengthCompress(bool mpeg1, int sfc, int from, int kind, bool intensityFrom, bool intensityTo) {
    // The two widths that each MPEG-1 compress value stands for: the first row for the lower
    // bands, the second for the upper ones.
    static constexpr uint8_t kSlen[2][16] = {{0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
                                             {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3}};
    // Scale-factor bits for a compress value c in block kind k. MPEG-1 has fixed band counts: 11
    // and 10 for long blocks, 18 and 18 for short ones, 17 and 18 for mixed ones. The value 5
    // means widths 1 and 1, so 21, 36 or 35 bits.
    auto bits = [&](int c, int k, bool is) {
        if (!mpeg1) return Mpeg2ScalefactorBits(c, k, is);
        int a = kSlen[0][c], b = kSlen[1][c];
        return k == 0 ? 11 * a + 10 * b : k == 1 ? 18 * a + 18 * b : 17 * a + 18 * b;
    };
    int want = bits(sfc, from, intensityFrom);
    // The old value is tried first, so a channel whose kind and reading don't change keeps its
    // value exactly. Otherwise the lowest match wins: MPEG-1 value 5 takes 36 bits in a short
    // block but 35 in a mixed one, and the search answers 2, with widths 0 and 2 and 18 * 2 = 36
    // bits.
    if (bits(sfc, kind, intensityTo) == want) return sfc;
    // Keep the intensity scale bit of an MPEG-2 second channel.
    for (int c = sfc & (mpeg1 ? 0 : 1); c < (mpeg1 ? 16 : 512); c += mpeg1 ? 1 : 2)
        if (bits(c, kind, intensityTo) == want) return c;
    // The callers take this as a sign to leave the mode off.
    return -1;
}

// Turns on intensity stereo in joint-stereo frames and the mixed-block flag of short-block
// granules of a Layer III stream without CRCs. Where that would change how many bits the
// scale factors take, scalefac_compress is changed to a value that keeps the length, so
// every later field stays where it was and the stream stays well formed. In joint stereo
// both channels of a granule keep one block kind, as mid/side stereo needs.
Rewritten RewriteModes(Bytes8& data, bool intensity, bool mixed) {
    // Layer III bitrates in kbit/s by the header's bitrate index, here for MPEG-1 and below for
    // MPEG-2. Entry 0 is a placeholder, since the loop stops at a frame with index 0.
    static constexpr int kRate1[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static constexpr int kRate2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    // Sample rates by the header's ID bit (1 for MPEG-1) and its rate index.
    static constexpr int kHz[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
    struct Field {
        // Absolute bit positions in the whole buffer, kept for the writing pass.
        size_t sfcAt, mixedAt;
        int sfc, kind;
    };
    Rewritten done;
    size_t pos = 0;
    // Goes on while a full header with the 11 sync bits stands at pos. At the first place where
    // none does, the rest of the data is left as it is.
    while (pos + 4 <= data.size() && data[pos] == 0xFF && (data[pos + 1] & 0xE0) == 0xE0) {
        int id = (data[pos + 1] >> 3) & 1;
        int bitrate = data[pos + 2] >> 4, rate = (data[pos + 2] >> 2) & 3, pad = (data[pos + 2] >> 1) & 1;
        int mode = data[pos + 3] >> 6;
        // The side information is taken to follow the 4 header bytes directly, which holds only
        // without a CRC. Bitrate indexes 0 and 15 and rate index 3 have no usable table entry, so
        // they must be turned away before the size is worked out.
        if ((data[pos + 1] & 0x06) != 0x02 || !(data[pos + 1] & 1) || bitrate == 0 || bitrate == 15 || rate == 3)
            break;  // not Layer III without CRC
        // For MPEG-1 at 128 kbit/s and 44100 Hz this is 144000 * 128 / 44100 = 417, or 418 with
        // the padding byte. The division must round down before the padding is added.
        size_t size = size_t((id ? 144000 : 72000) * (id ? kRate1 : kRate2)[bitrate] / kHz[id][rate] + pad);
        // A frame cut off by the end of the data is left untouched.
        if (pos + size > data.size()) break;
        // MPEG-1 has two granules in a frame and 4 bits of scalefac_compress, MPEG-2 has one
        // granule and 9 bits.
        int nch = mode == 3 ? 1 : 2, ngr = id ? 2 : 1, width = id ? 4 : 9;
        // The bit 0x10 is the intensity flag of the mode extension, which has a meaning only in
        // joint stereo.
        bool joint = mode == 1, had = data[pos + 3] & 0x10;
        FrameBits b{&data, (pos + 4) * 8};
        // Skips what comes before the granules: main_data_begin, the private bits and, in MPEG-1,
        // four scfsi bits per channel. For MPEG-1 stereo that is 9 + 3 + 8 = 20 bits.
        b.Read(id ? 9 + (nch == 1 ? 5 : 3) + 4 * nch : 8 + nch);
        Field f[2][2];
        for (int gr = 0; gr < ngr; ++gr) {
            for (int ch = 0; ch < nch; ++ch) {
                Field& x = f[gr][ch];
                // Passes over part2_3_length, big_values and the global gain.
                b.Read(12 + 9 + 8);
                x.sfcAt = b.pos;
                x.sfc = int(b.Read(width));
                x.kind = 0;
                if (b.Read(1)) {
                    int type = int(b.Read(2));
                    x.mixedAt = b.pos;
                    x.kind = type == 2 ? (b.Read(1) ? 2 : 1) : 0;
                    b.Read(10 + 9);
                } else {
                    b.Read(15 + 7);
                }
                b.Read(id ? 3 : 2);
            }
        }
        // The new compress value of a channel, or -1 when it has none. Under intensity stereo
        // MPEG-2 reads the second channel's scale factors another way.
        auto target = [&](const Field& x, int ch, bool toMixed, bool is) {
            // Only the second channel of a joint-stereo MPEG-2 frame has the other reading. The
            // old length is measured with the flag the frame had and the new one with the flag it
            // will get.
            bool right = !id && ch == 1 && joint;
            return SameLengthCompress(id, x.sfc, x.kind, toMixed ? 2 : x.kind, right && had, right && is);
        };
        bool setIs = intensity && joint && !had;
        // Intensity stereo is a flag of the whole frame, so one granule without a fitting value
        // keeps it off for both. In MPEG-1 the reading doesn't depend on the flag, and this check
        // always passes.
        for (int gr = 0; gr < ngr && setIs; ++gr)
            if (nch == 2 && target(f[gr][1], 1, false, true) < 0) setIs = false;
        // The state the frame will have, which decides how the second channel is read from here
        // on.
        bool is = had || setIs;
        int to[2][2];
        for (int gr = 0; gr < ngr; ++gr) {
            // Decided for the granule before anything is written: both channels must have pure
            // short blocks and a fitting value, otherwise neither becomes mixed.
            bool toMixed = mixed;
            for (int ch = 0; ch < nch; ++ch)
                if (f[gr][ch].kind != 1 || target(f[gr][ch], ch, true, is) < 0) toMixed = false;
            for (int ch = 0; ch < nch; ++ch) {
                Field& x = f[gr][ch];
                // This can't be -1 here. A change to mixed was checked just above, a change to
                // intensity before that, and without a change the old value fits itself.
                to[gr][ch] = target(x, ch, toMixed, is);
                // Written with the highest bit first and the zeros cleared too, since the old
                // value is still there. In MPEG-1 the value 2 is stored as 0010.
                for (int i = 0; i < width; ++i)
                    if ((to[gr][ch] >> (width - 1 - i)) & 1)
                        b.Set(x.sfcAt + size_t(i));
                    else
                        b.Clear(x.sfcAt + size_t(i));
                if (toMixed) {
                    b.Set(x.mixedAt);
                    ++done.mixedGranules;
                }
            }
        }
        // The header bit is set only after every second channel has a value that fits the new
        // reading.
        if (setIs) {
            data[pos + 3] |= 0x10;
            ++done.intensityFrames;
        }
        pos += size;
    }
    return done;
}

struct ModeCase {
    const char* name;
    std::vector<std::string> source;
    std::vector<std::string> encoder;
    // Which of the two changes RewriteModes is asked to make.
    bool intensity, mixed;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class MpegModeTest : public MpegTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(MpegModeTest, MatchesMpg123) {
    const ModeCase& c = GetParam();
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("mpg123");
    ASSERT_TRUE(Make(c.source, c.encoder));
    // At this point reference_ still belongs to the stream as lame wrote it, which is why
    // Reference runs again after the change.
    Rewritten r = RewriteModes(data_, c.intensity, c.mixed);
    if (c.intensity) {
        // Without a minimum, an encoder that gave nothing to change would leave an ordinary
        // stream, and the test would pass without trying the mode.
        EXPECT_GE(r.intensityFrames, 10);
    }
    if (c.mixed) {
        EXPECT_GE(r.mixedGranules, 10);
    }
    ASSERT_TRUE(Reference(data_));
    Decoded d = DecodeAll(data_);
    EXPECT_EQ(d.end, int32_t(data_.size()));
    ExpectMatches(d);
}

// Left and right differ below 4 kHz only, so the side channel ends early and intensity
// stereo has bands to work on.
std::vector<std::string> Wide(const std::string& rate) {
    // Synth makes noise in the first channel and a sweep from 300 to 900 Hz in the second. The
    // remix puts the noise alone on the left and a mix of both on the right.
    return {"-r", rate, "-c", "2", "-b", "16", "SRC", "synth", "3", "pinknoise", "sine", "300-900", "vol", "0.4",
            "remix", "1", "1,2", "lowpass", "6000"};
}

// A square wave at 8 Hz: its edges make the encoder use short blocks.
std::vector<std::string> Edges(const std::string& rate) {
    // At 8 Hz an edge comes every 62.5 ms, about 48 of them in 3 s, which gives enough short-block
    // granules for the minimum of 10.
    return {"-r", rate, "-c", "2", "-b", "16", "SRC", "synth", "3", "square", "8", "vol", "0.5", "lowpass", "7000"};
}

// The intensity cases encode with -m j, because RewriteModes sets that flag only in joint-stereo
// frames; the cases with mixed blocks alone use plain stereo.
INSTANTIATE_TEST_SUITE_P(
    Modes, MpegModeTest,
    ::testing::Values(
        ModeCase{"Mpeg1Intensity", Wide("44100"), {"lame", "--quiet", "-t", "-m", "j", "-b", "96"}, true, false},
        ModeCase{"Mpeg1Mixed", Edges("44100"), {"lame", "--quiet", "-t", "-m", "s", "-b", "128"}, false, true},
        ModeCase{"Mpeg1MixedIntensity", Edges("44100"), {"lame", "--quiet", "-t", "-m", "j", "-b", "96"}, true, true},
        ModeCase{"Mpeg2Intensity", Wide("22050"), {"lame", "--quiet", "-t", "-m", "j", "-b", "48"}, true, false},
        ModeCase{"Mpeg2Mixed", Edges("22050"), {"lame", "--quiet", "-t", "-m", "s", "-b", "64"}, false, true},
        ModeCase{"Mpeg2MixedIntensity", Edges("22050"), {"lame", "--quiet", "-t", "-m", "j", "-b", "64"}, true, true}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// --- Layer I, from a small encoder ---

class BitWriter {
public:
    // Appends the low bits of value, highest first. Put(0xFFF, 12) gives 0xFF and 0xF0, and the
    // next field goes on in the lower half of the second byte.
    void Put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            // A zero byte is added whenever the last one is full, so only the ones have to be set.
            if (used_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1) bytes_.back() |= uint8_t(0x80 >> (used_ % 8));
            ++used_;
        }
    }
    // Fills the frame up with zeros to its size, and would cut off anything longer.
    Bytes8 Take(size_t size) {
        bytes_.resize(size, 0);
        return bytes_;
    }

private:
    Bytes8 bytes_;
    // Bits written so far, not bytes.
    size_t used_ = 0;
};

// Layer I at 44100 Hz, 384 kbit/s: each listed subband carries a slow sine of 9-bit
// samples in both channels (mode 3: one channel; mode 1: joint stereo with bound 4).
Bytes8 LayerIStream(int frames, int mode, const std::vector<int>& subbands) {
    Bytes8 out;
    int nch = mode == 3 ? 1 : 2;
    // From the bound upward both channels share one allocation and one set of samples but keep
    // their own scale factors, which is why only the loops for allocations and samples test it.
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
        // A subband that isn't listed gets allocation 0 and then has neither a scale factor nor
        // samples. The value 8 announces the 9-bit samples written below.
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < (sb < bound ? nch : 1); ++ch) w.Put(allocated(sb) ? 8 : 0, 4);
        // The scale-factor index differs between neighbouring subbands and between channels, so a
        // decoder that mixed them up would give another level. Subband 11 has 4 + 1 = 5 in the
        // first channel and 6 in the second.
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < nch; ++ch)
                if (allocated(sb)) w.Put(uint32_t(4 + sb % 5 + ch), 6);
        for (int t = 0; t < 12; ++t) {
            for (int sb = 0; sb < 32; ++sb) {
                for (int ch = 0; ch < (sb < bound ? nch : 1); ++ch) {
                    if (!allocated(sb)) continue;
                    // Slots are counted across frames, so the sine goes on without a jump at a
                    // frame's start.
                    double phase = (f * 12 + t) * (0.05 + 0.01 * sb) + ch;
                    w.Put(uint32_t(255 + std::lround(200 * std::sin(phase))), 9);
                }
            }
        }
        // Stereo with six subbands needs 32 + 256 + 72 + 1296 = 1656 bits, 207 bytes, so the frame
        // has room. Each stereo subband costs 228 bits, so more than 13 of them wouldn't fit.
        Bytes8 frame = w.Take(416);  // (12000 * 384 / 44100) * 4
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

TEST_F(MpegTest, LayerIMatchesMpg123) {
    REQUIRE_TOOL("mpg123");
    for (int mode : {0, 1, 3}) {
        SCOPED_TRACE(mode);
        // The subbands lie on both sides of the joint-stereo bound of 4, so mode 1 has separate
        // and shared samples in one frame.
        data_ = LayerIStream(40, mode, {0, 2, 5, 11, 20, 30});
        ASSERT_TRUE(Reference(data_));
        Decoded d = DecodeAll(data_);
        EXPECT_EQ(d.frames, 40);
        // 384 samples a channel of two bytes each: 1536 bytes for two channels, 768 for one.
        EXPECT_EQ(d.info.outputBytes, (mode == 3 ? 1 : 2) * 384 * 2);
        ExpectMatches(d);
    }
}

// --- the bands the decoder leaves out ---

TEST_F(MpegTest, LayerITopSubbandIsSilent) {
    REQUIRE_TOOL("mpg123");
    data_ = LayerIStream(20, 0, {31});
    ASSERT_TRUE(Reference(data_));
    // Shows that the stream does carry sound, so that the silence below comes from the decoder.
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
        // With main_data_begin at 0 each frame carries all its own data and needs none from the
        // frame before.
        w.Put(0, 8);                    // main_data_begin
        w.Put(0, 1);                    // private
        w.Put(uint32_t(pairs + 2), 12);  // part2_3_length
        w.Put(uint32_t(pairs), 9);      // big_values
        w.Put(194, 8);                  // global gain
        w.Put(0, 9);                    // scalefac_compress: no scale factors
        w.Put(0, 1);                    // no window switching
        for (int k = 0; k < 3; ++k) w.Put(1, 5);
        // The region bounds have no effect on the result, since all three regions use the same
        // table.
        w.Put(15, 4);
        w.Put(7, 3);
        w.Put(0, 2);  // scalefac_scale, count1 table
        for (int i = 0; i + 1 < pairs; ++i) w.Put(1, 1);  // (0, 0)
        w.Put(1, 2);  // (1, 0)
        w.Put(0, 1);  // its sign
        // 72000 * 64 / 22050 rounded down is 208. Header and side information take 13 bytes, which
        // leaves far more than the coded lines need.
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
    // The same kind of stream with its line below the limit must match mpg123, which shows that
    // the silence above was due to the line's place.
    ASSERT_TRUE(Reference(data_));
    ExpectMatches(DecodeAll(data_));
}

// --- streams, frame lengths and the end of the data ---

TEST_F(MpegTest, TwoStreamsDecodeSideBySide) {
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("mpg123");
    ASSERT_TRUE(Make(Mixed("44100", "2"), {"lame", "--quiet", "-t", "-b", "128"}));
    // Copied, because the next Make replaces data_.
    Bytes8 a = data_;
    ASSERT_TRUE(Make(kTones, {"lame", "--quiet", "-t", "-b", "192"}));
    Bytes8 b = data_;
    // Each stream is first decoded with nothing else running, as the measure for the interleaved
    // run.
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
    // Both streams write into this one buffer, so the samples of a frame are copied out before the
    // next call.
    std::vector<uint8_t> out(MPEG_MAX_OUTPUT_BYTES);
    // Takes one frame of each stream in turn. The streams differ in length, so the loop ends only
    // after a round in which neither used any bytes.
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
    // Collects the bitrate index, the upper four bits of the third byte after a sync pattern: 0x90
    // counts as 9.
    std::set<int> rates;
    for (size_t i = 0; i + 2 < data_.size(); ++i)
        if (data_[i] == 0xFF && (data_[i + 1] & 0xF0) == 0xF0) rates.insert(data_[i + 2] >> 4);
    EXPECT_GT(rates.size(), 2u);
    Decoded d = DecodeAll(data_);
    EXPECT_EQ(d.end, int32_t(data_.size()));
    // The sample count must be equal here, where ExpectMatches would accept nine tenths.
    EXPECT_EQ(d.pcm.size(), reference_.size());
}

TEST_F(MpegTest, TruncatedLastFrameIsNotDecoded) {
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("mpg123");
    ASSERT_TRUE(Make(kTones, {"lame", "--quiet", "-t", "-b", "128"}));
    Decoded whole = DecodeAll(data_);
    // A frame at 128 kbit/s and 44100 Hz has at least 417 bytes, so taking off 100 damages only
    // the last one.
    Bytes8 cut(data_.begin(), data_.end() - 100);
    Decoded d = DecodeAll(cut);
    EXPECT_EQ(d.frames, whole.frames - 1);
    EXPECT_LE(d.end, int32_t(cut.size()));
    // The frames before the cut must be the same to the sample.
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
    // A stream of its own finds the frame boundaries, so the decoding of the tail below starts
    // without any earlier data.
    Stream probe(mpegCreateStream());
    ASSERT_TRUE(mpegDecodeStart(probe.get(), &h));
    std::vector<uint8_t> out(MPEG_MAX_OUTPUT_BYTES);
    for (int i = 0; i < 200; ++i) {
        // The 9-bit field begins right after the 4 header bytes: the bytes 0x12 and 0x80 give 0x24
        // | 1 = 37.
        int mdb = (data_[pos + 4] << 1) | (data_[pos + 5] >> 7);
        // The first frame is always passed over, so that the tail really lacks the data before it.
        if (mdb > 0 && i > 0) break;
        pos += mpegDecodeFrame(probe.get(), data_.data() + pos, int32_t(data_.size()) - pos, out.data()).used;
    }
    Bytes8 tail(data_.begin() + pos, data_.end());
    Decoded d = DecodeAll(tail);
    ASSERT_GT(d.frames, 10);
    // Samples of all channels in one frame, at two bytes each.
    size_t perFrame = size_t(info.outputBytes / 2);
    EXPECT_EQ(pavo::test::Rms(d.pcm, 0, perFrame), 0.0);
    // Frames 3 to 5 are measured; frames 1 and 2 are left out.
    EXPECT_GT(pavo::test::Rms(d.pcm, 3 * perFrame, 6 * perFrame), 100.0);
}

TEST_F(MpegTest, SilenceDecodesToExactZeros) {
    // With no subband listed every allocation is 0. The expected result is known, so no outside
    // tool is needed.
    Bytes8 data = LayerIStream(10, 0, {});
    Decoded d = DecodeAll(data);
    ASSERT_EQ(d.frames, 10);
    for (int16_t v : d.pcm) ASSERT_EQ(v, 0);
}

}  // namespace
