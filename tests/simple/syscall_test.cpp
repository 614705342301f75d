#include <gtest/gtest.h>

#include "simple/syscall_simple.h"
#include "tests/vm/vm_fixture.h"
#include "vm/syscall.h"

namespace pavo::test {
namespace {

class SimpleRows : public VmTest {};

TEST_F(SimpleRows, ThreeDRowsGoOnOrPauseOneFrame) {
    InstallSimpleDisplayRows();
    struct Case {
        int32_t row;
        int framesToPass;  // frames until the work after the call is written
    } cases[] = {{75, 1}, {101, 1}, {132, 1}, {140, 1}, {102, 2}, {141, 2}, {142, 2}, {161, 2}, {172, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        PcodeBuilder b;
        b.BeginMain();
        b.Sys(c.row, {1, 2, 3});
        b.Drop();
        b.Lit(7);
        b.StoWork(0);
        Label loop = b.Here();
        b.Sys(204, {-1, 1});
        b.Drop();
        b.Jmp(loop);
        CqTsk::WorkSet(0, 0);
        ASSERT_TRUE(Start(3, b));
        for (int f = 1; f <= c.framesToPass; ++f) {
            Frames(1);
            EXPECT_EQ(CqTsk::WorkGet(0), f == c.framesToPass ? 7 : 0) << "frame " << f;
        }
        table_.Delete(3);
    }
    EXPECT_TRUE(Reports().empty());
}

}  // namespace
}  // namespace pavo::test
