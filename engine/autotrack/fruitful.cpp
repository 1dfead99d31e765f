// Fruitful: triangulating the free blip trails of a solved camera or object
// and committing the best of them as trackers.

#include "engine/autotrack/fruitful.h"

#include <algorithm>
#include <cmath>

#include "engine/autotrack/blip_access.h"
#include "engine/lens/lens_channels.h"
#include "engine/lens/solver_lens_engine.h"
#include "engine/platform/parallel_server.h"
#include "engine/platform/threads.h"
#include "engine/prefs/remembered_settings.h"
#include "engine/roto/pnpoly.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/numerics/matrix.h"


namespace {

constexpr int kTiles = 12;  // per side of the lasso box
constexpr double kRankTolerance = -1e-6;
constexpr int kRefineSteps = 6;
constexpr int kCornerBit = 0x2000;
constexpr double kFarAway = 1e10;
constexpr double kPi = 3.14159265358979323846;

// Trails and candidates come by the hundred thousand.
constexpr int kTrailGrowth = 100000;
constexpr int kFruitGrowth = 100;

void ReserveStep(Tab<Fruit*>& list) {
    if (list.Count() == list.Capacity()) list.Reserve(list.Count() + kFruitGrowth);
}

bool IsZero(const Transform& t) {
    const double* m = &t.r[0][0];
    for (int i = 0; i < 12; i++)
        if (m[i] != 0) return false;
    return true;
}

// A new candidate with the trail's own fields; the caller fills the rest.
Fruit* NewFruit(const Tab<FruitBite>& bites, int firstBlip, int amplitude, int type) {
    Fruit* f = new Fruit{};
    f->firstBlip = firstBlip;
    f->firstFrame = bites[0].frame;
    f->lastFrame = bites[bites.Count() - 1].frame;
    f->length = bites.Count();
    f->overlap = 0;
    f->amplitude = amplitude;
    f->type = type;
    f->inLasso = 1;
    f->index = 0;
    return f;
}

// Runs a share of the trails; each run collects into a list of its own and
// hands it over once, at its end.
class HarvesterTask : public ParallelTask {
public:
    explicit HarvesterTask(Fruitful* fruit) : fruit_(fruit) { InitializeCriticalSection(&lock_); }
    ~HarvesterTask() override { DeleteCriticalSection(&lock_); }
    HarvesterTask(const HarvesterTask&) = delete;
    HarvesterTask& operator=(const HarvesterTask&) = delete;

    void Run(int start, int count, int) override {
        Tab<Fruit*> mine;
        for (int i = start; i < start + count; i++) {
            FruitTrail* t = fruit_->trails[i];
            if (fruit_->isVR)
                fruit_->MayHarvestVR(t->bites, t->firstBlip, t->amplitude, t->type, mine);
            else
                fruit_->MayHarvest(t->bites, t->firstBlip, t->amplitude, t->type, mine);
        }
        if (!mine.Count()) return;
        EnterCriticalSection(&lock_);
        Tab<Fruit*>& all = fruit_->possible;
        if (all.Capacity() < all.Count() + mine.Count())
            all.Reserve(all.Count() + std::max(mine.Count(), kFruitGrowth));
        all.Append(mine.Count(), mine.Addr(0));
        LeaveCriticalSection(&lock_);
    }

private:
    Fruitful* fruit_;
    CRITICAL_SECTION lock_{nullptr};
};

}  // namespace

Fruitful::Fruitful(CvxI* cvx, Pint object, int lassoFrame, Tab<PoinT>& lassoIn)
    : cvx(cvx), object(object), camera(object), lassoFrame(lassoFrame) {
    lasso = lassoIn;
    if (lasso.Count()) {
        for (const PoinT& p : lassoIn) {
            lassoMin.x = std::min(lassoMin.x, p.x);
            lassoMin.y = std::min(lassoMin.y, p.y);
            lassoMax.x = std::max(lassoMax.x, p.x);
            lassoMax.y = std::max(lassoMax.y, p.y);
        }
        const PoinT first = lasso[0];
        lasso.Append(first);
    }
}

Fruitful::~Fruitful() {
    FlushPossible();
    for (FruitTrail* t : trails) delete t;
    trails.Free();
    delete lens;
    delete lensFetcher;
}

void Fruitful::FlushPossible() {
    for (Fruit* f : possible) delete f;
    possible.Free();
    live.ZeroCount();
}

void Fruitful::ResetParms() {
    interestStart = cvx->playStart;
    interestStop = cvx->playEnd;
    wmult = 3.0;
    minlen = 10;
    maxavgerr = 2.0;
    maxpeakerr = 10.0;
    minampl = 1000;
    minoverlap = 10;
    bliptype_id = kFruitAnyBlip;
    use_lasso = 0;
    npnt = 1000;
    set_color = 0;
    color = cvx->GetTrackerDefaultColor(1, 0);
    select_new = 1;
    make_regular = 0;
}

void Fruitful::GetCam() {
    CvxI& app = *cvx;
    camera = app.GetObjParent(object);
    if (!app.GetObjHasHistory(object, 1)) return;
    const ShInt shot = app.GetObjShot(object);
    firstFrame = app.GetShotStart(shot);
    lastFrame = app.GetShotEnd(shot);
    aspect = app.GetShotAspect(shot);
    invAspect = 1 / aspect;
    squeeze = app.GetShotSqueeze(shot);
    width = app.GetWidth(shot);
    height = app.GetHeight(shot);
    isVR = app.GetShotPreVRMode(shot) & 1;
    worldSize = app.GetObjWorldSize(object);
    stepLimit = worldSize * 1e-8;

    delete lens;
    lens = nullptr;
    delete lensFetcher;
    lensFetcher = nullptr;
    if (app.ObjHasAnimatedAdvLensDistortion(camera)) {
        lensFetcher = new MasterLensFetcher(&app, app.GetObjAdvLensType(camera), 3, camera, 140);
    } else {
        SolverLensModel model;
        app.GetObjLensModel(camera, 0, model);
        lens = new SolverLensEngine(model, aspect);
    }

    const int n = std::max(0, lastFrame - firstFrame + 1);
    projection.SetCount(n);
    focal.SetCount(n);
    anamorph.SetCount(n);
    for (int i = 0; i < n; i++) {
        projection[i] = Transform();
        focal[i] = 0;
        anamorph[i] = 0;
    }
    const bool isCamera = camera == object;
    for (int f = firstFrame; f <= lastFrame; f++) {
        Transform obj;
        if (!app.GetObjTrans(object, f, obj)) continue;
        Transform cam;
        if (!isCamera && !app.GetObjTrans(camera, f, cam)) continue;
        const int i = f - firstFrame;
        anamorph[i] = app.GetObjAnamorphDistance(camera, f);
        double fov = 0;
        app.GetObjFOV(camera, f, fov);
        const double A = 1 / std::tan(fov / 2);
        focal[i] = A;
        Transform P(1.0);
        P.r[0][0] = A;
        P.r[1][1] = -A * aspect;
        P.r[2][2] = -1;
        if (!isVR)
            projection[i] = isCamera ? obj.Inv() * P : obj * cam.Inv() * P;
        else
            projection[i] = isCamera ? obj : cam * obj.Inv();
    }
}

void Fruitful::WorldSize() {
    CvxI& app = *cvx;
    Vector sum, lo(1e300, 1e300, 1e300), hi(-1e300, -1e300, -1e300);
    int n = 0;
    const int count = app.NTracker(object);
    for (int i = 0; i < count; i++) {
        const TkInt t = app.Tracker(object, i);
        if (!app.GetTrackerIsSolved(t)) continue;
        const Vector p = app.GetTrackerSolvePos(t);
        // A position that is no number is no nearer than far away either.
        if (!(Length(p) <= kFarAway)) continue;
        sum += p;
        for (int k = 0; k < 3; k++) {
            lo[k] = std::min(lo[k], p[k]);
            hi[k] = std::max(hi[k], p[k]);
        }
        n++;
    }
    if (n) {
        centre = sum / n;
        maxDistance = wmult * Length(hi - lo);
    } else {
        centre = Vector(0, 0, 0);
        maxDistance = wmult * worldSize;
    }
}

void Fruitful::GetTrails() {
    CvxI& app = *cvx;
    const ShInt shot = app.GetObjShot(object);
    for (int i = firstFrame; i < lastFrame; i++) {
        const int nb = app.NBlip(shot, i);
        for (int k = 0; k < nb; k++) {
            Blip head;
            if (!app.GetBlip(shot, i, k, head)) continue;
            // Tracker ids are positive; -1 and 0 both mean none.
            if (head.obj != object || head.trk > 0 || head.previous >= 0) continue;
            FruitTrail* trail = new FruitTrail;
            trail->firstBlip = k;
            long sum = 0;
            int m = k;
            for (int f = i; f <= lastFrame && m >= 0; f++) {
                if (app.GetShotSkipFrame(shot, f)) continue;
                Blip b;
                // A position that is not a number (a damaged scene) ends the trail.
                if (!app.GetBlip(shot, f, m, b) || !BlipFinite(b)) break;
                trail->bites.Append(FruitBite{PoinT(b.uv.x, b.uv.y), f});
                sum += b.amplitude;
                trail->type = b.type;
                m = b.following;
            }
            if (trail->bites.Count() < 2) {
                delete trail;
                continue;
            }
            trail->amplitude = int(sum / trail->bites.Count());
            if (trails.Count() == trails.Capacity()) trails.Reserve(trails.Count() + kTrailGrowth);
            trails.Append(trail);
        }
    }
    Harvester();
    for (FruitTrail* t : trails) delete t;
    trails.Free();
}

void Fruitful::Harvester() {
    const int count = trails.Count();
    if (!count) return;
    const int threads = task_server ? task_server->Threads() : 0;
    // From inside a pooled run the pool would wait for itself.
    if (threads <= 0 || task_server->Busy()) {
        for (FruitTrail* t : trails) {
            if (isVR)
                MayHarvestVR(t->bites, t->firstBlip, t->amplitude, t->type, possible);
            else
                MayHarvest(t->bites, t->firstBlip, t->amplitude, t->type, possible);
        }
        return;
    }
    HarvesterTask task(this);
    const int chunk = (count + 4 * threads - 1) / (4 * threads);
    task_server->Run(&task, 0, count, chunk);
}

const Transform* Fruitful::FrameCam(int f, SolverLensEngine& scratch,
                                    const SolverLensEngine*& lensOut) const {
    const int i = f - firstFrame;
    if (i < 0 || i >= projection.Count() || IsZero(projection[i])) return nullptr;
    if (lensFetcher) {
        scratch.SetAspect(aspect);
        lensFetcher->Fetch(f, scratch.model);
        scratch.model.advParm[23] = squeeze;
        scratch.MUpdated();
        lensOut = &scratch;
    } else {
        lensOut = lens;
    }
    return &projection[i];
}

void Fruitful::MayHarvest(Tab<FruitBite>& bites, int firstBlip, int amplitude, int type, Tab<Fruit*>& out) {
    const int n = bites.Count();
    if (n < 2 || (!lens && !lensFetcher)) return;
    SolverLensEngine scratch(aspect);
    Tab<PoinT> ideal;
    ideal.SetCount(n);
    Tab<const Transform*> cams;
    cams.SetCount(n);

    // Undistorted bites and the linear system of the point.
    Matrix A(2 * n, 3), b(2 * n, 1), X(3, 1);
    for (int k = 0; k < n; k++) {
        const SolverLensEngine* lf = nullptr;
        const Transform* M = FrameCam(bites[k].frame, scratch, lf);
        // A frame without a camera cannot see the point.
        if (!M) return;
        cams[k] = M;
        const double* m = &M->r[0][0];
        const double off = anamorph[bites[k].frame - firstFrame];
        const double Af = focal[bites[k].frame - firstFrame];
        const PoinT p = lf->LensRemove(bites[k].pos, Af, nullptr);
        ideal[k] = p;
        A(2 * k, 0) = m[0] - p.x * m[2];
        A(2 * k, 1) = m[3] - p.x * m[5];
        A(2 * k, 2) = m[6] - p.x * m[8];
        b(2 * k, 0) = p.x * m[11] - m[9];
        A(2 * k + 1, 0) = m[1] - p.y * m[2];
        A(2 * k + 1, 1) = m[4] - p.y * m[5];
        A(2 * k + 1, 2) = m[7] - p.y * m[8];
        b(2 * k + 1, 0) = p.y * (m[11] + off) - m[10];
    }
    if (A.AxbSilent(X, b, kRankTolerance, nullptr) != 0) return;
    Vector P(X(0, 0), X(1, 0), X(2, 0));

    // Gauss-Newton on the image residuals.
    Matrix step(3, 1);
    for (int it = 0; it < kRefineSteps; it++) {
        for (int k = 0; k < n; k++) {
            const double* m = &cams[k]->r[0][0];
            const double off = anamorph[bites[k].frame - firstFrame];
            const double D = m[2] * P.x + m[5] * P.y + m[8] * P.z + m[11];
            const double px = (m[0] * P.x + m[3] * P.y + m[6] * P.z + m[9]) / D;
            const double py = (m[1] * P.x + m[4] * P.y + m[7] * P.z + m[10]) / (D + off);
            A(2 * k, 0) = (m[0] - px * m[2]) / D;
            A(2 * k, 1) = (m[3] - px * m[5]) / D;
            A(2 * k, 2) = (m[6] - px * m[8]) / D;
            b(2 * k, 0) = ideal[k].x - px;
            A(2 * k + 1, 0) = (m[1] - py * m[2]) / (D + off);
            A(2 * k + 1, 1) = (m[4] - py * m[5]) / (D + off);
            A(2 * k + 1, 2) = (m[7] - py * m[8]) / (D + off);
            b(2 * k + 1, 0) = ideal[k].y - py;
        }
        const int r = A.AxbSilent(step, b, kRankTolerance, nullptr);
        if (r < 0 || r == 3) break;
        const Vector s(step(0, 0), step(1, 0), step(2, 0));
        P += s;
        if (Length(s) < stepLimit) break;
    }

    // Reprojection errors and the depth test.
    double sum = 0, peak = 0;
    for (int k = 0; k < n; k++) {
        const SolverLensEngine* lf = nullptr;
        const Transform* M = FrameCam(bites[k].frame, scratch, lf);
        const double off = anamorph[bites[k].frame - firstFrame];
        const double Af = focal[bites[k].frame - firstFrame];
        const Vector c = P * *M;
        if (c.z <= 0 || c.z + off <= 0) return;
        const PoinT d = lf->LensApply(PoinT(c.x / c.z, c.y / (c.z + off)), Af, nullptr);
        const double du = d.x - bites[k].pos.x, dv = (d.y - bites[k].pos.y) * invAspect;
        const double e = du * du + dv * dv;
        sum += e;
        peak = std::max(peak, e);
    }
    // A point that is no number (seen by a camera that is none, in a damaged
    // scene) is no nearer than far away; its error would pass every threshold.
    if (!(Length(P - centre) <= maxDistance)) return;

    PoinT lassoPos(0, 0);
    int inLasso = 1;
    if (lasso.Count()) {
        const SolverLensEngine* lf = nullptr;
        const Transform* M = FrameCam(lassoFrame, scratch, lf);
        inLasso = 0;
        if (M) {
            const double off = anamorph[lassoFrame - firstFrame];
            const double Af = focal[lassoFrame - firstFrame];
            const Vector c = P * *M;
            if (c.z > 0 && c.z + off > 0) {
                lassoPos = lf->LensApply(PoinT(c.x / c.z, c.y / (c.z + off)), Af, nullptr);
                inLasso = wn_PnPoly(lassoPos, lasso.Addr(0), lasso.Count() - 1);
            }
        }
    }

    Fruit* f = NewFruit(bites, firstBlip, amplitude, type);
    f->inLasso = inLasso;
    f->lassoPos = lassoPos;
    f->tile = TileIndex(lassoPos);
    f->pos = P;
    f->rmsError = float(std::sqrt(sum / n));
    f->peakError = float(std::sqrt(peak));
    ReserveStep(out);
    out.Append(f);
}

void Fruitful::MayHarvestVR(Tab<FruitBite>& bites, int firstBlip, int amplitude, int type, Tab<Fruit*>& out) {
    const int n = bites.Count();
    if (n < 2) return;
    Tab<Vector> rays;  // camera space, per bite
    rays.SetCount(n);
    Matrix A(2 * n, 3), b(2 * n, 1), X(3, 1);
    for (int k = 0; k < n; k++) {
        const int i = bites[k].frame - firstFrame;
        if (i < 0 || i >= projection.Count() || IsZero(projection[i])) return;
        const Transform& M = projection[i];
        const double lon = bites[k].pos.x * kPi, lat = bites[k].pos.y * kPi / 2;
        const Vector dc(std::cos(lat) * std::sin(lon), -std::sin(lat), -std::cos(lon) * std::cos(lat));
        rays[k] = dc;
        const Vector d = MapNoTrans(dc, M);
        const Vector c = M.Offset();
        const Vector e = std::fabs(d.z) <= 0.7 ? Vector(0, 0, 1) : Vector(1, 0, 0);
        const Vector r = Normalized(Cross(d, e));
        const Vector s = Normalized(Cross(d, r));
        A(2 * k, 0) = r.x;
        A(2 * k, 1) = r.y;
        A(2 * k, 2) = r.z;
        b(2 * k, 0) = Dot(r, c);
        A(2 * k + 1, 0) = s.x;
        A(2 * k + 1, 1) = s.y;
        A(2 * k + 1, 2) = s.z;
        b(2 * k + 1, 0) = Dot(s, c);
    }
    if (A.AxbSilent(X, b, kRankTolerance, nullptr) != 0) return;
    const Vector P(X(0, 0), X(1, 0), X(2, 0));

    double sum = 0, peak = 0;
    for (int k = 0; k < n; k++) {
        const Vector q = P * projection[bites[k].frame - firstFrame].Inv();
        const Vector x = Cross(q, rays[k]);
        const double den = Dot(q, q) * Dot(rays[k], rays[k]);
        // The point at a camera centre lies on no ray.
        const double w = den > 0 ? Dot(x, x) / den : 1;
        sum += w;
        peak = std::max(peak, w);
    }

    PoinT lassoPos(0, 0);
    int inLasso = 1;
    if (lasso.Count()) {
        inLasso = 0;
        const int i = lassoFrame - firstFrame;
        if (i >= 0 && i < projection.Count() && !IsZero(projection[i])) {
            const Vector q = P * projection[i].Inv();
            const double lon = std::atan2(q.x, -q.z), lat = std::atan2(q.y, std::sqrt(q.x * q.x + q.z * q.z));
            lassoPos = PoinT(lon / kPi, -2 * lat / kPi);
            inLasso = wn_PnPoly(lassoPos, lasso.Addr(0), lasso.Count() - 1);
        }
    }

    Fruit* f = NewFruit(bites, firstBlip, amplitude, type);
    f->inLasso = inLasso;
    f->lassoPos = lassoPos;
    f->tile = TileIndex(lassoPos);
    f->pos = P;
    f->rmsError = float(std::sqrt(sum / n) / kPi);
    f->peakError = float(std::sqrt(peak) / kPi);
    ReserveStep(out);
    out.Append(f);
}

int Fruitful::TileIndex(const PoinT& p) const {
    if (lassoMin.x > lassoMax.x || lassoMin.y > lassoMax.y) return -1;
    // A point that is no number (seen through a lasso frame's camera that is
    // none, in a damaged scene) lies in no tile.
    if (std::isnan(p.x) || std::isnan(p.y)) return -1;
    const double w = lassoMax.x - lassoMin.x, h = lassoMax.y - lassoMin.y;
    // A box of no width or height puts everything in its first row or column.
    const double fr = h > 0 ? std::floor(kTiles * (p.y - lassoMin.y) / h) : 0;
    const double fc = w > 0 ? std::floor(kTiles * (p.x - lassoMin.x) / w) : 0;
    const int row = int(std::clamp(fr, 0.0, double(kTiles - 1)));
    const int col = int(std::clamp(fc, 0.0, double(kTiles - 1)));
    return kTiles * row + col;
}

int Fruitful::UpdateUsable() {
    const double half = width / 2.0;
    Tab<Fruit*> usable;
    usable.Reserve(std::max(possible.Count(), 1));
    for (int i = 0; i < possible.Count(); i++) {
        Fruit* f = possible[i];
        f->index = i;
        f->overlap =
            std::max(0, std::min(interestStop, f->lastFrame) - std::max(f->firstFrame, interestStart) + 1);
        if (f->rmsError >= maxavgerr / half || f->peakError >= maxpeakerr / half) continue;
        if (f->amplitude < minampl || f->overlap < minoverlap || f->length < minlen) continue;
        if (use_lasso && !f->inLasso) continue;
        const bool corner = (f->type & kCornerBit) != 0;
        if (bliptype_id == kFruitSpotBlips && corner) continue;
        if (bliptype_id == kFruitCornerBlips && !corner) continue;
        usable.Append(f);
    }
    // The order of possible follows the harvest's scheduling; the trail's
    // head (frame, blip) is unique and makes the order total.
    std::sort(usable.begin(), usable.end(), [](const Fruit* a, const Fruit* b) {
        if (a->overlap != b->overlap) return a->overlap > b->overlap;
        if (a->rmsError != b->rmsError) return a->rmsError < b->rmsError;
        if (a->firstFrame != b->firstFrame) return a->firstFrame < b->firstFrame;
        return a->firstBlip < b->firstBlip;
    });
    live.ZeroCount();
    if (use_lasso && lasso.Count()) {
        MakeLiveByTile(usable);
    } else {
        const int take = std::min(std::max(npnt, 0), usable.Count());
        for (int i = 0; i < take; i++) live.Append(usable[i]->index);
    }
    return usable.Count();
}

void Fruitful::MakeLiveByTile(Tab<Fruit*>& usable) {
    struct Bucket {
        double key;
        Tab<Fruit*> items;
        int next = 0;
    };
    std::vector<Bucket> buckets(kTiles * kTiles);
    for (Bucket& bk : buckets) bk.key = fruitfulRandom.Dbl();
    for (Fruit* f : usable)
        if (f->tile >= 0 && f->tile < kTiles * kTiles) buckets[size_t(f->tile)].items.Append(f);
    std::stable_sort(buckets.begin(), buckets.end(),
                     [](const Bucket& a, const Bucket& b) { return a.key < b.key; });
    live.ZeroCount();
    while (live.Count() < npnt) {
        int taken = 0;
        for (Bucket& bk : buckets) {
            if (live.Count() >= npnt) break;
            if (bk.next >= bk.items.Count()) continue;
            live.Append(bk.items[bk.next++]->index);
            taken++;
        }
        if (!taken) break;
    }
}

void Fruitful::Commit() {
    CvxI& app = *cvx;
    app.ClearSelection();
    TrackerMaking making(app);
    for (int i = 0; i < live.Count(); i++) {
        const Fruit* f = possible[live[i]];
        const TkInt t = app.Peel(object, f->firstFrame, f->firstBlip);
        if (t < 0) continue;
        if (!make_regular) app.SetIsZWT(t, 1);
        if (set_color) app.SetTrackerColor(t, color);
        app.SetTrackerSolvePos(t, f->pos, 1);
        app.SetTrackerError(t, f->rmsError);
        if (select_new) app.SetSelected(t, 1);
    }
}
