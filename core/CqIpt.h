// The input object: 32 lists of hit rectangles and, per list, the rectangle pressed with
// each button and the one under the cursor; Enter and Esc stand in for the buttons, the
// arrow keys move the cursor; animated cursors.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/CqASeq.h"
#include "platform/win32/windows.h"

constexpr int IPT_LIST_COUNT = 32;
constexpr int IPT_CURSOR_SLOTS = 128;
constexpr int IPT_SETTABLE_CURSORS = 4;
// Result columns of a list.
constexpr int IPT_LEFT = 0;
constexpr int IPT_RIGHT = 1;
constexpr int IPT_HOVER = 2;
constexpr int IPT_MIDDLE = 3;
// The requested cursor word: bits 0 to 6 the index (127: no cursor), bit 31 changed.
constexpr uint32_t CURSOR_INDEX_MASK = 0x7f;
constexpr uint32_t CURSOR_NONE = 127;
constexpr uint32_t CURSOR_CHANGED = 0x80000000u;

class CqIpt;

class CqCursorSet {
public:
    explicit CqCursorSet(CqIpt* owner);
    ~CqCursorSet();
    CqCursorSet(const CqCursorSet&) = delete;
    CqCursorSet& operator=(const CqCursorSet&) = delete;

    // Slots 0 to 3: replaces the slot's cursor (none for null data).
    void SetCursor(int slot, const void* data, size_t size);
    // Answers the previous word.
    uint32_t Select(uint32_t word);
    uint32_t GetRequested() const { return requested_; }
    uint32_t GetShown() const { return shown_; }
    bool HasCursor() const;
    const CqASeq* GetSlot(int slot) const;
    // Once per frame, with the cursor position in logical coordinates: the standard
    // edition shows the image an entry names as the display device's hardware cursor, the
    // simple edition window cursors.
    void Update(const POINT& cursor);

private:
    void UpdateWindowCursor(const POINT& cursor);

    HCURSOR arrow_;
    uint32_t requested_ = CURSOR_CHANGED;
    uint32_t shown_ = 0;
    CqIpt* owner_;
    CqASeq* slots_[IPT_CURSOR_SLOTS] = {};
};

class CqKeyCursor {
public:
    explicit CqKeyCursor(CqIpt* owner) : owner_(owner) {}
    void OnKey(UINT message, WPARAM key, LPARAM lParam);
    int32_t GetLastKey() const { return lastKey_; }
    void SetLastKey(int32_t key) { lastKey_ = key; }
    // The arrow keys' step in logical pixels (process-wide; 2 while no arrow key is held).
    static int32_t GetStep();

private:
    int32_t lastKey_ = 0;
    CqIpt* owner_;
};

class CqIpt {
public:
    CqIpt();
    ~CqIpt();
    CqIpt(const CqIpt&) = delete;
    CqIpt& operator=(const CqIpt&) = delete;

    // Stores a copy of count rectangles plus the terminator.
    bool SetRectList(int list, int32_t count, const RECT* rects);
    bool GetOrigin(int list, POINT* out) const;
    bool SetOrigin(int list, const POINT* origin);
    // A button or wheel event at a client position; flags are the mouse-key flags.
    bool HitTestEvent(WPARAM flags, int32_t x, int32_t y, int32_t wheel);
    // The frame-start poll of the cursor and the hover results.
    bool PollHover();
    // All -1 for a list outside 0 to 31.
    void GetResults(int list, int32_t out[4]) const;
    void ResetResults();
    // Client <-> logical coordinates (scaled only in windowed mode).
    void ToLogical(POINT* p) const;
    void FromLogical(POINT* p) const;

    void SetCursor(int slot, const void* data, size_t size) { cursors_.SetCursor(slot, data, size); }
    uint32_t SelectCursor(uint32_t word) { return cursors_.Select(word); }
    bool HasCursor() const { return cursors_.HasCursor(); }
    const CqCursorSet& GetCursorSet() const { return cursors_; }
    void OnKey(UINT message, WPARAM key, LPARAM lParam) { keys_.OnKey(message, key, lParam); }
    int32_t GetLastKey() const { return keys_.GetLastKey(); }
    void SetLastKey(int32_t key) { keys_.SetLastKey(key); }

    POINT GetEventPos() const { return eventPos_; }
    POINT GetCursorPos() const { return cursorPos_; }
    int32_t GetWheel() const { return wheel_; }
    // Answers the wheel delta and clears it.
    int32_t TakeWheel();

private:
    int32_t HitTest(int list, const POINT& p) const;

    CqCursorSet cursors_;
    CqKeyCursor keys_;
    RECT* lists_[IPT_LIST_COUNT] = {};
    POINT origins_[IPT_LIST_COUNT] = {};
    POINT eventPos_{0, 0};
    POINT cursorPos_{0, 0};
    int32_t wheel_ = 0;
    int32_t results_[IPT_LIST_COUNT][4];
};
