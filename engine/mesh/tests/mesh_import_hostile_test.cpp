// The mesh readers against ordinary files made in bulk (the same meshes as
// the earlier chain-walking lookups made, to the bit) and against hostile
// ones: non-finite numbers, empty, garbage and cut files, pipes and devices,
// files that shrink while they are read, memory that runs out.

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/mesh/gl_mesh_cache.h"
#include "engine/mesh/mesh_access.h"
#include "engine/mesh/mesh_file.h"
#include "engine/mesh/mesh_import.h"
#include "engine/mesh/tests/mesh_digest.h"
#include "engine/mesh/vtx_cache.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/bounded_run.h"
#include "testsupport/child_check.h"
#include "testsupport/recording_log.h"
#include "testsupport/sanitizer.h"
#include "testsupport/test_windows.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace mesh_import_hostile_test {

using corvex::test::TempDir;
using corvex::test::WriteFile;

constexpr int kYes = 6, kNo = 7;

// The engine's log is this recording log while the scope lives, however the
// test leaves.
struct LogScope {
    LogScope() : before(loggia) { loggia = &log; }
    ~LogScope() { loggia = before; }
    corvex::test::RecordingLog log;
    Loggia* before;
};

class MeshImportHostileTest : public corvex::test::FreshSceneTest {
protected:
    uint64_t Digest(Mint m) { return corvex::test::MeshGeometryDigest(*app, m); }
    TempDir dir;
};

std::string Num(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// A terrain of n x n cells as "3DFACE" quads: whole-number x and y (the
// corners every bucket of a hash of the low bits shared), z from a seeded
// generator, a row at z = -0 beside z = 0, and a polyface mesh after it.
std::string Terrain(int n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<double> z(size_t(n + 1) * size_t(n + 1));
    for (size_t i = 0; i < z.size(); i++) z[i] = double(rng() % 1000) / 8.0;
    for (int i = 0; i <= n; i++) z[size_t(i)] = (i % 2) ? -0.0 : 0.0;
    std::string s = "0\nSECTION\n2\nENTITIES\n";
    auto at = [&](int i, int j) { return z[size_t(j) * size_t(n + 1) + size_t(i)]; };
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++) {
            s += "0\n3DFACE\n8\n0\n5\n" + std::to_string(j * n + i + 100) + "\n";
            const int ci[4] = {i, i + 1, i + 1, i}, cj[4] = {j, j, j + 1, j + 1};
            for (int k = 0; k < 4; k++) {
                s += std::to_string(10 + k) + "\n" + Num(ci[k]) + "\n";
                s += std::to_string(20 + k) + "\n" + Num(cj[k]) + "\n";
                s += std::to_string(30 + k) + "\n" + Num(at(ci[k], cj[k])) + "\n";
            }
        }
    s += "0\nPOLYLINE\n70\n64\n";
    for (int k = 0; k < 4; k++) s += "0\nVERTEX\n10\n" + Num(k) + "\n20\n" + Num(k * k) + "\n30\n-1\n";
    s += "0\nVERTEX\n10\n0\n20\n0\n30\n0\n71\n1\n72\n-2\n73\n3\n74\n4\n";
    s += "0\nSEQEND\n0\nENDSEC\n0\nEOF\n";
    return s;
}

// Positions used with several texture coordinates and normals (long split
// chains), a convex quad and pentagon, negative corners.
std::string SplitObj(int n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::string s;
    for (int i = 0; i < n; i++) {
        // The second number is drawn first, as the digests below were taken.
        const uint64_t first = rng() % 100, second = rng() % 100;
        s += "v " + Num(double(second)) + " " + Num(double(first) / 4) + " " + Num(i) + "\n";
    }
    for (int i = 0; i < 3 * n; i++)
        s += "vt " + Num(double(i % 17) / 16) + " " + Num(double(i % 5) / 4) + "\n";
    for (int i = 0; i < 6; i++) s += "vn " + Num(i % 2) + " " + Num(i / 2 % 2) + " " + Num(1) + "\n";
    for (int f = 0; f < 4 * n; f++) {
        const int a = int(rng() % uint64_t(n)) + 1;
        const int t = int(rng() % uint64_t(3 * n)) + 1, nn = int(rng() % 6) + 1;
        // A hub position (1) met with many texture coordinates.
        const int hub = f % 3 == 0 ? 1 : a;
        char line[120];
        std::snprintf(line, sizeof line, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", hub, t, nn, a % n + 1,
                      t % (3 * n) + 1, nn, (a + 1) % n + 1, (t + 1) % (3 * n) + 1, nn);
        s += line;
    }
    // Convex polygons in a plane: a square and a regular pentagon.
    s += "v 0 0 0\nv 2 0 0\nv 2 2 0\nv 0 2 0\nf -4 -3 -2 -1\n";
    s += "v 1 0 5\nv 0.309 0.951 5\nv -0.809 0.588 5\nv -0.809 -0.588 5\nv 0.309 -0.951 5\n";
    s += "f -5 -4 -3 -2 -1\n";
    return s;
}

// Ordinary files give the meshes the chain-walking lookups gave, to the
// bit: the digests were taken from that reader.
TEST_F(MeshImportHostileTest, OrdinaryFilesGiveTheSameMeshesAsBefore) {
    corvex::test::TestWindows windows;
    const std::string dxf = dir.file("terrain.dxf");
    WriteFile(dxf, Terrain(40, 7));
    Mint m = -1;
    ASSERT_EQ(app->ReadDXF(dxf.c_str(), &m), 1);
    // -0 and 0 are equal, so the first row's corners are shared too.
    EXPECT_EQ(app->NMeshVertex(m), 41 * 41 + 4);
    EXPECT_EQ(app->NMeshFace(m), 40 * 40 * 2 + 2);
    EXPECT_EQ(Digest(m), 0xc211deee7ec17cc3ull);

    const std::string obj = dir.file("split.obj");
    WriteFile(obj, SplitObj(300, 11));
    struct Answer {
        int answer, vertices;
        uint64_t digest;
    };
    for (const Answer& a :
         {Answer{kYes, 3517, 0xfd20a33de85ba5c4ull}, Answer{kNo, 3588, 0x176da8af200546e4ull}}) {
        windows.boxAnswers = {a.answer};
        Mint o = -1;
        ASSERT_EQ(app->ReadOBJ(obj.c_str(), &o), 1);
        EXPECT_EQ(app->NMeshVertex(o), a.vertices);
        EXPECT_EQ(app->NMeshFace(o), 1205);
        EXPECT_EQ(Digest(o), a.digest);
    }
    // Texture coordinates only: the no-normals question is never asked.
    WriteFile(obj,
              "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvt 1 1\n"
              "f 1/1 2/2 3/3\nf 1/4 3/2 2/1\nf 1/2 2/2 3/2\n");
    Mint t = -1;
    ASSERT_EQ(app->ReadOBJ(obj.c_str(), &t), 1);
    EXPECT_EQ(app->NMeshVertex(t), 7);
    EXPECT_EQ(Digest(t), 0x847f03cf3237c0f4ull);
}

// Where the cut-while-read test cuts its ".kbm" file.
std::string& CutPath() {
    static std::string path;
    return path;
}
size_t& CutTo() {
    static size_t to;
    return to;
}
void CutHook(int, size_t) {
    if (truncate(CutPath().c_str(), off_t(CutTo())) != 0) std::abort();
}

// Each hostile file is refused in bounded time with its reason in the log:
// no mesh made, a refilled mesh keeping its geometry.
TEST_F(MeshImportHostileTest, HostileFilesAreRefusedWithTheirReason) {
    corvex::test::TestWindows windows;
    windows.templates[221].controls = {{1333, "Edit"},     {2190, "Edit"},     {2191, "Edit"},
                                       {1121, "ComboBox"}, {2173, "ComboBox"}, {2172, "Button"},
                                       {1338, "Edit"},     {1341, "Edit"}};
    const std::string section = "0\nSECTION\n2\nENTITIES\n", face = section + "0\n3DFACE\n8\n0\n";
    auto faceWith = [&](const char* z) {
        std::string s = face;
        for (int k = 0; k < 4; k++)
            s += std::to_string(10 + k) + "\n" + Num(k % 2) + "\n" + std::to_string(20 + k) + "\n" +
                 Num(k / 2) + "\n" + std::to_string(30 + k) + "\n" + (k == 2 ? z : "0") + "\n";
        return s;
    };
    const std::string goodFace = faceWith("0") + "0\nENDSEC\n0\nEOF\n";
    std::mt19937_64 rng(98);
    std::string garbage(1 << 20, '\0');
    for (size_t i = 0; i < garbage.size(); i++)
        garbage[i] = i % 97 == 0 ? '\n' : i % 89 == 0 ? '\0' : char(0x80 | (rng() & 0x7f));
    std::string pointGarbage = garbage + garbage + garbage + garbage;
    for (size_t i = 0; i < pointGarbage.size(); i += 1000) pointGarbage[i] = '\n';
    // A box with a NaN in one list: the file's bytes after the writer's.
    const Mint box = app->NewMesh();
    app->AnalyBlast(box, 0, 1);
    ASSERT_GT(app->NMeshVertex(box), 0);
    const std::string kbmGood = dir.file("box.kbm");
    ASSERT_EQ(app->WriteKBM(box, kbmGood.c_str()), 1);
    const std::string kbm = corvex::test::ReadFile(kbmGood);
    const int nv = app->NMeshVertex(box), nf = app->NMeshFace(box);
    auto kbmWith = [&](size_t at, double v) {
        std::string b = kbm;
        std::memcpy(&b[at], &v, sizeof v);
        return b;
    };
    const size_t normalsAt = 64 + 24 * size_t(nv) + 16 * size_t(nf);
    ASSERT_GE(kbm.size(), normalsAt + 24 * size_t(nv) + 16 * size_t(nv));
    const double nan = std::nan(""), inf = HUGE_VAL;
    const std::string pipe = dir.file("pipe.fifo");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);

    struct Case {
        const char* name;  // its extension chooses the reader
        std::string bytes;
        const char* reason;
        const char* link = nullptr;  // a link to this instead of the bytes
    };
    const Case cases[] = {
        {"nan.obj", "v 0 0 0\nv nan 0 0\nv 0 1 0\nf 1 2 3\n", kImportNonFinite},
        {"inf.obj", "v inf 1 0\n", kImportNonFinite},
        {"overflow.obj", "v 1e999 0 0\n", kImportNonFinite},
        {"beyond_float.obj", "v 0 0 1e39\n", kImportNonFinite},
        {"normal.obj", "v 0 0 0\nvn 0 -nan 1\n", kImportNonFinite},
        {"texture.obj", "v 0 0 0\nvt -inf 0\n", kImportNonFinite},
        {"empty.obj", "", kImportNoGeometry},
        {"comments.obj", "# nothing\ng x\nf 1 2 3\n", kImportNoGeometry},
        {"garbage.obj", garbage, kImportNoGeometry},
        {"pipe.obj", "", kImportNotRegular, pipe.c_str()},
        {"zero.obj", "", kImportNotRegular, "/dev/zero"},
        {"nan.dxf", faceWith("nan"), kImportNonFinite},
        {"inf.dxf", faceWith("-inf"), kImportNonFinite},
        {"overflow.dxf", faceWith("1e999"), kImportNonFinite},
        {"beyond_float.dxf", faceWith("-4e38"), kImportNonFinite},
        {"cut_in_face.dxf", faceWith("0").substr(0, faceWith("0").size() - 8), kImportCut},
        {"cut_after_face.dxf", faceWith("0"), kImportCut},
        {"cut_in_pair.dxf", faceWith("0") + "0\nENDSEC\n0", kImportCut},
        {"mesh_only.dxf",
         section + "0\nMESH\n5\n2F\n100\nAcDbSubDMesh\n71\n2\n72\n0\n91\n0\n92\n3\n"
                   "10\n0\n20\n0\n30\n0\n10\n1\n20\n0\n30\n0\n10\n0\n20\n1\n30\n0\n"
                   "93\n4\n90\n3\n90\n0\n90\n1\n90\n2\n0\nENDSEC\n0\nEOF\n",
         kImportNoGeometry},
        {"empty.dxf", "", kImportNoGeometry},
        {"garbage.dxf", garbage, kImportNoGeometry},
        {"pipe.dxf", "", kImportNotRegular, pipe.c_str()},
        {"zero.dxf", "", kImportNotRegular, "/dev/zero"},
        {"nan_vertex.kbm", kbmWith(64 + 24 + 8, nan), kImportNonFinite},
        {"inf_normal.kbm", kbmWith(normalsAt + 16, -inf), kImportNonFinite},
        {"nan_texture.kbm", kbmWith(normalsAt + 24 * size_t(nv), nan), kImportNonFinite},
        {"huge_vertex.kbm", kbmWith(64, 1e300), kImportNonFinite},
        {"pipe.kbm", "", "cannot be opened", pipe.c_str()},
        {"zero.kbm", "", "cannot be opened", "/dev/zero"},
        {"garbage.xyz", pointGarbage, kImportNoGeometry},
        {"nan.xyz", "1 2 3\n1 nan 3\n", kImportNonFinite},
        {"pipe.xyz", "", kImportNotRegular, pipe.c_str()},
        {"zero.pts", "", kImportNotRegular, "/dev/zero"},
    };
    const Mint target = app->NewMesh();
    app->AnalyBlast(target, 1, 1);
    const uint64_t targetDigest = Digest(target);
    LogScope logged;
    corvex::test::RecordingLog& log = logged.log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        if (c.link)
            ASSERT_EQ(symlink(c.link, path.c_str()), 0);
        else
            WriteFile(path, c.bytes);
        // First in a child, where a reader that hangs or grows is stopped.
        windows.script = {{273, 1, 0}};  // the point-cloud dialog's OK
        const corvex::test::BoundedRun bounded = corvex::test::RunBounded(
            [&] {
                Mint m = -1;
                if (app->ReadMesh(path.c_str(), &m) != 0 || m != -1) std::_Exit(3);
            },
            30, size_t(1) << 30);
        EXPECT_TRUE(bounded.ended) << bounded.why;
        if (!bounded.ended) continue;
        log.shown.clear();
        const int meshes = app->NMesh();
        Mint m = -1;
        windows.script = {{273, 1, 0}};  // the point-cloud dialog's OK
        EXPECT_EQ(app->ReadMesh(path.c_str(), &m), 0);
        EXPECT_EQ(m, -1);
        EXPECT_EQ(app->NMesh(), meshes);
        EXPECT_TRUE(log.Shows(std::string(c.name) + " " + c.reason))
            << (log.shown.empty() ? "" : log.shown[0]);
        windows.script = {{273, 1, 0}};
        Mint t = target;
        EXPECT_EQ(app->ReadMesh(path.c_str(), &t), 0);
        EXPECT_EQ(Digest(target), targetDigest);
    }
    // The untouched files still read, and so do files with blank lines or
    // anything at all after the end marker.
    Mint m = -1;
    EXPECT_EQ(app->ReadKBM(kbmGood.c_str(), &m), 1);
    for (const std::string& tail : {std::string(), std::string("\n\n"), std::string("0\n3DFACE\n10\n")}) {
        WriteFile(dir.file("good.dxf"), goodFace + tail);
        EXPECT_EQ(app->ReadDXF(dir.file("good.dxf").c_str(), &m), 1) << tail;
        EXPECT_EQ(app->NMeshFace(m), 2);
    }
    WriteFile(dir.file("blank_end.dxf"), faceWith("0") + "0\nENDSEC\n\n");
    EXPECT_EQ(app->ReadDXF(dir.file("blank_end.dxf").c_str(), &m), 1);
}

// Only entities the reader could not read are counted in the box: the
// handles, owners and subclass markers of every writer are not.
TEST_F(MeshImportHostileTest, DxfBoxCountsOnlyUnreadEntities) {
    corvex::test::TestWindows windows;
    std::string s = Terrain(3, 5);
    Mint m = -1;
    WriteFile(dir.file("plain.dxf"), s);
    ASSERT_EQ(app->ReadDXF(dir.file("plain.dxf").c_str(), &m), 1);
    EXPECT_TRUE(windows.boxTexts.empty());
    // A face short of a coordinate and a vertex short of one.
    const size_t at = s.find("0\nPOLYLINE");
    s.insert(at, "0\n3DFACE\n10\n0\n20\n0\n30\n0\n0\nVERTEX\n10\n1\n20\n2\n");
    WriteFile(dir.file("two_unread.dxf"), s);
    ASSERT_EQ(app->ReadDXF(dir.file("two_unread.dxf").c_str(), &m), 1);
    ASSERT_EQ(windows.boxTexts.size(), 1u);
    EXPECT_EQ(windows.boxTexts[0], "2 unrecognized elements");
}

// Long imports show their progress in the engine's progress word and stop
// at the stop flag, storing nothing.
TEST_F(MeshImportHostileTest, LongImportsReportProgressAndCancel) {
    corvex::test::TestWindows windows;
    struct File {
        const char* name;
        std::string bytes;
    };
    std::string obj;
    for (int i = 0; i < 400000; i++) obj += "v " + std::to_string(i) + " 0.5 " + std::to_string(i % 7) + "\n";
    const File files[] = {{"long.dxf", Terrain(150, 3)}, {"long.obj", obj}};
    for (const File& file : files) {
        SCOPED_TRACE(file.name);
        const std::string path = dir.file(file.name);
        WriteFile(path, file.bytes);
        // Uncancelled, the progress reaches near the end of the file.
        Mint whole = -1;
        ASSERT_EQ(app->ReadMesh(path.c_str(), &whole), 1);
        EXPECT_GT(app->progressFraction.load(), 90.0f);
        app->KillMesh(whole);

        LogScope logged;
        corvex::test::RecordingLog& log = logged.log;
        const int meshes = app->NMesh();
        app->progressFraction.store(-1);
        std::atomic<int> result{-1};
        Mint m = -1;
        std::thread importer([&] { result = app->ReadMesh(path.c_str(), &m); });
        // Once the import has begun (it clears the word) and moved on, stop it.
        while (result.load() < 0 && !(app->progressFraction.load() > 0)) std::this_thread::yield();
        app->progressStop.store(1);
        importer.join();
        if (log.Shows("was not read")) {
            EXPECT_EQ(result.load(), 0);
            EXPECT_EQ(m, -1);
            EXPECT_EQ(app->NMesh(), meshes);
            EXPECT_TRUE(log.Shows(std::string(file.name) + " " + kImportCancelled));
        } else {
            ADD_FAILURE() << "the import ended before the stop was seen";
        }
        app->progressStop.store(0);
    }
}

// A ".kbm" file cut while it is read, and a PC2 cache cut (then written
// again) while it is open: clean failures with a log line, the process
// alive, the cache read again once the file is whole.
TEST_F(MeshImportHostileTest, FilesCutWhileOpenFailCleanly) {
    const Mint box = app->NewMesh();
    app->AnalyBlast(box, 0, 1);
    const std::string kbm = dir.file("cut.kbm");
    ASSERT_EQ(app->WriteKBM(box, kbm.c_str()), 1);
    LogScope logged;
    corvex::test::RecordingLog& log = logged.log;
    const std::string whole = corvex::test::ReadFile(kbm);
    for (size_t to : {size_t(0), size_t(40), size_t(64 + 24), whole.size() - 1}) {
        SCOPED_TRACE(to);
        const std::string copy = dir.file("copy.kbm");
        std::remove(copy.c_str());
        WriteFile(copy, whole);
        CutPath() = copy;
        CutTo() = to;
        kbmReadHook = CutHook;
        const int meshes = app->NMesh();
        log.shown.clear();
        Mint m = -1;
        EXPECT_EQ(app->ReadKBM(copy.c_str(), &m), 0);
        kbmReadHook = nullptr;
        EXPECT_EQ(m, -1);
        EXPECT_EQ(app->NMesh(), meshes);
        EXPECT_TRUE(log.Shows("copy.kbm was cut while it was read"));
    }

    // A PC2 cache of 3 vertices and 4 frames, vertex k of frame f at (f, k, 1).
    auto pc2 = [](int frames) {
        std::string b = "POINTCACHE2";
        b.push_back('\0');
        auto i32 = [&](int32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); };
        auto f32 = [&](float v) { b.append(reinterpret_cast<const char*>(&v), 4); };
        i32(1);
        i32(3);
        f32(0);
        f32(1);
        i32(frames);
        for (int f = 0; f < frames; f++)
            for (int k = 0; k < 3; k++) {
                f32(float(f));
                f32(float(k));
                f32(1);
            }
        return b;
    };
    const std::string cache = dir.file("anim.pc2");
    WriteFile(cache, pc2(4));
    VtxCache* c = vtxcachemgr.GetVtxCache(app, RString(cache.c_str()));
    ASSERT_NE(c, nullptr);
    Vector out[3];
    ASSERT_EQ(c->Produce(2, RString(""), 3, out, nullptr, Vector(1, 1, 1), 0), 1);
    EXPECT_EQ(out[1], Vector(2, 1, 1));
    // Cut in place, as a writer re-exporting it does first.
    ASSERT_EQ(truncate(cache.c_str(), 100), 0);
    log.shown.clear();
    EXPECT_EQ(c->Produce(3, RString(""), 3, out, nullptr, Vector(1, 1, 1), 0), 0);
    EXPECT_EQ(out[1], Vector(0, 0, 0));
    EXPECT_TRUE(log.Shows("anim.pc2 changed length while open; the cache is dropped."));
    // Cut only a moment later than the check would see: a read past the end
    // still gives a clean failure.
    EXPECT_EQ(c->Produce(3, RString(""), 3, out, nullptr, Vector(1, 1, 1), 0), 0);
    EXPECT_EQ(vtxcachemgr.GetVtxCache(app, RString(cache.c_str())), nullptr);
    // Written again whole (here with 6 frames): the next request reads it.
    WriteFile(cache, pc2(6));
    c = vtxcachemgr.GetVtxCache(app, RString(cache.c_str()));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->frameCount, 6);
    ASSERT_EQ(c->Produce(5, RString(""), 3, out, nullptr, Vector(1, 1, 1), 0), 1);
    EXPECT_EQ(out[2], Vector(5, 2, 1));
    // Replaced by another file under the same name.
    const std::string other = dir.file("other.pc2");
    WriteFile(other, pc2(6));
    ASSERT_EQ(std::rename(other.c_str(), cache.c_str()), 0);
    log.shown.clear();
    EXPECT_EQ(c->Produce(5, RString(""), 3, out, nullptr, Vector(1, 1, 1), 0), 0);
    EXPECT_TRUE(log.Shows("anim.pc2 was replaced or removed while open"));

    // The drawing cache of a mesh animated by it, the file cut between two
    // frames: the stored vertices, then the file's again once it is whole.
    const Mint m = app->NewMesh();
    for (int k = 0; k < 3; k++) app->SetMeshVertex(m, k, Vector(k, 7, 7));
    app->SetMeshFace(m, 0, Face{7, 0, 1, 2});
    app->SetMeshVtxCache(m, cache.c_str());
    app->SetMeshVtxCacheAxisMode(m, 0);
    app->SetMeshScale(m, Vector(1, 1, 1));
    GMCache* g = app->GetGMCache(m, 1);
    g->LoadVertices(0);
    EXPECT_EQ(g->Vtx(2), Vector(1, 2, 1));
    ASSERT_EQ(truncate(cache.c_str(), 40), 0);
    g = app->GetGMCache(m, 2);
    g->LoadVertices(0);
    EXPECT_EQ(g->Vtx(2), Vector(2, 7, 7));
    WriteFile(cache, pc2(6));
    g = app->GetGMCache(m, 3);
    g->LoadVertices(0);
    EXPECT_EQ(g->Vtx(2), Vector(3, 2, 1));
    vtxcachemgr.Flush();
}

#ifndef CORVEX_UNDER_ASAN
// Under the address sanitizer a limit on the address space stops the
// sanitizer itself, so these run in the plain build only.
long VirtualBytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    long pages = 0;
    if (f) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    return pages * sysconf(_SC_PAGESIZE);
}

// An import that cannot get its memory fails with that reason and makes no
// mesh. Run in a process of its own: in one that ran other tests first, the
// memory they freed stays mapped (in the heap, in other threads' arenas) and
// counts as held, so an import living on it never met the cap and succeeded.
// The child exits 0 when every import failed so.
TEST_F(MeshImportHostileTest, ImportsOutOfMemoryFailWithTheReason) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto importsFail = [this] {
        // Large blocks always mapped apart and given back when freed, so that
        // the files' own texts below leave nothing the readers could live on.
        mallopt(M_MMAP_THRESHOLD, 128 << 10);
        // A ".kbm" file claiming 2^27 vertices, their bytes a hole in the file.
        std::string header(64, '\0');
        const int32_t h[4] = {kKBMMagic, 1, 1 << 27, 0};
        std::memcpy(&header[0], h, sizeof h);
        const std::string kbm = dir.file("huge.kbm");
        WriteFile(kbm, header);
        CHILD_CHECK(truncate(kbm.c_str(), off_t(64) + off_t(24) * (off_t(1) << 27)) == 0);
        {
            std::string obj;
            for (int i = 0; i < 1500000; i++) obj += "v 1 2 3\n";
            WriteFile(dir.file("many.obj"), obj);
            std::string dxf;
            for (int i = 0; i < 1500000; i++) dxf += "0\nVERTEX\n10\n1\n20\n2\n30\n3\n";
            WriteFile(dir.file("many.dxf"), dxf + "0\nEOF\n");
        }
        LogScope logged;
        corvex::test::RecordingLog& log = logged.log;
        for (const std::string& path : {dir.file("many.dxf"), kbm, dir.file("many.obj")}) {
            const int meshes = app->NMesh();
            struct rlimit old;
            CHILD_CHECK(getrlimit(RLIMIT_AS, &old) == 0);
            struct rlimit tight = old;
            tight.rlim_cur = rlim_t(VirtualBytes() + (24L << 20));
            CHILD_CHECK(setrlimit(RLIMIT_AS, &tight) == 0);
            Mint m = -1;
            const int got = app->ReadMesh(path.c_str(), &m);
            CHILD_CHECK(setrlimit(RLIMIT_AS, &old) == 0);
            if (got != 0 || m != -1 || app->NMesh() != meshes || !log.Shows(kImportNoMemory)) {
                std::fprintf(stderr, "%s: read %d, mesh %d, %d meshes before and %d after\n", path.c_str(),
                             got, int(m), meshes, app->NMesh());
                std::_Exit(1);
            }
            log.shown.clear();
        }
        std::_Exit(0);
    };
    EXPECT_EXIT(importsFail(), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace mesh_import_hostile_test
