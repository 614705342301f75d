// CqExpOgg::Create, the decode-ahead and reads over an arbitrary Ogg Vorbis entry.
#include <vector>

#include "core/CqArc.h"
#include "sound/CqExpOgg.h"
#include "tests/fuzz/exp_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Run run;
    // The info length is 0, so the whole input is the Ogg stream.
    const char* arc = fuzz::WriteArchive(ARC_TAG_OGG, data, size, 0);
    if (!arc) return 0;
    CqExpOgg exp;
    if (!exp.Create(arc, 0)) return 0;
    // The lowest bit of the last byte chooses looping, which spares the stream an extra header.
    uint32_t flags = size && (data[size - 1] & 1) ? EXP_FLAG_LOOP : 0;
    if (!exp.SetupBuffer(16384, flags)) return 0;
    std::vector<uint8_t> buf(4096);
    int32_t reported;
    // Sixteen reads ask for 65536 bytes, four times the 16384 given to SetupBuffer.
    for (int i = 0; i < 16; ++i) exp.Read(-1, int32_t(buf.size()), buf.data(), &reported, 0);
    return 0;
}
