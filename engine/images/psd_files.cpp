/*
 * Reads the composite image of a PSD file into a new ImgBuffer. GetPSDBuffer checks the header,
 * steps over three length-prefixed sections, and compares the size the image data needs with the
 * bytes left in the file before it allocates. It then makes the buffer, loads the colour planes
 * whole, raw or through PSDUnpack, and interleaves them row by row into the layout SetPix takes
 * for that depth. Alpha travels separately through SetAlpha as bytes. A failure after the buffer
 * exists must release it before returning null.
 */
#include "engine/images/psd_files.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "engine/images/checked_size.h"
#include "engine/images/file_bytes.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"

using namespace file_bytes;

namespace {

// The last header field read, at offset 24, is two bytes long and ends here.
constexpr int kHeaderBytes = 26;
// The longest row a 16-bit byte count can pack: 32767 repeats of 128 bytes.
constexpr uint32_t kMaxPackedRow = 32767 * 128;

// Copies the bits instead of casting the pointer, which avoids alignment and aliasing trouble.
// Bytes 3F 80 00 00 give 1.0.
float BEFloat(const unsigned char* p) {
    const uint32_t bits = BE32(p);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

// Rounds to nearest: 0.5 gives 127.5 and so 128.
unsigned char AlphaByte(float a) {
    // NaN and out-of-range values must not reach the integer conversion.
    if (!(a > 0.0f)) return 0;
    if (a >= 1.0f) return 255;
    return static_cast<unsigned char>(std::lround(255.0f * a));
}

}  // namespace

// Each run starts with a signed header byte. The bytes FE 41 01 42 43 unpack as follows: FE is -2,
// so 41 is repeated three times; 01 copies the next two bytes; the result is 41 41 41 42 43.
size_t PSDUnpackRow(const unsigned char* packed, size_t n, unsigned char* out, size_t rowLength) {
    size_t at = 0, o = 0;
    while (at < n && o < rowLength) {
        const int header = static_cast<signed char>(packed[at++]);
        if (header >= 0) {
            const size_t count = size_t(header) + 1;
            // The subtractions cannot wrap, because the loop condition keeps o below rowLength and
            // at never passes n. A run that does not fit is dropped whole, not cut short.
            if (count > rowLength - o || count > n - at) break;
            std::memcpy(out + o, packed + at, count);
            at += count;
            o += count;
        } else if (header != -128) {
            // Headers -1 to -127 give 2 to 128 repeats. A header of -128 is passed over with no
            // output.
            const size_t count = size_t(1 - header);
            if (count > rowLength - o || at >= n) break;
            std::memset(out + o, packed[at++], count);
            o += count;
        }
    }
    // After a short row the rest of out is left as it was. In GetPSDBuffer that memory starts
    // zeroed, so the missing samples read as 0.
    return o;
}

int PSDUnpack(FILE* file, unsigned char* out, int rowLength, int rowCount) {
    if (!file || !out || rowLength < 0 || rowCount < 0) return 0;
    // Room for a row stored entirely as literals, one header per 128 bytes, plus slack: 256 bytes
    // need 258 and get 268. A larger count is refused below.
    const size_t work = size_t(rowLength) * 129 / 128 + 10;
    std::vector<unsigned char> counts, packed;
    try {
        counts.resize(size_t(rowCount) * 2);
        packed.resize(work);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // The counts for all rows precede the first packed row, so the planes cannot be unpacked by
    // separate calls; GetPSDBuffer passes channels times height as one rowCount.
    if (!ReadAll(file, counts.data(), counts.size())) return 0;
    for (int r = 0; r < rowCount; r++) {
        const size_t n = BE16(&counts[size_t(r) * 2]);
        if (n > work || !ReadAll(file, packed.data(), n)) return 0;
        PSDUnpackRow(packed.data(), n, out + size_t(r) * size_t(rowLength), size_t(rowLength));
    }
    return 1;
}

ImgBuffer* GetPSDBuffer(const char* path, ReaderControl& control) {
    OwnedFile owned(path, "rb");
    if (!owned) return nullptr;
    FILE* f = owned.get();
    unsigned char h[kHeaderBytes];
    if (!ReadAll(f, h, kHeaderBytes)) return nullptr;
    const int channels = BE16(h + 12), bits = BE16(h + 22);
    const uint32_t height = BE32(h + 14), width = BE32(h + 18);
    if (std::memcmp(h, "8BPS", 4) != 0 || BE16(h + 4) != 1 || BE16(h + 24) != 3) return nullptr;
    if (bits != 8 && bits != 16 && bits != 32) return nullptr;
    if (channels < 3 || width == 0 || height == 0 || width > INT_MAX || height > INT_MAX) return nullptr;

    // Skip the colour-mode data, image resources and layer sections, each
    // length checked against the file.
    const int64_t fileBytes = FileSize(f);
    int64_t pos = kHeaderBytes;
    for (int section = 0; section < 3; section++) {
        unsigned char len[4];
        if (!ReadAll(f, len, 4)) return nullptr;
        // The length does not include its own four bytes, so an empty first section moves pos from
        // 26 to 30. The sum is 64-bit because a length can use all 32 bits.
        pos += 4 + int64_t(BE32(len));
        // Seeking past the end of a file can succeed, hence the comparison with the file size
        // first.
        if (pos > fileBytes || std::fseek(f, long(pos), SEEK_SET) != 0) return nullptr;
    }
    unsigned char comp[2];
    if (!ReadAll(f, comp, 2)) return nullptr;
    const int compression = BE16(comp);
    pos += 2;

    // The image data must be in the file before anything is allocated: raw
    // planes exactly; packed rows with their counts at their densest (a
    // 2-byte repeat per 128 bytes). A packed row's byte count is 16 bits, so
    // no packed row is longer than kMaxPackedRow.
    const int64_t avail = fileBytes - pos;
    const int bpc = bits / 8;
    // Counts the rows of all channels together, limited to INT_MAX because PSDUnpack takes an int.
    const int64_t rows = checked_size::Product({channels, height}, INT_MAX);
    if (avail <= 0 || rows < 0) return nullptr;
    if (compression == 0) {
        const int64_t need = checked_size::Product({rows, width, bpc});
        if (need < 0 || need > avail) return nullptr;
    } else if (compression == 1 && bits == 8) {
        if (width > kMaxPackedRow) return nullptr;
        // For width 200 a row needs at least two repeats, 4 bytes, plus its 2-byte count: 6 bytes.
        const int64_t need = checked_size::Product({rows, 2 + 2 * ((int64_t(width) + 127) / 128)});
        if (need < 0 || need > avail) return nullptr;
    } else {
        return nullptr;
    }
    const int64_t planeBytes = int64_t(width) * height * bpc;

    // The frame first: a size the buffers cannot hold fails before the
    // planes are read.
    const int native = bits == 8 ? kDepth8 : bits == 16 ? kDepth16 : kDepthFloat;
    ImgBuffer* b = MakeRequestedBuffer(int(width), int(height), control.depthCode, native);
    // An EmptyImgBuffer counts as failure as well, and still has to be released.
    if (!b || dynamic_cast<EmptyImgBuffer*>(b)) {
        if (b) b->OptRelease();
        return nullptr;
    }
    const bool keepAlpha = control.alphaWanted && channels == 4;
    const int used = keepAlpha ? 4 : 3;
    std::vector<unsigned char> data, row;
    try {
        // Raw data needs room for the planes in use, but PSDUnpack writes every channel's rows, so
        // packed data needs room for them all.
        data.resize(size_t(compression == 0 ? used : channels) * size_t(planeBytes));
        row.resize(size_t(width) * (bits == 8 ? 3 : bits == 16 ? sizeof(Pixel) : sizeof(FPixel)));
    } catch (const std::bad_alloc&) {
        b->OptRelease();
        return nullptr;
    }
    // Only the planes in use are read: the rest follow them.
    if (compression == 0 ? !ReadAll(f, data.data(), data.size())
                         : !PSDUnpack(f, data.data(), int(width), int(rows))) {
        b->OptRelease();
        return nullptr;
    }

    // 0 when alpha is not wanted, 1 when it is wanted and kept, -1 when it is wanted but the file
    // does not have exactly four channels.
    b->SetAlphaMode(!control.alphaWanted ? 0 : keepAlpha ? 1 : -1);
    const size_t w = width;
    std::vector<unsigned char> alpha(w);
    for (size_t y = 0; y < height; y++) {
        const unsigned char* p[4];
        // Planes lie one after another. At 8 bits and 100 x 50, row 2 of the second plane starts
        // at 5000 + 200 = 5200.
        for (int c = 0; c < used; c++)
            p[c] = data.data() + size_t(c) * size_t(planeBytes) + y * w * size_t(bpc);
        if (bits == 8) {
            unsigned char* d = row.data();
            for (size_t x = 0; x < w; x++, d += 3) {
                // The file's planes run red, green, blue, while byte rows want blue first; the
                // 16-bit and float rows keep red first.
                d[0] = p[2][x];
                d[1] = p[1][x];
                d[2] = p[0][x];
            }
            b->SetPix(0, int(y), int(w), row.data());
            if (keepAlpha) b->SetAlpha(0, int(y), int(w), const_cast<unsigned char*>(p[3]));
        } else if (bits == 16) {
            auto* d = reinterpret_cast<Pixel*>(row.data());
            for (size_t x = 0; x < w; x++) {
                d[x] = Pixel{BE16(p[0] + 2 * x), BE16(p[1] + 2 * x), BE16(p[2] + 2 * x), 0};
                // Samples are big-endian, so the first byte is the high one: 80FF becomes alpha
                // 80.
                if (keepAlpha) alpha[x] = p[3][2 * x];
            }
            b->SetPix(0, int(y), int(w), d);
            if (keepAlpha) b->SetAlpha(0, int(y), int(w), alpha.data());
        } else {
            auto* d = reinterpret_cast<FPixel*>(row.data());
            for (size_t x = 0; x < w; x++) {
                d[x] = FPixel{BEFloat(p[0] + 4 * x), BEFloat(p[1] + 4 * x), BEFloat(p[2] + 4 * x)};
                if (keepAlpha) alpha[x] = AlphaByte(BEFloat(p[3] + 4 * x));
            }
            b->SetPix(0, int(y), int(w), d);
            if (keepAlpha) b->SetAlpha(0, int(y), int(w), alpha.data());
        }
    }
    // Exposure counts in half stops: 2 doubles the scaling, -2 halves it.
    if (bits == 32 && control.exposure != 0) b->SetScaling(float(std::pow(2.0, control.exposure / 2.0)));
    return b;
}
