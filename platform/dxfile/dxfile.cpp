/*
 * Parses .x data held in memory, text or binary and optionally compressed, into a tree of nodes
 * and hands it out through reference-counted objects. Parse checks the header, inflates if needed
 * and runs a Parser, which pulls tokens from a Lexer and uses templates to lay out the bytes of
 * each data object. Errors below File are thrown as Failure, and File::Run turns them into a
 * result code and a LastError text. Enumerators, data objects and references share the Document,
 * so its nodes live as long as one of them is held. A template has to be declared or registered
 * before data that uses it.
 */
#include "platform/dxfile/dxfile.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <initializer_list>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <vector>

const IID IID_IDirectXFileObject = {0x50A70101, 0x7846, 0x0002, {0x70, 0x61, 0x76, 0x6F, 0x78, 0x66, 0x69, 0x6C}};
const IID IID_IDirectXFileData = {0x50A70102, 0x7846, 0x0002, {0x70, 0x61, 0x76, 0x6F, 0x78, 0x66, 0x69, 0x6C}};
const IID IID_IDirectXFileDataReference = {0x50A70103, 0x7846, 0x0002,
                                           {0x70, 0x61, 0x76, 0x6F, 0x78, 0x66, 0x69, 0x6C}};

namespace {

constexpr size_t INPUT_LIMIT = 64u << 20;     // bytes of .x data, inflated or not
constexpr int OBJECT_DEPTH_LIMIT = 64;        // data objects inside data objects
constexpr int TEMPLATE_DEPTH_LIMIT = 32;      // templates inside templates
constexpr size_t TEXT_TOKEN_LIMIT = 1u << 16;  // a name or a string

// ---- templates

struct Template;

enum class Prim : uint8_t { Word, Dword, Float, Double, Char, Uchar, Byte, Sword, Sdword, String, Struct };

// One field of a template. sub is set only for Prim::Struct and points into a Registry's store.
struct Member {
    Prim type;
    const Template* sub = nullptr;
    std::string name;
    // Dimensions multiply. With n as member 0, "array DWORD v[3][n]" is stored as {3, -1} and {0,
    // 0}.
    std::vector<std::pair<uint32_t, int>> dims;  // fixed size, or the index of an earlier member (>= 0)
};

struct Template {
    std::string name;
    GUID id{};
    std::vector<Member> members;
    // 1 without template-typed members, otherwise one more than the deepest of them. The limit on
    // it bounds the recursion in Parser::Struct.
    int depth = 1;
};

struct Registry {
    // A deque, because adding at its end does not move earlier elements: byName, Member::sub and
    // Node::type all keep pointers into it.
    std::deque<Template> store;
    std::map<std::string, const Template*> byName;
};

// Names must match exactly, case included. The string type has four names; a name not listed here
// has to be that of a template.
bool PrimByName(const std::string& s, Prim* out) {
    static const std::pair<const char*, Prim> names[] = {
        {"WORD", Prim::Word},     {"DWORD", Prim::Dword},   {"FLOAT", Prim::Float},   {"DOUBLE", Prim::Double},
        {"CHAR", Prim::Char},     {"UCHAR", Prim::Uchar},   {"BYTE", Prim::Byte},     {"SWORD", Prim::Sword},
        {"SDWORD", Prim::Sdword}, {"STRING", Prim::String}, {"LPSTR", Prim::String},  {"CSTRING", Prim::String},
        {"UNICODE", Prim::String},
    };
    for (const auto& [n, p] : names)
        if (s == n) {
            *out = p;
            return true;
        }
    return false;
}

// ---- the parsed document

struct Node;
struct Child {
    std::unique_ptr<Node> node;  // a data object, or null for a reference
    std::string refName;
    GUID refId{};
    bool refHasId = false;
};

struct Node {
    const Template* type = nullptr;
    std::string name;
    GUID id{};
    // The members' values one after another in declaration order, without padding.
    std::vector<uint8_t> data;
    // A deque so that the character pointers stored in data stay valid while more strings are
    // added.
    std::deque<std::string> strings;  // what the string members point at
    // One start offset for each member of the object's own template, none for members of nested
    // templates. Offsets are used because data moves as it grows.
    std::vector<size_t> memberOffsets;
    std::vector<Child> children;
};

struct Document {
    // Shared with the File that made the document. Holding it here keeps Node::type valid even
    // after that File has replaced its registry.
    std::shared_ptr<Registry> registered;
    Registry own;  // templates the file declares
    std::vector<std::unique_ptr<Node>> top;
    std::map<std::string, Node*> byName;
    std::vector<std::pair<GUID, Node*>> byId;

    // The file's own templates are looked up first, then the registered ones; null when neither
    // has the name.
    const Template* Find(const std::string& name) const {
        auto i = own.byName.find(name);
        if (i != own.byName.end()) return i->second;
        auto j = registered->byName.find(name);
        return j == registered->byName.end() ? nullptr : j->second;
    }
    // Enters a node and the data objects below it. On duplicate names emplace keeps the first, and
    // the search through byId also stops at the first, so the earliest object wins either way.
    void Index(Node* n) {
        if (!n->name.empty()) byName.emplace(n->name, n);
        if (!(n->id == GUID_NULL)) byId.emplace_back(n->id, n);
        for (Child& c : n->children)
            if (c.node) Index(c.node.get());
    }
};

// ---- tokens

enum class Tok : uint8_t { End, Name, String, Int, Float, Guid, Punct, IntList, FloatList };

// kind decides which fields mean anything. For the two list kinds, list points straight into the
// input and count is the number of values, so the input must outlive the token.
struct Token {
    Tok kind = Tok::End;
    char punct = 0;
    std::string text;
    double number = 0;
    GUID guid{};
    const uint8_t* list = nullptr;
    uint32_t count = 0;
};

struct Failure {
    HRESULT code;
    std::string text;
};

// Throws a type that does not derive from std::exception; File::Run catches it, so parsing code
// must run inside that function.
[[noreturn]] void Fail(HRESULT code, std::string text) { throw Failure{code, std::move(text)}; }

// Reads low byte first and needs no alignment. The top byte is cast before the shift so that a
// value of 0x80 or more does not land in the sign bit of an int.
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

class Lexer {
public:
    Lexer(const uint8_t* p, size_t n, bool binary, int floatBytes)
        : p_(p), end_(p + n), binary_(binary), floatBytes_(floatBytes) {}

    Token Next() { return binary_ ? NextBinary() : NextText(); }
    int FloatBytes() const { return floatBytes_; }
    size_t Left() const { return static_cast<size_t>(end_ - p_); }

private:
    // The check that a token fits in the data is made here, before the position moves, so callers
    // can read the returned n bytes directly.
    const uint8_t* Take(size_t n) {
        if (Left() < n) Fail(DXFILEERR_BADFILE, "the data ends inside a token");
        const uint8_t* at = p_;
        p_ += n;
        return at;
    }

    Token NextBinary() {
        Token t;
        // Running out exactly between tokens is the normal end. Running out inside one fails in
        // Take.
        if (p_ == end_) return t;
        uint16_t code = Get16(Take(2));
        switch (code) {
        case 1:
        case 2: {
            uint32_t n = Get32(Take(4));
            if (n > Left()) Fail(DXFILEERR_BADFILE, "a name or string runs past the data");
            const uint8_t* s = Take(n);
            t.kind = code == 1 ? Tok::Name : Tok::String;
            // The stored length may include zero bytes at the end, so the text is cut at the first
            // zero.
            t.text.assign(reinterpret_cast<const char*>(s), strnlen(reinterpret_cast<const char*>(s), n));
            if (code == 2) Take(4);  // its terminator (a separator token)
            return t;
        }
        case 3:
            t.kind = Tok::Int;
            t.number = Get32(Take(4));
            return t;
        case 5: {
            const uint8_t* g = Take(16);
            t.kind = Tok::Guid;
            t.guid.Data1 = Get32(g);
            t.guid.Data2 = Get16(g + 4);
            t.guid.Data3 = Get16(g + 6);
            std::memcpy(t.guid.Data4, g + 8, 8);
            return t;
        }
        case 6:
        case 7: {
            uint32_t n = Get32(Take(4));
            size_t each = code == 6 ? 4 : static_cast<size_t>(floatBytes_);
            // Dividing the bytes left, rather than multiplying n, keeps a huge count from wrapping
            // where size_t is 32 bits.
            if (n > Left() / each) Fail(DXFILEERR_BADARRAYSIZE, "a number list runs past the data");
            t.kind = code == 6 ? Tok::IntList : Tok::FloatList;
            t.count = n;
            t.list = Take(n * each);
            return t;
        }
        // Keyword tokens become names with the same spelling as in text, so the parser needs no
        // separate path for binary files.
        case 31: t.kind = Tok::Name, t.text = "template"; return t;
        case 52: t.kind = Tok::Name, t.text = "array"; return t;
        default: break;
        }
        static const char puncts[] = "{}()[]<>.,;";
        // The codes follow the order of puncts: 10 is '{', 11 is '}' and 20 is ';'.
        if (code >= 10 && code <= 20) {
            t.kind = Tok::Punct;
            t.punct = puncts[code - 10];
            return t;
        }
        static const char* const types[] = {"WORD",  "DWORD",  "FLOAT", "DOUBLE", "CHAR",    "UCHAR",
                                            "SWORD", "SDWORD", "VOID",  "LPSTR",  "UNICODE", "CSTRING"};
        if (code >= 40 && code <= 51) {
            t.kind = Tok::Name;
            t.text = types[code - 40];
            return t;
        }
        Fail(DXFILEERR_PARSEERROR, "unknown binary token " + std::to_string(code));
    }

    // Takes an unsigned byte because std::isalpha is undefined for negative values. Bytes from
    // 0x80 up count as letters, which lets non-ASCII names through.
    static bool NameStart(uint8_t c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
    // A hyphen may appear inside a name but not begin one, since at the start it is the sign of a
    // number.
    static bool NameChar(uint8_t c) { return NameStart(c) || std::isdigit(c) || c == '-'; }

    Token NextText() {
        Token t;
        // Blanks and comments can alternate any number of times, so both are skipped until
        // something else turns up. Zero bytes count as blanks.
        for (;;) {
            while (p_ < end_ && (std::isspace(*p_) || *p_ == 0)) ++p_;
            if (p_ == end_) return t;
            bool comment = *p_ == '#' || (*p_ == '/' && end_ - p_ > 1 && p_[1] == '/');
            if (!comment) break;
            while (p_ < end_ && *p_ != '\n') ++p_;
        }
        uint8_t c = *p_;
        // strchr would also match a zero byte, but those were skipped above. '<' and '.' are left
        // out because they need a closer look below.
        if (std::strchr("{}()[],;", c)) {
            ++p_;
            t.kind = Tok::Punct;
            t.punct = static_cast<char>(c);
            return t;
        }
        if (c == '"') {
            // There are no escapes: the string ends at the next quote and may span lines.
            const uint8_t* s = ++p_;
            while (p_ < end_ && *p_ != '"') ++p_;
            if (p_ == end_) Fail(DXFILEERR_BADFILE, "a string is not closed");
            if (static_cast<size_t>(p_ - s) > TEXT_TOKEN_LIMIT) Fail(DXFILEERR_BADVALUE, "a string is too long");
            t.kind = Tok::String;
            t.text.assign(reinterpret_cast<const char*>(s), static_cast<size_t>(p_ - s));
            ++p_;
            return t;
        }
        if (c == '<') return TextGuid();
        if (NameStart(c)) {
            const uint8_t* s = p_;
            while (p_ < end_ && NameChar(*p_)) ++p_;
            if (static_cast<size_t>(p_ - s) > TEXT_TOKEN_LIMIT) Fail(DXFILEERR_BADVALUE, "a name is too long");
            t.kind = Tok::Name;
            t.text.assign(reinterpret_cast<const char*>(s), static_cast<size_t>(p_ - s));
            return t;
        }
        // A dot counts as punctuation unless a digit follows, so the dots of "[...]" become three
        // tokens while ".5" is read as a number.
        if (c == '.' && (end_ - p_ < 2 || !std::isdigit(p_[1]))) {
            ++p_;
            t.kind = Tok::Punct;
            t.punct = '.';
            return t;
        }
        if (std::isdigit(c) || c == '-' || c == '+' || c == '.') {
            char buf[72];
            size_t n = 0;
            bool real = false;
            // Gathers each character that could belong to a number without checking the order.
            // Something like "1-2" is taken whole and refused below, because the conversion stops
            // before its end.
            while (p_ < end_ && (std::isdigit(*p_) || std::strchr("+-.eE", *p_))) {
                if (n + 1 >= sizeof buf) Fail(DXFILEERR_BADVALUE, "a number is too long");
                real |= *p_ == '.' || *p_ == 'e' || *p_ == 'E';
                buf[n++] = static_cast<char>(*p_++);
            }
            buf[n] = 0;
            char* stop = nullptr;
            // Whole numbers are read in base 10, so a leading zero does not mean octal. A real too
            // large for a double, such as 1e999, becomes infinite and is refused by the next
            // check.
            t.number = real ? std::strtod(buf, &stop) : static_cast<double>(std::strtoll(buf, &stop, 10));
            if (stop != buf + n || !std::isfinite(t.number))
                Fail(DXFILEERR_BADVALUE, std::string("bad number \"") + buf + "\"");
            t.kind = real ? Tok::Float : Tok::Int;
            return t;
        }
        Fail(DXFILEERR_PARSEERROR, std::string("unexpected character '") + static_cast<char>(c) + "'");
    }

    // Reads 32 hex digits in pairs, in groups of 8, 4, 4, 4 and 12, into 16 bytes. Blanks are not
    // allowed inside.
    Token TextGuid() {
        // <xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx>
        static const int groups[] = {8, 4, 4, 4, 12};
        const uint8_t* s = Take(1);
        (void)s;
        uint8_t bytes[16];
        int at = 0;
        for (int g = 0; g < 5; ++g) {
            if (g > 0 && *Take(1) != '-') Fail(DXFILEERR_BADVALUE, "bad GUID");
            for (int k = 0; k < groups[g]; k += 2) {
                const uint8_t* h = Take(2);
                char hex[3] = {static_cast<char>(h[0]), static_cast<char>(h[1]), 0};
                if (!std::isxdigit(h[0]) || !std::isxdigit(h[1])) Fail(DXFILEERR_BADVALUE, "bad GUID");
                bytes[at++] = static_cast<uint8_t>(std::strtoul(hex, nullptr, 16));
            }
        }
        if (*Take(1) != '>') Fail(DXFILEERR_BADVALUE, "bad GUID");
        Token t;
        t.kind = Tok::Guid;
        // Text gives the highest digits first, so the bytes are joined in that order: "12345678"
        // becomes Data1 0x12345678. Binary tokens store these fields low byte first, yet both
        // forms yield the same GUID.
        t.guid.Data1 = static_cast<DWORD>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
        t.guid.Data2 = static_cast<WORD>(bytes[4] << 8 | bytes[5]);
        t.guid.Data3 = static_cast<WORD>(bytes[6] << 8 | bytes[7]);
        std::memcpy(t.guid.Data4, bytes + 8, 8);
        return t;
    }

    const uint8_t* p_;
    const uint8_t* end_;
    bool binary_;
    int floatBytes_;
};

// ---- the parser

class Parser {
public:
    Parser(Lexer& lexer, Document& doc, size_t inputSize) : lex_(lexer), doc_(doc) {
        // The budget of array elements and members for the whole input, which Struct counts down.
        // 1000 bytes allow 8096 of them, so a short file cannot declare arrays that grow without
        // end.
        work_ = 4 * inputSize + 4096;
    }

    // The whole file: template declarations into `into`, data objects into the document
    // unless templatesOnly.
    void File(Registry& into, bool templatesOnly) {
        for (;;) {
            Token& t = Peek();
            if (t.kind == Tok::End) return;
            if (t.kind == Tok::Punct && (t.punct == ';' || t.punct == ',')) {
                Drop();
                continue;
            }
            if (t.kind != Tok::Name) Fail(DXFILEERR_PARSEERROR, "expected a template or a data object");
            if (t.text == "template") {
                Drop();
                TemplateDecl(into);
            } else {
                if (templatesOnly) Fail(DXFILEERR_BADVALUE, "a template block holds a data object");
                // The name was only peeked at, so Object still finds the template name as its
                // first token. Top-level objects are at depth 1.
                doc_.top.push_back(Object(1));
            }
        }
    }

private:
    // One token of lookahead. The reference is to tok_, so it holds the same token only until Drop
    // or Take is followed by another Peek.
    Token& Peek() {
        if (!peeked_) {
            tok_ = lex_.Next();
            peeked_ = true;
        }
        return tok_;
    }
    void Drop() { peeked_ = false; }
    Token Take() {
        Peek();
        peeked_ = false;
        return std::move(tok_);
    }
    void Expect(char punct, const char* what) {
        Token t = Take();
        if (t.kind != Tok::Punct || t.punct != punct)
            Fail(DXFILEERR_PARSEERROR, std::string("expected '") + punct + "' " + what);
    }
    std::string TakeName(const char* what) {
        Token t = Take();
        if (t.kind != Tok::Name) Fail(DXFILEERR_PARSEERROR, std::string("expected ") + what);
        return t.text;
    }

    // Builds the template in a local and stores it only after the closing brace, so a failure
    // leaves no half-read entry. Because it is not yet registered while its members are read, it
    // cannot contain itself, and nested templates form no cycles.
    void TemplateDecl(Registry& into) {
        Template t;
        t.name = TakeName("a template name");
        Expect('{', "after the template name");
        // The GUID is optional; without one, id stays all zero.
        if (Peek().kind == Tok::Guid) t.id = Take().guid;
        for (;;) {
            Token tok = Take();
            if (tok.kind == Tok::Punct && tok.punct == '}') break;
            if (tok.kind == Tok::Punct && tok.punct == '[') {
                // Restrictions are read but not enforced.
                for (;;) {
                    Token r = Take();
                    if (r.kind == Tok::End) Fail(DXFILEERR_BADFILE, "the data ends inside a template");
                    if (r.kind == Tok::Punct && r.punct == ']') break;
                }
                continue;
            }
            if (tok.kind != Tok::Name) Fail(DXFILEERR_PARSEERROR, "bad member in template " + t.name);
            Member m;
            bool array = tok.text == "array";
            std::string type = array ? TakeName("an array type") : tok.text;
            if (!PrimByName(type, &m.type)) {
                // When File::RegisterTemplates parses a block, the document knows no templates at
                // all, so earlier ones are found by the second search through `into`.
                const Template* sub = doc_.Find(type);
                if (!sub)
                    for (const Template& own : into.store)
                        if (own.name == type) sub = &own;
                if (!sub) Fail(DXFILEERR_BADTYPE, "template " + t.name + " uses the undeclared type " + type);
                m.type = Prim::Struct;
                m.sub = sub;
                t.depth = std::max(t.depth, sub->depth + 1);
                if (t.depth > TEMPLATE_DEPTH_LIMIT) Fail(DXFILEERR_BADTYPE, "templates nest too deeply");
            }
            if (Peek().kind == Tok::Name) m.name = Take().text;
            if (array) {
                if (Peek().kind != Tok::Punct || Peek().punct != '[')
                    Fail(DXFILEERR_PARSEERROR, "array member without a size");
                while (Peek().kind == Tok::Punct && Peek().punct == '[') {
                    Drop();
                    Token d = Take();
                    if (d.kind == Tok::Int) {
                        // The range is checked before the cast, as converting a double that does
                        // not fit is undefined.
                        if (d.number < 0 || d.number > double(UINT32_MAX))
                            Fail(DXFILEERR_BADARRAYSIZE, "bad array size in template " + t.name);
                        m.dims.emplace_back(static_cast<uint32_t>(d.number), -1);
                    } else if (d.kind == Tok::Name) {
                        int index = -1;
                        // A size may only name an earlier member that is a single integer, because
                        // the count must be known when the array is read and Put reports no value
                        // for floats. In "DWORD n; array FLOAT v[n];" the index is 0.
                        for (size_t i = 0; i < t.members.size(); ++i)
                            if (t.members[i].name == d.text && t.members[i].dims.empty() &&
                                t.members[i].type != Prim::Struct && t.members[i].type != Prim::String &&
                                t.members[i].type != Prim::Float && t.members[i].type != Prim::Double)
                                index = static_cast<int>(i);
                        if (index < 0) Fail(DXFILEERR_BADARRAYSIZE, "array size " + d.text + " names no member");
                        m.dims.emplace_back(0, index);
                    } else {
                        Fail(DXFILEERR_BADARRAYSIZE, "bad array size in template " + t.name);
                    }
                    Expect(']', "after an array size");
                }
            }
            Expect(';', "after a template member");
            t.members.push_back(std::move(m));
        }
        // The duplicate had to be read in full to get past it. The lookup covers registered
        // templates too, so a file that repeats a registered name uses the registered layout.
        if (doc_.Find(t.name)) return;  // the first declaration stays
        for (const Template& own : into.store)
            if (own.name == t.name) return;
        into.store.push_back(std::move(t));
        // t has been moved from, so both the key and the pointer come from the stored element.
        into.byName[into.store.back().name] = &into.store.back();
    }

    // Reads a template name, an optional object name, an optional GUID and '{', then the values of
    // all members, then children up to '}'. Nested objects come back here one level deeper.
    std::unique_ptr<Node> Object(int depth) {
        if (depth > OBJECT_DEPTH_LIMIT) Fail(DXFILEERR_BADFILE, "data objects nest too deeply");
        auto node = std::make_unique<Node>();
        std::string type = TakeName("a template name");
        node->type = doc_.Find(type);
        if (!node->type) Fail(DXFILEERR_BADTYPE, "data of the undeclared template " + type);
        if (Peek().kind == Tok::Name) node->name = Take().text;
        if (Peek().kind == Tok::Guid) node->id = Take().guid;
        Expect('{', "to open a data object");
        Struct(*node->type, *node, true);
        // A binary number list may run across several members, but it has to be used up by the
        // last value of the object it began in.
        if (pending_ > 0) Fail(DXFILEERR_BADARRAYSIZE, "more values than " + type + " holds");
        for (;;) {
            Token& t = Peek();
            if (t.kind == Tok::Punct && (t.punct == ';' || t.punct == ',')) {
                Drop();
                continue;
            }
            if (t.kind == Tok::Punct && t.punct == '}') {
                Drop();
                return node;
            }
            if (t.kind == Tok::Punct && t.punct == '{') {
                Drop();
                // Braces inside an object hold a reference: a name, a GUID or both, but not
                // neither. It is only recorded here and looked up in Reference::Resolve, so the
                // target may come later in the file.
                Child c;
                Token r = Take();
                if (r.kind == Tok::Name) {
                    c.refName = r.text;
                    r = Take();
                }
                if (r.kind == Tok::Guid) {
                    c.refId = r.guid;
                    c.refHasId = true;
                    r = Take();
                }
                if (r.kind != Tok::Punct || r.punct != '}' || (c.refName.empty() && !c.refHasId))
                    Fail(DXFILEERR_BADDATAREFERENCE, "bad reference in " + type);
                node->children.push_back(std::move(c));
                continue;
            }
            if (t.kind == Tok::Name) {
                Child c;
                c.node = Object(depth + 1);
                node->children.push_back(std::move(c));
                continue;
            }
            if (t.kind == Tok::End) Fail(DXFILEERR_BADFILE, "the data ends inside " + type);
            Fail(DXFILEERR_PARSEERROR, "unexpected value in " + type);
        }
    }

    // Appends the values of one template to node.data, calling itself for template-typed members.
    // top is true only for the object's own template, the level whose offsets GetData can ask for.
    void Struct(const Template& t, Node& node, bool top) {
        std::vector<uint64_t> scalars(t.members.size(), 0);  // integer members as stored, for array sizes
        for (size_t i = 0; i < t.members.size(); ++i) {
            const Member& m = t.members[i];
            if (top) node.memberOffsets.push_back(node.data.size());
            // A member without dimensions counts once, and a dimension of 0 gives no elements.
            // With n = 3, "v[n][2]" gives 6.
            uint64_t count = 1;
            for (const auto& [fixed, index] : m.dims) {
                uint64_t d = index < 0 ? fixed : scalars[static_cast<size_t>(index)];
                count *= d;
                // Checking after each factor keeps the product from wrapping: count is at most
                // work_ before it is multiplied, and a dimension fits in 32 bits.
                if (count > work_) Fail(DXFILEERR_BADARRAYSIZE, "array " + m.name + " is larger than the data");
            }
            for (uint64_t k = 0; k < count; ++k) {
                // The budget is shared by all objects of the file. A nested template costs one
                // unit itself and more for its members, so even templates without members cannot
                // repeat without limit.
                if (work_-- == 0) Fail(DXFILEERR_BADARRAYSIZE, "array " + m.name + " is larger than the data");
                if (m.type == Prim::Struct) {
                    Struct(*m.sub, node, false);
                } else if (m.type == Prim::String) {
                    node.strings.push_back(String());
                    // The data holds the address of the text, not the text. It stays valid as long
                    // as the node, which owns the string.
                    const char* s = node.strings.back().c_str();
                    Append(node, &s, sizeof s);
                } else {
                    // An array leaves its last element here, which does no harm because
                    // TemplateDecl accepts only members without dimensions as sizes.
                    scalars[i] = Put(node, m.type, Number());
                }
            }
        }
    }

    static void Append(Node& node, const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        node.data.insert(node.data.end(), b, b + n);
    }

    // Appends the value as the member's type; answers what an integer member holds.
    static uint64_t Put(Node& node, Prim type, double v) {
        // Limits the value before the cast, since converting an out-of-range double to an integer
        // is undefined. Infinities and NaN become 0.
        auto whole = [&](double lo, double hi) { return std::isfinite(v) ? std::fmin(std::fmax(v, lo), hi) : 0.0; };
        switch (type) {
        case Prim::Float: {
            float f = static_cast<float>(v);
            Append(node, &f, 4);
            return 0;
        }
        case Prim::Double: Append(node, &v, 8); return 0;
        case Prim::Dword: {
            // The range covers both signed and unsigned use: -1 is stored as 0xFFFFFFFF and
            // 5000000000 as 4294967295. Going through int64_t makes the negative case wrap in a
            // defined way.
            uint32_t u = static_cast<uint32_t>(static_cast<int64_t>(whole(-2147483648.0, 4294967295.0)));
            Append(node, &u, 4);
            return u;
        }
        case Prim::Sdword: {
            int32_t s = static_cast<int32_t>(whole(-2147483648.0, 2147483647.0));
            Append(node, &s, 4);
            return static_cast<uint32_t>(s);
        }
        case Prim::Word:
        case Prim::Sword: {
            // One rule serves both 16-bit types: -1 is stored as 0xFFFF and 70000 is held at
            // 65535.
            uint16_t u = static_cast<uint16_t>(static_cast<int32_t>(whole(-32768.0, 65535.0)));
            Append(node, &u, 2);
            return u;
        }
        // Char, Uchar and Byte share this one-byte form: -1 becomes 255, and so does 300.
        default: {
            uint8_t u = static_cast<uint8_t>(static_cast<int32_t>(whole(-128.0, 255.0)));
            Append(node, &u, 1);
            return u;
        }
        }
    }

    // Uses up what is left of a number list before it asks for another token, so callers need not
    // know whether values come singly or in lists. Separators are skipped, and an empty list just
    // moves on to the next token.
    double Number() {
        for (;;) {
            if (pending_ > 0) {
                --pending_;
                double v;
                if (pendingFloat_ && lex_.FloatBytes() == 8) {
                    // Values in a list follow each other at any address, so they are copied out
                    // rather than read through a cast pointer.
                    std::memcpy(&v, list_, 8);
                    list_ += 8;
                } else if (pendingFloat_) {
                    float f;
                    std::memcpy(&f, list_, 4);
                    v = f;
                    list_ += 4;
                } else {
                    v = Get32(list_);
                    list_ += 4;
                }
                return v;
            }
            Token t = Take();
            if (t.kind == Tok::Int || t.kind == Tok::Float) return t.number;
            if (t.kind == Tok::IntList || t.kind == Tok::FloatList) {
                pending_ = t.count;
                pendingFloat_ = t.kind == Tok::FloatList;
                list_ = t.list;
                continue;
            }
            if (t.kind == Tok::Punct && (t.punct == ',' || t.punct == ';')) continue;
            Fail(DXFILEERR_BADVALUE, t.kind == Tok::End ? "the data ends inside an object" : "expected a number");
        }
    }

    std::string String() {
        // Values left in a number list come before any later token, so a string here would be out
        // of order.
        if (pending_ > 0) Fail(DXFILEERR_BADVALUE, "expected a string");
        for (;;) {
            Token t = Take();
            // A bare name is accepted as a string too, so the quotes are optional for text that
            // has the form of a name.
            if (t.kind == Tok::String || t.kind == Tok::Name) return t.text;
            if (t.kind == Tok::Punct && (t.punct == ',' || t.punct == ';')) continue;
            Fail(DXFILEERR_BADVALUE, "expected a string");
        }
    }

    Lexer& lex_;
    Document& doc_;
    Token tok_;
    bool peeked_ = false;
    uint64_t work_;
    // Values not yet read from the current number list; list_ points at the next one and
    // pendingFloat_ gives its kind.
    uint32_t pending_ = 0;
    bool pendingFloat_ = false;
    const uint8_t* list_ = nullptr;
};

// Inflates the compressed forms: after the header, the inflated size of the whole file
// (u32, header included), then blocks of {u16 inflated size, u16 size of what follows, "CK",
// deflate data}, each block using the data before it as its dictionary.
std::vector<uint8_t> Inflate(const uint8_t* p, size_t n) {
    if (n < 4) Fail(DXFILEERR_BADFILE, "compressed data without its size");
    uint32_t total = Get32(p);
    if (total < 16 || total - 16 > INPUT_LIMIT) Fail(DXFILEERR_BADFILE, "compressed data of a bad size");
    // The stored size counts the 16 header bytes, which are not part of the compressed data: 5016
    // means 5000 bytes to inflate.
    const size_t want = total - 16;
    std::vector<uint8_t> out;
    // The claimed size is not reserved outright. 100 bytes of input reserve at most 7424, and the
    // vector grows further only as blocks really inflate.
    out.reserve(std::min<size_t>(want, n * 64 + 1024));
    size_t at = 4;
    z_stream z{};
    // Negative window bits tell zlib to expect raw deflate data without its own header, here with
    // a 32 KB window.
    if (inflateInit2(&z, -15) != Z_OK) Fail(DXFILEERR_BADALLOC, "no memory to inflate");
    // Releases the zlib state on every way out, including the exceptions thrown by Fail.
    struct End {
        z_stream* z;
        ~End() { inflateEnd(z); }
    } end{&z};
    while (out.size() < want) {
        if (n - at < 4) Fail(DXFILEERR_BADFILE, "compressed data ends early");
        uint16_t inflated = Get16(p + at), packed = Get16(p + at + 2);
        at += 4;
        // packed includes the two bytes "CK", so it is at least 2. Holding it to n - at also keeps
        // at within n, so the subtraction at the top of the loop cannot wrap.
        if (packed < 2 || packed > n - at || p[at] != 'C' || p[at + 1] != 'K')
            Fail(DXFILEERR_BADFILE, "bad compressed block");
        if (inflated == 0 || inflated > want - out.size()) Fail(DXFILEERR_BADFILE, "bad compressed block size");
        // Each block is a deflate stream of its own, so the state starts afresh, and the
        // dictionary has to be set after the reset.
        inflateReset(&z);
        if (!out.empty()) {
            // Deflate can refer back at most 32768 bytes, so the tail of the output is enough.
            size_t dict = std::min<size_t>(out.size(), 32768);
            inflateSetDictionary(&z, out.data() + out.size() - dict, static_cast<uInt>(dict));
        }
        size_t base = out.size();
        // The vector may move when it grows, so the output pointer is taken after this line.
        out.resize(base + inflated);
        z.next_in = const_cast<Bytef*>(p + at + 2);
        z.avail_in = packed - 2u;
        z.next_out = out.data() + base;
        z.avail_out = inflated;
        int r = inflate(&z, Z_FINISH);
        // Z_BUF_ERROR is accepted because zlib reports it when the output fills before the end of
        // the stream is seen. What decides is that the block produced exactly its declared size.
        if ((r != Z_STREAM_END && r != Z_BUF_ERROR && r != Z_OK) || z.avail_out != 0)
            Fail(DXFILEERR_BADFILE, "compressed block does not inflate");
        at += packed;
    }
    return out;
}

// Parses one block of .x data (header included) into doc.
void Parse(const uint8_t* p, size_t n, Document& doc, Registry& into, bool templatesOnly) {
    if (n > INPUT_LIMIT) Fail(DXFILEERR_BADFILE, "the data is too large");
    // The header is 16 bytes: "xof ", four version digits, the format and the float size, as in
    // "xof 0303txt 0032". The version is only checked for being digits.
    if (n < 16 || std::memcmp(p, "xof ", 4) != 0) Fail(DXFILEERR_BADFILETYPE, "not .x data (no \"xof \" header)");
    for (int i = 4; i < 8; ++i)
        if (!std::isdigit(p[i])) Fail(DXFILEERR_BADFILEVERSION, "bad version in the header");
    // Bears on the float lists of binary files; numbers in text are read without it.
    int floatBytes;
    if (std::memcmp(p + 12, "0032", 4) == 0) {
        floatBytes = 4;
    } else if (std::memcmp(p + 12, "0064", 4) == 0) {
        floatBytes = 8;
    } else {
        Fail(DXFILEERR_BADFILEFLOATSIZE, "float size is neither 32 nor 64 bits");
    }
    const char* format = reinterpret_cast<const char*>(p + 8);
    bool binary, zip = false;
    if (std::memcmp(format, "txt ", 4) == 0) {
        binary = false;
    } else if (std::memcmp(format, "bin ", 4) == 0) {
        binary = true;
    } else if (std::memcmp(format, "tzip", 4) == 0 || std::memcmp(format, "bzip", 4) == 0) {
        binary = format[0] == 'b';
        zip = true;
    } else {
        Fail(DXFILEERR_BADFILECOMPRESSIONTYPE, "unknown format \"" + std::string(format, 4) + "\"");
    }
    // Declared outside the branch because the lexer and the list tokens point into it until
    // parsing ends.
    std::vector<uint8_t> inflated;
    const uint8_t* body = p + 16;
    size_t size = n - 16;
    if (zip) {
        inflated = Inflate(body, size);
        body = inflated.data();
        size = inflated.size();
    }
    Lexer lexer(body, size, binary, floatBytes);
    Parser parser(lexer, doc, size);
    parser.File(into, templatesOnly);
}

// ---- the COM objects

template <class I>
class Counted : public I {
public:
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

protected:
    // Protected, so holders let go through Release; virtual, so that its delete runs the
    // destructor of the derived class.
    virtual ~Counted() = default;
    // Succeeds when iid is one of ids, and then adds the reference that the caller must release.
    // Otherwise *out is set to null.
    HRESULT Answer(REFIID iid, void** out, std::initializer_list<const IID*> ids) {
        if (!out) return E_POINTER;
        for (const IID* id : ids)
            if (iid == *id) {
                AddRef();
                *out = this;
                return S_OK;
            }
        *out = nullptr;
        return E_NOINTERFACE;
    }

private:
    // Starts at 1 for whoever receives the new object. A plain integer, so two threads must not
    // count references on one object at the same time.
    ULONG refs_ = 1;
};

// With a null out it reports the size needed, terminator included: 4 for "Box". A buffer that is
// too small gets DXFILEERR_BADVALUE, and *size is left as it was.
HRESULT CopyName(const std::string& name, LPSTR out, LPDWORD size) {
    if (!size) return E_POINTER;
    DWORD need = static_cast<DWORD>(name.size() + 1);
    if (out) {
        if (*size < need) return DXFILEERR_BADVALUE;
        std::memcpy(out, name.c_str(), need);
    }
    *size = need;
    return S_OK;
}

class DataObject final : public Counted<IDirectXFileData> {
public:
    DataObject(std::shared_ptr<Document> doc, Node* node) : doc_(std::move(doc)), node_(node) {}

    HRESULT QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, {&IID_IUnknown, &IID_IDirectXFileObject, &IID_IDirectXFileData});
    }
    HRESULT GetName(LPSTR name, LPDWORD size) override { return CopyName(node_->name, name, size); }
    HRESULT GetId(LPGUID id) override {
        if (!id) return E_POINTER;
        *id = node_->id;
        return S_OK;
    }
    // Without a member name it returns all the bytes. Otherwise a member runs from its own offset
    // to the next one's, or to the end for the last. With DWORD n and FLOAT v[2] the offsets are 0
    // and 4, so "v" has 8 bytes. The pointer leads into the document, not to a copy.
    HRESULT GetData(LPCSTR member, LPDWORD size, void** data) override {
        if (!size || !data) return E_POINTER;
        size_t from = 0, to = node_->data.size();
        if (member) {
            const auto& members = node_->type->members;
            size_t i = 0;
            while (i < members.size() && members[i].name != member) ++i;
            if (i == members.size()) return DXFILEERR_NOTFOUND;
            from = node_->memberOffsets[i];
            if (i + 1 < members.size()) to = node_->memberOffsets[i + 1];
        }
        *size = static_cast<DWORD>(to - from);
        *data = node_->data.data() + from;
        return S_OK;
    }
    HRESULT GetType(const GUID** type) override {
        if (!type) return E_POINTER;
        *type = &node_->type->id;
        return S_OK;
    }
    HRESULT GetNextObject(IDirectXFileObject** child) override;

private:
    std::shared_ptr<Document> doc_;
    // Owned by the document, which doc_ keeps alive.
    Node* node_;
    // Belongs to this object rather than the node, so two objects made for the same node list its
    // children independently.
    size_t next_ = 0;
};

class Reference final : public Counted<IDirectXFileDataReference> {
public:
    Reference(std::shared_ptr<Document> doc, const Child* child) : doc_(std::move(doc)), child_(child) {}

    HRESULT QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, {&IID_IUnknown, &IID_IDirectXFileObject, &IID_IDirectXFileDataReference});
    }
    HRESULT GetName(LPSTR name, LPDWORD size) override { return CopyName(child_->refName, name, size); }
    HRESULT GetId(LPGUID id) override {
        if (!id) return E_POINTER;
        *id = child_->refId;
        return S_OK;
    }
    HRESULT Resolve(IDirectXFileData** data) override {
        if (!data) return E_POINTER;
        *data = nullptr;
        Node* target = nullptr;
        // A name takes precedence: when one is given, the GUID is not consulted, even if no object
        // has that name.
        if (!child_->refName.empty()) {
            auto i = doc_->byName.find(child_->refName);
            if (i != doc_->byName.end()) target = i->second;
        } else {
            for (const auto& [id, n] : doc_->byId)
                if (id == child_->refId) {
                    target = n;
                    break;
                }
        }
        if (!target) return DXFILEERR_BADDATAREFERENCE;
        *data = new DataObject(doc_, target);
        return S_OK;
    }

private:
    std::shared_ptr<Document> doc_;
    const Child* child_;
};

HRESULT DataObject::GetNextObject(IDirectXFileObject** child) {
    if (!child) return E_POINTER;
    *child = nullptr;
    if (next_ >= node_->children.size()) return DXFILEERR_NOMOREOBJECTS;
    // Children come in file order. A nested object and a reference arrive through the same base
    // interface, and QueryInterface tells them apart.
    const Child& c = node_->children[next_++];
    if (c.node)
        *child = new DataObject(doc_, c.node.get());
    else
        *child = new Reference(doc_, &c);
    return S_OK;
}

class EnumObject final : public Counted<IDirectXFileEnumObject> {
public:
    explicit EnumObject(std::shared_ptr<Document> doc) : doc_(std::move(doc)) {}
    HRESULT QueryInterface(REFIID iid, void** out) override { return Answer(iid, out, {&IID_IUnknown}); }
    HRESULT GetNextDataObject(IDirectXFileData** data) override {
        if (!data) return E_POINTER;
        *data = nullptr;
        // Walks only the top-level objects; nested ones are reached through GetNextObject.
        if (next_ >= doc_->top.size()) return DXFILEERR_NOMOREOBJECTS;
        *data = new DataObject(doc_, doc_->top[next_++].get());
        return S_OK;
    }

private:
    std::shared_ptr<Document> doc_;
    size_t next_ = 0;
};

class File final : public Counted<IDirectXFile> {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override { return Answer(iid, out, {&IID_IUnknown}); }

    HRESULT RegisterTemplates(LPVOID data, DWORD size) override {
        if (!data) return Refuse(DXFILEERR_BADVALUE, "no template data");
        // Parsed into a copy, so that a refused block registers nothing.
        auto copy = std::make_shared<Registry>();
        // The copied members still point at templates in the old registry until Relink redirects
        // them.
        for (const Template& t : registry_->store) copy->store.push_back(t);
        Relink(*copy, *registry_);
        Document doc;
        // Template lookup reads this pointer without a test, so even this scratch document needs a
        // registry, here an empty one.
        doc.registered = std::make_shared<Registry>();
        return Run([&] {
            Parse(static_cast<const uint8_t*>(data), size, doc, *copy, true);
            // Reached only when the parse did not throw. The old registry is replaced, not
            // changed, so documents that share it keep their templates.
            registry_ = copy;
        });
    }

    HRESULT CreateEnumObject(LPVOID source, DXFILELOADOPTIONS options, IDirectXFileEnumObject** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (options != DXFILELOAD_FROMMEMORY || !source)
            return Refuse(DXFILEERR_BADVALUE, "only data in memory is read");
        const auto* memory = static_cast<const DXFILELOADMEMORY*>(source);
        if (!memory->lpMemory) return Refuse(DXFILEERR_BADVALUE, "no data");
        auto doc = std::make_shared<Document>();
        // The document keeps the templates registered at this moment; later RegisterTemplates
        // calls do not affect it.
        doc->registered = registry_;
        return Run([&] {
            Parse(static_cast<const uint8_t*>(memory->lpMemory), memory->dSize, *doc, doc->own, false);
            // Indexing waits until the whole file is read, which lets references point forward as
            // well as back.
            for (auto& n : doc->top) doc->Index(n.get());
            *out = new EnumObject(doc);
        });
    }

    const std::string& LastError() const override { return error_; }

private:
    // Template members of a copied registry point into the copy.
    static void Relink(Registry& copy, const Registry& from) {
        // The two stores have the same length and order, so walking them in step pairs each old
        // template with its copy.
        std::map<const Template*, const Template*> map;
        auto j = copy.store.begin();
        for (auto i = from.store.begin(); i != from.store.end(); ++i, ++j) map[&*i] = &*j;
        for (Template& t : copy.store) {
            copy.byName[t.name] = &t;
            for (Member& m : t.members)
                if (m.sub) m.sub = map[m.sub];
        }
    }

    // Turns a Failure or a lack of memory into a result code, so those do not reach the caller as
    // exceptions. Success clears the error text left by an earlier call.
    template <class F>
    HRESULT Run(F&& f) {
        try {
            f();
        } catch (const Failure& e) {
            return Refuse(e.code, e.text);
        } catch (const std::bad_alloc&) {
            return Refuse(DXFILEERR_BADALLOC, "out of memory");
        }
        error_.clear();
        return S_OK;
    }
    // Keeps the text for LastError and hands the code back, so a caller can refuse in a single
    // return statement.
    HRESULT Refuse(HRESULT code, std::string text) {
        error_ = std::move(text);
        return code;
    }

    std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
    std::string error_;
};

}  // namespace

// The caller receives the new object's first reference and ends it with Release.
HRESULT DirectXFileCreate(IDirectXFile** out) {
    if (!out) return E_POINTER;
    *out = new File;
    return S_OK;
}
