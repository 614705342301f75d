/*
 * Turns mouse and key input into rectangle indices per list and keeps the animated cursor going.
 * Button events and the Enter and Esc keys meet in HitTestEvent, which fills the left, right and
 * middle columns of results_; PollHover fills the hover column and then hands the same position to
 * the cursor set. Both convert to logical coordinates before testing, so rectangles are compared
 * in screen units whatever the window's size. Results stay until the next event or poll, or until
 * ResetResults.
 */
#include "core/CqIpt.h"

#include <cstring>

#include "core/app.h"
#include "core/base.h"
#include "core/engine.h"
#include "core/qgapp.h"
#include "resources/resources.h"

namespace {

// Equal left and right edges end a list in HitTest, so a stored rectangle of zero width ends it as
// well.
constexpr RECT kTerminator{-1, -1, -1, -1};
int32_t g_keyStep = 2;

bool Windowed() { return (qgapp.dwFlags & SF_WINDOWED) != 0; }

bool InsideScreen(const POINT& p) {
    return p.x >= 0 && p.x < qgapp.nScreenW && p.y >= 0 && p.y < qgapp.nScreenH;
}

// Word 1 of the sequence's current entry (the entry whose time has just run out): an image id,
// or in the simple edition the shape bit; false when the entries have no second word.
bool EntryValue(const CqASeq& seq, int32_t* value) {
    const auto* e = static_cast<const uint8_t*>(seq.GetCurrent(nullptr));
    if (!e || seq.EntrySize() < 8) return false;
    *value = static_cast<int32_t>(e[4] | e[5] << 8 | e[6] << 16 | static_cast<uint32_t>(e[7]) << 24);
    return true;
}

}  // namespace

// ---- CqCursorSet

CqCursorSet::CqCursorSet(CqIpt* owner) : arrow_(LoadCursorA(nullptr, IDC_ARROW)), owner_(owner) {}

CqCursorSet::~CqCursorSet() {
    for (CqASeq*& s : slots_) {
        delete s;
        s = nullptr;
    }
}

void CqCursorSet::SetCursor(int slot, const void* data, size_t size) {
    if (slot < 0 || slot >= IPT_SETTABLE_CURSORS) return;
    delete slots_[slot];
    // The slot is emptied first, so null data or a sequence that fails to initialize leaves it
    // without a cursor.
    slots_[slot] = nullptr;
    if (!data) return;
    auto* seq = new CqASeq;
    seq->SetSpeed(static_cast<float>(qgapp.nFrameMode));
    if (!seq->Initialize(data, size)) {
        delete seq;
        return;
    }
    slots_[slot] = seq;
}

// A word with CURSOR_CHANGED set makes the next update restart the sequence; without it the
// sequence goes on from where it stands.
uint32_t CqCursorSet::Select(uint32_t word) {
    uint32_t old = requested_;
    requested_ = word;
    return old;
}

bool CqCursorSet::HasCursor() const { return slots_[requested_ & CURSOR_INDEX_MASK] != nullptr; }

const CqASeq* CqCursorSet::GetSlot(int slot) const {
    return slot >= 0 && slot < IPT_CURSOR_SLOTS ? slots_[slot] : nullptr;
}

void CqCursorSet::Update(const POINT& cursor) {
    if (CurrentEdition() == Edition::Simple) {
        UpdateWindowCursor(cursor);
        return;
    }
    uint32_t i = requested_ & CURSOR_INDEX_MASK;
    if (requested_ & CURSOR_CHANGED) {
        if (slots_[i]) slots_[i]->SetIndex(0);
        requested_ &= ~CURSOR_CHANGED;
    }
    if (InsideScreen(cursor)) {
        if (i == CURSOR_NONE) {
            ::SetCursor(nullptr);
            shown_ = 0;
            return;
        }
        if (CqASeq* seq = slots_[i]) {
            POINT screen;
            if (!Windowed() && Engine().moveHardwareCursor && ::GetCursorPos(&screen))
                Engine().moveHardwareCursor(screen.x, screen.y);
            const int32_t step = seq->Update();
            int32_t image = 0;
            if (step > 0 && EntryValue(*seq, &image) && Engine().setHardwareCursor) Engine().setHardwareCursor(image);
            if (step < 0) {
                // A negative step ends the sequence: the slot is left empty, and from the next
                // update on the arrow is shown in its place.
                delete seq;
                slots_[i] = nullptr;
            }
            shown_ = requested_;
            return;
        }
    }
    ::SetCursor(arrow_);
    shown_ = 0;
}

void CqCursorSet::UpdateWindowCursor(const POINT& cursor) {
    const uint32_t i = requested_ & CURSOR_INDEX_MASK;
    if (requested_ & CURSOR_CHANGED) {
        // The newly selected cursor starts again at its first entry, so one selected a second
        // time runs again instead of staying where it stopped.
        if (slots_[i]) slots_[i]->SetIndex(0);
        requested_ &= ~CURSOR_CHANGED;
    }
    CqASeq* seq = slots_[i];
    if (!InsideScreen(cursor) || (!seq && i != CURSOR_NONE)) {
        ::SetCursor(arrow_);
        return;
    }
    if (i == CURSOR_NONE) {
        ::SetCursor(nullptr);
        return;
    }
    // seq cannot be null here: the tests above have returned for an empty slot and for
    // CURSOR_NONE.
    const int32_t step = seq->Update();
    if (step > 0) {
        int32_t value = 0;
        EntryValue(*seq, &value);
        const UINT shape = value & 1 ? CURSOR_SHAPE_SET : CURSOR_SHAPE_CLEAR;
        ::SetCursor(i == 1 ? LoadCursorA(qgapp.hInst, MAKEINTRESOURCEA(shape)) : arrow_);
    } else if (step < 0) {
        delete seq;
        slots_[i] = nullptr;
    }
    shown_ = requested_;
}

// ---- CqKeyCursor

int32_t CqKeyCursor::GetStep() { return g_keyStep; }

void CqKeyCursor::OnKey(UINT message, WPARAM key, LPARAM lParam) {
    if (message == WM_KEYUP) {
        g_keyStep = 2;
        return;
    }
    if (message != WM_KEYDOWN) return;
    lastKey_ = static_cast<int32_t>(key);
    POINT screen{0, 0};
    if (!GetCursorPos(&screen)) return;
    POINT p = screen;
    ScreenToClient(qgapp.hWnd, &p);
    switch (key) {
        // HitTestEvent takes client coordinates and scales them itself, so p goes in unconverted,
        // unlike for the arrow keys.
        case VK_RETURN: owner_->HitTestEvent(MK_LBUTTON, p.x, p.y, 0); break;
        case VK_ESCAPE: owner_->HitTestEvent(MK_RBUTTON, p.x, p.y, 0); break;
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN: {
            owner_->ToLogical(&p);
            if (key == VK_LEFT) p.x -= g_keyStep;
            if (key == VK_RIGHT) p.x += g_keyStep;
            if (key == VK_UP) p.y -= g_keyStep;
            if (key == VK_DOWN) p.y += g_keyStep;
            // The move used the old step and the growth counts from the next message: with a
            // repeat count of 1 the steps are 2, 4, 6 and so on, up to 65536.
            int32_t grown = g_keyStep + 2 * static_cast<int32_t>(LOWORD(lParam));
            g_keyStep = grown < 0x10000 ? grown : 0x10000;
            if (InsideScreen(p)) {
                owner_->FromLogical(&p);
                ClientToScreen(qgapp.hWnd, &p);
                // In a window smaller than the logical screen a short step can round away: at a
                // client width of 160 for 640, x 10 becomes 40, then 42, and comes back as 10. The
                // step has grown by then, so the next message, with 44, reaches 11.
                if (p.x != screen.x || p.y != screen.y) SetCursorPos(p.x, p.y);
            }
            break;
        }
        default: break;
    }
}

// ---- CqIpt

CqIpt::CqIpt() : cursors_(this), keys_(this) {
    for (auto& r : results_)
        for (int32_t& v : r) v = -1;
    // List 0 starts as the whole logical screen, so its index 0 reports a press anywhere inside
    // it.
    RECT screen{0, 0, qgapp.nScreenW, qgapp.nScreenH};
    SetRectList(0, 1, &screen);
}

CqIpt::~CqIpt() {
    for (RECT*& list : lists_) MemFree(&list);
}

bool CqIpt::SetRectList(int list, int32_t count, const RECT* rects) {
    if (list < 0 || list >= IPT_LIST_COUNT || count < 1 || !rects) return false;
    MemFree(&lists_[list]);
    // Leaves room for the terminator and keeps the byte count from overflowing. The old list is
    // already released here, so a refused count does not bring it back.
    if (count > MEM_MAX_SIZE / static_cast<int32_t>(sizeof(RECT)) - 1) return false;
    auto* copy = static_cast<RECT*>(MemAlloc((count + 1) * static_cast<int32_t>(sizeof(RECT)), "CqIpt::SetRectList"));
    if (!copy) return false;
    std::memcpy(copy, rects, static_cast<size_t>(count) * sizeof(RECT));
    copy[count] = kTerminator;
    lists_[list] = copy;
    return true;
}

bool CqIpt::GetOrigin(int list, POINT* out) const {
    if (list < 0 || list >= IPT_LIST_COUNT || !out) return false;
    *out = origins_[list];
    return true;
}

bool CqIpt::SetOrigin(int list, const POINT* origin) {
    if (list < 0 || list >= IPT_LIST_COUNT || !origin) return false;
    origins_[list] = *origin;
    return true;
}

int32_t CqIpt::HitTest(int list, const POINT& p) const {
    const RECT* r = lists_[list];
    if (!r) return -1;
    // 64-bit differences cannot overflow, whatever the origin. Right and bottom edges lie outside:
    // with origin 100 and a rectangle from 0 to 20, x 119 hits and 120 misses. The first match
    // wins where rectangles overlap.
    int64_t qx = static_cast<int64_t>(p.x) - origins_[list].x;
    int64_t qy = static_cast<int64_t>(p.y) - origins_[list].y;
    for (int32_t i = 0; r[i].left != r[i].right; ++i) {
        if (r[i].left <= qx && qx < r[i].right && r[i].top <= qy && qy < r[i].bottom) return i;
    }
    return -1;
}

bool CqIpt::HitTestEvent(WPARAM flags, int32_t x, int32_t y, int32_t wheel) {
    for (auto& r : results_) r[IPT_LEFT] = r[IPT_RIGHT] = r[IPT_MIDDLE] = -1;
    POINT p{x, y};
    ToLogical(&p);
    eventPos_ = p;
    // Keeps the low 16 bits as a signed value: 0xFF88 becomes -120.
    wheel_ = static_cast<int16_t>(wheel);
    for (int k = 0; k < IPT_LIST_COUNT; ++k) {
        int32_t hit = HitTest(k, p);
        if (hit < 0) continue;
        if (flags & MK_LBUTTON) results_[k][IPT_LEFT] = hit;
        if (flags & MK_RBUTTON) results_[k][IPT_RIGHT] = hit;
        if (flags & MK_MBUTTON) results_[k][IPT_MIDDLE] = hit;
    }
    return true;
}

bool CqIpt::PollHover() {
    for (auto& r : results_) r[IPT_HOVER] = -1;
    cursorPos_ = POINT{-1, -1};
    POINT p;
    if (!::GetCursorPos(&p)) return false;
    // A failed conversion gives a point off the screen, which makes the cursor update choose the
    // arrow.
    if (!ScreenToClient(qgapp.hWnd, &p)) p = POINT{-100, -100};
    ToLogical(&p);
    cursorPos_ = p;
    for (int k = 0; k < IPT_LIST_COUNT; ++k) results_[k][IPT_HOVER] = HitTest(k, p);
    cursors_.Update(p);
    return true;
}

void CqIpt::GetResults(int list, int32_t out[4]) const {
    for (int i = 0; i < 4; ++i) out[i] = list >= 0 && list < IPT_LIST_COUNT ? results_[list][i] : -1;
}

void CqIpt::ResetResults() {
    for (auto& r : results_)
        for (int32_t& v : r) v = -1;
}

void CqIpt::ToLogical(POINT* p) const {
    RECT c;
    if (!p || !Windowed() || !GetClientRect(qgapp.hWnd, &c)) return;
    int64_t w = c.right - c.left, h = c.bottom - c.top;
    // A window without client area, as when minimized, leaves p as it is instead of dividing by
    // zero.
    if (w == 0 || h == 0) return;
    // With a client width of 1280 for a screen width of 640, client x 301 gives 150; the fraction
    // is dropped.
    p->x = static_cast<LONG>(static_cast<int64_t>(p->x) * qgapp.nScreenW / w);
    p->y = static_cast<LONG>(static_cast<int64_t>(p->y) * qgapp.nScreenH / h);
}

void CqIpt::FromLogical(POINT* p) const {
    RECT c;
    if (!p || !Windowed() || !GetClientRect(qgapp.hWnd, &c) || qgapp.nScreenW <= 0 || qgapp.nScreenH <= 0) return;
    int64_t w = c.right - c.left, h = c.bottom - c.top;
    if (w == 0 || h == 0) return;
    p->x = static_cast<LONG>(static_cast<int64_t>(p->x) * w / qgapp.nScreenW);
    p->y = static_cast<LONG>(static_cast<int64_t>(p->y) * h / qgapp.nScreenH);
}

int32_t CqIpt::TakeWheel() {
    int32_t w = wheel_;
    wheel_ = 0;
    return w;
}
