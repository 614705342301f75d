// A fixture for tests that start an edition: a game folder made current, and a registry and
// a lock folder of the test's own (XDG_CONFIG_HOME and XDG_RUNTIME_DIR point into dir_).
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/host/testing.h"
#include "tests/support/support.h"

namespace pavo::test {

class GameFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        host::test::Reset();
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
        game_.Write("etc/pavo.ini", "windowed 1\n");
    }
    void TearDown() override {
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_RUNTIME_DIR");
    }

    TempDir dir_;
    TempDir game_;
    ScopedCwd cwd_{game_.path()};
};

}  // namespace pavo::test
