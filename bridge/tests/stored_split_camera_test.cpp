// A camera solved in pieces (across a gap of featureless frames, or a hard
// cut) and stored in the project, taken up again: the project keeps no
// pieces, so they are found again from the stored trackers, a clean-up is
// written with the pieces named, and a refine takes each piece on its own.
// Every test leaves the projects as it found them.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "applib/camera_solve_exporter.h"
#include "applib/flnt_clip.h"
#include "applib/flnt_exception.h"
#include "applib/flnt_project_manager.h"
#include "applib/kq_mesh_tracking.h"
#include "applib/product_settings.h"
#include "bridge/demo/orbit_project.h"
#include "bridge/solve_cleaner.h"
#include "bridge/solve_info.h"
#include "bridge/solve_manager.h"
#include "bridge/static_values.h"
#include "bridge/tests/bridge_test_project.h"
#include "testsupport/host_frames.h"
#include "testsupport/host_scene.h"
#include "testsupport/testsupport.h"

namespace {

using Trivex::SolveManager;

using bridgetest::Cut;

// The orbit of 60 frames with frames 25-29 made featureless, or frames
// 30-59 turned upside down, the layer's own tracks left out: solved through
// the solve manager and the result executed.
// How the orbit's static layer is tracked over the hard cut: not handed to
// the solve, or each vertex keyed on after the cut on the turned image of
// the corner nearest where it left off (a tracker that slides onto the
// same-looking corner of the next shot), or of its own point turned.
enum class HostAcross { Off, Slides, FollowsItsPoint };

// A logo burnt into the top-left corner of every frame: white blocks of 3
// pixels on a dark box, the same on each frame whatever the camera does.
void burnInLogo(trivexdemo::OrbitProject& orbit, int frames) {
    std::vector<Nubo::detail::CrnImage_Ptr> images;
    for (int f = 0; f < frames; f++) {
        int status = 0;
        Nubo::detail::CrnImage_Ptr image =
            Nubo::detail::copyImage(*orbit.clip->getImage(Trivex::frameContext(f), status, 0));
        constexpr int kBlock = 3, kCols = 30, kRows = 9, kX = 8, kY = 8;
        Crn_Pixel p;
        for (int r = 0; r < kRows * kBlock + 2 * kBlock; r++)
            for (int c = 0; c < kCols * kBlock + 2 * kBlock; c++) {
                const int br = r / kBlock - 1, bc = c / kBlock - 1;
                const bool lit = br >= 0 && bc >= 0 && br < kRows && bc < kCols &&
                                 ((uint32_t(br * 7919 + bc * 104729) * 2654435761u) >> 29) < 3;
                crn_image_get_pix(image.get(), kY + r, kX + c, &p);
                for (int k = 0; k < 3; k++) p.channel[k] = lit ? 235 : 20;
                crn_image_set_pix(image.get(), kY + r, kX + c, &p);
            }
        images.push_back(image);
    }
    orbit.project->frameManager().removeClip(KQ::ClipID(7));
    orbit.clip = boost::make_shared<FLNT_MemoryClip>(KQ::ClipID(7), QStringLiteral("cut"), images);
    orbit.project->frameManager().addClip(orbit.clip);
}

// What else the cut orbit's solve is given: a logo burnt into every frame,
// the host's tracks alone (no automatic track), the lens, more layer points.
struct SpExtras {
    bool logo = false;
    bool hostAlone = false;
    bool lensGiven = false;
    int layerPoints = 0;  // 0: the kit's own
};

bool spSolveCutOrbit(Cut cut, trivexdemo::OrbitProject& orbit, std::string& error, QString* message = nullptr,
                     int objectFrom = -1, HostAcross host = HostAcross::Off, const SpExtras& extras = {}) {
    trivexdemo::OrbitOptions options;
    options.frames = 60;
    if (objectFrom >= 0) options.layerPoints = 12;
    if (extras.layerPoints > 0) options.layerPoints = extras.layerPoints;
    if (!trivexdemo::buildOrbitProject(options, orbit, &error)) return false;
    KQ::Scene3DParameterSet::SolveSettings& settings = orbit.project->scene3D().currentSettings();
    settings.autoTrack.setStaticValue(!extras.hostAlone);
    if (extras.lensGiven) {
        settings.solveFocalLength.setStaticValue(false);
        const double halfSensor = 0.5 * settings.sensorWidthMM.staticValue();
        settings.focalLengthMM.setStaticValue(
            float(halfSensor / std::tan(orbit.truth.cameras[0].fov[0] / 2)));
    }
    if (host != HostAcross::Off) {
        const int w = options.width, h = options.height;
        const auto turned = [&](size_t j, int f) {
            const Gavot::Vector2& p = orbit.tracked[j][size_t(f)];
            return Gavot::Vector2(w - 1 - p.x, h - 1 - p.y);
        };
        KQ::MeshTracking::ParameterSet* mesh = orbit.layer->trackMesh();
        for (size_t i = 0; i < orbit.tracked.size(); i++) {
            size_t j = i;
            if (host == HostAcross::Slides) {
                const Gavot::Vector2 left = orbit.tracked[i][29];
                double best = HUGE_VAL;
                for (size_t k = 0; k < orbit.tracked.size(); k++) {
                    const Gavot::Vector2 q = turned(k, 30);
                    const double d = std::hypot(q.x - left.x, q.y - left.y);
                    if (d < best) best = d, j = k;
                }
            }
            for (int f = 30; f < options.frames; f++) {
                const Gavot::Vector2 p = turned(j, f);
                mesh->vertex(i).trackedOffset().setValue(Prm::Context::atFrame(f),
                                                         {float(p.x / w - 0.5), float(p.y / h - 0.5)});
            }
        }
    }
    if (objectFrom >= 0) {
        // A moving object whose points are points of the scene, tracked
        // from objectFrom on, turned with the frames.
        auto object = boost::make_shared<FLNT_Layer>(13, QStringLiteral("box"));
        object->setMovingInModule(17, true);
        object->setMoving(true);
        orbit.project->selectionManager().layerRoot().addLayer(object);
        auto mesh = std::make_shared<KQ::MeshTracking::ParameterSet>(
            QUuid::createUuid(), &orbit.project->parameterTree(), &orbit.project->parameterTree());
        const int w = options.width, h = options.height;
        for (const std::vector<Gavot::Vector2>& points : orbit.tracked) {
            KQ::MeshTracking::Vertex& v = mesh->addVertex({0, 0}, Prm::Context::staticContext());
            v.restPosition().setStaticValue({0.0f, 0.0f});
            for (int f = objectFrom; f < options.frames; f++) {
                Gavot::Vector2 p = points[size_t(f)];
                if (cut == Cut::Turned && f >= 30) p = {w - 1 - p.x, h - 1 - p.y};
                v.trackedOffset().setValue(Prm::Context::atFrame(f),
                                           {float(p.x / w - 0.5), float(p.y / h - 0.5)});
            }
        }
        for (uint32_t i = 0; i + 2 < mesh->vertexCount(); i++) mesh->addFace(i, i + 1, i + 2);
        object->setTrackMesh(mesh);
    }
    if (!bridgetest::cutOrbitClip(orbit, options.frames, options.width, options.height, cut,
                                  cut == Cut::Gap ? 25 : 30, cut == Cut::Gap ? 29 : options.frames - 1,
                                  error))
        return false;
    if (extras.logo) burnInLogo(orbit, options.frames);
    orbit.layer->setTrackingInModule(17, host != HostAcross::Off);
    QString status, failure;
    auto connection = QObject::connect(&SolveManager::instance(), &SolveManager::solverCompleted,
                                       [&](QString s, Nubo::CompositeCommandMPtr, QString, QString f) {
                                           status = s;
                                           failure = f;
                                       });
    const auto commands = boost::make_shared<Nubo::CompositeCommand>(QStringLiteral("Camera Solve"));
    SolveManager::instance().startSolver(orbit.clip, trivexdemo::orbitMaterials(orbit, commands));
    QObject::disconnect(connection);
    if (message) *message = failure;
    if (status != SolveManager::SolveStatus::Success) return error = failure.toStdString(), false;
    orbit.project->commandManager().execute(commands);
    return true;
}

struct SpCase {
    const char* what;
    Cut cut;
    std::vector<std::vector<CorvexLib::ValueRange>> pieces;
};

const SpCase kSpCases[] = {
    {"a gap of featureless frames", Cut::Gap, {{{0, 24, 0}}, {{30, 59, 1}}}},
    {"a hard cut", Cut::Turned, {{{0, 29, 0}}, {{30, 59, 1}}}},
};

std::string spRuns(const std::vector<std::vector<CorvexLib::ValueRange>>& pieces) {
    std::string text;
    for (const auto& piece : pieces) {
        text += "[";
        for (const CorvexLib::ValueRange& r : piece)
            text +=
                std::to_string(r.first) + "-" + std::to_string(r.last) + ":" + std::to_string(r.value) + " ";
        text += "]";
    }
    return text;
}

class StoredPiecesTest : public corvex::test::HostInstanceTest {
protected:
    static void SetUpTestSuite() {
        home_ = new corvex::test::TempDir;
        Product::Settings::setUserFilesFolder(QString::fromStdString(home_->path()));
        ASSERT_TRUE(SolveManager::instance().init());
        for (size_t k = 0; k < std::size(kSpCases); k++) {
            orbits_[k] = new trivexdemo::OrbitProject;
            std::string error;
            ASSERT_TRUE(spSolveCutOrbit(kSpCases[k].cut, *orbits_[k], error))
                << kSpCases[k].what << ": " << error;
        }
    }
    static void TearDownTestSuite() {
        for (auto*& orbit : orbits_) {
            delete orbit;
            orbit = nullptr;
        }
        delete home_;
        home_ = nullptr;
    }
    void SetUp() override {
        HostInstanceTest::SetUp();
        for (size_t k = 0; k < std::size(kSpCases); k++) {
            ASSERT_TRUE(orbits_[k] && orbits_[k]->project);
            before_[k] = orbits_[k]->project->describe();
            undoCounts_[k] = orbits_[k]->project->commandManager().undoCount();
        }
    }
    void TearDown() override {
        for (size_t k = 0; k < std::size(kSpCases); k++) {
            if (!orbits_[k]) continue;
            FLNT_ProjectManager& project = *orbits_[k]->project;
            while (project.commandManager().undoCount() > undoCounts_[k]) project.commandManager().undo();
            EXPECT_EQ(project.describe(), before_[k]) << kSpCases[k].what;
        }
        HostInstanceTest::TearDown();
    }

    static Trivex::SolveInfo solveInfo(FLNT_ProjectManager& project) { return solveInfoOf(project); }

public:
    static Trivex::SolveInfo solveInfoOf(FLNT_ProjectManager& project) {
        Foliant::CameraSolve::ExporterHelper exporter;
        QList<FLNT_Layer::shared_ptr> all;
        for (const auto& layer : project.selectionManager().layersFrontToRear()) all.append(layer);
        exporter.initialise(project, Prm::View::defaultViewId(), all, 2147483647, false, false, true,
                            nullptr);
        exporter.applyCorvexSettings(false);
        return Trivex::createSolveInfo(project, true, exporter);
    }

protected:
    static std::map<int, Gavot::Vector3> cameraKeys(FLNT_ProjectManager& project) {
        std::map<int, Gavot::Vector3> keys;
        if (const auto camera = project.scene3D().cameraParameters(0))
            for (const auto& [c, p] : camera->position().parameter().keys()) keys[int(c.time.toDouble())] = p;
        return keys;
    }

    static corvex::test::TempDir* home_;
    static trivexdemo::OrbitProject* orbits_[std::size(kSpCases)];
    QString before_[std::size(kSpCases)];
    size_t undoCounts_[std::size(kSpCases)] = {};
};

corvex::test::TempDir* StoredPiecesTest::home_ = nullptr;
trivexdemo::OrbitProject* StoredPiecesTest::orbits_[std::size(kSpCases)] = {};

// The stored solve handed back to the engine once came as one camera path
// that jumps at the cut, a success to the engine and to the bridge.
TEST_F(StoredPiecesTest, PiecesOfTheStoredCameraAreFoundAgainFromItsTrackers) {
    for (size_t k = 0; k < std::size(kSpCases); k++) {
        SCOPED_TRACE(kSpCases[k].what);
        const Trivex::SolveInfo info = solveInfo(*orbits_[k]->project);
        EXPECT_EQ(spRuns(info.solve.cameraPieceFrames()), spRuns(kSpCases[k].pieces));
        EXPECT_FALSE(info.solve.wasSuccess());
    }
}

// Frames a tracker shares are of one piece; a tracker (an engine one the
// run weighed, or a host track whose point is solved) that spans the gap
// joins the sides.
TEST(CameraPiecesOfTrackers, FramesSharedByATrackerAreOnePiece) {
    auto autoTracker = [](std::vector<int> frames) {
        CorvexLib::AutoTracker t;
        for (const int f : frames) t.keyframes.push_back({f, 1.0f, 1.0f});
        return t;
    };
    CorvexLib::Solve solve;
    for (int f = 0; f < 10; f++) solve.cameraPath[f] = Transform(1.0);
    solve.autoTrackers[0][0] = autoTracker({0, 1, 2, 3, 4});
    solve.autoTrackers[0][1] = autoTracker({3, 4, 5});
    solve.autoTrackers[0][2] = autoTracker({6, 7, 8, 9, 12});  // frame 12 has no camera pose
    // A moving object's points are in its own frame, which moves as it
    // will: its trackers tie nothing of the camera's world.
    solve.autoTrackers[3][0] = autoTracker({2, 8});
    const CorvexLib::PointId host{5}, unsolved{6}, onObject{7};
    CorvexLib::PointTracks tracks;
    tracks[0][host] = {"host", {{4, {{1.0f, 1.0f}, 1.0}}, {6, {{1.0f, 1.0f}, 1.0}}}};
    tracks[0][unsolved] = {"unsolved", {{5, {{1.0f, 1.0f}, 1.0}}, {6, {{1.0f, 1.0f}, 1.0}}}};
    tracks[3][onObject] = {"on the object", {{1, {{1.0f, 1.0f}, 1.0}}, {9, {{1.0f, 1.0f}, 1.0}}}};
    solve.points[3].indexOfPoint[onObject] = 0;

    // Engine trackers on every frame, as a logo burnt into the frames runs
    // on through a gap: the run sets such trackers aside (zero-weighted),
    // no piece's solve weighed them, and they join nothing.
    const uint64_t firstLogo = 3;
    for (uint64_t t = firstLogo; t < firstLogo + 8; t++)
        solve.autoTrackers[0][t] = autoTracker({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});

    struct Case {
        const char* what;
        bool hostSolved;
        int logo;          // trackers across every frame (none from 0)
        bool logoWeighed;  // those weighed in the solve (not set aside)
        std::map<int, int32_t> pieces;
    };
    std::map<int, int32_t> two;
    for (int f = 0; f < 10; f++) two[f] = f < 6 ? 0 : 1;
    const Case cases[] = {
        {"nothing of the static scene spans frames 5-6", false, 0, false, two},
        {"a solved host track spans them", true, 0, false, {}},
        {"one set-aside engine tracker spans them", false, 1, false, two},
        {"eight set-aside engine trackers span them", false, 8, false, two},
        {"a weighed engine tracker spans them", false, 1, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        solve.points[0].indexOfPoint.clear();
        if (c.hostSolved) solve.points[0].indexOfPoint[host] = 0;
        CorvexLib::Solve withLogo = solve;
        auto& trackers = withLogo.autoTrackers[0];
        for (uint64_t t = firstLogo; t < firstLogo + 8; t++)
            if (t < firstLogo + uint64_t(c.logo))
                trackers[t].zeroWeighted = !c.logoWeighed;
            else
                trackers.erase(t);
        EXPECT_EQ(Trivex::cameraPiecesOfTrackers(withLogo, tracks), c.pieces);
    }
}

// A cut of the engine's trackers (frames 4 and 5 each hold 12, fewer than
// 6 and hardly any of which run on from one to the next) is joined by no
// tracker: a host's tracker or an engine one that goes on over it has slid
// onto the next shot, and the engine solved each side apart. Where enough
// run on to pose the camera, the frames are of one solve. Trackers that
// stand still to the pixel (a logo burnt into the frames) run on over a cut
// as over any frame: the stored orbit cut with a logo was taken for one
// camera. A shot locked off, every tracker still, is cut where they stop.
TEST(CameraPiecesOfTrackers, ACutOfTheEngineTrackersIsJoinedByNoTracker) {
    const CorvexLib::PointId host{5};
    CorvexLib::PointTracks tracks;
    tracks[0][host] = {"host",
                       {{3, {{1.0f, 1.0f}, 1.0}}, {4, {{1.0f, 1.0f}, 1.0}}, {5, {{1.0f, 1.0f}, 1.0}}}};
    struct Case {
        const char* what;
        int runningOn;  // engine trackers keyed on frames 4 and 5
        bool hostSolved;
        int logo;        // trackers standing still on every frame
        bool lockedOff;  // the scene's trackers stand still too
        std::map<int, int32_t> pieces;
        int unposed = -1;  // a frame the solve left without a pose
    };
    std::map<int, int32_t> two;
    for (int f = 0; f < 10; f++) two[f] = f < 5 ? 0 : 1;
    std::map<int, int32_t> twoBut4 = two;
    twoBut4.erase(4);
    const Case cases[] = {
        {"a cut: nothing runs on", 0, false, 0, false, two},
        {"a cut spanned by a solved host track", 0, true, 0, false, two},
        {"a cut spanned by a host track and an engine tracker", 1, true, 0, false, two},
        {"six engine trackers run on", 6, false, 0, false, {}},
        {"a cut spanned by eight trackers of a logo", 0, false, 8, false, two},
        {"six trackers run on beside a logo", 6, false, 8, false, {}},
        {"a locked-off shot cut", 0, false, 0, true, two},
        {"a locked-off shot, six trackers running on", 6, false, 0, true, {}},
        // The engine finds its cuts on every frame keyed, and the cut
        // beside a frame it left unsolved was lost here, where only posed
        // frames were counted: the solved host track joined the pieces.
        {"a cut beside a frame left without a pose", 0, true, 0, false, twoBut4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CorvexLib::Solve solve;
        for (int f = 0; f < 10; f++)
            if (f != c.unposed) solve.cameraPath[f] = Transform(1.0);
        uint64_t k = 0;
        for (int t = 0; t < 12; t++)
            for (const int from : {0, 5}) {
                CorvexLib::AutoTracker& tracker = solve.autoTrackers[0][k++];
                const bool on = t < c.runningOn && from == 0;
                for (int f = from; f < from + 5 + (on ? 1 : 0); f++)
                    tracker.keyframes.push_back({f, c.lockedOff ? 1.0f : 1.0f + 3.0f * f, 1.0f + t});
            }
        for (int t = 0; t < c.logo; t++) {
            CorvexLib::AutoTracker& tracker = solve.autoTrackers[0][k++];
            for (int f = 0; f < 10; f++) tracker.keyframes.push_back({f, 20.0f + t, 8.0f});
        }
        if (c.hostSolved) solve.points[0].indexOfPoint[host] = 0;
        EXPECT_EQ(Trivex::cameraPiecesOfTrackers(solve, tracks), c.pieces);
    }
}

// The cleaner does not solve again: its answer is the stored one on each
// piece, written as the solve was, with the log saying it is in pieces. The
// gap's frames once came back keyed, with poses the camera's parameters
// interpolate from one piece's coordinates to the other's.
TEST_F(StoredPiecesTest, CleanUpOfACameraInPiecesIsWrittenWithThePiecesNamed) {
    for (size_t k = 0; k < std::size(kSpCases); k++) {
        SCOPED_TRACE(kSpCases[k].what);
        FLNT_ProjectManager& project = *orbits_[k]->project;
        const std::map<int, Gavot::Vector3> stored = cameraKeys(project);
        boost::shared_ptr<Nubo::CompositeCommand> command;
        {
            Trivex::SolveCleaner cleaner(project);
            command = cleaner.clean(CorvexLib::CleanupThresholds(), project);
        }
        ASSERT_TRUE(command);
        project.commandManager().execute(command);
        const std::map<int, Gavot::Vector3> written = cameraKeys(project);
        // Not a key on the gap's frames, where the stored camera has none.
        ASSERT_EQ(written.size(), stored.size());
        for (const auto& [f, p] : stored) {
            ASSERT_TRUE(written.count(f)) << f;
            for (int i = 0; i < 3; i++) EXPECT_NEAR(written.at(f)[i], p[i], 1e-9 * (1 + std::fabs(p[i])));
        }
        const QString warning = project.scene3D().solveLog().staticValue().join(QLatin1Char('\n'));
        const QString frames = kSpCases[k].cut == Cut::Gap ? QStringLiteral("Frames 0-24; Frames 30-59")
                                                           : QStringLiteral("Frames 0-29; Frames 30-59");
        EXPECT_TRUE(
            warning.contains(QStringLiteral("The camera is solved in 2 pieces, each in coordinates of "
                                            "its own: ") +
                             frames))
            << warning.toStdString();
    }
}

// Refined as one solve, the hard cut's pieces came back 1 % and 5 % smaller
// than stored, written as a refined camera with nothing said; then the
// refine was refused. Each piece is refined on its own now: each keeps its
// size and its shape on the truth, and the result is written in pieces as
// the solve was, the log saying so.
TEST_F(StoredPiecesTest, RefineOfACameraInPiecesKeepsEachPieceOnItsTruth) {
    // The project camera's centres over frames, in the engine's coordinates.
    const auto centres = [](FLNT_ProjectManager& project, const std::vector<CorvexLib::ValueRange>& frames) {
        const double s = 1.0 / project.scene3D().scale().staticValue();
        const Gavot::Matrix33 back = Trivex::worldFromSolverBasis.inverse();
        CorvexLib::Solve solve;
        for (const auto& [f, p] : cameraKeys(project)) {
            bool in = false;
            for (const CorvexLib::ValueRange& r : frames) in = in || (f >= r.first && f <= r.last);
            if (!in) continue;
            const Gavot::Vector3 t = back * p * (1.0 / s);
            Transform pose(1.0);
            pose.SetOffset(Vector{t.x, t.y, t.z});
            solve.cameraPath[f] = pose;
        }
        return solve;
    };
    // The root mean square distance of the centres from their mean.
    const auto spread = [](const CorvexLib::Solve& solve) {
        Vector mean{0, 0, 0};
        for (const auto& [f, pose] : solve.cameraPath)
            mean = mean + pose.Offset() * (1.0 / solve.cameraPath.size());
        double sum = 0;
        for (const auto& [f, pose] : solve.cameraPath) {
            const Vector d = pose.Offset() - mean;
            sum += Dot(d, d);
        }
        return std::sqrt(sum / solve.cameraPath.size());
    };
    for (size_t k = 0; k < std::size(kSpCases); k++) {
        SCOPED_TRACE(kSpCases[k].what);
        FLNT_ProjectManager& project = *orbits_[k]->project;
        std::vector<CorvexLib::Solve> stored;
        for (const auto& piece : kSpCases[k].pieces) stored.push_back(centres(project, piece));
        const size_t keys = cameraKeys(project).size();
        Trivex::SolveRefiner refiner;
        boost::shared_ptr<Nubo::CompositeCommand> command;
        try {
            command = refiner.refine(project);
        } catch (const FLNT_Exception& e) {
            ADD_FAILURE() << e.title().toStdString() << ": " << e.message().toStdString();
        }
        ASSERT_TRUE(command);
        project.commandManager().execute(command);
        // No key where the stored camera has none (the gap's frames).
        EXPECT_EQ(cameraKeys(project).size(), keys);
        for (size_t p = 0; p < stored.size(); p++) {
            SCOPED_TRACE("piece " + std::to_string(p));
            const CorvexLib::Solve refined = centres(project, kSpCases[k].pieces[p]);
            ASSERT_EQ(refined.cameraPath.size(), stored[p].cameraPath.size());
            // Each piece's lens is refined with it (the stored camera holds
            // one, the first piece's), which moves its size a little: 1.3 %
            // at most here, where the set-aside trackers weighing made 3 %.
            EXPECT_NEAR(spread(refined) / spread(stored[p]), 1.0, 0.02);
            EXPECT_LT(corvex::shotkit::HostSolveCentreError(refined, orbits_[k]->truth), 0.005);
        }
        const QString log = project.scene3D().solveLog().staticValue().join(QLatin1Char('\n'));
        EXPECT_TRUE(log.contains(QStringLiteral("The camera is solved in 2 pieces"))) << log.toStdString();
        // Refined again, each piece stays put: what moved it the first time
        // was the stored solve, not a drift of every refine.
        std::vector<CorvexLib::Solve> once;
        for (const auto& piece : kSpCases[k].pieces) once.push_back(centres(project, piece));
        const auto again = Trivex::SolveRefiner().refine(project);
        ASSERT_TRUE(again);
        project.commandManager().execute(again);
        for (size_t p = 0; p < once.size(); p++)
            EXPECT_NEAR(spread(centres(project, kSpCases[k].pieces[p])) / spread(once[p]), 1.0, 1e-3)
                << "piece " << p;
    }
}

// The trackers the run set aside were stored without saying so: taken up
// again they weighed in the clean-up and the refine, and the gap's first
// piece came back from a refine 3 % larger (the hard cut's 1 % smaller).
// They come back zero-weighted, and stay so through a refine.
TEST_F(StoredPiecesTest, TrackersTheRunSetAsideStayZeroWeightedThroughTheProject) {
    const auto zeroWeighted = [](const Trivex::SolveInfo& info) {
        int n = 0;
        for (const auto& [object, trackers] : info.solve.autoTrackers)
            for (const auto& [k, tracker] : trackers) n += tracker.zeroWeighted;
        return n;
    };
    for (size_t k = 0; k < std::size(kSpCases); k++) {
        SCOPED_TRACE(kSpCases[k].what);
        FLNT_ProjectManager& project = *orbits_[k]->project;
        const int stored = zeroWeighted(solveInfo(project));
        EXPECT_GT(stored, 0) << "the run set none aside, or they were stored weighing";
        const auto command = Trivex::SolveRefiner().refine(project);
        ASSERT_TRUE(command);
        project.commandManager().execute(command);
        EXPECT_EQ(zeroWeighted(solveInfo(project)), stored);
    }
}

// A layer of a moving object tracked across the hard cut: its solved
// points' tracks span the cut, which once joined the camera's pieces when
// the stored solve was taken up again. The clean-up was then written
// without the pieces said, and the refine, taking the pieces for one
// solve, failed on its own error ("Refine solve failed."). Now the pieces
// are found. The refine was then refused, the object's points keyed on
// both pieces; each is refined in the piece it was solved in.
TEST_F(StoredPiecesTest, AnObjectTrackedAcrossTheCutLeavesThePiecesFound) {
    trivexdemo::OrbitProject orbit;
    std::string error;
    ASSERT_TRUE(spSolveCutOrbit(Cut::Turned, orbit, error, nullptr, 10)) << error;
    FLNT_ProjectManager& project = *orbit.project;
    EXPECT_EQ(spRuns(solveInfo(project).solve.cameraPieceFrames()), spRuns(kSpCases[1].pieces));

    const size_t undo = project.commandManager().undoCount();
    {
        Trivex::SolveCleaner cleaner(project);
        const auto command = cleaner.clean(CorvexLib::CleanupThresholds(), project);
        ASSERT_TRUE(command);
        project.commandManager().execute(command);
    }
    const QString log = project.scene3D().solveLog().staticValue().join(QLatin1Char('\n'));
    EXPECT_TRUE(log.contains(QStringLiteral(
        "The camera is solved in 2 pieces, each in coordinates of its own: Frames 0-29; Frames 30-59")))
        << log.toStdString();
    while (project.commandManager().undoCount() > undo) project.commandManager().undo();

    // Its points are solved in the first piece, whose poses place them on
    // their keys: refined there, their keys after the cut set aside, the
    // object's poses after the cut are kept as stored.
    const CorvexLib::Solve stored = solveInfo(project).solve;
    boost::shared_ptr<Nubo::CompositeCommand> command;
    try {
        command = Trivex::SolveRefiner().refine(project);
    } catch (const FLNT_OperationFailed& e) {
        FAIL() << e.title().toStdString();
    }
    ASSERT_TRUE(command);
    project.commandManager().execute(command);
    const CorvexLib::Solve now = solveInfo(project).solve;
    EXPECT_EQ(spRuns(now.cameraPieceFrames()), spRuns(kSpCases[1].pieces));
    ASSERT_EQ(stored.objectPaths.size(), 1u);
    const uint32_t box = stored.objectPaths.begin()->first;
    ASSERT_EQ(now.objectPaths.count(box), 1u);
    const std::map<int, Transform>& was = stored.objectPaths.at(box);
    const std::map<int, Transform>& path = now.objectPaths.at(box);
    ASSERT_EQ(path.size(), was.size());
    for (const auto& [f, pose] : was) {
        ASSERT_EQ(path.count(f), 1u) << f;
        if (f >= 30) {
            EXPECT_LT(Length(path.at(f).Offset() - pose.Offset()), 1e-6) << f;
        }
    }
    EXPECT_EQ(now.points.at(box).indexOfPoint.size(), stored.points.at(box).indexOfPoint.size());
    while (project.commandManager().undoCount() > undo) project.commandManager().undo();
}

// A moving object tracked from frame 10 on the hard cut: its path is in the
// camera's pieces, and its points are
// solved in both pieces, and each point holds one position, the first
// piece's. The second piece's positions once came into the record too, as
// points of no tracker, and were stored as engine trackers' feature points
// without one: the stored solve could then be neither cleaned up nor
// refined ("No auto tracker for feature point.").
TEST_F(StoredPiecesTest, AnObjectSolvedInBothPiecesStoresEachOfItsPointsOnce) {
    trivexdemo::OrbitProject orbit;
    std::string error;
    QString message;
    ASSERT_TRUE(spSolveCutOrbit(Cut::Turned, orbit, error, &message, 10)) << error;
    std::printf("object on the hard cut: %s\n", message.toStdString().c_str());
    ASSERT_TRUE(message.contains(QStringLiteral("The camera is solved in 2 pieces")));
    // The object's path jumps as the camera's does, and the record and the
    // message say so (they once named the camera's pieces only). Which of
    // the second piece's frames the object is solved on is the engine's.
    const QString objectPieces = QStringLiteral(
        "Moving object box is solved in 2 pieces, each in the coordinates of the camera's piece: "
        "Frames 10-29; Frames ");
    EXPECT_TRUE(message.contains(objectPieces)) << message.toStdString();
    FLNT_ProjectManager& project = *orbit.project;
    for (const auto& set : project.scene3D().featureSets()) {
        const auto mesh = set ? project.trackingMeshes().mesh(set->meshId()) : nullptr;
        ASSERT_TRUE(mesh);
        for (size_t v = 0; v < mesh->vertexCount(); v++)
            EXPECT_GE(mesh->vertex(v).trackerIndex().staticValue(), 0)
                << "feature point " << v << " of \"" << set->name().staticValue().toStdString() << "\"";
    }
    const Trivex::SolveInfo info = solveInfo(project);
    ASSERT_EQ(info.solve.objectPaths.size(), 1u);
    const CorvexLib::PointsData& points = info.solve.points.at(info.solve.objectPaths.begin()->first);
    EXPECT_EQ(points.indexOfPoint.size(), orbit.tracked.size());
    boost::shared_ptr<Nubo::CompositeCommand> command;
    {
        Trivex::SolveCleaner cleaner(project);
        command = cleaner.clean(CorvexLib::CleanupThresholds(), project);
    }
    ASSERT_TRUE(command);
}

// The orbit cut upside down at frame 30 with its static layer handed over
// tracked across the cut. Sliding onto the next shot's nearest corners,
// its eight tracks posed the turned frames from points of the first shot:
// the camera came back as one solve at a field of view of 0.5 degrees, 4.7 %
// and 8.1 % off the two sides' truth, written as a success. Following each
// its own point turned (which only a camera turned half a turn in one frame
// explains), the solve failed ("The solved path turns by 179.6 degrees into
// frame 30"). The engine's own trackers cut there, so the host's tracks
// join nothing over it: the camera is solved in two pieces, each on its
// truth. Stored, the solved host tracks once tied the pieces into one (a
// clean-up and a refine took the camera for one solve); they are found
// again, and a clean-up and a refine keep each piece on its truth.
TEST_F(StoredPiecesTest, AStaticLayerTrackedAcrossTheCutLeavesEachPieceOnItsTruth) {
    // The largest angle in degrees between the camera's turn from a piece's
    // first frame to each of its frames and the truth's; the truth's camera
    // is turned half a turn about its axis on the turned frames.
    const auto turnError = [](const CorvexLib::Solve& solve, const corvex::shotkit::ShotTruth& truth,
                              int first, int last) {
        const auto rotation = [](const Transform& pose, bool turned) {
            Gavot::Matrix33 m;
            for (int r = 0; r < 3; r++)
                for (int c = 0; c < 3; c++) m(r, c) = (turned && r < 2 ? -1 : 1) * pose.r[r][c];
            return m;
        };
        double worst = 0;
        for (int f = first; f <= last; f++) {
            if (!solve.cameraPath.count(f) || !solve.cameraPath.count(first)) return 1e9;
            const auto& real = truth.cameras[0].pose;
            const Gavot::Matrix33 solved = rotation(solve.cameraPath.at(f), false) *
                                           rotation(solve.cameraPath.at(first), false).transposed();
            const Gavot::Matrix33 truthTurn =
                rotation(real[size_t(f)], f >= 30) * rotation(real[size_t(first)], first >= 30).transposed();
            const Gavot::Matrix33 d = solved * truthTurn.transposed();
            const double cosine = std::clamp((d(0, 0) + d(1, 1) + d(2, 2) - 1) / 2, -1.0, 1.0);
            worst = std::max(worst, std::acos(cosine) * 180 / M_PI);
        }
        return worst;
    };
    // Each piece of the project's camera on its truth, within 0.5 % of the
    // scene's size and 0.5 degrees.
    const auto onTruth = [&](FLNT_ProjectManager& project, const corvex::shotkit::ShotTruth& truth) {
        const CorvexLib::Solve stored = solveInfo(project).solve;
        EXPECT_EQ(spRuns(stored.cameraPieceFrames()), spRuns(kSpCases[1].pieces));
        for (const auto& piece : kSpCases[1].pieces) {
            const int first = piece.front().first, last = piece.front().last;
            SCOPED_TRACE("frames " + std::to_string(first) + "-" + std::to_string(last));
            CorvexLib::Solve own;
            for (int f = first; f <= last; f++)
                if (stored.cameraPath.count(f)) own.cameraPath[f] = stored.cameraPath.at(f);
            ASSERT_EQ(int(own.cameraPath.size()), last - first + 1);
            const double centres = corvex::shotkit::HostSolveCentreError(own, truth);
            const double turns = turnError(own, truth, first, last);
            std::printf("frames %d-%d: centres %.3g %% off, turns %.3g degrees\n", first, last, 100 * centres,
                        turns);
            EXPECT_LT(centres, 0.005);
            EXPECT_LT(turns, 0.5);
        }
    };
    // A logo burnt into every frame, which the engine's trackers follow
    // over the cut as over any frame, once hid the cut: the host's tracks
    // went whole to the solve, which was refused ("they tell the focal
    // length only to 103.2 %"), and the stored solve was found as one piece.
    const struct {
        const char* what;
        HostAcross host;
        bool logo;
    } cases[] = {
        {"the layer slides onto the next shot's nearest corners", HostAcross::Slides, false},
        {"the layer follows its points turned", HostAcross::FollowsItsPoint, false},
        {"the layer slides, a logo burnt into every frame", HostAcross::Slides, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        trivexdemo::OrbitProject orbit;
        std::string error;
        QString message;
        SpExtras extras;
        extras.logo = c.logo;
        ASSERT_TRUE(spSolveCutOrbit(Cut::Turned, orbit, error, &message, -1, c.host, extras)) << error;
        // The layer is tracked over the cut: "nothing tracked" joining the
        // pieces was not true.
        const QString joins = QStringLiteral(
            "The camera is solved in 2 pieces, each in coordinates of its own: Frames 0-29; Frames 30-59. "
            "8 of the host's tracks are keyed on more than one of them, yet none joins them: each track's "
            "point is solved in one piece's coordinates: the camera's path jumps from one piece to the next, "
            "and each piece's points fit its own frames only.");
        EXPECT_TRUE(message.contains(joins)) << message.toStdString();
        FLNT_ProjectManager& project = *orbit.project;
        const QString log = project.scene3D().solveLog().staticValue().join(QLatin1Char('\n'));
        EXPECT_TRUE(log.contains(QStringLiteral("The automatic track cuts after frame 29")))
            << log.toStdString();
        {
            SCOPED_TRACE("as solved");
            onTruth(project, orbit.truth);
        }
        {
            // The clean-up is written in pieces too.
            const size_t undo = project.commandManager().undoCount();
            boost::shared_ptr<Nubo::CompositeCommand> cleaned;
            {
                Trivex::SolveCleaner cleaner(project);
                cleaned = cleaner.clean(CorvexLib::CleanupThresholds(), project);
            }
            ASSERT_TRUE(cleaned);
            project.commandManager().execute(cleaned);
            const QString now = project.scene3D().solveLog().staticValue().join(QLatin1Char('\n'));
            EXPECT_TRUE(now.contains(joins)) << now.toStdString();
            SCOPED_TRACE("cleaned up");
            onTruth(project, orbit.truth);
            while (project.commandManager().undoCount() > undo) project.commandManager().undo();
        }
        // The logo's engine trackers, set aside by the run, are keyed on
        // both pieces: the refine was refused for them ("one of its
        // trackers is keyed on more than one of the camera's pieces"). They
        // weigh in no piece, and come back set aside with all their keys.
        const auto setAside = [&project] {
            std::vector<size_t> keys;
            for (const auto& [object, trackers] : solveInfo(project).solve.autoTrackers)
                for (const auto& [k, tracker] : trackers)
                    if (tracker.zeroWeighted) keys.push_back(tracker.keyframes.size());
            std::sort(keys.begin(), keys.end());
            return keys;
        };
        const std::vector<size_t> aside = setAside();
        boost::shared_ptr<Nubo::CompositeCommand> command;
        try {
            command = Trivex::SolveRefiner().refine(project);
        } catch (const FLNT_Exception& e) {
            FAIL() << e.title().toStdString() << ": " << e.message().toStdString();
        }
        ASSERT_TRUE(command);
        project.commandManager().execute(command);
        {
            SCOPED_TRACE("refined");
            onTruth(project, orbit.truth);
            const QString now = project.scene3D().solveLog().staticValue().join(QLatin1Char('\n'));
            EXPECT_TRUE(now.contains(joins)) << now.toStdString();
            EXPECT_EQ(setAside(), aside);
        }
    }
}

// The host's tracks alone (no automatic track to find a cut in) across the
// hard cut, each sliding onto the next shot's nearest corner: the tracks
// pose the turned frames from points of the first shot, which no one
// camera explains. The camera comes back in pieces, each on its truth, or
// the run fails saying why; never as one solve.
TEST_F(StoredPiecesTest, HostTracksAloneAcrossTheCutAreNeverOneSolve) {
    const struct {
        const char* what;
        bool lensGiven;
        int layerPoints;
    } cases[] = {
        {"the layer's 8 points, the lens to be found", false, 8},
        {"the layer's 8 points, the lens given", true, 8},
        {"40 points, the lens to be found", false, 40},
        {"40 points, the lens given", true, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        trivexdemo::OrbitProject orbit;
        std::string error;
        QString message;
        SpExtras extras;
        extras.hostAlone = true;
        extras.lensGiven = c.lensGiven;
        extras.layerPoints = c.layerPoints;
        const bool solved =
            spSolveCutOrbit(Cut::Turned, orbit, error, &message, -1, HostAcross::Slides, extras);
        std::printf("%s: %s\n", c.what, solved ? "solved" : error.c_str());
        ASSERT_TRUE(orbit.project) << error;
        if (!solved) {
            EXPECT_TRUE(message.contains(QStringLiteral("***"))) << "refused without saying why\n"
                                                                 << message.toStdString();
            continue;
        }
        const CorvexLib::Solve stored = solveInfo(*orbit.project).solve;
        ASSERT_EQ(spRuns(stored.cameraPieceFrames()), spRuns(kSpCases[1].pieces))
            << "the two shots handed over as one camera\n"
            << message.toStdString();
        for (const auto& piece : kSpCases[1].pieces) {
            CorvexLib::Solve own;
            for (int f = piece.front().first; f <= piece.front().last; f++)
                if (stored.cameraPath.count(f)) own.cameraPath[f] = stored.cameraPath.at(f);
            EXPECT_LT(corvex::shotkit::HostSolveCentreError(own, orbit.truth), 0.005)
                << "frames " << piece.front().first << "-" << piece.front().last;
        }
    }
}

// The orbit with a whip pan between frames 29 and 30: the camera turns
// about its own vertical axis at once, further than the engine's trackers
// follow, so each of their trails ends there as at a hard cut. The layer's
// tracks follow their points over it: what a camera turning in one frame
// does to the image. Once each was cut down there like a track that slid
// onto the next shot, and the clip came back in two pieces; it is one
// solve on its truth now, and found so again when stored. Tracks that slid
// each onto the nearest like spot after the pan tell the image no one
// motion of the camera: they join nothing, as at a hard cut. Nor do tracks
// carried by the pan's turn onto frames that show another view (turned
// upside down from the pan on: a host tracker that predicts every track on
// over a hard cut by one motion), found so again when stored.
class WhipPanTest : public corvex::test::HostInstanceTest {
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
    static corvex::test::TempDir* home_;
};

corvex::test::TempDir* WhipPanTest::home_ = nullptr;

TEST_F(WhipPanTest, HostTracksThatFollowTheirPointsOverTheWhipJoinIt) {
    constexpr int kWhip = 30;
    const struct {
        const char* what;
        double deg;
        bool slides;   // each track keyed after the pan on the nearest other point
        bool hardCut;  // the frames from the pan on turned upside down
    } cases[] = {
        {"a whip pan of 12 degrees, the layer following", 12, false, false},
        {"a whip pan of 12 degrees, the layer sliding onto the nearest other point", 12, true, false},
        {"a hard cut, the layer carried by a whip pan's turn", 12, false, true},
        {"a hard cut, the layer carried on by the camera's own motion", 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        trivexdemo::OrbitProject orbit;
        trivexdemo::OrbitOptions options;
        options.frames = 60;
        options.layerPoints = 12;
        options.whipFrom = kWhip;
        options.whipDeg = c.deg;
        std::string error;
        ASSERT_TRUE(trivexdemo::buildOrbitProject(options, orbit, &error)) << error;
        if (c.hardCut)
            ASSERT_TRUE(bridgetest::cutOrbitClip(orbit, options.frames, options.width, options.height,
                                                 Cut::Turned, kWhip, options.frames - 1, error))
                << error;
        if (c.slides) {
            const int w = options.width, h = options.height;
            KQ::MeshTracking::ParameterSet* mesh = orbit.layer->trackMesh();
            for (size_t i = 0; i < orbit.tracked.size(); i++) {
                // Where the track left off, the nearest other point after the pan.
                const Gavot::Vector2 left = orbit.tracked[i][kWhip - 1];
                size_t j = i;
                double best = HUGE_VAL;
                for (size_t k = 0; k < orbit.tracked.size(); k++) {
                    const Gavot::Vector2 q = orbit.tracked[k][kWhip];
                    const double d = std::hypot(q.x - left.x, q.y - left.y);
                    if (k != i && d < best) best = d, j = k;
                }
                for (int f = kWhip; f < options.frames; f++) {
                    const Gavot::Vector2 p = orbit.tracked[j][size_t(f)];
                    mesh->vertex(i).trackedOffset().setValue(Prm::Context::atFrame(f),
                                                             {float(p.x / w - 0.5), float(p.y / h - 0.5)});
                }
            }
        }
        QString status, failure;
        auto connection = QObject::connect(&SolveManager::instance(), &SolveManager::solverCompleted,
                                           [&](QString s, Nubo::CompositeCommandMPtr, QString, QString f) {
                                               status = s;
                                               failure = f;
                                           });
        const auto commands = boost::make_shared<Nubo::CompositeCommand>(QStringLiteral("Camera Solve"));
        SolveManager::instance().startSolver(orbit.clip, trivexdemo::orbitMaterials(orbit, commands));
        QObject::disconnect(connection);
        std::printf("%s: %s: %s\n", c.what, status.toStdString().c_str(), failure.toStdString().c_str());
        // Cut down at the cut, each side is solved on its own (the whip's
        // turned view alone is refused, and left without a pose); joined
        // over it, the two were refused as one camera that does not converge.
        if (c.hardCut) EXPECT_EQ(status, SolveManager::SolveStatus::Success) << failure.toStdString();
        if (c.slides || c.hardCut) {
            // Never one solve over the pan: in pieces, or refused saying why.
            if (status != SolveManager::SolveStatus::Success) {
                EXPECT_TRUE(failure.contains(QStringLiteral("***"))) << failure.toStdString();
                continue;
            }
            orbit.project->commandManager().execute(commands);
            const CorvexLib::Solve stored = StoredPiecesTest::solveInfoOf(*orbit.project).solve;
            // A side left without a pose (the whip's turned view solved alone
            // is refused) joins nothing either.
            const bool bothSides = !stored.cameraPath.empty() && stored.cameraPath.begin()->first < kWhip &&
                                   stored.cameraPath.rbegin()->first >= kWhip;
            EXPECT_TRUE(bothSides || c.hardCut) << "a side of the pan left without a pose";
            if (bothSides) EXPECT_EQ(spRuns(stored.cameraPieceFrames()), spRuns(kSpCases[1].pieces));
            continue;
        }
        ASSERT_EQ(status, SolveManager::SolveStatus::Success) << failure.toStdString();
        EXPECT_FALSE(failure.contains(QStringLiteral("pieces"))) << failure.toStdString();
        orbit.project->commandManager().execute(commands);
        const QString log = orbit.project->scene3D().solveLog().staticValue().join(QLatin1Char('\n'));
        EXPECT_TRUE(
            log.contains(QStringLiteral("The automatic track cuts after frame 29, but 12 of the host's "
                                        "tracks follow one turn of the camera over it (a whip pan): "
                                        "they join both sides")))
            << log.toStdString();
        const CorvexLib::Solve stored = StoredPiecesTest::solveInfoOf(*orbit.project).solve;
        EXPECT_TRUE(stored.cameraPieceFrames().empty()) << spRuns(stored.cameraPieceFrames());
        ASSERT_EQ(int(stored.cameraPath.size()), options.frames);
        const double centres = corvex::shotkit::HostSolveCentreError(stored, orbit.truth);
        // The camera's turn over the pan against the truth's.
        const auto turn = [](const Transform& a, const Transform& b) {
            double trace = 0;
            for (int i = 0; i < 3; i++) trace += Dot(a.Row(i), b.Row(i));
            return std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) * 180 / M_PI;
        };
        const auto& truth = orbit.truth.cameras[0].pose;
        const double solvedTurn = turn(stored.cameraPath.at(kWhip - 1), stored.cameraPath.at(kWhip));
        const double trueTurn = turn(truth[kWhip - 1], truth[kWhip]);
        std::printf("centres %.3g %% off, the pan's turn %.3f degrees against %.3f\n", 100 * centres,
                    solvedTurn, trueTurn);
        EXPECT_LT(centres, 0.005);
        EXPECT_NEAR(solvedTurn, trueTurn, 0.1);
        EXPECT_LT(trivexdemo::layerReprojectionError(orbit), 1.0);
    }
}

}  // namespace
