// What the sdl backend needs of X11 directly.
#include <X11/Xlib.h>
#include <unistd.h>

namespace host {
namespace {

// The X library calls this when the display connection breaks, on whichever thread noticed, and
// calls exit() if it returns. exit() would destroy the process's objects under the threads that
// still use them, so the process ends here instead.
int OnDisplayLost(Display*) {
    static const char kText[] = "pavo: the connection to the display was lost\n";
    ssize_t n = write(STDERR_FILENO, kText, sizeof kText - 1);
    (void)n;
    _exit(1);
}

}  // namespace

void EndOnLostDisplay() { XSetIOErrorHandler(OnDisplayLost); }

}  // namespace host
