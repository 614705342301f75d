// Writes the demo game into a game folder: the start program data/startup.bin, the pictures
// data/graph.arc and the sounds data/sound.arc, all made here.
//   make_demo <game folder> [--reference <four final scores>]
//
// The game shows a title over a gradient with a row of tiles, types a greeting into a message
// window and offers a choice: watch a mahjong match of four computer players (the final scores
// are shown in the window) or save to slot 1 and load it back. A tune loops on the music channel
// and a left click plays an effect; the right button opens the system menu, whose backlog, save
// and load work on the window and slot 1 and whose screen mode switches between window and full
// screen; Esc quits.
//
// With a file selfcheck.txt in the game folder the program makes the choices itself (save and
// load, the menu's save, backlog and load, the match, the screen mode twice, then quit) and
// reports each step in a message box, for the tests. --reference writes, for the tests, a program
// that types each message into a fresh window instead.
#include <iconv.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/ArcWriter.h"
#include "tests/support/PcodeBuilder.h"

using pavo::test::ArcWriter;
using pavo::test::Bytes;
using pavo::test::Label;
using pavo::test::Operand;
using pavo::test::PcodeBuilder;

namespace {

// System-call rows.
constexpr int32_t SYS_QUIT = 1;
constexpr int32_t SYS_REPORT_TEXT = 3;
constexpr int32_t SYS_FILL = 7;
constexpr int32_t SYS_COPY_TEXT = 8;
constexpr int32_t SYS_APPEND_TEXT = 9;
constexpr int32_t SYS_FILE_EXISTS = 20;
constexpr int32_t SYS_DELETE_OBJECT = 64;
constexpr int32_t SYS_OBJECT_EXISTS = 65;

constexpr int32_t SYS_LOAD_IMAGE = 112;
constexpr int32_t SYS_SPRITE = 128;
constexpr int32_t SYS_MSGWIN = 129;
constexpr int32_t SYS_FONT_SIZE = 144;
constexpr int32_t SYS_TEXT_COLOURS = 145;
constexpr int32_t SYS_TEXT_LAYOUT = 146;
constexpr int32_t SYS_BACKLOG = 149;
constexpr int32_t SYS_CHOICE_PARAMS = 150;
constexpr int32_t SYS_SET_TEXT = 151;
constexpr int32_t SYS_CHOICE_RESULT = 155;
constexpr int32_t SYS_TEXT_SPEEDS = 178;
constexpr int32_t SYS_WAIT = 204;
constexpr int32_t SYS_SAVE = 208;
constexpr int32_t SYS_LOAD = 209;
constexpr int32_t SYS_CAPTURE_STATE = 210;
constexpr int32_t SYS_SAVE_COMMENT = 213;
constexpr int32_t SYS_RESTORE_STATE = 214;
constexpr int32_t SYS_SAVE_STATUS = 218;
constexpr int32_t SYS_SOUND_EXISTS = 225;
constexpr int32_t SYS_SOUND_PLAY = 232;
constexpr int32_t SYS_SOUND_OPEN = 250;
constexpr int32_t SYS_MAHJONG = 255;
constexpr int32_t SV_MOUSE_HITS = 24;

// Argument values.
constexpr int32_t GR_COPY_TEXTURE = 0x30;
constexpr int32_t RUN = 1;
constexpr int32_t CATEGORY_BGM = 0x40000000;
constexpr int32_t CATEGORY_SER = 0x50000000;
constexpr int32_t SND_LOOP = 0x800;
constexpr int32_t MJ_RULE_OPEN_TANYAO = 0x1, MJ_RULE_ONE_SIDED_OK = 0x2, MJ_RULE_URA_DORA = 0x10;

// Ids in the display table, which holds the pictures as well as the sprites and windows; the
// window makes its choices and their boards from FIRST_CHOICE on.
enum : int32_t { BACKGROUND = 1, TILES = 2, TITLE = 3, PANEL = 4, WINDOW = 20, FIRST_CHOICE = 21, BOARD = 30 };
constexpr int32_t PICTURE = 40;  // + the sprite's id
// Sound ids.
enum : int32_t { TUNE = 1, CLICK = 2 };
constexpr int32_t COUNTER_WORK = 10;  // saved with the game state
constexpr int32_t PICTURES_WORK = 11;
constexpr int32_t MATCH_STEPS_PER_FRAME = 20;

constexpr int W = 640, H = 480;

std::string ToCp932(const std::string& utf8) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return utf8;
    std::string in = utf8, out(utf8.size() * 2 + 4, '\0');
    char* ip = in.data();
    char* op = out.data();
    size_t il = in.size(), ol = out.size();
    const size_t rc = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (rc == size_t(-1)) {
        std::fprintf(stderr, "make_demo: cannot convert \"%s\"\n", utf8.c_str());
        std::exit(1);
    }
    out.resize(out.size() - ol);
    return out;
}

// ---- pictures

struct Picture {
    int w, h;
    Bytes rgb;
    Picture(int width, int height) : w(width), h(height), rgb(size_t(width) * height * 3) {}
    void Set(int x, int y, int r, int g, int b) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
        p[0] = uint8_t(std::clamp(r, 0, 255));
        p[1] = uint8_t(std::clamp(g, 0, 255));
        p[2] = uint8_t(std::clamp(b, 0, 255));
    }
    void Box(int x0, int y0, int x1, int y1, int r, int g, int b) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) Set(x, y, r, g, b);
    }
};

// A deep green table cloth: a vertical gradient with a soft light in the middle.
Picture Background() {
    Picture p(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double dx = (x - W / 2.0) / W, dy = (y - H / 2.5) / H;
            const double light = 1.0 - std::min(1.0, std::sqrt(dx * dx + dy * dy) * 1.6);
            const double t = double(y) / H;
            p.Set(x, y, int(10 + 30 * light), int(60 + 70 * light - 30 * t), int(40 + 40 * light - 20 * t));
        }
    return p;
}

// Seven tiles side by side: ivory faces with a shadowed edge, each marked with a pattern of dots.
Picture Tiles() {
    constexpr int TW = 48, TH = 64, GAP = 6, N = 7;
    Picture p(N * (TW + GAP), TH + 6);
    p.Box(0, 0, p.w, p.h, 10, 70, 45);
    for (int k = 0; k < N; ++k) {
        const int x0 = k * (TW + GAP) + GAP / 2;
        p.Box(x0 + 3, 5, x0 + TW + 3, TH + 5, 5, 30, 20);          // shadow
        p.Box(x0, 0, x0 + TW, TH, 196, 160, 60);                     // back
        p.Box(x0 + 2, 2, x0 + TW - 2, TH - 6, 246, 240, 222);        // face
        const int dots = k + 1;
        for (int d = 0; d < dots; ++d) {
            const int cx = x0 + 12 + (d % 3) * 12, cy = 12 + (d / 3) * 14;
            const bool red = (d + k) % 4 == 0;
            for (int y = -4; y <= 4; ++y)
                for (int x = -4; x <= 4; ++x)
                    if (x * x + y * y <= 16) p.Set(cx + x, cy + y, red ? 200 : 30, red ? 30 : 90, red ? 40 : 160);
        }
    }
    return p;
}

// The title card: a gold frame round a dark red field with a block-letter "PAVO" in it.
Picture Title() {
    static const char* kLetters[5] = {
        "####   ###  #   #  ### ",
        "#   # #   # #   # #   #",
        "####  ##### #   # #   #",
        "#     #   #  # #  #   #",
        "#     #   #   #    ### ",
    };
    Picture p(360, 100);
    p.Box(0, 0, p.w, p.h, 210, 170, 60);
    p.Box(4, 4, p.w - 4, p.h - 4, 90, 16, 24);
    for (int y = 4; y < p.h - 4; ++y)
        for (int x = 4; x < p.w - 4; ++x)
            if ((x + y) % 12 == 0) p.Set(x, y, 110, 26, 36);
    const int cell = 12, ox = (p.w - 23 * cell) / 2, oy = (p.h - 5 * cell) / 2;
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 23; ++c)
            if (kLetters[r][c] == '#') {
                p.Box(ox + c * cell + 2, oy + r * cell + 2, ox + (c + 1) * cell + 2, oy + (r + 1) * cell + 2, 40, 5, 10);
                p.Box(ox + c * cell, oy + r * cell, ox + (c + 1) * cell, oy + (r + 1) * cell, 250, 220, 120);
            }
    return p;
}

// The panel behind the message window: dark blue fading down, with a light border.
Picture Panel(int w, int h) {
    Picture p(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool edge = x < 2 || y < 2 || x >= w - 2 || y >= h - 2;
            const int t = 40 * y / h;
            if (edge) p.Set(x, y, 180, 190, 230);
            else p.Set(x, y, 16 + t / 2, 20 + t / 2, 60 - t);
        }
    return p;
}

// ---- sounds (16-bit stereo at 22050 Hz)

constexpr int RATE = 22050;

void PutSample(Bytes& pcm, double v) {
    const int s = int(std::clamp(v, -1.0, 1.0) * 32000);
    for (int ch = 0; ch < 2; ++ch) pavo::test::PutU16(pcm, uint16_t(int16_t(s)));
}

// A loop of a square-wave melody over a sine bass, eight bars of four beats.
Bytes Tune() {
    // Semitones from A4; -99 is a rest.
    static const int kMelody[32] = {3, 7, 10, 7, 12, 10, 7, 5, 3, 5, 7, 10, 8, 7, 5, -99,
                                    3, 7, 10, 15, 14, 12, 10, 12, 10, 7, 5, 7, 3, -99, 3, -99};
    static const int kBass[8] = {-21, -16, -14, -16, -21, -13, -14, -21};
    const double beat = 0.3;
    const int perBeat = int(RATE * beat);
    Bytes pcm;
    for (int n = 0; n < 32; ++n) {
        const double fm = 440.0 * std::pow(2.0, kMelody[n] / 12.0);
        const double fb = 440.0 * std::pow(2.0, kBass[n / 4] / 12.0);
        for (int i = 0; i < perBeat; ++i) {
            const double t = double(i) / RATE, env = std::exp(-3.0 * t) * std::min(1.0, i / 200.0);
            const double square = std::fmod(fm * t, 1.0) < 0.5 ? 1.0 : -1.0;
            const double lead = kMelody[n] == -99 ? 0.0 : 0.12 * square * env;
            const double u = double(n * perBeat + i) / RATE;
            const double bass = 0.25 * std::sin(2 * M_PI * fb * u);
            PutSample(pcm, lead + bass);
        }
    }
    return pcm;
}

// A short rising blip.
Bytes Click() {
    Bytes pcm;
    const int n = RATE / 12;
    double phase = 0;
    for (int i = 0; i < n; ++i) {
        const double t = double(i) / n;
        phase += 2 * M_PI * (880.0 + 880.0 * t) / RATE;
        PutSample(pcm, 0.5 * std::sin(phase) * (1.0 - t));
    }
    return pcm;
}

// ---- the start program

// Frames the choice windows take to type their lines and settle before a report.
constexpr int SETTLE_FRAMES = 20;
constexpr int32_t SV_SYSTEM_FLAGS = 10, SV_MENU_MASK = 11;
constexpr uint32_t SF_MENU_ALLOWED = 0x1, SF_BACKLOG = 0x800, SF_SAVE_REQUEST = 0x1000, SF_LOAD_REQUEST = 0x2000;
constexpr uint32_t SF_WINDOWED = 0x10000, SF_SCREEN_MODE_REQUEST = 0x10000000;
constexpr int32_t SYS_TOGGLE_SCREEN_MODE = 23;
constexpr int32_t SYS_REPLAY_TEXT = 152, SYS_SHOW_BACKLOG = 153, SYS_BACKLOG_COUNT = 154;


class Demo {
public:
    Demo();
    // The game.
    Bytes Build();
    // For the tests: each message the game shows (the greeting, the save and load with the
    // counter at 1, the match and the given final scores), typed into a fresh window, with a
    // report once it stands.
    Bytes BuildReference(const int32_t scores[4]);

private:
    // Pushes a constant, a label's address or a frame word.
    void Emit(const Operand& o) {
        if (o.kind == Operand::Constant) b_.Lit(o.value);
        else if (o.kind == Operand::Address) b_.LitAddress(o.label);
        else b_.Lod(o.value);
    }
    // Text in the window's code page.
    Label Text(const std::string& utf8) { return b_.String(ToCp932(utf8)); }
    // One frame: a left click plays the effect, Esc quits (the right button opens the menu), the
    // menu's screen-mode request switches between window and full screen.
    void EmitFrameProc();
    // PutNumber(address, value, wide): the value in decimal at the address, terminated; full-width
    // digits when wide.
    void EmitPutNumberProc();
    // The pictures, sprites, sounds and the message window, made again after a load.
    void EmitSceneProc();
    void Frame() { b_.Call(frame_, 0); }
    // n frames, counted in L_STEPS.
    void Frames(int n);
    void PutNumber(Operand at, Operand value, bool wide) {
        Emit(at);
        Emit(value);
        b_.Lit(wide ? 1 : 0);
        b_.Call(putNumber_, 3);
    }
    // dst = the pieces joined; a number piece is a frame word, written out through the number
    // buffer.
    struct Piece {
        bool number;
        Label text;
        int32_t local;
    };
    static Piece T(Label l) { return {false, l, 0}; }
    static Piece N(int32_t local) { return {true, {}, local}; }
    void Compose(Label dst, std::initializer_list<Piece> pieces, bool wide);
    // The messages, composed into message_ from the frame words they show.
    void ComposeSaved();
    void ComposeScores();
    // Reports a text when self-checking.
    void Report(Label text);
    void IfSelfCheck(Label skip) {
        b_.Lod(PcodeBuilder::Local(L_SELF));
        b_.Jpc(0, skip);
    }
    // Jumps to target while the bit is set in a system variable.
    void IfBit(int32_t var, uint32_t bit, Label target);
    // System variable 10 (the system flag word) with bits set or cleared.
    void SetFlag(uint32_t bit, bool on);
    void MenuMask(uint32_t mask) {
        b_.Lit(static_cast<int32_t>(mask));
        b_.StoSysVar(SV_MENU_MASK);
    }
    // The counter saved to slot 1 (status into L_STATUS); the slot loaded back (its counter into
    // L_LOADED, -1 when the slot holds none) and the scene made again.
    void SaveSlot();
    void LoadSlot();
    // Until the second choice window stands, then the frames that let the choices type.
    void WaitForChoices();

    enum {
        L_SELF, L_TMP, L_ROUND, L_COUNT, L_LOADED, L_STATUS, L_STEPS, L_P0, L_P1, L_P2, L_P3, L_BACK, L_BACKS,
        L_MODE0, L_MODE1, L_LOCALS = 20
    };
    PcodeBuilder b_;
    Label frame_ = b_.NewLabel(), putNumber_ = b_.NewLabel(), scene_ = b_.NewLabel();
    Label number_ = b_.Data(Bytes(32, 0));
    Label message_ = b_.Data(Bytes(1024, 0));
    Label report_ = b_.Data(Bytes(256, 0));
    // Every message starts on a clean page (/C); the menu ends the ones that offer it.
    Label greeting_, savedA_, savedB_, savedC_, savedD_, playing_, overA_, overSep2_, overSep3_, overSep4_, overEnd_,
        menuSavedA_, menuSavedB_, menuSavedC_, loadedA_, loadedB_, noSave_, comment_;
};

Demo::Demo() {
    const std::string menu = "/n/s2麻雀の対局を観る/nセーブしてロードする/n";
    greeting_ = Text("/C0ようこそ、ぱぼの体験版へ。/n左クリックで効果音、右クリックでメニュー。" + menu);
    savedA_ = Text("/C0スロット１にセーブしました（回数　"), savedB_ = Text("）。/nロードして戻った回数は　");
    savedC_ = Text("　です（状態　"), savedD_ = Text("）。" + menu);
    playing_ = Text("/C0コンピュータ四人の対局を進めています……");
    overA_ = Text("/C0対局終了。/nＣＰＵ１　"), overSep2_ = Text("点　ＣＰＵ２　"), overSep3_ = Text("点/nＣＰＵ３　"),
    overSep4_ = Text("点　ＣＰＵ４　"), overEnd_ = Text("点" + menu);
    menuSavedA_ = Text("/C0メニューからスロット１にセーブしました。/n（回数　"), menuSavedB_ = Text("、状態　");
    menuSavedC_ = Text("）" + menu);
    loadedA_ = Text("/C0メニューからスロット１をロードしました。/n（回数　"), loadedB_ = Text("）" + menu);
    noSave_ = Text("/C0スロット１にはまだセーブがありません。" + menu);
    comment_ = Text("体験版のセーブ");
}

void Demo::Compose(Label dst, std::initializer_list<Piece> pieces, bool wide) {
    bool first = true;
    for (const Piece& p : pieces) {
        Label src = p.text;
        if (p.number) {
            PutNumber(number_, Operand::Local(PcodeBuilder::Local(p.local)), wide);
            src = number_;
        }
        b_.Sys(first ? SYS_COPY_TEXT : SYS_APPEND_TEXT, {dst, src});
        b_.Drop();
        first = false;
    }
}

void Demo::ComposeSaved() {
    Compose(message_, {T(savedA_), N(L_COUNT), T(savedB_), N(L_LOADED), T(savedC_), N(L_STATUS), T(savedD_)}, true);
}

void Demo::ComposeScores() {
    Compose(message_, {T(overA_), N(L_P0), T(overSep2_), N(L_P1), T(overSep3_), N(L_P2), T(overSep4_), N(L_P3),
                       T(overEnd_)},
            true);
}

void Demo::Report(Label text) {
    Label skip = b_.NewLabel();
    IfSelfCheck(skip);
    b_.Sys(SYS_REPORT_TEXT, {text});
    b_.Drop();
    b_.Bind(skip);
}

void Demo::IfBit(int32_t var, uint32_t bit, Label target) {
    Label clear = b_.NewLabel();
    b_.LodSysVar(var);
    b_.Lit(static_cast<int32_t>(bit));
    b_.Opr(OPR_AND);
    b_.Jpc(0, clear);
    b_.Jmp(target);
    b_.Bind(clear);
}

void Demo::SetFlag(uint32_t bit, bool on) {
    b_.LodSysVar(SV_SYSTEM_FLAGS);
    b_.Lit(static_cast<int32_t>(on ? bit : ~bit));
    b_.Opr(on ? OPR_OR : OPR_AND);
    b_.StoSysVar(SV_SYSTEM_FLAGS);
}

void Demo::Frames(int n) {
    Label again = b_.NewLabel(), done = b_.NewLabel();
    b_.Lit(n);
    b_.Sto(PcodeBuilder::Local(L_STEPS));
    b_.Bind(again);
    b_.Lod(PcodeBuilder::Local(L_STEPS));
    b_.Jpc(0, done);
    Frame();
    b_.Lod(PcodeBuilder::Local(L_STEPS));
    b_.Opr(OPR_DEC);
    b_.Sto(PcodeBuilder::Local(L_STEPS));
    b_.Jmp(again);
    b_.Bind(done);
}

void Demo::WaitForChoices() {
    Label wait = b_.Here();
    Frame();
    b_.Sys(SYS_OBJECT_EXISTS, {FIRST_CHOICE + 1});
    b_.Jpc(0, wait);
    Frames(SETTLE_FRAMES);
}

void Demo::SaveSlot() {
    b_.Lod(PcodeBuilder::Local(L_COUNT));
    b_.Opr(OPR_INC);
    b_.Sto(PcodeBuilder::Local(L_COUNT));
    b_.Lod(PcodeBuilder::Local(L_COUNT));
    b_.StoWork(COUNTER_WORK);
    b_.Sys(SYS_CAPTURE_STATE, {1}), b_.Drop();
    b_.Sys(SYS_SAVE_COMMENT, {1, comment_, 0, 0, 0}), b_.Drop();
    b_.Sys(SYS_SAVE, {1}), b_.Drop();
    b_.Sys(SYS_SAVE_STATUS, {1});
    b_.Sto(PcodeBuilder::Local(L_STATUS));
}

void Demo::LoadSlot() {
    b_.Lit(-1);
    b_.StoWork(COUNTER_WORK);
    b_.Sys(SYS_LOAD, {1}), b_.Drop();
    b_.Sys(SYS_RESTORE_STATE, {1}), b_.Drop();
    b_.LodWork(COUNTER_WORK);
    b_.Sto(PcodeBuilder::Local(L_LOADED));
    b_.Call(scene_, 0);  // the window and its text are not part of the saved state
}

void Demo::EmitFrameProc() {
    Label notLeft = b_.NewLabel(), notRight = b_.NewLabel();
    b_.BeginProc(frame_);
    b_.LodSysVar(SV_MOUSE_HITS);
    b_.Lit(1);
    b_.Opr(OPR_AND);
    b_.Jpc(0, notLeft);
    b_.Sys(SYS_SOUND_PLAY, {CLICK, 0, 0, CATEGORY_SER});
    b_.Drop();
    b_.Bind(notLeft);
    // The right button goes to the menu while it is allowed; Esc comes here as a right hit.
    b_.LodSysVar(SV_MOUSE_HITS);
    b_.Lit(2);
    b_.Opr(OPR_AND);
    b_.Jpc(0, notRight);
    b_.Sys(SYS_QUIT);
    b_.Bind(notRight);
    // The engine takes the flag word a script wrote over at the end of the frame, so the request is
    // cleared a frame before the switch: written back in the frame of the switch, the word would
    // bring the old mode's bit back.
    Label sameMode = b_.NewLabel();
    b_.LodSysVar(SV_SYSTEM_FLAGS);
    b_.Lit(static_cast<int32_t>(SF_SCREEN_MODE_REQUEST));
    b_.Opr(OPR_AND);
    b_.Jpc(0, sameMode);
    SetFlag(SF_SCREEN_MODE_REQUEST, false);
    b_.Sys(SYS_WAIT, {-1, 1});
    b_.Drop();
    b_.Sys(SYS_TOGGLE_SCREEN_MODE, {});
    b_.Drop();
    b_.Bind(sameMode);
    b_.Sys(SYS_WAIT, {-1, 1});
    b_.Drop();
    b_.Ret();
}
void Demo::EmitPutNumberProc() {
    // Locals: 0 the write address, 1 the value left, 2 the divisor, 3 the digit.
    const int32_t at = PcodeBuilder::Arg(0, 3), value = PcodeBuilder::Arg(1, 3), wide = PcodeBuilder::Arg(2, 3);
    const int32_t pos = PcodeBuilder::Local(0), left = PcodeBuilder::Local(1), div = PcodeBuilder::Local(2),
                  digit = PcodeBuilder::Local(3);
    Label positive = b_.NewLabel(), grow = b_.NewLabel(), grown = b_.NewLabel(), next = b_.NewLabel(),
          end = b_.NewLabel();
    // Writes the character on top of the stack (a full-width code when wide) and moves on.
    auto put = [&]() {
        Label narrow = b_.NewLabel(), done = b_.NewLabel();
        b_.Sto(digit);
        b_.Lod(wide);
        b_.Jpc(0, narrow);
        b_.Sys(SYS_FILL, {Operand::Local(pos), Operand::Local(digit), 1, 2});
        b_.Drop();
        b_.Lod(pos);
        b_.Lit(2);
        b_.Opr(OPR_ADD);
        b_.Sto(pos);
        b_.Jmp(done);
        b_.Bind(narrow);
        b_.Sys(SYS_FILL, {Operand::Local(pos), Operand::Local(digit), 1, 1});
        b_.Drop();
        b_.Lod(pos);
        b_.Opr(OPR_INC);
        b_.Sto(pos);
        b_.Bind(done);
    };
    // The character code for a digit on top: '0' + d, or the full-width pair 0x82 0x4F + d
    // (written low byte first, so d goes to the high byte).
    auto code = [&](int narrowBase, int wideBase) {
        Label narrow = b_.NewLabel(), done = b_.NewLabel();
        b_.Lod(wide);
        b_.Jpc(0, narrow);
        b_.Lit(256);
        b_.Opr(OPR_MUL);
        b_.Lit(wideBase);
        b_.Opr(OPR_ADD);
        b_.Jmp(done);
        b_.Bind(narrow);
        b_.Lit(narrowBase);
        b_.Opr(OPR_ADD);
        b_.Bind(done);
    };
    b_.BeginProc(putNumber_, 4);
    b_.Lod(at);
    b_.Sto(pos);
    b_.Lod(value);
    b_.Sto(left);
    b_.Lod(left);
    b_.Lit(0);
    b_.Opr(OPR_LT);
    b_.Jpc(0, positive);
    b_.Lit(0);
    code('-', 0x7C81);  // the full-width minus
    put();
    b_.Lod(left);
    b_.Opr(OPR_NEG);
    b_.Sto(left);
    b_.Bind(positive);
    b_.Lit(1);
    b_.Sto(div);
    b_.Bind(grow);
    b_.Lod(div);
    b_.Lit(100000000);
    b_.Opr(OPR_LT);
    b_.Jpc(0, grown);
    b_.Lod(div);
    b_.Lit(10);
    b_.Opr(OPR_MUL);
    b_.Lod(left);
    b_.Opr(OPR_GT);
    b_.Jpc(1, grown);
    b_.Lod(div);
    b_.Lit(10);
    b_.Opr(OPR_MUL);
    b_.Sto(div);
    b_.Jmp(grow);
    b_.Bind(grown);
    b_.Bind(next);  // one digit a round, from the highest
    b_.Lod(left);
    b_.Lod(div);
    b_.Opr(OPR_DIV);
    code('0', 0x4F82);
    put();
    b_.Lod(left);
    b_.Lod(div);
    b_.Opr(OPR_MOD);
    b_.Sto(left);
    b_.Lod(div);
    b_.Lit(10);
    b_.Opr(OPR_DIV);
    b_.Sto(div);
    b_.Lod(div);
    b_.Jpc(0, end);
    b_.Jmp(next);
    b_.Bind(end);
    b_.Sys(SYS_FILL, {Operand::Local(pos), 0, 1, 1});
    b_.Drop();
    b_.Ret();
}

void Demo::EmitSceneProc() {
    PcodeBuilder& b = b_;
    auto drop = [&] { b.Drop(); };
    const Label graph = b.String("data\\graph.arc"), sound = b.String("data\\sound.arc");
    const Label full = b.Words({0, 0, W, H}), tilesDst = b.Words({(W - 378) / 2, 196, (W - 378) / 2 + 378, 196 + 70});
    const Label tilesSrc = b.Words({0, 0, 378, 70});
    const Label titleSrc = b.Words({0, 0, 360, 100}), titleDst = b.Words({(W - 360) / 2, 48, (W - 360) / 2 + 360, 148});
    const Label winRect = b.Words({40, 296, 600, 464}), panelSrc = b.Words({0, 0, 560, 168});

    const Label font = b.Words({10, 20}), colours = b.Words({0xFFFFFF, 0x000000, 0x202040});
    const Label box = b.Words({16, 12, 544, 160}), pen = b.Words({0, 0}), pitch = b.Words({0, 6});
    const Label speeds = b.Words({1, 1, 1});  // frames between characters
    b.BeginProc(scene_);
    // Pictures: background, tiles, title, and the panel behind the window; the number loaded
    // goes to a work.
    b.Lit(0);
    for (int k = 0; k < 4; ++k) {
        b.Sys(SYS_LOAD_IMAGE, {PICTURE + BACKGROUND + k, graph, k, GR_COPY_TEXTURE});
        b.Opr(OPR_ADD);
    }
    b.StoWork(PICTURES_WORK);
    b.Sys(SYS_SPRITE, {BACKGROUND, PICTURE + BACKGROUND, full, full, 1000, RUN}), drop();
    b.Sys(SYS_SPRITE, {TILES, PICTURE + TILES, tilesSrc, tilesDst, 800, RUN}), drop();
    b.Sys(SYS_SPRITE, {TITLE, PICTURE + TITLE, titleSrc, titleDst, 700, RUN}), drop();
    b.Sys(SYS_SPRITE, {PANEL, PICTURE + PANEL, panelSrc, winRect, 200, RUN}), drop();
    //TWEEN

    // Sounds: the tune loops on the music channel; the effect stays loaded for the clicks.
    for (int id : {TUNE, CLICK}) {
        Label there = b.NewLabel();
        b.Sys(SYS_SOUND_EXISTS, {id});
        b.Jpc(1, there);
        if (id == TUNE) b.Sys(SYS_SOUND_PLAY, {TUNE, sound, 0, CATEGORY_BGM | SND_LOOP});
        else b.Sys(SYS_SOUND_OPEN, {CLICK, sound, 1, CATEGORY_SER});
        drop();
        b.Bind(there);
    }

    // The message window.
    b.Sys(SYS_MSGWIN, {WINDOW, BOARD, winRect, 100, RUN}), drop();
    b.Sys(SYS_FONT_SIZE, {WINDOW, font}), drop();
    b.Sys(SYS_TEXT_COLOURS, {WINDOW, colours}), drop();
    b.Sys(SYS_TEXT_LAYOUT, {WINDOW, box, pen, pitch, 0}), drop();  // no limit of characters a line
    b.Sys(SYS_BACKLOG, {WINDOW, 8}), drop();
    b.Sys(SYS_TEXT_SPEEDS, {speeds}), drop();
    b.Ret();
}

Bytes Demo::Build() {
    PcodeBuilder& b = b_;
    const Label selfFile = b.String("selfcheck.txt");
    const Label choice = b.Words({-1, -1});
    const Label scores = b.Words(std::vector<int32_t>(10, 0));
    const Label rules = b.Words({4, 1, 25000, 25000, 25000, 25000, 3000, 14, -1, -1, -1, -1, 0xf, 0, 0, 0, 0,
                                 MJ_RULE_OPEN_TANYAO | MJ_RULE_ONE_SIDED_OK | MJ_RULE_URA_DORA});
    std::vector<int32_t> cpuWords(38, 0);
    cpuWords[0] = 1;  // a computer player
    for (int byte = 4; byte <= 12; ++byte) cpuWords[size_t(byte - 3)] = 90;
    const int forms[6] = {40, 5, 10, 30, 15, 0}, elements[6] = {40, 25, 10, 15, 10, 0};
    for (int i = 0; i < 6; ++i) cpuWords[size_t(18 - 3 + i)] = forms[i], cpuWords[size_t(26 - 3 + i)] = elements[i];
    cpuWords[17 - 3] = 50, cpuWords[25 - 3] = 50, cpuWords[33 - 3] = 30, cpuWords[34 - 3] = 4, cpuWords[35 - 3] = 6;
    const Label cpu = b.Words(cpuWords);

    const Label rPictures = b.String("demo: pictures shown"), rNoPictures = b.String("demo: a picture is missing");
    const Label rWindow = b.String("demo: message window open"), rChoice = b.String("demo: choice offered");
    const Label rSaveA = b.String("demo: saved "), rSaveB = b.String(" loaded "), rSaveC = b.String(" status ");
    const Label rMenuSave = b.String("demo: menu saved "), rMenuLoad = b.String("demo: menu loaded ");
    const Label rBacklog = b.String("demo: backlog shown");
    const Label rWindowed = b.String("demo: screen mode window"), rFull = b.String("demo: screen mode full");
    const Label rMatch = b.String("demo: match over"), rSpace = b.String(" "), rDone = b.String("demo: done");

    auto drop = [&] { b.Drop(); };
    auto local = [](int32_t l) { return PcodeBuilder::Local(l); };

    b.BeginMain(L_LOCALS);
    b.Sys(SYS_FILE_EXISTS, {selfFile});
    b.Sto(local(L_SELF));
    SetFlag(SF_MENU_ALLOWED, true);

    b.Call(scene_, 0);
    {
        // Four pictures loaded and four sprites showing them.
        Label missing = b.NewLabel(), on = b.NewLabel();
        b.LodWork(PICTURES_WORK);
        for (int id : {BACKGROUND, TILES, TITLE, PANEL}) {
            b.Sys(SYS_OBJECT_EXISTS, {id});
            b.Opr(OPR_ADD);
        }
        b.Lit(8);
        b.Opr(OPR_EQ);
        b.Jpc(0, missing);
        Report(rPictures);
        b.Jmp(on);
        b.Bind(missing);
        Report(rNoPictures);
        b.Bind(on);
    }
    {
        Label closed = b.NewLabel();
        b.Sys(SYS_OBJECT_EXISTS, {WINDOW});
        b.Jpc(0, closed);
        Report(rWindow);
        b.Bind(closed);
    }
    b.Sys(SYS_COPY_TEXT, {message_, greeting_}), drop();

    // The menu: the message (ending in the choice) is typed, then the choice is waited for. The
    // system menu's backlog, save and load work here; during the match they are greyed out.
    Label menu_ = b.Here(), wait = b.NewLabel(), chosen = b.NewLabel(), pickSelf = b.NewLabel();
    Label backlog = b.NewLabel(), menuSave = b.NewLabel(), menuLoad = b.NewLabel();
    MenuMask(0);
    b.Sys(SYS_CHOICE_PARAMS, {WINDOW, -1, 0, 2, 3}), drop();
    b.Sys(SYS_SET_TEXT, {WINDOW, message_}), drop();
    b.Bind(wait);
    Frame();
    IfBit(SV_SYSTEM_FLAGS, SF_BACKLOG, backlog);
    IfBit(SV_SYSTEM_FLAGS, SF_SAVE_REQUEST, menuSave);
    IfBit(SV_SYSTEM_FLAGS, SF_LOAD_REQUEST, menuLoad);
    {
        Label human = b.NewLabel();
        IfSelfCheck(human);
        b.Sys(SYS_OBJECT_EXISTS, {FIRST_CHOICE + 1});
        b.Jpc(0, wait);
        Frames(SETTLE_FRAMES);
        b.Jmp(pickSelf);
        b.Bind(human);
    }
    b.Sys(SYS_CHOICE_RESULT, {WINDOW, choice}), drop();
    b.LitAddress(choice);
    b.Emit(FCT_LODI, 4, 0);
    b.Sto(local(L_TMP));
    b.Lod(local(L_TMP));
    b.Lit(0);
    b.Opr(OPR_LT);
    b.Jpc(1, wait);
    b.Jmp(chosen);

    // The backlog: the earlier messages, newest first, one more a left click; past the oldest
    // (or after a while when self-checking) the current message comes back.
    b.Bind(backlog);
    {
        Label show = b.NewLabel(), step = b.NewLabel(), leave = b.NewLabel(), human = b.NewLabel();
        // The choices go while the backlog shows; the message brings them back.
        for (int id = FIRST_CHOICE; id < FIRST_CHOICE + 4; ++id) b.Sys(SYS_DELETE_OBJECT, {id}), drop();
        b.Lit(0);
        b.Sto(local(L_BACK));
        b.Sys(SYS_BACKLOG_COUNT, {WINDOW});
        b.Sto(local(L_BACKS));
        b.Bind(show);
        b.Lod(local(L_BACK));
        b.Opr(OPR_DEC);
        b.Sto(local(L_BACK));
        b.Lod(local(L_BACK));
        b.Opr(OPR_NEG);
        b.Lod(local(L_BACKS));
        b.Opr(OPR_GE);
        b.Jpc(1, leave);
        b.Sys(SYS_SHOW_BACKLOG, {WINDOW, Operand::Local(local(L_BACK))}), drop();
        IfSelfCheck(human);
        Frames(SETTLE_FRAMES);
        Report(rBacklog);
        b.Jmp(leave);
        b.Bind(human);
        b.Bind(step);
        Frame();
        b.LodSysVar(SV_MOUSE_HITS);
        b.Lit(1);
        b.Opr(OPR_AND);
        b.Jpc(0, step);
        b.Jmp(show);
        b.Bind(leave);
        SetFlag(SF_BACKLOG, false);
        b.Sys(SYS_REPLAY_TEXT, {WINDOW}), drop();
        b.Jmp(wait);
    }

    // The menu's save and load: slot 1, with the counter.
    b.Bind(menuSave);
    SetFlag(SF_SAVE_REQUEST, false);
    SaveSlot();
    Compose(report_, {T(rMenuSave), N(L_COUNT), T(rSaveC), N(L_STATUS)}, false);
    Report(report_);
    Compose(message_, {T(menuSavedA_), N(L_COUNT), T(menuSavedB_), N(L_STATUS), T(menuSavedC_)}, true);
    b.Jmp(menu_);

    b.Bind(menuLoad);
    SetFlag(SF_LOAD_REQUEST, false);
    LoadSlot();
    Compose(report_, {T(rMenuLoad), N(L_LOADED)}, false);
    Report(report_);
    {
        Label none = b.NewLabel();
        b.Lod(local(L_LOADED));
        b.Lit(0);
        b.Opr(OPR_LT);
        b.Jpc(1, none);
        b.Lod(local(L_LOADED));
        b.Sto(local(L_COUNT));
        Compose(message_, {T(loadedA_), N(L_COUNT), T(loadedB_)}, true);
        b.Jmp(menu_);
        b.Bind(none);
        b.Sys(SYS_COPY_TEXT, {message_, noSave_}), drop();
        b.Jmp(menu_);
    }

    // Self-check, one step a round: the save-and-load choice, the menu's save, the backlog, the
    // menu's load, the match, the screen mode, then quit.
    b.Bind(pickSelf);
    Report(rChoice);
    for (int id = FIRST_CHOICE; id < FIRST_CHOICE + 2; ++id) b.Sys(SYS_DELETE_OBJECT, {id}), drop();
    {
        b.Lod(local(L_ROUND));
        b.Opr(OPR_INC);
        b.Sto(local(L_ROUND));
        auto round = [&](int n, Label target) {
            Label other = b.NewLabel();
            b.Lod(local(L_ROUND));
            b.Lit(n);
            b.Opr(OPR_EQ);
            b.Jpc(0, other);
            b.Jmp(target);
            b.Bind(other);
        };
        Label saveLoad = b.NewLabel(), askBacklog = b.NewLabel(), askSave = b.NewLabel(), askLoad = b.NewLabel(),
              watch = b.NewLabel(), askScreenMode = b.NewLabel();
        round(1, saveLoad);
        round(2, askSave);
        round(3, askBacklog);
        round(4, askLoad);
        round(5, watch);
        round(6, askScreenMode);
        Report(rDone);
        b.Sys(SYS_QUIT);
        b.Bind(saveLoad);
        b.Lit(1);
        b.Sto(local(L_TMP));
        b.Jmp(chosen);
        b.Bind(watch);
        b.Lit(0);
        b.Sto(local(L_TMP));
        b.Jmp(chosen);
        // The menu's screen mode, chosen twice: full screen, then the window again. The modes are
        // reported once the window is back (a box over the full screen would minimise the window).
        b.Bind(askScreenMode);
        for (int32_t mode : {L_MODE0, L_MODE1}) {
            // The request reaches the engine at the end of this frame, as the menu's would.
            SetFlag(SF_SCREEN_MODE_REQUEST, true);
            b.Sys(SYS_WAIT, {-1, 1}), drop();
            Frames(SETTLE_FRAMES);
            b.LodSysVar(SV_SYSTEM_FLAGS);
            b.Lit(static_cast<int32_t>(SF_WINDOWED));
            b.Opr(OPR_AND);
            b.Sto(local(mode));
        }
        for (int32_t mode : {L_MODE0, L_MODE1}) {
            Label full = b.NewLabel(), shown = b.NewLabel();
            b.Lod(local(mode));
            b.Jpc(0, full);
            Report(rWindowed);
            b.Jmp(shown);
            b.Bind(full);
            Report(rFull);
            b.Bind(shown);
        }
        b.Jmp(menu_);  // the message again, with its choices
        // The requests the system menu's items make.
        for (auto [at, bit] : {std::pair{askBacklog, SF_BACKLOG}, {askSave, SF_SAVE_REQUEST}, {askLoad, SF_LOAD_REQUEST}}) {
            b.Bind(at);
            SetFlag(bit, true);
            b.Jmp(wait);
        }
    }

    Label match = b.NewLabel();
    b.Bind(chosen);
    b.Lod(local(L_TMP));
    b.Jpc(0, match);

    // Save to slot 1 with the counter in a work, change it, load the slot and read it back.
    SaveSlot();
    LoadSlot();
    Compose(report_, {T(rSaveA), N(L_COUNT), T(rSaveB), N(L_LOADED), T(rSaveC), N(L_STATUS)}, false);
    Report(report_);
    ComposeSaved();
    b.Jmp(menu_);

    // A match of four computer players, some steps a frame, to the end of the game.
    b.Bind(match);
    MenuMask(SF_BACKLOG | SF_SAVE_REQUEST | SF_LOAD_REQUEST);
    b.Sys(SYS_SET_TEXT, {WINDOW, playing_}), drop();
    b.Sys(SYS_MAHJONG, {1000, 0}), drop();
    b.Sys(SYS_MAHJONG, {1002, rules}), drop();
    for (int n = 0; n < 4; ++n) b.Sys(SYS_MAHJONG, {1004, n, cpu}), drop();
    b.Sys(SYS_MAHJONG, {1006}), drop();
    {
        Label frame = b.Here(), step = b.NewLabel(), over = b.NewLabel(), more = b.NewLabel();
        b.Lit(MATCH_STEPS_PER_FRAME);
        b.Sto(local(L_STEPS));
        b.Bind(step);
        b.Sys(SYS_MAHJONG, {1007});  // 0 once the game is over
        b.Jpc(0, over);
        b.Sys(SYS_MAHJONG, {1012}), drop();
        b.Lod(local(L_STEPS));
        b.Opr(OPR_DEC);
        b.Sto(local(L_STEPS));
        b.Lod(local(L_STEPS));
        b.Jpc(0, more);
        b.Jmp(step);
        b.Bind(more);
        Frame();
        b.Jmp(frame);
        b.Bind(over);
    }
    b.Sys(SYS_MAHJONG, {1032, scores}), drop();
    b.Sys(SYS_MAHJONG, {1001}), drop();
    for (int k = 0; k < 4; ++k) {
        b.LitAddress(scores);
        b.Lit(4 * k);
        b.Opr(OPR_ADD);
        b.Emit(FCT_LODI, 4, 0);
        b.Sto(local(L_P0 + k));
    }
    Compose(report_, {T(rMatch), T(rSpace), N(L_P0), T(rSpace), N(L_P1), T(rSpace), N(L_P2), T(rSpace), N(L_P3)},
            false);
    Report(report_);
    ComposeScores();
    b.Jmp(menu_);

    EmitFrameProc();
    EmitPutNumberProc();
    EmitSceneProc();
    return b.Build();
}

Bytes Demo::BuildReference(const int32_t scores[4]) {
    PcodeBuilder& b = b_;
    const Label rShown = b.String("demo: reference");
    auto local = [](int32_t l) { return PcodeBuilder::Local(l); };
    auto set = [&](int32_t l, int32_t v) {
        b.Lit(v);
        b.Sto(local(l));
    };
    b.BeginMain(L_LOCALS);
    set(L_SELF, 1);
    set(L_COUNT, 1), set(L_LOADED, 1), set(L_STATUS, 0);
    for (int k = 0; k < 4; ++k) set(L_P0 + k, scores[k]);
    // Each message in a window made afresh, on a board image made afresh.
    enum { GREETING, SAVED, PLAYING, SCORES };
    for (int m : {GREETING, SAVED, PLAYING, SCORES}) {
        for (int32_t id : std::initializer_list<int32_t>{WINDOW, FIRST_CHOICE, FIRST_CHOICE + 1, FIRST_CHOICE + 2, FIRST_CHOICE + 3, BOARD})
            b.Sys(SYS_DELETE_OBJECT, {id}), b.Drop();
        Frame();
        b.Call(scene_, 0);
        if (m == GREETING) b.Sys(SYS_COPY_TEXT, {message_, greeting_}), b.Drop();
        if (m == SAVED) ComposeSaved();
        if (m == PLAYING) b.Sys(SYS_COPY_TEXT, {message_, playing_}), b.Drop();
        if (m == SCORES) ComposeScores();
        b.Sys(SYS_CHOICE_PARAMS, {WINDOW, -1, 0, 2, 3}), b.Drop();
        b.Sys(SYS_SET_TEXT, {WINDOW, message_}), b.Drop();
        if (m == PLAYING) Frames(2 * SETTLE_FRAMES);
        else WaitForChoices();
        Report(rShown);
    }
    b.Sys(SYS_QUIT);
    EmitFrameProc();
    EmitPutNumberProc();
    EmitSceneProc();
    return b.Build();
}

bool WriteFile(const std::string& path, const Bytes& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "make_demo: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int32_t scores[4] = {};
    const bool reference = argc == 7 && std::strcmp(argv[2], "--reference") == 0;
    if (reference) {
        for (int k = 0; k < 4; ++k) scores[k] = static_cast<int32_t>(std::strtol(argv[3 + k], nullptr, 10));
    } else if (argc != 2) {
        std::fprintf(stderr, "usage: make_demo <game folder> [--reference <four final scores>]\n");
        return 2;
    }
    const std::string game = argv[1];
    ArcWriter graph;
    for (const Picture& p : {Background(), Tiles(), Title(), Panel(560, 168)}) graph.AddPicture(p.w, p.h, p.rgb);
    ArcWriter sound;
    sound.AddWave(Tune(), 2, RATE, 16);
    sound.AddWave(Click(), 2, RATE, 16);
    graph.WriteTo(game + "/data/graph.arc");
    sound.WriteTo(game + "/data/sound.arc");
    Demo demo;
    return WriteFile(game + "/data/startup.bin", reference ? demo.BuildReference(scores) : demo.Build()) ? 0 : 1;
}
