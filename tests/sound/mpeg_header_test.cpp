// Frame headers, decode information and stream start of the MPEG audio decoder.
#include <gtest/gtest.h>

#include <vector>

#include "sound/mpeg.h"

namespace {

// Packs the raw header fields into the four bytes of a frame header. id 1, layer 1, bitrate 9 and
// the rest 0 give FF FB 90 00. The protection bit is inverted: it is set when there is no CRC.
std::vector<uint8_t> Header(int id, int layer, int bitrate, int rate, int padding, int mode, bool crc = false) {
    return {0xFF, uint8_t(0xF0 | id << 3 | layer << 1 | (crc ? 0 : 1)),
            uint8_t(bitrate << 4 | rate << 2 | padding << 1), uint8_t(mode << 6)};
}

// The first row of numbers holds the raw field values for Header, the second what the decoder
// should derive from them.
struct InfoCase {
    const char* what;
    int id, layer, bitrate, rate, mode;
    int kbit, hz, channels, frameBytes, padded, outputBytes;
};

// GoogleTest finds this by argument type and prints the case's name instead of its bytes.
void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.what; }

class DecodeInfoTest : public ::testing::TestWithParam<InfoCase> {};

// The padding bit is clear in these headers, yet both frame lengths are checked, because the
// decode information gives the plain and the padded one whatever the bit says.
TEST_P(DecodeInfoTest, FromHeader) {
    const InfoCase& c = GetParam();
    std::vector<uint8_t> data = Header(c.id, c.layer, c.bitrate, c.rate, 0, c.mode);
    MpegHeader h;
    int32_t offset = -1;
    ASSERT_EQ(mpegGetHeader(data.data(), int32_t(data.size()), &h, &offset), 1);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(h.bitrate, c.kbit);
    EXPECT_EQ(h.sampleRate, c.hz);
    MpegDecodeInfo info;
    ASSERT_EQ(mpegGetDecodeInfo(&h, &info), 1);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.bits, 16);
    EXPECT_EQ(info.rate, c.hz);
    EXPECT_EQ(info.frameBytes, c.frameBytes);
    EXPECT_EQ(info.paddedFrameBytes, c.padded);
    EXPECT_EQ(info.outputBytes, c.outputBytes);
}

// Frame bytes are rounded down: 144 * 128000 / 44100 gives 417 for Layer III, and MPEG-2 uses 72
// in place of 144. Padding adds one byte, but four in Layer I, so 384 becomes 388. Output is
// samples * channels * 2, as in 1152 * 2 * 2 = 4608. The names become test names and may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Formats, DecodeInfoTest,
    ::testing::Values(InfoCase{"L3_128k_44k_stereo", 1, 1, 9, 0, 0, 128, 44100, 2, 417, 418, 4608},
                      InfoCase{"L3_128k_44k_mono", 1, 1, 9, 0, 3, 128, 44100, 1, 417, 418, 2304},
                      InfoCase{"L3_mpeg2_64k_22k", 0, 1, 8, 0, 1, 64, 22050, 2, 208, 209, 2304},
                      InfoCase{"L2_192k_48k", 1, 2, 10, 1, 0, 192, 48000, 2, 576, 577, 4608},
                      InfoCase{"L1_384k_48k", 1, 3, 12, 1, 2, 384, 48000, 2, 384, 388, 1536}),
    [](const ::testing::TestParamInfo<InfoCase>& info) { return std::string(info.param.what); });

// Finding a header needs only the sync, so mpegGetHeader succeeds here. The refusal comes from
// mpegGetDecodeInfo and mpegDecodeStart.
TEST(MpegHeaderTest, UnusableHeadersAreRefused) {
    struct Bad {
        const char* what;
        int id, layer, bitrate, rate;
    } cases[] = {{"reserved layer", 1, 0, 9, 0},
                 {"rate index 3", 1, 1, 9, 3},
                 {"free format", 1, 1, 0, 0},
                 {"bitrate index 15", 1, 2, 15, 0}};
    mpegInit();
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> data = Header(c.id, c.layer, c.bitrate, c.rate, 0, 0);
        MpegHeader h;
        int32_t offset;
        ASSERT_EQ(mpegGetHeader(data.data(), int32_t(data.size()), &h, &offset), 1);
        MpegDecodeInfo info;
        EXPECT_EQ(mpegGetDecodeInfo(&h, &info), 0);
        MpegStream* s = mpegCreateStream();
        EXPECT_EQ(mpegDecodeStart(s, &h), 0);
        // A stream that did not start must consume and write nothing, even with 2000 bytes at
        // hand, so that a short buffer can't be the reason.
        std::vector<uint8_t> frame(2000, 0);
        std::copy(data.begin(), data.end(), frame.begin());
        std::vector<uint8_t> out(MPEG_MAX_OUTPUT_BYTES);
        MpegFrameResult r = mpegDecodeFrame(s, frame.data(), int32_t(frame.size()), out.data());
        EXPECT_EQ(r.used, 0);
        EXPECT_EQ(r.written, 0);
        mpegDeleteStream(s);
    }
}

// The same 48 kbit/s is enough for one channel but not for two. The stream is reused to show that
// an earlier successful start doesn't carry over to a header that is refused.
TEST(MpegHeaderTest, LayerIIWithoutAllocationTableIsRefused) {
    mpegInit();
    MpegHeader h;
    int32_t offset;
    MpegStream* s = mpegCreateStream();
    std::vector<uint8_t> mono = Header(1, 2, 2, 1, 0, 3);  // 48 kbit/s, 48000 Hz, one channel
    ASSERT_TRUE(mpegGetHeader(mono.data(), 4, &h, &offset));
    EXPECT_EQ(mpegDecodeStart(s, &h), 1);
    std::vector<uint8_t> stereo = Header(1, 2, 2, 1, 0, 0);  // the same in stereo
    ASSERT_TRUE(mpegGetHeader(stereo.data(), 4, &h, &offset));
    EXPECT_EQ(mpegDecodeStart(s, &h), 0);
    mpegDeleteStream(s);
}

// The search takes the first 12-bit sync and doesn't ask whether the header is usable: FF F3 00 is
// accepted at offset 1 although its bitrate index is 0. FF E3 has only 11 bits set and is passed
// over. An ID3v2 tag is 10 bytes of header plus its size, here 10 + 16 = 26.
TEST(MpegHeaderTest, FindsTheFirstSync) {
    std::vector<uint8_t> frame = Header(1, 1, 9, 0, 0, 0);
    struct Case {
        const char* what;
        std::vector<uint8_t> prefix;
        int found;
        int32_t offset;
    } cases[] = {
        {"junk", {'R', 'I', 'F', 'F', 0x00, 0xFF, 0x12}, 1, 7},
        {"false sync in junk", {0x00, 0xFF, 0xF3, 0x00}, 1, 1},
        {"11-bit sync is not one", {0xFF, 0xE3, 0x00}, 1, 3},
        // An ID3v2 tag of 16 bytes holding a false sync is skipped by its size.
        {"ID3v2", {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 16, 0xFF, 0xFB, 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         1, 26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> data = c.prefix;
        data.insert(data.end(), frame.begin(), frame.end());
        MpegHeader h;
        int32_t offset = -1;
        EXPECT_EQ(mpegGetHeader(data.data(), int32_t(data.size()), &h, &offset), c.found);
        EXPECT_EQ(offset, c.offset);
    }
    MpegHeader h;
    int32_t offset = -1;
    // Three bytes can't hold a header. The offset is still written, replacing the -1 with 0.
    EXPECT_EQ(mpegGetHeader(frame.data(), 3, &h, &offset), 0);
    EXPECT_EQ(offset, 0);
    std::vector<uint8_t> none(100, 0x55);
    EXPECT_EQ(mpegGetHeader(none.data(), 100, &h, &offset), 0);
    // A tag that claims to run past the data leaves no frame.
    std::vector<uint8_t> tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x7F, 0x7F, 0xFF, 0xFB, 0x90, 0x00};
    // Tag sizes carry 7 bits a byte, so 7F 7F means 127 * 128 + 127 = 16383 bytes. The sync at
    // offset 10 lies inside the tag and must not be taken.
    EXPECT_EQ(mpegGetHeader(tag.data(), int32_t(tag.size()), &h, &offset), 0);
}

TEST(MpegHeaderTest, FrameMustFitAndMatchTheStream) {
    mpegInit();
    std::vector<uint8_t> data(1000, 0);
    std::vector<uint8_t> hdr = Header(1, 1, 9, 0, 0, 3);  // 417 bytes
    std::copy(hdr.begin(), hdr.end(), data.begin());
    MpegHeader h;
    int32_t offset;
    ASSERT_TRUE(mpegGetHeader(data.data(), 4, &h, &offset));
    MpegStream* s = mpegCreateStream();
    ASSERT_TRUE(mpegDecodeStart(s, &h));
    std::vector<uint8_t> out(MPEG_MAX_OUTPUT_BYTES);
    // One byte short of the frame, so nothing is consumed and the same data can be offered again
    // with more behind it.
    EXPECT_EQ(mpegDecodeFrame(s, data.data(), 416, out.data()).used, 0);
    MpegFrameResult r = mpegDecodeFrame(s, data.data(), 417, out.data());
    EXPECT_EQ(r.used, 417);  // ends exactly at the end of the data
    EXPECT_EQ(r.written, 2304);
    // Another layer, another sample rate, or no sync: no frame of this stream.
    std::vector<uint8_t> other[] = {Header(1, 2, 9, 0, 0, 3), Header(1, 1, 9, 1, 0, 3), {0xFF, 0x00, 0, 0}};
    // Only the four header bytes change. The 1000 bytes would hold either of the first two frames,
    // so the refusal comes from the mismatch and not from the length.
    for (auto& o : other) {
        std::copy(o.begin(), o.end(), data.begin());
        EXPECT_EQ(mpegDecodeFrame(s, data.data(), 1000, out.data()).used, 0);
    }
    mpegDeleteStream(s);
}

TEST(MpegHeaderTest, LayerIIFindsUnmarkedPadding) {
    // Frames one byte longer than their clear padding bit says are found by the sync that
    // does not follow; the byte itself is only probed inside the data.
    mpegInit();
    std::vector<uint8_t> hdr = Header(1, 2, 10, 1, 0, 0);  // 192 kbit/s, 48000 Hz: 576 bytes
    std::vector<uint8_t> data(577 * 2, 0);
    // The headers are placed 577 bytes apart although their fields say 576.
    std::copy(hdr.begin(), hdr.end(), data.begin());
    std::copy(hdr.begin(), hdr.end(), data.begin() + 577);
    MpegHeader h;
    int32_t offset;
    ASSERT_TRUE(mpegGetHeader(data.data(), int32_t(data.size()), &h, &offset));
    MpegStream* s = mpegCreateStream();
    ASSERT_TRUE(mpegDecodeStart(s, &h));
    std::vector<uint8_t> out(MPEG_MAX_OUTPUT_BYTES);
    // No sync stands at offset 576, so the frame is taken as 577 bytes long.
    EXPECT_EQ(mpegDecodeFrame(s, data.data(), int32_t(data.size()), out.data()).used, 577);
    EXPECT_EQ(mpegDecodeFrame(s, data.data() + 577, 577, out.data()).used, 577);
    // Here the data ends at 576, so there is no byte to probe and the length from the header
    // stands.
    EXPECT_EQ(mpegDecodeFrame(s, data.data() + 577, 576, out.data()).used, 576);
    mpegDeleteStream(s);
}

}  // namespace
