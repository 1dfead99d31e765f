// The bundle's normal equations against a finite-difference Jacobian of the
// weighted image residuals, on a shot-kit scene: three cameras (a zoom, a
// fixed unknown lens with a solved rolling shutter, a full classic lens), a
// moving object and far trackers. Also the pool sizes, single observations,
// soft locks and coordinate constraints.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/lens/solver_lens_engine.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/numerics/tests/bundle_fixture.h"
#include "engine/solver/numerics/tests/numerics_fixtures.h"

using namespace corvex::shotkit;

namespace {

// Builds the synthetic shot the tests share. The seed is fixed, so every run sees the same
// trackers. The camera arcs start at -100, -85 and -70 degrees and sweep 12 each, so their angular
// ranges do not overlap. The lenses differ on purpose, so that zoom, fixed and distortion columns
// all get into one system.
ShotKitOptions Scene() {
    ShotKitOptions o;
    o.seed = 11;
    o.cameras.resize(3);
    for (int i = 0; i < 3; i++) {
        ShotCamera& c = o.cameras[i];
        c.last = 5;
        c.path.startDeg = -100 + 15 * i;
        c.path.sweepDeg = 12;
    }
    o.cameras[0].lens.lensMode = 2;
    o.cameras[0].lens.endFovDeg = 38;
    o.cameras[0].lens.distort = 0.03;
    o.cameras[1].lens.lensMode = 1;
    o.cameras[1].lens.center = PoinT(0.01, -0.02);
    o.cameras[2].lens.distort = -0.02;
    o.cameras[2].lens.cubic = 0.01;
    o.cameras[2].lens.eccentricity = 0.95;
    o.points.count = 20;
    o.points.halfSize = Vector(30, 30, 8);
    o.points.farCount = 2;
    MovingObject m;
    m.points = 8;
    o.objects.push_back(m);
    return o;
}

// The dense system [frame blocks | points | globals] of the equations.
struct Dense {
    // nb is the total size of the frame blocks and first[k] the offset of block k. Blocks of sizes
    // 6 and 7 give first = 0, 6 and nb = 13, and global column 4 then sits at dense index 17.
    int nb = 0;
    std::vector<int> first;
    Matrix A, b;
};

// Copies the solver's block storage into one full square matrix, so that tests can compare entries
// without knowing the layout. Call it only after the equations are complete: reducedMatrix is
// copied with both triangles as stored, so its mirroring must have been done.
Dense Assemble(const Crank& c) {
    Dense d;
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
        // p0 is the first point column this block's coupling covers. The coupling is stored from
        // that column on, so its column j belongs to global column p0 + j. The lens coupling
        // starts at colL in the same way.
        const int f = d.first[k], m = c.blockSizes[k], p0 = c.blockPtStart[k];
        for (int i = 0; i < m; i++) {
            // The block is read in full, not mirrored, so a block with only one triangle filled
            // shows up as asymmetric. The two couplings below are written to both triangles here
            // and are symmetric by construction.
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

// The equations of the present state, on the pool in force.
void Fill(Crank& c) {
    // The partial lenses must exist before the accumulation and are dropped after it. The pool
    // size in force when this is called picks the threaded or the serial path, so a test sets its
    // PoolScope first.
    c.ZeroBundle();
    for (int n = 0; n < c.nlens; n++)
        if (c.lens[n]->lensActive) c.lens[n]->MakePartiaLens();
    if (Crank::PoolThreads() > 0)
        c.ParallelPartials();
    else
        c.AccumPartials();
    for (int n = 0; n < c.nlens; n++) c.lens[n]->DropPartiaLens();
}

// Setup must run first in each test: it builds the model and the truth that Camera, One and Seen
// then use. Residuals and Variables form an independent check of the bundle, one giving the errors
// and the other the meaning of each column.
class NormalsTest : public bundle_test::BundleTest {
protected:
    // The scene's model with lens values to solve, the true poses, focal
    // values and points slightly disturbed, and the bundle laid out.
    // kind 2 poses the moving object in the world, 3 also by angles.
    Crank& Setup(int kind, const std::function<void(Crank&)>& before = nullptr) {
        // The order matters. The find flags, the object kind and whatever the before hook changes
        // have to be in place when SetupBundle assigns columns, and Save comes last so that
        // Restore returns to exactly the state the equations are built from.
        Crank& c = Make(Scene());
        for (size_t i = 0; i < truth.cameras.size(); i++) {
            LensTrace* L = c.object[truth.cameras[i].object]->lens;
            if (i == 0) L->find_quadratic = 1;
            if (i == 1) {
                L->find_center = 1;
                L->find_rolling = 1;
                // Away from 0, where every 1 / D of the shutter column is 1.
                L->rolling = 0.6;
            }
            if (i == 2) L->find_quadratic = L->find_cubic = L->find_eccentricity = 1;
        }
        for (const ObjectTruth& ot : truth.objects) {
            ObjTrace* o = c.object[ot.object];
            if (kind >= 2) {
                o->is_object = 2;
                // Residuals divides the object's and the camera's positions by the object's one
                // world size, while each nudge uses its own object's size. The two sizes have to
                // agree for the position columns of both to be in the same units.
                o->wld_scale = o->lens->camera->wld_scale;
            }
        }
        LoadTruth(c);
        // Kind 3 keeps the object's rotation as tilt, pan and roll angles.
        for (const ObjectTruth& ot : truth.objects) {
            ObjTrace* o = c.object[ot.object];
            if (kind != 3) continue;
            // A non-empty Rca is what makes Variables nudge angles instead of turning the matrix.
            // The matrix is rebuilt from the angles it was split into, so both agree before Save;
            // otherwise the first nudge would also bring in the rounding of the round trip.
            Matrix zero(3, 1);
            zero.Zero();
            o->Rca.assign(o->nframe, zero);
            o->savedRca.assign(o->nframe, zero);
            for (int f = 0; f < o->nframe; f++) {
                TPRfromR(o->Rca[f], o->Rc[f], o->is_object);
                RfromTPR(o->Rc[f], o->Rca[f], o->is_object);
            }
        }
        if (before) before(c);
        c.SetupBundle();
        // Each object gets its own multiplier, 0.5, 0.75, 1 and so on by index, so a term that
        // took another object's multiplier, or none, would not match the finite differences.
        for (int k = 0; k < c.nobject; k++)
            if (c.object[k]) c.object[k]->partialMultiplier = 0.5 + 0.25 * k;
        c.Save();
        return c;
    }

    void TearDown() override {
        // A test may install a callback that captures its own locals by reference. Those are gone
        // by now, so the callback is removed before the base class tears the application down.
        if (app) app->messageCallback = nullptr;
        BundleTest::TearDown();
    }

    ObjTrace* Camera(int i) { return crank->object[truth.cameras[i].object]; }

    // The equations of one observation alone, on the calling thread.
    bool One(ObjTrace* o, int f, int t) {
        // Runs Partials directly for frame f and tracker index t, and returns whether it added
        // anything. What is left in the bundle afterwards comes from this observation alone, so a
        // zero diagonal means that the observation does not touch that variable.
        Crank& c = *crank;
        c.ZeroBundle();
        // The frame blocks are cleared here one by one, because the tests call this repeatedly on
        // the same frame and expect exact zeros where an earlier call had left values.
        for (int k = 0; k < c.nblk; k++) {
            c.blockDiag[k].Zero();
            c.blockPtCoupling[k].Zero();
            c.blockLCoupling[k].Zero();
            c.blockRhs[k].Zero();
        }
        LensTrace* L = o->lens;
        L->MakePartiaLens();
        PartialCache cache;
        cache.m = c.scratch6;
        cache.scratchOnly = 1;
        // Two rows, one for the x and one for the y residual, and one column per lens variable of
        // each group. They are sized before Partials gets the cache.
        cache.lensRow().DimAtLeast(2, L->gdNum);
        cache.faRow().DimAtLeast(2, L->faNum);
        SolverLensEngine eng(L->model, L->aspect);
        bool added = c.Partials(o->obj, f, t, &eng, &cache);
        // This has to follow the accumulation and come before any read, since the tests look at
        // entries without regard to the triangle they are in.
        c.MirrorPointGlobal();
        L->DropPartiaLens();
        return added;
    }

    // The first tracker of o seen on frame f that matches.
    int Seen(ObjTrace* o, int f, bool far) {
        // Returns an index into o->pt, or -1 when no tracker fits. Requiring pCol >= 0 leaves out
        // trackers without position columns, as the callers read the diagonals at pCol.
        for (int i = 0; i < o->np; i++) {
            const PtTrace* t = o->pt[i];
            if (t->valid && t->pCol >= 0 && t->samples[f].weight != 0 && (t->isFar != 0) == far) return i;
        }
        return -1;
    }

    void LoadTruth(Crank& c) {
        // The seed is fixed, so the disturbance is the same on every run and for every parameter
        // of the suite.
        std::mt19937_64 rng(23);
        std::uniform_real_distribution<double> u(-1, 1);
        Matrix w(3, 1), dR(3, 3), R(3, 3);
        auto turn = [&](Matrix& Rc, double a) {
            // Turns Rc by up to a radians per axis, multiplying on the left, which is the same
            // side on which Variables applies its rotation nudges.
            for (int k = 0; k < 3; k++) w.data[k] = a * u(rng);
            dR.FromXYZ(w);
            R.Mul(dR, Rc);
            Rc = R;
        };
        for (const CameraTruth& ct : truth.cameras) {
            ObjTrace* o = c.object[ct.object];
            LensTrace* L = o->lens;
            // The scale is divided out of sclrat below, so the product F stays within 1% of the
            // true focal value. With a 90 degree view F is 1 and sclrat about 0.769. A scale other
            // than 1 keeps the derivatives by gscl and by sclrat from hiding a missing factor.
            L->gscl = 1.3;
            for (int f = 0; f < o->nframe; f++) {
                const int real = o->realFrame[f];
                o->SetPathFromTransform(f, ct.pose[real]);
                L->sclrat[f] = 1.0 / std::tan(ct.fov[real] / 2) / L->gscl * (1 + 0.01 * u(rng));
            }
        }
        for (const ObjectTruth& ot : truth.objects) {
            ObjTrace* o = c.object[ot.object];
            for (int f = 0; f < o->nframe; f++) o->SetPathFromTransform(f, ot.pose[o->realFrame[f]]);
        }
        for (int k = 0; k < c.nobject; k++) {
            ObjTrace* o = c.object[k];
            if (!o) continue;
            for (int f = 0; f < o->nframe; f++) {
                // Moves the state off the truth by up to 0.002 radians and a thousandth of the
                // world size, so the residuals are not all zero and the right-hand side has
                // something to show. Points get the same treatment below.
                turn(o->Rc[f], 2e-3);
                for (int a = 0; a < 3; a++) o->Pc[f].data[a] += 1e-3 * o->wld_scale * u(rng);
            }
            for (PtTrace* t : o->pt) {
                for (const TrackerTruth& tt : truth.trackers) {
                    if (tt.tracker != t->tk) continue;
                    // A far tracker's truth is multiplied by the world size, so a vector of length
                    // 1 lands one world size out. Near trackers take their true position as it is.
                    SetV3(t->pos, tt.far ? tt.pos * o->wld_scale : tt.pos);
                }
                for (int a = 0; a < 3; a++) t->pos.data[a] += 1e-3 * o->wld_scale * u(rng);
            }
        }
    }

    // Weighted residuals of every observation, from the lens engine's own
    // mapping of the camera-space point (not the bundle's evaluators).
    static std::vector<double> Residuals(Crank& c) {
        std::vector<double> e;
        for (int k = 0; k < c.nobject; k++) {
            ObjTrace* o = c.object[k];
            if (!o || !o->active) continue;
            LensTrace* L = o->lens;
            ObjTrace* cam = L->camera;
            SolverLensEngine eng(L->model, L->aspect);
            const double s = 1 / o->wld_scale;
            for (int f = 0; f < o->nframe; f++) {
                // Frames without a valid camera or without a frame block are left out. None of the
                // skip conditions depends on a nudged value, so the list keeps its length and
                // order from call to call and can be subtracted entry by entry.
                if (!o->camValid[f] || o->frameBlk[f] < 0) continue;
                const double F = L->gscl * L->sclrat[f];
                for (PtTrace* t : o->pt) {
                    const PtSample& ob = t->samples[f];
                    if (!t->valid || ob.weight == 0) continue;
                    Matrix X(t->pos), v(3, 1), cv(3, 1);
                    // A camera's pose takes world to camera, Rc (X - Pc), and a far point ignores
                    // Pc. An object's pose goes the other way, Rc X + Pc; for is_object 2 that is
                    // a world position and still has to pass through the camera, otherwise it is
                    // already in camera space.
                    if (o->is_object == 0) {
                        if (!t->isFar) X.Sub(t->pos, o->Pc[f]);
                        cv.Mul(o->Rc[f], X);
                    } else {
                        v.Mul(o->Rc[f], X);
                        v += o->Pc[f];
                        if (o->is_object == 2) {
                            v -= cam->Pc[f];
                            cv.Mul(cam->Rc[f], v);
                        } else {
                            cv = v;
                        }
                    }
                    cv *= s;
                    // The camera looks along -z, and image y runs against camera y. With cv = (1,
                    // 2, -10), F = 2 and an aspect of 1.5 this gives q = (2, -6, 10) and the
                    // undistorted image point (0.2, -0.6).
                    const double q0 = F * cv.data[0], q1 = -F * L->aspect * cv.data[1], q2 = -cv.data[2];
                    int ok = 0;
                    PoinT d = eng.LensApply(PoinT(q0 / q2, q1 / q2), F, &ok);
                    if (L->shutCol >= 0) {
                        const PtSample* sm = t->samples.data();
                        // h is the tracker's motion per frame, from measured samples. Above y = 0
                        // the next frame is preferred and below it the previous one; each falls
                        // back to the other when its sample is missing, and h stays zero when both
                        // are.
                        const bool n = f + 1 < o->nframe && sm[f + 1].weight != 0,
                                   p = f > 0 && sm[f - 1].weight != 0;
                        PoinT h;
                        if (ob.y < 0 ? p : (p && !n))
                            h = PoinT(ob.x - sm[f - 1].x, ob.y - sm[f - 1].y);
                        else if (n)
                            h = PoinT(sm[f + 1].x - ob.x, sm[f + 1].y - ob.y);
                        // With rolling = 0.6, kk is 0.3. For h = (0.2, 0.1) and y = 0.5, D is 1.03
                        // and x moves by 0.2 * 0.15 / 1.03 = 0.0291. Only measured values and
                        // rolling enter, so the shift depends on no pose or point.
                        const double kk = 0.5 * L->rolling, D = 1 + kk * h.y;
                        d = d + h * (kk * ob.y / D);
                    }
                    // Each observation gives two entries, x then y. The x error is multiplied by
                    // the aspect as well as by the weight, so both rows have the same scale.
                    const double w = ob.weight * o->partialMultiplier;
                    e.push_back(L->aspect * w * (ob.x - d.x));
                    e.push_back(w * (ob.y - d.y));
                }
            }
        }
        return e;
    }

    // One nudge per column of the dense system: adds h to that variable.
    static std::vector<std::function<void(double)>> Variables(Crank& c, const Dense& d) {
        // The entries start out empty. A column that nothing below claims stays empty, and the
        // Jacobian test reports it by its number.
        std::vector<std::function<void(double)>> v(d.A.rows);
        for (int k = 0; k < c.nblk; k++) {
            for (const BlockMember& m : c.blockMembers[k]) {
                ObjTrace* o = c.object[m.obj];
                // The frame's variables start at its column within its block: three for rotation,
                // then three for position. The lambdas copy the pointers and indices because they
                // run long after these loops have ended.
                const int f = m.frame, at = d.first[k] + o->frameCol[f];
                for (int a = 0; a < 3; a++) {
                    v[at + a] = [o, f, a](double h) {
                        if (!o->Rca.empty()) {
                            o->Rca[f].data[a] += h;
                            RfromTPR(o->Rc[f], o->Rca[f], o->is_object);
                            return;
                        }
                        // Without angles, the rotation variable is a small turn about axis a
                        // applied on the left of the present matrix, so it is measured from the
                        // current pose and not from a fixed one.
                        Matrix w(3, 1), dR(3, 3), R(3, 3);
                        w.Zero();
                        w.data[a] = h;
                        dR.FromXYZ(w);
                        R.Mul(dR, o->Rc[f]);
                        o->Rc[f] = R;
                    };
                    // A tripod camera has no position columns, so writing to them here would
                    // overwrite the variables that follow. Elsewhere the step is in world sizes: h
                    // = 1e-5 in a world of 100 moves Pc by 0.001.
                    if (!o->tripod)
                        v[at + 3 + a] = [o, f, a](double h) { o->Pc[f].data[a] += h * o->wld_scale; };
                }
            }
        }
        for (int n = 0; n < c.nlens; n++) {
            LensTrace* L = c.lens[n];
            for (int f = 0; f < L->nframe; f++)
                if (L->lensFrameBlk[f] >= 0 && L->fovCol[f] >= 0)
                    v[d.first[L->lensFrameBlk[f]] + L->fovCol[f]] = [L, f](double h) { L->sclrat[f] += h; };
            if (L->gdCol < 0) continue;
            const int g = d.nb + L->gdCol;
            // The nudges change the lens model itself. Residuals builds its engine anew on each
            // call, so the change reaches the mapping.
            SolverLensModel* md = &L->model;
            // A local column below 0 means that the value is not being solved, and it gets no
            // nudge. The centre takes two columns in a row, and the eccentricity column stands for
            // the squared value, eccSq.
            auto set = [&](int local, std::function<void(double)> fn) {
                if (local >= 0) v[g + local] = fn;
            };
            set(L->gsCol, [L](double h) { L->gscl += h; });
            set(L->quadCol, [md](double h) { md->distort += h; });
            set(L->cubeCol, [md](double h) { md->cubic += h; });
            set(L->quartCol, [md](double h) { md->quartic += h; });
            set(L->ctrCol, [md](double h) { md->center.x += h; });
            if (L->ctrCol >= 0) set(L->ctrCol + 1, [md](double h) { md->center.y += h; });
            set(L->eccCol, [md](double h) { md->eccSq += h; });
            set(L->sqslpCol, [md](double h) { md->squashSlope += h; });
            set(L->sqfovCol, [md](double h) { md->squashFocal += h; });
            set(L->shutCol, [L](double h) { L->rolling += h; });
        }
        for (int k = 0; k < c.nobject; k++) {
            ObjTrace* o = c.object[k];
            if (!o) continue;
            for (PtTrace* t : o->pt) {
                if (t->pCol < 0) continue;
                for (int a = 0; a < 3; a++) {
                    // Trackers may share position columns. Keeping the earlier nudge and calling
                    // it first makes one column move every tracker that uses it, as the equations
                    // add up all their observations there.
                    auto prev = v[d.nb + t->pCol + a];
                    v[d.nb + t->pCol + a] = [prev, t, o, a](double h) {
                        if (prev) prev(h);
                        t->pos.data[a] += h * o->wld_scale;
                    };
                }
            }
        }
        return v;
    }
};

class NormalsKind : public NormalsTest, public ::testing::WithParamInterface<int> {};

// Checks that the accumulated matrix is J'J and the right-hand side J'r, where J is the derivative
// of the predicted image points. Being built only from Residuals and Variables, J shares none of
// the bundle's derivative code.
TEST_P(NormalsKind, EqualJtJOfAFiniteDifferenceJacobian) {
    numerics_test::PoolScope pool(0);
    Crank& c = Setup(GetParam());
    ASSERT_GT(c.nblk, 0);
    ASSERT_GT(c.tLcol, 0);
    Fill(c);
    const Dense d = Assemble(c);
    const int n = static_cast<int>(d.A.rows);

    const std::vector<double> e0 = Residuals(c);
    const int m = static_cast<int>(e0.size());
    ASSERT_GT(m, 400);
    auto vars = Variables(c, d);
    Matrix J(m, n);
    // Central differences have an error of about h squared, 1e-10, and rounding adds roughly 1e-16
    // / h = 1e-11. Both are far below the 1e-6 tolerance, which a much larger or smaller step
    // would endanger.
    const double h = 1e-5;
    for (int j = 0; j < n; j++) {
        ASSERT_TRUE(vars[j]) << "column " << j << " has no variable";
        vars[j](h);
        std::vector<double> ep = Residuals(c);
        // Every nudge starts from the saved state. Undoing it by adding -h would leave rounding
        // behind, and for rotations would not return the same matrix.
        c.Restore();
        vars[j](-h);
        std::vector<double> em = Residuals(c);
        c.Restore();
        ASSERT_EQ(static_cast<int>(ep.size()), m);
        // The residual falls as the prediction rises.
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
        ASSERT_GT(JtJ(i, i), 0) << "column " << i << " is not observed";
        for (int j = 0; j < n; j++) {
            // No entry of J'J can exceed this product of column lengths, so the tolerance is
            // relative even for entries near zero and for columns in very different units. The
            // right-hand side is scaled by column length times residual length for the same
            // reason.
            const double scale = std::sqrt(JtJ(i, i) * JtJ(j, j));
            if (std::fabs(d.A(i, j) - JtJ(i, j)) > 1e-6 * scale && bad++ < 10)
                ADD_FAILURE() << "N(" << i << ", " << j << ") = " << d.A(i, j) << ", JtJ " << JtJ(i, j);
            if (std::fabs(d.A(i, j) - d.A(j, i)) > 1e-14 * scale && bad++ < 10)
                ADD_FAILURE() << "N is not symmetric at " << i << ", " << j;
        }
        if (std::fabs(d.b.data[i] - g.data[i]) > 1e-6 * std::sqrt(JtJ(i, i)) * enorm && bad++ < 10)
            ADD_FAILURE() << "b(" << i << ") = " << d.b.data[i] << ", J'r " << g.data[i];
    }
}

INSTANTIATE_TEST_SUITE_P(ObjectPoses, NormalsKind, ::testing::Values(1, 2, 3));

// The equations and the net error are the same bit for bit on no pool, on
// pools of 1, 3 and 8 workers, and from one 8-worker run to the next.
TEST_F(NormalsTest, PoolSizesGiveTheSameEquationsAndErrorBitForBit) {
    // Exact equality is asked for, although floating-point sums depend on their order. The
    // threaded path must therefore combine its parts in an order that depends neither on the
    // worker count nor on which worker finishes first.
    Crank& c = Setup(2);
    std::vector<double> refA, refB, refErr;
    double refRms = 0;
    bool first = true;
    for (int threads : {0, 1, 3, 8, 8, 8}) {
        SCOPED_TRACE(threads);
        numerics_test::PoolScope pool(threads);
        // The bundle is laid out again under each pool size, so nothing prepared for the previous
        // pool is carried over. The first pass, without a pool, becomes the reference.
        c.ReleaseBundle();
        c.SetupBundle();
        // More blocks than the largest pool has workers, so the 8-worker runs have enough blocks
        // to share out.
        ASSERT_GT(c.nblk, 8);
        Fill(c);
        const Dense d = Assemble(c);
        const long n = d.A.rows;
        std::vector<double> A(d.A.data, d.A.data + n * n), b(d.b.data, d.b.data + n);
        // The error totals per object and per tracker are read after this call, so they are
        // compared for the same pass as the returned value.
        const double rms = c.NetRMS(1);
        std::vector<double> err;
        for (int k = 0; k < c.nobject; k++) {
            if (!c.object[k]) continue;
            err.push_back(c.object[k]->neterr);
            for (PtTrace* t : c.object[k]->pt) {
                err.push_back(t->err);
                err.push_back(t->ecnt);
            }
        }
        if (first) {
            refA = A;
            refB = b;
            refErr = err;
            refRms = rms;
            first = false;
            EXPECT_GT(rms, 0);
            continue;
        }
        ASSERT_EQ(A.size(), refA.size());
        ASSERT_EQ(b.size(), refB.size());
        long differ = 0;
        for (size_t i = 0; i < A.size(); i++) differ += A[i] != refA[i];
        for (size_t i = 0; i < b.size(); i++) differ += b[i] != refB[i];
        EXPECT_EQ(differ, 0);
        EXPECT_EQ(rms, refRms);
        EXPECT_EQ(err, refErr);
    }
}

TEST_F(NormalsTest, ObservationMasksAndLensLocks) {
    numerics_test::PoolScope pool(0);
    Crank& c = Setup(1);
    const int f = 2;
    ObjTrace* o = Camera(0);
    const int i = Seen(o, f, false);
    ASSERT_GE(i, 0);
    PtTrace* t = o->pt[i];
    const int p = t->pCol, blk = o->frameBlk[f], col = o->frameCol[f];
    const Matrix& N = c.reducedMatrix;

    const float w = t->samples[f].weight;
    t->samples[f].weight = 0;
    EXPECT_FALSE(One(o, f, i));
    EXPECT_EQ(c.reducedRhs.MaxAbs(nullptr), 0);
    t->samples[f].weight = w;

    // Bit 1 of the mask pegs y: the x and z diagonals of the point stay positive, while the y
    // diagonal and its coupling to the frame block are exactly zero.
    t->pegMask = 2;
    EXPECT_TRUE(One(o, f, i));
    EXPECT_GT(N(p, p), 0);
    EXPECT_EQ(N(p + 1, p + 1), 0);
    EXPECT_GT(N(p + 2, p + 2), 0);
    for (int r = 0; r < c.blockSizes[blk]; r++)
        EXPECT_EQ(c.blockPtCoupling[blk](r, p + 1 - c.blockPtStart[blk]), 0);
    t->pegMask = 0;
    // A frozen frame gives nothing to the point's columns but still fills those of its own camera
    // position, so the frame is fitted to the points without pulling on them.
    o->freeze.assign(o->nframe, 0);
    o->freeze[f] = 1;
    EXPECT_TRUE(One(o, f, i));
    for (int a = 0; a < 3; a++) EXPECT_EQ(N(p + a, p + a), 0);
    EXPECT_GT(c.blockDiag[blk](col + 3, col + 3), 0);
    o->freeze.clear();

    // A far tracker does not move with the camera's position.
    const int j = Seen(o, f, true);
    ASSERT_GE(j, 0);
    EXPECT_TRUE(One(o, f, j));
    for (int a = 0; a < 3; a++) {
        EXPECT_GT(c.blockDiag[blk](col + a, col + a), 0);
        EXPECT_EQ(c.blockDiag[blk](col + 3 + a, col + 3 + a), 0);
    }

    // A hard lock of the field of view zeroes the global scale and zoom
    // columns of the observation, not its distortion columns.
    for (int cam : {0, 1}) {
        SCOPED_TRACE(cam);
        ObjTrace* k = Camera(cam);
        LensTrace* L = k->lens;
        const int at = Seen(k, f, false);
        ASSERT_GE(at, 0);
        L->lensLock.assign(L->nframe, 0);
        L->lensWeight.assign(L->nframe, 0);
        L->lensLock[f] = 2;
        EXPECT_TRUE(One(k, f, at));
        if (L->gsCol >= 0) {
            EXPECT_EQ(N(L->gdCol + L->gsCol, L->gdCol + L->gsCol), 0);
        }
        if (L->fovCol[f] >= 0) {
            EXPECT_EQ(c.blockDiag[L->lensFrameBlk[f]](L->fovCol[f], L->fovCol[f]), 0);
        }
        // Camera 0 solves the quadratic term and camera 1 only the centre, so the column to check
        // is whichever of the two exists.
        const int dcol = L->quadCol >= 0 ? L->quadCol : L->ctrCol;
        ASSERT_GE(dcol, 0);
        EXPECT_GT(N(L->gdCol + dcol, L->gdCol + dcol), 0);
        L->lensLock.clear();
        L->lensWeight.clear();
    }
}

// A hold region of camera 1 over frames 2 and 3.
void AddHold(Crank& c, ObjTrace* o) {
    (void)c;
    o->at_hold.assign(o->nframe, 0);
    // The columns start at -1 and are assigned when the bundle is laid out, so this has to run
    // from Setup's hook. The region's end is exclusive: 2 to 4 covers frames 2 and 3.
    o->holdCol.assign(o->nframe, -1);
    o->holdIdx.assign(o->nframe, -1);
    o->hold.push_back(new HoldTrace(o, 2, 4));
    o->nhold = 1;
    for (int f = 2; f < 4; f++) {
        o->at_hold[f] = 1;
        o->holdIdx[f] = 0;
    }
}

TEST_F(NormalsTest, HeldFramesLockAndDistanceTheHoldPosition) {
    numerics_test::PoolScope pool(0);
    ObjTrace* o = nullptr;
    Crank& c = Setup(1, [&](Crank& cr) {
        o = cr.object[truth.cameras[1].object];
        AddHold(cr, o);
    });
    const int f = 3, hc = o->holdCol[f], blk = o->frameBlk[f];
    ASSERT_GE(hc, c.colL);
    ASSERT_GE(blk, 0);
    c.enable_constraints = 1;
    o->weightMultiplier = 1.5;
    // The hold and the frame get different positions so that the result tells which one was used.
    // The lock at 5 gives 9 * (5 - 30) = -225 times s from the hold, where the frame's own -5
    // would give +90.
    SetV3(o->hold[0]->pos, Vector(30, -40, 10));
    SetV3(o->Pc[f], Vector(-5, 7, 1));
    const double s = 1 / o->wld_scale;
    const Vector u = Vector(30, -40, 10) * s;
    const Matrix& N = c.reducedMatrix;
    const Matrix& b = c.reducedRhs;

    // Soft position lock on x: h = (1.5 x 2)^2, against the hold's position.
    o->pathIsLocked.assign(o->nframe, 0);
    o->pathZap.assign(o->nframe, 0);
    o->pathLock.assign(o->nframe, Matrix(3, 1));
    for (Matrix& m : o->pathLock) m.Zero();
    for (auto& w : o->lockWeight) w.assign(o->nframe, 0);
    o->pathIsLocked[f] = 1;
    o->lockWeight[0][f] = 2;
    o->pathLock[f].data[0] = 5;
    c.ZeroBundle();
    c.ApplySoftLocks(nullptr, nullptr);
    EXPECT_DOUBLE_EQ(N(hc, hc), 9);
    EXPECT_DOUBLE_EQ(b.data[hc], 9 * (5 - 30) * s);
    EXPECT_EQ(c.blockDiag[blk](o->frameCol[f] + 3, o->frameCol[f] + 3), 0);
    o->pathIsLocked.clear();

    // Distance from the origin: the hold's columns and position.
    o->valueDistance.assign(o->nframe, 0);
    o->weightDistance.assign(o->nframe, 0);
    o->valueDistance[f] = 100;
    o->weightDistance[f] = 2;
    // The weight is 1.5 * 2 = 3. The hold is sqrt(2600) = 50.99 from the origin, so e is (100 -
    // 50.99) / 2 = 24.5 times s, and the expected row is w times the scaled position.
    const double w = 3, e = (100 * s - Length(u)) * 0.5;
    const double g[3] = {w * u.x, w * u.y, w * u.z};
    c.ZeroBundle();
    c.ApplyObjectDistanceConstraints(nullptr, nullptr);
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            EXPECT_NEAR(N(hc + i, hc + j), g[i] * g[j], 1e-12 * w * w);
            EXPECT_EQ(c.blockDiag[blk](o->frameCol[f] + 3 + i, o->frameCol[f] + 3 + j), 0);
        }
        EXPECT_NEAR(b.data[hc + i], g[i] * w * e, 1e-12 * w * w);
    }
    double sq = 0, sw = 0;
    c.ApplyObjectDistanceConstraints(&sq, &sw);
    EXPECT_DOUBLE_EQ(sw, w * w);
    EXPECT_NEAR(sq, w * w * e * e, 1e-12 * sq);
}

TEST_F(NormalsTest, ConstraintResiduals) {
    numerics_test::PoolScope pool(0);
    Crank& c = Setup(1);
    ObjTrace* o = Camera(0);
    const int k = o->obj;
    PtTrace *a = nullptr, *b = nullptr;
    for (PtTrace* t : o->pt) {
        if (!t->valid || t->pCol < 0 || t->isFar) continue;
        if (!a)
            a = t;
        else if (!b)
            b = t;
    }
    ASSERT_TRUE(a && b);
    // Every other tracker is switched off, so the returned value and the count M reflect the one
    // constraint set up in each step.
    for (PtTrace* t : o->pt) t->valid = 0;
    a->valid = 1;
    a->isFar = 0;
    a->link = nullptr;
    c.enable_constraints = 1;
    o->wld_scale = 2;
    double S = 0, M = 0;

    // Z locked to 5 while at 7 in a world of size 2: residual -1.
    a->consMask = 4;
    SetV3(a->cons, Vector(0, 0, 5));
    SetV3(a->pos, Vector(1, 1, 7));
    EXPECT_DOUBLE_EQ(c.InsertConstraints(k, &S, &M), 1);
    EXPECT_EQ(M, 1);
    // With a right-hand side of -1 on a unit diagonal the step is -1 world size, or -2 units here,
    // which takes z from 7 to the locked 5.
    c.ZeroBundle();
    c.InsertConstraints(-1, nullptr, nullptr);
    EXPECT_EQ(c.reducedMatrix(a->pCol + 2, a->pCol + 2), 1);
    EXPECT_EQ(c.reducedRhs.data[a->pCol + 2], -1);
    // Unconstrained diagonals of the tracker become 1; the residual left x alone.
    EXPECT_EQ(c.reducedMatrix(a->pCol, a->pCol), 1);
    EXPECT_EQ(c.reducedRhs.data[a->pCol], 0);

    // Without constraints only an object solved Indirectly keeps the lock.
    c.enable_constraints = 0;
    S = M = 0;
    EXPECT_EQ(c.InsertConstraints(k, &S, &M), 0);
    EXPECT_EQ(M, 0);
    o->seed_mode = 6;
    EXPECT_DOUBLE_EQ(c.InsertConstraints(k, &S, &M), 1);
    o->seed_mode = 0;
    c.enable_constraints = 1;
    a->consMask = 0;

    // Linked 10 apart in a world of 10 while 12 apart.
    o->wld_scale = 10;
    b->valid = 1;
    b->isFar = 0;
    a->link = b;
    a->link_d = 10;
    SetV3(a->pos, Vector(12, 0, 0));
    SetV3(b->pos, Vector(0, 0, 0));
    S = M = 0;
    // The gap is (12 - 10) / 10 = 0.2. The tolerance of 1e-15 ties the factor to these eight
    // digits; two more digits would already shift the product by about 1e-10.
    EXPECT_NEAR(c.InsertConstraints(k, &S, &M), 0.2 * 0.35355339, 1e-15);
    // Below 0.001 world sizes it is no distance link.
    a->link_d = 0.005;
    S = M = 0;
    EXPECT_EQ(c.InsertConstraints(k, &S, &M), 0);
    EXPECT_EQ(M, 0);
    a->link = nullptr;
    b->valid = 0;

    // A far tracker 2 world sizes out.
    a->isFar = 1;
    SetV3(a->pos, Vector(0, 20, 0));
    S = M = 0;
    EXPECT_DOUBLE_EQ(c.InsertConstraints(k, &S, &M), 0.5);
}

TEST_F(NormalsTest, ColumnlessTrackerLinkedToAFixedOneOnlyCounts) {
    numerics_test::PoolScope pool(0);
    Crank& c = Setup(1);
    std::vector<std::string> log;
    app->messageCallback = [&](const char* t) { log.push_back(t); };
    ObjTrace* o = Camera(0);
    PtTrace* t = o->pt[Seen(o, 2, false)];
    PtTrace* T = Camera(1)->pt[Seen(Camera(1), 2, false)];
    c.enable_constraints = 1;
    // Neither tracker has columns, so a constraint between them has nothing to solve for. It may
    // add to the error sums but must leave the matrix and right-hand side alone; the first pass,
    // with no mask set, gives the baseline.
    t->pCol = -1;
    T->pCol = -1;
    t->link = T;
    t->consMask = 0;
    c.ZeroBundle();
    double S0 = 0, M0 = 0;
    c.InsertConstraints(-1, &S0, &M0);
    const long n = c.tBcol;
    std::vector<double> N0(c.reducedMatrix.data, c.reducedMatrix.data + n * n);
    std::vector<double> b0(c.reducedRhs.data, c.reducedRhs.data + n);

    t->consMask = 1;
    // Cleared so that only messages from the masked pass are counted, not any from the baseline.
    log.clear();
    c.ZeroBundle();
    double S1 = 0, M1 = 0;
    c.InsertConstraints(-1, &S1, &M1);
    EXPECT_EQ(numerics_test::MaxDiff(c.reducedMatrix.data, N0.data(), n * n), 0);
    EXPECT_EQ(numerics_test::MaxDiff(c.reducedRhs.data, b0.data(), n), 0);
    // With bit 0 set on a linked tracker, x is compared with the other tracker's x, in world
    // sizes. That adds one to the count and r squared to the sum.
    const double r = (T->pos.data[0] - t->pos.data[0]) / o->wld_scale;
    EXPECT_EQ(M1, M0 + 1);
    EXPECT_NEAR(S1, S0 + r * r, 1e-12 * (S0 + r * r));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(static_cast<const char*>(t->name)), std::string::npos);
    // Said once per solve.
    c.InsertConstraints(-1, nullptr, nullptr);
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(NormalsTest, HardwiredRowsHoldTheirTrackers) {
    numerics_test::PoolScope pool(0);
    Crank& c = Setup(1);
    ObjTrace* o = Camera(0);
    PtTrace* t = o->pt[Seen(o, 2, false)];
    const int i = Seen(o, 2, false);
    o->weightMultiplier = 2;
    o->hwire_porig = i;
    // The target is offset from the tracker by a different amount on each axis, so swapped axes or
    // signs would be noticed.
    SetV3(o->hwire_orig, V3(t->pos) + Vector(1, -2, 0.5));
    const double v = 1 / o->wld_scale;

    c.ZeroBundle();
    double S = 0, M = 0;
    // Asking for a single object only measures the error and leaves the equations untouched; the
    // call with -1 is the one that fills them.
    c.InsertConstraints(o->obj, &S, &M);
    EXPECT_EQ(c.reducedMatrix.MaxAbs(nullptr), 0);
    c.InsertConstraints(-1, &S, &M);
    const int p = t->pCol;
    const double d[3] = {1, -2, 0.5};
    for (int k = 0; k < 3; k++) {
        EXPECT_DOUBLE_EQ(c.reducedMatrix(p + k, p + k), 4);
        // The weight of 2 enters squared, once from the row and once from the residual: 4 on the
        // diagonal, and 4, -8 and 2 times v on the right.
        EXPECT_DOUBLE_EQ(c.reducedRhs.data[p + k], 2 * 2 * v * d[k]);
    }
}

TEST_F(NormalsTest, HardLocksGetUnitDiagonalsSoftAnglesAreNotWrapped) {
    numerics_test::PoolScope pool(0);
    Crank& c = Setup(1);
    ObjTrace* o = Camera(0);
    LensTrace* L = o->lens;
    const int f = 2, blk = o->frameBlk[f], col = o->frameCol[f];
    c.enable_constraints = 1;
    Matrix zero(3, 1);
    zero.Zero();
    o->pathIsLocked.assign(o->nframe, 0);
    o->pathZap.assign(o->nframe, 0);
    o->pathLock.assign(o->nframe, zero);
    o->rotateLock.assign(o->nframe, zero);
    o->Rca.assign(o->nframe, zero);
    for (auto& w : o->lockWeight) w.assign(o->nframe, 1);
    o->weightMultiplier = 1;
    // Hard on x and tilt, soft on pan.
    o->pathIsLocked[f] = 1 | 8 | 16;
    o->pathZap[f] = 1 | 8;
    // The lock and the present angle are 2 degrees apart around the circle but 358 as plain
    // numbers. The expected right-hand side is 358 degrees, so the difference is taken without
    // wrapping.
    o->rotateLock[f].data[1] = 179 * M_PI / 180;
    o->Rca[f].data[1] = -179 * M_PI / 180;
    o->rollIsLocked = 1;
    L->lensLock.assign(L->nframe, 0);
    L->lensWeight.assign(L->nframe, 0);
    L->lensLock[f] = 2;

    auto zeroAll = [&] {
        c.ZeroBundle();
        for (int k = 0; k < c.nblk; k++) {
            c.blockDiag[k].Zero();
            c.blockRhs[k].Zero();
        }
    };
    zeroAll();
    c.ApplySoftLocks(nullptr, nullptr);
    const Matrix& D = c.blockDiag[blk];
    EXPECT_EQ(D(col, col), 0);
    EXPECT_EQ(D(col + 3, col + 3), 0);
    EXPECT_EQ(D(col + 1, col + 1), 1);
    EXPECT_NEAR(c.blockRhs[blk].data[col + 1], 358 * M_PI / 180, 1e-12);
    EXPECT_EQ(c.blockDiag[L->lensFrameBlk[f]](L->fovCol[f], L->fovCol[f]), 0);
    double sq = 0, sw = 0;
    c.ApplySoftLocks(&sq, &sw);
    // Only the soft pan lock, of weight 1, is counted. The hard locks on x, tilt and field of view
    // add neither equations nor weight.
    EXPECT_EQ(sw, 1);
    EXPECT_NEAR(sq, std::pow(358 * M_PI / 180, 2), 1e-12);

    zeroAll();
    // Hard-locked variables get no equations, which would leave zero rows. A unit diagonal with a
    // zero right-hand side keeps the system solvable and their step at zero. Pan and y are not
    // hard-locked and stay at 0 here; roll gets its 1 through rollIsLocked.
    c.FixZeroVars();
    EXPECT_EQ(D(col, col), 1);
    EXPECT_EQ(D(col + 1, col + 1), 0);
    EXPECT_EQ(D(col + 2, col + 2), 1);
    EXPECT_EQ(D(col + 3, col + 3), 1);
    EXPECT_EQ(D(col + 4, col + 4), 0);
    EXPECT_EQ(c.blockDiag[L->lensFrameBlk[f]](L->fovCol[f], L->fovCol[f]), 1);
}

}  // namespace
