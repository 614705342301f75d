/*
 * Runs a message window as a per-frame state machine laid over the nodes that draw it. OM_RUN
 * leads to Update, which runs the handler for state_[0] and then steps the second and main nodes.
 * Typing is the resting state: the status word from the text layer's Step moves the window into a
 * key, sound or choice wait, and each wait leads back to typing. Messages other than creation go
 * first to the derived class through KindMessage, then to the shared switch. flags_ travels
 * through the nodes and attr_ through the text layer, and their changes are taken back.
 */
#include "display/CqMsgWin.h"

#include <cstring>

#include "core/CqIpt.h"
#include "core/helpers.h"
#include "core/qgapp.h"
#include "display/CqDOGr.h"
#include "display/CqDOTable.h"
#include "display/CqDisp.h"
#include "display/CqMsgText.h"
#include "display/CqTHst.h"
#include "display/vertex.h"

namespace {

// The track bits a node keeps running on its own.
constexpr uint32_t kTrackBits = 0x7C3F0u;

}  // namespace

// Takes ownership of node, which must not be null because Init is called on it at once.
CqMsgWin::CqMsgWin(CqMotion* node, uint32_t kind) : node_(node), kind_(kind) { node_->Init(this); }

CqMsgWin::~CqMsgWin() {
    delete backlog_;
    delete node_;
    delete second_;
    delete text_;
}

void CqMsgWin::DevInvalidate(int mode) {
    if (second_) NodeDevInvalidate(second_, mode);
    NodeDevInvalidate(node_, mode);
}

// The second node is restored first, and its failure ends the call before the main node is tried.
bool CqMsgWin::DevRestore(int mode) {
    if (second_ && !NodeDevRestore(second_, mode)) return false;
    return NodeDevRestore(node_, mode);
}

// When a message goes to both nodes, the second is served first, so the flags it leaves behind are
// what the main node starts from.
void CqMsgWin::Forward(CqMotion* node, int code, CqObjParam* b) {
    node->SetFlags(flags_);
    node->AnimMessage(code, b);
    flags_ = node->GetFlags();
}

// Each change of state goes through here, so a wait begins at sub-state 0, where its one-time
// setup is done.
void CqMsgWin::SetState(int32_t state, int32_t sub, int32_t pageFull) {
    state_[0] = state;
    state_[1] = sub;
    state_[2] = pageFull;
    state_[3] = 0;
}

void CqMsgWin::StartText() {
    flags_ |= MW_TEXT_SET;
    SetState(MW_TEXT, 0, 0);
}

void CqMsgWin::SetCursor(uint32_t word) {
    if (qgapp.pIpt) qgapp.pIpt->SelectCursor(word);
}

bool CqMsgWin::Clicked() const {
    if (!qgapp.pIpt) return false;
    int32_t r[4];
    qgapp.pIpt->GetResults(0, r);
    return r[IPT_LEFT] >= 0;
}

// Returns 0 only when the board image cannot be made, and then the node and the old text layer are
// still untouched.
int32_t CqMsgWin::Create(CqObjParam* b) {
    const float* rect = b->vec[0];
    const int32_t width = TruncInt(rect[2] - rect[0]);
    const int32_t height = TruncInt(rect[3] - rect[1]);
    const int32_t image = b->arg[0];
    if (image >= 0) {
        CqDOGr* g = qgapp.pDisp ? qgapp.pDisp->GetImage(image) : nullptr;
        // An existing image is reused if it is at least as large as the rectangle in both
        // directions; a 640 x 100 image is replaced for a 640 x 120 window.
        if (!g || g->Width() < width || g->Height() < height) {
            if (!qgapp.pDisp || !qgapp.pDisp->CreateImage(image, width, height, GR_COPY_TEXTURE)) return 0;
        }
    }
    SetupNode(b, image, width, height);
    delete text_;
    text_ = new CqMsgText;
    if (text_->Initialize(width, height)) {
        text_->SetOutput(image);
    } else {
        // The window still exists without a text layer, so the other methods must test text_ for
        // null before using it.
        delete text_;
        text_ = nullptr;
    }
    flags_ = (flags_ & 0x70000000u) | CreateFlags(b->arg[1]) | kind_;
    return 1;
}

// Returns 0 only for a window marked MF_DELETE. One without MF_RUN steps neither its text nor its
// nodes.
int32_t CqMsgWin::Update() {
    if (flags_ & MF_DELETE) return 0;
    if (!(flags_ & MF_RUN)) return 1;
    // MF_PAUSE holds back only the text state; the nodes are still stepped and find the flag in
    // the word they are given.
    if (!(flags_ & MF_PAUSE)) {
        bool go = true;
        switch (state_[0]) {
        case MW_TEXT: go = StepText(); break;
        case MW_KEY_WAIT: go = KeyWait(); break;
        case MW_SOUND_WAIT: go = SoundWait(); break;
        case MW_CHOICES: go = ChoiceState(); break;
        default: break;
        }
        if (!go) return 1;
    }
    // The second node's running tracks stay set, so that its own tweens go on.
    uint32_t secondTracks = 0;
    if (second_) {
        second_->SetFlags(flags_);
        StepNode(second_);
        secondTracks = second_->GetFlags() & kTrackBits;
    }
    // The main node's result replaces flags_, so a track that has ended there but still runs on
    // the second node keeps its bit only through secondTracks.
    node_->SetFlags(flags_);
    StepNode(node_);
    flags_ = node_->GetFlags() | secondTracks;
    return 1;
}

// Called while typing and at the start of a wait, so a changed setting or a skip takes effect in
// the middle of a text.
void CqMsgWin::ApplySettings() {
    if (!text_) return;
    if ((attr_ & MT_SETTING_SPEED) && (qgapp.dwFlags & SF_TEXT_SPEED_CHANGED)) {
        int32_t speed[3];
        text_->GetSpeed(speed);
        const int32_t setting = CqMsgText::SettingSpeed();
        // The countdown is kept, so the character now being waited for still arrives on the old
        // schedule.
        if (speed[0] != setting) text_->SetSpeed(setting, setting, NUM_ANY);
    }
    if (attr_ & MT_SETTING_FACE) {
        const LOGFONTA& f = text_->GetFont();
        if (strncmp(f.lfFaceName, qgapp.lfText.lfFaceName, LF_FACESIZE) != 0) {
            LOGFONTA changed = f;
            std::memcpy(changed.lfFaceName, qgapp.lfText.lfFaceName, LF_FACESIZE);
            text_->SetFont(changed);
            text_->CreateFont();
        }
    }
    const bool skip = ((attr_ & MT_CLICK_PAGE) && Clicked()) ||
                      ((attr_ & MT_READ) && (qgapp.dwFlags & SF_SKIP_READ)) ||
                      ((attr_ & MT_SKIP_TO_CHOICE) && (qgapp.dwFlags & SF_STOP_AT_CHOICE));
    // Skipping zeroes the reload and the countdown but keeps the speed value. SoundWait later
    // reads the zero reload as a sign not to wait at all.
    if (skip || (qgapp.dwFlags & SF_BACKLOG)) {
        text_->SetSpeed(NUM_ANY, 0, 0);
        text_->StopSound();
    }
}

bool CqMsgWin::StepText() {
    if (!text_ || !text_->Text()[0]) return true;
    ApplySettings();
    // The mode word is lent to the text layer and read back after Step, so bits that Step changes
    // are not lost.
    text_->SetMode(attr_);
    const int32_t status = text_->Step();
    attr_ = text_->GetMode();
    // The status is compared as a whole word. Zero, or a code not listed here, leaves the window
    // typing.
    switch (static_cast<uint32_t>(status)) {
    case TC_PAGE_FULL: SetState(MW_KEY_WAIT, 0, 1); break;
    case TC_KEY: SetState(MW_KEY_WAIT, 0, 0); break;
    case TC_WAIT_BGM: case TC_WAIT_SER: case TC_WAIT_SE: case TC_WAIT_VOICE: SetState(MW_SOUND_WAIT, 0, 0); break;
    case TC_CHOICES: SetState(MW_CHOICES, 0, 0); break;
    // MW_IDLE has no handler in Update, so typing rests until StartText sets the state again.
    case TC_END: SetState(MW_IDLE, 0, 0); break;
    case static_cast<uint32_t>(TEXT_DONE):
        // Once, when the text runs out; later frames leave the sequence to the script.
        if (flags_ & MW_TEXT_SET) text_->StopSound();
        flags_ &= ~MW_TEXT_SET;
        break;
    default: break;
    }
    return true;
}

bool CqMsgWin::KeyWait() {
    // The first frame only sets up the wait, so a click can end it on the following frame at the
    // earliest.
    if (state_[1] == 0) {
        ApplySettings();
        SetCursor(CURSOR_KEY_WAIT);
        attr_ = (attr_ & ~MW_WAIT_MASK) | MW_WAIT_KEY;
        state_[1] = 1;
        return true;
    }
    ApplySettings();
    const bool ends = Clicked() || ((attr_ & MT_READ) && (qgapp.dwFlags & SF_SKIP_READ)) ||
                      ((attr_ & MT_SKIP_TO_CHOICE) && (qgapp.dwFlags & SF_STOP_AT_CHOICE));
    if (!ends) return true;
    // ApplySettings reads the same left-button result under MT_CLICK_PAGE, so the click that ended
    // this wait must not linger and hurry the next page.
    if (qgapp.pIpt) qgapp.pIpt->ResetResults();
    SetCursor(CURSOR_NORMAL);
    if (text_) {
        // Only a full page is wiped; after a plain key code the typing goes on below the existing
        // text. Clear works on the private surface, so CopyTo is needed to remove the old page
        // from the board image.
        if (state_[2]) {
            text_->Clear();
            text_->CopyTo(text_->Output(), nullptr, 0);
        }
        int32_t speed[3];
        text_->GetSpeed(speed);
        // The countdown restarts from the reload value, so the next character comes after a full
        // interval.
        text_->SetSpeed(NUM_ANY, NUM_ANY, speed[1]);
    }
    SetState(MW_TEXT, 0, 0);
    attr_ &= ~MW_WAIT_MASK;
    return true;
}

bool CqMsgWin::SoundWait() {
    if (!text_) {
        SetState(MW_TEXT, 0, 0);
        return true;
    }
    if (state_[1] == 0) {
        ApplySettings();
        int32_t speed[3];
        text_->GetSpeed(speed);
        // With a zero reload, as left by skipping, or with no sequence to watch, the wait is
        // dropped and typing resumes next frame.
        if (speed[1] != 0 && text_->SoundSequence() >= 0) {
            state_[1] = 1;
        } else {
            text_->SetSpeed(NUM_ANY, NUM_ANY, 0);
            SetState(MW_TEXT, 0, 0);
        }
        return true;
    }
    // A click ends the wait without asking the sequence. With the hook unset the operation counts
    // as 0, which also ends it.
    if (!Clicked()) {
        const TextSoundHooks& s = TextSound();
        const uint32_t operation = s.currentOperation ? s.currentOperation(text_->SoundSequence()) : 0;
        if ((operation & 0xF) == 7) return true;
    }
    text_->SetSpeed(NUM_ANY, NUM_ANY, 1);
    text_->StopSound();
    SetState(MW_TEXT, 0, 0);
    attr_ &= ~MW_WAIT_MASK;
    return true;
}

// Sub-states run in order: 0 makes the windows, 1 waits for them and the lead-in frames, 2 tracks
// the cursor, 3 counts the frames after the choice, 4 cleans up and resumes typing.
bool CqMsgWin::ChoiceState() {
    CqDisp* d = qgapp.pDisp;
    if (!d || !text_) {
        SetState(MW_TEXT, 0, 0);
        return true;
    }
    const int32_t own = d->IdOf(this);
    const int32_t base = choice_[0];
    auto mine = [&](int64_t id) { return id == own; };
    switch (state_[1]) {
    case 0: {
        MsgChoice* records = nullptr;
        const int32_t n = text_->GetChoices(&records);
        choiceCount_ = n;
        // A base off the table would never hold a window to wait for: the text goes on.
        if (base < 0 || base >= DISP_TABLE_SIZE) {
            SetState(MW_TEXT, 0, 0);
            return true;
        }
        if (!(attr_ & MW_CHOICE_SCRIPT)) {
            const uint32_t flags = (flags_ & MF_SECOND_IMAGE) | MF_KEEP_QUADS | MF_RECTS;
            for (int32_t i = 0; i < n; ++i) {
                // Windows take n ids from the base and their images the next n: base 100 with 3
                // choices gives windows 100 to 102 and images 103 to 105. The sums are 64-bit so
                // that they cannot overflow before the range test.
                const int64_t id = int64_t(base) + i, image = int64_t(base) + n + i;
                // A choice never replaces its own parent.
                if (mine(id) || mine(image) || id > INT32_MAX || image > INT32_MAX) continue;
                MsgChoice& c = records[i];
                MakeChoice(static_cast<int32_t>(id), static_cast<int32_t>(image), c, flags);
                // The choice window gets this window's font cell and picture font before its text,
                // so they are in place when the text is set.
                d->SetTextFontSize(static_cast<int32_t>(id), text_->FontWidth(), text_->FontHeight());
                if (text_->PictureImage() >= 0)
                    d->SetPictureFont(static_cast<int32_t>(id), text_->PictureImage(), text_->PictureCellWidth(),
                                      text_->PictureCellHeight());
                d->SetText(static_cast<int32_t>(id), c.text);
                if (!(attr_ & MW_CHOICE_IDLE)) d->SetActive(static_cast<int32_t>(id), true);
            }
        }
        // Forgets the previous result, so DM_CHOICE_RESULT reports -1 until the cursor or a click
        // picks something.
        choice_[3] = choice_[4] = -1;
        counter_ = choice_[1];
        state_[1] = 1;
        return true;
    }
    case 1:
        // The lead-in starts counting only once the first choice window exists, which matters when
        // the script makes the windows. A count of 3 passes on the third such frame; 0 and 1 both
        // pass on the first.
        if (!d->GetObject(base)) return true;
        if (counter_ > 0) --counter_;
        if (counter_ > 0) return true;
        SetCursor(CURSOR_CHOICE);
        attr_ = (attr_ & ~MW_WAIT_MASK) | MW_WAIT_CHOICE;
        state_[1] = 2;
        return true;
    case 2: {
        const POINT cursor = qgapp.pIpt ? qgapp.pIpt->GetCursorPos() : POINT{-1, -1};
        int32_t hovered = -1;
        // Stops at the first hit, so where choices overlap the lowest index wins. A window without
        // quads cannot be hovered.
        for (int32_t i = 0; i < choiceCount_ && hovered < 0; ++i) {
            int32_t quad[16] = {};
            if (!d->GetQuads(base + i, quad, nullptr)) continue;
            PolygonVertex v[4];
            std::memcpy(v, quad, sizeof v);
            if (InsideConvexPolygon(cursor.x, cursor.y, v, 4)) hovered = i;
        }
        if (!(attr_ & MW_CHOICE_NO_HOVER)) {
            static constexpr int32_t kGrey[4] = {128, 128, 128, 255}, kWhite[4] = {255, 255, 255, 255};
            for (int32_t i = 0; i < choiceCount_; ++i) {
                if (mine(int64_t(base) + i)) continue;
                const bool on = i == hovered;
                // Sent for every choice on each frame: the hovered one goes from grey to white,
                // the rest from white to grey.
                d->TweenColor(base + i, on ? kGrey : kWhite, on ? kWhite : kGrey, 1, 0);
            }
        }
        // Stored even when it is -1, so a script polling the result sees the cursor leave a
        // choice.
        choice_[3] = hovered;
        if (hovered >= 0 && Clicked()) {
            choice_[4] = hovered;
            counter_ = choice_[2];
            attr_ &= ~MW_WAIT_MASK;
            state_[1] = 3;
        }
        return true;
    }
    case 3:
        if (counter_ > 0) --counter_;
        if (counter_ > 0) return true;
        SetCursor(CURSOR_NORMAL);
        state_[1] = 4;
        return true;
    default:
        if (!(attr_ & MW_CHOICE_KEEP)) {
            CqObjParam p{};
            for (int32_t i = 0; i < choiceCount_; ++i) {
                // Uses the same id layout as the creation step, so choiceCount_ must not change in
                // between. The window's own id is skipped here too.
                const int64_t id = int64_t(base) + i, image = int64_t(base) + choiceCount_ + i;
                if (!mine(id) && id <= INT32_MAX) d->Dispatch(static_cast<int32_t>(id), 0, &p);
                if (!mine(image) && image <= INT32_MAX) d->Dispatch(static_cast<int32_t>(image), 0, &p);
            }
        }
        SetState(MW_TEXT, 0, 0);
        return true;
    }
}

int32_t CqMsgWin::Message(int code, CqObjParam* b) {
    // Handled before the null test because a frame step needs no block; creation without one
    // fails.
    if (code == OM_RUN) return Update();
    if (!b) return code == OM_CREATE ? 0 : 1;
    if (code != OM_CREATE && KindMessage(code, b)) return 1;
    switch (code) {
    case OM_CREATE: return Create(b);
    case DM_IMAGE_IDS:
        if (second_) Forward(second_, code, b);
        // Set after forwarding, since Forward overwrites flags_ with the node's word.
        flags_ |= MF_RECTS;
        return 1;
    case DM_POSITION: case DM_ROTATION: case DM_SCALE: case DM_COLOR:
    case DM_SHAKE: case DM_FLASH: case DM_BLINK: case DM_STOP:
        if (second_) Forward(second_, code, b);
        Forward(node_, code, b);
        return 1;
    // A query to the main node alone, with no exchange of flags.
    case DM_GET_POSITION: node_->AnimMessage(code, b); return 1;
    case DM_TRACE: case DM_FOLLOW: Forward(node_, code, b); return 1;
    case DM_PAUSE:
        if (b->ret[0]) flags_ |= MF_PAUSE;
        else flags_ &= ~MF_PAUSE;
        return 1;
    case DM_FONT_SIZE:
        if (text_) {
            text_->SetFontSize(b->arg[0], b->arg[1]);
            text_->CreateFont();
        }
        return 1;
    case DM_TEXT_COLORS:
        if (text_) text_->SetColours(b->arg[0], b->arg[1], b->arg[2]);
        return 1;
    case DM_TEXT_LAYOUT:
        if (text_) {
            // Gathers the scattered arguments into the order SetLayout expects: box, pen, spacing,
            // line spacing, maximum.
            const int32_t v[9] = {b->arg[0], b->arg[1], b->arg[2], b->arg[3], b->arg[4],
                                  b->arg[5], b->arg[8], b->arg[9], b->arg[12]};
            text_->SetLayout(v);
        }
        return 1;
    case DM_SOUND_QUEUE:
        if (text_) text_->SetSoundSequence(b->ret[0]);
        return 1;
    case DM_BACKLOG:
        // A new backlog replaces the old one, whose entries are lost.
        delete backlog_;
        backlog_ = new CqTHst(b->ret[0]);
        return 1;
    case DM_CHOICE_PARAMS:
        if (b->ret[0] >= DISP_TABLE_SIZE) return 0;
        attr_ = (attr_ & ~MW_CHOICE_BITS) | (static_cast<uint32_t>(b->ret[1]) & MW_CHOICE_BITS);
        if (b->ret[0] >= 0) {
            choice_[0] = b->ret[0];
        } else {
            const int32_t own = qgapp.pDisp ? qgapp.pDisp->IdOf(this) : -1;
            // A negative base means the ids right after this window: window 20 gets choices from
            // 21. If that runs off the table, ChoiceState refuses it and the text goes on.
            choice_[0] = own + 1;
        }
        choice_[1] = b->ret[2];
        choice_[2] = b->ret[3];
        choice_[3] = choice_[4] = -1;
        return 1;
    case DM_PICTURE_FONT:
        if (text_) text_->SetPictureFont(b->arg[0], b->arg[4], b->arg[5]);
        return 1;
    case DM_SET_TEXT: {
        const char* t = static_cast<const char*>(b->ptr[0]);
        if (!text_ || !t) return 1;
        text_->SetText(t, true);
        StartText();
        if (backlog_) {
            char stripped[MT_TEXT_SIZE];
            // The entry is taken from the text as the layer now holds it, so SetText must come
            // first; the voices are collected from the caller's string.
            CqMsgText::StripCodes(text_->Text(), stripped, sizeof stripped, TC_BACKLOG_STRIP);
            int32_t voices[MT_VOICE_MAX];
            CqMsgText::CollectVoices(t, voices);
            backlog_->Set(stripped, voices);
        }
        return 1;
    }
    case DM_REPLAY:
        if (text_) {
            text_->Replay();
            StartText();
        }
        return 1;
    case DM_SHOW_BACKLOG: {
        if (!text_ || !backlog_) return 1;
        char entry[MT_TEXT_SIZE];
        // An entry that cannot be read leaves the current page as it is, because nothing has been
        // cleared yet.
        if (!backlog_->Get(b->ret[0], entry, sizeof entry, nullptr)) return 1;
        text_->Clear();
        text_->CopyTo(text_->Output(), nullptr, 0);
        // Shown without saving, unlike DM_SET_TEXT, and not added to the backlog again.
        text_->SetText(entry, false);
        StartText();
        return 1;
    }
    case DM_BACKLOG_COUNT: b->ret[0] = backlog_ ? backlog_->Count() : 0; return 1;
    case DM_BACKLOG_ENTRY:
        b->ret[1] = -1;
        if (backlog_) backlog_->Get(b->ret[0], b->text, sizeof b->text, b->ret + 8);
        return 1;
    case DM_CHOICE_RESULT:
        b->ret[0] = choice_[4];
        b->ret[1] = choice_[3];
        return 1;
    case DM_CHOICE: {
        if (!text_) return 1;
        MsgChoice* records = nullptr;
        const int32_t n = text_->GetChoices(&records);
        const int32_t i = b->ret[0];
        if (i < 0 || i >= n) return 1;
        const MsgChoice& c = records[i];
        // The buffer at ptr[0] must have room for the text and its terminator, up to MT_TEXT_SIZE
        // bytes; a null pointer asks for the rectangles only.
        if (b->ptr[0]) std::memcpy(b->ptr[0], c.text, std::strlen(c.text) + 1);
        const GrRect* r[2] = {&c.size, &c.position};
        for (int k = 0; k < 2; ++k) {
            // The size goes to ret[0] to ret[3] and the position to ret[8] to ret[11]. This
            // overwrites the requested index, which was read beforehand.
            b->ret[8 * k] = r[k]->left;
            b->ret[8 * k + 1] = r[k]->top;
            b->ret[8 * k + 2] = r[k]->right;
            b->ret[8 * k + 3] = r[k]->bottom;
        }
        return 1;
    }
    default: return 1;
    }
}
