#pragma once
// The colour fix (levels, exposure, hue and colour) and the 3-D colour LUT as
// row tasks of the engine's pool. Both leave alpha unchanged; integer images
// go through tone tables built once per call, never pow or exp per pixel.

#include "engine/images/img_buffer.h"
#include "engine/platform/parallel_server.h"

class ColorMap;

class FixColorTask : public ParallelTask {
public:
    FixColorTask(double color, double hue, double levelLow, double levelMid, double levelHigh,
                 double exposure, ImgBuffer* src, ImgBuffer* dst, int width, int left, int top,
                 unsigned char* rows8, Pixel* rows16, FPixel* rowsF, unsigned char* rowsAlpha);
    ~FixColorTask() override;
    FixColorTask(const FixColorTask&) = delete;
    FixColorTask& operator=(const FixColorTask&) = delete;

    // The tone table of 256 (8-bit) or 65536 (16-bit) entries.
    void BuildLuts();
    // Hue rotation and colour scaling of one pixel, in place.
    void FixColor(double& red, double& green, double& blue) const;
    // Levels and gain of one float sample.
    float levAdjust(float x) const;
    void Run(int first, int count, int slot) override;

    int levelsOn = 0;
    int exposureOn = 0;
    int colorOn = 0;
    double color;
    double cosHue, sinHue;
    double levelLow, levelMid, levelHigh;
    double gain;
    double gamma;
    float lowF, midF;
    float highF, gainF, gammaF;
    float invRangeF;
    ImgBuffer* src;
    ImgBuffer* dst;
    int width, left, top;
    unsigned char* rows8;
    Pixel* rows16;
    FPixel* rowsF;
    unsigned char* rowsAlpha;
    unsigned char* lut8 = nullptr;
    unsigned short* lut16 = nullptr;
};

class ColorMap3DTask : public ParallelTask {
public:
    ColorMap3DTask(const ColorMap* lut, ImgBuffer* src, ImgBuffer* dst, int width, int left, int top,
                   Pixel* rows16, FPixel* rowsF, unsigned char* rowsAlpha)
        : lut(lut),
          src(src),
          dst(dst),
          width(width),
          left(left),
          top(top),
          rows16(rows16),
          rowsF(rowsF),
          rowsAlpha(rowsAlpha) {}
    void Run(int first, int count, int slot) override;

    const ColorMap* lut;
    ImgBuffer* src;
    ImgBuffer* dst;
    int width, left, top;
    Pixel* rows16;
    FPixel* rowsF;
    unsigned char* rowsAlpha;
};
