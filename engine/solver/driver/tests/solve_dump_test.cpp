// The solve-state dump: the working model of a two-shot solve written as
// text, its line forms and order, process-wide file numbering in the user
// folder (or the one given), and what is left out.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/platform/files.h"
#include "engine/solver/driver/lens_trace.h"
#include "engine/solver/driver/obj_trace.h"
#include "engine/solver/driver/tests/model_fixture.h"

namespace corvex::test {
namespace {

// Checks the text that WriteAll writes for a built two-shot model. The tests build a model, call
// WriteAll, then use lastDump, which that call sets, to work out the file name, so the number has
// to be read after the dump. DumpLines loads the file and the other helpers find or count whole
// lines and line starts, so expectations are offsets from a found header line. A file that cannot
// be opened loads as no lines, which is how the tests show that no dump was written.
std::vector<std::string> DumpLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Searching backwards from position 0 can match only at the start of the line, so a prefix found
// further along does not count.
int CountPrefix(const std::vector<std::string>& lines, const std::string& p) {
    int n = 0;
    for (const std::string& l : lines) n += l.rfind(p, 0) == 0;
    return n;
}

// Matches the whole line and gives the first hit, or -1 when there is none; callers must rule out
// -1 before using the result as a base for offsets.
int IndexOf(const std::vector<std::string>& lines, const std::string& s) {
    for (size_t i = 0; i < lines.size(); i++)
        if (lines[i] == s) return static_cast<int>(i);
    return -1;
}

std::string UserFolder() {
    // The returned string is the caller's to free, so it is copied first; null becomes an empty
    // string, which the first test rejects.
    char* u = FindUserFolder();
    std::string s = u ? u : "";
    std::free(u);
    return s;
}

class SolveDumpTest : public TwoShotModelTest {
protected:
    SolveDumpTest() : TwoShotModelTest(3) {}
};

TEST_F(SolveDumpTest, WritesTheWholeModelInOrder) {
    Crank& c = Build();
    const std::string dir = UserFolder();
    ASSERT_FALSE(dir.empty());
    c.WriteAll();
    ASSERT_GT(c.lastDump, 0);
    const std::vector<std::string> lines = DumpLines(dir + "/write" + std::to_string(c.lastDump) + ".txt");
    // An assertion rather than an expectation, because the fixed indexes below would read past the
    // end of a short dump.
    ASSERT_GT(lines.size(), 100u);
    EXPECT_EQ(lines[0], "Dumping entire cranker");
    const char* scalars[] = {
        "worldScaleList.Count()", "want_constraints", "enable_constraints", "maxIterations",
        "stopOnIterations", "stopOnHPix", "troubleMode", "nobject", "nlens", "max_img_width", "nraw",
        "far_converts.Count()", "madezwt.Count()", "unsolved.Count()", "tBcol", "tLcol", "nblk", "colL",
        "latch_SVD", "diagAdder", "max_bundle_time", "reuse_bundle", "bundle_iterations", "prealign_fom",
        "nominal_blocksize", "reduce_block", "choNBlk", "want_timing", "prior_timing_cols"};
    for (size_t i = 0; i < sizeof scalars / sizeof scalars[0]; i++)
        EXPECT_EQ(lines[1 + i].rfind(std::string(scalars[i]) + ": ", 0), 0u) << lines[1 + i];
    EXPECT_EQ(lines[8], "nobject: " + std::to_string(c.nobject));
    EXPECT_EQ(lines[9], "nlens: " + std::to_string(c.nlens));

    // Every lens, then every object with its trackers.
    EXPECT_EQ(CountPrefix(lines, "Dump Lens for cam "), c.nlens);
    EXPECT_EQ(CountPrefix(lines, "End of lens dump"), c.nlens);
    EXPECT_EQ(CountPrefix(lines, "PartiLens Absent"), c.nlens);
    EXPECT_EQ(CountPrefix(lines, "Dump Object "), c.nobject);
    int trackers = 0;
    for (int i = 0; i < c.nobject; i++) trackers += c.object[i]->pt.Count();
    EXPECT_EQ(CountPrefix(lines, "Dump of tracker "), trackers);
    EXPECT_EQ(CountPrefix(lines, "End of tracker "), trackers);
    const LensTrace& l0 = *c.lens[0];
    const int lens0 = IndexOf(lines, "Dump Lens for cam " + std::to_string(l0.cam) + " shot " +
                                         std::to_string(l0.shot) + ":");
    ASSERT_GE(lens0, 0);
    EXPECT_EQ(lines[lens0 + 1], "nframe: 20");
    EXPECT_EQ(lines[lens0 + 2], "realFrame[0]: " + std::to_string(l0.realFrame[0]));
    // The count is followed by one line per frame, so 20 frames fill offsets 2 to 21 and decimate
    // comes at 22.
    EXPECT_EQ(lines[lens0 + 21], "realFrame[19]: " + std::to_string(l0.realFrame[19]));
    EXPECT_EQ(lines[lens0 + 22], "decimate: 1");
    // Also fails if the object header is absent, since -1 is below lens0.
    EXPECT_LT(lens0, IndexOf(lines, "Dump Object " + std::to_string(c.object[0]->obj) + " - Cam"));

    const ObjTrace& o = *c.object[0];
    const int obj0 = IndexOf(lines, "Dump Object " + std::to_string(o.obj) + " - Cam");
    ASSERT_GE(obj0, 0);
    EXPECT_EQ(lines[obj0 + 1], "domo.o: " + std::to_string(o.domo));
    EXPECT_EQ(lines[obj0 + 15], "startPose.m[0]: 1");
    char pose11[64];
    std::snprintf(pose11, sizeof pose11, "startPose.m[11]: %.10g", o.startPose.t[2]);
    // The pose is twelve numbers from offset 15, the last three being the translation: t[2] is
    // m[11], at 15 + 11 = 26.
    EXPECT_EQ(lines[obj0 + 26], pose11);
    EXPECT_GE(IndexOf(lines, "Rc[19](2, 2): " + std::to_string(int(o.Rc[19](2, 2)))), 0);
    const PtTrace& t0 = *o.pt[0];
    const std::string name = static_cast<const char*>(t0.name);
    const int tk = IndexOf(lines, "Dump of tracker " + std::to_string(t0.tk) + " - " + name);
    ASSERT_GT(tk, obj0);
    EXPECT_EQ(lines[tk + 1], "tkhosto.o: " + std::to_string(t0.tkhosto));
    EXPECT_EQ(lines[tk + 5].rfind("pos[0]: ", 0), 0u);
    EXPECT_EQ(lines[tk + 27], "End of tracker " + std::to_string(t0.tk) + " - " + name);
    // No path locks in this scene: no lock lines.
    EXPECT_EQ(CountPrefix(lines, "pathIsLocked["), 0);
}

// Dumps are numbered in one sequence for the whole process, in the folder
// given: a later solve's dump goes to a new file and leaves the earlier
// solve's as it was. A folder that cannot be written gets nothing.
TEST_F(SolveDumpTest, NumberedAcrossSolvesInTheFolderGiven) {
    const std::string dir = UserFolder() + "/dumps";
    ASSERT_TRUE(CreateDirectory(dir.c_str(), nullptr));
    auto file = [&](int n) { return dir + "/write" + std::to_string(n) + ".txt"; };
    Crank& c = Build();
    c.WriteAll(dir.c_str());
    // The first number is not assumed to be 1, since another test in this process may already have
    // dumped.
    const int first = c.lastDump;
    ASSERT_GT(first, 0);
    c.WriteAll(dir.c_str());
    EXPECT_EQ(c.lastDump, first + 1);
    const std::vector<std::string> before = DumpLines(file(first));
    EXPECT_FALSE(before.empty());
    EXPECT_FALSE(DumpLines(file(first + 1)).empty());
    // Shows that the next number is still free, so the file found there later comes from the
    // second solve.
    EXPECT_TRUE(DumpLines(file(first + 2)).empty());

    Crank& again = Build();
    again.lens[0]->nframe = 0;  // a lens without frames: its count and no per-frame lines
    again.WriteAll(dir.c_str());
    EXPECT_EQ(again.lastDump, first + 2);
    EXPECT_EQ(DumpLines(file(first)), before);
    const std::vector<std::string> lines = DumpLines(file(again.lastDump));
    const int lens0 = IndexOf(lines, "Dump Lens for cam " + std::to_string(again.lens[0]->cam) + " shot " +
                                         std::to_string(again.lens[0]->shot) + ":");
    ASSERT_GE(lens0, 0);
    EXPECT_EQ(lines[lens0 + 1], "nframe: 0");
    // With no frames the per-frame lines vanish, and decimate moves up from offset 22 to 2.
    EXPECT_EQ(lines[lens0 + 2], "decimate: 1");
    again.WriteAll("/proc/no/such/folder");
    EXPECT_TRUE(DumpLines("/proc/no/such/folder/write" + std::to_string(again.lastDump) + ".txt").empty());
}

}  // namespace
}  // namespace corvex::test
