// A look at an X display from outside the program under test.
#pragma once
#include <string>

namespace pavo::test {

// Waits up to ms for a viewable top-level window on the display (":N").
bool WaitForTopWindow(const std::string& display, int ms);

}  // namespace pavo::test
