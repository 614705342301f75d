// A task table on a fresh script store, with programs written into a temporary directory.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/qgapp.h"
#include "platform/host/testing.h"
#include "tests/support/PcodeBuilder.h"
#include "tests/support/support.h"
#include "vm/CqTsk.h"
#include "vm/CqTskTable.h"

namespace pavo::test {

class VmTest : public ::testing::Test {
protected:
    VmTest() : cwd_(dir_.path()) {
        host::test::Reset();
        std::memset(&qgapp, 0, sizeof qgapp);
        qgapp.nFrameMode = 2;
        qgapp.Config.nStartTask = 127;
        std::strcpy(qgapp.Config.szInitialProgram, "data\\startup.bin");
        CqTsk::StoreReset();
        table_.Initialize(TASK_COUNT);
    }
    ~VmTest() override { table_.Release(); }

    // Writes the image as a program file and answers its name.
    std::string Write(const std::string& name, const std::vector<uint8_t>& image) {
        std::string path = name;
        for (char& c : path)
            if (c == '\\') c = '/';
        dir_.Write(path, image);
        images_[name] = image;
        return name;
    }
    std::string Write(const std::string& name, const PcodeBuilder& b) { return Write(name, b.Build()); }

    bool Start(int32_t id, const PcodeBuilder& b, uint32_t flags = TSK_ACTIVE,
               const std::string& name = "") {
        const std::string file = name.empty() ? "data\\task" + std::to_string(id) + ".bin" : name;
        Write(file, b);
        return table_.Start(id, file.c_str(), 0, flags);
    }

    void Frames(int n = 1) {
        for (int i = 0; i < n; ++i) table_.UpdateAll();
    }

    CqTsk* Task(int32_t id) const { return table_.Task(id); }

    // The texts of the boxes shown so far.
    static std::vector<std::string> Reports() {
        std::vector<std::string> out;
        for (const auto& box : host::test::MessageBoxes()) out.push_back(box.text);
        return out;
    }
    static std::string LastReport() {
        auto r = Reports();
        return r.empty() ? std::string() : r.back();
    }

    // The disassembly of a program written with Write, for failure messages.
    std::string Listing(const std::string& name) { return Disassemble(images_[name]); }

    TempDir dir_;
    ScopedCwd cwd_;
    CqTskTable table_;
    std::map<std::string, std::vector<uint8_t>> images_;
};

}  // namespace pavo::test
