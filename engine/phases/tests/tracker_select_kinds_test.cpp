#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/phases/kinds/kind_phases.h"
#include "engine/phases/phase_access.h"
#include "engine/phases/tests/phase_test_scene.h"

namespace corvex::test {
namespace {

constexpr int kSelectStored = 5, kSelectAdjust = 6, kSelectByType = 22;

// The camera has t0, t1 (solved) and three more; the moving object has t2.
class TrackerSelectKindTest : public PhaseSceneTest {
protected:
    void SetUp() override {
        PhaseSceneTest::SetUp();
        app->activeObj = cam;
        for (int i = 0; i < 3; i++) more.push_back(AddTestTracker(*app, cam));
    }
    int Make(int kind, int from = -1) {
        const int i = app->NewPhase(kind);
        if (from >= 0) app->SetPhaseInputID(i, 0, app->GetPhaseID(from));
        return i;
    }
    // The trackers a phase reports as selected, in its order.
    std::vector<TkInt> Seen(int i) {
        auto p = Get(i);
        std::vector<TkInt> v;
        for (int k = 0; k < p->NSelected(); k++) v.push_back(p->Selected(k));
        return v;
    }
    // Runs a chain's last phase after its inputs.
    int RunAll(std::initializer_list<int> chain) {
        int ok = 1;
        for (int i : chain) ok &= Get(i)->RunMyself();
        return ok;
    }
    std::vector<TkInt> more;
};

TEST_F(TrackerSelectKindTest, StoredListSelectsWhatStillExists) {
    const int up = Make(kSelectAdjust);  // every camera tracker upstream
    const int s = Make(kSelectStored, up);
    RString name;
    Get(s)->GetKindName(name);
    EXPECT_STREQ(name, "Select 0 Trackers");
    ASSERT_EQ(RunAll({up, s}), 1);
    EXPECT_TRUE(Seen(s).empty());  // an empty store selects nothing downstream

    // Store: the active object's selected trackers, one undo step.
    app->ClearSelection();
    app->SetSelected(t1, 1);
    app->SetSelected(more[0], 1);
    Get(s)->Clicked(0);
    RString undo;
    undo = "";
    app->UndoType(undo, 0);
    EXPECT_STREQ(undo, "Store the selected trackers");
    Get(s)->SetParSelected(t2, 1);  // another object's tracker too
    Get(s)->GetKindName(name);
    EXPECT_STREQ(name, "Select 3 Trackers");
    ASSERT_EQ(RunAll({up, s}), 1);
    auto seen = Seen(s);
    EXPECT_EQ(seen.size(), 3u);
    for (TkInt t : {t1, t2, more[0]}) EXPECT_TRUE(Get(s)->IsSelected(t)) << t;

    // Reselect: the active object's selection first cleared.
    app->SetSelected(t0, 1);
    Get(s)->Clicked(2);
    EXPECT_FALSE(app->IsSelected(t0));
    EXPECT_TRUE(app->IsSelected(t1) && app->IsSelected(t2));
    undo = "";
    app->UndoType(undo, 0);
    EXPECT_STREQ(undo, "Reselect the stored trackers");
    EXPECT_EQ(app->flashTrackers.Count(), 3);
    const int requests = app->flashRequests;
    Get(s)->Clicked(1);
    EXPECT_EQ(app->flashRequests, requests + 1);

    // Store with nothing selected empties it and still records the step.
    app->ClearSelection();
    Get(s)->Clicked(0);
    undo = "";
    app->UndoType(undo, 0);
    EXPECT_STREQ(undo, "Store the selected trackers");
    EXPECT_EQ(Get(s)->GetParNSelected(), 0);
    std::unique_ptr<Phase> show(new TrackerSelectPhase(app, -1));
    show->GetKindName(name);
    EXPECT_STREQ(name, "Select Trackers");
}

TEST_F(TrackerSelectKindTest, AllAndInvertOnOneObject) {
    const int stored = Make(kSelectStored);
    for (TkInt t : {t1, t2}) Get(stored)->SetParSelected(t, 1);
    const int all = Make(kSelectAdjust, stored);
    EXPECT_EQ(Get(all)->MainObj(), cam);
    ASSERT_EQ(RunAll({stored, all}), 1);
    // Every camera tracker; the moving object's t2, selected upstream, is not.
    EXPECT_EQ(Seen(all).size(), size_t(app->NTracker(cam)));
    EXPECT_FALSE(Get(all)->IsSelected(t2));
    RString name;
    Get(all)->GetKindName(name);
    EXPECT_STREQ(name, "Select all");

    // Invert twice: the upstream selection restricted to the object.
    const int inv1 = Make(kSelectAdjust, stored), inv2 = Make(kSelectAdjust, inv1);
    Get(inv1)->SetParI(0, 1);
    Get(inv2)->SetParI(0, 1);
    ASSERT_EQ(RunAll({stored, inv1, inv2}), 1);
    EXPECT_EQ(Seen(inv2), std::vector<TkInt>{t1});
    EXPECT_EQ(Seen(inv1).size(), size_t(app->NTracker(cam) - 1));
    Get(inv1)->GetKindName(name);
    EXPECT_STREQ(name, "Invert selection");

    // A main object that is gone fails the run and keeps the last override.
    Get(inv1)->SetMainObj(-1);
    EXPECT_EQ(Get(inv1)->RunMyself(), 0);
    EXPECT_EQ(Seen(inv1).size(), size_t(app->NTracker(cam) - 1));
}

TEST_F(TrackerSelectKindTest, ByTypeOperationsAndTests) {
    // Solved: t0, t1 (1), more[0] mo-cap (2); linked with a distance: more[1];
    // a distance without a link: more[2].
    app->SetTrackerSolvePos(more[0], Vector(0, 0, 5), 2);
    app->SetTrackerLink(more[1], t0);
    app->SetTrackerDist(more[1], 2.5);
    app->SetTrackerDist(more[2], 1.5);
    const int i = Make(kSelectByType);
    EXPECT_EQ(Get(i)->GetParI(2), 10);  // Solved, not the table's "0"
    auto run = [&](int op, int invert, int type, std::initializer_list<TkInt> upstream) {
        const int stored = Make(kSelectStored);
        for (TkInt t : upstream) Get(stored)->SetParSelected(t, 1);
        const int p = Make(kSelectByType, stored);
        Get(p)->SetParI(0, op);
        Get(p)->SetParI(1, invert);
        Get(p)->SetParI(2, type);
        EXPECT_EQ(RunAll({stored, p}), 1);
        auto v = Seen(p);
        std::sort(v.begin(), v.end());
        return v;
    };
    using V = std::vector<TkInt>;
    EXPECT_EQ(run(0, 0, 10, {}), (V{t0, t1, more[0]}));     // solved includes mo-cap
    EXPECT_EQ(run(0, 0, 6, {}), (V{more[0]}));              // mo-cap only
    EXPECT_EQ(run(0, 0, 2, {}), (V{more[1]}));              // a distance needs a link
    EXPECT_EQ(run(0, 0, 5, {}), (V{more[1]}));              // linked
    EXPECT_EQ(run(1, 0, 6, {t1, t2}), (V{t1, more[0]}));    // also; t2 is another object's
    EXPECT_EQ(run(2, 1, 10, {t0, more[1]}), (V{more[1]}));  // must be, inverted
    EXPECT_EQ(run(2, 0, 0, {t0, more[2]}), (V{t0, more[2]}));
    Get(i)->SetMainObj(-1);
    EXPECT_EQ(Get(i)->RunMyself(), 0);
}

}  // namespace
}  // namespace corvex::test
