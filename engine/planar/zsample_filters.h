#pragma once
// Resampling a ZPImage at batches of fractional pixel positions. Positions
// are global pixel coordinates of the whole source picture (pixel centres on
// integers). Every sampler writes a validity plane (0..1) first and the
// value planes after it: a source of 1 or 2 planes gives 2 output planes,
// one of 3 or 4 gives 4. Source layouts: 1 R; 2 V, R; 3 R, G, B; 4 V, R, G, B
// (V a validity plane).
//
// The filtered samplers read 64 x 64-phase tables of separable kernels,
// built once at engine start: entry phase_y * 64 + phase_x holds taps_y rows
// of taps_x weights normalised to sum 1.

#include "engine/platform/fgulp.h"

class ZPImage;
class ResampleData;

// Lanczos-2 (4 x 4 taps, 16 floats an entry), Lanczos-3 (6 x 6, entries 40
// floats apart, the last 4 zero) and Mitchell-Netravali with B = C = 1/3
// (4 x 4); null until ZBuildZSampleFilters.
extern float* zflanc2_filter;
extern float* zflanc3_filter;
extern float* zfmitch2_filter;

// Builds the three tables on the first call; later calls return at once.
void ZBuildZSampleFilters();
// The kernels the tables are built from, at distance d >= 0.
double ZLanczos2(double d);
double ZLanczos3(double d);
double ZMitchell(double d);

// R, G, B, A of one batch.
struct RGBAGulp {
    FGulp r, g, b, a;
};

// (source, positions, out, offset): plane k of the batch goes to out's
// pixels + offset + k * out's plane stride, one float per position.
using ZSampler = void (*)(const ResampleData* src, const FGulpPt& pos, ZPImage* out, long offset);

class ResampleData {
public:
    // kind 0 bilinear, 1 Lanczos-2, 2 Lanczos-3, 3 Mitchell. Any other kind
    // is refused with a log line and the bilinear sampler is kept.
    ResampleData* SetFilter(int kind);

    // Address of source row y, column x (global coordinates inside bounds).
    const float* Pixel(int x, int y) const {
        return pix + long(y - originY) * (rowBytes / 4) + (x - originX);
    }

    // The image's first pixel and origin (global pixel (0, 0) lies at
    // pix - originY rows - originX columns).
    const float* pix = nullptr;
    int originX = 0, originY = 0;
    int rowBytes = 0;
    int elemBytes = 4;
    int planeStride = 0;
    int channels = 0;
    ZSampler sampler = nullptr;
    int srcSize[2] = {0, 0};
    // x0, y0, x1, y1: the image's first and last column and row, inclusive.
    float bounds[4] = {0, 0, 0, 0};
    // whiteLevel, clipLevel.
    float levels[2] = {1, 1};
    int taps[2] = {0, 0};
    int tapOffset[2] = {0, 0};
    float phases = 0;
    float entryStride = 0;
    const float* table = nullptr;
    // 1 when the three value planes of a colour source hold the same bits
    // (grey footage read as colour): one plane's samples then stand for all.
    int sameValues = 0;
};

// A new source over the image (not owned; it must outlive the source), with
// no sampler chosen.
ResampleData* MakeResampler(ZPImage* image);

void ZBiLin1Sampler(const ResampleData* src, const FGulpPt& pos, ZPImage* out, long offset);
void ZBiLin2Sampler(const ResampleData* src, const FGulpPt& pos, ZPImage* out, long offset);
void ZBiLin3Sampler(const ResampleData* src, const FGulpPt& pos, ZPImage* out, long offset);
void ZBiLin4Sampler(const ResampleData* src, const FGulpPt& pos, ZPImage* out, long offset);
// The plain bilinear form for the source's channel count, the reference the
// vector forms above give the same bits as (nothing for other counts).
void ZBiLinPlainSampler(const ResampleData* src, const FGulpPt& pos, ZPImage* out, long offset);
void ZFiltered1Sampler(const ResampleData* src, const FGulpPt& pos, ZPImage* out, long offset);
void ZFiltered2Sampler(const ResampleData* src, const FGulpPt& pos, ZPImage* out, long offset);
void ZFiltered3Sampler(const ResampleData* src, const FGulpPt& pos, ZPImage* out, long offset);
void ZFiltered4Sampler(const ResampleData* src, const FGulpPt& pos, ZPImage* out, long offset);

// Planes at whole positions that lie inside the bounds: R alone; V into A
// and R; R, G, B; V into A and R, G, B.
void ZSampleZImgRFloat(const ResampleData* src, const FGulpPt& pos, RGBAGulp& out);
void ZSampleZImgVRFloat(const ResampleData* src, const FGulpPt& pos, RGBAGulp& out);
void ZSampleZImgRGBFloat(const ResampleData* src, const FGulpPt& pos, RGBAGulp& out);
void ZSampleZImgVRGBFloat(const ResampleData* src, const FGulpPt& pos, RGBAGulp& out);
