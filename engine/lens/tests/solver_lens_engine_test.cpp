#include "engine/lens/solver_lens_engine.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "engine/lens/adv_lens_parms.h"
#include "engine/lens/cali_map.h"

namespace {

TEST(SolverLensEngineTest, DefaultModelIsTheIdentity) {
    SolverLensModel m;
    SolverLensEngine e(m, 1.5);
    EXPECT_EQ(e.undistorted, 1);
    EXPECT_EQ(e.quadOnly, 1);
    EXPECT_EQ(e.plainQuad, 1);
    int ok = 0;
    EXPECT_EQ(e.LensApply(PoinT(0.3, -0.7), 2, &ok), PoinT(0.3, -0.7));
    EXPECT_EQ(ok, 1);
    // Eccentricity and squash field of view alone change nothing.
    m.eccSq = 0.25;
    m.squashFocal = 3;
    EXPECT_EQ(LensModelIsDistorted(m), 0);
}

TEST(SolverLensEngineTest, QuadraticLensAppliesAndRemoves) {
    SolverLensModel m;
    m.distort = 0.08;
    m.center = PoinT(0.01, -0.02);
    SolverLensEngine e(m, 16.0 / 9.0);
    EXPECT_EQ(e.undistorted, 0);
    EXPECT_EQ(e.quadOnly, 1);
    EXPECT_EQ(e.plainQuad, 0);
    PoinT p(0.4, -0.3);
    int ok = 0;
    PoinT d = e.LensApply(p, 1.2, &ok);
    double g = 1 + 0.08 * (16.0 / 9.0 * 16.0 / 9.0 * 0.16 + 0.09);
    EXPECT_NEAR(d.x, g * 0.4 + 0.01, 1e-15);
    EXPECT_NEAR(d.y, g * -0.3 - 0.02, 1e-15);
    EXPECT_EQ(ok, 1);
    PoinT back = e.LensRemove(d, 1.2, &ok);
    EXPECT_NEAR(back.x, p.x, 1e-10);
    EXPECT_NEAR(back.y, p.y, 1e-10);
    EXPECT_EQ(ok, 1);
}

TEST(SolverLensEngineTest, ZoomRelativeDistortionRoundTripsAtAnyFocalFactor) {
    SolverLensModel m;
    m.distort = 0.3;
    m.zoomDistort = 1;
    SolverLensEngine e(m, 1.0);
    for (double c : {0.5, 1.0, 3.0}) {
        PoinT d = e.LensApply(PoinT(0.2, 0.5), c, nullptr);
        PoinT back = e.LensRemove(d, c, nullptr);
        EXPECT_NEAR(back.x, 0.2, 1e-9) << c;
        EXPECT_NEAR(back.y, 0.5, 1e-9) << c;
    }
}

TEST(SolverLensEngineTest, NegativeLensBeyondItsFold) {
    SolverLensModel m;
    m.distort = -0.1;
    SolverLensEngine e(m, 1.0);
    int ok = 1;
    PoinT far(2, 0);  // 1 - 0.1 * 4 = 0.6 < 2/3
    PoinT out = e.LensApply(far, 1, &ok);
    EXPECT_EQ(ok, 0);
    EXPECT_NEAR(out.x, 1.2, 1e-15);
    double g = std::sqrt(-1 / (3 * -0.1));
    PoinT r = LensRemove(PoinT(3, 0), -0.1, 1.0);
    EXPECT_NEAR(r.x, g, 1e-12);
}

// Classic removal vouches only for points the lens shows: whatever it
// reports ok comes back through apply, and an image point past the largest
// radius the lens reaches (a barrel lens past its fold, on the main and the
// negative-eccentricity branch, also zoom-relative at a wide field of view)
// is refused: it would get another point. A lens whose radius only grows
// shows every point: none is refused, also where a zoom-relative one at a
// wide field of view reaches past the inverse table's end.
TEST(SolverLensEngineTest, ClassicRemovalVouchesOnlyForWhatApplyGivesBack) {
    struct Case {
        const char* name;
        double distort, cubic, quartic, eccSq;
        int zoom;
        double aspect, c;
    } const cases[] = {
        {"barrel past its fold", -0.3, 0.02, 0, 1, 0, 16.0 / 9.0, 1.5},
        {"negative eccentricity past its fold", -0.2, 0, 0.01, -0.25, 0, 1.5, 1.5},
        {"zoom-relative at 127 degrees", 0.1, 0.01, 0, 1, 1, 16.0 / 9.0, 0.5},
        {"zoom-relative at 147 degrees", 0.05, 0, 0.01, 0.9, 1, 1.5, 0.3},
        {"zoom-relative barrel at 127 degrees", -0.05, 0.005, 0, 1, 1, 16.0 / 9.0, 0.5},
        {"pincushion", 0.1, 0.02, 0.001, 0.9, 0, 16.0 / 9.0, 1.5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SolverLensModel m;
        m.distort = k.distort;
        m.cubic = k.cubic;
        m.quartic = k.quartic;
        m.eccSq = k.eccSq;
        m.zoomDistort = k.zoom;
        m.center = PoinT(0.01, -0.02);
        SolverLensEngine e(m, k.aspect);
        int vouched = 0, refused = 0;
        for (int i = -24; i <= 24; i++)
            for (int j = -24; j <= 24; j++) {
                const PoinT p(i / 20.0, j / 20.0);
                int ok = -1, back = -1;
                const PoinT u = e.LensRemove(p, k.c, &ok);
                if (!ok) {
                    refused++;
                    continue;
                }
                vouched++;
                const PoinT q = e.LensApply(u, k.c, &back);
                EXPECT_EQ(back, 1) << p.x << ", " << p.y;
                EXPECT_NEAR(q.x, p.x, 1e-7) << p.x << ", " << p.y;
                EXPECT_NEAR(q.y, p.y, 1e-7) << p.x << ", " << p.y;
            }
        EXPECT_GT(vouched, 200);
        if (k.distort > 0)
            EXPECT_EQ(refused, 0);
        else
            EXPECT_GT(refused, 0);
    }
}

// A zoom-relative lens divides the radius by the focal factor, so at a wide
// field of view its frame reaches far past the corner radius. A lens that
// folds only far out (coefficients of mixed sign) serves the whole frame
// there: apply vouches for every point and removal takes it back.
TEST(SolverLensEngineTest, ZoomRelativeLensServesItsFrameAtWideFieldsOfView) {
    struct Case {
        const char* name;
        double distort, cubic, quartic;
    } const cases[] = {
        {"cubic against quadratic, folds at 7.9", 0.1, -0.01, 0},
        {"quartic against quadratic, folds at 6", 0.05, 0, -0.001},
    };
    for (const Case& k : cases)
        for (double c : {1.0, 0.8, 0.5}) {  // 90, 103 and 127 degrees
            SCOPED_TRACE(std::string(k.name) + " at c " + std::to_string(c));
            SolverLensModel m;
            m.distort = k.distort;
            m.cubic = k.cubic;
            m.quartic = k.quartic;
            m.zoomDistort = 1;
            SolverLensEngine e(m, 16.0 / 9.0);
            int refused = 0;
            for (int i = -20; i <= 20; i++)
                for (int j = -20; j <= 20; j++) {
                    const PoinT p(i / 20.0, j / 20.0);
                    int ok = 0, back = 0;
                    const PoinT d = e.LensApply(p, c, &ok);
                    const PoinT u = e.LensRemove(d, c, &back);
                    if (!ok || !back) {
                        refused++;
                        continue;
                    }
                    EXPECT_NEAR(u.x, p.x, 1e-7) << p.x << ", " << p.y;
                    EXPECT_NEAR(u.y, p.y, 1e-7) << p.x << ", " << p.y;
                }
            EXPECT_EQ(refused, 0);
        }
}

// Every way a lens type without a model reaches an engine: the model's
// constructor, Build on an engine of another type, MUpdated after the type
// changed, and the calibration wrapper. The model is the default one, which
// a type-blind test would take for the identity.
TEST(SolverLensEngineTest, TypesWithoutAModelRefuseToMap) {
    for (int type : {0, 13, -1, 99, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(type);
        SolverLensModel m;
        m.lensType = type;
        EXPECT_EQ(LensModelIsDistorted(m), 1);
        SolverLensModel classic;
        classic.distort = 0.1;  // a model installed first must not leak through
        SolverLensEngine byCtor(m, 1.0), byBuild(classic, 1.0), byUpdate(classic, 1.0);
        byBuild.Build(m, 1.0);
        byUpdate.model.lensType = type;
        byUpdate.MUpdated();
        SolverLensEngCali cali(m, 1.0);
        EXPECT_EQ(cali.IsIdentity(1), 0);
        cali.PrepareForAspect(1.0);
        for (const SolverLensEngine* e : {&byCtor, &byBuild, &byUpdate, cali.engine}) {
            int ok = 1;
            EXPECT_EQ(e->LensApply(PoinT(0.1, 0.2), 1, &ok), PoinT(0.1, 0.2));
            EXPECT_EQ(ok, 0);
            ok = 1;
            EXPECT_EQ(e->LensRemove(PoinT(0.1, 0.2), 1, &ok), PoinT(0.1, 0.2));
            EXPECT_EQ(ok, 0);
        }
    }
    SolverLensModel fish;
    fish.lensType = 9;
    EXPECT_EQ(LensModelIsDistorted(fish), 1);
}

// A value the model reads that is NaN or infinite, or a result that is not
// finite, is never ok; a value the model does not read changes nothing.
TEST(SolverLensEngineTest, NonFiniteValuesAreNeverOk) {
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    auto advanced = [](int type) {
        SolverLensModel m;
        m.lensType = type;
        for (int k = 0; k < NumAdvLensSolveParm(type); k++) m.advParm[k] = NominalAdvLensParmValue(type, k);
        m.advParm[0] = 0.02;
        return m;
    };
    auto distorted = [] {
        SolverLensModel m;
        m.distort = 0.05;
        return m;
    };
    struct Case {
        const char* what;
        std::function<void(SolverLensModel&)> change;
        SolverLensModel base;
        double aspect = 1.5, c = 1.2;
        PoinT p{0.3, -0.4};
        int ok;
    };
    const Case cases[] = {
        {"classic distort",
         [=](SolverLensModel& m) { m.distort = nan; },
         SolverLensModel(),
         1.5,
         1.2,
         {0.3, -0.4},
         0},
        {"classic cubic", [=](SolverLensModel& m) { m.cubic = inf; }, distorted(), 1.5, 1.2, {0.3, -0.4}, 0},
        {"classic quartic",
         [=](SolverLensModel& m) { m.quartic = -inf; },
         distorted(),
         1.5,
         1.2,
         {0.3, -0.4},
         0},
        {"classic centre",
         [=](SolverLensModel& m) { m.center.y = nan; },
         SolverLensModel(),
         1.5,
         1.2,
         {0.3, -0.4},
         0},
        {"classic eccentricity",
         [=](SolverLensModel& m) { m.eccSq = nan; },
         distorted(),
         1.5,
         1.2,
         {0.3, -0.4},
         0},
        // Not read by an identity model, but a value that is not finite is never vouched for.
        {"identity eccentricity",
         [=](SolverLensModel& m) { m.eccSq = inf; },
         SolverLensModel(),
         1.5,
         1.2,
         {0.3, -0.4},
         0},
        {"classic squash slope",
         [=](SolverLensModel& m) { m.squashSlope = inf; },
         SolverLensModel(),
         1.5,
         1.2,
         {0.3, -0.4},
         0},
        {"classic squash in use",
         [=](SolverLensModel& m) { m.squashSlope = 0.9, m.squashFocal = inf; },
         SolverLensModel(),
         1.5,
         1.2,
         {0.3, -0.4},
         0},
        // A slope of 1 leaves the squash field of view unread.
        {"classic squash unused",
         [=](SolverLensModel& m) { m.squashFocal = inf; },
         distorted(),
         1.5,
         1.2,
         {0.3, -0.4},
         1},
        {"classic aspect", [](SolverLensModel&) {}, distorted(), nan, 1.2, {0.3, -0.4}, 0},
        // Set-up searches these lenses' fold radius; it must end.
        {"classic cubic not a number",
         [=](SolverLensModel& m) { m.cubic = nan; },
         distorted(),
         1.5,
         1.2,
         {0.3, -0.4},
         0},
        {"barrel quartic not a number",
         [=](SolverLensModel& m) { m.distort = -0.1, m.quartic = nan; },
         distorted(),
         1.5,
         1.2,
         {0.3, -0.4},
         0},
        {"unfolding barrel aspect",
         [](SolverLensModel& m) { m.distort = -0.1, m.cubic = 0.02; },
         distorted(),
         nan,
         1.2,
         {0.3, -0.4},
         0},
        {"classic point", [](SolverLensModel&) {}, distorted(), 1.5, 1.2, {nan, 0.1}, 0},
        {"identity point", [](SolverLensModel&) {}, SolverLensModel(), 1.5, 1.2, {0.1, inf}, 0},
        {"classic overflow", [](SolverLensModel&) {}, distorted(), 1.5, 1.2, {1e200, 1e200}, 0},
        {"radial 4th coefficient",
         [=](SolverLensModel& m) { m.advParm[1] = nan; },
         advanced(2),
         1.5,
         1.2,
         {0.3, -0.4},
         0},
        {"radial squash scale",
         [=](SolverLensModel& m) { m.advParm[4] = inf; },
         advanced(4),
         1.5,
         1.2,
         {0.3, -0.4},
         0},
        {"anamorphic squeeze",
         [=](SolverLensModel& m) { m.advParm[23] = nan; },
         advanced(3),
         1.5,
         1.2,
         {0.3, -0.4},
         0},
        // Only the anamorphic models read the squeeze.
        {"radial 4th squeeze",
         [=](SolverLensModel& m) { m.advParm[23] = nan; },
         advanced(6),
         1.5,
         1.2,
         {0.3, -0.4},
         1},
        {"merged rotation",
         [=](SolverLensModel& m) { m.advParm[13] = inf; },
         advanced(8),
         1.5,
         1.2,
         {0.3, -0.4},
         0},
        {"fisheye angle factor",
         [=](SolverLensModel& m) { m.advParm[5] = inf; },
         advanced(11),
         1.5,
         1.2,
         {0.3, -0.4},
         0},
        {"fisheye focal factor", [](SolverLensModel&) {}, advanced(10), 1.5, nan, {0.3, -0.4}, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        SolverLensModel m = k.base;
        k.change(m);
        SolverLensEngine e(m, k.aspect);
        int ok = -1;
        e.LensApply(k.p, k.c, &ok);
        EXPECT_EQ(ok, k.ok);
        ok = -1;
        e.LensRemove(k.p, k.c, &ok);
        EXPECT_EQ(ok, k.ok);
    }
}

}  // namespace
