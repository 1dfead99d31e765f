#pragma once
// RotoAccess and FlexAccess: the typed facades over roto splines (node
// classes 8 and 9, laid out in roto_splines.h) and over flexes and 2-D curves
// (classes 11-13). Data-less facets of CvxI: every operation works on the
// engine object's store, inside the caller's undo transaction.
//
// A done spline refuses every edit of its points, corners and enable keys
// (CvxI::ReportLocked); its name, flags, object and shot can still be set.

#include <cstdint>

#include "engine/platform/rstring.h"
#include "engine/platform/transform.h"
#include "engine/roto/flex_access.h"
#include "engine/scene/handles.h"

class CvxI;
class ImgBuffer;
struct BITMAPINFOHEADER;

class RotoAccess {
public:
    // ---- Counts and fields ----
    int TNSpline() const;
    int NSplinePt(Spline s) const;
    void GetSplineName(Spline s, RString& out) const;
    // At most size bytes with the terminating NUL; 1 when it fitted whole.
    int GetSplineName(Spline s, char* out, int size) const;
    void SetSplineName(Spline s, const char* name);
    int GetSplineVisible(Spline s) const;
    void SetSplineVisible(Spline s, int v);
    int GetSplineDone(Spline s) const;
    void SetSplineDone(Spline s, int v);
    // As stored; 0x818283 stands for the preference colour.
    int GetSplineColor(Spline s) const;
    void SetSplineColor(Spline s, int colour);
    int GetSplineInverted(Spline s) const;
    void SetSplineInverted(Spline s, int v);
    int GetSplineIgnored(Spline s) const;
    void SetSplineIgnored(Spline s, int v);
    Pint GetSplineObj(Spline s) const;
    // Also raises the splines-changed flag.
    void SetSplineObj(Spline s, Pint obj);
    ShInt GetSplineShot(Spline s) const;
    // Leaves the shots' spline lists alone (ReparentSpline moves it).
    void SetSplineShot(Spline s, ShInt shot);
    int64_t GetSplineID(Spline s) const;
    // The aspect of the spline's shot; 1.0 for a negative shot.
    double GetSplineAspect(Spline s) const;

    // ---- Point flags ----
    // A point past the corner list reads as a corner.
    int GetSplinePtIsCorner(Spline s, int pt) const;
    void SetSplinePtCorner(Spline s, int pt, int corner);
    int GetSplinePtSelected(Spline s, int pt) const;
    void SetSplinePtSelected(Spline s, int pt, int selected);

    // ---- Point keys ----
    // The point at the frame (a frame at or past the end of its list reads
    // the last key): as stored when local is nonzero, else absolute.
    PoinT GetSplinePtPos(Spline s, int pt, int frame, int local) const;
    // Keys the point at the frame; p is absolute unless local is nonzero.
    void SetSplinePtPos(Spline s, int pt, int frame, const PoinT& p, int recalc, int local);
    int IsSplinePtKeyed(Spline s, int pt, int frame) const;
    // Clears the key (the position stays) and re-interpolates the point.
    void KillSplineKey(Spline s, int pt, int frame);
    // Makes every point a key at the frame without moving it.
    void KeyAllSplinePts(Spline s, int frame);
    // Fills every frame of the point that is not keyed by linear
    // interpolation between the keyed frames of its stored values (constant
    // outside them; 0 when none is keyed). Raises the splines-changed flag.
    void RecalcRotoSpline(Spline s, int pt);

    // ---- Points ----
    // Appends a point without keys; its number, or -1 on a done spline or
    // when the store cannot take it whole (the spline then as it was).
    int AddSplinePt(Spline s);
    // Inserts a point after outline point floor(t), on the curve at control
    // fraction t at every key frame of that point; the new point's number, or
    // -1 when refused (done spline, floor(t) not an outline point, or no
    // memory for an outline or a write: the spline then as it was).
    int AddSplinePt(Spline s, double t);
    // Points 0 and 1 cannot be removed.
    void KillSplinePt(Spline s, int pt);

    // ---- Enable channel ----
    int GetSplineEnable(Spline s, int frame) const;
    void SetSplineEnable(Spline s, int frame, int on);
    // The index of an enable key exactly at the frame, else negative.
    int SplineEnableKeyIdx(Spline s, int frame) const;
    // flags 8: every key; 4: the key at the frame (or the first after it)
    // and every later one; neither: the key exactly at the frame. 1 when a
    // key went.
    int DeleteSplineEnableKey(Spline s, int frame, int flags);
    // 1 when the enable channel or any point has a key exactly at the frame.
    int IsSplineKeyed(Spline s, int frame) const;

    // ---- Whole splines ----
    // A new spline on the shot (negative: none, aspect 1), appended to its
    // list. Mode 0: the two handles only; 1: a rectangle over the whole image;
    // 2: a rectangle with a and b as opposite corners; 3: a circle whose
    // diameter runs from b to a; other modes six zero points.
    Spline NewSpline(ShInt shot, int mode, const PoinT* a, const PoinT* b);
    // A deep copy with a new id and name, appended to its shot's list; -1 for
    // no such spline.
    Spline CloneSpline(Spline s);
    // Deletes the spline (later ones move down one), drops it from every
    // shot's list, lowers the later references and clears the key selection.
    void KillSpline(Spline s);
    // Moves the spline to the end of another shot's list.
    void ReparentSpline(Spline s, ShInt shot);
    // After a move to another shot: a camera object becomes that shot's
    // camera, a moving object its stereo counterpart (-1 when none).
    void AdjustSplineObject(Spline s);
    // Called after the shot's aspect changed from previousAspect: stretches
    // every keyed outline point of the shot's splines horizontally about the
    // image centre by the ratio of the aspects. The handles keep their values.
    void ShotAspectChanging(ShInt shot, double previousAspect);
    // The outline point at control fraction t, or at fraction t of the
    // control polygon's length when byLength is nonzero. (0, 0) with *failed
    // set when memory runs out for the outline.
    PoinT GetSplineCurvePos(Spline s, int frame, double t, int byLength, int* failed = nullptr);

    // ---- Selection and change flag ----
    // A spline of 0 or more also clears the item selection; -1 deselects.
    void SelectSpline(Spline s);
    // -1 when the stored one is not a spline.
    Spline SelectedSpline() const;
    // Writes only a value that differs (no undo step for a repeat).
    void SetSplinesChanged(int v);
    int HaveSplinesChanged() const;

    // ---- Masks (roto_partition.cpp, roto_mask.cpp) ----
    // Which object a position belongs to: the last listed spline of the
    // object's shot that is enabled, not ignored and contains the point
    // decides; where none does (or its object is -2) the shot's alpha does
    // when the shot is alpha-sensitive.

    // 1 when p (x and y from -1 to 1) belongs to the object at the frame; 0
    // (logged) when memory runs out for an outline.
    int IsInsideActiveRegion(Pint obj, int frame, const PoinT& p);
    // Sets the object of every blip of the frames first .. last that the shot
    // does not skip. 0 (logged) when a frame could not be partitioned for
    // want of memory: its blips are left as they were.
    int Partition(ShInt shot, int first, int last);
    // Writes the object's region at the frame into the image's alpha plane
    // (grey 0) or as grey pixels: 255 inside, 0 outside, by pixel centre.
    // 0 (the image untouched, logged) when there is no image or memory runs
    // out for an outline.
    int SetRotoAlpha(Pint obj, int frame, ImgBuffer* image, int grey);
    // A copy (malloc; the caller frees it) of the bottom-up 24- or 32-bit
    // bitmap with every pixel the object does not own tinted by a two-colour
    // checkerboard; opacity 256 paints the tint solid. Null on a bad header
    // or when memory runs out.
    unsigned char* OverlayRotoMask(Pint obj, int frame, int opacity, const BITMAPINFOHEADER* header,
                                   const unsigned char* pixels);
    // 1 when the shot's only spline is the full-frame rectangle of its camera,
    // enabled throughout, at every frame of the shot.
    int IsDefaultSpline(ShInt shot);

private:
    CvxI& App();
    const CvxI& App() const;
};
