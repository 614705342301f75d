/*
 * Checks CqArc against archives that ArcWriter builds in a temporary folder. The tests read
 * entries whole through GetData or as a window on the stored bytes through OpenEntry and Read,
 * then compare contents, info blocks and the open state. The directory cache is shared by all
 * CqArc objects, so the fixture empties it around each test. The cache tests overwrite a directory
 * on disk after a first read, and the last test damages one good archive in many ways and expects
 * a refusal each time.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/CqArc.h"
#include "core/base.h"
#include "platform/host/testing.h"
#include "tests/support/ArcWriter.h"
#include "tests/support/support.h"

namespace {

using pavo::test::ArcWriter;
using pavo::test::Bytes;
using pavo::test::TempDir;

// Fixture for the archive tests. Clearing the cache in SetUp and TearDown keeps a directory
// remembered by one test from answering for a file of the same name in the next. The check in
// TearDown makes a test fail if a message box was recorded, so refusals have to be silent as well.
class Arc : public ::testing::Test {
protected:
    void SetUp() override {
        host::test::Reset();
        CqArc::FreeCache();
    }
    void TearDown() override {
        CqArc::FreeCache();
        EXPECT_TRUE(host::test::MessageBoxes().empty());
    }

    // Reads an entry whole; empty on failure.
    static bool Read(const std::string& name, int index, Bytes* out, Bytes* info = nullptr) {
        CqArc arc;
        void* block = nullptr;
        // Starting at -1 makes the later check for 0 meaningful: a failed GetData has to write the
        // size itself.
        int32_t size = -1;
        Bytes infoBuf(300, 0xEE);
        const bool ok = arc.GetData(name.c_str(), index, &block, &size, infoBuf.data(), 300);
        if (ok) {
            out->assign(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
            // The caller owns the block after a success, so it is copied out first and then
            // released here.
            MemFree(&block);
            if (info) {
                // Only the length named in the entry header is taken, which leaves the 0xEE filler
                // behind it out of the result.
                const int n = arc.GetEntryHeader().infoLength;
                info->assign(infoBuf.begin(), infoBuf.begin() + n);
            }
        } else {
            EXPECT_EQ(block, nullptr);
            EXPECT_EQ(size, 0);
        }
        // GetData opens and closes the archive within the one call, whether it succeeds or fails.
        EXPECT_FALSE(arc.IsOpen());
        return ok;
    }

    TempDir dir_;
    // Must stay declared after dir_, since members are initialised in declaration order and this
    // one needs the folder's path. Relative names in the tests, such as "pic.arc", are looked up
    // from there.
    pavo::test::ScopedCwd cwd_{dir_.path()};
};

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST_F(Arc, EveryMethodAndKindReadsBack) {
    const Bytes model = Text("model data, model data, model data, 0000000000000000000000");
    const uint8_t methods[] = {ARC_STORED, ARC_RUN1, ARC_RUN2, ARC_RUN3, ARC_RUN4, ARC_HUFFMAN};
    ArcWriter w;
    // These six take indices 0 to 5 in the order of methods, which the loop below and the first
    // row of cases rely on. Add nothing ahead of them.
    for (uint8_t m : methods) w.AddModel(model, m);
    const int motion = w.AddMotion(Text("motion"), ARC_HUFFMAN);
    const int mdl = w.AddMdl(Text("mdl"), ARC_RUN4);
    const int mdlMotion = w.AddMdlMotion(Text("mdl motion"));
    const int seq = w.AddAnimSeq(Text("seq"));
    const int wave = w.AddWave(Bytes(64, 0x11), 1, 22050, 16);
    const int mp3 = w.AddMp3(Text("mp3 frames"));
    const int ogg = w.AddOgg(Text("OggS"));
    // Carries a tag given as a bare number, to show that GetType hands back the stored tag and
    // that the data and info come through unchanged.
    const int other = w.Add(0xacab20, Text("plain"), ARC_RUN1, Text("info"));
    w.WriteTo(dir_ / "data/all.arc");

    for (int i = 0; i < 6; ++i) {
        Bytes got;
        ASSERT_TRUE(Read("data\\all.arc", i, &got)) << "method " << int(methods[i]);
        EXPECT_EQ(got, model);
    }
    struct Case {
        int index;
        uint32_t tag;
        Bytes data;
    } cases[] = {
        {0, ARC_TAG_MODEL, model},           {motion, ARC_TAG_MOTION, Text("motion")},
        {mdl, ARC_TAG_MDL, Text("mdl")},     {mdlMotion, ARC_TAG_MDL_MOTION, Text("mdl motion")},
        {seq, ARC_TAG_ANIMSEQ, Text("seq")}, {wave, ARC_TAG_WAVE, Bytes(64, 0x11)},
        {mp3, ARC_TAG_MP3, Text("mp3 frames")}, {ogg, ARC_TAG_OGG, Text("OggS")},
        {other, 0xacab20, Text("plain")},
    };
    for (const Case& c : cases) {
        CqArc arc;
        EXPECT_EQ(arc.GetType("data\\all.arc", c.index), c.tag) << c.index;
        EXPECT_FALSE(arc.IsOpen());
        Bytes got;
        ASSERT_TRUE(Read("data\\all.arc", c.index, &got)) << c.index;
        EXPECT_EQ(got, c.data);
    }
    Bytes got, info;
    ASSERT_TRUE(Read("data\\all.arc", other, &got, &info));
    EXPECT_EQ(info, Text("info"));
}

TEST_F(Arc, PicturesWidenToArgbWithBlackTransparent) {
    // Two pixels of three bytes each. The second, 10 20 30, becomes the word 0xFF102030, which
    // lies in memory as 30 20 10 FF; the all-zero pixel gets alpha 0 instead of FF.
    const Bytes rgb = {0x00, 0x00, 0x00, 0x10, 0x20, 0x30};
    ArcWriter w;
    for (uint8_t m : {ARC_STORED, ARC_RUN3, ARC_HUFFMAN}) w.AddPicture(2, 1, rgb, m);
    const int noInfo = w.Add(ARC_TAG_PICTURE24, rgb);  // without an info block: not converted
    const int cells = w.AddPicture(2, 1, rgb, ARC_STORED, {1, 2, 3});
    w.WriteTo(dir_ / "pic.arc");

    const Bytes argb = {0, 0, 0, 0, 0x30, 0x20, 0x10, 0xFF};  // words 0x00000000, 0xFF102030
    for (int i = 0; i < 3; ++i) {
        Bytes got, info;
        ASSERT_TRUE(Read("pic.arc", i, &got, &info));
        EXPECT_EQ(got, argb);
        // Width 2 and height 1 as 16-bit little-endian values.
        EXPECT_EQ(info, Bytes({2, 0, 1, 0}));
    }
    Bytes got, info;
    ASSERT_TRUE(Read("pic.arc", noInfo, &got));
    EXPECT_EQ(got, rgb);
    ASSERT_TRUE(Read("pic.arc", cells, &got, &info));
    EXPECT_EQ(got, argb);
    // With cell values the info block grows to 256 bytes. The values start at byte 16 and take 16
    // bits each, so {1, 2, 3} reads back as 1 0 2 0 3 0.
    ASSERT_EQ(info.size(), 256u);
    EXPECT_EQ(Bytes(info.begin() + 16, info.begin() + 22), Bytes({1, 0, 2, 0, 3, 0}));
}

TEST_F(Arc, MissingEntriesAndMethods) {
    ArcWriter w;
    const int before = w.Add(ARC_TAG_MODEL, Text("before"));
    const int missing = w.AddMissing();
    // A second gap directly after the first, so the search for the end of "before" has to step
    // over more than one zero offset.
    w.AddMissing();
    const int after = w.Add(ARC_TAG_MODEL, Text("after"));
    // Method 5 is not one the reader unpacks, so the entry is refused although its offsets are in
    // order.
    const int method5 = w.Add(ARC_TAG_MODEL, Text("five"), 5);
    w.WriteTo(dir_ / "gaps.arc");

    Bytes got;
    ASSERT_TRUE(Read("gaps.arc", before, &got));  // its end is the next offset above 0
    EXPECT_EQ(got, Text("before"));
    EXPECT_FALSE(Read("gaps.arc", missing, &got));
    ASSERT_TRUE(Read("gaps.arc", after, &got));
    EXPECT_EQ(got, Text("after"));
    EXPECT_FALSE(Read("gaps.arc", method5, &got));
    EXPECT_FALSE(Read("nothere.arc", 0, &got));
    CqArc arc;
    EXPECT_EQ(arc.GetType("gaps.arc", missing), 0u);
}

TEST_F(Arc, OpenEntryIsAReadWindowOnStoredData) {
    Bytes pcm(100);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i);
    ArcWriter w;
    w.Add(ARC_TAG_MODEL, Text("first"));
    const int wave = w.AddWave(pcm, 2, 44100, 16);
    const int packed = w.AddMp3(Text("packed packed packed"));
    w.Add(ARC_TAG_MODEL, Text("x"), ARC_STORED, Bytes(241, 1));
    w.WriteTo(dir_ / "snd.arc");
    // Pack the MP3 entry after the fact: method byte 1 on stored bytes.
    {
        Bytes file = pavo::test::ReadFileBytes(dir_ / "snd.arc");
        // The method byte sits 8 bytes into the entry header. A window hands out bytes as they are
        // stored, so an entry marked as packed can't be opened this way.
        file[w.EntryOffset(packed) + 8] = ARC_RUN1;
        dir_.Write("snd.arc", file);
    }

    CqArc arc;
    int32_t size = 0;
    uint8_t fmt[18] = {};
    ASSERT_TRUE(arc.OpenEntry("snd.arc", wave, &size, fmt, sizeof fmt));
    EXPECT_TRUE(arc.IsOpen());
    EXPECT_EQ(size, 100);
    EXPECT_EQ(fmt[0] | fmt[1] << 8, 1);   // PCM
    EXPECT_EQ(fmt[2] | fmt[3] << 8, 2);   // channels
    EXPECT_EQ(fmt[14] | fmt[15] << 8, 16);  // bits
    uint8_t buf[8];
    int32_t count = 0;
    ASSERT_TRUE(arc.Read(0, buf, 4, &count, 0));
    EXPECT_EQ(Bytes(buf, buf + 4), Bytes({0, 1, 2, 3}));
    // Asks for 8 bytes at offset 96 of a 100-byte entry. The call still succeeds, counts 4 and
    // zeroes the other 4 bytes of the buffer, rather than running on into the next entry.
    ASSERT_TRUE(arc.Read(96, buf, 8, &count, 0));  // the window ends with the entry
    EXPECT_EQ(count, 4);
    EXPECT_EQ(Bytes(buf, buf + 8), Bytes({96, 97, 98, 99, 0, 0, 0, 0}));
    arc.Close();

    EXPECT_FALSE(arc.OpenEntry("snd.arc", packed, &size));
    EXPECT_FALSE(arc.IsOpen());
    EXPECT_FALSE(arc.OpenEntry("snd.arc", 3, &size));  // info block above 240 bytes
    EXPECT_FALSE(arc.OpenEntry("snd.arc", 9, &size));
}

// The info block has 10 bytes but the caller offers room for 4. The buffer is really 8 long and
// filled with 0xEE, so a copy that went too far would show in its second half. Both GetData and
// OpenEntry are held to this.
TEST_F(Arc, InfoCopyStopsAtTheCallersBuffer) {
    ArcWriter w;
    w.Add(ARC_TAG_MODEL, Text("data"), ARC_STORED, Text("0123456789"));
    w.WriteTo(dir_ / "info.arc");
    uint8_t info[8];
    std::memset(info, 0xEE, sizeof info);
    CqArc arc;
    void* block = nullptr;
    int32_t size = 0;
    ASSERT_TRUE(arc.GetData("info.arc", 0, &block, &size, info, 4));
    MemFree(&block);
    EXPECT_EQ(Bytes(info, info + 8), Bytes({'0', '1', '2', '3', 0xEE, 0xEE, 0xEE, 0xEE}));
    std::memset(info, 0xEE, sizeof info);
    ASSERT_TRUE(arc.OpenEntry("info.arc", 0, &size, info, 4));
    EXPECT_EQ(Bytes(info, info + 8), Bytes({'0', '1', '2', '3', 0xEE, 0xEE, 0xEE, 0xEE}));
}

// Large archives keep their directory; damaging the directory on disk shows whether it is
// read again.
class ArcCache : public Arc {
protected:
    // Writes 100 entries, enough for the directory to be kept after a read. Entry 5 of "big" holds
    // "big5", so each index has its own text.
    static void WriteLarge(const std::string& path, const std::string& text) {
        ArcWriter w;
        for (int i = 0; i < 100; ++i) w.Add(ARC_TAG_MODEL, Text(text + std::to_string(i)));
        w.WriteTo(path);
    }
    // Zeroes the count + 1 offsets behind the header, 404 bytes for 100 entries, and leaves the
    // entry data alone. A zero offset means a missing entry, so later reads succeed only if the
    // directory comes from memory.
    void DamageDirectory(const std::string& relative) {
        Bytes file = pavo::test::ReadFileBytes(dir_ / relative);
        const uint32_t count = file[8] | file[9] << 8 | file[10] << 16 | file[11] << 24;
        std::memset(file.data() + ARC_HEADER_SIZE, 0, 4 * (count + 1));
        dir_.Write(relative, file);
    }
    // A failed Read leaves got untouched, so an empty result means the entry could not be read.
    static Bytes Entry(const std::string& name, int index) {
        Bytes got;
        Read(name, index, &got);
        return got;
    }
};

TEST_F(ArcCache, LargeDirectoryIsReadOnce) {
    WriteLarge(dir_ / "big.arc", "big");
    ArcWriter small;
    small.Add(ARC_TAG_MODEL, Text("small"));
    small.WriteTo(dir_ / "small.arc");

    EXPECT_EQ(Entry("big.arc", 5), Text("big5"));
    DamageDirectory("big.arc");
    DamageDirectory("small.arc");
    EXPECT_EQ(Entry("big.arc", 99), Text("big99"));
    // Opening and closing other archives leaves the cache as it is.
    EXPECT_TRUE(Entry("small.arc", 0).empty());
    EXPECT_EQ(Entry("big.arc", 42), Text("big42"));
    // The damaged file is unchanged since the last successful read; dropping the cache is what
    // makes the next one fail.
    CqArc::FreeCache();
    EXPECT_TRUE(Entry("big.arc", 42).empty());
}

TEST_F(ArcCache, EleventhLargeArchiveIsReadEachTime) {
    for (int i = 0; i < ARC_CACHE_SLOTS + 1; ++i) {
        const std::string name = "a" + std::to_string(i) + ".arc";
        WriteLarge(dir_ / name, name);
        EXPECT_EQ(Entry(name, 1), Text(name + "1"));
        // The read above must come before this, as it is what puts the directory into a free slot.
        // Once the slots are full a new directory is not kept, so a9 still reads below while a10
        // fails.
        DamageDirectory(name);
    }
    EXPECT_EQ(Entry("a9.arc", 2), Text("a9.arc2"));
    EXPECT_TRUE(Entry("a10.arc", 2).empty());
}

TEST_F(ArcCache, KeyedByTheFileThatOpened) {
    WriteLarge(dir_ / "one/same.arc", "one");
    WriteLarge(dir_ / "two/same.arc", "two");
    CqArc arc;
    void* block = nullptr;
    int32_t size = 0;
    // The same arc object serves each call, and only its search path 0 changes, so "same.arc"
    // leads to a different file each time.
    auto readUnder = [&](const char* path) {
        arc.SetPath(0, path);
        EXPECT_TRUE(arc.GetData("same.arc", 3, &block, &size));
        Bytes got(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
        MemFree(&block);
        return got;
    };
    EXPECT_EQ(readUnder("one"), Text("one3"));
    EXPECT_EQ(readUnder("two"), Text("two3"));
    EXPECT_EQ(readUnder("one"), Text("one3"));
    // GetName keeps the name as the caller gave it, while GetOpenedName includes the search path
    // that led to the file.
    EXPECT_STREQ(arc.GetName(), "same.arc");
    EXPECT_STREQ(arc.GetOpenedName(), "one\\same.arc");
}

// Hostile archives: each damage is refused without a report and without reading outside
// a block (the sanitizers watch).
TEST_F(Arc, DamagedArchivesAreRefused) {
    // Two stored entries, a run-length picture and a Huffman entry, so that damage can be aimed at
    // each kind of unpacking as well as at the directory.
    ArcWriter w;
    w.Add(ARC_TAG_MODEL, Text("zero"));
    w.AddPicture(2, 2, Bytes(12, 0x40), ARC_RUN1);
    w.Add(ARC_TAG_MODEL, Bytes(64, 'h'), ARC_HUFFMAN);
    w.Add(ARC_TAG_MODEL, Text("last"));
    const Bytes good = w.Build();
    const uint32_t o[] = {w.EntryOffset(0), w.EntryOffset(1), w.EntryOffset(2), w.EntryOffset(3)};
    const uint32_t dir = ARC_HEADER_SIZE;

    auto put32 = [](Bytes& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    // Offset k is at dir + 4 * k, and the fifth word, dir + 16, marks the end of the last entry.
    // Within an entry the unpacked size is at 0, the info length at 10 and the info or data from
    // 16. Some damage misses by very little: size 5 over the 4 bytes of "zero", 13 where the runs
    // give 12, or width 3, which needs 18 bytes of the 12 present.
    struct Case {
        const char* what;
        int index;
        std::function<void(Bytes&)> damage;
    } cases[] = {
        {"index below 0", -1, [](Bytes&) {}},
        {"index N", 4, [](Bytes&) {}},
        {"huge count", 0, [&](Bytes& b) { put32(b, 8, 0xFFFFFFFF); }},
        {"count past the file", 0, [&](Bytes& b) { put32(b, 8, 0x01000000); }},
        {"negative offset", 0, [&](Bytes& b) { put32(b, dir, 0x80000010); }},
        {"offset past the file", 0, [&](Bytes& b) { put32(b, dir, 0x7FFFFFF0); }},
        {"end past the file", 3, [&](Bytes& b) { put32(b, dir + 16, 0x7FFFFFF0); }},
        {"no end up to the directory end", 3, [&](Bytes& b) { put32(b, dir + 16, 0); }},
        {"end before start", 0, [&](Bytes& b) { put32(b, dir + 4, o[0] - 4); }},
        {"entry shorter than its header", 0, [&](Bytes& b) { put32(b, dir + 4, o[0] + 8); }},
        {"info past the entry", 0, [&](Bytes& b) { b[o[0] + 10] = 0xFF; }},
        {"stored size past the data", 0, [&](Bytes& b) { put32(b, o[0], 5); }},
        {"huge unpacked size", 2, [&](Bytes& b) { put32(b, o[2], 0x0FFFFFFF); }},
        {"short run-length data", 1, [&](Bytes& b) { put32(b, o[1], 13); }},
        {"picture info too short", 1, [&](Bytes& b) { b[o[1] + 10] = 2; }},
        {"picture larger than its data", 1, [&](Bytes& b) { b[o[1] + 16] = 3; }},
        {"corrupt Huffman table", 2, [&](Bytes& b) { std::memset(b.data() + o[2] + 16, 0x81, 8); }},
        {"file shorter than the header", 0, [](Bytes& b) { b.resize(10); }},
        {"empty file", 0, [](Bytes& b) { b.clear(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case damages a fresh copy, so a refusal can only come from its own change.
        Bytes file = good;
        c.damage(file);
        dir_.Write("bad.arc", file);
        Bytes got;
        EXPECT_FALSE(Read("bad.arc", c.index, &got));
        CqArc arc;
        int32_t size = 0;
        EXPECT_FALSE(arc.OpenEntry("bad.arc", c.index, &size));
    }
}

}  // namespace
