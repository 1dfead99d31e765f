// The per-frame hierarchy solver on rendered footage: a textured sheet that a
// hierarchy object carries through three frames before a fixed camera, keyed
// at frame 0 and found again at frames 1 and 2.

#include "engine/hierarchy/arb_solver.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/hierarchy/arb_element.h"
#include "engine/mesh/mesh_access.h"
#include "engine/scene/object_solver.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/jointed_box.h"
#include "testsupport/mesh_footage.h"
#include "testsupport/pool_scope.h"
#include "testsupport/refused_reallocs.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace arb_solver_test {

using corvex::shotkit::MeshFootageTri;

constexpr int kW = 480, kH = 270;
constexpr double kFov = 0.9;
constexpr double kHalf = 3;  // the sheet spans +-kHalf in its own x and y
constexpr int kCells = 6;    // quads a side

// Blobs of several sizes in every channel: gradients everywhere.
std::array<double, 3> Texture(int, PoinT uv) {
    const double s = uv.x, t = uv.y;
    const double a = std::sin(2 * M_PI * (3 * s + 0.2)) * std::cos(2 * M_PI * (2.5 * t - 0.1));
    const double b = std::sin(2 * M_PI * (7 * s - 5 * t)) * 0.5;
    return {0.5 + 0.3 * a, 0.5 + 0.2 * b + 0.1 * a, 0.4 + 0.3 * s * t};
}

// The object's true pose at each frame: a small turn and slide; spin is its
// turn about the view axis a frame.
Transform Truth(int f, double spin = 0.03) {
    Transform t(1.0);
    t.FromYXZ(Vector(0.02 * f, -0.015 * f, spin * f));
    t.SetOffset(Vector(0.15 * f, -0.1 * f, -10 - 0.2 * f));
    return t;
}

class ArbSolverTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        shot = corvex::shotkit::StillCameraAtOrigin(*app, cam, kFov);

        // The sheet in its own frame: a grid of vertices with texture coordinates.
        std::vector<Vector> local;
        std::vector<PoinT> uv;
        for (int r = 0; r <= kCells; r++)
            for (int c = 0; c <= kCells; c++) {
                local.push_back(Vector(-kHalf + 2 * kHalf * c / kCells, -kHalf + 2 * kHalf * r / kCells, 0));
                uv.push_back(PoinT(double(c) / kCells, double(r) / kCells));
            }
        std::vector<std::array<int, 3>> faces;
        for (int r = 0; r < kCells; r++)
            for (int c = 0; c < kCells; c++) {
                const int a = r * (kCells + 1) + c, b = a + 1, e = a + kCells + 1, g = e + 1;
                faces.push_back({a, b, e});
                faces.push_back({b, g, e});
            }
        std::vector<std::string> files;
        for (int f = 0; f < frames; f++) {
            std::vector<MeshFootageTri> tris;
            for (const auto& fc : faces) {
                MeshFootageTri t;
                for (int k = 0; k < 3; k++) {
                    t.p[k] = local[size_t(fc[k])] * Truth(f, spin);
                    t.uv[k] = uv[size_t(fc[k])];
                }
                tris.push_back(t);
            }
            const auto frame = corvex::shotkit::RenderMeshFrame(tris, Texture, Transform(1.0), kFov, kW, kH,
                                                                {0.1, 0.1, 0.1});
            char name[64];
            std::snprintf(name, sizeof name, "/sheet.%04d.bmp", f + 1);
            files.push_back(dir.path() + name);
            ASSERT_EQ(corvex::shotkit::WriteMeshFrame(frame, files.back()), 1);
        }
        ASSERT_EQ(corvex::shotkit::AttachSequence(*app, shot, files), 1);
        ASSERT_EQ(app->GetWidth(shot), kW);

        obj = app->NewObj(1);
        app->SetSolverMode(obj, kSolverArbo);
        mesh = app->NewMesh();
        for (size_t i = 0; i < local.size(); i++) app->SetMeshVertex(mesh, int(i), local[i]);
        for (size_t i = 0; i < faces.size(); i++)
            app->SetMeshFace(mesh, int(i), Face{7, faces[i][0], faces[i][1], faces[i][2]});
        app->SetMeshObject(mesh, obj);
        std::vector<char> sel(local.size(), 1);
        app->UpdateObjArbVFData(obj, mesh, sel.data(), nullptr);
        // Keyed at frame 0 where the truth is; frames 1 and 2 start unknown.
        app->SetObjSolveTrans(obj, 0, Truth(0), 2, 0);
        app->SetObjArbKeyFrame(obj, 0, 1);
        // A new hierarchy object starts with every channel locked: free them.
        for (int c = 0; c < 6; c++) app->SetObjArbLocked(obj, c, 0, 0);
    }

    int SolveAt(int frame, int direction) {
        ArbElement* root = nullptr;
        ArbElement* e = ArbBuild(app, obj, &root);
        EXPECT_NE(e, nullptr);
        if (!e) return -1;
        const int ok = e->Solve(frame, direction, 0);
        delete root;
        return ok;
    }

    // Largest distance of the sheet's corners from where the truth puts them.
    double CornerError(int frame) {
        const Transform got = app->GetObjTrans(obj, frame), want = Truth(frame, spin);
        double worst = 0;
        for (double x : {-kHalf, kHalf})
            for (double y : {-kHalf, kHalf}) {
                const Vector a = Vector(x, y, 0) * got, b = Vector(x, y, 0) * want;
                worst = std::max(worst, Length(a - b));
            }
        return worst;
    }

    corvex::test::TempDir dir;
    ShInt shot = 0;
    Pint obj = -1;
    Mint mesh = -1;
    int frames = 3;      // rendered, from 0
    double spin = 0.03;  // the sheet's turn about the view axis a frame
};

TEST_F(ArbSolverTest, FollowsTheSheetFromItsKey) {
    // Before the solve frame 1 sits where frame 0 was: 0.3 units and more off.
    EXPECT_GT(CornerError(1), 0.25);
    ASSERT_EQ(SolveAt(1, 1), 1);
    // One unit is about 40 pixels at this depth: 0.003 is an eighth of a pixel.
    EXPECT_LT(CornerError(1), 0.003);
    const double err1 = app->GetObjArbFrameError(obj, 1);
    EXPECT_GE(err1, 0);
    EXPECT_LT(err1, 1);
    // Frame 2 starts from frame 1 and matches against the key at 0.
    ASSERT_EQ(SolveAt(2, 1), 1);
    EXPECT_LT(CornerError(2), 0.003);
}

// The careful modes (filtered patterns, then unfiltered; filtered only) and a
// pool of threads land on the sheet too; a garbage matte over its left half
// leaves the right half to follow.
TEST_F(ArbSolverTest, CarefulModesThreadsAndGarbage) {
    std::vector<Transform> results;
    for (int careful : {1, 2}) {
        SCOPED_TRACE(careful);
        app->SetObjArbCareful(obj, careful);
        ASSERT_EQ(SolveAt(1, 1), 1);
        EXPECT_LT(CornerError(1), 0.01);
    }
    app->SetObjArbCareful(obj, 0);
    for (int threads : {0, 8}) {
        corvex::test::PoolScope pool(threads);
        ASSERT_EQ(SolveAt(1, 1), 1);
        results.push_back(app->GetObjTrans(obj, 1));
    }
    EXPECT_TRUE(results[0] == results[1]);

    const double A = app->GetShotAspect(shot);
    const Spline sp = app->NewSpline(shot, 0, nullptr, nullptr);
    app->SetSplinePtPos(sp, 1, 0, PoinT(1, 0), 1, 1);
    for (const PoinT& p : {PoinT(-2 * A, -2), PoinT(-0.05, -2), PoinT(-0.05, 2), PoinT(-2 * A, 2)}) {
        const int pt = app->AddSplinePt(sp);
        app->SetSplinePtCorner(sp, pt, 1);
        app->SetSplinePtPos(sp, pt, 0, p, 1, 0);
    }
    app->SetSplineObj(sp, -1);
    ASSERT_EQ(SolveAt(1, 1), 1);
    EXPECT_LT(CornerError(1), 0.01);
    // Matted everywhere: nothing is measured, so the frame is lost rather
    // than reported solved at its start pose.
    app->SetSplinePtPos(sp, 3, 0, PoinT(2 * A, -2), 1, 0);
    app->SetSplinePtPos(sp, 4, 0, PoinT(2 * A, 2), 1, 0);
    EXPECT_EQ(SolveAt(1, 1), 0);
    EXPECT_EQ(app->GetObjArbFrameError(obj, 1), 1.0);
}

// A garbage matte whose outline memory ran out for loses the frame
// instead of solving it with the matte left out: with large requests
// refused from a range of sizes on, each solve is either lost or lands
// where the matted solve with memory to spare lands.
TEST_F(ArbSolverTest, AGarbageMatteWithoutMemoryLosesTheFrame) {
    corvex::test::PoolScope pool(0);
    const double A = app->GetShotAspect(shot);
    // The left half, drawn with many corners so that its outline needs
    // larger lists than most of the solve.
    const Spline sp = app->NewSpline(shot, 0, nullptr, nullptr);
    app->SetSplinePtPos(sp, 1, 0, PoinT(1, 0), 1, 1);
    std::vector<PoinT> edge;
    for (int i = 0; i < 200; i++) edge.push_back({-2 * A + (2 * A - 0.05) * i / 200, -2});
    for (int i = 0; i < 200; i++) edge.push_back({-0.05, -2 + 4.0 * i / 200});
    for (int i = 0; i < 200; i++) edge.push_back({-0.05 - (2 * A - 0.05) * i / 200, 2});
    for (int i = 0; i < 200; i++) edge.push_back({-2 * A, 2 - 4.0 * i / 200});
    for (const PoinT& p : edge) {
        const int pt = app->AddSplinePt(sp);
        app->SetSplinePtCorner(sp, pt, 1);
        app->SetSplinePtPos(sp, pt, 0, p, 1, 0);
    }
    app->SetSplineObj(sp, -1);
    ASSERT_EQ(SolveAt(1, 1), 1);
    const Transform want = app->GetObjTrans(obj, 1);
    EXPECT_LT(CornerError(1), 0.01);
    int lost = 0;
    for (size_t minBytes = 1 << 16; minBytes >= 4096; minBytes /= 2) {
        SCOPED_TRACE(testing::Message() << "requests of " << minBytes << " bytes on refused");
        int ok;
        {
            corvex::test::RefusedReallocs shortOfMemory(minBytes);
            ok = SolveAt(1, 1);
        }
        if (!ok) {
            lost++;
            continue;
        }
        EXPECT_TRUE(app->GetObjTrans(obj, 1) == want);
    }
    EXPECT_GT(lost, 0);
}

TEST_F(ArbSolverTest, WithoutAReferenceKeyTheFrameIsLost) {
    // Backward from frame 1 the reference would be a key after it: there is none.
    EXPECT_EQ(SolveAt(1, -1), 0);
    EXPECT_EQ(app->GetObjArbFrameError(obj, 1), 1.0);
    // Every channel locked: nothing is optimised and the step succeeds.
    for (int c = 0; c < 6; c++) app->SetObjArbLocked(obj, c, 1, 1);
    ArbElement* root = nullptr;
    ArbElement* e = ArbBuild(app, obj, &root);
    ASSERT_NE(e, nullptr);
    ArbSolver s(e, 1, 1, 0);
    EXPECT_EQ(s.varCount, 0);
    EXPECT_EQ(s.elemCount, 1);
    EXPECT_EQ(s.firstSolved, 0);
    delete root;
}

// The entry points: one step through ArbSolve (-99 takes the scene's
// direction), and JogArbTrack advancing the active shot's hierarchies only
// in the scene's direction, stopping a run when a step fails.
TEST_F(ArbSolverTest, ArbSolveAndJogArbTrack) {
    EXPECT_EQ(app->ArbSolve(cam, 1, 0, 0), 0);  // not a hierarchy object
    app->SetSceneArbDir(0);
    EXPECT_EQ(app->ArbSolve(obj, 1, -99, 0), 1);
    EXPECT_LT(CornerError(1), 0.003);
    app->SetObjArbDone(obj, 1);
    EXPECT_EQ(app->ArbSolve(obj, 2, 0, 0), 0);
    app->SetObjArbDone(obj, 0);

    // Another direction than the scene's moves nothing.
    app->activeShot = shot;
    app->JogArbTrack(2, 1);
    EXPECT_EQ(app->GetObjArbFrameError(obj, 2), -1.0);
    app->JogArbTrack(2, -99);
    EXPECT_LT(CornerError(2), 0.003);

    // Backward there is no key after frame 1: lost. A failing step during a
    // run asks the run to stop; outside one the flag stays clear.
    app->SetSceneArbDir(1);
    EXPECT_EQ(app->ArbSolve(obj, 1, -99, 0), 0);
    EXPECT_EQ(app->GetObjArbFrameError(obj, 1), 1.0);
    app->JogArbTrack(1, 1);
    EXPECT_EQ(app->runFlag.load(), 0);
    app->runFlag = 1;
    app->JogArbTrack(1, 1);
    EXPECT_EQ(app->runFlag.load(), 2);
    app->runFlag = 0;
}

// Automatic keys: with key-every n a frame n from its reference key gets no
// key, one n + 1 away does, with its solved channels as the lock values.
TEST_F(ArbSolverTest, AutomaticKeysAndTheFirstFrame) {
    app->SetObjArbKeyEvery(obj, 1, 0);
    ASSERT_EQ(SolveAt(1, 1), 1);
    EXPECT_EQ(app->IsObjArbKeyFrame(obj, 1), 0);
    ASSERT_EQ(SolveAt(2, 1), 1);
    EXPECT_EQ(app->IsObjArbKeyFrame(obj, 2), 1);
    // The key holds the pose: a step at the key only enforces the locks.
    const Transform keyed = app->GetObjTrans(obj, 2);
    ASSERT_EQ(SolveAt(2, 1), 1);
    EXPECT_LT(Length(app->GetObjTrans(obj, 2).Offset() - keyed.Offset()), 1e-9);

    // Forward from the shot's first frame there is no neighbour to start
    // from: lost.
    app->SetObjArbKeyFrame(obj, 0, 0);
    app->SetObjArbKeyFrame(obj, 1, 1);
    EXPECT_EQ(SolveAt(0, 1), 0);
    EXPECT_EQ(app->GetObjArbFrameError(obj, 0), 1.0);
}

TEST(ArbSolverError, FrameErrorFromTheFigureOfMerit) {
    struct Case {
        bool image;
        double fom;
        int channel, width;
        double want;
    } cases[] = {
        {false, 4e-6, 0, 1920, 1.92},  // trackers alone: pixels
        {true, 0.03, 1, 1920, 3.0},    // one image channel
        {true, 0.03, 0, 1920, 1.0},    // three colour channels
        {false, -1e-9, 0, 1920, 0.0},  // never the root of a negative
    };
    for (const Case& c : cases)
        EXPECT_NEAR(ArbSolver::FrameError(c.image, c.fom, c.channel, c.width), c.want, 1e-12);
}

// JogArbTrack collects every root of the active shot: a second root there
// without a key is lost while the sheet is tracked; a root on another shot is
// not touched.
TEST_F(ArbSolverTest, JogArbTrackTakesEveryRootOfTheActiveShotOnly) {
    app->activeShot = shot;
    app->SetSceneArbDir(0);
    const Pint second = app->NewArb(shot, 5, cam, -1, 0);
    const ShInt other = app->NewShot();
    ASSERT_GE(other, 0);
    const Pint elsewhere = app->NewArb(other, 0, app->GetShotCamera(other), -1, 0);
    for (int c = 0; c < 6; c++) app->SetObjArbLocked(second, c, 0, 0);
    for (Pint o : {second, elsewhere}) app->SetObjArbFrameError(o, 1, -1);
    app->runFlag = 1;
    app->JogArbTrack(1, 0);
    EXPECT_LT(CornerError(1), 0.003);
    EXPECT_EQ(app->GetObjArbFrameError(second, 1), 1.0);
    EXPECT_EQ(app->GetObjArbFrameError(elsewhere, 1), -1.0);
    EXPECT_EQ(app->runFlag.load(), 2);  // the lost root asks the run to stop
    app->runFlag = 0;
}

// The sheet turning about the view axis, 0.15 rad (8.6 degrees) a frame.
class ArbTurningSheetTest : public ArbSolverTest {
protected:
    ArbTurningSheetTest() {
        frames = 5;
        spin = 0.15;
    }
};

// Spinny patterns are cut turned by the object's turn in the image since its
// key, so a sheet turning in the image keeps matching its key's patterns.
// They were turned the other way (the camera's turn, y up, taken as the
// image's, y down): the patches turned away from the sheet by twice its turn,
// and spinny tracking fitted worse than plain tracking, its corners off by up
// to 0.068 where plain patches' were off by 0.027 and turned ones by 0.0045.
TEST_F(ArbTurningSheetTest, SpinnyPatchesTurnWithTheSheet) {
    double plain[5] = {}, plainWorst = 0, worst = 0;
    for (int spinny : {0, 1}) {
        SCOPED_TRACE(spinny);
        app->SetObjArbSpinny(obj, spinny);
        for (int f = 1; f < frames; f++) {
            ASSERT_EQ(SolveAt(f, 1), 1) << f;
            const double e = app->GetObjArbFrameError(obj, f);
            if (!spinny) {
                plain[f] = e;
                plainWorst = std::max(plainWorst, CornerError(f));
                continue;
            }
            worst = std::max(worst, CornerError(f));
            EXPECT_LT(e, plain[f] / 4) << f;  // plain patches ever worse as the sheet turns
        }
    }
    EXPECT_LT(worst, 0.008);
    EXPECT_LT(worst, plainWorst / 3);
}

}  // namespace arb_solver_test
