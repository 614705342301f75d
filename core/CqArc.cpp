/*
 * Reads single entries out of an indexed archive file and unpacks them. Open finds the file and
 * records the path that worked, GetFileInfo turns an index into an offset and packed size, and
 * ReadEntryHeader fills entry_, which the callers then use. GetData and GetType close the file
 * again, while OpenEntry leaves it open as a window on the entry. Directories of large archives
 * are shared by all readers through g_cache, so a cached archive must keep its layout until
 * FreeCache runs.
 */
#include "core/CqArc.h"

#include <cstring>

#include "core/CqCmpHuf.h"
#include "core/CqCmpRun.h"
#include "core/base.h"

namespace {

uint32_t GetU32(const uint8_t* p) {
    // The top byte is widened before the shift because a value of 0x80 and up would not fit a
    // signed int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// One cached directory: the archive header and the N + 1 offsets as read from the file.
struct CacheSlot {
    char name[260];
    // A null directory marks the slot as free.
    uint8_t* directory;
    uint32_t count;
};

// Used only on the window thread.
CacheSlot g_cache[ARC_CACHE_SLOTS];

// The comparison is on the exact text, so the same file reached by two spellings takes two slots.
CacheSlot* FindSlot(const char* name) {
    for (CacheSlot& s : g_cache) {
        if (s.directory && std::strcmp(s.name, name) == 0) return &s;
    }
    return nullptr;
}

// Slots are not recycled: once all are taken the answer is null, and further archives have their
// directory read on each call.
CacheSlot* FreeSlot() {
    for (CacheSlot& s : g_cache) {
        if (!s.directory) return &s;
    }
    return nullptr;
}

// The largest output a method can produce from n packed bytes: a run-length pair gives at
// most 127 bytes, a Huffman code is at least one bit.
int64_t MaxUnpacked(int method, int64_t n) {
    // GetData checks this bound before it allocates. Ten packed bytes can claim at most 640 bytes
    // from a run method or 80 from Huffman; an unknown method gives -1, which no size passes.
    switch (method) {
    case ARC_STORED: return n;
    case ARC_RUN1:
    case ARC_RUN2:
    case ARC_RUN3:
    case ARC_RUN4: return n * 64;
    case ARC_HUFFMAN: return n * 8;
    default: return -1;
    }
}

}  // namespace

bool CqArc::Open(const char* name) {
    Close();
    // The old path is blanked before name is read, so name must not be the pointer from
    // GetOpenedName.
    opened_[0] = '\0';
    if (!name) return false;
    // Try each name with the search paths cleared, so the one that opened is known.
    char tried[3][260];
    int n = 0;
    CopyText(tried[n++], sizeof tried[0], name);
    for (int i = 0; i < 2; ++i) {
        // A join that fails does not advance n, so its buffer is reused and not tried.
        if (path_[i][0] && JoinPath(path_[i], name, tried[n], sizeof tried[0])) ++n;
    }
    char saved[2][260];
    std::memcpy(saved, path_, sizeof saved);
    path_[0][0] = path_[1][0] = '\0';
    bool ok = false;
    for (int i = 0; i < n && !ok; ++i) {
        if (CqFile::Open(tried[i])) {
            CopyText(opened_, sizeof opened_, tried[i]);
            ok = true;
        }
    }
    // The search paths come back whether or not a name opened.
    std::memcpy(path_, saved, sizeof saved);
    // name_ holds the name as the caller gave it, while opened_ holds the path that worked and
    // serves as the cache key.
    if (ok) CopyText(name_, sizeof name_, name);
    return ok;
}

bool CqArc::GetFileInfo(int32_t index, ArcHeader* header, int32_t* offset, int32_t* packedSize) {
    if (offset) *offset = -1;
    if (packedSize) *packedSize = 0;
    if (!IsOpen()) return false;
    const int64_t fileSize = GetFileSize();

    uint8_t* temp = nullptr;
    const uint8_t* dir = nullptr;
    uint32_t count = 0;
    if (const CacheSlot* cached = FindSlot(opened_)) {
        dir = cached->directory;
        count = cached->count;
    } else {
        uint8_t head[ARC_HEADER_SIZE];
        if (fileSize < ARC_HEADER_SIZE) return false;
        int32_t got = 0;
        if (!Read(0, head, ARC_HEADER_SIZE, &got, 0) || got != ARC_HEADER_SIZE) return false;
        count = GetU32(head + 8);
        // The directory is the 16-byte header plus N + 1 offsets: 100 entries take 16 + 404 = 420
        // bytes. The sum is done in 64 bits so that a huge count cannot wrap past the size check.
        const int64_t dirSize = 4 * static_cast<int64_t>(count) + 20;
        if (dirSize > fileSize || dirSize > MEM_MAX_SIZE) return false;
        // The slot is only picked here; it is filled after the whole directory has been read, so a
        // failed read leaves the cache as it was.
        CacheSlot* slot = count >= ARC_CACHE_MIN_ENTRIES ? FreeSlot() : nullptr;
        uint8_t* block = static_cast<uint8_t*>(MemAlloc(static_cast<int32_t>(dirSize), "CqArc::GetFileInfo"));
        if (!block) return false;
        if (!Read(0, block, static_cast<int32_t>(dirSize), &got, 0) || got != dirSize) {
            MemFree(&block);
            return false;
        }
        if (slot) {
            CopyText(slot->name, sizeof slot->name, opened_);
            slot->directory = block;
            slot->count = count;
        } else {
            // Without a slot the block belongs to this call and is freed at the end.
            temp = block;
        }
        dir = block;
    }

    ArcHeader h;
    for (int i = 0; i < 4; ++i) h.words[i] = GetU32(dir + 4 * i);
    // The header is stored even when the index turns out to be bad.
    header_ = h;
    if (header) *header = h;

    bool ok = false;
    if (index >= 0 && static_cast<uint32_t>(index) < count) {
        const uint8_t* offsets = dir + ARC_HEADER_SIZE;
        // The signed cast makes offsets of 0x80000000 and up negative, so they count as missing.
        const int32_t start = static_cast<int32_t>(GetU32(offsets + 4 * static_cast<int64_t>(index)));
        // The entry's end is the next offset above 0, looked for up to offset[N].
        int32_t next = 0;
        // With N = 2 and offsets 100, 0, 250, entry 0 skips the missing entry 1 and ends at 250,
        // giving 150 bytes. Entry 1 itself fails because its start is 0.
        for (int64_t k = index + 1; k <= count && next <= 0; ++k) {
            next = static_cast<int32_t>(GetU32(offsets + 4 * k));
        }
        // The end is checked against the size of the file now open, also when the directory came
        // from the cache.
        if (start > 0 && next > start && next <= fileSize) {
            if (offset) *offset = start;
            if (packedSize) *packedSize = next - start;
            ok = true;
        }
    }
    MemFree(&temp);
    return ok;
}

// Fills entry_ from the file and makes sure that header and info block fit the packed size, so the
// callers' subtractions cannot go below 0. entry_ is overwritten even when that last check fails.
bool CqArc::ReadEntryHeader(int32_t offset, int32_t packedSize) {
    if (packedSize < ARC_ENTRY_HEADER_SIZE) return false;
    uint8_t b[ARC_ENTRY_HEADER_SIZE];
    int32_t got = 0;
    if (!Read(offset, b, ARC_ENTRY_HEADER_SIZE, &got, 0) || got != ARC_ENTRY_HEADER_SIZE) return false;
    entry_.size = GetU32(b);
    entry_.reserved = GetU32(b + 4);
    entry_.method = b[8];
    entry_.reserved2 = b[9];
    entry_.infoLength = static_cast<uint16_t>(b[10] | (b[11] << 8));
    entry_.tag = GetU32(b + 12);
    return ARC_ENTRY_HEADER_SIZE + entry_.infoLength <= packedSize;
}

bool CqArc::Unpack(int method, const void* src, int32_t srcSize, void* dst, int32_t size) {
    if (!src || !dst || srcSize < 0 || size < 0) return false;
    switch (method) {
    case ARC_STORED:
        // Extra source bytes are allowed and ignored; too few are refused.
        if (srcSize < size) return false;
        std::memcpy(dst, src, static_cast<size_t>(size));
        return true;
    case ARC_RUN1: return CqCmpRun1().Decode(src, srcSize, dst, size) != CMP_FAILED;
    case ARC_RUN2: return CqCmpRun2().Decode(src, srcSize, dst, size) != CMP_FAILED;
    case ARC_RUN3: return CqCmpRun3().Decode(src, srcSize, dst, size) != CMP_FAILED;
    case ARC_RUN4: return CqCmpRun4().Decode(src, srcSize, dst, size) != CMP_FAILED;
    case ARC_HUFFMAN: return CqCmpHuf().Decode(src, srcSize, dst, size) != CMP_FAILED;
    default: return false;
    }
}

// On success the triplet block is freed and replaced by the wider one. On failure *data is
// untouched and still belongs to the caller.
bool CqArc::GetGraphicData(uint8_t** data, int32_t* size, uint32_t width, uint32_t height) {
    const int64_t pixels = static_cast<int64_t>(width) * height;
    // A 2 x 2 picture needs 12 bytes here and becomes 16. The product is 64-bit because two 16-bit
    // sides can exceed 32 bits once multiplied by 4.
    if (pixels * 3 > *size) return false;
    const int64_t bytes = pixels * 4;
    uint8_t* out = static_cast<uint8_t*>(
        MemAlloc(bytes > MEM_MAX_SIZE ? -1 : static_cast<int32_t>(bytes), "CqArc::GetGraphicData"));
    if (!out) return false;
    const uint8_t* in = *data;
    for (int64_t i = 0; i < pixels; ++i, in += 3) {
        const uint8_t r = in[0], g = in[1], b = in[2];
        uint8_t* px = out + 4 * i;
        // Bytes go out as B, G, R, A, which is an ARGB word in little-endian order: R 10, G 20, B
        // 30 becomes 30, 20, 10, 255.
        px[0] = b;
        px[1] = g;
        px[2] = r;
        px[3] = (r | g | b) ? 0xFF : 0x00;
    }
    MemFree(data);
    *data = out;
    *size = static_cast<int32_t>(bytes);
    return true;
}

bool CqArc::GetData(const char* name, int32_t index, void** block, int32_t* size, void* info, int32_t infoSize) {
    // The outputs are cleared first, so a failure leaves a null block and size 0.
    if (block) *block = nullptr;
    if (size) *size = 0;
    if (!block || !Open(name)) return false;
    int32_t offset = 0;
    int32_t packed = 0;
    uint8_t* raw = nullptr;
    bool ok = GetFileInfo(index, nullptr, &offset, &packed) && ReadEntryHeader(offset, packed);
    if (ok) {
        raw = static_cast<uint8_t*>(MemAlloc(packed, "CqArc::GetData"));
        int32_t got = 0;
        ok = raw && Read(offset, raw, packed, &got, 0) && got == packed;
    }
    // The whole packed entry is in memory by now, so the file can be closed before the slow
    // unpacking; entry_ keeps the header.
    Close();
    if (!ok) {
        MemFree(&raw);
        return false;
    }

    const int32_t infoLength = entry_.infoLength;
    const uint8_t* infoBytes = raw + ARC_ENTRY_HEADER_SIZE;
    const uint8_t* packedData = infoBytes + infoLength;
    const int32_t packedBytes = packed - ARC_ENTRY_HEADER_SIZE - infoLength;
    // Held in 64 bits so that a size of 2 GB or more does not turn negative and pass the test
    // below.
    const int64_t unpacked = entry_.size;
    const int64_t most = MaxUnpacked(entry_.method, packedBytes);
    uint8_t* data = nullptr;
    if (unpacked <= most) {
        data = static_cast<uint8_t*>(
            MemAlloc(unpacked > MEM_MAX_SIZE ? -1 : static_cast<int32_t>(unpacked), "CqArc::GetData"));
    }
    int32_t dataSize = static_cast<int32_t>(unpacked);
    ok = data && Unpack(entry_.method, packedData, packedBytes, data, dataSize);
    // A picture entry without an info block has no dimensions and is handed out as plain triplets.
    if (ok && infoLength != 0 && (entry_.tag & 0xFFFFFF) == ARC_TAG_PICTURE24) {
        ok = infoLength >= 4 &&
             GetGraphicData(&data, &dataSize, infoBytes[0] | (infoBytes[1] << 8), infoBytes[2] | (infoBytes[3] << 8));
    }
    // info is written only after unpacking has succeeded; bytes beyond the entry's info length are
    // left as they were.
    if (ok && info && infoSize > 0 && infoLength > 0) {
        std::memcpy(info, infoBytes, static_cast<size_t>(infoLength < infoSize ? infoLength : infoSize));
    }
    MemFree(&raw);
    if (!ok) {
        MemFree(&data);
        return false;
    }
    *block = data;
    // For a widened picture this is the size after widening, not the size in the entry header.
    if (size) *size = dataSize;
    return true;
}

bool CqArc::OpenEntry(const char* name, int32_t index, int32_t* size, void* info, int32_t infoSize) {
    if (size) *size = 0;
    if (!Open(name)) return false;
    int32_t offset = 0;
    int32_t packed = 0;
    // The method must be stored because the caller reads the file bytes directly through the
    // window. The info limit keeps the read below inside its stack buffer.
    bool ok = GetFileInfo(index, nullptr, &offset, &packed) && ReadEntryHeader(offset, packed) &&
              entry_.method == ARC_STORED && entry_.infoLength <= ARC_OPEN_INFO_MAX;
    const int32_t infoLength = entry_.infoLength;
    const int32_t dataBytes = packed - ARC_ENTRY_HEADER_SIZE - infoLength;
    // When the lookup failed, dataBytes means nothing; testing ok first keeps it from being used.
    ok = ok && entry_.size <= static_cast<uint32_t>(dataBytes);
    if (ok && infoLength > 0 && info && infoSize > 0) {
        uint8_t b[ARC_OPEN_INFO_MAX];
        int32_t got = 0;
        ok = Read(offset + ARC_ENTRY_HEADER_SIZE, b, infoLength, &got, 0) && got == infoLength;
        if (ok) std::memcpy(info, b, static_cast<size_t>(infoLength < infoSize ? infoLength : infoSize));
    }
    if (!ok) {
        Close();
        return false;
    }
    // The window is moved only after the info block has been read, since that read counts from the
    // start of the file.
    SetBase(offset + ARC_ENTRY_HEADER_SIZE + infoLength);
    SetLength(static_cast<int32_t>(entry_.size));
    Seek(0);
    if (size) *size = static_cast<int32_t>(entry_.size);
    return true;
}

// A stored tag of 0 cannot be told from a failure.
uint32_t CqArc::GetType(const char* name, int32_t index) {
    if (!Open(name)) return 0;
    int32_t offset = 0;
    int32_t packed = 0;
    const bool ok = GetFileInfo(index, nullptr, &offset, &packed) && ReadEntryHeader(offset, packed);
    Close();
    return ok ? entry_.tag : 0;
}

// Static because the cache is shared by all readers. Cached directories are given back only here,
// so up to 10 stay in memory until then.
void CqArc::FreeCache() {
    for (CacheSlot& s : g_cache) {
        MemFree(&s.directory);
        s.name[0] = '\0';
        s.count = 0;
    }
}
