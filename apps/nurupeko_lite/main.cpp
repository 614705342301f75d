// nurupeko_lite: the simple edition. Runs in the current folder (the game folder).
#include <string>

#include "core/app.h"
#include "mahjong/mjcall.h"
#include "net/netcall.h"
#include "resources/resources.h"
#include "simple/CqDs.h"
#include "simple/display_simple.h"
#include "vm/CqTskMng.h"
#include "vm/sysvar.h"

int main(int argc, char** argv) {
    std::string cmdLine = CommandLineOf(argc, argv);
    InstallSimpleDisplay();
    InstallTaskManager();
    SetEditionMarker(1);  // system variable 90: scripts see the simple edition
    InstallMahjong();
    InstallSimpleSound();
    InstallNetwork(Edition::Simple);
    return AppRun(Edition::Simple, resources::SimpleEdition(), nullptr, cmdLine.data(), SW_SHOWNORMAL);
}
