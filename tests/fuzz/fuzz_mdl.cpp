// The MDL model on hostile entries: the input is both the model entry and a motion entry of
// one archive; the model loads, steps its parts (bone trees, skins, bounds) and runs ray
// tests, without a display device.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/CqArc.h"
#include "core/base.h"
#include "display/CqDOMd.h"
#include "display/CqMotion.h"
#include "tests/fuzz/fuzz_host.h"
#include "tests/support/ArcWriter.h"
#include "tests/support/MdlWriter.h"

namespace {

using namespace pavo::test;

std::string g_dir;
std::string g_file;

void RemoveDir() {
    std::remove(g_file.c_str());
    rmdir(g_dir.c_str());
}

// A plain part with keyed group channels and a two-bone skinned child, so that mutation
// starts from entries the reader accepts.
Bytes SeedEntry() {
    MdlPartSpec plain = MdlSquarePart(-1, -1, 1, 1);
    plain.groups[0].channels[1] = {0.5f, {{0, 0}, {1, 1}}};
    MdlPartSpec skinned = MdlSquarePart(-0.5f, 0, 0.5f, 1);
    skinned.parent = 0;
    skinned.bones = {{"lower", {0, -1, 0}, {0, 0, 0}}, {"upper", {0, 0, 0}, {0, 1, 0}}};
    for (MdlVertex& v : skinned.vertices) v.weight1 = 0.5f, v.weight2 = 0.25f, v.bones = {1, 2, 0, 0};
    return MdlEntry({plain, skinned});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    for (int i = 1; i < *argc; ++i) {
        const std::string arg = (*argv)[i];
        if (arg.empty() || arg[0] == '-') continue;
        if (FILE* f = std::fopen((arg + "/seed.mdl").c_str(), "wb")) {
            const Bytes bytes = SeedEntry();
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        break;
    }
    fuzz::QuietHost();
    char pattern[] = "/tmp/pavo-fuzz-mdl-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    g_dir = pattern;
    g_file = g_dir + "/fuzz.arc";
    std::atexit(RemoveDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
    fuzz::Run run;
    const Bytes entry(data, data + n);
    ArcWriter arc;
    arc.AddMdl(entry);
    arc.AddMdlMotion(entry);
    arc.WriteTo(g_file);

    CqDOMd model;
    CqObjParam p{};
    std::snprintf(p.text, sizeof p.text, "%s", g_file.c_str());
    p.arg[2] = static_cast<int32_t>(MF_RUN | MDL_BOUNDS);
    p.vec[1][0] = p.vec[1][1] = p.vec[1][2] = 1.0f;
    model.Message(OM_CREATE, &p);
    CqMDLR* node = model.Node();
    node->LoadMotion(g_file.c_str(), 1);
    for (int frame = 0; frame < 3; ++frame) model.Message(OM_RUN, &p);
    const float from[3] = {0.25f, -0.3f, -5}, to[3] = {0.25f, -0.3f, 20};
    MdlHit* hits = nullptr;
    int32_t count = 0;
    if (node->ColliRay(-1, from, to, &hits, &count) && (count < 1 || count > MDL_HIT_LIMIT)) std::abort();
    MemFree(&hits);
    // Re-parenting and reloading the first part must keep the tree walkable.
    node->SetParent(1, node->PartCount() - 1);
    node->LoadPart(1, g_file.c_str(), 0, 1, MDL_BOUNDS);
    model.Message(OM_RUN, &p);
    CqArc::FreeCache();
    return 0;
}
