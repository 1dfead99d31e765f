#include "engine/planar/zwarper.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/planar/zp_image.h"
#include "engine/planar/zsample_filters.h"
#include "engine/planar/zwarp_fom_fast.h"
#include "engine/platform/float_kernels.h"
#include "engine/platform/memhooks.h"
#include "engine/platform/parallel_server.h"

namespace {

PoinT Blend(const PoinT& st, const Vector* c, Vector* out) {
    const Vector top = c[0] + (c[1] - c[0]) * st.x;
    const Vector bottom = c[2] + (c[3] - c[2]) * st.x;
    *out = top + (bottom - top) * st.y;
    return PoinT(out->x, out->y);
}

double CrossZ(const PoinT& a, const PoinT& b) { return a.x * b.y - a.y * b.x; }

// The corner data of a warp in float, and the raster's steps.
struct WarpSetup {
    WarpSetup(const ResampleData* src, const Vector* c, int is3D, int W, int H) : src(src), is3D(is3D) {
        const Vector top = c[1] - c[0], left = c[2] - c[0], twist = (c[3] - c[2]) - (c[1] - c[0]);
        for (int k = 0; k < 3; k++) {
            v0[k] = float(c[0][k]);
            e[k] = float(top[k]);
            l[k] = float(left[k]);
            tw[k] = float(twist[k]);
        }
        // A raster one pixel across shows the middle of its span.
        stepX = W > 1 ? float(1.0 / (W - 1)) : 0.0f;
        stepY = H > 1 ? float(1.0 / (H - 1)) : 0.0f;
        startX = W > 1 ? 0.0f : 0.5f;
        startY = H > 1 ? 0.0f : 0.5f;
        hw = float(src->srcSize[0] * 0.5);
        hh = float(src->srcSize[1] * 0.5);
        hw5 = hw - 0.5f;
        hh5 = hh - 0.5f;
        static const ZSampler bilinear[4] = {ZBiLin1Sampler, ZBiLin2Sampler, ZBiLin3Sampler, ZBiLin4Sampler};
        sampler = src->sampler ? src->sampler
                               : bilinear[src->channels >= 1 && src->channels <= 4 ? src->channels - 1 : 0];
        g.is3D = is3D;
        for (int k = 0; k < 3; k++) g.v0[k] = v0[k], g.e[k] = e[k], g.l[k] = l[k], g.tw[k] = tw[k];
        g.stepX = stepX, g.stepY = stepY, g.startX = startX, g.startY = startY;
        g.hw = hw, g.hh = hh, g.hw5 = hw5, g.hh5 = hh5;
    }

    // Samples raster row j, columns x0 .. x1, into out at offset rowOffset + column.
    void Row(int j, int x0, int x1, ZPImage* out, long rowOffset) const {
        const float t = startY + float(j) * stepY;
        FGulpPt p;
        FGulp S, T, X, Y, Z, R;
        for (int i = x0; i <= x1; i += FGulp::kMax) {
            const int n = x1 - i + 1 < FGulp::kMax ? x1 - i + 1 : FGulp::kMax;
            S.count = n;
            float* ps = S.p();
            for (int k = 0; k < n; k++) ps[k] = startX + float(i + k) * stepX;
            // X = (v0 + s e) + t (l + s tw), in float, each step rounded once.
            T.muladd(S, tw[0], l[0]);
            X.muladd(S, e[0], v0[0]);
            X.muladd(t, T, X);
            T.muladd(S, tw[1], l[1]);
            Y.muladd(S, e[1], v0[1]);
            Y.muladd(t, T, Y);
            if (is3D) {
                T.muladd(S, tw[2], l[2]);
                Z.muladd(S, e[2], v0[2]);
                Z.muladd(t, T, Z);
                R.recipCHKZ(Z);
                X.mul(X, R);
                Y.mul(Y, R);
            }
            p.x.muladd(X, hw, hw5);
            p.y.muladd(Y, hh, hh5);
            sampler(src, p, out, rowOffset + i);
        }
    }

    const ResampleData* src;
    int is3D;
    float v0[3], e[3], l[3], tw[3];
    float stepX, stepY, startX, startY;
    float hw, hh, hw5, hh5;
    ZSampler sampler;
    WarpRowGeometry g;
};

int OutPlanes(const ResampleData* src) { return src->channels < 3 ? 2 : 4; }

// The rectangle inside both the raster and the image; false when nothing is left.
bool ClampRect(const RecT& r, int W, int H, const ZPImage* img, int& x0, int& y0, int& x1, int& y1) {
    x0 = r.left < 0 ? 0 : r.left;
    y0 = r.top < 0 ? 0 : r.top;
    x1 = r.right > W - 1 ? W - 1 : r.right;
    y1 = r.bottom > H - 1 ? H - 1 : r.bottom;
    if (img) {
        if (x1 > img->width - 1) x1 = img->width - 1;
        if (y1 > img->height - 1) y1 = img->height - 1;
    }
    return x0 <= x1 && y0 <= y1;
}

ZPImage* WarpTarget(ZPImage* out, const ResampleData* src, int W, int H) {
    if (out) return out;
    return NewZPImage(W > 0 ? W : 0, H > 0 ? H : 0, OutPlanes(src));
}

class ZPWarperTask : public ParallelTask {
public:
    ZPWarperTask(const WarpSetup& w, ZPImage* out, int x0, int x1, int y0)
        : w(w), out(out), x0(x0), x1(x1), y0(y0) {}
    void Run(int first, int count, int) override {
        for (int j = y0 + first; j < y0 + first + count; j++) {
            out->Zap(x0, j);
            out->Zap(x1, j);
            w.Row(j, x0, x1, out, long(j) * out->rowStride);
        }
    }
    const WarpSetup& w;
    ZPImage* out;
    int x0, x1, y0;
};

// The figure of merit's sums of one row, added into err and wsum.
void RowSums(const ZPImage* ref, const ZPImage* work, int j, int workRow, int x0, int x1, double* err,
             double* wsum) {
    const long start = x0 & ~7, end = (x1 | 7) + 1;
    const long bofs = long(workRow) * work->rowStride;
    if (ref->channels == 2)
        ZFOM2Guts(j, ref->pix, work->pix, bofs, ref->planeStride, ref->rowStride, start, end, err, wsum);
    else if (ref->channels == 4)
        ZFOM4Guts(j, ref->pix, work->pix, bofs, ref->planeStride, ref->rowStride, start, end, err, wsum);
}

// Row j warped into the work row and compared (the plain form; the fused
// one, ZWarpFOMFastRows, gives the same sums without the work row).
void WarpRowSums(const WarpSetup& w, const ZPImage* ref, ZPImage* work, int j, int workRow, int x0, int x1,
                 double* err, double* wsum) {
    work->Zap(x0, workRow);
    work->Zap(x1, workRow);
    w.Row(j, x0, x1, work, long(workRow) * work->rowStride);
    RowSums(ref, work, j, workRow, x0, x1, err, wsum);
}

// The fused rows' shared column terms for one figure, in a buffer the
// thread keeps from figure to figure (a nested use takes its own).
class ColumnTerms {
public:
    ColumnTerms(WarpSetup& w, int x0, int x1) {
        const long start = x0 & ~7, end = (x1 | 7) + 1;
        std::vector<float>& buf = held.busy ? own : held.buf;
        if (!held.busy) held.busy = mine = true;
        buf.resize(size_t(ZWarpFOMColumnFloats(start, end)));
        ZWarpFOMColumns(w.g, start, end, buf.data());
        w.g.cols = buf.data();
        w.g.colStart = start;
    }
    ~ColumnTerms() {
        if (mine) held.busy = false;
    }
    ColumnTerms(const ColumnTerms&) = delete;
    ColumnTerms& operator=(const ColumnTerms&) = delete;

private:
    struct Held {
        std::vector<float> buf;
        bool busy = false;
    };
    static thread_local Held held;
    std::vector<float> own;
    bool mine = false;
};

thread_local ColumnTerms::Held ColumnTerms::held;

double Quotient(const ZPImage* ref, const double* err, const double* wsum, double* weight) {
    const double tw = (wsum[0] + wsum[1]) + (wsum[2] + wsum[3]);
    if (weight) *weight = tw;
    if (tw == 0) return 1000.0;
    const double te = (err[0] + err[1]) + (err[2] + err[3]);
    return te / ((ref->channels - 1) * tw);
}

// A work image and reference that the comparison kernels can walk together.
bool Comparable(const ZPImage* ref, const ZPImage* work, const ResampleData* src) {
    return ref && work && src && (ref->channels == 2 || ref->channels == 4) &&
           work->channels == ref->channels && work->planeStride == ref->planeStride &&
           OutPlanes(src) == ref->channels;
}

class ZParWarpFOMTask : public ParallelTask {
public:
    // One 64-byte slot of eight doubles per row (the kernels store whole
    // aligned lanes): four difference lanes, then four weight lanes.
    ZParWarpFOMTask(const WarpSetup& w, const ZPImage* ref, ZPImage* work, int x0, int x1, int y0, int rows)
        : w(w),
          ref(ref),
          work(work),
          x0(x0),
          x1(x1),
          y0(y0),
          rows(rows),
          fast(ZWarpFOMFastUsable(w.src, w.sampler, ref)) {
        sums = static_cast<double*>(_aligned_malloc(size_t(rows > 0 ? rows : 1) * 8 * sizeof(double), 64));
        if (sums) std::memset(sums, 0, size_t(rows > 0 ? rows : 1) * 8 * sizeof(double));
    }
    ~ZParWarpFOMTask() override { _aligned_free(sums); }
    void Run(int first, int count, int slot) override {
        if (fast) {
            if (count > 0)
                ZWarpFOMFastRows(w.src, w.g, ref, y0 + first, y0 + first + count - 1, x0, x1,
                                 sums + size_t(first) * 8, sums + size_t(first) * 8 + 4, 8);
            return;
        }
        for (int r = first; r < first + count; r++) {
            WarpRowSums(w, ref, work, y0 + r, slot, x0, x1, sums + size_t(r) * 8, sums + size_t(r) * 8 + 4);
        }
    }
    // Rows added in order: the serial form's sequence of sums.
    double Result(double* weight) const {
        double err[4] = {0, 0, 0, 0}, wsum[4] = {0, 0, 0, 0};
        for (size_t r = 0; r < size_t(rows); r++)
            for (int k = 0; k < 4; k++) {
                err[k] += sums[r * 8 + k];
                wsum[k] += sums[r * 8 + 4 + k];
            }
        return Quotient(ref, err, wsum, weight);
    }
    const WarpSetup& w;
    const ZPImage* ref;
    ZPImage* work;
    int x0, x1, y0, rows;
    bool fast;
    double* sums;
};

}  // namespace

PoinT ZWarpToUV(const Vector& v, int is3D) {
    if (is3D && v.z != 0) return PoinT(v.x / v.z, v.y / v.z);
    return PoinT(v.x, v.y);
}

PoinT ZWarpToImg(int w, int h, const Vector& v, int is3D) {
    PoinT uv = is3D ? (v.z == 0 ? PoinT(0, 0) : PoinT(v.x / v.z, v.y / v.z)) : PoinT(v.x, v.y);
    return PoinT((uv.x + 1) * 0.5 * w - 0.5, (uv.y + 1) * 0.5 * h - 0.5);
}

PoinT ZWarpedUV(const PoinT& st, const Vector* corners, int is3D) {
    Vector p;
    Blend(st, corners, &p);
    if (!is3D) return PoinT(p.x, p.y);
    if (p.z == 0) return PoinT(0, 0);
    return PoinT(p.x / p.z, p.y / p.z);
}

PoinT ZWarpInterpToUV(double t, const Vector& a, const Vector& b, int is3D) {
    const Vector p = a + (b - a) * t;
    if (!is3D) return PoinT(p.x, p.y);
    if (p.z == 0) return PoinT(0, 0);
    return PoinT(p.x / p.z, p.y / p.z);
}

PoinT ZUnWarpedUV(const PoinT& p, const Vector* c, int is3D) {
    double s0 = -1, s1 = 2, t0 = -1, t1 = 2;
    double sm = 0.5, tm = 0.5;
    for (int k = 0; k < 10; k++) {
        sm = (s0 + s1) * 0.5;
        tm = (t0 + t1) * 0.5;
        const PoinT top = ZWarpInterpToUV(sm, c[0], c[1], is3D);
        const PoinT bottom = ZWarpInterpToUV(sm, c[2], c[3], is3D);
        const PoinT left = ZWarpInterpToUV(tm, c[0], c[2], is3D);
        const PoinT right = ZWarpInterpToUV(tm, c[1], c[3], is3D);
        if (CrossZ(right - left, p - left) > 0)
            t0 = tm;
        else
            t1 = tm;
        if (CrossZ(bottom - top, p - top) < 0)
            s0 = sm;
        else
            s1 = sm;
    }
    double s = sm, t = tm;
    for (int k = 0; k < 5; k++) {
        const PoinT r = p - ZWarpedUV(PoinT(s, t), c, is3D);
        const PoinT ds =
            (ZWarpedUV(PoinT(s + 1e-6, t), c, is3D) - ZWarpedUV(PoinT(s - 1e-6, t), c, is3D)) * 500000;
        const PoinT dt =
            (ZWarpedUV(PoinT(s, t + 1e-6), c, is3D) - ZWarpedUV(PoinT(s, t - 1e-6), c, is3D)) * 500000;
        const double m = ds.x * dt.y - ds.y * dt.x;
        if (m == 0) break;
        s += (r.x * dt.y - r.y * dt.x) / m;
        t += (r.y * ds.x - r.x * ds.y) / m;
    }
    return PoinT(s, t);
}

int ZSizer(int w, int h, double A, const Vector* c, int is3D, double scale, int& W, int& H) {
    double fw = w, fh = h;
    if (h != 0) {
        const double r = w * A / h;
        if (r < 1)
            fh = w / A, h = int(std::lround(fh));
        else if (r > 1)
            fw = h * A, w = int(std::lround(fw));
    }
    // With its corners in the frame a plane's raster is at most the frame's
    // diagonal squared, a few frames' pixels; one far larger holds little
    // but what lies outside the frame, and would be allocated and warped in
    // proportion to how far a corner is out (or past the int range).
    const double limit = kZSizerMaxFrames * std::fmax(fw, 1) * std::fmax(fh, 1);
    PoinT p[4];
    for (int i = 0; i < 4; i++) p[i] = ZWarpToImg(w, h, c[i], is3D);
    auto len = [](const PoinT& a, const PoinT& b) { return std::hypot(a.x - b.x, a.y - b.y); };
    const double across = std::fmax(len(p[0], p[1]), len(p[2], p[3]));
    const double down = std::fmax(len(p[0], p[2]), len(p[1], p[3]));
    const double sw = across * scale + 1, sh = down * scale + 1;
    if (!(sw * sh <= limit)) {
        W = H = 0;
        return 0;
    }
    W = int(std::lround(sw));
    H = int(std::lround(sh));
    return 1;
}

ZPImage* ZSerWarper(ZPImage* out, const ResampleData* src, const Vector* corners, int is3D, int W, int H,
                    const RecT& rect) {
    if (!src) return out;
    out = WarpTarget(out, src, W, H);
    if (!out) return nullptr;
    out->whiteLevel = src->levels[0];
    out->clipLevel = src->levels[1];
    int x0, y0, x1, y1;
    if (!ClampRect(rect, W, H, out, x0, y0, x1, y1) || out->channels < OutPlanes(src)) return out;
    WarpSetup w(src, corners, is3D, W, H);
    ZPWarperTask task(w, out, x0, x1, y0);
    task.Run(0, y1 - y0 + 1, 0);
    return out;
}

ZPImage* ZParWarper(ZPImage* out, const ResampleData* src, const Vector* corners, int is3D, int W, int H,
                    const RecT& rect) {
    if (!src) return out;
    out = WarpTarget(out, src, W, H);
    if (!out) return nullptr;
    out->whiteLevel = src->levels[0];
    out->clipLevel = src->levels[1];
    int x0, y0, x1, y1;
    if (!ClampRect(rect, W, H, out, x0, y0, x1, y1) || out->channels < OutPlanes(src)) return out;
    WarpSetup w(src, corners, is3D, W, H);
    ZPWarperTask task(w, out, x0, x1, y0);
    const int rows = y1 - y0 + 1;
    if (task_server)
        task_server->Run(&task, 0, rows, 2);
    else
        task.Run(0, rows, 0);
    return out;
}

namespace {

// The serial figure of merit. With a bound (and maxWeight, the largest total
// weight any warp can have here), rows stop once the sums so far show the
// value would be above the bound; *pruned is then set and the return is not
// the value.
double SerWarpFOM(const ZPImage* ref, ZPImage* work, const ResampleData* src, const Vector* corners, int is3D,
                  int W, int H, int workRow, const RecT& rect, double* weight, bool allowFast, double bound,
                  double maxWeight, bool* pruned, int refSame) {
    if (pruned) *pruned = false;
    if (rect.left >= rect.right || rect.top >= rect.bottom) return 0;
    if (!Comparable(ref, work, src) || workRow < 0 || workRow >= work->height) {
        if (weight) *weight = 0;
        return 1000.0;
    }
    // A work image shared by pool threads (a row each) has its levels set
    // before they start; writing them again here would race.
    if (work->whiteLevel != src->levels[0]) work->whiteLevel = src->levels[0];
    if (work->clipLevel != src->levels[1]) work->clipLevel = src->levels[1];
    alignas(64) double err[4] = {0, 0, 0, 0};
    alignas(64) double wsum[4] = {0, 0, 0, 0};
    int x0, y0, x1, y1;
    if (ClampRect(rect, W, H, nullptr, x0, y0, x1, y1)) {
        if (x1 > ref->width - 1) x1 = ref->width - 1;
        if (y1 > ref->height - 1) y1 = ref->height - 1;
        WarpSetup w(src, corners, is3D, W, H);
        w.g.refSame = refSame;
        const bool fast = allowFast && ZWarpFOMFastUsable(src, w.sampler, ref);
        std::optional<ColumnTerms> terms;
        if (fast && x0 <= x1) terms.emplace(w, x0, x1);
        const double per = double(ref->channels - 1) * maxWeight;
        if (fast) {
            // The same rows and test in one call.
            if (x0 <= x1 &&
                ZWarpFOMFastRows(src, w.g, ref, y0, y1, x0, x1, err, wsum, 0, pruned ? per : 0, bound)) {
                *pruned = true;
                return bound;
            }
            return Quotient(ref, err, wsum, weight);
        }
        for (int j = y0; j <= y1 && x0 <= x1; j++) {
            WarpRowSums(w, ref, work, j, workRow, x0, x1, err, wsum);
            // The difference sums only grow and the weight stays at most
            // maxWeight, so this is a lower bound of the value.
            if (pruned && per > 0 && ((err[0] + err[1]) + (err[2] + err[3])) / per > bound) {
                *pruned = true;
                return bound;
            }
        }
    }
    return Quotient(ref, err, wsum, weight);
}

}  // namespace

double ZSerWarpFOM(const ZPImage* ref, ZPImage* work, const ResampleData* src, const Vector* corners,
                   int is3D, int W, int H, int workRow, const RecT& rect, double* weight, int refSame) {
    return SerWarpFOM(ref, work, src, corners, is3D, W, H, workRow, rect, weight, true, 0, 0, nullptr,
                      refSame);
}

double ZSerWarpFOMPlain(const ZPImage* ref, ZPImage* work, const ResampleData* src, const Vector* corners,
                        int is3D, int W, int H, int workRow, const RecT& rect, double* weight) {
    return SerWarpFOM(ref, work, src, corners, is3D, W, H, workRow, rect, weight, false, 0, 0, nullptr, 0);
}

double ZSerWarpFOMBounded(const ZPImage* ref, ZPImage* work, const ResampleData* src, const Vector* corners,
                          int is3D, int W, int H, int workRow, const RecT& rect, double bound,
                          double maxWeight, bool* pruned, int refSame) {
    bool p = false;
    const double f = SerWarpFOM(ref, work, src, corners, is3D, W, H, workRow, rect, nullptr, true, bound,
                                maxWeight, &p, refSame);
    if (pruned) *pruned = p;
    return f;
}

double ZWarpFOMMaxWeight(const ZPImage* ref, const ResampleData* src, int W, int H, const RecT& rect) {
    // Only a source without a validity plane has a sample weight of at most
    // 1 (its in-range flag); the reference's weights must be 0 or more.
    if (!ref || !src || !ref->pix || (src->channels != 1 && src->channels != 3) ||
        (ref->channels != 2 && ref->channels != 4))
        return -1;
    int x0, y0, x1, y1;
    if (rect.left >= rect.right || rect.top >= rect.bottom || !ClampRect(rect, W, H, nullptr, x0, y0, x1, y1))
        return -1;
    if (x1 > ref->width - 1) x1 = ref->width - 1;
    if (y1 > ref->height - 1) y1 = ref->height - 1;
    // The comparison's weight sums with every sample in range: its own lane
    // order and roundings, so that any warp's total is at most this.
    double wl[4] = {0, 0, 0, 0};
    for (int j = y0; j <= y1 && x0 <= x1; j++) {
        const float* a = ref->Row(j, 0);
        const long start = x0 & ~7, end = (x1 | 7) + 1;
        float ws[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (long i = start; i < end; i += 8)
            for (int k = 0; k < 8; k++) {
                const long c = i + k;
                const float v = c >= x0 && c <= x1 ? a[c] : 0.0f;
                if (!(v >= 0)) return -1;
                ws[k] += v;
            }
        for (int k = 0; k < 4; k++) wl[k] += double(ws[k]) + double(ws[k + 4]);
    }
    return (wl[0] + wl[1]) + (wl[2] + wl[3]);
}

int ZRefValuesSame(const ZPImage* ref, const RecT& rect) {
    if (!ref || !ref->pix || ref->channels != 4) return 0;
    int x0, y0, x1, y1;
    if (!ClampRect(rect, ref->width, ref->height, nullptr, x0, y0, x1, y1)) return 1;
    const long start = x0 & ~7, end = (x1 | 7) + 1;
    const size_t n = sizeof(float) * size_t(end - start);
    for (int y = y0; y <= y1; y++) {
        const float* a = ref->Row(y, 1) + start;
        if (std::memcmp(a, ref->Row(y, 2) + start, n) != 0 || std::memcmp(a, ref->Row(y, 3) + start, n) != 0)
            return 0;
    }
    return 1;
}

double ZParWarpFOM(const ZPImage* ref, ZPImage* work, const ResampleData* src, const Vector* corners,
                   int is3D, int W, int H, const RecT& rect, double* weight, int refSame) {
    if (!Comparable(ref, work, src)) {
        if (weight) *weight = 0;
        return 1000.0;
    }
    work->whiteLevel = src->levels[0];
    work->clipLevel = src->levels[1];
    int x0, y0, x1, y1;
    if (!ClampRect(rect, W, H, nullptr, x0, y0, x1, y1) || x0 > ref->width - 1 || y0 > ref->height - 1) {
        const double none[4] = {0, 0, 0, 0};
        return Quotient(ref, none, none, weight);
    }
    if (x1 > ref->width - 1) x1 = ref->width - 1;
    if (y1 > ref->height - 1) y1 = ref->height - 1;
    WarpSetup w(src, corners, is3D, W, H);
    w.g.refSame = refSame;
    const int rows = y1 - y0 + 1;
    std::optional<ColumnTerms> terms;
    if (x0 <= x1 && ZWarpFOMFastUsable(src, w.sampler, ref)) terms.emplace(w, x0, x1);
    ZParWarpFOMTask task(w, ref, work, x0, x1, y0, rows);
    if (!task.sums) {
        if (weight) *weight = 0;
        return 1000.0;
    }
    // Each worker warps into the work row of its slot. With one worker the
    // caller runs the rows as slot 0 itself: the same sums without a
    // hand-over for every figure.
    if (task_server && PoolSlots() > 1 && work->height >= PoolSlots())
        task_server->Run(&task, 0, rows, 1);
    else
        task.Run(0, rows, 0);
    return task.Result(weight);
}
