// The sound facade: the one entry to sound. Owns the device object, the table of 256 sound
// objects and the table of 256 sound sequences; turns script values into DirectSound
// units, picks the sound type from the archive entry's tag and restores sounds from a save.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/CqObj.h"
#include "platform/dsound/dsound.h"
#include "sound/sndtypes.h"

class CqSndDevice;

constexpr int32_t SND_TABLE_SIZE = 256;
constexpr int32_t SQ_TABLE_SIZE = 256;

class CqSndTable : public CqObjT {
public:
    int32_t Dispatch(int32_t id, int code, CqObjParam* block) override;
    bool SaveAll(uint8_t* block, size_t size, int kind) const override;
    // Brings the sounds of a save back through qgapp.pSnd: a sound already playing the same
    // file and number stays, static effects are loaded, the rest start again.
    bool LoadAll(const uint8_t* block, size_t size, int kind) override;

protected:
    CqObj* Create(int code) override;
};

class CqSQTable : public CqObjT {
public:
    // Every code below 30 makes a sequence.
    int32_t Dispatch(int32_t id, int code, CqObjParam* block) override;

protected:
    CqObj* Create(int code) override;
};

// Makes the device object of an edition.
using SndDeviceMaker = CqSndDevice* (*)();

class CqSnd {
public:
    CqSnd() = default;
    virtual ~CqSnd();
    CqSnd(const CqSnd&) = delete;
    CqSnd& operator=(const CqSnd&) = delete;

    // The two tables, then the device; false when the device cannot be opened.
    bool Initialize();
    IDirectSound* GetDevice() const;
    // True when the device speaks the interfaces before DirectSound 8 (see CqSndDevice).
    bool OlderInterfaces() const;
    // The device object Initialize makes; null: CqDs8.
    static void SetDeviceMaker(SndDeviceMaker maker);
    CqSndTable* GetTable() const { return table_; }
    CqSQTable* GetSQTable() const { return sqTable_; }

    // One sound tick: every sequence steps, then every sound updates.
    void Tick();
    void UpdateSQs();
    void UpdateSounds();

    void Delete(int32_t id);
    void DeleteAll();
    bool Exists(int32_t id) const;
    int32_t FindFree(int32_t low, int32_t high) const;
    void Swap(int32_t a, int32_t b);
    bool IsNamed(int32_t id, const char* name, int32_t number) const;
    uint32_t GetFlags(int32_t id) const;
    void SetFlags(int32_t id, uint32_t flags);
    bool OpenStatic(int32_t id, const char* file, int32_t number, uint32_t flags);
    bool Play(int32_t id, const char* file, int32_t number, uint32_t flags);
    bool Open(int32_t id, const char* file, int32_t number, uint32_t flags);
    void Stop(int32_t id);
    void Pause(int32_t id, int32_t on);
    // Script units: volume 0 (silent) to 1000 (full), pan -1000 to 1000, frequency in Hz.
    int32_t GetVolume(int32_t id);
    void FadeVolume(int32_t id, int32_t from, int32_t to, int32_t ticks, int32_t mode);
    int32_t GetPan(int32_t id);
    void FadePan(int32_t id, int32_t from, int32_t to, int32_t ticks, int32_t mode);
    int32_t GetFrequency(int32_t id);
    void FadeFrequency(int32_t id, int32_t from, int32_t to, int32_t ticks, int32_t mode);
    bool SaveAll(uint8_t* block, size_t size, int kind) const;
    bool LoadAll(const uint8_t* block, size_t size, int kind);

    void DeleteAllSQ();
    bool SQExists(int32_t id) const;
    int32_t FindFreeSQ(int32_t low, int32_t high) const;
    void SwapSQ(int32_t a, int32_t b);
    void DeleteSQ(int32_t id, int32_t withSounds);
    int32_t CreateSQ(int32_t id, int32_t capacity);
    void SetSQFileName(int32_t slot, const char* name);
    void GetSQRange(int32_t id, int32_t* low, int32_t* high);
    void SetSQRange(int32_t id, int32_t low, int32_t high);
    // steps points at count 16-byte steps.
    void LoadSQSteps(int32_t id, const void* steps, int32_t count);
    void InsertSQSteps(int32_t id, const void* steps, int32_t count);
    // A copy of the current step; all zero for an empty id.
    void GetSQStep(int32_t id, SQStep* out);
    void StopSQSounds(int32_t id);
    void ClearSQ(int32_t id);

private:
    int32_t Send(int32_t id, int code, CqObjParam* block = nullptr);
    int32_t SendSQ(int32_t id, int code, CqObjParam* block = nullptr);
    int32_t OpenCode(int32_t id, int code, const char* file, int32_t number, uint32_t flags);

    CqSndDevice* ds_ = nullptr;
    CqSndTable* table_ = nullptr;
    CqSQTable* sqTable_ = nullptr;
};

// Installs system calls 224 to 250, the engine hooks through which start-up makes qgapp.pSnd,
// the window procedure runs the sound tick and deletes the sounds and tear-down deletes the
// facade, and the save store's links to the sound table.
// Installs the sound system calls and a sound facade on the edition's device into start-up,
// the sound tick, the window's destruction, the save store and tear-down.
void InstallSoundFacade(SndDeviceMaker maker);
// The standard edition's sound: the DirectSound 8 device.
void InstallSound();
