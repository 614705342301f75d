// nurupeko_lite: the simple edition. Runs in the current folder (the game folder).
#include <string>

#include "core/app.h"
#include "mahjong/mjcall.h"
#include "net/netcall.h"
#include "resources/resources.h"
#include "simple/CqDs.h"
#include "simple/display_simple.h"
#include "simple/syscall_simple.h"
#include "vm/CqTskMng.h"
#include "vm/sysvar.h"

int main(int argc, char** argv) {
    std::string cmdLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) cmdLine += ' ';
        cmdLine += argv[i];
    }
    InstallSimpleDisplay();
    InstallTaskManager();
    SetEditionMarker(1);  // system variable 90: scripts see the simple edition
    InstallMahjong();
    InstallSimpleSound();
    InstallSimpleDisplayRows();
    InstallNetwork(Edition::Simple);
    return AppRun(Edition::Simple, resources::SimpleEdition(), nullptr, cmdLine.data(), SW_SHOWNORMAL);
}
