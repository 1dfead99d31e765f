#include "engine/mesh/mesh_obj.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/mesh/mesh_access.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/test_windows.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace obj_import_test {

using corvex::test::TempDir;
using corvex::test::WriteFile;

constexpr int kYes = 6, kNo = 7;

class ObjImportTest : public corvex::test::FreshSceneTest {
protected:
    // Reads text as an OBJ file into a new mesh; -1 when refused.
    Mint Read(const std::string& text, const char* name = "shape.obj") {
        const std::string path = dir.file(name);
        WriteFile(path, text);
        Mint m = -1;
        return app->ReadOBJ(path.c_str(), &m) ? m : -1;
    }
    std::vector<Face> Faces(Mint m) {
        std::vector<Face> out(size_t(app->NMeshFace(m)));
        for (size_t i = 0; i < out.size(); i++) app->GetMeshFace(m, int(i), out[i]);
        return out;
    }
    Vector Vertex(Mint m, int i) {
        Vector v;
        app->GetMeshVertex(m, i, v);
        return v;
    }
    TempDir dir;
};

const char* const kCube =
    "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nv -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
    "vn 0 0 -1\nvn 0 0 1\nvn 0 -1 0\nvn 0 1 0\nvn -1 0 0\nvn 1 0 0\n"
    "f 1//1 4//1 3//1 2//1\nf 5//2 6//2 7//2 8//2\nf 1//3 2//3 6//3 5//3\n"
    "f 4//4 8//4 7//4 3//4\nf 1//5 5//5 8//5 4//5\nf 2//6 3//6 7//6 6//6\n";

// The cube of 8 positions and 6 face normals: 24 vertices as read; the
// question offers 8, and any answer but No strips the normals, after which
// smooth normals are made from the faces.
TEST_F(ObjImportTest, CubeWithFaceNormalsOffersToStrip) {
    corvex::test::TestWindows windows;
    windows.boxAnswers = {kNo};
    const Mint kept = Read(kCube);
    ASSERT_GE(kept, 0);
    ASSERT_EQ(windows.boxTexts.size(), 1u);
    EXPECT_EQ(windows.boxTexts[0],
              "Do you want to strip the normals from this object? That will reduce the number of generated "
              "vertices from 24 to 8.");
    EXPECT_EQ(app->NMeshVertex(kept), 24);
    EXPECT_EQ(app->GetCount(kClassMesh, kept, kMeshAttrNormals), 24);
    EXPECT_EQ(app->NMeshFace(kept), 12);
    // Every corner of a face carries that face's normal.
    for (const Face& f : Faces(kept)) {
        Vector a, b, c;
        app->GetMeshVertexNormal(kept, f.p, a);
        app->GetMeshVertexNormal(kept, f.q, b);
        app->GetMeshVertexNormal(kept, f.r, c);
        EXPECT_EQ(a, b);
        EXPECT_EQ(b, c);
    }
    for (int i = 8; i < 24; i++) EXPECT_EQ(Vertex(kept, i), Vertex(kept, app->GetMeshOrigVtxNum(kept, i)));

    windows.boxAnswers = {kYes};
    const Mint stripped = Read(kCube, "cube2.obj");
    ASSERT_GE(stripped, 0);
    EXPECT_EQ(app->NMeshVertex(stripped), 8);
    EXPECT_EQ(app->NMeshFace(stripped), 12);
    EXPECT_FALSE(app->MeshHasOriginalNormalNumbers(stripped));
    // ensureNormals is on by default: smooth normals pointing outwards.
    ASSERT_EQ(app->GetCount(kClassMesh, stripped, kMeshAttrNormals), 8);
    for (int i = 0; i < 8; i++) {
        Vector n;
        app->GetMeshVertexNormal(stripped, i, n);
        EXPECT_GT(Dot(n, Vertex(stripped, i)), 0) << i;
    }
    for (const Face& f : Faces(stripped))
        for (int v : {f.p, f.q, f.r}) EXPECT_TRUE(v >= 0 && v < 8);
}

// Small files and what each must become: vertex count, faces (flags and
// corners), splits and texture coordinates.
TEST_F(ObjImportTest, RecordsBecomeVerticesAndFaces) {
    struct Case {
        const char* name;
        std::string text;
        int vertices;
        std::vector<Face> faces;
        int dropped;
    };
    std::string many = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv -1 1 0\nf";
    for (int i = 0; i < 400; i++) many += " " + std::to_string(i % 5 + 1);
    many += "\n";
    const Case cases[] = {
        {"vertices only", "v 1 2 3\nv 4 5 6\n", 2, {}, 0},
        {"two corners ignored", "v 0 0 0\nv 1 0 0\nf 1 2\n", 2, {}, 0},
        {"negative indices", "v 0 0 0\nv 9 9 9\nv 1 0 0\nv 0 1 0\nf -3 -2 -1\n", 4, {{7, 1, 2, 3}}, 0},
        {"quad halves",
         "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n",
         4,
         {{3, 0, 1, 2}, {6, 0, 2, 3}},
         0},
        {"pentagon is a fan",
         "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv -1 1 0\nf 1 2 3 4 5\n",
         5,
         {{3, 0, 1, 2}, {2, 0, 2, 3}, {6, 0, 3, 4}},
         0},
        {"zero index dropped", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\nf 1 2 3\n", 3, {{7, 0, 1, 2}}, 1},
        {"index past the end dropped", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\nf -4 1 2\n", 3, {}, 2},
        {"face before any position", "f 1 2 3\nv 0 0 0\n", 1, {}, 1},
        {"continued lines",
         "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 \\\r\n 3 \\\n4\n",
         4,
         {{3, 0, 1, 2}, {6, 0, 2, 3}},
         0},
        {"a byte order mark first", "\xEF\xBB\xBFv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", 3, {{7, 0, 1, 2}}, 0},
        {"a comment continues nothing",
         "v 0 0 0\nv 1 0 0\nv 0 1 0\n# C:\\models\\\nf 1 2 3\n",
         3,
         {{7, 0, 1, 2}},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Mint m = Read(c.text);
        ASSERT_GE(m, 0);
        EXPECT_EQ(app->NMeshVertex(m), c.vertices);
        const std::vector<Face> got = Faces(m);
        ASSERT_EQ(got.size(), c.faces.size());
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].flags, c.faces[i].flags) << i;
            EXPECT_EQ(got[i].p, c.faces[i].p) << i;
            EXPECT_EQ(got[i].q, c.faces[i].q) << i;
            EXPECT_EQ(got[i].r, c.faces[i].r) << i;
        }
    }
    // 400 corners on one line of over 800 characters: 398 triangles.
    const Mint m = Read(many);
    ASSERT_GE(m, 0);
    EXPECT_EQ(app->NMeshFace(m), 398);
}

// A line of 2,000 characters is one record: a long comment adds nothing, and
// a long position line keeps its numbers.
TEST_F(ObjImportTest, LongLinesReadWhole) {
    corvex::test::TestWindows windows;
    const std::string comment = "# " + std::string(2000, 'x') + " v 1 2 3 f 1 1 1\n";
    const std::string vertex = "v" + std::string(1990, ' ') + "1 2 3\n";
    const Mint m = Read(comment + vertex + "v 0 0 0\nv 1 0 0\nf 1 2 3\n");
    ASSERT_GE(m, 0);
    EXPECT_TRUE(windows.boxTexts.empty());
    EXPECT_EQ(app->NMeshVertex(m), 3);
    EXPECT_EQ(Vertex(m, 0), Vector(1, -3, 2));
    EXPECT_EQ(app->NMeshFace(m), 1);
}

// Splits: a position used with two texture coordinates gets a second vertex
// after all positions; one first used bare takes the combination of its
// next use.
TEST_F(ObjImportTest, TextureCoordinatesSplitPositions) {
    const Mint m = Read(
        "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"
        "vt 0.1 0.1\nvt 0.2 0.2\nvt 0.3 0.3\nvt 0.4 0.4\nvn 0 1 0\n"
        "f 2 3 4\nf 1/1/1 2/2/1 3/3/1\nf 1/4/1 3/3/1 4/2/1\n");
    ASSERT_GE(m, 0);
    // Position 1 (index 0) splits once (texture 4); 2 and 3 took their first
    // combination; 4 was bare and took (2, 1).
    EXPECT_EQ(app->NMeshVertex(m), 5);
    EXPECT_EQ(app->GetMeshOrigVtxNum(m, 4), 0);
    EXPECT_EQ(app->GetMeshOrigTexNum(m, 4), 3);
    PoinT t;
    app->GetMeshTextureCoord(m, 4, t);
    EXPECT_EQ(t, PoinT(0.4, 0.4));
    app->GetMeshTextureCoord(m, 3, t);
    EXPECT_EQ(t, PoinT(0.2, 0.2));
    EXPECT_EQ(app->GetMeshOrigTexNum(m, 3), 1);
    const std::vector<Face> f = Faces(m);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[2].p, 4);
    EXPECT_EQ(Vertex(m, 4), Vertex(m, 0));
    // The normals split nothing: no question was needed, and they stay.
    EXPECT_EQ(app->GetCount(kClassMesh, m, kMeshAttrNormals), 5);
}

// Names, unrecognised records, usemap, refilling, and the files that fail.
TEST_F(ObjImportTest, NamesMapsAndFailures) {
    corvex::test::TestWindows windows;
    WriteFile(dir.file("skin.png"), "not an image");
    const Mint m = Read("o first\nv 0 0 0\nl 1 2\ncurv 0 1\no second\nusemap skin.png\n", "named.obj");
    ASSERT_GE(m, 0);
    RString name, tex;
    app->GetMeshName(m, name);
    EXPECT_STREQ(name, "second");
    ASSERT_EQ(windows.boxTexts.size(), 1u);
    EXPECT_EQ(windows.boxTexts[0], "2 unrecognized elements");
    app->GetMeshTextureFileName(m, tex);
    EXPECT_EQ(std::string(tex), dir.file("skin.png"));
    EXPECT_EQ(app->IsMeshSelected(m), 1);

    // A usemap reaching out of the folder, or naming a missing file, is ignored.
    {
        TempDir inner;
        WriteFile(inner.file("x.obj"), "v 0 0 0\nusemap ../" + dir.path().substr(dir.path().rfind('/') + 1) +
                                           "/skin.png\nusemap " + dir.file("skin.png") +
                                           "\nusemap none.png\n");
        Mint k = -1;
        ASSERT_EQ(app->ReadOBJ(inner.file("x.obj").c_str(), &k), 1);
        app->GetMeshTextureFileName(k, tex);
        EXPECT_STREQ(tex, "");
        app->GetMeshName(k, name);
        EXPECT_STREQ(name, "x");
    }

    // Only a regular file is a texture: a pipe named there (the fuzz target's
    // "usemap 5" from /proc/self/fd) would block the texture read for ever.
    {
        TempDir inner;
        ASSERT_EQ(mkfifo(inner.file("pipe").c_str(), 0600), 0);
        WriteFile(inner.file("p.obj"), "v 0 0 0\nusemap pipe\n");
        Mint k = -1;
        ASSERT_EQ(app->ReadOBJ(inner.file("p.obj").c_str(), &k), 1);
        app->GetMeshTextureFileName(k, tex);
        EXPECT_STREQ(tex, "");
    }

    // Refilling keeps the name and replaces the geometry.
    Mint same = m;
    WriteFile(dir.file("tri.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    ASSERT_EQ(app->ReadOBJ(dir.file("tri.obj").c_str(), &same), 1);
    EXPECT_EQ(same, m);
    EXPECT_EQ(app->NMeshVertex(m), 3);
    app->GetMeshName(m, name);
    EXPECT_STREQ(name, "second");

    // A missing file, or a folder, changes nothing.
    const int meshes = app->NMesh();
    for (const std::string& bad : {dir.file("missing.obj"), dir.path()}) {
        Mint target = m;
        EXPECT_EQ(app->ReadOBJ(bad.c_str(), &target), 0) << bad;
        EXPECT_EQ(app->ReadOBJ(bad.c_str(), nullptr), 0) << bad;
        EXPECT_EQ(app->NMeshVertex(m), 3);
        EXPECT_EQ(app->NMesh(), meshes);
    }
}

// Inputs the fuzz target once stopped on read as OBJ files, ending.
TEST_F(ObjImportTest, KeptFuzzInputsEnd) {
    const std::filesystem::path data =
        std::filesystem::path(CORVEX_SOURCE_DIR) / "engine/mesh/tests/data/obj";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(data)) {
        if (entry.path().extension() != ".obj") continue;
        files++;
        Mint m = -1;
        if (app->ReadOBJ(entry.path().c_str(), &m)) {
            for (const Face& f : Faces(m))
                for (int v : {f.p, f.q, f.r}) EXPECT_TRUE(v >= 0 && v < app->NMeshVertex(m)) << entry.path();
        }
    }
    EXPECT_GT(files, 0);
}

// Meshes written by Debian's assimp export read with the same positions (in
// the scene's z-up axes) and the same triangles.
TEST_F(ObjImportTest, MatchesAssimpExport) {
    if (corvex::test::RunCommand("command -v assimp >/dev/null") != 0) GTEST_SKIP() << "assimp-utils missing";
    // A source mesh in a format assimp reads (ASCII PLY): a tetrahedron and a quad.
    const std::string ply =
        "ply\nformat ascii 1.0\nelement vertex 6\nproperty float x\nproperty float y\nproperty float z\n"
        "element face 5\nproperty list uchar int vertex_indices\nend_header\n"
        "0 0 0\n1 0 0\n0 1 0\n0 0 1\n2 2 2\n3 2.5 2\n3 0 1 2\n3 0 1 3\n3 1 2 3\n3 0 2 3\n3 3 4 5\n";
    WriteFile(dir.file("src.ply"), ply);
    const std::string out = dir.file("peer.obj");
    ASSERT_EQ(
        corvex::test::RunCommand("assimp export " + dir.file("src.ply") + " " + out + " >/dev/null 2>&1"), 0);
    corvex::test::TestWindows windows;
    windows.boxAnswers = {kNo};
    Mint m = -1;
    ASSERT_EQ(app->ReadOBJ(out.c_str(), &m), 1);
    // The peer's own reading of the same file: positions and faces.
    const std::string script =
        "import sys\nv=[];f=[]\n"
        "for l in open(sys.argv[1]):\n"
        " t=l.split()\n"
        " if t and t[0]=='v': v.append([float(x) for x in t[1:4]])\n"
        " if t and t[0]=='f': f.append([int(c.split('/')[0]) for c in t[1:]])\n"
        "print(len(v),len(f))\n"
        "for c in f: print(*[' '.join(repr(x) for x in v[i-1]) for i in c])\n";
    const std::string peer = corvex::test::RunPython(script, {out});
    std::istringstream in(peer);
    int nv = 0, nf = 0;
    in >> nv >> nf;
    ASSERT_EQ(nf, 5);
    ASSERT_EQ(app->NMeshFace(m), nf);
    EXPECT_EQ(app->NumberOriginalVertices(m), nv);
    for (const Face& f : Faces(m))
        for (int v : {f.p, f.q, f.r}) {
            double x, y, z;
            in >> x >> y >> z;
            EXPECT_EQ(Vertex(m, v), Vector(x, -z, y));
        }
}

// Concave polygons are cut into ears, not fanned across their notches: an
// L-shaped hexagon begun where a fan would cross its notch and 20 random star polygons in
// random planes give triangles whose areas add up to shapely's area of each
// polygon, every triangle turned as its polygon; a convex polygon is still
// the fan from its first corner.
TEST_F(ObjImportTest, ConcavePolygonsAreCutIntoEars) {
    if (!corvex::test::PythonHas({"shapely"})) GTEST_SKIP() << "python3-shapely missing";
    std::vector<std::vector<PoinT>> flat;
    // The fan from the first corner covers 4.0 of this L's area 3.
    flat.push_back({{0, 2}, {0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}});
    std::mt19937_64& rng = corvex::test::Rng();
    std::uniform_real_distribution<double> unit(0, 1);
    for (int s = 0; s < 20; s++) {
        const int spikes = 3 + int(rng() % 15);
        std::vector<PoinT> star;
        for (int i = 0; i < 2 * spikes; i++) {
            const double a = (i + 0.8 * (unit(rng) - 0.5)) * M_PI / spikes;
            const double r = i % 2 ? 0.1 + 0.6 * unit(rng) : 1 + unit(rng);
            star.push_back(PoinT(r * std::cos(a), r * std::sin(a)));
        }
        if (s % 2) std::reverse(star.begin(), star.end());
        flat.push_back(star);
    }
    std::string obj, rings;
    std::vector<Vector> normals;
    for (size_t p = 0; p < flat.size(); p++) {
        // A random plane: two orthonormal axes and an offset.
        Vector u(unit(rng) - 0.5, unit(rng) - 0.5, unit(rng) - 0.5);
        Vector w(unit(rng) - 0.5, unit(rng) - 0.5, unit(rng) - 0.5);
        auto norm = [](Vector v) {
            const double l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
            return Vector(v.x / l, v.y / l, v.z / l);
        };
        u = norm(u);
        const double d = w.x * u.x + w.y * u.y + w.z * u.z;
        w = norm(Vector(w.x - d * u.x, w.y - d * u.y, w.z - d * u.z));
        const Vector o(10 * unit(rng), 10 * unit(rng), 10 * unit(rng));
        // The plane's normal in the scene's axes, where the file's (x, y, z) is (x, -z, y).
        const Vector n(u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x);
        normals.push_back(Vector(n.x, -n.z, n.y));
        std::string f = "f";
        for (const PoinT& q : flat[p]) {
            char line[200];
            std::snprintf(line, sizeof line, "v %.17g %.17g %.17g\n", o.x + q.x * u.x + q.y * w.x,
                          o.y + q.x * u.y + q.y * w.y, o.z + q.x * u.z + q.y * w.z);
            obj += line;
            f += " -" + std::to_string(flat[p].size() - (&q - flat[p].data()));
            std::snprintf(line, sizeof line, "%.17g %.17g ", q.x, q.y);
            rings += line;
        }
        obj += f + "\n";
        rings += "\n";
    }
    const Mint m = Read(obj, "stars.obj");
    ASSERT_GE(m, 0);
    const std::string areas = corvex::test::RunPython(
        "import sys\nfrom shapely.geometry import Polygon\n"
        "for line in sys.stdin:\n"
        " v=[float(x) for x in line.split()]\n"
        " print(repr(Polygon(list(zip(v[0::2], v[1::2]))).area))\n",
        {}, rings);
    std::istringstream in(areas);
    const std::vector<Face> faces = Faces(m);
    size_t at = 0;
    for (size_t p = 0; p < flat.size(); p++) {
        SCOPED_TRACE(p);
        double want = 0;
        ASSERT_TRUE(in >> want);
        const size_t k = flat[p].size();
        ASSERT_LE(at + k - 2, faces.size());
        double unsignedSum = 0, signedSum = 0;
        int visible = 0;
        for (size_t t = at; t < at + k - 2; t++) {
            const Vector a = Vertex(m, faces[t].p), b = Vertex(m, faces[t].q), c = Vertex(m, faces[t].r);
            const Vector e(b.x - a.x, b.y - a.y, b.z - a.z), g(c.x - a.x, c.y - a.y, c.z - a.z);
            const Vector x(e.y * g.z - e.z * g.y, e.z * g.x - e.x * g.z, e.x * g.y - e.y * g.x);
            unsignedSum += 0.5 * std::sqrt(x.x * x.x + x.y * x.y + x.z * x.z);
            const Vector& n = normals[p];
            signedSum += 0.5 * (x.x * n.x + x.y * n.y + x.z * n.z);
            visible += (faces[t].flags & 1) + (faces[t].flags >> 1 & 1) + (faces[t].flags >> 2 & 1);
        }
        EXPECT_NEAR(unsignedSum, want, 1e-9);
        EXPECT_NEAR(std::fabs(signedSum), want, 1e-9);
        EXPECT_EQ(visible, int(k));  // the outline's edges, no inner one
        at += k - 2;
    }
    EXPECT_EQ(at, faces.size());

    // A convex hexagon: the fan from its first corner, spokes hidden.
    const Mint hex =
        Read("v 0 0 0\nv 2 0 0\nv 3 1 0\nv 2 2 0\nv 0 2 0\nv -1 1 0\nf 1 2 3 4 5 6\n", "hex.obj");
    ASSERT_GE(hex, 0);
    const std::vector<Face> fan = Faces(hex);
    ASSERT_EQ(fan.size(), 4u);
    const int wantFlags[4] = {3, 2, 2, 6};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(fan[size_t(i)].flags, wantFlags[i]);
        EXPECT_EQ(fan[size_t(i)].p, 0);
        EXPECT_EQ(fan[size_t(i)].q, i + 1);
        EXPECT_EQ(fan[size_t(i)].r, i + 2);
    }
}

}  // namespace obj_import_test
