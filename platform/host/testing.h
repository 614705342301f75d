// Test hooks of the headless backend.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace host::test {

struct MessageBoxRecord {
    std::string text;     // UTF-8
    std::string caption;  // UTF-8
    unsigned style;
};

// Installs a fresh headless backend and clears every hook below.
void Reset();

// Answers message boxes; the default answers IDOK and writes the text to stderr.
using MessageBoxResponder = std::function<int(const MessageBoxRecord&)>;
void SetMessageBoxResponder(MessageBoxResponder responder);
// Every box shown since the last Reset or ClearMessageBoxes.
std::vector<MessageBoxRecord> MessageBoxes();
void ClearMessageBoxes();

// Makes the named call fail the next `times` times (-1: until cleared).
void FailCall(const std::string& call, int times = 1);
void ClearFailures();

}  // namespace host::test
