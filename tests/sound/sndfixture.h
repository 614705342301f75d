// A main window on the headless host, the settings' defaults and the audio pulled by hand;
// the sound facade when a test asks for it.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/CqArc.h"
#include "core/app.h"
#include "core/mainwnd.h"
#include "core/qgapp.h"
#include "platform/host/testing.h"
#include "platform/win32/windows.h"
#include "sound/CqDs8.h"
#include "sound/CqSnd.h"
#include "tests/support/ArcWriter.h"
#include "tests/support/support.h"

namespace pavo::test {

class SoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        host::test::Reset();
        CqSnd::SetDeviceMaker(CqDs8::Make);
        CqArc::FreeCache();  // directories of large archives are cached by name
        std::memset(&qgapp, 0, sizeof qgapp);
        DefaultSettings(&qgapp.Config);
        std::strcpy(qgapp.szClass, "PAVO");
        std::strcpy(qgapp.szTitle, "test");
        qgapp.nScreenW = 640;
        qgapp.nScreenH = 480;
        qgapp.dwFlags = 0x10000;  // windowed: reports leave the window alone
        ASSERT_TRUE(CreateMainWindow(nullptr, nullptr, SW_SHOWNORMAL));
    }
    void TearDown() override {
        delete qgapp.pSnd;
        qgapp.pSnd = nullptr;
        DestroyWindow(qgapp.hWnd);
        UnregisterClassA("PAVO", nullptr);
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        }
        qgapp.hWnd = nullptr;
        CqArc::FreeCache();
    }

    // On the device maker of the test's edition.
    bool StartSound() {
        qgapp.pSnd = new CqSnd;
        return qgapp.pSnd->Initialize();
    }

    static std::vector<int16_t> Pull(int32_t frames) { return host::test::PullAudio(frames); }

    // Waits for a condition that another thread makes true; false after 20 s.
    template <class Condition>
    static bool WaitFor(Condition done) {
        for (int i = 0; i < 20000; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }

    static std::vector<std::string> Reports() {
        std::vector<std::string> out;
        for (const auto& box : host::test::MessageBoxes()) out.push_back(box.text);
        return out;
    }

    // Little-endian bytes of 16-bit samples.
    static Bytes Pcm(const std::vector<int16_t>& samples) {
        Bytes out;
        for (int16_t s : samples) PutU16(out, static_cast<uint16_t>(s));
        return out;
    }
    // Stereo frames whose samples tell their frame: left i % 30000 + 1, right its negation.
    static std::vector<int16_t> Ramp(int32_t frames) {
        std::vector<int16_t> out;
        for (int32_t i = 0; i < frames; ++i) {
            auto v = static_cast<int16_t>(i % 30000 + 1);
            out.push_back(v);
            out.push_back(static_cast<int16_t>(-v));
        }
        return out;
    }

    TempDir dir_;
    ScopedCwd cwd_{dir_.path()};
};

}  // namespace pavo::test
