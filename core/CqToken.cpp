/*
 * Works in two stages: InitializeText copies the text without its comments into a buffer of its
 * own, then GetToken walks cursor_ through that copy, one token per call. The result sits in the
 * single token_ member, which each call overwrites. White space, signs and other characters that
 * start no token are skipped unreported, so -5 comes out as the number 5.
 */
#include "core/CqToken.h"

#include <cstring>

#include "core/CqFile.h"
#include "core/base.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

}  // namespace

CqToken::CqToken() { std::memset(&token_, 0, sizeof token_); }

CqToken::~CqToken() { Release(); }

void CqToken::Release() {
    MemFree(&text_);
    cursor_ = nullptr;
}

bool CqToken::Initialize(const char* fileName) {
    Release();
    CqFile file;
    void* block = nullptr;
    int32_t size = 0;
    if (!fileName || !file.GetData(fileName, &block, &size)) return false;
    bool ok = InitializeText(static_cast<const char*>(block), block ? static_cast<size_t>(size) : 0);
    // The tokenizer has its own copy by now, so the file block is freed whether or not that copy
    // succeeded.
    MemFree(&block);
    return ok;
}

bool CqToken::InitializeText(const char* text, size_t size) {
    Release();
    if (size >= static_cast<size_t>(MEM_MAX_SIZE)) return false;
    // Stripping never lengthens the text: a block comment takes at least 4 bytes and adds one
    // space to the line breaks it keeps. So size + 1 bytes hold the result and its terminator.
    text_ = static_cast<char*>(MemAlloc(static_cast<int32_t>(size + 1), "CqToken::Initialize"));
    if (!text_) return false;
    size_t n = 0;
    bool block = false;
    for (size_t i = 0; i < size;) {
        char c = text[i];
        char next = i + 1 < size ? text[i + 1] : '\0';
        if (block) {
            if (c == '*' && next == '/') {
                block = false;
                text_[n++] = ' ';
                i += 2;
            } else {
                if (c == '\r' || c == '\n') text_[n++] = c;
                ++i;
            }
        } else if (c == '/' && next == '*') {
            block = true;
            i += 2;
        } else if (c == '/' && next == '/') {
            while (i < size && text[i] != '\r' && text[i] != '\n') ++i;
        } else {
            text_[n++] = c;
            ++i;
        }
    }
    text_[n] = '\0';
    cursor_ = text_;
    return true;
}

const CqTokenValue* CqToken::GetToken() {
    token_.type = TOKEN_END;
    token_.value = 0;
    token_.text[0] = '\0';
    if (!cursor_) return &token_;
    for (;;) {
        char c = *cursor_;
        // The cursor stays on the terminator, so further calls keep answering TOKEN_END. A zero
        // byte inside the text ends it too.
        if (c == '\0') return &token_;
        if (IsDigit(c)) {
            // The number stops at the first non-digit, so 12ab gives 12 and then the identifier
            // ab. Values wrap at 32 bits: 4294967296 gives 0.
            uint32_t v = 0;
            while (IsDigit(*cursor_)) v = v * 10u + static_cast<uint32_t>(*cursor_++ - '0');
            token_.type = TOKEN_NUMBER;
            token_.value = v;
            return &token_;
        }
        if (IsIdentStart(c)) {
            size_t n = 0;
            while (IsIdentStart(*cursor_) || IsDigit(*cursor_)) {
                // The cursor moves on even when the text is cut, so the surplus does not come back
                // as another token.
                if (n < TOKEN_TEXT_SIZE - 1) token_.text[n++] = *cursor_;
                ++cursor_;
            }
            token_.text[n] = '\0';
            token_.type = TOKEN_IDENT;
            return &token_;
        }
        if (c == '"') {
            ++cursor_;
            size_t n = 0;
            // There are no escapes, a string may span lines, and one without a closing quote runs
            // to the end of the text.
            while (*cursor_ && *cursor_ != '"') {
                if (n < TOKEN_TEXT_SIZE - 1) token_.text[n++] = *cursor_;
                ++cursor_;
            }
            if (*cursor_ == '"') ++cursor_;
            token_.text[n] = '\0';
            token_.type = TOKEN_STRING;
            return &token_;
        }
        ++cursor_;
    }
}
