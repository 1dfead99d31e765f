// The solver's 360-degree pieces on a model of the shot kit's 360-degree walk:
// the bundle's equations against a finite-difference Jacobian of the tangent
// residuals (computed here from plain vector algebra), the errors and their
// units, the point estimate, the pose polish, the rotation fits, the
// single-frame pose and the runaway check.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "engine/platform/parallel_server.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/numerics/auto_cranker.h"
#include "engine/solver/numerics/cross_predict.h"
#include "engine/solver/numerics/estim_pnt.h"
#include "engine/solver/numerics/tests/numerics_fixtures.h"
#include "testsupport/shot_model.h"
#include "testsupport/testsupport.h"
#include "testsupport/vr_shot.h"

using namespace corvex::shotkit;

namespace {

// The tangent axes at a unit ray, by the rule of the 360-degree routines.
void VrtBasis(const Vector& m, Vector& e1, Vector& e2) {
    const Vector a = std::fabs(m.z) > 0.7 ? Vector(0, 1, 0) : Vector(0, 0, 1);
    e1 = Normalized(Cross(m, a));
    e2 = Normalized(Cross(m, e1));
}

Vector VrtV(const Matrix& m) { return Vector(m.data[0], m.data[1], m.data[2]); }

// R v for a 3 x 3 matrix stored by rows.
Vector VrtMul(const Matrix& R, const Vector& v) {
    return Vector(R(0, 0) * v.x + R(0, 1) * v.y + R(0, 2) * v.z,
                  R(1, 0) * v.x + R(1, 1) * v.y + R(1, 2) * v.z,
                  R(2, 0) * v.x + R(2, 1) * v.y + R(2, 2) * v.z);
}

Vector VrtCamPoint(const ObjTrace* o, int f, const PtTrace* t) {
    const Vector P = VrtV(t->pos);
    if (o->is_object == 1) return VrtMul(o->Rc[f], P) + VrtV(o->Pc[f]);
    return t->isFar ? VrtMul(o->Rc[f], P) : VrtMul(o->Rc[f], P - VrtV(o->Pc[f]));
}

double VrtAngle(const Matrix& A, const Matrix& B) {
    // Angle of A B' from its trace.
    double tr = 0;
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++) tr += A(i, k) * B(i, k);
    return std::acos(std::clamp((tr - 1) / 2, -1.0, 1.0));
}

class VRModelTest : public corvex::test::ShotModelTest {
protected:
    void TearDown() override { ShotModelTest::TearDown(); }

    // A model of the walk with every frame valid at the true poses (plus a
    // nudge of about `nudge` radians and world sizes) and every tracker at
    // its true place; far makes the first `far` trackers directions.
    Crank& Make(const VRShotOptions& vo, double nudge = 0, int far = 0) {
        crank.reset();
        phase.reset();
        std::string err;
        EXPECT_EQ(BuildVRShot(*app, vo, truth, &err), 1) << err;
        Crank& c = Remodel();
        o = c.object[truth.cameras[0].object];
        std::mt19937_64 rng(17);
        std::uniform_real_distribution<double> u(-1, 1);
        for (int f = 0; f < o->nframe; f++) {
            o->SetCamValid(f, 1);
            o->lens->SetLensValid(f, 1);
            o->SetPathFromTransform(f, truth.cameras[0].pose[o->realFrame[f]]);
            if (nudge == 0) continue;
            Matrix w(3, 1), dR(3, 3), R(3, 3);
            for (int k = 0; k < 3; k++) w.data[k] = nudge * u(rng);
            dR.FromXYZ(w);
            R.Mul(dR, o->Rc[f]);
            o->Rc[f] = R;
            for (int k = 0; k < 3; k++) o->Pc[f].data[k] += nudge * o->wld_scale * u(rng);
        }
        int i = 0;
        for (PtTrace* t : o->pt) {
            for (const TrackerTruth& tt : truth.trackers)
                if (tt.tracker == t->tk) SetV3(t->pos, tt.pos);
            t->valid = t->live_cnt > 0 ? 1 : 0;
            if (i++ < far) {
                // A direction from the path's middle, at the world size.
                const Vector mid = truth.cameras[0].pose[o->nframe / 2].Offset();
                SetV3(t->pos, Normalized(VrtV(t->pos) - mid) * o->wld_scale);
                t->isFar = 1;
            }
            if (nudge != 0)
                for (int k = 0; k < 3; k++) t->pos.data[k] += nudge * o->wld_scale * u(rng);
        }
        return c;
    }

    ObjTrace* o = nullptr;
};

// ---- The bundle's equations against finite differences ----

struct VrtDense {
    int nb = 0;
    std::vector<int> first;
    Matrix A, b;
};

VrtDense VrtAssemble(const Crank& c) {
    VrtDense d;
    for (int k = 0; k < c.nblk; k++) {
        d.first.push_back(d.nb);
        d.nb += c.blockSizes[k];
    }
    const int n = d.nb + c.tBcol;
    d.A.Dim(n, n);
    d.A.Zero();
    d.b.Dim(n, 1);
    d.b.Zero();
    for (int k = 0; k < c.nblk; k++) {
        const int f = d.first[k], m = c.blockSizes[k], p0 = c.blockPtStart[k];
        for (int i = 0; i < m; i++) {
            for (int j = 0; j < m; j++) d.A(f + i, f + j) = c.blockDiag[k](i, j);
            for (int j = 0; j < c.blockPtCoupling[k].cols; j++)
                d.A(f + i, d.nb + p0 + j) = d.A(d.nb + p0 + j, f + i) = c.blockPtCoupling[k](i, j);
            for (int j = 0; j < c.tLcol; j++)
                d.A(f + i, d.nb + c.colL + j) = d.A(d.nb + c.colL + j, f + i) = c.blockLCoupling[k](i, j);
            d.b.data[f + i] = c.blockRhs[k].data[i];
        }
    }
    for (int i = 0; i < c.tBcol; i++) {
        for (int j = 0; j < c.tBcol; j++) d.A(d.nb + i, d.nb + j) = c.reducedMatrix(i, j);
        d.b.data[d.nb + i] = c.reducedRhs.data[i];
    }
    return d;
}

void VrtFill(Crank& c) {
    c.ZeroBundle();
    if (Crank::PoolThreads() > 0)
        c.ParallelPartials();
    else
        c.AccumPartials();
}

// Weighted tangent residuals -w (e_k . p) / |p| of every observation.
std::vector<double> VrtResiduals(Crank& c) {
    std::vector<double> e;
    for (int k = 0; k < c.nobject; k++) {
        ObjTrace* o = c.object[k];
        if (!o || !o->active) continue;
        for (int f = 0; f < o->nframe; f++) {
            if (!o->camValid[f] || o->frameBlk[f] < 0) continue;
            for (PtTrace* t : o->pt) {
                const PtSample& s = t->samples[f];
                if (!t->valid || s.weight == 0) continue;
                const Vector m = EquirectRay(PoinT(s.x, s.y));
                Vector e1, e2;
                VrtBasis(m, e1, e2);
                const Vector p = Normalized(VrtCamPoint(o, f, t));
                const double w = s.weight * o->partialMultiplier;
                e.push_back(-w * Dot(e1, p));
                e.push_back(-w * Dot(e2, p));
            }
        }
    }
    return e;
}

class VRPartialsKind : public VRModelTest, public ::testing::WithParamInterface<int> {};

// 0: a moving camera with near and far trackers; 1: a tripod camera; 2: the
// same trace posed as an object (camera space R p + T). The angle form of
// the rotation variables is the flat partials' own and is tested there.
// 3: the moving camera holding one position over frames 1 and 2, which go to
// the hold's shared columns.
TEST_P(VRPartialsKind, EquationsEqualJtJOfAFiniteDifferenceJacobian) {
    corvex::test::PoolScope pool(0);
    VRShotOptions vo = VRWalkShot(4, 14, 0.5);
    Crank& c = Make(vo, 2e-3, GetParam() == 2 ? 0 : 3);
    if (GetParam() == 1) o->tripod = 1;
    if (GetParam() == 2) {
        o->is_object = 1;
        for (int f = 0; f < o->nframe; f++) {
            // Camera space R (P - C) = R P + T with T = -R C.
            const Vector C = VrtV(o->Pc[f]);
            SetV3(o->Pc[f], VrtMul(o->Rc[f], C) * -1.0);
        }
    }
    if (GetParam() == 3) {
        o->at_hold.assign(o->nframe, 0);
        o->holdCol.assign(o->nframe, -1);
        o->holdIdx.assign(o->nframe, -1);
        o->hold.push_back(new HoldTrace(o, 1, 3));
        o->nhold = 1;
        for (int f = 1; f < 3; f++) {
            o->at_hold[f] = 1;
            o->holdIdx[f] = 0;
        }
    }
    c.SetupBundle();
    o->partialMultiplier = 0.75;
    c.Save();
    ASSERT_GT(c.nblk, 0);
    if (GetParam() == 3) {
        ASSERT_GE(o->holdCol[1], 0);
        ASSERT_EQ(o->holdCol[2], o->holdCol[1]);
    }
    VrtFill(c);
    const VrtDense d = VrtAssemble(c);
    const int n = static_cast<int>(d.A.rows);
    const std::vector<double> e0 = VrtResiduals(c);
    const int m = static_cast<int>(e0.size());
    ASSERT_GT(m, 100);

    std::vector<std::function<void(double)>> vars(n);
    std::vector<int> unused;
    for (int k = 0; k < c.nblk; k++)
        for (const BlockMember& bm : c.blockMembers[k]) {
            ObjTrace* ob = c.object[bm.obj];
            const int f = bm.frame, at = d.first[k] + ob->frameCol[f];
            for (int a = 0; a < 3; a++) {
                vars[at + a] = [ob, f, a](double h) {
                    if (!ob->Rca.empty()) {
                        ob->Rca[f].data[a] += h;
                        RfromTPR(ob->Rc[f], ob->Rca[f], ob->is_object);
                        return;
                    }
                    Matrix w(3, 1), dR(3, 3), R(3, 3);
                    w.Zero();
                    w.data[a] = h;
                    dR.FromXYZ(w);
                    R.Mul(dR, ob->Rc[f]);
                    ob->Rc[f] = R;
                };
                const bool held = !ob->holdCol.empty() && ob->holdCol[f] >= 0;
                // A held frame's own position columns stay empty.
                if (held) unused.push_back(at + 3 + a);
                if (!ob->tripod && !held)
                    vars[at + 3 + a] = [ob, f, a](double h) { ob->Pc[f].data[a] += h * ob->wld_scale; };
            }
        }
    // A hold's columns move every frame it holds.
    for (int f = 0; f < o->nframe; f++)
        if (!o->holdCol.empty() && o->holdCol[f] >= 0)
            for (int a = 0; a < 3; a++) {
                auto prev = vars[d.nb + o->holdCol[f] + a];
                vars[d.nb + o->holdCol[f] + a] = [prev, this, f, a](double h) {
                    if (prev) prev(h);
                    o->Pc[f].data[a] += h * o->wld_scale;
                };
            }
    for (PtTrace* t : o->pt)
        if (t->pCol >= 0)
            for (int a = 0; a < 3; a++)
                vars[d.nb + t->pCol + a] = [t, this, a](double h) { t->pos.data[a] += h * o->wld_scale; };

    for (int j : unused) {
        for (int i = 0; i < n; i++) EXPECT_EQ(d.A(i, j), 0) << i << ", " << j;
        EXPECT_EQ(d.b.data[j], 0) << j;
        vars[j] = [](double) {};
    }
    Matrix J(m, n);
    const double h = 1e-6;
    for (int j = 0; j < n; j++) {
        ASSERT_TRUE(vars[j]) << "column " << j << " has no variable";
        vars[j](h);
        const std::vector<double> ep = VrtResiduals(c);
        c.Restore();
        vars[j](-h);
        const std::vector<double> em = VrtResiduals(c);
        c.Restore();
        for (int r = 0; r < m; r++) J(r, j) = -(ep[r] - em[r]) / (2 * h);
    }
    Matrix JtJ(n, n), g(n, 1), E(m, 1);
    for (int r = 0; r < m; r++) E.data[r] = e0[r];
    JtJ.TMul(J, J);
    g.TMul(J, E);
    double enorm = 0;
    for (double x : e0) enorm += x * x;
    enorm = std::sqrt(enorm);
    ASSERT_GT(enorm, 0);
    int bad = 0;
    for (int i = 0; i < n && bad < 10; i++) {
        if (std::find(unused.begin(), unused.end(), i) != unused.end()) continue;
        ASSERT_GT(JtJ(i, i), 0) << "column " << i << " is not observed";
        for (int j = 0; j < n; j++) {
            const double scale = std::sqrt(JtJ(i, i) * JtJ(j, j));
            if (std::fabs(d.A(i, j) - JtJ(i, j)) > 1e-6 * scale && bad++ < 10)
                ADD_FAILURE() << "N(" << i << ", " << j << ") = " << d.A(i, j) << ", JtJ " << JtJ(i, j);
        }
        if (std::fabs(d.b.data[i] - g.data[i]) > 1e-6 * std::sqrt(JtJ(i, i)) * enorm && bad++ < 10)
            ADD_FAILURE() << "b(" << i << ") = " << d.b.data[i] << ", J'r " << g.data[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Poses, VRPartialsKind, ::testing::Values(0, 1, 2, 3));

// ---- Rays, tangent axes and the start's figure ----

TEST(VRGeometry, RaysAxesAndTheStartsAngleError) {
    const Vector c = EquirectRay(PoinT(0, 0));
    EXPECT_NEAR(c.x, 0, 1e-15);
    EXPECT_NEAR(c.y, 0, 1e-15);
    EXPECT_EQ(c.z, -1);
    Vector e1, e2;
    VrtBasis(c, e1, e2);
    EXPECT_NEAR(Length(e1 - Vector(1, 0, 0)), 0, 1e-15);
    EXPECT_NEAR(Length(e2 - Vector(0, -1, 0)), 0, 1e-15);
    for (double x : {-1.0, 1.0}) {
        const double lat = 0.3;
        const Vector r = EquirectRay(PoinT(x, 2 * lat / M_PI));
        EXPECT_NEAR(Length(r - Vector(0, -std::sin(lat), std::cos(lat))), 0, 1e-12) << x;
    }
    // The kit's samples and the solver's rays agree both ways.
    for (const Vector& d : {Vector(0.3, -0.2, 0.9), Vector(-0.7, 0.1, -0.2), Vector(0.01, 0.99, 0.05)}) {
        const Vector m = EquirectRay(EquirectSample(d));
        EXPECT_NEAR(Length(m - Normalized(d)), 0, 1e-12);
    }
    // The start's error: 1 for anything not in front of the ray, even at 90
    // degrees or at the origin; otherwise the squared sine.
    const Vector m = Normalized(Vector(0.2, 0.7, -0.6));
    EXPECT_EQ(AutoCranker::VREval1(-m, m), 1.0);
    EXPECT_EQ(AutoCranker::VREval1(Vector(0, 0, 0), m), 1.0);
    EXPECT_EQ(AutoCranker::VREval1(Normalized(Cross(m, Vector(1, 0, 0))), m), 1.0);
    EXPECT_NEAR(AutoCranker::VREval1(m * 7, m), 0, 1e-30);
    Matrix w(3, 1), R(3, 3);
    w.data[0] = 0.01, w.data[1] = -0.02, w.data[2] = 0.005;
    R.FromXYZ(w);
    const Vector tilted(R(0, 0) * m.x + R(0, 1) * m.y + R(0, 2) * m.z,
                        R(1, 0) * m.x + R(1, 1) * m.y + R(1, 2) * m.z,
                        R(2, 0) * m.x + R(2, 1) * m.y + R(2, 2) * m.z);
    const double s = Length(Cross(tilted, m));
    EXPECT_NEAR(AutoCranker::VREval1(tilted * 3, m), s * s, 1e-15);
}

// The start's figure of the true two-frame configuration is the noise-free
// zero, and its points are the true ones in the first frame's axes.
TEST_F(VRModelTest, StartFigureOfTheTrueConfigurationIsZero) {
    Make(VRWalkShot(30, 20, 0));
    const Transform A = truth.cameras[0].pose[0], B = truth.cameras[0].pose[29];
    SolverLensModel model;
    AutoCranker ac(nullptr, nullptr, 0, 0, 29, model, 2.0);
    ac.isVR = 1;
    ac.dirFlag = 0;
    std::vector<Vector> local;
    for (const TrackerTruth& tt : truth.trackers) {
        ac.ptA.push_back(tt.observed[0]);
        ac.ptB.push_back(tt.observed[29]);
        ac.isFar.push_back(0);
        local.push_back(WorldToCamera(A, tt.pos, false));
    }
    // B's centre and axes in A's camera frame; the start travels a unit.
    const Vector T = WorldToCamera(A, B.Offset(), false);
    const double len = Length(T);
    AutoConfig cfg;
    cfg.el = std::asin(T.z / len);
    cfg.az = std::atan2(T.y, T.x);
    // B's camera space of an A-frame point X is (X - T) M.
    Transform M;
    for (int i = 0; i < 3; i++) {
        const Vector axis = WorldToCamera(A, B.Row(i), true);
        for (int j = 0; j < 3; j++) M.r[j][i] = axis[j];
    }
    Vector ang;
    M.ToZXY(ang);
    cfg.ang[0] = ang.x, cfg.ang[1] = ang.y, cfg.ang[2] = ang.z;
    EXPECT_LT(ac.Eval(&cfg, 0), 1e-6);
    for (size_t i = 0; i < local.size(); i++) EXPECT_LT(Length(ac.work[i] * len - local[i]), 1e-5 * len) << i;
    // A far tracker whose two rays are opposite scores 1 on each frame.
    AutoCranker one(nullptr, nullptr, 0, 0, 1, model, 2.0);
    one.isVR = 1;
    one.ptA.push_back(PoinT(0, 0));
    one.ptB.push_back(PoinT(1, 0));
    one.isFar.push_back(1);
    AutoConfig zero;
    EXPECT_NEAR(one.Eval(&zero, 0), std::sqrt(2.0), 1e-12);
}

// ---- Errors and their units ----

TEST_F(VRModelTest, ErrorsAreAnglesInTheirUnitsOnEveryPool) {
    Crank& c = Make(VRWalkShot(40, 30, 1.0), 1e-3);
    c.SetupBundle();
    o->partialMultiplier = 1;
    // Independent sums: the squared sine of each observation's angle.
    double E = 0, W = 0;
    std::vector<double> te(o->np, 0), tw(o->np, 0);
    for (int f = 0; f < o->nframe; f++) {
        double fe = 0, fw = 0;
        for (int j = 0; j < o->np; j++) {
            const PtTrace* t = o->pt[j];
            const PtSample& s = t->samples[f];
            if (!t->valid || s.weight == 0) continue;
            const Vector m = EquirectRay(PoinT(s.x, s.y));
            const double sn = Length(Cross(Normalized(VrtCamPoint(o, f, t)), m));
            const double w2 = static_cast<double>(s.weight) * s.weight;
            te[j] += w2 * sn * sn;
            tw[j] += w2;
            fe += w2 * sn * sn;
            fw += w2;
        }
        EXPECT_NEAR(c.RMSErr(o->camno >= 0 ? truth.cameras[0].object : 0, f, 0), std::sqrt(fe / fw), 1e-12);
        E += fe;
        W += fw;
    }
    const double width = o->lens->img_width;
    EXPECT_EQ(width, truth.cameras[0].width);
    std::vector<double> first;
    for (int threads : {0, 1, 8}) {
        SCOPED_TRACE(threads);
        corvex::test::PoolScope pool(threads);
        const double rms = c.NetRMS(0);
        EXPECT_NEAR(rms, std::sqrt(E / W), 1e-12);
        // The object's error in horizontal pixels: one radian along the
        // equator is width / (2 pi) pixels; a tracker's in sample units.
        EXPECT_NEAR(o->neterr, width * std::sqrt(E / W) / (2 * M_PI), 1e-9);
        std::vector<double> got{rms, o->neterr};
        for (int j = 0; j < o->np; j++) {
            EXPECT_NEAR(o->pt[j]->err, std::sqrt(te[j] / tw[j]) / M_PI, 1e-12) << j;
            got.push_back(o->pt[j]->err);
        }
        if (first.empty())
            first = got;
        else
            EXPECT_EQ(got, first);
    }
    // No weighted tracker on a frame: nothing measured.
    for (PtTrace* t : o->pt) t->samples[5].weight = 0;
    EXPECT_EQ(c.RMSErr(truth.cameras[0].object, 5, 0), 0);
}

// A tracker that the solution puts behind the camera, straight away from
// its ray, misses it by half a turn; the sine of that is 0, and such a
// point once fitted its rays as well as the true one: a bundle slid far
// trackers along the walk through the path and answered success 4.5 times
// its noise off. From 90 degrees on an observation counts a whole 1.
TEST_F(VRModelTest, AnObservationBehindTheCameraCountsAWholeMiss) {
    Crank& c = Make(VRWalkShot(20, 10, 0));
    c.SetupBundle();
    o->partialMultiplier = 1;
    const Pint cam = truth.cameras[0].object;
    const int f = 5;
    EXPECT_LT(c.RMSErr(cam, f, 0), 1e-6);
    PtTrace* t = o->pt[2];
    ASSERT_TRUE(t->valid && t->samples[f].weight != 0);
    double W = 0;
    for (const PtTrace* u : o->pt)
        if (u->valid) W += double(u->samples[f].weight) * u->samples[f].weight;
    const double w2 = double(t->samples[f].weight) * t->samples[f].weight;
    // Mirrored through the camera of frame f: exactly behind it there.
    const Vector eye = VrtV(o->Pc[f]);
    SetV3(t->pos, eye - (VrtV(t->pos) - eye));
    EXPECT_NEAR(c.RMSErr(cam, f, 0), std::sqrt(w2 / W), 1e-6);
    // Just short of a quarter turn off the ray it counts its sine, just past it 1.
    // The sample's ray in the world: R' m, as the camera maps P to R (P - T).
    const Vector m = EquirectRay(PoinT(t->samples[f].x, t->samples[f].y));
    const Matrix& R = o->Rc[f];
    const Vector ray(R(0, 0) * m.x + R(1, 0) * m.y + R(2, 0) * m.z,
                     R(0, 1) * m.x + R(1, 1) * m.y + R(2, 1) * m.z,
                     R(0, 2) * m.x + R(1, 2) * m.y + R(2, 2) * m.z);
    const Vector side = Normalized(Cross(ray, Vector(0.3, 1, 0.2)));
    for (double deg : {89.9, 90.1}) {
        const double a = deg * M_PI / 180;
        SetV3(t->pos, eye + (ray * std::cos(a) + side * std::sin(a)) * 10);
        const double s2 = deg < 90 ? std::sin(a) * std::sin(a) : 1;
        EXPECT_NEAR(c.RMSErr(cam, f, 0), std::sqrt(w2 * s2 / W), 1e-6) << deg;
    }
    // The net sums see the same miss on that frame.
    for (PtTrace* u : o->pt)
        for (int g = 0; g < o->nframe; g++)
            if (g != f) u->samples[g].weight = 0;
    SetV3(t->pos, eye - (ray * 10));
    c.NetRMS(0);
    EXPECT_NEAR(t->err, 1 / M_PI, 1e-9);
}

// ---- The point estimate ----

TEST_F(VRModelTest, PointEstimateTriangulatesAndRefusesWhatItShould) {
    Crank& c = Make(VRWalkShot(20, 12, 0));
    const int obj = truth.cameras[0].object;
    EstimPntCache cache;
    // Noise-free rays on true poses meet at the true point.
    for (int j = 0; j < o->np; j++) {
        PtTrace* t = o->pt[j];
        const Vector want = VrtV(t->pos);
        t->pos.Zero();
        t->valid = 0;
        ASSERT_EQ(c.EstimVRPnt(obj, j, &cache), 1) << j;
        // Samples are stored as floats: about 1e-7 of a turn.
        EXPECT_LT(Length(VrtV(t->pos) - want), 1e-6 * Length(want)) << j;
        EXPECT_EQ(t->valid, 1);
        EXPECT_EQ(t->sampleFrame, 0);
    }
    PtTrace* t = o->pt[0];
    const Vector keep = VrtV(t->pos);
    auto refused = [&](const char* why) {
        SetV3(t->pos, Vector(1, 2, 3));
        t->valid = 0;
        EXPECT_EQ(c.EstimVRPnt(obj, 0, &cache), 0) << why;
        EXPECT_EQ(VrtV(t->pos), Vector(1, 2, 3)) << why;
        EXPECT_EQ(t->valid, 0) << why;
    };
    // One usable frame is not enough; a second one is.
    for (int f = 1; f < o->nframe; f++) o->camValid[f] = 0;
    refused("one frame");
    o->camValid[7] = 1;
    EXPECT_EQ(c.EstimVRPnt(obj, 0, &cache), 1);
    EXPECT_LT(Length(VrtV(t->pos) - keep), 1e-5 * Length(keep));
    // Two frames from one place see the point along one line: the camera
    // centre comes out, behind the camera.
    o->Pc[7] = o->Pc[0];
    refused("one centre");
    // A point far beyond ten world sizes from the path is a runaway.
    c.Restore();
    for (int f = 0; f < o->nframe; f++) o->camValid[f] = 1;
    SetV3(o->pt[0]->pos, keep);
    t->disable = 1;
    refused("disabled");
    t->disable = 0;
    o->wld_scale = Length(keep - truth.cameras[0].pose[10].Offset()) / 11;
    refused("runaway");
    // A far tracker: the weighted mean of its world rays at the world size.
    t->isFar = 1;
    ASSERT_EQ(c.EstimVRPnt(obj, 0, &cache), 1);
    Vector sum(0, 0, 0);
    for (int f = 0; f < o->nframe; f++) {
        const PtSample& s = t->samples[f];
        Matrix m(EquirectRay(PoinT(s.x, s.y))), wr(3, 1);
        wr.TMul(o->Rc[f], m);
        sum = sum + VrtV(wr) * s.weight;
    }
    EXPECT_LT(Length(VrtV(t->pos) - Normalized(sum) * o->wld_scale), 1e-12 * o->wld_scale);
}

// ---- The pose polish and the rotation fits ----

TEST_F(VRModelTest, PolishBringsANudgedPoseBackToTheTruth) {
    Crank& c = Make(VRWalkShot(10, 30, 0));
    const int obj = truth.cameras[0].object;
    const Transform& T = truth.cameras[0].pose[4];
    Matrix R0(3, 3), P0(3, 1);
    R0.TRotationOf(T);
    P0.OffsetOf(T);
    auto nudge = [&]() {
        Matrix w(3, 1), dR(3, 3);
        w.data[0] = 0.02, w.data[1] = -0.03, w.data[2] = 0.01;
        dR.FromXYZ(w);
        o->Rc[4].Mul(dR, R0);
        o->Pc[4] = P0;
        o->Pc[4].data[0] += 0.3;
        o->Pc[4].data[2] -= 0.2;
    };
    nudge();
    ASSERT_EQ(c.Polish(obj, 4, 0), 1);
    EXPECT_LT(VrtAngle(o->Rc[4], R0), 1e-6);
    EXPECT_LT(Dist(o->Pc[4], P0), 1e-6 * o->wld_scale);
    EXPECT_LT(c.RMSErr(obj, 4, 0), 1e-6);

    // Held at a hold frame, only the rotation moves.
    nudge();
    o->at_hold.assign(o->nframe, 0);
    o->at_hold[4] = 1;
    const Matrix held = o->Pc[4];
    ASSERT_EQ(c.Polish(obj, 4, 0), 1);
    EXPECT_EQ(Dist(o->Pc[4], held), 0);
    o->at_hold.clear();

    // Too few trackers: three for a full pose, two for a rotation.
    PolishCache cache;
    int keep = 0;
    for (PtTrace* t : o->pt) t->valid = keep++ < 2 ? 1 : 0;
    EXPECT_EQ(c.PolishVRStep(1, obj, 4, &cache, 0), -1);
    o->tripod = 1;
    EXPECT_GE(c.PolishVRStep(1, obj, 4, &cache, 0), 0);
}

TEST_F(VRModelTest, RotationFitsOfFarTrackersAndOfTwoFramesRays) {
    // A nodal camera: every tracker a direction.
    VRShotOptions vo = VRWalkShot(12, 10, 0);
    vo.end = vo.start;
    vo.bob = 0;
    Crank& c = Make(vo);
    const int obj = truth.cameras[0].object;
    for (PtTrace* t : o->pt) {
        SetV3(t->pos, Normalized(VrtV(t->pos) - VrtV(o->Pc[0])) * 3.0);
        t->isFar = 1;
    }
    const Matrix want = o->Rc[6];
    o->Rc[6].Identity();
    ASSERT_EQ(c.VREstimTrip(obj, 6), 1);
    EXPECT_LT(VrtAngle(o->Rc[6], want), 1e-6);
    EXPECT_EQ(Length(o->Pc[6]), 0);
    int n = 0;
    for (PtTrace* t : o->pt) t->valid = n++ < 2 ? 1 : 0;
    EXPECT_EQ(c.VREstimTrip(obj, 6), 0);
    for (PtTrace* t : o->pt) t->valid = 1;

    // The rotation from frame 0's rays onto frame 11's fits exactly.
    CrossPredictCache cache;
    int count = -1;
    EXPECT_LT(c.VRCrossPredict(obj, 0, 11, &cache, count), 1e-6);
    EXPECT_EQ(count, 10);
    // Three common trackers: -4; none: -1.
    for (int j = 3; j < o->np; j++) o->pt[j]->samples[11].weight = 0;
    EXPECT_EQ(c.VRCrossPredict(obj, 0, 11, &cache, count), -4);
    EXPECT_EQ(count, 3);
    for (PtTrace* t : o->pt) t->samples[11].weight = 0;
    EXPECT_EQ(c.VRCrossPredict(obj, 0, 11, &cache, count), -1);
    EXPECT_EQ(count, 0);
}

// A moving camera's rays only fit a rotation approximately: the residual
// grows with the parallax.
TEST_F(VRModelTest, CrossPredictionGrowsWithTheBaseline) {
    Crank& c = Make(VRWalkShot(40, 40, 0));
    const int obj = truth.cameras[0].object;
    CrossPredictCache cache;
    int count = 0;
    const double near = c.VRCrossPredict(obj, 0, 2, &cache, count);
    const double far = c.VRCrossPredict(obj, 0, 39, &cache, count);
    EXPECT_GT(near, 0);
    EXPECT_GT(far, 5 * near);
}

// The rotation fit of two frames' rays against numpy: the least-squares map
// from one frame's rays to the other's (lstsq), its nearest rotation (SVD)
// and the residual over n - 3 degrees of freedom, in units of pi radians.
TEST_F(VRModelTest, CrossPredictionAgreesWithNumpy) {
    if (!corvex::test::PythonHas({"numpy"})) GTEST_SKIP() << "no numpy";
    Crank& c = Make(VRWalkShot(30, 25, 1.0));
    const int obj = truth.cameras[0].object;
    // A few trackers left out of one frame: the fit takes the common ones.
    for (int j = 0; j < 4; j++) o->pt[j]->samples[29].weight = 0;
    std::string input;
    int common = 0;
    Matrix A(o->np, 3), B(o->np, 3);
    for (PtTrace* t : o->pt) {
        if (t->samples[0].weight == 0 || t->samples[29].weight == 0) continue;
        const Vector a = EquirectRay(PoinT(t->samples[0].x, t->samples[0].y));
        const Vector b = EquirectRay(PoinT(t->samples[29].x, t->samples[29].y));
        A(common, 0) = a.x, A(common, 1) = a.y, A(common, 2) = a.z;
        B(common, 0) = b.x, B(common, 1) = b.y, B(common, 2) = b.z;
        common++;
    }
    A.DimDown(common, 3);
    B.DimDown(common, 3);
    const auto want = numerics_test::NumpyLines(
        "import sys, numpy as np\n"
        "v = [list(map(float, l.split())) for l in sys.stdin.read().split('\\n') if l.strip()]\n"
        "def mat(x):\n"
        "    return np.array(x[2:]).reshape(int(x[0]), int(x[1]))\n"
        "D, R = mat(v[0]), mat(v[1])\n"
        "M = np.linalg.lstsq(D, R, rcond=None)[0].T\n"
        "U, w, Vt = np.linalg.svd(M)\n"
        "Q = U @ Vt\n"
        "e = R - D @ Q.T\n"
        "print(repr(float(np.sqrt((e * e).sum() / (len(D) - 3)) / np.pi)))\n",
        numerics_test::MatrixLine(A) + numerics_test::MatrixLine(B));
    ASSERT_EQ(want.size(), 1u);
    CrossPredictCache cache;
    int count = 0;
    const double got = c.VRCrossPredict(obj, 0, 29, &cache, count);
    EXPECT_EQ(count, common);
    EXPECT_NEAR(got, want[0][0], 1e-12 + 1e-9 * want[0][0]);
    EXPECT_GT(got, 1e-4);
}

// ---- The single-frame pose ----

TEST_F(VRModelTest, SingleFramePoseFindsTheTruthAlikeOnEveryPool) {
    Crank& c = Make(VRWalkShot(8, 16, 0));
    const int obj = truth.cameras[0].object;
    const Matrix R0 = o->Rc[3], P0 = o->Pc[3];
    std::vector<double> first;
    // Pools only: 343 searches on one thread take seconds under the sanitizers.
    for (int threads : {3, 8}) {
        SCOPED_TRACE(threads);
        corvex::test::PoolScope pool(threads);
        o->Rc[3].Identity();
        o->Pc[3].Zero();
        ASSERT_EQ(c.VREstimChurch(obj, 3), 1);
        EXPECT_LT(VrtAngle(o->Rc[3], R0), 1e-4);
        EXPECT_LT(Dist(o->Pc[3], P0), 1e-3 * o->wld_scale);
        std::vector<double> got(o->Rc[3].data, o->Rc[3].data + 9);
        got.insert(got.end(), o->Pc[3].data, o->Pc[3].data + 3);
        if (first.empty())
            first = got;
        else
            EXPECT_EQ(got, first);
    }
    // Two near trackers are not enough, whatever the far ones.
    int n = 0;
    for (PtTrace* t : o->pt) {
        if (n >= 2) t->isFar = 1;
        n++;
    }
    o->Rc[3].Identity();
    EXPECT_EQ(c.VREstimChurch(obj, 3), 0);
    EXPECT_EQ(o->Rc[3](0, 0), 1);
}

// Far trackers are directions: the search takes them as given, not shifted
// by the centroid the near ones are centred on (exact rays then gave poses
// 1.5 degrees and half a unit off).
TEST_F(VRModelTest, SingleFramePoseTakesFarTrackersAsDirections) {
    corvex::test::PoolScope pool(8);
    for (int far : {2, 8}) {
        Crank& c = Make(VRWalkShot(8, 16, 0), 0, far);
        const int obj = truth.cameras[0].object;
        for (int f : {0, 6}) {
            SCOPED_TRACE(::testing::Message() << far << " far, frame " << f);
            const Matrix R0 = o->Rc[f], P0 = o->Pc[f];
            // Each far tracker's exact direction from this frame's camera.
            int k = 0;
            for (PtTrace* t : o->pt) {
                if (k++ >= far) break;
                for (const TrackerTruth& tt : truth.trackers)
                    if (tt.tracker == t->tk) SetV3(t->pos, Normalized(tt.pos - VrtV(P0)) * o->wld_scale);
            }
            o->Rc[f].Identity();
            o->Pc[f].Zero();
            ASSERT_EQ(c.VREstimChurch(obj, f), 1);
            EXPECT_LT(VrtAngle(o->Rc[f], R0), 1e-5);
            EXPECT_LT(Dist(o->Pc[f], P0), 1e-5 * o->wld_scale);
        }
    }
}

// ---- Runaways ----

TEST_F(VRModelTest, RunawayTrackersTurnFarOrAreDisabled) {
    Crank& c = Make(VRWalkShot(20, 10, 0));
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (int f = 0; f < o->nframe; f++)
        for (int i = 0; i < 3; i++) {
            lo[i] = std::min(lo[i], o->Pc[f].data[i]);
            hi[i] = std::max(hi[i], o->Pc[f].data[i]);
        }
    const Vector centre((lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2);
    for (PtTrace* t : o->pt) {
        t->sampleFrame = 0;
        t->golden = 0;
    }
    o->no_far_convert = 0;
    EXPECT_EQ(c.VRCatchRunaways(), 0);
    // Ten world sizes away (to rounding) is kept; a little beyond turns far.
    PtTrace* t = o->pt[1];
    const Vector dir = Normalized(VrtV(t->pos) - centre);
    SetV3(t->pos, centre + dir * (10 * (1 - 1e-12) * o->wld_scale));
    t->sampleFrame = -1;
    EXPECT_EQ(c.VRCatchRunaways(), 0);
    SetV3(t->pos, centre + dir * (10.01 * o->wld_scale));
    const float w0 = t->samples[3].weight;
    EXPECT_EQ(c.VRCatchRunaways(), 1);
    EXPECT_EQ(t->isFar, 1);
    EXPECT_LT(Length(VrtV(t->pos) - dir * o->wld_scale), 1e-12 * o->wld_scale);
    EXPECT_EQ(t->samples[3].weight, 0.25f * w0);
    // Mode 1 leaves it; modes 2 and 3 disable it.
    PtTrace* u = o->pt[2];
    SetV3(u->pos, centre + Vector(0, 0, 11 * o->wld_scale));
    u->sampleFrame = -1;
    o->no_far_convert = 1;
    EXPECT_EQ(c.VRCatchRunaways(), 0);
    o->no_far_convert = 2;
    EXPECT_EQ(c.VRCatchRunaways(), 1);
    EXPECT_EQ(u->valid, 0);
    EXPECT_EQ(u->disable, 1);
    // Behind the camera on its sample frame: disabled, golden or not.
    PtTrace* b = o->pt[3];
    b->golden = 1;
    const Vector eye = VrtV(o->Pc[0]);
    SetV3(b->pos, eye - (VrtV(b->pos) - eye));
    EXPECT_EQ(c.VRCatchRunaways(), 1);
    EXPECT_EQ(b->valid, 0);
    // In front on its sample frame and behind on later ones that see it:
    // disabled too; behind only where it has no samples, kept.
    // Slid along its ray of frame 0 until the last frame sees it behind.
    const int g = o->nframe - 1;
    auto facing = [&](const PtTrace* u, int f) {
        return Dot(VrtCamPoint(o, f, u), EquirectRay(PoinT(u->samples[f].x, u->samples[f].y)));
    };
    PtTrace* l = nullptr;
    for (int j = 5; j < o->np && !l; j++) {
        PtTrace* u = o->pt[j];
        if (!u->valid || u->samples[0].weight == 0 || u->samples[g].weight == 0) continue;
        const Vector eye0 = VrtV(o->Pc[0]), P = VrtV(u->pos), along = Normalized(P - eye0);
        for (double k = 1; k < 64 && !l; k += 1) {
            SetV3(u->pos, eye0 + along * (k * 0.05 * o->wld_scale));
            if (facing(u, g) < 0) l = u;
        }
        if (!l) SetV3(u->pos, P);
    }
    ASSERT_TRUE(l);
    l->sampleFrame = 0;
    ASSERT_GT(facing(l, 0), 0);
    const std::vector<PtSample> seen = l->samples;
    for (int f = 0; f < o->nframe; f++)
        if (facing(l, f) <= 0) l->samples[f].weight = 0;
    EXPECT_EQ(c.VRCatchRunaways(), 0);
    EXPECT_EQ(l->valid, 1);
    l->samples = seen;
    EXPECT_EQ(c.VRCatchRunaways(), 1);
    EXPECT_EQ(l->valid, 0);
    EXPECT_EQ(l->disable, 1);
    // A nodal camera's trackers are left alone however far.
    for (int f = 0; f < o->nframe; f++) o->Pc[f] = o->Pc[0];
    SetV3(o->pt[4]->pos, centre + Vector(0, 1e6, 0));
    o->pt[4]->sampleFrame = -1;
    EXPECT_EQ(c.VRCatchRunaways(), 0);
}

}  // namespace
