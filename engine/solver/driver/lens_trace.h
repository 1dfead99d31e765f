#pragma once
// The lens side of a solve's working model: one LensTrace per camera (shared
// by the moving objects parented to it), one ParmTrace per solvable advanced
// lens value, one StereoChanTrace per stereo hold region.
//
// Every per-frame array is indexed by solve frame: position i of realFrame.
// Optional arrays are empty where the model has none.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/lens/solver_lens_model.h"
#include "engine/platform/tab.h"
#include "engine/scene/handles.h"

class Crank;
class Matrix;
class ObjTrace;
class PartiaLens;
class Phase;
class LensTrace;
class Strident;

// One key of a keyed parameter.
struct ParmKey {
    double val;
    double savedVal;
    int32_t rfrm;  // real frame
    int32_t valid;
    int32_t pgcol;  // normal-equation column, -1 none
    int32_t activeFrames;
};

// Where a solve frame falls between the keys.
struct ParmTween {
    int32_t pkidx;  // key at or before the frame
    float nfactor;  // fraction towards the next key
};

struct ParmAnim {
    double val;
    double savedVal;
    int32_t valid;
};

class ParmTrace {
public:
    // parm >= 0 an advanced lens value, -1 the anamorphic distance, -2 the
    // driver of the driven values. mode: 0 known, 1 one solved value, 2 solved
    // at keys, 3 one value per frame, 4 driven, 5 not used.
    ParmTrace(Phase* phase, LensTrace* lens, int parm, int mode);
    ParmTrace(const ParmTrace&) = delete;
    ParmTrace& operator=(const ParmTrace&) = delete;

    void SetupParam(Phase* phase, int parm);
    void SetupAnaDist(Phase* phase);

    // The value on solve frame i; 0 for a driven value whose driver has no
    // value yet (hasValue, when given, is then 0).
    double Value(int i, int* hasValue = nullptr) const;
    // Slope of the driven spline at x, strictly inside the knots; else 0.
    double dDriven(double x) const;
    void Activate(int i);
    int AssignCols(int col);
    void Rescale(double f);
    void OffsetKey(int k, double d) { key[k].val += d; }
    void OffsetFrame(int i, double d) { anim[i].val += d; }
    void SetDriver(ParmTrace* d);
    void Save();
    void Restore();
    void WriteParam(FILE* f) const;

    Crank* crank = nullptr;
    LensTrace* lens = nullptr;
    int32_t cam = 0;
    int32_t shot = 0;
    int32_t advmode = 0;
    int32_t parm = 0;
    int32_t nkey = 0;
    int32_t nframe = 0;
    int32_t faSlot = -1;
    int32_t lastActive = -1;
    std::vector<ParmKey> key;
    std::vector<ParmTween> tween;  // empty: no tween table
    std::vector<ParmAnim> anim;    // empty: no per-frame values
    ParmTrace* driver = nullptr;   // not owned
    int32_t nspline = 0;
    int32_t nDriven = 0;
    std::vector<double> driven_x, driven_y, driven_y2;

private:
    // Reads the stored keys of an advanced value (parm >= 0) or the
    // anamorphic distance (parm -1).
    void ReadKeys(Phase* phase, int which);
};

class StereoChanTrace {
public:
    StereoChanTrace(LensTrace* lens, int f0, int f1) : lens(lens), f0(f0), f1(f1) {}

    LensTrace* lens;
    int32_t count = 0;
    int32_t f0;
    int32_t f1;  // one past the last frame
    int32_t col = -1;
    double value = 0;
    double savedValue = 0;
};

class LensTrace {
public:
    LensTrace(Phase* phase, Crank* crank, Pint camera);
    ~LensTrace();
    LensTrace(const LensTrace&) = delete;
    LensTrace& operator=(const LensTrace&) = delete;

    void Save();
    void Restore();
    void SetLensValid(int i, int valid);
    // Solve frame of a real frame, -1 when it is not one.
    int FindReal(int frame) const;
    void ClearBlockInfo();
    int AssignFAParamQColumns(int i, int blk, int col);
    void GetAdvLensModel(int i, SolverLensModel& out) const;
    void ExpandParmPartials(ParmTrace* p, int i, const Strident& d, int k, Strident& out) const;
    void ExpandAdvPartials(int i, const Strident& d, Strident& out) const;
    // The bundle step's classic-lens evaluator: built before the partial
    // derivatives (none for a 360-degree or advanced lens), dropped after them.
    void MakePartiaLens();
    void DropPartiaLens();
    void ExpandFAParmPartials(ParmTrace* p, int i, const Strident& d, int k, Matrix& out) const;
    void ExpandAdvFAPartials(int i, const Strident& d, Matrix& out) const;
    void ConfigureStereo(Phase* phase);
    // Per-frame index of the regions of the hold bit; empty without any.
    std::vector<int32_t> ConfigStereoHold(int bit, Tab<StereoChanTrace*>& list);
    int CheckStereoCam(ObjTrace* partner);
    int CheckIdentiFOV(LensTrace* partner);
    void CheckForAnimatedDistortion();
    void WriteLens(FILE* f) const;

    Crank* crank;
    int32_t cam;
    ObjTrace* camera = nullptr;  // set by the camera's own trace
    int32_t shot = 0;
    int32_t nframe = 0;
    std::vector<int32_t> realFrame;
    int32_t decimate = 1;
    int32_t lens_mode = 0, original_lens_mode = 0;
    int32_t isSurvey = 0, isVR = 0;
    int32_t stereoLens = 0, otherLens = -1;
    int32_t nsubobj = 0;
    std::vector<ObjTrace*> objs;  // not owned
    double gscl = 1;
    std::vector<double> sclrat;
    SolverLensModel model;
    double rolling = 0, guess = 1;
    double savedGscl = 1;
    std::vector<double> savedSclrat;
    SolverLensModel savedModel;
    double savedRolling = 0;
    double aspect = 1, squeeze = 1;
    std::vector<uint8_t> lensValid;
    int32_t anyLensValid = 0;
    std::vector<double> lensLock, lensWeight;  // empty without field-of-view locks
    double weightMultiplier = 1;
    ParmTrace* anaDist = nullptr;
    ParmTrace* driver = nullptr;
    int32_t advLensType = 1;
    int32_t nparam = 0;
    int32_t faNum = 0;
    Tab<ParmTrace*> params;
    Tab<int32_t> faParams;
    int32_t hasAnimatedDistortion = 0;
    int32_t find_quadratic = 0, find_cubic = 0, find_quartic = 0, find_center = 0, find_eccentricity = 0,
            find_squashslope = 0, find_squashfov = 0, find_rolling = 0;
    int32_t img_width = 0, img_height = 0;
    // The automatic start's only candidate field of view (degrees) when
    // above 0: a solve run again from what its far field showed.
    double seedFovDeg = 0;
    // A known lens whose automatic start still searches every field of view
    // the start tries for an unknown one (its own first): a solve run again
    // where the one known field of view started it in a false minimum.
    int32_t startEveryFov = 0;
    int32_t gdCol = -1, gdNum = 0, gsCol = -1, quadCol = -1, cubeCol = -1, quartCol = -1, ctrCol = -1,
            eccCol = -1, sqslpCol = -1, sqfovCol = -1, shutCol = -1;
    int32_t isZoom = 0;
    std::vector<int32_t> lensFrameBlk, fovCol, faBlk, faCol;
    int32_t aframe = 0, asubobj = 0, apoint = 0, lensActive = 0;
    int32_t anyStereoActive = 0, sterConstraint = 0;
    int32_t sterDominance = -1;
    Tab<int32_t> stereoObj, stereoOther;
    int32_t identiFOVActive = 0;
    double identiWeight = 0;
    int32_t chanMode[6] = {-1, -1, -1, -1, -1, -1};
    std::vector<uint16_t> axisLock;  // empty unless a channel varies
    uint16_t sterAxisLockNet = 0;
    std::vector<double> chanValue[6];
    std::vector<double> chanWeight[6];
    double sterIODnorm = 1;
    double sterValue[6] = {};
    double savedSterValue[6] = {};
    double spareSter[6] = {};
    int32_t chanCol[6] = {-1, -1, -1, -1, -1, -1};
    Tab<StereoChanTrace*> iodHold, vergHold;
    std::vector<int32_t> iodHoldOf, vergHoldOf;
    // The derivative evaluator while a bundle step runs; owned.
    PartiaLens* partiaLens = nullptr;
};
