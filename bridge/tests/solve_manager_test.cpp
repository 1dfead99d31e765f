// A camera solve end to end through the solve manager: a project of the
// application model on a rendered orbit (odd width), solved by the real
// engine on the manager's worker, its commands executed, judged by
// reprojection and against the truth, and undone; then the runs that must
// not end as a solve: a frame the clip cannot read, the user's cancel, a
// clip without features, a clip the project lacks, and null commands; and
// the runs that solve in part (an object tracked over part of the shot, a
// clip cut by featureless frames), written where they solved.

#include "bridge/solve_manager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "applib/flnt_project_manager.h"
#include "applib/foliant_commands.h"
#include "applib/nubo_logger.h"
#include "applib/product_settings.h"
#include "applib/tests/qt_gtest.h"
#include "bridge/demo/orbit_project.h"
#include "bridge/solve_cleaner.h"
#include "bridge/tests/bridge_test_project.h"
#include "testsupport/host_scene.h"
#include "testsupport/testsupport.h"

namespace {

using Trivex::SolveManager;

// What the manager's signals carried.
struct SmSeen {
    int started = 0;
    int completed = 0;
    QString status, solverName, failure;
    Nubo::CompositeCommandMPtr change;
};

// The engine's process-wide leftovers of a request are freed after each test.
class SolveManagerTest : public corvex::test::HostInstanceTest {
protected:
    static void SetUpTestSuite() {
        home_ = new corvex::test::TempDir;
        Product::Settings::setUserFilesFolder(QString::fromStdString(home_->path()));
        ASSERT_TRUE(SolveManager::instance().init());
    }
    static void TearDownTestSuite() {
        delete home_;
        home_ = nullptr;
    }
    void SetUp() override {
        HostInstanceTest::SetUp();
        SolveManager& m = SolveManager::instance();
        connections_[0] = QObject::connect(&m, &SolveManager::solverStarted, [this] { seen_.started++; });
        connections_[1] = QObject::connect(
            &m, &SolveManager::solverCompleted,
            [this](QString status, Nubo::CompositeCommandMPtr change, QString name, QString failure) {
                seen_.completed++;
                seen_.status = status;
                seen_.change = change;
                seen_.solverName = name;
                seen_.failure = failure;
            });
    }
    void TearDown() override {
        for (auto& c : connections_) QObject::disconnect(c);
        orbit_ = trivexdemo::OrbitProject();
        HostInstanceTest::TearDown();
    }

    // Builds the orbit project and runs one solve on it.
    void solve(const trivexdemo::OrbitOptions& options, bool cancelFirst = false) {
        std::string error;
        ASSERT_TRUE(trivexdemo::buildOrbitProject(options, orbit_, &error)) << error;
        before_ = orbit_.project->describe();
        if (cancelFirst) orbit_.project->progressDialog().requestCancel();
        solveAgain();
    }

    // Runs one solve on the project as it stands.
    void solveAgain() {
        seen_ = SmSeen();
        commands_ = boost::make_shared<Nubo::CompositeCommand>(QStringLiteral("Camera Solve"));
        EXPECT_TRUE(SolveManager::instance().startSolver(orbit_.clip, trivexdemo::orbitMaterials(orbit_, commands_)));
        EXPECT_FALSE(SolveManager::instance().isSolving());
        EXPECT_EQ(seen_.started, 1);
        EXPECT_EQ(seen_.completed, 1);
        EXPECT_EQ(seen_.change, commands_);
        EXPECT_EQ(seen_.solverName, "Corvex");
    }

    // A run that did not solve leaves only its log lines in the commands:
    // executing them writes nothing else, and undo gives the project back.
    void expectNothingWritten() {
        ASSERT_TRUE(commands_);
        for (const Nubo::CommandPtr& c : commands_->commands()) {
            const auto* edit = dynamic_cast<const Prm::ParameterStaticValueEdit<QStringList>*>(c.get());
            EXPECT_TRUE(edit && &edit->parameter() == &orbit_.project->scene3D().solveLog()) << c->name().toStdString();
        }
        orbit_.project->commandManager().execute(commands_);
        EXPECT_FALSE(orbit_.project->scene3D().cameraParameters(0));
        EXPECT_TRUE(orbit_.project->scene3D().trackerData().staticValue().isEmpty());
        EXPECT_TRUE(orbit_.project->scene3D().featureSets().empty());
        EXPECT_FALSE(orbit_.layer->layer3D().enabled().staticValue());
        orbit_.project->commandManager().undo();
        EXPECT_EQ(orbit_.project->describe(), before_);
    }

    static corvex::test::TempDir* home_;
    SmSeen seen_;
    QMetaObject::Connection connections_[2];
    trivexdemo::OrbitProject orbit_;
    QString before_;
    Nubo::CompositeCommandMPtr commands_;
};

corvex::test::TempDir* SolveManagerTest::home_ = nullptr;

TEST_F(SolveManagerTest, RenderedOrbitSolvesIntoTheProjectAndUndoRestoresIt) {
    ASSERT_NO_FATAL_FAILURE(solve(trivexdemo::OrbitOptions()));
    ASSERT_EQ(seen_.status, SolveManager::SolveStatus::Success) << seen_.failure.toStdString();
    ASSERT_FALSE(commands_->empty());

    FLNT_ProjectManager& project = *orbit_.project;
    project.commandManager().execute(commands_);
    const auto camera = project.scene3D().cameraParameters(0);
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->position().parameter().keys().size(), size_t(orbit_.options.frames));
    EXPECT_GT(camera->focalLength().staticValue(), 0.0f);
    EXPECT_EQ(camera->sensorWidth().staticValue(), 36.0);
    const double pixels = trivexdemo::layerReprojectionError(orbit_);
    const double centres = trivexdemo::cameraCentreError(orbit_);
    std::printf("orbit %d x %d, %d frames: %zu commands; layer points within %.3f px, camera centres within %.3g "
                "of the scene size\n",
                orbit_.options.width, orbit_.options.height, orbit_.options.frames, commands_->size(), pixels,
                centres);
    EXPECT_GE(pixels, 0.0);
    EXPECT_LT(pixels, 1.0);
    EXPECT_LT(centres, 1e-3);
    // The rest of a solve: the layer placed, the engine's auto features and
    // trackers kept, the errors and the inputs stored.
    EXPECT_TRUE(orbit_.layer->layer3D().enabled().staticValue());
    EXPECT_FALSE(project.scene3D().featureSets().empty());
    EXPECT_FALSE(project.scene3D().trackerData().staticValue().isEmpty());
    EXPECT_GT(project.scene3D().solveError().staticValue(), 0.0f);
    EXPECT_TRUE(project.scene3D().useStoredInputs().staticValue());
    EXPECT_EQ(project.scene3D().referenceFrame().staticValue(), 0);

    ASSERT_TRUE(project.commandManager().undo());
    EXPECT_EQ(project.describe(), before_);
}

// With the engine's own threaded readers the frame callback runs on several
// engine threads at once, each converting on its own thread.
TEST_F(SolveManagerTest, ThreadedReadersSolveTheOrbitToo) {
    Product::Settings::setValue(SolveManager::SettingName::enableThreadedImageReaders, true);
    trivexdemo::OrbitOptions options;
    options.frames = 60;
    solve(options);
    Product::Settings::remove(SolveManager::SettingName::enableThreadedImageReaders);
    ASSERT_EQ(seen_.status, SolveManager::SolveStatus::Success) << seen_.failure.toStdString();
    orbit_.project->commandManager().execute(commands_);
    const double pixels = trivexdemo::layerReprojectionError(orbit_);
    EXPECT_GE(pixels, 0.0);
    EXPECT_LT(pixels, 1.0);
    const double centres = trivexdemo::cameraCentreError(orbit_);
    std::printf("threaded readers: layer points within %.3f px, camera centres within %.3g\n", pixels, centres);
    EXPECT_LT(centres, 1e-3);
}

// A mask drawn on the few frames where something crosses the shot: the
// frames it does not cover must reach the engine unmasked, and the orbit
// solves as well as without it.
TEST_F(SolveManagerTest, MaskOnSomeFramesOnlyLeavesTheOthersUnmasked) {
    // Also with the engine's threaded readers: mattes built on its frame threads at once.
    for (bool threaded : {false, true}) {
        std::string error;
        ASSERT_TRUE(trivexdemo::buildOrbitProject(trivexdemo::OrbitOptions(), orbit_, &error)) << error;
        const int w = orbit_.options.width, h = orbit_.options.height;
        auto mask = boost::make_shared<FLNT_Layer>(12, QStringLiteral("crossing"));
        mask->setMaskingInModule(17, true);
        orbit_.project->selectionManager().layerRoot().addLayer(mask);
        auto patch = Nubo::detail::makeImage(CRN_GREY, CRN_BIT, w, h);
        for (int r = 0; r < 20; r++)
            for (int c = 0; c < 20; c++) crn_image_set_bit(patch.get(), r, c, 1);
        for (int f : {0, 1, 2}) mask->matte().setImage(f, patch);
        Product::Settings::setValue(SolveManager::SettingName::enableThreadedImageReaders, threaded);
        solveAgain();
        Product::Settings::remove(SolveManager::SettingName::enableThreadedImageReaders);
        ASSERT_EQ(seen_.status, SolveManager::SolveStatus::Success)
            << threaded << " " << seen_.failure.toStdString();
        orbit_.project->commandManager().execute(commands_);
        const double pixels = trivexdemo::layerReprojectionError(orbit_);
        EXPECT_GE(pixels, 0.0) << threaded;
        EXPECT_LT(pixels, 1.0) << threaded;
        EXPECT_LT(trivexdemo::cameraCentreError(orbit_), 1e-3) << threaded;
        std::printf("mask on frames 0-2%s: layer points within %.3f px\n",
                    threaded ? ", threaded readers" : "", pixels);
    }
}

TEST_F(SolveManagerTest, FrameTheClipCannotReadFailsNamingItAndWritesNothing) {
    trivexdemo::OrbitOptions options;
    options.frames = 40;
    options.failFrame = 30;
    Nubo::Logger::logger().clear();
    ASSERT_NO_FATAL_FAILURE(solve(options));
    EXPECT_EQ(seen_.status, SolveManager::SolveStatus::Failure);
    EXPECT_TRUE(seen_.failure.contains(QStringLiteral("frame 30"), Qt::CaseInsensitive)) << seen_.failure.toStdString();
    const auto shown = orbit_.project->callbacks().shown();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0].kind, "warning");
    EXPECT_EQ(shown[0].text, "Failed to get a frame.\n\nSee log file for details.");
    EXPECT_EQ(shown[0].caption, "Camera Solve");
    bool logged = false;
    for (const auto& e : Nubo::Logger::logger().entries())
        logged = logged || (e.text.rfind("Camera Solve: Failed to get a frame.\nContext: ", 0) == 0 &&
                            QString::fromStdString(e.text).contains(QStringLiteral("frame 30"), Qt::CaseInsensitive));
    EXPECT_TRUE(logged);
    expectNothingWritten();
}

TEST_F(SolveManagerTest, UserCancelEndsCancelledAndWritesNothing) {
    trivexdemo::OrbitOptions options;
    options.frames = 20;
    ASSERT_NO_FATAL_FAILURE(solve(options, true));
    EXPECT_EQ(seen_.status, SolveManager::SolveStatus::Cancelled);
    expectNothingWritten();
}

// A cancel, the user's or the one a frame that cannot be read sets to stop
// the work, ends with its run: the next solve of the project runs.
TEST_F(SolveManagerTest, ASolveAfterACancelledOrFailedOneRuns) {
    for (bool userCancel : {true, false}) {
        SCOPED_TRACE(userCancel ? "after a user cancel" : "after a frame failure");
        trivexdemo::OrbitOptions options;
        options.frames = 20;
        if (!userCancel) options.failFrame = 10;
        ASSERT_NO_FATAL_FAILURE(solve(options, userCancel));
        ASSERT_EQ(seen_.status,
                  userCancel ? SolveManager::SolveStatus::Cancelled : SolveManager::SolveStatus::Failure);
        EXPECT_FALSE(orbit_.project->progressDialog().bCancelRequested());
        orbit_.clip->readAllFrames();
        ASSERT_NO_FATAL_FAILURE(solveAgain());
        EXPECT_EQ(seen_.status, SolveManager::SolveStatus::Success) << seen_.failure.toStdString();
    }
}

// The user's cancel pressed while the engine works, from a thread other
// than the worker's, at each of the run's stages: the run ends cancelled,
// writes nothing, and the next solve of the project runs.
TEST_F(SolveManagerTest, CancelDuringTheRunEndsCancelledAndWritesNothing) {
    for (const char* stage : {"Blipping", "Solving"}) {
        SCOPED_TRACE(stage);
        trivexdemo::OrbitOptions options;
        options.frames = 20;
        std::string error;
        ASSERT_TRUE(trivexdemo::buildOrbitProject(options, orbit_, &error)) << error;
        before_ = orbit_.project->describe();
        FLNT_ProgressDialog& dialog = orbit_.project->progressDialog();
        const QString awaited = QStringLiteral("Running solve: ") + QLatin1String(stage);
        std::atomic<bool> over{false}, pressed{false};
        std::thread user([&] {
            while (!over.load()) {
                if (dialog.messages().contains(awaited)) {
                    dialog.requestCancel();
                    pressed = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        solveAgain();
        over = true;
        user.join();
        ASSERT_TRUE(pressed.load()) << "the run never reached the stage";
        EXPECT_EQ(seen_.status, SolveManager::SolveStatus::Cancelled) << seen_.failure.toStdString();
        expectNothingWritten();
        EXPECT_FALSE(dialog.bCancelRequested());
    }
    ASSERT_NO_FATAL_FAILURE(solveAgain());
    EXPECT_EQ(seen_.status, SolveManager::SolveStatus::Success) << seen_.failure.toStdString();
}

TEST_F(SolveManagerTest, RunWithoutASolveFailsAndWritesNothing) {
    // A clip of one flat grey: nothing to track, so the engine returns no solve.
    trivexdemo::OrbitOptions options;
    options.frames = 12;
    std::string error;
    ASSERT_TRUE(trivexdemo::buildOrbitProject(options, orbit_, &error)) << error;
    std::vector<Nubo::detail::CrnImage_Ptr> flat;
    for (int f = 0; f < options.frames; f++) {
        flat.push_back(Nubo::detail::makeImage(CRN_RGB, CRN_UINT8, options.width, options.height));
        crn_image_fill(flat.back().get(), 128);
    }
    orbit_.project->frameManager().removeClip(KQ::ClipID(7));
    orbit_.clip = boost::make_shared<FLNT_MemoryClip>(KQ::ClipID(7), QStringLiteral("flat"), flat);
    orbit_.project->frameManager().addClip(orbit_.clip);
    orbit_.layer->setTrackingInModule(17, false);
    before_ = orbit_.project->describe();
    commands_ = boost::make_shared<Nubo::CompositeCommand>();
    SolveManager::instance().startSolver(orbit_.clip, trivexdemo::orbitMaterials(orbit_, commands_));
    EXPECT_EQ(seen_.completed, 1);
    EXPECT_EQ(seen_.status, SolveManager::SolveStatus::Failure);
    EXPECT_FALSE(seen_.failure.isEmpty());
    // The engine's own failure text is the reason under the heading, once,
    // and no box is shown.
    EXPECT_EQ(seen_.failure,
              QStringLiteral("<p>Could not run solve. Reason:</p>Nothing to solve: no trackers were "
                             "found in frames 0-11 and no point tracks were given"));
    EXPECT_TRUE(orbit_.project->callbacks().shown().empty());
    expectNothingWritten();
}

TEST_F(SolveManagerTest, ExceptionOnTheWorkerStillCompletes) {
    trivexdemo::OrbitOptions options;
    options.frames = 8;
    std::string error;
    ASSERT_TRUE(trivexdemo::buildOrbitProject(options, orbit_, &error)) << error;
    // The solve names a clip the project does not hold: the worker throws.
    orbit_.project->scene3D().currentSettings().clipId.setStaticValue(KQ::ClipID(99));
    before_ = orbit_.project->describe();
    commands_ = boost::make_shared<Nubo::CompositeCommand>();
    SolveManager::instance().startSolver(orbit_.clip, trivexdemo::orbitMaterials(orbit_, commands_));
    EXPECT_EQ(seen_.started, 1);
    EXPECT_EQ(seen_.completed, 1);
    EXPECT_EQ(seen_.status, SolveManager::SolveStatus::Failure);
    EXPECT_NE(seen_.failure.indexOf(QStringLiteral("Clip used by solve unavailable")), -1)
        << seen_.failure.toStdString();
    expectNothingWritten();
    // The manager is idle again and answers init from the engine.
    EXPECT_FALSE(SolveManager::instance().isSolving());
    EXPECT_TRUE(SolveManager::instance().init());
}

// A moving layer in a group the project does not hold: its object's path
// would be written nowhere, beside a camera written as if all had solved.
// The run is refused before the engine starts, naming the layer and group.
TEST_F(SolveManagerTest, MovingLayerOfAGroupNotInTheProjectFailsAndWritesNothing) {
    trivexdemo::OrbitOptions options;
    options.frames = 20;
    std::string error;
    ASSERT_TRUE(trivexdemo::buildOrbitProject(options, orbit_, &error)) << error;
    auto car = boost::make_shared<FLNT_Layer>(13, QStringLiteral("car"));
    car->setParentGroupID(QStringLiteral("77"));
    car->setMovingInModule(17, true);
    orbit_.project->selectionManager().layerRoot().addLayer(car);
    before_ = orbit_.project->describe();
    commands_ = boost::make_shared<Nubo::CompositeCommand>();
    SolveManager::instance().startSolver(orbit_.clip, trivexdemo::orbitMaterials(orbit_, commands_));
    EXPECT_EQ(seen_.completed, 1);
    EXPECT_EQ(seen_.status, SolveManager::SolveStatus::Failure);
    EXPECT_TRUE(seen_.failure.contains(QStringLiteral("Moving layer 13 (car) is in group 77")))
        << seen_.failure.toStdString();
    expectNothingWritten();
}

TEST_F(SolveManagerTest, SolveOfAClipOtherThanTheSettingsNameFailsAndWritesNothing) {
    trivexdemo::OrbitOptions options;
    options.frames = 8;
    std::string error;
    ASSERT_TRUE(trivexdemo::buildOrbitProject(options, orbit_, &error)) << error;
    // The settings name a smaller clip: the engine sizes its frames by it,
    // while the frames come from the orbit's clip.
    std::vector<Nubo::detail::CrnImage_Ptr> small;
    for (int f = 0; f < options.frames; f++)
        small.push_back(Nubo::detail::makeImage(CRN_RGB, CRN_UINT8, options.width / 2, options.height / 2));
    orbit_.project->frameManager().addClip(
        boost::make_shared<FLNT_MemoryClip>(KQ::ClipID(8), QStringLiteral("small"), small));
    orbit_.project->scene3D().currentSettings().clipId.setStaticValue(KQ::ClipID(8));
    before_ = orbit_.project->describe();
    commands_ = boost::make_shared<Nubo::CompositeCommand>();
    SolveManager::instance().startSolver(orbit_.clip, trivexdemo::orbitMaterials(orbit_, commands_));
    EXPECT_EQ(seen_.completed, 1);
    EXPECT_EQ(seen_.status, SolveManager::SolveStatus::Failure);
    EXPECT_TRUE(seen_.failure.contains(QStringLiteral("the solve's clip is another")))
        << seen_.failure.toStdString();
    expectNothingWritten();
}

// What the receivers of a running solve's signals may do to the manager.
// Starting another solve from solverStarted is refused with no signal and
// reset waits for the solve's end (both used to destroy the solver under the
// running worker); one started from solverCompleted, when the manager is
// idle again, runs; a receiver that throws leaves the manager able to solve.
TEST_F(SolveManagerTest, ReceiversOfARunningSolveCallingTheManager) {
    trivexdemo::OrbitOptions options;
    options.frames = 20;
    std::string error;
    ASSERT_TRUE(trivexdemo::buildOrbitProject(options, orbit_, &error)) << error;
    SolveManager& manager = SolveManager::instance();
    enum Act { StartFromStarted, ResetFromStarted, StartFromCompleted, ThrowFromStarted };
    for (Act act : {StartFromStarted, ResetFromStarted, StartFromCompleted, ThrowFromStarted}) {
        SCOPED_TRACE(act);
        bool called = false, nestedResult = false;
        int nestedCompleted = 0;
        QString nestedStatus;
        const Nubo::CompositeCommandMPtr nestedCommands = boost::make_shared<Nubo::CompositeCommand>();
        auto receiver = [&] {
            if (called) return;
            called = true;
            if (act == ThrowFromStarted) throw std::runtime_error("receiver");
            if (act == ResetFromStarted) {
                manager.reset();
                EXPECT_TRUE(manager.isSolving());
                return;
            }
            const int before = seen_.completed;
            nestedResult =
                manager.startSolver(orbit_.clip, trivexdemo::orbitMaterials(orbit_, nestedCommands));
            nestedCompleted = seen_.completed - before;
            nestedStatus = seen_.status;
        };
        const QMetaObject::Connection c =
            act == StartFromCompleted ? QObject::connect(&manager, &SolveManager::solverCompleted, receiver)
                                      : QObject::connect(&manager, &SolveManager::solverStarted, receiver);
        seen_ = SmSeen();
        commands_ = boost::make_shared<Nubo::CompositeCommand>();
        const auto materials = trivexdemo::orbitMaterials(orbit_, commands_);
        if (act == ThrowFromStarted) {
            EXPECT_THROW(manager.startSolver(orbit_.clip, materials), std::runtime_error);
            QObject::disconnect(c);
            EXPECT_EQ(seen_.completed, 0);
            ASSERT_NO_FATAL_FAILURE(solveAgain());
            EXPECT_EQ(seen_.status, SolveManager::SolveStatus::Success) << seen_.failure.toStdString();
            continue;
        }
        EXPECT_TRUE(manager.startSolver(orbit_.clip, materials));
        QObject::disconnect(c);
        ASSERT_TRUE(called);
        EXPECT_FALSE(manager.isSolving());
        if (act == StartFromCompleted) {
            EXPECT_TRUE(nestedResult);
            EXPECT_EQ(nestedCompleted, 1);
            EXPECT_EQ(nestedStatus, SolveManager::SolveStatus::Success);
            EXPECT_EQ(seen_.started, 2);
            EXPECT_EQ(seen_.completed, 2);
            continue;
        }
        if (act == StartFromStarted) {
            EXPECT_FALSE(nestedResult);
            EXPECT_EQ(nestedCompleted, 0);
            EXPECT_TRUE(nestedCommands->empty());
        }
        EXPECT_EQ(seen_.started, 1);
        EXPECT_EQ(seen_.completed, 1);
        EXPECT_EQ(seen_.change, commands_);
        EXPECT_EQ(seen_.status, SolveManager::SolveStatus::Success) << seen_.failure.toStdString();
    }
}

// The frames of the solve range that a layer's 3-D placement has no key on.
std::vector<int> framesWithoutKeys(const KQ::Vector3ParameterSet& parameter, int frames) {
    std::vector<int> missing;
    for (int f = 0; f < frames; f++)
        if (!parameter.parameter().keys().count(Trivex::frameContext(f))) missing.push_back(f);
    return missing;
}

std::vector<int> frameRun(int first, int last) {
    std::vector<int> run;
    for (int f = first; f <= last; f++) run.push_back(f);
    return run;
}

// A moving layer whose points the user tracked over part of the shot only:
// the camera solves on every frame, the object on the frames it was tracked.
// That solve is the user's answer: it is written with the frames that
// solved, and the message names the object and the frames left out.
TEST_F(SolveManagerTest, ObjectTrackedOverPartOfTheShotIsWrittenWhereSolvedAndNamed) {
    trivexdemo::OrbitOptions options;
    options.frames = 40;
    options.layerPoints = 12;
    std::string error;
    ASSERT_TRUE(trivexdemo::buildOrbitProject(options, orbit_, &error)) << error;
    constexpr int kFrom = 10;
    // The object's points are points of the scene, seen from frame 10 on.
    auto object = boost::make_shared<FLNT_Layer>(13, QStringLiteral("box"));
    object->setMovingInModule(17, true);
    orbit_.project->selectionManager().layerRoot().addLayer(object);
    auto mesh = std::make_shared<KQ::MeshTracking::ParameterSet>(
        QUuid::createUuid(), &orbit_.project->parameterTree(), &orbit_.project->parameterTree());
    const int w = options.width, h = options.height;
    for (const std::vector<Gavot::Vector2>& points : orbit_.tracked) {
        KQ::MeshTracking::Vertex& v = mesh->addVertex({0, 0}, Prm::Context::staticContext());
        v.restPosition().setStaticValue({0.0f, 0.0f});
        for (int f = kFrom; f < options.frames; f++)
            v.trackedOffset().setValue(Prm::Context::atFrame(f), {float(points[size_t(f)].x / w - 0.5),
                                                                  float(points[size_t(f)].y / h - 0.5)});
    }
    for (uint32_t i = 0; i + 2 < mesh->vertexCount(); i++) mesh->addFace(i, i + 1, i + 2);
    object->setTrackMesh(mesh);
    before_ = orbit_.project->describe();
    ASSERT_NO_FATAL_FAILURE(solveAgain());
    std::printf("object tracked from frame %d: %s\n", kFrom, seen_.failure.toStdString().c_str());
    ASSERT_EQ(seen_.status, SolveManager::SolveStatus::Success) << seen_.failure.toStdString();
    // A warning, not a failure: no heading, the object by its layer's name, its frames.
    EXPECT_EQ(seen_.failure,
              QStringLiteral("Moving object box: Frames 0-9 not solved; no keys are written there."));
    EXPECT_TRUE(orbit_.project->callbacks().shown().empty());

    FLNT_ProjectManager& project = *orbit_.project;
    project.commandManager().execute(commands_);
    const auto camera = project.scene3D().cameraParameters(0);
    ASSERT_TRUE(camera);
    EXPECT_TRUE(framesWithoutKeys(camera->position(), options.frames).empty());
    EXPECT_EQ(framesWithoutKeys(object->layer3D().position(), options.frames), frameRun(0, kFrom - 1));
    const double pixels = trivexdemo::layerReprojectionError(orbit_);
    EXPECT_GE(pixels, 0.0);
    EXPECT_LT(pixels, 1.0);
    EXPECT_LT(trivexdemo::cameraCentreError(orbit_), 1e-3);
    for (const auto& [c, p] : object->layer3D().position().parameter().keys())
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << c.time.toDouble();
    // A clean-up of the stored solve keeps the object off the frames it was
    // not solved on; it once wrote there the first solved frame's pose,
    // which the layer's parameters hold before their first key.
    {
        // The exporter takes a moving layer by its own flag as well.
        object->setMoving(true);
        Trivex::SolveCleaner cleaner(project);
        const auto cleaned = cleaner.clean(CorvexLib::CleanupThresholds(), project);
        ASSERT_TRUE(cleaned);
        project.commandManager().execute(cleaned);
        EXPECT_EQ(framesWithoutKeys(object->layer3D().position(), options.frames), frameRun(0, kFrom - 1));
        EXPECT_TRUE(framesWithoutKeys(camera->position(), options.frames).empty());
        ASSERT_TRUE(project.commandManager().undo());
        object->setMoving(false);
    }
    ASSERT_TRUE(project.commandManager().undo());
    EXPECT_EQ(project.describe(), before_);
}

// A clip cut in two so that no one solve holds both sides: by a run of
// featureless frames (the camera has no pose on the gap), or by a hard cut
// (the orbit's frames 30-59 played turned upside down: every frame posed).
// Each side is solved by a solve of its own and written, and the message
// says for sure that the camera is in two pieces, naming each one's frames.
// The gap's message once said only that the sides "may" be solved apart,
// and the cut's said nothing at all, while the written path jumped.
TEST_F(SolveManagerTest, CameraSolvedInPiecesIsWrittenAndThePiecesNamed) {
    using bridgetest::Cut;
    struct Case {
        const char* what;
        Cut cut;
        int first, last;  // the frames made featureless or turned
        const char* message;
        std::vector<int> withoutKeys;
    };
    const Case cases[] = {
        {"a gap of featureless frames", Cut::Gap, 25, 29,
         "The camera: Frames 25-29 not solved; no keys are written there.\n\n"
         "The camera is solved in 2 pieces, each in coordinates of its own: Frames 0-24; Frames 30-59. "
         "Nothing tracked joins them: the camera's path jumps from one piece to the next, and each "
         "piece's points fit its own frames only.",
         frameRun(25, 29)},
        {"a hard cut",
         Cut::Turned,
         30,
         59,
         "The camera is solved in 2 pieces, each in coordinates of its own: Frames 0-29; Frames 30-59. "
         "Nothing tracked joins them: the camera's path jumps from one piece to the next, and each "
         "piece's points fit its own frames only.",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        trivexdemo::OrbitOptions options;
        options.frames = 60;
        std::string error;
        ASSERT_TRUE(trivexdemo::buildOrbitProject(options, orbit_, &error)) << error;
        ASSERT_TRUE(bridgetest::cutOrbitClip(orbit_, options.frames, options.width, options.height, c.cut,
                                             c.first, c.last, error))
            << error;
        // Nothing of the user's joins the two sides: the engine's own tracks only.
        orbit_.layer->setTrackingInModule(17, false);
        before_ = orbit_.project->describe();
        ASSERT_NO_FATAL_FAILURE(solveAgain());
        std::printf("%s: status %s: %s\n", c.what, seen_.status.toStdString().c_str(),
                    seen_.failure.toStdString().c_str());
        ASSERT_EQ(seen_.status, SolveManager::SolveStatus::Success) << seen_.failure.toStdString();
        EXPECT_EQ(seen_.failure, QString::fromUtf8(c.message));
        orbit_.project->commandManager().execute(commands_);
        const auto camera = orbit_.project->scene3D().cameraParameters(0);
        ASSERT_TRUE(camera);
        EXPECT_EQ(framesWithoutKeys(camera->position(), options.frames), c.withoutKeys);
        ASSERT_TRUE(orbit_.project->commandManager().undo());
        EXPECT_EQ(orbit_.project->describe(), before_);
    }
}

TEST_F(SolveManagerTest, NullCommandsThrowBeforeTheSolveStarts) {
    FLNT_ProjectManager project;
    auto materials = std::make_shared<SolveManager::ThreadedWorker::Materials>(project, nullptr);
    EXPECT_THROW(SolveManager::instance().startSolver(nullptr, materials), std::invalid_argument);
    EXPECT_EQ(seen_.started, 0);
    EXPECT_EQ(seen_.completed, 0);
    EXPECT_FALSE(SolveManager::instance().isSolving());
}

}  // namespace
