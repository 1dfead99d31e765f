// The judgement of a finished solve before anything builds on it: a solve
// can end under every error limit of its adjustments and still be no
// solution. Its solved points must lie in front of the cameras that see
// them, and a camera cannot turn through a half turn from one frame to the
// next; a far field must see the lens that was solved, and trackers that
// all move as a camera turning about its centre would move them tell
// nothing of where it went; the lens floor is CollapsedLenses'. A field of view is solved only where the
// camera turns: without rotation, scaling the focal length, the points' and the path's sideways coordinates
// together reproduces every image exactly, so any field of view fits.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/lens/adv_lens_parms.h"
#include "engine/lens/solver_lens_engine.h"
#include "engine/platform/best_turn.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/driver/grow_settings.h"
#include "engine/solver/driver/lens_trace.h"
#include "engine/solver/driver/obj_trace.h"
#include "engine/solver/numerics/cholesky.h"
#include "engine/solver/numerics/vr_rays.h"

namespace {

constexpr double kDegPerRad = 57.29577951308232;

// Noise near the camera and a few points that slipped through the runaway
// check put the odd observation behind it; a wrecked solve puts a good part.
constexpr double kBehindShare = 0.02;

// A quarter turn between neighbouring solved frames: no camera moves like
// that, a flipped solve turns by nearly a half.
constexpr double kFlipDeg = 90;

// A camera that only turns shows its focal length through how far the
// image moves for a turn; through a few degrees the image moves by tens of
// pixels, and every lens with the same turn scaled fits the same pixels
// within its trackers' noise when the camera turns by less than this.
constexpr double kUntoldTurnDeg = 2;

// Depth of point P along the viewing axis of object o on frame f, as the
// runaway check measures it: the camera looks along -r3, so a positive
// depth is behind it.
double Depth(const ObjTrace* o, const PtTrace* t, int f) {
    const double* P = t->pos.data;
    const double* r3 = o->Rc[f].data + 6;
    const double* Q = o->Pc[f].data;
    if (o->is_object == 0) {
        if (t->isFar) return r3[0] * P[0] + r3[1] * P[1] + r3[2] * P[2];
        return r3[0] * (P[0] - Q[0]) + r3[1] * (P[1] - Q[1]) + r3[2] * (P[2] - Q[2]);
    }
    const LensTrace* L = o->lens;
    if (o->is_object == 1 || !L || !L->camera) return r3[0] * P[0] + r3[1] * P[1] + r3[2] * P[2] + Q[2];
    const double* Rm = o->Rc[f].data;
    const double* r3c = L->camera->Rc[f].data + 6;
    const double* Qc = L->camera->Pc[f].data;
    double D = 0;
    for (int i = 0; i < 3; i++)
        D += r3c[i] * (Rm[3 * i] * P[0] + Rm[3 * i + 1] * P[1] + Rm[3 * i + 2] * P[2] + Q[i] - Qc[i]);
    return D;
}

// Angle between two rotations, from the trace of a b^T.
double TurnDeg(const Matrix& a, const Matrix& b) {
    double tr = 0;
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++) tr += a.data[3 * i + k] * b.data[3 * i + k];
    const double c = std::fmax(-1.0, std::fmin(1.0, (tr - 1) / 2));
    return std::acos(c) * kDegPerRad;
}

// Below this largest turn between any two solved frames the solve cannot
// tell the field of view. Tracker noise alone turns the solved path of a
// camera that only translates by up to about 0.65 degrees per hpix of noise,
// so the limit grows with the trackers' own noise, from a floor where a 10 %
// change of focal length moves a point at the edge of a 45-degree lens by
// only hpix * theta * tan^2(22.5 deg) * 0.1 = 0.3 hpix on a 1000-pixel image,
// to a ceiling any shot that does tell its lens turns past.
constexpr double kUnturnedDeg = 2;
constexpr double kUnturnedDegPerNoiseHpix = 1;
constexpr double kUnturnedCeilingDeg = 5;

// The largest turn between any two of an object's solved frames, up to
// limit (it stops once that is reached). The turn from the first solved frame
// ends it early on any camera that turns; the pairs are only searched on one
// that hardly does.
double LargestTurnDeg(const ObjTrace* o, double limit) {
    int first = -1;
    for (int f = 0; f < o->nframe; f++) {
        if (!o->camValid[f]) continue;
        if (first < 0) {
            first = f;
            continue;
        }
        // A turn that is not a number counts as turned: other checks fail it.
        if (!(TurnDeg(o->Rc[first], o->Rc[f]) < limit)) return limit;
    }
    double largest = 0;
    for (int a = first; a >= 0 && a < o->nframe; a++) {
        if (!o->camValid[a]) continue;
        for (int b = a + 1; b < o->nframe; b++) {
            if (!o->camValid[b]) continue;
            const double d = TurnDeg(o->Rc[a], o->Rc[b]);
            if (!(d < limit)) return limit;
            largest = std::fmax(largest, d);
        }
    }
    return largest;
}

// Whether anything besides the rotation fixes the object's scale across the
// image: trackers or path positions held by constraints, when the solve uses
// them.
bool HeldByConstraints(const Crank* c, const ObjTrace* o) {
    if (!c->enable_constraints) return false;
    for (const PtTrace* t : o->pt)
        if (t->valid && t->consMask) return true;
    for (uint8_t locked : o->pathIsLocked)
        if (locked) return true;
    return false;
}

// A sound solve fits its trackers to about their own noise; outliers pull it
// off by a few times that, a wreck by ten and more. A tracker's jitter is
// not all of its error: real trackers drift, sit off their feature by a
// sub-pixel bias and carry what the lens model leaves, which jitter does not
// show, and established pipelines solve real clips at 0.5 to 1.5 px. The
// yardstick is therefore the jitter or this floor, whichever is larger: a
// solve at a real tracker's error is judged on its geometry, while the
// wrecks (ten and more) still fail.
constexpr double kRealTrackerErrorHpix = 1.5;
// The typical (median) real tracker errs by about half that: the wreck
// test's yardstick is the typical jitter or this, whichever is larger.
constexpr double kTypicalTrackerErrorHpix = 0.75;
// Readjusting costs only time: a solve is shaken from well below that.
constexpr double kShakeFloorHpix = 0.25;

// Per tracker: the noise of its own track, from the second differences of
// consecutive observations (each 6 times the variance of independent noise),
// and its solve residual, in normalised units of the width. Motion of the
// camera adds to the first, so it never understates the noise; what the
// trackers share on a frame (the image shifted or shown twice) is no
// tracker's noise and is taken out. Gathered two
// ways over the object's valid trackers: the medians (what a typical tracker
// shows) and the root mean squares weighted by observations (a tracker that
// jitters by tens of pixels may miss the solve by as much).
// Third differences cancel a steady acceleration of the image motion, which
// second differences take for noise: a camera that turns as it travels can
// make those several times a tracker's jitter (0.88 px against 0.27 on the
// rendered castle clip at 1280 x 960). steadyRms takes them, each 20 times
// the variance of independent noise, where a tracker has enough runs of four
// observations, and its second differences elsewhere.
struct TrackerErrors {
    double ownMedian = 0, residualMedian = 0;
    double ownRms = 0, residualRms = 0;
    double steadyRms = 0;
};

// The differences the trackers share on a frame are the image's own motion
// (a frame shifted as an unsteady scan shifts it), no tracker's noise: their
// median over the trackers seen there, where at least this many are, is
// taken out of each one's.
constexpr int kMinCommonDifferences = 5;

// The frames the differences are taken over. A frame shown twice, as a
// pulldown repeats it, leaves every tracker exactly where it stood: the stop
// and the catch-up after it are each tracker's own image motion, which
// differs from tracker to tracker as the scene's depth does, so no shared
// median takes it out (the rendered castle clip in 3:2 pulldown doubled the
// trackers' noise, 0.76 px for 0.37). Such a frame, at least
// kMinCommonDifferences trackers seen on it and on the frame before and not
// one of them moved, next to a frame on which they do move, is left out; a
// camera that stands still throughout leaves nothing out.
std::vector<int> DifferenceFrames(const ObjTrace* o) {
    const int nf = std::max(o->nframe, 0);
    // Per frame from 1: 0 no trackers to tell, 1 every one still, 2 some moved.
    std::vector<uint8_t> step(static_cast<size_t>(nf), 0);
    for (int f = 1; f < nf; f++) {
        int seen = 0;
        bool moved = false;
        for (const PtTrace* t : o->pt) {
            if (!t->valid || static_cast<int>(t->samples.size()) <= f) continue;
            const PtSample &a = t->samples[f - 1], &b = t->samples[f];
            if (a.weight == 0 || b.weight == 0) continue;
            seen++;
            moved = moved || a.x != b.x || a.y != b.y;
        }
        step[static_cast<size_t>(f)] = moved ? 2 : seen >= kMinCommonDifferences ? 1 : 0;
    }
    std::vector<int> frames;
    for (int f = 0; f < nf; f++) {
        const bool repeated = f > 0 && step[static_cast<size_t>(f)] == 1 &&
                              ((f > 1 && step[static_cast<size_t>(f - 1)] == 2) ||
                               (f + 1 < nf && step[static_cast<size_t>(f + 1)] == 2));
        if (!repeated) frames.push_back(f);
    }
    return frames;
}

// A tracker's difference of the given order at position p of frames (2: the
// second difference centred on it; 3: the third over p - 1 .. p + 2), in
// units of the width; false where it has none.
bool DifferenceAt(const PtTrace* t, const std::vector<int>& frames, int p, int order, double ia, bool vr,
                  std::array<double, 2>& d) {
    const auto at = [&](int k) -> const PtSample& {
        return t->samples[static_cast<size_t>(frames[static_cast<size_t>(k)])];
    };
    const PtSample &a = at(p - 1), &b = at(p), &c = at(p + 1);
    if (a.weight == 0 || b.weight == 0 || c.weight == 0) return false;
    if (order == 2) {
        d = {a.x - 2.0 * b.x + c.x, (a.y - 2.0 * b.y + c.y) * ia};
        if (vr) d[0] = vr::AcrossSphere(d[0], b.y);
    } else {
        const PtSample& e = at(p + 2);
        if (e.weight == 0) return false;
        d = {e.x - 3.0 * c.x + 3.0 * b.x - a.x, (e.y - 3.0 * c.y + 3.0 * b.y - a.y) * ia};
        if (vr) d[0] = vr::AcrossSphere(d[0], 0.5 * (b.y + c.y));
    }
    return true;
}

// The positions of frames a tracker's differences of the given order can be
// taken at: 1 .. the returned bound, exclusive.
int DifferenceEnd(const ObjTrace* o, const PtTrace* t, const std::vector<int>& frames, int order) {
    const int end = std::min(o->nframe, static_cast<int>(t->samples.size()));
    const int within = static_cast<int>(std::lower_bound(frames.begin(), frames.end(), end) - frames.begin());
    return within - order + 1;
}

// Each position's median difference of the given order over the valid
// trackers seen there; zero where fewer than kMinCommonDifferences are.
// Gathered a frame at a time, so that no more than one frame's differences
// are held.
std::vector<std::array<double, 2>> SharedDifferences(const ObjTrace* o, const std::vector<int>& frames,
                                                     int order, double ia) {
    std::vector<std::array<double, 2>> common(frames.size(), {0.0, 0.0});
    std::vector<double> xs, ys;
    const bool vr = o->lens && o->lens->isVR;
    for (int p = 1; p < static_cast<int>(frames.size()); p++) {
        xs.clear();
        ys.clear();
        for (const PtTrace* t : o->pt) {
            std::array<double, 2> d;
            if (!t->valid || t->ecnt <= 0 || p >= DifferenceEnd(o, t, frames, order) ||
                !DifferenceAt(t, frames, p, order, ia, vr, d))
                continue;
            xs.push_back(d[0]);
            ys.push_back(d[1]);
        }
        if (xs.size() < static_cast<size_t>(kMinCommonDifferences)) continue;
        const size_t m = xs.size() / 2;
        std::nth_element(xs.begin(), xs.begin() + static_cast<long>(m), xs.end());
        std::nth_element(ys.begin(), ys.begin() + static_cast<long>(m), ys.end());
        common[static_cast<size_t>(p)] = {xs[m], ys[m]};
    }
    return common;
}

// The sum of squares of a tracker's differences less the frames' shared
// ones, and how many there are.
double SharedOut(const ObjTrace* o, const PtTrace* t, const std::vector<int>& frames,
                 const std::vector<std::array<double, 2>>& common, int order, double ia, int& count) {
    double sum = 0;
    count = 0;
    const bool vr = o->lens && o->lens->isVR;
    for (int p = 1; p < DifferenceEnd(o, t, frames, order); p++) {
        std::array<double, 2> d;
        if (!DifferenceAt(t, frames, p, order, ia, vr, d)) continue;
        const double dx = d[0] - common[static_cast<size_t>(p)][0],
                     dy = d[1] - common[static_cast<size_t>(p)][1];
        sum += dx * dx + dy * dy;
        count++;
    }
    return sum;
}

// Gathered over the object's valid trackers, or over those of only when
// that is given.
int GatherTrackerErrors(const ObjTrace* o, TrackerErrors& all,
                        const std::vector<const PtTrace*>* only = nullptr) {
    std::vector<double> owns, res;
    double ownSq = 0, resSq = 0, steadySq = 0, weight = 0;
    const double ia = o->lens && o->lens->aspect > 0 ? 1 / o->lens->aspect : 1;
    const std::vector<int> frames = DifferenceFrames(o);
    const std::vector<std::array<double, 2>> second = SharedDifferences(o, frames, 2, ia),
                                             third = SharedDifferences(o, frames, 3, ia);
    for (const PtTrace* t : o->pt) {
        if (!t->valid || t->ecnt <= 0) continue;
        if (only && std::find(only->begin(), only->end(), t) == only->end()) continue;
        int count = 0, steadyCount = 0;
        const double sum = SharedOut(o, t, frames, second, 2, ia, count);
        if (count < 3) continue;
        const double steadySum = SharedOut(o, t, frames, third, 3, ia, steadyCount);
        owns.push_back(std::sqrt(sum / count / 6));
        res.push_back(t->err);
        ownSq += t->ecnt * sum / count / 6;
        steadySq += t->ecnt * (steadyCount >= 3 ? steadySum / steadyCount / 20 : sum / count / 6);
        resSq += t->ecnt * t->err * t->err;
        weight += t->ecnt;
    }
    if (owns.empty()) return 0;
    auto median = [](std::vector<double>& v) {
        const size_t m = v.size() / 2;
        std::nth_element(v.begin(), v.begin() + m, v.end());
        return v[m];
    };
    all.ownMedian = median(owns);
    all.residualMedian = median(res);
    all.ownRms = std::sqrt(ownSq / weight);
    all.residualRms = std::sqrt(resSq / weight);
    all.steadyRms = std::sqrt(steadySq / weight);
    return 1;
}

// The tracker errors of an object the solve judges look at (used, solved,
// with a lens that is not VR unless vr is set) and its half width in pixels;
// 0 when it has none to judge. Through a 360-degree lens the errors are in
// units of pi radians and the differences of longitude over pi and latitude
// over pi, so that half the width is again the pixels of one unit along the
// equator (a longitude difference is taken across the sphere at its
// latitude, as the errors are).
int JudgedTrackerErrors(const ObjTrace* o, TrackerErrors& all, double& hpix, bool vr = false) {
    if (!o || o->ignore || !o->anyCamValid || !o->lens || (o->lens->isVR && !vr)) return 0;
    if (!GatherTrackerErrors(o, all)) return 0;
    hpix = o->lens->img_width * 0.5;
    return 1;
}

}  // namespace

int Crank::PointsBehind() {
    int failed = 0;
    for (int k = 0; k < nobject; k++) {
        ObjTrace* o = object[k];
        if (!o || o->ignore || !o->anyCamValid || !o->lens || o->lens->isVR) continue;
        if (o->is_object == 2 && (!o->lens->camera || o->lens->camera == o)) continue;
        long seen = 0, behind = 0;
        for (const PtTrace* t : o->pt) {
            if (!t->valid) continue;
            if (t->isFar && o->is_object != 0) continue;
            const int n = std::min(o->nframe, static_cast<int>(t->samples.size()));
            for (int f = 0; f < n; f++) {
                if (!o->camValid[f] || t->samples[f].weight == 0) continue;
                if (o->is_object == 2 && !o->lens->camera->camValid[f]) continue;
                seen++;
                if (!(Depth(o, t, f) < 0)) behind++;
            }
        }
        if (seen == 0 || behind <= kBehindShare * seen) continue;
        failed++;
        CrankMessage(
            "%s: *** %ld of %ld observations (%.1lf%%) see their solved points behind the camera: "
            "the solve has failed.",
            static_cast<const char*>(o->name), behind, seen, 100.0 * behind / seen);
    }
    return failed;
}

int Crank::LooseFits(double factor, int whole) {
    int loose = 0;
    for (int k = 0; k < nobject; k++) {
        ObjTrace* o = object[k];
        TrackerErrors all;
        double hpix = 0;
        // A 360-degree solve that misses its trackers is no more a solution
        // than a flat one: a travelling camera solved as nodal ends at
        // tens of times its noise.
        if (!JudgedTrackerErrors(o, all, hpix, true)) continue;
        const char* name = o->name;
        if (!whole) {
            // The wreck test: the typical tracker against its typical jitter
            // or a typical real tracker's error. A wreck pulls the typical
            // tracker off by several times that even where a few trackers
            // that jitter by tens of pixels inflate the whole solve's noise.
            const double own = all.ownMedian * hpix, residual = all.residualMedian * hpix;
            const double yardstick = std::fmax(own, kTypicalTrackerErrorHpix);
            if (!(residual > factor * yardstick) && !std::isnan(residual)) continue;
            loose++;
            if (own >= kTypicalTrackerErrorHpix)
                CrankMessage(
                    "%s: *** The typical tracker misses the solve by %.2lf hpix, over %.0lf times its own "
                    "noise of "
                    "%.2lf hpix: the solve has failed.",
                    name, residual, factor, own);
            else
                CrankMessage(
                    "%s: *** The typical tracker misses the solve by %.2lf hpix, over %.0lf times the %.2lf "
                    "hpix a "
                    "typical real tracker's error reaches (its own noise %.2lf hpix): the solve has failed.",
                    name, residual, factor, yardstick, own);
            continue;
        }
        // The whole solve against the whole trackers' noise, or a real
        // tracker's error where that is larger: outliers that jitter are
        // allowed what they jitter. A stereo rig has no clean-up to fall
        // back on, and outliers that keep one offset show in no jitter: it
        // is judged against its typical tracker's jitter, or a typical real
        // tracker's error.
        const bool rig = o->stereo != 0;
        const double own = (rig ? all.ownMedian : all.ownRms) * hpix, residual = all.residualRms * hpix;
        const double floor = rig ? kTypicalTrackerErrorHpix : kRealTrackerErrorHpix;
        const double yardstick = std::fmax(own, floor);
        if (!(residual > factor * yardstick) && !std::isnan(residual)) continue;
        loose++;
        if (own >= floor)
            CrankMessage(
                "%s: *** The solve misses its trackers by %.2lf hpix, over %.0lf times their own noise "
                "of %.2lf hpix: it has not reached them.",
                name, residual, factor, own);
        else
            CrankMessage(
                "%s: *** The solve misses its trackers by %.2lf hpix, over %.0lf times the %.2lf hpix a real "
                "tracker's error reaches (their own noise %.2lf hpix): it has not reached them.",
                name, residual, factor, yardstick, own);
    }
    return loose;
}

namespace {

// Solved trackers a solved frame needs before its pose is told by them: a
// moving camera or object has six unknowns a frame and each tracker gives two
// measurements, so six trackers give the least redundancy that shows a wrong
// pose (three fit one exactly, in up to four ways); a turning camera has
// three unknowns.
constexpr int kMinPoseTrackers = 6;
constexpr int kMinTurnTrackers = 3;
constexpr int kShownThinRuns = 8;

}  // namespace

int Crank::UnsolveFadedEnds() {
    int left = 0;
    for (int k = 0; k < nobject; k++) {
        ObjTrace* o = object[k];
        if (!o || o->ignore || !o->anyCamValid || !o->lens) continue;
        if (o->original_seed_mode != 0 && o->original_seed_mode != 2) continue;
        const int need = o->tripod ? kMinTurnTrackers : kMinPoseTrackers;
        std::vector<int> seen(size_t(o->nframe), 0), tracked(size_t(o->nframe), 0);
        for (const PtTrace* t : o->pt) {
            const int n = std::min(o->nframe, static_cast<int>(t->samples.size()));
            for (int f = 0; f < n; f++) {
                if (t->samples[f].weight == 0) continue;
                tracked[size_t(f)]++;
                if (t->valid) seen[size_t(f)]++;
            }
        }
        int first = 0, last = o->nframe - 1;
        while (first <= last && !o->camValid[first]) first++;
        while (last >= first && !o->camValid[last]) last--;
        if (first > last) continue;
        std::vector<uint8_t> unsolve(size_t(o->nframe), 0);
        int run[2] = {0, 0};
        // Each end of the solved frames, where the shot goes on beyond it
        // with nothing tracked on any frame: its thin frames.
        for (int side = 0; side < 2; side++) {
            const int dir = side == 0 ? -1 : 1, end = side == 0 ? first : last;
            const int outer = side == 0 ? 0 : o->nframe - 1;
            if (end == outer) continue;
            bool blank = true;
            for (int f = end + dir; blank && f * dir <= outer * dir; f += dir)
                blank = tracked[size_t(f)] == 0;
            if (!blank) continue;
            for (int f = end; f >= first && f <= last && o->camValid[f] && seen[size_t(f)] < need; f -= dir)
                run[side]++;
        }
        // A shot whose solved frames are all thin is judged as it is.
        if (run[0] + run[1] == 0 || run[0] + run[1] >= last - first + 1) continue;
        for (int j = 0; j < run[0]; j++) unsolve[size_t(first + j)] = 1;
        for (int j = 0; j < run[1]; j++) unsolve[size_t(last - j)] = 1;
        int count = 0;
        const RString list = FrameRuns(
            o, [&](int f) { return unsolve[size_t(f)] != 0; }, kShownThinRuns, count);
        for (int f = 0; f < o->nframe; f++)
            if (unsolve[size_t(f)]) o->SetCamValid(f, 0);
        left += count;
        CrankMessage(
            "%s: %d solved frames next to frames with nothing tracked on them have fewer than %d solved "
            "trackers (%s): they are left unsolved.",
            static_cast<const char*>(o->name), count, need, static_cast<const char*>(list));
    }
    return left;
}

int Crank::ThinFrames() {
    int failed = 0;
    for (int k = 0; k < nobject; k++) {
        ObjTrace* o = object[k];
        // A 360-degree pose has the same unknowns, each ray the same two
        // measurements: four or five trackers near one another put it
        // degrees off at their noise.
        if (!o || o->ignore || !o->anyCamValid || !o->lens) continue;
        // A refine starts from a solve the user holds and keeps its path;
        // what a solve from scratch makes of too few trackers is judged.
        if (o->original_seed_mode != 0 && o->original_seed_mode != 2) continue;
        const int need = o->tripod ? kMinTurnTrackers : kMinPoseTrackers;
        std::vector<int> seen(size_t(o->nframe), 0);
        for (const PtTrace* t : o->pt) {
            if (!t->valid) continue;
            const int n = std::min(o->nframe, static_cast<int>(t->samples.size()));
            for (int f = 0; f < n; f++)
                if (t->samples[f].weight != 0) seen[size_t(f)]++;
        }
        int fewest = need;
        for (int f = 0; f < o->nframe; f++)
            if (o->camValid[f]) fewest = std::min(fewest, seen[size_t(f)]);
        int thin = 0;
        const RString list = FrameRuns(
            o, [&](int f) { return o->camValid[f] && seen[size_t(f)] < need; }, kShownThinRuns, thin);
        if (thin == 0) continue;
        failed++;
        CrankMessage(
            "%s: *** %d solved frames have fewer than %d solved trackers (as few as %d): %s; the trackers "
            "are too "
            "few to fix the %s there.",
            static_cast<const char*>(o->name), thin, need, fewest, static_cast<const char*>(list),
            o->is_object ? "object" : "camera");
    }
    return failed;
}

double Crank::JudgedErrorHpix() {
    double worst = 0;
    for (int k = 0; k < nobject; k++) {
        TrackerErrors all;
        double hpix = 0;
        if (JudgedTrackerErrors(object[k], all, hpix, true)) worst = std::fmax(worst, all.residualRms * hpix);
    }
    return worst;
}

double Crank::JudgedErrorHpixWithout(const std::vector<TkInt>& aside) {
    double worst = 0;
    for (int k = 0; k < nobject; k++) {
        const ObjTrace* o = object[k];
        if (!o || o->ignore || !o->anyCamValid || !o->lens) continue;
        std::vector<const PtTrace*> kept;
        for (const PtTrace* t : o->pt)
            if (std::find(aside.begin(), aside.end(), t->tk) == aside.end()) kept.push_back(t);
        TrackerErrors all;
        if (GatherTrackerErrors(o, all, &kept))
            worst = std::fmax(worst, all.residualRms * o->lens->img_width * 0.5);
    }
    return worst;
}

int Crank::AboveNoise(double factor, bool steady) {
    int above = 0;
    for (int k = 0; k < nobject; k++)
        if (ObjectAboveNoise(k, factor, steady)) above++;
    return above;
}

bool Crank::ObjectAboveNoise(int k, double factor, bool steady) {
    TrackerErrors all;
    double hpix = 0;
    if (k < 0 || k >= nobject || !JudgedTrackerErrors(object[k], all, hpix)) return false;
    const double own = steady ? all.steadyRms : all.ownRms;
    return all.residualRms > factor * own && all.residualRms * hpix > kShakeFloorHpix;
}

double Crank::ObjectErrorHpix(int k) {
    TrackerErrors all;
    double hpix = 0;
    if (k < 0 || k >= nobject || !JudgedTrackerErrors(object[k], all, hpix, true)) return 0;
    return all.residualRms * hpix;
}

double Crank::MissOverSteadyNoise() {
    double most = 0;
    for (int k = 0; k < nobject; k++) {
        ObjTrace* o = object[k];
        TrackerErrors all;
        double hpix = 0;
        if (!JudgedTrackerErrors(o, all, hpix) || !(all.steadyRms > 0)) continue;
        most = std::fmax(most, all.residualRms / all.steadyRms);
    }
    return most;
}

namespace {

// A camera that only turns meets its trackers at about their jitter, a
// real tracker's drift and bias on top (the cube clip's still trackers,
// solved as a tripod, miss by up to 2.2 times their steady jitter, 0.65
// hpix). One that travels keeps parallax no turn takes up: 3 units among
// points 60 to 180 away passed at 2.27 hpix for about 0.6 of jitter,
// turning up to 2.2 degrees wrong; a pan handed over by one tracker through an
// unknown lens passed at 1.11 to 1.34 hpix, 2.6 to 3.3 times its jitter,
// 1.4 to 2.3 degrees off.
constexpr double kTripodTravelJitterTimes = 2.5;

}  // namespace

int Crank::TravellingTripods() {
    int warned = 0;
    for (int k = 0; k < nobject; k++) {
        ObjTrace* o = object[k];
        TrackerErrors all;
        double hpix = 0;
        if (!o || !o->tripod || o->is_object != 0 || o->stereo != 0 || !JudgedTrackerErrors(o, all, hpix))
            continue;
        const double residual = all.residualRms * hpix, own = all.steadyRms * hpix;
        if (!(residual > kTripodTravelJitterTimes * own && residual > kTypicalTrackerErrorHpix)) continue;
        warned++;
        const char* lens = o->lens->lens_mode != 0 ? ", or the lens solved is wrong (give the lens)" : "";
        // Trackers with next to no jitter of their own (noise-free input)
        // are measured against a typical tracker's error: their ratio to the
        // jitter says nothing, and without any jitter is infinite.
        if (kTripodTravelJitterTimes * own >= kTypicalTrackerErrorHpix)
            CrankMessage(
                "%s: Warning: the trackers miss a camera that only turns by %.2lf hpix, %.1lf times their "
                "own noise of %.2lf hpix: the camera seems to travel%s. Try a normal solve.",
                static_cast<const char*>(o->name), residual, residual / own, own, lens);
        else
            CrankMessage(
                "%s: Warning: the trackers miss a camera that only turns by %.2lf hpix, over the %.2lf hpix "
                "a "
                "typical real tracker's error reaches (their own noise %.2lf hpix): the camera seems to "
                "travel%s. Try a normal solve.",
                static_cast<const char*>(o->name), residual, kTypicalTrackerErrorHpix, own, lens);
    }
    return warned;
}

int Crank::FlippedPaths() {
    int failed = 0;
    for (int k = 0; k < nobject; k++) {
        ObjTrace* o = object[k];
        // The frames of a survey are separate stills, taken from anywhere.
        if (!o || o->ignore || !o->anyCamValid || (o->lens && o->lens->isSurvey)) continue;
        int prev = -1, worst = -1;
        double worstDeg = 0;
        for (int f = 0; f < o->nframe; f++) {
            if (!o->camValid[f]) continue;
            // Across frames the solve left out the camera may have turned.
            if (prev >= 0 && prev == f - 1) {
                const double d = TurnDeg(o->Rc[prev], o->Rc[f]);
                // A turn that is not a number fails as well.
                if (!(d <= kFlipDeg) && (worst < 0 || !(d <= worstDeg))) {
                    worst = f;
                    worstDeg = d;
                }
            }
            prev = f;
        }
        if (worst < 0) continue;
        failed++;
        CrankMessage("%s: *** The solved path turns by %.1lf degrees into frame %d: the solve has failed.",
                     static_cast<const char*>(o->name), worstDeg, o->realFrame[worst]);
    }
    return failed;
}

namespace {

// A tracker's pair of frames tells the lens only when the camera turned
// between them.
constexpr double kFarTurnDeg = 5;
// Fewer such trackers decide nothing.
constexpr int kFarMinTrackers = 20;
// A far field lands where the solved turns put it within this share of how
// far it moved in the image; near points miss by more than they moved.
constexpr double kFarFitShare = 0.05;
// And the solved lens must miss it by several times what the other lens does.
constexpr double kFarMissRatio = 4;
// A far field lands within a few real trackers' errors too (the larger of
// the solve's own error and a real tracker's): each of its two frames errs,
// and the solved turns add theirs. Far fields tracked with 0.3 px of
// noise (130 to 140 points at 1e6 units behind 10 to 15 near ones, orbits
// of 40 and 60 degrees) land within 0.7 to 4.9 px, up to 12 times the
// solve's 0.4 px.
constexpr double kFarLandsFactor = 8;
// Trackers that land only within the share of their motion and not so are
// no far field a wrong lens brought near: a camera travelling sideways
// while it turns takes its travel up into the turns and another lens. Such
// a verdict still fails the first solve, whose lens it may well have caught
// wrong (the far field's lens starts the run again), but not a run again
// that meets the trackers clearly better than the first: 20 trackers 70 to
// 130 units off a 20-unit travel, turning 30 degrees through 1000 px, were
// solved first at 1258 px for 1000 (0.95 px), again from the far field's
// lens at 1005 px (0.39 px, their jitter 0.42), and that too was failed, its
// trackers missing by 25 px as points at infinity, 3 % of their motion.
constexpr double kFarAgainClearlyBetter = 0.8;

struct FarPair {
    const PtTrace* t;
    int a, b;
};

// The typical (median) miss, in hpix, of the trackers taken as points at
// infinity with the solved lens's focal factors times k: each one's ray on
// its first frame, turned by the solved rotations to its last frame.
double FarMissHpix(const ObjTrace* o, const std::vector<FarPair>& pairs, double k, SolverLensEngine& engine,
                   std::vector<double>& misses) {
    const LensTrace* L = o->lens;
    const double asp = L->aspect > 0 ? L->aspect : 1;
    const double hpix = L->img_width * 0.5;
    misses.clear();
    for (const FarPair& p : pairs) {
        const PtSample& sa = p.t->samples[p.a];
        const PtSample& sb = p.t->samples[p.b];
        const double ca = k * L->gscl * L->sclrat[p.a], cb = k * L->gscl * L->sclrat[p.b];
        const PoinT ua = engine.LensRemove(PoinT(sa.x, sa.y), ca, nullptr);
        const PoinT ub = engine.LensRemove(PoinT(sb.x, sb.y), cb, nullptr);
        const double c[3] = {ua.x / ca, -ua.y / (ca * asp), -1};
        const double* Ra = o->Rc[p.a].data;
        const double* Rb = o->Rc[p.b].data;
        double d[3], q[3];
        for (int i = 0; i < 3; i++) d[i] = Ra[i] * c[0] + Ra[3 + i] * c[1] + Ra[6 + i] * c[2];
        for (int i = 0; i < 3; i++) q[i] = Rb[3 * i] * d[0] + Rb[3 * i + 1] * d[1] + Rb[3 * i + 2] * d[2];
        double miss = 1e9;
        if (q[2] < 0) {
            const double u = cb * q[0] / -q[2], v = -cb * asp * q[1] / -q[2];
            miss = std::hypot(u - ub.x, (v - ub.y) / asp) * hpix;
        }
        misses.push_back(std::isfinite(miss) ? miss : 1e9);
    }
    const size_t m = misses.size() / 2;
    std::nth_element(misses.begin(), misses.begin() + m, misses.end());
    return misses[m];
}

}  // namespace

// A wrong lens can fit a far field brought near at a few tenths of a pixel:
// the error does not see it, the far field's own motion does. Trackers the
// camera turned by a good angle between their first and last frames are
// taken as points at infinity under the solved turns, with the solved lens
// and with every other; when the typical one lands where it is tracked with
// another lens, within a small part of how far it moved, and not with the
// solved one, the trackers are a far field the lens was solved wrong for.
int Crank::FarFieldLenses() {
    int failed = 0;
    farFieldFound.clear();
    for (int k = 0; k < nobject; k++) {
        ObjTrace* o = object[k];
        if (!o || o->ignore || !o->anyCamValid || o->is_object != 0) continue;
        LensTrace* L = o->lens;
        if (!L || L->lens_mode == 0 || L->isVR || L->isSurvey || L->hasAnimatedDistortion ||
            AdvLensIsFisheye(L->advLensType) || L->img_width <= 0 || L->nframe < o->nframe)
            continue;
        std::vector<FarPair> pairs;
        double meanFocal = 0;
        for (const PtTrace* t : o->pt) {
            if (!t->valid) continue;
            const int n = std::min(o->nframe, static_cast<int>(t->samples.size()));
            int a = -1, b = -1;
            for (int f = 0; f < n; f++) {
                if (!o->camValid[f] || t->samples[f].weight == 0) continue;
                if (a < 0) a = f;
                b = f;
            }
            if (a < 0 || b <= a || TurnDeg(o->Rc[a], o->Rc[b]) < kFarTurnDeg) continue;
            pairs.push_back({t, a, b});
            meanFocal += L->gscl * (L->sclrat[a] + L->sclrat[b]) / 2;
        }
        if (static_cast<int>(pairs.size()) < kFarMinTrackers) continue;
        meanFocal /= static_cast<double>(pairs.size());
        if (!(meanFocal > 0)) continue;
        SolverLensModel model = L->model;
        L->GetAdvLensModel(0, model);
        SolverLensEngine engine(model, L->aspect > 0 ? L->aspect : 1);
        std::vector<double> misses;
        const double solvedMiss = FarMissHpix(o, pairs, 1, engine, misses);
        double bestMiss = solvedMiss, bestFov = 2 * std::atan(1 / meanFocal) * kDegPerRad;
        const double solvedFov = bestFov;
        for (int half = 10; half <= 300; half++) {
            const double fov = 0.5 * half;
            const double kk = 1 / std::tan(fov / 2 / kDegPerRad) / meanFocal;
            const double miss = FarMissHpix(o, pairs, kk, engine, misses);
            if (miss < bestMiss) bestMiss = miss, bestFov = fov;
        }
        // How far the typical tracker moved over its pair of frames: a far
        // field lands where the turns put it within a small part of that.
        std::vector<double> motion;
        const double asp = L->aspect > 0 ? L->aspect : 1;
        for (const FarPair& p : pairs) {
            const PtSample& sa = p.t->samples[p.a];
            const PtSample& sb = p.t->samples[p.b];
            motion.push_back(std::hypot(sb.x - sa.x, (sb.y - sa.y) / asp) * L->img_width * 0.5);
        }
        std::nth_element(motion.begin(), motion.begin() + motion.size() / 2, motion.end());
        const double moved = motion[motion.size() / 2];
        const double fits = kFarFitShare * moved;
        if (!(bestMiss <= fits) || !(solvedMiss > fits && solvedMiss > kFarMissRatio * bestMiss)) continue;
        TrackerErrors all;
        double hpix = 0;
        const double error = JudgedTrackerErrors(o, all, hpix) ? all.residualRms * hpix : 0;
        const double lands = kFarLandsFactor * std::fmax(error, kRealTrackerErrorHpix);
        if (solvingAgain && !(bestMiss <= lands) && firstErrorHpix > 0 &&
            error < kFarAgainClearlyBetter * firstErrorHpix) {
            CrankMessage(
                "%s: its trackers move as points at infinity only loosely under another lens (typical miss "
                "%.2lf hpix at %.1lf degrees, beyond %.2lf): solved again, meeting them by %.2lf hpix "
                "against %.2lf, they are no far field.",
                static_cast<const char*>(o->name), bestMiss, bestFov, lands, error, firstErrorHpix);
            continue;
        }
        failed++;
        farFieldFound.emplace_back(o->camno, bestFov);
        CrankMessage(
            "%s: *** Most of %d trackers move as points at infinity under the solved turns with a field of "
            "view near %.1lf degrees (typical miss %.2lf hpix), not with the solved %.1lf degrees (%.2lf "
            "hpix): the lens is wrong and the solve has failed.",
            static_cast<const char*>(o->name), static_cast<int>(pairs.size()), bestFov, bestMiss, solvedFov,
            solvedMiss);
    }
    return failed;
}

namespace {

// A tracker tells the camera's travel when, between two solved frames far
// apart, no turn of the camera about its centre carries it where it is
// tracked: the best turn for all trackers seen on both misses it by more
// than this many times the trackers' noise (and at least the floor).
constexpr double kToldNoiseRatio = 4;
constexpr double kToldFloorHpix = 1.0;
// A path told by fewer trackers than this, and by fewer than this share of
// those solved, is told by none.
constexpr int kToldMinTrackers = 4;
constexpr double kToldMinShare = 0.1;
// Frame pairs compared, half the solved span apart (and, where too few
// trackers live that long, half the typical tracker's life apart), and how
// many times each pair's turn is fitted again to the trackers it carries.
constexpr int kToldPairs = 8;
constexpr int kToldRounds = 4;

}  // namespace

// Points at infinity move only with the camera's turns: a solve whose
// trackers nearly all move as a far field, between every pair of frames
// compared, has nothing that tells where the camera went, whatever path it
// shows (it can make one up, and bring the far field near to suit it).
int Crank::UntoldPaths() {
    int failed = 0;
    for (int k = 0; k < nobject; k++) {
        ObjTrace* o = object[k];
        if (!o || o->ignore || o->is_object != 0 || o->tripod || o->anyCamValid < 2) continue;
        LensTrace* L = o->lens;
        if (!L || L->isSurvey || (!L->isVR && AdvLensIsFisheye(L->advLensType)) || L->img_width <= 0 ||
            L->nframe < o->nframe)
            continue;
        // A 360-degree camera standing in one place, solved as one that
        // travels, makes up a walk of a tenth of the room and turns 8
        // degrees off to suit it, at its trackers' noise: it is judged on
        // its rays as a flat camera is on its image's.
        const bool vr = L->isVR != 0;
        TrackerErrors noise;
        double hpix = 0;
        if (!JudgedTrackerErrors(o, noise, hpix, true)) continue;
        // In a hold region the camera stands where it was marked to: frames
        // there tell no travel and are not asked to (a long hold's pairs
        // would fall within it), those either side of it do.
        std::vector<int> frames;
        for (int f = 0; f < o->nframe; f++)
            if (o->camValid[f] && !grow::HoldMark(o, f)) frames.push_back(f);
        const int nf = static_cast<int>(frames.size());
        if (nf < 2) continue;
        std::vector<const PtTrace*> trackers;
        int solved = 0;
        for (const PtTrace* t : o->pt) {
            if (!t->valid) continue;
            solved++;
            if (!t->isFar) trackers.push_back(t);
        }
        if (solved == 0) continue;
        SolverLensModel model = L->model;
        L->GetAdvLensModel(0, model);
        const double asp = L->aspect > 0 ? L->aspect : 1;
        SolverLensEngine engine(model, asp);
        const double limit = std::fmax(kToldFloorHpix, kToldNoiseRatio * noise.ownRms * hpix);
        auto ray = [&](const PtSample& s, double c) {
            if (vr) {
                std::array<double, 3> d;
                vr::SampleRay(s, d.data());
                return d;
            }
            const PoinT u = engine.LensRemove(PoinT(s.x, s.y), c, nullptr);
            const double v[3] = {u.x / c, -u.y / (c * asp), -1};
            const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            return std::array<double, 3>{v[0] / len, v[1] / len, v[2] / len};
        };
        // Marks in told the trackers seen on frames fa and fb that no turn
        // of the camera carries; answers how many of them there are, or -1
        // where fewer than 3 are seen on both (how many are, in seen).
        auto judgePair = [&](int fa, int fb, std::vector<uint8_t>& told, int& seen) {
            seen = 0;
            const double ca = vr ? 1 : L->gscl * L->sclrat[fa], cb = vr ? 1 : L->gscl * L->sclrat[fb];
            if (!(ca > 0) || !(cb > 0)) return -1;
            std::vector<std::array<double, 3>> ra, rb;
            std::vector<size_t> which;
            for (size_t i = 0; i < trackers.size(); i++) {
                const PtTrace* t = trackers[i];
                if (static_cast<int>(t->samples.size()) <= std::max(fa, fb)) continue;
                const PtSample& sa = t->samples[fa];
                const PtSample& sb = t->samples[fb];
                if (sa.weight == 0 || sb.weight == 0) continue;
                ra.push_back(ray(sa, ca));
                rb.push_back(ray(sb, cb));
                which.push_back(i);
            }
            seen = static_cast<int>(ra.size());
            if (ra.size() < 3) return -1;
            // A few near trackers must not pull the turn off the far field:
            // the turn is fitted again to the trackers it carries.
            std::vector<double> miss(ra.size());
            std::vector<uint8_t> use(ra.size(), 1);
            for (int round = 0; round < kToldRounds; round++) {
                std::vector<std::array<double, 3>> fa3, fb3;
                for (size_t n = 0; n < ra.size(); n++)
                    if (use[n]) fa3.push_back(ra[n]), fb3.push_back(rb[n]);
                if (fa3.size() < 3) break;
                double R[9];
                BestTurnOfRays(fa3, fb3, R);
                for (size_t n = 0; n < ra.size(); n++) {
                    const std::array<double, 3>& v = ra[n];
                    double q[3];
                    for (int i = 0; i < 3; i++)
                        q[i] = R[3 * i] * v[0] + R[3 * i + 1] * v[1] + R[3 * i + 2] * v[2];
                    miss[n] = 1e9;
                    if (vr) {
                        // The angle between the rays, in units of pi
                        // radians as the 360-degree errors are.
                        double c[3];
                        vr::Cross3(q, rb[n].data(), c);
                        const double angle = std::atan2(std::sqrt(vr::Dot3(c, c)), vr::Dot3(q, rb[n].data()));
                        miss[n] = angle / M_PI * hpix;
                    } else if (q[2] < 0) {
                        const double du = q[0] / -q[2] - rb[n][0] / -rb[n][2];
                        const double dv = q[1] / -q[2] - rb[n][1] / -rb[n][2];
                        miss[n] = std::hypot(du, dv) * cb * hpix;
                    }
                }
                // The next fit keeps the trackers this one carries, or the
                // better half while it carries fewer.
                std::vector<double> sorted = miss;
                std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
                const double keep = std::fmax(limit, sorted[sorted.size() / 2]);
                bool changed = false;
                for (size_t n = 0; n < ra.size(); n++) {
                    const uint8_t fits = miss[n] <= keep ? 1 : 0;
                    changed |= fits != use[n];
                    use[n] = fits;
                }
                if (!changed) break;
            }
            int here = 0;
            for (size_t n = 0; n < ra.size(); n++)
                if (!(miss[n] <= limit)) told[which[n]] = 1, here++;
            return here;
        };
        auto pairsApart = [&](int gap, auto&& each) {
            const int pairs = std::min(kToldPairs, nf - gap);
            for (int p = 0; p < pairs; p++)
                each(frames[static_cast<size_t>(p * (nf - gap) / std::max(pairs, 1))],
                     frames[static_cast<size_t>(p * (nf - gap) / std::max(pairs, 1) + gap)]);
        };
        auto countOf = [](const std::vector<uint8_t>& told) {
            int count = 0;
            for (uint8_t t : told) count += t;
            return count;
        };
        const double enough = std::min<double>(kToldMinTrackers, kToldMinShare * solved);
        std::vector<uint8_t> told(trackers.size(), 0);
        const int gap = std::max(1, nf / 2);
        pairsApart(gap, [&](int fa, int fb) {
            int seen = 0;
            judgePair(fa, fb, told, seen);
        });
        int count = countOf(told);
        if (count >= enough) continue;
        // A pair judges only the trackers seen on both of its frames: where
        // the typical tracker lives less than half the span (a long walk,
        // features lost and found again under new names), too few may be
        // seen on both, and pairs within its life are judged instead. Each
        // tells only its own stretch of the path, so the path is told only
        // where none of them sees most of its trackers move as a turning
        // camera would move them and fewer than kToldMinTrackers otherwise:
        // a moved object taken for the scene tells a travel on some
        // stretches, and on others its few trackers move among a still
        // background's.
        std::vector<int> lives;
        for (const PtTrace* t : trackers) {
            int a = -1, b = -1;
            for (int i = 0; i < nf; i++) {
                const int f = frames[static_cast<size_t>(i)];
                if (static_cast<int>(t->samples.size()) <= f || t->samples[f].weight == 0) continue;
                if (a < 0) a = i;
                b = i;
            }
            if (a >= 0) lives.push_back(b - a);
        }
        int nearer = gap;
        if (!lives.empty()) {
            std::nth_element(lives.begin(), lives.begin() + lives.size() / 2, lives.end());
            nearer = std::max(1, lives[lives.size() / 2] / 2);
        }
        int untoldA = -1, untoldB = -1, untoldCount = 0, untoldSeen = 0;
        if (nearer < gap) {
            std::vector<uint8_t> near = told;
            pairsApart(nearer, [&](int fa, int fb) {
                int seen = 0;
                const int here = judgePair(fa, fb, near, seen);
                if (untoldA < 0 && here >= 0 && here < kToldMinTrackers && 2 * here < seen)
                    untoldA = fa, untoldB = fb, untoldCount = here, untoldSeen = seen;
            });
            if (untoldA < 0 && countOf(near) >= enough) continue;
            if (untoldA >= 0) {
                failed++;
                if (CvxI* app = Engine()) app->solvePathUntold = 1;
                CrankMessage(
                    "%s: *** Of the %d trackers seen on frames %d and %d, within the typical tracker's life, "
                    "only %d move otherwise than a camera turning about its centre would move them (by more "
                    "than %.2lf hpix; %d of %d solved trackers do between frames half the shot apart): "
                    "nothing tells where the camera went, and the solve has failed.",
                    static_cast<const char*>(o->name), untoldSeen, untoldA, untoldB, untoldCount, limit,
                    count, solved);
                continue;
            }
            count = countOf(near);
        }
        failed++;
        if (CvxI* app = Engine()) app->solvePathUntold = 1;
        CrankMessage(
            "%s: *** Only %d of %d solved trackers move otherwise than a camera turning about its centre "
            "would move them (by more than %.2lf hpix): nothing tells where the camera went, and the solve "
            "has failed.",
            static_cast<const char*>(o->name), count, solved, limit);
    }
    return failed;
}

int Crank::UntoldLenses() {
    int untold = 0;
    for (int k = 0; k < nlens; k++) {
        LensTrace* L = lens[k];
        if (!L || L->lens_mode == 0 || L->isVR || L->isSurvey) continue;
        ObjTrace* o = L->camera;
        if (!o || o->ignore || !o->tripod || !o->anyCamValid) continue;
        int first = -1;
        double widest = 0;
        for (int f = 0; f < o->nframe; f++) {
            if (!o->camValid[f]) continue;
            if (first < 0) {
                first = f;
                continue;
            }
            const double d = TurnDeg(o->Rc[first], o->Rc[f]);
            // A turn that is not a number tells nothing either.
            if (!(d <= widest)) widest = std::isnan(d) ? widest : d;
        }
        if (widest >= kUntoldTurnDeg) continue;
        untold++;
        CrankMessage(
            "%s: *** The camera only turns and never by more than %.2lf degrees: the shot cannot tell its "
            "field of view. Give the lens, or solve it on a shot that turns.",
            static_cast<const char*>(o->name), widest);
    }
    return untold;
}

int Crank::UnturnedLenses() {
    int failed = 0;
    for (int k = 0; k < nlens; k++) {
        LensTrace* l = lens[k];
        if (!l || l->lens_mode == 0 || l->isVR || AdvLensIsFisheye(l->advLensType) || !l->camera) continue;
        // Field-of-view locks give the solve the lens it cannot see; the
        // eyes of a stereo pair may see it in the turn between them.
        if (!l->lensLock.empty() || l->stereoLens != 0) continue;
        // A camera that only turns is judged by how far it turns alone.
        if (l->camera->tripod) continue;
        // The field of view is told by any solved object on the lens that
        // turns: the camera itself, or a moving object turning before it.
        double turned = 0, limit = kUnturnedDeg;
        int solved = 0, held = 0;
        TrackerErrors noise;
        double hpix = 0;
        if (JudgedTrackerErrors(l->camera, noise, hpix))
            limit = std::fmin(kUnturnedCeilingDeg,
                              std::fmax(limit, kUnturnedDegPerNoiseHpix * noise.ownRms * hpix));
        std::vector<ObjTrace*> seen(l->objs.begin(), l->objs.end());
        if (std::find(seen.begin(), seen.end(), l->camera) == seen.end()) seen.push_back(l->camera);
        for (const ObjTrace* o : seen) {
            if (!o || o->ignore || !o->anyCamValid) continue;
            solved++;
            if (HeldByConstraints(this, o)) held = 1;
            turned = std::fmax(turned, LargestTurnDeg(o, limit));
        }
        if (solved == 0 || held || !(turned < limit)) continue;
        failed++;
        CrankMessage(
            "%s: *** The camera does not turn (at most %.2lf degrees between frames, under %.2lf for its "
            "trackers' noise): this shot cannot tell its field of view. Give the lens, or solve with a known "
            "field of view.",
            static_cast<const char*>(l->camera->name), turned, limit);
    }
    return failed;
}

namespace {

// A calibration target's corners are found to a fraction of a pixel, and
// its points are known: a calibration that misses them by more than this
// has not found the lens, whatever else holds (a survey of stills has no
// frame-to-frame jitter to judge it by). The opencv-doc chessboard
// photographs (640 x 480) on OpenCV's own corners end at 0.42 and 0.46
// hpix, their worst views at 1.24 and 1.20.
constexpr double kTargetCornerErrorHpix = 2.0;
// A calibration whose views tell its focal length to no better than this
// share (one standard deviation) has not found it. A single opencv-doc
// photograph, its board tilted 14 to 48 degrees, tells it to 0.2-2.3 %, one
// of the 26 to 6 %; a rendered view at 0.15 px of noise to 4-6 % at 5
// degrees, 1.3-1.8 % at 10, and square on to tens of percent, where the
// answer lands anywhere (8300 px for 530; 20000 on exact corners). The
// answer's own error runs about one deviation.
constexpr double kTargetFocalSpread = 0.05;
// The least miss of a found corner (pixels, each axis) the spread is
// measured at: the best finders reach a few hundredths on real photographs.
constexpr double kTargetCornerFloorPx = 0.01;

}  // namespace

int Crank::TargetMisses() {
    int failed = 0;
    for (int k = 0; k < nobject; k++) {
        ObjTrace* o = object[k];
        if (!o || o->ignore || !o->anyCamValid || !o->lens || o->lens->isVR || !o->lens->isSurvey) continue;
        // A target: every solved tracker pegged at its known point.
        double sq = 0, weight = 0;
        int solved = 0, pegged = 0;
        for (const PtTrace* t : o->pt) {
            if (t->isFiller || !t->valid || t->ecnt <= 0) continue;
            solved++;
            if (t->pegMask == 7) pegged++;
            sq += t->ecnt * t->err * t->err;
            weight += t->ecnt;
        }
        if (solved == 0 || pegged < solved || !(weight > 0)) continue;
        const double hpix = o->lens->img_width * 0.5;
        const double rms = std::sqrt(sq / weight) * hpix;
        if (rms > kTargetCornerErrorHpix) {
            failed++;
            CrankMessage(
                "%s: *** The calibration misses its target's corners by %.2lf hpix, over the %.2lf hpix a "
                "target's corners allow: the lens has not been found.",
                static_cast<const char*>(o->name), rms, kTargetCornerErrorHpix);
            continue;
        }
        // One view whose corners were found off the board's (half of them
        // snapped to the wrong saddles) is diluted by the good ones in the
        // whole RMS: twelve views of 800 x 600 with half of one view's
        // corners 12 px aside end at 0.97 hpix, the focal length 1.4 % off.
        // Each view is held to the same limit.
        std::vector<double> views(static_cast<size_t>(o->nframe), 0.0);
        double worst = 0;
        for (int f = 0; f < o->nframe; f++) {
            if (!o->camValid[f]) continue;
            views[static_cast<size_t>(f)] = RMSErr(k, f, 0) * hpix;
            worst = std::fmax(worst, views[static_cast<size_t>(f)]);
        }
        if (worst > kTargetCornerErrorHpix) {
            int count = 0;
            const RString list = FrameRuns(
                o, [&](int f) { return views[static_cast<size_t>(f)] > kTargetCornerErrorHpix; },
                kShownThinRuns, count);
            failed++;
            CrankMessage(
                "%s: *** The calibration misses its target's corners on %d of its views by up to %.2lf hpix, "
                "over the %.2lf hpix a target's corners allow (%s): the lens has not been found.",
                static_cast<const char*>(o->name), count, worst, kTargetCornerErrorHpix,
                static_cast<const char*>(list));
            continue;
        }
        // A target seen square on fits any field of view, and one seen
        // nearly so fits a wide range of them: the corners' misses then
        // hardly change with the focal length, and the one the solve lands
        // on is chosen by their noise.
        const double spread = TargetFocalSpread(o);
        if (!(spread > kTargetFocalSpread)) continue;
        failed++;
        if (std::isinf(spread))
            CrankMessage(
                "%s: *** The calibration's views do not tell its focal length at all: its target is seen "
                "square on, which fits any field of view. Add views of the target tilted away from the "
                "camera, or give the field of view.",
                static_cast<const char*>(o->name));
        else
            CrankMessage(
                "%s: *** The calibration's views tell its focal length only to %.1lf %% (one standard "
                "deviation, from its corners' misses), over the %.1lf %% allowed: its target is seen too "
                "near square on to fix the field of view. Add views of the target tilted away from the "
                "camera, or give the field of view.",
                static_cast<const char*>(o->name), 100 * spread, 100 * kTargetFocalSpread);
    }
    return failed;
}

double Crank::TargetFocalSpread(ObjTrace* o) {
    // The normal equations at the solve, as a bundle step builds them.
    ReleaseBundle();
    SetupBundle();
    LensTrace* L = o->lens;
    if (!L || L->gsCol < 0 || L->gdCol < 0 || L->gdCol + L->gsCol >= tBcol || tLcol <= 0 || L->img_width <= 0)
        return -1;
    for (int b = 0; b < nblk; b++)
        if (blockPtStart[b] < 0) return -1;
    ZeroBundle();
    if (!tileState.empty()) std::fill(tileState.begin(), tileState.end(), 128);
    FillNormalEquations(PoolThreads());
    for (int b = 0; b < nblk; b++) blockRhs[b].Zero();
    reducedRhs.Zero();
    // The lenses' own diagonal before the poses are eliminated: what the
    // elimination leaves of it is how much of each the poses cannot take up.
    const int n = tLcol;
    std::vector<double> own(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) own[i] = reducedMatrix(colL + i, colL + i);
    if (!ReduceNormalEquations(PoolThreads())) return -1;

    // With every point pegged the point columns are empty and the shared
    // ones (the lenses) stand alone: the focal length's variance is the
    // diagonal entry of their reduced block's inverse. Points that move
    // with the lens make this no target.
    for (int i = 0; i < n; i++)
        for (int p = 0; p < colL; p++)
            if (reducedMatrix(colL + i, p) != 0) return -1;
    std::vector<double> S(static_cast<size_t>(n) * n);
    for (int i = 0; i < n; i++)
        for (int j = 0; j <= i; j++)
            S[static_cast<size_t>(i) * n + j] = S[static_cast<size_t>(j) * n + i] =
                reducedMatrix(colL + i, colL + j);
    const int g = L->gdCol + L->gsCol - colL;
    if (!(own[g] > 0) || !(S[static_cast<size_t>(g) * n + g] > 0)) return HUGE_VAL;
    // A lens column nothing observes stays put.
    for (int i = 0; i < n; i++)
        if (!(own[i] > 0)) {
            own[i] = 1;
            for (int j = 0; j < n; j++)
                S[static_cast<size_t>(i) * n + j] = S[static_cast<size_t>(j) * n + i] = 0;
            S[static_cast<size_t>(i) * n + i] = 1;
        }
    // Cholesky of the system scaled by the lenses' own diagonal: a pivot
    // that is not positive is a direction of the lens the poses take up
    // whole (a focal length against the board's distance, square on).
    std::vector<double> d(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) d[i] = 1 / std::sqrt(own[i]);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) S[static_cast<size_t>(i) * n + j] *= d[i] * d[j];
    for (int c = 0; c < n; c++) {
        double v = S[static_cast<size_t>(c) * n + c];
        for (int k = 0; k < c; k++)
            v -= S[static_cast<size_t>(c) * n + k] * S[static_cast<size_t>(c) * n + k];
        if (!(v > 0)) return HUGE_VAL;
        const double l = std::sqrt(v);
        S[static_cast<size_t>(c) * n + c] = l;
        for (int r = c + 1; r < n; r++) {
            double w = S[static_cast<size_t>(r) * n + c];
            for (int k = 0; k < c; k++)
                w -= S[static_cast<size_t>(r) * n + k] * S[static_cast<size_t>(c) * n + k];
            S[static_cast<size_t>(r) * n + c] = w / l;
        }
    }
    // (S^-1)_gg = |L^-1 e_g|^2.
    std::vector<double> y(static_cast<size_t>(n), 0.0);
    double q = 0;
    for (int r = g; r < n; r++) {
        double v = r == g ? 1 : 0;
        for (int k = g; k < r; k++) v -= S[static_cast<size_t>(r) * n + k] * y[k];
        y[r] = v / S[static_cast<size_t>(r) * n + r];
        q += y[r] * y[r];
    }
    q *= d[g] * d[g];

    // The variance of one row of the normal equations: the rows carry the
    // trackers' weights and the horizontal one the aspect too, so the
    // misses NetRMS stores (weighted, the vertical over the aspect) times
    // the aspect squared are the rows' own squares.
    NetRMS(1);
    double sq = 0;
    int64_t rows = 0;
    const double a = L->aspect;
    for (const PtTrace* t : o->pt) {
        if (!t->valid) continue;
        sq += a * a * t->err * t->err * t->ecnt;
        for (int k = 0; k < o->nframe && k < t->nframe; k++)
            if (o->camValid[k] && t->samples[k].weight != 0) rows += 2;
    }
    int64_t unknowns = tLcol;
    for (int b = 0; b < nblk; b++) unknowns += blockDiag[b].rows;
    if (rows <= unknowns || !(q >= 0) || !(sq >= 0)) return -1;
    // Rows in half image heights; corners rendered exactly miss by nothing,
    // and would call a board seen square on pinned, so no corner is taken
    // as found better than a finder finds one.
    const double least = kTargetCornerFloorPx * a / (L->img_width * 0.5);
    const double variance = std::fmax(sq / static_cast<double>(rows - unknowns), least * least) * q;
    // The focal factor is gscl times each frame's ratio: its share is gscl's.
    return std::sqrt(variance) / std::fabs(L->gscl);
}

namespace {

// A stereo pair's known distance fixes the scene's size only as well as the
// trackers tell the baseline against the scene: a rig whose eyes stand a
// thousandth of the scene's depth apart sees its baseline as disparities
// that differ by about a pixel across the scene. A solve whose size its
// normal equations tell to no better than this share (one standard
// deviation, from the trackers' own misses) does not have the scale it was
// asked for. The share is small because the normal equations flatter such a
// solve: the size and the vergence share a long curved valley, and the
// kit's rig 4 units out at 0.3 px came back 1.2 to 3.1 times its size from
// baselines of 0.002 down to 0.0004 with the size told to 3.1-3.6 %, at a
// minimum a least-squares peer finds as well (as low as, or lower than, the
// one beside the truth); told to 1.7 % on 0.004 it came back 4.5 and 9 %
// off, to 1.2 % on 0.006 within 4.5 %.
constexpr double kStereoScaleSpread = 0.03;
// The measure solves the reduced system densely (the placement's directions
// held fill it): beyond this many point columns it costs more than the
// solve it judges, and the check is left out.
constexpr int kStereoScaleMaxColumns = 3000;

}  // namespace

double Crank::StereoScaleSpread(ObjTrace* left, ObjTrace* right) {
    // The normal equations at the solve, as a bundle step builds them.
    ReleaseBundle();
    SetupBundle();
    if (tBcol > kStereoScaleMaxColumns) return -1;
    for (int b = 0; b < nblk; b++)
        if (blockPtStart[b] < 0) return -1;
    ZeroBundle();
    if (!tileState.empty()) std::fill(tileState.begin(), tileState.end(), 128);
    FillNormalEquations(PoolThreads());

    // The size s: the mean squared distance of the pair's solved points from
    // their centroid. Its gradient by the point unknowns (positions over the
    // world size) is the right-hand side; the frames take none.
    struct Point {
        int col;
        double p[3], wld;
    };
    std::vector<Point> points;
    for (ObjTrace* o : {left, right})
        for (const PtTrace* t : o->pt) {
            if (!t->valid || t->isFar || t->pCol < 0 || t->pCol + 3 > tBcol) continue;
            if (std::any_of(points.begin(), points.end(), [&](const Point& q) { return q.col == t->pCol; }))
                continue;
            points.push_back({t->pCol, {t->pos.data[0], t->pos.data[1], t->pos.data[2]}, o->wld_scale});
        }
    if (points.size() < 3) return -1;
    double c[3] = {0, 0, 0};
    for (const Point& q : points)
        for (int a = 0; a < 3; a++) c[a] += q.p[a] / points.size();
    double s = 0;
    for (const Point& q : points)
        for (int a = 0; a < 3; a++) s += (q.p[a] - c[a]) * (q.p[a] - c[a]) / points.size();
    if (!(s > 0)) return -1;
    for (int b = 0; b < nblk; b++) blockRhs[b].Zero();
    reducedRhs.Zero();
    for (const Point& q : points)
        for (int a = 0; a < 3; a++) reducedRhs.data[q.col + a] = 2 * (q.p[a] - c[a]) / points.size() * q.wld;
    const Matrix g = reducedRhs;

    if (!ReduceNormalEquations(PoolThreads())) return -1;
    // Where the scene stands and how it is turned costs the trackers
    // nothing (nothing holds the scene, see UntoldStereoScales): those
    // directions are held by a stiff term, which the size, blind to them,
    // does not feel.
    std::vector<std::vector<double>> gauge(6, std::vector<double>(tBcol, 0.0));
    std::vector<uint8_t> seen(tBcol, 0);
    for (int k = 0; k < nobject; k++) {
        const ObjTrace* o = object[k];
        if (!o || !o->active) continue;
        for (const PtTrace* t : o->pt) {
            if (!t->valid || t->pCol < 0 || t->pCol + 3 > tBcol || seen[t->pCol]) continue;
            seen[t->pCol] = 1;
            const double* P = t->pos.data;
            const double d[3] = {P[0] - (t->isFar ? 0 : c[0]), P[1] - (t->isFar ? 0 : c[1]),
                                 P[2] - (t->isFar ? 0 : c[2])};
            for (int a = 0; a < 3; a++) {
                if (!t->isFar) gauge[a][t->pCol + a] = 1 / o->wld_scale;
                // A turn about axis a: e_a x d.
                const int b1 = (a + 1) % 3, b2 = (a + 2) % 3;
                gauge[3 + a][t->pCol + b2] = d[b1] / o->wld_scale;
                gauge[3 + a][t->pCol + b1] = -d[b2] / o->wld_scale;
            }
        }
    }
    double big = 0;
    for (int i = 0; i < tBcol; i++) big = std::max(big, reducedMatrix(i, i));
    for (size_t a = 0; a < gauge.size(); a++) {
        std::vector<double>& v = gauge[a];
        for (size_t b = 0; b < a; b++) {
            double d = 0;
            for (int i = 0; i < tBcol; i++) d += v[i] * gauge[b][i];
            for (int i = 0; i < tBcol; i++) v[i] -= d * gauge[b][i];
        }
        double n = 0;
        for (double x : v) n += x * x;
        if (!(n > 0)) continue;
        n = std::sqrt(n);
        for (double& x : v) x /= n;
        for (int i = 0; i < tBcol; i++)
            if (v[i] != 0)
                for (int j = 0; j <= i; j++) reducedMatrix(i, j) += big * v[i] * v[j];
    }
    const int f = BlockedCholAxb(reducedMatrix, reducedDelta, g, &stepScratch, &cholCache, cancel);
    if (f != 0 || PleaseCancel()) return -1;
    double q = 0;
    for (const Point& p : points)
        for (int a = 0; a < 3; a++) q += g.data[p.col + a] * reducedDelta.data[p.col + a];

    // The variance of one row of the normal equations: the rows carry the
    // trackers' weights and the horizontal one the aspect too, so the
    // misses NetRMS stores (weighted, the vertical over the aspect) times
    // the aspect squared are the rows' own squares.
    NetRMS(1);
    double sq = 0;
    int64_t rows = 0;
    for (ObjTrace* o : {left, right}) {
        const double a = o->lens ? o->lens->aspect : 1;
        for (const PtTrace* t : o->pt) {
            if (!t->valid) continue;
            sq += a * a * t->err * t->err * t->ecnt;
            for (int k = 0; k < o->nframe && k < t->nframe; k++)
                if (o->camValid[k] && t->samples[k].weight != 0) rows += 2;
        }
    }
    int64_t unknowns = tBcol;
    for (int b = 0; b < nblk; b++) unknowns += blockDiag[b].rows;
    if (rows <= unknowns || !(q >= 0) || !(sq >= 0)) return -1;
    const double variance = sq / static_cast<double>(rows - unknowns) * q;
    // The size scales as the square of the scene's scale.
    return std::sqrt(variance) / (2 * s);
}

int Crank::UntoldStereoScales() {
    int failed = 0;
    for (int k = 0; k < nobject; k++) {
        ObjTrace* L = object[k];
        if (!L || L->ignore || L->is_object || L->stereo != 1 || !L->stereoActive || L->tripod || !L->lens)
            continue;
        if (L->otherEye < 0 || L->otherEye >= nobject || !object[L->otherEye]) continue;
        const int mode = L->lens->chanMode[0];
        if (mode != 1 && mode != 3) continue;
        ObjTrace* R = object[L->otherEye];
        // Trackers or a path held by constraints place the scene, and may
        // size it, besides the rig.
        if (HeldByConstraints(this, L) || HeldByConstraints(this, R)) continue;
        const double spread = StereoScaleSpread(L, R);
        if (!(spread > kStereoScaleSpread)) continue;
        failed++;
        CrankMessage(
            "%s: *** The stereo pair's distance and its trackers tell the scene's size only to %.1lf %% "
            "(over the %.1lf %% allowed): the baseline is too short against the scene to fix its scale, "
            "and the solve has failed.",
            static_cast<const char*>(L->name), 100 * spread, 100 * kStereoScaleSpread);
    }
    return failed;
}

namespace {

// A hard angle lock is held exactly by every adjustment; a solve further off
// one than this on any frame has not held it.
constexpr double kHardLockMissDeg = 0.05;

// How far (degrees) the turn R misses the hard locks of bits (8 tilt, 16 pan,
// 32 roll) at lock, on the reading of its angles that comes closest: the
// same turn reads as tilt, pan, roll and as a half turn minus the tilt, the
// pan and roll each a half turn on. A turn that is not a number misses by
// NaN (the maximum and minimum taken here would drop it).
double HardLockMissDeg(const Matrix& R, int is_object, int bits, const Matrix& lock) {
    Matrix ang(3, 1);
    TPRfromR(ang, R, is_object);
    const double other[3] = {M_PI - ang.data[0], ang.data[1] + M_PI, ang.data[2] + M_PI};
    double best = HUGE_VAL;
    for (int reading = 0; reading < 2; reading++) {
        double worst = 0;
        for (int a = 0; a < 3; a++) {
            if (!(bits & (8 << a))) continue;
            const double v = reading == 0 ? ang.data[a] : other[a];
            const double miss = std::fabs(std::remainder(v - lock.data[a], 2 * M_PI)) * kDegPerRad;
            if (std::isnan(miss)) return miss;
            worst = std::fmax(worst, miss);
        }
        best = std::fmin(best, worst);
    }
    return best;
}

// Whether o's hard locks are its own to judge: a stereo pair's second
// member reads its locks off the first.
bool JudgesOwnLocks(const ObjTrace* o) {
    return o && !o->ignore && o->anyCamValid && o->seed_mode != 7 && o->stereo == 0;
}

// A hard distance lock is held to a rounding's worth of its distance.
constexpr double kHardDistanceMiss = 1e-4;

// A hard position lock is held to a rounding's worth of the world size.
constexpr double kHardPositionMiss = 1e-4;

// Whether a frame's miss replaces the worst so far: a miss that is not a
// number (a pose lost to NaN) stays the worst whatever frames follow it.
bool Worse(double miss, double worst) { return !std::isnan(worst) && !(miss <= worst); }

}  // namespace

int Crank::MissedHardAngleLocks() {
    if (!want_constraints || !enable_constraints) return 0;
    int missed = 0;
    for (int k = 0; k < nobject; k++) {
        const ObjTrace* o = object[k];
        if (!JudgesOwnLocks(o) || o->pathZap.empty() || o->rotateLock.empty()) continue;
        double worst = 0;
        int at = -1;
        const int n = std::min({o->nframe, static_cast<int>(o->pathZap.size()),
                                static_cast<int>(o->rotateLock.size()), static_cast<int>(o->Rc.size())});
        for (int f = 0; f < n; f++) {
            const int bits = o->pathZap[f] & 0x38;
            if (!o->camValid[f] || !bits) continue;
            const double miss = HardLockMissDeg(o->Rc[f], o->is_object, bits, o->rotateLock[f]);
            if (Worse(miss, worst)) worst = miss, at = f;
        }
        if (at < 0 || worst <= kHardLockMissDeg) continue;
        missed++;
        CrankMessage(
            "%s: *** the solve misses its hard angle locks by up to %.2lf degrees (frame %d): it has "
            "not held them.",
            static_cast<const char*>(o->name), worst, o->realFrame[at]);
    }
    return missed;
}

int Crank::MissedHardDistanceLocks() {
    if (!want_constraints || !enable_constraints) return 0;
    int missed = 0;
    for (int k = 0; k < nobject; k++) {
        const ObjTrace* o = object[k];
        if (!JudgesOwnLocks(o) || o->hardDistance.empty()) continue;
        // An object's distance is from its camera, as the adjustment holds it.
        const ObjTrace* cam = o->is_object == 2 && o->lens ? o->lens->camera : nullptr;
        double worst = 0, got = 0;
        int at = -1;
        const int n = std::min({o->nframe, static_cast<int>(o->hardDistance.size()),
                                static_cast<int>(o->valueDistance.size()), static_cast<int>(o->Pc.size())});
        for (int f = 0; f < n; f++) {
            if (!o->camValid[f] || !o->hardDistance[f]) continue;
            double v[3];
            for (int a = 0; a < 3; a++)
                v[a] =
                    o->Pc[f].data[a] - (cam && f < static_cast<int>(cam->Pc.size()) ? cam->Pc[f].data[a] : 0);
            const double want = o->valueDistance[f], d = std::hypot(v[0], v[1], v[2]);
            const double miss = std::fabs(d - want) / std::fmax(std::fabs(want), 1e-9);
            if (Worse(miss, worst)) worst = miss, at = f, got = d;
        }
        if (at < 0 || worst <= kHardDistanceMiss) continue;
        missed++;
        CrankMessage(
            "%s: *** the solve misses its hard distance lock of %.6g at %.6g (frame %d): it has not held "
            "it.",
            static_cast<const char*>(o->name), o->valueDistance[at], got, o->realFrame[at]);
    }
    return missed;
}

int Crank::MissedHardPathLocks() {
    const int want = want_constraints, enable = enable_constraints;
    want_constraints = enable_constraints = 1;
    const int missed = MissedHardAngleLocks() + MissedHardDistanceLocks() + MissedHardPositionLocks();
    want_constraints = want;
    enable_constraints = enable;
    return missed;
}

int Crank::MissedHardPositionLocks() {
    if (!want_constraints || !enable_constraints) return 0;
    int missed = 0;
    for (int k = 0; k < nobject; k++) {
        const ObjTrace* o = object[k];
        if (!JudgesOwnLocks(o) || o->pathZap.empty() || o->pathLock.empty()) continue;
        double worst = 0;
        int at = -1;
        const int n = std::min({o->nframe, static_cast<int>(o->pathZap.size()),
                                static_cast<int>(o->pathLock.size()), static_cast<int>(o->Pc.size())});
        for (int f = 0; f < n; f++) {
            const int bits = o->pathZap[f] & 7;
            if (!o->camValid[f] || !bits) continue;
            double off = 0;
            for (int a = 0; a < 3; a++)
                if (bits & (1 << a)) off += std::pow(o->Pc[f].data[a] - o->pathLock[f].data[a], 2);
            const double miss = std::sqrt(off);
            if (Worse(miss, worst)) worst = miss, at = f;
        }
        if (at < 0 || worst <= kHardPositionMiss * std::fabs(o->wld_scale)) continue;
        missed++;
        CrankMessage(
            "%s: *** the solve misses its hard position locks by up to %.4g (frame %d): it has not held "
            "them.",
            static_cast<const char*>(o->name), worst, o->realFrame[at]);
    }
    return missed;
}

namespace {

// A solve held to angle locks that misses its trackers by this many times
// their steady jitter, and by more than a typical real tracker errs, passes
// under the whole solve's floor of a real tracker's error, yet may be the
// locks bending it: an object tumbling in front of a known camera, its tilt
// locked soft on every frame and its x on the first, passed at 1.58 hpix for
// 0.43 of noise, its shape 0.75 of its size off.
constexpr double kLockedJitterTimes = 2.5;

}  // namespace

int Crank::BentByAngleLocks() {
    if (!want_constraints || !enable_constraints) return 0;
    int warned = 0;
    for (int k = 0; k < nobject; k++) {
        ObjTrace* o = object[k];
        TrackerErrors all;
        double hpix = 0;
        if (!o || o->seed_mode == 7 || o->rotateLock.empty() || o->pathIsLocked.empty() ||
            !JudgedTrackerErrors(o, all, hpix))
            continue;
        bool held = false;
        const int n = std::min(o->nframe, static_cast<int>(o->pathIsLocked.size()));
        for (int f = 0; f < n && !held; f++) held = o->camValid[f] && (o->pathIsLocked[f] & 0x38);
        if (!held) continue;
        const double residual = all.residualRms * hpix, own = all.steadyRms * hpix;
        // No steady noise measured (too few frames) gives no figure to hold the miss to.
        if (!(own > 0) || !(residual > kLockedJitterTimes * own && residual > kTypicalTrackerErrorHpix))
            continue;
        warned++;
        CrankMessage(
            "%s: Warning: held to its angle locks, the solve misses its trackers by %.2lf hpix, %.1lf times "
            "their own noise of %.2lf hpix: the locks may be bending it off the shot. Check them, or solve "
            "with them off.",
            static_cast<const char*>(o->name), residual, residual / own, own);
    }
    return warned;
}

int Crank::LocksInAFreeWorld() {
    if (!want_constraints || !enable_constraints) return 0;
    int told = 0;
    for (int k = 0; k < nobject; k++) {
        const ObjTrace* o = object[k];
        if (!o || o->ignore || !o->is_object || o->seed_mode == 7 || o->pathIsLocked.empty() || !o->lens)
            continue;
        const int cam = LockCamera(k);
        if (cam < 0) continue;
        // A camera refined, disabled on its path or started from the user's
        // seed points or path brings its world with it.
        const int m = object[cam]->seed_mode;
        if (object[cam]->ignore || m == 1 || m == 3 || m == 4 || m == 5 || m == 7) continue;
        told += TellLocksInAFreeWorld(k, cam, true);
    }
    return told;
}

int Crank::LockCamera(int obj) const {
    const ObjTrace* o = obj >= 0 && obj < nobject ? object[obj] : nullptr;
    if (!o || !o->lens) return -1;
    for (int i = 0; i < nobject; i++)
        if (i != obj && object[i] && object[i] == o->lens->camera) return i;
    return -1;
}

int Crank::TellLocksInAFreeWorld(int obj, int cam, bool beyondOnly) {
    const ObjTrace* o = object[obj];
    const ObjTrace* c = object[cam];
    int placed = 0, turned = 0;
    const int n = std::min(o->nframe, static_cast<int>(o->pathIsLocked.size()));
    for (int f = 0; f < n; f++) {
        if ((o->pathIsLocked[f] & 0x07) && !o->pathLock.empty()) placed++;
        if ((o->pathIsLocked[f] & 0x38) && !o->rotateLock.empty()) turned++;
    }
    // On one frame the object's own turn, size and origin meet its locks
    // in any world; on more, its positions need the camera's whole world
    // and its angles the camera's orientation.
    const int open = MustNail(cam, -1, -1, nullptr);
    const bool beyond = (placed > 1 && open) || (turned > 1 && (open & 2));
    if (beyondOnly && !beyond) return 0;
    RString what;
    const char* parts[3] = {(open & 4) ? "where it stands" : nullptr,
                            (open & 2) ? "how it is turned" : nullptr,
                            (open & 1) ? "how large its scene is" : nullptr};
    int listed = 0, count = 0;
    for (const char* p : parts) count += p != nullptr;
    for (const char* p : parts) {
        if (!p) continue;
        if (listed) what += listed + 1 == count ? " or " : ", ";
        what += p;
        listed++;
    }
    const char* name = o->name;
    const char* camName = c->name;
    CrankMessage(
        "%s: *** its locks on %d frames are in the world of its camera %s, which this solve places "
        "afresh: nothing fixes %s, so the locks cannot all be met. Give %s a coordinate system "
        "(tracker or path constraints), or a known path with its solver mode Disabled, or lock %s on "
        "one frame only.",
        name, std::max(placed, turned), camName, static_cast<const char*>(what), camName, name);
    return 1;
}

namespace {

// A far twin and the tracker it was made from follow the same feature on
// the frames the twin is on, sample for sample: wherever the camera stands
// still the two fit those samples alike, and where it moves they part by the
// parallax the twin cannot show. Their noise, drift and bias are the same
// samples', so the parting is judged by the trackers' own noise, not by a
// real tracker's error: a hold whose far overlap reaches where the camera
// still moves fits the whole shot within that error (2.85 hpix against a
// 0.73 hpix noise for a camera slowing into its stop over eight frames,
// angles 2.3 degrees off) while twin and tracker part by several times it.
constexpr double kTwinPartingFactor = 2;

// The near tracker whose samples are the far tracker t's on every frame
// both are on (at least three), or null. Inside a hold the solve weighs the
// near tracker down to nothing past its ramps; its samples stay the same.
const PtTrace* TwinSource(const ObjTrace* o, const PtTrace* t) {
    const int n = std::min(o->nframe, static_cast<int>(t->samples.size()));
    int from = 0;
    while (from < n && t->samples[from].weight == 0) from++;
    for (const PtTrace* s : o->pt) {
        if (!s->valid || s->isFar || static_cast<int>(s->samples.size()) < n) continue;
        int same = 0;
        bool differs = false;
        for (int f = from; f < n && !differs; f++) {
            const PtSample &a = t->samples[f], &b = s->samples[f];
            if (a.weight == 0 || b.weight == 0) continue;
            differs = a.x != b.x || a.y != b.y;
            same++;
        }
        if (!differs && same >= 3) return s;
    }
    return nullptr;
}

}  // namespace

int Crank::FarTwinsOverMotion() {
    int failed = 0;
    for (int k = 0; k < nobject; k++) {
        ObjTrace* o = object[k];
        if (!o || o->ignore || !o->anyCamValid || o->is_object != 0 || !grow::HasHoldMarks(o) || !o->lens ||
            o->lens->isVR)
            continue;
        const LensTrace* L = o->lens;
        const double hpix = L->img_width * 0.5;
        std::vector<const PtTrace*> sources;
        double sq = 0;
        long parted = 0;
        for (const PtTrace* t : o->pt) {
            if (!t->valid || !t->isFar) continue;
            const PtTrace* s = TwinSource(o, t);
            if (!s) continue;
            const int n = std::min(o->nframe, static_cast<int>(t->samples.size()));
            bool seen = false;
            for (int f = 0; f < n; f++) {
                // On a held frame both are seen from the one position: only
                // the frames the camera moves on can part them.
                if (t->samples[f].weight == 0 || !o->camValid[f] || grow::HoldMark(o, f)) continue;
                if (f >= static_cast<int>(L->sclrat.size())) continue;
                const double* P = s->pos.data;
                const double* C = o->Pc[f].data;
                const double* d = t->pos.data;
                const double r[3] = {P[0] - C[0], P[1] - C[1], P[2] - C[2]};
                const double x[3] = {r[1] * d[2] - r[2] * d[1], r[2] * d[0] - r[0] * d[2],
                                     r[0] * d[1] - r[1] * d[0]};
                const double turn = std::atan2(std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]),
                                               r[0] * d[0] + r[1] * d[1] + r[2] * d[2]);
                const double miss = turn * L->gscl * L->sclrat[f] * hpix;
                sq += std::isfinite(miss) ? miss * miss : HUGE_VAL;
                parted++;
                seen = true;
            }
            if (seen && std::find(sources.begin(), sources.end(), s) == sources.end()) sources.push_back(s);
        }
        TrackerErrors noise;
        if (parted == 0 || !GatherTrackerErrors(o, noise, &sources)) continue;
        const double rms = std::sqrt(sq / parted), own = noise.steadyRms * hpix;
        // Below the floor a shake starts from, no parting tells motion.
        if (!(rms > kTwinPartingFactor * own && rms > kShakeFloorHpix)) continue;
        failed++;
        CrankMessage(
            "%s: *** The solve parts the hold's far trackers from the trackers they were made from by "
            "%.2lf hpix on the frames outside the hold they share, over %.0lf times those trackers' own "
            "noise of %.2lf hpix: the camera moves where the far trackers reach, and the solve has failed.",
            static_cast<const char*>(o->name), rms, kTwinPartingFactor, own);
    }
    return failed;
}
