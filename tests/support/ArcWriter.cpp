/*
 * Assembles an archive in memory for tests. Add turns its input into one finished entry and
 * appends it to entries_, and the picture and wave helpers prepare an info block and go through
 * it. File positions are not kept: Build derives the offset table from the entry sizes when it
 * lays out the image. EntryOffset repeats that arithmetic, so the two must change together.
 */
#include "tests/support/ArcWriter.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "core/CqCmpHuf.h"
#include "core/CqCmpRun.h"

namespace pavo::test {

void PutU16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutU32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes ArcWriter::Pack(uint8_t method, const Bytes& data) {
    const int32_t size = static_cast<int32_t>(data.size());
    Bytes out;
    int32_t n = 0;
    if (method >= ARC_RUN1 && method <= ARC_RUN4) {
        // The coder writes through a bare pointer, so the buffer is sized by the bound first and
        // cut to n bytes afterwards.
        out.resize(static_cast<size_t>(CqCmp::RunBound(size, method)));
        CqCmpRun1 coder;
        n = coder.RunEncode(data.data(), size, out.data(), method);
    } else if (method == ARC_HUFFMAN) {
        out.resize(static_cast<size_t>(CqCmpHuf::Bound(size)));
        n = CqCmpHuf().Encode(data.data(), size, out.data());
    } else {
        return data;
    }
    if (n <= 0) throw std::runtime_error("ArcWriter: packing failed");
    out.resize(static_cast<size_t>(n));
    return out;
}

int ArcWriter::Add(uint32_t tag, const Bytes& data, uint8_t method, const Bytes& info) {
    Entry e{false, {}};
    // The first word is the unpacked size, taken from data; the packed length is not stored in the
    // entry.
    PutU32(e.bytes, static_cast<uint32_t>(data.size()));
    PutU32(e.bytes, 0);
    e.bytes.push_back(method);
    e.bytes.push_back(0);
    PutU16(e.bytes, static_cast<uint16_t>(info.size()));
    PutU32(e.bytes, tag);
    e.bytes.insert(e.bytes.end(), info.begin(), info.end());
    const Bytes packed = Pack(method, data);
    e.bytes.insert(e.bytes.end(), packed.begin(), packed.end());
    // Appending comes last, so when Pack throws, entries_ and the indexes already handed out stay
    // as they were.
    entries_.push_back(std::move(e));
    return Count() - 1;
}

int ArcWriter::AddMissing() {
    entries_.push_back({true, {}});
    return Count() - 1;
}

int ArcWriter::AddPicture(int width, int height, const Bytes& rgb, uint8_t method, const std::vector<int16_t>& cells) {
    Bytes info;
    PutU16(info, static_cast<uint16_t>(width));
    PutU16(info, static_cast<uint16_t>(height));
    if (!cells.empty()) {
        // Bytes 4 to 15 stay zero so that the cells begin at 16. Up to 120 cells fit the 256-byte
        // form (16 + 120 * 2 = 256); more make the block longer.
        info.resize(16, 0);
        for (int16_t v : cells) PutU16(info, static_cast<uint16_t>(v));
        if (info.size() < 256) info.resize(256, 0);
    }
    return Add(ARC_TAG_PICTURE24, rgb, method, info);
}

int ArcWriter::AddSolidPicture(int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t method) {
    Bytes rgb;
    rgb.reserve(static_cast<size_t>(width) * height * 3);
    for (int i = 0; i < width * height; ++i) rgb.insert(rgb.end(), {r, g, b});
    return AddPicture(width, height, rgb, method);
}

int ArcWriter::AddWave(const Bytes& pcm, int channels, int rate, int bits) {
    Bytes fmt;
    // For the defaults, 2 channels of 16 bits give align 4 and a byte rate of 44100 * 4 = 176400.
    const int align = channels * bits / 8;
    PutU16(fmt, 1);  // WAVE_FORMAT_PCM
    PutU16(fmt, static_cast<uint16_t>(channels));
    PutU32(fmt, static_cast<uint32_t>(rate));
    PutU32(fmt, static_cast<uint32_t>(rate * align));
    PutU16(fmt, static_cast<uint16_t>(align));
    PutU16(fmt, static_cast<uint16_t>(bits));
    PutU16(fmt, 0);  // cbSize
    return Add(ARC_TAG_WAVE, pcm, ARC_STORED, fmt);
}

Bytes ArcWriter::Build() const {
    const uint32_t count = static_cast<uint32_t>(entries_.size());
    Bytes out;
    PutU32(out, 0);
    PutU32(out, 0);
    PutU32(out, count);
    PutU32(out, 0);
    // The table has one slot more than there are entries, the last holding the end of the file.
    // With entries of 20 and 30 bytes around a missing one, the slots read at, 0, at + 20 and at +
    // 50, counted from this first value.
    uint32_t at = ARC_HEADER_SIZE + 4 * (count + 1);
    for (const Entry& e : entries_) {
        PutU32(out, e.missing ? 0 : at);
        at += static_cast<uint32_t>(e.bytes.size());
    }
    PutU32(out, at);
    for (const Entry& e : entries_) out.insert(out.end(), e.bytes.begin(), e.bytes.end());
    return out;
}

uint32_t ArcWriter::EntryOffset(int index) const {
    uint32_t at = ARC_HEADER_SIZE + 4 * (static_cast<uint32_t>(entries_.size()) + 1);
    for (int i = 0; i < index; ++i) at += static_cast<uint32_t>(entries_[i].bytes.size());
    return entries_.at(index).missing ? 0 : at;
}

void ArcWriter::WriteTo(const std::string& path) const {
    const std::filesystem::path p(path);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    const Bytes bytes = Build();
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("ArcWriter: cannot write " + path);
}

}  // namespace pavo::test
