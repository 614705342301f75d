/*
 * Decodes a Vorbis entry held in memory to 16-bit PCM and buffers it ahead in a ring. Create loads
 * and opens the image, SetupBuffer builds the ring and makes the first fill, and Read takes from
 * the ring and lets Decode refill it. The memory callbacks ignore their source argument and find
 * their decoder through current_, so a vorbisfile call has to sit inside the scope of an OggCall.
 * The lock behind that guard is shared, made with the first decoder and deleted with the last.
 */
#include "sound/CqExpOgg.h"

#include <cstring>
#include <new>

#include "core/CqArc.h"
#include "core/CqCriticalSection.h"
#include "core/CqRingBuff.h"
#include "core/base.h"
#include "core/qgapp.h"
#include "sound/CqSnd.h"

CqCriticalSection* CqExpOgg::lock_ = nullptr;
int32_t CqExpOgg::live_ = 0;
CqExpOgg* CqExpOgg::current_ = nullptr;

// Holds the shared lock with the current-decoder pointer set for one vorbisfile call.
class OggCall {
public:
    explicit OggCall(CqExpOgg* self) {
        // The lock is taken before current_ changes and left after it is cleared, so a second
        // thread cannot redirect the callbacks of a call in progress.
        CqExpOgg::lock_->Enter();
        CqExpOgg::current_ = self;
    }
    ~OggCall() {
        CqExpOgg::current_ = nullptr;
        CqExpOgg::lock_->Leave();
    }
    OggCall(const OggCall&) = delete;
    OggCall& operator=(const OggCall&) = delete;
};

CqExpOgg::CqExpOgg() {
    if (live_ == 0) lock_ = new CqCriticalSection;
    ++live_;
}

CqExpOgg::~CqExpOgg() {
    // Release must run before the count drops, since its ov_clear still needs the lock.
    Release();
    if (--live_ == 0) {
        delete lock_;
        lock_ = nullptr;
    }
}

// Copies from the image at readPos_ and returns bytes, which equals an item count for the item
// size of 1 that vorbisfile uses. With 100 bytes left, a request for 4096 yields 100 and the next
// one 0, which means end of data.
size_t CqExpOgg::ReadCallback(void* ptr, size_t size, size_t count, void*) {
    CqExpOgg* d = current_;
    if (size == 0 || count == 0 || !d || d->readPos_ >= d->imageSize_) return 0;
    size_t left = static_cast<size_t>(d->imageSize_ - d->readPos_);
    size_t n = size * count < left ? size * count : left;
    std::memcpy(ptr, d->image_ + d->readPos_, n);
    d->readPos_ += static_cast<int32_t>(n);
    return n;
}

int CqExpOgg::SeekCallback(void*, ogg_int64_t offset, int origin) {
    CqExpOgg* d = current_;
    if (!d) return -1;
    // Only the low 32 bits count, taken as signed, so backward seeks work: offset -10 from the end
    // of a 5000-byte image gives 4990.
    int64_t low = static_cast<int32_t>(static_cast<uint32_t>(offset & 0xFFFFFFFF));
    int64_t at;
    switch (origin) {
    case SEEK_SET: at = low; break;
    case SEEK_CUR: at = d->readPos_ + low; break;
    case SEEK_END: at = d->imageSize_ + low; break;
    default: return -1;
    }
    // Landing exactly on the end is allowed, because vorbisfile seeks there to learn the length; a
    // read from there returns 0.
    if (at < 0 || at > d->imageSize_) return -1;
    d->readPos_ = static_cast<int32_t>(at);
    return 0;
}

// There is nothing to close: the image belongs to the decoder, and Release frees it.
int CqExpOgg::CloseCallback(void*) { return 0; }

long CqExpOgg::TellCallback(void*) { return current_ ? current_->readPos_ : 0; }

bool CqExpOgg::Create(const char* name, int32_t number) {
    Release();
    {
        CqArc arc;
        arc.UseAppPaths();
        void* block = nullptr;
        if (!arc.GetData(name, number, &block, &imageSize_)) {
            Release();
            return false;
        }
        image_ = static_cast<uint8_t*>(block);
    }
    readPos_ = 0;
    callbacks_.read_func = ReadCallback;
    callbacks_.seek_func = SeekCallback;
    callbacks_.close_func = CloseCallback;
    callbacks_.tell_func = TellCallback;
    int opened;
    {
        OggCall call(this);
        opened = ov_open_callbacks(image_, &file_, nullptr, 0, callbacks_);
    }
    if (opened != 0) {
        // With open_ still false, Release skips ov_clear for a file that never opened.
        std::memset(&file_, 0, sizeof file_);
        Release();
        return false;
    }
    open_ = true;
    {
        OggCall call(this);
        // The result points into the state held by file_, so it is valid only until ov_clear;
        // Release nulls it for that reason.
        info_ = ov_info(&file_, -1);
    }
    // The sound buffers play one or two channels.
    if (!info_ || (info_->channels != 1 && info_->channels != 2) || info_->rate <= 0) {
        Release();
        return false;
    }
    format_.wFormatTag = WAVE_FORMAT_PCM;
    format_.nChannels = static_cast<WORD>(info_->channels);
    format_.nSamplesPerSec = static_cast<DWORD>(info_->rate);
    // This must agree with the sample size of 2 bytes that Decode asks ov_read for.
    format_.wBitsPerSample = 16;
    format_.nBlockAlign = static_cast<WORD>(info_->channels * 16 / 8);
    format_.nAvgBytesPerSec = format_.nBlockAlign * format_.nSamplesPerSec;
    format_.cbSize = 0;
    delivered_ = 0;
    return true;
}

void CqExpOgg::Release() {
    if (open_) {
        OggCall call(this);
        ov_clear(&file_);
        open_ = false;
    }
    std::memset(&file_, 0, sizeof file_);
    info_ = nullptr;
    MemFree(&image_);
    imageSize_ = 0;
    delete ring_;
    ring_ = nullptr;
    MemFree(&decodeBuf_);
}

bool CqExpOgg::SetupBuffer(int32_t ringBytes, uint32_t flags) {
    MemFree(&decodeBuf_);
    decodeBuf_ = static_cast<uint8_t*>(MemAlloc(kPiece, "CqExpOgg::SetupBuffer"));
    if (!decodeBuf_) return false;
    std::memset(decodeBuf_, 0, kPiece);
    delete ring_;
    ring_ = new (std::nothrow) CqRingBuff(ringBytes);
    if (!ring_) return false;
    ring_->Clear();
    flags_ = flags;
    Decode(0);
    // With the interfaces before DirectSound 8 no Ogg Vorbis stream is played.
    if (qgapp.pSnd && qgapp.pSnd->OlderInterfaces()) {
        delete ring_;
        ring_ = nullptr;
        MemFree(&decodeBuf_);
        return false;
    }
    return true;
}

int32_t CqExpOgg::Decode(int32_t count) {
    if (flags_ & EXP_FLAG_END) return 0;
    if (!open_ || !ring_ || !decodeBuf_) return 0;
    int errors = 0;
    bool rewound = false;  // a rewind with no sample since: the stream holds none
    for (int32_t n = 0; count == 0 || n < count; ++n) {
        // ov_read returns at most kPiece bytes, so a ring with this much room can take whatever
        // comes.
        if (ring_->FreeSize() < kPiece) return 1;
        long got;
        {
            OggCall call(this);
            int bitstream = 0;
            // The arguments 0, 2, 1 ask for little-endian, 16-bit, signed samples.
            got = ov_read(&file_, reinterpret_cast<char*>(decodeBuf_), kPiece, 0, 2, 1, &bitstream);
        }
        if (got == 0) {
            // A second end with no sample since the rewind also finishes a looping stream;
            // otherwise a count of 0 would spin here forever. The call that finds the end still
            // returns 1, and the next returns 0.
            if (!(flags_ & EXP_FLAG_LOOP) || rewound) {
                flags_ |= EXP_FLAG_END;
                return 1;
            }
            int seek;
            {
                OggCall call(this);
                seek = ov_raw_seek(&file_, 0);
            }
            if (seek != 0) return 0;
            rewound = true;
            continue;
        }
        if (got < 0) {  // a hole or a bad link: skip it, but not forever
            // Sixty-three errors in a row are skipped and the 64th ends the stream. A piece that
            // decodes starts the count over, and so does a new call.
            if (++errors >= kMaxErrors) {
                flags_ |= EXP_FLAG_END;
                return 1;
            }
            continue;
        }
        errors = 0;
        rewound = false;
        if (got > kPiece) got = kPiece;
        ring_->Write(decodeBuf_, static_cast<int32_t>(got));
    }
    return 1;
}

int32_t CqExpOgg::Read(int32_t position, int32_t bytes, void* dest, int32_t* reported, int loop) {
    // The ring is drained before Decode refills it, and reported receives the requested size even
    // when fewer bytes were ready.
    int32_t taken = TakeFromRing(ring_, bytes, dest);
    AddDelivered(taken);
    if (reported) *reported = bytes;
    Decode(0);
    return taken;
}
