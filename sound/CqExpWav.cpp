#include "sound/CqExpWav.h"

#include <cstring>
#include <new>

#include "core/CqArc.h"

namespace {

// A PCM layout the sound buffers can play: one or two channels of 8 or 16 bits, a block
// alignment and byte rate that follow from them, a rate DirectSound accepts.
bool PlayableFormat(const WAVEFORMATEX& f) {
    if (f.nChannels != 1 && f.nChannels != 2) return false;
    if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) return false;
    if (f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8) return false;
    if (f.nSamplesPerSec < 100 || f.nSamplesPerSec > 100000) return false;
    return f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign;
}

}  // namespace

CqExpWav::~CqExpWav() { Release(); }

bool CqExpWav::Create(const char* name, int32_t number) {
    Release();
    arc_ = new (std::nothrow) CqArc;
    if (!arc_) return false;
    arc_->UseAppPaths();
    std::memset(&format_, 0, sizeof format_);
    if (!arc_->OpenEntry(name, number, &total_, &format_, sizeof format_) || !PlayableFormat(format_)) {
        Release();
        return false;
    }
    delivered_ = 0;
    return true;
}

void CqExpWav::Release() {
    if (arc_) {
        arc_->Close();
        delete arc_;
        arc_ = nullptr;
    }
}

int32_t CqExpWav::Read(int32_t position, int32_t bytes, void* dest, int32_t* reported, int loop) {
    int32_t got = 0;
    if (bytes > 0 && dest) {
        if (!arc_ || !arc_->Read(position, dest, bytes, &got, loop)) {
            std::memset(dest, 0, static_cast<size_t>(bytes));
            got = 0;
        }
    }
    AddDelivered(got);
    if (reported) *reported = bytes;
    return got;
}
