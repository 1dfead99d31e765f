#pragma once
// Image writers: one class per file format, made for an extension by
// NewOutputer and described by an OutputMovieSpec.

#include <cstdint>

#include "engine/platform/rstring.h"
#include "engine/platform/window_types.h"

class ImgBuffer;
class CvxI;

// What to write: file, size, rate and the writer's settings.
struct OutputMovieSpec {
    RString fileName;  // for sequences the first file
    int32_t movieOptions[4] = {1, 0, 1, 1};
    double rate = 0;
    int32_t includeImages = 1;
    int32_t secondSource = 0;
    int32_t includeAlpha = 0;
    int32_t overlayMeshes = 0;
    RString compression;  // "none" is the plain form
    RString extraName;
    CvxI* scene = nullptr;
    int32_t imageWidth = 0;
    int32_t imageHeight = 0;
    double pixelAspect = 1.0;
    int32_t shot = -1;
    unsigned char moreOptions[16] = {};
    int32_t moreOption = 0;
    RString extraText;
};

class BaseMovieOutput {
public:
    BaseMovieOutput() = default;
    virtual ~BaseMovieOutput() = default;
    BaseMovieOutput(const BaseMovieOutput&) = delete;
    BaseMovieOutput& operator=(const BaseMovieOutput&) = delete;

    virtual int CheckPersp(OutputMovieSpec* spec) = 0;
    virtual int CheckImgPrep(OutputMovieSpec* spec) = 0;
    virtual int Open(OutputMovieSpec* spec) = 0;
    // Writes one buffer to the file path; nonzero on success.
    virtual int ImageOut(const char* path, ImgBuffer* image) = 0;
    // Writes width x height depths (rows from the top) as a grey image.
    virtual int DepthOut(float* depth);
    // Writes raw 32-bit pixels (red, green, blue, unused; bottom row first)
    // to the next file of the sequence.
    virtual int ImageOut(unsigned char* pixels) = 0;
    virtual int Close() = 0;
    virtual void Settings(HWND, RString&) {}
    virtual int HasSettings() { return 0; }
    virtual int IsMovie() { return 0; }
    virtual int Parallel() { return 1; }
    virtual int AlphaKind() { return 0; }
    virtual const char* Extension() = 0;

    int32_t width = 0;
    int32_t height = 0;
};
