/*
 * Keeps the one hook table, built on the first call.
 */
#include "core/engine.h"

EngineHooks& Engine() {
    static EngineHooks hooks;
    return hooks;
}
