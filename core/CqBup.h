// The save store: slot 0 holds the system data, slots 1 to N the game saves and slot N + 1
// the quick save. Live areas are filled from the engine and packed into a slot's record,
// which is written as one CqCmpRH stream with a weighted checksum and the installation id.
#pragma once
#include <cstddef>
#include <cstdint>

// Record sizes in bytes; every word is little-endian.
constexpr size_t BUP_SYSTEM_SIZE = 272412;   // 68,103 words
constexpr size_t BUP_GAME_SIZE = 1184212;    // 296,053 words

// Header, both kinds.
constexpr size_t BUP_CHECKSUM = 0;
constexpr size_t BUP_FILE_TIME = 4;          // SYSTEMTIME, local time, 16 bytes
constexpr size_t BUP_STATUS = 20;
// Refused system data files kept aside (save00.bak, save00.1.bak, ...).
constexpr int BUP_BACKUPS = 8;
constexpr size_t BUP_INSTALL = 24;
constexpr size_t BUP_BODY = 28;
// Game record body.
constexpr size_t BUP_SCRIPT_GAME_SIZE = 311296;
constexpr size_t BUP_SCRIPT_SYSTEM_SIZE = 272384;
constexpr size_t BUP_SOUND = 311324;
constexpr size_t BUP_SOUND_SIZE = 77824;
constexpr size_t BUP_DISPLAY = 389148;
constexpr size_t BUP_DISPLAY_SIZE = 313856;
constexpr size_t BUP_SETTINGS = 703004;      // 24 words
constexpr size_t BUP_WINDOW = 703100;        // 5 words
constexpr size_t BUP_THUMB = 703120;
constexpr int32_t BUP_THUMB_PIXELS = 120000;
constexpr size_t BUP_INFO = 1183120;
constexpr size_t BUP_INFO_SIZE = 1092;
// Info block: date texts, then the four comments.
constexpr size_t BUP_INFO_YEAR = 0;          // 12 bytes
constexpr size_t BUP_INFO_MONTH = 12;        // month, day, hour, minute, second: 8 bytes each
constexpr size_t BUP_INFO_DATE_FIELD = 8;
constexpr size_t BUP_INFO_COMMENT = 52;
constexpr size_t BUP_COMMENT_SIZE = 260;

// Settings block, word indexes.
enum : int {
    BUP_SET_MENU = 0,   // two words, not restored
    BUP_SET_FLAGS = 2,
    BUP_SET_MASK = 3,
    BUP_SET_SPEED = 4,
    BUP_SET_FRAME = 5,
    BUP_SET_FONT = 6,   // LOGFONTA, 15 words
    BUP_SET_VOLUME = 21,
    BUP_SET_WORDS = 24,
};

// Load status.
constexpr int32_t BUP_LOADED = 0;
constexpr int32_t BUP_NO_FILE = -1;
constexpr int32_t BUP_REFUSED = -2;       // installation id or checksum
constexpr int32_t BUP_TOO_SHORT = -4;     // 2 bytes or fewer
constexpr int32_t BUP_PACK_FAILED = -13;
constexpr int32_t BUP_UNPACK_FAILED = -14;
constexpr int32_t BUP_IO_ERROR = -15;

// bup_file_num is kept to this, so that every slot has a two-digit file name.
constexpr int32_t BUP_MAX_FILES = 98;

// The parts of a save that live above the core. Each subsystem fills its entries when it
// is made; an empty entry leaves its part of the record as it stands.
struct CqBupLinks {
    bool (*TaskSave)(uint8_t* block, size_t size, int kind) = nullptr;
    bool (*TaskLoad)(const uint8_t* block, size_t size, int kind) = nullptr;
    bool (*SoundSave)(uint8_t* block, size_t size) = nullptr;
    bool (*SoundLoad)(const uint8_t* block, size_t size) = nullptr;
    bool (*DisplaySave)(uint8_t* block, size_t size) = nullptr;
    bool (*DisplayLoad)(const uint8_t* block, size_t size) = nullptr;
    // Every step-th pixel of the screen, w x h of them, as 0xAARRGGBB into pixels.
    bool (*TargetImage)(uint32_t* pixels, int32_t w, int32_t h, int32_t step) = nullptr;
    // Copies w x h pixels into image object id at rect (display message 67, flags 512).
    void (*PutPixels)(int32_t id, const int32_t rect[4], const uint32_t* pixels, int32_t w, int32_t h) = nullptr;
    void (*ToggleWindowed)() = nullptr;
    void (*ResetDevice)(int arg) = nullptr;
};

class CqBup {
public:
    CqBup() = default;
    virtual ~CqBup();
    CqBup(const CqBup&) = delete;
    CqBup& operator=(const CqBup&) = delete;

    // The process-wide links; tests and subsystems set them.
    static CqBupLinks& Links();

    // Allocates, restores the system data of slot 0 (or writes a fresh file) and reads the
    // state of every other slot. False when an allocation fails.
    bool Initialize();
    void Release();

    bool Save(int32_t slot);
    bool Load(int32_t slot);
    void CaptureState(int32_t kind);
    void CaptureSettings(int32_t kind);
    void CaptureImage(int32_t kind);
    // Null texts leave their comment.
    void SetComments(int32_t kind, const char* text1, const char* text2, const char* text3, const char* text4);
    void RestoreState(int32_t kind);
    void ApplySettings(int32_t kind);
    void DrawImage(int32_t slot, int32_t id, const int32_t rect[4]);
    // Copies the text into out (always terminated); false when the slot or which gives none.
    bool GetInfoText(int32_t slot, int32_t which, char* out, size_t outSize);
    int32_t GetStatus(int32_t slot) const;

    // "save" + two digits + ".dat", or "save_q.dat" for the quick slot.
    bool MakeFileName(int32_t slot, char* out, size_t outSize) const;
    // The installation id from the INSTALL stamp (see the definition).
    static uint32_t GetInstallId();
    // sum of word[i] * i over i >= 1, wrapping.
    static uint32_t Checksum(const uint8_t* record, size_t size);

    int32_t FileSave(int32_t slot);
    int32_t FileLoad(int32_t slot);
    // Moves a refused system data file to the newest backup; false when it cannot be moved.
    static bool KeepRefused(const char* name);
    void PackRecord(int32_t slot);
    void UnpackRecord(int32_t slot);

    int32_t FileNum() const { return fileNum_; }
    int32_t QuickSlot() const { return fileNum_ + 1; }
    // The record a slot is written from and read into (null outside 0 to N + 1), its size.
    uint8_t* Record(int32_t slot) const;
    size_t RecordSize(int32_t slot) const { return slot == 0 ? BUP_SYSTEM_SIZE : BUP_GAME_SIZE; }
    uint8_t* LiveSystem() const { return liveSystem_; }
    uint8_t* LiveGame() const { return liveGame_; }
    // Whether slot 0 was restored or freshly written at start-up; only then the tear-down
    // writes it.
    bool SystemReady() const { return systemReady_; }
    // The thumbnail's size for the current screen and bup_image_size_x; false when none.
    static bool ThumbSize(int32_t* w, int32_t* h, int32_t* step);

private:
    void Stamp(uint8_t* record, size_t size) const;
    bool Verify(const uint8_t* record, size_t size) const;
    uint8_t* CacheEntry(int32_t slot) const;
    bool ValidSlot(int32_t slot) const { return slot >= 0 && slot <= fileNum_ + 1; }

    uint8_t* system_ = nullptr;       // slot 0
    uint8_t* game_ = nullptr;         // slots 1 to N
    uint8_t* cache_ = nullptr;        // one entry per slot 1 to N
    size_t cacheEntry_ = 0;
    uint8_t* quick_ = nullptr;        // slot N + 1
    uint8_t* liveSystem_ = nullptr;
    uint8_t* liveGame_ = nullptr;
    int32_t fileNum_ = 0;
    bool imageHold_ = false;
    bool systemReady_ = false;
};
