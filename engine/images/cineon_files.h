#pragma once
// Cineon film-scan files (version 4.5): three 10-bit channels packed into one
// big-endian 32-bit word a pixel.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/images/movie_output.h"
#include "engine/images/pixel_types.h"
#include "engine/images/reader.h"

// Reads one Cineon file; null after a message naming the reason.
ImgBuffer* GetCineonBuffer(const char* path, ReaderControl& control);

// The working state of one read.
class CineonReader {
public:
    CineonReader() = default;
    ~CineonReader();
    CineonReader(const CineonReader&) = delete;
    CineonReader& operator=(const CineonReader&) = delete;

    // The image, or null with error set to the reason.
    ImgBuffer* GetBuffer(const char* path, ReaderControl& control);
    // Decodes the words of line into the 8-bit or the 16-bit line buffer.
    void ReadLine(int line);
    void ReadLine16(int line);

    const char* error = nullptr;

private:
    uint32_t U32(int at) const;

    // File information, image information, format information and
    // origination information, back to back as in the file.
    unsigned char header[1024] = {};
    FILE* file = nullptr;
    int width = 0;
    int height = 0;
    std::vector<unsigned char> line8;
    std::vector<Pixel> line16;
    std::vector<uint32_t> words;
};

class CineonMovieOutput : public BaseMovieOutput {
public:
    using BaseMovieOutput::ImageOut;
    int CheckPersp(OutputMovieSpec* spec) override;
    int CheckImgPrep(OutputMovieSpec* spec) override;
    int Open(OutputMovieSpec* spec) override;
    // Writes the image at its own size; 1 when every line was written.
    int ImageOut(const char* path, ImgBuffer* image) override;
    // Raw frames; once the file is created the name steps to the next frame.
    int ImageOut(unsigned char* pixels) override;
    int Close() override { return 1; }
    const char* Extension() override { return "cin"; }

    RString fileName;
    float pixelAspect = 1.0f;
};

CineonMovieOutput* NewCineonOutputer();
