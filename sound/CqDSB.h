// Sound objects: one DirectSound secondary buffer with its volume, pan and frequency faders.
// CqDSBWav holds a whole wave entry in a static buffer; CqDSBStm, CqDSBMp3 and CqDSBOgg
// stream their entry through a ring-shaped buffer of sixteen chunks, which the refill thread
// of their CqDSNotify refills one chunk at a time as each is played.
//
// The window thread and the refill thread share an object's CqDSBState without a lock: the
// flags word changes only by atomic bit operations, the write cursor, the played count and the
// decoder belong to the refill thread once the object is created, and Release ends the thread
// before it frees anything the thread uses. A thread that does not end in time keeps the state
// and frees it when it ends; the object goes on with a fresh one.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "core/CqObj.h"
#include "platform/dsound/dsound.h"
#include "sound/sndtypes.h"

class CqExp;
class CqTween16;
struct CqDSBState;

// Sixteen position notifications on a stream's buffer and the refill thread.
class CqDSNotify {
public:
    explicit CqDSNotify(CqDSBState* owner);
    virtual ~CqDSNotify();
    CqDSNotify(const CqDSNotify&) = delete;
    CqDSNotify& operator=(const CqDSNotify&) = delete;

    // Sets the notifications and starts the refill thread, waiting. (loop is not used.)
    bool Create(int loop);
    // Ends the refill thread (closing bit, stop event, 100 polls of 10 ms) and frees the rest.
    // False when the thread did not end: it keeps the events and the notify interface, which
    // the destructor frees once the thread has let go of the state.
    bool Release();
    // arg: a heap-held reference to the state, which the thread takes over.
    static unsigned ThreadProc(void* arg);

    bool IsThreadRunning() const;
    int32_t GetChunk() const { return chunk_; }

private:
    IDirectSoundNotify* m_pNotify = nullptr;
    HANDLE notifyEvent_ = nullptr;
    HANDLE stopEvent_ = nullptr;
    int32_t chunk_ = 0;
    HANDLE thread_ = nullptr;
    CqDSBState* owner_;
};

// What a sound object shares with its refill thread; both hold a reference.
struct CqDSBState : std::enable_shared_from_this<CqDSBState> {
    CqDSBState() = default;
    ~CqDSBState();
    CqDSBState(const CqDSBState&) = delete;
    CqDSBState& operator=(const CqDSBState&) = delete;

    uint32_t Flags() const;
    void StoreFlags(uint32_t value);
    void SetBits(uint32_t bits);
    void ClearBits(uint32_t bits);

    bool Lock(int32_t offset, int32_t bytes, void** pointer, int32_t* length);
    bool Unlock(void* pointer, int32_t length);
    void Fill(int32_t offset, int32_t bytes);
    bool OnNotify();
    void Stop();
    bool BufferPlaying() const;
    // Frees the notifications (ending the refill thread), the faders, the decoder and the
    // buffer, in that order; clears the counts. False, with nothing freed, when the refill
    // thread did not end.
    bool Free();

    uint32_t flags = 0;  // the object's flags word; atomic operations only
    IDirectSoundBuffer* buffer = nullptr;
    CqTween16* volume = nullptr;
    CqTween16* pan = nullptr;
    CqTween16* frequency = nullptr;
    std::atomic<int32_t> writeCursor{0};
    std::atomic<int64_t> played{0};
    int32_t bufferBytes = 0;
    CqExp* exp = nullptr;
    CqDSNotify* notify = nullptr;
};

class CqDSB : public CqObj {
public:
    CqDSB() = default;
    ~CqDSB() override;

    int32_t Message(int code, CqObjParam* block) override;
    // The flags word lives in the state the refill thread shares, not in CqObj's field.
    uint32_t GetFlags() const override;
    // Stores the word but the playing, paused and closing bits, which stay the object's.
    void SetFlags(uint32_t value) override;
    uint32_t* GetFlagsPtr() override { return &st_->flags; }
    static constexpr uint32_t kOwnBits = SF_SND_PLAYING | SF_SND_PAUSED | SF_SND_CLOSING;
    void Save(uint8_t* record, int kind) const override;
    void Load(const uint8_t* record, int kind) override;

    // The channel volume of the category: music, effects (both effect categories) or voices.
    virtual int32_t GetChannelVolume();
    // A stream's buffer size: seconds of the format, rounded up to 16 chunks of a multiple
    // of 64 bytes; 0 when it does not fit.
    virtual int32_t CalcBufferBytes(int32_t seconds, const WAVEFORMATEX& format);
    virtual bool Lock(int32_t offset, int32_t bytes, void** pointer, int32_t* length);
    virtual bool Unlock(void* pointer, int32_t length);
    // Refills bytes at offset (the write cursor when negative) from the decoder.
    virtual void Fill(int32_t offset, int32_t bytes);

    // The secondary buffer and the faders that the flags ask for.
    bool Create(uint32_t flags);
    void Release();
    // Release, then the flags word becomes 0.
    void Close();

    float GetVolume() const;
    float GetPan() const;
    float GetFrequency() const;

    int32_t GetPlayed() const { return static_cast<int32_t>(st_->played.load()); }
    int32_t GetWriteCursor() const { return st_->writeCursor.load(); }
    int32_t GetBufferBytes() const { return st_->bufferBytes; }
    const WAVEFORMATEX& GetFormat() const { return format_; }
    CqDSNotify* GetNotify() const { return st_->notify; }

protected:
    // The steps the four sound classes share.
    bool CreateSound(int type, const char* name, int32_t number, uint32_t flags);
    // The decoder of a sound type.
    virtual CqExp* MakeExp(int type);
    // OM_CREATE for a sound class: Create with the block's name, number and flags.
    int32_t CreateMessage(CqObjParam* block);
    virtual bool Create(const char* name, int32_t number, uint32_t flags) = 0;

    int32_t Update();
    void Play();
    void Stop();
    void Pause(int32_t on);
    void Fade(CqTween16* fader, uint32_t bit, float from, float to, int32_t ticks, uint32_t mode, float lo,
              float hi);
    DWORD PlayFlags() const;

    std::shared_ptr<CqDSBState> st_ = std::make_shared<CqDSBState>();
    WAVEFORMATEX format_{};
    bool started_ = false;  // a stream that has been played since its creation
};

// Type 16: a PCM wave entry decoded once into a static buffer.
class CqDSBWav : public CqDSB {
public:
    ~CqDSBWav() override;
    int32_t Message(int code, CqObjParam* block) override;
    bool Create(const char* name, int32_t number, uint32_t flags) override;
};

// Type 17: a PCM wave entry streamed.
class CqDSBStm : public CqDSB {
public:
    ~CqDSBStm() override;
    int32_t Message(int code, CqObjParam* block) override;
    bool Create(const char* name, int32_t number, uint32_t flags) override;
};

// Type 19: an MPEG audio entry streamed.
class CqDSBMp3 : public CqDSB {
public:
    ~CqDSBMp3() override;
    int32_t Message(int code, CqObjParam* block) override;
    bool Create(const char* name, int32_t number, uint32_t flags) override;
};

// Type 21: an Ogg Vorbis entry streamed.
class CqDSBOgg : public CqDSB {
public:
    ~CqDSBOgg() override;
    int32_t Message(int code, CqObjParam* block) override;
    bool Create(const char* name, int32_t number, uint32_t flags) override;
};
