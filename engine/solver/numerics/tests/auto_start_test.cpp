// The automatic start of an object on shot-kit scenes: a dolly with an
// unknown lens started from nothing, the same on any thread count; the
// field-of-view locks of a zoom; the messages; and the failures that must
// leave the traces alone.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/lens/solver_lens_engine.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/numerics/tests/numerics_fixtures.h"
#include "engine/solver/numerics/tests/pose_fixture.h"

using corvex::shotkit::PathKind;
using pose_test::PoseTest;
using pose_test::ShotKitOptions;

namespace {

constexpr double kDeg = M_PI / 180;

// A dolly sideways past a cloud of points well in front of the camera.
ShotKitOptions Dolly(int lensMode, int points = 80, int last = 119) {
    ShotKitOptions o;
    o.seed = 31;
    auto& cam = o.cameras[0];
    cam.last = last;
    cam.path.kind = PathKind::Dolly;
    cam.path.distance = 100;
    cam.path.height = 10;
    cam.path.travel = 40;
    cam.lens.fovDeg = 50;
    cam.lens.lensMode = lensMode;
    o.points.count = points;
    o.points.halfSize = Vector(25, 25, 25);
    return o;
}

class AutoStartTest : public PoseTest {
protected:
    void Build(const ShotKitOptions& o) {
        panned = false;
        PoseTest::Build(o);
        Forget();
        CollectMessages();
    }
    // A fresh solve model over the same scene.
    void Rebuild() {
        crank = std::make_unique<Crank>(phase.get(), &app->solveCancel);
        Forget();
        if (panned) Render();
        messages.clear();
    }
    // Turns the camera about the world's up axis, up to panDeg by the last
    // frame, as it travels: a dolly of pure translation leaves the field of
    // view unobservable between two frames.
    void AddPan(double panDeg) {
        corvex::shotkit::CameraTruth& ct = truth.cameras[0];
        for (size_t f = 0; f < ct.pose.size(); f++) {
            Transform turn;
            turn.ZRot(panDeg * kDeg * static_cast<double>(f) / ct.last);
            Transform pose = ct.pose[f];
            const Vector at = pose.Offset();
            pose.NoTrans();
            pose = pose * turn;
            pose.SetOffset(at);
            ct.pose[f] = pose;
        }
        panned = true;
        Render();
    }
    // The trackers' observations re-projected from the truth's poses; a
    // tracker that leaves the view there loses the frame.
    void Render() {
        const corvex::shotkit::CameraTruth& ct = truth.cameras[0];
        const SolverLensEngine lens(ct.lens, ct.aspect);
        ObjTrace* o = Cam();
        for (int i = 0; i < o->nframe; i++) {
            const size_t f = static_cast<size_t>(o->realFrame[i]);
            for (PtTrace* t : o->pt) {
                PtSample& sample = t->samples[static_cast<size_t>(i)];
                if (sample.weight == 0) continue;
                const pose_test::TrackerTruth& tt = Truth(t);
                const Vector c = corvex::shotkit::WorldToCamera(ct.pose[f], tt.pos, tt.far);
                PoinT d;
                if (!corvex::shotkit::ProjectCameraSpace(c, ct.fov[f], ct.aspect, lens, d)) {
                    sample.weight = 0;
                    continue;
                }
                // The kit's noise rides along.
                if (f < tt.stored.size() && tt.stored[f] && tt.visible[f])
                    d = d + (tt.observed[f] - tt.exact[f]);
                sample.x = static_cast<float>(d.x);
                sample.y = static_cast<float>(d.y);
            }
        }
    }
    // Nothing of the truth in a lens that is not known: the fixture's true
    // focal values would otherwise be there.
    void Forget() {
        LensTrace* l = Cam()->lens;
        if (l->lens_mode == 0) return;
        for (double& v : l->sclrat) v = 1;
    }
    void Frames(int startAuto, int endAuto, int startFrame, int endFrame) {
        app->SetSolverStartAuto(camObj, startAuto);
        app->SetSolverEndAuto(camObj, endAuto);
        app->SetSolverStartFrame(camObj, startFrame);
        app->SetSolverEndFrame(camObj, endFrame);
    }
    // Locks the field of view of solve frame i at focal value v.
    void Lock(int i, double v) {
        LensTrace* l = Cam()->lens;
        if (l->lensLock.empty()) {
            l->lensLock.assign(static_cast<size_t>(l->nframe), 0.0);
            l->lensWeight.assign(static_cast<size_t>(l->nframe), 0.0);
        }
        l->lensLock[static_cast<size_t>(i)] = v;
        l->lensWeight[static_cast<size_t>(i)] = 1;
    }
    bool Has(const std::string& line) const {
        for (const std::string& m : messages)
            if (m == line) return true;
        return false;
    }
    // The figure of the "Completed" line, -1 when there is none.
    double Fom() const {
        const std::string head = name + ": Completed point estimation, best fom ";
        for (const std::string& m : messages)
            if (m.compare(0, head.size(), head) == 0) return std::stod(m.substr(head.size()));
        return -1;
    }
    std::string Frame(int i) const { return std::to_string(Cam()->realFrame[i]); }
    // Travel from frame a to b in camera a's own axes, unit length, under
    // the truth.
    Vector TrueTravel(int a, int b) const {
        const Transform& A = truth.cameras[0].pose[Cam()->realFrame[a]];
        const Transform& B = truth.cameras[0].pose[Cam()->realFrame[b]];
        const Vector d = MapNoTrans(B.Offset() - A.Offset(), A.Flip());
        return d * (1 / Length(d));
    }
    // The same from the solve: frame b posed from the start's points.
    Vector SolvedTravel(int a, int b) const {
        const ObjTrace* o = Cam();
        Matrix d(3, 1), c(3, 1);
        d.Sub(o->Pc[b], o->Pc[a]);
        c.Mul(o->Rc[a], d);
        return V3(c);
    }
    // Nothing of a start in the traces.
    void ExpectUntouched() {
        const ObjTrace* o = Cam();
        EXPECT_EQ(o->anyCamValid, 0);
        EXPECT_EQ(o->lens->anyLensValid, 0);
        EXPECT_EQ(o->use_seedf, 0);
        EXPECT_EQ(o->lens->gscl, 1);
        for (const PtTrace* t : o->pt) {
            EXPECT_EQ(t->valid, 0);
            EXPECT_EQ(t->sampleFrame, -1);
        }
    }

    bool panned = false;
};

// Travel azimuth and elevation as the search's grid measures them (x right,
// y up, z back: azimuth in the x-z plane from x towards z).
void AzEl(const Vector& d, double& az, double& el) {
    az = std::atan2(d.z, d.x);
    el = std::asin(d.y / Length(d));
}

double Wrap(double a) { return std::remainder(a, 2 * M_PI); }

// A dolly with an unknown lens starts from nothing: frame A at the origin
// with an axis-aligned rotation, every tracker of the pair estimated and
// seen where it is observed, the travel and the field of view close to the
// truth; and the pool's thread count changes nothing.
TEST_F(AutoStartTest, DollyWithUnknownLensStartsAlikeOnOneAndEightThreads) {
    Build(Dolly(1));
    // Only the turn between the two start frames (about 7 degrees here)
    // tells the field of view; with this little of it the candidates 10
    // degrees apart differ by about 1e-4 in figure, close to where the
    // search's finite differences stop improving, so other seeds and pans
    // can pick a neighbouring candidate.
    AddPan(40);
    Frames(1, 1, 0, 119);
    ObjTrace* o = Cam();
    LensTrace* l = o->lens;
    ASSERT_EQ(o->pt.Count(), 80);
    ASSERT_EQ(l->lens_mode, 1);
    ASSERT_EQ(l->anyLensValid, 0);

    std::vector<double> first;
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        numerics_test::PoolScope pool(threads);
        if (threads != 1) Rebuild();
        o = Cam();
        l = o->lens;
        ASSERT_EQ(crank->AutoStart(0), 1);
        const int A = app->GetSolverStartFrame(camObj), B = app->GetSolverEndFrame(camObj);
        ASSERT_EQ(l->FindReal(A), A);
        ASSERT_LT(A, B);
        ASSERT_EQ(messages.size(), 3u);
        EXPECT_EQ(messages[0], name + ": Beginning automatic estimation");
        EXPECT_EQ(messages[1], name + ": Using frames " + Frame(A) + " and " + Frame(B) + " for starters");
        const double fom = Fom();
        EXPECT_GE(fom, 0);
        EXPECT_LT(fom, 1e-3);
        EXPECT_EQ(o->use_seedf, B - A + 1);

        // Frame A: origin, a signed axis permutation, valid with its lens.
        EXPECT_EQ(o->camValid[A], 1);
        EXPECT_EQ(o->anyCamValid, 1);
        EXPECT_EQ(l->lensValid[A], 1);
        for (int k = 0; k < 3; k++) EXPECT_EQ(o->Pc[A].data[k], 0);
        for (int r = 0; r < 3; r++) {
            int nonzero = 0;
            double rowSq = 0, colSq = 0;
            for (int c = 0; c < 3; c++) {
                const double v = o->Rc[A](r, c);
                EXPECT_TRUE(v == 0 || v == 1 || v == -1) << v;
                nonzero += v != 0;
                rowSq += v * v;
                colSq += o->Rc[A](c, r) * o->Rc[A](c, r);
            }
            EXPECT_EQ(nonzero, 1);
            EXPECT_EQ(rowSq, 1);
            EXPECT_EQ(colSq, 1);
        }

        // Every tracker of the pair estimated from A unless withdrawn (at
        // most min(n - 12, n / 2)); no other tracker touched.
        int pair = 0, withdrawn = 0;
        for (const PtTrace* t : o->pt) {
            const bool inPair = t->samples[A].weight != 0 && t->samples[B].weight != 0;
            if (!inPair) {
                EXPECT_EQ(t->valid, 0);
                continue;
            }
            pair++;
            if (!t->valid) {
                withdrawn++;
                EXPECT_EQ(t->sampleFrame, -1);
                continue;
            }
            EXPECT_EQ(t->sampleFrame, A);
            for (int k = 0; k < 3; k++) EXPECT_TRUE(std::isfinite(t->pos.data[k]));
        }
        EXPECT_GE(pair, 20);
        EXPECT_LE(withdrawn, std::min(pair - 12, pair / 2));
        // The estimates are seen where they are observed on frame A.
        EXPECT_LT(crank->RMSErr(0, A, 0), 1e-3);

        // Field of view within 5 degrees of the truth.
        const double fov = 2 * std::atan(1 / (l->gscl * l->sclrat[A]));
        EXPECT_EQ(l->sclrat[A], 1.0);
        EXPECT_NEAR(fov / kDeg, truth.cameras[0].fov[Cam()->realFrame[A]] / kDeg, 5);

        // Frame B posed from the start's points: the travel within one grid
        // step (20 degrees of azimuth, 15 of elevation) and the unit length
        // the points were triangulated at.
        ASSERT_EQ(crank->EstimObj(0, B, -1, 1), 1);
        const Vector got = SolvedTravel(A, B);
        const Vector want = TrueTravel(A, B);
        double gotAz, gotEl, wantAz, wantEl;
        AzEl(got, gotAz, gotEl);
        AzEl(want, wantAz, wantEl);
        EXPECT_LE(std::fabs(Wrap(gotAz - wantAz)), 20 * kDeg);
        EXPECT_LE(std::fabs(gotEl - wantEl), 15 * kDeg);
        EXPECT_NEAR(Length(got), 1, 0.2);

        std::vector<double> got1;
        for (const PtTrace* t : o->pt)
            for (int k = 0; k < 3; k++) got1.push_back(t->valid ? t->pos.data[k] : -1e300);
        got1.push_back(l->gscl);
        got1.push_back(fom);
        if (first.empty())
            first = got1;
        else
            EXPECT_EQ(got1, first);
    }
}

// A camera panning 20 degrees while it travels sideways over 40 frames, the
// lens unknown and no noise.
ShotKitOptions PanWithTravel(double fovDeg) {
    ShotKitOptions o;
    o.seed = 5;
    auto& cam = o.cameras[0];
    cam.last = 39;
    cam.path.kind = PathKind::Pan;
    cam.path.distance = 200;
    cam.path.height = 40;
    cam.path.sweepDeg = 20;
    cam.path.panTravel = 30;
    cam.lens.fovDeg = fovDeg;
    cam.lens.lensMode = 1;
    o.points.count = 80;
    o.points.halfSize = Vector(40, 40, 20);
    o.seedFov = false;
    return o;
}

// Two frames of a camera that pans as it travels tell its field of view, and
// the start must land on it. The grid's figure is in image units and its
// optimiser stops about a finite-difference step from each minimum, a miss
// that grows with the focal length: the widest candidates won whatever the
// lens (30 degrees started at 60, 45 and 75 at 80). The cameras of an orbit
// all aim at one point, and its two frames fit every lens alike: there the
// grid's own winner stands. The same on one worker and on eight.
TEST_F(AutoStartTest, APairThatTellsItsFieldOfViewStartsThere) {
    struct Case {
        const char* name;
        ShotKitOptions options;
        bool tells;
    };
    ShotKitOptions orbit = PanWithTravel(45);
    orbit.cameras[0].path.kind = PathKind::Orbit;
    orbit.cameras[0].path.sweepDeg = 5;
    const Case cases[] = {
        {"pan with travel, 20 degrees", PanWithTravel(20), true},
        {"pan with travel, 30 degrees", PanWithTravel(30), true},
        {"pan with travel, 45 degrees", PanWithTravel(45), true},
        {"pan with travel, 75 degrees", PanWithTravel(75), true},
        {"orbit over 5 degrees, 45 degrees", orbit, false},
    };
    const double grid[] = {10, 15, 20, 30, 40, 50, 60, 80};
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        double first = 0;
        for (int threads : {1, 8}) {
            SCOPED_TRACE(threads);
            numerics_test::PoolScope pool(threads);
            Build(cs.options);
            Frames(1, 1, 0, 39);
            ASSERT_EQ(crank->AutoStart(0), 1);
            const int A = app->GetSolverStartFrame(camObj);
            const LensTrace* l = Cam()->lens;
            const double fov = 2 * std::atan(1 / (l->gscl * l->sclrat[A])) / kDeg;
            const double want = truth.cameras[0].fov[Cam()->realFrame[A]] / kDeg;
            if (cs.tells) {
                EXPECT_NEAR(fov, want, 0.01);
                EXPECT_LT(Fom(), 1e-6);
            } else {
                double off = 180;
                for (double g : grid) off = std::fmin(off, std::fabs(fov - g));
                EXPECT_LT(off, 1e-9) << fov;
            }
            if (threads == 1)
                first = l->gscl;
            else
                EXPECT_EQ(l->gscl, first);
        }
    }
}

// A cancelled search, and searches that score nothing, end the start
// without storing anything.
TEST_F(AutoStartTest, FailedOrCancelledSearchStoresNothing) {
    enum Kind { kCancel, kNoCommon, kNotFinite };
    struct Case {
        const char* name;
        Kind kind;
        const char* message;
    };
    const Case cases[] = {
        {"cancelled", kCancel, ": Aborted estimation"},
        {"no tracker common to the pair", kNoCommon, ": Automatic estimation found no starting solution"},
        {"an observation not a number", kNotFinite, ": Automatic estimation found no starting solution"},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        // A known lens: one field of view, so a short search.
        Build(Dolly(0, 30, 59));
        Frames(0, 0, 5, 40);
        numerics_test::PoolScope pool(2);
        ObjTrace* o = Cam();
        const double gscl = o->lens->gscl;
        if (cs.kind == kNoCommon)
            for (PtTrace* t : o->pt) t->samples[40].weight = 0;
        if (cs.kind == kNotFinite)
            for (PtTrace* t : o->pt)
                if (t->samples[40].weight != 0) t->samples[40].x = std::numeric_limits<float>::quiet_NaN();
        // The lens is known on every frame; nothing of the start is.
        const int lensValid = o->lens->anyLensValid;
        if (cs.kind == kCancel) app->solveCancel = 1;
        EXPECT_EQ(crank->AutoStart(0), 0);
        app->solveCancel = 0;
        EXPECT_TRUE(Has(name + cs.message));
        EXPECT_EQ(Fom(), -1);
        EXPECT_EQ(o->anyCamValid, 0);
        EXPECT_EQ(o->lens->anyLensValid, lensValid);
        EXPECT_EQ(o->use_seedf, 0);
        EXPECT_EQ(o->lens->gscl, gscl);
        for (const PtTrace* t : o->pt) {
            EXPECT_EQ(t->valid, 0);
            EXPECT_EQ(t->sampleFrame, -1);
        }
    }
}

TEST_F(AutoStartTest, MessagesOfObjectsThatCannotStart) {
    // No trackers: one line, and no frame selection behind it.
    ShotKitOptions none = Dolly(1, 0, 29);
    Build(none);
    Frames(1, 1, 3, 20);
    ASSERT_EQ(Cam()->pt.Count(), 0);
    EXPECT_EQ(crank->AutoStart(0), 0);
    EXPECT_EQ(messages, std::vector<std::string>{
                            name + ": No trackers, please fix or set its solving mode to Disabled"});
    EXPECT_EQ(app->GetSolverStartFrame(camObj), 3);
    EXPECT_EQ(app->GetSolverEndFrame(camObj), 20);

    // No start frames in a one-frame shot; the constraints add their advice.
    for (int constraints : {0, 1}) {
        SCOPED_TRACE(constraints);
        Build(Dolly(1, 20, 0));
        Frames(1, 1, 0, 0);
        crank->want_constraints = constraints;
        EXPECT_EQ(crank->AutoStart(0), 0);
        std::vector<std::string> want = {name + ": Beginning automatic estimation",
                                         name + ": Can't locate satisfactory initial frames",
                                         name +
                                             ": *** No two frames share enough trackers to start the solve "
                                             "from (20 trackers over 1 frames): "
                                             "the shot needs more trackers."};
        if (constraints) {
            want.push_back(name + ": Probably your constraints can not be satisfied");
            want.push_back(name + ": with the initial solution. Turn off Constraints,");
            want.push_back(name + ": solve, turn Constraints on, and refine.");
        }
        EXPECT_EQ(messages, want);
        ExpectUntouched();
    }
}

// Field-of-view locks of a zoom. Only the end frame locked: the pair is
// swapped so that the locked frame comes first, and the lens keeps its
// scale. Both locked: the focal ratio is the locks' ratio, not searched.
TEST_F(AutoStartTest, ZoomLocksSwapTheFramesAndFixTheRatio) {
    ShotKitOptions o = Dolly(2, 40, 59);
    o.cameras[0].lens.fovDeg = 50;
    o.cameras[0].lens.endFovDeg = 40;
    const int s = 5, e = 45;

    {
        SCOPED_TRACE("end frame locked");
        Build(o);
        Frames(0, 0, s, e);
        LensTrace* l = Cam()->lens;
        l->gscl = 0.8;
        Lock(e, TrueFocal(e));
        ASSERT_EQ(crank->AutoStart(0), 1);
        EXPECT_TRUE(Has(name + ": Using frames " + Frame(s) + " and " + Frame(e) + " for starters"));
        EXPECT_LT(Fom(), 1e-3);
        // e is frame A now: posed at the origin, its points sampled there,
        // growth's span running backwards.
        EXPECT_EQ(Cam()->camValid[e], 1);
        EXPECT_EQ(Cam()->camValid[s], 0);
        EXPECT_EQ(Cam()->use_seedf, s - e - 1);
        int estimated = 0;
        for (const PtTrace* t : Cam()->pt) {
            if (!t->valid) continue;
            estimated++;
            EXPECT_EQ(t->sampleFrame, e);
        }
        EXPECT_GT(estimated, 12);
        // The locked value stays; the scale is not the search's.
        EXPECT_EQ(l->gscl, 0.8);
        EXPECT_DOUBLE_EQ(l->gscl * l->sclrat[e], TrueFocal(e));
        EXPECT_LT(crank->RMSErr(0, e, 0), 1e-3);
    }

    // Both frames locked: with true locks the start fits; with the end's
    // lock 15 % off the fit cannot recover the ratio, which a free ratio
    // would have.
    double foms[2];
    for (int wrong : {0, 1}) {
        SCOPED_TRACE(wrong ? "end lock off" : "true locks");
        Build(o);
        Frames(0, 0, s, e);
        LensTrace* l = Cam()->lens;
        l->gscl = 0.8;
        const double lockE = TrueFocal(e) * (wrong ? 1.15 : 1.0);
        Lock(s, TrueFocal(s));
        Lock(e, lockE);
        ASSERT_EQ(crank->AutoStart(0), 1);
        foms[wrong] = Fom();
        EXPECT_EQ(l->gscl, 0.8);
        EXPECT_DOUBLE_EQ(l->gscl * l->sclrat[s], TrueFocal(s));
        EXPECT_DOUBLE_EQ(l->gscl * l->sclrat[e], lockE);
        EXPECT_EQ(Cam()->camValid[s], 1);
        EXPECT_EQ(Cam()->use_seedf, e - s + 1);
    }
    EXPECT_LT(foms[0], 1e-3);
    EXPECT_GT(foms[1], 10 * foms[0]);
    EXPECT_GT(foms[1], 1e-3);
}

}  // namespace
