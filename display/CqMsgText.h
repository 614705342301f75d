// The text layer of a message window: types a Shift-JIS text into a private image, one
// character at a time at a set speed, executing the slash codes embedded in it (line breaks,
// pauses, key waits, colours, fonts, picture glyphs, name strings, choices, sound cues).
#pragma once
#include <cstddef>
#include <cstdint>

#include "display/CqDOGr.h"
#include "platform/win32/gdi_dc.h"

constexpr int MT_TEXT_SIZE = 1024;
constexpr int MT_CHOICE_MAX = 32;
constexpr int MT_VOICE_MAX = 8;
// Deepest nesting of name strings that name other name strings.
constexpr int MT_NAME_DEPTH = 8;
// Largest font cell side that /Fs and the window's font message accept.
constexpr int32_t MT_FONT_MAX = 1024;

// Mode word (the owning window's attribute word).
enum : uint32_t {
    MT_READ = 0x1,
    MT_SKIP_TO_CHOICE = 0x200,
    MT_SETTING_SPEED = 0x400,
    MT_SETTING_FACE = 0x800,
    MT_CLICK_PAGE = 0x1000,
    MT_SMOOTH = 0x2000,
    MT_NO_KEY_WAIT = 0x4000,
    MT_LINE_START = 0x10000,
    MT_BRACKET_INDENT = 0x20000,
};

// Code words; also the status words of Step.
enum : uint32_t {
    TC_NEWLINE = 0x1,
    TC_HALFLINE = 0x2,
    TC_PEN = 0x4,
    TC_CLEAR = 0x8,
    TC_KEY = 0x10,
    TC_NAME = 0x20,
    TC_RELOAD = 0x40,
    TC_WAIT = 0x80,
    TC_CLICK = 0x100,
    TC_PICTURE = 0x200,
    TC_COLOR_ROW = 0x400,
    TC_FONT_SIZE = 0x1000,
    TC_COLORS = 0x2000,
    TC_CHOICES = 0x4000,
    TC_PLAY_BGM = 0x10000,
    TC_PLAY_SER = 0x20000,
    TC_PLAY_SE = 0x40000,
    TC_PLAY_VOICE = 0x80000,
    TC_WAIT_BGM = 0x100000,
    TC_WAIT_SER = 0x200000,
    TC_WAIT_SE = 0x400000,
    TC_WAIT_VOICE = 0x800000,
    TC_STOP_BGM = 0x1000000,
    TC_STOP_SER = 0x2000000,
    TC_STOP_SE = 0x4000000,
    TC_STOP_VOICE = 0x8000000,
    TC_MARK = 0x10000000,
    TC_PAGE_FULL = 0x40000000,
    TC_END = 0x80000000,
};
constexpr uint32_t TC_SOUND_MASK = 0x0FFF0000u;
constexpr uint32_t TC_SOUND_WAIT_MASK = 0x00F00000u;
// What the backlog keeps of a text, and what a choice line keeps.
constexpr uint32_t TC_BACKLOG_STRIP = 0x1FFF41F0u;
constexpr uint32_t TC_CHOICE_STRIP = 0x1FFF41D1u;
constexpr int32_t TEXT_DONE = -1;

struct MsgChoice {
    GrRect size;      // (0, 0, w, h)
    GrRect position;  // in the surface
    char text[MT_TEXT_SIZE];
};

// The way to the sound sequencer: sound cues become steps of a sequence of the sound facade.
// Without the facade (or with a hook unset) the cues are dropped.
struct TextSoundHooks {
    // Appends count steps of four words {delay, operation, a, b}.
    void (*insertSteps)(int32_t sequence, const int32_t* steps, int32_t count) = nullptr;
    // Stops every sound of the sequence and clears it.
    void (*stopAndClear)(int32_t sequence) = nullptr;
    // The operation word of the sequence's current step (0 for none).
    uint32_t (*currentOperation)(int32_t sequence) = nullptr;
};
// The facade's sequence operations.
TextSoundHooks DefaultTextSound();
TextSoundHooks& TextSound();

class CqMsgText {
public:
    CqMsgText();
    ~CqMsgText();
    CqMsgText(const CqMsgText&) = delete;
    CqMsgText& operator=(const CqMsgText&) = delete;

    bool Initialize(int32_t width, int32_t height);
    void Release();
    // One tick; TEXT_DONE, 0 or the code word that stopped it.
    int32_t Step();
    void SetText(const char* text, bool save);
    void Replay();
    // NUM_ANY keeps a value.
    void SetColours(int32_t text, int32_t back, int32_t edge);
    // box l, t, r, b, pen x, y, spacing, line spacing, maximum; NUM_ANY keeps all but the maximum.
    void SetLayout(const int32_t values[9]);
    void SetSpeed(int32_t speed, int32_t reload, int32_t countdown);
    void GetSpeed(int32_t out[3]) const;
    const LOGFONTA& GetFont() const { return font_; }
    void SetFont(const LOGFONTA& font);
    // mask: 1 width, 2 height, 4 weight, 8 face, 16 italic, underline, strike-out and charset.
    bool IsFont(const LOGFONTA& font, uint32_t mask) const;
    bool CreateFont();
    // Font cell size; NUM_ANY keeps a value.
    void SetFontSize(int32_t width, int32_t height);
    void Clear();
    // rect null: the whole target image.
    void CopyTo(int32_t imageId, const GrRect* rect, uint32_t flags);
    // The records of the last /s; the window moves their positions onto the screen.
    int32_t GetChoices(MsgChoice** records);
    void SetPictureFont(int32_t imageId, int32_t cellWidth, int32_t cellHeight);
    void StopSound();

    // out holds outSize bytes; each drops whole tokens only, so two-byte characters and codes
    // are never cut.
    static void StripCodes(const char* text, char* out, size_t outSize, uint32_t mask);
    static int CollectVoices(const char* text, int32_t voices[MT_VOICE_MAX]);
    static void ExpandNames(const char* text, char* out, size_t outSize);
    // Ticks per character of the text-speed setting qgapp.nTextSpeed.
    static int32_t SettingSpeed();

    uint32_t GetMode() const { return mode_; }
    void SetMode(uint32_t mode) { mode_ = mode; }
    void SetOutput(int32_t imageId) { output_ = imageId; }
    int32_t Output() const { return output_; }
    void SetSoundSequence(int32_t id) { sequence_ = id; }
    int32_t SoundSequence() const { return sequence_; }
    const char* Text() const { return text_; }
    int32_t FontWidth() const { return font_.lfWidth; }
    int32_t FontHeight() const { return font_.lfHeight; }
    int32_t PictureImage() const { return picture_; }
    int32_t PictureCellWidth() const { return pictureCell_[0]; }
    int32_t PictureCellHeight() const { return pictureCell_[1]; }
    CqDOGr* Surface() const { return surface_; }
    const uint32_t* Colours() const { return colours_; }

    struct Token;

private:
    int32_t Execute(const Token& t);
    int32_t DrawGlyph(const char* bytes, int count);
    int32_t DrawPictureGlyph(int32_t n);
    // Steps 2, 4 and 5 of placing a cell; false when the page is full.
    bool PlaceCell(int32_t cellW, int32_t cellH, bool lineStartRule, bool hanging);
    void NewLine(int32_t distance);
    void Finish(const GrRect& cell);
    void LayoutChoices(int32_t n);
    void QueueSound(uint32_t word, int32_t n);
    void FlushDirty();
    bool Skipping() const;
    void Reset();

    char text_[MT_TEXT_SIZE] = {};
    char saved_[MT_TEXT_SIZE] = {};
    int32_t pos_ = 0;
    uint32_t indent_ = 0;
    int32_t status_[4] = {};
    uint32_t mode_ = 0;
    LOGFONTA font_{};
    HFONT hfont_ = nullptr;
    LOGFONTA savedFont_{};
    CqDOGr* surface_ = nullptr;
    GrRect surfaceRect_{};
    GrRect dirty_{};
    int32_t output_ = -1;
    uint32_t colours_[3] = {0xFFFFFF, 0, 0x0A0A0A};  // text, back, edge
    uint32_t savedColours_[3] = {};
    // box l, t, r, b, pen x, y, spacing, line spacing, maximum, characters in line
    int32_t layout_[10] = {};
    int32_t savedLayout_[8] = {};
    int32_t speed_[3] = {};  // speed, reload, countdown
    int32_t savedSpeed_[3] = {};
    int32_t choiceCount_ = 0;
    MsgChoice* choices_ = nullptr;  // MT_CHOICE_MAX records
    int32_t sequence_ = -1;
    int32_t picture_ = -1;
    int32_t pictureCell_[2] = {};
};
