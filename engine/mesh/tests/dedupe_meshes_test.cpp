// Mesh de-duplication through real scene saves and opens: large meshes kept
// in binary mesh files named by the mode and read back byte for byte, files
// written once and reused, imports left to their files, the question of the
// Ask mode, and the box that stands in for a mesh found nowhere.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/mesh/mesh_access.h"
#include "engine/mesh/mesh_import.h"
#include "engine/platform/loggia.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/view_layout.h"
#include "testsupport/recording_log.h"
#include "testsupport/test_windows.h"
#include "testsupport/testsupport.h"

namespace dedupe_meshes_test {

namespace fs = std::filesystem;
using corvex::test::ReadFile;
using corvex::test::TempDir;
using corvex::test::WriteFile;

constexpr int kPrefDeDupeMin = 313;
constexpr int kPrefDeDupeMode = 314;
constexpr int kAboutOneAndAThirdMB = 16000;  // vertices of a mesh whose binary file is about 1.3 MB
constexpr RUID kRockID = 0x1d9a3b2c4e5f;

const int kGeometryAttrs[] = {kMeshAttrVertices,     kMeshAttrFaces,   kMeshAttrNormals,  kMeshAttrTexCoords,
                              kMeshAttrVertexColors, kMeshAttrOrigVtx, kMeshAttrOrigNorm, kMeshAttrOrigTex};

// Everything a mesh's geometry and file references hold, as bytes.
std::string Fingerprint(CvxI& app, Mint m, bool withStamp = true) {
    std::string out;
    for (int attr : kGeometryAttrs) {
        NodeHdr* node = app.GetTree(kClassMesh, m, attr);
        ListHdr* list = node ? node->AsList() : nullptr;
        out += std::to_string(attr) + ":";
        if (list) out.append(list->items, size_t(list->count) * size_t(list->len));
    }
    RString name, file, stamp;
    app.GetMeshName(m, name);
    app.GetMeshFile(m, file, stamp);
    BBox b;
    app.GetMeshBoundBox(m, b);
    out += std::string(name) + "|" + std::string(file) + "|" + (withStamp ? std::string(stamp) : "") + "|";
    out.append(reinterpret_cast<const char*>(&b), sizeof b);
    // Compared as a digest with the counts, so that a failure prints briefly.
    char text[160];
    std::snprintf(text, sizeof text, "%d vertices, %d faces, %zu bytes, digest %zx", app.NMeshVertex(m),
                  app.NMeshFace(m), out.size(), std::hash<std::string>()(out));
    return text;
}

// The binary mesh files of a folder, each with its inode and change time.
std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().extension() != ".kbm") continue;
        struct stat st;
        stat(e.path().c_str(), &st);
        out.push_back(e.path().filename().string() + " " + std::to_string(st.st_ino) + " " +
                      std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec));
    }
    std::sort(out.begin(), out.end());
    return out;
}

class DeDupeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPrefs(0);
        app = std::make_unique<CvxI>(1);
        app->NewScene();
        SetPrefI(kPrefDeDupeMin, 1);  // 1 MB
    }
    void TearDown() override {
        app.reset();
        FreeLayouts();
    }
    // n vertices with every optional list, triangles over them; random values
    // so that nothing compresses into the scene file.
    Mint Mesh(const char* name, int n, RUID id = 0) {
        const Mint m = app->NewMesh();
        app->SetMeshName(m, name);
        if (id) app->SetRUID(id, kClassMesh, m, kMeshAttrID);
        std::mt19937 rng{static_cast<unsigned>(n)};
        std::uniform_real_distribution<double> u(-10, 10);
        MeshGeometry g;
        for (int i = 0; i < n; i++) {
            g.vertices.push_back(Vector(u(rng), u(rng), u(rng)));
            g.normals.push_back(Vector(0, 0, 1));
            g.texCoords.push_back(PoinT(u(rng), u(rng)));
            g.colors.push_back(int(rng()));
            g.origVertex.push_back(n - 1 - i);
            g.origNormal.push_back(0);
            g.origTex.push_back(i);
        }
        for (int i = 0; i + 2 < n; i += 3) g.faces.push_back(MeshFace{7, i, i + 1, i + 2});
        StoreMeshGeometry(*app, m, g, MeshListDefaults{});
        return m;
    }
    // The edits so far become an undo step first: the save's own
    // transaction takes back whatever is pending.
    static int SaveOf(CvxI& a) {
        a.Accept("Edits");
        return a.PerformSave(0);
    }
    int Save() { return SaveOf(*app); }
    // A second installation opens the file.
    std::unique_ptr<CvxI> Reopen(const std::string& path) {
        auto other = std::make_unique<CvxI>(1);
        other->NewScene();
        EXPECT_EQ(other->PerformOpen(path.c_str(), 0), 1);
        return other;
    }
    TempDir dir;
    std::unique_ptr<CvxI> app;
};

// Scene, Versioned: the large mesh lives in "<scene>_<filtered name>_<id>.kbm"
// beside the scene and not in it; the open scene keeps its geometry; a second
// save writes no file; a reopened scene has every mesh byte for byte, and
// saving it again writes nothing either.
TEST_F(DeDupeTest, SceneVersionedRoundTrip) {
    app->SetSceneMeshDeDupeMode(5);
    const Mint rock = Mesh("Rock face.v2", 60000, kRockID);
    const Mint pebble = Mesh("pebble", 300);
    app->SetMeshFile(pebble, "/nowhere/pebble.obj", "then");
    const std::string before[2] = {Fingerprint(*app, rock), Fingerprint(*app, pebble)};
    const std::string scene = dir.file("shot1.cxi");
    app->fileName = scene.c_str();
    ASSERT_EQ(Save(), 1);

    const std::string kbm = dir.file("shot1_Rock_face_v2_1d9a3b2c4e5f.kbm");
    ASSERT_TRUE(fs::exists(kbm));
    EXPECT_EQ(app->VerifyKBM(rock, kbm.c_str()), 1);
    EXPECT_LT(fs::file_size(scene), 200000u);  // the 3 MB of geometry are not in it
    EXPECT_EQ(Fingerprint(*app, rock), before[0]);
    EXPECT_EQ(Fingerprint(*app, pebble), before[1]);
    RString path;
    EXPECT_EQ(app->GetDeDupeScratch(rock, path), 1);
    EXPECT_STREQ(path, kbm.c_str());
    EXPECT_EQ(app->GetDeDupeScratch(pebble, path), 0);
    EXPECT_EQ(app->GetMeshDeDupeState(rock), 0);  // the open scene's attributes are untouched

    const auto files = Listing(dir.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string kbmBytes = ReadFile(kbm);
    ASSERT_EQ(Save(), 1);
    EXPECT_EQ(Listing(dir.path()), files);

    auto other = Reopen(scene);
    ASSERT_EQ(other->NMesh(), 2);
    EXPECT_EQ(Fingerprint(*other, 0), before[0]);
    EXPECT_EQ(Fingerprint(*other, 1), before[1]);
    EXPECT_EQ(other->GetMeshDeDupeState(0), 1);
    other->GetMeshDeDupeFile(0, path);
    EXPECT_STREQ(path, kbm.c_str());
    ASSERT_EQ(SaveOf(*other), 1);
    EXPECT_EQ(Listing(dir.path()), files);
    EXPECT_EQ(ReadFile(kbm), kbmBytes);
    EXPECT_EQ(Fingerprint(*Reopen(scene), 0), before[0]);
}

// The names of every mode, and where each file goes: beside the import, in
// the de-duplication folder, beside the scene; untitled scenes use the folder.
TEST_F(DeDupeTest, ModeNamesAndFolders) {
    const std::string area = std::string(PrefListS(kPrefFolders, 10));
    ASSERT_FALSE(area.empty());
    fs::create_directories(area);
    const std::string obj = dir.file("Import Me.obj");
    WriteFile(obj, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    struct Case {
        int mode;
        bool titled;
        std::string want;  // the mesh's recorded file after the save; "" none
    } cases[] = {
        {1, true, ""},
        {2, true, dir.file("Import Me.kbm")},
        {3, true, area + "/Import Me.kbm"},
        {4, true, dir.file("Rock_face_v2_1d9a3b2c4e5f.kbm")},
        {5, false, area + "/untitled_Rock_face_v2_1d9a3b2c4e5f.kbm"},
        {6, true, area + "/Rock_face_v2_1d9a3b2c4e5f.kbm"},
        {7, true, area + "/scene_Rock_face_v2_1d9a3b2c4e5f.kbm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        SetUp();
        const std::string scene = dir.file("scene.cxi");
        app->fileName = c.titled ? scene.c_str() : "";
        app->SetSceneMeshDeDupeMode(c.mode);
        Mint m;
        if (c.mode <= 3) {
            m = -1;
            ASSERT_EQ(app->ReadOBJ(obj.c_str(), &m), 1);
            app->SetMeshName(m, "Rock face.v2");
        } else {
            m = Mesh("Rock face.v2", 50000, kRockID);
        }
        const std::string before = Fingerprint(*app, m);
        app->Accept("Edits");
        app->Begin();
        EXPECT_EQ(app->DeDupeMeshes(), 1);
        EXPECT_EQ(app->NMeshVertex(m), 0);  // cleared for the file only
        EXPECT_EQ(app->GetMeshDeDupeState(m), 1);
        RString recorded;
        app->GetMeshDeDupeFile(m, recorded);
        EXPECT_EQ(std::string(recorded), c.want);
        app->Cancel();
        EXPECT_EQ(Fingerprint(*app, m), before);
        if (!c.want.empty()) {
            EXPECT_EQ(app->VerifyKBM(m, c.want.c_str()), 1);
            fs::remove(c.want);
        }
        // Through a real save and open, every mode brings the mesh back.
        if (c.titled) {
            ASSERT_EQ(Save(), 1);
            // A mesh read again from its import gets the new read's stamp.
            const bool stamp = c.mode != 1;
            EXPECT_EQ(Fingerprint(*Reopen(scene), 0, stamp), stamp ? before : Fingerprint(*app, m, false));
            if (!c.want.empty()) fs::remove(c.want);
        }
        TearDown();
    }
}

// A small mesh stays in the scene in every mode; in Never nothing leaves.
// Ask asks only when some mesh is large: Yes switches to Scene, Versioned,
// No (or no answer, as without windows) to Never, Cancel abandons the save.
TEST_F(DeDupeTest, AskAndThresholds) {
    app->fileName = dir.file("ask.cxi").c_str();
    corvex::test::TestWindows windows;
    const Mint small = Mesh("small", 300);
    ASSERT_EQ(Save(), 1);
    EXPECT_TRUE(windows.boxTexts.empty());
    EXPECT_EQ(PrefI(kPrefDeDupeMode), -1);
    EXPECT_EQ(Listing(dir.path()).size(), 0u);

    const Mint big = Mesh("big", 50000);
    windows.boxAnswers = {2};  // Cancel
    const std::string saved = ReadFile(dir.file("ask.cxi"));
    EXPECT_EQ(Save(), 0);
    ASSERT_EQ(windows.boxTexts.size(), 1u);
    EXPECT_EQ(
        windows.boxTexts[0],
        "Change mesh de-duplication mode to 'Scene, Versioned'(YES)? Or leave it at 'Never'(NO)?\rThere "
        "are several other modes available via the preferences.\rRead 'Mesh De-Duplication' in the "
        "manual for details.");
    EXPECT_EQ(ReadFile(dir.file("ask.cxi")), saved);
    EXPECT_EQ(PrefI(kPrefDeDupeMode), -1);

    windows.boxAnswers = {7};  // No
    ASSERT_EQ(Save(), 1);
    EXPECT_EQ(PrefI(kPrefDeDupeMode), 0);
    EXPECT_EQ(Listing(dir.path()).size(), 0u);

    SetPrefI(kPrefDeDupeMode, -1);
    windows.boxAnswers = {};  // nobody answers: Never
    ASSERT_EQ(Save(), 1);
    EXPECT_EQ(PrefI(kPrefDeDupeMode), 0);

    SetPrefI(kPrefDeDupeMode, -1);
    windows.boxAnswers = {6};  // Yes
    ASSERT_EQ(Save(), 1);
    EXPECT_EQ(PrefI(kPrefDeDupeMode), 5);
    RString path;
    EXPECT_EQ(app->GetDeDupeScratch(big, path), 1);
    EXPECT_EQ(app->GetDeDupeScratch(small, path), 0);
    EXPECT_EQ(Listing(dir.path()).size(), 1u);

    // Grown small again, the mesh goes back into the scene.
    SetPrefI(kPrefDeDupeMin, 100);
    ASSERT_EQ(Save(), 1);
    EXPECT_EQ(app->GetDeDupeScratch(big, path), 0);
    EXPECT_EQ(Reopen(dir.file("ask.cxi"))->GetMeshDeDupeState(1), 0);
}

// The threshold is a number of megabytes with its fraction, as the
// preference holds it: at half a megabyte a mesh of some 25 KB stays in the
// scene, at 1.5 MB one of some 1.3 MB does, while 1 MB leaves that one out;
// a threshold of no number is the factory 2 MB.
TEST_F(DeDupeTest, ThresholdKeepsItsFraction) {
    const struct {
        double mb;
        int vertices;
        int out;
    } cases[] = {
        {0.5, 300, 0},
        {0.5, 50000, 1},
        {1.5, kAboutOneAndAThirdMB, 0},
        {1.0, kAboutOneAndAThirdMB, 1},
        {NAN, kAboutOneAndAThirdMB, 0},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mb) + " MB, " + std::to_string(c.vertices) + " vertices");
        SetUp();
        SetPrefD(kPrefDeDupeMin, c.mb);
        app->SetSceneMeshDeDupeMode(5);
        const Mint m = Mesh("rock", c.vertices);
        app->fileName = dir.file("case" + std::to_string(k++) + ".cxi").c_str();
        ASSERT_EQ(Save(), 1);
        RString path;
        EXPECT_EQ(app->GetDeDupeScratch(m, path), c.out);
    }
}

// Scene, Single: a mesh edited after the first save would get the same name,
// and the file there holds the old geometry, which is never overwritten: the
// edited mesh is saved inside the scene.
TEST_F(DeDupeTest, EditedMeshInSingleModeStaysInTheScene) {
    app->SetSceneMeshDeDupeMode(4);
    const std::string scene = dir.file("single.cxi");
    app->fileName = scene.c_str();
    const Mint m = Mesh("rock", 50000, kRockID);
    ASSERT_EQ(Save(), 1);
    const std::string kbm = dir.file("rock_1d9a3b2c4e5f.kbm");
    const std::string old = ReadFile(kbm);
    app->SetMeshVertex(m, 7, Vector(1, 2, 3));
    const std::string edited = Fingerprint(*app, m);
    ASSERT_EQ(Save(), 1);
    EXPECT_EQ(ReadFile(kbm), old);
    RString path;
    EXPECT_EQ(app->GetDeDupeScratch(m, path), 0);
    auto other = Reopen(scene);
    EXPECT_EQ(other->GetMeshDeDupeState(0), 0);
    EXPECT_EQ(Fingerprint(*other, 0), edited);
}

// Imports: a mesh is left to its import file only while that file still
// gives it back. One edited since its import (a vertex moved, vertices
// deleted), or whose file has changed on disk since, stays in the scene
// file: the open would otherwise read the old file and lose the edit. An
// untouched import beside them is still left out.
TEST_F(DeDupeTest, ImportsModeKeepsWhatTheImportNoLongerGives) {
    app->SetSceneMeshDeDupeMode(1);
    const std::string scene = dir.file("imports.cxi");
    app->fileName = scene.c_str();
    const std::string quad = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 5 5 5\nf 1 2 3 4\n";
    const std::string moved = dir.file("moved.obj"), pruned = dir.file("pruned.obj"),
                      rewritten = dir.file("rewritten.obj"), untouched = dir.file("untouched.obj");
    for (const std::string& f : {moved, pruned, rewritten, untouched}) WriteFile(f, quad);
    std::vector<Mint> m(4, -1);
    for (size_t i = 0; i < 4; i++)
        ASSERT_EQ(
            app->ReadOBJ(std::vector<std::string>{moved, pruned, rewritten, untouched}[i].c_str(), &m[i]), 1);
    app->SetMeshVertex(m[0], 2, Vector(1, 1, 3));
    app->DeleteUnusedVertices(m[1]);
    ASSERT_EQ(app->NMeshVertex(m[1]), 4);
    WriteFile(rewritten, "v 0 0 0\nv 2 0 0\nv 0 2 0\nf 1 2 3\n");
    std::vector<std::string> before;
    for (Mint k : m) before.push_back(Fingerprint(*app, k, false));
    ASSERT_EQ(Save(), 1);
    for (size_t i = 0; i < 4; i++) {
        RString path;
        EXPECT_EQ(app->GetDeDupeScratch(m[i], path), i == 3 ? 1 : 0) << i;
    }
    auto other = Reopen(scene);
    ASSERT_EQ(other->NMesh(), 4);
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(other->GetMeshDeDupeState(Mint(i)), i == 3 ? 1 : 0) << i;
        EXPECT_EQ(Fingerprint(*other, Mint(i), false), before[i]) << i;
    }
    // The reopened scene's next save leaves the import, read again, out
    // again, and the others, loaded from the scene, in.
    ASSERT_EQ(SaveOf(*other), 1);
    for (size_t i = 0; i < 4; i++) {
        RString path;
        EXPECT_EQ(other->GetDeDupeScratch(Mint(i), path), i == 3 ? 1 : 0) << i;
    }
}

// A mesh holding what the binary reader refuses (a number past the float
// range or none at all, a face naming a vertex past the list) would come
// back from its file as a box: its geometry stays in the scene file, while
// a sound mesh beside it still goes to its file.
TEST_F(DeDupeTest, GeometryTheReaderRefusesStaysInTheScene) {
    SetPrefI(kPrefDeDupeMin, 0);
    const std::string imports[2] = {dir.file("rock.obj"), dir.file("pebble.obj")};
    for (const std::string& f : imports) WriteFile(f, "v 0 0 0\n");
    const struct {
        const char* what;
        std::function<void(CvxI&, Mint)> spoil;
    } cases[] = {
        {"vertex past the float range", [](CvxI& a, Mint m) { a.SetMeshVertex(m, 5, Vector(1e300, 0, 0)); }},
        {"normal of no number", [](CvxI& a, Mint m) { a.SetMeshVertexNormal(m, 5, Vector(NAN, NAN, NAN)); }},
        {"infinite texture coordinate",
         [](CvxI& a, Mint m) { a.SetMeshTextureCoord(m, 5, PoinT(0, INFINITY)); }},
        {"face past the vertices",
         [](CvxI& a, Mint m) {
             a.SetMeshFace(m, 0, Face{7, 0, 1, 300});
         }},
    };
    for (int mode : {2, 5})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", mode " + std::to_string(mode));
            app = std::make_unique<CvxI>(1);
            app->NewScene();
            app->SetSceneMeshDeDupeMode(mode);
            const std::string scene = dir.file("odd" + std::to_string(mode) + ".cxi");
            app->fileName = scene.c_str();
            const Mint rock = Mesh("rock", 300, kRockID);
            app->SetMeshFile(rock, imports[0].c_str(), "then");
            c.spoil(*app, rock);
            const Mint pebble = Mesh("pebble", 30);
            app->SetMeshFile(pebble, imports[1].c_str(), "then");
            const std::string before[2] = {Fingerprint(*app, rock), Fingerprint(*app, pebble)};
            for (const auto& e : fs::directory_iterator(dir.path()))
                if (e.path().extension() == ".kbm") fs::remove(e.path());

            corvex::test::RecordingLog log;
            Loggia* was = loggia;
            loggia = &log;
            ASSERT_EQ(Save(), 1);
            loggia = was;
            EXPECT_TRUE(log.Shows("mesh rock holds a number or face a binary mesh file cannot give back"));
            auto other = Reopen(scene);
            ASSERT_EQ(other->NMesh(), 2);
            EXPECT_EQ(other->GetMeshDeDupeState(0), 0);
            EXPECT_EQ(Fingerprint(*other, 0), before[0]);
            EXPECT_EQ(other->GetMeshDeDupeState(1), 1);
            EXPECT_EQ(Fingerprint(*other, 1), before[1]);
        }
}

// Found nowhere at open: a box over the stored extent (or -5..5 when the
// extent is empty), a log line naming the files, and the mesh stays marked:
// saves keep the recorded file and never store the box, so the mesh comes
// back once its file is there again. Geometry put in the box's place is an
// ordinary mesh again.
TEST_F(DeDupeTest, MissingFilesGiveAMarkedBox) {
    app->SetSceneMeshDeDupeMode(5);
    const std::string scene = dir.file("lost.cxi");
    app->fileName = scene.c_str();
    const Mint m = Mesh("rock", 50000, kRockID);
    const std::string before = Fingerprint(*app, m);
    BBox box;
    app->GetMeshBoundBox(m, box);
    ASSERT_EQ(Save(), 1);
    const std::string kbm = dir.file("lost_rock_1d9a3b2c4e5f.kbm");
    const std::string away = dir.file("away.kbm");
    fs::rename(kbm, away);

    corvex::test::RecordingLog log;
    Loggia* was = loggia;
    loggia = &log;
    auto other = Reopen(scene);
    loggia = was;
    EXPECT_TRUE(log.Shows("Mesh rock: its geometry was found neither in \"" + kbm + "\" nor in \"\""));
    ASSERT_EQ(other->NMeshVertex(0), 8);
    ASSERT_EQ(other->NMeshFace(0), 12);
    for (int i = 0; i < 8; i++) {
        Vector v;
        other->GetMeshVertex(0, i, v);
        EXPECT_EQ(
            v, Vector(i & 1 ? box.hi.x : box.lo.x, i & 2 ? box.hi.y : box.lo.y, i & 4 ? box.hi.z : box.lo.z));
    }
    Face f;
    other->GetMeshFace(0, 11, f);
    EXPECT_EQ(f.flags, 3);
    EXPECT_EQ(f.p, 2);
    EXPECT_EQ(f.q, 3);
    EXPECT_EQ(f.r, 1);

    // Even in Never, the box is not written in the mesh's place.
    other->SetSceneMeshDeDupeMode(0);
    ASSERT_EQ(SaveOf(*other), 1);
    EXPECT_FALSE(fs::exists(kbm));
    fs::rename(away, kbm);
    auto back = Reopen(scene);
    EXPECT_EQ(Fingerprint(*back, 0), before);

    // Replaced geometry is saved as it is.
    other->SetMeshVertex(0, 0, Vector(-100, 0, 0));
    ASSERT_EQ(SaveOf(*other), 1);
    auto replaced = Reopen(scene);
    EXPECT_EQ(replaced->GetMeshDeDupeState(0), 0);
    EXPECT_EQ(replaced->NMeshVertex(0), 8);

    // An empty stored extent gives the box from -5 to 5.
    app->ClearMeshGeometry(m);
    app->SetMeshBoundBox(m, EmptyMeshBox());
    app->Begin();
    app->SetMeshDeDupeState(m, 1);
    app->SetMeshDeDupeFile(m, dir.file("absent.kbm").c_str());
    app->Accept("lost");
    EXPECT_EQ(app->ReloadDeDupeMeshes(), 1);
    Vector v;
    app->GetMeshVertex(m, 7, v);
    EXPECT_EQ(v, Vector(5, 5, 5));
    app->GetMeshVertex(m, 0, v);
    EXPECT_EQ(v, Vector(-5, -5, -5));
}

// A batch job is the store written as it is. An opened scene's meshes stay
// marked with the files the open read them from, and the job's open took
// those files over the geometry the job holds: an edit made since, saved or
// not, was lost. A mesh still the box of files found nowhere keeps them.
TEST_F(DeDupeTest, BatchJobKeepsTheGeometryItHolds) {
    app->SetSceneMeshDeDupeMode(5);
    const std::string scene = dir.file("take.cxi");
    app->fileName = scene.c_str();
    Mesh("rock", 50000, kRockID);
    const Mint lost = Mesh("cliff", 50000, kRockID + 1);
    ASSERT_EQ(Save(), 1);
    const std::string cliffKbm = dir.file("take_cliff_1d9a3b2c4e60.kbm");
    const std::string away = dir.file("away.kbm");
    const std::string cliff = Fingerprint(*app, lost);
    fs::rename(cliffKbm, away);
    const std::string inbox = dir.file("in");
    {
        UndoSuspender quiet(prefs);
        prefs->SetS(inbox.c_str(), kPrefFolders, 0);
    }
    auto other = Reopen(scene);
    ASSERT_EQ(other->NMeshVertex(1), 8);  // the box
    const std::string job = inbox + "/take.cxi";
    for (bool saveFirst : {false, true}) {
        SCOPED_TRACE(saveFirst ? "saved before the job" : "unsaved edit");
        other->SetMeshVertex(0, 7, Vector(1, 2, saveFirst ? 4 : 3));
        other->Accept("edit");
        if (saveFirst) {
            ASSERT_EQ(SaveOf(*other), 1);
        }
        const std::string edited = Fingerprint(*other, 0);
        fs::remove(job);
        ASSERT_EQ(other->SubmitBatch(3), 1);
        EXPECT_EQ(other->GetMeshDeDupeState(0), 1);  // the document is as it was
        fs::rename(away, cliffKbm);
        auto back = Reopen(job);
        fs::rename(cliffKbm, away);
        EXPECT_EQ(Fingerprint(*back, 0), edited);
        EXPECT_EQ(back->GetMeshDeDupeState(0), 0);
        EXPECT_EQ(Fingerprint(*back, 1), cliff);
    }
}

}  // namespace dedupe_meshes_test
