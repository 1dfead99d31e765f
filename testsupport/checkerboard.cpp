/*
 * Renders a posed, lens-distorted checkerboard or dot board with its exact corner positions, and
 * can write a series of such views to files as a shot. BoardCamera maps between board and image in
 * both directions, and BoardLook gives the level at a board point. The renderer takes pixel
 * corners back to the board and supersamples where an edge may cross, while the truth points go
 * forward through the same camera, so picture and truth agree. Blur and noise come last and leave
 * the truth unchanged.
 */
#include "testsupport/checkerboard.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/still_images.h"
#include "engine/lens/solver_lens_engine.h"
#include "engine/platform/parallel_server.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/scene.h"
#include "testsupport/pool_rows.h"

namespace corvex::shotkit {

namespace {

constexpr int kSamples = 16;  // per axis over a pixel that an edge crosses

// The board's projective map: undistorted image point <-> board point.
struct BoardCamera {
    // A 3 x 3 matrix is enough because the board is flat: with z = 0, the rotation's third column
    // drops out and the translation takes its place. Board coordinates count in squares.
    double m[9];    // board (x, y, 1), centred, to homogeneous undistorted point
    double inv[9];  // and back
    double aspect = 1, k = 0;
    double cx = 0, cy = 0;  // board centre in board coordinates

    explicit BoardCamera(const CheckerboardOptions& o) {
        aspect = double(o.width) / o.height;
        k = o.distort;
        cx = o.columns / 2.0;
        cy = o.rows / 2.0;
        // F is 1 over the tangent of half the horizontal field of view, in units where the image's
        // half width is 1: 90 degrees gives F = 1.
        const double F = 1 / std::tan(o.fovDeg * M_PI / 360);
        const double r = o.rollDeg * M_PI / 180, t = o.tiltDeg * M_PI / 180, p = o.panDeg * M_PI / 180;
        const double Rr[9] = {std::cos(r), -std::sin(r), 0, std::sin(r), std::cos(r), 0, 0, 0, 1};
        const double Rt[9] = {1, 0, 0, 0, std::cos(t), -std::sin(t), 0, std::sin(t), std::cos(t)};
        const double Rp[9] = {std::cos(p), 0, std::sin(p), 0, 1, 0, -std::sin(p), 0, std::cos(p)};
        double a[9], R[9];
        // The product applies roll first, then tilt, then pan; another order would give a
        // different pose.
        Mul(Rt, Rr, a);
        Mul(Rp, a, R);
        // D is the distance at which a square facing the camera spans cellPixels: with F = 1,
        // width 800 and cells of 40 pixels it is 10 squares.
        const double D = F * o.width / (2 * o.cellPixels);
        // Scaling by D / F cancels the projection, so shift is the board centre's undistorted
        // position in image coordinates, where both axes run from -1 to 1. The y terms carry the
        // aspect because that range covers a different length vertically.
        const double T[3] = {o.shift.x * D / F, o.shift.y * D / (F * aspect), D};
        const double K[3] = {F, F * aspect, 1};
        for (int i = 0; i < 3; i++) {
            m[3 * i + 0] = K[i] * R[3 * i + 0];
            m[3 * i + 1] = K[i] * R[3 * i + 1];
            m[3 * i + 2] = K[i] * T[i];
        }
        Invert(m, inv);
    }

    static void Mul(const double* a, const double* b, double* out) {
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                out[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    }
    // Adjugate over determinant. The determinant is zero when the board's plane passes through the
    // camera centre, so a pose must avoid that.
    static void Invert(const double* a, double* out) {
        const double det = a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
                           a[2] * (a[3] * a[7] - a[4] * a[6]);
        out[0] = (a[4] * a[8] - a[5] * a[7]) / det;
        out[1] = (a[2] * a[7] - a[1] * a[8]) / det;
        out[2] = (a[1] * a[5] - a[2] * a[4]) / det;
        out[3] = (a[5] * a[6] - a[3] * a[8]) / det;
        out[4] = (a[0] * a[8] - a[2] * a[6]) / det;
        out[5] = (a[2] * a[3] - a[0] * a[5]) / det;
        out[6] = (a[3] * a[7] - a[4] * a[6]) / det;
        out[7] = (a[1] * a[6] - a[0] * a[7]) / det;
        out[8] = (a[0] * a[4] - a[1] * a[3]) / det;
    }

    // Board point (top-left origin) to distorted image point.
    int Project(double x, double y, PoinT& d) const {
        const double X = x - cx, Y = y - cy;
        const double w = m[6] * X + m[7] * Y + m[8];
        // w is the point's depth in front of the camera. The negated test refuses NaN along with
        // zero and negative depths.
        if (!(w > 0)) return 0;
        const PoinT u((m[0] * X + m[1] * Y + m[2]) / w, (m[3] * X + m[4] * Y + m[5]) / w);
        if (k < 0) {
            // Past the fold the lens maps back inwards: no image.
            const double r2 = aspect * aspect * u.x * u.x + u.y * u.y;
            // The distorted radius r * (1 + k * r2) stops growing where its slope 1 + 3 * k * r2
            // reaches zero; for k = -0.2 that is at r2 = 1.67.
            if (1 + 3 * k * r2 <= 0) return 0;
        }
        d = LensApply(u, k, aspect, nullptr);
        return 1;
    }

    // Distorted image point to board point (top-left origin); 0 when the
    // ray misses the board's plane in front of the camera.
    int Back(const PoinT& d, double& x, double& y) const {
        const PoinT u = LensRemove(d, k, aspect);
        const double w = inv[6] * u.x + inv[7] * u.y + inv[8];
        // Here w is the reciprocal of the depth, so a positive value again means in front of the
        // camera.
        if (!(w > 0)) return 0;
        x = (inv[0] * u.x + inv[1] * u.y + inv[2]) / w + cx;
        y = (inv[3] * u.x + inv[4] * u.y + inv[5]) / w + cy;
        return 1;
    }
};

// Holds a reference to the options, which must outlive it. The ranges are half open, so a point on
// a line shared by two squares belongs to exactly one of them.
struct BoardLook {
    const CheckerboardOptions& o;

    bool OnMargin(double x, double y) const {
        return x >= -o.margin && x < o.columns + o.margin && y >= -o.margin && y < o.rows + o.margin;
    }
    bool OnSquares(double x, double y) const { return x >= 0 && x < o.columns && y >= 0 && y < o.rows; }
    // Which uniform region a point is in: a square, the margin or the background.
    long Region(double x, double y) const {
        // One number per square, as long as there are at most 4096 rows: square (2, 3) gives 8195.
        // These are never negative, so they cannot clash with -1 and -2 below.
        if (!o.dots && OnSquares(x, y)) return long(std::floor(x)) * 4096 + long(std::floor(y));
        return OnMargin(x, y) ? -1 : -2;
    }
    double DotDistance(double x, double y) const {
        // Dots sit on the lattice corners, outline included, so there are (columns + 1) * (rows +
        // 1). Point (2.3, 1.8) rounds to the dot at (2, 2), about 0.36 away.
        const double gx = std::clamp(std::round(x), 0.0, double(o.columns));
        const double gy = std::clamp(std::round(y), 0.0, double(o.rows));
        return std::hypot(x - gx, y - gy);
    }
    double Level(double x, double y) const {
        if (!OnMargin(x, y)) return o.background;
        if (o.dots) return DotDistance(x, y) < o.dotRadius ? o.dark : o.bright;
        if (!OnSquares(x, y)) return o.bright;
        // Squares alternate with the sum of their indices: (0, 0) is even and takes the top left
        // colour, (3, 2) sums to 5 and takes the other.
        const int parity = int((long(std::floor(x)) + long(std::floor(y))) & 1);
        return (parity == 0) == o.topLeftDark ? o.dark : o.bright;
    }
};

uint64_t Mix(uint64_t z) {
    z += 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// A normal deviate by the Box-Muller transform. It depends on seed and pixel alone, so the noise
// is the same whatever order the rows are computed in.
double Normal(uint64_t seed, int x, int y) {
    const uint64_t a = Mix(seed ^ Mix((uint64_t(uint32_t(y)) << 32) | uint32_t(x)));
    const uint64_t b = Mix(a);
    // The added half keeps u1 above zero, where the logarithm would be infinite.
    const double u1 = (double(a >> 11) + 0.5) / 9007199254740992.0, u2 = double(b >> 11) / 9007199254740992.0;
    return std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
}

// A Gaussian blur split into a horizontal and a vertical pass. The second pass reads rows above
// and below its own, so the first must be complete and kept in tmp. Positions past the border
// repeat the edge pixel.
void Blur(std::vector<float>& levels, int w, int h, double sigma, ParallelServer* pool) {
    // The kernel is cut at three sigma: a sigma of 1 gives 7 taps.
    const int half = int(std::ceil(3 * sigma));
    std::vector<double> taps(size_t(2 * half + 1));
    double sum = 0;
    for (int i = -half; i <= half; i++)
        sum += taps[size_t(i + half)] = std::exp(-0.5 * i * i / (sigma * sigma));
    // Weights summing to 1 leave flat areas at their level.
    for (double& t : taps) t /= sum;
    std::vector<float> tmp(levels.size());
    ForRows(pool, h, [&](int y) {
        for (int x = 0; x < w; x++) {
            double v = 0;
            for (int i = -half; i <= half; i++)
                v += taps[size_t(i + half)] * levels[size_t(y) * w + std::clamp(x + i, 0, w - 1)];
            tmp[size_t(y) * w + x] = float(v);
        }
    });
    ForRows(pool, h, [&](int y) {
        for (int x = 0; x < w; x++) {
            double v = 0;
            for (int i = -half; i <= half; i++)
                v += taps[size_t(i + half)] * tmp[size_t(std::clamp(y + i, 0, h - 1)) * w + x];
            levels[size_t(y) * w + x] = float(v);
        }
    });
}

}  // namespace

int CheckerboardProject(const CheckerboardOptions& options, double x, double y, PoinT& uv) {
    return BoardCamera(options).Project(x, y, uv);
}

int RenderCheckerboard(const CheckerboardOptions& o, CheckerboardFrame& frame, std::string* error) {
    frame = CheckerboardFrame();
    // Written as negated comparisons so that NaN is refused too. By this point frame has been
    // emptied, so a refused call leaves no old picture behind.
    if (o.width < 16 || o.height < 16 || o.columns < 2 || o.rows < 2 || !(o.cellPixels > 0) ||
        !(o.fovDeg > 0) || !(o.fovDeg < 179)) {
        if (error) *error = "checkerboard options out of range";
        return 0;
    }
    const int W = o.width, H = o.height;
    const BoardCamera cam(o);
    const BoardLook look{o};
    ParallelServer* pool = o.pool ? o.pool : task_server;
    frame.width = W;
    frame.height = H;
    frame.levels.assign(size_t(W) * H, 0.0f);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Board positions of every pixel corner, row by row.
    const size_t nodeRow = size_t(W) + 1;
    // Neighbouring pixels share corners, so W + 1 by H + 1 nodes replace four lens inversions per
    // pixel with about one.
    std::vector<double> nodeX(nodeRow * (H + 1)), nodeY(nodeRow * (H + 1));
    ForRows(pool, H + 1, [&](int y) {
        for (int x = 0; x <= W; x++) {
            const PoinT d(2.0 * x / W - 1, 2.0 * y / H - 1);
            const size_t n = size_t(y) * nodeRow + x;
            // NaN marks a corner whose ray does not meet the board; a pixel with such a corner
            // becomes background as a whole.
            if (!cam.Back(d, nodeX[n], nodeY[n])) nodeX[n] = nodeY[n] = nan;
        }
    });
    ForRows(pool, H, [&](int y) {
        const double* bx = &nodeX[size_t(y) * nodeRow];
        const double* by = &nodeY[size_t(y) * nodeRow];
        float* out = &frame.levels[size_t(y) * W];
        for (int x = 0; x < W; x++) {
            // The order is top left, top right, bottom left, bottom right; the interpolation below
            // relies on it.
            const size_t a = size_t(x), b = a + 1, c = a + nodeRow, d = c + 1;
            const double xs[4] = {bx[a], bx[b], bx[c], bx[d]}, ys[4] = {by[a], by[b], by[c], by[d]};
            bool valid = true;
            for (int i = 0; i < 4; i++) valid = valid && std::isfinite(xs[i]) && std::isfinite(ys[i]);
            if (!valid) {
                out[x] = float(o.background);
                continue;
            }
            const long r0 = look.Region(xs[0], ys[0]);
            bool uniform = true;
            // Four corners in one region mean no edge crosses the pixel, and a single lookup will
            // do.
            for (int i = 1; i < 4; i++) uniform = uniform && look.Region(xs[i], ys[i]) == r0;
            // On a dot board the region does not tell dot from margin, so the distance to the
            // dot's rim decides. With a pixel size of 0.02 squares and a radius of 0.25, centres
            // 0.22 to 0.28 from the dot are sampled.
            if (uniform && o.dots && r0 == -1) {
                double size = 0;
                for (int i = 1; i < 4; i++) size = std::max(size, std::hypot(xs[i] - xs[0], ys[i] - ys[0]));
                const double mx = (xs[0] + xs[1] + xs[2] + xs[3]) / 4,
                             my = (ys[0] + ys[1] + ys[2] + ys[3]) / 4;
                uniform = std::fabs(look.DotDistance(mx, my) - o.dotRadius) > 1.5 * size;
            }
            if (uniform) {
                // The midpoint of two opposite corners stands for the pixel's centre, well away
                // from the borders where rounding could pick the wrong region.
                out[x] = float(look.Level((xs[0] + xs[3]) / 2, (ys[0] + ys[3]) / 2));
                continue;
            }
            double sum = 0;
            for (int i = 0; i < kSamples; i++) {
                const double t = (i + 0.5) / kSamples;
                for (int j = 0; j < kSamples; j++) {
                    const double s = (j + 0.5) / kSamples;
                    // Sample positions are interpolated between the four corners, which spares a
                    // lens inversion for each of the 256 samples.
                    const double px =
                        (1 - t) * ((1 - s) * xs[0] + s * xs[1]) + t * ((1 - s) * xs[2] + s * xs[3]);
                    const double py =
                        (1 - t) * ((1 - s) * ys[0] + s * ys[1]) + t * ((1 - s) * ys[2] + s * ys[3]);
                    sum += look.Level(px, py);
                }
            }
            out[x] = float(sum / (kSamples * kSamples));
        }
    });
    // Blur goes before noise, so the noise stays independent from pixel to pixel.
    if (o.blurSigma > 0) Blur(frame.levels, W, H, o.blurSigma, pool);
    // noiseSigma counts in 8-bit grey levels, hence the 255. Levels may leave the range 0 to 1
    // here; CheckerboardImage clamps them.
    if (o.noiseSigma > 0)
        ForRows(pool, H, [&](int y) {
            for (int x = 0; x < W; x++)
                frame.levels[size_t(y) * W + x] += float(o.noiseSigma / 255 * Normal(o.seed, x, y));
        });

    // Both loops include the last line, since a board of n squares has n + 1 corners.
    for (int r = 0; r <= o.rows; r++)
        for (int c = 0; c <= o.columns; c++) {
            GridPointTruth t;
            t.column = c;
            t.row = r;
            // On a checkerboard the outline corners do not touch four squares, so they are not
            // inner: 10 by 7 squares have 9 by 6 inner corners. Each dot counts as inner.
            t.inner = o.dots || (c > 0 && c < o.columns && r > 0 && r < o.rows);
            // Points without an image are left out, so find a point by its column and row, not by
            // its index.
            if (!cam.Project(c, r, t.uv)) continue;
            // Pixel centres are whole numbers: at W = 640, uv.x 0 is pixel 319.5.
            t.pixel = PoinT((t.uv.x + 1) * W / 2 - 0.5, (t.uv.y + 1) * H / 2 - 0.5);
            // Keeps 8 pixels clear on each side: for W = 640, x from 8 to 631.
            t.inside = t.pixel.x >= 8 && t.pixel.x <= W - 9 && t.pixel.y >= 8 && t.pixel.y <= H - 9;
            frame.points.push_back(t);
        }
    return 1;
}

ImgBuffer* CheckerboardImage(const CheckerboardFrame& frame, bool sixteenBit) {
    const int w = frame.width, h = frame.height;
    // The size check also refuses a frame whose levels were released, as AttachCheckerboardShot
    // does with those it puts in truth.
    if (w <= 0 || h <= 0 || frame.levels.size() != size_t(w) * h) return nullptr;
    ImgBuffer* img =
        sixteenBit ? MakeGenericImgBuffer16(w, h, nullptr, 1) : MakeGenericImgBuffer(w, h, nullptr, 1);
    if (!img) return nullptr;
    // This reference passes to the caller, who must call OptRelease; the failure path below gives
    // it back itself.
    img->OptAddRef();
    if (!img->IsValid() || img->Wid() != w || img->Hei() != h) {
        img->OptRelease();
        return nullptr;
    }
    std::vector<unsigned char> row8(3 * size_t(w));
    std::vector<unsigned short> row16(3 * size_t(w));
    for (int y = 0; y < h; y++) {
        const float* src = &frame.levels[size_t(y) * w];
        for (int x = 0; x < w; x++) {
            // Clamping first keeps noisy levels from wrapping in the integer casts. A level of 0.5
            // becomes 128 in 8 bits and 32768 in 16.
            const double v = std::clamp(double(src[x]), 0.0, 1.0);
            if (sixteenBit)
                row16[3 * size_t(x)] = row16[3 * size_t(x) + 1] = row16[3 * size_t(x) + 2] =
                    static_cast<unsigned short>(std::lround(v * 65535));
            else
                row8[3 * size_t(x)] = row8[3 * size_t(x) + 1] = row8[3 * size_t(x) + 2] =
                    static_cast<unsigned char>(std::lround(v * 255));
        }
        if (sixteenBit)
            img->SetPix(0, y, w, row16.data());
        else
            img->SetPix(0, y, w, row8.data());
    }
    return img;
}

int AttachCheckerboardShot(CvxI& app, ShInt shot, const std::vector<CheckerboardOptions>& views,
                           const std::string& folder, std::vector<CheckerboardFrame>& truth,
                           std::string* error, const std::string& name) {
    // On failure truth holds the views finished so far, and their files stay in the folder.
    truth.clear();
    auto fail = [&](const std::string& text) {
        if (error) *error = text;
        return 0;
    };
    if (views.empty()) return fail("no views");
    const bool wide = views[0].sixteenBit;
    std::string first;
    for (size_t i = 0; i < views.size(); i++) {
        // Checked as each view comes up, so earlier views may already be on disk when a later one
        // is refused.
        if (views[i].width != views[0].width || views[i].height != views[0].height ||
            views[i].sixteenBit != wide)
            return fail("views differ in size or depth");
        CheckerboardFrame frame;
        // RenderCheckerboard has already filled in error.
        if (!RenderCheckerboard(views[i], frame, error)) return 0;
        ImgBuffer* img = CheckerboardImage(frame, wide);
        if (!img) return fail("view " + std::to_string(i) + " could not be quantised");
        char number[16];
        // File numbers start at 1, so view 0 is written as 0001.
        std::snprintf(number, sizeof number, "%04d", int(i) + 1);
        const std::string path = folder + "/" + name + number + (wide ? ".dpx" : ".bmp");
        const int ok = WriteStillImage(path.c_str(), img, wide ? "none" : nullptr, 1.0);
        // Released before the result is tested, so both outcomes give the image back.
        img->OptRelease();
        if (!ok) return fail("cannot write " + path);
        if (i == 0) first = path;
        // Frees the pixels before the frame is kept; truth carries the size and corner points
        // without a float per pixel for each view.
        frame.levels.clear();
        frame.levels.shrink_to_fit();
        truth.push_back(std::move(frame));
    }
    {
        // The inner block ends this object's life before FlushShot is called.
        UndoSuspender quiet(&app);
        const int n = int(views.size());
        app.SetShotName(shot, first.c_str());
        app.SetShotFrameCount(shot, n);
        app.SetShotStart(shot, 0);
        // The range is inclusive: 5 views give frames 0 to 4.
        app.SetShotEnd(shot, n - 1);
        app.SetShotAspect(shot, double(views[0].width) / views[0].height);
        if (wide) app.Set16BitSrcShot(shot, 1);
    }
    app.FlushShot(shot);
    return 1;
}

}  // namespace corvex::shotkit
