// Un-solving an object's path from the end, the start or the play range,
// with the knock-on unsolving of trackers and frames that no longer have
// enough support.

#include "engine/solver/driver/unsolver.h"

#include <algorithm>
#include <cstdio>

#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/node.h"
#include "engine/trackers/tracker_record.h"

namespace {

constexpr int kPathKeys = 6;  // object attribute: one solved path key per frame
constexpr int kModeRefine = 1, kModeTripod = 2, kModeRefineTripod = 3;
constexpr int kModeDisabled = 7, kModeIndividual = 9, kModeHierarchy = 10;

}  // namespace

Unsolver::Unsolver(CvxI* e, Pint o, int n, int m, int every, int minF, int minT)
    : engine(e), object(o), count(n), mode(m), everywhere(every), minFrames(minF), minTrackers(minT) {
    // An object out of range leaves the member defaults in place. A shot out of range leaves the
    // range at 0 to -1, which holds no frames.
    if (object < 0 || object >= engine->NObj()) return;  // Setup refuses it
    solverMode = engine->GetSolverMode(object);
    isTripod = solverMode == kModeTripod || solverMode == kModeRefineTripod;
    shot = engine->GetObjShot(object);
    if (shot >= 0 && shot < engine->NShot()) {
        shotStart = engine->GetShotStart(shot);
        shotEnd = engine->GetShotEnd(shot);
        isSurvey = engine->GetShotIsSurvey(shot);
    }
}

// The length check keeps the read inside the stored history. A result of 0 has no TrackValid bit,
// so frames beyond the history count as untracked.
int Unsolver::StoredStatus(TkInt t, int f) {
    if (f < 0 || f >= engine->GetCount(kClassTracker, t, kTkHistory)) return 0;
    TrackHist h{};
    engine->Get(kTypeSnsHist, &h, sizeof h, kClassTracker, t, kTkHistory, f);
    return static_cast<int>(h.status);
}

int Unsolver::Setup() {
    if (object < 0 || object >= engine->NObj()) return 0;
    trackers.clear();
    for (int i = 0; i < engine->NTracker(object); i++) {
        const TkInt t = engine->Tracker(object, i);
        if (engine->GetTrackerIsSolved(t) != 1) continue;
        // Outside tripod modes far trackers aren't listed, so they neither support a frame nor get
        // unsolved here.
        if (!isTripod && engine->GetTrackerGotFar(t)) continue;
        trackers.push_back(t);
    }
    const int keys = engine->GetCount(kClassObject, object, kPathKeys);
    if (keys <= 0) return 0;
    // Only frames that can hold a key get state: the shot's range is a scene
    // value and may be negative or far beyond the keys.
    base = std::max(shotStart, 0);
    // A shot from -5 to 500 with 100 path keys gives base 0 and last 99. Every per-frame array is
    // indexed by f - base.
    last = std::min(shotEnd, keys - 1);
    // An empty range must be caught before the conversion, because a negative length would become
    // a huge unsigned size.
    const size_t n = last >= base ? static_cast<size_t>(last - base + 1) : 0;
    solved.assign(n, 0);
    touched.assign(n, 0);
    perFrame.assign(n, 0);
    for (int f = base; f <= last; f++) {
        HexKey k{};
        engine->GetObjHex(object, f, k, kPathSolved);
        solved[f - base] = k.flag == kKeySet;
    }
    return 1;
}

// Clips the range to the frames with state and returns how many were newly unsolved. Frames
// already unsolved are skipped, so overlapping calls don't count one twice.
int Unsolver::UnsolveFrames(int first, int lastFrame) {
    int n = 0;
    for (int f = std::max(first, base); f <= std::min(lastFrame, last); f++) {
        if (!solved[f - base]) continue;
        HexKey k{};
        // The key is read back first so that only its flag changes and the rest of it is written
        // as it was.
        engine->GetObjHex(object, f, k, kPathSolved);
        k.flag = kKeyComputed;
        engine->SetObjHex(object, f, k, kPathSolved);
        solved[f - base] = 0;
        touched[f - base] = 1;
        framesUnsolved++;
        n++;
    }
    return n;
}

// Makes one round of knock-on removal: trackers short of solved frames go first, then frames short
// of trackers, using counts from which the dropped trackers have been subtracted. Returns the
// number of trackers dropped.
int Unsolver::UnsolveImplem() {
    std::fill(perFrame.begin(), perFrame.end(), 0);
    int unsolvedNow = 0;
    for (int32_t& t : trackers) {
        if (t < 0) continue;
        const int histLast = std::min(last, engine->GetCount(kClassTracker, t, kTkHistory) - 1);
        int s = 0, u = 0;
        for (int f = base; f <= histLast; f++) {
            if (!(StoredStatus(t, f) & TrackValid)) continue;
            if (solved[f - base]) {
                perFrame[f - base]++;
                s++;
            }
            if (touched[f - base]) u++;
        }
        // Here s counts the tracker's solved frames and u its touched ones. With minFrames 8, a
        // tracker with 5 solved frames is dropped if one of its frames was touched. Otherwise it
        // was already short beforehand, and it stays unless everywhere is set.
        if (s >= minFrames || (u == 0 && !everywhere)) continue;
        // Withdraws this tracker's support. Marking the frames touched makes them eligible for the
        // frame check below, and their other trackers eligible in a later round.
        for (int f = base; f <= histLast; f++)
            if ((StoredStatus(t, f) & TrackValid) && solved[f - base]) {
                perFrame[f - base]--;
                touched[f - base] = 1;
            }
        engine->SetTrackerSolvePos(t, Vector(0, 0, 0), 0);
        // The slot is retired rather than erased because the loop is walking the vector. Later
        // passes and Common skip negative entries.
        t = -1;
        trackersUnsolved++;
        unsolvedNow++;
    }
    for (int f = base; f <= last; f++)
        if (solved[f - base] && perFrame[f - base] < minTrackers && (everywhere || touched[f - base]))
            UnsolveFrames(f, f);
    return unsolvedNow;
}

int Unsolver::Common(int f, int g) {
    int n = 0;
    for (int32_t t : trackers)
        if (t >= 0 && (engine->GetTrackerOutcome(t, f) & TrackValid) &&
            (engine->GetTrackerOutcome(t, g) & TrackValid))
            n++;
    return n;
}

// Starting beside the touched frames, steps through the solved frames and compares each
// neighboring pair. At the first pair sharing fewer than minTrackers trackers, everything beyond
// it is unsolved. Mode 0 keeps the earlier side, other modes the later side.
int Unsolver::Continuity() {
    if (last < base) return 0;
    if (mode == 0) {
        // Finds c, the last solved frame before the first touched one. Without a touched frame, or
        // a solved one ahead of it, there is nothing to check.
        int c = -1, f = base;
        for (; f <= last && !touched[f - base]; f++)
            if (solved[f - base]) c = f;
        if (f > last || c < 0) return 0;
        int e = c;
        for (int g = c; g <= last; g++)
            if (solved[g - base]) e = g;
        for (;;) {
            int g = c + 1;
            while (g <= e && !solved[g - base]) g++;
            if (g > e) return 0;
            // Suppose frames 39, 45 and 46 are solved and c is 39. If 39 and 45 share 3 trackers
            // and minTrackers is 5, then 45 and 46 are both unsolved.
            if (Common(c, g) < minTrackers) return UnsolveFrames(g, e);
            c = g;
        }
    }
    // The mirror image: c is the first solved frame after the last touched one, and the walk runs
    // down to e, the lowest solved frame.
    int c = -1, f = last;
    for (; f >= base && !touched[f - base]; f--)
        if (solved[f - base]) c = f;
    if (f < base || c < 0) return 0;
    int e = c;
    for (int g = c; g >= base; g--)
        if (solved[g - base]) e = g;
    for (;;) {
        int g = c - 1;
        while (g >= e && !solved[g - base]) g--;
        if (g < e) return 0;
        if (Common(c, g) < minTrackers) return UnsolveFrames(e, g);
        c = g;
    }
}

// Only counts weak joins and unsolves nothing. Neighbors are consecutive solved frames, so a gap
// is judged by the frames on either side of it.
int Unsolver::FullContinuity() {
    breaks = 0;
    if (shotStart >= shotEnd) return 0;
    int p = -1;
    for (int g = base; g <= last; g++) {
        if (!solved[g - base]) continue;
        if (p >= 0 && Common(p, g) < minTrackers) breaks++;
        p = g;
    }
    return breaks;
}

void Unsolver::Run() {
    // The wider type keeps the arithmetic with count from overflowing. Any nonempty range lies
    // within the shot, so the later casts to int lose nothing.
    long long a = shotStart, b = shotEnd;
    char range[96] = "";
    switch (mode) {
        case 0:
            // Counts back from the last solved frame, not from the shot's end: with that frame at
            // 100 and count 10, the range is 91 to 100.
            for (int f = last; f >= base; f--)
                if (solved[f - base]) {
                    b = f;
                    break;
                }
            a = std::max(a, b - count + 1);
            break;
        case 1:
            for (int f = base; f <= last; f++)
                if (solved[f - base]) {
                    a = f;
                    break;
                }
            b = std::min(b, a + count - 1);
            break;
        case 2:
            a = std::max<long long>(a, engine->playStart);
            b = std::min<long long>(b, engine->playEnd);
            break;
        default:
            // An empty range removes no frames directly, so other modes do work only when
            // everywhere is set.
            a = 1;
            b = 0;
            break;
    }
    if (mode >= 0 && mode <= 2) std::snprintf(range, sizeof range, "frame range %lld to %lld: ", a, b);

    const int n = a <= b ? UnsolveFrames(static_cast<int>(a), static_cast<int>(b)) : 0;
    if (everywhere || n > 0) {
        // Each removal can leave other trackers or frames short, so rounds repeat until one
        // reports nothing. Every repeated round has removed at least one tracker or frame, which
        // guarantees an end.
        for (;;) {
            int t = UnsolveImplem();
            if (!isSurvey && !everywhere) t += Continuity();
            if (t == 0) break;
        }
        if (everywhere) FullContinuity();
    }
    engine->CalcPathSpline(object, 0, 1);

    // Tripod solves stay tripod and ordinary ones become a plain refine, while disabled,
    // individual and hierarchy modes are left alone. This happens even when nothing was unsolved.
    if (solverMode == kModeTripod || solverMode == kModeRefineTripod)
        engine->SetSolverMode(object, kModeRefineTripod);
    else if (solverMode != kModeDisabled && solverMode != kModeIndividual && solverMode != kModeHierarchy)
        engine->SetSolverMode(object, kModeRefine);

    char text[256];
    std::snprintf(text, sizeof text, "UNSOLVE: %s%d frames and %d trackers.\n", range, framesUnsolved,
                  trackersUnsolved);
    message = text;
    if (breaks > 0) {
        std::snprintf(text, sizeof text,
                      "UNSOLVE: %d frame/frame discontinuities detected, check graph editor.\n", breaks);
        message += text;
    }
}

int CvxI::Unsolve(Pint object, int count, int mode, int everywhere, int minFrames, int minTrackers,
                  RString& text) {
    Unsolver u(this, object, count, mode, everywhere, minFrames, minTrackers);
    // On refusal the caller's text is left untouched.
    if (!u.Setup()) return 0;
    u.Run();
    text = u.message;
    return 1;
}
