// Media fixtures for the sound tests: Debian's encoders and reference decoders run as
// child processes (never through a shell), PCM helpers and comparisons.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pavo::test {

// The program's absolute path on PATH, or "" when it is not installed.
std::string FindTool(const std::string& name);
// Runs argv[0] (looked up on PATH) with the arguments; true when it exits with 0.
bool RunTool(const std::vector<std::string>& argv);

std::vector<int16_t> ReadPcm16(const std::string& path);
std::vector<int16_t> ToPcm16(const std::vector<uint8_t>& bytes);

struct PcmDiff {
    size_t compared = 0;
    int maxDiff = 0;
    double rms = 0.0;
    double referenceRms = 0.0;
};
// Compares the common length of a and b.
PcmDiff ComparePcm(const std::vector<int16_t>& a, const std::vector<int16_t>& b);
double Rms(const std::vector<int16_t>& v, size_t from = 0, size_t to = SIZE_MAX);

}  // namespace pavo::test

// Skips the test when a tool is missing.
#define REQUIRE_TOOL(name)                                                   \
    do {                                                                     \
        if (::pavo::test::FindTool(name).empty()) GTEST_SKIP() << (name) << " is not installed"; \
    } while (0)
