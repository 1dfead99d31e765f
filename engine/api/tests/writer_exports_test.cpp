// The scene writer over several exports: one writer exporting twice, a mesh
// attached to a moving object, and the frame range an export fits between
// the held parameters and the request.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "engine/api/corvexlib.h"
#include "engine/api/writer_impl.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/still_images.h"
#include "engine/mesh/mesh_access.h"
#include "engine/platform/loggia.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/host_scene.h"
#include "testsupport/recording_log.h"
#include "testsupport/refused_reallocs.h"
#include "testsupport/testsupport.h"

namespace corvex::test {
namespace {

using namespace CorvexLib;

constexpr std::array<double, 12> kWeIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

StaticMesh WeTriangle() {
    StaticMesh m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    m.faces = {{0, 1, 2, -1}};
    return m;
}

// Three keyed points of one host object over frames 0 .. 9.
PointTracks WeTracks(uint32_t object) {
    PointTracks t;
    for (uint32_t p = 1; p <= 3; p++) {
        PointTrack keys;
        for (int f = 0; f < 10; f++) keys[f] = {{100.0f + 10 * p + f, 80.0f + 5 * p}, 1.0};
        t[object][PointId(p)] = {std::string(1, char('a' + p)), keys};
    }
    return t;
}

class WriterExportsTest : public HostInstanceTest {
protected:
    std::string Path(const std::string& name) { return UserFolder() + "/" + name; }
    // The exported scene as the engine opens it again.
    std::unique_ptr<CvxI> Reopen(const std::string& path) {
        auto app = std::make_unique<CvxI>(1);
        EXPECT_EQ(app->Load(path.c_str()), 1) << path;
        return app;
    }
};

TEST_F(WriterExportsTest, OneWriterExportsTwiceAlike) {
    Writer w;
    w.setVideoProperties(HostClip(320, 240, 40));
    w.addTrackersFromPointTracks(WeTracks(0), 1.0);
    w.addStaticMesh("tri", kWeIdentity, {1, 1, 1}, WeTriangle(), 0);
    const std::string a = Path("first.cxi"), b = Path("second.cxi");
    ASSERT_TRUE(w.exportCorvexProject(0, 39, a));
    ASSERT_TRUE(w.exportCorvexProject(5, 9, b));
    // The writer holds what it held before.
    EXPECT_EQ(WriterAccess::impl(w).meshes.size(), 1u);
    EXPECT_EQ(WriterAccess::impl(w).pointTracks.at(0).size(), 3u);
    for (const std::string& path : {a, b}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(std::system(("gzip -t '" + path + "'").c_str()), 0);
        std::unique_ptr<CvxI> app = Reopen(path);
        // Each export builds its scene from nothing: one mesh, three trackers.
        EXPECT_EQ(app->GetCount(kClassMesh), 1);
        EXPECT_EQ(app->TNTracker(), 3);
    }
    std::unique_ptr<CvxI> second = Reopen(b);
    EXPECT_EQ(second->GetShotStart(0), 5);
    EXPECT_EQ(second->GetShotEnd(0), 9);
}

TEST_F(WriterExportsTest, MeshFollowsTheMovingObjectItIsAttachedTo) {
    Writer w;
    w.setVideoProperties(HostClip(320, 240, 10));
    PointTracks tracks = WeTracks(0);
    tracks.merge(WeTracks(127));
    w.addTrackersFromPointTracks(tracks, 1.0);
    w.addStaticMesh("on object", kWeIdentity, {1, 1, 1}, WeTriangle(), 127);
    w.addStaticMesh("loose", kWeIdentity, {1, 1, 1}, WeTriangle(), 0);
    const std::string path = Path("moving.cxi");
    ASSERT_TRUE(w.exportCorvexProject(0, 9, path));
    std::unique_ptr<CvxI> app = Reopen(path);
    ASSERT_EQ(app->NObj(), 2);
    ASSERT_EQ(app->GetCount(kClassMesh), 2);
    const Pint owner = app->GetMeshObject(0);
    ASSERT_GE(owner, 0);
    EXPECT_FALSE(app->GetObjIsCamera(owner));
    EXPECT_EQ(app->NTracker(owner), 3);
    EXPECT_EQ(app->GetMeshObject(1), -1);
}

// The proxy figure is the stored human figure, unattached, its transform's
// rows turned from y-up to z-up; a host mesh gets every default of a new mesh.
TEST_F(WriterExportsTest, ProxyFigureAndHostMeshDefaults) {
    Writer w;
    w.setVideoProperties(HostClip(320, 240, 10));
    w.addTrackersFromPointTracks(WeTracks(0), 1.0);
    w.addStaticMesh("tri", kWeIdentity, {1, 1, 1}, WeTriangle(), 0);
    w.addProxyMesh("Figure", kWeIdentity, {2, 2, 2});
    const std::string path = Path("proxy.cxi");
    ASSERT_TRUE(w.exportCorvexProject(0, 9, path));
    std::unique_ptr<CvxI> app = Reopen(path);
    ASSERT_EQ(app->NMesh(), 2);
    EXPECT_EQ(app->GetCount(kClassMesh, 0), 78);
    EXPECT_EQ(app->GetMeshExportable(0), 1);
    EXPECT_DOUBLE_EQ(app->GetMeshOpacity(0), 1.0);
    BBox box;
    app->GetMeshBoundBox(0, box);
    EXPECT_EQ(box.hi, Vector(1, 1, 0));
    const Mint f = 1;
    EXPECT_EQ(app->NMeshVertex(f), 1863);
    EXPECT_EQ(app->NMeshFace(f), 3692);
    RString name, type;
    app->GetMeshName(f, name);
    app->GetMeshType(f, type);
    EXPECT_STREQ(name, "Figure");
    EXPECT_STREQ(type, "Guy");
    EXPECT_EQ(app->GetMeshObject(f), -1);
    EXPECT_EQ(app->GetMeshShadow(f, -1), 2);
    EXPECT_EQ(uint32_t(app->GetMeshColor(f)), 0xff0000ffu);
    EXPECT_EQ(app->GetMeshScale(f), Vector(2, 2, 2));
    const Transform t = app->GetMeshTrans(f);
    EXPECT_EQ(t.Row(0), Vector(1, 0, 0));
    EXPECT_EQ(t.Row(1), Vector(0, 0, -1));
    EXPECT_EQ(t.Row(2), Vector(0, 1, 0));
    EXPECT_EQ(t.Offset(), Vector(0, 0, 0));
}

// The held range, clipped to the request: the start never before the
// requested start, the end never past the requested end, and never an end
// before the start.
TEST_F(WriterExportsTest, FittedFrameRanges) {
    struct Case {
        int heldFirst, heldLast, first, last, wantFirst, wantLast;
    };
    const Case cases[] = {
        {10, 50, 0, 100, 10, 50},  // the request holds the whole solve
        {10, 50, 20, 30, 20, 30},  // a window inside it
        {10, 50, 60, 70, 60, 60},  // after it: one frame at the request's start
        {10, 50, 0, 5, 5, 5},      // before it: one frame at the request's end
        {10, 50, 30, 20, 30, 30},  // inverted request: reported, one frame
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << ".." << c.last);
        Solve solve;
        solve.inputParameters.video = HostClip(320, 240, 100);
        solve.inputParameters.firstFrame = c.heldFirst;
        solve.inputParameters.lastFrame = c.heldLast;
        Writer w;
        std::vector<std::string> errors;
        Callbacks cb;
        cb.errorReporting = [&](ErrorCode, const std::string& t) { errors.push_back(t); };
        w.setCallbacks(cb);
        w.setSolveData(solve);
        const std::string path = Path("range.cxi");
        ASSERT_TRUE(w.exportCorvexProject(c.first, c.last, path));
        std::unique_ptr<CvxI> app = Reopen(path);
        EXPECT_EQ(app->GetShotStart(0), c.wantFirst);
        EXPECT_EQ(app->GetShotEnd(0), c.wantLast);
        EXPECT_EQ(errors.size(), c.last < c.first ? 1u : 0u);
    }
}

}  // namespace
}  // namespace corvex::test

namespace corvex::test {
namespace {

// A host mesh's texture file is read into the mesh on export; one that
// cannot be read leaves the mesh untextured and the export goes on.
TEST_F(WriterExportsTest, HostMeshTextureFileIsRead) {
    const std::string image = Path("skin.bmp");
    ImgBuffer* img = MakeRequestedBuffer(6, 4, 0, 0);
    ASSERT_NE(img, nullptr);
    img->OptAddRef();
    std::vector<unsigned char> grey(6 * 3, 128);  // a new buffer's pixels are undefined
    for (int y = 0; y < 4; y++) img->SetPix(0, y, 6, grey.data());
    ASSERT_EQ(WriteStillImage(image.c_str(), img, nullptr, 1.0), 1);
    img->OptRelease();
    Writer w;
    w.setVideoProperties(HostClip(320, 240, 10));
    w.addTrackersFromPointTracks(WeTracks(0), 1.0);
    StaticMesh textured = WeTriangle(), missing = WeTriangle();
    textured.textureFileName = image;
    missing.textureFileName = Path("none.bmp");
    w.addStaticMesh("skin", kWeIdentity, {1, 1, 1}, textured, 0);
    w.addStaticMesh("bare", kWeIdentity, {1, 1, 1}, missing, 0);
    const std::string path = Path("textured.cxi");
    ASSERT_TRUE(w.exportCorvexProject(0, 9, path));
    std::unique_ptr<CvxI> app = Reopen(path);
    ASSERT_EQ(app->NMesh(), 2);
    EXPECT_EQ(app->GetMeshTextureXRes(0), 6);
    EXPECT_EQ(app->GetMeshTextureYRes(0), 4);
    EXPECT_EQ(app->GetMeshCompactTextureSize(0), 4 * 20);  // RGB rows of 18 bytes padded to 20
    EXPECT_EQ(app->GetMeshHasTexture(1), 0);
    RString name;
    app->GetMeshTextureFileName(1, name);
    EXPECT_EQ(std::string(name), Path("none.bmp"));
}

// The names in a folder, its hidden ones left out.
std::set<std::string> FilesIn(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// A host carries the exported file alone: a mesh of any size stays in it,
// and nothing is written beside it.
TEST_F(WriterExportsTest, ExportHoldsALargeMeshWhole) {
    StaticMesh scan;
    // Past the smallest mesh that is written out of a scene by default (2 MB).
    constexpr int kScanVertices = 120000;
    for (int i = 0; i < kScanVertices; i++) scan.vertices.push_back({double(i % 400), double(i / 400), 1.0});
    for (int i = 0; i + 2 < kScanVertices; i += 3) scan.faces.push_back({i, i + 1, i + 2, -1});
    Writer w;
    w.setVideoProperties(HostClip(320, 240, 10));
    w.addStaticMesh("scan", kWeIdentity, {1, 1, 1}, scan, 0);
    const std::string dir = Path("whole");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_TRUE(w.exportCorvexProject(0, 9, dir + "/scan.cxi"));
    EXPECT_EQ(FilesIn(dir), std::set<std::string>{"scan.cxi"});
    std::unique_ptr<CvxI> app = Reopen(dir + "/scan.cxi");
    int found = 0;
    for (Mint m = 0; m < app->NMesh(); m++) {
        RString name;
        app->GetMeshName(m, name);
        if (std::string(name) != "scan") continue;
        found++;
        EXPECT_EQ(app->NMeshVertex(m), kScanVertices);
        EXPECT_EQ(app->NMeshFace(m), kScanVertices / 3);
    }
    EXPECT_EQ(found, 1);
}

// The user's numbered-version and backup preferences are for the user's own
// saves: a host's export writes the path it named and nothing beside it, and
// the older versions beside it stay.
TEST_F(WriterExportsTest, ExportWritesThePathItWasGivenWhateverTheSavePreferences) {
    constexpr int kPrefAutoInc = 86, kPrefLimitEna = 248, kPrefLimitCnt = 249, kPrefSaveBackup = 251;
    struct Kept {
        int autoInc = PrefI(kPrefAutoInc), limitEna = PrefI(kPrefLimitEna), limitCnt = PrefI(kPrefLimitCnt),
            backup = PrefI(kPrefSaveBackup);
        ~Kept() {
            SetPrefI(kPrefAutoInc, autoInc);
            SetPrefI(kPrefLimitEna, limitEna);
            SetPrefI(kPrefLimitCnt, limitCnt);
            SetPrefI(kPrefSaveBackup, backup);
        }
    } kept;
    SetPrefI(kPrefAutoInc, 1);
    SetPrefI(kPrefLimitEna, 1);
    SetPrefI(kPrefLimitCnt, 2);
    SetPrefI(kPrefSaveBackup, 1);
    const std::string dir = Path("versions");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    WriteFile(dir + "/take6.cxi", "the user's older version");
    WriteFile(dir + "/take7.cxi", "the host's previous export");
    Writer w;
    w.setVideoProperties(HostClip(320, 240, 10));
    w.addTrackersFromPointTracks(WeTracks(0), 1.0);
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass);
        ASSERT_TRUE(w.exportCorvexProject(0, 9, dir + "/take7.cxi"));
        EXPECT_EQ(std::system(("gzip -t '" + dir + "/take7.cxi'").c_str()), 0);
        EXPECT_EQ(Reopen(dir + "/take7.cxi")->TNTracker(), 3);
        EXPECT_EQ(ReadFile(dir + "/take6.cxi"), "the user's older version");
        EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"take6.cxi", "take7.cxi"}));
    }
}

// A host mesh whose lists the scene has no room to copy (a large scan short
// of memory) fails the export: no file, and the log says why. The export
// crashed copying into the list it could not get. Each list in turn is the
// first refused (those before it were stored, and go with the mesh); with the
// room it wants, the same writer then exports the mesh whole.
TEST_F(WriterExportsTest, HostMeshWithoutRoomToCopyFailsTheExport) {
    constexpr int kVertices = 1 << 16, kFaces = 1 << 15;
    StaticMesh scan;
    for (int i = 0; i < kVertices; i++) {
        scan.vertices.push_back({double(i % 256), double(i / 256), 0});
        scan.normals.push_back({0, 0, 1});
        scan.textureCoords.push_back({double(i % 256) / 256, double(i / 256) / 256});
        scan.vertexColors.push_back(int32_t(0xff000000u | uint32_t(i)));
    }
    for (int i = 0; i < kFaces; i++) scan.faces.push_back({i, i + 1, i + 256, -1});
    Writer w;
    w.setVideoProperties(HostClip(320, 240, 10));
    w.addTrackersFromPointTracks(WeTracks(0), 1.0);
    w.addStaticMesh("scan", kWeIdentity, {1, 1, 1}, scan, 0);

    RecordingLog log;
    Loggia* const before = loggia;
    loggia = &log;
    // Every list is past 256 KB, and nothing else the export grows is.
    const char* const lists[] = {"vertices", "faces", "normals", "texture coordinates", "vertex colours"};
    for (int stored = 0; stored < 5; stored++) {
        SCOPED_TRACE(lists[stored]);
        log.Clear();
        const std::string refused = Path("refused.cxi");
        bool ok = true;
        int refusals = 0;
        {
            RefusedReallocs shortOfMemory(256 << 10, stored);
            ok = w.exportCorvexProject(0, 9, refused);
            refusals = shortOfMemory.Refused();
        }
        EXPECT_FALSE(ok);
        EXPECT_GE(refusals, 1);
        EXPECT_NE(access(refused.c_str(), F_OK), 0);
        EXPECT_TRUE(
            log.Shows("Mesh not written: no memory to store the 65536 vertices and 32768 faces of \"scan\""));
    }
    loggia = before;

    const std::string path = Path("scan.cxi");
    ASSERT_TRUE(w.exportCorvexProject(0, 9, path));
    std::unique_ptr<CvxI> app = Reopen(path);
    ASSERT_EQ(app->NMesh(), 1);
    EXPECT_EQ(app->NMeshVertex(0), kVertices);
    EXPECT_EQ(app->NMeshFace(0), kFaces);
    EXPECT_EQ(app->GetCount(kClassMesh, 0, kMeshAttrNormals), kVertices);
    EXPECT_EQ(app->GetCount(kClassMesh, 0, kMeshAttrTexCoords), kVertices);
    EXPECT_EQ(app->GetCount(kClassMesh, 0, kMeshAttrVertexColors), kVertices);
}

}  // namespace
}  // namespace corvex::test

namespace corvex::test {
namespace {

// A rotation by angle about axis (row-vector form, p -> p R + t).
Transform WeTurn(Vector axis, double angle, const Vector& t) {
    axis = Normalized(axis);
    const double x = axis.x, y = axis.y, z = axis.z, c = std::cos(angle), s = std::sin(angle), C = 1 - c;
    const double m[3][3] = {{c + x * x * C, x * y * C + z * s, x * z * C - y * s},
                            {y * x * C - z * s, c + y * y * C, y * z * C + x * s},
                            {z * x * C + y * s, z * y * C - x * s, c + z * z * C}};
    Transform p(1.0);
    for (int r = 0; r < 3; r++)
        for (int k = 0; k < 3; k++) p.r[r][k] = m[r][k];
    p.t[0] = t.x;
    p.t[1] = t.y;
    p.t[2] = t.z;
    return p;
}

// A host's moving-object pose carries the object's own scale in its rows
// (its points come already scaled); the scene's paths hold position and
// rotation only, so what is kept must be the pose's rotation, whatever the
// scale, and not angles read off a stretched matrix.
TEST_F(WriterExportsTest, ObjectPathsKeepTheirRotationWhateverTheObjectsScale) {
    const Vector scales[] = {{1, 1, 1}, {2, 2, 2}, {1, 2, 1}, {0.5, 1, 3}, {4, 0.25, 1}};
    for (const Vector& scale : scales) {
        SCOPED_TRACE(testing::Message() << "scale " << scale.x << " " << scale.y << " " << scale.z);
        Solve solve;
        solve.inputParameters.video = HostClip(640, 480, 12);
        solve.inputParameters.lastFrame = 11;
        std::map<int, Transform> rigid;
        for (int f = 0; f < 12; f++) {
            solve.cameraPath[f] = Transform(1.0);
            rigid[f] = WeTurn(Vector(0.2, 1, 0.3), 0.3 + 0.25 * f, Vector(1, 2 + f, 3));
            Transform scaled = rigid[f];
            scaled.ScaleRows(scale);
            solve.objectPaths[5][f] = scaled;
        }
        Writer w;
        w.setSolveData(solve);
        const std::string path = Path("scaled.cxi");
        ASSERT_TRUE(w.exportCorvexProject(0, 11, path));
        std::unique_ptr<CvxI> app = Reopen(path);
        ASSERT_EQ(app->NObj(), 2);
        const Pint o = app->GetObjIsCamera(0) ? 1 : 0;
        for (int f = 0; f < 12; f++) {
            Transform got;
            ASSERT_EQ(app->GetObjSolveTrans(o, f, got), kKeySet);
            for (int r = 0; r < 3; r++) {
                for (int c = 0; c < 3; c++) EXPECT_NEAR(got.r[r][c], rigid[f].r[r][c], 1e-9) << f;
                EXPECT_NEAR(got.t[r], rigid[f].t[r], 1e-9) << f;
            }
        }
    }
}

}  // namespace
}  // namespace corvex::test

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

namespace corvex::test {
namespace {

// A host shot of known truth: an odd frame size, a sensor, a solve range
// that starts past frame 0, host tracks with a gap and hostile names, a
// moving object, and one tracker of the solve's own.
struct TruthScene {
    static constexpr int kWidth = 1001, kHeight = 557;
    Solve solve;
    PointTracks tracks;

    TruthScene() {
        VideoProperties video = HostClip(kWidth, kHeight, 60);
        video.sensorWidthMM = 36;
        video.sensorHeightMM = 20;
        solve.inputParameters.video = video;
        solve.inputParameters.firstFrame = 7;
        solve.inputParameters.lastFrame = 52;
        for (int f = 7; f <= 52; f++)
            solve.cameraPath[f] = WeTurn(Vector(0.1, 1, 0.2), 0.01 * f, Vector(f, 2, -0.5 * f));
        solve.focalLengthsMM = {{7, 42.0}, {30, 42.0}};
        for (int f = 10; f <= 40; f++)
            solve.objectPaths[3][f] = WeTurn(Vector(1, 0, 1), -0.02 * f, Vector(1, f, 3));
        const std::string names[] = {"quote\"d 'x'", "line\nbreak\ttab",
                                     "Gr\xc3\xbc\xc3\x9f"
                                     "e \xe2\x9c\x93"};
        for (uint32_t p = 0; p < 3; p++) {
            PointTrack keys;
            for (int f = 7; f <= 52; f++)
                if (f < 15 || f > 25)
                    keys[f] = {{0.5f + 37.25f * float(p) + float(f), 556.5f - 3.0f * float(f)},
                               0.25 * (p + 1)};
            tracks[0][PointId(p + 1)] = {names[p], keys};
            solve.points[0].positions.push_back(Vector(p, -1.0 * p, 10 + p));
            solve.points[0].indexOfPoint[PointId(p + 1)] = p;
        }
        PointTrack corner;
        for (int f = 10; f <= 40; f++) corner[f] = {{1000.5f, 0.5f}, 1.0};
        tracks[3][PointId(9)] = {"on object", corner};
        solve.points[3].positions.push_back(Vector(0.5, 0.25, 0.125));
        solve.points[3].indexOfPoint[PointId(9)] = 0;
        solve.points[0].positions.push_back(Vector(4, 5, 6));
        AutoTracker own;
        own.type = 1;
        own.error = 0.75;
        for (int f : {8, 9, 10, 20, 21}) own.keyframes.push_back({f, 100.0f + float(f), 200.0f - float(f)});
        solve.autoTrackers[0][3] = own;
    }
};

struct SeenTracker {
    int object = -1;
    Vector solved;
    std::map<int, std::pair<double, double>> keys, valid;
};

// The written trackers as a reader that shares no code with the engine sees
// them, keyed by name.
std::map<std::string, SeenTracker> ReadTrackersIndependently(const std::string& path) {
    std::string out;
    EXPECT_EQ(
        RunCommand("/usr/bin/python3 '" + std::string(CORVEX_TEST_DATA) + "/cxi_dump.py' '" + path + "'",
                   &out),
        0);
    std::map<int, std::string> nameOf;
    std::map<std::string, SeenTracker> seen;
    std::istringstream lines(out);
    std::string kind;
    while (lines >> kind) {
        int index = 0;
        lines >> index;
        if (kind == "tracker") {
            SeenTracker t;
            std::string hex;
            lines >> t.object >> hex >> t.solved.x >> t.solved.y >> t.solved.z;
            std::string name;
            for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2)
                name.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
            nameOf[index] = name;
            seen[name] = t;
        } else {
            int frame = 0;
            double u = 0, v = 0;
            lines >> frame >> u >> v;
            auto& to = kind == "key" ? seen[nameOf[index]].keys : seen[nameOf[index]].valid;
            to[frame] = {u, v};
        }
    }
    return seen;
}

// Every value of the truth comes back from the written file: keys
// normalised with the image's top-left corner at (-1, -1) and each pixel
// at its own coordinate, none in the gap, names byte for byte, solved
// positions, paths and the lens in millimetres over the sensor width.
TEST_F(WriterExportsTest, ExportedSceneHoldsTheHostsTruth) {
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
    const TruthScene truth;
    Writer w;
    w.addTrackersFromPointTracks(truth.tracks, 1.0);
    w.setSolveData(truth.solve);
    const std::string path = Path("truth.cxi");
    ASSERT_TRUE(w.exportCorvexProject(0, 59, path));

    const double halfW = TruthScene::kWidth * 0.5, halfH = TruthScene::kHeight * 0.5;
    const auto seen = ReadTrackersIndependently(path);
    ASSERT_EQ(seen.size(), 5u);
    for (const auto& [object, points] : truth.tracks)
        for (const auto& [id, point] : points) {
            SCOPED_TRACE(point.first);
            const auto it = seen.find(point.first);
            ASSERT_NE(it, seen.end());
            const SeenTracker& t = it->second;
            EXPECT_EQ(t.object, object == 0 ? 0 : 1);
            const Vector& solved =
                truth.solve.points.at(object).positions.at(truth.solve.points.at(object).indexOfPoint.at(id));
            EXPECT_EQ(t.solved, solved);
            ASSERT_EQ(t.keys.size(), point.second.size());
            for (const auto& [frame, key] : point.second) {
                const auto got = t.keys.find(frame);
                ASSERT_NE(got, t.keys.end()) << frame;
                EXPECT_NEAR(got->second.first, key.first.first / halfW - 1, 1e-6) << frame;
                EXPECT_NEAR(got->second.second, key.first.second / halfH - 1, 1e-6) << frame;
                EXPECT_EQ(t.valid.count(frame), 1u) << frame;
            }
            EXPECT_EQ(t.valid.size(), t.keys.size());
        }
    const AutoTracker& own = truth.solve.autoTrackers.at(0).at(3);
    ASSERT_EQ(seen.count("Tracker5"), 1u);
    const SeenTracker& made = seen.at("Tracker5");
    EXPECT_EQ(made.solved, Vector(4, 5, 6));
    ASSERT_EQ(made.keys.size(), own.keyframes.size());
    for (const TrackerKeyframe& k : own.keyframes) {
        ASSERT_EQ(made.keys.count(k.frame), 1u) << k.frame;
        EXPECT_NEAR(made.keys.at(k.frame).first, k.x / halfW - 1, 1e-6);
        EXPECT_NEAR(made.keys.at(k.frame).second, k.y / halfH - 1, 1e-6);
    }

    std::unique_ptr<CvxI> app = Reopen(path);
    EXPECT_EQ(app->GetShotStart(0), 7);
    EXPECT_EQ(app->GetShotEnd(0), 52);
    const Pint cam = app->GetShotCamera(0);
    // Horizontal field of view over the 36 mm sensor width, in radians.
    const double fov42 = 2 * std::atan(18 / 42.0);
    for (int f = 7; f <= 52; f++) {
        Transform got;
        ASSERT_EQ(app->GetObjSolveTrans(cam, f, got), kKeySet) << f;
        const Transform& want = truth.solve.cameraPath.at(f);
        for (int r = 0; r < 3; r++) {
            for (int c = 0; c < 3; c++) EXPECT_NEAR(got.r[r][c], want.r[r][c], 1e-12) << f;
            EXPECT_NEAR(got.t[r], want.t[r], 1e-12) << f;
        }
        double fov = 0;
        app->GetObjSolveFOV(cam, f, fov);
        EXPECT_NEAR(fov, fov42, 1e-12) << f;
        EXPECT_NEAR(app->FOV2FLen(cam, fov), 42.0, 1e-9) << f;
    }
    const Pint moving = cam == 0 ? 1 : 0;
    EXPECT_EQ(int(app->AlphaValue(moving) * 255 + 1e-6), 3);
    for (int f = 10; f <= 40; f++) {
        Transform got;
        ASSERT_EQ(app->GetObjSolveTrans(moving, f, got), kKeySet) << f;
        const Transform& want = truth.solve.objectPaths.at(3).at(f);
        for (int r = 0; r < 3; r++) {
            for (int c = 0; c < 3; c++) EXPECT_NEAR(got.r[r][c], want.r[r][c], 1e-12) << f;
            EXPECT_NEAR(got.t[r], want.t[r], 1e-12) << f;
        }
    }
}

}  // namespace
}  // namespace corvex::test
