#pragma once
// DPX files (version 1.0): one uncompressed RGB or RGBA image element of 8,
// 10, 12 or 16 bits or float, in either byte order.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/images/movie_output.h"
#include "engine/images/pixel_types.h"
#include "engine/images/reader.h"

// Nonzero: the DPX writers write big-endian ("SDPX") files.
extern int swap_dpx_output;
// The remembered "squished 10-bit" choice that new DPX writers start from.
extern std::atomic<int32_t> dpx_do_compress;

// Reads one DPX file; null after a message naming the reason.
ImgBuffer* GetDPXBuffer(const char* path, ReaderControl& control);

// The working state of one read.
class DPXReader {
public:
    enum Kind { k10, k8A, k16A, k16, k32A, k32, k12AF, k12F, k12AP, k12P };

    DPXReader() = default;
    ~DPXReader();
    DPXReader(const DPXReader&) = delete;
    DPXReader& operator=(const DPXReader&) = delete;

    // The image, or null with error set to the reason.
    ImgBuffer* GetBuffer(const char* path, ReaderControl& control);

    const char* error = nullptr;

private:
    uint32_t U32(int at) const;
    uint16_t U16(int at) const;
    // Decodes one line of raw file bytes into the line buffers.
    void ReadLine10(const unsigned char* src);
    void ReadLine10To48(const unsigned char* src, uint16_t* bgr);
    void ReadLine(const unsigned char* src, unsigned char* bgr);
    void ReadLine8A(const unsigned char* src);
    void ReadLine16A(const unsigned char* src);
    void ReadLine16(const unsigned char* src);
    void ReadLine32A(const unsigned char* src);
    void ReadLine32(const unsigned char* src);
    void ReadLine12AF(const unsigned char* src);
    void ReadLine12F(const unsigned char* src);
    void ReadLine12AP(const unsigned char* src);
    void ReadLine12P(const unsigned char* src);
    uint16_t Signed16(uint16_t v) const;

    unsigned char header[1664] = {};  // file, image and orientation headers as read
    FILE* file = nullptr;
    int width = 0;
    int height = 0;
    int swapped = 0;
    int isSigned = 0;
    Kind kind = k10;
    int packedWords = 0;
    std::vector<unsigned char>* raw = nullptr;  // the reading thread's chunk buffer
    std::vector<unsigned char> byteLine;
    std::vector<Pixel> pixelLine;
    std::vector<FPixel> floatLine;
    std::vector<unsigned char> alphaLine;
    std::vector<uint16_t> bgrLine;
};

class DPXMovieOutput : public BaseMovieOutput {
public:
    using BaseMovieOutput::ImageOut;
    int CheckPersp(OutputMovieSpec* spec) override;
    int CheckImgPrep(OutputMovieSpec* spec) override;
    int Open(OutputMovieSpec* spec) override;
    // Writes the image at its own size in the kind its depth and the
    // settings choose; 1 when every line was written.
    int ImageOut(const char* path, ImgBuffer* image) override;
    // Raw frames as big-endian 10-bit files; the name then steps to the next frame.
    int ImageOut(unsigned char* pixels) override;
    int Close() override { return 1; }
    // Asks whether to write squished 10-bit files; remembers the answer.
    void Settings(HWND window, RString& settings) override;
    int HasSettings() override { return 1; }
    int AlphaKind() override { return 1; }
    const char* Extension() override { return "dpx"; }

    // "none" turns the 10-bit choice off, "dpx: N" sets it, anything else
    // takes the remembered choice.
    void Decode(const char* text);

    RString fileName;
    float pixelAspect = 1.0f;
    int32_t squish10 = 1;
    int32_t writeAlpha = 0;
};

DPXMovieOutput* NewDPXOutputer();
