// nurupeko: the standard edition. Runs in the current folder (the game folder).
#include <cstdio>
#include <string>

#include "core/app.h"
#include "display/CqDisp.h"
#include "mahjong/mjcall.h"
#include "net/netcall.h"
#include "platform/dplay8/dplay8.h"
#include "resources/resources.h"
#include "sound/CqSnd.h"
#include "vm/CqTskMng.h"

int main(int argc, char** argv) {
    // A launcher's lobby arguments go to the lobby; row 288 then connects without the dialog.
    Dp8LobbyLaunch launch;
    bool lobbied = false;
    std::string error;
    if (!Dp8ParseLobbyArgs(&argc, argv, &launch, &lobbied, &error)) {
        std::fprintf(stderr, "nurupeko: %s\n", error.c_str());
        return 2;
    }
    if (lobbied) Dp8SetLobbyLaunch(&launch);
    std::string cmdLine = CommandLineOf(argc, argv);
    InstallDisplay();
    InstallTaskManager();
    InstallMahjong();
    InstallSound();
    InstallNetwork();
    return AppMain(resources::StandardEdition(), nullptr, cmdLine.data(), SW_SHOWNORMAL);
}
