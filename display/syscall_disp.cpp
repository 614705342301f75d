// Rows 64 to 178 of the system-call table as far as the display types exist: the object
// table, the animation messages, images, sprites, cameras, lights, boards, 3D models, 3D
// primitives, MDL models with their parts, message windows in both spaces, name strings and
// text speeds. Every row answers go on; without a display facade a row does nothing and
// leaves the result 0.
#include "display/syscall_disp.h"

#include <cstring>
#include <vector>

#include "core/base.h"
#include "core/helpers.h"
#include "core/qgapp.h"
#include "display/CqDOMd.h"
#include "display/CqDisp.h"
#include "vm/CqTsk.h"
#include "vm/syscall.h"

namespace {

// Size of the local copies for object names, part names and file names, closing zero included.
// GetObjectName gets no size with its buffer, so this length has to cover the longest name it
// writes.
constexpr size_t SHORT_TEXT = 260;
constexpr size_t LONG_TEXT = 1024;

// Reads the pointer afresh on each call, and it is null while there is no facade. A row therefore
// tests it before the first use; Is3D and PositionOf below do not test it themselves.
CqDisp* Disp() { return qgapp.pDisp; }

// Script numbers to the facade's floats.
float Fixed(int32_t x) { return static_cast<float>(x) / 65536.0f; }
// 16.16 degrees to radians in one factor, pi / 180 / 65536. For example 90 degrees arrives as
// 5898240 and gives about 1.5708.
float FixedAngle(int32_t x) { return static_cast<float>(x) * 2.663161e-7f; }
// Whole degrees to radians, so 90 gives about 1.5708. This is the rotation unit of the kinds that
// are not 3D.
float Degrees(int32_t x) { return static_cast<float>(x) * 0.017453292f; }
// Scale of the kinds that are not 3D, where 1000 stands for 1.0 and 1500 gives 1.5.
float Thousandths(int32_t x) { return static_cast<float>(x) * 0.001f; }
// Z values come in steps of 1/1024, so 1024 gives 1.0 and 512 gives 0.5.
float Depth(int32_t x) { return static_cast<float>(x) / 1024.0f; }
float Plain(int32_t x) { return static_cast<float>(x); }


// A rectangle or colour of four plain words, or null (none) for an invalid address.
const int32_t* Words4(CqTsk* t, int32_t a, int32_t* buffer) { return ReadScriptWords(t, a, buffer, 4) ? buffer : nullptr; }

// The 3D kinds take 16.16 positions, scales and angles.
bool Is3D(int32_t id) { return (Disp()->GetObjectKind(id) & 1) != 0; }

using Convert = float (*)(int32_t);

// A vector of n script values converted one by one; the rest of the four floats 0.
const float* Vector(CqTsk* t, int32_t a, int n, Convert convert, float* out) {
    // Room for four words, so n must not exceed 4.
    int32_t w[4] = {};
    // On this path out is left as it was. Callers that ignore the null result depend on having
    // zeroed their array first.
    if (!ReadScriptWords(t, a, w, n)) return nullptr;
    // With n = 3 the fourth float is set to 0, so a successful read defines all four.
    for (int i = 0; i < 4; ++i) out[i] = i < n ? convert(w[i]) : 0.0f;
    return out;
}

// Chooses the unit from the object's kind: 65536 becomes 1.0 for a 3D kind and 65536.0 for the
// others. It asks the facade, so the caller must have tested Disp() already.
Convert PositionOf(int32_t id) { return Is3D(id) ? Fixed : Plain; }

// Rows 81 to 83: from and to values, from and to centres (or second points); an address that
// holds no vector gives zeros, as the zero-filled block of the message does.
void Vectors4(CqTsk* t, const int32_t* a, Convert first, Convert second, int n1, float v[4][4]) {
    // Slots 0 and 1 come from a1 and a2 with n1 values and the first conversion, slots 2 and 3
    // from a3 and a4 with three values and the second. Only the scale row passes n1 = 4.
    for (int i = 0; i < 4; ++i)
        if (!Vector(t, a[1 + i], i < 2 ? n1 : 3, i < 2 ? first : second, v[i])) std::memset(v[i], 0, sizeof v[i]);
}

// ---- the object table

int32_t Cvm_40(CqTsk*, const int32_t* a, int32_t*) {
    if (Disp() && Disp()->GetTable()) Disp()->GetTable()->Delete(a[0]);
    return PCODE_GO;
}

// The lookup is reduced to 1 or 0, so the script never receives the object pointer itself.
int32_t Cvm_41(CqTsk*, const int32_t* a, int32_t* result) {
    if (Disp()) *result = Disp()->GetObject(a[0]) ? 1 : 0;
    return PCODE_GO;
}

int32_t Cvm_42(CqTsk*, const int32_t* a, int32_t* result) {
    if (Disp()) *result = Disp()->FindFreeId(a[0], a[1]);
    return PCODE_GO;
}

int32_t Cvm_43(CqTsk*, const int32_t* a, int32_t*) {
    if (Disp()) Disp()->SwapObjects(a[0], a[1]);
    return PCODE_GO;
}

// Row 68 answers 1 and writes the name to a1 and the number to a2 only when the object has a name
// to give. Otherwise the result stays 0 and neither script address is touched.
int32_t Cvm_44(CqTsk* t, const int32_t* a, int32_t* result) {
    if (!Disp()) return PCODE_GO;
    char name[SHORT_TEXT] = {};
    int32_t number = 0;
    if (!Disp()->GetObjectName(a[0], name, &number)) return PCODE_GO;
    t->PutText(a[1], name);
    WriteScriptWords(t, a[2], &number, 1);
    *result = 1;
    return PCODE_GO;
}

// Row 69 hands the table both the name at a1 and the number a2, the same pair that row 68 reads
// out.
int32_t Cvm_45(CqTsk* t, const int32_t* a, int32_t* result) {
    if (!Disp() || !Disp()->GetTable()) return PCODE_GO;
    char name[SHORT_TEXT];
    t->GetText(a[1], name, sizeof name);
    *result = Disp()->GetTable()->IsNamed(a[0], name, a[2]) ? 1 : 0;
    return PCODE_GO;
}

int32_t Cvm_46(CqTsk*, const int32_t* a, int32_t* result) {
    // The cast keeps the bit pattern, so flags with bit 31 set appear as a negative number in the
    // script and return intact through row 71.
    if (Disp() && Disp()->GetTable()) *result = static_cast<int32_t>(Disp()->GetTable()->GetFlags(a[0]));
    return PCODE_GO;
}

int32_t Cvm_47(CqTsk*, const int32_t* a, int32_t*) {
    if (Disp() && Disp()->GetTable()) Disp()->GetTable()->SetFlags(a[0], static_cast<uint32_t>(a[1]));
    return PCODE_GO;
}

int32_t Cvm_48(CqTsk*, const int32_t* a, int32_t* result) {
    if (Disp()) *result = static_cast<int32_t>(Disp()->GetObjectAttr(a[0]));
    return PCODE_GO;
}

int32_t Cvm_49(CqTsk*, const int32_t* a, int32_t*) {
    if (Disp()) Disp()->SetObjectAttr(a[0], static_cast<uint32_t>(a[1]));
    return PCODE_GO;
}

// ---- object messages

int32_t Cvm_4a(CqTsk*, const int32_t* a, int32_t*) {
    if (Disp()) Disp()->SetImageIds(a[0], a[1], a[2]);
    return PCODE_GO;
}

int32_t Cvm_4b(CqTsk*, const int32_t* a, int32_t*) {
    if (Disp()) Disp()->SetCamera(a[0], a[1]);
    return PCODE_GO;
}

// Z goes through Depth whatever the object's kind is, unlike positions, which depend on it. A
// script value of 2048 sets 2.0.
int32_t Cvm_4c(CqTsk*, const int32_t* a, int32_t*) {
    if (Disp()) Disp()->SetZ(a[0], Depth(a[1]));
    return PCODE_GO;
}

// Row 77 treats both blocks as input and output: 16 words each are read, handed to GetQuads and
// written back to the same addresses.
int32_t Cvm_4d(CqTsk* t, const int32_t* a, int32_t*) {
    if (!Disp()) return PCODE_GO;
    int32_t screen[16] = {}, world[16] = {};
    // The reads also show which addresses are usable. A block that can't be read is passed as null
    // and is not written back, so a script may ask for just one of the two.
    bool s = ReadScriptWords(t, a[1], screen, 16), w = ReadScriptWords(t, a[2], world, 16);
    Disp()->GetQuads(a[0], s ? screen : nullptr, w ? world : nullptr);
    if (s) WriteScriptWords(t, a[1], screen, 16);
    if (w) WriteScriptWords(t, a[2], world, 16);
    return PCODE_GO;
}

int32_t Cvm_4e(CqTsk* t, const int32_t* a, int32_t* result) {
    if (!Disp()) return PCODE_GO;
    // Zeroed first, so words that QueryMessage leaves alone reach the script as 0. All eight are
    // written back, whatever the answer is.
    int32_t out[8] = {};
    *result = Disp()->QueryMessage(a[0], a[1], out);
    WriteScriptWords(t, a[2], out, 8);
    return PCODE_GO;
}

// Row 79 sends nothing unless all eight data words can be read, because there is no null form here
// as there is in row 90.
int32_t Cvm_4f(CqTsk* t, const int32_t* a, int32_t*) {
    int32_t data[8];
    if (Disp() && ReadScriptWords(t, a[2], data, 8)) Disp()->SendMessageData(a[0], a[1], data);
    return PCODE_GO;
}

// Row 80 takes four rectangles at a1 to a4, and each may be absent: Words4 turns an unusable
// address into null for that rectangle alone.
int32_t Cvm_50(CqTsk* t, const int32_t* a, int32_t*) {
    if (!Disp()) return PCODE_GO;
    // One buffer for each rectangle. Words4 returns a pointer into the buffer it is given, so
    // sharing one would make the four arguments point at the same, last read values.
    int32_t r[4][4];
    Disp()->TweenRects(a[0], Words4(t, a[1], r[0]), Words4(t, a[2], r[1]), Words4(t, a[3], r[2]),
                       Words4(t, a[4], r[3]), a[5], static_cast<uint32_t>(a[6]));
    return PCODE_GO;
}

// Row 81 uses the position unit for all four vectors: 16.16 for a 3D kind, whole units otherwise.
int32_t Cvm_51(CqTsk* t, const int32_t* a, int32_t*) {
    if (!Disp()) return PCODE_GO;
    Convert pos = PositionOf(a[0]);
    float v[4][4];
    Vectors4(t, a, pos, pos, 3, v);
    Disp()->TweenPosition(a[0], v, a[5], static_cast<uint32_t>(a[6]));
    return PCODE_GO;
}

// Row 82 mixes two units. The from and to angles become radians, out of 16.16 degrees for 3D and
// whole degrees otherwise, while the two vectors at a3 and a4 are positions.
int32_t Cvm_52(CqTsk* t, const int32_t* a, int32_t*) {
    if (!Disp()) return PCODE_GO;
    bool is3d = Is3D(a[0]);
    float v[4][4];
    // A quarter turn is 5898240 for a 3D object and 90 for the others; both reach TweenRotation as
    // about 1.5708.
    Vectors4(t, a, is3d ? FixedAngle : Degrees, PositionOf(a[0]), 3, v);
    Disp()->TweenRotation(a[0], v, a[5], static_cast<uint32_t>(a[6]));
    return PCODE_GO;
}

int32_t Cvm_53(CqTsk* t, const int32_t* a, int32_t*) {
    if (!Disp()) return PCODE_GO;
    bool is3d = Is3D(a[0]);
    float v[4][4];
    // Scales carry four values rather than three. A factor of 1.5 is 98304 for a 3D object and
    // 1500 for the others.
    Vectors4(t, a, is3d ? Fixed : Thousandths, PositionOf(a[0]), 4, v);
    Disp()->TweenScale(a[0], v, a[5], static_cast<uint32_t>(a[6]));
    return PCODE_GO;
}

int32_t Cvm_54(CqTsk* t, const int32_t* a, int32_t*) {
    if (!Disp()) return PCODE_GO;
    // Colours are passed as pointers that are never null here, so the zero fill gives a defined
    // value to words that the reads do not supply.
    int32_t from[4] = {}, to[4] = {};
    ReadScriptWords(t, a[1], from, 4);
    ReadScriptWords(t, a[2], to, 4);
    Disp()->TweenColor(a[0], from, to, a[3], static_cast<uint32_t>(a[4]));
    return PCODE_GO;
}

// Row 85 reads two blocks of seven words, at a1 and a2. The first six follow the position unit of
// the object's kind.
int32_t Cvm_55(CqTsk* t, const int32_t* a, int32_t*) {
    if (!Disp()) return PCODE_GO;
    Convert value = PositionOf(a[0]);
    float v[2][8] = {};
    for (int k = 0; k < 2; ++k) {
        int32_t w[7] = {};
        ReadScriptWords(t, a[1 + k], w, 7);
        for (int i = 0; i < 6; ++i) v[k][i] = value(w[i]);
        // The seventh word is a plain number for every kind and must stay out of the conversion
        // above: a 3 has to arrive as 3.0 even on a 3D object. The eighth float keeps its 0.
        v[k][6] = static_cast<float>(w[6]);
    }
    Disp()->Shake(a[0], v[0], v[1], a[3], a[4], a[5]);
    return PCODE_GO;
}

// Row 86 has blocks of seven words like row 85, but passes them on as integers without conversion.
int32_t Cvm_56(CqTsk* t, const int32_t* a, int32_t*) {
    if (!Disp()) return PCODE_GO;
    int32_t from[7] = {}, to[7] = {};
    ReadScriptWords(t, a[1], from, 7);
    ReadScriptWords(t, a[2], to, 7);
    Disp()->Flash(a[0], from, to, a[3], a[4], a[5]);
    return PCODE_GO;
}

int32_t Cvm_57(CqTsk*, const int32_t* a, int32_t*) {
    if (Disp()) Disp()->StopAll(a[0]);
    return PCODE_GO;
}

int32_t Cvm_58(CqTsk*, const int32_t* a, int32_t*) {
    // Any nonzero word counts as true, so a script may pass 1 or -1 alike.
    if (Disp()) Disp()->SetActive(a[0], a[1] != 0);
    return PCODE_GO;
}

int32_t Cvm_59(CqTsk*, const int32_t* a, int32_t*) {
    if (Disp()) Disp()->Pause(a[0], a[1] != 0);
    return PCODE_GO;
}

// Row 90 is the float form of row 79: up to four vectors of eight 16.16 values at a2 to a5, with
// eight raw words at a6.
int32_t Cvm_5a(CqTsk* t, const int32_t* a, int32_t* result) {
    if (!Disp()) return PCODE_GO;
    float v[4][8] = {};
    for (int k = 0; k < 4; ++k) {
        int32_t w[8];
        // A zero address is skipped without a read. A vector that is skipped or can't be read
        // keeps the zeros of v, as SendMessageVectors gets all four in any case.
        if (a[2 + k] && ReadScriptWords(t, a[2 + k], w, 8)) CqTsk::FixedToFloat(v[k], w, 8);
    }
    int32_t data[8] = {};
    // The raw block, unlike the vectors, can be absent: SendMessageVectors then gets null instead
    // of zeros.
    bool hasData = ReadScriptWords(t, a[6], data, 8);
    *result = Disp()->SendMessageVectors(a[0], a[1], v, hasData ? data : nullptr);
    return PCODE_GO;
}

int32_t Cvm_5d(CqTsk*, const int32_t* a, int32_t*) {
    if (Disp()) Disp()->SetChannelMode(a[0], a[1], a[2], Fixed(a[3]));
    return PCODE_GO;
}

// Row 94: from (a1) and to (a2) arrays of a4 vertices of a3 values (0 or 0x7fffffff: none),
// widened to the vertex stride of a3 channels; value j is 16.16 when bit 31 - j of a5 is set.
bool VertexValues(CqTsk* t, int32_t a, int32_t channels, int32_t count, uint32_t fixedBits, std::vector<float>* out) {
    // At most 32 channels, because each needs its own bit in the 32-bit mask and the shift by 31 -
    // j must stay within 0 to 31. A count below 1 means no array.
    if (a == 0 || a == NUM_ANY || channels < 1 || channels > 32 || count < 1) return false;
    // The size is worked out in 64 bits: 32 channels by 20000000 vertices are 2560000000 bytes,
    // which no longer fits a signed 32-bit number. ScriptPtr thus gets the true length.
    const uint8_t* src = t->ScriptPtr(a, int64_t{4} * channels * count);
    if (!src) return false;
    // Rounds the channels up to the next stride of 4, 8, 16 or 32. Six channels take a stride of
    // 8.
    const int32_t stride = channels <= 4 ? 4 : channels <= 8 ? 8 : channels <= 16 ? 16 : 32;
    // The zero fill also supplies the padding between the last channel and the stride, which the
    // loop never writes.
    out->assign(static_cast<size_t>(stride) * count, 0.0f);
    for (int32_t k = 0; k < count; ++k)
        for (int32_t j = 0; j < channels; ++j) {
            // Copied bytewise, since a script address need not be a multiple of four. With six
            // channels and mask 0xE0000000, values 0 to 2 are 16.16 and 3 to 5 plain; the first
            // value of vertex 1 is read at byte 24 and stored at index 8.
            int32_t w;
            std::memcpy(&w, src + 4 * (static_cast<size_t>(k) * channels + j), 4);
            (*out)[static_cast<size_t>(k) * stride + j] = (fixedBits >> (31 - j) & 1) ? Fixed(w) : Plain(w);
        }
    return true;
}

// Row 94 builds the two arrays independently, so one may be missing and is then passed as null.
// The facade receives the channel count, not the stride, so both sides must agree on the rounding
// done in VertexValues.
int32_t Cvm_5e(CqTsk* t, const int32_t* a, int32_t*) {
    if (!Disp()) return PCODE_GO;
    std::vector<float> from, to;
    // Unsigned, so that the test of bit 31 shifts in zeros.
    const uint32_t bits = static_cast<uint32_t>(a[5]);
    const bool f = VertexValues(t, a[1], a[3], a[4], bits, &from);
    const bool g = VertexValues(t, a[2], a[3], a[4], bits, &to);
    Disp()->TweenVertices(a[0], f ? from.data() : nullptr, g ? to.data() : nullptr, a[3], a[4], a[6],
                          static_cast<uint32_t>(a[7]));
    return PCODE_GO;
}

// The script's motion record: word 0 the address of the name, three raw words (kind, node,
// channel), eight fixed values, three raw words (pre, post, key count n), then n keys of ten
// fixed values with the shape (value 3) raw. The engine's record is the name's first 16
// bytes and the 14 + 10 n floats.
int32_t Cvm_5f(CqTsk* t, const int32_t* a, int32_t*) {
    if (!Disp()) return PCODE_GO;
    int32_t head[15];
    // The fixed part is read first because word 14 holds the key count, and without it the length
    // of the whole record is unknown.
    if (!ReadScriptWords(t, a[1], head, 15)) return PCODE_GO;
    // A negative count is taken as no keys, which keeps the sizes below from shrinking under the
    // fixed part.
    const int32_t n = head[14] > 0 ? head[14] : 0;
    const int64_t words = 15 + int64_t{10} * n;
    // Asks again for the full range, since the first read covered only 15 words. With two keys
    // this is 35 words, or 140 bytes.
    const uint8_t* src = t->ScriptPtr(a[1], words * 4);
    if (!src) return PCODE_GO;
    // 72 is the 16 name bytes plus 14 values of four bytes, and each key adds 40. Two keys give
    // 152 bytes.
    const int64_t bytes = 72 + int64_t{40} * n;
    // Must come before the cast to 32 bits in the allocation; a huge key count could otherwise
    // turn into a small size.
    if (bytes > MEM_MAX_SIZE) return PCODE_GO;
    auto* record = static_cast<uint8_t*>(MemAlloc(static_cast<int32_t>(bytes), "Cvm_5f"));
    if (!record) return PCODE_GO;
    // Zero-filled so that a short or missing name still defines all 16 bytes copied into the
    // record. A name of 16 bytes or more is cut there and has no closing zero in the record.
    char name[SHORT_TEXT] = {};
    if (head[0]) t->GetText(head[0], name, sizeof name);
    std::memcpy(record, name, 16);
    // Word i of the script's record, copied bytewise because the address may be unaligned.
    auto word = [&](int64_t i) {
        int32_t w;
        std::memcpy(&w, src + 4 * i, 4);
        return w;
    };
    // Stores one word at a byte offset of the record. A raw word keeps its bit pattern in the
    // float's four bytes: 2 is stored as the integer 2, not as 2.0, while a fixed 131072 becomes
    // 2.0.
    auto put = [&](int64_t at, int32_t w, bool fixed) {
        float f;
        if (fixed) f = Fixed(w);
        else std::memcpy(&f, &w, 4);
        std::memcpy(record + at, &f, 4);
    };
    // Word 0 is left out, as the name has taken its place. Words 4 to 11 are the fixed ones: word
    // 4 lands at byte 28, word 11 at 56 and the raw key count, word 14, at 68, just before the
    // keys.
    for (int i = 1; i < 15; ++i) put(16 + 4 * (i - 1), word(i), i >= 4 && i < 12);
    // Value 2 counted from zero, the shape, stays raw. For key 1 it is source word 15 + 10 + 2 =
    // 27 and goes to byte 72 + 40 + 8 = 120.
    for (int64_t k = 0; k < n; ++k)
        for (int j = 0; j < 10; ++j) put(72 + 40 * k + 4 * j, word(15 + 10 * k + j), j != 2);
    Disp()->ApplyMotionRecord(a[0], record, a[2]);
    // The record exists only for the duration of the call above and has to be freed after it. The
    // earlier returns all lie before a successful allocation, so they have nothing to free.
    MemFree(&record);
    return PCODE_GO;
}

int32_t Cvm_60(CqTsk* t, const int32_t* a, int32_t* result) {
    if (!Disp()) return PCODE_GO;
    char file[SHORT_TEXT];
    t->GetText(a[1], file, sizeof file);
    *result = Disp()->LoadMotion(a[0], file, a[2], a[3]) ? 1 : 0;
    return PCODE_GO;
}

// Row 97 takes pairs of plain words at a1 and a2; words that can't be read count as 0.
int32_t Cvm_61(CqTsk* t, const int32_t* a, int32_t*) {
    if (!Disp()) return PCODE_GO;
    int32_t from[2] = {}, to[2] = {};
    ReadScriptWords(t, a[1], from, 2);
    ReadScriptWords(t, a[2], to, 2);
    Disp()->Blink(a[0], from, to, a[3], a[4], a[5]);
    return PCODE_GO;
}

int32_t Cvm_62(CqTsk* t, const int32_t* a, int32_t*) {
    if (!Disp()) return PCODE_GO;
    float pos[4] = {};
    Disp()->GetPosition(a[0], a[1], pos);
    // Undoes the conversion of PositionOf, so that a position read here can be handed back to row
    // 81. For a 3D object 1.5 returns as 98304.
    float scale = Is3D(a[0]) ? 65536.0f : 1.0f;
    int32_t out[3];
    // Rounding rather than cutting keeps a float just below a whole number, such as 99.9999, from
    // coming back as 99.
    for (int i = 0; i < 3; ++i) out[i] = RoundToInt(pos[i] * scale);
    WriteScriptWords(t, a[2], out, 3);
    return PCODE_GO;
}

int32_t Cvm_63(CqTsk*, const int32_t* a, int32_t*) {
    if (Disp()) Disp()->StartTrace(a[0], a[1], a[2], a[3]);
    return PCODE_GO;
}

int32_t Cvm_64(CqTsk* t, const int32_t* a, int32_t*) {
    if (!Disp()) return PCODE_GO;
    float offset[4] = {};
    // The null result can be ignored: Vector leaves offset alone when it fails, so an unusable
    // address means no offset. Row 101 does the same.
    Vector(t, a[3], 3, PositionOf(a[0]), offset);
    Disp()->Follow(a[0], a[1], a[2], offset);
    return PCODE_GO;
}

int32_t Cvm_65(CqTsk* t, const int32_t* a, int32_t*) {
    if (!Disp()) return PCODE_GO;
    float offset[4] = {};
    Vector(t, a[2], 3, PositionOf(a[0]), offset);
    Disp()->AimAt(a[0], a[1], offset, a[3], a[4], a[5]);
    return PCODE_GO;
}

// Row 102 treats its blocks differently: an unusable colour is passed as null, while unusable
// parameters become four zeros.
int32_t Cvm_66(CqTsk* t, const int32_t* a, int32_t*) {
    if (!Disp()) return PCODE_GO;
    int32_t colour[4];
    float params[4] = {};
    Vector(t, a[3], 4, Fixed, params);
    Disp()->SetFog(a[0], Words4(t, a[1], colour), a[2], params);
    return PCODE_GO;
}

// ---- images

int32_t Cvm_70(CqTsk* t, const int32_t* a, int32_t* result) {
    if (!Disp()) return PCODE_GO;
    char file[SHORT_TEXT];
    t->GetText(a[1], file, sizeof file);
    *result = Disp()->CreateImageFromFile(a[0], file, a[2], static_cast<uint32_t>(a[3])) ? 1 : 0;
    return PCODE_GO;
}

int32_t Cvm_71(CqTsk*, const int32_t* a, int32_t* result) {
    if (Disp()) *result = Disp()->CreateImage(a[0], a[1], a[2], static_cast<uint32_t>(a[3])) ? 1 : 0;
    return PCODE_GO;
}

// Row 114 tells two cases apart. Address 0 is a valid request and passes a null rectangle; a
// nonzero address that can't be read is an error and leaves the image alone.
int32_t Cvm_72(CqTsk* t, const int32_t* a, int32_t*) {
    if (!Disp()) return PCODE_GO;
    int32_t r[4];
    const int32_t* rect = a[1] ? Words4(t, a[1], r) : nullptr;
    // Without this test a bad address would look the same to RestoreImageRect as the deliberate 0.
    if (a[1] && !rect) return PCODE_GO;
    Disp()->RestoreImageRect(a[0], rect, a[2]);
    return PCODE_GO;
}

// Rows 115 and 116 have no null form: every rectangle must be readable, or nothing is drawn.
int32_t Cvm_73(CqTsk* t, const int32_t* a, int32_t*) {
    int32_t r[4];
    if (Disp() && Words4(t, a[1], r)) Disp()->FillImageRect(a[0], r, static_cast<uint32_t>(a[2]));
    return PCODE_GO;
}

int32_t Cvm_74(CqTsk* t, const int32_t* a, int32_t*) {
    int32_t s[4], d[4];
    if (Disp() && Words4(t, a[1], s) && Words4(t, a[3], d))
        Disp()->CopyImageRect(a[0], s, a[2], d, static_cast<uint32_t>(a[4]));
    return PCODE_GO;
}

int32_t Cvm_7a(CqTsk* t, const int32_t* a, int32_t*) {
    if (!Disp()) return PCODE_GO;
    int32_t r[4] = {};
    ReadScriptWords(t, a[2], r, 4);
    Disp()->StartEffect(a[0], a[1], r, a[3], a[4], static_cast<uint32_t>(a[5]));
    return PCODE_GO;
}

int32_t Cvm_7b(CqTsk* t, const int32_t* a, int32_t*) {
    if (!Disp()) return PCODE_GO;
    char file[SHORT_TEXT];
    // The name counts only if an address was given and GetText succeeded. In the other cases the
    // buffer may hold nothing useful, so null is passed in its place.
    bool named = a[2] != 0 && t->GetText(a[2], file, sizeof file);
    Disp()->LoadAnimSlot(a[0], a[1], named ? file : nullptr, a[3], a[4]);
    return PCODE_GO;
}

// The list is an entry sequence in script memory; it is passed only when all the entries
// its header promises lie inside the script's region.
int32_t Cvm_7c(CqTsk* t, const int32_t* a, int32_t*) {
    if (!Disp()) return PCODE_GO;
    int32_t avail = 0;
    // A zero address and one outside the script's region both give null, which is passed on below.
    // The size test concerns only a list that exists.
    const uint8_t* list = a[2] ? t->ScriptSpan(a[2], &avail) : nullptr;
    if (list) {
        // The header of two 16-bit numbers must fit before it can be read.
        if (avail < 4) return PCODE_GO;
        // Entry size in bytes, then entry count, both signed and low byte first. The bytes 12, 0,
        // 5, 0 mean five entries of 12 bytes.
        int32_t entry = static_cast<int16_t>(list[0] | list[1] << 8);
        int32_t count = static_cast<int16_t>(list[2] | list[3] << 8);
        // Five entries of 12 bytes need 4 + 60 = 64 bytes. Sizes or counts below 1 are refused,
        // since a negative one would otherwise pass the length test.
        if (entry < 1 || count < 1 || 4 + int64_t(entry) * count > avail) return PCODE_GO;
    }
    // The pointer leads straight into script memory; no copy is made here.
    Disp()->SetAnimSlot(a[0], a[1], list);
    return PCODE_GO;
}

// Rows 117 to 121 and 125: a filter with its rectangles at a1 and a2, its values at a3 and a4
// (n plain words, or eight fixed values for the wave, two for the scroll), frames a5, mode
// a6, options a7.
enum class FilterRow { Mosaic, Blur, DirBlur, Mask };

// Shared body of the four filters with integer values. Mosaic and blur use one value at each end
// and receive it as a number; the other two use pairs and receive pointers.
int32_t PlainFilter(CqTsk* t, const int32_t* a, FilterRow row) {
    if (!Disp()) return PCODE_GO;
    int32_t r[2][4], from[2] = {}, to[2] = {};
    // Reading two words for a one-value filter would require more script memory than that filter
    // needs, so the count follows the row.
    const int n = row == FilterRow::DirBlur || row == FilterRow::Mask ? 2 : 1;
    ReadScriptWords(t, a[3], from, n);
    ReadScriptWords(t, a[4], to, n);
    // Either rectangle may be null, and the filter is still started.
    const int32_t* fr = Words4(t, a[1], r[0]);
    const int32_t* tr = Words4(t, a[2], r[1]);
    const uint32_t mode = static_cast<uint32_t>(a[6]), options = static_cast<uint32_t>(a[7]);
    switch (row) {
    case FilterRow::Mosaic: Disp()->FilterMosaic(a[0], fr, tr, from[0], to[0], a[5], mode, options); break;
    case FilterRow::Blur: Disp()->FilterBlur(a[0], fr, tr, from[0], to[0], a[5], mode, options); break;
    case FilterRow::DirBlur: Disp()->FilterDirBlur(a[0], fr, tr, from, to, a[5], mode, options); break;
    case FilterRow::Mask: Disp()->FilterMask(a[0], fr, tr, from, to, a[5], mode, options); break;
    }
    return PCODE_GO;
}

int32_t Cvm_75(CqTsk* t, const int32_t* a, int32_t*) { return PlainFilter(t, a, FilterRow::Mosaic); }
int32_t Cvm_77(CqTsk* t, const int32_t* a, int32_t*) { return PlainFilter(t, a, FilterRow::Blur); }
int32_t Cvm_78(CqTsk* t, const int32_t* a, int32_t*) { return PlainFilter(t, a, FilterRow::DirBlur); }
int32_t Cvm_79(CqTsk* t, const int32_t* a, int32_t*) { return PlainFilter(t, a, FilterRow::Mask); }

// Counterpart of PlainFilter for the filters with 16.16 values, with the same argument layout. The
// caller's n must match the filter and stay within the eight words of w.
int32_t FixedFilter(CqTsk* t, const int32_t* a, int n, bool wave) {
    if (!Disp()) return PCODE_GO;
    int32_t r[2][4], w[8];
    float v[2][8] = {};
    // A block that can't be read leaves its row of v at zero, and the filter starts all the same.
    for (int k = 0; k < 2; ++k)
        if (ReadScriptWords(t, a[3 + k], w, n)) CqTsk::FixedToFloat(v[k], w, n);
    const int32_t* fr = Words4(t, a[1], r[0]);
    const int32_t* tr = Words4(t, a[2], r[1]);
    const uint32_t mode = static_cast<uint32_t>(a[6]), options = static_cast<uint32_t>(a[7]);
    if (wave) Disp()->FilterWave(a[0], fr, tr, v[0], v[1], a[5], mode, options);
    else Disp()->FilterScroll(a[0], fr, tr, v[0], v[1], a[5], mode, options);
    return PCODE_GO;
}

int32_t Cvm_76(CqTsk* t, const int32_t* a, int32_t*) { return FixedFilter(t, a, 8, true); }
int32_t Cvm_7d(CqTsk* t, const int32_t* a, int32_t*) { return FixedFilter(t, a, 2, false); }

// ---- creation

int32_t Cvm_80(CqTsk* t, const int32_t* a, int32_t*) {
    if (!Disp()) return PCODE_GO;
    int32_t s[4], d[4];
    Disp()->CreateSprite(a[0], a[1], Words4(t, a[2], s), Words4(t, a[3], d), Depth(a[4]), static_cast<uint32_t>(a[5]));
    return PCODE_GO;
}

int32_t Cvm_83(CqTsk* t, const int32_t* a, int32_t* result) {
    if (!Disp()) return PCODE_GO;
    char file[SHORT_TEXT];
    t->GetText(a[1], file, sizeof file);
    *result = Disp()->CreateMovie(a[0], file, a[2], static_cast<uint32_t>(a[3]), a[4]) ? 1 : 0;
    return PCODE_GO;
}

// Vector of n values, value i converted by conv[i]; zeros when the address holds none.
void Mixed(CqTsk* t, int32_t a, int n, const Convert* conv, float* out) {
    // n may be up to 8. Unlike Vector, this writes exactly n floats and sets them to 0 on failure;
    // floats beyond n keep what the caller put there, hence the zeroed arrays at the calls.
    int32_t w[8] = {};
    bool ok = ReadScriptWords(t, a, w, n);
    for (int i = 0; i < n; ++i) out[i] = ok ? conv[i](w[i]) : 0.0f;
}

int32_t Cvm_84(CqTsk* t, const int32_t* a, int32_t*) {
    if (!Disp()) return PCODE_GO;
    // One block of four vectors for CreateCamera: two of 16.16 values, one of angles and one of
    // four lens values. The order must match the indices used there.
    float v[4][4] = {};
    // In the lens vector only the first value is an angle and becomes radians. Giving all four the
    // same conversion would make the other three far too small.
    static const Convert kPos[3] = {Fixed, Fixed, Fixed}, kAngles[3] = {FixedAngle, FixedAngle, FixedAngle},
                         kLens[4] = {FixedAngle, Fixed, Fixed, Fixed};
    Mixed(t, a[1], 3, kPos, v[0]);
    Mixed(t, a[2], 3, kPos, v[1]);
    Mixed(t, a[3], 3, kAngles, v[2]);
    Mixed(t, a[4], 4, kLens, v[3]);
    Disp()->CreateCamera(a[0], v);
    return PCODE_GO;
}

int32_t Cvm_85(CqTsk* t, const int32_t* a, int32_t*) {
    if (!Disp()) return PCODE_GO;
    float p[4] = {}, q[4] = {}, params[8] = {};
    int32_t colour[4] = {};
    // Values 4 and 5 of the light's parameters are angles, the rest 16.16 numbers. The eighth
    // float of params stays 0, since only seven are read.
    static const Convert kPos[3] = {Fixed, Fixed, Fixed},
                         kParams[7] = {Fixed, Fixed, Fixed, Fixed, FixedAngle, FixedAngle, Fixed};
    Mixed(t, a[2], 3, kPos, p);
    Mixed(t, a[3], 3, kPos, q);
    // Clears the colour again after a failed read, so that it is zero whatever the read may have
    // left in it.
    if (!ReadScriptWords(t, a[4], colour, 4)) std::memset(colour, 0, sizeof colour);
    Mixed(t, a[5], 7, kParams, params);
    Disp()->CreateLight(a[0], a[1], p, q, colour, params);
    return PCODE_GO;
}

// Rows 134 and 135: a board or a world-space message window, the rectangle of its image at a
// 16.16 position and scale and a 16.16-degree rotation.
int32_t BoardRow(CqTsk* t, const int32_t* a, bool window) {
    // Both rows share the argument layout and differ only in the facade call at the end.
    if (!Disp()) return PCODE_GO;
    float p[4] = {}, s[4] = {}, r[4] = {};
    int32_t rect[4];
    static const Convert kPos[3] = {Fixed, Fixed, Fixed}, kAngles[3] = {FixedAngle, FixedAngle, FixedAngle};
    Mixed(t, a[3], 3, kPos, p);
    // Scales use the position table, as both are 16.16. An address that can't be read gives a
    // scale of 0 in each axis, not 1.
    Mixed(t, a[4], 3, kPos, s);
    Mixed(t, a[5], 3, kAngles, r);
    // Null when a2 holds no rectangle; the object is still requested.
    const int32_t* rc = Words4(t, a[2], rect);
    const auto flags = static_cast<uint32_t>(a[6]);
    if (window) Disp()->CreateMsgWin3(a[0], a[1], rc, p, s, r, flags);
    else Disp()->CreateBoard(a[0], a[1], rc, p, s, r, flags);
    return PCODE_GO;
}

int32_t Cvm_86(CqTsk* t, const int32_t* a, int32_t*) { return BoardRow(t, a, false); }
int32_t Cvm_87(CqTsk* t, const int32_t* a, int32_t*) { return BoardRow(t, a, true); }

// Rows 136 and 139: a0, image a1, file a2, entry a3, position, scale and rotation vectors at
// a4 to a6 (16.16, angles 16.16 degrees), flags a7.
struct ModelArgs {
    char file[SHORT_TEXT];
    float p[4] = {}, s[4] = {}, r[4] = {};
    // Reads everything these two rows have in script memory in one go. The plain arguments a0, a1,
    // a3 and a7 stay with the caller. Vectors that can't be read become zeros.
    ModelArgs(CqTsk* t, const int32_t* a) {
        t->GetText(a[2], file, sizeof file);
        static const Convert kPos[3] = {Fixed, Fixed, Fixed}, kAngles[3] = {FixedAngle, FixedAngle, FixedAngle};
        Mixed(t, a[4], 3, kPos, p);
        Mixed(t, a[5], 3, kPos, s);
        Mixed(t, a[6], 3, kAngles, r);
    }
};

int32_t Cvm_88(CqTsk* t, const int32_t* a, int32_t* result) {
    if (!Disp()) return PCODE_GO;
    ModelArgs m(t, a);
    *result = Disp()->CreateModel3D(a[0], a[1], m.file, a[3], m.p, m.s, m.r, static_cast<uint32_t>(a[7])) ? 1 : 0;
    return PCODE_GO;
}

// Rows 137 and 138: count vertices of nine words at a script address, each widened to 16
// floats, the first three 16.16 when fixedPosition. False when the address does not hold
// them; a count below 1 leaves out empty.
bool NineWordVertices(CqTsk* t, int32_t a, int32_t count, bool fixedPosition, std::vector<float>* out) {
    // No vertices is a success, not a failure: the caller goes on and creates the primitive with a
    // null list.
    if (count < 1) return true;
    // Nine words are 36 bytes. The product is kept in 64 bits so that a large count can't wrap
    // round and pass as a short range.
    const uint8_t* src = t->ScriptPtr(a, int64_t{36} * count);
    if (!src) return false;
    out->assign(static_cast<size_t>(count) * 16, 0.0f);
    // Value 2 of vertex 1 is read at byte 4 * (9 + 2) = 44 and stored at index 16 + 2 = 18. Floats
    // 9 to 15 of a vertex keep the zero fill.
    for (int32_t k = 0; k < count; ++k)
        for (int j = 0; j < 9; ++j) {
            int32_t w;
            std::memcpy(&w, src + 4 * (static_cast<size_t>(k) * 9 + j), 4);
            (*out)[static_cast<size_t>(k) * 16 + j] = fixedPosition && j < 3 ? Fixed(w) : Plain(w);
        }
    return true;
}

// Row 138: a3 vertices of nine words at a2 (position fixed, the rest plain), each widened
// to 16 floats; a list the script does not hold makes nothing.
int32_t Cvm_8a(CqTsk* t, const int32_t* a, int32_t* result) {
    if (!Disp()) return PCODE_GO;
    std::vector<float> values;
    // Here false means an address without the promised vertices, and the result stays 0.
    if (!NineWordVertices(t, a[2], a[3], true, &values)) return PCODE_GO;
    // Taken from the list rather than from a3, so a negative a3 reaches the facade as 0.
    int32_t n = static_cast<int32_t>(values.size() / 16);
    float p[4] = {}, s[4] = {}, r[4] = {};
    static const Convert kPos[3] = {Fixed, Fixed, Fixed}, kAngles[3] = {FixedAngle, FixedAngle, FixedAngle};
    Mixed(t, a[5], 3, kPos, p);
    Mixed(t, a[6], 3, kPos, s);
    Mixed(t, a[7], 3, kAngles, r);
    // Only the low byte of the answer goes to the script, so an answer of 256 would read as 0.
    int32_t answer = Disp()->CreatePrim3D(a[0], a[1], values.empty() ? nullptr : values.data(), n, a[4], p, s, r,
                                          static_cast<uint32_t>(a[8]));
    *result = answer & 0xFF;
    return PCODE_GO;
}

// Row 140: a .x model into slot a4 with the position, scale and angles at a5 to a7.
int32_t Cvm_8c(CqTsk* t, const int32_t* a, int32_t* result) {
    if (!Disp()) return PCODE_GO;
    char file[SHORT_TEXT];
    t->GetText(a[2], file, sizeof file);
    float p[4] = {}, s[4] = {}, r[4] = {};
    // Position and scale share the 16.16 table, while angles turn into radians.
    static const Convert kPos[3] = {Fixed, Fixed, Fixed}, kAngles[3] = {FixedAngle, FixedAngle, FixedAngle};
    Mixed(t, a[5], 3, kPos, p);
    Mixed(t, a[6], 3, kPos, s);
    Mixed(t, a[7], 3, kAngles, r);
    *result = Disp()->CreateXModel(a[0], a[1], file, a[3], a[4], p, s, r, static_cast<uint32_t>(a[8])) ? 1 : 0;
    return PCODE_GO;
}

// Row 141: slot a4 of a .x model loaded from a file (emptied without a name).
int32_t Cvm_8d(CqTsk* t, const int32_t* a, int32_t* result) {
    if (!Disp()) return PCODE_GO;
    char file[SHORT_TEXT];
    t->GetText(a[2], file, sizeof file);
    *result = Disp()->LoadXModelSlot(a[0], a[1], file, a[3], a[4], static_cast<uint32_t>(a[5])) ? 1 : 0;
    return PCODE_GO;
}

int32_t Cvm_8e(CqTsk*, const int32_t* a, int32_t*) {
    if (Disp()) Disp()->SelectXModelSlot(a[0], a[1], a[2]);
    return PCODE_GO;
}

int32_t Cvm_82(CqTsk* t, const int32_t* a, int32_t* result) {
    if (!Disp()) return PCODE_GO;
    char file[SHORT_TEXT];
    t->GetText(a[2], file, sizeof file);
    // A 2D model takes its position as three whole numbers, without the 16.16 step of the 3D rows.
    int32_t pos[3] = {};
    ReadScriptWords(t, a[4], pos, 3);
    *result = Disp()->CreateModel2D(a[0], a[1], file, a[3], pos, static_cast<uint32_t>(a[5])) ? 1 : 0;
    return PCODE_GO;
}

// Row 137: a3 vertices of nine plain words at a2, each widened to 16 floats.
int32_t Cvm_89(CqTsk* t, const int32_t* a, int32_t* result) {
    if (!Disp()) return PCODE_GO;
    std::vector<float> values;
    if (!NineWordVertices(t, a[2], a[3], false, &values)) return PCODE_GO;
    // The vertices are plain in all nine values, the position included. An empty list is passed as
    // null together with the script's own count.
    const bool ok = Disp()->CreatePrim2D(a[0], a[1], values.empty() ? nullptr : values.data(), a[3], a[4],
                                         static_cast<uint32_t>(a[5]));
    *result = ok ? 1 : 0;
    return PCODE_GO;
}

// ---- MDL models and their parts

int32_t Cvm_8b(CqTsk* t, const int32_t* a, int32_t* result) {
    // Row 139 has the arguments of row 136 but passes on the facade's number as it is instead of
    // reducing it to 1 or 0.
    if (!Disp()) return PCODE_GO;
    ModelArgs m(t, a);
    *result = Disp()->CreateMdlModel(a[0], a[1], m.file, a[3], m.p, m.s, m.r, static_cast<uint32_t>(a[7]));
    return PCODE_GO;
}

int32_t Cvm_a1(CqTsk*, const int32_t* a, int32_t* result) {
    if (Disp()) *result = Disp()->FindEmptyPart(a[0]);
    return PCODE_GO;
}

// Row 162 returns the number that FindPart gives, unchanged.
int32_t Cvm_a2(CqTsk* t, const int32_t* a, int32_t* result) {
    if (!Disp()) return PCODE_GO;
    char name[SHORT_TEXT];
    t->GetText(a[1], name, sizeof name);
    *result = Disp()->FindPart(a[0], name);
    return PCODE_GO;
}

int32_t Cvm_a3(CqTsk* t, const int32_t* a, int32_t* result) {
    if (!Disp()) return PCODE_GO;
    char file[SHORT_TEXT];
    t->GetText(a[2], file, sizeof file);
    *result = Disp()->LoadPart(a[0], a[1], file, a[3], a[4], static_cast<uint32_t>(a[5])) ? 1 : 0;
    return PCODE_GO;
}

int32_t Cvm_a4(CqTsk*, const int32_t* a, int32_t*) {
    if (Disp()) Disp()->RemovePart(a[0], a[1]);
    return PCODE_GO;
}

int32_t Cvm_a5(CqTsk*, const int32_t* a, int32_t* result) {
    if (Disp()) *result = static_cast<int32_t>(Disp()->GetPartAttr(a[0], a[1]));
    return PCODE_GO;
}

int32_t Cvm_a6(CqTsk*, const int32_t* a, int32_t*) {
    if (Disp()) Disp()->SetPartAttr(a[0], a[1], static_cast<uint32_t>(a[2]));
    return PCODE_GO;
}

int32_t Cvm_a7(CqTsk*, const int32_t* a, int32_t* result) {
    if (Disp()) *result = Disp()->GetPartParent(a[0], a[1]);
    return PCODE_GO;
}

int32_t Cvm_a8(CqTsk*, const int32_t* a, int32_t*) {
    if (Disp()) Disp()->SetPartParent(a[0], a[1], a[2]);
    return PCODE_GO;
}

// Row 169 goes through a local copy, so the facade writes at most SHORT_TEXT bytes and PutText
// alone deals with the script's address.
int32_t Cvm_a9(CqTsk* t, const int32_t* a, int32_t*) {
    if (!Disp()) return PCODE_GO;
    char name[SHORT_TEXT];
    Disp()->GetPartName(a[0], a[1], name, sizeof name);
    t->PutText(a[2], name);
    return PCODE_GO;
}

int32_t Cvm_aa(CqTsk* t, const int32_t* a, int32_t*) {
    if (!Disp()) return PCODE_GO;
    char name[SHORT_TEXT];
    t->GetText(a[2], name, sizeof name);
    Disp()->SetPartName(a[0], a[1], name);
    return PCODE_GO;
}

int32_t Cvm_ab(CqTsk*, const int32_t* a, int32_t*) {
    if (Disp()) Disp()->SetPartTexture(a[0], a[1], a[2]);
    return PCODE_GO;
}

// Row 172: a segment from the vector at a2 to the one at a3; a5 hit entries of two words at
// a4 (16.16 distance, part word) are cleared, then filled nearest first.
int32_t Cvm_ac(CqTsk* t, const int32_t* a, int32_t* result) {
    if (!Disp()) return PCODE_GO;
    float from[4] = {}, to[4] = {};
    static const Convert kPos[3] = {Fixed, Fixed, Fixed};
    Mixed(t, a[2], 3, kPos, from);
    Mixed(t, a[3], 3, kPos, to);
    // ColliRay hands its hits over in a block that this row then owns and must free. Null and 0
    // are the state for no hits.
    void* block = nullptr;
    int32_t count = 0;
    *result = Disp()->ColliRay(a[0], a[1], from, to, &block, &count) ? 1 : 0;
    const auto* hits = static_cast<const MdlHit*>(block);
    // The list is optional: with a5 at 0 or an unusable address the test is still made and its
    // answer returned, just without the hits.
    uint8_t* out = a[5] > 0 ? t->ScriptPtr(a[4], int64_t{8} * a[5]) : nullptr;
    if (out) {
        // Clearing the whole list first means that entries beyond the last hit read as 0, which
        // spares the script a separate count.
        std::memset(out, 0, static_cast<size_t>(a[5]) * 8);
        // Stops at the smaller of the two numbers: three hits with room for two entries give the
        // first two.
        for (int32_t i = 0; hits && i < count && i < a[5]; ++i) {
            // The distance returns to 16.16, so 2.5 becomes 163840.
            const int32_t entry[2] = {RoundToInt(hits[i].distance * 65536.0f), static_cast<int32_t>(hits[i].part)};
            std::memcpy(out + 8 * static_cast<size_t>(i), entry, sizeof entry);
        }
    }
    // Outside the test on out, so that the block is also freed when the script gave no list. The
    // copying above has to be finished by then.
    MemFree(&block);
    return PCODE_GO;
}

// ---- message windows and text

int32_t Cvm_81(CqTsk* t, const int32_t* a, int32_t*) {
    if (!Disp()) return PCODE_GO;
    int32_t r[4];
    Disp()->CreateMsgWin2(a[0], a[1], Words4(t, a[2], r), Depth(a[3]), static_cast<uint32_t>(a[4]));
    return PCODE_GO;
}

int32_t Cvm_90(CqTsk* t, const int32_t* a, int32_t*) {
    int32_t v[2];
    if (Disp() && ReadScriptWords(t, a[1], v, 2)) Disp()->SetTextFontSize(a[0], v[0], v[1]);
    return PCODE_GO;
}

int32_t Cvm_91(CqTsk* t, const int32_t* a, int32_t*) {
    int32_t v[3];
    if (Disp() && ReadScriptWords(t, a[1], v, 3)) Disp()->SetTextColours(a[0], v[0], v[1], v[2]);
    return PCODE_GO;
}

// Row 146 passes each of its three blocks separately as null when it can't be read, so a script
// may give only some of them.
int32_t Cvm_92(CqTsk* t, const int32_t* a, int32_t*) {
    if (!Disp()) return PCODE_GO;
    int32_t box[4], pen[2], pitch[2];
    Disp()->SetTextLayout(a[0], ReadScriptWords(t, a[1], box, 4) ? box : nullptr, ReadScriptWords(t, a[2], pen, 2) ? pen : nullptr,
                          ReadScriptWords(t, a[3], pitch, 2) ? pitch : nullptr, a[4]);
    return PCODE_GO;
}

int32_t Cvm_93(CqTsk* t, const int32_t* a, int32_t*) {
    if (!Disp()) return PCODE_GO;
    int32_t r[4];
    Disp()->AddWindowSprite(a[0], a[1], Words4(t, a[2], r));
    return PCODE_GO;
}

// The eight words at a2 are optional; without them the facade gets null.
int32_t Cvm_94(CqTsk* t, const int32_t* a, int32_t*) {
    if (!Disp()) return PCODE_GO;
    int32_t w[8];
    Disp()->SetTextSoundQueue(a[0], a[1], ReadScriptWords(t, a[2], w, 8) ? w : nullptr);
    return PCODE_GO;
}

int32_t Cvm_95(CqTsk*, const int32_t* a, int32_t*) {
    if (Disp()) Disp()->CreateBacklog(a[0], a[1]);
    return PCODE_GO;
}

int32_t Cvm_96(CqTsk*, const int32_t* a, int32_t*) {
    if (Disp()) Disp()->SetChoiceParams(a[0], a[1], a[2], a[3], a[4]);
    return PCODE_GO;
}

int32_t Cvm_97(CqTsk* t, const int32_t* a, int32_t*) {
    if (!Disp()) return PCODE_GO;
    char text[LONG_TEXT];
    // GetText may cut a long text to the 1023 bytes that fit before the closing zero. If the cut
    // falls inside a two-byte character, the next step moves the zero over its first half, and
    // SetText never sees a lone lead byte.
    t->GetText(a[1], text, sizeof text);
    // A text cut to the work copy ends on a whole character.
    text[Cp932WholeLength(text, std::strlen(text))] = '\0';
    Disp()->SetText(a[0], text);
    return PCODE_GO;
}

int32_t Cvm_98(CqTsk*, const int32_t* a, int32_t*) {
    if (Disp()) Disp()->ReplayText(a[0]);
    return PCODE_GO;
}

int32_t Cvm_99(CqTsk*, const int32_t* a, int32_t*) {
    if (Disp()) Disp()->ShowBacklogEntry(a[0], a[1]);
    return PCODE_GO;
}

int32_t Cvm_9a(CqTsk*, const int32_t* a, int32_t* result) {
    if (Disp()) *result = Disp()->GetBacklogCount(a[0]);
    return PCODE_GO;
}

int32_t Cvm_9b(CqTsk* t, const int32_t* a, int32_t*) {
    if (!Disp()) return PCODE_GO;
    int32_t out[2];
    Disp()->GetChoiceResult(a[0], out);
    WriteScriptWords(t, a[1], out, 2);
    return PCODE_GO;
}

// The read-text marks live in the window's attribute word: 0x100 tracks read text, 0x1 is
// set while the text has been read before.
int32_t Cvm_9c(CqTsk*, const int32_t* a, int32_t* result) {
    *result = 0;
    // A window that doesn't track read text answers 0, and neither its attributes nor the list of
    // read texts changes.
    if (!Disp() || !(Disp()->GetObjectAttr(a[0]) & 0x100)) return PCODE_GO;
    // The two script numbers a1 and a2 together identify the text, so the same pair must be used
    // each time it is shown.
    const uint32_t key = CqTsk::ReadTextKey(a[1], a[2]);
    const uint32_t attr = Disp()->GetObjectAttr(a[0]);
    // A text found in the list answers 1 and sets the mark. The first call for a text thus answers
    // 0 and a later one 1, provided the key was added in between.
    if (CqTsk::ReadTextFind(key) > 0) {
        Disp()->SetObjectAttr(a[0], attr | 0x1);
        *result = 1;
        return PCODE_GO;
    }
    // While SF_STOP_AT_CHOICE is set the key is not added, so the text still counts as unread the
    // next time.
    if (!(qgapp.dwFlags & SF_STOP_AT_CHOICE)) CqTsk::ReadTextAdd(key);
    // Drops a mark left by an earlier text in the same window: 0x101 becomes 0x100.
    Disp()->SetObjectAttr(a[0], attr & ~0x1u);
    return PCODE_GO;
}

int32_t Cvm_9d(CqTsk* t, const int32_t* a, int32_t*) {
    if (!Disp()) return PCODE_GO;
    char text[LONG_TEXT] = {};
    int32_t size[4] = {}, position[4] = {};
    Disp()->GetChoice(a[0], a[1], text, size, position);
    // Address 0 means the script does not want the text; size and position are written in either
    // case. Row 158 handles its text the same way.
    if (a[2]) t->PutText(a[2], text);
    WriteScriptWords(t, a[3], size, 4);
    WriteScriptWords(t, a[4], position, 4);
    return PCODE_GO;
}

int32_t Cvm_9e(CqTsk* t, const int32_t* a, int32_t*) {
    if (!Disp()) return PCODE_GO;
    char text[SHORT_TEXT] = {};
    int32_t voices[8];
    Disp()->GetBacklogEntry(a[0], a[1], text, voices);
    if (a[2]) t->PutText(a[2], text);
    WriteScriptWords(t, a[3], voices, 8);
    return PCODE_GO;
}

int32_t Cvm_9f(CqTsk* t, const int32_t* a, int32_t*) {
    int32_t cell[2];
    if (Disp() && ReadScriptWords(t, a[2], cell, 2)) Disp()->SetPictureFont(a[0], a[1], cell[0], cell[1]);
    return PCODE_GO;
}

// ---- name strings and text speeds

int32_t Cvm_b0(CqTsk* t, const int32_t* a, int32_t*) {
    // The slot must lie in 0 to DISP_NAME_COUNT - 1. For any other number the script's text is
    // left untouched rather than emptied.
    if (!Disp() || a[0] < 0 || a[0] >= DISP_NAME_COUNT) return PCODE_GO;
    char text[DISP_NAME_SIZE];
    Disp()->GetNameSlot(a[0], text);
    t->PutText(a[1], text);
    return PCODE_GO;
}

int32_t Cvm_b1(CqTsk* t, const int32_t* a, int32_t*) {
    if (!Disp()) return PCODE_GO;
    char text[LONG_TEXT];
    t->GetText(a[1], text, sizeof text);
    Disp()->SetNameSlot(a[0], text);
    return PCODE_GO;
}

// Row 178 has no object number: a0 is already the address of the three speeds, which belong to the
// facade as a whole.
int32_t Cvm_b2(CqTsk* t, const int32_t* a, int32_t*) {
    int32_t speeds[3];
    if (Disp() && ReadScriptWords(t, a[0], speeds, 3)) Disp()->SetTextSpeeds(speeds);
    return PCODE_GO;
}

// Pairs of row number and handler in rising order. A handler's suffix is its row number in
// hexadecimal: Cvm_40 is 64 and Cvm_ac is 172. Rows 91, 92, 103 to 111, 126, 127, 143, 160 and 173
// to 175 have no entry here.
constexpr SyscallRow kDisplayRows[] = {
    {64, Cvm_40},  {65, Cvm_41},  {66, Cvm_42},  {67, Cvm_43},  {68, Cvm_44},  {69, Cvm_45},  {70, Cvm_46},
    {71, Cvm_47},  {72, Cvm_48},  {73, Cvm_49},  {74, Cvm_4a},  {75, Cvm_4b},  {76, Cvm_4c},  {77, Cvm_4d},
    {78, Cvm_4e},  {79, Cvm_4f},  {80, Cvm_50},  {81, Cvm_51},  {82, Cvm_52},  {83, Cvm_53},  {84, Cvm_54},
    {85, Cvm_55},  {86, Cvm_56},  {87, Cvm_57},  {88, Cvm_58},  {89, Cvm_59},  {90, Cvm_5a},  {93, Cvm_5d},
    {94, Cvm_5e},  {95, Cvm_5f},  {96, Cvm_60},
    {97, Cvm_61},  {98, Cvm_62},  {99, Cvm_63},  {100, Cvm_64}, {101, Cvm_65}, {102, Cvm_66}, {112, Cvm_70},
    {113, Cvm_71}, {114, Cvm_72}, {115, Cvm_73}, {116, Cvm_74}, {117, Cvm_75}, {118, Cvm_76},
    {119, Cvm_77}, {120, Cvm_78}, {121, Cvm_79}, {122, Cvm_7a}, {123, Cvm_7b}, {124, Cvm_7c},
    {125, Cvm_7d}, {128, Cvm_80}, {129, Cvm_81}, {130, Cvm_82}, {131, Cvm_83}, {132, Cvm_84}, {133, Cvm_85},
    {134, Cvm_86}, {135, Cvm_87}, {136, Cvm_88}, {137, Cvm_89}, {138, Cvm_8a}, {139, Cvm_8b}, {140, Cvm_8c},
    {141, Cvm_8d}, {142, Cvm_8e},
    {144, Cvm_90}, {145, Cvm_91}, {146, Cvm_92}, {147, Cvm_93}, {148, Cvm_94}, {149, Cvm_95},
    {150, Cvm_96}, {151, Cvm_97}, {152, Cvm_98}, {153, Cvm_99}, {154, Cvm_9a}, {155, Cvm_9b}, {156, Cvm_9c},
    {157, Cvm_9d}, {158, Cvm_9e}, {159, Cvm_9f}, {161, Cvm_a1}, {162, Cvm_a2}, {163, Cvm_a3},
    {164, Cvm_a4}, {165, Cvm_a5}, {166, Cvm_a6}, {167, Cvm_a7}, {168, Cvm_a8}, {169, Cvm_a9}, {170, Cvm_aa},
    {171, Cvm_ab}, {172, Cvm_ac}, {176, Cvm_b0}, {177, Cvm_b1}, {178, Cvm_b2},
};

}  // namespace

// The span refers to the constant table above, which exists for the whole run, so callers may keep
// it and have nothing to free.
std::span<const SyscallRow> SyscallDisplayRows() { return kDisplayRows; }
