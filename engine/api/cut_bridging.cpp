// The host's tracks that bridge a cut of the automatic track
// (HostTracksBridgingTheCut). A whip pan moves the image further in one
// frame than the engine's trackers follow, so each of their trails ends
// there as at a hard cut to another shot; the frames cannot tell the two
// apart where the features look alike. The host's tracks can: over one
// frame the camera turns far more than it travels, so tracks that follow
// their features carry their points from one side to the other by one turn
// of the camera (a rotation about its centre, the lens unknown), to within
// what the same tracks miss it by on the frames either side of the cut.
// Tracks that slid onto the next shot's features move each its own way, and
// fit no turn. A host tracker that predicts every track on over a hard cut
// by one motion (a planar tracker's homography carried over, each track at
// its last velocity) carries them by what passes for one turn too: where
// the frames can be had, a bridging track's window at the cut, carried by
// the turn, must also look like its window after it. The engine finds its
// cuts so when it solves, and the bridge finds them so again when it takes
// a stored solve up.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <set>
#include <utility>
#include <vector>

#include "engine/api/corvexlib_records.h"
#include "engine/api/corvexlib_solver.h"
#include "engine/api/host_key_check.h"
#include "engine/platform/best_turn.h"

namespace CorvexLib {

namespace {

// Fewer tracks than the solve needs to pose a frame join nothing.
constexpr int kFewestBridging = 6;
// Of the tracks keyed on both sides, this share at least must fit one turn.
constexpr double kFittingShare = 0.75;
// A key this far (pixels) from the turn's placement of its point misses it
// whatever the tracks' noise: the host key check's measure of a slid key.
constexpr double kLeastMissPixels = 1.0;
// ... and so many times the tracks' own miss of a turn on the frames
// either side.
constexpr double kNoiseTimes = 5;
// Turns past this between frames are refused by the solve as a flipped path.
constexpr double kMostTurnDeg = 90;
// The lens searched: horizontal fields of view between these (degrees).
constexpr double kNarrowestFovDeg = 3, kWidestFovDeg = 150;
constexpr int kFocalSteps = 200;
// Pairs of tracks tried as the turn's seed at most.
constexpr size_t kMostSeeds = 2000;
// The window compared on both sides of the cut (host pixels a side), the
// host key check's, and the least correlation of its grey levels (bias and
// gain taken out) at which a track follows its feature over the cut.
constexpr int kWindowHalf = kKeyWindowHalf;
constexpr double kLeastLikeness = 0.7;

struct Vec3 {
    double x = 0, y = 0, z = 0;
};
Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Dot3(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Unit(const Vec3& a) {
    const double n = std::sqrt(Dot3(a, a));
    return n > 0 ? Vec3{a.x / n, a.y / n, a.z / n} : Vec3{};
}

struct Turn {
    double r[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    Vec3 Apply(const Vec3& v) const {
        return {r[0][0] * v.x + r[0][1] * v.y + r[0][2] * v.z, r[1][0] * v.x + r[1][1] * v.y + r[1][2] * v.z,
                r[2][0] * v.x + r[2][1] * v.y + r[2][2] * v.z};
    }
    double Degrees() const {
        const double c = std::clamp((r[0][0] + r[1][1] + r[2][2] - 1) / 2, -1.0, 1.0);
        return std::acos(c) * 180 / M_PI;
    }
};

// Image points about the principal point (the frame's centre), x scaled by
// the pixel aspect: a key's point before the cut and after.
using Pair = std::pair<Vec3, Vec3>;  // z unused

// The turn taking the rays a0, a1 onto b0, b1 (each pair's own frame of the
// first ray, the plane of both, and their normal).
bool TurnOfTwo(const Vec3& a0, const Vec3& a1, const Vec3& b0, const Vec3& b1, Turn& t) {
    const Vec3 ua = Unit(a0), na = Unit(Cross(a0, a1)), ub = Unit(b0), nb = Unit(Cross(b0, b1));
    if (Dot3(na, na) == 0 || Dot3(nb, nb) == 0) return false;
    const Vec3 va = Cross(na, ua), vb = Cross(nb, ub);
    // R = sum over k of B_k A_k^T: each of a's axes onto b's.
    const Vec3 A[3] = {ua, va, na}, B[3] = {ub, vb, nb};
    const auto at = [](const Vec3& v, int i) { return i == 0 ? v.x : i == 1 ? v.y : v.z; };
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            t.r[i][j] = 0;
            for (int k = 0; k < 3; k++) t.r[i][j] += at(B[k], i) * at(A[k], j);
        }
    return true;
}

// The turn that best takes the rays a onto b (least squares over unit
// rays).
bool BestTurn(const std::vector<Vec3>& a, const std::vector<Vec3>& b, Turn& t) {
    std::vector<std::array<double, 3>> ua, ub;
    for (size_t i = 0; i < a.size(); i++) {
        const Vec3 p = Unit(a[i]), q = Unit(b[i]);
        ua.push_back({p.x, p.y, p.z});
        ub.push_back({q.x, q.y, q.z});
    }
    double r[9];
    if (!BestTurnOfRays(ua, ub, r)) return false;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) t.r[i][j] = r[3 * i + j];
    return true;
}

// How far (pixels) the turn through a lens of focal length f places a
// pair's first point from its second.
double Miss(const Turn& t, double f, const Pair& p, double aspect) {
    const Vec3 v = t.Apply({p.first.x, p.first.y, f});
    if (!(v.z > 0)) return HUGE_VAL;
    const double dx = (f * v.x / v.z - p.second.x) / aspect, dy = f * v.y / v.z - p.second.y;
    return std::hypot(dx, dy);
}

struct Fit {
    Turn turn;
    double focal = 0;
    std::vector<double> misses;  // of every pair
    size_t fitting = 0;          // pairs within the bound
    double cost = HUGE_VAL;      // misses capped at the bound, squared and summed
};

// The fit's misses and cost over the pairs; false (the fit left part
// scored) as soon as its cost passes stopAbove.
bool Score(const std::vector<Pair>& pairs, double aspect, double bound, Fit& fit,
           double stopAbove = HUGE_VAL) {
    fit.misses.resize(pairs.size());
    fit.fitting = 0;
    fit.cost = 0;
    for (size_t i = 0; i < pairs.size(); i++) {
        const double m = Miss(fit.turn, fit.focal, pairs[i], aspect);
        fit.misses[i] = m;
        fit.fitting += m <= bound;
        fit.cost += std::min(m * m, bound * bound);
        if (fit.cost > stopAbove) return false;
    }
    return true;
}

// The cosine of the angle between the rays of two image points through a
// lens of focal length f: a turn keeps it.
double CosineAt(const Vec3& p, const Vec3& q, double f) {
    return (p.x * q.x + p.y * q.y + f * f) /
           std::sqrt((p.x * p.x + p.y * p.y + f * f) * (q.x * q.x + q.y * q.y + f * f));
}

// The focal lengths between wide and narrow at which two pairs' rays keep
// their angle over the cut (each a turn and lens that takes both exactly).
void FocalsOfTwo(const Pair& p, const Pair& q, double wide, double narrow, std::vector<double>& out) {
    out.clear();
    const auto gap = [&](double f) {
        return CosineAt(p.first, q.first, f) - CosineAt(p.second, q.second, f);
    };
    const double step = std::log(narrow / wide) / (kFocalSteps - 1);
    double f0 = wide, g0 = gap(f0);
    for (int s = 1; s < kFocalSteps; s++) {
        const double f1 = wide * std::exp(step * s), g1 = gap(f1);
        if ((g0 < 0) != (g1 < 0)) {
            double lo = f0, hi = f1, glo = g0;
            for (int i = 0; i < 40; i++) {
                const double mid = std::sqrt(lo * hi), gm = gap(mid);
                if ((gm < 0) == (glo < 0))
                    lo = mid, glo = gm;
                else
                    hi = mid;
            }
            out.push_back(std::sqrt(lo * hi));
        }
        f0 = f1, g0 = g1;
    }
}

// The turn and lens refitted on the pairs the bound keeps: for each lens
// near the fit's (by golden section over its log) the best turn of those
// pairs, the one whose misses' squares sum least.
void Refit(const std::vector<Pair>& pairs, double aspect, double bound, Fit& fit) {
    for (int round = 0; round < 3; round++) {
        std::vector<size_t> kept;
        for (size_t i = 0; i < pairs.size(); i++)
            if (fit.misses[i] <= bound) kept.push_back(i);
        if (kept.size() < 2) return;
        const auto at = [&](double logF, Fit& out) {
            out = fit;
            out.focal = std::exp(logF);
            std::vector<Vec3> a, b;
            for (const size_t i : kept) {
                a.push_back({pairs[i].first.x, pairs[i].first.y, out.focal});
                b.push_back({pairs[i].second.x, pairs[i].second.y, out.focal});
            }
            if (!BestTurn(a, b, out.turn)) return HUGE_VAL;
            double sum = 0;
            for (const size_t i : kept) {
                const double m = Miss(out.turn, out.focal, pairs[i], aspect);
                sum += m * m;
            }
            return std::isfinite(sum) ? sum : HUGE_VAL;
        };
        double lo = std::log(fit.focal) - 0.3, hi = std::log(fit.focal) + 0.3;
        const double g = (std::sqrt(5.0) - 1) / 2;
        double x1 = hi - g * (hi - lo), x2 = lo + g * (hi - lo);
        Fit f1, f2;
        double c1 = at(x1, f1), c2 = at(x2, f2);
        for (int i = 0; i < 40; i++) {
            if (c1 < c2) {
                hi = x2, x2 = x1, c2 = c1, f2 = f1;
                x1 = hi - g * (hi - lo);
                c1 = at(x1, f1);
            } else {
                lo = x1, x1 = x2, c1 = c2, f1 = f2;
                x2 = lo + g * (hi - lo);
                c2 = at(x2, f2);
            }
        }
        Fit again = c1 < c2 ? f1 : f2;
        if (!(std::min(c1, c2) < HUGE_VAL)) return;
        Score(pairs, aspect, bound, again);
        if (!(again.cost <= fit.cost)) return;
        const bool same = again.fitting == fit.fitting;
        fit = std::move(again);
        if (same && round > 0) return;
    }
}

// The one turn of the camera (and its lens) that takes most pairs within
// bound pixels: seeded by every pair of pairs (at most kMostSeeds) at each
// lens that takes both exactly, and at each lens of the search (a roll
// keeps every angle whatever the lens), then refitted on those it keeps.
Fit FitTurn(const std::vector<Pair>& pairs, double halfWidth, double aspect, double bound) {
    Fit best;
    if (pairs.size() < 2 || !(halfWidth > 0)) return best;
    const double narrow = halfWidth / std::tan(kNarrowestFovDeg * M_PI / 360);
    const double wide = halfWidth / std::tan(kWidestFovDeg * M_PI / 360);
    const double step = std::log(narrow / wide) / (kFocalSteps - 1);
    const size_t n = pairs.size(), all = n * (n - 1) / 2, stride = std::max<size_t>(1, all / kMostSeeds);
    std::vector<double> focals;
    size_t k = 0;
    for (size_t i = 0; i < n; i++)
        for (size_t j = i + 1; j < n; j++, k++) {
            if (k % stride != 0) continue;
            const Pair &p = pairs[i], &q = pairs[j];
            FocalsOfTwo(p, q, wide, narrow, focals);
            for (int s = 0; s < kFocalSteps; s += 20) focals.push_back(wide * std::exp(step * s));
            for (const double f : focals) {
                Fit seed;
                seed.focal = f;
                if (!TurnOfTwo({p.first.x, p.first.y, f}, {q.first.x, q.first.y, f},
                               {p.second.x, p.second.y, f}, {q.second.x, q.second.y, f}, seed.turn))
                    continue;
                // Most seeds miss most pairs: scoring stops once one is
                // worse than the best so far.
                if (Score(pairs, aspect, bound, seed, best.cost) && seed.cost < best.cost)
                    best = std::move(seed);
            }
        }
    if (best.cost < HUGE_VAL) Refit(pairs, aspect, bound, best);
    return best;
}

// Whether a track's observed keys stand still to the pixel (keysStandStill):
// burnt into the frames (a logo), it stays put over a cut as over any
// frame, and tells nothing of the camera's turn.
bool BurntIn(const PointTrack& keys) {
    std::vector<std::pair<double, double>> pixels;
    for (const auto& [f, key] : keys)
        if (key.second != 0) pixels.emplace_back(key.first.first, key.first.second);
    return keysStandStill(pixels);
}

// The static scene's observed keys (weight not 0) on frames a and b, of
// every track keyed on both but those burnt in, about the frame's centre;
// their ids into ids.
std::vector<Pair> PairsOver(const PointTracks& tracks, int a, int b, double width, double height,
                            double aspect, std::vector<PointId>* ids) {
    std::vector<Pair> pairs;
    constexpr uint32_t kStaticScene = 0;
    const auto scene = tracks.find(kStaticScene);
    if (scene == tracks.end()) return pairs;
    for (const auto& [id, point] : scene->second) {
        const auto ka = point.second.find(a), kb = point.second.find(b);
        if (ka == point.second.end() || kb == point.second.end() || ka->second.second == 0 ||
            kb->second.second == 0 || BurntIn(point.second))
            continue;
        const auto about = [&](const TrackKey& key) {
            return Vec3{(key.first.first - width / 2) * aspect, key.first.second - height / 2, 0};
        };
        const Vec3 p = about(ka->second), q = about(kb->second);
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(q.x) || !std::isfinite(q.y))
            continue;
        pairs.emplace_back(p, q);
        if (ids) ids->push_back(id);
    }
    return pairs;
}

// The median miss of the best turn over frames a to b: the tracks' own
// noise (with what the camera's travel adds) where they follow their
// features; -1 with too few tracks.
double NoiseOver(const PointTracks& tracks, int a, int b, double width, double height, double aspect) {
    const std::vector<Pair> pairs = PairsOver(tracks, a, b, width, height, aspect, nullptr);
    if (int(pairs.size()) < kFewestBridging) return -1;
    // Wide enough to keep the tracks' travel while the median leaves out
    // any that slid.
    Fit fit = FitTurn(pairs, width / 2 * aspect, aspect, 4 * kLeastMissPixels);
    std::vector<double> m = fit.misses;
    if (m.empty()) return -1;
    std::nth_element(m.begin(), m.begin() + std::ptrdiff_t(m.size() / 2), m.end());
    return m[m.size() / 2];
}

// Bilinear sample of the frame at (x, y), sample centres at whole numbers;
// false outside the frame.
bool SampleInside(const GreyFrame& g, double x, double y, double& out) {
    if (!(x >= 0 && y >= 0 && x <= g.width - 1 && y <= g.height - 1)) return false;
    const int ix = std::min(int(x), g.width - 2), iy = std::min(int(y), g.height - 2);
    const double fx = x - ix, fy = y - iy;
    const uint16_t* row = g.pixels + std::ptrdiff_t(iy) * g.stride + ix;
    const double top = row[0] + fx * (row[1] - row[0]);
    const double bottom = row[g.stride] + fx * (row[g.stride + 1] - row[g.stride]);
    out = top + fy * (bottom - top);
    return true;
}

// Whether n samples a of one window and b of another look alike from their
// sums: their grey levels correlate by kLeastLikeness or more, bias and gain
// taken out. One grey level on both sides: nothing to tell them apart by.
bool Alike(double n, double sa, double sb, double saa, double sbb, double sab) {
    const double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
    const bool flatA = !(va > 1e-9 * (saa + 1)), flatB = !(vb > 1e-9 * (sbb + 1));
    if (flatA || flatB) return flatA && flatB;
    return (sab - sa * sb / n) / std::sqrt(va * vb) >= kLeastLikeness;
}

// Whether a pair's window after the cut looks like the window before it
// that the turn carries onto it: their grey levels (bias and gain taken
// out) correlate by kLeastLikeness or more. A window that leaves its frame
// is not judged (true): the frames tell nothing of it. Keys are host
// pixels of a width x height frame; the frames may be of another size,
// which the keys are scaled to.
bool LooksAlike(const Turn& t, double f, const TrackKey& after, const GreyFrame& before,
                const GreyFrame& next, double width, double height, double aspect) {
    constexpr int side = 2 * kWindowHalf + 1;
    const double bx = double(before.width) / width, by = double(before.height) / height;
    const double nx = double(next.width) / width, ny = double(next.height) / height;
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (int j = -kWindowHalf; j <= kWindowHalf; j++)
        for (int i = -kWindowHalf; i <= kWindowHalf; i++) {
            const double u = after.first.first + i, v = after.first.second + j;
            // The ray after the cut turned back (the transpose) onto the frame before.
            const Vec3 ray{(u - width / 2) * aspect, v - height / 2, f};
            const Vec3 back{t.r[0][0] * ray.x + t.r[1][0] * ray.y + t.r[2][0] * ray.z,
                            t.r[0][1] * ray.x + t.r[1][1] * ray.y + t.r[2][1] * ray.z,
                            t.r[0][2] * ray.x + t.r[1][2] * ray.y + t.r[2][2] * ray.z};
            if (!(back.z > 0)) return true;
            const double x = f * back.x / back.z / aspect + width / 2, y = f * back.y / back.z + height / 2;
            double a = 0, b = 0;
            if (!SampleInside(before, x * bx - 0.5, y * by - 0.5, a) ||
                !SampleInside(next, u * nx - 0.5, v * ny - 0.5, b))
                return true;
            sa += a, sb += b, saa += a * a, sbb += b * b, sab += a * b;
        }
    return Alike(side * side, sa, sb, saa, sbb, sab);
}

// Whether the frame can be sampled: two samples a side at least.
bool Usable(const GreyFrame& g) { return g.pixels && g.width >= 2 && g.height >= 2 && g.stride >= g.width; }

}  // namespace

std::set<PointId> HostTracksBridgingTheCut(const PointTracks& tracks, int cut, int width, int height,
                                           double pixelAspect, const GreyFrames& frames) {
    std::set<PointId> bridging;
    if (width <= 0 || height <= 0 || !(pixelAspect > 0) || !std::isfinite(pixelAspect)) return bridging;
    const double w = width, h = height;
    std::vector<PointId> ids;
    const std::vector<Pair> pairs = PairsOver(tracks, cut, cut + 1, w, h, pixelAspect, &ids);
    if (int(pairs.size()) < kFewestBridging) return bridging;
    const double noise = std::max(NoiseOver(tracks, cut - 1, cut, w, h, pixelAspect),
                                  NoiseOver(tracks, cut + 1, cut + 2, w, h, pixelAspect));
    const double bound = std::max(kLeastMissPixels, kNoiseTimes * noise);
    const Fit fit = FitTurn(pairs, w / 2 * pixelAspect, pixelAspect, bound);
    if (int(fit.fitting) < kFewestBridging || double(fit.fitting) < kFittingShare * double(pairs.size()) ||
        !(fit.turn.Degrees() <= kMostTurnDeg))
        return bridging;
    if (!frames) {
        for (size_t i = 0; i < pairs.size(); i++)
            if (fit.misses[i] <= bound) bridging.insert(ids[i]);
        return bridging;
    }
    // Each frame is valid until the next is asked for: the one before the
    // cut is copied.
    GreyFrame before, next;
    if (!frames(cut, before) || !Usable(before)) return bridging;
    std::vector<uint16_t> kept(size_t(before.stride) * size_t(before.height - 1) + size_t(before.width));
    std::copy(before.pixels, before.pixels + kept.size(), kept.begin());
    before.pixels = kept.data();
    if (!frames(cut + 1, next) || !Usable(next)) return bridging;
    const auto& scene = tracks.at(0);
    for (size_t i = 0; i < pairs.size(); i++)
        if (fit.misses[i] <= bound && LooksAlike(fit.turn, fit.focal, scene.at(ids[i]).second.at(cut + 1),
                                                 before, next, w, h, pixelAspect))
            bridging.insert(ids[i]);
    // The tracks that follow their features must be as many as the turn
    // alone asks for.
    if (int(bridging.size()) < kFewestBridging ||
        double(bridging.size()) < kFittingShare * double(pairs.size()))
        bridging.clear();
    return bridging;
}

bool WindowsLookAlike(const GreyFrame& a, double ax, double ay, const GreyFrame& b, double bx, double by,
                      double width, double height) {
    if (!Usable(a) || !Usable(b) || !(width > 0) || !(height > 0)) return true;
    const double sx = double(a.width) / width, sy = double(a.height) / height;
    const double tx = double(b.width) / width, ty = double(b.height) / height;
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (int j = -kWindowHalf; j <= kWindowHalf; j++)
        for (int i = -kWindowHalf; i <= kWindowHalf; i++) {
            double p = 0, q = 0;
            if (!SampleInside(a, (ax + i) * sx - 0.5, (ay + j) * sy - 0.5, p) ||
                !SampleInside(b, (bx + i) * tx - 0.5, (by + j) * ty - 0.5, q))
                return true;
            sa += p, sb += q, saa += p * p, sbb += q * q, sab += p * q;
        }
    return Alike((2 * kWindowHalf + 1) * (2 * kWindowHalf + 1), sa, sb, saa, sbb, sab);
}

}  // namespace CorvexLib
