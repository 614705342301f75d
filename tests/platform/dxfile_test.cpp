/*
 * Feeds complete model files, held in memory, to an IDirectXFile implementation and checks the
 * objects or the errors that come back. Load registers the standard templates, opens an enumerator
 * and records the result code and message in a Loaded, whose destructor releases both interfaces.
 * Tests of good input then walk the object tree, either member by member or through a text dump
 * that makes two encodings comparable as strings. Tests of bad input look at the code, at a word
 * of the message and at the missing enumerator. Objects taken from an enumerator are released by
 * whoever took them, before the Loaded goes away.
 */
#include "platform/dxfile/dxfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/XWriter.h"

using pavo::test::XCompress;
using pavo::test::XToBinary;

namespace {

// The order of the parts matters to the tests: the matrix is the first child of Root and the mesh
// is the second. The animation names Root from outside the frame, which gives the dump a reference
// to resolve, and the texture name gives it a string member.
const char* const kModel =
    "xof 0302txt 0032\n"
    "# a frame with a matrix, a mesh with a texture, and an animation naming the frame\n"
    "Frame Root {\n"
    "  FrameTransformMatrix { 1.0,0,0,0, 0,1,0,0, 0,0,1,0, 0.5,-2.25,3,1;; }\n"
    "  Mesh Quad {\n"
    "    4; -1;-1;0;, 1;-1;0;, 1;1;0;, -1;1;0;;\n"
    "    1; 4; 0,1,2,3;;\n"
    "    MeshMaterialList { 1; 1; 0;; Material { 1;0.5;0.25;1;; 8; 0;0;0;; 0;0;0;; TextureFilename { \"tile.png\"; } } }\n"
    "  }\n"
    "}\n"
    "AnimationSet Walk { Animation { { Root } AnimationKey { 2; 2; 0;3;0,0,0;;, 10;3;1,2,3;;; } } }\n";

// Holds what one load produced. The result starts as E_FAIL, so if an assertion inside Load
// returns early the caller still sees a failure. The message is a copy, so it stays readable
// whatever happens to the file object.
struct Loaded {
    IDirectXFile* file = nullptr;
    IDirectXFileEnumObject* en = nullptr;
    HRESULT hr = E_FAIL;
    std::string error;
    ~Loaded() {
        if (en) en->Release();
        if (file) file->Release();
    }
};

// Returns through out because gtest's ASSERT macros can only be used in a function that returns
// void. Such an assertion leaves Load alone, not the calling test, so callers check hr themselves.
void Load(const std::vector<uint8_t>& bytes, Loaded* out, bool templates = true) {
    ASSERT_EQ(DirectXFileCreate(&out->file), S_OK);
    if (templates) {
        ASSERT_EQ(out->file->RegisterTemplates(const_cast<char*>(XFILE_TEMPLATES), XFILE_TEMPLATES_SIZE), S_OK)
            << out->file->LastError();
    }
    // This only points at the caller's bytes. Several tests pass a temporary vector that is gone
    // once Load returns, so objects read later must not depend on that buffer.
    DXFILELOADMEMORY memory{const_cast<uint8_t*>(bytes.data()), static_cast<DWORD>(bytes.size())};
    out->hr = out->file->CreateEnumObject(&memory, DXFILELOAD_FROMMEMORY, &out->en);
    out->error = out->file->LastError();
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The size goes in as the capacity of the buffer, 64 bytes with the terminator. Taking the base
// interface lets the same helper name data objects and references.
std::string Name(IDirectXFileObject* o) {
    char name[64];
    DWORD size = sizeof name;
    EXPECT_EQ(o->GetName(name, &size), S_OK);
    return name;
}

// Every object of the tree, depth first: type, name and data bytes (strings by value).
void Dump(IDirectXFileData* d, std::string* out) {
    const GUID* type = nullptr;
    d->GetType(&type);
    DWORD size = 0;
    void* data = nullptr;
    // A null member name asks for the data of the whole object.
    ASSERT_EQ(d->GetData(nullptr, &size, &data), S_OK);
    *out += std::to_string(type->Data1) + " " + Name(d) + " [";
    const auto* b = static_cast<const uint8_t*>(data);
    // The data of this type is a pointer to the characters. Its address differs from load to load,
    // so dumping the raw bytes would make equal files look different; the string behind it is
    // dumped instead. The memcpy avoids assuming that the data is aligned for a pointer.
    if (*type == TID_D3DRMTextureFilename) {
        const char* s;
        std::memcpy(&s, b, sizeof s);
        *out += s;
    } else {
        for (DWORD i = 0; i < size; ++i) *out += std::to_string(b[i]) + ",";
    }
    *out += "]\n";
    IDirectXFileObject* child;
    // The object keeps its own position among its children, so a second dump of the same object
    // would not start again from the first child.
    while (d->GetNextObject(&child) == S_OK) {
        IDirectXFileData* cd = nullptr;
        IDirectXFileDataReference* ref = nullptr;
        // A child's kind is found by asking for each interface in turn. A successful query adds a
        // reference, so both the queried interface and the child itself are released.
        if (child->QueryInterface(IID_IDirectXFileData, reinterpret_cast<void**>(&cd)) == S_OK) {
            Dump(cd, out);
            cd->Release();
        } else if (child->QueryInterface(IID_IDirectXFileDataReference, reinterpret_cast<void**>(&ref)) == S_OK) {
            // Only the target's name is written, without descending into it. The target is dumped
            // where it is defined, and a reference back up the tree cannot make the recursion
            // endless.
            IDirectXFileData* target = nullptr;
            EXPECT_EQ(ref->Resolve(&target), S_OK);
            *out += "ref " + Name(ref) + " -> " + (target ? Name(target) : "?") + "\n";
            if (target) target->Release();
            ref->Release();
        }
        child->Release();
    }
}

std::string DumpAll(const std::vector<uint8_t>& bytes) {
    Loaded l;
    Load(bytes, &l);
    EXPECT_EQ(l.hr, S_OK) << l.error;
    std::string out;
    IDirectXFileData* d;
    // A failed load leaves en null, and the result is then an empty string on top of the reported
    // failure.
    while (l.en && l.en->GetNextDataObject(&d) == S_OK) {
        Dump(d, &out);
        d->Release();
    }
    return out;
}

TEST(DxFile, EveryEncodingReadsTheSameObjects) {
    const std::vector<uint8_t> text = Bytes(kModel);
    const std::string want = DumpAll(text);
    // These two checks keep the comparison below from passing on empty or partial dumps: the
    // reference must have resolved and the string must have been followed.
    ASSERT_NE(want.find("ref Root -> Root"), std::string::npos) << want;
    ASSERT_NE(want.find("tile.png"), std::string::npos);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"binary", XToBinary(kModel)},
        {"binary, 64-bit floats", XToBinary(kModel, true)},
        {"compressed text", XCompress(text, 40)},
        {"compressed binary", XCompress(XToBinary(kModel), 64)},
    };
    for (const auto& c : cases) EXPECT_EQ(DumpAll(c.bytes), want) << c.name;
}

TEST(DxFile, MembersComeOutPackedAndByName) {
    Loaded l;
    Load(Bytes(kModel), &l);
    ASSERT_EQ(l.hr, S_OK) << l.error;
    IDirectXFileData* root;
    ASSERT_EQ(l.en->GetNextDataObject(&root), S_OK);
    IDirectXFileObject* first;
    ASSERT_EQ(root->GetNextObject(&first), S_OK);
    IDirectXFileData* matrix;
    ASSERT_EQ(first->QueryInterface(IID_IDirectXFileData, reinterpret_cast<void**>(&matrix)), S_OK);
    DWORD size;
    void* data;
    ASSERT_EQ(matrix->GetData(nullptr, &size, &data), S_OK);
    // Sixteen floats of 4 bytes each, with no padding or header.
    ASSERT_EQ(size, 64u);
    float m[16];
    std::memcpy(m, data, sizeof m);
    // Elements 12 and 13 begin the fourth row of the matrix, written in the model as
    // 0.5,-2.25,3,1.
    EXPECT_FLOAT_EQ(m[12], 0.5f);
    EXPECT_FLOAT_EQ(m[13], -2.25f);
    EXPECT_EQ(matrix->GetData("nothing", &size, &data), DXFILEERR_NOTFOUND);
    matrix->Release();
    first->Release();

    IDirectXFileObject* second;
    ASSERT_EQ(root->GetNextObject(&second), S_OK);
    IDirectXFileData* mesh;
    ASSERT_EQ(second->QueryInterface(IID_IDirectXFileData, reinterpret_cast<void**>(&mesh)), S_OK);
    ASSERT_EQ(mesh->GetData("nFaces", &size, &data), S_OK);
    uint32_t faces;
    std::memcpy(&faces, data, 4);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(faces, 1u);
    // The index list of a face has variable length and is stored inline after its count, so one
    // face with four corners takes 4 + 4 * 4 = 20 bytes.
    ASSERT_EQ(mesh->GetData("faces", &size, &data), S_OK);
    EXPECT_EQ(size, 20u);  // count and four indices
    mesh->Release();
    second->Release();
    root->Release();
}

TEST(DxFile, FileTemplatesAddToTheSetAndDoNotReplaceIt) {
    // The file redeclares Vector with other members (ignored) and declares its own type.
    const std::string text =
        "xof 0303txt 0032\n"
        "template Vector { <11111111-2222-3333-4444-555555555555> DWORD a; }\n"
        "template Pair { <11111111-2222-3333-4444-666666666666> Vector a; array WORD b[2][2]; }\n"
        "Pair P { 1.5; 2; 3;; 1, 2, 3, 4; }\n";
    Loaded l;
    Load(Bytes(text), &l);
    ASSERT_EQ(l.hr, S_OK) << l.error;
    IDirectXFileData* p;
    ASSERT_EQ(l.en->GetNextDataObject(&p), S_OK);
    DWORD size;
    void* data;
    ASSERT_EQ(p->GetData(nullptr, &size, &data), S_OK);
    // The registered Vector has three floats, 12 bytes, and the 2 x 2 WORD array adds 8. Had the
    // one-DWORD Vector of the file won, the total would be 4 + 8 = 12.
    ASSERT_EQ(size, 12u + 8u);
    float v[3];
    uint16_t w[4];
    std::memcpy(v, data, 12);
    std::memcpy(w, static_cast<uint8_t*>(data) + 12, 8);
    EXPECT_FLOAT_EQ(v[0], 1.5f);
    EXPECT_EQ(w[3], 4);
    p->Release();
    // The two template declarations are not handed out as objects, so nothing follows P.
    EXPECT_EQ(l.en->GetNextDataObject(&p), DXFILEERR_NOMOREOBJECTS);
}

TEST(DxFile, AReferenceToNoObjectDoesNotResolve) {
    Loaded l;
    // Opening succeeds although the name is unknown; the failure appears only at Resolve. A
    // reference with no name at all is refused while loading, as the table of malformed files
    // shows.
    Load(Bytes("xof 0302txt 0032\nFrame A { { Nobody } }\n"), &l);
    ASSERT_EQ(l.hr, S_OK) << l.error;
    IDirectXFileData* a;
    ASSERT_EQ(l.en->GetNextDataObject(&a), S_OK);
    IDirectXFileObject* child;
    ASSERT_EQ(a->GetNextObject(&child), S_OK);
    IDirectXFileDataReference* ref;
    ASSERT_EQ(child->QueryInterface(IID_IDirectXFileDataReference, reinterpret_cast<void**>(&ref)), S_OK);
    // Starting from a non-null value proves that Resolve itself clears the pointer when it fails.
    IDirectXFileData* target = reinterpret_cast<IDirectXFileData*>(1);
    EXPECT_EQ(ref->Resolve(&target), DXFILEERR_BADDATAREFERENCE);
    EXPECT_EQ(target, nullptr);
    ref->Release();
    child->Release();
    a->Release();
}

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(DxFile, MalformedAndHostileDataIsRefusedWithAReason) {
    std::vector<uint8_t> binary = XToBinary(kModel);
    std::vector<uint8_t> truncatedBinary(binary.begin(), binary.begin() + static_cast<long>(binary.size() / 2));
    // Written byte by byte, and it stops right after the size of the list, so no entries follow.
    std::vector<uint8_t> hugeList = Bytes("xof 0302bin 0032");
    for (int b : {1, 0, 4, 0, 0, 0, int('M'), int('e'), int('s'), int('h'), 10, 0, 7, 0, 0xFF, 0xFF, 0xFF, 0x7F})
        hugeList.push_back(static_cast<uint8_t>(b));
    std::vector<uint8_t> zipBomb = XCompress(Bytes(kModel));
    // The text header takes 16 bytes, so offset 16 is the first byte behind it.
    zipBomb[16] = 0xFF, zipBomb[17] = 0xFF, zipBomb[18] = 0xFF, zipBomb[19] = 0xFF;  // inflated size 4 GB
    std::vector<uint8_t> badBlock = XCompress(Bytes(kModel));
    // XOR with a nonzero value changes the byte whatever it held before.
    badBlock[26] ^= 0x55;
    // The reason is looked for as a substring of the message. The wording may change as long as
    // that word stays, such as the name of the member whose count is wrong.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        HRESULT hr;
        const char* reason;
    } cases[] = {
        {"shorter than the header", Bytes("xof"), DXFILEERR_BADFILETYPE, "xof"},
        {"other magic", Bytes("xyz 0302txt 0032 Frame {}"), DXFILEERR_BADFILETYPE, "xof"},
        {"float size", Bytes("xof 0302txt 0016 "), DXFILEERR_BADFILEFLOATSIZE, "float"},
        {"format", Bytes("xof 0302lzw 0032 "), DXFILEERR_BADFILECOMPRESSIONTYPE, "lzw"},
        {"truncated text", Bytes(std::string(kModel).substr(0, 200)), DXFILEERR_BADVALUE, "ends"},
        {"truncated binary", truncatedBinary, DXFILEERR_BADFILE, "ends"},
        {"unknown template", Bytes("xof 0302txt 0032 Widget W { 1; }"), DXFILEERR_BADTYPE, "Widget"},
        {"template of itself", Bytes("xof 0302txt 0032 template Loop { <11111111-2222-3333-4444-555555555555> Loop next; }"),
         DXFILEERR_BADTYPE, "Loop"},
        {"count past the data", Bytes("xof 0302txt 0032 Mesh M { 4000000000; 1;2;3;; }"), DXFILEERR_BADARRAYSIZE,
         "vertices"},
        {"negative count", Bytes("xof 0302txt 0032 Mesh M { -1; 1;2;3;; }"), DXFILEERR_BADARRAYSIZE, "vertices"},
        {"negative array size in a template",
         Bytes("xof 0302txt 0032 template Pair { <11111111-2222-3333-4444-666666666666> DWORD n; array DWORD v[-22]; }"),
         DXFILEERR_BADARRAYSIZE, "array size"},
        {"list past the data", hugeList, DXFILEERR_BADARRAYSIZE, "past"},
        {"deep nesting", Bytes("xof 0302txt 0032 " + Repeat("Frame {", 100) + Repeat("}", 100)), DXFILEERR_BADFILE,
         "deeply"},
        {"too many values", XToBinary("xof 0302txt 0032 Vector V { 1.0, 2.0, 3.0, 4.0; }"), DXFILEERR_BADARRAYSIZE,
         "more values"},
        {"string for a number", Bytes("xof 0302txt 0032 Vector V { \"x\"; 1; 2; }"), DXFILEERR_BADVALUE, "number"},
        {"bad reference", Bytes("xof 0302txt 0032 Frame F { { } }"), DXFILEERR_BADDATAREFERENCE, "reference"},
        {"inflated size", zipBomb, DXFILEERR_BADFILE, "size"},
        {"damaged block", badBlock, DXFILEERR_BADFILE, "inflate"},
        {"unclosed string", Bytes("xof 0302txt 0032 TextureFilename T { \"abc"), DXFILEERR_BADFILE, "string"},
    };
    for (const auto& c : cases) {
        Loaded l;
        Load(c.bytes, &l);
        EXPECT_EQ(l.hr, c.hr) << c.name << ": " << l.error;
        EXPECT_NE(l.error.find(c.reason), std::string::npos) << c.name << ": " << l.error;
        // A refused file must leave the enumerator null, which also keeps the destructor of Loaded
        // from releasing it.
        if (c.hr != S_OK) {
            EXPECT_EQ(l.en, nullptr) << c.name;
        }
    }
}

TEST(DxFile, ARefusedTemplateBlockRegistersNothing) {
    IDirectXFile* file;
    ASSERT_EQ(DirectXFileCreate(&file), S_OK);
    // Template A is valid by itself, and B fails because the type Nope is unknown. Both stand in
    // one block, so A must be dropped with B.
    const std::string bad = "xof 0302txt 0032 template A { <11111111-2222-3333-4444-555555555555> DWORD a; }"
                            " template B { <11111111-2222-3333-4444-555555555556> Nope n; }";
    EXPECT_EQ(file->RegisterTemplates(const_cast<char*>(bad.data()), static_cast<DWORD>(bad.size())),
              DXFILEERR_BADTYPE);
    // The standard templates are not registered here, so this object could load only if A had
    // survived the refused block.
    const std::string data = "xof 0302txt 0032 A X { 1; }";
    DXFILELOADMEMORY memory{const_cast<char*>(data.data()), static_cast<DWORD>(data.size())};
    IDirectXFileEnumObject* en = nullptr;
    EXPECT_EQ(file->CreateEnumObject(&memory, DXFILELOAD_FROMMEMORY, &en), DXFILEERR_BADTYPE);
    EXPECT_EQ(en, nullptr);
    file->Release();
}

}  // namespace
