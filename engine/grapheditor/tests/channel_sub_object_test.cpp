// The seed path, solved path and solved velocity nodes of cameras and objects.

#include "engine/grapheditor/channel_sub_object.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "engine/grapheditor/channel_offsets.h"
#include "engine/grapheditor/tests/error_scene.h"
#include "engine/grapheditor/tests/node_fixture.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/object_access.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace corvex::test {
namespace sub_object_tests {

// Checks the nodes that show an object's path as eight channels: position, three angles, field of
// view and distance. The fixture gives the camera a solved path with simple linear values, so each
// expected number can be worked out from the frame. Edits go through a node, with Precalculate and
// Postcalculate around a batch, and are read back from the scene's HexKey, whose flag tells keyed
// from interpolated frames and whose type holds bits per component. Velocity is the frame-to-frame
// difference of the solved path. The last test compares both path and velocity with a separate
// calculation in numpy.
constexpr double kDeg = 57.29577951308232;

// Fetch hands the records over to the caller, so they are deleted here; zeroing the count lets the
// same table go into the next Fetch without stale pointers.
void Free(Tab<ChannelData*>& d) {
    for (ChannelData* c : d) delete c;
    d.ZeroCount();
}

// The second half is the mark: 2 for a keyed frame, 1 for a plain value, 0 for no value, and -1
// when channel ch has no record.
std::pair<double, int> At(const Tab<ChannelData*>& d, int ch, int f) {
    for (const ChannelData* c : d)
        if (c->channel == ch) {
            double v = 0;
            int m = c->GetValue(f, v);
            return {v, m};
        }
    return {0, -1};
}

// The arguments follow the stored order, tilt before pan, while the node's channels list pan
// first. kind becomes the flag, 2 keyed or 1 interpolated.
HexKey Hex(double x, double y, double z, double tilt, double pan, double roll, int kind, int bits) {
    HexKey k{};
    const double v[6] = {x, y, z, tilt, pan, roll};
    for (int i = 0; i < 6; i++) k.v[i] = v[i];
    k.flag = kind;
    k.type = bits;
    return k;
}

class SubObjectTest : public FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        app->SetShotEnd(0, 29);
        app->SetShotFrameCount(0, 30);
        editor = std::make_unique<TestEditor>(app);
        // A solved camera path: keys at 0, 10 and 20, interpolated values between.
        for (int f = 0; f < 30; f++) {
            // The path is linear, x = f, y = 2f, z = 3 + f, so frame 7 lies at (7, 14, 10) and
            // each step adds the same amount.
            const bool key = f % 10 == 0;
            app->SetObjHex(
                cam, f, Hex(f, 2 * f, 3 + f, 0.01 * f, 0.02 * f, 0.03 * f, key ? 2 : 1, kPathCornerAll), 0);
            app->SetObjSolveFOV(cam, f, 0.8, key ? 2 : 1);
        }
    }
    void TearDown() override {
        // The editor was built on app, so it goes before the base class tears the scene down.
        editor.reset();
        FreshSceneTest::TearDown();
    }
    std::unique_ptr<TestEditor> editor;
};

TEST_F(SubObjectTest, NamesFlagsAndTables) {
    ChannelSubObject seed(editor.get(), cam, kSubSeed), solved(editor.get(), cam, kSubSolved),
        vel(editor.get(), cam, kSubVelocity), bad(editor.get(), cam, 5);
    RString s;
    std::vector<std::string> names;
    for (ChannelSubObject* n : {&seed, &solved, &vel, &bad}) {
        n->GetName(s);
        names.push_back(static_cast<const char*>(s));
    }
    EXPECT_EQ(names, std::vector<std::string>({"Seed Path", "Solved Path", "Solved Velocity", "????"}));
    EXPECT_EQ(solved.Flags(), 0x5020);
    EXPECT_EQ(vel.Flags(), 0x9020);
    EXPECT_EQ(solved.DefaultChannelDrawn(), 0);
    EXPECT_EQ(vel.DefaultChannelDrawn(), -1);
    EXPECT_EQ(solved.GetChannelRangeIndex(3), 7);
    EXPECT_EQ(vel.GetChannelRangeIndex(3), 8);
    EXPECT_EQ(vel.GetChannelRangeIndex(7), 6);
    EXPECT_EQ(solved.GetChannelColorIndex(7), 216);
    solved.ChannelName(3, s);
    EXPECT_STREQ(s, "Pan angle");
    solved.ChannelName(8, s);
    EXPECT_STREQ(s, "???");

    // The preference outlives this test, so it is put back below; the checks in between are
    // EXPECTs, which do not return early and skip the restore.
    const int saved = PrefI(380);
    SetPrefI(380, 1);
    EXPECT_EQ(seed.GetChannelOffsetIndex(3), solved.GetChannelOffsetIndex(3));
    SetPrefI(380, 0);
    // With the preference off, seed, solved and velocity take three neighbouring blocks of eight
    // offsets; with it on, the seed shares the solved path's block.
    EXPECT_EQ(seed.GetChannelOffsetIndex(3), solved.GetChannelOffsetIndex(3) - 8);
    EXPECT_EQ(vel.GetChannelOffsetIndex(0), solved.GetChannelOffsetIndex(0) + 8);
    SetPrefI(380, saved);

    // No seed path and no solved path on a new object: nothing fetched.
    Pint o = app->NewObj(1);
    ChannelSubObject none(editor.get(), o, kSubSolved);
    Tab<ChannelData*> d;
    EXPECT_EQ(none.Fetch(0, 29, d), 0);
    EXPECT_EQ(d.Count(), 0);
}

TEST_F(SubObjectTest, OneChannelOnAnInterpolatedFrameKeysOneComponent) {
    ChannelSubObject n(editor.get(), cam, kSubSolved);
    n.Precalculate();
    n.SetValue(kSoChY, 5, 42.0);
    n.Postcalculate();
    HexKey k{};
    ASSERT_EQ(app->GetObjHex(cam, 5, k, 0), 2);
    // Frame 5 was interpolated, so its other components stay free; keying Y clears just its own
    // free bit, 0x200.
    EXPECT_EQ(k.type & kPathFreeAll, kPathFreeAll & ~0x200);
    EXPECT_EQ(k.v[1], 42.0);
    Tab<ChannelData*> d;
    ASSERT_EQ(n.Fetch(0, 29, d), 8);
    EXPECT_EQ(At(d, kSoChY, 5), std::make_pair(42.0, 2));
    for (int c : {kSoChX, kSoChZ, kSoChPan, kSoChTilt, kSoChRoll}) EXPECT_EQ(At(d, c, 5).second, 1) << c;
    EXPECT_EQ(At(d, kSoChX, 10).second, 2);
    EXPECT_EQ(At(d, kSoChX, 11).second, 1);
    Free(d);

    // Angles in degrees; the stored order is tilt, pan, roll.
    n.Precalculate();
    n.SetValue(kSoChPan, 5, 90);
    n.Postcalculate();
    app->GetObjHex(cam, 5, k, 0);
    EXPECT_EQ(k.v[4], 90 * 0.017453292519943295);
    EXPECT_EQ(k.type & 0x1000, 0);
    // Tilt sits next to pan in the key, so its free bit has to survive; mixing up the two orders
    // would clear 0x800 instead of 0x1000.
    EXPECT_EQ(k.type & 0x800, 0x800);

    // Deleting the last keyed components makes the frame interpolated again.
    n.Precalculate();
    n.DeleteKey(kSoChY, 5);
    app->GetObjHex(cam, 5, k, 0);
    // Pan is still keyed at this point, so the frame remains a key until that component is deleted
    // too.
    EXPECT_EQ(k.flag, 2);
    n.DeleteKey(kSoChPan, 5);
    app->GetObjHex(cam, 5, k, 0);
    EXPECT_EQ(k.flag, 1);
    n.Postcalculate();
    // Outside the shot nothing changes.
    const int stored = app->GetCount(kClassObject, cam, kObjSolvePath);
    n.Precalculate();
    n.SetValue(kSoChX, 40, 1);
    n.Postcalculate();
    EXPECT_EQ(app->GetCount(kClassObject, cam, kObjSolvePath), stored);
    EXPECT_EQ(n.GetKeyType(kSoChX, 40), -1);

    // An FOV edit outside a batch still goes to the object's camera.
    ChannelSubObject lone(editor.get(), cam, kSubSolved);
    lone.SetValue(kSoChFov, 3, 45);
    double fov = 0;
    EXPECT_EQ(app->GetObjSolveFOV(cam, 3, fov), 2);
    EXPECT_EQ(fov, 45 * 0.017453292519943295);
}

TEST_F(SubObjectTest, SwappedAxesKeyTheStoredZ) {
    app->SetI(2, kClassScene, 4);  // display Y and Z exchanged
    ChannelSubObject n(editor.get(), cam, kSubSolved);
    ASSERT_EQ(n.swapYZ, 1);
    EXPECT_EQ(n.TweakChan(1), 2);
    EXPECT_EQ(n.TweakChan(2), 1);
    n.Precalculate();
    n.SetValue(kSoChY, 7, -5.0);
    n.Postcalculate();
    HexKey k{};
    app->GetObjHex(cam, 7, k, 0);
    EXPECT_EQ(k.v[2], -5.0);  // displayed Y is the stored z
    // The stored y keeps its path value, 2 * 7 = 14; writing the edit there would move the wrong
    // axis.
    EXPECT_EQ(k.v[1], 14.0);
    EXPECT_EQ(k.type & kPathFreeAll, kPathFreeAll & ~0x400);
    Tab<ChannelData*> d;
    n.Fetch(0, 29, d);
    EXPECT_EQ(At(d, kSoChY, 7), std::make_pair(-5.0, 2));
    EXPECT_EQ(At(d, kSoChZ, 7), std::make_pair(14.0, 1));
    Free(d);
    n.DeleteKey(kSoChY, 7);
    app->GetObjHex(cam, 7, k, 0);
    // Deletion needs the same exchange as the edit: displayed Y frees the stored z, bit 0x400.
    EXPECT_EQ(k.type & 0x400, 0x400);
}

TEST_F(SubObjectTest, KeyTypesPerComponent) {
    ChannelSubObject n(editor.get(), cam, kSubSolved);
    HexKey k{};
    // Frame 10 is rewritten with no type bits, so the single bit set next stands out.
    app->SetObjHex(cam, 10, Hex(1, 2, 3, 0, 0, 0, 2, 0), 0);
    n.SetKeyType(kSoChPan, 10, 1);
    app->GetObjHex(cam, 10, k, 0);
    // Pan is slot 4 of the key, hence 1 << 4 = 0x10.
    EXPECT_EQ(k.type, 0x10);
    EXPECT_EQ(n.GetKeyType(kSoChPan, 10), 1);
    EXPECT_EQ(n.GetKeyType(kSoChTilt, 10), 0);
    n.SetKeyType(kSoChPan, 10, 7);  // anything but 1 clears
    EXPECT_EQ(n.GetKeyType(kSoChPan, 10), 0);
    // The change mask counts by channel number, 3 for pan, and not by the key's slot 4.
    EXPECT_EQ(n.changeMask, 1u << kSoChPan);
    EXPECT_EQ(n.GetKeyType(8, 10), -1);
    // The distance of a solved path has no keys; the seed's constraint has.
    EXPECT_EQ(n.GetKeyType(kSoChDist, 10), -1);
    ChannelSubObject seed(editor.get(), cam, kSubSeed);
    seed.Precalculate();
    seed.SetValue(kSoChDist, 4, 12.5);
    EXPECT_EQ(seed.changeMask, 0x80u);
    seed.Postcalculate();
    EXPECT_EQ(app->GetObjDistanceConstraint(cam, 4), 12.5);
    seed.SetKeyType(kSoChDist, 4, 1);
    EXPECT_EQ(seed.GetKeyType(kSoChDist, 4), 1);
    seed.SetKeyType(kSoChDist, 4, 0);
    EXPECT_EQ(seed.GetKeyType(kSoChDist, 4), 0);
    // The mask still carries the pan edits, so it is cleared to show that the refused edit adds no
    // bit.
    n.changeMask = 0;
    n.SetKeyType(kSoChDist, 4, 1);  // the solved distance has no key to type
    EXPECT_EQ(n.changeMask, 0u);
    Tab<ChannelData*> d;
    ASSERT_EQ(seed.Fetch(0, 29, d), 8);
    EXPECT_EQ(At(d, kSoChDist, 4), std::make_pair(12.5, 2));
    Free(d);
    seed.DeleteKey(kSoChDist, 4);
    EXPECT_EQ(seed.GetKeyType(kSoChDist, 4), -1);
}

TEST_F(SubObjectTest, DistancesAndVelocity) {
    Pint o = app->NewObj(1);
    ASSERT_EQ(app->GetObjEffCamera(o), cam);
    // The object stays (3, 4, 0) away from the camera at every frame, which makes its distance 5
    // throughout.
    for (int f = 0; f < 30; f++) app->SetObjHex(o, f, Hex(f + 3, 2 * f + 4, 3 + f, 0, 0, 0, 2, 0), 0);
    ChannelSubObject camPath(editor.get(), cam, kSubSolved), objPath(editor.get(), o, kSubSolved);
    Tab<ChannelData*> d;
    camPath.Fetch(0, 29, d);
    // At frame 4 the camera is at (4, 8, 7), so the distance is the root of 129, about 11.36.
    EXPECT_FLOAT_EQ(At(d, kSoChDist, 4).first, std::sqrt(4. * 4 + 8 * 8 + 7 * 7));  // from the origin
    EXPECT_FLOAT_EQ(At(d, kSoChFov, 4).first, 0.8 * kDeg);
    Free(d);
    objPath.Fetch(0, 29, d);
    EXPECT_FLOAT_EQ(At(d, kSoChDist, 4).first, 5);  // (3, 4, 0) from the camera
    EXPECT_EQ(At(d, kSoChDist, 4).second, 1);
    Free(d);

    ChannelSubObject vel(editor.get(), cam, kSubVelocity);
    ASSERT_EQ(vel.Fetch(10, 20, d), 8);
    // The path does have a frame 9, but the fetched span begins at 10, and a velocity needs its
    // predecessor inside the span.
    for (int c = 0; c < 8; c++) EXPECT_EQ(At(d, c, 10).second, 0) << c;  // keyed, but no previous frame
    EXPECT_EQ(At(d, kSoChX, 11), std::make_pair(1.0, 1));
    EXPECT_EQ(At(d, kSoChY, 11), std::make_pair(2.0, 1));
    // Roll goes from 0.30 to 0.33 radians, a step of 0.03 or about 1.72 degrees.
    EXPECT_FLOAT_EQ(At(d, kSoChRoll, 11).first, 0.03 * kDeg);
    EXPECT_EQ(At(d, kSoChFov, 11), std::make_pair(0.0, 1));
    EXPECT_EQ(At(d, kSoChDist, 11).second, 1);
    Free(d);
}

TEST_F(SubObjectTest, VelocityGlitchesMapToTheSolvedPath) {
    NodeSpec spec;
    TestNode parent(editor.get(), spec);
    // Stands in for an object node: the child's index is passed on as the path kind, so child 1 is
    // the solved path and child 2 the velocity.
    struct Kids : TestNode {
        using TestNode::TestNode;
        int NChild() override { return 3; }
        ChannelNode* NewChild(int i) override { return new ChannelSubObject(editor, 0, i); }
    } objNode(editor.get(), spec);
    ChannelNode* vel = objNode.Child(2);
    ChannelNode* node = nullptr;
    int mapped = -1;
    // A glitch in the velocity belongs to the path it is derived from, so the answer is the
    // sibling node with the same channel number.
    ASSERT_EQ(vel->GlitchMap(4, node, mapped), 1);
    EXPECT_EQ(node, objNode.Child(1));
    EXPECT_EQ(mapped, 4);
    objNode.Child(1)->GlitchMap(4, node, mapped);
    EXPECT_EQ(node, objNode.Child(1));
}

// Over a solved shot-kit scene with a moving object, against numpy.
class SubObjectNumpyTest : public ErrorSceneTest {};

TEST_F(SubObjectNumpyTest, SolvedPathsAndVelocitiesMatchNumpy) {
    if (!PythonHas({"numpy"})) GTEST_SKIP() << "no numpy under /usr/bin/python3";
    // The script uses y and z as stored, so the comparison holds only while the display does not
    // exchange them.
    ASSERT_EQ(app->GetAxes(nullptr, nullptr, -1), 0);
    TestEditor ed(app);
    std::ostringstream in;
    // Seventeen significant digits carry a double through text unchanged, which the exact
    // comparison below depends on.
    in.precision(17);
    for (Pint o : {cam, obj})
        for (int f = 0; f < kFrames; f++) {
            HexKey k{};
            app->GetObjHex(o, f, k, 0);
            double fov = 0;
            // The field of view is kept with the camera, so the moving object asks its effective
            // camera for it.
            app->GetObjSolveFOV(app->GetObjEffCamera(o), f, fov);
            in << (o == cam ? 0 : 1) << " " << fov;
            for (double v : k.v) in << " " << v;
            in << "\n";
        }
    // Input columns are who, fov, x, y, z, tilt, pan, roll. Column 6, pan, therefore comes before
    // column 5, tilt, when the script puts them into channel order. Frame 0 has no velocity and
    // prints zeros as filler.
    const char* script = R"(
import sys, numpy as np
d = np.array([list(map(float, l.split())) for l in sys.stdin if l.strip()])
deg = 57.29577951308232
out = []
for who in (0, 1):
    r = d[d[:, 0] == who]
    p = r[:, 2:5]
    if who == 0:
        dist = np.sqrt(p[:, 0] * p[:, 0] + p[:, 1] * p[:, 1] + p[:, 2] * p[:, 2])
    else:
        q = p - d[d[:, 0] == 0][:, 2:5]
        dist = np.sqrt(q[:, 0] * q[:, 0] + q[:, 1] * q[:, 1] + q[:, 2] * q[:, 2])
    ch = np.stack([p[:, 0], p[:, 1], p[:, 2], r[:, 6] * deg, r[:, 5] * deg, r[:, 7] * deg, r[:, 1] * deg, dist], 1)
    vel = np.diff(ch, axis=0)
    for f in range(len(ch)):
        print(who, f, " ".join(repr(float(x)) for x in ch[f]),
              " ".join(repr(float(x)) for x in (vel[f - 1] if f else np.zeros(8))))
)";
    std::istringstream out(RunPython(script, {}, in.str()));
    Tab<ChannelData*> path[2], vel[2];
    for (int w = 0; w < 2; w++) {
        const Pint o = w ? obj : cam;
        ChannelSubObject p(&ed, o, kSubSolved), v(&ed, o, kSubVelocity);
        ASSERT_EQ(p.Fetch(0, kFrames - 1, path[w]), 8);
        ASSERT_EQ(v.Fetch(0, kFrames - 1, vel[w]), 8);
    }
    int rows = 0, who, f;
    while (out >> who >> f) {
        // The first eight numbers are the path channels and the last eight the velocities.
        double want[16];
        for (double& x : want) out >> x;
        for (int c = 0; c < 8; c++) {
            // The records hold floats: equal to numpy's value rounded to a float.
            EXPECT_EQ(At(path[who], c, f).first, double(float(want[c]))) << who << " " << f << " " << c;
            if (f > 0) {
                EXPECT_EQ(At(vel[who], c, f).first, double(float(want[8 + c])))
                    << who << " " << f << " " << c;
                EXPECT_EQ(At(vel[who], c, f).second, 1);
            } else {
                EXPECT_EQ(At(vel[who], c, f).second, 0);
            }
        }
        rows++;
    }
    // A script that printed nothing would skip the loop and every check in it; the row count
    // catches that.
    EXPECT_EQ(rows, 2 * kFrames);
    for (int w = 0; w < 2; w++) {
        Free(path[w]);
        Free(vel[w]);
    }
}

}  // namespace sub_object_tests
}  // namespace corvex::test
