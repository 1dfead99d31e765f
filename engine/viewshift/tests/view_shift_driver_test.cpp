/*
 * Drives whole view-shift runs over a small synthetic shot and checks the files written, the
 * progress, the source frames chosen and the messages shown. The fixture builds a 20-frame scene,
 * and each test adjusts a set of arguments, constructs a driver from them and calls Run or RunUI.
 * A subclass of the driver notes what reaches each frame and can raise the cancel flag that Run
 * was given. The last test reaches the same output through a phase's numbered parameters instead
 * of the argument struct.
 */
#include "engine/viewshift/view_shift_driver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "engine/phases/phase.h"
#include "engine/platform/window_dialog.h"
#include "engine/viewshift/tests/vs_render_scene.h"
#include "testsupport/testsupport.h"

namespace {

constexpr int kViewShiftKind = 51;

// A stat that fails for whatever reason counts as absent, and a folder counts as present.
bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Records the progress each frame starts from, and can press Cancel once
// the first frame has been rendered.
class WatchedDriver : public ViewShiftDriver {
public:
    using ViewShiftDriver::ViewShiftDriver;
    // Progress is read before the base call, so each entry is what the previous frame left behind.
    // Cancel is stored after it, so the frame in hand is finished first and only the next one can
    // be stopped.
    int RunFrame(ViewShiftArgs& a, int s, int v, RString& messages) override {
        if (percent) seen.push_back(percent->load());
        sources.push_back(s);
        const int ok = ViewShiftDriver::RunFrame(a, s, v, messages);
        if (cancelAfterFirst && cancel) cancel->store(1);
        return ok;
    }
    // Both pointers must be set to the atomics passed to Run. Left null, nothing goes into seen
    // and no cancel is raised, but sources is still filled.
    std::atomic<double>* percent = nullptr;
    std::atomic<int>* cancel = nullptr;
    int cancelAfterFirst = 0;
    std::vector<double> seen;
    std::vector<int> sources;
};

class ViewShiftDriverTest : public vstest::RenderSceneTest {
protected:
    void SetUp() override {
        RenderSceneTest::SetUp();
        // The largest values are 4 * 47 + 19 = 207, 6 * 31 = 186 and 10 * 19 = 190, so no channel
        // wraps. Red and blue change with f, which makes a wrongly chosen source frame show up in
        // the pixels.
        UseFrames(20, 48, 32, [](int f, int x, int y, unsigned char rgb[3]) {
            rgb[0] = (unsigned char)(4 * x + f);
            rgb[1] = (unsigned char)(6 * y);
            rgb[2] = (unsigned char)(10 * f);
        });
        // Reaches three pixels past the 48 x 32 picture on every side, so no output pixel misses
        // the plane and whole frames can be compared for equality.
        Quad(-3, -3, 51, 35, 10);
    }
    // The limits are inclusive: 10 to 14 is five output frames.
    ViewShiftArgs FiveFrames() {
        ViewShiftArgs a = Args(cam);
        a.viewFrames[0] = 10;
        a.viewFrames[1] = 14;
        return a;
    }
    std::string Out(int n) const {
        char name[32];
        std::snprintf(name, sizeof name, "/out%04d.bmp", n);
        return dir.path() + name;
    }
    // Pillow's reading of each output file beside the source frame it shows:
    // the count of files that equal it.
    int SameAsSource(int files, int firstSource) {
        std::string args;
        const std::string script = R"(
import sys
from PIL import Image
n = 0
for i in range(int(sys.argv[2])):
    out = Image.open('%s/out%04d.bmp' % (sys.argv[1], i + 1)).convert('RGB')
    src = Image.open('%s/src.%04d.bmp' % (sys.argv[1], int(sys.argv[3]) + i + 1)).convert('RGB')
    n += out.size == src.size and out.tobytes() == src.tobytes()
print(n)
)";
        // Source files count from 1 while frames count from 0: with firstSource 10, out0001.bmp is
        // compared with src.0011.bmp.
        return std::stoi(corvex::test::RunPython(
            script, {dir.path(), std::to_string(files), std::to_string(firstSource)}));
    }
};

TEST_F(ViewShiftDriverTest, FiveFramesAreWrittenWithTheirProgress) {
    if (!corvex::test::PythonHas({"PIL"})) GTEST_SKIP() << "python3-pil missing";
    ViewShiftArgs a = FiveFrames();
    WatchedDriver d(app, a, Out(1).c_str(), "");
    ASSERT_EQ(d.failed, 0);
    std::atomic<double> percent{0};
    std::atomic<int> cancel{0};
    d.percent = &percent;
    d.Run(&percent, &cancel);
    EXPECT_EQ(d.completed, 1);
    EXPECT_EQ(cancel.load(), 0);
    // After k of n frames the progress is 100 * (k - 1) / (n - 1), here 0, 25, 50, 75, 100. The
    // second frame therefore still starts from 0, and 100 appears only once the run is over.
    EXPECT_EQ(d.seen, (std::vector<double>{0, 0, 25, 50, 75}));
    EXPECT_EQ(percent.load(), 100);
    EXPECT_EQ(d.sources, (std::vector<int>{10, 11, 12, 13, 14}));
    for (int i = 1; i <= 5; i++) EXPECT_TRUE(Exists(Out(i))) << i;
    // Output numbers carry on from the number in the given name, not from view frame 10.
    EXPECT_FALSE(Exists(Out(6)));
    EXPECT_FALSE(Exists(dir.path() + "/out0000.bmp"));
    EXPECT_EQ(SameAsSource(5, 10), 5);
    EXPECT_EQ(std::string(static_cast<const char*>(d.shown)), "");
}

TEST_F(ViewShiftDriverTest, RunUIAndSingleFrame) {
    ViewShiftArgs a = FiveFrames();
    {
        ViewShiftDriver d(app, a, Out(1).c_str(), nullptr);
        EXPECT_EQ(d.RunUI(LiveWindow()), 1);
    }
    EXPECT_TRUE(Exists(Out(5)));
    // One output frame is complete at once; its progress is 100.
    a.viewFrames[0] = a.viewFrames[1] = 3;
    WatchedDriver d(app, a, (dir.path() + "/one.bmp").c_str(), "");
    // Starts at -1 so that the 100 below can only have been written by the run.
    std::atomic<double> percent{-1};
    std::atomic<int> cancel{0};
    d.Run(&percent, &cancel);
    EXPECT_EQ(percent.load(), 100);
    EXPECT_TRUE(Exists(dir.path() + "/one.bmp"));
    // A single frame keeps the given name as it is, with no number added.
    EXPECT_FALSE(Exists(dir.path() + "/one1.bmp"));
}

// Output limits at the largest frame number give one output frame there,
// rendered once, whatever the warp.
TEST_F(ViewShiftDriverTest, AnOutputFrameAtTheLargestFrameNumberIsRenderedOnce) {
    // The shot's frames are 0 to 19, so the expected source is its first or last frame. INT_MAX
    // has no successor, so stepping past the last output frame would overflow.
    for (auto [mode, source] : {std::pair{-1, 19}, std::pair{0, 0}, std::pair{4, 0}, std::pair{6, 19}}) {
        ViewShiftArgs a = Args(cam);
        a.viewFrames[0] = a.viewFrames[1] = INT_MAX;
        a.timeMode = mode;
        // Each mode gets its own file, from max0_1.bmp for -1 to max7_1.bmp for 6, so a file left
        // by an earlier pass cannot satisfy the check.
        const std::string name = dir.path() + "/max" + std::to_string(mode + 1) + "_1.bmp";
        WatchedDriver d(app, a, name.c_str(), "");
        std::atomic<double> percent{0};
        std::atomic<int> cancel{0};
        d.Run(&percent, &cancel);
        EXPECT_EQ(d.completed, 1) << mode;
        EXPECT_EQ(d.sources, std::vector<int>{source}) << mode;
        EXPECT_EQ(percent.load(), 100) << mode;
        EXPECT_TRUE(Exists(name)) << mode;
    }
}

// The disjoint warps without regions take the next frame in their order.
TEST_F(ViewShiftDriverTest, DisjointModesPickNeighbours) {
    // For output frames 10 to 12, mode 6 takes the frame after each and mode 7 the frame before.
    for (auto [mode, want] :
         {std::pair{6, std::vector<int>{11, 12, 13}}, std::pair{7, std::vector<int>{9, 10, 11}}}) {
        ViewShiftArgs a = FiveFrames();
        a.viewFrames[1] = 12;
        a.timeMode = mode;
        WatchedDriver d(app, a, (dir.path() + "/d" + std::to_string(mode) + "_1.bmp").c_str(), "");
        std::atomic<double> percent{0};
        std::atomic<int> cancel{0};
        d.Run(&percent, &cancel);
        EXPECT_EQ(d.completed, 1);
        EXPECT_EQ(d.sources, want) << mode;
    }
}

TEST_F(ViewShiftDriverTest, CancelInTheFirstFrameWritesOnlyIt) {
    ViewShiftArgs a = FiveFrames();
    WatchedDriver d(app, a, Out(1).c_str(), "");
    std::atomic<double> percent{0};
    std::atomic<int> cancel{0};
    d.cancel = &cancel;
    d.cancelAfterFirst = 1;
    d.Run(&percent, &cancel);
    // A cancelled run is not completed, yet the frame finished before the flag was seen stays on
    // disk.
    EXPECT_EQ(d.completed, 0);
    EXPECT_EQ(d.sources.size(), 1u);
    EXPECT_TRUE(Exists(Out(1)));
    EXPECT_FALSE(Exists(Out(2)));
}

TEST_F(ViewShiftDriverTest, TextureMapWithTwoMeshesStopsAfterTheFirstFrame) {
    // The fixture's quad is the first mesh, so this one breaks the rule of exactly one.
    Quad(0, 0, 20, 20, 8, "second");
    ViewShiftArgs a = FiveFrames();
    a.outType = 2;
    a.texWidth = 64;
    a.texHeight = 64;
    ViewShiftDriver d(app, a, Out(1).c_str(), "");
    EXPECT_EQ(d.RunUI(LiveWindow()), 0);
    EXPECT_EQ(std::string(static_cast<const char*>(d.shown)),
              "Must be exactly one mesh for texture map output.");
    // The message does not hold back the first frame's file; it ends the run after that frame.
    EXPECT_TRUE(Exists(Out(1)));
    EXPECT_FALSE(Exists(Out(2)));
}

// A folder that cannot be written, and settings no run can use, fail the
// run and say why instead of answering success over nothing written.
TEST_F(ViewShiftDriverTest, FailuresAreReported) {
    // A plain file standing where a folder is needed makes the path unwritable whatever the user's
    // permissions are.
    corvex::test::WriteFile(dir.path() + "/plain", "x");
    {
        ViewShiftArgs a = FiveFrames();
        const std::string out = dir.path() + "/plain/out0001.bmp";
        ViewShiftDriver d(app, a, out.c_str(), "");
        // The constructor accepts this path; the failure comes only when the frame is written. The
        // cases below already fail in the constructor.
        EXPECT_EQ(d.failed, 0);
        EXPECT_EQ(d.RunUI(LiveWindow()), 0);
        EXPECT_NE(std::string(static_cast<const char*>(d.shown)).find("Could not write " + out),
                  std::string::npos)
            << static_cast<const char*>(d.shown);
    }
    // Modes 8 and -2 lie just beyond 7 and -1, the outermost modes run by the tests above.
    struct Case {
        int timeMode;
        const char* name;
        const char* why;
    } cases[] = {
        {8, "/a0001.bmp", "ViewShift: there is no source mode 8."},
        {-2, "/a0001.bmp", "ViewShift: there is no source mode -2."},
        {0, "/a0001.xyz", "ViewShift: no image writer for the output file "},
        {0, "/a0001", "ViewShift: no image writer for the output file "},
    };
    for (const Case& c : cases) {
        ViewShiftArgs a = FiveFrames();
        a.timeMode = c.timeMode;
        ViewShiftDriver d(app, a, (dir.path() + c.name).c_str(), "");
        EXPECT_EQ(d.failed, 1) << c.name;
        EXPECT_EQ(d.RunUI(LiveWindow()), 0) << c.name;
        // A match at position 0 is a prefix test, since the writer messages go on after the text
        // listed here.
        EXPECT_EQ(std::string(static_cast<const char*>(d.shown)).rfind(c.why, 0), 0u)
            << static_cast<const char*>(d.shown);
        EXPECT_FALSE(Exists(dir.path() + c.name));
    }
    // A source camera that does not exist: nothing rendered, and not a success.
    ViewShiftArgs a = FiveFrames();
    a.srcCam = 987654321;
    ViewShiftDriver d(app, a, Out(1).c_str(), "");
    EXPECT_EQ(d.RunUI(LiveWindow()), 0);
    EXPECT_FALSE(Exists(Out(1)));
}

TEST_F(ViewShiftDriverTest, ThePhaseRunsTheDriver) {
    if (!corvex::test::PythonHas({"PIL"})) GTEST_SKIP() << "python3-pil missing";
    const int i = app->NewPhase(kViewShiftKind);
    ASSERT_GE(i, 0);
    std::unique_ptr<Phase> p(app->GetPhase(i));
    {
        // Undo is suspended only while the parameters are set; the scope must close before the run
        // so that the run's own step is recorded.
        UndoSuspender quiet(app);
        p->SetMainObj(cam);
        p->SetParO(9, cam);
        p->SetParS(0, Out(1).c_str());
        p->SetParI(1, 1);
        p->SetParI(2, 10);
        // Parameters 2 and 3 are the first and last output frame, 0 is the output name and 10 the
        // warp.
        p->SetParI(3, 14);
        p->SetParI(10, -1);
        p->SetParI(22, 0);
    }
    EXPECT_EQ(p->Run(), 1);
    for (int n = 1; n <= 5; n++) EXPECT_TRUE(Exists(Out(n))) << n;
    EXPECT_FALSE(Exists(Out(6)));
    EXPECT_EQ(SameAsSource(5, 10), 5);

    // An analysing warp keys the source frame of every output frame into
    // the phase, in one undo step named after it.
    {
        UndoSuspender quiet(app);
        p->SetParI(10, 4);
        p->SetParI(2, 12);
        p->SetParI(3, 13);
        p->SetParS(0, (dir.path() + "/walk.bmp").c_str());
    }
    // Fetched anew after the changes, so this object runs with the warp and frame limits just set.
    std::unique_ptr<Phase> again(app->GetPhase(i));
    EXPECT_EQ(again->RunMyself(), 1);
    // With two frames a name without digits is numbered from 1.
    EXPECT_TRUE(Exists(dir.path() + "/walk1.bmp"));
    RString name, step;
    app->GetPhaseName(i, name);
    ASSERT_EQ(app->UndoType(step, 0), 1);
    EXPECT_EQ(std::string(static_cast<const char*>(step)),
              "Ran ViewShift " + std::string(static_cast<const char*>(name)));
    for (int v : {12, 13}) {
        const double s = again->GetParA(15, v);
        EXPECT_GE(s, 0) << v;
        EXPECT_LE(s, 19) << v;
        // A value in range could be read without a key at that frame, so the key itself is checked
        // too.
        EXPECT_EQ(again->IsKeyParA(15, v), 1) << v;
    }
}

}  // namespace
