// A solve already stored in a project, taken up again: the orbit of the
// end-to-end test solved once through the solve manager, then rebuilt in
// the engine's form, exported as an engine scene, cleaned up and refined.
// Every test leaves the solved project as it found it.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "applib/camera_solve_exporter.h"
#include "applib/flnt_clip.h"
#include "applib/flnt_exception.h"
#include "applib/flnt_project_manager.h"
#include "applib/foliant_commands.h"
#include "applib/kq_mesh_tracking.h"
#include "applib/product_settings.h"
#include "applib/sfm_euler_angles.h"
#include "bridge/corvex_data.h"
#include "bridge/demo/orbit_project.h"
#include "bridge/intermediate_export.h"
#include "bridge/parameter_updates.h"
#include "bridge/solve_cleaner.h"
#include "bridge/solve_data.h"
#include "bridge/solve_info.h"
#include "bridge/solve_manager.h"
#include "bridge/solve_parameters.h"
#include "bridge/static_values.h"
#include "engine/mesh/mesh_records.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/host_scene.h"
#include "testsupport/testsupport.h"

namespace {

using Trivex::SolveManager;

std::array<double, 12> ssPoseOf(const Transform& t) {
    std::array<double, 12> d;
    std::memcpy(d.data(), &t, sizeof d);
    return d;
}

// The exporter as the cleaner and refiner set it up.
void ssInitExporter(FLNT_ProjectManager& project, Foliant::CameraSolve::ExporterHelper& exporter) {
    QList<FLNT_Layer::shared_ptr> all;
    for (const auto& layer : project.selectionManager().layersFrontToRear()) all.append(layer);
    exporter.initialise(project, Prm::View::defaultViewId(), all, 2147483647, false, false, true, nullptr);
    exporter.applyCorvexSettings(false);
}

class StoredSolveTest : public corvex::test::HostInstanceTest {
protected:
    // A refine of the stored solve keeps the orbit's layer under a pixel
    // from its tracks; undone afterwards.
    void ExpectRefineHoldsTheLayer() {
        Trivex::SolveRefiner refiner;
        const auto command = refiner.refine(project());
        ASSERT_TRUE(command);
        project().commandManager().execute(command);
        const double refined = trivexdemo::layerReprojectionError(*orbit_);
        EXPECT_GE(refined, 0.0);
        EXPECT_LT(refined, 1.0);
        project().commandManager().undo();
    }
    static void SetUpTestSuite() {
        home_ = new corvex::test::TempDir;
        Product::Settings::setUserFilesFolder(QString::fromStdString(home_->path()));
        ASSERT_TRUE(SolveManager::instance().init());
        orbit_ = new trivexdemo::OrbitProject;
        trivexdemo::OrbitOptions options;
        options.frames = 40;
        std::string error;
        ASSERT_TRUE(trivexdemo::buildOrbitProject(options, *orbit_, &error)) << error;
        QString status;
        auto connection = QObject::connect(
            &SolveManager::instance(), &SolveManager::solverCompleted,
            [&status](QString s, Nubo::CompositeCommandMPtr, QString, QString) { status = s; });
        const auto commands = boost::make_shared<Nubo::CompositeCommand>(QStringLiteral("Camera Solve"));
        SolveManager::instance().startSolver(orbit_->clip, trivexdemo::orbitMaterials(*orbit_, commands));
        QObject::disconnect(connection);
        ASSERT_EQ(status, SolveManager::SolveStatus::Success);
        orbit_->project->commandManager().execute(commands);
        solvedError_ = trivexdemo::layerReprojectionError(*orbit_);
    }
    static void TearDownTestSuite() {
        delete orbit_;
        orbit_ = nullptr;
        delete home_;
        home_ = nullptr;
    }
    void SetUp() override {
        HostInstanceTest::SetUp();
        ASSERT_TRUE(orbit_ && orbit_->project);
        before_ = project().describe();
        undoCount_ = project().commandManager().undoCount();
    }
    void TearDown() override {
        project().progressDialog().clearCancel();
        while (project().commandManager().undoCount() > undoCount_) project().commandManager().undo();
        EXPECT_EQ(project().describe(), before_);
        HostInstanceTest::TearDown();
    }

    static FLNT_ProjectManager& project() { return *orbit_->project; }
    static Trivex::SolveInfo solveInfo(bool withAutoFeatures = true) {
        Foliant::CameraSolve::ExporterHelper exporter;
        ssInitExporter(project(), exporter);
        return Trivex::createSolveInfo(project(), withAutoFeatures, exporter);
    }
    // The lines of the scene's solve log.
    static QStringList log() { return project().scene3D().solveLog().staticValue(); }

    static corvex::test::TempDir* home_;
    static trivexdemo::OrbitProject* orbit_;
    static double solvedError_;
    QString before_;
    size_t undoCount_ = 0;
};

corvex::test::TempDir* StoredSolveTest::home_ = nullptr;
trivexdemo::OrbitProject* StoredSolveTest::orbit_ = nullptr;
double StoredSolveTest::solvedError_ = -1;

TEST_F(StoredSolveTest, SolveInfoRebuildsTheStoredCameraPointsAndTrackers) {
    const Trivex::SolveInfo info = solveInfo();
    const CorvexLib::Solve& solve = info.solve;
    const auto camera = project().scene3D().cameraParameters(0);
    ASSERT_TRUE(camera);

    // The camera path: every frame of the stored solve, in the engine's
    // frame, so that writing it back as a solve is written gives the stored
    // camera again.
    ASSERT_EQ(solve.cameraPath.size(), size_t(orbit_->options.frames));
    const double scale = 1.0 / project().scene3D().scale().staticValue();
    for (const auto& [frame, pose] : solve.cameraPath) {
        const Prm::Context c = Trivex::frameContext(frame);
        const auto stored =
            Trivex::toCorvexPose(camera->position().value(c), camera->rotation().value(c), Trivex::unitScale);
        // The engine lays a pose out by columns, the writer takes it by rows.
        const auto columns = ssPoseOf(pose);
        Trivex::Pose rows;
        for (size_t r = 0; r < 3; r++)
            for (size_t c = 0; c < 4; c++) rows[4 * r + c] = columns[3 * c + r];
        const Trivex::ConvertedPose back =
            Trivex::convertPose(rows, Trivex::worldFromSolverBasis, Trivex::cameraToSolverBasis, scale);
        const auto got = Trivex::toCorvexPose(back.position, back.rotation, Trivex::unitScale);
        for (int i = 0; i < 12; i++) ASSERT_NEAR(got[size_t(i)], stored[size_t(i)], 1e-9) << frame;
    }
    // An unanimated lens: one focal length, at the first frame.
    ASSERT_EQ(solve.focalLengthsMM.size(), 1u);
    EXPECT_EQ(solve.focalLengthsMM.begin()->first, 0);
    EXPECT_DOUBLE_EQ(solve.focalLengthsMM.begin()->second, double(camera->focalLength().staticValue()));
    EXPECT_TRUE(solve.objectPaths.empty());
    EXPECT_TRUE(info.movingObjects.objectNames.empty());
    // One solve made the camera: its trackers tie every frame, the engine's
    // own trackers alone too.
    EXPECT_TRUE(solve.cameraPieces.empty());
    EXPECT_TRUE(Trivex::cameraPiecesOfTrackers(solve, CorvexLib::PointTracks()).empty());

    // The auto trackers are the stored blob's, each at its feature point's position.
    Trivex::CorvexData stored;
    stored.readFromParam(project());
    ASSERT_FALSE(stored.trackers.empty());
    EXPECT_EQ(solve.trackerSize, stored.trackerSize);
    EXPECT_EQ(solve.trackerAspect, stored.trackerAspect);
    const auto& features = project().scene3D().featureSets();
    ASSERT_FALSE(features.empty());
    const auto mesh = project().trackingMeshes().mesh(features[0]->meshId());
    ASSERT_TRUE(mesh);
    const CorvexLib::PointsData& points = solve.points.at(0);
    const auto& trackers = solve.autoTrackers.at(0);
    const size_t layerPoints = points.indexOfPoint.size();
    ASSERT_EQ(size_t(orbit_->options.layerPoints), layerPoints);
    ASSERT_EQ(points.positions.size(), layerPoints + mesh->vertexCount());
    ASSERT_EQ(trackers.size(), mesh->vertexCount());
    for (size_t v = 0; v < mesh->vertexCount(); v++) {
        const int k = mesh->vertex(v).trackerIndex().staticValue();
        const CorvexLib::AutoTracker& got = trackers.at(layerPoints + v);
        const CorvexLib::AutoTracker& want = stored.trackers.at(size_t(k));
        ASSERT_EQ(got.keyframes.size(), want.keyframes.size());
        for (size_t i = 0; i < got.keyframes.size(); i++) {
            EXPECT_EQ(got.keyframes[i].frame, want.keyframes[i].frame);
            EXPECT_EQ(got.keyframes[i].x, want.keyframes[i].x);
            EXPECT_EQ(got.keyframes[i].y, want.keyframes[i].y);
        }
        EXPECT_EQ(got.type, want.type);
        EXPECT_EQ(got.error, want.error);
    }

    // The layer's vertices get their point ids and tracks at those ids, under the camera's object.
    EXPECT_EQ(info.pointIds.ids.size(), layerPoints);
    ASSERT_EQ(info.pointTracks.size(), 1u);
    const auto& tracks = info.pointTracks.at(0);
    EXPECT_EQ(tracks.size(), layerPoints);
    for (const auto& [key, id] : info.pointIds.ids) {
        EXPECT_TRUE(points.indexOfPoint.count(id));
        ASSERT_TRUE(tracks.count(id));
        EXPECT_EQ(tracks.at(id).second.size(), size_t(orbit_->options.frames));
    }
    // The inputs of the stored solve.
    EXPECT_EQ(solve.inputParameters.firstFrame, 0);
    EXPECT_EQ(solve.inputParameters.lastFrame, orbit_->options.frames - 1);
    EXPECT_EQ(solve.inputParameters.video.hasAlpha, 0);
    EXPECT_EQ(solve.inputParameters.video.width, orbit_->options.width);
}

// A layer point keyed past the clip's last frame, just past it or far out:
// the stored solve's tracks stay on the clip's frames (the far key used to
// be walked to frame by frame, 1 GB a million frames), and a refine places
// the layer as well as before (the key just past the clip used to cost the
// refined layer 100 px).
TEST_F(StoredSolveTest, LayerKeyPastTheClipStaysOutOfTheStoredSolve) {
    const int frames = orbit_->options.frames;
    KQ::MeshTracking::Vertex& vertex = orbit_->layer->trackMesh()->vertex(0);
    for (int stray : {frames, 100000}) {
        SCOPED_TRACE(stray);
        const Prm::Context at = Prm::Context::atFrame(stray);
        vertex.trackedOffset().setValue(at, vertex.trackedOffset().value(Prm::Context::atFrame(frames - 1)));
        struct Unkey {
            KQ::MeshTracking::Vertex& v;
            Prm::Context at;
            ~Unkey() { v.trackedOffset().removeKey(at); }
        } unkey{vertex, at};
        const Trivex::SolveInfo info = solveInfo();
        size_t layerTracks = 0;
        for (const auto& [object, tracks] : info.pointTracks)
            for (const auto& [id, track] : tracks) {
                ASSERT_FALSE(track.second.empty());
                EXPECT_LT(track.second.rbegin()->first, frames) << track.first;
                layerTracks += track.second.size() == size_t(frames);
            }
        EXPECT_EQ(layerTracks, size_t(orbit_->options.layerPoints));

        ExpectRefineHoldsTheLayer();
    }
}

TEST_F(StoredSolveTest, SolveInfoWithoutAutoFeaturesHasLayerPointsOnly) {
    const Trivex::SolveInfo info = solveInfo(false);
    EXPECT_EQ(info.solve.points.at(0).positions.size(), size_t(orbit_->options.layerPoints));
    EXPECT_TRUE(info.solve.autoTrackers.at(0).empty());
    EXPECT_EQ(info.solve.trackerSize, 0.02);
    EXPECT_EQ(info.solve.trackerAspect, 1.0);
}

TEST_F(StoredSolveTest, ObjectPointsScaledAndUnknownTrackersRefused) {
    Foliant::CameraSolve::ExporterHelper exporter;
    ssInitExporter(project(), exporter);
    Trivex::CorvexData data;
    data.readFromParam(project());
    const std::vector<boost::shared_ptr<const FLNT_Layer>> layers{orbit_->layer};
    const boost::shared_ptr<const KQ::Features3DParameterSet> features = project().scene3D().featureSets()[0];
    Trivex::PointIdAllocator once, twice;
    const auto unit =
        Trivex::collectObjectPoints(layers, features, Trivex::unitScale, project(), data, once, exporter);
    const auto doubled =
        Trivex::collectObjectPoints(layers, features, {2, 2, 2}, project(), data, twice, exporter);
    ASSERT_EQ(unit.points.positions.size(), doubled.points.positions.size());
    for (size_t i = 0; i < unit.points.positions.size(); i++) {
        EXPECT_EQ(doubled.points.positions[i].x, 2 * unit.points.positions[i].x);
        EXPECT_EQ(doubled.points.positions[i].y, 2 * unit.points.positions[i].y);
        EXPECT_EQ(doubled.points.positions[i].z, 2 * unit.points.positions[i].z);
    }
    // The same layer again with one allocator: the same ids, none new.
    const uint32_t next = once.nextId;
    const auto again =
        Trivex::collectObjectPoints(layers, nullptr, Trivex::unitScale, project(), data, once, exporter);
    EXPECT_EQ(once.nextId, next);
    EXPECT_EQ(again.points.indexOfPoint, unit.points.indexOfPoint);

    // A feature point whose tracker index is -1 or past the list has no tracker.
    const auto mesh = project().trackingMeshes().mesh(features->meshId());
    ASSERT_TRUE(mesh && mesh->vertexCount() > 0);
    Prm::Parameter<int>& index = mesh->vertex(0).trackerIndex();
    const int kept = index.staticValue();
    for (const int bad : {-1, int(data.trackers.size())}) {
        SCOPED_TRACE(bad);
        index.setStaticValue(bad);
        try {
            solveInfo();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "No auto tracker for feature point.");
        }
    }
    index.setStaticValue(kept);
}

// Puts TMPDIR back as it was: the exports write their temporary there.
struct TmpDirSwap {
    QByteArray kept = qgetenv("TMPDIR");
    ~TmpDirSwap() {
        if (kept.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", kept);
    }
};

// The exported bytes are a gzip stream that the engine opens as a scene.
TEST_F(StoredSolveTest, SolveExportOpensInTheEngineAndLeavesNoFile) {
    corvex::test::TempDir tmp;
    // With a trailing separator: no second one is added.
    TmpDirSwap swap;
    qputenv("TMPDIR", QByteArray::fromStdString(tmp.path() + "/"));
    const Trivex::SolveInfo info = solveInfo();
    Trivex::CorvexMesh mesh;
    mesh.name = "card";
    mesh.pose = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    mesh.scale = {1, 1, 1};
    mesh.mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.mesh.faces = {{0, 1, 2, -1}};
    const Prm::ContextRange range{Prm::Context(Prm::Time::fromDouble(10.7), Prm::View::defaultViewId(), 3),
                                  Prm::Context(Prm::Time::fromDouble(20.2), Prm::View::defaultViewId(), 3)};
    const QByteArray bare = Trivex::exportCorvexSolve(info.pointTracks, info.solve, {}, range);
    const QByteArray withMesh = Trivex::exportCorvexSolve(info.pointTracks, info.solve, {mesh}, range);
    const CorvexLib::Config& config = info.solve.inputParameters.config;
    const QByteArray trackers = Trivex::exportCorvexTrackers(config, info.pointTracks, range, *orbit_->clip);
    EXPECT_EQ(QDir(QString::fromStdString(tmp.path())).entryList(QDir::Files | QDir::Hidden), QStringList());

    struct Case {
        const char* name;
        const QByteArray* bytes;
        int meshes;
        bool solved;
    };
    for (const Case& c : {Case{"bare", &bare, 0, true}, Case{"mesh", &withMesh, 1, true},
                          Case{"trackers", &trackers, 0, false}}) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes->isEmpty());
        const std::string path = corvex::test::UserFolder() + "/" + c.name + ".cxi";
        std::ofstream(path, std::ios::binary).write(c.bytes->constData(), c.bytes->size());
        EXPECT_EQ(std::system(("gzip -t '" + path + "'").c_str()), 0);
        auto app = std::make_unique<CvxI>(1);
        ASSERT_EQ(app->Load(path.c_str()), 1);
        EXPECT_EQ(app->GetShotStart(0), 10);
        EXPECT_EQ(app->GetShotEnd(0), 20);
        EXPECT_EQ(app->GetCount(kClassMesh), c.meshes);
        EXPECT_GE(app->TNTracker(), orbit_->options.layerPoints);
        if (c.solved) {
            EXPECT_GT(app->TNTracker(), orbit_->options.layerPoints);
        }
    }
}

// TMPDIR naming no folder that can take a file (a missing one, a file) is
// passed over for /tmp, as the C library's temporary names do: the export
// neither fails nor reserves its file at the file system's root.
TEST_F(StoredSolveTest, TemporaryFileOutsideAnUnusableTmpdirGoesToTmp) {
    corvex::test::TempDir tmp;
    const std::string file = tmp.path() + "/plain";
    std::ofstream(file) << "x";
    TmpDirSwap swap;
    const Trivex::SolveInfo info = solveInfo();
    const Prm::ContextRange range{Prm::Context(Prm::Time::fromDouble(1), Prm::View::defaultViewId(), 3),
                                  Prm::Context(Prm::Time::fromDouble(5), Prm::View::defaultViewId(), 3)};
    for (const std::string& dir : {tmp.path() + "/missing", tmp.path() + "/missing/", file, file + "/"}) {
        SCOPED_TRACE(dir);
        qputenv("TMPDIR", QByteArray::fromStdString(dir));
        QTemporaryFile reserved;
        Trivex::prepareTemporaryFile(reserved);
        EXPECT_EQ(QFileInfo(reserved.fileName()).absolutePath(), QStringLiteral("/tmp"));
        EXPECT_TRUE(QFileInfo::exists(reserved.fileName()));
        EXPECT_FALSE(Trivex::exportCorvexSolve(info.pointTracks, info.solve, {}, range).isEmpty());
    }
}

// The user's save preferences (numbered versions, backups, meshes written
// out of the scene beside it) are for the user's own saves: an export writes
// its own temporary and nothing beside it, so no copy of the scene or of a
// mesh is left in the temporary folder for others to read, the bytes hold
// every mesh whole, and the export is not refused as empty.
TEST_F(StoredSolveTest, ExportIgnoresTheUsersSavePreferences) {
    const Prm::ContextRange range{Prm::Context(Prm::Time::fromDouble(0), Prm::View::defaultViewId(), 3),
                                  Prm::Context(Prm::Time::fromDouble(9), Prm::View::defaultViewId(), 3)};
    const Trivex::SolveInfo info = solveInfo();
    // Past the smallest mesh that is written out of a scene by default (2 MB).
    Trivex::CorvexMesh scan;
    scan.name = "scan";
    scan.pose = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    scan.scale = {1, 1, 1};
    constexpr int kScanVertices = 120000;
    for (int i = 0; i < kScanVertices; i++)
        scan.mesh.vertices.push_back({double(i % 400), double(i / 400), 1.0});
    for (int i = 0; i + 2 < kScanVertices; i += 3) scan.mesh.faces.push_back({i, i + 1, i + 2, -1});
    struct Case {
        const char* name;
        int pref;  // set to 1 for the case; 0 none
        bool withScan;
    };
    for (const Case& c :
         {Case{"numbered versions", 86, false}, Case{"backups", 251, false}, Case{"a large mesh", 0, true}}) {
        SCOPED_TRACE(c.name);
        struct Kept {
            int pref, value = pref ? PrefI(pref) : 0;
            ~Kept() {
                if (pref) SetPrefI(pref, value);
            }
        } kept{c.pref};
        if (c.pref) SetPrefI(c.pref, 1);
        corvex::test::TempDir tmp;
        TmpDirSwap swap;
        qputenv("TMPDIR", QByteArray::fromStdString(tmp.path()));
        std::vector<Trivex::CorvexMesh> meshes;
        if (c.withScan) meshes.push_back(scan);
        for (int pass = 0; pass < 2; pass++) {
            SCOPED_TRACE(pass);
            QByteArray bytes;
            EXPECT_NO_THROW(bytes = Trivex::exportCorvexSolve(info.pointTracks, info.solve, meshes, range));
            ASSERT_FALSE(bytes.isEmpty());
            EXPECT_EQ(QDir(QString::fromStdString(tmp.path())).entryList(QDir::Files | QDir::Hidden),
                      QStringList());
            const std::string path = corvex::test::UserFolder() + "/export.cxi";
            std::ofstream(path, std::ios::binary).write(bytes.constData(), bytes.size());
            auto app = std::make_unique<CvxI>(1);
            ASSERT_EQ(app->Load(path.c_str()), 1);
            ASSERT_EQ(app->NMesh(), int(meshes.size()));
            if (c.withScan) {
                EXPECT_EQ(app->NMeshVertex(0), kScanVertices);
            }
        }
    }
}

// A range end that truncates to no int frame is refused before the writer
// runs, by both exports, and leaves no file behind.
TEST_F(StoredSolveTest, ExportOfARangeWithoutFrameNumbersIsRefused) {
    corvex::test::TempDir tmp;
    TmpDirSwap swap;
    qputenv("TMPDIR", QByteArray::fromStdString(tmp.path()));
    const Trivex::SolveInfo info = solveInfo();
    const CorvexLib::Config& config = info.solve.inputParameters.config;
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    const double ends[][2] = {{nan, 20},   {0, nan},          {-inf, 20}, {0, inf},
                              {-1e10, 20}, {0, 2147483648.0}, {0, 1e300}};
    for (const auto& e : ends) {
        SCOPED_TRACE(std::to_string(e[0]) + " to " + std::to_string(e[1]));
        const Prm::ContextRange range{
            Prm::Context(Prm::Time::fromDouble(e[0]), Prm::View::defaultViewId(), 3),
            Prm::Context(Prm::Time::fromDouble(e[1]), Prm::View::defaultViewId(), 3)};
        EXPECT_THROW(Trivex::exportCorvexSolve(info.pointTracks, info.solve, {}, range), std::runtime_error);
        // The clip's own check may refuse first (an end that is no frame); either way it throws.
        EXPECT_ANY_THROW(Trivex::exportCorvexTrackers(config, info.pointTracks, range, *orbit_->clip));
    }
    EXPECT_EQ(QDir(QString::fromStdString(tmp.path())).entryList(QDir::Files | QDir::Hidden), QStringList());
    // The ends of the int range itself are frames.
    const Prm::ContextRange edge{
        Prm::Context(Prm::Time::fromDouble(-2147483648.0), Prm::View::defaultViewId(), 3),
        Prm::Context(Prm::Time::fromDouble(20.9), Prm::View::defaultViewId(), 3)};
    EXPECT_FALSE(Trivex::exportCorvexSolve(info.pointTracks, info.solve, {}, edge).isEmpty());
}

TEST_F(StoredSolveTest, TemporaryFileIsPrivateUniqueAndRemoved) {
    QString first, second;
    {
        QTemporaryFile a, b;
        Trivex::prepareTemporaryFile(a);
        Trivex::prepareTemporaryFile(b);
        first = a.fileName();
        second = b.fileName();
        EXPECT_NE(first, second);
        for (const QString& name : {first, second}) {
            const QFileInfo file(name);
            EXPECT_TRUE(file.exists());
            EXPECT_TRUE(file.fileName().startsWith("CXItemp.")) << name.toStdString();
            EXPECT_TRUE(file.fileName().endsWith(".cxi"));
            EXPECT_EQ(file.absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
            EXPECT_EQ(file.permissions() & ~(QFile::ReadUser | QFile::WriteUser),
                      QFile::ReadOwner | QFile::WriteOwner);
        }
        // Nothing written: an empty read is a failure, not an empty export.
        try {
            Trivex::readTemporaryFile(a, "The Corvex intermediate file could not be stored.");
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "The Corvex intermediate file could not be stored.");
        }
    }
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_FALSE(QFileInfo::exists(second));
}

TEST_F(StoredSolveTest, CleanerCountsRepeatAndItsCommandUndoesTheLogToo) {
    CorvexLib::CleanupThresholds thresholds;
    thresholds.badFrames = {true, 0.5};
    thresholds.highErrorFraction = {true, 0.1};
    thresholds.shortLived = {true, 1000};
    CorvexLib::CleanupCounts first, again;
    boost::shared_ptr<Nubo::CompositeCommand> command;
    const QStringList logBefore = log();
    // The queued signal needs an application object to be delivered.
    static int argc = 1;
    static char name[] = "bridge_tests";
    static char* argv[] = {name, nullptr};
    std::unique_ptr<QCoreApplication> application;
    if (!QCoreApplication::instance()) application = std::make_unique<QCoreApplication>(argc, argv);
    {
        Trivex::SolveCleaner cleaner(project());
        int outputSignals = 0;
        QObject::connect(&cleaner, &Trivex::SolveCleaner::solverOutputChanged,
                         [&outputSignals] { outputSignals++; });
        first = cleaner.calculateCleanupCounts(thresholds);
        again = cleaner.calculateCleanupCounts(thresholds);
        EXPECT_EQ(first.badFrames, again.badFrames);
        EXPECT_EQ(first.farIshTrackers, again.farIshTrackers);
        EXPECT_EQ(first.highErrorTrackers, again.highErrorTrackers);
        EXPECT_EQ(first.shortLivedTrackers, again.shortLivedTrackers);
        EXPECT_EQ(first.deleteFraction, again.deleteFraction);
        // Every tracker lives fewer than 1000 frames.
        EXPECT_GT(first.shortLivedTrackers, 0);
        EXPECT_GT(first.deleteFraction, 0.0);

        thresholds.shortLived = {true, 30};
        command = cleaner.clean(thresholds, project());
        // The log lines reach the object's thread through the queue.
        QCoreApplication::processEvents();
        EXPECT_GT(outputSignals, 0);
    }
    ASSERT_TRUE(command);
    int logEdits = 0, others = 0;
    for (const Nubo::CommandPtr& c : command->commands()) {
        const auto* edit = dynamic_cast<const Prm::ParameterStaticValueEdit<QStringList>*>(c.get());
        (edit && &edit->parameter() == &project().scene3D().solveLog() ? logEdits : others)++;
    }
    EXPECT_GT(logEdits, 0);
    EXPECT_GT(others, 0);
    EXPECT_NE(log(), logBefore);
    EXPECT_TRUE(log().join("\n").contains("Tracker cleanup for camera:")) << log().join("\n").toStdString();
    project().commandManager().execute(command);
    EXPECT_LT(trivexdemo::layerReprojectionError(*orbit_), 1.0);
    ASSERT_TRUE(project().commandManager().undo());
    EXPECT_EQ(project().describe(), before_);
}

// A clean-up whose solve cannot become project changes (its clip gone since
// the cleaner was made) throws after the engine wrote its log lines into the
// project: those lines are logged as their own undo step, as a failed
// refine's are, so that undo gives back the project as it was.
TEST_F(StoredSolveTest, CleanUpThatCannotBeStoredLogsItsLinesAsTheirOwnStep) {
    KQ::Scene3DParameterSet& scene = project().scene3D();
    const KQ::ClipID clip = scene.storedSettings().clipId.staticValue();
    ASSERT_EQ(clip, scene.currentSettings().clipId.staticValue());
    auto pointAt = [&](KQ::ClipID id) {
        scene.storedSettings().clipId.setStaticValue(id);
        scene.currentSettings().clipId.setStaticValue(id);
    };
    const QStringList logBefore = log();
    bool threw = false;
    try {
        Trivex::SolveCleaner cleaner(project());
        CorvexLib::CleanupThresholds thresholds;
        thresholds.shortLived = {true, 30};
        pointAt(KQ::ClipID(clip.value + 1000));
        cleaner.clean(thresholds, project());
    } catch (const FLNT_OperationFailed& e) {
        threw = true;
        EXPECT_EQ(e.title(), QStringLiteral("Invalid Clip ID."));
    }
    pointAt(clip);
    ASSERT_TRUE(threw);
    EXPECT_NE(log(), logBefore);
    ASSERT_EQ(project().commandManager().undoCount(), undoCount_ + 1);
    ASSERT_TRUE(project().commandManager().undo());
    EXPECT_EQ(log(), logBefore);
    EXPECT_EQ(project().describe(), before_);
}

// The object ids of the stored solve handed to the engine must name the
// same layers when its result is written back. The orbit's layer made a
// moving object after the cleaner was built (the clean-up dialog stays open
// while the user works), or given the moving role without being a moving
// layer of the stored solve: written back, it became a moving object with no
// motion, its solved points put relative to an object that has none, and the
// clean-up or refine passed. Both are refused and the project kept as it was.
TEST_F(StoredSolveTest, CleanUpOrRefineWhoseMovingObjectsNoLongerMatchIsRefused) {
    FLNT_Layer& layer = *orbit_->layer;
    ASSERT_FALSE(layer.isMoving());
    ASSERT_FALSE(layer.movingInModule(17, true));
    enum Run { CleanAfterTheLayerMoves, RefineOfALayerWithTheRoleOnly };
    for (Run run : {CleanAfterTheLayerMoves, RefineOfALayerWithTheRoleOnly}) {
        SCOPED_TRACE(run);
        const size_t undone = project().commandManager().undoCount();
        const QString was = project().describe();
        bool threw = false;
        try {
            if (run == CleanAfterTheLayerMoves) {
                Trivex::SolveCleaner cleaner(project());
                layer.setMoving(true);
                layer.setMovingInModule(17, true);
                CorvexLib::CleanupThresholds thresholds;
                thresholds.shortLived = {true, 30};
                cleaner.clean(thresholds, project());
            } else {
                layer.setMovingInModule(17, true);
                Trivex::SolveRefiner().refine(project());
            }
        } catch (const FLNT_OperationFailed& e) {
            threw = true;
            EXPECT_TRUE(e.message().contains(QStringLiteral("moving layers"))) << e.messageUtf8();
        }
        layer.setMoving(false);
        layer.setMovingInModule(17, false);
        EXPECT_TRUE(threw) << "the result was taken for layers it was not solved for";
        // Only the engine's log lines, as their own step.
        while (project().commandManager().undoCount() > undone) project().commandManager().undo();
        EXPECT_EQ(project().describe(), was);
    }
}

// A layer tracked after the solve, from the clip's first frame or from a
// later one: the stored solve never placed its points. Exported at their
// parameters' origin, or given tracks with ids of no solved point, they
// reached the engine as solved points; a refine then pulled the camera off
// (the orbit's layer 29-30 px from its tracks) and, tracked from a later
// frame, the layer's points came back as feature points of no auto tracker,
// so the stored solve could not be rebuilt any more. Both passed.
TEST_F(StoredSolveTest, ALayerTrackedAfterTheSolveStaysOutOfTheStoredSolve) {
    for (int from : {0, 5}) {
        SCOPED_TRACE(from);
        auto late = boost::make_shared<FLNT_Layer>(55, QStringLiteral("late"));
        late->setTrackingInModule(17, true);
        for (int f = from; f < 40; f++)
            late->surface().setCorners(f, {100.0 + f, 200}, {300.0 + f, 200}, {100.0 + f, 50},
                                       {300.0 + f, 50});
        project().selectionManager().layerRoot().addLayer(late, 1);
        const QString was = project().describe();
        const size_t undone = project().commandManager().undoCount();
        const Trivex::SolveInfo info = solveInfo();
        for (const auto& [key, id] : info.pointIds.ids) EXPECT_NE(key.first.value, 55u) << key.second;
        for (const auto& [object, tracks] : info.pointTracks)
            for (const auto& [id, track] : tracks)
                EXPECT_TRUE(info.solve.points.at(object).indexOfPoint.count(id)) << object << " " << id.value;
        ExpectRefineHoldsTheLayer();
        {
            Trivex::SolveRefiner refiner;
            const auto command = refiner.refine(project());
            project().commandManager().execute(command);
            EXPECT_NO_THROW(solveInfo());
        }
        while (project().commandManager().undoCount() > undone) project().commandManager().undo();
        EXPECT_EQ(project().describe(), was);
        project().selectionManager().layerRoot().removeLayer(*late);
    }
}

// A feature set of an object the project no longer has (its moving layer
// deleted or put into a group since the solve; here the orbit's static set
// given the name of a layer that is no moving object): the rebuilt solve
// left its points and trackers out, the write-back replaced every feature
// set by what came back, and the set's feature points were lost while the
// clean-up or refine passed. Both are refused and the set kept.
TEST_F(StoredSolveTest, FeatureSetOfAnObjectNoLongerInTheProjectIsRefused) {
    ASSERT_EQ(project().scene3D().featureSets().size(), 1u);
    const auto set = project().scene3D().featureSets().front();
    ASSERT_TRUE(set->owner().staticValue().isEmpty());
    const Prm::ParameterState owner = set->owner().saveState();
    set->owner().setStaticValue(QString::number(orbit_->layer->id()));
    for (bool clean : {true, false}) {
        SCOPED_TRACE(clean ? "clean-up" : "refine");
        bool threw = false;
        try {
            if (clean) {
                Trivex::SolveCleaner cleaner(project());
            } else {
                Trivex::SolveRefiner().refine(project());
            }
        } catch (const FLNT_OperationFailed& e) {
            threw = true;
            EXPECT_TRUE(e.message().contains(QStringLiteral("Static auto features"))) << e.messageUtf8();
        }
        EXPECT_TRUE(threw) << "the feature set's points were left out of the stored solve";
    }
    set->owner().restoreState(owner);
    EXPECT_EQ(project().describe(), before_);
}

// The cleaner is built once and the user may work on meanwhile: here the
// orbit's layer stops taking part in the solve before the clean-up. Its
// solved points, still in the engine's result, belong to no layer of the
// write-back; they used to become feature points without an auto tracker,
// and the stored solve could not be rebuilt afterwards. They are dropped:
// the feature points are the engine's auto points only.
TEST_F(StoredSolveTest, CleanUpAfterALayerLeftTheSolveKeepsItsPointsOutOfTheFeatures) {
    FLNT_Layer& layer = *orbit_->layer;
    ASSERT_EQ(project().scene3D().featureSets().size(), 1u);
    const auto solvedMesh =
        project().trackingMeshes().mesh(project().scene3D().featureSets().front()->meshId());
    ASSERT_TRUE(solvedMesh);
    const size_t features = solvedMesh->vertexCount();
    boost::shared_ptr<Nubo::CompositeCommand> command;
    {
        Trivex::SolveCleaner cleaner(project());
        layer.setTrackingInModule(17, false);
        CorvexLib::CleanupThresholds thresholds;
        command = cleaner.clean(thresholds, project());
    }
    project().commandManager().execute(command);
    layer.setTrackingInModule(17, true);
    ASSERT_EQ(project().scene3D().featureSets().size(), 1u);
    const auto set = project().scene3D().featureSets().front();
    const auto mesh = project().trackingMeshes().mesh(set->meshId());
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->vertexCount(), features);
    for (size_t k = 0; k < mesh->vertexCount(); k++)
        EXPECT_GE(mesh->vertex(k).trackerIndex().staticValue(), 0) << k;
    EXPECT_NO_THROW(solveInfo());
}

// A result replaces the whole tracker list, so the feature sets that index
// the old list go with it: a later rebuild finds the new set's trackers.
TEST_F(StoredSolveTest, CleanReplacesTheFeatureSetsOfTheTrackersItReplaces) {
    const auto& sets = project().scene3D().featureSets();
    ASSERT_EQ(sets.size(), 1u);
    const auto old = sets.front();
    const size_t meshesBefore = project().trackingMeshes().size();
    CorvexLib::CleanupThresholds thresholds;
    thresholds.shortLived = {true, 30};
    boost::shared_ptr<Nubo::CompositeCommand> command;
    {
        Trivex::SolveCleaner cleaner(project());
        command = cleaner.clean(thresholds, project());
    }
    ASSERT_TRUE(command);
    project().commandManager().execute(command);

    ASSERT_EQ(sets.size(), 1u);
    EXPECT_NE(sets.front(), old);
    EXPECT_TRUE(sets.front()->owner().staticValue().isEmpty());
    EXPECT_EQ(project().trackingMeshes().size(), meshesBefore);
    EXPECT_FALSE(project().trackingMeshes().mesh(old->meshId()));
    Trivex::CorvexData stored;
    stored.readFromParam(project());
    const auto mesh = project().trackingMeshes().mesh(sets.front()->meshId());
    ASSERT_TRUE(mesh);
    ASSERT_EQ(mesh->vertexCount(), stored.trackers.size());
    const Trivex::SolveInfo info = solveInfo();
    const auto& trackers = info.solve.autoTrackers.at(0);
    const size_t layerPoints = info.solve.points.at(0).indexOfPoint.size();
    ASSERT_EQ(trackers.size(), mesh->vertexCount());
    for (size_t v = 0; v < mesh->vertexCount(); v++) {
        const int k = mesh->vertex(v).trackerIndex().staticValue();
        ASSERT_GE(k, 0);
        EXPECT_EQ(trackers.at(layerPoints + v).keyframes.size(),
                  stored.trackers.at(size_t(k)).keyframes.size());
    }

    ASSERT_TRUE(project().commandManager().undo());
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets.front(), old);
    EXPECT_TRUE(project().trackingMeshes().mesh(old->meshId()));
}

TEST_F(StoredSolveTest, RefineOfANoisyCameraLowersItsError) {
    // Camera positions moved by about 1% of the orbit's size.
    const auto camera = project().scene3D().cameraParameters(0);
    std::mt19937 rng(45);
    std::normal_distribution<double> noise(0.0, 0.01);
    const auto noisy = boost::make_shared<Nubo::CompositeCommand>(QStringLiteral("noise"));
    for (int f = 0; f < orbit_->options.frames; f++) {
        const Prm::Context c = Trivex::frameContext(f);
        const Gavot::Vector3 p = camera->position().value(c);
        camera->position().setValueCommand(c, p + Gavot::Vector3(noise(rng), noise(rng), noise(rng)), *noisy);
    }
    project().commandManager().execute(noisy);
    const double noisyError = trivexdemo::layerReprojectionError(*orbit_);

    Trivex::SolveRefiner refiner;
    const auto command = refiner.refine(project());
    ASSERT_TRUE(command);
    project().commandManager().execute(command);
    const double refinedError = trivexdemo::layerReprojectionError(*orbit_);
    std::printf("layer points: solved within %.3f px, with noise %.3f px, refined %.3f px\n", solvedError_,
                noisyError, refinedError);
    EXPECT_GT(noisyError, 2 * solvedError_);
    EXPECT_LT(refinedError, noisyError / 2);
    EXPECT_LT(refinedError, 1.0);
    EXPECT_GT(project().scene3D().solveError().staticValue(), 0.0f);
}

// No trackers left on frames 0-9 (and the playback range narrowed to
// frames 10-30) after the solve: the refine cannot place frames 0-9 again
// and leaves them unsolved. Such a refine is refused like a failed one, its
// log lines are their own step and the camera keeps its keys on every frame.
TEST_F(StoredSolveTest, RefineThatLeavesFramesUnsolvedIsRefusedAndKeepsTheStoredCamera) {
    constexpr int kCut = 9;
    const auto camera = project().scene3D().cameraParameters(0);
    ASSERT_TRUE(camera);
    std::vector<Gavot::Vector3> positions;
    for (int f = 0; f < orbit_->options.frames; f++)
        positions.push_back(camera->position().value(Trivex::frameContext(f)));

    // No tracker on frames 0-9: the layer's vertices lose their keys there,
    // the auto trackers their keyframes (as an undoable edit).
    KQ::MeshTracking::ParameterSet* mesh = orbit_->layer->trackMesh();
    ASSERT_TRUE(mesh);
    Trivex::CorvexData stored;
    stored.readFromParam(project());
    ASSERT_FALSE(stored.trackers.empty());
    std::vector<Prm::Parameter<Gavot::Vector2f>::KeyMap> offsets;
    for (size_t v = 0; v < mesh->vertexCount(); v++) {
        auto& offset = mesh->vertex(v).trackedOffset();
        offsets.push_back(offset.keys());
        for (int f = 0; f <= kCut; f++) offset.removeKey(Prm::Context::atFrame(f));
    }
    for (CorvexLib::AutoTracker& t : stored.trackers) {
        std::vector<CorvexLib::TrackerKeyframe> kept;
        for (const CorvexLib::TrackerKeyframe& k : t.keyframes)
            if (k.frame > kCut) kept.push_back(k);
        t.keyframes = kept;
    }
    const auto cut = boost::make_shared<Nubo::CompositeCommand>(QStringLiteral("cut"));
    stored.saveToParam(project(), *cut);
    project().commandManager().execute(cut);
    const size_t undoCount = project().commandManager().undoCount();
    const uint32_t in = project().playbackInPoint(false), out = project().playbackOutPoint(false);
    project().setPlaybackRange(kCut + 1, 30);

    Trivex::SolveRefiner refiner;
    boost::shared_ptr<Nubo::CompositeCommand> command;
    bool refused = false;
    try {
        command = refiner.refine(project());
    } catch (const FLNT_OperationFailed& e) {
        refused = true;
        EXPECT_FALSE(e.title().isEmpty());
    }
    if (command) project().commandManager().execute(command);
    project().setPlaybackRange(in, out);
    for (size_t v = 0; v < mesh->vertexCount(); v++)
        for (const auto& [c, value] : offsets[v]) mesh->vertex(v).trackedOffset().setValue(c, value);

    EXPECT_TRUE(refused);
    EXPECT_EQ(project().commandManager().undoCount(), undoCount + 1);
    const auto after = project().scene3D().cameraParameters(0);
    ASSERT_TRUE(after);
    for (int f = 0; f < orbit_->options.frames; f++) {
        const Prm::Context c = Trivex::frameContext(f);
        EXPECT_TRUE(after->position().parameter().keys().count(c)) << "frame " << f;
        EXPECT_EQ(after->position().value(c), positions[size_t(f)]) << "frame " << f;
    }
}

// A solve over frames 0-39 of its clip, then the playback range narrowed to
// frames 10-30, or the current settings pointed at another clip of 20
// frames and another size: a clean-up or a refine works on the stored
// solve all the same, so the camera it writes back is the one it writes
// with nothing changed, keyed on every solved frame.
TEST_F(StoredSolveTest, ChangedSettingsLeaveTheCameraOfTheWholeStoredSolve) {
    struct Written {
        std::map<int, Gavot::Vector3> positions, rotations;
    };
    enum Change { None, Playback, Clip };
    const auto run = [](bool refine, Change change) {
        const uint32_t in = project().playbackInPoint(false), out = project().playbackOutPoint(false);
        Prm::Parameter<KQ::ClipID>& clipId = project().scene3D().currentSettings().clipId;
        const KQ::ClipID clip = clipId.staticValue();
        const KQ::ClipID other(clip.value + 1);
        if (change == Playback) project().setPlaybackRange(10, 30);
        if (change == Clip) {
            project().frameManager().addClip(boost::make_shared<FLNT_MemoryClip>(
                other, QStringLiteral("other"),
                std::vector<Nubo::detail::CrnImage_Ptr>(
                    20, Nubo::detail::makeImage(CRN_RGB, CRN_UINT8, orbit_->options.width / 2,
                                                orbit_->options.height / 2))));
            clipId.setStaticValue(other);
        }
        boost::shared_ptr<Nubo::CompositeCommand> command;
        try {
            if (refine) {
                Trivex::SolveRefiner refiner;
                command = refiner.refine(project());
            } else {
                Trivex::SolveCleaner cleaner(project());
                CorvexLib::CleanupThresholds thresholds;
                thresholds.shortLived = {true, 30};
                command = cleaner.clean(thresholds, project());
            }
        } catch (const FLNT_Exception& e) {
            ADD_FAILURE() << e.title().toStdString();
        }
        project().setPlaybackRange(in, out);
        clipId.setStaticValue(clip);
        if (change == Clip) project().frameManager().removeClip(other);
        Written w;
        if (!command) return w;
        project().commandManager().execute(command);
        const auto camera = project().scene3D().cameraParameters(0);
        if (camera)
            for (const auto& [c, p] : camera->position().parameter().keys()) {
                const int f = int(c.time.toDouble());
                w.positions[f] = p;
                w.rotations[f] = camera->rotation().value(c);
            }
        EXPECT_TRUE(project().commandManager().undo());
        return w;
    };
    for (const bool refine : {false, true}) {
        const Written whole = run(refine, None);
        ASSERT_EQ(whole.positions.size(), size_t(orbit_->options.frames));
        for (const Change change : {Playback, Clip}) {
            SCOPED_TRACE(std::string(refine ? "refine" : "clean-up") +
                         (change == Playback ? ", playback narrowed" : ", other clip"));
            const Written changed = run(refine, change);
            for (const auto& [f, p] : whole.positions) {
                SCOPED_TRACE(f);
                if (!changed.positions.count(f)) {
                    ADD_FAILURE() << "no key";
                    continue;
                }
                const Gavot::Vector3 q = changed.positions.at(f), r = whole.rotations.at(f),
                                     s = changed.rotations.at(f);
                for (int i = 0; i < 3; i++) {
                    EXPECT_NEAR(q[i], p[i], 1e-9);
                    EXPECT_NEAR(s[i], r[i], 1e-7);
                }
            }
            EXPECT_EQ(changed.positions.size(), whole.positions.size());
            EXPECT_EQ(project().describe(), before_);
        }
    }
}

// What a clean-up or a refine writes into the project: the camera's keys
// (rotations as matrices, whose angles may take another turn) and the
// solved points, the layer's placement and vertices and the feature points.
struct SsSolved {
    std::map<int, Gavot::Vector3> positions;
    std::map<int, Gavot::Matrix33> rotations;
    std::vector<Gavot::Vector3> points;
};

SsSolved ssSolvedOf(FLNT_ProjectManager& project, const FLNT_Layer& layer) {
    SsSolved s;
    const auto camera = project.scene3D().cameraParameters(0);
    if (!camera) return s;
    for (const auto& [c, p] : camera->position().parameter().keys()) {
        const int f = int(c.time.toDouble());
        s.positions[f] = p;
        const Gavot::Vector3 e = camera->rotation().value(c);
        s.rotations[f] = SFMEulerAngles::eul_to_matrix(SFMEulerAngles::eul_to_radians({e.x, e.y, e.z, 0}));
    }
    const Prm::Context rc = Trivex::frameContext(int(project.scene3D().referenceFrame().staticValue()));
    s.points.push_back(layer.layer3D().position().value(rc));
    if (const auto* mesh = layer.trackMesh())
        for (size_t k = 0; k < mesh->vertexCount(); k++)
            s.points.push_back(mesh->vertex(k).position().value(rc));
    for (const auto& set : project.scene3D().featureSets())
        if (const auto mesh = set ? project.trackingMeshes().mesh(set->meshId()) : nullptr)
            for (size_t k = 0; k < mesh->vertexCount(); k++)
                s.points.push_back(mesh->vertex(k).position().value(rc));
    return s;
}

// A clean-up whose thresholds remove nothing, and a refine of the solve as
// solved, hand the stored solve to the engine and write back what it gives:
// the scene stays where it was, neither turned nor shrunk, and a second
// clean-up changes nothing more.
TEST_F(StoredSolveTest, CleanUpAndRefineThatChangeNothingWriteBackTheStoredSolve) {
    const SsSolved stored = ssSolvedOf(project(), *orbit_->layer);
    ASSERT_EQ(stored.positions.size(), size_t(orbit_->options.frames));
    ASSERT_GT(stored.points.size(), size_t(orbit_->options.layerPoints));
    struct Case {
        const char* name;
        bool refine;
        int runs;
        double tolerance;  // a share of the scene's size
    } cases[] = {
        {"clean-up", false, 1, 1e-9},
        {"clean-up twice", false, 2, 1e-9},
        // The refine optimises the solve again, and moves it a little.
        {"refine", true, 1, 1e-4},
    };
    double size = 0;
    for (const auto& [f, p] : stored.positions) size = std::max(size, p.length());
    ASSERT_GT(size, 0.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t undoCount = project().commandManager().undoCount();
        for (int run = 0; run < c.runs; run++) {
            boost::shared_ptr<Nubo::CompositeCommand> command;
            if (c.refine) {
                Trivex::SolveRefiner refiner;
                command = refiner.refine(project());
            } else {
                Trivex::SolveCleaner cleaner(project());
                command = cleaner.clean(CorvexLib::CleanupThresholds(), project());
            }
            ASSERT_TRUE(command);
            project().commandManager().execute(command);
        }
        const SsSolved written = ssSolvedOf(project(), *orbit_->layer);
        while (project().commandManager().undoCount() > undoCount) project().commandManager().undo();
        ASSERT_EQ(written.positions.size(), stored.positions.size());
        for (const auto& [f, p] : stored.positions) {
            SCOPED_TRACE(f);
            ASSERT_TRUE(written.positions.count(f));
            const Gavot::Vector3 q = written.positions.at(f);
            const Gavot::Matrix33 &R = stored.rotations.at(f), &S = written.rotations.at(f);
            for (int i = 0; i < 3; i++) {
                EXPECT_NEAR(q[i], p[i], c.tolerance * size);
                for (int j = 0; j < 3; j++) EXPECT_NEAR(S(i, j), R(i, j), c.tolerance);
            }
        }
        ASSERT_EQ(written.points.size(), stored.points.size());
        for (size_t k = 0; k < stored.points.size(); k++)
            for (int i = 0; i < 3; i++)
                EXPECT_NEAR(written.points[k][i], stored.points[k][i], c.tolerance * size) << "point " << k;
    }
}

// The engine asks for a cancel when the refine's stage begins, and every
// progress interval (200 ms) after; a refine that finishes before its first
// ask cannot be cancelled, and is skipped.
TEST_F(StoredSolveTest, CancelledRefineThrowsAndLogsOnlyItsLines) {
    const QStringList logBefore = log();
    project().progressDialog().requestCancel();
    Trivex::SolveRefiner refiner;
    boost::shared_ptr<Nubo::CompositeCommand> finished;
    try {
        finished = refiner.refine(project());
    } catch (const FLNT_OperationCancelledByUser& e) {
        EXPECT_EQ(e.line(), 52);
        EXPECT_TRUE(e.title().isEmpty());
        EXPECT_TRUE(e.message().isEmpty());
    }
    if (finished) {
        project().scene3D().solveLog().setStaticValue(logBefore);
        GTEST_SKIP() << "the refine finished before the engine asked for a cancel";
    }
    // One step more in the history: the log lines, and nothing else changed.
    ASSERT_EQ(project().commandManager().undoCount(), undoCount_ + 1);
    const Nubo::CommandPtr& logged = project().commandManager().command(undoCount_);
    EXPECT_TRUE(dynamic_cast<const Foliant::ParameterChangeCommand*>(logged.get()));
    project().scene3D().solveLog().setStaticValue(logBefore);
    EXPECT_EQ(project().describe(), before_);
}

// Why a refine gave no solve, first reason first; in every case the log
// lines written meanwhile are logged as one undo step before the throw.
TEST(SolveRefinerFailure, FirstReasonWinsAndTheLogIsItsOwnStep) {
    enum Reason { Cancel = 1, EngineError = 2, ErrorLine = 4 };
    struct Case {
        int reasons;
        bool cancelled;
        int line;
        QString title;
    };
    const QString engineText = QStringLiteral("No camera in shot.");
    const QString errorLine = QStringLiteral("Some active frames no longer have any trackers, abort.");
    const Case cases[] = {
        {Cancel | EngineError | ErrorLine, true, 52, QString()},
        {EngineError | ErrorLine, false, 58, engineText},
        {ErrorLine, false, 68, errorLine},
        {0, false, 71, QStringLiteral("Refine solve failed.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        FLNT_ProjectManager project;
        const QString before = project.describe();
        Trivex::Callbacks callbacks(project);
        if (c.reasons & Cancel) project.progressDialog().requestCancel();
        if (c.reasons & EngineError)
            callbacks.callbacks().errorReporting(CorvexLib::ProjectError, engineText.toStdString());
        callbacks.callbacks().solveLogger("Refining");
        if (c.reasons & ErrorLine) {
            callbacks.callbacks().solveLogger(errorLine.toStdString());
            ASSERT_FALSE(callbacks.solverErrors().empty());
            ASSERT_TRUE(callbacks.solverErrors().back().isError);
        }
        try {
            Trivex::throwRefineFailure(callbacks, project);
        } catch (const FLNT_OperationCancelledByUser& e) {
            EXPECT_TRUE(c.cancelled);
            EXPECT_EQ(e.line(), c.line);
            EXPECT_TRUE(e.title().isEmpty() && e.message().isEmpty());
        } catch (const FLNT_OperationFailed& e) {
            EXPECT_FALSE(c.cancelled);
            EXPECT_EQ(e.line(), c.line);
            EXPECT_EQ(e.title(), c.title);
            if (c.line == 58) {
                EXPECT_EQ(e.message(), QStringLiteral("Error with corvex project."));
            }
        }
        EXPECT_EQ(project.commandManager().undoCount(), 1u);
        EXPECT_NE(project.describe(), before);
        ASSERT_TRUE(project.commandManager().undo());
        EXPECT_EQ(project.describe(), before);
    }
}

}  // namespace

// A track-mesh layer usually sits on a planar track: its surface is keyed
// too. The solve takes its mesh vertices alone (mesh points win), numbered
// from 0, so the stored solve must give vertex k's solved point to vertex
// k's track, as it does without the surface keys: numbered after the
// surface nulls, five vertices met the nulls' unsolved points, three lost
// their tracks, and a refine placed the layer 38 px off and reported success.
TEST_F(StoredSolveTest, ALayerWithASurfaceAndAMeshKeepsItsVerticesInTheStoredSolve) {
    const std::string prefix = orbit_->layer->name().toStdString() + " Mesh ";
    // Each layer track's solved point, by the track's name.
    const auto solvedByName = [&prefix](const Trivex::SolveInfo& info) {
        std::map<std::string, Vector> solved;
        const CorvexLib::PointsData& points = info.solve.points.at(0);
        for (const auto& [id, track] : info.pointTracks.at(0)) {
            if (track.first.rfind(prefix, 0) != 0) continue;
            const auto at = points.indexOfPoint.find(id);
            if (at != points.indexOfPoint.end()) solved[track.first] = points.positions.at(at->second);
        }
        return solved;
    };
    const std::map<std::string, Vector> meshOnly = solvedByName(solveInfo());
    ASSERT_EQ(meshOnly.size(), size_t(orbit_->options.layerPoints));

    Fol::Surface& surface = orbit_->layer->surface();
    for (int f = 0; f < orbit_->options.frames; f++)
        surface.setCorners(f, {100, 100}, {300, 100}, {100, 250}, {300, 250});
    struct Unkey {
        Fol::Surface& s;
        ~Unkey() {
            for (int c = 0; c < 4; c++) s.corner(c).clearKeys();
        }
    } unkey{surface};

    const std::map<std::string, Vector> withSurface = solvedByName(solveInfo());
    EXPECT_EQ(withSurface.size(), meshOnly.size());
    for (const auto& [name, p] : meshOnly) {
        SCOPED_TRACE(name);
        if (withSurface.count(name) == 0) {
            ADD_FAILURE() << "no solved point";
            continue;
        }
        const Vector& q = withSurface.at(name);
        EXPECT_EQ(q.x, p.x);
        EXPECT_EQ(q.y, p.y);
        EXPECT_EQ(q.z, p.z);
    }

    ExpectRefineHoldsTheLayer();
}
