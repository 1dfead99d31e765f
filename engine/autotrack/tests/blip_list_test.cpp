// Blip records and per-frame blip lists: the stored layout, the facade's
// reads and writes and their edge cases, the settings resets, the round trip
// through a scene file, and lists installed by parallel tasks while undo is
// being recorded.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "engine/autotrack/areal_map.h"
#include "engine/autotrack/blip_access.h"
#include "engine/platform/parallel_server.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/view_layout.h"
#include "testsupport/pool_scope.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::test::PoolScope;
using corvex::test::TempDir;

constexpr int kBlSettings = 11;  // shot attribute: the 21 detection settings

// Builds a record whose fields all follow from the seed, so a mixed-up slot or frame shows in a
// comparison. Seed 5 gives trk 1005, previous 4, following 6, kBlipBigBright, size 5, amplitude
// 507 and obj 2. Starting from DefaultBlip gives every field a value before the changes. From seed
// 656 on, the amplitude wraps at 16 bits, equally for the stored and the expected record.
Blip BlSample(int seed) {
    Blip b = DefaultBlip();
    b.trk = 1000 + seed;
    b.uv = FPoint{0.01f * seed - 0.5f, 0.25f - 0.003f * seed};
    b.previous = seed - 1;
    b.following = seed + 1;
    b.type = int16_t(seed % 2 ? kBlipBigBright : kBlipSmallDark);
    b.size = uint16_t(3 + 2 * (seed % 4));
    b.amplitude = uint16_t(100 * seed + 7);
    b.obj = int16_t(seed % 3);
    return b;
}

// Comparing raw bytes works because the fields fill the 32 bytes without padding, which the layout
// test below pins down. It is stricter than comparing values: 0.0 and -0.0 differ here.
bool BlSame(const Blip& a, const Blip& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class BlipListTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPrefs(0);
        app = new CvxI(1);
        app->NewScene();
    }
    void TearDown() override {
        delete app;
        FreeLayouts();
    }

    CvxI* app = nullptr;
};

// Each field starts where the one before it ends, and the last, two bytes at offset 30, closes the
// record at 32. Moving or widening a field breaks the raw copies and byte comparisons in the other
// tests.
TEST(BlipRecord, LayoutIsTheStoredOne) {
    EXPECT_EQ(offsetof(Blip, trk), 0u);
    EXPECT_EQ(offsetof(Blip, uv), 8u);
    EXPECT_EQ(offsetof(Blip, uv) + offsetof(FPoint, y), 12u);
    EXPECT_EQ(offsetof(Blip, previous), 16u);
    EXPECT_EQ(offsetof(Blip, following), 20u);
    EXPECT_EQ(offsetof(Blip, type), 24u);
    EXPECT_EQ(offsetof(Blip, size), 26u);
    EXPECT_EQ(offsetof(Blip, amplitude), 28u);
    EXPECT_EQ(offsetof(Blip, obj), 30u);

    // The default element, byte for byte (little-endian).
    const Blip d = DefaultBlip();
    unsigned char want[32];
    // A signed -1 has all bits set and a float zero has none, so plain memset fills can spell out
    // the expected record.
    std::memset(want, 0xFF, 8);       // trk -1
    std::memset(want + 8, 0, 8);      // uv (0, 0)
    std::memset(want + 16, 0xFF, 8);  // previous, following -1
    want[24] = want[25] = 0xFF;       // type -1
    std::memset(want + 26, 0, 4);     // size, amplitude 0
    want[30] = want[31] = 0xFF;       // obj -1
    EXPECT_EQ(std::memcmp(&d, want, 32), 0);
}

TEST(BlipRecord, ShotChannelToTrackerChannel) {
    // Channels 0 and 5 map to themselves, 1 goes to 4, and 2, 3 and 4 move down by one. The last
    // three pairs are out of range, just above, below and far above, and fall back to 0.
    const int want[][2] = {{0, 0}, {1, 4}, {2, 1}, {3, 2}, {4, 3}, {5, 5}, {6, 0}, {-1, 0}, {99, 0}};
    for (auto& c : want) EXPECT_EQ(ShotToPlanarChannel(c[0]), c[1]) << c[0];
}

TEST_F(BlipListTest, NewShotHasAnEmptyTableAndNoList) {
    ASSERT_EQ(app->GetType(kClassBlip, 0), kNodeTable);
    EXPECT_EQ(app->AnyBlips(0), 0);
    // The record starts out different from the default one, so either a default or a zeroed result
    // written into it would be noticed.
    Blip out = BlSample(3);
    const Blip before = out;
    for (int frame : {-1, 0, 4}) {
        EXPECT_EQ(app->CheckBlipList(0, frame), 0);
        EXPECT_EQ(app->NBlip(0, frame), 0);
        EXPECT_EQ(app->GetBlip(0, frame, 0, out), 0);
        EXPECT_TRUE(BlSame(out, before)) << "a frame without a list leaves the record alone";
    }
}

TEST_F(BlipListTest, WritesGrowTheListWithEmptySlots) {
    const ShInt s = 0;
    app->EnsureBlipList(s, 4);
    EXPECT_EQ(app->CheckBlipList(s, 4), 1);
    EXPECT_EQ(app->AnyBlips(s), 1);
    EXPECT_EQ(app->GetCount(kClassBlip, s), 5) << "slots 0-3 exist, holding nothing";
    EXPECT_EQ(app->CheckBlipList(s, 3), 0);
    EXPECT_EQ(app->GetSafeType(kClassBlip, s, 4, 0), kTypeBlip);
    EXPECT_EQ(app->GetLength(kClassBlip, s, 4), 32);

    EXPECT_EQ(app->AddBlip(s, 4, BlSample(1)), 0);
    EXPECT_EQ(app->AddBlip(s, 4, BlSample(2)), 1);
    // Zero-filled, which is not the default record (trk 0 against -1). The match below therefore
    // shows that a read past the end of an existing list writes the default out, unlike a read on
    // a frame with no list.
    Blip out{};
    EXPECT_EQ(app->GetBlip(s, 4, 2, out), 0) << "index at the count";
    EXPECT_TRUE(BlSame(out, DefaultBlip()));

    // Count + 2: two filler slots and the record.
    app->SetBlip(s, 4, 4, BlSample(5));
    // Two records were there, so writing index 4 adds fillers at 2 and 3 and brings the count to
    // 5.
    EXPECT_EQ(app->NBlip(s, 4), 5);
    for (int i : {2, 3}) {
        EXPECT_EQ(app->GetBlip(s, 4, i, out), 0) << i;
        EXPECT_EQ(out.type, -1);
        EXPECT_TRUE(BlSame(out, DefaultBlip()));
    }
    // The seed expected in each slot; -1 marks the fillers, already checked above.
    const int want[] = {1, 2, -1, -1, 5};
    for (int i = 0; i < 5; i++) {
        if (want[i] < 0) continue;
        ASSERT_EQ(app->GetBlip(s, 4, i, out), 1) << i;
        EXPECT_TRUE(BlSame(out, BlSample(want[i]))) << i;
    }

    // Ensuring an existing list changes nothing and records nothing.
    const int pending = app->PendingCount();
    app->EnsureBlipList(s, 4);
    EXPECT_EQ(app->PendingCount(), pending);
    EXPECT_EQ(app->NBlip(s, 4), 5);

    // SetBlip on a frame without a list makes one.
    app->SetBlip(s, 7, 0, BlSample(9));
    EXPECT_EQ(app->CheckBlipList(s, 7), 1);
    ASSERT_EQ(app->GetBlip(s, 7, 0, out), 1);
    EXPECT_TRUE(BlSame(out, BlSample(9)));

    // An empty-slot record written in place reads as no blip.
    Blip empty = BlSample(4);
    empty.type = -1;
    app->SetBlip(s, 4, 0, empty);
    // The return value follows the record's type and not merely whether the slot exists, so a
    // caller has to test it before using what was copied out.
    EXPECT_EQ(app->GetBlip(s, 4, 0, out), 0);
    EXPECT_EQ(out.trk, 1004) << "the record is still copied out";
}

TEST_F(BlipListTest, ResetOneFrameOrTheWholeShot) {
    const ShInt s = 0;
    for (int f : {2, 5})
        for (int i = 0; i < 6; i++) app->AddBlip(s, f, BlSample(i));
    app->ResetBlips(s, 5);
    EXPECT_EQ(app->CheckBlipList(s, 5), 1) << "the emptied list stays";
    EXPECT_EQ(app->NBlip(s, 5), 0);
    EXPECT_EQ(app->NBlip(s, 2), 6) << "other frames keep theirs";
    app->ResetBlips(s, 9);  // no list there: nothing happens
    EXPECT_EQ(app->CheckBlipList(s, 9), 0);
    EXPECT_EQ(app->AnyBlips(s), 1);

    // Frame -1 stands for the whole shot: the per-frame lists themselves go, where a single-frame
    // reset only empties one. The shot's entry is still a table, as in a new shot.
    app->ResetBlips(s, -1);
    EXPECT_EQ(app->AnyBlips(s), 0);
    EXPECT_EQ(app->CheckBlipList(s, 2), 0);
    EXPECT_EQ(app->GetType(kClassBlip, s), kNodeTable);
}

TEST_F(BlipListTest, BlankListsInstalledWholeAndUndone) {
    const ShInt s = 0;
    // The list is built outside the scene, with every element already the default record, so it
    // can be filled before a single call installs it.
    ListHdr* blank = BlipAccess::BlankBlipList(3);
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(blank->type, kTypeBlip);
    EXPECT_EQ(blank->len, 32);
    EXPECT_EQ(blank->count, 3);
    for (int i = 0; i < 3; i++) {
        Blip e;
        std::memcpy(&e, blank->Elem(i), sizeof e);
        EXPECT_TRUE(BlSame(e, DefaultBlip())) << i;
    }
    const Blip b1 = BlSample(11);
    // Only the middle slot is filled; slots 0 and 2 must still read as empty after the install.
    std::memcpy(blank->Elem(1), &b1, sizeof b1);

    app->Begin();
    app->AddBlip(s, 6, BlSample(1));
    app->Accept("Blip");
    // Reset and replacement share one Begin/Accept pair and so form one undo step. Undoing it must
    // bring back the single blip added in the step before, not the emptied list in between.
    app->Begin();
    app->ResetBlips(s, 6);
    app->ReplaceBlipList(s, 6, blank);
    app->Accept("Blips");
    Blip out{};
    EXPECT_EQ(app->NBlip(s, 6), 3);
    EXPECT_EQ(app->GetBlip(s, 6, 0, out), 0);
    ASSERT_EQ(app->GetBlip(s, 6, 1, out), 1);
    EXPECT_TRUE(BlSame(out, b1));
    Blip dflt{};
    // The installed list brings its own default element, the one that describes an empty slot.
    ASSERT_EQ(app->GetDefault(kTypeBlip, &dflt, 32, kClassBlip, s, 6), 1);
    EXPECT_TRUE(BlSame(dflt, DefaultBlip()));

    app->UndoScene(1);
    ASSERT_EQ(app->NBlip(s, 6), 1);
    ASSERT_EQ(app->GetBlip(s, 6, 0, out), 1);
    EXPECT_TRUE(BlSame(out, BlSample(1)));
    app->RedoScene();
    EXPECT_EQ(app->NBlip(s, 6), 3);

    // A negative frame would name the shot's whole table: refused.
    app->ReplaceBlipList(s, -1, BlipAccess::BlankBlipList(1));
    EXPECT_EQ(app->NBlip(s, 6), 3);
    ListHdr* none = BlipAccess::BlankBlipList(0);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->count, 0);
    // This list was never handed to ReplaceBlipList, so the test deletes it itself; the lists
    // passed to that call are not deleted here.
    delete none;
}

TEST_F(BlipListTest, SettingsResetsTouchOnlyTheirGroup) {
    const ShInt s = 0;
    // The defaults of a new shot, sub-indices 0-20 (2 and 3 are not reset).
    const double dflt[21] = {7,    7,     0,  0,  1.0 / 36, 1.0 / 36, 1.0 / 360,
                             1.0 / 360, 0.001, 0.002, 7, 800.0 / 32767, 0.2, 12,
                             18,   4,     3,  10, 33.75, 45, 8000.0 / 32767};
    // Selects the integer or the floating-point accessor for each sub-index, and has to agree with
    // how that setting is stored.
    const bool isInt[21] = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0};
    auto read = [&](int k) {
        return isInt[k] ? double(app->GetI(kClassShot, s, kBlSettings, k))
                        : app->GetD(kClassShot, s, kBlSettings, k);
    };
    // Gives every setting a value that differs from its default and from its neighbours', such as
    // 904.5 at sub-index 4 against 1/36. A setting that was reset can then be told from one left
    // alone.
    auto scramble = [&] {
        for (int k = 0; k < 21; k++) {
            if (isInt[k])
                app->SetI(900 + k, kClassShot, s, kBlSettings, k);
            else
                app->SetD(900.5 + k, kClassShot, s, kBlSettings, k);
        }
    };
    ASSERT_EQ(app->GetCount(kClassShot, s, kBlSettings), 21);
    for (int k = 0; k < 21; k++)
        if (k != 2 && k != 3) {
            EXPECT_EQ(read(k), dflt[k]) << "new shot, sub-index " << k;
        }
    // The doubles are compared exactly: 800/32767 and 8000/32767 must come back without being
    // rounded through a narrower type.
    EXPECT_EQ(app->GetShotEdgeThreshold(s), 0.024414807580797754);
    EXPECT_EQ(app->GetShotEdgeSaturation(s), 0.24414807580797754);

    // Ranges include both ends. The pairs -1, -1 and 0, -1 match no sub-index from 0 to 20, so the
    // last case expects nothing to change, while -1 as the selector expects both groups to be
    // reset.
    const struct {
        int which;
        int first, last;  // a reset range; -1 none
        int first2, last2;
    } cases[] = {{kBlipResetBlips, 0, 1, 4, 9},
                 {kBlipResetEdges, 10, 20, -1, -1},
                 {-1, 0, 1, 4, 20},
                 {0, -1, -1, -1, -1}};
    for (auto& c : cases) {
        // Scrambling again for every case keeps a reset made by an earlier case from passing as
        // the work of this one.
        scramble();
        app->ResetBlipSettings(s, c.which);
        for (int k = 0; k < 21; k++) {
            const bool reset = (k >= c.first && k <= c.last) || (k >= c.first2 && k <= c.last2);
            const double scrambled = isInt[k] ? 900 + k : 900.5 + k;
            EXPECT_EQ(read(k), reset ? dflt[k] : scrambled) << "which " << c.which << ", sub-index " << k;
        }
    }

    const Pint o = 0;
    // The values 1, 2 and 3 differ from the expected 12, 120 and 12, so those can only come from
    // the reset.
    app->SetObjMinTrackLength(o, 1);
    app->SetObjMaxTrackerCount(o, 2);
    app->SetObjMinTrkPerFrm(o, 3);
    app->ResetBlipSettings(o);
    EXPECT_EQ(app->GetObjMinTrackLength(o), 12);
    EXPECT_EQ(app->GetObjMaxTrackerCount(o), 120);
    EXPECT_EQ(app->GetObjMinTrkPerFrm(o), 12);

    EXPECT_EQ(app->GetCamViewType(), 0);
    app->Begin();
    app->SetCamViewType(6);
    app->Accept("View");
    EXPECT_EQ(app->GetCamViewType(), 6);
    // The view type is kept in the scene itself, which is why the undo below can restore it.
    EXPECT_EQ(app->GetI(kClassScene, kScnBlipView), 6);
    app->UndoScene(1);
    EXPECT_EQ(app->GetCamViewType(), 0);
}

TEST_F(BlipListTest, ListsSurviveASavedScene) {
    TempDir dir;
    const ShInt s = 0;
    app->Begin();  // saving cancels what is still pending
    for (int i = 0; i < 40; i++) app->AddBlip(s, 3, BlSample(i));
    app->EnsureBlipList(s, 1);  // empty list
    // Frame 5 gets two fillers and a record. With 40 blips on frame 3 and an empty list on frame
    // 1, the file holds full, padded, empty and absent lists (frames 0, 2 and 4).
    app->SetBlip(s, 5, 2, BlSample(77));
    // A non-default default element proves the file carries it.
    Blip odd = DefaultBlip();
    odd.amplitude = 4242;
    app->SetDefault(kTypeBlip, &odd, 32, kClassBlip, s, 5);
    // The detection settings of an older layout: 15 values. The blip group
    // (changed here) is kept, the edge group reset.
    app->SetShotBigBlipSize(s, 13);
    app->SetShotSmallBlipDens(s, 0.5);
    app->SetShotBigBlipThres(s, 0.75);
    app->SetShotEdgeSize(s, 99);
    // Removing six values from sub-index 15 on leaves 0 to 14: the whole blip group, but only the
    // first five of the edge group.
    ASSERT_EQ(app->Delete(6, kClassShot, s, kBlSettings, 15), 1);
    ASSERT_EQ(app->GetCount(kClassShot, s, kBlSettings), 15);
    app->Accept("Blips");

    app->fileName = dir.file("blips.cxi").c_str();
    ASSERT_EQ(app->PerformSave(0), 1);
    // A second application object beside the first lets the loaded lists be compared directly with
    // the ones that were saved.
    CvxI back(1);
    ASSERT_EQ(back.PerformOpen(dir.file("blips.cxi").c_str(), 0), 1);

    ASSERT_EQ(back.GetCount(kClassBlip, s), app->GetCount(kClassBlip, s));
    for (int f = 0; f < app->GetCount(kClassBlip, s); f++) {
        ASSERT_EQ(back.CheckBlipList(s, f), app->CheckBlipList(s, f)) << f;
        if (!app->CheckBlipList(s, f)) continue;
        const ListHdr* a = app->GetTree(kClassBlip, s, f)->AsList();
        const ListHdr* b = back.GetTree(kClassBlip, s, f)->AsList();
        ASSERT_TRUE(a && b);
        EXPECT_EQ(b->type, kTypeBlip);
        EXPECT_EQ(b->len, 32);
        ASSERT_EQ(b->count, a->count) << f;
        EXPECT_EQ(std::memcmp(b->dflt, a->dflt, 32), 0) << f;
        // memcmp must not be given a null pointer even for zero bytes, so the items of an empty
        // list are not compared.
        if (a->count) {
            EXPECT_EQ(std::memcmp(b->items, a->items, size_t(a->count) * 32), 0) << f;
        }
    }
    Blip dflt{};
    back.GetDefault(kTypeBlip, &dflt, 32, kClassBlip, s, 5);
    EXPECT_EQ(dflt.amplitude, 4242);

    EXPECT_EQ(back.GetShotBigBlipSize(s), 13);
    EXPECT_EQ(back.GetShotSmallBlipDens(s), 0.5);
    EXPECT_EQ(back.GetShotBigBlipThres(s), 0.75);
    // The size set to 99 comes back as 7: opening resets the edge group as a whole instead of only
    // adding its missing tail, and the count returns to 21.
    EXPECT_EQ(back.GetShotEdgeSize(s), 7);
    EXPECT_EQ(back.GetShotEdgeSaturation(s), 8000.0 / 32767);
    EXPECT_EQ(back.GetCount(kClassShot, s, kBlSettings), 21);
}

// Fills and installs one frame's list and areal map per index.
class BlInstallTask : public ParallelTask {
public:
    BlInstallTask(CvxI* app, ShInt shot) : app_(app), shot_(shot) {}
    // Handles the frames from first up to, but not including, first + count. Each frame writes
    // only its own list and map, so ranges given to different threads share no frame.
    void Run(int first, int count, int) override {
        for (int f = first; f < first + count; f++) {
            app_->ResetBlips(shot_, f);
            ListHdr* list = BlipAccess::BlankBlipList(Count(f));
            for (int i = 0; i < Count(f); i++) {
                const Blip b = Expected(f, i);
                std::memcpy(list->Elem(i), &b, sizeof b);
            }
            app_->ReplaceBlipList(shot_, f, list);
            ArealMap m = Map(f);
            app_->SetShotArealMap(shot_, f, &m);
        }
    }
    // Gives 1 to 7 blips and never 0, so a filled frame cannot be mistaken for an emptied one;
    // frame 95 gets 5.
    static int Count(int f) { return 1 + f % 7; }
    // With at most 7 blips a frame, i stays below 10 and no two frames share a seed: frame 12,
    // blip 3 is seed 123.
    static Blip Expected(int f, int i) { return BlSample(f * 10 + i); }
    static ArealMap Map(int f) {
        ArealMap m = NoArealMap();
        m.sourceFrame = f;
        // The modulo keeps the index inside the array when there are more frames than points.
        m.disp[f % kArealMaxPoints] = FPoint(float(f), -float(f));
        return m;
    }

private:
    CvxI* app_;
    ShInt shot_;
};

TEST_F(BlipListTest, ParallelInstallsUnderRecordingUndoAndRedo) {
    constexpr int kFrames = 96;
    const ShInt s = 0;
    // A failed ASSERT inside this lambda returns from the lambda only, so the loops that call it
    // carry on. The frame number and the stage in the message tell where it failed.
    auto check = [&](bool filled, const char* when) {
        for (int f = 0; f < kFrames; f++) {
            ASSERT_EQ(app->CheckBlipList(s, f), 1) << when << " frame " << f;
            ArealMap m;
            if (!filled) {
                ASSERT_EQ(app->NBlip(s, f), 0) << when << " frame " << f;
                ASSERT_EQ(app->GetShotArealMap(s, f, &m), 0) << when << " frame " << f;
                continue;
            }
            ASSERT_EQ(app->NBlip(s, f), BlInstallTask::Count(f)) << when << " frame " << f;
            for (int i = 0; i < BlInstallTask::Count(f); i++) {
                Blip out{};
                ASSERT_EQ(app->GetBlip(s, f, i, out), 1);
                ASSERT_TRUE(BlSame(out, BlInstallTask::Expected(f, i))) << when << " frame " << f;
            }
            ASSERT_EQ(app->GetShotArealMap(s, f, &m), 1) << when << " frame " << f;
            const ArealMap want = BlInstallTask::Map(f);
            ASSERT_EQ(std::memcmp(&m, &want, sizeof m), 0) << when << " frame " << f;
        }
    };
    for (int threads : {1, 8}) {
        PoolScope pool(threads);
        // Repeating the run gives the threads more chances to interleave differently; each round
        // starts from a cleared shot.
        for (int rep = 0; rep < 12; rep++) {
            app->ResetBlips(s, -1);
            // Every slot and the per-frame arrays exist before the tasks start.
            for (int f = kFrames - 1; f >= 0; f--) app->EnsureBlipList(s, f);
            const ArealMap none = NoArealMap();
            // Starts the map list afresh with "no map" as its default element, so maps from the
            // previous round cannot satisfy the checks or show up after the undo.
            app->SetList(kTypeArealMap, &none, sizeof none, kClassShot, s, 36);
            app->SetShotArealMap(s, kFrames - 1, &none);
            // Closes the preparation as its own step, so that the undo below takes back only what
            // the tasks did and the pending count covers their records alone.
            app->Accept("Prepare");

            app->Begin();
            BlInstallTask task(app, s);
            // Without a task server the same work runs on this thread, over the same 96 frames.
            if (task_server)
                task_server->Run(&task, 0, kFrames, 1);
            else
                task.Run(0, kFrames, 0);
            // Two records a frame, 192 in all, although each frame makes three calls on the scene.
            // A smaller number would mean that a record was lost between threads.
            ASSERT_EQ(app->PendingCount(), 2 * kFrames) << "every record is kept, " << threads << " threads";
            app->Accept("Blips");
            check(true, "after the run");
            // One step must take back all 96 frames, whichever thread wrote them, leaving the
            // empty lists of the preparation.
            app->UndoScene(1);
            check(false, "after undo");
            app->RedoScene();
            check(true, "after redo");
        }
    }
}

}  // namespace
