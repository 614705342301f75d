// System calls 288 to 295: connect, disconnect, the chat, the script signal, the state word and
// the player count.
#pragma once
#include <cstdint>

#include "core/app.h"

class CqTsk;

int32_t Cvm_120(CqTsk* task, const int32_t* args, int32_t* result);
int32_t Cvm_121(CqTsk* task, const int32_t* args, int32_t* result);
int32_t Cvm_122(CqTsk* task, const int32_t* args, int32_t* result);
int32_t Cvm_123(CqTsk* task, const int32_t* args, int32_t* result);
int32_t Cvm_124(CqTsk* task, const int32_t* args, int32_t* result);
int32_t Cvm_125(CqTsk* task, const int32_t* args, int32_t* result);
int32_t Cvm_126(CqTsk* task, const int32_t* args, int32_t* result);
int32_t Cvm_127(CqTsk* task, const int32_t* args, int32_t* result);

// What the programs install before AppMain: rows 288 to 295, the mahjong senders and the
// edition whose dialogs the network uses.
void InstallNetwork(Edition edition = Edition::Standard);
