#include "engine/autotrack/peeler.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "engine/autotrack/blip_access.h"
#include "engine/autotrack/track_log.h"
#include "engine/platform/transform.h"
#include "engine/prefs/config_db.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"

namespace {

// Smoothing width of PathRMS, in frames.
constexpr int kParamSmooth = ConfigCode("pfsz");

// Worker threads a parallel step may use now: none without a pool, and none
// when called while the pool is running (a task on a worker runs inline).
int PoolThreads() {
    if (!task_server || task_server->Busy()) return 0;
    return task_server->Threads();
}

// The serial order of the candidates: ascending frames, a frame's trails by
// the index of their first blip.
bool EarlierLife(const LifeTime* a, const LifeTime* b) {
    if (a->firstFrame != b->firstFrame) return a->firstFrame < b->firstFrame;
    return a->firstBlip < b->firstBlip;
}

void FreeLives(Tab<LifeTime*>& lives) {
    for (LifeTime* l : lives) delete l;
    lives.Free();
}

}  // namespace

Peeler::Peeler(CvxI* app)
    : cvx(app),
      partner(nullptr),
      object(-1),
      existing(0),
      shot(-1),
      smoothWidth(0),
      invAspect(1),
      firstFrame(0),
      lastFrame(-1),
      nFrames(0),
      minLength(0),
      maxCount(0),
      minPerFrame(0),
      pSpikeLimit(0.015),
      vSpikeLimit(0.015),
      edgeLimit(0.9),
      columns(12),
      rows(8),
      config(0) {}

Peeler::~Peeler() {
    delete partner;
    FreeLives(chosen);
    FreeLives(candidates);
    for (CoverageGrid* g : coverage) std::free(g);
    coverage.Free();
}

bool Peeler::SettingsUsable(Pint obj) const {
    const int maxTrackers = cvx->GetObjMaxTrackerCount(obj);
    const int perFrame = cvx->GetObjMinTrkPerFrm(obj);
    if (maxTrackers >= 1 && perFrame >= 1) return true;
    char name[128];
    cvx->GetObjName(obj, name, int(sizeof name));
    if (maxTrackers < 1)
        TrackLog("Peeling %s: maximum tracker count %d, at least 1 is needed; no trackers made.", name,
                 maxTrackers);
    else
        TrackLog("Peeling %s: minimum trackers per frame %d, at least 1 is needed; no trackers made.", name,
                 perFrame);
    return false;
}

void Peeler::Setup(Pint obj) {
    CvxI& app = *cvx;
    object = obj;
    shot = app.GetObjShot(obj);
    minLength = app.GetObjMinTrackLength(obj);
    maxCount = app.GetObjMaxTrackerCount(obj);
    minPerFrame = app.GetObjMinTrkPerFrm(obj);
    config = app.GetObjCoCoName(obj);
    invAspect = 1.0 / app.GetShotAspect(shot);
    firstFrame = app.GetShotStart(shot);
    lastFrame = app.GetShotEnd(shot);
    // In 64 bits: a script or a stored scene sets any ends; a count past an
    // int is cut where the grids run out below.
    nFrames = int(std::clamp<int64_t>(int64_t(lastFrame) - firstFrame + 1, 0, INT_MAX));
    pSpikeLimit = 0.015;
    vSpikeLimit = 0.015;
    edgeLimit = 0.9;
    columns = 12;
    rows = 8;

    for (CoverageGrid* g : coverage) std::free(g);
    coverage.Free();
    // The velocity and skip tables are indexed by frame from 0: frames 0 to
    // INT_MAX are one more than a table holds, and such a shot, like one whose
    // tables memory cannot hold, has no frame of this run.
    const int frames = lastFrame < INT_MAX ? std::max(lastFrame + 1, 0) : -1;
    if (frames < 0 || !avgVel.SetCount(frames) || !skip_.SetCount(frames)) {
        avgVel.Free();
        skip_.Free();
        nFrames = 0;
    }
    for (int k = 0; k < nFrames; k++) {
        auto* g = static_cast<CoverageGrid*>(std::calloc(1, sizeof(CoverageGrid)));
        if (!g) break;
        coverage.Append(g);
    }
    // A frame whose grid could not be had is no frame of this run, nor is one
    // past an int's count.
    if (int64_t(lastFrame) - firstFrame + 1 > coverage.Count()) {
        nFrames = coverage.Count();
        if (nFrames > 0 || firstFrame > INT_MIN) lastFrame = firstFrame + (nFrames - 1);
    }

    for (int f = std::max(firstFrame, 0); f <= lastFrame && f < avgVel.Count(); f++) {
        PoinT v;
        app.GetShotAvgImgVel(shot, f, v);
        avgVel[f] = FPoint(float(v.x), float(v.y));
        skip_[f] = app.GetShotSkipFrame(shot, f) ? 1 : 0;
    }

    smoothWidth = ::config.GetD(config, kParamSmooth);
    gauss.Free();
    // The width is a configuration value of any size: PathRMS reads no weight
    // past half a trail, and no trail is longer than the shot, so the table
    // stops there (a wide one would outgrow memory, or the int and lose its
    // smoothing).
    const double want = std::round(3 * smoothWidth);
    const int taps = want >= 1 ? int(std::min(want, double(std::max(nFrames, 1)))) : 0;
    if (smoothWidth > 0 && taps >= 1 && gauss.SetCount(taps)) {
        for (int k = 0; k < taps; k++) gauss[k] = std::exp(-double(k) * k / (smoothWidth * smoothWidth));
    } else {
        gauss.Free();
        // No smoothing: each position is its own smoothed value.
        gauss.Append(1.0);
    }
}

int Peeler::CellOf(const FPoint& p) const {
    const double cx = std::floor(columns * 0.4995 * (double(p.x) + 1));
    const double cy = std::floor(rows * 0.4995 * (double(p.y) + 1));
    // Written so that a NaN position falls off the grid too.
    if (!(cx >= 0 && cx < columns && cy >= 0 && cy < rows)) return -1;
    return int(cx) + columns * int(cy);
}

void Peeler::CheckGolden() {
    CvxI& app = *cvx;
    existing = app.NTracker(object);
    for (int i = 0; i < existing; i++) {
        const TkInt t = app.Tracker(object, i);
        PoinT uv, next;
        double fom = 0;
        if (nFrames < 2) continue;
        int status = app.GetTrackerHistory(t, firstFrame, uv, fom, 0);
        for (int f = firstFrame; f < lastFrame; f++) {
            const int after = app.GetTrackerHistory(t, f + 1, next, fom, 0);
            if ((status & TrackValid) && (after & TrackValid)) {
                const int cell = CellOf(FPoint(float(uv.x), float(uv.y)));
                if (cell >= 0) {
                    CoverageGrid* g = coverage[f - firstFrame];
                    g->counts[cell]++;
                    g->total++;
                }
            }
            status = after;
            uv = next;
        }
    }
}

int Peeler::SearchEnd() const {
    if (nFrames <= 0) return firstFrame;
    if (nFrames == 1) return minLength <= 1 ? firstFrame + 1 : firstFrame;
    return lastFrame;
}

void Peeler::GetLifeTimes() {
    CvxI& app = *cvx;
    const int end = SearchEnd();
    if (end <= firstFrame) return;

    // Heads first, read while nothing writes blips.
    heads_.ZeroCount();
    headStart_.SetCount(end - firstFrame + 1);
    for (int f = firstFrame; f < end; f++) {
        headStart_[f - firstFrame] = heads_.Count();
        if (f < 0 || skip_[f]) continue;
        const int n = app.NBlip(shot, f);
        for (int b = 0; b < n; b++) {
            Blip blip;
            if (!app.GetBlip(shot, f, b, blip)) continue;
            if (blip.obj == object && blip.previous < 0) heads_.Append(b);
        }
    }
    headStart_[end - firstFrame] = heads_.Count();
    haveHeads_ = true;

    const int threads = PoolThreads();
    if (threads <= 0) {
        for (int f = firstFrame; f < end; f++) GetLivesOnFrame(f, candidates);
    } else {
        LifeTimeTask task(this, threads);
        const int span = end - firstFrame;
        const int chunk = std::max(1, (span + 4 * threads - 1) / (4 * threads));
        task.Build(firstFrame, end, chunk);
        task_server->Run(&task, 0, task.slots.Count(), chunk);
        task.Totalize();
    }
    haveHeads_ = false;
    heads_.Free();
    headStart_.Free();

    // Pieces split off a trail were gathered with it; ordering restores the
    // list that gathering the frames in ascending order on one thread gives.
    std::stable_sort(candidates.begin(), candidates.end(), EarlierLife);
}

void Peeler::GetLivesOnFrame(int frame, Tab<LifeTime*>& out) {
    if (frame < 0 || frame >= skip_.Count() || frame < firstFrame || frame > lastFrame) return;
    // A skipped frame carries no trail: linking steps over it.
    if (skip_[frame]) return;
    if (haveHeads_ && frame < firstFrame + headStart_.Count() - 1) {
        const int k = frame - firstFrame;
        for (int h = headStart_[k]; h < headStart_[k + 1]; h++) GatherFrom(frame, heads_[h], out);
        return;
    }
    CvxI& app = *cvx;
    const int n = app.NBlip(shot, frame);
    for (int b = 0; b < n; b++) {
        Blip blip;
        if (!app.GetBlip(shot, frame, b, blip)) continue;
        if (blip.obj == object && blip.previous < 0) GatherFrom(frame, b, out);
    }
}

void Peeler::GatherFrom(int frame, int blip, Tab<LifeTime*>& out) {
    CvxI& app = *cvx;
    const int end = SearchEnd();
    Tab<Scrubbee> pieces;
    Tab<Scrubbee> trail;
    Scrubbee start;
    start.frame = frame;
    start.blip = blip;
    start.pos = FPoint(0, 0);
    pieces.Append(start);
    while (pieces.Count() > 0) {
        const Scrubbee head = pieces[pieces.Count() - 1];
        pieces.Delete(pieces.Count() - 1, 1);
        // A piece starting where the search has ended is never gathered.
        if (head.frame >= end) continue;
        trail.ZeroCount();
        int j = head.frame, m = head.blip, k = 0;
        while (j <= lastFrame) {
            if (skip_[j]) {
                k++;
                j++;
                continue;
            }
            Blip b;
            // A link to an empty slot ends the trail, and so does a blip
            // whose position is not a number (a damaged scene).
            if (!app.GetBlip(shot, j, m, b) || !BlipFinite(b)) break;
            if (k > 0 && trail.Count() > 0) {
                const FPoint last = trail[trail.Count() - 1].pos;
                for (int l = 1; l <= k; l++) {
                    Scrubbee fill;
                    fill.frame = j - k - 1 + l;
                    fill.blip = -1;
                    const float w = float(l) / float(k + 1);
                    fill.pos = FPoint(last.x + w * (b.uv.x - last.x), last.y + w * (b.uv.y - last.y));
                    trail.Append(fill);
                }
            }
            Scrubbee e;
            e.frame = j;
            e.blip = m;
            e.pos = b.uv;
            trail.Append(e);
            k = 0;
            m = b.following;
            j++;
            if (m < 0) break;
        }
        if (j - head.frame >= minLength) ScrubInto(trail, out, &pieces);
    }
}

void Peeler::Scrubber(Tab<Scrubbee>& trail, Tab<LifeTime*>& out) { ScrubInto(trail, out, nullptr); }

void Peeler::ScrubInto(Tab<Scrubbee>& trail, Tab<LifeTime*>& out, Tab<Scrubbee>* pieces) {
    const int n = trail.Count();
    if (n < minLength) return;
    if (n > 3) {
        if (IsTailSpike(trail, 1, 1, vSpikeLimit)) {
            Cut(trail, 1, pieces);
            return;
        }
        if (n == 4) {
            if (IsTailSpike(trail, 3, -1, vSpikeLimit)) Cut(trail, 3, pieces);
        } else {
            if (IsTailDrag(trail, 1, 1, vSpikeLimit)) {
                Cut(trail, 1, pieces);
                return;
            }
            if (IsTailSpike(trail, n - 1, -1, vSpikeLimit))
                Cut(trail, n - 1, pieces);
            else if (IsTailDrag(trail, n - 1, -1, vSpikeLimit))
                Cut(trail, n - 1, pieces);
        }
    }

    const int c = trail.Count();
    if (c > 4) {
        CvxI& app = *cvx;
        for (int i = 2; i <= c - 3; i++) {
            if (!IsPSpike(trail, i, pSpikeLimit)) continue;
            Scrubbee& e = trail[i];
            e.pos = FPoint((trail[i - 1].pos.x + trail[i + 1].pos.x) / 2, (trail[i - 1].pos.y + trail[i + 1].pos.y) / 2);
            if (e.blip >= 0) {
                Blip b;
                if (app.GetBlip(shot, e.frame, e.blip, b)) {
                    b.uv = e.pos;
                    app.SetBlip(shot, e.frame, e.blip, b);
                }
            }
        }
    }
    if (c >= 4) {
        int i = c - 2;
        for (;;) {
            if (IsVSpike(trail, i, vSpikeLimit)) {
                Cut(trail, i, pieces);
                if (i - 2 <= 1) break;
                i -= 2;
            } else {
                if (i - 1 <= 1) break;
                i -= 1;
            }
        }
    }

    if (trail.Count() < minLength) return;
    auto* life = new LifeTime;
    life->firstBlip = trail[0].blip;
    life->firstFrame = trail[0].frame;
    life->lastFrame = trail[trail.Count() - 1].frame;
    life->cells.SetCount(trail.Count());
    for (int k = 0; k < trail.Count(); k++) life->cells[k] = CellOf(trail[k].pos);
    life->roughness = float(PathRMS(trail));
    out.Append(life);
}

void Peeler::SplitBefore(Tab<Scrubbee>& trail, int i) { Cut(trail, i, nullptr); }

void Peeler::Cut(Tab<Scrubbee>& trail, int i, Tab<Scrubbee>* pieces) {
    const int n = trail.Count();
    if (i <= 0 || i >= n) return;
    CvxI& app = *cvx;
    for (int k = i - 1; k >= 0; k--) {
        if (trail[k].blip < 0) continue;
        Blip b;
        if (app.GetBlip(shot, trail[k].frame, trail[k].blip, b)) {
            b.following = -1;
            app.SetBlip(shot, trail[k].frame, trail[k].blip, b);
        }
        break;
    }
    for (int k = i; k < n; k++) {
        if (trail[k].blip < 0) continue;
        Blip b;
        if (app.GetBlip(shot, trail[k].frame, trail[k].blip, b)) {
            b.previous = -1;
            app.SetBlip(shot, trail[k].frame, trail[k].blip, b);
            if (pieces) pieces->Append(trail[k]);
        }
        break;
    }
    trail.SetCount(i);
}

bool Peeler::DeltaV(Tab<Scrubbee>& trail, int i, FPoint& out) {
    if (i < 1 || i >= trail.Count()) return false;
    const int f = trail[i].frame;
    FPoint avg(0, 0);
    if (f >= 0 && f < avgVel.Count()) avg = avgVel[f];
    out = FPoint(trail[i].pos.x - trail[i - 1].pos.x - avg.x, trail[i].pos.y - trail[i - 1].pos.y - avg.y);
    return true;
}

bool Peeler::IsVSpike(double a, double b, double c, double limit) {
    double e = b - c, f = b - a;
    if (e < 0 && f < 0) {
        if (b > 0) return false;
        e = -e;
        f = -f;
    } else if (!(e > 0 && f > 0 && b >= 0)) {
        return false;
    }
    return std::min(e, f) >= limit;
}

bool Peeler::IsTailSpike(double a, double b, double c, double limit) {
    double e = c - b, f = c - a;
    if (e < 0 && f < 0) {
        e = -e;
        f = -f;
    } else if (!(e > 0 && f > 0)) {
        return false;
    }
    const double m = std::min(e, f);
    if (limit > m) return false;
    return std::fabs(a - b) <= m / 2;
}

bool Peeler::IsTailDrag(float* v, double p, double limit) {
    double w[4] = {v[0], v[1], v[2], v[3]};
    if (w[1] < 0) {
        for (double& x : w) x = -x;
        p = -p;
    }
    if (!(w[0] < w[1] && w[1] > w[2] && w[2] > w[3] && w[3] > 0)) return false;
    if (p < edgeLimit) return false;
    const double h = w[1] - w[3];
    if (h < limit) return false;
    const double share = (w[2] - w[3]) / h;
    if (share < 0.25 || share > 0.75) return false;
    return std::min(w[1] - w[2], w[2] - w[3]) / 2 <= w[1] - w[0];
}

bool Peeler::IsPSpike(float* v, double limit) {
    double c = double(v[1]) - v[0], d = double(v[3]) - v[2];
    if (c < 0 && d < 0) {
        c = -c;
        d = -d;
    } else if (!(c > 0 && d > 0)) {
        return false;
    }
    const double m = std::min(c, d);
    if (limit > m) return false;
    return std::fabs(double(v[0]) - v[3]) <= m / 2 && std::fabs(c - d) <= m / 2;
}

bool Peeler::ImageStops(int f) const {
    if (f < 0 || f >= avgVel.Count() || avgVel[f].x != 0 || avgVel[f].y != 0) return false;
    // A camera standing still stops the image on every frame: a stop is a
    // frame shown again only next to a frame on which the image moves.
    const auto moves = [&](int g) {
        return g >= 0 && g < avgVel.Count() && (avgVel[g].x != 0 || avgVel[g].y != 0);
    };
    return moves(f - 1) || moves(f + 1);
}

bool Peeler::ShownAgain(Tab<Scrubbee>& trail, int i) const {
    if (i < 1 || i >= trail.Count() || trail[i].blip < 0 || !ImageStops(trail[i].frame)) return false;
    return trail[i].pos.x == trail[i - 1].pos.x && trail[i].pos.y == trail[i - 1].pos.y;
}

// The most frames' time one step of a clip with frames dropped spans.
constexpr double kMostStepFrames = 4.5;

double Peeler::StepFrames(Tab<Scrubbee>& trail, int i, double limit) const {
    if (i < 1 || i + 1 >= trail.Count()) return 1;
    const int p = trail[i - 1].frame, f = trail[i].frame, n = trail[i + 1].frame;
    if (p < 0 || n >= avgVel.Count()) return 1;
    if (!IsVSpike(avgVel[p].x, avgVel[f].x, avgVel[n].x, limit) &&
        !IsVSpike(avgVel[p].y, avgVel[f].y, avgVel[n].y, limit))
        return 1;
    // The image stopping for a frame shown again and catching up after it:
    // a trail moving otherwise than the image by the limit has had its stop
    // taken for a displaced position and moved off it, and no step there is
    // judged.
    if (ImageStops(p) || ImageStops(f) || ImageStops(n)) return 0;
    // Frames dropped make the image's step a multiple of its steps either
    // side, in their direction; a camera knocked on one frame makes any.
    const double mx = (double(avgVel[p].x) + avgVel[n].x) / 2, my = (double(avgVel[p].y) + avgVel[n].y) / 2;
    const double mm = mx * mx + my * my;
    if (!(mm > 0)) return 1;
    const double s = (avgVel[f].x * mx + avgVel[f].y * my) / mm;
    const double rx = avgVel[f].x - s * mx, ry = avgVel[f].y - s * my;
    const double along = double(avgVel[f].x) * avgVel[f].x + double(avgVel[f].y) * avgVel[f].y;
    if (!(s >= 1.5 && s <= kMostStepFrames) || rx * rx + ry * ry > along / 16) return 1;
    return s;
}

bool Peeler::IsVSpike(Tab<Scrubbee>& trail, int i, double limit) {
    // A frame shown again, as a pulldown repeats one, stops every trail for a
    // step: next to that stop a trail's own velocity stands out by all of
    // itself, and the test would cut every trail that moves otherwise than
    // the image's average (the rendered castle clip in pulldown lost most of
    // its trails there). No spike is judged across such a step.
    if (ShownAgain(trail, i - 1) || ShownAgain(trail, i) || ShownAgain(trail, i + 1)) return false;
    FPoint a, b, c;
    if (!DeltaV(trail, i - 1, a) || !DeltaV(trail, i, b) || !DeltaV(trail, i + 1, c)) return false;
    // A frame dropped doubles every trail's step, its velocity against the
    // average too (the castle clip lost 17 trails at its one dropped frame):
    // the step is judged over the frames' time it spans. A jump to another
    // feature there still stands out.
    const double s = StepFrames(trail, i, limit);
    if (s == 0) return false;
    return IsVSpike(a.x, b.x / s, c.x, limit) || IsVSpike(a.y, b.y / s, c.y, limit);
}

bool Peeler::AnyShownAgain(Tab<Scrubbee>& trail, int i, int dir, int count) const {
    for (int k = 0; k < count; k++)
        if (ShownAgain(trail, i + k * dir)) return true;
    return false;
}

bool Peeler::IsTailSpike(Tab<Scrubbee>& trail, int i, int dir, double limit) {
    // A clip ending on a frame shown again stops every trail on its last
    // step: against the image's stop a trail's own velocity stands out by
    // all of itself, as across a repeat inside the clip, and the last frame
    // lost the trails that tell its pose.
    if (AnyShownAgain(trail, i, dir, 3)) return false;
    FPoint a, b, c;
    if (!DeltaV(trail, i, c) || !DeltaV(trail, i + dir, b) || !DeltaV(trail, i + 2 * dir, a)) return false;
    return IsTailSpike(a.x, b.x, c.x, limit) || IsTailSpike(a.y, b.y, c.y, limit);
}

bool Peeler::IsTailDrag(Tab<Scrubbee>& trail, int i, int dir, double limit) {
    if (AnyShownAgain(trail, i, dir, 4)) return false;
    FPoint d[4];
    for (int k = 0; k < 4; k++)
        if (!DeltaV(trail, i + k * dir, d[k])) return false;
    float u[4] = {d[0].x, d[1].x, d[2].x, d[3].x};
    float v[4] = {d[0].y, d[1].y, d[2].y, d[3].y};
    const FPoint p = trail[i + dir].pos;
    return IsTailDrag(u, p.x, limit) || IsTailDrag(v, p.y, limit);
}

bool Peeler::IsPSpike(Tab<Scrubbee>& trail, int i, double limit) {
    FPoint d[4];
    for (int k = 0; k < 4; k++)
        if (!DeltaV(trail, i - 1 + k, d[k])) return false;
    float u[4] = {d[0].x, d[1].x, d[2].x, d[3].x};
    float v[4] = {d[0].y, d[1].y, d[2].y, d[3].y};
    return IsPSpike(u, limit) || IsPSpike(v, limit);
}

double Peeler::PathRMS(Tab<Scrubbee>& trail) {
    const int n = trail.Count();
    if (n < 3) return 0;
    const int taps = gauss.Count();
    double sum = 0;
    for (int i = 0; i < n; i++) {
        const int K = std::min({taps - 1, i, n - 1 - i});
        double su = 0, sv = 0, w = 0;
        for (int k = 0; k <= K; k++) {
            su += gauss[k] * (double(trail[i + k].pos.x) + trail[i - k].pos.x);
            sv += gauss[k] * (double(trail[i + k].pos.y) + trail[i - k].pos.y);
            w += gauss[k];
        }
        const double du = su / (2 * w) - trail[i].pos.x;
        const double dv = (sv / (2 * w) - trail[i].pos.y) * invAspect;
        sum += du * du + dv * dv;
    }
    return std::sqrt(sum / (n - 1));
}

int Peeler::GenCoverage(int picked) {
    frameWeight.SetCount(nFrames);
    shortBefore.SetCount(nFrames);
    int under = 0;
    for (int k = 0; k + 1 < nFrames; k++) {
        shortBefore[k] = under;
        const int total = coverage[k]->total;
        if (total < minPerFrame) {
            frameWeight[k] = picked < maxCount ? 1 + double(nFrames) * picked / maxCount : 4.0 * nFrames;
            under++;
        } else {
            frameWeight[k] = std::exp(-double(total - minPerFrame) / minPerFrame);
        }
    }
    if (nFrames > 0) {
        shortBefore[nFrames - 1] = under;
        frameWeight[nFrames - 1] = 0;
    }
    return under;
}

void Peeler::GenDensity(int picked) {
    const int n = chosen.Count() + candidates.Count() + existing;
    density.ZeroCount();
    if (n <= 0) {
        density.Append(3.0);
        return;
    }
    density.SetCount(n);
    density[0] = 3 + 10.0 * std::min(picked, maxCount) / maxCount;
    for (int k = 1; k < n; k++) density[k] = 1.0 / (k + 1);
}

double Peeler::Eval(LifeTime* life) {
    double score = 0;
    const int top = density.Count() - 1;
    const int base = life->firstFrame - firstFrame;
    const int steps = life->lastFrame - life->firstFrame;
    for (int k = 0; k < steps; k++) {
        const int cell = life->cells[k];
        if (cell < 0) continue;
        const int used = coverage[base + k]->counts[cell];
        score += density[std::min(used, top)] * frameWeight[base + k];
    }
    return score;
}

bool Peeler::CrossesShort(const LifeTime* life) const {
    return shortBefore[life->lastFrame - firstFrame] > shortBefore[life->firstFrame - firstFrame];
}

void Peeler::BurnIn(LifeTime* life, int delta) {
    const int base = life->firstFrame - firstFrame;
    const int steps = life->lastFrame - life->firstFrame;
    for (int k = 0; k < steps; k++) {
        const int cell = life->cells[k];
        if (cell < 0) continue;
        CoverageGrid* g = coverage[base + k];
        g->counts[cell] = uint16_t(g->counts[cell] + delta);
        g->total += delta;
    }
}

void Peeler::Run(Pint obj) {
    if (!SettingsUsable(obj)) return;
    Setup(obj);
    if (nFrames < 1) return;
    CheckGolden();
    GetLifeTimes();

    int picked = 0, under = maxCount, crossing = 1;
    const int refresh = maxCount > 9 ? maxCount / 10 : 1;
    while (picked < maxCount || (under > 0 && crossing > 0)) {
        if (picked % refresh == 0) GenDensity(picked);
        under = GenCoverage(picked);

        int best = -1;
        const int threads = PoolThreads();
        if (threads <= 0) {
            if (candidates.Count() == 0) break;
            double bestScore = 0, bestRough = 100.0;
            crossing = 0;
            for (int i = 0; i < candidates.Count(); i++) {
                LifeTime* life = candidates[i];
                const double score = Eval(life);
                if (CrossesShort(life)) crossing++;
                if (score > bestScore || (score == bestScore && life->roughness < bestRough)) {
                    best = i;
                    bestScore = score;
                    bestRough = life->roughness;
                }
            }
        } else {
            PeelEvalTask task(this);
            const int count = candidates.Count();
            const int chunk = std::max(1, (count + 3 * threads - 1) / (3 * threads));
            task_server->Run(&task, 0, count, chunk);
            task.Totalize();
            best = task.total.best;
            crossing = task.total.crossing;
        }
        if (best < 0) break;
        // Past the maximum, a pick must still help a frame that is short now;
        // the test at the top of the loop saw the coverage before the last pick.
        if (picked >= maxCount && !(under > 0 && crossing > 0)) break;

        LifeTime* life = candidates[best];
        candidates.Delete(best, 1);
        chosen.Append(life);
        BurnIn(life, 1);
        picked++;
    }
    FinalPeel();
}

void Peeler::FinalPeel() {
    Tab<LifeTime*> order = chosen;
    std::stable_sort(order.begin(), order.end(), [](const LifeTime* a, const LifeTime* b) {
        if (a->firstFrame != b->firstFrame) return a->firstFrame < b->firstFrame;
        return a->lastFrame < b->lastFrame;
    });
    // One pairing of the tracker caches at the end, not one per tracker over
    // every tracker made so far.
    TrackerMaking making(*cvx);
    for (LifeTime* life : order) cvx->Peel(object, life->firstFrame, life->firstBlip);
}

LifeTimeTask::LifeTimeTask(Peeler* p, int n) : peeler(p), threads(std::max(n, 1)), lists(size_t(PoolSlots())) {}

LifeTimeTask::~LifeTimeTask() {
    for (Tab<LifeTime*>& l : lists) FreeLives(l);
}

void LifeTimeTask::Build(int first, int end, int chunk) {
    slots.ZeroCount();
    if (end <= first) return;
    chunk = std::max(chunk, 1);
    const int round = threads * chunk;
    for (int a = first; a < end; a += round) {
        for (int j = 0; j < round; j++) {
            const int f = a + j / chunk + (j % chunk) * threads;
            slots.Append(f < end ? f : -1);
        }
    }
}

void LifeTimeTask::Run(int start, int count, int thread) {
    Tab<LifeTime*>& out = lists[size_t(thread)];
    for (int s = start; s < start + count; s++) {
        const int f = slots[s];
        if (f >= 0) peeler->GetLivesOnFrame(f, out);
    }
}

void LifeTimeTask::Totalize() {
    for (Tab<LifeTime*>& l : lists) {
        if (l.Count()) peeler->candidates.Append(l.Count(), l.Addr(0));
        l.Free();
    }
}

PeelEvalTask::PeelEvalTask(Peeler* p) : peeler(p), slots(size_t(PoolSlots())) {}

void PeelEvalTask::Run(int start, int count, int thread) {
    Slot& s = slots[size_t(thread)];
    for (int i = start; i < start + count; i++) {
        LifeTime* life = peeler->candidates[i];
        const double score = peeler->Eval(life);
        if (peeler->CrossesShort(life)) s.crossing++;
        // Chunks reach a thread in ascending order, but the index decides a
        // full tie all the same.
        if (score > s.score || (score == s.score && (life->roughness < s.roughness ||
                                                      (life->roughness == s.roughness && s.best >= 0 && i < s.best)))) {
            s.best = i;
            s.score = score;
            s.roughness = life->roughness;
        }
    }
}

void PeelEvalTask::Totalize() {
    total = Slot();
    for (const Slot& s : slots) {
        total.crossing += s.crossing;
        if (s.best < 0) continue;
        const bool better = s.score > total.score ||
                            (s.score == total.score &&
                             (s.roughness < total.roughness ||
                              (s.roughness == total.roughness && total.best >= 0 && s.best < total.best)));
        if (better) {
            total.best = s.best;
            total.score = s.score;
            total.roughness = s.roughness;
        }
    }
}
