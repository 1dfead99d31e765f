#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "engine/mesh/mesh_access.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/test_windows.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace dxf_import_test {

using corvex::test::ReadFile;
using corvex::test::TempDir;
using corvex::test::WriteFile;

using Triangle = std::vector<Vector>;

std::string Num(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

class DxfImportTest : public corvex::test::FreshSceneTest {
protected:
    std::vector<Triangle> Triangles(Mint m) {
        std::vector<Triangle> out;
        for (int i = 0; i < app->NMeshFace(m); i++) {
            Face f;
            app->GetMeshFace(m, i, f);
            Triangle t;
            for (int v : {f.p, f.q, f.r}) {
                Vector p;
                app->GetMeshVertex(m, v, p);
                t.push_back(p);
            }
            out.push_back(t);
        }
        return out;
    }
    TempDir dir;
};

std::string Pairs(const std::vector<std::pair<int, std::string>>& pairs, const char* eol = "\n") {
    std::string s;
    for (const auto& [code, value] : pairs) s += std::to_string(code) + eol + value + eol;
    return s;
}

// Files written by ezdxf: two "3DFACE" (a quad and a triangle repeating its
// last corner) and a polyface mesh of a quad and a triangle, with LF and with
// CRLF line ends.
TEST_F(DxfImportTest, ReadsEzdxfFacesAndPolyfaces) {
    if (!corvex::test::PythonHas({"ezdxf"})) GTEST_SKIP() << "python3-ezdxf missing";
    const std::string lf = dir.file("peer.dxf"), crlf = dir.file("peer_crlf.dxf");
    corvex::test::RunPython(
        "import sys, ezdxf\n"
        "doc = ezdxf.new()\nmsp = doc.modelspace()\n"
        "msp.add_3dface([(0,0,0),(1,0,0),(1,1,0),(0,1,0)])\n"
        "msp.add_3dface([(0,0,0),(1,0,0),(0,0,1),(0,0,1)])\n"
        "pf = msp.add_polyface()\n"
        "pf.append_face([(0,0,5),(1,0,5),(1,1,5),(0,1,5)])\n"
        "pf.append_face([(0,0,5),(1,0,5),(0,0,6)])\n"
        "doc.saveas(sys.argv[1])\n"
        "open(sys.argv[2], 'wb').write(open(sys.argv[1], 'rb').read().replace(b'\\r\\n', b'\\n')"
        ".replace(b'\\n', b'\\r\\n'))\n",
        {lf, crlf});
    ASSERT_NE(ReadFile(crlf).find("\r\n"), std::string::npos);
    const std::vector<Triangle> want = {
        {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {{0, 0, 0}, {1, 1, 0}, {0, 1, 0}},
        {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 0, 5}, {1, 0, 5}, {1, 1, 5}},
        {{0, 0, 5}, {1, 1, 5}, {0, 1, 5}}, {{0, 0, 5}, {1, 0, 5}, {0, 0, 6}},
    };
    for (const std::string& path : {lf, crlf}) {
        SCOPED_TRACE(path);
        corvex::test::TestWindows windows;
        Mint m = -1;
        ASSERT_EQ(app->ReadMesh(path.c_str(), &m), 1);
        EXPECT_EQ(Triangles(m), want);
        // Shared "3DFACE" corners: 5 positions, then the polyface's 5.
        EXPECT_EQ(app->NMeshVertex(m), 10);
        EXPECT_EQ(app->GetMeshBackFace(m), 1);
        // Handles, owners and subclass markers are every writer's: no box.
        EXPECT_TRUE(windows.boxTexts.empty());
    }
}

// Hand-written files: exact sharing, two polyface meshes each numbering its
// own vertices, a face naming a vertex never written, lower-case names, a
// file cut inside a face.
TEST_F(DxfImportTest, NumbersEachPolyfaceAndDropsStrayFaces) {
    auto face3 = [](std::vector<std::pair<int, std::string>>& p, double z, double nudge) {
        p.push_back({0, "3DFACE"});
        const double c[4][3] = {{0, 0, z}, {1, 0, z}, {0, 1, z + nudge}, {0, 1, z + nudge}};
        for (int k = 0; k < 4; k++)
            for (int a = 0; a < 3; a++) p.push_back({10 * (a + 1) + k, Num(c[k][a])});
    };
    auto vertex = [](std::vector<std::pair<int, std::string>>& p, double x, double y, double z) {
        p.insert(p.end(), {{0, "VERTEX"}, {10, Num(x)}, {20, Num(y)}, {30, Num(z)}});
    };
    auto record = [](std::vector<std::pair<int, std::string>>& p, std::vector<int> idx) {
        p.insert(p.end(), {{0, "VERTEX"}, {10, "0"}, {20, "0"}, {30, "0"}});
        for (size_t i = 0; i < idx.size(); i++) p.push_back({71 + int(i), std::to_string(idx[i])});
    };
    std::vector<std::pair<int, std::string>> p = {{0, "SECTION"}, {2, "ENTITIES"}};
    face3(p, 0, 0);
    face3(p, 0, 0);     // the same corners: no new vertex
    face3(p, 0, 1e-9);  // one corner apart: a new one
    p.push_back({0, "POLYLINE"});
    vertex(p, 0, 0, 2);
    vertex(p, 1, 0, 2);
    vertex(p, 0, 1, 2);
    record(p, {1, -2, 3});
    record(p, {1, 2, 4});  // names no vertex of this mesh
    p.push_back({0, "SEQEND"});
    p.push_back({0, "POLYLINE"});
    vertex(p, 5, 5, 5);
    vertex(p, 6, 5, 5);
    vertex(p, 5, 6, 5);
    record(p, {-1, 2, 3});
    p.push_back({0, "SEQEND"});
    p.insert(p.end(), {{0, "3dface"}, {10, "9"}, {0, "vertex"}, {10, "9"}, {20, "9"}, {30, "9"}});
    p.insert(p.end(), {{0, "ENDSEC"}, {0, "EOF"}});
    const std::string path = dir.file("stack.DXF");
    WriteFile(path, Pairs(p));
    corvex::test::TestWindows windows;
    Mint m = -1;
    ASSERT_EQ(app->ReadMesh(path.c_str(), &m), 1);
    EXPECT_TRUE(windows.boxTexts.empty());
    EXPECT_EQ(app->NMeshVertex(m), 4 + 3 + 3);
    const std::vector<Triangle> got = Triangles(m);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[3], (Triangle{{0, 0, 2}, {1, 0, 2}, {0, 1, 2}}));
    EXPECT_EQ(got[4], (Triangle{{5, 5, 5}, {6, 5, 5}, {5, 6, 5}}));
    RString name;
    app->GetMeshName(m, name);
    EXPECT_STREQ(name, "stack");

    // A file cut off inside a face is refused whole, the faces before it too.
    std::vector<std::pair<int, std::string>> cut;
    face3(cut, 0, 0);
    face3(cut, 3, 0);
    WriteFile(dir.file("cut.dxf"), Pairs(cut));
    const int meshes = app->NMesh();
    Mint c = -1;
    EXPECT_EQ(app->ReadDXF(dir.file("cut.dxf").c_str(), &c), 0);
    EXPECT_EQ(c, -1);
    EXPECT_EQ(app->NMesh(), meshes);

    // A refused refill and a missing file change nothing.
    Mint same = m;
    EXPECT_EQ(app->ReadDXF(dir.file("missing.dxf").c_str(), &same), 0);
    EXPECT_EQ(app->NMeshFace(m), 5);
}

// Writers that put down every vertex number of a face record write a
// triangle's fourth as 0, "no corner" (ezdxf and assimp read it so): the
// record is the triangle of its first three, beside a quad whose fourth
// number is negative (a hidden edge).
TEST_F(DxfImportTest, FaceRecordWithFourthNumberZeroIsATriangle) {
    std::vector<std::pair<int, std::string>> p = {{0, "SECTION"}, {2, "ENTITIES"}, {0, "POLYLINE"}, {66, "1"},
                                                  {70, "64"},     {71, "4"},       {72, "2"}};
    for (const char* xy : {"0 0", "1 0", "1 1", "0 1"})
        p.insert(p.end(), {{0, "VERTEX"},
                           {10, std::string(1, xy[0])},
                           {20, std::string(1, xy[2])},
                           {30, "0"},
                           {70, "192"}});
    auto faceRecord = [&](const char* b, const char* c, const char* d) {
        p.insert(p.end(), {{0, "VERTEX"},
                           {10, "0"},
                           {20, "0"},
                           {30, "0"},
                           {70, "128"},
                           {71, "1"},
                           {72, b},
                           {73, c},
                           {74, d}});
    };
    faceRecord("3", "4", "0");
    faceRecord("2", "3", "-4");
    p.insert(p.end(), {{0, "SEQEND"}, {0, "ENDSEC"}, {0, "EOF"}});
    const std::string path = dir.file("zero4.dxf");
    WriteFile(path, Pairs(p));
    corvex::test::TestWindows windows;
    Mint m = -1;
    ASSERT_EQ(app->ReadDXF(path.c_str(), &m), 1);
    EXPECT_TRUE(windows.boxTexts.empty());
    EXPECT_EQ(Triangles(m), (std::vector<Triangle>{{{0, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                                                   {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}},
                                                   {{0, 0, 0}, {1, 1, 0}, {0, 1, 0}}}));
}

// The fourth corner of a "3DFACE" is optional (it is the third when left
// out; ezdxf and assimp read it so): a face of three corners is a triangle.
// A face missing a coordinate of its first three corners is still nothing.
TEST_F(DxfImportTest, FaceWithoutFourthCornerIsATriangle) {
    std::vector<std::pair<int, std::string>> p = {{0, "SECTION"}, {2, "ENTITIES"}};
    auto face = [&](const std::vector<std::array<double, 3>>& corners, int skipCode) {
        p.push_back({0, "3DFACE"});
        for (size_t k = 0; k < corners.size(); k++)
            for (int a = 0; a < 3; a++)
                if (10 * (a + 1) + int(k) != skipCode)
                    p.push_back({10 * (a + 1) + int(k), Num(corners[k][a])});
    };
    face({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 0);
    face({{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, 22);  // no y of corner 2
    face({{0, 0, 2}, {1, 0, 2}, {0, 1, 2}, {1, 1, 2}}, 0);
    p.insert(p.end(), {{0, "ENDSEC"}, {0, "EOF"}});
    const std::string path = dir.file("three.dxf");
    WriteFile(path, Pairs(p));
    corvex::test::TestWindows windows;
    Mint m = -1;
    ASSERT_EQ(app->ReadDXF(path.c_str(), &m), 1);
    EXPECT_EQ(windows.boxTexts, std::vector<std::string>{"1 unrecognized elements"});
    EXPECT_EQ(Triangles(m), (std::vector<Triangle>{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                                                   {{0, 0, 2}, {1, 0, 2}, {0, 1, 2}},
                                                   {{0, 0, 2}, {0, 1, 2}, {1, 1, 2}}}));
}

// A polygon mesh (a POLYLINE of M x N vertices in rows, flag 16) is a grid
// of quads, as ezdxf reads it: an open 3 x 4 mesh has 6 quads, one closed in
// both directions 12; each quad is two triangles. A grid whose vertex count
// is not M x N (smoothed, or cut short) gives its vertices and no face.
TEST_F(DxfImportTest, PolygonMeshesAreGridsOfQuads) {
    if (!corvex::test::PythonHas({"ezdxf"})) GTEST_SKIP() << "python3-ezdxf missing";
    struct Case {
        int flags;
        size_t quads;
    } cases[] = {{0, 6}, {1 | 32, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        const std::string path = dir.file("grid.dxf");
        // ezdxf's own reading of the grid: one line of four corners a quad.
        const std::string quads = corvex::test::RunPython(
            "import sys, ezdxf\n"
            "doc = ezdxf.new()\nmsp = doc.modelspace()\n"
            "pm = msp.add_polymesh(size=(3, 4))\n"
            "pm.close(int(sys.argv[2]) & 1 != 0, int(sys.argv[2]) & 32 != 0)\n"
            "for m in range(3):\n"
            "    for n in range(4): pm.set_mesh_vertex((m, n), (m, n, (m * n) % 3))\n"
            "doc.saveas(sys.argv[1])\n"
            "mc, nc = pm.is_m_closed, pm.is_n_closed\n"
            "for m in range(3 if mc else 2):\n"
            "    for n in range(4 if nc else 3):\n"
            "        q = [pm.get_mesh_vertex(k).dxf.location for k in\n"
            "             [(m, n), (m, (n + 1) % 4), ((m + 1) % 3, (n + 1) % 4), ((m + 1) % 3, n)]]\n"
            "        print(' '.join('%g %g %g' % tuple(v) for v in q))\n",
            {path, std::to_string(c.flags)});
        std::vector<Triangle> want;
        std::istringstream in(quads);
        for (std::string line; std::getline(in, line);) {
            std::istringstream row(line);
            Vector q[4];
            for (Vector& v : q) row >> v.x >> v.y >> v.z;
            want.push_back({q[0], q[1], q[2]});
            want.push_back({q[0], q[2], q[3]});
        }
        ASSERT_EQ(want.size(), 2 * c.quads);
        corvex::test::TestWindows windows;
        Mint m = -1;
        ASSERT_EQ(app->ReadDXF(path.c_str(), &m), 1);
        EXPECT_EQ(app->NMeshVertex(m), 12);
        EXPECT_EQ(Triangles(m), want);
    }
    // Eleven vertices where 3 x 4 are promised: no face.
    std::vector<std::pair<int, std::string>> p = {{0, "SECTION"}, {2, "ENTITIES"}, {0, "POLYLINE"},
                                                  {70, "16"},     {71, "3"},       {72, "4"}};
    for (int k = 0; k < 11; k++)
        p.insert(p.end(), {{0, "VERTEX"}, {10, std::to_string(k)}, {20, "0"}, {30, "0"}, {70, "64"}});
    p.insert(p.end(), {{0, "SEQEND"}, {0, "ENDSEC"}, {0, "EOF"}});
    const std::string shortGrid = dir.file("short.dxf");
    WriteFile(shortGrid, Pairs(p));
    Mint m = -1;
    ASSERT_EQ(app->ReadDXF(shortGrid.c_str(), &m), 1);
    EXPECT_EQ(app->NMeshVertex(m), 11);
    EXPECT_EQ(app->NMeshFace(m), 0);
}

// The dispatcher by extension, case ignored.
TEST_F(DxfImportTest, DispatcherChoosesByExtension) {
    WriteFile(dir.file("t.OBJ"), "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    WriteFile(dir.file("t.txt"), "v 0 0 0\n");
    WriteFile(dir.file("t.fbx"), "");
    WriteFile(dir.file("t.xyz"), "1 2 3\n");
    Mint m = -1;
    EXPECT_EQ(app->ReadMesh(dir.file("t.OBJ").c_str(), &m), 1);
    EXPECT_EQ(app->NMeshFace(m), 1);
    const std::string kbm = dir.file("t.KBM");
    ASSERT_EQ(app->WriteKBM(m, kbm.c_str()), 1);
    Mint k = -1;
    EXPECT_EQ(app->ReadMesh(kbm.c_str(), &k), 1);
    EXPECT_EQ(app->NMeshVertex(k), 3);
    const int meshes = app->NMesh();
    EXPECT_EQ(app->ReadMesh(dir.file("t.txt").c_str(), nullptr), 0);
    EXPECT_EQ(app->ReadMesh(dir.file("t.fbx").c_str(), nullptr), -99);
    EXPECT_EQ(app->ReadMesh(dir.file("t.xyz").c_str(), nullptr), 0);
    EXPECT_EQ(app->NMesh(), meshes);
}

}  // namespace dxf_import_test
