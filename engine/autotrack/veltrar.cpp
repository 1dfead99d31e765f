/*
 * Solves a camera that only turns: it fits rotations between frames from tracker directions and
 * chains them into a path. Setup picks the target frame, links trackers across the loop when
 * goes360 is on, and builds journeys, chains of hops from frame 0 to the target. RMSErr fits the
 * hops in parallel, then the loop closures, and returns one error. SavePath uses the rotations the
 * last RMSErr left in the hops, and SaveTrk needs the frame transforms SavePath made. Frames
 * inside count from 0 to n - 1; firstFrame is added in calls to app.
 */
#include "engine/autotrack/veltrar.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "engine/autotrack/blip.h"
#include "engine/platform/parallel_server.h"
#include "engine/platform/sat_int.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/numerics/svd.h"

namespace {
constexpr double kPi = 3.14159265358979323846;

// A script number's nearest integer when an int holds it. One past the range
// (or no number) would wrap to some small value, 4294967297 to 1; false then.
bool NearestInt(double v, int& i) {
    const double r = std::round(v);
    // Written as a negated range so that a NaN, which fails both comparisons, is refused as well.
    if (!(r >= std::numeric_limits<int>::min() && r <= std::numeric_limits<int>::max())) return false;
    i = static_cast<int>(r);
    return true;
}

// A frame argument: one no int holds is no frame of any shot.
int ScriptFrame(double v) {
    int i = 0;
    return NearestInt(v, i) ? i : -1;
}

// Least squares x of A x = b (A rows x 3) by SVD, singular values at or
// below 1e-6 of the largest dropped; 0 when the decomposition fails.
int Solve3(const std::vector<double>& A, int rows, const double* b, double* x, int* dropped) {
    // SVDdecompose works in place, so A is copied; afterwards u holds U, and x is V * (U^T b / w)
    // over the kept columns.
    std::vector<double> u(A), v(9), w(3), rv1(3);
    if (SVDdecompose(u.data(), v.data(), rows, 3, w.data(), rv1.data()) != -1) return 0;
    const double wmax = std::max(w[0], std::max(w[1], w[2]));
    double y[3] = {0, 0, 0};
    int drop = 0;
    for (int j = 0; j < 3; ++j) {
        // Dividing by a tiny w[j] would blow up x along a direction the rows do not fix. With the
        // largest at 2, values up to 0.000002 are dropped; an all-zero A drops all three and gives
        // x = 0.
        if (w[j] <= 1e-6 * wmax) {
            ++drop;
            continue;
        }
        double s = 0;
        for (int i = 0; i < rows; ++i) s += u[i * 3 + j] * b[i];
        y[j] = s / w[j];
    }
    for (int i = 0; i < 3; ++i) x[i] = v[i * 3] * y[0] + v[i * 3 + 1] * y[1] + v[i * 3 + 2] * y[2];
    if (dropped) *dropped = drop;
    return 1;
}

Transform ToTransform(const VtMat3& r) {
    // Row-vector transforms: p T with T = R gives R^T p, the inverse of the
    // hop rotation, which takes a frame's directions back to the first frame.
    Transform t(1.0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) t.r[i][j] = r.m[i][j];
    return t;
}

// Each hop is written by one index only and the scratch vectors come from works[slot], so the hops
// can be fitted without locks.
class VeltrarHopTask : public ParallelTask {
public:
    explicit VeltrarHopTask(Veltrar* v) : v_(v) {}
    void Run(int first, int count, int slot) override {
        for (int i = first; i < first + count; ++i) {
            VeltrarHop* h = v_->hops[i];
            // FrameErr leaves count alone when it fails, so this 0 is what marks the hop failed;
            // rot then keeps its former value.
            h->count = 0;
            h->error = v_->works[slot]->FrameErr(h->from, h->to, &h->rot, 0, &h->count);
            h->failed = h->count == 0;
        }
    }

private:
    Veltrar* v_;
};

class VeltrarJourneyTask : public ParallelTask {
public:
    explicit VeltrarJourneyTask(Veltrar* v) : v_(v) {}
    void Run(int first, int count, int slot) override {
        for (int i = first; i < first + count; ++i) v_->Encircle(v_->journeys[i].get(), slot);
    }

private:
    Veltrar* v_;
};

// Finds the frame whose blip map is nearest to zero's. Each slot has its own map and best so far,
// which Best merges after the run, so threads must cover every slot the pool hands out.
class VeltrarLoopTask : public ParallelTask {
public:
    VeltrarLoopTask(Veltrar* v, const VeltrarMap* zero, int threads) : v_(v), zero_(zero) {
        for (int i = 0; i < threads; ++i) {
            maps_.push_back(std::make_unique<VeltrarMap>(v->mapgx, v->mapgy));
            best_.push_back({-1, 1e10});
        }
    }
    void Run(int first, int count, int slot) override {
        for (int f = first; f < first + count; ++f) {
            maps_[slot]->CreateFrom(v_->app, v_->shot, v_->firstFrame + f);
            const double d = maps_[slot]->Compare(*zero_);
            if (Better(f, d, best_[slot])) best_[slot] = {f, d};
        }
    }
    int Best() const {
        std::pair<int, double> b{-1, 1e10};
        for (const auto& p : best_)
            if (p.first >= 0 && Better(p.first, p.second, b)) b = p;
        return b.first;
    }

private:
    // Equal differences (repeated frames, a held end) go to the earlier
    // frame, as the serial scan has them, whichever threads took which.
    static bool Better(int f, double d, const std::pair<int, double>& best) {
        return d < best.second || (d == best.second && best.first >= 0 && f < best.first);
    }
    Veltrar* v_;
    const VeltrarMap* zero_;
    std::vector<std::unique_ptr<VeltrarMap>> maps_;
    std::vector<std::pair<int, double>> best_;
};

void RunTask(ParallelTask& task, int count) {
    if (count <= 0) return;
    if (task_server)
        task_server->Run(&task, 0, count, 1);
    else
        task.Run(0, count, 0);
}
}  // namespace

VtMat3 VtMat3::operator*(const VtMat3& b) const {
    VtMat3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i][j] = m[i][0] * b.m[0][j] + m[i][1] * b.m[1][j] + m[i][2] * b.m[2][j];
    return r;
}

// Adds to the totals instead of setting them: RMSErr clears them first, and in a 360 solve
// Encircle has already put the closure error there.
void VeltrarJourney::Totalize() {
    for (VeltrarHop* h : hops) {
        totalError += h->error;
        totalCount += h->count;
    }
}

int VeltrarJourney::MinStep() const {
    int m = 1 << 30;
    for (VeltrarHop* h : hops) m = std::min(m, h->to - h->from);
    return m;
}

// ---- Tracks ----

VeltrarTrack::VeltrarTrack(Veltrar* o, TkInt t)
    : owner(o), tracker(t), frames(o->n), valid(o->n, 0), pos(o->n) {
    o->app->GetTrackerName(t, name);
    linked = o->app->GetTrackerLink(t);
    for (int k = 0; k < frames; ++k) {
        PoinT uv;
        double fom = 0;
        if (o->app->GetTrackerHistory(t, o->firstFrame + k, uv, fom, 0) & 4) {
            valid[k] = 1;
            pos[k] = uv;
        }
    }
}

// Moves each position along its own motion by s frames, where s is hk times the corrected v. With
// v 0.5, hk 0.1 and gv 0.1, s is 0.05 / 1.01 = 0.0495 and v becomes 0.49505, which times 0.1 is
// 0.0495 again. A frame with no valid neighbour has no motion and stays put.
void VeltrarTrack::RollingShutter(double k) {
    // Motion is measured on copies, since pos is overwritten frame by frame and a corrected
    // neighbour would falsify the next difference.
    std::vector<float> u(frames), v(frames);
    for (int f = 0; f < frames; ++f) {
        u[f] = static_cast<float>(pos[f].x);
        v[f] = static_cast<float>(pos[f].y);
    }
    const float hk = static_cast<float>(k / 2);
    for (int f = 0; f < frames; ++f) {
        if (!valid[f]) continue;
        const bool prev = f > 0 && valid[f - 1], next = f + 1 < frames && valid[f + 1];
        const bool back = v[f] < 0 ? prev : (!next && prev);
        const bool fwd = v[f] < 0 ? (!prev && next) : next;
        float gu = 0, gv = 0;
        if (back) {
            gu = u[f] - u[f - 1];
            gv = v[f] - v[f - 1];
        } else if (fwd) {
            gu = u[f + 1] - u[f];
            gv = v[f + 1] - v[f];
        }
        const float s = (v[f] * hk) / (1 + gv * hk);
        pos[f] = {static_cast<float>(u[f] - gu * s), static_cast<float>(v[f] - gv * s)};
    }
}

// Averages the tracker's directions over the frames that have a transform, so CreatePath must have
// run. Returns 0 and leaves world alone when no valid frame has one.
int VeltrarTrack::Locate() {
    Vector sum{0, 0, 0};
    int any = 0;
    for (int f = 0; f < frames; ++f) {
        if (!valid[f] || !owner->hasXF[f]) continue;
        Vector d;
        owner->SourceUVToOutNormalVec(pos[f], d);
        sum += MapNoTrans(d, owner->frameXF[f]);
        any = 1;
    }
    if (!any) return located = 0;
    const Vector w = Normalized(sum);
    world[0] = w.x;
    world[1] = w.y;
    world[2] = w.z;
    return located = 1;
}

// ---- Hops ----

double VeltrarWork::FrameErr(int a, int b, VtMat3* rotation, int usePartners, double* count) {
    // Fits the rotation R with R p = q for the directions p at frame a and q at frame b, and
    // returns the sum of squared misses. With usePartners a tracker is read at b through its
    // partner, which closes the loop. Fewer than three pairs or a failed SVD gives 4.0 with
    // rotation and count untouched.
    p_.clear();
    q_.clear();
    const auto& tracks = owner_->tracks;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const VeltrarTrack* ti = tracks[i].get();
        const VeltrarTrack* ts = (usePartners && ti->partner >= 0) ? tracks[ti->partner].get() : ti;
        if (!ti->valid[a] || !ts->valid[b]) continue;
        p_.push_back(owner_->Direction(ti->pos[a]));
        q_.push_back(owner_->Direction(ts->pos[b]));
    }
    const int rows = static_cast<int>(p_.size());
    if (rows < 3) return 4.0;
    design_.resize(size_t(rows) * 3);
    u_.resize(rows);
    for (int i = 0; i < rows; ++i) {
        design_[i * 3] = p_[i].x;
        design_[i * 3 + 1] = p_[i].y;
        design_[i * 3 + 2] = p_[i].z;
    }
    double M[9];
    // Each row of M is its own least-squares problem over the same design, so M is a general 3x3
    // matrix here, not yet a rotation.
    for (int axis = 0; axis < 3; ++axis) {
        for (int i = 0; i < rows; ++i) u_[i] = q_[i][axis];
        if (!Solve3(design_, rows, u_.data(), M + axis * 3, nullptr)) return 4.0;
    }
    double v[9], w[3], rv1[3];
    // M is replaced by its U factor here; U V^T below is the rotation nearest to the fitted
    // matrix, with the stretch in w left out.
    if (SVDdecompose(M, v, 3, 3, w, rv1) != -1) return 4.0;
    // Directions all in one plane (trackers along one image line) leave M of
    // rank 2, and U's last column has either sign: U V^T is then a reflection
    // half the time. The rotation keeps the plane's pair and turns the
    // normal with it, so the column of the smallest singular value flips.
    const double detU = M[0] * (M[4] * M[8] - M[5] * M[7]) - M[1] * (M[3] * M[8] - M[5] * M[6]) +
                        M[2] * (M[3] * M[7] - M[4] * M[6]);
    const double detV = v[0] * (v[4] * v[8] - v[5] * v[7]) - v[1] * (v[3] * v[8] - v[5] * v[6]) +
                        v[2] * (v[3] * v[7] - v[4] * v[6]);
    if (detU * detV < 0) {
        const int k = w[0] <= w[1] && w[0] <= w[2] ? 0 : w[1] <= w[2] ? 1 : 2;
        for (int i = 0; i < 3; ++i) M[i * 3 + k] = -M[i * 3 + k];
    }
    VtMat3 R;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            R.m[i][j] = M[i * 3] * v[j * 3] + M[i * 3 + 1] * v[j * 3 + 1] + M[i * 3 + 2] * v[j * 3 + 2];
    double err = 0;
    for (int i = 0; i < rows; ++i) {
        const Vector d = R.Apply(p_[i]) - q_[i];
        err += Dot(d, d);
    }
    *rotation = R;
    *count = rows;
    return err;
}

// ---- Lists and maps ----

void VeltrarList::AdjustTo(double v) {
    // Both ends only move forward, so v must not fall from call to call and items must be sorted
    // by v. For v 0.3 and halfWidth 0.05 the window [lo, hi) holds the items from 0.25 to 0.35.
    const int n = static_cast<int>(items.size());
    while (lo < n && items[lo].v < v - halfWidth) ++lo;
    if (hi < lo) hi = lo;
    while (hi < n && items[hi].v <= v + halfWidth) ++hi;
}

void VeltrarMap::CreateFrom(CvxI* app, ShInt shot, int frame) {
    std::fill(cells_.begin(), cells_.end(), 0.0f);
    const int nb = app->NBlip(shot, frame);
    for (int i = 0; i < nb; ++i) {
        Blip b;
        if (!app->GetBlip(shot, frame, i, b)) continue;
        double X = (b.uv.x * 0.5 + 0.5) * (gx_ - 1), Y = (b.uv.y * 0.5 + 0.5) * (gy_ - 1);
        // A position that is no number (a damaged scene) has no cell; one far
        // off the image weighs on the edge cells as one just off it, and is
        // held there before it is made a cell number.
        if (std::isnan(X) || std::isnan(Y)) continue;
        X = std::clamp(X, 0.0, double(gx_ - 1));
        Y = std::clamp(Y, 0.0, double(gy_ - 1));
        int x0 = static_cast<int>(std::floor(X)), y0 = static_cast<int>(std::floor(Y));
        double fx = X - x0, fy = Y - y0;
        if (x0 < 0) x0 = 0, fx = 0;
        if (y0 < 0) y0 = 0, fy = 0;
        if (x0 >= gx_ - 1) x0 = gx_ - 1, fx = 0;
        if (y0 >= gy_ - 1) y0 = gy_ - 1, fy = 0;
        // At the last column or row the neighbour would lie outside the map; it folds back onto
        // the same cell, where its weight is 0.
        const int x1 = std::min(x0 + 1, gx_ - 1), y1 = std::min(y0 + 1, gy_ - 1);
        cells_[size_t(y0) * gx_ + x0] += static_cast<float>((1 - fx) * (1 - fy));
        cells_[size_t(y0) * gx_ + x1] += static_cast<float>(fx * (1 - fy));
        cells_[size_t(y1) * gx_ + x0] += static_cast<float>((1 - fx) * fy);
        cells_[size_t(y1) * gx_ + x1] += static_cast<float>(fx * fy);
    }
}

// Cells are paired by index, so both maps must have the same grid; 0 means equal maps.
double VeltrarMap::Compare(const VeltrarMap& o) const {
    double sum = 0;
    for (size_t i = 0; i < cells_.size(); ++i) sum += std::fabs(cells_[i] - o.cells_[i]);
    return sum;
}

// ---- The tool ----

Veltrar::Veltrar(CvxI* a, Pint o) : KvLensSolver(a, o) {
    // n comes first: the VeltrarTrack constructor sizes its arrays from it and reads that many
    // frames.
    n = FramesWithin(app->GetShotStart(shot), app->GetShotEnd(shot));
    const int nt = app->NTracker(object);
    for (int i = 0; i < nt; ++i)
        tracks.push_back(std::make_unique<VeltrarTrack>(this, app->Tracker(object, i)));
    BuildLinks();
    // One work area per slot the running pool hands out (it may have more
    // workers than the last pool built).
    const int threads = task_server ? PoolSlots() : 1;
    for (int i = 0; i < threads; ++i) works.push_back(std::make_unique<VeltrarWork>(this));
    hasXF.assign(n, 0);
    frameXF.assign(n, Transform(1.0));
    axisTurn.SetIdentity();
    axisTurn.XRot(kPi / 2);
}

Veltrar::~Veltrar() = default;

void Veltrar::Append(const char* text) {
    const std::string s = std::string(messages) + text;
    messages = s.c_str();
}

// Goes through the current lens model on every call, which is how the error follows the lens.
// Model() must exist, so RMSErr checks NeedModel first.
Vector Veltrar::Direction(PoinT source) const { return Model()->UVtoNorm(Source2NominalUV(source)); }

int Veltrar::GetAffectedTrackers(Tab<TkInt>& out) {
    const int nt = app->NTracker(object);
    for (int i = 0; i < nt; ++i) out.Append(app->Tracker(object, i));
    return nt;
}

// Turns the stored links into partner indices in both directions. If there are links, the target
// becomes the frame in the second half where the partners lie nearest to the first-frame places,
// or -1 when no pair is seen there. Without links targetFrame is left as it is.
void Veltrar::BuildLinks() {
    linkCount = 0;
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (tracks[i]->linked < 0) continue;
        for (size_t k = 0; k < tracks.size(); ++k) {
            if (tracks[k]->tracker != tracks[i]->linked) continue;
            tracks[i]->partner = static_cast<int>(k);
            tracks[k]->partner = static_cast<int>(i);
            ++linkCount;
        }
    }
    if (linkCount == 0 || n / 2 >= n) return;
    double best = 1e10;
    targetFrame = -1;
    for (int f = n / 2; f < n; ++f) {
        double sum = 0;
        int pairs = 0;
        for (const auto& t : tracks) {
            if (!t->valid[0] || t->partner < 0 || !tracks[t->partner]->valid[f]) continue;
            const PoinT d = t->pos[0] - tracks[t->partner]->pos[f];
            sum += std::hypot(d.x, d.y);
            ++pairs;
        }
        if (pairs && sum < best) {
            best = sum;
            targetFrame = f;
        }
    }
}

int Veltrar::Commonality(int a, int b) const {
    int c = 0;
    for (const auto& t : tracks) c += t->valid[a] && t->valid[b];
    return c;
}

int Veltrar::NLink(int a, int b) const {
    int c = 0;
    for (const auto& t : tracks) {
        if (!t->valid[a]) continue;
        if (t->valid[b] || (t->tempPartner >= 0 && tracks[t->tempPartner]->valid[b])) ++c;
    }
    return c;
}

// Takes the longest hop on which enough of the starting trackers survive. With 40 valid at b and
// rolloff 0.5, T is 20 and the hop ends at the last frame before the count falls below 20, even if
// later frames recover. Below the target a hop is at least one frame long, so the loop in
// CreateJourney ends.
int Veltrar::LeapTo(int b) const {
    const int T = static_cast<int>(std::lround(Commonality(b, b) * rolloff));
    if (b + 1 > targetFrame) return b;
    int last = b + 1;
    for (int f = b + 1; f <= targetFrame; ++f) {
        if (Commonality(b, f) < T) break;
        last = f;
    }
    return std::max(last, b + 1);
}

void Veltrar::CreateJourney() {
    auto j = std::make_unique<VeltrarJourney>();
    int b = 0;
    while (b < targetFrame) {
        auto h = std::make_unique<VeltrarHop>();
        h->from = b;
        h->to = LeapTo(b);
        b = h->to;
        j->hops.push_back(h.get());
        hopStore.push_back(std::move(h));
    }
    const size_t nh = j->hops.size();
    if (nh >= 2) {
        VeltrarHop* last = j->hops[nh - 1];
        VeltrarHop* prev = j->hops[nh - 2];
        // The last hop gets whatever frames remain, which can be very few. The junction moves back
        // to the middle of the last two: 0-40 and 40-44 become 0-22 and 22-44. It never moves
        // forward, as that would stretch prev past the length LeapTo allowed.
        if (last->to - prev->from > 2) {
            const int mid = (last->to + prev->from) / 2;
            if (mid < prev->to) {
                prev->to = mid;
                last->from = mid;
            }
        }
    }
    journeys.push_back(std::move(j));
}

// Copies a journey with its inner junctions shifted while the start and the target stay: 0-22-44
// at offset -5 gives 0-17-44. The clamp holds junctions within the shot. hopStore owns the copies,
// and the journey keeps plain pointers.
void Veltrar::OffsetJourney(VeltrarJourney* src, int offset) {
    auto j = std::make_unique<VeltrarJourney>();
    const size_t nh = src->hops.size();
    for (size_t i = 0; i < nh; ++i) {
        auto h = std::make_unique<VeltrarHop>(*src->hops[i]);
        if (i > 0) h->from += offset;
        if (i + 1 < nh) h->to += offset;
        h->from = std::max(0, std::min(h->from, n - 1));
        h->to = std::max(0, std::min(h->to, n - 1));
        j->hops.push_back(h.get());
        hopStore.push_back(std::move(h));
    }
    journeys.push_back(std::move(j));
}

// Other junctions bring more frames into the fit and the path. A maxAlternate of 5 gives offsets
// -2, -1, 1 and 2, and so does 4, by the integer division.
void Veltrar::CreateAlternates() {
    if (journeys.empty() || maxAlternate < 2) return;
    // The pointer survives the push_backs in OffsetJourney because the journey itself is on the
    // heap; a reference to the vector's element might not.
    VeltrarJourney* first = journeys[journeys.size() - 1].get();
    for (int off = -(maxAlternate / 2); off <= maxAlternate / 2; ++off)
        if (off != 0) OffsetJourney(first, off);
}

// RMSErr fits only the hops in this flat list, so it has to be rebuilt after the last journey is
// added.
void Veltrar::Consolidate() {
    hops.clear();
    for (const auto& j : journeys)
        for (VeltrarHop* h : j->hops) hops.push_back(h);
}

void Veltrar::Setup() {
    // A target already found by BuildLinks or set by a script is kept; FindLoop is asked only when
    // it is negative. Match must then make three links, the fewest pairs FrameErr accepts. Without
    // goes360 the journey simply runs to the last frame.
    if (goes360) {
        if (targetFrame < 0) targetFrame = FindLoop();
        if (targetFrame < 0) {
            Append("Blips are required!");
            return;
        }
        if (Match(targetFrame, 0) < 3) {
            Append("Not enough links. ");
            return;
        }
    } else {
        targetFrame = n - 1;
    }
    if (!Model() || targetFrame <= 0) return;
    CreateJourney();
    CreateAlternates();
    Consolidate();
}

int Veltrar::FindLoop() {
    if (n <= 0 || app->NBlip(shot, firstFrame) <= 0) return -1;
    VeltrarMap zero(mapgx, mapgy);
    zero.CreateFrom(app, shot, firstFrame);
    const int threads = static_cast<int>(works.size());
    VeltrarLoopTask task(this, &zero, threads);
    const int first = n / 2, count = n - n / 2;
    if (count <= 0) return -1;
    // The pool counts from 0 and this adapter adds base: with n 100, the pool's 0 to 49 become
    // frames 50 to 99.
    struct Offset : ParallelTask {
        ParallelTask* inner;
        int base;
        void Run(int f, int c, int slot) override { inner->Run(base + f, c, slot); }
    } off;
    off.inner = &task;
    off.base = first;
    RunTask(off, count);
    return task.Best();
}

// Finds A so that a position at frame, mapped by A, lands on its place in ref. One pair gives a
// plain shift, three or more a full affine, and none or two the identity.
void Veltrar::ComputeAffine(int frame, const VeltrarList* ref, double* A) {
    std::vector<double> rows;
    std::vector<double> bu, bv;
    double lastDx = 0, lastDy = 0;
    for (const VeltrarEntry& e : ref->items) {
        const VeltrarTrack* t = tracks[e.track].get();
        const VeltrarTrack* s = nullptr;
        if (t->valid[frame])
            s = t;
        else if (t->tempPartner >= 0 && tracks[t->tempPartner]->valid[frame])
            s = tracks[t->tempPartner].get();
        if (!s) continue;
        const PoinT p = s->pos[frame];
        rows.insert(rows.end(), {p.x, p.y, 1});
        bu.push_back(e.u);
        bv.push_back(e.v);
        lastDx = e.u - p.x;
        lastDy = e.v - p.y;
    }
    const int pairs = static_cast<int>(bu.size());
    const double identity[6] = {1, 0, 0, 0, 1, 0};
    std::copy(identity, identity + 6, A);
    if (pairs == 1) {
        const double tr[6] = {1, 0, lastDx, 0, 1, lastDy};
        std::copy(tr, tr + 6, A);
        return;
    }
    if (pairs < 3) return;
    // The two rows of each pair separate into two 3-unknown systems.
    double a[3], b[3];
    int d1 = 0, d2 = 0;
    // A dropped singular value means the points do not fix all three unknowns, as when they lie on
    // one line; the identity then stays.
    if (Solve3(rows, pairs, bu.data(), a, &d1) && Solve3(rows, pairs, bv.data(), b, &d2) && d1 == 0 &&
        d2 == 0) {
        A[0] = a[0], A[1] = a[1], A[2] = a[2];
        A[3] = b[0], A[4] = b[1], A[5] = b[2];
    }
}

// Pairs trackers seen only at frame with trackers seen only at ref's frame, writing tempPartner on
// both sides. Each looks for the nearest by |du| + |dv| within umatchrng and vmatchrng; a null A
// compares positions as they are.
std::unique_ptr<VeltrarList> Veltrar::MatchInt(int frame, VeltrarList* ref, const double* A) {
    auto list = std::make_unique<VeltrarList>();
    list->frame = frame;
    auto mapped = [&](PoinT p) {
        if (!A) return p;
        return PoinT(A[0] * p.x + A[1] * p.y + A[2], A[3] * p.x + A[4] * p.y + A[5]);
    };
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (!tracks[i]->valid[frame]) continue;
        const PoinT p = mapped(tracks[i]->pos[frame]);
        list->items.push_back({p.x, p.y, static_cast<int>(i)});
    }
    // AdjustTo needs ascending v from both lists; the stable sort keeps equal v in track order, so
    // results repeat.
    std::stable_sort(list->items.begin(), list->items.end(),
                     [](const VeltrarEntry& a, const VeltrarEntry& b) { return a.v < b.v; });
    // A tracker valid on both frames already ties them together and needs no link; -2 keeps it out
    // of the search on both sides.
    for (auto& t : tracks)
        if (t->valid[frame] && t->valid[ref->frame]) t->tempPartner = -2;
    ref->Rescan();
    for (const VeltrarEntry& e : list->items) {
        VeltrarTrack* t = tracks[e.track].get();
        if (t->tempPartner == -2) continue;
        ref->AdjustTo(e.v);
        int best = -1;
        double bestD = 0;
        for (int r = ref->lo; r < ref->hi; ++r) {
            const VeltrarEntry& c = ref->items[r];
            if (tracks[c.track]->tempPartner == -2) continue;
            const double du = std::fabs(c.u - e.u), dv = std::fabs(c.v - e.v);
            if (du > umatchrng || dv > vmatchrng) continue;
            if (best < 0 || du + dv < bestD) {
                best = r;
                bestD = du + dv;
            }
        }
        if (best < 0) continue;
        const VeltrarEntry& c = ref->items[best];
        VeltrarTrack* rt = tracks[c.track].get();
        if (rt->tempPartner < 0) {
            rt->tempPartner = e.track;
            t->tempPartner = c.track;
            ++list->matches;
        } else {
            // The reference tracker is taken: the nearer one keeps it, a tie going to the
            // newcomer. The loser is not tried elsewhere, and matches stays as it is because one
            // pair replaces another.
            VeltrarTrack* holder = tracks[rt->tempPartner].get();
            const PoinT hp = mapped(holder->pos[frame]);
            const double hd = std::fabs(c.u - hp.x) + std::fabs(c.v - hp.y);
            if (bestD <= hd) {
                // The holder can be t itself when the two were paired before this pass; clearing
                // it first and writing t last keeps that pair.
                holder->tempPartner = -1;
                rt->tempPartner = e.track;
                t->tempPartner = c.track;
            }
        }
    }
    return list;
}

// An affine first brings frame onto refFrame, then a pass with the final ranges picks the pairs.
// When nothing connects the frames yet, a rough pass on raw positions supplies pairs for the
// affine. Returns the number of links newly made, 0 for a frame outside the shot.
int Veltrar::Match(int frame, int refFrame) {
    if (frame < 0 || frame >= n || refFrame < 0 || refFrame >= n) return 0;
    VeltrarList ref;
    ref.frame = refFrame;
    ref.halfWidth = vmatchrng;
    for (size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i]->valid[refFrame])
            ref.items.push_back({tracks[i]->pos[refFrame].x, tracks[i]->pos[refFrame].y, int(i)});
    std::stable_sort(ref.items.begin(), ref.items.end(),
                     [](const VeltrarEntry& a, const VeltrarEntry& b) { return a.v < b.v; });
    double A[6];
    if (NLink(frame, refFrame) > 0) {
        ComputeAffine(frame, &ref, A);
    } else {
        MatchInt(frame, &ref, nullptr);
        ComputeAffine(frame, &ref, A);
        // The rough pairs served the affine only; going back to the known links lets the final
        // pass choose afresh.
        for (auto& t : tracks) t->tempPartner = t->partner;
    }
    // The final ranges stay in force after the call until SetAttr changes them; ref's window was
    // set from the old value and must follow.
    umatchrng = umatchrngfin;
    vmatchrng = vmatchrngfin;
    ref.halfWidth = vmatchrng;
    MatchInt(frame, &ref, A);
    int links = 0;
    for (auto& t : tracks) {
        // Testing valid[frame] stores a new link from the tracker at frame to the reference one,
        // not from both sides. Trackers that already had a partner are neither stored again nor
        // counted.
        if (t->tempPartner >= 0 && t->valid[frame] && t->partner < 0) {
            app->SetTrackerLink(t->tracker, tracks[t->tempPartner]->tracker);
            ++links;
        }
        t->partner = t->tempPartner;
    }
    return links;
}

// Scores how well a journey closes: the fit from the target back to frame 0 through partners, plus
// the angles left after going all the way round, zero for a closed loop. Angles (0.1, 0, 0) at
// weight360 2 add 0.02. It sets the totals, so it must run before Totalize, and it needs every
// hop's rot finished.
void Veltrar::Encircle(VeltrarJourney* j, int thread) {
    double count = 0;
    VtMat3 close;
    const double err = works[thread]->FrameErr(targetFrame, 0, &close, 1, &count);
    j->close = close;
    j->totalError = err;
    j->totalCount = count;
    VtMat3 Q;
    // Each rotation multiplies from the left, as it acts on directions already carried to its
    // start frame.
    for (VeltrarHop* h : j->hops) Q = h->rot * Q;
    Q = j->close * Q;
    Vector ang;
    ToTransform(Q).ToXYZ(ang);
    j->totalError += Dot(ang, ang) * weight360;
    j->totalCount += 1;
}

double Veltrar::RMSErr() {
    if (n == 0 || journeys.empty() || hops.empty()) return 0;
    if (!NeedModel("Veltrar")) return 0;
    for (auto& j : journeys) j->totalError = j->totalCount = 0;
    VeltrarHopTask hopTask(this);
    RunTask(hopTask, static_cast<int>(hops.size()));
    if (goes360) {
        VeltrarJourneyTask jt(this);
        RunTask(jt, static_cast<int>(journeys.size()));
    }
    double e = 0, c = 0;
    for (auto& j : journeys) {
        j->Totalize();
        e += j->totalError;
        c += j->totalCount;
    }
    // Hops that all failed carry their error but no point: that is no fit at
    // all (infinite), not the 0 of a perfect one the lens optimisation would
    // steer towards.
    if (c == 0) return e > 0 ? std::numeric_limits<double>::infinity() : 0;
    // e / c is a mean squared distance between unit vectors, so for small errors its root is close
    // to an angle in radians. The scale lets a full turn span imageWidth: 0.01 at width 4000 gives
    // 40 / 6.283 = 6.37.
    return imageWidth * std::sqrt(e / c) / (2 * kPi);
}

void Veltrar::SetXF(int frame, const VtMat3& r) {
    frameXF[frame] = reAim * ToTransform(r);
    hasXF[frame] = 1;
}

// Q carries directions from frame 0 to the hop's end, and only those ends get a transform. Where
// journeys meet on a frame, such as the target, the later one in the list wins.
void Veltrar::CreatePath() {
    if (n == 0) return;
    SetXF(0, VtMat3());
    for (auto& j : journeys) {
        VtMat3 Q;
        for (VeltrarHop* h : j->hops) {
            // A hop the error pass could not solve (a black frame, too few
            // trackers) has no rotation: this journey's frames from there on
            // would be the camera held still, so they are left to the others.
            if (h->failed) break;
            Q = h->rot * Q;
            if (h->to >= 0 && h->to < n) SetXF(h->to, Q);
        }
    }
}

// Keys only the frames that have a transform and gives them all the seed position, as only the
// turn is solved. The old history goes first so that its keys do not stay between the new ones;
// the spline is computed once all keys are in.
void Veltrar::SavePath() {
    app->DeleteObjHistory(object);
    Transform seed(1.0);
    app->GetObjSeedTrans(object, firstFrame, seed);
    const Vector at = seed.Offset();
    for (int f = 0; f < n; ++f) {
        if (!hasXF[f]) continue;
        Transform xf = frameXF[f];
        xf.SetOffset(at);
        app->SetObjSolveTrans(object, firstFrame + f, xf * axisTurn, kKeySet, xfkey_default_keytype);
    }
    app->CalcPathSpline(object, 0, 0);
}

void Veltrar::SetTrackers() {
    for (auto& t : tracks) t->Locate();
}

// Puts each located direction on a sphere of half the object's world size, radius 100 for size
// 200, and marks the tracker far. Using the same axisTurn as SavePath keeps the points lined up
// with the camera path.
void Veltrar::SaveTrk() {
    const double r = app->GetObjWorldSize(object) / 2;
    for (auto& t : tracks) {
        if (!t->located) continue;
        const Vector w{t->world[0] * r, t->world[1] * r, t->world[2] * r};
        app->SetTrackerSolvePos(t->tracker, MapNoTrans(w, axisTurn), 1);
        app->SetTrackerWantFar(t->tracker, 1);
        app->SetTrackerGotFar(t->tracker, 1);
    }
}

// Changes the stored positions in place, so a second call corrects the corrected ones, and links
// or rotations found earlier are not redone.
void Veltrar::RemoveRolling(double factor) {
    for (auto& t : tracks) t->RollingShutter(factor);
}

int Veltrar::Attr(const char* name, KvValue& out) {
    struct Num {
        const char* name;
        double v;
    };
    const Num nums[] = {{"goes360", double(goes360)},
                        {"mapgx", double(mapgx)},
                        {"mapgy", double(mapgy)},
                        {"maxalternate", double(maxAlternate)},
                        {"targetframe", double(targetFrame)},
                        {"rolloff", rolloff},
                        {"weight360", weight360},
                        {"umatchrng", umatchrng},
                        {"vmatchrng", vmatchrng},
                        {"umatchrngfin", umatchrngfin},
                        {"vmatchrngfin", vmatchrngfin}};
    for (const Num& x : nums)
        if (std::strcmp(name, x.name) == 0) return out = KvValue::Number(x.v), 1;
    return KvLensSolver::Attr(name, out);
}

// A refused number returns 0 with the member unchanged; names not listed here and values of other
// kinds go to the base class.
int Veltrar::SetAttr(const char* name, const KvValue* value) {
    if (value && value->kind == KvValue::kNumber) {
        const double v = value->num;
        struct IntAttr {
            const char* name;
            int* p;
        };
        const IntAttr ints[] = {{"goes360", &goes360},
                                {"mapgx", &mapgx},
                                {"mapgy", &mapgy},
                                {"maxalternate", &maxAlternate},
                                {"targetframe", &targetFrame}};
        for (const IntAttr& a : ints) {
            if (std::strcmp(name, a.name) != 0) continue;
            int i = 0;
            if (!NearestInt(v, i)) return 0;
            // The map sizes must give at least one cell.
            if ((a.p == &mapgx || a.p == &mapgy) && (i < 1 || i > 65536)) return 0;
            // The target is a frame of the shot (or none yet): the closing
            // solve reads the tracks there.
            if (a.p == &targetFrame && !(i >= -1 && i <= n - 1)) return 0;
            // Offsets past n - 1 frames move every inner junction to the
            // shot's ends, as n - 1 does: a larger count only adds copies of
            // that journey (1e9 of them exhaust memory). The default count
            // stays open to shots of any length.
            if (a.p == &maxAlternate && !(i <= std::max(double(kDefaultMaxAlternate), 2.0 * n - 1))) return 0;
            *a.p = i;
            return 1;
        }
        struct DblAttr {
            const char* name;
            double* p;
        };
        const DblAttr dbls[] = {{"rolloff", &rolloff},           {"weight360", &weight360},
                                {"umatchrng", &umatchrng},       {"vmatchrng", &vmatchrng},
                                {"umatchrngfin", &umatchrngfin}, {"vmatchrngfin", &vmatchrngfin}};
        for (const DblAttr& a : dbls)
            if (std::strcmp(name, a.name) == 0) return *a.p = v, 1;
    }
    return KvLensSolver::SetAttr(name, value);
}

int Veltrar::FunEval(const char* name, const std::vector<KvValue>& args, KvValue& result) {
    const size_t na = args.size();
    result = KvValue();
    // The argument count is part of the match, so a known name with the wrong count falls through
    // to the base class.
    auto is = [&](const char* s, size_t c) { return std::strcmp(name, s) == 0 && na == c; };
    if (is("Setup", 0)) {
        if (!NeedModel("Setup")) return kKvRefused;
        Setup();
        result = KvValue::Text(messages);
        return kKvDone;
    }
    if (is("RemoveRolling", 1) && args[0].kind == KvValue::kNumber)
        return RemoveRolling(args[0].num), kKvDone;
    if (is("SavePath", 0)) return CreatePath(), SavePath(), kKvDone;
    if (is("SaveTrk", 0)) {
        if (!NeedModel("SaveTrk")) return kKvRefused;
        // Trackers are located from the frame transforms, so before a SavePath call none has a
        // position and SaveTrk writes nothing.
        return SetTrackers(), SaveTrk(), kKvDone;
    }
    if (is("FindLoop", 0)) return FindLoop(), kKvDone;
    if (is("Match", 2) && args[0].kind == KvValue::kNumber && args[1].kind == KvValue::kNumber) {
        result = KvValue::Number(Match(ScriptFrame(args[0].num), ScriptFrame(args[1].num)));
        return kKvDone;
    }
    return KvLensSolver::FunEval(name, args, result);
}
