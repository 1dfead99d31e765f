// The straight-line tool on a rendered frame: thin dark lines, straight in
// the world, rendered through a known lens; points along them located in the
// frame's pixels (the darkness centroid across each line along one scanline)
// and marked as the tool's lines recover the distortion.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/lens/strait.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/pool_scope.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using namespace corvex::shotkit;

constexpr double kRsDeg = 0.017453292519943295;
constexpr int kRsW = 640, kRsH = 480;
constexpr double kRsDepth = 5;         // the lines lie on the plane z = -5 of the camera
constexpr double kRsLineSigma = 0.01;  // across a line, plane units: about 1.2 px at the centre

struct RsTruth : KvLensSolver {
    using KvLensSolver::KvLensSolver;
    double RMSErr() override { return 0; }
};

// A line of the plane: a point and a unit direction (x, y).
struct RsLine {
    double ax, ay, ex, ey;
    double Distance(double x, double y) const { return std::fabs((x - ax) * ey - (y - ay) * ex); }
};

std::vector<RsLine> RsLines() {
    std::vector<RsLine> lines;
    auto add = [&](double ax, double ay, double angleDeg) {
        lines.push_back({ax, ay, std::cos(angleDeg * kRsDeg), std::sin(angleDeg * kRsDeg)});
    };
    // Roughly horizontal and vertical ones over the whole frame, a little
    // turned, and two diagonals: the bends of a radial distortion show most
    // far from the centre.
    for (double y : {-1.9, -1.3, -0.6, 0.35, 1.0, 1.75}) add(0, y, 3 - y * 2);
    for (double x : {-2.6, -1.7, -0.8, 0.5, 1.5, 2.45}) add(x, 0, 88 + x * 1.5);
    add(0, 0.1, 34);
    add(0.2, 0, 141);
    return lines;
}

// The level seen along camera direction d: the darkest line's Gaussian
// profile over a light plane.
double RsLevel(const std::vector<RsLine>& lines, const Vector& d) {
    if (d.z >= 0) return 0.8;
    const double s = -kRsDepth / d.z, x = d.x * s, y = d.y * s;
    double dark = 0;
    for (const RsLine& l : lines) {
        const double r = l.Distance(x, y);
        dark = std::max(dark, std::exp(-r * r / (2 * kRsLineSigma * kRsLineSigma)));
    }
    return 0.8 - 0.6 * dark;
}

// The centre of a dark line crossing the scanline of grey through (x0, y0)
// (a column when vertical, else a row) near position c along it: the
// darkness-weighted centroid over 6 px each side of the darkest pixel, the
// background taken 8 and 9 px out. Pixel indices as positions (pixel x's
// centre at x). 0 when the window leaves the image.
int RsLocate(const std::vector<uint8_t>& grey, int fixed, bool vertical, double c, double& at) {
    const int n = vertical ? kRsH : kRsW;
    auto value = [&](int s) {
        return double(vertical ? grey[size_t(s) * kRsW + fixed] : grey[size_t(fixed) * kRsW + s]);
    };
    const int c0 = int(std::lround(c));
    if (c0 - 13 < 0 || c0 + 13 >= n) return 0;
    int m = c0;
    for (int s = c0 - 3; s <= c0 + 3; s++)
        if (value(s) < value(m)) m = s;
    const double back = (value(m - 9) + value(m - 8) + value(m + 8) + value(m + 9)) / 4;
    double sw = 0, sws = 0;
    for (int s = m - 6; s <= m + 6; s++) {
        const double w = back - value(s);
        sw += w;
        sws += w * s;
    }
    if (!(sw > 0)) return 0;
    at = sws / sw;
    return 1;
}

class RenderedStraitTest : public corvex::test::FreshSceneTest {
protected:
    void Recover(double quadratic);
};

void RenderedStraitTest::Recover(double quadratic) {
    SCOPED_TRACE("quadratic " + std::to_string(quadratic));
    RsTruth truth(app, cam);
    truth.imageWidth = kRsW;
    truth.aspect = double(kRsW) / kRsH;
    truth.invAspect = 1 / truth.aspect;
    truth.lensFov = 60 * kRsDeg;
    truth.quadratic = quadratic;
    truth.SetLensType(1, kKvDistort);

    const std::vector<RsLine> lines = RsLines();
    PatternFrameOptions po;
    po.width = kRsW;
    po.height = kRsH;
    po.noiseSigma = 0.5;
    po.samples = 2;
    std::vector<uint8_t> grey;
    std::string err;
    const auto ray = [&](PoinT uv, Vector& d) { return truth.SourceUVToOutNormalVec(uv, d); };
    const auto level = [&](const Vector& d) { return RsLevel(lines, d); };
    {
        corvex::test::PoolScope pool(8);
        ASSERT_EQ(RenderPatternFrame(po, ray, level, "", &grey, &err), 1) << err;
    }
    // The frame does not depend on the thread count (a smaller one of the same view).
    PatternFrameOptions small = po;
    small.width = 160;
    small.height = 120;
    std::vector<uint8_t> one, eight;
    for (int threads : {1, 8}) {
        corvex::test::PoolScope pool(threads);
        ASSERT_EQ(RenderPatternFrame(small, ray, level, "", threads == 1 ? &one : &eight, &err), 1) << err;
    }
    EXPECT_TRUE(one == eight);

    Strait tool(app, cam);
    tool.imageWidth = kRsW;
    tool.aspect = truth.aspect;
    tool.invAspect = truth.invAspect;
    tool.lensFov = truth.lensFov;
    // Points every few pixels along each line. Where to look comes from the
    // layout through the true lens (as a user clicks near a line); where the
    // line is comes from the pixels alone. Points near another line are left
    // out: there the profile is two lines'.
    const double pixel = 2 * kRsDepth * std::tan(truth.lensFov / 2) / kRsW;  // plane units at the centre
    double sq = 0;
    int points = 0;
    for (size_t li = 0; li < lines.size(); li++) {
        const RsLine& l = lines[li];
        tool.AddLine();
        for (double t = -4; t <= 4; t += 0.05) {
            const double x = l.ax + t * l.ex, y = l.ay + t * l.ey;
            bool crowded = false;
            for (size_t o = 0; o < lines.size(); o++)
                if (o != li && lines[o].Distance(x, y) < 14 * pixel) crowded = true;
            if (crowded) continue;
            PoinT q, q2;
            if (!truth.OutNormalVecToSourceUV(Normalized(Vector{x, y, -kRsDepth}), q)) continue;
            truth.OutNormalVecToSourceUV(Normalized(Vector{x + 0.01 * l.ex, y + 0.01 * l.ey, -kRsDepth}), q2);
            const double px = (q.x + 1) * kRsW / 2 - 0.5, py = (q.y + 1) * kRsH / 2 - 0.5;
            const double dx = (q2.x - q.x) * kRsW, dy = (q2.y - q.y) * kRsH;
            if (px < 14 || py < 14 || px > kRsW - 15 || py > kRsH - 15) continue;
            const bool vertical = std::fabs(dx) >= std::fabs(dy);  // a flat line is crossed by a column
            double at = 0, fx, fy;
            if (vertical) {
                fx = std::round(px);
                if (!RsLocate(grey, int(fx), true, py + (fx - px) * dy / dx, at)) continue;
                fy = at;
            } else {
                fy = std::round(py);
                if (!RsLocate(grey, int(fy), false, px + (fy - py) * dx / dy, at)) continue;
                fx = at;
            }
            // Its distance from the true line, across it (the true point nearest to the scanline).
            const double ex = dx / std::hypot(dx, dy), ey = dy / std::hypot(dx, dy);
            const double across = (fx - px) * ey - (fy - py) * ex;
            sq += across * across;
            ++points;
            tool.AddPoint(PoinT((fx + 0.5) * 2 / kRsW - 1, (fy + 0.5) * 2 / kRsH - 1));
        }
        tool.CullLine();
    }
    ASSERT_EQ(tool.lines.size(), lines.size());
    std::printf("%d points on %zu lines, %.4f px rms across the true lines\n", points, lines.size(),
                std::sqrt(sq / points));

    tool.quadratic = quadratic;
    tool.SetLensType(1, kKvDistort);
    const double atTruth = tool.RMSErr();
    tool.quadratic = 0;
    tool.doLens = 0;
    tool.SetLensType(1, kKvDistort | kKvVarQuadratic);
    const double before = tool.RMSErr();
    tool.UpdateLens();
    const double after = tool.RMSErr();
    std::printf(
        "Strait: %.4f px under the true lens; %.4f px before, %.4f px after; quadratic %.6f "
        "(true %.6f)\n",
        atTruth, before, after, tool.quadratic, quadratic);
    EXPECT_GT(before, 1);
    EXPECT_LT(after, 0.05);
    EXPECT_LE(after, atTruth + 1e-6);
    EXPECT_NEAR(tool.quadratic, quadratic, 0.01 * std::fabs(quadratic));
}

// Barrel and pincushion.
TEST_F(RenderedStraitTest, LinesFoundInTheFrameRecoverTheDistortion) {
    for (double quadratic : {-0.12, 0.07}) Recover(quadratic);
}

}  // namespace
