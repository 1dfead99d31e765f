#pragma once
// The plain tracker accessors (node class 2) that the scene operations use:
// names, flags, colours, seed and solved positions, links, individual paths,
// history and the derived world positions. Every call reads or writes the
// store at that moment.
//
// These belong with TrackerAccess; they are free functions here until the
// tracker facade is built, which takes them over as members. Indices are not
// tested: callers pass trackers that exist.

#include <cstdint>

#include "engine/platform/rstring.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"
#include "engine/scene/ruid.h"

class CvxI;

// Tracker attributes (node class 2).
enum TrackerAttr : int {
    kTkName = 0,
    kTkEnable = 1,
    kTkKeys = 2,
    kTkHistory = 3,
    kTkBackward = 9,
    kTkSelected = 12,
    kTkObject = 13,
    kTkDone = 14,
    kTkID = 16,
    kTkSeedPos = 17,
    kTkIsSeed = 18,
    kTkAxisLock = 19,
    kTkSolvePos = 20,
    kTkSolved = 21,
    kTkWantFar = 22,
    kTkError = 23,
    kTkLink = 24,
    kTkDist = 25,
    kTkBlip = 26,
    kTkBlipFrame = 27,
    kTkExportable = 30,
    kTkPath = 31,
    kTkPrimColor = 32,
    kTkShown = 33,
    kTkGotFar = 35,
    kTkZWT = 36,
    kTkOffset = 37,
    kTkOffsetActive = 38,
    kTkAltColor = 39,
};

// History status bits (first word of a history entry).
enum : int {
    kTrackProcessed = 0x1,
    kTrackEnabled = 0x2,
    kTrackValid = 0x4,
    kTrackKeyed = 0x8,
    kTrackValidOff = 0x40,  // only in values read back
};

// One history entry (store type 9, 16 bytes).
struct TrackHist {
    uint32_t status;
    float u, v;
    float fom;
};
static_assert(sizeof(TrackHist) == 16, "history entries are 16-byte store elements");

// One individual path point (store type 19, 16 bytes): flag 0 none,
// 1 interpolated, 2 solved.
struct TrackPathPoint {
    int32_t flag;
    float x, y, z;
};
static_assert(sizeof(TrackPathPoint) == 16, "path points are 16-byte store elements");

// The stored colour that means "no colour set".
constexpr int kTrackerColorUnset = 0x818283;

// ---- Lists ----
// The object's tracker list (object attribute 8).
int NTracker(const CvxI& app, Pint o);
TkInt Tracker(const CvxI& app, Pint o, int i);
// Rebuilds every object's tracker list from the trackers' owners.
void ChangedTrackerList(CvxI& app);
RUID GetTrackerID(const CvxI& app, TkInt t);

// ---- Names and display ----
void GetTrackerName(const CvxI& app, TkInt t, RString& out);
// Copies at most size bytes (cut to fit, always terminated when size > 0); returns buf.
char* GetTrackerName(const CvxI& app, TkInt t, char* buf, int size);
void SetTrackerName(CvxI& app, TkInt t, const char* name);
// The primary colour, or the alternate one while the second view-flag
// word has bit 0x100.
int GetTrackerColor(const CvxI& app, TkInt t);
void SetTrackerColor(CvxI& app, TkInt t, int colour);
// The stored colour, or when unset the colour preference of the tracker's
// state: 114 zero-weighted, 115 not golden, else 10.
int GetTrackerEffColor(const CvxI& app, TkInt t);
int IsTrackerShown(const CvxI& app, TkInt t);
void SetTrackerShown(CvxI& app, TkInt t, int v);
int GetTrackerExportable(const CvxI& app, TkInt t);
void SetTrackerExportable(CvxI& app, TkInt t, int v);

// ---- Selection ----
int IsSelected(const CvxI& app, TkInt t);
// Writes the flag, drops the single selection record and announces it.
void SetSelected(CvxI& app, TkInt t, int v);
// The selected trackers of the active object, in its list order.
int NSelected(const CvxI& app);
TkInt Selected(const CvxI& app, int i);
void MustReloadSelection(CvxI& app);
// Re-pairs the per-tracker caches with the trackers after indices changed.
// LATER: no per-tracker caches are built yet, so there is nothing to re-pair.
void ReloadTrackers(CvxI& app);

// ---- Relations and state ----
Pint GetTrackerObject(const CvxI& app, TkInt t);
ShInt GetTrackerShot(const CvxI& app, TkInt t);
int GetTrackerBackward(const CvxI& app, TkInt t);
int GetTrackerDone(const CvxI& app, TkInt t);
int TrackerIsGolden(const CvxI& app, TkInt t);
// Bits 0-3 of attribute 19 (7: all three axes locked).
int GetTrackerAxisLock(const CvxI& app, TkInt t);
TkInt GetTrackerLink(const CvxI& app, TkInt t);
void SetTrackerLink(CvxI& app, TkInt t, TkInt link);
int GetTrackerIsSolved(const CvxI& app, TkInt t);
int GetTrackerWantFar(const CvxI& app, TkInt t);
int GetTrackerGotFar(const CvxI& app, TkInt t);
// Got far when solved, else want far.
int GetTrackerNetFar(const CvxI& app, TkInt t);
int IsZWT(const CvxI& app, TkInt t);
int GetTrackerIsSeed(const CvxI& app, TkInt t);

// ---- Positions ----
Vector GetTrackerSeedPos(const CvxI& app, TkInt t);
void SetTrackerSeedPos(CvxI& app, TkInt t, const Vector& p);
Vector GetTrackerSolvePos(const CvxI& app, TkInt t);
// Writes the position, then the solve state.
void SetTrackerSolvePos(CvxI& app, TkInt t, const Vector& p, int state);
// The seed with each unlocked axis taken from the solve, for a tracker
// that is solved (state 1), not a seed and not locked on all axes.
Vector GetTrackerSeedDispPos(const CvxI& app, TkInt t);
// The displayed seed in world space at the frame; always 1.
int GetSeedWorldPos(CvxI& app, TkInt t, int frame, Vector& out);
// The solved position in world space at the frame; 0 (out untouched)
// when there is none.
int GetPointWorldPos(CvxI& app, TkInt t, int frame, Vector& out);
int GetTrackerIndividualPathLength(const CvxI& app, TkInt t);
// The path flag of the frame (0 past the end) and, when out is not null,
// its position.
int GetTrackerIndividualPath(const CvxI& app, TkInt t, int frame, Vector* out);
void SetTrackerIndividualPath(CvxI& app, TkInt t, int frame, const Vector& p, int flag);

// ---- Per-frame channels ----
int GetTrackerEnable(const CvxI& app, TkInt t, int frame);
int GetTrackerOffsetActive(const CvxI& app, TkInt t, int frame);
PoinT GetTrackerOffset(const CvxI& app, TkInt t, int frame);
// The frame's tracked position (plus the offset unless raw) and figure of
// merit; the status folded with the enable state unless the tracker is
// locked.
int GetTrackerHistory(const CvxI& app, TkInt t, int frame, PoinT& uv, double& fom, int raw);
