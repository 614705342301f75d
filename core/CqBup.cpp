/*
 * Keeps the save files and the state they hold. Slot 0 is the system record, slots 1 to fileNum_
 * are game saves and slot fileNum_ + 1 is the quick save. Capture methods fill the live buffers;
 * Save copies a live buffer into the slot's record, stamps, packs and writes it, then reads it
 * back. Load goes the other way and stops at the live buffer, from which RestoreState and
 * ApplySettings hand values to the engine. A cache holds status and info per game slot, so lists
 * can be shown without disk access. Initialize must succeed before the rest is of use.
 */
#include "core/CqBup.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/app.h"
#include "core/CqCmpRH.h"
#include "core/base.h"
#include "core/qgapp.h"
#include "platform/win32/windows.h"

namespace {

// Records are read and written byte by byte, which fixes the order in the file and needs no
// alignment.
uint32_t GetLE32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}

void PutLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

void PutLE16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Counts in 32-bit words, not bytes: index 3 is 12 bytes in.
uint8_t* Word(uint8_t* record, int i) { return record + 4 * size_t(i); }

// LOGFONTA field by field: five longs, eight bytes, the 32-byte face.
void PutFont(uint8_t* p, const LOGFONTA& lf) {
    PutLE32(p + 0, uint32_t(lf.lfHeight));
    PutLE32(p + 4, uint32_t(lf.lfWidth));
    PutLE32(p + 8, uint32_t(lf.lfEscapement));
    PutLE32(p + 12, uint32_t(lf.lfOrientation));
    PutLE32(p + 16, uint32_t(lf.lfWeight));
    const BYTE bytes[8] = {lf.lfItalic, lf.lfUnderline, lf.lfStrikeOut, lf.lfCharSet,
                           lf.lfOutPrecision, lf.lfClipPrecision, lf.lfQuality, lf.lfPitchAndFamily};
    std::memcpy(p + 20, bytes, 8);
    std::memcpy(p + 28, lf.lfFaceName, LF_FACESIZE);
}

// Mirrors PutFont offset for offset, so the two must change together. Nothing is checked here;
// FontUsable decides whether the result may be used.
LOGFONTA GetFont(const uint8_t* p) {
    LOGFONTA lf{};
    lf.lfHeight = LONG(GetLE32(p + 0));
    lf.lfWidth = LONG(GetLE32(p + 4));
    lf.lfEscapement = LONG(GetLE32(p + 8));
    lf.lfOrientation = LONG(GetLE32(p + 12));
    lf.lfWeight = LONG(GetLE32(p + 16));
    lf.lfItalic = p[20];
    lf.lfUnderline = p[21];
    lf.lfStrikeOut = p[22];
    lf.lfCharSet = p[23];
    lf.lfOutPrecision = p[24];
    lf.lfClipPrecision = p[25];
    lf.lfQuality = p[26];
    lf.lfPitchAndFamily = p[27];
    std::memcpy(lf.lfFaceName, p + 28, LF_FACESIZE);
    return lf;
}

// A font from a save is taken only when its face is a terminated, non-empty name and its
// sizes are ones the text layer can draw.
bool FontUsable(const LOGFONTA& lf) {
    const void* end = std::memchr(lf.lfFaceName, 0, LF_FACESIZE);
    if (!end || lf.lfFaceName[0] == 0) return false;
    // Height may be negative in a LOGFONT, so the limit applies to its size: -24 and 24 both pass.
    const LONG h = lf.lfHeight < 0 ? -lf.lfHeight : lf.lfHeight;
    return h >= 1 && h <= 256 && lf.lfWidth >= 0 && lf.lfWidth <= 256 && lf.lfWeight >= 0 && lf.lfWeight <= 1000;
}

// Edges must lie strictly between -32768 and 32768 and enclose some area; an empty or reversed
// rectangle is refused.
bool RectUsable(const RECT& r) {
    constexpr LONG kLimit = 32768;
    auto in = [](LONG v) { return v > -kLimit && v < kLimit; };
    return in(r.left) && in(r.top) && in(r.right) && in(r.bottom) && r.right > r.left && r.bottom > r.top;
}

// ApplySettings keeps the current mode for a value outside this set.
bool FrameModeValid(int32_t m) { return m == 1 || m == 2 || m == 3 || m == 6; }

// Reads a whole file; the status of a load on failure.
int32_t ReadWhole(const char* name, std::vector<uint8_t>* data, size_t limit, SYSTEMTIME* time) {
    HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return BUP_NO_FILE;
    int32_t status = BUP_LOADED;
    DWORD high = 0;
    const DWORD size = GetFileSize(h, &high);
    // INVALID_FILE_SIZE can also be the low half of a real size, so only the error code tells a
    // failure.
    if (size == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) {
        status = BUP_IO_ERROR;
    } else if (high == 0 && size <= 2) {
        status = BUP_TOO_SHORT;
    } else if (high != 0 || size > limit) {
        // The limit is tested before the buffer is made, so an oversized file costs no memory.
        status = BUP_UNPACK_FAILED;  // larger than any stream of the record
    } else {
        if (time) {
            FILETIME utc{}, local{};
            *time = SYSTEMTIME{};
            // Uses the last-write time. If it cannot be read or converted, the date stays all zero
            // and the load still goes on.
            if (GetFileTime(h, nullptr, nullptr, &utc) && FileTimeToLocalFileTime(&utc, &local))
                FileTimeToSystemTime(&local, time);
        }
        // The file is read in one call, and a short read counts as an error, so the data is
        // complete when the status is BUP_LOADED.
        data->assign(size, 0);
        DWORD got = 0;
        if (!ReadFile(h, data->data(), size, &got, nullptr)) {
            ErrorBox("ReadFile'%s' failed (in CqBup::FileLoad)", name);
            status = BUP_IO_ERROR;
        } else if (got != size) {
            ErrorBox("ReadBytes'%s' failed (in CqBup::FileLoad)", name);
            status = BUP_IO_ERROR;
        }
    }
    CloseHandle(h);
    return status;
}

void WriteDateTexts(uint8_t* info, const SYSTEMTIME& t) {
    // Only the part before the comments is cleared; the saved comment texts stay.
    std::memset(info, 0, BUP_INFO_COMMENT);
    FullWidthNumber(t.wYear, reinterpret_cast<char*>(info + BUP_INFO_YEAR), 4);
    // The order matches the fields in the block, and GetInfoText depends on it. The day of the
    // week is not among them.
    const WORD parts[5] = {t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
    for (int i = 0; i < 5; ++i)
        FullWidthNumber(parts[i], reinterpret_cast<char*>(info + BUP_INFO_MONTH + i * BUP_INFO_DATE_FIELD), 2);
}

// A text field of the info block copied out, never reading past the field.
void CopyField(char* out, size_t outSize, const uint8_t* field, size_t fieldSize) {
    // One byte of out is kept for the terminator, so outSize must be at least 1.
    const size_t n = std::min(strnlen(reinterpret_cast<const char*>(field), fieldSize), outSize - 1);
    const size_t whole = Cp932WholeLength(reinterpret_cast<const char*>(field), n);
    std::memcpy(out, field, whole);
    out[whole] = 0;
}

}  // namespace

CqBupLinks& CqBup::Links() {
    // One table shared by all callers, made at first use. A member that is null is skipped
    // wherever the class would call it.
    static CqBupLinks links;
    return links;
}

CqBup::~CqBup() {
    // System data is written on the way out only if slot 0 was loaded or freshly made in this run.
    // This keeps a refused file that could not be moved aside from being overwritten.
    if (systemReady_) {
        CaptureState(0);
        Save(0);
    }
    // Must come last, since the save above uses the buffers.
    Release();
}

void CqBup::Release() {
    MemFree(&system_);
    MemFree(&game_);
    MemFree(&cache_);
    MemFree(&quick_);
    MemFree(&liveSystem_);
    MemFree(&liveGame_);
    cacheEntry_ = 0;
    // With fileNum_ at 0 and the buffers gone, Save and Load turn every slot down.
    fileNum_ = 0;
    systemReady_ = false;
}

bool CqBup::Initialize() {
    Release();
    fileNum_ = std::clamp(qgapp.Config.nBupFileNum, 0, BUP_MAX_FILES);
    // Read once and kept, because the size of a cache entry depends on it.
    imageHold_ = qgapp.Config.bBupImageHold != 0;
    // A cache entry is the 4-byte status, the info block and, when images are held, the thumbnail.
    // FileLoad, DrawImage and GetInfoText use this layout.
    cacheEntry_ = 4 + BUP_INFO_SIZE + (imageHold_ ? size_t(BUP_THUMB_PIXELS) * 4 : 0);

    auto alloc = [](uint8_t** p, size_t size) {
        *p = static_cast<uint8_t*>(MemAlloc(int32_t(size), "CqBup::Initialize"));
        // Buffers start zeroed, so a save made before anything is captured holds zeros and not
        // leftover memory.
        if (*p) std::memset(*p, 0, size);
        return *p != nullptr;
    };
    // The buffers exist all together or not at all, which lets other methods test just one of
    // them. The cache is left null when there are no game slots.
    if (!alloc(&system_, BUP_SYSTEM_SIZE) || !alloc(&game_, BUP_GAME_SIZE) || !alloc(&quick_, BUP_GAME_SIZE) ||
        !alloc(&liveSystem_, BUP_SYSTEM_SIZE) || !alloc(&liveGame_, BUP_GAME_SIZE) ||
        (fileNum_ > 0 && !alloc(&cache_, cacheEntry_ * size_t(fileNum_)))) {
        Release();
        return false;
    }

    char name[PATH_SIZE];
    MakeFileName(0, name, sizeof name);
    const int32_t status = FileLoad(0);
    if (status == BUP_LOADED) {
        // RestoreState reads the live buffer, so the record has to be copied there first.
        UnpackRecord(0);
        RestoreState(0);
        systemReady_ = true;
    } else {
        if (status == BUP_REFUSED) ErrorBox("System data is destroyed.");
        // A file that is there but was refused is kept aside before the fresh one is made;
        // when it cannot be moved it is left alone and slot 0 is not written this run.
        bool clear = true;
        // A missing file also ends up here; there is then nothing to keep, and clear stays true.
        if (GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES) clear = KeepRefused(name);
        if (clear) {
            CaptureState(0);
            // If this first save fails, systemReady_ stays false and the destructor does not try
            // again.
            systemReady_ = Save(0);
        }
    }
    // Loading each slot fills the cache with status and info. Results are ignored because a
    // missing or bad file is recorded as that slot's status. The quick save stays in its own
    // record.
    for (int32_t slot = 1; slot <= fileNum_ + 1; ++slot) FileLoad(slot);
    return true;
}

// Refused system data goes to save00.bak, the earlier refusals move up to save00.1.bak ...
// save00.<BUP_BACKUPS - 1>.bak (as far as the first free name), and only when every name is
// taken is the oldest removed.
bool CqBup::KeepRefused(const char* name) {
    auto backup = [](int i, char* out, size_t size) {
        if (i == 0) std::snprintf(out, size, "save00.bak");
        else std::snprintf(out, size, "save00.%d.bak", i);
    };
    char from[PATH_SIZE], to[PATH_SIZE];
    int free = 0;
    // Stops at the first unused name, so only the backups below it have to move.
    for (; free < BUP_BACKUPS; ++free) {
        backup(free, to, sizeof to);
        if (GetFileAttributesA(to) == INVALID_FILE_ATTRIBUTES) break;
    }
    if (free == BUP_BACKUPS) {
        // With each name in use, the last one is deleted to make room for the shift.
        free = BUP_BACKUPS - 1;
        backup(free, to, sizeof to);
        if (!DeleteFileA(to)) return false;
    }
    // Moves from the highest number down, because a move without the replace flag fails on an
    // existing target. With save00.bak and save00.1.bak present, free is 2: .1 goes to .2, .bak
    // goes to .1, and .bak is free for the refused file.
    for (int i = free; i > 0; --i) {
        backup(i - 1, from, sizeof from);
        backup(i, to, sizeof to);
        if (!MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH)) return false;
    }
    backup(0, to, sizeof to);
    return MoveFileExA(name, to, MOVEFILE_WRITE_THROUGH) != 0;
}

// The name has no folder, so files are in the current one. With fileNum_ at 20, slot 7 is
// save07.dat and slot 21 is save_q.dat. On a bad slot out is left as an empty string.
bool CqBup::MakeFileName(int32_t slot, char* out, size_t outSize) const {
    if (!out || outSize == 0) return false;
    out[0] = 0;
    if (!ValidSlot(slot)) return false;
    const int n = slot == fileNum_ + 1 ? std::snprintf(out, outSize, "save_q.dat")
                                       : std::snprintf(out, outSize, "save%02d.dat", slot);
    // A name cut short by a small buffer counts as a failure.
    return n > 0 && size_t(n) < outSize;
}

// INSTALL is "YYYYMMDDhhmmsscc" in local time. The id is the moment of the day it names, in
// hundredths of a second: ((hh * 60 + mm) * 60 + ss) * 100 + cc. A character that is not a
// digit counts as 0, so a stamp that is missing or short gives a stable id as well.
uint32_t CqBup::GetInstallId() {
    const char* s = qgapp.szInstall;
    const size_t len = strnlen(s, sizeof qgapp.szInstall);
    auto pair = [&](size_t at) -> uint32_t {
        uint32_t v = 0;
        for (size_t i = at; i < at + 2; ++i) {
            const char c = i < len ? s[i] : '0';
            v = v * 10 + (c >= '0' && c <= '9' ? uint32_t(c - '0') : 0);
        }
        return v;
    };
    // Only characters 8 to 15 count. A stamp ending in 12304550 gives ((12 * 60 + 30) * 60 + 45) *
    // 100 + 50 = 4504550.
    return ((pair(8) * 60 + pair(10)) * 60 + pair(12)) * 100 + pair(14);
}

// Each word is multiplied by its index and the sum wraps at 32 bits. Word 0 is left out, and so
// are bytes behind the last whole word. The weights make order count: 5, 7 in words 1 and 2 give
// 19, while 7, 5 give 17.
uint32_t CqBup::Checksum(const uint8_t* record, size_t size) {
    // Zero words add nothing, and a record is mostly zero: a block whose bytes all equal
    // their neighbour and start with 0 is passed over in one comparison.
    constexpr size_t kBlockWords = 1024;
    uint32_t sum = 0;
    const size_t words = size / 4;
    for (size_t i = 1; i < words;) {
        const uint8_t* p = record + 4 * i;
        const size_t n = std::min(kBlockWords, words - i);
        // Comparing the block with itself shifted by one byte shows that all bytes are equal, and
        // the first is 0. The length 4 * n - 1 keeps the shifted side inside the block.
        if (p[0] == 0 && std::memcmp(p, p + 1, 4 * n - 1) == 0) {
            i += n;
            continue;
        }
        for (const size_t end = i + n; i < end; ++i) sum += GetLE32(record + 4 * i) * uint32_t(i);
    }
    return sum;
}

void CqBup::Stamp(uint8_t* record, size_t size) const {
    // The id is written before the sum is taken, so that the sum describes the record as it goes
    // to the file.
    PutLE32(record + BUP_INSTALL, GetInstallId());
    PutLE32(record + BUP_CHECKSUM, Checksum(record, size));
}

// Expects the record exactly as decoded. Anything that changes it, such as the date texts, has to
// wait until this has passed.
bool CqBup::Verify(const uint8_t* record, size_t size) const {
    const uint32_t install = GetInstallId();
    const uint32_t file = GetLE32(record + BUP_INSTALL);
    // A save made under a different install stamp is refused even if its contents are intact.
    if (file != install) {
        ErrorBox("dwInstall=%d file=%d", int(install), int(file));
        return false;
    }
    const uint32_t stored = GetLE32(record + BUP_CHECKSUM);
    const uint32_t computed = Checksum(record, size);
    if (stored != computed) {
        ErrorBox("check sum error (%d, %d)", int(stored), int(computed));
        return false;
    }
    return true;
}

// All numbered game slots share the one buffer game_, so what it holds lasts only until the next
// save or load of another slot. The system and quick records have their own.
uint8_t* CqBup::Record(int32_t slot) const {
    if (!ValidSlot(slot)) return nullptr;
    if (slot == 0) return system_;
    if (slot == fileNum_ + 1) return quick_;
    return game_;
}

// Null for slot 0 and for the quick save, whose status is kept in its own record.
uint8_t* CqBup::CacheEntry(int32_t slot) const {
    if (!cache_ || slot < 1 || slot > fileNum_) return nullptr;
    return cache_ + cacheEntry_ * size_t(slot - 1);
}

// Copies live state into the slot's record, so stamping and reloading work on the copy and leave
// the live buffer alone.
void CqBup::PackRecord(int32_t slot) {
    uint8_t* record = Record(slot);
    if (!record) return;
    std::memcpy(record, slot == 0 ? liveSystem_ : liveGame_, RecordSize(slot));
    // The status word describes the last load in this run, so it is cleared rather than saved.
    PutLE32(record + BUP_STATUS, 0);
}

// The reverse of PackRecord. It takes whatever the record holds, so callers check the load status
// first.
void CqBup::UnpackRecord(int32_t slot) {
    const uint8_t* record = Record(slot);
    if (!record) return;
    std::memcpy(slot == 0 ? liveSystem_ : liveGame_, record, RecordSize(slot));
}

// The stream goes to a new file beside the old one, is read back and compared, and only
// then replaces the old file; a failure on the way leaves the old file as it was.
int32_t CqBup::FileSave(int32_t slot) {
    char name[PATH_SIZE], temp[PATH_SIZE];
    uint8_t* record = Record(slot);
    if (!record || !MakeFileName(slot, name, sizeof name)) return BUP_IO_ERROR;
    if (std::snprintf(temp, sizeof temp, "%s.new", name) >= int(sizeof temp)) return BUP_IO_ERROR;
    const size_t size = RecordSize(slot);
    // Stamping changes the record, so it has to come before packing.
    Stamp(record, size);

    // Room for the worst case, because Encode is given no output size.
    const int64_t bound = CqCmpRH::Bound(int64_t(size));
    uint8_t* packed = bound > 0 && bound <= MEM_MAX_SIZE ? static_cast<uint8_t*>(MemAlloc(int32_t(bound), "CqBup::Encode"))
                                                          : nullptr;
    if (!packed) return BUP_PACK_FAILED;
    CqCmpRH coder;
    const int32_t packedSize = coder.Encode(record, int32_t(size), packed);
    int32_t status = packedSize > 0 ? BUP_LOADED : BUP_PACK_FAILED;

    if (status == BUP_LOADED) {
        // Replacing a read-only file by a move fails on Windows, so the attribute is cleared
        // beforehand.
        const DWORD attr = GetFileAttributesA(name);
        if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_READONLY) &&
            !SetFileAttributesA(name, attr & ~FILE_ATTRIBUTE_READONLY)) {
            status = BUP_IO_ERROR;
        }
    }
    bool made = false;
    if (status == BUP_LOADED) {
        // CREATE_ALWAYS also overwrites a .new file left by an interrupted save.
        HANDLE h = CreateFileA(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            status = BUP_IO_ERROR;
        } else {
            // Remembers that this call made the temporary file, so the clean-up deletes it only in
            // that case.
            made = true;
            DWORD written = 0;
            // The flush pushes the data to disk before the file may take the place of the old
            // save.
            if (!WriteFile(h, packed, DWORD(packedSize), &written, nullptr) || !FlushFileBuffers(h)) {
                ErrorBox("WriteFile'%s' failed (in CqBup::FileSave)", name);
                status = BUP_IO_ERROR;
            } else if (written != DWORD(packedSize)) {
                ErrorBox("lActual != lCmpSize (in CqBup::FileSave)");
                status = BUP_IO_ERROR;
            }
            if (!CloseHandle(h)) status = BUP_IO_ERROR;
        }
    }
    if (status == BUP_LOADED) {
        std::vector<uint8_t> back;
        // The limit is the packed size, so a file that came out longer fails here as well.
        if (ReadWhole(temp, &back, size_t(packedSize), nullptr) != BUP_LOADED || back.size() != size_t(packedSize) ||
            std::memcmp(back.data(), packed, back.size()) != 0) {
            ErrorBox("WriteFile'%s' failed (in CqBup::FileSave)", name);
            status = BUP_IO_ERROR;
        }
    }
    // The old save is touched only at this step, once the new file is known to match.
    if (status == BUP_LOADED && !MoveFileExA(temp, name, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        status = BUP_IO_ERROR;
    if (status != BUP_LOADED && made) DeleteFileA(temp);
    MemFree(&packed);
    return status;
}

int32_t CqBup::FileLoad(int32_t slot) {
    char name[PATH_SIZE];
    // For a numbered slot this is the shared game_ buffer, so its former contents are lost even
    // when the load fails.
    uint8_t* record = Record(slot);
    if (!record || !MakeFileName(slot, name, sizeof name)) return BUP_IO_ERROR;
    const size_t size = RecordSize(slot);

    std::vector<uint8_t> packed;
    SYSTEMTIME time{};
    // The largest stream a record of this size can pack to; a longer file cannot be a save.
    const size_t limit = size_t(std::min<int64_t>(CqCmpRH::Bound(int64_t(size)), MEM_MAX_SIZE));
    int32_t status = ReadWhole(name, &packed, limit, &time);
    if (status == BUP_LOADED) {
        CqCmpRH coder;
        if (coder.Decode(packed.data(), int32_t(packed.size()), record, int32_t(size)) == CMP_FAILED)
            status = BUP_UNPACK_FAILED;
        else if (!Verify(record, size))
            status = BUP_REFUSED;
    }
    // A decoded record fills the whole slot; nothing of a refused one is ever used.
    if (status != BUP_LOADED) std::memset(record, 0, size);
    if (status == BUP_LOADED) {
        // Stores the file's local write time as eight 16-bit words in SYSTEMTIME order. This and
        // the changes below come after Verify, since they would upset the checksum.
        uint8_t* t = record + BUP_FILE_TIME;
        const WORD parts[8] = {time.wYear, time.wMonth, time.wDayOfWeek, time.wDay,
                               time.wHour, time.wMinute, time.wSecond, time.wMilliseconds};
        for (int i = 0; i < 8; ++i) PutLE16(t + 2 * i, parts[i]);
        // Date texts come from the file's time, so copying a save in a way that alters its write
        // time alters the date shown.
        if (slot != 0) WriteDateTexts(record + BUP_INFO, time);
        // The simple edition has no screen effects: a game save never turns them on there.
        if (slot != 0 && CurrentEdition() == Edition::Simple) {
            uint8_t* flags = Word(record + BUP_SETTINGS, BUP_SET_FLAGS);
            PutLE32(flags, GetLE32(flags) & ~uint32_t{SF_SCREEN_EFFECTS});
        }
    }
    // Written after the wipe above, so a failed slot has zeros everywhere except its status.
    PutLE32(record + BUP_STATUS, uint32_t(status));
    // Done for failures too: the slot then shows empty info and its error status.
    if (uint8_t* entry = CacheEntry(slot)) {
        PutLE32(entry, uint32_t(status));
        std::memcpy(entry + 4, record + BUP_INFO, BUP_INFO_SIZE);
        if (imageHold_) std::memcpy(entry + 4 + BUP_INFO_SIZE, record + BUP_THUMB, size_t(BUP_THUMB_PIXELS) * 4);
    }
    return status;
}

// Writes what the live buffers hold at this moment; the capture methods must have run before it.
bool CqBup::Save(int32_t slot) {
    if (!ValidSlot(slot) || !Record(slot)) return false;
    PackRecord(slot);
    if (const int32_t status = FileSave(slot); status != BUP_LOADED) {
        // The slot reads as failed until a save or load of it succeeds; its old file stays.
        if (uint8_t* entry = CacheEntry(slot)) PutLE32(entry, uint32_t(status));
        // The quick save has no cache entry, so GetStatus reads its status from the record.
        if (slot == fileNum_ + 1) PutLE32(quick_ + BUP_STATUS, uint32_t(status));
        ErrorBox("FileSave '%d' failed (in CqBup::Save)", slot);
        return false;
    }
    // Reading the file back fills the cache with the new info, date and thumbnail, and proves that
    // the save can be loaded.
    if (FileLoad(slot) != BUP_LOADED) {
        ErrorBox("FileLoad '%d' failed (in CqBup::Save)", slot);
        return false;
    }
    return true;
}

// Changes the live buffers only on success. The engine itself is not touched; the caller follows
// up with RestoreState and ApplySettings.
bool CqBup::Load(int32_t slot) {
    if (!ValidSlot(slot) || !Record(slot)) return false;
    const int32_t status = FileLoad(slot);
    if (status == BUP_REFUSED) {
        ErrorBox("Data is destroyed.");
        return false;
    }
    if (status != BUP_LOADED) {
        ErrorBox("load error.");
        return false;
    }
    UnpackRecord(slot);
    return true;
}

void CqBup::CaptureState(int32_t kind) {
    // One test covers both live buffers, because Initialize allocates them together.
    if (!liveSystem_) return;
    const CqBupLinks& links = Links();
    // Kind 0 captures the script part of the system data only; any other kind captures script,
    // sound and display for a game save.
    if (kind == 0) {
        if (links.TaskSave) links.TaskSave(liveSystem_ + BUP_BODY, BUP_SCRIPT_SYSTEM_SIZE, 0);
        return;
    }
    if (links.TaskSave) links.TaskSave(liveGame_ + BUP_BODY, BUP_SCRIPT_GAME_SIZE, 1);
    if (links.SoundSave) links.SoundSave(liveGame_ + BUP_SOUND, BUP_SOUND_SIZE);
    if (links.DisplaySave) links.DisplaySave(liveGame_ + BUP_DISPLAY, BUP_DISPLAY_SIZE);
}

// Must match CaptureState area for area, with the same offsets and sizes. It reads the live
// buffer, so Load or UnpackRecord comes first.
void CqBup::RestoreState(int32_t kind) {
    if (!liveSystem_) return;
    const CqBupLinks& links = Links();
    if (kind == 0) {
        if (links.TaskLoad) links.TaskLoad(liveSystem_ + BUP_BODY, BUP_SCRIPT_SYSTEM_SIZE, 0);
        return;
    }
    if (links.TaskLoad) links.TaskLoad(liveGame_ + BUP_BODY, BUP_SCRIPT_GAME_SIZE, 1);
    if (links.SoundLoad) links.SoundLoad(liveGame_ + BUP_SOUND, BUP_SOUND_SIZE);
    if (links.DisplayLoad) links.DisplayLoad(liveGame_ + BUP_DISPLAY, BUP_DISPLAY_SIZE);
}

// System data has no settings area, so kind 0 does nothing. The values reach a file with the next
// Save of a game slot.
void CqBup::CaptureSettings(int32_t kind) {
    if (kind == 0 || !liveGame_) return;
    uint8_t* s = liveGame_ + BUP_SETTINGS;
    // The menu handles are addresses of this run: they are written as 0.
    PutLE32(Word(s, BUP_SET_MENU), 0);
    PutLE32(Word(s, BUP_SET_MENU + 1), 0);
    PutLE32(Word(s, BUP_SET_FLAGS), qgapp.dwFlags);
    PutLE32(Word(s, BUP_SET_MASK), qgapp.dwMenuMask);
    PutLE32(Word(s, BUP_SET_SPEED), uint32_t(qgapp.nTextSpeed));
    PutLE32(Word(s, BUP_SET_FRAME), uint32_t(qgapp.nFrameMode));
    PutFont(Word(s, BUP_SET_FONT), qgapp.lfText);
    // Three consecutive words, one per volume, read back in the same order by ApplySettings.
    for (int i = 0; i < 3; ++i) PutLE32(Word(s, BUP_SET_VOLUME + i), uint32_t(qgapp.nVolume[i]));
    uint8_t* w = liveGame_ + BUP_WINDOW;
    PutLE32(w + 0, uint32_t(qgapp.rcWindow.left));
    PutLE32(w + 4, uint32_t(qgapp.rcWindow.top));
    PutLE32(w + 8, uint32_t(qgapp.rcWindow.right));
    PutLE32(w + 12, uint32_t(qgapp.rcWindow.bottom));
    PutLE32(w + 16, uint32_t(qgapp.nWindowPad));
}

// Values that come from a file are taken only when the engine can use them; the rest keep
// their current values.
void CqBup::ApplySettings(int32_t kind) {
    if (kind == 0 || !liveGame_) return;
    uint8_t* s = liveGame_ + BUP_SETTINGS;
    // These two flags describe the window as it is now, so the current values win over the saved
    // ones.
    const uint32_t kept = SF_WINDOWED | SF_MENU_OPEN;
    const uint32_t saved = GetLE32(Word(s, BUP_SET_FLAGS));
    // Compared before dwFlags is replaced. The windowed bit itself is not changed here;
    // ToggleWindowed is called to bring about the difference.
    const bool toggle = (saved & SF_WINDOWED) != (qgapp.dwFlags & SF_WINDOWED);
    qgapp.dwFlags = (saved & ~kept) | (qgapp.dwFlags & kept);
    qgapp.dwMenuMask = GetLE32(Word(s, BUP_SET_MASK));
    const int32_t speed = int32_t(GetLE32(Word(s, BUP_SET_SPEED)));
    // Out-of-range speeds are dropped, whereas the volumes below are clamped: 5 becomes 0 and
    // -20000 becomes -10000.
    if (speed >= 1 && speed <= 3) qgapp.nTextSpeed = speed;
    const int32_t frame = int32_t(GetLE32(Word(s, BUP_SET_FRAME)));
    if (FrameModeValid(frame)) qgapp.nFrameMode = frame;
    const LOGFONTA font = GetFont(Word(s, BUP_SET_FONT));
    if (FontUsable(font)) qgapp.lfText = font;
    for (int i = 0; i < 3; ++i)
        qgapp.nVolume[i] = std::clamp(int32_t(GetLE32(Word(s, BUP_SET_VOLUME + i))), -10000, 0);
    const uint8_t* w = liveGame_ + BUP_WINDOW;
    const RECT rc{LONG(GetLE32(w)), LONG(GetLE32(w + 4)), LONG(GetLE32(w + 8)), LONG(GetLE32(w + 12))};
    if (RectUsable(rc)) qgapp.rcWindow = rc;

    const CqBupLinks& links = Links();
    // Comes after all settings are in place. Only one of the two calls is made: a change of window
    // mode or a plain reset.
    if (toggle) {
        if (links.ToggleWindowed) links.ToggleWindowed();
    } else if (links.ResetDevice) {
        links.ResetDevice(1);
    }
}

// Finds a whole-number step between sampled screen pixels and the size that results. For an 800 x
// 600 screen and a configured width of 160 the step is 5 and the size 160 x 120, if that fits the
// area. The outputs are written only on success.
bool CqBup::ThumbSize(int32_t* w, int32_t* h, int32_t* step) {
    const int32_t sx = qgapp.Config.nBupImageW;
    if (sx <= 0 || qgapp.nScreenW <= 0 || qgapp.nScreenH <= 0) return false;
    // Division rounds down, so the thumbnail can be wider than configured: 800 / 150 gives step 5
    // and width 160.
    const int32_t st = qgapp.nScreenW / sx;
    if (st < 1) return false;  // thumbnail wider than the screen
    int32_t tw = qgapp.nScreenW / st;
    int32_t th = qgapp.nScreenH / st;
    if (tw > BUP_THUMB_PIXELS) tw = BUP_THUMB_PIXELS;
    // The product is taken in 64 bits to avoid overflow. Rows are cut from the height until width
    // times height fits the stored area.
    if (int64_t(tw) * th > BUP_THUMB_PIXELS) th = BUP_THUMB_PIXELS / tw;  // clipped to the area
    if (tw < 1 || th < 1) return false;
    *w = tw;
    *h = th;
    *step = st;
    return true;
}

void CqBup::CaptureImage(int32_t kind) {
    int32_t w = 0, h = 0, step = 0;
    if (kind == 0 || !liveGame_ || !ThumbSize(&w, &h, &step)) return;
    const CqBupLinks& links = Links();
    if (!links.TargetImage) return;
    std::vector<uint32_t> pixels(size_t(w) * size_t(h), 0);
    // If the picture cannot be taken, the live thumbnail stays as it was.
    if (!links.TargetImage(pixels.data(), w, h, step)) return;
    uint8_t* thumb = liveGame_ + BUP_THUMB;
    // Rows follow each other without padding, w pixels each. The width is not stored, so DrawImage
    // must work out the same size to show the picture properly.
    for (size_t i = 0; i < pixels.size(); ++i) PutLE32(thumb + 4 * i, pixels[i]);
}

void CqBup::SetComments(int32_t kind, const char* text1, const char* text2, const char* text3, const char* text4) {
    if (kind == 0 || !liveGame_) return;
    const char* texts[4] = {text1, text2, text3, text4};
    for (int i = 0; i < 4; ++i) {
        // A null text leaves that comment unchanged, so a caller can set just some of the four.
        if (!texts[i]) continue;
        char* field = reinterpret_cast<char*>(liveGame_ + BUP_INFO + BUP_INFO_COMMENT + i * BUP_COMMENT_SIZE);
        CopyText(field, BUP_COMMENT_SIZE, texts[i]);
    }
}

void CqBup::DrawImage(int32_t slot, int32_t id, const int32_t rect[4]) {
    // Slot 0 has no picture. Negative slots mean the live game state.
    if (slot == 0 || slot > fileNum_ + 1 || !liveGame_ || !rect) return;
    int32_t w = 0, h = 0, step = 0;
    const CqBupLinks& links = Links();
    if (!links.PutPixels || !ThumbSize(&w, &h, &step)) return;
    const uint8_t* thumb = nullptr;
    if (slot == fileNum_ + 1) {
        thumb = quick_ + BUP_THUMB;
    } else if (slot < 1) {
        thumb = liveGame_ + BUP_THUMB;
    } else if (imageHold_) {
        // With images held the picture comes from memory. The entry exists because the slot is
        // between 1 and fileNum_ and the buffers are allocated.
        thumb = CacheEntry(slot) + 4 + BUP_INFO_SIZE;
    } else {
        // Without held images the file is read on each draw, which overwrites game_. If that fails
        // the record is wiped, and the picture is all zero pixels.
        FileLoad(slot);
        thumb = game_ + BUP_THUMB;
    }
    std::vector<uint32_t> pixels(size_t(w) * size_t(h));
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = GetLE32(thumb + 4 * i);
    links.PutPixels(id, rect, pixels.data(), w, h);
}

// which 0 to 3 are the comments, 4 the year, and 5 to 9 month, day, hour, minute and second. A
// negative slot reads the live state.
bool CqBup::GetInfoText(int32_t slot, int32_t which, char* out, size_t outSize) {
    if (!out || outSize == 0) return false;
    if (slot == 0 || slot > fileNum_ + 1 || which < 0 || which > 9 || !liveGame_) return false;
    const uint8_t* info = nullptr;
    if (slot == fileNum_ + 1)
        info = quick_ + BUP_INFO;
    else if (slot < 0)
        info = liveGame_ + BUP_INFO;
    else
        info = CacheEntry(slot) + 4;
    if (!info) return false;
    if (which <= 3) {
        CopyField(out, outSize, info + BUP_INFO_COMMENT + size_t(which) * BUP_COMMENT_SIZE, BUP_COMMENT_SIZE);
    } else if (which == 4) {
        CopyField(out, outSize, info + BUP_INFO_YEAR, BUP_INFO_MONTH);
    } else {
        // which 6 gives index 1, the second two-digit field, which is the day.
        CopyField(out, outSize, info + BUP_INFO_MONTH + size_t(which - 5) * BUP_INFO_DATE_FIELD, BUP_INFO_DATE_FIELD);
    }
    return true;
}

// Answers from memory with the result of the last save or load of the slot. Slot 0 and slots out
// of range give BUP_IO_ERROR, as does a call before Initialize.
int32_t CqBup::GetStatus(int32_t slot) const {
    if (slot < 1 || slot > fileNum_ + 1 || !quick_) return BUP_IO_ERROR;
    if (slot == fileNum_ + 1) return int32_t(GetLE32(quick_ + BUP_STATUS));
    return int32_t(GetLE32(CacheEntry(slot)));
}
