#pragma once
// ObjectAccess: the typed facade over cameras and moving objects (node class
// 3). A data-less facet of CvxI: every operation reads and writes the store of
// its own engine object, reached with App().
//
// A camera is an object that is its own parent; a moving object's parent is
// the camera of its shot. Objects are addressed by index (Pint); indices move
// when an earlier object is deleted, the id in attribute 58 does not.
//
// Setters write through the store, so each is recorded for undo; none opens a
// transaction, clamps or validates. Callers bracket a user action with
// Scene::Begin and Scene::Accept. No accessor checks its object index.

#include <cstdint>

#include "engine/lens/solver_lens_model.h"
#include "engine/platform/fpoint.h"
#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"
#include "engine/scene/object_lens.h"
#include "engine/scene/object_paths.h"
#include "engine/scene/object_solver.h"
#include "engine/scene/ruid.h"

class CvxI;

// The per-frame coarse motion estimate of automatic tracking (object attribute
// 28, store type 16): a small polynomial map of normalised image positions
// from an earlier frame to a later one. Every estimate starts from all zero
// bytes, so the reserved parts stay zero in the store. The operations live
// with automatic tracking (coarse.cpp).
struct CoarseCoef {
    int32_t kind;  // 0 none, 1 translation, 2 affine, 3 quadratic
    int32_t reserved0;
    double cx[6];  // the new x: cx0 + cx1 x + cx2 y + cx3 x^2 + cx4 x y + cx5 y^2
    double cy[6];  // the new y, likewise
    unsigned char reserved[64];

    // The point moved by the estimate; any kind other than 0-3 gives (0, 0).
    // The input is single precision, the sums are double.
    FPoint Apply(const FPoint& p) const;
    // A kind-2 rotation by angle about centre, then a move of centre to target.
    void SetRotate(PoinT& centre, double angle, PoinT& target);
};
static_assert(sizeof(CoarseCoef) == 168, "motion estimates are 168-byte store elements");

// Object attributes (node class 3).
enum ObjAttr : int {
    kObjName = 0,
    kObjParent = 1,
    kObjShot = 2,
    kObjShow = 3,
    kObjColor = 4,
    kObjWorldSize = 5,
    kObjSolvePath = 6,
    kObjSeedPath = 7,
    kObjTrackers = 8,
    kObjSolveFOV = 9,
    kObjSeedFOV = 10,
    kObjLensMode = 11,
    kObjDistort = 12,
    kObjCalcDistort = 13,
    kObjCheckEnds = 14,
    kObjSolverMode = 15,
    kObjSolverEffort = 16,
    kObjSolverTransition = 17,
    kObjSolverSceneError = 18,
    kObjSolverAutoMode = 19,
    kObjSolverStartAuto = 20,
    kObjSolverEndAuto = 21,
    kObjSolverStartFrame = 22,
    kObjSolverEndFrame = 23,
    kObjFilterSz = 24,
    kObjTrackLimits = 27,  // subtree: 0 min track length, 1 max tracker count, 2 min trackers per frame
    kObjMotEst = 28,
    kObjAlphaValue = 30,
    kObjTkFilter = 31,
    kObjTkGap = 32,
    kObjTkWindow = 33,
    kObjTkStrength = 34,
    kObjCoCoName = 35,
    kObjWeight = 36,
    kObjCheckFrame = 38,
    kObjCheckType = 39,
    kObjCheckLength = 40,
    kObjAxisLock = 41,
    kObjNoFarConvert = 49,
    kObjIdentiWeight = 50,
    kObjOther = 51,
    kObjDistanceConstraint = 53,
    kObjFilterMode = 54,
    kObjFilterFrequency = 55,
    kObjFilterStrength = 56,
    kObjUserAttrs = 57,
    kObjID = 58,
    kObjProjScnMode = 59,
    kObjProjScnHGrid = 60,
    kObjProjScnVGrid = 61,
    kObjProjScnSDist = 62,
    kObjProjScnTarget = 63,
    kObjArbParentID = 65,
    kObjArbMeshStamp = 97,
    kObjArbMeshes = 105,
    kObjArbChildren = 106,
    kObjExportable = 115,
    kObjIsIndependent = 116,
    kObjCubic = 117,
    kObjQuartic = 118,
    kObjLensCenter = 119,
    kObjEccentricity = 120,
    kObjSquashFOV = 121,
    kObjSquashSlope = 122,
    kObjSolvedRolling = 123,
    kObjSolveWorkflow = 124,
    kObjAdvLensType = 138,
    kObjAdvLensParmMode = 139,
    kObjAdvLensParm = 140,  // + parameter, below 128
    kObjAnamorphDistance = 268,
    kObjAnamorphDistanceMode = 269,
    kObjFocusDistance = 270,
};

class ObjectAccess {
public:
    // ---- Counting, identity, names ----
    int NObj() const;
    RUID GetObjID(Pint o) const;
    // -1 when no object has the id.
    Pint FindObj(RUID id) const;
    void GetObjName(Pint o, RString& out) const;
    // Copies the name into buf[size], cut to fit (always terminated when size > 0).
    char* GetObjName(Pint o, char* buf, int size) const;
    int SetObjName(Pint o, const char* name);
    // 1 when an object's name equals text exactly.
    int ObjectNameExists(const char* text) const;

    // ---- Relations ----
    Pint GetObjParent(Pint o) const;
    int SetObjParent(Pint o, Pint parent);
    ShInt GetObjShot(Pint o) const;
    int SetObjShot(Pint o, ShInt shot);
    Pint GetObjOther(Pint o) const;
    int SetObjOther(Pint o, Pint other);
    int GetObjIsCamera(Pint o) const;
    // The camera reached by following parent links; -1 when the links leave
    // the object table or run in a circle.
    Pint GetObjEffCamera(Pint o) const;
    // A moving object (and its hierarchy children) moves to the shot and its camera.
    void ChangeObjShot(Pint o, ShInt shot);
    void GetObjShotDims(Pint o, int& width, int& height);
    // The first camera on the shot; -1 when none.
    Pint GetShotCamera(ShInt shot) const;
    // The configuration value "mest" of the shot camera's configuration.
    int GetShotMotEstMode(ShInt shot) const;
    double GetObjNearDistance(Pint o) const;
    // 1 for a camera whose shot's file name begins with "empty_shot_".
    int GetObjIsRenderCamera(Pint o) const;

    // ---- Plain attributes ----
    int GetObjShow(Pint o) const;
    int SetObjShow(Pint o, int v);
    int GetObjColor(Pint o) const;
    int SetObjColor(Pint o, int v);
    double GetObjWorldSize(Pint o) const;
    int SetObjWorldSize(Pint o, double v);
    int GetObjLensMode(Pint o) const;
    int SetObjLensMode(Pint o, int v);
    double GetObjDistort(Pint o) const;
    int SetObjDistort(Pint o, double v);
    int GetObjCalcDistort(Pint o) const;
    int SetObjCalcDistort(Pint o, int v);
    int GetSolverMode(Pint o) const;
    int SetSolverMode(Pint o, int v);
    int GetSolverEffort(Pint o) const;
    int SetSolverEffort(Pint o, int v);
    int GetSolverTransition(Pint o) const;
    int SetSolverTransition(Pint o, int v);
    double GetSolverSceneError(Pint o) const;
    int SetSolverSceneError(Pint o, double v);
    int GetSolverAutoMode(Pint o) const;
    int SetSolverAutoMode(Pint o, int v);
    int GetSolverStartAuto(Pint o) const;
    int SetSolverStartAuto(Pint o, int v);
    int GetSolverEndAuto(Pint o) const;
    int SetSolverEndAuto(Pint o, int v);
    int GetSolverStartFrame(Pint o) const;
    int SetSolverStartFrame(Pint o, int v);
    int GetSolverEndFrame(Pint o) const;
    int SetSolverEndFrame(Pint o, int v);
    int GetObjFilterSz(Pint o) const;
    int SetObjFilterSz(Pint o, int v);
    int GetObjMinTrackLength(Pint o) const;
    int SetObjMinTrackLength(Pint o, int v);
    int GetObjMaxTrackerCount(Pint o) const;
    int SetObjMaxTrackerCount(Pint o, int v);
    int GetObjMinTrkPerFrm(Pint o) const;
    int SetObjMinTrkPerFrm(Pint o, int v);
    double AlphaValue(Pint o) const;
    int SetAlphaValue(Pint o, double v);
    int GetObjTkFilter(Pint o) const;
    int SetObjTkFilter(Pint o, int v);
    int GetObjTkGap(Pint o) const;
    int SetObjTkGap(Pint o, int v);
    int GetObjTkWindow(Pint o) const;
    int SetObjTkWindow(Pint o, int v);
    double GetObjTkStrength(Pint o) const;
    int SetObjTkStrength(Pint o, double v);
    int GetObjCoCoName(Pint o) const;
    int SetObjCoCoName(Pint o, int v);
    // Copies the tuning values that the object's automatic-tracking
    // configuration holds into the object's and its shot's detection, linking
    // and peeling settings; keys the configuration lacks leave their settings
    // alone (autotrack/coarse_config.cpp).
    void AdjustCoarseConfig(Pint o);
    double GetObjWeight(Pint o) const;
    int SetObjWeight(Pint o, double v);
    int GetSolverNoFarConvert(Pint o) const;
    int SetSolverNoFarConvert(Pint o, int v);
    double GetObjIdentiWeight(Pint o) const;
    int SetObjIdentiWeight(Pint o, double v);
    int GetObjFilterMode(Pint o) const;
    int SetObjFilterMode(Pint o, int v);
    int GetObjProjScnMode(Pint o) const;
    int SetObjProjScnMode(Pint o, int v);
    int GetObjProjScnHGrid(Pint o) const;
    int SetObjProjScnHGrid(Pint o, int v);
    int GetObjProjScnVGrid(Pint o) const;
    int SetObjProjScnVGrid(Pint o, int v);
    // Negative: a multiple of the world size.
    double GetObjProjScnSDist(Pint o) const;
    int SetObjProjScnSDist(Pint o, double v);
    RUID GetObjProjScnTarget(Pint o) const;
    int SetObjProjScnTarget(Pint o, RUID id);
    int GetObjExportable(Pint o) const;
    int SetObjExportable(Pint o, int v);
    int GetObjIsIndependent(Pint o) const;
    int SetObjIsIndependent(Pint o, int v);
    double GetObjCubic(Pint o) const;
    int SetObjCubic(Pint o, double v);
    double GetObjQuartic(Pint o) const;
    int SetObjQuartic(Pint o, double v);
    PoinT GetObjLensCenter(Pint o) const;
    int SetObjLensCenter(Pint o, const PoinT& v);
    double GetObjEccentricity(Pint o) const;
    int SetObjEccentricity(Pint o, double v);
    double GetObjSquashFOV(Pint o) const;
    int SetObjSquashFOV(Pint o, double v);
    double GetObjSquashSlope(Pint o) const;
    int SetObjSquashSlope(Pint o, double v);
    double GetObjSolvedRolling(Pint o) const;
    int SetObjSolvedRolling(Pint o, double v);
    int GetObjSolveWorkflow(Pint o) const;
    int SetObjSolveWorkflow(Pint o, int v);
    int GetObjAdvLensType(Pint o) const;
    int SetObjAdvLensType(Pint o, int v);
    int GetObjAnamorphDistanceMode(Pint o) const;
    int SetObjAnamorphDistanceMode(Pint o, int v);

    // ---- Cloning ----
    // A copy named "base_N" with a new id and no trackers; a camera is not
    // cloned (the result is the camera). Deep clones also copy hierarchy
    // children and the stereo partner. Returns the copy.
    Pint CloneObj(Pint o, int shallow);

    // ---- Check lines (two image points each) ----
    int NCheck(Pint o) const;
    int NewCheck(Pint o);
    void GetCheckEnd(Pint o, int line, int end, PoinT& out) const;
    int SetCheckEnd(Pint o, int line, int end, const PoinT& p);
    void DeleteCheck(Pint o, int line);
    int GetCheckFrame(Pint o) const;
    int SetCheckFrame(Pint o, int v);
    int GetCheckType(Pint o, int line) const;
    int SetCheckType(Pint o, int line, int type);
    double GetCheckLength(Pint o) const;
    int SetCheckLength(Pint o, double v);

    // ---- Motion estimates ----
    void GetObjMotEst(Pint o, int frame, CoarseCoef& out) const;
    int SetObjMotEst(Pint o, int frame, const CoarseCoef& c);
    void ResetObjMotEst(Pint o);
    // Frames first..last hold zero records; later frames keep their place.
    void ClearObjMotEst(Pint o, int first, int last);
    // The same for every object on the shot (its own name: ShInt and Pint are
    // both int, so the two forms cannot overload).
    void ClearShotObjMotEst(ShInt shot, int first, int last);

    // 1 when the shot has fewer than two alpha levels or alpha lies in the
    // object's band.
    int DoesAlphaMatch(Pint o, double alpha);

    // ---- Hierarchy links (kept with the object record) ----
    RUID GetObjArbParentID(Pint o) const;
    int InternalSetObjArbParentID(Pint o, RUID id);
    Pint GetObjArbParent(Pint o) const;
    // Refused on a done object; a parent that would close a loop is refused
    // and logged.
    void SetObjArbParent(Pint o, Pint parent);
    // The same without the done check, for deletion, file loading and copies.
    void InternalSetObjArbParent(Pint o, Pint parent);
    int NObjArbChildren(Pint o) const;
    Pint GetObjArbChild(Pint o, int i) const;
    void InternalAddArbChild(Pint parent, Pint child);
    void InternalDropArbChild(Pint parent, Pint child);
    int IsArbChildOf(Pint o, Pint ancestor) const;
    int NObjMesh(Pint o) const;
    Mint GetObjMesh(Pint o, int i) const;
    void InternalAddMesh(Pint o, Mint mesh);
    void InternalDropMesh(Pint o, Mint mesh);
    // A mesh is deformed when its object has a hierarchy child without a
    // mesh of its own (a bone): 1, else 0 (also for a mesh out of range).
    // DeformMesh moves the n vertices in place by the bones and vertex
    // weights at the frame, and leaves them as they are for a mesh that is
    // not deformed.
    int IsDeformed(Mint mesh) const;
    void DeformMesh(int mode, Mint mesh, int frame, Vector* v, int n);
    void DeformMesh(int mode, Mint mesh, int frame, FVectoR* v, int n);
    int IsArbObject(Pint o) const;

    // ---- Hierarchy settings (attributes 64-114 and 137) ----
    // While done is set every setter of the hierarchy settings, keys and
    // locks refuses (0, the locked report); done itself, the links and the
    // per-vertex data never refuse.
    void InitObjArb(Pint o, int flags);
    int ArbRefused(Pint o);
    int GetObjArbDone(Pint o) const;
    void SetObjArbDone(Pint o, int v);
    int GetObjArbIsFine(Pint o) const;
    int SetObjArbIsFine(Pint o, int v);
    void SetObjArbIsFineRecursive(Pint o, int v);
    int GetObjArbSpinny(Pint o) const;
    int SetObjArbSpinny(Pint o, int v);
    int GetObjArbFancyBones(Pint o) const;
    int SetObjArbFancyBones(Pint o, int v);
    int GetObjArbCareful(Pint o) const;
    int SetObjArbCareful(Pint o, int v);
    double GetObjArbCareFilter(Pint o) const;
    int SetObjArbCareFilter(Pint o, double v);
    int GetObjArbUnbound(Pint o) const;
    int SetObjArbUnbound(Pint o, int v);
    double GetObjArbOverscan(Pint o) const;
    int SetObjArbOverscan(Pint o, double v);
    int GetObjArbKeyEvery(Pint o) const;
    // A done object refuses and its children are then not visited.
    int SetObjArbKeyEvery(Pint o, int n, int recursive);
    double GetObjArbMin(Pint o, int channel) const;
    int SetObjArbMin(Pint o, int channel, double v);
    double GetObjArbMax(Pint o, int channel) const;
    int SetObjArbMax(Pint o, int channel, double v);
    // Keeps the pivot where it was in the world at the frame.
    int SetObjArbParentWithoutMoving(Pint o, int frame, Pint parent, ShInt shot);
    // The parent's world transform at the frame, the identity for a root.
    Transform GetObjArbParentWorld(Pint o, int frame);
    Transform GetObjArbPivot(Pint o) const;
    int SetObjArbPivot(Pint o, const Transform& t);
    Transform GetObjArbPivotWorld(Pint o, int frame);
    int SetObjArbPivotWorld(Pint o, int frame, const Transform& q, int fixChildren);
    void ObjArbFixChildren(Pint o, const Transform& f);
    void ObjArbFixMeshes(Pint o, const Transform& f);
    // Scene open: unlinks each object whose parent chain leads back to itself
    // (logged); the number cut.
    int CutArbCycles();
    // Scene open: rewrites each child list that differs from the objects
    // whose parent link names its owner (logged); the number rewritten.
    int MendArbChildLists();

    // ---- Hierarchy keys and locks ----
    // On/off tracks are read and written in the scene's tracking direction.
    int GetObjArbAffectParent(Pint o, int frame);
    int SetObjArbAffectParent(Pint o, int frame, int v);
    int DeleteObjArbAffectParentKey(Pint o, int frame, int flags);
    int ObjArbAffectParentKeyIdx(Pint o, int frame);
    // 1 when the channel (0-6) is locked at the frame.
    int GetObjArbLocked(Pint o, int channel, int frame);
    int SetObjArbLocked(Pint o, int channel, int frame, int locked);
    int DeleteObjArbLockedKey(int channel, Pint o, int frame, int flags);
    int ObjArbLockedKeyIdx(int channel, Pint o, int frame);
    double GetObjArbLock(Pint o, int channel, int frame);
    int SetObjArbLock(Pint o, int channel, int frame, double v);
    // flags 4 deletes the keys at and after the frame in frame numbers, whatever the direction.
    int DeleteObjArbLockKey(int channel, Pint o, int frame, int flags);
    int ObjArbLockKeyIdx(int channel, Pint o, int frame);
    int NObjArbKeyFrames(Pint o) const;
    int GetObjArbKeyFrame(Pint o, int i) const;
    int IsObjArbKeyFrame(Pint o, int frame) const;
    int ObjArbKeyFrameIdx(Pint o, int frame, int* insertAt = nullptr) const;
    int SetObjArbKeyFrame(Pint o, int frame, int on);
    // 0 when refused or when nothing was deleted.
    int DeleteObjArbKeyFrame(Pint o, int frame, int flags);
    // Rewrites every on/off track for the new direction (already stored in
    // the scene) so that each frame's state inside the solved range stays.
    void ChangeArbDir(Pint o, int direction);
    // Channel data kinds: 0 effective, 1 actual, 2 actual world, 3 lock,
    // 4 pivot, 5 pivot world, 6 minimum, 7 maximum; seven values each.
    int GetArbChannelData(int kind, Pint o, int frame, double values[7]);
    // 1 when something was set; 0 for kind 2, for the distance channel of
    // kinds 1, 4 and 5, and when refused.
    int SetArbChannelData(int kind, int channel, Pint o, int frame, int fixChildren, double value);
    void UpdateArbPartialWorld(Pint o, int frame, const Transform& w, int all);
    void UpdateArbPartialLocal(Pint o, int frame, const Transform& s, int all);
    int SetObjArbWorldByPivot(Pint o, int frame, const Transform& w);
    int SetObjArbKeyedAndLocked(Pint o, int frame, int keyed, int recursive);
    void GetArbTotalKeyList(Pint o, int first, int last, Tab<int>& frames);
    int GetArbTotalFollowKey(Pint o, int frame);
    int GetArbTotalPriorKey(Pint o, int frame);

    // ---- Hierarchy per-vertex and per-face data (never refused) ----
    int NObjArbVertIdxs(Pint o) const;
    int GetObjArbVertIdx(Pint o, int i) const;
    int SetObjArbVertIdx(Pint o, int i, int vertex);
    int NObjArbWeights(Pint o) const;
    float GetObjArbVertWei(Pint o, int i) const;
    int SetObjArbVertWei(Pint o, int i, float w);
    int NObjArbFaceIdxs(Pint o) const;
    int GetObjArbFaceIdx(Pint o, int i) const;
    int SetObjArbFaceIdx(Pint o, int i, int face);
    int NObjArbDontTrack(Pint o) const;
    int GetObjArbDontTrack(Pint o, int i) const;
    int SetObjArbDontTrack(Pint o, int i, int vertex);
    void DropObjArbDontTrack(Pint o, int i);
    int FindObjArbVert(Pint o, int vertex, int* insertAt = nullptr) const;
    void ClearObjArbVertData(Pint o);
    void ClearObjArbFaceData(Pint o);
    int ClearObjArbDontTrack(Pint o);
    void ClearObjArbMeshInfo(Pint o);
    // selected: a byte per mesh vertex or null (keep the stored selection);
    // weights: a float per mesh vertex or null.
    void UpdateObjArbVFData(Pint o, Mint mesh, const char* selected, const float* weights);
    void SetObjArbMeshStamp(Pint o, Mint mesh);
    // 1 when the data belong to the mesh, or when the object holds none.
    int IsObjArbMeshStamp(Pint o, Mint mesh) const;
    Mint GetObjArbMeshStamp(Pint o) const;
    // Restamps o and its descendants whose data belong to oldMesh; the count.
    int ArbMeshReStamp(Pint o, Mint oldMesh, Mint newMesh);
    // Restamps only o and its descendants that hold data valid for oldMesh
    // and stamped with its id (objects without data keep their stamp).
    void ReStampValidData(Pint o, Mint oldMesh, Mint newMesh);
    // o and its descendants without meshes of their own that hold data
    // valid for mesh, appended to out.
    void CollectObjArbDataFor(Pint o, Mint mesh, Tab<Pint>& out) const;
    void GetObjArbVtxWeightFileName(Pint o, RString& name, RString& stamp) const;
    void SetObjArbVtxWeightFileName(Pint o, const char* path);
    int GetObjArbVtxWeightChan(Pint o) const;
    void SetObjArbVtxWeightChan(Pint o, int channel);
    double GetObjArbFrameError(Pint o, int frame) const;
    void SetObjArbFrameError(Pint o, int frame, double error);
    // RMS of the non-negative errors over the shot range, stored as the solve error.
    double UpdateObjArbTotalError(Pint o);
    // The centre of o's vertices on its base mesh at the frame (mesh
    // coordinates times the mesh scale): weighted by o's per-vertex data when
    // the mesh is another object's and stamped for o, else every vertex.
    Vector GetObjArbCOG(Pint o, int frame);
    // The mesh o's per-vertex data refer to, else the first shown mesh of o or
    // of its nearest ancestor that has one; -1 when none.
    Mint GetObjArbBaseMesh(Pint o) const;
    // Weights every vertex of the mesh from the nearest bones of its object's
    // hierarchy, spread over rings edge rings; replaces the per-vertex data.
    void AutoGenerateArbWeights(Mint mesh, int rings);

    // ---- Hierarchy bone weights and hierarchy edits ----
    // The objects sharing vertex v of the mesh and their net weights in the
    // bone mode of the mesh's object; the number of entries.
    int GetMeshNetVertexWeights(Mint mesh, int v, Tab<Pint>& objects, Tab<float>& weights);
    // Repairs the bone weights of the mesh (convert: older modes become
    // mode 2); the number of corrected vertices, -1 when nothing to balance.
    int CheckArbMeshWeights(Mint mesh, int convert);
    // Makes o the root of its hierarchy, joints and the root's mesh kept in
    // place. Refused (0, nothing changed) when an object whose pivot or
    // parent must change is done or the mesh to move is locked.
    int ArbReRoot(Pint o);
    // Scales the hierarchy below and including o: pivot offsets, position
    // lock values, attached mesh offsets and scales. 0, nothing changed, when
    // a done object or a locked mesh would refuse its part.
    int ArbScaleTree(Pint o, double factor);
    // Renumbers the per-vertex data of o and its mesh-less descendants after
    // vertices of the mesh were deleted (map: old index -> new, -1 deleted).
    void DeleteObjVertexFromMap(Pint o, Mint mesh, const Tab<int>& map);
    // Grows o's fully weighted vertices over its base mesh by distance with a
    // soft falloff, rebalancing the other objects; 0 when refused.
    int ExpandArbVertexWeight(Pint o, double distance);
    // Sets o's weights at the flagged vertices (weights null: all 1), the
    // other objects of the mesh's hierarchy rebalanced to a total of one.
    void UpdateObjArbVFGlobal(Pint o, Mint mesh, const char* flags, const float* weights);
    // Reads o's weights from a channel of its weight image at the texture
    // coordinates; null on success, else why nothing changed.
    const char* ReadObjArbVtxWeights(Pint o);
    // Carries the per-vertex data of the old mesh's hierarchy over to the new
    // mesh, which takes the old one's placement and object; 1 when done, 0
    // (nothing changed) for the same mesh, an invalid one or a locked one.
    int ArbObjMeshReplace(Mint oldMesh, Mint newMesh, double limit);

    // ---- Field of view (radians) ----
    int GetObjSolveFOV(Pint o, int frame, double& fov) const;
    int GetObjSeedFOV(Pint o, int frame, double& fov) const;
    int SetObjSolveFOV(Pint o, int frame, double fov, int flag);
    int SetObjSeedFOV(Pint o, int frame, double fov, int flag);
    int GetObjSolveFOVKeyType(Pint o, int frame) const;
    int SetObjSolveFOVKeyType(Pint o, int frame, int type);
    int GetObjSeedFOVKeyType(Pint o, int frame) const;
    int SetObjSeedFOVKeyType(Pint o, int frame, int type);
    int GetObjHasFOVHistory(Pint o) const;
    int GetObjFOV(Pint o, int frame, double& fov) const;
    int SetObjFOV(Pint o, int frame, double fov, int flag);
    int IsObjDispSeedFOV(Pint o) const;
    int GetObjDispFOV(Pint o, int frame, double& fov) const;
    int SetObjDispFOV(Pint o, int frame, double fov, int flag);
    void DeleteObjFOVHistory(Pint o);
    // range 8 every frame of the shot, 4 from the frame on, else the frame.
    void DeleteFOVKeys(Pint o, int frame, int range, int seed);
    // Rebuilds a FOV list with every key made smooth (old scenes).
    void UpdateFOVKeys(int o, int attr);
    void CalcFOVSpline(Pint o, int seed, int updateTrackers);
    void ClearObjFOVSeed(Pint o, int first, int last);
    void CopyObjFOVSolveToSeed(Pint o);
    double FOV2FLen(Pint o, double fov);
    double FLen2FOV(Pint o, double flen);
    void GetLensTrans(Pint o, int frame, Transform& out);

    // ---- Classic distortion and lens model ----
    void ResetLensDistortion(Pint o, int flags);
    int ObjLensAtDefaults(Pint o);
    int ObjHasLensDistortion(Pint o);
    int ObjHasAnimatedLensDistortion(Pint o);
    int ObjHasAnimatedAdvLensDistortion(Pint o);
    // 0 when the stored lens type names no model: the type is passed on as
    // stored, so that every lens engine built from the model refuses it.
    int GetObjLensModel(Pint o, int frame, SolverLensModel& model);
    // Bounding box of the undistorted (domain) or distorted (range) images of
    // rect's border (default the whole image) under the lens at frame; the
    // advanced parameters listed in held are taken at rest.
    DRect GetObjSolverDomain(Pint o, int frame, const Tab<int>& held, const DRect* rect);
    DRect GetObjSolverRange(Pint o, int frame, const Tab<int>& held, const DRect* rect);
    // The reciprocal of the classic squash factor on y at frame.
    double GetObjEffVertScale(Pint o, int frame);

    // ---- Advanced lens parameters (channel 140 + p) ----
    double GetObjAdvLensParm(int p, Pint o, int frame);
    int SetObjAdvLensParm(int p, Pint o, int frame, double v);
    int DeleteObjAdvLensParmKey(int p, Pint o, int frame, int flags);
    int ObjAdvLensParmNumKey(int p, Pint o);
    int ObjAdvLensParmKeyIdx(int p, Pint o, int frame);
    int ObjAdvLensParmKeyFrame(int p, Pint o, int i);
    int ObjAdvLensParmIsAnimated(int p, Pint o);
    int ObjAdvLensAnyParmKey(Pint o, int frame);
    int GetObjNumAdvLensParm(Pint o) const;
    int GetObjNumActualAdvLensParm(Pint o) const;
    int GetObjAdvLensParmMode(int p, Pint o) const;
    int SetObjAdvLensParmMode(int p, Pint o, int mode);
    // Parameter p at rest: an empty channel whose default is the nominal value.
    void ResetObjAdvLensParm(int p, Pint o);
    void ChangeObjAdvLensType(Pint o, int type);
    int ResetObjAdvLensParms(Pint o, int how);
    void ObjAdvLensResetPreservingKeys(Pint o);
    void ObjRescaleAdvLensDistortion(Pint o, double factor);
    void ObjCopyShotAdvLensDistortion(Pint o, ShInt shot);

    // ---- Anamorphic distance (channel 268) ----
    double GetObjAnamorphDistance(Pint o, int frame);
    int SetObjAnamorphDistance(Pint o, int frame, double v);
    int DeleteObjAnamorphDistanceKey(Pint o, int frame, int flags);
    int ObjAnamorphDistanceNumKey(Pint o);
    int ObjAnamorphDistanceIsAnimated(Pint o);
    int ObjAnamorphDistanceKeyIdx(Pint o, int frame);
    int ObjAnamorphDistanceKeyFrame(Pint o, int i);
    int ObjHasAnamorphDistance(Pint o);
    void ResetObjAnamorphDistance(Pint o);
    void RescaleObjAnamorphDistance(Pint o, double s);
    Vector ObjAnamorphDistanceCompensate(Pint o, int frame, const Vector& v);
    Vector ObjAnamorphDistanceDecompensate(Pint o, int frame, const Vector& v);

    // ---- Paths and transforms ----
    int GetObjHex(Pint o, int frame, HexKey& out, int mode) const;
    int SetObjHex(Pint o, int frame, const HexKey& key, int mode);
    int IsObjDispSeed(Pint o) const;
    Vector GetObjTransPos(Pint o, int frame, int mode) const;
    // alsoSeed: an empty solved path with a seed path counts too.
    int GetObjHasHistory(Pint o, int alsoSeed) const;
    void DeleteObjHistory(Pint o);
    int GetObjXFKey(Pint o, int frame, OldTransformKey& out, int mode);
    int SetObjXFKey(Pint o, int frame, const OldTransformKey& key, int mode);
    int GetObjTrans(Pint o, int frame, Transform& out, int* keyType = nullptr);
    Transform GetObjTrans(Pint o, int frame);
    int GetObjDispTrans(Pint o, int frame, Transform& out, int* keyType = nullptr);
    int GetObjSolveTrans(Pint o, int frame, Transform& out, int* keyType = nullptr);
    int GetObjSeedTrans(Pint o, int frame, Transform& out, int* keyType = nullptr);
    int SetObjTrans(Pint o, int frame, const Transform& xf, int flag, int keyType);
    int SetObjDispTrans(Pint o, int frame, const Transform& xf, int flag, int keyType);
    int SetObjSolveTrans(Pint o, int frame, const Transform& xf, int flag, int keyType);
    int SetObjSeedTrans(Pint o, int frame, const Transform& xf, int flag, int keyType);
    void DeleteObjHistoryRange(Pint o, int first, int last);
    void DeletePathKeys(Pint o, int frame, int axisBits, int range, int seed);
    void ClearObjSeed(Pint o, int first, int last);
    void CalcPathSpline(Pint o, int seed, int updateTrackers);
    // out's count must already be the number of frames to fill.
    static void CalcAxisSpline(int axis, const Tab<int>& keyTypes, const Tab<double>& frames,
                               const Tab<double>& values, Tab<double>& out);
    int GetObjFilteredPos(Pint o, int frame, int halfWidth, Vector& out, int seed);
    int GetObjPathTransform(Pint o, int frame, int halfWidth, Transform& out, int seed);
    double GetObjEffProjScnSDist(Pint o, int frame);

    // ---- Solver locks, weights, filters ----
    int GetSolverAxisLock(Pint o, int frame) const;
    int GetSolverAxisLockKey(Pint o, int frame) const;
    void SetSolverAxisLock(Pint o, int frame, int value, int keyBits);
    void TruncateSolverAxisLock(Pint o, int frame, int bits);
    int GetSolverAxisLockStatus(Pint o) const;
    void GetHoldTiming(Pint o, int first, int last, Tab<int>& changes, Tab<int>& hold) const;
    int IsObjLockKeyed(Pint o, int frame);
    double GetSoftLockWeight(int slot, Pint o, int frame);
    int SetSoftLockWeight(int slot, Pint o, int frame, double v);
    int DeleteSoftLockWeightKey(int slot, Pint o, int frame, int flags);
    int SoftLockWeightKeyIdx(int slot, Pint o, int frame);
    double GetObjDistanceConstraint(Pint o, int frame);
    int SetObjDistanceConstraint(Pint o, int frame, double v);
    int DeleteObjDistanceConstraintKey(Pint o, int frame, int flags);
    int ObjDistanceConstraintKeyIdx(Pint o, int frame);
    void ResetSoftWeights(Pint o);
    double GetObjFilterFrequency(Pint o, int frame);
    int SetObjFilterFrequency(Pint o, int frame, double v);
    int DeleteObjFilterFrequencyKey(Pint o, int frame, int flags);
    int ObjFilterFrequencyKeyIdx(Pint o, int frame);
    double GetObjFilterStrength(Pint o, int frame);
    int SetObjFilterStrength(Pint o, int frame, double v);
    int DeleteObjFilterStrengthKey(Pint o, int frame, int flags);
    int ObjFilterStrengthKeyIdx(Pint o, int frame);
    void ResetFiltering(Pint o);
    // Smooth the object's path channels, its distance from its camera, or its
    // field of view over frames first..last (negative: the shot's start or
    // end) as its filter mode, frequency and strength ask, then re-spline.
    // The solved path (or FOV) is read where there is one, else the seed;
    // the result goes to the seed when seed is non-zero, else to the solved
    // one. The path filter writes the seed when there is no solved path, and
    // runs the distance filter after itself when the mode asks for both. With
    // seed set the distance filter also keys the distance constraint.
    void FilterPathTrack(Pint o, int seed, int first, int last);
    void FilterDistanceTrack(Pint o, int seed, int first, int last);
    void FilterFOVTrack(Pint o, int seed, int first, int last);

    // ---- Hierarchy tracking (engine/hierarchy) ----
    // A hierarchy object on the shot, under the shot's camera, fixed at its
    // pivot by a key at the frame; parent and mesh may be -1.
    Pint NewArb(ShInt shot, int frame, Pint parent, Mint mesh, int select);
    // One frame step of o's hierarchy: direction 0 forward, other values
    // backward, -99 the scene's. 1 when the step was tracked.
    int ArbSolve(Pint o, int frame, int direction, int spline);
    // Advances hierarchy tracking of the active shot's objects to the frame
    // when direction is the scene's hierarchy-tracking direction (-99 stands
    // for it). A failure during a run sets the run flag to 2.
    void JogArbTrack(int frame, int direction);
    // 1 when the mesh's object is a hierarchy object or has a bone child.
    int IsArbRelated(Mint mesh) const;

    // ---- Stereo pairs ----
    Pint OtherStereo(Pint o) const;
    int InStereoPair(Pint o) const;
    Pint StereoLeft(Pint o) const;
    Pint StereoRight(Pint o) const;
    Pint DominantStereo(Pint o) const;

protected:
    inline CvxI& App();
    inline const CvxI& App() const;

private:
    // Element frame of the key list attr (len bytes of store type type) into
    // out, zeroed first; frames past the last stored element read the last.
    void ReadKey(Pint o, int attr, int frame, int type, void* out, int len) const;
    // Stores element frame of the key list attr; 0 for a negative frame.
    int WriteKey(Pint o, int attr, int frame, int type, const void* k, int len);
    int ReadFOV(Pint o, int attr, int frame, FovKey& out) const;
    int WriteFOV(Pint o, int attr, int frame, const FovKey& k);
    int ReadHex(Pint o, int attr, int frame, HexKey& out) const;
    int WriteHex(Pint o, int attr, int frame, const HexKey& k);
    double ChannelGet(Pint o, int attr, int frame);
    int ChannelSet(Pint o, int attr, int frame, double v);
    int ChannelDelete(Pint o, int attr, int frame, int flags, int keepOne);
    int ChannelKeyIdx(Pint o, int attr, int frame);
    // The channel becomes empty with default key (value, 0, 0, frame -1, corner).
    void ChannelEmpty(Pint o, int attr, double value);
    Vector AnamorphAdjust(Pint o, int frame, const Vector& v, int decompensate);
    Pint CloneObjDeep(Pint o, int shallow, Tab<RUID>& cloned);
    // Hierarchy setters: refused (0) while the object is done.
    int SetObjArbInt(Pint o, int attr, int v);
    int SetObjArbDbl(Pint o, int attr, double v);
};
