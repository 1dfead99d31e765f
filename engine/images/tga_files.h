#pragma once
// True-colour Targa files: 24 or 32 bits a pixel, plain or run-length
// encoded. Written files end with the 2.0 extension area (pixel aspect,
// alpha attribute) and footer.

#include <cstdint>

#include "engine/images/movie_output.h"
#include "engine/images/reader.h"

// The compression last chosen in the settings dialog; 1 at start. The window
// state keeps it as "g.tga_do_compress".
extern int32_t tga_do_compress;

// Reads a Targa file; null (after a message) for anything but a whole
// true-colour file.
ImgBuffer* GetTargaBuffer(const char* path, ReaderControl& control);

class TargaMovieOutput : public BaseMovieOutput {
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
    const char* Extension() override { return "tga"; }

    // "none": plain; "tga: N": compress = N; anything else the remembered choice.
    void Decode(const char* settings);
    // Writes raw 32-bit pixels (red, green, blue, fourth; bottom row first)
    // of the writer's size; 1 on success.
    int TargaWrite(const char* path, unsigned char* pixels);

    RString fileName;  // the next file to write
    float pixelAspect = 1.0f;
    int32_t compress = tga_do_compress;
    int32_t alphaFlag = 0;
};

TargaMovieOutput* NewTargaOutputer();

// The packets of one row of pixels (4 bytes each; all four compared, the
// first bytesPerPixel written) appended to out; returns the bytes added.
// Runs of equal pixels and raw stretches, 128 pixels at most each.
size_t TargaEncodeRow(const unsigned char* pixels, int count, int bytesPerPixel, unsigned char* out);
