// Tokenizer over a whole text file with both comment styles removed: identifiers, unsigned
// decimal numbers and double-quoted strings.
#pragma once
#include <cstddef>
#include <cstdint>

enum : uint32_t { TOKEN_END = 0, TOKEN_IDENT = 1, TOKEN_NUMBER = 2, TOKEN_STRING = 3 };
constexpr int TOKEN_TEXT_SIZE = 1024;

struct CqTokenValue {
    uint32_t type;
    uint32_t value;               // numbers (wrapping)
    char text[TOKEN_TEXT_SIZE];   // identifiers and strings, cut at 1023 bytes
};

class CqToken {
public:
    CqToken();
    virtual ~CqToken();
    CqToken(const CqToken&) = delete;
    CqToken& operator=(const CqToken&) = delete;

    // Loads the file (no search paths) without its comments; false when it cannot be read.
    virtual bool Initialize(const char* fileName);
    // The same over text in memory.
    bool InitializeText(const char* text, size_t size);
    virtual void Release();
    // The next token; valid until the next call.
    virtual const CqTokenValue* GetToken();

private:
    char* text_ = nullptr;
    const char* cursor_ = nullptr;
    CqTokenValue token_;
};
