/*
 * Checks how trackers on the two cameras of a stereo pair find each other: linking by name,
 * carrying a selection across, and looking partners up. A partnership is a link plus an axis lock,
 * stored on just one of the two trackers or on both, so the tests set it up from either side and
 * expect the same answer. The tests share the app, cam and right members and build their trackers
 * with Named.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tests/tracker_fixture.h"

namespace {

constexpr int kSolverIndirect = 6;
constexpr int kSolverOff = 7;

class TrackerStereoTest : public corvex::test::StereoPairTest {
protected:
    // Writes only to the from tracker; the to tracker learns nothing of it. The lock value 7 is
    // the one CrossLinkByName leaves behind, so hand-made pairs look like its own.
    void Link(TkInt from, TkInt to) {
        app->SetTrackerLink(from, to);
        app->SetTrackerAxisLock(from, 7);
    }
    // Keeps the order in which the app lists the selection, so comparisons against it depend on
    // order too.
    std::vector<TkInt> Selection() {
        std::vector<TkInt> out;
        for (int i = 0; i < app->NSelected(); i++) out.push_back(app->Selected(i));
        return out;
    }
};

TEST_F(TrackerStereoTest, CrossLinkByNameMatchesFromTheSecondCharacter) {
    EXPECT_EQ(app->CrossLinkByName(), 0);  // nothing selected
    TkInt l4 = Named(cam, "LCorner4");
    TkInt a = Named(cam, "A");
    TkInt r4 = Named(right, "RCorner4");
    Named(right, "B");
    TkInt c12 = Named(cam, "Corner12");
    TkInt b12 = Named(right, "Borner12");
    for (TkInt t : {l4, a, c12}) app->SetSelected(t, 1);
    // The result counts selected trackers left without a partner. LCorner4 and RCorner4 share
    // "Corner4", and Corner12 and Borner12 share "orner12". A and B have nothing after their first
    // character, and that does not count as a match, hence 1.
    EXPECT_EQ(app->CrossLinkByName(), 1);
    EXPECT_EQ(app->GetTrackerLink(l4), r4);
    EXPECT_EQ(app->GetTrackerAxisLock(l4), 7);
    EXPECT_EQ(app->GetTrackerLink(c12), b12);
    EXPECT_EQ(app->GetTrackerLink(a), -1);
    EXPECT_EQ(Selection(), std::vector<TkInt>{a});  // the unmatched one alone
}

// Names are compared whole: two that part only past byte 255 are no pair,
// and a long pair still links.
TEST_F(TrackerStereoTest, CrossLinkByNameComparesLongNamesWhole) {
    const std::string body(300, 'n');
    TkInt l = Named(cam, ("L" + body + "1").c_str());
    // Differs from l's counterpart only in the last of 302 characters, and is created before the
    // true match.
    TkInt other = Named(right, ("R" + body + "2").c_str());
    TkInt r = Named(right, ("R" + body + "1").c_str());
    app->SetSelected(l, 1);
    EXPECT_EQ(app->CrossLinkByName(), 0);
    EXPECT_EQ(app->GetTrackerLink(l), r);
    EXPECT_NE(app->GetTrackerLink(l), other);
}

TEST_F(TrackerStereoTest, CrossLinkByNameSkipsDisabledAndIndirectObjects) {
    struct Case {
        int activeMode, otherMode, linked;
    };
    // Linking is refused when the other object is off or when both are indirect; one indirect
    // side, whichever it is, still links.
    for (Case c : {Case{0, kSolverOff, 0}, Case{kSolverIndirect, kSolverIndirect, 0},
                   Case{kSolverIndirect, 0, 1}, Case{0, kSolverIndirect, 1}}) {
        app->SetSolverMode(cam, c.activeMode);
        app->SetSolverMode(right, c.otherMode);
        TkInt l = Named(cam, "LSpot");
        TkInt r = Named(right, "RSpot");
        // A tracker still selected from the previous case would disturb the unmatched count.
        app->ClearSelection();
        app->SetSelected(l, 1);
        EXPECT_EQ(app->CrossLinkByName(), c.linked ? 0 : 1) << c.activeMode << " " << c.otherMode;
        EXPECT_EQ(app->GetTrackerLink(l), c.linked ? r : -1);
        app->SetTrackerName(r, "Used");  // later cases must not find it
    }
}

TEST_F(TrackerStereoTest, CrossSelectMovesTheSelectionToThePartners) {
    for (int i = 0; i < 3; i++) Named(cam, "L");
    TkInt l3 = Named(cam, "Tracker3");
    TkInt l4 = Named(cam, "Tracker4");
    for (int i = 0; i < 6; i++) Named(right, "R");
    TkInt r7 = Named(right, "Tracker7");
    TkInt r8 = Named(right, "Tracker8");
    // These names differ after the first character, so only the stored links can lead to the
    // partners.
    Link(l3, r7);  // stored on the left
    Link(r8, l4);  // stored on the right
    app->SetSelected(l3, 1);
    app->SetSelected(l4, 1);
    Tab<TkInt> list;
    // Mode 0 gathers the list before the object switch; mode 1 applies it afterwards.
    app->CrossSelect(list, 0);
    ASSERT_EQ(list.Count(), 2);
    app->SetActiveObject(right);
    app->CrossSelect(list, 1);
    EXPECT_EQ(Selection(), (std::vector<TkInt>{r7, r8}));
    EXPECT_EQ(app->IsSelected(l3), 0);
    EXPECT_EQ(app->IsSelected(l4), 0);
    // Without switching objects again, nothing changes.
    app->CrossSelect(list, 0);
    std::string before = Dump();
    app->CrossSelect(list, 1);
    EXPECT_EQ(Dump(), before);
}

TEST_F(TrackerStereoTest, OppiSelectedFlagsPartnersFoundEitherWay) {
    TkInt a = Named(cam, "a");
    TkInt b = Named(right, "b");
    TkInt c = Named(cam, "c");
    TkInt d = Named(right, "d");
    Link(a, b);
    Link(b, a);
    Link(d, c);
    Tab<char> flags;
    EXPECT_EQ(app->OppiSelected(flags), 0);
    EXPECT_EQ(flags.Count(), 4);
    app->SetSelected(a, 1);
    // The result counts links, not flagged trackers: a to b and b to a give 2 for one flag, and d
    // to c later makes it 3.
    EXPECT_EQ(app->OppiSelected(flags), 2);  // b reached through both links
    EXPECT_EQ(flags[b], 1);
    EXPECT_EQ(flags[a] + flags[c] + flags[d], 0);
    app->SetSelected(c, 1);
    EXPECT_EQ(app->OppiSelected(flags), 3);
    EXPECT_EQ(flags[d], 1);
}

TEST_F(TrackerStereoTest, StereoSelectedAndOppiTracker) {
    TkInt l0 = Named(cam, "l0");
    TkInt l1 = Named(cam, "l1");
    TkInt l2 = Named(cam, "l2");
    TkInt r0 = Named(right, "r0");
    TkInt r1 = Named(right, "r1");
    TkInt r2 = Named(right, "r2");
    Pint moving = app->NewObj(1);
    TkInt m0 = Named(moving, "m0");
    Link(l0, r0);
    Link(r1, l1);
    app->SetTrackerLink(l2, r2);  // a link without an axis lock is no partner
    // Selected in reverse, yet the results below come back in creation order.
    for (TkInt t : {l2, l1, l0}) app->SetSelected(t, 1);
    Tab<TkInt> out;
    // For the selection's own object the selected trackers themselves are returned, so l2 appears
    // despite having no partner.
    app->StereoSelected(cam, out);
    EXPECT_EQ(std::vector<TkInt>(out.begin(), out.end()), (std::vector<TkInt>{l0, l1, l2}));
    app->StereoSelected(right, out);
    EXPECT_EQ(std::vector<TkInt>(out.begin(), out.end()), (std::vector<TkInt>{r0, r1}));
    // The list still holds two entries from the previous call, so this also shows that it is
    // emptied.
    app->StereoSelected(moving, out);
    EXPECT_EQ(out.Count(), 0);

    struct Case {
        TkInt t, partner;
    };
    // Lookup works in both directions and ignores selection: r0 was never selected but still
    // yields l0.
    for (Case c :
         {Case{l0, r0}, Case{r0, l0}, Case{l1, r1}, Case{r1, l1}, Case{l2, -1}, Case{r2, -1}, Case{m0, -1}})
        EXPECT_EQ(app->OppiTracker(c.t), c.partner) << c.t;
}

}  // namespace
