/*
 * Turns .x text into token-coded binary, and packs a whole .x file into deflate blocks. The binary
 * writer walks the text once and holds numbers back in a run, because a list is written with its
 * kind and count ahead of its values; the next token that isn't a number or a separator, or the
 * end of the text, writes the run out. Compression works on finished bytes of either kind, so the
 * output of the first step can be fed to the second. Both write integers low byte first and keep
 * the 16-byte header uncompressed.
 */
#include "tests/support/XWriter.h"

#include <zlib.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace pavo::test {
namespace {

// Only the low 16 bits are written, so a larger value loses its top without an error.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Gives the token number of a reserved word, or 0 for an ordinary name. The table order is the
// numbering: WORD is 40, FLOAT 42 and CSTRING 51, so an entry can't be moved. The match is
// case-sensitive.
int TypeToken(const std::string& s) {
    static const char* const types[] = {"WORD",  "DWORD",  "FLOAT", "DOUBLE", "CHAR",    "UCHAR",
                                        "SWORD", "SDWORD", "VOID",  "LPSTR",  "UNICODE", "CSTRING"};
    for (int i = 0; i < 12; ++i)
        if (s == types[i]) return 40 + i;
    if (s == "template") return 31;
    if (s == "array") return 52;
    return 0;
}

}  // namespace

std::vector<uint8_t> XToBinary(const std::string& text, bool doubles) {
    if (text.size() < 16) throw std::runtime_error("no header");
    // The first 8 header bytes stay as they are; the next 4 name the encoding and the last 4 the
    // float width in bits.
    std::vector<uint8_t> out(text.begin(), text.begin() + 16);
    std::memcpy(out.data() + 8, "bin ", 4);
    std::memcpy(out.data() + 12, doubles ? "0064" : "0032", 4);
    size_t i = 16;
    const size_t n = text.size();
    std::vector<double> run;
    bool runReal = false;
    auto flush = [&] {
        if (run.empty()) return;
        // A lone integer is token 3 with no count, while two or more become token 6 with a count.
        // "3;0,1,2;" is one run, so it gives 6, count 4, then 3, 0, 1, 2.
        if (!runReal && run.size() == 1) {
            Put16(out, 3);
            // Going through int64_t keeps values above 2147483647, so 4294967295 is written as
            // FFFFFFFF.
            Put32(out, static_cast<uint32_t>(static_cast<int64_t>(run[0])));
        } else {
            Put16(out, runReal ? 7 : 6);
            Put32(out, static_cast<uint32_t>(run.size()));
            for (double v : run) {
                if (!runReal) {
                    Put32(out, static_cast<uint32_t>(static_cast<int64_t>(v)));
                } else if (doubles) {
                    uint8_t b[8];
                    std::memcpy(b, &v, 8);
                    out.insert(out.end(), b, b + 8);
                } else {
                    float f = static_cast<float>(v);
                    uint8_t b[4];
                    std::memcpy(b, &f, 4);
                    out.insert(out.end(), b, b + 4);
                }
            }
        }
        run.clear();
        runReal = false;
    };
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // White space and comments don't flush, so a list spread over several lines stays one run.
        if (std::isspace(c)) {
            ++i;
        } else if (c == '#' || (c == '/' && i + 1 < n && text[i + 1] == '/')) {
            while (i < n && text[i] != '\n') ++i;
        } else if (std::isdigit(c) || c == '-' || c == '+' || c == '.') {
            size_t j = i;
            bool real = false;
            while (j < n && (std::isdigit(static_cast<unsigned char>(text[j])) || std::strchr("+-.eE", text[j]))) {
                real |= text[j] == '.' || text[j] == 'e' || text[j] == 'E';
                ++j;
            }
            double v = std::strtod(text.substr(i, j - i).c_str(), nullptr);
            // A fraction or a sign makes the whole run a float list; the reader takes integers from it.
            runReal |= real || v < 0;
            run.push_back(v);
            i = j;
        } else if ((c == ',' || c == ';') && !run.empty()) {
            ++i;  // separators inside a run of numbers are not written
        } else {
            // The pending numbers have to go out before this token to keep the order of the text.
            flush();
            if (c == '"') {
                size_t j = text.find('"', i + 1);
                std::string s = text.substr(i + 1, j - i - 1);
                // A string is token 2, its length, its bytes and a closing 32-bit 20, the number
                // the semicolon has below. Backslashes are copied as they stand.
                Put16(out, 2);
                Put32(out, static_cast<uint32_t>(s.size()));
                out.insert(out.end(), s.begin(), s.end());
                Put32(out, 20);
                i = j + 1;
            } else if (c == '<') {
                size_t j = text.find('>', i);
                std::string g = text.substr(i + 1, j - i - 1);
                std::string hex;
                for (char h : g)
                    if (h != '-') hex += h;
                auto byte = [&](size_t k) { return static_cast<uint8_t>(std::strtoul(hex.substr(2 * k, 2).c_str(), nullptr, 16)); };
                // The first three groups are written as integers, low byte first, and the last
                // eight bytes in text order: <00112233-4455-6677-8899-AABBCCDDEEFF> gives 33 22 11
                // 00 55 44 77 66 88 99 and so on.
                Put16(out, 5);
                Put32(out, static_cast<uint32_t>(std::strtoul(hex.substr(0, 8).c_str(), nullptr, 16)));
                Put16(out, static_cast<uint32_t>(std::strtoul(hex.substr(8, 4).c_str(), nullptr, 16)));
                Put16(out, static_cast<uint32_t>(std::strtoul(hex.substr(12, 4).c_str(), nullptr, 16)));
                for (size_t k = 8; k < 16; ++k) out.push_back(byte(k));
                i = j + 1;
            } else if (std::isalpha(c) || c == '_') {
                size_t j = i;
                while (j < n && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_' || text[j] == '-')) ++j;
                std::string name = text.substr(i, j - i);
                if (int t = TypeToken(name)) {
                    Put16(out, static_cast<uint32_t>(t));
                } else {
                    Put16(out, 1);
                    Put32(out, static_cast<uint32_t>(name.size()));
                    out.insert(out.end(), name.begin(), name.end());
                }
                i = j;
            } else {
                // The position gives the token: { is 10, } is 11 and ; is 20. The < and . are
                // taken by earlier branches but must stay here to keep the later numbers right.
                static const char puncts[] = "{}()[]<>.,;";
                const char* at = std::strchr(puncts, c);
                if (!at) throw std::runtime_error("unexpected character in .x text");
                Put16(out, static_cast<uint32_t>(10 + (at - puncts)));
                ++i;
            }
        }
    }
    flush();
    return out;
}

// The file must hold at least its 16 header bytes. Keep blockSize above 0, or the loop doesn't
// advance, and small enough that the block length and the packed length plus 2 each fit in 16
// bits.
std::vector<uint8_t> XCompress(const std::vector<uint8_t>& file, size_t blockSize) {
    std::vector<uint8_t> out(file.begin(), file.begin() + 16);
    std::memcpy(out.data() + 8, std::memcmp(file.data() + 8, "bin ", 4) == 0 ? "bzip" : "tzip", 4);
    // The size counts the unpacked file with its header, not just the body.
    Put32(out, static_cast<uint32_t>(file.size()));
    for (size_t at = 16; at < file.size(); at += blockSize) {
        size_t len = std::min(blockSize, file.size() - at);
        z_stream z{};
        // Negative window bits give raw deflate, with no zlib header or checksum.
        deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        if (at > 16) {
            // Each later block may refer back to up to 32768 bytes of body before it, so a reader
            // must unpack the blocks in order. The header is never included: at offset 32784 the
            // dictionary starts at byte 16.
            size_t dict = std::min<size_t>(at - 16, 32768);
            deflateSetDictionary(&z, file.data() + at - dict, static_cast<uInt>(dict));
        }
        // With room for deflateBound bytes, one call with Z_FINISH completes the stream.
        std::vector<uint8_t> packed(deflateBound(&z, static_cast<uLong>(len)));
        z.next_in = const_cast<Bytef*>(file.data() + at);
        z.avail_in = static_cast<uInt>(len);
        z.next_out = packed.data();
        z.avail_out = static_cast<uInt>(packed.size());
        deflate(&z, Z_FINISH);
        packed.resize(packed.size() - z.avail_out);
        deflateEnd(&z);
        Put16(out, static_cast<uint32_t>(len));
        // The packed length includes the two bytes C and K.
        Put16(out, static_cast<uint32_t>(packed.size() + 2));
        out.push_back('C');
        out.push_back('K');
        out.insert(out.end(), packed.begin(), packed.end());
    }
    return out;
}

}  // namespace pavo::test
