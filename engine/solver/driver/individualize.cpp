// Individual trackers and shot time synchronisation: linked trackers of the
// Individual Mocap objects are triangulated frame by frame from the solved
// cameras that see them, with each camera's pose and samples taken at the
// time the reference camera's frame stands for.

#include "engine/solver/driver/individualize.h"

#include <algorithm>
#include <cmath>

#include "engine/lens/solver_lens_model.h"
#include "engine/phases/phase.h"
#include "engine/platform/sat_int.h"
#include "engine/scene/object_paths.h"
#include "engine/solver/numerics/matrix.h"
#include "engine/trackers/tracker_record.h"

namespace {

constexpr int kIndividualMocap = 9;
// Timing margins: 2.25 frames of shift at the start, 2.25 of drift over the shot.
constexpr double kSyncMargin = 2.25;
// The start scan of a bias: frames (k + 0.5) x kScanStep for k = -kScanSteps
// .. kScanSteps - 1, inside the margin and never on a whole frame.
constexpr double kScanStep = 0.25;
constexpr int kScanSteps = 9;

// Rotation part only.
Transform RotationOf(const Transform& x) {
    Transform r = x;
    r.NoTrans();
    return r;
}

// The tracker that t is linked to, when it belongs to another Individual
// Mocap object; else -1.
TkInt IndyLink(Phase* phase, TkInt t) {
    const TkInt link = phase->GetTrackerLink(t);
    if (link < 0 || link >= phase->TNTracker()) return -1;
    const Pint own = phase->GetTrackerObject(t), other = phase->GetTrackerObject(link);
    return other >= 0 && other != own && phase->GetSolverMode(other) == kIndividualMocap ? link : -1;
}

}  // namespace

// ---- IndyObs ----

IndyObs::IndyObs(Phase* phase, TkInt t, IndyCam* c) : tracker(t), cam(c), linkTracker(IndyLink(phase, t)) {
    const int n = cam->nFrames;
    samples.assign(n, PoinT());
    sampleValid.assign(n, 0);
    path.assign(n, FVectoR());
    pathValid.assign(n, 0);
    for (int i = 0; i < n; i++) {
        PoinT p;
        double merit = 0;
        if (phase->GetTrackerHistory(t, cam->shotStart + i, p, merit) & TrackValid) {
            samples[i] = p;
            sampleValid[i] = 1;
        }
    }
}

int IndyObs::InterFetch(double t, IndyCam* ref, PoinT& sample) {
    const double f = (t - cam->bias) * cam->rate;
    const int n = cam->nFrames;
    if (cam->InStepWith(ref)) {
        const double k = std::nearbyint(f);
        if (!(k >= 0 && k < n)) return 0;
        const int i = static_cast<int>(k);
        sample = samples[i];
        return sampleValid[i];
    }
    const double fk = std::floor(f);
    if (!(fk >= -1 && fk <= n - 1)) return 0;
    const int k = static_cast<int>(fk);
    if (k == -1) {
        if (n < 1) return 0;
        sample = samples[0];
        return sampleValid[0];
    }
    if (k == n - 1) {
        sample = samples[k];
        return sampleValid[k];
    }
    if (!sampleValid[k] || !sampleValid[k + 1]) return 0;
    const double s = f - k;
    sample = samples[k] + (samples[k + 1] - samples[k]) * s;
    return 1;
}

int IndyObs::InterRay(double t, IndyCam* ref, Vector& origin, Vector& dir, PoinT& sample) {
    if (!InterFetch(t, ref, sample) || !cam->cacheValid) return 0;
    int ok = 1;
    const PoinT u = cam->lensEngine->LensRemove(sample, cam->cacheFocal, &ok);
    if (!ok) return 0;
    const Vector ray(u.x / cam->cacheFocal, -u.y / (cam->aspect * cam->cacheFocal), -1);
    dir = Normalized(MapNoTrans(Normalized(ray), cam->cachePose));
    origin = cam->cachePose.Offset();
    return 1;
}

double IndyObs::Eval(const Vector& point, const PoinT& sample, double* callerWeight) {
    if (!cam->cacheValid) return 0;
    const Vector q = point * cam->cacheProjection;
    if (q.z <= 0 || q.z + cam->cacheAnamorph <= 0) return 0;
    int ok = 1;
    const PoinT p =
        cam->lensEngine->LensApply(PoinT(q.x / q.z, q.y / (q.z + cam->cacheAnamorph)), cam->cacheFocal, &ok);
    const double du = p.x - sample.x, dv = (p.y - sample.y) * cam->invAspect;
    const double w2 = cam->weight * cam->weight;
    const double e = w2 * (du * du + dv * dv);
    errSum += e;
    weightSum += w2;
    *callerWeight += w2;
    return e;
}

void IndyObs::Backload(Phase* phase) {
    for (int i = 0; i < cam->nFrames; i++)
        phase->SetTrackerIndividualPath(tracker, cam->shotStart + i, Vector(path[i]), pathValid[i] ? 2 : 0);
    phase->SetTrackerSolvePos(tracker, Vector(0, 0, 0), 2);
    phase->SetTrackerError(tracker, weightSum != 0 ? std::sqrt(errSum / weightSum) : 0);
    phase->CalcTrackerIndividualPath(tracker);
}

// ---- IndyCam ----

IndyCam::IndyCam(Phase* phase, Pint c) : cam(c), shot(phase->GetObjShot(c)) {
    aspect = phase->GetShotAspect(shot);
    invAspect = aspect != 0 ? 1 / aspect : 1;
    SolverLensModel model;
    if (phase->GetObjLensModel(cam, 0, model))
        lensEngine = std::make_unique<SolverLensEngine>(model, aspect);
    else
        lensEngine = std::make_unique<SolverLensEngine>(aspect);
    shotStart = phase->GetShotStart(shot);
    // A shot of 2^31 frames or more has no int count, and such a camera takes
    // no frames and no observations, so it stays out of the run.
    const int shotEnd = phase->GetShotEnd(shot);
    nFrames = FramesWithin(shotStart, shotEnd);
    rate = phase->GetShotRate(shot);
    // Nor has a shot whose rate is not a positive number a time for its
    // frames: its timing bounds would be infinite and its solved bias NaN.
    const bool countable = (nFrames > 0 || shotEnd < shotStart) && rate > 0 && std::isfinite(rate);
    frameTime = rate != 0 ? 1 / rate : 1;
    bias = phase->GetShotBiasTime(shot);
    syncMode = phase->GetShotSync(shot);
    weight = phase->GetObjWeight(cam);
    poses.resize(nFrames);
    fovs.assign(nFrames, 0);
    anamorph.assign(nFrames, 0);
    solved.assign(nFrames, 0);
    for (int i = 0; i < nFrames; i++) {
        const int f = shotStart + i;
        poses[i] = phase->GetObjTrans(cam, f);
        phase->GetObjFOV(cam, f, fovs[i]);
        anamorph[i] = phase->GetObjAnamorphDistance(cam, f);
        Transform key;
        solved[i] = phase->GetObjSolveTrans(cam, f, key, nullptr) == kKeySet && poses[i].IsFinite() &&
                    std::isfinite(fovs[i]) && std::isfinite(anamorph[i]);
    }
    if (!countable) return;
    for (Pint o = 0; o < phase->NObj(); o++) {
        if (phase->GetObjEffCamera(o) != cam || phase->GetSolverMode(o) != kIndividualMocap) continue;
        for (int j = 0; j < phase->NTracker(o); j++)
            observations.push_back(std::make_unique<IndyObs>(phase, phase->Tracker(o, j), this));
    }
}

void IndyCam::BuildCache(double t, IndyCam* ref) {
    cacheValid = 0;
    cacheFrame = -1;
    cacheTime = t;
    const double f = (t - bias) * rate;
    if (InStepWith(ref)) {
        const double k = std::nearbyint(f);
        if (!(k >= 0 && k < nFrames)) return;
        cacheFrame = static_cast<int>(k);
        // No ray from it, but the other cameras' point is still kept there.
        if (!solved[cacheFrame]) return;
        cachePose = poses[cacheFrame];
        cacheFov = fovs[cacheFrame];
        cacheAnamorph = anamorph[cacheFrame];
    } else {
        const double fk = std::floor(f);
        if (!(fk >= -1 && fk <= nFrames - 1) || nFrames < 1) return;
        const int k = static_cast<int>(fk);
        if (k == -1 || k == nFrames - 1) {
            const int i = k < 0 ? 0 : k;
            if (!solved[i]) return;
            cachePose = poses[i];
            cacheFov = fovs[i];
            cacheAnamorph = anamorph[i];
        } else {
            if (!solved[k] || !solved[k + 1]) return;
            const double s = f - k;
            // Rotation: frame k's, then s times the angles of the turn to k + 1.
            const Transform r0 = RotationOf(poses[k]);
            const Transform rel = r0.Inv() * RotationOf(poses[k + 1]);
            Vector angles;
            rel.ToXYZ(angles);
            Transform part;
            part.FromXYZ(angles * s);
            part.NoTrans();
            cachePose = r0 * part;
            const Vector p0 = poses[k].Offset(), p1 = poses[k + 1].Offset();
            cachePose.SetOffset(p0 + (p1 - p0) * s);
            cacheFov = fovs[k] + (fovs[k + 1] - fovs[k]) * s;
            cacheAnamorph = anamorph[k] + (anamorph[k + 1] - anamorph[k]) * s;
        }
    }
    cacheFocal = 1 / std::tan(cacheFov / 2);
    Transform scale;
    scale.SetDiag(Vector(cacheFocal, -cacheFocal * aspect, -1));
    cacheProjection = cachePose.Inv() * scale;
    cacheValid = 1;
}

void IndyCam::Backload(Phase* phase) {
    if (syncMode == 2) phase->SetShotRate(shot, rate);
    if (syncMode == 1 || syncMode == 2) phase->SetShotBiasTime(shot, bias);
}

// ---- IndyGroup ----

double IndyGroup::Eval(double t, IndyCam* ref, double* weightSum) {
    struct Ray {
        IndyObs* obs;
        Vector o, d;
        PoinT sample;
        double w;
    };
    std::vector<Ray> rays;
    rays.reserve(members.size());
    for (IndyObs* m : members) {
        Ray r{m, {}, {}, {}, m->cam->weight};
        if (m->InterRay(t, ref, r.o, r.d, r.sample)) rays.push_back(r);
    }
    if (rays.size() < 2) return 0;

    // Unknowns: the point, then one distance along each ray.
    const int m = static_cast<int>(rays.size()), n = m + 3;
    Matrix A(n, n), b(n, 1), x(n, 1);
    A.Zero();
    b.Zero();
    for (int k = 0; k < m; k++) {
        const Ray& r = rays[k];
        const double d[3] = {r.d.x, r.d.y, r.d.z}, o[3] = {r.o.x, r.o.y, r.o.z};
        const int s = 3 + k;
        for (int i = 0; i < 3; i++) {
            A(i, i) += r.w;
            A(i, s) -= r.w * d[i];
            A(s, i) += r.w * d[i];
            b(i, 0) += r.w * o[i];
        }
        A(s, s) -= r.w;
        b(s, 0) += r.w * Dot(r.d, r.o);
    }
    const bool solved = A.Axb(x, b, -1e-6, nullptr) >= 0;
    const Vector P(x(0, 0), x(1, 0), x(2, 0));

    const int at = ref->cacheFrame;
    if (at >= 0)
        for (IndyObs* mem : members)
            if (mem->cam->InStepWith(ref) && at < mem->cam->nFrames) {
                mem->path[at] = FVectoR(float(P.x), float(P.y), float(P.z));
                mem->pathValid[at] = solved ? 1 : 0;
            }
    if (!solved) return 0;
    double sum = 0;
    for (const Ray& r : rays) sum += r.obs->Eval(P, r.sample, weightSum);
    return sum;
}

void IndyGroup::Backload(Phase* phase) {
    for (IndyObs* m : members) m->Backload(phase);
}

void IndyGroup::ClearErr() {
    for (IndyObs* m : members) m->ClearErr();
}

// ---- Individualize ----

Individualize::Individualize(Phase* p) : phase(p) {
    for (Pint o = 0; o < phase->NObj(); o++) {
        if (!phase->GetObjIsCamera(o)) continue;
        auto c = std::make_unique<IndyCam>(phase, o);
        if (!c->observations.empty()) cams.push_back(std::move(c));
    }
}

Individualize::~Individualize() = default;

void Individualize::CheckSync() {
    for (size_t i = 0; i < cams.size(); i++)
        if (cams[i]->syncMode == 0) {
            std::swap(cams[0], cams[i]);
            return;
        }
    cams[0]->syncMode = 0;
    cams[0]->bias = 0;
}

// The key of the point a tracker sees: where its chain of links ends. Links
// may run from camera to camera (C to B, B to A) rather than all to one
// tracker, and they may close a loop; the group must hold every camera of
// the chain, or a camera that only its neighbour links to is left alone and
// its timing goes unsolved. A loop's key is its lowest tracker.
TkInt Individualize::GroupKey(const IndyObs& obs) const {
    std::vector<TkInt> chain{obs.tracker};
    TkInt next = obs.linkTracker;
    while (next >= 0) {
        const auto seen = std::find(chain.begin(), chain.end(), next);
        if (seen != chain.end()) return *std::min_element(seen, chain.end());
        chain.push_back(next);
        next = IndyLink(phase, next);
    }
    return chain.back();
}

void Individualize::Regroup() {
    groups.clear();
    for (auto& c : cams)
        for (auto& obs : c->observations) {
            const TkInt key = GroupKey(*obs);
            IndyGroup* g = nullptr;
            for (auto& h : groups)
                if (h->key == key) {
                    g = h.get();
                    break;
                }
            if (!g) {
                groups.push_back(std::make_unique<IndyGroup>());
                g = groups.back().get();
                g->key = key;
            }
            g->members.push_back(obs.get());
        }
    std::vector<std::unique_ptr<IndyGroup>> kept;
    for (auto& g : groups)
        if (g->members.size() > 1) kept.push_back(std::move(g));
    groups = std::move(kept);
}

double Individualize::Eval(int refCam, double* weightSum) {
    IndyCam* ref = cams[refCam].get();
    // The paths are this evaluation's: a frame that gets no point now must
    // not keep one from an earlier timing of the search.
    for (auto& g : groups)
        for (IndyObs* m : g->members) std::fill(m->pathValid.begin(), m->pathValid.end(), 0);
    double sum = 0;
    for (int i = 0; i < ref->nFrames; i++) {
        const double t = i * ref->frameTime + ref->bias;
        for (auto& c : cams) c->BuildCache(t, ref);
        for (auto& g : groups) sum += g->Eval(t, ref, weightSum);
    }
    return sum;
}

void Individualize::Backload() {
    for (auto& c : cams) c->Backload(phase);
    phase->SetShotBiasTime(cams[0]->shot, cams[0]->bias);
    for (auto& g : groups) g->Backload(phase);
}

void Individualize::ClearErr() {
    for (auto& g : groups) g->ClearErr();
}

double Individualize::Run(std::atomic<int>*) {
    if (cams.empty()) return -1;
    CheckSync();
    Regroup();
    if (groups.empty()) return -1;

    bool anySync = false;
    for (auto& c : cams) anySync = anySync || c->syncMode == 1 || c->syncMode == 2;
    double sum = 0, weight = 0;
    if (anySync) {
        IndyVarMet search(this);
        search.Optim();
        sum = search.lastSum;
        weight = search.lastWeight;
    } else {
        sum = Eval(0, &weight);
    }
    // No frame saw a point from two cameras (timings that never overlap):
    // there is nothing to report and nothing to write back.
    if (weight == 0) return -1;
    Backload();

    for (auto& c : cams) {
        double e = 0, w = 0;
        for (auto& obs : c->observations) {
            e += obs->errSum;
            w += obs->weightSum;
        }
        // A camera that no point was seen from together with another has no error to report.
        phase->SetSolverSceneError(c->cam, w != 0 ? std::sqrt(e / w) * 0.5 * phase->GetWidth(c->shot) : 0);
    }
    return std::sqrt(sum / weight) * 0.5 * phase->GetWidth(cams[0]->shot);
}

// ---- IndyVarMet ----

int IndyVarMet::Optim() {
    minList.clear();
    maxList.clear();
    std::vector<double> start;
    // Each bias variable's index, its camera's frame time and its centre.
    struct BiasVar {
        size_t index;
        double frame, centre;
    };
    std::vector<BiasVar> biases;
    for (auto& c : individualize->cams) {
        if (c->syncMode == 2) {
            const double n = c->nFrames > 0 ? c->nFrames : 1;
            minList.push_back((n - kSyncMargin) * c->rate / n);
            maxList.push_back((n + kSyncMargin) * c->rate / n);
            start.push_back(c->rate);
        }
        if (c->syncMode == 1 || c->syncMode == 2) {
            // About the stored bias: a shot synchronised before, timed by
            // hand or time shifted since keeps a timing the search can find
            // again (centred on 0 it could not, and a bias more than the
            // margin away was overwritten with the bound). A default bias of
            // 0 searches about time 0.
            const double centre = std::isfinite(c->bias) ? c->bias : 0;
            biases.push_back({start.size(), 1 / c->rate, centre});
            minList.push_back(centre - kSyncMargin / c->rate);
            maxList.push_back(centre + kSyncMargin / c->rate);
            start.push_back(centre);
        }
    }
    const double halfWidth = 0.5 * individualize->phase->GetWidth(individualize->cams[0]->shot);
    hpixSquared = halfWidth > 0 ? halfWidth * halfWidth : 1;
    Setup(static_cast<int>(start.size()));
    for (size_t i = 0; i < start.size(); i++) vars[i] = start[i];
    // The figure is a mean over the frames where a point has two rays, and
    // that set changes where a bias carries a tracker's first or last sample
    // across a whole frame: the figure jumps there, by more than a step of
    // the search can cross, and a search from its start stops at such a jump short
    // of an offset well inside the bounds. So each bias starts at the best of
    // a scan between whole frames about its centre (the centre kept on a
    // tie), camera by camera; a figure that is no number (no point seen
    // twice) is beaten by any other.
    for (const auto& [i, frame, centre] : biases) {
        double best = FOM(), at = vars[i];
        for (int k = -kScanSteps; k < kScanSteps; k++) {
            vars[i] = centre + (k + 0.5) * kScanStep * frame;
            const double f = FOM();
            if (f < best || (std::isnan(best) && !std::isnan(f))) {
                best = f;
                at = vars[i];
            }
        }
        vars[i] = at;
    }
    const int result = Optimize();
    individualize->ClearErr();
    FOM();
    return result;
}

double IndyVarMet::FOM() {
    // The search itself does not keep to the bounds; the cameras do.
    auto bounded = [&](int i) { return std::clamp(vars[i], minList[i], maxList[i]); };
    int v = 0;
    for (auto& c : individualize->cams) {
        if (c->syncMode == 2) {
            c->rate = bounded(v++);
            c->frameTime = 1 / c->rate;
        }
        if (c->syncMode == 1 || c->syncMode == 2) c->bias = bounded(v++);
    }
    lastWeight = 0;
    lastSum = individualize->Eval(0, &lastWeight);
    // In hpix squared: the search's convergence tests compare the gradient
    // with max(figure, 1), and squared normalised errors (1e-6 and below)
    // would end it long before the timing is found.
    return lastSum / lastWeight * hpixSquared;
}
