// Hierarchy tracking on rendered footage of a jointed object: a textured box
// on a hierarchy root whose upper part is moved by a mesh-less bone child.
// The footage is the engine's own deformation of the mesh at the true poses,
// ray-cast frame by frame; JogArbTrack then tracks it from the key at frame 0.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/hierarchy/arb_element.h"
#include "engine/hierarchy/arb_solver.h"
#include "engine/mesh/gl_mesh_cache.h"
#include "engine/mesh/mesh_access.h"
#include "engine/scene/object_solver.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/mesh_footage.h"
#include "testsupport/pool_scope.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace arb_bone_footage_test {

using corvex::shotkit::MeshFootageTri;

constexpr int kW = 480, kH = 270;
constexpr double kFov = 0.9;
constexpr int kFrames = 3;
// The box: 4 x 3 across, 4 high along y in rings at heights 0, 1.5, 2.5 and
// 4; the bone takes the two upper rings, its hinge on the middle of ring 2.
constexpr double kHx = 2, kHy = 1.5;
const double kRing[4] = {0, 2.2, 2.8, 4};
const Vector kHinge(0, 2.8, 0);

// Texture in each side's own coordinates: blobs in every channel.
std::array<double, 3> Texture(int side, PoinT uv) {
    const double s = uv.x + 0.37 * side, t = uv.y;
    const double a = std::sin(6.3 * s + 0.4) * std::cos(5.1 * t - 0.3);
    const double b = std::sin(9.9 * s - 7.8 * t + side) * 0.5;
    return {0.5 + 0.3 * a, 0.5 + 0.2 * b + 0.1 * a, 0.45 + 0.25 * std::cos(3.9 * s + 6.6 * t)};
}

Transform Pose(const Vector& angles, const Vector& offset) {
    Transform t(1.0);
    t.FromYXZ(angles);
    t.SetOffset(offset);
    return t;
}

// True world poses: the root slides and turns a little; the bone, whose frame
// sits on its hinge (its pivot), bends there by a few degrees a frame.
Transform RootTruth(int f) {
    return Pose(Vector(0.5 + 0.02 * f, 0.2 - 0.01 * f, 0.015 * f),
                Vector(0.12 * f, -2 - 0.08 * f, -12 - 0.15 * f));
}
Transform Hinge() { return Pose(Vector(0, 0, 0), kHinge); }
Transform BendTruth(int f) { return Pose(Vector(0.05 * f, 0.03 * f, 0), Vector(0, 0, 0)); }
Transform BoneTruth(int f) { return BendTruth(f) * Hinge() * RootTruth(f); }

class ArbBoneFootageTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        app->SetObjSeedTrans(cam, 0, Transform(1.0), kKeySet, kPathCornerAll);
        app->CalcPathSpline(cam, 1, 0);
        app->SetObjSeedFOV(cam, 0, kFov, kKeySet);
        app->CalcFOVSpline(cam, 1, 0);
        app->SetObjWorldSize(cam, 10);
        shot = app->GetObjShot(cam);
        app->activeShot = shot;
        app->SetSceneArbDir(0);
        while (app->NSpline(shot) > 0) app->KillSpline(app->SplRef(shot, 0));

        // Four sides of four rings of vertices each (own vertices per side, so
        // each side carries its own texture coordinates), and the top.
        const double cx[4] = {-kHx, kHx, kHx, -kHx}, cy[4] = {-kHy, -kHy, kHy, kHy};
        mesh = app->NewMesh();
        int v = 0, f = 0;
        for (int side = 0; side < 4; side++) {
            const int a = side, b = (side + 1) % 4;
            const double len = std::hypot(cx[b] - cx[a], cy[b] - cy[a]);
            const int first = v;
            for (int r = 0; r < 4; r++)
                for (int k : {a, b}) {
                    rest.push_back(Vector(cx[k], kRing[r], -cy[k]));
                    uvs.push_back(PoinT(k == a ? 0 : len, kRing[r]));
                    sides.push_back(side);
                    app->SetMeshVertex(mesh, v++, rest.back());
                }
            for (int r = 0; r < 3; r++) {
                const int p = first + 2 * r, q = p + 1, s = p + 2, t = p + 3;
                faces.push_back({p, q, s});
                faces.push_back({q, t, s});
            }
        }
        const int top = v;
        for (int k = 0; k < 4; k++) {
            rest.push_back(Vector(cx[k], kRing[3], -cy[k]));
            uvs.push_back(PoinT(cx[k], cy[k]));
            sides.push_back(4);
            app->SetMeshVertex(mesh, v++, rest.back());
        }
        faces.push_back({top, top + 1, top + 2});
        faces.push_back({top, top + 2, top + 3});
        for (const auto& fc : faces) app->SetMeshFace(mesh, f++, Face{7, fc[0], fc[1], fc[2]});

        root = app->NewArb(shot, 0, cam, mesh, 0);
        bone = app->NewArb(shot, 0, root, -1, 0);
        app->SetMeshObject(mesh, root);
        std::vector<char> all(rest.size(), 1), upper(rest.size(), 0);
        for (size_t i = 0; i < rest.size(); i++) upper[i] = rest[i].y > 2.5;
        app->UpdateObjArbVFData(root, mesh, all.data(), nullptr);
        app->UpdateObjArbVFData(bone, mesh, upper.data(), nullptr);
        // The root moves freely; the bone is a joint: it only turns.
        for (int c = 0; c < 6; c++) app->SetObjArbLocked(root, c, 0, 0);
        for (int c = 3; c < 6; c++) app->SetObjArbLocked(bone, c, 0, 0);
        app->SetObjArbPivot(bone, Hinge());
        ASSERT_EQ(app->IsDeformed(mesh), 1);

        // The footage: the engine's deformation of the mesh at the true poses.
        std::vector<std::string> files;
        for (int fr = 0; fr < kFrames; fr++) {
            PutTruth(fr);
            std::vector<Vector> posed = rest;
            app->DeformMesh(0, mesh, fr, posed.data(), int(posed.size()));
            Transform net;
            app->GetMeshNetTrans(mesh, fr, net);
            std::vector<MeshFootageTri> tris;
            for (const auto& fc : faces) {
                MeshFootageTri t;
                for (int k = 0; k < 3; k++) {
                    t.p[k] = posed[size_t(fc[k])] * net;
                    t.uv[k] = uvs[size_t(fc[k])];
                }
                t.surface = sides[size_t(fc[0])];
                tris.push_back(t);
            }
            if (fr == 1) moved = posed;
            const auto frame = corvex::shotkit::RenderMeshFrame(tris, Texture, Transform(1.0), kFov, kW, kH,
                                                                {0.1, 0.1, 0.1});
            char name[64];
            std::snprintf(name, sizeof name, "/box.%04d.bmp", fr + 1);
            files.push_back(dir.path() + name);
            ASSERT_EQ(corvex::shotkit::WriteMeshFrame(frame, files.back()), 1);
        }
        ASSERT_EQ(corvex::shotkit::AttachSequence(*app, shot, files), 1);
        ASSERT_EQ(app->GetWidth(shot), kW);
        Forget();
    }
    void PutTruth(int f) {
        app->SetObjSolveTrans(root, f, RootTruth(f), 2, 0);
        app->SetObjSolveTrans(bone, f, BoneTruth(f), 2, 0);
    }
    // Frames after the key start where the key is.
    void Forget() {
        PutTruth(0);
        for (int f = 1; f < kFrames; f++) {
            app->SetObjSolveTrans(root, f, RootTruth(0), 2, 0);
            app->SetObjSolveTrans(bone, f, BoneTruth(0), 2, 0);
            app->SetObjArbFrameError(root, f, -1);
        }
    }
    void Track() {
        for (int f = 1; f < kFrames; f++) app->JogArbTrack(f, -99);
    }
    // The root's largest corner error, and the bone's turn against its
    // parent, in degrees off the truth.
    double RootError(int f) {
        const Transform got = app->GetObjTrans(root, f), want = RootTruth(f);
        double worst = 0;
        for (const Vector& p : rest) worst = std::max(worst, Length(p * got - p * want));
        return worst;
    }
    double BendError(int f) {
        const Transform got = app->GetObjTrans(bone, f) * app->GetObjTrans(root, f).Inv() * Hinge().Inv();
        const Transform d = got * BendTruth(f).Inv();
        const double c = std::clamp((d.r[0][0] + d.r[1][1] + d.r[2][2] - 1) / 2, -1.0, 1.0);
        return std::acos(c) * 180 / M_PI;
    }

    corvex::test::TempDir dir;
    ShInt shot = 0;
    Mint mesh = -1;
    Pint root = -1, bone = -1;
    std::vector<Vector> rest, moved;
    std::vector<PoinT> uvs;
    std::vector<int> sides;
    std::vector<std::array<int, 3>> faces;
};

TEST_F(ArbBoneFootageTest, JogArbTrackFollowsTheRootAndTheBone) {
    const double worldSize = app->GetObjWorldSize(cam);
    // Before tracking the start is off by more than the bounds below.
    EXPECT_GT(RootError(2), 0.01 * worldSize);
    EXPECT_GT(BendError(2), 0.5);
    std::vector<Transform> poses[2];
    int run = 0;
    for (int threads : {1, 8}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        corvex::test::PoolScope pool(threads);
        Forget();
        Track();
        for (int f = 1; f < kFrames; f++) {
            EXPECT_LT(RootError(f), 0.01 * worldSize) << f;
            EXPECT_LT(BendError(f), 0.5) << f;
            const double e = app->GetObjArbFrameError(root, f);
            EXPECT_GE(e, 0) << f;
            EXPECT_LT(e, 1) << f;
            poses[run].push_back(app->GetObjTrans(root, f));
            poses[run].push_back(app->GetObjTrans(bone, f));
        }
        run++;
    }
    ASSERT_EQ(poses[0].size(), poses[1].size());
    for (size_t i = 0; i < poses[0].size(); i++) EXPECT_TRUE(poses[0][i] == poses[1][i]) << i;

    // The mesh cache poses the deformed mesh: its vertices at frame 1 are the
    // bone-moved ones, not the stored rest positions.
    PutTruth(1);
    app->FlushGMC(mesh);
    GMCache* cache = app->GetGMCache(mesh, 1);
    ASSERT_NE(cache, nullptr);
    cache->LoadVertices(0);
    ASSERT_EQ(cache->nVerts, int(rest.size()));
    double far = 0, near = 0;
    for (int i = 0; i < cache->nVerts; i++) {
        const Vector got = cache->Vtx(i);
        near = std::max(near, Length(got - moved[size_t(i)]));
        far = std::max(far, Length(got - rest[size_t(i)]));
    }
    EXPECT_LT(near, 1e-5);
    EXPECT_GT(far, 0.05);
}

// A bone that affects its parent is solved together with it, from the
// parent: one step moves both.
TEST_F(ArbBoneFootageTest, ABoneAffectingItsParentSolvesWithIt) {
    for (int f = 0; f < kFrames; f++) app->SetObjArbAffectParent(bone, f, 1);
    ArbElement* top = nullptr;
    ArbElement* e = ArbBuild(app, bone, &top);
    ASSERT_NE(e, nullptr);
    {
        ArbSolver s(e, 1, 1, 1);
        EXPECT_EQ(s.firstSolved, 0);
        ASSERT_EQ(s.elemCount, 2);
        EXPECT_EQ(s.elems[0]->object, root);
        EXPECT_EQ(s.varCount, 9);  // the root's six, the bone's three turns
    }
    delete top;
    Track();
    // One joint optimisation of nine channels lands a little less close than
    // the root and the bone one after the other (1.1 % and 0.24 degrees
    // at frame 2).
    for (int f = 1; f < kFrames; f++) {
        EXPECT_LT(RootError(f), 0.02 * app->GetObjWorldSize(cam)) << f;
        EXPECT_LT(BendError(f), 1.0) << f;
        // The frame's error is the group's, kept on its first element.
        EXPECT_GE(app->GetObjArbFrameError(root, f), 0);
        EXPECT_EQ(app->GetObjArbFrameError(bone, f), 0);
    }
}

}  // namespace arb_bone_footage_test
