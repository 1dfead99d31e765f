/*
 * Turns solve settings into the engine's input and checks each step of that: choosing the current
 * or the stored settings of a project, filling the engine configuration, describing the clip, and
 * building a pose from position, rotation and scale. A SolveParameters value links the first
 * three, and the tests either read it from a project or fill it by hand. Each test that needs a
 * project makes its own, so no state passes between tests. A clip has to be added to the project
 * before its video properties are asked for, since it is looked up there by id.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "applib/flnt_exception.h"
#include "bridge/solve_parameters.h"
#include "bridge/tests/bridge_test_project.h"
#include "testsupport/testsupport.h"

namespace {

// A memory clip of n small RGB frames under the id.
boost::shared_ptr<FLNT_MemoryClip> spClip(FLNT_ProjectManager& project, uint32_t id, int n) {
    // Each image is created with crn_image_destroy as its deleter, so the smart pointers free the
    // frames.
    std::vector<Nubo::detail::CrnImage_Ptr> frames;
    for (int i = 0; i < n; i++)
        frames.emplace_back(crn_image_create(CRN_RGB, CRN_UINT8, 8, 6), crn_image_destroy);
    auto clip = boost::make_shared<FLNT_MemoryClip>(KQ::ClipID(id), "clip", frames);
    // The size set here differs on purpose from the 8 by 6 images: a test that gets 1920 by 1080
    // back knows it came from the clip's info and not from the pixels. The info is edited in a
    // local copy, so it takes effect only through setBaseInfo.
    FLNT_BaseClipInfo base = clip->baseInfo();
    base.width = 1920;
    base.height = 1080;
    base.pixelAspect = 1.25f;
    clip->setBaseInfo(base);
    project.frameManager().addClip(clip);
    return clip;
}

// Both ends of the range are inclusive: for a clip of 100 frames, 99 is the highest last frame
// accepted. The other parameters keep their defaults.
Trivex::SolveParameters spRange(uint32_t clipId, int first, int last) {
    Trivex::SolveParameters p;
    p.clipId = clipId;
    p.frameRange = {Prm::Context::atFrame(first), Prm::Context::atFrame(last)};
    return p;
}

}  // namespace

TEST(SolveParameters, CurrentOrStoredSettings) {
    FLNT_ProjectManager project;
    KQ::Scene3DParameterSet& scene = project.scene3D();
    // The two sets get different values, so each result shows which one was read. No clip is added
    // to the project, so choosing the settings must work without clip 4 being there.
    scene.currentSettings().focalLengthMM.setStaticValue(24.5f);
    scene.currentSettings().maxTrackerCount.setStaticValue(300);
    scene.currentSettings().motionType.setStaticValue("Crash Pan");
    scene.currentSettings().clipId.setStaticValue(KQ::ClipID(4));
    scene.storedSettings().focalLengthMM.setStaticValue(85.0f);
    scene.storedSettings().zoomLens.setStaticValue(true);
    scene.storedFirstFrame().setStaticValue(3);
    scene.storedLastFrame().setStaticValue(40);
    scene.storedView().setStaticValue(Prm::View(1));
    // The current settings take their range from playback (10 to 90) and their view from the
    // current frame (2). The stored ones bring their own frames (3 to 40) and view (1), yet still
    // take the last context argument, 3, from the current frame.
    project.setPlaybackRange(10, 90);
    project.setCurrentFrame(Prm::Context(Prm::Time::fromDouble(12), Prm::View(2), 3));

    const Trivex::SolveParameters defaults;
    EXPECT_EQ(defaults.motionType, "Normal Motion");
    EXPECT_EQ(defaults.frameRange.first, Prm::Context::atFrame(0));

    auto check = [&](bool storedOn, bool force, bool expectStored) {
        scene.useStoredInputs().setStaticValue(storedOn);
        const Trivex::SolveParameters p = Trivex::getSolveParameters(project, force);
        if (expectStored) {
            EXPECT_EQ(p.focalLengthMM, 85.0);
            EXPECT_TRUE(p.zoomLens);
            // Nothing here sets a stored tracker count, so 120 is a default; 300 would mean that
            // the current settings had leaked in.
            EXPECT_EQ(p.maxTrackerCount, 120u);
            EXPECT_EQ(p.frameRange.first, Prm::Context(Prm::Time::fromDouble(3), Prm::View(1), 3));
            EXPECT_EQ(p.frameRange.second, Prm::Context(Prm::Time::fromDouble(40), Prm::View(1), 3));
        } else {
            EXPECT_EQ(p.focalLengthMM, 24.5);
            EXPECT_FALSE(p.zoomLens);
            EXPECT_EQ(p.maxTrackerCount, 300u);
            EXPECT_EQ(p.motionType, "Crash Pan");
            EXPECT_EQ(p.clipId, 4u);
            EXPECT_EQ(p.frameRange.first, Prm::Context(Prm::Time::fromDouble(10), Prm::View(2), 3));
            EXPECT_EQ(p.frameRange.second, Prm::Context(Prm::Time::fromDouble(90), Prm::View(2), 3));
        }
    };
    // The stored settings are used only when the flag is on and force is off; force brings back
    // the current settings even with the flag on.
    check(false, false, false);
    check(true, false, true);
    check(true, true, false);
}

TEST(SolveParameters, EngineConfiguration) {
    Trivex::SolveParameters p;
    // Counts of zero are raised to 1 in the configuration, while the 5 and 300 used further down
    // pass through unchanged.
    p.minTrackersPerFrame = 0;
    p.maxTrackerCount = 0;
    p.focalLengthMM = 50;
    p.zoomLens = true;
    p.moreTrackersCount = 40;
    p.motionType = "Low Detail";
    CorvexLib::Config c = Trivex::createConfig(p);
    EXPECT_EQ(c.minTrackersPerFrame, 1);
    EXPECT_EQ(c.maxTrackerCount, 1);
    EXPECT_EQ(c.focalLengthMM, 50);
    EXPECT_FALSE(c.solveFocalLength);
    EXPECT_TRUE(c.autoTrack);
    EXPECT_EQ(c.smallBlipSize, 7);
    EXPECT_EQ(c.bigBlipSize, 15);
    EXPECT_EQ(c.pointTrackWeight, 1.0);
    EXPECT_EQ(c.lensMode, 1);
    EXPECT_EQ(c.objectMotion, 2);
    EXPECT_EQ(c.coordinateType, 1);
    EXPECT_TRUE(c.autoPlace);
    EXPECT_TRUE(c.cleanupTrackers);
    EXPECT_EQ(c.moreTrackersCount, 40);
    EXPECT_EQ(c.moreTrackersTimeLimit, 10.0);
    EXPECT_EQ(c.progressInterval, 200);
    EXPECT_TRUE(c.extractAutoTrackers);
    EXPECT_FALSE(c.alphaMaskAlways || c.cameraAlphaZero || c.readOneFrameAtATime || c.setRamCache ||
                 c.dumpFrameImages);
    EXPECT_TRUE(c.movingObjectAlphas.empty() && c.debugScenePath.empty());
    EXPECT_EQ(c.debugSaveStage, 0);
    EXPECT_EQ(c.runMode, 0);

    p.minTrackersPerFrame = 5;
    p.maxTrackerCount = 300;
    c = Trivex::createConfig(p);
    EXPECT_EQ(c.minTrackersPerFrame, 5);
    EXPECT_EQ(c.maxTrackerCount, 300);
    // Text that is empty or not recognised falls back to 0, the number of normal motion, and
    // raises no error.
    const std::pair<const char*, int> motions[] = {
        {"Normal Motion", 0}, {"Crash Pan", 1}, {"Low Detail", 2}, {"Random Dot", 0}, {"", 0}, {"x", 0}};
    for (const auto& [text, number] : motions) {
        p.motionType = text;
        EXPECT_EQ(Trivex::createConfig(p).objectMotion, number) << text;
    }
}

TEST(SolveParameters, VideoPropertiesOfAClip) {
    FLNT_ProjectManager project;
    auto clip = spClip(project, 3, 100);
    // The range covers 50 frames but the count is 100: the engine is told the length of the whole
    // clip, not of the range.
    CorvexLib::VideoProperties v = Trivex::getVideoProperties(project, spRange(3, 0, 49), true);
    EXPECT_EQ(v.frameCount, 100);
    EXPECT_EQ(v.width, 1920);
    EXPECT_EQ(v.height, 1080);
    EXPECT_EQ(v.pixelAspect, 1.25);
    EXPECT_EQ(v.hasAlpha, 1);
    EXPECT_EQ(v.pixelType, 0);
    // 16 by 9 is the ratio of 1920 by 1080 alone; with the pixel aspect of 1.25 it would be 20 by
    // 9.
    EXPECT_EQ(v.sensorWidthMM, 16.0);
    EXPECT_EQ(v.sensorHeightMM, 9.0);
    EXPECT_EQ(v.fileName, "");
    EXPECT_EQ(Trivex::getVideoProperties(project, spRange(3, 0, 99), false).frameCount, 100);

    // A file name only when the clip has a path too.
    clip->clipInfo().setFirstFileName("/shots/\u00e9t\u00e9/f_0001.ppm");
    EXPECT_EQ(Trivex::getVideoProperties(project, spRange(3, 0, 49), false).fileName, "");
    // The path only has to be present: the name handed on is still the first file's, with its
    // accented letters intact, not the numbered pattern.
    clip->clipInfo().path().setStaticValue(Nubo::FSPercentEscapedString::fromPath("/shots/f_%04d.ppm"));
    EXPECT_EQ(Trivex::getVideoProperties(project, spRange(3, 0, 49), false).fileName,
              "/shots/\u00e9t\u00e9/f_0001.ppm");

    const std::pair<int, int> types[] = {{CRN_UINT8, 0}, {CRN_UINT16, 1}, {CRN_FLOAT, 2}};
    for (const auto& [code, type] : types) {
        clip->clipInfo().setPixelFormat(CRN_RGBA, code);
        EXPECT_EQ(Trivex::getVideoProperties(project, spRange(3, 0, 49), false).pixelType, type);
    }
    // This 2 is a pixel format code that has no engine type; it is unrelated to the engine type 2
    // that CRN_FLOAT maps to above.
    clip->clipInfo().setPixelFormat(CRN_RGB, 2);
    try {
        Trivex::getVideoProperties(project, spRange(3, 0, 49), false);
        // FAIL returns from the test and does not throw, so a missing exception cannot end up in
        // the handler below.
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Unhandled pixel type for camera solve.");
    }
    // The pixel type is valid again, which leaves the missing colour channels as the only reason
    // to refuse the clip.
    clip->clipInfo().setPixelFormat(CRN_GREY, CRN_UINT8);
    try {
        Trivex::getVideoProperties(project, spRange(3, 0, 49), false);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid clip for camera solve. Must have RGB channels.");
    }
}

TEST(SolveParameters, MissingClipAndRangesPastTheClipAreRefused) {
    FLNT_ProjectManager project;
    spClip(project, 3, 100);
    try {
        Trivex::getVideoProperties(project, spRange(4, 0, 49), false);
        FAIL();
    } catch (const FLNT_OperationFailed& e) {
        // The source name and line number carried by the exception are compared too, so changing
        // either one breaks this test.
        EXPECT_EQ(e.source(), "VantorToCorvex");
        EXPECT_EQ(e.line(), 748);
        EXPECT_EQ(e.title(), "Invalid Clip ID.");
        EXPECT_EQ(e.message(), "Clip used by solve unavailable. Re-solve with the current clip.");
    }
    // The engine would be told of 150 frames of a clip that has 100.
    for (int last : {100, 149}) {
        // With frames 0 to 99 in the clip, 100 is the first one past the end and 149 lies well
        // beyond it. The message has to give both the requested frame and the allowed range.
        try {
            Trivex::getVideoProperties(project, spRange(3, 0, last), false);
            FAIL() << last;
        } catch (const FLNT_OperationFailed& e) {
            EXPECT_EQ(e.title(), "Invalid frame range.");
            EXPECT_TRUE(e.message().contains(QString("frame %1,").arg(last)) &&
                        e.message().contains("0 to 99"))
                << e.message().toStdString();
        }
    }
    // Frame numbers in the top half of the unsigned range are "no frame"
    // (a playback point not set): no range the engine can be given.
    const std::pair<double, double> unset[] = {
        {0, 4294967295.0}, {0, 2147483648.0}, {4294967295.0, 4294967295.0}, {4294967295.0, 10}};
    // 2147483648 is the lowest value of that top half and 4294967295 the highest. The last pair
    // has a usable end of 10, so an unset first frame must be caught by itself.
    for (const auto& [first, last] : unset) {
        Trivex::SolveParameters p = spRange(3, 0, 0);
        // spRange takes int, which cannot hold these numbers, so its range is replaced here.
        p.frameRange = {Prm::Context::atFrame(first), Prm::Context::atFrame(last)};
        try {
            Trivex::getVideoProperties(project, p, false);
            ADD_FAILURE() << first << " " << last;
        } catch (const FLNT_OperationFailed& e) {
            EXPECT_EQ(e.title(), "Invalid frame range.");
            EXPECT_EQ(e.message(),
                      "The solve range has no first or last frame. Set the solve range within the clip.");
        }
    }
}

TEST(SolveParameters, PoseOfPositionRotationAndScale) {
    using Pose = std::array<double, 12>;
    // The pose is the 3 by 3 matrix column by column, followed by the position. The parentheses
    // around the expected value keep the macro from splitting it at its commas.
    EXPECT_EQ(Trivex::toCorvexPose({4, 5, 6}, {0, 0, 0}, {1, 1, 1}),
              (Pose{1, 0, 0, 0, 1, 0, 0, 0, 1, 4, 5, 6}));
    EXPECT_EQ(Trivex::toCorvexPose({4, 5, 6}, {0, 0, 0}, {2, 1, 1}),
              (Pose{2, 0, 0, 0, 1, 0, 0, 0, 1, 4, 5, 6}));
    // A NaN scale must come through as NaN rather than be replaced by a usable number.
    const Pose nan = Trivex::toCorvexPose({0, 0, 0}, {0, 0, 0}, {std::nan(""), 1, 1});
    EXPECT_TRUE(std::isnan(nan[0]));

    // Order code 0 is x, then y, then z about fixed axes: scipy's extrinsic "xyz".
    if (!corvex::test::PythonHas({"scipy"})) GTEST_SKIP() << "no scipy";
    // Three different angles and three different scales make a wrong axis order, or scaling
    // applied to rows instead of columns, show up in the numbers.
    const Pose pose = Trivex::toCorvexPose({1, 2, 3}, {10, -20, 130}, {2, 3, 0.5});
    // Multiplying by the array scales the matrix columns by 2, 3 and 0.5, and flattening the
    // transpose lists them column by column, as the pose does. repr prints enough digits to read
    // each double back exactly.
    const std::string out = corvex::test::RunPython(R"(
from scipy.spatial.transform import Rotation
import numpy as np
m = Rotation.from_euler('xyz', [10, -20, 130], degrees=True).as_matrix() * np.array([2, 3, 0.5])
print(' '.join(repr(float(v)) for v in list(m.T.flatten()) + [1.0, 2.0, 3.0]))
)");
    std::istringstream in(out);
    for (int i = 0; i < 12; i++) {
        // If the script prints too little, the value stays 0 and the comparison fails, at the
        // latest on the position 1, 2, 3.
        double expected = 0;
        in >> expected;
        EXPECT_NEAR(pose[i], expected, 1e-12) << i;
    }
}
