// Applying a lens grid result to the shot, on hand-set frame records: the
// padding that centres the lens and the rescaled coefficients, the one- and
// two-pass fits of the prepared image, the check lines along the biggest
// complete block of cells, the preset file read back by the preset reader
// and an independent XML parser, and failed preset writes that leave the
// shot as it was.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/images/frame_desc.h"
#include "engine/images/img_buffer.h"
#include "engine/lens/cali_manager.h"
#include "engine/lens/cali_map.h"
#include "engine/lens/lens_grid.h"
#include "engine/lens/tests/lens_grid_shot_state.h"
#include "engine/lens/tests/rewritten_preset_reads.h"
#include "engine/platform/files.h"
#include "engine/platform/loggia.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/checkerboard.h"
#include "testsupport/recording_log.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

using corvex::test::PythonHas;
using corvex::test::ReadFile;
using corvex::test::RunCommand;
using corvex::test::TempDir;

namespace {

constexpr int kLgaStatus = TrackProcessed | TrackEnabled | TrackValid;

// The prepared frame of a shot, grey levels row by row.
std::vector<float> Prepared(CvxI* a, ShInt s) {
    std::vector<float> levels;
    ImgBuffer* img = a->BorrowImage(s, 0, 0);
    if (!img) return levels;
    std::vector<FPixel> row(size_t(img->Wid()));
    for (int y = 0; y < img->Hei(); y++) {
        img->GetPix(0, y, img->Wid(), row.data());
        for (const FPixel& p : row) levels.push_back(p.g);
    }
    img->OptRelease();
    return levels;
}

double WorstLevels(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size() || a.empty()) return HUGE_VAL;
    double worst = 0;
    for (size_t i = 0; i < a.size(); i++) worst = std::max(worst, std::fabs(double(a[i]) - b[i]) * 255);
    return worst;
}

// Everything of the shot that applying a result may change.
class LensGridApplyTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        shot = app->GetObjShot(cam);
        savedManager = cali_manager;
        cali_manager = new CaliManager;
    }
    void TearDown() override {
        grid.reset();
        delete cali_manager;
        cali_manager = savedManager;
        FreshSceneTest::TearDown();
    }

    // A pre-named grid of columns c0..c1 and rows r0..r1 on frame 0, laid
    // out evenly (cell (0, 0) at the image centre), but for the cells the
    // caller leaves out.
    void AddGrid(int c0, int c1, int r0, int r1, const std::vector<std::pair<int, int>>& missing = {}) {
        for (int r = r0; r <= r1; r++)
            for (int c = c0; c <= c1; c++) {
                bool skip = false;
                for (auto m : missing) skip = skip || (m.first == c && m.second == r);
                if (skip) continue;
                const TkInt t = app->NewTracker(cam);
                char name[32];
                std::snprintf(name, sizeof name, "%d,%d", c, r);
                app->SetTrackerName(t, name);
                app->SetTrackerEnable(t, 0, 1);
                app->SetTrackerHistory(t, 0, kLgaStatus, PoinT(c * 0.1, r * 0.15), 1.0, 0);
            }
    }
    // A grid object over the trackers, named, with one frame record holding
    // the lens centre (bx, by) in half image widths and heights.
    LensGrid& MakeGrid(double bx, double by, int writePreset = 0, int passMode = 1,
                       const std::string& path = "") {
        args.object = cam;
        args.writePreset = writePreset;
        args.passMode = passMode;
        args.presetTitle = "Grid \"lens\" & <test>";
        args.presetPath = path.c_str();
        grid = std::make_unique<LensGrid>(app, args);
        grid->AssignTrackerNames();
        grid->records.resize(1);
        LensGridFrame& r = grid->records[0];
        r.centreX = bx * grid->aspect;
        r.centreY = by;
        r.n2 = -0.04;
        r.n3 = 0.01;
        r.n4 = 0.002;
        r.n5 = -0.001;
        r.d2 = 0.03;
        r.d3 = 0.02;
        r.d4 = 0.01;
        r.d5 = 0.005;
        r.d6 = 0.001;
        grid->finalError = 0.125;
        return *grid;
    }
    // The user's preset folder, made on first use.
    static std::string Lenses() {
        const std::string lenses = corvex::test::UserFolder() + "/Lenses";
        std::filesystem::create_directories(lenses);
        return lenses;
    }
    ShInt shot = 0;
    LensGridArgs args;
    std::unique_ptr<LensGrid> grid;
    CaliManager* savedManager = nullptr;
};

TEST_F(LensGridApplyTest, PaddingCentresTheLensAndRescalesTheCoefficients) {
    struct Case {
        double bx, by;
        DRect pad;
        double g;
    } cases[] = {
        {0.1, -0.05, {0, 0.075, 0.1, 0.025}, 1.1},
        {0, 0, {0, 0, 0, 0}, 1},
        {-0.02, 0.06, {0.04, 0, 0.02, 0.06}, 1.06},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bx);
        AddGrid(-1, 1, -1, 1);
        LensGrid& g = MakeGrid(c.bx, c.by);
        const LensGridFrame before = g.records[0];
        ASSERT_EQ(g.ApplyToScene(), 1);
        DRect pad;
        app->GetShotPrePad(shot, pad);
        EXPECT_NEAR(pad.left, c.pad.left, 1e-12);
        EXPECT_NEAR(pad.top, c.pad.top, 1e-12);
        EXPECT_NEAR(pad.right, c.pad.right, 1e-12);
        EXPECT_NEAR(pad.bottom, c.pad.bottom, 1e-12);
        const LensGridFrame& r = g.records[0];
        const double k = c.g;
        EXPECT_NEAR(r.n2, before.n2 * k * k, 1e-15);
        EXPECT_NEAR(r.d2, before.d2 * k * k, 1e-15);
        EXPECT_NEAR(r.n3, before.n3 * std::pow(k, 3), 1e-15);
        EXPECT_NEAR(r.d3, before.d3 * std::pow(k, 3), 1e-15);
        EXPECT_NEAR(r.n4, before.n4 * std::pow(k, 4), 1e-15);
        EXPECT_NEAR(r.d4, before.d4 * std::pow(k, 4), 1e-15);
        EXPECT_NEAR(r.n5, before.n5 * std::pow(k, 5), 1e-15);
        EXPECT_NEAR(r.d5, before.d5 * std::pow(k, 5), 1e-15);
        EXPECT_NEAR(r.d6, before.d6 * std::pow(k, 6), 1e-15);
        // Without a preset the preprocessor carries the classic terms.
        EXPECT_DOUBLE_EQ(app->GetShotPreDistort(shot, 0), r.n2);
        EXPECT_DOUBLE_EQ(app->GetShotPreCubic(shot, 0), r.n3);
        EXPECT_EQ(app->GetShotPreInterp(shot), 1);
        TearDown();
        SetUp();
    }
}

TEST_F(LensGridApplyTest, OnePassZoomsUntilTheFrameIsCovered) {
    AddGrid(-1, 1, -1, 1);
    LensGrid& g = MakeGrid(0.04, 0.02);
    g.records[0].n2 = -0.08;  // barrel: the undistorted frame shows empty borders
    g.records[0].n3 = g.records[0].n4 = g.records[0].n5 = 0;
    g.records[0].d2 = g.records[0].d3 = g.records[0].d4 = g.records[0].d5 = g.records[0].d6 = 0;
    const double plate = app->GetShotBackPlateWidth(shot);
    ASSERT_EQ(g.ApplyToScene(), 1);
    const double zoom = app->GetGyroFixScale(shot, 0);
    EXPECT_GT(zoom, 1.0);
    EXPECT_NEAR(app->GetShotBackPlateWidth(shot), plate / zoom, 1e-9);
    EXPECT_EQ(app->GetGyroMode(shot) & 0x80, 0x80);
    EXPECT_EQ(app->GetGyroOutHRes(shot), g.width);
    EXPECT_EQ(app->GetGyroOutVRes(shot), g.height);
    EXPECT_DOUBLE_EQ(app->GetGyroOutAspect(shot), g.aspect);
    // After the zoom, image fills the whole prepared frame.
    const DRect f = g.FilledRect(shot, 0, 0);
    EXPECT_LE(f.left, -1 + 1e-3);
    EXPECT_LE(f.top, -1 + 1e-3);
    EXPECT_GE(f.right, 1 - 1e-3);
    EXPECT_GE(f.bottom, 1 - 1e-3);
    // ... and no more than that: the tightest side just reaches the edge.
    EXPECT_NEAR(std::min({-f.left, -f.top, f.right, f.bottom}), 1, 1e-6);
}

TEST_F(LensGridApplyTest, TwoPassPadsToSixteenPixelsAndCutsNothingOff) {
    AddGrid(-1, 1, -1, 1);
    LensGrid& g = MakeGrid(0.04, 0.02, 0, 2);
    LensGridFrame& r = g.records[0];
    r.n2 = 0.08;  // pincushion: corners reach out of the frame
    r.n3 = r.n4 = r.n5 = r.d2 = r.d3 = r.d4 = r.d5 = r.d6 = 0;
    const int W = g.width;
    ASSERT_EQ(g.ApplyToScene(), 1);
    DRect pad;
    app->GetShotPrePad(shot, pad);
    const long padded = W + std::lround(W * pad.left) + std::lround(W * pad.right);
    EXPECT_EQ(padded % 16, 0) << padded;
    EXPECT_GT(pad.left + pad.right, 0.04 + 16.0 / W);
    // The lens was rescaled by the padded width over the one of step one
    // (1.04 of the frame), and keyed again.
    const double J = double(padded) / std::lround(W * 1.04);
    EXPECT_NEAR(r.n2, 0.08 * 1.04 * 1.04 * J * J, 1e-3 * 0.08);
    EXPECT_DOUBLE_EQ(app->GetShotPreDistort(shot, 0), r.n2);
    // The whole image now lies inside the prepared frame.
    const DRect b = g.FilledRect(shot, 0, 1);
    EXPECT_GE(b.left, -1 - 1e-9);
    EXPECT_GE(b.top, -1 - 1e-9);
    EXPECT_LE(b.right, 1 + 1e-9);
    EXPECT_LE(b.bottom, 1 + 1e-9);
    // The grid read the shot's new image size.
    int w = 0, h = 0;
    app->GetDim(shot, w, h);
    EXPECT_EQ(g.width, w);
    EXPECT_EQ(g.height, h);
}

TEST_F(LensGridApplyTest, BiggestCompleteBlockAroundTheCentre) {
    struct Case {
        const char* what;
        int c0, c1, r0, r1;
        std::vector<std::pair<int, int>> missing;
        int found;
        RecT box;
    } cases[] = {
        {"complete grid", -2, 3, -1, 2, {}, 1, {-2, -1, 3, 2}},
        {"a hole between the end rows does not break it", -2, 2, -1, 1, {{-2, 0}}, 1, {-2, -1, 2, 1}},
        {"a hole in an end row shrinks it", -2, 2, -1, 1, {{-2, -1}}, 1, {-1, -1, 2, 1}},
        {"a missing top row is skipped over", -1, 1, -2, 1, {{0, -1}}, 1, {-1, -2, 1, 1}},
        {"no column 0 or below", 1, 3, -1, 1, {}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AddGrid(c.c0, c.c1, c.r0, c.r1, c.missing);
        LensGrid& g = MakeGrid(0, 0);
        RecT box;
        EXPECT_EQ(g.BiggestBox(box), c.found);
        if (c.found) {
            EXPECT_EQ(box.left, c.box.left);
            EXPECT_EQ(box.top, c.box.top);
            EXPECT_EQ(box.right, c.box.right);
            EXPECT_EQ(box.bottom, c.box.bottom);
        }
        TearDown();
        SetUp();
    }
}

TEST_F(LensGridApplyTest, CheckLinesRunAlongTheBlockEdges) {
    AddGrid(-2, 2, -1, 1);
    LensGrid& g = MakeGrid(0, 0);
    ASSERT_EQ(g.ApplyToScene(), 1);
    ASSERT_EQ(app->NCheck(cam), 4);
    EXPECT_EQ(app->GetCheckFrame(cam), 0);
    // Left, right, top, bottom, between the corner trackers as re-mapped
    // through the new preparation.
    auto at = [&](int c, int r) {
        for (const LensGridTracker& e : g.trackers)
            if (e.column == c && e.row == r) return app->GetTrackerPos(e.tracker, 0, 0);
        return PoinT(99, 99);
    };
    const PoinT ends[4][2] = {
        {at(-2, -1), at(-2, 1)}, {at(2, -1), at(2, 1)}, {at(-2, -1), at(2, -1)}, {at(-2, 1), at(2, 1)}};
    // The lens moved them off their even layout.
    EXPECT_GT(std::fabs(ends[0][0].x + 0.2), 1e-3);
    for (int l = 0; l < 4; l++) {
        PoinT a, b;
        app->GetCheckEnd(cam, l, 0, a);
        app->GetCheckEnd(cam, l, 1, b);
        EXPECT_NEAR(a.x, ends[l][0].x, 1e-6) << l;
        EXPECT_NEAR(a.y, ends[l][0].y, 1e-6) << l;
        EXPECT_NEAR(b.x, ends[l][1].x, 1e-6) << l;
        EXPECT_NEAR(b.y, ends[l][1].y, 1e-6) << l;
    }
    // A missing corner of the block: the line from it is not drawn.
    const int before = app->NCheck(cam);
    g.CkLin(-2, -1, 7, 7, 0);
    EXPECT_EQ(app->NCheck(cam), before);
}

TEST_F(LensGridApplyTest, APresetReadsBackThroughThePresetReader) {
    TempDir dir;
    const std::string path = Lenses() + "/grid.lni";
    AddGrid(-1, 1, -1, 1);
    LensGrid& g = MakeGrid(0.1, -0.05, 1, 1, path);
    LensGridFrame& r = g.records[0];
    // A curve that turns back inside the table's range: 1 - 0.1 r^2 peaks at
    // r = sqrt(1 / 0.3) before the rescale by 1.1.
    r.n2 = -0.1;
    r.n3 = r.n4 = r.n5 = r.d2 = r.d3 = r.d4 = r.d5 = r.d6 = 0;
    const double distortBefore = app->GetShotPreDistort(shot, 0);
    ASSERT_EQ(g.ApplyToScene(), 1);
    EXPECT_NEAR(r.n2, -0.121, 1e-12);
    // With a preset the preprocessor uses it by name, not the classic term.
    EXPECT_EQ(app->GetShotPreDistort(shot, 0), distortBefore);
    // The shot names the preset by its name in the preset folder, under
    // which the manager lists the file and the preprocessor finds it.
    RString name;
    app->GetShotPreLensName(shot, name);
    EXPECT_STREQ(name, "grid.lni");
    RString listed;
    EXPECT_EQ(cali_manager->GetPresetFile(name, listed), 1);
    EXPECT_STREQ(listed, ResolvedPath(path.c_str()));
    {
        FrameDesc fd(*app, shot, 0, kFrameDescFull);
        ASSERT_NE(fd.lensMap, nullptr);
        EXPECT_STREQ(fd.lensMap->path, ResolvedPath(path.c_str()));
    }

    CaliMap* m = CaliManager::ReadXMLCaliMap(path.c_str());
    ASSERT_NE(m, nullptr);
    m->AddRef();
    EXPECT_STREQ(m->name, args.presetTitle);
    const double peak = std::sqrt(1 / (3 * 0.121));
    ASSERT_GT(m->apply.Count(), 10);
    EXPECT_EQ(m->apply.x[0], 0);
    // The last sample is the last before the curve turns back.
    const double last = m->apply.x.back(), next = last + 0.01;
    EXPECT_GT(last, peak - 0.011);
    EXPECT_LT(next * (1 - 0.121 * next * next), last * (1 - 0.121 * last * last));
    for (int i = 0; i < m->apply.Count(); i++) {
        const double rin = m->apply.x[size_t(i)];
        EXPECT_NEAR(m->apply.y[size_t(i)], rin * (1 - 0.121 * rin * rin), 1e-5 * (1 + rin)) << rin;
        if (i > 0) {
            EXPECT_GE(m->apply.y[size_t(i)], m->apply.y[size_t(i) - 1]);
        }
    }
    m->Release();

    const std::string text = ReadFile(path);
    EXPECT_EQ(text.rfind("<Lens title=\"Grid &quot;lens&quot; &amp; &lt;test&gt;\">\n <Info>\n"
                         "  <creator>Corvex Lens Grid Analysis Tool</creator>\n  <n2>-0.121</n2>\n",
                         0),
              0u)
        << text.substr(0, 300);
    EXPECT_NE(text.find("  <quadratic>-0.121</quadratic>\n  <cubic>0</cubic>\n"
                        "  <padding>0.0000 1 0.1000 0.0750 1 0.0250</padding>\n  <scale>"),
              std::string::npos);
    EXPECT_NE(text.find("  <u0>0.1</u0>\n  <v0>-0.05</v0>\n  <rms>0.125</rms>\n"), std::string::npos);

    // An independent parser: well-formed, the title unescaped, the plot
    // lines r, rout, f and the step of f.
    if (!PythonHas({"xml.etree.ElementTree"})) GTEST_SKIP() << "no python3";
    const std::string script = dir.file("check.py");
    corvex::test::WriteFile(script,
                            "import sys, xml.etree.ElementTree as ET\n"
                            "root = ET.parse(sys.argv[1]).getroot()\n"
                            "assert root.tag == 'Lens' and root.get('title') == 'Grid \"lens\" & <test>'\n"
                            "assert root.find('SETTINGS/lens') is None\n"
                            "prev = 1.0\n"
                            "rows = [list(map(float, c.text.split())) for c in root.find('PlotData')]\n"
                            "assert len(rows) > 10\n"
                            "for r, rout, f, step in rows:\n"
                            "    ff = 1 - 0.121 * r * r\n"
                            "    assert abs(rout - r * ff) < 1e-5 and abs(f - ff) < 1e-5, (r, rout, f)\n"
                            "    assert abs(step - (f - prev)) < 1e-5\n"
                            "    prev = f\n");
    EXPECT_EQ(RunCommand("/usr/bin/python3 '" + script + "' '" + path + "' 2>&1"), 0);
}

TEST_F(LensGridApplyTest, QuarticPresetNamesItselfInTheSettings) {
    const std::string path = Lenses() + "/q.lni";
    AddGrid(-1, 1, -1, 1);
    args.quartic = 1;
    LensGrid& g = MakeGrid(0, 0, 1, 1, path);
    ASSERT_EQ(g.ApplyToScene(), 1);
    const std::string text = ReadFile(path);
    EXPECT_NE(text.find(" <SETTINGS>\n  <lens>Grid &quot;lens&quot; &amp; &lt;test&gt;</lens>\n  <padding>"),
              std::string::npos);
    EXPECT_EQ(text.find("<quadratic>"), std::string::npos);
}

TEST_F(LensGridApplyTest, TwoPassWritesThePresetTwiceAndTheSecondRemains) {
    const std::string path = Lenses() + "/two.lni";
    AddGrid(-1, 1, -1, 1);
    LensGrid& g = MakeGrid(0.1, -0.05, 1, 2, path);
    ASSERT_EQ(g.ApplyToScene(), 1);
    DRect pad;
    app->GetShotPrePad(shot, pad);
    // Wider than the centring padding of the first write.
    EXPECT_GT(pad.right, 0.1);
    char line[128];
    std::snprintf(line, sizeof line, "  <padding>%.4lf 1 %.4lf %.4lf 1 %.4lf</padding>\n", pad.left,
                  pad.right, pad.top, pad.bottom);
    const std::string text = ReadFile(path);
    EXPECT_NE(text.find(line), std::string::npos) << text;
    char n2[64];
    std::snprintf(n2, sizeof n2, "  <n2>%lg</n2>\n", g.records[0].n2);
    EXPECT_NE(text.find(n2), std::string::npos);
}

// Another engine process reads the grid's preset while it is rewritten:
// every read finds the whole preset, never an empty or cut file.
TEST_F(LensGridApplyTest, AnotherProcessReadingDuringRewritesFindsThePresetWhole) {
    const std::string path = Lenses() + "/busy.lni";
    AddGrid(-1, 1, -1, 1);
    LensGrid& g = MakeGrid(0.1, -0.05, 1, 1, path);
    ASSERT_EQ(g.WriteLNI(path.c_str(), "busy"), 1);
    CaliMap* first = CaliManager::ReadXMLCaliMap(path.c_str());
    ASSERT_NE(first, nullptr);
    const int samples = first->apply.Count();
    first->AddRef();
    first->Release();
    const PresetReads r =
        ReadWhileAChildRewrites(path, samples, 100, [&] { return g.WriteLNI(path.c_str(), "busy") == 1; });
    ASSERT_TRUE(r.childOk()) << r.status;
    EXPECT_GT(r.reads, 0);
    EXPECT_EQ(r.bad, 0) << "of " << r.reads << " reads";
}

// A preset that cannot be written: the result is refused and the shot keeps
// its padding, distortion, preset name and stabiliser; the lens keeps its
// unpadded coefficients.
TEST_F(LensGridApplyTest, AFailedPresetWriteLeavesTheShotAsItWas) {
    TempDir dir;
    struct Case {
        const char* what;
        std::string path;
        int passMode;
    } cases[] = {
        {"missing folder", dir.file("none/grid.lni"), 1},
        // Written, but where a scene naming it would not find it again.
        {"outside the preset folders", dir.file("grid.lni"), 1},
        {"climbs folders", dir.file("../grid.lni"), 1},
        {"empty path", "", 2},
        {"device full, one pass", "/dev/full", 1},
        {"device full, two passes", "/dev/full", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AddGrid(-1, 1, -1, 1);
        LensGrid& g = MakeGrid(0.1, -0.05, 1, c.passMode, c.path);
        // After the grid read the shot: a shot naming a preset that is
        // nowhere looks for it on every reload.
        app->SetShotPreDistort(shot, 0, 0.012);
        app->SetShotPreLensName(shot, RString("before"));
        const LensGridShotState before = LensGridShotNow(app, shot, cam);
        const LensGridFrame lens = g.records[0];
        EXPECT_EQ(g.ApplyToScene(), 0);
        EXPECT_GT(g.message.Len(), 0);
        ExpectSameShot(LensGridShotNow(app, shot, cam), before);
        EXPECT_EQ(g.records[0].n2, lens.n2);
        EXPECT_EQ(app->NCheck(cam), 0);
        TearDown();
        SetUp();
    }
}

TEST_F(LensGridApplyTest, TwoPassReportsAFailedSecondWrite) {
    AddGrid(-1, 1, -1, 1);
    LensGrid& g = MakeGrid(0.1, -0.05, 1, 2, "/dev/full");
    EXPECT_EQ(g.TwoPass(), 0);
    g.writePresetFlag = 0;
    EXPECT_EQ(g.TwoPass(), 1);
}

// A lens written as a preset and the same lens keyed on the shot prepare
// the same frame, also once the scene is saved and reopened in a new scene
// with a fresh preset list (as after a restart).
TEST_F(LensGridApplyTest, AWrittenPresetReopenedPreparesTheFrameAsTheLensItWasWrittenFrom) {
    TempDir dir;
    std::vector<corvex::shotkit::CheckerboardOptions> views(1);
    views[0].width = 480, views[0].height = 270, views[0].cellPixels = 30;
    views[0].distort = 0;
    std::vector<corvex::shotkit::CheckerboardFrame> truth;
    std::string error;
    std::vector<float> keyed, written, reopened;
    for (int write = 0; write < 2; write++) {
        SCOPED_TRACE(write ? "written as a preset" : "keyed on the shot");
        TearDown();
        SetUp();
        ASSERT_EQ(corvex::shotkit::AttachCheckerboardShot(*app, 0, views, dir.path(), truth, &error), 1)
            << error;
        AddGrid(-1, 1, -1, 1);
        const std::string path = Lenses() + "/reopened.lni";
        LensGrid& g = MakeGrid(0.1, -0.05, write, 1, path);
        // The lens of a run without the quartic setting.
        LensGridFrame& r = g.records[0];
        r.n2 = -0.08;
        r.n3 = 0.02;
        r.n4 = r.n5 = r.d2 = r.d3 = r.d4 = r.d5 = r.d6 = 0;
        ASSERT_EQ(g.ApplyToScene(), 1) << g.message;
        if (!write) {
            keyed = Prepared(app, shot);
            continue;
        }
        written = Prepared(app, shot);
        const std::string scene = dir.file("lens.cxi");
        ASSERT_EQ(app->Save(scene.c_str()), 1);
        delete cali_manager;
        cali_manager = new CaliManager;
        CvxI other(1);
        ASSERT_EQ(other.Load(scene.c_str()), 1);
        other.ReloadShots();
        RString name;
        other.GetShotPreLensName(0, name);
        // Named by its name in the preset folder, not where this user keeps it.
        EXPECT_STREQ(name, "reopened.lni");
        EXPECT_EQ(other.GetShotPreDistort(0, 0), 0);
        reopened = Prepared(&other, 0);
    }
    ASSERT_EQ(keyed.size(), size_t(480 * 270));
    EXPECT_EQ(reopened, written);
    ASSERT_EQ(written.size(), keyed.size());
    // The preset is the lens sampled every 0.01 of radius and splined (the
    // maps agree within 1e-5 half heights): a level or two at the board's
    // sharpest edges.
    double worst = 0, sum = 0;
    int over = 0;
    for (size_t i = 0; i < keyed.size(); i++) {
        const double d = std::fabs(double(keyed[i]) - written[i]);
        worst = std::max(worst, d);
        sum += d;
        over += d > 0.5 / 255;
    }
    EXPECT_LE(worst, 4.0 / 255) << worst * 255;
    EXPECT_LE(sum / keyed.size(), 0.02 / 255) << sum / keyed.size() * 255;
    EXPECT_LT(over, int(keyed.size() / 200)) << over;
}

// A scene opened by another user whose preset folder holds the same preset
// file prepares the same frame; an older scene naming the preset by the
// absolute path of a folder that is gone finds it the same way. With the
// file gone, the open says so, and the shot is prepared as it was before
// the lens was applied: neither the padding nor the zoom of the lens stays.
TEST_F(LensGridApplyTest, APresetMovesWithTheSceneAndAMissingOneIsSetAside) {
    TempDir dir;
    std::vector<corvex::shotkit::CheckerboardOptions> views(1);
    views[0].width = 480, views[0].height = 270, views[0].cellPixels = 30;
    views[0].distort = 0;
    std::vector<corvex::shotkit::CheckerboardFrame> truth;
    std::string error;
    ASSERT_EQ(corvex::shotkit::AttachCheckerboardShot(*app, 0, views, dir.path(), truth, &error), 1) << error;
    const std::vector<float> plain = Prepared(app, shot);
    ASSERT_EQ(plain.size(), size_t(480 * 270));
    AddGrid(-1, 1, -1, 1);
    const std::string path = Lenses() + "/moving.lni";
    LensGrid& g = MakeGrid(0.1, -0.05, 1, 1, path);
    LensGridFrame& r = g.records[0];
    r.n2 = -0.08;
    r.n3 = 0.02;
    r.n4 = r.n5 = r.d2 = r.d3 = r.d4 = r.d5 = r.d6 = 0;
    ASSERT_EQ(g.ApplyToScene(), 1) << g.message;
    const std::vector<float> written = Prepared(app, shot);
    ASSERT_GT(WorstLevels(plain, written), 50);
    const std::string scene = dir.file("moving.cxi");
    ASSERT_EQ(app->Save(scene.c_str()), 1);
    // An older scene: the preset by the absolute path of a user folder that is gone.
    app->SetShotPreLensName(shot, RString("/gone/corvex-user/Lenses/moving.lni"));
    const std::string older = dir.file("older.cxi");
    ASSERT_EQ(app->Save(older.c_str()), 1);

    // Another user: the same preset in their own folder, none in the first.
    TempDir otherUser;
    std::filesystem::create_directories(otherUser.file("Lenses"));
    std::filesystem::copy_file(path, otherUser.file("Lenses/moving.lni"));
    std::filesystem::remove(path);
    const std::string savedUser = corvex::test::UserFolder();
    const char* savedHome = home_app_dir;
    setenv("CORVEX_USER_FOLDER", otherUser.path().c_str(), 1);
    home_app_dir = nullptr;
    struct Open {
        const char* what;
        std::string file;
        bool present;
    } opens[] = {
        {"the scene", scene, true},
        {"the older scene", older, true},
        {"the scene, its preset gone", scene, false},
    };
    for (const Open& o : opens) {
        SCOPED_TRACE(o.what);
        if (!o.present) std::filesystem::remove(otherUser.file("Lenses/moving.lni"));
        delete cali_manager;
        cali_manager = new CaliManager;
        corvex::test::RecordingLog log;
        Loggia* savedLog = loggia;
        loggia = &log;
        CvxI other(1);
        const int opened = other.PerformOpen(o.file.c_str(), 0);
        loggia = savedLog;
        ASSERT_EQ(opened, 1);
        other.ReloadShots();
        RString name;
        other.GetShotPreLensName(0, name);
        DRect pad;
        other.GetShotPrePad(0, pad);
        const std::vector<float> frame = Prepared(&other, 0);
        if (o.present) {
            EXPECT_STREQ(name, "moving.lni");
            EXPECT_EQ(frame, written) << WorstLevels(frame, written);
            EXPECT_FALSE(log.Shows("lens preset")) << log.shown.front();
            continue;
        }
        EXPECT_TRUE(log.Shows("its lens preset moving.lni cannot be found in the preset folders ("))
            << (log.shown.empty() ? "nothing logged" : log.shown.back());
        EXPECT_TRUE(log.Shows("the shot is prepared without it, its padding and its zoom."));
        EXPECT_STREQ(name, "");
        EXPECT_EQ(pad.left, 0);
        EXPECT_EQ(pad.right, 0);
        EXPECT_EQ(other.GetGyroFixScale(0, 0), 1);
        // The frame of the shot before the lens, up to the resampling the
        // one-pass fit switched on, at the same size.
        EXPECT_LE(WorstLevels(frame, plain), 1.0);
    }
    setenv("CORVEX_USER_FOLDER", savedUser.c_str(), 1);
    home_app_dir = savedHome;
}

}  // namespace
