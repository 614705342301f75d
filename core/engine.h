// The facades of the libraries above core as start-up, the frame and tear-down reach them:
// hooks that the programs install before AppMain, so that core includes none of them.
#pragma once
#include <cstdint>

struct EngineHooks {
    // Start-up step 9: makes qgapp.pTskMng and starts the first program; false ends start-up.
    bool (*createTasks)() = nullptr;
    // Once a frame, after the input poll.
    void (*runTasks)() = nullptr;
    // Tear-down: deletes qgapp.pTskMng.
    void (*deleteTasks)() = nullptr;
    // Tear-down, first: closes the network client, then deletes qgapp.pMjMatch.
    void (*deleteMatch)() = nullptr;

    // Start-up step 6: makes qgapp.pDisp with its device; false ends start-up.
    bool (*createDisplay)() = nullptr;
    // Once a frame, after the tasks: clear, every display object, present.
    void (*renderDisplay)() = nullptr;
    // WM_DESTROY: deletes every display object.
    void (*deleteDisplayObjects)() = nullptr;
    // Tear-down: deletes qgapp.pDisp.
    void (*deleteDisplay)() = nullptr;
    // Before a menu or dialog opens over a full-screen picture: the GDI surface to the front.
    void (*flipToGdi)() = nullptr;
    // The displayed picture sampled every step pixels (see Cq3d8::GetTargetImage).
    bool (*getTargetImage)(uint32_t* buffer, int step) = nullptr;
    // Switches the device between window and full screen (qgapp.dwFlags' SF_WINDOWED follows).
    void (*toggleWindowed)() = nullptr;
    // The display device's hardware cursor (the simple edition's device has none): the
    // device surface of image object id as its picture with hot spot 0, 0, then shown (false
    // when there is no such image); moved to a screen position; shown or hidden.
    bool (*setHardwareCursor)(int32_t imageId) = nullptr;
    void (*moveHardwareCursor)(int32_t x, int32_t y) = nullptr;
    void (*showHardwareCursor)(bool show) = nullptr;

    // Start-up step 8: makes qgapp.pSnd with its device; false ends start-up.
    bool (*createSound)() = nullptr;
    // One sound tick (UM_SOUND_TICK), inside the frame event: sequences, then sound objects.
    void (*tickSound)() = nullptr;
    // WM_DESTROY, after the display objects: every sound sequence, then every sound object.
    void (*deleteSoundObjects)() = nullptr;
    // Tear-down, after the task manager: deletes qgapp.pSnd.
    void (*deleteSound)() = nullptr;
};

EngineHooks& Engine();
