// Every lens type against itself: removing what was applied gives the point
// back, and the analytic derivatives agree with central differences.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/lens/adv_lens_parms.h"
#include "engine/lens/lens_bounds.h"
#include "engine/lens/solver_lens_engine.h"
#include "testsupport/number_exchange.h"
#include "testsupport/testsupport.h"

namespace {

struct LensCase {
    const char* name;
    SolverLensModel model;
    double aspect;
    double c;  // focal factor
};

SolverLensModel Classic(double k2, double k3, double k4, double ecc, double slope, int zoom) {
    SolverLensModel m;
    m.distort = k2;
    m.cubic = k3;
    m.quartic = k4;
    m.eccSq = ecc * std::fabs(ecc);
    m.squashSlope = slope;
    m.squashFocal = 1.4;
    m.zoomDistort = zoom;
    m.center = PoinT(0.01, -0.015);
    return m;
}

SolverLensModel Advanced(int type, std::vector<double> parms) {
    SolverLensModel m;
    m.lensType = type;
    for (int k = 0; k < NumAdvLensSolveParm(type); k++) m.advParm[k] = NominalAdvLensParmValue(type, k);
    for (size_t k = 0; k < parms.size(); k++) m.advParm[k] = parms[k];
    return m;
}

std::vector<LensCase> Cases() {
    std::vector<LensCase> v;
    v.push_back({"classic cubic squash", Classic(0.05, 0.02, -0.01, 0.9, 1.1, 0), 1.5, 1.2});
    v.push_back({"classic negative eccentricity", Classic(-0.05, 0, 0.01, -0.7, 1, 0), 16.0 / 9, 2});
    v.push_back({"classic zoom relative", Classic(0.1, -0.03, 0.005, 1, 0.95, 1), 1.33, 0.8});
    for (int type : {2, 6}) {
        v.push_back(
            {"radial 4th", Advanced(type, {0.05, 0.01, -0.01, 0.02, 0.005, 0.003, 0.01, -0.02}), 1.5, 1});
        v.push_back(
            {"radial 4th barrel", Advanced(type, {-0.08, 0, 0.02, 0.01, -0.004, 0, -0.03, 0}), 16.0 / 9, 1});
        v.push_back(
            {"radial 4th decentred", Advanced(type, {0.12, -0.02, 0.015, -0.03, 0.01, 0.01, 0, 0.02}), 1, 1});
        v.push_back({"radial 4th strong", Advanced(type, {-0.25, 0.03, 0.02, 0.05, -0.01, 0, 0.01, -0.02}),
                     16.0 / 9, 1});
    }
    v.push_back({"radial squash", Advanced(4, {0.05, 0.02, -0.01, 0.9, 1.1, 0.01, -0.02}), 1.5, 1});
    v.push_back({"radial squash barrel", Advanced(4, {-0.05, 0, 0.01, 1.2, 0.9, 0, 0}), 16.0 / 9, 1});
    v.push_back({"radial squash cubic", Advanced(4, {0.1, -0.03, 0, 1, 1, -0.02, 0.01}), 1.33, 1});
    for (int type : {3, 7}) {
        v.push_back({"anamorphic",
                     Advanced(type, {0.04,   0.01,   0.005, 0.002, 0.001,  0.0005, 0.0002, 0.0001,
                                     0.0001, 0.03,   -0.01, 0.004, -0.002, 0.001,  0.0003, 0.0001,
                                     0,      0.0001, 0.01,  -0.01, 1.05,   0.97,   0.05}),
                     1.5, 1});
        v.push_back({"anamorphic barrel",
                     Advanced(type, {-0.06, 0.02, 0.01, 0, 0, 0, 0, 0, 0, -0.05, -0.015, 0.008,
                                     0,     0,    0,    0, 0, 0, 0, 0, 1, 1.1,   -0.1}),
                     16.0 / 9, 1});
        SolverLensModel squeezed = Advanced(type, {0.02, 0.005, 0, 0, 0, 0, 0,     0,    0,   0.01, 0,   0,
                                                   0,    0,     0, 0, 0, 0, -0.02, 0.01, 0.9, 1,    0.02});
        squeezed.advParm[23] = 2;
        v.push_back({"anamorphic squeezed", squeezed, 1.2, 1});
    }
    for (int type : {5, 8}) {
        v.push_back({"merged",
                     Advanced(type, {0.04, 0.01, 0.005, 0.002, 0.001, 0.0005, 0.0002, 0.0001, 0.0001, 0.01,
                                     -0.01, 1.05, 0.97, 0.03}),
                     1.5, 1});
        v.push_back({"merged barrel",
                     Advanced(type, {-0.06, 0.02, 0.01, 0, 0.002, 0, 0, 0, 0, 0, 0.02, 1, 1.1, -0.05}),
                     16.0 / 9, 1});
        SolverLensModel squeezed =
            Advanced(type, {0.02, 0.005, 0, 0, 0, 0, 0, 0, 0, -0.02, 0.01, 0.9, 1, 0.02});
        squeezed.advParm[23] = 1.33;
        v.push_back({"merged squeezed", squeezed, 1.2, 1});
    }
    for (int type : {9, 10, 11, 12}) {
        v.push_back({"fisheye rest", Advanced(type, {}), 1.5, 1.2});
        v.push_back(
            {"fisheye bent", Advanced(type, {0.05, -0.01, 0.002, 0, 1.2, 0.9, 0.01, -0.02}), 16.0 / 9, 1.5});
        v.push_back({"fisheye wide", Advanced(type, {-0.03, 0.01, 0, 0.001, 0.8, 1.1, 0, 0.01}), 1.33, 0.9});
    }
    return v;
}

std::string Label(const LensCase& k) {
    return std::string(k.name) + " type " + std::to_string(k.model.lensType);
}

TEST(LensModelsTest, RemoveUndoesApplyOverTheImage) {
    for (const LensCase& k : Cases()) {
        SolverLensEngine e(k.model, k.aspect);
        int defined = 0;
        for (int i = 0; i <= 20; i++) {
            for (int j = 0; j <= 20; j++) {
                PoinT p(-1 + i * 0.1, -1 + j * 0.1);
                int ok = 0, ok2 = 0;
                PoinT d = e.LensApply(p, k.c, &ok);
                if (!ok) continue;
                PoinT back = e.LensRemove(d, k.c, &ok2);
                if (!ok2) continue;
                defined++;
                EXPECT_NEAR(back.x, p.x, 1e-8) << Label(k) << " at " << p.x << ", " << p.y;
                EXPECT_NEAR(back.y, p.y, 1e-8) << Label(k) << " at " << p.x << ", " << p.y;
            }
        }
        EXPECT_GT(defined, 400) << Label(k);
    }
}

void ExpectRel(double analytic, double numeric, const std::string& what) {
    EXPECT_NEAR(analytic, numeric, 1e-6 * std::max(1.0, std::fabs(numeric))) << what;
}

TEST(LensModelsTest, DerivativesAgreeWithCentralDifferences) {
    const double h = 1e-5;
    for (const LensCase& k : Cases()) {
        if (k.model.lensType == 1) continue;  // the classic model has no Eval
        SolverLensEngine e(k.model, k.aspect);
        int n = NumAdvLensSolveParm(k.model.lensType);
        // The centre, where the fisheyes' direction factor is 0, and the corners.
        for (PoinT p : {PoinT(0.3, -0.4), PoinT(-0.7, 0.6), PoinT(0.05, 0.02), PoinT(0.8, 0.8), PoinT(0, 0),
                        PoinT(-1, -1), PoinT(1, -1), PoinT(1, 1)}) {
            double pd[4], pp[2 * 23];
            MStrident<2, 2> dPoint(pd, 2);
            Strident dParm(pp, 2, n, 23);
            PoinT out;
            e.Eval(0, p, out, k.c, dPoint, dParm);
            PoinT a = e.LensApply(p, k.c, nullptr);
            // The inverting types keep the iterate before the last (tiny) step.
            EXPECT_NEAR(out.x, a.x, 5e-8) << Label(k);
            EXPECT_NEAR(out.y, a.y, 5e-8) << Label(k);
            for (int j = 0; j < 2; j++) {
                PoinT step = j == 0 ? PoinT(h, 0) : PoinT(0, h);
                PoinT plus = e.LensApply(p + step, k.c, nullptr), minus = e.LensApply(p - step, k.c, nullptr);
                ExpectRel(dPoint(0, j), (plus.x - minus.x) / (2 * h),
                          Label(k) + " dPoint x" + std::to_string(j));
                ExpectRel(dPoint(1, j), (plus.y - minus.y) / (2 * h),
                          Label(k) + " dPoint y" + std::to_string(j));
            }
            for (int q = 0; q < n; q++) {
                SolverLensModel mp = k.model, mm = k.model;
                mp.advParm[q] += h;
                mm.advParm[q] -= h;
                SolverLensEngine ep(mp, k.aspect), em(mm, k.aspect);
                PoinT plus = ep.LensApply(p, k.c, nullptr), minus = em.LensApply(p, k.c, nullptr);
                ExpectRel(dParm(0, q), (plus.x - minus.x) / (2 * h),
                          Label(k) + " dParm x" + std::to_string(q));
                ExpectRel(dParm(1, q), (plus.y - minus.y) / (2 * h),
                          Label(k) + " dParm y" + std::to_string(q));
            }
        }
    }
}

TEST(LensModelsTest, RestValuesAreTheIdentity) {
    for (int type = 2; type <= 8; type++) {
        SolverLensEngine e(Advanced(type, {}), 1.5);
        EXPECT_EQ(e.undistorted, 1) << type;
        e.MUpdated();  // runs the model functions even so
        EXPECT_EQ(e.undistorted, 0);
        int ok = 0;
        PoinT p(0.4, -0.9);
        PoinT a = e.LensApply(p, 1, &ok);
        EXPECT_EQ(ok, 1);
        EXPECT_NEAR(a.x, p.x, 1e-15);
        EXPECT_NEAR(a.y, p.y, 1e-15);
        PoinT r = e.LensRemove(p, 1, &ok);
        EXPECT_EQ(ok, 1);
        EXPECT_NEAR(r.x, p.x, 1e-8);
        EXPECT_NEAR(r.y, p.y, 1e-8);
    }
}

TEST(LensModelsTest, CentreAndVerticalScaleAlone) {
    SolverLensEngine rad(Advanced(2, {0, 0, 0, 0, 0, 0, 0.1, 0}), 1.5);
    PoinT a = rad.LensApply(PoinT(0.2, 0.3), 1, nullptr);
    EXPECT_NEAR(a.x, 0.3, 1e-15);
    EXPECT_NEAR(a.y, 0.3, 1e-15);
    SolverLensEngine sq(Advanced(4, {0, 0, 0, 1, 2, 0, 0}), 1.5);
    PoinT s = sq.LensApply(PoinT(0.2, 0.3), 1, nullptr);
    EXPECT_NEAR(s.x, 0.2, 1e-15);
    EXPECT_NEAR(s.y, 0.15, 1e-15);
    PoinT r = sq.LensRemove(PoinT(0.2, 0.3), 1, nullptr);
    EXPECT_NEAR(r.y, 0.6, 1e-8);
}

// One polynomial read in opposite directions: without a centre, type 6
// applies what type 2 removes and removes what type 2 applies.
TEST(LensModelsTest, TypesTwoAndSixShareOnePolynomial) {
    std::vector<double> parms = {0.05, 0.01, -0.01, 0.02, 0.005, 0.003, 0, 0};
    SolverLensEngine plain(Advanced(2, parms), 1.5), std6(Advanced(6, parms), 1.5);
    for (PoinT p : {PoinT(0.3, 0.2), PoinT(-0.8, 0.9), PoinT(0, 0)}) {
        int ok1 = 0, ok2 = 0;
        PoinT a = plain.LensRemove(p, 1, &ok1), b = std6.LensApply(p, 1, &ok2);
        ASSERT_TRUE(ok1 && ok2);
        EXPECT_NEAR(a.x, b.x, 1e-12);
        EXPECT_NEAR(a.y, b.y, 1e-12);
        a = plain.LensApply(p, 1, &ok1);
        b = std6.LensRemove(p, 1, &ok2);
        EXPECT_NEAR(a.x, b.x, 1e-15);
        EXPECT_NEAR(a.y, b.y, 1e-15);
    }
}

// Rotation and squeeze alone are undone on the way out, and a horizontal
// scale halves the model's horizontal coordinate.
TEST(LensModelsTest, AnamorphicFrameSteps) {
    for (int type : {3, 5, 7, 8})
        for (int rotated = 0; rotated < 2; rotated++) {
            int base = type == 3 || type == 7 ? 18 : 9;
            SolverLensModel m = Advanced(type, {});
            if (rotated)
                m.advParm[base + 4] = 0.1;
            else
                m.advParm[23] = 2;
            SolverLensEngine e(m, 1.5);
            PoinT p(0.3, -0.6);
            int ok = 0;
            PoinT a = e.LensApply(p, 1, &ok);
            EXPECT_EQ(ok, 1) << type;
            EXPECT_NEAR(a.x, p.x, 1e-15) << type;
            EXPECT_NEAR(a.y, p.y, 1e-15) << type;
            PoinT r = e.LensRemove(p, 1, &ok);
            EXPECT_EQ(ok, 1) << type;
            EXPECT_NEAR(r.x, p.x, 1e-8) << type;
            EXPECT_NEAR(r.y, p.y, 1e-8) << type;
        }
    SolverLensModel m3 = Advanced(3, {}), m7 = Advanced(7, {});
    m3.advParm[20] = m7.advParm[20] = 2;
    SolverLensEngine e3(m3, 1.5), e7(m7, 1.5);
    EXPECT_NEAR(e3.LensApply(PoinT(0.4, 0.2), 1, nullptr).x, 0.2, 1e-15);
    EXPECT_NEAR(e7.LensRemove(PoinT(0.4, 0.2), 1, nullptr).x, 0.8, 1e-15);
    SolverLensEngine merged(Advanced(5, {-2}), 1.5);
    int ok = 1;
    merged.LensApply(PoinT(1, 1), 1, &ok);
    EXPECT_EQ(ok, 0);
}

TEST(LensModelsTest, StrongBarrelFoldsNearTheCorner) {
    SolverLensEngine e(Advanced(2, {-1}), 1.5);
    int ok = 1;
    e.LensApply(PoinT(0.95, 0.95), 1, &ok);
    EXPECT_EQ(ok, 0);
    e.LensApply(PoinT(0.1, 0.1), 1, &ok);
    EXPECT_EQ(ok, 1);
}

// Decentring and anamorphic terms can fold the image sideways near the
// corners while points still move outward: the polynomial's Jacobian turns
// over, and two points nearer and farther show the same image point. Every
// point the evaluating direction vouches for inside the frame must come
// back through the inverting one.
TEST(LensModelsTest, EvaluatingDirectionRefusesSidewaysFolds) {
    struct Case {
        const char* what;
        SolverLensModel model;
        double aspect;
    } cases[] = {
        {"radial 4th decentred", Advanced(2, {-0.3, 0, 0.05, 0, 0, 0.02}), 0.75},
        {"std radial 4th decentred", Advanced(6, {-0.15, 0.03, 0.05, -0.04, -0.05, 0.05}), 16.0 / 9},
        {"anamorphic", Advanced(3, {-0.2, -0.3, 0, 0, 0, 0, 0, 0, 0, -0.4, 0.1}), 0.75},
        {"std anamorphic squeezed", Advanced(7, {-0.2, -0.3, 0, 0, 0, 0, 0, 0, 0, -0.45, 0.1}), 0.75},
    };
    cases[3].model.advParm[23] = 1.2;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        SolverLensEngine e(k.model, k.aspect);
        const bool stdType = k.model.lensType >= 6;
        int vouched = 0;
        for (int i = -20; i <= 20; i++)
            for (int j = -20; j <= 20; j++) {
                const PoinT p(i / 20.0, j / 20.0);
                int ok = 0, back = 0;
                const PoinT o = stdType ? e.LensRemove(p, 1, &ok) : e.LensApply(p, 1, &ok);
                if (!ok) continue;
                vouched++;
                const PoinT q = stdType ? e.LensApply(o, 1, &back) : e.LensRemove(o, 1, &back);
                EXPECT_EQ(back, 1) << p.x << ", " << p.y;
                EXPECT_NEAR(q.x, p.x, 1e-6) << p.x << ", " << p.y;
                EXPECT_NEAR(q.y, p.y, 1e-6) << p.x << ", " << p.y;
            }
        // Only a rim at the corners has folded.
        EXPECT_GT(vouched, 1550);
    }
}

TEST(LensModelsTest, ClassicEvalWritesNothing) {
    SolverLensModel m = Classic(0.05, 0.02, 0, 1, 1, 0);
    SolverLensEngine e(m, 1.5);
    double pd[4] = {7, 7, 7, 7}, pp[2] = {7, 7};
    MStrident<2, 2> dPoint(pd, 2);
    Strident dParm(pp, 2, 1, 1);
    PoinT out(7, 7);
    e.Eval(0, PoinT(0.1, 0.2), out, 1, dPoint, dParm);
    EXPECT_EQ(out, PoinT(7, 7));
    EXPECT_EQ(pd[3], 7);
    EXPECT_EQ(pp[1], 7);
}

TEST(LensModelsTest, FisheyeProjections) {
    const double theta = 1.0471975511965976;  // 60 degrees
    // A ray along x at angle theta: pinhole x = c tan(theta).
    double c = 1.3, aspect = 1.5, d = std::sqrt(aspect * aspect + 1);
    SolverLensEngine equi(Advanced(10, {}), aspect), ortho(Advanced(12, {}), aspect);
    EXPECT_EQ(equi.undistorted, 0);  // a fisheye is never the identity
    int ok = 0;
    PoinT p(c * std::tan(theta), 0);
    PoinT q = equi.LensApply(p, c, &ok);
    EXPECT_EQ(ok, 1);
    EXPECT_NEAR(q.x * aspect / d, theta, 1e-14);
    PoinT back = equi.LensRemove(q, c, &ok);
    EXPECT_EQ(ok, 1);
    EXPECT_NEAR(back.x, p.x, 1e-12);
    EXPECT_NEAR(ortho.LensApply(p, c, nullptr).x * aspect / d, 0.8660254037844386, 1e-14);
    SolverLensEngine flat(Advanced(9, {0, 0, 0, 0, 1, 0}), aspect),
        noScale(Advanced(10, {0, 0, 0, 0, 0}), aspect);
    EXPECT_EQ(flat.LensApply(p, c, nullptr), PoinT());
    EXPECT_EQ(noScale.LensApply(p, c, nullptr), PoinT());
    PoinT centre = equi.LensRemove(PoinT(), c, &ok);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(centre, PoinT());
    EXPECT_DOUBLE_EQ(FisheyeToFL(9, 36, 0.5), 18);
    EXPECT_DOUBLE_EQ(FLtoFisheye(9, 36, 18), 0.5);
    EXPECT_DOUBLE_EQ(FisheyeToFL(10, 36, 0.5), 36);
    EXPECT_EQ(FisheyeToFL(2, 36, 0.5), 0);
    // Beyond the orthographic projection's domain the angle is NaN: refused.
    ortho.LensRemove(PoinT(1.2 * d / aspect, 0), c, &ok);
    EXPECT_EQ(ok, 0);
}

// The classic quadratic and quartic terms are a pinhole camera's k1 and k2
// when both axes are measured in half image heights.
TEST(LensModelsTest, ClassicRadialAgreesWithOpenCv) {
    if (!corvex::test::PythonHas({"cv2", "numpy"})) GTEST_SKIP() << "python3-opencv missing";
    const double aspect = 1.5, k1 = -0.12, k2 = 0.03;
    SolverLensModel m;
    m.distort = k1;
    m.quartic = k2;
    SolverLensEngine e(m, aspect);
    std::vector<double> xs, ys;
    for (int i = 0; i < 40; i++) {
        xs.push_back(corvex::test::Uniform(-1, 1));
        ys.push_back(corvex::test::Uniform(-1, 1));
    }
    std::string script = R"(
import sys
import numpy as np
import cv2
k1, k2, aspect = [float(v) for v in sys.argv[1:4]]
x, y = [np.array([float(v) for v in l.split()]) for l in sys.stdin.read().splitlines()]
# Undistorted engine point (x, y) is the ray (aspect x, y, 1) with focal 1.
obj = np.stack([aspect * x, y, np.ones_like(x)], axis=1).reshape(-1, 1, 3)
K = np.eye(3)
dist = np.array([k1, k2, 0.0, 0.0, 0.0])
img, _ = cv2.projectPoints(obj, np.zeros(3), np.zeros(3), K, dist)
img = img.reshape(-1, 2)
print(' '.join(repr(float(v)) for v in img[:, 0] / aspect))
print(' '.join(repr(float(v)) for v in img[:, 1]))
)";
    auto r = corvex::test::ParseNumbers(corvex::test::RunPython(
        script, {"-0.12", "0.03", "1.5"}, corvex::test::NumbersLine(xs) + corvex::test::NumbersLine(ys)));
    ASSERT_EQ(r.size(), 2 * xs.size());
    for (size_t i = 0; i < xs.size(); i++) {
        PoinT d = e.LensApply(PoinT(xs[i], ys[i]), 1, nullptr);
        EXPECT_NEAR(d.x, r[i], 1e-12);
        EXPECT_NEAR(d.y, r[xs.size() + i], 1e-12);
    }
}

// The radial 4th-order polynomial without its r^2-weighted decentring terms
// (U4 = V4 = 0) is a pinhole camera's k1, k2, p1, p2 in the model frame (the
// corners on the unit circle, y up): C2 = k1, C4 = k2, V2 = p1, U2 = p2. So
// type 2 applies what the peer's projectPoints gives and removes what its
// undistortPointsIter gives, and type 6 removes what projectPoints gives.
TEST(LensModelsTest, RadialFourthOrderAgreesWithOpenCvsTangentialModel) {
    if (!corvex::test::PythonHas({"cv2", "numpy"})) GTEST_SKIP() << "python3-opencv missing";
    const double aspect = 16.0 / 9, d = std::sqrt(aspect * aspect + 1);
    const std::vector<double> parms = {-0.12, 0.015, -0.02, 0.03, 0, 0};
    SolverLensEngine plain(Advanced(2, parms), aspect), std6(Advanced(6, parms), aspect);
    std::vector<double> xs, ys;  // model frame
    for (int i = 0; i < 60; i++) {
        xs.push_back(corvex::test::Uniform(-0.75, 0.75));
        ys.push_back(corvex::test::Uniform(-0.45, 0.45));
    }
    std::string script = R"(
import sys
import numpy as np
import cv2
dist = np.array([float(v) for v in sys.argv[1:5]] + [0.0])
x, y = [np.array([float(v) for v in l.split()]) for l in sys.stdin.read().splitlines()]
obj = np.stack([x, y, np.ones_like(x)], axis=1).reshape(-1, 1, 3)
img, _ = cv2.projectPoints(obj, np.zeros(3), np.zeros(3), np.eye(3), dist)
img = img.reshape(-1, 2)
crit = (cv2.TERM_CRITERIA_COUNT | cv2.TERM_CRITERIA_EPS, 200, 1e-15)
und = cv2.undistortPointsIter(np.stack([x, y], axis=1).reshape(-1, 1, 2), np.eye(3), dist, None, None, crit)
und = und.reshape(-1, 2)
for v in (img[:, 0], img[:, 1], und[:, 0], und[:, 1]):
    print(' '.join(repr(float(t)) for t in v))
)";
    // k1, k2, p1, p2
    auto r = corvex::test::ParseNumbers(
        corvex::test::RunPython(script, {"-0.12", "0.03", "-0.02", "0.015"},
                                corvex::test::NumbersLine(xs) + corvex::test::NumbersLine(ys)));
    const size_t n = xs.size();
    ASSERT_EQ(r.size(), 4 * n);
    auto engineOf = [&](double X, double Y) { return PoinT(X * d / aspect, -Y * d); };
    for (size_t i = 0; i < n; i++) {
        SCOPED_TRACE(i);
        const PoinT p = engineOf(xs[i], ys[i]), img = engineOf(r[i], r[n + i]),
                    und = engineOf(r[2 * n + i], r[3 * n + i]);
        int ok = 0;
        const PoinT a = plain.LensApply(p, 1, &ok);
        EXPECT_EQ(ok, 1);
        EXPECT_NEAR(a.x, img.x, 1e-12);
        EXPECT_NEAR(a.y, img.y, 1e-12);
        const PoinT b = std6.LensRemove(p, 1, &ok);
        EXPECT_EQ(ok, 1);
        EXPECT_NEAR(b.x, img.x, 1e-12);
        EXPECT_NEAR(b.y, img.y, 1e-12);
        const PoinT u = plain.LensRemove(p, 1, &ok);
        EXPECT_EQ(ok, 1);
        EXPECT_NEAR(u.x, und.x, 1e-9);
        EXPECT_NEAR(u.y, und.y, 1e-9);
    }
}

// A projection folds where its radius stops growing with the angle: the
// stereographic one's tangent turns negative past g = AngFac pi, the
// equisolid one's sine falls past g = AngFac pi, the orthographic one's past
// 90 degrees (reached when a negative C2 bends the angle out). A ray whose
// angle lands there shows on another ray's image point (on the opposite side
// for the stereographic, and past 2 AngFac pi on the same side again), so an apply that succeeds must come
// back through remove, and the folded rays are refused.
TEST(LensModelsTest, FisheyeApplyRefusesRaysPastTheProjectionsFold) {
    struct Case {
        const char* what;
        SolverLensModel model;
        double foldDeg;  // the ray angle of the fold
    } cases[] = {
        {"stereographic AngFac 0.4", Advanced(9, {0, 0, 0, 0, 1, 0.4}), 72},
        {"equisolid AngFac 0.4", Advanced(11, {0, 0, 0, 0, 1, 0.4}), 72},
        // Past 2 AngFac pi the tangent is positive again: still folded.
        {"stereographic AngFac 0.2", Advanced(9, {0, 0, 0, 0, 1, 0.2}), 36},
        {"equisolid AngFac 0.45 bent", Advanced(11, {-0.05, 0, 0, 0, 1.2, 0.45, 0.01, 0}), 72.9},
        // g - 0.1 g^3 reaches 90 degrees at a ray angle of 67.8 degrees.
        {"orthographic C2 -0.1", Advanced(12, {-0.1, 0, 0, 0, 1, 1}), 67.8},
    };
    const double aspect = 16.0 / 9, c = 0.2, deg = 0.017453292519943295;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        SolverLensEngine e(k.model, aspect);
        int refused = 0;
        for (double th = 1; th < 89.6; th += 0.5) {
            for (double az : {0.3, 2.0, 4.1}) {
                const double t = std::tan(th * deg);
                PoinT p(c * t * std::cos(az), -c * aspect * t * std::sin(az));
                int ok = 0, back = 0;
                PoinT q = e.LensApply(p, c, &ok);
                if (!ok) {
                    refused++;
                    continue;
                }
                // The angle's Newton steps stop at 1e-8 rad: 1e-7 in tan near 72 degrees.
                PoinT u = e.LensRemove(q, c, &back);
                ASSERT_EQ(back, 1) << th;
                ASSERT_NEAR(u.x, p.x, 1e-6 * (1 + std::fabs(p.x))) << th << " " << az;
                ASSERT_NEAR(u.y, p.y, 1e-6 * (1 + std::fabs(p.y))) << th << " " << az;
            }
        }
        // Every ray a degree past the fold is refused, none a degree before it.
        EXPECT_GE(refused, 3 * int((89.5 - k.foldDeg - 1) / 0.5)) << refused;
        EXPECT_LE(refused, 3 * int((89.5 - k.foldDeg + 1) / 0.5) + 3) << refused;
    }
}

// An angle polynomial that turns down and rises again shows one ray at two
// image radii: past its first turn the image angle gives a ray that the
// lens shows nearer the centre, so removal there must be refused, not
// vouched for with a ray that apply takes somewhere else.
TEST(LensModelsTest, FisheyeRemovalRefusesImagePointsPastTheAnglePolynomialsTurn) {
    struct Case {
        const char* what;
        SolverLensModel model;
        double turn;  // image angle g where g u(g^2) first stops rising
    } cases[] = {
        // theta' = 1 - 0.9 g^2 + 0.15 g^4: turns at 1.2137, rises again past 2.1277.
        {"equidistant", Advanced(10, {-0.3, 0.03, 0, 0, 2.6, 1, 0.01, -0.02}), 1.2137},
        // theta' = 1 - 1.8 g^2 + 0.75 g^4: turns at 0.9345, rises again past 1.2357.
        {"orthographic", Advanced(12, {-0.6, 0.15, 0, 0, 1, 1}), 0.9345},
    };
    const double aspect = 16.0 / 9, c = 0.8, d = std::sqrt(aspect * aspect + 1);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        SolverLensEngine e(k.model, aspect);
        const int type = k.model.lensType;
        const double scale = k.model.advParm[4];
        int vouched = 0, refused = 0;
        for (int i = -40; i <= 40; i++)
            for (int j = -40; j <= 40; j++) {
                const PoinT p(i / 40.0, j / 40.0);
                int ok = -1, back = -1;
                const PoinT u = e.LensRemove(p, c, &ok);
                // The image angle of p (model radius times Scale through the projection).
                const PoinT q = p - PoinT(k.model.advParm[6], k.model.advParm[7]);
                const double R = std::hypot(q.x * aspect / d, q.y / d) * scale;
                const double g = type == 10 ? R : std::asin(std::min(R, 1.0));
                if (!ok) {
                    refused++;
                    EXPECT_GT(g, k.turn - 1e-3) << p.x << ", " << p.y;
                    continue;
                }
                vouched++;
                EXPECT_LT(g, k.turn + 1e-3) << p.x << ", " << p.y;
                const PoinT a = e.LensApply(u, c, &back);
                EXPECT_EQ(back, 1) << p.x << ", " << p.y;
                EXPECT_NEAR(a.x, p.x, 1e-6) << p.x << ", " << p.y;
                EXPECT_NEAR(a.y, p.y, 1e-6) << p.x << ", " << p.y;
            }
        EXPECT_GT(vouched, 1000);
        EXPECT_GT(refused, 100);
    }
}

// The equidistant fisheye's angle polynomial is a pinhole fisheye's k1..k4
// with the roles of the two angles swapped: ours gives the ray's angle from
// the image angle g, theta = g (1 + C2 g^2 + C4 g^4 + C6 g^6 + C8 g^8), which
// is what the peer's distortPoints gives for a pinhole point at radius
// tan(g). So removing our lens from a fisheye point at model radius g (Scale
// 1, AngFac 1, no centre) lands at pinhole radius tan of the peer's distorted
// radius, and applying it to a pinhole point whose ray makes the angle theta
// lands at model radius atan of the peer's undistorted radius for theta.
TEST(LensModelsTest, EquidistantFisheyeAgreesWithOpenCv) {
    if (!corvex::test::PythonHas({"cv2", "numpy"})) GTEST_SKIP() << "python3-opencv missing";
    const double aspect = 16.0 / 9, c = 0.6, k[4] = {0.04, -0.012, 0.002, -0.0001};
    SolverLensEngine e(Advanced(10, {k[0], k[1], k[2], k[3], 1, 1, 0, 0}), aspect);
    std::vector<double> gx, gy;
    for (int i = 0; i < 40; i++) {
        double g = 0.02 + 1.3 * i / 39, az = corvex::test::Uniform(-3.14159, 3.14159);
        gx.push_back(g * std::cos(az));
        gy.push_back(g * std::sin(az));
    }
    std::string script = R"(
import sys
import numpy as np
import cv2
D = np.array([float(v) for v in sys.argv[1:5]])
x, y = [np.array([float(v) for v in l.split()]) for l in sys.stdin.read().splitlines()]
g = np.hypot(x, y)
pin = np.stack([x * np.tan(g) / g, y * np.tan(g) / g], axis=1).reshape(-1, 1, 2)
dist = cv2.fisheye.distortPoints(pin, np.eye(3), D).reshape(-1, 2)
theta = np.hypot(dist[:, 0], dist[:, 1])
# The ray at angle g back through the peer's undistortion: theta u(theta^2) = g.
crit = (cv2.TERM_CRITERIA_COUNT | cv2.TERM_CRITERIA_EPS, 100, 1e-15)
und = cv2.fisheye.undistortPoints(np.stack([x, y], axis=1).reshape(-1, 1, 2), np.eye(3), D, criteria=crit)
und = und.reshape(-1, 2)
print(' '.join(repr(float(v)) for v in theta))
print(' '.join(repr(float(v)) for v in np.arctan(np.hypot(und[:, 0], und[:, 1]))))
)";
    auto r = corvex::test::ParseNumbers(
        corvex::test::RunPython(script, {"0.04", "-0.012", "0.002", "-0.0001"},
                                corvex::test::NumbersLine(gx) + corvex::test::NumbersLine(gy)));
    ASSERT_EQ(r.size(), 2 * gx.size());
    const double d = std::sqrt(aspect * aspect + 1);
    for (size_t i = 0; i < gx.size(); i++) {
        SCOPED_TRACE(i);
        const double g = std::hypot(gx[i], gy[i]), theta = r[i], back = r[gx.size() + i];
        // The fisheye engine point at model point (gx, gy).
        PoinT f(gx[i] * d / aspect, -gy[i] * d);
        int ok = 0;
        PoinT pin = e.LensRemove(f, c, &ok);
        EXPECT_EQ(ok, 1);
        EXPECT_NEAR(std::hypot(pin.x / c, pin.y / (c * aspect)), std::tan(theta), 1e-10 * std::tan(theta));
        // The pinhole point whose ray makes the angle g, along the same direction.
        PoinT ray(gx[i] / g * std::tan(g) * c, -gy[i] / g * std::tan(g) * c * aspect);
        PoinT m = e.LensApply(ray, c, &ok);
        EXPECT_EQ(ok, 1);
        EXPECT_NEAR(std::hypot(m.x * aspect / d, m.y / d), back, 1e-9);
    }
}

TEST(LensModelsTest, BorderBoxes) {
    // The identity keeps the image: every corner is the first sample of an edge.
    SolverLensEngine id(SolverLensModel(), 1.5);
    DRect b = LensBorderBox(id, 1, nullptr, 1);
    EXPECT_EQ(b.left, -1);
    EXPECT_EQ(b.top, -1);
    EXPECT_EQ(b.right, 1);
    EXPECT_EQ(b.bottom, 1);
    // Pincushion pushes the border out; removing it pulls it in.
    SolverLensModel m;
    m.distort = 0.05;
    SolverLensEngine e(m, 2);
    DRect range = LensBorderBox(e, 1, nullptr, 0), domain = LensBorderBox(e, 1, nullptr, 1);
    EXPECT_NEAR(range.right, 1 + 0.05 * 5, 1e-12);  // corner at s = 4 + 1
    EXPECT_LT(domain.right, 1);
    // Nothing maps: the box keeps its starting corners.
    SolverLensModel none;
    none.lensType = 0;
    none.advParm[0] = 1;
    SolverLensEngine refuse(none, 1);
    refuse.MUpdated();
    DRect empty = LensBorderBox(refuse, 1, nullptr, 0);
    EXPECT_EQ(empty.left, 1e30);
    EXPECT_EQ(empty.right, -1e30);
}

}  // namespace
