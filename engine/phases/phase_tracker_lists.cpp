/*
 * Takes a tracker out of each phase's lists. Parallel lists lose the element at one shared index,
 * which keeps them aligned, while sorted id lists are searched by id.
 */
#include "engine/phases/phase_tracker_lists.h"

#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"

namespace {

constexpr int kPhase = kClassPhase;
constexpr int kTrkIds = 96;  // per-tracker lists 96-107
constexpr int kTrkListLast = 107;
constexpr int kSortedIds[2] = {10, 24};

// A list of another type, or too short to have element e, is passed over.
void DropElement(CvxI& app, int phase, int e) {
    for (int a = kTrkIds; a <= kTrkListLast; a++)
        if (app.GetSafeType(kPhase, phase, a) == kNodeList && e < app.GetCount(kPhase, phase, a))
            app.Delete(1, kPhase, phase, a, e);
}

}  // namespace

int NPhase(const CvxI& app) { return app.GetCount(kPhase); }

void DeleteTrkFromPhases(CvxI& app, TkInt t, RUID id) {
    if (t >= 0) id = app.GetTrackerID(t);
    for (int p = 0, np = NPhase(app); p < np; p++) {
        if (t >= 0) {
            if (t < app.GetCount(kPhase, p, kTrkIds) && app.GetRUID(kPhase, p, kTrkIds, t) == id)
                DropElement(app, p, t);
        } else {
            // Backwards, so a deletion doesn't shift the elements still to be checked.
            for (int e = app.GetCount(kPhase, p, kTrkIds) - 1; e >= 0; e--)
                if (app.GetRUID(kPhase, p, kTrkIds, e) == id) DropElement(app, p, e);
        }
        for (int attr : kSortedIds) {
            // Ascending ids: the first at or above id is the only candidate.
            int n = app.GetCount(kPhase, p, attr);
            int lo = 0, hi = n;
            // With ids 3, 7, 9 and id 7, hi drops to 1, then lo rises to 1, the match. An empty
            // list leaves lo at 0.
            while (lo < hi) {
                int mid = (lo + hi) / 2;
                if (app.GetRUID(kPhase, p, attr, mid) < id)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            if (lo < n && app.GetRUID(kPhase, p, attr, lo) == id) app.Delete(1, kPhase, p, attr, lo);
        }
    }
}
