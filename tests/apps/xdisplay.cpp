/*
 * Polls an X server over a connection of its own until some direct child of the root window is
 * viewable or the time runs out. A display that can't be opened gives false at once, and so does
 * an ms of 0, because the deadline is tested before the first look.
 */
#include "tests/apps/xdisplay.h"

#include <X11/Xlib.h>

#include <chrono>
#include <thread>

namespace pavo::test {

bool WaitForTopWindow(const std::string& display, int ms) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    bool found = false;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!found && std::chrono::steady_clock::now() < end) {
        Window root, parent, *children = nullptr;
        unsigned n = 0;
        if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) {
            for (unsigned i = 0; i < n && !found; ++i) {
                XWindowAttributes a;
                // IsViewable needs the window and its ancestors mapped, so a window that is
                // created but not yet mapped keeps the loop going.
                found = XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable;
            }
            if (children) XFree(children);
        }
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    XCloseDisplay(d);
    return found;
}

}  // namespace pavo::test
