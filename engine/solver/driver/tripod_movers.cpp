// Trackers a tripod camera cannot fit: things moving in front of a camera
// that only turns. Between two trackers on the still world the angle of
// their viewing rays is the same on every frame, whatever the camera's
// turn; a tracker on something that moves changes its angle to the still
// ones by far more than its jitter. The pairs that disagree form a graph;
// taking out the tracker that disagrees with the largest share of the
// others until none disagree keeps the largest set that agrees (the still
// world, which every mover disagrees with), and leaves alone a shot where
// every pair agrees. With the lens still to be found, the angles are taken
// through the focal length of a list under which most pairs of the longest
// tracks agree: the still world agrees only through its own lens, a mover
// through none.

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "engine/lens/solver_lens_engine.h"
#include "engine/phases/phase.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/driver/lens_trace.h"
#include "engine/solver/driver/obj_trace.h"

namespace {

// Frames two trackers must share before their angle is compared.
constexpr int kMinShared = 20;
// A pair disagrees when its angle strays from its median by more than this
// many times the two trackers' jitter, and by more than the floor (hpix).
constexpr double kNoiseFactor = 4;
constexpr double kFloorHpix = 1.5;
// Kept trackers a still world needs where more than that are set aside.
constexpr int kMinStillWorld = 20;
// Kept trackers of a shot with movers that agree with fewer kept ones.
constexpr int kMinVouched = 2;
// The comparison is quadratic in the trackers; beyond this it is left out.
constexpr int kMaxTrackers = 1000;
// The focal lengths tried for a lens still to be found: fields of view from
// 120 down to 5 degrees, 2 percent apart, judged on the longest tracks.
constexpr double kWidestFocal = 0.5773502691896258;     // 1 / tan(60 degrees)
constexpr double kNarrowestFocal = 22.903765548431192;  // 1 / tan(2.5 degrees)
constexpr double kFocalStep = 1.02;
constexpr int kJudges = 40;

bool Seen(const PtTrace* t, int f) {
    return f < static_cast<int>(t->samples.size()) && t->samples[f].weight != 0;
}

struct Observations {
    int n = 0, nf = 0;
    std::vector<double> image;  // lens removed, square pixels: 2 per tracker frame
    std::vector<int> first, last, seen;
    const PtTrace* const* pt = nullptr;
    const double* at(int k, int f) const { return &image[(static_cast<size_t>(k) * nf + f) * 2]; }
};

// How far the angle between trackers a and b strays from its median (hpix)
// through focal length F (per frame when focalAt is set); false when they
// share too few frames.
template <class Focal>
bool Stray(const Observations& ob, int a, int b, const Focal& focalAt, double hpix,
           std::vector<double>& angle, double& strayHpix) {
    const int f0 = std::max(ob.first[a], ob.first[b]), f1 = std::min(ob.last[a], ob.last[b]);
    if (f1 - f0 + 1 < kMinShared) return false;
    angle.clear();
    double focalSum = 0;
    for (int f = f0; f <= f1; f++) {
        if (!Seen(ob.pt[a], f) || !Seen(ob.pt[b], f)) continue;
        const double F = focalAt(f);
        const double *p = ob.at(a, f), *q = ob.at(b, f);
        const double px = p[0] / F, py = p[1] / F, qx = q[0] / F, qy = q[1] / F;
        const double c =
            (px * qx + py * qy + 1) / std::sqrt((px * px + py * py + 1) * (qx * qx + qy * qy + 1));
        angle.push_back(std::acos(std::clamp(c, -1.0, 1.0)));
        focalSum += F;
    }
    if (static_cast<int>(angle.size()) < kMinShared) return false;
    std::vector<double> sorted = angle;
    const size_t m = sorted.size() / 2;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(m), sorted.end());
    double stray = 0;
    for (double x : angle) stray = std::max(stray, std::fabs(x - sorted[m]));
    // Radians to hpix at the pair's mean focal length.
    strayHpix = stray * focalSum / static_cast<double>(angle.size()) * hpix;
    return true;
}

}  // namespace

int Crank::SetAsideMovers(int obj) {
    ObjTrace* o = object[obj];
    LensTrace* L = o ? o->lens : nullptr;
    if (!o || o->ignore || o->is_object || !L || L->isVR || L->lens_mode == 2 || o->stereo) return 0;
    // Angles are measured through the lens: one whose distortion the solve
    // is still to find bends the still world's angles as the camera turns.
    if (L->find_quadratic || L->find_cubic || L->find_quartic || L->find_center || L->find_eccentricity ||
        L->find_squashslope || L->find_squashfov || L->find_rolling)
        return 0;
    const int n = o->pt.Count(), nf = o->nframe;
    if (n < 3 || n > kMaxTrackers || nf < kMinShared || static_cast<int>(L->sclrat.size()) < nf) return 0;
    const double hpix = L->img_width * 0.5, ia = L->aspect > 0 ? 1 / L->aspect : 1;
    const bool known = L->lens_mode == 0;
    for (int f = 0; f < nf && known; f++)
        if (!(L->gscl * L->sclrat[f] > 0) || !std::isfinite(L->gscl * L->sclrat[f])) return 0;
    const double start = L->gscl * (L->sclrat.empty() ? 1 : L->sclrat[0]);

    // Every observation with the lens removed, and each tracker's jitter
    // from the second differences of its track (6 times the variance of
    // independent noise; the camera's own turning only adds).
    SolverLensEngine eng(L->model, L->aspect);
    Observations ob;
    ob.n = n, ob.nf = nf, ob.pt = o->pt.Addr(0);
    ob.image.assign(static_cast<size_t>(n) * nf * 2, 0);
    ob.first.assign(static_cast<size_t>(n), -1), ob.last.assign(static_cast<size_t>(n), -1);
    ob.seen.assign(static_cast<size_t>(n), 0);
    std::vector<double> jitter(static_cast<size_t>(n), 0);
    for (int k = 0; k < n; k++) {
        const PtTrace* t = o->pt[k];
        if (t->consMask || t->link) continue;  // held or linked: not this stage's to judge
        double sum = 0;
        int count = 0;
        for (int f = 0; f < nf; f++) {
            if (!Seen(t, f)) continue;
            const double focal = known ? L->gscl * L->sclrat[f] : start;
            const PoinT p = eng.LensRemove(PoinT(t->samples[f].x, t->samples[f].y), focal, nullptr);
            double* q = &ob.image[(static_cast<size_t>(k) * nf + f) * 2];
            q[0] = p.x, q[1] = p.y * ia;
            if (ob.first[k] < 0) ob.first[k] = f;
            ob.last[k] = f;
            ob.seen[k]++;
            if (f >= 2 && Seen(t, f - 1) && Seen(t, f - 2)) {
                const PtSample &a = t->samples[f - 2], &b = t->samples[f - 1], &c = t->samples[f];
                const double dx = a.x - 2.0 * b.x + c.x, dy = (a.y - 2.0 * b.y + c.y) * ia;
                sum += dx * dx + dy * dy;
                count++;
            }
        }
        jitter[k] = count > 0 ? std::sqrt(sum / count / 6) * hpix : 0;
    }
    auto agrees = [&](double strayHpix, int a, int b) {
        return strayHpix <= std::max(kFloorHpix, kNoiseFactor * (jitter[a] + jitter[b]));
    };
    std::vector<double> angle;

    // The focal length to compare through.
    double chosen = 0;
    if (!known) {
        std::vector<int> judges(static_cast<size_t>(n));
        std::iota(judges.begin(), judges.end(), 0);
        std::stable_sort(judges.begin(), judges.end(), [&](int a, int b) { return ob.seen[a] > ob.seen[b]; });
        if (judges.size() > kJudges) judges.resize(kJudges);
        int best = -1;
        for (double F = kWidestFocal; F <= kNarrowestFocal; F *= kFocalStep) {
            int agreeing = 0;
            for (size_t i = 0; i < judges.size(); i++)
                for (size_t j = i + 1; j < judges.size(); j++) {
                    double e = 0;
                    if (ob.seen[judges[i]] && ob.seen[judges[j]] &&
                        Stray(
                            ob, judges[i], judges[j], [F](int) { return F; }, hpix, angle, e) &&
                        agrees(e, judges[i], judges[j]))
                        agreeing++;
                }
            if (agreeing > best) best = agreeing, chosen = F;
        }
        if (best <= 0) return 0;
    }
    auto focalAt = [&](int f) { return known ? L->gscl * L->sclrat[f] : chosen; };

    // The disagreeing pairs.
    std::vector<std::vector<int>> against(static_cast<size_t>(n)), with(static_cast<size_t>(n));
    for (int a = 0; a < n; a++) {
        if (ob.first[a] < 0) continue;
        for (int b = a + 1; b < n; b++) {
            double e = 0;
            if (ob.first[b] < 0 || !Stray(ob, a, b, focalAt, hpix, angle, e)) continue;
            if (agrees(e, a, b)) {
                with[a].push_back(b);
                with[b].push_back(a);
            } else {
                against[a].push_back(b);
                against[b].push_back(a);
            }
        }
    }

    // Take out the tracker that disagrees with the largest share of those it
    // is compared with (the later one on ties) until no pair disagrees: a
    // still tracker that shares many frames with movers disagrees with many,
    // but with a smaller share than any mover.
    std::vector<int> degree(static_cast<size_t>(n)), agreeing(static_cast<size_t>(n));
    int left = 0;
    for (int k = 0; k < n; k++) {
        degree[k] = static_cast<int>(against[k].size());
        agreeing[k] = static_cast<int>(with[k].size());
        if (ob.first[k] >= 0) left++;
    }
    auto share = [&](int k) { return static_cast<double>(degree[k]) / (degree[k] + agreeing[k]); };
    std::vector<char> out(static_cast<size_t>(n), 0);
    int removed = 0;
    for (;;) {
        int worst = -1;
        for (int k = 0; k < n; k++)
            if (!out[k] && degree[k] > 0 && (worst < 0 || share(k) >= share(worst))) worst = k;
        if (worst < 0) break;
        out[worst] = 1;
        removed++;
        for (int b : against[worst])
            if (!out[b]) degree[b]--;
        for (int b : with[worst])
            if (!out[b]) agreeing[b]--;
    }
    if (removed == 0) return 0;
    // Among movers, a tracker that too few of the kept ones vouch for (too
    // short a track to compare) may be one more.
    for (int k = 0; k < n; k++) {
        if (out[k] || ob.first[k] < 0) continue;
        int vouched = 0;
        for (int b : with[k])
            if (!out[b]) vouched++;
        if (vouched < kMinVouched) out[k] = 2, removed++;
    }
    // Too few left to hold a camera, or a few that agree among many more
    // that do not (a camera that travels, whose lens is still to be found,
    // leaves some trackers agreeing through some wrong lens): the shot is
    // not this stage's to judge.
    const int kept = left - removed;
    if (kept < 3 || (kept < kMinStillWorld && kept < removed)) return 0;
    for (int k = 0; k < n; k++) {
        if (!out[k]) continue;
        PtTrace* t = o->pt[k];
        for (PtSample& s : t->samples) s.weight = 0;
        t->live_cnt = 0;
        t->valid = 0;
    }
    o->total_live_cnt = 0;
    for (const PtTrace* t : o->pt) o->total_live_cnt += t->live_cnt;
    SetupWeightMultipliers();
    CrankMessage(
        "%s: Set aside %d of %d trackers whose angles to the others change: they move in front of a camera "
        "that only turns.",
        static_cast<const char*>(o->name), removed, n);
    return removed;
}
