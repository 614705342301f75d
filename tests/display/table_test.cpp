/*
 * Drives the id-indexed object table behind disp_ and reads it back through its own getters. Tests
 * fill ids with Sprite, CreateImage or CreateImageFromFile, act on them through calls such as
 * Dispatch, SetActive or LoadAll, then check which objects and name slots remain. The save tests
 * treat the table as one block of DISP_SAVE_SIZE bytes: object records first, indexed by id, then
 * the name slots.
 */
#include <cstring>
#include <vector>

#include "display/CqDOSpr.h"
#include "tests/display/dispfixture.h"

namespace pavo::test {
namespace {

using Table = DisplayTest;

TEST_F(Table, CodesWithoutADisplayTypeOnlyClearTheId) {
    for (int code : {0, 1, 16, 29}) {
        SCOPED_TRACE(code);
        // Dispatch empties id 5 in each round, so the sprite has to be made again before the next
        // code is tried.
        ASSERT_EQ(Sprite(5, -1, 0, 0, 10, 10), 1);
        ASSERT_NE(disp_->GetObject(5), nullptr);
        CqObjParam p{};
        EXPECT_EQ(disp_->Dispatch(5, code, &p), 0);
        EXPECT_EQ(disp_->GetObject(5), nullptr);
    }
}

TEST_F(Table, InvalidAndEmptyIdsAnswerZeroAndChangeNothing) {
    CqObjParam p{};
    // -1 and 1024 lie just outside the table, while 7 is a valid id that holds nothing; both kinds
    // have to answer 0.
    EXPECT_EQ(disp_->Dispatch(-1, DT_IMAGE, &p), 0);
    EXPECT_EQ(disp_->Dispatch(1024, DT_SPRITE, &p), 0);
    EXPECT_EQ(disp_->Dispatch(7, DM_STOP, &p), 0);
    disp_->SetActive(7, false);
    disp_->SetActive(7000, true);
    EXPECT_EQ(disp_->GetObject(7), nullptr);
    EXPECT_EQ(disp_->GetObjectKind(7), 0u);
}

TEST_F(Table, KindsAndTheRunFlag) {
    ASSERT_TRUE(disp_->CreateImage(1, 4, 4, 0));
    Sprite(2, 1, 0, 0, 4, 4);
    EXPECT_EQ(disp_->GetObjectKind(1), DK_IMAGE);
    EXPECT_EQ(disp_->GetObjectKind(2), DK_SPRITE);
    disp_->SetActive(2, false);
    EXPECT_EQ(disp_->GetObject(2)->GetFlags() & 1u, 0u);
    disp_->SetActive(2, true);
    EXPECT_EQ(disp_->GetObject(2)->GetFlags() & 1u, 1u);
}

TEST_F(Table, FindFreeIdOnAFullTableAnswersMinusOne) {
    for (int32_t id = 0; id < DISP_TABLE_SIZE; ++id) ASSERT_TRUE(disp_->CreateImage(id, 1, 1, 0));
    EXPECT_EQ(disp_->FindFreeId(0, 1023), -1);
    disp_->DeleteAllObjects();
    // The search begins at its first argument, so it answers 3 although ids 0 to 2 are free as
    // well.
    EXPECT_EQ(disp_->FindFreeId(3, 1023), 3);
}

TEST_F(Table, NameSlotsHoldSeventyNineBytesAndIgnoreOtherIndexes) {
    std::string longName(200, 'a');
    disp_->SetNameSlot(3, longName.c_str());
    char out[80];
    // The filler makes the length check meaningful: strlen can only give 79 if GetNameSlot wrote
    // the terminator itself.
    std::memset(out, 'x', sizeof out);
    disp_->GetNameSlot(3, out);
    EXPECT_EQ(std::strlen(out), 79u);
    std::memset(out, 'x', sizeof out);
    disp_->GetNameSlot(32, out);
    disp_->GetNameSlot(-1, out);
    EXPECT_EQ(out[0], 'x');
    disp_->SetNameSlot(32, "no");  // nothing to write outside the 32 slots
}

TEST_F(Table, LoadBringsBackOnlyImages) {
    TempDir dir;
    ScopedCwd cwd(dir.path());
    ArcWriter arc;
    arc.AddSolidPicture(8, 4, 10, 20, 30);
    arc.WriteTo(dir / "graph.arc");

    Sprite(5, 6, 0, 0, 10, 10);
    ASSERT_TRUE(disp_->CreateImage(6, 320, 240, GR_COPY_TEXTURE));
    ASSERT_TRUE(disp_->CreateImageFromFile(7, "graph.arc", 0, GR_COPY_TEXTURE));
    disp_->SetNameSlot(0, "name");
    std::vector<uint8_t> save(DISP_SAVE_SIZE);
    ASSERT_TRUE(disp_->SaveAll(save.data(), save.size()));

    // The file image left standing keeps its own pixels; the rest is rebuilt.
    int32_t r[4] = {0, 0, 1, 1};
    // Painting after the save tells a kept image from a reloaded one, since the new colour is
    // neither in the file nor in the save.
    disp_->FillImageRect(7, r, 0xFF123456u);
    CqObj* kept = disp_->GetObject(7);
    disp_->SetNameSlot(0, "other");
    ASSERT_TRUE(disp_->LoadAll(save.data(), save.size()));
    EXPECT_EQ(disp_->GetObject(5), nullptr);
    CqDOGr* blank = Image(6);
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(blank->Width(), 320);
    EXPECT_EQ(blank->Height(), 240);
    EXPECT_EQ(blank->GetAttr() & ~GR_DIRTY, GR_COPY_TEXTURE | GR_BLANK);
    EXPECT_EQ(disp_->GetObject(7), kept);
    EXPECT_EQ(Image(7)->Pixels()[0], 0xFF123456u);
    char name[80];
    disp_->GetNameSlot(0, name);
    EXPECT_STREQ(name, "name");
}

TEST_F(Table, HostileSaveRecordsMakeNoImage) {
    std::vector<uint8_t> save(DISP_SAVE_SIZE);
    // Stores a value low byte first, so 70000 (0x00011170) becomes 70 11 01 00.
    auto put = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) save[at + i] = static_cast<uint8_t>(v >> (8 * i)); };
    // id 0: a blank image of 70000 x 70000; id 1: a file image with no name and no file.
    put(0, DK_IMAGE);
    put(4, GR_BLANK | GR_COPY_TEXTURE);
    put(272, 70000);
    put(276, 70000);
    // The record of id 1 begins at byte 304, so 308 is to it what 4 is to id 0.
    put(304, DK_IMAGE);
    put(308, GR_FROM_FILE);
    // Fills every name slot to its last byte, leaving no terminator for LoadAll to find.
    std::memset(save.data() + DISP_TABLE_SIZE * OBJ_RECORD_SIZE, 'z', DISP_NAME_COUNT * DISP_NAME_SIZE);
    ASSERT_TRUE(disp_->LoadAll(save.data(), save.size()));
    ASSERT_NE(disp_->GetObject(0), nullptr);  // the table keeps a failed image, released
    EXPECT_EQ(disp_->GetObject(1), nullptr);
    EXPECT_EQ(static_cast<CqDOGr*>(disp_->GetObject(0))->Pixels(), nullptr);
    char name[80];
    disp_->GetNameSlot(31, name);
    EXPECT_EQ(std::strlen(name), 79u);  // every name stays terminated
    EXPECT_FALSE(disp_->LoadAll(save.data(), save.size() - 1));
}

}  // namespace
}  // namespace pavo::test
