#include "engine/roto/curve_toon.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "engine/images/tracker_images.h"
#include "engine/platform/loggia.h"
#include "engine/platform/parallel_server.h"
#include "engine/platform/rstring.h"
#include "engine/platform/text_utils.h"
#include "engine/roto/flex_access.h"
#include "engine/scenedb/cvxi.h"

namespace {

void Log(const char* text) {
    if (loggia) loggia->ReportLogged(text);
}

double Len(const PoinT& p) { return std::hypot(p.x, p.y); }

// The response's samples are whole pixels of the frame; its window is 3.5
// filter sizes to each side.
constexpr double kReach = 3.5;
// The response is scaled so that a unit step of full contrast reads near 1.
constexpr double kGain = 1.995;
constexpr double kChannel = 1.0 / 65535.0;
const double kRootPi = std::sqrt(M_PI);

}  // namespace

CurToon::CurToon(CvxI* a) : app(a) {}

CurToon::~CurToon() {
    Drop();
    FreeImage();
}

void CurToon::FreeImage() {
    if (image) std::free(image->pixels);
    delete image;
    image = nullptr;
}

void CurToon::Setup() {
    P.assign(size_t(n), PoinT());
    saved.assign(size_t(n), PoinT());
    D.assign(size_t(n), PoinT());
    lost.assign(size_t(n), 0);
    strength.assign(size_t(n), 0.0);
    segs_.assign(n > 1 ? size_t(n - 1) : 0, PoinT());
}

void CurToon::Drop() {
    P.clear();
    saved.clear();
    D.clear();
    lost.clear();
    strength.clear();
    segs_.clear();
}

int CurToon::SetCurve(int c, int f) {
    Drop();
    FreeImage();
    weight.clear();
    n = 0;
    curve = c;
    frame = f;
    CvxI& a = *app;
    if (!a.CheckCurve(c, "CurToon::SetCurve")) return 0;
    const int count = a.NCurvePt(c);
    if (count < 2) return 0;
    // A curve without a camera, or with one that no longer exists, has no
    // shot to track on.
    camera = a.GetCurveCam(c);
    if (camera < 0 || camera >= a.NObj()) return 0;
    shot = a.GetObjShot(camera);
    if (shot < 0 || shot >= a.NShot()) return 0;
    if (f < a.GetShotStart(shot) || f > a.GetShotEnd(shot)) return 0;
    RString name;
    a.GetCurveName(c, name);
    RString text;
    A = a.GetShotAspect(shot);
    if (!(A > 0) || !std::isfinite(A)) {
        text.SPrintf("CurveToon: %s's shot has no usable aspect; not tracked",
                     static_cast<const char*>(name));
        Log(text);
        return 0;
    }
    invA = 1 / A;
    image = a.GetSubImage(shot, f, nullptr);
    if (!image || !image->pixels || image->width <= 0 || image->height <= 0) {
        text.SPrintf("CurveToon: frame %d of %s could not be read; its %d points are lost there", f,
                     static_cast<const char*>(name), count);
        Log(text);
        FreeImage();
        return 0;
    }
    W = image->width;
    H = image->height;
    pa = H * A / W;
    invPa = 1 / pa;

    sigma = a.GetCurveFilterSize(c);
    E = a.GetCurveSearchWidth(c);
    F = kSamplesPerPixel;
    sharpness = a.GetCurveSharpness(c);
    reject = a.GetCurveReject(c);
    // Scripts and scene files set these freely; a filter window or search
    // wider than the frame has nothing to find and would size the work
    // without bound.
    const int most = std::max(W, H);
    const bool window =
        sigma > 0 && std::nearbyint(kReach * sigma) <= W && std::nearbyint(kReach * sigma * pa) <= H;
    if (!window || E < 1 || E > most) {
        text.SPrintf("CurveToon: %s's filter size %g or search width %d is out of range; not tracked",
                     static_cast<const char*>(name), sigma, E);
        Log(text);
        FreeImage();
        return 0;
    }

    n = count;
    Setup();
    for (int i = 0; i < n; i++) {
        const PoinT q = a.GetCurvePtPos(c, i, f);
        P[size_t(i)] = PoinT(q.x, q.y * invA);
    }

    const int EF = E * F;
    weight.assign(size_t(2 * EF + 1), 0.0);
    for (int k = -EF; k <= EF; k++) {
        const double J = k * sharpness / EF;
        const double cs = (J >= -1 && J <= 1) ? 1 + std::cos(M_PI * J) : 0;
        weight[size_t(k + EF)] = (1 - reject) * 0.5 * cs + reject;
    }
    return 1;
}

double CurToon::Response(const PoinT& p, const PoinT& dir, Work& w) const {
    const double px = (p.x + 1) * W / 2 - 0.5;
    const double py = (p.y * A + 1) * H / 2 - 0.5;
    if (!std::isfinite(px) || !std::isfinite(py)) return 0;
    const double hx = std::nearbyint(kReach * sigma);
    const double hy = std::nearbyint(kReach * sigma * pa);
    // Tested while still doubles: a point far off the frame must not
    // overflow the pixel indices. A window wholly off the frame sees nothing.
    const double cs = std::nearbyint(px - hx), rs = std::nearbyint(py - hy);
    if (!(std::max(cs, 0.0) <= std::min(cs + 2 * hx, double(W - 1))) ||
        !(std::max(rs, 0.0) <= std::min(rs + 2 * hy, double(H - 1))))
        return 0;
    // Beyond the frame the edge pixels are repeated: a window cut off at the
    // border would weigh one side of the filter only and read the border of
    // an even field as an edge.
    const int nx = 2 * int(hx) + 1, ny = 2 * int(hy) + 1;
    const int x0 = int(cs), y0 = int(rs);

    // exp(-(a^2 + b^2)) of a rotated unit frame is exp(-(dx^2 + dy^2) / sigma^2):
    // one factor per column and one per row.
    const double inv = 1 / sigma;
    w.ex.resize(size_t(nx));
    w.ax.resize(size_t(nx));
    w.ey.resize(size_t(ny));
    w.ay.resize(size_t(ny));
    w.col.resize(size_t(nx));
    for (int j = 0; j < nx; j++) {
        const double dx = (x0 + j - px) * inv;
        w.ex[size_t(j)] = std::exp(-dx * dx);
        w.ax[size_t(j)] = dx * dir.x;
        w.col[size_t(j)] = std::min(std::max(x0 + j, 0), W - 1);
    }
    for (int i = 0; i < ny; i++) {
        const double dy = (y0 + i - py) * invPa * inv;
        w.ey[size_t(i)] = std::exp(-dy * dy);
        w.ay[size_t(i)] = dy * dir.y;
    }
    double s0 = 0, s1 = 0, s2 = 0;
    const Pixel* base = image->pixels + image->first;
    const int* col = w.col.data();
    const bool inside = x0 >= 0 && x0 + nx <= W;
    for (int i = 0; i < ny; i++) {
        const int y = std::min(std::max(y0 + i, 0), H - 1);
        const Pixel* row = base + size_t(y) * size_t(image->stride);
        const double ey = w.ey[size_t(i)], ay = w.ay[size_t(i)];
        double r0s = 0, r1s = 0, r2s = 0;
        if (inside) {
            const Pixel* in = row + x0;
            for (int j = 0; j < nx; j++) {
                const double g = (w.ax[size_t(j)] + ay) * w.ex[size_t(j)];
                r0s += g * in[j].r;
                r1s += g * in[j].g;
                r2s += g * in[j].b;
            }
        } else {
            for (int j = 0; j < nx; j++) {
                const double g = (w.ax[size_t(j)] + ay) * w.ex[size_t(j)];
                const Pixel& q = row[col[j]];
                r0s += g * q.r;
                r1s += g * q.g;
                r2s += g * q.b;
            }
        }
        s0 += r0s * ey;
        s1 += r1s * ey;
        s2 += r2s * ey;
    }
    // The sum of |g| over the pixels swings by a few percent with the
    // sub-pixel phase (|g| has a kink on the centre line), which would shift
    // the response's peak by up to a third of a pixel. The filter is scaled
    // by the integral that sum approximates instead, sqrt(pi) sigma^2 pa in
    // pixel units.
    const double norm = kRootPi * sigma * sigma * pa;
    const double k = (norm > 0 ? kGain / norm : 1) * kChannel;
    s0 *= k;
    s1 *= k;
    s2 *= k;
    return s0 * s0 + s1 * s1 + s2 * s2;
}

void CurToon::RidgeFuncs(const PoinT& p, const PoinT& dir, double* out) const {
    if (work_.empty()) work_.resize(1);
    *out = image ? Response(p, dir, work_[0]) : 0;
}

double CurToon::RidgePtIn(const PoinT& p, const PoinT& normal, Work& w, bool* held, double* peak,
                          double reference) const {
    const int EF = E * F;
    const PoinT step = normal * (2.0 / (double(F) * W));
    w.r.resize(size_t(2 * EF + 1));
    double* r = w.r.data() + EF;
    double strongest = 0;
    for (int k = -EF; k <= EF; k++) {
        r[k] = Response(p + step * double(k), normal, w);
        strongest = std::max(strongest, r[k]);
    }
    int best = EF + 1;
    double top = 0;
    for (int k = -EF + 1; k <= EF - 1; k++) {
        if (!(r[k] > r[k - 1] && r[k] >= r[k + 1])) continue;
        const double v = r[k] * weight[size_t(k + EF)];
        if (v > top) {
            top = v;
            best = k;
        }
    }
    // The edge is lost when there is no peak; when the peak chosen weighs
    // less than the window's strongest response would at the reject weight
    // (the edge lies on the window's rim, out of reach); or when the peak is
    // under the reject share of the edge's strength on the last frame that
    // held it (the edge has left the window and a lesser ridge is left).
    const bool found = best <= EF && !(top < reject * strongest) && !(r[best] < reject * reference);
    if (held) *held = found;
    if (peak) *peak = found ? r[best] : 0;
    if (!found) return 0;
    const double delta = Interpolate(r[best - 1], r[best], r[best + 1]);
    return (best + delta) / (double(F) * W);
}

double CurToon::RidgePt(const PoinT& p, const PoinT& normal) const {
    if (!image || weight.empty()) return 0;
    if (work_.empty()) work_.resize(1);
    return RidgePtIn(p, normal, work_[0], nullptr, nullptr, 0);
}

void CurToon::AccumIn(int i, Work& w) {
    PoinT t;
    if (i == 0)
        t = P[1] - P[0];
    else if (i == n - 1)
        t = P[size_t(n - 1)] - P[size_t(n - 2)];
    else
        t = P[size_t(i + 1)] - P[size_t(i - 1)];
    const double l = Len(t);
    const PoinT normal = l > 0 ? PoinT(-t.y / l, t.x / l) : PoinT(0, 0);
    bool held = false;
    const double ref = size_t(i) < reference.size() ? reference[size_t(i)] : 0;
    D[size_t(i)] = normal * RidgePtIn(P[size_t(i)], normal, w, &held, &strength[size_t(i)], ref);
    lost[size_t(i)] = held ? 0 : 1;
}

void CurToon::Accum(int i) {
    if (i < 0 || i >= n || !image) return;
    if (work_.empty()) work_.resize(1);
    AccumIn(i, work_[0]);
}

// Every point's displacement depends on the positions only, so the points
// split over the pool give the same answer on any thread count.
class CurToonAccumTask : public ParallelTask {
public:
    explicit CurToonAccumTask(CurToon& t) : toon(t) {}
    void Run(int first, int count, int slot) override {
        for (int i = first; i < first + count; i++) toon.AccumIn(i, toon.work_[size_t(slot)]);
    }
    CurToon& toon;
};

void CurToon::AccumAll() {
    const bool pooled = task_server && task_server->Threads() > 0 && !task_server->Busy() && n > 1;
    const size_t slots = pooled ? size_t(std::max(task_server->Threads(), 1)) : 1;
    if (work_.size() < slots) work_.resize(slots);
    CurToonAccumTask task(*this);
    if (pooled)
        task_server->Run(&task, 0, n, 1);
    else
        task.Run(0, n, 0);
}

int CurToon::StepIn(double f) {
    for (int j = 1; j < n; j++) segs_[size_t(j - 1)] = P[size_t(j)] - P[size_t(j - 1)];
    for (int i = 0; i < n; i++) P[size_t(i)] += D[size_t(i)] * f;
    for (int j = 1; j < n; j++) {
        const PoinT now = P[size_t(j)] - P[size_t(j - 1)];
        const PoinT& was = segs_[size_t(j - 1)];
        if (now.x * was.x + now.y * was.y < 0) return 0;
    }
    AccumAll();
    largest = 0;
    for (int i = 0; i < n; i++) largest = std::max(largest, Len(D[size_t(i)]));
    return 1;
}

int CurToon::Step() {
    saved = P;
    while (!StepIn(s)) {
        P = saved;
        s *= 0.5;
        if (s < 1e-6) return 0;
        run = 0;
    }
    if (++run > 5) {
        run = 0;
        s = std::min(1.4 * s, 1.0);
    }
    return 1;
}

void CurToon::Run() {
    if (n < 2 || !image) return;
    std::fill(D.begin(), D.end(), PoinT());
    run = 0;
    iterations = 0;
    s = 1;
    for (;;) {
        if (!Step()) break;
        if (largest < 1e-4) break;
        if (++iterations > 30) break;
    }
}

int CurToon::Lost() const {
    int k = 0;
    for (char l : lost) k += l;
    return k;
}

void CurToon::Save() {
    for (int i = 0; i < n; i++)
        if (!lost[size_t(i)])
            app->SetCurvePtPos(curve, i, frame, PoinT(P[size_t(i)].x, P[size_t(i)].y * A), 0);
    const int k = Lost();
    if (k == 0) return;
    // A lost point's frames between its keys are filled from the keys, so
    // the next frame starts from them, not from a stale stored position.
    for (int i = 0; i < n; i++)
        if (lost[size_t(i)]) app->RecalcCurve(curve, i);
    RString name, text;
    app->GetCurveName(curve, name);
    text.SPrintf("CurveToon: frame %d of %s: %d of %d points lost the edge; not keyed there", frame,
                 static_cast<const char*>(name), k, n);
    Log(text);
}

void FlexAccess::CurveToon(int curve, int frame, Pint camera, int recalcEach, int keyMode, int usePlayRange,
                           double volatile* progress, int volatile* cancel) {
    CvxI& app = App();
    int c0 = 0, c1 = TNCurve();
    if (curve >= 0) {
        if (!CheckCurve(curve, "CurveToon")) return;
        c0 = curve;
        c1 = curve + 1;
    }
    int64_t f0 = frame, f1 = frame;
    if (frame < 0) {
        if (usePlayRange) {
            f0 = app.playStart;
            f1 = app.playEnd;
        } else {
            if (camera < 0) return;
            if (camera >= app.NObj()) {
                RString text;
                text.SPrintf("CurveToon: no object %d (there are %d)", camera, app.NObj());
                Log(text);
                return;
            }
            const ShInt sh = app.GetObjShot(camera);
            if (sh < 0 || sh >= app.NShot()) return;
            f0 = app.GetShotStart(sh);
            f1 = app.GetShotEnd(sh);
        }
        // Curve keys run from frame 0.
        f0 = std::max<int64_t>(f0, 0);
    }
    const int nobj = app.NObj();
    // A curve without a camera has nothing to be tracked on and is passed
    // over without counting toward the progress.
    auto takes = [&](int c) {
        const Pint cc = GetCurveCam(c);
        return camera >= 0 ? cc == camera : (cc >= 0 && cc < nobj);
    };
    auto recalcAll = [&] {
        for (int c = c0; c < c1; c++) RecalcCurve(c, -1);
    };
    int64_t matching = 0;
    for (int c = c0; c < c1; c++) matching += takes(c) ? 1 : 0;
    const double total = double(matching) * double(f1 >= f0 ? f1 - f0 + 1 : 0);
    // Each point's edge strength on the last frame of this walk that held
    // it: a later peak far weaker than that is not the same edge.
    std::vector<std::vector<double>> strengths(size_t(c1 - c0));
    int64_t k = 0;
    for (int64_t f = f0; f <= f1; f++) {
        for (int c = c0; c < c1; c++) {
            if (cancel && *cancel) {
                if (!recalcEach) recalcAll();
                return;
            }
            if (!takes(c)) continue;
            k++;
            if (progress) *progress = double(k) * 100.0 / total;
            const int fr = int(f);
            if (!GetCurveEnable(c, fr)) continue;
            if (keyMode == -1 && IsCurveKeyed(c, fr)) continue;
            if (keyMode == 1 && !IsCurveKeyed(c, fr)) continue;
            CurToon toon(&app);
            if (toon.SetCurve(c, fr)) {
                std::vector<double>& known = strengths[size_t(c - c0)];
                if (known.size() != size_t(toon.n)) known.assign(size_t(toon.n), 0.0);
                toon.reference = known;
                toon.Run();
                for (int i = 0; i < toon.n; i++)
                    if (!toon.lost[size_t(i)]) known[size_t(i)] = toon.strength[size_t(i)];
                toon.Save();
                if (recalcEach) recalcAll();
            }
        }
    }
    if (!recalcEach) recalcAll();
}
