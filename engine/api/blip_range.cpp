/*
 * Detects blips for the active shot over an inclusive frame range, then links them, filling the
 * caller's metrics along the way. Detection runs first, the per-frame figures are read back next,
 * and linking and image speed follow. Cancellation is polled between these stages, so a cancelled
 * run leaves the metrics of its finished stages in place.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "engine/api/cvx_scene.h"
#include "engine/api/solver_impl.h"
#include "engine/autotrack/blip.h"
#include "engine/platform/loggia.h"
#include "engine/platform/timers.h"
#include "engine/platform/window.h"
#include "engine/scenedb/cvxi.h"

namespace CorvexLib {

namespace {

// The bound is inclusive: a strength of 1000 is not high, 1001 is.
constexpr int kHighStrength = 1001;

// Running totals for one frame and one blip size. Strengths 900, 1001 and 1399 give count 3, high
// 2 and mean 1100; with no blips the mean is 0 rather than a division by zero.
struct Tally {
    int count = 0;
    int high = 0;
    double sum = 0;

    void add(int strength) {
        count++;
        sum += strength;
        if (strength >= kHighStrength) high++;
    }
    double mean() const { return count ? sum / count : 0.0; }
};

// (smallest, largest) entry and the mean of all entries; (-1, -1) and -1
// for an empty map.
void CountStatistics(const std::map<int, int>& counts, std::pair<int32_t, int32_t>& range, double& mean) {
    if (counts.empty()) {
        range = {-1, -1};
        mean = -1.0;
        return;
    }
    // Starting from a real entry avoids a sentinel value. Counts 4, 0 and 8 give the range (0, 8)
    // and the mean 4.
    int lo = counts.begin()->second, hi = lo;
    double sum = 0;
    for (const auto& [frame, n] : counts) {
        lo = std::min(lo, n);
        hi = std::max(hi, n);
        sum += n;
    }
    range = {lo, hi};
    mean = sum / double(counts.size());
}

}  // namespace

// Returns 0 when finished, 1 when the scene has no cvxi, and 2 when cancelled.
int SolverImpl::BlipRange(int first, int last, const Config&, SolveMetrics& metrics, CvxScene& scene) {
    if (!scene.cvxi) return 1;
    CvxI& app = *scene.cvxi;
    const ShInt shot = app.activeShot;

    uTimer blipping;
    blipping.Start();
    app.FindBlipsInRange(shot, first, last);
    blipping.Stop();
    if (scene.cancelled()) return 2;

    for (int f = first; f <= last; f++) {
        Tally small, big;
        const int n = app.NBlip(shot, f);
        for (int i = 0; i < n; i++) {
            Blip blip;
            // A blip that cannot be fetched is left out, so the counts can be lower than NBlip
            // reports.
            if (!app.GetBlip(shot, f, i, blip)) continue;
            ((blip.type & kBlipBigFlag) ? big : small).add(blip.amplitude);
        }
        // A frame without blips still gets an entry of 0, which pulls down the range and mean
        // computed below.
        metrics.smallBlipCounts[f] = small.count;
        metrics.bigBlipCounts[f] = big.count;
        metrics.smallBlipHighCounts[f] = small.high;
        metrics.bigBlipHighCounts[f] = big.high;
        metrics.smallBlipMeanValues[f] = small.mean();
        metrics.bigBlipMeanValues[f] = big.mean();
    }
    CountStatistics(metrics.smallBlipCounts, metrics.smallBlipCountRange, metrics.smallBlipCountMean);
    CountStatistics(metrics.bigBlipCounts, metrics.bigBlipCountRange, metrics.bigBlipCountMean);
    if (scene.cancelled()) return 2;

    SendMessage(hMainWindow, WM_SETTEXT, 0, LPARAM("Linking"));
    uTimer linking;
    linking.Start();
    app.LinkageInRange(shot, first, last);
    linking.Stop();
    if (scene.cancelled()) return 2;

    // Speeds start at the second frame, so a single frame would leave the vector empty and the
    // minimum and maximum below would have nothing to point at. The speed metrics then keep their
    // previous values.
    if (last - first + 1 >= 2) {
        // The velocity is in normalised units, which span 2 across the image.
        const double width = app.GetWidth(shot), height = app.GetHeight(shot);
        std::vector<float> speeds;
        for (int f = first + 1; f <= last; f++) {
            PoinT v;
            app.GetShotAvgImgVel(shot, f, v);
            // Half the width turns a span of 2 into image size: width 1920 with v.x 0.01 and v.y 0
            // gives 9.6.
            speeds.push_back(
                float(0.5 * std::sqrt((width * v.x) * (width * v.x) + (height * v.y) * (height * v.y))));
        }
        float sum = 0;
        for (float s : speeds) sum += s;
        const auto [lo, hi] = std::minmax_element(speeds.begin(), speeds.end());
        metrics.imageSpeedRange = {*lo, *hi};
        metrics.imageSpeedMean = double(sum) / double(speeds.size());
    }

    char line[160];
    const double detect = blipping.Average(), link = linking.Average();
    // The rate counts both end frames: 100 frames in 4 seconds print as 25.0 fps.
    std::snprintf(line, sizeof line, "Blipping: %.3lf sec (%.1lf fps), Linking: %.3lf sec", detect,
                  double(last - first + 1) / detect, link);
    if (loggia) loggia->ReportLogged(line);
    metrics.blippingSeconds = detect;
    metrics.linkingSeconds = link;

    SendMessage(hMainWindow, WM_COMMAND, 1, 0);
    // A cancel arriving this late still returns 2, although the metrics are complete.
    return scene.cancelled() ? 2 : 0;
}

}  // namespace CorvexLib
