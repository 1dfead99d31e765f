// Distortion maps: the manager's choice of form for a prepared frame, and
// every form's apply and remove.
#include "engine/lens/cali_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <typeinfo>

#include "engine/images/frame_desc.h"
#include "engine/lens/cali_manager.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/tracker_fixtures.h"

namespace {

constexpr double kRoundTripTol = 1e-6;  // normalised image units

// The selection tests need the fixture's app to build a FrameDesc. The CaliMapForms tests below
// construct their maps directly and so need no scene.
class CaliMapTest : public corvex::test::FreshSceneTest {};

// Holds one reference on a map for a scope.
struct MapRef {
    // Null is accepted here and in the destructor, so a test can wrap whatever the manager
    // returned before asserting on it. The reference is dropped even when an ASSERT leaves the
    // test early.
    explicit MapRef(CaliMap* m) : map(m) {
        if (map) map->AddRef();
    }
    ~MapRef() {
        if (map) map->Release();
    }
    CaliMap* map;
};

// The rows fix an order of precedence. A negative e wins over everything else; then a vs or e
// other than 1 gives the full form if a radial term is present and the vertical scale form if none
// is. With both at 1, k4 picks a quartic form, split by whether k3 is zero, then k3 picks the
// cubic, then k2 the quadratic. An e of exactly 0 still belongs to the full form.
TEST_F(CaliMapTest, ClassSelectionTable) {
    enum Want { kNull, kQuad, kCube, kQuartOnly, kQuart, kVScale, kNegEcc, kFull };
    struct Case {
        const char* what;
        // The neutral values are 0 for k2, k3 and k4 but 1 for vs and e, so a row that leaves vs
        // or e at 0 does not mean undistorted.
        double k2, k3, k4, vs, e;
        Want want;
    } cases[] = {
        {"nothing distorts", 0, 0, 0, 1, 1, kNull},
        {"quadratic", 0.1, 0, 0, 1, 1, kQuad},
        {"cubic", 0, 0.1, 0, 1, 1, kCube},
        {"quadratic and cubic", -0.05, 0.1, 0, 1, 1, kCube},
        {"quartic", 0.1, 0, 0.05, 1, 1, kQuartOnly},
        {"quartic alone", 0, 0, 0.05, 1, 1, kQuartOnly},
        {"quartic and cubic", 0.1, 0.02, 0.05, 1, 1, kQuart},
        {"vertical scale alone", 0, 0, 0, 1.1, 1, kVScale},
        {"eccentricity alone", 0, 0, 0, 1, 0.81, kVScale},
        {"vertical scale with quadratic", 0.1, 0, 0, 1.1, 1, kFull},
        {"eccentricity with cubic", 0, 0.1, 0, 1, 0.5, kFull},
        {"zero eccentricity", 0.1, 0, 0, 1, 0, kFull},
        {"negative eccentricity", 0.1, 0, 0, 1, -0.25, kNegEcc},
        {"negative eccentricity ignores the cubic", 0.1, 0.3, 0.02, 1.2, -0.25, kNegEcc},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrameDesc fd(*app, 0, 0, kFrameDescFull);
        // Type 1 makes the coefficients below count; the next test sets type 2, which bypasses
        // them.
        fd.lensType = 1;
        fd.distort = c.k2;
        fd.cubic = c.k3;
        fd.quartic = c.k4;
        fd.vScale = c.vs;
        fd.eccSquare = c.e;
        MapRef ref(CaliManager::GetCaliMap(fd, 0.8, 2.0));
        CaliMap* m = ref.map;
        ASSERT_NE(m, nullptr);
        switch (c.want) {
            case kNull:
                // Compared by address, not by type: an undistorted frame must get the manager's
                // one shared identity map.
                EXPECT_EQ(m, CaliManager::NullMap());
                break;
            case kQuad:
                // typeid on the dereferenced pointer compares the exact dynamic type, so a form
                // derived from the wanted one would not pass as it would with dynamic_cast.
                EXPECT_EQ(typeid(*m), typeid(QuadLensCali));
                break;
            case kCube:
                EXPECT_EQ(typeid(*m), typeid(CubeLensCali));
                break;
            case kQuartOnly:
                EXPECT_EQ(typeid(*m), typeid(QuartOnlyLensCali));
                break;
            case kQuart:
                EXPECT_EQ(typeid(*m), typeid(QuartLensCali));
                break;
            case kVScale:
                EXPECT_EQ(typeid(*m), typeid(VScaleLensCali));
                break;
            case kNegEcc:
                EXPECT_EQ(typeid(*m), typeid(NegEccLensCali));
                break;
            case kFull:
                EXPECT_EQ(typeid(*m), typeid(FullLensCali));
                break;
        }
        // The 2.0 asked for comes back as a limit of 2.1, leaving a margin past the requested
        // radius. The identity and vertical scale forms are exempt because they are built without
        // a limit.
        if (c.want != kNull && c.want != kVScale) {
            EXPECT_DOUBLE_EQ(m->radiusLimit, 2.1);
        }
    }
}

TEST_F(CaliMapTest, AdvancedLensAndPresetWinOverTheCoefficients) {
    FrameDesc fd(*app, 0, 0, kFrameDescFull);
    // The cubic and vertical scale set below would give the full form under type 1, so getting the
    // solver's map shows that the type is looked at first.
    fd.lensType = 2;
    fd.cubic = 0.1;
    fd.vScale = 1.1;
    {
        MapRef ref(CaliManager::GetCaliMap(fd, 0.8, 2.0));
        ASSERT_NE(ref.map, nullptr);
        EXPECT_EQ(typeid(*ref.map), typeid(SolverLensEngCali));
        // The 0.8 passed to the manager is a full angle in radians; its half, 0.4, gives the focal
        // scale.
        EXPECT_DOUBLE_EQ(static_cast<SolverLensEngCali*>(ref.map)->focalScale, 1 / std::tan(0.4));
    }
    TabLensCali* preset = new TabLensCali;
    // The test's own reference keeps the preset alive across the lookup, whose result is compared
    // without a MapRef.
    preset->AddRef();
    fd.lensMap = preset;
    fd.lensType = 1;
    EXPECT_EQ(CaliManager::GetCaliMap(fd, 0.8, 2.0), preset);
    // Detached before the release, so the descriptor does not keep a pointer to a map whose last
    // reference may be gone.
    fd.lensMap = nullptr;
    preset->Release();
}

// Each form's apply followed by its remove (and the other way round) comes
// back to the point inside the radius the map was built for.
TEST(CaliMapForms, ApplyAndRemoveRoundTripInsideTheLimit) {
    struct Form {
        const char* what;
        std::unique_ptr<CaliMap> map;
        double aspect;
        double radius;  // largest undistorted radius tried
    };
    // Radii stay below the limit the map was built with, as a table or a saturated inverse cannot
    // bring back points beyond its end.
    Form forms[] = {
        {"quadratic", std::make_unique<QuadLensCali>(2.1, 0.06), 16.0 / 9, 1.9},
        {"barrel quadratic", std::make_unique<QuadLensCali>(2.1, -0.04), 16.0 / 9, 1.9},
        {"cubic", std::make_unique<CubeLensCali>(2.1, 0.03, 0.02), 16.0 / 9, 1.9},
        {"barrel cubic", std::make_unique<CubeLensCali>(2.1, -0.03, 0.005), 16.0 / 9, 1.9},
        {"quartic only", std::make_unique<QuartOnlyLensCali>(2.1, -0.05, 0.004), 16.0 / 9, 1.9},
        {"quartic", std::make_unique<QuartLensCali>(1.5, 0.05, -0.02, 0.01), 4.0 / 3, 1.4},
        {"vertical scale", std::make_unique<VScaleLensCali>(1.08), 16.0 / 9, 1.9},
        {"full, vertical scale", std::make_unique<FullLensCali>(2.1, 0.05, 0.01, 0.002, 1.1, 1), 16.0 / 9, 1.7},
        {"full, eccentricity", std::make_unique<FullLensCali>(2.1, -0.04, 0, 0.003, 1, 0.7), 16.0 / 9, 1.7},
        {"negative eccentricity", std::make_unique<NegEccLensCali>(2.1, 0.05, 0.002, 1.05, -0.3), 16.0 / 9, 1.7},
    };
    for (Form& f : forms) {
        SCOPED_TRACE(f.what);
        double worst = 0;
        // A step of 0.125 is exact in binary, so the grid hits -1, 0 and 1 exactly: 17 by 17
        // points.
        for (double u = -1; u <= 1.0001; u += 0.125) {
            for (double v = -1; v <= 1.0001; v += 0.125) {
                PoinT p(u, v);
                // Radii are in half heights, hence x times the aspect. At 16:9 the corner lies at
                // about 2.04, so it is skipped even for a radius of 1.9.
                if (std::hypot(f.aspect * u, v) > f.radius) continue;
                // Starts at a value that is neither success nor failure, so a form that never
                // writes the flag is caught.
                int ok = -1;
                PoinT d = f.map->LensApply(p, f.aspect, &ok);
                ASSERT_EQ(ok, 1);
                PoinT back = f.map->LensRemove(d, f.aspect, &ok);
                ASSERT_EQ(ok, 1) << u << " " << v;
                worst = std::max(worst, std::max(std::fabs(back.x - p.x), std::fabs(back.y - p.y)));
            }
        }
        EXPECT_LT(worst, kRoundTripTol);
    }
}

TEST(CaliMapForms, IdentityAndVerticalScale) {
    NullLensCali null;
    VScaleLensCali vs(2);
    for (PoinT p : {PoinT(0, 0), PoinT(0.3, -0.7), PoinT(5, 9)}) {
        int ok = 0;
        PoinT q = null.LensApply(p, 1.7, &ok);
        EXPECT_EQ(ok, 1);
        EXPECT_EQ(q.x, p.x);
        EXPECT_EQ(q.y, p.y);
        ok = 0;
        q = null.LensRemove(p, 1.7, &ok);
        EXPECT_EQ(ok, 1);
        EXPECT_EQ(q.y, p.y);
        // A null flag pointer is allowed. Exact equality holds because halving a double loses
        // nothing here.
        q = vs.LensApply(p, 1.7, nullptr);
        EXPECT_EQ(q.x, p.x);
        EXPECT_EQ(q.y, p.y / 2);
    }
    double g = 0;
    // RadialRemove writes a ratio, undistorted over distorted radius, not a radius; the identity's
    // is 1.
    EXPECT_EQ(null.RadialRemove(3, &g), 1);
    EXPECT_EQ(g, 1);
}

TEST(CaliMapForms, QuadraticSaturatesAndReportsNewtonFailure) {
    QuadLensCali q(3, -0.1);
    // u (1 - 0.1 u^2) stops rising where 1 - 0.3 u^2 = 0, at u = 1.826. Its value there, reach, is
    // about 1.217, and no larger distorted radius has an inverse.
    EXPECT_DOUBLE_EQ(q.turnRadius, std::sqrt(10.0 / 3));
    const double rt = q.turnRadius, reach = rt * (1 - 0.1 * rt * rt);
    double g = 0;
    // From just below reach outwards the inverse is held at the turn radius and still counts as
    // success; the ratio times the distorted radius gives that radius back.
    EXPECT_EQ(q.RadialRemove(0.99 * reach, &g), 1);
    EXPECT_DOUBLE_EQ(g * 0.99 * reach, rt);
    EXPECT_EQ(q.RadialRemove(reach * 1.5, &g), 1);
    EXPECT_DOUBLE_EQ(g * reach * 1.5, rt);
    // Just under the saturation limit Newton still converges.
    EXPECT_EQ(q.RadialRemove(0.9 * reach, &g), 1);
    const double u = g * 0.9 * reach;
    EXPECT_NEAR(u * (1 - 0.1 * u * u), 0.9 * reach, 1e-10);

    // A strong pincushion far out needs more than 20 steps from u = r.
    QuadLensCali steep(3, 50);
    // The root is near u = 27, as 50 u^3 = 1e6. Far above it a Newton step only takes off about a
    // third, so coming down from 1e6 needs some 26 steps.
    EXPECT_EQ(steep.RadialRemove(1e6, &g), 0);
    EXPECT_GT(g, 0);
    EXPECT_EQ(steep.RadialRemove(0, &g), 1);
    EXPECT_EQ(g, 1);
}

TEST(CaliMapForms, TableRemoveAtTheEdges) {
    CubeLensCali c(2, 0.05, 0.01);
    double g = 0;
    EXPECT_EQ(c.RadialRemove(0, &g), 1);
    EXPECT_EQ(g, 1);
    g = 0;
    // A negative radius fails but still writes a usable ratio of 1; g is cleared first so that the
    // write shows.
    EXPECT_EQ(c.RadialRemove(-0.5, &g), 0);
    EXPECT_EQ(g, 1);

    // Limit 1 already reached at radius 1: 500 entries per unit, plus entry 0.
    CubeLensCali one(1, 0.1, 0.0);
    EXPECT_EQ(one.remove.Count(), 501);
    // No table passes 2001 entries, however far the walk goes.
    CubeLensCali far(9, -0.001, 0.00001);
    // 2000 steps of 1/500 end at radius 4, where the distorted radius is about 3.94, far short of
    // the limit 9: the cap ends this walk.
    EXPECT_EQ(far.remove.Count(), 2001);

    // A barrel that turns down before the limit ends its table at the turn:
    // r (1 - 0.2 r^2 ...) peaks near r = 1.29.
    CubeLensCali turn(2, -0.2, 0.001);
    const int n = turn.remove.Count();
    ASSERT_GT(n, 10);
    // A walk all the way to radius 2 would fill 2 * 500 + 1 = 1001 entries, so fewer proves it
    // stopped at the turn. The lower bound also keeps the index n - 1 below valid.
    ASSERT_LT(n, 1001);
    // The table's x holds distorted radii and y the undistorted ones. Past the last x the lookup
    // fails but hands out the last entry's ratio.
    const double last = turn.remove.x[size_t(n - 1)];
    EXPECT_LT(last, 2.0);
    EXPECT_EQ(turn.RadialRemove(last * 1.01, &g), 0);
    EXPECT_DOUBLE_EQ(g, turn.endRatio);
    EXPECT_DOUBLE_EQ(turn.endRatio, turn.remove.y[size_t(n - 1)] / last);
}

TEST(CaliMapForms, FullVerticalScaleHalvesY) {
    FullLensCali f(2.1, 0.1, 0, 0, 2, 1);
    PoinT q = f.LensApply(PoinT(0, 0.5), 1.5, nullptr);
    // The vertical scale comes before the radial term: y = 0.5 / 2 = 0.25, so s = 0.0625 and the
    // result is 0.2515625. Taking the radius from the unscaled y would give 0.25625.
    const double s = 0.25 * 0.25;
    EXPECT_DOUBLE_EQ(q.y, 0.25 * (1 + 0.1 * s));
    EXPECT_EQ(q.x, 0);
}

// Before its engine exists the wrapped model maps everything to the centre;
// preparing twice replaces the engine (the sanitizer build checks the first
// is freed).
TEST(CaliMapForms, SolverLensWrapperNeedsItsAspect) {
    SolverLensModel m;
    m.lensType = 2;
    m.advParm[0] = 0.05;
    SolverLensEngCali c(m, 1 / std::tan(0.4));
    // An arbitrary mark: without an engine the call must leave the flag untouched, which a preset
    // 0 or 1 could not show.
    int ok = 7;
    PoinT q = c.LensApply(PoinT(0.4, 0.3), 1.5, &ok);
    EXPECT_EQ(q.x, 0);
    EXPECT_EQ(q.y, 0);
    EXPECT_EQ(ok, 7);
    c.PrepareForAspect(1.5);
    // The calls that follow pass this second aspect, the one the engine was last prepared for.
    c.PrepareForAspect(16.0 / 9);
    q = c.LensApply(PoinT(0.4, 0.3), 16.0 / 9, &ok);
    EXPECT_EQ(ok, 1);
    PoinT back = c.LensRemove(q, 16.0 / 9, &ok);
    EXPECT_NEAR(back.x, 0.4, 1e-6);
    EXPECT_NEAR(back.y, 0.3, 1e-6);
}

}  // namespace
