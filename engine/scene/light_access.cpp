/*
 * Creates and edits light records in the scene store and works out where a light is from tracked
 * rays. A light's rays live in three parallel lists (source tracker, destination tracker,
 * distance), and its colour in three keyed gain channels read and written through KeyAccessor.
 * CalculateLight turns the rays into RayQuation records, with LightMeshEqn supplying those for
 * highlights on a mesh, and then solves the linear rows made from them. GetLightPos picks the
 * frames to solve by the light's time mode and falls back to the stored position, and
 * GetLightTransform builds on its result.
 */
#include "engine/scene/light_access.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/lens/solver_lens_engine.h"
#include "engine/mesh/mesh_placement.h"
#include "engine/mesh/mesh_records.h"
#include "engine/scene/key_accessor.h"
#include "engine/scene/thing.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/numerics/matrix.h"
#include "engine/trackers/tracker_record.h"

namespace {

constexpr int kLight = kClassLight;
constexpr int kShotIDAttr = 105;
// A highlight ray only counts hits nearer than this.
constexpr double kFarHit = 1e10;

// One component of value 1, so red, green and blue together start out as white.
GenKey GainDefault() { return MakeGenKey(1.0, 0, 0, -1, kKeyCorner); }

// Unit vector along v; a zero vector stays zero.
Vector Unit(const Vector& v) { return Normalized(v); }

// The two rows of a line through the light with direction v: unit normals
// perpendicular to v.
void LineRows(const Vector& v, Vector& w1, Vector& w2) {
    // The cross product vanishes when v lies along X, where Y serves as the first normal instead.
    // For v = (2, 0, 0) the rows are (0, 1, 0) and (0, 0, 1); for v = (0, 0, 3) they are (0, 1, 0)
    // and (-1, 0, 0).
    Vector c = Cross(v, Vector(1, 0, 0));
    w1 = (c.x == 0 && c.y == 0 && c.z == 0) ? Vector(0, 1, 0) : Unit(c);
    w2 = Unit(Cross(v, w1));
}

RayQuation LineRecord(const Vector& first, const Vector& second, int firstTracker, int secondTracker) {
    RayQuation q;
    q.first = first;
    q.second = second;
    q.firstTracker = firstTracker;
    q.secondTracker = secondTracker;
    q.type = RayQuation::kLine;
    return q;
}

// The distance is measured from second, towards first. CalculateLight turns the record into one
// row that fixes the light's coordinate along that direction.
RayQuation DistanceRecord(const Vector& first, const Vector& second, double distance) {
    RayQuation q;
    q.first = first;
    q.second = second;
    q.distance = distance;
    q.type = RayQuation::kDistance;
    return q;
}

}  // namespace

// The downcast is valid only when this object is the LightAccess part of a CvxI, so a LightAccess
// must not be used on its own.
CvxI& LightAccess::App() { return static_cast<CvxI&>(*this); }
const CvxI& LightAccess::App() const { return static_cast<const CvxI&>(*this); }

// ---- Records ----

int LightAccess::NLight() const { return App().GetCount(kLight); }
// The source list stands for all three ray lists, so their lengths must stay equal.
int LightAccess::NRay(int n) const { return App().GetCount(kLight, n, kLightRaySrc); }

// Appends a light with its starting values and returns its index, or -1 when the store cannot add
// the record. The name takes the lowest free number: with Light01 and Light03 present, the new
// light becomes Light02.
int LightAccess::NewLight() {
    CvxI& app = App();
    char name[32];
    RString other;
    for (int b = 1;; b++) {
        std::snprintf(name, sizeof name, "Light%02d", b);
        bool taken = false;
        for (int i = 0, c = NLight(); i < c && !taken; i++) {
            GetLightName(i, other);
            taken = std::strcmp(other, name) == 0;
        }
        if (!taken) break;
    }
    int n = NLight();
    if (!app.Sprout(kLight, n)) return -1;
    SetLightName(n, name);
    app.SetI(kLightOmni, kLight, n, kLightKind);
    app.SetV(Vector(), kLight, n, kLightPos);
    // These are the values NewRay writes too: -1 for no tracker in either list, and 0 for no
    // distance constraint.
    int32_t none = -1;
    double zero = 0;
    app.SetList(kTypeInt, &none, sizeof none, kLight, n, kLightRaySrc);
    app.SetList(kTypeInt, &none, sizeof none, kLight, n, kLightRayDst);
    app.SetList(kTypeDouble, &zero, sizeof zero, kLight, n, kLightRayDist);
    app.SetI(kLightEveryFrame, kLight, n, kLightTimeMode);
    app.Sprout(kLight, n, kLightSpare);
    app.SetRUID(CreateNewRUID(), kLight, n, kLightID);
    app.SetI(0xFFFFFF, kLight, n, kLightColor);
    app.SetI(1, kLight, n, kLightShow);
    app.SetI(1, kLight, n, kLightExportable);
    GenKey gain = GainDefault();
    for (int a = kLightRed; a <= kLightBlue; a++) app.SetList(kTypeGenKey, &gain, sizeof gain, kLight, n, a);
    // An ID of 0 means no shot, which GetLightShot reports as -1.
    app.SetRUID(0, kLight, n, kLightShot);
    app.SetI(1, kLight, n, kLightCastShadow);
    return n;
}

// Writes one element past the current end of each of the three lists, so they grow together. The
// count must be read before the first write, because that write lengthens the list NRay counts.
int LightAccess::NewRay(int n) {
    CvxI& app = App();
    int r = NRay(n);
    int32_t none = -1;
    double zero = 0;
    app.Set(kTypeInt, &none, sizeof none, kLight, n, kLightRaySrc, r);
    app.Set(kTypeInt, &none, sizeof none, kLight, n, kLightRayDst, r);
    app.Set(kTypeDouble, &zero, sizeof zero, kLight, n, kLightRayDist, r);
    return r;
}

void LightAccess::KillLight(int n) {
    // The rest of the scene is told only when the record really went.
    if (App().Delete(1, kLight, n)) App().ThingDeleted(kThingLight, n);
}

void LightAccess::KillRay(int n, int r) {
    // Removes the same element from each list, keeping them parallel. The loop depends on the ray
    // attributes having consecutive numbers from kLightRaySrc to kLightRayDist.
    for (int a = kLightRaySrc; a <= kLightRayDist; a++) App().Delete(1, kLight, n, a, r);
}

// ---- Fields ----

void LightAccess::GetLightName(int n, RString& out) const { App().GetRS(out, kLight, n, kLightName); }

char* LightAccess::GetLightName(int n, char* buf, int size) const {
    // The buffer's size bounds the copy: a long name is cut, never overrun.
    if (buf && size > 0) {
        // Starts the buffer as an empty string, so it is terminated even if the read writes
        // nothing.
        buf[0] = 0;
        App().GetS(buf, size, kLight, n, kLightName);
    }
    return buf;
}

void LightAccess::SetLightName(int n, const char* name) {
    App().SetS(name ? name : "", kLight, n, kLightName);
}

RUID LightAccess::GetLightID(int n) const { return App().GetRUID(kLight, n, kLightID); }
int LightAccess::GetLightKind(int n) const { return App().GetI(kLight, n, kLightKind); }
void LightAccess::SetLightKind(int n, int v) { App().SetI(v, kLight, n, kLightKind); }
int LightAccess::GetLightTimeMode(int n) const { return App().GetI(kLight, n, kLightTimeMode); }
void LightAccess::SetLightTimeMode(int n, int v) { App().SetI(v, kLight, n, kLightTimeMode); }
int LightAccess::GetLightColor(int n) const { return App().GetI(kLight, n, kLightColor); }
void LightAccess::SetLightColor(int n, int v) { App().SetI(v, kLight, n, kLightColor); }
int LightAccess::GetLightShow(int n) const { return App().GetI(kLight, n, kLightShow); }
void LightAccess::SetLightShow(int n, int v) { App().SetI(v, kLight, n, kLightShow); }
int LightAccess::GetLightExportable(int n) const { return App().GetI(kLight, n, kLightExportable); }
void LightAccess::SetLightExportable(int n, int v) { App().SetI(v, kLight, n, kLightExportable); }
int LightAccess::GetLightCastShadow(int n) const { return App().GetI(kLight, n, kLightCastShadow); }
void LightAccess::SetLightCastShadow(int n, int v) { App().SetI(v, kLight, n, kLightCastShadow); }

// The shot is stored by ID and looked up on each call, so the returned index is the shot's current
// one and should not be kept across changes to the shot list.
ShInt LightAccess::GetLightShot(int n) const {
    RUID id = App().GetRUID(kLight, n, kLightShot);
    if (id == 0) return -1;
    return App().FindIndexByRUID(id, kClassShot, kShotIDAttr);
}

// Any negative index clears the assignment.
void LightAccess::SetLightShot(int n, ShInt s) {
    App().SetRUID(s >= 0 ? App().GetShotID(s) : 0, kLight, n, kLightShot);
}

// The frame argument is ignored: a light has one stored position, which GetLightPos returns when
// the light is locked or its solve fails.
void LightAccess::SetLightPos(int n, int, const Vector& p) { App().SetV(p, kLight, n, kLightPos); }

TkInt LightAccess::GetRaySrc(int n, int r) const {
    // Starts at -1, which CalculateLight takes as no tracker.
    int32_t v = -1;
    App().Get(kTypeInt, &v, sizeof v, kLight, n, kLightRaySrc, r);
    return v;
}

void LightAccess::SetRaySrc(int n, int r, TkInt t) {
    int32_t v = t;
    App().Set(kTypeInt, &v, sizeof v, kLight, n, kLightRaySrc, r);
}

TkInt LightAccess::GetRayDst(int n, int r) const {
    int32_t v = -1;
    App().Get(kTypeInt, &v, sizeof v, kLight, n, kLightRayDst, r);
    return v;
}

void LightAccess::SetRayDst(int n, int r, TkInt t) {
    int32_t v = t;
    App().Set(kTypeInt, &v, sizeof v, kLight, n, kLightRayDst, r);
}

double LightAccess::GetRayDist(int n, int r) const {
    double v = 0;
    App().Get(kTypeDouble, &v, sizeof v, kLight, n, kLightRayDist, r);
    return v;
}

void LightAccess::SetRayDist(int n, int r, double d) {
    App().Set(kTypeDouble, &d, sizeof d, kLight, n, kLightRayDist, r);
}

// ---- Illumination ----

Vector LightAccess::GetLightIllumination(int n, int frame) {
    Vector v;
    for (int c = 0; c < 3; c++) {
        // Adding c to kLightRed needs the red, green and blue attributes to be numbered in a row.
        KeyAccessor k(1, &App(), kLight, n, kLightRed + c);
        double g = k.GetDbl(frame);
        // A spline can dip below zero between positive keys, so negative gains are cut to 0. There
        // is no upper limit here.
        v[c] = g < 0 ? 0 : g;
    }
    return v;
}

// Packs red into the low byte, then green, then blue. Gains of (1, 0.2, 0) give the bytes 255, 51
// and 0, that is 0x33FF.
int LightAccess::GetLightIlluminationColor(int n, int frame) {
    Vector v = GetLightIllumination(n, frame);
    int out = 0;
    for (int c = 0; c < 3; c++) {
        long byte = std::lrint(v[c] * 255) & 0xFF;
        out |= static_cast<int>(byte) << (8 * c);
    }
    return out;
}

// Sets a key at this frame in all three channels, so their keys line up when colours are edited
// only through here.
void LightAccess::SetLightIllumination(int n, int frame, const Vector& v) {
    for (int c = 0; c < 3; c++) {
        KeyAccessor k(1, &App(), kLight, n, kLightRed + c);
        k.SetKeyDbl(frame, v[c]);
    }
}

void LightAccess::SetLightIlluminationColor(int n, int frame, int c) {
    SetLightIllumination(n, frame,
                         Vector((c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0));
}

void LightAccess::ClearLightIllumination(int n) {
    for (int c = 0; c < 3; c++) {
        KeyAccessor k(1, &App(), kLight, n, kLightRed + c);
        // With keepOne at 0 no default key is put back, so IsLightIlluminated returns 0
        // afterwards.
        k.DeleteKeys(0, kDeleteAllKeys, 0);
    }
}

int LightAccess::IsLightIlluminated(int n) {
    for (int c = 0; c < 3; c++) {
        KeyAccessor k(1, &App(), kLight, n, kLightRed + c);
        if (k.NKey() > 0) return 1;
    }
    return 0;
}

// ---- Position and solving ----

void LightAccess::LightMeshEqn(int, TkInt t, int f, double distance, Tab<RayQuation>& eq) {
    CvxI& app = App();
    Pint o = app.GetTrackerObject(t);
    Pint c = app.GetObjEffCamera(o);
    if (c < 0) return;
    ShInt shot = app.GetObjShot(c);
    Transform T;
    double fov = 0;
    if (app.GetObjTrans(c, f, T) == kKeyNoValue) return;
    if (app.GetObjFOV(c, f, fov) == kKeyNoValue) return;
    if (f < app.GetShotStart(shot) || f > app.GetShotEnd(shot)) return;
    PoinT uv;
    double weight = 0;
    if (!(app.GetTrackerHistory(t, f, uv, weight, 0) & TrackValid)) return;

    // k is the focal length in units of half the image width; a 90 degree field of view gives k =
    // 1.
    double k = 1 / std::tan(fov / 2);
    double a = app.GetShotAspect(shot);
    SolverLensModel model;
    app.GetObjLensModel(c, f, model);
    SolverLensEngine lens(model, a);
    uv = lens.LensRemove(uv, k, nullptr);

    // The camera looks along -Z, and image y runs opposite to camera y. With k = 1, uv = (1, 0)
    // gives the direction (1, 0, -1), 45 degrees off axis and so at the edge of a 90 degree view.
    // MapNoTrans applies no offset, as this is a direction.
    Vector d = MapNoTrans(Unit(Vector(uv.x / k, -uv.y / (a * k), -1)), T);
    Vector origin = T.Offset();
    double best = -1;
    Mint hitMesh = -1;
    int hitFacet = -1;
    for (Mint m = 0, nm = app.NMesh(); m < nm; m++) {
        int facet = -1;
        double h = app.MeshIntersect(m, f, -1, origin, d, nullptr, &facet);
        // Keeps the nearest hit over all meshes; a negative h counts as a miss.
        if (h >= 0 && h < kFarHit && (hitMesh < 0 || h < best)) {
            best = h;
            hitMesh = m;
            hitFacet = facet;
        }
    }
    if (hitMesh < 0) return;
    Vector X = origin + d * best;
    Vector N = app.MeshNormal(hitMesh, hitFacet, f, X, nullptr);
    // Mirror reflection: d = (0, 0, -1) on N = (0, 0, 1) gives r = (0, 0, 1). Flipping N changes
    // nothing, so either side of a facet works.
    Vector r = d - N * (2 * Dot(d, N));
    // P only marks the direction of the reflected ray from X. Its step scales with the distance of
    // X from the origin, to stay in proportion to the scene's coordinates.
    Vector P = X + r * (0.01 * Length(X));
    // Tracker numbers of -1 keep this line from being merged into a plane with another ray.
    eq.Append(LineRecord(P, X, -1, -1));
    if (distance != 0) eq.Append(DistanceRecord(P, X, distance));
}

// Solves for the light's position, or for its direction when it is directional. Returns 1 with out
// set, or 0 with out untouched, which lets GetLightPos pass the same variable on to its fallback.
// A negative frame gathers equations over the whole active shot.
int LightAccess::CalculateLight(int n, int frame, Vector& out) {
    CvxI& app = App();
    const bool directional = GetLightKind(n) == kLightDirectional;
    int first = frame, last = frame;
    if (frame < 0) {
        first = app.GetShotStart(app.activeShot);
        last = app.GetShotEnd(app.activeShot);
    }

    Tab<RayQuation> eq;
    const int rays = NRay(n);
    // Counted wide: one more than the last frame may be past the int range.
    for (int64_t frameAt = first; frameAt <= last; frameAt++) {
        const int f = static_cast<int>(frameAt);
        for (int r = 0; r < rays; r++) {
            TkInt s = GetRaySrc(n, r), d = GetRayDst(n, r);
            double dist = directional ? 0 : GetRayDist(n, r);
            if (s < 0) continue;
            if (d < 0) {
                // For a directional light, a solved far tracker with no destination gives the
                // direction by itself.
                if (directional && app.GetTrackerNetFar(s) && app.GetTrackerIsSolved(s)) {
                    RayQuation q;
                    q.first = app.GetTrackerSolvePos(s);
                    q.type = RayQuation::kDirection;
                    eq.Append(q);
                }
                continue;
            }
            // The same tracker at both ends marks a highlight on a mesh, not a ray between two
            // points.
            if (s == d) {
                LightMeshEqn(n, s, f, dist, eq);
                continue;
            }
            if (!app.GetTrackerIsSolved(s) || !app.GetTrackerIsSolved(d)) continue;
            Vector A, B;
            // A tracker with a per-frame path may have no point at this frame.
            if (!app.GetPointWorldPos(s, f, A) || !app.GetPointWorldPos(d, f, B)) continue;

            int found = -1;
            for (int i = 0; i < eq.Count() && found < 0; i++) {
                const RayQuation& q = eq[i];
                // A record that already has a shared tracker is a plane and takes no further ray.
                if (q.sharedTracker >= 0) continue;
                bool touches = q.firstTracker == s || q.secondTracker == s || q.firstTracker == d ||
                               q.secondTracker == d;
                // The same ray seen at another frame is no second ray: merging
                // it would give a plane through three points of one line.
                bool samePair = (q.firstTracker == s && q.secondTracker == d) ||
                                (q.firstTracker == d && q.secondTracker == s);
                if (touches && !samePair) found = i;
            }
            // Two lines through a shared tracker would meet only at that tracker and pull the
            // light onto it, so they become the plane through their three points. If 3 to 7 is
            // recorded and 3 to 9 arrives, 3 becomes the shared point, 9 replaces it as first, and
            // 7 stays second.
            if (found >= 0) {
                RayQuation& q = eq[found];
                if (q.firstTracker == s) {
                    q.sharedTracker = s;
                    q.shared = A;
                    q.firstTracker = d;
                    q.first = B;
                } else if (q.secondTracker == s) {
                    q.sharedTracker = s;
                    q.shared = A;
                    q.secondTracker = d;
                    q.second = B;
                } else if (q.firstTracker == d) {
                    q.sharedTracker = d;
                    q.shared = B;
                    q.firstTracker = s;
                    q.first = A;
                } else {
                    q.sharedTracker = d;
                    q.shared = B;
                    q.secondTracker = s;
                    q.second = A;
                }
                q.type = RayQuation::kPlane;
            } else {
                eq.Append(LineRecord(A, B, s, d));
            }
            // The distance is added even when the ray was merged, since a plane alone does not fix
            // it.
            if (dist != 0) eq.Append(DistanceRecord(A, B, dist));
        }
    }

    int nRows = 0;
    // Must match the number of put calls made for each type below, because it sizes the matrices.
    for (const RayQuation& q : eq)
        nRows += (q.type == RayQuation::kLine || q.type == RayQuation::kDirection) ? 2 : 1;
    // A position has three unknowns, a direction only two. One ray with a distance gives 2 + 1 = 3
    // rows, just enough for a position.
    if (nRows < (directional ? 2 : 3)) return 0;

    // Two directional rows are padded to three; the extra row stays zero and adds no constraint.
    Matrix A(nRows < 3 ? 3 : nRows, 3), b(nRows < 3 ? 3 : nRows, 1);
    A.Zero();
    b.Zero();
    int row = 0;
    auto put = [&](const Vector& coef, double rhs) {
        A(row, 0) = coef.x;
        A(row, 1) = coef.y;
        A(row, 2) = coef.z;
        b.data[row] = rhs;
        row++;
    };
    for (const RayQuation& q : eq) {
        switch (q.type) {
            case RayQuation::kLine: {
                Vector w1, w2;
                LineRows(q.first - q.second, w1, w2);
                // A position must satisfy w · P = w · second, which puts it on the line. A
                // direction needs only to be perpendicular to both normals, so its right side is
                // 0.
                put(w1, directional ? 0 : Dot(w1, q.second));
                put(w2, directional ? 0 : Dot(w2, q.second));
                break;
            }
            case RayQuation::kDistance: {
                // With first = (0, 0, 5), second at the origin and a distance of 10, the row reads
                // z = 10.
                Vector u = Unit(q.first - q.second);
                put(u, Dot(u, q.second) + q.distance);
                break;
            }
            case RayQuation::kPlane: {
                // The normal of the plane through the three points; the light may lie anywhere in
                // that plane.
                Vector qn = Unit(Cross(q.first - q.shared, q.second - q.shared));
                put(qn, Dot(qn, q.shared));
                break;
            }
            case RayQuation::kDirection: {
                // q.first is used here as a direction from the origin, so both rows have a right
                // side of 0.
                Vector w1, w2;
                LineRows(q.first, w1, w2);
                put(w1, 0);
                put(w2, 0);
                break;
            }
            default:
                break;
        }
    }

    // Rows that leave the answer open (one ray however many frames see it,
    // parallel rays, a ray lying in the plane of the others) would give the
    // decomposition's arbitrary pick: the direction must be the one null
    // vector, the position the one solution.
    if (directional) {
        if (A.Rank(-1e-6) < 2) return 0;
        Matrix D(3, 1);
        if (A.NullVec(D) < 0) return 0;
        Vector dir(D);
        // Gives the direction a length that suits the scene, because out is handed on as a
        // position.
        dir *= app.GetObjWorldSize(app.activeObj);
        // A null vector may come with either sign. The first line or direction record decides it,
        // turning dir from destination towards source, or along the far tracker's direction. Plane
        // records have no such sense and are passed over.
        for (const RayQuation& q : eq) {
            if (q.type == RayQuation::kLine) {
                if (Dot(dir, Unit(q.first - q.second)) < 0) dir = -dir;
                break;
            }
            if (q.type == RayQuation::kDirection) {
                if (Dot(dir, q.first) < 0) dir = -dir;
                break;
            }
        }
        out = dir;
        return 1;
    }
    Matrix x(3, 1);
    if (A.Axb(x, b, -1e-6, nullptr) != 0) return 0;
    out = Vector(x);
    return 1;
}

// In all-frames mode the solve covers the active shot, so the answer does not depend on frame. A
// locked light skips solving, and other modes solve at the given frame.
Vector LightAccess::GetLightPos(int n, int frame) {
    Vector p;
    int mode = GetLightTimeMode(n);
    if (mode == kLightAllFrames) {
        if (CalculateLight(n, -1, p)) return p;
    } else if (mode != kLightLocked) {
        if (CalculateLight(n, frame, p)) return p;
    }
    App().GetV(p, kLight, n, kLightPos);
    return p;
}

// An omni light gets only an offset. Other kinds also get axes, with row 2 pointing from the world
// origin to the light.
void LightAccess::GetLightTransform(int n, int frame, Transform& t) {
    Vector p = GetLightPos(n, frame);
    t = Transform(1.0);
    t.SetOffset(p);
    if (GetLightKind(n) == kLightOmni) return;
    Vector z = Unit(p);
    Vector c = Cross(Vector(0, 0, 1), z);
    // When the light is straight above or below the origin the cross product is zero, and X stands
    // in. For p = (0, -5, 0) the rows are (1, 0, 0), (0, 0, 1) and (0, -1, 0).
    Vector row0 = (c.x == 0 && c.y == 0 && c.z == 0) ? Vector(1, 0, 0) : Unit(c);
    t.SetRow(0, row0);
    t.SetRow(1, Unit(Cross(z, row0)));
    t.SetRow(2, z);
}
