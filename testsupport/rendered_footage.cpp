/*
 * Renders synthetic footage with known feature positions, writes it as numbered stills with a
 * table of the truth, and attaches the files to a shot. A FootageRenderer checks its options,
 * chooses each feature's look and projects all features over all frames when constructed;
 * rendering a frame then draws background and features, blurs, and adds gain and noise. Looks and
 * noise are hashed from keys instead of drawn from a running generator, so neither thread nor
 * frame order changes a pixel. The pattern functions work separately, averaging traced sample rays
 * per pixel, and the plane footage builds on them with homographies.
 */
#include "testsupport/rendered_footage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/still_images.h"
#include "engine/lens/solver_lens_engine.h"
#include "engine/platform/parallel_server.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/pool_rows.h"

namespace corvex::shotkit {

namespace {

// Both renderers apply this limit. With at most 16 samples a side, a pattern frame has no more
// than 262144 sample rows, so the int row count given to ForRows cannot overflow.
constexpr int kMaxSide = 16384;
constexpr int kPatchBlobs = 10;
// Spots are drawn out to this many sigmas (the Gaussian is below 4e-6
// there, under half a level even at 16 bits).
constexpr double kSpotReach = 5;
// What counts as a feature's footprint for occlusion: a spot's Gaussian
// falls below about 1% at 3 sigmas; a patch's edge fades out over a pixel.
constexpr double kSpotFootprint = 3;
// The octaves weigh 1, 0.5 and 0.25, so their sum can reach 1.75 either way; DrawFrame clamps it
// to -1 .. 1.
constexpr int kBackgroundOctaves = 3;

// splitmix64: a full-avalanche hash, so counters make independent draws.
uint64_t Mix(uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
// The second value is hashed before it is combined, so swapping the arguments gives another result
// and consecutive counters do not merely flip low bits of the key.
uint64_t Mix(uint64_t a, uint64_t b) { return Mix(a ^ Mix(b)); }
// Keeps the top 53 bits and divides by 2^53, which a double holds exactly: the result runs from 0
// to just below 1 and never reaches 1.
double Unit(uint64_t h) { return static_cast<double>(h >> 11) * (1.0 / 9007199254740992.0); }
// A normal draw of deviation sigma keyed by a stream and an index (Box-Muller
// on two draws), so a pixel's noise does not depend on the order pixels are made.
double PixelNoise(double sigma, uint64_t key, uint64_t index) {
    const uint64_t h = Mix(key, index);
    // Unit can return 0 but not 1, so u1 lies above 0 and the logarithm stays finite.
    const double u1 = 1 - Unit(h), u2 = Unit(Mix(h));
    return sigma * std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
}
// The hash takes the exact bit pattern, so the smallest change of a coordinate gives an unrelated
// key, and 0.0 and -0.0 count as different.
uint64_t Bits(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Keys of the independent random streams.
enum Stream : uint64_t { kLookStream = 1, kPatchStream = 2, kNoiseStream = 3, kSkyStream = 4 };

// Value noise in 3-D: lattice values in -1 .. 1 blended with a quintic fade
// (continuous slope and curvature), from a hash of the cell, so that it
// never repeats.
double Fade(double t) { return t * t * t * (t * (t * 6 - 15) + 10); }
// Each axis has its own multiplier, so cells such as (1, 2, 3) and (2, 1, 3) get unrelated values.
// Negative cell numbers wrap in the unsigned cast, which is well defined.
double Lattice(uint64_t key, int64_t x, int64_t y, int64_t z) {
    const uint64_t h = Mix(key ^ Mix(static_cast<uint64_t>(x) * 0x8CB92BA72F3D8DD7ull ^
                                     static_cast<uint64_t>(y) * 0xD6E8FEB86659FD93ull ^
                                     static_cast<uint64_t>(z) * 0xA0761D6478BD642Full));
    return 2 * Unit(h) - 1;
}
// The lattice values of the cell a noise sample last fell in: neighbouring
// pixels mostly share their cell, and its eight hashes are most of a
// sample's cost.
struct NoiseCell {
    bool known = false;
    uint64_t key = 0;
    int64_t ix = 0, iy = 0, iz = 0;
    double v[2][2][2];  // [y][z][x] offsets
};
// Blends the eight corner values of the sample's cell along x, then y, then z. The cell argument
// is written without a lock, so concurrent callers each need their own.
double ValueNoise(uint64_t key, double x, double y, double z, NoiseCell& cell) {
    // Flooring, unlike truncation, keeps cells even across zero: -0.25 falls in cell -1 with
    // fraction 0.75.
    const double fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
    const int64_t ix = static_cast<int64_t>(fx), iy = static_cast<int64_t>(fy), iz = static_cast<int64_t>(fz);
    const double tx = Fade(x - fx), ty = Fade(y - fy), tz = Fade(z - fz);
    // The key is compared too, because the same cell under another key has other corner values.
    if (!cell.known || cell.key != key || cell.ix != ix || cell.iy != iy || cell.iz != iz) {
        cell.known = true;
        cell.key = key, cell.ix = ix, cell.iy = iy, cell.iz = iz;
        for (int a = 0; a < 2; a++)
            for (int b = 0; b < 2; b++)
                for (int e = 0; e < 2; e++) cell.v[a][b][e] = Lattice(key, ix + e, iy + a, iz + b);
    }
    double c[2][2];
    for (int a = 0; a < 2; a++)
        for (int b = 0; b < 2; b++) {
            const double v0 = cell.v[a][b][0], v1 = cell.v[a][b][1];
            c[a][b] = v0 + tx * (v1 - v0);
        }
    const double e0 = c[0][0] + ty * (c[1][0] - c[0][0]);
    const double e1 = c[0][1] + ty * (c[1][1] - c[0][1]);
    return e0 + tz * (e1 - e0);
}

// A blob's centre is given in pixels from the patch's centre; inv2s2 is 1 / (2 s^2) for deviation
// s, worked out once so that drawing needs no division per pixel.
struct Blob {
    double dx, dy, inv2s2, amp;
};

// What a feature looks like, whatever the frame.
struct FeatureStyle {
    double level = 0;  // spot level, or a patch's base level
    std::vector<Blob> blobs;
};

// Where a feature is drawn on the frame at hand.
struct Placed {
    int feature;
    int x0, x1, y0, y1;     // pixel range, inclusive, inside the image
    size_t wx = 0, wy = 0;  // a spot's column and row weights in the frame's weight store
};

// Prepare resolves Mix and Spots to a concrete look for each feature, so the truth table shows
// dark, bright or patch.
const char* LookName(FeatureLook l) {
    switch (l) {
        case FeatureLook::DarkSpot:
            return "dark";
        case FeatureLook::BrightSpot:
            return "bright";
        case FeatureLook::Patch:
            return "patch";
        case FeatureLook::Mix:
            break;
        case FeatureLook::Spots:
            return "spots";
    }
    return "mix";
}

}  // namespace

// Keeps a reference to the shot and a pointer to one of its cameras, both used while drawing, so
// the shot must outlive the renderer. The options are copied.
struct FootageRenderer::State {
    const ShotTruth& shot;
    FootageOptions opt;
    std::string error;
    int width = 0, height = 0, frames = 0;
    const CameraTruth* cam = nullptr;
    std::unique_ptr<SolverLensEngine> lens;
    std::vector<FeatureTruth> features;
    std::vector<FeatureStyle> styles;
    // Far to near, by frame.
    std::vector<std::vector<int>> order;
    // Background noise cells per radian of view direction, for the coarsest octave.
    double skyFreq = 1;

    // The lens inverse's nodes: camera-space ray x and y (z = -1) at every
    // lensGridStep-th pixel centre, for the focal factor gridF.
    int nodesX = 0, nodesY = 0;
    double gridF = 0;
    std::vector<double> nodeRx, nodeRy;
    std::vector<uint8_t> cellExact;  // by cell: its pixels are inverted one by one

    std::vector<float> work, blurred;
    std::vector<double> weights;
    std::vector<Placed> placed;

    State(const ShotTruth& s, const FootageOptions& o) : shot(s), opt(o) {}

    // The global pool is read at each call, so replacing task_server between frames takes effect.
    // When both pools are null, ForRows works inline.
    ParallelServer* Pool() const { return opt.pool ? opt.pool : task_server; }
    bool Fail(const std::string& text) {
        error = text;
        return false;
    }
    bool Check();
    void Prepare();
    void Project();
    // The camera-space ray (rx, ry, -1) through the centre of pixel (x, y);
    // false when the lens cannot be inverted there exactly.
    bool ExactRay(double x, double y, double F, double& rx, double& ry) const;
    void BuildGrid(double F);
    void DrawFrame(int f, std::vector<float>& levels);
    void Finish(int f, std::vector<float>& levels);
};

// Has to succeed before Prepare and Project: it sets cam, frames and the image size, and
// establishes that the camera has a field of view for each pose. The first failed test leaves its
// text in error.
bool FootageRenderer::State::Check() {
    if (opt.camera < 0 || opt.camera >= static_cast<int>(shot.cameras.size())) return Fail("no such camera");
    cam = &shot.cameras[opt.camera];
    frames = static_cast<int>(cam->pose.size());
    if (frames < 1 || cam->fov.size() != cam->pose.size()) return Fail("the camera has no frames");
    width = opt.width > 0 ? opt.width : cam->width;
    // The height follows the camera's aspect when none is given: width 1920 with aspect 1.5 gives
    // 1280.
    height = opt.height > 0 ? opt.height : static_cast<int>(std::lround(width / cam->aspect));
    // A negative option takes the camera's size above but is still refused here, so only 0 asks
    // for the default.
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide || opt.width < 0 || opt.height < 0)
        return Fail("bad image size");
    auto positive = [](const std::vector<double>& v) {
        return !v.empty() && std::all_of(v.begin(), v.end(), [](double s) { return s > 0 && s < 1000; });
    };
    // Only the size lists that the chosen look draws from have to be filled. Prepare takes a hash
    // modulo the list's length, so an empty one would divide by zero.
    const bool spots = opt.look != FeatureLook::Patch,
               patches = opt.look == FeatureLook::Patch || opt.look == FeatureLook::Mix;
    if ((spots && !positive(opt.spotSigmas)) || (patches && !positive(opt.patchRadii)))
        return Fail("feature sizes must be above 0");
    auto level = [](double v) { return v >= 0 && v <= 1; };
    // These tests are worded so that a NaN fails them, since any comparison with NaN is false.
    if (!level(opt.darkLevel) || !level(opt.brightLevel) || !level(opt.backgroundLevel) ||
        !(opt.backgroundContrast >= 0) || !(opt.patchContrast >= 0))
        return Fail("levels outside 0 .. 1");
    if (!(opt.backgroundCell > 0) || opt.lensGridStep < 1) return Fail("bad background cell or lens grid");
    if (!(opt.noiseSigma >= 0) || !(opt.blurSigma >= 0) || !(opt.blurSigma < 100) ||
        !(opt.brightnessDrift > -1 && opt.brightnessDrift < 100))
        return Fail("bad noise, blur or drift");
    if (!(opt.slidingFraction >= 0 && opt.slidingFraction <= 1) || !(std::fabs(opt.slidePixels) < 1e4))
        return Fail("bad sliding features");
    // The largest int has ten digits and the padding at most nine, so a frame number fits the
    // 16-character buffer in RenderFootage.
    if (opt.digits < 1 || opt.digits > 9 || opt.firstNumber < 0) return Fail("bad frame numbering");
    return true;
}

void FootageRenderer::State::Prepare() {
    lens = std::make_unique<SolverLensEngine>(cam->lens, cam->aspect);
    // The coarsest background cell spans backgroundCell pixels at the centre
    // of the first frame: one pixel there is 2 / (width F) radians.
    const double F0 = 1 / std::tan(cam->fov[0] / 2);
    // For example, width 1920, a 90 degree view (F0 = 1) and 40-pixel cells give 1920 / 80 = 24
    // cells per radian.
    skyFreq = width * F0 / (2 * opt.backgroundCell);

    for (size_t i = 0; i < shot.trackers.size(); i++) {
        const TrackerTruth& tt = shot.trackers[i];
        // Features number only this camera's trackers, so index keeps the place in shot.trackers.
        // The features and styles lists grow together and share one numbering.
        if (tt.camera != opt.camera) continue;
        FeatureTruth ft;
        ft.index = static_cast<int>(i);
        ft.tracker = tt.tracker;
        // Keyed by the point itself, so one point looks alike in every camera.
        uint64_t key = Mix(opt.seed, kLookStream);
        key = Mix(key, Bits(tt.pos.x));
        key = Mix(key, Bits(tt.pos.y));
        key = Mix(key, Bits(tt.pos.z));
        // Gives each owner a pair of values, near and far: owner -1 gives 2 or 3 and owner 0 gives
        // 4 or 5, so coinciding points of different owners still differ.
        key = Mix(key, static_cast<uint64_t>(tt.owner + 2) * 2 + (tt.far ? 1 : 0));
        FeatureLook look = opt.look;
        // The casts rely on the enum's values 0 to 2 being concrete looks, with the two spot looks
        // at 0 and 1. Reordering the enum would change which features are drawn.
        if (look == FeatureLook::Mix) look = static_cast<FeatureLook>(Mix(key, 1) % 3);
        if (look == FeatureLook::Spots) look = static_cast<FeatureLook>(Mix(key, 1) % 2);
        ft.look = look;
        const std::vector<double>& sizes = look == FeatureLook::Patch ? opt.patchRadii : opt.spotSigmas;
        ft.size = sizes[Mix(key, 2) % sizes.size()];
        // Sliding has its own draws, so changing the fraction leaves each feature's look and size
        // as they were. Unit stays below 1, so a fraction of 1 takes all of them and 0 takes none.
        ft.sliding = Unit(Mix(key, 7)) < opt.slidingFraction;
        if (ft.sliding) ft.slideAngle = Unit(Mix(key, 8)) * 2 * M_PI;
        FeatureStyle st;
        if (look == FeatureLook::DarkSpot) st.level = opt.darkLevel;
        if (look == FeatureLook::BrightSpot) st.level = opt.brightLevel;
        if (look == FeatureLook::Patch) {
            // Base darker or lighter than the background, texture over it.
            st.level = Mix(key, 3) & 1 ? opt.backgroundLevel + opt.patchContrast
                                       : opt.backgroundLevel - opt.patchContrast;
            st.level = std::clamp(st.level, opt.patchContrast, 1 - opt.patchContrast);
            const double r = ft.size;
            for (int b = 0; b < kPatchBlobs; b++) {
                const uint64_t h = Mix(key, 100 + b);
                // The square root spreads the centres evenly over the disc's area; without it they
                // would crowd the middle. The factor 0.8 keeps them inside the rim.
                const double a = Unit(Mix(h, 1)) * 2 * M_PI, rad = 0.8 * r * std::sqrt(Unit(Mix(h, 2)));
                // Deviations run from 0.15 to 0.35 of the radius but not under 1.2 pixels: radius
                // 10 gives 1.5 to 3.5, radius 4 gives 1.2 to 1.4.
                const double s = std::max(1.2, (0.15 + 0.2 * Unit(Mix(h, 3))) * r);
                st.blobs.push_back({rad * std::cos(a), rad * std::sin(a), 1 / (2 * s * s),
                                    Unit(Mix(h, 4)) < 0.5 ? -1.0 : 1.0});
            }
        }
        features.push_back(std::move(ft));
        styles.push_back(std::move(st));
    }
}

// Records the truth for all frames before any is drawn, then the drawing order and occlusion. A
// frame skipped by one of the early continues keeps projected, visible and drawn at 0.
void FootageRenderer::State::Project() {
    const double px = width / 2.0, py = height / 2.0;
    for (FeatureTruth& ft : features) {
        const TrackerTruth& tt = shot.trackers[ft.index];
        ft.projected.assign(frames, 0);
        ft.visible.assign(frames, 0);
        ft.drawn.assign(frames, 0);
        ft.occluded.assign(frames, 0);
        ft.uv.assign(frames, PoinT());
        ft.pixel.assign(frames, PoinT());
        ft.depth.assign(frames, std::numeric_limits<double>::infinity());
        // A pixel wider than DrawFrame's reach for a spot: 11 pixels against 10 for sigma 2.
        const double reach = ft.look == FeatureLook::Patch ? ft.size + 1 : kSpotReach * ft.size + 1;
        for (int f = 0; f < frames; f++) {
            const bool onObject = tt.owner >= 0 && tt.owner < static_cast<int>(shot.objects.size()) &&
                                  f < static_cast<int>(shot.objects[tt.owner].pose.size());
            // A point on a moving object has no position in a frame the object has no pose for.
            if (tt.owner >= 0 && !onObject) continue;
            const Vector x = onObject ? tt.pos * shot.objects[tt.owner].pose[f] : tt.pos;
            const Vector c = WorldToCamera(cam->pose[f], x, tt.far);
            // The kit's projection, without its test for the image bounds:
            // a feature whose centre is just outside still shows its edge.
            const double F = 1 / std::tan(cam->fov[f] / 2);
            // The camera looks down its negative z axis, so qz is the depth in front of it. The
            // negated test also drops NaN.
            const double qz = -c.z;
            if (!(qz > 0)) continue;
            int ok = 1;
            const PoinT d = lens->LensApply(PoinT(F * c.x / qz, -F * cam->aspect * c.y / qz), F, &ok);
            if (!ok || !std::isfinite(d.x) || !std::isfinite(d.y)) continue;
            ft.projected[f] = 1;
            // Pixel centres lie on whole numbers, so the left edge at -1 becomes -0.5, and the
            // middle of a 1920-pixel row becomes 959.5.
            ft.pixel[f] = PoinT((d.x + 1) * px - 0.5, (d.y + 1) * py - 0.5);
            // The slide follows half a sine wave, zero in the first and last frames and largest
            // halfway. With 101 frames and slidePixels 8, frame 25 is moved by about 5.66 pixels
            // and frame 50 by 8. A single frame is not moved.
            if (ft.sliding) {
                const double t = frames > 1 ? static_cast<double>(f) / (frames - 1) : 0;
                const double s = opt.slidePixels * std::sin(M_PI * t);
                ft.pixel[f].x += s * std::cos(ft.slideAngle);
                ft.pixel[f].y += s * std::sin(ft.slideAngle);
            }
            // A sliding feature's uv is computed back from the moved pixel, so the truth tells
            // where it is drawn and not where the fixed point would be.
            ft.uv[f] = ft.sliding ? PoinT((ft.pixel[f].x + 0.5) / px - 1, (ft.pixel[f].y + 0.5) / py - 1) : d;
            ft.visible[f] = std::fabs(ft.uv[f].x) <= 1 && std::fabs(ft.uv[f].y) <= 1;
            // Far points keep infinite depth and therefore sort behind all others.
            if (!tt.far) ft.depth[f] = qz;
            const PoinT& p = ft.pixel[f];
            // Visible asks whether the centre is inside the image; drawn asks whether any part
            // within reach touches it. A feature just outside can be drawn without being visible.
            ft.drawn[f] =
                p.x + reach >= 0 && p.x - reach <= width - 1 && p.y + reach >= 0 && p.y - reach <= height - 1;
        }
    }

    // Far to near; among equal depths (far points) the later tracker is drawn over.
    order.assign(frames, {});
    for (int f = 0; f < frames; f++) {
        std::vector<int>& o = order[f];
        for (size_t i = 0; i < features.size(); i++)
            if (features[i].drawn[f]) o.push_back(static_cast<int>(i));
        std::stable_sort(o.begin(), o.end(),
                         [&](int a, int b) { return features[a].depth[f] > features[b].depth[f]; });
        auto footprint = [](const FeatureTruth& ft) {
            return ft.look == FeatureLook::Patch ? ft.size + 1 : kSpotFootprint * ft.size;
        };
        // Entry a is compared only with those drawn after it, which cover it. A spot of sigma 2
        // has footprint 6 and a patch of radius 8 has 9, so the farther one is occluded once their
        // centres are less than 15 pixels apart. The nearer one is not marked by that pair.
        for (size_t a = 0; a < o.size(); a++) {
            FeatureTruth& fa = features[o[a]];
            for (size_t b = a + 1; b < o.size() && !fa.occluded[f]; b++) {
                const FeatureTruth& fb = features[o[b]];
                const double dx = fa.pixel[f].x - fb.pixel[f].x, dy = fa.pixel[f].y - fb.pixel[f].y;
                const double r = footprint(fa) + footprint(fb);
                if (dx * dx + dy * dy < r * r) fa.occluded[f] = 1;
            }
        }
    }
}

bool FootageRenderer::State::ExactRay(double x, double y, double F, double& rx, double& ry) const {
    const PoinT d((x + 0.5) * 2 / width - 1, (y + 0.5) * 2 / height - 1);
    int ok = 1;
    PoinT u = lens->LensRemove(d, F, &ok);
    // Beyond a negative lens's fold no direction maps to the pixel: the
    // inverse clamps, and the round trip shows it.
    int back = 1;
    const PoinT again = ok ? lens->LensApply(u, F, &back) : PoinT();
    const bool exact = ok && back && std::fabs(again.x - d.x) < 1e-9 && std::fabs(again.y - d.y) < 1e-9;
    // When the inverse fails, the distorted point stands in, so the ray is still finite. DrawFrame
    // relies on this: it uses the ray without looking at the result.
    if (!ok || !std::isfinite(u.x) || !std::isfinite(u.y)) u = d;
    // Undoes Project's scaling, including its flip of y, to get the direction at z = -1.
    rx = u.x / F;
    ry = -u.y / (F * cam->aspect);
    return exact;
}

void FootageRenderer::State::BuildGrid(double F) {
    // A camera with a constant field of view builds the grid once; a zoom rebuilds it whenever F
    // changes.
    if (F == gridF && !nodeRx.empty()) return;
    gridF = F;
    const int g = opt.lensGridStep;
    // Rounds up so the last node lies on or past the last pixel: width 1920 with step 16 gives 121
    // nodes, the last at 1920. A width of 1 gives a single node, which the code below treats as
    // one cell.
    nodesX = (width - 1 + g - 1) / g + 1;
    nodesY = (height - 1 + g - 1) / g + 1;
    const int cellsX = std::max(1, nodesX - 1), cellsY = std::max(1, nodesY - 1);
    nodeRx.assign(size_t(nodesX) * nodesY, 0);
    nodeRy.assign(size_t(nodesX) * nodesY, 0);
    // Bytes and not vector<bool>, whose packed bits could not be written by several rows at once.
    std::vector<uint8_t> nodeOk(size_t(nodesX) * nodesY, 0);
    cellExact.assign(size_t(cellsX) * cellsY, 0);
    ForRows(Pool(), nodesY, [&](int j) {
        for (int i = 0; i < nodesX; i++) {
            const size_t n = size_t(j) * nodesX + i;
            nodeOk[n] = ExactRay(i * g, j * g, F, nodeRx[n], nodeRy[n]);
        }
    });
    // A cell is interpolated only where its corners invert exactly and the
    // interpolation meets the exact inverse at its middle within a hundredth
    // of a pixel; else (near a fold, or where the lens bends hard) its
    // pixels are each inverted exactly.
    const double pxX = width * F / 2, pxY = height * F * cam->aspect / 2;
    ForRows(Pool(), cellsY, [&](int j) {
        const int j1 = std::min(j + 1, nodesY - 1);
        for (int i = 0; i < cellsX; i++) {
            const int i1 = std::min(i + 1, nodesX - 1);
            const size_t a = size_t(j) * nodesX + i, b = size_t(j) * nodesX + i1;
            const size_t c = size_t(j1) * nodesX + i, d = size_t(j1) * nodesX + i1;
            double rx, ry;
            const bool ok = ExactRay(i * g + g / 2.0, j * g + g / 2.0, F, rx, ry);
            // The mean of the corners is what the bilinear blend in DrawFrame gives at the cell's
            // middle, so this compares the real interpolation with the exact ray.
            const double mx = (nodeRx[a] + nodeRx[b] + nodeRx[c] + nodeRx[d]) / 4;
            const double my = (nodeRy[a] + nodeRy[b] + nodeRy[c] + nodeRy[d]) / 4;
            const bool fine = ok && nodeOk[a] && nodeOk[b] && nodeOk[c] && nodeOk[d] &&
                              std::fabs(mx - rx) * pxX < 0.01 && std::fabs(my - ry) * pxY < 0.01;
            cellExact[size_t(j) * cellsX + i] = !fine;
        }
    });
}

// The grid, pixel ranges and spot weights are completed before the rows start, because the rows
// only read them and may run in parallel. Each row lays down its background first and then the
// features over it.
void FootageRenderer::State::DrawFrame(int f, std::vector<float>& levels) {
    const double F = 1 / std::tan(cam->fov[f] / 2);
    BuildGrid(F);
    levels.assign(size_t(width) * height, 0.0f);

    // Where each feature lands, and the spots' pixel-area weights: the
    // integral of exp(-t^2 / 2 s^2) over each pixel, over the pixel's width,
    // so the peak is below 1 and the profile stays symmetric about the centre.
    placed.clear();
    weights.clear();
    for (int i : order[f]) {
        const FeatureTruth& ft = features[i];
        const PoinT& p = ft.pixel[f];
        const bool patch = ft.look == FeatureLook::Patch;
        const double reach = patch ? ft.size + 1 : kSpotReach * ft.size;
        Placed pl;
        pl.feature = i;
        pl.x0 = std::max(0, static_cast<int>(std::floor(p.x - reach)));
        pl.x1 = std::min(width - 1, static_cast<int>(std::ceil(p.x + reach)));
        pl.y0 = std::max(0, static_cast<int>(std::floor(p.y - reach)));
        pl.y1 = std::min(height - 1, static_cast<int>(std::ceil(p.y + reach)));
        // Drops a spot that passed Project's wider test without reaching a pixel: with sigma 2 and
        // its centre at x = -11, the range ends at -1.
        if (pl.x0 > pl.x1 || pl.y0 > pl.y1) continue;
        if (!patch) {
            // For sigma 1 centred on a pixel, that pixel's weight is about 0.96 along each axis
            // and so about 0.92 for the product.
            const double s = ft.size, k = 1 / (s * std::sqrt(2.0)), scale = s * std::sqrt(M_PI / 2);
            // An offset and not a pointer, because weights may move its storage as later spots are
            // added.
            pl.wx = weights.size();
            for (int x = pl.x0; x <= pl.x1; x++)
                weights.push_back(scale * (std::erf((x + 0.5 - p.x) * k) - std::erf((x - 0.5 - p.x) * k)));
            pl.wy = weights.size();
            for (int y = pl.y0; y <= pl.y1; y++)
                weights.push_back(scale * (std::erf((y + 0.5 - p.y) * k) - std::erf((y - 0.5 - p.y) * k)));
        }
        placed.push_back(pl);
    }

    const Transform& C = cam->pose[f];
    const Vector r0 = C.Row(0), r1 = C.Row(1), r2 = C.Row(2);
    const uint64_t skyKey = Mix(opt.seed, kSkyStream);
    const int g = opt.lensGridStep;
    const double level = opt.backgroundLevel, contrast = opt.backgroundContrast;
    ForRows(Pool(), height, [&](int y) {
        float* row = &levels[size_t(y) * width];
        if (contrast > 0) {
            // Must be worked out as in BuildGrid, since it is the row length by which cellExact is
            // indexed.
            const int cellsX = std::max(1, nodesX - 1);
            // Past the last full cell the index is held at the last pair of nodes; a one-node axis
            // uses cell 0 with no blending.
            const int j = std::min(y / g, std::max(0, nodesY - 2));
            const double ty = nodesY > 1 ? static_cast<double>(y - j * g) / g : 0;
            const size_t n0 = size_t(j) * nodesX, n1 = nodesY > 1 ? n0 + nodesX : n0;
            const uint8_t* exactRow = &cellExact[size_t(j) * cellsX];
            // One cache per octave, local to the row: octaves do not evict each other's cell, and
            // rows on different threads share nothing.
            NoiseCell cells[kBackgroundOctaves];
            for (int x = 0; x < width; x++) {
                const int i = std::min(x / g, std::max(0, nodesX - 2));
                double rx, ry;
                if (exactRow[i]) {
                    ExactRay(x, y, F, rx, ry);
                } else {
                    const double tx = nodesX > 1 ? static_cast<double>(x - i * g) / g : 0;
                    const size_t i1 = nodesX > 1 ? 1 : 0;
                    auto blend = [&](const std::vector<double>& n) {
                        const double top = n[n0 + i] + tx * (n[n0 + i + i1] - n[n0 + i]);
                        const double bot = n[n1 + i] + tx * (n[n1 + i + i1] - n[n1 + i]);
                        return top + ty * (bot - top);
                    };
                    rx = blend(nodeRx);
                    ry = blend(nodeRy);
                }
                // Turns the camera-space ray (rx, ry, -1) into world space with the camera's
                // rotation alone. The camera's position plays no part, so the background behaves
                // as if infinitely far away.
                Vector d = r0 * rx + r1 * ry - r2;
                // Scaling to length skyFreq makes a noise cell span the same angle wherever the
                // ray points; each octave then doubles that frequency.
                d = d * (skyFreq / Length(d));
                double sum = 0, w = 1;
                for (int o = 0; o < kBackgroundOctaves; o++, w *= 0.5, d = d * 2.0)
                    sum += w * ValueNoise(skyKey + o, d.x, d.y, d.z, cells[o]);
                row[x] = static_cast<float>(level + contrast * std::clamp(sum, -1.0, 1.0));
            }
        } else {
            std::fill(row, row + width, static_cast<float>(level));
        }
        // The list runs far to near, so a nearer feature is blended over those behind it.
        for (const Placed& pl : placed) {
            if (y < pl.y0 || y > pl.y1) continue;
            const FeatureTruth& ft = features[pl.feature];
            const FeatureStyle& st = styles[pl.feature];
            const PoinT& p = ft.pixel[f];
            if (ft.look != FeatureLook::Patch) {
                const double wy = weights[pl.wy + (y - pl.y0)];
                const double* wx = &weights[pl.wx];
                for (int x = pl.x0; x <= pl.x1; x++) {
                    const double a = wx[x - pl.x0] * wy;
                    // Moves the pixel towards the spot's level by weight a: from 0.5 towards 0.1
                    // with a = 0.92 gives 0.132.
                    row[x] = static_cast<float>(row[x] + a * (st.level - row[x]));
                }
                continue;
            }
            // A patch: its own texture, faded out over the pixel on either
            // side of its rim.
            const double dy = y - p.y, r = ft.size;
            for (int x = pl.x0; x <= pl.x1; x++) {
                const double dx = x - p.x, dist = std::sqrt(dx * dx + dy * dy);
                if (dist >= r + 1) continue;
                // A raised cosine: for radius 8 the patch is opaque up to 7 pixels from its
                // centre, half covered at 8 and gone at 9.
                const double a = dist <= r - 1 ? 1.0 : 0.5 + 0.5 * std::cos(M_PI * (dist - (r - 1)) / 2);
                double sum = 0;
                for (const Blob& b : st.blobs) {
                    const double ex = dx - b.dx, ey = dy - b.dy;
                    sum += b.amp * std::exp(-(ex * ex + ey * ey) * b.inv2s2);
                }
                // The blobs have amplitudes of 1 or -1 and can add up to more than 1, so tanh
                // holds the texture within patchContrast of the base level.
                const double v = st.level + opt.patchContrast * std::tanh(sum);
                row[x] = static_cast<float>(row[x] + a * (v - row[x]));
            }
        }
    });
}

// The order matters: blurring after the noise would smooth it and tie neighbouring pixels
// together. The clamp comes last, so gain and noise act on the unclipped level.
void FootageRenderer::State::Finish(int f, std::vector<float>& levels) {
    if (opt.blurSigma > 0) {
        const double s = opt.blurSigma;
        // The kernel reaches four sigmas: 1.5 gives 6 pixels a side and 13 weights.
        const int reach = std::max(1, static_cast<int>(std::ceil(4 * s)));
        std::vector<double> k(2 * reach + 1);
        double total = 0;
        for (int i = -reach; i <= reach; i++) total += k[i + reach] = std::exp(-i * i / (2 * s * s));
        // With weights that add up to 1, a flat area keeps its level.
        for (double& v : k) v /= total;
        // Edges repeat their last pixel.
        blurred.resize(levels.size());
        ForRows(Pool(), height, [&](int y) {
            const float* src = &levels[size_t(y) * width];
            float* dst = &blurred[size_t(y) * width];
            for (int x = 0; x < width; x++) {
                double sum = 0;
                for (int i = -reach; i <= reach; i++)
                    sum += k[i + reach] * src[std::clamp(x + i, 0, width - 1)];
                dst[x] = static_cast<float>(sum);
            }
        });
        // The vertical pass reads rows above and below from blurred, so the horizontal pass has to
        // be complete before it starts.
        ForRows(Pool(), height, [&](int y) {
            float* dst = &levels[size_t(y) * width];
            for (int x = 0; x < width; x++) {
                double sum = 0;
                for (int i = -reach; i <= reach; i++)
                    sum += k[i + reach] * blurred[size_t(std::clamp(y + i, 0, height - 1)) * width + x];
                dst[x] = static_cast<float>(sum);
            }
        });
    }
    // The gain changes evenly from 1 in the first frame to 1 + brightnessDrift in the last: a
    // drift of 0.2 over 101 frames gives 1.1 at frame 50.
    const double gain = 1 + opt.brightnessDrift * (frames > 1 ? static_cast<double>(f) / (frames - 1) : 0);
    // The option counts in 8-bit levels while the image runs from 0 to 1, so 2.55 becomes 0.01.
    const double sigma = opt.noiseSigma / 255;
    // The frame number is part of the key, so frames get different noise but rendering one again
    // repeats it exactly.
    const uint64_t key = Mix(Mix(opt.seed, kNoiseStream), static_cast<uint64_t>(f));
    ForRows(Pool(), height, [&](int y) {
        float* row = &levels[size_t(y) * width];
        for (int x = 0; x < width; x++) {
            double v = row[x] * gain;
            if (sigma > 0) v += PixelNoise(sigma, key, static_cast<uint64_t>(y) * width + x);
            row[x] = static_cast<float>(std::clamp(v, 0.0, 1.0));
        }
    });
}

// A failed check leaves the object without features or frame data; Ok reports the reason and
// RenderFrame refuses to draw.
FootageRenderer::FootageRenderer(const ShotTruth& shot, const FootageOptions& options)
    : state_(new State(shot, options)) {
    if (!state_->Check()) return;
    state_->Prepare();
    state_->Project();
}

FootageRenderer::~FootageRenderer() { delete state_; }

int FootageRenderer::Ok(std::string* error) const {
    if (state_->error.empty()) return 1;
    if (error) *error = state_->error;
    return 0;
}
int FootageRenderer::Width() const { return state_->width; }
int FootageRenderer::Height() const { return state_->height; }
int FootageRenderer::Frames() const { return state_->frames; }
const std::vector<FeatureTruth>& FootageRenderer::Features() const { return state_->features; }

// Frames may be asked for in any order, but one at a time: the placed features, weights, blur
// buffer and lens grid are shared by all calls on a renderer. A refused call leaves levels
// untouched.
int FootageRenderer::RenderFrame(int f, std::vector<float>& levels) {
    if (!Ok() || f < 0 || f >= state_->frames) return 0;
    state_->DrawFrame(f, levels);
    state_->Finish(f, levels);
    return 1;
}

// The returned image carries one reference that the caller must give back with OptRelease; null
// means that no frame was made.
ImgBuffer* FootageRenderer::RenderImage(int f) {
    std::vector<float>& levels = state_->work;
    if (!RenderFrame(f, levels)) return nullptr;
    const int w = state_->width, h = state_->height;
    const FootageFormat format = state_->opt.format;
    ImgBuffer* img = format == FootageFormat::Bmp24 ? MakeGenericImgBuffer(w, h, nullptr, 1)
                                                    : MakeGenericImgBuffer16(w, h, nullptr, 1);
    if (!img) return nullptr;
    img->OptAddRef();
    // The reference is taken before these tests so that a refused buffer can be released in the
    // same way. An EmptyImgBuffer is refused even if its size matches.
    if (!img->IsValid() || img->Wid() != w || img->Hei() != h || dynamic_cast<EmptyImgBuffer*>(img)) {
        img->OptRelease();
        return nullptr;
    }
    ForRows(state_->Pool(), h, [&](int y) {
        const float* src = &levels[size_t(y) * w];
        if (format == FootageFormat::Bmp24) {
            std::vector<unsigned char> row(3 * size_t(w));
            for (int x = 0; x < w; x++)
                row[3 * size_t(x)] = row[3 * size_t(x) + 1] = row[3 * size_t(x) + 2] =
                    static_cast<unsigned char>(std::lround(src[x] * 255.0));
            img->SetPix(0, y, w, row.data());
        } else {
            std::vector<unsigned short> row(3 * size_t(w));
            for (int x = 0; x < w; x++) {
                unsigned v;
                if (format == FootageFormat::Dpx10) {
                    // The 16-bit value whose top ten bits the writer keeps and
                    // that the reader expands those bits back to.
                    const unsigned t = static_cast<unsigned>(std::lround(src[x] * 1023.0));
                    // Repeats the top bits at the bottom so that full scale stays full scale: 1023
                    // becomes 65535, and 512 becomes 32800.
                    v = (t << 6) | (t >> 4);
                } else {
                    v = static_cast<unsigned>(std::lround(src[x] * 65535.0));
                }
                row[3 * size_t(x)] = row[3 * size_t(x) + 1] = row[3 * size_t(x) + 2] =
                    static_cast<unsigned short>(v);
            }
            img->SetPix(0, y, w, row.data());
        }
    });
    return img;
}

// Writes one line per frame and projected feature; a feature the camera cannot project in a frame
// has no line there. Seventeen significant digits let a reader recover the same doubles.
std::string FootageTruthCsv(const RenderedFootage& footage) {
    std::string out = "frame,tracker,look,size,visible,drawn,occluded,x,y,u,v\n";
    char line[256];
    for (int f = 0; f < footage.frames; f++)
        for (const FeatureTruth& ft : footage.features) {
            if (f >= static_cast<int>(ft.uv.size())) continue;
            const PoinT& p = ft.pixel[f];
            const PoinT& d = ft.uv[f];
            if (!ft.projected[f]) continue;
            std::snprintf(line, sizeof line, "%d,%d,%s,%.17g,%d,%d,%d,%.17g,%.17g,%.17g,%.17g\n", f,
                          ft.tracker, LookName(ft.look), ft.size, ft.visible[f], ft.drawn[f], ft.occluded[f],
                          p.x, p.y, d.x, d.y);
            out += line;
        }
    return out;
}

// Clears the result first and adds each file once it is written, so after a failure files lists
// the frames that did reach the disk; they are not removed.
int RenderFootage(const ShotTruth& shot, const FootageOptions& options, RenderedFootage& footage,
                  std::string* error) {
    footage = RenderedFootage();
    auto fail = [&](const std::string& text) {
        if (error) *error = text;
        return 0;
    };
    FootageRenderer renderer(shot, options);
    if (!renderer.Ok(error)) return 0;
    if (options.folder.empty()) return fail("no output folder");
    footage.width = renderer.Width();
    footage.height = renderer.Height();
    footage.frames = renderer.Frames();
    const char* ext = options.format == FootageFormat::Bmp24 ? "bmp" : "dpx";
    // Dpx10: the writer's 10-bit form; Dpx16: 16 bits from a 16-bit buffer.
    const char* settings = options.format == FootageFormat::Dpx10   ? "dpx: 1"
                           : options.format == FootageFormat::Dpx16 ? "none"
                                                                    : nullptr;
    for (int f = 0; f < footage.frames; f++) {
        char number[16];
        // Digits is a minimum width: with 4 digits and firstNumber 1, frame 0 is 0001, and a
        // longer number simply takes more room.
        std::snprintf(number, sizeof number, "%0*d", options.digits, options.firstNumber + f);
        const std::string path = options.folder + "/" + options.name + number + "." + ext;
        ImgBuffer* img = renderer.RenderImage(f);
        if (!img) return fail("frame " + std::to_string(f) + " could not be rendered");
        const int ok = WriteStillImage(path.c_str(), img, settings, 1.0);
        // Released before the result is tested, so a failed write does not leak the image.
        img->OptRelease();
        if (!ok) return fail("cannot write " + path);
        footage.files.push_back(path);
    }
    // Has to come before the table is made, since FootageTruthCsv reads the features from footage.
    footage.features = renderer.Features();
    if (!options.truthFile.empty()) {
        footage.truthPath = options.folder + "/" + options.truthFile;
        const std::string text = FootageTruthCsv(footage);
        FILE* file = std::fopen(footage.truthPath.c_str(), "wb");
        const bool ok = file && std::fwrite(text.data(), 1, text.size(), file) == text.size();
        // Closing flushes buffered data, so a full disk may show up only here.
        if (file && std::fclose(file) != 0) return fail("cannot write " + footage.truthPath);
        if (!ok) return fail("cannot write " + footage.truthPath);
    }
    return 1;
}

int AttachFootage(CvxI& app, const ShotTruth& shot, const FootageOptions& options,
                  const RenderedFootage& footage, std::string* error) {
    if (options.camera < 0 || options.camera >= static_cast<int>(shot.cameras.size()) ||
        footage.files.empty()) {
        if (error) *error = "nothing to attach";
        return 0;
    }
    const ShInt s = shot.cameras[options.camera].shot;
    {
        UndoSuspender quiet(&app);
        // The range and count are read before the shot is named and written back after it, so
        // whatever naming does to them, the shot keeps its frames.
        const int start = app.GetShotStart(s), end = app.GetShotEnd(s), count = app.GetShotFrameCount(s);
        app.SetShotName(s, footage.files[0].c_str());
        app.SetShotFrameCount(s, count);
        app.SetShotStart(s, start);
        app.SetShotEnd(s, end);
        // DPX frames are served at 16 bits, as written; the shot's default
        // would cut them to 8.
        if (options.format != FootageFormat::Bmp24) app.Set16BitSrcShot(s, 1);
    }
    app.FlushShot(s);
    return 1;
}

namespace {
int PatternOptionsOk(const PatternFrameOptions& o, std::string* error) {
    if (o.width < 1 || o.height < 1 || o.width > kMaxSide || o.height > kMaxSide || o.samples < 1 ||
        o.samples > 16 || !(o.noiseSigma >= 0)) {
        if (error) *error = "bad pattern frame options";
        return 0;
    }
    return 1;
}
}  // namespace

// The callback is called from pool threads, possibly several at once. The traced rays depend only
// on size and sampling, so one set can serve many frames of the same shape.
int TracePatternRays(const PatternFrameOptions& options, const std::function<int(PoinT, Vector&)>& ray,
                     PatternRays& rays, std::string* error) {
    if (!PatternOptionsOk(options, error)) return 0;
    const int w = options.width, h = options.height, n = options.samples;
    rays.width = w;
    rays.height = h;
    rays.samples = n;
    const size_t across = size_t(w) * n;
    rays.dirs.assign(across * h * n, Vector{});
    rays.mapped.assign(across * h * n, 0);
    // A row here is a line of samples, not pixels. With 2 pixels and 2 samples across, the four
    // samples fall at u = -0.75, -0.25, 0.25 and 0.75.
    ForRows(options.pool ? options.pool : task_server, h * n, [&](int sy) {
        for (size_t sx = 0; sx < across; sx++) {
            // Sample sx of the row at the centre of its sub-cell of the pixel.
            const PoinT uv((double(sx) + 0.5) / n * 2 / w - 1, (sy + 0.5) / n * 2 / h - 1);
            const size_t i = size_t(sy) * across + sx;
            // A point without a ray is only marked; RenderPatternFrame puts the background level
            // there and does not read its direction.
            rays.mapped[i] = ray(uv, rays.dirs[i]) ? 1 : 0;
        }
    });
    return 1;
}

// Averages the samples of each pixel, adds noise and rounds to 8 bits. The level callback too may
// run on several threads. With an empty path no file is written, and grey is filled only if
// everything before it succeeded.
int RenderPatternFrame(const PatternFrameOptions& options, const PatternRays& rays,
                       const std::function<double(const Vector&)>& level, const std::string& path,
                       std::vector<uint8_t>* grey, std::string* error) {
    if (!PatternOptionsOk(options, error)) return 0;
    const int w = options.width, h = options.height, n = options.samples;
    if (rays.width != w || rays.height != h || rays.samples != n ||
        rays.dirs.size() != size_t(w) * n * h * n || rays.mapped.size() != rays.dirs.size()) {
        if (error) *error = "the rays are not of the frame's size and sampling";
        return 0;
    }
    std::vector<uint8_t> levels(size_t(w) * h);
    const double sigma = options.noiseSigma / 255;
    // No frame number enters this key, so a caller who wants fresh noise in each frame must change
    // the seed.
    const uint64_t key = Mix(options.seed, kNoiseStream);
    const size_t across = size_t(w) * n;
    ForRows(options.pool ? options.pool : task_server, h, [&](int y) {
        for (int x = 0; x < w; x++) {
            double sum = 0;
            for (int j = 0; j < n; j++)
                for (int i = 0; i < n; i++) {
                    // Sample rows are interleaved over the whole width: with 4 pixels and 2
                    // samples, pixel (1, 1) with j = 1 and i = 0 is row 3, column 2, index 3 * 8 +
                    // 2 = 26.
                    const size_t k = (size_t(y) * n + j) * across + size_t(x) * n + i;
                    sum += rays.mapped[k] ? level(rays.dirs[k]) : options.background;
                }
            double v = sum / (double(n) * n);
            if (sigma > 0) v += PixelNoise(sigma, key, static_cast<uint64_t>(y) * w + x);
            levels[size_t(y) * w + x] = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
        }
    });
    if (!path.empty()) {
        ImgBuffer* img = MakeGenericImgBuffer(w, h, nullptr, 1);
        if (img) img->OptAddRef();
        if (!img || !img->IsValid() || dynamic_cast<EmptyImgBuffer*>(img)) {
            if (img) img->OptRelease();
            if (error) *error = "no image buffer";
            return 0;
        }
        std::vector<unsigned char> row(3 * size_t(w));
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                const unsigned char v = levels[size_t(y) * w + x];
                row[3 * size_t(x)] = row[3 * size_t(x) + 1] = row[3 * size_t(x) + 2] = v;
            }
            img->SetPix(0, y, w, row.data());
        }
        const int ok = WriteStillImage(path.c_str(), img, nullptr, 1.0);
        img->OptRelease();
        if (!ok) {
            if (error) *error = "cannot write " + path;
            return 0;
        }
    }
    if (grey) *grey = std::move(levels);
    return 1;
}

int RenderPatternFrame(const PatternFrameOptions& options, const std::function<int(PoinT, Vector&)>& ray,
                       const std::function<double(const Vector&)>& level, const std::string& path,
                       std::vector<uint8_t>* grey, std::string* error) {
    PatternRays rays;
    return TracePatternRays(options, ray, rays, error) &&
           RenderPatternFrame(options, rays, level, path, grey, error);
}

namespace {

// Unit square to quadrilateral: x = (a s + b t + c) / (g s + h t + 1).
struct Homography {
    double m[9];  // a b c / d e f / g h 1
};

// The corners stand for (0, 0), (1, 0), (0, 1) and (1, 1) in that order, not going round the
// outline. For a parallelogram sx and sy are 0 and the map is affine; otherwise g and h add the
// perspective, which needs the last three corners not to lie on one line.
Homography SquareToQuad(const PlaneCorners& q) {
    const PoinT p00 = q[0], p10 = q[1], p01 = q[2], p11 = q[3];
    const double sx = p00.x - p10.x + p11.x - p01.x, sy = p00.y - p10.y + p11.y - p01.y;
    const double dx1 = p10.x - p11.x, dx2 = p01.x - p11.x, dy1 = p10.y - p11.y, dy2 = p01.y - p11.y;
    double g = 0, h = 0;
    if (sx != 0 || sy != 0) {
        const double den = dx1 * dy2 - dx2 * dy1;
        g = (sx * dy2 - dx2 * sy) / den;
        h = (dx1 * sy - sx * dy1) / den;
    }
    return Homography{{p10.x - p00.x + g * p10.x, p01.x - p00.x + h * p01.x, p00.x, p10.y - p00.y + g * p10.y,
                       p01.y - p00.y + h * p01.y, p00.y, g, h, 1}};
}

// This is the adjugate, without dividing by the determinant: the common factor cancels when Apply
// divides by w. The last entry is therefore not 1 in general.
Homography Inverse(const Homography& H) {
    const double* m = H.m;
    Homography r;
    r.m[0] = m[4] * m[8] - m[5] * m[7];
    r.m[1] = m[2] * m[7] - m[1] * m[8];
    r.m[2] = m[1] * m[5] - m[2] * m[4];
    r.m[3] = m[5] * m[6] - m[3] * m[8];
    r.m[4] = m[0] * m[8] - m[2] * m[6];
    r.m[5] = m[2] * m[3] - m[0] * m[5];
    r.m[6] = m[3] * m[7] - m[4] * m[6];
    r.m[7] = m[1] * m[6] - m[0] * m[7];
    r.m[8] = m[0] * m[4] - m[1] * m[3];
    return r;
}

PoinT Apply(const Homography& H, double x, double y) {
    const double* m = H.m;
    const double w = m[6] * x + m[7] * y + m[8];
    return PoinT((m[0] * x + m[1] * y + m[2]) / w, (m[3] * x + m[4] * y + m[5]) / w);
}

// Smooth value noise of a few octaves on 0 .. 1, keyed by seed.
double Hash01(uint64_t seed, int64_t i, int64_t j) {
    uint64_t z = seed * 0x9E3779B97F4A7C15ull ^ uint64_t(i) * 0xBF58476D1CE4E5B9ull ^
                 uint64_t(j) * 0x94D049BB133111EBull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return double(z >> 11) * (1.0 / 9007199254740992.0);
}

// The result is divided by the weights' sum of 1.75, which keeps it in 0 .. 1. The factor 2.1 is
// not whole, so the octaves' lattices do not line up beyond the origin.
double ValueNoise(uint64_t seed, double x, double y) {
    double sum = 0, amp = 1, norm = 0;
    for (int o = 0; o < 3; o++, x *= 2.1, y *= 2.1, amp *= 0.5) {
        const double fx = std::floor(x), fy = std::floor(y);
        const int64_t i = int64_t(fx), j = int64_t(fy);
        double tx = x - fx, ty = y - fy;
        tx = tx * tx * (3 - 2 * tx);
        ty = ty * ty * (3 - 2 * ty);
        const uint64_t k = seed + uint64_t(o) * 7919;
        const double a = Hash01(k, i, j), b = Hash01(k, i + 1, j), c = Hash01(k, i, j + 1),
                     d = Hash01(k, i + 1, j + 1);
        sum += amp * ((a * (1 - tx) + b * tx) * (1 - ty) + (c * (1 - tx) + d * tx) * ty);
        norm += amp;
    }
    return sum / norm;
}

}  // namespace

// Turns, scales and shifts in pixels about the image centre and normalises last, so the shape
// stays a true rectangle in a wide image. Half width 100 unturned in a 400-pixel frame gives x =
// -0.5 and 0.5. The corners come in SquareToQuad's order.
PlaneCorners TurnedRectangle(double halfW, double halfH, double turn, double scale, double dx, double dy,
                             int width, int height) {
    const double hx[4] = {-halfW, halfW, -halfW, halfW}, hy[4] = {-halfH, -halfH, halfH, halfH};
    PlaneCorners c;
    for (int i = 0; i < 4; i++) {
        const double x = scale * (std::cos(turn) * hx[i] - std::sin(turn) * hy[i]) + dx;
        const double y = scale * (std::sin(turn) * hx[i] + std::cos(turn) * hy[i]) + dy;
        c[i] = PoinT(x / (width / 2.0), y / (height / 2.0));
    }
    return c;
}

// Takes plane coordinates with 0 .. 1 inside the corners to normalised image coordinates; (0, 0)
// gives the first corner and (1, 1) the last.
PoinT PlanePoint(const PlaneCorners& corners, double s, double t) {
    return Apply(SquareToQuad(corners), s, t);
}

// Renders one frame per entry of corners, tracing the samples once for all of them. If a frame
// fails, files holds those written before it.
int RenderPlaneFootage(const PlaneFootageOptions& options, const std::vector<PlaneCorners>& corners,
                       std::vector<std::string>& files, std::string* error) {
    PatternFrameOptions po;
    po.width = options.width;
    po.height = options.height;
    po.samples = options.samples;
    po.noiseSigma = options.noiseSigma;
    PatternRays rays;
    // Rays carry the normalised point itself.
    if (!TracePatternRays(
            po,
            [](PoinT p, Vector& d) {
                d = Vector(p.x, p.y, 1);
                return 1;
            },
            rays, error))
        return 0;
    files.clear();
    for (size_t f = 0; f < corners.size(); f++) {
        // The inverse takes an image point to plane coordinates, where being on the plane is just
        // a test against the unit square.
        const Homography inv = Inverse(SquareToQuad(corners[f]));
        // Stretches x by the frame's aspect so that background noise cells are as wide as they are
        // high in pixels.
        const double A = double(options.width) / options.height;
        const bool occluded = f < options.occluders.size();
        const double gain = f < options.gain.size() ? options.gain[f] : 1.0;
        const Homography occ = occluded ? Inverse(SquareToQuad(options.occluders[f])) : inv;
        // Tries the occluder, then the plane, then the background, so the occluder hides the
        // plane. The first two take their texture from their own coordinates and carry it as they
        // move, while the background stays fixed in the image. The gain applies to the plane
        // alone.
        auto level = [&](const Vector& d) {
            if (occluded) {
                const PoinT q = Apply(occ, d.x, d.y);
                if (q.x >= 0 && q.x <= 1 && q.y >= 0 && q.y <= 1)
                    return 0.1 + 0.8 * ValueNoise(options.seed + 2, q.x * 8, q.y * 8);
            }
            const PoinT st = Apply(inv, d.x, d.y);
            // From frame goneFrom on, the plane is left out and the background shows in its place;
            // a negative value keeps it throughout.
            const bool gone = options.goneFrom >= 0 && int(f) >= options.goneFrom;
            if (!gone && st.x >= 0 && st.x <= 1 && st.y >= 0 && st.y <= 1)
                return gain * (0.15 + 0.7 * ValueNoise(options.seed, st.x * 10, st.y * 10));
            return 0.3 + 0.3 * ValueNoise(options.seed + 1, d.x * 6 * A, d.y * 6);
        };
        char number[16];
        std::snprintf(number, sizeof number, "%04d", int(f) + 1);
        const std::string path = options.folder + "/" + options.name + number + ".bmp";
        // Only the pixel noise follows this seed. The textures use options.seed, so they stay the
        // same from frame to frame.
        po.seed = options.seed + f;
        if (!RenderPatternFrame(po, rays, level, path, nullptr, error)) return 0;
        files.push_back(path);
    }
    return 1;
}

// A return of 0 for frames without a size comes after the shot has been renamed, so the shot is
// already changed by then.
int AttachSequence(CvxI& app, ShInt s, const std::vector<std::string>& files) {
    if (files.empty()) return 0;
    {
        UndoSuspender quiet(&app);
        const int start = app.GetShotStart(s), end = app.GetShotEnd(s), count = app.GetShotFrameCount(s);
        app.SetShotName(s, files[0].c_str());
        app.SetShotFrameCount(s, count);
        app.SetShotStart(s, start);
        app.SetShotEnd(s, end);
    }
    // The flush precedes GetDim so that the size asked for belongs to the newly named files.
    app.FlushShot(s);
    // Square pixels: the image aspect is the frames' own.
    int w = 0, h = 0;
    app.GetDim(s, w, h);
    if (w <= 0 || h <= 0) return 0;
    UndoSuspender quiet(&app);
    // Frames of 1920 by 1080 give an aspect of about 1.778.
    app.SetShotAspect(s, double(w) / h);
    app.RegenAspect(s, 1);
    return 1;
}

}  // namespace corvex::shotkit
