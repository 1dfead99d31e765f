// One tracker's binding: its hand-written names (relations, the per-frame
// track, solved and per-frame 3-D positions, projections, flags, planar
// poses, illumination), tried before its user attributes and the trackers
// table.

#include <cmath>
#include <cstring>

#include "engine/bindings/binding_support.h"
#include "engine/bindings/obj_bindings.h"
#include "engine/bindings/shot_bindings.h"
#include "engine/bindings/trk_bindings.h"
#include "engine/lens/solver_lens_engine.h"
#include "engine/lens/solver_lens_model.h"
#include "engine/planar/zplanar_pose.h"
#include "engine/planar/zwarper.h"
#include "engine/scene/camera_projector.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/node.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"
#include "engine/trackers/tracker_record.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

using BindingArgs::Is;
bool Starts(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// On a value of another kind out is left untouched and false comes back, so callers can try one
// kind after another on the same value. VectorOf and PointOf follow the same rule.
bool NumberOf(FzlRef* v, double& out) {
    FzlRef* value = BindingValue(v);
    if (!value || value->Kind() != kFzlNumber) return false;
    out = value->Dbl();
    return true;
}
bool VectorOf(FzlRef* v, Vector& out) {
    FzlRef* value = BindingValue(v);
    if (!value || value->Kind() != kFzlVector) return false;
    double c[3] = {0, 0, 0};
    value->Components(c);
    out = Vector(c[0], c[1], c[2]);
    return true;
}
bool PointOf(FzlRef* v, PoinT& out) {
    FzlRef* value = BindingValue(v);
    if (!value || value->Kind() != kFzlPoint) return false;
    double c[2] = {0, 0};
    value->Components(c);
    out = PoinT(c[0], c[1]);
    return true;
}

// The Y and Z lock bits exchanged, so that they follow a Y-up user's axes.
int SwapYZLocks(int l) { return (l & ~6) | ((l >> 1) & 2) | ((l << 1) & 4); }

// A channel 0..1 (or beyond) as a byte: rounded, then held to 0..255 so that
// a gain above 1 shows as full rather than wrapping around.
int ChannelByte(double c) {
    // A channel of 0.5 gives 127.5, which rounds to 128 in the default rounding mode.
    const double r = std::nearbyint(255 * c);
    // Written as a negated comparison so that a NaN lands here too, along with zero and negatives,
    // and never reaches the integer cast.
    if (!(r > 0)) return 0;
    return r >= 255 ? 255 : static_cast<int>(r);
}
// The first channel goes in the lowest byte: (1, 0.5, 0) packs as 255 + 128 * 256 = 33023.
int PackColor(const Vector& rgb) {
    return ChannelByte(rgb.x) | ChannelByte(rgb.y) << 8 | ChannelByte(rgb.z) << 16;
}
// The reverse of PackColor, to the nearest byte: 33023 gives (1, 0.502, 0). Bits above the lowest
// 24 are ignored.
Vector SplitColor(int c) {
    return Vector((c & 0xff) / 255.0, ((c >> 8) & 0xff) / 255.0, ((c >> 16) & 0xff) / 255.0);
}

// The frame's stored history entry, the status word as stored (not folded
// with the enable state), so that writes keep every bit of it.
TrackHist StoredHist(CvxI& app, TkInt t, int frame) {
    // The entry starts zeroed, so a frame outside the stored history reads as status 0 at position
    // (0, 0).
    TrackHist h{};
    if (frame >= 0 && frame < app.GetCount(kClassTracker, t, kTkHistory))
        app.Get(kTypeSnsHist, &h, sizeof h, kClassTracker, t, kTkHistory, frame);
    return h;
}

}  // namespace

CvxTrkThing::CvxTrkThing(Fizlet* f, int at, TkInt tracker)
    : CvxEntityThing(f, at, kBindTrk, kClassTracker, tracker, kTkUserAttrs, kTrackerAttrTable,
                     &Fizlet::pendTrackers) {}

// The permission is a counter, so a raise made further out survives this one. The early return
// comes before the increment, which keeps raises and drops paired; any new exit between them must
// lower it again.
void CvxTrkThing::RunZWTNow() {
    CvxI* app = fizlet->cvx;
    if (!app->IsZWT(index)) return;
    app->enableZwtCalc++;
    app->RunZWT(index);
    app->enableZwtCalc--;
}

// ---- Reading ----

FzlRef* CvxTrkThing::OwnAttr(const char* name, int at) {
    CvxI* app = fizlet->cvx;
    const TkInt t = index;
    const int f = fizlet->Frame();
    // Integers, flags and indices all pass through here and reach the script as plain numbers.
    auto num = [&](double d) { return NewFzlDbl(fizlet, d, at); };

    if (Is(name, "shot") || Is(name, "illumShot"))
        return MakeShotBinding(fizlet, app->GetTrackerShot(t), at);
    if (Is(name, "obj")) return MakeObjBinding(fizlet, app->GetTrackerObject(t), at);
    if (Is(name, "illumCam"))
        return MakeObjBinding(fizlet, app->GetObjEffCamera(app->GetTrackerObject(t)), at);
    // Counts the frames of the tracker's shot, last one included, on which the track is valid.
    // With a shot of frames 0 to 9 and a track valid on 3, 4 and 5, the answer is 3; a tracker
    // without a shot answers 0.
    if (Is(name, "lifetime")) {
        const ShInt s = app->GetTrackerShot(t);
        int count = 0;
        if (s >= 0)
            for (int g = app->GetShotStart(s), last = app->GetShotEnd(s); g <= last; ++g)
                if (app->GetTrackerOutcome(t, g) & TrackValid) ++count;
        return num(count);
    }
    // Other names start with this letter too, such as "opposite" and "offsetActive". The result is
    // returned only when OfferVector recognises the name; otherwise the search goes on below.
    if (name[0] == 'o')
        if (FzlRef* v = fizlet->OfferVector(app->GetTrackerSolvePos(t), name, kFzlToScript, "o")) return v;
    // The names are spelled out because "willDelete" and the "wpln" group also begin with w. A
    // tracker with no position on this frame reads as (0, 0, 0), so a script needs "valid3d" to
    // tell that from a real point at the origin.
    if (name[0] == 'w' && (Is(name, "wvec") || Is(name, "wx") || Is(name, "wy") || Is(name, "wz"))) {
        Vector w(0, 0, 0);
        if (f >= 0 && !app->GetPointWorldPos(t, f, w)) w = Vector(0, 0, 0);
        return fizlet->OfferVector(w, name, kFzlToScript, "w");
    }
    // One call serves both names: its return value answers "mvalid" and the vector it fills
    // answers "mvec".
    if (Is(name, "mvec") || Is(name, "mvalid")) {
        Vector m(0, 0, 0);
        const int state = app->GetTrackerIndividualPath(t, f, &m);
        if (Is(name, "mvalid")) return num(state);
        return fizlet->OfferVector(m, "vec", kFzlToScript, "");
    }
    if (Is(name, "mlength")) return num(app->GetTrackerIndividualPathLength(t));
    if (Is(name, "isGolden")) return num(app->TrackerIsGolden(t));
    if (Is(name, "isFar")) return num(app->GetTrackerNetFar(t));
    if (Is(name, "isZWTrun")) return num(app->IsZWT(t));
    if (Is(name, "netcolor")) return num(app->GetTrackerEffColor(t));
    if (Is(name, "color")) return num(app->GetTrackerColor(t));
    if (Is(name, "isEnabled")) return num(app->GetTrackerEnable(t, f));
    if (Is(name, "isSel") || Is(name, "isSelected")) return num(app->IsSelected(t));
    if (Is(name, "offsetPresent")) return num(app->TrackerOffsetPresent(t));
    if (Is(name, "offsetActive")) return num(app->GetTrackerOffsetActive(t, f));
    if (Is(name, "handAnimated")) return num(app->GetTrackerHandAnim(t, f));
    if (Is(name, "size")) return num(app->GetTrackerSize(t, f));
    if (Is(name, "asp") || Is(name, "aspect")) return num(app->GetTrackerAspect(t, f));
    // A key index of 0 or more means that a key exists on this frame; the key at index 0 counts.
    if (Is(name, "offsetActiveIsKeyed")) return num(app->TrackerOffsetActiveKeyIdx(t, f) >= 0 ? 1 : 0);
    if (Is(name, "axisLock")) return num(app->GetTrackerAxisLock(t));
    // For a nonzero axis setting, bits 2 and 4 change places and the others stay: a lock word of 3
    // reads as 5.
    if (Is(name, "axisAdjLock")) {
        const int l = app->GetTrackerAxisLock(t);
        return num(app->GetAxes(nullptr, nullptr, -1) != 0 ? SwapYZLocks(l) : l);
    }
    if (Is(name, "pegged")) return num(app->GetTrackerIsPegged(t));
    if (Is(name, "target")) return MakeTrkBinding(fizlet, app->GetTrackerLink(t), 0);
    if (Is(name, "opposite")) return MakeTrkBinding(fizlet, app->OppiTracker(t), 0);
    // The stored error is in units of half the image width, as u runs from -1 to 1. At a width of
    // 1920, an error of 0.001 reads as 0.96 pixels.
    if (Is(name, "errorHpix"))
        return num(app->GetTrackerError(t) * app->GetWidth(app->GetTrackerShot(t)) / 2);
    // Null from this helper means either a name outside its group or no value on this frame. Both
    // continue through the tests below, so a name handled there must not be reused further down.
    if (FzlRef* v = PositionAttr(name, f, at)) return v;
    if (Is(name, "willDelete")) return num(fizlet->TestPending(fizlet->pendTrackers, t));
    if (Is(name, "isPlanar")) return num(app->IsPlanar(t));
    if (Is(name, "isPlanar3D")) return num(app->IsPlanar(t) && app->IsPlanar3D(t) ? 1 : 0);
    if (FzlRef* v = PlanarAttr(name, f, at)) return v;
    // A tracker without illumination of its own answers with its effective display colour, split
    // into channels from 0 to 1.
    if (Is(name, "illumination")) {
        if (app->IsTrackerIlluminated(t)) return NewFzlVector(fizlet, app->GetTrackerIllumination(t, f), at);
        return NewFzlVector(fizlet, SplitColor(app->GetTrackerEffColor(t)), at);
    }
    if (Is(name, "illumColor")) return num(PackColor(app->GetTrackerIllumination(t, f)));
    if (Is(name, "isIlluminated")) return num(app->IsTrackerIlluminated(t));
    if (Is(name, "isDoneFancily")) return num(app->GetTrackerDone(t));
    return nullptr;
}

// The per-frame track and what projects into the image.
FzlRef* CvxTrkThing::PositionAttr(const char* name, int f, int at) {
    CvxI* app = fizlet->cvx;
    const TkInt t = index;
    auto num = [&](double d) { return NewFzlDbl(fizlet, d, at); };
    const ShInt shot = app->GetTrackerShot(t);

    // The distance in pixels between the tracked position and the predicted one. The v difference
    // is divided by the aspect because v covers -1 to 1 over the smaller height. At width 1920 and
    // aspect 16/9, differences of 0.001 and 0.002 become 0.96 and 1.08 pixels, about 1.44 in all.
    if (Is(name, "frameError")) {
        PoinT uv, pred;
        double fom = 0;
        const int status = app->GetTrackerHistory(t, f, uv, fom, 0);
        // No valid track or no prediction also gives 0, so a 0 does not by itself mean a perfect
        // match.
        if (!(status & TrackValid) || !app->GetPointPredUV(t, f, pred)) return num(0);
        const double W = app->GetWidth(shot), A = app->GetShotAspect(shot);
        const double dx = (uv.x - pred.x) * 0.5 * W, dy = (uv.y - pred.y) / A * 0.5 * W;
        return num(std::sqrt(dx * dx + dy * dy));
    }
    if (Is(name, "valid")) return num(app->GetTrackerOutcome(t, f) & TrackValid ? 1 : 0);
    if (Is(name, "valid3d")) {
        Vector w;
        return num(app->GetPointWorldPos(t, f, w) ? 1 : 0);
    }
    if (Is(name, "isKeyed")) return num(app->HasTrackerKey(t, f));
    // Without a key on this frame the answer is (0, 0), which is also the image centre; "isKeyed"
    // tells the two apart.
    if (Is(name, "key")) {
        const int k = app->TrackerKeyIdx(t, f, nullptr);
        return NewFzlPoint(fizlet, k >= 0 ? app->GetTrackerKeyFromIdx(t, k, 0) : PoinT(0, 0), at);
    }
    const bool outcome = Is(name, "outcome"), uvName = Is(name, "uv"), coords = Is(name, "coordinates");
    const bool u = Is(name, "u"), v = Is(name, "v"), fomName = Is(name, "fom");
    // These six names share a single history read, so position, status and figure of merit come
    // from the same entry.
    if (outcome || uvName || coords || u || v || fomName) {
        PoinT p;
        double fom = 0;
        const int status = app->GetTrackerHistory(t, f, p, fom, 0);
        if (outcome) return num(status);
        if (uvName) return NewFzlPoint(fizlet, p, at);
        if (u) return num(p.x);
        if (v) return num(p.y);
        if (fomName) return num(fom);
        int w = 0, h = 0;
        app->GetDim(shot, w, h);
        // Turns -1..1 into pixels with whole numbers at pixel centres: at a width of 1920, u = 0
        // gives 959.5 and u = -1 gives -0.5, the outer edge of the first pixel. HistorySet applies
        // the exact inverse, so change both together.
        return NewFzlPoint(fizlet, PoinT((p.x + 1) * 0.5 * w - 0.5, (p.y + 1) * 0.5 * h - 0.5), at);
    }
    // Both groups project a world position into the image; the seed names start from the seed
    // position and the others from the solved one.
    const bool seed = Is(name, "seedu") || Is(name, "seedv") || Is(name, "seeduv");
    const bool solved = Is(name, "inFront") || Is(name, "pu") || Is(name, "pv") || Is(name, "puv");
    if (seed || solved) {
        Vector w(0, 0, 0);
        // An unsolved tracker has no position to project: it is not in front
        // and has no projection.
        if (seed)
            app->GetSeedWorldPos(t, f, w);
        else if (!app->GetPointWorldPos(t, f, w))
            return Is(name, "inFront") ? num(0) : nullptr;
        PoinT p;
        int front = 0;
        {
            Map3DUV projection(app);
            // The projection is set for the current frame and the tracker's own object, with
            // identity as the overall transform.
            projection.SetOverall(Transform(1.0), f, app->GetTrackerObject(t));
            front = projection.ToUV(w, &p);
        }
        if (Is(name, "inFront")) return num(front);
        const char last = name[std::strlen(name) - 1];
        // The pair names must be answered before the single coordinates, because they also end in
        // v and would otherwise return just the y value.
        if (Is(name, "puv") || Is(name, "seeduv")) return NewFzlPoint(fizlet, p, at);
        return num(last == 'u' ? p.x : p.y);
    }
    if (Is(name, "srchu") || Is(name, "srchv")) {
        const PoinT s = app->GetTrackerSearch(t, f);
        return num(name[4] == 'u' ? s.x : s.y);
    }
    if (Is(name, "pointingDirection")) {
        if (!(app->GetTrackerOutcome(t, f) & TrackValid)) return nullptr;
        const PoinT p = app->GetTrackerPos(t, f, 0);
        if (app->GetShotPreVRMode(shot) & 1) {
            // In this mode the image is a full sphere: u of -1..1 becomes longitude -180 to 180
            // degrees and v becomes latitude -90 to 90. The centre (0, 0) gives the direction (0,
            // 0, -1), and u = 0.5 gives (1, 0, 0).
            const double lon = (p.x + 1) * kPi - kPi, lat = (p.y + 1) * kPi / 2 - kPi / 2;
            return NewFzlVector(
                fizlet, Vector(std::cos(lat) * std::sin(lon), -std::sin(lat), -std::cos(lat) * std::cos(lon)),
                at);
        }
        const Pint cam = app->GetObjEffCamera(app->GetTrackerObject(t));
        // Preset to 45 degrees, which stays in force if the call below leaves the variable alone.
        double fov = 45 * kPi / 180;
        app->GetObjFOV(cam, f, fov);
        // The focal factor is 1 / tan(fov / 2), so a field of view of 90 degrees gives 1.
        const double k = 1 / std::tan(fov / 2), A = app->GetShotAspect(shot);
        SolverLensModel model;
        app->GetObjLensModel(cam, f, model);
        const SolverLensEngine lens(model, A);
        int ok = 0;
        // Lens distortion is removed first, since only the undistorted point lies on a straight
        // ray through the camera.
        const PoinT q = lens.LensRemove(p, k, &ok);
        // The sign of y flips because v grows downwards while the direction's y grows upwards.
        // With k = 1, an undistorted point (1, 0) gives (1, 0, -1), which is scaled to unit length
        // as about (0.707, 0, -0.707).
        const double x = q.x / k, y = -q.y / (A * k);
        const double root = std::sqrt(x * x + y * y + 1);
        const double n = root != 0 ? 1 / root : 0;
        return NewFzlVector(fizlet, Vector(x * n, y * n, -n), at);
    }
    return nullptr;
}

// Planar references, net transforms and the 3-D pose of the corners.
FzlRef* CvxTrkThing::PlanarAttr(const char* name, int f, int at) {
    CvxI* app = fizlet->cvx;
    const TkInt t = index;
    auto num = [&](double d) { return NewFzlDbl(fizlet, d, at); };

    // The prefix selects which net transform is asked for, and a name with one of these prefixes
    // is settled inside this block: if there is no transform, or the rest of the name is unknown,
    // the result is null.
    const int mode = Starts(name, "wpln") ? 0 : Starts(name, "crpln") ? 1 : Starts(name, "prpln") ? 2 : -1;
    if (mode >= 0) {
        Transform net(1.0);
        double fov = 0, width = 0, height = 0;
        if (app->PlanarNetTransform(t, f, mode, &net, &fov, &width, &height)) {
            // The width and height come from the same call as the transform but are offered under
            // the first prefix only.
            if (Is(name, "wplnwidth")) return num(width);
            if (Is(name, "wplnheight")) return num(height);
            const char* prefix = mode == 0 ? "wpln" : mode == 1 ? "crpln" : "prpln";
            if (FzlRef* v = fizlet->OfferTransform(net, name, kFzlToScript, prefix)) return v;
        }
        return nullptr;
    }
    // Answered ahead of the pose tests, so it needs neither a 3-D plane nor a valid frame.
    if (Is(name, "plnRefFrame")) return num(app->GetPlanarRefFrame(t, f));
    static const char* const kPoseNames[] = {"pln3dvalid", "plntrans",  "plncenter", "plnwidth",
                                             "plnheight",  "plnaspect", "plnpitch",  "plnyaw",
                                             "plnroll",    "plnscale",  "plnfov"};
    bool pose = false;
    // Names are filtered before any geometry is done, since this helper is reached by names of
    // other groups as well and the pose fit would be wasted on them.
    for (const char* p : kPoseNames) pose = pose || Is(name, p);
    // Outside a valid frame of a 3-D planar tracker each pose name gives null, and that includes
    // "pln3dvalid", which does not answer 0 there.
    if (!pose || !app->IsPlanar(t) || !app->IsPlanar3D(t) || !(app->GetTrackerOutcome(t, f) & TrackValid))
        return nullptr;
    Vector corners[4];
    int is3D = 0;
    app->GetPlanarCorners(t, f, corners, &is3D, nullptr);
    PoinT uv[4];
    for (int i = 0; i < 4; ++i) uv[i] = ZWarpToUV(corners[i], is3D);
    const double A = app->GetShotAspect(app->GetTrackerShot(t));
    ZPlanarPose p;
    // When the fit fails the names still answer, from the fallback pose and an identity transform.
    // Scripts tell that case by "pln3dvalid" being 0.
    const int found = ZDeterminePose(uv, A, p) != 0;
    Transform T(1.0);
    if (found)
        ZPoseToTransform(p, T);
    else
        p = ZPlanarPose{0, 0, 0, 0, 0, 0, 0, 1};
    if (Is(name, "pln3dvalid")) return num(found);
    if (Is(name, "plntrans")) return fizlet->OfferTransform(T, "trans", 0, "");
    if (Is(name, "plncenter")) return NewFzlPoint(fizlet, PoinT(p.px, A * p.py), at);
    if (Is(name, "plnwidth")) return num(p.height * p.aspect);
    if (Is(name, "plnheight")) return num(p.height);
    if (Is(name, "plnaspect")) return num(p.aspect);
    if (Is(name, "plnpitch")) return num(p.pitch * 180 / kPi);
    if (Is(name, "plnyaw")) return num(p.yaw * 180 / kPi);
    if (Is(name, "plnroll")) return num(p.roll * 180 / kPi);
    // The pose stores the tangent of half the field of view: an rscale of 1 gives a scale of 1
    // here and a field of view of 90 degrees below.
    if (Is(name, "plnscale")) return num(1 / p.rscale);
    return num(2 * std::atan(p.rscale) * 180 / kPi);
}

// ---- Writing ----

int CvxTrkThing::SetAttr(const char* name, FzlRef* v, FzlRef* target) {
    // The camera and shot of the illumination follow the tracker; a write
    // that could change nothing is refused rather than silently dropped.
    if (name && (Is(name, "illumCam") || Is(name, "illumShot"))) return 0;
    return CvxEntityThing::SetAttr(name, v, target);
}

int CvxTrkThing::OwnSetAttr(const char* name, FzlRef* v, FzlRef*) {
    CvxI* app = fizlet->cvx;
    const TkInt t = index;
    const int f = fizlet->Frame();

    // The value is tried as a vector, then as a binding, then as part of the track, and last as a
    // number. A return of 1 means the write was taken and 0 that it was not, so a known name with
    // the wrong kind of value ends in 0.
    Vector vec;
    if (VectorOf(v, vec)) {
        if (Is(name, "ovec")) {
            fizlet->Demangle(vec, 0);
            // The solved state is read and passed back, so moving the position does not by itself
            // mark the tracker as solved or unsolved.
            app->SetTrackerSolvePos(t, vec, app->GetTrackerIsSolved(t));
            return 1;
        }
        if (Is(name, "mvec")) {
            fizlet->Demangle(vec, 0);
            app->SetTrackerIndividualPath(t, f, vec, 2);
            return 1;
        }
        if (Is(name, "illumination")) {
            app->SetTrackerIllumination(t, f, vec);
            return 1;
        }
    }
    if (Is(name, "obj")) {
        auto* b = dynamic_cast<CvxBindingThing*>(BindingValue(v));
        // The class name is checked before the index is used, and the index must still name an
        // existing object, so a binding left over from a deleted last object is refused.
        if (!b || !Is(b->ClassName(), "CvxObj") || b->idx[0] < 0 || b->idx[0] >= app->NObj()) return 0;
        app->SetTrackerObject(t, b->idx[0]);
        // Moving a tracker alters the lists of two objects, so the change is announced after the
        // new object is set.
        app->ChangedTrackerList();
        return 1;
    }
    if (Is(name, "target")) {
        const TkInt to = BoundTracker(v);
        // A binding of a tracker that is gone is refused, not taken as "no link".
        if (to >= 0 && !BindingIndexInRange(*fizlet, kClassTracker, to, line)) return 0;
        // A value that is no tracker arrives as -1 and takes the link away.
        app->SetTrackerLink(t, to);
        return 1;
    }
    // A 0 from HistorySet means that the name or the kind of value was not one of its own, and the
    // numeric names below still get their turn.
    if (int done = HistorySet(name, v, f)) return done;

    double d = 0;
    if (!NumberOf(v, d)) return 0;
    // Flags and codes use the integer n, while sizes, aspects, errors and search extents below use
    // d and keep their fraction.
    const int n = ScriptInt(d);
    // Zero clears this frame's path entry; an entry is set by writing "mvec", which supplies the
    // position as well.
    if (Is(name, "mvalid")) {
        if (n == 0) app->SetTrackerIndividualPath(t, f, Vector(0, 0, 0), 0);
        return 1;
    }
    if (Is(name, "willDelete")) return fizlet->SetPending(fizlet->pendTrackers, t, n), 1;
    if (Is(name, "isGolden")) {
        if (n != 0) app->SetTrackerGolden(t);
        return 1;
    }
    if (Is(name, "isFar")) {
        app->SetTrackerWantFar(t, n);
        app->SetTrackerGotFar(t, n);
        return 1;
    }
    if (Is(name, "isZWTrun")) {
        // The flag must be set before the run, because RunZWTNow returns at once for a tracker
        // that does not carry it.
        app->SetIsZWT(t, n);
        if (n != 0) RunZWTNow();
        return 1;
    }
    if (Is(name, "isEnabled")) return app->SetTrackerEnable(t, f, n), 1;
    // Exactly 1 replaces the selection with this tracker, while another nonzero value such as 2
    // adds it to what is selected. "isSelected" below leaves the other trackers alone in either
    // case.
    if (Is(name, "isSel")) {
        if (n == 1) app->ClearSelection();
        app->SetSelected(t, n != 0 ? 1 : 0);
        return 1;
    }
    if (Is(name, "isSelected")) return app->SetSelected(t, n != 0 ? 1 : 0), 1;
    if (Is(name, "direction")) return app->ChangeTrackerDirection(t, n), 1;
    if (Is(name, "axisLock")) return app->SetTrackerAxisLock(t, n), 1;
    if (Is(name, "isDoneFancily")) return app->SetTrackerDoneFancily(t, n), 1;
    // The exchange undoes itself, so a script that writes 3 stores 5 and reads 3 again under the
    // same axis setting.
    if (Is(name, "axisAdjLock"))
        return app->SetTrackerAxisLock(t, app->GetAxes(nullptr, nullptr, -1) != 0 ? SwapYZLocks(n) : n), 1;
    if (Is(name, "pegged")) return app->SetTrackerIsPegged(t, n), 1;
    if (Is(name, "color")) return app->SetTrackerColor(t, n), 1;
    if (Is(name, "errorHpix")) {
        const int w = app->GetWidth(app->GetTrackerShot(t));
        // Without an image width the pixel value cannot be converted and the division would be by
        // zero, so the write is refused. Otherwise 0.96 pixels at a width of 1920 is stored as
        // 0.001.
        if (w <= 0) return 0;
        app->SetTrackerError(t, d * 2 / w);
        return 1;
    }
    if (Is(name, "size")) return app->SetTrackerSize(t, f, d), 1;
    if (Is(name, "asp") || Is(name, "aspect")) return app->SetTrackerAspect(t, f, d), 1;
    if (Is(name, "srchu") || Is(name, "srchv")) {
        // The pair is read, changed in one coordinate and written back, so setting the width of
        // the search area keeps its height, and the other way round.
        PoinT s = app->GetTrackerSearch(t, f);
        (name[4] == 'u' ? s.x : s.y) = d;
        app->SetTrackerSearch(t, f, s);
        return 1;
    }
    if (Is(name, "offsetActive")) return app->SetTrackerOffsetActive(t, f, n), 1;
    if (Is(name, "handAnimated")) return app->SetTrackerHandAnim(t, f, n), 1;
    if (Is(name, "offsetActiveIsKeyed")) {
        // A value of 1 or more makes a key by writing the current state back to this frame, so the
        // state itself does not change. Zero and negative values delete the key and differ only in
        // the code passed along.
        if (n >= 1)
            app->SetTrackerOffsetActive(t, f, app->GetTrackerOffsetActive(t, f));
        else
            app->DeleteTrackerOffsetActiveKey(t, f, n < 0 ? 4 : 0);
        return 1;
    }
    if (Is(name, "illumColor")) return app->SetTrackerIllumination(t, f, SplitColor(n)), 1;
    return 0;
}

// The per-frame track: position, status word, figure of merit and keys.
int CvxTrkThing::HistorySet(const char* name, FzlRef* v, int f) {
    CvxI* app = fizlet->cvx;
    const TkInt t = index;
    PoinT p;
    const bool isPoint = PointOf(v, p);
    if (isPoint && Is(name, "key")) return app->SetTrackerKey(t, f, p, 0), 1;
    double d = 0;
    const bool isNum = NumberOf(v, d);
    if (isNum && Is(name, "isKeyed")) {
        if (ScriptInt(d) != 0) {
            // A key is placed at the current tracked position, so a frame without a valid track
            // gets none, though the write still counts as taken.
            if (app->GetTrackerOutcome(t, f) & TrackValid)
                app->SetTrackerKey(t, f, app->GetTrackerPos(t, f, 0), 0);
        } else {
            // The key is looked up by frame because deletion takes its index; with no key on this
            // frame there is nothing to delete.
            const int k = app->TrackerKeyIdx(t, f, nullptr);
            if (k >= 0) app->DeleteTrackerKey(t, k);
        }
        return 1;
    }
    const bool coords = Is(name, "coordinates");
    const bool pointName = Is(name, "uv") || coords;
    const bool numName =
        Is(name, "u") || Is(name, "v") || Is(name, "fom") || Is(name, "valid") || Is(name, "outcome");
    // The name and the kind of value must agree: a number for "uv" or a point for "u" is turned
    // down here, before anything is read or stored.
    if (!(pointName && isPoint) && !(numName && isNum)) return 0;

    // The status word as stored, the position as the script reads it.
    const TrackHist stored = StoredHist(*app, t, f);
    int status = static_cast<int>(stored.status);
    PoinT uv;
    double fom = 0;
    // Fills the fields the script is not writing, so setting "u" keeps v and the figure of merit,
    // and setting "fom" keeps the position.
    app->GetTrackerHistory(t, f, uv, fom, 0);
    if (coords) {
        int w = 0, h = 0;
        app->GetDim(app->GetTrackerShot(t), w, h);
        if (w <= 0 || h <= 0) return 0;
        // The inverse of the "coordinates" read: pixel 959.5 at a width of 1920 gives (1919 + 1) /
        // 1920 - 1 = 0.
        uv = PoinT((2 * p.x + 1) / w - 1, (2 * p.y + 1) / h - 1);
    } else if (pointName) {
        uv = p;
    } else if (Is(name, "u")) {
        uv.x = d;
    } else if (Is(name, "v")) {
        uv.y = d;
    } else if (Is(name, "fom")) {
        fom = d;
    } else if (Is(name, "valid")) {
        // The position read above carries the offset only while valid; the
        // stored one is what must stay.
        uv = PoinT(stored.u, stored.v);
        // Only the valid bit changes; the other bits of the stored word are kept.
        status = ScriptInt(d) != 0 ? (status | TrackValid) : (status & ~TrackValid);
        // The last argument goes with the kind of position passed: 1 with the stored one, as here,
        // and 0 with the one the script reads, as at the end. Mixing them would shift the track by
        // the offset.
        app->SetTrackerHistory(t, f, status, uv, fom, 1);
        return 1;
    } else {
        uv = PoinT(stored.u, stored.v);
        // Unlike "valid", this replaces the whole status word with the script's number.
        app->SetTrackerHistory(t, f, ScriptInt(d), uv, fom, 1);
        return 1;
    }
    app->SetTrackerHistory(t, f, status, uv, fom, 0);
    return 1;
}
