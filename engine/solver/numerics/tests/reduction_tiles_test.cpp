// The cut set, the reduction block size it chooses, constraint marks on the
// tile table, tile states after the tiled elimination, and the timing log.

#include "engine/solver/numerics/reduction_tiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "engine/platform/files.h"
#include "engine/prefs/prefs.h"
#include "engine/solver/numerics/tests/bundle_fixture.h"
#include "engine/solver/numerics/tests/numerics_fixtures.h"
#include "testsupport/testsupport.h"

using namespace bundle_test;
using namespace corvex::shotkit;

namespace {

class TilesTest : public BundleTest {
protected:
    // A model with a hand-made layout of nblk blocks of `size` and `points` points.
    Crank& Fake(int nblk, int size, int points, int lcols = 0) {
        Crank& c = crank ? *crank : Make(OneCamera(3, 10));
        c.ReleaseBundle();
        for (int b = 0; b < nblk; b++) c.AddBlock(size);
        c.colL = 3 * points;
        c.tLcol = lcols;
        c.tBcol = c.colL + lcols;
        return c;
    }
};

TEST_F(TilesTest, CutsetTextAndDefault) {
    Crank& c = Make(OneCamera(3, 10));
    ASSERT_EQ(c.nominal_blocksize, 48);
    EXPECT_EQ(c.want_timing, 0);
    ASSERT_EQ(c.cutTable.size(), 5u);
    const int keys[] = {6, 7, 12, 13, 24};
    const size_t counts[] = {5, 5, 5, 4, 7};
    for (int g = 0; g < 5; g++) {
        EXPECT_EQ(c.cutTable[g].key, keys[g]);
        EXPECT_EQ(c.cutTable[g].pairs.size(), counts[g]);
    }
    EXPECT_EQ(c.cutTable[4].pairs.back(), std::make_pair(1800, 280));

    // "(x)" neither opens nor ends a group; a group without pairs is dropped;
    // a pair before any group is ignored; "*" anywhere turns the log on.
    SetPrefS(373, "1/2\t(6) 10/20 junk (x) 30/40\r\n*timing (9) (7) 5/5 7/x");
    SetPrefI(372, 32);
    c.ReadCutset();
    EXPECT_EQ(c.nominal_blocksize, 32);
    EXPECT_EQ(c.want_timing, 1);
    ASSERT_EQ(c.cutTable.size(), 2u);
    EXPECT_EQ(c.cutTable[0].key, 6);
    EXPECT_EQ(c.cutTable[0].pairs, (std::vector<std::pair<int32_t, int32_t>>{{10, 20}, {30, 40}}));
    EXPECT_EQ(c.cutTable[1].key, 7);
    EXPECT_EQ(c.cutTable[1].pairs, (std::vector<std::pair<int32_t, int32_t>>{{5, 5}}));
}

TEST_F(TilesTest, BlockSizeFromTheDefaultTable) {
    struct Case {
        int nblk, size, points, nominal, want;
    } cases[] = {
        {400, 6, 100, 48, 0},                           // pair 120/120: 100 points do not tile
        {500, 6, 200, 48, 48},                          // pair 450/160
        {500, 6, 159, 48, 0},                           // pair 450/160, one point short
        {20, 6, 80, 48, 48},                            // first pair already exceeds: 50/80
        {20, 6, 79, 48, 0},    {5000, 6, 180, 48, 48},  // none exceeds: the last pair 1200/180
        {80, 9, 90, 48, 48},                            // nearest key 7: pair 50/80
        {80, 18, 110, 48, 48},                          // 12 and 24 equally near: 12 (pair 70/100)
        {80, 30, 110, 48, 0},                           // nearest 24 (pair 50/120)
        {500, 6, 200, 0, 0},                            // the preference disables tiling
        {0, 6, 200, 48, 48},                            // no blocks: size 0 is nearest 6, first pair
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.nblk << " " << k.size << " " << k.points);
        Crank& c = Fake(k.nblk, k.size, k.points);
        c.nominal_blocksize = k.nominal;
        c.SetBlocksize();
        EXPECT_EQ(c.reduce_block, k.want);
    }
    // An empty table keeps the preference's size, whatever the problem.
    Crank& c = Fake(3, 6, 2);
    c.cutTable.clear();
    c.nominal_blocksize = 24;
    c.SetBlocksize();
    EXPECT_EQ(c.reduce_block, 24);
}

TEST_F(TilesTest, TileTableAndConstraintMarks) {
    Crank& c = Fake(4, 6, 100 / 3, 0);
    c.colL = 100;  // not a multiple of 3, only the tile arithmetic matters here
    c.tLcol = 10;
    c.tBcol = 110;
    c.reduce_block = 48;
    c.BuildTiles();
    EXPECT_EQ(c.tileBounds, (std::vector<int32_t>{0, 48, 96, 100, 110}));
    ASSERT_EQ(c.choNBlk, 4);
    for (uint8_t s : c.tileState) EXPECT_EQ(s, 128);
    std::fill(c.tileState.begin(), c.tileState.end(), 0);
    // Either order of the two ranges marks the lower triangle.
    c.MarkDDirty(10, 50, 3, 3);
    c.MarkDDirty(95, 40, 3, 3);  // rows 95..97 span tiles 1 and 2; columns 40..42 tile 0
    std::vector<uint8_t> want(16, 0);
    want[1 * 4 + 0] = want[2 * 4 + 0] = 2;
    EXPECT_EQ(c.tileState, want);
    c.reduce_block = 0;
    c.MarkDDirty(0, 0, 3, 3);
    EXPECT_EQ(c.tileState, want);
    DPortionTask t(&c);
    EXPECT_EQ(t.tiles, 3);
    EXPECT_EQ(t.pairs.size(), 6u);
    EXPECT_EQ(t.ZeroItems(), 4);
}

// Camera points and object points share no frame block, so the tiles between
// them are reached by nothing and end with state 0, unless marked.
TEST_F(TilesTest, UnreachedTilesAreSkippedUnlessMarked) {
    ShotKitOptions o = OneCamera(11, 24);
    o.objects.push_back(MovingObject());
    o.objects[0].points = 16;
    Crank& c = Make(o);
    numerics_test::PoolScope pool(4);
    c.SetupBundle();
    ASSERT_EQ(c.tLcol, 0);
    int camCols = 0;
    for (PtTrace* t : c.object[truth.cameras[0].object]->pt) camCols = std::max(camCols, t->pCol + 3);
    ASSERT_GT(camCols, 0);
    ASSERT_LT(camCols, c.colL);
    c.reduce_block = 3;  // one point per tile
    c.BuildTiles();
    const int first = camCols / 3;
    c.MarkDDirty(camCols, 0, 3, 3);
    FillRandom(c, 3);
    ASSERT_EQ(c.BundleReduce(), 1);
    for (int i = first; i < c.choNBlk; i++)
        for (int j = 0; j < first; j++)
            EXPECT_EQ(c.tileState[i * c.choNBlk + j], i == first && j == 0 ? 2 : 0) << i << " " << j;
    EXPECT_EQ(c.tileState[0], 128);
}

TEST_F(TilesTest, TimingLogLines) {
    Crank& c = Make(OneCamera(3, 10));
    const char* saved = home_app_dir;
    const std::string folder = corvex::test::UserFolder();
    home_app_dir = folder.c_str();
    c.want_timing = 1;
    c.SetupBundle();
    for (int step = 0; step < 2; step++) {
        c.TimingStart();
        c.TimingCheckpoint("ZerBun");
        c.TimingEntry(0.25, "Frac");
        c.TimingEntry(12.345, "Big");
        c.TimingWrite();
    }
    home_app_dir = saved;
    EXPECT_EQ(c.want_timing, 1);
    const std::string text = corvex::test::ReadFile(folder + "/timing.txt");
    // The header once (same column count), then one line per step.
    const std::string head = "NBlk\tcolL\ttBcol\ttLcol\tZerBun\tFrac\tBig\n";
    ASSERT_EQ(text.rfind(head, 0), 0u) << text;
    std::string rest = text.substr(head.size());
    const std::string tail = "\t0.250\t12.3\n";
    const std::string sizes =
        std::to_string(c.nblk) + "\t" + std::to_string(c.colL) + "\t" + std::to_string(c.tBcol) + "\t0\t";
    EXPECT_EQ(rest.find(sizes), 0u) << rest;
    size_t nl = rest.find('\n');
    ASSERT_NE(nl, std::string::npos);
    EXPECT_EQ(rest.substr(nl + 1 - tail.size(), tail.size()), tail);
    EXPECT_EQ(rest.find(head), std::string::npos);
}

// A user folder past MAX_PATH: the timing file goes into it, not to a path cut
// short of it (which named another file beside a folder above).
TEST_F(TilesTest, TimingLogInALongUserFolder) {
    Crank& c = Make(OneCamera(3, 10));
    std::string folder = corvex::test::UserFolder();
    for (int i = 0; i < 3; i++) folder += "/" + std::string(100, char('p' + i));
    std::filesystem::create_directories(folder);
    const char* saved = home_app_dir;
    home_app_dir = folder.c_str();
    c.want_timing = 1;
    c.SetupBundle();
    c.TimingStart();
    c.TimingWrite();
    if (c.timingFile) std::fflush(c.timingFile);
    home_app_dir = saved;
    EXPECT_EQ(c.want_timing, 1);
    EXPECT_TRUE(std::filesystem::exists(folder + "/timing.txt"));
    // Nothing was made anywhere else along the long folder.
    int files = 0;
    const std::string top = corvex::test::UserFolder() + "/" + std::string(100, 'p');
    for (auto& e : std::filesystem::recursive_directory_iterator(top)) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

TEST_F(TilesTest, TimingLogOffWhenFileCannotOpen) {
    Crank& c = Make(OneCamera(3, 10));
    const char* saved = home_app_dir;
    home_app_dir = "/nonexistent/folder/for/timing";
    c.want_timing = 1;
    c.TimingStart();
    c.TimingWrite();
    home_app_dir = saved;
    EXPECT_EQ(c.want_timing, 0);
    EXPECT_EQ(c.timingFile, nullptr);
}

}  // namespace
