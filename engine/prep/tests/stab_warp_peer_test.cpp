// The preprocessor's stabilizer roll and zoom on a real photograph, against
// peers that know nothing of its geometry: numpy resamples the castle frame
// with each published kernel at the positions a rotation and zoom about the
// image centre gives, OpenCV's warpAffine does the bilinear case, and a
// region of interest is the same pixels as the whole frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/images/frame_desc.h"
#include "engine/images/img_kinds.h"
#include "engine/prep/prep_warp.h"
#include "engine/prep/resample_filters.h"
#include "engine/prep/roi_alyzer.h"
#include "engine/prep/tests/neutral_frame_desc.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

constexpr const char* kFrame =
    "/usr/share/visp-images-data/ViSP-images/mbt-depth/castel/castel/image_0000.pgm";

// Reads the frame and resamples it with every kernel: argv roll, zoom; the source
// position of output pixel p is c + M^T (p - c) / zoom with c the image
// centre and M = [[cos, sin], [-sin, cos]] (x right, y down). Kernels as
// published; 1/64-pixel positions for the tap kernels, exact for bilinear.
// Pixels whose taps leave the image are -1.
const char* kPeer = R"(
import sys, numpy as np, cv2
d, roll, zoom = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
img = cv2.imread(sys.argv[4], cv2.IMREAD_GRAYSCALE).astype(np.float64) * 257
h, w = img.shape
c, s = np.cos(roll), np.sin(roll)
cx, cy = (w - 1) / 2, (h - 1) / 2
yy, xx = np.mgrid[0:h, 0:w].astype(np.float64)
X, Y = xx - cx, yy - cy
sx = cx + (c * X - s * Y) / zoom
sy = cy + (s * X + c * Y) / zoom
def lanczos(a, x):
    return np.where(np.abs(x) < a, np.sinc(x) * np.sinc(x / a), 0.0)
def mitchell(x, B=1/3, C=1/3):
    x = np.abs(x)
    near = ((12 - 9*B - 6*C) * x**3 + (-18 + 12*B + 6*C) * x**2 + (6 - 2*B)) / 6
    far = ((-B - 6*C) * x**3 + (6*B + 30*C) * x**2 + (-12*B - 48*C) * x + (8*B + 24*C)) / 6
    return np.where(x < 1, near, np.where(x < 2, far, 0.0))
for kernel in range(4):
    out = np.full((h, w), -1.0)
    if kernel == 0:
        x0, y0 = np.floor(sx), np.floor(sy)
        ok = (x0 >= 0) & (y0 >= 0) & (x0 < w - 1) & (y0 < h - 1)
        fx, fy = sx - x0, sy - y0
        xi, yi = x0[ok].astype(int), y0[ok].astype(int)
        fx, fy = fx[ok], fy[ok]
        v = ((img[yi, xi] * (1 - fx) + img[yi, xi + 1] * fx) * (1 - fy) +
             (img[yi + 1, xi] * (1 - fx) + img[yi + 1, xi + 1] * fx) * fy)
        out[ok] = np.floor(v + 0.5)
        # OpenCV's own bilinear warp of the same transform.
        a = np.array([[c, -s], [s, c]]) / zoom
        m = np.hstack([a, (np.array([cx, cy]) - a @ np.array([cx, cy]))[:, None]])
        cvout = cv2.warpAffine(img.astype(np.float32), m, (w, h), flags=cv2.INTER_LINEAR | cv2.WARP_INVERSE_MAP,
                               borderValue=-1)
        cvout[~ok] = -1
        cvout.astype(np.float64).tofile(d + '/cv')
    else:
        n, f = {1: (4, lambda t: lanczos(2, t)), 2: (6, lambda t: lanczos(3, t)), 3: (4, mitchell)}[kernel]
        k = n // 2 - 1
        QX, QY = np.rint(64 * sx), np.rint(64 * sy)
        bx, by = np.floor(QX / 64) - k, np.floor(QY / 64) - k
        ok = (bx >= 0) & (by >= 0) & (bx + n - 1 < w) & (by + n - 1 < h)
        px_, py_ = (QX - 64 * np.floor(QX / 64))[ok] / 64, (QY - 64 * np.floor(QY / 64))[ok] / 64
        bxi, byi = bx[ok].astype(int), by[ok].astype(int)
        taps = np.arange(n) - k
        wx = f(taps[None, :] - px_[:, None])
        wy = f(taps[None, :] - py_[:, None])
        wx /= wx.sum(1, keepdims=True)
        wy /= wy.sum(1, keepdims=True)
        acc = np.zeros(len(bxi))
        for r in range(n):
            for q in range(n):
                acc += wy[:, r] * wx[:, q] * img[byi + r, bxi + q]
        out[ok] = np.clip(np.floor(acc + 0.5), 0, 65535)
    out.tofile(d + '/peer%d' % kernel)
)";

class StabWarpPeerTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        BuildAllFilters();
    }
    FrameDesc Desc(double aspect, double roll, double zoom) {
        FrameDesc fd = preptest::NeutralFrameDesc(*app, aspect);
        fd.firstField.fixRotate = roll;
        fd.firstField.fixScale = zoom;
        fd.needsWarp = 1;
        return fd;
    }
    static std::vector<Pixel> Rows(ImgBuffer* b, const RecT& r) {
        std::vector<Pixel> px(size_t(b->Wid()) * b->Hei(), Pixel{0, 0, 0, 0});
        for (int y = r.top; y < r.bottom; y++)
            b->GetPix(r.left, y, r.Width(), px.data() + size_t(y) * b->Wid() + r.left);
        return px;
    }
};

TEST_F(StabWarpPeerTest, RollAndZoomOfARealFrameMatchThePeers) {
    if (!std::filesystem::exists(kFrame)) GTEST_SKIP() << "no castle frame";
    corvex::test::TempDir dir;
    // The frame as a 16-bit picture.
    const std::string pgm = corvex::test::ReadFile(kFrame);
    int w = 0, h = 0, maxv = 0, used = 0;
    ASSERT_EQ(std::sscanf(pgm.c_str(), "P5 %d %d %d%n", &w, &h, &maxv, &used), 3);
    ASSERT_EQ(maxv, 255);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(pgm.data()) + used + 1;
    ASSERT_EQ(pgm.size(), size_t(used + 1) + size_t(w) * h);
    ImgBuffer* src = MakeGenericImgBuffer16(w, h, nullptr, 1);
    src->OptAddRef();
    std::vector<Pixel> row(static_cast<size_t>(w));
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            const uint16_t v = uint16_t(bytes[size_t(y) * w + x] * 257);
            row[size_t(x)] = Pixel{v, v, v, 0};
        }
        src->SetPix(0, y, w, row.data());
    }
    const struct {
        const char* what;
        double roll, zoom;
        DRect roi;  // centre, half-size in final UV
    } cases[] = {
        {"roll", 0.21, 1, {0, 0, 1, 1}},
        {"roll back and zoom in", -0.37, 1.6, {0, 0, 1, 1}},
        {"zoom out", 0, 0.7, {0, 0, 1, 1}},
        {"region of interest", 0.3, 1.25, {0.3, -0.2, 0.45, 0.5}},
    };
    const char* names[] = {"bilinear", "Lanczos-2", "Lanczos-3", "Mitchell-2"};
    for (const auto& c : cases) {
        corvex::test::RunPython(kPeer, {dir.path(), std::to_string(c.roll), std::to_string(c.zoom), kFrame});
        for (int interp = 0; interp < 4; interp++) {
            SCOPED_TRACE(std::string(c.what) + ", " + names[interp]);
            FrameDesc fd = Desc(double(w) / h, c.roll, c.zoom);
            fd.roi = c.roi;
            fd.interp = interp;
            ROIalyzer g(fd, 0, w, h, 0);
            ASSERT_EQ(g.NeedsROI(), 0);
            ASSERT_EQ(g.finWidth, w);
            ASSERT_EQ(g.finHeight, h);
            const RecT r = g.roiRect;
            PrepWarp warp(&g, src, 1);
            ImgBuffer* out = warp.Run(1);
            ASSERT_NE(out, nullptr);
            const std::vector<Pixel> got = Rows(out, r);
            out->OptRelease();
            const std::string peer = corvex::test::ReadFile(dir.file("peer" + std::to_string(interp)));
            ASSERT_EQ(peer.size(), size_t(w) * h * 8);
            const double* want = reinterpret_cast<const double*>(peer.data());
            std::string cvs;
            if (interp == 0) cvs = corvex::test::ReadFile(dir.file("cv"));
            const double* cv = reinterpret_cast<const double*>(cvs.data());
            // 16-bit weights carry up to half a unit a tap of rounding, and
            // one central tap the rest: a few dozen units of 65535.
            const double allow = interp == 0 ? 1 : interp == 2 ? 80 : 40;
            int compared = 0, background = 0;
            double worst = 0, worstCv = 0;
            for (int y = r.top; y < r.bottom; y++)
                for (int x = r.left; x < r.right; x++) {
                    const size_t i = size_t(y) * w + x;
                    const Pixel& p = got[i];
                    EXPECT_EQ(p.r, p.g);
                    if (want[i] < 0) {
                        // Output the peer cannot sample: the picture's far
                        // outside is the background.
                        PoinT s;
                        if (g.WarpFinImgToSrcImg(PoinT(x, y), &s) &&
                            (s.x < -4 || s.y < -4 || s.x > w + 3 || s.y > h + 3)) {
                            EXPECT_EQ(p.r, 0) << x << "," << y;
                            background++;
                        }
                        continue;
                    }
                    compared++;
                    worst = std::max(worst, std::fabs(p.r - want[i]));
                    if (interp == 0 && cv[i] >= 0) worstCv = std::max(worstCv, std::fabs(p.r - cv[i]));
                }
            EXPECT_GT(compared, r.Width() * r.Height() * 2 / 5);
            EXPECT_LE(worst, allow);
            // OpenCV places bilinear samples on a 1/32-pixel grid: a
            // photograph's steepest edges differ by a few percent of full scale.
            if (interp == 0) EXPECT_LE(worstCv, 0.05 * 65535);
            if (c.zoom < 1) EXPECT_GT(background, 1000);
            std::printf("%s %s: compared %d, worst %.1f (OpenCV %.1f), background %d\n", c.what,
                        names[interp], compared, worst, worstCv, background);
        }
    }
    src->OptRelease();
}

}  // namespace
