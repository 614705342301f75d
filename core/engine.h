// The facades of the libraries above core as start-up, the frame and tear-down reach them:
// hooks that the programs install before AppMain, so that core includes none of them.
#pragma once

struct EngineHooks {
    // Start-up step 9: makes qgapp.pTskMng and starts the first program; false ends start-up.
    bool (*createTasks)() = nullptr;
    // Once a frame, after the input poll.
    void (*runTasks)() = nullptr;
    // Tear-down: deletes qgapp.pTskMng.
    void (*deleteTasks)() = nullptr;
    // Tear-down, first: closes the network client, then deletes qgapp.pMjMatch.
    void (*deleteMatch)() = nullptr;
};

EngineHooks& Engine();
