/*
 * Interprets a sound sequence: a tick either counts down the current step's delay or carries out
 * its command and moves on. The object table reaches it through Message, which unpacks the block
 * and calls the matching method, with OM_RUN going to Step. Delete, fade, pause and wait commands
 * act on a target looked up afresh by category within low_ to high_. An empty step idles instead
 * of ending the sequence, so steps inserted later are picked up from there. The file names are
 * shared by all sequences, while steps, position, wait and loop counter belong to one.
 */
#include "sound/CqSQ.h"

#include <cstring>

#include "core/base.h"
#include "core/qgapp.h"
#include "sound/CqSnd.h"

namespace {

constexpr int32_t kNameSize = 260;
char g_fileNames[SQ_FILE_NAMES][kNameSize];
bool g_fileNamesCleared = false;

constexpr uint32_t kOpcode = 0xF;

// Reading byte by byte gives the same value at any alignment and on any host byte order.
uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

SQStep ReadStep(const uint8_t* p) {
    return SQStep{Get32(p), Get32(p + 4), static_cast<int32_t>(Get32(p + 8)), static_cast<int32_t>(Get32(p + 12))};
}

}  // namespace

CqSQ::CqSQ() {
    // Only the first sequence ever built clears the names; later ones must leave them alone
    // because existing sequences use them.
    if (!g_fileNamesCleared) {
        std::memset(g_fileNames, 0, sizeof g_fileNames);
        g_fileNamesCleared = true;
    }
}

CqSQ::~CqSQ() { MemFree(&steps_); }

void CqSQ::Reset() {
    if (steps_) std::memset(steps_, 0, static_cast<size_t>(capacity_) * sizeof(SQStep));
    position_ = 0;
    wait_ = 0;
    // A negative counter means that no loop is being counted yet.
    loop_ = -1;
}

void CqSQ::Create(int32_t capacity) {
    MemFree(&steps_);
    capacity_ = 0;
    int64_t bytes = static_cast<int64_t>(capacity) * SQ_STEP_SIZE;
    // The allocator reports a size outside its range itself.
    steps_ = static_cast<SQStep*>(
        MemAlloc(bytes >= 1 && bytes <= MEM_MAX_SIZE ? static_cast<int32_t>(bytes) : 0, "CqSQ::CqSQ"));
    // The capacity stays 0 when allocation fails, so index checks against it reject everything. It
    // must be set before Reset, which clears that many steps.
    if (steps_) capacity_ = capacity;
    Reset();
}

void CqSQ::SetFileName(int32_t slot, const char* name) {
    if (slot < 0 || slot >= SQ_FILE_NAMES) return;
    CopyText(g_fileNames[slot], kNameSize, name ? name : "");
}

const char* CqSQ::GetFileName(int32_t slot) {
    return slot >= 0 && slot < SQ_FILE_NAMES ? g_fileNames[slot] : nullptr;
}

void CqSQ::GetRange(int32_t* low, int32_t* high) const {
    *low = low_;
    *high = high_;
}

void CqSQ::SetRange(int32_t low, int32_t high) {
    low_ = low;
    high_ = high;
}

SQStep CqSQ::GetStepAt(int32_t i) const {
    return steps_ && i >= 0 && i < capacity_ ? steps_[i] : SQStep{};
}

SQStep CqSQ::GetStep() const { return GetStepAt(position_); }

void CqSQ::LoadSteps(const void* steps, int32_t count) {
    // One slot is held back so that a zeroed step always follows the program: a capacity of 8
    // loads at most 7 steps. A null steps pointer with a valid count just empties the sequence.
    if (!steps_ || count < 0 || count > capacity_ - 1) return;
    Reset();
    if (!steps) return;
    const auto* p = static_cast<const uint8_t*>(steps);
    for (int32_t i = 0; i < count; ++i) steps_[i] = ReadStep(p + static_cast<size_t>(i) * SQ_STEP_SIZE);
    // Step looks only at wait_, so the first step's delay has to be copied here, as MoveTo does
    // for later ones.
    wait_ = static_cast<int32_t>(steps_[0].delay);
}

void CqSQ::InsertSteps(const void* steps, int32_t count) {
    if (!steps_ || !steps || count < 1) return;
    // The insertion point is the first empty step or the first with opcode 11 or higher (stay,
    // loops, end), so new steps go in front of the tail. With PLAY, WAIT_PLAY, END, two new steps
    // land at 2 and 3 and END moves to 4. Only that one step is carried along; those after it are
    // overwritten, not shifted.
    int32_t p = 0;
    while (p < capacity_ && steps_[p].command != 0 && (steps_[p].command & kOpcode) < SQ_OP_STAY) ++p;
    // The strict bound leaves a slot for the step that is moved behind the new ones.
    if (static_cast<int64_t>(p) + count >= capacity_) return;
    const auto* src = static_cast<const uint8_t*>(steps);
    SQStep kept = steps_[p];
    for (int32_t i = 0; i < count; ++i) steps_[p + i] = ReadStep(src + static_cast<size_t>(i) * SQ_STEP_SIZE);
    // When the sequence is standing on the insertion point, the new step's delay replaces the
    // remaining wait.
    if (p == position_) wait_ = static_cast<int32_t>(steps_[p].delay);
    // If the new steps bring their own tail, the old one is dropped.
    if ((steps_[p + count - 1].command & kOpcode) < SQ_OP_STAY) steps_[p + count] = kept;
}

void CqSQ::Clear() { Reset(); }

// The lowest matching id wins when several sounds share the category; -1 means no match, no sound
// facade or no valid range.
int32_t CqSQ::FindTarget(uint32_t category) const {
    CqSnd* snd = qgapp.pSnd;
    if (!snd || low_ < 0 || high_ < low_) return -1;
    for (int32_t id = low_; id <= high_ && id < SND_TABLE_SIZE; ++id) {
        if (SoundCategory(snd->GetFlags(id)) == category) return id;
    }
    return -1;
}

int32_t CqSQ::MoveTo(int64_t position) {
    // Past the last step, or jumped before the first: the sequence ends.
    if (position < 0 || position >= capacity_) return 0;
    position_ = static_cast<int32_t>(position);
    wait_ = static_cast<int32_t>(steps_[position_].delay);
    return 1;
}

int32_t CqSQ::Step() {
    if (!steps_) return 1;
    // A delay of 3 uses up three ticks here and the command runs on the fourth. At most one
    // command runs in a tick, even when delays are 0.
    if (wait_ > 0) {
        --wait_;
        return 1;
    }
    // This is a reference because the loop commands rewrite the stored step.
    SQStep& s = steps_[position_];
    if (s.command == 0) return 1;
    uint32_t category = SoundCategory(s.command);
    int32_t target = FindTarget(category);
    CqSnd* snd = qgapp.pSnd;
    int64_t next = static_cast<int64_t>(position_) + 1;
    switch (s.command & kOpcode) {
        case SQ_OP_PLAY: {
            const char* file = GetFileName(s.a);
            // With an invalid name slot the step is skipped and the sequence moves on.
            if (!snd || !file) break;
            // This category starts a sound already open under that file and number, searching the
            // whole table and not just the range. Other categories open the file in a free id of
            // the range.
            if (category == CATEGORY_SER) {
                for (int32_t id = 0; id < SND_TABLE_SIZE; ++id) {
                    if (snd->IsNamed(id, file, s.b)) {
                        snd->Play(id, nullptr, 0, CATEGORY_SER);
                        break;
                    }
                }
            } else {
                int32_t id = snd->FindFree(low_, high_);
                if (id >= 0) snd->Play(id, file, s.b, category);
            }
            break;
        }
        case SQ_OP_DELETE:
            if (snd) snd->Delete(target);
            break;
        case SQ_OP_FADE_VOLUME:
            // Starting from the current value avoids a jump at the start of the fade.
            if (snd) snd->FadeVolume(target, snd->GetVolume(target), s.a, s.b, 0);
            break;
        case SQ_OP_FADE_PAN:
            if (snd) snd->FadePan(target, snd->GetPan(target), s.a, s.b, 0);
            break;
        case SQ_OP_FADE_FREQUENCY:
            if (snd) snd->FadeFrequency(target, snd->GetFrequency(target), s.a, s.b, 0);
            break;
        case SQ_OP_PAUSE:
            if (snd) snd->Pause(target, s.a);
            break;
        case SQ_OP_WAIT_PLAY:
        case SQ_OP_WAIT_VOLUME:
        case SQ_OP_WAIT_PAN:
        case SQ_OP_WAIT_FREQUENCY: {
            // The order must follow opcodes 7 to 10: WAIT_PAN is 9, so index 2 selects SF_SND_PAN.
            static constexpr uint32_t kBit[] = {SF_SND_PLAYING, SF_SND_VOLUME, SF_SND_PAN, SF_SND_FREQUENCY};
            uint32_t bit = kBit[(s.command & kOpcode) - SQ_OP_WAIT_PLAY];
            // Returning without moving tests the same step again next tick. A missing target
            // counts as finished.
            if (snd && target >= 0 && (snd->GetFlags(target) & bit)) return 1;
            break;
        }
        case SQ_OP_LOOP_ALL:
        case SQ_OP_LOOP:
            // Jumping back by the step's own position lands on 0: at position 5, b becomes -5.
            if ((s.command & kOpcode) == SQ_OP_LOOP_ALL) s.b = -position_;
            // With a = 3 the counter goes to 2, 1 and 0 on three arrivals, each jumping back, and
            // the fourth arrival stops, so the looped steps run four times. With a of 0 or less
            // the counter stays -1 and the loop is endless.
            if (loop_ < 0) {
                loop_ = s.a > 0 ? s.a - 1 : -1;
            } else if (loop_ > 0) {
                --loop_;
            } else {
                // The exhausted loop becomes a stay step and keeps its category bits.
                s.command = (s.command & ~kOpcode) | SQ_OP_STAY;
                return 1;
            }
            next = static_cast<int64_t>(position_) + s.b;
            break;
        case SQ_OP_END: return 0;
        default: return 1;  // 0 with a category, 11 and 15 stay
    }
    return MoveTo(next);
}

int32_t CqSQ::Message(int code, CqObjParam* block) {
    if (code == OM_RUN) return Step();
    if (code == SQM_CLEAR) Clear();
    if (!block) return 1;
    switch (code) {
        case OM_CREATE: Create(block->arg[0]); break;
        case SQM_SET_FILE_NAME: {
            // The text field may be full with no terminator, so the copy has one byte more.
            char name[sizeof block->text + 1];
            std::memcpy(name, block->text, sizeof block->text);
            name[sizeof block->text] = '\0';
            SetFileName(block->arg[0], name);
            break;
        }
        case SQM_GET_RANGE: GetRange(&block->arg[0], &block->arg[1]); break;
        case SQM_SET_RANGE: SetRange(block->arg[0], block->arg[1]); break;
        case SQM_GET_STEP: {
            SQStep s = GetStep();
            block->arg[0] = static_cast<int32_t>(s.delay);
            block->arg[1] = static_cast<int32_t>(s.command);
            block->arg[2] = s.a;
            block->arg[3] = s.b;
            break;
        }
        case SQM_LOAD_STEPS: LoadSteps(block->ptr[0], block->arg[0]); break;
        case SQM_INSERT_STEPS: InsertSteps(block->ptr[0], block->arg[0]); break;
        default: break;
    }
    return 1;
}
