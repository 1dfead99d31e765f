#pragma once
// TrackerAccess: the facade of the engine object through which every read and
// write of a tracker (node class 2) goes, and the run-time state it keeps
// inside CvxI: one TrackerCache per tracker, the cached selection of the
// active object and the lock of parallel tracking.
//
// No operation opens an undo transaction: callers bracket their edits with
// Scene::Begin and Scene::Accept. Trackers, objects and list positions are
// not range-tested: callers pass ones that exist. Setters marked "locked"
// refuse on a locked tracker (attribute 14) and only call
// CvxI::ReportLocked(). Position readers and writers take a final raw flag:
// 0 applies the tracker offset where it is active, 1 works on stored values.

#include <atomic>
#include <cstdint>
#include <utility>

#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/platform/threads.h"
#include "engine/platform/transform.h"
#include "engine/platform/window_types.h"
#include "engine/scene/bin_accessor.h"
#include "engine/scene/handles.h"
#include "engine/scene/ruid.h"
#include "engine/trackers/pattern_search.h"
#include "engine/trackers/refine_frame.h"
#include "engine/trackers/tracker_cache.h"
#include "engine/trackers/tracker_record.h"

class BulkTrackCache;
class CvxI;
class ZPImage;
struct TkAndLayer;

class TrackerAccess {
public:
    // Empty cache table and selection list (stale), enabled.
    TrackerAccess();
    // Destroys every per-tracker cache.
    ~TrackerAccess();
    TrackerAccess(const TrackerAccess&) = delete;
    TrackerAccess& operator=(const TrackerAccess&) = delete;

    int TrackersEnabled() const { return trackersEnabled; }

    // ---- Counting and finding ----
    int TNTracker() const;
    // The object's tracker list (object attribute 8).
    int NTracker(Pint o) const;
    TkInt Tracker(Pint o, int i) const;
    RUID GetTrackerID(TkInt t) const;
    void SetTrackerID(TkInt t, RUID id);
    // Binary search: run-time ids increase with tracker index. -1 when none.
    TkInt GetTrackerByID(RUID id) const;
    int TrackerNameExists(const char* name) const;
    // Rebuilds every object's tracker list from the trackers' owners.
    void ChangedTrackerList();

    // ---- Plain properties ----
    void GetTrackerName(TkInt t, RString& out) const;
    // Copies at most size bytes (cut to fit, terminated when size > 0); returns buf.
    char* GetTrackerName(TkInt t, char* buf, int size) const;
    void SetTrackerName(TkInt t, const char* name);
    int GetTrackerType(TkInt t) const;
    void SetTrackerType(TkInt t, int type);  // locked
    int GetTrackerBackward(TkInt t) const;
    // The flag alone; ChangeTrackerDirection also converts the channels.
    void SetTrackerBackward(TkInt t, int v);  // locked
    double GetTrackerGain(TkInt t) const;
    void SetTrackerGain(TkInt t, double v);
    double GetTrackerBright(TkInt t) const;
    void SetTrackerBright(TkInt t, double v);
    Pint GetTrackerObject(TkInt t) const;
    // Leaves the object lists alone: the caller then calls ChangedTrackerList.
    void SetTrackerObject(TkInt t, Pint o);
    int GetTrackerDone(TkInt t) const;
    int GetTrackerBlocked(TkInt t) const { return GetTrackerDone(t); }
    void SetTrackerDone(TkInt t, int v);
    // Locking that first drops positions outside the on spans; a tracker
    // made from a blip becomes golden on either change.
    void SetTrackerDoneFancily(TkInt t, int v);
    int GetTrackerAutoKey(TkInt t) const;
    void SetTrackerAutoKey(TkInt t, int v);
    Vector GetTrackerSeedPos(TkInt t) const;
    void SetTrackerSeedPos(TkInt t, const Vector& p);
    int GetTrackerIsSeed(TkInt t) const;
    void SetTrackerIsSeed(TkInt t, int v);
    // Bits 0-3 of attribute 19 (7: all three axes locked).
    int GetTrackerAxisLock(TkInt t) const;
    // Replaces bits 0-3 and keeps the rest.
    void SetTrackerAxisLock(TkInt t, int v);
    int GetTrackerIsPegged(TkInt t) const;
    void SetTrackerIsPegged(TkInt t, int v);
    Vector GetTrackerSolvePos(TkInt t) const;
    // Writes the position, then the solve state.
    void SetTrackerSolvePos(TkInt t, const Vector& p, int state);
    int GetTrackerIsSolved(TkInt t) const;
    int GetTrackerIsIndividual(TkInt t) const;
    int GetTrackerWantFar(TkInt t) const;
    void SetTrackerWantFar(TkInt t, int v);
    double GetTrackerError(TkInt t) const;
    void SetTrackerError(TkInt t, double v);
    TkInt GetTrackerLink(TkInt t) const;
    void SetTrackerLink(TkInt t, TkInt link);
    double GetTrackerDist(TkInt t) const;
    void SetTrackerDist(TkInt t, double v);
    void GetTrackerBlipAndFrame(TkInt t, int& blip, int& frame) const;
    void SetTrackerBlipAndFrame(TkInt t, int blip, int frame);
    int TrackerIsGolden(TkInt t) const;
    void SetTrackerGolden(TkInt t);
    int GetTrackerMixZone(TkInt t) const;
    void SetTrackerMixZone(TkInt t, int v);  // locked
    int GetTrackerExportable(TkInt t) const;
    void SetTrackerExportable(TkInt t, int v);
    int GetTrackerPrimColor(TkInt t) const;
    void SetTrackerPrimColor(TkInt t, int v);
    int IsTrackerShown(TkInt t) const;
    void SetTrackerShown(TkInt t, int v);
    int GetTrackerAxisPolarity(TkInt t) const;
    void SetTrackerAxisPolarity(TkInt t, int v);
    int GetTrackerGotFar(TkInt t) const;
    void SetTrackerGotFar(TkInt t, int v);
    int IsZWT(TkInt t) const;
    void SetIsZWT(TkInt t, int v);
    int GetTrackerAltColor(TkInt t) const;
    void SetTrackerAltColor(TkInt t, int v);
    // The alternate slot while the second view-flag word has 0x100, else the primary.
    int GetTrackerColor(TkInt t) const;
    void SetTrackerColor(TkInt t, int colour);
    int GetTrackerCliffhanger(TkInt t) const;
    void SetTrackerCliffhanger(TkInt t, int v);  // locked
    void GetTrackerNNName(TkInt t, RString& out) const;
    void SetTrackerNNName(TkInt t, const char* name);
    double GetTrackerNNMinAmplitude(TkInt t) const;
    void SetTrackerNNMinAmplitude(TkInt t, double v);
    double GetTrackerNNMinContrast(TkInt t) const;
    void SetTrackerNNMinContrast(TkInt t, double v);
    double GetTrackerNNSearchFraction(TkInt t) const;
    void SetTrackerNNSearchFraction(TkInt t, double v);
    double GetTrackerNNSpotReduction(TkInt t) const;
    void SetTrackerNNSpotReduction(TkInt t, double v);

    // ---- Derived values ----
    ShInt GetTrackerShot(TkInt t) const;
    double GetTrackerShotAspect(TkInt t) const;
    // Got far when solved, else want far.
    int GetTrackerNetFar(TkInt t) const;
    // Colour preference 114 when zero-weighted, else 115 when not golden, else 10.
    int GetTrackerDefaultColor(int zwt, int notGolden) const;
    int GetTrackerEffColor(TkInt t) const;
    // The seed with each unlocked axis taken from the solve, for a tracker
    // solved with state 1, not a seed and not locked on all axes.
    Vector GetTrackerSeedDispPos(TkInt t) const;
    // The displayed seed in world space at the frame; always 1.
    int GetSeedWorldPos(TkInt t, int frame, Vector& out);
    void SetSeedWorldPos(TkInt t, int frame, const Vector& p);
    // The solved position in world space at the frame; 0 (out untouched)
    // when there is none.
    int GetPointWorldPos(TkInt t, int frame, Vector& out);

    // ---- Individual path ----
    int GetTrackerIndividualPathLength(TkInt t) const;
    void ClearTrackerIndividualPath(TkInt t);
    void SetTrackerIndividualPath(TkInt t, int frame, const Vector& p, int flag);
    // The path flag of the frame (0 past the end) and, when out is not null,
    // its position.
    int GetTrackerIndividualPath(TkInt t, int frame, Vector* out) const;
    // Fills the frames between solved path points by natural splines.
    void CalcTrackerIndividualPath(TkInt t);

    // ---- Selection (the active object's trackers) ----
    int IsSelected(TkInt t) const;
    // Writes the flag, drops the single picked element, marks the list stale.
    void SetSelected(TkInt t, int v);
    void InvertSelection();
    void ClearSelection();
    int NSelected();
    TkInt Selected(int i);
    void ReloadSelection();
    // Announces the change, marks the list stale and records a marker so
    // that undo and redo mark it stale again.
    void MustReloadSelection();

    // ---- Lifecycle ----
    // A new cache for every tracker, the selection stale.
    void FlushTrackers();
    // Re-pairs the caches with the trackers by run-time id after indices
    // changed, then rebuilds the selection list.
    void ReloadTrackers();
    // A new golden tracker of object o, off at every frame.
    TkInt NewTracker(Pint o);
    TrackerCache* GetTrackerCache(TkInt t) { return trackerCaches[t]; }

    // ---- Planar settings needed by every tracker ----
    // Writes attributes 41-72 with their initial values.
    void InitPlanarPortion(TkInt t);
    int IsPlanar(TkInt t) const { return GetTrackerType(t) == kTrackerPlanar; }
    int GetPlanarChannel(TkInt t) const;
    void SetPlanarChannel(TkInt t, int channel);  // locked
    RUID GetPlanarLayer(TkInt t) const;
    int IsPlanarKeyCornerKeyed(int corner, TkInt t, int frame);

    // ---- Planar attributes (engine/planar/planar_attributes.cpp) ----
    // Setters marked "locked" refuse on a locked tracker; the tolerances'
    // frame arguments are ignored (they are not animated).
    int IsPlanar3D(TkInt t) const { return GetPlanarMotionType(t) & 0x01; }
    int GetPlanarMotionType(TkInt t) const;
    void SetPlanarMotionType(TkInt t, int bits);  // locked
    int GetPlanarDetail(TkInt t) const;
    void SetPlanarDetail(TkInt t, int v);  // locked
    int GetPlanarLighting(TkInt t) const;
    void SetPlanarLighting(TkInt t, int v);  // locked
    int GetPlanarAlphaPolarity(TkInt t) const;
    void SetPlanarAlphaPolarity(TkInt t, int v);  // locked
    int GetPlanarMainFrame(TkInt t) const;
    void SetPlanarMainFrame(TkInt t, int frame);  // locked
    int EnableAutoMask(TkInt t) const;
    void SetEnableAutoMask(TkInt t, int v);  // locked
    PoinT GetPlanarCenter(TkInt t) const;
    void SetPlanarCenter(TkInt t, const PoinT& p);  // locked
    double GetAutoMaskDifference(TkInt t) const;
    void SetAutoMaskDifference(TkInt t, double v);  // locked
    double GetAutoMaskCoverage(TkInt t) const;
    void SetAutoMaskCoverage(TkInt t, double v);  // locked
    double GetAutoMaskSpread(TkInt t) const;
    void SetAutoMaskSpread(TkInt t, double v);  // locked
    double GetPlanarSearchRotate(TkInt t, int frame) const;
    void SetPlanarSearchRotate(TkInt t, int frame, double v);  // locked
    double GetPlanarSearchScale(TkInt t, int frame) const;
    void SetPlanarSearchScale(TkInt t, int frame, double v);  // locked
    double GetPlanarSearchHAspect(TkInt t, int frame) const;
    void SetPlanarSearchHAspect(TkInt t, int frame, double v);  // locked
    void GetPlanarGridCounts(TkInt t, IPoint& counts) const;
    void SetPlanarGridCounts(TkInt t, const IPoint& counts);
    double GetPlanar3DHeight(TkInt t) const;
    void SetPlanar3DHeight(TkInt t, double h);
    void SetPlanarLayer(TkInt t, RUID layer);
    // Grid lines from the corners' pixel spans at the frame, capped by the
    // "Max grid lines" and spaced at least "Min grid spacing" apart.
    void CalculatePlanarGridCounts(TkInt t, int frame);
    // The object's planar trackers with their layers, largest layer first.
    void GetPlanarList(Pint o, Tab<TkAndLayer>& out) const;
    // The four corner vectors of the frame ((0, 0, 0) where none is stored),
    // the 3D flag and the corners' UV points, each output when not null.
    void GetPlanarCorners(TkInt t, int frame, Vector* corners, int* is3D, PoinT* uv) const;
    // Writes the frame's four corner vectors (no lock check: the run writes
    // them under the facade's lock).
    void SetPlanarCorners(TkInt t, int frame, const Vector* corners);
    void ClearPlanarCorners(TkInt t);  // locked

    // ---- Planar keys and search corners (engine/planar/planar_keys.cpp) ----
    // Corner i (0 TL, 1 TR, 2 BL, 3 BR); an unkeyed frame reads (0, 0).
    PoinT GetPlanarKeyCorner(int i, TkInt t, int frame);
    void SetPlanarKeyCorner(int i, TkInt t, int frame, const PoinT& p);  // locked
    // Nearest TL keys before and after (the frame itself when keyed, -1 when
    // none); 1 when the frame is keyed or a key follows it.
    int GetPlanarKeyRange(TkInt t, int frame, int& before, int& after);
    // The key a frame is tracked from; -1 without keys.
    int GetPlanarRefFrame(TkInt t, int frame);
    // flags 0 one key, 4 from the frame on, 8 all but the main frame's;
    // 0 refused, 2 when the main frame moved, else 1.
    int DeletePlanarKey(TkInt t, int frame, int flags);
    // Keys the shape moved so its tracked point lands on position, or with
    // searchOnly a search region around it; 0 without a shape to start from.
    int SetPlanarKey(TkInt t, int frame, const PoinT& position, int searchOnly);
    int IsPlanarSearchCornerKeyed(int i, TkInt t, int frame);
    PoinT GetPlanarSearchCorner(int i, TkInt t, int frame);
    void SetPlanarSearchCorner(int i, TkInt t, int frame, const PoinT& p);  // locked
    void DeletePlanarSearch(TkInt t, int frame, int flags);                 // locked
    // 0 counter-clockwise, 1 clockwise, 2 mirror; other types do nothing.
    void SpinPlanar(TkInt t, int type);
    // The stored track from the corners after the tracked point moved.
    void UpdateFromPlanarCenter(TkInt t);  // locked
    // Four image points to corner vectors: a pose's for a 3D tracker when one
    // is found, else (u, v, 1); returns 1.
    int Planar2Dto3D(TkInt t, int frame, double aspect, const PoinT* uv, Vector* corners, int* is3D);
    // The plane's 3D placement at the frame (mode 1 relative to the camera,
    // 2 to the object, else world); 0 when it has none. Outputs may be null.
    int PlanarNetTransform(TkInt t, int frame, int mode, Transform* transform, double* fov, double* width,
                           double* height);
    // The plane's width over height at its main frame, and at a frame.
    double GetPlanarRefAspect(TkInt t);
    double GetPlanarMeasuredAspect(TkInt t, int frame);
    // Whether a 3D track at the frame knows a field of view (radians) or a
    // plane aspect, from the camera's seed, the tracker's aspect channel or
    // the main frame's pose; both outputs may be null.
    int GetPlanarRequirements(TkInt t, int frame, double aspect, double* fov, double* planeAspect);
    // The search region at a frame as TL, TR, BL, BR: the keyed search
    // corners, else the box the search set-up would sample; 1 on success.
    int GetPlanarSearchRgn(TkInt t, int frame, PoinT* corners);
    // The plane rectified into a new w x h image (its own size for 0 x 0),
    // every channel with allChannels; null when none can be made.
    ZPImage* GetPlanarImage(TkInt t, int frame, int w, int h, int allChannels);

    // ---- Planar splines (engine/planar/planar_splines.cpp) ----
    // All splines share the point list (attribute 56) and the flag list (57):
    // a spline starts at a point with flag 0x02 and runs to the next start;
    // 0x01 marks a corner point, 0x04 on a first point a negative spline.
    // Edits marked "locked" refuse on a locked tracker.
    int TNPlanarSplinePt(TkInt t) const;
    PoinT GetPlanarSplinePt(TkInt t, int i) const;
    void SetPlanarSplinePt(TkInt t, int i, const PoinT& p);  // locked; i = count appends
    int GetPlanarSplineFlags(TkInt t, int i) const;
    void SetPlanarSplineFlags(TkInt t, int i, int flags);  // locked
    int GetPlanarPolarity(TkInt t, int i) const;
    void SetPlanarPolarity(TkInt t, int i, int polarity);  // locked
    int NPlanarSpline(TkInt t) const;
    // First point of spline k, -1 when there is none.
    int PlanarSplineIndex(TkInt t, int k) const;
    int PlanarIndexToSpline(TkInt t, int i) const;
    // Points of the spline beginning at start.
    int NPlanarSplinePt(TkInt t, int start) const;
    // A new positive spline of one point; its index, -1 when locked.
    int CreatePlanarSpline(TkInt t, const PoinT& p);
    void InsertPlanarSplinePt(TkInt t, int i);  // locked
    // A following point that starts no spline takes over the start and polarity bits.
    void DeletePlanarSplinePt(TkInt t, int i);    // locked
    void DeletePlanarSpline(TkInt t, int start);  // locked
    // The spline's new first index; the first spline up or the last down stays.
    int MovePlanarSplineUp(TkInt t, int start);    // locked
    int MovePlanarSplineDown(TkInt t, int start);  // locked
    void SelectPlanarSpline(TkInt t, int index);
    // The selected index with its tracker when exactly one tracker is
    // selected and it holds the selection; else -1 (tracker -1).
    int SelectedPlanarSpline(TkInt* t);

    // ---- Planar masks and occlusion (engine/planar/planar_masks.cpp) ----
    // Rectangles passed in have right and bottom exclusive; the mask's box is
    // inclusive on all sides. Returned images belong to the caller.
    // The splines' mask on a width x height sampling grid, or null (box the
    // whole grid) without spline points; the box receives what positive
    // splines covered (the whole grid when the first spline is negative).
    // Null with an empty box (logged) when memory runs out for an outline.
    ZPImage* GetPlanarMask(TkInt t, int width, int height, RecT& box);
    // 1 where the rectangle of the frame is visible past the occluder, 0 where
    // it hides it; null when it cannot reach the rectangle, or (*failed set,
    // logged) when memory runs out for an outline.
    ZPImage* GetPlanarOccluding(TkInt occluder, int frame, const RecT& r, int* failed = nullptr);
    // The planar trackers of higher layers tracked at the frame applied to the
    // image's weights: the image to use from now on (the combined visibility
    // for a null image, null when nothing occludes). When an occluder's
    // outline cannot be made the image is freed and the answer is null.
    ZPImage* GetPlanarOccluded(ZPImage* image, TkInt t, int frame, RecT& r);
    // 1 = keep, 0 = inside one of the shot's garbage mattes at the frame; null
    // when none applies, or (*failed set, logged) when memory runs out for a
    // matte's outline.
    ZPImage* GetPlanarGarbage(ShInt shot, int frame, const RecT& r, int* failed = nullptr);

    // ---- Position keys (attribute 2) ----
    int NTrackerKey(TkInt t) const;
    // Index of the key at the frame, or -1 with the insertion index written
    // through insertAt when there are keys and it is not null.
    int TrackerKeyIdx(TkInt t, int frame, int* insertAt) const;
    int GetTrackerKeyFrame(TkInt t, int i) const;
    PoinT GetTrackerKeyFromIdx(TkInt t, int i, int raw);
    // For a frame without a key: the list's default position (plus offset).
    PoinT GetTrackerKey(TkInt t, int frame, int raw);
    // The key's index, or -1 with p unchanged.
    int GetTrackerKey(TkInt t, int frame, PoinT& p, int raw);
    // 1 when a key is at the frame and the tracker is on there.
    int HasTrackerKey(TkInt t, int frame);
    // Frames of the keys around frame: 0x80000001 / 0x7FFFFFFF mean none.
    void GetTrackerKeyRange(TkInt t, int frame, int& before, int& after) const;
    void SetTrackerKey(TkInt t, int frame, const PoinT& p, int raw);            // locked
    void DeleteTrackerKey(TkInt t, int i);                                      // locked
    void DeleteTrackerKeyRange(TkInt t, int first, int last, int keepHistory);  // locked

    // ---- History (attribute 3) ----
    // Status folded with the enable state unless the tracker is locked.
    int GetTrackerHistory(TkInt t, int frame, PoinT& uv, double& fom, int raw);
    int GetTrackerOutcome(TkInt t, int frame);
    PoinT GetTrackerPos(TkInt t, int frame, int raw);
    void SetTrackerHistory(TkInt t, int frame, int status, const PoinT& uv, double fom, int raw);  // locked
    void ClearTrackerHistory(TkInt t);                                                             // locked
    // (first, last) valid frames of the shot; (shot length, -1) when none.
    std::pair<int, int> GetTrackerRange(TkInt t);
    // ahead 0: the key tracking started from; 1: the key it heads for.
    int TrackerSeedFrame(TkInt t, int frame, int ahead);
    // The nearest frame with a key or a valid position, looking back against
    // the tracking direction; -1 when none.
    int LastGood(TkInt t, int frame);

    // ---- On/off channels: enable (1), offset active (38), hand-animated (79) ----
    int GetTrackerEnable(TkInt t, int frame) const;
    void SetTrackerEnable(TkInt t, int frame, int on);  // locked
    // flags 8 all, 4 from the frame on in the tracking direction, else the
    // key at the frame; 0 only when that single key is missing.
    int DeleteTrackerEnableKey(TkInt t, int frame, int flags);
    int HasTrackerEnableKey(TkInt t, int frame) const;
    int GetTrackerEnableKeyCount(TkInt t) const;
    int GetTrackerEnableKeyFrameByIndex(TkInt t, int i, int* on) const;
    void SetTrackerEnable1F(TkInt t, int frame, int on);  // locked
    // Pairs [start, end] of the on spans within [first, last].
    void GetTrackerNeutralList(TkInt t, int first, int last, Tab<int>& out) const;
    void EnforceTrackerEnable(TkInt t);
    int GetTrackerOffsetActive(TkInt t, int frame) const;
    void SetTrackerOffsetActive(TkInt t, int frame, int on);  // locked
    int DeleteTrackerOffsetActiveKey(TkInt t, int frame, int flags);
    int TrackerOffsetActiveKeyIdx(TkInt t, int frame) const;
    int TrackerOffsetPresent(TkInt t) const;
    int GetTrackerHandAnim(TkInt t, int frame) const;
    void SetTrackerHandAnim(TkInt t, int frame, int on);  // locked
    int DeleteTrackerHandAnimKey(TkInt t, int frame, int flags);
    int TrackerHandAnimKeyIdx(TkInt t, int frame) const;
    int IsTrackerHandAnimated(TkInt t) const;

    // ---- Keyed value channels ----
    // Delete flags: 8 all, 4 at and after the frame, else the key at it.
    double GetTrackerSize(TkInt t, int frame);
    double GetTrackerAspect(TkInt t, int frame);
    PoinT GetTrackerSizeUV(TkInt t, int frame);
    void SetTrackerSize(TkInt t, int frame, double size);                       // locked
    void SetTrackerAspect(TkInt t, int frame, double aspect);                   // locked
    void SetTrackerSizeAspect(TkInt t, int frame, double size, double aspect);  // locked
    void SetTrackerSizeUV(TkInt t, int frame, const PoinT& uv);                 // locked
    int DeleteTrackerSizeKey(TkInt t, int frame, int flags);
    int TrackerSizeKeyIdx(TkInt t, int frame);
    int TrackerSizeAnimated(TkInt t);
    PoinT GetTrackerSizeUVDefault(TkInt t) const;
    void SetTrackerSizeUVDefault(TkInt t, const PoinT& uv);
    void SetTrackerSizeAspectDefault(TkInt t, double size, double aspect);

    PoinT GetTrackerSearch(TkInt t, int frame);
    void SetTrackerSearch(TkInt t, int frame, const PoinT& uv);  // locked
    int DeleteTrackerSearchKey(TkInt t, int frame, int flags);
    int TrackerSearchKeyIdx(TkInt t, int frame);
    int TrackerSearchAnimated(TkInt t);
    PoinT GetTrackerSearchDefault(TkInt t) const;
    void SetTrackerSearchDefault(TkInt t, const PoinT& uv);

    double GetTrackerWeight(TkInt t, int frame);
    void SetTrackerWeight(TkInt t, int frame, double w);
    // Never leaves the channel empty: 1 when it re-created the frame-0 key.
    int DeleteTrackerWeightKey(TkInt t, int frame, int flags);
    int TrackerWeightKeyIdx(TkInt t, int frame);
    int IsTrackerWeightAnimated(TkInt t);
    // Multiplies every weight key within the shot by factor.
    void ChopTrackerWeight(TkInt t, double factor);

    PoinT GetTrackerOffset(TkInt t, int frame) const;
    void SetTrackerOffset(TkInt t, int frame, const PoinT& uv);  // locked
    int DeleteTrackerOffsetKey(TkInt t, int frame, int flags);
    int TrackerOffsetKeyIdx(TkInt t, int frame);

    // Reference crosshair point n (0 or 1).
    PoinT GetTrackerCrosshair(int n, TkInt t, int frame);
    void SetTrackerCrosshair(int n, TkInt t, int frame, const PoinT& uv);
    int DeleteTrackerCrosshairKey(int n, TkInt t, int frame, int flags);
    int IsTrackerCrosshairKeyed(int n, TkInt t, int frame);
    int IsTrackerCrosshairAnimated(int n, TkInt t);

    // Gains (r, g, b), each at least 0.
    Vector GetTrackerIllumination(TkInt t, int frame);
    // 0x00BBGGRR of rint(255 g), each wrapped to 8 bits.
    int GetTrackerIlluminationColor(TkInt t, int frame);
    void SetTrackerIllumination(TkInt t, int frame, const Vector& rgb);
    void SetTrackerIlluminationColor(TkInt t, int frame, int colour);
    void ClearTrackerIllumination(TkInt t);
    int IsTrackerIlluminated(TkInt t);

    // ---- Direction and hand animation ----
    // Makes the tracker backward (1) or forward (0), keeping what it shows at
    // every frame: runs become keyed and the on/off channels are converted.
    void ChangeTrackerDirection(TkInt t, int backward);  // locked
    // Refills hand-animated frames from splines through the keys: mode 0 the
    // stretch around frame, 1 the frame alone, -1 every stretch.
    void TrackerHandInterp(TkInt t, int frame, int mode);

    // ---- The supervised tracking run (tracker_run.cpp, tracker_prediction.cpp) ----
    // Tracks one tracker at one frame and returns the history status written
    // (or, for a locked tracker, read). counter (may be null) grows by one for
    // every automatic key; bulk (may be null) is the worker's scratch; slot is
    // the TrackerCache slot of the main reference, the mix-zone reference
    // using slot + 1.
    int RunTracker(TkInt t, int frame, int* counter, BulkTrackCache* bulk, int slot);
    // Predictions of the tracker's reported position at the frame; 0 when none.
    int HerdPredict(TkInt t, int frame, PoinT& p);
    int ParaFit(TkInt t, int frame, PoinT& p);
    int GetPointPredUV(TkInt t, int frame, PoinT& p);
    // The change of u (axis 0) or v (otherwise) of the reported position from
    // frame - 1 to frame; 1 when both entries are valid.
    int GetTrkVel(TkInt t, int frame, int axis, double* out);

    // What herd prediction reads of every tracker around one frame of a run,
    // fixed before the frame's workers start: they write the frame's entries
    // of their own trackers meanwhile, and a growing history list must not be
    // read by another thread. Bits of state[t]: 1 valid at frame - 1, 2 at
    // frame, 4 at frame + 1; pos[3t + i] the reported positions.
    struct HerdFrame {
        int32_t frame = -1;
        Tab<uint8_t> state;
        Tab<PoinT> pos;
    };
    // Fills h for the frame from the store.
    void TakeHerdFrame(int frame, HerdFrame& h);
    // The stored position of the reference frame's feature.
    PoinT ReferencePos(TkInt t, int frame);
    // Set while RunTrackers has the pool track its parallel list: RunTracker
    // then leaves the zero-weighted update to RunTrackers, which makes it
    // after the workers are done (a zero-weighted tracker may read the solve
    // of the tracker it is linked to, which another worker would be writing).
    int32_t zwtDeferred = 0;
    // The snapshot HerdPredict reads while a run of its frame is going on;
    // null outside runs (then it reads the store).
    const HerdFrame* herdFrame = nullptr;

    // ---- Fine-tuning (fine_tune.cpp) ----
    // Turns the trackers (the selection of the active shot, or every tracker
    // of o) into locked pattern trackers with the scene's fine-tune size and
    // search, keys thinned to the key spacing, re-tracked over the shot.
    // A key spacing below 2 hands over to FineReTuneTrackers. Stops between
    // frames when *cancel (or the engine's progress stop flag, which then
    // also raises *cancel) is set; percent and cancel may be null. Opens no
    // transaction. Returns 0.
    int FineTuneTrackers(Pint o, int selectedOnly, int makeGolden, std::atomic<double>* percent,
                         std::atomic<int>* cancel);
    // Keeps the trackers' type and keys, and re-centres every keyed valid
    // position within a pixel, frame by frame; locks them. Returns 0.
    int FineReTuneTrackers(Pint o, int selectedOnly, std::atomic<double>* percent, std::atomic<int>* cancel);

    // ---- Stereo partners and cross-selection ----
    // Links each selected tracker to the like-named tracker of another
    // object; returns how many found none (they stay selected alone).
    int CrossLinkByName();
    // apply 0: list = the selection; else moves the selection from the
    // listed trackers to their cross-link partners in the active object.
    void CrossSelect(Tab<TkInt>& list, int apply);
    // flags[t] = 1 for each partner outside the active object of a selected
    // tracker; the number of partner findings.
    int OppiSelected(Tab<char>& flags);
    // The trackers of o that correspond to the current selection.
    void StereoSelected(Pint o, Tab<TkInt>& out);
    // t's partner in the other object of its stereo pair; -1 when none.
    TkInt OppiTracker(TkInt t);

    // The learned tracker; not in the library build (-99).
    int NNRefineTracker(TkInt t);
    int NNRunHigh(TkInt t, int first, int last);

    // Taken by parallel tracking around each write of a tracker's history,
    // keys, enables and hand-animation fill.
    MyCSLock trackLock;

    // ---- Zero-weighted trackers and finalizing (zwt.cpp, finalize.cpp) ----
    // Recomputes t's 3-D position from its track and the solved paths while
    // the engine's ZWT calculation counter is positive; the solve state then
    // (1 solved, 0 not), 0 when nothing was computed.
    long RunZWT(TkInt t);
    // Recomputes every zero-weighted tracker of o and, for a camera, of every
    // other object whose effective camera it is.
    void UpdateZWT(Pint o);
    // After t's second key on a solved shot: keys laid every auto-key spacing
    // frames at the projections of its triangulated point; the keys laid.
    long ZWTLikeKeying(TkInt t);
    // Re-tracks the mix zone of t on both sides of the key at frame; 0.
    long UpdateMixing(TkInt t, int frame);
    // One side (direction -1 or +1) with the given thread slot.
    void UpdateMixing(TkInt t, int frame, int direction, int slot);
    // The follow-up after a key was set at frame: key autogeneration or
    // smoothing by the engine's settings; the result of the one that ran, else 0.
    int JustSetKey(TkInt t, int frame);

    // ---- Pattern search (pattern_search.cpp) ----
    // Result codes: 0 nothing found (outputs untouched), 1 found at a
    // sub-sample position, 2 found on the border of the placement grid.
    // Positions are normalised and offset-free.
    int RunMulti(const TrackerImpArgs& args, PoinT& pos, double& fom);
    int RunLow(const TrackerImpArgs& args, PoinT& pos, double& fom);
    int RunHigh(const TrackerImpArgs& args, PoinT& pos, double& fom);
    // SAD searches of pattern in search; at is the pattern's top-left placement.
    static int LowSearch(LowImage* search, LowImage* pattern, PoinT& at, double& fom);
    static int HighSearch(SubImage* search, SubImage* pattern, PoinT& at, double& fom);
    // Half-turn symmetry; only the rectangle's size is read.
    static int HighSearchSym(SubImage* search, const RecT& pattern, PoinT& at, double& fom);
    // Weighted blob: sign +1 dark, -1 bright; the mask is kept in cache.
    static int HighSearchBW(SubImage* search, const RecT& pattern, PoinT& at, double& fom, double sign,
                            TrackerCache* cache);
    // Take ownership of image; return it or a channel copy (the original freed).
    static LowImage* LowImgChan(LowImage* image, int channel);
    static SubImage* SubImgChan(SubImage* image, int channel);
    // Re-centres a spot or symmetric tracker near pos; searchPixels < 0 takes
    // the tracker's own search extent. Writes nothing to the tracker. A held
    // frame, when given, serves the window where it is the tracker's shot's
    // frame at frame.
    int RefineTracker(TkInt t, int frame, double searchPixels, PoinT& pos, double& fom,
                      const RefineFrame* held = nullptr);
    RefineSettings RefineSettingsOf(TkInt t, int frame, double searchPixels);
    // RefineTracker from settings read before. sceneFree: reads nothing of
    // the scene (another thread may be changing it) and returns -1 where the
    // search would need it (the general path, a frame not held), for the
    // caller to refine the tracker again once the scene is still.
    int RefineWith(const RefineSettings& s, TkInt t, int frame, double searchPixels, PoinT& pos, double& fom,
                   const RefineFrame* held, bool sceneFree);
    // Non-zero: RefineTracker fills every window whole and searches it the
    // general way, the reference its grey path is tested against.
    int32_t plainRefine = 0;
    // 1 when the predicted pattern box comes within 1.5 pixels of the edge of
    // the frame's valid region; 0 also when there is no prediction.
    int NearCliff(TkInt t, int frame);
    void UnTrack(TkInt t, int frame);
    // Prediction of the tracker's reported position at the frame; 0 when none.
    int SearchPos(TkInt t, int frame, PoinT& p);

    // Light-invariant (gain and offset) stages on float images.
    MFImage* GetMFImage(ShInt s, int W, int H, int frame, const RecT& rect, int channel);
    static int LILowSearch(MFImage* search, MFImage* pattern, PoinT& at, double& fom);
    // Hands its float search image (with margins) to the caller, who frees it.
    int LIRunLow(const TrackerImpArgs& args, PoinT& pos, double& fom, MFImage*& lowImage);
    int LIRunHigh(const TrackerImpArgs& args, PoinT& pos, double& fom, MFImage* lowImage);
    // Asks for the light-invariant patterns and kernels of tracker t's main
    // slot from memory, for a run that searches t next: changes nothing.
    void AskForLIPatterns(TkInt t) const;

    // The learned matcher's stages; not in the library build (-99, nothing written).
    int NNRunHigh(const TrackerImpArgs& args, PoinT& pos, double& fom, MFImage* lowImage);
    int NNRefineTracker(TkInt t, int frame, double searchPixels, PoinT& pos, double& fom);
    // The planar tracker's step; returns the history status written.
    int RunPlanarTracker(TkInt t, int frame, int* counter, BulkTrackCache* bulk, int slot);
    // The tracker's cache when the search names a tracker and a slot that exist.
    TrackerCache* SearchCache(const TrackerImpArgs& args);

    // ---- Combining and coalescing trackers (combine.cpp, coalesce*.cpp) ----
    // Merges from into into over the active shot's frames: flags, colours and
    // constraints that into lacks, the solved position, weights, enables,
    // keys and the merged history. from is only read; into ends locked and
    // without offset keys. Opens no transaction.
    void CombineInto(TkInt from, TkInt into);
    // One entry per selected tracker of CombineSelected.
    struct ComboRating {
        TkInt tracker;
        double rating;
    };
    // qsort order of decreasing rating (equal ratings in no fixed order).
    static int ComboRatingCompare(const void* a, const void* b);
    // Replaces the selected trackers of the active object by one new locked
    // tracker, the only one selected afterwards, over the active shot's
    // frames: the best-rated one's settings, the merged constraints, solve
    // and weighted track. 1 done; -1 fewer than two selected; -2 of different
    // kinds (far, individual path, ordinary); -3 an axis locked to two seed
    // coordinates; -4 link distances or -5 link targets that disagree. A
    // refusal changes nothing. Opens no transaction.
    int CombineSelected();
    // Merges the pairs of solved trackers of o that follow one feature, as one
    // undo step "Coalesce trackers". With a parent window the settings dialog
    // runs first (and messages are shown); without one the remembered
    // settings are used at once.
    void CoalesceTrackers(Pint o, HWND parent);

    // ---- Erratic-tracker finder (erratic.cpp) ----
    // The object method "FindErratic": runs the finder on o's trackers with
    // the settings text, replaces the selection by the erratic trackers and
    // puts the finder's report in report. Returns how many were found.
    // Opens no transaction.
    int FindErratic(Pint o, const char* settings, RString& report);

    // ---- Repair, cloning, splitting and offsets (track_repair.cpp) ----
    // These change keys and enables, then re-track the frames they touched,
    // over the frames of t's own shot. None opens a transaction.
    // Glitch repair of frame f: a run end is handed to its neighbour, a frame
    // inside a run becomes a key at the mean of its neighbours. 1 repaired;
    // 0 nothing applies, t or f out of range, or t locked and force 0 (then
    // reported). A forced repair of a locked tracker leaves it locked.
    int Repair(TkInt t, int f, int force);
    // Repair of f or f - 1, whichever the velocity of u (channel 0) or v
    // points at; 0 when f has no velocity.
    int RepairVel(TkInt t, int f, int channel, int force);
    // A copy of t with its own run-time id and planar layer, named t's name
    // (or its stem, when it already ends in the suffix and a number) plus the
    // suffix and the first free counter. addToObject 0 keeps it out of the
    // object's list (the caller rebuilds the lists); it has its cache either
    // way. -1 when the copy cannot be made.
    TkInt CloneTracker(TkInt t, const char* suffix, int addToObject);
    // Cuts t's track before f: the clone (suffix "split") takes the frames
    // from f on for a forward tracker, those below f for a backward one. A
    // solved t gives both halves triangulated positions. The new tracker.
    TkInt SplitTracker(TkInt t, int f);
    // Pins the offset at the frame before f in tracking order with a key.
    void PreFlattenOffset(TkInt t, int f);
    // Turns the active offset into position keys and empties both offset
    // channels; a locked tracker is reported and left alone.
    void BakeOutOffset(TkInt t);

    // ---- Links, seeds and reports (tracker_links.cpp, tracker_reports.cpp) ----
    // Moves the seeds of the active object's selected trackers: mode 0 scales
    // their distance from the camera by factor (a far seed is scaled whole),
    // any other mode places them on the camera ray through their tracked
    // position at frame, keeping their distance. Axis locks become all three
    // axes, and a tracker without a seed flag becomes a seed. A tracker that
    // needs the ray and has no valid position there keeps its seed.
    void NudgeSelectedTrackers(int frame, double factor, int mode);
    // Seeds each selected tracker where the ray through its tracked position
    // first meets a shown mesh, locked in all three axes; a tracker whose ray
    // meets none is left alone.
    void DropOntoMesh(Pint object, int frame);
    // 1 and rgb = the mean colour of the pattern area, weighted by a cosine
    // falling to 0 at the rectangle's edge; at the solved (or seed) position
    // when atSolved is non-zero and there is one, else at the tracked one.
    // 0 (rgb untouched) when there is no position or no pixel.
    int ComputeAverageColor(TkInt t, int frame, Vector& rgb, int atSolved);
    int ComputeAveragePlanarColor(TkInt t, int frame, Vector& rgb);
    // The readout lines (CR LF between them): name and flags, object, 2-D
    // position, locks, 3-D position and error.
    void GetTrackerInfo(TkInt t, int frame, RString& text);

protected:
    inline CvxI& App();
    inline const CvxI& App() const;

private:
    // Locked trackers report and refuse; 1 when the caller may go on.
    int Unlocked(TkInt t);
    int CrossLinked(TkInt t, TkInt& link) const;

    Tab<TrackerCache*> trackerCaches;
    int32_t trackersEnabled = 1;
    Tab<TkInt> selectionList;
    int32_t selectionStale = 1;
    // Open TrackerMaking scopes.
    int32_t makingDepth = 0;
    friend class TrackerMaking;
    friend class TrackerHistoryReads;
};

// GetTrackerHistory(t, frame, ...) for many frames of one tracker, its
// list, flags and on/off channels looked up once: the same answers while the
// scene does not change.
class TrackerHistoryReads {
public:
    TrackerHistoryReads(TrackerAccess& facade, TkInt t);
    int Read(int frame, PoinT& uv, double& fom, int raw) const;

private:
    TrackerAccess& facade_;
    TkInt t_;
    int count_ = 0;
    const TrackHist* entries_ = nullptr;  // null: each entry read through the store
    int done_ = 0, backward_ = 0;
    BinAccessor enable_, offsetActive_;
};

// A run of NewTracker calls made as one. While a scope is open NewTracker
// leaves pairing the caches and rebuilding the selection list to the end of
// the outermost scope, which does both once: caches and list end as a reload
// after every new tracker leaves them. And it writes the new tracker's own
// attributes without undo records: the record of the sprouted table undoes
// and redoes the tracker whole, attributes and all. So while a scope is
// open the calling thread must be the store's only writer, and nothing may
// use the caches or the selection list.
class TrackerMaking {
public:
    explicit TrackerMaking(TrackerAccess& facade) : facade_(facade) { ++facade_.makingDepth; }
    ~TrackerMaking() {
        if (--facade_.makingDepth == 0) facade_.ReloadTrackers();
    }
    TrackerMaking(const TrackerMaking&) = delete;
    TrackerMaking& operator=(const TrackerMaking&) = delete;

private:
    TrackerAccess& facade_;
};

// A snapshot of a tracker's keys at the frames where it is on, with their
// raw positions; it does not follow later changes.
class MaskedKeyFrames {
public:
    MaskedKeyFrames(CvxI* app, TkInt t);
    int NTrackerKey() const { return frames.Count(); }
    int GetTrackerKeyFrame(int i) const { return frames[i]; }
    int TrackerKeyIdx(int frame, int* insertAt) const;
    PoinT GetTrackerKeyFromIdx(int i, int raw) const;
    int GetTrackerKey(int frame, PoinT& p, int raw) const;

private:
    CvxI* app;
    TkInt tracker;
    Tab<int32_t> frames;
    Tab<PoinT> positions;
};
