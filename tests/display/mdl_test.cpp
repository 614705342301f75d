#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <memory>
#include <vector>

#include "core/base.h"
#include "core/helpers.h"
#include "display/CqDOLt.h"
#include "display/CqDOMd.h"
#include "tests/display/dispfixture.h"
#include "tests/display/rowsfixture.h"
#include "tests/support/MdlWriter.h"

namespace pavo::test {
namespace {

constexpr uint32_t kBlack = 0xFF000000u;
constexpr float kPi = 3.14159265f;

struct Box {
    int l = 640, t = 480, r = -1, b = -1;
    bool Empty() const { return r < 0; }
};

// The pixels that are not black.
Box Covered(const std::vector<uint32_t>& f) {
    Box box;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            if (f[static_cast<size_t>(y) * 640 + x] != kBlack)
                box.l = std::min(box.l, x), box.t = std::min(box.t, y), box.r = std::max(box.r, x),
                box.b = std::max(box.b, y);
    return box;
}

// Where the default camera puts a world point.
D3DXVECTOR3 Screen(float x, float y, float z) {
    Camera3D c;
    MakeDefaultCamera(&c);
    D3DVIEWPORT8 vp = ScreenViewport();
    D3DXVECTOR3 p{x, y, z}, s;
    D3DXVec3Project(&s, &p, &vp, &c.projection, &c.view, nullptr);
    return s;
}

class MdlTest : public DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        cwd_ = std::make_unique<ScopedCwd>(dir_.path());
    }
    void TearDown() override {
        cwd_.reset();
        DisplayTest::TearDown();
    }
    // The entries go into mdl.arc (entry 0 the model, then the others) and the model is
    // made from entry 0 at (0, 0, 5), running.
    CqMDLR* Make(int32_t id, const Bytes& model, uint32_t flags = 0, int32_t image = -1, float scale = 1,
                 const std::vector<std::pair<uint32_t, Bytes>>& more = {}) {
        ArcWriter arc;
        arc.AddMdl(model);
        for (const auto& [tag, data] : more) arc.Add(tag, data);
        arc.WriteTo(dir_ / "mdl.arc");
        const float pos[4] = {0, 0, 5, 0}, size[4] = {scale, scale, scale, 0}, rot[4] = {};
        EXPECT_EQ(disp_->CreateMdlModel(id, image, "mdl.arc", 0, pos, size, rot, flags), 1);
        disp_->SetActive(id, true);
        return Node(id);
    }
    CqMDLR* Node(int32_t id) {
        auto* o = dynamic_cast<CqDOMd*>(disp_->GetObject(id));
        return o ? o->Node() : nullptr;
    }
    std::vector<MdlHit> Ray(int32_t id, int32_t part, std::initializer_list<float> from,
                            std::initializer_list<float> to) {
        float a[4] = {}, b[4] = {};
        std::copy(from.begin(), from.end(), a);
        std::copy(to.begin(), to.end(), b);
        void* list = nullptr;
        int32_t n = -1;
        const bool any = disp_->ColliRay(id, part, a, b, &list, &n);
        EXPECT_EQ(any, n > 0);
        EXPECT_EQ(any, list != nullptr);
        std::vector<MdlHit> hits;
        if (list) hits.assign(static_cast<MdlHit*>(list), static_cast<MdlHit*>(list) + n);
        MemFree(&list);
        return hits;
    }

    TempDir dir_;
    std::unique_ptr<ScopedCwd> cwd_;
};

// ---- entries and the part tree

TEST_F(MdlTest, ThreeRecordsMakeFourPartsLinkedByTheirParents) {
    MdlPartSpec a = MdlSquarePart(-1, -1, 1, 1), b = a, c = a;
    a.name = "body", b.name = "arm", c.name = "head";
    b.parent = 0;  // record 0: part 1
    b.position = {1, 0, 0};
    a.position = {0.25f, 0, 0};
    CqMDLR* m = Make(2, MdlEntry({a, b, c}));
    ASSERT_EQ(m->PartCount(), 4);
    EXPECT_TRUE(m->Part(0)->Empty());
    EXPECT_EQ(disp_->FindEmptyPart(2), 0);
    EXPECT_EQ(disp_->FindPart(2, "arm"), 2);
    EXPECT_EQ(disp_->FindPart(2, "leg"), -1);
    EXPECT_EQ(disp_->GetPartParent(2, 2), 1);
    EXPECT_EQ(disp_->GetPartParent(2, 3), -1);
    EXPECT_EQ(disp_->GetPartAttr(2, 1), MDL_ACTIVE);
    EXPECT_EQ(disp_->GetPartAttr(2, 9), 0u);
    // Tree: parts 1 and 3 at the top, part 2 under part 1, offset from it.
    CqHierarchy* p1 = m->Tree().Child();
    ASSERT_NE(p1, nullptr);
    EXPECT_EQ(p1->GetId(), 1);
    ASSERT_NE(p1->Child(), nullptr);
    EXPECT_EQ(p1->Child()->GetId(), 2);
    EXPECT_EQ(p1->Next()->GetId(), 3);
    Frame();
    EXPECT_FLOAT_EQ(m->Part(2)->World().m[3][0], 1.0f);  // 0.25 + (1 - 0.25)
    char name[260];
    disp_->GetPartName(2, 3, name, sizeof name);
    EXPECT_STREQ(name, "head");
    // A name of 16 bytes or more fills the field without a terminator.
    disp_->SetPartName(2, 3, "a-very-long-part-name");
    disp_->GetPartName(2, 3, name, sizeof name);
    EXPECT_STREQ(name, "a-very-long-part");
    EXPECT_EQ(disp_->FindPart(2, "a-very-long-part"), 3);
    // Part operations on an id that holds no model answer nothing.
    EXPECT_EQ(disp_->GetPartParent(9, 2), 0);
    EXPECT_FALSE(disp_->LoadPart(9, 0, "mdl.arc", 0, 1, 0));
}

TEST_F(MdlTest, LoadPartFillsOrReplacesAndRemovalEmptiesTheSubtree) {
    MdlPartSpec a = MdlSquarePart(-1, -1, 1, 1), b = a, c = a;
    a.name = "body", b.name = "arm", c.name = "hand";
    b.parent = 0, c.parent = 1;
    CqMDLR* m = Make(2, MdlEntry({a, b, c}));
    disp_->SetPartTexture(2, -1, 7);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m->Part(i)->TextureId(), 7) << i;
    // The empty slot takes record 3 of the entry; its parent (record 1) hangs it under part 2.
    EXPECT_TRUE(disp_->LoadPart(2, 0, "mdl.arc", 0, 3, MDL_LIGHTING));
    EXPECT_EQ(m->Part(0)->Attribute(), MDL_ACTIVE | MDL_LIGHTING);
    EXPECT_EQ(m->Part(0)->Parent(), 2);
    EXPECT_EQ(disp_->FindEmptyPart(2), -1);
    // Replacing part 2 empties what hangs below it (parts 3 and 0).
    EXPECT_TRUE(disp_->LoadPart(2, 2, "mdl.arc", 0, 1, 0));
    EXPECT_TRUE(m->Part(3)->Empty());
    EXPECT_TRUE(m->Part(0)->Empty());
    EXPECT_EQ(m->Part(2)->Parent(), 1);  // the parent it had is kept
    // Missing records, entries and files leave the slot empty.
    for (auto [record, entry, file] : {std::tuple{0, 0, "mdl.arc"}, {4, 0, "mdl.arc"}, {1, 5, "mdl.arc"},
                                       {1, 0, "none.arc"}}) {
        EXPECT_FALSE(disp_->LoadPart(2, 2, file, entry, record, 0));
        EXPECT_TRUE(m->Part(2)->Empty());
    }
    disp_->RemovePart(2, 1);
    EXPECT_EQ(disp_->FindEmptyPart(2), 0);
    Frame();
}

TEST_F(MdlTest, ReParentingMovesTheSubtreeButNeverBelowItself) {
    MdlPartSpec a = MdlSquarePart(-1, -1, 1, 1), b = a, c = a;
    b.parent = 0;
    CqMDLR* m = Make(2, MdlEntry({a, b, c}));
    disp_->SetPartParent(2, 1, 2);  // under its own child: refused
    EXPECT_EQ(disp_->GetPartParent(2, 1), -1);
    disp_->SetPartParent(2, 1, 1);
    EXPECT_EQ(disp_->GetPartParent(2, 1), -1);
    disp_->SetPartParent(2, 1, 3);  // parts 1 and 2 under part 3
    EXPECT_EQ(disp_->GetPartParent(2, 1), 3);
    CqHierarchy* top = m->Tree().Child();
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->GetId(), 3);
    EXPECT_EQ(top->Next(), nullptr);
    EXPECT_EQ(top->Child()->GetId(), 1);
    EXPECT_EQ(top->Child()->Child()->GetId(), 2);
    Frame();
}

TEST_F(MdlTest, ChannelRecordsKeepTheValueWordOrBecomeTracksInFrames) {
    qgapp.Config.nFramePerField = 2;
    MdlPartSpec p = MdlSquarePart(-1, -1, 1, 1);
    p.groups[0].channels[0] = {0.75f, {{0.1f, 0}}};                   // one key: the value word holds
    p.groups[0].channels[1] = {0.5f, {{0.0f, 0}, {1.0f, 1.5f}}, 1, 1};  // a track
    CqMDLR* m = Make(2, MdlEntry({p}));
    const MdlGroup* g = m->Part(1)->Group(0);
    ASSERT_NE(g, nullptr);
    EXPECT_FLOAT_EQ(g->channels->Get(0)->GetValue(), 0.75f);
    EXPECT_EQ(g->channels->Get(0)->GetData(), nullptr);
    const CqCurveData* track = g->channels->Get(1)->GetData();
    ASSERT_NE(track, nullptr);
    EXPECT_FLOAT_EQ(track->keys[1].time, 45.0f);
    qgapp.Config.nFramePerField = 6;
    Make(3, MdlEntry({p}));
    EXPECT_FLOAT_EQ(Node(3)->Part(1)->Group(0)->channels->Get(1)->GetData()->keys[1].time, 15.0f);
}

TEST_F(MdlTest, HostileRecordsLeaveThePartEmptyWithoutAFault) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::function<void(MdlPartSpec&)> change;
        std::function<void(Bytes&)> patch;  // on the whole entry
        bool loads;
    };
    const std::vector<Case> cases = {
        {"triangles beyond the entry", [](MdlPartSpec& p) { p.triangles = 1000; }, {}, false},
        {"groups beyond the entry", [](MdlPartSpec& p) { p.groups.resize(1); }, [](Bytes& e) { e[8 + 0x40] = 200; }, false},
        {"negative triangles", [](MdlPartSpec& p) { p.triangles = -3; }, {}, false},
        {"no groups", [](MdlPartSpec& p) { p.groups.clear(); }, {}, false},
        {"bone index beyond the bones",
         [](MdlPartSpec& p) {
             p.bones = {{"b1", {0, 0, 0}, {0, 1, 0}}};
             p.vertices[4].bones = {2, 0, 0, 0};
         },
         {}, false},
        {"too many bones",
         [](MdlPartSpec& p) { p.bones.assign(256, MdlBoneSpec{"b", {0, 0, 0}, {0, 1, 0}}); }, {}, false},
        {"group beyond the triangles", [](MdlPartSpec& p) { p.groups[0].count = 3; }, {}, false},
        {"negative group start", [](MdlPartSpec& p) { p.groups[0].first = -1; }, {}, false},
        {"key count beyond the entry", [](MdlPartSpec& p) { p.groups[0].channels[7] = {0, {{0, 0}, {1, 1}}}; },
         [](Bytes& e) { e[e.size() - 84] = 0x7f; }, false},
        {"bones whose heads and tails loop",
         [](MdlPartSpec& p) {
             p.bones = {{"a", {0, 0, 0}, {0, 1, 0}}, {"b", {0, 1, 0}, {0, 0, 0}}, {"c", {1, 1, 1}, {1, 1, 1}}};
         },
         {}, true},
        {"NaN positions and normals",
         [nan](MdlPartSpec& p) {
             p.vertices[0].x = nan, p.vertices[1].nz = nan, p.boxMax[0] = nan;
         },
         {}, true},
        {"unterminated names", [](MdlPartSpec& p) { p.name = std::string(16, 'x'); p.groups[0].name = std::string(16, 'y'); }, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MdlPartSpec p = MdlSquarePart(-1, -1, 1, 1);
        if (c.change) c.change(p);
        Bytes entry = MdlEntry({p});
        if (c.patch) c.patch(entry);
        CqMDLR* m = Make(2, entry, MDL_BOUNDS | MDL_LIGHTING);
        ASSERT_EQ(m->PartCount(), 2);
        EXPECT_EQ(m->Part(1)->Empty(), !c.loads);
        Frame();
        Ray(2, -1, {0.5f, -0.3f, 0}, {0.5f, -0.3f, 20});
    }
    // A second record that starts beyond the entry is an empty part; the first still loads.
    MdlPartSpec square = MdlSquarePart(-1, -1, 1, 1);
    Bytes two = MdlEntry({square, square});
    two[5] = two[6] = 0xFF;
    CqMDLR* m = Make(2, two);
    ASSERT_EQ(m->PartCount(), 3);
    EXPECT_FALSE(m->Part(1)->Empty());
    EXPECT_TRUE(m->Part(2)->Empty());
    // A looped skeleton hangs nothing under the root: no bone can be reached.
    MdlPartSpec p = MdlSquarePart(-1, -1, 1, 1);
    p.bones = {{"a", {0, 0, 0}, {0, 1, 0}}, {"b", {0, 1, 0}, {0, 0, 0}}};
    EXPECT_EQ(Make(2, MdlEntry({p}))->Part(1)->BoneTree()->Child(), nullptr);
}

TEST_F(MdlTest, BonesHangByHeadAndTailInFileOrder) {
    MdlPartSpec p = MdlSquarePart(-1, -1, 1, 1);
    // 1 root-level; 2 and 3 start where 1 ends; 4 starts nowhere.
    p.bones = {{"b1", {0, 0, 0}, {0, 1, 0}}, {"b2", {0, 1, 0}, {1, 1, 0}}, {"b3", {0, 1, 0}, {-1, 1, 0}},
               {"b4", {5, 5, 5}, {6, 6, 6}}};
    CqMDLR* m = Make(2, MdlEntry({p}));
    CqHierarchy* root = m->Part(1)->BoneTree();
    ASSERT_NE(root, nullptr);
    std::vector<std::pair<int32_t, int32_t>> links;  // (bone, parent id)
    WalkTree(
        root->Child(), [&](CqHierarchy* h) { links.emplace_back(h->GetId(), h->Parent()->GetId()); },
        [](CqHierarchy*) {});
    std::sort(links.begin(), links.end());
    EXPECT_EQ(links, (std::vector<std::pair<int32_t, int32_t>>{{1, -1}, {2, 1}, {3, 1}, {4, -1}}));
}

TEST_F(MdlTest, LoadMotionTakesOnlyMdlMotionEntries) {
    MdlPartSpec p = MdlSquarePart(-1, -1, 1, 1);
    const Bytes motion = Table({MotionRecord("", 1, 1, 0, {{0.5f, 0}})});
    CqMDLR* m = Make(2, MdlEntry({p}), 0, -1, 1, {{ARC_TAG_MODEL, motion}, {ARC_TAG_MDL_MOTION, motion}});
    EXPECT_FALSE(disp_->LoadMotion(2, "mdl.arc", 1, 0));
    EXPECT_FLOAT_EQ(m->Part(1)->Xform()->Channel(0)->GetValue(), 0.0f);
    EXPECT_TRUE(disp_->LoadMotion(2, "mdl.arc", 2, 0));
    EXPECT_FLOAT_EQ(m->Part(1)->Xform()->Channel(0)->GetValue(), 0.5f);
}

// ---- drawing

// A directional light along +z of grey 128: ambient and diffuse each 128 / 255.
void GreyLight(CqDisp* d, int32_t id) {
    int32_t grey[4] = {128, 128, 128, 255};
    float from[4] = {0, 0, 0, 0}, to[4] = {0, 0, 1, 0}, params[8] = {100, 1, 0, 0, 0, 0, 0, 0};
    d->CreateLight(id, LIGHT_DIRECTIONAL, from, to, grey, params);
    d->SetActive(id, true);
}

// The device's lit level of a material factor k under that light, and that level
// modulated by a texel.
uint32_t Lit(float k) {
    const double c = std::min(1.0, k * 2.0 * (128.0 / 255.0));
    return static_cast<uint32_t>(std::floor(c * 255.0 + 0.5));
}
uint32_t LitTexel(float k, uint32_t texel) { return (texel * Lit(k) + 127) / 255; }

TEST_F(MdlTest, GroupChannelsColourTheLitTexturedPart) {
    // The model shows its image's texture as it is: the picture is uploaded when it is read.
    ArcWriter pictures;
    pictures.AddSolidPicture(4, 4, 200, 100, 50);
    pictures.WriteTo(dir_ / "pic.arc");
    ASSERT_TRUE(disp_->CreateImageFromFile(1, "pic.arc", 0, GR_COPY_TEXTURE));
    GreyLight(disp_, 0);  // before the model in the frame
    MdlPartSpec p = MdlSquarePart(-1, -1, 1, 1);
    p.groups[0].flags = 1;
    p.groups[0].name = "skin";
    p.groups[0].channels[0].value = 1.0f;
    p.groups[0].channels[1].value = 0.5f;
    p.groups[0].channels[2].value = 0.25f;
    Make(2, MdlEntry({p}), MDL_LIGHTING, 1);
    auto expect = [](float r, float g, float b) {
        return 0xFF000000u | LitTexel(r, 200) << 16 | LitTexel(g, 100) << 8 | LitTexel(b, 50);
    };
    EXPECT_EQ(At(Frame(), 320, 240), expect(1.0f, 0.5f, 0.25f));
    // A motion record for the group by name: green to 1, diffuse strength to 0.5.
    Bytes green = MotionRecord("skin", 2, 1, MDL_GREEN, {{1.0f, 0}});
    Bytes diffuse = MotionRecord("skin", 7, 1, MDL_DIFFUSE, {{0.5f, 0}});
    disp_->ApplyMotionRecord(2, green.data(), 0);
    disp_->ApplyMotionRecord(2, diffuse.data(), 0);
    EXPECT_EQ(At(Frame(), 320, 240), expect(0.5f, 0.5f, 0.125f));
    // Without a texture the part shows its lit colour alone.
    disp_->SetPartTexture(2, 1, -1);
    EXPECT_EQ(At(Frame(), 320, 240), 0xFF000000u | Lit(0.5f) << 16 | Lit(0.5f) << 8 | Lit(0.125f));
}

TEST_F(MdlTest, MaterialOfAGroupFollowsItsChannels) {
    MdlPartSpec p = MdlSquarePart(-1, -1, 1, 1);
    CqMDLR* m = Make(2, MdlEntry({p}), MDL_LIGHTING);
    Frame();  // the part colour: white
    CqMDLL* part = m->Part(1);
    MdlGroup* g = part->Group(0);
    struct Case {
        float c[8];
        D3DCOLORVALUE diffuse, emissive, specular;
        float power;
    } cases[] = {
        {{1, 0.5f, 0, 0, 1, 0, 0, 0}, {1, 0.5f, 0, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0},
        {{1, 1, 1, 0.5f, 0.5f, 0, 0, 0.25f}, {0.5f, 0.5f, 0.5f, 0.75f}, {0.5f, 0.5f, 0.5f, 0.75f}, {0, 0, 0, 0}, 0},
        {{1, 0.5f, 1, 0, 1, 0.5f, 0.2f, 0}, {1, 0.5f, 1, 1}, {0, 0, 0, 0}, {0.5f, 0.25f, 0.5f, 1}, 20},
        {{1, 1, 1, 0, 1, 1, 0, 0}, {1, 1, 1, 1}, {0, 0, 0, 0}, {1, 1, 1, 1}, 0.5f},  // power 0 gives 0.5
    };
    for (const Case& c : cases) {
        for (int i = 0; i < 8; ++i) g->channels->Get(i)->SetValue(c.c[i]);
        D3DMATERIAL8 out;
        part->Material(&out, *g);
        EXPECT_EQ(std::memcmp(&out.Diffuse, &c.diffuse, sizeof c.diffuse), 0);
        EXPECT_EQ(std::memcmp(&out.Ambient, &c.diffuse, sizeof c.diffuse), 0);
        EXPECT_EQ(std::memcmp(&out.Emissive, &c.emissive, sizeof c.emissive), 0);
        EXPECT_EQ(std::memcmp(&out.Specular, &c.specular, sizeof c.specular), 0);
        EXPECT_FLOAT_EQ(out.Power, c.power);
    }
}

TEST_F(MdlTest, UnlitPartTakesTheModelColourAndHidesWhileItIsClear) {
    Make(2, MdlEntry({MdlSquarePart(-1, -1, 1, 1)}));
    int32_t from[4] = {255, 255, 255, 255}, red[4] = {255, 0, 0, 255}, clear[4] = {255, 0, 0, 1};
    disp_->TweenColor(2, from, red, 1, 0);
    EXPECT_EQ(At(Frame(), 320, 240), 0xFFFF0000u);
    disp_->TweenColor(2, red, clear, 1, 0);
    EXPECT_EQ(At(Frame(), 320, 240), kBlack);
    EXPECT_EQ(At(Frame(), 320, 240), kBlack);  // and stays hidden while the model is clear
    disp_->TweenColor(2, clear, red, 1, 0);
    EXPECT_EQ(At(Frame(), 320, 240), 0xFFFF0000u);
    // Hidden parts are not drawn.
    disp_->SetPartAttr(2, 1, MDL_ACTIVE | MDL_HIDDEN);
    EXPECT_EQ(At(Frame(), 320, 240), kBlack);
}

TEST_F(MdlTest, BoundsGiveTheScreenQuadAndTheWorldBox) {
    MdlPartSpec a = MdlSquarePart(-1, -1, 1, 1), b = MdlSquarePart(0, 0, 2, 0.5f);
    b.position = {0, 0, 1};
    Make(2, MdlEntry({a, b}), MDL_BOUNDS);
    std::vector<uint32_t> f = Frame();
    int32_t screen[16], world[16];
    disp_->GetQuads(2, screen, world);
    // The union of both parts' rectangles: the second lies at z 6.
    EXPECT_EQ(screen[0], RoundToInt(Screen(-1, 0, 5).x));
    EXPECT_EQ(screen[1], RoundToInt(Screen(0, 1, 5).y));
    EXPECT_EQ(screen[8], RoundToInt(Screen(2, 0, 6).x));
    EXPECT_EQ(screen[9], RoundToInt(Screen(0, -1, 5).y));
    EXPECT_EQ(screen[4], screen[8]);
    EXPECT_EQ(screen[13], screen[9]);
    // Corner 0 the box minimum, corner 1 its maximum, in 16.16.
    const int32_t box[8] = {-65536, -65536, 5 * 65536, 0, 2 * 65536, 65536, 6 * 65536, 0};
    EXPECT_EQ(std::vector<int32_t>(world, world + 8), std::vector<int32_t>(box, box + 8));
}

// A strip of two bones: bone 1 from y -1 to 0, bone 2 from 0 to 1; the lower square follows
// bone 1 and the upper one bone 2.
MdlPartSpec TwoBoneStrip() {
    MdlPartSpec p;
    std::vector<MdlVertex> low = MdlSquare(-0.25f, -1, 0.25f, 0), high = MdlSquare(-0.25f, 0, 0.25f, 1);
    for (MdlVertex& v : low) v.weight1 = 1, v.bones = {1, 0, 0, 0};
    for (MdlVertex& v : high) v.weight1 = 1, v.bones = {2, 0, 0, 0};
    p.vertices = low;
    p.vertices.insert(p.vertices.end(), high.begin(), high.end());
    p.bones = {{"lower", {0, -1, 0}, {0, 0, 0}}, {"upper", {0, 0, 0}, {0, 1, 0}}};
    MdlGroupSpec g;
    g.count = 4;
    p.groups = {g};
    p.boxMin = {-0.25f, -1, 0}, p.boxMax = {0.25f, 1, 0};
    return p;
}

TEST_F(MdlTest, BendingTheUpperBoneMovesTheTopEdge) {
    Make(2, MdlEntry({TwoBoneStrip()}));
    Box straight = Covered(Frame());
    EXPECT_NEAR(straight.t, Screen(0, 1, 5).y, 1.0);
    EXPECT_NEAR(straight.b, Screen(0, -1, 5).y, 1.0);
    // The upper bone rolls a quarter turn about its head: the top comes down to the joint and
    // the upper square lies along -x.
    Bytes bend = MotionRecord("upper", 4, 1, XF_BANK, {{kPi / 2, 0}});
    disp_->ApplyMotionRecord(2, bend.data(), 0);
    Box bent = Covered(Frame());
    EXPECT_NEAR(bent.t, Screen(0, 0.25f, 5).y, 1.0);
    EXPECT_NEAR(bent.l, Screen(-1, 0, 5).x, 1.0);
    EXPECT_NEAR(bent.b, straight.b, 1.0);
    // A ray finds nothing on a skinned part.
    disp_->SetPartAttr(2, 1, MDL_ACTIVE | MDL_BOUNDS);
    EXPECT_TRUE(Ray(2, -1, {0, -0.5f, 0}, {0, -0.5f, 20}).empty());
}

TEST_F(MdlTest, WeightsBlendTheBonesAndThePartsOwnMatrix) {
    // One triangle whose vertices all take 0.25 of bone 2, 0.25 of bone 3 and 0.5 of the
    // part itself (index 0). Bone 2 moves +1 in x, bone 3 +1 in y: the triangle moves by
    // (0.25, 0.25).
    MdlPartSpec p;
    p.vertices = {MdlVertex{-0.5f, 0.5f, 0}, MdlVertex{0.5f, 0.5f, 0}, MdlVertex{-0.5f, -0.5f, 0}};
    for (MdlVertex& v : p.vertices) v.weight1 = 0.25f, v.weight2 = 0.25f, v.bones = {2, 3, 0, 0};
    p.bones = {{"b1", {9, 9, 9}, {8, 8, 8}}, {"b2", {0, 0, 0}, {0, 1, 0}}, {"b3", {0, 0, 0}, {1, 0, 0}}};
    MdlGroupSpec g;
    g.count = 1;
    p.groups = {g};
    Make(2, MdlEntry({p}));
    const Bytes x = MotionRecord("b2", 4, 1, XF_POS_X, {{1, 0}}), y = MotionRecord("b3", 4, 1, XF_POS_Y, {{1, 0}});
    disp_->ApplyMotionRecord(2, x.data(), 0);
    disp_->ApplyMotionRecord(2, y.data(), 0);
    Box box = Covered(Frame());
    const D3DXVECTOR3 tl = Screen(-0.25f, 0.75f, 5), br = Screen(0.75f, -0.25f, 5);
    EXPECT_NEAR(box.l, tl.x, 1.0);
    EXPECT_NEAR(box.t, tl.y, 1.0);
    EXPECT_NEAR(box.r + 1, br.x, 1.0);
    EXPECT_NEAR(box.b + 1, br.y, 1.0);
}

TEST_F(MdlTest, ChildPartWithTheSameSkeletonUsesItsParentsSkin) {
    MdlPartSpec parent = TwoBoneStrip(), child = TwoBoneStrip();
    child.parent = 0;
    CqMDLR* m = Make(2, MdlEntry({parent, child}));
    Bytes bend = MotionRecord("upper", 4, 1, XF_BANK, {{kPi / 2, 0}});
    disp_->ApplyMotionRecord(2, bend.data(), 0);
    Frame();
    EXPECT_EQ(std::memcmp(&m->Part(2)->Bone(2)->skin, &m->Part(1)->Bone(2)->skin, sizeof(D3DXMATRIX)), 0);
    EXPECT_NEAR(m->Part(2)->Bone(2)->skin.m[0][1], 1.0f, 1e-6);
}

// ---- the ray test

// Two squares: record 0 at z 3 (model space), record 1 at z 0, hit words 0xA0 and 0xB0.
Bytes TwoSquares() {
    MdlPartSpec far = MdlSquarePart(-1, -1, 1, 1), near = far;
    far.position = {0, 0, 3};
    far.groups[0].hit = 0xA0;
    near.groups[0].hit = 0xB0;
    return MdlEntry({far, near});
}

TEST_F(MdlTest, RayHitsComeNearestFirstInWorldUnitsWithTheBehindBit) {
    Make(2, TwoSquares(), MDL_BOUNDS, -1, 2);  // scale 2: the far square lies at z 11
    Frame();
    std::vector<MdlHit> hits = Ray(2, -1, {0.5f, -0.3f, 0}, {0.5f, -0.3f, 20});
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].part, 2u);
    EXPECT_FLOAT_EQ(hits[0].distance, 5.0f);
    EXPECT_EQ(hits[0].hit, 0xB0u);
    EXPECT_EQ(hits[1].part, 1u);
    EXPECT_FLOAT_EQ(hits[1].distance, 11.0f);
    EXPECT_EQ(hits[1].hit, 0xA0u);
    // From between them: the near square's crossing lies behind the start.
    hits = Ray(2, -1, {0.5f, -0.3f, 6}, {0.5f, -0.3f, 20});
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].part, 2u | MDL_HIT_BEHIND);
    EXPECT_FLOAT_EQ(hits[0].distance, 1.0f);
    EXPECT_EQ(hits[1].part, 1u);
    EXPECT_FLOAT_EQ(hits[1].distance, 5.0f);
    // One part only; a segment that stops short of the far square; one that misses.
    hits = Ray(2, 1, {0.5f, -0.3f, 0}, {0.5f, -0.3f, 20});
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].part, 1u);
    EXPECT_EQ(Ray(2, -1, {0.5f, -0.3f, 0}, {0.5f, -0.3f, 8}).size(), 1u);
    EXPECT_TRUE(Ray(2, -1, {5, 5, 0}, {5, 5, 20}).empty());
    EXPECT_TRUE(Ray(2, -1, {0.5f, -0.3f, 0}, {0.5f, -0.3f, 0}).empty());
}

TEST_F(MdlTest, HiddenUnboundedOrInactivePartsGiveNoHits) {
    Make(2, TwoSquares(), MDL_BOUNDS);
    Frame();
    for (uint32_t attr : {MDL_ACTIVE | MDL_BOUNDS | MDL_HIDDEN, uint32_t{MDL_ACTIVE}, uint32_t{MDL_BOUNDS}}) {
        disp_->SetPartAttr(2, 1, attr);
        disp_->SetPartAttr(2, 2, attr);
        EXPECT_TRUE(Ray(2, -1, {0.5f, -0.3f, 0}, {0.5f, -0.3f, 20}).empty()) << attr;
    }
}

TEST_F(MdlTest, RayStopsAtTheListsCapacity) {
    MdlPartSpec p = MdlSquarePart(0.4f, -0.4f, 0.6f, -0.2f);
    const std::vector<MdlVertex> one(p.vertices.begin() + 3, p.vertices.end());  // the lower right triangle
    p.vertices.clear();
    for (int i = 0; i < 300; ++i) p.vertices.insert(p.vertices.end(), one.begin(), one.end());
    p.groups[0].count = 300;
    Make(2, MdlEntry({p}), MDL_BOUNDS);
    Frame();
    EXPECT_EQ(Ray(2, -1, {0.55f, -0.35f, 0}, {0.55f, -0.35f, 20}).size(), static_cast<size_t>(MDL_HIT_LIMIT));
}

// ---- the system-call rows

class MdlRows : public ScriptRowsTest<DisplayTest> {};

TEST_F(MdlRows, RowsCreateQueryAndWriteHitsIntoScriptMemory) {
    ArcWriter arc;
    arc.AddMdl(TwoSquares());
    arc.WriteTo(dir_ / "m.arc");
    const float at[4] = {0, 0, 5, 0}, unit[4] = {1, 1, 1, 0}, none[4] = {};
    disp_->CreateMdlModel(2, -1, "m.arc", 0, at, unit, none, MDL_BOUNDS | MF_RUN);
    disp_->UpdateAll();
    PcodeBuilder b;
    const int32_t one = 65536;
    Label file = b.Shifted("m.arc"), pos = b.Words({0, 0, 5 * one}), scale = b.Words({one, one, one}),
          rot = b.Words({0, 0, 0}), from = b.Words({one / 2, -one / 4, 0}), to = b.Words({one / 2, -one / 4, 20 * one}),
          out = b.Words({-1, -1, -1, -1}), missed = b.Words({-1, -1, -1, -1}), name = b.Words(std::vector<int32_t>(8, -1));
    RunOnce(b, [&](PcodeBuilder& p) {
        p.SysToWork(139, {3, -1, file, 0, pos, scale, rot, 0}, 0);
        p.SysToWork(161, {2}, 1);
        p.Sys(169, {2, 2, name});
        p.SysToWork(172, {2, -1, from, to, out, 1}, 2);
        p.SysToWork(172, {2, -1, to, to, missed, 1}, 3);
    });
    EXPECT_EQ(CqTsk::WorkGet(0), 1);
    EXPECT_EQ(disp_->GetObjectKind(3) & 0x8F000000u, DK_MDL);
    EXPECT_EQ(CqTsk::WorkGet(1), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(table_.Task(1)->Image() + b.AddressOf(name)), "part");
    EXPECT_EQ(CqTsk::WorkGet(2), 1);
    EXPECT_EQ(CqTsk::WorkGet(3), 0);
    // Capacity 1: the words of that one entry are cleared and take the nearest hit only.
    EXPECT_EQ(WordsAt(b, out, 4), (std::vector<int32_t>{5 * one, 2, -1, -1}));
    EXPECT_EQ(WordsAt(b, missed, 4), (std::vector<int32_t>{0, 0, -1, -1}));
}

}  // namespace
}  // namespace pavo::test
