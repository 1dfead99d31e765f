#pragma once
// Uncompressed 24- and 32-bit BMP files.

#include "engine/images/movie_output.h"
#include "engine/images/reader.h"

// Reads a BMP file; null for anything but a whole bottom-up 24- or 32-bit
// uncompressed file.
ImgBuffer* GetBMPBuffer(const char* path, ReaderControl& control);

class BMPMovieOutput : public BaseMovieOutput {
public:
    using BaseMovieOutput::ImageOut;
    int CheckPersp(OutputMovieSpec* spec) override;
    int CheckImgPrep(OutputMovieSpec* spec) override;
    int Open(OutputMovieSpec* spec) override;
    // Writes the image at its own size; 32 bits with alpha when alphaFlag is set.
    int ImageOut(const char* path, ImgBuffer* image) override;
    int ImageOut(unsigned char* pixels) override;
    int Close() override { return 1; }
    int AlphaKind() override { return 1; }
    const char* Extension() override { return "bmp"; }

    RString fileName;  // the next file to write
    int32_t alphaFlag = 0;
};

BMPMovieOutput* NewBMPOutputer();

// Writes raw 32-bit pixels (red, green, blue, unused; bottom row first) as a
// 24-bit file; 1 on success.
int BMPWrite(const char* path, unsigned char* pixels, int width, int height);
