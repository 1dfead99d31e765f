/*
 * Fills a face cache, an edge point cache and a segment cache with random input, dumps each as
 * text into a temporary folder and searches the text read back for its summary lines. The 200
 * random points serve the edge cache directly and the segment cache as start points. The input is
 * drawn in sequence from one generator, so an extra draw early on changes what follows.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/viewshift/tests/vs_dumps.h"
#include "engine/viewshift/tests/vs_test_meshes.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

// A file that cannot be opened gives an empty string. A search that expects no match would then
// pass, which is why each dump's result is asserted before its text is read.
std::string Read(const std::string& path) {
    std::ifstream f(path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

class DumpTest : public corvex::test::FreshSceneTest {};

// The dumps go to the test's own folder and describe a consistent tree:
// every listed item overlaps its node.
TEST_F(DumpTest, TreesDumpIntoTheTestsFolder) {
    corvex::test::TempDir dir;
    std::mt19937_64& rng = corvex::test::Rng();
    const Mint m = vstest::Scatter(*app, 300, Vector(-2, -2, -6), Vector(2, 2, -3), 0.2, rng);
    app->SetMeshBackFace(m, 1);
    Tab<Mint> meshes;
    meshes.Append(1, &m);
    LinearViewShiftCache c(app, 0, Transform(1.0), 1.2, 1.0);
    c.Build(meshes);
    ASSERT_TRUE(vstest::Dump(c, dir.file("lvscdump.txt")));
    const std::string lv = Read(dir.file("lvscdump.txt"));
    EXPECT_NE(lv.find("Node "), std::string::npos);
    EXPECT_NE(lv.find("Total faces "), std::string::npos);
    // The expected total is taken from the cache, since the number of nodes depends on the random
    // facets.
    EXPECT_NE(lv.find("Total quads " + std::to_string(c.store.nodeCount)), std::string::npos);
    EXPECT_EQ(lv.find("NON-OVERLAPPING"), std::string::npos);

    std::vector<PoinT> pts;
    std::uniform_real_distribution<double> u(0, 50);
    for (int i = 0; i < 200; i++) pts.push_back(PoinT(u(rng), u(rng)));
    VEdgeCache e;
    e.Build(pts.data(), int(pts.size()), 2);
    ASSERT_TRUE(vstest::Dump(e, dir.file("vedgedump.txt")));
    const std::string ed = Read(dir.file("vedgedump.txt"));
    EXPECT_NE(ed.find("Counted "), std::string::npos);
    EXPECT_NE(ed.find("Total edgept "), std::string::npos);

    VSegmentCache s;
    std::vector<PoinT> b;
    // Each segment runs from a point to that point moved by (1, 0.5), so none has zero length.
    for (const PoinT& p : pts) b.push_back(p + PoinT(1, 0.5));
    s.Build(pts.data(), b.data(), int(pts.size()));
    ASSERT_TRUE(vstest::Dump(s, dir.file("vsegdump.txt")));
    const std::string sd = Read(dir.file("vsegdump.txt"));
    EXPECT_NE(sd.find("Total segs "), std::string::npos);
    EXPECT_EQ(sd.find("NON-OVERLAPPING"), std::string::npos);
    // A folder that cannot take the file: refused, nothing written elsewhere.
    EXPECT_FALSE(vstest::Dump(s, dir.file("vsegdump.txt/inside.txt")));
}

}  // namespace
