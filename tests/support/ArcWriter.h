// Builds archives the way the game's packing tool lays them out, with every packing method
// and every entry kind the engine reads. Each Add* answers the new entry's index.
//
//   ArcWriter arc;
//   int pic = arc.AddPicture(2, 1, {0, 0, 0, 0x10, 0x20, 0x30}, ARC_HUFFMAN);
//   int bgm = arc.AddOgg(oggBytes);
//   arc.WriteTo(dir / "graph.arc");
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/CqArc.h"

namespace pavo::test {

using Bytes = std::vector<uint8_t>;

class ArcWriter {
public:
    // Any entry: its unpacked data, packed by method (ARC_STORED, ARC_RUN1..4, ARC_HUFFMAN),
    // with its info block before the packed data. Unknown methods store the data as given.
    int Add(uint32_t tag, const Bytes& data, uint8_t method = ARC_STORED, const Bytes& info = {});
    // A missing entry (offset 0).
    int AddMissing();

    // A picture of width x height R, G, B triplets; the info block is u16 width, u16 height
    // and, when cells are given, 16-bit cell values from byte 16 (the 256-byte form).
    int AddPicture(int width, int height, const Bytes& rgb, uint8_t method = ARC_STORED,
                   const std::vector<int16_t>& cells = {});
    // A solid picture, every pixel the same triplet.
    int AddSolidPicture(int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t method = ARC_STORED);
    int AddModel(const Bytes& data, uint8_t method = ARC_STORED) { return Add(ARC_TAG_MODEL, data, method); }
    int AddMotion(const Bytes& data, uint8_t method = ARC_STORED) { return Add(ARC_TAG_MOTION, data, method); }
    int AddMdl(const Bytes& data, uint8_t method = ARC_STORED) { return Add(ARC_TAG_MDL, data, method); }
    int AddMdlMotion(const Bytes& data, uint8_t method = ARC_STORED) {
        return Add(ARC_TAG_MDL_MOTION, data, method);
    }
    int AddAnimSeq(const Bytes& data, uint8_t method = ARC_STORED) { return Add(ARC_TAG_ANIMSEQ, data, method); }
    // PCM samples (little-endian) with the 18-byte WAVEFORMATEX as info; always stored, as
    // the wave decoder streams through a read window.
    int AddWave(const Bytes& pcm, int channels = 2, int rate = 44100, int bits = 16);
    int AddMp3(const Bytes& file) { return Add(ARC_TAG_MP3, file); }
    int AddOgg(const Bytes& file) { return Add(ARC_TAG_OGG, file); }

    int Count() const { return static_cast<int>(entries_.size()); }
    // The archive as a file image, and the file offset of an entry in it (0 when missing),
    // for tests that patch bytes.
    Bytes Build() const;
    uint32_t EntryOffset(int index) const;
    // Writes the archive, creating folders on the way.
    void WriteTo(const std::string& path) const;

    // Packs data as method would (a copy for ARC_STORED).
    static Bytes Pack(uint8_t method, const Bytes& data);

private:
    struct Entry {
        bool missing;
        Bytes bytes;  // header, info, packed data
    };
    std::vector<Entry> entries_;
};

// Little-endian writers for building entry data and info blocks.
void PutU16(Bytes& out, uint16_t v);
void PutU32(Bytes& out, uint32_t v);

}  // namespace pavo::test
