/*
 * Checks the display's images from the outside: creation, picture loading, rectangle copies,
 * restore, upload, cell animation and device loss. Images are made and changed through disp_ by
 * id, then read back at three places: the working pixels, the backup, and the copy that is shown
 * (texture, surface or bitmap). Drawing changes the pixels and marks the image dirty; PurgeBuffer
 * or RestoreImageRect carries them to the copy. Tests that read a texture therefore upload first
 * or use a call that does.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/CqASeq.h"
#include "display/CqDOGr.h"
#include "tests/display/dispfixture.h"

namespace pavo::test {
namespace {

using ImageTest = DisplayTest;

// Steps by Pitch because a locked row may be longer than the image's width times 4. The lock uses
// EXPECT because googletest's ASSERT macros cannot be used in a function that returns a value.
uint32_t Texel(IDirect3DTexture8* t, int x, int y) {
    D3DLOCKED_RECT l;
    EXPECT_EQ(t->LockRect(0, &l, nullptr, D3DLOCK_READONLY), D3D_OK);
    uint32_t v;
    std::memcpy(&v, static_cast<uint8_t*>(l.pBits) + y * l.Pitch + 4 * x, 4);
    t->UnlockRect(0);
    return v;
}

TEST_F(ImageTest, BlankImageIsTransparentWithAPaddedTexture) {
    ASSERT_TRUE(disp_->CreateImage(3, 100, 50, GR_COPY_TEXTURE));
    CqDOGr* g = Image(3);
    EXPECT_EQ(g->Width(), 100);
    EXPECT_EQ(g->Height(), 50);
    EXPECT_EQ(g->GetAttr() & GR_SOURCE_MASK, GR_BLANK);
    // ASSERT ends the loop at the first bad pixel; EXPECT could report 5000 failures.
    for (int i = 0; i < 100 * 50; ++i) ASSERT_EQ(g->Pixels()[i], 0u);
    D3DSURFACE_DESC d;
    g->GetTexture()->GetLevelDesc(0, &d);
    // Each side is padded to the next power of two on its own: 100 to 128, 50 to 64. Width() and
    // Height() keep the requested size.
    EXPECT_EQ(d.Width, 128u);
    EXPECT_EQ(d.Height, 64u);
    EXPECT_EQ(disp_->GetObjectKind(3), DK_IMAGE);
}

TEST_F(ImageTest, SizesOutsideTheTextureLimitAreRefused) {
    // Zero, negative, one past the limit of 4096, and a height whose byte size would overflow 32
    // bits.
    for (auto [w, h] : {std::pair{0, 10}, {10, -1}, {4097, 1}, {1, 0x7fffffff}}) {
        SCOPED_TRACE(w);
        EXPECT_FALSE(disp_->CreateImage(1, w, h, GR_COPY_TEXTURE));
        EXPECT_EQ(Image(1), nullptr);  // released, no kind
    }
}

TEST_F(ImageTest, RoundUpPow2) {
    // Values below 1 give 0 and values above 4096 are capped there, so the result can be smaller
    // than the input.
    const std::pair<int32_t, int32_t> cases[] = {{-5, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 4}, {100, 128}, {4096, 4096}, {5000, 4096}};
    for (auto [n, want] : cases) EXPECT_EQ(CqDOGr::RoundUpPow2(n), want) << n;
}

TEST_F(ImageTest, PictureEntryBecomesArgbWithBlackTransparentAndItsCells) {
    TempDir dir;
    // Declared after dir, so it is destroyed first and the working directory is left before the
    // directory object goes.
    ScopedCwd cwd(dir.path());
    ArcWriter arc;
    std::vector<int16_t> cells(120, 0);
    // A cell takes eight values, so cell 1 starts at index 8. Its first four are left, top, right,
    // bottom: here the second pixel of the picture.
    cells[8] = 1, cells[9] = 0, cells[10] = 2, cells[11] = 1;  // cell 1 source
    arc.AddPicture(2, 1, {0, 0, 0, 0x10, 0x20, 0x30}, ARC_HUFFMAN, cells);
    arc.WriteTo(dir / "graph/ev0101.arc");
    arc.WriteTo(dir / "graph/bg03.arc");
    arc.WriteTo(dir / "graph/evX1.arc");
    ASSERT_TRUE(disp_->CreateImageFromFile(2, "graph\\ev0101.arc", 0, GR_COPY_TEXTURE));
    CqDOGr* g = Image(2);
    EXPECT_EQ(g->Pixels()[0], 0x00000000u);
    EXPECT_EQ(g->Pixels()[1], 0xFF102030u);
    EXPECT_EQ(g->GetAttr() & GR_SOURCE_MASK, GR_FROM_FILE);
    EXPECT_EQ(g->Cell(1).left, 1);
    EXPECT_EQ(g->Cell(1).right, 2);
    // The file name sets a bit beside the kind: ev with digits gives 0x10000000, bg with digits
    // 0x20000000, and evX1 neither.
    EXPECT_EQ(g->GetFlags() & 0xFF000000u, DK_IMAGE | 0x10000000u);
    ASSERT_TRUE(disp_->CreateImageFromFile(3, "graph\\bg03.arc", 0, 0));
    EXPECT_EQ(Image(3)->GetFlags() & 0xFF000000u, DK_IMAGE | 0x20000000u);
    ASSERT_TRUE(disp_->CreateImageFromFile(4, "graph\\evX1.arc", 0, 0));
    EXPECT_EQ(Image(4)->GetFlags() & 0xFF000000u, DK_IMAGE);
    EXPECT_FALSE(disp_->CreateImageFromFile(5, "graph\\none.arc", 0, 0));
    // A failed load still leaves an object at the id, but one that does not count as an image.
    EXPECT_NE(disp_->GetObject(5), nullptr);
    EXPECT_EQ(Image(5), nullptr);
}

TEST_F(ImageTest, PictureSmallerThanItsInfoSaysIsRefused) {
    TempDir dir;
    ScopedCwd cwd(dir.path());
    ArcWriter arc;
    Bytes info;
    PutU16(info, 300);
    PutU16(info, 300);
    info.resize(256);
    // The info claims 300 x 300, which needs 270000 bytes at three per pixel, while the entry
    // holds 12. Trusting the info would read far past the data.
    arc.Add(ARC_TAG_PICTURE24, Bytes(12, 0x40), ARC_STORED, info);
    arc.WriteTo(dir / "bad.arc");
    EXPECT_FALSE(disp_->CreateImageFromFile(1, "bad.arc", 0, GR_COPY_TEXTURE));
}

struct BltCase {
    uint32_t flags, src, dst, want;
};
class ImageBlt : public DisplayTest, public ::testing::WithParamInterface<BltCase> {};

TEST_P(ImageBlt, ModesOfACopy) {
    const BltCase& c = GetParam();
    CqDOGr* src = SolidImage(1, 2, 2, c.src);
    CqDOGr* dst = SolidImage(2, 2, 2, c.dst);
    ASSERT_TRUE(src && dst);
    int32_t r[4] = {0, 0, 2, 2};
    disp_->CopyImageRect(1, r, 2, r, c.flags);
    // Index 3 is the last pixel of the 2 x 2 image, so a copy that stops early fails.
    EXPECT_EQ(dst->Pixels()[3], c.want);
    EXPECT_TRUE(dst->GetAttr() & GR_DIRTY);
}

// The colour key looks at colour alone: 0x7F000000 is skipped, 0x00000001 is copied with its zero
// alpha. The half blend matches a division by 256, rounded down: red 255 * 128 / 256 = 127, blue
// 255 * 127 / 256 = 126. An opaque source must arrive exactly, though 1 * 255 / 256 would give 0,
// and a clear one leaves even the target's alpha alone.
INSTANTIATE_TEST_SUITE_P(Cases, ImageBlt,
                         ::testing::Values(BltCase{0, 0x12345678u, 0xFFFFFFFFu, 0x12345678u},
                                           BltCase{BLT_COLOR_ONLY, 0x12345678u, 0xFFFFFFFFu, 0xFF345678u},
                                           BltCase{BLT_ALPHA_ONLY, 0x12345678u, 0xFFFFFFFFu, 0x12FFFFFFu},
                                           BltCase{BLT_COLOR_KEY, 0x7F000000u, 0xFFABCDEFu, 0xFFABCDEFu},
                                           BltCase{BLT_COLOR_KEY, 0x00000001u, 0xFFABCDEFu, 0x00000001u},
                                           BltCase{BLT_ALPHA_KEY, 0x00FFFFFFu, 0xFFABCDEFu, 0xFFABCDEFu},
                                           BltCase{BLT_BLEND, 0x80FF0000u, 0xFF0000FFu, 0xFF7F007Eu},
                                           BltCase{BLT_BLEND, 0xFF010203u, 0x00000000u, 0xFF010203u},
                                           BltCase{BLT_BLEND, 0x00FF0000u, 0x11223344u, 0x11223344u}));

TEST_F(ImageTest, CopiesOfUnequalSizeDoNothingAndRectanglesAreClipped) {
    SolidImage(1, 4, 4, 0xFF0000FFu);
    CqDOGr* dst = SolidImage(2, 4, 4, 0xFF00FF00u);
    // 2 x 2 against 3 x 2: there is no scaling, so the copy is dropped.
    int32_t a[4] = {0, 0, 2, 2}, b[4] = {0, 0, 3, 2};
    disp_->CopyImageRect(1, a, 2, b, 0);
    EXPECT_EQ(dst->Pixels()[0], 0xFF00FF00u);
    // Both rectangles partly outside: only the part inside both images is copied.
    int32_t s[4] = {1, 1, 5, 5}, d[4] = {2, 2, 6, 6};
    // The source keeps 3 x 3 pixels from (1, 1), the target only 2 x 2 from (2, 2), so four pixels
    // are written and (1, 1) stays green.
    disp_->CopyImageRect(1, s, 2, d, 0);
    EXPECT_EQ(dst->Pixels()[2 * 4 + 2], 0xFF0000FFu);
    EXPECT_EQ(dst->Pixels()[3 * 4 + 3], 0xFF0000FFu);
    EXPECT_EQ(dst->Pixels()[1 * 4 + 1], 0xFF00FF00u);
    // Right minus left does not fit in int32_t, so the rectangle has to be clipped before its size
    // is computed.
    int32_t far[4] = {-100000, -100000, 0x7ffffff0, 0x7ffffff0};
    disp_->FillImageRect(2, far, 0xFFFFFFFFu);
    EXPECT_EQ(dst->Pixels()[15], 0xFFFFFFFFu);
    uint32_t px[4] = {1, 2, 3, 4};
    int32_t put[4] = {3, 3, 5, 5};
    disp_->PutPixels(px, 2, put, 0);
    // Only (3, 3) lies inside the image. Clipping on the right and bottom leaves the source start
    // alone, so it takes px[0].
    EXPECT_EQ(dst->Pixels()[15], 1u);
    disp_->CopyImageRect(99, a, 2, a, 0);  // no image at the source id
}

TEST_F(ImageTest, RestoreBringsBackTheBackupAndUploadsTheWholeImage) {
    CqDOGr* g = SolidImage(1, 4, 4, 0xFF445566u);
    int32_t all[4] = {0, 0, 4, 4};
    uint32_t px[16];
    std::fill(px, px + 16, 0xFF010101u);
    disp_->PutPixels(px, 1, all, BLT_TO_BACKUP);  // now the backup
    disp_->FillImageRect(1, all, 0xFF999999u);
    int32_t part[4] = {1, 1, 3, 3};
    disp_->RestoreImageRect(1, part, 0);
    EXPECT_EQ(g->Pixels()[5], 0xFF010101u);
    EXPECT_EQ(g->Pixels()[0], 0xFF999999u);
    EXPECT_FALSE(g->GetAttr() & GR_DIRTY);
    // (0, 0) lies outside the restored part yet shows the later fill, which proves that the upload
    // covered more than the rectangle.
    EXPECT_EQ(Texel(g->TextureA(), 0, 0), 0xFF999999u);
    EXPECT_EQ(Texel(g->TextureA(), 1, 1), 0xFF010101u);
    // No rectangle: the whole image.
    disp_->RestoreImageRect(1, nullptr, 0);
    EXPECT_EQ(std::count(g->Pixels(), g->Pixels() + 16, 0xFF010101u), 16);
    EXPECT_EQ(Texel(g->TextureA(), 0, 0), 0xFF010101u);
}

TEST_F(ImageTest, RecreateReadsTheFileAgainAndKeepsTheFlags) {
    CqDOGr* g = SolidImage(1, 4, 4, 0xFF445566u);
    disp_->SetActive(1, true);
    uint32_t flags = g->GetFlags();
    // With 1 as the last argument the image is rebuilt, so the fill is lost. The object must stay
    // at its address, as g is read afterwards.
    disp_->RestoreImageRect(1, nullptr, 1);
    EXPECT_EQ(g->Pixels()[0], 0u);  // a blank image comes back blank
    EXPECT_EQ(g->GetFlags(), flags);
}

TEST_F(ImageTest, TexturePairUploadsThroughUpdateTextureAndManagedDoesNot) {
    CqDOGr* g = SolidImage(1, 4, 4, 0xFF445566u);
    EXPECT_EQ(CqDOGr::TextureStrategy(), 1);
    ASSERT_NE(g->TextureB(), nullptr);
    IDirect3DDevice8* d = disp_->GetDevice();
    uint32_t before = d->UpdateTextureCount();
    // The second argument forces the upload; without it a clean image is skipped and the call
    // returns false.
    EXPECT_TRUE(g->PurgeBuffer(nullptr, true));
    EXPECT_EQ(d->UpdateTextureCount(), before + 1);
    EXPECT_FALSE(g->PurgeBuffer(nullptr, false));  // not dirty

    // -1 leaves the choice open until the next texture is made. The failure has to be armed before
    // image 2 is created, so that its default-pool texture fails and the managed pool (strategy 0)
    // is chosen.
    CqDOGr::SetTextureStrategy(-1);
    host::test::FailCall("CreateTexture.Default");
    CqDOGr* m = SolidImage(2, 4, 4, 0xFF445566u);
    EXPECT_EQ(CqDOGr::TextureStrategy(), 0);
    EXPECT_EQ(m->TextureB(), nullptr);
    EXPECT_EQ(m->TextureA()->Pool(), D3DPOOL_MANAGED);
    before = d->UpdateTextureCount();
    EXPECT_TRUE(m->PurgeBuffer(nullptr, true));
    EXPECT_EQ(d->UpdateTextureCount(), before);
    EXPECT_EQ(Texel(m->TextureA(), 3, 3), 0xFF445566u);
}

TEST_F(ImageTest, FailedTextureReportsAndLeavesTheImageReleased) {
    host::test::ClearMessageBoxes();
    host::test::FailCall("CreateTexture", -1);
    EXPECT_FALSE(disp_->CreateImage(1, 8, 8, GR_COPY_TEXTURE | GR_TEX_SYSMEM));
    host::test::ClearFailures();
    auto boxes = host::test::MessageBoxes();
    // Stops here if there are fewer than two, since both are indexed below. The inner function
    // reports before its caller.
    ASSERT_GE(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "D3DERR_OUTOFVIDEOMEMORY (in CqDOGr::CreateTexture)\n");
    EXPECT_EQ(boxes[1].text, "CreateTexture failed (in CqDOGr::Create)\n");
    // Image() gives null for an id whose creation failed, so the object is fetched directly to
    // look at what it still holds.
    CqDOGr* g = static_cast<CqDOGr*>(disp_->GetObject(1));
    EXPECT_EQ(g->Pixels(), nullptr);
    EXPECT_EQ(g->GetTexture(), nullptr);
}

TEST_F(ImageTest, SurfaceAndBitmapCopiesHoldTheUpload) {
    ASSERT_TRUE(disp_->CreateImage(1, 3, 2, GR_COPY_SURFACE));
    int32_t r[4] = {1, 0, 3, 2};
    disp_->FillImageRect(1, r, 0xFF0A0B0Cu);
    CqDOGr* g = Image(1);
    ASSERT_TRUE(g->PurgeBuffer(nullptr, false));
    D3DLOCKED_RECT l;
    ASSERT_EQ(g->Surface()->LockRect(&l, nullptr, 0), D3D_OK);
    uint32_t v;
    // Second row, third pixel (2 * 4 bytes): the same pixel as index 5 in the bitmap check below.
    std::memcpy(&v, static_cast<uint8_t*>(l.pBits) + l.Pitch + 8, 4);
    g->Surface()->UnlockRect();
    EXPECT_EQ(v, 0xFF0A0B0Cu);

    ASSERT_TRUE(disp_->CreateImage(2, 3, 2, GR_COPY_BITMAP));
    disp_->FillImageRect(2, r, 0xFF0A0B0Cu);
    CqDOGr* b = Image(2);
    ASSERT_TRUE(b->PurgeBuffer(nullptr, false));
    EXPECT_EQ(b->BitmapBits()[5], 0xFF0A0B0Cu);
    // Clearing the pixel first shows that FeedbackBuffer brings the value back from the bitmap.
    b->Pixels()[5] = 0;
    ASSERT_TRUE(b->FeedbackBuffer(nullptr));
    EXPECT_EQ(b->Pixels()[5], 0xFF0A0B0Cu);
}

TEST_F(ImageTest, SmoothEdgeSoftensTheShapeAndLeavesTheBorder) {
    ASSERT_TRUE(disp_->CreateImage(1, 5, 5, 0));
    CqDOGr* g = Image(1);
    uint32_t* p = g->Pixels();
    // A plus sign of one colour in the middle of the 5 x 5 rect; a pixel on the border.
    for (int i : {7, 11, 12, 13, 17}) p[i] = 0xFF102030u;
    p[0] = 0xFFFFFFFFu;
    // Index is y * 5 + x. Pixel 6 gains alpha 0x66 (102, two fifths of 255) and comes before 7,
    // yet 7 still counts it as transparent, so neighbours must be judged by the shape as it was
    // before softening.
    g->SmoothEdge(p, GrRect{0, 0, 5, 5}, 5);
    EXPECT_EQ(p[12], 0xFF102030u);  // no transparent neighbour
    EXPECT_EQ(p[7], 0x40102030u);   // three: up, left, right
    EXPECT_EQ(p[6], 0x66102030u);   // empty with two shape neighbours
    EXPECT_EQ(p[0], 0xFFFFFFFFu);   // the border is left as it was
    EXPECT_EQ(p[1], 0u);
}

TEST_F(ImageTest, CellAnimationCopiesCellsAndUploadsOnlyTheirRectangle) {
    TempDir dir;
    ScopedCwd cwd(dir.path());
    ArcWriter arc;
    std::vector<int16_t> cells(120, 0);
    // Cell 2: source (2, 0)-(4, 1) to destination (0, 1)-(2, 2).
    int16_t cell2[8] = {2, 0, 4, 1, 0, 1, 2, 2};
    // Cell 2 starts at 2 * 8 = 16.
    std::copy(cell2, cell2 + 8, cells.begin() + 16);
    Bytes rgb;
    // Red holds the pixel's index plus one, so source pixels 2 and 3 can be recognised as 0x03 and
    // 0x04 at indices 4 and 5.
    for (int i = 0; i < 8; ++i) {
        rgb.push_back(static_cast<uint8_t>(i + 1));
        rgb.push_back(0);
        rgb.push_back(0);
    }
    arc.AddPicture(4, 2, rgb, ARC_STORED, cells);
    Bytes seq;
    PutU16(seq, 8);
    PutU16(seq, 2);
    // Cell 1 plus the slot's offset of 1 selects cell 2, the only one filled in.
    PutU32(seq, 1), PutU32(seq, 1);  // one tick, cell 1 + offset
    PutU32(seq, 0), PutU32(seq, 0);  // the end
    arc.AddAnimSeq(seq);
    arc.WriteTo(dir / "a.arc");
    ASSERT_TRUE(disp_->CreateImageFromFile(1, "a.arc", 0, GR_COPY_TEXTURE));
    disp_->SetActive(1, true);
    disp_->LoadAnimSlot(1, 0, "a.arc", 1, 1);
    Frame();
    Frame();
    CqDOGr* g = Image(1);
    EXPECT_EQ(g->Pixels()[4], 0xFF030000u);
    EXPECT_EQ(g->Pixels()[5], 0xFF040000u);
    // The cell is written to the backup as well, so a later restore keeps the animated state.
    EXPECT_EQ(g->Backup()[4], 0xFF030000u);
    EXPECT_EQ(Texel(g->TextureA(), 1, 1), 0xFF040000u);
}

TEST_F(ImageTest, DeviceLossRebuildsTheTextureFromThePixels) {
    CqDOGr* g = SolidImage(1, 4, 4, 0xFF445566u);
    // Leaves the image clean, so the rebuild after the loss cannot depend on the dirty bit.
    g->PurgeBuffer(nullptr, true);
    disp_->GetDevice()->SimulateLoss(0);
    disp_->Render();  // not reset yet: the device answers "not reset" and is reset at once
    EXPECT_EQ(disp_->GetDevice()->TestCooperativeLevel(), D3D_OK);
    ASSERT_NE(g->TextureB(), nullptr);
    EXPECT_EQ(Texel(g->TextureA(), 0, 0), 0xFF445566u);
}

}  // namespace
}  // namespace pavo::test
