#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "engine/mesh/mesh_records.h"
#include "engine/prefs/prefs.h"
#include "engine/roto/roto_splines.h"
#include "engine/scene/ruid.h"
#include "engine/scene/ruin_drive.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/node.h"
#include "engine/trackers/tracker_record.h"
#include "engine/ui/view_layout.h"
#include "testsupport/bounded_run.h"
#include "testsupport/store_fixtures.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::AddTestTracker;

constexpr int kBlipObject = 30;
constexpr int kLightID = 8;
constexpr int kLightTrackers = 3;
constexpr int kSceneUserAttrs = 68;

// Two one-camera scenes: this scene with two trackers on its camera; the
// other with a moving object, linked trackers, blips, a mesh with a tracker
// link and a light listing trackers, all referring by index.
class MergeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPrefs(0);
        a = new CvxI(1);
        a->NewScene();
        b = new CvxI(1);
        b->NewScene();
        AddTestTracker(*a, 0);
        AddTestTracker(*a, 0);

        UndoSuspender quiet(b);
        b->activeObj = 0;
        b->activeShot = 0;
        Pint moving = b->NewObj(1);
        ASSERT_EQ(moving, 1);
        TkInt t0 = AddTestTracker(*b, 0);
        TkInt t1 = AddTestTracker(*b, moving);
        b->SetTrackerLink(t1, t0);
        for (int f = 0; f < 3; ++f) {
            unsigned char blip[32] = {};
            b->SetList(kTypeBlip, blip, 32, kClassBlip, 0, f);
            int16_t obj = int16_t(moving);
            std::memcpy(blip + kBlipObject, &obj, 2);
            blip[0] = uint8_t(0xB0 + f);
            b->Set(kTypeBlip, blip, 32, kClassBlip, 0, f, 0);
        }
        b->Sprout(kClassMesh, 0);
        b->SetS("Mesh01", kClassMesh, 0, 0);
        b->SetI(moving, kClassMesh, 0, kMeshObject);
        b->SetI(0, kClassMesh, 0, kMeshTextureShot);
        b->SetRUID(CreateNewRUID(), kClassMesh, 0, kMeshID);
        VertexTrackerLink none{-1, -1, -1}, link{0, 5, t1};
        b->SetList(kTypeVertexTrackerLink, &none, sizeof none, kClassMesh, 0, kMeshLinks);
        b->Set(kTypeVertexTrackerLink, &link, sizeof link, kClassMesh, 0, kMeshLinks, 0);
        b->Sprout(kClassLight, 0);
        b->SetS("Light01", kClassLight, 0, 0);
        b->SetRUID(CreateNewRUID(), kClassLight, 0, kLightID);
        int32_t noTracker = -1;
        b->SetList(kTypeInt, &noTracker, 4, kClassLight, 0, kLightTrackers);
        b->SetI(t0, kClassLight, 0, kLightTrackers, 0);
        b->SetI(t1, kClassLight, 0, kLightTrackers, 1);
    }
    void TearDown() override {
        delete a;
        delete b;
        FreeLayouts();
    }
    std::string Dump(CvxI* s) { return std::string(s->DumpText()); }
    void Merge() {
        a->Begin();
        EXPECT_EQ(a->Merge(b, 0), 1);
        a->Accept("Merge");
    }
    // Every class with ids holds unique ids in ascending order.
    void ExpectIdsSorted() {
        for (int c = 1; c < kClassCount; ++c) {
            int attr = RUIDAttrOfClass(c);
            if (attr < 0) continue;
            for (int i = 1; i < a->GetSafeCount(c); ++i)
                EXPECT_LT(a->GetRUID(c, i - 1, attr), a->GetRUID(c, i, attr))
                    << "class " << c << " item " << i;
        }
    }
    int16_t BlipObject(int shot, int frame) {
        unsigned char blip[32] = {};
        a->Get(kTypeBlip, blip, 32, kClassBlip, shot, frame, 0);
        int16_t obj;
        std::memcpy(&obj, blip + kBlipObject, 2);
        return obj;
    }

    CvxI* a = nullptr;
    CvxI* b = nullptr;
};

TEST_F(MergeTest, AppendedReferencesLandOnTheCopies) {
    std::string before = Dump(a);
    RUID oldCamera = b->GetObjID(0);
    Merge();
    ASSERT_EQ(a->NShot(), 2);
    ASSERT_EQ(a->NObj(), 3);
    ASSERT_EQ(a->TNTracker(), 4);
    ExpectIdsSorted();
    EXPECT_GT(a->GetObjID(1), oldCamera);  // fresh ids for the incoming items
    // Objects: camera 1 on shot 1, the moving object under it.
    EXPECT_EQ(a->GetObjShot(0), 0);
    EXPECT_EQ(a->GetObjShot(1), 1);
    EXPECT_EQ(a->GetObjShot(2), 1);
    EXPECT_EQ(a->GetObjParent(2), 1);
    RString n0, n1;
    a->GetObjName(0, n0);
    a->GetObjName(1, n1);
    EXPECT_STRNE(n0, n1);  // object names never stay equal
    // Trackers keep their objects and their link.
    EXPECT_EQ(a->GetTrackerObject(0), 0);
    EXPECT_EQ(a->GetTrackerObject(2), 1);
    EXPECT_EQ(a->GetTrackerObject(3), 2);
    EXPECT_EQ(a->GetTrackerLink(3), 2);
    EXPECT_EQ(a->GetTrackerLink(0), -1);
    // Splines and the shots' spline lists.
    ASSERT_EQ(a->TNSpline(), 2);
    EXPECT_EQ(a->GetSplineShot(1), 1);
    EXPECT_EQ(a->GetSplineObj(1), 1);
    EXPECT_EQ(a->GetI(kClassShot, 1, 9, 0), 1);
    EXPECT_EQ(a->GetI(kClassShot, 0, 9, 0), 0);
    // Composite references: the mesh's tracker link, the light's trackers and
    // the blips, which stay with their shot.
    EXPECT_EQ(a->GetI(kClassMesh, 0, kMeshObject), 2);
    EXPECT_EQ(a->GetI(kClassMesh, 0, kMeshTextureShot), 1);
    VertexTrackerLink link{};
    a->Get(kTypeVertexTrackerLink, &link, sizeof link, kClassMesh, 0, kMeshLinks, 0);
    EXPECT_EQ(link.shot, 1);
    EXPECT_EQ(link.vertex, 5);
    EXPECT_EQ(link.tracker, 3);
    EXPECT_EQ(a->GetI(kClassLight, 0, kLightTrackers, 0), 2);
    EXPECT_EQ(a->GetI(kClassLight, 0, kLightTrackers, 1), 3);
    ASSERT_EQ(a->GetSafeCount(kClassBlip, 1), 3);
    EXPECT_EQ(BlipObject(1, 2), 2);
    EXPECT_EQ(a->GetSafeCount(kClassBlip, 0), 0);

    a->UndoScene(0);
    EXPECT_EQ(Dump(a), before);
}

TEST_F(MergeTest, BlipsFollowTheirShotsWhenTheSortMovesThem) {
    // This scene's shot carries an id above every fresh one (a scene made on
    // a machine whose clock ran ahead), so the incoming shot sorts first.
    {
        UndoSuspender quiet(a);
        a->SetRUID(a->GetShotID(0) + (int64_t(1) << 50), kClassShot, 0, 105);
        unsigned char blip[32] = {};
        a->SetList(kTypeBlip, blip, 32, kClassBlip, 0, 0);
        blip[0] = 0xA0;
        a->Set(kTypeBlip, blip, 32, kClassBlip, 0, 0, 0);
    }
    std::string before = Dump(a);
    Merge();
    ExpectIdsSorted();
    ASSERT_EQ(a->NShot(), 2);
    // Shot 0 is now the incoming one: its camera, its spline and its blips.
    EXPECT_EQ(a->GetObjShot(1), 0);
    EXPECT_EQ(a->GetObjShot(0), 1);
    EXPECT_EQ(a->GetSplineShot(1), 0);
    ASSERT_EQ(a->GetSafeCount(kClassBlip, 0), 3);
    unsigned char blip[32];
    a->Get(kTypeBlip, blip, 32, kClassBlip, 0, 1, 0);
    EXPECT_EQ(blip[0], 0xB1);
    EXPECT_EQ(BlipObject(0, 1), 2);
    ASSERT_EQ(a->GetSafeCount(kClassBlip, 1), 1);
    a->Get(kTypeBlip, blip, 32, kClassBlip, 1, 0, 0);
    EXPECT_EQ(blip[0], 0xA0);
    VertexTrackerLink link{};
    a->Get(kTypeVertexTrackerLink, &link, sizeof link, kClassMesh, 0, kMeshLinks, 0);
    EXPECT_EQ(link.shot, 0);

    a->UndoScene(0);
    EXPECT_EQ(Dump(a), before);
}

TEST_F(MergeTest, UserAttributesAndTrackerNames) {
    {
        UndoSuspender qa(a), qb(b);
        for (CvxI* s : {a, b}) {
            s->Sprout(kClassScene, kSceneUserAttrs);
            s->Sprout(kClassScene, kSceneUserAttrs, 2);
        }
        a->SetS("speed", kClassScene, kSceneUserAttrs, 2, 0);
        a->SetD(1.5, kClassScene, kSceneUserAttrs, 2, 1);
        b->SetS("speed", kClassScene, kSceneUserAttrs, 2, 0);
        b->SetD(9.0, kClassScene, kSceneUserAttrs, 2, 1);
        b->SetS("Label", kClassScene, kSceneUserAttrs, 2, 2);
        b->SetS("x", kClassScene, kSceneUserAttrs, 2, 3);
    }
    a->Begin();
    a->Merge(b, 1);
    a->Accept("Merge");
    EXPECT_EQ(a->GetSafeCount(kClassScene, kSceneUserAttrs, 2), 4);
    EXPECT_EQ(a->GetD(kClassScene, kSceneUserAttrs, 2, 1), 1.5);  // this scene's default stays
    RString label;
    a->GetRS(label, kClassScene, kSceneUserAttrs, 2, 2);
    EXPECT_STREQ(label, "Label");
    // With renaming, no two trackers share a name (case ignored).
    for (int i = 0; i < a->TNTracker(); ++i)
        for (int j = i + 1; j < a->TNTracker(); ++j) {
            RString x, y;
            a->GetTrackerName(i, x);
            a->GetTrackerName(j, y);
            EXPECT_NE(x.ICmp(y), 0) << static_cast<const char*>(x);
        }
}

// Scene files a fuzzer found that once made the merge allocate gigabytes
// or walk for minutes: classes that are lists (of elements whose type code
// looks like a table's) and counts no data backs. The merge finishes and
// leaves this scene whole.
TEST_F(MergeTest, FuzzedScenesMergeCleanly) {
    corvex::test::TempDir dir;
    std::string raw = corvex::test::ReadFile(CORVEX_TEST_DATA "/merge_list_as_class.raw");
    ASSERT_FALSE(raw.empty());
    ASSERT_TRUE(corvex::test::WriteGzip(dir.file("raw.cxi"), raw));
    for (std::string path :
         {dir.file("raw.cxi"), std::string(CORVEX_TEST_DATA "/merge_huge_class_count.cxi")}) {
        CvxI other(1);
        {
            UndoSuspender quiet(&other);
            if (!other.Load(path.c_str())) continue;
        }
        std::string before = Dump(a);
        a->Begin();
        EXPECT_EQ(a->Merge(&other, 1), 1) << path;
        a->Accept("Merge");
        EXPECT_EQ(a->NShot(), 1) << path;
        a->UndoScene(0);
        EXPECT_EQ(Dump(a), before) << path;
    }
}

// A fuzzed scene whose tracker class holds a list where a record belongs:
// the name read back from it never takes the new one, so renaming it to a
// unique name once went on (one undo record per try) until memory ran out.
// The merge ends, records little and undoes cleanly.
TEST_F(MergeTest, NamesThatCannotChangeEndTheRenaming) {
    corvex::test::TempDir dir;
    std::string raw = corvex::test::ReadFile(CORVEX_TEST_DATA "/scene_merge_endless_names.bin");
    ASSERT_FALSE(raw.empty());
    ASSERT_TRUE(corvex::test::WriteGzip(dir.file("raw.cxi"), raw));
    CvxI other(1);
    {
        UndoSuspender quiet(&other);
        ASSERT_EQ(other.Load(dir.file("raw.cxi").c_str()), 1);
    }
    std::string before = Dump(a);
    // First where an endless renaming fails cleanly instead of eating memory.
    const corvex::test::BoundedRun bounded = corvex::test::RunBounded(
        [&] {
            a->Begin();
            a->Merge(&other, 1);
            a->Cancel();
        },
        60, size_t(2) << 30);
    ASSERT_TRUE(bounded.ended) << bounded.why;
    a->Begin();
    EXPECT_EQ(a->Merge(&other, 1), 1);
    EXPECT_LT(a->PendingCount(), 10000);
    a->Accept("Merge");
    a->UndoScene(0);
    EXPECT_EQ(Dump(a), before);
}

// Counters come from files and can sit at the end of the int range (a
// fuzzer found the tracker counter); merging and adding stop there.
TEST_F(MergeTest, CountersAtTheEndOfTheIntRangeStayThere) {
    {
        UndoSuspender qa(a), qb(b);
        a->SetI(INT_MAX - 1, kClassScene, kScnTrackerCounter);
        b->SetI(INT_MAX, kClassScene, kScnTrackerCounter);
        a->SetNextNoteNumber(INT_MAX - 1);
        b->NewNote();
        b->NewNote();
    }
    a->Begin();
    ASSERT_EQ(a->Merge(b, 1), 1);
    a->Accept("Merge");
    EXPECT_EQ(a->GetI(kClassScene, kScnTrackerCounter), INT_MAX);
    ASSERT_EQ(a->NNotes(), 2);
    EXPECT_EQ(a->GetNoteNumber(0), INT_MAX - 1);
    EXPECT_EQ(a->GetNoteNumber(1), INT_MAX);
    EXPECT_EQ(a->GetNextNoteNumber(), INT_MAX);
    UndoSuspender qa(a);
    AddTestTracker(*a, 0);
    EXPECT_EQ(a->GetI(kClassScene, kScnTrackerCounter), INT_MAX);
    a->NewNote();
    EXPECT_EQ(a->GetNextNoteNumber(), INT_MAX);
}

// Two trackers of one scene sharing an id (a damaged file) took one position
// of the merged id list, so the references past them landed on neighbours:
// the incoming light and mesh named the wrong trackers, a link the wrong
// target. Either scene may hold the repeat.
TEST_F(MergeTest, RepeatedIdsInEitherSceneKeepEveryReference) {
    for (int inOther : {0, 1}) {
        SCOPED_TRACE(inOther);
        TearDown();
        SetUp();
        if (inOther) {
            // A third tracker after the moving object's, with the first's id.
            UndoSuspender quiet(b);
            const TkInt t2 = AddTestTracker(*b, 0);
            b->SetRUID(b->GetRUID(kClassTracker, 0, 16), kClassTracker, t2, 16);
        } else {
            a->SetRUID(a->GetRUID(kClassTracker, 0, 16), kClassTracker, 1, 16);
        }
        Merge();
        ASSERT_EQ(a->TNTracker(), 4 + inOther);
        ExpectIdsSorted();
        // The light lists the incoming camera's tracker, then the moving
        // object's, which links to the first; the mesh links to the second.
        const TkInt first = a->GetI(kClassLight, 0, kLightTrackers, 0);
        const TkInt second = a->GetI(kClassLight, 0, kLightTrackers, 1);
        EXPECT_EQ(a->GetTrackerObject(first), 1);
        EXPECT_EQ(a->GetTrackerObject(second), 2);
        EXPECT_EQ(a->GetTrackerLink(second), first);
        VertexTrackerLink link{};
        a->Get(kTypeVertexTrackerLink, &link, sizeof link, kClassMesh, 0, kMeshLinks, 0);
        EXPECT_EQ(link.tracker, second);
        EXPECT_EQ(a->GetTrackerObject(0), 0);
        EXPECT_EQ(a->GetTrackerObject(1), 0);
    }
}

// A scene merged into itself was rewritten as the incoming one while its
// items were copied: its own objects and trackers ended up pointing at the
// copies, the merge reported success, and with undo suspended for the
// incoming scene nothing could take it back. It is refused and changes
// nothing; so is no scene at all.
TEST_F(MergeTest, MergingASceneIntoItselfOrNothingChangesNothing) {
    for (CvxI* s : {a, b}) {
        const std::string before = Dump(s);
        s->Begin();
        EXPECT_EQ(s->Merge(s, 0), 0);
        EXPECT_EQ(s->Merge(nullptr, 1), 0);
        s->Accept("Merge");
        EXPECT_EQ(Dump(s), before);
    }
}

TEST(RuinMapTest, GatherBuildAndConvert) {
    RuinMap m(3, 58);
    // Two gathers by hand: ids 30, 10 then 20, 10 (10 met twice).
    for (int64_t id : {30, 10, 20, 10}) m.gathered.Append(id);
    m.current.Append(2);
    m.current.Append(1);
    EXPECT_EQ(m.DoneGets(), 4);
    m.BuildMap();
    ASSERT_EQ(m.sorted.Count(), 3);
    EXPECT_EQ(m.unruinIndex(0), 2);
    EXPECT_EQ(m.unruinIndex(1), 0);
    EXPECT_EQ(m.unruinIndex(2), 1);
    EXPECT_EQ(m.unruinIndex(3), 0);
    EXPECT_EQ(m.unruinIndex(-1), -1);  // none stays none
    EXPECT_EQ(m.unruinIndex(99), -1);  // a dangling position maps to none
    EXPECT_EQ(m.ruinIndex(1), 1);
    EXPECT_EQ(m.ruinIndex(5), -1);
    m.DeleteSomething(int64_t(20));
    EXPECT_EQ(m.sorted.Count(), 2);
    EXPECT_EQ(m.sorted[1], 30);
}

}  // namespace
