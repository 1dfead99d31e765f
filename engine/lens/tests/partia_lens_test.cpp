/*
 * Checks the per-point lens evaluators against SolverLensEngine, which serves as the reference for
 * the distorted point and, through central differences, for its derivatives. A parameter set
 * becomes a LensFixture, whose Inputs() feeds MakePartiaLens; Evaluate then runs the evaluator
 * into buffers pre-filled with a sentinel, so a slot that was not written can be told from one
 * that was. The evaluator keeps pointers into the fixture, so the fixture has to stay alive and in
 * place while the evaluator is used. Further tests pin which evaluator class is chosen, that
 * point-only calls leave the derivative buffers alone, and that focal values are read at call
 * time.
 */
#include "engine/lens/partia_lens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/lens/solver_lens_engine.h"

namespace {

// Columns of the lens block in these tests, one per solvable value.
enum Col { kGs, kQuad, kCube, kQuart, kCtrX, kCtrY, kEcc, kSqSlope, kSqFov, kNumCols };
// Exactly representable in binary, so the tests can compare with == to see whether a slot was left
// untouched.
constexpr double kSentinel = 12345.5;

// A classic lens with its focal values and solved columns, owning what the
// evaluator reads live.
struct LensFixture {
    SolverLensModel model;
    double aspect = 16.0 / 9.0;
    // Shared by pointer, unlike the model. The focal value of a frame is gscl * sclrat[frame]: 1.4
    // on frame 0 and 1.4 * 1.3 = 1.82 on frame 1.
    double gscl = 1.4;
    std::vector<double> sclrat = {1.0, 1.3};
    std::vector<int32_t> fovCol = {-1, 0};  // frame 1 carries a zoom column
    unsigned solved = 0;                    // bit per Col; kCtrX stands for both centre columns

    // The result points at this object's gscl, sclrat and fovCol. Call it on the fixture that will
    // outlive the evaluator, and do not resize the vectors afterwards, or those pointers dangle.
    PartiaLensInputs Inputs() const {
        PartiaLensInputs in;
        in.model = model;
        in.aspect = aspect;
        in.gscl = &gscl;
        in.sclrat = sclrat.data();
        in.isZoom = 1;
        in.fovCol = fovCol.data();
        // A solved value's column is its own Col index, and -1 marks an unsolved one. With solved
        // = 1 << kQuart, quartCol is 3 and the other columns are -1.
        auto col = [this](Col c) { return solved & (1u << c) ? static_cast<int32_t>(c) : -1; };
        in.gsCol = col(kGs);
        in.quadCol = col(kQuad);
        in.cubeCol = col(kCube);
        in.quartCol = col(kQuart);
        in.ctrCol = col(kCtrX);
        in.eccCol = col(kEcc);
        in.sqslpCol = col(kSqSlope);
        in.sqfovCol = col(kSqFov);
        return in;
    }
};

// The kCtrY bit is left out because kCtrX stands for the pair: 511 - 32 = 479.
constexpr unsigned kAllCols = (1u << kNumCols) - 1 - (1u << kCtrY);

// The general lens engine's distorted point for camera-space direction q on a
// lens whose focal value is F (the evaluator's input point is q F).
PoinT EngineOut(const SolverLensModel& m, double aspect, double F, PoinT q) {
    // A new engine for each call, so a caller can pass a perturbed copy of the model without any
    // state carrying over.
    SolverLensEngine engine(m, aspect);
    return engine.LensApply(q * F, F, nullptr);
}

// In d and row the first index is the output coordinate (0 for x, 1 for y). The second is the
// input coordinate in d and the Col in row; fov holds one derivative per output coordinate.
struct Result {
    PoinT out;
    double d[2][2];
    double row[2][kNumCols];
    double fov[2];
};

// Fills the derivative buffers with the sentinel before the call, so what still holds it
// afterwards was not written. The point itself gets no sentinel, as it is written in both modes.
Result Evaluate(const PartiaLens& pl, int frame, PoinT p, int pointOnly = 0) {
    Result r;
    std::fill(&r.d[0][0], &r.d[0][0] + 4, kSentinel);
    std::fill(&r.row[0][0], &r.row[0][0] + 2 * kNumCols, kSentinel);
    r.fov[0] = r.fov[1] = kSentinel;
    MStrident<2, 2> d(&r.d[0][0], 2);
    Strident row(&r.row[0][0], 2, kNumCols, kNumCols);
    MStrident<2, 1> fov(r.fov, 1);
    pl.Eval(frame, p, r.out, d, row, fov, pointOnly);
    return r;
}

// kSets fills this by position, so the order of the fields is part of its meaning.
struct ParmSet {
    std::string name;
    // FixtureFor maps these to distort, cubic, quartic, centre x and y, eccSq, squashFocal and
    // squashSlope. Mind the last two: sq is the focal value and sf the slope.
    double k2, k3, k4, cx, cy, e, sq, sf;
    int relative;
    unsigned solved;
    const char* kind;  // what the factory must build for these values and columns
};

// Central difference of the engine's output under a change of one value.
PoinT Central(const std::function<PoinT(double)>& at, double h) { return (at(h) - at(-h)) / (2 * h); }

// The tolerance is absolute up to a magnitude of 1 and relative above it: a numeric derivative of
// 5 allows an error of 5e-6.
void ExpectNear(PoinT analytic, PoinT numeric, const std::string& what) {
    for (int i = 0; i < 2; i++) {
        double a = i ? analytic.y : analytic.x, n = i ? numeric.y : numeric.x;
        EXPECT_NEAR(a, n, 1e-6 * std::max(1.0, std::fabs(n))) << what << " row " << i;
    }
}

// "maxi" is the answer for whatever is left, so a further evaluator class would be reported as
// "maxi" until it gets a branch here.
std::string KindOf(const PartiaLens* pl) {
    if (!pl) return "none";
    if (dynamic_cast<const NullPartiaLens*>(pl)) return "null";
    if (dynamic_cast<const QuadPartiaLens*>(pl)) return "quad";
    return "maxi";
}

// Every value and derivative of an evaluator against the engine, on both
// frames (without and with a zoom column) over a grid of points.
void CheckAgainstEngine(const LensFixture& lens, const PartiaLens& pl, const std::string& label) {
    // The columns come from the evaluator, not the fixture, so the checks follow what it was built
    // with even if the fixture's solved bits change later.
    const PartiaLensInputs in = pl.lens;
    // Small enough that the truncation error, of order h squared, is negligible, yet large enough
    // that rounding divided by 2h stays well below the 1e-6 tolerance of ExpectNear.
    const double h = 1e-6;
    for (int frame = 0; frame < 2; frame++) {
        const double S = lens.sclrat[frame], F = lens.gscl * S;
        for (int i = 0; i < 9; i++) {
            for (int j = 0; j < 9; j++) {
                // The grid runs from -0.8 to 0.8, and i = j = 4 lands on the origin, so the zero
                // radius is covered too.
                const PoinT p(-0.8 + 0.2 * i, -0.8 + 0.2 * j);
                // The camera-space direction stays fixed in the focal and zoom differences below:
                // there F changes and the engine's input point q * F moves with it.
                const PoinT q = p / F;
                const std::string at = label + " frame " + std::to_string(frame) + " p (" +
                                       std::to_string(p.x) + ", " + std::to_string(p.y) + ")";
                Result r = Evaluate(pl, frame, p);
                PoinT ref = EngineOut(lens.model, lens.aspect, F, q);
                EXPECT_NEAR(r.out.x, ref.x, 1e-12) << at;
                EXPECT_NEAR(r.out.y, ref.y, 1e-12) << at;

                // A step of t in the evaluator's point p is a step of t / F in q, which makes the
                // difference a derivative by p.
                auto byPoint = [&](PoinT dir) {
                    return Central(
                        [&](double t) { return EngineOut(lens.model, lens.aspect, F, q + dir * (t / F)); },
                        h);
                };
                ExpectNear(PoinT(r.d[0][0], r.d[1][0]), byPoint(PoinT(1, 0)), at + " d/dx");
                ExpectNear(PoinT(r.d[0][1], r.d[1][1]), byPoint(PoinT(0, 1)), at + " d/dy");

                // Perturbs a copy, so the fixture's model, shared by all the checks, keeps its
                // values.
                auto byModel = [&](double SolverLensModel::*field) {
                    return Central(
                        [&](double t) {
                            SolverLensModel m = lens.model;
                            m.*field += t;
                            return EngineOut(m, lens.aspect, F, q);
                        },
                        h);
                };
                auto column = [&](int c) { return PoinT(r.row[0][c], r.row[1][c]); };
                // The numeric side is passed as a callable so that the engine runs only for solved
                // columns. An unsolved column must still hold the sentinel in both rows.
                auto check = [&](int c, int32_t col, const std::function<PoinT()>& numeric,
                                 const char* what) {
                    if (col >= 0)
                        ExpectNear(column(c), numeric(), at + " " + what);
                    else
                        EXPECT_TRUE(r.row[0][c] == kSentinel && r.row[1][c] == kSentinel)
                            << at << " " << what;
                };
                check(
                    kGs, in.gsCol,
                    [&] {
                        // Steps gscl rather than F, so the expected column includes the factor S,
                        // 1.3 on frame 1.
                        return Central(
                            [&](double t) {
                                return EngineOut(lens.model, lens.aspect, (lens.gscl + t) * S, q);
                            },
                            h);
                    },
                    "gscl");
                check(
                    kQuad, in.quadCol, [&] { return byModel(&SolverLensModel::distort); }, "quadratic");
                check(
                    kCube, in.cubeCol, [&] { return byModel(&SolverLensModel::cubic); }, "cubic");
                check(
                    kQuart, in.quartCol, [&] { return byModel(&SolverLensModel::quartic); }, "quartic");
                check(
                    kEcc, in.eccCol, [&] { return byModel(&SolverLensModel::eccSq); }, "eccentricity");
                check(
                    kSqSlope, in.sqslpCol, [&] { return byModel(&SolverLensModel::squashSlope); },
                    "squash slope");
                check(
                    kSqFov, in.sqfovCol, [&] { return byModel(&SolverLensModel::squashFocal); },
                    "squash focal");
                // The centre is added to the distorted point, so its derivatives are exactly the
                // identity and need no tolerance.
                if (in.ctrCol >= 0) {
                    EXPECT_EQ(column(kCtrX), PoinT(1, 0)) << at;
                    EXPECT_EQ(column(kCtrY), PoinT(0, 1)) << at;
                }
                // Frame 1 has a zoom column, so fov holds the derivative by sclrat, which carries
                // the factor gscl. Frame 0 has -1 there and fov must stay untouched.
                if (frame == 1) {
                    PoinT n = Central(
                        [&](double t) { return EngineOut(lens.model, lens.aspect, lens.gscl * (S + t), q); },
                        h);
                    ExpectNear(PoinT(r.fov[0], r.fov[1]), n, at + " zoom");
                } else {
                    EXPECT_TRUE(r.fov[0] == kSentinel && r.fov[1] == kSentinel) << at;
                }
            }
        }
    }
}

const unsigned kGsOnly = 1u << kGs;
const unsigned kQuadCtr = kGsOnly | 1u << kQuad | 1u << kCtrX;
// The squash focal value of the sets without squash. Their slope is 1, and the factory test shows
// that the focal value alone does not call for the full evaluator.
const double kSqrt3 = 1.7320508075688774;

// Parameter sets: each kind, the relative radius, squash, eccentricity of
// both signs (a negative one with a cubic term).
const std::vector<ParmSet> kSets = {
    {"neutral", 0, 0, 0, 0, 0, 1, kSqrt3, 1, 0, kGsOnly, "null"},
    {"neutral relative", 0, 0, 0, 0, 0, 1, kSqrt3, 1, 1, kGsOnly, "null"},
    {"quadratic", 0.07, 0, 0, 0, 0, 1, kSqrt3, 1, 0, kQuadCtr, "quad"},
    {"barrel with centre", -0.05, 0, 0, 0.01, -0.02, 1, kSqrt3, 1, 0, kQuadCtr, "quad"},
    {"quadratic relative", 0.2, 0, 0, 0.01, 0, 1, kSqrt3, 1, 1, kQuadCtr, "quad"},
    {"full", 0.05, 0.02, -0.01, 0.01, 0.02, 0.8, 2.5, 1.3, 0, kAllCols, "maxi"},
    {"full relative", 0.2, 0.05, 0.03, -0.01, 0, 1.2, 1.2, 0.7, 1, kAllCols, "maxi"},
    {"squash only", 0, 0, 0, 0, 0, 1, 3.0, 0.6, 0, kGsOnly | 1u << kSqSlope | 1u << kSqFov, "maxi"},
    {"squash not solved", 0.04, 0, 0, 0, 0, 1, 2.2, 1.4, 0, kGsOnly | 1u << kQuad, "maxi"},
    {"negative eccentricity", 0.05, 0.03, 0.01, 0, 0, -0.5, kSqrt3, 1, 0, kAllCols, "maxi"},
    {"cubic solved at zero", 0.03, 0, 0, 0, 0, 0.9, kSqrt3, 1, 0, kGsOnly | 1u << kCube, "maxi"},
};

// Sets the model and the solved bits; gscl, sclrat and fovCol keep the fixture's defaults.
LensFixture FixtureFor(const ParmSet& s) {
    LensFixture lens;
    lens.model.distort = s.k2;
    lens.model.cubic = s.k3;
    lens.model.quartic = s.k4;
    lens.model.center = PoinT(s.cx, s.cy);
    lens.model.eccSq = s.e;
    lens.model.squashFocal = s.sq;
    lens.model.squashSlope = s.sf;
    lens.model.zoomDistort = s.relative;
    lens.solved = s.solved;
    return lens;
}

TEST(PartiaLensTest, AgreesWithTheLensEngineAndCentralDifferences) {
    for (const ParmSet& s : kSets) {
        LensFixture lens = FixtureFor(s);
        std::unique_ptr<PartiaLens> chosen = MakePartiaLens(lens.Inputs());
        ASSERT_TRUE(chosen) << s.name;
        EXPECT_EQ(KindOf(chosen.get()), s.kind) << s.name;
        CheckAgainstEngine(lens, *chosen, s.name + " (" + s.kind + ")");
        // The full evaluator covers every model, with every value solved.
        lens.solved = kAllCols;
        // Built directly, since the factory would pick a simpler class for some of these sets if
        // the columns allowed it. The earlier evaluator has been checked by now, so changing the
        // solved bits does not disturb it.
        MaxiPartiaLens full(lens.Inputs());
        CheckAgainstEngine(lens, full, s.name + " (full evaluator)");
    }
}

TEST(PartiaLensTest, FactoryFollowsTheValuesAndSolvedColumns) {
    struct Case {
        const char* name;
        // A case may edit the fixture's model or the inputs. Model edits belong in the fixture,
        // because the loop copies its model over the one in the inputs.
        std::function<void(LensFixture&, PartiaLensInputs&)> change;
        const char* kind;
    };
    const std::vector<Case> cases = {
        {"neutral, nothing solved", [](LensFixture&, PartiaLensInputs&) {}, "null"},
        {"focal solved only", [](LensFixture&, PartiaLensInputs& in) { in.gsCol = 0; }, "null"},
        {"centre solved", [](LensFixture&, PartiaLensInputs& in) { in.ctrCol = 4; }, "quad"},
        {"quadratic solved", [](LensFixture&, PartiaLensInputs& in) { in.quadCol = 1; }, "quad"},
        {"quadratic present", [](LensFixture& l, PartiaLensInputs&) { l.model.distort = 1e-9; }, "quad"},
        {"centre offset present", [](LensFixture& l, PartiaLensInputs&) { l.model.center.y = -1e-9; },
         "quad"},
        {"relative radius alone", [](LensFixture& l, PartiaLensInputs&) { l.model.zoomDistort = 1; }, "null"},
        {"squash slope 1.0000001", [](LensFixture& l, PartiaLensInputs&) { l.model.squashSlope = 1.0000001; },
         "maxi"},
        {"squash focal alone", [](LensFixture& l, PartiaLensInputs&) { l.model.squashFocal = 3; }, "null"},
        {"squash slope solved", [](LensFixture&, PartiaLensInputs& in) { in.sqslpCol = 7; }, "maxi"},
        {"squash focal solved", [](LensFixture&, PartiaLensInputs& in) { in.sqfovCol = 8; }, "maxi"},
        {"eccentricity present", [](LensFixture& l, PartiaLensInputs&) { l.model.eccSq = 0.999; }, "maxi"},
        {"eccentricity solved", [](LensFixture&, PartiaLensInputs& in) { in.eccCol = 6; }, "maxi"},
        {"cubic present", [](LensFixture& l, PartiaLensInputs&) { l.model.cubic = 0.01; }, "maxi"},
        {"cubic solved", [](LensFixture&, PartiaLensInputs& in) { in.cubeCol = 2; }, "maxi"},
        {"quartic present", [](LensFixture& l, PartiaLensInputs&) { l.model.quartic = -0.01; }, "maxi"},
        {"quartic solved", [](LensFixture&, PartiaLensInputs& in) { in.quartCol = 3; }, "maxi"},
        {"360-degree lens", [](LensFixture&, PartiaLensInputs& in) { in.isVR = 1; }, "none"},
        {"360-degree distorted lens",
         [](LensFixture& l, PartiaLensInputs& in) {
             // A cubic term alone selects "maxi", so this case shows that isVR takes precedence
             // over the distortion values.
             l.model.cubic = 0.1;
             in.isVR = 1;
         },
         "none"},
        {"advanced lens type", [](LensFixture&, PartiaLensInputs& in) { in.advLensType = 2; }, "none"},
        {"fisheye lens type", [](LensFixture&, PartiaLensInputs& in) { in.advLensType = 9; }, "none"},
    };
    for (const Case& c : cases) {
        LensFixture lens;
        PartiaLensInputs in = lens.Inputs();
        c.change(lens, in);
        // The inputs were taken before the change, so the edited model has to be copied in again
        // before the factory sees it.
        in.model = lens.model;
        std::unique_ptr<PartiaLens> pl = MakePartiaLens(in);
        EXPECT_EQ(KindOf(pl.get()), c.kind) << c.name;
        // The "none" cases yield a null pointer, which has no aspect values to compare.
        if (pl) {
            EXPECT_EQ(pl->aspect, lens.aspect);
            EXPECT_EQ(pl->aspect2, lens.aspect * lens.aspect);
        }
    }
}

TEST(PartiaLensTest, PointOnlyWritesNothingButThePoint) {
    for (const ParmSet& s : kSets) {
        LensFixture lens = FixtureFor(s);
        std::unique_ptr<PartiaLens> pl = MakePartiaLens(lens.Inputs());
        // Frame 1 is used because it has a zoom column, so an unwanted write to fov would show.
        Result full = Evaluate(*pl, 1, PoinT(0.3, -0.6));
        Result bare = Evaluate(*pl, 1, PoinT(0.3, -0.6), 1);
        // Exact equality: skipping the derivatives must not alter the point in its last bit.
        EXPECT_EQ(bare.out, full.out) << s.name;
        for (double v : bare.d[0]) EXPECT_EQ(v, kSentinel) << s.name;
        for (double v : bare.d[1]) EXPECT_EQ(v, kSentinel) << s.name;
        for (int c = 0; c < kNumCols; c++)
            EXPECT_TRUE(bare.row[0][c] == kSentinel && bare.row[1][c] == kSentinel);
        EXPECT_TRUE(bare.fov[0] == kSentinel && bare.fov[1] == kSentinel) << s.name;
    }
}

TEST(PartiaLensTest, ReadsTheFocalValuesLive) {
    // Index 5 is the "full" set, so reordering kSets changes what this test covers.
    LensFixture lens = FixtureFor(kSets[5]);
    std::unique_ptr<PartiaLens> pl = MakePartiaLens(lens.Inputs());
    Result before = Evaluate(*pl, 1, PoinT(0.5, 0.4));
    // Both values are assigned in place, which keeps the evaluator's pointers valid. The focal
    // value on frame 1 goes from 1.82 to 2.1 * 0.8 = 1.68 without rebuilding the evaluator.
    lens.gscl = 2.1;
    lens.sclrat[1] = 0.8;
    Result after = Evaluate(*pl, 1, PoinT(0.5, 0.4));
    EXPECT_NE(before.out, after.out);
    PoinT ref = EngineOut(lens.model, lens.aspect, 2.1 * 0.8, PoinT(0.5, 0.4) / (2.1 * 0.8));
    EXPECT_NEAR(after.out.x, ref.x, 1e-12);
    EXPECT_NEAR(after.out.y, ref.y, 1e-12);
    // The coefficients are a snapshot taken when the evaluator was built.
    EXPECT_EQ(pl->model.distort, kSets[5].k2);
}

}  // namespace
