#include "engine/images/easy_dib.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

BITMAPINFOHEADER MakeHeader(int width, int height, int bitCount) {
    BITMAPINFOHEADER h;
    std::memset(&h, 0, sizeof h);
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = uint16_t(bitCount);
    return h;
}

unsigned char* AdoptBlock(void* block, size_t needed) {
    if (block && malloc_usable_size(block) < needed) {
        std::free(block);
        block = nullptr;
    }
    if (!block) block = std::malloc(needed ? needed : 1);
    return static_cast<unsigned char*>(block);
}

void PutLE32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

// BM file header, the info header as held, then the rows bottom first.
int SaveBMP(const char* path, const BITMAPINFOHEADER& header, const unsigned char* bits, int rowBytes,
            int height) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return 0;
    size_t image = size_t(rowBytes) * size_t(height > 0 ? height : 0);
    unsigned char fh[14] = {'B', 'M'};
    PutLE32(fh + 2, uint32_t(54 + image));
    PutLE32(fh + 10, 54);
    bool ok = std::fwrite(fh, 1, 14, f) == 14 && std::fwrite(&header, 1, 40, f) == 40 &&
              (image == 0 || std::fwrite(bits, 1, image, f) == image);
    // A short write or a failed flush means the file on disk is not the bitmap.
    if (std::fclose(f) != 0) ok = false;
    return ok ? 1 : 0;
}

}  // namespace

// ---- EasyDIB ----

EasyDIB::EasyDIB(int w, int h, void* block)
    : header(MakeHeader(w, h, 24)), width(w), height(h), lastRow(h - 1), rowBytes((3 * w + 3) & ~3) {
    bits = AdoptBlock(block, size_t(rowBytes) * size_t(h > 0 ? h : 0));
}

EasyDIB::EasyDIB(const BITMAPINFOHEADER& hdr, void* b)
    : header(hdr),
      bits(static_cast<unsigned char*>(b)),
      width(hdr.biWidth),
      height(hdr.biHeight),
      lastRow(hdr.biHeight - 1),
      rowBytes((3 * hdr.biWidth + 3) & ~3) {}

EasyDIB::~EasyDIB() { std::free(bits); }

void EasyDIB::SetLine(int y, const unsigned char* row) { std::memcpy(Row(y), row, size_t(3) * width); }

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

int EasyDIB::Save(const char* path) const { return SaveBMP(path, header, bits, rowBytes, height); }

// ---- EasyDIB32 ----

EasyDIB32::EasyDIB32(int w, int h, void* block)
    : header(MakeHeader(w, h, 32)), width(w), height(h), lastRow(h - 1), rowBytes(4 * w) {
    bits = AdoptBlock(block, size_t(4u * unsigned(w) * unsigned(h)));
}

EasyDIB32::EasyDIB32(const BITMAPINFOHEADER& hdr, void* b)
    : header(hdr),
      bits(static_cast<unsigned char*>(b)),
      width(hdr.biWidth),
      height(hdr.biHeight),
      lastRow(hdr.biHeight - 1),
      rowBytes(4 * hdr.biWidth) {}

EasyDIB32::~EasyDIB32() { std::free(bits); }

void EasyDIB32::SetLine24(int y, const unsigned char* row) {
    unsigned char* d = Row(y);
    for (int x = 0; x < width; x++, d += 4, row += 3) {
        d[0] = row[2];
        d[1] = row[1];
        d[2] = row[0];
        d[3] = 255;
    }
}

void EasyDIB32::SetLine24Swapped(int y, const unsigned char* row) {
    unsigned char* d = Row(y);
    for (int x = 0; x < width; x++, d += 4, row += 3) {
        d[0] = row[0];
        d[1] = row[1];
        d[2] = row[2];
        d[3] = 255;
    }
}

void EasyDIB32::SetAlphaRow(int y, const unsigned char* alpha) {
    unsigned char* d = Row(y);
    for (int x = 0; x < width; x++) d[4 * x + 3] = alpha[x];
}

void EasyDIB32::SetLine32(int y, const unsigned char* row) { std::memcpy(Row(y), row, size_t(4) * width); }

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

int EasyDIB32::Save(const char* path) const { return SaveBMP(path, header, bits, rowBytes, height); }
