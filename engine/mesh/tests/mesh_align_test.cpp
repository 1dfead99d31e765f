#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "engine/mesh/mesh_align_dialog.h"
#include "engine/mesh/mesh_links.h"
#include "engine/platform/window.h"
#include "engine/prefs/remembered_settings.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

void ExpectNearAlign(const Vector& got, const Vector& want, double tol) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}

class MeshAlignTest : public corvex::test::FreshSceneTest {
protected:
    const std::vector<Vector> pts = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {1, 1, 1}, {-1, 0.5, 2}};
    Mint mesh = -1;
    std::vector<TkInt> trk;
    Transform motion;  // world motion of the known similarity (rotation and offset)
    double scale = 1.7;

    void SetUp() override {
        FreshSceneTest::SetUp();
        mesh = app->NewMesh();
        for (size_t i = 0; i < pts.size(); i++) app->SetMeshVertex(mesh, int(i), pts[i]);
        Transform own(1.0);
        own.FromXYZ(Vector(0.2, -0.1, 0.4));
        own.SetOffset(Vector(0.5, 1, -2));
        app->SetMeshTrans(mesh, own);
        app->SetMeshScale(mesh, Vector(1.2, 1.2, 1.2));
        motion = Transform(1.0);
        motion.FromXYZ(Vector(0.7, -0.3, 1.9));
        motion.SetOffset(Vector(3, -1, 4));
    }
    Vector World(int i) {
        Vector w;
        app->GetMeshVertexWorld(mesh, i, w, 0);
        return w;
    }
    // Trackers where the known similarity puts the first n vertices.
    void LinkMoved(int n) {
        for (int i = 0; i < n; i++) {
            const Vector target = (scale * World(i)) * motion;
            trk.push_back(corvex::test::AddSolvedTracker(*app, cam, target));
            app->SetMeshLink(mesh, i, trk.back());
        }
    }
};

TEST_F(MeshAlignTest, SimilarityFitLandsLinksOnTrackers) {
    LinkMoved(6);
    RString msg;
    ASSERT_EQ(app->GeneralAlignLinks(mesh, 0, msg, 1, -1), 1);
    for (int i = 0; i < 6; i++) {
        Vector p;
        app->GetPointWorldPos(trk[size_t(i)], 0, p);
        ExpectNearAlign(World(i), p, 1e-9);
    }
    EXPECT_NEAR(app->GetMeshScale(mesh).x, 1.2 * scale, 1e-9);
}

// Without scale the rotation equals scipy's Rotation.align_vectors on the
// same points; the scale stays.
TEST_F(MeshAlignTest, RotationMatchesScipyAlignVectors) {
    if (!corvex::test::PythonHas({"scipy"})) GTEST_SKIP() << "no scipy";
    LinkMoved(6);
    // Noise on the trackers so that the fit is a true least-squares answer.
    const Vector jitter[6] = {{0.01, 0, -0.02}, {0, 0.03, 0},     {-0.02, 0.01, 0},
                              {0, 0, 0.02},     {0.01, -0.01, 0}, {0, 0, 0}};
    std::ostringstream in;
    in.precision(17);
    for (int i = 0; i < 6; i++) {
        Vector p = app->GetTrackerSolvePos(trk[size_t(i)]) + jitter[i];
        app->SetTrackerSolvePos(trk[size_t(i)], p, 1);
        const Vector a = World(i);
        in << a.x << " " << a.y << " " << a.z << " " << p.x << " " << p.y << " " << p.z << "\n";
    }
    Transform before;
    app->GetMeshNetTrans(mesh, 0, before);
    RString msg;
    ASSERT_EQ(app->GeneralAlignLinks(mesh, 0, msg, 0, -1), 1);
    EXPECT_EQ(app->GetMeshScale(mesh), Vector(1.2, 1.2, 1.2));
    Transform after;
    app->GetMeshNetTrans(mesh, 0, after);
    Transform R = before.Inv() * after;
    const std::string out = corvex::test::RunPython(R"(
import sys, numpy as np
from scipy.spatial.transform import Rotation
v = np.array(sys.stdin.read().split(), float).reshape(-1, 6)
a, b = v[:, :3], v[:, 3:]
r, _ = Rotation.align_vectors(b - b.mean(0), a - a.mean(0))
print(*map(repr, r.as_matrix().ravel()))
)",
                                                    {}, in.str());
    std::istringstream res(out);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            double mij;
            res >> mij;
            ASSERT_TRUE(res);
            EXPECT_NEAR(R.r[j][i], mij, 1e-9) << i << "," << j;
        }
}

TEST_F(MeshAlignTest, OneLinkTranslatesTwoAreRefused) {
    LinkMoved(1);
    Transform before;
    app->GetMeshNetTrans(mesh, 0, before);
    RString msg;
    ASSERT_EQ(app->GeneralAlignLinks(mesh, 0, msg, 3, -1), 1);
    Vector p;
    app->GetPointWorldPos(trk[0], 0, p);
    ExpectNearAlign(World(0), p, 1e-9);
    Transform after;
    app->GetMeshNetTrans(mesh, 0, after);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_NEAR(after.r[i][j], before.r[i][j], 1e-12);
    EXPECT_EQ(app->GetMeshScale(mesh), Vector(1.2, 1.2, 1.2));

    const TkInt t2 = corvex::test::AddSolvedTracker(*app, cam, Vector(9, 9, 9));
    app->SetMeshLink(mesh, 1, t2);
    const Transform held = after;
    msg = "";
    EXPECT_EQ(app->GeneralAlignLinks(mesh, 0, msg, 1, -1), 0);
    EXPECT_STREQ(msg, "Need at least 3 solved and linked trackers for this operation");
    app->GetMeshNetTrans(mesh, 0, after);
    EXPECT_EQ(after, held);
    const Mint none = app->NewMesh();
    EXPECT_EQ(app->GeneralAlignLinks(none, 0, msg, 1, -1), 0);
    EXPECT_STREQ(msg, "Need at least 3 solved and linked trackers for this operation");
    EXPECT_EQ(app->GeneralAlignLinks(-1, 0, msg, 1, -1), 0);
    EXPECT_STREQ(msg, "Must have a valid mesh");
}

// A locked mesh, and linked points all at one place, are refused with the
// geometry untouched.
TEST_F(MeshAlignTest, LockedAndDegenerateFitsChangeNothing) {
    LinkMoved(4);
    Transform before;
    app->GetMeshNetTrans(mesh, 0, before);
    app->SetMeshLock(mesh, 1);
    RString msg;
    EXPECT_EQ(app->GeneralAlignLinks(mesh, 0, msg, 3, -1), 0);
    EXPECT_STREQ(msg, "Trying to change something that is locked!");
    app->SetMeshLock(mesh, 0);
    for (int i = 0; i < 4; i++) app->SetMeshVertex(mesh, i, Vector(1, 1, 1));
    msg = "";
    EXPECT_EQ(app->GeneralAlignLinks(mesh, 0, msg, 1, -1), 0);
    EXPECT_NE(std::string(msg).find("one place"), std::string::npos);
    Transform after;
    app->GetMeshNetTrans(mesh, 0, after);
    EXPECT_EQ(after, before);
    EXPECT_EQ(app->GetMeshScale(mesh), Vector(1.2, 1.2, 1.2));
}

// Trackers all at one place give no scale: the fit is refused, the mesh kept.
TEST_F(MeshAlignTest, TrackersAtOnePlaceGiveNoScale) {
    app->SetMeshTrans(mesh, Transform(1.0));
    app->SetMeshScale(mesh, Vector(1, 1, 1));
    for (size_t i = 0; i < pts.size(); i++) {
        trk.push_back(corvex::test::AddSolvedTracker(*app, cam, Vector(1, 2, 3)));
        app->SetMeshLink(mesh, int(i), trk.back());
    }
    for (int flags : {1, 3}) {
        RString msg;
        EXPECT_EQ(app->GeneralAlignLinks(mesh, 0, msg, flags, -1), 0) << flags;
        EXPECT_NE(std::string(msg).find("one place"), std::string::npos) << flags;
        EXPECT_EQ(app->GetMeshScale(mesh), Vector(1, 1, 1)) << flags;
        EXPECT_EQ(app->GetMeshTrans(mesh), Transform(1.0)) << flags;
    }
}

// Per-axis refinement recovers a non-uniform stretch along the mesh's axes.
TEST_F(MeshAlignTest, PerAxisRefinementFindsAStretch) {
    app->SetMeshTrans(mesh, Transform(1.0));
    app->SetMeshScale(mesh, Vector(1, 1, 1));
    for (size_t i = 0; i < pts.size(); i++) {
        const Vector target = Vector(1.5 * pts[i].x, 0.5 * pts[i].y, 2 * pts[i].z) + Vector(1, 2, 3);
        trk.push_back(corvex::test::AddSolvedTracker(*app, cam, target));
        app->SetMeshLink(mesh, int(i), trk.back());
    }
    RString msg;
    ASSERT_EQ(app->GeneralAlignLinks(mesh, 0, msg, 3, -1), 1);
    ExpectNearAlign(app->GetMeshScale(mesh), Vector(1.5, 0.5, 2), 1e-5);
    for (size_t i = 0; i < pts.size(); i++)
        ExpectNearAlign(World(int(i)), app->GetTrackerSolvePos(trk[i]), 1e-5);
}

// Three ties one after another: translate, then scale and swing, then the
// hinge, which stores a triple link.
TEST_F(MeshAlignTest, IncrementalTiesTranslateSwingAndHinge) {
    const Vector target[3] = {{2, 3, 4}, {2, 3, 7.5}, {4, 3, 4}};
    std::vector<TkInt> t;
    for (const Vector& p : target) t.push_back(corvex::test::AddSolvedTracker(*app, cam, p));
    RString msg;
    struct Refusal {
        Mint m;
        TkInt tracker;
        const char* text;
    } refusals[] = {{-1, t[0], "Must have set an edit mesh"},
                    {mesh, -1, "Needs to be exactly one tracker selected"},
                    {mesh, t[0], "Needs to be exactly one vertex selected"}};
    for (const Refusal& r : refusals) {
        EXPECT_EQ(app->AlignLinkVertexToTracker(r.m, r.tracker, 0, msg), 0);
        EXPECT_STREQ(msg, r.text);
    }
    const int verts[3] = {0, 3, 1};
    for (int k = 0; k < 3; k++) {
        app->ClearSelMeshVtx(mesh);
        app->SetSelMeshVtx(mesh, verts[k], 1);
        ASSERT_EQ(app->AlignLinkVertexToTracker(mesh, t[size_t(k)], 0, msg), 1) << k << " " << msg;
        for (int j = 0; j < (k == 2 ? 2 : k + 1); j++) ExpectNearAlign(World(verts[j]), target[j], 1e-9);
    }
    EXPECT_EQ(app->NumMeshLink(mesh), 2);
    ASSERT_EQ(app->NumMeshTriLink(mesh), 1);
    TripleLink tl;
    app->GetMeshTriLink(mesh, 0, tl);
    EXPECT_EQ(tl.tracker, t[2]);
    EXPECT_EQ(tl.v[2], 1);
    // The hinge turned vertex 1 into the half-plane of its tracker: the tied
    // point is the tracker's projection on the mesh's plane through the hinge.
    Vector tied;
    for (int j = 0; j < 3; j++) tied += double(tl.w[j]) * World(tl.v[j]);
    EXPECT_NEAR(Length(tied - target[2]), 0, 1e-5);

    app->ClearSelMeshVtx(mesh);
    app->SetSelMeshVtx(mesh, 0, 1);
    const TkInt extra = corvex::test::AddSolvedTracker(*app, cam, Vector(0, 0, 0));
    EXPECT_EQ(app->AlignLinkVertexToTracker(mesh, extra, 0, msg), 0);
    EXPECT_STREQ(msg, "The vertex is already linked, remove that link");
    app->ClearSelMeshVtx(mesh);
    app->SetSelMeshVtx(mesh, 4, 1);
    EXPECT_EQ(app->AlignLinkVertexToTracker(mesh, t[0], 0, msg), 0);
    EXPECT_STREQ(msg, "The tracker is already linked, remove that link");
    const TkInt unsolved = corvex::test::AddTestTracker(*app, cam);
    EXPECT_EQ(app->AlignLinkVertexToTracker(mesh, unsolved, 0, msg), 0);
    EXPECT_STREQ(msg, "The tracker must already be solved for this operation");
}

}  // namespace

namespace {

// The dialog's handler driven directly: toggles, the normalisation of flag
// 2, Cancel and close restore the word as it was at opening.
TEST(MeshAlignDialog, OptionsWordFollowsTheControls) {
    const int before = allglobal.meshAlignFlags;
    GetDesktopWindow();
    WNDCLASS wc{};
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM a, LPARAM b) -> LRESULT { return DefWindowProc(h, m, a, b); };
    wc.lpszClassName = "MeshAlignTest";
    RegisterClass(&wc);
    HWND w = MacNewWindowRecord(0, "MeshAlignTest", "", 0, 0, 0, 100, 100, nullptr, 0);
    ASSERT_NE(w, nullptr);
    allglobal.meshAlignFlags = 1 | 2 | 4;
    EXPECT_EQ(MeshAlignUIDlgProc(w, 0x0110, 0, 0), 1);
    auto command = [&](int id) { return MeshAlignUIDlgProc(w, WM_COMMAND, WPARAM(id), 0); };
    EXPECT_EQ(command(2050), 0);  // uniform off takes per-axis with it
    EXPECT_EQ(allglobal.meshAlignFlags, 4);
    command(2050);
    command(2051);
    EXPECT_EQ(allglobal.meshAlignFlags, 7);
    command(2049);  // the radio's set state clears per-axis
    EXPECT_EQ(allglobal.meshAlignFlags, 1 | 4 | 8);
    command(2048);
    command(2052);
    EXPECT_EQ(allglobal.meshAlignFlags, 1);
    command(2);  // Cancel
    EXPECT_EQ(allglobal.meshAlignFlags, 7);
    ASSERT_NE(w->dialog, nullptr);
    EXPECT_EQ(w->dialog->result, 0);
    MeshAlignUIDlgProc(w, 0x0110, 0, 0);
    command(2052);
    EXPECT_EQ(MeshAlignUIDlgProc(w, WM_CLOSE, 0, 0), 1);
    EXPECT_EQ(allglobal.meshAlignFlags, 7);
    MeshAlignUIDlgProc(w, 0x0110, 0, 0);
    command(2052);
    command(1);
    EXPECT_EQ(allglobal.meshAlignFlags, 3);
    EXPECT_EQ(w->dialog->result, 1);
    EXPECT_EQ(MeshAlignUIDlgProc(w, 0x9999, 0, 0), 0);
    DeleteMacWindowStruct(w);
    allglobal.meshAlignFlags = before;
}

}  // namespace

namespace {

// Flags 0 on a rigid motion lands within 1e-9 as well.
TEST_F(MeshAlignTest, RigidFitAndTheObjectMovingInstead) {
    scale = 1;
    LinkMoved(5);
    RString msg;
    ASSERT_EQ(app->GeneralAlignLinks(mesh, 0, msg, 0, -1), 1);
    for (int i = 0; i < 5; i++) ExpectNearAlign(World(i), app->GetTrackerSolvePos(trk[size_t(i)]), 1e-9);
}

// With an object the mesh stays and the object carries its trackers onto
// the mesh by the inverse similarity; flags 2 and 4 are ignored.
TEST_F(MeshAlignTest, WithAnObjectTheObjectMovesInstead) {
    LinkMoved(5);
    Transform before;
    app->GetMeshNetTrans(mesh, 0, before);
    RString msg;
    ASSERT_EQ(app->GeneralAlignLinks(mesh, 0, msg, 1 | 2 | 4, cam), 1);
    Transform after;
    app->GetMeshNetTrans(mesh, 0, after);
    EXPECT_EQ(after, before);
    EXPECT_EQ(app->GetMeshScale(mesh), Vector(1.2, 1.2, 1.2));
    for (int i = 0; i < 5; i++) {
        Vector p;
        ASSERT_EQ(app->GetPointWorldPos(trk[size_t(i)], 0, p), 1);
        ExpectNearAlign(p, World(i), 1e-9);
        EXPECT_EQ(app->GetTrackerAxisLock(trk[size_t(i)]) & 0xf, 0);  // flag 4 ignored
    }
}

}  // namespace

namespace {

// Links that do not fix the turn of the mesh are refused: linked points on
// one line leave the turn about that line to the eigen-solver's rounding
// (with the trackers' line turned by 2 radians it stood the mesh on its
// head about the line), and trackers all at one place leave every turn
// free. The mesh is left as it was.
TEST_F(MeshAlignTest, LinksThatDoNotFixTheTurnAreRefused) {
    struct Case {
        const char* what;
        std::vector<Vector> vertices, trackers;
        int flags;
        const char* says;
    } cases[] = {
        {"points and trackers on lines",
         {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}},
         {{1, 2, 3},
          {1 + std::cos(2.0), 2 + std::sin(2.0), 3},
          {1 + 2 * std::cos(2.0), 2 + 2 * std::sin(2.0), 3}},
         0,
         "one line"},
        {"points on a line, scaled",
         {{0, 0, 0}, {0, 1, 1}, {0, 3, 3}},
         {{0, 0, 0}, {2, 0, 0}, {6, 0, 0}},
         1,
         "one line"},
        {"trackers on a line",
         {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 3}},
         {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {5, 5, 5}},
         0,
         "one line"},
        {"trackers at one place, no scale",
         {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}},
         {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}},
         0,
         "one place"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Mint m = app->NewMesh();
        for (size_t i = 0; i < c.vertices.size(); i++) {
            app->SetMeshVertex(m, int(i), c.vertices[i]);
            app->SetMeshLink(m, int(i), corvex::test::AddSolvedTracker(*app, cam, c.trackers[i]));
        }
        app->SetMeshVertex(m, int(c.vertices.size()), Vector(0, 1, 0));  // off the line
        const Transform before = app->GetMeshTrans(m);
        RString msg;
        EXPECT_EQ(app->GeneralAlignLinks(m, 0, msg, c.flags, -1), 0);
        EXPECT_NE(std::string(msg).find(c.says), std::string::npos) << msg;
        EXPECT_EQ(app->GetMeshTrans(m), before);
        EXPECT_EQ(app->GetMeshScale(m), Vector(1, 1, 1));
    }
}

// A link naming a vertex the mesh does not have (left by rebuilding the
// mesh's geometry, or made by a script) has no mesh point: the fit leaves
// it out instead of pinning the mesh origin to its tracker.
TEST_F(MeshAlignTest, LinksToMissingVerticesAreLeftOut) {
    LinkMoved(4);
    const TkInt stray = corvex::test::AddSolvedTracker(*app, cam, Vector(40, -30, 20));
    app->SetMeshLink(mesh, 50, stray);
    const TkInt strayTri = corvex::test::AddSolvedTracker(*app, cam, Vector(-40, 30, 20));
    TripleLink t{strayTri, 0, {0, 1, 60}, {0.3f, 0.3f, 0.4f}};
    app->SetMeshTriLink(mesh, 0, t);
    for (int flags : {1, 3}) {
        SCOPED_TRACE(flags);
        RString msg;
        ASSERT_EQ(app->GeneralAlignLinks(mesh, 0, msg, flags, -1), 1) << msg;
        for (int i = 0; i < 4; i++) ExpectNearAlign(World(i), app->GetTrackerSolvePos(trk[size_t(i)]), 1e-6);
    }

    // The incremental tie refuses to swing about a link that names no vertex.
    const Mint m = app->NewMesh();
    for (size_t i = 0; i < pts.size(); i++) app->SetMeshVertex(m, int(i), pts[i]);
    app->SetMeshLink(m, 70, corvex::test::AddSolvedTracker(*app, cam, Vector(1, 1, 1)));
    app->SetSelMeshVtx(m, 2, 1);
    const Transform before = app->GetMeshTrans(m);
    RString msg;
    EXPECT_EQ(
        app->AlignLinkVertexToTracker(m, corvex::test::AddSolvedTracker(*app, cam, Vector(3, 3, 3)), 0, msg),
        0);
    EXPECT_NE(std::string(msg).find("not in the mesh"), std::string::npos) << msg;
    EXPECT_EQ(app->GetMeshTrans(m), before);
    EXPECT_EQ(app->GetMeshScale(m), Vector(1, 1, 1));
}

}  // namespace
