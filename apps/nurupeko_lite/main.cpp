// nurupeko_lite: the simple edition. Runs in the current folder (the game folder).
#include <string>

#include "core/app.h"
#include "mahjong/mjcall.h"
#include "resources/resources.h"

int main(int argc, char** argv) {
    std::string cmdLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) cmdLine += ' ';
        cmdLine += argv[i];
    }
    MjSyscallInstall();
    int code = AppRun(Edition::Simple, resources::SimpleEdition(), nullptr, cmdLine.data(), SW_SHOWNORMAL);
    MjMatchShutdown();  // a match the script left, after its network client
    return code;
}
