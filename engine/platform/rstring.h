#pragma once
// RString: the engine's owned byte string (UTF-8 in current data, 8-bit in old
// files). Texts below 24 bytes live in an inline buffer and never touch the
// heap; longer texts live in an owned heap block from the system allocator.
// The text is never null: an empty string yields "".

#include <cstdarg>
#include <cstdint>

class RString {
public:
    static constexpr int kInline = 24;  // texts shorter than this stay inline

    RString() { buf_[0] = 0; }
    RString(const char* s);  // NOLINT(google-explicit-constructor): texts convert freely
    RString(const RString& o);
    RString(RString&& o) noexcept;
    ~RString();

    RString& operator=(const char* s);
    RString& operator=(const RString& o);
    RString& operator=(RString&& o) noexcept;
    RString& operator=(int v);  // "%d"

    operator const char*() const { return heap_ ? heap_ : buf_; }  // NOLINT
    int Len() const { return len_; }
    void Clear();

    // Takes ownership of a malloc'ed block (null gives the empty text).
    void Own(char* p);
    // Hands the text out as a malloc'ed block the caller frees; leaves this empty.
    char* Take();
    // Copies into dst[size]: 1 when the whole text fitted with room to spare,
    // 0 when it was cut to size - 1 bytes (or nothing was written).
    int Store(char* dst, int size) const;

    RString& operator+=(const char* s);  // null ignored
    RString& operator+=(const RString& s);
    RString& operator+=(int v);     // "%d"
    RString& operator+=(double v);  // "%.10lg"
    void AddChar(int c);            // a NUL byte is ignored
    void MultiCat(const char* a, const char* b = nullptr, const char* c = nullptr, const char* d = nullptr);

    // Byte at i as a signed char value; 0 outside the text.
    int Char(int i) const;
    // Sets the byte at i (ignored outside); a NUL truncates there.
    void SetChar(int i, int c);
    int Index(int c) const;              // first position of a byte, -1 when absent
    int RIndex(int c) const;             // last position of a byte, -1 when absent
    int Strpos(const char* sub) const;   // -1 when absent or null
    int Stripos(const char* sub) const;  // ASCII case ignored
    int HasPrefix(const char* s) const;
    int HasSuffix(const char* s) const;
    int TruncateAt(int c);          // 1 when the byte was found
    int TruncateAtLast(int c);      // 1 when the byte was found
    int Replace(int from, int to);  // number replaced
    int Elide(int c);               // number removed

    // This string becomes part of s; negative start counts from the end,
    // negative or overlong count runs to the end. Returns the new length.
    int Substr(const RString& s, int start, int count);
    int Substr(const char* s, int start, int count);

    int Cmp(const RString& s) const;
    int Cmp(const char* s) const;
    int ICmp(const RString& s) const;
    int ICmp(const char* s) const;

    // Builds folder/name.ext with '/' as separator; drive is not used.
    void MakePath(const RString* drive, const RString* folder, const RString* name, const RString* ext);
    void MakePath(const char* drive, const char* folder, const char* name, const char* ext);
    // Splits into folder (with its trailing separator), name and extension
    // (with its dot); a leading "X:" is skipped and drive is emptied.
    void SplitPath(RString* drive, RString* folder, RString* name, RString* ext) const;
    // Extension of path (after its last dot past the last separator); 0 and
    // empty when there is none or it is empty or all digits.
    int ExtensionOf(const char* path, int withDot);

    // Next run of non-blank bytes of s from position from; returns the position
    // after it, or -1 (and empty) when none.
    int Token(const RString& s, int from);

    // printf-style; the whole formatted text is kept however long. Returns the length.
    int SPrintf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    int VSPrintf(const char* fmt, va_list ap) __attribute__((format(printf, 2, 0)));
    void Trim();
    void ToUpper();
    void ToLower();
    void FixCRLF();  // every LF, CR, CR LF or LF CR becomes CR LF

    int UTF8Len() const;
    void UTF8AddChar(int codePoint);                      // nothing for a surrogate or > U+10FFFF
    int UTF8Substr(const char* s, int start, int count);  // start/count in characters
    void UTF8ToUpper();
    void UTF8ToLower();

private:
    char* Data() { return heap_ ? heap_ : buf_; }
    void SetText(const char* s, int n);  // replace, exact-sized heap block
    void Append(const char* s, int n);   // append, heap grown in 16-byte steps
    void Shrink(int n);                  // cut to n bytes, moving inline when short
    void FreeHeap();

    int32_t len_ = 0;
    char* heap_ = nullptr;
    char buf_[kInline];
};

// Byte-wise equality; avoids comparing pointers through the text conversion.
inline bool operator==(const RString& a, const RString& b) { return a.Cmp(b) == 0; }
inline bool operator==(const RString& a, const char* b) { return a.Cmp(b) == 0; }
inline bool operator==(const char* a, const RString& b) { return b.Cmp(a) == 0; }
inline bool operator!=(const RString& a, const RString& b) { return a.Cmp(b) != 0; }
inline bool operator!=(const RString& a, const char* b) { return a.Cmp(b) != 0; }
inline bool operator!=(const char* a, const RString& b) { return b.Cmp(a) != 0; }
inline bool operator<(const RString& a, const RString& b) { return a.Cmp(b) < 0; }
