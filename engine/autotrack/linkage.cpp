#include "engine/autotrack/linkage.h"

#include <algorithm>
#include <cstring>

#include "engine/autotrack/areal_map.h"
#include "engine/autotrack/blip_access.h"
#include "engine/autotrack/coarse.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Store transaction state of a whole-tree transaction (undo recording suspended).
constexpr int kWholeTreeTransaction = 2;

// The frame's list copied out of the store; empty without a list.
void ReadBlips(CvxI& app, ShInt s, int frame, int n, std::vector<Blip>& out) {
    out.resize(n);
    if (n == 0) return;
    const void* p = app.GetQuickListPtr(kTypeBlip, kBlipLength, kClassBlip, s, frame, 0);
    if (p) {
        std::memcpy(out.data(), p, size_t(n) * sizeof(Blip));
        return;
    }
    for (int i = 0; i < n; i++) {
        out[i] = DefaultBlip();
        app.GetBlip(s, frame, i, out[i]);
    }
}

// Trimmed mean: a quarter of the values go at each end from 8 values on.
double TrimmedMean(std::vector<float>& v) {
    const int n = int(v.size());
    if (n == 0) return 0;
    std::sort(v.begin(), v.end());
    const int m = n >= 8 ? n / 4 : 0;
    double sum = 0;
    for (int i = m; i < n - m; i++) sum += v[i];
    return sum / (n - 2 * m);
}

// Writes one link field of every blip of a frame's list: directly into the
// stored list inside a whole-tree transaction, else by a recorded replacement.
void StoreLinks(CvxI& app, ShInt s, int frame, const std::vector<Blip>& blips, const int* links,
                bool following) {
    const int n = int(blips.size());
    // Nothing to write: the slot stays as it is (and no shared table grows).
    if (n == 0) return;
    if (app.transState == kWholeTreeTransaction) {
        Blip* stored = static_cast<Blip*>(app.GetQuickListPtr(kTypeBlip, kBlipLength, kClassBlip, s, frame, 0));
        if (!stored) return;
        for (int i = 0; i < n; i++) (following ? stored[i].following : stored[i].previous) = links[i];
        return;
    }
    ListHdr* list = BlipAccess::BlankBlipList(n);
    if (!list) return;
    for (int i = 0; i < n; i++) {
        Blip b = blips[i];
        (following ? b.following : b.previous) = links[i];
        std::memcpy(list->Elem(i), &b, sizeof b);
    }
    app.ReplaceBlipList(s, frame, list);
}

}  // namespace

// ---- LinkageCache ----

LinkageCache::LinkageCache() : previousSide(new NeighborCache), followingSide(new NeighborCache) {}

LinkageCache::~LinkageCache() {
    delete previousSide;
    delete followingSide;
}

// ---- LinkageTask ----

LinkageTask::LinkageTask(CvxI* application, ShInt sa, ShInt sc) : app(application), a(sa), c(sc) {
    // Slots come from the pool in use, which need not be the last one built.
    int n = std::max(ParallelServer::numThreads(), 1);
    if (task_server && task_server->Threads() > n) n = task_server->Threads();
    for (int i = 0; i < n; i++) caches.push_back(new LinkageCache);
}

LinkageTask::~LinkageTask() {
    for (LinkageCache* cache : caches) delete cache;
}

void LinkageTask::Run(int start, int count, int thread) {
    for (int i = start; i < start + count; i++) {
        if (app->progressStop.load(std::memory_order_relaxed)) {
            cancelled.store(1, std::memory_order_relaxed);
            continue;
        }
        const int frame = frames[pass + 2 * i];
        app->progressFrame.store(frame, std::memory_order_relaxed);
        app->Linkage(a, frame, c, caches[thread]);
    }
}

// ---- Range linking ----

int BlipAccess::LinkageInRange(ShInt shot, int first, int last) {
    const CvxI& app = App();
    if (app.InStereoShot(shot)) {
        const ShInt L = app.StereoLeftShot(shot);
        const ShInt R = app.StereoRightShot(L);
        // A stopped pass ends the run: the later passes would only see the stop too.
        if (!Link1InRange(L, L, first, last)) return 0;
        if (!Link1InRange(R, R, first, last)) return 0;
        return Link1InRange(L, R, first, last);
    }
    return Link1InRange(shot, shot, first, last);
}

int BlipAccess::Link1InRange(ShInt a, ShInt c, int first, int last) {
    CvxI& app = App();
    if (a == c) {
        app.ClearShotAvgImgVel(a, first, last);
        for (Pint o = 0; o < app.NObj(); o++)
            if (app.GetObjShot(o) == a) app.ClearObjMotEst(o, first, last);
    } else {
        app.SetShotCrossBlipIndex(a, last, nullptr, 0);
        app.SetShotCrossBlipIndex(c, last, nullptr, 0);
    }
    app.progressBias.store(app.GetShotEffBiasFrame(a), std::memory_order_relaxed);

    if (task_server && task_server->Threads() > 0 && first < last) {
        LinkageTask task(&app, a, c);
        for (int f = first; f <= last; f++) {
            if (app.GetShotSkipFrame(a, f)) continue;
            if (a != c && app.GetShotSkipFrame(c, f)) continue;
            task.frames.push_back(f);
        }
        const int n = int(task.frames.size());
        task.pass = 0;
        task_server->Run(&task, 0, (n + 1) / 2, 1);
        task.pass = 1;
        task_server->Run(&task, 0, n / 2, 1);
        // Tasks that saw the stop passed over their frames: the run is incomplete.
        return task.cancelled.load() ? 0 : 1;
    }

    for (int f = first;; f++) {
        app.progressFrame.store(f, std::memory_order_relaxed);
        Linkage(a, f, c, nullptr);
        if (app.progressStop.load(std::memory_order_relaxed)) return 0;
        if (f >= last) return 1;
    }
}

// ---- One frame pair ----

int BlipAccess::Linkage(ShInt a, int frame, ShInt c, LinkageCache* cache) {
    CvxI& app = App();
    if (frame < app.GetShotStart(a) || frame > app.GetShotEnd(a)) return 0;
    const int p = a != c ? frame : app.SkipPast(a, frame, -1);
    if (p < 0) return 0;

    const int nP = NBlip(a, p), nF = NBlip(c, frame);
    std::vector<int> ownForward, ownBackward;
    std::vector<FPoint> ownRaw;
    std::vector<int>& fwdBuf = cache ? cache->forward : ownForward;
    std::vector<int>& bwdBuf = cache ? cache->backward : ownBackward;
    std::vector<FPoint>& raw = cache ? cache->raw : ownRaw;
    if (int(fwdBuf.size()) < nP) fwdBuf.resize(size_t(nP) + (cache ? LinkageCache::kLinkSlack : 0));
    if (int(bwdBuf.size()) < nF) bwdBuf.resize(size_t(nF) + (cache ? LinkageCache::kLinkSlack : 0));
    if (int(raw.size()) < nP) raw.resize(nP);
    int* forward = fwdBuf.data();
    int* backward = bwdBuf.data();
    std::fill(forward, forward + nP, -1);
    std::fill(backward, backward + nF, -1);

    std::vector<Blip> bp, bf;
    ReadBlips(app, a, p, nP, bp);
    ReadBlips(app, c, frame, nF, bf);

    const double radius = app.GetShotSmallBlipMatch(a);
    const double margin = app.GetShotSmallBlipMargin(a);
    const int width = app.GetWidth(a), height = app.GetHeight(a);
    const double aspect = app.GetShotAspect(a);
    Neighborhood hoodP(nP, width, height, aspect, cache ? cache->previousSide : nullptr);
    Neighborhood hoodF(nF, width, height, aspect, cache ? cache->followingSide : nullptr);

    const int mode = app.GetShotMotEstMode(a);
    if (mode == 2 || mode == 3) {
        ArealMap map = NoArealMap();
        if (a == c)
            app.GetShotArealMap(a, frame, &map);
        else
            app.GetShotCrossMap(a, frame, &map);
        for (int i = 0; i < nP; i++) {
            raw[i] = bp[i].uv;
            hoodP.Add(bp[i].type, bp[i].obj, map.sourceFrame == p ? map.Predict(bp[i].uv) : bp[i].uv);
        }
    } else if (mode == 1) {
        const int nObj = app.NObj();
        std::vector<CoarseCoef> est(nObj);
        for (int j = 0; j < nObj; j++) {
            std::memset(&est[j], 0, sizeof est[j]);
            if (a != c || app.GetObjShot(j) != a) continue;
            Coarse coarse(&app);
            coarse.Analyze(a, j, p, frame);
            est[j] = coarse.coef;
            app.SetObjMotEst(j, frame, est[j]);
        }
        for (int i = 0; i < nP; i++) {
            raw[i] = bp[i].uv;
            const int o = bp[i].obj;
            hoodP.Add(bp[i].type, o, o >= 0 && o < nObj ? est[o].Apply(bp[i].uv) : bp[i].uv);
        }
    } else {
        for (int i = 0; i < nP; i++) {
            raw[i] = bp[i].uv;
            hoodP.Add(bp[i].type, bp[i].obj, bp[i].uv);
        }
    }

    std::vector<int> left;
    if (a != c) {
        const int nObj = app.NObj();
        left.resize(nObj);
        for (int o = 0; o < nObj; o++) {
            const Pint l = app.StereoLeft(o);
            left[o] = l >= 0 ? l : o;
        }
    }
    for (int j = 0; j < nF; j++) {
        int o = bf[j].obj;
        if (a != c && o >= 0 && o < int(left.size())) o = left[o];
        hoodF.Add(bf[j].type, o, bf[j].uv);
    }

    std::vector<float> dx, dy;
    int idx[2], back[2];
    double d[2], e[2];
    for (int i = 0; i < nP; i++) {
        const NeighborEntry& P = hoodP.Entry(i);
        const int pType = int16_t(P.typeObj & 0xFFFF), pObj = int16_t(uint32_t(P.typeObj) >> 16);
        const FPoint pPos(P.u, P.v);
        int n = hoodF.Nearest(radius, pType, pObj, pPos, idx, d, 2);
        if (n == 0 || (n == 2 && d[1] - d[0] < margin)) continue;
        const int j = idx[0];
        const NeighborEntry& F = hoodF.Entry(j);
        const int fType = int16_t(F.typeObj & 0xFFFF), fObj = int16_t(uint32_t(F.typeObj) >> 16);
        n = hoodP.Nearest(radius, fType, fObj, FPoint(F.u, F.v), back, e, 2);
        if (n == 0 || (n == 2 && e[1] - e[0] < margin) || back[0] != i) continue;
        forward[i] = j;
        backward[j] = i;
        dx.push_back(F.u - raw[i].x);
        dy.push_back(F.v - raw[i].y);
    }
    const int links = int(dx.size());
    const PoinT velocity(TrimmedMean(dx), TrimmedMean(dy));

    if (a == c) {
        StoreLinks(app, a, p, bp, forward, true);
        StoreLinks(app, a, frame, bf, backward, false);
        app.SetShotAvgImgVel(a, frame, velocity);
    } else {
        app.SetShotCrossBlipIndex(a, p, forward, nP);
        app.SetShotCrossBlipIndex(c, frame, backward, nF);
    }

    if (cache) {
        hoodP.Take(cache->previousSide);
        hoodF.Take(cache->followingSide);
    }
    return links;
}

void BlipAccess::UnlinkBlips(ShInt shot, int frame) {
    const int n = NBlip(shot, frame);
    for (int i = 0; i < n; i++) {
        Blip b = DefaultBlip();
        GetBlip(shot, frame, i, b);
        b.previous = -1;
        b.following = -1;
        SetBlip(shot, frame, i, b);
    }
}
