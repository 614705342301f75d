// Program start-up and tear-down, the settings file and the registry key.
#pragma once
#include <cstdint>

#include "core/qgapp.h"

enum class Edition { Standard, Simple };

// The edition of the run in progress (the last one AppRun started).
Edition CurrentEdition();

// The standard edition's entry: AppRun(Edition::Standard, ...).
int AppMain(HINSTANCE inst, HINSTANCE prev, LPSTR cmdLine, int show);
// One run of an edition: single-instance check, start-up, message loop, tear-down and, for
// the standard edition after a failed start-up, the hand-over to the simple edition.
// Answers the exit code of WM_QUIT when the loop ran, else 0.
int AppRun(Edition edition, HINSTANCE inst, HINSTANCE prev, LPSTR cmdLine, int show);
// Clears and fills qgapp; false when the settings file cannot be read.
bool InitApp(HINSTANCE inst, LPSTR cmdLine);
// Fills qgapp.Config from the file (defaults for what it does not give); false only when the
// file cannot be read.
bool ReadSettings(const char* fileName);
// The defaults of every setting.
void DefaultSettings(AppConfig* config);
// Copies a registry text into a 260-byte field, without a leading "REG_SZ" and the one
// character after it.
void StripRegSzPrefix(char* out, const char* text);
// The 16-digit installation stamp of a local time; out needs 17 bytes.
void MakeInstallStamp(const SYSTEMTIME& t, char* out);
// The last clean-up steps after the objects are gone.
void AppCleanup();

// The settings the engine can run with.
constexpr int32_t SCREEN_SIZE_MAX = 4096;
constexpr int32_t BUP_FILE_NUM_MAX = 98;
