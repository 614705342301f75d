/*
 * Carries one run of the program from the single-instance check through start-up and the message
 * loop to tear-down. AppRun leads: once it holds the mutex, StartUp calls InitApp and then builds
 * window, event, display, input, sound, tasks and save store in that order, stopping at the first
 * failure. TearDown follows in each case, also after a partial start. The steps share qgapp, which
 * InitApp clears and fills from resources, the registry and the settings file, and the Engine
 * hooks, where an empty hook skips its step. ReadSettings works on a local copy and hands it over
 * once checked.
 */
#include "core/app.h"

#include <string>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "core/CqArc.h"
#include "core/CqBup.h"
#include "core/CqIpt.h"
#include "core/CqToken.h"
#include "core/base.h"
#include "core/engine.h"
#include "core/frameclock.h"
#include "core/mainwnd.h"
#include "platform/win32/ole.h"
#include "platform/win32/registry.h"
#include "platform/win32/resource.h"
#include "platform/win32/shell.h"
#include "resources/resources.h"

namespace {

Edition g_edition = Edition::Standard;

constexpr const char* kMutexName = "TORVA-SCRIPT-SYSTEM";
constexpr const char* kEventName = "QGAPP_SOUND_SERVER";
// "すでに起動中です。　　" captioned "多重起動"
constexpr const char* kAlreadyRunning =
    "\x82\xb7\x82\xc5\x82\xc9\x8bN\x93\xae\x92\x86\x82\xc5\x82\xb7\x81" "B\x81@\x81@";
constexpr const char* kAlreadyRunningCaption = "\x91\xbd\x8f" "d\x8bN\x93\xae";
// "イニシャルファイルの読み込みに失敗しました"
constexpr const char* kSettingsUnreadable =
    "\x83" "C\x83j\x83V\x83\x83\x83\x8b\x83t\x83@\x83" "C\x83\x8b\x82\xcc\x93\xc7\x82\xdd\x8d\x9e\x82\xdd\x82\xc9"
    "\x8e\xb8\x94s\x82\xb5\x82\xdc\x82\xb5\x82\xbd";
// "ＭＳ ゴシック"
constexpr const char* kTextFontFace = "\x82l\x82r \x83S\x83V\x83" "b\x83N";

// ---- settings

struct SettingKey {
    // At most one of the two member pointers is set; with both null the entry takes text, as
    // initial_program does.
    const char* key;
    int32_t AppConfig::*number;  // a number
    uint8_t AppConfig::*flag;    // a 0/1 value
};

const SettingKey kSettingKeys[] = {
    {"vertex_processing", &AppConfig::nVertexProcessing, nullptr},
    {"use_ti_system", nullptr, &AppConfig::bTiSystem},
    {"screen_size_x", &AppConfig::nScreenW, nullptr},
    {"screen_size_y", &AppConfig::nScreenH, nullptr},
    {"normal_edition", nullptr, &AppConfig::bNormalEdition},
    {"simple_edition", nullptr, &AppConfig::bSimpleEdition},
    {"pcm_channel", &AppConfig::nPcmChannel, nullptr},
    {"pcm_bit", &AppConfig::nPcmBit, nullptr},
    {"pcm_rate", &AppConfig::nPcmRate, nullptr},
    {"pcm_buf_size", &AppConfig::nPcmBufSize, nullptr},
    {"software_mixing", nullptr, &AppConfig::bSoftwareMixing},
    {"windowed", nullptr, &AppConfig::bWindowed},
    {"frame_per_field", &AppConfig::nFramePerField, nullptr},
    {"pcm_vol_bgm", &AppConfig::nVolBgm, nullptr},
    {"pcm_vol_ser", &AppConfig::nVolSer, nullptr},
    {"pcm_vol_voice", &AppConfig::nVolVoice, nullptr},
    {"start_task_no", &AppConfig::nStartTask, nullptr},
    {"initial_program", nullptr, nullptr},
    {"game_work_num", &AppConfig::nGameWorkNum, nullptr},
    {"game_flag_num", &AppConfig::nGameFlagNum, nullptr},
    {"sys_flag_ofs_evt", &AppConfig::nFlagOfsEvt, nullptr},
    {"sys_flag_num_evt", &AppConfig::nFlagNumEvt, nullptr},
    {"sys_flag_ofs_bgm", &AppConfig::nFlagOfsBgm, nullptr},
    {"sys_flag_num_bgm", &AppConfig::nFlagNumBgm, nullptr},
    {"sys_flag_ofs_ser", &AppConfig::nFlagOfsSer, nullptr},
    {"sys_flag_num_ser", &AppConfig::nFlagNumSer, nullptr},
    {"sys_flag_ofs_voc", &AppConfig::nFlagOfsVoc, nullptr},
    {"sys_flag_num_voc", &AppConfig::nFlagNumVoc, nullptr},
    {"bup_file_num", &AppConfig::nBupFileNum, nullptr},
    {"bup_image_hold", nullptr, &AppConfig::bBupImageHold},
    {"bup_image_size_x", &AppConfig::nBupImageW, nullptr},
    {"bup_image_size_y", &AppConfig::nBupImageH, nullptr},
};

constexpr const char* kDefaultProgram = "data\\startup.bin";

// Holds a value to [lo, hi]; outside it the value becomes fallback, with a report.
void HoldTo(int32_t* value, int32_t lo, int32_t hi, int32_t fallback, const char* key) {
    if (*value >= lo && *value <= hi) return;
    ErrorBox("%s %d is out of range, %d is used (in ReadSettings)", key, *value, fallback);
    *value = fallback;
}

// Values that the engine would crash, hang or overrun on later.
void CheckSettings(AppConfig* c) {
    HoldTo(&c->nScreenW, 1, SCREEN_SIZE_MAX, 640, "screen_size_x");
    HoldTo(&c->nScreenH, 1, SCREEN_SIZE_MAX, 480, "screen_size_y");
    // A plain range would let 4 and 5 through, but the frame clock accepts just these four modes.
    int32_t fpf = c->nFramePerField;
    if (fpf != 1 && fpf != 2 && fpf != 3 && fpf != 6) {
        ErrorBox("%s %d is out of range, %d is used (in ReadSettings)", "frame_per_field", fpf, 2);
        c->nFramePerField = 2;
    }
    // The fallback is the nearer limit: -3 becomes 0 and 200 becomes 98.
    HoldTo(&c->nBupFileNum, 0, BUP_FILE_NUM_MAX, c->nBupFileNum < 0 ? 0 : BUP_FILE_NUM_MAX, "bup_file_num");
    // Comes after the screen size has been corrected, because that is the upper limit here: an
    // image width of 800 on a 640 screen becomes 0, not 640.
    HoldTo(&c->nBupImageW, 0, c->nScreenW, 0, "bup_image_size_x");
    HoldTo(&c->nBupImageH, 0, c->nScreenH, 0, "bup_image_size_y");
}

// Leaves out empty unless the value exists, is REG_SZ and fits in PATH_SIZE bytes. The buffer
// behind out must hold PATH_SIZE bytes, the limit StripRegSzPrefix copies to.
void ReadRegText(HKEY key, const char* name, char* out) {
    char buf[PATH_SIZE + 1] = {};
    // One byte less than buf, so the terminator below has room even when the value fills all 260
    // bytes.
    DWORD size = PATH_SIZE;
    DWORD type = REG_NONE;
    out[0] = '\0';
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return;
    buf[size < PATH_SIZE ? size : PATH_SIZE] = '\0';  // terminated even when stored without its zero
    StripRegSzPrefix(out, buf);
}

// ---- the steps of a run

bool StartUp(HINSTANCE inst, HINSTANCE prev, LPSTR cmdLine, int show) {
    // Must be first: it zeroes qgapp, which would wipe any handle or object stored earlier.
    if (!InitApp(inst, cmdLine)) return false;
    if (!CreateMainWindow(inst, prev, show)) return false;
    // The simple edition runs its frames and sound ticks without the event.
    if (g_edition == Edition::Standard) {
        // Auto-reset and created signalled, so the first wait on it passes at once and a later one
        // needs the event set again.
        qgapp.hSoundEvent = CreateEventA(nullptr, FALSE, TRUE, kEventName);
        if (!qgapp.hSoundEvent) return false;
    }
    if (Engine().createDisplay && !Engine().createDisplay()) return false;
    qgapp.pIpt = new CqIpt;
    if (Engine().createSound && !Engine().createSound()) return false;
    if (Engine().createTasks && !Engine().createTasks()) return false;
    // The save store comes last: it restores the system data into the tasks' store.
    qgapp.pBup = new CqBup;
    if (!qgapp.pBup->Initialize()) return false;
    return true;
}

// Frames and sound ticks arrive as messages posted by the frame clock, so the loop has no timing
// of its own and sleeps while the queue is empty.
int RunMessageLoop() {
    qgapp.bRunning = 1;
    StartFrameClock();
    MSG msg{};
    for (;;) {
        if (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            if (GetMessageA(&msg, nullptr, 0, 0) <= 0) break;
            if (!TranslateAcceleratorA(qgapp.hWnd, qgapp.hAccel, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        } else {
            WaitMessage();
        }
    }
    // Comes before tear-down, since the timer callback reads the window and sound pointers in
    // qgapp.
    StopFrameClock();
    return msg.message == WM_QUIT ? static_cast<int>(msg.wParam) : 0;
}

// Undoes StartUp and also runs when start-up stopped halfway or never began, which is why handles
// are tested before they are released.
void TearDown(bool comStarted) {
    if (Engine().deleteMatch) Engine().deleteMatch();
    if (qgapp.hSoundEvent) {
        ForgetFrameEvent();
        CloseHandle(qgapp.hSoundEvent);
        qgapp.hSoundEvent = nullptr;
    }
    // The save store goes first; it writes the system data of slot 0 on its way.
    delete qgapp.pBup;
    qgapp.pBup = nullptr;
    if (Engine().deleteTasks) Engine().deleteTasks();
    if (Engine().deleteSound) Engine().deleteSound();
    delete qgapp.pIpt;
    qgapp.pIpt = nullptr;
    if (Engine().deleteDisplay) Engine().deleteDisplay();
    // A window left by a failed start-up goes now, with the messages it leaves behind.
    if (IsWindow(qgapp.hWnd)) {
        DestroyWindow(qgapp.hWnd);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
    qgapp.hWnd = nullptr;
    // Windows refuses to unregister a class that still has windows, so this waits until the main
    // window is destroyed. The name is empty when InitApp never loaded it.
    if (qgapp.szClass[0]) UnregisterClassA(qgapp.szClass, qgapp.hInst);
    AppCleanup();
    if (comStarted) CoUninitialize();
}

}  // namespace

void DefaultSettings(AppConfig* c) {
    std::memset(c, 0, sizeof *c);
    c->nVertexProcessing = 1;
    c->nScreenW = 640;
    c->nScreenH = 480;
    c->bNormalEdition = 1;
    c->nPcmChannel = 2;
    c->nPcmBit = 16;
    c->nPcmRate = 22050;
    c->nPcmBufSize = 3;
    c->bSoftwareMixing = 1;
    c->nFramePerField = 2;
    c->nStartTask = 127;
    CopyText(c->szInitialProgram, sizeof c->szInitialProgram, kDefaultProgram);
}

// Reads pairs of key and value up to the end of the file. A repeated key overwrites the earlier
// value, and a number or flag whose value is missing or not a number becomes 0, which
// CheckSettings then judges: a bare screen_size_x ends up as 640.
bool ReadSettings(const char* fileName) {
    AppConfig config;
    DefaultSettings(&config);
    CqToken tokens;
    if (!tokens.Initialize(fileName)) return false;
    char key[TOKEN_TEXT_SIZE];
    for (;;) {
        const CqTokenValue* t = tokens.GetToken();
        if (t->type == TOKEN_END) break;
        CopyText(key, sizeof key, t->text);
        const CqTokenValue* v = tokens.GetToken();
        const SettingKey* found = nullptr;
        for (const SettingKey& k : kSettingKeys)
            if (std::strcmp(k.key, key) == 0) found = &k;
        if (!found) {
            ErrorBox("Illegal command '%s' (in %s)", key, fileName);
            if (v->type == TOKEN_END) break;
            // The value was already taken, so the pairs stay in step: in foo 3 windowed 1, foo is
            // reported, 3 is dropped and windowed is the next key.
            continue;
        }
        uint32_t number = v->type == TOKEN_NUMBER ? v->value : 0;
        if (found->number) {
            config.*found->number = static_cast<int32_t>(number);
        } else if (found->flag) {
            config.*found->flag = number != 0 ? 1 : 0;
        } else if (v->type == TOKEN_STRING || v->type == TOKEN_IDENT) {
            // Strictly less leaves room for the terminator. A longer name is refused whole, since
            // a cut path would name another file.
            if (std::strlen(v->text) < sizeof config.szInitialProgram) {
                CopyText(config.szInitialProgram, sizeof config.szInitialProgram, v->text);
            } else {
                ErrorBox("initial_program is longer than %d bytes, %s is used (in ReadSettings)",
                         static_cast<int>(sizeof config.szInitialProgram) - 1, kDefaultProgram);
            }
        } else {
            config.szInitialProgram[0] = '\0';
        }
        if (v->type == TOKEN_END) break;
    }
    tokens.Release();
    CheckSettings(&config);
    qgapp.Config = config;
    return true;
}

void StripRegSzPrefix(char* out, const char* text) {
    if (!out) return;
    if (!text) {
        out[0] = '\0';
        return;
    }
    // Drops the prefix and its separator: REG_SZ C:\Game gives C:\Game. A bare REG_SZ has no
    // separator, so 6 characters go rather than 7, which leaves text on the terminator instead of
    // past it.
    if (std::strncmp(text, "REG_SZ", 6) == 0) text += text[6] ? 7 : 6;
    CopyText(out, PATH_SIZE, text);
}

// Year to second take 14 digits, then come tenths and hundredths: 386 ms adds 3 and 8 and drops
// the 6. The remainders hold each field to its width, so the result is always 16 digits and a
// terminator.
void MakeInstallStamp(const SYSTEMTIME& t, char* out) {
    std::snprintf(out, 17, "%04u%02u%02u%02u%02u%02u%01u%01u", t.wYear % 10000u, t.wMonth % 100u, t.wDay % 100u,
                  t.wHour % 100u, t.wMinute % 100u, t.wSecond % 100u, (t.wMilliseconds / 100u) % 10u,
                  (t.wMilliseconds % 100u) / 10u);
}

// A missing registry key is no error and leaves the paths empty; an unreadable settings file is
// the one case that returns false, before the menu is loaded.
bool InitApp(HINSTANCE inst, LPSTR cmdLine) {
    std::memset(&qgapp, 0, sizeof qgapp);
    LoadStringA(inst, IDS_MAKER, qgapp.szMaker, sizeof qgapp.szMaker);
    LoadStringA(inst, IDS_TITLE, qgapp.szTitle, sizeof qgapp.szTitle);
    LoadStringA(inst, IDS_CLASS, qgapp.szClass, sizeof qgapp.szClass);
    qgapp.hAccel = LoadAcceleratorsA(inst, MAKEINTRESOURCEA(ACCEL_MAIN));

    SYSTEMTIME now;
    GetLocalTime(&now);
    crt::srand(now.wMilliseconds);

    char subKey[3 * PATH_SIZE];
    std::snprintf(subKey, sizeof subKey, "Software\\%s\\%s", qgapp.szMaker, qgapp.szTitle);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, subKey, 0, KEY_READ | KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        ReadRegText(key, "SRCPATH", qgapp.szSrcPath);
        ReadRegText(key, "DSTPATH", qgapp.szDstPath);
        ReadRegText(key, "INSTALL", qgapp.szInstall);
        // An INSTALL value equal to the maker's name is replaced by a stamp, in memory and in the
        // registry, so later runs read the stored stamp.
        if (std::strcmp(qgapp.szInstall, qgapp.szMaker) == 0) {
            MakeInstallStamp(now, qgapp.szInstall);
            // If the stamp cannot be stored, the copy in memory is emptied too, so the run does
            // not work with one the registry lacks.
            if (RegSetValueExA(key, "INSTALL", 0, REG_SZ, reinterpret_cast<const BYTE*>(qgapp.szInstall),
                               sizeof qgapp.szInstall) != ERROR_SUCCESS)
                qgapp.szInstall[0] = '\0';
        }
        RegCloseKey(key);
        // Done before the settings file is opened, so relative names such as data\startup.bin are
        // looked up in that directory.
        if (qgapp.szDstPath[0]) SetCurrentDirectoryA(qgapp.szDstPath);
    }
    CopyText(qgapp.szPath[0], sizeof qgapp.szPath[0], qgapp.szSrcPath);

    char settings[PATH_SIZE];
    LoadStringA(inst, IDS_SETTINGS_FILE, settings, sizeof settings);
    if (!ReadSettings(settings)) {
        ErrorBox("%s", kSettingsUnreadable);
        return false;
    }

    qgapp.hWnd = nullptr;
    qgapp.hInst = inst;
    qgapp.nScreenW = qgapp.Config.nScreenW;
    qgapp.nScreenH = qgapp.Config.nScreenH;
    qgapp.bActive = qgapp.bRunning = qgapp.bMinimized = qgapp.bCtrl = 0;
    qgapp.nSkipClicks = 0;

    qgapp.hMenu = LoadMenuA(inst, MAKEINTRESOURCEA(MENU_SYSTEM));
    qgapp.hPopup = GetSubMenu(qgapp.hMenu, 0);

    qgapp.dwFlags = SF_SCREEN_EFFECTS | (qgapp.Config.bWindowed ? uint32_t{SF_WINDOWED} : 0u);
    qgapp.dwMenuMask = 0;
    qgapp.nTextSpeed = 2;
    qgapp.nFrameMode = qgapp.Config.nFramePerField;
    qgapp.nVolume[0] = qgapp.Config.nVolBgm;
    qgapp.nVolume[1] = qgapp.Config.nVolSer;
    qgapp.nVolume[2] = qgapp.Config.nVolVoice;
    LOGFONTA& lf = qgapp.lfText;
    lf.lfHeight = 20;
    lf.lfWidth = 10;
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = SHIFTJIS_CHARSET;
    lf.lfQuality = PROOF_QUALITY;
    lf.lfPitchAndFamily = FIXED_PITCH;
    CopyText(lf.lfFaceName, sizeof lf.lfFaceName, kTextFontFace);
    qgapp.rcWindow = RECT{0, 0, 0, 0};
    qgapp.nWindowPad = 0;
    return true;
}

void AppCleanup() {
    CqArc::FreeCache();
    if (qgapp.hDebugWnd) {
        DestroyWindow(qgapp.hDebugWnd);
        qgapp.hDebugWnd = nullptr;
    }
    if (qgapp.hMenu) {
        // Destroys the submenu in hPopup as well, so that one is just nulled.
        DestroyMenu(qgapp.hMenu);
        qgapp.hMenu = nullptr;
        qgapp.hPopup = nullptr;
    }
}

Edition CurrentEdition() { return g_edition; }

int AppRun(Edition edition, HINSTANCE inst, HINSTANCE prev, LPSTR cmdLine, int show) {
    g_edition = edition;
    int exitCode = 0;
    bool comStarted = false;
    bool tried = false;  // the start-up ran (this is the only instance)
    HANDLE mutex = CreateMutexA(nullptr, TRUE, kMutexName);
    // GetLastError has to be read straight after CreateMutexA, because another API call could
    // change it. The handle is valid even when the mutex already existed, so it alone does not
    // tell the cases apart.
    if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
        MessageBoxA(nullptr, kAlreadyRunning, kAlreadyRunningCaption, MB_ICONEXCLAMATION | MB_OK);
    } else if (mutex) {
        tried = true;
        comStarted = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        if (StartUp(inst, prev, cmdLine, show)) exitCode = RunMessageLoop();
    }
    TearDown(comStarted);
    // Start-up that fails before the loop leaves bRunning at 0. After an unreadable settings file
    // bSimpleEdition is still 0 from the clearing in InitApp, so no hand-over follows then.
    bool handOver = tried && edition == Edition::Standard && !qgapp.bRunning && qgapp.Config.bSimpleEdition;
    // The simple edition gives up when it finds the mutex held: release it before it starts.
    if (mutex) CloseHandle(mutex);
    if (handOver) ShellExecuteA(nullptr, "open", "nurupeko_lite.exe", nullptr, nullptr, SW_SHOWNORMAL);
    return exitCode;
}

// Leaves out argv[0], the program: for app, a and b the result is a b, and without arguments it is
// empty.
std::string CommandLineOf(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    return line;
}

int AppMain(HINSTANCE inst, HINSTANCE prev, LPSTR cmdLine, int show) {
    return AppRun(Edition::Standard, inst, prev, cmdLine, show);
}
