/*
 * Keeps one installed sender and replaces null with the do-nothing one.
 */
#include "mahjong/MjNet.h"

namespace {
MjNet g_nullNet;
MjNet* g_net = &g_nullNet;
}  // namespace

MjNet* MjNetGet() { return g_net; }
void MjNetSet(MjNet* net) { g_net = net ? net : &g_nullNet; }
