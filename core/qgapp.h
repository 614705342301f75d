// The one process-wide application record and the settings block read from etc\pavo.ini.
#pragma once
#include <cstdint>

#include "platform/win32/windows.h"

class CqDisp;
class CqIpt;
class CqSnd;
class CqTskMng;
class CqBup;
class CqDpc;
class CqMjMatch;

// Settings block; fields in file order. Numbers are stored as read; 0/1 keys store 0 or 1.
struct AppConfig {
    int32_t nVertexProcessing;  // vertex_processing
    uint8_t bTiSystem;          // use_ti_system
    int32_t nScreenW;           // screen_size_x
    int32_t nScreenH;           // screen_size_y
    uint8_t bNormalEdition;     // normal_edition
    uint8_t bSimpleEdition;     // simple_edition
    int32_t nPcmChannel;        // pcm_channel
    int32_t nPcmBit;            // pcm_bit
    int32_t nPcmRate;           // pcm_rate
    int32_t nPcmBufSize;        // pcm_buf_size (seconds of a streaming buffer)
    uint8_t bSoftwareMixing;    // software_mixing
    uint8_t bWindowed;          // windowed
    int32_t nFramePerField;     // frame_per_field
    int32_t nVolBgm;            // pcm_vol_bgm (hundredths of a dB, 0 loudest)
    int32_t nVolSer;            // pcm_vol_ser
    int32_t nVolVoice;          // pcm_vol_voice
    int32_t nStartTask;         // start_task_no
    char szInitialProgram[260]; // initial_program
    int32_t nGameWorkNum;       // game_work_num
    int32_t nGameFlagNum;       // game_flag_num
    int32_t nFlagOfsEvt;        // sys_flag_ofs_evt
    int32_t nFlagNumEvt;        // sys_flag_num_evt
    int32_t nFlagOfsBgm;        // sys_flag_ofs_bgm
    int32_t nFlagNumBgm;        // sys_flag_num_bgm
    int32_t nFlagOfsSer;        // sys_flag_ofs_ser
    int32_t nFlagNumSer;        // sys_flag_num_ser
    int32_t nFlagOfsVoc;        // sys_flag_ofs_voc
    int32_t nFlagNumVoc;        // sys_flag_num_voc
    int32_t nBupFileNum;        // bup_file_num
    uint8_t bBupImageHold;      // bup_image_hold
    int32_t nBupImageW;         // bup_image_size_x
    int32_t nBupImageH;         // bup_image_size_y
};

// System flag word bits (qgapp.dwFlags, system variable 10).
enum : uint32_t {
    SF_MENU_ALLOWED = 0x1,
    SF_MENU_OPEN = 0x2,
    SF_MENU_BLOCKED = 0x4,
    SF_SKIP_READ = 0x100,
    SF_STOP_AT_CHOICE = 0x200,
    SF_HIDE_WINDOW = 0x400,
    SF_BACKLOG = 0x800,
    SF_SAVE_REQUEST = 0x1000,
    SF_LOAD_REQUEST = 0x2000,
    SF_WINDOWED = 0x10000,
    SF_TEXT_SPEED_CHANGED = 0x20000,
    SF_SCREEN_EFFECTS = 0x100000,
    SF_RETURN_TO_MENU = 0x1000000,
    SF_SCREEN_MODE_CHANGE = 0x10000000,
};
constexpr uint32_t STATE_QUITTING = 0x80000000u;

struct QGAPP {
    char szMaker[260];
    char szTitle[260];
    char szClass[260];
    char szSrcPath[260];
    char szDstPath[260];
    char szInstall[260];
    char szPath[2][260];
    HINSTANCE hInst;
    HWND hWnd;
    HACCEL hAccel;
    int32_t nScreenW;
    int32_t nScreenH;
    int32_t nDeskBpp;
    uint32_t dwState;
    uint8_t bDebug;
    AppConfig Config;
    uint8_t bActive;
    uint8_t bRunning;
    uint8_t bMinimized;
    uint8_t bCtrl;
    int32_t nSkipClicks;
    HMENU hMenu;
    HMENU hPopup;
    uint32_t dwFlags;
    uint32_t dwMenuMask;
    int32_t nTextSpeed;
    int32_t nFrameMode;
    LOGFONTA lfText;
    int32_t nVolume[3];
    HWND hDebugWnd;
    int32_t nVoiceNo;
    RECT rcWindow;
    int32_t nWindowPad;  // fifth word saved with the window rectangle; always 0
    CqDisp* pDisp;
    CqIpt* pIpt;
    CqSnd* pSnd;
    CqTskMng* pTskMng;
    CqBup* pBup;
    HANDLE hSoundEvent;
    CqDpc* pDpc;
    CqMjMatch* pMjMatch;
};

extern QGAPP qgapp;
