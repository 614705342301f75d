/*
 * Builds small .x models as text, packs them into an archive and checks what the display makes of
 * them: pixels, frame trees, animation times, slots, bounds, textures, colours and skinning.
 * Square, Grid and Animated return bodies or whole models, X puts the file header in front of a
 * body, Archive writes the entries and Create turns one entry into a display object. After that a
 * test either reads the loaded instance through Model or renders with Frame and looks at pixels.
 * The fixture makes its temporary directory the current one, because the archive is opened by the
 * relative name x.arc.
 */
#include <cmath>
#include <string>
#include <vector>

#include "display/CqDOHm.h"
#include "display/CqDOTable.h"
#include "tests/display/dispfixture.h"
#include "tests/display/rowsfixture.h"
#include "tests/support/XWriter.h"

namespace pavo::test {
namespace {

// Opaque black with alpha in the top byte, the colour of a pixel that no model has covered.
constexpr uint32_t kBlack = 0xFF000000u;

// A square of side 2 facing the camera (clockwise on screen), with texture coordinates and
// one material; extra goes inside the mesh.
std::string Square(const std::string& name = "Sq", const std::string& material = "1;1;1;1;;0;0;0;0;;0;0;0;;",
                   const std::string& extra = "") {
    // The corners run top left, top right, bottom right, bottom left, and the texture coordinates
    // follow the same order, so v grows downwards while y grows upwards. The material text is
    // pasted between braces as it is, which lets a caller append a TextureFilename block to it.
    return "Mesh " + name + " { 4; -1;1;0;, 1;1;0;, 1;-1;0;, -1;-1;0;; 1; 4;0,1,2,3;;\n"
           " MeshTextureCoords { 4; 0;0;, 1;0;, 1;1;, 0;1;; }\n"
           " MeshMaterialList { 1; 1; 0;; Material { " + material + " } }\n" + extra + " }\n";
}

// A grid of n x n vertices over the same square, for the level of detail.
std::string Grid(int n) {
    // Vertices go row by row from the top left, so vertex (x, y) has index y * n + x. n must be at
    // least 2, as n - 1 is a divisor. A grid of 6 gives 36 vertices and 25 quads.
    std::string v, f;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            v += std::to_string(-1.0 + 2.0 * x / (n - 1)) + ";" + std::to_string(1.0 - 2.0 * y / (n - 1)) + ";0;" +
                 (y == n - 1 && x == n - 1 ? ";" : ",");
    // The .x text gives the number of faces before the faces themselves, so they are collected in
    // f and counted first. The count also tells whether a comma is due.
    int faces = 0;
    for (int y = 0; y + 1 < n; ++y)
        for (int x = 0; x + 1 < n; ++x) {
            // a is the top left corner of the cell, and the face goes round clockwise from it: for
            // n = 4 the first face is 0, 1, 5, 4.
            int a = y * n + x;
            f += (faces ? "," : "") + std::string("4;") + std::to_string(a) + "," + std::to_string(a + 1) + "," +
                 std::to_string(a + n + 1) + "," + std::to_string(a + n) + ";";
            ++faces;
        }
    return "Mesh G { " + std::to_string(n * n) + "; " + v + " " + std::to_string(faces) + "; " + f +
           "; MeshMaterialList { 1; 1; 0;; Material { 1;1;1;1;;0;0;0;0;;0;0;0;; } } }\n";
}

// The header has a fixed width of 16 characters: the magic, the version, the text format and the
// float size of 32 bits.
std::string X(const std::string& body) { return "xof 0302txt 0032\n" + body; }

Bytes ToBytes(const std::string& s) { return {s.begin(), s.end()}; }

class XModelTest : public DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        cwd_ = std::make_unique<ScopedCwd>(dir_.path());
    }
    void TearDown() override {
        // Leaves the temporary directory before the base class tears down and before dir_ is
        // destroyed, so it is no longer the current directory by then.
        cwd_.reset();
        DisplayTest::TearDown();
    }
    // Writes the models into "x.arc" (entry i = model i).
    void Archive(const std::vector<Bytes>& models) {
        ArcWriter arc;
        for (const Bytes& m : models) arc.Add(ARC_TAG_MODEL, m);
        arc.WriteTo(dir_ / "x.arc");
    }
    // The result is that of CreateXModel and does not say that a model was loaded: with refused
    // data it is true while the slot stays empty, so tests check Model as well. Tests reuse id 10
    // to put a new model in place of the previous one. The default z of 5 is the distance that the
    // bounds test expects.
    bool Create(int32_t id, int32_t entry, uint32_t options = 0, int32_t image = -1, float z = 5) {
        float pos[4] = {0, 0, z, 0}, scale[4] = {1, 1, 1, 0}, rot[4] = {};
        bool ok = disp_->CreateXModel(id, image, "x.arc", entry, 0, pos, scale, rot, options);
        disp_->SetActive(id, true);
        return ok;
    }
    // Gives null when the id holds nothing or an object of another type. Node and Model
    // dereference the result, so they need a live model object, while Model itself can return null
    // for an empty slot.
    CqDOHm* Object(int32_t id) { return dynamic_cast<CqDOHm*>(disp_->GetObject(id)); }
    CqModelX* Node(int32_t id) { return Object(id)->Node(); }
    CqXInstance* Model(int32_t id, int32_t slot = 0) { return Node(id)->Model(slot); }

    TempDir dir_;
    std::unique_ptr<ScopedCwd> cwd_;
};

TEST_F(XModelTest, EveryEncodingOfAModelDrawsTheSamePixels) {
    // The translation of 0.5 puts the square between x = -0.5 and 1.5. Column 480 is then covered
    // and column 250 is not, the reverse of what a centred square would give, so a loader that
    // drops the frame matrix fails.
    const std::string text = X("Frame F { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0.5,0,0,1;; }\n" +
                               Square() + "}\n");
    // Entry 0 is the text, entries 1 and 2 are its two binary forms and entry 3 is the text
    // compressed.
    Archive({ToBytes(text), XToBinary(text), XToBinary(text, true), XCompress(ToBytes(text), 64)});
    SolidImage(1, 2, 2, 0xFF3080C0u);
    std::vector<uint32_t> want;
    for (int32_t entry = 0; entry < 4; ++entry) {
        ASSERT_TRUE(Create(10, entry, 0, 1)) << entry;
        ASSERT_NE(Model(10), nullptr) << entry;
        std::vector<uint32_t> f = Frame();
        if (entry == 0) {
            // The text model is the reference for the other three. Its pixels are checked as well,
            // since four equally blank images would otherwise pass.
            want = f;
            // The frame's matrix moved the square right of the centre.
            EXPECT_EQ(At(f, 480, 240), 0xFF3080C0u);
            EXPECT_EQ(At(f, 250, 240), kBlack);
        } else {
            EXPECT_EQ(f, want) << "entry " << entry;
        }
    }
}

TEST_F(XModelTest, NestedFramesComeOutFirstChildThenTheLaterOnesReversed) {
    Archive({ToBytes(X("Frame A { Frame B { } Frame C { FrameTransformMatrix { 2,0,0,0, 0,2,0,0, 0,0,2,0, 0,0,0,1;; } }"
                       " Frame D { } }"))});
    ASSERT_TRUE(Create(10, 0));
    // The root is a frame above those of the file, so A is its first child.
    CqXFrame* a = Model(10)->root->child;
    ASSERT_NE(a, nullptr);
    std::vector<std::string> order;
    // B, C, D in the file come out as B, D, C: the first child keeps its place and a later one
    // lands directly behind it, in front of those read earlier.
    for (CqXFrame* f = a->child; f; f = f->sibling) order.push_back(f->name);
    EXPECT_EQ(order, (std::vector<std::string>{"B", "D", "C"}));
    CqXFrame* c = Model(10)->FindFrame("C");
    EXPECT_FLOAT_EQ(c->loaded.m[0][0], 2.0f);
    EXPECT_FLOAT_EQ(Model(10)->FindFrame("B")->loaded.m[0][0], 1.0f);  // no matrix: identity
}

TEST_F(XModelTest, RotationKeysSlerpAndWrapMatrixKeysSwitchAtTheMidpoint) {
    // Rotation about z from 0 to 90 degrees (file order w, x, y, z); matrix keys 0, 10, 20.
    const std::string s = "0.7071068";
    // R has rotation keys (type 0), M has matrix keys (type 4), Keep has no animation at all, and
    // the last animation names a frame that does not exist.
    Archive({ToBytes(X("Frame R { } Frame M { } Frame Keep { }\n"
                       "AnimationSet { Animation { { R } AnimationKey { 0; 2; 0;4;1,0,0,0;;, 100;4;" + s + ",0,0," +
                       s + ";;; } }\n"
                       " Animation { { M } AnimationKey { 4; 3; 0;16;1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1;;,"
                       " 10;16;2,0,0,0,0,2,0,0,0,0,2,0,0,0,0,1;;, 20;16;3,0,0,0,0,3,0,0,0,0,3,0,0,0,0,1;;; } }\n"
                       " Animation { { Nobody } AnimationKey { 2; 1; 0;3;9,9,9;;; } } }\n"))});
    ASSERT_TRUE(Create(10, 0));
    CqXInstance* m = Model(10);
    ASSERT_NE(m, nullptr);  // the animation naming no frame fails alone
    // The longest animation sets the end: R ends at 100 and M at 20.
    EXPECT_FLOAT_EQ(m->endTime, 100.0f);
    CqXMesh* loader = Node(10)->Loader(0);
    // With row vectors the first row of a rotation about z is (cos, sin), so atan2 of its first
    // two elements gives the signed angle.
    auto angle = [&] {
        const D3DXMATRIX& l = m->FindFrame("R")->local;
        return std::atan2(l.m[0][1], l.m[0][0]) * 180.0f / D3DX_PI;
    };
    loader->Advance(m, 25);
    // D3DX keeps quaternions as x, y, z, w, while the file puts w first, so b is the file's second
    // key reordered.
    D3DXQUATERNION a{0, 0, 0, 1}, b{0, 0, 0.7071068f, 0.7071068f}, q;
    D3DXQuaternionSlerp(&q, &a, &b, 0.25f);
    EXPECT_NEAR(std::fabs(angle()), 22.5f, 1e-3f);
    // Negating x, y and z gives the conjugate, the opposite rotation. File quaternions turn the
    // other way from D3DX ones, which is also why the angle above is compared without its sign.
    q.x = -q.x, q.y = -q.y, q.z = -q.z;
    D3DXMATRIX want;
    D3DXMatrixRotationQuaternion(&want, &q);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m->FindFrame("R")->local.m[i / 4][i % 4], want.m[i / 4][i % 4], 1e-5f);
    // M at 25 wraps to 5 (fmod by its last key, 20): the midpoint of 0 and 10 still shows key 0.
    EXPECT_FLOAT_EQ(m->FindFrame("M")->local.m[0][0], 1.0f);
    // Advance adds to the time: 25 + 75 = 100. For R that is 100 mod 100 = 0, and for M 100 mod 20
    // = 0.
    loader->Advance(m, 75);  // 100: R wraps to 0; M at 0
    EXPECT_NEAR(angle(), 0.0f, 1e-4f);
    // 106 mod 20 = 6, which is beyond the midpoint 5, so M shows the key at 10 with its scale of
    // 2.
    loader->Advance(m, 6);  // 106: M at 6, past the midpoint of 0 and 10
    EXPECT_FLOAT_EQ(m->FindFrame("M")->local.m[0][0], 2.0f);
    EXPECT_FLOAT_EQ(m->FindFrame("Keep")->local.m[0][0], 1.0f);
}

std::string Animated(int last) {
    // Two position keys (type 2) at 0 and last move R from the origin to (1, 1, 1). There is no
    // mesh, so the model has a time to check but draws nothing.
    return X("Frame R { }\nAnimationSet { Animation { { R } AnimationKey { 2; 2; 0;3;0,0,0;;, " +
             std::to_string(last) + ";3;1,1,1;;; } } }\n");
}

TEST_F(XModelTest, EndModesHoldLoopOrDeleteAtTheEnd) {
    Archive({ToBytes(Animated(4))});
    // With the last key at 4 and one unit per frame, mode 0 stays at 4, mode 1 shows 4 and then
    // starts again from 0, mode 2 shows 4 twice before the object goes, and mode 5 counts on past
    // the end.
    struct Case {
        uint32_t mode;
        std::vector<float> times;  // after each frame
        bool gone;
    } cases[] = {
        {0, {1, 2, 3, 4, 4, 4}, false},
        {1, {1, 2, 3, 4, 0, 1}, false},
        {2, {1, 2, 3, 4, 4}, true},
        {5, {1, 2, 3, 4, 5, 6}, false},
    };
    for (const Case& c : cases) {
        // The end mode is a field within the options word, hence the shift.
        ASSERT_TRUE(Create(10, 0, c.mode << XO_END_SHIFT));
        EXPECT_TRUE(disp_->GetObject(10)->GetFlags() & MF_XANIM);
        for (size_t i = 0; i < c.times.size(); ++i) {
            Frame();
            ASSERT_NE(disp_->GetObject(10), nullptr) << c.mode << " frame " << i;
            EXPECT_FLOAT_EQ(Model(10)->time, c.times[i]) << c.mode << " frame " << i;
        }
        // One frame more than the listed times: this is the one in which mode 2 deletes the
        // object, so it must come after the loop that still reads the model.
        Frame();
        EXPECT_EQ(disp_->GetObject(10) == nullptr, c.gone) << c.mode;
        // Holding at the end does not clear the animation flag; in the next test StopAll does.
        if (!c.gone) {
            EXPECT_TRUE(disp_->GetObject(10)->GetFlags() & MF_XANIM) << c.mode;
        }
    }
}

TEST_F(XModelTest, SlotMessagesSpeedDetailAndEmptying) {
    Archive({ToBytes(Animated(100)), ToBytes(X(Grid(6)))});
    ASSERT_TRUE(Create(10, 0));
    // Puts the grid, entry 1, into slot 3 without an image, as a progressive mesh whose detail can
    // be changed later.
    ASSERT_TRUE(disp_->LoadXModelSlot(10, -1, "x.arc", 1, 3, XO_PROGRESSIVE));
    EXPECT_EQ(Node(10)->CurrentSlot(), 0);  // loading a slot keeps the current one
    // At half speed the two frames below advance the time by 2 x 0.5 = 1.
    disp_->SetChannelMode(10, 0, 0, 0.5f);
    disp_->SetChannelMode(10, 0, 5, 0.5f);  // an empty slot: nothing
    Frame();
    Frame();
    EXPECT_FLOAT_EQ(Model(10)->time, 1.0f);
    disp_->StopAll(10);  // stops the animation
    EXPECT_FALSE(disp_->GetObject(10)->GetFlags() & MF_XANIM);
    Frame();
    EXPECT_FLOAT_EQ(Model(10)->time, 1.0f);

    ASSERT_NE(Model(10, 3)->root->containers, nullptr);  // a top-level mesh belongs to the root
    ID3DXPMesh* pm = Model(10, 3)->root->containers->pmesh;
    ASSERT_NE(pm, nullptr);
    EXPECT_EQ(pm->GetNumVertices(), 36u);
    // Detail is a percentage of the vertices: 36 x 50 / 100 = 18.
    disp_->SelectXModelSlot(10, 3, 50);
    EXPECT_EQ(Node(10)->CurrentSlot(), 3);
    EXPECT_EQ(pm->GetNumVertices(), 18u);
    // Both values lie just outside the range 1 to 100, and the mesh keeps the 18 vertices it had.
    for (int32_t detail : {0, 101}) {
        disp_->SelectXModelSlot(10, 3, detail);
        EXPECT_EQ(pm->GetNumVertices(), 18u) << detail;
    }
    disp_->SelectXModelSlot(10, 3, 33);
    EXPECT_EQ(pm->GetNumVertices(), 11u);  // 36 x 33 / 100, rounded down
    // The full grid has 25 quads, which is 50 triangles.
    EXPECT_LT(pm->GetNumFaces(), 50u);

    // Loading slot 3 this way empties it and still reports success. Both the instance and its
    // loader go, yet the slot stays the current one, as the checks below show.
    EXPECT_TRUE(disp_->LoadXModelSlot(10, -1, "", 0, 3, 0));
    EXPECT_EQ(Model(10, 3), nullptr);
    EXPECT_EQ(Node(10)->Loader(3), nullptr);
    disp_->SelectXModelSlot(10, 40, 50);  // outside the slots: nothing
    EXPECT_EQ(Node(10)->CurrentSlot(), 3);
    Frame();  // an empty current slot draws nothing
}

TEST_F(XModelTest, BoundsAsABoxOrASphere) {
    Archive({ToBytes(X(Square()))});
    for (uint32_t options : {0u, static_cast<uint32_t>(XO_SPHERE)}) {
        ASSERT_TRUE(Create(10, 0, options));
        // The flag has to be set before the frame is drawn, as the quads read afterwards come from
        // that frame.
        disp_->GetObject(10)->SetFlags(disp_->GetObject(10)->GetFlags() | MF_KEEP_QUADS);
        Frame();
        int32_t screen[16], world[16];
        disp_->GetQuads(10, screen, world);
        if (options == 0) {
            // World values are 16.16 fixed point in groups of four: the smallest corner, then the
            // largest. The square is flat, so both have z = 5.
            const int32_t box[8] = {-65536, -65536, 5 * 65536, 0, 65536, 65536, 5 * 65536, 0};
            for (int i = 0; i < 8; ++i) EXPECT_EQ(world[i], box[i]) << i;
        } else {
            // For a sphere, the third group is the centre and element 12 the radius. The corners
            // are at (1, 1) from the centre, hence the square root of 2.
            EXPECT_EQ(world[8], 0);
            EXPECT_EQ(world[10], 5 * 65536);
            EXPECT_NEAR(world[12], static_cast<int32_t>(std::sqrt(2.0) * 65536), 2);
        }
        // The square spans 2 units at distance 5: the screen quad is centred and symmetric.
        EXPECT_EQ(screen[0] + screen[4], 640) << options;
        EXPECT_EQ(screen[1] + screen[9], 480) << options;
        EXPECT_LT(screen[0], 320 - 50) << options;
    }
}

TEST_F(XModelTest, TexturesFromThePictureFolderOrUntextured) {
    // A 2 x 2 BMP, every pixel the same.
    Bytes bmp = {'B', 'M'};
    // File size 70, a reserved zero, pixel data at 54 (a file header of 14 bytes plus 40 of info),
    // the info size, then width and height.
    PutU32(bmp, 54 + 16), PutU32(bmp, 0), PutU32(bmp, 54), PutU32(bmp, 40), PutU32(bmp, 2), PutU32(bmp, 2);
    // One plane, 24 bits per pixel, no compression and 16 bytes of pixels.
    PutU16(bmp, 1), PutU16(bmp, 24), PutU32(bmp, 0), PutU32(bmp, 16);
    for (int i = 0; i < 4; ++i) PutU32(bmp, 0);
    // A row is two pixels of three bytes, padded from 6 to 8 because BMP rows end on a multiple of
    // four. Bytes are in blue, green, red order, so 40 80 C0 is seen as 0xFFC08040.
    for (int row = 0; row < 2; ++row) bmp.insert(bmp.end(), {0x40, 0x80, 0xC0, 0x40, 0x80, 0xC0, 0, 0});
    dir_.Write("Graph/Tex.bmp", bmp);
    // The name differs in case from the file written above and must still find it.
    const std::string tex = "1;1;1;1;;0;0;0;0;;0;0;0;; TextureFilename { \"tex.BMP\"; }";
    const std::string missing = "1;1;1;1;;0;0;0;0;;0;0;0;; TextureFilename { \"none.bmp\"; }";
    // This path does lead to the picture, but by way of the parent folder, so the model has to
    // stay untextured.
    const std::string escape = "1;1;1;1;;0;0;0;0;;0;0;0;; TextureFilename { \"..\\\\Graph\\\\Tex.bmp\"; }";
    Archive({ToBytes(X(Square("A", tex))), ToBytes(X(Square("B", missing))), ToBytes(X(Square("C", escape)))});
    struct Case {
        int32_t entry;
        uint32_t want;
    } cases[] = {{0, 0xFFC08040u}, {1, 0xFFFFFFFFu}, {2, 0xFFFFFFFFu}};
    // Without a texture the white material shows through, so a white pixel means that the picture
    // was not used.
    for (const Case& c : cases) {
        ASSERT_TRUE(Create(10, c.entry, XO_TEXTURES));
        EXPECT_EQ(At(Frame(), 320, 240), c.want) << c.entry;
    }
}

TEST_F(XModelTest, ColourModulatesTheMaterialsAndAMeshWithoutMaterialsDrawsNothing) {
    Archive({ToBytes(X(Square("S", "0.5;1;1;1;;0;0;0;0;;0;0;0;;"))),
             ToBytes(X("Mesh M { 4; -1;1;0;, 1;1;0;, 1;-1;0;, -1;-1;0;; 1; 4;0,1,2,3;; }"))});
    ASSERT_TRUE(Create(10, 0));
    // The tween lasts one frame, so a single Frame reaches the target. Green becomes 51 / 255 =
    // 0.2.
    int32_t from[4] = {255, 255, 255, 255}, to[4] = {255, 51, 255, 255};
    disp_->TweenColor(10, from, to, 1, 0);
    Frame();
    const CqXMeshCont* c = Model(10)->root->containers;
    // The loaded materials keep their values and the product goes to a separate array; multiplying
    // in place would darken the model further with each frame.
    EXPECT_FLOAT_EQ(c->materials[0].Diffuse.r, 0.5f);
    EXPECT_FLOAT_EQ(c->modulated[0].Diffuse.r, 0.5f);
    EXPECT_FLOAT_EQ(c->modulated[0].Diffuse.g, 0.2f);
    ASSERT_TRUE(Create(10, 1));
    c = Model(10)->root->containers;
    // The count stays at 0 although one grey material with zero alpha is filled in, and the square
    // leaves the screen black.
    EXPECT_EQ(c->materialCount, 0u);
    ASSERT_EQ(c->materials.size(), 1u);
    EXPECT_FLOAT_EQ(c->materials[0].Diffuse.g, 0.5f);
    EXPECT_FLOAT_EQ(c->materials[0].Diffuse.a, 0.0f);
    EXPECT_EQ(At(Frame(), 320, 240), kBlack);
}

TEST_F(XModelTest, EverySkinningMethodMovesVerticesByTheirBones) {
    // Bone B1 stays, bone B2 is one unit to the right: weights of one half move the whole
    // square half a unit, as a plain square half a unit right draws it.
    const std::string weights =
        " XSkinMeshHeader { 2; 2; 2; }\n"
        " SkinWeights { \"B1\"; 4; 0,1,2,3; 0.5,0.5,0.5,0.5; 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1;; }\n"
        " SkinWeights { \"B2\"; 4; 0,1,2,3; 0.5,0.5,0.5,0.5; 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1;; }\n";
    // The skin matrices are identities, so a bone contributes just its frame's matrix: 0.5 x 0 +
    // 0.5 x 1 moves a vertex by 0.5.
    const std::string bones = "Frame B1 { } Frame B2 { FrameTransformMatrix { 1,0,0,0,0,1,0,0,0,0,1,0,1,0,0,1;; } }\n";
    Archive({ToBytes(X(bones + Square("S", "1;1;1;1;;0;0;0;0;;0;0;0;;", weights))),
             ToBytes(X("Frame P { FrameTransformMatrix { 1,0,0,0,0,1,0,0,0,0,1,0,0.5,0,0,1;; } " + Square() + "}"))});
    // Entry 1 is the unskinned square and supplies the reference image. The pixel check makes sure
    // it is not blank.
    ASSERT_TRUE(Create(10, 1));
    std::vector<uint32_t> want = Frame();
    EXPECT_NE(At(want, 345, 240), kBlack);
    for (uint32_t method : {2u, 0u, 1u}) {  // software, blended, indexed blended
        ASSERT_TRUE(Create(10, 0, method));
        ASSERT_NE(Model(10), nullptr) << method;
        EXPECT_EQ(Frame(), want) << method;
    }
    // The same pixel was lit in the reference, so black here means that the square is missing.
    ASSERT_TRUE(Create(10, 0, 3));  // no device mesh: nothing drawn
    EXPECT_EQ(At(Frame(), 345, 240), kBlack);
}

TEST_F(XModelTest, DeviceLossAndRestoreDrawTheSamePixels) {
    Archive({ToBytes(X(Grid(4)))});
    ASSERT_TRUE(Create(10, 0, XO_PROGRESSIVE));
    // The detail is reduced before the device is lost, so the restore has to cope with a
    // simplified mesh.
    disp_->SelectXModelSlot(10, 0, 50);
    std::vector<uint32_t> before = Frame();
    disp_->DevInvalidate(0);
    ASSERT_TRUE(disp_->DXDevRestore(0));
    EXPECT_EQ(Frame(), before);
}

TEST_F(XModelTest, RefusedDataLeavesTheSlotEmpty) {
    // Each entry is wrong in one place, such as face index 7 among three vertices, or normals for
    // two faces where the mesh has one. The position in the table is also the archive entry.
    const struct {
        const char* name;
        Bytes data;
    } cases[] = {
        {"not .x", ToBytes("hello")},
        {"index past the vertices", ToBytes(X("Mesh M { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3; 0,1,7;; }"))},
        {"normals of other faces",
         ToBytes(X("Mesh M { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3; 0,1,2;; MeshNormals { 1; 0;0;1;; 2; 3;0,0,0;, 3;0,0,0;; } }"))},
        {"material index past the list",
         ToBytes(X("Mesh M { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3; 0,1,2;; MeshMaterialList { 1; 1; 4;; } }"))},
        {"skin weight past the vertices",
         ToBytes(X("Frame B { } Mesh M { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3; 0,1,2;;"
                   " SkinWeights { \"B\"; 1; 9; 1; 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1;; } }"))},
        {"key values short", ToBytes(X("Frame R { } AnimationSet { Animation { { R } AnimationKey { 0; 1; 0;1;1;;; } } }"))},
    };
    // The archive is built from the same table, which keeps entry i and cases[i] in step.
    Archive([&] {
        std::vector<Bytes> all;
        for (const auto& c : cases) all.push_back(c.data);
        return all;
    }());
    for (int32_t i = 0; i < static_cast<int32_t>(std::size(cases)); ++i) {
        EXPECT_TRUE(Create(10, i)) << cases[i].name;
        // The index is that of the last case, so a case inserted before it means changing this
        // number.
        bool loads = i == 5;  // short key values read as zeros, within the data
        EXPECT_EQ(Model(10) != nullptr, loads) << cases[i].name;
        Frame();
    }
    EXPECT_TRUE(Create(10, 99));  // no such entry
    EXPECT_EQ(Model(10), nullptr);
}

// Rows 140 to 142 from a script task: fixed vectors and 16.16 angles, the slot row with and
// without a file, the select row with its detail.
class XModelRows : public ScriptRowsTest<DisplayTest> {};

TEST_F(XModelRows, RowsCreateLoadAndSelectSlots) {
    ArcWriter arc;
    arc.Add(ARC_TAG_MODEL, ToBytes(X(Square())));
    arc.Add(ARC_TAG_MODEL, ToBytes(X(Grid(4))));
    arc.WriteTo(dir_ / "x.arc");
    PcodeBuilder b;
    // Vectors and angles are passed as 16.16 words: 5 * 65536 is 5.0 and 90 * 65536 is 90 degrees.
    Label file = b.Shifted("x.arc"), none = b.Shifted(""), pos = b.Words({0, 65536, 5 * 65536}),
          scale = b.Words({65536, 2 * 65536, 65536}), rot = b.Words({0, 90 * 65536, 0});
    RunOnce(b, [&](PcodeBuilder& p) {
        // Fills slot 1 of object 2 with entry 0 and image 7. The final argument of SysToWork is
        // the work variable that takes the result.
        p.SysToWork(140, {2, 7, file, 0, 1, pos, scale, rot, static_cast<int32_t>(XO_SPHERE)}, 0);
        p.SysToWork(141, {2, 8, file, 1, 4, static_cast<int32_t>(XO_PROGRESSIVE)}, 1);
        // Slot 6 was never filled, and emptying it still has to report 1.
        p.SysToWork(141, {2, 8, none, 0, 6, 0}, 2);
        // Selects slot 4 at 50 percent, so the 16 vertices of the grid become the 8 checked below.
        p.Sys(142, {2, 4, 50});
    });
    EXPECT_EQ(CqTsk::WorkGet(0), 1);
    EXPECT_EQ(CqTsk::WorkGet(1), 1);
    EXPECT_EQ(CqTsk::WorkGet(2), 1);
    ASSERT_NE(dynamic_cast<CqDOHm*>(disp_->GetObject(2)), nullptr);
    EXPECT_EQ(disp_->GetObjectKind(2) & DK_MASK, DK_XMODEL);
    EXPECT_EQ(disp_->GetObjectKind(2) & 1u, 1u);  // a 3D kind
    CqModelX* m = static_cast<CqDOHm*>(disp_->GetObject(2))->Node();
    EXPECT_FLOAT_EQ(m->Position()->Get(nullptr)[1], 1.0f);
    EXPECT_FLOAT_EQ(m->Scale()->Get(nullptr)[1], 2.0f);
    // Rotation is kept in radians: 90 degrees is half of pi.
    EXPECT_NEAR(m->Rotation()->Get(nullptr)[1], 1.5707964f, 1e-6f);
    EXPECT_EQ(m->Loader(1)->Options(), static_cast<uint32_t>(XO_SPHERE));
    EXPECT_EQ(m->Model(1)->imageId, 7);
    EXPECT_EQ(m->CurrentSlot(), 4);
    EXPECT_EQ(m->Model(4)->imageId, 8);
    // The object's image follows the current slot, so it is 8 and no longer the 7 of slot 1.
    EXPECT_EQ(m->GetImageIds()[0], 8);
    EXPECT_EQ(m->Model(4)->root->containers->pmesh->GetNumVertices(), 8u);
    EXPECT_EQ(m->Model(6), nullptr);
}

}  // namespace
}  // namespace pavo::test
