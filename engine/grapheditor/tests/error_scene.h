#pragma once
// A solved shot-kit scene whose trackers sit known pixel offsets off their
// exact projections, for the error caches and the tracker node's error channel.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "engine/grapheditor/channel_data.h"
#include "engine/grapheditor/error_data.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/shot_kit_test.h"

namespace corvex::test {

constexpr double kPixelTol = 1e-4;  // pixels: float storage of the positions
constexpr int kFrames = 40;
constexpr int kStored = TrackProcessed | TrackEnabled | TrackValid;

// A shot-kit orbit with a moving object, its true solution written as the
// solve, and every stored position moved off its exact projection by a known
// pixel offset (0.5 to 3 pixels); every fifth frame of each tracker holds no
// valid position.
class ErrorSceneTest : public ShotKitSceneTest {
protected:
    void SetUp() override {
        ShotKitSceneTest::SetUp();
        shotkit::ShotKitOptions o = shotkit::OrbitShot(kFrames, 24, 0);
        shotkit::MovingObject m;
        m.points = 8;
        o.objects.push_back(m);
        Build(o);
        WriteTrueSolve();
        Inject();
        cam = truth.cameras[0].object;
        obj = truth.objects[0].object;
        app->activeObj = cam;
        app->activeShot = truth.cameras[0].shot;
    }
    void TearDown() override {
        Pool(0);
        task_server = saved;
        ShotKitSceneTest::TearDown();
    }
    void WriteTrueSolve() {
        const shotkit::CameraTruth& c = truth.cameras[0];
        for (int f = 0; f < kFrames; f++) {
            app->SetObjSolveTrans(c.object, f, c.pose[f], kKeySet, kPathCornerAll);
            app->SetObjSolveFOV(c.object, f, c.fov[f], kKeySet);
        }
        for (const shotkit::ObjectTruth& ot : truth.objects)
            for (int f = 0; f < kFrames; f++)
                app->SetObjSolveTrans(ot.object, f, ot.pose[f], kKeySet, kPathCornerAll);
        for (const shotkit::TrackerTruth& tt : truth.trackers) app->SetTrackerSolvePos(tt.tracker, tt.pos, 1);
    }
    void Inject() {
        const shotkit::CameraTruth& c = truth.cameras[0];
        std::mt19937_64 rng(7);
        std::uniform_real_distribution<double> unit(0, 1);
        for (const shotkit::TrackerTruth& tt : truth.trackers) {
            std::vector<double>& row = injected[tt.tracker];
            row.assign(kFrames, -1);
            for (int f = 0; f < kFrames; f++) {
                if (!tt.stored[f]) continue;
                const double r = 0.5 + 2.5 * unit(rng), a = 2 * M_PI * unit(rng);
                PoinT p = tt.exact[f] +
                          PoinT(r * std::cos(a) * 2 / c.width, r * std::sin(a) * 2 * c.aspect / c.width);
                const bool gap = (f + tt.tracker) % 5 == 0;
                app->SetTrackerHistory(tt.tracker, f, gap ? 0 : kStored, p, 0.5, 1);
                if (!gap) row[f] = r;
            }
        }
    }
    // Frame by frame, the tracker's error row and the object's largest error
    // (-1 where a row gives none), as the caches answer them now.
    static std::vector<double> ErrorAndLargest(TkErrorCache& cache, ErrorCurve& curve, TkInt t, Pint o) {
        ChannelData row(0, 10, "trkerr"), largest(0, 4, "trkmaxerr");
        row.SetFrame(0, kFrames - 1);
        largest.SetFrame(0, kFrames - 1);
        cache.SetData(t, 0, kFrames - 1, &row);
        curve.SetData(o, 0, kFrames - 1, 0, 1, &largest);
        std::vector<double> out;
        for (int f = 0; f < kFrames; f++)
            for (const ChannelData* d : {&row, &largest}) {
                double v = -1;
                out.push_back(d->GetValue(f, v) ? v : -1);
            }
        return out;
    }
    // Rows of TkErrorCache for every tracker of o over the shot.
    std::map<TkInt, std::vector<double>> CacheRows(Pint o, int threads) {
        Pool(threads);
        TkErrorCache cache(app);
        std::map<TkInt, std::vector<double>> rows;
        for (int i = 0; i < app->NTracker(o); i++) {
            TkInt t = app->Tracker(o, i);
            ChannelData d(0, 10, "trkerr");
            d.SetFrame(0, kFrames - 1);
            cache.SetData(t, 0, kFrames - 1, &d);
            std::vector<double>& r = rows[t];
            for (int f = 0; f < kFrames; f++) {
                double v = 0;
                r.push_back(d.GetValue(f, v) == kMarkValue ? v : -1);
            }
        }
        return rows;
    }

    Pint obj = -1;
    std::map<TkInt, std::vector<double>> injected;
};

}  // namespace corvex::test
