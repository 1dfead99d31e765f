#pragma once
// KromaFilter: blurs brightness and colour separately. The frame is split
// into a luma plane and two colour-difference planes (BT.709), each blurred
// with its own separable Gaussian, recombined, and colours pushed out of 0..1
// are pulled toward their own luma just enough to fit.

#include "engine/images/img_buffer.h"

// Normalised Gaussian of half-width round(3.1 s): exp(-((i - h) / s)^2) as
// floats summing to 1; *width gets 2h + 1. s = 0 is the single tap 1. Null for
// a negative or unusable amount.
float* BuildKromaKernel(double s, int* width);

// One plane of the filter, rows rowStride floats apart.
class KromPlane {
public:
    KromPlane(int width, int height, const float* kernel, int kernelWidth);
    ~KromPlane();
    KromPlane(const KromPlane&) = delete;
    KromPlane& operator=(const KromPlane&) = delete;

    int Ok() const { return plane && padRow && tmpRow; }
    // Plane row = a R + b G + c B.
    void Load(int row, const FPixel* pixels, float a, float b, float c);
    void HFilter(int row);
    // Adds the vertically filtered row times (r, g, b) to out.
    void VFilter(int row, const float* kernel, int kernelWidth, FPixel* out, float r, float g, float b);
    // Adds the unfiltered row times (r, g, b) to out.
    void Store(int row, FPixel* out, float r, float g, float b);

    float* plane = nullptr;
    int halfWidth;
    int width;
    int height;
    int rowStride;
    const float* kernelCentre;
    float* padRow = nullptr;
    float* tmpRow = nullptr;

private:
    void AddToPixels(const float* row, FPixel* out, float r, float g, float b) const;
};

// The filtered image. makeNew: a new float image, the input untouched;
// otherwise the input (made owned) filtered in place. A view is filtered over
// the region it holds, as an image of that size, and the result is placed as
// the input was. Null, with a log line, for an image of negative size.
ImgBuffer* KromaFilter(ImgBuffer* image, double lumaBlur, double chromaBlur, double pixelAspect, int makeNew);
