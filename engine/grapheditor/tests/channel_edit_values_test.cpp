// Values that reach the scene through the channel nodes' edits: a value that
// is no number (NaN, an infinity) is not stored, where a number would be.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/grapheditor/channel_arb_object.h"
#include "engine/grapheditor/channel_object.h"
#include "engine/grapheditor/channel_phase.h"
#include "engine/grapheditor/channel_roto_mesh_light.h"
#include "engine/grapheditor/channel_shot.h"
#include "engine/grapheditor/channel_shot_lens.h"
#include "engine/grapheditor/channel_stereo.h"
#include "engine/grapheditor/channel_sub_object.h"
#include "engine/grapheditor/channel_tracker.h"
#include "engine/grapheditor/tests/channel_test_support.h"
#include "engine/grapheditor/tracker_forks.h"
#include "engine/mesh/mesh_access.h"
#include "engine/phases/phase_access.h"
#include "engine/roto/roto_access.h"
#include "engine/scene/light_access.h"
#include "engine/scene/object_access.h"
#include "engine/scene/object_paths.h"
#include "engine/scene/object_solver.h"
#include "engine/trackers/tracker_record.h"

namespace corvex::test {
namespace {

constexpr int kValid = TrackProcessed | TrackEnabled | TrackValid;
constexpr int kKindAnimPath = 47;  // a phase kind with animated parameters
constexpr int kFrame = 4;

std::string Dump(CvxI* app) { return static_cast<const char*>(app->DumpText()); }

// A camera with seed and solved paths keyed at 0, 10 and 20, a tracked
// tracker, a stereo pair, a hierarchy object, a light, a mesh, a roto
// spline and a phase with animated parameters.
class EditValuesTest : public EditorSceneTest {
protected:
    void SetUp() override {
        EditorSceneTest::SetUp();
        for (int f = 0; f < 30; f++) {
            HexKey k{};
            for (int i = 0; i < 6; i++) k.v[i] = 0.1 * f + 0.01 * i;
            k.flag = f % 10 == 0 ? kKeySet : 1;
            k.type = f % 10 == 0 ? 0 : kPathFreeAll;
            app->SetObjHex(cam, f, k, 0);
            app->SetObjHex(cam, f, k, 1);
            app->SetObjSolveFOV(cam, f, 0.8, k.flag);
            app->SetObjSeedFOV(cam, f, 0.8, k.flag);
        }
        app->ChangeObjAdvLensType(cam, 3);
        tracker = app->NewTracker(cam);
        app->SetTrackerEnable(tracker, 0, 1);
        for (int f = 0; f < 30; f++)
            app->SetTrackerHistory(tracker, f, kValid, PoinT(0.01 * f, -0.02 * f), 0.5, 1);
        app->SetTrackerSolvePos(tracker, Vector(1, 2, 3), 2);
        right = app->NewCamera();
        const ShInt rs = app->GetObjShot(right);
        app->SetShotEnd(rs, 29);
        app->SetShotFrameCount(rs, 30);
        app->SetShotStereo(0, 1);
        app->SetShotStereo(rs, 2);
        arb = app->NewObj(1);
        app->SetSolverMode(arb, kSolverArbo);
        light = app->NewLight();
        mesh = app->NewMesh();
        const PoinT a(-0.5, -0.5), b(0.5, 0.5);
        spline = app->NewSpline(0, 2, &a, &b);
        phase = app->NewPhase(kKindAnimPath);
        app->Accept("Scene");
    }
    TkInt tracker = -1;
    Pint right = -1, arb = -1;
    int light = -1, phase = -1;
    Mint mesh = -1;
    Spline spline = -1;
};

// One edit as the window makes it: a batch around a single value.
void SetInBatch(ChannelNode& n, int channel, int frame, double v) {
    n.Precalculate();
    n.SetValue(channel, frame, v);
    n.Postcalculate();
}

TEST_F(EditValuesTest, NonFiniteValuesAreNotStored) {
    ChannelSubObject seed(editor.get(), cam, kSubSeed), solved(editor.get(), cam, kSubSolved);
    ChannelObject object(editor.get(), cam);
    ChannelObjectLens lens(editor.get(), cam);
    ChannelLockObject weights(editor.get(), cam, 4);
    ChannelTracker track(editor.get(), tracker, cam);
    ChannelCorner corners(editor.get(), tracker);
    ChannelCrosshair crosshairs(editor.get(), tracker);
    ChannelShotFilter filter(editor.get(), 0);
    ChannelShotColor colour(editor.get(), 0);
    ChannelShotROI roi(editor.get(), 0);
    ChannelShotLens shotLens(editor.get(), 0);
    ChannelShotStab stab(editor.get(), 0);
    ChannelSubStereo stereoWeights(editor.get(), 0, 1, cam, right, kStWeights),
        stereoValues(editor.get(), 0, 1, cam, right, kStValues);
    ChannelArbObject joints(editor.get(), arb, kArbJoints), arbLocks(editor.get(), arb, kArbLockValues);
    ChannelLight lamp(editor.get(), light);
    ChannelMesh meshNode(editor.get(), mesh);
    ChannelRotoPoint rotoPoint(editor.get(), spline, 0);
    ChannelPhase phaseNode(editor.get(), phase);
    ASSERT_GT(lens.NChannel(), 0);
    ASSERT_GT(phaseNode.NChannel(), 0);

    // Every channel that stores the value it is given as a number (on/off
    // channels only compare it with 0.5, derived channels store nothing).
    struct Case {
        const char* what;
        ChannelNode* node;
        std::vector<int> channels;
    };
    const Case cases[] = {
        {"seed path", &seed, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"solved path", &solved, {0, 1, 2, 3, 4, 5, 6}},
        {"object", &object, {3, 4, 8, 9}},
        {"object lens", &lens, {0, 1, 22}},
        {"soft lock weights", &weights, {0, 1, 6, 7}},
        {"tracker", &track, {1, 2, 3, 4, 8, 9, 11, 13, 14, 15, 16, 17, 18, 19, 20}},
        {"corners", &corners, {0, 1, 7}},
        {"crosshairs", &crosshairs, {0, 1, 2, 3}},
        {"filtering", &filter, {0, 1, 2, 3, 4}},
        {"colour", &colour, {0, 1, 2, 4, 5, 6}},
        {"region of interest", &roi, {0, 1, 2, 3}},
        {"shot lens", &shotLens, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"stabilizer", &stab, {0, 1, 2, 3, 4}},
        {"stereo weights", &stereoWeights, {0, 1, 5}},
        {"stereo values", &stereoValues, {0, 1, 5}},
        {"hierarchy joints", &joints, {0, 3}},
        {"hierarchy lock values", &arbLocks, {0, 3, 6}},
        {"light", &lamp, {0, 1, 2}},
        {"mesh", &meshNode, {1, 2, 3}},
        {"roto point", &rotoPoint, {0, 1}},
        {"phase", &phaseNode, {0, 1}},
    };
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    const std::string before = Dump(app);
    for (const Case& c : cases)
        for (int ch : c.channels)
            for (double v : bad) {
                SetInBatch(*c.node, ch, kFrame, v);
                EXPECT_EQ(app->PendingCount(), 0) << c.what << " channel " << ch << " value " << v;
                if (Dump(app) != before) {
                    ADD_FAILURE() << c.what << " channel " << ch << " stored " << v;
                    app->Cancel();
                }
            }
    // The nodes still take finite values on the same channels.
    for (const Case& c : cases)
        for (int ch : c.channels) {
            SetInBatch(*c.node, ch, kFrame, 0.25);
            EXPECT_GT(app->PendingCount(), 0) << c.what << " channel " << ch;
            app->Cancel();
        }
}

TEST_F(EditValuesTest, NaNKeepsOutOfTheSeedPathAndItsSpline) {
    ChannelSubObject seed(editor.get(), cam, kSubSeed);
    SetInBatch(seed, kSoChX, kFrame, std::numeric_limits<double>::quiet_NaN());
    // The spline between the keys at 0 and 10 would carry a stored NaN onto
    // every frame between them.
    for (int f = 0; f < 30; f++) {
        HexKey k{};
        app->GetObjHex(cam, f, k, 1);
        for (double x : k.v) ASSERT_TRUE(std::isfinite(x)) << "frame " << f;
    }
    // And a value typed afterwards still edits X alone: a NaN stored in any
    // component would spread through the axis conversion into all three.
    SetInBatch(seed, kSoChX, kFrame, 7);
    Tab<ChannelData*> d;
    ASSERT_EQ(seed.Fetch(0, 29, d), kSoChannels);
    EXPECT_EQ(At(d, kSoChX, kFrame), std::make_pair(7.0, static_cast<int>(kMarkKey)));
    EXPECT_TRUE(std::isfinite(At(d, kSoChY, kFrame).first));
    Free(d);
}

}  // namespace
}  // namespace corvex::test
