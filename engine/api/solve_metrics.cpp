/*
 * Measures how far each solved tracker's reprojected point lies from its tracked position, in
 * pixels. It goes object by object and frame by frame, adding squared errors and sample counts
 * into per-frame totals shared by all objects. The overall error, the per-frame errors and the
 * count range are then derived from those totals.
 */
#include "engine/api/solve_metrics.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/scene/camera_projector.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"

namespace CorvexLib {

namespace {

constexpr int kSolverDisabled = 7;

// The direction of an equirectangular image position.
Vector SphereDirection(const PoinT& p) {
    // Image positions run from -1 to 1, so longitude is x times pi and latitude y times pi / 2.
    // The centre (0, 0) gives (0, 0, -1), and y = 1 gives (0, -1, 0).
    const double lon = (1 + p.x) * M_PI - M_PI;
    const double lat = (1 + p.y) * M_PI / 2 - M_PI / 2;
    return {std::cos(lat) * std::sin(lon), -std::sin(lat), -std::cos(lat) * std::cos(lon)};
}

// Squared sine of the angle between two directions.
double SineSquared(const Vector& a, const Vector& b) {
    // Uses the cross product and divides by both squared lengths, so the inputs need not be unit
    // vectors, but neither may be zero.
    const Vector c{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    const double aa = a.x * a.x + a.y * a.y + a.z * a.z, bb = b.x * b.x + b.y * b.y + b.z * b.z;
    return (c.x * c.x + c.y * c.y + c.z * c.z) / (aa * bb);
}

}  // namespace

void computeSolveMetrics(CvxI* engine, SolveMetrics& metrics) {
    CvxI& app = *engine;
    const ShInt shot = app.activeShot;
    const double width = app.GetWidth(shot);
    const double aspect = app.GetShotAspect(shot);
    const int first = app.GetShotStart(shot), last = app.GetShotEnd(shot);
    // A shot whose end lies before its start counts as zero frames, which keeps the vector sizes
    // below from going negative.
    const int frames = last >= first ? last - first + 1 : 0;
    metrics.solvedPerObjectFrame.clear();
    std::vector<double> sums(size_t(frames), 0.0);
    std::vector<long> samples(size_t(frames), 0);

    std::vector<TkInt> solved;
    for (Pint o = 0; o < app.NObj(); o++) {
        if (app.GetSolverMode(o) == kSolverDisabled) continue;
        // Creates the entry even for an object without trackers. Its frames then read 0, which is
        // what failureSummary looks for.
        std::map<int, int>& perFrame = metrics.solvedPerObjectFrame[o];
        // The figures describe the camera returned: a zero-weighted tracker
        // was placed after that camera was solved and did not shape it.
        solved.clear();
        for (int i = 0; i < app.NTracker(o); i++) {
            const TkInt t = app.Tracker(o, i);
            if (app.GetTrackerIsSolved(t) && !app.IsZWT(t)) solved.push_back(t);
        }
        for (int f = first; f <= last; f++) {
            // A frame the solver left unsolved (no solver key for the camera
            // or for this object) has no solved tracker, whatever the seed
            // path would project.
            Transform key;
            if (app.GetObjSolveTrans(app.activeObj, f, key) != kKeySet ||
                (o != app.activeObj && app.GetObjSolveTrans(o, f, key) != kKeySet)) {
                perFrame[f] = 0;
                continue;
            }
            Map3DUV map(engine);
            map.SetOverall(Transform(1.0), f, app.activeObj);
            const bool sphere = map.IsVR() != 0;
            int count = 0;
            double sum = 0;
            for (TkInt t : solved) {
                PoinT tracked;
                double merit = 0;
                // Frames where the tracker has no valid position add neither error nor count.
                if (!(app.GetTrackerHistory(t, f, tracked, merit, 0) & TrackValid)) continue;
                Vector world;
                PoinT projected;
                if (!app.GetPointWorldPos(t, f, world) || !map.ToUV(world, &projected)) continue;
                double e2;
                if (sphere) {
                    // The image width spans the full circle, so this is pixels per radian. For
                    // small errors the sine is close to the angle: at a width of 6283, 0.001
                    // radian comes to about one pixel.
                    const double scale = width / (2 * M_PI);
                    e2 = scale * scale * SineSquared(SphereDirection(tracked), SphereDirection(projected));
                } else {
                    // A span of 2 covers the width, hence the factor 0.5. Dividing by the aspect
                    // turns width into height: for 1920 x 1080, an offset of 0.01 is 9.6 pixels
                    // across and 5.4 down.
                    const double dx = (tracked.x - projected.x) * 0.5 * width;
                    const double dy = (tracked.y - projected.y) / aspect * 0.5 * width;
                    e2 = dx * dx + dy * dy;
                }
                count++;
                sum += e2;
            }
            perFrame[f] = count;
            sums[size_t(f - first)] += sum;
            samples[size_t(f - first)] += count;
        }
    }

    double total = 0;
    long count = 0;
    for (int i = 0; i < frames; i++) {
        total += sums[size_t(i)];
        count += samples[size_t(i)];
    }
    // Every sample weighs the same, whichever frame it is on. One sample with squared error 9 on
    // one frame and eight perfect ones on another give sqrt(9 / 9) = 1, not the mean of the two
    // frame errors, 1.5.
    metrics.rmsError = count >= 1 ? std::sqrt(total / double(count)) : 0.0;
    // Frames without a sample get no entry rather than a zero, which would look like a perfect
    // fit.
    for (int i = 0; i < frames; i++)
        if (samples[size_t(i)] > 0)
            metrics.errorPerFrame[first + i] = std::sqrt(sums[size_t(i)] / double(samples[size_t(i)]));

    // Without frames there is no smallest or largest count to read and the mean would divide by
    // zero, so -1 stands for no figures.
    if (frames == 0) {
        metrics.solvedCountRange = {-1, -1};
        metrics.solvedCountMean = -1.0;
        return;
    }
    // These counts are totals over all measured objects on a frame, not per object.
    const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
    metrics.solvedCountRange = {int32_t(*lo), int32_t(*hi)};
    metrics.solvedCountMean = double(count) / double(frames);
}

}  // namespace CorvexLib
