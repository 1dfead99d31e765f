/*
 * Reads and writes true-colour Targa files, plain or run-length packed, with 24 or 32 bits a
 * pixel. Reading checks the header against the file size, then fills an image buffer either
 * straight from the file or row by row through a packet decoder. Writing has one routine for the
 * whole file, which pulls picture rows from a callback, so image buffers and raw pixel blocks
 * share the same path. The movie output class must be opened before it writes, since alpha,
 * compression and aspect come from the fields set there. Most failures show a message box and come
 * back as null or 0.
 */
#include "engine/images/tga_files.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "engine/images/compress_choice.h"
#include "engine/images/file_bytes.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/sequence_names.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"

using namespace file_bytes;

int32_t tga_do_compress = 1;

namespace {

constexpr int kHeaderBytes = 18;
constexpr int kFooterBytes = 26;
// The writer puts this area and then the footer after the pixels, so 495 + 26 = 521 bytes follow
// the image data.
constexpr int kExtensionBytes = 495;
constexpr const char* kReaderTitle = "Corvex Targa File Format Reader";
constexpr const char* kWriterTitle = "Corvex Targa File Format Writer";

// Returns null so that a caller can report and leave in one statement. MessageBox waits for the
// user, so a failed read stops here until it is dismissed.
ImgBuffer* ReadFailure(const char* message) {
    MessageBox(hMainWindow, message, kReaderTitle, 0);
    return nullptr;
}

int WriteFailure(const char* message) {
    MessageBox(hMainWindow, message, kWriterTitle, 0);
    return 0;
}

// Gives null instead of throwing when memory runs out, so callers must test the result. The
// elements hold no defined values until written, which saves clearing large blocks, and a size of
// 0 still yields a real pointer.
template <class T>
std::unique_ptr<T[]> Uninitialised(size_t n) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[n ? n : 1]);
}

// Expands run-length packets from data[at..end) into rows of width pixels of
// bpp bytes. A packet may run on into the next row, as files of the first
// Targa version wrote them and as other readers take them: what is left of
// it starts the next row.
class PacketReader {
public:
    // The data is borrowed and must outlive the reader. bpp has to be 3 or 4: the run branch
    // treats anything but 3 as 4, and pixel holds 4 bytes.
    PacketReader(const unsigned char* data, size_t end, int bpp) : data(data), end(end), bpp(bpp) {}
    // One row; false when the data ends first.
    bool Row(int width, unsigned char* row) {
        int x = 0;
        while (x < width) {
            if (left == 0) {
                if (at >= end) return false;
                // The low seven bits store the count less one: 0x83 is one pixel repeated 4 times,
                // 0x03 is 4 separate pixels.
                const int header = data[at++];
                left = (header & 0x7F) + 1;
                run = (header & 0x80) != 0;
                if (run) {
                    // Written as a subtraction because at never passes end, so it can't wrap,
                    // while at + bpp could.
                    if (end - at < size_t(bpp)) return false;
                    std::memcpy(pixel, data + at, size_t(bpp));
                    at += size_t(bpp);
                }
            }
            // Takes no more than the row has room for. With 5 pixels left in the packet and 2
            // columns to fill, 2 go out now and 3 wait in left for the next call.
            const int keep = left < width - x ? left : width - x;
            unsigned char* d = row + size_t(x) * bpp;
            if (run) {
                if (bpp == 3) {
                    for (int i = 0; i < keep; i++, d += 3) d[0] = pixel[0], d[1] = pixel[1], d[2] = pixel[2];
                } else {
                    for (int i = 0; i < keep; i++, d += 4) std::memcpy(d, pixel, 4);
                }
            } else {
                const size_t bytes = size_t(keep) * size_t(bpp);
                // Just the part of a raw packet that falls in this row is checked and consumed;
                // the rest is checked when the next row asks for it.
                if (end - at < bytes) return false;
                std::memcpy(d, data + at, bytes);
                at += bytes;
            }
            left -= keep;
            x += keep;
        }
        return true;
    }

private:
    const unsigned char* data;
    size_t end, at = 0;
    int bpp;
    int left = 0;  // pixels of the current packet not yet given out
    bool run = false;
    // Kept as a copy in the object because a run may continue in a later call, when at has already
    // moved past its pixel.
    unsigned char pixel[4] = {};
};

// Fills a Generic24 block straight from a plain 24-bit file: the file's rows
// are the block's rows, bottom-up, unless the file runs top to bottom.
bool ReadPlain24Into(FILE* f, unsigned char* block, int stride, int width, int height, bool topDown) {
    const size_t rowBytes = size_t(width) * 3;
    // Rows without padding can be read in one go. A top-down file is then flipped in place by
    // swapping rows from both ends: with height 3, rows 0 and 2 change places and row 1 stays.
    if (size_t(stride) == rowBytes) {
        if (!ReadAll(f, block, rowBytes * size_t(height))) return false;
        if (topDown) {
            std::vector<unsigned char> tmp(rowBytes);
            for (int a = 0, b = height - 1; a < b; a++, b--) {
                unsigned char* ra = block + size_t(a) * rowBytes;
                unsigned char* rb = block + size_t(b) * rowBytes;
                std::memcpy(tmp.data(), ra, rowBytes);
                std::memcpy(ra, rb, rowBytes);
                std::memcpy(rb, tmp.data(), rowBytes);
            }
        }
        return true;
    }
    // With padded rows each one is read to its own place, so no flip is needed afterwards: in a
    // top-down file of height 3, file row 0 goes to block row 2.
    for (int i = 0; i < height; i++) {
        const int blockRow = topDown ? height - 1 - i : i;
        if (!ReadAll(f, block + size_t(blockRow) * size_t(stride), rowBytes)) return false;
    }
    return true;
}

}  // namespace

// The caller owns the returned buffer. Null comes with a message for a file that can't be read,
// but without one when no usable buffer or working memory could be had.
ImgBuffer* GetTargaBuffer(const char* path, ReaderControl& control) {
    OwnedFile file(path, "rb");
    if (!file) return ReadFailure("Could not open file");
    FILE* f = file.get();
    unsigned char footer[kFooterBytes], h[kHeaderBytes];
    if (std::fseek(f, -kFooterBytes, SEEK_END) != 0 || !ReadAll(f, footer, kFooterBytes))
        return ReadFailure("Could not read file footer");
    if (std::fseek(f, 0, SEEK_SET) != 0 || !ReadAll(f, h, kHeaderBytes))
        return ReadFailure("Could not read header");
    const int idLength = h[0], mapType = h[1], imageType = h[2];
    const int width = LE16(h + 12), height = LE16(h + 14), bits = h[16], descriptor = h[17];
    if (imageType != 2 && imageType != 10) return ReadFailure("Not a true color image");
    if (mapType != 0) return ReadFailure("Can't read images with color map, not true color");
    if (bits != 24 && bits != 32) return ReadFailure("Image does not have 24 or 32 bits per pixel");
    if (descriptor & 0x10) return ReadFailure("Image runs right to left?");

    // The pixels the header promises must fit in the file before anything
    // is allocated: plain rows exactly, encoded pixels at their densest (one
    // run packet per 128 pixels, packets running on across rows).
    const int bpp = bits / 8;
    const bool rle = imageType == 10;
    const int64_t start = kHeaderBytes + idLength;
    // Everything after the id field counts, trailing areas included, so this is an upper limit on
    // the pixel data. If the id would run past the end of the file it is negative and fails the
    // test below.
    const int64_t avail = FileSize(f) - start;
    // For 100 x 3 pixels of 24 bits, plain rows need 900 bytes; packed ones need at least (300 +
    // 127) / 128 = 3 packets of 4 bytes, so 12. The 64-bit product matters: 65535 x 65535 x 4
    // overflows 32 bits.
    const int64_t need =
        rle ? (int64_t(width) * height + 127) / 128 * (1 + bpp) : int64_t(width) * height * bpp;
    if (width == 0 || height == 0 || avail < need || std::fseek(f, long(start), SEEK_SET) != 0)
        return ReadFailure("Error while reading image data");

    ImgBuffer* b = MakeRequestedBuffer(width, height, control.depthCode, kDepth8);
    // An empty buffer can't hold the picture, so it is released and treated like a failed
    // allocation.
    if (!b || dynamic_cast<EmptyImgBuffer*>(b)) {
        if (b) b->OptRelease();
        return nullptr;
    }
    const bool keepAlpha = control.alphaWanted && bits == 32;
    // Three cases: 0 when the caller wants no alpha, 1 when it does and the file has it, -1 when
    // it does but the file has 24 bits.
    b->SetAlphaMode(!control.alphaWanted ? 0 : bits == 32 ? 1 : -1);
    const bool topDown = (descriptor & 0x20) != 0;
    // From here on b is owned by this function, so an error exit has to release it first.
    auto fail = [&]() {
        b->OptRelease();
        return ReadFailure("Error while reading image data");
    };

    // The short way needs file and memory to share a layout: unpacked 24-bit pixels and a
    // Generic24 with a block to fill. Other combinations go through SetPix, which needs the
    // scratch rows below.
    auto* store = dynamic_cast<Generic24*>(b);
    if (!rle && bits == 24 && store && store->GetDIBBits()) {
        if (!ReadPlain24Into(f, static_cast<unsigned char*>(store->GetDIBBits()), store->RowStride(), width,
                             height, topDown))
            return fail();
        return b;
    }

    // The packed length isn't known beforehand, so the whole rest of the file is loaded; decoding
    // stops after height rows and never looks at what follows them.
    const size_t dataBytes = rle ? size_t(avail) : size_t(need);
    auto data = Uninitialised<unsigned char>(dataBytes);
    const size_t rowBytes = size_t(width) * bpp;
    auto row = Uninitialised<unsigned char>(rowBytes);
    auto colour = Uninitialised<unsigned char>(size_t(width) * 3);
    if (!data || !row || !colour) {
        b->OptRelease();
        return nullptr;
    }
    if (!ReadAll(f, data.get(), dataBytes)) return fail();
    PacketReader packets(data.get(), dataBytes, bpp);
    for (int i = 0; i < height; i++) {
        // Without the top-down bit the first file row is the bottom of the picture, y = height -
        // 1.
        const int y = topDown ? i : height - 1 - i;
        unsigned char* px;
        if (rle) {
            if (!packets.Row(width, row.get())) return fail();
            px = row.get();
        } else {
            px = data.get() + size_t(i) * rowBytes;
        }
        if (bpp == 3) {
            b->SetPix(0, y, width, px);
            continue;
        }
        // SetPix gets three bytes a pixel, so the colours are packed together first. Alpha is
        // taken from the file row itself, starting at its fourth byte.
        unsigned char* c = colour.get();
        for (int x = 0; x < width; x++) {
            c[3 * x] = px[4 * x];
            c[3 * x + 1] = px[4 * x + 1];
            c[3 * x + 2] = px[4 * x + 2];
        }
        b->SetPix(0, y, width, c);
        if (keepAlpha) b->SetAlphaFromSparse(0, y, width, px + 3);
    }
    return b;
}

// Packs one row and returns the bytes written. Input is four bytes a pixel whatever bytesPerPixel
// says, and all four are compared. For 24 bits, A A A B C becomes 0x82 A, 0x01 B C: 11 bytes
// instead of 15. No packet crosses a row, as each call starts afresh. The output needs room for
// count * (bytesPerPixel + 1) bytes.
size_t TargaEncodeRow(const unsigned char* pixels, int count, int bytesPerPixel, unsigned char* out) {
    auto same = [&](int a, int b) { return std::memcmp(pixels + 4 * a, pixels + 4 * b, 4) == 0; };
    unsigned char* o = out;
    int x = 0;
    while (x < count) {
        if (x + 1 < count && same(x, x + 1)) {
            int n = 2;
            while (n < 128 && x + n < count && same(x, x + n)) n++;
            *o++ = static_cast<unsigned char>(0x80 | (n - 1));
            std::memcpy(o, pixels + 4 * x, size_t(bytesPerPixel));
            o += bytesPerPixel;
            x += n;
        } else {
            // A raw packet stops just before two equal pixels, so that the pair can open a run on
            // the next pass.
            int n = 1;
            while (n < 128 && x + n < count && !(x + n + 1 < count && same(x + n, x + n + 1))) n++;
            *o++ = static_cast<unsigned char>(n - 1);
            for (int i = 0; i < n; i++, o += bytesPerPixel)
                std::memcpy(o, pixels + 4 * (x + i), size_t(bytesPerPixel));
            x += n;
        }
    }
    return size_t(o - out);
}

namespace {

using RowSource = std::function<void(int, unsigned char*)>;

// Writes a whole file; row(y, bgra) gives picture row y (0 the top) as
// blue, green, red, fourth byte; bgrRow, when given, gives it as blue,
// green, red for plain 24-bit files.
int WriteTarga(const char* path, int width, int height, int alpha, int compress, float pixelAspect,
               const RowSource& row, const RowSource* bgrRow = nullptr) {
    // The header stores both sizes in 16 bits, so a larger picture can't be described.
    if (width < 0 || height < 0 || width > 0xFFFF || height > 0xFFFF)
        return WriteFailure("Could not write header");
    ReplacingFile file(path);
    if (!file) return WriteFailure("Could not open output file");
    FILE* f = file.get();
    // Whole rows go out in few system calls.
    std::setvbuf(f, nullptr, _IOFBF, size_t(1) << 20);
    const int bpp = alpha ? 4 : 3;
    unsigned char h[kHeaderBytes] = {};
    h[2] = compress ? 10 : 2;
    PutLE16(h + 12, uint32_t(width));
    PutLE16(h + 14, uint32_t(height));
    h[16] = static_cast<unsigned char>(bpp * 8);
    // Bit 0x20 marks rows as running from the top, which matches row(0) being written first; the
    // reader tests the same bit. The low 8 is the number of alpha bits.
    h[17] = alpha ? 0x28 : 0x20;
    if (!WriteAll(f, h, kHeaderBytes)) return WriteFailure("Could not write header");

    std::vector<unsigned char> bgra, packed;
    try {
        // The spare bytes keep both vectors non-empty for a width of 0.
        bgra.resize(size_t(width) * 4 + 4);
        // The worst a row can pack to: one header byte per pixel.
        packed.resize(size_t(width) * (bpp + 1) + 1);
    } catch (const std::bad_alloc&) {
        return WriteFailure("Error while writing image data");
    }
    for (int y = 0; y < height; y++) {
        size_t n;
        // Plain 24-bit rows go straight into the output row, without the detour through four bytes
        // a pixel.
        if (!compress && !alpha && bgrRow) {
            (*bgrRow)(y, packed.data());
            n = size_t(width) * 3;
            if (!WriteAll(f, packed.data(), n)) break;
            continue;
        }
        row(y, bgra.data());
        if (compress) {
            n = TargaEncodeRow(bgra.data(), width, bpp, packed.data());
        } else if (alpha) {
            std::memcpy(packed.data(), bgra.data(), size_t(width) * 4);
            n = size_t(width) * 4;
        } else {
            for (int x = 0; x < width; x++) std::memcpy(&packed[size_t(x) * 3], &bgra[size_t(x) * 4], 3);
            n = size_t(width) * 3;
        }
        // A failed write just leaves the loop; the stream keeps its error flag, and the check
        // after the loop reports it.
        if (!WriteAll(f, packed.data(), n)) break;
    }
    if (std::ferror(f)) return WriteFailure("Error while writing image data");

    // Taken right after the last pixel, because the footer has to say where the extension area
    // begins. A failed ftell gives -1, which is caught before anything more is written.
    const long extensionAt = std::ftell(f);
    unsigned char ext[kExtensionBytes] = {};
    PutLE16(ext, kExtensionBytes);
    std::memcpy(ext + 426, "Corvex", 6);
    ext[469] = ' ';
    // The numerator is a 16-bit field: clamp rather than wrap.
    double num = std::round(1000.0 * double(pixelAspect));
    // The aspect is stored as a fraction over 1000: 0.9 becomes 900 / 1000, while 70 would give
    // 70000 and is held at 65535. Negative values and NaN end up as 0.
    num = num > 65535.0 ? 65535.0 : num > 0.0 ? num : 0.0;
    PutLE16(ext + 474, uint32_t(num));
    PutLE16(ext + 476, 1000);
    ext[494] = alpha ? 3 : 0;
    if (extensionAt < 0 || !WriteAll(f, ext, kExtensionBytes))
        return WriteFailure("Could not write extension area");
    // The signature fills bytes 8 to 24; byte 25 stays 0 from the initialiser and ends the string.
    unsigned char footer[kFooterBytes] = {};
    PutLE32(footer, uint32_t(extensionAt));
    std::memcpy(footer + 8, "TRUEVISION-XFILE.", 17);
    if (!WriteAll(f, footer, kFooterBytes)) return WriteFailure("Could not write file footer");
    // Comes last, so that any earlier failure returns with Commit never called.
    if (!file.Commit()) return WriteFailure("Error while writing image data");
    return 1;
}

}  // namespace

// Gives 1 when exactly one of the two sources is asked for, and 0 for both or neither.
int TargaMovieOutput::CheckPersp(OutputMovieSpec* spec) {
    return (spec->includeImages != 0) != (spec->secondSource != 0) ? 1 : 0;
}

// Refuses just one combination: alpha without images.
int TargaMovieOutput::CheckImgPrep(OutputMovieSpec* spec) {
    return !spec->includeAlpha || spec->includeImages;
}

void TargaMovieOutput::Decode(const char* settings) {
    compress = DecodeCompressChoice(settings, "tga: %d", tga_do_compress);
}

// The string is decoded first, so that the compress passed on matches the settings handed in.
void TargaMovieOutput::Settings(HWND window, RString& settings) {
    Decode(settings);
    AskCompressChoice(window, settings, kWriterTitle, "Write compressed Targa files? ", "tga: ", compress,
                      tga_do_compress);
}

// Touches no file; it just stores what the later writes use. width and height matter to TargaWrite
// alone, since the image version of ImageOut takes its size from the image.
int TargaMovieOutput::Open(OutputMovieSpec* spec) {
    fileName = spec->fileName;
    width = spec->imageWidth;
    height = spec->imageHeight;
    pixelAspect = float(spec->pixelAspect);
    Decode(spec->compression);
    alphaFlag = spec->includeAlpha;
    return 1;
}

int TargaMovieOutput::ImageOut(const char* path, ImgBuffer* image) {
    if (!path || !image) return 0;
    const int w = image->Wid(), h = image->Hei();
    std::vector<unsigned char> colour, alpha;
    try {
        // A negative width counts as 0 here, so the resize is harmless and WriteTarga then rejects
        // the size with its own message.
        colour.resize(size_t(w > 0 ? w : 0) * 3 + 1);
        alpha.resize(size_t(w > 0 ? w : 0) + 1);
    } catch (const std::bad_alloc&) {
        return WriteFailure("Error while writing image data");
    }
    const bool withAlpha = alphaFlag != 0;
    // Both callbacks hold references to locals, which works because WriteTarga finishes with them
    // before this method returns. This one serves plain files without alpha; the other serves the
    // rest.
    const RowSource bgr = [&](int y, unsigned char* out) { image->GetPix(0, y, w, out); };
    const RowSource bgra = [&](int y, unsigned char* out) {
        image->GetPix(0, y, w, colour.data());
        if (withAlpha) image->GetAlpha(0, y, w, alpha.data());
        for (int x = 0; x < w; x++) {
            std::memcpy(out + 4 * x, &colour[size_t(x) * 3], 3);
            // The constant 255 lets equal colours compare equal in TargaEncodeRow, which looks at
            // the fourth byte too.
            out[4 * x + 3] = withAlpha ? alpha[size_t(x)] : 255;
        }
    };
    return WriteTarga(path, w, h, alphaFlag, compress, pixelAspect, bgra, &bgr);
}

// Expects width * height pixels of four bytes with no row padding, in the size given to Open, in
// the order red, green, blue, alpha.
int TargaMovieOutput::TargaWrite(const char* path, unsigned char* pixels) {
    if (!path || !pixels) return 0;
    const int w = width, h = height;
    return WriteTarga(path, w, h, alphaFlag, compress, pixelAspect, [&](int y, unsigned char* bgra) {
        // Raw rows run from the bottom; the file from the top.
        const unsigned char* s = pixels + size_t(h - 1 - y) * size_t(w) * 4;
        for (int x = 0; x < w; x++, s += 4, bgra += 4) {
            bgra[0] = s[2];
            bgra[1] = s[1];
            bgra[2] = s[0];
            bgra[3] = s[3];
        }
    });
}

int TargaMovieOutput::ImageOut(unsigned char* pixels) {
    ReplaceExtension(fileName, "tga");
    const int ok = TargaWrite(fileName, pixels);
    // The name moves on even after a failed write, so the next picture gets its own name whatever
    // happened to this one.
    IncrementFileName(fileName);
    return ok;
}

// Null when memory runs out; otherwise the caller owns the object.
TargaMovieOutput* NewTargaOutputer() { return new (std::nothrow) TargaMovieOutput; }
