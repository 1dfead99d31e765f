#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "engine/hierarchy/arb_attrs.h"
#include "engine/mesh/mesh_access.h"
#include "engine/platform/loggia.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/recording_log.h"
#include "testsupport/refused_reallocs.h"
#include "testsupport/tracker_fixtures.h"

namespace {

class ArbVertsTest : public corvex::test::FreshSceneTest {
protected:
    // Four vertices, faces (0 1 2) and (1 2 3).
    Mint Quad() {
        Mint m = app->NewMesh();
        for (int i = 0; i < 4; i++) app->SetMeshVertex(m, i, Vector(i % 2, i / 2, 0));
        app->SetMeshFace(m, 0, Face{7, 0, 1, 2});
        app->SetMeshFace(m, 1, Face{7, 1, 2, 3});
        return m;
    }
};

TEST_F(ArbVertsTest, SelectionStoresVerticesWeightsAndClosedFaces) {
    const Pint o = app->NewObj(1);
    const Mint m = Quad();
    const char sel[4] = {0, 1, 1, 1};
    const float w[4] = {9, 0.25f, 0.5f, 0.75f};
    app->UpdateObjArbVFData(o, m, sel, w);
    ASSERT_EQ(app->NObjArbVertIdxs(o), 3);
    ASSERT_EQ(app->NObjArbWeights(o), 3);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(app->GetObjArbVertIdx(o, i), i + 1);
        EXPECT_FLOAT_EQ(app->GetObjArbVertWei(o, i), w[i + 1]);
    }
    // Face 0 has two of its vertices selected: it is not kept.
    ASSERT_EQ(app->NObjArbFaceIdxs(o), 1);
    EXPECT_EQ(app->GetObjArbFaceIdx(o, 0), 1);
    int at = -1;
    EXPECT_EQ(app->FindObjArbVert(o, 2), 1);
    EXPECT_EQ(app->FindObjArbVert(o, 0, &at), -1);
    EXPECT_EQ(at, 0);
    EXPECT_EQ(app->GetObjArbMeshStamp(o), m);

    // Without weights: an empty weight list that reads 0.
    app->UpdateObjArbVFData(o, m, sel, nullptr);
    EXPECT_EQ(app->NObjArbWeights(o), 0);
    EXPECT_FLOAT_EQ(app->GetObjArbVertWei(o, 1), 0.0f);
    // Without a selection the stored one stays and only the faces are rebuilt.
    app->UpdateObjArbVFData(o, m, nullptr, w);
    EXPECT_EQ(app->NObjArbVertIdxs(o), 3);
    EXPECT_EQ(app->NObjArbFaceIdxs(o), 1);
}

// A selection of a mesh too large for the memory left stores nothing: each
// of the three lists in turn is the one without room, and the object keeps
// the data and stamp it had (weights replaced without their vertices would
// pair with the wrong ones), and the log says why. The store crashed writing
// into the list it could not get. With the room it wants the same selection
// is stored whole.
TEST_F(ArbVertsTest, SelectionWithoutRoomForItsListsKeepsTheOldData) {
    constexpr int kVertices = 1 << 16;
    const Pint o = app->NewObj(1);
    const Mint quad = Quad();
    const char some[4] = {0, 1, 1, 1};
    const float someWeights[4] = {9, 0.25f, 0.5f, 0.75f};
    app->UpdateObjArbVFData(o, quad, some, someWeights);
    ASSERT_EQ(app->GetObjArbMeshStamp(o), quad);

    const Mint strip = app->NewMesh();
    for (int i = 0; i < kVertices; i++) app->SetMeshVertex(strip, i, Vector(i / 2, i % 2, 0));
    for (int i = 0; i + 2 < kVertices; i++) app->SetMeshFace(strip, i, Face{7, i, i + 1, i + 2});
    const std::vector<char> all(kVertices, 1);
    const std::vector<float> weights(kVertices, 0.5f);
    const auto keptAsItWas = [&] {
        ASSERT_EQ(app->NObjArbVertIdxs(o), 3);
        ASSERT_EQ(app->NObjArbWeights(o), 3);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(app->GetObjArbVertIdx(o, i), i + 1);
            EXPECT_FLOAT_EQ(app->GetObjArbVertWei(o, i), someWeights[i + 1]);
        }
        ASSERT_EQ(app->NObjArbFaceIdxs(o), 1);
        EXPECT_EQ(app->GetObjArbFaceIdx(o, 0), 1);
        EXPECT_EQ(app->GetObjArbMeshStamp(o), quad);
    };
    corvex::test::RecordingLog log;
    Loggia* const before = loggia;
    loggia = &log;
    // Each list is past 256 KB: weights, vertices, faces, in the order made.
    for (int made = 0; made < 3; made++) {
        SCOPED_TRACE(made);
        log.Clear();
        {
            corvex::test::RefusedReallocs shortOfMemory(256 << 10, made);
            app->UpdateObjArbVFData(o, strip, all.data(), weights.data());
            EXPECT_GE(shortOfMemory.Refused(), 1);
        }
        keptAsItWas();
        EXPECT_TRUE(
            log.Shows("Vertex data not stored: no memory for the lists of 65536 vertices and 65534 faces"));
    }
    loggia = before;

    app->UpdateObjArbVFData(o, strip, all.data(), weights.data());
    EXPECT_EQ(app->NObjArbVertIdxs(o), kVertices);
    EXPECT_EQ(app->NObjArbWeights(o), kVertices);
    EXPECT_EQ(app->NObjArbFaceIdxs(o), kVertices - 2);
    EXPECT_EQ(app->GetObjArbVertIdx(o, kVertices - 1), kVertices - 1);
    EXPECT_EQ(app->GetObjArbFaceIdx(o, kVertices - 3), kVertices - 3);
    EXPECT_EQ(app->GetObjArbMeshStamp(o), strip);
}

// The lists and the stamp are stored as one change: when the store cannot
// keep one of them (no room to record it), those stored before it are taken
// back. The weights were left replaced over the old vertices, or the
// vertices over the old weights, so weights paired with other vertices and
// were saved so. Every point at which memory runs out is tried, behind
// pending records of every count, so that each store's record in turn is
// the one without room.
TEST_F(ArbVertsTest, AListTheStoreCannotRecordLeavesTheOldDataWhole) {
    const Pint o = app->NewObj(1);
    const Mint quad = Quad(), other = Quad();
    const char some[4] = {0, 1, 1, 1}, all[4] = {1, 1, 1, 1};
    const float oldWeights[4] = {9, 0.25f, 0.5f, 0.75f}, newWeights[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    app->UpdateObjArbVFData(o, quad, some, oldWeights);
    app->Accept("Old selection");
    corvex::test::RecordingLog log;
    Loggia* const before = loggia;
    loggia = &log;
    int kept = 0, stored = 0;
    for (int filler = 0; filler < 48; filler++) {
        for (int pass = 0; pass < 8; pass++) {
            SCOPED_TRACE(testing::Message() << filler << " records pending, " << pass << " reallocs granted");
            log.Clear();
            app->Begin();
            for (int k = 0; k < filler; k++) app->SetI(k, kClassObject, o, kArbKeyEvery);
            int refused = 0;
            {
                corvex::test::RefusedReallocs shortOfMemory(1, pass);
                app->UpdateObjArbVFData(o, other, all, newWeights);
                refused = shortOfMemory.Refused();
            }
            const int n = app->NObjArbVertIdxs(o);
            ASSERT_EQ(app->NObjArbWeights(o), n);
            if (n == 3) {
                kept++;
                for (int i = 0; i < 3; i++) {
                    EXPECT_EQ(app->GetObjArbVertIdx(o, i), i + 1);
                    EXPECT_FLOAT_EQ(app->GetObjArbVertWei(o, i), oldWeights[i + 1]);
                }
                EXPECT_EQ(app->NObjArbFaceIdxs(o), 1);
                EXPECT_EQ(app->GetObjArbMeshStamp(o), quad);
                EXPECT_GE(refused, 1);
                EXPECT_TRUE(
                    log.Shows("Vertex data not stored: no memory for the lists of 4 vertices and 2 faces"));
            } else {
                ASSERT_EQ(n, 4);
                stored++;
                for (int i = 0; i < 4; i++) {
                    EXPECT_EQ(app->GetObjArbVertIdx(o, i), i);
                    EXPECT_FLOAT_EQ(app->GetObjArbVertWei(o, i), newWeights[i]);
                }
                EXPECT_EQ(app->NObjArbFaceIdxs(o), 2);
                EXPECT_EQ(app->GetObjArbMeshStamp(o), other);
            }
            app->Cancel();
        }
    }
    loggia = before;
    EXPECT_GT(kept, 0);
    EXPECT_GT(stored, 0);
}

TEST_F(ArbVertsTest, StampRule) {
    const Pint o = app->NewObj(1);
    const Mint m = Quad(), other = Quad();
    // No data: every mesh matches, none below 0.
    EXPECT_EQ(app->IsObjArbMeshStamp(o, m), 1);
    EXPECT_EQ(app->IsObjArbMeshStamp(o, other), 1);
    EXPECT_EQ(app->IsObjArbMeshStamp(o, -1), 0);
    // An empty selection stores nothing and leaves the stamp alone.
    const char none[4] = {0, 0, 0, 0};
    app->UpdateObjArbVFData(o, m, none, nullptr);
    EXPECT_EQ(app->GetRUID(kClassObject, o, kArbMeshStamp), 0u);

    const char sel[4] = {1, 1, 1, 0};
    app->UpdateObjArbVFData(o, m, sel, nullptr);
    EXPECT_EQ(app->IsObjArbMeshStamp(o, m), 1);
    EXPECT_EQ(app->IsObjArbMeshStamp(o, other), 0);
    app->SetMeshVertex(m, 4, Vector(2, 2, 2));
    EXPECT_EQ(app->IsObjArbMeshStamp(o, m), 0);
    EXPECT_EQ(app->GetObjArbMeshStamp(o), -1);
    app->SetObjArbMeshStamp(o, m);
    EXPECT_EQ(app->GetObjArbMeshStamp(o), m);
    app->SetObjArbMeshStamp(o, -1);
    EXPECT_EQ(app->GetRUID(kClassObject, o, kArbMeshStamp), 0u);
}

TEST_F(ArbVertsTest, ClonedObjectIsRestampedOntoItsClonedMesh) {
    const Pint o = app->NewObj(1);
    const Mint m = Quad();
    app->SetMeshObject(m, o);
    const char sel[4] = {1, 1, 1, 1};
    app->UpdateObjArbVFData(o, m, sel, nullptr);
    const Pint copy = app->CloneObj(o, 0);
    ASSERT_GE(copy, 0);
    ASSERT_EQ(app->NObjMesh(copy), 1);
    const Mint cm = app->GetObjMesh(copy, 0);
    EXPECT_NE(cm, m);
    EXPECT_EQ(app->GetObjArbMeshStamp(copy), cm);
    EXPECT_EQ(app->GetObjArbMeshStamp(o), m);
}

// A root with two meshes whose bones each drive one of them: every bone of
// the copy drives the copy's own mesh, the second one's included.
TEST_F(ArbVertsTest, ClonedBonesFollowEachClonedMesh) {
    const Pint root = app->NewObj(1);
    const Mint first = Quad(), second = Quad();
    app->SetMeshObject(first, root);
    app->SetMeshObject(second, root);
    const char sel[4] = {1, 1, 1, 0};
    const Pint onFirst = app->NewObj(1), onSecond = app->NewObj(1), bare = app->NewObj(1);
    for (Pint o : {onFirst, onSecond, bare}) app->SetObjArbParent(o, root);
    app->UpdateObjArbVFData(onFirst, first, sel, nullptr);
    app->UpdateObjArbVFData(onSecond, second, sel, nullptr);
    // Data once stored for the second mesh, which has since gained a vertex.
    const Pint stale = app->NewObj(1);
    app->SetObjArbParent(stale, onSecond);
    app->UpdateObjArbVFData(stale, second, sel, nullptr);
    const Mint grown = Quad();
    app->SetMeshObject(grown, root);
    app->SetObjArbMeshStamp(stale, grown);
    app->SetMeshVertex(grown, 4, Vector(3, 3, 3));

    const Pint copy = app->CloneObj(root, 0);
    ASSERT_GE(copy, 0);
    ASSERT_EQ(app->NObjMesh(copy), 3);
    ASSERT_EQ(app->NObjArbChildren(copy), 3);
    const Mint copyFirst = app->GetObjMesh(copy, 0), copySecond = app->GetObjMesh(copy, 1);
    EXPECT_EQ(app->GetMeshID(app->GetObjMesh(root, 1)), app->GetMeshID(second));
    const Pint kFirst = app->GetObjArbChild(copy, 0), kSecond = app->GetObjArbChild(copy, 1),
               kBare = app->GetObjArbChild(copy, 2);
    EXPECT_EQ(app->GetObjArbMeshStamp(kFirst), copyFirst);
    EXPECT_EQ(app->GetObjArbMeshStamp(kSecond), copySecond);
    EXPECT_EQ(app->IsObjArbMeshStamp(kSecond, second), 0);
    // Objects without data take the first mesh, as a single-mesh clone does.
    EXPECT_EQ(app->GetObjArbMeshStamp(copy), copyFirst);
    EXPECT_EQ(app->GetObjArbMeshStamp(kBare), copyFirst);
    // Stale data stay stale: the copy does not make them valid again.
    ASSERT_EQ(app->NObjArbChildren(kSecond), 1);
    const Pint kStale = app->GetObjArbChild(kSecond, 0);
    EXPECT_EQ(app->GetObjArbMeshStamp(kStale), -1);
    EXPECT_EQ(app->IsObjArbMeshStamp(kStale, app->GetObjMesh(copy, 2)), 0);
    // The source keeps its own.
    EXPECT_EQ(app->GetObjArbMeshStamp(onFirst), first);
    EXPECT_EQ(app->GetObjArbMeshStamp(onSecond), second);
}

TEST_F(ArbVertsTest, TotalErrorIsTheRmsOfTheFramesThatHaveOne) {
    const Pint o = app->NewObj(1);
    const int start = app->GetShotStart(app->GetObjShot(o));
    app->SetObjArbFrameError(o, start + 0, 3);
    app->SetObjArbFrameError(o, start + 1, -1);
    app->SetObjArbFrameError(o, start + 2, 4);
    EXPECT_NEAR(app->UpdateObjArbTotalError(o), std::sqrt(25.0 / 2), 1e-12);
    EXPECT_NEAR(app->UpdateObjArbTotalError(o), 3.5355, 1e-4);
    const Pint fresh = app->NewObj(1);
    EXPECT_EQ(app->UpdateObjArbTotalError(fresh), 0.0);
    // A shot ending at INT_MAX: the frames the list holds, without wrapping.
    app->SetShotEnd(app->GetObjShot(o), INT_MAX);
    EXPECT_NEAR(app->UpdateObjArbTotalError(o), std::sqrt(25.0 / 2), 1e-12);
}

TEST_F(ArbVertsTest, DontTrackListAndWeightMapSettings) {
    const Pint o = app->NewObj(1);
    for (int i = 0; i < 3; i++) app->SetObjArbDontTrack(o, i, 2 * i + 1);
    app->DropObjArbDontTrack(o, 1);
    ASSERT_EQ(app->NObjArbDontTrack(o), 2);
    EXPECT_EQ(app->GetObjArbDontTrack(o, 1), 5);
    app->ClearObjArbDontTrack(o);
    EXPECT_EQ(app->NObjArbDontTrack(o), 0);

    app->SetObjArbVtxWeightFileName(o, "/no/such/weights.png");
    RString name, stamp;
    app->GetObjArbVtxWeightFileName(o, name, stamp);
    EXPECT_STREQ(static_cast<const char*>(name), "/no/such/weights.png");
    const std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d \(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dGMT\))");
    EXPECT_TRUE(std::regex_match(std::string(static_cast<const char*>(stamp)), form)) << stamp;
    app->SetObjArbVtxWeightChan(o, 3);
    EXPECT_EQ(app->GetObjArbVtxWeightChan(o), 3);
    app->ClearObjArbMeshInfo(o);
    EXPECT_EQ(app->GetObjArbVtxWeightChan(o), 1);
}

}  // namespace
