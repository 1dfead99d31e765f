// Tripod cameras on shot-kit pans: far trackers, the two-frame start, the
// per-frame rotation estimate, and the filler trackers over transitions that
// a single tracker carries.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/phases/regular_phases.h"
#include "engine/scene/object_solver.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/far_cranker.h"
#include "engine/solver/numerics/tests/pose_fixture.h"
#include "engine/solver/numerics/tripod_estimate.h"

using corvex::shotkit::PathKind;
using pose_test::PoseTest;
using pose_test::ShotKitOptions;

namespace {

constexpr double kDeg = 0.017453292519943295;

// A camera turning 30 degrees about its fixed centre over 30 frames, seeing
// points at many depths and some at infinity.
ShotKitOptions Pan(int lensMode, double fovDeg, uint64_t seed = 21) {
    ShotKitOptions o;
    o.seed = seed;
    auto& cam = o.cameras[0];
    cam.last = 29;
    cam.path.kind = PathKind::Pan;
    cam.path.distance = 120;
    cam.path.height = 25;
    cam.path.sweepDeg = 30;
    cam.lens.fovDeg = fovDeg;
    cam.lens.lensMode = lensMode;
    o.points.count = 60;
    o.points.halfSize = Vector(60, 60, 30);
    o.points.farCount = 12;
    return o;
}

Vector Unit(const Vector& v) { return v * (1 / Length(v)); }

// Angle in degrees of the rotation A^T B between two 3 x 3 rotations.
double AngleDeg(const Matrix& A, const Matrix& B) {
    double tr = 0;
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++) tr += A(k, i) * B(k, i);
    return std::acos(std::max(-1.0, std::min(1.0, (tr - 1) / 2))) / kDeg;
}

Matrix Mul(const Matrix& A, const Matrix& B, bool transposeB) {
    Matrix C(3, 3);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            double s = 0;
            for (int k = 0; k < 3; k++) s += A(i, k) * (transposeB ? B(j, k) : B(k, j));
            C(i, j) = s;
        }
    return C;
}

class TripodTest : public PoseTest {
protected:
    // The shot with the camera in Tripod mode and a fresh solve model that
    // keeps the scene's own lens values.
    void BuildTripod(const ShotKitOptions& o, int mode = kSolverTripod) {
        PoseTest::Build(o);
        app->SetSolverMode(camObj, mode);
        Remodel();
    }
    void Remodel() {
        PoseTest::Remodel();
        CollectMessages();
    }
    void Frames(int start, int end) {
        app->SetSolverStartAuto(camObj, 0);
        app->SetSolverEndAuto(camObj, 0);
        app->SetSolverStartFrame(camObj, start);
        app->SetSolverEndFrame(camObj, end);
    }
    // The true world-to-camera rotation (column vectors) of solve frame i.
    Matrix TrueR(int i) const {
        Matrix R(3, 3);
        const Transform& C = truth.cameras[0].pose[Cam()->realFrame[i]];
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++) R(r, c) = C.r[r][c];
        return R;
    }
    Vector Centre() const {
        const Transform& C = truth.cameras[0].pose[0];
        return Vector(C.t[0], C.t[1], C.t[2]);
    }
    // A tracker's true direction from the camera's centre.
    Vector TrueDir(const PtTrace* t) const {
        const auto& tt = Truth(t);
        return tt.far ? Unit(tt.pos) : Unit(tt.pos - Centre());
    }
    // Every tracker far, at its true direction.
    void TrueDirections() {
        for (PtTrace* t : Cam()->pt) {
            t->isFar = 1;
            t->valid = 1;
            SetV3(t->pos, TrueDir(t));
        }
    }
    double Fov(int i) const {
        const LensTrace* L = Cam()->lens;
        return 2 * std::atan(1 / (L->gscl * L->sclrat[i])) / kDeg;
    }
    std::string Frame(int i) {
        RString s;
        app->F2String(Cam()->realFrame[i], phase->GetObjShot(camObj), s);
        return static_cast<const char*>(s);
    }
    int Count(const std::string& line) const {
        int n = 0;
        for (const auto& m : messages) n += m == line ? 1 : 0;
        return n;
    }
    // The single start frame the camera is valid on.
    int ValidFrame() const {
        int at = -1;
        for (int i = 0; i < Cam()->nframe; i++)
            if (Cam()->camValid[i]) {
                EXPECT_EQ(at, -1);
                at = i;
            }
        return at;
    }

};

TEST_F(TripodTest, MakeAllFarMarksEveryTrackerOnceAndTellsTheScene) {
    BuildTripod(Pan(0, 50));
    int already = 0;
    for (PtTrace* t : Cam()->pt) already += t->isFar ? 1 : 0;
    ASSERT_EQ(already, 12);  // the kit's far points arrive flagged
    EXPECT_EQ(crank->MakeAllFar(camObj), Cam()->pt.Count() - 12);
    for (PtTrace* t : Cam()->pt) {
        EXPECT_TRUE(t->isFar);
        EXPECT_EQ(app->GetTrackerWantFar(t->tk), 1);
    }
    EXPECT_EQ(crank->MakeAllFar(camObj), 0);
}

// The start frames' relative rotation and the field of view, for an unknown
// fixed lens whose field of view is on the candidate list (the frames chosen
// automatically, and set 22 degrees of pan apart), a guessed lens and a
// known one.
TEST_F(TripodTest, StartFindsRotationAndFieldOfView) {
    struct Case {
        int lensMode;
        double fov;
        double guessFov;
        int start, end;  // -1: automatic
        double minTurn;  // degrees between the two frames at least
    } cases[] = {{1, 40, 0, -1, -1, 0.5}, {1, 40, 0, 2, 24, 20}, {3, 52, 52, 24, 2, 20}, {0, 55, 0, 2, 24, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lensMode << " " << c.start);
        BuildTripod(Pan(c.lensMode, c.fov));
        if (c.start >= 0) {
            Frames(c.start, c.end);
            Remodel();
        }
        if (c.guessFov > 0) Cam()->lens->guess = 1 / std::tan(c.guessFov * kDeg / 2);
        ASSERT_EQ(crank->TripodStart(camObj), 1);
        const int s = ValidFrame();
        ASSERT_GE(s, 0);
        EXPECT_NEAR(Fov(s), c.fov, 0.3);
        EXPECT_TRUE(Cam()->lens->lensValid[s]);
        EXPECT_EQ(messages.at(0), name + ": Beginning tripod estimation");
        EXPECT_EQ(messages.at(1).rfind(name + ": Using frames ", 0), 0u);
        EXPECT_EQ(messages.back().rfind(name + ": Completed point estimation, best fom ", 0), 0u);

        // Every tracker seen on both frames: its stored direction, seen from
        // the start camera, is the true one (it averages both frames' rays,
        // so it carries half of any rotation error).
        int used = 0;
        double worst = 0;
        for (PtTrace* t : Cam()->pt) {
            EXPECT_TRUE(t->isFar);
            if (!t->valid) continue;
            used++;
            EXPECT_EQ(t->sampleFrame, s);
            Matrix p(3, 1), got(3, 1), want(3, 1), d(3, 1);
            p = t->pos;
            got.Mul(Cam()->Rc[s], p);
            SetV3(d, TrueDir(t));
            want.Mul(TrueR(s), d);
            const double cosA = Dot(Unit(V3(got)), V3(want));
            worst = std::max(worst, std::acos(std::min(1.0, cosA)) / kDeg);
            EXPECT_NEAR(Length(V3(t->pos)), Cam()->wld_scale, 1e-3 * Cam()->wld_scale);
        }
        EXPECT_GE(used, 8);
        EXPECT_LT(worst, 0.25);

        // The other start frame posed from those directions: the relative
        // rotation of the two frames.
        int e = -1;
        const std::string prefix = name + ": Using frames ";
        for (int i = 0; i < Cam()->nframe; i++)
            if (i != s && (messages.at(1) == prefix + Frame(i) + " and " + Frame(s) + " for starters" ||
                           messages.at(1) == prefix + Frame(s) + " and " + Frame(i) + " for starters"))
                e = i;
        ASSERT_GE(e, 0) << messages.at(1);
        Cam()->lens->sclrat[e] = Cam()->lens->sclrat[s];
        ASSERT_EQ(crank->EstimTrip(camObj, e, 1), 1);
        const Matrix relTrue = Mul(TrueR(e), TrueR(s), true);
        const Matrix relGot = Mul(Cam()->Rc[e], Cam()->Rc[s], true);
        EXPECT_LT(AngleDeg(relTrue, relGot), 0.5);
        EXPECT_GT(AngleDeg(relTrue, Mul(TrueR(s), TrueR(s), true)), c.minTurn);
        if (c.start >= 0) {
            EXPECT_EQ(s, Cam()->lens->FindReal(c.start));
        }
        EXPECT_NEAR(Fov(e), c.fov, 0.3);
    }
}

// With only the end frame's field of view locked, the frames swap before
// anything is estimated; the message has named them in their first order.
TEST_F(TripodTest, LockedEndFrameBecomesTheStart) {
    BuildTripod(Pan(1, 48));
    Frames(5, 20);
    Remodel();
    LensTrace* L = Cam()->lens;
    L->lensLock.assign(L->nframe, 0);
    const int s = L->FindReal(5), e = L->FindReal(20);
    L->lensLock[e] = TrueFocal(e);
    ASSERT_EQ(crank->TripodStart(camObj), 1);
    EXPECT_EQ(messages.at(1), name + ": Using frames " + Frame(s) + " and " + Frame(e) + " for starters");
    EXPECT_EQ(ValidFrame(), e);
    // A locked frame is known: one candidate, the lock's, and it is kept.
    EXPECT_NEAR(Fov(e), 48, 1e-9);
    for (PtTrace* t : Cam()->pt)
        if (t->valid) {
            EXPECT_EQ(t->sampleFrame, e);
        }
}

TEST_F(TripodTest, StartFailures) {
    BuildTripod(Pan(1, 40));
    Cam()->np = 0;
    EXPECT_EQ(crank->TripodStart(camObj), 0);
    EXPECT_EQ(messages, std::vector<std::string>{name + ": No trackers, please fix or set its solving mode to Disabled"});

    // Fixed frames with nothing seen on the end frame: no pair to start from.
    Frames(3, 9);
    Remodel();
    const int e = Cam()->lens->FindReal(9);
    for (PtTrace* t : Cam()->pt) t->samples[e].weight = 0;
    EXPECT_EQ(crank->TripodStart(camObj), 0);
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2], name + ": Can't locate satisfactory initial configuration");
    EXPECT_EQ(messages.back(), "Are there enough trackers?");
    EXPECT_EQ(ValidFrame(), -1);

    // Automatic frames on a shot where nothing is seen at all.
    app->SetSolverStartAuto(camObj, 1);
    app->SetSolverEndAuto(camObj, 1);
    Remodel();
    for (PtTrace* t : Cam()->pt)
        for (auto& sm : t->samples) sm.weight = 0;
    EXPECT_EQ(crank->TripodStart(camObj), 0);
    EXPECT_EQ(Count(name + ": Can't locate satisfactory starting frames"), 1);
}

// The seed and refinement on their own, at the true focal value: the
// rotation taking the start camera's directions into the end camera's.
TEST_F(TripodTest, FarSearchRecoversRelativeRotationAndZoomRatio) {
    ShotKitOptions o = Pan(2, 50);
    o.cameras[0].lens.endFovDeg = 40;  // a zoom as well as a pan
    BuildTripod(o);
    const int s = 4, e = 25;
    FarCranker fc;
    fc.crank = crank.get();
    fc.aspect = Cam()->lens->aspect;
    fc.invAspect = 1 / fc.aspect;
    for (PtTrace* t : Cam()->pt) {
        if (t->samples[s].weight == 0 || t->samples[e].weight == 0) continue;
        fc.startObs.push_back(PoinT(t->samples[s].x, t->samples[s].y));
        fc.endObs.push_back(PoinT(t->samples[e].x, t->samples[e].y));
    }
    ASSERT_GE(fc.startObs.size(), 8u);
    const Matrix relTrue = Mul(TrueR(e), TrueR(s), true);
    auto rel = [](const AutoConfig& c) {
        Transform M;
        M.FromZXY(Vector(c.ang[0], c.ang[1], c.ang[2]));
        Matrix R(3, 3);
        R.RotationOf(M);  // row-vector map start -> end as a column matrix
        return R;
    };
    for (int zoom : {0, 1}) {
        SCOPED_TRACE(zoom);
        fc.zoom = zoom;
        AutoConfig c;
        c.f = TrueFocal(s);
        c.r = zoom ? 1 : TrueFocal(e) / TrueFocal(s);
        fc.FarSeed(&c);
        EXPECT_LT(AngleDeg(relTrue, rel(c)), 3.0);  // two trackers already come close
        fc.FarSearch(&c);
        EXPECT_LT(AngleDeg(relTrue, rel(c)), 0.02);
        EXPECT_NEAR(c.r, TrueFocal(e) / TrueFocal(s), 1e-3);
        EXPECT_LT(c.fom, 1e-4);
    }
    // No pairs: the seed cannot score and the search stops there.
    fc.startObs.clear();
    fc.endObs.clear();
    AutoConfig c;
    fc.FarSearch(&c);
    EXPECT_EQ(c.fom, 2e30);
}

TEST_F(TripodTest, VRStartTakesTheBusiestFrame) {
    BuildTripod(Pan(0, 50));
    ObjTrace* o = Cam();
    o->lens->isVR = 1;
    const int last = o->nframe - 1;
    // The last frame carries the most weight; others keep theirs.
    for (PtTrace* t : o->pt)
        if (t->samples[last].weight != 0) t->samples[last].weight = 10;
    ASSERT_EQ(crank->TripodStart(camObj), 1);
    EXPECT_EQ(messages.at(0), name + ": Beginning tripod estimation");
    EXPECT_EQ(messages.at(1), name + ": Using frame " + Frame(last) + " for starting");
    EXPECT_EQ(app->GetSolverStartFrame(camObj), o->realFrame[last]);
    EXPECT_EQ(app->GetSolverEndFrame(camObj), o->realFrame[last - 1]);
    EXPECT_EQ(ValidFrame(), last);
    EXPECT_DOUBLE_EQ(o->lens->gscl, 2.414213562373095);
    for (PtTrace* t : o->pt) {
        EXPECT_TRUE(t->isFar);
        if (t->samples[last].weight == 0) continue;
        ASSERT_TRUE(t->valid);
        // Undo the start alignment: the camera's own view of the sample.
        Matrix v(3, 1);
        v.Mul(o->Rc[last], t->pos);
        const double lon = t->samples[last].x * M_PI, lat = t->samples[last].y * M_PI / 2;
        const Vector want = o->wld_scale * Vector(std::cos(lat) * std::sin(lon), -std::sin(lat),
                                                  -std::cos(lon) * std::cos(lat));
        EXPECT_LT(Length(V3(v) - want), 1e-9 * o->wld_scale);
    }

    // Nothing weighted anywhere.
    Remodel();
    Cam()->lens->isVR = 1;
    for (PtTrace* t : Cam()->pt)
        for (auto& sm : t->samples) sm.weight = 0;
    EXPECT_EQ(crank->TripodStart(camObj), 0);
    EXPECT_EQ(messages.back(), name + ": No valid trackers? Can't solve.");
}

// The rotation of a frame from the true directions of its trackers.
TEST_F(TripodTest, EstimTripPosesFramesFromFarTrackers) {
    BuildTripod(Pan(0, 50));
    TrueDirections();
    LensTrace* L = Cam()->lens;
    L->gscl = 1;
    for (int i : {0, 11, 29}) {
        SCOPED_TRACE(i);
        // The focal value found: it starts from a wrong one.
        L->sclrat[i] = 0.5;
        ASSERT_EQ(crank->EstimTrip(camObj, i, 1), 1);
        EXPECT_LT(AngleDeg(TrueR(i), Cam()->Rc[i]), 1e-3);
        EXPECT_NEAR(L->sclrat[i], TrueFocal(i), 1e-5 * TrueFocal(i));
        EXPECT_EQ(Length(V3(Cam()->Pc[i])), 0);
        // The focal value known and right.
        Cam()->Rc[i].Zero();
        ASSERT_EQ(crank->EstimTrip(camObj, i, 0), 1);
        EXPECT_LT(AngleDeg(TrueR(i), Cam()->Rc[i]), 1e-3);
    }
    // The frame polish on top keeps it.
    L->sclrat[15] = TrueFocal(15);
    ASSERT_EQ(crank->EstimObj(camObj, 15, -1, 1), 1);
    EXPECT_LT(AngleDeg(TrueR(15), Cam()->Rc[15]), 1e-3);
}

TEST_F(TripodTest, EstimTripFailuresChangeNothing) {
    BuildTripod(Pan(0, 50));
    TrueDirections();
    LensTrace* L = Cam()->lens;
    L->gscl = 1;
    const int i = 12;
    Cam()->Rc[i].Identity();
    // Far trackers not yet placed (not valid) do not count.
    for (PtTrace* t : Cam()->pt) t->valid = 0;
    L->sclrat[i] = 0.5;
    EXPECT_EQ(crank->EstimTrip(camObj, i, 1), 0);
    for (PtTrace* t : Cam()->pt) t->valid = 1;
    // One far tracker on the frame is not a pair.
    int kept = 0;
    for (PtTrace* t : Cam()->pt)
        if (t->samples[i].weight != 0 && kept++ > 0) t->isFar = 0;
    L->sclrat[i] = 0.5;
    EXPECT_EQ(crank->EstimTrip(camObj, i, 1), 0);
    EXPECT_EQ(L->sclrat[i], 0.5);
    Matrix I(3, 3);
    I.Identity();
    EXPECT_EQ(AngleDeg(I, Cam()->Rc[i]), 0);
}

// Two far trackers of one direction seen apart in the image (a feature
// tracked twice, one track slipping) span no plane: no rotation maps the
// pair, so the estimate is refused whether the focal value is found or
// known, and the frame keeps its pose and focal value.
TEST_F(TripodTest, EstimTripRefusesAPairOfOneDirection) {
    BuildTripod(Pan(0, 50));
    TrueDirections();
    LensTrace* L = Cam()->lens;
    L->gscl = 1;
    const int i = 12;
    PtTrace* first = nullptr;
    int kept = 0;
    for (PtTrace* t : Cam()->pt) {
        if (t->samples[i].weight == 0) continue;
        if (kept++ == 0)
            first = t;
        else if (kept == 2)
            t->pos = first->pos;
        else
            t->isFar = 0;
    }
    ASSERT_GE(kept, 2);
    for (int findFov : {1, 0}) {
        SCOPED_TRACE(findFov);
        Cam()->Rc[i].Identity();
        L->sclrat[i] = 0.5;
        EXPECT_EQ(crank->EstimTrip(camObj, i, findFov), 0);
        EXPECT_EQ(L->sclrat[i], 0.5);
        Matrix I(3, 3);
        I.Identity();
        EXPECT_EQ(AngleDeg(I, Cam()->Rc[i]), 0);
    }
}

// The pair choice, the brackets and the frame of a pair, on hand-made points.
TEST_F(TripodTest, TripodEstimatePairAndScale) {
    BuildTripod(Pan(0, 50));
    auto make = [&](std::vector<PoinT> pts, std::vector<Vector> dirs) {
        auto te = std::make_unique<TripodEstimate>(crank.get(), camObj, 0, 1);
        te->imgPts.SetCount(0);
        te->dirs.SetCount(0);
        te->weights.SetCount(0);
        for (size_t k = 0; k < pts.size(); k++) {
            te->imgPts.Append(pts[k]);
            te->dirs.Append(Unit(dirs[k]));
            te->weights.Append(1);
        }
        te->nUsed = static_cast<int>(pts.size());
        return te;
    };
    // Equal distances from the centroid: the earlier point is A.
    auto te = make({PoinT(-0.5, 0), PoinT(0.5, 0), PoinT(0, 0.2), PoinT(0, -0.2)},
                   {Vector(-1, 0, -2), Vector(1, 0, -2), Vector(0, -0.4, -2), Vector(0, 0.4, -2)});
    ASSERT_EQ(te->FindScale(), 1);
    EXPECT_EQ(te->pairA, 0);
    EXPECT_EQ(te->pairB, 1);
    EXPECT_NEAR(te->fovScale, 1.0, 1e-5);  // 0.5 at focal 1 is direction (1, 0, -2)

    // A wide lens: focal 0.3 lies below the first lower bracket.
    te = make({PoinT(-0.9, 0), PoinT(0.9, 0)}, {Vector(-0.9 / 0.3, 0, -1), Vector(0.9 / 0.3, 0, -1)});
    ASSERT_EQ(te->FindScale(), 1);
    EXPECT_NEAR(te->fovScale, 0.3, 1e-5);

    // Two image points on one side of the centre never see their rays more
    // than 37 degrees apart at any scale: directions 90 degrees apart fail.
    te = make({PoinT(0.2, 0), PoinT(0.8, 0)}, {Vector(1, 0, 0), Vector(0, 0, -1)});
    EXPECT_EQ(te->FindScale(), 0);

    // Every point on the centroid.
    te = make({PoinT(0.1, 0.1), PoinT(0.1, 0.1)}, {Vector(0, 0, -1), Vector(0.1, 0, -1)});
    EXPECT_EQ(te->FindScale(), 0);

    // Parallel directions leave a degenerate frame.
    Vector a(0, 0, -1), b(0, 0, -3);
    Transform T;
    TripodEstimate::Canonical(a, b, T);
    EXPECT_EQ(Length(T.Row(1)), 0);
    EXPECT_EQ(Length(T.Row(2)), 0);
    EXPECT_NEAR(Length(T.Row(0) - Vector(0, 0, -1)), 0, 1e-15);
}

// Filler trackers and the advice that comes with them.
class PatchGapsTest : public TripodTest {
protected:
    // Four trackers seen on frames 0..11 except as told: every transition
    // bridged by all of them.
    void Scene(int lensMode = 0) {
        ShotKitOptions o = Pan(lensMode, 50);
        o.cameras[0].last = 11;
        o.points.farCount = 0;
        o.points.count = 40;
        BuildTripod(o);
        // New objects take a non-zero tripod fuzz from the preferences.
        app->SetD(0, kClassObject, camObj, 136);
        ObjTrace* c = Cam();
        while (c->pt.Count() > 4) {
            delete c->pt[c->pt.Count() - 1];
            c->pt.SetCount(c->pt.Count() - 1);
        }
        c->np = 4;
        for (PtTrace* t : c->pt)
            for (auto& s : t->samples) s.weight = 1;
    }
    // Tracker k unseen on frames first..last.
    void Hide(int k, int first, int last) {
        for (int i = first; i <= last; i++) Cam()->pt[k]->samples[i].weight = 0;
    }
    std::vector<std::string> Advice(bool lensKnown) const {
        std::vector<std::string> v = {
            "*** " + name + ": Roll angle now locked to zero to prevent roll glitches, due to insufficient trackers.",
            "    To eliminate the need for this, add additional trackers."};
        if (!lensKnown) v.push_back("*** " + name + ": Strongly recommend you use Known lens mode!!!");
        return v;
    }
};

TEST_F(PatchGapsTest, OneFillerPerRunOfSingleTrackerTransitions) {
    Scene(1);
    // Transitions 2->3 .. 6->7 carried by one tracker each: the first two by
    // tracker 1 (seen on 0..4), the rest by tracker 2 (seen from 4 on), while
    // trackers 0 and 3 are away over 3..6. Transitions 8->9 and 9->10 by
    // tracker 0 alone. One filler for each run, from its first bridge.
    Hide(0, 3, 6);
    Hide(3, 3, 6);
    Hide(1, 5, 11);
    Hide(2, 0, 3);
    for (int k : {1, 2, 3}) Hide(k, 9, 9);
    const std::string source1 = static_cast<const char*>(Cam()->pt[1]->name);
    const std::string source0 = static_cast<const char*>(Cam()->pt[0]->name);
    const int live1 = 5;  // frames 0..4
    EXPECT_EQ(crank->PatchGaps(camObj), 2);
    ObjTrace* o = Cam();
    EXPECT_EQ(o->np, 6);
    ASSERT_EQ(o->pt.Count(), 6);
    std::vector<std::string> fillers;
    for (PtTrace* t : o->pt) {
        if (!t->isFiller) continue;
        fillers.push_back(static_cast<const char*>(t->name));
        EXPECT_EQ(t->link_o, -1);
        if (fillers.back() == source1 + "Filler") {
            EXPECT_EQ(t->live_cnt, live1);
        }
    }
    std::sort(fillers.begin(), fillers.end());
    std::vector<std::string> want = {source0 + "Filler", source1 + "Filler"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(fillers, want);
    // The list stays in tracker order.
    for (int k = 1; k < o->pt.Count(); k++) EXPECT_LE(PtTraceCompare(o->pt[k - 1], o->pt[k]), 0);
    std::vector<std::string> lines = {name + ": Adding 2 temporary gap-filling trackers"};
    for (const auto& a : Advice(false)) lines.push_back(a);
    EXPECT_EQ(messages, lines);
    EXPECT_TRUE(o->rollIsLocked);
}

TEST_F(PatchGapsTest, NothingToPatch) {
    // Well bridged everywhere.
    Scene();
    EXPECT_EQ(crank->PatchGaps(camObj), 0);
    EXPECT_EQ(Cam()->pt.Count(), 4);
    // A negative weight does not bridge; with two or more or none, no filler
    // and no advice.
    Scene();
    for (int k = 0; k < 4; k++) Hide(k, 6, 6);
    for (int k = 0; k < 4; k++) Cam()->pt[k]->samples[2].weight = -1;
    EXPECT_EQ(crank->PatchGaps(camObj), 0);
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(Cam()->rollIsLocked);
    Cam()->pt[0]->samples[2].weight = 1;  // now only tracker 0 bridges 2->3 (and 1->2)
    EXPECT_EQ(crank->PatchGaps(camObj), 1);
    int fillers = 0;
    for (PtTrace* t : Cam()->pt) fillers += t->isFiller;
    EXPECT_EQ(fillers, 1);

    // Not a tripod camera.
    Scene();
    Hide(1, 0, 11);
    Hide(2, 0, 11);
    Hide(3, 0, 11);
    Cam()->tripod = 0;
    EXPECT_EQ(crank->PatchGaps(camObj), 0);
    // A moving object in a tripod mode.
    Cam()->tripod = 1;
    Cam()->is_object = 1;
    EXPECT_EQ(crank->PatchGaps(camObj), 0);
    EXPECT_TRUE(messages.empty());
}

// The roll, lens and fuzz advice by the object's locks and settings.
TEST_F(PatchGapsTest, AdviceByLocks) {
    struct Case {
        const char* label;
        uint8_t lockFlags;  // per frame; 0 with withLockValues: values without flags
        bool withLockValues;
        int constraints;
        std::string roll;  // expected roll line, empty for none
        bool rollLocked;
    } cases[] = {
        {"values, no flags", 0, true, 0, "Recommend you enable constraints (with a valid roll constraint)", false},
        {"flags, constraints, roll held", 0x20 | 0x10, true, 1, "", false},
        {"flags, constraints", 0x10, true, 1, "Recommend you lock the roll angle", false},
        {"flags, no constraints", 0x10, true, 0, "Recommend you enable constraints (with a valid roll constraint)",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Scene();
        Hide(1, 0, 11);
        Hide(2, 0, 11);
        Hide(3, 0, 11);
        ObjTrace* o = Cam();
        o->pathIsLocked.assign(o->nframe, 0);
        if (c.lockFlags) o->pathIsLocked[7] = c.lockFlags;
        if (c.withLockValues) o->rotateLock.assign(o->nframe, Matrix(3, 1));
        crank->enable_constraints = c.constraints;
        messages.clear();
        EXPECT_EQ(crank->PatchGaps(camObj), 1);
        std::vector<std::string> want = {name + ": Adding 1 temporary gap-filling trackers"};
        if (!c.roll.empty()) want.push_back("*** " + name + ": " + c.roll + ", due to insufficient trackers.");
        EXPECT_EQ(messages, want);
        EXPECT_EQ(o->rollIsLocked != 0, c.rollLocked);
    }
    // A tripod fuzz setting asks to be cleared.
    Scene();
    app->SetD(0.5, kClassObject, camObj, 136);
    Hide(1, 0, 11);
    Hide(2, 0, 11);
    Hide(3, 0, 11);
    EXPECT_EQ(crank->PatchGaps(camObj), 1);
    std::vector<std::string> want = {name + ": Adding 1 temporary gap-filling trackers"};
    for (const auto& a : Advice(true)) want.push_back(a);
    want.push_back("*** " + name + ": Recommend you set Tripod Fuzz to zero.");
    EXPECT_EQ(messages, want);
}

}  // namespace
