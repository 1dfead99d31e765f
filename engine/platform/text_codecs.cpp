#include "engine/platform/text_codecs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int B64Value(int c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Encodes one group of 1..3 bytes into four characters.
void EncodeGroup(const unsigned char* p, int n, char* out) {
    unsigned v = unsigned(p[0]) << 16;
    if (n > 1) v |= unsigned(p[1]) << 8;
    if (n > 2) v |= p[2];
    out[0] = kAlphabet[(v >> 18) & 63];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    out[3] = n > 2 ? kAlphabet[v & 63] : '=';
}

}  // namespace

int HexValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void URLEncode(const char* text, RString& out) {
    if (!text) return;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        int c = *p;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_') {
            out.AddChar(c);
        } else if (c == ' ') {
            out.AddChar('+');
        } else {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
}

bool URLDecode(const char* text, RString& out) {
    out.Clear();
    if (!text) return true;
    for (const char* p = text; *p; ++p) {
        if (*p == '+') {
            out.AddChar(' ');
        } else if (*p == '%') {
            int hi = HexValue(p[1]);
            int lo = hi < 0 ? -1 : HexValue(p[2]);
            if (lo < 0 || (hi | lo) == 0) {
                out.Clear();
                return false;
            }
            out.AddChar(hi * 16 + lo);
            p += 2;
        } else {
            out.AddChar(*p);
        }
    }
    return true;
}

int B64Encode(const void* data, int length, char* out) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    int w = 0;
    for (int i = 0; i < length; i += 3, w += 4) EncodeGroup(p + i, length - i < 3 ? length - i : 3, out + w);
    out[w] = 0;
    return w;
}

void B64Encode(const void* data, int length, RString& out) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    char line[66];
    for (int start = 0; start < length; start += 48) {
        int n = length - start < 48 ? length - start : 48;
        int w = B64Encode(p + start, n, line);
        line[w] = '\n';
        line[w + 1] = 0;
        out += line;
    }
}

unsigned char* B64Decode(const char* text, int& length) {
    length = 0;
    size_t len = text ? strlen(text) : 0;
    size_t cap = (len + 3) / 4 * 3;
    unsigned char* block = static_cast<unsigned char*>(malloc(cap ? cap : 1));
    if (!block) return nullptr;
    int group[4];
    int have = 0;
    int w = 0;
    for (size_t i = 0; i < len; ++i) {
        int c = static_cast<unsigned char>(text[i]);
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
        if (c == '=') {
            if (have == 2) {
                block[w++] = static_cast<unsigned char>((group[0] << 2) | (group[1] >> 4));
                break;
            }
            if (have == 3) {
                block[w++] = static_cast<unsigned char>((group[0] << 2) | (group[1] >> 4));
                block[w++] = static_cast<unsigned char>(((group[1] & 15) << 4) | (group[2] >> 2));
                break;
            }
            continue;  // an "=" that cannot end a group is skipped
        }
        int v = B64Value(c);
        if (v < 0) {
            free(block);
            return nullptr;
        }
        group[have++] = v;
        if (have == 4) {
            block[w++] = static_cast<unsigned char>((group[0] << 2) | (group[1] >> 4));
            block[w++] = static_cast<unsigned char>(((group[1] & 15) << 4) | (group[2] >> 2));
            block[w++] = static_cast<unsigned char>(((group[2] & 3) << 6) | group[3]);
            have = 0;
        }
    }
    length = w;
    return block;
}
