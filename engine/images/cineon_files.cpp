/*
 * Reads and writes Cineon pictures with three 10-bit channels packed into one big-endian 32-bit
 * word per pixel. The reader validates the header, then the file length, then makes the buffer,
 * and unpacks line by line to 8 or 16 bits as the request's depth code says; its failures leave a
 * text that ends up in a message box. The two writers differ only in where their pixels come from:
 * each hands a line-filling function to a shared routine that writes the header, swaps bytes and
 * writes the lines. A file is committed only when that routine reports success.
 */
#include "engine/images/cineon_files.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>

#include "engine/images/file_bytes.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/scan_bytes.h"
#include "engine/images/sequence_names.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/prefs/pref_factory.h"
#include "engine/prefs/prefs.h"

namespace {

constexpr char kReaderTitle[] = "Corvex Cineon File Format Reader";
constexpr uint32_t kMagicNumber = 0x802A5FD7u;
constexpr int kDataOffset = 2048;
// An index into the preferences, passed to PrefD when the header's pitches are computed.
constexpr int kPrefPlateWidth = 5;

// Offsets of the fields used.
enum : int {
    // Byte positions from the start of the file; the reader's header array and the writer's header
    // block are both indexed with them.
    kMagic = 0,
    kImageOffset = 4,
    kGenericLen = 8,
    kIndustryLen = 12,
    kUserLen = 16,
    kFileSize = 20,
    kVersion = 24,
    kFileName = 32,
    kDate = 132,
    kTime = 144,
    kOrientation = 192,
    kChannels = 193,
    kChannel1 = 196,  // 28 bytes a channel
    kInterleave = 680,
    kPacking = 681,
    kSigned = 682,
    kSense = 683,
    kEolPadding = 684,
    kSourceName = 720,
    kSourceDate = 820,
    kSourceTime = 832,
    kDevice = 844,
    kDeviceModel = 908,
    kXPitch = 972,
    kYPitch = 976,
    kGamma = 980,
};
constexpr int kChannelBytes = 28;

// The memcpy makes any address valid to read from, aligned or not; the swap happens only on
// little-endian hosts.
uint32_t BigU32(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return image_bytes::kLittleEndianHost ? image_bytes::Swap32(v) : v;
}
void PutBig(unsigned char* p, uint32_t v) {
    if (image_bytes::kLittleEndianHost) v = image_bytes::Swap32(v);
    std::memcpy(p, &v, 4);
}
// Takes the float's bit pattern, not its converted value, through the same byte swap as the
// integers.
void PutBigF(unsigned char* p, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    PutBig(p, v);
}

}  // namespace

// GetBuffer leaves the file open on success and failure alike; it is closed here. One reader
// therefore serves one file.
CineonReader::~CineonReader() {
    if (file) std::fclose(file);
}

uint32_t CineonReader::U32(int at) const { return BigU32(header + at); }

// Works on whatever line GetBuffer last loaded into words, already in host order. Each shift drops
// a channel's two lowest bits and the cast cuts off its neighbours: 1023 becomes 255, 512 becomes
// 128. The bytes come out blue, green, red.
void CineonReader::ReadLine(int) {
    for (int x = 0; x < width; x++) {
        const uint32_t w = words[size_t(x)];
        unsigned char* d = &line8[3 * size_t(x)];
        d[0] = static_cast<unsigned char>(w >> 4);
        d[1] = static_cast<unsigned char>(w >> 14);
        d[2] = static_cast<unsigned char>(w >> 24);
    }
}

void CineonReader::ReadLine16(int) {
    // Repeats the top bits in the free low ones so that full scale stays full scale: 1023 * 64 +
    // 63 = 65535, where a plain shift would stop at 65472.
    auto widen = [](uint32_t v) { return uint16_t(v * 64 + v / 16); };
    for (int x = 0; x < width; x++) {
        const uint32_t w = words[size_t(x)];
        line16[size_t(x)] = {widen(w >> 22), widen((w >> 12) & 1023), widen((w >> 2) & 1023), 0xFFFF};
    }
}

// Each return of null sets error first, through the comma operator, as GetCineonBuffer shows that
// text without testing it.
ImgBuffer* CineonReader::GetBuffer(const char* path, ReaderControl& control) {
    file = path ? std::fopen(path, "rb") : nullptr;
    if (!file) return error = "Could not open file", nullptr;
    // The pieces are consecutive and add up to 1024 bytes: 192, 680, 712, 1024. Reading them one
    // at a time lets a short file be reported by the part that is missing.
    const struct {
        int bytes;
        const char* failure;
    } parts[] = {{192, "Could not read header"},
                 {488, "Could not read info"},
                 {32, "Could not read format"},
                 {312, "Could not read origination data"}};
    int at = 0;
    for (const auto& p : parts) {
        if (std::fread(header + at, 1, size_t(p.bytes), file) != size_t(p.bytes))
            return error = p.failure, nullptr;
        at += p.bytes;
    }
    // The number is compared after big-endian decoding, so a file written in the opposite byte
    // order is refused here.
    if (U32(kMagic) != kMagicNumber) return error = "Bad magic number, not a Cineon file", nullptr;
    // Orientation 0 stores the top line first and 1 the bottom line first; the row choice in the
    // read loop relies on no other value getting through.
    if (header[kOrientation] > 1) return error = "Unsupported image orientation", nullptr;
    if (header[kChannels] != 3) return error = "Not 3 channels", nullptr;
    if (header[kInterleave] != 0) return error = "Pixels aren't interleaved", nullptr;
    // Only the low seven bits are compared, so the top bit may be set or clear.
    if ((header[kPacking] & 0x7F) != 5) return error = "Pixels aren't packed from left", nullptr;
    if (header[kSigned] != 0) return error = "Pixels are signed", nullptr;
    if (header[kSense] != 0) return error = "Polarity is reversed", nullptr;
    const unsigned char* c1 = header + kChannel1;
    const uint32_t w32 = BigU32(c1 + 4), h32 = BigU32(c1 + 8);
    // The first channel sets the size and the other two must repeat it, because one word carries a
    // sample of all three.
    for (int k = 0; k < 3; k++) {
        const unsigned char* c = c1 + k * kChannelBytes;
        if (c[2] != 10) return error = "Bits/chan != 10", nullptr;
        if (k == 0) continue;
        if (BigU32(c + 4) != w32) return error = "Chan has different width", nullptr;
        if (BigU32(c + 8) != h32) return error = "Chan has different height", nullptr;
    }

    // Every line must be in the file before anything is allocated.
    if (w32 == 0 || h32 == 0 || w32 > 0x7FFFFFFF || h32 > 0x7FFFFFFF)
        return error = "Image size does not fit the file", nullptr;
    width = int(w32);
    height = int(h32);
    const int64_t lineBytes = 4 * int64_t(width);
    // All bits set is the format's mark of a value not given: no padding.
    const uint32_t eolPad = U32(kEolPadding) == 0xFFFFFFFFu ? 0 : U32(kEolPadding);
    const int64_t stride = lineBytes + int64_t(eolPad);
    const int64_t dataOffset = U32(kImageOffset);
    if (std::fseek(file, 0, SEEK_END) != 0) return error = "Could not read image data", nullptr;
    const int64_t fileBytes = std::ftell(file);
    const int64_t avail = fileBytes - dataOffset;
    // The last line needs no padding after it. Width 2, height 3 and 4 bytes of padding give lines
    // of 8 and a stride of 12, so 8 + 2 * 12 = 32 bytes are needed: with 32, (32 - 8) / 2 = 12
    // passes, with 31 it gives 11 and fails. Dividing also avoids a product that could overflow 64
    // bits.
    if (fileBytes < 0 || avail < lineBytes || (height > 1 && stride > (avail - lineBytes) / (height - 1)))
        return error = "Image size does not fit the file", nullptr;
    // The frame before the line buffers: a size no buffer can hold fails first.
    ImgBuffer* b = FrameOrNull(MakeRequestedBuffer(width, height, control.depthCode, kDepth16));
    if (!b) return error = "Image size does not fit the file", nullptr;
    const bool eight = control.depthCode == kDepth8;
    try {
        words.resize(size_t(width));
        if (eight)
            line8.resize(3 * size_t(width));
        else
            line16.resize(size_t(width));
    } catch (const std::bad_alloc&) {
        b->OptRelease();
        return error = "Image size does not fit the file", nullptr;
    }
    b->SetAlphaMode(-1);
    const bool flip = header[kOrientation] == 1;
    for (int i = 0; i < height; i++) {
        // Seeking to each line skips the padding between lines, and only the pixel words are read,
        // so a last line without padding is no error.
        if (std::fseek(file, long(dataOffset + i * stride), SEEK_SET) != 0 ||
            std::fread(words.data(), 4, size_t(width), file) != size_t(width)) {
            // Cut image data fails the frame rather than leaving garbage rows.
            b->OptRelease();
            return error = "Could not read image data", nullptr;
        }
        if (image_bytes::kLittleEndianHost)
            for (uint32_t& w : words) w = image_bytes::Swap32(w);
        const int row = flip ? height - 1 - i : i;
        if (eight) {
            ReadLine(i);
            b->SetPix(0, row, width, line8.data());
        } else {
            ReadLine16(i);
            b->SetPix(0, row, width, line16.data());
        }
    }
    return b;
}

ImgBuffer* GetCineonBuffer(const char* path, ReaderControl& control) {
    CineonReader reader;
    ImgBuffer* b = reader.GetBuffer(path, control);
    if (!b) MessageBox(hMainWindow, reader.error, kReaderTitle, 0);
    return b;
}

// ---- writing ----

namespace {

// The header states the file's size in 32 bits: bigger pictures are not
// written, as no true header could describe them.
bool FitsHeader(int width, int height) {
    return int64_t(width) * height * 4 + kDataOffset <= int64_t(UINT32_MAX);
}

// The header and the 1024 zero bytes that follow it.
void MakeHeader(unsigned char* h, const char* path, int width, int height, float aspect) {
    // Clearing first matters for the text fields: the copies below stop one byte short of their
    // fields, so the zero left there ends the string.
    std::memset(h, 0, kDataOffset);
    PutBig(h + kMagic, kMagicNumber);
    PutBig(h + kImageOffset, kDataOffset);
    PutBig(h + kGenericLen, 1024);
    PutBig(h + kIndustryLen, 1024);
    PutBig(h + kUserLen, 0);
    // Fits in 32 bits only because both ImageOut functions call FitsHeader first. A 2 x 2 picture
    // gives 16 + 2048 = 2064.
    PutBig(h + kFileSize, uint32_t(int64_t(width) * height * 4 + kDataOffset));
    std::memcpy(h + kVersion, "V4.5", 4);
    std::strncpy(reinterpret_cast<char*>(h + kFileName), path, 99);
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char date[16], clock[16];
    std::strftime(date, sizeof date, "%Y:%m:%d", &utc);
    // This text is exactly 12 characters long and fills its field with no ending zero; the date's
    // 10 characters leave two.
    std::strftime(clock, sizeof clock, "%H:%M:%S:GMT", &utc);
    std::memcpy(h + kDate, date, std::min<size_t>(12, std::strlen(date)));
    std::memcpy(h + kTime, clock, std::min<size_t>(12, std::strlen(clock)));
    h[kOrientation] = 0;
    h[kChannels] = 3;
    for (int k = 0; k < 3; k++) {
        // The three channel records are alike but for the number 1, 2 or 3 in their second byte.
        // They carry the bit depth and size that the reader checks for each channel.
        unsigned char* c = h + kChannel1 + k * kChannelBytes;
        c[0] = 0;
        c[1] = static_cast<unsigned char>(k + 1);
        c[2] = 10;
        PutBig(c + 4, uint32_t(width));
        PutBig(c + 8, uint32_t(height));
        PutBigF(c + 12, 0.0f);
        PutBigF(c + 16, 0.0f);
        PutBigF(c + 20, 1023.0f);
        PutBigF(c + 24, 2.046f);
    }
    h[kInterleave] = 0;
    h[kPacking] = 5;
    // Copies the finished fields, so the name, date and time must be filled in before this point.
    std::memcpy(h + kSourceName, h + kFileName, 100);
    std::memcpy(h + kSourceDate, h + kDate, 12);
    std::memcpy(h + kSourceTime, h + kTime, 12);
    std::memcpy(h + kDevice, "Corvex", 6);
    std::strncpy(reinterpret_cast<char*>(h + kDeviceModel), kEngineVersionText, 31);
    const float xPitch = float(double(width) / PrefD(kPrefPlateWidth));
    PutBigF(h + kXPitch, xPitch);
    // Square samples scaled by the pixel aspect: a wider pixel is a denser row.
    PutBigF(h + kYPitch, xPitch * aspect);
    PutBigF(h + kGamma, 0.6f);
}

// Each argument must be at most 1023, or it spills into the channel above it. The two lowest bits
// stay zero: Pack(1, 1, 1) is 0x00401004.
inline uint32_t Pack(uint32_t r10, uint32_t g10, uint32_t b10) { return r10 << 22 | g10 << 12 | b10 << 2; }

// Writes the header and height lines that fill(line, words) makes; 1 when
// every byte was written.
template <class Fill>
int WriteFile(FILE* f, const char* path, int width, int height, float aspect, Fill fill) {
    unsigned char h[kDataOffset];
    MakeHeader(h, path, width, height, aspect);
    if (std::fwrite(h, 1, kDataOffset, f) != size_t(kDataOffset)) return 0;
    std::vector<uint32_t> words;
    try {
        // The spare element keeps the vector non-empty for a width of 0.
        words.resize(size_t(width) + 1);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // Lines are asked for from the top down, matching the orientation 0 in the header. fill has to
    // set all width words in host order each time, since the swap below works in place and leaves
    // the previous line's swapped words behind.
    for (int y = 0; y < height; y++) {
        fill(y, words.data());
        if (image_bytes::kLittleEndianHost)
            for (int x = 0; x < width; x++) words[size_t(x)] = image_bytes::Swap32(words[size_t(x)]);
        if (std::fwrite(words.data(), 4, size_t(width), f) != size_t(width)) return 0;
    }
    return 1;
}

}  // namespace

// Accepts the images alone, with neither a second source nor alpha; the pixel word has no room for
// a fourth channel.
int CineonMovieOutput::CheckPersp(OutputMovieSpec* spec) {
    return spec->includeImages && !spec->secondSource && !spec->includeAlpha;
}

int CineonMovieOutput::CheckImgPrep(OutputMovieSpec* spec) { return !spec->includeAlpha; }

int CineonMovieOutput::Open(OutputMovieSpec* spec) {
    fileName = spec->fileName;
    width = spec->imageWidth;
    height = spec->imageHeight;
    pixelAspect = float(spec->pixelAspect);
    return 1;
}

// Takes the size from the image, while the pixel aspect is the one Open stored.
int CineonMovieOutput::ImageOut(const char* path, ImgBuffer* image) {
    if (!path || !image) return 0;
    const int w = image->Wid(), h = image->Hei();
    if (w < 0 || h < 0 || !FitsHeader(w, h)) return 0;
    file_bytes::ReplacingFile file(path);
    if (!file) return 0;
    std::vector<Pixel> line;
    try {
        line.resize(size_t(w) + 1);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    const int ok = WriteFile(file.get(), path, w, h, pixelAspect, [&](int y, uint32_t* words) {
        image->GetPix(0, y, w, line.data());
        for (int x = 0; x < w; x++) {
            const Pixel& p = line[size_t(x)];
            // Dropping six bits undoes the reader's 16-bit widening exactly: 1023 is read as
            // 65535, and 65535 >> 6 is 1023 again.
            words[x] = Pack(p.r >> 6, p.g >> 6, p.b >> 6);
        }
    });
    return ok ? file.Commit() : 0;
}

int CineonMovieOutput::ImageOut(unsigned char* pixels) {
    ReplaceExtension(fileName, "cin");
    // The copy is needed because fileName is advanced before the lines are written, while the
    // header still has to carry this frame's name.
    const RString path = fileName;
    if (!pixels || width < 0 || height < 0 || !FitsHeader(width, height)) return 0;
    file_bytes::ReplacingFile file(path);
    if (!file) return 0;
    // Reached only once the file could be opened: a refused size or a failed open keeps the
    // number, a failure while writing uses it up.
    IncrementFileName(fileName);
    // Widens 8 bits to 10 by repeating the top two bits: 255 gives 1020 + 3 = 1023 and 128 gives
    // 512 + 2 = 514.
    auto widen = [](uint32_t v) { return v * 4 + v / 64; };
    const int ok = WriteFile(file.get(), path, width, height, pixelAspect, [&](int y, uint32_t* words) {
        const unsigned char* s = pixels + size_t(height - 1 - y) * size_t(width) * 4;
        for (int x = 0; x < width; x++, s += 4) words[x] = Pack(widen(s[0]), widen(s[1]), widen(s[2]));
    });
    return ok ? file.Commit() : 0;
}

// Gives null instead of throwing when memory runs out.
CineonMovieOutput* NewCineonOutputer() { return new (std::nothrow) CineonMovieOutput; }
