// D3DXCreateTextureFromFileA: BMP, PNG (libpng) and JPEG (libjpeg) pictures as A8R8G8B8.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "platform/d3dx/mesh.h"
#include "platform/win32/kernel.h"

namespace {

// Each decoder checks both sides against this before sizing its output, so a picture needs at most
// 4096 * 4096 * 4 bytes, or 64 MiB.
constexpr uint32_t MAX_SIDE = 4096;
constexpr DWORD MAX_FILE = 64u << 20;

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> argb;  // top row first
};

// The top byte is widened to unsigned before the shift, since shifting it as an int could reach
// the sign bit. The caller must ensure four readable bytes.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

bool DecodeBmp(const std::vector<uint8_t>& f, Picture* out) {
    // 54 is the 14-byte file header plus a 40-byte info header, which covers every fixed offset
    // read below.
    if (f.size() < 54 || f[0] != 'B' || f[1] != 'M') return false;
    uint32_t dataAt = Le32(&f[10]), header = Le32(&f[14]);
    auto width = static_cast<int32_t>(Le32(&f[18])), height = static_cast<int32_t>(Le32(&f[22]));
    uint32_t bits = f[28] | f[29] << 8, compression = Le32(&f[30]), colours = Le32(&f[46]);
    // A negative height marks rows stored top first. INT32_MIN is refused because negating it
    // would overflow.
    if (header < 40 || compression != 0 || width <= 0 || height == 0 || height == INT32_MIN) return false;
    bool topDown = height < 0;
    uint32_t h = static_cast<uint32_t>(topDown ? -height : height), w = static_cast<uint32_t>(width);
    if (w > MAX_SIDE || h > MAX_SIDE || (bits != 8 && bits != 24 && bits != 32)) return false;
    // Stored rows are padded to a multiple of four bytes: a 24-bit row 3 pixels wide takes 9 bytes
    // and is stored as 12.
    size_t pitch = (static_cast<size_t>(w) * bits / 8 + 3) & ~size_t{3};
    // Testing dataAt first keeps the subtraction from wrapping. Past this check, every row read in
    // the loop lies inside the file.
    if (dataAt > f.size() || pitch * h > f.size() - dataAt) return false;
    // Entries the file doesn't supply stay opaque black, so any 8-bit index is valid.
    std::vector<uint32_t> palette(256, 0xFF000000u);
    if (bits == 8) {
        if (colours == 0 || colours > 256) colours = 256;
        size_t at = 14 + static_cast<size_t>(header);
        for (uint32_t i = 0; i < colours && at + 4 * i + 4 <= f.size(); ++i)
            palette[i] = 0xFF000000u | (Le32(&f[at + 4 * i]) & 0xFFFFFF);
    }
    out->width = w, out->height = h;
    out->argb.resize(static_cast<size_t>(w) * h);
    for (uint32_t y = 0; y < h; ++y) {
        // Bottom-up files are flipped here: with h = 3, output row 0 comes from stored row 2.
        const uint8_t* row = &f[dataAt + pitch * (topDown ? y : h - 1 - y)];
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t c;
            if (bits == 8) {
                c = palette[row[x]];
            } else {
                const uint8_t* p = row + x * (bits / 8);
                // The fourth byte of a 32-bit pixel is ignored and the result is opaque.
                c = 0xFF000000u | p[2] << 16 | p[1] << 8 | p[0];
            }
            out->argb[static_cast<size_t>(y) * w + x] = c;
        }
    }
    return true;
}

bool DecodePng(const std::vector<uint8_t>& f, Picture* out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, f.data(), f.size())) return false;
    if (image.width == 0 || image.height == 0 || image.width > MAX_SIDE || image.height > MAX_SIDE) {
        png_image_free(&image);
        return false;
    }
    // Must be set between the begin and finish calls; libpng converts other layouts to it. Unlike
    // the other two decoders, this one keeps the file's alpha.
    image.format = PNG_FORMAT_BGRA;  // little-endian A8R8G8B8
    out->width = image.width, out->height = image.height;
    out->argb.resize(static_cast<size_t>(image.width) * image.height);
    if (!png_image_finish_read(&image, nullptr, out->argb.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    return true;
}

// mgr must stay the first member, because error_exit casts the library's pointer to it back to
// JpegError.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

bool DecodeJpeg(const std::vector<uint8_t>& f, Picture* out) {
    jpeg_decompress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.mgr);
    // libjpeg doesn't expect error_exit to return, and its default ends the process. The jump
    // turns a decoding error into a false result.
    error.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); };
    error.mgr.output_message = [](j_common_ptr) {};
    // Nothing with a destructor lives between setjmp and the decode's end.
    std::vector<uint8_t>* row = new std::vector<uint8_t>;
    // Reached a second time, with a nonzero value, when error_exit jumps. The row pointer isn't
    // reassigned after setjmp, so it is still valid to delete here.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        delete row;
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, f.data(), static_cast<unsigned long>(f.size()));
    jpeg_read_header(&info, TRUE);
    if (info.image_width == 0 || info.image_height == 0 || info.image_width > MAX_SIDE ||
        info.image_height > MAX_SIDE) {
        jpeg_destroy_decompress(&info);
        delete row;
        return false;
    }
    // jpeg_read_header picks a default colour space, so this override has to come after it and
    // before the decompressor starts. It guarantees the three bytes per pixel that row is sized
    // for.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    out->width = info.output_width, out->height = info.output_height;
    out->argb.resize(static_cast<size_t>(out->width) * out->height);
    row->resize(static_cast<size_t>(out->width) * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {row->data()};
        // Taken before the read, which advances output_scanline.
        uint32_t y = info.output_scanline;
        jpeg_read_scanlines(&info, rows, 1);
        for (uint32_t x = 0; x < out->width; ++x) {
            const uint8_t* p = row->data() + 3 * x;
            out->argb[static_cast<size_t>(y) * out->width + x] = 0xFF000000u | p[0] << 16 | p[1] << 8 | p[2];
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    delete row;
    return true;
}

// An empty file succeeds with no bytes and is left for the decoders to reject; an oversized file
// or a short read fails.
bool ReadWhole(LPCSTR name, std::vector<uint8_t>* out) {
    HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD size = GetFileSize(h, nullptr);
    bool ok = size != INVALID_FILE_SIZE && size <= MAX_FILE;
    if (ok) {
        out->resize(size);
        DWORD read = 0;
        ok = size == 0 || (ReadFile(h, out->data(), size, &read, nullptr) && read == size);
    }
    CloseHandle(h);
    return ok;
}

}  // namespace

// Once the arguments pass, *texture stays null on every failure. On success the caller owns the
// reference.
HRESULT D3DXCreateTextureFromFileA(IDirect3DDevice8* device, LPCSTR file, IDirect3DTexture8** texture) {
    if (!device || !file || !texture) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    std::vector<uint8_t> bytes;
    if (!ReadWhole(file, &bytes)) return D3DERR_NOTFOUND;
    Picture pic;
    // The first decoder to succeed wins. A failed one may leave pic partly filled, but the next
    // overwrites its size and pixels.
    if (!DecodeBmp(bytes, &pic) && !DecodePng(bytes, &pic) && !DecodeJpeg(bytes, &pic)) return D3DXERR_INVALIDDATA;
    IDirect3DTexture8* t = nullptr;
    HRESULT hr = device->CreateTexture(pic.width, pic.height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t);
    if (FAILED(hr)) return hr;
    D3DLOCKED_RECT l;
    hr = t->LockRect(0, &l, nullptr, 0);
    if (FAILED(hr)) {
        t->Release();
        return hr;
    }
    // Copied row by row because the texture's pitch can be larger than 4 * width.
    for (uint32_t y = 0; y < pic.height; ++y)
        std::memcpy(static_cast<uint8_t*>(l.pBits) + static_cast<size_t>(y) * static_cast<size_t>(l.Pitch),
                    &pic.argb[static_cast<size_t>(y) * pic.width], 4 * static_cast<size_t>(pic.width));
    t->UnlockRect(0);
    *texture = t;
    return S_OK;
}
