/*
 * Cuts script text into tokens, one for each call of Next. Next skips blanks and comments, then
 * lets the first byte choose between Number, String, Word and the operator tables. Literals and
 * names become values, keywords and operators become codes, and all carry their line. The readers
 * share one position and line count: each starts on its token's first byte and leaves the position
 * behind its last. The end of the text gives the Fizlet's keyword member, while null means that
 * Fail has reported an error.
 */
#include "engine/script/lexer.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/script/fizlet.h"
#include "engine/script/values.h"

namespace {

struct Word {
    const char* text;
    int code;
};

// These codes and those of kPairs lie above 255 and so cannot meet those of kSingles, which are
// the bytes themselves: '+' is 43.
constexpr Word kKeywords[] = {
    {"for", 280},      {"end", 281},    {"while", 282},    {"in", 283},     {"break", 284},
    {"continue", 285}, {"return", 286}, {"function", 287}, {"local", 289},  {"if", 290},
    {"else", 291},     {"elseif", 292}, {"elif", 293},     {"delete", 294}, {"new", 315},
};

// Two-byte operators.
constexpr Word kPairs[] = {
    {"**", 310}, {"++", 311}, {"--", 312}, {"||", 302}, {"&&", 303}, {"==", 304},
    {"<=", 305}, {">=", 306}, {"!=", 307}, {"<<", 308}, {">>", 309}, {"+=", 295},
    {"-=", 296}, {"*=", 297}, {"/=", 298}, {"&=", 299}, {"|=", 300}, {"^=", 301},
};

constexpr char kSingles[] = "!#$%&()*+,-./:;<=>?[]^|~";

bool IsDigit(int c) { return c >= '0' && c <= '9'; }
// Bytes from 128 up count as letters, so UTF-8 names pass undecoded.
bool IsWordStart(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 128; }

}  // namespace

FzlLexer::FzlLexer(Fizlet* f, const char* text, size_t size) : f_(f), text_(text), size_(text ? size : 0) {
    // A byte-order mark that opens the text (editors write one before UTF-8)
    // would otherwise begin the first name.
    if (size_ >= 3 && std::memcmp(text_, "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
}

FzlRef* FzlLexer::Fail(const char* msg) {
    f_->line = line_;
    f_->SyntaxError(msg);
    return nullptr;
}

bool FzlLexer::SkipBlanksAndComments() {
    while (!AtEnd()) {
        int c = Peek();
        if (c == '\n') {
            ++line_;
            ++pos_;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++pos_;
        } else if (c == '/' && Peek(1) == '/') {
            while (!AtEnd() && Peek() != '\n') ++pos_;
        } else if (c == '/' && Peek(1) == '*') {
            int start = line_;
            pos_ += 2;
            while (!AtEnd() && !(Peek() == '*' && Peek(1) == '/')) {
                if (Peek() == '\n') ++line_;
                ++pos_;
            }
            if (AtEnd()) {
                line_ = start;
                Fail("comment without its end");
                return false;
            }
            pos_ += 2;
        } else {
            break;
        }
    }
    return true;
}

FzlRef* FzlLexer::Next() {
    if (!SkipBlanksAndComments()) return nullptr;
    f_->line = line_;
    if (AtEnd()) return f_->keyword;
    int c = Peek();
    if (IsDigit(c) || (c == '.' && IsDigit(Peek(1)))) return Number();
    if (c == '"' || c == '\'') return String();
    if (IsWordStart(c)) return Word();
    // Pairs are tried before single bytes, or "<=" would come out as "<" and "=". ::Word is the
    // table's struct; plain Word is the method here.
    for (const ::Word& w : kPairs) {
        if (c == w.text[0] && Peek(1) == static_cast<unsigned char>(w.text[1])) {
            pos_ += 2;
            return NewKeyword(f_, w.code, line_);
        }
    }
    // strchr also finds the terminator, so byte 0 has to be ruled out first.
    if (c != 0 && std::strchr(kSingles, c)) {
        ++pos_;
        return NewKeyword(f_, c, line_);
    }
    char msg[64];
    if (c >= 32 && c < 127)
        std::snprintf(msg, sizeof msg, "unexpected character '%c'", c);
    else
        std::snprintf(msg, sizeof msg, "unexpected byte 0x%02X", c);
    return Fail(msg);
}

FzlRef* FzlLexer::Number() {
    size_t start = pos_;
    while (IsDigit(Peek())) ++pos_;
    // The point belongs to the number when a digit follows, or when digits precede it and no
    // letter follows: "1.5" and "1." are one token each, while "1.x" leaves the point as an
    // operator.
    if (Peek() == '.' && IsDigit(Peek(1))) {
        ++pos_;
        while (IsDigit(Peek())) ++pos_;
    } else if (Peek() == '.' && pos_ > start && !IsWordStart(Peek(1))) {
        ++pos_;  // "1." is 1
    }
    if (Peek() == 'e' || Peek() == 'E') {
        // An "e" without exponent digits is given back, and the check below then refuses it: "2e"
        // fails as a letter after a number.
        size_t mark = pos_;
        ++pos_;
        if (Peek() == '+' || Peek() == '-') ++pos_;
        if (!IsDigit(Peek())) {
            pos_ = mark;
        } else {
            while (IsDigit(Peek())) ++pos_;
        }
    }
    if (IsWordStart(Peek())) return Fail("a letter right after a number");
    // strtod reads a terminated copy: the script text need not end here.
    std::string digits(text_ + start, pos_ - start);
    return NewFzlDbl(f_, std::strtod(digits.c_str(), nullptr), line_);
}

FzlRef* FzlLexer::String() {
    int quote = Peek();
    ++pos_;
    std::string text;
    while (true) {
        if (AtEnd() || Peek() == '\n') return Fail("string without its closing quote");
        int c = Peek();
        ++pos_;
        if (c == quote) break;
        if (c == 0) return Fail("NUL byte in a string");
        if (c == '\\') {
            if (AtEnd() || Peek() == '\n') return Fail("string without its closing quote");
            int e = Peek();
            ++pos_;
            switch (e) {
                case 'n':
                    c = '\n';
                    break;
                case 't':
                    c = '\t';
                    break;
                case 'r':
                    c = '\r';
                    break;
                case '0':
                    return Fail("NUL byte in a string");
                // Other escaped characters stand for themselves: \" is a quote and \q is q.
                default:
                    c = e;
            }
        }
        text += static_cast<char>(c);
    }
    return NewFzlStr(f_, text.data(), static_cast<int>(text.size()), line_);
}

FzlRef* FzlLexer::Word() {
    size_t start = pos_;
    while (IsWordStart(Peek()) || IsDigit(Peek())) ++pos_;
    size_t n = pos_ - start;
    // The lengths are compared too, so "ending" is a name and not the keyword "end".
    for (const ::Word& k : kKeywords)
        if (std::strlen(k.text) == n && std::memcmp(k.text, text_ + start, n) == 0)
            return NewKeyword(f_, k.code, line_);
    std::string name(text_ + start, n);
    return NewIdent(f_, name.c_str(), line_);
}
