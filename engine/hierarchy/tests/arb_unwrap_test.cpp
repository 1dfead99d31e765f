#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/mesh/mesh_access.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::ReadFile;
using corvex::test::RunCommand;

class ArbUnwrapTest : public corvex::test::FreshSceneTest {
protected:
    // One face at texture pixels (256, 256), (768, 256), (256, 768) of a
    // 1024 image, showing edges 0-1 and 0-2 only. The owner holds vertex 0;
    // child a (red) holds 0 fully and 1 by half; child b (green) 1 by half
    // and 2 fully. The owner is blue.
    void SetUp() override {
        FreshSceneTest::SetUp();
        mesh = app->NewMesh();
        const double uv[3][2] = {{0.25, 0.75}, {0.75, 0.75}, {0.25, 0.25}};
        for (int i = 0; i < 3; i++) {
            app->SetMeshVertex(mesh, i, Vector(i, i * i, 0));
            app->SetMeshTextureCoord(mesh, i, PoinT(uv[i][0], uv[i][1]));
        }
        app->SetMeshFace(mesh, 0, Face{1 | 4, 0, 1, 2});
        owner = app->NewObj(1);
        app->SetMeshObject(mesh, owner);
        app->SetObjColor(owner, 0xff0000);
        app->UpdateObjArbVFData(owner, mesh, std::vector<char>{1, 0, 0}.data(), nullptr);
        a = Child(0x0000ff, {1, 0.5f, 0});
        b = Child(0x00ff00, {0, 0.5f, 1});
    }
    Pint Child(int colour, const std::vector<float>& w) {
        const Pint o = app->NewObj(1);
        app->SetObjArbParent(o, owner);
        app->SetObjColor(o, colour);
        std::vector<char> sel(w.size());
        for (size_t i = 0; i < w.size(); i++) sel[i] = w[i] > 0;
        app->UpdateObjArbVFData(o, mesh, sel.data(), w.data());
        return o;
    }
    // Pillow's reading of pixels (x, y) as "r,g,b" lines.
    std::string Pixels(const std::string& path, const std::vector<std::pair<int, int>>& at) {
        return corvex::test::RunPython(
            "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
            "for a in sys.argv[2:]:\n    x, y = map(int, a.split(','))\n    print('%d,%d,%d' % "
            "im.getpixel((x, y)))\n",
            [&] {
                std::vector<std::string> v{path};
                for (auto& p : at) v.push_back(std::to_string(p.first) + "," + std::to_string(p.second));
                return v;
            }());
    }
    corvex::test::TempDir dir;
    Mint mesh = -1;
    Pint owner = -1, a = -1, b = -1;
};

TEST_F(ArbUnwrapTest, ColoursSumChildrenAndDimTheOwnersVertices) {
    Tab<FVectoR> c;
    c.SetCount(3);
    app->MeshUnwrapColor(mesh, owner, c);
    EXPECT_FLOAT_EQ(c[0].x, 1.0f);
    EXPECT_FLOAT_EQ(c[0].z, 1.0f);  // the owner's own colour counts too
    EXPECT_FLOAT_EQ(c[1].x, 0.5f);
    EXPECT_FLOAT_EQ(c[1].y, 0.5f);
    EXPECT_FLOAT_EQ(c[2].y, 1.0f);
    EXPECT_FLOAT_EQ(c[2].z, 0.0f);
}

TEST_F(ArbUnwrapTest, WritesA24BitBmpThatPeersRead) {
    const std::string path = dir.file("guide.bmp");
    ASSERT_EQ(app->MeshUnwrap(mesh, path.c_str(), 1024, 1024), 1);
    const std::string bytes = ReadFile(path);
    ASSERT_EQ(bytes.size(), 3145782u);
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    std::string info;
    ASSERT_EQ(RunCommand("identify -format '%m %w %h %z' '" + path + "'", &info), 0);
    EXPECT_EQ(info, "BMP3 1024 1024 8");
    if (!corvex::test::PythonHas({"PIL"})) GTEST_SKIP() << "no Pillow";
    // Corners: the owner's vertex at 0.35 of red plus blue; the half-and-half
    // mix; green.
    // Along edge 0-1 halfway the colours mix; the hidden diagonal stays black.
    const std::string got =
        Pixels(path, {{256, 256}, {768, 256}, {256, 768}, {512, 256}, {512, 512}, {600, 600}});
    EXPECT_EQ(got, "89,0,89\n128,128,0\n0,255,0\n108,64,45\n0,0,0\n0,0,0\n");
}

TEST_F(ArbUnwrapTest, NarrowImagesPadRowsAndFailuresLeaveNoFile) {
    const std::string path = dir.file("narrow.bmp");
    ASSERT_EQ(app->MeshUnwrap(mesh, path.c_str(), 3, 2), 1);
    const std::string bytes = ReadFile(path);
    EXPECT_EQ(bytes.size(), size_t(12 * 2 + 54));
    std::string info;
    ASSERT_EQ(RunCommand("identify -format '%w %h' '" + path + "'", &info), 0);
    EXPECT_EQ(info, "3 2");
    // A folder that is a regular file: nothing written, the old file kept.
    corvex::test::WriteFile(dir.file("plain"), "x");
    EXPECT_EQ(app->MeshUnwrap(mesh, dir.file("plain/guide.bmp").c_str(), 64, 64), 0);
    // No texture coordinates, or no mesh.
    const Mint bare = app->NewMesh();
    app->SetMeshVertex(bare, 0, Vector(0, 0, 0));
    EXPECT_EQ(app->MeshUnwrap(bare, dir.file("bare.bmp").c_str(), 64, 64), 0);
    EXPECT_EQ(app->MeshUnwrap(-1, dir.file("none.bmp").c_str(), 64, 64), 0);
    EXPECT_EQ(ReadFile(dir.file("bare.bmp")), "");
    EXPECT_EQ(ReadFile(path).size(), size_t(78));
}

// The files of the user's beside the target are theirs: neither a written
// nor a refused unwrap touches a file named like a temporary of it, and a
// written one leaves nothing else behind.
TEST_F(ArbUnwrapTest, LeavesFilesBesideTheTargetAlone) {
    const std::string path = dir.file("guide.bmp");
    corvex::test::WriteFile(path + ".part", "mine");
    ASSERT_EQ(app->MeshUnwrap(mesh, path.c_str(), 16, 16), 1);
    EXPECT_EQ(ReadFile(path + ".part"), "mine");
    EXPECT_EQ(ReadFile(path).substr(0, 2), "BM");
    std::string listing;
    ASSERT_EQ(RunCommand("ls -A '" + dir.file("") + "'", &listing), 0);
    EXPECT_EQ(listing, "guide.bmp\nguide.bmp.part\n");
    // A target that is a folder cannot be written: the user's file stays.
    ASSERT_EQ(RunCommand("mkdir '" + dir.file("folder") + "'", nullptr), 0);
    corvex::test::WriteFile(dir.file("folder.part"), "also mine");
    EXPECT_EQ(app->MeshUnwrap(mesh, dir.file("folder").c_str(), 16, 16), 0);
    EXPECT_EQ(ReadFile(dir.file("folder.part")), "also mine");
}

}  // namespace
