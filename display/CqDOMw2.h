// Display type 4: a message window in screen space. A sprite node shows the board image that
// the window's text layer types into; an optional second node shows a frame or background.
// The window runs the waits the text asks for (keys, sounds, choices) and keeps a backlog.
#pragma once
#include <cstdint>

#include "core/CqObj.h"
#include "display/CqSprite2D.h"

class CqMsgText;
class CqTHst;

constexpr uint32_t DK_MSGWIN2 = 0x03000000u;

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

class CqDOMw2 : public CqObj {
public:
    explicit CqDOMw2(SpriteNodeMaker make = CqSprite2D::Make);
    ~CqDOMw2() override;

    int32_t Message(int code, CqObjParam* block) override;
    void DevInvalidate(int mode) override;
    bool DevRestore(int mode) override;

    CqSpriteNode* Node() { return node_; }
    CqSpriteNode* SecondNode() { return second_; }
    CqMsgText* Text() { return text_; }
    CqTHst* Backlog() { return backlog_; }
    int32_t State() const { return state_[0]; }

private:
    int32_t Create(CqObjParam* b);
    int32_t Update();
    // Forwards an animation message to a node with the window's flags and takes them back.
    void Forward(CqSpriteNode* node, int code, CqObjParam* b);
    bool Clicked() const;
    void ApplySettings();
    void SetState(int32_t state, int32_t sub, int32_t pageFull);
    void SetCursor(uint32_t word);
    bool StepText();
    bool KeyWait();
    bool SoundWait();
    bool ChoiceState();
    void StartText();

    CqMsgText* text_ = nullptr;
    SpriteNodeMaker make_;
    CqSpriteNode* node_;
    CqSpriteNode* second_ = nullptr;
    int32_t state_[4] = {};  // state, sub-state, page-full flag, 0
    CqTHst* backlog_ = nullptr;
    // base id, frames before, frames after, hovered, chosen
    int32_t choice_[5] = {0, 0, 0, -1, -1};
    int32_t counter_ = 0;
    int32_t choiceCount_ = 0;  // the choice windows made for the current /s
};
