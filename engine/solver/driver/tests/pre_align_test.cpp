// Pre-alignment: the closed-form similarity fits, the alignment group's
// scoring, moving a started solution onto the user's constraints, its
// failure paths, and a whole constrained solve that lands in the user's
// coordinate system without any fitting afterwards.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/platform/parallel_server.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/pal_group.h"
#include "engine/solver/driver/tests/model_fixture.h"
#include "testsupport/number_exchange.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

using namespace corvex::test;

namespace {

constexpr double kTight = 1e-9;

Transform Rot(double ax, double ay, double az) {
    Transform t;
    t.FromXYZ(Vector(ax, ay, az));
    return t;
}

double Dist(const Vector& a, const Vector& b) { return Length(a - b); }

// Largest element difference of two rotation blocks.
double BlockDiff(const Transform& a, const Transform& b) {
    double d = 0;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) d = std::max(d, std::fabs(a.r[i][j] - b.r[i][j]));
    return d;
}

Vector RandomPoint(double h) { return Vector(Uniform(-h, h), Uniform(-h, h), Uniform(-h, h)); }

// ---------------------------------------------------------------- EigenMatch

struct KnownSimilarity {
    const char* name;
    Vector angles;
    double scale;
    Vector offset;
    int points;
};

const KnownSimilarity kSimilarities[] = {
    {"identity", {0, 0, 0}, 1, {0, 0, 0}, 3},
    {"small turn", {0.1, -0.2, 0.3}, 2.5, {10, -4, 7}, 5},
    {"half turn about z", {0, 0, M_PI}, 0.01, {-3, 2, 1}, 4},
    {"large turn", {2.9, -1.4, -2.2}, 37, {1e3, 5e2, -2e3}, 40},
};

TEST(EigenMatch, RecoversAKnownSimilarityExactly) {
    for (const KnownSimilarity& k : kSimilarities) {
        SCOPED_TRACE(k.name);
        const Transform Q = Rot(k.angles.x, k.angles.y, k.angles.z);
        Tab<Vector> src, dst;
        for (int i = 0; i < k.points; i++) {
            const Vector p = RandomPoint(10);
            src.Append(p);
            dst.Append(MapNoTrans(p, Q) * k.scale + k.offset);
        }
        const Tab<Vector> src0 = src, dst0 = dst;
        Vector cs, cd;
        Transform R;
        double s = 0;
        ASSERT_EQ(EigenMatch(src, dst, cs, R, &s, cd), 1);
        EXPECT_NEAR(s, k.scale, kTight * k.scale);
        EXPECT_LT(BlockDiff(R, Q), 1e-9);
        EXPECT_FALSE(R.HasOffset());
        for (int i = 0; i < k.points; i++)
            EXPECT_LT(Dist(MapNoTrans(src0[i] - cs, R) * s + cd, dst0[i]), kTight * (1 + Length(dst0[i])));
        // Both lists come back centred, the sources also scaled.
        EXPECT_LT(Dist(src[0], (src0[0] - cs) * s), kTight * 10 * k.scale);
        EXPECT_LT(Dist(dst[0], dst0[0] - cd), kTight * (1 + Length(dst0[0])));
    }
}

TEST(EigenMatch, WithoutScaleFitsTheRotationAlone) {
    const Transform Q = Rot(0.7, 0.2, -1.1);
    Tab<Vector> src, dst;
    for (int i = 0; i < 6; i++) {
        const Vector p = RandomPoint(5);
        src.Append(p);
        dst.Append(MapNoTrans(p, Q) * 3.0);  // the size is not the fit's business
    }
    Vector cs, cd;
    Transform R;
    ASSERT_EQ(EigenMatch(src, dst, cs, R, nullptr, cd), 1);
    EXPECT_LT(BlockDiff(R, Q), 1e-9);
}

TEST(EigenMatch, DegenerateInputsGiveAFitWithoutFailing) {
    {
        SCOPED_TRACE("no points");
        Tab<Vector> src, dst;
        Vector cs(1, 1, 1), cd(1, 1, 1);
        Transform R;
        double s = 0;
        ASSERT_EQ(EigenMatch(src, dst, cs, R, &s, cd), 1);
        EXPECT_EQ(cs, Vector(0, 0, 0));
        EXPECT_EQ(cd, Vector(0, 0, 0));
        EXPECT_NEAR(std::fabs(R.Det()), 1, 1e-12);
    }
    {
        SCOPED_TRACE("coincident sources");
        Tab<Vector> src, dst;
        for (int i = 0; i < 3; i++) {
            src.Append(Vector(2, 2, 2));
            dst.Append(Vector(i, 0, 0));
        }
        Vector cs, cd;
        Transform R;
        double s = 0;
        ASSERT_EQ(EigenMatch(src, dst, cs, R, &s, cd), 1);
        EXPECT_TRUE(std::isfinite(s));
        EXPECT_EQ(cs, Vector(2, 2, 2));
        EXPECT_EQ(cd, Vector(1, 0, 0));
        EXPECT_NEAR(R.Det(), 1, 1e-12);
    }
}

// The same fit by an independent absolute-orientation method (SVD, with the
// reflection guard), on noisy pairs where the two have to agree on the
// least-squares optimum.
TEST(EigenMatch, AgreesWithAnSvdFitOnNoisyPoints) {
    if (!PythonHas({"numpy"})) GTEST_SKIP() << "numpy missing";
    const Transform Q = Rot(-0.4, 0.9, 2.0);
    const int n = 12;
    Tab<Vector> src, dst;
    std::vector<double> numbers;
    for (int i = 0; i < n; i++) {
        const Vector p = RandomPoint(8);
        const Vector q = MapNoTrans(p, Q) * 1.7 + Vector(3, -1, 4) + RandomPoint(0.3);
        src.Append(p);
        dst.Append(q);
        for (const Vector& v : {p, q})
            for (double c : {v.x, v.y, v.z}) numbers.push_back(c);
    }
    const char* script = R"(
import sys, numpy as np
a = np.array([float(x) for x in sys.stdin.read().split()]).reshape(-1, 2, 3)
P, Q = a[:, 0, :], a[:, 1, :]
cp, cq = P.mean(0), Q.mean(0)
p, q = P - cp, Q - cq
s = np.sqrt((q * q).sum() / (p * p).sum())
U, S, Vt = np.linalg.svd((s * p).T @ q)
d = np.sign(np.linalg.det(U @ Vt))
R = U @ np.diag([1, 1, d]) @ Vt      # row vectors: q ~ p R
print(' '.join(repr(float(x)) for x in list(R.ravel()) + [s] + list(cp) + list(cq)))
)";
    const std::vector<double> ref = ParseNumbers(RunPython(script, {}, NumbersLine(numbers)));
    ASSERT_EQ(ref.size(), 16u);
    Vector cs, cd;
    Transform R;
    double s = 0;
    ASSERT_EQ(EigenMatch(src, dst, cs, R, &s, cd), 1);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_NEAR(R.r[i][j], ref[3 * i + j], 1e-10) << i << "," << j;
    EXPECT_NEAR(s, ref[9], 1e-12);
    EXPECT_LT(Dist(cs, Vector(ref[10], ref[11], ref[12])), 1e-12);
    EXPECT_LT(Dist(cd, Vector(ref[13], ref[14], ref[15])), 1e-12);
}

// ---------------------------------------------------------------- SpecialAxb

TEST(SpecialAxb, SolvesTheArrowheadSystem) {
    struct Case {
        const char* name;
        double A[16];
        double b[4];
    };
    const Case cases[] = {
        {"full", {4, 0, 0, 1, 0, 5, 0, 2, 0, 0, 6, -1, 1, 2, -1, 9}, {1, 2, 3, 4}},
        {"decoupled", {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 5}, {2, 3, 4, 5}},
        {"zero pivot", {0, 0, 0, 0, 0, 3, 0, 1, 0, 0, 2, 0, 0, 1, 0, 4}, {7, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix A(4, 4), x(4, 1), b(4, 1);
        for (int k = 0; k < 16; k++) A.data[k] = c.A[k];
        for (int k = 0; k < 4; k++) b.data[k] = c.b[k];
        SpecialAxb(A, x, b);
        // Every row with a non-zero pivot holds; a zero pivot gives 0.
        for (int r = 0; r < 4; r++) {
            if (c.A[5 * r] == 0) {
                EXPECT_EQ(x.data[r], 0);
                continue;
            }
            double sum = 0;
            for (int k = 0; k < 4; k++) sum += c.A[4 * r + k] * x.data[k];
            EXPECT_NEAR(sum, c.b[r], 1e-12) << "row " << r;
        }
    }
}

// ---------------------------------------------------------------- a solve model

class PreAlignTest : public ModelTest {
protected:
    // A camera over frames 0 .. 9 with n trackers on every frame; locks[i]
    // (axis bits) and targets[i] become tracker i's lock in the scene.
    Crank& Make(int n, const std::vector<int>& locks = {}, const std::vector<Vector>& targets = {},
                int constraints = 1) {
        {
            UndoSuspender quiet(app);
            int shot = AddTestShot(*app, 10);
            cam = AddTestObject(*app, shot, true, "Cam");
            for (int i = 0; i < n; i++) {
                TkInt t = AddTrack(*app, cam, Span(0, 9));
                if (i < int(locks.size()) && locks[i]) {
                    app->SetTrackerSeedPos(t, targets[i]);
                    app->SetTrackerAxisLock(t, locks[i]);
                }
            }
            app->SetWantConstraints(constraints);
        }
        Crank& c = Build();
        o = c.object[cam];
        PoseAllAtOrigin(o);
        app->messageCallback = [this](const char* t) { messages.push_back(t); };
        return c;
    }
    void TearDown() override {
        if (app) app->messageCallback = nullptr;
        ModelTest::TearDown();
    }
    // Puts the started solution where the world W = x R P + t would put it:
    // tracker i at the inverse image of world[i], camera centres likewise,
    // camera rotations turned by the inverse of R.
    void Start(const std::vector<Vector>& world, const std::vector<Vector>& centres, const Transform& R,
               double x, const Vector& t) {
        const Transform back = R.Flip();
        for (size_t i = 0; i < world.size(); i++) SetV3(o->pt[i]->pos, MapNoTrans(world[i] - t, back) / x);
        Matrix rot(3, 3), m(3, 3);
        rot.TRotationOf(back);
        for (int f = 0; f < o->nframe; f++) {
            SetV3(o->Pc[f], MapNoTrans(centres[f] - t, back) / x);
            m.Mul(trueRc, rot);
            o->Rc[f] = m;
        }
    }
    // The world positions of n trackers and ten camera centres.
    void World(int n) {
        world.clear();
        centres.clear();
        for (int i = 0; i < n; i++) world.push_back(RandomPoint(20));
        for (int f = 0; f < 10; f++) centres.push_back(Vector(-50 + 10 * f, -100, 30));
        trueRc = Matrix(3, 3);
        trueRc.Identity();
    }
    double WorstTracker() const {
        double d = 0;
        for (size_t i = 0; i < world.size(); i++) d = std::max(d, Dist(V3(o->pt[i]->pos), world[i]));
        return d;
    }
    double WorstCentre() const {
        double d = 0;
        for (int f = 0; f < o->nframe; f++) d = std::max(d, Dist(V3(o->Pc[f]), centres[f]));
        return d;
    }

    Pint cam = 0;
    ObjTrace* o = nullptr;
    std::vector<std::string> messages;
    std::vector<Vector> world, centres;
    Matrix trueRc{3, 3};
};

TEST_F(PreAlignTest, NoConstraintsScoreZero) {
    Crank& c = Make(4);
    PALGroup g(&c);
    g.BuildNow(cam);
    EXPECT_TRUE(g.elems.empty());
    EXPECT_EQ(g.Eval(Rot(0.3, 0.2, 0.1), Vector(1, 2, 3), 2.0), 0);
    EXPECT_EQ(g.EvalTrip(Rot(0.3, 0.2, 0.1)), 0);
    EXPECT_EQ(g.nail, 7);
}

// A roll lock gives one roll residual per valid frame, constraints on or
// off; a distance scores the same under every turn of a tripod.
TEST_F(PreAlignTest, RollLocksAndTripodDistances) {
    Crank& c = Make(2, {}, {}, 0);
    o->rollIsLocked = 1;
    o->SetCamValid(4, 0);
    PALGroup g(&c);
    g.BuildNow(cam);
    ASSERT_EQ(g.orients.size(), 9u);
    for (const PALOrient& r : g.orients) EXPECT_EQ(r.bits, 32);

    PALGroup d(&c);
    d.invScale = 0.5;
    PALElem e{};
    e.p[0] = 1;
    e.q[1] = 2;
    e.dist = 4;
    e.lockBits = -2;
    e.twoPoint = 1;
    d.elems.push_back(e);
    const double expected = std::fabs(std::sqrt(5.0) - 4) * 0.5;
    for (const Vector& a : {Vector(0, 0, 0), Vector(0.3, -1.2, 2.5), Vector(M_PI, 0.1, 0)})
        EXPECT_NEAR(d.EvalTrip(Rot(a.x, a.y, a.z)), expected, 1e-12);
}

// Three locked trackers already on their locks: the closed form gives the
// identity, scale 1 and nothing left to move.
TEST_F(PreAlignTest, LockedTrackersOnTheirLocksNeedNoMove) {
    World(3);
    Crank& c = Make(3, {7, 7, 7}, world);
    Start(world, centres, Transform(1.0), 1, Vector(0, 0, 0));
    PALGroup g(&c);
    g.BuildNow(cam);
    ASSERT_EQ(g.elems.size(), 3u);
    Tab<Vector> starts;
    Transform base;
    ASSERT_EQ(g.SpecialCase(starts, base), 1);
    ASSERT_EQ(starts.Count(), 1);
    EXPECT_EQ(starts[0], Vector(0, 0, 0));
    EXPECT_EQ(g.hintFlags, -1);
    EXPECT_LT(BlockDiff(base, Transform(1.0)), 1e-12);
    EXPECT_NEAR(g.startScale, 1, 1e-12);
    Transform T;
    g.Assemble(g.startScale, base, Vector(0, 0, 0), T);
    EXPECT_LT(Length(T.Offset()), 1e-12);
}

TEST_F(PreAlignTest, TwoLockedTrackersTurnAboutTheirAxis) {
    World(3);
    Crank& c = Make(3, {7, 7}, world);
    const Transform R = Rot(0.4, -0.3, 1.2);
    Start(world, centres, R, 2.0, Vector(5, 6, 7));
    PALGroup g(&c);
    g.BuildNow(cam);
    Tab<Vector> starts;
    Transform base(1.0);
    ASSERT_EQ(g.SpecialCase(starts, base), 1);
    EXPECT_EQ(starts.Count(), 72);
    const Vector P1 = V3(o->pt[0]->pos), P2 = V3(o->pt[1]->pos);
    // The base turns the solved pair's direction onto the locked pair's.
    EXPECT_LT(Dist(MapNoTrans(Normalized(P2 - P1), base), Normalized(world[1] - world[0])), 1e-12);
    // Every start composed with the base is a turn about the pair's axis:
    // the direction still lands on the target's, forwards or reversed.
    const Vector u = Normalized(P2 - P1), target = Normalized(world[1] - world[0]);
    int forwards = 0, reversed = 0;
    for (const Vector& a : starts) {
        const Vector v = MapNoTrans(u, Rot(a.x, a.y, a.z) * base);
        if (Dist(v, target) < 1e-9) forwards++;
        if (Dist(v, -target) < 1e-9) reversed++;
    }
    EXPECT_EQ(forwards, 36);
    EXPECT_EQ(reversed, 36);
    EXPECT_NEAR(g.startScale, 2.0, 1e-12);
    EXPECT_LT(Dist(Vector(g.cP[0], g.cP[1], g.cP[2]), (P1 + P2) * 0.5), 1e-12);
    EXPECT_LT(Dist(Vector(g.cT[0], g.cT[1], g.cT[2]), (world[0] + world[1]) * 0.5), 1e-12);
}

TEST_F(PreAlignTest, CoincidentLockedPairAndDistancesAloneLeaveTheGrid) {
    World(2);
    Crank& c = Make(2, {7, 7}, world);
    SetV3(o->pt[0]->pos, Vector(1, 2, 3));
    SetV3(o->pt[1]->pos, Vector(1, 2, 3));
    PALGroup g(&c);
    g.BuildNow(cam);
    Tab<Vector> starts;
    Transform base(1.0);
    EXPECT_EQ(g.SpecialCase(starts, base), 0);
    EXPECT_EQ(starts.Count(), 0);
    EXPECT_EQ(Vector(g.cP[0], g.cP[1], g.cP[2]), Vector(1, 2, 3));
    EXPECT_EQ(Vector(g.cT[0], g.cT[1], g.cT[2]), world[0]);

    // Distance elements alone: the geometric mean of target over current.
    PALGroup d(&c);
    d.elems.clear();
    const double ratios[] = {2.0, 8.0};
    for (double r : ratios) {
        PALElem e{};
        e.q[0] = 3;
        e.dist = 3 * r;
        e.lockBits = -2;
        e.twoPoint = 1;
        d.elems.push_back(e);
    }
    starts.ZeroCount();
    EXPECT_EQ(d.SpecialCase(starts, base), 0);
    EXPECT_NEAR(d.startScale, 4.0, 1e-12);
}

// A started solution in an arbitrary position, orientation and size lands
// on the locked trackers, and everything else moves with it.
TEST_F(PreAlignTest, MovesTheStartOntoTheLockedTrackers) {
    struct Case {
        const char* name;
        std::vector<int> locks;
    };
    const Case cases[] = {
        {"four fully locked", {7, 7, 7, 7}},
        {"two fully locked and one on x and z", {7, 7, 5}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TearDown();
        SetUp();
        messages.clear();
        World(6);
        Crank& c = Make(6, k.locks, world);
        Start(world, centres, Rot(0.5, -0.6, 2.4), 0.37, Vector(-30, 12, 8));
        ASSERT_EQ(c.PreAlign(cam, 0), 1) << Joined(messages);
        EXPECT_LT(WorstTracker(), 1e-6 * 100) << Joined(messages);
        EXPECT_LT(WorstCentre(), 1e-6 * 100);
        for (int f = 0; f < o->nframe; f++)
            for (int i = 0; i < 9; i++) EXPECT_NEAR(o->Rc[f].data[i], trueRc.data[i], 1e-6);
        EXPECT_LT(c.prealign_fom, 1e-6);
        EXPECT_TRUE(HasPrefix(messages, "Cam: Pre-alignment error ")) << Joined(messages);
        EXPECT_FALSE(HasPrefix(messages, "Cam: Please set up")) << Joined(messages);
    }
}

// One locked tracker fixes the position only: only the start (0, 0, 0) is
// tried, so the orientation and the size stay as started.
TEST_F(PreAlignTest, OpenOrientationKeepsTheStartedOrientation) {
    World(3);
    Crank& c = Make(3, {7}, world);
    const Transform R = Rot(0.2, 0.1, -0.4);
    Start(world, centres, R, 1.0, Vector(3, 4, 5));
    Matrix before = o->Rc[0];
    const Vector gap = V3(o->pt[1]->pos) - V3(o->pt[0]->pos);
    ASSERT_EQ(c.PreAlign(cam, 0), 1) << Joined(messages);
    EXPECT_LT(Dist(V3(o->pt[0]->pos), world[0]), 1e-6);
    EXPECT_LT(Dist(V3(o->pt[1]->pos) - V3(o->pt[0]->pos), gap), 1e-6);
    for (int i = 0; i < 9; i++) EXPECT_NEAR(o->Rc[0].data[i], before.data[i], 1e-9);
    EXPECT_TRUE(Has(messages, "Cam: Please set up orientation constraints. Camera orientation used temporarily."))
        << Joined(messages);
    EXPECT_TRUE(Has(messages, "Cam: Please set up a size (scale) constraint. Using a semi-arbitrary size.")) << Joined(messages);
    EXPECT_FALSE(Has(messages, "Cam: Please set up position (origin) constraints. Camera position used temporarily."));
}

// Nothing fixed by the user: the object is not moved, except that a world
// size more than 10 % off its original is put back.
TEST_F(PreAlignTest, UnconstrainedObjectOnlyHasItsScaleCorrected) {
    World(3);
    Crank& c = Make(3);
    Start(world, centres, Transform(1.0), 1, Vector(0, 0, 0));
    ASSERT_EQ(c.PreAlign(cam, 0), 1);
    EXPECT_LT(WorstTracker(), 1e-12);
    EXPECT_EQ(c.prealign_fom, 0);
    EXPECT_TRUE(Has(messages, "Cam: Please set up position (origin) constraints. Camera position used temporarily."))
        << Joined(messages);
    EXPECT_FALSE(HasPrefix(messages, "Cam: Pre-alignment error")) << Joined(messages);

    o->wld_scale = 1.05 * o->original_wld_scale;
    ASSERT_EQ(c.PreAlign(cam, 0), 1);
    EXPECT_LT(WorstTracker(), 1e-12);

    o->wld_scale = 2.0 * o->original_wld_scale;
    ASSERT_EQ(c.PreAlign(cam, 0), 1);
    EXPECT_NEAR(o->wld_scale, o->original_wld_scale, 1e-12);
    for (size_t i = 0; i < world.size(); i++) EXPECT_LT(Dist(V3(o->pt[i]->pos), world[i] * 0.5), 1e-12);
    EXPECT_LT(Dist(V3(o->Pc[3]), centres[3] * 0.5), 1e-12);
}

// Polarity hints that no candidate can meet: the failure line, and nothing
// moved.
TEST_F(PreAlignTest, ConflictingPolarityFailsAndLeavesTheObject) {
    World(4);
    world[3] = Vector(5, 1, 1);
    Crank& c = Make(4, {7, 7, 7, 7}, world);
    Start(world, centres, Rot(0.3, 0.2, 0.1), 2, Vector(1, 1, 1));
    o->pt[3]->polar = 0x10;  // x must not be positive, yet its lock has x = 5
    const Vector before = V3(o->pt[2]->pos);
    EXPECT_EQ(c.PreAlign(cam, 0), 0);
    EXPECT_TRUE(Has(messages, "Cam: *** Alignment failed, polarity hints probably conflict!")) << Joined(messages);
    EXPECT_EQ(V3(o->pt[2]->pos), before);
}

// A polarity of 0x11 on x behaves as 1 (non-negative x).
TEST_F(PreAlignTest, LowPolarityBitWinsOverTheHighOne) {
    Crank& c = Make(1);
    SetV3(o->pt[0]->pos, Vector(2, 0, 0));
    o->pt[0]->polar = 0x11;
    PALGroup g(&c);
    g.BuildNow(cam);
    ASSERT_EQ(g.hints.size(), 1u);
    EXPECT_EQ(g.CheckPolarity(Transform(1.0), Vector(0, 0, 0), 1), 1);
    EXPECT_EQ(g.CheckPolarity(Rot(0, 0, M_PI), Vector(0, 0, 0), 1), 0);
}

// The search over the full grid gives the same answer on one thread and on
// several: every slot keeps its own best, and ties go to the earlier start.
TEST_F(PreAlignTest, SearchIsTheSameOnAnyThreadCount) {
    World(4);
    std::vector<Vector> moved[2];
    ParallelServer* saved = task_server;
    for (int run = 0; run < 2; run++) {
        TearDown();
        SetUp();
        std::unique_ptr<ParallelServer> pool(run ? new ParallelServer(8) : nullptr);
        task_server = pool.get();
        // One full lock, one on x and y, two on z: no closed form, the grid.
        Crank& c = Make(4, {7, 3, 4, 4}, world);
        Start(world, centres, Rot(0.3, 0.2, -0.2), 1, Vector(0, 0, 0));
        const int r = c.PreAlign(cam, 0);
        task_server = saved;
        ASSERT_EQ(r, 1) << Joined(messages);
        for (PtTrace* t : o->pt) moved[run].push_back(V3(t->pos));
        EXPECT_LT(WorstTracker(), 1e-5) << Joined(messages);  // a fitted optimum, not a closed form
    }
    for (size_t i = 0; i < moved[0].size(); i++) EXPECT_EQ(moved[0][i], moved[1][i]) << i;
}

// Three trackers locked on one line fix no turn about it: the closed-form
// fit picks any turn, and the other locks (z of one tracker, y of another)
// must be what chooses it. Lines in random directions, starts in random
// orientations, positions and sizes: every one lands on the truth.
TEST_F(PreAlignTest, LockedTrackersOnOneLineLeaveTheTurnToTheOtherLocks) {
    for (int trial = 0; trial < 20; trial++) {
        SCOPED_TRACE(trial);
        TearDown();
        SetUp();
        messages.clear();
        World(6);
        const Vector dir = Normalized(RandomPoint(1));
        world[0] = dir * 2;
        world[1] = dir * 10;
        world[2] = dir * 25;
        world[3] = Vector(3, 4, 8);
        world[4] = Vector(-4, 7, 2);
        Crank& c = Make(6, {7, 7, 7, 4, 2}, world);
        Start(world, centres, Rot(Uniform(-3, 3), Uniform(-1.5, 1.5), Uniform(-3, 3)), Uniform(0.2, 5),
              RandomPoint(10));
        ASSERT_EQ(c.PreAlign(cam, 0), 1) << Joined(messages);
        EXPECT_LT(WorstTracker(), 1e-4) << Joined(messages);
        EXPECT_LT(c.prealign_fom, 1e-6);
    }
}

}  // namespace
