#include "engine/trackers/cleanup_outliers.h"

#include <algorithm>
#include <vector>

#include "engine/scenedb/cvxi.h"
#include "engine/trackers/cleanup.h"
#include "engine/trackers/cleanup_params.h"
#include "engine/trackers/tracker_record.h"

namespace {

// Per tracker index (the object's trackers in scope), its valid frames on
// solved frames; per frame start..end, the valid keys of those trackers.
struct KeyCounts {
    std::vector<int> perTracker;
    std::vector<int> perFrame;
};

KeyCounts CountKeys(const Cleanup& c, int trackers) {
    KeyCounts k;
    k.perTracker.assign(size_t(std::max(trackers, 0)), 0);
    k.perFrame.assign(size_t(std::max(c.end - c.start + 1, 0)), 0);
    for (const CleanupTracker& s : c.solved) {
        int n = 0;
        const TrackHist* h = c.History(s.tracker, n);
        if (!h) continue;
        for (int f = c.start; f < c.start + n; f++) {
            if (!(h[f].status & TrackValid)) continue;
            if (s.tracker >= 0 && s.tracker < trackers) k.perTracker[size_t(s.tracker)]++;
            if (c.frameSolved[f - c.start]) k.perFrame[size_t(f - c.start)]++;
        }
    }
    return k;
}

}  // namespace

OutlyingFrames FixOutlyingFrames(CvxI& app, Pint o, RString& report, bool goldenToo, bool mediansAlone) {
    OutlyingFrames out;
    CleanupParams settings;
    settings.LoadFromScene(&app);
    if (settings.fixes & kFixBadFrames) return out;
    const int scope = settings.fixes & (kFixSelectedOnly | (goldenToo ? 0 : kFixAutoOnly));
    Cleanup cleanup(&app);
    cleanup.params = settings;
    // The median by the clean-up's own histogram: the lower edge of the bin
    // holding it, so its centre is the figure.
    cleanup.params.fixes = scope | kFixPercentage;
    cleanup.params.threshold = 50;
    if (!cleanup.Examine(o) || cleanup.results.validFrames == 0) return out;
    out.median = cleanup.results.usedThreshold + 0.025;
    double threshold = kOutlierFactor * out.median;
    if (!mediansAlone) {
        cleanup.params.fixes = scope | (settings.fixes & kFixPercentage);
        cleanup.params.threshold = settings.threshold;
        if (!cleanup.Examine(o)) return out;
        out.shareCapped = cleanup.results.usedThreshold > threshold;
        threshold = std::max(cleanup.results.usedThreshold, threshold);
    }
    out.threshold = threshold;

    cleanup.params.fixes = scope | kFixBadFrames | (settings.fixes & kFixByDisabling);
    cleanup.params.threshold = out.threshold;
    if (!cleanup.Examine(o)) return out;

    // Keys that miss together on one frame say its camera is off, not its
    // trackers: deleting them would leave that frame weaker still.
    const int trackers = app.TNTracker();
    const KeyCounts keys = CountKeys(cleanup, trackers);
    std::vector<int> badOn(keys.perFrame.size(), 0);
    for (const CleanupBadFrame& b : cleanup.results.badFrames)
        if (b.frame >= cleanup.start && b.frame <= cleanup.end) badOn[size_t(b.frame - cleanup.start)]++;
    auto together = [&](int frame) {
        const size_t i = size_t(frame - cleanup.start);
        return badOn[i] >= kTogetherCount && badOn[i] > kTogetherShare * keys.perFrame[i];
    };
    Tab<CleanupBadFrame>& bad = cleanup.results.badFrames;
    std::vector<int> gone(size_t(std::max(trackers, 0)), 0);
    int kept = 0;
    for (int i = 0; i < bad.Count(); i++) {
        const CleanupBadFrame b = bad[i];
        if (b.frame < cleanup.start || b.frame > cleanup.end || together(b.frame)) {
            out.together++;
            continue;
        }
        if (b.tracker >= 0 && b.tracker < trackers) gone[size_t(b.tracker)]++;
        bad[kept++] = b;
    }
    bad.SetCount(kept);
    cleanup.results.badFrameCount = kept;
    out.fixed = kept;
    if (kept == 0) return out;

    // A tracker left with fewer good frames than the settings' minimum goes
    // when they delete short-lived trackers.
    Tab<TkInt>& shortLived = cleanup.results.shortLived;
    shortLived.ZeroCount();
    if (settings.fixes & kFixShort)
        for (int t = 0; t < trackers; t++)
            if (gone[size_t(t)] > 0 && keys.perTracker[size_t(t)] - gone[size_t(t)] < settings.minFrames)
                shortLived.Append(t);
    cleanup.params.fixes |= settings.fixes & kFixShort;
    const int shortCount = shortLived.Count();
    cleanup.Fix();
    RString line;
    line.SPrintf(
        "Deleted %d bad frames standing out against the solve (@%.2lfhpix, %.1lf times the median "
        "miss of %.3lfhpix)\n",
        out.fixed, out.threshold, out.threshold / out.median, out.median);
    report += line;
    if (shortCount) {
        line.SPrintf("Deleted %d trackers left short-lived by them\n", shortCount);
        report += line;
    }
    return out;
}
