// What the sound objects, the sound facade and the sequencer share: the sound type codes,
// the sound flags word with its categories, the object messages and the sequence step.
#pragma once
#include <cstdint>

// Create codes of the sound table.
constexpr int SND_WAVE = 16;         // static wave
constexpr int SND_WAVE_STREAM = 17;  // streamed wave
constexpr int SND_MP3 = 18;          // static MP3: no class
constexpr int SND_MP3_STREAM = 19;
constexpr int SND_OGG = 20;          // static Ogg Vorbis: no class
constexpr int SND_OGG_STREAM = 21;

// The sound flags word.
constexpr uint32_t SF_SND_PAUSED = 0x2;
constexpr uint32_t SF_SND_PLAYING = 0x4;
constexpr uint32_t SF_SND_CLOSING = 0x8;     // the refill thread is being ended
constexpr uint32_t SF_SND_VOLUME = 0x10;     // volume control and fader; stays set once set
constexpr uint32_t SF_SND_PAN = 0x20;        // pan control and fader; set while a pan fade runs
constexpr uint32_t SF_SND_FREQUENCY = 0x40;  // frequency control and fader; set while a fade runs
constexpr uint32_t SF_SND_FX = 0x80;
constexpr uint32_t SF_SND_3D = 0x100;
constexpr uint32_t SF_SND_STREAM = 0x200;    // notifications at creation; looping play
constexpr uint32_t SF_SND_SILENT = 0x400;    // the next play starts at -10000
constexpr uint32_t SF_SND_LOOP = 0x800;      // the decoder loops the file
constexpr uint32_t SF_SND_CATEGORY = 0x70000000;

constexpr uint32_t CATEGORY_BGM = 0x40000000;
constexpr uint32_t CATEGORY_SER = 0x50000000;  // static effects, kept loaded when stopped
constexpr uint32_t CATEGORY_SE_STREAM = 0x60000000;
constexpr uint32_t CATEGORY_VOICE = 0x70000000;

inline uint32_t SoundCategory(uint32_t flags) { return flags & SF_SND_CATEGORY; }

// Sound object messages (OM_RUN, OM_CREATE and OM_PAUSE aside).
constexpr int SM_PLAY = 53;
constexpr int SM_STOP = 54;
constexpr int SM_GET_VOLUME = 57;
constexpr int SM_FADE_VOLUME = 58;
constexpr int SM_GET_PAN = 59;
constexpr int SM_FADE_PAN = 60;
constexpr int SM_GET_FREQUENCY = 61;
constexpr int SM_FADE_FREQUENCY = 62;

// Sound sequence messages.
constexpr int SQM_SET_FILE_NAME = 63;
constexpr int SQM_GET_RANGE = 64;
constexpr int SQM_SET_RANGE = 65;
constexpr int SQM_GET_STEP = 66;
constexpr int SQM_LOAD_STEPS = 67;
constexpr int SQM_INSERT_STEPS = 68;
constexpr int SQM_CLEAR = 69;

// One sequence step: four little-endian 32-bit words.
struct SQStep {
    uint32_t delay;    // sound ticks before the step runs
    uint32_t command;  // bits 0-3 opcode, bits 28-30 category; 0 = empty step
    int32_t a;
    int32_t b;
};
constexpr int32_t SQ_STEP_SIZE = 16;
