// Archive reader: entries by index, unpacked by their method, 24-bit pictures widened to
// 32-bit ARGB. Directories of archives with 90 entries or more are kept in a process-wide
// cache of 10 slots, keyed by the file actually opened.
//
// Archive: 16-byte header (word 2 = entry count N), N + 1 u32 entry offsets (0 or below:
// missing; offset[N] ends the last entry), then the entries. Entry: u32 unpacked size,
// u32 (unused), u8 method, u8 (unused), u16 info length, u32 type tag, the info block,
// the packed data. All words little-endian.
#pragma once
#include <cstdint>

#include "core/CqFile.h"

// Type tags (callers compare the whole word; GetData looks at the low 24 bits).
constexpr uint32_t ARC_TAG_PICTURE24 = 0x973768;   // R, G, B triplets; info u16 width, u16 height
constexpr uint32_t ARC_TAG_MODEL = 0xa6a0af;
constexpr uint32_t ARC_TAG_MOTION = 0xa6a0d7;
constexpr uint32_t ARC_TAG_MDL = 0xa6a0ae;
constexpr uint32_t ARC_TAG_MDL_MOTION = 0xa6a0d6;
constexpr uint32_t ARC_TAG_ANIMSEQ = 0xb713e5;
constexpr uint32_t ARC_TAG_WAVE = 0xb713e4;        // info = WAVEFORMATEX, data = PCM
constexpr uint32_t ARC_TAG_MP3 = 0xa8099e;
constexpr uint32_t ARC_TAG_OGG = 0xaaf5be;

// Packing methods.
enum : uint8_t {
    ARC_STORED = 0,
    ARC_RUN1 = 1,
    ARC_RUN2 = 2,
    ARC_RUN3 = 3,
    ARC_RUN4 = 4,
    ARC_HUFFMAN = 16,
};

constexpr int32_t ARC_HEADER_SIZE = 16;
constexpr int32_t ARC_ENTRY_HEADER_SIZE = 16;
// Largest info block OpenEntry accepts.
constexpr int32_t ARC_OPEN_INFO_MAX = 240;
// Archives with at least this many entries keep their directory in the cache.
constexpr uint32_t ARC_CACHE_MIN_ENTRIES = 90;
constexpr int ARC_CACHE_SLOTS = 10;

struct ArcHeader {
    uint32_t words[4];
    uint32_t Count() const { return words[2]; }
};

struct ArcEntryHeader {
    uint32_t size;        // unpacked size of the data
    uint32_t reserved;
    uint8_t method;
    uint8_t reserved2;
    uint16_t infoLength;
    uint32_t tag;
};

class CqArc : public CqFile {
public:
    CqArc() = default;

    using CqFile::GetData;

    // Remembers which of the tried names (as given, under path 0, under path 1) opened.
    bool Open(const char* name) override;

    // Reads entry index whole and unpacked into a block the caller frees with MemFree.
    // At most infoSize info bytes are copied to info (when not null). The file is closed
    // afterwards.
    bool GetData(const char* name, int32_t index, void** block, int32_t* size, void* info = nullptr,
                 int32_t infoSize = 0);
    // Opens a stored entry as the read window (position 0 = first data byte, length = its
    // size) and leaves the file open. Packed entries and info blocks above 240 bytes are
    // refused.
    bool OpenEntry(const char* name, int32_t index, int32_t* size, void* info = nullptr, int32_t infoSize = 0);
    // The entry's type tag, 0 on any failure. The file is closed afterwards.
    uint32_t GetType(const char* name, int32_t index);

    // With the file open: the archive header, entry offset and packed size of an entry.
    // On failure offset = -1 and size = 0.
    bool GetFileInfo(int32_t index, ArcHeader* header, int32_t* offset, int32_t* packedSize);
    // Unpacks exactly size bytes by method from srcSize bytes of src.
    static bool Unpack(int method, const void* src, int32_t srcSize, void* dst, int32_t size);

    const ArcHeader& GetArchiveHeader() const { return header_; }
    const ArcEntryHeader& GetEntryHeader() const { return entry_; }
    // The name that opened, with the search path it was found under.
    const char* GetOpenedName() const { return opened_; }

    // Frees every cached directory; called once, at tear-down.
    static void FreeCache();

protected:
    bool ReadEntryHeader(int32_t offset, int32_t packedSize);
    // Widens w x h R, G, B triplets to ARGB words; pure black becomes fully transparent.
    bool GetGraphicData(uint8_t** data, int32_t* size, uint32_t width, uint32_t height);

    ArcHeader header_{};
    ArcEntryHeader entry_{};
    char opened_[260] = {};
};
