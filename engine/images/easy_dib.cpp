/*
 * Holds bitmaps in memory at 24 bits (EasyDIB) or 32 bits (EasyDIB32) per pixel and writes them
 * out as BMP files. A constructor settles the row size and the pixel block, the line and pixel
 * setters fill the block in place, and Save hands the header and block to SaveBMP unchanged. Each
 * bitmap owns its block and frees it with free. The block pointer is null when no memory could be
 * had, so it must be non-null before rows are set, read or saved.
 */
#include "engine/images/easy_dib.h"

#include <malloc.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/images/file_bytes.h"

namespace {

BITMAPINFOHEADER MakeHeader(int width, int height, int bitCount) {
    BITMAPINFOHEADER h;
    // The zeroed fields carry meaning: compression 0 is plain RGB, for which an image size of 0 is
    // allowed. A positive height marks the rows as stored bottom first.
    std::memset(&h, 0, sizeof h);
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = uint16_t(bitCount);
    return h;
}

// Bytes in a stored row of pixelBytes-byte pixels, 0 when the count passes
// the int that holds it (EasyDIB from 715827882 pixels wide, EasyDIB32 from
// 2^29): such a bitmap gets no block, as when its allocation fails.
int StoredRowBytes(int width, int pixelBytes) {
    // 24-bit rows are rounded up to a multiple of 4 as BMP requires: width 5 gives 15 + 3 = 18,
    // cut to 16.
    const int64_t n = pixelBytes == 3 ? (3 * int64_t(width) + 3) & ~int64_t(3) : 4 * int64_t(width);
    return n > INT_MAX ? 0 : int(n);
}

// Takes ownership of block, which must come from malloc. A block that is large enough is kept with
// its contents; a smaller one is freed and replaced by uninitialised memory. Callers pass rowFits
// as true for zero width, so that a row size of 0 there isn't taken for an overflow.
unsigned char* AdoptBlock(void* block, size_t needed, bool rowFits) {
    if (!rowFits) {
        std::free(block);
        return nullptr;
    }
    if (block && malloc_usable_size(block) < needed) {
        std::free(block);
        block = nullptr;
    }
    // Asking for at least 1 byte keeps an empty bitmap's pointer from looking like a failed
    // allocation.
    if (!block) block = std::malloc(needed ? needed : 1);
    return static_cast<unsigned char*>(block);
}

void PutLE32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

// BM file header, the info header as held, then the rows bottom first. The
// classes never write a row's padding (the bytes past pixelBytes), so the file
// gets zeros there rather than whatever the block held before.
int SaveBMP(const char* path, const BITMAPINFOHEADER& header, const unsigned char* bits, int rowBytes,
            int pixelBytes, int height) {
    file_bytes::ReplacingFile file(path);
    FILE* f = file.get();
    if (!f) return 0;
    const size_t rows = size_t(height > 0 ? height : 0), stride = size_t(rowBytes > 0 ? rowBytes : 0);
    const size_t image = stride * rows;
    unsigned char fh[14] = {'B', 'M'};
    PutLE32(fh + 2, uint32_t(54 + image));
    PutLE32(fh + 10, 54);
    bool ok = std::fwrite(fh, 1, 14, f) == 14 && std::fwrite(&header, 1, 40, f) == 40;
    // Here pixelBytes counts the pixel bytes of a whole row. At 24 bits and width 5, used is 15 of
    // a 16-byte stride, leaving 1 byte of padding; with no padding the block goes out in one
    // write.
    const size_t used = pixelBytes <= 0 ? 0 : size_t(pixelBytes) < stride ? size_t(pixelBytes) : stride;
    const size_t pad = stride - used;
    if (pad == 0) {
        ok = ok && (image == 0 || std::fwrite(bits, 1, image, f) == image);
    } else {
        for (size_t y = 0; ok && y < rows; y++) {
            ok = std::fwrite(bits + y * stride, 1, used, f) == used;
            for (size_t k = 0; ok && k < pad; k++) ok = std::fputc(0, f) != EOF;
        }
    }
    // A short write or a failed flush means the file on disk is not the bitmap.
    return ok && file.Commit() ? 1 : 0;
}

}  // namespace

// ---- EasyDIB ----

EasyDIB::EasyDIB(int w, int h, void* block)
    : header(MakeHeader(w, h, 24)), width(w), height(h), lastRow(h - 1), rowBytes(StoredRowBytes(w, 3)) {
    bits = AdoptBlock(block, size_t(rowBytes) * size_t(h > 0 ? h : 0), rowBytes > 0 || w <= 0);
}

// Wraps b as it stands, with no size check or reallocation: it must come from malloc, since the
// destructor frees it, and hold every row the header describes.
EasyDIB::EasyDIB(const BITMAPINFOHEADER& hdr, void* b)
    : header(hdr),
      bits(static_cast<unsigned char*>(b)),
      width(hdr.biWidth),
      height(hdr.biHeight),
      lastRow(hdr.biHeight - 1),
      rowBytes(StoredRowBytes(hdr.biWidth, 3)) {}

EasyDIB::~EasyDIB() { std::free(bits); }

// The row must already be blue first; the padding after the last pixel is left alone.
void EasyDIB::SetLine(int y, const unsigned char* row) { std::memcpy(Row(y), row, size_t(3) * width); }

// The first stored byte, blue, lands in bits 16 to 23 and red in the low byte. Pure red is
// therefore 0x0000FF, the layout SetPix takes and DrawShadedLine packs.
int EasyDIB::GetPix(int x, int y) const {
    const unsigned char* p = Row(y) + 3 * x;
    return (p[0] << 16) | (p[1] << 8) | p[2];
}

void EasyDIB::SetPix(int x, int y, int color) {
    unsigned char* p = Row(y) + 3 * x;
    p[0] = uint8_t(color >> 16);
    p[1] = uint8_t(color >> 8);
    p[2] = uint8_t(color);
}

// Steps one pixel at a time along the longer axis, so the line has no gaps, and blends the end
// colours by distance. From (0,0) to (4,2) the slope is 0.5, and x = 2 gives y = 1 with an even
// mix of both colours.
void EasyDIB::DrawShadedLine(double x0, double y0, float r0, float g0, float b0, double x1, double y1,
                             float r1, float g1, float b1) {
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
    const double dx = x1 - x0, dy = y1 - y0;
    auto pack = [](float r, float g, float b) {
        return int((std::lrint(r * 255.0f) & 0xff) | (std::lrint(g * 255.0f) & 0xff) << 8 |
                   (std::lrint(b * 255.0f) & 0xff) << 16);
    };
    // A line of no length would divide by zero below, so it becomes a single pixel in the first
    // colour.
    if (dx == 0 && dy == 0) {
        const double x = std::nearbyint(x0), y = std::nearbyint(y0);
        if (x >= 0 && x < width && y >= 0 && y < height) SetPix(int(x), int(y), pack(r0, g0, b0));
        return;
    }
    const bool byColumns = std::fabs(dx) >= std::fabs(dy);
    // Walked along a, the other coordinate b follows; s is the end with the smaller a.
    const double a0 = byColumns ? x0 : y0, a1 = byColumns ? x1 : y1;
    const double b0c = byColumns ? y0 : x0, b1c = byColumns ? y1 : x1;
    // Colours swap along with their ends, so drawing a line in either direction sets the same
    // pixels.
    const bool swap = a1 < a0;
    const double sa = swap ? a1 : a0, ea = swap ? a0 : a1, sb = swap ? b1c : b0c;
    const float sr = swap ? r1 : r0, sg = swap ? g1 : g0, sbl = swap ? b1 : b0;
    const float er = swap ? r0 : r1, eg = swap ? g0 : g1, ebl = swap ? b0 : b1;
    const double da = byColumns ? dx : dy, db = byColumns ? dy : dx;
    const double slope = db / da, span = std::fabs(da);
    const int limitA = byColumns ? width : height, limitB = byColumns ? height : width;
    // Steps outside the bitmap set nothing, so the walk is cut to it first.
    double first = std::nearbyint(sa), last = std::nearbyint(ea);
    if (first < 0) first = 0;
    if (last > limitA - 1) last = limitA - 1;
    // The counter stays a double because an end far outside the bitmap may not fit an int. A line
    // wholly outside along this axis leaves first above last, and nothing is drawn.
    for (double i = first; i <= last; i++) {
        const double b = std::nearbyint(sb + slope * (i - sa));
        // Written as a negation so that a NaN is skipped too, before the conversion to int.
        if (!(b >= 0 && b < limitB)) continue;
        const float f = float((i - sa) / span);
        const int colour = pack(sr + (er - sr) * f, sg + (eg - sg) * f, sbl + (ebl - sbl) * f);
        if (byColumns)
            SetPix(int(i), int(b), colour);
        else
            SetPix(int(b), int(i), colour);
    }
}

int EasyDIB::Save(const char* path) const { return SaveBMP(path, header, bits, rowBytes, 3 * width, height); }

// ---- EasyDIB32 ----

EasyDIB32::EasyDIB32(int w, int h, void* block)
    : header(MakeHeader(w, h, 32)), width(w), height(h), lastRow(h - 1), rowBytes(StoredRowBytes(w, 4)) {
    // Wide: a frame of 2^30 pixels or more takes 4 GiB or more here.
    bits =
        AdoptBlock(block, size_t(4) * size_t(w > 0 ? w : 0) * size_t(h > 0 ? h : 0), rowBytes > 0 || w <= 0);
}

EasyDIB32::EasyDIB32(const BITMAPINFOHEADER& hdr, void* b)
    : header(hdr),
      bits(static_cast<unsigned char*>(b)),
      width(hdr.biWidth),
      height(hdr.biHeight),
      lastRow(hdr.biHeight - 1),
      rowBytes(StoredRowBytes(hdr.biWidth, 4)) {}

EasyDIB32::~EasyDIB32() { std::free(bits); }

// Takes red-first pixels and stores them blue first. It sets alpha to 255, so SetAlphaRow has to
// come after it, not before.
void EasyDIB32::SetLine24(int y, const unsigned char* row) {
    unsigned char* d = Row(y);
    for (int x = 0; x < width; x++, d += 4, row += 3) {
        d[0] = row[2];
        d[1] = row[1];
        d[2] = row[0];
        d[3] = 255;
    }
}

// For rows that are already blue first: the three bytes keep their order and alpha becomes 255.
void EasyDIB32::SetLine24Swapped(int y, const unsigned char* row) {
    unsigned char* d = Row(y);
    for (int x = 0; x < width; x++, d += 4, row += 3) {
        d[0] = row[0];
        d[1] = row[1];
        d[2] = row[2];
        d[3] = 255;
    }
}

// Replaces only the fourth byte of each pixel, from one alpha byte per pixel, leaving the colours
// as they were.
void EasyDIB32::SetAlphaRow(int y, const unsigned char* alpha) {
    unsigned char* d = Row(y);
    for (int x = 0; x < width; x++) d[4 * x + 3] = alpha[x];
}

void EasyDIB32::SetLine32(int y, const unsigned char* row) { std::memcpy(Row(y), row, size_t(4) * width); }

// Alpha is dropped here and SetPix writes 255, so copying a pixel through the pair makes it
// opaque.
int EasyDIB32::GetPix(int x, int y) const {
    const unsigned char* p = Row(y) + 4 * x;
    return (p[0] << 16) | (p[1] << 8) | p[2];
}

void EasyDIB32::SetPix(int x, int y, int color) {
    unsigned char* p = Row(y) + 4 * x;
    p[0] = uint8_t(color >> 16);
    p[1] = uint8_t(color >> 8);
    p[2] = uint8_t(color);
    p[3] = 255;
}

// Four-byte pixels need no padding, so the full row size serves as both stride and pixel bytes,
// and alpha is saved too.
int EasyDIB32::Save(const char* path) const {
    return SaveBMP(path, header, bits, rowBytes, rowBytes, height);
}
