// What the message windows of both spaces share: a text layer typing into the window's board
// image, the waits the text asks for (keys, sounds, choices), the backlog, and the main and
// second nodes that draw the window, stepped and moved through the operations each space gives.
#pragma once
#include <cstdint>

#include "core/CqObj.h"
#include "display/CqMotion.h"

class CqMsgText;
class CqTHst;
struct MsgChoice;

// Window flags beyond the node's.
constexpr uint32_t MW_TEXT_SET = 0x4;
// Attribute word beyond the text layer's mode bits.
enum : uint32_t {
    MW_WAIT_MASK = 0xF0,
    MW_WAIT_KEY = 0x10,
    MW_WAIT_CHOICE = 0x30,
    MW_CHOICE_IDLE = 0x100000,    // do not set the choice windows running
    MW_CHOICE_NO_HOVER = 0x200000,
    MW_CHOICE_KEEP = 0x400000,
    MW_CHOICE_SCRIPT = 0x800000,  // the script makes the choice windows
    MW_CHOICE_BITS = 0xF00000,
};
// Window states.
enum : int32_t { MW_TEXT = 0, MW_KEY_WAIT = 1, MW_SOUND_WAIT = 2, MW_CHOICES = 3, MW_IDLE = 4 };
// Cursor shapes.
constexpr uint32_t CURSOR_NORMAL = 0x80000000u;
constexpr uint32_t CURSOR_KEY_WAIT = 0x80000001u;
constexpr uint32_t CURSOR_CHOICE = 0x80000002u;

// Display messages of the message windows.
enum : int {
    DM_FONT_SIZE = 81,
    DM_TEXT_COLORS = 82,
    DM_TEXT_LAYOUT = 83,
    DM_WINDOW_SPRITE = 84,
    DM_SOUND_QUEUE = 85,
    DM_BACKLOG = 86,
    DM_CHOICE_PARAMS = 87,
    DM_PICTURE_FONT = 88,
    DM_SET_TEXT = 89,
    DM_REPLAY = 90,
    DM_SHOW_BACKLOG = 91,
    DM_BACKLOG_COUNT = 92,
    DM_BACKLOG_ENTRY = 93,
    DM_CHOICE_RESULT = 94,
    DM_CHOICE = 95,
};

class CqMsgWin : public CqObj {
public:
    ~CqMsgWin() override;

    int32_t Message(int code, CqObjParam* block) override;
    void DevInvalidate(int mode) override;
    bool DevRestore(int mode) override;

    CqMsgText* Text() { return text_; }
    CqTHst* Backlog() { return backlog_; }
    int32_t State() const { return state_[0]; }

protected:
    // Takes the main node; kind is the top byte of the flags.
    CqMsgWin(CqMotion* node, uint32_t kind);

    // The space's own handling of a message, before the shared one; false leaves it to that.
    virtual bool KindMessage(int code, CqObjParam* block) = 0;
    // The main node on the board image for the text rectangle of width x height (message 31).
    virtual void SetupNode(const CqObjParam* block, int32_t image, int32_t width, int32_t height) = 0;
    virtual void StepNode(CqMotion* node) = 0;
    virtual void NodeDevInvalidate(CqMotion* node, int mode) = 0;
    virtual bool NodeDevRestore(CqMotion* node, int mode) = 0;
    // The window of choice record c at id with its image at image id.
    virtual void MakeChoice(int32_t id, int32_t image, MsgChoice& c, uint32_t flags) = 0;

    // Forwards an animation message to a node with the window's flags and takes them back.
    void Forward(CqMotion* node, int code, CqObjParam* b);

    CqMotion* node_;
    CqMotion* second_ = nullptr;

private:
    int32_t Create(CqObjParam* b);
    int32_t Update();
    bool Clicked() const;
    void ApplySettings();
    void SetState(int32_t state, int32_t sub, int32_t pageFull);
    void SetCursor(uint32_t word);
    bool StepText();
    bool KeyWait();
    bool SoundWait();
    bool ChoiceState();
    void StartText();

    uint32_t kind_;
    CqMsgText* text_ = nullptr;
    int32_t state_[4] = {};  // state, sub-state, page-full flag, 0
    CqTHst* backlog_ = nullptr;
    // base id, frames before, frames after, hovered, chosen
    int32_t choice_[5] = {0, 0, 0, -1, -1};
    int32_t counter_ = 0;
    int32_t choiceCount_ = 0;  // the choice windows made for the current /s
};
