/*
 * Loads a whole MPEG entry into memory and turns it into PCM one frame at a time, keeping a ring
 * filled ahead of the reader. Create must succeed before SetupBuffer, which allocates the decode
 * buffer and the ring and makes the first fill; from then on Read drains the ring and calls Decode
 * to top it up. The place in the image is kept in readPos_ between calls, and EXP_FLAG_END in
 * flags_ stops decoding once a sound that does not loop has run out.
 */
#include "sound/CqExpMp3.h"

#include <cstring>
#include <new>

#include "core/CqArc.h"
#include "core/CqRingBuff.h"
#include "core/base.h"

CqExpMp3::~CqExpMp3() { Release(); }

bool CqExpMp3::Create(const char* name, int32_t number) {
    Release();
    {
        // The archive reader lives only for this block; the loaded data stays behind in image_
        // until Release frees it.
        CqArc arc;
        arc.UseAppPaths();
        void* block = nullptr;
        if (!arc.GetData(name, number, &block, &imageSize_)) {
            Release();
            return false;
        }
        image_ = static_cast<uint8_t*>(block);
    }
    const char* failure = nullptr;
    if (!mpegGetHeader(image_, imageSize_, &header_, &dataStart_)) {
        failure = "mpegGetHeader failed (in CqExpMp3::Create)";
    } else {
        readPos_ = dataStart_;
        if (!mpegGetDecodeInfo(&header_, &info_)) {
            failure = "mpegGetDecodeInfo failed (in CqExpMp3::Create)";
        } else {
            stream_ = mpegCreateStream();
            if (!stream_ || !mpegDecodeStart(stream_, &header_)) failure = "mpegDecodeStart failed (in CqExpMp3::Create)";
        }
    }
    if (failure) {
        ErrorBox("%s", failure);
        Release();
        return false;
    }
    format_.wFormatTag = WAVE_FORMAT_PCM;
    format_.nChannels = static_cast<WORD>(info_.channels);
    format_.nSamplesPerSec = static_cast<DWORD>(info_.rate);
    format_.wBitsPerSample = static_cast<WORD>(info_.bits);
    // For example, 2 channels of 16 bits give a 4-byte block, and at 44100 samples per second
    // 176400 bytes per second.
    format_.nBlockAlign = static_cast<WORD>(info_.channels * info_.bits / 8);
    format_.nAvgBytesPerSec = format_.nBlockAlign * format_.nSamplesPerSec;
    format_.cbSize = 0;
    delivered_ = 0;
    return true;
}

void CqExpMp3::Release() {
    MemFree(&decodeBuf_);
    delete ring_;
    ring_ = nullptr;
    MemFree(&image_);
    imageSize_ = 0;
    mpegDeleteStream(stream_);
    stream_ = nullptr;
}

bool CqExpMp3::SetupBuffer(int32_t ringBytes, uint32_t flags) {
    MemFree(&decodeBuf_);
    if (!stream_) return false;
    int32_t size = 2 * info_.outputBytes;
    decodeBuf_ = static_cast<uint8_t*>(MemAlloc(size, "CqExpMp3::SetupBuffer"));
    if (!decodeBuf_) return false;
    std::memset(decodeBuf_, 0, static_cast<size_t>(size));
    delete ring_;
    ring_ = new (std::nothrow) CqRingBuff(ringBytes);
    if (!ring_) return false;
    ring_->Clear();
    flags_ = flags;
    Decode(0);
    return true;
}

int32_t CqExpMp3::EndOfData() {
    std::memset(decodeBuf_, 0, static_cast<size_t>(2 * info_.outputBytes));
    // Both kinds of sound rewind here. A looping one resumes from dataStart_ at the next Decode
    // call, while the end flag makes every later call return 0 for the other.
    readPos_ = dataStart_;
    if (!(flags_ & EXP_FLAG_LOOP)) flags_ |= EXP_FLAG_END;
    return -2;
}

int32_t CqExpMp3::Decode(int32_t count) {
    if (flags_ & EXP_FLAG_END) return 0;
    if (!ring_ || !decodeBuf_ || !stream_) return 0;
    for (int32_t n = 0; count == 0 || n < count; ++n) {
        // Room for a whole frame is required before decoding, because readPos_ moves past the
        // frame whatever the ring does with it.
        if (ring_->FreeSize() < info_.outputBytes) return 1;
        // A frame that does not fit in the rest of the image is never decoded.
        int32_t left = imageSize_ - readPos_;
        MpegFrameResult r{0, 0};
        if (left > 0) r = mpegDecodeFrame(stream_, image_ + readPos_, left, decodeBuf_);
        if (r.used == 0) return EndOfData();
        readPos_ += r.used;
        // A frame may use up input without producing samples; then only the position advances.
        if (r.written > 0) ring_->Write(decodeBuf_, r.written);
        if (readPos_ >= imageSize_) return EndOfData();  // the last frame is delivered too
    }
    return 1;
}

int32_t CqExpMp3::Read(int32_t position, int32_t bytes, void* dest, int32_t* reported, int loop) {
    // Taking comes first because it frees the room that Decode fills. The caller is told the
    // requested size through reported, but the result is what the ring really gave.
    int32_t taken = TakeFromRing(ring_, bytes, dest);
    AddDelivered(taken);
    if (reported) *reported = bytes;
    Decode(0);
    return taken;
}
