#include "engine/mesh/mesh_lidar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/mesh/mesh_access.h"
#include "engine/platform/window_dialog.h"
#include "engine/prefs/remembered_settings.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/test_windows.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace lidar_import_test {

using corvex::test::TempDir;
using corvex::test::WriteFile;

constexpr UINT kCommand = 273;

class LidarImportTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        corvex::test::FreshSceneTest::SetUp();
        allglobal.lidar_axismode = 0;
        allglobal.lidar_colormode = 1;
        allglobal.lidar_recenter = 0;
        windows.templates[221].controls = {{1333, "Edit"},     {2190, "Edit"},     {2191, "Edit"},
                                           {1121, "ComboBox"}, {2173, "ComboBox"}, {2172, "Button"},
                                           {1338, "Edit"},     {1341, "Edit"}};
    }
    // Imports through the dispatcher and the options dialog, pressing OK (after the hook).
    int Import(const std::string& path, Mint* m, std::function<void(HWND)> hook = nullptr) {
        windows.script.push_back({kCommand, 1, 0});
        windows.afterInit = hook;
        return app->ReadMesh(path.c_str(), m);
    }
    std::vector<Vector> Points(Mint m) {
        std::vector<Vector> out(size_t(app->NMeshVertex(m)));
        for (int i = 0; i < int(out.size()); i++) app->GetMeshVertex(m, i, out[size_t(i)]);
        return out;
    }
    corvex::test::TestWindows windows;
    TempDir dir;
};

// Three numbers a line, with blanks, commas, CRLF ends and lines that are
// not points; the positions match numpy's reading of the point lines.
TEST_F(LidarImportTest, ReadsPositionsLikeNumpy) {
    const std::string path = dir.file("cloud.xyz");
    std::string text = "header line\r\n";
    for (int i = 0; i < 300; i++) {
        char line[120];
        std::snprintf(line, sizeof line, i % 2 ? "%.6f,%.6f,%.6f\r\n" : "%.6f %.6f %.6f\n", i * 0.37 - 20,
                      1e5 + i * 1.5, -3.25 * (i % 17));
        text += line;
        if (i == 100) text += "\n" + std::string(1100, '7') + "\n1 2\n";
    }
    WriteFile(path, text);
    const std::string script =
        "import numpy as np, re, sys\n"
        "rows=[]\n"
        "for l in open(sys.argv[1]).read().splitlines():\n"
        "    w=l.replace(',',' ').split()\n"
        "    try: v=[float(x) for x in w]\n"
        "    except ValueError: continue\n"
        "    if len(v)>=3 and len(l)<=1020: rows.append(v[:3])\n"
        "a=np.array(rows)\n"
        "print(len(a)); print('%.9f %.9f %.9f'%tuple(a.sum(0)))\n";
    const std::string out = corvex::test::RunPython(script, {path});
    Mint m = -1;
    ASSERT_EQ(Import(path, &m), 1);
    const auto pts = Points(m);
    int n = 0;
    double sx, sy, sz;
    ASSERT_EQ(std::sscanf(out.c_str(), "%d %lf %lf %lf", &n, &sx, &sy, &sz), 4) << out;
    ASSERT_EQ(int(pts.size()), n);
    double x = 0, y = 0, z = 0;
    for (const auto& p : pts) x += p.x, y += p.y, z += p.z;
    EXPECT_NEAR(x, sx, 1e-6);
    EXPECT_NEAR(y, sy, 1e-3);
    EXPECT_NEAR(z, sz, 1e-6);
    EXPECT_FALSE(app->MeshHasVertexColors(m));
    ASSERT_EQ(windows.boxTexts.size(), 1u);
    EXPECT_EQ(windows.boxTexts[0], "Read 300 points. ");
    RString type;
    app->GetMeshType(m, type);
    EXPECT_STREQ(type, "Lidar");
    EXPECT_EQ(app->ShowMeshVertices(m), 1);
}

// A cloud numpy writes (its default "%.18e", and "%.17g" with commas, each
// with whole-number colours) reads as exactly the doubles numpy holds and the
// colours it wrote.
TEST_F(LidarImportTest, ReadsExactlyWhatNumpyWrote) {
    const std::string script =
        "import numpy as np, sys\n"
        "rng=np.random.default_rng(5)\n"
        "p=rng.normal(0,1,(500,3))*np.array([1e-3,40,3e5])+np.array([0,-7,1e6])\n"
        "c=rng.integers(0,256,(500,3))\n"
        "a=np.hstack([p,c])\n"
        "np.savetxt(sys.argv[1], a, fmt=['%.18e']*3+['%d']*3)\n"
        "np.savetxt(sys.argv[2], a, fmt=['%.17g']*3+['%d']*3, delimiter=',', header='x,y,z,r,g,b')\n"
        "p.tofile(sys.argv[3]); c.astype(np.int32).tofile(sys.argv[4])\n";
    const std::string spaced = dir.file("np.xyz"), commas = dir.file("np_commas.pts");
    const std::string rawPoints = dir.file("p.bin"), rawColours = dir.file("c.bin");
    corvex::test::RunPython(script, {spaced, commas, rawPoints, rawColours});
    const std::string pbytes = corvex::test::ReadFile(rawPoints), cbytes = corvex::test::ReadFile(rawColours);
    ASSERT_EQ(pbytes.size(), 500u * 24);
    ASSERT_EQ(cbytes.size(), 500u * 12);
    for (const std::string& path : {spaced, commas}) {
        SCOPED_TRACE(path);
        Mint m = -1;
        ASSERT_EQ(Import(path, &m), 1);
        const auto pts = Points(m);
        ASSERT_EQ(pts.size(), 500u);
        ASSERT_TRUE(app->MeshHasVertexColors(m));
        int wrong = 0, wrongColour = 0;
        for (size_t i = 0; i < 500; i++) {
            double xyz[3];
            int32_t rgb[3];
            std::memcpy(xyz, pbytes.data() + 24 * i, 24);
            std::memcpy(rgb, cbytes.data() + 12 * i, 12);
            if (!(pts[i] == Vector(xyz[0], xyz[1], xyz[2]))) wrong++;
            const unsigned want =
                0xFF000000u | unsigned(rgb[2]) << 16 | unsigned(rgb[1]) << 8 | unsigned(rgb[0]);
            if (unsigned(app->GetMeshVertexColor(m, int(i))) != want) wrongColour++;
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(wrongColour, 0);
        app->KillMesh(m);
    }
}

// Colour words by the colour mode and the sampled range.
TEST_F(LidarImportTest, ColoursByRangeAndMode) {
    struct Case {
        const char* line;
        int mode;
        unsigned colour;
    } cases[] = {
        {"1 2 3 255 128 0", 1, 0xFF0080FFu},    // whole numbers: 0..255
        {"1 2 3 9 255 128 0", 1, 0xFF0080FFu},  // seven numbers: intensity dropped
        // Dropped whatever it holds: a scanner that measured none writes nan.
        {"1 2 3 nan 255 128 0", 1, 0xFF0080FFu},
        {"1,2,3,255,128,0", 1, 0xFF0080FFu},  // commas
        {"1 2 3 1.0 0.5 0", 1, 0xFF0080FFu},  // written as 0..1: scaled
        // Decimals past 1 are 0..255 written with a point, as "%.3f" writes them.
        {"1 2 3 255.000 128.000 0.000", 1, 0xFF0080FFu},
        {"1 2 3 254.6 127.5 0.4", 1, 0xFF0080FFu},
        {"1 2 3 1.0 0.5 0", 0, 0xFF000101u},  // 0..255 forced: near black
        {"1 2 3 255 128 0", 2, 0xFF00FFFFu},  // 0..1 forced: clamped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string path = dir.file("c.xyz");
        std::string text;
        for (int i = 0; i < 50; i++) text += std::string(c.line) + "\n";
        // Black points among them, as "%.3f" writes black, are 0 in any range.
        if (std::string(c.line).find(".000") != std::string::npos)
            for (int i = 0; i < 50; i += 2) text += "1 2 3 0.000 0.000 0.000\n" + std::string(c.line) + "\n";
        WriteFile(path, text);
        allglobal.lidar_colormode = c.mode;
        windows.boxTexts.clear();
        Mint m = -1;
        ASSERT_EQ(Import(path, &m), 1);
        ASSERT_EQ(app->NMeshVertex(m), std::count(text.begin(), text.end(), '\n'));
        ASSERT_TRUE(app->MeshHasVertexColors(m));
        EXPECT_EQ(unsigned(app->GetMeshVertexColor(m, 7)), c.colour);
        ASSERT_EQ(windows.boxTexts.size(), 1u);
        EXPECT_NE(windows.boxTexts[0].find(" Includes color data."), std::string::npos);
        app->KillMesh(m);
    }
}

// Files too short for the samples to see a whole line between two line
// ends still carry their colours, as numpy reads them from the same text.
TEST_F(LidarImportTest, ShortFilesKeepTheirColours) {
    const char* cases[] = {
        "1 2 3 255 128 0\n",                   // one line
        "1 2 3 255 128 0",                     // one line, no line end
        "1 2 3 255 128 0\r\n",                 // one CRLF line
        "1 2 3 9 255 128 0\n",                 // intensity and colour
        "1 2 3 255 128 0\n4 5 6 255 128 0",    // two lines, the last unended
        "1 2 3 1.0 0.5 0\n4 5 6 1.0 0.5 0",    // written as 0..1
        "1 2 3 255 128 0\n4 5 6 255 128 0\n",  // two whole lines
    };
    const std::string script =
        "import numpy as np, sys\n"
        "a=np.atleast_2d(np.loadtxt(sys.argv[1]))\n"
        "c=a[:,-3:]\n"
        "c=np.rint(np.clip(c*(255 if (c<=1).all() and (c!=np.floor(c)).any() else 1),0,255)).astype(int)\n"
        "print(len(a), ' '.join('%d'%(0xFF000000|r[2]<<16|r[1]<<8|r[0]) for r in c))\n";
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        const std::string path = dir.file("short.xyz");
        WriteFile(path, text);
        std::string expected = corvex::test::RunPython(script, {path});
        while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
        Mint m = -1;
        ASSERT_EQ(Import(path, &m), 1);
        ASSERT_TRUE(app->MeshHasVertexColors(m));
        std::string got = std::to_string(app->NMeshVertex(m));
        got += " ";
        for (int i = 0; i < app->NMeshVertex(m); i++)
            got += (i ? " " : "") + std::to_string(unsigned(app->GetMeshVertexColor(m, i)));
        EXPECT_EQ(got, expected);
        app->KillMesh(m);
    }
}

std::string Grid(int n) {
    std::string text;
    char line[80];
    for (int i = 0; i < n; i++) {
        std::snprintf(line, sizeof line, "%d %d %d\n", i, i % 97, i % 13);
        text += line;
    }
    return text;
}

// Rate 0.2 keeps about one line in five, the same lines every time, in both
// styles; above 0.75 every line is kept; a target of 0 keeps none.
TEST_F(LidarImportTest, DecimationIsReproducible) {
    const std::string path = dir.file("big.xyz");
    WriteFile(path, Grid(40000));
    for (int pattern : {0, 1}) {
        SCOPED_TRACE(pattern);
        std::vector<std::vector<double>> runs;
        for (int run = 0; run < 2; run++) {
            AdvLidarReader r(app);
            ASSERT_EQ(r.Open(path.c_str()), 1);
            ASSERT_NEAR(r.EstimPoints(), 40000, 400);
            r.target = r.estimate * 0.2;
            r.pattern = pattern;
            r.Thread();
            ASSERT_EQ(r.readResult, 1);
            EXPECT_NEAR(r.rate, 0.2, 1e-12);
            EXPECT_NEAR(double(r.points.size()), 8000, pattern ? 20 : 300);
            std::vector<double> xs;
            for (const auto& p : r.points) xs.push_back(p.x);
            runs.push_back(xs);
        }
        EXPECT_EQ(runs[0], runs[1]);
    }
    for (double share : {0.8, 0.0}) {
        AdvLidarReader r(app);
        ASSERT_EQ(r.Open(path.c_str()), 1);
        r.EstimPoints();
        r.target = r.estimate * share;
        r.Thread();
        ASSERT_EQ(r.readResult, 1);
        EXPECT_EQ(r.rate, 0);
        EXPECT_EQ(int(r.points.size()), share > 0 ? 40000 : 0);
    }
}

// The decimation note through the dialog: target 0.008 million of ~40000, 5 : 1.
TEST_F(LidarImportTest, ReportsDecimation) {
    const std::string path = dir.file("big.pts");
    WriteFile(path, Grid(40000));
    Mint m = -1;
    std::string tip, estimate;
    ASSERT_EQ(Import(path, &m,
                     [&](HWND d) {
                         tip = windows.tips[GetDlgItem(d, 2191)];
                         RString text;
                         GetWindowRString(d, 2190, text);
                         estimate = static_cast<const char*>(text);
                         SetDlgItemText(d, 2191, "0.008");
                     }),
              1);
    EXPECT_EQ(tip, "Decimate lidar data to approximately this many million points");
    EXPECT_EQ(estimate, "0.0M");
    EXPECT_NEAR(app->NMeshVertex(m), 8000, 400);
    ASSERT_EQ(windows.boxTexts.size(), 1u);
    EXPECT_NE(windows.boxTexts[0].find(" Decimated ~5 : 1."), std::string::npos) << windows.boxTexts[0];
}

// A far-off cloud is moved by its rounded centre when recentring is on.
TEST_F(LidarImportTest, RecentresLopsidedCloud) {
    const std::string path = dir.file("far.xyz");
    std::string text;
    char line[80];
    for (int i = 0; i <= 300; i++) {
        std::snprintf(line, sizeof line, "%.3f %.3f %.3f\n", 500000.2 + i - 150,
                      4000000.4 + (i % 30) * 10 - 145, 100.0 + (i % 7));
        text += line;
    }
    WriteFile(path, text);
    allglobal.lidar_recenter = 1;
    Mint m = -1;
    ASSERT_EQ(Import(path, &m), 1);
    ASSERT_EQ(windows.boxTexts.size(), 1u);
    EXPECT_NE(windows.boxTexts[0].find(" Offset by 500000,4000000,103 (Z-Up)."), std::string::npos)
        << windows.boxTexts[0];
    Vector p;
    app->GetMeshVertex(m, 0, p);
    EXPECT_NEAR(p.x, 0.2 - 150, 1e-6);
}

// Refused files: nothing stored, an existing mesh keeps its points.
TEST_F(LidarImportTest, BadFilesChangeNothing) {
    const std::string good = dir.file("good.xyz");
    WriteFile(good, Grid(20));
    Mint m = -1;
    ASSERT_EQ(Import(good, &m), 1);
    const auto before = Points(m);
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"nan.xyz", Grid(10) + "1 nan 3\n"},
        {"inf.xyz", Grid(10) + "1 2 inf\n"},
        {"huge.xyz", Grid(10) + "1 2 1e300\n"},
        {"empty.xyz", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        WriteFile(path, c.text);
        Mint again = m;
        EXPECT_EQ(Import(path, &again), 0);
        windows.script.clear();
        EXPECT_EQ(again, m);
        EXPECT_EQ(Points(m).size(), before.size());
    }
    // Cancel before reading, and a missing file.
    const int meshes = app->NMesh();
    windows.script.push_back({kCommand, 2, 0});
    EXPECT_EQ(app->ReadLidar(good.c_str(), nullptr), 0);
    EXPECT_EQ(app->ReadLidar(dir.file("none.xyz").c_str(), nullptr), 0);
    EXPECT_EQ(app->NMesh(), meshes);
}

// A text editor's UTF-8 byte order mark before the first line, and numbers
// the import drops (the colours of a file read without colours): the same
// points as numpy reads from the file, none lost and the file not refused.
TEST_F(LidarImportTest, MarkAndDroppedNumbersLoseNoPoint) {
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"mark.xyz",
         "\xEF\xBB\xBF"
         "1.5 2 3\r\n" +
             Grid(60)},
        {"mark_only_line.xyz",
         "\xEF\xBB\xBF"
         "-4 5 6.25"},
        // The sampled lines have no colours, so the first line's are dropped.
        {"dropped_colours.xyz", "7 8 9 nan inf 0\n" + Grid(60)},
    };
    const std::string script =
        "import numpy as np, sys\n"
        "rows=[]\n"
        "for l in open(sys.argv[1], encoding='utf-8-sig').read().splitlines():\n"
        "    v=[float(x) for x in l.split()]\n"
        "    if len(v)>=3: rows.append(v[:3])\n"
        "for r in np.array(rows): print('%r %r %r'%tuple(r))\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        WriteFile(path, c.text);
        const std::string out = corvex::test::RunPython(script, {path});
        std::vector<Vector> peer;
        double x, y, z;
        for (const char* at = out.c_str(); std::sscanf(at, "%lf %lf %lf", &x, &y, &z) == 3;) {
            peer.push_back(Vector(x, y, z));
            at = std::strchr(at, '\n');
            if (!at) break;
            at++;
        }
        ASSERT_FALSE(peer.empty()) << out;
        windows.boxTexts.clear();
        Mint m = -1;
        EXPECT_EQ(Import(path, &m), 1);
        if (m < 0) continue;
        const auto pts = Points(m);
        EXPECT_EQ(pts.size(), peer.size());
        EXPECT_TRUE(pts == peer) << "first point " << pts[0].x << " " << pts[0].y << " " << pts[0].z;
        EXPECT_FALSE(app->MeshHasVertexColors(m));
        app->KillMesh(m);
    }
}

// Numbers written with decimal commas (a spreadsheet in a locale that writes
// 1,5) and set apart by blanks or tabs read as decimals, with or without
// whole colour numbers after them; commas between numbers stay separators.
TEST_F(LidarImportTest, DecimalCommas) {
    struct Case {
        const char* line;
        Vector point;
        unsigned colour;  // 0: no colours
    } cases[] = {
        {"1,5 2,25 -3,125", {1.5, 2.25, -3.125}, 0},
        {"1,5\t2,25\t-3,125", {1.5, 2.25, -3.125}, 0},
        {"-1,5e3 2 0,5", {-1500, 2, 0.5}, 0},
        {"1,5 2,5 3,5 255 128 0", {1.5, 2.5, 3.5}, 0xFF0080FFu},
        {"1,5 2,5 3,5 1 0,5 0", {1.5, 2.5, 3.5}, 0xFF0080FFu},
        // Separators, as before.
        {"1,2,3", {1, 2, 3}, 0},
        {"1, 2, 3", {1, 2, 3}, 0},
        {"1 ,2 ,3", {1, 2, 3}, 0},
        {"1,2,3 4", {1, 2, 3}, 0},
        {"1,5 2.5 3", {1, 5, 2.5}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string path = dir.file("d.xyz");
        std::string text;
        for (int i = 0; i < 40; i++) text += std::string(c.line) + "\n";
        WriteFile(path, text);
        windows.boxTexts.clear();
        Mint m = -1;
        EXPECT_EQ(Import(path, &m), 1);
        if (m < 0) continue;
        const auto pts = Points(m);
        ASSERT_EQ(pts.size(), 40u);
        EXPECT_EQ(pts[7], c.point) << pts[7].x << " " << pts[7].y << " " << pts[7].z;
        EXPECT_EQ(app->MeshHasVertexColors(m) != 0, c.colour != 0);
        if (c.colour) {
            EXPECT_EQ(unsigned(app->GetMeshVertexColor(m, 7)), c.colour);
        }
        app->KillMesh(m);
    }
}

// Cancel pressed while the worker reads: result 0, nothing stored.
TEST_F(LidarImportTest, CancelDuringRead) {
    const std::string path = dir.file("cancel.xyz");
    WriteFile(path, Grid(200000));
    const int meshes = app->NMesh();
    windows.script.push_back({kCommand, 1, 0});
    windows.script.push_back({kCommand, 2, 0});
    Mint m = -1;
    EXPECT_EQ(app->ReadLidar(path.c_str(), &m), 0);
    EXPECT_EQ(m, -1);
    EXPECT_EQ(app->NMesh(), meshes);
}

}  // namespace lidar_import_test
