// Gap patching of tripod cameras: where exactly one tracker carries the
// rotation from one frame to the next, a temporary copy of it doubles its
// weight there, and the log says what would hold the solve better.

#include <algorithm>

#include "engine/phases/phase.h"
#include "engine/scene/handles.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/crank.h"

namespace {

// Counts, for each step between neighbouring frames, the trackers that carry weight on both sides,
// and joins consecutive steps with a count of one into runs. PatchGaps has PatchGap append one
// copied tracker per run, then re-sorts the list and logs advice that depends on the locks,
// constraints and lens mode.
constexpr int kObjTripodFuzz = 136;

bool Bridges(const PtTrace* t, int k) {
    const int n = static_cast<int>(t->samples.size());
    return k + 1 < n && t->samples[k].weight > 0 && t->samples[k + 1].weight > 0;
}

}  // namespace

// Copies the tracker that bridges the given step; the last tracker is the fallback if none does.
// The append waits until the walk over pt is done.
void ObjTrace::PatchGap(int transition, int) {
    if (pt.Count() == 0) return;
    PtTrace* from = pt[pt.Count() - 1];
    for (PtTrace* t : pt)
        if (Bridges(t, transition)) {
            from = t;
            break;
        }
    pt.Append(new PtTrace(from, 0, nframe - 1));
    np++;
}

// Returns the number of copies added, 0 for anything but a tripod camera with at least two frames.
int Crank::PatchGaps(int obj) {
    ObjTrace* o = object[obj];
    if (!o || !o->tripod || o->is_object || o->nframe < 2) return 0;
    // Counted once up front, so copies added later don't change which steps qualify. Counts of 3,
    // 1, 1, 2, 1 give two runs, steps 1 to 2 and step 4, and so two copies.
    std::vector<int> bridging(static_cast<size_t>(o->nframe - 1), 0);
    for (int k = 0; k + 1 < o->nframe; k++)
        for (PtTrace* t : o->pt) bridging[k] += Bridges(t, k) ? 1 : 0;

    int added = 0;
    for (int k = 0; k + 1 < o->nframe;) {
        if (bridging[k] != 1) {
            k++;
            continue;
        }
        int runEnd = k;
        while (runEnd + 1 < o->nframe - 1 && bridging[runEnd + 1] == 1) runEnd++;
        o->PatchGap(k, runEnd);
        added++;
        k = runEnd + 1;
    }
    if (added == 0) return 0;

    // The copies were appended at the end, so the order is restored; the stable sort leaves equal
    // trackers in their previous order.
    std::stable_sort(o->pt.begin(), o->pt.end(),
                     [](const PtTrace* a, const PtTrace* b) { return PtTraceCompare(a, b) < 0; });
    const char* name = o->name;
    CrankMessage("%s: Adding %d temporary gap-filling trackers", name, added);
    const bool anyFlag =
        std::any_of(o->pathIsLocked.begin(), o->pathIsLocked.end(), [](uint8_t b) { return b != 0; });
    // The roll is locked here just when no lock flag is set and there is no path or rotation lock
    // data. In the other cases the user's setup stays as it is and advice is logged.
    if (!anyFlag) {
        if (!o->pathLock.empty() || !o->rotateLock.empty()) {
            CrankMessage("*** %s: Recommend you enable constraints (with a valid roll constraint), due to "
                         "insufficient trackers.",
                         name);
        } else {
            o->LockRollAtHandOvers();
            CrankMessage("*** %s: Roll angle now locked to zero to prevent roll glitches, due to insufficient "
                         "trackers.",
                         name);
            CrankMessage("    To eliminate the need for this, add additional trackers.");
        }
    } else if (enable_constraints) {
        const bool rollLocked =
            std::any_of(o->pathIsLocked.begin(), o->pathIsLocked.end(), [](uint8_t b) { return (b & 0x20) != 0; });
        if (!rollLocked)
            CrankMessage("*** %s: Recommend you lock the roll angle, due to insufficient trackers.", name);
    } else {
        CrankMessage("*** %s: Recommend you enable constraints (with a valid roll constraint), due to "
                     "insufficient trackers.",
                     name);
    }
    if (o->lens->lens_mode != 0) CrankMessage("*** %s: Strongly recommend you use Known lens mode!!!", name);
    CvxI* app = Engine();
    if (app && app->GetD(kClassObject, o->obj, kObjTripodFuzz) != 0)
        CrankMessage("*** %s: Recommend you set Tripod Fuzz to zero.", name);
    return added;
}
