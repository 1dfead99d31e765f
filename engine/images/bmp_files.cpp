/*
 * Reads 24- and 32-bit uncompressed BMP files into image buffers and writes pictures back out in
 * the same two forms. The reader checks the header and then the file's length before it asks for a
 * buffer, and fills that buffer in the file's order, bottom row first. Both writers share one
 * header builder and one row-size rule with the reader. They write into a replacing file, which is
 * committed only after the last row has gone out. The movie output gets its size, name and alpha
 * flag from Open, which therefore has to come before the raw-pixel ImageOut.
 */
#include "engine/images/bmp_files.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "engine/images/file_bytes.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/sequence_names.h"
#include "engine/images/still_images.h"
#include "engine/platform/files.h"

namespace {

constexpr int kHeaderBytes = 54;

// Assembles the value byte by byte, so the result doesn't depend on the host's byte order or on
// the pointer's alignment.
uint32_t U32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t U16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
void Put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void Put16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

// File rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits are 15 bytes, (15 + 3) & ~3 =
// 16. Rows of 32 bits are multiples already. The 64-bit type keeps 4 * width from overflowing.
int64_t RowBytes(int64_t width, int bits) { return bits == 32 ? 4 * width : (3 * width + 3) & ~int64_t(3); }

// The header states the file's size in 32 bits: a bigger picture cannot be
// written as a BMP file whose header is true.
bool FitsHeader(int width, int height, int bits) {
    return RowBytes(width, bits) * height + kHeaderBytes <= int64_t(UINT32_MAX);
}

// The caller must have passed FitsHeader, or the size field would wrap. A 2 x 2 picture at 24 bits
// states 2 * 8 + 54 = 70 bytes. The memset also supplies the zero compression field that
// GetBMPBuffer demands, and the positive height means bottom-up rows.
void MakeHeaders(unsigned char* h, int width, int height, int bits) {
    std::memset(h, 0, kHeaderBytes);
    h[0] = 'B';
    h[1] = 'M';
    Put32(h + 2, uint32_t(RowBytes(width, bits) * height + kHeaderBytes));
    Put32(h + 10, kHeaderBytes);
    Put32(h + 14, 40);
    Put32(h + 18, uint32_t(width));
    Put32(h + 22, uint32_t(height));
    Put16(h + 26, 1);
    Put16(h + 28, uint16_t(bits));
}

// Closes the file on each of the reader's many early returns; a failed fopen leaves null here,
// which is skipped.
struct FileCloser {
    FILE* f;
    ~FileCloser() {
        if (f) std::fclose(f);
    }
};

}  // namespace

ImgBuffer* GetBMPBuffer(const char* path, ReaderControl& control) {
    if (!path) return nullptr;
    FileCloser file{std::fopen(path, "rb")};
    if (!file.f) return nullptr;
    unsigned char h[kHeaderBytes];
    if (std::fread(h, 1, kHeaderBytes, file.f) != size_t(kHeaderBytes)) return nullptr;
    // Read as signed, so the negative height of a top-down file shows up as one and is refused by
    // the height test below.
    const int32_t width = int32_t(U32(h + 18)), height = int32_t(U32(h + 22));
    const uint32_t offset = U32(h + 10);
    const int bits = U16(h + 28);
    if (h[0] != 'B' || h[1] != 'M' || U16(h + 26) != 1 || U32(h + 30) != 0 || height <= 0 || width <= 0 ||
        (bits != 24 && bits != 32)) {
        char why[160];
        // The tests run from the broadest reason to the narrowest; the last branch is left with a
        // bad size or plane count.
        if (h[0] != 'B' || h[1] != 'M')
            std::snprintf(why, sizeof why, "not a BMP file");
        else if (bits != 24 && bits != 32)
            std::snprintf(why, sizeof why, "BMP files of %d bits per pixel are not read, only 24 and 32",
                          bits);
        else if (U32(h + 30) != 0)
            std::snprintf(why, sizeof why, "compressed BMP files (compression %u) are not read", U32(h + 30));
        else
            std::snprintf(why, sizeof why, "a BMP file of %d x %d pixels and %d planes is not read", width,
                          height, U16(h + 26));
        SetStillRefusal(why);
        return nullptr;
    }
    // The rows must all be in the file before anything is allocated.
    if (std::fseek(file.f, 0, SEEK_END) != 0) return nullptr;
    const long fileBytes = std::ftell(file.f);
    const int64_t rowBytes = RowBytes(width, bits);
    const int64_t avail = int64_t(fileBytes) - int64_t(offset);
    // Dividing avoids forming rowBytes * height. With 1000 bytes available and 300 rows, a row may
    // take at most 3 bytes. Rounding down loses nothing, since rowBytes is whole.
    if (fileBytes < 0 || avail < 0 || rowBytes > avail / height) return nullptr;
    if (std::fseek(file.f, long(offset), SEEK_SET) != 0) return nullptr;

    ImgBuffer* b = FrameOrNull(MakeRequestedBuffer(width, height, control.depthCode, kDepth8));
    if (!b) return nullptr;
    const int keepAlpha = bits == 32 && control.alphaWanted;
    // Mode -1 goes with files that have no fourth byte, 1 with alpha that is stored below, and 0
    // with 32-bit files whose alpha was not asked for.
    b->SetAlphaMode(bits == 24 ? -1 : keepAlpha ? 1 : 0);
    // A 24-bit file's rows are the 8-bit kind's own block, bottom-up with the
    // same padding: one read straight into it.
    if (bits == 24) {
        // A buffer that gives no such block falls through to the row loop, which handles 24 bits
        // as well.
        if (void* block = b->GetDIBBits()) {
            const size_t total = size_t(rowBytes) * size_t(height);
            if (std::fread(block, 1, total, file.f) != total) {
                // From here on every failure has to release the buffer, because no guard object
                // holds it.
                b->OptRelease();
                return nullptr;
            }
            return b;
        }
    }

    std::vector<unsigned char> row, colour, alpha;
    try {
        row.resize(size_t(rowBytes) + 1);
        if (bits == 32) {
            colour.resize(size_t(width) * 3 + 1);
            alpha.resize(size_t(width) + 1);
        }
    } catch (const std::bad_alloc&) {
        b->OptRelease();
        return nullptr;
    }
    // The file is read straight through with no seeks, so y must run downwards: the first row in
    // the file is the picture's bottom row.
    for (int y = height - 1; y >= 0; y--) {
        if (std::fread(row.data(), 1, size_t(rowBytes), file.f) != size_t(rowBytes)) {
            // A short read leaves rows unread: the frame fails.
            b->OptRelease();
            return nullptr;
        }
        if (bits == 24) {
            b->SetPix(0, y, width, row.data());
            continue;
        }
        // Splits each 4-byte pixel into three colour bytes, kept in file order, and one alpha
        // byte, because the buffer takes them through separate calls.
        for (int x = 0; x < width; x++) {
            std::memcpy(&colour[size_t(x) * 3], &row[size_t(x) * 4], 3);
            alpha[size_t(x)] = row[size_t(x) * 4 + 3];
        }
        b->SetPix(0, y, width, colour.data());
        if (keepAlpha) b->SetAlpha(0, y, width, alpha.data());
    }
    return b;
}

// Accepts exactly one of the images and the second source, and no alpha with either.
int BMPMovieOutput::CheckPersp(OutputMovieSpec* spec) {
    return (spec->includeImages != 0) != (spec->secondSource != 0) && !spec->includeAlpha;
}

// Alpha is accepted only together with the images.
int BMPMovieOutput::CheckImgPrep(OutputMovieSpec* spec) { return !spec->includeAlpha || spec->includeImages; }

// Creates no file: each ImageOut call makes one of its own.
int BMPMovieOutput::Open(OutputMovieSpec* spec) {
    fileName = spec->fileName;
    width = spec->imageWidth;
    height = spec->imageHeight;
    alphaFlag = spec->includeAlpha;
    return 1;
}

int BMPMovieOutput::ImageOut(const char* path, ImgBuffer* image) {
    if (!path || !image) return 0;
    const int w = image->Wid(), hgt = image->Hei();
    const int bits = alphaFlag ? 32 : 24;
    // Zero sizes pass and give a file with a header and no pixel bytes.
    if (w < 0 || hgt < 0 || !FitsHeader(w, hgt, bits)) return 0;
    file_bytes::ReplacingFile file(path);
    if (!file) return 0;
    unsigned char h[kHeaderBytes];
    MakeHeaders(h, w, hgt, bits);
    if (std::fwrite(h, 1, kHeaderBytes, file.get()) != size_t(kHeaderBytes)) return 0;
    const size_t rowBytes = size_t(RowBytes(w, bits));
    std::vector<unsigned char> row, colour, alpha;
    try {
        // The zeros become the row padding, and the extra byte keeps the vector non-empty when the
        // width is 0.
        row.assign(rowBytes + 1, 0);
        colour.resize(size_t(w) * 3 + 1);
        alpha.resize(size_t(w) + 1);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (int y = hgt - 1; y >= 0; y--) {
        if (bits == 24) {
            image->GetPix(0, y, w, row.data());
        } else {
            image->GetPix(0, y, w, colour.data());
            image->GetAlpha(0, y, w, alpha.data());
            for (int x = 0; x < w; x++) {
                std::memcpy(&row[size_t(x) * 4], &colour[size_t(x) * 3], 3);
                row[size_t(x) * 4 + 3] = alpha[size_t(x)];
            }
        }
        // A failed write returns without Commit, as does every other failure after the file is
        // opened.
        if (std::fwrite(row.data(), 1, rowBytes, file.get()) != rowBytes) return 0;
    }
    return file.Commit();
}

// Uses the size given to Open and writes 24 bits whatever alphaFlag says. The name moves on even
// after a failed write, so a later frame doesn't take the number of the failed one.
int BMPMovieOutput::ImageOut(unsigned char* pixels) {
    ReplaceExtension(fileName, "bmp");
    int ok = BMPWrite(fileName, pixels, width, height);
    IncrementFileName(fileName);
    return ok;
}

BMPMovieOutput* NewBMPOutputer() { return new (std::nothrow) BMPMovieOutput; }

int BMPWrite(const char* path, unsigned char* pixels, int width, int height) {
    if (!path || !pixels || width < 0 || height < 0 || !FitsHeader(width, height, 24)) return 0;
    file_bytes::ReplacingFile file(path);
    if (!file) return 0;
    unsigned char h[kHeaderBytes];
    MakeHeaders(h, width, height, 24);
    if (std::fwrite(h, 1, kHeaderBytes, file.get()) != size_t(kHeaderBytes)) return 0;
    const size_t rowBytes = size_t(RowBytes(width, 24));
    std::vector<unsigned char> row;
    try {
        row.assign(rowBytes + 1, 0);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // The pixels come bottom row first, which is already the file's order, so this loop counts up
    // where the image version counts down.
    for (int y = 0; y < height; y++) {
        const unsigned char* src = pixels + size_t(y) * size_t(width) * 4;
        for (size_t x = 0; x < size_t(width); x++) {
            // Swaps red and blue, since BMP stores blue first: source bytes 10, 20, 30, x become
            // 30, 20, 10. The padding after the last pixel keeps its zeros.
            row[x * 3] = src[x * 4 + 2];
            row[x * 3 + 1] = src[x * 4 + 1];
            row[x * 3 + 2] = src[x * 4];
        }
        if (std::fwrite(row.data(), 1, rowBytes, file.get()) != rowBytes) return 0;
    }
    return file.Commit();
}
