/*
 * Tests a table that owns objects under small integer ids, covering message dispatch, running,
 * lookup and saving. Objects enter the table through Dispatch, which calls the table's Create, or
 * through Set, and UpdateAll then runs them in id order. The test objects write their runs and
 * deletions to a shared log, so a test can compare the exact sequence, including when an object
 * changes the table during its own run. Other tests fix the byte layout of saved records and the
 * handling of device restore failures.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/CqObj.h"
#include "platform/host/testing.h"

namespace {

// A table whose objects record what happens to them and can act on the table in their run.
struct Log {
    std::vector<std::string> events;
};

class TestTable;

class TestObj : public CqObj {
public:
    TestObj(Log* log, TestTable* table, int tag) : tag_(tag), log_(log), table_(table) {}
    // The tag is read at destruction, so a tag changed late in an object's life shows in the log.
    ~TestObj() override { log_->events.push_back("delete " + std::to_string(tag_)); }
    int32_t Message(int code, CqObjParam* block) override;
    int tag_;
    // An object that answers 0 to OM_RUN is deleted by the table after that run.
    int32_t runAnswer = 1;
    std::function<void()> onRun;

private:
    Log* log_;
    TestTable* table_;
};

class TestTable : public CqObjT {
public:
    explicit TestTable(Log* log) : log_(log) {}
    // Objects made by the table count from 100, which sets them apart in the log from those that
    // tests insert with small tags.
    int nextTag = 100;
    int32_t createAnswer = 1;
    using CqObjT::Discard;

protected:
    CqObj* Create(int code) override {
        if (code != 1) return nullptr;
        return new TestObj(log_, this, nextTag++);
    }

private:
    Log* log_;
};

int32_t TestObj::Message(int code, CqObjParam* block) {
    if (code == OM_CREATE) return table_->createAnswer;
    if (code == OM_RUN) {
        log_->events.push_back("run " + std::to_string(tag_));
        // The hook may delete or replace this object in the table. The answer is read from a
        // member afterwards, so the table must keep the object alive until Message returns.
        if (onRun) onRun();
        return runAnswer;
    }
    // Other codes are echoed with the first argument added, so code 40 with argument 5 gives 45
    // and proves that both arrived.
    return code + (block ? block->arg[0] : 0);
}

class Objects : public ::testing::Test {
protected:
    void SetUp() override {
        host::test::Reset();
        table.Initialize(4);
    }
    // The table takes ownership. The returned pointer is only for setting up the object and is
    // valid until the table deletes it.
    TestObj* Put(int i, int tag) {
        auto* o = new TestObj(&log, &table, tag);
        table.Set(i, o);
        return o;
    }
    // Declared before the table because members are destroyed in reverse order: objects deleted
    // along with the table still write to the log.
    Log log;
    TestTable table{&log};
};

TEST_F(Objects, DispatchCreatesReplacesAndForwards) {
    CqObjParam p{};
    p.arg[0] = 5;
    EXPECT_EQ(table.Dispatch(1, 40, &p), 0);  // message to an empty id
    EXPECT_EQ(table.Dispatch(1, 1, &p), 1);
    EXPECT_TRUE(table.Exists(1));
    EXPECT_EQ(table.Dispatch(1, 40, &p), 45);
    table.createAnswer = 0;
    EXPECT_EQ(table.Dispatch(1, 1, &p), 0);  // replaced; stored although it answered 0
    EXPECT_TRUE(table.Exists(1));
    EXPECT_EQ(log.events, std::vector<std::string>{"delete 100"});
    EXPECT_EQ(table.Dispatch(1, 7, &p), 0);  // a code that names no class only deletes
    EXPECT_FALSE(table.Exists(1));
    EXPECT_EQ(table.Dispatch(4, 1, &p), 0);   // invalid ids
    EXPECT_EQ(table.Dispatch(-1, 1, &p), 0);
}

TEST_F(Objects, UpdateAllRunsInIdOrderAndDeletesThoseThatAnswerZero) {
    TestObj* a = Put(0, 0);
    Put(1, 1)->runAnswer = 0;
    TestObj* c = Put(2, 2);
    // 0 deletes 2 during its run (2 is skipped) and creates 3 (run in the same pass).
    a->onRun = [&] {
        table.Delete(2);
        table.Dispatch(3, 1, nullptr);
    };
    (void)c;
    table.UpdateAll();
    // The created object has tag 100 but sits at id 3, so it runs last. Object 1 is deleted right
    // after its own run, not at the end of the pass.
    std::vector<std::string> expected = {"run 0", "delete 2", "run 1", "delete 1", "run 100"};
    EXPECT_EQ(log.events, expected);
    EXPECT_TRUE(table.Exists(0));
    EXPECT_FALSE(table.Exists(1));
    EXPECT_TRUE(table.Exists(3));
}

TEST_F(Objects, AnObjectReplacedDuringItsOwnRunIsFreedAfterIt) {
    TestObj* a = Put(0, 0);
    a->onRun = [&] {
        table.Dispatch(0, 1, nullptr);  // replace the running object
        a->tag_ = 7;                    // still alive here
    };
    table.UpdateAll();
    // The deletion is logged with tag 7, so it happened after the hook had changed the tag. The
    // replacement does not run in this pass, only in the next.
    EXPECT_EQ(log.events, (std::vector<std::string>{"run 0", "delete 7"}));
    ASSERT_TRUE(table.Exists(0));
    EXPECT_NE(table.Get(0), a);
    table.UpdateAll();
    EXPECT_EQ(log.events.back(), "run 100");
}

TEST_F(Objects, QueriesOnInvalidOrEmptyIds) {
    Put(1, 1)->SetName("graph\\a.bin", 3);
    table.SetFlags(1, 0x0a000000);
    EXPECT_EQ(table.GetKind(1), 0x0a000001u);
    table.SetFlags(1, 0x83000000);
    EXPECT_EQ(table.GetKind(1), 0x83000000u);
    table.SetFlags(1, 0x01000001);
    EXPECT_EQ(table.GetKind(1), 0x01000000u);
    EXPECT_EQ(table.GetKind(0), 0u);
    EXPECT_TRUE(table.IsNamed(1, "graph\\a.bin", NUM_ANY));
    EXPECT_TRUE(table.IsNamed(1, "graph\\a.bin", 3));
    EXPECT_FALSE(table.IsNamed(1, "graph\\a.bin", 4));
    EXPECT_FALSE(table.IsNamed(1, nullptr, NUM_ANY));
    EXPECT_FALSE(table.IsNamed(9, "graph\\a.bin", NUM_ANY));
    EXPECT_EQ(table.FindFree(5, 3), -1);
    // Id 1 is taken, so the search from there yields 2. The bound 9 below is refused in a table of
    // four, although id 0 is free.
    EXPECT_EQ(table.FindFree(1, NUM_ANY), 2);
    EXPECT_EQ(table.FindFree(0, 9), -1);
    Put(2, 2);
    Put(3, 3);
    Put(0, 0);
    EXPECT_EQ(table.FindFree(0, NUM_ANY), -1);
    table.Swap(0, NUM_ANY);  // not a valid second index here
    EXPECT_EQ(table.IndexOf(table.Get(0)), 0);
    CqObj* zero = table.Get(0);
    table.Swap(0, 3);
    EXPECT_EQ(table.Get(3), zero);
    CqObj o;
    // Parameter indices run from 0 to 7. Writes outside that range are ignored and reads there
    // give 0.
    o.SetParam(8, 1);
    o.SetParam(-1, 1);
    EXPECT_EQ(o.GetParam(8), 0);
    EXPECT_EQ(o.GetParam(-1), 0);
}

TEST_F(Objects, RecordLayoutByteForByte) {
    TestObj* o = Put(2, 2);
    o->SetFlags(0x11223344);
    o->SetAttr(0xa0b0c0d0);
    o->SetName("abc", -2);
    for (int i = 0; i < 8; ++i) o->SetParam(i, 0x01010101 * (i + 1));
    // One byte short of four records. The 0xee fill shows that a refused save leaves the buffer
    // untouched.
    std::vector<uint8_t> small(4 * OBJ_RECORD_SIZE - 1, 0xee);
    EXPECT_FALSE(table.SaveAll(small.data(), small.size(), 1));  // too small for four records
    EXPECT_EQ(small[0], 0xee);
    std::vector<uint8_t> full(4 * OBJ_RECORD_SIZE, 0xee);
    ASSERT_TRUE(table.SaveAll(full.data(), full.size(), 1));
    for (size_t i = 0; i < 2 * OBJ_RECORD_SIZE; ++i) ASSERT_EQ(full[i], 0) << i;  // empty ids stay zero
    const uint8_t* r = full.data() + 2 * OBJ_RECORD_SIZE;
    // Flags and attributes are stored low byte first, so 0x11223344 begins with 0x44. The name
    // field takes 260 bytes from offset 8, which puts the number at 268 and the parameters at 272.
    const uint8_t head[8] = {0x44, 0x33, 0x22, 0x11, 0xd0, 0xc0, 0xb0, 0xa0};
    EXPECT_EQ(std::memcmp(r, head, 8), 0);
    EXPECT_EQ(std::memcmp(r + 8, "abc\0", 4), 0);
    const uint8_t number[4] = {0xfe, 0xff, 0xff, 0xff};
    EXPECT_EQ(std::memcmp(r + 268, number, 4), 0);
    EXPECT_EQ(r[272], 1);
    // Parameter 7 starts 7 * 4 = 28 bytes into the block, and each of its four bytes is 8.
    EXPECT_EQ(r[272 + 28], 8);

    // Load terminates the name even when the record's name field is full.
    std::vector<uint8_t> hostile(full);
    std::memset(hostile.data() + 2 * OBJ_RECORD_SIZE + 8, 'x', 260);
    ASSERT_TRUE(table.LoadAll(hostile.data(), hostile.size(), 1));
    char name[260];
    int32_t n = 0;
    table.GetName(2, name, &n);
    EXPECT_EQ(std::strlen(name), 259u);
    EXPECT_EQ(n, -2);
    EXPECT_EQ(table.GetFlags(2), 0x11223344u);
}

class Restorer : public CqObj {
public:
    Restorer(bool ok, int* asked) : ok_(ok), asked_(asked) {}
    bool DevRestore(int) override {
        ++*asked_;
        return ok_;
    }

private:
    bool ok_;
    int* asked_;
};

TEST_F(Objects, DevRestoreAllStopsAtTheFirstFailure) {
    int asked = 0;
    table.Set(0, new Restorer(true, &asked));
    table.Set(1, new Restorer(false, &asked));
    table.Set(3, new Restorer(true, &asked));
    EXPECT_FALSE(table.DevRestoreAll(0));
    // Ids 0 and 1 were asked; the failure at 1 kept id 3 from being reached.
    EXPECT_EQ(asked, 2);
    table.Delete(1);
    // With id 1 gone the pass succeeds, so empty ids do not count as failures. A table that was
    // never initialized does fail.
    EXPECT_TRUE(table.DevRestoreAll(0));
    CqObjT empty;
    EXPECT_FALSE(empty.DevRestoreAll(0));
}

}  // namespace
