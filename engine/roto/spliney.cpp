#include "engine/roto/spliney.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "engine/platform/spline.h"
#include "engine/roto/pnpoly.h"
#include "engine/roto/roto_splines.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Flattening stops refining beyond this many samples: only absurd point
// values (from a damaged scene) come near it, and they must not exhaust
// memory.
constexpr int kMaxSamples = 1 << 18;

bool Same(const PoinT& a, const PoinT& b) { return a.x == b.x && a.y == b.y; }

// d brought into [0, total) by whole periods.
double Wrap(double d, double total) {
    if (d >= 0 && d < total) return d;
    d -= total * std::floor(d / total);
    return d >= 0 && d < total ? d : 0;
}

// In place: a copy could find no memory.
template <typename T>
void Rotate(Tab<T>& list, int first) {
    std::rotate(list.begin(), list.begin() + first, list.end());
}

}  // namespace

Spliney::Spliney(CvxI* app, Spline sp, int frame, double tol, bool build) {
    SetTolerance(tol);
    if (!app) {
        if (build) Build();
        return;
    }
    inverted = app->GetSplineInverted(sp) ? 1 : 0;
    const ShInt shot = app->GetSplineShot(sp);
    int w = 0, h = 0;
    if (shot >= 0) app->GetDim(shot, w, h);
    // Pixel centres at the image edges fall inside an outline drawn on the
    // edges.
    if (w > 0) xScale = double(w - 1) / w;
    if (h > 0) yScale = double(h - 1) / h;
    std::vector<PoinT> pos;
    std::vector<char> corner;
    SplineOutlinePoints(*app, sp, frame, pos, corner);
    for (size_t i = 0; i < pos.size(); i++) Take(pos[i], corner[i], int(i) + 2);
    Finish(build);
}

Spliney::Spliney(int n, const PoinT* points, const char* flags, double tol) {
    SetTolerance(tol);
    for (int i = 0; points && i < n; i++) Take(points[i], flags ? flags[i] : 1, i);
    Finish(true);
}

void Spliney::SetTolerance(double t) {
    tolerance = t;
    // Squares of tolerances this far from 0 and from the largest double
    // neither underflow nor overflow, so the screen in Deviates is exact.
    screenTolerance = t >= 1e-100 && t <= 1e100;
    toleranceLow = t * t * (1 - 1e-9);
    toleranceHigh = t * t * (1 + 1e-9);
}

void Spliney::Take(const PoinT& p, int corner, int source) {
    if (failed || (controls.Count() > 0 && Same(controls[controls.Count() - 1], p))) return;
    if (controls.Append(p) < 0 || corners.Append(char(corner ? 1 : 0)) < 0 || sources.Append(source) < 0)
        return Fail();
    if (corner) cornerCount++;
}

void Spliney::Fail() {
    failed = true;
    for (Tab<double>* list : {&lengths, &knotT, &knotX, &knotY, &x2, &y2, &sampleT, &edgeSlope}) list->Free();
    controls.Free();
    samples.Free();
    corners.Free();
    sources.Free();
    bandStart.Free();
    bandEdges.Free();
    cornerCount = 0;
    total = 0;
    box[0] = box[1] = 1e30;
    box[2] = box[3] = -1e30;
}

void Spliney::Finish(bool build) {
    if (failed) return;
    // A last point on the first would make a closing edge of no length, on
    // which the cubic pieces cannot be fitted.
    while (controls.Count() > 1 && Same(controls[controls.Count() - 1], controls[0])) {
        if (corners[corners.Count() - 1]) cornerCount--;
        controls.SetCount(controls.Count() - 1);
        corners.SetCount(corners.Count() - 1);
        sources.SetCount(sources.Count() - 1);
    }
    if (controls.Count() > 0) {
        int first = 0;
        while (first < corners.Count() && !corners[first]) first++;
        if (first < corners.Count() && first > 0) {
            Rotate(controls, first);
            Rotate(corners, first);
            Rotate(sources, first);
        }
        const PoinT p = controls[0];
        const char c = corners[0];
        const int s = sources[0];
        if (controls.Append(p) < 0 || corners.Append(c) < 0 || sources.Append(s) < 0) return Fail();
    }
    if (build) Build();
}

void Spliney::Build() {
    if (failed) return;
    const int m = controls.Count();
    if (!lengths.SetCount(m)) return Fail();
    for (int i = 0; i < m; i++)
        lengths[i] = i == 0 ? 0.0
                            : lengths[i - 1] + std::hypot(controls[i].x - controls[i - 1].x,
                                                          controls[i].y - controls[i - 1].y);
    total = m > 0 ? lengths[m - 1] : 0.0;
    samples.ZeroCount();
    sampleT.ZeroCount();
    box[0] = box[1] = 1e30;
    box[2] = box[3] = -1e30;
    if (m == 0) return;

    if (samples.Append(controls[0]) < 0 || sampleT.Append(0.0) < 0) return Fail();
    auto knot = [&](int i) {
        return knotT.Append(lengths[i]) >= 0 && knotX.Append(controls[i].x) >= 0 &&
               knotY.Append(controls[i].y) >= 0;
    };
    auto reset = [&]() {
        knotT.ZeroCount();
        knotX.ZeroCount();
        knotY.ZeroCount();
    };
    reset();
    if (cornerCount > 0) {
        cyclic = false;
        if (!knot(0)) return Fail();
        for (int k = 1; k < m; k++) {
            if (!knot(k)) return Fail();
            if (!corners[k]) continue;
            const int n = knotT.Count();
            if (!x2.SetCount(n) || !y2.SetCount(n)) return Fail();
            spline(knotT.Addr(0), knotX.Addr(0), n, x2.Addr(0));
            spline(knotT.Addr(0), knotY.Addr(0), n, y2.Addr(0));
            BurpSeg();
            if (failed) return;
            reset();
            if (!knot(k)) return Fail();
        }
    } else {
        cyclic = true;
        for (int k = 0; k < m; k++)
            if (!knot(k)) return Fail();
        const int n = m - 1;
        if (!x2.SetCount(std::max(n, 1)) || !y2.SetCount(std::max(n, 1))) return Fail();
        if (n >= 1) {
            cyclic_spline(knotT.Addr(0), knotX.Addr(0), n, x2.Addr(0));
            cyclic_spline(knotT.Addr(0), knotY.Addr(0), n, y2.Addr(0));
            BurpSeg();
            if (failed) return;
        }
    }
    reset();

    for (const PoinT& p : samples) {
        box[0] = std::min(box[0], p.x);
        box[1] = std::min(box[1], p.y);
        box[2] = std::max(box[2], p.x);
        box[3] = std::max(box[3], p.y);
    }

    const int edges = samples.Count() - 1;
    // Each edge's first and last band, worked out once for the band count
    // that is kept.
    Tab<int> edgeBands;
    if (!edgeBands.SetCount(2 * std::max(edges, 0))) return Fail();
    const PoinT* sv = samples.Addr(0);
    // About four edges a band, so a row meets few edges beyond its own;
    // fewer bands when tall edges would be listed in too many of them.
    for (bands = std::clamp(edges / 4, kMinBands, kMaxBands);; bands /= 2) {
        bandScale = box[3] > box[1] ? bands / (box[3] - box[1]) : 0;
        int64_t listed = 0;
        for (int e = 0; e < edges; e++) {
            const double ya = sv[e].y, yb = sv[e + 1].y;
            const int b0 = Band(std::min(ya, yb)), b1 = Band(std::max(ya, yb));
            edgeBands[2 * e] = b0;
            edgeBands[2 * e + 1] = b1;
            listed += b1 - b0 + 1;
        }
        if (bands <= kMinBands || listed <= 16 * int64_t(edges) + 1024) break;
    }
    if (!bandStart.SetCount(bands + 1)) return Fail();
    for (int b = 0; b <= bands; b++) bandStart[b] = 0;
    for (int e = 0; e < edges; e++)
        for (int b = edgeBands[2 * e]; b <= edgeBands[2 * e + 1]; b++) bandStart[b + 1]++;
    for (int b = 0; b < bands; b++) bandStart[b + 1] += bandStart[b];
    if (!bandEdges.SetCount(bandStart[bands])) return Fail();
    Tab<int> fill;
    if (fill.Append(bands, bandStart.Addr(0)) < 0) return Fail();
    for (int e = 0; e < edges; e++)
        for (int b = edgeBands[2 * e]; b <= edgeBands[2 * e + 1]; b++) bandEdges[fill[b]++] = e;
    // Run ends are first guessed where each edge crosses a row.
    if (!edgeSlope.SetCount(std::max(edges, 0))) return Fail();
    for (int e = 0; e < edges; e++) {
        const double dy = samples[e + 1].y - samples[e].y;
        edgeSlope[e] = dy != 0 ? (samples[e + 1].x - samples[e].x) / dy : 0;
    }
}

int Spliney::Band(double y) const {
    const double t = (y - box[1]) * bandScale;
    if (!(t > 0)) return 0;
    if (!(t < bands)) return bands - 1;
    return int(t);
}

namespace {

// splint and cyclic_splint of x and of y over the same knots, the interval
// found once for both: the same arithmetic, so the same values.
inline double PieceCubic(double xlo, double xhi, double ylo, double yhi, double y2lo, double y2hi, double t) {
    double h = xhi - xlo;
    double A = (xhi - t) / h;
    double B = (t - xlo) / h;
    return A * ylo + B * yhi + ((A * A * A - A) * y2lo + (B * B * B - B) * y2hi) * (h * h) / 6.0;
}

inline void PieceBracket(const double* x, int& lo, int& hi, double t) {
    while (hi - lo > 1) {
        int mid = (lo + hi) / 2;
        if (t < x[mid])
            hi = mid;
        else
            lo = mid;
    }
}

}  // namespace

PoinT Spliney::SegPt(double t) const {
    if (referenceCurve) return SegPtReference(t);
    const int n = knotT.Count();
    if (n == 0) return PoinT(0, 0);
    const double* k = knotT.Addr(0);
    const double *px = knotX.Addr(0), *py = knotY.Addr(0), *qx = x2.Addr(0), *qy = y2.Addr(0);
    if (cyclic) {
        const int m = n - 1;
        if (m <= 0) return PoinT(0, 0);
        const double period = k[m] - k[0];
        if (m == 1 || period == 0.0) return PoinT(px[0], py[0]);
        if (t < k[0] || t >= k[m]) t -= period * std::floor((t - k[0]) / period);
        int lo = 0, hi = m;
        PieceBracket(k, lo, hi, t);
        const int h = hi == m ? 0 : hi;
        return PoinT(PieceCubic(k[lo], k[hi], px[lo], px[h], qx[lo], qx[h], t),
                     PieceCubic(k[lo], k[hi], py[lo], py[h], qy[lo], qy[h], t));
    }
    if (n == 1 || t <= k[0]) return PoinT(px[0], py[0]);
    if (t >= k[n - 1]) return PoinT(px[n - 1], py[n - 1]);
    int lo = 0, hi = n - 1;
    PieceBracket(k, lo, hi, t);
    return PoinT(PieceCubic(k[lo], k[hi], px[lo], px[hi], qx[lo], qx[hi], t),
                 PieceCubic(k[lo], k[hi], py[lo], py[hi], qy[lo], qy[hi], t));
}

PoinT Spliney::SegPtIn(int i, double t) const {
    const int n = knotT.Count();
    // Within [k[i], k[i + 1]) of nondecreasing knots the bracket search of
    // SegPt ends at i, so skipping it gives the same point; anything else
    // (the ends SegPt treats apart, a damaged knot) goes through SegPt.
    if (!referenceCurve && i >= 0 && i + 1 < n) {
        const double* k = knotT.Addr(0);
        if (k[i] <= t && t < k[i + 1]) {
            const double *px = knotX.Addr(0), *py = knotY.Addr(0), *qx = x2.Addr(0), *qy = y2.Addr(0);
            if (cyclic) {
                const int m = n - 1;
                if (m > 1 && k[m] - k[0] != 0.0) {
                    const int h = i + 1 == m ? 0 : i + 1;
                    return PoinT(PieceCubic(k[i], k[i + 1], px[i], px[h], qx[i], qx[h], t),
                                 PieceCubic(k[i], k[i + 1], py[i], py[h], qy[i], qy[h], t));
                }
            } else if (t > k[0]) {
                return PoinT(PieceCubic(k[i], k[i + 1], px[i], px[i + 1], qx[i], qx[i + 1], t),
                             PieceCubic(k[i], k[i + 1], py[i], py[i + 1], qy[i], qy[i + 1], t));
            }
        }
    }
    return SegPt(t);
}

// The plain form: splint per coordinate, point by point; the fast form above must match it.
PoinT Spliney::SegPtReference(double t) const {
    const int n = knotT.Count();
    if (n == 0) return PoinT(0, 0);
    if (cyclic)
        return PoinT(cyclic_splint(knotT.Addr(0), knotX.Addr(0), x2.Addr(0), n - 1, t),
                     cyclic_splint(knotT.Addr(0), knotY.Addr(0), y2.Addr(0), n - 1, t));
    return PoinT(splint(knotT.Addr(0), knotX.Addr(0), x2.Addr(0), n, t),
                 splint(knotT.Addr(0), knotY.Addr(0), y2.Addr(0), n, t));
}

void Spliney::Examine(double t0, double t1) { Examine(t0, SegPt(t0), t1, SegPt(t1)); }

void Spliney::Examine(double t0, PoinT a, double t1, PoinT b) {
    if (failed) return;
    Examine(-1, t0, a, t1, b);
    if (failed) Fail();
}

bool Spliney::Deviates(double dx, double dy) const {
    // The squared length decides wherever it lies clearly on one side of the
    // squared tolerance (its rounding is far below the margin); near it,
    // hypot decides as it always has.
    if (screenTolerance && !referenceCurve) {
        const double s = dx * dx + dy * dy;
        if (s > toleranceHigh) return true;
        if (s < toleranceLow) return false;
    }
    return std::hypot(dx, dy) > tolerance;
}

// a and b are the curve at t0 and t1: each point is evaluated once, however
// often the halving meets it. knot, when not -1, is the knot interval that
// holds (t0, t1).
void Spliney::Examine(int knot, double t0, PoinT a, double t1, PoinT b) {
    for (;;) {
        const double m = (t0 + t1) / 2;
        // An interval that no longer splits, or a runaway sample count, takes
        // its chord.
        if (m > t0 && m < t1 && samples.Count() < kMaxSamples) {
            const PoinT c = knot >= 0 ? SegPtIn(knot, m) : SegPt(m);
            if (Deviates(c.x - (a.x + b.x) / 2, c.y - (a.y + b.y) / 2)) {
                Examine(knot, t0, a, m, c);
                if (failed) return;
                t0 = m;
                a = c;
                continue;
            }
        }
        // Parameters and samples run parallel: one without the other is a
        // failure (Fail then empties both).
        if (sampleT.Append(t1) < 0 || samples.Append(b) < 0) failed = true;
        return;
    }
}

void Spliney::BurpSeg() {
    const int n = knotT.Count();
    if (n < 2 || failed) return;
    PoinT a = SegPt(knotT[0]);
    for (int i = 0; i + 1 < n && !failed; i++) {
        // A knot starts the next interval (SegPtIn hands the last one to SegPt).
        const PoinT b = SegPtIn(i + 1, knotT[i + 1]);
        Examine(i, knotT[i], a, knotT[i + 1], b);
        a = b;
    }
    if (failed) Fail();
}

int Spliney::Inside(PoinT p) const {
    const double x = p.x * xScale, y = p.y * yScale;
    if (x >= box[0] && x <= box[2] && y >= box[1] && y <= box[3] &&
        wn_PnPoly(PoinT(x, y), samples.Addr(0), samples.Count() - 1) != 0)
        return 1 - inverted;
    return inverted;
}

void Spliney::BoxColumns(const double* px, int n, int& c0, int& c1) const {
    int lo = 0, hi = n;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (px[mid] * xScale >= box[0])
            hi = mid;
        else
            lo = mid + 1;
    }
    c0 = lo;
    hi = n;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (px[mid] * xScale <= box[2])
            lo = mid + 1;
        else
            hi = mid;
    }
    c1 = lo;
}

template <class Emit>
void Spliney::RowRuns(double py, const double* px, int n, const int* columns, int* work, int* first,
                      int* last, Emit emit) const {
    *first = 0;
    *last = 0;
    if (n <= 0) return;
    const unsigned char in = static_cast<unsigned char>(1 - inverted),
                        out0 = static_cast<unsigned char>(inverted);
    const double y = py * yScale;
    const int edges = samples.Count() - 1;
    if (!(y >= box[1] && y <= box[3]) || edges < 1) {
        emit(0, n, out0);
        return;
    }
    // The columns within the box's x range: [c0, c1).
    int c0, c1;
    if (columns) {
        c0 = columns[0];
        c1 = columns[1];
    } else {
        BoxColumns(px, n, c0, c1);
    }
    *first = c0;
    *last = c1;
    if (c0 >= c1) {
        emit(0, n, out0);
        return;
    }
    if (c0 > 0) emit(0, c0, out0);
    // Each edge's term in the winding number holds for a leading run of the
    // row: the sign of PolyIsLeft is monotone in x along a row, and the
    // scaled abscissae keep their order. Every term holds at c0 and ends
    // where its run ends; the ends, sorted, cut the row into spans of one
    // winding number each, as wn_PnPoly counts it. work holds the ends as
    // (column << 1 | term > 0), up to n + 1 of them.
    const PoinT* v = samples.Addr(0);
    int wn = 0, ends = 0;
    bool dense = false;
    const int band = Band(y);
    // Columns a unit of x apart, for the searches' first guesses only.
    const double x0 = px[c0] * xScale, x1 = px[c1 - 1] * xScale;
    const double perColumn = x1 > x0 ? (c1 - 1 - c0) / (x1 - x0) : 0;
    const double* slope = edgeSlope.Addr(0);
    // A second pass over the band's edges counts the changes per column
    // when the first finds more ends than work has room for.
    for (bool overflow = true; overflow;) {
        overflow = false;
        wn = 0;
        for (int j = bandStart[band], jEnd = bandStart[band + 1]; j < jEnd; j++) {
            const int e = bandEdges[j];
            const PoinT& a = v[e];
            const PoinT& b = v[e + 1];
            int sign;
            if (a.y <= y) {
                if (!(b.y > y)) continue;
                sign = 1;
            } else {
                if (!(b.y <= y)) continue;
                sign = -1;
            }
            // The run where the edge counts: left of an upward edge, right of a
            // downward one (PolyIsLeft > 0, resp. < 0). Its end is searched from
            // the column nearest the edge's crossing, outwards and then halving:
            // the test is monotone along the row, so any search finds the same end.
            auto holds = [&](int i) {
                const double side = PolyIsLeft(a, b, PoinT(px[i] * xScale, y));
                return sign > 0 ? side > 0 : side < 0;
            };
            int guess = (c0 + c1) / 2;
            int lo, hi;
            bool found = false;
            {
                const double cross = a.x + (y - a.y) * slope[e];
                const double g = c0 + (cross - x0) * perColumn;
                if (g >= c0 && g < c1 - 1) {
                    // The crossing falls between columns i and i + 1: as a rule
                    // the run ends there, which two tests confirm.
                    const int i = int(g);
                    const bool left = holds(i), right = holds(i + 1);
                    if (left && !right) {
                        lo = i + 1;
                        found = true;
                    }
                    guess = i;
                } else if (g < c0) {
                    guess = c0;
                } else if (g >= c1 - 1) {
                    guess = c1 - 1;
                }
            }
            if (!found) {
                if (holds(guess)) {
                    lo = guess + 1;
                    hi = c1;
                    for (int step = 1;; step *= 2) {
                        const int p = lo + step - 1;
                        if (p >= c1) break;
                        if (!holds(p)) {
                            hi = p;
                            break;
                        }
                        lo = p + 1;
                    }
                } else {
                    hi = guess;
                    lo = c0;
                    for (int step = 1;; step *= 2) {
                        const int p = hi - step;
                        if (p < c0) break;
                        if (holds(p)) {
                            lo = p + 1;
                            break;
                        }
                        hi = p;
                    }
                }
                while (lo < hi) {
                    const int mid = lo + (hi - lo) / 2;
                    if (holds(mid))
                        lo = mid + 1;
                    else
                        hi = mid;
                }
            }
            wn += sign;
            if (lo >= c1) continue;
            if (dense) {
                work[lo] -= sign;
            } else if (ends <= n) {
                work[ends++] = lo << 1 | (sign > 0 ? 1 : 0);
            } else {
                // More ends than room: the ends seen so far are counted again
                // per column in place, which needs no memory.
                for (int i = c0; i <= c1; i++) work[i] = 0;
                dense = true;
                overflow = true;
                break;
            }
        }
    }
    if (dense) {
        int at = c0;
        unsigned char cur = 0;
        for (int i = c0; i < c1; i++) {
            wn += work[i];
            const unsigned char value = wn != 0 ? in : out0;
            if (i > at && value != cur) {
                emit(at, i, cur);
                at = i;
            }
            cur = value;
        }
        emit(at, c1, cur);
    } else {
        // Few ends as a rule: an insertion sort beats the general one there.
        if (ends <= 16) {
            for (int i = 1; i < ends; i++) {
                const int key = work[i];
                int j = i - 1;
                for (; j >= 0 && work[j] > key; j--) work[j + 1] = work[j];
                work[j + 1] = key;
            }
        } else {
            std::sort(work, work + ends);
        }
        int at = c0;
        for (int k = 0; k < ends; k++) {
            const int col = work[k] >> 1;
            if (col > at) {
                emit(at, col, wn != 0 ? in : out0);
                at = col;
            }
            wn -= (work[k] & 1) ? 1 : -1;
        }
        emit(at, c1, wn != 0 ? in : out0);
    }
    if (c1 < n) emit(c1, n, out0);
}

void Spliney::InsideRow(double py, const double* px, int n, unsigned char* out, int* work, int* first,
                        int* last) const {
    int c0, c1;
    RowRuns(py, px, n, nullptr, work, &c0, &c1, [&](int from, int to, unsigned char value) {
        std::memset(out + from, value, size_t(to - from));
    });
    if (first) *first = c0;
    if (last) *last = c1;
}

int Spliney::InsideSpans(double py, const double* px, int n, int* spans, int* work,
                         const int* columns) const {
    int count = 0, c0, c1;
    RowRuns(py, px, n, columns, work, &c0, &c1, [&](int from, int to, unsigned char value) {
        if (!value || to <= from) return;
        if (count > 0 && spans[2 * count - 1] == from)
            spans[2 * count - 1] = to;
        else {
            spans[2 * count] = from;
            spans[2 * count + 1] = to;
            count++;
        }
    });
    return count;
}

PoinT Spliney::CumPt(double t) const {
    if (!(std::fabs(t) < 2147483647.0)) return PoinT(0, 0);
    const double whole = std::floor(t);
    const double frac = t - whole;
    const int m = controls.Count();
    int at = -1;
    for (int i = 0; i < m && at < 0; i++)
        if (sources[i] == int(whole)) at = i;
    if (at < 0) return PoinT(0, 0);
    if (!(total > 0)) return at < samples.Count() ? samples[at] : PoinT(0, 0);
    const double next = at + 1 < m ? lengths[at + 1] : lengths[0];
    const double d = Wrap(lengths[at] + frac * (next - lengths[at]), total);
    const int ns = samples.Count();
    if (ns == 0) return PoinT(0, 0);
    int lo = 0, hi = ns - 1;
    while (hi - lo > 1) {
        const int mid = lo + (hi - lo) / 2;
        if (sampleT[mid] <= d)
            lo = mid;
        else
            hi = mid;
    }
    const double span = sampleT[hi] - sampleT[lo];
    if (!(span > 0)) return samples[lo];
    const double f = (d - sampleT[lo]) / span;
    return PoinT(samples[lo].x + f * (samples[hi].x - samples[lo].x),
                 samples[lo].y + f * (samples[hi].y - samples[lo].y));
}

double Spliney::Perim2CtlFrac(double d) const {
    if (!(total > 0)) return 0;
    d = Wrap(d, total);
    const int m = controls.Count();
    for (int i = m - 1; i >= 0; i--) {
        const double next = i == m - 1 ? total : lengths[i + 1];
        if (lengths[i] <= d && next > d) return sources[i] + (d - lengths[i]) / (next - lengths[i]);
    }
    return 0;
}

int Spliney::PtIdxToBase(int k) const {
    if (k < 0 || k + 1 >= samples.Count()) return -1;
    const double mid = (sampleT[k] + sampleT[k + 1]) / 2;
    for (int i = 0; i + 1 < controls.Count(); i++)
        if (lengths[i] < mid && mid < lengths[i + 1]) return sources[i];
    return -1;
}

double Spliney::Area() const {
    double sum = 0;
    for (int i = 0; i + 1 < samples.Count(); i++)
        sum += samples[i].x * samples[i + 1].y - samples[i + 1].x * samples[i].y;
    return sum;
}

Tab<double>* Spliney::Crossing(int width, int height, double aspect) const {
    if (height <= 0) return nullptr;
    Tab<double>* rows = new (std::nothrow) Tab<double>[height];
    if (!rows) return nullptr;
    // A row short of a crossing would pair the others the wrong way round.
    bool shortOfMemory = false;
    auto insert = [&](int r, double x) {
        Tab<double>& row = rows[r];
        const double* at = std::upper_bound(row.begin(), row.end(), x);
        if (row.Insert(int(at - row.begin()), 1, &x) < 0) shortOfMemory = true;
    };
    const double sx = (width - 1) / 2.0, sy = (height - 1) / 2.0;
    for (int e = 0; e + 1 < samples.Count() && !shortOfMemory; e++) {
        const double X0 = sx * (samples[e].x / aspect + 1), Y0 = sy * (samples[e].y + 1);
        const double X1 = sx * (samples[e + 1].x / aspect + 1), Y1 = sy * (samples[e + 1].y + 1);
        if (Y0 < Y1) {
            const double m = (X1 - X0) / (Y1 - Y0);
            const double from = std::max(std::ceil(Y0), 0.0);
            if (!(from < height)) continue;
            for (int r = int(from); r < height && r < Y1; r++) insert(r, X0 + (r - Y0) * m);
        } else if (Y0 > Y1) {
            const double m = (X1 - X0) / (Y1 - Y0);
            const double from = std::min(std::floor(Y0), double(height - 1));
            if (!(from >= 0)) continue;
            for (int r = int(from); r >= 0 && r > Y1; r--) insert(r, X0 + (r - Y0) * m);
        } else if (Y0 == std::floor(Y0) && Y0 >= 0 && Y0 < height) {
            insert(int(Y0), X0);
            insert(int(Y0), X1);
        }
    }
    if (shortOfMemory) {
        delete[] rows;
        return nullptr;
    }
    return rows;
}
