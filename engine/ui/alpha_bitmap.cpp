/*
 * Turns in-memory BMP data into premultiplied 32-bit pixels and hands them to a drawing-layer
 * bitmap when one is first asked for. ParseBmp is the gate: Build and AddDouble run it first, and
 * Expand then reads rows at the offsets it accepted without checking them again. The image and its
 * double-resolution copy are two parallel sets of header, pixels, byte count and bitmap. A new
 * pixel buffer replaces the old one only once it is complete, so refused data leaves the earlier
 * image in place.
 */
#include "engine/ui/alpha_bitmap.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/platform/loggia.h"
#include "engine/platform/rstring.h"
#include "engine/platform/window_gdi.h"

namespace {

// The 14-byte file header plus the smallest info header of 40 bytes; with this many bytes present,
// the fixed-offset header reads stay in bounds.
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
    // With no log object the message is dropped, so only the return value reliably tells a caller
    // of a failure.
    if (loggia) loggia->ReportError(text);
}

// Assembles the value low byte first, as BMP stores it, so p needs no alignment and the host's
// byte order does not matter: the hex bytes 36 01 00 00 give 0x136, or 310.
uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Width and height stay zero, so Wid and Hei give 0 for an image that was never built.
BmpInfoHeader EmptyHeader() {
    BmpInfoHeader h{};
    h.size = 40;
    h.planes = 1;
    return h;
}

int32_t I32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitFields = 3;

// What a BMP's headers say, each value checked against the bytes given.
struct BmpLayout {
    uint32_t width = 0, height = 0;
    unsigned bits = 0;
    bool topDown = false;
    bool hasAlpha = false;  // 32-bit: the fourth byte of a pixel is its alpha
    size_t offset = 0;      // of the first file row
    size_t row = 0;         // bytes of one file row
};

// 1 and the layout for data this reader takes; else 0 and a log line naming the bad value.
int ParseBmp(const uint8_t* data, size_t size, BmpLayout& out) {
    if (!data || size < kBmpHeaders) {
        Report("Bitmap data of %zu bytes is shorter than its headers.\n", size);
        return 0;
    }
    const uint32_t offBits = U32(data + 10), infoSize = U32(data + 14);
    if (infoSize < 40) {
        Report("Bitmap info header of %u bytes is shorter than 40.\n", infoSize);
        return 0;
    }
    // size is at least 54 here, so the subtraction cannot wrap.
    if (infoSize > size - 14) {
        Report("Bitmap info header of %u bytes runs past the %zu bytes of data.\n", infoSize, size);
        return 0;
    }
    const int32_t w = I32(data + 18), h = I32(data + 22);
    const unsigned bits = BMFH_bitcnt(data);
    const uint32_t compression = U32(data + 30);
    if (bits != 24 && bits != 32) {
        Report("Bitmap depth %u is not 24 or 32 bits.\n", bits);
        return 0;
    }
    // The colour masks of bit fields: inside a header of 52 bytes or more,
    // else the 12 bytes after it (the alpha mask only from 56 bytes on).
    size_t headersEnd = 14 + size_t(infoSize);
    bool hasAlpha = bits == 32;
    if (compression == kBiBitFields && bits == 32) {
        const size_t masks = 14 + 40;
        // The masks start at byte 54 either way. After a 40-byte header they are extra data, so
        // headersEnd moves from 54 to 66 and the pixels may not begin before that.
        if (infoSize < 52) headersEnd += 12;
        if (headersEnd > size) {
            Report("Bitmap colour masks run past the %zu bytes of data.\n", size);
            return 0;
        }
        const uint32_t r = U32(data + masks), g = U32(data + masks + 4), b = U32(data + masks + 8);
        const uint32_t a = infoSize >= 56 ? U32(data + masks + 12) : 0;
        // Expand copies colour bytes without rearranging them, so only the blue, green, red byte
        // order can pass. A zero or absent alpha mask is accepted too, but then the fourth byte of
        // each pixel is ignored.
        if (r != 0x00FF0000u || g != 0x0000FF00u || b != 0x000000FFu || (a != 0 && a != 0xFF000000u)) {
            Report("Bitmap colour masks %08x %08x %08x %08x are not the standard ones.\n", r, g, b, a);
            return 0;
        }
        hasAlpha = a != 0;
    } else if (compression != kBiRgb) {
        Report("Bitmap compression %u is not supported.\n", compression);
        return 0;
    }
    // INT32_MIN has no positive height.
    if (w <= 0 || h == 0 || h == INT32_MIN) {
        Report("Bitmap size %d x %d is not usable.\n", w, h);
        return 0;
    }
    const uint64_t uw = uint64_t(w), uh = h < 0 ? uint64_t(-int64_t(h)) : uint64_t(h);
    // Limiting each side first keeps the product below 2^60, so it cannot wrap before it is
    // compared. The same limit lets Expand hold its byte count in an int32_t.
    if (uw > kMostBytes / 4 || uh > kMostBytes / 4 || uw * uh * 4 > kMostBytes) {
        Report("Bitmap size %llu x %llu is not usable.\n", static_cast<unsigned long long>(uw),
               static_cast<unsigned long long>(uh));
        return 0;
    }
    // Refusing an offset past size also keeps size - offBits below from wrapping.
    if (offBits < headersEnd || offBits > size) {
        Report("Bitmap pixel offset %u lies outside the %zu bytes after its headers' %zu.\n", offBits, size,
               headersEnd);
        return 0;
    }
    // Rows of 24-bit pixels are padded to a multiple of 4: a width of 5 needs 15 bytes, and 18
    // with its low two bits cleared gives 16.
    const uint64_t row = bits == 32 ? uw * 4 : (uw * 3 + 3) & ~uint64_t(3);
    if (row * uh > size - offBits) {
        Report("Bitmap of %llu x %llu needs %llu bytes of rows from byte %u; the data holds %zu.\n",
               static_cast<unsigned long long>(uw), static_cast<unsigned long long>(uh),
               static_cast<unsigned long long>(row * uh), offBits, size - offBits);
        return 0;
    }
    out.width = uint32_t(uw);
    out.height = uint32_t(uh);
    out.bits = bits;
    out.topDown = h < 0;
    out.hasAlpha = hasAlpha;
    out.offset = offBits;
    out.row = size_t(row);
    return 1;
}

// Expands or copies the rows into a new premultiplied 32-bit buffer, bottom
// row first whatever the file's order; pixels without alpha of their own get
// alpha. h becomes the 40-byte header of what is held.
uint8_t* Expand(const uint8_t* data, const BmpLayout& l, int alpha, BmpInfoHeader& h, int32_t& bytes) {
    // Fields such as the resolution come through from the file; those that describe the stored
    // pixels are then overwritten. The height becomes positive even for a top-down file, because
    // the rows are reordered below.
    std::memcpy(&h, data + 14, sizeof h);
    h.size = 40;
    h.width = int32_t(l.width);
    h.height = int32_t(l.height);
    h.bitCount = 32;
    h.compression = kBiRgb;
    const size_t n = size_t(l.width) * l.height;
    uint8_t* out = static_cast<uint8_t*>(std::malloc(n > 0 ? n * 4 : 1));
    if (!out) return nullptr;
    const uint8_t a = static_cast<uint8_t>(alpha);
    for (uint32_t y = 0; y < l.height; y++) {
        // In a top-down file of 3 rows, y = 0 reads file row 2, the bottom of the picture.
        const uint32_t fileRow = l.topDown ? l.height - 1 - y : y;
        const uint8_t* s = data + l.offset + l.row * fileRow;
        uint8_t* d = out + size_t(l.width) * 4 * y;
        if (l.bits == 32 && l.hasAlpha) {
            // These rows already have 4 bytes a pixel and no padding, so each is copied whole and
            // the alpha argument has no effect on it.
            std::memcpy(d, s, size_t(l.width) * 4);
            continue;
        }
        // A step of 4 passes over an unused fourth byte. Row padding is never read, since s is
        // worked out afresh from l.row for each row.
        const int step = l.bits / 8;
        for (uint32_t x = 0; x < l.width; x++, s += step, d += 4) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = a;
        }
    }
    // Covers copied and expanded rows alike: colours in the file are taken as not yet multiplied
    // by their alpha.
    PremultiplyPixels(out, n);
    bytes = static_cast<int32_t>(n * 4);
    return out;
}

}  // namespace

uint32_t BMFH_width(const uint8_t* data) { return U32(data + 18); }
// The raw field: a top-down file's height of -2 comes back as 4294967294. BMFH_layout gives the
// positive height and the row order separately.
uint32_t BMFH_height(const uint8_t* data) { return U32(data + 22); }
uint16_t BMFH_bitcnt(const uint8_t* data) { return static_cast<uint16_t>(data[28] | (data[29] << 8)); }
const uint8_t* BMFH_data(const uint8_t* data) { return data + kBmpHeaders; }

int BMFH_check(const uint8_t* data, size_t size) {
    BmpLayout l;
    return ParseBmp(data, size, l);
}

int BMFH_layout(const uint8_t* data, size_t size, BmpRows& out) {
    BmpLayout l;
    if (!ParseBmp(data, size, l)) return 0;
    out.width = l.width;
    out.height = l.height;
    out.bits = l.bits;
    out.topDown = l.topDown;
    out.offset = l.offset;
    out.row = l.row;
    return 1;
}

void PremultiplyPixels(uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; i++, p += 4) {
        const int32_t a = p[3];
        for (int c = 0; c < 3; c++) {
            // For c = 200 and a = 128, v is 6579200 and the shifts give 0 + 100 = 100. For 255 and
            // 255 they give 1 + 254 = 255, so opaque white is kept. The largest v is 16711425,
            // well inside 32 bits.
            const int32_t v = p[c] * a * 257;
            p[c] = static_cast<uint8_t>((v >> 23) + (v >> 16));
        }
    }
}

AlphaBitmap::AlphaBitmap() : header(EmptyHeader()), doubleHeader(EmptyHeader()) {}

// A constructor has no result to return, so after refused data the object is simply empty, with
// null pixels and zero sizes.
AlphaBitmap::AlphaBitmap(const uint8_t* data, size_t size) : AlphaBitmap() { Build(data, size, 255); }

AlphaBitmap::~AlphaBitmap() {
    if (bitmap) DeleteObject(bitmap);
    if (doubleBitmap) DeleteObject(doubleBitmap);
    std::free(pixels);
    std::free(doublePixels);
}

int AlphaBitmap::Build(const uint8_t* data, size_t size, int alpha) {
    BmpLayout l;
    if (!ParseBmp(data, size, l)) return 0;
    BmpInfoHeader h;
    int32_t bytes = 0;
    uint8_t* out = Expand(data, l, alpha, h, bytes);
    if (!out) return 0;
    // The old pixels go only after both parsing and allocation have succeeded.
    std::free(pixels);
    pixels = out;
    header = h;
    byteCount = bytes;
    return 1;
}

int AlphaBitmap::AddDouble(const uint8_t* data, size_t size, int alpha) {
    BmpLayout l;
    if (!ParseBmp(data, size, l)) return 0;
    BmpInfoHeader h;
    int32_t bytes = 0;
    uint8_t* out = Expand(data, l, alpha, h, bytes);
    if (!out) return 0;
    std::free(doublePixels);
    doublePixels = out;
    // Unlike Build, this takes just the size and depth from the parsed header; the file's other
    // fields are dropped.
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
    // The upper limit is tested before the allocation, so an oversized file costs no memory.
    if (len < 0 || len > kMostFile || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return 0;
    }
    uint8_t* data = static_cast<uint8_t*>(std::malloc(len ? size_t(len) : 1));
    if (!data) {
        std::fclose(f);
        return 0;
    }
    // A short read counts as failure. An empty file passes this test but is refused by ParseBmp
    // for its length.
    const bool read = std::fread(data, 1, size_t(len), f) == size_t(len);
    std::fclose(f);
    const int ok = read ? Build(data, size_t(len), 255) : 0;
    std::free(data);
    return ok;
}

// Ownership of p passes to this object, which releases it with free. Nothing is premultiplied or
// reordered here, so p must already be premultiplied and hold its bottom row first.
void AlphaBitmap::BuildDirect(int width, int height, uint8_t* p) {
    std::free(pixels);
    pixels = p;
    header = EmptyHeader();
    header.width = width;
    header.height = height;
    header.bitCount = 32;
    // A rasterizer's buffer may be 32767 pixels a side, past the 2 GiB the
    // 32-bit count holds: it keeps the nearest count it can.
    byteCount = int32_t(std::clamp<int64_t>(int64_t(width) * height * 4, INT32_MIN, INT32_MAX));
}

// Read from the header, so the sizes still hold after Bitmap has released the pixels.
int AlphaBitmap::Wid(int dbl) const { return dbl ? doubleHeader.width : header.width; }
int AlphaBitmap::Hei(int dbl) const { return dbl ? doubleHeader.height : header.height; }

// The references let one body serve both resolutions. The result is null when that resolution has
// neither a bitmap nor pixels, as for a double that was never added.
HBITMAP AlphaBitmap::Bitmap(HDC, int dbl) {
    HBITMAP& b = dbl ? doubleBitmap : bitmap;
    uint8_t*& p = dbl ? doublePixels : pixels;
    const BmpInfoHeader& h = dbl ? doubleHeader : header;
    if (b || !p) return b;
    b = CreateBitmap(h.width, h.height, 1, h.bitCount, p);
    // Where no bitmap can be made the pixels stay, so a later call can try again.
    if (b) {
        // CreateBitmap makes its own copy of the pixels, so the buffer is no longer needed.
        std::free(p);
        p = nullptr;
    }
    return b;
}
