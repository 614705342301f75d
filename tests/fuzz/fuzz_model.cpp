// The 2D and 3D models, their motions and an image's animation sequence on hostile entries,
// drawn on a small headless screen (a run's cost is mostly its frames). The input is three
// entries of one archive: a 16-bit length and the model entry, a 16-bit length and the
// motion entry, then the sequence.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/CqASeq.h"
#include "core/CqArc.h"
#include "core/app.h"
#include "core/qgapp.h"
#include "display/CqDOGr.h"
#include "display/CqDisp.h"
#include "tests/fuzz/fuzz_host.h"
#include "tests/support/ArcWriter.h"
#include "tests/support/ModelEntries.h"

namespace {

using namespace pavo::test;

std::string g_dir;
std::string g_file;
CqDisp* g_disp = nullptr;

void TearDown() {
    delete g_disp;
    qgapp.pDisp = nullptr;
    std::remove(g_file.c_str());
    rmdir(g_dir.c_str());
}

void PutPart(Bytes& out, const Bytes& part) {
    PutU16(out, static_cast<uint16_t>(part.size()));
    out.insert(out.end(), part.begin(), part.end());
}

// A parent and child quad, a motion with alpha and keyed moves, a two-entry sequence with
// a jump, so that mutation starts from entries the readers accept.
Bytes Seed() {
    const std::vector<Point> quad = {{0, 0, 0, 0, 0}, {0.04f, 0, 0, 1, 0}, {0, -0.02f, 0, 0, 1}, {0.04f, -0.02f, 0, 1, 1}};
    const Bytes model = Model({{-1, {0, 0, 0}, quad}, {0, {0.1f, 0, 0}, quad, {0, -0.02f, 0}, {0.04f, 0, 0}}});
    const Bytes motion = Motion({Alpha(1, 1), Alpha(2, 0.5f), {1, 1, 0, {{0, 0}, {0.2f, 0.05f}}, 1, 2},
                                 {1, 2, 5, {{0, 0}, {1.5f, 0.1f}}}});
    Bytes seq;
    PutU16(seq, 8);
    PutU16(seq, 3);
    PutU32(seq, 1), PutU32(seq, 1);
    PutU32(seq, 2), PutU32(seq, 0);
    PutU32(seq, ASEQ_JUMP), PutU32(seq, 0);
    Bytes out;
    PutPart(out, model);
    PutPart(out, motion);
    out.insert(out.end(), seq.begin(), seq.end());
    return out;
}

// The next length-prefixed part; the rest of the input when the length runs past it.
Bytes TakePart(const uint8_t*& data, size_t& n) {
    if (n < 2) return {};
    size_t len = data[0] | static_cast<size_t>(data[1]) << 8;
    data += 2, n -= 2;
    if (len > n) len = n;
    Bytes part(data, data + len);
    data += len, n -= len;
    return part;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    for (int i = 1; i < *argc; ++i) {
        const std::string arg = (*argv)[i];
        if (arg.empty() || arg[0] == '-') continue;
        if (FILE* f = std::fopen((arg + "/seed.bin").c_str(), "wb")) {
            const Bytes bytes = Seed();
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        break;
    }
    fuzz::QuietHost();
    std::memset(&qgapp, 0, sizeof qgapp);
    DefaultSettings(&qgapp.Config);
    qgapp.nScreenW = 64;
    qgapp.nScreenH = 48;
    qgapp.nDeskBpp = 32;
    qgapp.dwFlags = SF_WINDOWED;
    qgapp.nFrameMode = 1;
    CqDOGr::SetTextureStrategy(-1);
    g_disp = new CqDisp;
    qgapp.pDisp = g_disp;
    if (!g_disp->Initialize()) std::abort();
    char pattern[] = "/tmp/pavo-fuzz-model-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    g_dir = pattern;
    g_file = g_dir + "/fuzz.arc";
    std::atexit(TearDown);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
    fuzz::Run run;
    const Bytes model = TakePart(data, n);
    const Bytes motion = TakePart(data, n);
    const Bytes seq(data, data + n);
    ArcWriter arc;
    arc.AddModel(model);
    arc.AddMotion(motion);
    arc.AddAnimSeq(seq);
    arc.WriteTo(g_file);

    CqDisp* d = g_disp;
    if (!d->CreateImage(1, 8, 8, GR_COPY_TEXTURE)) std::abort();
    d->SetActive(1, true);
    d->LoadAnimSlot(1, 0, g_file.c_str(), 2, 0);
    const int32_t pos2[3] = {32, 24, 0};
    if (d->CreateModel2D(2, 1, g_file.c_str(), 0, pos2, 0)) {
        d->SetActive(2, true);
        d->LoadMotion(2, g_file.c_str(), 1, 0);
    }
    const float pos3[4] = {0, 0, 5, 0}, scale[4] = {1, 1, 1, 0}, rot[4] = {};
    if (d->CreateModel3D(3, 1, g_file.c_str(), 0, pos3, scale, rot, 0)) {
        d->SetActive(3, true);
        d->LoadMotion(3, g_file.c_str(), 1, 0);
    }
    for (int frame = 0; frame < 3; ++frame) d->Render();
    d->DeleteAllObjects();
    CqArc::FreeCache();
    return 0;
}
