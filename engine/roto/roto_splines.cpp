/*
 * Keeps roto splines in the scene store and provides the edits on them: points and their per-frame
 * keys, flags, the enable channel, and each spline's place in its shot's list. A spline's fields
 * and its point keys lie in two tables under the same index, so creating, cloning and deleting
 * must treat both alike. Points 0 and 1 are handles that place, turn and scale the outline points
 * from 2 on, whose keys are stored relative to them. Edits to keys go through KeyPoint and Refill,
 * which rewrites the frames between keyed ones and raises the change flag. Point edits are refused
 * once a spline is marked done.
 */
#include "engine/roto/roto_splines.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/platform/loggia.h"
#include "engine/platform/spline.h"
#include "engine/roto/roto_access.h"
#include "engine/roto/spliney.h"
#include "engine/scene/bin_accessor.h"
#include "engine/scene/thing.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/node.h"

namespace {

constexpr int kSpl = kClassSpline;
constexpr int kKeys = kClassSplineKey;
// The top bit is the on state and the low 31 bits are the frame, here 0.
constexpr int32_t kEnableOnFromZero = static_cast<int32_t>(0x80000000u);
constexpr double kOutlineTolerance = 0.001;

// The key is cleared first, so a read that delivers nothing yields an unkeyed key at 0, 0 and not
// stray memory.
RotoKey ReadKey(const CvxI& app, Spline s, int pt, int frame) {
    RotoKey k;
    std::memset(&k, 0, sizeof k);
    app.Get(kTypeRotokey, &k, sizeof k, kKeys, s, pt, frame);
    return k;
}

// The key that holds at the frame: past the list's end its last key; before
// frame 0 its first.
RotoKey KeyAt(const CvxI& app, Spline s, int pt, int frame) {
    const int n = app.GetCount(kKeys, s, pt);
    if (n <= 0) return ReadKey(app, s, pt, 0);
    return ReadKey(app, s, pt, std::min(std::max(frame, 0), n - 1));
}

// Key lists and enable channels hold frames from 0: a store path ending in a
// negative sub-index names the whole list (a write would replace it by one
// key), and an enable key word keeps only 31 bits of its frame.
bool RefuseFrame(const char* op, int frame) {
    if (frame >= 0) return false;
    RString text;
    text.SPrintf("%s: frame %d is before the first frame", op, frame);
    if (loggia) loggia->ReportLogged(text);
    return true;
}

bool WriteKey(CvxI& app, Spline s, int pt, int frame, const RotoKey& k) {
    return app.Set(kTypeRotokey, &k, sizeof k, kKeys, s, pt, frame) != 0;
}

// RecalcRotoSpline: false when a fill could not be written (or worked out
// for lack of memory), some frames then holding what they held.
bool Refill(CvxI& app, Spline s, int pt) {
    // Raised before any key is looked at, so the flag is set even when the fill fails part way.
    app.SetSplinesChanged(1);
    const int n = app.GetCount(kKeys, s, pt);
    Tab<double> frames, xs, ys;
    // The keyed entries are gathered before anything is written. Filled entries keep keyed 0, so
    // an earlier fill is never taken for a source and can be worked out again.
    for (int f = 0; f < n; f++) {
        const RotoKey k = ReadKey(app, s, pt, f);
        if (!k.keyed) continue;
        if (frames.Append(f) < 0 || xs.Append(k.x) < 0 || ys.Append(k.y) < 0) return false;
    }
    const int keys = frames.Count();
    for (int f = 0; f < n; f++) {
        const RotoKey k = ReadKey(app, s, pt, f);
        if (k.keyed) continue;
        const RotoKey filled{0, static_cast<float>(linerp(frames.Addr(0), xs.Addr(0), keys, f)),
                             static_cast<float>(linerp(frames.Addr(0), ys.Addr(0), keys, f))};
        // An entry that already holds its value is not written, so refilling an unchanged point
        // adds no writes to the store.
        if ((filled.x != k.x || filled.y != k.y) && !WriteKey(app, s, pt, f, filled)) return false;
    }
    return true;
}

// SetSplinePtPos past its lock and frame checks: false when the key or a
// fill could not be written.
bool KeyPoint(CvxI& app, Spline s, int pt, int frame, const PoinT& p, int recalc, int local) {
    double x = p.x, y = p.y;
    if (!local && pt >= 1) {
        const PoinT p0 = app.GetSplinePtPos(s, 0, frame, 0);
        if (pt == 1) {
            x = p.x - p0.x;
            y = p.y - p0.y;
        } else {
            const PoinT p1 = app.GetSplinePtPos(s, 1, frame, 0);
            const double ux = p1.x - p0.x, uy = p1.y - p0.y, dx = p.x - p0.x, dy = p.y - p0.y;
            const double len = std::sqrt(ux * ux + uy * uy);
            // Coinciding handles put the outline on point 0 whatever the
            // stored value: the point keeps the value that holds at the frame,
            // so that keying it there changes no frame and the shape returns
            // when the handles part.
            if (len > 0) {
                // Projects onto the handle direction and its perpendicular, in units of the handle
                // length, hence the two divisions. With point 0 at (1, 1), point 1 at (3, 1) and p
                // at (1, 3), u is (2, 0) and d is (0, 2), which stores (0, 1).
                x = (ux * dx + uy * dy) / len / len;
                y = (ux * dy - uy * dx) / len / len;
            } else {
                const RotoKey held = KeyAt(app, s, pt, frame);
                x = held.x;
                y = held.y;
            }
        }
    }
    const RotoKey k{1, static_cast<float>(x), static_cast<float>(y)};
    if (!WriteKey(app, s, pt, frame, k)) return false;
    return !recalc || Refill(app, s, pt);
}

// The outline point at control fraction t of point d. A point left out of the
// frame's outline for repeating its predecessor starts that one's interval;
// one left out for closing onto the first point has an interval of no length.
PoinT PointAfter(const CvxI& app, const Spliney& outline, Spline s, int d, double t, int frame) {
    const Tab<int>& sources = outline.Sources();
    int held = -1, heldAt = -1;
    for (int i = 0; i < sources.Count(); i++) {
        if (sources[i] == d) return outline.CumPt(t);
        if (sources[i] < d && sources[i] > held) held = sources[i], heldAt = i;
    }
    const PoinT p = app.GetSplinePtPos(s, d, frame, 0);
    if (heldAt >= 0) {
        const PoinT& c = outline.Controls()[heldAt];
        // Only a point lying exactly on the kept one counts as its repeat. If point 4 was dropped
        // for repeating 3, a t of 4.25 is read at 3.25. Otherwise the interval has no length and
        // the point itself is the answer.
        if (c.x == p.x && c.y == p.y) return outline.CumPt(held + (t - d));
    }
    return p;
}

// The first "Spline%d" that no spline in [0, below) other than skip is named.
void FreeName(const CvxI& app, Spline below, Spline skip, RString& name) {
    RString other;
    for (int k = 1;; k++) {
        name.SPrintf("Spline%d", k);
        bool taken = false;
        for (Spline i = 0; i < below && !taken; i++) {
            if (i == skip) continue;
            app.GetRS(other, kSpl, i, kSplineName);
            taken = std::strcmp(other, name) == 0;
        }
        if (!taken) return;
    }
}

}  // namespace

// The cast is unchecked: a RotoAccess must only ever exist as the base part of a CvxI.
CvxI& RotoAccess::App() { return static_cast<CvxI&>(*this); }
const CvxI& RotoAccess::App() const { return static_cast<const CvxI&>(*this); }

// ---- Counts and fields ----

int RotoAccess::TNSpline() const { return App().GetCount(kSpl); }
// Includes the two handles, so a four-cornered outline counts 6 and its points are 2 to 5.
int RotoAccess::NSplinePt(Spline s) const { return App().GetCount(kKeys, s); }

void RotoAccess::GetSplineName(Spline s, RString& out) const { App().GetRS(out, kSpl, s, kSplineName); }
int RotoAccess::GetSplineName(Spline s, char* out, int size) const {
    return App().GetS(out, size, kSpl, s, kSplineName);
}
void RotoAccess::SetSplineName(Spline s, const char* name) {
    App().SetS(name ? name : "", kSpl, s, kSplineName);
}

int RotoAccess::GetSplineVisible(Spline s) const { return App().GetI(kSpl, s, kSplineVisible); }
void RotoAccess::SetSplineVisible(Spline s, int v) { App().SetI(v, kSpl, s, kSplineVisible); }
int RotoAccess::GetSplineDone(Spline s) const { return App().GetI(kSpl, s, kSplineDone); }
void RotoAccess::SetSplineDone(Spline s, int v) { App().SetI(v, kSpl, s, kSplineDone); }
int RotoAccess::GetSplineColor(Spline s) const { return App().GetI(kSpl, s, kSplineColor); }
void RotoAccess::SetSplineColor(Spline s, int colour) { App().SetI(colour, kSpl, s, kSplineColor); }
int RotoAccess::GetSplineInverted(Spline s) const { return App().GetI(kSpl, s, kSplineInverted); }
void RotoAccess::SetSplineInverted(Spline s, int v) { App().SetI(v, kSpl, s, kSplineInverted); }
int RotoAccess::GetSplineIgnored(Spline s) const { return App().GetI(kSpl, s, kSplineIgnored); }
void RotoAccess::SetSplineIgnored(Spline s, int v) { App().SetI(v, kSpl, s, kSplineIgnored); }

Pint RotoAccess::GetSplineObj(Spline s) const { return App().GetI(kSpl, s, kSplineObject); }
// Partition hands out blips by owner, so a new owner raises the change flag.
void RotoAccess::SetSplineObj(Spline s, Pint obj) {
    SetSplinesChanged(1);
    App().SetI(obj, kSpl, s, kSplineObject);
}

ShInt RotoAccess::GetSplineShot(Spline s) const { return App().GetI(kSpl, s, kSplineShot); }
void RotoAccess::SetSplineShot(Spline s, ShInt shot) { App().SetI(shot, kSpl, s, kSplineShot); }
int64_t RotoAccess::GetSplineID(Spline s) const { return App().GetRUID(kSpl, s, kSplineID); }

// A spline without a shot is measured with an aspect of 1.
double RotoAccess::GetSplineAspect(Spline s) const {
    const ShInt shot = GetSplineShot(s);
    return shot >= 0 ? App().GetShotAspect(shot) : 1.0;
}

// ---- Point flags ----

int RotoAccess::GetSplinePtIsCorner(Spline s, int pt) const {
    const CvxI& app = App();
    if (pt < 0 || pt >= app.GetCount(kSpl, s, kSplineCorners)) return 1;
    return app.GetI(kSpl, s, kSplineCorners, pt) != 0 ? 1 : 0;
}

void RotoAccess::SetSplinePtCorner(Spline s, int pt, int corner) {
    CvxI& app = App();
    if (GetSplineDone(s)) {
        app.ReportLocked();
        return;
    }
    SetSplinesChanged(1);
    app.SetI(corner, kSpl, s, kSplineCorners, pt);
}

int RotoAccess::GetSplinePtSelected(Spline s, int pt) const {
    return App().GetI(kSpl, s, kSplineSelected, pt);
}
void RotoAccess::SetSplinePtSelected(Spline s, int pt, int selected) {
    App().SetI(selected, kSpl, s, kSplineSelected, pt);
}

// ---- Point keys ----

PoinT RotoAccess::GetSplinePtPos(Spline s, int pt, int frame, int local) const {
    const CvxI& app = App();
    const RotoKey k = KeyAt(app, s, pt, frame);
    if (local || pt == 0) return PoinT(k.x, k.y);
    const RotoKey k0 = KeyAt(app, s, 0, frame);
    if (pt == 1) return PoinT(double(k0.x) + k.x, double(k0.y) + k.y);
    const RotoKey u = KeyAt(app, s, 1, frame);
    return PoinT(double(k0.x) + double(k.x) * u.x - double(k.y) * u.y,
                 double(k0.y) + double(k.x) * u.y + double(k.y) * u.x);
}

namespace {

// The table at root / a / b; null when there is none.
NodeTab* TableOf(const CvxI& app, int a, int b) {
    NodeTab* t = app.Root();
    for (int p : {a, b}) {
        NodeHdr* n = t ? t->Child(p) : nullptr;
        t = n ? n->AsTab() : nullptr;
    }
    return t;
}

// Child c of t, when it is a list of elements of len bytes.
const ListHdr* ListOf(const NodeTab* t, int c, int len) {
    NodeHdr* n = t ? t->Child(c) : nullptr;
    const ListHdr* l = n ? n->AsList() : nullptr;
    // The element size must match because callers copy a whole element by memcpy.
    return l && l->len == len ? l : nullptr;
}

}  // namespace

// Gives the values of GetSplinePtPos and GetSplinePtIsCorner for all outline points at once,
// reading the handles a single time. Entry i belongs to point i + 2, and both vectors stay the
// same length. They are emptied first, so a spline with only its handles yields no points.
void SplineOutlinePoints(const CvxI& app, int s, int frame, std::vector<PoinT>& pos,
                         std::vector<char>& corner) {
    pos.clear();
    corner.clear();
    const int n = app.NSplinePt(s);
    if (n <= 2) return;
    const RotoKey k0 = KeyAt(app, s, 0, frame), u = KeyAt(app, s, 1, frame);
    const int corners = app.GetCount(kSpl, s, kSplineCorners);
    const ListHdr* cornerList = ListOf(TableOf(app, kSpl, s), kSplineCorners, int(sizeof(int32_t)));
    const NodeTab* points = TableOf(app, kKeys, s);
    pos.reserve(size_t(n - 2));
    corner.reserve(size_t(n - 2));
    for (int pt = 2; pt < n; pt++) {
        // Each point's keys straight from its list, as KeyAt reads them; any
        // other layout goes through KeyAt itself.
        RotoKey k;
        const ListHdr* keys = ListOf(points, pt, int(sizeof(RotoKey)));
        if (keys && keys->count > 0)
            std::memcpy(&k, keys->Elem(std::min(std::max(frame, 0), keys->count - 1)), sizeof k);
        else
            k = KeyAt(app, s, pt, frame);
        pos.push_back(PoinT(double(k0.x) + double(k.x) * u.x - double(k.y) * u.y,
                            double(k0.y) + double(k.x) * u.y + double(k.y) * u.x));
        // Stays 1 for a point beyond the flag list, as GetSplinePtIsCorner reports it.
        int32_t c = 1;
        if (pt < corners) {
            if (cornerList && pt < cornerList->count)
                std::memcpy(&c, cornerList->Elem(pt), sizeof c);
            else
                c = app.GetI(kSpl, s, kSplineCorners, pt);
        }
        corner.push_back(c != 0 ? 1 : 0);
    }
}

void RotoAccess::SetSplinePtPos(Spline s, int pt, int frame, const PoinT& p, int recalc, int local) {
    CvxI& app = App();
    if (GetSplineDone(s)) {
        app.ReportLocked();
        return;
    }
    if (RefuseFrame("SetSplinePtPos", frame)) return;
    KeyPoint(app, s, pt, frame, p, recalc, local);
}

// An entry in the list is not proof of a key: the frames between keys have entries too, with keyed
// 0.
int RotoAccess::IsSplinePtKeyed(Spline s, int pt, int frame) const {
    const CvxI& app = App();
    if (frame < 0 || frame >= app.GetCount(kKeys, s, pt)) return 0;
    return ReadKey(app, s, pt, frame).keyed;
}

void RotoAccess::KillSplineKey(Spline s, int pt, int frame) {
    CvxI& app = App();
    if (GetSplineDone(s)) {
        app.ReportLocked();
        return;
    }
    if (frame < 0 || frame >= app.GetCount(kKeys, s, pt)) return;
    RotoKey k = ReadKey(app, s, pt, frame);
    // The entry stays in the list and only loses its mark. The refill then treats it as a frame to
    // work out from the keys that remain, so the list keeps its length.
    k.keyed = 0;
    WriteKey(app, s, pt, frame, k);
    RecalcRotoSpline(s, pt);
}

// Each unkeyed point is keyed at the position it already has, so the shape at this frame stays
// put. Points keyed here before are left alone.
void RotoAccess::KeyAllSplinePts(Spline s, int frame) {
    CvxI& app = App();
    if (GetSplineDone(s)) {
        app.ReportLocked();
        return;
    }
    if (RefuseFrame("KeyAllSplinePts", frame)) return;
    for (int pt = 0, n = NSplinePt(s); pt < n; pt++)
        if (!IsSplinePtKeyed(s, pt, frame))
            SetSplinePtPos(s, pt, frame, GetSplinePtPos(s, pt, frame, 0), 1, 0);
}

void RotoAccess::RecalcRotoSpline(Spline s, int pt) { Refill(App(), s, pt); }

// ---- Points ----

int RotoAccess::AddSplinePt(Spline s) {
    CvxI& app = App();
    if (GetSplineDone(s)) {
        app.ReportLocked();
        return -1;
    }
    // The keys and flags written below would otherwise land under an index that has no spline.
    if (s < 0 || s >= TNSpline()) return -1;
    const int pt = NSplinePt(s);
    const RotoKey blank{0, 0, 0};
    // The flags run parallel to the points: one change, or a point without
    // its flag would read as a corner.
    const int mark = app.pending.Count();
    if (!app.SetList(kTypeRotokey, &blank, sizeof blank, kKeys, s, pt) ||
        !app.SetI(0, kSpl, s, kSplineCorners, pt) || !app.SetI(0, kSpl, s, kSplineSelected, pt) ||
        !Refill(app, s, pt)) {
        // Everything pending since the mark is undone together, so a failure leaves neither a
        // point nor a lone flag behind.
        app.TakeBackSince(mark);
        return -1;
    }
    return pt;
}

// Inserts a point on the curve at control fraction t: the whole part names the point before it,
// the rest how far along the interval. A t of 3.5 gives d = 3 and a new point 4. The new point is
// keyed at the frames where point d is keyed. Returns its index, or -1 with nothing changed.
int RotoAccess::AddSplinePt(Spline s, double t) {
    CvxI& app = App();
    if (GetSplineDone(s)) {
        app.ReportLocked();
        return -1;
    }
    const int points = NSplinePt(s);
    // Written as negated comparisons so that a NaN is refused as well. The lower bound keeps new
    // points out of the handles' interval.
    if (!(t >= 2) || !(t < points)) return -1;
    const int d = static_cast<int>(std::floor(t));
    // The positions come from the outline before the insertion renumbers it.
    struct Noted {
        int frame;
        PoinT p;
    };
    Tab<Noted> noted;
    for (int i = 0, n = app.GetCount(kKeys, s, d); i < n; i++) {
        if (!IsSplinePtKeyed(s, d, i)) continue;
        Spliney outline(&app, s, i, kOutlineTolerance);
        // An outline without memory would put the point on point d, off the
        // curve.
        if (outline.Failed() || noted.Append(Noted{i, PointAfter(app, outline, s, d, t, i)}) < 0) return -1;
    }
    const int at = d + 1;
    const RotoKey blank{0, 0, 0};
    // The flags run parallel to the points: one change, a write the store
    // cannot make taking back those before it, or every flag after the new
    // point would belong to the point after its own.
    const int mark = app.pending.Count();
    auto refuse = [&] {
        app.TakeBackSince(mark);
        return -1;
    };
    for (int attr : {int(kSplineCorners), int(kSplineSelected)}) {
        // Room is made only when the list reaches past the new index; at or beyond its end the
        // write below suffices.
        if (app.GetCount(kSpl, s, attr) > at && !app.Insert(1, kSpl, s, attr, at)) return refuse();
        if (!app.SetI(0, kSpl, s, attr, at)) return refuse();
    }
    // On the closing interval the new point goes last. With 6 points and t = 5.5, at is 6, nothing
    // has to move, and the key list is just added.
    if (at < points && !app.Insert(1, kKeys, s, at)) return refuse();
    if (!app.SetList(kTypeRotokey, &blank, sizeof blank, kKeys, s, at)) return refuse();
    // The noted positions are absolute, so KeyPoint converts them to the handles' axes.
    for (const Noted& k : noted)
        if (!KeyPoint(app, s, at, k.frame, k.p, 1, 0)) return refuse();
    // Still needed when point d had no keyed frame: the loop above then did nothing, and this call
    // raises the change flag.
    if (!Refill(app, s, at)) return refuse();
    return at;
}

void RotoAccess::KillSplinePt(Spline s, int pt) {
    CvxI& app = App();
    if (GetSplineDone(s)) {
        app.ReportLocked();
        return;
    }
    // The handles cannot be removed, as every other point is stored relative to them.
    if (pt < 2 || pt >= NSplinePt(s)) return;
    // The flags run parallel to the points: one change, a delete the store
    // cannot record taking back those before it, or every flag after pt
    // would belong to the point before its own.
    const int mark = app.pending.Count();
    // A flag list too short to reach pt has nothing to remove, and deleting there is skipped and
    // not treated as a failure.
    for (int attr : {int(kSplineCorners), int(kSplineSelected)})
        if (pt < app.GetCount(kSpl, s, attr) && !app.Delete(1, kSpl, s, attr, pt))
            return app.TakeBackSince(mark);
    if (!app.Delete(1, kKeys, s, pt)) return app.TakeBackSince(mark);
    // Comes last, so a deletion that was taken back does not raise the flag.
    SetSplinesChanged(1);
}

// ---- Enable channel ----

int RotoAccess::GetSplineEnable(Spline s, int frame) const {
    // The accessor takes a non-const store; only a read is made through it here.
    BinAccessor enable(const_cast<CvxI*>(&App()), kSpl, s, kSplineEnable);
    return enable.GetBin(frame, 0);
}

void RotoAccess::SetSplineEnable(Spline s, int frame, int on) {
    CvxI& app = App();
    if (GetSplineDone(s)) {
        app.ReportLocked();
        return;
    }
    if (RefuseFrame("SetSplineEnable", frame)) return;
    BinAccessor enable(&app, kSpl, s, kSplineEnable);
    enable.SetBin(frame, on, 0);
    SetSplinesChanged(1);
}

int RotoAccess::SplineEnableKeyIdx(Spline s, int frame) const {
    BinAccessor enable(const_cast<CvxI*>(&App()), kSpl, s, kSplineEnable);
    return enable.KeyIdx(frame);
}

int RotoAccess::DeleteSplineEnableKey(Spline s, int frame, int flags) {
    CvxI& app = App();
    if (GetSplineDone(s)) {
        app.ReportLocked();
        return 0;
    }
    BinAccessor enable(&app, kSpl, s, kSplineEnable);
    // The change flag is raised only when a key was really removed.
    if (!enable.DeleteKey(frame, flags, 0)) return 0;
    SetSplinesChanged(1);
    return 1;
}

// A key on the enable channel or on one point, handles included, is enough.
int RotoAccess::IsSplineKeyed(Spline s, int frame) const {
    if (SplineEnableKeyIdx(s, frame) >= 0) return 1;
    for (int pt = 0, n = NSplinePt(s); pt < n; pt++)
        if (IsSplinePtKeyed(s, pt, frame)) return 1;
    return 0;
}

// ---- Whole splines ----

Spline RotoAccess::NewSpline(ShInt shot, int mode, const PoinT* a, const PoinT* b) {
    CvxI& app = App();
    const Spline s = TNSpline();
    const double aspect = shot >= 0 ? app.GetShotAspect(shot) : 1.0;
    const int points = mode == 0 ? 2 : 6;

    if (!app.Sprout(kSpl, s)) return -1;
    app.SetRUID(CreateNewRUID(), kSpl, s, kSplineID);
    const int32_t corner = -1, unselected = 0;
    app.SetList(kTypeInt, &corner, sizeof corner, kSpl, s, kSplineCorners);
    app.SetList(kTypeInt, &unselected, sizeof unselected, kSpl, s, kSplineSelected);
    app.Sprout(kKeys, s);
    app.SetI(-1, kSpl, s, kSplineObject);
    app.SetI(shot, kSpl, s, kSplineShot);
    app.SetI(1, kSpl, s, kSplineVisible);
    app.SetI(0, kSpl, s, kSplineInverted);
    app.SetI(0, kSpl, s, kSplineIgnored);
    app.SetI(0, kSpl, s, kSplineDone);
    app.SetI(kSplineUnsetColor, kSpl, s, kSplineColor);

    RString name;
    // Only the splines below s are searched, as the new one has no name yet.
    FreeName(app, s, -1, name);
    app.SetS(name, kSpl, s, kSplineName);

    const int32_t off = -1, on = kEnableOnFromZero;
    app.SetList(kTypeEnableKey, &off, sizeof off, kSpl, s, kSplineEnable);
    // One key, on from frame 0, so the spline takes part from the start; IsDefaultSpline relies on
    // there being exactly one.
    app.Set(kTypeEnableKey, &on, sizeof on, kSpl, s, kSplineEnable, 0);
    app.Sprout(kSpl, s, kSplineUserAttrs);

    const RotoKey blank{0, 0, 0};
    for (int pt = 0; pt < points; pt++) {
        app.SetList(kTypeRotokey, &blank, sizeof blank, kKeys, s, pt);
        app.SetI(0, kSpl, s, kSplineCorners, pt);
        app.SetI(0, kSpl, s, kSplineSelected, pt);
    }

    auto key = [&](int pt, double x, double y) {
        WriteKey(app, s, pt, 0, RotoKey{1, static_cast<float>(x), static_cast<float>(y)});
    };
    const PoinT pa = a ? *a : PoinT(0, 0), pb = b ? *b : PoinT(0, 0);
    const PoinT c((pa.x + pb.x) / 2, (pa.y + pb.y) / 2);
    switch (mode) {
        case 0:
            key(0, 0, 0);
            key(1, aspect / 2, 0);
            break;
        case 1: {
            const double outline[4][2] = {{aspect, -1}, {aspect, 1}, {-aspect, 1}, {-aspect, -1}};
            key(0, 0, 0);
            // A handle offset of (1, 0) makes stored values equal to positions, so the corners can
            // be given directly in frame coordinates.
            key(1, 1, 0);
            for (int i = 0; i < 4; i++) key(2 + i, outline[i][0], outline[i][1]);
            break;
        }
        case 2: {
            const double w = std::max(pa.x, pb.x) - c.x;
            const double h = std::max(pa.y, pb.y) - c.y;
            // Stored values are in units of the half width, so the height enters as a ratio. For a
            // = (0, 0) and b = (4, 2), c is (2, 1), w is 2 and r is 0.5, and the stored (-1, -0.5)
            // comes out at (0, 0). A zero width skips the division.
            const double r = w != 0 ? h / w : h;
            const double outline[4][2] = {{-1, -r}, {1, -r}, {1, r}, {-1, r}};
            key(0, c.x, c.y);
            key(1, w, 0);
            for (int i = 0; i < 4; i++) key(2 + i, outline[i][0], outline[i][1]);
            break;
        }
        case 3: {
            // The handle offset is 0.8 of the way from the centre to a, and 0.8 x 1.25 = 1 puts
            // point 2 on a itself. With centre (0, 0) and a = (5, 0), the offset is (4, 0) and
            // point 3 lands on (0, 5).
            const double outline[4][2] = {{1.25, 0}, {0, 1.25}, {-1.25, 0}, {0, -1.25}};
            key(0, c.x, c.y);
            key(1, static_cast<float>(0.8 * (pa.x - c.x)), static_cast<float>(0.8 * (pa.y - c.y)));
            for (int i = 0; i < 4; i++) key(2 + i, outline[i][0], outline[i][1]);
            break;
        }
        default:
            break;  // six zero points
    }

    // Replaces the zero flags set above for the outline points only: the round shape stays smooth,
    // the others get corners.
    for (int pt = 2; pt < points; pt++) app.SetI(mode == 3 ? 0 : 1, kSpl, s, kSplineCorners, pt);
    for (int pt = 0; pt < points; pt++) RecalcRotoSpline(s, pt);
    // Writing at the list's current length appends, so a new spline decides over those already in
    // the shot.
    if (shot >= 0) app.SetI(s, kClassShot, shot, kRotoShotSplines, app.NSpline(shot));
    return s;
}

Spline RotoAccess::CloneSpline(Spline s) {
    CvxI& app = App();
    const int n = TNSpline();
    if (s < 0 || s >= n) return -1;
    // The fields and the keys are copied to the same new index n, keeping the two tables in step.
    if (!app.Graft(1, &app, kSpl, n, -1, kSpl, s, -1)) return -1;
    app.Graft(1, &app, kKeys, n, -1, kKeys, s, -1);
    app.SetRUID(CreateNewRUID(), kSpl, n, kSplineID);
    RString name;
    // The clone still carries the original's name, so its own entry is left out of the search. It
    // also needs its own ID, set above.
    FreeName(app, n + 1, n, name);
    app.SetS(name, kSpl, n, kSplineName);
    const ShInt shot = GetSplineShot(n);
    // The copied shot field alone does not make the spline part of the shot; the shot's list must
    // name it too.
    if (shot >= 0) app.SetI(n, kClassShot, shot, kRotoShotSplines, app.NSpline(shot));
    SetSplinesChanged(1);
    return n;
}

// Deleting closes the gap in both tables, so every reference to a higher index has to move down by
// one. After killing spline 3, a reference to 5 becomes 4 and one to 3 is dropped.
void RotoAccess::KillSpline(Spline s) {
    CvxI& app = App();
    if (s < 0) return;
    // Taken before the deletion, which lowers the count this is tested against.
    const bool exists = s < TNSpline();
    SetSplinesChanged(1);
    app.Delete(1, kSpl, s);
    app.Delete(1, kKeys, s);
    for (ShInt shot = 0, n = app.NShot(); shot < n; shot++) {
        // Runs backwards because DeRef removes the entry, which would make a forward pass skip the
        // one after it.
        for (int i = app.NSpline(shot) - 1; i >= 0; i--) {
            const Spline r = app.SplRef(shot, i);
            if (r == s)
                app.DeRef(shot, i);
            else if (r > s)
                app.SetI(r - 1, kClassShot, shot, kRotoShotSplines, i);
        }
    }
    // The selection follows its spline down, or goes with it: left alone it
    // would name the spline that took the index.
    const Spline selected = app.GetI(kClassScene, kRotoSceneSelected);
    if (exists && selected >= s) app.SetI(selected == s ? -1 : selected - 1, kClassScene, kRotoSceneSelected);
    if (exists) app.ThingDeleted(kThingSpline, s);
    app.ClearKeySelection();
}

// Moves the spline from the old shot's list to the end of the new one's, where it decides over the
// splines there. Its keys are left as stored. A negative shot takes it out of the old list without
// adding it to another.
void RotoAccess::ReparentSpline(Spline s, ShInt shot) {
    CvxI& app = App();
    const ShInt old = GetSplineShot(s);
    if (old == shot) return;
    if (old >= 0) {
        for (int i = 0, n = app.NSpline(old); i < n; i++) {
            if (app.SplRef(old, i) == s) {
                app.DeRef(old, i);
                break;
            }
        }
    }
    SetSplineShot(s, shot);
    if (shot >= 0) app.SetI(s, kClassShot, shot, kRotoShotSplines, app.NSpline(shot));
    SetSplinesChanged(1);
}

// Re-targets by the shot the spline names at the time of the call, so a change of shot has to be
// made before. A camera object becomes that shot's camera, another object its stereo counterpart;
// a spline without an object is left alone.
void RotoAccess::AdjustSplineObject(Spline s) {
    CvxI& app = App();
    const Pint obj = GetSplineObj(s);
    if (obj < 0) return;
    if (app.GetObjIsCamera(obj))
        SetSplineObj(s, app.GetShotCamera(GetSplineShot(s)));
    else
        SetSplineObj(s, app.OtherStereo(obj));
}

void RotoAccess::ShotAspectChanging(ShInt shot, double previousAspect) {
    CvxI& app = App();
    const double aspect = app.GetShotAspect(shot);
    if (aspect == previousAspect || !(aspect > 0) || !(previousAspect > 0)) return;
    const double ratio = aspect / previousAspect;
    for (int i = 0, n = app.NSpline(shot); i < n; i++) {
        const Spline s = app.SplRef(shot, i);
        const int points = NSplinePt(s);
        if (points <= 2) continue;
        // The handles keep their positions, so each scaled point is stored afresh in unchanged
        // axes and the order of the points does not matter.
        for (int pt = 2; pt < points; pt++) {
            for (int f = 0, frames = app.GetCount(kKeys, s, pt); f < frames; f++) {
                if (!IsSplinePtKeyed(s, pt, f)) continue;
                PoinT p = GetSplinePtPos(s, pt, f, 0);
                p.x *= ratio;
                // Recalculation is held back here and done once per point after its last key,
                // instead of refilling the whole list for every key.
                SetSplinePtPos(s, pt, f, p, 0, 0);
            }
            RecalcRotoSpline(s, pt);
        }
    }
}

// With byLength, t is a share of the perimeter: 0.25 of a perimeter of 8 is the point 2 along the
// curve. Otherwise it is a control fraction as in AddSplinePt. A position is returned even when
// the outline failed, so callers that care must pass failed.
PoinT RotoAccess::GetSplineCurvePos(Spline s, int frame, double t, int byLength, int* failed) {
    Spliney outline(&App(), s, frame, kOutlineTolerance);
    if (failed) *failed = outline.Failed() ? 1 : 0;
    if (byLength) t = outline.Perim2CtlFrac(t * outline.Perimeter());
    return outline.CumPt(t);
}

// ---- Selection and change flag ----

void RotoAccess::SelectSpline(Spline s) {
    CvxI& app = App();
    app.SetI(s, kClassScene, kRotoSceneSelected);
    // Choosing a spline drops the selection of other things; clearing the spline selection with -1
    // leaves that one alone.
    if (s >= 0) app.SelectThing(nullptr);
}

// A stored index that no longer names a spline reads as no selection.
Spline RotoAccess::SelectedSpline() const {
    const Spline s = App().GetI(kClassScene, kRotoSceneSelected);
    return s >= 0 && s < TNSpline() ? s : -1;
}

int RotoAccess::HaveSplinesChanged() const { return App().GetI(kClassScene, kRotoSceneChanged); }

void RotoAccess::SetSplinesChanged(int v) {
    // Writes only on a real change, because edits raise the flag again for each point they refill.
    if (HaveSplinesChanged() != v) App().SetI(v, kClassScene, kRotoSceneChanged);
}
