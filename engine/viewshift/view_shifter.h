#pragma once
// ViewShifter: renders one output frame of a view-shift run. Each output
// pixel's viewing ray (or texture position) is cast into a view cache of the
// scene's meshes, the hit carried into the source camera, and the source
// frame fetched there through one of four filters. Then the matte's edge is
// supersampled, pulled in or pushed out, and the frame optionally composited
// over a background. One shifter per frame: construct, Run, destroy.
//
// Positions: output pixel (x, y) has u = 2 (x + 0.5) / width - 1 and
// v = 2 (y + 0.5) / height - 1 (row 0 at the top); colours are in the FPixel
// scale of the buffers, alpha 0 .. 255; a miss is (0, 0, 0, 0).

#include "engine/mesh/texture_types.h"
#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"
#include "engine/viewshift/big_easy_tab.h"
#include "engine/viewshift/view_shift_args.h"

class CvxI;
class ImgBuffer;
class Reader;
class SolverLensEngine;
class Spliney;
class ViewShiftCache;

// The roto splines of an object's shot that mask a view: the object's own
// (garbage 0) or the shot's garbage splines, those with no object (garbage 1),
// taken when visible, not ignored and enabled at the frame.
class ViewShiftSplines {
public:
    ViewShiftSplines(CvxI* inst, Pint object, int frame, int garbage);
    ~ViewShiftSplines();
    ViewShiftSplines(const ViewShiftSplines&) = delete;
    ViewShiftSplines& operator=(const ViewShiftSplines&) = delete;
    // 1 when any outline holds the normalised image position (u, v).
    int Contains(const PoinT& p) const;

    CvxI* instance;
    int object, shot, frame;
    int count = 0;
    // 1 when memory ran out for an outline (or its place in the list): the
    // splines then mask wrongly and the frame must not pass as masked.
    int failed = 0;
    double aspect = 1;
    Tab<int> splines;
    Tab<int> objects;
    Tab<Spliney*> outlines;
};

class ViewShifter {
public:
    ViewShifter(CvxI* inst, ViewShiftArgs& settings, int srcFrame, int viewFrame, Reader* background,
                int backgroundStart);
    ~ViewShifter();
    ViewShifter(const ViewShifter&) = delete;
    ViewShifter& operator=(const ViewShifter&) = delete;

    // Renders and hands over the frame with one reference.
    ImgBuffer* Run();

    void ProcessTile(int tile);
    void ProcessPixel(double x, double y, FRGBA& out);
    void ProcessAA(int x, int y);
    void AADriver();
    // 0, with a message and no edge pixels, when memory ran out.
    int FindEdges();
    void SampleSrc(const PoinT& p, FRGBA* out);
    void BiFetch(const PoinT& p, FRGBA* out);
    void Lanc2Fetch(const PoinT& p, FRGBA* out);
    void Lanc3Fetch(const PoinT& p, FRGBA* out);
    void Mitch2Fetch(const PoinT& p, FRGBA* out);
    void CompOverBkg();
    void MatteAdjust();

    CvxI* instance;
    Reader* background;
    int backgroundStart;
    RString messages;

    int srcFrame;
    int srcObject = -1, srcCamera = -1, srcShot = -1;
    int srcWidth = 0, srcHeight = 0;
    int srcVR = 0;
    int srcHasAlpha = 0;
    int interp = 0;
    double srcAspect = 1;
    double srcFocal = 1;
    SolverLensEngine* srcLens = nullptr;
    Transform srcProjection{1.0};
    Transform srcCamToWorld{1.0}, srcWorldToCam{1.0};
    Transform worldToSrc{1.0};
    ImgBuffer* srcImage = nullptr;

    int viewFrame;
    int viewObject = -1, viewCamera = -1, viewShot = -1;
    int outWidth = 0, outHeight = 0;
    int viewVR = 0;
    double outAspect = 1;
    double viewFocal = 1;
    int edgeAA = 0;
    SolverLensEngine* viewLens = nullptr;
    Transform viewCamToWorld{1.0};
    float illumGain = 1.0f;
    int overBackground = 0, textureMap = 0, uvMap = 0;
    int clipMap = 0;
    double pullIn = 0, pushOut = 0;
    ImgBuffer* output = nullptr;
    int tilesAcross = 0, tilesDown = 0, tileCount = 0;
    int honorSrc = 0, honorView = 0, honorGarbage = 0, honorIllum = 0;
    ViewShiftSplines* srcSplines = nullptr;
    ViewShiftSplines* viewSplines = nullptr;
    ViewShiftSplines* srcGarbage = nullptr;
    ViewShiftSplines* viewGarbage = nullptr;
    RString removalMeshes;
    ViewShiftCache* removalCache = nullptr;
    RString ignoreMeshes;
    ViewShiftCache* geometryCache = nullptr;
    BigEasyTab<IPoint> edgePixels;

private:
    // The object a unique id names (else the current one, with a message),
    // its effective camera and that camera's shot.
    void SetUpSide(RUID id, int frame, const char* missing, int& object, int& camera, int& shot);
    void SetUpIllumination();
    // Table kernels: taps x taps weights from table at 1/64-pixel phases.
    void TableFetch(const PoinT& p, FRGBA* out, const float* table, int taps, int stride, int lead);
    // The source pixels the fetches may read: the shot's size bounded by the
    // image actually borrowed.
    int readWidth = 0, readHeight = 0;
};
