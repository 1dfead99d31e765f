#include "engine/autotrack/linkage.h"

#include <algorithm>
#include <cmath>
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

namespace {
int RelinkOffTheMap(CvxI& app, ShInt a, const std::vector<int>& frames);
}  // namespace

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
    // Frames before 0 hold nothing to link, and a store path with a negative
    // frame ends at the shot's whole per-frame attribute.
    if (last < 0) return 1;
    first = std::max(first, 0);
    if (a == c) {
        app.ClearShotAvgImgVel(a, first, last);
        for (Pint o = 0; o < app.NObj(); o++)
            if (app.GetObjShot(o) == a) app.ClearObjMotEst(o, first, last);
    } else {
        app.SetShotCrossBlipIndex(a, last, nullptr, 0);
        app.SetShotCrossBlipIndex(c, last, nullptr, 0);
    }
    app.progressBias.store(app.GetShotEffBiasFrame(a), std::memory_order_relaxed);

    std::vector<int> frames;
    for (int f = first; f <= last; f++) {
        if (app.GetShotSkipFrame(a, f)) continue;
        if (a != c && app.GetShotSkipFrame(c, f)) continue;
        frames.push_back(f);
    }

    if (task_server && task_server->Threads() > 0 && first < last) {
        LinkageTask task(&app, a, c);
        task.frames = frames;
        const int n = int(task.frames.size());
        task.pass = 0;
        task_server->Run(&task, 0, (n + 1) / 2, 1);
        task.pass = 1;
        task_server->Run(&task, 0, n / 2, 1);
        // Tasks that saw the stop passed over their frames: the run is incomplete.
        if (task.cancelled.load()) return 0;
    } else {
        // One neighbourhood's storage for every pair, as each pool worker has.
        LinkageCache cache;
        for (int f = first;; f++) {
            app.progressFrame.store(f, std::memory_order_relaxed);
            Linkage(a, f, c, &cache);
            if (app.progressStop.load(std::memory_order_relaxed)) return 0;
            if (f >= last) break;
        }
    }

    const int mode = app.GetShotMotEstMode(a);
    if (a == c && (mode == 2 || mode == 3)) return RelinkOffTheMap(app, a, frames);
    return 1;
}

// ---- One frame pair ----

namespace {

// Side P's blips whose last step left the map of that step: they are looked
// for where that step takes them, not where the pair's map does. Entry i of
// each array belongs to blip i of the previous frame.
struct OwnSteps {
    std::vector<unsigned char> use;
    std::vector<FPoint> step;
};

// A blip whose last step missed that step's map by more than this share of
// the match radius does not move as the map says (a spot that stands still
// over a texture the map follows): the next frame is searched along its own
// step. Where the map does describe the motion it predicts to under a
// twentieth of the radius.
constexpr double kOffMapShare = 0.25;

// A grid point of the map is borne out by this many links through it.
constexpr int kBorneLinks = 8;

// Where no neighbourhood query finds an entry: outside the image, in no cell.
const FPoint kNowhere(3.0f, 3.0f);

// Links, among the blips the pair's prediction left unlinked on both sides,
// those that are each other's nearest partner where they stand, within a
// quarter of the match radius and clearly nearer than any runner-up. Only
// where the map moves a blip by more than twice that reach, so that this
// search finds nothing the map's own could, and only at grid points that the
// pair's links bear out (a grid point whose match went wrong moves its
// blips anywhere). A blip that stands still over a texture the map follows
// is looked for among the texture's blips, where a nearer one usually wins
// or leaves it unlinked; the link found here starts the chain that the
// own-step pass then follows. Links the prediction made stay as they are.
void SeedWhereTheyStand(const std::vector<Blip>& bp, const std::vector<Blip>& bf, const FPoint* raw,
                        int* forward, int* backward, const ArealMap& map, double radius, double margin,
                        int width, int height, double aspect, LinkageCache* cache, std::vector<float>& dx,
                        std::vector<float>& dy) {
    const int nP = int(bp.size()), nF = int(bf.size());
    const double reach = kOffMapShare * radius;
    // The map is trusted where it is borne out: links of the pair through a
    // grid point that went where its displacement says.
    int borne[kArealMaxPoints] = {};
    for (int i = 0; i < nP; i++) {
        const int j = forward[i], g = map.PointAt(raw[i]);
        if (j < 0 || g < 0) continue;
        const double ex = bf[j].uv.x - raw[i].x - map.disp[g].x,
                     ey = (bf[j].uv.y - raw[i].y - map.disp[g].y) / aspect;
        if (ex * ex + ey * ey <= reach * reach) borne[g]++;
    }
    // The blips to look for where they stand.
    std::vector<int> standing;
    for (int i = 0; i < nP; i++) {
        if (forward[i] >= 0) continue;
        const int g = map.PointAt(raw[i]);
        if (g < 0 || borne[g] < kBorneLinks) continue;
        const double mx = map.disp[g].x, my = map.disp[g].y / aspect;
        if (mx * mx + my * my > 4 * reach * reach) standing.push_back(i);
    }
    if (standing.empty()) return;
    Neighborhood stillP(nP, width, height, aspect, cache ? cache->previousSide : nullptr);
    Neighborhood stillF(nF, width, height, aspect, cache ? cache->followingSide : nullptr);
    for (int i = 0; i < nP; i++) stillP.Add(bp[i].type, bp[i].obj, forward[i] < 0 ? raw[i] : kNowhere);
    for (int j = 0; j < nF; j++) stillF.Add(bf[j].type, bf[j].obj, backward[j] < 0 ? bf[j].uv : kNowhere);
    int idx[2], back[2];
    double d[2], e[2];
    for (const int i : standing) {
        int n = stillF.Nearest(reach, bp[i].type, bp[i].obj, raw[i], idx, d, 2);
        if (n == 0 || (n == 2 && d[1] - d[0] < margin)) continue;
        const int j = idx[0];
        n = stillP.Nearest(reach, bf[j].type, bf[j].obj, bf[j].uv, back, e, 2);
        if (n == 0 || (n == 2 && e[1] - e[0] < margin) || back[0] != i) continue;
        forward[i] = j;
        backward[j] = i;
        dx.push_back(bf[j].uv.x - raw[i].x);
        dy.push_back(bf[j].uv.y - raw[i].y);
    }
    if (cache) {
        stillP.Take(cache->previousSide);
        stillF.Take(cache->followingSide);
    }
}

int LinkPair(CvxI& app, ShInt a, int frame, ShInt c, LinkageCache* cache, const OwnSteps* own) {
    if (frame < app.GetShotStart(a) || frame > app.GetShotEnd(a)) return 0;
    const int p = a != c ? frame : app.SkipPast(a, frame, -1);
    if (p < 0) return 0;

    const int nP = app.NBlip(a, p), nF = app.NBlip(c, frame);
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
    ArealMap map = NoArealMap();
    bool mapped = false;
    if (mode == 2 || mode == 3) {
        if (a == c)
            app.GetShotArealMap(a, frame, &map);
        else
            app.GetShotCrossMap(a, frame, &map);
        mapped = map.sourceFrame == p;
        for (int i = 0; i < nP; i++) {
            raw[i] = bp[i].uv;
            FPoint at = mapped ? map.Predict(bp[i].uv) : bp[i].uv;
            if (mapped && own && own->use[i])
                at = FPoint(bp[i].uv.x + own->step[i].x, bp[i].uv.y + own->step[i].y);
            hoodP.Add(bp[i].type, bp[i].obj, at);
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
    if (cache) {
        hoodP.Take(cache->previousSide);
        hoodF.Take(cache->followingSide);
    }
    if (mapped && a == c)
        SeedWhereTheyStand(bp, bf, raw.data(), forward, backward, map, radius, margin, width, height, aspect,
                           cache, dx, dy);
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

    return links;
}

// Whether a frame's blips are those of the frame before, each where it
// stood: the frame shown again, as a pulldown repeats one (detection on the
// same pixels finds the same list).
bool ShownAgain(const std::vector<Blip>& before, const std::vector<Blip>& now) {
    if (now.empty() || now.size() != before.size()) return false;
    for (size_t i = 0; i < now.size(); i++)
        if (now[i].type != before[i].type || now[i].uv.x != before[i].uv.x || now[i].uv.y != before[i].uv.y)
            return false;
    return true;
}

// A blip keeps the step it took before frames shown again, up to a frame
// shown three times (2:3 pulldown): the stop says nothing of its motion.
constexpr int kMostStops = 2;

// Links again, frame after frame in order, each pair whose previous frame
// holds a blip whose last step left its map; the previous frame's links are
// then final, so the result is the same on any worker count. 0 when the stop
// flag ended the pass.
int RelinkOffTheMap(CvxI& app, ShInt a, const std::vector<int>& frames) {
    const double aspect = app.GetShotAspect(a);
    std::vector<Blip> before, previous, following;
    OwnSteps own;
    // The own steps of the blips of frame carriedFrame, and the frames shown
    // again since each was taken.
    OwnSteps carried;
    std::vector<int> stops, carriedStops;
    int carriedFrame = -1;
    LinkageCache cache;
    for (const int f : frames) {
        if (app.progressStop.load(std::memory_order_relaxed)) return 0;
        if (f < app.GetShotStart(a) || f > app.GetShotEnd(a)) continue;
        const int p = app.SkipPast(a, f, -1);
        const int pp = p >= 0 ? app.SkipPast(a, p, -1) : -1;
        if (pp < 0) continue;
        ArealMap now = NoArealMap(), last = NoArealMap();
        app.GetShotArealMap(a, f, &now);
        app.GetShotArealMap(a, p, &last);
        if (now.sourceFrame != p || last.sourceFrame != pp) continue;
        const int nP = app.NBlip(a, p), nPP = app.NBlip(a, pp);
        ReadBlips(app, a, p, nP, previous);
        ReadBlips(app, a, pp, nPP, before);
        const double limit = kOffMapShare * app.GetShotSmallBlipMatch(a);
        own.use.assign(size_t(nP), 0);
        own.step.assign(size_t(nP), FPoint(0, 0));
        stops.assign(size_t(nP), 0);
        // Frame p shown again: its blips' last step is the stop, and the one
        // before it is what they are followed along.
        const bool repeated = carriedFrame == pp && ShownAgain(before, previous);
        int off = 0;
        for (int i = 0; i < nP; i++) {
            const int k = previous[i].previous;
            if (k < 0 || k >= nPP) continue;
            const FPoint from = before[k].uv, to = previous[i].uv;
            if (repeated && to.x == from.x && to.y == from.y) {
                if (carried.use[size_t(k)] && carriedStops[size_t(k)] < kMostStops) {
                    own.use[i] = 1;
                    own.step[i] = carried.step[size_t(k)];
                    stops[i] = carriedStops[size_t(k)] + 1;
                    off++;
                }
                continue;
            }
            const FPoint mapped = last.Predict(from);
            const double dx = to.x - mapped.x, dy = (to.y - mapped.y) / aspect;
            // Not finite: no step to follow.
            if (!(dx * dx + dy * dy > limit * limit) || !std::isfinite(dx) || !std::isfinite(dy)) continue;
            own.use[i] = 1;
            own.step[i] = FPoint(to.x - from.x, to.y - from.y);
            off++;
        }
        std::swap(carried, own);
        std::swap(carriedStops, stops);
        carriedFrame = p;
        // Every blip followed its map: the pair's links stand as they are.
        if (off == 0) continue;
        // Frame f shown again: every blip stands where it stood, which is
        // where the map's links found it, not along its step.
        ReadBlips(app, a, f, app.NBlip(a, f), following);
        if (ShownAgain(previous, following)) continue;
        app.progressFrame.store(f, std::memory_order_relaxed);
        LinkPair(app, a, f, a, &cache, &carried);
    }
    return 1;
}

}  // namespace

int BlipAccess::Linkage(ShInt a, int frame, ShInt c, LinkageCache* cache) {
    return LinkPair(App(), a, frame, c, cache, nullptr);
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
