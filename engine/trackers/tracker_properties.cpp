// The tracker facade's plain accessors: lists and ids, properties, colours,
// derived and world positions and the individual path.

#include "engine/phases/regular_phases.h"
#include "engine/prefs/color_prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_access.h"

namespace {

// Keeps tracker data in the scene store, addressed by class, tracker index and attribute through
// App(), so nothing is cached here and each accessor reads or writes the store directly. A few
// setters ask Unlocked first and skip the write on a tracker marked done. The derived values build
// on the plain ones: the shot comes through the tracker's object, the effective colour falls back
// to preferences, and world positions combine a seed or solved point with the object's motion. The
// per-object tracker lists repeat what each tracker's object attribute says and agree with it only
// after ChangedTrackerList has run. The polarity functions at the end are pure bit mappings that
// touch no store.
constexpr int kTk = kClassTracker;
// Colour preferences of the tracker states.
constexpr int kColorZWT = 114;
constexpr int kColorAuto = 115;
constexpr int kColorGolden = 10;
// Second view-flag word: show the alternate tracker colours.
constexpr int kTaffyAltColors = 0x100;
// Bit 4 of the axis-lock word, just above the four lock bits, so the two share one attribute and
// each setter must preserve the other's part.
constexpr int kPegged = 0x10;

}  // namespace

// Not a pure test: on a done tracker it also reports the lock to the application, so call it only
// when a write is really about to happen. The type, backward, mix zone and cliffhanger setters use
// it; gain, brightness and the other plain setters write regardless of the done flag.
int TrackerAccess::Unlocked(TkInt t) {
    if (!GetTrackerDone(t)) return 1;
    App().ReportLocked();
    return 0;
}

// ---- Counting and finding ----

int TrackerAccess::TNTracker() const { return App().GetCount(kTk); }

// Counts the object's stored list rather than scanning trackers, so it reflects the last rebuild
// of that list.
int TrackerAccess::NTracker(Pint o) const { return App().GetCount(kClassObject, o, kObjTrackers); }

TkInt TrackerAccess::Tracker(Pint o, int i) const {
    // Preset so that a read that delivers nothing yields -1 instead of an indeterminate index.
    int32_t t = -1;
    App().Get(kTypeInt, &t, sizeof t, kClassObject, o, kObjTrackers, i);
    return t;
}

RUID TrackerAccess::GetTrackerID(TkInt t) const { return App().GetRUID(kTk, t, kTkID); }
void TrackerAccess::SetTrackerID(TkInt t, RUID id) { App().SetRUID(id, kTk, t, kTkID); }

TkInt TrackerAccess::GetTrackerByID(RUID id) const { return App().FindIndexByRUID(id, kTk, kTkID); }

// Linear scan over all trackers of the scene, whatever their object. A null name is compared as
// the empty string, so it matches a tracker whose name is empty.
int TrackerAccess::TrackerNameExists(const char* name) const {
    RString n;
    for (TkInt t = 0, c = TNTracker(); t < c; t++) {
        GetTrackerName(t, n);
        if (n.Cmp(name ? name : "") == 0) return 1;
    }
    return 0;
}

// Rebuilds the per-object lists in two passes: empty them all, then file each tracker under its
// object. Trackers are visited in index order, so each list ends up ascending. With trackers 0, 1,
// 2 on objects 1, 0, 1, object 0 gets {1} and object 1 gets {0, 2}. Without the first pass old
// entries would remain and be duplicated.
void TrackerAccess::ChangedTrackerList() {
    CvxI& app = App();
    for (Pint o = 0, n = app.NObj(); o < n; o++) {
        int c = app.GetCount(kClassObject, o, kObjTrackers);
        if (c > 0) app.Delete(c, kClassObject, o, kObjTrackers, 0);
    }
    for (TkInt t = 0, n = TNTracker(); t < n; t++) {
        Pint o = GetTrackerObject(t);
        int32_t v = t;
        // The element index is the list's current count, read anew for each tracker, which makes
        // this write an append.
        app.Set(kTypeInt, &v, sizeof v, kClassObject, o, kObjTrackers,
                app.GetCount(kClassObject, o, kObjTrackers));
    }
}

// ---- Plain properties ----

void TrackerAccess::GetTrackerName(TkInt t, RString& out) const { App().GetRS(out, kTk, t, kTkName); }

char* TrackerAccess::GetTrackerName(TkInt t, char* buf, int size) const {
    // A null buffer is handed back as null; with a size of zero or less the buffer is returned
    // untouched, not even terminated.
    if (!buf) return buf;
    if (size > 0) {
        buf[0] = 0;
        App().GetS(buf, size, kTk, t, kTkName);
    }
    return buf;
}

void TrackerAccess::SetTrackerName(TkInt t, const char* name) {
    App().SetS(name ? name : "", kTk, t, kTkName);
}

int TrackerAccess::GetTrackerType(TkInt t) const { return App().GetI3F(kTk, t, kTkType); }
void TrackerAccess::SetTrackerType(TkInt t, int v) {
    if (Unlocked(t)) App().SetI(v, kTk, t, kTkType);
}

int TrackerAccess::GetTrackerBackward(TkInt t) const { return App().GetI3F(kTk, t, kTkBackward); }
void TrackerAccess::SetTrackerBackward(TkInt t, int v) {
    if (Unlocked(t)) App().SetI(v, kTk, t, kTkBackward);
}

double TrackerAccess::GetTrackerGain(TkInt t) const { return App().GetD(kTk, t, kTkGain); }
void TrackerAccess::SetTrackerGain(TkInt t, double v) { App().SetD(v, kTk, t, kTkGain); }
double TrackerAccess::GetTrackerBright(TkInt t) const { return App().GetD(kTk, t, kTkBright); }
void TrackerAccess::SetTrackerBright(TkInt t, double v) { App().SetD(v, kTk, t, kTkBright); }

Pint TrackerAccess::GetTrackerObject(TkInt t) const { return App().GetI3F(kTk, t, kTkObject); }
// Changes only the tracker's own attribute. NTracker and Tracker keep giving the old membership
// until ChangedTrackerList rebuilds the lists.
void TrackerAccess::SetTrackerObject(TkInt t, Pint o) { App().SetI(o, kTk, t, kTkObject); }

int TrackerAccess::GetTrackerDone(TkInt t) const { return App().GetI3F(kTk, t, kTkDone); }
void TrackerAccess::SetTrackerDone(TkInt t, int v) { App().SetI(v, kTk, t, kTkDone); }

// Sets the done flag and, whichever value is given, turns a tracker that is not yet golden into a
// golden one. The enable step runs while the flag still has its old value, before the tracker
// becomes locked.
void TrackerAccess::SetTrackerDoneFancily(TkInt t, int v) {
    if (v) EnforceTrackerEnable(t);
    SetTrackerDone(t, v);
    if (TrackerIsGolden(t)) return;
    SetTrackerGolden(t);
    // Only an exact (0, 0) counts as not set, so a search default chosen earlier survives.
    if (GetTrackerSearchDefault(t) == PoinT(0, 0)) SetTrackerSearchDefault(t, PoinT(0.015, 0.02));
}

int TrackerAccess::GetTrackerAutoKey(TkInt t) const { return App().GetI3F(kTk, t, kTkAutoKey); }
void TrackerAccess::SetTrackerAutoKey(TkInt t, int v) { App().SetI(v, kTk, t, kTkAutoKey); }

Vector TrackerAccess::GetTrackerSeedPos(TkInt t) const {
    Vector v;
    App().GetV(v, kTk, t, kTkSeedPos);
    return v;
}
void TrackerAccess::SetTrackerSeedPos(TkInt t, const Vector& p) { App().SetV(p, kTk, t, kTkSeedPos); }

int TrackerAccess::GetTrackerIsSeed(TkInt t) const { return App().GetI3F(kTk, t, kTkIsSeed); }
void TrackerAccess::SetTrackerIsSeed(TkInt t, int v) { App().SetI(v, kTk, t, kTkIsSeed); }

// The mask keeps the pegged bit out of the result: a stored word of 0x15 reads as 5, which locks x
// and z.
int TrackerAccess::GetTrackerAxisLock(TkInt t) const { return App().GetI3F(kTk, t, kTkAxisLock) & 0xF; }
void TrackerAccess::SetTrackerAxisLock(TkInt t, int v) {
    int w = App().GetI3F(kTk, t, kTkAxisLock);
    // Replaces the low four bits only. Storing 5 over 0x12 gives 0x15, so the pegged state is
    // kept.
    App().SetI((w & ~0xF) | (v & 0xF), kTk, t, kTkAxisLock);
}

int TrackerAccess::GetTrackerIsPegged(TkInt t) const {
    return (App().GetI3F(kTk, t, kTkAxisLock) & kPegged) ? 1 : 0;
}
void TrackerAccess::SetTrackerIsPegged(TkInt t, int v) {
    int w = App().GetI3F(kTk, t, kTkAxisLock);
    App().SetI(v ? (w | kPegged) : (w & ~kPegged), kTk, t, kTkAxisLock);
}

Vector TrackerAccess::GetTrackerSolvePos(TkInt t) const {
    Vector v;
    App().GetV(v, kTk, t, kTkSolvePos);
    return v;
}
// Writes the position and its state together. State 0 means unsolved, 2 means the position comes
// from the individual path per frame, and other values make GetPointWorldPos use this single
// point.
void TrackerAccess::SetTrackerSolvePos(TkInt t, const Vector& p, int state) {
    App().SetV(p, kTk, t, kTkSolvePos);
    App().SetI(state, kTk, t, kTkSolved);
}

int TrackerAccess::GetTrackerIsSolved(TkInt t) const { return App().GetI3F(kTk, t, kTkSolved); }
int TrackerAccess::GetTrackerIsIndividual(TkInt t) const { return GetTrackerIsSolved(t) == 2 ? 1 : 0; }
int TrackerAccess::GetTrackerWantFar(TkInt t) const { return App().GetI3F(kTk, t, kTkWantFar); }
void TrackerAccess::SetTrackerWantFar(TkInt t, int v) { App().SetI(v, kTk, t, kTkWantFar); }
double TrackerAccess::GetTrackerError(TkInt t) const { return App().GetD(kTk, t, kTkError); }
void TrackerAccess::SetTrackerError(TkInt t, double v) { App().SetD(v, kTk, t, kTkError); }
TkInt TrackerAccess::GetTrackerLink(TkInt t) const { return App().GetI3F(kTk, t, kTkLink); }
void TrackerAccess::SetTrackerLink(TkInt t, TkInt link) { App().SetI(link, kTk, t, kTkLink); }
double TrackerAccess::GetTrackerDist(TkInt t) const { return App().GetD(kTk, t, kTkDist); }
void TrackerAccess::SetTrackerDist(TkInt t, double v) { App().SetD(v, kTk, t, kTkDist); }

void TrackerAccess::GetTrackerBlipAndFrame(TkInt t, int& blip, int& frame) const {
    blip = App().GetI3F(kTk, t, kTkBlip);
    frame = App().GetI3F(kTk, t, kTkBlipFrame);
}
void TrackerAccess::SetTrackerBlipAndFrame(TkInt t, int blip, int frame) {
    App().SetI(blip, kTk, t, kTkBlip);
    App().SetI(frame, kTk, t, kTkBlipFrame);
}
// The golden state has no attribute of its own: a negative blip index is the mark.
int TrackerAccess::TrackerIsGolden(TkInt t) const { return App().GetI3F(kTk, t, kTkBlip) < 0 ? 1 : 0; }
// Overwrites both blip and frame, so the tracker's earlier blip reference is lost.
void TrackerAccess::SetTrackerGolden(TkInt t) { SetTrackerBlipAndFrame(t, -1, -1); }

int TrackerAccess::GetTrackerMixZone(TkInt t) const { return App().GetI3F(kTk, t, kTkMixZone); }
void TrackerAccess::SetTrackerMixZone(TkInt t, int v) {
    if (Unlocked(t)) App().SetI(v, kTk, t, kTkMixZone);
}

int TrackerAccess::GetTrackerExportable(TkInt t) const { return App().GetI3F(kTk, t, kTkExportable); }
void TrackerAccess::SetTrackerExportable(TkInt t, int v) { App().SetI(v, kTk, t, kTkExportable); }
int TrackerAccess::GetTrackerPrimColor(TkInt t) const { return App().GetI3F(kTk, t, kTkPrimColor); }
void TrackerAccess::SetTrackerPrimColor(TkInt t, int v) { App().SetI(v, kTk, t, kTkPrimColor); }
int TrackerAccess::IsTrackerShown(TkInt t) const { return App().GetI3F(kTk, t, kTkShown); }
void TrackerAccess::SetTrackerShown(TkInt t, int v) { App().SetI(v, kTk, t, kTkShown); }
int TrackerAccess::GetTrackerAxisPolarity(TkInt t) const { return App().GetI3F(kTk, t, kTkAxisPolarity); }
void TrackerAccess::SetTrackerAxisPolarity(TkInt t, int v) { App().SetI(v, kTk, t, kTkAxisPolarity); }
int TrackerAccess::GetTrackerGotFar(TkInt t) const { return App().GetI3F(kTk, t, kTkGotFar); }
void TrackerAccess::SetTrackerGotFar(TkInt t, int v) { App().SetI(v, kTk, t, kTkGotFar); }
int TrackerAccess::IsZWT(TkInt t) const { return App().GetI3F(kTk, t, kTkZWT); }
void TrackerAccess::SetIsZWT(TkInt t, int v) { App().SetI(v, kTk, t, kTkZWT); }
int TrackerAccess::GetTrackerAltColor(TkInt t) const { return App().GetI3F(kTk, t, kTkAltColor); }
void TrackerAccess::SetTrackerAltColor(TkInt t, int v) { App().SetI(v, kTk, t, kTkAltColor); }

// The view flag picks which of the two stored colours is meant, so the same tracker can answer
// differently after the flag is toggled.
int TrackerAccess::GetTrackerColor(TkInt t) const {
    return App().GetI3F(kTk, t, App().TestTAFFY(kTaffyAltColors) ? kTkAltColor : kTkPrimColor);
}
// Writes only the colour set currently in view; the other one keeps its value.
void TrackerAccess::SetTrackerColor(TkInt t, int colour) {
    App().SetI(colour, kTk, t, App().TestTAFFY(kTaffyAltColors) ? kTkAltColor : kTkPrimColor);
}

int TrackerAccess::GetTrackerCliffhanger(TkInt t) const { return App().GetI3F(kTk, t, kTkCliffhanger); }
void TrackerAccess::SetTrackerCliffhanger(TkInt t, int v) {
    if (Unlocked(t)) App().SetI(v, kTk, t, kTkCliffhanger);
}

void TrackerAccess::GetTrackerNNName(TkInt t, RString& out) const { App().GetRS(out, kTk, t, kTkNNName); }
void TrackerAccess::SetTrackerNNName(TkInt t, const char* name) {
    App().SetS(name ? name : "", kTk, t, kTkNNName);
}
double TrackerAccess::GetTrackerNNMinAmplitude(TkInt t) const {
    return App().GetD(kTk, t, kTkNNMinAmplitude);
}
void TrackerAccess::SetTrackerNNMinAmplitude(TkInt t, double v) { App().SetD(v, kTk, t, kTkNNMinAmplitude); }
double TrackerAccess::GetTrackerNNMinContrast(TkInt t) const { return App().GetD(kTk, t, kTkNNMinContrast); }
void TrackerAccess::SetTrackerNNMinContrast(TkInt t, double v) { App().SetD(v, kTk, t, kTkNNMinContrast); }
double TrackerAccess::GetTrackerNNSearchFraction(TkInt t) const {
    return App().GetD(kTk, t, kTkNNSearchFraction);
}
void TrackerAccess::SetTrackerNNSearchFraction(TkInt t, double v) {
    App().SetD(v, kTk, t, kTkNNSearchFraction);
}
double TrackerAccess::GetTrackerNNSpotReduction(TkInt t) const {
    return App().GetD(kTk, t, kTkNNSpotReduction);
}
void TrackerAccess::SetTrackerNNSpotReduction(TkInt t, double v) {
    App().SetD(v, kTk, t, kTkNNSpotReduction);
}

// ---- Derived values ----

ShInt TrackerAccess::GetTrackerShot(TkInt t) const { return App().GetObjShot(GetTrackerObject(t)); }
double TrackerAccess::GetTrackerShotAspect(TkInt t) const { return App().GetShotAspect(GetTrackerShot(t)); }

// A solved tracker answers with what the solve made of it, an unsolved one with what was
// requested.
int TrackerAccess::GetTrackerNetFar(TkInt t) const {
    return GetTrackerIsSolved(t) ? GetTrackerGotFar(t) : GetTrackerWantFar(t);
}

// ZWT takes precedence, so the golden state matters only for the other trackers.
int TrackerAccess::GetTrackerDefaultColor(int zwt, int notGolden) const {
    if (zwt) return ColorPref(kColorZWT);
    return ColorPref(notGolden ? kColorAuto : kColorGolden);
}

int TrackerAccess::GetTrackerEffColor(TkInt t) const {
    int c = GetTrackerColor(t);
    // The unset value is an ordinary number in the colour attribute, so a tracker given exactly
    // that colour is treated as having none.
    if (c != kTrackerColorUnset) return c;
    return GetTrackerDefaultColor(IsZWT(t), !TrackerIsGolden(t));
}

// Gives the seed position, but for a tracker in solved state 1 that is not a seed the unlocked
// axes come from the solve. With seed (1, 2, 3), solved point (4, 5, 6) and lock 1, only x is held
// and the result is (1, 5, 6).
Vector TrackerAccess::GetTrackerSeedDispPos(TkInt t) const {
    Vector p = GetTrackerSeedPos(t);
    int lock = GetTrackerAxisLock(t);
    // With all three axes locked there is nothing to replace. State 2 is left out too, so such
    // trackers show the plain seed.
    if (lock != 7 && !GetTrackerIsSeed(t) && GetTrackerIsSolved(t) == 1) {
        Vector s = GetTrackerSolvePos(t);
        for (int a = 0; a < 3; a++)
            if (!(lock & (1 << a))) p[a] = s[a];
    }
    return p;
}

// A far point is shifted by the object's path position without any rotation, and that test comes
// first, so it applies to camera objects too. Otherwise a moving object's point goes through its
// full transform, and a camera's point is already in world coordinates. The result is always 1.
int TrackerAccess::GetSeedWorldPos(TkInt t, int frame, Vector& out) {
    CvxI& app = App();
    out = GetTrackerSeedDispPos(t);
    Pint o = GetTrackerObject(t);
    if (GetTrackerWantFar(t))
        out += app.GetObjTransPos(o, frame, kPathSolvedOrSeed);
    else if (!app.GetObjIsCamera(o))
        out = out * app.GetObjTrans(o, frame);
    return 1;
}

// Undoes GetSeedWorldPos with the same tests in the same order, so the two must be changed
// together. Reading back can still differ on a solved tracker that is not a seed, because there
// the getter substitutes solved coordinates on unlocked axes.
void TrackerAccess::SetSeedWorldPos(TkInt t, int frame, const Vector& p) {
    CvxI& app = App();
    Vector s = p;
    Pint o = GetTrackerObject(t);
    if (GetTrackerWantFar(t))
        s -= app.GetObjTransPos(o, frame, kPathSolvedOrSeed);
    else if (!app.GetObjIsCamera(o))
        s = s * app.GetObjTrans(o, frame).Inv();
    SetTrackerSeedPos(t, s);
}

// Returns 0 and leaves out untouched when the tracker is unsolved or its individual path has no
// point at this frame. Far handling follows the solve's result here, while the seed functions
// follow the request.
int TrackerAccess::GetPointWorldPos(TkInt t, int frame, Vector& out) {
    CvxI& app = App();
    switch (GetTrackerIsSolved(t)) {
        case 0:
            return 0;
        case 2: {
            Vector p;
            if (!GetTrackerIndividualPath(t, frame, &p)) return 0;
            // Path points are used as they are, with no object transform applied.
            out = p;
            return 1;
        }
        default:
            break;
    }
    Vector p = GetTrackerSolvePos(t);
    Pint o = GetTrackerObject(t);
    if (GetTrackerGotFar(t))
        p += app.GetObjTransPos(o, frame, kPathSolvedOrSeed);
    else if (!app.GetObjIsCamera(o))
        p = p * app.GetObjTrans(o, frame);
    out = p;
    return 1;
}

// ---- Individual path ----

int TrackerAccess::GetTrackerIndividualPathLength(TkInt t) const { return App().GetCount(kTk, t, kTkPath); }

void TrackerAccess::ClearTrackerIndividualPath(TkInt t) {
    int n = GetTrackerIndividualPathLength(t);
    if (n > 0) App().Delete(n, kTk, t, kTkPath, 0);
}

// Returns the point's flag, where 0 means no point. A frame outside the path gives 0 and sets out
// to the origin, so check the result before using the position. Pass a null out to ask for the
// flag alone.
int TrackerAccess::GetTrackerIndividualPath(TkInt t, int frame, Vector* out) const {
    TrackPathPoint pt{};
    if (frame >= 0 && frame < GetTrackerIndividualPathLength(t))
        App().Get(kTypeFlaggedFVector, &pt, sizeof pt, kTk, t, kTkPath, frame);
    if (out) *out = Vector(pt.x, pt.y, pt.z);
    return pt.flag;
}

void TrackerAccess::SetTrackerIndividualPath(TkInt t, int frame, const Vector& p, int flag) {
    if (frame < 0) return;
    // The store element holds floats, so double precision is lost here; the casts are needed
    // because brace initialisation rejects implicit narrowing.
    TrackPathPoint pt{flag, static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)};
    App().Set(kTypeFlaggedFVector, &pt, sizeof pt, kTk, t, kTkPath, frame);
}

void TrackerAccess::CalcTrackerIndividualPath(TkInt t) {
    PassThruPhase* p = NewPassThru(&App());
    // The phase object does the calculation; it is owned here and lives just for this one call.
    p->CalcTrackerIndividualPath(t);
    delete p;
}

// ---- Axis polarity ----

namespace {

// Moves the y and z bits of a polarity word by a table {0x2, 0x20, 0x4, 0x40}
// -> to[4]; of a pair of opposite bits both set, only the positive one counts.
int SwizzlePolarity(int flags, const int to[4]) {
    // Opposite bits of an axis sit side by side, which the i ^ 1 test relies on; every target
    // table must follow this same order.
    static constexpr int kFrom[4] = {0x2, 0x20, 0x4, 0x40};
    // The x bits pass through unchanged, even when both are set. Bits outside the three axis pairs
    // are dropped.
    int out = flags & 0x11;
    for (int i = 0; i < 4; i++) {
        if (!(flags & kFrom[i])) continue;
        // Index i ^ 1 is the opposite bit of the same axis.
        if ((i & 1) && (flags & kFrom[i ^ 1])) continue;
        out |= to[i];
    }
    return out;
}

}  // namespace

// Mode 1 swaps y and z and flips the sign of the old z; mode 2 only swaps them. In mode 1, 0x42
// becomes 0x6: 0x2 moves to 0x4 and 0x40 moves to 0x2. Any other mode returns the word as given,
// without resolving opposite bits.
int SwizzlePolarityFromUI(int flags, int mode) {
    static constexpr int kMode1[4] = {0x4, 0x40, 0x20, 0x2};
    static constexpr int kMode2[4] = {0x4, 0x40, 0x2, 0x20};
    if (mode == 1) return SwizzlePolarity(flags, kMode1);
    if (mode == 2) return SwizzlePolarity(flags, kMode2);
    return flags;
}

// Inverse of SwizzlePolarityFromUI for words with at most one y and one z bit: in mode 1, 0x6
// returns to 0x42. If both signs of y or z are set, the negative one is lost on the way and cannot
// be restored.
int SwizzlePolarityToUI(int flags, int mode) {
    static constexpr int kMode1[4] = {0x40, 0x4, 0x2, 0x20};
    // The same table as in the other direction, since a plain swap is its own inverse; mode 1
    // flips a sign and therefore needs a different table each way.
    static constexpr int kMode2[4] = {0x4, 0x40, 0x2, 0x20};
    if (mode == 1) return SwizzlePolarity(flags, kMode1);
    if (mode == 2) return SwizzlePolarity(flags, kMode2);
    return flags;
}
