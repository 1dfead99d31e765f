// The grid rectifier's run end to end: a flat grid seen through a known
// distorting lens, put into named trackers, gives maps that send each grid
// node to its measured place and lay the grid out in square cells; the
// refusals, the paths scripts hand it, and cancelling.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/still_images.h"
#include "engine/lens/rectify.h"
#include "engine/lens/solver_lens_engine.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/cancellable_thing.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/pool_scope.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

constexpr double kRrNodePixels = 0.05;  // a node's place through the maps
constexpr double kRrSquare = 1e-3;      // cell width over height, minus 1
constexpr int kRrWidth = 240, kRrHeight = 135;
// 16-bit maps: a position to 1 / 65535 of the image.
const char* const kRrMaps = "$none;C";

// A float map read back from its file.
struct RrMap {
    int w = 0, h = 0;
    std::vector<FPixel> px;
    bool Read(const std::string& path) {
        ReaderControl rc;
        rc.depthCode = 3;
        ImgBuffer* img = GetStillImage(path.c_str(), rc);
        if (!img) return false;
        w = img->Wid();
        h = img->Hei();
        px.resize(size_t(w) * h);
        for (int y = 0; y < h; y++) img->GetPix(0, y, w, px.data() + size_t(y) * w);
        img->OptRelease();
        return true;
    }
    // The map's value at a continuous position in pixels from the top-left
    // edge: pixel centres hold the values, bilinear between them.
    FPixel At(double x, double y) const {
        const double fx = x - 0.5, fy = y - 0.5;
        const int x0 = std::max(0, std::min(w - 2, int(std::floor(fx))));
        const int y0 = std::max(0, std::min(h - 2, int(std::floor(fy))));
        const double ax = fx - x0, ay = fy - y0;
        auto p = [&](int i, int j) { return px[size_t(j) * w + i]; };
        FPixel r;
        auto mix = [&](float FPixel::*c) {
            return float((1 - ay) * ((1 - ax) * p(x0, y0).*c + ax * p(x0 + 1, y0).*c) +
                         ay * ((1 - ax) * p(x0, y0 + 1).*c + ax * p(x0 + 1, y0 + 1).*c));
        };
        r.r = mix(&FPixel::r);
        r.g = mix(&FPixel::g);
        r.b = mix(&FPixel::b);
        return r;
    }
};

// A canceller that asks to cancel once the undistort map is being written.
class RrCancelAfterUndistort : public CvxCancellableThing {
public:
    void SetMessage(const char* text) override {
        CvxCancellableThing::SetMessage(text);
        if (std::string(text) == "Writing undistort map") PleaseCancel(1);
    }
};

class RectifyRunTest : public corvex::test::FreshSceneTest {
protected:
    struct Node {
        int i, j;
        PoinT uv;  // distorted, normalised
    };
    // Nodes of a grid of square cells (0.2 of x across) in the undistorted
    // image, through a barrel lens, those on the image put into trackers
    // named by their cell.
    void PlaceGrid(double quadratic) {
        const double aspect = app->GetShotAspect(0);
        SolverLensModel m;
        m.distort = quadratic;
        const SolverLensEngine lens(m, aspect);
        const double F = 1 / std::tan(0.5236);
        for (int j = -6; j <= 6; j++)
            for (int i = -10; i <= 10; i++) {
                int ok = 0;
                const PoinT d = lens.LensApply(PoinT(i * 0.2 / aspect, j * 0.2), F, &ok);
                if (!ok || std::fabs(d.x) > 0.97 || std::fabs(d.y) > 0.97) continue;
                nodes.push_back({i, j, d});
                AddNode(i, j, d);
            }
    }
    void AddNode(int i, int j, const PoinT& uv) {
        const TkInt tk = corvex::test::AddTestTracker(*app, cam);
        char name[32];
        std::snprintf(name, sizeof name, "Grid%dx%d", i, j);
        app->SetTrackerName(tk, name);
        app->SetTrackerEnable(tk, 0, 1);
        app->SetTrackerHistory(tk, 0, TrackValid | TrackEnabled | TrackProcessed, uv, 0, 0);
    }
    // A small source keeps the maps quick to make.
    std::unique_ptr<Rectify> Small(CvxCancellableThing* canceller = nullptr) {
        auto r = std::make_unique<Rectify>(app, 0, canceller);
        r->sourceWidth = kRrWidth;
        r->sourceHeight = kRrHeight;
        r->outWidth = kRrWidth;
        r->outHeight = kRrHeight;
        return r;
    }
    std::vector<Node> nodes;
    corvex::test::TempDir dir;
    std::string und = dir.file("undistort.dpx"), red = dir.file("redistort.dpx");
};

TEST_F(RectifyRunTest, DistortedGridNodesLandOnSquareCells) {
    PlaceGrid(-0.06);
    ASSERT_GT(nodes.size(), 150u);
    corvex::test::PoolScope pool(4);
    auto r = Small();
    POINT size{0, 0};
    double plate = 0;
    RString text;
    ASSERT_EQ(r->Run(0, und.c_str(), red.c_str(), kRrMaps, size, plate, text), 1) << text;
    EXPECT_EQ(size.x, r->outWidth);
    EXPECT_EQ(size.y, r->outHeight);
    EXPECT_EQ(r->gridPoints.size(), nodes.size());
    const std::string t(text);
    EXPECT_EQ(t.rfind("Rectify Grid (", 0), 0u) << t;
    EXPECT_NE(t.find("Wrote undistort map to " + und + "\n"), std::string::npos) << t;
    EXPECT_NE(t.find("Wrote redistort map to " + red + "\n"), std::string::npos) << t;

    RrMap um, rm;
    ASSERT_TRUE(um.Read(und));
    ASSERT_TRUE(rm.Read(red));
    ASSERT_EQ(um.w, r->outWidth);
    ASSERT_EQ(um.h, r->outHeight);
    ASSERT_EQ(rm.w, kRrWidth);
    ASSERT_EQ(rm.h, kRrHeight);
    const double W = kRrWidth, H = kRrHeight;
    double worstUn = 0, worstRe = 0;
    for (const Node& n : nodes) {
        const PoinT o = r->GridToUnImage(PoinT(n.i, n.j));
        const PoinT src((n.uv.x + 1) / 2 * W, (n.uv.y + 1) / 2 * H);
        const FPixel u = um.At(o.x, o.y);
        worstUn = std::max(worstUn, std::hypot(u.r * W - src.x, (1 - u.g) * H - src.y));
        EXPECT_EQ(u.b, 0) << n.i << "x" << n.j;
        // The redistort map back, away from the grid's outer two rings.
        const RecT& b = r->gridBounds;
        if (n.i < b.left + 2 || n.i > b.right - 2 || n.j < b.top + 2 || n.j > b.bottom - 2) continue;
        const FPixel q = rm.At(src.x, src.y);
        worstRe = std::max(worstRe, std::hypot(q.r * um.w - o.x, (1 - q.g) * um.h - o.y));
    }
    EXPECT_LT(worstUn, kRrNodePixels);
    EXPECT_LT(worstRe, kRrNodePixels);
    // Square source pixels, square output pixels: a cell is as wide as high.
    EXPECT_NEAR(r->gridToOut[0] / r->gridToOut[1], 1, kRrSquare);
}

TEST_F(RectifyRunTest, RefusalsReturnTheirMessageAlone) {
    struct RrCase {
        int nodes;
        const char* options;
        const char* expect;
    };
    const RrCase cases[] = {
        {3, "", "Too few trackers to calibrate."},
        {30, "p q", "Bad character in argument string"},
        {30, "o", "You must set a Fixed Size Override for this option."},
        {30, "$../up.txt;F", "may not climb folders"},
        // A tilt correction asked for and failed: maps of the tilted grid would pass for corrected ones.
        {30, "$0;ST",
         "must be positive.\nCouldn't correct tilt.\nTilt correction failed: no maps were written."},
    };
    // Cases in ascending need of nodes: each adds the trackers it lacks.
    int placed = 0;
    for (const RrCase& c : cases) {
        SCOPED_TRACE(c.options);
        for (; placed < c.nodes; placed++)
            AddNode(placed % 6, placed / 6, PoinT(0.1 * (placed % 6) - 0.3, 0.1 * (placed / 6) - 0.2));
        auto r = Small();
        POINT size{0, 0};
        double plate = 0;
        RString text;
        EXPECT_EQ(r->Run(0, und.c_str(), red.c_str(), c.options, size, plate, text), 0);
        EXPECT_NE(std::string(text).find(c.expect), std::string::npos) << text;
        EXPECT_EQ(std::string(text).find("Rectify Grid"), std::string::npos) << text;
        EXPECT_TRUE(corvex::test::ReadFile(und).empty());
        EXPECT_TRUE(corvex::test::ReadFile(red).empty());
    }
}

TEST_F(RectifyRunTest, MapPathsAreCheckedBeforeAnyWork) {
    PlaceGrid(-0.06);
    struct RrPath {
        std::string undistort, redistort;
        const char* expect;
    };
    const RrPath cases[] = {
        {"", red, "No output file name given."},
        {dir.path() + "/../x/undistort.exr", red, "may not climb folders"},
        {und, dir.file("no/such/folder/redistort.exr"), "does not exist"},
        {und, dir.path() + "/", "names a folder"},
    };
    for (const RrPath& c : cases) {
        SCOPED_TRACE(c.undistort + " " + c.redistort);
        auto r = Small();
        POINT size{0, 0};
        double plate = 0;
        RString text;
        EXPECT_EQ(r->Run(0, c.undistort.c_str(), c.redistort.c_str(), "", size, plate, text), 0);
        EXPECT_NE(std::string(text).find(c.expect), std::string::npos) << text;
        EXPECT_TRUE(r->report.Len() == 0) << r->report;
        EXPECT_TRUE(corvex::test::ReadFile(und).empty());
    }
}

TEST_F(RectifyRunTest, CancelledRunFailsAndNamesOnlyWrittenMaps) {
    PlaceGrid(-0.06);
    {
        CvxCancellableThing cancel;
        cancel.PleaseCancel(1);
        auto r = Small(&cancel);
        POINT size{0, 0};
        double plate = 0;
        RString text;
        EXPECT_EQ(r->Run(0, und.c_str(), red.c_str(), kRrMaps, size, plate, text), 0);
        EXPECT_STREQ(text, "Rectify cancelled.\n");
        EXPECT_TRUE(corvex::test::ReadFile(und).empty());
        EXPECT_TRUE(corvex::test::ReadFile(red).empty());
    }
    {
        RrCancelAfterUndistort cancel;
        auto r = Small(&cancel);
        POINT size{0, 0};
        double plate = 0;
        RString text;
        EXPECT_EQ(r->Run(0, und.c_str(), red.c_str(), kRrMaps, size, plate, text), 0);
        EXPECT_EQ(std::string(text), "Rectify cancelled.\nWrote undistort map to " + und + "\n");
        EXPECT_FALSE(corvex::test::ReadFile(und).empty());
        EXPECT_TRUE(corvex::test::ReadFile(red).empty());
    }
}

// The shot binding's form: the size and plate width only when the run
// succeeded (a whole-size run is left to the tests above, which make small
// maps), the message always.
TEST_F(RectifyRunTest, ScriptEntryRepliesWithSizeAndPlate) {
    RectifyReply reply;
    EXPECT_EQ(ShotRectify(app, 7, 0, und.c_str(), red.c_str(), "", nullptr, reply), 0);
    EXPECT_STREQ(reply.message, "Rectify: no such shot.");
    EXPECT_EQ(ShotRectify(app, 0, 0, und.c_str(), red.c_str(), "", nullptr, reply), 0);
    EXPECT_STREQ(reply.message, "Too few trackers to calibrate.");
    EXPECT_EQ(reply.point.x, 0);
    EXPECT_EQ(reply.plateWidth, 0);

    // Bad options reach the reply as the run's text.
    EXPECT_EQ(ShotRectify(app, 0, 0, und.c_str(), red.c_str(), "?", nullptr, reply), 0);
    EXPECT_STREQ(reply.message, "Bad character in argument string");
}

}  // namespace
