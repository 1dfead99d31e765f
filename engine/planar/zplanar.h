#pragma once
// ZPlanar: the working state of one planar tracker step for one tracker and
// one frame: copies of its settings, the shot's geometry, the filter tables,
// the images, the search set-up and the answer. Made for one operation and
// freed at its end; it owns every image and table it holds.

#include <cstdint>
#include <cstring>

#include "engine/planar/zplanar_pose.h"
#include "engine/platform/rect.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class CvxI;
class ResampleData;
class ZPImage;

// A box of image points: empty as (1e30, 1e30, -1e30, -1e30).
struct ZBox {
    double minU = 1e30, minV = 1e30, maxU = -1e30, maxV = -1e30;
    void Grow(double u, double v) {
        if (u < minU) minU = u;
        if (v < minV) minV = v;
        if (u > maxU) maxU = u;
        if (v > maxV) maxV = v;
    }
};

// The best trial of one pool thread, in its own 128-byte slot.
struct alignas(64) PlanarTrialBest {
    double fom;
    // Four corner Vectors (2D) or a ZPlanarPose (3D), copied in and out.
    alignas(8) unsigned char shape[96];
    ZPImage* scratch;
    int32_t trial;
    int32_t handed;
    int32_t rejected;
};
static_assert(sizeof(PlanarTrialBest) == 128, "one 128-byte slot per thread");
static_assert(sizeof(Vector) * 4 <= 96 && sizeof(ZPlanarPose) <= 96, "a trial's shape fits its slot");

// n zeroed slots in one 64-byte-aligned block (fom 1e10, trial -1); free
// with FreeTrialBest, which also deletes the scratch images.
PlanarTrialBest* NewTrialBest(int n);
void FreeTrialBest(PlanarTrialBest* slots, int n);

class ZPlanar {
public:
    // Bare state (tests of the image stage).
    ZPlanar() = default;
    // The tracker's settings and its shot's geometry; everything else empty.
    ZPlanar(CvxI* app, TkInt tracker);
    ~ZPlanar();
    ZPlanar(const ZPlanar&) = delete;
    ZPlanar& operator=(const ZPlanar&) = delete;

    // Replaces both tables for a reduction r (4 or 2): sigma 0.65 r, the
    // narrow side shrunk by the pixel aspect so the blur is round on screen.
    void SetupFilters(int reduction);

    // ---- Search set-up ----
    int Setup2DSearch(int frame);
    int Auto2DSearchRgn(int frame);
    int User2DSearchRgn(int frame);
    int Setup3DSearch(int frame, ZPlanarPose& searchPose);
    int Auto3DSearchRgn(int frame, const PoinT& shift);
    int User3DSearchRgn(int frame);
    void TryAuto2DSearch(double scale, double angle, double aspect, const PoinT& half);
    void SplatToSrchRgn(const PoinT& corner, const PoinT& half);
    static void HScale2D(PoinT* corners, double factor);
    void Upd2DUser(ZBox& r);
    void Upd2DUserS(double scale, ZBox& r);
    void Upd2DUserSR(double scale, double angle, ZBox& r);
    void Upd2DUserSRA(double scale, double angle, double aspect, ZBox& r);
    void Upd3DUser(double scale, double angle, ZBox& r) { Upd2DUserSRA(scale, angle, 1, r); }
    // An offset scaled by s and rotated by t in camera units.
    PoinT Rotate(const PoinT& o, double s, double t) const;
    int TotalQ() const { return nPosU * nPosV * nRot * nScale; }
    int Total3DQ() const { return TotalQ(); }
    void DecodeQTrial(int q, Vector* corners) const;
    // Returns q / TotalQ() (0 inside the grid).
    int Decode3DQTrial(int q, const ZPlanarPose& centre, ZPlanarPose& out) const;
    int InContainer(const Vector* corners, int is3D) const;

    // ---- The tracker step ----
    int PrepareRefFrame(int frame);
    int PrepareToTrack(int frame);
    int RunPlanar2D(int frame, double* fom);
    int RunPlanar3D(int frame, double* fom);
    // Pixel box of the points widened by the margin and the filter half-widths
    // (right and bottom exclusive).
    RecT BuildImgBBox(const PoinT* uv, int n) const;
    // The frame's rectangle sampled with the tracker's channel and alpha.
    ZPImage* SampleFrame(int frame, RecT& rect) const;

    // ---- Auto-mask ----
    // The plane's interior at a frame rectified into a w x h image (colour
    // planes with allChannels, else the tracker's channel); null on failure.
    ZPImage* GetInterior(int frame, int w, int h, int allChannels);
    // 1 where the plane still looks as at its main frame, 0 where it changed
    // by the last good frame before the frame (grown by the spread); the
    // last good interior is first moved onto the main one by the small shift
    // that matches them best. Null when there is nothing to compare. The
    // caller owns it.
    ZPImage* AutoMask(int frame, int w, int h);
    // The image's mask plane times the auto-mask of the frame at its size,
    // when the auto-mask is on and yields one; 1 when it took any weight away.
    int ApplyAutoMask(int frame, ZPImage* image);

    // ---- Objectives ----
    double VarMet2DFOM(const double* vars, const ResampleData* src, const ZPImage* ref, ZPImage* work,
                       const RecT& rect, Vector* corners) const;
    double VarMet3DFOM(const ZPlanarPose* pose, const ResampleData* src, const ZPImage* ref, ZPImage* work,
                       const RecT& rect) const;
    // Scores corner vectors of the tracker's kind against the reference.
    double ScoreCorners(const Vector* corners, const ResampleData* src, const ZPImage* ref, ZPImage* work,
                        const RecT& rect) const;
    // 1 when ref is one of the references, rect the one it was warped over,
    // and its value planes hold the same bits there (grey footage): the
    // figure of merit then compares one plane.
    int RefSame(const ZPImage* ref, const RecT& rect) const;

    CvxI* app = nullptr;
    TkInt tracker = 0;
    int motionType = 0, is3D = 0;
    int channel = 0, lighting = 0, detail = 0, autoMaskMode = 0, alphaPolarity = 0;
    PoinT center{0.5, 0.5};
    Pint camera = -1;
    ShInt shot = 0;
    int width = 0, height = 0;
    double aspect = 1, invAspect = 1;
    // The shot's pixel aspect.
    double pixAspect = 1.0;
    int margin = 4;
    float* filterX = nullptr;
    int filterHalfX = 0;
    float* filterY = nullptr;
    int filterHalfY = 0;
    int reduced = -1;
    ZPImage *fullMask = nullptr, *lowMask = nullptr;
    RecT fullRect, lowRect;
    int refFrame = -1;
    Vector refCorners[4];
    PoinT refCornersUV[4];
    ZPlanarPose refPose;
    ZPImage *refImage = nullptr, *refImageLow = nullptr;
    ZPImage *refWarped = nullptr, *refWarpedLow = nullptr;
    // The references without the auto-mask, kept when it took weight away:
    // the masked answer is checked against them.
    ZPImage *wholeWarped = nullptr, *wholeWarpedLow = nullptr;
    // ZRefValuesSame of refWarped and wholeWarped over fullRect, and of
    // refWarpedLow and wholeWarpedLow over lowRect.
    int refSame[4] = {0, 0, 0, 0};
    int curFrame = -1;
    ZPImage *curImage = nullptr, *curImageLow = nullptr;

    int userSearch = 0;
    PoinT searchPoly[5];
    double scaleRange = 0, rotRange = 0, aspectRange = 0;
    PoinT cornerOffsets[4];
    PoinT searchCenter, searchSize;
    ZBox searchBox;
    int nPosU = 1, nPosV = 1, nRot = 1, nScale = 1;
    double posStepU = 0, posStepV = 0, rotStep = 0, logScaleStep = 0;

    Vector resultCorners[4];
    PoinT resultCenter;
    // 1 when the trial grid ended on the host's stop, without an answer.
    int stopped = 0;
};
