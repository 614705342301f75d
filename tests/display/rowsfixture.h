// The display rows reached from a script task in one frame, on top of a display fixture
// (DisplayTest or TextTest): the rows installed, a fresh working folder and a task table.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "display/syscall_disp.h"
#include "tests/support/PcodeBuilder.h"
#include "tests/support/support.h"
#include "vm/CqTsk.h"
#include "vm/CqTskTable.h"
#include "vm/syscall.h"

namespace pavo::test {

template <class Base>
class ScriptRowsTest : public Base {
protected:
    void SetUp() override {
        Base::SetUp();
        SyscallInstall(SyscallDisplayRows());
        cwd_ = std::make_unique<ScopedCwd>(dir_.path());
        CqTsk::StoreReset();
        table_.Initialize(TASK_COUNT);
    }
    void TearDown() override {
        table_.Release();
        cwd_.reset();
        Base::TearDown();
    }
    // Runs body as task 1's main, followed by a loop that waits a frame, for one update.
    void RunOnce(PcodeBuilder& b, const std::function<void(PcodeBuilder&)>& body) {
        b.BeginMain();
        body(b);
        Label loop = b.Here();
        b.Sys(204, {-1, 1});
        b.Drop();
        b.Jmp(loop);
        dir_.Write("data/task1.bin", b.Build());
        ASSERT_TRUE(table_.Start(1, "data\\task1.bin", 0, TSK_ACTIVE));
        table_.UpdateAll();
        ASSERT_NE(table_.Task(1), nullptr);
    }
    // n words at label l in task 1's image.
    std::vector<int32_t> WordsAt(const PcodeBuilder& b, Label l, int n) {
        std::vector<int32_t> out(static_cast<size_t>(n));
        std::memcpy(out.data(), table_.Task(1)->Image() + b.AddressOf(l), size_t(n) * 4);
        return out;
    }

    TempDir dir_;
    std::unique_ptr<ScopedCwd> cwd_;
    CqTskTable table_;
};

}  // namespace pavo::test
