// The .x reader on hostile data: every encoding, templates declared in the file, deep trees
// and references, then a walk over every object and its data; every Mesh goes through the
// skin-mesh loader and its conversions.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/d3dx/mesh.h"
#include "platform/dxfile/dxfile.h"

namespace {

// One small text file that touches many paths: a template of its own with a counted array, a frame
// holding a one-triangle mesh with a textured material, an object of the new template, and an
// animation that refers back to the frame by name.
const char kSeed[] =
    "xof 0302txt 0032\n"
    "template Pair { <11111111-2222-3333-4444-666666666666> DWORD n; array Vector v[n]; [...] }\n"
    "Frame Root { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }\n"
    "  Mesh M { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3; 0,1,2;;\n"
    "    MeshMaterialList { 1; 1; 0;; Material { 1;1;1;1;; 1; 0;0;0;; 0;0;0;; TextureFilename { \"a.png\"; } } } }\n"
    "  Pair P { 2; 1;2;3;, 4;5;6;; } }\n"
    "AnimationSet { Animation { { Root } AnimationKey { 0; 1; 0; 4; 1,0,0,0;;; } } }\n";

// Binary tokens: a frame holding a float list and a reference.
const uint8_t kBinarySeed[] = {'x', 'o', 'f', ' ', '0', '3', '0', '2', 'b', 'i', 'n', ' ', '0', '0', '3', '2',
                               1, 0, 6, 0, 0, 0, 'V', 'e', 'c', 't', 'o', 'r', 10, 0, 7, 0, 3, 0, 0, 0,
                               0, 0, 128, 63, 0, 0, 0, 64, 0, 0, 64, 64, 11, 0};

// Loads one mesh and drives it through skinning, simplification and blending. The adjacency buffer
// has to live until the last conversion, because adj points into it; that is why it is released at
// the end and not after its first use.
void Meshes(IDirectXFileData* d) {
    ID3DXBuffer *adjacency = nullptr, *materials = nullptr, *names = nullptr, *offsets = nullptr;
    DWORD count = 0;
    ID3DXSkinMesh* skin = nullptr;
    if (FAILED(D3DXLoadSkinMeshFromXof(d, 0, nullptr, &adjacency, &materials, &count, &names, &offsets, &skin)))
        return;
    const auto* adj = static_cast<const DWORD*>(adjacency->GetBufferPointer());
    ID3DXMesh* m = nullptr;
    if (SUCCEEDED(skin->GenerateSkinnedMesh(0, 0, adj, nullptr, &m))) {
        std::vector<D3DXMATRIX> bones(skin->GetNumBones());
        // Identity matrices stand for a pose, one for each bone; a mesh without bones skips the
        // update, as there would be no array to pass.
        for (D3DXMATRIX& b : bones) D3DXMatrixIdentity(&b);
        if (!bones.empty()) skin->UpdateSkinnedMesh(bones.data(), m);
        ID3DXPMesh* p = nullptr;
        if (SUCCEEDED(D3DXGeneratePMesh(m, adj, nullptr, nullptr, 4, D3DXMESHSIMP_VERTEX, &p))) {
            // Asking for half the vertices makes the progressive mesh collapse edges and not
            // merely exist.
            p->SetNumVertices(p->GetMaxVertices() / 2);
            p->Release();
        }
        m->Release();
    }
    DWORD combinations = 0;
    ID3DXBuffer* table = nullptr;
    // Three entries per face, one for each edge of a triangle.
    std::vector<DWORD> adjOut(skin->GetNumFaces() * 3);
    // m is used again here; its earlier mesh was released above, so the new one overwrites no live
    // reference.
    if (SUCCEEDED(skin->ConvertToIndexedBlendedMesh(0, adj, 255, adjOut.data(), &combinations, &table, &m))) {
        table->Release();
        m->Release();
    }
    for (IUnknown* u : {static_cast<IUnknown*>(skin), static_cast<IUnknown*>(adjacency)}) u->Release();
    for (ID3DXBuffer* b : {materials, names, offsets})
        if (b) b->Release();
}

// Visits an object and its children depth first. Every child is released after its own walk, and
// the object passed in stays the caller's to release.
void Walk(IDirectXFileData* d, int depth) {
    DWORD size = 0;
    void* data = nullptr;
    if (d->GetData(nullptr, &size, &data) == S_OK && size > 0) {
        // Reading the last byte checks that the reported size is really backed by memory; volatile
        // keeps the compiler from dropping the load.
        volatile uint8_t sink = static_cast<uint8_t*>(data)[size - 1];
        (void)sink;
    }
    char name[32];
    DWORD n = sizeof name;
    d->GetName(name, &n);
    // A mesh's children are walked by the loader.
    const GUID* type = nullptr;
    if (d->GetType(&type) == S_OK && *type == TID_D3DRMMesh) return Meshes(d);
    IDirectXFileObject* child;
    while (d->GetNextObject(&child) == S_OK) {
        IDirectXFileData* cd = nullptr;
        IDirectXFileDataReference* ref = nullptr;
        if (child->QueryInterface(IID_IDirectXFileData, reinterpret_cast<void**>(&cd)) == S_OK) {
            Walk(cd, depth + 1);
            cd->Release();
        } else if (child->QueryInterface(IID_IDirectXFileDataReference, reinterpret_cast<void**>(&ref)) == S_OK) {
            IDirectXFileData* target = nullptr;
            // The target is resolved and let go, not walked: a reference to an enclosing frame
            // would otherwise recurse without end.
            if (ref->Resolve(&target) == S_OK) target->Release();
            ref->Release();
        }
        child->Release();
    }
}

}  // namespace

// The first argument that is not an option is taken as the corpus directory, and the seeds go
// there only.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    for (int i = 1; i < *argc; ++i) {
        const std::string arg = (*argv)[i];
        if (arg.empty() || arg[0] == '-') continue;
        if (FILE* f = std::fopen((arg + "/seed.x").c_str(), "wb")) {
            // The array ends in the string's zero, which is not part of the file; the binary seed
            // below has none and is written whole.
            std::fwrite(kSeed, 1, sizeof kSeed - 1, f);
            std::fclose(f);
        }
        if (FILE* f = std::fopen((arg + "/seed-bin.x").c_str(), "wb")) {
            std::fwrite(kBinarySeed, 1, sizeof kBinarySeed, f);
            std::fclose(f);
        }
        break;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
    // Templates a file declares stay with its own objects: one registered set serves all.
    static IDirectXFile* file = [] {
        IDirectXFile* f = nullptr;
        DirectXFileCreate(&f);
        f->RegisterTemplates(const_cast<char*>(XFILE_TEMPLATES), XFILE_TEMPLATES_SIZE);
        return f;
    }();
    std::vector<uint8_t> copy(data, data + n);  // the reader must not read past n
    // This holds a pointer into copy, so copy must outlive the enumerator.
    DXFILELOADMEMORY memory{copy.data(), static_cast<DWORD>(copy.size())};
    IDirectXFileEnumObject* en = nullptr;
    if (file->CreateEnumObject(&memory, DXFILELOAD_FROMMEMORY, &en) == S_OK) {
        IDirectXFileData* d;
        while (en->GetNextDataObject(&d) == S_OK) {
            Walk(d, 0);
            d->Release();
        }
        en->Release();
    }
    return 0;
}
