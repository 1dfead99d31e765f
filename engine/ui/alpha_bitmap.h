#pragma once
// AlphaBitmap: a premultiplied 32-bit BGRA image built from in-memory BMP
// data or from a raw pixel buffer, with an optional double-resolution copy,
// turned into a drawing-layer bitmap on first use. BMP data: a 14-byte file
// header, an info header of 40 bytes or more (the larger forms other writers
// use), rows of 24 or 32 bits from the file header's pixel offset, bottom-up
// or (a negative height) top-down, uncompressed or as bit fields with the
// standard masks. Pixels are held bottom row first.

#include <cstddef>
#include <cstdint>

#include "engine/platform/window_types.h"

struct BmpInfoHeader {
    uint32_t size;
    int32_t width;
    int32_t height;
    uint16_t planes;
    uint16_t bitCount;
    uint32_t compression;
    uint32_t sizeImage;
    int32_t xPelsPerMeter;
    int32_t yPelsPerMeter;
    uint32_t clrUsed;
    uint32_t clrImportant;
};
static_assert(sizeof(BmpInfoHeader) == 40, "the BMP info header");

// The header fields of in-memory BMP data (at least 54 bytes); BMFH_data is
// byte 54, where the rows of a file with a 40-byte header and no colour table begin.
uint32_t BMFH_width(const uint8_t* data);
uint32_t BMFH_height(const uint8_t* data);
uint16_t BMFH_bitcnt(const uint8_t* data);
const uint8_t* BMFH_data(const uint8_t* data);
// 1 when size bytes hold a BMP this reader takes, every header value
// checked against the bytes (rows of 24-bit data padded to 4 bytes); else 0
// and a log line naming the bad value.
int BMFH_check(const uint8_t* data, size_t size);
// The layout BMFH_check accepted: pixel size, depth, row order, the first
// file row's offset and the bytes of one file row. 0 (out untouched) when
// BMFH_check refuses the data.
struct BmpRows {
    uint32_t width = 0, height = 0;
    unsigned bits = 0;
    bool topDown = false;
    size_t offset = 0, row = 0;
};
int BMFH_layout(const uint8_t* data, size_t size, BmpRows& out);

// Each colour byte c of a pixel of alpha a becomes
// (c a 257 >> 23) + (c a 257 >> 16), within one of c a / 255.
void PremultiplyPixels(uint8_t* bgra, size_t pixels);

class AlphaBitmap {
public:
    AlphaBitmap();
    AlphaBitmap(const uint8_t* data, size_t size);
    ~AlphaBitmap();
    AlphaBitmap(const AlphaBitmap&) = delete;
    AlphaBitmap& operator=(const AlphaBitmap&) = delete;

    // 0, with the image unchanged, for data that fails BMFH_check or when
    // memory runs out.
    int Build(const uint8_t* data, size_t size, int alpha);
    int AddDouble(const uint8_t* data, size_t size, int alpha);
    // A whole BMP file with alpha 255; 0 (image unchanged) when it cannot be
    // read or is not a BMP it accepts.
    int Read(const char* path);
    // Takes a malloc'ed premultiplied 32-bit buffer of width x height pixels.
    void BuildDirect(int width, int height, uint8_t* pixels);
    int Wid(int dbl) const;
    int Hei(int dbl) const;
    // The drawing-layer bitmap, made on the first call; the pixels are
    // dropped once it exists.
    HBITMAP Bitmap(HDC dc, int dbl);

    HBITMAP bitmap = nullptr;
    HBITMAP doubleBitmap = nullptr;
    BmpInfoHeader header;
    BmpInfoHeader doubleHeader;
    uint8_t* pixels = nullptr;
    uint8_t* doublePixels = nullptr;
    int32_t byteCount = 0;
    int32_t doubleByteCount = 0;
};
