#include <gtest/gtest.h>

#include <cstring>

#include "core/qgapp.h"
#include "display/CqDOTable.h"
#include "platform/host/testing.h"
#include "simple/CqDOTableS.h"

namespace {

TEST(DisplayTableS, OnlyTheTwoDTypesAreMadeAndOtherCodesOnlyDelete) {
    host::test::Reset();
    CqDOTableS table;
    table.Initialize(DISP_TABLE_SIZE);
    CqObjParam block;
    std::memset(&block, 0, sizeof block);
    // An image at id 5 (its creation may fail without a device; it is stored all the same).
    table.Dispatch(5, DT_IMAGE, &block);
    ASSERT_TRUE(table.Exists(5));
    for (int code : {0, 1, int(DT_CAMERA), int(DT_BOARD), int(DT_MODEL3D), int(DT_XMODEL), 29}) {
        SCOPED_TRACE(code);
        table.Dispatch(5, DT_IMAGE, &block);
        ASSERT_TRUE(table.Exists(5));
        EXPECT_EQ(table.Dispatch(5, code, &block), 0);
        EXPECT_FALSE(table.Exists(5));
    }
    // Codes of 30 and up go to the object; an empty id answers 0; a bad id answers 0.
    EXPECT_EQ(table.Dispatch(5, OM_RUN, &block), 0);
    EXPECT_EQ(table.Dispatch(-1, DT_IMAGE, &block), 0);
    EXPECT_EQ(table.Dispatch(DISP_TABLE_SIZE, DT_IMAGE, &block), 0);
    table.Release();
}

}  // namespace
