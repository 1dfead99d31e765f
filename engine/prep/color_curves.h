#pragma once
// The colour-curve step: up to five spline curves of a shot (master on
// luminance, red, green, blue, and saturation by luminance) applied to the
// rows of a frame, through 8-bit fixed-point tables for 8-bit images and in
// floats otherwise; and the same curves written out as a ".cube" table.

#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/platform/parallel_server.h"
#include "engine/scene/handles.h"

class CvxI;
class FrameDesc;

// Bits of the curve mode, one per channel.
enum : int {
    kKurveMaster = 0x01,
    kKurveRed = 0x02,
    kKurveGreen = 0x04,
    kKurveBlue = 0x08,
    kKurveSat = 0x10,
};

// BT.709 luminance and colour differences, single precision coefficients.
constexpr float kKurveLr = 0.2126f, kKurveLg = 0.7152f, kKurveLb = 0.0722f;

// Luminance, saturation and master curves of one colour (step shared by the
// float path, the curve table and the colour export); L == 0 skips the
// master curve.
template <class F, class CurveFn>
void ToneColour(int mode, F& R, F& G, F& B, CurveFn curve) {
    F L = F(kKurveLr) * R + F(kKurveLg) * G + F(kKurveLb) * B;
    if (mode & kKurveSat) {
        F s = F(curve(4, L));
        F Pr = s * (F(0.5f) * R - F(0.4542f) * G - F(0.0458f) * B);
        F Pb = s * (F(-0.1146f) * R - F(0.3854f) * G + F(0.5f) * B);
        if (L != 0 && (mode & kKurveMaster)) {
            F g = F(curve(0, L) / L);
            Pr *= g;
            Pb *= g;
            L *= g;
        }
        R = L + F(1.5748f) * Pr;
        G = L - F(0.1873f) * Pb - F(0.4681f) * Pr;
        B = L + F(1.8556f) * Pb;
    } else if ((mode & kKurveMaster) && L != 0) {
        F g = F(curve(0, L) / L);
        R *= g;
        G *= g;
        B *= g;
    }
}

class ApplyVideviTask : public ParallelTask {
public:
    ApplyVideviTask(const FrameDesc& d, ImgBuffer* src, ImgBuffer* dst, int width, int left, int top,
                    FPixel* rows, unsigned char* byteRows, unsigned char* alphaRows);
    ~ApplyVideviTask() override;
    ApplyVideviTask(const ApplyVideviTask&) = delete;
    ApplyVideviTask& operator=(const ApplyVideviTask&) = delete;

    void Run(int first, int count, int slot) override;
    // One 8-bit pixel (blue, green, red) in place.
    void ApplyVidevi(unsigned char* bgr) const;
    void ApplyVidevi(FPixel& p) const;
    // Curve c at t.
    double Curve(int c, double t) const;

    int mode;
    double range[4];
    std::vector<double> curveX[5];
    std::vector<double> curveY[5];
    std::vector<double> curveY2[5];
    ImgBuffer* src;
    ImgBuffer* dst;
    int width, left, top;
    int byteStride;
    FPixel* fpixRows;
    unsigned char* byteRows;
    unsigned char* alphaRows;
    float clampLow, clampHigh;
    unsigned char* lut8 = nullptr;
    short* lut12 = nullptr;
    unsigned short* gainTable = nullptr;
};

struct Videvi {
    // Writes the shot's curves at the frame as a ".cube" file: a 1-D table of
    // 16 size entries for the red, green and blue curves, then a size^3 3-D
    // table for the master and saturation curves. 1 when the whole file was
    // written; 0 when it cannot be opened or a write fails.
    static int WriteKurveMap(CvxI& app, ShInt shot, int frame, int size, const char* path);
};
