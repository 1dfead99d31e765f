// Start-frame selection: a pair of frames inside an object's solver range
// with real perspective change between them and many trackers common to
// both. Perspective is measured by how badly an affine map fitted to the
// trackers of one frame predicts them in the other: rotation and shallow
// depth leave the two point sets nearly affinely related, parallax does not.

#include <algorithm>
#include <cmath>

#include "engine/phases/phase.h"
#include "engine/prefs/config_db.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/numerics/cross_predict.h"

namespace {

// These are attribute numbers, not threshold values: AutoFrameSelect picks one by the kind of
// solve and reads the object's own threshold through it.
enum : int {
    kObjStartNormalThres = 125,
    kObjStartTripodThres = 126,
    kObjStart360VRThres = 127,
};

// Packs a four-character key into an int with the first character in the top byte. The array size
// of five counts the terminator, so a literal of another length does not compile. The unsigned
// casts stop a character above 127 from spreading its sign bit over the others.
constexpr int Code(const char (&s)[5]) {
    return (static_cast<unsigned char>(s[0]) << 24) | (static_cast<unsigned char>(s[1]) << 16) |
           (static_cast<unsigned char>(s[2]) << 8) | static_cast<unsigned char>(s[3]);
}

// A solver configuration value, or its built-in value where the
// configuration does not hold it.
int ConfI(int conf, const char (&param)[5], int builtin) {
    return config.Contains(conf, Code(param)) ? config.GetI(conf, Code(param)) : builtin;
}
double ConfD(int conf, const char (&param)[5], double builtin) {
    return config.Contains(conf, Code(param)) ? config.GetD(conf, Code(param)) : builtin;
}

// A sample of zero weight counts as not seen. A frame outside the trace gives false as well, so
// callers may pass an index they have not checked.
bool Seen(const PtTrace* t, int frame) {
    return frame >= 0 && frame < t->nframe && t->samples[frame].weight != 0;
}

}  // namespace

int Crank::CommonTrackers(int obj, int a, int b) {
    int n = 0;
    for (const PtTrace* t : object[obj]->pt)
        if (Seen(t, a) && Seen(t, b)) n++;
    return n;
}

int Crank::ActiveTrackers(int obj, int frame) {
    int n = 0;
    for (const PtTrace* t : object[obj]->pt)
        if (Seen(t, frame)) n++;
    return n;
}

// Fits one affine map to the shared trackers by least squares and returns the size of the misses.
// A negative result means that no error could be measured; count still tells how many trackers
// were shared, and DetermineOtherFrame uses both.
double Crank::CrossPredict(int obj, int from, int to, CrossPredictCache* cache, int& count) {
    ObjTrace* o = object[obj];
    if (o->lens->isVR) return VRCrossPredict(obj, from, to, cache, count);
    count = 0;
    const int nt = o->pt.Count();
    if (nt == 0) return -1;
    cache->A.DimAtLeast(2 * static_cast<int64_t>(nt), 6);
    cache->b.DimAtLeast(2 * static_cast<int64_t>(nt), 1);
    cache->x.DimAtLeast(6, 1);
    // A row fills just three of its six columns, and the cache still holds numbers from the
    // previous frame pair, so the other three must be cleared.
    cache->A.Zero();
    // Both sides of the vertical equation are divided by the aspect, which weighs vertical misses
    // in horizontal units: at an aspect of 2, a miss of 0.02 in y counts as 0.01.
    const double ia = 1 / o->lens->aspect;
    int rows = 0;
    for (const PtTrace* t : o->pt) {
        if (!Seen(t, from) || !Seen(t, to)) continue;
        const PtSample& p = t->samples[from];
        const PtSample& q = t->samples[to];
        double* r0 = &cache->A(rows, 0);
        r0[0] = p.x, r0[1] = p.y, r0[2] = 1;
        cache->b.data[rows++] = q.x;
        double* r1 = &cache->A(rows, 0);
        r1[3] = p.x * ia, r1[4] = p.y * ia, r1[5] = ia;
        cache->b.data[rows++] = q.y * ia;
    }
    count = rows / 2;
    cache->A.Reshape(rows, 6);
    cache->b.Reshape(rows, 1);
    // Six unknowns need more than six rows to leave a miss to measure. Three trackers give 6 rows,
    // which the map can fit exactly, and return -4.
    if (rows <= 6) return -(count + 1);
    if (cache->A.Axb(cache->x, cache->b, -1e-6, nullptr) != 0) return -5;
    cache->b.MulDec(cache->A, cache->x);
    double ss = 0;
    for (int i = 0; i < rows; i++) ss += cache->b.data[i] * cache->b.data[i];
    // The misses are averaged over the spare rows, and the 2 turns a per-coordinate figure into
    // one per tracker. With 12 trackers there are 24 rows and 18 spare; a squared sum of 0.0009
    // gives sqrt(0.0018 / 18) = 0.01.
    return std::sqrt(2 * ss / (rows - 6));
}

// Walks from one frame in one direction and stops at the first partner whose error passes the
// threshold, so the result is the nearest good frame, not the best one. On failure other keeps the
// caller's value.
int Crank::DetermineOtherFrame(int obj, int direction, int mask, double threshold, const uint8_t* held,
                               CrossPredictCache& cache, int from, int& other, int& count) {
    ObjTrace* o = object[obj];
    const int n = o->nframe;
    int best = -1;
    double bestError = 0;
    bool ranged = false;
    int rangeFirst = 0, rangeLast = 0;
    int c = 0;
    count = 0;
    for (int f = from + direction; f >= 0 && f < n && !PleaseCancel(); f += direction) {
        if (held && held[f]) continue;
        // A mask of 7 switches this test off. Otherwise a frame is passed over unless its MustNail
        // result together with from equals the caller's mask.
        if (mask != 7 && MustNail(obj, from, f, nullptr) != mask) continue;
        const double e = CrossPredict(obj, from, f, &cache, c);
        // Past the span of the trackers seen on from no partner can share
        // a tracker with it.
        if (c == 0) {
            // The range is fetched once per walk, and not before some frame shares nothing. A gap
            // inside the range does not end the walk, since later frames may share trackers again.
            if (!ranged) {
                o->UnifiedRange(from, rangeFirst, rangeLast);
                ranged = true;
            }
            if ((direction < 0 && f < rangeFirst) || (direction > 0 && f > rangeLast)) break;
        }
        if (e < 0) continue;
        if (e > threshold) {
            other = f;
            count = c;
            return 1;
        }
        // An error of exactly zero cannot beat the initial bestError, so the second branch lets
        // such a frame stand in if it shares at least two trackers.
        if (e > bestError) {
            best = f;
            bestError = e;
        } else if (best < 0 && c > 1) {
            best = f;
        }
    }
    if (o->tripod && best >= 0) {
        other = best;
        count = c;
        return 1;
    }
    count = 0;
    return 0;
}

// Fallback for a shot without enough perspective: takes an early window with mndf frames between
// its ends and stretches it while enough trackers last. start and end are overwritten even when it
// returns 0.
int Crank::PickSomething(int obj, int& start, int& end) {
    ObjTrace* o = object[obj];
    const int conf = Code("afsl");
    const int mndf = ConfI(conf, "mndf", 10);
    const int mnct = ConfI(conf, "mnct", 12);
    const double mntf = ConfD(conf, "mntf", 0.66);
    const int mxfm = ConfI(conf, "mxfm", 120);
    const int n = o->nframe;
    const uint8_t* held = (!o->tripod && !o->at_hold.empty()) ? o->at_hold.data() : nullptr;

    start = 0;
    end = mndf;
    // Both ends slide together until neither is on a held frame, so their distance stays mndf.
    if (held) {
        while (end < n && (held[start] || held[end])) start++, end++;
        if (end >= n) return 0;
    }
    if (end >= n || end < 0) return 0;
    const int common = CommonTrackers(obj, start, end);
    // The fraction comes from a configuration file: the need is judged in
    // doubles, so that one past the int range (or no number, which no count
    // meets) never reaches the conversion.
    const double wanted = std::max(std::nearbyint(mntf * common), double(mnct));
    // With the built-in values, 20 common trackers need max(13, 12) = 13 and 15 need max(10, 12) =
    // 12, while 11 fall short of 12 and the pick fails.
    if (!(wanted <= common)) return 0;
    const int need = static_cast<int>(wanted);
    // The limit bounds the end index itself, not its distance from start: with 300 frames and mxfm
    // 120, stretching goes no further than index 119.
    const int limit = mxfm < n ? mxfm : n;
    int e = end + 1;
    for (; e < limit; e++)
        if ((held && held[e]) || CommonTrackers(obj, start, e) < need) break;
    if (e > end + 1 || e < limit) end = e - 1;

    phase->SetSolverStartFrame(o->obj, o->realFrame[start]);
    phase->SetSolverEndFrame(o->obj, o->realFrame[end]);
    if (CvxI* app = Engine()) app->startLittlePerspective = 1;
    RString name;
    phase->GetObjName(o->obj, name);
    CrankMessage("%s: Little perspective in shot but proceeding anyway. See FAQs",
                 static_cast<const char*>(name));
    CrankMessage("%s: Consider setting start/end frames directly.", static_cast<const char*>(name));
    if (phase->GetWantConstraints())
        CrankMessage("%s: Or, turn off Constrain and solve that way first.", static_cast<const char*>(name));
    return 1;
}

int Crank::AutoFrameSelect(int obj, int& start, int& end) {
    ObjTrace* o = object[obj];
    const int n = o->nframe;
    const Pint po = o->obj;
    const int startAuto = phase->GetSolverStartAuto(po);
    const int endAuto = phase->GetSolverEndAuto(po);
    // The phase stores shot frame numbers, while the search works on indexes into the solver
    // range. A stored frame outside that range falls back to the first or last index.
    start = o->lens->FindReal(phase->GetSolverStartFrame(po));
    end = o->lens->FindReal(phase->GetSolverEndFrame(po));
    if (start < 0 || start >= n) start = 0;
    if (end < 0 || end >= n) end = n - 1;
    if (!startAuto && !endAuto) return 1;

    const uint8_t* held = (!o->tripod && !o->at_hold.empty()) ? o->at_hold.data() : nullptr;
    // Taken without naming frames, as the reference that each candidate pair is compared with in
    // DetermineOtherFrame.
    const int mask = MustNail(obj, -1, -1, nullptr);
    CvxI* app = phase->engine;
    const int attr = o->lens->isVR ? kObjStart360VRThres
                     : o->tripod   ? kObjStartTripodThres
                                   : kObjStartNormalThres;
    const double threshold = app->GetD(kClassObject, po, attr);
    CrossPredictCache cache;
    int count = 0;

    // An end set by the user stays put, and the start is searched backwards from it.
    if (!endAuto) {
        int other = start;
        if (!DetermineOtherFrame(obj, -1, mask, threshold, held, cache, end, other, count)) return 0;
        start = other;
        phase->SetSolverStartFrame(po, o->realFrame[start]);
        return 1;
    }
    if (!startAuto) {
        int other = end;
        if (!DetermineOtherFrame(obj, 1, mask, threshold, held, cache, start, other, count)) return 0;
        end = other;
        phase->SetSolverEndFrame(po, o->realFrame[end]);
        return 1;
    }

    if (n < 2) return 0;
    // Spreads the trial starts over the range: 240 frames give a step of 20 and 12 starts, 1200
    // give a step of 50 and 24 starts, and short ranges try each frame.
    const int step = n >= 1000 ? n / 24 : n >= 12 ? n / 12 : 1;
    int bestCount = 0, bestStart = -1, bestEnd = -1;
    for (int s0 = 0; s0 < n; s0 += step) {
        int s = s0;
        if (held) {
            // A start on a held frame moves back to the nearest free one, by at most one step. If
            // none is free there, this start is dropped.
            const int low = s0 - step > 0 ? s0 - step : 0;
            while (s >= low && held[s]) s--;
            if (s < low) continue;
        }
        int other = 0;
        // The largest count wins; on a tie the earlier start stays.
        if (DetermineOtherFrame(obj, 1, mask, threshold, held, cache, s, other, count) && count > bestCount) {
            bestCount = count;
            bestStart = s;
            bestEnd = other;
        }
    }
    if (bestStart >= 0) {
        start = bestStart;
        end = bestEnd;
        phase->SetSolverStartFrame(po, o->realFrame[start]);
        phase->SetSolverEndFrame(po, o->realFrame[end]);
        return 1;
    }
    if (o->tripod) return 0;
    return PickSomething(obj, start, end);
}
