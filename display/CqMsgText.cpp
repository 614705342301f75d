/*
 * Types out message text cell by cell onto an off-screen surface, following the slash codes
 * embedded in it. SetText expands the names, rewinds the reader and may keep a copy with its
 * settings for Replay. After Initialize has succeeded, repeated calls of Step drive the work:
 * Parse cuts one token at pos_, glyph tokens are placed and drawn, and code tokens go to Execute,
 * whose non-zero result ends the step and is handed to the caller. Layout, colours, font and
 * speeds are shared state that codes change in mid-text, so tokens must run in order. Changed
 * cells gather in dirty_ and are copied to the output image as a step ends.
 */
#include "display/CqMsgText.h"

#include <algorithm>
#include <cstring>

#include "core/base.h"
#include "core/qgapp.h"
#include "display/CqDisp.h"
#include "sound/CqSnd.h"

namespace {

// text, back, edge of /c n.
constexpr uint32_t kColourRows[16][3] = {
    {0xFFFFFF, 0, 0x0A0A0A}, {0xFF0000, 0, 0x0A0A0A}, {0xFFFF00, 0, 0x0A0A0A}, {0x00FF00, 0, 0x0A0A0A},
    {0x00FFFF, 0, 0x0A0A0A}, {0x0000FF, 0, 0x0A0A0A}, {0xFF00FF, 0, 0x0A0A0A}, {0xE6E6E6, 0, 0x0A0A0A},
    {0xCECECE, 0, 0x0A0A0A}, {0xB4B4B4, 0, 0x0A0A0A}, {0x9A9A9A, 0, 0x0A0A0A}, {0x818181, 0, 0x0A0A0A},
    {0x595959, 0, 0xFFFFFF}, {0x303030, 0, 0xFFFFFF}, {0x010101, 0, 0xFFFFFF}, {0x000000, 0, 0x0A0A0A},
};

// The colour black text is drawn in before its pixels become opaque black.
constexpr uint32_t kBlackInk = 0x010101;

// 。 、 」 』 ｝ ） in code page 932.
constexpr unsigned char kHanging[][2] = {{0x81, 0x42}, {0x81, 0x41}, {0x81, 0x76},
                                         {0x81, 0x78}, {0x81, 0x70}, {0x81, 0x6A}};
constexpr unsigned char kOpenBracket[2] = {0x81, 0x75};   // 「
constexpr unsigned char kCloseBracket[2] = {0x81, 0x76};  // 」

// Reads two bytes, so the caller must know that both exist. The casts matter where char is signed:
// 0x81 would otherwise be negative and match nothing.
bool Is(const char* bytes, const unsigned char pair[2]) {
    return static_cast<unsigned char>(bytes[0]) == pair[0] && static_cast<unsigned char>(bytes[1]) == pair[1];
}

bool IsHanging(const char* bytes, int count) {
    if (count != 2) return false;
    for (const auto& h : kHanging)
        if (Is(bytes, h)) return true;
    return false;
}

// Positions are summed in 64 bits and then held to the 32-bit range here, so huge gaps or pen
// positions from the caller or the text stick at the limit instead of wrapping round to the other
// side.
int32_t Sat(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Colours are kept with red in bits 16 to 23, while GDI wants red in the lowest byte: 0xFF0000
// becomes 0x0000FF.
COLORREF ToColorRef(uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// Rectangles that do not overlap give one whose right is below its left or whose bottom is above
// its top. The drawing code therefore tests the result with IsEmpty, or loops from low to high,
// before it touches pixels.
GrRect Intersect(const GrRect& a, const GrRect& b) {
    return GrRect{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                  std::min(a.bottom, b.bottom)};
}

}  // namespace

namespace {

// This and the next two functions are the default hooks. Without a sound object they do nothing,
// and CurrentOperation answers 0.
void InsertSteps(int32_t sequence, const int32_t* steps, int32_t count) {
    if (qgapp.pSnd) qgapp.pSnd->InsertSQSteps(sequence, steps, count);
}

void StopAndClear(int32_t sequence) {
    if (!qgapp.pSnd) return;
    qgapp.pSnd->StopSQSounds(sequence);
    qgapp.pSnd->ClearSQ(sequence);
}

uint32_t CurrentOperation(int32_t sequence) {
    if (!qgapp.pSnd) return 0;
    SQStep step{};
    qgapp.pSnd->GetSQStep(sequence, &step);
    return step.command;
}

}  // namespace

TextSoundHooks DefaultTextSound() { return TextSoundHooks{InsertSteps, StopAndClear, CurrentOperation}; }

// Returns a reference to the one shared table, so an assignment through it redirects the sound
// cues of all message texts. The insert and stop entries may be null, as their callers here test
// them first.
TextSoundHooks& TextSound() {
    static TextSoundHooks hooks = DefaultTextSound();
    return hooks;
}

// ---- tokens

struct CqMsgText::Token {
    bool character = false;  // a character token (two bytes, or one at the end or for a lone "/")
    uint32_t word = 0;       // the code word; 0 for a code that does nothing
    int32_t length = 0;
    // Sized for the nine numbers of /Fc. Parse clears the token first, so an argument that is
    // absent reads as 0.
    int32_t n[9] = {};
    bool digits = false;     // the first number had at least one digit
};

namespace {

// A run of decimal digits (an empty run is 0), held at INT32_MAX.
int32_t Number(const char* p, int32_t* i, bool* any = nullptr) {
    // The 64-bit value has room for one more digit before the clamp: INT32_MAX times ten plus nine
    // still fits. There is no sign handling, so a "-" ends the run.
    int64_t v = 0;
    bool seen = false;
    while (p[*i] >= '0' && p[*i] <= '9') {
        v = std::min<int64_t>(v * 10 + (p[*i] - '0'), INT32_MAX);
        ++*i;
        seen = true;
    }
    if (any) *any = seen;
    return static_cast<int32_t>(v);
}

// The one separator between arguments; a terminating zero is never passed.
void Separator(const char* p, int32_t* i) {
    // Whatever byte stands here is skipped, not just a comma. Stopping at the terminator keeps the
    // index inside the string when arguments are missing.
    if (p[*i]) ++*i;
}

// False at the end of the text.
bool Parse(const char* p, CqMsgText::Token* t) {
    *t = CqMsgText::Token{};
    if (!p[0]) return false;
    // Text is taken two bytes at a time with no test for a lead byte, so it has to be written in
    // two-byte characters. A one-byte character in the middle would take the byte after it into
    // its token, even a "/".
    if (p[0] != '/') {
        t->character = true;
        t->length = p[1] ? 2 : 1;
        return true;
    }
    // Starts behind the slash and the letter and ends as the token's length. For "/Fs16,32" it
    // moves to 3, past 16 to 5, past the comma to 6 and past 32 to 8.
    int32_t i = 2;
    auto one = [&](uint32_t word) {
        t->word = word;
        t->n[0] = Number(p, &i, &t->digits);
    };
    switch (p[1]) {
    case 'n': t->word = TC_NEWLINE; break;
    case 'h': t->word = TC_HALFLINE; break;
    case 'p':
        t->word = TC_PEN;
        t->n[0] = Number(p, &i, &t->digits);
        Separator(p, &i);
        t->n[1] = Number(p, &i);
        break;
    case 'C': one(TC_CLEAR); break;
    case 'k': t->word = TC_KEY; break;
    case 'd': one(TC_NAME); break;
    case 'W': one(TC_RELOAD); break;
    case 'w': one(TC_WAIT); break;
    case 'l': one(TC_CLICK); break;
    case 'e': one(TC_PICTURE); break;
    case 'c': one(TC_COLOR_ROW); break;
    case 's': one(TC_CHOICES); break;
    case 'f': one(TC_MARK); break;
    case 'T': t->word = TC_END; break;
    case 'F':
        if (p[2] == 's' || p[2] == 'c') {
            i = 3;
            const int count = p[2] == 's' ? 2 : 9;
            t->word = p[2] == 's' ? TC_FONT_SIZE : TC_COLORS;
            for (int k = 0; k < count; ++k) {
                if (k) Separator(p, &i);
                t->n[k] = Number(p, &i, k ? nullptr : &t->digits);
            }
        } else {
            i = p[2] ? 3 : 2;  // skipped, does nothing
        }
        break;
    case 'B': case 'R': case 'A': case 'V': {
        // The four channels use neighbouring bits, so one shift picks the channel for play, wait
        // and stop alike. "/R5" gives TC_PLAY_BGM << 1 with the number 5, and "/Vk" gives
        // TC_STOP_BGM << 3 without a number.
        const int shift = p[1] == 'B' ? 0 : p[1] == 'R' ? 1 : p[1] == 'A' ? 2 : 3;
        if (p[2] == 'w') {
            t->word = TC_WAIT_BGM << shift;
            i = 3;
        } else if (p[2] == 'k') {
            t->word = TC_STOP_BGM << shift;
            i = 3;
        } else {
            one(TC_PLAY_BGM << shift);
        }
        break;
    }
    default:
        // Not a code: the "/" alone is a character.
        t->character = true;
        t->length = 1;
        return true;
    }
    t->length = i;
    return true;
}

// All bits of the word must be in the mask for the code to go. A word of 0, a code that does
// nothing, is kept.
bool Excluded(uint32_t word, uint32_t mask) { return word && (word & mask) == word; }

// Appends whole tokens while they fit (one byte kept for the terminator); false once one did not.
bool Append(char* out, size_t size, size_t* len, const char* bytes, size_t count) {
    // Refusing the whole token keeps a two-byte character or a code from being cut in half at the
    // end of the buffer.
    if (*len + count + 1 > size) return false;
    std::memcpy(out + *len, bytes, count);
    *len += count;
    out[*len] = '\0';
    return true;
}

// Copies tokens and puts the name's text in place of a name code, calling itself so that names may
// hold codes and other names. A false result passes up through all levels, so nothing is appended
// after the first token that did not fit.
bool Expand(const char* text, char* out, size_t size, size_t* len, int depth) {
    CqMsgText::Token t;
    for (const char* p = text; Parse(p, &t); p += t.length) {
        if (!t.character && t.word == TC_NAME) {
            // The depth limit ends names that refer to themselves or to each other. A number past
            // the table, including one held at INT32_MAX, drops the code without a trace in the
            // output.
            if (t.n[0] >= DISP_NAME_COUNT || depth >= MT_NAME_DEPTH) continue;
            char name[DISP_NAME_SIZE + 1];
            // A name may fill its slot without a terminator, so it is copied into a buffer one
            // byte longer and closed there. Expanding it as a string of its own also keeps an odd
            // last byte from pairing with the text that follows the code.
            std::memcpy(name, CqDisp::NameStrings()[t.n[0]], DISP_NAME_SIZE);
            name[DISP_NAME_SIZE] = '\0';
            if (!Expand(name, out, size, len, depth + 1)) return false;
            continue;
        }
        if (!Append(out, size, len, p, static_cast<size_t>(t.length))) return false;
    }
    return true;
}

}  // namespace

void CqMsgText::ExpandNames(const char* text, char* out, size_t outSize) {
    if (!out || outSize == 0) return;
    out[0] = '\0';
    if (!text) return;
    size_t len = 0;
    Expand(text, out, outSize, &len, 0);
}

// Copies the text without the codes whose words lie in the mask. Output that is too small ends at
// the last whole token that fitted and is still terminated.
void CqMsgText::StripCodes(const char* text, char* out, size_t outSize, uint32_t mask) {
    if (!out || outSize == 0) return;
    out[0] = '\0';
    if (!text) return;
    size_t len = 0;
    Token t;
    for (const char* p = text; Parse(p, &t); p += t.length) {
        if (!t.character && Excluded(t.word, mask)) continue;
        if (!Append(out, outSize, &len, p, static_cast<size_t>(t.length))) return;
    }
}

// Lists the voices in text order and sets unused entries to -1. A /V without digits is not
// counted, since its number 0 would look like a real voice: "/V12/V/V7" gives 12 and 7. Name codes
// are not expanded here, so voices inside names are found only in text that went through
// ExpandNames.
int CqMsgText::CollectVoices(const char* text, int32_t voices[MT_VOICE_MAX]) {
    for (int i = 0; i < MT_VOICE_MAX; ++i) voices[i] = -1;
    if (!text) return 0;
    int count = 0;
    Token t;
    for (const char* p = text; Parse(p, &t); p += t.length)
        if (!t.character && t.word == TC_PLAY_VOICE && t.digits && count < MT_VOICE_MAX) voices[count++] = t.n[0];
    return count;
}

int32_t CqMsgText::SettingSpeed() {
    // A setting outside fast, normal and slow counts as normal.
    int index = qgapp.nTextSpeed >= 1 && qgapp.nTextSpeed <= 3 ? qgapp.nTextSpeed - 1 : 1;
    // Without a display object the index itself, 0 to 2, serves as the speed.
    return qgapp.pDisp ? qgapp.pDisp->GetTextSpeeds()[index] : index;
}

// ---- life

// The name strings are static storage, zero from the start of the process.
CqMsgText::CqMsgText() = default;

CqMsgText::~CqMsgText() { Release(); }

// Runs at the start of Initialize, on its failures and in the destructor. With surface_ and hfont_
// null, Step reports TEXT_DONE and Clear does nothing until an Initialize succeeds.
void CqMsgText::Release() {
    delete surface_;
    surface_ = nullptr;
    if (hfont_) DeleteObject(hfont_);
    hfont_ = nullptr;
    MemFree(&choices_);
    choiceCount_ = 0;
}

// Puts the reader at the start of the text and the pen at the box's top left. In layout_, 0 to 3
// are the left, top, right and bottom of the box, 4 and 5 the pen, 6 the gap between cells, 7 the
// gap between lines, 8 the most cells in a line and 9 the cells counted in the current line.
// Pixels, colours and speeds stay as they are.
void CqMsgText::Reset() {
    pos_ = 0;
    indent_ = 0;
    choiceCount_ = 0;
    layout_[4] = layout_[0];
    layout_[5] = layout_[1];
    layout_[9] = 0;
}

// Can be called again to change the size, as it releases the old surface, font and choices first.
// On failure everything is released again and the object stays idle.
bool CqMsgText::Initialize(int32_t width, int32_t height) {
    Release();
    surface_ = new CqDOGr;
    choices_ = static_cast<MsgChoice*>(MemAlloc(MT_CHOICE_MAX * static_cast<int32_t>(sizeof(MsgChoice)),
                                                "CqMsgText::Initialize"));
    if (!choices_ || !surface_->Create(width, height, GR_BLANK | GR_COPY_BITMAP) || !surface_->BitmapDC()) {
        Release();
        return false;
    }
    std::memset(choices_, 0, MT_CHOICE_MAX * sizeof(MsgChoice));
    surfaceRect_ = GrRect{0, 0, width, height};
    dirty_ = GrRect{};
    font_ = qgapp.lfText;
    // Passing the font's own size back in applies the 0 to MT_FONT_MAX clamp to the copied
    // settings.
    SetFontSize(font_.lfWidth, font_.lfHeight);
    if (!CreateFont()) {
        Release();
        return false;
    }
    colours_[0] = 0xFFFFFF;
    colours_[1] = 0;
    colours_[2] = 0x0A0A0A;
    std::memset(layout_, 0, sizeof layout_);
    layout_[2] = width;
    layout_[3] = height;
    speed_[0] = speed_[1] = SettingSpeed();
    speed_[2] = 0;
    text_[0] = saved_[0] = '\0';
    mode_ = 0;
    sequence_ = -1;
    output_ = -1;
    picture_ = -1;
    // Has to follow the layout values above, because the pen is taken from the box's left and top,
    // and come before the saving below, so that the kept pen stands at the start.
    Reset();
    // A replay before any kept text replays an empty one with these settings.
    savedFont_ = font_;
    std::memcpy(savedColours_, colours_, sizeof savedColours_);
    std::memcpy(savedLayout_, layout_, sizeof savedLayout_);
    std::memcpy(savedSpeed_, speed_, sizeof savedSpeed_);
    return true;
}

// ---- setters

void CqMsgText::SetText(const char* text, bool save) {
    // Names are put in now, so a later change of a name does not alter this text or its replay.
    ExpandNames(text, text_, sizeof text_);
    Reset();
    // speed_ holds the base speed, the count reloaded at the start of a step and the running
    // countdown. Copying the base over both others drops what a /W or /w in the previous text had
    // left.
    speed_[1] = speed_[2] = speed_[0];
    if (!save) return;
    std::memcpy(saved_, text_, sizeof saved_);
    savedFont_ = font_;
    std::memcpy(savedColours_, colours_, sizeof savedColours_);
    std::memcpy(savedLayout_, layout_, sizeof savedLayout_);
    std::memcpy(savedSpeed_, speed_, sizeof savedSpeed_);
}

// Brings back the kept text with its colours, layout and speeds, ready for Step to type it from
// the start. Of the font only the size returns; face, weight and style stay as they are now, and
// the handle is rebuilt only when the size differs. The surface is not cleared.
void CqMsgText::Replay() {
    std::memcpy(text_, saved_, sizeof text_);
    if (savedFont_.lfHeight != font_.lfHeight || savedFont_.lfWidth != font_.lfWidth) {
        SetFontSize(savedFont_.lfWidth, savedFont_.lfHeight);
        CreateFont();
    }
    std::memcpy(colours_, savedColours_, sizeof colours_);
    std::memcpy(layout_, savedLayout_, sizeof savedLayout_);
    std::memcpy(speed_, savedSpeed_, sizeof speed_);
    pos_ = 0;
    indent_ = 0;
    choiceCount_ = 0;
    layout_[9] = 0;
}

void CqMsgText::SetColours(int32_t text, int32_t back, int32_t edge) {
    const int32_t v[3] = {text, back, edge};
    // The top byte is dropped because the drawing code sets it itself to mark opaque pixels.
    for (int i = 0; i < 3; ++i)
        if (v[i] != NUM_ANY) colours_[i] = static_cast<uint32_t>(v[i]) & 0xFFFFFFu;
}

void CqMsgText::SetLayout(const int32_t values[9]) {
    for (int i = 0; i < 8; ++i)
        if (values[i] != NUM_ANY) layout_[i] = values[i];
    // Unlike the other values this one has no "leave alone" case, so a caller must always pass the
    // limit it wants. Zero or less means no limit.
    layout_[8] = values[8];
}

void CqMsgText::SetSpeed(int32_t speed, int32_t reload, int32_t countdown) {
    const int32_t v[3] = {speed, reload, countdown};
    for (int i = 0; i < 3; ++i)
        if (v[i] != NUM_ANY) speed_[i] = v[i];
}

void CqMsgText::GetSpeed(int32_t out[3]) const { std::memcpy(out, speed_, sizeof speed_); }

// Only stores the description. Cell sizes and line steps follow it at once, but glyphs are drawn
// with the old handle until CreateFont runs, so the two calls belong together.
void CqMsgText::SetFont(const LOGFONTA& font) { font_ = font; }

// Compares only the parts whose mask bits are set; a mask of 0 matches any font.
bool CqMsgText::IsFont(const LOGFONTA& f, uint32_t mask) const {
    if ((mask & 1) && f.lfWidth != font_.lfWidth) return false;
    if ((mask & 2) && f.lfHeight != font_.lfHeight) return false;
    if ((mask & 4) && f.lfWeight != font_.lfWeight) return false;
    if ((mask & 8) && strncmp(f.lfFaceName, font_.lfFaceName, LF_FACESIZE) != 0) return false;
    if ((mask & 16) && (f.lfItalic != font_.lfItalic || f.lfUnderline != font_.lfUnderline ||
                        f.lfStrikeOut != font_.lfStrikeOut || f.lfCharSet != font_.lfCharSet))
        return false;
    return true;
}

// The width is that of half a cell: 12 by 24 makes cells of 24 by 24 pixels. As with SetFont,
// CreateFont must follow before glyphs change.
void CqMsgText::SetFontSize(int32_t width, int32_t height) {
    if (width != NUM_ANY) font_.lfWidth = std::clamp(width, 0, MT_FONT_MAX);
    if (height != NUM_ANY) font_.lfHeight = std::clamp(height, 0, MT_FONT_MAX);
}

bool CqMsgText::CreateFont() {
    if (hfont_) DeleteObject(hfont_);
    font_.lfFaceName[LF_FACESIZE - 1] = '\0';
    hfont_ = CreateFontIndirectA(&font_);
    return hfont_ != nullptr;
}

void CqMsgText::SetPictureFont(int32_t imageId, int32_t cellWidth, int32_t cellHeight) {
    if (imageId != NUM_ANY) picture_ = imageId;
    if (cellWidth != NUM_ANY) pictureCell_[0] = cellWidth;
    if (cellHeight != NUM_ANY) pictureCell_[1] = cellHeight;
}

// Hands out the object's own array, which the next /s overwrites and Release frees, so a caller
// that needs the records longer has to copy them.
int32_t CqMsgText::GetChoices(MsgChoice** records) {
    if (records) *records = choices_;
    return choices_ ? choiceCount_ : 0;
}

// ---- surface

void CqMsgText::Clear() {
    if (!surface_ || !surface_->Pixels()) return;
    // The background is written with a zero top byte, while glyph pixels later get 0xFF there.
    const uint32_t back = colours_[1] & 0xFFFFFFu;
    surface_->FillRect(surface_->Pixels(), surfaceRect_, surfaceRect_.right, back);
    surface_->FillRect(surface_->Backup(), surfaceRect_, surfaceRect_.right, back);
    surface_->PurgeBuffer(nullptr, true);
}

void CqMsgText::CopyTo(int32_t imageId, const GrRect* rect, uint32_t flags) {
    CqDOGr* target = qgapp.pDisp ? qgapp.pDisp->GetImage(imageId) : nullptr;
    if (!target || !surface_ || !surface_->Pixels() || !target->Pixels()) return;
    GrRect r = rect ? *rect : GrRect{0, 0, target->Width(), target->Height()};
    // The same rectangle serves for source and target, so a pixel keeps its coordinates. It is
    // clipped to both images before any pixel is touched.
    r = Intersect(Intersect(r, surfaceRect_), GrRect{0, 0, target->Width(), target->Height()});
    if (IsEmpty(r)) return;
    target->Blt(surface_->Pixels(), r, surfaceRect_.right, target->Pixels(), r, target->Width(), flags);
    // The target's backup is refreshed from the finished pixels and not from the text, so that it
    // also holds what lay under the keyed-out parts.
    if (target->Backup()) target->Blt(target->Pixels(), r, target->Width(), target->Backup(), r, target->Width(), 0);
}

void CqMsgText::FlushDirty() {
    if (output_ >= 0 && !IsEmpty(dirty_)) CopyTo(output_, &dirty_, BLT_ALPHA_KEY);
    // Emptied even when there is no output image, so old cells do not pile up for one that is set
    // later.
    dirty_ = GrRect{};
}

// ---- sound cues

bool CqMsgText::Skipping() const {
    // Both halves must agree: the mode bit of this text and the matching global flag.
    return ((mode_ & MT_READ) && (qgapp.dwFlags & SF_SKIP_READ)) ||
           ((mode_ & MT_SKIP_TO_CHOICE) && (qgapp.dwFlags & SF_STOP_AT_CHOICE));
}

// Turns a sound code into sequence steps and remembers the number of a played voice, which is done
// even without a sequence. The word must have a bit from 16 to 27 set, since group and channel are
// worked out from the lowest set bit.
void CqMsgText::QueueSound(uint32_t word, int32_t n) {
    // Words: play in bits 16-19, wait in 20-23, stop in 24-27; within a group B, R, A, V.
    int bit = 0;
    while (bit < 31 && !(word >> bit & 1)) ++bit;
    const int group = (bit - 16) / 4;
    static constexpr int kCategory[4] = {4, 6, 5, 7};
    static constexpr int kOpcode[3] = {1, 7, 2};
    const int category = kCategory[(bit - 16) % 4];
    // "/R5" has bit 17: group 0, category 6, operation 0x60000001. "/Vw" has bit 23: group 1,
    // category 7, operation 0x70000007.
    const int32_t operation = static_cast<int32_t>(static_cast<uint32_t>(category) << 28 | kOpcode[group]);
    if (group == 0 && category == 7) qgapp.nVoiceNo = n;
    // Two steps of four values each: the operation with its channel (category less 4) and number,
    // then a fixed one. Only play passes the number on.
    const int32_t steps[8] = {1, operation, category - 4, group == 0 ? n : 0, 1, 11, 0, 0};
    if (sequence_ >= 0 && TextSound().insertSteps) TextSound().insertSteps(sequence_, steps, 2);
}

void CqMsgText::StopSound() {
    if (sequence_ >= 0 && TextSound().stopAndClear) TextSound().stopAndClear(sequence_);
}

// ---- typing

void CqMsgText::NewLine(int32_t distance) {
    layout_[4] = layout_[0];
    layout_[5] = Sat(int64_t(layout_[5]) + distance);
    layout_[9] = 0;
}

// Makes room for one cell and leaves the pen where it goes, breaking the line where needed. False
// means the page is full and nothing may be drawn; the caller passes this up so that the token is
// read again.
bool CqMsgText::PlaceCell(int32_t cellW, int32_t cellH, bool lineStartRule, bool hanging) {
    const int32_t lineStep = Sat(int64_t(layout_[7]) + font_.lfHeight);
    const int32_t maximum = layout_[8];
    if (int64_t(layout_[4]) + cellW > layout_[2] || (maximum > 0 && layout_[9] > maximum)) NewLine(lineStep);
    // An ordinary character must leave room for one more cell, where closing punctuation can hang.
    // With cells of 24, no gap and the right edge at 480, an ordinary character at 456 breaks, as
    // 456 + 48 is 504, but a full stop fits there. With a limit of 20, an ordinary 21st character
    // breaks while a hanging one stays.
    if (lineStartRule && !hanging &&
        (int64_t(layout_[4]) + 2 * int64_t(cellW) + std::max(layout_[6], 0) > layout_[2] ||
         (maximum > 0 && layout_[9] >= maximum)))
        NewLine(lineStep);
    // A box lower than the cell still takes one line a page, so the text goes on.
    if (int64_t(layout_[5]) + cellH > layout_[3] && layout_[5] != layout_[1]) {
        // The pen returns to the top before the refusal, so the same token passes the test above
        // when it is tried again on the next page.
        layout_[4] = layout_[0];
        layout_[5] = layout_[1];
        layout_[9] = 0;
        return false;
    }
    // Lines inside a quotation start one cell in, under the first character after the bracket, and
    // the blank cell counts towards the limit. Done after the page test, so a refused cell is not
    // indented twice.
    if (layout_[4] == layout_[0] && (indent_ & 1)) {
        layout_[4] = Sat(int64_t(layout_[4]) + layout_[6] + cellW);
        layout_[9] = Sat(int64_t(layout_[9]) + 1);
    }
    return true;
}

void CqMsgText::Finish(const GrRect& cell) {
    JoinRect(&dirty_, Intersect(cell, surfaceRect_));
    layout_[4] = Sat(int64_t(layout_[4]) + layout_[6] + (cell.right - cell.left));
    layout_[9] = Sat(int64_t(layout_[9]) + 1);
}

// Lets GDI draw the character, stretches it to the cell, then works on the pixels to make them
// opaque and add the edge. Returns 0, or TC_PAGE_FULL with nothing drawn.
int32_t CqMsgText::DrawGlyph(const char* bytes, int count) {
    HDC dc = surface_->BitmapDC();
    SelectObject(dc, hfont_);
    // Ink of the transparent black would vanish: it is drawn in a stand-in and made opaque black.
    const bool blackInk = colours_[0] == 0;
    SetTextColor(dc, ToColorRef(blackInk ? kBlackInk : colours_[0]));
    SetBkColor(dc, ToColorRef(colours_[1]));
    SIZE size{};
    GetTextExtentPoint32A(dc, bytes, count, &size);
    // One-byte characters get the full cell as well, so the text stays on a grid whatever width
    // the font reports.
    const int32_t cellW = 2 * font_.lfWidth, cellH = font_.lfHeight;
    if (!PlaceCell(cellW, cellH, (mode_ & MT_LINE_START) != 0, IsHanging(bytes, count)))
        return static_cast<int32_t>(TC_PAGE_FULL);
    if ((mode_ & MT_BRACKET_INDENT) && count == 2) {
        // Set only after the cell was placed: a line that begins with the opening bracket is not
        // indented itself, and one that begins with the closing bracket still is.
        if (Is(bytes, kOpenBracket)) indent_ |= 1;
        else if (Is(bytes, kCloseBracket)) indent_ &= ~1u;
    }
    const int32_t x = layout_[4], y = layout_[5];
    const GrRect cell{x, y, Sat(int64_t(x) + cellW), Sat(int64_t(y) + cellH)};
    RECT opaque{x, y, Sat(int64_t(x) + size.cx), cell.bottom};
    ExtTextOutA(dc, x, y, ETO_OPAQUE, &opaque, bytes, static_cast<UINT>(count), nullptr);
    // A glyph measured 12 wide is spread over a 24 wide cell, and one that is too wide is squeezed
    // in.
    if (size.cx != cellW && size.cx > 0 && cellW > 0 && cellH > 0)
        StretchBlt(dc, x, y, cellW, cellH, dc, x, y, size.cx, cellH, SRCCOPY);

    const GrRect in = Intersect(cell, surfaceRect_);
    if (!IsEmpty(in)) {
        // Comes after the last GDI call and before the first pixel is read, the order
        // DrawPictureGlyph keeps as well.
        surface_->FeedbackBuffer(&in);
        uint32_t* px = surface_->Pixels();
        const int32_t pitch = surfaceRect_.right;
        for (int32_t yy = in.top; yy < in.bottom; ++yy)
            for (int32_t xx = in.left; xx < in.right; ++xx) {
                uint32_t& v = px[int64_t(yy) * pitch + xx];
                if (blackInk && (v & 0xFFFFFFu) == kBlackInk) v = 0xFF000000u;
                else if (v & 0xFFFFFFu) v |= 0xFF000000u;
            }
        const bool smooth = (mode_ & MT_SMOOTH) != 0;
        if (smooth) surface_->SmoothEdge(px, in, pitch);
        // An edge colour of 0 means no edge, so a black edge has to be given as something like
        // 0x010101.
        if (colours_[2] != 0) {
            const uint32_t textWord = 0xFF000000u | colours_[0];
            // Must match what the pass above left: a black background is still 0, any other colour
            // has become opaque.
            const uint32_t backWord = colours_[1] ? 0xFF000000u | colours_[1] : 0;
            const uint32_t edgeWord = 0xFF000000u | colours_[2];
            // The cell without its one-pixel border, so every neighbour lies in the cell.
            const GrRect inner = Intersect(GrRect{cell.left + 1, cell.top + 1, cell.right - 1, cell.bottom - 1}, in);
            for (int32_t yy = inner.top; yy < inner.bottom; ++yy)
                for (int32_t xx = inner.left; xx < inner.right; ++xx) {
                    uint32_t& v = px[int64_t(yy) * pitch + xx];
                    if (!smooth) {
                        // Without smoothing, glyph pixels have exactly the text colour, so each
                        // one paints the background pixels around it.
                        if (v != textWord) continue;
                        for (int dy = -1; dy <= 1; ++dy)
                            for (int dx = -1; dx <= 1; ++dx) {
                                uint32_t& n = px[int64_t(yy + dy) * pitch + xx + dx];
                                if ((dx || dy) && n == backWord) n = edgeWord;
                            }
                    } else if (v == backWord) {
                        bool near = false;
                        for (int dy = -1; dy <= 1 && !near; ++dy)
                            for (int dx = -1; dx <= 1; ++dx) {
                                uint32_t n = px[int64_t(yy + dy) * pitch + xx + dx];
                                // With smoothing, whatever is neither background nor edge counts
                                // as glyph. Leaving out the edge colour matters because the pass
                                // writes while it scans: a pixel just made edge would otherwise
                                // turn its neighbours into edge too, and the outline would spread.
                                if ((dx || dy) && n != backWord && n != edgeWord) near = true;
                            }
                        if (near) v = edgeWord;
                    }
                }
        }
    }
    Finish(cell);
    return 0;
}

// Draws picture n of the picture font into a cell of text size, under the same page-full rule as
// DrawGlyph. Without a usable picture the cell is filled with the background colour and still
// takes its place in the line.
int32_t CqMsgText::DrawPictureGlyph(int32_t n) {
    const int32_t cellW = 2 * font_.lfWidth, cellH = font_.lfHeight;
    if (!PlaceCell(cellW, cellH, false, false)) return static_cast<int32_t>(TC_PAGE_FULL);
    const int32_t x = layout_[4], y = layout_[5];
    const GrRect cell{x, y, Sat(int64_t(x) + cellW), Sat(int64_t(y) + cellH)};
    const GrRect in = Intersect(cell, surfaceRect_);
    CqDOGr* image = picture_ >= 0 && qgapp.pDisp ? qgapp.pDisp->GetImage(picture_) : nullptr;
    const int32_t pw = pictureCell_[0], ph = pictureCell_[1];
    const int32_t columns = image && pw > 0 ? image->Width() / pw : 0;
    int64_t sx = 0, sy = 0;
    if (columns > 0) {
        // Pictures are numbered row by row. With ten columns of 24 by 24, number 13 lies in column
        // 3 of row 1, at 72, 24.
        sx = int64_t(n % columns) * pw;
        sy = int64_t(n / columns) * ph;
    }
    // A number below the last full row fails here, which also keeps the 64-bit sy within range for
    // the cast further down.
    const bool source = image && image->BitmapDC() && columns > 0 && ph > 0 && sy + ph <= image->Height();
    if (!IsEmpty(in)) {
        uint32_t* px = surface_->Pixels();
        const int32_t pitch = surfaceRect_.right;
        if (source && cellW > 0 && cellH > 0) {
            StretchBlt(surface_->BitmapDC(), x, y, cellW, cellH, image->BitmapDC(), static_cast<int>(sx),
                       static_cast<int>(sy), pw, ph, SRCCOPY);
            surface_->FeedbackBuffer(&in);
            for (int32_t yy = in.top; yy < in.bottom; ++yy)
                for (int32_t xx = in.left; xx < in.right; ++xx) {
                    uint32_t& v = px[int64_t(yy) * pitch + xx];
                    if (v & 0xFFFFFFu) v |= 0xFF000000u;
                }
        } else {
            const uint32_t back = colours_[1];
            surface_->FillRect(px, in, pitch, back ? 0xFF000000u | back : 0);
        }
    }
    Finish(cell);
    return 0;
}

// Reads the n lines that follow the /s code and records for each its text and the rectangle it
// would fill, without drawing. It relies on Step having moved pos_ past the code, and on Execute
// having checked that n fits the array. Pages, the line-start rule and bracket indents play no
// part here.
void CqMsgText::LayoutChoices(int32_t n) {
    choiceCount_ = n;
    // Waits, sounds and marks are not run while measuring, and a nested /s is left out too, so
    // this method does not enter itself. Codes for colour, font and pen do run, as they affect the
    // lines that follow.
    const uint32_t kept = ~(TC_KEY | TC_RELOAD | TC_WAIT | TC_CLICK | TC_CHOICES | TC_SOUND_MASK | TC_MARK);
    for (int32_t i = 0; i < n; ++i) {
        MsgChoice& c = choices_[i];
        char line[MT_TEXT_SIZE] = {};
        size_t length = 0;
        GrRect rect{};
        Token t;
        while (Parse(text_ + pos_, &t)) {
            Append(line, sizeof line, &length, text_ + pos_, static_cast<size_t>(t.length));
            pos_ += t.length;
            if (t.character || t.word == TC_PICTURE) {
                const int32_t cellW = 2 * font_.lfWidth, cellH = font_.lfHeight;
                if (int64_t(layout_[4]) + cellW > layout_[2] || (layout_[8] > 0 && layout_[9] > layout_[8]))
                    NewLine(Sat(int64_t(layout_[7]) + font_.lfHeight));
                const int32_t x = layout_[4], y = layout_[5];
                JoinRect(&rect, GrRect{x, y, Sat(int64_t(x) + cellW), Sat(int64_t(y) + cellH)});
                layout_[4] = Sat(int64_t(x) + layout_[6] + cellW);
                layout_[9] = Sat(int64_t(layout_[9]) + 1);
                continue;
            }
            if (t.word == TC_NEWLINE) {
                Execute(t);
                break;
            }
            if (t.word & kept) Execute(t);
        }
        c.size = GrRect{0, 0, rect.right - rect.left, rect.bottom - rect.top};
        c.position = rect;
        // Five bytes shorter so that the codes added below still fit: at most MT_TEXT_SIZE - 6
        // characters, 3 for "/W0" and 3 for "/T" with its terminator come to MT_TEXT_SIZE.
        char stripped[MT_TEXT_SIZE - 5];
        StripCodes(line, stripped, sizeof stripped, TC_CHOICE_STRIP);
        // "/W0" sets the reload and the countdown to 0, so a choice played as a text of its own
        // appears in one step, and "/T" ends it.
        std::memcpy(c.text, "/W0", 3);
        const size_t s = std::strlen(stripped);
        std::memcpy(c.text + 3, stripped, s);
        std::memcpy(c.text + 3 + s, "/T", 3);
    }
}

// Carries out one code. Zero lets Step read on at once; anything else ends the step and tells the
// caller what to wait for or act on.
int32_t CqMsgText::Execute(const Token& t) {
    const int32_t n = t.n[0];
    const int32_t lineStep = Sat(int64_t(layout_[7]) + font_.lfHeight);
    switch (t.word) {
    case TC_NEWLINE: NewLine(lineStep); return 0;
    case TC_HALFLINE: NewLine(lineStep / 2); return 0;
    case TC_PEN:
        // Each axis is checked by itself: with a box from 10 to 400, "/p500,20" puts x back to 10
        // but may still accept y.
        layout_[4] = layout_[0] <= t.n[0] && t.n[0] < layout_[2] ? t.n[0] : layout_[0];
        layout_[5] = layout_[1] <= t.n[1] && t.n[1] < layout_[3] ? t.n[1] : layout_[1];
        layout_[9] = 0;
        return 0;
    case TC_CLEAR:
        Clear();
        // Copied whole and without the alpha key, so that the empty background replaces the old
        // text in the output.
        if (output_ >= 0) CopyTo(output_, nullptr, 0);
        return 0;
    case TC_KEY: return Skipping() || (mode_ & MT_NO_KEY_WAIT) ? 0 : static_cast<int32_t>(TC_KEY);
    case TC_RELOAD:
        // Lasts for the rest of the text, while /w below touches only the running countdown. After
        // "/w30" the next 30 calls of Step return 0, and the one after that reads on at the old
        // speed.
        speed_[1] = speed_[2] = n;
        return n ? static_cast<int32_t>(TC_RELOAD) : 0;
    case TC_WAIT:
        speed_[2] = n;
        return n ? static_cast<int32_t>(TC_WAIT) : 0;
    case TC_CLICK:
        if (n == 0) mode_ |= MT_CLICK_PAGE;
        else mode_ &= ~MT_CLICK_PAGE;
        return 0;
    case TC_COLOR_ROW:
        // Rows outside the table leave the colours alone.
        if (n < 16) std::memcpy(colours_, kColourRows[n], sizeof colours_);
        return 0;
    case TC_FONT_SIZE:
        SetFontSize(t.n[0], t.n[1]);
        CreateFont();
        return 0;
    case TC_COLORS:
        for (int k = 0; k < 3; ++k)
            colours_[k] = uint32_t(t.n[3 * k] & 0xFF) << 16 | uint32_t(t.n[3 * k + 1] & 0xFF) << 8 |
                          uint32_t(t.n[3 * k + 2] & 0xFF);
        return 0;
    case TC_CHOICES:
        // Too many choices make the code do nothing, and the lines after it are then typed as
        // ordinary text.
        if (n >= MT_CHOICE_MAX) return 0;
        LayoutChoices(n);
        return static_cast<int32_t>(TC_CHOICES);
    case TC_END: return static_cast<int32_t>(TC_END);
    default:
        if (t.word & TC_SOUND_MASK) {
            // While skipping, stops and waits are dropped along with plays, so no caller is left
            // waiting for a sound.
            if (Skipping()) return 0;
            QueueSound(t.word, n);
            return (t.word & TC_SOUND_WAIT_MASK) ? static_cast<int32_t>(t.word) : 0;
        }
        return 0;  // /d left over, /f, an unknown /F
    }
}

// Call it once per tick. A positive countdown only runs down; otherwise tokens are read until a
// glyph is drawn at a speed above 0, a code returns a status or the text ends. With a speed of 2 a
// glyph appears on every third call, and with 0 the text runs on to the next status. TEXT_DONE is
// returned again on further calls at the end.
int32_t CqMsgText::Step() {
    if (!surface_ || !hfont_ || !surface_->BitmapDC()) return TEXT_DONE;
    if (speed_[2] > 0) {
        --speed_[2];
        return 0;
    }
    // Reloaded before any token is read, so that a /w or /W in this step can replace the value.
    speed_[2] = speed_[1];
    dirty_ = GrRect{};
    int32_t status = 0;
    Token t;
    for (;;) {
        if (pos_ >= MT_TEXT_SIZE || !Parse(text_ + pos_, &t)) {
            FlushDirty();
            return TEXT_DONE;
        }
        if (t.character || t.word == TC_PICTURE) {
            int32_t r = t.character ? DrawGlyph(text_ + pos_, t.length) : DrawPictureGlyph(t.n[0]);
            if (r) {  // page full: the glyph is drawn first on the next page
                status = r;
                break;
            }
            pos_ += t.length;
            if (speed_[2] > 0) break;
            continue;
        }
        // Moved on before the code runs, because LayoutChoices reads the choice lines from pos_
        // and the next step must not meet the same code again.
        pos_ += t.length;
        // Keeps the latest code and its first three numbers, including codes that return 0.
        status_[0] = static_cast<int32_t>(t.word);
        std::memcpy(status_ + 1, t.n, 3 * sizeof(int32_t));
        status = Execute(t);
        if (status) break;
    }
    FlushDirty();
    return status;
}
