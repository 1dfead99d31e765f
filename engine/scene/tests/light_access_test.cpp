/*
 * Tests lights through app: their defaults and stored fields, their ray lists, and the solve that
 * finds a light from trackers on objects and on their shadows. Most solving tests start from a
 * known light, place shadow points on lines through it and expect CalculateLight to return that
 * light. GetLightPos uses the same solve in the solving time modes and falls back to the stored
 * position when the solve fails. Trackers, rays and lights all live in the scene behind app, so a
 * light's kind, rays and time mode must be set before it is solved or read.
 */
#include "engine/scene/light_access.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::AddSolvedTracker;
using corvex::test::AddTestTracker;

// Tolerance for rays without noise, where only rounding separates the solved light from the true
// one.
constexpr double kExact = 1e-9;

void ExpectNear(const Vector& a, const Vector& b, double tol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// Builds rays from the known position in light, so a test can compare the solved result with that
// member directly.
class LightTest : public corvex::test::FreshSceneTest {
protected:
    // A ray from an object point a to its shadow, beyond a as seen from the light.
    int AddShadowRay(int n, const Vector& a, double beyond) {
        // Puts b on the line from the light through a, past a for a positive factor. With a.z 0.5,
        // light.z 7.125 and beyond 0.8, b.z is 0.5 - 6.625 * 0.8 = -4.8. A factor of 0 would make
        // both ends coincide and leave the ray without a direction.
        Vector b = a + (a - light) * beyond;
        return AddRay(n, AddSolvedTracker(*app, cam, a), AddSolvedTracker(*app, cam, b));
    }
    // Source and destination are tracker indices, with -1 for none. A dist of 0 means that the
    // distance to the light is not known and adds no condition to the solve.
    int AddRay(int n, TkInt s, TkInt d, double dist = 0) {
        int r = app->NewRay(n);
        app->SetRaySrc(n, r, s);
        app->SetRayDst(n, r, d);
        app->SetRayDist(n, r, dist);
        return r;
    }

    Vector light{3.25, -2.5, 7.125};
};

TEST_F(LightTest, NewLightTakesTheFirstFreeNameAndTheDefaults) {
    int a = app->NewLight();
    RString name;
    app->GetLightName(a, name);
    EXPECT_STREQ(name, "Light01");
    EXPECT_EQ(app->GetLightKind(a), kLightOmni);
    EXPECT_EQ(app->GetLightTimeMode(a), kLightEveryFrame);
    EXPECT_EQ(app->GetLightColor(a), 0xFFFFFF);
    EXPECT_EQ(app->GetLightShow(a), 1);
    EXPECT_EQ(app->GetLightExportable(a), 1);
    EXPECT_EQ(app->GetLightCastShadow(a), 1);
    EXPECT_EQ(app->GetLightShot(a), -1);
    EXPECT_EQ(app->NRay(a), 0);
    EXPECT_NE(app->GetLightID(a), 0);
    EXPECT_EQ(app->IsLightIlluminated(a), 0);
    // A light without illumination data reads as gain 1 in each channel, so it leaves colours
    // unchanged.
    ExpectNear(app->GetLightIllumination(a, 12), Vector(1, 1, 1), 0);

    int b = app->NewLight();
    int c = app->NewLight();
    // Renaming b leaves no light called Light02 while Light01 and Light03 are taken, so the next
    // new light must fill the gap rather than count on to Light04.
    app->SetLightName(b, "Key");
    app->SetLightName(c, "Light03");
    EXPECT_GT(app->GetLightID(b), app->GetLightID(a));
    int d = app->NewLight();
    app->GetLightName(d, name);
    EXPECT_STREQ(name, "Light02");
    EXPECT_EQ(app->NLight(), 4);
}

TEST_F(LightTest, NameIntoABufferIsCutToItsSize) {
    int n = app->NewLight();
    app->SetLightName(n, "A rather long light name");
    char buf[16];
    // The name goes into the middle eight bytes only. The four filler bytes on each side show
    // whether the call writes outside its range.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(app->GetLightName(n, buf + 4, 8), buf + 4);
    // The size counts the terminator, so eight bytes hold seven characters.
    EXPECT_STREQ(buf + 4, "A rathe");
    for (int i : {0, 1, 2, 3, 12, 13, 14, 15}) EXPECT_EQ(buf[i], 'x') << i;
    char one = 'x';
    // A size of 1 has room for the terminator alone, and a size of 0 writes nothing but still
    // returns the buffer.
    app->GetLightName(n, &one, 1);
    EXPECT_EQ(one, 0);
    EXPECT_EQ(app->GetLightName(n, buf, 0), buf);
    EXPECT_EQ(buf[0], 'x');
}

TEST_F(LightTest, RaysAppendAndDelete) {
    int n = app->NewLight();
    EXPECT_EQ(app->NewRay(n), 0);
    EXPECT_EQ(app->NewRay(n), 1);
    EXPECT_EQ(app->GetRaySrc(n, 1), -1);
    EXPECT_EQ(app->GetRayDst(n, 1), -1);
    EXPECT_EQ(app->GetRayDist(n, 1), 0);
    app->SetRaySrc(n, 0, 4);
    app->SetRayDst(n, 1, 7);
    app->SetRayDist(n, 1, 2.5);
    // Ray 1 moves down to index 0 in all three lists together. Its source is still -1, so the 4
    // set on the deleted ray must not show up there.
    app->KillRay(n, 0);
    EXPECT_EQ(app->NRay(n), 1);
    EXPECT_EQ(app->GetRaySrc(n, 0), -1);
    EXPECT_EQ(app->GetRayDst(n, 0), 7);
    EXPECT_EQ(app->GetRayDist(n, 0), 2.5);
    // Past the end: the list defaults.
    EXPECT_EQ(app->GetRaySrc(n, 9), -1);
    app->KillLight(n);
    EXPECT_EQ(app->NLight(), 0);
}

TEST_F(LightTest, ShotIsStoredById) {
    int n = app->NewLight();
    ShInt s = app->NewShot();
    app->SetLightShot(n, s);
    EXPECT_EQ(app->GetLightShot(n), s);
    // The field holds the shot's ID while the accessors take and return its index. No shot, index
    // -1, is stored as ID 0.
    EXPECT_EQ(app->GetRUID(kClassLight, n, kLightShot), app->GetShotID(s));
    app->SetLightShot(n, -1);
    EXPECT_EQ(app->GetLightShot(n), -1);
    EXPECT_EQ(app->GetRUID(kClassLight, n, kLightShot), 0);
}

TEST_F(LightTest, IlluminationGainsAndColour) {
    int n = app->NewLight();
    app->SetLightIllumination(n, 4, Vector(1, 0.5, 0));
    // Red is in the low byte, then green, then blue. Gains are scaled by 255 and rounded: 0.5
    // gives 127.5, which becomes 0x80.
    EXPECT_EQ(app->GetLightIlluminationColor(n, 4), 0x000080FF);
    EXPECT_EQ(app->IsLightIlluminated(n), 1);
    app->SetLightIllumination(n, 8, Vector(-1, 2, 0.25));
    // Negative gains read as 0; values above 1 wrap within their byte.
    ExpectNear(app->GetLightIllumination(n, 8), Vector(0, 2, 0.25), 0);
    // Blue 0.25 gives 63.75, rounded to 0x40. Green 2 gives 510, or 0x1FE, of which the byte keeps
    // 0xFE. Red was negative and adds nothing.
    EXPECT_EQ(app->GetLightIlluminationColor(n, 8), (0x40 << 16) | (0xFE << 8));
    app->SetLightIlluminationColor(n, 2, 0x336699);
    EXPECT_EQ(app->GetLightIlluminationColor(n, 2), 0x336699);
    app->ClearLightIllumination(n);
    EXPECT_EQ(app->IsLightIlluminated(n), 0);
    ExpectNear(app->GetLightIllumination(n, 4), Vector(1, 1, 1), 0);
}

// Each ray confines the light to a line, which takes two equations. Two rays give four for the
// three unknown coordinates, enough to fix the point where the lines meet.
TEST_F(LightTest, TwoShadowRaysRecoverThePointLight) {
    int n = app->NewLight();
    AddShadowRay(n, Vector(1, 2, 0.5), 0.8);
    AddShadowRay(n, Vector(-2, 1, 1), 1.3);
    Vector out(99, 99, 99);
    ASSERT_EQ(app->CalculateLight(n, 3, out), 1);
    ExpectNear(out, light, kExact);
    // A new light is in every-frame mode, so reading its position runs the solve for that frame.
    ExpectNear(app->GetLightPos(n, 3), light, kExact);
}

// The frame loop ends at the int range's last frame (one past it used to
// overflow).
TEST_F(LightTest, LightAtTheIntRangesLastFrame) {
    int n = app->NewLight();
    AddShadowRay(n, Vector(1, 2, 0.5), 0.8);
    AddShadowRay(n, Vector(-2, 1, 1), 1.3);
    Vector out(99, 99, 99);
    ASSERT_EQ(app->CalculateLight(n, INT_MAX, out), 1);
    ExpectNear(out, light, kExact);
}

TEST_F(LightTest, OneLineRayIsTooFewAndLeavesTheOutputAlone) {
    int n = app->NewLight();
    AddShadowRay(n, Vector(1, 2, 0.5), 0.8);
    Vector out(99, 98, 97);
    // One ray gives two equations for three unknowns. The solve must report 0 without touching
    // out, which is why out starts with odd values.
    EXPECT_EQ(app->CalculateLight(n, 0, out), 0);
    ExpectNear(out, Vector(99, 98, 97), 0);
    // With the solve failing, the position stored by hand is what GetLightPos returns.
    app->SetLightPos(n, 0, Vector(5, 6, 7));
    ExpectNear(app->GetLightPos(n, 0), Vector(5, 6, 7), 0);
}

TEST_F(LightTest, UnsolvedAndSourcelessRaysAddNothing) {
    int n = app->NewLight();
    AddShadowRay(n, Vector(1, 2, 0.5), 0.8);
    // This tracker has no solved position, so a ray that uses it cannot count. The next ray has no
    // source at all. That leaves the one good ray, which is too few.
    TkInt loose = AddTestTracker(*app, cam);
    AddRay(n, loose, AddSolvedTracker(*app, cam, Vector(1, 1, 1)));
    AddRay(n, -1, AddSolvedTracker(*app, cam, Vector(2, 1, 1)));
    Vector out;
    EXPECT_EQ(app->CalculateLight(n, 0, out), 0);
}

TEST_F(LightTest, RaysSharingATrackerMakeOnePlaneRow) {
    int n = app->NewLight();
    Vector a(0.5, 0.25, 1);
    TkInt s = AddSolvedTracker(*app, cam, a);
    TkInt d1 = AddSolvedTracker(*app, cam, a + (a - light) * 0.6);
    // The light, a and d1 lie on one line, so the plane through a, d1 and d2 contains the light
    // wherever d2 is. That plane gives a single equation.
    TkInt d2 = AddSolvedTracker(*app, cam, light + Vector(1, 2, -3));
    AddRay(n, s, d1);
    AddRay(n, s, d2);
    Vector out(1, 2, 3);
    // One plane row only: two line records (four rows) would have solved.
    EXPECT_EQ(app->CalculateLight(n, 0, out), 0);
    ExpectNear(out, Vector(1, 2, 3), 0);

    // A third ray from the same tracker is not merged into the plane: it
    // starts a line record, giving three rows. Its line lies in the plane,
    // so the rows leave the light anywhere on that line: no answer.
    AddRay(n, s, AddSolvedTracker(*app, cam, a + (a - light) * 2.0));
    EXPECT_EQ(app->CalculateLight(n, 0, out), 0);
    ExpectNear(out, Vector(1, 2, 3), 0);
    // A ray off the plane fixes the light on the third ray's line.
    AddShadowRay(n, Vector(-2, 1, 1), 1.3);
    ASSERT_EQ(app->CalculateLight(n, 0, out), 1);
    ExpectNear(out, light, kExact);
}

// Enough rows, but rows that do not pin the light down: the decomposition's
// pick along the open direction (the point nearest the world origin) is no
// light, so the solve fails and the stored position stands.
TEST_F(LightTest, RaysThatLeaveTheLightOpenSolveNothing) {
    struct Case {
        const char* what;
        int kind;
        int frame;
        std::vector<std::pair<Vector, Vector>> rays;  // source and destination positions
    };
    // Built the same way as in AddShadowRay, so the ray is a correct one and only the lack of a
    // second direction leaves the light open.
    const Vector a(1, 2, 0.5), b = a + (a - light) * 0.8;
    const std::vector<Case> cases = {
        // Seen at each of the shot's ten frames: twenty rows of one line.
        {"one ray over all frames", kLightOmni, -1, {{a, b}}},
        // Parallel rays meet nowhere (a light at infinity).
        {"parallel rays",
         kLightOmni,
         0,
         {{Vector(0, 0, 1), Vector(0, 0, 0)}, {Vector(1, 0, 1), Vector(1, 0, 0)}}},
        // A ray whose ends coincide gives no direction: one row, padded.
        {"directional ray of one point", kLightDirectional, 0, {{a, a}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh light for each case keeps the rays of earlier cases out of the solve.
        int n = app->NewLight();
        app->SetLightKind(n, c.kind);
        for (const auto& [src, dst] : c.rays)
            AddRay(n, AddSolvedTracker(*app, cam, src), AddSolvedTracker(*app, cam, dst));
        Vector out(99, 98, 97);
        EXPECT_EQ(app->CalculateLight(n, c.frame, out), 0);
        ExpectNear(out, Vector(99, 98, 97), 0);
        app->SetLightPos(n, 0, Vector(5, 6, 7));
        // Frame -1 stands for the solve over all frames. The mode is matched to it so that
        // GetLightPos meets the same failing solve and has to fall back.
        app->SetLightTimeMode(n, c.frame < 0 ? kLightAllFrames : kLightEveryFrame);
        ExpectNear(app->GetLightPos(n, 0), Vector(5, 6, 7), 0);
    }
}

// The line through a and b fixes x = 1 and y = 2, and the distance supplies the missing third
// equation. It is measured from the destination towards the source: 5 up from b at z = 0 gives z =
// 5, not 8.
TEST_F(LightTest, DistanceRowPlacesTheLightAlongTheRay) {
    int n = app->NewLight();
    Vector a(1, 2, 3), b(1, 2, 0);
    AddRay(n, AddSolvedTracker(*app, cam, a), AddSolvedTracker(*app, cam, b), 5);
    Vector out;
    ASSERT_EQ(app->CalculateLight(n, 0, out), 1);
    ExpectNear(out, Vector(1, 2, 5), kExact);
}

// A directional light needs only a direction, so one ray is enough. The result is a vector scaled
// to the world size set on cam: a - b is (-2, 2, 1) with length 3, so each part is multiplied by
// 40 / 3.
TEST_F(LightTest, DirectionalLightFromOneRayPointsFromShadowToCasterAtWorldSize) {
    int n = app->NewLight();
    app->SetLightKind(n, kLightDirectional);
    app->SetObjWorldSize(cam, 40);
    Vector a(1, 1, 2), b(3, -1, 1);
    // The distance of a directional light's ray is not used.
    AddRay(n, AddSolvedTracker(*app, cam, a), AddSolvedTracker(*app, cam, b), 7);
    Vector out;
    ASSERT_EQ(app->CalculateLight(n, 0, out), 1);
    ExpectNear(out, Normalized(a - b) * 40, kExact);

    // Reversed ray order flips the direction with it.
    int m = app->NewLight();
    app->SetLightKind(m, kLightDirectional);
    AddRay(m, AddSolvedTracker(*app, cam, b), AddSolvedTracker(*app, cam, a));
    ASSERT_EQ(app->CalculateLight(m, 0, out), 1);
    ExpectNear(out, Normalized(b - a) * 40, kExact);
}

TEST_F(LightTest, DirectionalLightFromFarTrackers) {
    int n = app->NewLight();
    app->SetLightKind(n, kLightDirectional);
    app->SetObjWorldSize(cam, 10);
    Vector dir = Normalized(Vector(-1, 2, 2));
    for (int k = 0; k < 2; k++) {
        // The two positions differ in length but not in direction. Once marked as far, a tracker
        // counts as a direction only, so both must give the same answer.
        TkInt far = AddSolvedTracker(*app, cam, dir * (k + 1.0));
        app->SetI(1, kClassTracker, far, kTkGotFar);
        // A far tracker needs no destination, since it gives the light's direction by itself.
        AddRay(n, far, -1);
    }
    Vector out;
    ASSERT_EQ(app->CalculateLight(n, 0, out), 1);
    ExpectNear(out, dir * 10, kExact);
    // An omni light ignores direction-only rays.
    app->SetLightKind(n, kLightOmni);
    EXPECT_EQ(app->CalculateLight(n, 0, out), 0);
}

TEST_F(LightTest, TimeModes) {
    int n = app->NewLight();
    app->SetShotEnd(0, 19);
    AddShadowRay(n, Vector(1, 2, 0.5), 0.8);
    AddShadowRay(n, Vector(-2, 1, 1), 1.3);
    // Stored at frame 5 on purpose: in locked mode this one value must be returned at any frame,
    // even though the rays could be solved.
    app->SetLightPos(n, 5, Vector(7, 8, 9));

    app->SetLightTimeMode(n, kLightLocked);
    for (int f : {0, 5, 19}) ExpectNear(app->GetLightPos(n, f), Vector(7, 8, 9), 0);
    // A write at another frame replaces the locked value as a whole, so frame 3 reads the new one.
    app->SetLightPos(n, 11, Vector(1, 1, 1));
    ExpectNear(app->GetLightPos(n, 3), Vector(1, 1, 1), 0);

    // Solved once from every frame of the active shot: the same rays seen at
    // twenty frames must not fold into degenerate planes.
    app->SetLightTimeMode(n, kLightAllFrames);
    for (int f : {0, 7, 19}) ExpectNear(app->GetLightPos(n, f), light, kExact);
    Vector out;
    // Passing -1 asks CalculateLight directly for the solve over all frames, which must agree with
    // what GetLightPos returned.
    ASSERT_EQ(app->CalculateLight(n, -1, out), 1);
    ExpectNear(out, light, kExact);
}

TEST_F(LightTest, MovingObjectTrackersAreTakenInWorldSpace) {
    Pint obj = app->NewObj(1);
    Transform pose(1.0);
    pose.ZRot(0.3);
    pose.SetOffset(Vector(4, -1, 2));
    app->SetObjSeedTrans(obj, 0, pose, kKeySet, kPathCornerAll);
    app->CalcPathSpline(obj, 1, 0);
    int n = app->NewLight();
    // The inverse comes from the object's evaluated path, read after CalcPathSpline has run, so it
    // matches the transform that the object really has at frame 0.
    Transform inv = app->GetObjTrans(obj, 0).Inv();
    for (auto [a, t] : {std::pair{Vector(1, 2, 0.5), 0.8}, std::pair{Vector(-2, 1, 1), 1.3}}) {
        Vector b = a + (a - light) * t;
        // Points multiply transforms from the left, so a * inv is the world point a in the
        // object's own space. The solve has to apply the object's pose to get a back; without that
        // the light would come out in the wrong place.
        AddRay(n, AddSolvedTracker(*app, obj, a * inv), AddSolvedTracker(*app, obj, b * inv));
    }
    Vector out;
    ASSERT_EQ(app->CalculateLight(n, 0, out), 1);
    // Ten times looser than kExact, which leaves room for rounding in the trip through the
    // object's space and back.
    ExpectNear(out, light, 1e-8);
}

TEST_F(LightTest, LeastSquaresMatchesNumpyOnNoisyRays) {
    if (!corvex::test::PythonHas({"numpy"})) GTEST_SKIP() << "no numpy";
    int n = app->NewLight();
    std::normal_distribution<double> noise(0, 0.01);
    std::uniform_real_distribution<double> pick(-3, 3);
    std::ostringstream pts;
    // Seventeen significant digits carry a double through text unchanged, so the script solves for
    // the very same input.
    pts.precision(17);
    for (int r = 0; r < 6; r++) {
        // Scaling z by 0.2 keeps a within 0.6 of the plane z = 0, well below the light at z =
        // 7.125.
        Vector a(pick(corvex::test::Rng()), pick(corvex::test::Rng()), pick(corvex::test::Rng()) * 0.2);
        Vector b = a + (a - light) * 0.7;
        // The noise moves each shadow point off its true line, so the lines no longer meet and the
        // answer depends on how the least squares are set up.
        b += Vector(noise(corvex::test::Rng()), noise(corvex::test::Rng()), noise(corvex::test::Rng()));
        // Only ray 2 carries a distance, deliberately 0.05 too long, so that the distance row also
        // disagrees with the others.
        double dist = r == 2 ? Length(light - b) + 0.05 : 0;
        AddRay(n, AddSolvedTracker(*app, cam, a), AddSolvedTracker(*app, cam, b), dist);
        pts << a.x << ' ' << a.y << ' ' << a.z << ' ' << b.x << ' ' << b.y << ' ' << b.z << ' ' << dist
            << '\n';
    }
    Vector out;
    ASSERT_EQ(app->CalculateLight(n, 0, out), 1);
    // The script rebuilds the equations on its own: two unit vectors across each ray whose dot
    // product with the light must equal that with B, plus a row along the ray when a distance is
    // given. The vectors have unit length because the length of a row sets its weight in least
    // squares.
    std::string got = corvex::test::RunPython(
        "import sys, numpy as np\n"
        "def unit(v):\n"
        "    n = np.linalg.norm(v)\n"
        "    return v / n if n > 0 else v\n"
        "rows, rhs = [], []\n"
        "for line in sys.stdin.read().split('\\n'):\n"
        "    if not line.strip(): continue\n"
        "    v = [float(x) for x in line.split()]\n"
        "    A, B, d = np.array(v[0:3]), np.array(v[3:6]), v[6]\n"
        "    w1 = unit(np.cross(A - B, [1.0, 0.0, 0.0]))\n"
        "    w2 = unit(np.cross(A - B, w1))\n"
        "    rows += [w1, w2]; rhs += [w1 @ B, w2 @ B]\n"
        "    if d != 0:\n"
        "        u = unit(A - B); rows.append(u); rhs.append(u @ B + d)\n"
        "x = np.linalg.lstsq(np.array(rows), np.array(rhs), rcond=None)[0]\n"
        "print(' '.join(repr(float(c)) for c in x))\n",
        {}, pts.str());
    std::istringstream in(got);
    Vector want;
    in >> want.x >> want.y >> want.z;
    // The tight check compares the method with numpy. The loose one below it confirms that the
    // shared answer is still near the true light.
    ExpectNear(out, want, 1e-9);
    EXPECT_LT(Length(out - light), 0.1);
}

TEST_F(LightTest, TransformOfOmniAndDirectionalLights) {
    int n = app->NewLight();
    app->SetLightTimeMode(n, kLightLocked);
    app->SetLightPos(n, 0, Vector(0, 0, 10));
    Transform t;
    app->GetLightTransform(n, 0, t);
    // An omni light has no direction, so its transform is the identity with only the offset set.
    EXPECT_EQ(t, [] {
        Transform want(1.0);
        want.SetOffset(Vector(0, 0, 10));
        return want;
    }());

    app->SetLightKind(n, kLightDirectional);
    app->GetLightTransform(n, 0, t);
    // The third row is the light's direction. For a light straight overhead many horizontal first
    // rows would fit, and the result must settle on the world axes.
    ExpectNear(t.Row(0), Vector(1, 0, 0), 0);
    ExpectNear(t.Row(1), Vector(0, 1, 0), 0);
    ExpectNear(t.Row(2), Vector(0, 0, 1), 0);

    app->SetLightPos(n, 0, Vector(3, 4, 5));
    app->GetLightTransform(n, 0, t);
    // The position (3, 4, 5) is read as a direction, so its length of about 7.07 must be divided
    // out.
    ExpectNear(t.Row(2), Normalized(Vector(3, 4, 5)), 1e-15);
    EXPECT_NEAR(t.Row(0).z, 0, 1e-15);  // the first row stays horizontal
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_NEAR(Dot(t.Row(i), t.Row(j)), i == j ? 1 : 0, 1e-15);
    // Perpendicular unit rows alone would also allow a mirrored frame, which has determinant -1.
    EXPECT_NEAR(t.Det(), 1, 1e-15);
}

TEST_F(LightTest, SettersAreRecordedForUndo) {
    app->Begin();
    int n = app->NewLight();
    app->Accept("New Light");
    // Both edits fall into one step, so a single undo takes back colour and position together. The
    // light must survive it, as n is still used afterwards.
    app->Begin();
    app->SetLightColor(n, 0x123456);
    app->SetLightPos(n, 0, Vector(1, 2, 3));
    app->Accept("Edit Light");
    app->UndoScene(0);
    EXPECT_EQ(app->GetLightColor(n), 0xFFFFFF);
    app->UndoScene(0);
    EXPECT_EQ(app->NLight(), 0);
}

}  // namespace
