/*
 * Bridges script system calls to the network client held in qgapp.pDpc. Handlers that need a
 * client test the pointer first: without one, queries give 0 and actions do nothing, and the
 * handler returns PCODE_GO either way.
 */
#include "net/netcall.h"

#include "core/qgapp.h"
#include "net/CqDpc.h"
#include "net/netclient.h"
#include "net/netmsg.h"
#include "vm/CqTsk.h"
#include "vm/syscall.h"

// There is no test for a client here, since ClientConnect creates one when there is none.
int32_t Cvm_120(CqTsk*, const int32_t*, int32_t* result) {
    *result = ClientConnect() ? 1 : 0;
    return PCODE_GO;
}

int32_t Cvm_121(CqTsk*, const int32_t*, int32_t*) {
    if (qgapp.pDpc) ClientDisconnect();
    return PCODE_GO;
}

int32_t Cvm_122(CqTsk*, const int32_t*, int32_t* result) {
    *result = qgapp.pDpc && OpenChatWindow() ? 1 : 0;
    return PCODE_GO;
}

int32_t Cvm_123(CqTsk*, const int32_t*, int32_t*) {
    if (qgapp.pDpc) CloseChatWindow();
    return PCODE_GO;
}

int32_t Cvm_124(CqTsk*, const int32_t* args, int32_t*) {
    ClientSignal(args[0] != 0);
    return PCODE_GO;
}

int32_t Cvm_125(CqTsk*, const int32_t*, int32_t* result) {
    *result = qgapp.pDpc ? int32_t(qgapp.pDpc->GetFlags()) : 0;
    return PCODE_GO;
}

// Replaces the whole state word, DPC_ bits included, so a script that changes one bit has to pass
// back the others as Cvm_125 gave them.
int32_t Cvm_126(CqTsk*, const int32_t* args, int32_t*) {
    if (qgapp.pDpc) qgapp.pDpc->SetFlags(uint32_t(args[0]));
    return PCODE_GO;
}

int32_t Cvm_127(CqTsk*, const int32_t*, int32_t* result) {
    *result = qgapp.pDpc ? qgapp.pDpc->GetPlayerCount() : 0;
    return PCODE_GO;
}

namespace {
constexpr SyscallRow kRows[] = {{288, Cvm_120}, {289, Cvm_121}, {290, Cvm_122}, {291, Cvm_123},
                                {292, Cvm_124}, {293, Cvm_125}, {294, Cvm_126}, {295, Cvm_127}};
}

void InstallNetwork(Edition edition) {
    SyscallInstall(kRows);
    NetSetEdition(edition);
    NetInstallSenders();
}
