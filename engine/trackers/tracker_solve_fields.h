#pragma once
// The tracker fields the solver and the phases read and write beside those of
// tracker_fields.h: distance constraint, pegging, polarity, error, weight
// keys, far and zero-weighted flags, and the stereo counterpart.
//
// These belong with TrackerAccess; they are free functions here until the
// tracker facade is built, which takes them over as members.

#include "engine/platform/transform.h"
#include "engine/scene/handles.h"
#include "engine/scene/ruid.h"

class CvxI;

// Tracker attributes beside those of TrackerAttr.
enum : int {
    kTkWeight = 29,    // key list of solve weights
    kTkPolarity = 34,  // bit i: axis i positive, bit i + 4: negative
};
// Bit of the lock word (attribute 19) that pegs the tracker.
constexpr int kTkPegged = 16;

// -1 when no tracker has the id.
TkInt GetTrackerByID(const CvxI& app, RUID id);
double GetTrackerDist(const CvxI& app, TkInt t);
void SetTrackerDist(CvxI& app, TkInt t, double v);
int GetTrackerIsPegged(const CvxI& app, TkInt t);
int GetTrackerAxisPolarity(const CvxI& app, TkInt t);
// Replaces the axis bits (low four) of the lock word; the others stay.
void SetTrackerAxisLock(CvxI& app, TkInt t, int bits);
double GetTrackerError(const CvxI& app, TkInt t);
void SetTrackerError(CvxI& app, TkInt t, double v);
void SetTrackerWantFar(CvxI& app, TkInt t, int v);
void SetTrackerGotFar(CvxI& app, TkInt t, int v);
void SetIsZWT(CvxI& app, TkInt t, int v);
// Weight keys (attribute 29): the weight interpolated at the frame; 1 when the
// tracker has no weight list at all.
double GetTrackerWeight(CvxI& app, TkInt t, int frame);
int IsTrackerWeightAnimated(CvxI& app, TkInt t);
// Index of the weight key on the frame, -1 when none.
int TrackerWeightKeyIdx(CvxI& app, TkInt t, int frame);
// Multiplies the value of every weight key by factor.
void ChopTrackerWeight(CvxI& app, TkInt t, double factor);
// Empties the individual path (attribute 31).
void ClearTrackerIndividualPath(CvxI& app, TkInt t);
// The tracker's counterpart on the other camera of its stereo pair: the
// tracker it links to there, or one there that links to it; -1 when none.
TkInt OppiTracker(const CvxI& app, TkInt t);
// Deselects every tracker of the active object.
void ClearTrackerSelection(CvxI& app);
