#pragma once
// The object side of a solve's working model: one ObjTrace per camera or
// moving object, owning a PtTrace per tracker that takes part and a
// HoldTrace per hold region.
//
// Per-frame arrays are indexed by solve frame (the lens's realFrame list).
// Optional arrays are empty where the object has none.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"
#include "engine/solver/numerics/matrix.h"

class Crank;
class LensTrace;
class ObjTrace;
class Phase;

// One observation: normalised image position and its solve weight (0: unused).
struct PtSample {
    float x;
    float y;
    float weight;
};

class PtTrace {
public:
    PtTrace(Phase* phase, ObjTrace* obj, TkInt tk, int nframe);
    // A filler copy of from holding only the samples of solve frames f0..f1.
    PtTrace(PtTrace* from, int f0, int f1);
    PtTrace(const PtTrace&) = delete;
    PtTrace& operator=(const PtTrace&) = delete;

    void Save() { savedPos = pos; }
    void Restore() { pos = savedPos; }
    // Moves every sample to where it would be on the reference row y = 0.
    void RollingShutter(double r);
    void WriteTracker(FILE* f) const;

    Phase* phase;
    ObjTrace* obj;
    Pint tkhosto = 0;
    TkInt tk = 0;
    RString name;
    int32_t disable = 0;
    int32_t golden = 0;
    int32_t isFiller = 0;
    Matrix pos{3, 1}, savedPos{3, 1}, cons{3, 1};
    std::vector<PtSample> samples;
    int32_t nframe = 0;
    int32_t live_cnt = 0;
    int32_t sampleFrame = -1;
    int32_t fFirst = -1, fLast = -1;
    int32_t link_o = -1;
    PtTrace* link = nullptr;
    double link_d = 0;
    int32_t isXTarget = 0;
    uint8_t valid = 0;
    uint8_t isFar = 0;
    uint8_t consMask = 0;
    uint8_t pegMask = 0;
    uint8_t isSeed = 0;
    int32_t polar = 0;
    double err = 0;
    double ecnt = 0;
    int32_t pCol = -1;
    // Set once the solver log has said that this tracker's link cannot be
    // put into the normal equations (it has no column).
    uint8_t linkSkipLogged = 0;
};

// Orders trackers by fFirst + fLast, then by fFirst.
int PtTraceCompare(const PtTrace* a, const PtTrace* b);

// A run of hold frames [f0, f1) over which a camera keeps one position.
class HoldTrace {
public:
    HoldTrace(ObjTrace* obj, int f0, int f1);

    // Ramps the object's tracker weights into and out of the region and
    // zeroes them inside it.
    void MaskTrackerWeights();
    // Frames of the region valid for the object and its lens; they all take
    // their mean position.
    int CheckActive();
    void WriteHold(FILE* f, int index) const;
    void Save() { savedPos = pos; }
    void Restore() { pos = savedPos; }

    ObjTrace* obj;
    int32_t active = 0;
    int32_t f0;
    int32_t f1;
    int32_t hCol = -1;
    Matrix pos{3, 1}, savedPos{3, 1};
};

class ObjTrace {
public:
    ObjTrace(Phase* phase, Pint obj, int camno, LensTrace* lens);
    ~ObjTrace();
    ObjTrace(const ObjTrace&) = delete;
    ObjTrace& operator=(const ObjTrace&) = delete;

    void Save();
    void Restore();
    void SetCamValid(int frame, int valid);
    int CheckStereoObj(ObjTrace* other);
    // The six stereo values (distance, direction, elevation, vergence, tilt,
    // roll) of this camera and other at solve frame i; 0 when not available.
    int GetStereoActuals(const ObjTrace* other, int i, double out[6]) const;
    // The six actual values at solve frame i and their 6 x 6 derivatives
    // (row-major) by the dominant's and the secondary's pose unknowns;
    // nothing unless both have a pose there. Called on the left camera.
    void GetStereoJacobians(const ObjTrace* other, int i, double* Jd, double* Js, double actual[6]) const;
    void UnifiedRange(int frame, int& first, int& last) const;
    void ClearBlockInfo();
    // Appends the trackers that have a point column.
    void GetAssignedPoints(Tab<PtTrace*>& list);
    void ResetAllHardwired();
    // Appends a filler copy of the first tracker bridging the transition
    // from solve frame transition to the next (runEnd is not used).
    void PatchGap(int transition, int runEnd);
    void WriteObj(FILE* f) const;

    // ---- Pose forms ----
    // World transform of the pose at a solve frame (solving form).
    Transform PathTransform(int frame) const;
    void SetPathFromTransform(int frame, const Transform& T);

    // ---- Locks ----
    void LoadPathLock(Phase* phase);
    void LoadDistanceLock(Phase* phase);
    void LoadFrozen(Phase* phase);
    void LockRoll();
    void LockRollAtHandOvers();
    void MarkRollHandOver(int frame, int source);
    // Whether the roll lock holds the roll of frame f.
    bool RollHeld(int f) const {
        if (!rollIsLocked) return false;
        if (rollHold.empty()) return true;
        return f >= 0 && f < static_cast<int>(rollHold.size()) && rollHold[f] == kRollHeld;
    }
    void EnforceObjLocks(int frame);
    void EnforceRollLock(int frame);
    int IsDominant() const;
    int NeedsIncomingPath() const;
    int HasIncomingPath() const;

    // ---- World size ----
    void MergeObjectPath(double box[6], int withConstraints) const;
    void UpdateWorldScale(double scale);
    double MaxIOD(const ObjTrace* other) const;
    // Scales the solution by x, then moves it by T.
    int ApplyAlign(double x, const Transform& T);

    // ---- Partial derivatives ----
    // out (3 x 3): column k = derivative of the rotated v by rotation variable k.
    void RotationPartials(int frame, const Matrix& v, Matrix& out) const;
    void RotationPartials(int frame, const double* v, double* out) const;

    // ---- Hardwired coordinate constraints ----
    void AdjustHardwiredConstraints(int keep);
    void ModifyHardwired(int tracker);
    int UsedForHardwired(int tracker) const;
    void AdjustHWNormal(int flags);
    void AdjustHWTripod(int flags);
    // The rows of the temporary constraints that hold what the user's own
    // constraints leave open (bits in hwire_rows); the rank of the motions
    // of the whole solution those constraints hold into userRank. All rows
    // where that is not worked out here.
    uint32_t OpenRows(int& userRank) const;
    int FindNeededPoints(int n, int& p, int& q, int& r);
    int FindNeededTripodPoints(int n, int& p, int& q);
    void EarlyBirds(Tab<int>& list);
    void AgeDiscrimination(Tab<int>& list);
    // Rows of the stored constraints in the normal equations (insert 0: none).
    void HardwiredCoSys(Crank* crank, int insert, double scale, double& sumSq, double& count);
    int NormalizeObjectScale();
    void JigglePoints(double x);
    double JigglePath(double x);
    void JiggleRotate(double x);

    Crank* crank;
    Pint obj;
    Pint domo;
    int32_t camno;
    LensTrace* lens;
    int32_t stereo = 0;
    int32_t otherEye = -1;
    int32_t IODadjusted = 0;
    int32_t linkmaster_cached = -999;
    int32_t nframe = 0;
    const int32_t* realFrame = nullptr;  // the lens's
    uint32_t tripod = 0;
    int32_t seed_mode = 0, original_seed_mode = 0;
    int32_t ignore = 0, original_ignore = 0;
    // Disabled by the solve itself: it has no usable trackers.
    int32_t starved = 0;
    uint32_t no_far_convert = 0;
    int32_t transit = 0;
    Transform startPose{1.0};
    // Up in this trace's coordinates as its seeding left them: the scene's z
    // for a solution taken from the scene, the started camera's own up for
    // a fresh start (which the start alignment turns onto -z).
    Vector startUp{0, 0, 1};
    int32_t did_prerefine = 0;
    int32_t nail_fully = 0, nail_effective = 0;
    int32_t glitch_mode = 0;
    uint32_t hwire_nail = 0;
    int32_t hwire_frame = -1, hwire_axis1 = -1, hwire_axis2 = -1;
    Matrix hwire_perpax1{3, 1}, hwire_perpax2{3, 1};
    int32_t hwire_plane1 = -1, hwire_plane2 = -1;
    Matrix hwire_plnrm{3, 1};
    double hwire_plnd = 0;
    int32_t hwire_porig = -1;
    Matrix hwire_orig{3, 1};
    int32_t hwire_psecond = -1;
    Matrix hwire_second{3, 1};
    int32_t hwire_dp1 = -1, hwire_dp2 = -1, hwire_pathf1 = -1, hwire_pathf2 = -1, hwire_along1 = -1,
            hwire_along2 = -1;
    Matrix hwire_along{3, 1};
    double hwire_d = 0;
    // Where the distance's two trackers stood when the rows were chosen: a
    // coordinate of one may be held in the distance's place.
    Matrix hwire_dpAt1{3, 1}, hwire_dpAt2{3, 1};
    // Rows of the temporary constraints held (kHwRow bits), and the rank of
    // the user's constraints they were chosen against (-1 none chosen).
    uint32_t hwire_rows = ~0u;
    int32_t hwire_userRank = -1;
    // 0 camera, 1 moving object, 2 moving object with path or roll locks.
    int32_t is_object = 0;
    int32_t already_seeded = 0;
    double wld_scale = 1, original_wld_scale = 1;
    double weight = 1;
    RString name;
    int32_t isIndependent = 0;
    std::vector<uint8_t> camValid;
    int32_t anyCamValid = 0;
    Tab<int32_t> justAddedFrm;
    std::vector<uint8_t> at_hold, freeze;
    int32_t rollIsLocked = 0;
    // Empty: the roll lock holds every frame's roll at 0. Otherwise it holds
    // the roll only of frames marked kRollHeld, one across each place where
    // a single tracker hands a tripod shot over (kRollUnset: posed from a
    // seed and not looked at yet).
    enum : uint8_t { kRollUnset = 0, kRollFree = 1, kRollHeld = 2 };
    std::vector<uint8_t> rollHold;
    std::vector<uint8_t> pathIsLocked, pathZap;
    // The angle locks while they are set aside for the start and the growth.
    std::vector<uint8_t> asideIsLocked, asideZap;
    std::vector<double> lockWeight[6];  // x, y, z, tilt, pan, roll
    double weightMultiplier = 0;
    // Weight of this object's error against the others' (image width over
    // the widest, per frame): the observation partials and the weighted net
    // error scale by it.
    double partialMultiplier = 0;
    std::vector<Matrix> pathLock, rotateLock, Rca, savedRca;  // 3 x 1 per frame
    std::vector<uint8_t> hardDistance;
    std::vector<double> valueDistance, weightDistance;
    // Set while an adjustment runs without the distance locks, to find the
    // path its trackers alone give before its origin and size are chosen.
    uint8_t distanceLocksAside = 0;
    int32_t np = 0;
    Tab<PtTrace*> pt;  // owned
    int32_t total_live_cnt = 0;
    Tab<PtTrace*> justAddedPt;
    int32_t stereoActive = 0;
    int32_t nhold = 0;
    std::vector<HoldTrace*> hold;                  // owned
    std::vector<Matrix> Rc, Pc, savedRc, savedPc;  // 3 x 3 and 3 x 1 per frame
    double neterr = 0;
    std::vector<int32_t> frameBlk, frameCol;
    std::vector<int32_t> holdCol, holdIdx;
    // Bundle frame and tracker counts; active: in the bundle.
    int32_t aframe = 0, apoint = 0;
    uint32_t active = 0;
    int32_t use_seedf = 0;
    // The automatic start takes the other depth branch of its pair: each
    // point's depth from the first start frame reflected about the points'
    // middle depth (a solve run again where the start's branch fit worse).
    int32_t startMirrored = 0;
};

// The smallest altitude of the triangle a, b, c.
double SmallestDrop(const Vector& a, const Vector& b, const Vector& c);

// The angle triple (tilt, pan, roll) of a rotation, and back; object
// non-zero uses the moving-object convention. parts (bit 0 tilt, 1 pan, 2
// roll) names the angles wanted; the others are left 0.
void TPRfromR(Matrix& angles, const Matrix& R, int object, unsigned parts = 7);
void RfromTPR(Matrix& R, const Matrix& angles, int object);

// Three-vector helpers over 3 x 1 matrices.
inline Vector V3(const Matrix& m) { return Vector(m.data[0], m.data[1], m.data[2]); }
inline void SetV3(Matrix& m, const Vector& v) {
    m.data[0] = v.x;
    m.data[1] = v.y;
    m.data[2] = v.z;
}
