/*
 * Puts sounds and sound sequences behind one facade: callers give an id, and the methods pack
 * their arguments into a CqObjParam block and dispatch it to the object in the sound or sequence
 * table. Opening a sound first reads the entry's archive tag, which selects a create code and
 * through it the buffer class that CqSndTable::Create builds. Sequences call back into the same
 * facade through qgapp.pSnd. InstallSoundFacade must run before the engine creates the sound
 * system, since it supplies the device maker and the hooks for creating, ticking, saving, loading
 * and deleting.
 */
#include "sound/CqSnd.h"

#include <cstring>
#include <new>

#include "core/CqArc.h"
#include "core/CqBup.h"
#include "core/base.h"
#include "core/engine.h"
#include "core/qgapp.h"
#include "sound/CqDSB.h"
#include "sound/CqSndDevice.h"
#include "sound/CqSQ.h"
#include "sound/sndcall.h"
#include "vm/CqTskMng.h"

namespace {

uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The entry's type tag, read through a temporary reader on both search paths.
uint32_t EntryTag(const char* file, int32_t number) {
    // A null file gives tag 0 without opening the archive.
    if (!file) return 0;
    CqArc arc;
    arc.UseAppPaths();
    return arc.GetType(file, number);
}

// The create code of a sound family: static or streamed; 0 for a tag that is no sound.
int StreamCode(uint32_t tag) {
    switch (tag) {
        case ARC_TAG_WAVE: return SND_WAVE_STREAM;
        case ARC_TAG_MP3: return SND_MP3_STREAM;
        case ARC_TAG_OGG: return SND_OGG_STREAM;
        default: return 0;
    }
}
int StaticCode(uint32_t tag) {
    // Each static code must be one less than its streamed code; a new family has to keep that
    // pairing. The test keeps an unknown tag at 0 instead of -1.
    int code = StreamCode(tag);
    return code ? code - 1 : 0;
}

// Music, streamed effects and voices are heard once opened or played.
void MarkHeard(uint32_t flags, int32_t number) {
    if (qgapp.pTskMng) qgapp.pTskMng->MarkSeen(flags, number);  // it ignores static effects
}

// Maps script volume 0 to 1000 onto DirectSound's -10000 to 0, in hundredths of a decibel: 500
// becomes -5000. The 64-bit product cannot overflow, and nothing is clamped here.
float ScriptVolume(int32_t v) { return static_cast<float>(10 * static_cast<int64_t>(v) - 10000); }
float ScriptPan(int32_t v) { return static_cast<float>(10 * static_cast<int64_t>(v)); }

// Converting a float outside the int32_t range is undefined in C++, so NaN becomes 0 and values
// that are too large or too small stop at the limits.
int32_t Trunc(float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace

// ---- tables

int32_t CqSndTable::Dispatch(int32_t id, int code, CqObjParam* block) { return CqObjT::Dispatch(id, code, block); }

CqObj* CqSndTable::Create(int code) {
    switch (code) {
        case SND_WAVE: return new (std::nothrow) CqDSBWav;
        case SND_WAVE_STREAM: return new (std::nothrow) CqDSBStm;
        case SND_MP3_STREAM: return new (std::nothrow) CqDSBMp3;
        case SND_OGG_STREAM: return new (std::nothrow) CqDSBOgg;
        default: return nullptr;
    }
}

bool CqSndTable::SaveAll(uint8_t* block, size_t size, int kind) const { return CqObjT::SaveAll(block, size, kind); }

bool CqSndTable::LoadAll(const uint8_t* block, size_t size, int) {
    CqSnd* snd = qgapp.pSnd;
    // The size is checked for all records at once, before any sound is changed.
    if (!snd || !block || size < static_cast<size_t>(count_) * OBJ_RECORD_SIZE) return false;
    for (int32_t id = 0; id < count_; ++id) {
        // In a record the flags are at offset 0, the 260-byte name at 8 and the number at 268.
        const uint8_t* r = block + static_cast<size_t>(id) * OBJ_RECORD_SIZE;
        uint32_t flags = Get32(r);
        char name[261];
        std::memcpy(name, r + 8, 260);
        // A saved name may fill its field, so the terminator is added here.
        name[260] = '\0';
        auto number = static_cast<int32_t>(Get32(r + 268));
        // Zero flags mean the slot was empty, so whatever is there now goes. A slot that already
        // holds the same file and number is left running; CATEGORY_SER sounds are opened without
        // being played, and others start again through Play. A sound that fails to open does not
        // change the result.
        if (flags == 0) {
            snd->Delete(id);
        } else if (snd->IsNamed(id, name, number)) {
            // still playing what the save had
        } else if (SoundCategory(flags) == CATEGORY_SER) {
            snd->OpenStatic(id, name, number, flags);
        } else {
            snd->Play(id, name, number, flags);
        }
    }
    return true;
}

int32_t CqSQTable::Dispatch(int32_t id, int code, CqObjParam* block) { return CqObjT::Dispatch(id, code, block); }

// There is only one kind of sequence, so the create code is ignored.
CqObj* CqSQTable::Create(int) { return new (std::nothrow) CqSQ; }

// ---- facade

namespace {
// This is kept outside the class object because the maker is chosen before any CqSnd exists.
SndDeviceMaker g_deviceMaker = nullptr;
}  // namespace

CqSnd::~CqSnd() {
    // The tables go before the device so that the sound objects are destroyed while it still
    // exists.
    delete sqTable_;
    delete table_;
    delete ds_;
}

bool CqSnd::Initialize() {
    table_ = new CqSndTable;
    table_->Initialize(SND_TABLE_SIZE);
    sqTable_ = new CqSQTable;
    sqTable_->Initialize(SQ_TABLE_SIZE);
    // Only the installed edition's device: without one there is no sound facade.
    ds_ = g_deviceMaker ? g_deviceMaker() : nullptr;
    // The tables remain in place when this fails, and the destructor frees them.
    return ds_ && ds_->Initialize();
}

IDirectSound* CqSnd::GetDevice() const { return ds_ ? ds_->GetDevice() : nullptr; }

bool CqSnd::OlderInterfaces() const { return ds_ && ds_->OlderInterfaces(); }

void CqSnd::SetDeviceMaker(SndDeviceMaker maker) { g_deviceMaker = maker; }

// A missing table answers 0, which callers here treat as failure.
int32_t CqSnd::Send(int32_t id, int code, CqObjParam* block) { return table_ ? table_->Dispatch(id, code, block) : 0; }

int32_t CqSnd::SendSQ(int32_t id, int code, CqObjParam* block) {
    return sqTable_ ? sqTable_->Dispatch(id, code, block) : 0;
}

void CqSnd::Tick() {
    // Sequences run first, so a sound they start or fade is updated in the same tick.
    UpdateSQs();
    UpdateSounds();
}

void CqSnd::UpdateSQs() {
    if (sqTable_) sqTable_->UpdateAll();
}

void CqSnd::UpdateSounds() {
    if (table_) table_->UpdateAll();
}

void CqSnd::Delete(int32_t id) {
    if (table_) table_->Delete(id);
}

void CqSnd::DeleteAll() {
    if (table_) table_->DeleteAll();
}

bool CqSnd::Exists(int32_t id) const { return table_ && table_->Exists(id); }

int32_t CqSnd::FindFree(int32_t low, int32_t high) const {
    // The search needs an explicit range: NUM_ANY as the upper bound is refused, and -1 is
    // returned as for an invalid range.
    if (!table_ || !table_->IsValidIndex(low, high) || high == NUM_ANY) return -1;
    return table_->FindFree(low, high);
}

void CqSnd::Swap(int32_t a, int32_t b) {
    if (table_) table_->Swap(a, b);
}

bool CqSnd::IsNamed(int32_t id, const char* name, int32_t number) const {
    return table_ && table_->IsNamed(id, name, number);
}

uint32_t CqSnd::GetFlags(int32_t id) const { return table_ ? table_->GetFlags(id) : 0; }

void CqSnd::SetFlags(int32_t id, uint32_t flags) {
    if (table_) table_->SetFlags(id, flags);
}

int32_t CqSnd::OpenCode(int32_t id, int code, const char* file, int32_t number, uint32_t flags) {
    CqObjParam block{};
    block.arg[0] = number;
    block.arg[1] = static_cast<int32_t>(flags);
    CopyText(block.text, sizeof block.text, file ? file : "");
    return Send(id, code, &block);
}

bool CqSnd::OpenStatic(int32_t id, const char* file, int32_t number, uint32_t flags) {
    // Other categories are refused before the archive is read.
    if (SoundCategory(flags) != CATEGORY_SER) return false;
    int code = StaticCode(EntryTag(file, number));
    if (!code) return false;
    return OpenCode(id, code, file, number, flags) != 0;
}

bool CqSnd::Play(int32_t id, const char* file, int32_t number, uint32_t flags) {
    // The slot's present flags are read before anything is opened, because opening may replace the
    // sound they describe.
    uint32_t current = GetFlags(id);
    uint32_t category = SoundCategory(flags);
    // The voice number is recorded even if the voice then fails to open.
    if (category == CATEGORY_VOICE) qgapp.nVoiceNo = number;
    if (SoundCategory(current) == CATEGORY_SER) {
        // These two bits change together on a sound already open in CATEGORY_SER: a request with
        // SF_SND_LOOP sets both, and one without it clears both.
        constexpr uint32_t kLooping = SF_SND_LOOP | SF_SND_STREAM;
        SetFlags(id, (flags & SF_SND_LOOP) ? current | kLooping : current & ~kLooping);
    } else {
        flags |= SF_SND_STREAM;
    }
    if (category == CATEGORY_VOICE) flags |= SF_SND_VOLUME;
    // A CATEGORY_SER request opens nothing and just plays what the id already holds, which is why
    // a sequence can pass a null file. Other categories are opened as a stream first.
    if (category != CATEGORY_SER) {
        int code = StreamCode(EntryTag(file, number));
        if (!code) return false;
        if (!OpenCode(id, code, file, number, flags | SF_SND_STREAM)) return false;
    }
    if (!Send(id, SM_PLAY)) return false;
    // The sound is started and then paused, so a sound restored from a save as paused is ready to
    // be resumed.
    if (flags & SF_SND_PAUSED) Pause(id, 1);
    MarkHeard(flags, number);
    return true;
}

bool CqSnd::Open(int32_t id, const char* file, int32_t number, uint32_t flags) {
    uint32_t tag = EntryTag(file, number);
    int code = 0;
    if (SoundCategory(flags) == CATEGORY_SER) {
        code = StreamCode(tag);
        flags |= SF_SND_STREAM;
    } else {
        code = StaticCode(tag);
    }
    if (!code || !OpenCode(id, code, file, number, flags)) return false;
    MarkHeard(flags, number);
    return true;
}

void CqSnd::Stop(int32_t id) { Send(id, SM_STOP); }

void CqSnd::Pause(int32_t id, int32_t on) {
    CqObjParam block{};
    block.arg[0] = on;
    Send(id, OM_PAUSE, &block);
}

int32_t CqSnd::GetVolume(int32_t id) {
    CqObjParam block{};
    // Full volume is reported when no sound answers.
    if (!Send(id, SM_GET_VOLUME, &block)) return 1000;
    // This inverts ScriptVolume: -5000 gives 500. The 64-bit sum leaves room for adding 10000 to a
    // saturated value.
    return static_cast<int32_t>((static_cast<int64_t>(Trunc(block.vec[0][0])) + 10000) / 10);
}

int32_t CqSnd::GetPan(int32_t id) {
    CqObjParam block{};
    if (!Send(id, SM_GET_PAN, &block)) return 0;
    // The division rounds toward zero, so -55 gives -5.
    return Trunc(block.vec[0][0]) / 10;
}

int32_t CqSnd::GetFrequency(int32_t id) {
    CqObjParam block{};
    if (!Send(id, SM_GET_FREQUENCY, &block)) return 0;
    return Trunc(block.vec[0][0]);
}

namespace {

// Start and target travel in the first component of two vectors, already in device units;
// converting script values is left to the callers.
void SetFade(CqObjParam* block, float from, float to, int32_t ticks, int32_t mode) {
    block->vec[0][0] = from;
    block->vec[1][0] = to;
    block->arg[0] = ticks;
    block->arg[1] = mode;
}

}  // namespace

void CqSnd::FadeVolume(int32_t id, int32_t from, int32_t to, int32_t ticks, int32_t mode) {
    CqObjParam block{};
    // A fade from 1000 to 0 is sent as 0 to -10000.
    SetFade(&block, ScriptVolume(from), ScriptVolume(to), ticks, mode);
    Send(id, SM_FADE_VOLUME, &block);
}

void CqSnd::FadePan(int32_t id, int32_t from, int32_t to, int32_t ticks, int32_t mode) {
    CqObjParam block{};
    SetFade(&block, ScriptPan(from), ScriptPan(to), ticks, mode);
    Send(id, SM_FADE_PAN, &block);
}

void CqSnd::FadeFrequency(int32_t id, int32_t from, int32_t to, int32_t ticks, int32_t mode) {
    CqObjParam block{};
    // Frequencies are passed without scaling, matching GetFrequency.
    SetFade(&block, static_cast<float>(from), static_cast<float>(to), ticks, mode);
    Send(id, SM_FADE_FREQUENCY, &block);
}

bool CqSnd::SaveAll(uint8_t* block, size_t size, int kind) const {
    return table_ && table_->SaveAll(block, size, kind);
}

bool CqSnd::LoadAll(const uint8_t* block, size_t size, int kind) {
    return table_ && table_->LoadAll(block, size, kind);
}

// ---- sequences

void CqSnd::DeleteAllSQ() {
    if (sqTable_) sqTable_->DeleteAll();
}

bool CqSnd::SQExists(int32_t id) const { return sqTable_ && sqTable_->Exists(id); }

int32_t CqSnd::FindFreeSQ(int32_t low, int32_t high) const {
    if (!sqTable_ || !sqTable_->IsValidIndex(low, high) || high == NUM_ANY) return -1;
    return sqTable_->FindFree(low, high);
}

void CqSnd::SwapSQ(int32_t a, int32_t b) {
    if (sqTable_) sqTable_->Swap(a, b);
}

void CqSnd::DeleteSQ(int32_t id, int32_t withSounds) {
    // The sounds must go first, because their id range is held by the sequence about to be
    // deleted.
    if (withSounds) StopSQSounds(id);
    if (sqTable_) sqTable_->Delete(id);
}

int32_t CqSnd::CreateSQ(int32_t id, int32_t capacity) {
    CqObjParam block{};
    block.arg[0] = capacity;
    return SendSQ(id, 1, &block);
}

void CqSnd::SetSQFileName(int32_t slot, const char* name) {
    // The names are shared by all sequences, so a throwaway object can store one, and names can be
    // set before any sequence exists. If it is the first ever built, it clears the table before
    // the name is stored, and later ones do not.
    CqSQ temporary;
    CqObjParam block{};
    block.arg[0] = slot;
    CopyText(block.text, sizeof block.text, name ? name : "");
    temporary.Message(SQM_SET_FILE_NAME, &block);
}

void CqSnd::GetSQRange(int32_t id, int32_t* low, int32_t* high) {
    CqObjParam block{};
    // The values stay -1 when no sequence answers, the same as a range that was never set.
    block.arg[0] = block.arg[1] = -1;
    SendSQ(id, SQM_GET_RANGE, &block);
    *low = block.arg[0];
    *high = block.arg[1];
}

void CqSnd::SetSQRange(int32_t id, int32_t low, int32_t high) {
    CqObjParam block{};
    block.arg[0] = low;
    block.arg[1] = high;
    SendSQ(id, SQM_SET_RANGE, &block);
}

void CqSnd::LoadSQSteps(int32_t id, const void* steps, int32_t count) {
    CqObjParam block{};
    block.arg[0] = count;
    // The const is cast away only to fit the block; LoadSteps just reads the steps and copies them
    // into the sequence's own array.
    block.ptr[0] = const_cast<void*>(steps);
    SendSQ(id, SQM_LOAD_STEPS, &block);
}

void CqSnd::InsertSQSteps(int32_t id, const void* steps, int32_t count) {
    CqObjParam block{};
    block.arg[0] = count;
    block.ptr[0] = const_cast<void*>(steps);
    SendSQ(id, SQM_INSERT_STEPS, &block);
}

void CqSnd::GetSQStep(int32_t id, SQStep* out) {
    // The block starts zeroed, so a missing sequence yields an all-zero step.
    CqObjParam block{};
    SendSQ(id, SQM_GET_STEP, &block);
    out->delay = static_cast<uint32_t>(block.arg[0]);
    out->command = static_cast<uint32_t>(block.arg[1]);
    out->a = block.arg[2];
    out->b = block.arg[3];
}

void CqSnd::StopSQSounds(int32_t id) {
    if (!SQExists(id)) return;
    int32_t low = -1, high = -1;
    GetSQRange(id, &low, &high);
    // A negative low bound starts at 0, so -1 to 3 deletes ids 0 to 3, while an unset range of -1
    // to -1 deletes nothing. Every sound in the range goes, whatever its category.
    for (int32_t i = low < 0 ? 0 : low; i <= high && i < SND_TABLE_SIZE; ++i) Delete(i);
}

void CqSnd::ClearSQ(int32_t id) { SendSQ(id, SQM_CLEAR); }

// ---- engine hooks

namespace {

bool CreateSound() {
    // The pointer is set before Initialize and stays set when that fails; DeleteSound is what
    // frees the object.
    qgapp.pSnd = new CqSnd;
    return qgapp.pSnd->Initialize();
}

void TickSound() {
    if (qgapp.pSnd) qgapp.pSnd->Tick();
}

void DeleteSoundObjects() {
    if (!qgapp.pSnd) return;
    // Sequences go first so that none is left to start sounds in the emptied table.
    qgapp.pSnd->DeleteAllSQ();
    qgapp.pSnd->DeleteAll();
}

// The game data of a save: the sound table's records.
bool SaveSounds(uint8_t* block, size_t size) { return qgapp.pSnd && qgapp.pSnd->SaveAll(block, size, 1); }
// Only the sound table is restored; sequences are not part of the saved block.
bool LoadSounds(const uint8_t* block, size_t size) { return qgapp.pSnd && qgapp.pSnd->LoadAll(block, size, 1); }

void DeleteSound() {
    delete qgapp.pSnd;
    // Clearing the pointer makes the tick, save and load hooks do nothing after deletion.
    qgapp.pSnd = nullptr;
}

}  // namespace

void InstallSoundFacade(SndDeviceMaker maker) {
    // Without a maker set by the time createSound runs, Initialize has no device and returns
    // false.
    CqSnd::SetDeviceMaker(maker);
    SndSyscallInstall();
    EngineHooks& e = Engine();
    e.createSound = CreateSound;
    e.tickSound = TickSound;
    e.deleteSoundObjects = DeleteSoundObjects;
    e.deleteSound = DeleteSound;
    CqBupLinks& links = CqBup::Links();
    links.SoundSave = SaveSounds;
    links.SoundLoad = LoadSounds;
}
