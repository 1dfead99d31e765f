#pragma once
// PrepareImpl: the image preprocessor of one frame, built on one FrameDesc.
// Its members are the pixel steps of the chain. Each takes the current image
// and the chain's borrowed flag: a borrowed image is neither changed nor
// freed; a step that makes a new image frees an owned input and clears the
// flag; a step that works in place clones a borrowed input first.
//
// Rectangles are RecT (left, top, right, bottom; right and bottom exclusive).
// The steps that do not read the description are static, so that tools and
// tests can run them on their own.

#include "engine/images/img_buffer.h"
#include "engine/images/pixel_types.h"
#include "engine/platform/rect.h"

class FrameDesc;
class ROIalyzer;

class PrepareImpl {
public:
    explicit PrepareImpl(const FrameDesc& d);
    ~PrepareImpl();
    PrepareImpl(const PrepareImpl&) = delete;
    PrepareImpl& operator=(const PrepareImpl&) = delete;

    FrameDesc* desc;                // owned copy
    ROIalyzer* analyzer = nullptr;  // the field being prepared; null between calls

    // ---- The chain ----
    // flags: kPrepFullFrame, kPrepPadded, kPrepStopAfterFix. borrowed: the
    // caller keeps image; otherwise it is freed. The result is owned by the
    // caller unless it is the borrowed input itself; null when the frame
    // could not be prepared (a step without working memory), with a log line
    // and image freed unless borrowed.
    ImgBuffer* ShotPrepare(int parallel, ImgBuffer* image, int borrowed, int flags);
    // One field (0 even lines, 1 odd lines) or a progressive frame (field 0).
    ImgBuffer* IntShotPrepare(int parallel, ImgBuffer* image, int borrowed, int flags, int field);
    // The image keeps the final frame's geometry.
    ImgBuffer* IntShotNormal(int parallel, ImgBuffer* image, int borrowed, int flags, int field);
    // The geometry is applied to an image first (prepared sequences written out).
    ImgBuffer* IntShotApply(int parallel, ImgBuffer* image, int borrowed, int flags, int field);

    // ---- Blurs (integer images in 16-bit lane units, float images as floats) ----
    // Each gives null, and leaves its input as it was, when it has no kernel
    // (a sigma past 1e6 or no number) or no memory for its rows.
    // Blurred rectangle; the rectangle's own edge pixels stand in beyond it.
    static ImgBuffer* Blur(ImgBuffer* image, double sigma, double pixelAspect, int wide, const RecT& rect,
                           int borrowed);
    static ImgBuffer* BlurF(ImgBuffer* image, double sigma, double pixelAspect, const RecT& rect,
                            int borrowed);
    // Blurred whole image. parallel: output rows in bands on the engine's
    // pool (the same result as on the calling thread).
    static ImgBuffer* FBlur(ImgBuffer* image, double sigma, double pixelAspect, int wide, int borrowed,
                            int parallel = 0);
    static ImgBuffer* FBlurF(ImgBuffer* image, double sigma, double pixelAspect, int borrowed,
                             int parallel = 0);
    // Kernels: lane copies of round(32767 w) with a 2^32 / sum normaliser; taps
    // of 16-bit weight summing to at most 65536; float taps summing to 1. The
    // integer kernel is freed with _aligned_free, the others with delete[].
    // Null for a sigma past 1e6 or no number.
    static Pixel* GaussCoef(double sigma, int* length, unsigned* normaliser, int wide);
    static unsigned short* FGaussCoef(double sigma, int* length, int wide);
    static float* GaussCoefF(double sigma, int* length);
    // Kernel radius: round(3.1 sigma) when wide, else round(2.8 sigma + 0.499).
    static int GaussRadius(double sigma, int wide);
    static void RGBAFilterF(const FPixel* row, const float* taps, int count, FPixel* out);

    // ---- High-pass, halving, fields ----
    // The image (made owned) becomes image - blurred + mid-grey over rect.
    static void SubtractImg(ImgBuffer* image, const RecT& rect, ImgBuffer* blurred);
    // rect is in half-size pixels.
    static ImgBuffer* HalfRes(ImgBuffer* image, int& borrowed, const RecT& rect);
    // Row y of image from column x, n source pixels halved into outCount.
    static void FiltLine(ImgBuffer* image, int x, int y, FPixel* scratch, int n, FPixel* out, int outCount);
    static void FiltLine(ImgBuffer* image, int x, int y, Pixel* scratch, int n, Pixel* out, int outCount);
    static void FiltLine(ImgBuffer* image, int x, int y, unsigned char* scratch, int n, unsigned char* out,
                         int outCount);
    // The even (0) or odd (1) lines as a half-height image; image is kept.
    static ImgBuffer* HalfVert(ImgBuffer* image, int field);
    // Writes the field's lines into the frame's lines of that parity.
    static void DoubleVert(ImgBuffer* frame, ImgBuffer* fieldImage, int parity);

    // ---- Geometry and channels ----
    // Mirrors by the description's mirror setting (1 left-right, 2 top-bottom).
    ImgBuffer* MirrorImage(ImgBuffer* image, int& borrowed, const RecT& rect);
    static ImgBuffer* MirrorImage(int mirror, ImgBuffer* image, int& borrowed, const RecT& rect);
    static ImgBuffer* ApplyROI(ImgBuffer* image, int& borrowed, const RecT& rect);
    // 1 luma, 2 red, 3 green, 4 blue, 5 alpha.
    static ImgBuffer* Channel(int code, ImgBuffer* image, int& borrowed);
    static ImgBuffer* Invert(ImgBuffer* image);
    // 0 8-bit, 1 16-bit, 2 (or 100) half, 3 float.
    static ImgBuffer* ChangeType(int depth, ImgBuffer* image, int& borrowed);

    // ---- Colour ----
    static ImgBuffer* FixColor(int parallel, ImgBuffer* image, int& borrowed, double levelLow,
                               double levelMid, double levelHigh, double exposure, double color, double hue);
    // The description's 3-D colour LUT over rect.
    ImgBuffer* ColorMap3D(int parallel, ImgBuffer* image, int& borrowed, const RecT& rect);
    // The description's colour curves.
    static ImgBuffer* ApplyVidevi(int parallel, ImgBuffer* image, int& keepInput, const FrameDesc& d);

    // 0 8-bit, 1 16-bit, 2 half, 3 float.
    static int DepthCode(ImgBuffer* image);

private:
    // Colour fix through depth change, shared by both preparations.
    ImgBuffer* EarlySteps(int parallel, ImgBuffer* image, int& borrowed, int flags, const RecT& rect);
    ImgBuffer* CommonEnd(int parallel, ImgBuffer* image, int& borrowed, int flags);
    // The warp of the analyser's geometry; null when it cannot run (the
    // image is then freed unless borrowed).
    ImgBuffer* Warp(int parallel, ImgBuffer* image, int& borrowed);
    // Ends a preparation that cannot go on: logs why, frees image unless
    // borrowed, drops the analyser. Always null.
    ImgBuffer* FailFrame(ImgBuffer* image, int borrowed, const char* why);
};

// ShotPrepare flags.
enum : int {
    kPrepFullFrame = 1,     // geometry, chroma filter and depth change only; no subsampling or crop
    kPrepPadded = 2,        // the padded image is the result
    kPrepStopAfterFix = 4,  // no curves, channel, invert or depth change
};

// Frees an image the caller owns (one release of a count of 0 or 1).
inline void PrepFree(ImgBuffer* image) {
    if (image) image->OptRelease();
}
