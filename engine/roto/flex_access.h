#pragma once
// FlexAccess: the data-less facet of CvxI over flexes (3-D curves, node class
// 11) and 2-D curves (class 12, with one list of point keys per control point
// in class 13, item = curve). Flex points are in the flex's object's
// coordinates (world when it has none); curve points are normalised image
// coordinates of the curve's camera's shot (-1 .. 1 across, y downwards).
//
// Every index is checked against its count: an edit of something that does
// not exist changes nothing and a read gives the empty value, each with a log
// line, since script bindings and scene files reach these operations.
// Edits belong to the caller's undo transaction.

#include <cstdint>

#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class CvxI;
class Flex2DSpline;
class Flex3DSpline;

// What SolveFlex did with each flex.
enum FlexSolveOutcome : int32_t {
    kFlexNotSolved = 0,  // left as it was
    kFlexSolved = 1,
    // Solved from the seeds with no curve point seen on any frame: the way
    // points are the smoothed seeds and the pixel error (0) measures nothing.
    kFlexUnseen = 2,
};

class FlexAccess {
public:
    // ---- Counts ----
    int NFlex() const;
    int TNCurve() const;
    // Curves attached to the flex, and the index of the k-th of them (-1
    // when there are not that many).
    int NCurve(int flex) const;
    int GetCurveNum(int flex, int k) const;
    int NCurvePt(int curve) const;
    int GetFlexNSeed(int flex) const;
    int GetFlexNWay(int flex) const;

    // ---- Flex fields ----
    void GetFlexName(int flex, RString& out) const;
    // At most size bytes with the terminating NUL; 1 when it fitted whole.
    int GetFlexName(int flex, char* out, int size) const;
    void SetFlexName(int flex, const char* name);
    int GetFlexVisible(int flex) const;
    void SetFlexVisible(int flex, int v);
    int GetFlexExportable(int flex) const;
    void SetFlexExportable(int flex, int v);
    // As stored (0x00BBGGRR); 0x818283 stands for the preference colour.
    int GetFlexColor(int flex) const;
    void SetFlexColor(int flex, int colour);
    int GetFlexLock(int flex) const;
    void SetFlexLock(int flex, int v);
    int GetFlexWayCount(int flex) const;
    void SetFlexWayCount(int flex, int v);
    int GetFlexStartMode(int flex) const;
    void SetFlexStartMode(int flex, int v);
    int GetFlexStartPresent(int flex) const;
    void SetFlexStartPresent(int flex, int v);
    int GetFlexEndMode(int flex) const;
    void SetFlexEndMode(int flex, int v);
    int GetFlexEndPresent(int flex) const;
    void SetFlexEndPresent(int flex, int v);
    Pint GetFlexObject(int flex) const;
    void SetFlexObject(int flex, Pint obj);
    double GetFlexHPixError(int flex) const;
    void SetFlexHPixError(int flex, double v);
    double GetFlexStiffness(int flex) const;
    void SetFlexStiffness(int flex, double v);
    double GetFlexStretchiness(int flex) const;
    void SetFlexStretchiness(int flex, double v);
    double GetFlexEndishness(int flex) const;
    void SetFlexEndishness(int flex, double v);
    Vector GetFlexStart(int flex) const;
    void SetFlexStart(int flex, const Vector& v);
    Vector GetFlexEnd(int flex) const;
    void SetFlexEnd(int flex, const Vector& v);
    int64_t GetFlexID(int flex) const;

    // ---- Seeds and way points ----
    // A locked flex refuses seed edits (ReportLocked); AddFlexSeed then gives
    // -1. Setting index count appends.
    Vector GetFlexSeed(int flex, int k) const;
    void SetFlexSeed(int flex, int k, const Vector& v);
    // Inserts a (0, 0, 0) seed before position k (0 .. count); returns k.
    int AddFlexSeed(int flex, int k);
    void DeleteFlexSeed(int flex, int k);
    void ClearFlexSeed(int flex);
    Vector GetFlexWay(int flex, int k) const;
    void SetFlexWay(int flex, int k, const Vector& v);
    void ClearFlexWay(int flex);

    // ---- Centres and placement ----
    Vector GetFlexSeedCOG(int flex) const;
    Vector GetFlexWayCOG(int flex) const;
    // The way-point centre when there are way points, else the seed centre.
    Vector GetFlexCOG(int flex) const;
    // The flex's object's transform at the frame when it has one and it can
    // be had there; identity otherwise.
    Transform GetFlexToWorld(int flex, int frame);

    // ---- Curve fields ----
    void GetCurveName(int curve, RString& out) const;
    int GetCurveName(int curve, char* out, int size) const;
    void SetCurveName(int curve, const char* name);
    int GetCurveFlex(int curve) const;
    void SetCurveFlex(int curve, int flex);
    Pint GetCurveCam(int curve) const;
    void SetCurveCam(int curve, Pint cam);
    int GetCurveVisible(int curve) const;
    void SetCurveVisible(int curve, int v);
    int GetCurveSearchWidth(int curve) const;
    void SetCurveSearchWidth(int curve, int v);
    double GetCurveFilterSize(int curve) const;
    void SetCurveFilterSize(int curve, double v);
    double GetCurveSharpness(int curve) const;
    void SetCurveSharpness(int curve, double v);
    double GetCurveReject(int curve) const;
    void SetCurveReject(int curve, double v);
    int64_t GetCurveID(int curve) const;

    // ---- Enable channel (on/off key words, on from frame 0 when new) ----
    int GetCurveEnable(int curve, int frame) const;
    void SetCurveEnable(int curve, int frame, int on);

    // ---- Control-point keys (one 12-byte key per frame from frame 0) ----
    // A frame past the point's list reads its last element; an empty list
    // reads (0, 0).
    PoinT GetCurvePtPos(int curve, int pt, int frame) const;
    // Keys the point at the frame; recalc re-interpolates its other frames.
    void SetCurvePtPos(int curve, int pt, int frame, const PoinT& p, int recalc);
    // pt below 0: IsCurveKeyed.
    int IsCurvePtKeyed(int curve, int pt, int frame) const;
    int IsCurveKeyed(int curve, int frame) const;
    void KillCurveKey(int curve, int pt, int frame);
    void KeyAllCurvePts(int curve, int frame);
    // Fills every frame that is not keyed from a natural spline over the
    // keyed frames (held constant outside them); pt below 0: every point.
    void RecalcCurve(int curve, int pt);

    // ---- Whole-curve edits ----
    // Rotates by angle about the image centre, scales by s, then offsets;
    // every point is keyed at the frame.
    void TransformCurve(int curve, int frame, const PoinT& offset, double s, double angle);
    // Cuts every point's list to the first frames frames.
    void TruncateCurve(int curve, int frames);

    // ---- Control points ----
    // An empty point before position pt (0 .. count); returns pt, -1 refused.
    int AddCurvePt(int curve, int pt);
    // A point on the curve's shape at parameter u of the frame, keyed there
    // and wherever its neighbour was keyed; returns its number, -1 refused.
    int AddCurvePt(int curve, int frame, double u);
    void KillCurvePt(int curve, int pt);

    // ---- Whole items ----
    int NewFlex();
    int NewCurve(int flex);
    int CloneFlex(int flex);
    int CloneCurve(int curve);
    // Deletes the flex with its curves; later flexes' curves are renumbered.
    void DeleteFlex(int flex);
    void DeleteCurve(int curve);
    // Exact, byte-for-byte name tests.
    int FlexNameExists(const char* name) const;
    int CurveNameExists(const char* name) const;

    // ---- Curve tracking (curve_toon.cpp) ----
    // Pulls curves (all for -1) onto the image edges they were drawn along:
    // one frame (0 or more), else the play range when usePlayRange is set,
    // else the camera's shot's frames. Only the camera's curves when camera
    // is 0 or more; a curve without a camera is passed over. keyMode -1 skips
    // frames already keyed, 1 tracks only those, 0 every frame. Unkeyed
    // frames are recalculated after each curve when recalcEach is set, else
    // at the end (also on cancel). progress (0 .. 100) and cancel may be null.
    void CurveToon(int curve, int frame, Pint camera, int recalcEach, int keyMode, int usePlayRange,
                   double volatile* progress, int volatile* cancel);

    // ---- Shapes (flex_splines.cpp); the caller owns what is returned ----
    Flex2DSpline* GetCurveNet2D(int curve, int frame) const;
    PoinT GetCurveInterp(int curve, int frame, double u) const;
    int FindCurveIdx(int curve, int frame, double u) const;
    // Over the way points, or the seeds when there are none.
    Flex3DSpline* GetFlexNet3DLocal(int flex) const;
    Flex3DSpline* GetFlexNet3DWorld(int flex, int frame);
    Vector GetFlexInterpLocal(int flex, double u) const;
    Vector GetFlexInterpWorld(int flex, int frame, double u);
    // Arc length in the flex's own units; 0 with fewer than two points.
    double FlexEquiLength(int flex) const;
    // n way points at equal arc-length spacing, ends included; nothing for
    // n below 2 or fewer than two points.
    void FlexEquiSpace(int flex, int n);
    // Way points every step of arc length plus the far end; nothing for a
    // step that is not positive or fewer than two points.
    void FlexEquiStep(int flex, double step);

    // The flex solver (flex_solver.cpp): bends the flex (every flex for -1)
    // onto its 2-D curves as seen from their cameras, starting from its
    // seeds, and writes its way points and pixel error. A flex without
    // curves, with a way count below 2, with fewer than two distinct seeds or
    // with a curve that has no camera (or one without a positive world size)
    // is left as it was (all but the first with a log line). outcome, when given, receives one
    // FlexSolveOutcome per flex. Returns the number of flexes solved.
    int SolveFlex(int flex, Tab<int32_t>* outcome = nullptr);

    // 1 when the index names an existing flex, curve or control point; else
    // 0 with a log line naming the operation.
    int CheckFlex(int flex, const char* op) const;
    int CheckCurve(int curve, const char* op) const;
    int CheckCurvePt(int curve, int pt, const char* op) const;

private:
    CvxI& App();
    const CvxI& App() const;
};
