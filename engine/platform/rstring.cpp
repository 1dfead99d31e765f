#include "engine/platform/rstring.h"

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/platform/unicorn.h"

namespace {

constexpr int kScratch = 4096;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsSep(char c) { return c == '/' || c == '\\'; }
int AsciiLower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Heap room for an appended text: the smallest multiple of 16 above its length.
size_t GrownRoom(int len) { return (static_cast<size_t>(len) / 16 + 1) * 16; }

// Resolves a start counted from the end when negative (floored at 0); false
// when it lies at or past the end n.
bool ResolveStart(int& start, int n) {
    if (start < 0) {
        start += n;
        if (start < 0) start = 0;
    }
    return start < n;
}

}  // namespace

RString::RString(const char* s) {
    buf_[0] = 0;
    if (s) SetText(s, static_cast<int>(std::strlen(s)));
}

RString::RString(const RString& o) {
    buf_[0] = 0;
    SetText(o, o.len_);
}

RString::RString(RString&& o) noexcept : len_(o.len_), heap_(o.heap_) {
    std::memcpy(buf_, o.buf_, kInline);
    o.heap_ = nullptr;
    o.len_ = 0;
    o.buf_[0] = 0;
}

RString::~RString() { std::free(heap_); }

RString& RString::operator=(const char* s) {
    if (!s) {
        Clear();
        return *this;
    }
    SetText(s, static_cast<int>(std::strlen(s)));
    return *this;
}

RString& RString::operator=(const RString& o) {
    if (this != &o) SetText(o, o.len_);
    return *this;
}

RString& RString::operator=(RString&& o) noexcept {
    if (this != &o) {
        std::free(heap_);
        len_ = o.len_;
        heap_ = o.heap_;
        std::memcpy(buf_, o.buf_, kInline);
        o.heap_ = nullptr;
        o.len_ = 0;
        o.buf_[0] = 0;
    }
    return *this;
}

RString& RString::operator=(int v) {
    char t[16];
    int n = std::snprintf(t, sizeof t, "%d", v);
    SetText(t, n);
    return *this;
}

void RString::FreeHeap() {
    std::free(heap_);
    heap_ = nullptr;
}

void RString::Clear() {
    FreeHeap();
    len_ = 0;
    buf_[0] = 0;
}

// Replaces the text by n bytes at s; s may lie inside this string's own text.
void RString::SetText(const char* s, int n) {
    if (n < kInline) {
        std::memmove(buf_, s, n);  // before the heap block (which s may be in) is freed
        buf_[n] = 0;
        FreeHeap();
        len_ = n;
        return;
    }
    if (heap_ && len_ >= n) {
        std::memmove(heap_, s, n);
        heap_[n] = 0;
        len_ = n;
        return;
    }
    char* p = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
    if (!p) return;  // out of memory: the old text stays
    std::memcpy(p, s, n);
    p[n] = 0;
    std::free(heap_);
    heap_ = p;
    buf_[0] = 0;
    len_ = n;
}

// Appends n bytes at s; s may lie inside this string's own text.
void RString::Append(const char* s, int n) {
    if (n <= 0) return;
    int total = len_ + n;
    if (total < kInline) {
        std::memmove(buf_ + len_, s, n);
        buf_[total] = 0;
        len_ = total;
        return;
    }
    if (heap_) {
        // s may lie in the block that realloc moves: keep it as an offset.
        auto at = reinterpret_cast<std::uintptr_t>(s);
        auto base = reinterpret_cast<std::uintptr_t>(heap_);
        bool inside = at >= base && at <= base + static_cast<std::uintptr_t>(len_);
        char* p = static_cast<char*>(std::realloc(heap_, GrownRoom(total)));
        if (!p) return;
        heap_ = p;
        if (inside) s = p + (at - base);
        std::memmove(heap_ + len_, s, n);
    } else {
        char* p = static_cast<char*>(std::malloc(GrownRoom(total)));
        if (!p) return;
        std::memcpy(p, buf_, len_);
        std::memcpy(p + len_, s, n);  // s may be buf_, still intact
        heap_ = p;
        buf_[0] = 0;
    }
    heap_[total] = 0;
    len_ = total;
}

void RString::Shrink(int n) {
    if (n >= len_ || n < 0) return;
    if (heap_ && n < kInline) {
        std::memcpy(buf_, heap_, n);
        buf_[n] = 0;
        FreeHeap();
    } else {
        Data()[n] = 0;
    }
    len_ = n;
}

void RString::Own(char* p) {
    if (!p) {
        Clear();
        return;
    }
    if (p == heap_) return;
    int n = static_cast<int>(std::strlen(p));
    if (n < kInline) {
        std::memcpy(buf_, p, n + 1);
        std::free(p);
        FreeHeap();
    } else {
        FreeHeap();
        heap_ = p;
        buf_[0] = 0;
    }
    len_ = n;
}

char* RString::Take() {
    char* p;
    if (heap_) {
        p = heap_;
        heap_ = nullptr;
    } else {
        p = static_cast<char*>(std::malloc(static_cast<size_t>(len_) + 1));
        if (!p) return nullptr;
        std::memcpy(p, buf_, len_ + 1);
    }
    len_ = 0;
    buf_[0] = 0;
    return p;
}

int RString::Store(char* dst, int size) const {
    if (!dst || size <= 0) return 0;
    const char* s = *this;
    if (len_ < size - 1) {
        std::memcpy(dst, s, len_ + 1);
        return 1;
    }
    std::memcpy(dst, s, size - 1);
    dst[size - 1] = 0;
    return 0;
}

RString& RString::operator+=(const char* s) {
    if (s) Append(s, static_cast<int>(std::strlen(s)));
    return *this;
}

RString& RString::operator+=(const RString& s) {
    Append(s, s.len_);
    return *this;
}

RString& RString::operator+=(int v) {
    char t[16];
    Append(t, std::snprintf(t, sizeof t, "%d", v));
    return *this;
}

RString& RString::operator+=(double v) {
    char t[64];
    Append(t, std::snprintf(t, sizeof t, "%.10lg", v));
    return *this;
}

void RString::AddChar(int c) {
    char b = static_cast<char>(c);
    if (b) Append(&b, 1);
}

void RString::MultiCat(const char* a, const char* b, const char* c, const char* d) {
    const char* parts[4] = {a, b, c, d};
    int lens[4];
    int total = len_;
    for (int i = 0; i < 4; ++i) {
        lens[i] = parts[i] ? static_cast<int>(std::strlen(parts[i])) : 0;
        total += lens[i];
    }
    char* p = total < kInline ? nullptr : static_cast<char*>(std::malloc(total + 1));
    if (total >= kInline && !p) return;
    char t[kInline];
    char* out = p ? p : t;  // built aside, since a part may be this text
    std::memcpy(out, static_cast<const char*>(*this), len_);
    int at = len_;
    for (int i = 0; i < 4; ++i) {
        if (lens[i]) std::memcpy(out + at, parts[i], lens[i]);
        at += lens[i];
    }
    out[total] = 0;
    if (p) {
        std::free(heap_);
        heap_ = p;
        buf_[0] = 0;
    } else {
        std::memcpy(buf_, t, total + 1);
    }
    len_ = total;
}

int RString::Char(int i) const {
    if (i < 0 || i >= len_) return 0;
    return static_cast<signed char>(static_cast<const char*>(*this)[i]);
}

void RString::SetChar(int i, int c) {
    if (i < 0 || i >= len_) return;
    char b = static_cast<char>(c);
    if (!b)
        Shrink(i);
    else
        Data()[i] = b;
}

int RString::Index(int c) const {
    const char* s = *this;
    const void* p = std::memchr(s, static_cast<char>(c), len_);
    return p ? static_cast<int>(static_cast<const char*>(p) - s) : -1;
}

int RString::RIndex(int c) const {
    const char* s = *this;
    char b = static_cast<char>(c);
    for (int i = len_ - 1; i >= 0; --i)
        if (s[i] == b) return i;
    return -1;
}

int RString::Strpos(const char* sub) const {
    if (!sub) return -1;
    const char* s = *this;
    const char* p = std::strstr(s, sub);
    return p ? static_cast<int>(p - s) : -1;
}

int RString::Stripos(const char* sub) const {
    if (!sub) return -1;
    const char* s = *this;
    int m = static_cast<int>(std::strlen(sub));
    for (int i = 0; i + m <= len_; ++i) {
        int k = 0;
        while (k < m && AsciiLower(s[i + k]) == AsciiLower(sub[k])) ++k;
        if (k == m) return i;
    }
    return -1;
}

int RString::HasPrefix(const char* s) const {
    if (!s) return 0;
    size_t n = std::strlen(s);
    return n <= static_cast<size_t>(len_) && std::memcmp(static_cast<const char*>(*this), s, n) == 0;
}

int RString::HasSuffix(const char* s) const {
    if (!s) return 0;
    size_t n = std::strlen(s);
    return n <= static_cast<size_t>(len_) &&
           std::memcmp(static_cast<const char*>(*this) + len_ - n, s, n) == 0;
}

int RString::TruncateAt(int c) {
    int i = Index(c);
    if (i < 0) return 0;
    Shrink(i);
    return 1;
}

int RString::TruncateAtLast(int c) {
    int i = RIndex(c);
    if (i < 0) return 0;
    Shrink(i);
    return 1;
}

int RString::Replace(int from, int to) {
    char f = static_cast<char>(from);
    int n = 0;
    for (int i = 0; i < len_; ++i) {
        if (Data()[i] == f) {
            ++n;
            SetChar(i, to);  // a NUL ends the text here, and the loop with it
        }
    }
    return n;
}

int RString::Elide(int c) {
    char b = static_cast<char>(c);
    char* s = Data();
    int w = 0;
    for (int r = 0; r < len_; ++r)
        if (s[r] != b) s[w++] = s[r];
    int removed = len_ - w;
    if (removed) {
        s[w] = 0;
        Shrink(w);
    }
    return removed;
}

int RString::Substr(const RString& s, int start, int count) {
    return Substr(static_cast<const char*>(s), start, count);
}

int RString::Substr(const char* s, int start, int count) {
    if (!s) s = "";
    int n = static_cast<int>(std::strlen(s));
    if (!ResolveStart(start, n)) {
        Clear();
        return 0;
    }
    if (count < 0 || count > n - start) count = n - start;
    SetText(s + start, count);
    return len_;
}

int RString::Cmp(const RString& s) const { return Cmp(static_cast<const char*>(s)); }

int RString::Cmp(const char* s) const {
    int r = std::strcmp(*this, s ? s : "");
    return (r > 0) - (r < 0);
}

int RString::ICmp(const RString& s) const { return ICmp(static_cast<const char*>(s)); }

int RString::ICmp(const char* s) const {
    if (!s) s = "";
    const unsigned char* a = reinterpret_cast<const unsigned char*>(static_cast<const char*>(*this));
    const unsigned char* b = reinterpret_cast<const unsigned char*>(s);
    for (;; ++a, ++b) {
        int ca = AsciiLower(*a), cb = AsciiLower(*b);
        if (ca != cb) return ca < cb ? -1 : 1;
        if (!ca) return 0;
    }
}

void RString::MakePath(const RString* drive, const RString* folder, const RString* name, const RString* ext) {
    MakePath(drive ? static_cast<const char*>(*drive) : nullptr,
             folder ? static_cast<const char*>(*folder) : nullptr,
             name ? static_cast<const char*>(*name) : nullptr,
             ext ? static_cast<const char*>(*ext) : nullptr);
}

void RString::MakePath(const char*, const char* folder, const char* name, const char* ext) {
    RString r;  // built aside: an argument may be this string's own text
    bool hasFolder = folder && *folder;
    bool hasName = name && *name;
    if (hasFolder) r += folder;
    if (hasFolder && hasName) {
        int last = r.len_ - 1;
        if (r.Data()[last] == '\\')
            r.Data()[last] = '/';
        else if (r.Data()[last] != '/')
            r.AddChar('/');
    }
    if (hasName) r += name;
    if (ext && *ext) {
        if (*ext != '.') r.AddChar('.');
        r += ext;
    }
    *this = static_cast<RString&&>(r);
}

void RString::SplitPath(RString* drive, RString* folder, RString* name, RString* ext) const {
    const char* s = *this;
    int n = len_;
    int begin = (n >= 2 && s[1] == ':') ? 2 : 0;
    int sep = -1, dot = -1;
    bool nonDigit = false, extOk = false;
    for (int i = n - 1; i >= begin; --i) {
        char c = s[i];
        if (IsSep(c)) {
            sep = i;
            break;
        }
        if (c == '.' && dot < 0) {
            dot = i;
            extOk = nonDigit;
        }
        if (c < '0' || c > '9') nonDigit = true;
    }
    int nameStart = sep >= 0 ? sep + 1 : begin;
    int nameEnd = extOk ? dot : n;
    RString f, nm, e;  // built aside: an output may be this string
    if (sep >= 0) f.SetText(s + begin, sep + 1 - begin);
    nm.SetText(s + nameStart, nameEnd - nameStart);
    if (extOk) e.SetText(s + dot, n - dot);
    if (folder) *folder = static_cast<RString&&>(f);
    if (name) *name = static_cast<RString&&>(nm);
    if (ext) *ext = static_cast<RString&&>(e);
    if (drive) drive->Clear();
}

int RString::ExtensionOf(const char* path, int withDot) {
    if (!path) {
        Clear();
        return 0;
    }
    int n = static_cast<int>(std::strlen(path));
    int dot = -1;
    for (int i = n - 1; i >= 0 && !IsSep(path[i]); --i) {
        if (path[i] == '.') {
            dot = i;
            break;
        }
    }
    bool ok = false;
    if (dot >= 0)
        for (int i = dot + 1; i < n; ++i)
            if (path[i] < '0' || path[i] > '9') ok = true;
    if (!ok) {
        Clear();
        return 0;
    }
    int from = withDot ? dot : dot + 1;
    SetText(path + from, n - from);
    return 1;
}

int RString::Token(const RString& s, int from) {
    const char* t = s;
    int n = s.len_;
    if (from < 0 || from >= n) {
        Clear();
        return -1;
    }
    while (from < n && IsBlank(t[from])) ++from;
    if (from >= n) {
        Clear();
        return -1;
    }
    int end = from;
    while (end < n && !IsBlank(t[end])) ++end;
    SetText(t + from, end - from);
    return end;
}

int RString::SPrintf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = VSPrintf(fmt, ap);
    va_end(ap);
    return n;
}

int RString::VSPrintf(const char* fmt, va_list ap) {
    // Formatted aside first: an argument may be this string's own text.
    char scratch[kScratch];
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(scratch, sizeof scratch, fmt, ap);
    if (n < 0) {
        va_end(again);
        Clear();
        return 0;
    }
    if (n < kScratch) {
        va_end(again);
        SetText(scratch, n);
        return len_;
    }
    // Long texts are kept whole rather than cut at the scratch size.
    char* p = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
    if (p) std::vsnprintf(p, static_cast<size_t>(n) + 1, fmt, again);
    va_end(again);
    if (!p) {
        SetText(scratch, kScratch - 1);
        return len_;
    }
    Own(p);
    return len_;
}

void RString::Trim() {
    const char* s = *this;
    int a = 0, b = len_;
    while (a < b && IsBlank(s[a])) ++a;
    while (b > a && IsBlank(s[b - 1])) --b;
    if (a == 0 && b == len_) return;
    SetText(s + a, b - a);
}

void RString::ToUpper() {
    char* s = Data();
    for (int i = 0; i < len_; ++i) s[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
}

void RString::ToLower() {
    char* s = Data();
    for (int i = 0; i < len_; ++i) s[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
}

void RString::FixCRLF() {
    const char* s = *this;
    RString r;
    int run = 0;  // start of the pending run of ordinary bytes
    for (int i = 0; i < len_; ++i) {
        char c = s[i];
        if (c != '\r' && c != '\n') continue;
        r.Append(s + run, i - run);
        r.Append("\r\n", 2);
        char pair = c == '\r' ? '\n' : '\r';
        if (i + 1 < len_ && s[i + 1] == pair) ++i;
        run = i + 1;
    }
    if (run == 0 && r.len_ == 0) return;  // no line ends at all
    r.Append(s + run, len_ - run);
    *this = static_cast<RString&&>(r);
}

int RString::UTF8Len() const { return unicorn_count(*this); }

void RString::UTF8AddChar(int codePoint) {
    char t[8];
    int n = unicorn_char(codePoint, t);
    if (n > 0 && t[0]) Append(t, n);
}

int RString::UTF8Substr(const char* s, int start, int count) {
    if (!s) s = "";
    int n = unicorn_count(s);
    if (!ResolveStart(start, n)) {
        Clear();
        return 0;
    }
    const char* p = unicorn_ith(s, start);
    const char* q = count < 0 ? p + std::strlen(p) : unicorn_ith(p, count);
    SetText(p, static_cast<int>(q - p));
    return len_;
}

void RString::UTF8ToUpper() {
    char* p = unicorn_upper(*this);
    if (p) Own(p);
}

void RString::UTF8ToLower() {
    char* p = unicorn_lower(*this);
    if (p) Own(p);
}
