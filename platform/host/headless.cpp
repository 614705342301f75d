// The headless backend: no window system; message boxes are answered by a test responder.
#include <cstdio>
#include <mutex>

#include "platform/host/host.h"
#include "platform/host/testing.h"

namespace host {
namespace {

constexpr int kIdOk = 1;

struct HeadlessState {
    std::mutex lock;
    test::MessageBoxResponder responder;
    std::vector<test::MessageBoxRecord> boxes;
};
HeadlessState& State() {
    static HeadlessState s;
    return s;
}

class HeadlessBackend final : public Backend {
public:
    Kind GetKind() const override { return Kind::Headless; }

    int MessageBox(std::string_view text, std::string_view caption, unsigned style) override {
        test::MessageBoxRecord record{std::string(text), std::string(caption), style};
        test::MessageBoxResponder responder;
        {
            std::lock_guard<std::mutex> guard(State().lock);
            State().boxes.push_back(record);
            responder = State().responder;
        }
        if (responder) return responder(record);
        std::fprintf(stderr, "[%s] %s\n", record.caption.c_str(), record.text.c_str());
        return kIdOk;
    }
};

}  // namespace

std::unique_ptr<Backend> MakeHeadless() { return std::make_unique<HeadlessBackend>(); }

namespace test {

void Reset() {
    {
        std::lock_guard<std::mutex> guard(State().lock);
        State().responder = nullptr;
        State().boxes.clear();
    }
    ClearFailures();
    Install(MakeHeadless());
}

void SetMessageBoxResponder(MessageBoxResponder responder) {
    std::lock_guard<std::mutex> guard(State().lock);
    State().responder = std::move(responder);
}

std::vector<MessageBoxRecord> MessageBoxes() {
    std::lock_guard<std::mutex> guard(State().lock);
    return State().boxes;
}

void ClearMessageBoxes() {
    std::lock_guard<std::mutex> guard(State().lock);
    State().boxes.clear();
}

}  // namespace test
}  // namespace host
