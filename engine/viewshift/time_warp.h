#pragma once
// Time warps of a view-shift run: for each output frame, the frame of the
// source shot that supplies the pixels. VSTimeWarp resolves the objects,
// cameras, shots and frame ranges; each kind maps the frames its own way.
// The run builds one warp, asks it for the output range, then calls
// SourceFrame once per output frame in increasing order (the analysing kinds
// search around their previous answer).

#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/viewshift/view_shift_args.h"

class CvxI;

class VSTimeWarp {
public:
    VSTimeWarp() = default;
    virtual ~VSTimeWarp() = default;
    VSTimeWarp(const VSTimeWarp&) = delete;
    VSTimeWarp& operator=(const VSTimeWarp&) = delete;

    // Prepares the warp from the engine and the run's settings (kept by
    // pointer: frameControl and distance may change between calls). 1 on
    // success, 0 when srcCam or viewCam names no object.
    virtual int Build(CvxI* inst, ViewShiftArgs* settings);
    virtual int FirstViewFrame() { return firstViewFrame; }
    virtual int LastViewFrame() { return lastViewFrame; }
    virtual int SourceFrame(int v) = 0;
    // 1 when the run keys the chosen source frames into its phase.
    virtual int RecordsSourceFrames() { return 0; }

    // The warp for a timeMode (-1 .. 5); null for the disjoint kinds (6, 7),
    // which are not built here, and for any other value.
    static VSTimeWarp* Make(int timeMode);

    CvxI* instance = nullptr;
    ViewShiftArgs* args = nullptr;
    int srcObject = -1, srcCamera = -1, srcShot = -1;
    int firstSrcFrame = -1, lastSrcFrame = -1;
    double srcAspect = 0;
    int viewObject = -1, viewCamera = -1, viewShot = -1;
    int firstViewFrame = -1, lastViewFrame = -1;
    double viewAspect = 0;

protected:
    int Clamp(int s) const;
    // The source and view ranges' frame counts; 0 when one passes an int.
    int FrameCounts(int& ns, int& nv) const;
};

// The integer nearest to x, ties to the even one; values beyond the int
// range give its ends and NaN gives 0.
int NearestInt(double x);

class VSTimeWarpSame : public VSTimeWarp {
public:
    int SourceFrame(int v) override;
};

class VSTimeWarp1to1 : public VSTimeWarp {
public:
    int SourceFrame(int v) override;
};

class VSTimeWarpScaled : public VSTimeWarp {
public:
    int SourceFrame(int v) override;
};

class VSTimeWarpAbs : public VSTimeWarp {
public:
    int SourceFrame(int v) override;
};

class VSTimeWarpRel : public VSTimeWarp {
public:
    int SourceFrame(int v) override;
};

// The source frame whose camera lies `distance` ahead of (or behind) the
// viewing camera along the source path.
class VSTimeWarpDistance : public VSTimeWarp {
public:
    int Build(CvxI* inst, ViewShiftArgs* settings) override;
    int SourceFrame(int v) override;
    int RecordsSourceFrames() override { return 1; }

    Tab<Vector> viewPositions;
    Tab<Vector> srcPositions;
    int nearest = 0;
};

// The source frame whose view lands closest to the output frame's image
// centre.
class VSTimeWarpSameDirection : public VSTimeWarp {
public:
    int Build(CvxI* inst, ViewShiftArgs* settings) override;
    int SourceFrame(int v) override;
    int RecordsSourceFrames() override { return 1; }
    double Cmp(int i, int j) const;

    Tab<Transform> viewTransforms;
    Tab<double> viewFovs;
    Tab<Transform> srcTransforms;
    Tab<double> srcFovs;
    int current = 0;
};
