/*
 * Applies a shot's colour curves to a frame and exports the same curves as a table file.
 * PrepareImpl::ApplyVidevi picks the output buffer and the float or byte path, allocates one
 * scratch row per pool slot, and hands an ApplyVideviTask to the pool or runs it directly. The
 * task's constructor fits the splines and, for bytes, builds the lookup tables; after that its
 * rows only read this shared state. Videvi::WriteKurveMap fits its own copy of the curves and
 * samples them, sharing ToneColour with the float path.
 */
#include "engine/prep/color_curves.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/images/frame_desc.h"
#include "engine/images/img_kinds.h"
#include "engine/platform/loggia.h"
#include "engine/platform/rstring.h"
#include "engine/platform/spline.h"
#include "engine/prep/prep_result.h"
#include "engine/prep/prepare_impl.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Spline curves for the export, indexed like the mode bits: 0 master, 1 to 3 red, green and blue,
// 4 saturation. Fit must run after the points are filled in and before At, which needs the y2
// terms. A curve without points returns its argument unchanged.
struct Curves {
    std::vector<double> x[5], y[5], y2[5];
    double At(int c, double t) const {
        int n = int(x[c].size());
        return n ? splint(x[c].data(), y[c].data(), y2[c].data(), n, t) : t;
    }
    void Fit(int c) {
        y2[c].assign(x[c].size(), 0.0);
        if (!x[c].empty()) splineMixed(x[c].data(), y[c].data(), int(x[c].size()), y2[c].data());
    }
};

double Clamp(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

void LogBadRect(int l, int t, int r, int b) {
    if (!loggia) return;
    RString msg;
    msg.SPrintf("Colour curves: bad image extent %d, %d, %d, %d", l, t, r, b);
    loggia->ReportUnforwarded(msg);
}

}  // namespace

// A null rows pointer selects the byte path here and in Run. The byte stride is the row size
// rounded up to a multiple of 16: a width of 100 needs 300 bytes and gets 304.
ApplyVideviTask::ApplyVideviTask(const FrameDesc& d, ImgBuffer* s, ImgBuffer* t, int w, int l, int tp,
                                 FPixel* rows, unsigned char* bytes, unsigned char* alpha)
    : mode(d.kurveMode),
      src(s),
      dst(t),
      width(w),
      left(l),
      top(tp),
      byteStride((3 * w + 15) & ~15),
      fpixRows(rows),
      byteRows(bytes),
      alphaRows(alpha) {
    for (int i = 0; i < 4; i++) range[i] = d.kurveRange[i];
    // Entries 1 and 3 bound the float path's output; the byte tables have fixed limits instead.
    clampLow = float(range[1]);
    clampHigh = float(range[3]);
    for (int c = 0; c < 5; c++) {
        // A channel whose bit is clear keeps an empty curve, which Curve treats as the identity.
        if (!(mode & (1 << c))) continue;
        int n = d.kurveX[c].Count() < d.kurveY[c].Count() ? d.kurveX[c].Count() : d.kurveY[c].Count();
        for (int i = 0; i < n; i++) {
            curveX[c].push_back(d.kurveX[c][i]);
            curveY[c].push_back(d.kurveY[c][i]);
        }
        curveY2[c].assign(static_cast<size_t>(n), 0.0);
        if (n) splineMixed(curveX[c].data(), curveY[c].data(), n, curveY2[c].data());
    }
    // The float path evaluates the splines for each pixel, so it needs no tables.
    if (fpixRows) return;
    const bool anyChannel = mode & (kKurveRed | kKurveGreen | kKurveBlue);
    // Table order: blue, green, red; channel c of table part p is 3 - p.
    if (!(mode & kKurveMaster)) {
        // Without a master curve each channel is independent, so one byte-to-byte table is enough.
        lut8 = new unsigned char[768];
        for (int p = 0; p < 3; p++) {
            int c = 3 - p;
            for (int k = 0; k < 256; k++)
                lut8[256 * p + k] =
                    (mode & (1 << c))
                        ? static_cast<unsigned char>(std::nearbyint(Clamp(Curve(c, k / 255.0) * 255, 0, 255)))
                        : static_cast<unsigned char>(k);
        }
        return;
    }
    if (anyChannel) {
        // With a master curve to follow, the channel curves give 12-bit values, so that less is
        // lost before the gain. An uncurved byte is widened by repeating its top bits: 255 becomes
        // 4080 + 15 = 4095.
        lut12 = new short[768];
        for (int p = 0; p < 3; p++) {
            int c = 3 - p;
            for (int k = 0; k < 256; k++)
                lut12[256 * p + k] =
                    (mode & (1 << c))
                        ? static_cast<short>(std::nearbyint(Clamp(Curve(c, k / 255.0) * 4095, 0, 4095)))
                        : static_cast<short>(16 * k + (k >> 4));
        }
    }
    // Master gain, curve(x) / x, by 10-bit luminance in 8.8 fixed point, where 256 means 1.0.
    // Entry 0 is set by hand because the ratio would divide by zero; pixels that fall on it turn
    // black.
    gainTable = new unsigned short[1025];
    gainTable[0] = 0;
    for (int k = 1; k <= 1024; k++) {
        double x = k / 1023.0;
        float g = float(Curve(0, x) / x);
        gainTable[k] = static_cast<unsigned short>(std::nearbyint(Clamp(double(g) * 256, 0, 65535)));
    }
}

ApplyVideviTask::~ApplyVideviTask() {
    delete[] lut8;
    delete[] lut12;
    delete[] gainTable;
}

double ApplyVideviTask::Curve(int c, double t) const {
    int n = int(curveX[c].size());
    return n ? splint(curveX[c].data(), curveY[c].data(), curveY2[c].data(), n, t) : t;
}

// With a master curve, a grey of 128 widens to 2056 and gives index 514; a gain of 256 makes
// 526336, and the shift by 12 returns 128.
void ApplyVideviTask::ApplyVidevi(unsigned char* p) const {
    if (lut8) {
        p[0] = lut8[p[0]];
        p[1] = lut8[256 + p[1]];
        p[2] = lut8[512 + p[2]];
        return;
    }
    unsigned v[3];
    for (int i = 0; i < 3; i++) v[i] = lut12 ? unsigned(lut12[256 * i + p[i]]) : 16u * p[i] + (p[i] >> 4u);
    const unsigned B = v[0], G = v[1], R = v[2];
    // The weights are the luminance coefficients times 65536 and add up to exactly that, so the
    // shift by 18 turns 12-bit values into an index of at most 1023.
    const unsigned index = (46871 * G + 13933 * R + 4732 * B) >> 18;
    const unsigned gain = gainTable[index];
    for (int i = 0; i < 3; i++) {
        // A 12-bit value times an 8.8 gain fits in 32 bits; products above 0xFFFFF would pass 255
        // after the shift, so they are capped.
        unsigned s = v[i] * gain;
        p[i] = static_cast<unsigned char>(s > 0xFFFFF ? 255 : s >> 12);
    }
}

// The order matters: the channel curves come first, because ToneColour takes its luminance from
// their results, and the range limits come last.
void ApplyVideviTask::ApplyVidevi(FPixel& p) const {
    float R = p.r, G = p.g, B = p.b;
    if (mode & kKurveRed) R = float(Curve(1, R));
    if (mode & kKurveGreen) G = float(Curve(2, G));
    if (mode & kKurveBlue) B = float(Curve(3, B));
    ToneColour<float>(mode, R, G, B, [this](int c, float t) { return float(Curve(c, t)); });
    auto clamp = [this](float v) { return v < clampLow ? clampLow : v > clampHigh ? clampHigh : v; };
    p = FPixel{clamp(R), clamp(G), clamp(B)};
}

// Here t is the worker's slot and picks its scratch row, so tasks running at once must have
// different slots. Rows count from the top of the extent. Each row is read completely before it is
// written, which lets src and dst be the same buffer.
void ApplyVideviTask::Run(int first, int count, int t) {
    for (int k = first; k < first + count; k++) {
        const int y = top + k;
        if (fpixRows) {
            FPixel* row = fpixRows + size_t(t) * width;
            src->GetPix(left, y, width, row);
            for (int x = 0; x < width; x++) ApplyVidevi(row[x]);
            dst->SetPix(left, y, width, row);
        } else {
            unsigned char* row = byteRows + size_t(t) * byteStride;
            src->GetPix(left, y, width, row);
            for (int x = 0; x < width; x++) ApplyVidevi(row + 3 * x);
            dst->SetPix(left, y, width, row);
        }
        if (alphaRows) {
            unsigned char* a = alphaRows + size_t(t) * width;
            src->GetAlpha(left, y, width, a);
            dst->SetAlpha(left, y, width, a);
        }
    }
}

// Works in place only when the extent covers the whole image and keepInput is zero; otherwise the
// result is a new buffer. In that case a nonzero keepInput is reset to 0 and the input is left to
// the caller, while a zero one means the input is released here. A negative extent returns null
// with the input untouched.
ImgBuffer* PrepareImpl::ApplyVidevi(int parallel, ImgBuffer* image, int& keepInput, const FrameDesc& d) {
    const RecT r = prep::Extent(image);
    const int W = image->Wid(), H = image->Hei();
    const int width = r.Width(), height = r.Height();
    if (width < 0 || height < 0) {
        LogBadRect(r.left, r.top, r.right, r.bottom);
        return nullptr;
    }
    const int T = PoolSlots();
    const bool whole = r.left == 0 && r.top == 0 && width == W && height == H;
    ImgBuffer* out = image;
    bool fresh = false;
    std::vector<unsigned char> alphaRows;
    if (!whole || keepInput) {
        ImgBuffer* res = MakeMatchingBuffer(width, height, image);
        if (image->HasAlpha() == 1) {
            res->SetAlphaMode(1);
            alphaRows.resize(static_cast<size_t>(T) * width);
        }
        res->MetaImport(image);
        // The new buffer covers only the extent, so it is wrapped with the full size and offset;
        // Run can then use the same coordinates for reading and writing.
        out = whole ? res : EncapsulateImgBuffer(res, W, H, r.left, r.top);
        fresh = true;
    } else {
        image->EnsureOwned();
    }
    // Saturation has no table form, so it sends even 8-bit images through the float path.
    const bool floatPath = image->Is16Bit() || image->FloatKind() || (d.kurveMode & kKurveSat);
    std::vector<FPixel> rows;
    std::vector<unsigned char> bytes;
    if (floatPath)
        rows.resize(static_cast<size_t>(T) * width);
    else
        bytes.resize(static_cast<size_t>(T) * ((3 * width + 15) & ~15));
    ApplyVideviTask task(d, image, out, width, r.left, r.top, rows.empty() ? nullptr : rows.data(),
                         bytes.empty() ? nullptr : bytes.data(),
                         alphaRows.empty() ? nullptr : alphaRows.data());
    if (height > 0) {
        if (prep::UsePool(parallel)) {
            int threads = ParallelServer::numThreads();
            // Aims at about 16 chunks per thread, but at least 32 rows each: with 8 threads, 8640
            // rows give chunks of 68, while 2160 rows would give 17 and get 32.
            int chunk = (height + 16 * threads - 1) / (16 * threads);
            task_server->Run(&task, 0, height, chunk < 32 ? 32 : chunk);
        } else {
            task.Run(0, height, 0);
        }
    }
    // The input can be released only now, since the rows were read from it until the task ended.
    if (fresh) {
        if (keepInput)
            keepInput = 0;
        else
            image->OptRelease();
    }
    return out;
}

// The size N must be at least 2 when the 3-D table is written, because the grid step divides by N
// - 1. Failure to open returns 0 without a message; a later write failure is also logged.
int Videvi::WriteKurveMap(CvxI& app, ShInt shot, int frame, int N, const char* path) {
    FILE* f = std::fopen(path, "w");
    if (!f) return 0;
    const int mode = app.GetShotPreKurveMode(shot);
    const DRect rg = app.GetShotPreKurveRange(shot);
    const double x0 = rg.left, y0 = rg.top, x1 = rg.right, y1 = rg.bottom;
    Curves cv;
    for (int c = 0; c < 5; c++) {
        if (!(mode & (1 << c))) continue;
        Tab<double> xs, ys;
        app.GetShotPreKurveCPs(shot, c, frame, xs, ys);
        int n = xs.Count() < ys.Count() ? xs.Count() : ys.Count();
        for (int i = 0; i < n; i++) {
            cv.x[c].push_back(xs[i]);
            cv.y[c].push_back(ys[i]);
        }
        cv.Fit(c);
    }
    bool ok = true;
    auto put = [&](int written) { ok = ok && written >= 0; };
    if (mode & (kKurveRed | kKurveGreen | kKurveBlue)) {
        const int M = 16 * N;
        put(std::fprintf(f, "LUT_1D_SIZE %d\n", M));
        put(std::fprintf(f, "LUT_1D_INPUT_RANGE %lf %lg\n", x0, x1));
        for (int i = 0; i < M && ok; i++) {
            // Entries span the declared input range: a reader puts entry 0 at x0.
            double x = x0 + i * (x1 - x0) / (M - 1);
            double v[3];
            for (int c = 1; c <= 3; c++) v[c - 1] = (mode & (1 << c)) ? cv.At(c, x) : x;
            put(std::fprintf(f, "%.5lf %.5lf %.5lf\n", v[0], v[1], v[2]));
        }
    }
    if (mode & (kKurveMaster | kKurveSat)) {
        // The 1-D output feeds the 3-D table, so its input range ends at the highest last point of
        // the three channel curves, an uncurved channel counting as x1. If red ends at 1.5 and the
        // others at 1, h is 1.5.
        double h = 0;
        bool first = true;
        for (int c = 1; c <= 3; c++) {
            double top = cv.y[c].empty() ? x1 : cv.y[c].back();
            if (first || top > h) h = top;
            first = false;
        }
        put(std::fprintf(f, "LUT_3D_SIZE %d\n", N));
        put(std::fprintf(f, "LUT_3D_INPUT_RANGE %lg %lg\n", 0.0, h));
        auto curve = [&cv](int c, double t) { return cv.At(c, t); };
        // Red is the innermost loop and so varies fastest in the file. With N = 33 and h = 1.5, r
        // = 16 stands for 0.75.
        for (int b = 0; b < N && ok; b++)
            for (int g = 0; g < N && ok; g++)
                for (int r = 0; r < N && ok; r++) {
                    double R = r * h / (N - 1), G = g * h / (N - 1), B = b * h / (N - 1);
                    ToneColour<double>(mode, R, G, B, curve);
                    put(std::fprintf(f, "%.5f %.5f %.5f\n", Clamp(R, y0, y1), Clamp(G, y0, y1),
                                     Clamp(B, y0, y1)));
                }
    }
    if (std::ferror(f)) ok = false;
    // Buffered output may reach the disk only on closing, so a failed close counts as a failed
    // write.
    if (std::fclose(f) != 0) ok = false;
    if (!ok && loggia) {
        RString msg;
        msg.SPrintf("Could not write the curve table %s", path);
        loggia->ReportUnforwarded(msg);
    }
    return ok ? 1 : 0;
}
