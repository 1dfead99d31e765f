/*
 * Exercises the lens state kept on a scene object: field-of-view key lists, classic and advanced
 * distortion parameters, and the anamorphic distance channel. Each test edits the fixture's camera
 * through the scene interface and reads the result back through its getters. Field-of-view keys
 * are stored frame by frame, and tests that read between keys call CalcFOVSpline first, since that
 * call fills those frames. The tests on undo and on memory running out compare dumps of the whole
 * document, so a stray change anywhere in it fails them.
 */
#include "engine/scene/object_lens.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>

#include "engine/lens/adv_lens_parms.h"
#include "engine/lens/solver_lens_engine.h"
#include "engine/scene/key_accessor.h"
#include "engine/scene/object_access.h"
#include "engine/scene/shot_prep_settings.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/object_fixtures.h"
#include "testsupport/refused_reallocs.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::test::AddTestObject;

// Seed and SeedFlag wrap one accessor that yields two results: the value through its reference
// argument and the key flag as its return value.
class ObjectLensTest : public corvex::test::ObjectSceneTest {
protected:
    double Seed(int f) {
        double v = 0;
        app->GetObjSeedFOV(cam, f, v);
        return v;
    }
    int SeedFlag(int f) {
        double v = 0;
        return app->GetObjSeedFOV(cam, f, v);
    }
};

TEST_F(ObjectLensTest, CornerFOVKeysAreLinearAndHoldAfterTheLast) {
    app->SetObjSeedFOV(cam, 0, 0.5, kKeySet);
    app->SetObjSeedFOV(cam, 10, 0.7, kKeySet);
    // The midpoint below is a straight average only because a newly set key gets type 1, the
    // corner type.
    ASSERT_EQ(app->GetObjSeedFOVKeyType(cam, 10), 1);
    // The second argument picks the list: 1 for the seed list here, 0 for the solved list in
    // ListsWithoutKeys.
    app->CalcFOVSpline(cam, 1, 0);
    // Halfway from 0.5 to 0.7 gives 0.6. Frame 5 is flagged as computed while the keys themselves
    // stay kKeySet.
    EXPECT_NEAR(Seed(5), 0.6, 1e-15);
    EXPECT_EQ(SeedFlag(5), kKeyComputed);
    EXPECT_DOUBLE_EQ(Seed(20), 0.7);
    EXPECT_DOUBLE_EQ(Seed(99), 0.7);
    EXPECT_EQ(SeedFlag(10), kKeySet);
}

TEST_F(ObjectLensTest, SmoothFOVKeysFormOneSplineUntilACorner) {
    const double vals[3] = {0.4, 0.9, 0.5};
    for (int i = 0; i < 3; i++) {
        app->SetObjSeedFOV(cam, 10 * i, vals[i], kKeySet);
        // Type 0 makes the key smooth. It is set after the value because a new key starts as a
        // corner.
        app->SetObjSeedFOVKeyType(cam, 10 * i, 0);
    }
    app->CalcFOVSpline(cam, 1, 0);
    // The comparison with scipy's natural cubic spline runs only where scipy is installed; the
    // corner checks at the end run everywhere.
    if (corvex::test::PythonHas({"scipy"})) {
        std::string out = corvex::test::RunPython(
            "from scipy.interpolate import CubicSpline\n"
            "s = CubicSpline([0, 10, 20], [0.4, 0.9, 0.5], bc_type='natural')\n"
            "print(' '.join(repr(float(s(f))) for f in range(21)))\n");
        std::istringstream in(out);
        for (int f = 0; f <= 20; f++) {
            // A short or empty output fails the extraction and leaves want at 0, which no frame of
            // this spline comes near, so missing output cannot pass.
            double want = 0;
            in >> want;
            EXPECT_NEAR(Seed(f), want, 1e-12) << f;
        }
    }
    // A corner at frame 10 splits the curve into two splines of two points each, and a natural
    // spline through two points is a line: (0.4 + 0.9) / 2 = 0.65 at frame 5 and (0.9 + 0.5) / 2 =
    // 0.7 at frame 15.
    app->SetObjSeedFOVKeyType(cam, 10, 1);
    app->CalcFOVSpline(cam, 1, 0);
    EXPECT_NEAR(Seed(5), 0.65, 1e-15);
    EXPECT_NEAR(Seed(15), 0.7, 1e-15);
}

TEST_F(ObjectLensTest, ListsWithoutKeys) {
    app->DeleteFOVKeys(cam, 0, 8, 1);
    EXPECT_EQ(SeedFlag(0), kKeyNoValue);
    // A value flagged kKeyComputed is not a key. The seed list therefore still has nothing to
    // interpolate, and the 0.2 is replaced by the default of pi / 4 like every other frame read
    // below.
    app->SetObjSeedFOV(cam, 3, 0.2, kKeyComputed);
    app->CalcFOVSpline(cam, 1, 0);
    for (int f : {0, 3, 99}) {
        EXPECT_EQ(Seed(f), 0.7853981633974483) << f;
        EXPECT_EQ(SeedFlag(f), kKeyComputed) << f;
    }
    // The solved list behaves the other way: with no keys in it, the spline pass leaves its
    // computed values alone, so frame 4 still reads 0.1 * 4 = 0.4.
    for (int f = 0; f < 10; f++) app->SetObjSolveFOV(cam, f, 0.1 * f, kKeyComputed);
    app->CalcFOVSpline(cam, 0, 0);
    double v = 0;
    EXPECT_EQ(app->GetObjSolveFOV(cam, 4, v), kKeyComputed);
    EXPECT_DOUBLE_EQ(v, 0.4);
    // Past the end of the 10-element list: element 9.
    EXPECT_EQ(app->GetObjSolveFOV(cam, 50, v), kKeyComputed);
    EXPECT_DOUBLE_EQ(v, 0.9);
    EXPECT_EQ(app->GetObjHasFOVHistory(cam), 1);
    // The comma expression runs the getter first and then yields v. With a solved history present
    // the answer is its 0.1 * 2 = 0.2, not the pi / 4 held by the seed list.
    EXPECT_DOUBLE_EQ((app->GetObjFOV(cam, 2, v), v), 0.2);
    app->DeleteObjFOVHistory(cam);
    EXPECT_EQ(app->GetObjHasFOVHistory(cam), 0);
}

TEST_F(ObjectLensTest, OldFOVListsBecomeSmooth) {
    FovKey odd = {0.3, kKeySet, 1};
    // Plants an element with value 0.3, a set key and type 1. Writing frame 2 next makes the list
    // three long, and frames 0 and 1, never written themselves, take their contents from this
    // element.
    app->SetList(kTypeFovKey, &odd, sizeof odd, kClassObject, cam, kObjSolveFOV);
    app->SetObjSolveFOV(cam, 2, 0.4, kKeySet);
    app->SetObjSolveFOVKeyType(cam, 2, 1);
    app->UpdateFOVKeys(cam, kObjSolveFOV);
    ASSERT_EQ(app->GetCount(kClassObject, cam, kObjSolveFOV), 3);
    // The update turns all three stored keys smooth, including frame 2, which was explicitly made
    // a corner above. Values and key flags must come through unchanged.
    for (int f = 0; f < 3; f++) EXPECT_EQ(app->GetObjSolveFOVKeyType(cam, f), 0) << f;
    double v = 0;
    EXPECT_EQ(app->GetObjSolveFOV(cam, 2, v), kKeySet);
    EXPECT_EQ(v, 0.4);
    EXPECT_EQ(app->GetObjSolveFOV(cam, 1, v), kKeySet);  // written back from the old default
    EXPECT_EQ(v, 0.3);
    EXPECT_EQ(app->GetObjSolveFOVKeyType(cam, 9), 1);  // the new default element
}

TEST_F(ObjectLensTest, ClearSeedKeepsTheFirstKey) {
    app->SetObjSeedFOV(cam, 0, 0.5, kKeySet);
    app->SetObjSeedFOV(cam, 30, 0.9, kKeySet);
    app->SetObjSeedFOV(cam, 60, 0.7, kKeySet);
    app->CalcFOVSpline(cam, 1, 0);
    // No CalcFOVSpline follows, so the clear must recompute the list itself: with only the key at
    // frame 0 left, frame 60 reads 0.5 instead of its former 0.7.
    app->ClearObjFOVSeed(cam, -1, -1);
    EXPECT_EQ(SeedFlag(0), kKeySet);
    EXPECT_EQ(SeedFlag(30), kKeyComputed);
    EXPECT_EQ(SeedFlag(60), kKeyComputed);
    EXPECT_EQ(Seed(60), 0.5);
}

TEST_F(ObjectLensTest, CopySolvedToSeed) {
    // Only frame 50 is a key, with 0.5 + 0.001 * 50 = 0.55. The copy carries flags along with
    // values and then recomputes the seed list, so frame 0 ends at 0.55 and not at its solved 0.5.
    for (int f = 0; f < 100; f++)
        app->SetObjSolveFOV(cam, f, 0.5 + 0.001 * f, f == 50 ? kKeySet : kKeyComputed);
    app->CopyObjFOVSolveToSeed(cam);
    EXPECT_EQ(SeedFlag(50), kKeySet);
    EXPECT_EQ(SeedFlag(49), kKeyComputed);
    EXPECT_DOUBLE_EQ(Seed(0), 0.55);  // the spline through the only key

    // A shot ending at the int range's last frame: the frames past the lists
    // read their last elements, and the copy ends (it wrote frame by frame
    // toward INT_MAX and its counter never stopped).
    app->SetObjSolveFOV(cam, 99, 0.75, kKeySet);
    app->SetShotEnd(shot, INT_MAX);
    app->CopyObjFOVSolveToSeed(cam);
    for (int f : {99, 1000, INT_MAX}) {
        EXPECT_EQ(SeedFlag(f), kKeySet) << f;
        EXPECT_DOUBLE_EQ(Seed(f), 0.75) << f;
    }
    EXPECT_EQ(SeedFlag(50), kKeySet);
    EXPECT_DOUBLE_EQ(Seed(49), 0.55);  // held before the first key

    // Frames of the shot past the solved list take its last key as keys.
    app->DeleteObjFOVHistory(cam);
    for (int f = 0; f < 40; f++) app->SetObjSolveFOV(cam, f, 0.6, f == 39 ? kKeySet : kKeyComputed);
    // Empties the seed list, whose keys from the previous copy would otherwise satisfy the checks
    // below without any copying.
    app->Delete(app->GetCount(kClassObject, cam, kObjSeedFOV), kClassObject, cam, kObjSeedFOV, 0);
    app->CopyObjFOVSolveToSeed(cam);
    ASSERT_EQ(app->GetShotLength(shot), 100);
    // The solved list holds 40 elements, so 39 is its last frame, and 40 and 99 exist only in the
    // shot.
    for (int f : {39, 40, 99}) EXPECT_EQ(SeedFlag(f), kKeySet) << f;
}

TEST_F(ObjectLensTest, FocalLengthAndLensTransform) {
    double fov = app->FLen2FOV(cam, 50);
    // The field of view is twice the arctangent of half the film width over the focal length, here
    // 18 / 50.
    EXPECT_DOUBLE_EQ(fov, 2 * std::atan(18.0 / 50.0));
    EXPECT_NEAR(app->FOV2FLen(cam, fov), 50, 1e-12);
    // The degenerate inputs follow floating-point limits instead of being rejected: a zero focal
    // length opens to pi, and a zero angle gives an infinite focal length.
    EXPECT_DOUBLE_EQ(app->FLen2FOV(cam, 0), M_PI);
    EXPECT_TRUE(std::isinf(app->FOV2FLen(cam, 0)));

    Transform t;
    app->GetLensTrans(cam, 0, t);
    // The camera has no field-of-view keys, so the default of pi / 4 applies. Its half angle is pi
    // / 8, which makes F about 2.414 and the flipped y scale about -3.621.
    double F = 1 / std::tan(M_PI / 8);
    EXPECT_DOUBLE_EQ(t.r[0][0], F);
    EXPECT_DOUBLE_EQ(t.r[1][1], -F * 1.5);
    EXPECT_EQ(t.r[2][2], -1);
    EXPECT_EQ(t.r[0][1], 0);
    EXPECT_FALSE(t.HasOffset());
}

TEST_F(ObjectLensTest, ClassicDistortionResetsAndTests) {
    EXPECT_EQ(app->ObjLensAtDefaults(cam), 1);
    EXPECT_EQ(app->ObjHasLensDistortion(cam), 0);
    // Pairs one reset bit with the setter of the value it governs. The lambdas capture nothing, so
    // they convert to plain function pointers.
    struct Case {
        int flag;
        void (*spoil)(CvxI&, Pint);
    } cases[] = {
        {0x1, [](CvxI& a, Pint o) { a.SetObjDistort(o, 0.1); }},
        {0x2, [](CvxI& a, Pint o) { a.SetObjCubic(o, 0.1); }},
        {0x4, [](CvxI& a, Pint o) { a.SetObjQuartic(o, 0.1); }},
        {0x8, [](CvxI& a, Pint o) { a.SetObjLensCenter(o, PoinT(0.01, 0)); }},
        {0x20, [](CvxI& a, Pint o) { a.SetObjSquashSlope(o, 0.9); }},
        {0x40, [](CvxI& a, Pint o) { a.SetObjSquashFOV(o, 1.0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        c.spoil(*app, cam);
        EXPECT_EQ(app->ObjLensAtDefaults(cam), 0);
        EXPECT_EQ(app->ObjHasLensDistortion(cam), 1);
        // Passing just this case's bit proves that it alone restores the spoiled value. It also
        // returns the camera to its defaults, which the next case relies on.
        app->ResetLensDistortion(cam, c.flag);
        EXPECT_EQ(app->ObjLensAtDefaults(cam), 1);
    }
    app->SetObjEccentricity(cam, 3);  // not part of the defaults test
    EXPECT_EQ(app->ObjLensAtDefaults(cam), 1);
    app->SetObjCalcDistort(cam, 0x1FF);
    app->SetObjSolvedRolling(cam, 0.4);
    app->SetObjSolveWorkflow(cam, 2);
    // A mask of -1 has all bits set, so this reset also reaches the settings that the single-bit
    // cases above leave out, such as eccentricity, whose rest value is 1 and not 0.
    app->ResetLensDistortion(cam, -1);
    EXPECT_EQ(app->GetObjCalcDistort(cam), 0);
    EXPECT_EQ(app->GetObjEccentricity(cam), 1);
    EXPECT_EQ(app->GetObjSolvedRolling(cam), 0);
    EXPECT_EQ(app->GetObjSolveWorkflow(cam), 0);
    EXPECT_EQ(app->GetObjSquashFOV(cam), kDefaultSquashFOV);
}

TEST_F(ObjectLensTest, AnimatedClassicDistortionFollowsTheZoomOnlyWhenItMatters) {
    app->SetObjSeedFOV(cam, 0, 0.5, kKeySet);
    app->SetObjSeedFOV(cam, 50, 0.9, kKeySet);
    app->CalcFOVSpline(cam, 1, 0);
    struct Case {
        int calc;
        double slope;
        int animated;
    } cases[] = {{0, 1, 0}, {0, 0.5, 1}, {0, 0, 1}, {kZoomAffectsDistortion, 1, 1}};
    for (const Case& c : cases) {
        app->SetObjCalcDistort(cam, c.calc);
        app->SetObjSquashSlope(cam, c.slope);
        EXPECT_EQ(app->ObjHasAnimatedLensDistortion(cam), c.animated) << c.calc << " " << c.slope;
    }
    // A constant field of view animates nothing.
    app->DeleteFOVKeys(cam, 0, 4, 1);
    // The flag from the last case is still set, so the 0 expected below comes from the constant
    // field of view alone.
    app->SetObjSeedFOV(cam, 0, 0.5, kKeySet);
    app->CalcFOVSpline(cam, 1, 0);
    EXPECT_EQ(app->ObjHasAnimatedLensDistortion(cam), 0);

    // A shot ending at the int range's last frame: frames past the stored
    // field of view read its last element, and the scan ends (it wrapped past
    // INT_MAX and never returned).
    app->SetShotEnd(shot, INT_MAX);
    EXPECT_EQ(app->ObjHasAnimatedLensDistortion(cam), 0);
    const int last = app->GetCount(kClassObject, cam, 10) - 1;
    // The changed element must not be frame 0, or the scan would have no earlier, different value
    // to compare with.
    ASSERT_GT(last, 0);
    // Alters just the last stored element. Frames before it still read 0.5, so a scan that stopped
    // short of the list's end would miss the change.
    app->SetObjSeedFOV(cam, last, 0.6, kKeySet);
    EXPECT_EQ(app->ObjHasAnimatedLensDistortion(cam), 1);
}

TEST_F(ObjectLensTest, LensModel) {
    app->SetObjDistort(cam, 0.1);
    app->SetObjCubic(cam, 0.2);
    app->SetObjQuartic(cam, 0.3);
    app->SetObjLensCenter(cam, PoinT(0.01, 0.02));
    app->SetObjEccentricity(cam, -0.5);
    app->SetObjSquashFOV(cam, M_PI / 2);
    app->SetObjSquashSlope(cam, 0.7);
    app->SetObjCalcDistort(cam, kZoomAffectsDistortion);
    app->SetShotSqueeze(shot, 2);
    SolverLensModel m;
    app->GetObjLensModel(cam, 0, m);
    EXPECT_EQ(m.lensType, 1);
    EXPECT_EQ(m.distort, 0.1);
    EXPECT_EQ(m.cubic, 0.2);
    EXPECT_EQ(m.quartic, 0.3);
    EXPECT_EQ(m.center, PoinT(0.01, 0.02));
    // The square keeps the sign of the eccentricity: -0.5 becomes -0.25, so negative values remain
    // distinguishable.
    EXPECT_EQ(m.eccSq, -0.25);
    // The squash field of view is pi / 2, so its half angle is pi / 4, whose tangent is 1.
    EXPECT_DOUBLE_EQ(m.squashFocal, 1);
    EXPECT_EQ(m.squashSlope, 0.7);
    EXPECT_EQ(m.zoomDistort, 1);
    // The shot's squeeze travels in parameter slot 23 even when the model is the classic one.
    EXPECT_EQ(m.advParm[23], 2);

    app->ChangeObjAdvLensType(cam, 4);
    app->SetObjAdvLensParm(0, cam, 0, 0.05);
    app->SetObjAdvLensParm(0, cam, 10, 0.15);
    // The same model object is reused on purpose: it still holds the classic 0.1, 0.2 and 0.3, so
    // the zero distortion checked below shows that the call resets old contents before filling it.
    EXPECT_EQ(app->GetObjLensModel(cam, 5, m), 1);
    EXPECT_EQ(m.lensType, 4);
    // Frame 5 lies midway between the keys at 0 and 10: (0.05 + 0.15) / 2 = 0.1.
    EXPECT_DOUBLE_EQ(m.advParm[0], 0.1);
    EXPECT_EQ(m.advParm[3], 1);  // eccentricity at rest
    EXPECT_EQ(m.distort, 0);     // classic fields stay at their defaults
}

// A stored lens type without a model is refused, and passed on as stored so
// that an engine built from the model refuses to map.
TEST_F(ObjectLensTest, LensModelOfAStoredTypeWithoutAModel) {
    for (int type : {0, 13, -3}) {
        SCOPED_TRACE(type);
        // SetObjAdvLensType stores the number as given, which is how a type that has no model gets
        // into the scene.
        app->SetObjAdvLensType(cam, type);
        SolverLensModel m;
        EXPECT_EQ(app->GetObjLensModel(cam, 0, m), 0);
        EXPECT_EQ(m.lensType, type);
        SolverLensEngine e(m, 1.5);
        // Starts at 1 so that the 0 expected afterwards can only have been written by the engine.
        int ok = 1;
        e.LensApply(PoinT(0.2, 0.1), 1, &ok);
        EXPECT_EQ(ok, 0);
    }
}

TEST_F(ObjectLensTest, AdvancedParametersAtRestAndAnimated) {
    app->ChangeObjAdvLensType(cam, 2);
    EXPECT_EQ(app->GetObjNumAdvLensParm(cam), 8);
    EXPECT_EQ(app->GetObjNumActualAdvLensParm(cam), 8);
    EXPECT_EQ(app->ObjLensAtDefaults(cam), 1);
    EXPECT_EQ(app->ObjHasLensDistortion(cam), 0);
    app->SetObjAdvLensParm(3, cam, 0, 0.01);
    EXPECT_EQ(app->ObjLensAtDefaults(cam), 0);
    // One key holds its value over all frames, so the lens is distorted but not animated until a
    // second key with another value arrives.
    EXPECT_EQ(app->ObjHasAnimatedAdvLensDistortion(cam), 0);
    app->SetObjAdvLensParm(3, cam, 20, 0.02);
    EXPECT_EQ(app->ObjHasAnimatedAdvLensDistortion(cam), 1);
    EXPECT_EQ(app->ObjHasAnimatedLensDistortion(cam), 1);
    EXPECT_EQ(app->ObjAdvLensParmNumKey(3, cam), 2);
    EXPECT_EQ(app->ObjAdvLensParmKeyFrame(3, cam, 1), 20);
    // Key indices count from 0, and the lookup needs an exact frame: 20 finds index 1, while 19
    // finds nothing and gives -1.
    EXPECT_EQ(app->ObjAdvLensParmKeyIdx(3, cam, 20), 1);
    EXPECT_EQ(app->ObjAdvLensParmKeyIdx(3, cam, 19), -1);
    EXPECT_EQ(app->ObjAdvLensAnyParmKey(cam, 20), 1);
    EXPECT_EQ(app->ObjAdvLensAnyParmKey(cam, 21), 0);
    app->DeleteObjAdvLensParmKey(3, cam, 0, kDeleteAllKeys);
    EXPECT_EQ(app->ObjAdvLensParmNumKey(3, cam), 0);  // a parameter may end without keys
    EXPECT_EQ(app->ObjLensAtDefaults(cam), 1);

    app->ChangeObjAdvLensType(cam, 10);
    // Being at defaults and having distortion are separate questions: type 10 answers yes to both.
    EXPECT_EQ(app->ObjLensAtDefaults(cam), 1);
    EXPECT_EQ(app->ObjHasLensDistortion(cam), 1);  // a fisheye always distorts
    EXPECT_EQ(app->GetObjAdvLensParm(4, cam, 7), 1);
}

TEST_F(ObjectLensTest, ChangingLensTypeCarriesOrResetsParameters) {
    app->Begin();
    app->ChangeObjAdvLensType(cam, 5);
    ASSERT_EQ(app->GetObjNumActualAdvLensParm(cam), 14);
    for (int p = 0; p < 14; p++) {
        app->SetObjAdvLensParm(p, cam, 0, 0.01 * (p + 1));
        // The modes cycle through 1, 2 and 3, never 0, so a mode that was lost in the change shows
        // up as a mismatch.
        app->SetObjAdvLensParmMode(p, cam, 1 + p % 3);
    }
    app->SetObjAdvLensParm(2, cam, 40, 0.5);
    app->SetObjAnamorphDistance(cam, 0, 3);
    app->Accept("Setup");

    const std::string before = Dump();
    app->Begin();
    app->ChangeObjAdvLensType(cam, 3);
    app->Accept("Lens Type");
    EXPECT_EQ(app->GetObjAdvLensType(cam), 3);
    // Parameters 0-8 stay and are also copied to 9-17. Parameter 0, for example, holds 0.01 and
    // shows up again in 9, whose own 0.10 has moved to 18; that move has to come before the copy.
    for (int p = 0; p < 9; p++) {
        EXPECT_DOUBLE_EQ(app->GetObjAdvLensParm(p, cam, 0), 0.01 * (p + 1)) << p;
        EXPECT_DOUBLE_EQ(app->GetObjAdvLensParm(9 + p, cam, 0), 0.01 * (p + 1)) << p;
        EXPECT_EQ(app->GetObjAdvLensParmMode(9 + p, cam), 1 + p % 3) << p;
    }
    for (int p = 9; p < 14; p++) {
        EXPECT_DOUBLE_EQ(app->GetObjAdvLensParm(p + 9, cam, 0), 0.01 * (p + 1)) << p;
        EXPECT_EQ(app->GetObjAdvLensParmMode(p + 9, cam), 1 + p % 3) << p;
    }
    EXPECT_DOUBLE_EQ(app->GetObjAdvLensParm(11, cam, 40), 0.5);  // keys travel with their channel
    EXPECT_EQ(app->GetObjAnamorphDistance(cam, 0), 3);           // still anamorphic
    // A single undo must take back the type, the moved parameters, their modes and their keys
    // together.
    app->UndoScene(0);
    EXPECT_TRUE(Dump() == before);

    // 5 to 2: a reset to the nominal values, and the anamorphic distance goes.
    app->ChangeObjAdvLensType(cam, 2);
    for (int p = 0; p < 8; p++) {
        EXPECT_EQ(app->ObjAdvLensParmNumKey(p, cam), 0) << p;
        EXPECT_EQ(app->GetObjAdvLensParm(p, cam, 0), 0) << p;
        EXPECT_EQ(app->GetObjAdvLensParmMode(p, cam), 0) << p;
    }
    EXPECT_EQ(app->GetObjNumActualAdvLensParm(cam), 8);
    EXPECT_EQ(app->ObjHasAnamorphDistance(cam), 0);
    // 2 to 6 keeps the values.
    app->SetObjAdvLensParm(1, cam, 0, 0.3);
    app->ChangeObjAdvLensType(cam, 6);
    EXPECT_EQ(app->GetObjAdvLensParm(1, cam, 0), 0.3);
}

TEST_F(ObjectLensTest, ResetParametersByMode) {
    app->ChangeObjAdvLensType(cam, 4);
    for (int p = 0; p < 4; p++) {
        app->SetObjAdvLensParm(p, cam, 0, 5);
        app->SetObjAdvLensParm(p, cam, 10, 6);
        // Gives each parameter the mode equal to its index, so one reset call meets modes 0 to 3
        // at once.
        app->SetObjAdvLensParmMode(p, cam, p);
    }
    EXPECT_EQ(app->ResetObjAdvLensParms(cam, 3), 2);
    EXPECT_EQ(app->ObjAdvLensParmNumKey(0, cam), 2);  // mode 0 untouched
    EXPECT_EQ(app->GetObjAdvLensParm(0, cam, 10), 6);
    EXPECT_EQ(app->ObjAdvLensParmNumKey(1, cam), 0);  // mode 1 loses its keys
    EXPECT_EQ(app->ObjAdvLensParmNumKey(2, cam), 2);  // modes 2 and 3 keep keys at rest
    EXPECT_EQ(app->GetObjAdvLensParm(2, cam, 10), 0);
    // The rest value belongs to the parameter: 1 for parameter 3, where parameter 2 rests at 0.
    EXPECT_EQ(app->GetObjAdvLensParm(3, cam, 10), 1);

    app->SetObjAdvLensParm(2, cam, 10, 4);
    app->SetObjAdvLensParm(0, cam, 3, 4);
    // Unlike the call above, this one also clears parameter 0, whose mode is 0. Parameter 2 keeps
    // both keys, with the 4 just written at frame 10 put back to 0.
    app->ObjAdvLensResetPreservingKeys(cam);
    EXPECT_EQ(app->ObjAdvLensParmNumKey(0, cam), 0);
    EXPECT_EQ(app->ObjAdvLensParmNumKey(2, cam), 2);
    EXPECT_EQ(app->GetObjAdvLensParm(2, cam, 10), 0);

    EXPECT_GE(app->ResetObjAdvLensParms(cam, 1), 7);
    for (int p = 0; p < 7; p++) EXPECT_EQ(app->GetObjAdvLensParmMode(p, cam), 0);
}

// Turning the merged model into the anamorphic one moves parameters 9-13 to
// 18-22 and copies 0-8 over 9-17, then sets the type: one change. When the
// store could not record one of those writes (no room for its undo record,
// or for a clone), the ones before it stayed: the centre and scales
// overwritten by coefficients, or never carried to 18-22, under either
// type, and saved so. A change to a model of another family sets the type
// and resets every parameter to the new model's nominal value: one change
// too, or the new type reads some of the old model's values as its own.
// Memory runs out at every point, behind pending records of every count;
// the whole document is then as before the change, or as after it.
TEST_F(ObjectLensTest, ALensTypeChangeTheStoreCannotRecordLeavesTheParametersWhole) {
    ShotPrepSettings& prep = *app;
    app->ChangeObjAdvLensType(cam, 5);
    prep.ChangeShotPreLensType(shot, 8);
    for (int p = 0; p < 14; p++) {
        app->SetObjAdvLensParm(p, cam, 0, 0.01 * (p + 1));
        app->SetObjAdvLensParmMode(p, cam, 1 + p % 3);
        prep.SetShotPreAdvLensParm(p, shot, 0, 0.1 * (p + 1));
    }
    app->Accept("Merged");
    auto camera = [&] { return app->GetObjAdvLensType(cam); };
    auto shotType = [&] { return prep.GetShotPreLensType(shot); };
    // The camera starts from type 5 and the shot from type 8. Going to 3 takes the carrying path
    // and going to 2 takes the reset path, so both paths are tried on both owners.
    const struct {
        const char* name;
        std::function<void()> change;
        std::function<int()> type;
        int to;
    } ways[] = {
        {"camera, carried over", [&] { app->ChangeObjAdvLensType(cam, 3); }, camera, 3},
        {"shot, carried over", [&] { prep.ChangeShotPreLensType(shot, 3); }, shotType, 3},
        {"camera, reset", [&] { app->ChangeObjAdvLensType(cam, 2); }, camera, 2},
        {"shot, reset", [&] { prep.ChangeShotPreLensType(shot, 2); }, shotType, 2},
    };
    for (const auto& way : ways) {
        const std::string before = Dump();
        app->Begin();
        way.change();
        ASSERT_EQ(way.type(), way.to) << way.name;
        // Runs the change once with memory available to record the finished document, then
        // cancels. The sweep below has just these two dumps to match.
        const std::string after = Dump();
        app->Cancel();
        ASSERT_TRUE(Dump() == before) << way.name;
        int kept = 0, changed = 0;
        // The filler count shifts how many records are already pending, and pass sets how many
        // reallocs succeed before one is refused. Together they move the failure onto different
        // writes, over 48 * 16 = 768 runs for each way.
        for (int filler = 0; filler < 48; filler++) {
            for (int pass = 0; pass < 16; pass++) {
                SCOPED_TRACE(testing::Message() << way.name << ", " << filler << " records pending, " << pass
                                                << " reallocs granted");
                app->Begin();
                // Records that change nothing, so that only the lens change shows.
                for (int k = 0; k < filler; k++) app->SetShotPreKurveMode(shot, 0);
                {
                    // The inner scope ends the refusal before Dump and Cancel run, so only the
                    // lens change itself meets the shortage.
                    corvex::test::RefusedReallocs shortOfMemory(1, pass);
                    way.change();
                }
                // The type decides which dump must match, so a document changed in part fails
                // whichever type it ends up with.
                if (way.type() == way.to) {
                    changed++;
                    EXPECT_TRUE(Dump() == after);
                } else {
                    kept++;
                    EXPECT_TRUE(Dump() == before);
                }
                app->Cancel();
            }
        }
        // Both counts must be above zero; otherwise the sweep never made a change fail, or never
        // let one finish, and the comparisons would prove only half.
        EXPECT_GT(kept, 0) << way.name;
        EXPECT_GT(changed, 0) << way.name;
    }
}

TEST_F(ObjectLensTest, RescaleAndCopyFromTheShot) {
    app->ChangeObjAdvLensType(cam, 2);
    app->SetObjAdvLensParm(0, cam, 0, 0.1);
    app->SetObjAdvLensParm(0, cam, 5, 0.2);
    app->SetObjAdvLensParm(6, cam, 0, 0.3);
    // The factor acts by parameter: parameter 0 grows by 2 squared, 0.1 to 0.4, and parameter 6 by
    // 2 itself, 0.3 to 0.6. Later keys scale too, as 0.2 to 0.8 at frame 5 shows.
    app->ObjRescaleAdvLensDistortion(cam, 2);
    EXPECT_DOUBLE_EQ(app->GetObjAdvLensParm(0, cam, 0), 0.4);
    EXPECT_DOUBLE_EQ(app->GetObjAdvLensParm(0, cam, 5), 0.8);
    EXPECT_DOUBLE_EQ(app->GetObjAdvLensParm(6, cam, 0), 0.6);

    ShotPrepSettings& prep = *app;
    prep.ChangeShotPreLensType(shot, 2);
    prep.SetShotPreAdvLensParm(1, shot, 3, -0.25);
    prep.SetShotPreAdvLensParm(1, shot, 9, 0.5);
    // The copy replaces and does not merge. Parameter 0 has no keys on the shot, so the camera
    // loses its two, while parameter 1 gains keys at the shot's frames 3 and 9.
    app->ObjCopyShotAdvLensDistortion(cam, shot);
    EXPECT_EQ(app->ObjAdvLensParmNumKey(0, cam), 0);
    ASSERT_EQ(app->ObjAdvLensParmNumKey(1, cam), 2);
    EXPECT_EQ(app->ObjAdvLensParmKeyFrame(1, cam, 0), 3);
    EXPECT_EQ(app->GetObjAdvLensParm(1, cam, 9), 0.5);
}

TEST_F(ObjectLensTest, AnamorphicDistanceChannel) {
    EXPECT_EQ(app->ObjHasAnamorphDistance(cam), 0);
    app->SetObjAnamorphDistance(cam, 0, 4);
    EXPECT_EQ(app->ObjHasAnamorphDistance(cam), 1);
    // The result has three levels: 0 for no distance, 1 for a constant one and 2 for an animated
    // one. A second key with the same 4 is still constant; changing it to 6 makes the channel
    // animated.
    app->SetObjAnamorphDistance(cam, 30, 4);
    EXPECT_EQ(app->ObjHasAnamorphDistance(cam), 1);
    EXPECT_EQ(app->ObjAnamorphDistanceIsAnimated(cam), 0);
    app->SetObjAnamorphDistance(cam, 30, 6);
    EXPECT_EQ(app->ObjHasAnamorphDistance(cam), 2);
    EXPECT_EQ(app->ObjAnamorphDistanceIsAnimated(cam), 1);
    EXPECT_EQ(app->ObjAnamorphDistanceKeyFrame(cam, 1), 30);
    app->RescaleObjAnamorphDistance(cam, 0.5);
    EXPECT_EQ(app->GetObjAnamorphDistance(cam, 30), 3);
    EXPECT_EQ(app->GetObjAnamorphDistance(cam, 0), 2);
    // The last deletion leaves one key at frame 0 with the default value.
    app->DeleteObjAnamorphDistanceKey(cam, 0, kDeleteAllKeys);
    EXPECT_EQ(app->ObjAnamorphDistanceNumKey(cam), 1);
    EXPECT_EQ(app->ObjAnamorphDistanceKeyIdx(cam, 0), 0);
    EXPECT_EQ(app->GetObjAnamorphDistance(cam, 30), 0);
    app->SetObjAnamorphDistance(cam, 5, 1);
    // Unlike deleting all keys, which leaves one behind at frame 0, the reset empties the channel.
    app->ResetObjAnamorphDistance(cam);
    EXPECT_EQ(app->ObjAnamorphDistanceNumKey(cam), 0);
}

TEST_F(ObjectLensTest, CompensationAtTheThreshold) {
    // An identity camera path makes world and camera coordinates coincide, so z can be compared
    // directly with the threshold.
    app->SetObjSeedTrans(cam, 0, Transform(1.0), kKeySet, kPathCornerAll);
    app->CalcPathSpline(cam, 1, 0);
    const double d = 2;
    app->SetObjAnamorphDistance(cam, 0, d);
    double near = app->GetObjNearDistance(cam);
    // The threshold lies on the negative z side at three times the distance, or at the near
    // distance if that is larger. With d = 2 it is -6 or further out.
    double thr = -(3 * d > near ? 3 * d : near);
    AnamorphicDistanceCompensator comp(app, cam, Transform(1.0), 0);
    ASSERT_EQ(comp.active, 1);
    EXPECT_EQ(comp.threshold, thr);

    Vector at(0.5, 1, thr);
    // The two routes differ exactly at the threshold: the scene call returns the point untouched,
    // while the compensator already scales y by thr / (thr - d), which for a threshold of -6 would
    // be -6 / -8 = 0.75.
    EXPECT_EQ(app->ObjAnamorphDistanceCompensate(cam, 0, at), at);
    EXPECT_NEAR(comp.Compensate(at).y, thr / (thr - d), 1e-12);

    Vector deep(0.5, 1, thr - 10);
    Vector c1 = app->ObjAnamorphDistanceCompensate(cam, 0, deep);
    Vector c2 = comp.Compensate(deep);
    // Past the threshold both routes agree. With a threshold of -6 the point sits at z = -16, and
    // y becomes -16 / -18, about 0.889.
    EXPECT_NEAR(c1.y, (thr - 10) / (thr - 10 - d), 1e-12);
    EXPECT_NEAR(Length(c1 - c2), 0, 1e-12);
    EXPECT_NEAR(Length(app->ObjAnamorphDistanceDecompensate(cam, 0, c1) - deep), 0, 1e-12);
    EXPECT_NEAR(Length(comp.Decompensate(c2) - deep), 0, 1e-12);
    // A point at positive z is on the other side of the threshold and comes back unchanged.
    EXPECT_NEAR(Length(app->ObjAnamorphDistanceCompensate(cam, 0, Vector(0, 1, 5)) - Vector(0, 1, 5)), 0,
                1e-12);

    // With a zero distance the compensator is inactive and hands back even the deep point exactly.
    // The new object is needed because the earlier one was built with the old distance.
    app->SetObjAnamorphDistance(cam, 0, 0);
    AnamorphicDistanceCompensator off(app, cam, Transform(1.0), 0);
    EXPECT_EQ(off.active, 0);
    EXPECT_EQ(off.Compensate(deep), deep);
}

TEST_F(ObjectLensTest, LensEditsUndoAndSurviveReload) {
    const std::string before = Dump();
    app->Begin();
    app->SetObjSeedFOV(cam, 10, 0.6, kKeySet);
    app->CalcFOVSpline(cam, 1, 0);
    app->ChangeObjAdvLensType(cam, 7);
    app->SetObjAdvLensParm(20, cam, 4, 1.2);
    app->SetObjAdvLensParmMode(20, cam, 2);
    app->SetObjAnamorphDistance(cam, 4, 8);
    app->Accept("Lens");
    // Taken before the undo, so the interpolated value can be compared exactly after the redo and
    // the reload.
    double fov5 = Seed(5);
    app->UndoScene(0);
    EXPECT_TRUE(Dump() == before);
    app->RedoScene();
    // The redo must come first: the reload then has to bring back the edited lens and not the
    // state before it.
    SaveAndReload();
    EXPECT_EQ(Seed(5), fov5);
    EXPECT_EQ(app->GetObjAdvLensType(cam), 7);
    EXPECT_EQ(app->GetObjAdvLensParm(20, cam, 4), 1.2);
    // Parameter 21 was never written, so it reads its rest value of 1 next to the stored 1.2 of
    // parameter 20.
    EXPECT_EQ(app->GetObjAdvLensParm(21, cam, 4), 1);
    EXPECT_EQ(app->GetObjAdvLensParmMode(20, cam), 2);
    EXPECT_EQ(app->GetObjAnamorphDistance(cam, 4), 8);
}

}  // namespace
