// Writing a solve into the project: the scale the solver picks, the camera's
// poses and lens settings, object poses on their layers, the solve errors,
// solved points on layers and in feature sets; every change an undoable edit.

#include "bridge/parameter_updates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cmath>
#include <set>

#include "applib/camera_solve_exporter.h"
#include "applib/flnt_exception.h"
#include "applib/foliant_commands.h"
#include "applib/sfm_euler_angles.h"
#include "applib/tests/qt_gtest.h"
#include "bridge/solve_parameters.h"
#include "bridge/static_values.h"
#include "bridge/tests/bridge_test_project.h"

namespace {

using Trivex::SolveData;

Trivex::Pose puPose(double degreesAboutZ, const Gavot::Vector3& t) {
    const double a = degreesAboutZ * M_PI / 180;
    return {std::cos(a), -std::sin(a), 0, t.x, std::sin(a), std::cos(a), 0, t.y, 0, 0, 1, t.z};
}

TEST(CalculateNormalisation, ScaleOfTheSolvedPoints) {
    struct Case {
        const char* what;
        std::vector<Gavot::Vector3> layerPoints;
        std::vector<Gavot::Vector3> autoPoints;  // of object 2, offset (10, 0, 0)
        double expected;
    };
    const Case cases[] = {
        {"the example: mean 17.17, d 1", {{1, 1, 1}, {100, 0, 0}}, {}, 0.5},
        {"no points", {}, {}, 1.0},
        {"every coordinate 0", {{0, 0, 0}, {0, 0, 0}}, {}, 1.0},
        {"largest below the threshold is 0: the mean", {}, {{0, 0, 0}}, 0.5 / (10.0 / 3)},
        {"nothing below the threshold", {{3, 3, 3}}, {}, 0.5 / 3},
    };
    const Prm::Context c = Trivex::frameContext(4);
    for (const Case& k : cases) {
        SolveData data;
        std::unordered_map<Trivex::LayerId, SolveData::SolvedPointsData> layers;
        std::unordered_map<uint32_t, SolveData::AutoPointsData> autos;
        if (!k.layerPoints.empty()) layers[Trivex::LayerId(3)].positions = k.layerPoints;
        if (!k.autoPoints.empty()) {
            autos[2].positions = k.autoPoints;
            const Trivex::Pose p = puPose(0, {10, 0, 0});
            data.setObjectTransform(2, c, p.data(), true);
        }
        data.setRigidPoints(layers, autos);
        EXPECT_NEAR(Trivex::calculateNormalisation(data, c, {}), k.expected, 1e-12) << k.what;
    }
}

// An object solved over part of the shot has no pose on a reference frame
// outside its part: its points, automatic and on its layer, have no world
// place there and leave the scale to the others (they threw before, and the
// whole solve was lost).
TEST(CalculateNormalisation, ObjectWithoutAPoseOnTheReferenceFrameIsLeftOut) {
    const Prm::Context c = Trivex::frameContext(4);
    const Trivex::Pose far = puPose(0, {1000, 0, 0});
    for (bool layerOfTheObject : {false, true}) {
        SCOPED_TRACE(layerOfTheObject ? "points on the object's layer" : "the object's automatic points");
        SolveData data;
        std::unordered_map<Trivex::LayerId, SolveData::SolvedPointsData> layers;
        std::unordered_map<uint32_t, SolveData::AutoPointsData> autos;
        layers[Trivex::LayerId(3)].positions = {{1, 1, 1}, {100, 0, 0}};
        if (layerOfTheObject)
            layers[Trivex::LayerId(5)].positions = {{7, 7, 7}};
        else
            autos[2].positions = {{7, 7, 7}};
        // Object 2 is posed on frame 9 only; object 6 on frame 4, far off, and without points.
        data.setObjectTransform(2, Trivex::frameContext(9), far.data(), true);
        data.setObjectTransform(6, c, far.data(), true);
        data.setRigidPoints(layers, autos);
        const std::unordered_map<Trivex::LayerId, unsigned> objects{{Trivex::LayerId(5), 2u}};
        double scale = 0;
        EXPECT_NO_THROW(scale = Trivex::calculateNormalisation(data, c, objects));
        EXPECT_NEAR(scale, 0.5, 1e-12);
    }
}

class ParameterWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        camera = boost::make_shared<KQ::Camera3DParameterSet>(0);
        project.scene3D().setCamera(0, camera);
        camera->focalLength().setStaticValue(50.0f);
        info.layerObjectIds = &layerObjectIds;
        info.objectNames = &objectNames;
        info.referenceContext = Trivex::frameContext(0);
        info.worldBasis = Trivex::worldFromSolverBasis;
        info.scale = 2.0;
        parameters.sensorWidthMM = 24;
        parameters.tripodSolve = true;
    }
    // Writes, applies, and checks that undo gives back the project exactly.
    void writeAndApply() {
        before = project.describe();
        Trivex::addParameterUpdates(data, parameters, info, project, project.scene3D(), *camera, *command);
        project.commandManager().execute(command);
    }
    void TearDown() override {
        if (before.isEmpty()) return;
        ASSERT_TRUE(project.commandManager().undo());
        EXPECT_EQ(project.describe(), before);
    }

    FLNT_ProjectManager project;
    boost::shared_ptr<KQ::Camera3DParameterSet> camera;
    SolveData data;
    Trivex::SolveParameters parameters;
    Trivex::LayerObjectIds layerObjectIds;
    Trivex::ObjectNames objectNames;
    Trivex::SolverToParameterInfo info;
    Nubo::CompositeCommandMPtr command = boost::make_shared<Nubo::CompositeCommand>();
    QString before;
};

TEST_F(ParameterWriterTest, CameraPosesInTheProjectsFrameAndScale) {
    const Trivex::Pose p0 = puPose(30, {1, 2, 3}), p1 = puPose(-45, {0, 1, 0});
    data.setCameraTransform(Trivex::frameContext(0), p0.data(), true);
    data.setCameraTransform(Trivex::frameContext(1), p1.data(), true);
    data.setFocalLength(43.5);
    writeAndApply();
    EXPECT_EQ(project.scene3D().referenceFrame().staticValue(), 0);
    EXPECT_EQ(project.scene3D().scale().staticValue(), 0.5);
    EXPECT_EQ(camera->focalLength().staticValue(), 43.5f);
    // The engine's (x, y, z) is (x, z, -y) of the project, times the scale.
    const Gavot::Vector3 pos = camera->position().value(Trivex::frameContext(0));
    EXPECT_NEAR(pos.x, 2, 1e-12);
    EXPECT_NEAR(pos.y, 6, 1e-12);
    EXPECT_NEAR(pos.z, -4, 1e-12);
    for (int f = 0; f < 2; f++) {
        const Trivex::Pose& T = f == 0 ? p0 : p1;
        const Gavot::Matrix33 R(T[0], T[1], T[2], T[4], T[5], T[6], T[8], T[9], T[10]);
        const Gavot::Matrix33 want = Trivex::worldFromSolverBasis * R;
        const Gavot::Vector3 r = camera->rotation().value(Trivex::frameContext(f));
        const Gavot::Matrix33 got =
            SFMEulerAngles::eul_to_matrix(SFMEulerAngles::eul_to_radians(Gavot::Vector4{r.x, r.y, r.z, 0}));
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) EXPECT_NEAR(got(i, j), want(i, j), 1e-12) << f << " " << i << j;
        EXPECT_EQ(camera->scale().value(Trivex::frameContext(f)), Gavot::Vector3(100, 100, 100));
    }
    EXPECT_TRUE(camera->tripod().staticValue());
    EXPECT_EQ(camera->sensorWidth().staticValue(), 24.0);
}

TEST_F(ParameterWriterTest, NoStoredFocalLengthKeepsTheCamerasOwn) {
    const Trivex::Pose p0 = puPose(0, {0, 0, 0});
    data.setCameraTransform(Trivex::frameContext(0), p0.data(), true);
    writeAndApply();
    EXPECT_EQ(camera->focalLength().staticValue(), 50.0f);  // not -1
}

// A re-solve over fewer frames than the last solve: the camera shows this
// solve only, with the last one's keys gone from every frame (undo puts them
// back, see TearDown); the statics stay.
TEST_F(ParameterWriterTest, ReSolveReplacesTheLastSolvesCameraKeys) {
    struct Case {
        const char* what;
        bool zoom;
        double staticFocal;  // of the new solve, -1: none
        float focalAt4;
    };
    const Case cases[] = {
        {"fixed lens after a zoom solve: the new focal length shows", false, 35, 35.0f},
        {"fixed lens without a focal length: the camera keeps its own", false, -1, 70.0f},
        {"zoom after a zoom solve: only the new keys", true, -1, 28.0f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        FLNT_ProjectManager p;
        auto cam = boost::make_shared<KQ::Camera3DParameterSet>(0);
        p.scene3D().setCamera(0, cam);
        cam->focalLength().setStaticValue(50.0f);
        cam->position().setStaticValue({7, 7, 7});
        for (int f = 0; f < 10; f++) {
            cam->position().setValue(Trivex::frameContext(f), {double(f), 0, 0});
            cam->rotation().setValue(Trivex::frameContext(f), {0, 0, double(f)});
            cam->scale().setValue(Trivex::frameContext(f), {100, 100, 100});
            cam->focalLength().setValue(Trivex::frameContext(f), 70.0f);
        }
        SolveData d;
        for (int f = 3; f <= 5; f++) {
            const Trivex::Pose pose = puPose(0, {0, 0, 0});
            d.setCameraTransform(Trivex::frameContext(f), pose.data(), true);
            if (k.zoom) d.setFocalLength(Trivex::frameContext(f), 28);
        }
        if (k.staticFocal > 0) d.setFocalLength(k.staticFocal);
        Trivex::SolveParameters sp;
        sp.zoomLens = k.zoom;
        const QString was = p.describe();
        auto c = boost::make_shared<Nubo::CompositeCommand>();
        Trivex::addParameterUpdates(d, sp, info, p, p.scene3D(), *cam, *c);
        p.commandManager().execute(c);

        std::set<int> keyed;
        for (const auto& [ctx, v] : cam->position().parameter().keys())
            keyed.insert(int(ctx.time.toDouble()));
        EXPECT_EQ(keyed, (std::set<int>{3, 4, 5}));
        EXPECT_EQ(cam->rotation().parameter().keys().size(), 3u);
        EXPECT_EQ(cam->scale().parameter().keys().size(), 3u);
        // Frame 9 lies past the new solve: it holds the new solve's last pose.
        EXPECT_EQ(cam->position().value(Trivex::frameContext(9)), Gavot::Vector3(0, 0, 0));
        EXPECT_EQ(cam->rotation().value(Trivex::frameContext(0)),
                  cam->rotation().value(Trivex::frameContext(4)));
        EXPECT_EQ(cam->position().staticValue(), Gavot::Vector3(7, 7, 7));
        EXPECT_EQ(cam->focalLength().value(Trivex::frameContext(4)), k.focalAt4);
        EXPECT_EQ(cam->focalLength().keys().size(), k.zoom ? 3u : k.staticFocal > 0 ? 0u : 10u);
        ASSERT_TRUE(p.commandManager().undo());
        EXPECT_EQ(p.describe(), was);
    }
}

TEST_F(ParameterWriterTest, NoCameraFramesWritesNoCameraValuesNorLensSettings) {
    const double sensor = camera->sensorWidth().staticValue();
    data.setFocalLength(30);
    writeAndApply();
    EXPECT_TRUE(camera->position().parameter().keys().empty());
    EXPECT_EQ(camera->sensorWidth().staticValue(), sensor);
    EXPECT_FALSE(camera->tripod().staticValue());
    EXPECT_EQ(camera->focalLength().staticValue(), 30.0f);
    EXPECT_EQ(project.scene3D().scale().staticValue(), 0.5);
}

TEST_F(ParameterWriterTest, ObjectPosesGoOnTheirLayersAndAMissingLayerIsSkipped) {
    const auto layer = bridgetest::addLayer(project, 21, "object");
    objectNames[1] = QStringLiteral("21");
    objectNames[2] = QStringLiteral("99");  // no such layer
    const Trivex::Pose cam = puPose(0, {0, 0, 0}), obj = puPose(0, {1, 0, 0});
    data.setCameraTransform(Trivex::frameContext(3), cam.data(), true);
    data.setObjectTransform(1, Trivex::frameContext(3), obj.data(), true);
    data.setObjectTransform(2, Trivex::frameContext(3), obj.data(), true);
    writeAndApply();
    EXPECT_EQ(layer->layer3D().position().value(Trivex::frameContext(3)), Gavot::Vector3(2, 0, 0));
    EXPECT_EQ(layer->layer3D().scale().value(Trivex::frameContext(3)), Gavot::Vector3(1, 1, 1));
    EXPECT_EQ(camera->position().parameter().keys().size(), 1u);
}

// Engine pose (row-major, column vectors) turned by pan about the engine's
// vertical after tilt about x and roll about y, all in degrees.
Trivex::Pose turnedPose(double pan, double tilt, double roll) {
    const double p = pan * M_PI / 180, t = tilt * M_PI / 180, r = roll * M_PI / 180;
    const Gavot::Matrix33 Z(std::cos(p), -std::sin(p), 0, std::sin(p), std::cos(p), 0, 0, 0, 1);
    const Gavot::Matrix33 X(1, 0, 0, 0, std::cos(t), -std::sin(t), 0, std::sin(t), std::cos(t));
    const Gavot::Matrix33 Y(std::cos(r), 0, std::sin(r), 0, 1, 0, -std::sin(r), 0, std::cos(r));
    const Gavot::Matrix33 R = Z * X * Y;
    return {R(0, 0), R(0, 1), R(0, 2), 0, R(1, 0), R(1, 1), R(1, 2), 0, R(2, 0), R(2, 1), R(2, 2), 0};
}

Gavot::Matrix33 rotationOf(const Trivex::Pose& T) {
    return Gavot::Matrix33(T[0], T[1], T[2], T[4], T[5], T[6], T[8], T[9], T[10]);
}

Gavot::Matrix33 hostRotation(const Gavot::Vector3& degrees) {
    return SFMEulerAngles::eul_to_matrix(
        SFMEulerAngles::eul_to_radians(Gavot::Vector4{degrees.x, degrees.y, degrees.z, 0}));
}

// The angle in degrees of the rotation that takes a to b (from the matrices'
// distance, 2 sqrt(2) sin(angle / 2), which keeps small angles exact).
double degreesApart(const Gavot::Matrix33& a, const Gavot::Matrix33& b) {
    double sum = 0;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) sum += (a(i, j) - b(i, j)) * (a(i, j) - b(i, j));
    return 2 * std::asin(std::min(1.0, std::sqrt(sum) / (2 * std::sqrt(2.0)))) * 180 / M_PI;
}

// A camera and an object that turn through two whole turns, 10 degrees a
// frame: the host keys each frame's angles and blends between them (motion
// blur reads between frames), so the angles must run on without a jump of a
// turn or a flip to the other solution, also where the turn passes the
// middle angle's poles, and still give each frame's orientation.
TEST(ParameterWriter, PosesTurningSeveralTimesKeepContinuousAngles) {
    struct Case {
        const char* what;
        double tilt, roll;
        // Degrees between the pose halfway between two frames and what the
        // host blends there: angles blended near the middle angle's poles
        // miss a little, elsewhere a turn about one axis is met exactly.
        double halfway;
        // Instead: the host's own angles (40, 10 f, 120), whose middle one
        // lands on its poles with the outer two away from 0.
        bool hostAngles = false;
    };
    const Case cases[] = {
        {"level pan (the host's middle angle passes its poles)", 0, 0, 1e-6},
        {"tilted and rolled pan", 20, 5, 3.0},
        {"looking almost straight down", -89.9, 0, 1e-6},
        {"the host's angles through its poles", 0, 0, 1e-6, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        FLNT_ProjectManager project;
        const auto camera = boost::make_shared<KQ::Camera3DParameterSet>(0);
        project.scene3D().setCamera(0, camera);
        const auto layer = bridgetest::addLayer(project, 21, "object");
        Trivex::ObjectNames objectNames{{1, QStringLiteral("21")}};
        Trivex::LayerObjectIds layerObjectIds;
        Trivex::SolverToParameterInfo info;
        info.layerObjectIds = &layerObjectIds;
        info.objectNames = &objectNames;
        info.referenceContext = Trivex::frameContext(0);
        info.worldBasis = Trivex::worldFromSolverBasis;
        info.scale = 1.0;
        SolveData data;
        constexpr int kFrames = 73;
        const Gavot::Matrix33& A = info.worldBasis;
        const auto pose = [&](double f, bool isCamera) {
            if (!k.hostAngles) return turnedPose(isCamera ? 10 * f : -10 * f, k.tilt, k.roll);
            // The camera's host rotation is A R, an object's A R A^-1.
            const Gavot::Matrix33 M = hostRotation({40, isCamera ? 10 * f : -10 * f, 120});
            const Gavot::Matrix33 R = isCamera ? A.transposed() * M : A.transposed() * M * A;
            return Trivex::Pose{R(0, 0), R(0, 1), R(0, 2), 0,       R(1, 0), R(1, 1),
                                R(1, 2), 0,       R(2, 0), R(2, 1), R(2, 2), 0};
        };
        for (int f = 0; f < kFrames; f++) {
            data.setCameraTransform(Trivex::frameContext(f), pose(f, true).data(), true);
            data.setObjectTransform(1, Trivex::frameContext(f), pose(f, false).data(), true);
        }
        const auto command = boost::make_shared<Nubo::CompositeCommand>();
        Trivex::addParameterUpdates(data, Trivex::SolveParameters(), info, project, project.scene3D(),
                                    *camera, *command);
        project.commandManager().execute(command);
        const Gavot::Matrix33 objectRight = info.worldBasis.inverse();
        for (bool isCamera : {true, false}) {
            SCOPED_TRACE(isCamera ? "camera" : "object");
            auto& rotation = isCamera ? camera->rotation() : layer->layer3D().rotation();
            const auto want = [&](double f) {
                return A * rotationOf(pose(f, isCamera)) *
                       (isCamera ? Gavot::Matrix33::identity() : objectRight);
            };
            Gavot::Vector3 last;
            for (int f = 0; f < kFrames; f++) {
                const Gavot::Vector3 r = rotation.value(Trivex::frameContext(f));
                EXPECT_LT(degreesApart(hostRotation(r), want(f)), 1e-6) << f;
                if (f > 0) {
                    // Near the middle angle's poles the outer two move fast,
                    // but a jump of a turn or a flip moves one 180 or more.
                    const Gavot::Vector3 step = r - last;
                    EXPECT_LT(std::max({std::fabs(step.x), std::fabs(step.y), std::fabs(step.z)}), 90.0) << f;
                    const Prm::Context half = Prm::Context::atFrame(f - 0.5);
                    EXPECT_LT(degreesApart(hostRotation(rotation.value(half)), want(f - 0.5)), k.halfway)
                        << f;
                }
                last = r;
            }
        }
    }
}

// A solve written into the project and read back through the exporter set
// to the engine's settings, as a clean-up or a refine reads it: the engine's
// own poses and points again, whatever the scale, for a camera and an
// object whose angles the writer ran on through several turns and poles.
TEST(ParameterWriter, ExporterWithTheEngineSettingsReadsBackTheSolveAsWritten) {
    EXPECT_EQ(Foliant::CameraSolve::kCorvexWorldBasis, Trivex::worldFromSolverBasis);
    EXPECT_EQ(Trivex::cameraToSolverBasis, Gavot::Matrix33::identity());
    struct Case {
        const char* what;
        double scale, tilt, roll;
        bool hostAngles;  // the host's angles (40, 10 f, 120) through its poles
    };
    const Case cases[] = {
        {"level pan, no scale", 1.0, 0, 0, false},
        {"tilted and rolled pan, scaled", 0.0174, 20, 5, false},
        {"looking almost straight down, scaled up", 3.5, -89.9, 0, false},
        {"the host's angles through its poles, scaled", 0.25, 0, 0, true},
    };
    constexpr int kFrames = 40;
    const Gavot::Matrix33& A = Trivex::worldFromSolverBasis;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        FLNT_ProjectManager project;
        project.setPlaybackRange(0, kFrames - 1);
        const auto camera = boost::make_shared<KQ::Camera3DParameterSet>(0);
        project.scene3D().setCamera(0, camera);
        const auto object = bridgetest::addLayer(project, 21, "object");
        const auto surface = bridgetest::addLayer(project, 5, "surface");
        object->setMoving(true);
        bridgetest::keySurface(*object, 0, kFrames - 1);
        bridgetest::keySurface(*surface, 0, kFrames - 1);
        Trivex::ObjectNames objectNames{{1, QStringLiteral("21")}};
        Trivex::LayerObjectIds layerObjectIds{{Trivex::LayerId(21), 1}};
        Trivex::SolverToParameterInfo info;
        info.layerObjectIds = &layerObjectIds;
        info.objectNames = &objectNames;
        info.referenceContext = Trivex::frameContext(0);
        info.worldBasis = A;
        info.scale = k.scale;
        const auto pose = [&](int f, bool isCamera) {
            Trivex::Pose T = turnedPose(isCamera ? 10 * f : -10 * f, k.tilt, k.roll);
            if (k.hostAngles) {
                const Gavot::Matrix33 M = hostRotation({40, isCamera ? 10.0 * f : -10.0 * f, 120});
                const Gavot::Matrix33 R = isCamera ? A.transposed() * M : A.transposed() * M * A;
                T = {R(0, 0), R(0, 1), R(0, 2), 0,       R(1, 0), R(1, 1),
                     R(1, 2), 0,       R(2, 0), R(2, 1), R(2, 2), 0};
            }
            T[3] = isCamera ? 3 + f : -1;
            T[7] = isCamera ? -2 : 0.5 * f;
            T[11] = isCamera ? 0.25 * f : 4;
            return T;
        };
        SolveData data;
        for (int f = 0; f < kFrames; f++) {
            data.setCameraTransform(Trivex::frameContext(f), pose(f, true).data(), true);
            data.setObjectTransform(1, Trivex::frameContext(f), pose(f, false).data(), true);
        }
        // The static layer's corners and centre, the moving layer's own points.
        data.setHasTrackedSurfacePoints(Trivex::LayerId(5), true);
        data.setHasTrackedSurfacePoints(Trivex::LayerId(21), true);
        SolveData::SolvedPointsData still, moving;
        still.positions = {{1, 2, 3}, {-4, 0.5, 2}, {0, 0, -6}, {2, 2, 2}, {7, -1, 0.5}};
        still.positionIndex = {0, 1, 2, 3, 4};
        moving.positions = {{0.5, 0, 0}, {0, -0.5, 1}, {1, 1, 1}, {-2, 0, 3}, {0, 0, 0.25}};
        moving.positionIndex = {0, 1, 2, 3, 4};
        data.setRigidPoints({{Trivex::LayerId(5), still}, {Trivex::LayerId(21), moving}}, {});
        const auto command = boost::make_shared<Nubo::CompositeCommand>();
        Trivex::addParameterUpdates(data, Trivex::SolveParameters(), info, project, project.scene3D(),
                                    *camera, *command);
        project.commandManager().execute(command);

        Foliant::CameraSolve::ExporterHelper exporter;
        exporter.initialise(project, Prm::View::defaultViewId(), {object, surface}, 2147483647, false, false,
                            true, nullptr);
        exporter.applyCorvexSettings(false);
        const auto cameraAnim = exporter.cameraAnimData(*camera);
        const auto objectAnim = exporter.collectPointData(object->point3D(), true, false);
        ASSERT_EQ(cameraAnim.frames.size(), size_t(kFrames));
        ASSERT_EQ(objectAnim.frames.size(), size_t(kFrames));
        for (int f = 0; f < kFrames; f++) {
            SCOPED_TRACE(f);
            const auto gotCamera = Trivex::toCorvexPose(cameraAnim.positions[size_t(f)],
                                                        cameraAnim.rotations[size_t(f)], Trivex::unitScale);
            const auto gotObject = Trivex::toCorvexPose(objectAnim.positions[size_t(f)],
                                                        objectAnim.rotations[size_t(f)], Trivex::unitScale);
            // The engine lays a pose out by columns, the writer's by rows.
            const Trivex::Pose wantCamera = pose(f, true), wantObject = pose(f, false);
            for (size_t r = 0; r < 3; r++)
                for (size_t c = 0; c < 4; c++) {
                    EXPECT_NEAR(gotCamera[3 * c + r], wantCamera[4 * r + c], 1e-9) << "camera " << r << c;
                    EXPECT_NEAR(gotObject[3 * c + r], wantObject[4 * r + c], 1e-9) << "object " << r << c;
                }
        }
        for (const auto& [layer, solved] : {std::pair{surface, still}, std::pair{object, moving}}) {
            exporter.setCurrentLayer(layer, Prm::Context::staticContext(), !layer->isMoving());
            for (uint32_t id = 0; id < uint32_t(solved.positions.size()); id++) {
                const auto point = exporter.pointAnimData(id);
                ASSERT_EQ(point.positions.size(), 1u);
                for (int i = 0; i < 3; i++)
                    EXPECT_NEAR(point.positions[0][i], solved.positions[id][i], 1e-9)
                        << layer->id() << " " << id;
            }
        }
    }
}

TEST_F(ParameterWriterTest, SolvedPointsPlaceNullsMeshVerticesAndFeatureSets) {
    // A surface layer with only the first corner and the centre solved.
    const auto surface = bridgetest::addLayer(project, 5, "surface");
    data.setHasTrackedSurfacePoints(Trivex::LayerId(5), true);
    SolveData::SolvedPointsData s;
    s.positions = {{1, 0, 0}, {3, 0, 0}};
    s.positionIndex = {0, -1, -1, -1, 1};
    // A mesh layer of 40 vertices with 30 layer points, all solved.
    const auto meshLayer = bridgetest::addLayer(project, 6, "mesh");
    auto mesh = std::make_shared<KQ::MeshTracking::ParameterSet>(QUuid::createUuid(), &project.parameterTree(),
                                                                 &project.parameterTree());
    for (int k = 0; k < 40; k++) mesh->addVertex({0, 0}, Prm::Context::staticContext());
    meshLayer->setTrackMesh(mesh);
    data.setHasTrackedMeshPoints(Trivex::LayerId(6), true);
    SolveData::SolvedPointsData m;
    for (int k = 0; k < 30; k++) {
        m.positions.push_back({double(k), 0, 0});
        m.positionIndex.push_back(k);
    }
    // Auto points of the scene and of object 1; object 2's are empty.
    objectNames[1] = QStringLiteral("6");
    layerObjectIds[Trivex::LayerId(6)] = 1;
    std::unordered_map<uint32_t, SolveData::AutoPointsData> autos;
    autos[0].positions = {{0, 0, 1}, {0, 0, 2}};
    autos[0].trackerIndex = {4, 7};
    autos[1].positions = {{1, 1, 1}};
    autos[1].trackerIndex = {0};
    autos[2];
    data.setRigidPoints({{Trivex::LayerId(5), s}, {Trivex::LayerId(6), m}}, autos);
    // A last solve keyed the null and the vertex at its own reference frame, 7.
    surface->layer3D().layerNull(0).position().setValue(Trivex::frameContext(7), {50, 50, 50});
    mesh->vertex(29).position().setValue(Trivex::frameContext(7), {50, 50, 50});
    writeAndApply();
    for (KQ::Point3DParameterSet* p :
         {static_cast<KQ::Point3DParameterSet*>(&surface->layer3D().layerNull(0)),
          static_cast<KQ::Point3DParameterSet*>(&mesh->vertex(29))}) {
        ASSERT_EQ(p->position().parameter().keys().size(), 1u);
        EXPECT_EQ(p->position().parameter().keys().begin()->first, info.referenceContext);
        EXPECT_EQ(p->position().value(Trivex::frameContext(4)), p->position().value(info.referenceContext));
    }

    const Prm::Context rc = info.referenceContext;
    // The static layer sits at its points' centre (2, 0, 0) x 2; its nulls relative to it.
    EXPECT_EQ(surface->layer3D().position().value(rc), Gavot::Vector3(4, 0, 0));
    EXPECT_EQ(surface->layer3D().layerNull(0).position().value(rc), Gavot::Vector3(-2, 0, 0));
    EXPECT_EQ(surface->layer3D().layerNull(4).position().value(rc), Gavot::Vector3(2, 0, 0));
    for (int i = 1; i < 4; i++) EXPECT_TRUE(surface->layer3D().layerNull(i).position().parameter().keys().empty());
    EXPECT_TRUE(surface->layer3D().enabled().staticValue());
    EXPECT_FALSE(surface->layer3D().movingObject().staticValue());
    // The moving layer is not centred; vertices past its points stay unplaced.
    EXPECT_TRUE(meshLayer->layer3D().movingObject().staticValue());
    EXPECT_EQ(mesh->vertex(29).position().value(rc), Gavot::Vector3(58, 0, 0));
    EXPECT_TRUE(mesh->vertex(30).position().parameter().keys().empty());
    EXPECT_EQ(mesh->vertex(3).colour().staticValue(), KQ::Object3D::defaultColour(4, false));

    ASSERT_EQ(project.scene3D().featureSets().size(), 2u);
    std::set<int> indices;
    for (const auto& set : project.scene3D().featureSets()) {
        indices.insert(set->index());
        const auto setMesh = project.trackingMeshes().mesh(set->meshId());
        ASSERT_TRUE(setMesh);
        const bool moving = set->owner().staticValue() == "6";
        EXPECT_EQ(set->name().staticValue(), moving ? "Auto features" : "Static auto features");
        ASSERT_EQ(setMesh->vertexCount(), moving ? 1u : 2u);
        EXPECT_EQ(setMesh->vertex(0).name().staticValue(), "Feature Point 0");
        if (!moving) {
            EXPECT_EQ(setMesh->vertex(1).trackerIndex().staticValue(), 7);
            EXPECT_EQ(setMesh->vertex(1).position().value(rc), Gavot::Vector3(0, 4, 0));
        }
    }
    EXPECT_EQ(indices, (std::set<int>{0, 1}));
}

TEST(SolveParameterUpdates, ErrorsThroughTheCommandOnly) {
    FLNT_ProjectManager project;
    KQ::Camera3DParameterSet camera(0);
    CorvexLib::Solve solve;
    solve.metrics.rmsError = 0.25;
    EXPECT_THROW(Trivex::addSolveParameterUpdates(solve, project.scene3D(), camera, nullptr), std::invalid_argument);
    EXPECT_TRUE(project.scene3D().solveError().staticValue() == 0.0f);

    // No per-frame errors: the parameter is reset, the overall error still set.
    project.scene3D().solveErrorPerFrame().setValue(Trivex::frameContext(2), 9.0f);
    const QString before = project.describe();
    auto command = boost::make_shared<Nubo::CompositeCommand>();
    Trivex::addSolveParameterUpdates(solve, project.scene3D(), camera, command);
    ASSERT_EQ(command->size(), 2u);
    EXPECT_TRUE(dynamic_cast<Foliant::ResetParameterCommand*>(command->commands()[0].get()));
    EXPECT_EQ(project.describe(), before);  // nothing until it runs
    project.commandManager().execute(command);
    EXPECT_TRUE(project.scene3D().solveErrorPerFrame().keys().empty());
    EXPECT_EQ(project.scene3D().solveError().staticValue(), 0.25f);
    project.commandManager().undo();
    EXPECT_EQ(project.describe(), before);

    solve.metrics.errorPerFrame = {{3, 0.5}, {4, 0.75}};
    auto keyed = boost::make_shared<Nubo::CompositeCommand>();
    Trivex::addSolveParameterUpdates(solve, project.scene3D(), camera, keyed);
    project.commandManager().execute(keyed);
    EXPECT_EQ(project.scene3D().solveErrorPerFrame().value(Trivex::frameContext(4)), 0.75f);
    // Frame 2 is not in this solve: the last solve's error there is gone.
    EXPECT_FALSE(project.scene3D().solveErrorPerFrame().hasKey(Trivex::frameContext(2)));
    EXPECT_EQ(project.scene3D().solveErrorPerFrame().keys().size(), 2u);
}

}  // namespace

namespace {

TEST(SolveParameterChanges, WholeChangeSetOfASolveWithItsOwnCamera) {
    FLNT_ProjectManager project;
    project.frameManager().addClip(boost::make_shared<FLNT_MemoryClip>(
        KQ::ClipID(0), QStringLiteral("clip"),
        std::vector<Nubo::detail::CrnImage_Ptr>(3, Nubo::detail::makeImage(CRN_RGB, CRN_UINT8, 8, 6))));
    project.setPlaybackRange(0, 2);
    project.scene3D().scale().setStaticValue(4.0);
    CorvexLib::Solve solve;
    for (int f = 1; f < 3; f++) {
        Transform pose(1.0);
        pose.SetOffset(Vector{double(f), 0, 0});
        solve.cameraPath[f] = pose;
    }
    solve.focalLengthsMM = {{1, 30.0}, {2, 30.0}};
    solve.metrics.rmsError = 0.5;
    solve.points[0].positions = {Vector{0, 0, -8}};
    const QString before = project.describe();
    const auto command = Trivex::createSolveParameterChanges(solve, Trivex::PointIdAllocator(), project);
    ASSERT_TRUE(command);
    EXPECT_EQ(project.describe(), before);  // nothing until it runs
    project.commandManager().execute(command);
    const auto camera = project.scene3D().cameraParameters(0);
    ASSERT_TRUE(camera);
    // The reference frame is the first solved one, the stored scale is kept.
    EXPECT_EQ(project.scene3D().referenceFrame().staticValue(), 1);
    EXPECT_EQ(project.scene3D().scale().staticValue(), 4.0);
    EXPECT_EQ(camera->position().value(Trivex::frameContext(2)), Gavot::Vector3(0.5, 0, 0));
    EXPECT_EQ(project.scene3D().solveError().staticValue(), 0.5f);
    EXPECT_EQ(project.scene3D().featureSets().size(), 1u);
    EXPECT_FALSE(project.scene3D().trackerData().staticValue().isEmpty());
    project.commandManager().undo();
    EXPECT_EQ(project.describe(), before);
}

// The change set of a clean-up or refine whose moving object is named by a
// group the project does not hold: the object's path would be written
// nowhere beside a written camera, so the changes are refused instead.
TEST(SolveParameterChanges, MovingObjectOfAGroupNotInTheProjectIsRefused) {
    FLNT_ProjectManager project;
    project.frameManager().addClip(boost::make_shared<FLNT_MemoryClip>(
        KQ::ClipID(0), QStringLiteral("clip"),
        std::vector<Nubo::detail::CrnImage_Ptr>(3, Nubo::detail::makeImage(CRN_RGB, CRN_UINT8, 8, 6))));
    project.setPlaybackRange(0, 2);
    const auto layer = bridgetest::addLayer(project, 5, "car", "31");
    layer->setMovingInModule(17, true);
    CorvexLib::Solve solve;
    for (int f = 0; f < 3; f++) {
        Transform pose(1.0);
        pose.SetOffset(Vector{double(f), 0, 0});
        solve.cameraPath[f] = pose;
        solve.objectPaths[1][f] = pose;
    }
    const QString before = project.describe();
    try {
        Trivex::createSolveParameterChanges(solve, Trivex::PointIdAllocator(), project);
        ADD_FAILURE() << "the object's path had nowhere to go and the changes were made";
    } catch (const FLNT_OperationFailed& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("group 31"))) << e.messageUtf8();
    }
    EXPECT_EQ(project.describe(), before);
}

}  // namespace
