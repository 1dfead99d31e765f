// Pre-solve checks: which set-ups stop a solve, with the exact lines logged.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/tests/model_fixture.h"

using namespace corvex::test;

namespace {

// Cam (camera of shot 0) with Obj on its lens; Cam2 (camera of shot 1) with
// Obj2. Each object has four trackers.
class SanityTest : public TwoShotModelTest {
protected:
    SanityTest() : TwoShotModelTest(4) {}
    // Hands out the model every test starts from: all objects, not only the cameras, are put in
    // mode 0 (automatic) so that a row states only what differs. The lines are cleared last, so
    // whatever building the model logs is not taken for output of the check.
    Crank& Model() {
        Crank& c = Build();
        // Both mode fields are set together; the rows later change only seed_mode, so
        // original_seed_mode stays 0 while the check runs.
        for (int i = 0; i < c.nobject; i++) c.object[i]->seed_mode = c.object[i]->original_seed_mode = 0;
        lines.clear();
        return c;
    }
    // Compares whole lines, not parts of them. Trailing blanks count: the "Please set up" warnings
    // end in one, and an expected text without it would never match.
    bool Logged(const std::string& s) const {
        for (const auto& l : lines)
            if (l == s) return true;
        return false;
    }
    // Makes a the left eye and b the right eye of a stereo pair.
    static void Pair(Crank& c, int a, int b) {
        // The two eyes must name each other. The pairing is written to the built model and not to
        // the scene, so it has to be done after Model() has returned.
        c.object[a]->stereo = 1, c.object[a]->otherEye = b;
        c.object[b]->stereo = 2, c.object[b]->otherEye = a;
    }
    // Locks a tracker fully at the world origin. Mask 7 is binary 111, one bit for each axis, and
    // the target is zero on all three; link_o of -1 means that the tracker is tied to no other
    // object.
    static void HoldAtOrigin(PtTrace* t) {
        t->consMask = 7;
        t->valid = 1;
        t->link_o = -1;
        for (int a = 0; a < 3; a++) t->cons.data[a] = 0;
    }

};

// One row of CheckTable: setup changes a fresh automatic model, and the rest says what
// SanityCheck() must answer and log. A result of 1 means that the solve may go on, even with
// warnings; 0 means that it is stopped.
struct CheckCase {
    const char* what;
    std::function<void(SanityTest&, Crank&)> setup;
    int result;
    std::vector<std::string> logged;  // in this order
    // Whole lines that must not appear anywhere in the log, which shows that a check was skipped
    // or that the run stopped before reaching it.
    std::vector<std::string> notLogged;
};

// Runs SanityCheck() over one changed model per row. Extra lines in the log are tolerated, since
// only the listed ones are looked for, so a row that must exclude a message has to name it in
// notLogged.
TEST_F(SanityTest, CheckTable) {
    // Keeps the tripod flag in step with the mode: modes 2 and 3 set it and every other mode
    // clears it. A row that wants a tripod with another mode must therefore set the flag after
    // this call.
    auto mode = [](Crank& c, int i, int m) {
        c.object[i]->seed_mode = m;
        c.object[i]->tripod = (m == 2 || m == 3);
    };
    const std::string indirect =
        "Cam is not fully constrained, but is solved Indirectly. Add more tracker-to-tracker links.";
    const std::string seedPoints =
        "Cam is in Seed Point mode, but not fully constrained. Turn on Constrain, or add separate "
        "constraints. "
        "Hit OK to plough ahead, or CANCEL to add constraints manually.";
    const std::vector<CheckCase> cases = {
        {"automatic cameras pass with warnings",
         [](SanityTest&, Crank&) {},
         1,
         {"Cam: Please set up a position (origin) constraint. ",
          "Cam: Please set up an orientation constraint. ", "Cam: Please set up a size (scale) constraint. "},
         {}},
        // The box is never shown by the library: the log carries its text.
        {"indirectly without enough links fails, logged",
         [&](SanityTest&, Crank& c) { mode(c, cam, 6); },
         0,
         {indirect},
         {"Cam: Please set up a position (origin) constraint. "}},
        {"indirectly fails without prompting too, logged",
         [&](SanityTest&, Crank& c) {
             mode(c, cam, 6);
             // Same answer as the row before: unlike the seed point box further down, this failure
             // is not waived when prompting is off.
             app->noPrompt = 1;
         },
         0,
         {indirect},
         {}},
        {"tripod indirectly is not asked for links",
         [&](SanityTest&, Crank& c) {
             mode(c, cam, 6);
             // Set after mode(), which has just cleared it because 6 is not a tripod mode.
             c.object[cam]->tripod = 1;
         },
         1,
         {},
         {indirect}},
        {"seed points unanswered prompt fails, logged",
         [&](SanityTest&, Crank& c) { mode(c, cam, 4); },
         0,
         {seedPoints},
         {}},
        {"seed points without prompting go on",
         [&](SanityTest&, Crank& c) {
             mode(c, cam, 4);
             // With prompting off nobody can answer the box, so the check carries on as if it were
             // accepted: the box text is not logged and the ordinary constraint warnings follow.
             app->noPrompt = 1;
         },
         1,
         {"Cam: Please set up a position (origin) constraint. "},
         {seedPoints}},
        {"links to two objects",
         [&](SanityTest&, Crank& c) {
             // Two trackers of the same object point at different objects, Cam and Cam2. One such
             // pair is enough to refuse the solve.
             c.object[obj]->pt[0]->link_o = cam;
             c.object[obj]->pt[1]->link_o = cam2;
         },
         0,
         {"Obj: *** All tracker target links on an object must all go to only one other object."},
         {}},
        {"links through a third object",
         [&](SanityTest&, Crank& c) {
             // Builds the chain Obj to Obj2 to Cam2. Each object links to just one other here, so
             // the rule of the previous row is kept and only the chain itself is at fault.
             c.object[obj]->pt[0]->link_o = obj2;
             c.object[obj2]->pt[0]->link_o = cam2;
         },
         0,
         {"Obj: *** Tracker target links on one object must go to an object that does not itself link to yet "
          "a "
          "third object."},
         {}},
        {"two origin locks on a tripod",
         [&](SanityTest&, Crank& c) {
             mode(c, cam, 2);
             // Two locked trackers give the count of 2 in the expected line; the next row locks a
             // single one and passes, which fixes the limit between one and two.
             HoldAtOrigin(c.object[cam]->pt[0]);
             HoldAtOrigin(c.object[cam]->pt[1]);
         },
         0,
         {"Cam: There are 2 origin locks on a tripod solve, which makes no sense.",
          "Cam: You probably need to *remove* all of those constraints!"},
         {}},
        {"one origin lock on a tripod passes",
         [&](SanityTest&, Crank& c) {
             mode(c, cam, 2);
             HoldAtOrigin(c.object[cam]->pt[0]);
         },
         1,
         {},
         {"Cam: You probably need to *remove* all of those constraints!"}},
        {"cubic with solved eccentricity",
         [&](SanityTest&, Crank& c) {
             c.object[cam]->lens->find_cubic = 1;
             // The eccentricity is still to be solved, so its sign is not known in advance; that
             // alone rules out cubic distortion, whatever value is stored now.
             c.object[cam]->lens->find_eccentricity = 1;
         },
         0,
         {"Cam: Can't have cubic distortion with negative, or possibly negative, eccentricity!",
          "Cam: Don't calculate cubic, and clear its value."},
         {}},
        {"cubic value with negative eccentricity",
         [&](SanityTest&, Crank& c) {
             // Nothing is being solved for in this row: a nonzero stored cubic value beside a
             // negative squared eccentricity is enough to fail.
             c.object[cam]->lens->model.cubic = 0.01;
             c.object[cam]->lens->model.eccSq = -0.25;
         },
         0,
         {"Cam: Don't calculate cubic, and clear its value."},
         {}},
        {"cubic with known positive eccentricity passes",
         [&](SanityTest&, Crank& c) { c.object[cam]->lens->find_cubic = 1; },
         1,
         {},
         {"Cam: Don't calculate cubic, and clear its value."}},
        {"fisheye with a solved field of view",
         [&](SanityTest&, Crank& c) {
             c.object[cam]->lens->advLensType = 9;
             // Lens mode 1 is a fixed lens whose field of view is to be found, which is what the
             // check refuses for this lens type.
             c.object[cam]->lens->lens_mode = 1;
         },
         0,
         {"Cam: fisheye lenses must have a KNOWN lens field of view, ie the largest field of view desired."},
         {}},
        {"an ignored object is never examined",
         [&](SanityTest&, Crank& c) {
             // Mode 6 would fail the check, as an earlier row shows, so a pass proves that the
             // ignore flag keeps Cam from being looked at, while Cam2 still gets its warnings.
             mode(c, cam, 6);
             c.object[cam]->ignore = 1;
             c.object[obj]->ignore = 1;
         },
         1,
         {"Cam2: Please set up a position (origin) constraint. "},
         {indirect, "Cam: Please set up a position (origin) constraint. "}},
        {"objects after a failure are not examined",
         [&](SanityTest&, Crank& c) { mode(c, cam2, 6); },
         0,
         {"Cam: Please set up a position (origin) constraint. ",
          "Cam2 is not fully constrained, but is solved Indirectly. Add more tracker-to-tracker links."},
         {"Obj2: Please set up a position (origin) constraint. "}},
        {"left eye in stereo, right eye automatic",
         [&](SanityTest&, Crank& c) {
             Pair(c, cam, cam2);
             // Only the left eye gets mode 8; Cam2 stays automatic from Model(). Lines from both
             // eyes are expected, so the partner is examined even though the first eye has already
             // failed.
             mode(c, cam, 8);
         },
         0,
         {"Cam: both cameras must be in stereo mode, or none",
          "Cam2: secondary camera/object should be in an Indirect mode",
          "Cam2: must add crosslinks to trackers on the dominant camera!"},
         {"Cam: Please set up a position (origin) constraint. "}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // These flags live in app and outlast the model: rows above turn prompting off, and a
        // failed check leaves solveCancel at 1, so both are reset before each row.
        app->noPrompt = 0;
        app->solveCancel = 0;
        Crank& c = Model();
        k.setup(*this, c);
        EXPECT_EQ(c.SanityCheck(), k.result);
        // The cancel flag must mirror the answer: a refused check raises it to 1, a passed one
        // leaves it at the 0 set above.
        EXPECT_EQ(app->solveCancel.load(), k.result ? 0 : 1);
        // Position after the last match, which is how the order is enforced. With the log A, x, B
        // and the wanted lines A, B, the first match moves it to 1 and the second to 3; with B
        // wanted before A, the search for A would start at 3 and fail.
        size_t at = 0;
        for (const auto& want : k.logged) {
            size_t i = at;
            while (i < lines.size() && lines[i] != want) i++;
            EXPECT_LT(i, lines.size()) << "missing or out of order: " << want;
            // After a miss the position stays put, so one missing line does not make the following
            // ones fail as well.
            if (i < lines.size()) at = i + 1;
        }
        for (const auto& no : k.notLogged) EXPECT_FALSE(Logged(no)) << no;
    }
    app->noPrompt = 0;
}

// One row of StereoTable. Unlike CheckCase, logged is the complete output, so an unexpected extra
// line fails the row.
struct StereoCase {
    const char* what;
    // The modes go to Cam and Cam2. Dominance 0 makes the left eye dominant and 1 the right.
    // Tripod, far and crosslinks apply only to the eye being checked; crosslinks counts how many
    // of its four trackers link to the partner.
    int leftMode, rightMode, dominance, tripod, far, crosslinks;
    int checked;  // 0 left eye (Cam), 1 right eye (Cam2)
    int result;
    std::vector<std::string> logged;
};

// Calls CheckStereoSanity() directly, so the constraint warnings of the full check don't mix in.
// The rows fix the crosslink minimum for a secondary eye: two are refused and three accepted, but
// on an all-far tripod two are enough.
TEST_F(SanityTest, StereoTable) {
    const std::vector<StereoCase> cases = {
        {"refine pair", 1, 1, 0, 0, 0, 0, 0, 1, {}},
        {"refine without partner",
         1,
         0,
         0,
         0,
         0,
         0,
         0,
         1,
         {"Cam: both cameras should be in refine mode, problems likely"}},
        {"refine tripod without partner",
         3,
         0,
         0,
         1,
         1,
         0,
         0,
         1,
         {"Cam: both cameras should be in refine tripod mode, problems likely"}},
        {"disabled passes at once", 7, 0, 0, 0, 1, 0, 0, 1, {}},
        {"individual alone",
         9,
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         {"Cam: both cameras must be in INDIVIDUAL mode, or none"}},
        {"near trackers on a stereo tripod",
         2,
         2,
         0,
         1,
         0,
         0,
         0,
         0,
         {"Cam: Change all trackers to FAR for all-far stereo tripod mode"}},
        {"all far but not tripod",
         0,
         0,
         0,
         0,
         1,
         0,
         0,
         0,
         {"Cam: camera should be in a tripod or tripod-refine mode"}},
        {"secondary indirect, two crosslinks",
         6,
         0,
         1,
         0,
         0,
         2,
         0,
         0,
         {"Cam: must add crosslinks to trackers on the dominant camera!"}},
        {"secondary indirect, three crosslinks", 6, 0, 1, 0, 0, 3, 0, 1, {}},
        {"secondary tripod indirect, two crosslinks", 6, 0, 1, 1, 1, 2, 0, 1, {}},
        {"secondary automatic",
         0,
         6,
         1,
         0,
         0,
         3,
         0,
         0,
         {"Cam: secondary camera/object should be in an Indirect mode"}},
        {"dominant indirect with crosslinks",
         6,
         0,
         0,
         0,
         0,
         1,
         0,
         0,
         {"Cam: dominant camera/object should NOT be in Indirect mode",
          "Cam: remove the crosslinks on dominant-camera trackers",
          "Cam: should you change the dominance setting?"}},
        {"dominant automatic with crosslinks",
         0,
         6,
         0,
         0,
         0,
         1,
         0,
         0,
         {"Cam: remove the crosslinks on dominant-camera trackers"}},
        {"right eye secondary by default",
         0,
         0,
         0,
         0,
         0,
         0,
         1,
         0,
         {"Cam2: secondary camera/object should be in an Indirect mode",
          "Cam2: must add crosslinks to trackers on the dominant camera!"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Crank& c = Model();
        Pair(c, cam, cam2);
        c.object[cam]->seed_mode = k.leftMode;
        c.object[cam2]->seed_mode = k.rightMode;
        // The setting is always written to the left eye's lens, also when the right eye is the one
        // checked.
        c.object[cam]->lens->sterDominance = k.dominance;
        int me = k.checked ? cam2 : cam, partner = k.checked ? cam : cam2;
        ObjTrace* o = c.object[me];
        o->tripod = k.tripod;
        for (int i = 0; i < o->pt.Count(); i++) {
            o->pt[i]->isFar = k.far;
            // The first trackers get the links and the rest are explicitly unlinked: with 3
            // crosslinks, trackers 0 to 2 point at the partner and tracker 3 holds -1.
            o->pt[i]->link_o = i < k.crosslinks ? partner : -1;
        }
        EXPECT_EQ(c.CheckStereoSanity(me), k.result);
        // Model() cleared the log, so this compares exactly what the one call above wrote,
        // including its order.
        EXPECT_EQ(lines, k.logged);
    }
}

// Locks are read from the scene: a fresh scene per case.
TEST_F(SanityTest, FieldOfViewLockOnAFixedLensWarns) {
    {
        UndoSuspender quiet(app);
        // Bit 0x40 is the field of view lock; the last argument selects which bits to change. A
        // lock on a single frame is enough to bring the warning.
        app->SetSolverAxisLock(cam, 5, 0x40, 0x40);
    }
    Crank& c = Model();
    // A fixed lens cannot follow a lock on one frame, so the lock is reported and dropped, and the
    // check still passes.
    c.object[cam]->lens->lens_mode = 1;
    EXPECT_EQ(c.SanityCheck(), 1);
    EXPECT_TRUE(Logged("Cam: FOV/FL locks are ignored---camera does not zoom"));

    Crank& zoom = Model();
    // Mode 2 is a zoom, which can honour the lock. The scene keeps the lock from above, so the
    // lens mode is the only difference between the two halves.
    zoom.object[cam]->lens->lens_mode = 2;
    EXPECT_EQ(zoom.SanityCheck(), 1);
    EXPECT_FALSE(Logged("Cam: FOV/FL locks are ignored---camera does not zoom"));
}

TEST_F(SanityTest, LockedObjectNeedsARefinedOrDisabledCamera) {
    {
        UndoSuspender quiet(app);
        // Bit 0x01 is a lock other than the field of view one, placed on the moving object itself
        // and kept in the scene for all the rows below.
        app->SetSolverAxisLock(obj, 5, 0x01, 0x01);
    }
    const std::vector<std::string> refused = {
        "Obj: If an object has locks, its camera (Cam) must have (1)",
        "Obj:   an existing preset or solved path, and be disabled, (2)",
        "Obj:   or both must be in refine mode. (3)"};
    const struct {
        // The rows walk the ways out: object and camera both refining (camera mode 1 or 3), the
        // camera disabled (7), or the object made independent. A refining object on an automatic
        // camera is still refused.
        int objMode, camMode, independent, result;
    } cases[] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 1}, {1, 3, 0, 1}, {0, 7, 0, 1}, {0, 0, 1, 1}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.objMode << " " << k.camMode << " " << k.independent);
        app->solveCancel = 0;
        Crank& c = Model();
        c.object[obj]->seed_mode = k.objMode;
        c.object[cam]->seed_mode = k.camMode;
        c.object[obj]->isIndependent = k.independent;
        EXPECT_EQ(c.SanityCheck(), k.result);
        // The three lines belong together: all must be present when the solve is refused and none
        // when it passes.
        for (const auto& l : refused) EXPECT_EQ(Logged(l), k.result == 0) << l;
    }
}

TEST_F(SanityTest, AdvancedLensParameterModes) {
    const std::string angle =
        "Cam: Set the angle factor solving mode to known, it is unused for this lens type.";
    const std::string hscale =
        "Cam: Only solve for horizontal scale after the field of view is known, they are redundant.";
    const struct {
        // solved is the index of the one parameter left to be solved and solvedMode its solving
        // mode. The same index can be refused or accepted depending on the lens type (5 on types
        // 10 and 9) or on the lens mode (20 on type 3 with mode 1 and mode 0).
        int type, lensMode, solved, solvedMode, result;
        const char* line;
    } cases[] = {
        {10, 0, 5, 1, 0, "angle"},  {12, 0, 5, 3, 0, "angle"},  {9, 0, 5, 1, 1, nullptr},
        {10, 0, 4, 1, 1, nullptr},  {3, 1, 20, 1, 0, "hscale"}, {3, 0, 20, 1, 1, nullptr},
        {5, 2, 11, 3, 0, "hscale"}, {5, 2, 10, 1, 1, nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "type " << k.type << " parameter " << k.solved);
        app->solveCancel = 0;
        Crank& c = Model();
        LensTrace* ln = c.object[cam]->lens;
        ln->advLensType = k.type;
        ln->lens_mode = k.lensMode;
        // Gives the lens its full set of 24 parameter traces, of which only the one under test has
        // a nonzero mode; any refusal then comes from that parameter.
        for (int p = 0; p < 24; p++) {
            // Mode 5 builds the trace without reading the scene.
            ParmTrace* t = new ParmTrace(phase.get(), ln, p, 5);
            t->advmode = p == k.solved ? k.solvedMode : 0;
            ln->params.Append(t);
        }
        EXPECT_EQ(c.SanityCheck(), k.result);
        // The null test comes first because rows that pass carry no tag, and a std::string must
        // not be built from a null pointer. Such rows expect neither message.
        EXPECT_EQ(Logged(angle), k.line && std::string(k.line) == "angle");
        EXPECT_EQ(Logged(hscale), k.line && std::string(k.line) == "hscale");
    }
}

TEST_F(SanityTest, StereoObjectOnADisabledCameraWithASolvedLensWarns) {
    const std::vector<std::string> warned = {
        "Obj: Warning--- Cam is disabled and its lens mode is not Known... ",
        "Obj: ... This may cause the field of view to no longer match its original camera solve."};
    const struct {
        int camMode, lensMode;
        bool warn;
    } cases[] = {{7, 1, true}, {7, 0, false}, {0, 1, false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.camMode << " " << k.lensMode);
        Crank& c = Model();
        // The warning concerns moving objects, so the fixture's Obj must really be one before the
        // rows mean anything.
        ASSERT_TRUE(c.object[obj]->is_object);
        Pair(c, obj, obj2);
        // Both eyes refine, the combination that logs nothing by itself in StereoTable.
        c.object[obj]->seed_mode = c.object[obj2]->seed_mode = 1;
        c.object[cam]->seed_mode = k.camMode;
        // Obj rides on Cam's lens, so this sets the mode that the warning reports for Cam. Mode 0
        // is Known and stays silent.
        c.object[obj]->lens->lens_mode = k.lensMode;
        // The answer is not tested, as only the presence of the warning matters here.
        c.CheckStereoSanity(obj);
        for (const auto& l : warned) EXPECT_EQ(Logged(l), k.warn) << l;
    }
}

// The shot's aspect and the seed field of view the lens mode takes are read
// from the scene: a fresh model per case. A value that is no angle in
// (0, 180) degrees is refused whatever it wraps to through the focal value
// (7 radians reads as a 41-degree lens); a seed the mode does not take is
// not looked at.
TEST_F(SanityTest, ShotAspectAndSeedFieldOfViewMustBeUsable) {
    const struct {
        const char* what;
        double aspect;
        int lensMode, lockFrame;  // lockFrame: a zoom's field-of-view lock there, -1 none
        double fov;               // seeded on every frame, radians
        int result;
        const char* line;
    } cases[] = {
        {"usable", 16.0 / 9.0, 0, -1, 0.9, 1, nullptr},
        {"negative aspect", -16.0 / 9.0, 1, -1, 0.9, 0,
         "Cam: *** The shot's aspect ratio (-1.77778) must be a positive number."},
        {"zero aspect", 0, 1, -1, 0.9, 0, "Cam: *** The shot's aspect ratio (0) must be a positive number."},
        {"aspect no number", NAN, 1, -1, 0.9, 0,
         "Cam: *** The shot's aspect ratio (nan) must be a positive number."},
        {"infinite aspect", INFINITY, 1, -1, 0.9, 0,
         "Cam: *** The shot's aspect ratio (inf) must be a positive number."},
        {"known, past a turn", 16.0 / 9.0, 0, -1, 7, 0,
         "Cam: *** The field of view on frame 0 (7 radians) must be between 0 and 180 degrees."},
        {"known, a half turn", 16.0 / 9.0, 0, -1, M_PI, 0,
         "Cam: *** The field of view on frame 0 (3.14159 radians) must be between 0 and 180 degrees."},
        {"known, negative", 16.0 / 9.0, 0, -1, -0.9, 0,
         "Cam: *** The field of view on frame 0 (-0.9 radians) must be between 0 and 180 degrees."},
        {"known, no number", 16.0 / 9.0, 0, -1, NAN, 0,
         "Cam: *** The field of view on frame 0 (nan radians) must be between 0 and 180 degrees."},
        {"guess, past a turn", 16.0 / 9.0, 3, -1, 7, 0,
         "Cam: *** The field of view on frame 0 (7 radians) must be between 0 and 180 degrees."},
        {"locked zoom, past a turn", 16.0 / 9.0, 2, 5, 7, 0,
         "Cam: *** The field of view on frame 5 (7 radians) must be between 0 and 180 degrees."},
        {"unlocked zoom takes no seed", 16.0 / 9.0, 2, -1, 7, 1, nullptr},
        {"fixed unknown takes no seed", 16.0 / 9.0, 1, -1, 7, 1, nullptr},
    };
    const ShInt shot = app->GetObjShot(cam);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        {
            UndoSuspender quiet(app);
            app->SetShotAspect(shot, k.aspect);
            // The scene is shared by all the rows, so each one rewrites the aspect, the lens mode,
            // and the seed and lock on all 20 frames; nothing of the previous row is left.
            app->SetObjLensMode(cam, k.lensMode);
            for (int f = 0; f < 20; f++) {
                app->SetObjSeedFOV(cam, f, k.fov, kKeySet);
                // Clears the lock bit on every frame but lockFrame, and -1 matches no frame. With
                // lockFrame 5 the bad seed is on all frames, yet the refusal must name frame 5,
                // the only one whose seed is taken.
                app->SetSolverAxisLock(cam, f, f == k.lockFrame ? 0x40 : 0, 0x40);
            }
        }
        app->solveCancel = 0;
        // Built only after the scene edits, because the model takes these values from the scene.
        Crank& c = Model();
        EXPECT_EQ(c.SanityCheck(), k.result) << Joined(lines);
        EXPECT_EQ(app->solveCancel.load(), k.result ? 0 : 1);
        if (k.line) {
            EXPECT_TRUE(Logged(k.line)) << Joined(lines);
        }
        // The one failure line, and none when the check passes.
        for (const auto& l : lines) {
            // Refusals in this test carry three asterisks. Warnings such as the constraint
            // reminders don't, and may appear freely.
            if (l.find("***") == std::string::npos) continue;
            EXPECT_EQ(l, k.line ? k.line : "");
        }
    }
}

}  // namespace
