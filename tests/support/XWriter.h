// .x data for tests: a text file turned into the binary or a compressed encoding.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace pavo::test {

// The text .x data (with its "xof 0302txt 0032" header) in the binary encoding: names,
// strings and punctuation token by token, runs of numbers as one integer or float list
// (floats 8 bytes each when doubles).
std::vector<uint8_t> XToBinary(const std::string& text, bool doubles = false);

// A whole .x file (text or binary) in its compressed form ("tzip" or "bzip"), the body cut
// into deflate blocks of at most blockSize bytes.
std::vector<uint8_t> XCompress(const std::vector<uint8_t>& file, size_t blockSize = 32768);

}  // namespace pavo::test
