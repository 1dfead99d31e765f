// The preprocessor geometry: sizing by the pad and apply rules, the region
// of interest rectangles, identity, lens and 360-degree warps and their
// round trips, and the filled-frame walk.
#include "engine/prep/roi_alyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/images/frame_desc.h"
#include "engine/prep/tests/neutral_frame_desc.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/tracker_fixtures.h"

namespace {

class ROIalyzerTest : public corvex::test::FreshSceneTest {
protected:
    // A w x h source (aspect w / h) described neutrally.
    FrameDesc Desc(double aspect) { return preptest::NeutralFrameDesc(*app, aspect); }
};

TEST_F(ROIalyzerTest, NeutralFrameIsTheIdentity) {
    FrameDesc fd = Desc(2.0);
    ROIalyzer g(fd, 0, 1000, 500, 0);
    EXPECT_EQ(g.padWidth, 1000);
    EXPECT_EQ(g.padHeight, 500);
    EXPECT_EQ(g.finWidth, 1000);
    EXPECT_EQ(g.finHeight, 500);
    EXPECT_EQ(g.lensIdle, 1);
    EXPECT_EQ(g.finToSrcDirect, 1);
    for (PoinT p : {PoinT(0, 0), PoinT(999, 499), PoinT(123.25, 77.5), PoinT(-3, 600)}) {
        PoinT s, back;
        ASSERT_TRUE(g.WarpFinImgToSrcImg(p, &s));
        EXPECT_NEAR(s.x, p.x, 1e-9);
        EXPECT_NEAR(s.y, p.y, 1e-9);
        ASSERT_TRUE(g.WarpSrcImgToFinImg(p, &back));
        EXPECT_NEAR(back.x, p.x, 1e-9);
        EXPECT_NEAR(back.y, p.y, 1e-9);
    }
    EXPECT_EQ(g.NeedsROI(), 0);
    EXPECT_EQ(g.roiRect, (RecT{0, 0, 1000, 500}));
    // The edge walk adds its margin; a subsampling factor of 1 clamps it back.
    EXPECT_EQ(g.reqRect, (RecT{0, 0, 1000, 500}));
    DRect filled, bounds;
    double scale = 0;
    g.FilledFinal(&filled, &bounds, &scale);
    for (const DRect& r : {filled, bounds}) {
        EXPECT_NEAR(r.left, -1, 1e-12);
        EXPECT_NEAR(r.top, -1, 1e-12);
        EXPECT_NEAR(r.right, 1, 1e-12);
        EXPECT_NEAR(r.bottom, 1, 1e-12);
    }
    EXPECT_NEAR(scale, 1, 1e-12);
}

TEST_F(ROIalyzerTest, PaddingAndApplySizing) {
    FrameDesc fd = Desc(2.0);
    fd.pad = DRect{0.1, 0, 0.1, 0};
    fd.outAspect = 2.4;
    {
        ROIalyzer g(fd, 0, 1000, 500, 0);
        EXPECT_EQ(g.padLeftPx, 100);
        EXPECT_EQ(g.padRightPx, 100);
        EXPECT_EQ(g.padWidth, 1200);
        EXPECT_EQ(g.padHeight, 500);
        EXPECT_EQ(g.finWidth, 1200);
        PoinT s;
        ASSERT_TRUE(g.WarpDynamic(kWarpFinToSrc | kWarpPad, PoinT(-1, 0.5), &s));
        EXPECT_NEAR(s.x, -1.2, 1e-12);
        EXPECT_NEAR(s.y, 0.5, 1e-12);
        // The padded image's pixel 100 is the source's pixel 0.
        ASSERT_TRUE(g.WarpFinImgToSrcImg(PoinT(100, 7), &s));
        EXPECT_NEAR(s.x, 0, 1e-9);
        EXPECT_NEAR(s.y, 7, 1e-9);
        ASSERT_TRUE(g.WarpPadImgToSrcImg(PoinT(1199, 7), &s));
        EXPECT_NEAR(s.x, 1099, 1e-9);
    }
    fd.preApply = 1;
    fd.srcAspect = 2.4;
    fd.outAspect = 2.0;
    ROIalyzer a(fd, 0, 1200, 500, 0);
    EXPECT_EQ(a.srcWidth, 1000);
    EXPECT_EQ(a.srcHeight, 500);
    EXPECT_EQ(a.finWidth, 1200);
    EXPECT_EQ(a.finHeight, 500);
    EXPECT_EQ(a.padLeftPx, 100);
    EXPECT_EQ(a.padRightPx, 1100);  // the right edge of the source inside the padded image
    // Source pixel 0 sits at pixel 100 of the prepared (padded) image.
    PoinT s;
    ASSERT_TRUE(a.WarpSrcImgToFinImg(PoinT(0, 3), &s));
    EXPECT_NEAR(s.x, 100, 1e-9);
    EXPECT_NEAR(s.y, 3, 1e-9);
}

TEST_F(ROIalyzerTest, WildPadsKeepThePaddedSizeAnInt) {
    // A script or file can set a pad of a million widths or more: the pixel
    // counts and the padded size passed the int range (undefined). The pad
    // now holds where the padded side still fits, its pixels and its
    // mapping agreeing; NaN is no pad.
    const double inf = std::numeric_limits<double>::infinity();
    for (double pad : {1e6, 1e9, 1e12, inf, std::nan("")}) {
        SCOPED_TRACE(pad);
        FrameDesc fd = Desc(2.0);
        fd.pad = DRect{pad, pad, pad, 0};
        ROIalyzer g(fd, 0, 1000, 500, 0);
        if (!(pad > 0)) {
            EXPECT_EQ(g.padWidth, 1000);
            EXPECT_EQ(g.padHeight, 500);
            continue;
        }
        EXPECT_EQ(int64_t(g.padWidth), 1000 + int64_t(g.padLeftPx) + g.padRightPx);
        EXPECT_EQ(int64_t(g.padHeight), 500 + int64_t(g.padTopPx));
        EXPECT_GT(g.padLeftPx, 0);
        EXPECT_EQ(g.padLeftPx, g.padRightPx);
        // The pad is the same number of widths the pixels say.
        EXPECT_NEAR(g.padLeft * 1000, g.padLeftPx, 0.5);
        if (pad <= 1e6) {
            EXPECT_EQ(g.padLeftPx, int(pad * 1000));
        }

        // Apply sizing on an image of the padded size given as the output
        // size, and on an ordinary image with the same pad.
        fd.preApply = 1;
        fd.outWidth = 1000;
        fd.outHeight = 500;
        ROIalyzer a(fd, 0, 1200, 500, 0);
        EXPECT_EQ(a.srcWidth, 1000);
        EXPECT_GE(a.padWidth, 1000);
        EXPECT_EQ(a.padRightPx, a.padLeftPx + 1000);
        fd.outWidth = fd.outHeight = 0;
        ROIalyzer b(fd, 0, 1200, 500, 0);
        EXPECT_EQ(b.padWidth, 1200);
        EXPECT_GE(b.srcWidth, 0);
        EXPECT_LE(b.padRightPx, 1200);
    }
}

TEST_F(ROIalyzerTest, FilledFinalOnWildAspectsEnds) {
    // An aspect of 1e9 (or 1e-9) asked the edge walk for 1e11 samples, past
    // the int range (undefined) and a walk that would not end in practice.
    // On an identity geometry the answer is still the whole frame.
    for (double aspect : {1e9, 1e-9, std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(aspect);
        FrameDesc fd = Desc(aspect);
        ROIalyzer g(fd, 0, 1000, 500, 0);
        DRect filled, bounds;
        double scale = 0;
        g.FilledFinal(&filled, &bounds, &scale);
        if (std::isinf(aspect)) continue;  // no point of that geometry maps
        EXPECT_NEAR(bounds.left, -1, 1e-9);
        EXPECT_NEAR(bounds.right, 1, 1e-9);
        EXPECT_NEAR(bounds.top, -1, 1e-9);
        EXPECT_NEAR(bounds.bottom, 1, 1e-9);
    }
}

TEST_F(ROIalyzerTest, RegionOfInterestRectangles) {
    struct Row {
        double cx, cy, hx, hy;
        int empty;
        RecT roi;
    };
    const Row rows[] = {
        {0.5, 0, 0.25, 1, 0, RecT{625, 0, 875, 500}},
        {0, 0, 0, 1, 1, RecT{}},
        {-1.5, 0, 1, 1, 0, RecT{0, 0, 250, 500}},      // clamped at the left edge
        {0, 0.5, 2, 0.1, 0, RecT{0, 350, 1000, 400}},  // clamped in x
        // Wholly outside the frame, however far (no edge overflows an int).
        {1e12, 0, 0.1, 1, 1, RecT{}},
        {-1e12, 0, 0.1, 1, 1, RecT{}},
        {0, 3e9, 1, 0.5, 1, RecT{}},
        {5e9, 0, 4e9, 1, 1, RecT{}},
    };
    for (const Row& r : rows) {
        FrameDesc fd = Desc(2.0);
        fd.roi = DRect{r.cx, r.cy, r.hx, r.hy};
        ROIalyzer g(fd, 0, 1000, 500, 0);
        EXPECT_EQ(g.NeedsROI(), r.empty) << r.cx << " " << r.hx;
        if (r.empty) continue;
        EXPECT_EQ(g.roiRect, r.roi) << r.cx;
        // The source rectangle covers the region with the walk's margin.
        EXPECT_EQ(g.reqRect.left, std::max(0, r.roi.left - 2));
        EXPECT_EQ(g.reqRect.right, std::min(1000, r.roi.right + 2 + 1));
        EXPECT_EQ(g.IsROIempty(), 0);
    }
    // Full-frame flag: the whole final image whatever the region says.
    FrameDesc fd = Desc(2.0);
    fd.roi = DRect{0.5, 0, 0.25, 1};
    ROIalyzer g(fd, 0, 1000, 500, kROIFullFrame);
    EXPECT_EQ(g.NeedsROI(), 0);
    EXPECT_EQ(g.roiRect, (RecT{0, 0, 1000, 500}));
}

TEST_F(ROIalyzerTest, LensWarpsRoundTrip) {
    FrameDesc fd = Desc(16.0 / 9);
    fd.distort = 0.05;
    fd.pad = DRect{0.05, 0.05, 0.05, 0.05};
    fd.outAspect = 16.0 / 9;
    ROIalyzer g(fd, 0, 960, 540, 0);
    ASSERT_NE(g.caliMap, nullptr);
    EXPECT_EQ(g.lensIdle, 0);
    EXPECT_EQ(g.finToSrcDirect, 0);
    for (PoinT p : {PoinT(0, 0), PoinT(1055, 593), PoinT(500.5, 20.25), PoinT(17, 400)}) {
        PoinT s, back;
        ASSERT_TRUE(g.WarpFinImgToSrcImg(p, &s));
        ASSERT_TRUE(g.WarpSrcImgToFinImg(s, &back));
        EXPECT_NEAR(back.x, p.x, 1e-6);
        EXPECT_NEAR(back.y, p.y, 1e-6);
    }
    // Through all stages in UV and back; the lens alone moves a corner.
    PoinT uv(0.9, -0.8), src, fin;
    ASSERT_TRUE(g.WarpDynamic(15, uv, &src));
    ASSERT_TRUE(g.WarpDynamic(14, src, &fin));
    EXPECT_NEAR(fin.x, uv.x, 1e-9);
    EXPECT_NEAR(fin.y, uv.y, 1e-9);
    PoinT lensOnly;
    ASSERT_TRUE(g.WarpDynamic(kWarpFinToSrc | kWarpLens, uv, &lensOnly));
    const double r2 = std::pow(uv.x * g.padAspect, 2) + uv.y * uv.y;
    EXPECT_NEAR(lensOnly.x, uv.x * (1 + 0.05 * r2), 1e-12);
    // The required rectangle of a corner region holds every source position it maps to.
    fd.roi = DRect{-0.75, -0.75, 0.25, 0.25};
    ROIalyzer r(fd, 0, 960, 540, 0);
    ASSERT_EQ(r.NeedsROI(), 0);
    for (int y = r.roiRect.top; y < r.roiRect.bottom; y += 7)
        for (int x = r.roiRect.left; x < r.roiRect.right; x += 7) {
            PoinT s;
            ASSERT_TRUE(r.WarpFinImgToSrcImg(PoinT(x, y), &s));
            if (s.x < 0 || s.y < 0) continue;  // the pad border, outside the source
            EXPECT_GE(s.x, r.reqRect.left - 1e-9);
            EXPECT_LT(s.x, r.reqRect.right);
            EXPECT_GE(s.y, r.reqRect.top - 1e-9);
            EXPECT_LT(s.y, r.reqRect.bottom);
        }
}

TEST_F(ROIalyzerTest, StabilizerRollAndZoom) {
    FrameDesc fd = Desc(2.0);
    fd.firstField.fixRotate = 0.1;
    fd.firstField.fixScale = 1.25;
    ROIalyzer g(fd, 0, 1000, 500, 0);
    // The centre stays, a point on the axis turns by the roll and shrinks by the zoom.
    PoinT c, p;
    ASSERT_TRUE(g.WarpFinUVToPadUV(PoinT(0, 0), &c));
    EXPECT_NEAR(c.x, 0, 1e-12);
    EXPECT_NEAR(c.y, 0, 1e-12);
    ASSERT_TRUE(g.WarpFinUVToPadUV(PoinT(0.5, 0), &p));
    // In square units (v scaled by 1 / aspect) the radius is 0.5 / 1.25.
    EXPECT_NEAR(std::hypot(p.x, p.y / 2.0), 0.5 / 1.25, 1e-12);
    EXPECT_NEAR(std::fabs(std::atan2(p.y / 2.0, p.x)), 0.1, 1e-12);
    PoinT back;
    ASSERT_TRUE(g.WarpPadUVToFinUV(p, &back));
    EXPECT_NEAR(back.x, 0.5, 1e-12);
    EXPECT_NEAR(back.y, 0, 1e-12);
    // No pan or tilt: the point of interest is the centre.
    PoinT ax, ay;
    PoinT poi = g.POILocationFinUV(&ax, &ay);
    EXPECT_NEAR(poi.x, 0, 1e-12);
    EXPECT_NEAR(poi.y, 0, 1e-12);
}

// The required rectangle holds every source pixel the warp's kernel reads
// for the region: the bilinear 2 x 2, the 4-tap Lanczos and Mitchell and the
// 6-tap Lanczos squares about each mapped position (rounded to the 64ths the
// kernel tables hold). The 6-tap kernel once reached a column or row past the
// rectangle, which the region's mirror, lookup table or blur had left black,
// and the region's border pixels differed from the whole frame's.
TEST_F(ROIalyzerTest, TheRequiredRectangleHoldsTheKernelsTaps) {
    const struct {
        int interp, below, above;  // taps from floor - below to floor + above
    } kernels[] = {{0, 0, 1}, {1, 1, 2}, {2, 2, 3}, {3, 1, 2}};
    const DRect rois[] = {{-0.5, 0.3, 0.2, 0.25}, {0.1, -0.2, 0.33, 0.17}, {0.45, 0.05, 0.31, 0.4}};
    for (const auto& k : kernels)
        for (int lens : {0, 1})
            for (const DRect& roi : rois) {
                SCOPED_TRACE(testing::Message()
                             << "interp " << k.interp << " lens " << lens << " roi " << roi.left);
                FrameDesc fd = Desc(4.0 / 3.0);
                fd.interp = k.interp;
                fd.distort = lens ? 0.08 : 0;
                fd.firstField.fixRotate = 0.05;
                fd.roi = roi;
                ROIalyzer g(fd, 0, 640, 480, 0);
                ASSERT_EQ(g.NeedsROI(), 0);
                const RecT& req = g.reqRect;
                for (int y = g.roiRect.top; y < g.roiRect.bottom; y++)
                    for (int x = g.roiRect.left; x < g.roiRect.right; x++) {
                        PoinT s;
                        ASSERT_TRUE(g.WarpFinImgToSrcImg(PoinT(x, y), &s));
                        const int fx = int(std::nearbyint(64 * s.x)) >> 6,
                                  fy = int(std::nearbyint(64 * s.y)) >> 6;
                        const int x0 = std::max(fx - k.below, 0), x1 = std::min(fx + k.above, 639);
                        const int y0 = std::max(fy - k.below, 0), y1 = std::min(fy + k.above, 479);
                        if (x0 > x1 || y0 > y1) continue;  // wholly off the source
                        ASSERT_TRUE(x0 >= req.left && x1 < req.right && y0 >= req.top && y1 < req.bottom)
                            << "pixel " << x << "," << y << " reads " << x0 << ".." << x1 << " x " << y0
                            << ".." << y1 << " outside " << req.left << "," << req.top << " - " << req.right
                            << "," << req.bottom;
                    }
            }
}

// A stabilizer view of no width (a fix field of view keyed to 0, or not a
// number) maps nothing: every point fails and reads (0, 0). Such points once
// came back as mapped with coordinates that are not numbers, which the
// stabilizer's apply step wrote over every tracker's positions.
TEST_F(ROIalyzerTest, AViewWithoutAFieldOfViewMapsNoPoint) {
    const int flags[] = {kWarpStab | kWarpLens | kWarpPad, kWarpFinToSrc | kWarpStab | kWarpLens | kWarpPad,
                         kWarpStab, kWarpFinToSrc | kWarpStab};
    for (double fov : {0.0, std::nan("")})
        for (int vr : {0, 1, 3}) {
            SCOPED_TRACE(testing::Message() << "fov " << fov << " vr " << vr);
            FrameDesc fd = Desc(4.0 / 3.0);
            fd.vrMode = vr;
            fd.firstField.fixFOV = fov;
            fd.firstField.fixRotate = 0.1;
            ROIalyzer g(fd, 0, 640, 480, 0);
            for (int f : flags)
                for (PoinT in : {PoinT(0, 0), PoinT(-0.9, 0.3), PoinT(0.5, -0.5)}) {
                    PoinT out(7, 7);
                    if (g.WarpDynamic(f, in, &out)) {
                        EXPECT_TRUE(std::isfinite(out.x) && std::isfinite(out.y))
                            << f << " (" << in.x << ", " << in.y << ") -> (" << out.x << ", " << out.y << ")";
                    } else {
                        EXPECT_EQ(out, PoinT(0, 0));
                    }
                }
        }
}

TEST_F(ROIalyzerTest, Equirectangular) {
    FrameDesc fd = Desc(2.0);
    fd.vrMode = 1;
    fd.roi = DRect{0.5, 0.5, 0.1, 0.1};
    ROIalyzer g(fd, 0, 1000, 500, 0);
    EXPECT_EQ(g.NeedsROI(), 0);
    EXPECT_EQ(g.reqRect, (RecT{0, 0, 1000, 500}));
    PoinT uv(0.3, -0.2), out;
    ASSERT_TRUE(g.WarpDynamic(kWarpFinToSrc | kWarpLens | kWarpPad, uv, &out));
    EXPECT_EQ(out, uv);
    // Without a rotation the 360 warp is the identity, and it inverts with one.
    for (PoinT p : {PoinT(10, 20), PoinT(500, 250), PoinT(990.5, 480)}) {
        PoinT s;
        ASSERT_TRUE(g.WarpFinImgToSrcImg(p, &s));
        EXPECT_NEAR(s.x, p.x, 1e-9);
        EXPECT_NEAR(s.y, p.y, 1e-9);
    }
    fd.firstField.fixMotion = PoinT(0.4, 0.1);
    ROIalyzer r(fd, 0, 1000, 500, 0);
    for (PoinT p : {PoinT(100, 200), PoinT(700, 300)}) {
        PoinT s, back;
        ASSERT_TRUE(r.WarpFinImgToSrcImg(p, &s));
        ASSERT_TRUE(r.WarpSrcImgToFinImg(s, &back));
        EXPECT_NEAR(back.x, p.x, 1e-9);
        EXPECT_NEAR(back.y, p.y, 1e-9);
    }
}

}  // namespace

namespace {

// The warp's whole-row mapping agrees with the per-pixel one, on each kind
// of geometry (lens-free, quadratic lens, other lens, 360).
TEST_F(ROIalyzerTest, RowWarpMatchesPixelWarp) {
    struct Case {
        double distort, vScale;
        int vr;
    };
    for (const Case& c : {Case{0, 1, 0}, Case{0.07, 1, 0}, Case{0, 1.1, 0}, Case{0, 1, 1}}) {
        FrameDesc fd = Desc(16.0 / 9);
        fd.distort = c.distort;
        fd.vScale = c.vScale;
        fd.vrMode = c.vr;
        fd.pad = DRect{0.1, 0, 0.05, 0.02};
        fd.firstField.fixRotate = 0.05;
        ROIalyzer g(fd, 0, 320, 180, 0);
        std::vector<double> sx(g.finWidth), sy(g.finWidth);
        std::vector<unsigned char> ok(g.finWidth);
        for (int y : {0, 77, g.finHeight - 1}) {
            g.WarpFinRowToSrc(y, 0, g.finWidth, sx.data(), sy.data(), ok.data());
            for (int x = 0; x < g.finWidth; x++) {
                PoinT s;
                ASSERT_EQ(ok[x], g.WarpFinImgToSrcImg(PoinT(x, y), &s)) << c.distort;
                if (!ok[x]) continue;
                ASSERT_NEAR(sx[x], s.x, 1e-9) << c.distort << " " << c.vScale << " " << c.vr;
                ASSERT_NEAR(sy[x], s.y, 1e-9);
            }
        }
    }
}

}  // namespace
