// The host the fuzz targets run on: headless, with message boxes that answer at once.
#pragma once
#include <cstdlib>

#include "platform/host/testing.h"

namespace fuzz {

// Installs a fresh headless host whose boxes answer OK without printing.
inline void QuietHost() {
    setenv("PAVO_HOST", "headless", 1);
    host::test::Reset();
    host::test::SetMessageBoxResponder([](const host::test::MessageBoxRecord&) { return 1; });
}

// Declared first in a run, it frees the boxes the run showed when the run ends. The headless
// host keeps every box; without this each run that shows one allocates more than it frees,
// and libFuzzer answers that with a second run and a full leak scan.
struct Run {
    Run() = default;
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    ~Run() { host::test::ClearMessageBoxes(); }
};

}  // namespace fuzz
