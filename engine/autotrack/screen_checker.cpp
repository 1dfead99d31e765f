/*
 * Turns a shot's stored key (luma, chroma, hue and hue tolerance) into weights for a per-pixel
 * colour test, and applies that test to blips, preview bitmaps and alpha planes. Setup reads the
 * key, PrepRegion adds the box size and coverage that InRegion needs, and AutoSet works the other
 * way, deriving a key from a frame and writing it to the shot. The BlipAccess entry points build a
 * checker whose scale matches the pixel depth, then filter blips directly or hand a row task to
 * RunScreenRows. The tasks read the checker without changing it and write separate rows, so rows
 * can run in parallel.
 */
#include "engine/autotrack/screen_checker.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/autotrack/blip_access.h"
#include "engine/autotrack/track_log.h"
#include "engine/images/easy_dib.h"
#include "engine/images/img_buffer.h"
#include "engine/images/sub_images.h"
#include "engine/images/tracker_images.h"
#include "engine/prefs/color_prefs.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr double kDegree = M_PI / 180;
constexpr int kBins = 384;  // detection's amplitude histogram, steps of 64
constexpr int kCellsAcross = 48, kCellsDown = 32;
constexpr int kHueBins = 360;
constexpr int kAutoPasses = 170;
constexpr int kEnoughCells = 767;
constexpr double kHueWindow = 14;  // degrees around the key hue averaged by AutoSet
constexpr int kOverlayColour1 = 292, kOverlayColour2 = 293;

// Clamps before rounding because Setup's nominal colour can leave 0..1: luma and chroma thresholds
// of 1 at hue -135 give a green of about 1.53.
int Byte(double v) { return int(std::lround(std::clamp(v * 255, 0.0, 255.0))); }

// The pixel block comes from malloc and the struct from new, so they are released differently.
void FreeLow(LowImage* image) {
    if (!image) return;
    std::free(image->pixels);
    delete image;
}

// Colour 0x00BBGGRR as blue, green, red bytes, scaled by opacity / 256.
void PatternColour(int colour, int opacity, uint8_t out[3]) {
    const int channel[3] = {(colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF};
    for (int k = 0; k < 3; k++) out[k] = uint8_t(opacity == 256 ? channel[k] : (channel[k] * opacity) >> 8);
}

// Counts the scratch rows a task needs: one per pool thread, and at least one because
// RunScreenRows uses slot 0 when it runs the task itself.
int Slots() { return task_server ? std::max(task_server->Threads(), 1) : 1; }

}  // namespace

// fmod leaves a value between -360 and 360 with the sign of a - b, so one correction by 360 is
// enough: 170 and -170 give 340, then -20.
double ScreenHueDifference(double a, double b) {
    double d = std::fmod(a - b, 360.0);
    if (d > 180) d -= 360;
    if (d < -180) d += 360;
    return d;
}

// ---- ScreenChecker ----

ScreenChecker::ScreenChecker(CvxI* a, ShInt s, int scale) { Setup(a, s, scale); }

// Takes a snapshot of the shot's key: later changes to the shot have no effect here until Setup
// runs again. It also sets app and shot, which PrepRegion and AutoSet use.
void ScreenChecker::Setup(CvxI* a, ShInt s, int scale) {
    app = a;
    shot = s;
    // The channel scale is folded into the weights, so IsScreen can take raw channel values. A
    // scale of 0 or less falls back to 256.
    const double h = 1.0 / (scale > 0 ? scale : 256);
    const double L = app->GetShotScreenLuma(s), K = app->GetShotScreenChroma(s);
    const double H = app->GetShotScreenHue(s) * kDegree, T = app->GetShotScreenHueTol(s) * kDegree;
    const double cs = std::cos(H), sn = std::sin(H);
    luma[0] = float(0.25 * h);
    luma[1] = float(0.5 * h);
    luma[2] = float(0.25 * h);
    // cos H * P + sin H * Q and cos H * Q - sin H * P as weights of r, g, b.
    along[0] = float(h * (cs - sn / 3));
    along[1] = float(-h * 2 / 3 * (cs + sn));
    along[2] = float(h * (sn - cs / 3));
    across[0] = float(-h * (cs / 3 + sn));
    across[1] = float(-h * 2 / 3 * (cs - sn));
    across[2] = float(h * (cs + sn / 3));
    lumaThreshold = float(L);
    chromaThreshold = float(K);
    // IsScreen compares this with the distance across the hue itself, not divided by the chroma,
    // so the accepted area is a band of constant half-width: a tolerance of 30 degrees gives 0.5.
    acrossLimit = float(std::sin(T));

    // Inverts the key space: P = 4/3 (r - Y), so r = Y + 0.75 P, blue likewise from Q, and green
    // is what remains of 4Y. Thresholds of 0 at hue -135 give Y = 0.5 and chroma 0.5, hence red
    // and blue 0.235 and green 0.765, stored as 60, 195, 60.
    const double Cn = (L + 1) / 2, Dn = (K + 1) / 2;
    const double red = Cn + 0.75 * Dn * cs, blue = Cn + 0.75 * Dn * sn;
    const double green = (4 * Cn - red - blue) / 2;
    nominal[0] = Byte(red);
    nominal[1] = Byte(green);
    nominal[2] = Byte(blue);
}

void ScreenChecker::Nominal(int& r, int& g, int& b) const {
    r = nominal[0];
    g = nominal[1];
    b = nominal[2];
}

void ScreenChecker::PrepRegion() {
    pixelAspect = app->GetShotPixAspect(shot);
    const double radius = app->GetShotScreenRadius(shot);
    radiusAcross = radius;
    radiusDown = radius * pixelAspect;
    // The shot stores a percentage; InRegion multiplies by a fraction.
    coverage = app->GetShotScreenCoverage(shot) / 100;
}

int ScreenChecker::InRegion(const FPoint& uv, const SubImage* image) const {
    if (!image || !image->pixels) return 0;
    const int W = image->width, H = image->height;
    // Maps -1..1 to pixel coordinates whose whole numbers are pixel centres: uv.x = 0 in a
    // 1920-wide image gives 959.5. With a radius of 2 the box then runs from column 958 up to, but
    // not including, 963.
    const double x = (uv.x + 1.0) / 2 * W - 0.5, y = (uv.y + 1.0) / 2 * H - 0.5;
    // Clipped in doubles first: a blip far outside the image (or a NaN) must
    // give an empty box, not a wrapped integer.
    const double left = std::max(std::round(x - radiusAcross), 0.0);
    const double right = std::min(std::round(x + radiusAcross) + 1, double(W));
    const double top = std::max(std::round(y - radiusDown), 0.0);
    const double bottom = std::min(std::round(y + radiusDown) + 1, double(H));
    // The negated comparisons matter: a NaN passes through max and min above and makes right >
    // left false, so it returns here before the casts to int.
    if (!(right > left) || !(bottom > top)) return 0;
    const int x0 = int(left), x1 = int(right), y0 = int(top), y1 = int(bottom);
    long long count = 0;
    for (int row = y0; row < y1; row++) {
        const Pixel* p = image->pixels + image->first + size_t(row) * size_t(image->stride);
        for (int col = x0; col < x1; col++) count += IsScreen(p[col].r, p[col].g, p[col].b);
    }
    // The area is that of the clipped box, so a blip near the edge is judged on its visible part.
    // A 5 x 5 box at coverage 0.5 needs 13 screen pixels.
    return double(count) >= double(x1 - x0) * double(y1 - y0) * coverage ? 1 : 0;
}

// Reduces the frame to a grid of cell means, lets the cells vote for a hue, then averages the
// cells near the winner to set the thresholds. This checker's own weights are not recomputed;
// Setup must run again to use the new key.
void ScreenChecker::AutoSet(int frame) {
    SubImage* image = app->GetSerSubImage(shot, frame);
    if (!image || !image->pixels) {
        TrackLog("Green-screen auto setup: frame %d of shot %d cannot be read", frame, shot);
        FreeSubImage(image);
        return;
    }
    const int W = image->width, H = image->height;
    // Rounding up makes the grid cover the whole frame: 1080 rows give cells 34 high, the last one
    // holding 26. A width of 100 gives cells 3 wide and leaves the columns from 34 on empty.
    const int cw = (W + kCellsAcross - 1) / kCellsAcross, ch = (H + kCellsDown - 1) / kCellsDown;
    constexpr int kCells = kCellsAcross * kCellsDown;
    // Channel means of each cell; cells past the right or bottom edge are
    // partial or empty (means 0).
    double mean[kCells][3] = {};
    for (int j = 0; j < kCellsDown; j++)
        for (int i = 0; i < kCellsAcross; i++) {
            const int x0 = std::min(i * cw, W), x1 = std::min(x0 + cw, W);
            const int y0 = std::min(j * ch, H), y1 = std::min(y0 + ch, H);
            if (x1 <= x0 || y1 <= y0) continue;
            double sum[3] = {0, 0, 0};
            for (int y = y0; y < y1; y++) {
                const Pixel* p = image->pixels + image->first + size_t(y) * size_t(image->stride);
                for (int x = x0; x < x1; x++) {
                    sum[0] += p[x].r;
                    sum[1] += p[x].g;
                    sum[2] += p[x].b;
                }
            }
            const double n = double(x1 - x0) * double(y1 - y0);
            for (int k = 0; k < 3; k++) mean[j * kCellsAcross + i][k] = sum[k] / n;
        }
    FreeSubImage(image);

    // Computes the header's key space from 16-bit channel means, with both chroma axes written as
    // 4/3 of the channel's distance from luma. Full green gives m = 0.5 and P = Q = -2/3.
    auto chroma = [](const double* c, double& m, double& P, double& Q) {
        m = (2 * c[1] + c[0] + c[2]) / 4 / 65536;
        P = (c[0] / 65536 - m) * 4 / 3;
        Q = (c[2] / 65536 - m) * 4 / 3;
    };
    // A vote is spread over nine one-degree bins with falling weight, so nearby hues reinforce one
    // peak instead of splitting across neighbouring bins.
    static const double kVote[9] = {0.2, 0.55, 0.8, 0.95, 1, 0.95, 0.8, 0.55, 0.2};
    double histogram[kHueBins] = {};
    // Starts just below the chroma of full green, about 0.943, and drops by 0.005 a pass; the last
    // of the 170 passes tests against about 0.055.
    double limit = 0.9;
    // Lowering the chroma limit until enough cells vote; the histogram is
    // kept, so strongly coloured cells weigh in every pass.
    for (int pass = 0; pass < kAutoPasses; pass++) {
        int counted = 0;
        // The red test below also drops black, neutral grey and empty cells, since equal channels
        // satisfy it.
        for (const auto& c : mean) {
            // Reddish cells (skin, warm light) never vote.
            if (c[0] >= c[1] && c[0] >= c[2]) continue;
            double m, P, Q;
            chroma(c, m, P, Q);
            if (P * P + Q * Q <= limit * limit) continue;
            // atan2 gives -180..180, so the bin index is wrapped in both directions: -135 lands in
            // bin 225, and the peak is turned back to -135 after the search.
            const int centre = int(std::lround(std::atan2(Q, P) / kDegree));
            for (int k = -4; k <= 4; k++)
                histogram[((centre + k) % kHueBins + kHueBins) % kHueBins] += kVote[k + 4];
            counted++;
        }
        // The count restarts in each pass and the grid has 1536 cells, so the search stops once
        // half of them exceed the current chroma limit.
        if (counted > kEnoughCells) break;
        limit -= 0.005;
    }
    int peak = 0;
    // The strict comparison keeps the lowest bin on a tie, and bin 0 when no cell voted.
    for (int b = 1; b < kHueBins; b++)
        if (histogram[b] > histogram[peak]) peak = b;
    const double hue = peak > 180 ? peak - 360 : peak;

    double avg[3] = {0, 0, 0};
    int used = 0;
    // This goes over the whole grid again, so cells too weakly coloured to have voted still count
    // if their hue is close. The difference is folded, so a key near 180 also gathers cells near
    // -180.
    for (const auto& c : mean) {
        double m, P, Q;
        chroma(c, m, P, Q);
        if (std::fabs(ScreenHueDifference(std::atan2(Q, P) / kDegree, hue)) > kHueWindow) continue;
        for (int k = 0; k < 3; k++) avg[k] += c[k];
        used++;
    }
    double m = 0, P = 0, Q = 0;
    if (used) {
        for (double& v : avg) v /= used;
        chroma(avg, m, P, Q);
    }
    // The thresholds are set at half the averaged luma and chroma, leaving room for darker and
    // paler parts of the screen. The hue tolerance, radius and coverage keep their values.
    app->SetShotScreenHue(shot, hue);
    app->SetShotScreenLuma(shot, 0.5 * m);
    app->SetShotScreenChroma(shot, 0.5 * std::sqrt(P * P + Q * Q));
}

// ---- Tasks ----

void RunScreenRows(ParallelTask* task, int rows) {
    if (rows <= 0) return;
    // Callers free their image and hand over the bitmap as soon as this returns, so both branches
    // must have finished every row by then.
    if (task_server && task_server->Threads() > 0 && !task_server->Busy())
        task_server->Run(task, 0, rows, 16);
    else
        task->Run(0, rows, 0);
}

void GreenScreenOverlayTask::Run(int first, int count, int) {
    for (int y = first; y < first + count; y++) {
        const uint8_t* s = image->pixels + size_t(y) * size_t(image->stride) * 3;
        uint8_t* d = dib->Row(y);
        for (int x = 0; x < width; x++, s += 3, d += 3) {
            const int screen = checker->IsScreen(s[2], s[1], s[0]);
            if (mode) {
                d[0] = d[1] = d[2] = screen ? 255 : 0;
            } else if (screen) {
                // Tests a single bit of x ^ y to make a checkerboard, so cellSize must be a power
                // of two. With 16, column 16 of row 0 takes colour2 and column 16 of row 16 takes
                // colour1.
                const uint8_t* c = ((x ^ (y >> rowShift)) & cellSize) ? colour2 : colour1;
                // The pattern colour is already scaled by the opacity and keep is the remainder to
                // 256, so the sum stays within a byte: at opacity 128, white over white gives 127
                // + 127 = 254.
                for (int k = 0; k < 3; k++) d[k] = uint8_t(c[k] + ((s[k] * keep) >> 8));
            } else {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
            }
        }
    }
}

// Screen pixels keep their colour under alpha 0; nothing is premultiplied.
void MatteScreenOverlayTask::Run(int first, int count, int) {
    for (int y = first; y < first + count; y++) {
        const uint8_t* s = image->pixels + size_t(y) * size_t(image->stride) * 3;
        uint8_t* d = dib->Row(y);
        // The low image and the 32-bit bitmap both keep blue first.
        for (int x = 0; x < width; x++, s += 3, d += 4) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = checker->IsScreen(s[2], s[1], s[0]) ? 0 : 255;
        }
    }
}

// The source must not be null, while a null target means the matte goes into the source's alpha.
// The scale is 0x10000 because the rows are fetched as 16-bit pixels.
SetGrnScrnAlphaTask::SetGrnScrnAlphaTask(CvxI* a, Pint o, int f, ImgBuffer* s, ImgBuffer* t, int m)
    : checker(a, a->GetObjShot(o), 0x10000),
      app(a),
      object(o),
      frame(f),
      source(s),
      target(t),
      merge(m),
      width(s->Wid()) {
    // The scratch rows are allocated up front, and Run picks its pair by slot, so concurrent
    // chunks never share a buffer.
    const int slots = Slots();
    pixelRows.assign(size_t(slots), std::vector<Pixel>(size_t(std::max(width, 1))));
    alphaRows.assign(size_t(slots), std::vector<uint8_t>(size_t(std::max(width, 1))));
    // Applies when fresh alpha goes into the source itself, and is done here so that it happens
    // once, before any row is written.
    if (!target && !merge) source->SetAlphaMode(1);
}

void SetGrnScrnAlphaTask::Run(int first, int count, int slot) {
    Pixel* pix = pixelRows[size_t(slot)].data();
    uint8_t* alpha = alphaRows[size_t(slot)].data();
    for (int y = first; y < first + count; y++) {
        source->GetPix(0, y, width, pix);
        // Keying below can only clear alpha, so merging keeps the existing value outside the
        // screen: 120 stays 120 there and becomes 0 on the screen. Without merging, each row
        // starts opaque.
        if (merge)
            (target ? target : source)->GetAlpha(0, y, width, alpha);
        else
            std::memset(alpha, 255, size_t(width));
        for (int x = 0; x < width; x++)
            if (checker.IsScreen(pix[x].r, pix[x].g, pix[x].b)) alpha[x] = 0;
        if (target) {
            // Multiplying by 257 spreads a byte over the full 16-bit range: 0 stays 0 and 255
            // becomes 65535.
            for (int x = 0; x < width; x++) pix[x].r = pix[x].g = pix[x].b = uint16_t(alpha[x] * 257);
            target->SetPix(0, y, width, pix);
        } else {
            source->SetAlpha(0, y, width, alpha);
        }
    }
}

// ---- BlipAccess ----

void BlipAccess::ScreenBlips(ShInt shot, int frame, Blip* blips, int& count, int first, int* histogram) {
    // Blips before first are neither tested nor moved; a negative first counts as 0.
    first = std::max(first, 0);
    if (count <= first) return;
    ScreenChecker checker(&App(), shot, 0x10000);
    // Must precede InRegion: with the default radii and coverage of 0, a blip would pass wherever
    // its pixel lies inside the image.
    checker.PrepRegion();
    SubImage* image = GetSerSubImage(shot, frame);
    if (!image) {
        TrackLog("Green-screen keying: frame %d of shot %d cannot be read; its blips stay", frame, shot);
        return;
    }
    // Compacts in place and keeps the order. kept never overtakes i, so no untested blip is
    // overwritten.
    int kept = first;
    for (int i = first; i < count; i++) {
        // A dropped blip is also taken out of the amplitude histogram, if one is given: amplitude
        // 1000 leaves bin 15, and anything from 24512 up leaves the last bin, 383.
        if (checker.InRegion(blips[i].uv, image))
            blips[kept++] = blips[i];
        else if (histogram)
            histogram[std::min(blips[i].amplitude >> 6, kBins - 1)]--;
    }
    count = kept;
    FreeSubImage(image);
}

void BlipAccess::GetScreenDIB(ShInt shot, int frame, int matte, BITMAPINFOHEADER& header, void** bits) {
    *bits = nullptr;
    CvxI& app = App();
    LowImage* image = GetSerLowImage(shot, frame, nullptr);
    if (!image) {
        TrackLog("Green-screen display: frame %d of shot %d cannot be read", frame, shot);
        return;
    }
    const int W = image->width, H = image->height;
    EasyDIB dib(W, H, nullptr);
    if (!dib.bits) {
        TrackLog("Green-screen display: no memory for a %dx%d bitmap", W, H);
        FreeLow(image);
        return;
    }
    // The view-state opacity may come from a stored cache: keep it a weight.
    const int c = int(std::clamp(std::lround(256 * app.greenScreenAlpha), 0L, 256L));
    GreenScreenOverlayTask task;
    task.image = image;
    // The low image holds bytes, hence 256; the scale for 16-bit pixels would make every colour
    // look almost black to the test.
    ScreenChecker checker(&app, shot, 256);
    task.checker = &checker;
    task.dib = &dib;
    task.mode = matte;
    task.width = W;
    task.height = H;
    PatternColour(ColorPref(kOverlayColour1), c, task.colour1);
    PatternColour(ColorPref(kOverlayColour2), c, task.colour2);
    task.keep = 256 - c;
    // Wider frames get larger squares, so the pattern stays visible when scaled down: 1920 gives
    // 16, 3840 gives 32 and 8192 gives 64, all powers of two as the task's bit test needs.
    task.cellSize = W > 8191 ? 64 : W < 3840 ? 16 : 32;
    // Tall pixels: cells twice as many rows high look square.
    task.rowShift = (W > 0 && app.GetShotAspect(shot) * H / W >= 1.7) ? 1 : 0;
    RunScreenRows(&task, H);
    header = dib.header;
    *bits = dib.bits;
    // Ownership passes to the caller: clearing the pointer detaches the block from dib before dib
    // goes out of scope.
    dib.bits = nullptr;
    FreeLow(image);
}

void BlipAccess::GetMattedDIB32(ShInt shot, int frame, BITMAPINFOHEADER& header, void** bits) {
    *bits = nullptr;
    CvxI& app = App();
    LowImage* image = GetSerLowImage(shot, frame, nullptr);
    if (!image) {
        TrackLog("Green-screen matte: frame %d of shot %d cannot be read", frame, shot);
        return;
    }
    const int W = image->width, H = image->height;
    EasyDIB32 dib(W, H, nullptr);
    if (!dib.bits) {
        TrackLog("Green-screen matte: no memory for a %dx%d bitmap", W, H);
        FreeLow(image);
        return;
    }
    MatteScreenOverlayTask task;
    ScreenChecker checker(&app, shot, 256);
    task.image = image;
    task.checker = &checker;
    task.dib = &dib;
    task.width = W;
    task.height = H;
    RunScreenRows(&task, H);
    // The header is written on success alone, so a caller must check for null bits before using
    // it. The bits change owner as in GetScreenDIB.
    header = dib.header;
    *bits = dib.bits;
    dib.bits = nullptr;
    FreeLow(image);
}

void BlipAccess::SetGrnScrnAlpha(Pint object, int frame, ImgBuffer* source, ImgBuffer* target, int merge) {
    if (!source) return;
    const int W = source->Wid(), H = source->Hei();
    // The task uses the source's width and row numbers for both buffers, so the sizes must be
    // equal.
    if (target && (target->Wid() != W || target->Hei() != H)) {
        TrackLog("Green-screen alpha: target %dx%d does not match the %dx%d source", target->Wid(),
                 target->Hei(), W, H);
        return;
    }
    if (merge && !target && !source->GetAlphaData() && W > 0 && H > 0) {
        // The alpha to merge with is the one the source reads as; it needs a
        // plane to receive the result.
        auto* plane = static_cast<unsigned char*>(std::malloc(size_t(W) * size_t(H)));
        if (!plane) {
            TrackLog("Green-screen alpha: no memory for a %dx%d alpha plane", W, H);
            return;
        }
        // The copy is finished before the plane is attached, so the merge starts from the alpha
        // the source had, not from uninitialised memory. This function does not free the plane
        // afterwards; it stays with the source.
        for (int y = 0; y < H; y++) source->GetAlpha(0, y, W, plane + size_t(y) * size_t(W));
        source->SetAlphaData(plane, 1);
    }
    SetGrnScrnAlphaTask task(&App(), object, frame, source, target, merge);
    RunScreenRows(&task, H);
}
