// System call 255: the script's way into the mahjong match, command by command.
#pragma once
#include <cstdint>

class CqTsk;

// Row 255 of the system-call table.
int32_t Cvm_ff(CqTsk* task, const int32_t* args, int32_t* result);

// Puts row 255 into the system-call table (start-up calls it once).
void MjSyscallInstall();

// Command 0 runs the modal name-entry dialog and answers its return value; once a display
// device exists it is asked to flip to the GDI surface first.

// Commands 1000 and 1001 and the tear-down: the match in qgapp and in g_pMjMatch.
// MjMatchCreate deletes a match first; both are done under the match lock, which unhooks the
// match from the network before it is freed.
void MjMatchCreate(int32_t mode);
void MjMatchDelete();
// Tear-down: closes the network client, then deletes the match.
void MjMatchShutdown();

// What the programs install before AppMain: row 255 and the match's tear-down hook.
void InstallMahjong();
