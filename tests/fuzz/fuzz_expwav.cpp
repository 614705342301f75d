// CqExpWav::Create and reads over an arbitrary wave entry (the first 18 bytes are its
// format record).
#include <vector>

#include "core/CqArc.h"
#include "sound/CqExpWav.h"
#include "tests/fuzz/exp_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Run run;
    const char* arc = fuzz::WriteArchive(ARC_TAG_WAVE, data, size, 18);
    if (!arc) return 0;
    CqExpWav exp;
    if (!exp.Create(arc, 0)) return 0;
    std::vector<uint8_t> buf(1000);
    int32_t reported;
    for (int i = 0; i < 4; ++i) exp.Read(i == 0 ? 0 : -1, int32_t(buf.size()), buf.data(), &reported, i & 1);
    return 0;
}
