#include "engine/images/dpx_files.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "engine/images/file_bytes.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/scan_bytes.h"
#include "engine/images/sequence_names.h"
#include "engine/images/still_images.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/prefs/pref_factory.h"

int swap_dpx_output = 0;
std::atomic<int32_t> dpx_do_compress{1};

namespace {

using image_bytes::Swap16;
using image_bytes::Swap32;

constexpr char kReaderTitle[] = "Corvex DPX File Format Reader";
constexpr char kWriterTitle[] = "Corvex DPX File Format Writer";
constexpr int kFileHeader = 768, kImageHeader = 640, kOrientHeader = 256, kFilmHeader = 256, kTVHeader = 128;
constexpr int kHeaderBytes = 2048;
constexpr uint32_t kUndefined = 0xFFFFFFFFu;
// Lines are read this many bytes at a time (at least one line).
constexpr int64_t kChunkBytes = int64_t(1) << 20;
constexpr UINT kYesNoCancel = 3;
constexpr int kAnswerYes = 6, kAnswerNo = 7, kAnswerCancel = 2;

// Offsets of the fields used (element 0 starts at 780).
enum : int {
    kMagic = 0,
    kImageOffset = 4,
    kVersion = 8,
    kFileSize = 16,
    kDittoKey = 20,
    kGenericLen = 24,
    kIndustryLen = 28,
    kUserLen = 32,
    kFileName = 36,
    kCreateTime = 136,
    kCreator = 160,
    kEncryption = 660,
    kOrientation = 768,
    kElements = 770,
    kPixelsPerLine = 772,
    kLines = 776,
    kDataSign = 780,
    kRefLowData = 784,
    kRefLowQuantity = 788,
    kRefHighData = 792,
    kRefHighQuantity = 796,
    kDescriptor = 800,
    kTransfer = 801,
    kColorimetric = 802,
    kBitSize = 803,
    kPacking = 804,
    kEncoding = 806,
    kDataOffset = 808,
    kEolPadding = 812,
    kEoiPadding = 816,
    kDescription = 820,
    kSourceName = 1432,
    kSourceTime = 1532,
    kDevice = 1556,
    kDeviceSerial = 1588,
    kPixelAspect = 1628,
};

uint16_t Expand12(uint32_t c) { return uint16_t((c << 4) | (c >> 8)); }
uint16_t Expand10(uint32_t v) { return uint16_t((v << 6) | (v >> 4)); }
unsigned char FloatAlpha(float a) {
    float v = std::nearbyint(255.0f * a);
    if (!(v > 0.0f)) return 0;  // NaN too
    return v >= 255.0f ? 255 : static_cast<unsigned char>(v);
}

}  // namespace

// ---- reading ----

DPXReader::~DPXReader() {
    if (file) std::fclose(file);
}

uint32_t DPXReader::U32(int at) const {
    uint32_t v;
    std::memcpy(&v, header + at, 4);
    return swapped ? Swap32(v) : v;
}

uint16_t DPXReader::U16(int at) const {
    uint16_t v;
    std::memcpy(&v, header + at, 2);
    return swapped ? Swap16(v) : v;
}

uint16_t DPXReader::Signed16(uint16_t v) const {
    if (!isSigned) return v;
    return (v & 0x8000) ? 0 : uint16_t(v * 2);
}

namespace {

// The SMPTE time code of the television header: packed decimal hh mm ss ff,
// one digit a nibble. Bits 6 and 7 of the frames byte are the drop-frame and
// colour-frame flags; a set drop-frame flag writes ";" before the frames.
// False for a digit out of its range.
bool TimecodeText(uint32_t code, char (&text)[16]) {
    const unsigned h = code >> 24, m = (code >> 16) & 0xFF, s = (code >> 8) & 0xFF, f = code & 0xFF;
    const bool dropFrame = (f & 0x40) != 0;
    const unsigned fTens = (f >> 4) & 0x3, fUnits = f & 0xF;
    const auto digits = [](unsigned byte, unsigned maxTens) {
        return (byte >> 4) <= maxTens && (byte & 0xF) <= 9;
    };
    if (!digits(h, 2) || !digits(m, 5) || !digits(s, 5) || fUnits > 9) return false;
    std::snprintf(text, sizeof text, "%u%u:%u%u:%u%u%c%u%u", h >> 4, h & 0xF, m >> 4, m & 0xF, s >> 4,
                  s & 0xF, dropFrame ? ';' : ':', fTens, fUnits);
    return true;
}

// Native-order 32-bit word i of a line.
inline uint32_t Word(const unsigned char* src, size_t i, int swapped) {
    uint32_t v;
    std::memcpy(&v, src + 4 * i, 4);
    return swapped ? Swap32(v) : v;
}
inline uint16_t Half16(const unsigned char* src, size_t i, int swapped) {
    uint16_t v;
    std::memcpy(&v, src + 2 * i, 2);
    return swapped ? Swap16(v) : v;
}
inline float Float32(const unsigned char* src, size_t i, int swapped) {
    uint32_t v = Word(src, i, swapped);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

// The 10-bit unpack straight into 16-bit blue, green, red triplets: the hot
// path of the common film-scan file, kept free of branches per pixel.
template <bool Swapped>
void Unpack10(const unsigned char* src, uint16_t* bgr, int width) {
    for (int x = 0; x < width; x++) {
        uint32_t w;
        std::memcpy(&w, src + 4 * size_t(x), 4);
        if constexpr (Swapped) w = __builtin_bswap32(w);
        const uint32_t r = w >> 22, g = (w >> 12) & 1023, b = (w >> 2) & 1023;
        bgr[3 * x] = Expand10(b);
        bgr[3 * x + 1] = Expand10(g);
        bgr[3 * x + 2] = Expand10(r);
    }
}

}  // namespace

void DPXReader::ReadLine10(const unsigned char* src) {
    for (int x = 0; x < width; x++) {
        const uint32_t w = Word(src, size_t(x), swapped);
        pixelLine[size_t(x)] = {Expand10(w >> 22), Expand10((w >> 12) & 1023), Expand10((w >> 2) & 1023),
                                0xFFFF};
    }
}

void DPXReader::ReadLine10To48(const unsigned char* src, uint16_t* bgr) {
    if (swapped)
        Unpack10<true>(src, bgr, width);
    else
        Unpack10<false>(src, bgr, width);
}

void DPXReader::ReadLine(const unsigned char* src, unsigned char* bgr) {
    for (int x = 0; x < width; x++) {
        const uint32_t w = Word(src, size_t(x), swapped);
        unsigned char* d = bgr + 3 * size_t(x);
        d[0] = static_cast<unsigned char>(w >> 4);
        d[1] = static_cast<unsigned char>(w >> 14);
        d[2] = static_cast<unsigned char>(w >> 24);
    }
}

void DPXReader::ReadLine8A(const unsigned char* src) {
    // Bytes in file order whatever the byte order of the file.
    for (int x = 0; x < width; x++) {
        const unsigned char* s = src + 4 * size_t(x);
        unsigned char* d = &byteLine[3 * size_t(x)];
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
        alphaLine[size_t(x)] = s[3];
    }
}

void DPXReader::ReadLine16A(const unsigned char* src) {
    for (int x = 0; x < width; x++) {
        Pixel& p = pixelLine[size_t(x)];
        p.r = Signed16(Half16(src, 4 * size_t(x), swapped));
        p.g = Signed16(Half16(src, 4 * size_t(x) + 1, swapped));
        p.b = Signed16(Half16(src, 4 * size_t(x) + 2, swapped));
        p.a = Signed16(Half16(src, 4 * size_t(x) + 3, swapped));
        alphaLine[size_t(x)] = static_cast<unsigned char>(p.a >> 8);
    }
}

void DPXReader::ReadLine16(const unsigned char* src) {
    for (int x = 0; x < width; x++) {
        Pixel& p = pixelLine[size_t(x)];
        p.r = Signed16(Half16(src, 3 * size_t(x), swapped));
        p.g = Signed16(Half16(src, 3 * size_t(x) + 1, swapped));
        p.b = Signed16(Half16(src, 3 * size_t(x) + 2, swapped));
        p.a = 0xFFFF;
    }
}

void DPXReader::ReadLine32A(const unsigned char* src) {
    for (int x = 0; x < width; x++) {
        FPixel& p = floatLine[size_t(x)];
        p.r = Float32(src, 4 * size_t(x), swapped);
        p.g = Float32(src, 4 * size_t(x) + 1, swapped);
        p.b = Float32(src, 4 * size_t(x) + 2, swapped);
        alphaLine[size_t(x)] = FloatAlpha(Float32(src, 4 * size_t(x) + 3, swapped));
    }
}

void DPXReader::ReadLine32(const unsigned char* src) {
    for (int x = 0; x < width; x++) {
        FPixel& p = floatLine[size_t(x)];
        p.r = Float32(src, 3 * size_t(x), swapped);
        p.g = Float32(src, 3 * size_t(x) + 1, swapped);
        p.b = Float32(src, 3 * size_t(x) + 2, swapped);
    }
}

namespace {
inline uint16_t Filled12(uint16_t v) { return uint16_t((v & 0xFFF0) | (v >> 12)); }
}  // namespace

void DPXReader::ReadLine12AF(const unsigned char* src) {
    for (int x = 0; x < width; x++) {
        Pixel& p = pixelLine[size_t(x)];
        p.r = Filled12(Half16(src, 4 * size_t(x), swapped));
        p.g = Filled12(Half16(src, 4 * size_t(x) + 1, swapped));
        p.b = Filled12(Half16(src, 4 * size_t(x) + 2, swapped));
        p.a = Half16(src, 4 * size_t(x) + 3, swapped);
        alphaLine[size_t(x)] = static_cast<unsigned char>(p.a >> 8);
    }
}

void DPXReader::ReadLine12F(const unsigned char* src) {
    for (int x = 0; x < width; x++) {
        Pixel& p = pixelLine[size_t(x)];
        p.r = Filled12(Half16(src, 3 * size_t(x), swapped));
        p.g = Filled12(Half16(src, 3 * size_t(x) + 1, swapped));
        p.b = Filled12(Half16(src, 3 * size_t(x) + 2, swapped));
        p.a = 0xFFFF;
    }
}

namespace {

// The 12 bits at bit position `bit` of a stream of words filled from their
// least significant bit.
inline uint32_t Bits12(const unsigned char* src, uint64_t bit, int swapped) {
    const size_t i = size_t(bit >> 5);
    const int shift = int(bit & 31);
    uint64_t v = Word(src, i, swapped);
    if (shift > 20) v |= uint64_t(Word(src, i + 1, swapped)) << 32;
    return uint32_t(v >> shift) & 0xFFF;
}

}  // namespace

void DPXReader::ReadLine12AP(const unsigned char* src) {
    for (int x = 0; x < width; x++) {
        const uint64_t at = 48 * uint64_t(x);
        Pixel& p = pixelLine[size_t(x)];
        p.r = Expand12(Bits12(src, at, swapped));
        p.g = Expand12(Bits12(src, at + 12, swapped));
        p.b = Expand12(Bits12(src, at + 24, swapped));
        const uint32_t a = Bits12(src, at + 36, swapped);
        p.a = Expand12(a);
        alphaLine[size_t(x)] = static_cast<unsigned char>(a >> 4);
    }
}

void DPXReader::ReadLine12P(const unsigned char* src) {
    for (int x = 0; x < width; x++) {
        const uint64_t at = 36 * uint64_t(x);
        Pixel& p = pixelLine[size_t(x)];
        p.r = Expand12(Bits12(src, at, swapped));
        p.g = Expand12(Bits12(src, at + 12, swapped));
        p.b = Expand12(Bits12(src, at + 24, swapped));
        p.a = 0xFFFF;
    }
}

namespace {

// Reverses every row of b, colour and alpha, in the buffer's own storage.
void MirrorRows(ImgBuffer* b) {
    const int w = b->Wid();
    std::vector<FPixel> f(b->FloatKind() ? size_t(w) : 0);
    std::vector<Pixel> p(b->Is16Bit() && !b->FloatKind() ? size_t(w) : 0);
    std::vector<unsigned char> bgr(p.empty() && f.empty() ? 3 * size_t(w) : 0);
    std::vector<unsigned char> a(b->HasAlpha() > 0 ? size_t(w) : 0);
    for (int y = 0; y < b->Hei(); y++) {
        if (!f.empty()) {
            b->GetPix(0, y, w, f.data());
            std::reverse(f.begin(), f.end());
            b->SetPix(0, y, w, f.data());
        } else if (!p.empty()) {
            b->GetPix(0, y, w, p.data());
            std::reverse(p.begin(), p.end());
            b->SetPix(0, y, w, p.data());
        } else {
            b->GetPix(0, y, w, bgr.data());
            for (int x = 0; x < w / 2; x++)
                std::swap_ranges(&bgr[3 * size_t(x)], &bgr[3 * size_t(x) + 3], &bgr[3 * size_t(w - 1 - x)]);
            b->SetPix(0, y, w, bgr.data());
        }
        if (!a.empty()) {
            b->GetAlpha(0, y, w, a.data());
            std::reverse(a.begin(), a.end());
            b->SetAlpha(0, y, w, a.data());
        }
    }
}

}  // namespace

ImgBuffer* DPXReader::GetBuffer(const char* path, ReaderControl& control) {
    file = path ? std::fopen(path, "rb") : nullptr;
    if (!file) return error = "Could not open file", nullptr;
    if (std::fread(header, 1, kFileHeader, file) != size_t(kFileHeader))
        return error = "Could not read header", nullptr;
    if (std::fread(header + kFileHeader, 1, kImageHeader, file) != size_t(kImageHeader))
        return error = "Could not read image info", nullptr;
    if (std::fread(header + kFileHeader + kImageHeader, 1, kOrientHeader, file) != size_t(kOrientHeader))
        return error = "Could not read orientation data", nullptr;

    if (std::memcmp(header, "SDPX", 4) == 0)
        swapped = image_bytes::kLittleEndianHost;
    else if (std::memcmp(header, "XPDS", 4) == 0)
        swapped = !image_bytes::kLittleEndianHost;
    else
        return error = "Bad magic number, not a DPX file", nullptr;

    const uint32_t key = U32(kEncryption);
    if (key != 0 && key != kUndefined) return error = "Image is encrypted", nullptr;
    if (U16(kOrientation) > 1) return error = "Unsupported image orientation", nullptr;
    if (U16(kElements) != 1) return error = "More than 1 channel", nullptr;
    const uint32_t w32 = U32(kPixelsPerLine), h32 = U32(kLines);
    uint32_t eolPad = U32(kEolPadding), sign = U32(kDataSign);
    uint16_t encoding = U16(kEncoding);
    if (eolPad == kUndefined) eolPad = 0;
    if (sign == kUndefined) sign = 0;
    if (encoding == 0xFFFF) encoding = 0;
    isSigned = sign != 0;

    const int descriptor = header[kDescriptor], bits = header[kBitSize], packing = U16(kPacking);
    const bool rgba = descriptor == 51;
    if (descriptor != 50 && descriptor != 51) return error = "Unrecognized data format", nullptr;
    if (bits == 10 && packing == 1 && !rgba)
        kind = k10;
    else if (bits == 8 && packing <= 1 && rgba)  // 8-bit fills its words either way
        kind = k8A;
    else if (bits == 16)
        kind = rgba ? k16A : k16;
    else if (bits == 32)
        kind = rgba ? k32A : k32;
    else if (bits == 12 && packing == 1)
        kind = rgba ? k12AF : k12F;
    else if (bits == 12 && packing == 0)
        kind = rgba ? k12AP : k12P;
    else
        return error = "Unrecognized data format", nullptr;
    if (isSigned && bits != 16 && bits != 32) return error = "Pixels are signed", nullptr;
    if (encoding != 0) return error = "Data is run-length-coded", nullptr;

    // Every line must be in the file before anything is allocated.
    if (w32 == 0 || h32 == 0 || w32 > 0x7FFFFFFF || h32 > 0x7FFFFFFF)
        return error = "Image size does not fit the file", nullptr;
    width = int(w32);
    height = int(h32);
    int64_t lineBytes;
    switch (kind) {
        case k10:
        case k8A:
            lineBytes = 4 * int64_t(width);
            break;
        case k16A:
        case k12AF:
            lineBytes = 8 * int64_t(width);
            break;
        case k16:
        case k12F:
            lineBytes = 6 * int64_t(width);
            break;
        case k32A:
            lineBytes = 16 * int64_t(width);
            break;
        case k32:
            lineBytes = 12 * int64_t(width);
            break;
        case k12AP:
            lineBytes = 4 * ((48 * int64_t(width) + 31) / 32);
            break;
        case k12P:
        default:
            lineBytes = 4 * ((36 * int64_t(width) + 31) / 32);
            break;
    }
    if (lineBytes / 4 > INT_MAX) return error = "Image size does not fit the file", nullptr;
    packedWords = int(lineBytes / 4);
    const int64_t stride = lineBytes + int64_t(eolPad);
    const int64_t dataOffset = U32(kDataOffset);
    if (std::fseek(file, 0, SEEK_END) != 0) return error = "Could not read image data", nullptr;
    const int64_t fileBytes = std::ftell(file);
    const int64_t avail = fileBytes - dataOffset;
    if (fileBytes < 0 || avail < lineBytes || (height > 1 && stride > (avail - lineBytes) / (height - 1)))
        return error = "Image size does not fit the file", nullptr;

    // The frame before the work buffers: a size no buffer can hold fails first.
    int native = kDepth16;
    if (kind == k8A) native = kDepth8;
    if (kind == k32 || kind == k32A) native = kDepthFloat;
    ImgBuffer* b = FrameOrNull(MakeRequestedBuffer(width, height, control.depthCode, native));
    if (!b) return error = "Image size does not fit the file", nullptr;

    // Whole lines are read in chunks; a chunk ends with a line, not its padding.
    const int64_t chunkLines = std::max<int64_t>(1, std::min<int64_t>(height, kChunkBytes / stride));
    const bool to48 = kind == k10 && control.depthCode != kDepth8;
    try {
        // The chunk buffer stays with the thread: a reader thread streaming a
        // sequence reuses it instead of mapping a fresh one for every frame.
        static thread_local std::vector<unsigned char> chunk;
        raw = &chunk;
        const size_t chunkBytes = size_t((chunkLines - 1) * stride + lineBytes);
        if (chunk.size() < chunkBytes) chunk.resize(chunkBytes);
        switch (kind) {
            case k10:
                if (control.depthCode == kDepth8)
                    byteLine.resize(3 * size_t(width));
                else
                    pixelLine.resize(size_t(width));
                bgrLine.resize(3 * size_t(width));
                break;
            case k8A:
                byteLine.resize(3 * size_t(width));
                alphaLine.resize(size_t(width));
                break;
            case k32A:
            case k32:
                floatLine.resize(size_t(width));
                alphaLine.resize(size_t(width));
                break;
            default:
                pixelLine.resize(size_t(width));
                alphaLine.resize(size_t(width));
                break;
        }
    } catch (const std::bad_alloc&) {
        b->OptRelease();
        return error = "Image size does not fit the file", nullptr;
    }
    const bool hasAlpha = kind == k8A || kind == k16A || kind == k32A || kind == k12AF || kind == k12AP;
    const bool keepAlpha = hasAlpha && control.alphaWanted;
    b->SetAlphaMode(hasAlpha ? (keepAlpha ? 1 : 0) : -1);
    // Straight into the 16-bit colour kind's own triplets when it is one.
    const bool direct48 = to48 && b->Is16Bit() && !b->IsMono() && !b->FloatKind();
    // 8-bit lines decode straight into the 8-bit kind's bottom-up block.
    unsigned char* dib = kind == k10 ? static_cast<unsigned char*>(b->GetDIBBits()) : nullptr;
    const size_t dibStride = (3 * size_t(width) + 3) & ~size_t(3);

    for (int first = 0; first < height; first += int(chunkLines)) {
        const int n = int(std::min<int64_t>(chunkLines, height - first));
        const size_t want = size_t((n - 1) * stride + lineBytes);
        if (std::fseek(file, long(dataOffset + first * stride), SEEK_SET) != 0 ||
            std::fread(raw->data(), 1, want, file) != want) {
            // Cut image data fails the frame rather than leaving garbage rows.
            b->OptRelease();
            return error = "Could not read image data", nullptr;
        }
        for (int k = 0; k < n; k++) {
            const unsigned char* src = raw->data() + size_t(k * stride);
            const int row = first + k;
            switch (kind) {
                case k10:
                    if (control.depthCode == kDepth8) {
                        if (dib) {
                            ReadLine(src, dib + size_t(height - 1 - row) * dibStride);
                            continue;
                        }
                        ReadLine(src, byteLine.data());
                        b->SetPix(0, row, width, byteLine.data());
                    } else if (direct48) {
                        ReadLine10To48(src, bgrLine.data());
                        b->SetPix(0, row, width, bgrLine.data());
                    } else {
                        ReadLine10(src);
                        b->SetPix(0, row, width, pixelLine.data());
                    }
                    continue;
                case k8A:
                    ReadLine8A(src);
                    b->SetPix(0, row, width, byteLine.data());
                    break;
                case k16A:
                    ReadLine16A(src);
                    break;
                case k16:
                    ReadLine16(src);
                    break;
                case k12AF:
                    ReadLine12AF(src);
                    break;
                case k12F:
                    ReadLine12F(src);
                    break;
                case k12AP:
                    ReadLine12AP(src);
                    break;
                case k12P:
                    ReadLine12P(src);
                    break;
                case k32A:
                    ReadLine32A(src);
                    break;
                case k32:
                    ReadLine32(src);
                    break;
            }
            if (kind == k32 || kind == k32A)
                b->SetPix(0, row, width, floatLine.data());
            else if (kind != k8A)
                b->SetPix(0, row, width, pixelLine.data());
            if (keepAlpha) b->SetAlpha(0, row, width, alphaLine.data());
        }
    }
    // Orientation 1 runs each line right to left, top to bottom (the
    // standard's code; a bottom-up file is 2, which is refused).
    if (U16(kOrientation) == 1) MirrorRows(b);
    if ((kind == k32 || kind == k32A) && control.exposure != 0)
        b->SetScaling(float(std::exp(control.exposure * 0.5 * std::log(2.0))));
    // The television header's time code, when the headers before the image
    // data reach it and it is defined: what matching shots by timecode reads.
    constexpr int kTimeCode = kFileHeader + kImageHeader + kOrientHeader + kFilmHeader;
    unsigned char code[4];
    char text[16];
    if (dataOffset >= kTimeCode + 4 && std::fseek(file, kTimeCode, SEEK_SET) == 0 &&
        std::fread(code, 1, 4, file) == 4) {
        uint32_t v;
        std::memcpy(&v, code, 4);
        if (swapped) v = Swap32(v);
        if (v != kUndefined && TimecodeText(v, text)) b->MetaAdd("timecode", text);
    }
    return b;
}

ImgBuffer* GetDPXBuffer(const char* path, ReaderControl& control) {
    DPXReader reader;
    ImgBuffer* b = reader.GetBuffer(path, control);
    if (!b) {
        SetStillRefusal(reader.error);
        MessageBox(hMainWindow, reader.error, kReaderTitle, 0);
    }
    return b;
}

// ---- writing ----

namespace {

enum OutKind { kOutFloat, kOut16, kOut8A, kOut10 };

// A header in the output byte order; every byte not set stays 0xFF.
class HeaderWriter {
public:
    explicit HeaderWriter(bool big) : big_(big) { std::memset(h, 0xFF, sizeof h); }
    void U32(int at, uint32_t v) {
        if (big_ == image_bytes::kLittleEndianHost) v = Swap32(v);
        std::memcpy(h + at, &v, 4);
    }
    void U16(int at, uint16_t v) {
        if (big_ == image_bytes::kLittleEndianHost) v = Swap16(v);
        std::memcpy(h + at, &v, 2);
    }
    void F32(int at, float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        U32(at, v);
    }
    // text and one NUL; the rest of the field keeps its fill unless padded.
    void Text(int at, int size, const char* text, bool pad) {
        const size_t n = std::min(std::strlen(text), size_t(size - 1));
        std::memcpy(h + at, text, n);
        if (pad)
            std::memset(h + at + n, 0, size_t(size) - n);
        else
            h[at + n] = 0;
    }

    unsigned char h[kHeaderBytes];

private:
    bool big_;
};

// The header states the file's size in 32 bits: bigger pictures are not
// written, as no true header could describe them.
bool FitsHeader(int64_t dataBytes) { return kHeaderBytes + dataBytes <= int64_t(UINT32_MAX); }

void FillHeader(HeaderWriter& hw, const char* path, int width, int height, int64_t dataBytes, float aspect) {
    hw.U32(kMagic, 0x53445058u);  // reads "SDPX" big-endian, "XPDS" little-endian
    hw.U32(kImageOffset, kHeaderBytes);
    std::memcpy(hw.h + kVersion, "V1.0", 5);
    hw.U32(kFileSize, uint32_t(kHeaderBytes + dataBytes));
    hw.U32(kDittoKey, 1);
    hw.U32(kGenericLen, 1664);
    hw.U32(kIndustryLen, 384);
    hw.U32(kUserLen, 0);
    hw.Text(kFileName, 100, path, true);
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y:%m:%d:%H:%M:%S:GMT", &utc);
    hw.Text(kCreateTime, 24, stamp, true);
    hw.Text(kCreator, 100, "Corvex", false);
    hw.U32(kEncryption, kUndefined);
    hw.U16(kOrientation, 0);
    hw.U16(kElements, 1);
    hw.U32(kPixelsPerLine, uint32_t(width));
    hw.U32(kLines, uint32_t(height));
    hw.U32(kDataSign, 0);
    hw.U32(kRefLowData, 0);
    hw.F32(kRefLowQuantity, 0.0f);
    hw.F32(kRefHighQuantity, 2.047f);
    hw.h[kTransfer] = 3;
    hw.h[kColorimetric] = 1;
    hw.U16(kEncoding, 0);
    hw.U32(kDataOffset, kHeaderBytes);
    hw.U32(kEolPadding, 0);
    hw.U32(kEoiPadding, 0);
    hw.Text(kSourceName, 100, path, true);
    hw.Text(kSourceTime, 24, stamp, true);
    hw.Text(kDevice, 32, "Corvex", false);
    hw.Text(kDeviceSerial, 32, kEngineVersionText, false);
    hw.U32(kPixelAspect, uint32_t(std::lround(double(aspect) * 1000.0)));
    hw.U32(kPixelAspect + 4, 1000);
}

void SetElement(HeaderWriter& hw, int descriptor, int bits, uint32_t refHigh, const char* description) {
    hw.h[kDescriptor] = static_cast<unsigned char>(descriptor);
    hw.h[kBitSize] = static_cast<unsigned char>(bits);
    hw.U16(kPacking, bits == 10 ? 1 : 0);
    hw.U32(kRefHighData, refHigh);
    hw.Text(kDescription, 32, description, false);
}

int WriteHeaderParts(FILE* f, const HeaderWriter& hw) {
    const int parts[] = {kFileHeader, kImageHeader, kOrientHeader, kFilmHeader, kTVHeader};
    int at = 0;
    for (int n : parts) {
        if (std::fwrite(hw.h + at, 1, size_t(n), f) != size_t(n)) return 0;
        at += n;
    }
    return 1;
}

inline void PutWord(unsigned char* d, uint32_t v, bool big) {
    if (big == image_bytes::kLittleEndianHost) v = Swap32(v);
    std::memcpy(d, &v, 4);
}
inline void PutHalf(unsigned char* d, uint16_t v, bool big) {
    if (big == image_bytes::kLittleEndianHost) v = Swap16(v);
    std::memcpy(d, &v, 2);
}
inline void PutFloat(unsigned char* d, float f, bool big) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    PutWord(d, v, big);
}

}  // namespace

int DPXMovieOutput::CheckPersp(OutputMovieSpec* spec) {
    return spec->includeImages && !spec->secondSource && !spec->includeAlpha;
}

int DPXMovieOutput::CheckImgPrep(OutputMovieSpec* spec) {
    return !(spec->includeAlpha && !spec->includeImages);
}

void DPXMovieOutput::Decode(const char* text) {
    int n = 0;
    if (text && std::strcmp(text, "none") == 0)
        squish10 = 0;
    else if (text && std::sscanf(text, "dpx: %d", &n) == 1)
        squish10 = n;
    else
        squish10 = dpx_do_compress.load();
}

int DPXMovieOutput::Open(OutputMovieSpec* spec) {
    fileName = spec->fileName;
    width = spec->imageWidth;
    height = spec->imageHeight;
    pixelAspect = float(spec->pixelAspect);
    Decode(spec->compression);
    writeAlpha = spec->includeAlpha;
    return 1;
}

void DPXMovieOutput::Settings(HWND window, RString& settings) {
    Decode(settings);
    if (!window) return;
    char question[80];
    std::snprintf(question, sizeof question, "Write squished 10-bit DPX files? %s",
                  squish10 ? "(yes)" : "(no)");
    const int answer = MessageBox(window, question, kWriterTitle, kYesNoCancel);
    if (answer == kAnswerCancel) return;
    if (answer == kAnswerYes) squish10 = 1;
    if (answer == kAnswerNo) squish10 = 0;
    char text[32];
    std::snprintf(text, sizeof text, "dpx: %d", squish10);
    settings = text;
    dpx_do_compress = squish10;
}

int DPXMovieOutput::ImageOut(const char* path, ImgBuffer* image) {
    if (!path || !image) return 0;
    const int w = image->Wid(), h = image->Hei();
    if (w < 0 || h < 0) return 0;
    OutKind kind = image->FloatKind() ? kOutFloat : image->Is16Bit() ? kOut16 : writeAlpha ? kOut8A : kOut10;
    if (squish10 && !writeAlpha) kind = kOut10;
    const bool alpha = writeAlpha != 0;
    const bool big = swap_dpx_output != 0;
    int pixelBytes = 4;
    if (kind == kOutFloat) pixelBytes = alpha ? 16 : 12;
    if (kind == kOut16) pixelBytes = alpha ? 8 : 6;
    const size_t lineBytes = size_t(pixelBytes) * size_t(w);
    if (!FitsHeader(int64_t(lineBytes) * h)) return 0;
    file_bytes::ReplacingFile file(path);
    if (!file) return 0;

    HeaderWriter hw(big);
    FillHeader(hw, path, w, h, int64_t(lineBytes) * h, pixelAspect);
    switch (kind) {
        case kOutFloat:
            SetElement(hw, alpha ? 51 : 50, 32, 0xFFFF, alpha ? "32b F RGBA" : "32b F RGB");
            break;
        case kOut16:
            SetElement(hw, alpha ? 51 : 50, 16, 0xFFFF, alpha ? "16b RGBA" : "16b RGB");
            break;
        case kOut8A:
            SetElement(hw, 51, 8, 255, "8b RGBA");
            break;
        case kOut10:
            SetElement(hw, 50, 10, 1023, "10b RGB");
            break;
    }
    if (!WriteHeaderParts(file.get(), hw)) return 0;

    std::vector<unsigned char> line, bytes, alphaRow;
    std::vector<Pixel> pixels;
    std::vector<FPixel> floats;
    try {
        line.resize(lineBytes + 1);
        alphaRow.resize(size_t(w) + 1);
        if (kind == kOutFloat)
            floats.resize(size_t(w) + 1);
        else if (kind == kOut8A)
            bytes.resize(3 * size_t(w) + 1);
        else
            pixels.resize(size_t(w) + 1);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (int y = 0; y < h; y++) {
        unsigned char* d = line.data();
        if (alpha && kind != kOut10) image->GetAlpha(0, y, w, alphaRow.data());
        switch (kind) {
            case kOutFloat:
                image->GetPix(0, y, w, floats.data());
                for (int x = 0; x < w; x++) {
                    const FPixel& p = floats[size_t(x)];
                    PutFloat(d, p.r, big);
                    PutFloat(d + 4, p.g, big);
                    PutFloat(d + 8, p.b, big);
                    if (alpha) PutFloat(d + 12, float(alphaRow[size_t(x)]) / 255.0f, big);
                    d += pixelBytes;
                }
                break;
            case kOut16:
                image->GetPix(0, y, w, pixels.data());
                for (int x = 0; x < w; x++) {
                    const Pixel& p = pixels[size_t(x)];
                    PutHalf(d, p.r, big);
                    PutHalf(d + 2, p.g, big);
                    PutHalf(d + 4, p.b, big);
                    if (alpha) PutHalf(d + 6, uint16_t(alphaRow[size_t(x)] * 257), big);
                    d += pixelBytes;
                }
                break;
            case kOut8A:
                // Bytes red, green, blue, alpha in either byte order, as
                // every reader (this one included) takes them.
                image->GetPix(0, y, w, bytes.data());
                for (int x = 0; x < w; x++, d += 4) {
                    d[0] = bytes[3 * size_t(x) + 2];
                    d[1] = bytes[3 * size_t(x) + 1];
                    d[2] = bytes[3 * size_t(x)];
                    d[3] = alphaRow[size_t(x)];
                }
                break;
            case kOut10:
                image->GetPix(0, y, w, pixels.data());
                for (int x = 0; x < w; x++, d += 4) {
                    const Pixel& p = pixels[size_t(x)];
                    PutWord(d, uint32_t(p.r >> 6) << 22 | uint32_t(p.g >> 6) << 12 | uint32_t(p.b >> 6) << 2,
                            big);
                }
                break;
        }
        if (std::fwrite(line.data(), 1, lineBytes, file.get()) != lineBytes) return 0;
    }
    return file.Commit();
}

int DPXMovieOutput::ImageOut(unsigned char* pixels) {
    ReplaceExtension(fileName, "dpx");
    const RString path = fileName;
    if (!pixels || width < 0 || height < 0 || !FitsHeader(4 * int64_t(width) * height)) return 0;
    file_bytes::ReplacingFile file(path);
    if (!file) return 0;
    IncrementFileName(fileName);
    HeaderWriter hw(true);
    FillHeader(hw, path, width, height, 4 * int64_t(width) * height, pixelAspect);
    SetElement(hw, 50, 10, 1023, "");
    std::memcpy(hw.h + kDescription, "8b RGB(A)", 10);
    if (!WriteHeaderParts(file.get(), hw)) return 0;
    std::vector<unsigned char> line;
    try {
        line.resize(4 * size_t(width) + 1);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (int y = height - 1; y >= 0; y--) {
        const unsigned char* s = pixels + size_t(y) * size_t(width) * 4;
        for (int x = 0; x < width; x++, s += 4) {
            const uint32_t a = s[0], b = s[1], c = s[2];
            const uint32_t word =
                a << 24 | (a >> 6) << 22 | b << 14 | (b >> 6) << 12 | c << 4 | (c >> 6) << 2;
            PutWord(&line[4 * size_t(x)], word, true);
        }
        if (std::fwrite(line.data(), 1, 4 * size_t(width), file.get()) != 4 * size_t(width)) return 0;
    }
    return file.Commit();
}

DPXMovieOutput* NewDPXOutputer() {
    DPXMovieOutput* out = new (std::nothrow) DPXMovieOutput;
    if (out) out->squish10 = dpx_do_compress.load();
    return out;
}
