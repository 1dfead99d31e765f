#include "engine/api/nodal_check.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/api/solver_impl.h"
#include "engine/lens/solver_lens_engine.h"
#include "engine/lens/solver_lens_model.h"
#include "engine/platform/transform.h"
#include "engine/scene/camera_projector.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"

namespace CorvexLib {

namespace {

// A pair needs this many shared trackers: the fit has 10 unknowns. Where
// no frame pair shares that many (a few still trackers that hand over to
// one another along the shot) pairs sharing the smaller number are judged.
constexpr int kMinShared = 16;
constexpr int kFewShared = 10;
// Pairs start on about this many frames spread over the shot.
constexpr int kPairStarts = 12;
constexpr int kFitIterations = 30;
// Near points seen through a moving camera may be a minority among far
// ones: a pair is judged by this quantile of its misfits.
constexpr double kHighShare = 0.9;
// A frame pair's travel is judged on at least this many trackers that
// moved by more than this many tolerances; travels through the planes of
// the first this many of them are tried.
constexpr int kMinMoved = 8;
constexpr double kMovedTolerances = 3;
constexpr int kMaxCandidates = 40;
// A tracker follows the travel when the pair's best travel explains it on
// this share of at least this many pairs that judge it.
constexpr double kGroupShare = 0.9;
constexpr int kMinGroupPairs = 3;
// Travels sought on a pair, each explaining at least kMinMoved trackers.
constexpr int kMaxTravels = 4;
// A frame's shared image motion is taken out of the trackers' jitter where
// at least this many of them are seen there.
constexpr int kMinCommonJitter = 5;

struct Point2 {
    double x = 0, y = 0;
};

// Positions in units of half the image width, y scaled alike, the centre at 0.
struct Track {
    std::vector<Point2> at;
    std::vector<uint8_t> valid;
};

using Params = std::array<double, 10>;  // h11 h12 h13 h21 h22 h23 h31 h32, k1, k2

Point2 Undistort(const Point2& p, double k1, double k2) {
    const double r2 = p.x * p.x + p.y * p.y;
    const double s = 1 + r2 * (k1 + k2 * r2);
    return {p.x * s, p.y * s};
}

// Residuals (2 a pair, in units of half the width) of b against a mapped.
void Residuals(const Params& h, const std::vector<Point2>& a, const std::vector<Point2>& b,
               std::vector<double>& out) {
    out.resize(2 * a.size());
    for (size_t i = 0; i < a.size(); i++) {
        const Point2 p = Undistort(a[i], h[8], h[9]), q = Undistort(b[i], h[8], h[9]);
        const double w = h[6] * p.x + h[7] * p.y + 1;
        const double u = (h[0] * p.x + h[1] * p.y + h[2]) / w, v = (h[3] * p.x + h[4] * p.y + h[5]) / w;
        out[2 * i] = u - q.x;
        out[2 * i + 1] = v - q.y;
    }
}

// Solves the n x n system m x = r in place (partial pivoting); false when singular.
template <size_t N>
bool SolveDense(std::array<std::array<double, N>, N>& m, std::array<double, N>& r, size_t n) {
    for (size_t c = 0; c < n; c++) {
        size_t p = c;
        for (size_t i = c + 1; i < n; i++)
            if (std::fabs(m[i][c]) > std::fabs(m[p][c])) p = i;
        if (!(std::fabs(m[p][c]) > 1e-300)) return false;
        std::swap(m[p], m[c]);
        std::swap(r[p], r[c]);
        for (size_t i = c + 1; i < n; i++) {
            const double f = m[i][c] / m[c][c];
            for (size_t j = c; j < n; j++) m[i][j] -= f * m[c][j];
            r[i] -= f * r[c];
        }
    }
    for (size_t c = n; c-- > 0;) {
        double s = r[c];
        for (size_t j = c + 1; j < n; j++) s -= m[c][j] * r[j];
        r[c] = s / m[c][c];
    }
    return true;
}

double SumSquares(const std::vector<double>& r) {
    double s = 0;
    for (double v : r) s += v * v;
    return s;
}

// The homography by linear least squares (h33 = 1), then the homography and
// the distortion term together by damped Gauss-Newton. False when the
// points cannot carry the fit.
bool FitPair(const std::vector<Point2>& a, const std::vector<Point2>& b, Params& h) {
    std::array<std::array<double, 8>, 8> m{};
    std::array<double, 8> r{};
    for (size_t i = 0; i < a.size(); i++) {
        const double x = a[i].x, y = a[i].y, u = b[i].x, v = b[i].y;
        const std::array<double, 8> ru{x, y, 1, 0, 0, 0, -u * x, -u * y};
        const std::array<double, 8> rv{0, 0, 0, x, y, 1, -v * x, -v * y};
        for (size_t j = 0; j < 8; j++) {
            r[j] += ru[j] * u + rv[j] * v;
            for (size_t l = 0; l < 8; l++) m[j][l] += ru[j] * ru[l] + rv[j] * rv[l];
        }
    }
    if (!SolveDense(m, r, 8)) return false;
    for (size_t j = 0; j < 8; j++) h[j] = r[j];
    h[8] = h[9] = 0;

    std::vector<double> res, moved;
    Residuals(h, a, b, res);
    double cost = SumSquares(res);
    double lambda = 1e-3;
    constexpr size_t P = std::tuple_size<Params>::value;
    std::vector<std::array<double, P>> jac(res.size());
    for (int it = 0; it < kFitIterations; it++) {
        for (size_t j = 0; j < P; j++) {
            Params t = h;
            const double step = 1e-7 * std::max(1.0, std::fabs(h[j]));
            t[j] += step;
            Residuals(t, a, b, moved);
            for (size_t i = 0; i < res.size(); i++) jac[i][j] = (moved[i] - res[i]) / step;
        }
        std::array<std::array<double, P>, P> n{};
        std::array<double, P> g{};
        for (size_t i = 0; i < res.size(); i++)
            for (size_t j = 0; j < P; j++) {
                g[j] -= jac[i][j] * res[i];
                for (size_t l = 0; l < P; l++) n[j][l] += jac[i][j] * jac[i][l];
            }
        bool better = false;
        while (lambda < 1e12) {
            auto damped = n;
            auto step = g;
            for (size_t j = 0; j < P; j++) damped[j][j] *= 1 + lambda;
            if (!SolveDense(damped, step, P)) {
                lambda *= 10;
                continue;
            }
            Params t = h;
            for (size_t j = 0; j < P; j++) t[j] += step[j];
            Residuals(t, a, b, moved);
            const double c = SumSquares(moved);
            if (std::isfinite(c) && c < cost) {
                const bool settled = cost - c < 1e-12 * cost;
                h = t;
                res.swap(moved);
                cost = c;
                lambda = std::max(lambda / 10, 1e-9);
                better = !settled;
                break;
            }
            lambda *= 10;
        }
        if (!better) break;
    }
    return std::isfinite(cost);
}

// The given share's quantile of the residual pairs' lengths, in units of half the width.
double QuantileMisfit(const std::vector<double>& res, double share, std::vector<double>& scratch) {
    scratch.clear();
    for (size_t i = 0; i + 1 < res.size(); i += 2) scratch.push_back(std::hypot(res[i], res[i + 1]));
    if (scratch.empty()) return -1;
    const size_t k = std::min(scratch.size() - 1, size_t(share * double(scratch.size())));
    std::nth_element(scratch.begin(), scratch.begin() + long(k), scratch.end());
    return scratch[k];
}
double MedianMisfit(const std::vector<double>& res, std::vector<double>& scratch) {
    return QuantileMisfit(res, 0.5, scratch);
}

}  // namespace

std::string DescribeNodalMotion(const NodalMisfit& m) {
    if (m.pairs <= 0) return "their image motion could not be measured on any frame pair";
    char text[160];
    std::snprintf(text, sizeof text,
                  "their image motion fits a turn to %.2f px (the worst frame pair %.2f px)", m.typicalPixels,
                  m.worstPixels);
    return text;
}

NodalMisfit MeasureNodalMisfit(CvxI& app, Pint cam, const std::vector<TkInt>* only, bool countSetAside) {
    NodalMisfit out;
    const ShInt shot = app.GetObjShot(cam);
    const int first = app.GetShotStart(shot), last = app.GetShotEnd(shot);
    const int frames = last - first + 1;
    const double aspect = app.GetShotAspect(shot);
    const double halfWidth = 0.5 * app.GetWidth(shot);
    if (frames < 3 || !(aspect > 0) || !(halfWidth > 0)) return out;

    std::vector<Track> tracks;
    for (int i = 0; i < app.NTracker(cam); i++) {
        const TkInt t = app.Tracker(cam, i);
        if (app.IsZWT(t)) continue;
        if (only && std::find(only->begin(), only->end(), t) == only->end()) continue;
        Track tr;
        tr.at.resize(size_t(frames));
        tr.valid.assign(size_t(frames), 0);
        int seen = 0;
        for (int f = first; f <= last; f++) {
            PoinT uv;
            double merit = 0;
            if (!(app.GetTrackerHistory(t, f, uv, merit, 0) & TrackValid)) continue;
            if (!std::isfinite(uv.x) || !std::isfinite(uv.y)) continue;
            tr.at[size_t(f - first)] = {uv.x, uv.y / aspect};
            tr.valid[size_t(f - first)] = 1;
            seen++;
        }
        if (seen >= 2) tracks.push_back(std::move(tr));
    }

    auto shared = [&](int a, int b) {
        int n = 0;
        for (const Track& tr : tracks) n += tr.valid[size_t(a)] && tr.valid[size_t(b)];
        return n;
    };
    std::vector<Point2> pa, pb, ka, kb;
    std::vector<double> res, scratch, medians;
    std::vector<std::pair<int, int>> pairs;
    const int step = std::max(1, frames / kPairStarts);
    int minShared = kMinShared;
    for (const int need : {kMinShared, kFewShared}) {
        minShared = need;
        for (int a = 0; a < frames - 2; a += step) {
            int b = frames - 1;
            while (b > a + 1 && shared(a, b) < need) b--;
            if (b <= a + 1) continue;
            pairs.push_back({a, b});
            const int near = a + (b - a) / 4;
            if (near > a + 1 && near < b) pairs.push_back({a, near});
        }
        if (!pairs.empty()) break;
    }
    for (const auto& [a, b] : pairs) {
        pa.clear();
        pb.clear();
        for (const Track& tr : tracks)
            if (tr.valid[size_t(a)] && tr.valid[size_t(b)]) {
                pa.push_back(tr.at[size_t(a)]);
                pb.push_back(tr.at[size_t(b)]);
            }
        Params h{};
        if (!FitPair(pa, pb, h)) continue;
        Residuals(h, pa, pb, res);
        // One refit without the trackers far off the first fit: a few bad
        // trails must not decide the shot.
        const double rough = MedianMisfit(res, scratch);
        ka.clear();
        kb.clear();
        for (size_t i = 0; i < pa.size(); i++)
            if (std::hypot(res[2 * i], res[2 * i + 1]) <= 3 * rough) {
                ka.push_back(pa[i]);
                kb.push_back(pb[i]);
            }
        // Where the trackers were already judged on their own (a tripod
        // solve's still ones), those the refit sets aside are left out of
        // the pair's figures too: an extrapolated fit misses them by what a
        // fit over one part of the frame makes up elsewhere, not by any
        // parallax (two still trackers at the top of the cube clip, moving
        // 0.3 px, were missed by 2.8 px on a fit over the desk below).
        if (int(ka.size()) >= minShared && FitPair(ka, kb, h)) {
            if (countSetAside)
                Residuals(h, pa, pb, res);
            else
                Residuals(h, ka, kb, res);
        }
        const double median = MedianMisfit(res, scratch) * halfWidth;
        const double high = QuantileMisfit(res, kHighShare, scratch) * halfWidth;
        if (!(median >= 0) || !(high >= 0)) continue;
        medians.push_back(median);
        if (high > out.worstPixels) {
            out.worstPixels = high;
            out.firstFrame = first + a;
            out.secondFrame = first + b;
        }
    }
    out.pairs = int(medians.size());
    if (!medians.empty()) {
        std::nth_element(medians.begin(), medians.begin() + long(medians.size() / 2), medians.end());
        out.typicalPixels = medians[medians.size() / 2];
    }
    return out;
}

TravelFit MeasureCommonTravel(CvxI& app, Pint cam, const std::vector<TkInt>& trackers,
                              double tolerancePixels) {
    TravelFit out;
    const ShInt shot = app.GetObjShot(cam);
    const int first = app.GetShotStart(shot), last = app.GetShotEnd(shot);
    const int frames = last - first + 1;
    const double aspect = app.GetShotAspect(shot);
    const double halfWidth = 0.5 * app.GetWidth(shot);
    const size_t n = trackers.size();
    if (frames < 3 || n < size_t(kMinMoved) || !(aspect > 0) || !(halfWidth > 0) || !(tolerancePixels > 0))
        return out;

    // World directions of the rays to each tracker on each solved frame, and
    // each frame's focal length in pixels.
    std::vector<Vector> ray(n * size_t(frames));
    std::vector<uint8_t> seen(n * size_t(frames), 0);
    std::vector<double> focalPixels(size_t(frames), 0);
    for (int f = first; f <= last; f++) {
        Transform pose;
        double fov = 0;
        if (app.GetObjSolveTrans(cam, f, pose) != kKeySet) continue;
        if ((!app.GetObjSolveFOV(cam, f, fov) || !(fov > 0)) && !app.GetObjFOV(cam, f, fov)) continue;
        if (!(fov > 0 && fov < 3.1)) continue;
        const double F = 1 / std::tan(fov / 2);
        focalPixels[size_t(f - first)] = F * halfWidth;
        SolverLensModel model;
        const bool lens = app.GetObjLensModel(cam, f, model) != 0;
        for (size_t k = 0; k < n; k++) {
            PoinT uv;
            double merit = 0;
            if (!(app.GetTrackerHistory(trackers[k], f, uv, merit, 0) & TrackValid)) continue;
            if (!std::isfinite(uv.x) || !std::isfinite(uv.y)) continue;
            if (lens) {
                int ok = 1;
                uv = SolverLensEngine(model, aspect).LensRemove(uv, F, &ok);
                if (!ok || !std::isfinite(uv.x) || !std::isfinite(uv.y)) continue;
            }
            // Camera space (looking down -z, y up), then world.
            const Vector c{uv.x / F, -uv.y / (F * aspect), -1};
            Vector w = pose.Row(0) * c.x + pose.Row(1) * c.y + pose.Row(2) * c.z;
            const double len = std::sqrt(Dot(w, w));
            if (!(len > 0)) continue;
            ray[k * size_t(frames) + size_t(f - first)] = w * (1 / len);
            seen[k * size_t(frames) + size_t(f - first)] = 1;
        }
    }
    auto at = [&](size_t k, int f) -> const Vector& { return ray[k * size_t(frames) + size_t(f)]; };
    auto has = [&](size_t k, int f) { return seen[k * size_t(frames) + size_t(f)] != 0; };
    auto shared = [&](int a, int b) {
        int count = 0;
        for (size_t k = 0; k < n; k++) count += has(k, a) && has(k, b);
        return count;
    };

    std::vector<double> shares;
    std::vector<int> judgedPairs(n, 0), explainedPairs(n, 0);
    std::vector<size_t> moved;
    std::vector<Vector> normal;
    const int step = std::max(1, frames / kPairStarts);
    for (int a = 0; a < frames - 2; a += step) {
        if (!(focalPixels[size_t(a)] > 0)) continue;
        int b = frames - 1;
        while (b > a + 1 && (!(focalPixels[size_t(b)] > 0) || shared(a, b) < kMinMoved)) b--;
        if (b <= a + 1) continue;
        const double fp = 0.5 * (focalPixels[size_t(a)] + focalPixels[size_t(b)]);
        // Only trackers that moved several times the tolerance show a direction.
        moved.clear();
        normal.clear();
        for (size_t k = 0; k < n; k++) {
            if (!has(k, a) || !has(k, b)) continue;
            const Vector nk = Cross(at(k, a), at(k, b));
            const double s = std::sqrt(Dot(nk, nk));
            if (!(std::asin(std::min(s, 1.0)) * fp > kMovedTolerances * tolerancePixels)) continue;
            moved.push_back(k);
            normal.push_back(nk * (1 / s));
        }
        if (int(moved.size()) < kMinMoved) {
            out.stillPairs++;
            continue;
        }
        // Each travel through two trackers' planes, its sense either way;
        // the one that explains the most trackers counts.
        auto explained = [&](const Vector& t, double sense, size_t m) {
            const Vector &wa = at(moved[m], a), &wb = at(moved[m], b);
            Vector plane = Cross(t, wa);
            const double pl = std::sqrt(Dot(plane, plane));
            if (!(pl > 1e-12)) return false;
            plane = plane * (1 / pl);
            if (std::fabs(Dot(wb, plane)) * fp > tolerancePixels) return false;
            // A still point's ray turns away from the way the camera goes.
            return sense * (Dot(wa, t) - Dot(wb, t)) * fp >= -tolerancePixels;
        };
        // Travels one after another, each among the trackers the earlier
        // ones left: the near points of a travelling camera may be fewer
        // than the trackers on one thing moving of its own accord.
        std::vector<uint8_t> taken(moved.size(), 0);
        std::vector<size_t> left;
        int first = 0;
        for (int round = 0; round < kMaxTravels; round++) {
            left.clear();
            for (size_t m = 0; m < moved.size(); m++)
                if (!taken[m]) left.push_back(m);
            if (int(left.size()) < kMinMoved) break;
            const size_t judged = std::min(left.size(), size_t(kMaxCandidates));
            int best = 0;
            Vector bestTravel{0, 0, 0};
            double bestSense = 1;
            for (size_t i = 0; i < judged; i++)
                for (size_t j = i + 1; j < judged; j++) {
                    Vector t = Cross(normal[left[i]], normal[left[j]]);
                    const double tl = std::sqrt(Dot(t, t));
                    if (!(tl > 1e-9)) continue;
                    t = t * (1 / tl);
                    for (const double sense : {1.0, -1.0}) {
                        int count = 0;
                        for (size_t m : left) count += explained(t, sense, m);
                        if (count > best) best = count, bestTravel = t, bestSense = sense;
                    }
                }
            if (round == 0) first = best;
            if (best < kMinMoved) break;
            for (size_t m : left)
                if (explained(bestTravel, bestSense, m)) taken[m] = 1;
        }
        for (size_t m = 0; m < moved.size(); m++) {
            judgedPairs[moved[m]]++;
            explainedPairs[moved[m]] += taken[m];
        }
        shares.push_back(double(first) / double(moved.size()));
    }
    out.pairs = int(shares.size());
    if (!shares.empty()) {
        std::nth_element(shares.begin(), shares.begin() + long(shares.size() / 2), shares.end());
        out.share = shares[shares.size() / 2];
    }
    for (size_t k = 0; k < n; k++) {
        if (judgedPairs[k] < kMinGroupPairs) continue;
        out.judged++;
        out.group += explainedPairs[k] >= kGroupShare * judgedPairs[k];
    }
    return out;
}

bool ValidPosition(CvxI& app, TkInt t, int f, PoinT& uv) {
    double merit = 0;
    return (app.GetTrackerHistory(t, f, uv, merit, 0) & TrackValid) && std::isfinite(uv.x) &&
           std::isfinite(uv.y);
}

std::vector<double> TrackerJitter(CvxI& app, Pint cam, const std::vector<TkInt>& trackers) {
    const ShInt shot = app.GetObjShot(cam);
    const double halfWidth = 0.5 * app.GetWidth(shot), aspect = app.GetShotAspect(shot);
    std::vector<double> out(trackers.size(), 0.0);
    if (!(aspect > 0)) return out;
    const int first = app.GetShotStart(shot), frames = app.GetShotEnd(shot) - first + 1;
    if (frames < 3) return out;
    // Each tracker's second differences, by frame.
    std::vector<std::vector<std::pair<int, PoinT>>> second(trackers.size());
    std::vector<std::vector<double>> xs(static_cast<size_t>(frames)), ys(static_cast<size_t>(frames));
    for (size_t k = 0; k < trackers.size(); k++) {
        PoinT p[3];
        int run = 0;
        for (int f = first; f < first + frames; f++) {
            PoinT uv;
            if (!ValidPosition(app, trackers[k], f, uv)) {
                run = 0;
                continue;
            }
            p[0] = p[1];
            p[1] = p[2];
            p[2] = uv;
            if (++run < 3) continue;
            const PoinT d(p[0].x - 2 * p[1].x + p[2].x, (p[0].y - 2 * p[1].y + p[2].y) / aspect);
            second[k].push_back({f - first, d});
            xs[size_t(f - first)].push_back(d.x);
            ys[size_t(f - first)].push_back(d.y);
        }
    }
    // What the trackers share on a frame is the image's own motion (a frame
    // shifted as an unsteady scan shifts it), not any tracker's noise: the
    // median of several is taken out.
    std::vector<PoinT> common(size_t(frames), PoinT(0, 0));
    for (size_t f = 0; f < size_t(frames); f++) {
        if (xs[f].size() < size_t(kMinCommonJitter)) continue;
        auto median = [](std::vector<double>& v) {
            std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
            return v[v.size() / 2];
        };
        common[f] = PoinT(median(xs[f]), median(ys[f]));
    }
    for (size_t k = 0; k < trackers.size(); k++) {
        double sum = 0;
        for (const auto& [f, d] : second[k]) {
            const double dx = d.x - common[size_t(f)].x, dy = d.y - common[size_t(f)].y;
            sum += dx * dx + dy * dy;
        }
        if (!second[k].empty()) out[k] = std::sqrt(sum / double(second[k].size()) / 6) * halfWidth;
    }
    return out;
}

std::vector<TkInt> WeighedTrackers(CvxI& app, Pint cam) {
    std::vector<TkInt> out;
    for (int i = 0; i < app.NTracker(cam); i++) {
        const TkInt t = app.Tracker(cam, i);
        if (app.GetTrackerIsSolved(t) && !app.IsZWT(t)) out.push_back(t);
    }
    return out;
}

std::vector<double> TrackerMisfits(CvxI& app, Pint cam, const std::vector<TkInt>& trackers) {
    const ShInt shot = app.GetObjShot(cam);
    const double width = app.GetWidth(shot), aspect = app.GetShotAspect(shot);
    std::vector<double> sum(trackers.size(), 0.0);
    std::vector<long> count(trackers.size(), 0);
    std::vector<uint8_t> weighs(trackers.size(), 0);
    for (size_t k = 0; k < trackers.size(); k++)
        weighs[k] = app.GetTrackerIsSolved(trackers[k]) && !app.IsZWT(trackers[k]);
    for (int f = app.GetShotStart(shot); f <= app.GetShotEnd(shot); f++) {
        Transform key;
        if (app.GetObjSolveTrans(cam, f, key) != kKeySet) continue;
        Map3DUV map(&app);
        map.SetOverall(Transform(1.0), f, cam);
        for (size_t k = 0; k < trackers.size(); k++) {
            if (!weighs[k]) continue;
            PoinT tracked, projected;
            double merit = 0;
            if (!(app.GetTrackerHistory(trackers[k], f, tracked, merit, 0) & TrackValid)) continue;
            Vector world;
            if (!app.GetPointWorldPos(trackers[k], f, world) || !map.ToUV(world, &projected)) continue;
            const double dx = (tracked.x - projected.x) * 0.5 * width;
            const double dy = (tracked.y - projected.y) / aspect * 0.5 * width;
            sum[k] += dx * dx + dy * dy;
            count[k]++;
        }
    }
    std::vector<double> out(trackers.size(), HUGE_VAL);
    for (size_t k = 0; k < trackers.size(); k++)
        if (weighs[k] && count[k] > 0) out[k] = std::sqrt(sum[k] / double(count[k]));
    return out;
}

namespace {

// Trackers that stand still in the image while the solved camera turns are
// no points of the scene the camera moves through: a turn moves every point
// it sees. They are a still room behind a subject that is moved before a
// still camera, a mark on the lens, an overlay; held as world points they
// bend the whole solve (the real castle clip, whose camera stands still
// while the castle is moved: the room's trackers moved under 2 px over its
// 30 frames, the castle's 3-40, and with them the lens came out 30 % short
// and the turns 5 degrees off). A group of them, within this many pixels of
// their mean over this many frames at least, a minority of the trackers, is
// set aside and the 3-D solve run again without it, when the first solve
// turns the camera over each one's own frames by enough to move a point
// several times that far. Four make a group: the dotted cube clip's burnt-in
// time code leaves four trackers on its box and unchanging digits, which
// pulled the solve to 3.2 hpix and a camera turning 4 degrees where it
// turns 37.
constexpr double kStillPixels = 2.0;
// Trackers burnt into the frames stand still within this (pixels of the
// frame's own columns and rows): a time code's 0.00-0.01, where the still
// room of the real castle clip strays up to 2 and the still cube clip's 1.7.
constexpr double kBurntInPixels = 0.05;
constexpr int kStillFrames = 10;
constexpr int kMinStillGroup = 4;
constexpr double kMostStillShare = 0.5;
constexpr double kStillTurnFactor = 5.0;

}  // namespace

double SolvedTurnPixels(CvxI& app, Pint cam, int firstFrame, int lastFrame) {
    const ShInt shot = app.GetObjShot(cam);
    Transform first;
    bool have = false;
    double focal = 0, worst = 0;
    for (int f = firstFrame; f <= lastFrame; f++) {
        Transform pose;
        if (app.GetObjSolveTrans(cam, f, pose) != kKeySet) continue;
        if (!have) {
            double fov = 0;
            if ((!app.GetObjSolveFOV(cam, f, fov) || !(fov > 0)) && !app.GetObjFOV(cam, f, fov)) return 0;
            if (!(fov > 0 && fov < M_PI)) return 0;
            focal = 0.5 * app.GetWidth(shot) / std::tan(fov / 2);
            first = pose;
            have = true;
            continue;
        }
        double trace = 0;
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) trace += first.r[i][j] * pose.r[i][j];
        worst = std::max(worst, std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)));
    }
    return have ? worst * focal : 0;
}

// The camera's weighing trackers that stand still in the image while the
// solved camera turns over their own frames (a tracker seen only while the
// camera stood still proves nothing); empty unless they form a group of
// them. extentPixels: the farthest any of them strays from its mean;
// turnPixels: the least turn over their frames.
std::vector<TkInt> TrackersStandingStill(CvxI& app, Pint cam, double& extentPixels, double& turnPixels,
                                         bool burntIn, int joining) {
    const ShInt shot = app.GetObjShot(cam);
    const double halfWidth = 0.5 * app.GetWidth(shot), aspect = app.GetShotAspect(shot);
    const int width = app.GetWidth(shot), height = app.GetHeight(shot);
    std::vector<TkInt> still;
    extentPixels = 0;
    turnPixels = HUGE_VAL;
    if (!(aspect > 0) || !(halfWidth > 0) || height <= 0) return still;
    // A shot shorter than kStillFrames asks for its every frame: a 9-frame
    // turn of 30 degrees kept 8 host tracks of a burnt-in logo as points and
    // was handed over 4.6 degrees off.
    const int least = std::max(1, std::min(kStillFrames, app.GetShotEnd(shot) - app.GetShotStart(shot) + 1));
    int weighing = 0;
    for (int i = 0; i < app.NTracker(cam); i++) {
        const TkInt t = app.Tracker(cam, i);
        if (app.IsZWT(t)) continue;
        weighing++;
        // Standing still in the picture is a distance there (rows through
        // the shot's aspect); burnt in, to the pixel of the frame's own
        // columns and rows, as the cut rule reads a key.
        std::vector<std::pair<double, double>> at;
        int from = INT_MAX, to = INT_MIN;
        for (int f = app.GetShotStart(shot); f <= app.GetShotEnd(shot); f++) {
            PoinT uv;
            if (!ValidPosition(app, t, f, uv)) continue;
            if (burntIn) {
                const TrackerKeyframe key = trackerKeyInPixels(f, uv.x, uv.y, width, height);
                at.emplace_back(key.x, key.y);
            } else {
                at.emplace_back(uv.x * halfWidth, uv.y / aspect * halfWidth);
            }
            from = std::min(from, f);
            to = std::max(to, f);
        }
        if (int(at.size()) < least) continue;
        const double extent = KeysStrayFromTheirMean(at);
        if (extent > (burntIn ? kBurntInPixels : kStillPixels)) continue;
        const double turn = SolvedTurnPixels(app, cam, from, to);
        if (turn < kStillTurnFactor * kStillPixels) continue;
        still.push_back(t);
        extentPixels = std::max(extentPixels, extent);
        turnPixels = std::min(turnPixels, turn);
    }
    if (int(still.size()) + std::max(joining, 0) < kMinStillGroup ||
        double(still.size()) > kMostStillShare * double(weighing)) {
        still.clear();
        extentPixels = turnPixels = 0;
    }
    return still;
}

}  // namespace CorvexLib
