#pragma once
// Device-independent display bitmaps in the BMP layout: EasyDIB (24 bits per
// pixel, rows padded to 4 bytes) and EasyDIB32 (blue, green, red, alpha).
// Rows are stored bottom-up; access is in top-down image rows. A producer may
// hand the header and block to a consumer, which then frees the block.

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER) == 40);

// Colours of the single-pixel operations: red bits 0-7, green 8-15, blue 16-23.
class EasyDIB {
public:
    // Adopts block when its usable heap size is big enough, else frees it and
    // allocates; null block allocates. A row whose bytes pass INT_MAX leaves
    // bits null and rowBytes 0, as a failed allocation leaves bits null.
    EasyDIB(int width, int height, void* block);
    EasyDIB(const BITMAPINFOHEADER& header, void* bits);
    ~EasyDIB();
    EasyDIB(const EasyDIB&) = delete;
    EasyDIB& operator=(const EasyDIB&) = delete;

    void SetLine(int y, const unsigned char* row);
    int GetPix(int x, int y) const;
    void SetPix(int x, int y, int color);
    // A one-pixel line from (x0, y0) to (x1, y1), walked along its longer
    // axis (columns when |dx| = |dy|), each pixel's colour interpolated
    // between the end colours (channels 0 to 1). Pixels outside the bitmap
    // are skipped; a line of no length sets its one pixel.
    void DrawShadedLine(double x0, double y0, float r0, float g0, float b0, double x1, double y1, float r1,
                        float g1, float b1);
    // 1 when the whole file was written, else 0.
    int Save(const char* path) const;
    unsigned char* Row(int y) const { return bits + size_t(lastRow - y) * size_t(rowBytes); }

    BITMAPINFOHEADER header;
    unsigned char* bits;
    int width;
    int height;
    int lastRow;
    int rowBytes;
};

class EasyDIB32 {
public:
    EasyDIB32(int width, int height, void* block);
    EasyDIB32(const BITMAPINFOHEADER& header, void* bits);
    ~EasyDIB32();
    EasyDIB32(const EasyDIB32&) = delete;
    EasyDIB32& operator=(const EasyDIB32&) = delete;

    // Triples R, G, B; opacity 255.
    void SetLine24(int y, const unsigned char* row);
    // Triples B, G, R; opacity 255.
    void SetLine24Swapped(int y, const unsigned char* row);
    void SetAlphaRow(int y, const unsigned char* alpha);
    void SetLine32(int y, const unsigned char* row);
    int GetPix(int x, int y) const;
    void SetPix(int x, int y, int color);
    int Save(const char* path) const;
    unsigned char* Row(int y) const { return bits + size_t(lastRow - y) * size_t(rowBytes); }

    BITMAPINFOHEADER header;
    unsigned char* bits;
    int width;
    int height;
    int lastRow;
    int rowBytes;
};
