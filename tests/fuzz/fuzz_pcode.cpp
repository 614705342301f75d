// P-code images run by the task manager: the input (after its first byte) is a program started
// as task 5 (resident when the first byte is odd) and run for a bounded number of frames; every
// task it made is deleted afterwards. One manager and script store serve the whole process.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "core/qgapp.h"
#include "vm/CqTsk.h"
#include "tests/fuzz/fuzz_host.h"
#include "vm/CqTskMng.h"

namespace {

CqTskMng* Manager() {
    static CqTskMng* mng = [] {
        fuzz::QuietHost();
        char dir[] = "/tmp/pavo-fuzz-pcode-XXXXXX";
        if (!mkdtemp(dir) || chdir(dir) != 0 || mkdir("data", 0700) != 0) std::abort();
        std::memset(&qgapp, 0, sizeof qgapp);
        qgapp.nFrameMode = 2;
        qgapp.Config.nStartTask = 127;
        std::strcpy(qgapp.Config.szInitialProgram, "data\\none.bin");
        CqTsk::StoreReset();
        // A loop without system calls ends its tick soon.
        CqTsk::SetStepLimit(1u << 14);
        auto* m = new CqTskMng;
        m->Initialize();  // false: no first program, but the table is made
        if (!m->Table()) std::abort();
        return m;
    }();
    return mng;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    fuzz::Run run;
    CqTskMng* mng = Manager();
    FILE* f = std::fopen("data/fuzz.bin", "wb");
    if (!f) return 0;
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    if (mng->Start(5, "data\\fuzz.bin", 0, TSK_ACTIVE | ((data[0] & 1) ? TSK_RESIDENT : 0)))
        for (int frame = 0; frame < 16; ++frame) mng->Run();
    for (int32_t id = 0; id < mng->GetCount(); ++id)
        if (mng->Exists(id)) mng->Delete(id);
    return 0;
}
