// The pattern search: the placement searches on hand-made windows (against
// numpy for the SAD surface), the channel copies, and the staged search on
// frames with known sub-pixel motion, spots and symmetric features.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <sstream>
#include <string>

#include "engine/images/sub_images.h"
#include "engine/images/tracker_images.h"
#include "engine/platform/cpu_features.h"
#include "engine/platform/pixel_kernels.h"
#include "engine/platform/tests/kernel_test_util.h"
#include "engine/trackers/pattern_bulk_cache.h"
#include "engine/trackers/tests/pattern_frames.h"
#include "engine/trackers/tracker_access.h"

using corvex::test::Blob;
using corvex::test::PatternFrameTest;
using corvex::test::SmoothTexture;

namespace {

// An 8-bit window whose bytes (blue, green, red) come from fn(x, y, c).
template <class Fn>
LowImage* PsLow(int w, int h, Fn fn) {
    LowImage* img = new LowImage;
    img->width = w;
    img->height = h;
    img->stride = (w + 3) & ~3;
    img->right = w;
    img->bottom = h;
    img->pixels = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(img->stride) * h * 3, 1));
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < 3; c++)
                img->pixels[(static_cast<size_t>(y) * img->stride + x) * 3 + c] = fn(x, y, c);
    return img;
}

LowImage* PsCut(const LowImage* src, int x0, int y0, int w, int h) {
    return PsLow(w, h, [&](int x, int y, int c) {
        return src->pixels[(static_cast<size_t>(y + y0) * src->stride + x + x0) * 3 + c];
    });
}

std::string PsBytes(const LowImage* img) {
    std::string out;
    for (int y = 0; y < img->height; y++)
        out.append(reinterpret_cast<const char*>(img->pixels) + static_cast<size_t>(y) * img->stride * 3,
                   static_cast<size_t>(img->width) * 3);
    return out;
}

class PsRandomWindow {
public:
    explicit PsRandomWindow(int w, int h) {
        std::uniform_int_distribution<int> level(0, 255);
        auto& rng = corvex::test::Rng();
        std::vector<uint8_t> bytes(static_cast<size_t>(w) * h * 3);
        for (auto& b : bytes) b = static_cast<uint8_t>(level(rng));
        image = PsLow(w, h,
                      [&](int x, int y, int c) { return bytes[(static_cast<size_t>(y) * w + x) * 3 + c]; });
    }
    ~PsRandomWindow() { FreeLowImage(image); }
    LowImage* image;
};

// A 16-bit window of fn(x, y, c) for red, green, blue; alpha gets noise that
// no comparison may read. Rows carry a little padding past the width.
template <class Fn>
SubImage* PsSub(int w, int h, Fn fn) {
    SubImage* img = new SubImage;
    img->width = w;
    img->height = h;
    img->stride = w + 3;
    img->first = 1;
    img->capacity = img->stride * h + 1;
    img->right = w;
    img->bottom = h;
    img->pixels = static_cast<Pixel*>(std::calloc(static_cast<size_t>(img->capacity) + 2, sizeof(Pixel)));
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            Pixel& p = img->pixels[img->first + static_cast<size_t>(y) * img->stride + x];
            p = Pixel{fn(x, y, 0), fn(x, y, 1), fn(x, y, 2), static_cast<uint16_t>((x * 7919 + y * 104729) & 0xFFFF)};
        }
    return img;
}

const Pixel& PsAt(const SubImage* img, int x, int y) {
    return img->pixels[img->first + static_cast<size_t>(y) * img->stride + x];
}

// Every placement summed in full, row by row, and the first smallest score.
int PsHighReference(const SubImage* s, const SubImage* p, PoinT& at, double& fom) {
    const int nx = s->width - p->width, ny = s->height - p->height;
    if (nx <= 0 || ny <= 0) return 0;
    std::vector<double> scores(static_cast<size_t>(nx) * ny);
    for (int i = 0; i < ny; i++)
        for (int j = 0; j < nx; j++) {
            double sum = 0;
            for (int r = 0; r < p->height; r++)
                sum += scalar::SadPix(&PsAt(s, j, i + r), &PsAt(p, 0, r), p->width);
            scores[static_cast<size_t>(i) * nx + j] = sum;
        }
    double best = 0;
    const int code = FitScoreGrid(scores.data(), nx, ny, at, best);
    fom = best / (double(p->width) * p->height * 196605.0);
    return code;
}

int PsLowReference(const LowImage* s, const LowImage* p, PoinT& at, double& fom) {
    const int nx = s->width - p->width, ny = s->height - p->height;
    if (nx <= 0 || ny <= 0) return 0;
    auto row = [](const LowImage* img, int y) {
        return reinterpret_cast<const LoPix*>(img->pixels) + static_cast<size_t>(y) * img->stride;
    };
    std::vector<double> scores(static_cast<size_t>(nx) * ny);
    for (int i = 0; i < ny; i++)
        for (int j = 0; j < nx; j++) {
            int sum = 0;
            for (int r = 0; r < p->height; r++) sum += scalar::Sad(row(s, i + r) + j, row(p, r), p->width);
            scores[static_cast<size_t>(i) * nx + j] = sum;
        }
    double best = 0;
    const int code = FitScoreGrid(scores.data(), nx, ny, at, best);
    fom = best / (double(p->width) * p->height * 765.0);
    return code;
}

// The half-turn search with every placement summed in full: row k of the
// placement against row Hp - 1 - k mirrored, the middle row of an odd height
// against itself.
int PsSymReference(const SubImage* s, int wp, int hp, PoinT& at, double& fom) {
    const int nx = s->width - wp, ny = s->height - hp;
    if (nx <= 0 || ny <= 0) return 0;
    std::vector<double> scores(static_cast<size_t>(nx) * ny);
    for (int i = 0; i < ny; i++)
        for (int j = 0; j < nx; j++) {
            double sum = 0;
            for (int k = 0; k < (hp + 1) / 2; k++)
                sum += scalar::SymPix(&PsAt(s, j, i + k), &PsAt(s, j, i + hp - 1 - k), wp);
            scores[static_cast<size_t>(i) * nx + j] = sum;
        }
    double best = 0;
    const int code = FitScoreGrid(scores.data(), nx, ny, at, best);
    fom = best / (double(wp) * hp * 196605.0);
    return code;
}

// A fixed noise value in -300 .. 300 for a sample, the same on every channel.
int PsGreyNoise(int x, int y) { return int((unsigned(x) * 2654435761u ^ unsigned(y) * 40503u) % 601) - 300; }

}  // namespace

// The SAD searches drop placements whose partial sums exceed the best
// score so far: it must still give exactly what summing every placement in
// full gives, ties (first in row order) and the neighbours of the parabola
// fit included. Each window also runs grey (every channel the red one: the
// one-value-per-sample path) and grey but for one blue value of the search
// window's last sample (the colour path again); and all of it once more on
// the kernels' AVX forms.
TEST(PatternSearchKernels, HighSearchEqualsTheExhaustiveSearch) {
    const int saved = cpu_features;
    for (int features : {saved, saved & ~kCpuAVX2}) {
        kerneltest::ScopedCpuFeatures scope(features);
        SCOPED_TRACE(features);
        auto& rng = corvex::test::Rng();
        std::uniform_int_distribution<int> level(0, 65535), noise(-900, 900);
        struct Case {
            const char* what;
            int ws, hs, wp, hp, px, py;  // window, pattern, where it was cut
            int kind;  // 0 noise, 1 smooth, 2 flat, 3 stripes (ties), 4 full-scale checks
        } cases[] = {
            {"noise, inner", 40, 37, 17, 15, 9, 11, 0},      {"noise, corner", 30, 30, 13, 13, 0, 0, 0},
            {"smooth, inner", 79, 79, 65, 65, 6, 8, 1},      {"smooth, last", 79, 79, 65, 65, 13, 13, 1},
            {"smooth, 1 row", 60, 5, 21, 1, 20, 2, 1},      {"smooth, 3 rows", 50, 12, 19, 3, 4, 7, 1},
            {"flat", 20, 20, 7, 7, 3, 3, 2},               {"stripes", 70, 24, 16, 9, 30, 10, 3},
            {"full scale", 33, 33, 10, 10, 5, 20, 4},
        };
        const int kinds = int(std::size(cases));
        for (int run = 0; run < 3 * kinds; run++) {
            const Case& c = cases[run % kinds];
            const int look = run / kinds;  // 0 colour, 1 grey, 2 grey but one value
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(look);
            const double fx = 0.05 + 0.1 * (rng() % 7), fy = 0.07 + 0.1 * (rng() % 5);
            std::vector<uint16_t> base(static_cast<size_t>(c.ws) * c.hs * 3);
            for (int y = 0; y < c.hs; y++)
                for (int x = 0; x < c.ws; x++)
                    for (int ch = 0; ch < 3; ch++) {
                        double v = 0;
                        switch (c.kind) {
                        case 0: v = level(rng); break;
                        case 1:
                            v = 32768 + 20000 * std::sin(fx * x + ch) * std::cos(fy * y) + noise(rng);
                            break;
                        case 2: v = 1000; break;
                        case 3: v = (x % 8) < 4 ? 20000 : 40000; break;
                        default: v = ((x + y) & 1) ? 65535 : 0; break;
                        }
                        base[(static_cast<size_t>(y) * c.ws + x) * 3 + ch] =
                            static_cast<uint16_t>(std::clamp(v, 0.0, 65535.0));
                    }
            if (look > 0)
                for (size_t i = 0; i < base.size(); i += 3) base[i + 1] = base[i + 2] = base[i];
            SubImage* search = PsSub(c.ws, c.hs, [&](int x, int y, int ch) {
                const uint16_t v = base[(size_t(y) * c.ws + x) * 3 + ch];
                return look == 2 && ch == 2 && x == c.ws - 1 && y == c.hs - 1 ? uint16_t(v ^ 1) : v;
            });
            // The pattern: a cut of the window with its own noise (none for the
            // flat and the striped windows, whose ties are the point).
            const bool exact = c.kind >= 2;
            SubImage* pattern = PsSub(c.wp, c.hp, [&](int x, int y, int ch) {
                // Grey patterns get one noise value per sample.
                const int v = base[(size_t(y + c.py) * c.ws + x + c.px) * 3 + ch] +
                              (exact ? 0 : look > 0 ? PsGreyNoise(x, y) : noise(rng) / 3);
                return static_cast<uint16_t>(std::clamp(v, 0, 65535));
            });
            PoinT want, got;
            double wantFom = -1, gotFom = -2;
            const int wantCode = PsHighReference(search, pattern, want, wantFom);
            EXPECT_EQ(TrackerAccess::HighSearch(search, pattern, got, gotFom), wantCode);
            EXPECT_EQ(got.x, want.x);
            EXPECT_EQ(got.y, want.y);
            EXPECT_EQ(gotFom, wantFom);
            // The 8-bit search on the upper bytes, likewise.
            LowImage* low =
                PsLow(c.ws, c.hs, [&](int x, int y, int ch) { return PsAt(search, x, y).r >> 8 ^ ch; });
            LowImage* lowPattern =
                PsLow(c.wp, c.hp, [&](int x, int y, int ch) { return PsAt(pattern, x, y).r >> 8 ^ ch; });
            const int wantLow = PsLowReference(low, lowPattern, want, wantFom);
            EXPECT_EQ(TrackerAccess::LowSearch(low, lowPattern, got, gotFom), wantLow);
            EXPECT_EQ(got.x, want.x);
            EXPECT_EQ(got.y, want.y);
            EXPECT_EQ(gotFom, wantFom);
            FreeLowImage(low);
            FreeLowImage(lowPattern);
            FreeSubImage(search);
            FreeSubImage(pattern);
        }
    }
}

// The half-turn search prunes placements as the SAD searches do and
// compares mirrored rows with the SAD kernels: the same placement, sub-pixel
// position and figure of merit as summing SymPix over every placement, in
// colour, grey and grey but for one value, on both kernel forms, with odd
// and even patterns, ties (flat, stripes) and the best placement on the
// border.
TEST(PatternSearchKernels, HighSearchSymEqualsTheExhaustiveSearch) {
    const int saved = cpu_features;
    for (int features : {saved, saved & ~kCpuAVX2}) {
        kerneltest::ScopedCpuFeatures scope(features);
        SCOPED_TRACE(features);
        auto& rng = corvex::test::Rng();
        std::uniform_int_distribution<int> level(0, 65535), noise(-900, 900);
        struct Case {
            const char* what;
            int ws, hs, wp, hp;
            double cx, cy;  // centre of the saddle (kind 1)
            int kind;       // 0 noise, 1 saddle with noise, 2 flat, 3 stripes, 4 full-scale checks
        } cases[] = {
            {"noise", 40, 37, 17, 15, 0, 0, 0},
            {"saddle, odd", 61, 61, 33, 33, 30.3, 29.6, 1},
            {"saddle, even", 50, 46, 24, 20, 24.8, 22.1, 1},
            {"saddle near the border", 49, 49, 33, 33, 17.2, 40.4, 1},
            {"wide, one row", 70, 5, 41, 1, 36.5, 2.4, 1},
            {"flat", 20, 20, 7, 7, 0, 0, 2},
            {"stripes", 70, 24, 16, 9, 0, 0, 3},
            {"full scale", 33, 33, 10, 11, 0, 0, 4},
        };
        const int kinds = int(std::size(cases));
        for (int run = 0; run < 3 * kinds; run++) {
            const Case& c = cases[run % kinds];
            const int look = run / kinds;  // 0 colour, 1 grey, 2 grey but one value
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(look);
            std::vector<uint16_t> base(static_cast<size_t>(c.ws) * c.hs * 3);
            for (int y = 0; y < c.hs; y++)
                for (int x = 0; x < c.ws; x++)
                    for (int ch = 0; ch < 3; ch++) {
                        double v = 0;
                        const double dx = x - c.cx, dy = y - c.cy;
                        switch (c.kind) {
                        case 0: v = level(rng); break;
                        case 1: v = 32768 + 30000 * std::tanh(dx * dy / 20.0) + noise(rng) + 300 * ch; break;
                        case 2: v = 1000; break;
                        case 3: v = (x % 8) < 4 ? 20000 : 40000; break;
                        default: v = ((x + y) & 1) ? 65535 : 0; break;
                        }
                        base[(static_cast<size_t>(y) * c.ws + x) * 3 + ch] =
                            static_cast<uint16_t>(std::clamp(v, 0.0, 65535.0));
                    }
            if (look > 0)
                for (size_t i = 0; i < base.size(); i += 3) base[i + 1] = base[i + 2] = base[i];
            SubImage* search = PsSub(c.ws, c.hs, [&](int x, int y, int ch) {
                const uint16_t v = base[(size_t(y) * c.ws + x) * 3 + ch];
                return look == 2 && ch == 2 && x == c.ws - 1 && y == c.hs - 1 ? uint16_t(v ^ 1) : v;
            });
            PoinT want, got;
            double wantFom = -1, gotFom = -2;
            const int wantCode = PsSymReference(search, c.wp, c.hp, want, wantFom);
            const RecT pattern{0, 0, c.wp, c.hp};
            EXPECT_EQ(TrackerAccess::HighSearchSym(search, pattern, got, gotFom), wantCode);
            EXPECT_EQ(got.x, want.x);
            EXPECT_EQ(got.y, want.y);
            EXPECT_EQ(gotFom, wantFom);
            if (c.kind == 1 && c.hp > 1 && wantCode == 1) {
                // The symmetry centre is the saddle's.
                EXPECT_NEAR(want.x + (c.wp - 1) / 2.0, c.cx, 0.5);
                EXPECT_NEAR(want.y + (c.hp - 1) / 2.0, c.cy, 0.5);
            }
            FreeSubImage(search);
        }
    }
}

TEST(PatternSearchKernels, SadFindsTheCutPatternInsideAndOnTheBorder) {
    PsRandomWindow search(24, 20);
    struct Case {
        int x, y, code;
    } cases[] = {{7, 5, 1}, {0, 6, 2}, {8, 0, 2}, {24 - 9 - 1, 20 - 7 - 1, 2}, {24 - 9 - 2, 3, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
        LowImage* pattern = PsCut(search.image, c.x, c.y, 9, 7);
        PoinT at;
        double fom = -1;
        EXPECT_EQ(TrackerAccess::LowSearch(search.image, pattern, at, fom), c.code);
        EXPECT_EQ(fom, 0.0);
        if (c.code == 2) {
            EXPECT_EQ(at.x, c.x);
            EXPECT_EQ(at.y, c.y);
        } else {
            EXPECT_LT(std::fabs(at.x - c.x), 0.5);
            EXPECT_LT(std::fabs(at.y - c.y), 0.5);
        }
        FreeLowImage(pattern);
    }
}

TEST(PatternSearchKernels, PlacementCountAndTies) {
    // Ws - Wp placements a row: a window only as wide as the pattern has none.
    PsRandomWindow a(12, 12), b(12, 9), c(13, 13);
    PoinT at(-7, -7);
    double fom = -7;
    EXPECT_EQ(TrackerAccess::LowSearch(a.image, b.image, at, fom), 0);
    EXPECT_EQ(TrackerAccess::LowSearch(b.image, c.image, at, fom), 0);
    EXPECT_EQ(at.x, -7);
    EXPECT_EQ(fom, -7);
    // Equal scores everywhere: the first placement in row order.
    LowImage* flat = PsLow(10, 10, [](int, int, int) { return 90; });
    LowImage* flatPattern = PsLow(3, 3, [](int, int, int) { return 100; });
    EXPECT_EQ(TrackerAccess::LowSearch(flat, flatPattern, at, fom), 2);
    EXPECT_EQ(at.x, 0);
    EXPECT_EQ(at.y, 0);
    EXPECT_DOUBLE_EQ(fom, 10.0 * 27 / (9 * 765.0));
    FreeLowImage(flat);
    FreeLowImage(flatPattern);
}

TEST(PatternSearchKernels, ChannelCopies) {
    struct Case {
        int channel, value;  // -1: the image comes back unchanged
    } cases[] = {{0, -1}, {5, -1}, {1, 200}, {2, 100}, {3, 40}, {4, (200 + 200 + 40) >> 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        // Bytes are blue 40, green 100, red 200.
        LowImage* low = PsLow(5, 2, [](int, int, int ch) { return ch == 0 ? 40 : ch == 1 ? 100 : 200; });
        low->left = 3;
        low->top = 4;
        LowImage* out = TrackerAccess::LowImgChan(low, c.channel);
        if (c.value < 0) {
            EXPECT_EQ(out, low);
        } else {
            EXPECT_EQ(out->stride, 8);
            EXPECT_EQ(out->left, 3);
            EXPECT_EQ(out->top, 4);
            EXPECT_EQ(PsBytes(out), std::string(30, static_cast<char>(c.value)));
        }
        FreeLowImage(out);

        SubImage* sub = new SubImage;
        sub->width = 3;
        sub->height = 1;
        sub->stride = 8;
        sub->first = 2;
        sub->capacity = 8;
        sub->pixels = static_cast<Pixel*>(std::calloc(10, sizeof(Pixel)));
        for (int x = 0; x < 3; x++) sub->pixels[2 + x] = Pixel{51200, 25600, 10240, 7};
        SubImage* subOut = TrackerAccess::SubImgChan(sub, c.channel);
        if (c.value < 0) {
            EXPECT_EQ(subOut, sub);
        } else {
            EXPECT_EQ(subOut->first, 0);
            EXPECT_EQ(subOut->stride, 4);
            for (int x = 0; x < 3; x++) {
                const Pixel p = subOut->pixels[x];
                EXPECT_EQ(p.r, c.value * 256);
                EXPECT_TRUE(p.r == p.g && p.g == p.b);
            }
        }
        FreeSubImage(subOut);
    }
}

// The whole-pixel placement and figure of merit against numpy's SAD over
// every placement (Ws - Wp of them a row), and OpenCV's squared-difference
// template match where it is installed (the same best for an exact copy).
TEST(PatternSearchKernels, SadSurfaceAgreesWithNumpy) {
    if (!corvex::test::PythonHas({"numpy"})) GTEST_SKIP() << "numpy missing";
    PsRandomWindow search(31, 26);
    LowImage* pattern = PsCut(search.image, 13, 9, 11, 9);
    // A second pattern that matches nowhere exactly.
    PsRandomWindow other(11, 9);
    corvex::test::TempDir dir;
    corvex::test::WriteFile(dir.file("s.raw"), PsBytes(search.image));
    corvex::test::WriteFile(dir.file("p.raw"), PsBytes(pattern));
    corvex::test::WriteFile(dir.file("o.raw"), PsBytes(other.image));
    const std::string script = R"(
import sys, numpy as np
s = np.fromfile(sys.argv[1], np.uint8).reshape(26, 31, 3).astype(np.int64)
for name in sys.argv[2:4]:
    p = np.fromfile(name, np.uint8).reshape(9, 11, 3).astype(np.int64)
    ny, nx = 26 - 9, 31 - 11
    sad = np.array([[np.abs(s[i:i+9, j:j+11] - p).sum() for j in range(nx)] for i in range(ny)])
    k = int(np.argmin(sad))
    print(k % nx, k // nx, int(sad.min()))
try:
    import cv2
    p = np.fromfile(sys.argv[2], np.uint8).reshape(9, 11, 3)
    r = cv2.matchTemplate(s.astype(np.uint8), p, cv2.TM_SQDIFF)[:26 - 9, :31 - 11]
    y, x = np.unravel_index(int(np.argmin(r)), r.shape)
    print(x, y)
except ImportError:
    print(13, 9)
)";
    std::istringstream out(
        corvex::test::RunPython(script, {dir.file("s.raw"), dir.file("p.raw"), dir.file("o.raw")}));
    for (LowImage* p : {pattern, other.image}) {
        int x = -1, y = -1, best = -1;
        out >> x >> y >> best;
        PoinT at;
        double fom = 0;
        ASSERT_NE(TrackerAccess::LowSearch(search.image, p, at, fom), 0);
        EXPECT_EQ(std::lround(at.x), x);
        EXPECT_EQ(std::lround(at.y), y);
        EXPECT_DOUBLE_EQ(fom, best / (11.0 * 9 * 765));
    }
    int cvx = -1, cvy = -1;
    out >> cvx >> cvy;
    EXPECT_EQ(cvx, 13);
    EXPECT_EQ(cvy, 9);
    FreeLowImage(pattern);
}

TEST(PatternSearchKernels, NearEdgeRule) {
    constexpr int W = 100, H = 80;
    // Valid region: the centres of the first and last pixels.
    const DRect roi{-0.99, -0.9875, 0.99, 0.9875};
    const PoinT size(0.1, 0.1);
    struct Case {
        double u, v;
        int near;
    } cases[] = {{0, 0, 0},       {-0.859, 0, 0},  {-0.861, 0, 1},  {0.859, 0, 0},
                 {0.861, 0, 1},   {0, -0.8499, 0}, {0, -0.8501, 1}, {0, 0.8499, 0},
                 {0, 0.8501, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(PatternNearEdge(PoinT(c.u, c.v), size, roi, W, H), c.near) << c.u << "," << c.v;
}

class PatternRunTest : public PatternFrameTest {
protected:
    TkInt NewTrackerOfType(int type) {
        TkInt t = app->NewTracker(cam);
        app->SetTrackerType(t, type);
        return t;
    }
};

// Frame 0 is the texture, frames 1 and 2 the texture moved by known
// sub-pixel amounts; each filter at factor 4 (and two at 8) recovers the
// motion of the reference pattern to 0.05 pixel.
TEST_F(PatternRunTest, SubPixelMotionAtEveryFilter) {
    const double shift[3][2] = {{0, 0}, {1.37, -0.62}, {-2.21, 1.83}};
    UseFrames(3, [&](int f, double x, double y) { return SmoothTexture(x - shift[f][0], y - shift[f][1]); });
    const double rx = 47.3, ry = 38.6;
    struct Case {
        int hiRez, filter;
    } cases[] = {{4, 0}, {4, 1}, {4, 2}, {4, 3}, {8, 0}, {8, 2}};
    for (const Case& c : cases) {
        SetGrid(c.hiRez, c.filter);
        // A fresh tracker: the cached patterns do not follow the shot's filter.
        const TkInt t = NewTrackerOfType(kTrackerPattern);
        for (int f = 1; f <= 2; f++) {
            SCOPED_TRACE(::testing::Message()
                         << "factor " << c.hiRez << " filter " << c.filter << " frame " << f);
            PoinT pos;
            double fom = -1;
            const int code = app->RunMulti(Args(t, kTrackerPattern, f, 0, rx, ry, rx, ry), pos, fom);
            EXPECT_EQ(code, 1);
            EXPECT_NEAR(X(pos), rx + shift[f][0], 0.05);
            EXPECT_NEAR(Y(pos), ry + shift[f][1], 0.05);
            EXPECT_GE(fom, 0.0);
            EXPECT_LT(fom, 0.03);
        }
    }
}

TEST_F(PatternRunTest, WholePixelSearchWithoutFineGrid) {
    UseFrames(2, [](int f, double x, double y) { return SmoothTexture(x - 3 * f, y + 2 * f); });
    SetGrid(1, 0);
    const TkInt t = NewTrackerOfType(kTrackerPattern);
    PoinT pos;
    double fom = -1;
    EXPECT_EQ(app->RunMulti(Args(t, kTrackerPattern, 1, 0, 40, 40, 41, 39, 6, 5), pos, fom), 1);
    // An exact whole-pixel copy: the parabola of the SAD need not be
    // symmetric, but it cannot leave the best placement by half a pixel.
    EXPECT_NEAR(X(pos), 43, 0.5);
    EXPECT_NEAR(Y(pos), 38, 0.5);
    EXPECT_NEAR(fom, 0, 1e-3);
    PoinT low;
    double lowFom = -1;
    EXPECT_NE(app->RunLow(Args(t, kTrackerPattern, 1, 0, 40, 40, 41, 39, 6, 5), low, lowFom), 0);
    EXPECT_EQ(low.x, pos.x);
    EXPECT_EQ(low.y, pos.y);
}

// A hi-rez setting without resampled windows (2, 3, 5) searches the
// frame's own grid: the answer is the one of no resampling, plain and
// light-invariant, never a position read on a grid the window was not cut on.
TEST_F(PatternRunTest, SettingsWithoutAFineGridSearchTheFramesGrid) {
    UseFrames(2, [](int f, double x, double y) { return SmoothTexture(x - 3 * f, y + 2 * f); });
    const TkInt t = NewTrackerOfType(kTrackerPattern);
    for (int li = 0; li < 2; li++) {
        SetGrid(1, 0, li);
        PoinT plain;
        double plainFom = -1;
        ASSERT_EQ(app->RunMulti(Args(t, kTrackerPattern, 1, 0, 40, 40, 41, 39, 6, 5), plain, plainFom), 1);
        for (int factor : {2, 3, 5}) {
            SetGrid(factor, 0, li);
            PoinT pos;
            double fom = -1;
            EXPECT_EQ(app->RunMulti(Args(t, kTrackerPattern, 1, 0, 40, 40, 41, 39, 6, 5), pos, fom), 1)
                << factor;
            EXPECT_NEAR(X(pos), X(plain), 1e-9) << factor << " li " << li;
            EXPECT_NEAR(Y(pos), Y(plain), 1e-9) << factor << " li " << li;
            EXPECT_NEAR(X(pos), 43, 0.5);
        }
    }
}

TEST_F(PatternRunTest, SpotTrackersCentreGaussianBlobs) {
    const double dark[2] = {40.37, 33.81}, bright[2] = {62.71, 45.26};
    UseFrames(1, [&](int, double x, double y) {
        return Blob(x, y, dark[0], dark[1], 2.2, 0.55, 0.4) + Blob(x, y, bright[0], bright[1], 1.8, 0, -0.35);
    });
    for (int filter = 0; filter < 4; filter++) {
        SetGrid(4, filter);
        struct Case {
            int type;
            const double* at;
        } cases[] = {{kTrackerBlackSpot, dark}, {kTrackerWhiteSpot, bright}};
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "filter " << filter << " type " << c.type);
            const TkInt t = NewTrackerOfType(c.type);
            PoinT pos;
            double fom = -1;
            const double px = std::round(c.at[0]) + 1, py = std::round(c.at[1]) - 1;
            EXPECT_EQ(app->RunMulti(Args(t, c.type, 0, 0, px, py, px, py, 5, 4), pos, fom), 1);
            EXPECT_NEAR(X(pos), c.at[0], 0.05);
            EXPECT_NEAR(Y(pos), c.at[1], 0.05);
            // The weighted mean grey: low on a dark spot, high on a bright one.
            if (c.type == kTrackerBlackSpot)
                EXPECT_LT(fom, 0.45);
            else
                EXPECT_GT(fom, 0.7);
        }
    }
}

TEST_F(PatternRunTest, SymmetricTrackerCentresASymmetricFeature) {
    const double cx = 45.62, cy = 37.29;
    // Symmetric under a half turn about (cx, cy) and about no other point
    // nearby: an elliptical bump between a pair of dark dots.
    UseFrames(1, [&](int, double x, double y) {
        const double dx = x - cx, dy = y - cy;
        return 0.5 + 0.25 * std::exp(-(dx * dx / 12.5 + dy * dy / 5.1)) -
               Blob(dx, dy, 3.1, 1.4, 1.2, 0, 0.2) - Blob(dx, dy, -3.1, -1.4, 1.2, 0, 0.2);
    });
    struct Case {
        int hiRez, filter;
    } cases[] = {{4, 0}, {4, 1}, {4, 2}, {4, 3}, {8, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "factor " << c.hiRez << " filter " << c.filter);
        SetGrid(c.hiRez, c.filter);
        const TkInt t = NewTrackerOfType(kTrackerSymmetric);
        PoinT pos;
        double fom = -1;
        EXPECT_NE(app->RunMulti(Args(t, kTrackerSymmetric, 0, 0, 47, 36, 47, 36, 6, 4), pos, fom), 0);
        // The sum of absolute differences is V-shaped at its minimum, and a
        // parabola through three samples of a V lands up to about a quarter
        // sample off.
        EXPECT_NEAR(X(pos), cx, 0.08);
        EXPECT_NEAR(Y(pos), cy, 0.08);
        EXPECT_LT(fom, 0.01);
    }
}

TEST_F(PatternRunTest, RefineRecentresSpotTrackers) {
    const double cx = 50.43, cy = 30.78;
    UseFrames(1, [&](int, double x, double y) { return Blob(x, y, cx, cy, 2.0, 0.6, 0.45); });
    // Factor 4, and factor 1 on an even-sized frame, where the middle of the
    // grid falls between pixels.
    struct Case {
        int hiRez;
        double tolerance;
    } cases[] = {{4, 0.05}, {1, 0.15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hiRez);
        SetGrid(c.hiRez, 0);
        const TkInt t = NewTrackerOfType(kTrackerBlackSpot);
        app->SetTrackerSizeUV(t, 0, PoinT(2 * 5.0 / width, 2 * 5.0 / height));
        PoinT pos(U(cx + 0.6), V(cy + 0.4));
        double fom = -1;
        EXPECT_EQ(app->RefineTracker(t, 0, 3.0, pos, fom), 1);
        EXPECT_NEAR(X(pos), cx, c.tolerance);
        EXPECT_NEAR(Y(pos), cy, c.tolerance);
        EXPECT_LT(fom, 0.5);
        // Nothing is written to the tracker.
        PoinT uv;
        double f = 0;
        EXPECT_EQ(app->GetTrackerHistory(t, 0, uv, f, 1) & TrackValid, 0);
    }
    // Pattern trackers are not refined.
    const TkInt p = NewTrackerOfType(kTrackerPattern);
    PoinT pos(U(cx), V(cy));
    double fom = -1;
    EXPECT_EQ(app->RefineTracker(p, 0, 2.0, pos, fom), 0);
    EXPECT_EQ(fom, -1);
}

// The learned matcher answers "not available" (-99) without a position: the
// search fails instead of handing back what was never written. Planar
// trackers are not searched here.
TEST_F(PatternRunTest, UnavailableStagesFailWithoutAPosition) {
    UseFrames(1, [](int, double x, double y) { return SmoothTexture(x, y); });
    SetGrid(4, 0);
    for (int type : {kTrackerNeural, kTrackerPlanar}) {
        SCOPED_TRACE(type);
        const TkInt t = NewTrackerOfType(type);
        PoinT pos(7, 7);
        double fom = 7;
        EXPECT_EQ(app->RunMulti(Args(t, type, 0, 0, 40, 40, 40, 40), pos, fom), 0);
        EXPECT_EQ(pos.x, 7);
        EXPECT_EQ(pos.y, 7);
        EXPECT_EQ(fom, 7);
        EXPECT_EQ(app->RefineTracker(t, 0, 2.0, pos, fom), 0);
        EXPECT_EQ(pos.x, 7);
        EXPECT_EQ(fom, 7);
    }
}

TEST_F(PatternRunTest, WindowsThatDoNotFitFail) {
    UseFrames(1, [](int, double x, double y) { return SmoothTexture(x, y); });
    SetGrid(4, 0);
    const TkInt t = NewTrackerOfType(kTrackerPattern);
    PoinT pos(7, 7);
    double fom = 7;
    // A pattern whose right edge would be exactly W at the reference frame.
    EXPECT_EQ(app->RunLow(Args(t, kTrackerPattern, 0, 0, width - 7, 40, 40, 40), pos, fom), 0);
    EXPECT_NE(app->RunLow(Args(t, kTrackerPattern, 0, 0, width - 8, 40, 40, 40), pos, fom), 0);
    pos = PoinT(7, 7);
    fom = 7;
    // No room to move: the window is only as wide as the pattern.
    EXPECT_EQ(app->RunLow(Args(t, kTrackerPattern, 0, 0, 40, 40, 40, 40, 6, 0), pos, fom), 0);
    EXPECT_EQ(app->RunMulti(Args(t, kTrackerPattern, 0, 0, 40, 40, 40, 40, 6, 0), pos, fom), 0);
    EXPECT_EQ(pos.x, 7);
    EXPECT_EQ(fom, 7);
    // The search never reaches the last column: a window pushed against the
    // right edge still finds the pattern, one column short.
    EXPECT_NE(app->RunMulti(Args(t, kTrackerPattern, 0, 0, width - 9, 40, width - 9, 40, 6, 4), pos, fom), 0);
    EXPECT_NEAR(X(pos), width - 9, 0.05);
}

// Finite but wild settings (a prediction thrown far off the frame, a search
// or pattern extent of millions of frames, a reference far away) never make
// a window edge past what an int holds: outside the frame there is nothing
// to find, and a search extent past the frame searches the whole frame and
// still finds the pattern. Every type, with and without a fine grid and
// light invariance, and the refinement of spot and symmetric trackers.
TEST_F(PatternRunTest, WildButFiniteExtentsStayOnTheFrame) {
    UseFrames(1, [](int, double x, double y) { return SmoothTexture(x, y); });
    struct Setting {
        int hiRez, lightInvariant;
    } settings[] = {{1, 0}, {4, 0}, {4, 1}};
    for (const Setting& g : settings)
        for (int type : {kTrackerPattern, kTrackerBlackSpot, kTrackerSymmetric}) {
            if (g.lightInvariant && type != kTrackerPattern) continue;
            SetGrid(g.hiRez, 0, g.lightInvariant);
            const TkInt t = NewTrackerOfType(type);
            for (double wild : {1e10, -1e10, 3e9, 1e300}) {
                SCOPED_TRACE(testing::Message() << "factor " << g.hiRez << " li " << g.lightInvariant
                                                << " type " << type << " value " << wild);
                for (int field = 0; field < 4; field++) {
                    TrackerImpArgs a = Args(t, type, 0, 0, 40, 40, 40, 40);
                    if (field == 0) a.predPos.x = wild;
                    if (field == 1) a.halfSearch = PoinT(std::fabs(wild), std::fabs(wild));
                    if (field == 2) a.halfSize.y = wild;
                    if (field == 3) a.refPos.y = wild;
                    PoinT pos(7, 7);
                    double fom = 7;
                    const int code = app->RunMulti(a, pos, fom);
                    if (field == 1 && type == kTrackerPattern) {
                        EXPECT_GT(code, 0);
                        EXPECT_NEAR(X(pos), 40, 0.05);
                        EXPECT_NEAR(Y(pos), 40, 0.05);
                    } else if (field != 1) {
                        EXPECT_EQ(code, 0) << field;
                        EXPECT_EQ(pos.x, 7);
                    }
                }
                if (type == kTrackerPattern) continue;
                PoinT pos(wild, U(40));
                double fom = 7;
                EXPECT_EQ(app->RefineTracker(t, 0, 2.0, pos, fom), 0);
                pos = PoinT(U(40), V(40));
                app->RefineTracker(t, 0, std::fabs(wild), pos, fom);
                EXPECT_TRUE(std::isfinite(pos.x) && std::fabs(pos.x) <= 1) << pos.x;
            }
        }
}

TEST_F(PatternRunTest, CachedPatternsAndTheSpareImageAreReused) {
    UseFrames(2, [](int f, double x, double y) { return SmoothTexture(x - 0.4 * f, y); });
    SetGrid(4, 2);
    const TkInt t = NewTrackerOfType(kTrackerPattern);
    BulkTrackCache bulk;
    TrackerImpArgs a = Args(t, kTrackerPattern, 1, 0, 40, 40, 40, 40);
    a.bulk = &bulk;
    PoinT first, second;
    double f1 = 0, f2 = 0;
    ASSERT_EQ(app->RunMulti(a, first, f1), 1);
    TrackerCache* tc = app->GetTrackerCache(t);
    LowImage* low = tc->lowPattern[0];
    SubImage* high = tc->highPattern[0];
    ASSERT_NE(low, nullptr);
    ASSERT_NE(high, nullptr);
    ASSERT_NE(bulk.spare, nullptr);
    ASSERT_EQ(app->RunMulti(a, second, f2), 1);
    EXPECT_EQ(tc->lowPattern[0], low);
    EXPECT_EQ(tc->highPattern[0], high);
    EXPECT_NE(bulk.spare, nullptr);
    EXPECT_EQ(first.x, second.x);
    EXPECT_EQ(first.y, second.y);
    EXPECT_EQ(f1, f2);
    // The mix-zone slot keeps its own patterns.
    a.pass = 1;
    ASSERT_EQ(app->RunMulti(a, second, f2), 1);
    EXPECT_NE(tc->lowPattern[1], nullptr);
    EXPECT_EQ(tc->lowPattern[0], low);
    EXPECT_EQ(first.x, second.x);
    // A slot that does not exist is no search.
    a.pass = TrackerCache::kSlots;
    EXPECT_EQ(app->RunMulti(a, second, f2), 0);
}

TEST_F(PatternRunTest, NearCliffNeedsAPredictionAndUnTrackClears) {
    UseFrames(1, [](int, double x, double y) { return SmoothTexture(x, y); });
    const TkInt t = NewTrackerOfType(kTrackerPattern);
    app->SetTrackerEnable(t, 0, 1);
    // Right at the edge, but without a prediction there is nothing to test.
    app->SetTrackerHistory(t, 0, TrackProcessed | TrackEnabled | TrackValid, PoinT(-0.99, 0), 0.2, 1);
    EXPECT_EQ(app->NearCliff(t, 0), 0);

    app->UnTrack(t, 0);
    PoinT uv;
    double fom = -1;
    EXPECT_EQ(app->GetTrackerOutcome(t, 0) & (TrackProcessed | TrackValid), 0);
    app->GetTrackerHistory(t, 0, uv, fom, 1);
    EXPECT_EQ(uv.x, 0);
    EXPECT_EQ(fom, 0);
    // A locked tracker keeps its history.
    app->SetTrackerHistory(t, 0, TrackProcessed | TrackEnabled | TrackValid, PoinT(0.3, 0.1), 0.2, 1);
    app->SetTrackerDone(t, 1);
    app->UnTrack(t, 0);
    EXPECT_NE(app->GetTrackerOutcome(t, 0) & TrackValid, 0);
}
