#pragma once
// SGI RGB image files (".rgb", ".sgi"): 3 or 4 channel planes of 1 or 2
// bytes a value, plain or run-length encoded, bottom row first.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "engine/images/file_bytes.h"
#include "engine/images/movie_output.h"
#include "engine/images/pixel_types.h"
#include "engine/images/reader.h"

// The compression last chosen in the settings dialog; 1 at start. The window
// state keeps it as "g.sgi_do_compress".
extern int32_t sgi_do_compress;

// Reads one SGI file; null (after a message) when it cannot.
ImgBuffer* GetSGIRGBBuffer(const char* path, ReaderControl& control);

// One read of one file.
class SGIReader {
public:
    ImgBuffer* GetBuffer(const char* path, ReaderControl& control);

    static void SwapShort(uint16_t& v) { v = uint16_t(v << 8 | v >> 8); }
    static uint16_t SwapS(int v) { return uint16_t((v & 0xFF) << 8 | (v >> 8 & 0xFF)); }

private:
    bool ReadLongTab(std::vector<uint32_t>& tab);
    bool ReadLine(int y);
    bool ReadLine16(int y);
    // Decodes line y of channel z into dst, one value every stride.
    bool ReadPlaneLine(int y, int z, unsigned char* dst, int stride);
    bool ReadPlaneLine16(int y, int z, uint16_t* dst, int stride);
    // The packed bytes of an encoded line, in scratch; their count or -1.
    long ReadPacked(int y, int z);

    unsigned char header[512] = {};
    std::unique_ptr<file_bytes::ReplacingFile> out;
    FILE* file = nullptr;
    int64_t fileBytes = 0;
    int width = 0, height = 0, channels = 0, fileChannels = 0, bytes = 1;
    bool encoded = false;
    std::vector<uint32_t> starts, lengths;
    std::vector<unsigned char> scratch, line, alpha;
    std::vector<Pixel> line16;
};

class SGIMovieOutput : public BaseMovieOutput {
public:
    int CheckPersp(OutputMovieSpec* spec) override;
    int CheckImgPrep(OutputMovieSpec* spec) override;
    int Open(OutputMovieSpec* spec) override;
    // Writes the image at its own size, whatever the size the writer was opened with.
    int ImageOut(const char* path, ImgBuffer* image) override;
    int ImageOut(unsigned char* pixels) override;
    int Close() override { return 1; }
    void Settings(HWND window, RString& settings) override;
    int HasSettings() override { return 1; }
    int AlphaKind() override { return 1; }
    const char* Extension() override { return "sgi"; }

    // "none": plain; "sgi: N": compressSgi = N; anything else the remembered choice.
    void Decode(const char* settings);

    RString fileName;
    float pixelAspect = 1.0f;
    int32_t compressSgi = sgi_do_compress;
    int32_t writeAlpha = 0;
};

SGIMovieOutput* NewSGIOutputer();

// One write of one file for an SGIMovieOutput. Every write is checked: a
// file that did not take all its bytes is a failed save.
class SGIBucket {
public:
    SGIBucket(int width, int height, int compress, int alpha);
    SGIBucket(const SGIBucket&) = delete;
    SGIBucket& operator=(const SGIBucket&) = delete;
    int ImageOut(const char* path, ImgBuffer* image);
    // Raw 32-bit pixels (red, green, blue, fourth; bottom row first) as an 8-bit file.
    int SGIWrite32(const char* path, unsigned char* pixels);

    // One plane line run-length encoded into out; returns the bytes added,
    // the zero packet included.
    static size_t EncodeLine(const unsigned char* values, int n, unsigned char* out);
    static size_t EncodeLine16(const uint16_t* values, int n, unsigned char* out);

private:
    int Begin(const char* path, int twoBytes);
    // The n packed bytes in scratch as table entry i, at the file's end.
    bool WritePacked(size_t i, size_t n);
    bool WritePlaneLine(int y, int z, const unsigned char* values);
    bool WritePlaneLine16(int y, int z, const uint16_t* values);
    bool WriteLine32(int y, const unsigned char* pixels);
    bool WriteLongTab(const std::vector<uint32_t>& tab);
    int Finish(FILE* f);
    // An uncommitted write leaves the file it was to replace as it was.
    void Abandon() {
        out.reset();
        file = nullptr;
    }

    int width, height, compress, alpha, channels, bytes = 1;
    std::unique_ptr<file_bytes::ReplacingFile> out;
    FILE* file = nullptr;
    std::vector<uint32_t> starts, lengths;
    std::vector<unsigned char> block, scratch, plane, line;
    std::vector<uint16_t> plane16;
    std::vector<Pixel> line16;
};
