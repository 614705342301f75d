// Ogg Vorbis entries: the whole entry in memory, decoded ahead into a ring by vorbisfile.
// Every vorbisfile call of every decoder runs inside one process-wide lock, with the
// current-decoder pointer (which the memory callbacks read) set to the caller.
#pragma once
#include <vorbis/vorbisfile.h>

#include "sound/CqExp.h"

class CqCriticalSection;
class CqRingBuff;

class CqExpOgg : public CqExp {
public:
    CqExpOgg();
    ~CqExpOgg() override;

    bool Create(const char* name, int32_t number) override;
    void Release() override;
    // Position and loop are ignored: the loop choice is made at SetupBuffer.
    int32_t Read(int32_t position, int32_t bytes, void* dest, int32_t* reported, int loop) override;

    bool SetupBuffer(int32_t ringBytes, uint32_t flags);
    // Decodes ahead until the ring is full (count 0) or for at most count pieces: 1 when the
    // ring is full or the stream ended, 0 after the end or a failed loop seek.
    int32_t Decode(int32_t count);

    static constexpr int32_t kPiece = 4096;
    // Consecutive read errors after which a stream is given up.
    static constexpr int kMaxErrors = 64;

private:
    static size_t ReadCallback(void* ptr, size_t size, size_t count, void* source);
    static int SeekCallback(void* source, ogg_int64_t offset, int origin);
    static int CloseCallback(void* source);
    static long TellCallback(void* source);

    uint8_t* image_ = nullptr;
    int32_t imageSize_ = 0;
    int32_t readPos_ = 0;
    uint8_t* decodeBuf_ = nullptr;
    CqRingBuff* ring_ = nullptr;
    uint32_t flags_ = 0;
    OggVorbis_File file_{};
    bool open_ = false;
    vorbis_info* info_ = nullptr;
    ov_callbacks callbacks_{};

    static CqCriticalSection* lock_;
    static int32_t live_;
    static CqExpOgg* current_;

    friend class OggCall;
};
