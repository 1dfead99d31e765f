// Roto masks, spline points, meshes and lights in the channel tree.

#include "engine/grapheditor/channel_roto_mesh_light.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/grapheditor/tests/channel_test_support.h"
#include "engine/grapheditor/tests/node_fixture.h"
#include "engine/scene/key_accessor.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/tracker_fixtures.h"

namespace corvex::test {
namespace roto_mesh_light_tests {

// Builds roto, mesh and light nodes straight over a scene, edits through the node, checks what app
// stored and then reads the same channel back as rows. At(d, channel, frame) yields a value and a
// mark: 2 on a keyed frame, 1 where the value holds without a key. Fetch fills d with pointers, so
// each fetched table goes to Free before d is used again. Expected values such as double(0.4f)
// reflect rows that carry single precision.
class RotoMeshLightTest : public EditorSceneTest {};

TEST_F(RotoMeshLightTest, RotoForkSplinesAndPoints) {
    // A new shot comes with its full-frame spline: a fork lists it, then none once it is gone.
    ASSERT_GT(app->TNSpline(), 0);
    EXPECT_EQ(RotoFork(editor.get(), 0).NChild(), app->TNSpline());
    while (app->TNSpline() > 0) app->KillSpline(0);
    // The loop above drains the list by killing index 0 each time, as the remaining splines move
    // down. A fork over no splines keeps its fixed name and has no children.
    RotoFork empty(editor.get(), 0);
    RString s;
    empty.GetName(s);
    EXPECT_STREQ(s, "Roto Masks");
    EXPECT_EQ(empty.NChild(), 0);

    const PoinT a(-0.5, -0.5), b(0.5, 0.5);
    Spline sp = app->NewSpline(0, 2, &a, &b);
    app->SetSplineName(sp, "Garbage");
    RotoFork fork(editor.get(), 0);
    ASSERT_EQ(fork.NChild(), 1);
    EXPECT_EQ(fork.SplineIdx(sp), 0);
    // An index that belongs to no spline is answered with -1 rather than a child position.
    EXPECT_EQ(fork.SplineIdx(sp + 7), -1);
    ChannelNode* roto = fork.Child(0);
    roto->GetFQName(s);
    EXPECT_STREQ(s, "/Roto Masks/Garbage");  // the fork has no parent here
    // Children match the spline's own points one for one, and the first two of those are the
    // Origin and Scale/Rotate handles. The first corner is therefore point 2, shown as Point1.
    ASSERT_EQ(roto->NChild(), app->NSplinePt(sp));
    ASSERT_GE(roto->NChild(), 3);
    std::vector<std::string> names;
    for (int i = 0; i < 4; i++) {
        roto->Child(i)->GetName(s);
        names.push_back(static_cast<const char*>(s));
    }
    EXPECT_EQ(names, std::vector<std::string>({"Origin", "Scale/Rotate", "Point1", "Point2"}));
    // A null name is refused with 0 and the old name stays.
    EXPECT_EQ(roto->SetName(nullptr), 0);
    roto->GetName(s);
    EXPECT_STREQ(s, "Garbage");

    // Enable channel.
    roto->SetValue(0, 6, 0.2);
    // The channel is a switch, so 0.2 is stored as off. The key takes effect from frame 6: frame 5
    // still reads 1 in the row below.
    EXPECT_EQ(app->GetSplineEnable(sp, 6), 0);
    Tab<ChannelData*> d;
    ASSERT_EQ(roto->Fetch(0, 29, d), 1);
    EXPECT_EQ(At(d, 0, 6), std::make_pair(0.0, 2));
    EXPECT_EQ(At(d, 0, 5).first, 1.0);
    Free(d);
    EXPECT_EQ(roto->IsEnabled(6), 0);
    EXPECT_EQ(roto->HasTrackEnable(0), 1);
    roto->DeleteKey(0, 6);
    EXPECT_LT(app->SplineEnableKeyIdx(sp, 6), 0);
}

// The node shows U with the shot's aspect divided out, while the spline stores it multiplied in:
// 0.5 * 1.5 = 0.75 in app, and 0.75 / 1.5 = 0.5 in the fetched row. An edit of U must leave y as
// it was.
TEST_F(RotoMeshLightTest, PointUIsScaledByTheShotAspect) {
    app->SetShotAspect(0, 1.5);
    const PoinT a(-0.5, -0.5), b(0.5, 0.5);
    Spline sp = app->NewSpline(0, 2, &a, &b);
    ChannelRotoPoint pt(editor.get(), sp, 2);
    const PoinT before = app->GetSplinePtPos(sp, 2, 4, 1);
    // Precalculate puts the shot's aspect in the node, so it has to run before the edit that
    // scales by it. Postcalculate closes the edit, after which the change mask is 0.
    pt.Precalculate();
    EXPECT_EQ(pt.aspect, 1.5);
    pt.SetValue(0, 4, 0.5);
    pt.Postcalculate();
    EXPECT_EQ(pt.changeMask, 0u);
    const PoinT after = app->GetSplinePtPos(sp, 2, 4, 1);
    EXPECT_EQ(after.x, 0.75);
    EXPECT_EQ(after.y, before.y);
    EXPECT_TRUE(app->IsSplinePtKeyed(sp, 2, 4));
    Tab<ChannelData*> d;
    ASSERT_EQ(pt.Fetch(0, 29, d), 2);
    EXPECT_EQ(At(d, 0, 4), std::make_pair(0.5, 2));
    EXPECT_STREQ(d[1]->shortId, "rotptv");
    Free(d);
    pt.Precalculate();
    // U and V share one position key, so deleting through V removes the key that was set through
    // U. For the same reason V's track counts as unused and names channel 0 as its primary.
    pt.DeleteKey(1, 4);
    pt.Postcalculate();
    EXPECT_FALSE(app->IsSplinePtKeyed(sp, 2, 4));
    RString s;
    pt.TrackName(1, s);
    EXPECT_STREQ(s, "Pos");
    EXPECT_EQ(pt.IsTrackUsed(1), 0);
    EXPECT_EQ(pt.GetChannelPrimary(1), 0);
    int kind = 255, cls = -1, idx = -1, sub = -1;
    // Class, index and sub-index are filled with 9, the spline and the point, while kind comes
    // back as the 255 it went in with.
    pt.ScratchInfo(kind, cls, idx, sub);
    EXPECT_EQ(std::vector<int>({kind, cls, idx, sub}), std::vector<int>({255, 9, sp, 2}));
}

TEST_F(RotoMeshLightTest, MeshColourChannelsOnlyWhenPresent) {
    Mint m = app->NewMesh();
    ChannelMesh node(editor.get(), m);
    ASSERT_EQ(node.IsChannelPresent(0), 0);
    Tab<ChannelData*> d;
    // Neither illuminated nor with an animated texture switch: the switch's
    // row is fetched all the same, its state at every frame.
    ASSERT_EQ(node.Fetch(0, 29, d), 1);
    EXPECT_EQ(Ids(d), std::vector<std::string>({"mshtexena"}));
    // The mark is 1 because the switch has no key yet.
    EXPECT_EQ(At(d, 0, 3), std::make_pair(app->GetMeshTextureEnable(m, 3) ? 1.0 : 0.0, 1));
    Free(d);
    EXPECT_EQ(node.SetName(nullptr), 0);
    EXPECT_EQ(node.SetName("Ground"), 1);

    // Without illumination or texture shot: every shot's frames, fetched over the active shot.
    app->SetShotEnd(0, 49);
    // Frames count from 0, so the last of 50 is frame 49.
    app->SetShotFrameCount(0, 50);
    ChannelMesh fresh(editor.get(), m);
    int first, last;
    fresh.FrameRange(first, last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 49);
    EXPECT_EQ(fresh.GetShot(), app->activeShot);

    fresh.SetValue(0, 5, 0.0);
    // Setting green alone makes the mesh illuminated, and the red and blue rows appear along with
    // it.
    fresh.SetValue(2, 7, 0.4);
    ASSERT_TRUE(app->IsMeshTextureEnableAnimated(m));
    ASSERT_TRUE(app->IsMeshIlluminated(m));
    ASSERT_EQ(fresh.Fetch(0, 29, d), 4);
    EXPECT_EQ(Ids(d), std::vector<std::string>({"mshtexena", "meshr", "meshg", "meshb"}));
    EXPECT_EQ(At(d, 0, 5), std::make_pair(0.0, 2));
    EXPECT_EQ(At(d, 2, 7), std::make_pair(double(0.4f), 2));
    Free(d);
    fresh.SetKeyType(2, 7, 1);
    EXPECT_EQ(fresh.GetKeyType(2, 7), 1);
    // Channel 0 does have a key on frame 5 and still gives -1: no key type is reported for the
    // texture switch, so -1 on this channel doesn't mean that the frame is unkeyed.
    EXPECT_EQ(fresh.GetKeyType(0, 5), -1);
    fresh.DeleteKey(2, 7);
    EXPECT_EQ(fresh.GetKeyType(2, 7), -1);
    EXPECT_EQ(fresh.MeshID(), m);
}

TEST_F(RotoMeshLightTest, MeshColourAndVisibilityFollowTheSelection) {
    Mint a = app->NewMesh(), b = app->NewMesh(), c = app->NewMesh();
    for (Mint m : {a, b, c}) app->SetMeshColor(m, 0x111111);
    app->SetMeshSelected(a, 1);
    app->SetMeshSelected(b, 1);
    ChannelMesh nc(editor.get(), c);
    // Mesh c is outside the selection, so the call makes it the only selected mesh and colours it
    // alone; a and b keep their colour.
    nc.SetColor(0x00FF00);
    EXPECT_EQ(app->NMeshSelected(), 1);
    EXPECT_TRUE(app->IsMeshSelected(c));
    EXPECT_EQ(app->GetMeshColor(c), 0x00FF00);
    EXPECT_EQ(app->GetMeshColor(a), 0x111111);
    EXPECT_EQ(app->GetMeshColor(b), 0x111111);
    // On a selected mesh every selected mesh changes.
    ChannelMesh na(editor.get(), a);
    // A second argument of 1 adds the mesh to the selection, which now holds a and c. The 0 used
    // at the end of the test drops the others instead, leaving a count of 1.
    na.SetSelected(1, 1);
    na.SetColor(0x0000FF);
    EXPECT_EQ(app->GetMeshColor(a), 0x0000FF);
    EXPECT_EQ(app->GetMeshColor(c), 0x0000FF);
    EXPECT_EQ(app->GetMeshColor(b), 0x111111);
    na.SetVisible(0);
    EXPECT_EQ(app->GetMeshShow(a), 0);
    EXPECT_EQ(app->GetMeshShow(c), 0);
    EXPECT_EQ(app->GetMeshShow(b), 1);
    na.SetSelected(1, 0);
    EXPECT_EQ(app->NMeshSelected(), 1);
}

TEST_F(RotoMeshLightTest, LightPositionOnlyInTimeModeZeroWithRays) {
    const int l = app->NewLight();
    ChannelLight node(editor.get(), l);
    EXPECT_EQ(node.IsChannelPresent(3), 0);  // no rays yet
    app->NewRay(l);
    ASSERT_NE(app->NRay(l), 0);
    app->SetLightTimeMode(l, 0);
    EXPECT_EQ(node.IsChannelPresent(3), 1);
    app->SetLightPos(l, 4, Vector(1, 2, 3));
    Tab<ChannelData*> d;
    node.Fetch(0, 29, d);
    // Position takes channels 3 to 5, so channel 5 is the z of (1, 2, 3). Its mark is 1, a value
    // without a key.
    EXPECT_EQ(At(d, 5, 4), std::make_pair(3.0, 1));
    Free(d);
    app->SetLightTimeMode(l, 1);
    EXPECT_EQ(node.IsChannelPresent(3), 0);
    node.Fetch(0, 29, d);
    // With a start of 0, rfind can match only at the beginning of the string, so this is a prefix
    // test: no position row may be left.
    for (const std::string& id : Ids(d)) EXPECT_NE(id.rfind("litep", 0), 0u) << id;
    Free(d);

    node.SetValue(1, 6, 0.8);
    ASSERT_TRUE(app->IsLightIlluminated(l));
    node.Fetch(0, 29, d);
    // A value on green was enough to make the light illuminated. Time mode 1 keeps position out,
    // so the three colour rows are all there is.
    EXPECT_EQ(Ids(d), std::vector<std::string>({"liter", "liteg", "liteb"}));
    EXPECT_EQ(At(d, 1, 6), std::make_pair(double(0.8f), 2));
    Free(d);
    EXPECT_EQ(node.SetName(nullptr), 0);
    node.SetSelected(1, 0);
    EXPECT_EQ(node.IsSelected(), 1);
    node.SetSelected(0, 0);  // deselecting is left to selecting something else
    EXPECT_EQ(node.IsSelected(), 1);
}

}  // namespace roto_mesh_light_tests
}  // namespace corvex::test
