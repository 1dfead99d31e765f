// The frame half of the growth loop: posing an object on further frames from
// its solved trackers, walking out of the run of posed frames (or, for a
// survey of stills, picking the best-covered unposed frames).

#include <algorithm>
#include <vector>

#include "engine/solver/driver/crank.h"
#include "engine/solver/driver/grow_settings.h"
#include "engine/solver/driver/lens_trace.h"
#include "engine/solver/driver/obj_trace.h"

using grow::HoldMark;
using grow::Observed;

// Poses further frames of one object and returns how many it added, listing their real frame
// numbers in justAddedFrm. For a shot, GrowSeed finds the run of posed frames around the first
// usable one, and GrowThisWay walks out of it, forward and then backward, on one shared budget.
// For a survey, GrowSurvey takes the best-covered unposed frames and PickSeed finds each a
// reference. Both routes leave the posing to EstimObj and index their tracker thresholds by pass,
// 0 to 2.
int Crank::GrowMoreFrames(int obj, int pass, int fovKnown) {
    ObjTrace* o = object[obj];
    LensTrace* L = o->lens;
    o->justAddedFrm.Reserve(1000);
    o->justAddedFrm.ZeroCount();
    if (L->isSurvey) return GrowSurvey(obj, pass, fovKnown);

    // Tripod objects and objects with hold regions make do with fewer
    // trackers, and far ones count for them.
    const bool loose = o->tripod || o->nhold > 0;
    const int need = loose ? grow::kFrameTrackersTripod[pass] : grow::kFrameTrackers[pass];
    int counting = 0;
    for (PtTrace* t : o->pt)
        if (t->valid && (loose || !t->isFar)) counting++;
    if (o->pt.Count() < need || counting < need) return 0;

    // Frames that would open a freedom the solved frames keep closed wait.
    if (MustNail(obj, -2, -1, nullptr) != o->nail_effective) return 0;

    // With no usable frame, seed, lo and hi all stay -1: the forward walk then starts at frame 0
    // and the backward one ends at once.
    int seed = -1;
    for (int f = 0; f < o->nframe; f++)
        if (o->camValid[f] && L->lensValid[f]) {
            seed = f;
            break;
        }
    int lo = seed, hi = seed;
    const int crossHold = GrowSeed(obj, seed, lo, hi);

    int budget = grow::ObjSettingI(*this, o, grow::kMaxFramesPerPass);
    if (o->use_seedf > 0) {
        // use_seedf can only raise the budget and is cleared so that it counts for one call: 40
        // against a setting of 10 gives 40.
        budget = std::max(o->use_seedf, budget);
        o->use_seedf = 0;
    } else if (o->use_seedf < 0) {
        // Seeding posed the end of the shot: only backward is open.
        budget = std::max(-o->use_seedf, budget);
        o->use_seedf = 0;
        return GrowThisWay(obj, lo, -1, pass, fovKnown, crossHold, budget);
    }
    const int forward = GrowThisWay(obj, hi, 1, pass, fovKnown, crossHold, budget);
    // Only one side may cross into another hold region per call, so a forward walk that added
    // frames cancels the backward crossing.
    const int backward = GrowThisWay(obj, lo, -1, pass, fovKnown, forward ? 0 : crossHold, budget);
    return forward + backward;
}

int Crank::GrowSeed(int obj, int seed, int& first, int& last) {
    ObjTrace* o = object[obj];
    first = last = seed;
    if (seed < 0 || seed >= o->nframe) return 0;
    while (last + 1 < o->nframe && o->camValid[last + 1]) last++;
    while (first > 0 && o->camValid[first - 1]) first--;
    if (!grow::HasHoldMarks(o)) return 0;

    const bool forwardAtEnd = last + 1 >= o->nframe;
    const bool forwardBoundary = !forwardAtEnd && HoldMark(o, last + 1) != HoldMark(o, last);
    const bool backwardAtStart = first == 0;
    const bool backwardBoundary = !backwardAtStart && HoldMark(o, first - 1) != HoldMark(o, first);
    // Crossing is allowed only when neither side has an unposed neighbour with the run's own mark.
    // A run 3..9 of a 10-frame shot crosses if the marks of frames 2 and 3 differ.
    if (backwardBoundary && (forwardAtEnd || forwardBoundary)) return 1;
    if (backwardAtStart && forwardBoundary) return 1;
    return 0;
}

int Crank::GrowThisWay(int obj, int from, int dir, int pass, int fovKnown, int crossHold, int& budget) {
    ObjTrace* o = object[obj];
    LensTrace* L = o->lens;
    const bool marks = grow::HasHoldMarks(o);
    int region = 0;
    int need = grow::kFrameTrackers[pass];
    if (o->tripod) {
        region = 1;
        need = grow::kFrameTrackersTripod[pass];
    } else if (marks) {
        const int m = HoldMark(o, from < 0 ? 0 : from);
        // Crossing: head into the other kind of region than the run's own.
        if (crossHold ? m == 0 : m != 0) {
            // Without crossing, the region is the run's own mark; crossing from mark 0 targets
            // mark 1, and crossing from a marked run keeps region 0 and the stricter threshold.
            region = crossHold ? 1 : m;
            need = grow::kFrameTrackersTripod[pass];
        }
    }

    // A moving object tied to its camera can only be posed where the camera is.
    ObjTrace* cam = o->is_object == 2 ? L->camera : nullptr;
    const bool camGates = cam && cam->active;

    int added = 0, ref = from;
    for (int f = from + dir; f >= 0 && f < o->nframe && budget > 0; f += dir) {
        if (o->camValid[f]) {
            // Posed frames cost no budget, and the latest one passed becomes the reference for the
            // next estimate.
            ref = f;
            continue;
        }
        if (marks && HoldMark(o, f) != region) break;
        if (camGates && !cam->camValid[f]) break;
        int seen = 0;
        for (PtTrace* t : o->pt)
            if (t->valid && (region != 0 || !t->isFar) && Observed(t, f)) seen++;
        if (seen < need || !EstimObj(obj, f, ref, fovKnown)) {
            // Pass 0 stops at the first failure; later passes step over it. If 12 fails after 11
            // was posed, 13 is estimated from 11.
            if (pass == 0) break;
            continue;
        }
        o->justAddedFrm.Append(o->realFrame[f]);
        budget--;
        added++;
        ref = f;
    }
    return added;
}

int Crank::GrowSurvey(int obj, int pass, int fovKnown) {
    ObjTrace* o = object[obj];
    const int need = o->tripod ? grow::kFrameTrackersTripod[pass] : grow::kFrameTrackers[pass];
    std::vector<int> frames;
    int best = 0;
    for (int f = 0; f < o->nframe; f++) {
        if (o->camValid[f]) continue;
        int seen = 0;
        for (PtTrace* t : o->pt)
            if (t->valid && (o->tripod || !t->isFar) && Observed(t, f)) seen++;
        if (seen < need || seen < best) continue;
        // Only frames tied for the highest count survive: with need 8, counts 9, 12, 12, 10 leave
        // the two twelves.
        if (seen > best) {
            frames.clear();
            best = seen;
        }
        frames.push_back(f);
    }
    int added = 0;
    for (int f : frames) {
        const int ref = PickSeed(obj, f, o->tripod ? 1 : 0);
        if (!EstimObj(obj, f, ref, fovKnown)) continue;
        o->justAddedFrm.Append(o->realFrame[f]);
        added++;
    }
    return added;
}

// Picks the posed frame sharing the most trackers with the given one. Even one sharing none is
// accepted, as its sum 0 is below 1e10, so -1 means no frame is posed.
int Crank::PickSeed(int obj, int frame, int tripodLike) {
    ObjTrace* o = object[obj];
    const double a2 = o->lens->aspect * o->lens->aspect;
    int best = -1, bestCount = 0;
    double bestSum = 1e10;
    for (int i = 0; i < o->nframe; i++) {
        if (!o->camValid[i]) continue;
        int count = 0;
        double sum = 0;
        for (PtTrace* t : o->pt) {
            if (!t->valid || (t->isFar && !tripodLike) || !Observed(t, i) || !Observed(t, frame)) continue;
            const double du = t->samples[i].x - t->samples[frame].x;
            const double dv = t->samples[i].y - t->samples[frame].y;
            count++;
            // Scaling by aspect puts both offsets in the same unit: aspect 1.5, du 0.2, dv 0.1 add
            // 0.09 + 0.01 = 0.1.
            sum += a2 * du * du + dv * dv;
        }
        // Sums are compared only at equal counts, so they need no averaging.
        if (count > bestCount || (count == bestCount && sum < bestSum)) {
            best = i;
            bestCount = count;
            bestSum = sum;
        }
    }
    return best;
}
