/*
 * Picks the source frame for an output frame by testing candidates outward from a seed until one
 * shows no overlap. Build sorts the meshes and settles how seeds are measured. SourceFrame then
 * sets the seed, casts the output frame's regions through a temporary view cache into viewSplines
 * and viewOutlines, and puts candidates to Disjoint. Disjoint collects the curves to avoid in a
 * candidate, and Intersects carries the stored regions into the same image plane to compare them.
 * The seed can guide the next call's search, and lost memory is kept in flags so that a missing
 * region is not mistaken for a free frame.
 */
#include "engine/viewshift/time_warp_disjoint.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/lens/solver_lens_engine.h"
#include "engine/platform/loggia.h"
#include "engine/roto/pnpoly.h"
#include "engine/roto/spliney.h"
#include "engine/scenedb/cvxi.h"
#include "engine/viewshift/name_list.h"
#include "engine/viewshift/view_cache.h"

namespace {

// Reach, in frames, of a seed search on either side of the previous seed: after seed 100 the
// candidates are 70 to 130, cut to the source range.
constexpr int kSeedHalf = 30;
constexpr double kNear = 0.1;

// Focal length in units of half the image width, for a field of view in radians: pi/2 gives
// tan(pi/4) = 1, so 1. An angle of 0 would divide by zero and gives 1 instead.
double FocalOf(double fov) {
    const double t = std::tan(fov / 2);
    return t != 0 && std::isfinite(t) ? 1 / t : 1;
}

// The first four tests refuse an inverted box, which is what BoxOf returns for no points. Touching
// counts as overlap: x ranges 0..1 and 1..2 give 1 <= 1.
bool Overlap(const QuadBox& a, const QuadBox& b) {
    return a.x0 <= a.x1 && a.y0 <= a.y1 && b.x0 <= b.x1 && b.y0 <= b.y1 &&
           std::max(a.x0, b.x0) <= std::min(a.x1, b.x1) && std::max(a.y0, b.y0) <= std::min(a.y1, b.y1);
}

QuadBox BoxOf(const Tab<PoinT>& pts) {
    QuadBox b{1e30, 1e30, -1e30, -1e30};
    for (const PoinT& p : pts) {
        b.x0 = std::min(b.x0, p.x);
        b.y0 = std::min(b.y0, p.y);
        b.x1 = std::max(b.x1, p.x);
        b.y1 = std::max(b.y1, p.y);
    }
    return b;
}

// For tables that own what they point to: the elements are deleted and the table is left empty,
// ready to be filled again.
template <class T>
void FreeAll(Tab<T*>& list) {
    for (T* p : list) delete p;
    list.ZeroCount();
}

// Camera to world followed by the inverse of the mesh's placement: camera
// coordinates into the mesh's own.
Transform CamToMesh(CvxI* inst, Mint m, int frame, const Transform& camToWorld) {
    Transform net;
    inst->GetMeshNetTrans(m, frame, net);
    // Points stand on the left of a transform (hit * M), so the left factor, camera to world, is
    // applied first.
    return camToWorld * net.Inv();
}

// The caller owns the engine and must delete it. The lens model is read at the given frame, so a
// new engine is made for each frame asked about.
SolverLensEngine* LensAt(CvxI* inst, Pint camera, int frame, double aspect) {
    SolverLensModel model;
    inst->GetObjLensModel(camera, frame, model);
    return new SolverLensEngine(model, aspect);
}

}  // namespace

// ---- VSCurve, from a spline ----

VSCurve::VSCurve(CvxI* inst, Spline sp, int frame, double f, double aspect, SolverLensEngine* lens)
    : spline(sp) {
    Spliney outline(inst, sp, frame, 0.001);
    failed = outline.Failed() ? 1 : 0;
    for (const PoinT& p : outline.Samples()) {
        int ok = 0;
        const PoinT q = lens->LensRemove(PoinT(p.x / aspect, p.y), f, &ok);
        // Stored as x/z and y/z of the viewing ray, the plane Carry projects into, so that curves
        // and carried regions compare directly. With q = (0.5, 0) and f = 1 the ray is (0.5, 0,
        // -1) and the stored point (-0.5, 0).
        if (points.Append(PoinT(-q.x / f, q.y / (aspect * f))) < 0) {
            failed = 1;
            break;
        }
    }
}

int VSCurve::IsOnScreen(double f, double aspect, SolverLensEngine* lens) const {
    for (const PoinT& p : points) {
        int ok = 0;
        const PoinT q = lens->LensApply(PoinT(-f * p.x, aspect * f * p.y), f, &ok);
        if (q.x < -1 || q.x > 1 || q.y < -1 || q.y > 1) return 0;
    }
    return 1;
}

// ---- Regions to fill ----

VSDSpline::VSDSpline(CvxI* inst, Spline sp, int frame, const Transform& camToWorld, SolverLensEngine* lens,
                     double f, double aspect, ViewShiftCache* cache)
    : spline(sp) {
    Spliney outline(inst, sp, frame, 0.001);
    failed = outline.Failed() ? 1 : 0;
    Mint cachedMesh = -1;
    Transform M(1.0);
    for (const PoinT& p : outline.Samples()) {
        int ok = 0;
        const PoinT q = lens->LensRemove(PoinT(p.x / aspect, p.y), f, &ok);
        Vector hit;
        Mint m = -1;
        // The same ray as in VSCurve, before the division by z. Samples that meet no geometry are
        // dropped, and the hits on either side of them become neighbours.
        if (!cache->Intersect(Normalized(Vector(q.x / f, -q.y / (aspect * f), -1)), hit, &m) || m < 0)
            continue;
        // Rebuilt only when the mesh changes from one hit to the next. The initial -1 matches no
        // hit, so the first one sets M.
        if (m != cachedMesh) {
            M = CamToMesh(inst, m, frame, camToWorld);
            cachedMesh = m;
        }
        // The two tables run in step: meshes[k] names the mesh whose coordinates points[k] is in,
        // and Carry relies on that.
        if (points.Append(hit * M) < 0 || meshes.Append(m) < 0) {
            failed = 1;
            break;
        }
    }
}

// Walks the traced outline and remembers whether the last sample hit. At each change between hit
// and miss an edge point is sought and added between the two samples, which keeps the points in
// outline order: hit, hit, miss, miss, hit is stored as hit, hit, edge, edge, hit when both edges
// are found.
VSDOutline::VSDOutline(CvxI* inst, Mint removal, int frame, const Transform& camToWorld,
                       ViewShiftCache* cache, VSCurve* outline)
    : instance(inst), mesh(removal) {
    enum { kNone, kHit, kMiss } state = kNone;
    PoinT lastHit, lastMiss;
    Mint cachedMesh = -1;
    Transform M(1.0);
    for (const PoinT& p : outline->points) {
        if (failed) break;
        Vector hit, edge;
        Mint m = -1, em = -1;
        if (TestPt(p, hit, m, cache)) {
            if (state == kMiss && FindEdge(p, lastMiss, edge, em, cache))
                AddPoint(edge, em, frame, camToWorld, cachedMesh, M);
            AddPoint(hit, m, frame, camToWorld, cachedMesh, M);
            lastHit = p;
            state = kHit;
        } else {
            if (state == kHit && FindEdge(lastHit, p, edge, em, cache))
                AddPoint(edge, em, frame, camToWorld, cachedMesh, M);
            lastMiss = p;
            state = kMiss;
        }
    }
}

int VSDOutline::TestPt(const PoinT& p, Vector& hit, Mint& m, ViewShiftCache* cache) {
    m = -1;
    // Outline points are x/z and y/z, so with z = -1 both signs flip: (-0.5, 0) becomes the ray
    // (0.5, 0, -1).
    return cache->Intersect(Normalized(Vector(-p.x, -p.y, -1)), hit, &m) && m >= 0 ? 1 : 0;
}

// Eight halvings narrow the gap to 1/256 of its length. With a = 0, b = 1 and the edge at 0.3, the
// middles are 0.5 (miss), 0.25 (hit), 0.375 (miss) and so on. If no middle hits, the answer is 0,
// hit and m stay untouched, and the caller adds no edge point.
int VSDOutline::FindEdge(PoinT a, PoinT b, Vector& hit, Mint& m, ViewShiftCache* cache) {
    int found = 0;
    for (int i = 0; i < 8; i++) {
        const PoinT mid((a.x + b.x) / 2, (a.y + b.y) / 2);
        Vector h;
        Mint hm = -1;
        if (TestPt(mid, h, hm, cache)) {
            hit = h;
            m = hm;
            found = 1;
            a = mid;
        } else {
            b = mid;
        }
    }
    return found;
}

// cachedMesh and cachedM belong to the constructor's loop, so the transform lasts from one point
// to the next. A failed append sets failed, which ends that loop at its next sample.
void VSDOutline::AddPoint(const Vector& hit, Mint m, int frame, const Transform& camToWorld, Mint& cachedMesh,
                          Transform& cachedM) {
    if (m != cachedMesh) {
        cachedM = CamToMesh(instance, m, frame, camToWorld);
        cachedMesh = m;
    }
    if (points.Append(hit * cachedM) < 0 || meshes.Append(m) < 0) failed = 1;
}

// ---- The warp ----

VSTWDisjoint* NewVSTimeWarpDisjoint() { return new VSTWDisjoint; }

VSTWDisjoint::~VSTWDisjoint() {
    FreeAll(viewSplines);
    FreeAll(viewOutlines);
}

int VSTWDisjoint::Build(CvxI* inst, ViewShiftArgs* settings) {
    // Comes first: the camera handles and transform tables used below are filled by it.
    if (!VSTimeWarpSameDirection::Build(inst, settings)) return 0;
    for (Mint m = 0, n = inst->NMesh(); m < n; m++) {
        if (!inst->GetMeshShow(m)) continue;
        RString name;
        inst->GetMeshName(m, name);
        // Tested before the removal list, so a mesh named in both is ignored. Removal meshes stay
        // out of geometryList, which lets rays pass through them to the geometry behind.
        if (NameListed(settings->ignoreMeshes, name)) continue;
        if (NameListed(settings->removalMeshes, name))
            removalList.Append(m);
        else
            geometryList.Append(m);
    }
    auto tripod = [&](Pint c) {
        const int mode = inst->GetSolverMode(c);
        return mode == 2 || mode == 3;
    };
    // Measures the farthest any position lies from the first, not the distance between the ends,
    // so a camera that goes out and returns still counts as moving. Fewer than two positions count
    // as still.
    auto still = [](const Tab<Transform>& t) {
        if (t.Count() < 2) return true;
        double far = 0;
        const Vector o = t[0].Offset();
        for (const Transform& x : t) {
            const Vector d = x.Offset() - o;
            far = std::max(far, std::sqrt(Dot(d, d)));
        }
        return far < 1e-7;
    };
    // When either camera stays in place, distances between camera positions say little about which
    // frames match, so seeds are compared by view direction.
    byDirection = tripod(srcCamera) || tripod(viewCamera) || still(srcTransforms) || still(viewTransforms);
    seed = -1;
    return 1;
}

// Takes the source camera position nearest to the view's, by squared distance. The window is fixed
// before the loop, so updating seed inside does not shift it. Ties keep the earlier frame, and if
// nothing beats the start value the previous seed stands.
void VSTWDisjoint::DistSeed(int j) {
    const Vector D = viewTransforms[j].Offset();
    const int lo = seed >= 0 ? std::max(seed - kSeedHalf, 0) : 0;
    const int hi = seed >= 0 ? std::min(seed + kSeedHalf, NSrc() - 1) : NSrc() - 1;
    double best = 1e10;
    for (int i = lo; i <= hi; i++) {
        const Vector d = srcTransforms[i].Offset() - D;
        const double q = Dot(d, d);
        if (q < best) {
            best = q;
            seed = i;
        }
    }
}

// The same windowed search as DistSeed, with Cmp as the measure: source index first, view index
// second.
void VSTWDisjoint::DirSeed(int j) {
    const int lo = seed >= 0 ? std::max(seed - kSeedHalf, 0) : 0;
    const int hi = seed >= 0 ? std::min(seed + kSeedHalf, NSrc() - 1) : NSrc() - 1;
    double best = 1e10;
    for (int i = lo; i <= hi; i++) {
        const double c = Cmp(i, j);
        if (c < best) {
            best = c;
            seed = i;
        }
    }
}

int VSTWDisjoint::SourceFrame(int v) {
    const int nSrc = NSrc();
    // Without usable camera tables there is nothing to search, so the output frame number is used,
    // brought into range by Clamp.
    if (nSrc <= 0 || viewTransforms.Count() == 0 || srcTransforms.Count() < nSrc) return Clamp(v);
    const int j = std::clamp(v - firstViewFrame, 0, viewTransforms.Count() - 1);
    // On the same shot the matching frame is the output frame itself. Disjoint refuses that one,
    // so the search settles on a neighbour if one is free.
    if (srcShot == viewShot)
        seed = std::clamp(v - firstSrcFrame, 0, nSrc - 1);
    else if (byDirection)
        DirSeed(j);
    else
        DistSeed(j);
    // A seed never set (every measure at or above the start value) is the first frame.
    if (seed < 0) seed = 0;

    int geometryLost = 0;
    {
        // The cache lives only for this block. The regions are stored in mesh coordinates, so the
        // search below no longer needs it.
        LinearViewShiftCache cache(instance, v, viewTransforms[j], viewFovs[j], viewAspect);
        cache.Build(geometryList);
        // Rays through a cache that lost its facets meet nothing, which
        // would make every region vanish.
        geometryLost = cache.memoryLost;
        if (geometryLost) {
            FreeAll(viewSplines);
            FreeAll(viewOutlines);
        } else {
            GetDstSplines(v, FocalOf(viewFovs[j]), &cache, viewSplines);
            GetDstOutlines(v, &cache, viewOutlines);
        }
    }
    // Without all of its own regions no frame can be shown to avoid them.
    if (geometryLost || dstOutlineLost || dstMeshLost) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "Disjoint time warp: output frame %d given source frame %d: out of memory for %s", v,
                      firstSrcFrame + seed,
                      geometryLost     ? "the geometry's view cache"
                      : dstOutlineLost ? "a spline's outline"
                                       : "a removal mesh's outline");
        if (loggia) loggia->ReportLogged(text);
        return firstSrcFrame + seed;
    }

    const int following = args->timeMode == 7;
    for (int pass = 0; pass < 2; pass++) {
        // Mode 6 steps +1 and then -1, mode 7 the reverse. One direction is exhausted before the
        // other is tried, so the result need not be the closest free frame: with seed 10 and
        // frames 9 and 40 free, mode 6 gives 40 and mode 7 gives 9.
        const int step = (pass == 0) != following ? 1 : -1;
        for (int n = seed; n >= 0 && n < nSrc; n += step)
            if (Disjoint(v, n)) return firstSrcFrame + n;
    }
    // No frame was free: the seed is still the best match for the view.
    return firstSrcFrame + seed;
}

int VSTWDisjoint::Disjoint(int v, int n) {
    if (n < 0 || n >= NSrc() || n >= srcTransforms.Count()) return 0;
    // An output frame cannot be filled from its own pixels.
    if (srcShot == viewShot && v == firstSrcFrame + n) return 0;
    Tab<VSCurve*> curves;
    auto meets = [&]() {
        for (const VSDSpline* s : viewSplines)
            if (Intersects(n, curves, s)) return true;
        for (const VSDOutline* o : viewOutlines)
            if (Intersects(n, curves, o)) return true;
        return false;
    };
    // A region left out, or one not carried, would pass the frame as disjoint.
    auto passOver = [&](const char* what) {
        FreeAll(curves);
        char text[160];
        std::snprintf(text, sizeof text, "Disjoint time warp: source frame %d passed over: out of memory %s",
                      firstSrcFrame + n, what);
        if (loggia) loggia->ReportLogged(text);
        return 0;
    };
    // Cleared per candidate, because Intersects only ever sets it.
    carryLost = 0;
    const int splines = GetSrcSplines(firstSrcFrame + n, curves);
    if (srcOutlineLost) return passOver("for a spline's outline");
    bool met = splines > 0 && meets();
    if (!met) {
        // Reached only when the splines met nothing. The call frees the spline curves and refills
        // the same table.
        const int outlines = GetSrcOutlines(firstSrcFrame + n, curves);
        if (srcMeshLost) return passOver("for a removal mesh's outline");
        met = outlines > 0 && meets();
    }
    // A lost carry has already made meets() true, so the frame is refused either way; this branch
    // adds the report.
    if (carryLost) return passOver("carrying a region into it");
    FreeAll(curves);
    return met ? 0 : 1;
}

int VSTWDisjoint::GetSrcSplines(int F, Tab<VSCurve*>& out) {
    FreeAll(out);
    srcOutlineLost = 0;
    // The viewing object's own splines matter only when source and view are the same shot; garbage
    // splines, those with no object (o < 0), apply on any shot.
    const int own = srcShot == viewShot && args->honorView, garbage = args->honorGarbage;
    if ((!own && !garbage) || F < firstSrcFrame || F - firstSrcFrame >= srcFovs.Count()) return 0;
    SolverLensEngine* lens = LensAt(instance, srcCamera, F, srcAspect);
    const double f = FocalOf(srcFovs[F - firstSrcFrame]);
    for (int i = instance->NSpline(srcShot) - 1; i >= 0; i--) {
        const Spline s = instance->SplRef(srcShot, i);
        const Pint o = instance->GetSplineObj(s);
        if (!((own && o == viewObject) || (garbage && o < 0))) continue;
        if (!instance->GetSplineVisible(s) || instance->GetSplineIgnored(s) ||
            !instance->GetSplineEnable(s, F))
            continue;
        auto* c = new VSCurve(instance, s, F, f, srcAspect, lens);
        const bool keep = !c->failed && c->points.Count() > 0;
        // A failed outline or append means loss, while an outline with no points is dropped
        // quietly. A curve ends up either in out or deleted. After a loss out is incomplete, so
        // callers check the flag before the count.
        if (c->failed || (keep && out.Append(c) < 0)) srcOutlineLost = 1;
        if (!keep || srcOutlineLost) delete c;
        if (srcOutlineLost) break;
    }
    delete lens;
    return out.Count();
}

int VSTWDisjoint::GetSrcOutlines(int F, Tab<VSCurve*>& out) {
    FreeAll(out);
    srcMeshLost = 0;
    if (F < firstSrcFrame || F - firstSrcFrame >= srcTransforms.Count()) return 0;
    const Transform toCamera = srcTransforms[F - firstSrcFrame].Inv();
    for (Mint m : removalList) {
        Tab<FVectoR> pts;
        Tab<int> lines;
        Tab<VSCurve*> traced;
        VSTrout trout;
        int whole =
            instance->OutlineLines(toCamera, m, F, pts, lines) && trout.Process(pts, lines, kNear, traced);
        for (VSCurve* c : traced) {
            c->mesh = m;
            // Ownership moves curve by curve from traced to out. Once an append fails, that curve
            // and those after it are deleted here, so traced needs no freeing of its own.
            if (whole && out.Append(c) < 0) whole = 0;
            if (!whole) delete c;
        }
        if (!whole) {
            srcMeshLost = 1;
            break;
        }
    }
    return out.Count();
}

int VSTWDisjoint::GetDstSplines(int v, double f, ViewShiftCache* cache, Tab<VSDSpline*>& out) {
    FreeAll(out);
    dstOutlineLost = 0;
    // With honorView off no spline has to be filled, and the removal outlines are the only regions
    // left.
    if (!args->honorView || viewTransforms.Count() == 0) return 0;
    const int j = std::clamp(v - firstViewFrame, 0, viewTransforms.Count() - 1);
    SolverLensEngine* lens = LensAt(instance, viewCamera, v, viewAspect);
    for (int i = instance->NSpline(viewShot) - 1; i >= 0; i--) {
        const Spline s = instance->SplRef(viewShot, i);
        if (!instance->GetSplineVisible(s) || instance->GetSplineIgnored(s) ||
            !instance->GetSplineEnable(s, v) || instance->GetSplineObj(s) != viewObject)
            continue;
        auto* d = new VSDSpline(instance, s, v, viewTransforms[j], lens, f, viewAspect, cache);
        const bool keep = !d->failed && d->points.Count() > 0;
        if (d->failed || (keep && out.Append(d) < 0)) dstOutlineLost = 1;
        if (!keep || dstOutlineLost) delete d;
        if (dstOutlineLost) break;
    }
    delete lens;
    return out.Count();
}

int VSTWDisjoint::GetDstOutlines(int v, ViewShiftCache* cache, Tab<VSDOutline*>& out) {
    FreeAll(out);
    dstMeshLost = 0;
    if (viewTransforms.Count() == 0) return 0;
    const Transform& camToWorld =
        viewTransforms[std::clamp(v - firstViewFrame, 0, viewTransforms.Count() - 1)];
    const Transform toCamera = camToWorld.Inv();
    for (Mint m : removalList) {
        Tab<FVectoR> pts;
        Tab<int> lines;
        Tab<VSCurve*> traced;
        VSTrout trout;
        int whole =
            instance->OutlineLines(toCamera, m, v, pts, lines) && trout.Process(pts, lines, kNear, traced);
        for (VSCurve* c : traced) {
            if (!whole) break;
            auto* o = new VSDOutline(instance, m, v, camToWorld, cache, c);
            if (o->failed || (o->points.Count() > 0 && out.Append(o) < 0)) whole = 0;
            // An outline that met no geometry has nothing to carry and is deleted, as is the one
            // that failed; the others belong to out.
            if (!whole || o->points.Count() == 0) delete o;
        }
        // VSDOutline only reads the traced curves, so they are freed here on success and failure
        // alike.
        FreeAll(traced);
        if (!whole) {
            dstMeshLost = 1;
            break;
        }
    }
    return out.Count();
}

int VSTWDisjoint::Carry(int n, const Tab<Vector>& pts, const Tab<Mint>& ms, Tab<PoinT>& screen,
                        Tab<unsigned char>& valid) {
    const int F = firstSrcFrame + n;
    const Transform worldToCam = srcTransforms[n].Inv();
    Mint cachedMesh = -1;
    Transform M(1.0);
    if (!screen.SetCount(pts.Count()) || !valid.SetCount(pts.Count())) return 0;
    for (int k = 0; k < pts.Count(); k++) {
        if (ms[k] != cachedMesh) {
            Transform net;
            instance->GetMeshNetTrans(ms[k], F, net);
            // Uses the mesh's placement at the source frame, not the output frame, so a region
            // moves along with the mesh it was cast onto.
            M = net * worldToCam;
            cachedMesh = ms[k];
        }
        const Vector P = pts[k] * M;
        valid[k] = P.z < 0;
        // The camera looks down -z, so z < 0 is in front: (1, 2, -4) lands at (-0.25, -0.5).
        // Points behind get a placeholder that keeps the indices in step with valid.
        screen[k] = valid[k] ? PoinT(P.x / P.z, P.y / P.z) : PoinT(0, 0);
    }
    return 1;
}

int VSTWDisjoint::Intersects(int n, Tab<VSCurve*>& curves, const VSDOutline* outline) {
    Tab<PoinT> screen, a, b, shown;
    Tab<unsigned char> valid;
    // Reserved whole, so that the appends below cannot fail.
    if (!Carry(n, outline->points, outline->meshes, screen, valid) || !shown.Reserve(screen.Count()) ||
        !a.Reserve(screen.Count()) || !b.Reserve(screen.Count()))
        return Lost();
    for (int k = 0; k < screen.Count(); k++)
        if (valid[k]) shown.Append(screen[k]);
    // A segment needs both ends in front of the camera: with valid 1, 1, 0, 1, 1 the segments are
    // 0-1 and 3-4, and nothing bridges the gap.
    for (int k = 0; k + 1 < screen.Count(); k++)
        if (valid[k] && valid[k + 1]) {
            a.Append(screen[k]);
            b.Append(screen[k + 1]);
        }
    const QuadBox box = BoxOf(shown);
    bool any = false;
    for (VSCurve* c : curves) any = any || Overlap(c->BBox(), box);
    // The box test avoids building the segment cache when no curve comes near. A lone visible
    // point makes no segment and cannot cross anything.
    if (!any || a.Count() == 0) return 0;
    VSegmentCache segs;
    if (!segs.Build(a.begin(), b.begin(), a.Count())) return Lost();
    for (VSCurve* c : curves) {
        if (!Overlap(c->BBox(), box)) continue;
        double s = 0;
        for (int k = 1; k < c->points.Count(); k++)
            if (segs.Intersect(c->points[k - 1], c->points[k], &s) >= 0) return 1;
    }
    return 0;
}

// Treats the region as a closed polygon, so containment counts as well as crossing. Points behind
// the camera are left out and their neighbours joined.
int VSTWDisjoint::Intersects(int n, Tab<VSCurve*>& curves, const VSDSpline* spline) {
    Tab<PoinT> screen, poly;
    Tab<unsigned char> valid;
    // Room for the closing point too: the appends below cannot fail.
    if (!Carry(n, spline->points, spline->meshes, screen, valid) || !poly.Reserve(screen.Count() + 1))
        return Lost();
    for (int k = 0; k < screen.Count(); k++)
        if (valid[k]) poly.Append(screen[k]);
    if (poly.Count() == 0) return 0;
    const QuadBox box = BoxOf(poly);
    bool any = false;
    for (VSCurve* c : curves) any = any || Overlap(c->BBox(), box);
    if (!any) return 0;
    // Closed, so that the containment test and the segments see every edge.
    poly.Append(poly[0]);
    VSegmentCache segs;
    if (!segs.Build(poly.begin(), poly.Count())) return Lost();
    for (VSCurve* c : curves) {
        if (!Overlap(c->BBox(), box) || c->points.Count() == 0) continue;
        double s = 0;
        // One point tested each way settles containment, because shapes whose edges do not cross
        // lie wholly inside or outside one another. The count leaves out the closing point, which
        // wn_PnPoly expects to find just past the end: a triangle has 4 entries here and passes 3.
        if (wn_PnPoly(c->points[0], poly.begin(), poly.Count() - 1) != 0 || c->Contains(poly[0]) ||
            segs.Intersects(c->points.begin(), c->points.Count(), &s) >= 0)
            return 1;
    }
    return 0;
}
