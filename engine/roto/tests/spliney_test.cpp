// The outline polygon: its control list (duplicates dropped, rotated to a
// corner, closed), the cubic pieces against scipy's CubicSpline (natural
// between corners, periodic without) on the same chord-length knots, the
// flatness of the samples, point containment by rows and by points, the
// control fractions, and the row crossings.
#include "engine/roto/spliney.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/roto/pnpoly.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/refused_reallocs.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::PythonHas;
using corvex::test::Rng;
using corvex::test::RunPython;

std::unique_ptr<Spliney> Bare(const std::vector<PoinT>& p, const std::string& corners, double tol = 0.001) {
    return std::make_unique<Spliney>(int(p.size()), p.data(), corners.data(), tol);
}

std::string Flags(const std::string& cs) {
    std::string out;
    for (char c : cs) out += char(c == 'c' ? 1 : 0);
    return out;
}

TEST(SplineyTest, ControlListsAndSampleCounts) {
    const std::vector<PoinT> square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Four corners: straight edges, the corners and the closing copy.
    auto s = Bare(square, Flags("cccc"));
    ASSERT_EQ(s->Samples().Count(), 5);
    EXPECT_EQ(s->Samples()[4].x, 0);
    EXPECT_EQ(s->Samples()[4].y, 0);
    EXPECT_EQ(s->NCorners(), 4);
    EXPECT_DOUBLE_EQ(s->Perimeter(), 4);
    EXPECT_DOUBLE_EQ(s->Area(), 2);
    // Half the perimeter is the start of the third side: point 2.
    EXPECT_DOUBLE_EQ(s->Perim2CtlFrac(2.0), 2.0);
    EXPECT_DOUBLE_EQ(s->Perim2CtlFrac(2.5), 2.5);
    EXPECT_DOUBLE_EQ(s->Perim2CtlFrac(-1.0), 3.0);
    EXPECT_EQ(s->PtIdxToBase(1), 1);
    EXPECT_EQ(s->PtIdxToBase(4), -1);
    const PoinT m = s->CumPt(1.5);
    EXPECT_DOUBLE_EQ(m.x, 1);
    EXPECT_DOUBLE_EQ(m.y, 0.5);
    EXPECT_EQ(s->CumPt(7.5).x, 0);

    // The first point smooth, the third a corner: the list starts there.
    auto r = Bare(square, Flags("sscs"));
    ASSERT_EQ(r->Controls().Count(), 5);
    EXPECT_EQ(r->Sources()[0], 2);
    EXPECT_EQ(r->Sources()[1], 3);
    EXPECT_EQ(r->Sources()[2], 0);
    EXPECT_EQ(r->Sources()[4], 2);
    EXPECT_EQ(r->Controls()[0].x, 1);
    EXPECT_EQ(r->Controls()[0].y, 1);

    // Consecutive equal points are one; a last point on the first is dropped.
    auto d = Bare({{0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}, Flags("cccccc"));
    EXPECT_EQ(d->Controls().Count(), 5);
    EXPECT_EQ(d->Samples().Count(), 5);
    for (const PoinT& p : d->Samples()) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));

    // No points: no samples, nothing inside.
    auto e = Bare({}, "");
    EXPECT_EQ(e->Samples().Count(), 0);
    EXPECT_EQ(e->Inside(PoinT(0, 0)), 0);
    EXPECT_EQ(e->Perim2CtlFrac(1), 0);
    // One point: a closed outline of no length.
    auto one = Bare({{0.5, 0.5}}, Flags("s"));
    EXPECT_EQ(one->Perimeter(), 0);
    EXPECT_EQ(one->Inside(PoinT(0.5, 0.5)), 0);
    EXPECT_EQ(one->CumPt(0).x, 0.5);
}

TEST(SplineyTest, ACircleOfFourSmoothPointsIsFlatWithinTheTolerance) {
    auto c = Bare({{1, 0}, {0, 1}, {-1, 0}, {0, -1}}, Flags("ssss"));
    const Tab<PoinT>& s = c->Samples();
    ASSERT_GT(s.Count(), 16);
    EXPECT_EQ(s[0].x, s[s.Count() - 1].x);
    EXPECT_EQ(s[0].y, s[s.Count() - 1].y);
    // Every sample lies near the unit circle (a four-point spline over chord
    // lengths is a little inside it between the points), and the area is
    // nearly pi.
    for (const PoinT& p : s) EXPECT_NEAR(std::hypot(p.x, p.y), 0.985, 0.016);
    EXPECT_NEAR(c->Area() / 2, M_PI, 0.15);
    EXPECT_EQ(c->Inside(PoinT(0.68, 0.68)), 1);
    EXPECT_EQ(c->Inside(PoinT(0.70, 0.70)), 0);
}

// The samples of bare outlines against scipy's cubic splines over the same
// knots: natural pieces from corner to corner, one periodic spline without
// corners; the curve at the middle of every sample interval lies within the
// tolerance of the chord's midpoint.
TEST(SplineyTest, PiecesMatchScipysCubicSplines) {
    if (!PythonHas({"numpy", "scipy"})) GTEST_SKIP() << "numpy and scipy are not installed";
    struct Case {
        std::vector<PoinT> points;
        std::string flags;
        double tolerance;
    };
    std::vector<Case> cases = {
        {{{1, 0}, {0, 1}, {-1, 0}, {0, -1}}, "ssss", 0.001},
        {{{0, 0}, {2, 0.2}, {2.4, 1.5}, {1.1, 2.2}, {-0.5, 1.7}, {-1.2, 0.6}}, "ssssss", 0.0005},
        {{{0, 0}, {1, -0.3}, {2, 0}, {2.2, 1}, {1, 1.6}, {-0.2, 0.9}}, "csscss", 0.001},
        {{{0, 0}, {1, 0.5}, {2, 0}, {1, 2}}, "cscc", 0.002},
    };
    std::uniform_real_distribution<double> u(-1, 1);
    for (int k = 0; k < 4; k++) {
        Case c{{}, "", 0.001};
        for (int i = 0; i < 9; i++) {
            const double a = 2 * M_PI * i / 9;
            const double r = 1 + 0.3 * u(Rng());
            c.points.push_back({r * std::cos(a), r * std::sin(a)});
            c.flags += (k % 2 == 0) ? 's' : (u(Rng()) > 0.3 ? 'c' : 's');
        }
        if (k % 2) c.flags[2] = 'c';
        cases.push_back(c);
    }
    std::ostringstream in;
    in.precision(17);
    for (const Case& c : cases) {
        auto s = Bare(c.points, Flags(c.flags), c.tolerance);
        in << "case " << c.tolerance << "\n";
        for (int i = 0; i < s->Controls().Count(); i++)
            in << "c " << s->Controls()[i].x << " " << s->Controls()[i].y << " " << s->Lengths()[i] << " "
               << int(s->CornerFlags()[i]) << "\n";
        for (int i = 0; i < s->Samples().Count(); i++)
            in << "s " << s->Samples()[i].x << " " << s->Samples()[i].y << " " << s->SampleParams()[i]
               << "\n";
    }
    const std::string script = R"(
import sys
import numpy as np
from scipy.interpolate import CubicSpline
cases = []
for line in sys.stdin:
    f = line.split()
    if f[0] == 'case':
        cases.append({'tol': float(f[1]), 'c': [], 's': []})
    else:
        cases[-1][f[0]].append([float(v) for v in f[1:]])
for c in cases:
    ctl = np.array(c['c']); smp = np.array(c['s'])
    t, xy, corner = ctl[:, 2], ctl[:, :2], ctl[:, 3] > 0
    if corner.any():
        ends = np.flatnonzero(corner)
        pieces = [(a, b) for a, b in zip(ends[:-1], ends[1:])]
        fits = [(t[a], t[b], CubicSpline(t[a:b + 1], xy[a:b + 1], bc_type='natural')) for a, b in pieces]
        def curve(v):
            for lo, hi, f in fits:
                if lo <= v <= hi:
                    return f(v)
            raise ValueError(v)
    else:
        f = CubicSpline(t, xy, bc_type='periodic')
        curve = lambda v: f(v)
    err = max(np.hypot(*(curve(v) - p)) for p, v in zip(smp[:, :2], smp[:, 2]))
    dev = 0.0
    for (p, v), (q, w) in zip(zip(smp[:-1, :2], smp[:-1, 2]), zip(smp[1:, :2], smp[1:, 2])):
        dev = max(dev, np.hypot(*(curve((v + w) / 2) - (p + q) / 2)) / c['tol'])
    ends_meet = np.hypot(*(smp[0, :2] - smp[-1, :2]))
    print('%.3e %.6f %.3e %d' % (err, dev, ends_meet, len(smp)))
)";
    std::istringstream out(RunPython(script, {}, in.str()));
    for (size_t k = 0; k < cases.size(); k++) {
        double err = 1, dev = 2, meet = 1;
        int n = 0;
        ASSERT_TRUE(out >> err >> dev >> meet >> n) << "case " << k;
        EXPECT_LT(err, 1e-9) << "case " << k << ": samples off scipy's curve";
        EXPECT_LE(dev, 1.0) << "case " << k << ": a chord strays past the tolerance";
        EXPECT_EQ(meet, 0) << "case " << k;
        EXPECT_GT(n, int(cases[k].points.size())) << "case " << k;
    }
}

// The span form expanded back into one byte a point.
std::vector<unsigned char> SpanRow(const Spliney& s, double y, const std::vector<double>& xs) {
    const int n = int(xs.size());
    std::vector<int> spans(size_t(2 * (n + 1))), work(size_t(n + 1));
    std::vector<unsigned char> row(xs.size(), 0);
    const int count = s.InsideSpans(y, xs.data(), n, spans.data(), work.data());
    int last = -1;
    for (int j = 0; j < count; j++) {
        const int from = spans[size_t(2 * j)], to = spans[size_t(2 * j + 1)];
        EXPECT_LT(last, from) << "spans overlap, touch or run backwards";
        EXPECT_LT(from, to);
        EXPECT_LE(to, n);
        last = to;
        for (int i = std::max(from, 0); i < std::min(to, n); i++) row[size_t(i)] = 1;
    }
    return row;
}

// The row and span forms decide every point as the point form does, on rows
// through vertices and along edges too.
TEST(SplineyTest, RowsDecideAsPoints) {
    std::uniform_real_distribution<double> u(-1, 1);
    for (int k = 0; k < 12; k++) {
        std::vector<PoinT> pts;
        std::string flags;
        const int n = 3 + k;
        for (int i = 0; i < n; i++) {
            // Snapped to a grid of 1/8 so that rows and columns meet vertices.
            pts.push_back({std::round(8 * u(Rng())) / 8, std::round(8 * u(Rng())) / 8});
            flags += char(k % 3 == 0 ? 0 : 1);
        }
        auto s = Bare(pts, flags);
        std::vector<double> xs;
        for (int i = -40; i <= 40; i++) xs.push_back(i / 32.0);
        std::vector<unsigned char> row(xs.size());
        std::vector<int> work(xs.size() + 1);
        for (int j = -40; j <= 40; j++) {
            const double y = j / 32.0;
            s->InsideRow(y, xs.data(), int(xs.size()), row.data(), work.data());
            const std::vector<unsigned char> spans = SpanRow(*s, y, xs);
            for (size_t i = 0; i < xs.size(); i++) {
                ASSERT_EQ(row[i], s->Inside(PoinT(xs[i], y)))
                    << "outline " << k << " at " << xs[i] << "," << y;
                ASSERT_EQ(spans[i], row[i]) << "outline " << k << " at " << xs[i] << "," << y;
            }
        }
    }
}

// A comb crosses a row more often than the row has points: the row form
// counts its changes per column then, with the same result; so it does
// when memory for that count runs out.
TEST(SplineyTest, RowsCrossedMoreOftenThanTheyHavePoints) {
    std::vector<PoinT> comb;
    for (int t = 0; t < 30; t++) {
        comb.push_back({t / 10.0, 1});
        comb.push_back({t / 10.0, -1});
        comb.push_back({t / 10.0 + 0.05, -1});
        comb.push_back({t / 10.0 + 0.05, 1});
    }
    comb.push_back({3, 1.5});
    comb.push_back({0, 1.5});
    auto s = Bare(comb, std::string(comb.size(), char(1)));
    for (int n : {1, 2, 3, 7, 16, 32, 64}) {
        std::vector<double> xs;
        for (int i = 0; i < n; i++) xs.push_back(-0.2 + 3.4 * (i + 0.37) / n);
        std::vector<unsigned char> row(xs.size());
        std::vector<int> work(xs.size() + 1);
        for (bool refused : {false, true})
            for (double y : {-0.5, 0.0, 0.99, 1.2}) {
                std::vector<unsigned char> spans;
                {
                    std::unique_ptr<corvex::test::RefusedReallocs> shortOfMemory;
                    if (refused) shortOfMemory = std::make_unique<corvex::test::RefusedReallocs>(1);
                    s->InsideRow(y, xs.data(), n, row.data(), work.data());
                    spans = SpanRow(*s, y, xs);
                }
                for (int i = 0; i < n; i++) {
                    ASSERT_EQ(row[size_t(i)], s->Inside(PoinT(xs[size_t(i)], y)))
                        << n << " " << i << (refused ? " refused" : "");
                    ASSERT_EQ(spans[size_t(i)], row[size_t(i)])
                        << n << " " << i << (refused ? " refused" : "");
                }
            }
    }
}

TEST(SplineyTest, BoxEdgesAndWindingNumbers) {
    auto s = Bare({{0, 0}, {2, 0}, {2, 1}, {0, 1}}, Flags("cccc"));
    const double* box = s->BoundingBox();
    EXPECT_EQ(box[0], 0);
    EXPECT_EQ(box[3], 1);
    // On the box's edge the winding number decides: the bottom edge is half
    // open, so y = 0 is in and y = 1 is out.
    EXPECT_EQ(s->Inside(PoinT(1, 0)), 1);
    EXPECT_EQ(s->Inside(PoinT(1, 1)), 0);
    EXPECT_EQ(s->Inside(PoinT(2.0000001, 0.5)), 0);
    // A clockwise square winds -1: either direction counts as inside.
    const PoinT cw[] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 0}};
    EXPECT_EQ(wn_PnPoly(PoinT(0.5, 0.5), cw, 4), -1);
}

TEST(SplineyTest, CrossingsOfEachRow) {
    // Pixel mapping: X = (w - 1)/2 (x / aspect + 1), Y = (h - 1)/2 (y + 1).
    // With w = h = 11 and aspect 1, x = -1 .. 1 maps to 0 .. 10.
    const int w = 11, h = 11;
    auto s = Bare({{-0.6, 0.0}, {0.6, 0.0}, {0.6, 0.8}, {-0.6, 0.8}}, Flags("cccc"));
    std::unique_ptr<Tab<double>[]> rows(s->Crossing(w, h, 1.0));
    ASSERT_TRUE(rows);
    // The horizontal edge on row 5 inserts both its ends there; each side
    // counts its starting row and not its ending row: the right side (down
    // from row 5) row 5, the left side (up from row 9) row 9.
    ASSERT_EQ(rows[5].Count(), 3);
    EXPECT_NEAR(rows[5][0], 2, 1e-12);
    EXPECT_NEAR(rows[5][1], 8, 1e-12);
    EXPECT_NEAR(rows[5][2], 8, 1e-12);
    for (int r : {6, 7, 8}) {
        ASSERT_EQ(rows[r].Count(), 2) << r;
        EXPECT_NEAR(rows[r][0], 2, 1e-12);
        EXPECT_NEAR(rows[r][1], 8, 1e-12);
    }
    EXPECT_EQ(rows[4].Count(), 0);
    EXPECT_EQ(rows[10].Count(), 0);
    // Row 9 (y = 0.8): the edge along it and the left side's start.
    ASSERT_EQ(rows[9].Count(), 3);
    EXPECT_NEAR(rows[9][0], 2, 1e-12);
    EXPECT_NEAR(rows[9][1], 2, 1e-12);
    EXPECT_NEAR(rows[9][2], 8, 1e-12);
    EXPECT_EQ(s->Crossing(w, 0, 1.0), nullptr);
}

// Crossings that memory runs out for are refused whole: a row short of one
// would pair the rest the wrong way round and fill outside the outline.
TEST(SplineyTest, CrossingsWithoutMemoryAreRefused) {
    const int w = 16, h = 16;
    auto s = Bare({{-0.6, -0.7}, {0.6, -0.2}, {0.7, 0.8}, {0, 0.3}, {-0.6, 0.8}}, Flags("ccscc"));
    const std::unique_ptr<Tab<double>[]> want(s->Crossing(w, h, 1.0));
    ASSERT_TRUE(want);
    int refusals = 0;
    for (int pass = 0;; pass++) {
        SCOPED_TRACE(testing::Message() << pass << " reallocs granted");
        std::unique_ptr<Tab<double>[]> rows;
        int refused;
        {
            corvex::test::RefusedReallocs shortOfMemory(1, pass);
            rows.reset(s->Crossing(w, h, 1.0));
            refused = shortOfMemory.Refused();
        }
        if (!rows) {
            refusals++;
            EXPECT_GT(refused, 0);
        } else {
            for (int r = 0; r < h; r++) {
                ASSERT_EQ(rows[r].Count(), want[r].Count()) << r;
                for (int i = 0; i < want[r].Count(); i++) EXPECT_EQ(rows[r][i], want[r][i]) << r;
            }
        }
        if (refused == 0) break;
    }
    EXPECT_GT(refusals, 0);
}

class SplineyOfSplineTest : public corvex::test::FreshSceneTest {};

// A spline with only its handles has no outline: nothing is inside, or
// everything when inverted.
TEST_F(SplineyOfSplineTest, HandlesAloneGiveNoOutline) {
    const Spline s = app->NewSpline(0, 0, nullptr, nullptr);
    Spliney plain(app, s, 0, 0.001);
    EXPECT_EQ(plain.Samples().Count(), 0);
    EXPECT_EQ(plain.Inside(PoinT(0, 0)), 0);
    app->SetSplineInverted(s, 1);
    Spliney inverted(app, s, 0, 0.001);
    EXPECT_EQ(inverted.Inside(PoinT(0, 0)), 1);
    EXPECT_EQ(inverted.Inside(PoinT(5, 5)), 1);
}

// Memory running out anywhere in making an outline fails it whole: no
// control point, no sample, nothing inside, every query answered from empty
// lists. Otherwise it is the outline made with memory to spare. Memory runs
// out at every request: a bare outline rotated to its first corner with a
// repeat and a closing point, a spline's cornered outline, and a spline's
// cyclic one built later.
TEST_F(SplineyOfSplineTest, AnOutlineWithoutMemoryFailsWhole) {
    const PoinT a(-0.5, -0.2), b(0.3, 0.4);
    const Spline rect = app->NewSpline(0, 2, &a, &b);
    app->SetSplinePtCorner(rect, 2, 0);
    const Spline circle = app->NewSpline(0, 3, &a, &b);
    const std::vector<PoinT> bare = {{-0.5, -0.5}, {0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5},
                                     {0, 0.7},     {-0.5, 0.5}, {-0.5, -0.5}};
    const std::string flags = Flags("sccscss");
    using Refuser = std::unique_ptr<corvex::test::RefusedReallocs>;
    struct Case {
        const char* name;
        // Makes the outline with memory refused from the point that refuse
        // is called.
        std::function<std::unique_ptr<Spliney>(const std::function<void()>& refuse)> make;
    } cases[] = {
        {"bare",
         [&](const std::function<void()>& refuse) {
             refuse();
             return Bare(bare, flags);
         }},
        {"cornered spline",
         [&](const std::function<void()>& refuse) {
             refuse();
             return std::make_unique<Spliney>(app, rect, 0, 0.001);
         }},
        {"cyclic spline built later",
         [&](const std::function<void()>& refuse) {
             auto s = std::make_unique<Spliney>(app, circle, 0, 0.001, false);
             refuse();
             s->Build();
             return s;
         }},
    };
    const PoinT inner(-0.1, 0.1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<Spliney> want = c.make([] {});
        ASSERT_FALSE(want->Failed());
        ASSERT_GT(want->Samples().Count(), 4);
        ASSERT_EQ(want->Inside(inner), 1);
        int failed = 0;
        for (int pass = 0;; pass++) {
            SCOPED_TRACE(testing::Message() << pass << " reallocs granted");
            Refuser shortOfMemory;
            const std::unique_ptr<Spliney> got =
                c.make([&] { shortOfMemory = std::make_unique<corvex::test::RefusedReallocs>(1, pass); });
            const int refused = shortOfMemory->Refused();
            shortOfMemory.reset();
            if (got->Failed()) {
                failed++;
                EXPECT_GT(refused, 0);
                for (int count :
                     {got->Controls().Count(), got->Lengths().Count(), got->CornerFlags().Count(),
                      got->Sources().Count(), got->Samples().Count(), got->SampleParams().Count()})
                    EXPECT_EQ(count, 0);
                EXPECT_EQ(got->NCorners(), 0);
                EXPECT_EQ(got->Perimeter(), 0);
                EXPECT_EQ(got->Inside(inner), 0);
                EXPECT_EQ(got->CumPt(2.5).x, 0);
                EXPECT_EQ(got->Perim2CtlFrac(0.3), 0);
                EXPECT_EQ(got->PtIdxToBase(0), -1);
                EXPECT_EQ(got->Area(), 0);
                const double xs[3] = {-0.2, -0.1, 0};
                int spans[8], work[4];
                EXPECT_EQ(got->InsideSpans(inner.y, xs, 3, spans, work), 0);
                std::unique_ptr<Tab<double>[]> rows(got->Crossing(8, 8, 1.0));
                ASSERT_NE(rows, nullptr);
                for (int r = 0; r < 8; r++) EXPECT_EQ(rows[r].Count(), 0);
            } else {
                ASSERT_EQ(got->Samples().Count(), want->Samples().Count());
                EXPECT_EQ(std::memcmp(got->Samples().Addr(0), want->Samples().Addr(0),
                                      sizeof(PoinT) * size_t(want->Samples().Count())),
                          0);
                ASSERT_EQ(got->Sources().Count(), want->Sources().Count());
                for (int i = 0; i < want->Sources().Count(); i++)
                    EXPECT_EQ(got->Sources()[i], want->Sources()[i]);
                EXPECT_EQ(got->Inside(inner), 1);
            }
            if (refused == 0) break;
        }
        EXPECT_GT(failed, 0);
    }
}

// The flattening's curve evaluated once for both coordinates, without the
// interval search and with chords judged by their squared length, gives the
// samples of splint per coordinate and hypot, to the bit: cornered and
// cyclic outlines, few and many points, tolerances from fine to coarse and
// beyond the squared-length screen's range.
TEST(SplineyTest, FastCurveFlattensAsThePlainOne) {
    std::uniform_real_distribution<double> u(-1, 1);
    const double tolerances[] = {0.001, 1e-7, 0.03, 1e-120};
    // One case below the screen's range: it flattens to the sample cap.
    for (int k = 0; k < 30 + 2 * 3 + 1; k++) {
        const double tol = k < 30 ? 0.001 : tolerances[1 + (k - 30) / 3];
        std::vector<PoinT> pts;
        std::string flags;
        const int n = k < 30 ? 3 + k * 13 : 5 + (k % 3) * 11;
        for (int i = 0; i < n; i++) {
            const double t = 2 * M_PI * i / n, r = 0.5 + 0.3 * u(Rng());
            pts.push_back({1.7 * r * std::cos(t), r * std::sin(t)});
            flags += char(k % 3 == 0 ? 0 : (i % 5 == 0));
        }
        auto fast = Bare(pts, flags, tol);
        auto plain = Bare(pts, flags, tol);
        plain->SetReferenceCurve(true);
        plain->Build();
        ASSERT_EQ(fast->Samples().Count(), plain->Samples().Count()) << k;
        ASSERT_GT(fast->Samples().Count(), n) << k;
        EXPECT_EQ(std::memcmp(fast->Samples().Addr(0), plain->Samples().Addr(0),
                              sizeof(PoinT) * size_t(fast->Samples().Count())),
                  0)
            << k;
        EXPECT_EQ(std::memcmp(fast->SampleParams().Addr(0), plain->SampleParams().Addr(0),
                              sizeof(double) * size_t(fast->SampleParams().Count())),
                  0)
            << k;
    }
}

// Many edges each as tall as the outline: the band table stays small, and
// rows still decide as points.
TEST(SplineyTest, TallZigzagKeepsItsBandsInBounds) {
    std::vector<PoinT> zig;
    const int n = 20000;
    for (int i = 0; i < n; i++) zig.push_back({3.0 * i / n, i % 2 ? 1.0 : -1.0});
    zig.push_back({3, 1.5});
    zig.push_back({0, 1.5});
    auto s = Bare(zig, std::string(zig.size(), char(1)));
    std::vector<double> xs;
    for (int i = 0; i < 997; i++) xs.push_back(-0.1 + 3.2 * (i + 0.5) / 997);
    std::vector<unsigned char> row(xs.size());
    std::vector<int> work(xs.size() + 1);
    for (double y : {-0.99, -0.3, 0.0, 0.77, 1.2}) {
        s->InsideRow(y, xs.data(), int(xs.size()), row.data(), work.data());
        const std::vector<unsigned char> spans = SpanRow(*s, y, xs);
        for (size_t i = 0; i < xs.size(); i++) {
            ASSERT_EQ(row[i], s->Inside(PoinT(xs[i], y))) << y << " " << i;
            ASSERT_EQ(spans[i], row[i]) << y << " " << i;
        }
    }
}

}  // namespace
