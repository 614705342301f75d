/*
 * Drives the save-file class CqBup against a temporary folder and a simulated host and engine,
 * checking both the bytes on disk and the state it reports. The fixture sets up host, qgapp and
 * FakeEngine first, because Initialize already reads files and may call the engine links. A save
 * runs from the engine through CaptureState into a live record, which Save packs into a slot file;
 * Load and RestoreState take the way back. Slot 0 is the system data, restored or replaced by
 * Initialize and written again on destruction; slots 1 to 3 hold games and slot 4 is the quick
 * slot.
 */
#include "core/CqBup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/CqCmpRH.h"
#include "core/qgapp.h"
#include "platform/host/testing.h"
#include "tests/support/support.h"

namespace {

using pavo::test::Cp932ToUtf8;
using pavo::test::FileExists;
using pavo::test::ReadFileBytes;
using pavo::test::TempDir;
using pavo::test::Utf8ToCp932;

// The top byte is widened before the shift, because a value of 0x80 or more shifted by 24 would
// not fit a signed int.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The engine side of a save: one byte pattern per kind stands for the script store.
struct FakeEngine {
    // The link lambdas capture nothing, so what they record lives in static members. It outlasts
    // each CqBup, which lets a test look at it after destruction.
    static inline uint8_t systemByte = 0;
    static inline uint8_t gameByte = 0;
    static inline int systemLoads = 0;
    static inline int gameLoads = 0;
    static inline uint8_t loadedSystem = 0;
    static inline uint8_t loadedGame = 0;
    static inline int toggles = 0;
    static inline int resets = 0;
    static inline int32_t capturedW = 0, capturedH = 0, capturedStep = 0;
    static inline int captures = 0;

    // Static values survive from one test to the next, so this must run before every test and
    // before the first Initialize.
    static void Install() {
        systemByte = gameByte = loadedSystem = loadedGame = 0;
        systemLoads = gameLoads = toggles = resets = captures = 0;
        capturedW = capturedH = capturedStep = 0;
        CqBupLinks& l = CqBup::Links();
        // Starting from empty links drops any link that an earlier test added, such as PutPixels.
        l = CqBupLinks{};
        l.TaskSave = [](uint8_t* block, size_t size, int kind) {
            // The whole block gets one byte value, so a single byte read later tells which capture
            // a record came from.
            std::memset(block, kind == 0 ? systemByte : gameByte, size);
            return true;
        };
        // The last byte is the one recorded, so a block that was only partly restored would show
        // up.
        l.TaskLoad = [](const uint8_t* block, size_t size, int kind) {
            (kind == 0 ? systemLoads : gameLoads)++;
            (kind == 0 ? loadedSystem : loadedGame) = block[size - 1];
            return true;
        };
        l.ToggleWindowed = [] { ++toggles; };
        l.ResetDevice = [](int) { ++resets; };
        l.TargetImage = [](uint32_t* pixels, int32_t w, int32_t h, int32_t step) {
            ++captures;
            capturedW = w, capturedH = h, capturedStep = step;
            // Each pixel carries its own index, which lets a drawing test recognise pixel 1 as
            // 0xff000001.
            for (int32_t i = 0; i < w * h; ++i) pixels[i] = 0xff000000u | uint32_t(i);
            return true;
        };
    }
};

constexpr const char* kInstall = "2004030512345678";

class BupTest : public ::testing::Test {
protected:
    // The host reset and the cleared qgapp come first, since the values below would otherwise be
    // wiped again.
    void SetUp() override {
        host::test::Reset();
        std::memset(&qgapp, 0, sizeof qgapp);
        std::strcpy(qgapp.szInstall, kInstall);
        // Three numbered game slots put the quick slot at 4 and make 5 the first slot out of
        // range.
        qgapp.Config.nBupFileNum = 3;
        qgapp.nScreenW = 640;
        qgapp.nScreenH = 480;
        // A thumbnail 160 wide on a screen 640 wide gives a sampling step of 4.
        qgapp.Config.nBupImageW = 160;
        qgapp.nTextSpeed = 2;
        qgapp.nFrameMode = 2;
        std::strcpy(qgapp.lfText.lfFaceName, "Gothic");
        qgapp.lfText.lfHeight = 20;
        qgapp.rcWindow = RECT{10, 20, 650, 500};
        FakeEngine::Install();
    }
    // Links are global, so they are emptied to keep FakeEngine out of tests that do not use this
    // fixture.
    void TearDown() override { CqBup::Links() = CqBupLinks{}; }

    std::string Path(const char* name) const { return dir_ / name; }
    bool BoxShown(const std::string& start) const {
        for (const auto& b : host::test::MessageBoxes())
            if (b.text.rfind(start, 0) == 0) return true;
        return false;
    }

    // A file holding record (stamped with id and checksum unless told otherwise).
    void WriteRecord(const char* name, std::vector<uint8_t> record) {
        CqCmpRH coder;
        // The packed size is not known in advance, so the buffer takes the coder's upper bound and
        // is cut to the returned length afterwards.
        std::vector<uint8_t> packed(size_t(CqCmpRH::Bound(int64_t(record.size()))));
        const int32_t n = coder.Encode(record.data(), int32_t(record.size()), packed.data());
        // A failed assertion leaves only this helper, not the calling test, which then runs on
        // without the file.
        ASSERT_GT(n, 0);
        packed.resize(size_t(n));
        dir_.Write(name, packed);
    }
    static std::vector<uint8_t> Stamped(size_t size, uint32_t id) {
        // The filler is not zero, so that changing a body byte changes the checksum.
        std::vector<uint8_t> r(size, 0x11);
        PutLe32(&r[20], 0);
        PutLe32(&r[24], id);
        // The checksum goes in last because it covers the two words written above. Its own word
        // has weight 0 and does not disturb the sum.
        PutLe32(&r[0], CqBup::Checksum(r.data(), r.size()));
        return r;
    }
    std::vector<uint8_t> Decoded(const char* name, size_t size) {
        const std::vector<uint8_t> packed = ReadFileBytes(Path(name));
        std::vector<uint8_t> out(size);
        CqCmpRH coder;
        // An EXPECT is needed here because the fatal ASSERT macros do not compile in a function
        // that returns a value.
        EXPECT_NE(coder.Decode(packed.data(), int32_t(packed.size()), out.data(), int32_t(size)), CMP_FAILED);
        return out;
    }

    // dir_ must stay declared before cwd_: members are initialised in this order and cwd_ uses
    // dir_.path(). Destruction runs the other way round, so cwd_ goes while the folder object
    // still exists.
    TempDir dir_;
    pavo::test::ScopedCwd cwd_{dir_.path()};
};

TEST_F(BupTest, FileNamesAndInstallId) {
    CqBup bup;
    ASSERT_TRUE(bup.Initialize());
    // With nBupFileNum at 3, slots 0 to 3 use a two-digit number and slot 4 takes the quick name.
    // Slots outside 0 to 4 produce no name.
    const struct {
        int32_t slot;
        const char* name;
    } cases[] = {{0, "save00.dat"}, {1, "save01.dat"}, {3, "save03.dat"}, {4, "save_q.dat"}, {5, nullptr}, {-1, nullptr}};
    for (const auto& c : cases) {
        char name[260];
        EXPECT_EQ(bup.MakeFileName(c.slot, name, sizeof name), c.name != nullptr) << c.slot;
        if (c.name) {
            EXPECT_STREQ(name, c.name);
        }
    }
    // Only the last eight digits enter the id. They are read as 12, 34, 56 and 78, giving 45296 *
    // 100 + 78 = 4529678.
    EXPECT_EQ(CqBup::GetInstallId(), uint32_t(((12 * 60 + 34) * 60 + 56) * 100 + 78));
    std::strcpy(qgapp.szInstall, "");
    EXPECT_EQ(CqBup::GetInstallId(), 0u);
    std::strcpy(qgapp.szInstall, kInstall);
}

// The stored checksum is the sum of word i times i from word 1, wrapping. The words sit in
// zero stretches, on both sides of a 1024-word boundary and at the end; one has a zero low
// byte, and a stretch of 1024 words holds one repeated byte; word 0 and the bytes past the
// last whole word do not count.
TEST(BupChecksum, WeightsEveryWordByItsIndex) {
    // Three extra bytes are too few for another word, so they must leave the sum unchanged.
    std::vector<uint8_t> r(BUP_GAME_SIZE + 3, 0);
    const struct {
        size_t word;
        uint32_t value;
    } words[] = {{0, 0xDEADBEEF}, {1, 7},          {1023, 0xFFFFFFFF}, {1024, 0x100},
                 {1025, 3},       {5000, 0x12300}, {BUP_GAME_SIZE / 4 - 1, 0x80000001}};
    // Unsigned arithmetic wraps modulo 2^32, the same way as the checksum being tested.
    uint32_t expected = 0;
    for (const auto& w : words) {
        PutLe32(&r[4 * w.word], w.value);
        expected += w.value * uint32_t(w.word);
    }
    // This stretch starts one word past a multiple of 1024, so it crosses a boundary as well. It
    // overlaps none of the words set above.
    for (size_t i = 2049; i < 3073; ++i) {
        PutLe32(&r[4 * i], 0x01010101);
        expected += 0x01010101u * uint32_t(i);
    }
    r[BUP_GAME_SIZE] = 0x55;
    EXPECT_EQ(CqBup::Checksum(r.data(), r.size()), expected);
    // The first 1024 words contain only words 1 and 1023 with a weight and a value, so just those
    // two terms remain.
    EXPECT_EQ(CqBup::Checksum(r.data(), 4 * 1024), 7u + 0xFFFFFFFFu * 1023);
    // Seven bytes hold one whole word, and that is word 0 with weight 0.
    EXPECT_EQ(CqBup::Checksum(r.data(), 7), 0u);
}

TEST_F(BupTest, SystemRecordRoundTrip) {
    {
        CqBup bup;
        ASSERT_TRUE(bup.Initialize());
        EXPECT_TRUE(bup.SystemReady());
        EXPECT_TRUE(FileExists(Path("save00.dat")));  // a missing file is replaced silently
        EXPECT_TRUE(host::test::MessageBoxes().empty());
        FakeEngine::systemByte = 0x5a;
        // Save writes the live record as it stands, so the engine's bytes must be captured first.
        bup.CaptureState(0);
        ASSERT_TRUE(bup.Save(0));
        EXPECT_EQ(bup.GetStatus(0), BUP_IO_ERROR);  // slot 0 has no cache entry
    }
    // The block above has closed, so this reads the file as the destructor left it, with the same
    // 0x5a pattern.
    const std::vector<uint8_t> r = Decoded("save00.dat", BUP_SYSTEM_SIZE);
    EXPECT_EQ(Le32(&r[BUP_INSTALL]), CqBup::GetInstallId());
    EXPECT_EQ(Le32(&r[BUP_CHECKSUM]), CqBup::Checksum(r.data(), r.size()));
    EXPECT_EQ(Le32(&r[BUP_STATUS]), 0u);
    EXPECT_EQ(r[BUP_BODY], 0x5a);
    EXPECT_EQ(r[BUP_SYSTEM_SIZE - 1], 0x5a);

    CqBup again;
    ASSERT_TRUE(again.Initialize());  // restores the system data
    // The count is 1 because the first Initialize found no file and had nothing to restore.
    EXPECT_EQ(FakeEngine::systemLoads, 1);
    EXPECT_EQ(FakeEngine::loadedSystem, 0x5a);
}

TEST_F(BupTest, GameRecordRoundTrip) {
    CqBup bup;
    ASSERT_TRUE(bup.Initialize());
    for (int32_t slot : {1, 4}) {
        // Slot 1 gets 0x31 and slot 4 gets 0x34, so the records cannot be confused when one is
        // loaded later.
        FakeEngine::gameByte = uint8_t(0x30 + slot);
        bup.CaptureState(1);
        bup.CaptureSettings(1);
        // A null comment is stored as empty text, which the check of slot 1, text 1 confirms
        // further down.
        bup.SetComments(1, "first", nullptr, "third", "fourth");
        ASSERT_TRUE(bup.Save(slot)) << slot;
        EXPECT_EQ(bup.GetStatus(slot), 0);

        const std::vector<uint8_t> r = Decoded(slot == 4 ? "save_q.dat" : "save01.dat", BUP_GAME_SIZE);
        EXPECT_EQ(Le32(&r[BUP_INSTALL]), CqBup::GetInstallId());
        EXPECT_EQ(Le32(&r[BUP_CHECKSUM]), CqBup::Checksum(r.data(), r.size()));
        EXPECT_EQ(r[BUP_BODY], 0x30 + slot);
        EXPECT_EQ(Le32(&r[BUP_SETTINGS + 4 * BUP_SET_SPEED]), 2u);
        // The window rectangle is stored as four 32-bit values, so offset 8 is its right edge.
        EXPECT_EQ(Le32(&r[BUP_WINDOW + 8]), 650u);
        // In LOGFONTA the face name starts at byte 28, after five 32-bit fields and eight single
        // bytes.
        EXPECT_STREQ(reinterpret_cast<const char*>(&r[BUP_SETTINGS + 4 * BUP_SET_FONT + 28]), "Gothic");
    }
    // Change the live area, then load slot 1 back into it.
    bup.SetComments(1, "changed", "x", "x", "x");
    std::memset(bup.LiveGame() + BUP_BODY, 0, 16);
    ASSERT_TRUE(bup.Load(1));
    // The value is 0x31 from slot 1, although the live record last held the 0x34 saved to slot 4.
    EXPECT_EQ(bup.LiveGame()[BUP_BODY], 0x31);
    char text[260];
    // Slot -1 means the live record, while 1 and up read the stored copy of that slot.
    ASSERT_TRUE(bup.GetInfoText(-1, 0, text, sizeof text));
    EXPECT_STREQ(text, "first");
    ASSERT_TRUE(bup.GetInfoText(1, 2, text, sizeof text));
    EXPECT_STREQ(text, "third");
    ASSERT_TRUE(bup.GetInfoText(1, 1, text, sizeof text));
    EXPECT_STREQ(text, "");
    // Load fills only the live record; the engine gets its data in this separate step.
    bup.RestoreState(1);
    EXPECT_EQ(FakeEngine::loadedGame, 0x31);

    // Slots past the quick slot touch nothing.
    EXPECT_FALSE(bup.Save(5));
    EXPECT_FALSE(bup.Load(5));
    EXPECT_FALSE(FileExists(Path("save05.dat")));
    EXPECT_EQ(bup.GetStatus(5), BUP_IO_ERROR);
    EXPECT_FALSE(bup.GetInfoText(5, 0, text, sizeof text));
    // Slot 0 lies in range for saving, but it carries no comment or date texts.
    EXPECT_FALSE(bup.GetInfoText(0, 0, text, sizeof text));
}

TEST_F(BupTest, LoadStatusTable) {
    const uint32_t id = CqBup::GetInstallId();
    std::vector<uint8_t> badSum = Stamped(BUP_GAME_SIZE, id);
    // Byte 5000 is the low byte of word 1250. Flipping its lowest bit turns 0x11 into 0x10 and
    // lowers the sum by 1250, so it no longer matches the stored one.
    badSum[5000] ^= 1;
    const struct {
        const char* what;
        int32_t slot;
        int32_t status;
        const char* box;
    } cases[] = {
        {"missing", 1, BUP_NO_FILE, nullptr},       {"short", 2, BUP_TOO_SHORT, nullptr},
        {"garbage", 3, BUP_UNPACK_FAILED, nullptr}, {"checksum", 1, BUP_REFUSED, "check sum error ("},
        {"foreign", 2, BUP_REFUSED, "dwInstall="},  {"good", 3, BUP_LOADED, nullptr},
    };
    CqBup bup;
    ASSERT_TRUE(bup.Initialize());
    for (const auto& c : cases) {
        char name[260];
        bup.MakeFileName(c.slot, name, sizeof name);
        // Slots are used twice in the table, so the file of an earlier case has to go first.
        std::remove(name);
        const std::string what = c.what;
        if (what == "short") dir_.Write(name, std::vector<uint8_t>{1, 2});
        if (what == "garbage") dir_.Write(name, std::vector<uint8_t>(4000, 0xe7));
        if (what == "checksum") WriteRecord(name, badSum);
        // The checksum of this record is valid, which leaves the install id as the sole reason to
        // refuse it.
        if (what == "foreign") WriteRecord(name, Stamped(BUP_GAME_SIZE, id + 1));
        if (what == "good") WriteRecord(name, Stamped(BUP_GAME_SIZE, id));
        host::test::ClearMessageBoxes();
        // FileLoad reports the exact reason and GetStatus must remember the same value for the
        // slot.
        EXPECT_EQ(bup.FileLoad(c.slot), c.status) << c.what;
        EXPECT_EQ(bup.GetStatus(c.slot), c.status) << c.what;
        if (c.box) {
            EXPECT_TRUE(BoxShown(c.box)) << c.what;
        }
        host::test::ClearMessageBoxes();
        // Load reduces the reason to success or failure, with BUP_LOADED being 0. Its box tells a
        // refused record apart from one that could not be read or unpacked.
        EXPECT_EQ(bup.Load(c.slot), c.status == 0) << c.what;
        if (c.status == BUP_REFUSED) {
            EXPECT_TRUE(BoxShown("Data is destroyed.")) << c.what;
        } else if (c.status != 0) {
            EXPECT_TRUE(BoxShown("load error.")) << c.what;
        }
    }
}

TEST_F(BupTest, StartupReadsEverySlot) {
    const uint32_t id = CqBup::GetInstallId();
    WriteRecord("save02.dat", Stamped(BUP_GAME_SIZE, id + 7));
    WriteRecord("save_q.dat", Stamped(BUP_GAME_SIZE, id));
    CqBup bup;
    ASSERT_TRUE(bup.Initialize());
    // Slot 1 has no file and gets its own status; neither it nor the refused slot 2 keeps the
    // quick slot from being read.
    EXPECT_EQ(bup.GetStatus(1), BUP_NO_FILE);
    EXPECT_EQ(bup.GetStatus(2), BUP_REFUSED);
    EXPECT_TRUE(BoxShown("dwInstall="));
    EXPECT_EQ(bup.GetStatus(4), BUP_LOADED);
}

TEST_F(BupTest, FailedWriteKeepsThePreviousSave) {
    CqBup bup;
    ASSERT_TRUE(bup.Initialize());
    bup.SetComments(1, "old", nullptr, nullptr, nullptr);
    ASSERT_TRUE(bup.Save(1));
    const std::vector<uint8_t> before = ReadFileBytes(Path("save01.dat"));

    // The failures hit different stages: writing the data, creating a file, and moving the
    // finished file over the old one.
    for (const char* call : {"WriteFile", "CreateFileA", "MoveFileExA"}) {
        // The live record must differ from the file here, otherwise an overwritten save would look
        // the same as a kept one.
        bup.SetComments(1, "new", nullptr, nullptr, nullptr);
        host::test::ClearMessageBoxes();
        host::test::FailCall(call);
        EXPECT_FALSE(bup.Save(1)) << call;
        host::test::ClearFailures();
        EXPECT_TRUE(BoxShown("FileSave '1' failed (in CqBup::Save)")) << call;
        EXPECT_EQ(ReadFileBytes(Path("save01.dat")), before) << call;
        // The data is first written under the .new name, and a failed save has to remove that file
        // again.
        EXPECT_FALSE(FileExists(Path("save01.dat.new"))) << call;
        // Row 218 tells the script the save failed, until the old file is loaded again.
        EXPECT_EQ(bup.GetStatus(1), BUP_IO_ERROR) << call;
        // Loading replaces the live comment "new" with the stored "old" and also clears the
        // failure status of the slot.
        ASSERT_TRUE(bup.Load(1)) << call;
        EXPECT_EQ(bup.GetStatus(1), BUP_LOADED) << call;
        char text[260];
        ASSERT_TRUE(bup.GetInfoText(-1, 0, text, sizeof text));
        EXPECT_STREQ(text, "old") << call;
    }
}

TEST_F(BupTest, FailedQuickSaveAndUnsyncedFolderReadAsFailures) {
    CqBup bup;
    ASSERT_TRUE(bup.Initialize());
    // The quick slot follows the last numbered slot, so this is 4.
    const int32_t quick = bup.FileNum() + 1;
    ASSERT_TRUE(bup.Save(quick));
    ASSERT_EQ(bup.GetStatus(quick), BUP_LOADED);
    host::test::FailCall("CreateFileA");
    EXPECT_FALSE(bup.Save(quick));
    host::test::ClearFailures();
    EXPECT_EQ(bup.GetStatus(quick), BUP_IO_ERROR);
    // One failed save does not block the slot: the next successful one sets its status back.
    EXPECT_TRUE(bup.Save(quick));
    EXPECT_EQ(bup.GetStatus(quick), BUP_LOADED);
    // A rename whose folder cannot be synced is not reported as saved.
    host::test::FailCall("folder sync");
    // At this point the renamed file may already be in place, yet the save still counts as failed
    // because the rename might not survive a crash.
    EXPECT_FALSE(bup.Save(2));
    host::test::ClearFailures();
    EXPECT_EQ(bup.GetStatus(2), BUP_IO_ERROR);
}

TEST_F(BupTest, ReadOnlySaveIsReplaced) {
    CqBup bup;
    ASSERT_TRUE(bup.Initialize());
    ASSERT_TRUE(bup.Save(2));
    // A write into this file would be denied to an ordinary user. Moving a new file over it
    // depends on the rights of the folder instead, so the save can succeed.
    ASSERT_EQ(::chmod(Path("save02.dat").c_str(), 0444), 0);
    bup.SetComments(1, "again", nullptr, nullptr, nullptr);
    EXPECT_TRUE(bup.Save(2));
    char text[260];
    ASSERT_TRUE(bup.GetInfoText(2, 0, text, sizeof text));
    EXPECT_STREQ(text, "again");
}

TEST_F(BupTest, RefusedSystemFileIsKeptAside) {
    const uint32_t id = CqBup::GetInstallId();
    // Only the readable but foreign record brings up a box; the other three are replaced quietly.
    // All four must end up in save00.bak.
    const struct {
        const char* what;
        bool box;
    } cases[] = {{"foreign", true}, {"garbage", false}, {"short", false}, {"read error", false}};
    for (const auto& c : cases) {
        // Without this, a backup from the previous case could stand in for a missing one.
        std::remove("save00.bak");
        const std::string what = c.what;
        if (what == "foreign") WriteRecord("save00.dat", Stamped(BUP_SYSTEM_SIZE, id ^ 1));
        if (what == "garbage") dir_.Write("save00.dat", std::vector<uint8_t>(300, 0x99));
        if (what == "short") dir_.Write("save00.dat", std::vector<uint8_t>{7});
        // The content is valid here, so only the failed read makes it unusable. It is still kept,
        // since it may be readable later.
        if (what == "read error") WriteRecord("save00.dat", Stamped(BUP_SYSTEM_SIZE, id));  // a good file
        const std::vector<uint8_t> refused = ReadFileBytes(Path("save00.dat"));
        host::test::ClearMessageBoxes();
        {
            CqBup bup;
            if (what == "read error") host::test::FailCall("ReadFile");
            ASSERT_TRUE(bup.Initialize());
            host::test::ClearFailures();
            EXPECT_TRUE(bup.SystemReady()) << c.what;
            EXPECT_EQ(BoxShown("System data is destroyed."), c.box) << c.what;
            // The count is not reset between cases, so 0 means that none of them restored
            // anything.
            EXPECT_EQ(FakeEngine::systemLoads, 0) << c.what;
        }
        EXPECT_EQ(ReadFileBytes(Path("save00.bak")), refused) << c.what;
        // The vector returned by Decoded lives until the end of this statement, so taking an
        // address inside it is valid here.
        EXPECT_EQ(Le32(&Decoded("save00.dat", BUP_SYSTEM_SIZE)[BUP_INSTALL]), id) << c.what;
    }
}

// Each refusal keeps its file: the newest is save00.bak, older ones move up, and the oldest
// goes only once every backup name is taken.
TEST_F(BupTest, EveryRefusedSystemFileIsKeptUpToTheBound) {
    // Two more refusals than there are backup names, so exactly the two oldest files have to drop
    // out.
    const int refusals = BUP_BACKUPS + 2;
    std::vector<std::vector<uint8_t>> refused;
    for (int i = 0; i < refusals; ++i) {
        // Each round has its own fill byte, which tells the backups apart.
        refused.push_back(std::vector<uint8_t>(300, uint8_t(0x10 + i)));
        // This overwrites the fresh system file that the previous round's destructor wrote.
        dir_.Write("save00.dat", refused.back());
        CqBup bup;
        ASSERT_TRUE(bup.Initialize());
        EXPECT_TRUE(bup.SystemReady());
        EXPECT_EQ(ReadFileBytes(Path("save00.bak")), refused.back()) << i;
    }
    // Backup k is k refusals older than the newest. The newest has index BUP_BACKUPS + 1, so the
    // last name, k = BUP_BACKUPS - 1, holds index 2, and files 0 and 1 are gone.
    for (int k = 1; k < BUP_BACKUPS; ++k)
        EXPECT_EQ(ReadFileBytes(Path(("save00." + std::to_string(k) + ".bak").c_str())), refused[size_t(refusals - 1 - k)]) << k;
    EXPECT_FALSE(FileExists(Path(("save00." + std::to_string(BUP_BACKUPS) + ".bak").c_str())));
}

TEST_F(BupTest, SystemFileThatCannotBeKeptAsideIsLeftAlone) {
    dir_.Write("save00.dat", std::vector<uint8_t>(300, 0x99));
    const std::vector<uint8_t> refused = ReadFileBytes(Path("save00.dat"));
    {
        CqBup bup;
        host::test::FailCall("MoveFileExA");
        ASSERT_TRUE(bup.Initialize());
        // Failures are cleared before bup goes out of scope, so a write on destruction would
        // succeed. An unchanged file therefore shows that no write was tried.
        host::test::ClearFailures();
        EXPECT_FALSE(bup.SystemReady());
    }  // the tear-down does not write slot 0 either
    EXPECT_EQ(ReadFileBytes(Path("save00.dat")), refused);
}

TEST_F(BupTest, TearDownWritesTheSystemData) {
    {
        CqBup bup;
        ASSERT_TRUE(bup.Initialize());
        // The byte changes after Initialize and nothing is captured or saved by hand, so the
        // destructor has to do both.
        FakeEngine::systemByte = 0x77;
    }
    EXPECT_EQ(Decoded("save00.dat", BUP_SYSTEM_SIZE)[BUP_BODY], 0x77);
}

TEST_F(BupTest, InfoDatesAreFullWidth) {
    {
        CqBup bup;
        ASSERT_TRUE(bup.Initialize());
        // This object must be gone before the time is changed: the second one reads the file
        // afresh and picks up the new time.
        ASSERT_TRUE(bup.Save(1));
    }
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so 104 and 2 stand for March 2004.
    t.tm_year = 104;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 9;
    t.tm_min = 7;
    t.tm_sec = 30;
    // A negative value lets mktime work out daylight saving itself, so the local hour stays 9 in
    // any time zone.
    t.tm_isdst = -1;
    const time_t when = std::mktime(&t);
    const struct utimbuf times{when, when};
    ASSERT_EQ(::utime(Path("save01.dat").c_str(), &times), 0);

    CqBup bup;
    ASSERT_TRUE(bup.Initialize());
    const struct {
        int which;
        const char* text;
    } cases[] = {{4, "２００４"}, {5, "０３"}, {6, "０５"}, {7, "０９"}, {8, "０７"}, {9, "３０"}};
    // Items 4 to 9 run from year to second. The year has four digits and the others two, with
    // leading zeros.
    for (const auto& c : cases) {
        char text[260];
        ASSERT_TRUE(bup.GetInfoText(1, c.which, text, sizeof text));
        EXPECT_EQ(std::string(text), Utf8ToCp932(c.text)) << c.which;
    }
    char text[260];
    EXPECT_FALSE(bup.GetInfoText(1, 10, text, sizeof text));
    ASSERT_TRUE(bup.Load(1));
    // Load also puts the file's time into the live record, as 16-bit fields in the order of
    // SYSTEMTIME.
    const uint8_t* rec = bup.LiveGame();
    EXPECT_EQ(rec[BUP_FILE_TIME] | (rec[BUP_FILE_TIME + 1] << 8), 2004);
    // The day of the week sits at offset 4, before the day of the month, which is why the day is
    // at 6.
    EXPECT_EQ(rec[BUP_FILE_TIME + 6], 5);  // wDay
}

TEST_F(BupTest, CommentsAreBoundedToTheirFields) {
    CqBup bup;
    ASSERT_TRUE(bup.Initialize());
    const std::string longText(1000, 'c');
    bup.SetComments(1, longText.c_str(), "b", nullptr, nullptr);
    char text[1024];
    ASSERT_TRUE(bup.GetInfoText(-1, 0, text, sizeof text));
    // One byte of the field is kept for the terminator.
    EXPECT_EQ(std::strlen(text), BUP_COMMENT_SIZE - 1);
    ASSERT_TRUE(bup.GetInfoText(-1, 1, text, sizeof text));
    // The long neighbour must not have run over into this field.
    EXPECT_STREQ(text, "b");
    // A field without a terminator (as a hostile file may hold) is read within the field.
    std::memset(bup.LiveGame() + BUP_INFO, 'z', BUP_INFO_SIZE);
    ASSERT_TRUE(bup.GetInfoText(-1, 3, text, sizeof text));
    // With no terminator the whole field is returned, one character more than SetComments would
    // store.
    EXPECT_EQ(std::strlen(text), BUP_COMMENT_SIZE);
    ASSERT_TRUE(bup.GetInfoText(-1, 4, text, sizeof text));
    // The date items have shorter fields, so the reading stops after 12 bytes.
    EXPECT_EQ(std::strlen(text), 12u);
}

TEST_F(BupTest, ThumbnailCaptureNeitherLoopsNorOverruns) {
    CqBup bup;
    ASSERT_TRUE(bup.Initialize());
    // The step is the screen width divided by the wanted width, in whole numbers: 640 / 160 = 4
    // gives 160 x 120, and 640 / 800 = 0 gives no picture. For 639 the step is 1 and the full
    // height of 480 would not fit, so 187 rows remain, or 119680 pixels.
    const struct {
        int32_t sizeX;
        int captures;
        int32_t w, h, step;
    } cases[] = {
        {160, 1, 160, 120, 4},   // step 4
        {0, 0, 0, 0, 0},         // no thumbnail
        {800, 0, 0, 0, 0},       // wider than the screen: step 0
        {639, 1, 640, 187, 1},   // clipped to the area
    };
    for (const auto& c : cases) {
        qgapp.Config.nBupImageW = c.sizeX;
        FakeEngine::captures = 0;
        // A case without a capture must read zeros here, not the size from the case before.
        FakeEngine::capturedW = FakeEngine::capturedH = FakeEngine::capturedStep = 0;
        bup.CaptureImage(1);
        EXPECT_EQ(FakeEngine::captures, c.captures) << c.sizeX;
        EXPECT_EQ(FakeEngine::capturedW, c.w) << c.sizeX;
        EXPECT_EQ(FakeEngine::capturedH, c.h) << c.sizeX;
        EXPECT_EQ(FakeEngine::capturedStep, c.step) << c.sizeX;
        EXPECT_LE(int64_t(FakeEngine::capturedW) * FakeEngine::capturedH, BUP_THUMB_PIXELS);
    }
    bup.CaptureImage(0);
    // The count is still the 1 left by the last table row.
    EXPECT_EQ(FakeEngine::captures, 1);  // kind 0 takes no picture
}

struct Drawn {
    static inline int count = 0;
    static inline uint32_t first = 0;
    static inline int32_t w = 0, h = 0;
};

TEST_F(BupTest, DrawImageSources) {
    // FakeEngine provides no PutPixels, so this test adds its own; the fixture's TearDown removes
    // it again.
    CqBup::Links().PutPixels = [](int32_t, const int32_t*, const uint32_t* pixels, int32_t w, int32_t h) {
        ++Drawn::count;
        // Pixel 1 is sampled because it has a different value in a saved picture, the changed live
        // record and an empty slot.
        Drawn::first = pixels[1];
        Drawn::w = w, Drawn::h = h;
    };
    const int32_t rect[4] = {0, 0, 160, 120};
    // Both settings of bBupImageHold must draw the same pictures. The value is set before bup is
    // created, so it holds for startup, saving and drawing alike.
    for (bool hold : {false, true}) {
        qgapp.Config.bBupImageHold = hold;
        CqBup bup;
        ASSERT_TRUE(bup.Initialize());
        bup.CaptureImage(1);  // pixel i is 0xff000000 | i
        ASSERT_TRUE(bup.Save(2));
        ASSERT_TRUE(bup.Save(4));  // the quick slot
        // Changing the live picture after the saves proves that slots 2 and 4 draw their own
        // stored copy.
        PutLe32(bup.LiveGame() + BUP_THUMB + 4, 0x1234);
        Drawn::count = 0;
        const struct {
            int32_t slot;
            uint32_t first;
        } cases[] = {{2, 0xff000001u}, {4, 0xff000001u}, {-1, 0x1234u}, {1, 0u}};
        for (const auto& c : cases) {
            // This marker would remain if a slot drew nothing, so it separates that from the zeros
            // drawn for the unused slot 1.
            Drawn::first = 0xdead;
            bup.DrawImage(c.slot, 7, rect);
            EXPECT_EQ(Drawn::first, c.first) << hold << " " << c.slot;
        }
        EXPECT_EQ(Drawn::w, 160);
        EXPECT_EQ(Drawn::h, 120);
        bup.DrawImage(0, 7, rect);
        bup.DrawImage(5, 7, rect);  // past the quick slot
        // Four draws come from the table; slot 0 and slot 5 must add none.
        EXPECT_EQ(Drawn::count, 4);
    }
}

TEST_F(BupTest, ApplySettingsChecksSavedValues) {
    CqBup bup;
    ASSERT_TRUE(bup.Initialize());
    qgapp.dwFlags = SF_WINDOWED | SF_SKIP_READ;
    qgapp.nVolume[0] = -500;
    // Capturing first fills the whole settings block with valid values, so each change below can
    // be judged by itself.
    bup.CaptureSettings(1);
    uint8_t* s = bup.LiveGame() + BUP_SETTINGS;
    auto set = [&](int word, uint32_t v) { PutLe32(s + 4 * word, v); };

    // Good values are taken; the windowed and menu-open bits keep their current state.
    set(BUP_SET_FLAGS, SF_BACKLOG | SF_MENU_OPEN);
    set(BUP_SET_SPEED, 3);
    set(BUP_SET_FRAME, 6);
    set(BUP_SET_VOLUME, uint32_t(-2970));
    qgapp.dwFlags = SF_WINDOWED | SF_SKIP_READ;
    bup.ApplySettings(1);
    // SF_BACKLOG comes in from the record and SF_SKIP_READ goes away with it. The windowed bit
    // stays set and the menu-open bit stays clear, as both were before.
    EXPECT_EQ(qgapp.dwFlags, SF_WINDOWED | SF_BACKLOG);
    EXPECT_EQ(qgapp.nTextSpeed, 3);
    EXPECT_EQ(qgapp.nFrameMode, 6);
    EXPECT_EQ(qgapp.nVolume[0], -2970);
    // The fake link only counts and leaves the flag alone, so the windowed bit is still set for
    // the second call.
    EXPECT_EQ(FakeEngine::toggles, 1);  // saved windowed bit was 0, current 1
    EXPECT_EQ(FakeEngine::resets, 0);

    // Values out of range keep the current ones.
    set(BUP_SET_FLAGS, SF_WINDOWED);
    set(BUP_SET_SPEED, 9);
    set(BUP_SET_FRAME, 4);
    set(BUP_SET_VOLUME + 1, 5000);
    set(BUP_SET_VOLUME + 2, uint32_t(-90000));
    std::memset(s + 4 * BUP_SET_FONT + 28, 'A', 32);  // face without a terminator
    uint8_t* w = bup.LiveGame() + BUP_WINDOW;
    // With left still at 10, a right edge of -100 makes the rectangle invalid, and the current
    // window position is kept.
    PutLe32(w + 8, uint32_t(-100));  // right < left
    bup.ApplySettings(1);
    EXPECT_EQ(qgapp.nTextSpeed, 3);
    EXPECT_EQ(qgapp.nFrameMode, 6);
    EXPECT_EQ(qgapp.nVolume[1], 0);
    // Volumes are limited to their range, unlike speed and frame mode, which keep the old value:
    // -90000 becomes -10000, while 5000 ends at 0.
    EXPECT_EQ(qgapp.nVolume[2], -10000);
    EXPECT_STREQ(qgapp.lfText.lfFaceName, "Gothic");
    EXPECT_EQ(qgapp.rcWindow.right, 650);
    EXPECT_EQ(FakeEngine::resets, 1);  // same windowed bit: the device is reset
}

}  // namespace
