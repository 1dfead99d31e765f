// Trackers a tripod camera cannot fit: things moving in front of a camera
// that only turns. Between two trackers on the still world the angle of
// their viewing rays is the same on every frame, whatever the camera's
// turn; a tracker on something that moves changes its angle to the still
// ones by far more than its jitter. The pairs that disagree form a graph;
// taking out the tracker with the most disagreements until none is left
// keeps the largest set that agrees (the still world, which every mover
// disagrees with), and leaves alone a shot where every pair agrees.

#include <algorithm>
#include <cmath>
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
// Kept trackers of a shot with movers that agree with fewer kept ones.
constexpr int kMinVouched = 2;
// The comparison is quadratic in the trackers; beyond this it is left out.
constexpr int kMaxTrackers = 3000;

bool Seen(const PtTrace* t, int f) {
    return f < static_cast<int>(t->samples.size()) && t->samples[f].weight != 0;
}

}  // namespace

int Crank::SetAsideMovers(int obj) {
    ObjTrace* o = object[obj];
    LensTrace* L = o ? o->lens : nullptr;
    if (!o || o->ignore || o->is_object || !L || L->isVR || L->lens_mode != 0 || o->stereo) return 0;
    const int n = o->pt.Count(), nf = o->nframe;
    if (n < 3 || n > kMaxTrackers || nf < kMinShared || static_cast<int>(L->sclrat.size()) < nf) return 0;
    const double hpix = L->img_width * 0.5, ia = L->aspect > 0 ? 1 / L->aspect : 1;

    // Unit viewing rays of every observation, the lens removed, and each
    // tracker's jitter from the second differences of its track (6 times the
    // variance of independent noise; the camera's own turning only adds).
    SolverLensEngine eng(L->model, L->aspect);
    std::vector<double> ray(static_cast<size_t>(n) * nf * 3, 0);
    std::vector<double> jitter(static_cast<size_t>(n), 0);
    std::vector<int> first(static_cast<size_t>(n), -1), last(static_cast<size_t>(n), -1);
    for (int k = 0; k < n; k++) {
        const PtTrace* t = o->pt[k];
        if (t->consMask || t->link) continue;  // held or linked: not this stage's to judge
        double sum = 0;
        int count = 0;
        for (int f = 0; f < nf; f++) {
            if (!Seen(t, f)) continue;
            const double focal = L->gscl * L->sclrat[f];
            const PoinT p = eng.LensRemove(PoinT(t->samples[f].x, t->samples[f].y), focal, nullptr);
            const double x = p.x / focal, y = p.y * ia / focal, len = std::sqrt(x * x + y * y + 1);
            double* r = &ray[(static_cast<size_t>(k) * nf + f) * 3];
            r[0] = x / len, r[1] = y / len, r[2] = 1 / len;
            if (first[k] < 0) first[k] = f;
            last[k] = f;
            if (f >= 2 && Seen(t, f - 1) && Seen(t, f - 2)) {
                const PtSample &a = t->samples[f - 2], &b = t->samples[f - 1], &c = t->samples[f];
                const double dx = a.x - 2.0 * b.x + c.x, dy = (a.y - 2.0 * b.y + c.y) * ia;
                sum += dx * dx + dy * dy;
                count++;
            }
        }
        jitter[k] = count > 0 ? std::sqrt(sum / count / 6) * hpix : 0;
    }

    // The disagreeing pairs.
    std::vector<std::vector<int>> against(static_cast<size_t>(n)), with(static_cast<size_t>(n));
    std::vector<double> angle;
    for (int a = 0; a < n; a++) {
        if (first[a] < 0) continue;
        for (int b = a + 1; b < n; b++) {
            if (first[b] < 0) continue;
            const int f0 = std::max(first[a], first[b]), f1 = std::min(last[a], last[b]);
            if (f1 - f0 + 1 < kMinShared) continue;
            angle.clear();
            double focalSum = 0;
            for (int f = f0; f <= f1; f++) {
                if (!Seen(o->pt[a], f) || !Seen(o->pt[b], f)) continue;
                const double* p = &ray[(static_cast<size_t>(a) * nf + f) * 3];
                const double* q = &ray[(static_cast<size_t>(b) * nf + f) * 3];
                const double c = std::clamp(p[0] * q[0] + p[1] * q[1] + p[2] * q[2], -1.0, 1.0);
                angle.push_back(std::acos(c));
                focalSum += L->gscl * L->sclrat[f];
            }
            if (static_cast<int>(angle.size()) < kMinShared) continue;
            std::vector<double> sorted = angle;
            const size_t m = sorted.size() / 2;
            std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(m), sorted.end());
            const double median = sorted[m];
            double stray = 0;
            for (double x : angle) stray = std::max(stray, std::fabs(x - median));
            // Radians to hpix at the pair's mean focal length.
            const double strayHpix = stray * focalSum / static_cast<double>(angle.size()) * hpix;
            const double limit = std::max(kFloorHpix, kNoiseFactor * (jitter[a] + jitter[b]));
            if (!(strayHpix <= limit)) {
                against[a].push_back(b);
                against[b].push_back(a);
            } else {
                with[a].push_back(b);
                with[b].push_back(a);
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
        if (first[k] >= 0) left++;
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
    int unvouched = 0;
    for (int k = 0; k < n; k++) {
        if (out[k] || first[k] < 0) continue;
        int vouched = 0;
        for (int b : with[k])
            if (!out[b]) vouched++;
        if (vouched < kMinVouched) out[k] = 2, unvouched++;
    }
    removed += unvouched;
    // Too few left to hold a camera: the shot is not this stage's to judge.
    if (left - removed < 3) return 0;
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
        "%s: Set aside %d of %d trackers whose angles to the others change: they move in front of a "
        "camera that only turns.",
        static_cast<const char*>(o->name), removed, n);
    return removed;
}
