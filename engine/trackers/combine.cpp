// Merging one tracker into another that stays (the coalescing tools and the
// hold-region tool fold duplicates together with it). The merged track is
// built in memory, one record per frame of the active shot, before anything
// of the destination's track is rewritten: the destination is one of the two
// sources.

#include <algorithm>
#include <vector>

#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_access.h"
#include "engine/trackers/tracker_record.h"

namespace {

// One merged frame; positions include the destination's active offset, as
// GetTrackerHistory reports them.
struct MergedFrame {
    uint32_t status = 0;
    float u = 0, v = 0;
    float fom = 0;
};

// Writes on and off transitions of t's enable channel so that it is on at
// exactly the runs of enabled records, following t's direction: a run is
// switched on where it starts and off at the first record past it; a run that
// reaches the end of the range in that direction gets no off transition.
void WriteEnableRuns(TrackerAccess& access, TkInt t, const std::vector<MergedFrame>& recs, int first) {
    const int n = static_cast<int>(recs.size());
    auto enabled = [&](int i) { return (recs[i].status & TrackEnabled) != 0; };
    if (!access.GetTrackerBackward(t)) {
        for (int i = 0; i < n; i++) {
            if (!enabled(i)) continue;
            access.SetTrackerEnable(t, first + i, 1);
            while (i < n && enabled(i)) i++;
            if (i < n) access.SetTrackerEnable(t, first + i, 0);
        }
    } else {
        for (int i = n - 1; i >= 0; i--) {
            if (!enabled(i)) continue;
            access.SetTrackerEnable(t, first + i, 1);
            while (i >= 0 && enabled(i)) i--;
            if (i >= 0) access.SetTrackerEnable(t, first + i, 0);
        }
    }
}

// Keys where a record is keyed, then every record as t's history.
void WriteRecords(TrackerAccess& access, TkInt t, const std::vector<MergedFrame>& recs, int first) {
    for (size_t i = 0; i < recs.size(); i++) {
        const MergedFrame& r = recs[i];
        const int f = first + static_cast<int>(i);
        const PoinT p(r.u, r.v);
        if (r.status & TrackKeyed) access.SetTrackerKey(t, f, p, 0);
        access.SetTrackerHistory(t, f, static_cast<int>(r.status), p, r.fom, 0);
    }
}

}  // namespace

void TrackerAccess::CombineInto(TkInt from, TkInt into) {
    CvxI& app = App();
    const ShInt shot = app.activeShot;
    const int first = app.GetShotStart(shot), last = app.GetShotEnd(shot);
    const int n = last - first + 1;

    SetTrackerDone(into, 0);

    // Flags are only ever added.
    if (GetTrackerExportable(from)) SetTrackerExportable(into, 1);
    if (TrackerIsGolden(from)) SetTrackerGolden(into);
    if (IsTrackerShown(from)) SetTrackerShown(into, 1);

    if (GetTrackerPrimColor(from) != kTrackerColorUnset && GetTrackerPrimColor(into) == kTrackerColorUnset)
        SetTrackerPrimColor(into, GetTrackerPrimColor(from));
    if (GetTrackerAltColor(from) != kTrackerColorUnset && GetTrackerAltColor(into) == kTrackerColorUnset)
        SetTrackerAltColor(into, GetTrackerAltColor(from));

    // The constraints go together: a lock without its seed and link means nothing.
    if (GetTrackerAxisLock(from) && !GetTrackerAxisLock(into)) {
        SetTrackerAxisLock(into, GetTrackerAxisLock(from));
        SetTrackerSeedPos(into, GetTrackerSeedPos(from));
        SetTrackerIsPegged(into, GetTrackerIsPegged(from));
        SetTrackerIsSeed(into, GetTrackerIsSeed(from));
        SetTrackerLink(into, GetTrackerLink(from));
        SetTrackerDist(into, GetTrackerDist(from));
    }
    if (GetTrackerAxisPolarity(from) && !GetTrackerAxisPolarity(into))
        SetTrackerAxisPolarity(into, GetTrackerAxisPolarity(from));

    // A far direction and a near point cannot be averaged.
    if (GetTrackerGotFar(from) == GetTrackerGotFar(into)) {
        const int fromSolved = GetTrackerIsSolved(from) == 1, intoSolved = GetTrackerIsSolved(into) == 1;
        if (fromSolved && intoSolved) {
            SetTrackerSolvePos(into, (GetTrackerSolvePos(from) + GetTrackerSolvePos(into)) * 0.5, 1);
        } else if (fromSolved) {
            SetTrackerSolvePos(into, GetTrackerSolvePos(from), 1);
        } else if (intoSolved) {
            SetTrackerSolvePos(into, GetTrackerSolvePos(into), 1);
        }
    }

    if (n > 0) {
        // into's own weights are read before the first write changes the
        // interpolation between its keys.
        std::vector<double> before(n);
        for (int i = 0; i < n; i++) before[i] = GetTrackerWeight(into, first + i);
        for (int i = 0; i < n; i++) {
            const int f = first + i;
            if (TrackerWeightKeyIdx(from, f) < 0 && TrackerWeightKeyIdx(into, f) < 0) continue;
            SetTrackerWeight(into, f, std::min(before[i], std::max(GetTrackerWeight(from, f), 0.0)));
        }
    }

    SetIsZWT(into, IsZWT(from) && IsZWT(into) ? 1 : 0);

    std::vector<MergedFrame> recs(n > 0 ? n : 0);
    for (int i = 0; i < n; i++) {
        const int f = first + i;
        PoinT ua, ub;
        double fa = 0, fb = 0;
        const int sa = GetTrackerHistory(from, f, ua, fa, 0);
        const int sb = GetTrackerHistory(into, f, ub, fb, 0);
        const bool va = (sa & TrackValid) != 0, vb = (sb & TrackValid) != 0;
        PoinT p(0, 0);
        double fom = 0;
        int status = 0;
        if (va && vb) {
            status = sa | sb;
            p = (ua + ub) * 0.5;
            fom = (fa + fb) * 0.5;
        } else if (va) {
            status = sa;
            p = ua;
            fom = fa;
        } else if (vb) {
            status = sb;
            p = ub;
            fom = fb;
        } else {
            status = (sa | sb) & (TrackProcessed | TrackEnabled);
        }
        recs[i] = MergedFrame{static_cast<uint32_t>(status), static_cast<float>(p.x), static_cast<float>(p.y),
                              static_cast<float>(fom)};
    }
    WriteEnableRuns(*this, into, recs, first);
    WriteRecords(*this, into, recs, first);

    DeleteTrackerOffsetKey(into, 0, 8);
    SetTrackerDone(into, 1);
}
