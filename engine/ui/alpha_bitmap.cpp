#include "engine/ui/alpha_bitmap.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/platform/loggia.h"
#include "engine/platform/rstring.h"
#include "engine/platform/window_gdi.h"

namespace {

constexpr size_t kBmpHeaders = 54;
// The byte count is a 32-bit field.
constexpr uint64_t kMostBytes = 0x7FFFFFFFu;
// A BMP file read whole is refused past this.
constexpr long kMostFile = 1L << 30;

void Report(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Report(const char* fmt, ...) {
    RString text;
    va_list ap;
    va_start(ap, fmt);
    text.VSPrintf(fmt, ap);
    va_end(ap);
    if (loggia) loggia->ReportError(text);
}

uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

BmpInfoHeader EmptyHeader() {
    BmpInfoHeader h{};
    h.size = 40;
    h.planes = 1;
    return h;
}

// Expands or copies the rows into a new premultiplied 32-bit buffer.
uint8_t* Expand(const uint8_t* data, int alpha, BmpInfoHeader& h, int32_t& bytes) {
    std::memcpy(&h, data + 14, sizeof h);
    const uint32_t w = BMFH_width(data), ht = BMFH_height(data);
    const uint16_t bits = BMFH_bitcnt(data);
    const size_t n = size_t(w) * ht;
    uint8_t* out = static_cast<uint8_t*>(std::malloc(n > 0 ? n * 4 : 1));
    if (!out) return nullptr;
    const uint8_t* src = BMFH_data(data);
    if (bits == 32) {
        std::memcpy(out, src, n * 4);
    } else {
        const size_t row = (size_t(w) * 3 + 3) & ~size_t(3);
        const uint8_t a = static_cast<uint8_t>(alpha);
        for (uint32_t y = 0; y < ht; y++) {
            const uint8_t* s = src + row * y;
            uint8_t* d = out + size_t(w) * 4 * y;
            for (uint32_t x = 0; x < w; x++, s += 3, d += 4) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
                d[3] = a;
            }
        }
        h.bitCount = 32;
    }
    PremultiplyPixels(out, n);
    bytes = static_cast<int32_t>(n * 4);
    return out;
}

}  // namespace

uint32_t BMFH_width(const uint8_t* data) { return U32(data + 18); }
uint32_t BMFH_height(const uint8_t* data) { return U32(data + 22); }
uint16_t BMFH_bitcnt(const uint8_t* data) { return static_cast<uint16_t>(data[28] | (data[29] << 8)); }
const uint8_t* BMFH_data(const uint8_t* data) { return data + kBmpHeaders; }

int BMFH_check(const uint8_t* data, size_t size) {
    if (!data || size < kBmpHeaders) {
        Report("Bitmap data of %zu bytes is shorter than its headers.\n", size);
        return 0;
    }
    const uint64_t w = BMFH_width(data), h = BMFH_height(data);
    const unsigned bits = BMFH_bitcnt(data);
    if (bits != 24 && bits != 32) {
        Report("Bitmap depth %u is not 24 or 32 bits.\n", bits);
        return 0;
    }
    if (w == 0 || h == 0 || w > kMostBytes / 4 || h > kMostBytes / 4 || w * h * 4 > kMostBytes) {
        Report("Bitmap size %llu x %llu is not usable.\n", static_cast<unsigned long long>(w),
               static_cast<unsigned long long>(h));
        return 0;
    }
    const uint64_t row = bits == 32 ? w * 4 : (w * 3 + 3) & ~uint64_t(3);
    if (row * h > size - kBmpHeaders) {
        Report("Bitmap of %llu x %llu needs %llu bytes of rows; the data holds %zu.\n",
               static_cast<unsigned long long>(w), static_cast<unsigned long long>(h),
               static_cast<unsigned long long>(row * h), size - kBmpHeaders);
        return 0;
    }
    return 1;
}

void PremultiplyPixels(uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; i++, p += 4) {
        const int32_t a = p[3];
        for (int c = 0; c < 3; c++) {
            const int32_t v = p[c] * a * 257;
            p[c] = static_cast<uint8_t>((v >> 23) + (v >> 16));
        }
    }
}

AlphaBitmap::AlphaBitmap() : header(EmptyHeader()), doubleHeader(EmptyHeader()) {}

AlphaBitmap::AlphaBitmap(const uint8_t* data, size_t size) : AlphaBitmap() { Build(data, size, 255); }

AlphaBitmap::~AlphaBitmap() {
    if (bitmap) DeleteObject(bitmap);
    if (doubleBitmap) DeleteObject(doubleBitmap);
    std::free(pixels);
    std::free(doublePixels);
}

int AlphaBitmap::Build(const uint8_t* data, size_t size, int alpha) {
    if (!BMFH_check(data, size)) return 0;
    BmpInfoHeader h;
    int32_t bytes = 0;
    uint8_t* out = Expand(data, alpha, h, bytes);
    if (!out) return 0;
    std::free(pixels);
    pixels = out;
    header = h;
    byteCount = bytes;
    return 1;
}

int AlphaBitmap::AddDouble(const uint8_t* data, size_t size, int alpha) {
    if (!BMFH_check(data, size)) return 0;
    BmpInfoHeader h;
    int32_t bytes = 0;
    uint8_t* out = Expand(data, alpha, h, bytes);
    if (!out) return 0;
    std::free(doublePixels);
    doublePixels = out;
    doubleHeader = EmptyHeader();
    doubleHeader.width = h.width;
    doubleHeader.height = h.height;
    doubleHeader.bitCount = 32;
    doubleByteCount = bytes;
    return 1;
}

int AlphaBitmap::Read(const char* path) {
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return 0;
    long len = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) len = std::ftell(f);
    if (len < 0 || len > kMostFile || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return 0;
    }
    uint8_t* data = static_cast<uint8_t*>(std::malloc(len ? size_t(len) : 1));
    if (!data) {
        std::fclose(f);
        return 0;
    }
    const bool read = std::fread(data, 1, size_t(len), f) == size_t(len);
    std::fclose(f);
    const int ok = read ? Build(data, size_t(len), 255) : 0;
    std::free(data);
    return ok;
}

void AlphaBitmap::BuildDirect(int width, int height, uint8_t* p) {
    std::free(pixels);
    pixels = p;
    header = EmptyHeader();
    header.width = width;
    header.height = height;
    header.bitCount = 32;
    byteCount = width * height * 4;
}

int AlphaBitmap::Wid(int dbl) const { return dbl ? doubleHeader.width : header.width; }
int AlphaBitmap::Hei(int dbl) const { return dbl ? doubleHeader.height : header.height; }

HBITMAP AlphaBitmap::Bitmap(HDC, int dbl) {
    HBITMAP& b = dbl ? doubleBitmap : bitmap;
    uint8_t*& p = dbl ? doublePixels : pixels;
    const BmpInfoHeader& h = dbl ? doubleHeader : header;
    if (b || !p) return b;
    b = CreateBitmap(h.width, h.height, 1, h.bitCount, p);
    // Where no bitmap can be made the pixels stay, so a later call can try again.
    if (b) {
        std::free(p);
        p = nullptr;
    }
    return b;
}
