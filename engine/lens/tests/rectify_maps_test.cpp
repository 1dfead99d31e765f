// The grid rectifier's maps: on a grid seen through a known lens the
// undistort map sends every node to its measurement and the redistort map
// puts the nodes on a square lattice; the pixel table of both maps (alpha,
// fill, clamp); thread-count independence; progress and cancelling; refused
// paths and failed writes; the files as numpy and ImageMagick read them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/lens/rectify.h"
#include "engine/lens/solver_lens_engine.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/cancellable_thing.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/pool_scope.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::TempDir;

// A float DPX map as the writer lays it out: magic, data offset, size,
// descriptor 50 (RGB) or 51 (RGBA), then 32-bit floats in the file's order.
struct RmpMap {
    int w = 0, h = 0, c = 0;
    size_t dataOffset = 0;
    std::vector<float> v;
    float At(int x, int y, int k) const {
        return v[(size_t(y) * size_t(w) + size_t(x)) * size_t(c) + size_t(k)];
    }
    // Bilinear sample of channel k at pixel-index coordinates (centres on integers).
    double Sample(double fx, double fy, int k) const {
        const int x0 = std::min(std::max(int(std::floor(fx)), 0), w - 2);
        const int y0 = std::min(std::max(int(std::floor(fy)), 0), h - 2);
        const double tx = fx - x0, ty = fy - y0;
        return (1 - ty) * ((1 - tx) * At(x0, y0, k) + tx * At(x0 + 1, y0, k)) +
               ty * ((1 - tx) * At(x0, y0 + 1, k) + tx * At(x0 + 1, y0 + 1, k));
    }
};

uint32_t RmpU32(const std::string& b, size_t at, bool big) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
    return big ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
               : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
}

bool RmpRead(const std::string& path, RmpMap& m) {
    const std::string b = corvex::test::ReadFile(path);
    if (b.size() < 2048) return false;
    const bool big = b.compare(0, 4, "SDPX") == 0;
    if (!big && b.compare(0, 4, "XPDS") != 0) return false;
    m.dataOffset = RmpU32(b, 4, big);
    m.w = int(RmpU32(b, 772, big));
    m.h = int(RmpU32(b, 776, big));
    m.c = static_cast<unsigned char>(b[800]) == 51 ? 4 : 3;
    const size_t n = size_t(m.w) * size_t(m.h) * size_t(m.c);
    if (b.size() < m.dataOffset + 4 * n) return false;
    m.v.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t u = RmpU32(b, m.dataOffset + 4 * i, big);
        std::memcpy(&m.v[i], &u, 4);
    }
    return true;
}

// The pixel data of a written map (its header holds the time of writing).
std::string RmpPixels(const std::string& path) {
    RmpMap m;
    if (!RmpRead(path, m)) return {};
    return corvex::test::ReadFile(path).substr(m.dataOffset);
}

bool RmpReports(const Rectify& r, const char* text) {
    return std::string(r.report).find(text) != std::string::npos;
}

// A progress object that keeps every percentage it is shown.
class RmpProgress : public CvxCancellableThing {
public:
    void SetPercent(double p) override {
        std::lock_guard<std::mutex> hold(lock);
        shown.push_back(p);
        CvxCancellableThing::SetPercent(p);
    }
    std::mutex lock;
    std::vector<double> shown;
};

// ---- A grid through a known lens ----

constexpr int kRmpW = 160, kRmpH = 90, kRmpFrame = 1;
constexpr double kRmpCell = 0.125;  // 10 source pixels in u, and in v times the aspect

class RectifyLensGridTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        using namespace corvex::shotkit;
        ShotKitOptions o;
        o.seed = 5;
        o.cameras[0].width = kRmpW;
        o.cameras[0].last = 1;
        o.cameras[0].path.kind = PathKind::Pan;
        o.cameras[0].lens.distort = -0.06;
        o.points.count = 4;
        std::string err;
        ASSERT_EQ(BuildSyntheticShot(*app, o, truth, &err), 1) << err;
        FootageOptions fo;
        fo.width = kRmpW;
        fo.height = kRmpH;
        fo.folder = footageDir.path();
        ASSERT_EQ(RenderFootage(truth, fo, footage, &err), 1) << err;
        ASSERT_EQ(AttachFootage(*app, truth, fo, footage, &err), 1) << err;
        shot = truth.cameras[0].shot;
        cam = truth.cameras[0].object;
        ASSERT_EQ(app->GetRawWidth(shot), kRmpW);
        const double aspect = app->GetShotAspect(shot);
        SolverLensModel model;
        app->GetObjLensModel(cam, kRmpFrame, model);
        SolverLensEngine lens(model, aspect);
        const double F = 1 / std::tan(o.cameras[0].lens.fovDeg * 0.017453292519943295 / 2);
        // Columns -7..7, rows -3..4; the image centre lies at grid (0, 0.5),
        // so the re-centred extent is 16 x 9 cells, the source's own aspect.
        for (int j = -3; j <= 4; ++j) {
            for (int i = -7; i <= 7; ++i) {
                const PoinT u(i * kRmpCell, (j - 0.5) * kRmpCell * aspect);
                int ok = 0;
                const PoinT d = lens.LensApply(u, F, &ok);
                ASSERT_EQ(ok, 1);
                ASSERT_LT(std::fabs(d.x), 1);
                ASSERT_LT(std::fabs(d.y), 1);
                const TkInt t = corvex::test::AddTestTracker(*app, cam);
                app->SetTrackerName(t, ("Grid" + std::to_string(i) + "x" + std::to_string(j)).c_str());
                app->SetTrackerEnable(t, 0, 1);
                app->SetTrackerHistory(t, kRmpFrame, TrackValid, d, 1.0, 0);
                PoinT stored;
                double fom = 0;
                app->GetTrackerHistory(t, kRmpFrame, stored, fom, 0);
                nodes.push_back({i, j, {(stored.x + 1) / 2 * kRmpW, (stored.y + 1) / 2 * kRmpH}});
            }
        }
    }
    // A planned rectifier over the grid trackers.
    std::unique_ptr<Rectify> Planned(CvxCancellableThing* cancel = nullptr) {
        auto r = std::make_unique<Rectify>(app, shot, cancel);
        r->frame = kRmpFrame;
        // Keeps the writer from packing a map without alpha into 10 bits.
        r->compression = "none";
        EXPECT_EQ(r->GetTrackers(), int(nodes.size()));
        RString text;
        EXPECT_EQ(r->PlanDimensions(text), 1) << text;
        r->ComputeBackPlate();
        return r;
    }
    struct Node {
        int i, j;
        PoinT px;  // measured source pixel (edge-based, as the maps count)
    };
    corvex::shotkit::ShotTruth truth;
    corvex::shotkit::RenderedFootage footage;
    TempDir footageDir, dir;
    ShInt shot = 0;
    std::vector<Node> nodes;
};

TEST_F(RectifyLensGridTest, UndistortMapSendsEachNodeToItsMeasureAndCellsAreSquare) {
    auto r = Planned();
    EXPECT_EQ(r->outWidth, 184);
    EXPECT_EQ(r->outHeight, 107);
    // Square cells: output pixels a cell across and down (times the output
    // pixel aspect).
    EXPECT_NEAR(r->gridToOut[0] / (r->gridToOut[1] * r->outPixAspect), 1, 0.001);
    const std::string path = dir.file("undistort.dpx");
    ASSERT_EQ(r->GenerateUndistort(path.c_str()), 1);
    EXPECT_TRUE(RmpReports(*r, ("Wrote undistort map to " + path + "\n").c_str()));
    RmpMap m;
    ASSERT_TRUE(RmpRead(path, m));
    ASSERT_EQ(m.w, r->outWidth);
    ASSERT_EQ(m.h, r->outHeight);
    ASSERT_EQ(m.c, 3);
    double worst = 0;
    for (const Node& n : nodes) {
        const PoinT o = r->GridToUnImage(PoinT(n.i, n.j));
        const double sx = m.Sample(o.x - 0.5, o.y - 0.5, 0) * kRmpW;
        const double sy = (1 - m.Sample(o.x - 0.5, o.y - 0.5, 1)) * kRmpH;
        worst = std::max(worst, std::hypot(sx - n.px.x, sy - n.px.y));
        EXPECT_EQ(m.At(int(o.x), int(o.y), 2), 0.0f);  // inside the source and the grid
    }
    EXPECT_LT(worst, 0.05);  // source pixels
}

TEST_F(RectifyLensGridTest, RedistortMapPutsTheNodesOnASquareLattice) {
    auto r = Planned();
    const std::string path = dir.file("redistort.dpx");
    ASSERT_EQ(r->GenerateRedistort(path.c_str()), 1);
    RmpMap m;
    ASSERT_TRUE(RmpRead(path, m));
    ASSERT_EQ(m.w, kRmpW);
    ASSERT_EQ(m.h, kRmpH);
    std::vector<PoinT> q;
    double worst = 0;
    for (const Node& n : nodes) {
        const PoinT p(m.Sample(n.px.x - 0.5, n.px.y - 0.5, 0) * r->outWidth,
                      (1 - m.Sample(n.px.x - 0.5, n.px.y - 0.5, 1)) * r->outHeight);
        q.push_back(p);
        const PoinT want = r->GridToUnImage(PoinT(n.i, n.j));
        worst = std::max(worst, std::hypot(p.x - want.x, p.y - want.y));
    }
    EXPECT_LT(worst, 0.05);  // output pixels
    // Spacing across and down from the nodes' neighbours; rows and columns
    // straight.
    double across = 0, down = 0;
    int na = 0, nd = 0;
    double bendRow = 0, bendColumn = 0;
    const int columns = 15;
    for (size_t k = 0; k < nodes.size(); ++k) {
        if (nodes[k].i < 7) {
            across += q[k + 1].x - q[k].x;
            bendRow = std::max(bendRow, std::fabs(q[k + 1].y - q[k].y));
            ++na;
        }
        if (nodes[k].j < 4) {
            down += q[k + columns].y - q[k].y;
            bendColumn = std::max(bendColumn, std::fabs(q[k + columns].x - q[k].x));
            ++nd;
        }
    }
    across /= na;
    down /= nd;
    EXPECT_NEAR(across / (down * r->outPixAspect), 1, 0.001);
    EXPECT_LT(bendRow, 0.05);
    EXPECT_LT(bendColumn, 0.05);
}

TEST_F(RectifyLensGridTest, MapsAreTheSameOnAnyThreadCount) {
    std::string un[2], re[2];
    const int counts[2] = {0, 8};
    for (int k = 0; k < 2; ++k) {
        corvex::test::PoolScope pool(counts[k]);
        auto r = Planned();
        r->writeAlpha = 1;
        const std::string u = dir.file(std::to_string(k) + "u.dpx");
        const std::string d = dir.file(std::to_string(k) + "r.dpx");
        ASSERT_EQ(r->GenerateUndistort(u.c_str()), 1);
        ASSERT_EQ(r->GenerateRedistort(d.c_str()), 1);
        un[k] = RmpPixels(u);
        re[k] = RmpPixels(d);
        ASSERT_FALSE(un[k].empty());
        ASSERT_FALSE(re[k].empty());
    }
    EXPECT_TRUE(un[0] == un[1]);
    EXPECT_TRUE(re[0] == re[1]);
}

// The shot binding's entry on a shot small enough to map: a run that
// succeeds replies with the planned size and plate width.
TEST_F(RectifyLensGridTest, ScriptEntryRepliesWithThePlannedSizeAndPlate) {
    auto planned = Planned();
    RectifyReply reply;
    const std::string u = dir.file("u.dpx"), d = dir.file("r.dpx");
    ASSERT_EQ(ShotRectify(app, shot, kRmpFrame, u.c_str(), d.c_str(), "$none;C", nullptr, reply), 1)
        << reply.message;
    EXPECT_EQ(reply.point.x, planned->outWidth);
    EXPECT_EQ(reply.point.y, planned->outHeight);
    EXPECT_DOUBLE_EQ(reply.plateWidth, planned->outPlateWidth);
    EXPECT_NE(planned->outPlateWidth, 999);
    EXPECT_EQ(std::string(reply.message).rfind("Rectify Grid (", 0), 0u) << reply.message;
}

// numpy decodes the float DPX as the tests do; ImageMagick recognises its size.
TEST_F(RectifyLensGridTest, WrittenMapsReadTheSameByNumpyAndImageMagick) {
    auto r = Planned();
    r->writeAlpha = 1;
    const std::string u = dir.file("u.dpx"), d = dir.file("r.dpx");
    ASSERT_EQ(r->GenerateUndistort(u.c_str()), 1);
    ASSERT_EQ(r->GenerateRedistort(d.c_str()), 1);
    for (const std::string& path : {u, d}) {
        RmpMap m;
        ASSERT_TRUE(RmpRead(path, m));
        ASSERT_EQ(m.c, 4);
        if (corvex::test::PythonHas({"numpy"})) {
            const std::string out = corvex::test::RunPython(
                "import sys, struct, numpy as np\n"
                "b = open(sys.argv[1], 'rb').read()\n"
                "e = '>' if b[:4] == b'SDPX' else '<'\n"
                "off = struct.unpack(e + 'I', b[4:8])[0]\n"
                "w, h = struct.unpack(e + 'II', b[772:780])\n"
                "c = 4 if b[800] == 51 else 3\n"
                "a = np.frombuffer(b, dtype=e + 'f4', count=w * h * c, offset=off).reshape(h, w, c)\n"
                "print(w, h, c, '%.10g' % a.astype(np.float64).sum(), int((a[:, :, 3] == 1).sum()))\n"
                "print(' '.join('%.9g' % v for v in a[h // 3, w // 2]))\n",
                {path});
            std::istringstream in(out);
            int w = 0, h = 0, c = 0, opaque = 0;
            double sum = 0;
            ASSERT_TRUE(in >> w >> h >> c >> sum >> opaque) << out;
            EXPECT_EQ(w, m.w);
            EXPECT_EQ(h, m.h);
            EXPECT_EQ(c, 4);
            double mine = 0;
            int mineOpaque = 0;
            for (size_t i = 0; i < m.v.size(); ++i) {
                mine += m.v[i];
                if (i % 4 == 3 && m.v[i] == 1.0f) ++mineOpaque;
            }
            EXPECT_NEAR(sum, mine, 1e-6 * std::fabs(mine));
            EXPECT_EQ(opaque, mineOpaque);
            EXPECT_GT(opaque, m.w * m.h / 2);  // most of each map lies on the grid
            for (int k = 0; k < 4; ++k) {
                double v = 0;
                ASSERT_TRUE(in >> v);
                EXPECT_FLOAT_EQ(float(v), m.At(m.w / 2, m.h / 3, k));
            }
        }
        std::string size;
        if (corvex::test::RunCommand("identify -format '%w %h' '" + path + "' 2>/dev/null", &size) == 0) {
            EXPECT_EQ(size, std::to_string(m.w) + " " + std::to_string(m.h));
        }
    }
}

TEST_F(RectifyLensGridTest, ProgressRunsToHalfThenToTheEndAndCancelWritesNothing) {
    RmpProgress progress;
    auto r = Planned(&progress);
    const std::string u = dir.file("u.dpx"), d = dir.file("r.dpx");
    ASSERT_EQ(r->GenerateUndistort(u.c_str()), 1);
    ASSERT_FALSE(progress.shown.empty());
    EXPECT_EQ(progress.shown.back(), 50);
    RString msg;
    progress.GetMessage(msg);
    EXPECT_STREQ(msg, "Writing undistort map");
    const size_t half = progress.shown.size();
    EXPECT_LE(half, 51u);  // at most once per 2 percent
    ASSERT_EQ(r->GenerateRedistort(d.c_str()), 1);
    EXPECT_EQ(progress.shown.back(), 100);
    for (size_t k = 1; k < progress.shown.size(); ++k) EXPECT_GE(progress.shown[k], progress.shown[k - 1]);
    EXPECT_GT(progress.shown[half], 50);
    EXPECT_EQ(r->unitsTotal, 6);  // 3 x 2 tiles of 64; the last row 26 high

    progress.PleaseCancel(1);
    const std::string u2 = dir.file("u2.dpx"), d2 = dir.file("r2.dpx");
    r->report = "";
    EXPECT_EQ(r->GenerateUndistort(u2.c_str()), 0);
    EXPECT_EQ(r->GenerateRedistort(d2.c_str()), 0);
    EXPECT_TRUE(corvex::test::ReadFile(u2).empty());
    EXPECT_TRUE(corvex::test::ReadFile(d2).empty());
    EXPECT_FALSE(RmpReports(*r, "Wrote"));
    EXPECT_FALSE(RmpReports(*r, "Couldn't"));
}

// ---- The pixel table, on a small affine grid ----

// Source 64 x 36; node (i, j) at source pixel (10 + 9 i, 6 + 8 j). Rows 0..2
// over columns -1..5 (column -1 lies left of the source), row 3 over 0..2.
class RectifyMapTableTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        app->SetShotAspect(0, 16.0 / 9.0);
        r = std::make_unique<Rectify>(app, 0, nullptr);
        r->sourceWidth = 64;
        r->sourceHeight = 36;
        r->compression = "none";
        for (int j = 0; j <= 3; ++j) {
            for (int i = (j == 3 ? 0 : -1); i <= (j == 3 ? 2 : 5); ++i) {
                const double px = 10 + 9 * i, py = 6 + 8 * j;
                r->gridPoints.push_back({float(i), float(j)});
                r->imagePoints.push_back({float((px / 64 * 2 - 1) * r->aspect), float(py / 36 * 2 - 1)});
            }
        }
        r->FinalizeTrackers();
        RString text;
        ASSERT_EQ(r->PlanDimensions(text), 1);
    }
    std::unique_ptr<Rectify> r;
    TempDir dir;
};

TEST_F(RectifyMapTableTest, UndistortPixelsFollowTheTableForEveryAlphaAndClampChoice) {
    struct Row {
        int writeAlpha, clamp;
    };
    for (const Row row : {Row{0, 0}, Row{1, 0}, Row{2, 0}, Row{1, 1}, Row{2, 1}}) {
        SCOPED_TRACE(testing::Message() << "alpha " << row.writeAlpha << " clamp " << row.clamp);
        r->writeAlpha = row.writeAlpha;
        r->clamp = row.clamp;
        const std::string path = dir.file("t.dpx");
        ASSERT_EQ(r->GenerateUndistort(path.c_str()), 1);
        RmpMap m;
        ASSERT_TRUE(RmpRead(path, m));
        ASSERT_EQ(m.c, row.writeAlpha ? 4 : 3);
        const float fill = row.writeAlpha == 2 ? 0.0f : 1.0f;
        int unmapped = 0, notWithin = 0, outsideWithin = 0, inside = 0;
        RectifyMapWork work;
        for (int y = 0; y < m.h; ++y) {
            for (int x = 0; x < m.w; ++x) {
                PoinT s;
                int within = 0;
                const PoinT g = r->UnImageToGrid(PoinT(x + 0.5, y + 0.5));
                const int mapped = r->GridToDisImage(g, work, &s, nullptr, &within);
                const float R = m.At(x, y, 0), G = m.At(x, y, 1), B = m.At(x, y, 2);
                const float A = m.c == 4 ? m.At(x, y, 3) : -1;
                if (!mapped) {
                    ++unmapped;
                    ASSERT_EQ(R, fill);
                    ASSERT_EQ(G, fill);
                    ASSERT_EQ(B, fill);
                    if (m.c == 4) {
                        ASSERT_EQ(A, 0);
                    }
                    continue;
                }
                const bool outside = s.x < 0 || s.x >= 64 || s.y < 0 || s.y >= 36;
                if (!within)
                    ++notWithin;
                else if (outside)
                    ++outsideWithin;
                else
                    ++inside;
                if (m.c == 4) {
                    ASSERT_EQ(A, within ? 1.0f : 0.0f);
                }
                if (row.clamp) {
                    ASSERT_GE(R, 0);
                    ASSERT_LE(R, 1);
                    ASSERT_GE(G, 0);
                    ASSERT_LE(G, 1);
                    ASSERT_EQ(B, within ? 0.0f : 1.0f);
                } else {
                    ASSERT_NEAR(R, s.x / 64, 1e-6);
                    ASSERT_NEAR(G, 1 - s.y / 36, 1e-6);
                    ASSERT_EQ(B, outside || !within ? 1.0f : 0.0f);
                }
            }
        }
        // Every kind of pixel occurs on this grid.
        EXPECT_GT(unmapped, 0);
        EXPECT_GT(notWithin, 0);
        EXPECT_GT(outsideWithin, 0);
        EXPECT_GT(inside, 0);
    }
}

TEST_F(RectifyMapTableTest, RedistortPixelsBeyondTheGridAreNotWithin) {
    r->writeAlpha = 1;
    const std::string path = dir.file("re.dpx");
    ASSERT_EQ(r->GenerateRedistort(path.c_str()), 1);
    RmpMap m;
    ASSERT_TRUE(RmpRead(path, m));
    ASSERT_EQ(m.w, 64);
    ASSERT_EQ(m.h, 36);
    // Node (2, 1) at source pixel (28, 14) lies on the grid, and its
    // rectified position is the plan's; the right edge is far off the grid.
    const PoinT want = r->GridToUnImage(PoinT(2, 1));
    EXPECT_NEAR(m.Sample(27.5, 13.5, 0) * r->outWidth, want.x, 0.02);
    EXPECT_NEAR((1 - m.Sample(27.5, 13.5, 1)) * r->outHeight, want.y, 0.02);
    EXPECT_EQ(m.At(28, 14, 3), 1.0f);
    EXPECT_EQ(m.At(63, 35, 3), 0.0f);
    EXPECT_EQ(m.At(63, 35, 2), 1.0f);
}

// Script-given paths are checked like any user path, and a write that fails
// is reported as a failure, with no line saying it was written.
TEST_F(RectifyMapTableTest, RefusedPathsAndFailedWritesReportFailure) {
    struct Row {
        std::string path;
        const char* why;
    };
    const Row rows[] = {
        {"", "No output file name given."},
        {dir.file("missing/u.dpx"), "The folder of the output file does not exist"},
        {dir.path() + "/../u.dpx", "may not climb folders"},
        {dir.file("u.unknownformat"), "Couldn't write the undistort map to"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        r->report = "";
        EXPECT_EQ(r->GenerateUndistort(row.path.c_str()), 0);
        EXPECT_TRUE(RmpReports(*r, row.why)) << r->report;
        EXPECT_FALSE(RmpReports(*r, "Wrote"));
        r->report = "";
        EXPECT_EQ(r->GenerateRedistort(row.path.c_str()), 0);
        EXPECT_TRUE(RmpReports(*r, "redistort map")) << r->report;
        EXPECT_FALSE(RmpReports(*r, "Wrote"));
    }
    EXPECT_EQ(r->GenerateUndistort(nullptr), 0);
}

}  // namespace
