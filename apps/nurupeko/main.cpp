// nurupeko: the standard edition. Runs in the current folder (the game folder).
#include <string>

#include "core/app.h"
#include "display/CqDisp.h"
#include "mahjong/mjcall.h"
#include "net/netcall.h"
#include "resources/resources.h"
#include "sound/CqSnd.h"
#include "vm/CqTskMng.h"

int main(int argc, char** argv) {
    std::string cmdLine = CommandLineOf(argc, argv);
    InstallDisplay();
    InstallTaskManager();
    InstallMahjong();
    InstallSound();
    InstallNetwork();
    return AppMain(resources::StandardEdition(), nullptr, cmdLine.data(), SW_SHOWNORMAL);
}
