#pragma once
// The engine's UTF-8 decoder and encoder and its 8-bit text maps.
// Invalid input bytes travel through code-point arrays as escape code points
// 0xDC00 + byte (0xDC80 .. 0xDCFF), so any byte text survives a decode/encode
// round trip unchanged.

#include "engine/platform/tab.h"

class RString;

constexpr int kUnicornEscape = 0xDC00;

// Code point starting at p and its byte length in *len; -1 (length 1) when the
// bytes there are not a valid, shortest-form UTF-8 sequence.
int unicorn_ord(const char* p, int* len = nullptr);
// Sequence length announced by a lead byte; -1 for a continuation byte or 0xF5-0xFF.
int unicorn_size(int leadByte);
// Writes the UTF-8 form of a code point and a NUL into out (5 bytes of room);
// returns the byte count, 0 (and "") for a surrogate, a negative value or one
// above U+10FFFF.
int unicorn_char(int codePoint, char* out);
// Decodes text into code points (invalid bytes as escapes); returns the number
// of invalid bytes.
int unicorn2tab(const char* text, Tab<int>& out);
// Encodes code points into out (escapes back as raw bytes); returns the number
// of escapes written.
int tab2unicorn(const Tab<int>& in, RString& out);
// Number of characters; an invalid byte counts as one.
int unicorn_count(const char* text);
// The i-th character, or the terminating NUL when the text has fewer.
const char* unicorn_ith(const char* text, int i);
char* unicorn_ith(char* text, int i);
// Character index of the first / last byte-wise match of sub; -1 when none or
// when sub (or, for the last, text) is empty.
int unicorn_index(const char* text, const char* sub);
int unicorn_rindex(const char* text, const char* sub);
// Case-changed copies by toupper / tolower per code point; the caller free()s them.
char* unicorn_upper(const char* text);
char* unicorn_lower(const char* text);

// One entry of an 8-bit map: a code point and the bytes that stand for it.
struct UnimapToGL8 {
    int code;
    const char* text;
};

// The built-in map, sorted by code point: ASCII, the Windows-1252 repertoire
// (with U+1092 for byte 0x83), letters folded to ASCII and ligatures expanded.
extern const UnimapToGL8 unitogl[];
extern const int unitogl_count;

// Orders map entries by code point (qsort / bsearch form).
int UnimapToGL8Compare(const void* a, const void* b);

// Windows-1252 text to UTF-8 (the code page is not consulted); the caller free()s it.
char* MBtoUTF8(const char* text, int codePage = 1252);
// UTF-8 to 8-bit text through a sorted map; characters not in the map become
// the byte missing. The caller free()s the result.
char* UTF8MapTo8Bit(const char* text, int missing, const UnimapToGL8* map, int count);
// Through the custom glyph map when it has entries, else the built-in one.
char* UTF8toOGL(const char* text, int missing);
// Through the built-in map.
char* UTF8toMB(const char* text, int missing);

// Appends the entries of a custom glyph map file ("codepoint hexbytes" lines)
// to the custom map and sorts it; returns the entry count afterwards (0 when
// the file cannot be opened).
int ReadCustomOGLMap(const char* path);
// The process-wide custom map (entries own their text).
const Tab<UnimapToGL8>& CustomOGLMap();
// Empties the custom map and frees its texts.
void ClearCustomOGLMap();

// An exported code-page table the library constructs empty and never reads.
extern Tab<char*> cp1252map;
