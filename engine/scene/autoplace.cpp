/*
 * Gives a solved camera a coordinate system through one chain of steps that share the object's
 * fields, so their order matters. Place gathers the usable points, derives a distance threshold
 * from their spread, and lets random three-point samples compete for the best plane. The winner
 * sets normal and offset; its members then give a centroid, and later steps turn the in-plane axis
 * u and slide that centroid along the plane. Only at the end are the scale and axes applied to the
 * scene and the member trackers locked. Failures return before any tracker is touched.
 */
#include "engine/scene/autoplace.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "engine/phases/phase.h"
#include "engine/platform/loggia.h"
#include "engine/platform/parallel_server.h"
#include "engine/platform/rrand48.h"
#include "engine/platform/window_dialog.h"
#include "engine/solver/numerics/matrix.h"

namespace {

constexpr const char* kTitle = "Corvex: Automatic coordinate-system assignment";
constexpr UINT kErrorIcon = 0x10;
constexpr int kAllAxes = 7;
constexpr int kModeDisabled = 7;
constexpr int kModeTripod = 2;
constexpr int kModeRefineTripod = 3;
constexpr double kPi = 3.14159265358979323846;
// Distance from the new origin, in scene units, given to the plane member at the 85th percentile
// when no distance constraint sets the scale.
constexpr double kScaleTarget = 40;
constexpr double kFlatTriangle = 1e-12;  // triangle height per coordinate size

// Sort record for qsort: the index travels with its height, so the sorted order can be mapped back
// to points.
struct HeiPair {
    double height;
    int32_t index;
};

Vector At(const APlacePoint& p) { return Vector(p.x, p.y, p.z); }

// Each worker slot has its own design matrix and right-hand side, made once
// and reused by every trial the slot evaluates.
class PlaneTrialTask : public ParallelTask {
public:
    // rows must be M + 1: one row for each trial point, plus the row that fixes the scale of the
    // solution.
    PlaneTrialTask(Autoplace& ap, int slots, int rows) : ap_(ap), slots_(slots) {
        a_ = new Matrix[slots];
        b_ = new Matrix[slots];
        for (int s = 0; s < slots; ++s) {
            a_[s].Dim(rows, 4);
            b_[s].Dim(rows, 1);
        }
    }
    ~PlaneTrialTask() override {
        delete[] a_;
        delete[] b_;
    }
    PlaneTrialTask(const PlaneTrialTask&) = delete;
    PlaneTrialTask& operator=(const PlaneTrialTask&) = delete;

    void Run(int first, int count, int slot) override {
        if (slot < 0 || slot >= slots_) slot = 0;
        // A trial writes only its own record and the slot's matrices, and reads fields that stay
        // fixed during the run, so the chunks may finish in any order.
        for (int t = first; t < first + count; ++t) ap_.PlaneTrial(ap_.trials[t], a_[slot], b_[slot]);
    }

private:
    Autoplace& ap_;
    int slots_;
    Matrix* a_;
    Matrix* b_;
};

}  // namespace

// Compares instead of subtracting, because a difference of 0.4 cut to int would read as a tie.
int APlaceTrialCmp(const void* a, const void* b) {
    const APlaceTrial& x = *static_cast<const APlaceTrial*>(a);
    const APlaceTrial& y = *static_cast<const APlaceTrial*>(b);
    if (x.score != y.score) return x.score > y.score ? -1 : 1;
    if (x.rms != y.rms) return x.rms < y.rms ? -1 : 1;
    return 0;
}

int AutoplaceHeiPairCmp(const void* a, const void* b) {
    double x = static_cast<const HeiPair*>(a)->height, y = static_cast<const HeiPair*>(b)->height;
    return x < y ? -1 : x > y ? 1 : 0;
}

// Returns 0 on failure with the trackers unchanged, though o may already have been switched to the
// dominant camera by then.
int Autoplace::Place(Pint& o, HWND window, int selectedOnlyFlag) {
    auto fail = [&](const char* text) {
        if (window) MessageBox(window, text, kTitle, kErrorIcon);
        return 0;
    };
    // Kept before o is replaced: AssignLocks needs to know which camera was asked for to select
    // that camera's trackers.
    caller = o;
    if (phase->InStereoPair(o)) o = phase->DominantStereo(o);
    camera = o;
    selectedOnly = selectedOnlyFlag;
    if (!phase->GetObjIsCamera(camera)) return fail("Only permitted for cameras");
    int mode = phase->GetSolverMode(camera);
    if (mode == kModeDisabled) return fail("Not allowed, camera is disabled");
    if (mode == kModeTripod || mode == kModeRefineTripod) return fail("Does not make sense for tripod shots");
    // The existing constraints go only once the run is sure to succeed, so a
    // refused run leaves the trackers as they were. Which trackers are points
    // does not depend on them.
    int constrained = HasConstraints();
    FetchTrackers();
    // Counts all points, selected or not, so at least six are needed even when the trials use a
    // smaller selection.
    if (N <= 5) return fail("No solved non-far trackers");
    SetThresholds();
    CreateTrials();
    // Happens when a selected-only run has fewer than three selected points, although N passed the
    // test above.
    if (trials.Count() == 0) return fail("No possible ground/wall planes");
    Evaluate();
    qsort(trials.begin(), size_t(trials.Count()), sizeof(APlaceTrial), APlaceTrialCmp);
    // A trial whose three points are collinear or coincident (or whose fit
    // failed) keeps a zero plane; when every trial does, there is no plane.
    const APlaceTrial* chosen = nullptr;
    // The best-sorted trial is not enough: an unfitted one has score 0 and rms 0, which sorts
    // ahead of a weak but real plane with score 0 and rms 1e10.
    for (const APlaceTrial& t : trials) {
        if (t.plane[0] != 0 || t.plane[1] != 0 || t.plane[2] != 0) {
            chosen = &t;
            break;
        }
    }
    if (!chosen) return fail("No possible ground/wall planes");
    if (constrained) {
        if (loggia) loggia->ReportInfo("Existing constraints replaced by automatic ones");
        RemoveConstraints();
    }
    normal = Vector(chosen->plane[0], chosen->plane[1], chosen->plane[2]);
    offset = chosen->plane[3];
    // Sets the centroid and the final sign of normal, both of which DetermineRotation uses to
    // produce u and tolerance for the two origin searches.
    MarkMembers();
    DetermineRotation();
    FindOneOrigin(u, tolerance);
    // This direction is perpendicular to u, so the second search does not disturb the position
    // found by the first.
    FindOneOrigin(Normalized(Cross(normal, u)), tolerance);
    TransformPoints();
    AssignLocks();
    return 1;
}

// Counts axis locks and zero-distance links. A link with a distance on an unlocked tracker is not
// counted, since it is kept and used for the scale.
int Autoplace::HasConstraints() {
    for (int j = 0, n = phase->NTracker(camera); j < n; ++j) {
        TkInt t = phase->Tracker(camera, j);
        if (phase->GetTrackerAxisLock(t)) return 1;
        if (phase->GetTrackerLink(t) >= 0 && phase->GetTrackerDist(t) == 0) return 1;
    }
    return 0;
}

void Autoplace::RemoveConstraints() {
    for (int j = 0, n = phase->NTracker(camera); j < n; ++j) {
        TkInt t = phase->Tracker(camera, j);
        if (phase->GetTrackerAxisLock(t)) {
            phase->SetTrackerAxisLock(t, 0);
            if (phase->GetTrackerLink(t) >= 0) phase->SetTrackerLink(t, -1);
        } else if (phase->GetTrackerLink(t) >= 0 && phase->GetTrackerDist(t) == 0) {
            // A link with a distance on an unlocked tracker is a distance
            // constraint and stays.
            phase->SetTrackerLink(t, -1);
        }
    }
}

// Fills points with the selected trackers first, so that the first M entries are exactly the trial
// points, and collects the distance constraints' scale ratios on the way.
void Autoplace::FetchTrackers() {
    Tab<APlacePoint> others;
    points.ZeroCount();
    logRatioSum = 0;
    logRatioCount = 0;
    // A solved position of no number (a damaged file, a failed solve of one
    // tracker) would make the mean viewing direction, and so the membership
    // threshold, no number: no point would then lie on any plane.
    auto usable = [&](TkInt t) {
        if (phase->GetTrackerIsSolved(t) != 1 || phase->GetTrackerGotFar(t)) return false;
        return phase->GetTrackerSolvePos(t).IsFinite();
    };
    for (int j = 0, n = phase->NTracker(camera); j < n; ++j) {
        TkInt t = phase->Tracker(camera, j);
        TkInt t2 = phase->GetTrackerLink(t);
        double dist = phase->GetTrackerDist(t);
        if (!phase->GetTrackerAxisLock(t) && t2 >= 0 && dist != 0) {
            if (usable(t) && usable(t2)) {
                double measured = Length(phase->GetTrackerSolvePos(t) - phase->GetTrackerSolvePos(t2));
                if (measured > 0) {
                    // Summing logs gives a geometric mean later: ratios of 2 and 8 yield a scale
                    // of 4, not 5.
                    logRatioSum += std::log(dist / measured);
                    ++logRatioCount;
                }
            }
            // A tracker that carries a distance constraint serves only the scale and never becomes
            // a point, whether or not its ratio could be used.
            continue;
        }
        if (!usable(t)) continue;
        Vector p = phase->GetTrackerSolvePos(t);
        APlacePoint rec{p.x, p.y, p.z, t};
        TkInt opposite = phase->OppiTracker(t);
        // A tracker also counts as selected when its opposite one is, so a selection made in the
        // other camera of a stereo pair still works.
        if (phase->IsSelected(t) || (opposite >= 0 && phase->IsSelected(opposite)))
            points.Append(rec);
        else
            others.Append(rec);
    }
    int selected = points.Count();
    for (const APlacePoint& p : others) points.Append(p);
    N = points.Count();
    M = selectedOnly ? selected : N;
}

// Makes the membership distance follow the size of the view: all viewing directions are brought to
// the median distance h, and 1% of the largest departure from their mean is taken. With h = 100
// and a widest direction 0.5 from the mean, spread is 50 and threshold 0.5.
void Autoplace::SetThresholds() {
    Transform T = phase->GetObjTrans(camera, phase->GetShotStart(phase->GetObjShot(camera)));
    cameraPos = T.Offset();
    std::vector<double> r(N);
    std::vector<Vector> e(N);
    Vector sum;
    for (int p = 0; p < N; ++p) {
        Vector d = At(points[p]) - cameraPos;
        r[p] = Length(d);
        // A point at the camera itself has no direction; the zero vector avoids a division by
        // zero.
        e[p] = r[p] > 0 ? d / r[p] : Vector();
        sum += e[p];
    }
    Vector m = Normalized(sum);
    std::vector<double> sorted = r;
    std::sort(sorted.begin(), sorted.end());
    double h = sorted[N / 2];
    double spread = 0;
    for (int p = 0; p < N; ++p) spread = std::max(spread, Length(e[p] * h - m * h));
    threshold = 0.01 * spread;
    // Drawn once per run, so that all trials are scored by the same rule and their scores can be
    // compared.
    penalty = ransed.Dbl();
}

// Small sets get n(n-1)(n-2) trials, larger ones at least 60: n = 4 gives 24, n = 6 gives 60 and n
// = 10 gives 80.
void Autoplace::CreateTrials() {
    // 64 bits are needed for the product: 2000 points already give about 8e9.
    int64_t n = M;
    int64_t all = n * (n - 1) * (n - 2);
    int64_t count = all <= 60 ? all : std::max<int64_t>(60, n * (n - 2));
    trials.ZeroCount();
    // With fewer than three points no i < j < k exists and the drawing loop below would never end.
    if (n < 3 || count <= 0) return;
    trials.SetCount(int(count));
    for (APlaceTrial& t : trials) {
        int i, j, k;
        do {
            i = int(std::floor(double(n) * ransed.Dbl()));
            j = int(std::floor(double(n) * ransed.Dbl()));
            k = int(std::floor(double(n) * ransed.Dbl()));
        } while (!(i < j && j < k));
        t = APlaceTrial{i, j, k, 0, {0, 0, 0, 0}, 0, 0};
    }
}

// Takes the plane through the three points, refits it by least squares to the points near it, then
// scores the refitted plane on all M points. An early return leaves the record's zero plane, which
// Place skips.
void Autoplace::PlaneTrial(APlaceTrial& trial, Matrix& A, Matrix& b) {
    Vector pi = At(points[trial.i]), pj = At(points[trial.j]), pk = At(points[trial.k]);
    Vector c = Cross(pj - pi, pk - pi);
    double len = Length(c);
    // Three points on one line, or at one spot, to within the precision of
    // their coordinates give a cross product of rounding noise: its plane
    // turns freely about the line. Their triangle's height (len over the
    // longest side) is then a few ulps of the coordinates.
    double longest = std::max({Length(pj - pi), Length(pk - pi), Length(pk - pj)});
    double size = std::max({Length(pi), Length(pj), Length(pk)});
    // Written as a negation so that a len that is no number is rejected too.
    if (!(len > kFlatTriangle * longest * size)) return;
    Vector n = c / len;
    double d = Dot(n, pi);
    int q = 0;
    // An earlier trial in this slot may have cut the matrices to its own inlier count, so the full
    // row count is set again before filling.
    A.DimDown(M + 1, 4);
    b.DimDown(M + 1, 1);
    Vector sum;
    for (int p = 0; p < M; ++p) {
        Vector x = At(points[p]);
        if (std::fabs(Dot(n, x) - d) > threshold) continue;
        A(q, 0) = x.x;
        A(q, 1) = x.y;
        A(q, 2) = x.z;
        // With b = 0 each row states n.p - d = 0, so the fourth unknown is the plane's offset.
        A(q, 3) = -1;
        b(q, 0) = 0;
        sum += x;
        ++q;
    }
    // The sample points normally lie within the threshold, so this needs rounding against a tiny
    // one. The unrefined plane is kept, but ranked behind every fitted plane with a positive
    // score.
    if (q < 3) {
        trial.inliers = q;
        trial.plane[0] = n.x, trial.plane[1] = n.y, trial.plane[2] = n.z, trial.plane[3] = d;
        trial.rms = 1e10;
        trial.score = 0;
        return;
    }
    // The rows are taken about their centroid. About the origin a scene far
    // from it sets the offset column beside coordinates a thousand times its
    // size, and the solve's relative cut of small singular values dropped
    // the direction that holds the plane: 1000 units out every fitted plane
    // passed through the origin. About the centroid the offset column is
    // orthogonal to the others; the plane fitted is the same.
    const Vector mean = sum / q;
    for (int r = 0; r < q; ++r) A(r, 0) -= mean.x, A(r, 1) -= mean.y, A(r, 2) -= mean.z;
    // Fixes the scale of the homogeneous solution on n's largest component.
    int big = (std::fabs(n.x) >= std::fabs(n.y) && std::fabs(n.x) >= std::fabs(n.z)) ? 0
              : std::fabs(n.y) >= std::fabs(n.z)                                     ? 1
                                                                                     : 2;
    // Without this row the all-zero vector would solve the system exactly. The largest component
    // is the one least likely to be near zero in the refitted plane.
    for (int col = 0; col < 4; ++col) A(q, col) = col == big ? 1 : 0;
    b(q, 0) = 1;
    A.DimDown(q + 1, 4);
    b.DimDown(q + 1, 1);
    Matrix x(4, 1);
    if (A.Axb(x, b, -1e-6, nullptr) == -1) return;
    double norm = Length(Vector(x(0, 0), x(1, 0), x(2, 0)));
    if (!(norm > 0)) return;
    Vector n2(x(0, 0) / norm, x(1, 0) / norm, x(2, 0) / norm);
    // The solved offset is relative to the centroid. For n2 = (0, 0, 1), a mean z of 1000 and a
    // solved offset of 0, d2 becomes 1000.
    double d2 = x(3, 0) / norm + Dot(n2, mean);
    int s = 0, below = 0;
    double R = 0;
    for (int p = 0; p < M; ++p) {
        double dist = Dot(n2, At(points[p])) - d2;
        if (std::fabs(dist) <= threshold) {
            ++s;
            R += dist * dist;
        } else if (dist < 0) {
            ++below;
        }
    }
    // The normal's sign is still arbitrary here, so the smaller of below and M - below is charged:
    // with M = 100, 80 below charges 20, and 30 below charges 30.
    int charged = below > M / 2 ? M - below : below;
    trial.inliers = s;
    trial.plane[0] = n2.x, trial.plane[1] = n2.y, trial.plane[2] = n2.z, trial.plane[3] = d2;
    // A plane has three degrees of freedom, so three or fewer inliers leave no residual to average
    // and would divide by zero or less.
    trial.rms = s > 3 ? std::sqrt(R / (s - 3)) : 0;
    // The charge is capped at a share of the inliers. With s = 40, penalty = 0.25 and 20 charged,
    // the score is 40 - 10 = 30; with 5 charged it is 35.
    trial.score = s - std::min(double(charged), s * penalty);
}

void Autoplace::Evaluate() {
    int count = trials.Count();
    int threads = task_server ? task_server->Threads() : 0;
    if (threads > 0) {
        // Rounds up to about four chunks per thread, so uneven trials balance out: 80 trials on 4
        // threads run in chunks of 5.
        int chunk = std::max(1, (count + 4 * threads - 1) / (4 * threads));
        PlaneTrialTask task(*this, threads, M + 1);
        task_server->Run(&task, 0, count, chunk);
    } else {
        PlaneTrialTask task(*this, 1, M + 1);
        task.Run(0, count, 0);
    }
}

void Autoplace::MarkMembers() {
    members.ZeroCount();
    Vector sum;
    for (int p = 0; p < M; ++p) {
        if (std::fabs(Dot(normal, At(points[p])) - offset) > threshold) continue;
        members.Append(p);
        sum += At(points[p]);
    }
    centroid = members.Count() ? sum / members.Count() : Vector();
    // Turns the normal toward the camera's side. The offset changes sign with it, or n.p = d would
    // no longer hold for the same plane.
    if (Dot(cameraPos - centroid, normal) < 0) {
        normal = -normal;
        offset = -offset;
    }
}

void Autoplace::DetermineRotation() {
    const Vector& n = normal;
    double ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    // Picks an axis that is not the normal's dominant one, so its projection into the plane cannot
    // vanish.
    Vector start = ((az >= ax && az >= ay) || (ay >= ax && ay >= az)) ? Vector(1, 0, 0) : Vector(0, 1, 0);
    u = Normalized(start - n * Dot(start, n));
    Vector v = Normalized(Cross(n, u));
    px.SetCount(N);
    py.SetCount(N);
    ph.SetCount(N);
    std::vector<HeiPair> pairs(N);
    std::vector<double> radii(N);
    for (int p = 0; p < N; ++p) {
        Vector q = At(points[p]) - centroid;
        px[p] = Dot(q, u);
        py[p] = Dot(q, v);
        ph[p] = Dot(q, n);
        pairs[p] = HeiPair{ph[p], p};
        radii[p] = std::sqrt(px[p] * px[p] + py[p] * py[p]);
    }
    qsort(pairs.data(), pairs.size(), sizeof(HeiPair), AutoplaceHeiPairCmp);
    byHeight.SetCount(N);
    for (int p = 0; p < N; ++p) byHeight[p] = pairs[p].index;
    // One sixteenth of the height range between the 10th and 90th percentiles, so outliers do not
    // widen it. It is 0 when those heights coincide; the scans then all return 0 and u keeps its
    // starting direction.
    double band = (pairs[int(std::floor(0.9 * N))].height - pairs[int(std::nearbyint(0.1 * N))].height) / 16;
    std::sort(radii.begin(), radii.end());
    tolerance = 0.05 * radii[std::min(N - 1, int(std::nearbyint(0.8 * N)))];

    double best = 0, bestScore = 0;
    // A line direction repeats after 180 degrees, so half a turn covers every heading.
    for (int a = 0; a < 180; ++a) {
        double score = OverlapScan(a * kPi / 180, band, tolerance);
        if (score > bestScore) bestScore = score, best = a;
    }
    double coarse = best;
    best = 0, bestScore = 0;
    // Refines within one degree either side, in steps of 1/128 degree; k = 0 repeats the coarse
    // winner.
    for (int k = -128; k <= 128; ++k) {
        double a = coarse + k / 128.0;
        double score = OverlapScan(a * kPi / 180, band, tolerance);
        if (score > bestScore) bestScore = score, best = a;
    }
    // Folds the heading by quarter turns into -45 to 45, so u turns as little as possible: 120
    // becomes -60 and then 30, while 60 becomes -30.
    if (best > 90) best -= 180;
    // Either way the found line direction ends on the second in-plane axis.
    if (best < -45) best += 90;
    if (best > 45) best -= 90;
    double a = best * kPi / 180;
    u = u * std::cos(a) + v * std::sin(a);
}

// Scores how well points line up along the heading: pairs close both in height and in offset
// across it add a cosine weight, 1 when they coincide and 0 at the limits. Half a band apart in
// height with equal offsets adds 2 * 0.707.
double Autoplace::OverlapScan(double angle, double band, double tol) {
    if (!(band > 0) || !(tol > 0)) return 0;
    double c = std::cos(angle), s = std::sin(angle);
    double sum = 0;
    // Points in height order: the partners within the band follow directly.
    // Each unordered pair counts for both of its orders.
    for (int a = 0; a < N; ++a) {
        int i = byHeight[a];
        double si = c * py[i] - s * px[i];
        for (int b2 = a + 1; b2 < N; ++b2) {
            int j = byHeight[b2];
            double dh = ph[j] - ph[i];
            // Heights ascend in byHeight, so every later partner is at least as far away.
            if (dh >= band) break;
            double ds = (c * py[j] - s * px[j]) - si;
            if (std::fabs(ds) >= tol) continue;
            sum += 2 * std::cos(dh * kPi / (2 * band)) * std::cos(ds * kPi / (2 * tol));
        }
    }
    return sum;
}

// Density of offsets around x with a cosine window of half-width b. offs must be ascending, since
// the search start and the loop's end depend on it. For b = 1, offsets 0 and 0.5 seen from x = 0
// give 1 + 0.707.
double Autoplace::OffsetScan(const Tab<double>& offs, double x, double b) {
    const double* end = offs.begin() + offs.Count();
    double sum = 0;
    for (const double* o = std::upper_bound(offs.begin(), end, x - b); o != end && *o - x < b; ++o)
        if (std::fabs(*o - x) < b) sum += std::cos(kPi * (*o - x) / (2 * b));
    return sum;
}

// Tries every point's offset first, then steps of 0.05 b around the best, then steps of 0.0025 b.
// Since best carries over, a finer position wins only by beating the earlier one. A zero b leaves
// the centroid alone.
void Autoplace::FindOneOrigin(const Vector& w, double b) {
    if (!(b > 0)) return;
    Tab<double> offs;
    for (int p = 0; p < N; ++p) offs.Append(Dot(At(points[p]) - centroid, w));
    std::sort(offs.begin(), offs.end());
    double x = offs[0], best = -1;
    for (double o : offs) {
        double s = OffsetScan(offs, o, b);
        if (s > best) best = s, x = o;
    }
    double from = x;
    for (int k = -20; k <= 20; ++k) {
        double at = from + k * 0.05 * b;
        double s = OffsetScan(offs, at, b);
        if (s > best) best = s, x = at;
    }
    from = x;
    for (int k = -30; k <= 30; ++k) {
        double at = from + k * 0.0025 * b;
        double s = OffsetScan(offs, at, b);
        if (s > best) best = s, x = at;
    }
    // w lies in the plane, so the origin slides along it without leaving it.
    centroid += w * x;
}

void Autoplace::TransformPoints() {
    const Vector& n = normal;
    Vector v = Normalized(Cross(n, u));
    double s;
    if (logRatioCount) {
        s = std::exp(logRatioSum / logRatioCount);
    } else {
        std::vector<double> r;
        for (int m : members) {
            Vector q = At(points[m]) - centroid;
            r.push_back(std::hypot(Dot(q, u), Dot(q, v)));
        }
        std::sort(r.begin(), r.end());
        double at = r.empty() ? 0 : r[size_t(std::floor(0.85 * double(r.size())))];
        // Members whose 85th percentile lies 8 units out give a scale of 5; with no extent the
        // scene keeps its size.
        s = at > 0 ? kScaleTarget / at : 1;
    }
    double ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    Vector X, Y, Z;
    // The new axis nearest the normal takes its direction, so the scene turns little. Each branch
    // builds a right-handed set.
    if (az >= ax && az >= ay) {
        X = u, Y = Normalized(Cross(n, u)), Z = n;
    } else if (ax <= ay && az <= ay) {
        X = u, Y = -n, Z = Normalized(Cross(u, -n));
        // When u runs closer to the old z than x, a quarter turn about Y swaps their roles and
        // keeps the handedness.
        if (std::fabs(u.z) > std::fabs(u.x)) {
            Vector oldX = X;
            X = -Z;
            Z = oldX;
        }
    } else {
        X = n, Y = u, Z = Normalized(Cross(n, u));
    }
    // Axes are negated in pairs, because flipping a single one would mirror the scene. The second
    // flip leaves Y as the first set it.
    if (Y.y < 0) X = -X, Y = -Y;
    if (Z.z < 0) X = -X, Z = -Z;
    Transform F(1.0);
    F.SetRow(0, X);
    F.SetRow(1, Y);
    F.SetRow(2, Z);
    // The centroid is multiplied by s because F describes the frame in the scaled scene, matching
    // the s passed beside its inverse.
    F.SetOffset(centroid * s);
    phase->ApplyTransform(camera, -1, s, F.Inv(), 0);
}

// Must follow TransformPoints, because the solved positions copied into the seeds have to be those
// of the new coordinate system.
void Autoplace::AssignLocks() {
    phase->ClearSelection();
    for (int m : members) {
        TkInt t = points[m].tracker;
        phase->SetTrackerSeedPos(t, phase->GetTrackerSolvePos(t));
        phase->SetTrackerAxisLock(t, kAllAxes);
        if (caller == camera) phase->SetSelected(t, 1);
    }
    if (caller == camera) return;
    for (int j = 0, n = phase->NTracker(caller); j < n; ++j) {
        TkInt t = phase->Tracker(caller, j);
        TkInt link = phase->GetTrackerLink(t);
        // Earlier axis locks on this camera's trackers were removed, so a full lock here
        // identifies a plane member, and the caller's tracker linked to it is selected in its
        // place.
        if (link >= 0 && phase->GetTrackerObject(link) == camera &&
            phase->GetTrackerAxisLock(link) == kAllAxes)
            phase->SetSelected(t, 1);
    }
}
