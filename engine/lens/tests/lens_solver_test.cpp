// The lens calibration tool: script attributes, coordinates, the projection
// models and their inverses, the distortion polynomial's inversion against
// numpy, the output field-of-view searches, the map pixels and the preset
// it writes.
#include "engine/lens/lens_solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "engine/images/frame_desc.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/pixel_types.h"
#include "engine/lens/cali_manager.h"
#include "engine/lens/cali_map.h"
#include "engine/lens/image_map_cali.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/recording_log.h"
#include "testsupport/refused_reallocs.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

using corvex::test::PythonHas;
using corvex::test::ReadFile;
using corvex::test::RecordingLog;
using corvex::test::RunPython;
using corvex::test::TempDir;
using corvex::test::UserFolder;
using corvex::test::WriteFile;

namespace {

constexpr double kLsDeg = 0.017453292519943295;

// A tool whose figure of merit a test supplies.
class LsTool : public KvLensSolver {
public:
    using KvLensSolver::KvLensSolver;
    double RMSErr() override { return fom ? fom(*this) : 0; }
    std::function<double(KvLensSolver&)> fom;
};

class LensSolverTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        tool = std::make_unique<LsTool>(app, cam);
    }
    double Num(const char* name) {
        KvValue v;
        EXPECT_EQ(tool->Attr(name, v), 1) << name;
        return v.num;
    }
    int Set(const char* name, double v) {
        const KvValue val = KvValue::Number(v);
        return tool->SetAttr(name, &val);
    }
    int Call(const char* name, std::vector<KvValue> args, KvValue* out = nullptr) {
        KvValue r;
        const int res = tool->FunEval(name, args, r);
        if (out) *out = r;
        return res;
    }
    std::unique_ptr<LsTool> tool;
};

TEST_F(LensSolverTest, NewToolAttributesAndTheirConversions) {
    struct Row {
        const char* name;
        double value;
    };
    const Row rows[] = {{"outfov", 60},     {"outaspect", 1.7777777777777777},
                        {"maxoutfov", 160}, {"lensradius", 1},
                        {"anavsqz", 1},     {"anavradadj", 1},
                        {"padcomp", 1},     {"fixedadj", 1},
                        {"alpha", 1},       {"doLens", 1},
                        {"lenstype", 0},    {"distotype", 0}};
    for (const Row& r : rows) EXPECT_NEAR(Num(r.name), r.value, 1e-12) << r.name;
    KvValue m;
    ASSERT_EQ(tool->Attr("mesh", m), 1);
    EXPECT_EQ(m.kind, KvValue::kNone);
    KvValue none;
    EXPECT_EQ(tool->Attr("nosuch", none), 0);

    EXPECT_EQ(Set("anavradadj", -2), 1);
    EXPECT_DOUBLE_EQ(tool->anaVRadAdj, -4);
    EXPECT_DOUBLE_EQ(Num("anavradadj"), -2);
    EXPECT_EQ(Set("refFrame", 12.6), 1);
    EXPECT_EQ(tool->refFrame, 13);
    EXPECT_EQ(Set("outfov", 90), 1);
    EXPECT_NEAR(tool->outFocal, 1, 1e-15);
    EXPECT_EQ(Set("lenstype", 3), 0);

    // Points only where points belong; a number there changes nothing.
    EXPECT_EQ(Set("uvCenter", 0.5), 0);
    EXPECT_EQ(Set("outaim", 0.5), 0);
    const KvValue tilt = KvValue::Point({0.01, -0.02});
    EXPECT_EQ(tool->tiltFlag, 0);
    EXPECT_EQ(tool->SetAttr("tilt", &tilt), 1);
    EXPECT_EQ(tool->tiltFlag, 1);
    EXPECT_EQ(tool->SetAttr("lensfov", &tilt), 0);
    EXPECT_EQ(tool->SetAttr("lensfov", nullptr), 0);
}

TEST_F(LensSolverTest, NominalAndSourceCoordinatesAreInverses) {
    tool->lensCenter = {0.03, -0.05};
    for (int tilted = 0; tilted < 2; ++tilted) {
        tool->tiltFlag = tilted;
        tool->tilt = {0.04, -0.07};
        for (PoinT n : {PoinT(0, 0), PoinT(0.7, -0.3), PoinT(-0.9, 0.55)}) {
            const PoinT back = tool->Source2NominalUV(tool->Nominal2SourceUV(n));
            EXPECT_NEAR(back.x, n.x, 1e-14);
            EXPECT_NEAR(back.y, n.y, 1e-14);
        }
    }
}

TEST_F(LensSolverTest, WithoutAModelProjectingIsRefusedWithAMessage) {
    tool->SetLensType(9, 0);
    EXPECT_EQ(tool->Model(), nullptr);
    EXPECT_DOUBLE_EQ(Num("distotype"), 0);
    EXPECT_NE(std::string(tool->LastMessage()).find("not 1 to 7"), std::string::npos);
    for (const char* name :
         {"MaxInscribe", "MinBounding", "Quantum", "RezRat", "HPlate", "UpdateCenter", "RMSErr"}) {
        EXPECT_EQ(Call(name, {}), kKvRefused) << name;
        EXPECT_NE(std::string(tool->LastMessage()).find("no lens model"), std::string::npos) << name;
    }
    KvValue v;
    EXPECT_EQ(tool->Attr("trueFOV", v), 0);
    EXPECT_EQ(Call("SetLensType", {KvValue::Number(0), KvValue::Number(0)}), kKvRefused);
    EXPECT_EQ(Call("SetLensType", {KvValue::Number(1), KvValue::Number(0)}), kKvDone);
    EXPECT_EQ(Call("MaxInscribe", {}, &v), kKvDone);
    EXPECT_EQ(Call("MaxInscribe", {KvValue::Number(1)}), kKvUnknown);
}

TEST_F(LensSolverTest, CarefulAccumSumsInABalancedTree) {
    for (int n : {0, 1, 2, 3, 7, 8, 9, 100}) {
        std::vector<double> p(std::max(n, 1));
        double sum = 0;
        for (int i = 0; i < n; ++i) sum += (p[i] = i * 0.5 + 1);
        if (n == 0) p[0] = 0;
        KvLensSolver::CarefulAccum(p.data(), n);
        EXPECT_DOUBLE_EQ(p[0], n ? sum : 0) << n;
    }
}

// ---- Projection models ----

struct LsModelCase {
    int type;
    int disto;
    double fovDeg;
    double k2, k3, k4;
    double maxOffAxisDeg;
};

TEST_F(LensSolverTest, EveryModelsInverseUndoesItsProjection) {
    const LsModelCase cases[] = {
        {1, 0, 60, 0, 0, 0, 40},
        {1, 0x10, 70, -0.08, 0.01, 0.005, 40},
        {2, 0x10, 70, 0.05, 0, -0.01, 40},
        {3, 0x10, 65, -0.05, 0.01, 0.002, 35},
        {4, 0x10, 180, -0.05, 0.01, 0, 85},
        {5, 0x10, 170, 0.04, 0, 0, 80},
        {6, 0, 150, 0, 0, 0, 70},
        {7, 0x10, 200, -0.03, 0, 0.004, 95},
    };
    for (const LsModelCase& c : cases) {
        tool->lensFov = c.fovDeg * kLsDeg;
        tool->quadratic = c.k2;
        tool->cubic = c.k3;
        tool->quartic = c.k4;
        tool->SetLensType(c.type, c.disto);
        ASSERT_NE(tool->Model(), nullptr);
        for (double off = 0; off <= c.maxOffAxisDeg; off += c.maxOffAxisDeg / 7) {
            for (double az = 0.3; az < 6.28; az += 1.1) {
                const double th = off * kLsDeg;
                const Vector d{std::sin(th) * std::cos(az), std::sin(th) * std::sin(az), -std::cos(th)};
                int vis = 0;
                const PoinT uv = tool->Model()->NormtoUV(d, &vis);
                EXPECT_EQ(vis, 1) << c.type << " " << off;
                const Vector back = tool->Model()->UVtoNorm(uv);
                EXPECT_NEAR(Length(back - d), 0, 1e-9) << "type " << c.type << " off " << off << " az " << az;
            }
        }
        // And from the image side: UVtoNorm then NormtoUV.
        const PoinT p{0.31, -0.22};
        const PoinT again = tool->Model()->NormtoUV(tool->Model()->UVtoNorm(p), nullptr);
        EXPECT_NEAR(again.x, p.x, 1e-9) << c.type;
        EXPECT_NEAR(again.y, p.y, 1e-9) << c.type;
    }
}

TEST_F(LensSolverTest, FisheyeFamilyEdgesLandOnTheLensRadius) {
    tool->lensRadius = 1;
    tool->lensFov = 180 * kLsDeg;
    tool->SetLensType(4, 0);
    const PoinT edge = tool->Model()->NormtoUV({1, 0, 0}, nullptr);
    EXPECT_NEAR(edge.x, 1, 1e-12);
    EXPECT_NEAR(Length(tool->Model()->UVtoNorm({1, 0}) - Vector{1, 0, 0}), 0, 1e-12);
    tool->lensRadius = 0.8;
    tool->lensFov = 160 * kLsDeg;
    for (int type : {5, 6, 7}) {
        tool->SetLensType(type, 0);
        const double th = 80 * kLsDeg;
        const PoinT uv = tool->Model()->NormtoUV({std::sin(th), 0, -std::cos(th)}, nullptr);
        EXPECT_NEAR(uv.x, 0.8, 1e-12) << type;
    }
    // Orthographic beyond its circle: not normalised, z exactly -0.0.
    tool->SetLensType(6, 0);
    const Vector far = tool->Model()->UVtoNorm({0.95, 0});
    EXPECT_EQ(far.z, 0.0);
    EXPECT_TRUE(std::signbit(far.z));
    EXPECT_GT(Length(far), 1);
}

TEST_F(LensSolverTest, ModelRulesOnVisibilityBitsAndBounds) {
    tool->lensFov = 60 * kLsDeg;
    tool->SetLensType(1, 0);
    int vis = 1;
    tool->Model()->NormtoUV(Normalized(Vector{0.1, 0, 1}), &vis);
    EXPECT_EQ(vis, 0);
    // Without bit 0x10 the coefficients change nothing.
    const PoinT a = tool->Model()->NormtoUV(Normalized(Vector{0.3, 0.2, -1}), nullptr);
    tool->quadratic = 0.3;
    const PoinT b = tool->Model()->NormtoUV(Normalized(Vector{0.3, 0.2, -1}), nullptr);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    // Store raises the field of view to its bound, not the centre.
    tool->SetLensType(1, 0x01);
    KvLensModel* m = tool->Model();
    ASSERT_EQ(m->NVars(), 3);
    m->vars[0] = -1.5;
    m->vars[2] = 0.001;
    m->Store();
    EXPECT_DOUBLE_EQ(tool->lensCenter.x, -1.5);
    EXPECT_DOUBLE_EQ(tool->lensFov, 0.008726646259971648);
}

TEST_F(LensSolverTest, UpdateLensFindsTheMinimumOfTheFigureOfMerit) {
    tool->lensFov = 50 * kLsDeg;
    tool->fom = [](KvLensSolver& t) {
        const double e = t.lensFov - 0.9, q = t.quadratic + 0.07;
        return e * e + q * q;
    };
    tool->SetLensType(1, 0x30);
    tool->UpdateLens();
    EXPECT_NEAR(tool->lensFov, 0.9, 1e-5);
    EXPECT_NEAR(tool->quadratic, -0.07, 1e-5);
    EXPECT_GT(Num("iter"), 0);
    tool->fom = [](KvLensSolver& t) { return std::hypot(t.lensCenter.x - 0.1, t.lensCenter.y + 0.2); };
    tool->UpdateCenter();
    EXPECT_NEAR(tool->lensCenter.x, 0.1, 1e-4);
    EXPECT_NEAR(tool->lensCenter.y, -0.2, 1e-4);
}

// The optimiser's bounds only scale its search: a figure that keeps falling
// past them would take the lens along (a field of view past 140 degrees,
// where tan(L / 2) turns negative). Such a run, and values that are not
// finite, are refused with the value logged, the tool left as it was.
TEST_F(LensSolverTest, ValuesPastTheirBoundsOrNotFiniteAreRefused) {
    RecordingLog log;
    Loggia* saved = loggia;
    loggia = &log;
    struct Case {
        const char* what;
        std::function<double(KvLensSolver&)> fom;
        const char* call;
        const char* logged;
    } cases[] = {
        {"a field of view opening past 140 degrees",
         [](KvLensSolver& t) { return std::fabs(t.lensFov - 183 * kLsDeg); }, "UpdateLens",
         "past its bounds 0.5 to 140"},
        {"a quadratic past 2", [](KvLensSolver& t) { return std::fabs(t.quadratic - 5); }, "UpdateLens",
         "quadratic ended at"},
        {"a figure that is not finite", [](KvLensSolver&) { return double(NAN); }, "UpdateLens",
         "figure of merit ended at nan"},
        {"a centre past 1", [](KvLensSolver& t) { return std::fabs(t.lensCenter.x - 4); }, "UpdateCenter",
         "UpdateCenter: the lens centre ended at"},
        {"a tilt past 0.1", [](KvLensSolver& t) { return std::fabs(t.tilt.y + 1); }, "UpdateTilt",
         "UpdateTilt: the tilt ended at"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.shown.clear();
        tool->lensFov = 60 * kLsDeg;
        tool->quadratic = 0;
        tool->lensCenter = PoinT(0, 0);
        tool->tilt = PoinT(0, 0);
        tool->fom = c.fom;
        tool->SetLensType(1, 0x30);
        EXPECT_EQ(Call(c.call, {}), kKvRefused);
        EXPECT_TRUE(log.Shows(c.logged)) << (log.shown.empty() ? "nothing logged" : log.shown.back());
        EXPECT_TRUE(log.Shows("left as it was"));
        EXPECT_DOUBLE_EQ(tool->lensFov, 60 * kLsDeg);
        EXPECT_EQ(tool->quadratic, 0);
        EXPECT_EQ(tool->lensCenter.x, 0);
        EXPECT_EQ(tool->tilt.y, 0);
    }
    // Within its bounds the same figure is found as before.
    tool->fom = [](KvLensSolver& t) { return std::fabs(t.lensFov - 120 * kLsDeg); };
    tool->SetLensType(1, 0);
    EXPECT_EQ(Call("UpdateLens", {}), kKvDone);
    EXPECT_NEAR(tool->lensFov, 120 * kLsDeg, 1e-4);

    for (const char* name : {"quadratic", "lensfov", "outfov", "padcomp"})
        for (double bad : {double(NAN), double(INFINITY), -double(INFINITY)}) {
            SCOPED_TRACE(name);
            log.shown.clear();
            KvValue before;
            ASSERT_EQ(tool->Attr(name, before), 1);
            EXPECT_EQ(Set(name, bad), 0);
            EXPECT_EQ(Num(name), before.num);
            EXPECT_TRUE(log.Shows(std::string(name) + ": ")) << (log.shown.empty() ? "" : log.shown.back());
            EXPECT_TRUE(log.Shows("is not finite; not stored"));
        }
    const KvValue centre = KvValue::Point(PoinT(NAN, 0));
    EXPECT_EQ(tool->SetAttr("uvCenter", &centre), 0);
    EXPECT_EQ(tool->lensCenter.x, 0);
    loggia = saved;
}

// ---- Polynomial inversion ----

TEST_F(LensSolverTest, InversionTurnsOverAtTheLimitOfANegativeQuadratic) {
    tool->quadratic = -0.5;
    tool->lensFov = 60 * kLsDeg;
    tool->SetLensType(1, 0x10);
    KvLensModel* m = tool->Model();
    EXPECT_EQ(m->Limited(), 1);
    EXPECT_NEAR(m->LimitIn(), std::sqrt(2.0 / 3), 2e-6);
    EXPECT_NEAR(m->LimitOut(), std::sqrt(2.0 / 3) * (1 - 1.0 / 3), 1e-9);
    EXPECT_DOUBLE_EQ(m->InvertDistort(0.6), m->LimitIn());
    EXPECT_EQ(m->InvertDistort(0), 0);
    // Identity polynomial: the table is the grid and the inverse returns y.
    tool->quadratic = 0;
    tool->SetLensType(1, 0x10);
    const std::vector<double>& t = tool->Model()->InverseTable();
    ASSERT_GT(t.size(), 10u);
    for (size_t i = 0; i < t.size(); ++i) EXPECT_NEAR(t[i], i * 0.01, 1e-9);
    EXPECT_NEAR(tool->Model()->InvertDistort(1.234), 1.234, 1e-12);
    EXPECT_NEAR(tool->Model()->InvertDistort(7.5), 7.5, 1e-9);  // beyond the table
}

// A script may set a shot's aspect to 0; the inverse table then has no
// image radius to cover, and lookups still invert the polynomial.
TEST_F(LensSolverTest, InversionOnAShotWithoutAnAspect) {
    for (double aspect : {0.0, double(NAN)}) {
        SCOPED_TRACE(aspect);
        app->SetShotAspect(app->GetObjShot(cam), aspect);
        LsTool t(app, cam);
        for (double k2 : {0.1, -0.5}) {
            t.quadratic = k2;
            t.lensFov = 60 * kLsDeg;
            t.SetLensType(1, 0x10);
            KvLensModel* m = t.Model();
            for (double r : {0.0, 0.3, 0.7, 1.5}) {
                if (k2 < 0 && r > 0.8) continue;  // past the turning point
                EXPECT_NEAR(m->InvertDistort(m->Distort(r)), r, 1e-8) << k2 << " at " << r;
            }
        }
    }
}

TEST_F(LensSolverTest, InversionAgreesWithNumpyRoots) {
    if (!PythonHas({"numpy"})) GTEST_SKIP() << "python3-numpy missing";
    struct Coefs {
        double k2, k3, k4;
    };
    const Coefs sets[] = {{0.08, 0, 0}, {-0.12, 0.02, 0.004}, {0.03, -0.01, 0.002}, {-0.3, 0, 0.05}};
    std::ostringstream in;
    in.precision(17);
    std::vector<double> ours;
    for (const Coefs& c : sets) {
        tool->quadratic = c.k2;
        tool->cubic = c.k3;
        tool->quartic = c.k4;
        tool->SetLensType(1, 0x10);
        for (double y = 0.05; y < 2.2; y += 0.15) {
            const double lim = tool->Model()->Limited() ? tool->Model()->LimitOut() : 1e10;
            if (y >= lim) continue;
            in << c.k2 << " " << c.k3 << " " << c.k4 << " " << y << "\n";
            ours.push_back(tool->Model()->InvertDistort(y));
        }
    }
    // The smallest positive real root of k4 r^5 + k3 r^4 + k2 r^3 + r - y.
    const std::string out = RunPython(
        "import sys, numpy as np\n"
        "for line in sys.stdin:\n"
        "    k2, k3, k4, y = map(float, line.split())\n"
        "    r = np.roots([k4, k3, k2, 0.0, 1.0, -y])\n"
        "    r = [x.real for x in r if abs(x.imag) < 1e-9 and x.real > 0]\n"
        "    print(repr(min(r)))\n",
        {}, in.str());
    std::istringstream res(out);
    for (size_t i = 0; i < ours.size(); ++i) {
        double peer = -1;
        ASSERT_TRUE(res >> peer) << out;
        EXPECT_NEAR(ours[i], peer, 1e-9) << i;
    }
}

TEST_F(LensSolverTest, BracketedReturnsAnExactEndAtOnce) {
    tool->quadratic = 0.1;
    tool->SetLensType(1, 0x10);
    KvLensModel* m = tool->Model();
    double target = m->Distort(0.5), x = -1;
    EXPECT_EQ(m->Bracketed(m->Distort(0.2), &target, m->Distort(0.5), 0.2, &x, 0.5), 1);
    EXPECT_EQ(x, 0.5);
}

// ---- Output field of view ----

TEST_F(LensSolverTest, MaxInscribeOfAnIdentityLensIsItsFieldOfView) {
    tool->outAspect = tool->aspect;
    tool->lensFov = 50 * kLsDeg;
    tool->SetLensType(1, 0);
    const double f = tool->MaxInscribe(0.1 * kLsDeg);
    EXPECT_LE(f, tool->lensFov + 1e-12);
    EXPECT_NEAR(f, tool->lensFov, 2e-4 * kLsDeg);
    // A cap below what fits: one step past it.
    tool->maxOutFov = 10 * kLsDeg;
    EXPECT_NEAR(tool->MaxInscribe(0.1 * kLsDeg), 10.1 * kLsDeg, 1e-12);
    tool->maxOutFov = 160 * kLsDeg;
    // Re-aiming never narrows the frame, and a centred lens gains nothing.
    const double aimed = tool->MaxAimedInscribe();
    EXPECT_GE(aimed, f - 1e-12);
    // The shot's full-frame spline is bounded by the lens's own field of view.
    EXPECT_NEAR(tool->MinBounding(179 * kLsDeg), tool->lensFov, 2e-4 * kLsDeg);
}

// Past the fold of a barrel distortion the projection folds back inside the
// frame and marks the direction invisible (the maps leave such pixels
// empty): the widest frame that shows only source image ends where its
// corners reach the fold, for the linear model (fold of the polynomial's
// input), the inverse linear one (of its output) and the fisheye (of its
// input, an angle off the axis), aimed or not.
TEST_F(LensSolverTest, InscribedFrameEndsAtTheFoldOfTheDistortion) {
    app->SetShotAspect(app->GetObjShot(cam), 1.0);
    for (int type : {1, 2, 4}) {
        SCOPED_TRACE(type);
        tool = std::make_unique<LsTool>(app, cam);
        tool->outAspect = 1;
        tool->quadratic = -0.5;
        tool->lensFov = 60 * kLsDeg;
        tool->SetLensType(type, 0x10);
        KvLensModel* m = tool->Model();
        ASSERT_EQ(m->Limited(), 1);
        // The frame's corners lie at radius sqrt(2) tan(f/2) / tan(L/2), on
        // the fisheye at the angle atan(sqrt(2) tan(f/2)) over (L/2) / R.
        const double fold = type == 2 ? m->LimitOut() : m->LimitIn();
        const double widest =
            type == 4 ? 2 * std::atan(std::tan(fold * tool->lensFov / 2 / tool->lensRadius) / std::sqrt(2.0))
                      : 2 * std::atan(fold * std::tan(tool->lensFov / 2) / std::sqrt(2.0));
        const double f = tool->MaxInscribe(0.1 * kLsDeg);
        EXPECT_LE(f, widest + 1e-9);
        EXPECT_NEAR(f, widest, 2e-4 * kLsDeg);
        const double aimed = tool->MaxAimedInscribe();
        EXPECT_GE(aimed, f - 1e-12);
        EXPECT_LE(aimed, widest + 1e-3 * kLsDeg);
    }
}

// An active area that reaches past the largest radius a barrel lens shows
// holds points that are no direction's image: no output frame covers them,
// and the bounding searches say the test cannot be made rather than bound
// the fold's directions in their stead. A milder barrel is still bounded.
TEST_F(LensSolverTest, BoundingAnAreaPastTheFoldCannotBeDone) {
    for (double k2 : {-0.5, -0.05}) {
        SCOPED_TRACE(k2);
        tool = std::make_unique<LsTool>(app, cam);
        tool->outAspect = tool->aspect;
        tool->quadratic = k2;
        tool->lensFov = 60 * kLsDeg;
        tool->SetLensType(1, 0x10);
        ASSERT_EQ(tool->Model()->Limited(), 1);
        // The full-frame outline's corners lie at radius sqrt(1 + 1 / a^2).
        const double corner = std::sqrt(1 + 1 / (tool->aspect * tool->aspect));
        const bool past = tool->Model()->LimitOut() < corner;
        EXPECT_EQ(past, k2 == -0.5);
        const double plain = tool->MinBounding(179 * kLsDeg), aimed = tool->MinAimedBounding();
        if (past) {
            EXPECT_EQ(plain, -1);
            EXPECT_EQ(aimed, -1);
        } else {
            EXPECT_GT(plain, tool->lensFov);
            EXPECT_LT(plain, 179 * kLsDeg);
            EXPECT_GT(aimed, 0);
            EXPECT_LE(aimed, plain + 1e-12);
        }
    }
}

TEST_F(LensSolverTest, WithoutAnActiveAreaThereIsNothingToBound) {
    const ShInt shot = app->GetObjShot(cam);
    while (app->NSpline(shot) > 0) app->KillSpline(app->SplRef(shot, 0));
    tool = std::make_unique<LsTool>(app, cam);
    tool->outAspect = tool->aspect;
    tool->lensFov = 50 * kLsDeg;
    tool->SetLensType(1, 0);
    EXPECT_EQ(tool->MinBounding(179 * kLsDeg), -1);
    KvValue v;
    EXPECT_EQ(Call("MinBounding", {}, &v), kKvDone);
    EXPECT_DOUBLE_EQ(v.num, -57.29577951308232);
}

// An active area whose outline memory ran out for is no area to search:
// each field-of-view search is refused with a message, where with memory
// to spare it gives its field of view.
TEST_F(LensSolverTest, ASearchWithoutTheActiveAreasOutlineIsRefused) {
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "outline without memory" : "memory to spare");
        {
            std::unique_ptr<corvex::test::RefusedReallocs> shortOfMemory;
            if (refused) shortOfMemory = std::make_unique<corvex::test::RefusedReallocs>(1);
            tool = std::make_unique<LsTool>(app, cam);
        }
        tool->outAspect = tool->aspect;
        tool->lensFov = 50 * kLsDeg;
        tool->SetLensType(1, 0);
        for (const char* search : {"MaxInscribe", "MaxAimedInscribe", "MinBounding", "MinAimedBounding"}) {
            SCOPED_TRACE(search);
            KvValue v;
            if (!refused) {
                ASSERT_EQ(Call(search, {}, &v), kKvDone);
                EXPECT_GT(v.num, 1);
                continue;
            }
            EXPECT_EQ(Call(search, {}, &v), kKvRefused);
            EXPECT_EQ(std::string(tool->LastMessage()),
                      std::string(search) + ": out of memory for the active area's outline.");
        }
    }
}

// ---- Maps and mesh ----

TEST_F(LensSolverTest, AnIdentityLinearMapStoresPixelCentres) {
    tool->outAspect = tool->aspect;
    tool->lensFov = 60 * kLsDeg;
    tool->SetLensType(1, 0);
    const int W = 16, H = 9;
    ImgBuffer* img = MakeGenericFloatImgBuffer(W, H, 1.0f, nullptr, 1);
    img->SetAlphaMode(1);
    for (int dir = 0; dir < 2; ++dir) {
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                EXPECT_EQ(tool->SetLinMap(x, y, img, dir, W, H), 1);
                FPixel p;
                img->GetPix(x, y, 1, &p);
                EXPECT_NEAR(p.r, (x + 0.5) / W, 1e-6) << x << " " << y;
                EXPECT_NEAR(p.g, 1 - (y + 0.5) / H, 1e-6);
                EXPECT_EQ(p.b, 0);
            }
        }
    }
    // Out of range: white with alpha 0, unless kept.
    tool->lensFov = 40 * kLsDeg;
    tool->SetLensType(1, 0);
    unsigned char a = 255;
    FPixel p;
    tool->SetLinMap(0, 0, img, 0, W, H);
    img->GetPix(0, 0, 1, &p);
    img->GetAlpha(0, 0, 1, &a);
    EXPECT_EQ(p.r, 1);
    EXPECT_EQ(a, 0);
    tool->overRangeOK = 1;
    tool->SetLinMap(0, 0, img, 0, W, H);
    img->GetAlpha(0, 0, 1, &a);
    EXPECT_EQ(a, 255);
    img->OptRelease();
}

TEST_F(LensSolverTest, AFailedMapWriteIsReportedAndNotAnnounced) {
    tool->lensFov = 60 * kLsDeg;
    tool->SetLensType(1, 0);
    TempDir dir;
    const std::string bad = dir.file("map.unknownext");
    EXPECT_EQ(tool->SaveVRMap(bad.c_str(), 8, 4, 1, ""), 0);
    EXPECT_NE(std::string(tool->LastMessage()).find("could not be written"), std::string::npos);
    EXPECT_EQ(tool->SaveLinMap(bad.c_str(), 8, 4, 1, "", 24, 8, 4), 0);
    EXPECT_EQ(tool->SaveVRMap(bad.c_str(), 0, 4, 1, ""), 0);
    // Script paths are checked before anything is made.
    const std::vector<KvValue> args = {KvValue::Text((dir.path() + "/../x.bmp").c_str()), KvValue::Number(8),
                                       KvValue::Number(4), KvValue::Number(1), KvValue::Text("")};
    EXPECT_EQ(Call("SaveVRMap", args), kKvRefused);
    EXPECT_NE(std::string(tool->LastMessage()).find(".."), std::string::npos);
    EXPECT_EQ(Call("WriteLNI", {KvValue::Text("t"), KvValue::Text((dir.path() + "/none/x.lni").c_str())}),
              kKvRefused);
    EXPECT_EQ(Call("WriteLNI", {KvValue::Text("t"), KvValue::Text("")}), kKvRefused);
}

TEST_F(LensSolverTest, GridMeshGeometryAndItsSmallestGrid) {
    tool->lensFov = 60 * kLsDeg;
    tool->SetLensType(1, 0);
    EXPECT_EQ(tool->MakeGridMesh(1, 5), 0);
    EXPECT_NE(std::string(tool->LastMessage()).find("at least 2"), std::string::npos);
    tool->MakeGridMesh(3, 2);
    const GridMeshData& g = tool->lastGrid;
    ASSERT_EQ(g.vertices.size(), 6u);
    ASSERT_EQ(g.faces.size(), 4u);
    EXPECT_EQ(g.faces[0].p, 1);
    EXPECT_EQ(g.faces[0].q, 0);
    EXPECT_EQ(g.faces[0].r, 3);
    EXPECT_EQ(g.faces[1].p, 3);
    EXPECT_EQ(g.faces[1].q, 4);
    EXPECT_EQ(g.faces[1].r, 1);
    EXPECT_EQ(g.faces[0].flags, 3);
    EXPECT_NEAR(Length(g.vertices[0]), 1, 1e-12);
    EXPECT_NEAR(Length(g.normals[0] + g.vertices[0]), 0, 1e-15);
    EXPECT_DOUBLE_EQ(g.texCoords[5].x, 1);
    EXPECT_DOUBLE_EQ(g.texCoords[5].y, 0);
    Vector corner;
    tool->SourceUVToOutNormalVec({-1, -1}, corner);
    EXPECT_NEAR(Length(g.vertices[0] - corner), 0, 1e-15);
}

// ---- Presets ----

TEST_F(LensSolverTest, AWrittenPresetReadsBackThroughThePresetReader) {
    tool->outAspect = tool->aspect;
    tool->lensFov = 60 * kLsDeg;
    tool->outFov = 50 * kLsDeg;
    tool->outFocal = 1 / std::tan(tool->outFov / 2);
    tool->quadratic = 0.05;
    tool->SetLensType(1, 0x10);
    tool->fom = [](KvLensSolver&) { return 0.25; };
    TempDir dir;
    const std::string path = dir.file("cal.lni");
    ASSERT_EQ(Call("WriteLNI", {KvValue::Text("Cal lens"), KvValue::Text(path.c_str())}), kKvDone);
    const std::string text = ReadFile(path);
    EXPECT_NE(text.find("Cal lens"), std::string::npos);
    CaliMap* m = CaliManager::ReadXMLCaliMap(path.c_str());
    ASSERT_NE(m, nullptr);
    m->AddRef();
    EXPECT_STREQ(m->name, "Cal lens");
    // The curve: output radius rin (half output heights) to the source radius.
    const double A = tool->outAspect;
    for (double rin = 0.1; rin < 1.5; rin += 0.2) {
        const Vector d = Normalized(Vector{(rin / A) / tool->outFocal, 0, -1});
        PoinT q;
        tool->OutNormalVecToSourceUV(d, q);
        const double rout = std::hypot(q.x * tool->aspect, q.y);
        EXPECT_NEAR(rin * m->RadialApply(rin), rout, 1e-5) << rin;
    }
    m->Release();
    RString listed;
    if (cali_manager) {
        EXPECT_EQ(cali_manager->GetPresetFile("Cal lens", listed), 1);
    }
}

// A lens that folds within the output frame: the table stops at the fold,
// and the file reads back as the lens below it. The inverse linear model
// holds every direction past its fold at the fold's radius; written out,
// that flat tail gave a curve no rising spline passes through, and the
// reader refused a preset the writer had reported written.
TEST_F(LensSolverTest, APresetOfALensFoldingInTheFrameReadsBack) {
    const struct {
        int type;
        double quadratic;
    } lenses[] = {{2, -0.3}, {1, -0.3}, {2, -0.5}};
    TempDir dir;
    const std::string path = dir.file("fold.lni");
    for (const auto& l : lenses) {
        SCOPED_TRACE("type " + std::to_string(l.type) + " quadratic " + std::to_string(l.quadratic));
        tool->outAspect = tool->aspect;
        tool->lensFov = 60 * kLsDeg;
        tool->outFov = 100 * kLsDeg;
        tool->outFocal = 1 / std::tan(tool->outFov / 2);
        tool->quadratic = l.quadratic;
        tool->SetLensType(l.type, 0x10);
        ASSERT_EQ(Call("WriteLNI", {KvValue::Text("Fold"), KvValue::Text(path.c_str())}), kKvDone);
        CaliMap* m = CaliManager::ReadXMLCaliMap(path.c_str());
        ASSERT_NE(m, nullptr);
        m->AddRef();
        // The last sample written is the last direction the lens images.
        const std::string text = ReadFile(path);
        const size_t at = text.rfind("<sample rin=\"");
        ASSERT_NE(at, std::string::npos);
        const double last = std::strtod(text.c_str() + at + 13, nullptr);
        const double A = tool->outAspect;
        auto direction = [&](double rin) { return Normalized(Vector{(rin / A) / tool->outFocal, 0, -1}); };
        PoinT q;
        EXPECT_EQ(tool->OutNormalVecToSourceUV(direction(last), q), 1) << last;
        EXPECT_EQ(tool->OutNormalVecToSourceUV(direction(last + 0.005), q), 0) << last;
        for (double rin = 0.05; rin < last; rin += 0.05) {
            tool->OutNormalVecToSourceUV(direction(rin), q);
            EXPECT_NEAR(rin * m->RadialApply(rin), std::hypot(q.x * tool->aspect, q.y), 1e-4) << rin;
        }
        m->Release();
    }
}

// Shots name a preset inside the preset folders by its name there (a scene
// reopened elsewhere finds it again): a map written over it must reach them.
TEST_F(LensSolverTest, ARewrittenMapReachesAShotNamingItInThePresetFolder) {
    const std::string lenses = UserFolder() + "/Lenses";
    std::filesystem::create_directories(lenses);
    const std::string path = lenses + "/wide.tga";
    CaliManager* saved = cali_manager;
    cali_manager = new CaliManager;
    tool->outAspect = tool->aspect;
    tool->lensFov = 60 * kLsDeg;
    tool->outFov = 50 * kLsDeg;
    tool->SetLensType(1, 0x10);
    ASSERT_GT(tool->SaveLinMap(path.c_str(), 32, 18, 0, "", 24, 32, 18), 0);
    const RString name = CaliManager::PresetNameOf(path.c_str());
    ASSERT_STREQ(name, "wide.tga");
    {
        UndoSuspender quiet(app);
        app->SetShotPreLensName(0, name);
    }
    const PoinT at(0.6, 0.4);
    auto shotMapAt = [&] {
        FrameDesc fd(*app, 0, 0, kFrameDescFull);
        EXPECT_NE(fd.lensMap, nullptr);
        int ok = 0;
        return fd.lensMap ? fd.lensMap->LensApply(at, tool->aspect, &ok) : PoinT(0, 0);
    };
    const PoinT before = shotMapAt();

    tool->quadratic = 0.1;
    tool->SetLensType(1, 0x10);
    ASSERT_GT(tool->SaveLinMap(path.c_str(), 32, 18, 0, "", 24, 32, 18), 0);
    ImageMapCali file(path.c_str());
    ASSERT_EQ(file.IsLoaded(), 1);
    int ok = 0;
    const PoinT want = file.LensApply(at, tool->aspect, &ok);
    ASSERT_GT(std::hypot(want.x - before.x, want.y - before.y), 0.01);  // the two maps differ here
    const PoinT after = shotMapAt();
    EXPECT_DOUBLE_EQ(after.x, want.x);
    EXPECT_DOUBLE_EQ(after.y, want.y);
    delete cali_manager;
    cali_manager = saved;
}

// The table runs to twice the output frame's half diagonal in steps of
// 0.005: a script's output aspect of 1e9 asked for 4e11 samples.
TEST_F(LensSolverTest, AnOutputAspectPastAnyCameraWritesNoPreset) {
    tool->lensFov = 60 * kLsDeg;
    tool->SetLensType(1, 0);
    TempDir dir;
    const std::string path = dir.file("cal.lni");
    WriteFile(path, "the last good preset");
    for (double aspect : {1e9, 1e300, 2500.0}) {
        SCOPED_TRACE(aspect);
        ASSERT_EQ(Set("outaspect", aspect), 1);
        EXPECT_EQ(Call("WriteLNI", {KvValue::Text("Cal lens"), KvValue::Text(path.c_str())}), kKvRefused);
        EXPECT_NE(std::string(tool->LastMessage()).find("more than the 1000000 a preset may hold"),
                  std::string::npos)
            << tool->LastMessage();
        EXPECT_EQ(ReadFile(path), "the last good preset");
    }
    // A wide output is still written, and read back.
    ASSERT_EQ(Set("outaspect", 100), 1);
    ASSERT_EQ(Call("WriteLNI", {KvValue::Text("Cal lens"), KvValue::Text(path.c_str())}), kKvDone);
    CaliMap* m = CaliManager::ReadXMLCaliMap(path.c_str());
    ASSERT_NE(m, nullptr);
    m->AddRef();
    m->Release();
}

}  // namespace
