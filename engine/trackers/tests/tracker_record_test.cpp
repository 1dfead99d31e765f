/*
 * Checks what is stored for a tracker: the values it starts with, how locking, selection, colour
 * and undo act on them, and how tracks from a host become trackers. Tests write through the
 * accessors of the scene object app and read back through other accessors, or through raw
 * attribute calls where the stored form matters. Saving, undo and refused imports are judged by
 * the scene's text dump, so a leftover in a dumped attribute shows even if no accessor is asked
 * about it. Undo steps are closed by Accept, and ReloadTrackers or ReloadAll pairs the run-time
 * caches with the trackers again by id. The host tests pull points from a callback and expect
 * either a finished, locked tracker or an unchanged scene.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/platform/loggia.h"
#include "engine/prefs/color_prefs.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/key_accessor.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tests/tracker_fixture.h"
#include "engine/trackers/tracker_from_track.h"
#include "testsupport/recording_log.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::test::RecordingLog;
using corvex::test::TempDir;
using corvex::test::TrackerTest;

// Class argument of the raw calls, which address a value by class, tracker index, attribute and,
// inside a list, entry.
constexpr int kTk = kClassTracker;

// Reads the value a keyed channel gives when it has no keys. The key starts zeroed, so a read that
// wrote nothing would leave frame 0 and fail the check for frame -1 in ExpectChannelDefault.
GenKey DefaultKeyOf(CvxI& app, TkInt t, int attr) {
    GenKey k{};
    app.GetDefault(kTypeGenKey, &k, sizeof k, kTk, t, attr);
    return k;
}

// The channel must hold no keys, only a default. That default is marked by frame -1, which no real
// key can have because shot frames start at 0. The attribute number is streamed because callers
// run this over ranges of attributes.
void ExpectChannelDefault(CvxI& app, TkInt t, int attr, double a, double b) {
    GenKey k = DefaultKeyOf(app, t, attr);
    EXPECT_EQ(app.GetCount(kTk, t, attr), 0) << attr;
    EXPECT_DOUBLE_EQ(k.v[0], a) << attr;
    EXPECT_DOUBLE_EQ(k.v[1], b) << attr;
    EXPECT_EQ(k.frame, -1) << attr;
    EXPECT_EQ(k.type, kKeyCorner) << attr;
}

// An on/off channel starts as an empty list whose default word has all bits set. The local starts
// at 0, so a read that fills nothing in fails.
void ExpectEmptyOnOff(CvxI& app, TkInt t, int attr) {
    EXPECT_EQ(app.GetType(kTk, t, attr), kNodeList) << attr;
    EXPECT_EQ(app.GetCount(kTk, t, attr), 0) << attr;
    uint32_t w = 0;
    app.GetDefault(kTypeEnableKey, &w, sizeof w, kTk, t, attr);
    EXPECT_EQ(w, 0xFFFFFFFFu) << attr;
}

using TrackerRecordTest = TrackerTest;

// Pins the starting record attribute by attribute. An attribute added to the record changes the
// count of 85 here, and a changed starting value fails on its own line. The scene must hold no
// tracker before this, or the index would not be 0.
TEST_F(TrackerRecordTest, NewTrackerWritesEveryAttribute) {
    const TkInt t = app->NewTracker(cam);
    CvxI& a = *app;
    EXPECT_EQ(t, 0);
    EXPECT_EQ(a.GetCount(kTk, t), 85);
    EXPECT_EQ(Name(t), "Tracker1");
    ExpectEmptyOnOff(a, t, kTkEnable);
    TrackKey noKey{};
    a.GetDefault(kTypeSnsKey, &noKey, sizeof noKey, kTk, t, kTkKeys);
    EXPECT_EQ(noKey.frame, -1);
    EXPECT_EQ(a.GetCount(kTk, t, kTkKeys), 0);
    EXPECT_EQ(a.GetCount(kTk, t, kTkHistory), 0);
    // The list is empty, yet its entry length is already set, so the first history write finds the
    // entry size in place.
    EXPECT_EQ(a.GetLength(kTk, t, kTkHistory), 16);
    EXPECT_EQ(a.GetTrackerType(t), PrefI(422));
    ExpectChannelDefault(a, t, kTkPattern, 0.02, 0.01125);
    EXPECT_EQ(a.GetType(kTk, t, kTkOldAspect), 0);
    ExpectChannelDefault(a, t, kTkSearch, 0.015, 0.02);
    EXPECT_EQ(a.GetType(kTk, t, kTkOldSearchV), 0);
    EXPECT_EQ(a.GetTrackerBackward(t), 0);
    EXPECT_EQ(a.GetTrackerGain(t), 1.0);
    EXPECT_EQ(a.GetTrackerBright(t), 0.0);
    EXPECT_EQ(a.IsSelected(t), 0);
    EXPECT_EQ(a.GetTrackerObject(t), cam);
    EXPECT_EQ(a.GetTrackerDone(t), 0);
    EXPECT_EQ(a.GetTrackerAutoKey(t), 0);
    EXPECT_GT(a.GetTrackerID(t), 0);
    EXPECT_EQ(a.GetTrackerSeedPos(t), Vector(0, 0, 0));
    EXPECT_EQ(a.GetTrackerIsSeed(t), 0);
    EXPECT_EQ(a.GetI(kTk, t, kTkAxisLock), 0);
    EXPECT_EQ(a.GetTrackerSolvePos(t), Vector(0, 0, 0));
    EXPECT_EQ(a.GetTrackerIsSolved(t), 0);
    EXPECT_EQ(a.GetTrackerWantFar(t), 0);
    EXPECT_EQ(a.GetTrackerError(t), 0.0);
    // None is -1 here, since 0 is the index of a real tracker.
    EXPECT_EQ(a.GetTrackerLink(t), -1);
    EXPECT_EQ(a.GetTrackerDist(t), 0.0);
    int blip = 0, frame = 0;
    a.GetTrackerBlipAndFrame(t, blip, frame);
    EXPECT_EQ(blip, -1);
    EXPECT_EQ(frame, -1);
    EXPECT_EQ(a.TrackerIsGolden(t), 1);
    EXPECT_EQ(a.GetTrackerMixZone(t), 0);
    // Weight differs from the channels checked with ExpectChannelDefault: it starts with a real
    // key of 1.0 at frame 0 as well as a default of 1.0. Code that counts weight keys must allow
    // for it; a key added at frame 9 gets index 1, not 0.
    ASSERT_EQ(a.GetCount(kTk, t, kTkWeight), 1);
    GenKey w{};
    a.Get(kTypeGenKey, &w, sizeof w, kTk, t, kTkWeight, 0);
    EXPECT_EQ(w.v[0], 1.0);
    EXPECT_EQ(w.frame, 0);
    EXPECT_EQ(w.type, kKeyCorner);
    EXPECT_EQ(DefaultKeyOf(a, t, kTkWeight).v[0], 1.0);
    EXPECT_EQ(a.GetTrackerExportable(t), 1);
    EXPECT_EQ(a.GetType(kTk, t, kTkPath), kNodeList);
    EXPECT_EQ(a.GetTrackerIndividualPathLength(t), 0);
    // This stored colour means that the tracker has no colour of its own. The effective colour
    // read at the end of this test is then a preference colour, not 0x818283.
    EXPECT_EQ(a.GetTrackerPrimColor(t), 0x818283);
    EXPECT_EQ(a.IsTrackerShown(t), 1);
    EXPECT_EQ(a.GetTrackerAxisPolarity(t), 0);
    EXPECT_EQ(a.GetTrackerGotFar(t), 0);
    EXPECT_EQ(a.IsZWT(t), 0);
    ExpectChannelDefault(a, t, kTkOffset, 0, 0);
    ExpectEmptyOnOff(a, t, kTkOffsetActive);
    EXPECT_EQ(a.GetTrackerAltColor(t), 0x818283);
    EXPECT_EQ(a.GetType(kTk, t, kTkUserAttrs), 1);
    EXPECT_EQ(a.GetCount(kTk, t, kTkUserAttrs), 0);
    // Planar settings.
    EXPECT_EQ(a.GetI(kTk, t, kTkPlanarMotion), 1);
    EXPECT_EQ(a.GetPlanarChannel(t), 0);
    PoinT centre;
    a.GetP(centre, kTk, t, kTkPlanarCenter);
    EXPECT_EQ(centre, PoinT(0.5, 0.5));
    // The corner attributes are consecutive, so corner c is reached by adding 0 to 3 to the first
    // one of each group.
    for (int c = 0; c < 4; c++) {
        ExpectChannelDefault(a, t, kTkPlanarKeyCorner + c, 0, 0);
        ExpectChannelDefault(a, t, kTkPlanarSearchCorner + c, 0, 0);
        EXPECT_EQ(a.GetType(kTk, t, kTkPlanarCorners + c), kNodeList);
        EXPECT_EQ(a.GetLength(kTk, t, kTkPlanarCorners + c), 24);
    }
    EXPECT_EQ(a.GetLength(kTk, t, kTkPlanarSplinePts), 16);
    EXPECT_EQ(a.GetLength(kTk, t, kTkPlanarSplineFlags), 1);
    // A new tracker's layer number is its own id, so two new trackers do not begin in the same
    // layer.
    EXPECT_EQ(a.GetPlanarLayer(t), a.GetTrackerID(t));
    EXPECT_EQ(a.GetD(kTk, t, kTkPlanarSearchRotate), 0.04363323129985824);
    EXPECT_EQ(a.GetD(kTk, t, kTkPlanarSearchScale), 0.015);
    EXPECT_EQ(a.GetD(kTk, t, kTkPlanarSearchHAspect), 0.015);
    EXPECT_EQ(a.GetI(kTk, t, kTkPlanarGridU), 4);
    EXPECT_EQ(a.GetI(kTk, t, kTkPlanarGridV), 4);
    // Walks the attributes by number, so it relies on everything from kTkPlanarDetail to
    // kTkAutoMask being integers that start at 0. An attribute put between them with another start
    // value has to be taken out of this loop.
    for (int attr = kTkPlanarDetail; attr <= kTkAutoMask; attr++) EXPECT_EQ(a.GetI(kTk, t, attr), 0) << attr;
    EXPECT_EQ(a.GetD(kTk, t, kTkAutoMaskDifference), 0.12);
    EXPECT_EQ(a.GetD(kTk, t, kTkAutoMaskCoverage), 0.5);
    EXPECT_EQ(a.GetD(kTk, t, kTkAutoMaskSpread), 0.02);
    EXPECT_EQ(a.GetD(kTk, t, kTkPlanar3DHeight), 0.0);
    EXPECT_EQ(a.GetTrackerCliffhanger(t), 0);
    // The two crosshair channels each use one component of the pair: the first has its preference
    // in v[0], the second in v[1], and the other component is 0.
    ExpectChannelDefault(a, t, kTkCrosshair, PrefD(257), 0);
    ExpectChannelDefault(a, t, kTkCrosshair + 1, 0, PrefD(258));
    for (int c = 0; c < 3; c++) ExpectChannelDefault(a, t, kTkIllumination + c, 1.0, 0);
    ExpectEmptyOnOff(a, t, kTkHandAnim);
    RString nn;
    a.GetTrackerNNName(t, nn);
    EXPECT_STREQ(nn, "");
    EXPECT_EQ(a.GetType(kTk, t, kTkNNName), kTypeString);
    EXPECT_EQ(a.GetTrackerNNMinAmplitude(t), PrefD(418));
    EXPECT_EQ(a.GetTrackerNNMinContrast(t), PrefD(419));
    EXPECT_EQ(a.GetTrackerNNSearchFraction(t), PrefD(420));
    EXPECT_EQ(a.GetTrackerNNSpotReduction(t), PrefD(421));
    // Listed with its object, off everywhere, nothing tracked.
    ASSERT_EQ(a.NTracker(cam), 1);
    EXPECT_EQ(a.Tracker(cam, 0), t);
    // Spans come back as a flat list of first and last frames, two numbers for each span, so a
    // count of 0 means that the tracker is on nowhere in 0 to 99.
    Tab<int> spans;
    a.GetTrackerNeutralList(t, 0, 99, spans);
    EXPECT_EQ(spans.Count(), 0);
    for (int f : {0, 5, 99}) {
        EXPECT_EQ(a.GetTrackerEnable(t, f), 0);
        EXPECT_EQ(a.GetTrackerOutcome(t, f), 0);
    }
    EXPECT_EQ(a.IsTrackerWeightAnimated(t), 0);
    EXPECT_EQ(a.GetTrackerEffColor(t), ColorPref(10));
}

// The scene's counter holds the number the next tracker is named with, and making a tracker moves
// it on by one. Set to 17, it gives Tracker17 and then stands at 18.
TEST_F(TrackerRecordTest, NamesCountUpAndRestartWhenNoTrackerIsLeft) {
    struct Step {
        int setCounter;  // -1 leaves scene setting 0 alone
        const char* name;
        int counterAfter;
    };
    for (Step s : {Step{-1, "Tracker1", 2}, Step{-1, "Tracker2", 3}, Step{17, "Tracker17", 18},
                   Step{-1, "Tracker18", 19}}) {
        if (s.setCounter >= 0) app->SetI(s.setCounter, kClassScene, kScnTrackerCounter);
        TkInt t = app->NewTracker(cam);
        EXPECT_EQ(Name(t), s.name);
        EXPECT_EQ(app->GetI(kClassScene, kScnTrackerCounter), s.counterAfter);
    }
    EXPECT_EQ(app->TrackerNameExists("Tracker17"), 1);
    // The name lookup tells upper from lower case.
    EXPECT_EQ(app->TrackerNameExists("tracker17"), 0);
    // Given a list, the delete takes the trackers at those indexes; none of them has been selected
    // here.
    Tab<int> all;
    for (int t = 0; t < 4; t++) all.Append(t);
    app->DeleteSelectedTrackers(&all);
    ASSERT_EQ(app->TNTracker(), 0);
    // The counter stood at 19 after the loop. With no tracker left the numbering starts again, so
    // this one is Tracker1 and the counter ends at 2.
    EXPECT_EQ(Name(app->NewTracker(cam)), "Tracker1");
    EXPECT_EQ(app->GetI(kClassScene, kScnTrackerCounter), 2);
}

// Caches are compared by address, which shows that a tracker keeps the very same object while its
// index changes. Matching ids alone would also pass if the caches had been thrown away and built
// anew.
TEST_F(TrackerRecordTest, ReloadKeepsTheCachesOfTheTrackersThatRemain) {
    app->Begin();
    for (int i = 0; i < 3; i++) app->NewTracker(cam);
    app->Accept("New");
    TrackerCache* c1 = app->GetTrackerCache(1);
    TrackerCache* c2 = app->GetTrackerCache(2);
    RUID id1 = app->GetTrackerID(1), id2 = app->GetTrackerID(2);
    EXPECT_EQ(c1->runId, id1);
    // A new cache marks its reference frames and channels as unset with -1, because 0 is a valid
    // frame.
    EXPECT_EQ(c1->lowRefFrame[3], -1);
    EXPECT_EQ(c1->highChannel[0], -1);
    EXPECT_EQ(c1->spotMask, nullptr);

    app->Begin();
    Tab<int> first;
    first.Append(0);
    app->DeleteSelectedTrackers(&first);
    app->Accept("Delete");
    ASSERT_EQ(app->TNTracker(), 2);
    // No reload is called between the delete and these checks, so the pairing must already be
    // right once the step is accepted. The caches move down with their trackers, from 1 and 2 to 0
    // and 1, and their own tracker field follows.
    EXPECT_EQ(app->GetTrackerCache(0), c1);
    EXPECT_EQ(app->GetTrackerCache(1), c2);
    EXPECT_EQ(c1->tracker, 0);
    EXPECT_EQ(c2->tracker, 1);

    // Undo brings tracker 0 back with a new cache; the others keep theirs.
    app->UndoScene(0);
    // The undo puts a tracker in front of the two that have caches, so the indexes shift up again
    // and the lists are paired anew before they are read.
    app->ReloadAll();
    ASSERT_EQ(app->TNTracker(), 3);
    EXPECT_EQ(app->GetTrackerCache(1), c1);
    EXPECT_EQ(app->GetTrackerCache(2), c2);
    EXPECT_EQ(app->GetTrackerCache(0)->runId, app->GetTrackerID(0));
    EXPECT_EQ(app->GetTrackerByID(id2), 2);

    // After the flush the cache is fetched again by index and only its id is compared; c1 and c2
    // are not used any more.
    app->FlushTrackers();
    EXPECT_EQ(app->GetTrackerCache(2)->runId, id2);
}

TEST_F(TrackerRecordTest, FindsTrackersByRunTimeId) {
    for (int i = 0; i < 7; i++) app->NewTracker(cam);
    for (TkInt t = 0; t < 7; t++) EXPECT_EQ(app->GetTrackerByID(app->GetTrackerID(t)), t);
    // An id that no tracker has gives -1. The two misses lie on either side: one past the id of
    // the last tracker made, and 1.
    EXPECT_EQ(app->GetTrackerByID(app->GetTrackerID(6) + 1), -1);
    EXPECT_EQ(app->GetTrackerByID(1), -1);
}

// Trackers of every type with every channel written, on the camera and on a
// moving object.
void BuildMixedTrackers(CvxI& a, Pint cam, Pint obj) {
    // The type serves as the tracker's index too, provided the scene had no trackers before the
    // call. Callers rely on this: tracker 1 is of type 1 and sits on the moving object, tracker 4
    // is of type 4 and sits on the camera.
    for (int type : {0, 1, 2, 3, 4, 5}) {
        TkInt t = a.NewTracker(type % 2 ? obj : cam);
        a.SetTrackerType(t, type);
        a.SetTrackerName(t, ("Mixed" + std::to_string(type)).c_str());
        a.SetTrackerEnable(t, 3, 1);
        a.SetTrackerEnable(t, 60, 0);
        // Many values are computed from the type, so two trackers whose data got mixed up would
        // not compare equal.
        a.SetTrackerKey(t, 3, PoinT(0.1 * type, -0.2), 1);
        a.SetTrackerKey(t, 30, PoinT(-0.1, 0.05 * type), 1);
        for (int f = 3; f < 60; f++)
            a.SetTrackerHistory(t, f, TrackProcessed | TrackEnabled | TrackValid,
                                PoinT(f * 0.001, type * 0.01), 0.75, 1);
        // The tracker was switched off at frame 60, so this entry is valid at a frame where the
        // tracker is not on. It also leaves a gap in the history from 60 to 69.
        a.SetTrackerHistory(t, 70, TrackProcessed | TrackValid, PoinT(0.5, 0.5), 0.5, 1);
        a.SetTrackerOffset(t, 10, PoinT(0.01, 0.02));
        a.SetTrackerOffsetActive(t, 10, 1);
        a.SetTrackerWeight(t, 20, 0.5);
        a.SetTrackerSizeAspect(t, 3, 0.03, 1.5);
        a.SetTrackerSearch(t, 40, PoinT(0.04, 0.05));
        a.SetTrackerCrosshair(1, t, 5, PoinT(0.2, 0.3));
        a.SetTrackerIlluminationColor(t, 7, 0x204080);
        a.SetTrackerHandAnim(t, 50, 1);
        // Only tracker 4 gets the solved state 2, in which the position is read frame by frame
        // from the individual path. The others get state 1, one position for the whole shot.
        a.SetTrackerSolvePos(t, Vector(type, 2, 3), type == 4 ? 2 : 1);
        a.SetTrackerIndividualPath(t, 4, Vector(1, 2, 3), 2);
        a.SetTrackerSeedPos(t, Vector(-1, -2, -3));
        a.SetTrackerAxisLock(t, type & 7);
        a.SetTrackerIsPegged(t, type & 1);
        a.SetTrackerAxisPolarity(t, 0x21);
        a.SetTrackerError(t, 0.001 * type);
        a.SetTrackerDist(t, 2.5);
        a.SetTrackerPrimColor(t, 0x00FF00 + type);
        a.SetTrackerAltColor(t, 0x0000FF);
        a.SetTrackerNNName(t, "model");
        a.SetTrackerCliffhanger(t, 1);
        a.SetTrackerMixZone(t, 4);
        a.SetTrackerAutoKey(t, 12);
        a.SetTrackerGain(t, 1.25);
        a.SetTrackerBright(t, -0.125);
        a.SetIsZWT(t, type == 3);
        a.SetTrackerWantFar(t, type == 2);
        a.SetTrackerGotFar(t, type == 2);
        a.SetTrackerBlipAndFrame(t, type == 5 ? 17 : -1, type == 5 ? 8 : -1);
        // The lock has to come last. A locked tracker ignores writes to its type, keys, history
        // and enables, so if this stood earlier, tracker 1 would miss the settings after it.
        a.SetTrackerDone(t, type == 1);
    }
    a.SetTrackerLink(0, 1);
}

// The dump comparison covers the stored scene as a whole. The accessor checks after it show that
// the reopened scene also reads the same, including values worked out from keys between frames.
TEST_F(TrackerRecordTest, SavedAndReopenedSceneKeepsEveryAttribute) {
    Pint obj = app->NewObj(1);
    BuildMixedTrackers(*app, cam, obj);
    TempDir dir;
    std::string path = dir.file("trackers.cxi");
    ASSERT_EQ(app->Save(path.c_str()), 1) << save_error_message;
    CvxI back(1);
    ASSERT_EQ(back.Load(path.c_str()), 1) << load_error_message;
    EXPECT_EQ(std::string(static_cast<const char*>(back.DumpText())), Dump());
    // The reopened scene's caches are asked for below, so they are paired with the loaded trackers
    // first. The ids come from the file, and each cache must carry the id its tracker had when
    // saved.
    back.ReloadTrackers();
    ASSERT_EQ(back.TNTracker(), 6);
    for (TkInt t = 0; t < 6; t++) {
        EXPECT_EQ(back.GetTrackerType(t), t);
        EXPECT_EQ(back.GetTrackerID(t), app->GetTrackerID(t));
        EXPECT_EQ(back.GetTrackerCache(t)->runId, app->GetTrackerID(t));
        // The frames sit on the edges of the data: 2 is just before the first entry, 3 the first,
        // 59 the last while the tracker is on, and 60 the frame where it goes off.
        for (int f : {2, 3, 10, 30, 59, 60}) {
            PoinT a1, b1;
            double fa = 0, fb = 0;
            EXPECT_EQ(back.GetTrackerHistory(t, f, b1, fb, 0), app->GetTrackerHistory(t, f, a1, fa, 0));
            EXPECT_EQ(b1, a1);
            EXPECT_EQ(back.GetTrackerWeight(t, f), app->GetTrackerWeight(t, f));
            EXPECT_EQ(back.GetTrackerSizeUV(t, f), app->GetTrackerSizeUV(t, f));
            EXPECT_EQ(back.GetTrackerIlluminationColor(t, f), app->GetTrackerIlluminationColor(t, f));
        }
        EXPECT_EQ(back.GetTrackerKey(t, 30, 0), app->GetTrackerKey(t, 30, 0));
    }
}

// Every entry in the table is run as one undo step on the same built scene, and undo and redo must
// each give back the exact text of the dump.
TEST_F(TrackerRecordTest, UndoOfEachChangeGivesBackTheExactDump) {
    app->Begin();
    Pint obj = app->NewObj(1);
    BuildMixedTrackers(*app, cam, obj);
    app->SetSelected(2, 1);
    // Tracker 1 is locked by now, but a name may still be changed on a locked tracker. The two
    // names differ only in their first letter, which is what the cross link entry needs to find a
    // pair.
    app->SetTrackerName(1, "Nixed2");  // the moving object's partner of Mixed2
    app->Accept("Build");
    struct Change {
        const char* what;
        std::function<void(CvxI&)> run;
    };
    // An entry must really change the scene, because the loop also fails if the dump stays the
    // same. Entries that alter track settings therefore avoid tracker 1, which is locked, and act
    // on data BuildMixedTrackers put there, such as the path of tracker 4 or the crosshair key at
    // frame 5.
    const std::vector<Change> changes = {
        {"name", [](CvxI& a) { a.SetTrackerName(0, "Renamed"); }},
        {"type", [](CvxI& a) { a.SetTrackerType(0, 3); }},
        {"key", [](CvxI& a) { a.SetTrackerKey(2, 17, PoinT(0.3, 0.4), 0); }},
        {"delete keys", [](CvxI& a) { a.DeleteTrackerKeyRange(2, 0, 99, 0); }},
        {"history", [](CvxI& a) { a.SetTrackerHistory(0, 80, 7, PoinT(0.5, 0.5), 0.2, 0); }},
        {"clear history", [](CvxI& a) { a.ClearTrackerHistory(3); }},
        {"enable", [](CvxI& a) { a.SetTrackerEnable1F(0, 20, 0); }},
        {"enforce", [](CvxI& a) { a.EnforceTrackerEnable(0); }},
        {"offset", [](CvxI& a) { a.SetTrackerOffset(0, 12, PoinT(0.1, 0.1)); }},
        {"offset active", [](CvxI& a) { a.SetTrackerOffsetActive(0, 30, 0); }},
        {"weight", [](CvxI& a) { a.SetTrackerWeight(0, 40, 0.25); }},
        {"weight floor", [](CvxI& a) { a.DeleteTrackerWeightKey(0, 0, kDeleteAllKeys); }},
        {"chop weight", [](CvxI& a) { a.ChopTrackerWeight(0, 0.5); }},
        {"size", [](CvxI& a) { a.SetTrackerSize(0, 3, 0.05); }},
        {"search", [](CvxI& a) { a.SetTrackerSearch(0, 3, PoinT(0.1, 0.2)); }},
        {"crosshair", [](CvxI& a) { a.DeleteTrackerCrosshairKey(1, 0, 5, 0); }},
        {"illumination", [](CvxI& a) { a.ClearTrackerIllumination(0); }},
        {"hand", [](CvxI& a) { a.SetTrackerHandAnim(0, 55, 0); }},
        {"direction", [](CvxI& a) { a.ChangeTrackerDirection(0, 1); }},
        {"axis lock", [](CvxI& a) { a.SetTrackerAxisLock(2, 5); }},
        {"solve", [](CvxI& a) { a.SetTrackerSolvePos(2, Vector(9, 9, 9), 1); }},
        {"path", [](CvxI& a) { a.ClearTrackerIndividualPath(4); }},
        {"seed world", [](CvxI& a) { a.SetSeedWorldPos(1, 5, Vector(1, 1, 1)); }},
        {"select", [](CvxI& a) { a.SetSelected(0, 1); }},
        {"invert", [](CvxI& a) { a.InvertSelection(); }},
        {"colour", [](CvxI& a) { a.SetTrackerColor(0, 0x123456); }},
        {"fancy lock", [](CvxI& a) { a.SetTrackerDoneFancily(5, 1); }},
        {"new tracker", [](CvxI& a) { a.NewTracker(0); }},
        {"delete tracker",
         [](CvxI& a) {
             Tab<int> one;
             one.Append(2);
             a.DeleteSelectedTrackers(&one);
         }},
        {"cross link", [](CvxI& a) { a.CrossLinkByName(); }},
    };
    for (const Change& c : changes) {
        std::string before = Dump();
        app->Begin();
        c.run(*app);
        app->Accept(c.what);
        std::string after = Dump();
        EXPECT_NE(after, before) << c.what;
        app->UndoScene(0);
        // Comparing inside EXPECT_TRUE makes a failure print the entry's label and not two whole
        // scene dumps.
        EXPECT_TRUE(Dump() == before) << c.what;
        app->RedoScene();
        EXPECT_TRUE(Dump() == after) << c.what;
        // The second undo returns to the built scene, so entries do not build on each other and
        // their order does not matter. The reload then brings the run-time lists back in line
        // before the next one runs.
        app->UndoScene(0);
        app->ReloadAll();
    }
}

// The selected flag belongs to the tracker, while the selection list holds only flagged trackers
// of the active object, here the camera. A flag on another object's tracker is stored but not
// counted.
TEST_F(TrackerRecordTest, SelectionListFollowsUndoAndTheActiveObject) {
    Pint obj = app->NewObj(1);
    for (int i = 0; i < 4; i++) app->NewTracker(cam);
    TkInt other = app->NewTracker(obj);
    app->SetSelected(other, 1);
    EXPECT_EQ(app->NSelected(), 0);  // another object's tracker

    app->Begin();
    app->SetSelected(3, 1);
    app->SetSelected(1, 1);
    app->Accept("Select");
    ASSERT_EQ(app->NSelected(), 2);
    EXPECT_EQ(app->Selected(0), 1);  // list order, not selection order
    EXPECT_EQ(app->Selected(1), 3);
    // The list follows undo and redo by itself; no reload is called before it is read.
    app->UndoScene(0);
    EXPECT_EQ(app->NSelected(), 0);
    app->RedoScene();
    EXPECT_EQ(app->NSelected(), 2);

    // Inverting turns the camera's 1 and 3 into 0 and 2. The tracker of the other object keeps its
    // flag through this and through the clearing below.
    app->InvertSelection();
    ASSERT_EQ(app->NSelected(), 2);
    EXPECT_EQ(app->Selected(0), 0);
    EXPECT_EQ(app->Selected(1), 2);
    EXPECT_EQ(app->IsSelected(other), 1);
    app->ClearSelection();
    EXPECT_EQ(app->NSelected(), 0);
    EXPECT_EQ(app->IsSelected(other), 1);
}

// The effective colour is chosen in order: a stored colour other than 0x818283 wins, then the zwt
// colour, then the colour for a tracker with a blip, and last the golden one. The case {4, 1,
// 0x818283} has both a blip and the zwt flag and gets the zwt colour.
TEST_F(TrackerRecordTest, EffectiveColourFollowsTheTrackerState) {
    struct Case {
        int blip, zwt, stored, want;
    };
    const int golden = ColorPref(10), autoC = ColorPref(115), zwtC = ColorPref(114);
    for (Case c : {Case{-1, 0, 0x818283, golden}, Case{4, 0, 0x818283, autoC}, Case{4, 1, 0x818283, zwtC},
                   Case{-1, 1, 0x818283, zwtC}, Case{4, 1, 0x0000FF, 0x0000FF}}) {
        TkInt t = app->NewTracker(cam);
        app->SetTrackerBlipAndFrame(t, c.blip, 0);
        app->SetIsZWT(t, c.zwt);
        app->SetTrackerColor(t, c.stored);
        EXPECT_EQ(app->GetTrackerEffColor(t), c.want) << c.blip << " " << c.zwt;
    }
    TkInt t = app->NewTracker(cam);
    // Flag 0x100 decides which of the two stored colours the plain getter and setter work on.
    // While it is on, the write goes to the alternate colour and the primary stays 0x818283, which
    // is read again once the flag is off.
    app->SetTAFFY(0x100, 1);
    app->SetTrackerColor(t, 0x010203);
    EXPECT_EQ(app->GetTrackerAltColor(t), 0x010203);
    EXPECT_EQ(app->GetTrackerPrimColor(t), 0x818283);
    EXPECT_EQ(app->GetTrackerColor(t), 0x010203);
    app->SetTAFFY(0x100, 0);
    EXPECT_EQ(app->GetTrackerColor(t), 0x818283);
}

// A refused write is silent: the setter returns normally and the old value stays, so callers must
// read back to know. The expected type of 0 is the type the tracker was made with, which comes
// from a preference.
TEST_F(TrackerRecordTest, LockedTrackerRefusesItsTrackSettingsOnly) {
    TkInt t = app->NewTracker(cam);
    app->SetTrackerDone(t, 1);
    app->SetTrackerType(t, 3);
    app->SetTrackerMixZone(t, 5);
    app->SetTrackerCliffhanger(t, 1);
    app->SetTrackerBackward(t, 1);
    app->SetTrackerKey(t, 4, PoinT(0.1, 0.1), 1);
    app->SetTrackerHistory(t, 4, 7, PoinT(0.1, 0.1), 0, 1);
    app->SetTrackerEnable(t, 4, 1);
    EXPECT_EQ(app->GetTrackerType(t), 0);
    EXPECT_EQ(app->GetTrackerMixZone(t), 0);
    EXPECT_EQ(app->GetTrackerCliffhanger(t), 0);
    EXPECT_EQ(app->GetTrackerBackward(t), 0);
    EXPECT_EQ(app->NTrackerKey(t), 0);
    EXPECT_EQ(app->GetCount(kTk, t, kTkHistory), 0);
    EXPECT_EQ(app->GetTrackerEnableKeyCount(t), 0);
    app->SetTrackerName(t, "Still");
    app->SetTrackerColor(t, 0x445566);
    app->SetTrackerWeight(t, 9, 0.5);
    EXPECT_EQ(Name(t), "Still");
    EXPECT_EQ(app->GetTrackerColor(t), 0x445566);
    // The weight write was accepted on the locked tracker. Its key has index 1 because the key at
    // frame 0 that new trackers start with comes before it.
    EXPECT_EQ(app->TrackerWeightKeyIdx(t, 9), 1);
}

TEST_F(TrackerRecordTest, AxisLocksAndDisplayedSeed) {
    TkInt t = app->NewTracker(cam);
    // Axis locks and the pegged flag share one word, with pegged at 0x10. Writing 0x3 over 0x18
    // clears the old 0x8 and keeps 0x10, giving 0x13, while the getter leaves the pegged bit out
    // and returns 0x3.
    app->SetI(0x18, kTk, t, kTkAxisLock);
    app->SetTrackerAxisLock(t, 0x3);
    EXPECT_EQ(app->GetI(kTk, t, kTkAxisLock), 0x13);
    EXPECT_EQ(app->GetTrackerAxisLock(t), 0x3);
    EXPECT_EQ(app->GetTrackerIsPegged(t), 1);
    app->SetTrackerIsPegged(t, 0);
    EXPECT_EQ(app->GetI(kTk, t, kTkAxisLock), 0x3);

    // Locks 0x5 hold the first and third axes. The displayed position takes those from the seed
    // (1, 2, 3) and the free axis from the solve (7, 8, 9), giving (1, 8, 3). With solved state 2,
    // or when the tracker is itself a seed, the whole seed is shown.
    app->SetTrackerAxisLock(t, 0x5);
    app->SetTrackerSeedPos(t, Vector(1, 2, 3));
    app->SetTrackerSolvePos(t, Vector(7, 8, 9), 1);
    EXPECT_EQ(app->GetTrackerSeedDispPos(t), Vector(1, 8, 3));
    app->SetTrackerSolvePos(t, Vector(7, 8, 9), 2);
    EXPECT_EQ(app->GetTrackerSeedDispPos(t), Vector(1, 2, 3));
    app->SetTrackerSolvePos(t, Vector(7, 8, 9), 1);
    app->SetTrackerIsSeed(t, 1);
    EXPECT_EQ(app->GetTrackerSeedDispPos(t), Vector(1, 2, 3));
}

TEST_F(TrackerRecordTest, WorldPositions) {
    TkInt t = app->NewTracker(cam);
    // The vector starts with values no case produces, so the next check shows that a failed read
    // leaves the caller's vector untouched.
    Vector out(5, 5, 5);
    EXPECT_EQ(app->GetPointWorldPos(t, 0, out), 0);
    EXPECT_EQ(out, Vector(5, 5, 5));
    app->SetTrackerSolvePos(t, Vector(1, 2, 3), 2);
    // Writing frame 3 makes the path four entries long. Frames 0 to 2 come into being with flag 0
    // and do not count as positions.
    app->SetTrackerIndividualPath(t, 3, Vector(4, 5, 6), 2);
    EXPECT_EQ(app->GetPointWorldPos(t, 3, out), 1);
    EXPECT_EQ(out, Vector(4, 5, 6));
    EXPECT_EQ(app->GetPointWorldPos(t, 2, out), 0);   // a point of flag 0
    EXPECT_EQ(app->GetPointWorldPos(t, 40, out), 0);  // past the path's end
    // A camera's positions are world positions.
    app->SetTrackerSolvePos(t, Vector(1, 2, 3), 1);
    EXPECT_EQ(app->GetPointWorldPos(t, 0, out), 1);
    EXPECT_EQ(out, Vector(1, 2, 3));
    app->SetTrackerSeedPos(t, Vector(-1, 0, 2));
    app->SetTrackerIsSeed(t, 1);
    EXPECT_EQ(app->GetSeedWorldPos(t, 0, out), 1);
    EXPECT_EQ(out, Vector(-1, 0, 2));
    app->SetSeedWorldPos(t, 0, Vector(3, 3, 3));
    EXPECT_EQ(app->GetTrackerSeedPos(t), Vector(3, 3, 3));

    // A moving object's tracker goes through the object's pose, a far one
    // only through its position: a world seed stored and read back is the
    // same point, and the solved position reads the same way.
    Pint obj = app->NewObj(1);
    Transform pose(1.0);
    pose.ZRot(0.5);
    pose.SetOffset(Vector(10, -4, 2));
    // The pose is keyed at frame 5 on the seed path only, and the world positions below are asked
    // for at that same frame.
    app->SetObjSeedTrans(obj, 5, pose, kKeySet, kPathCornerAll);
    for (int far : {0, 1}) {
        TkInt m = app->NewTracker(obj);
        app->SetTrackerIsSeed(m, 1);
        app->SetTrackerWantFar(m, far);
        const Vector world(1, 2, 3);
        app->SetSeedWorldPos(m, 5, world);
        Vector back;
        ASSERT_EQ(app->GetSeedWorldPos(m, 5, back), 1);
        EXPECT_NEAR(Length(back - world), 0, 1e-9) << far;
        Vector local = app->GetTrackerSeedPos(m);
        // A normal tracker's local position is the world point through the inverse pose. For a far
        // one only the object's position is subtracted, without rotation: (1, 2, 3) less (10, -4,
        // 2) is (-9, 6, 1).
        Vector want = far ? world - app->GetObjTransPos(obj, 5, kPathSolvedOrSeed)
                          : world * app->GetObjTrans(obj, 5).Inv();
        EXPECT_NEAR(Length(local - want), 0, 1e-9) << far;
        EXPECT_GT(Length(local - world), 1.0) << far;  // the pose is not the identity
        // Two different flags decide about far: the seed goes by the wanted one, set above, and
        // the solved position by the one the solve got. Both have to agree here for the same local
        // point to lead back to the same world point.
        app->SetTrackerSolvePos(m, local, 1);
        app->SetTrackerGotFar(m, far);
        ASSERT_EQ(app->GetPointWorldPos(m, 5, back), 1);
        EXPECT_NEAR(Length(back - world), 0, 1e-9) << far;
    }
}

// Locking this way also repairs the record: it fills in a missing search size, makes the stored
// history agree with the enables and makes the tracker golden. A search default counts as missing
// only when both components are 0, so (0.03, 0) is left as it is.
TEST_F(TrackerRecordTest, FancyLockingRepairsAndMakesGolden) {
    struct Case {
        PoinT searchDefault, want;
    };
    for (Case c : {Case{PoinT(0, 0), PoinT(0.015, 0.02)}, Case{PoinT(0.03, 0), PoinT(0.03, 0)}}) {
        TkInt t = TrackedTracker(5, 25);
        // The three keys leave the tracker on from frame 10 to 19. Frames 9 and 20 are the nearest
        // ones outside, and their stored status must lose the enabled and valid bits.
        app->SetTrackerEnable(t, 0, 0);
        app->SetTrackerEnable(t, 10, 1);
        app->SetTrackerEnable(t, 20, 0);
        app->SetTrackerBlipAndFrame(t, 3, 7);
        app->SetTrackerSearchDefault(t, c.searchDefault);
        app->SetTrackerDoneFancily(t, 1);
        EXPECT_EQ(app->GetTrackerDone(t), 1);
        EXPECT_EQ(app->TrackerIsGolden(t), 1);
        EXPECT_EQ(app->GetTrackerSearchDefault(t), c.want);
        // Locked: what was stored is what is read, and it agrees with the enables.
        EXPECT_EQ(app->GetTrackerOutcome(t, 9), TrackProcessed);
        EXPECT_EQ(app->GetTrackerOutcome(t, 10), TrackProcessed | TrackEnabled | TrackValid);
        EXPECT_EQ(app->GetTrackerOutcome(t, 20), TrackProcessed);
        // The blip is written again so that the unlocking call is also checked for leaving a
        // golden tracker.
        app->SetTrackerBlipAndFrame(t, 3, 7);
        app->SetTrackerDoneFancily(t, 0);
        EXPECT_EQ(app->GetTrackerDone(t), 0);
        EXPECT_EQ(app->TrackerIsGolden(t), 1);
    }
}

TEST_F(TrackerRecordTest, PolarityWordsBetweenPanelAndStore) {
    struct Case {
        int flags, mode, fromUI;
    };
    // Mode 1 keeps 0x1 and 0x10 and moves 0x2 to 0x4, 0x4 to 0x20, 0x20 to 0x40 and 0x40 to 0x2.
    // When both bits of a pair are set the lower one wins, so 0x22 becomes 0x4. From 0x1F7 the
    // result is 0x11, 0x4 and 0x20, with 0x80 and 0x100 dropped, whereas mode 0 passes the word
    // through whole.
    for (Case c : {Case{0x22, 1, 0x4}, Case{0x2, 1, 0x4}, Case{0x20, 1, 0x40}, Case{0x4, 1, 0x20},
                   Case{0x40, 1, 0x2}, Case{0x11, 1, 0x11}, Case{0x1F7, 1, 0x11 | 0x4 | 0x20},
                   Case{0x2, 2, 0x4}, Case{0x40, 2, 0x20}, Case{0x1F7, 0, 0x1F7}}) {
        EXPECT_EQ(SwizzlePolarityFromUI(c.flags, c.mode), c.fromUI)
            << std::hex << c.flags << " mode " << c.mode;
    }
    for (int mode : {0, 1, 2})
        for (int w = 0; w < 0x80; w++) {
            // Words with both bits of a pair, or with 0x8, are left out, since the conversion may
            // drop bits from them and they could not come back. Of the rest, each of the three
            // pairs has no bit, the low one or the high one: 27 words in each mode.
            if ((w & 0x22) == 0x22 || (w & 0x44) == 0x44 || (w & 0x11) == 0x11 || (w & 0x88)) continue;
            EXPECT_EQ(SwizzlePolarityToUI(SwizzlePolarityFromUI(w, mode), mode), w) << w << " mode " << mode;
        }
}

// ---- Trackers from host point tracks ----

struct HostPoint {
    // One point as a host gives it: a position in image units, not yet scaled to the tracker's -1
    // to 1, and a weight, where a negative value asks for the track's default weight.
    int frame;
    float x, y;
    double weight;
};

// Makes a source that hands out the points once and then returns false. The position is held by a
// shared pointer, so copies of the callback go on from the same place and do not start over; a
// second import needs a new Source. The points are copied in, so a temporary list may be passed.
CorvexLib::TrackPointSource Source(const std::vector<HostPoint>& pts) {
    auto i = std::make_shared<size_t>(0);
    return [pts, i](CorvexLib::TrackPoint& p, double& w) {
        if (*i >= pts.size()) return false;
        const HostPoint& h = pts[(*i)++];
        p = CorvexLib::TrackPoint{h.frame, h.x, h.y};
        w = h.weight;
        return true;
    };
}

TEST_F(TrackerRecordTest, HostTrackKeepsEveryPositionAndItsSpans) {
    const std::vector<HostPoint> pts = {
        {5, 960, 540, 1.0}, {6, 980, 530, -1}, {7, 1000, 520, 0.5}, {20, 100, 1000, 2.0}, {21, 0, 0, -1}};
    CorvexLib::TrackDescription d;
    d.type = 1;
    d.name = "HostA";
    d.defaultWeight = 0.75;
    d.size = 0.04;
    d.aspect = 2.0;
    TkInt t = CorvexLib::createTrackerFromTrack(app, cam, d, Source(pts), 960, 540);
    EXPECT_EQ(Name(t), "HostA");
    EXPECT_EQ(app->GetTrackerType(t), 1);
    EXPECT_EQ(app->GetTrackerDone(t), 1);
    EXPECT_EQ(app->NTrackerKey(t), 5);
    for (const HostPoint& h : pts) {
        PoinT uv;
        double fom = 0;
        // Half the image size maps to 1 and the centre to 0: with 960 and 540, the point (960,
        // 540) becomes (0, 0) and (0, 0) becomes (-1, -1).
        const PoinT want(h.x / 960.0 - 1, h.y / 540.0 - 1);
        EXPECT_EQ(app->GetTrackerHistory(t, h.frame, uv, fom, 0), 15) << h.frame;
        EXPECT_NEAR(uv.x, want.x, 1e-6);
        EXPECT_NEAR(uv.y, want.y, 1e-6);
        EXPECT_FLOAT_EQ(static_cast<float>(fom), static_cast<float>(30000.0 / 65535.0));
        EXPECT_NEAR(app->GetTrackerKey(t, h.frame, 1).x, want.x, 1e-6);
        // Frames 6 and 21 carry weight -1 and so read the default 0.75. A weight above 1, such as
        // the 2.0 at frame 20, is kept as given.
        EXPECT_EQ(app->GetTrackerWeight(t, h.frame), h.weight < 0 ? 0.75 : h.weight) << h.frame;
    }
    // Every point turns the tracker on: a gap stays on, to the end of the shot.
    Tab<int> spans;
    app->GetTrackerNeutralList(t, 0, 99, spans);
    ASSERT_EQ(spans.Count(), 2);
    EXPECT_EQ(spans[0], 5);
    EXPECT_EQ(spans[1], 99);
    EXPECT_EQ(app->GetTrackerEnableKeyCount(t), 1);
    EXPECT_EQ(app->GetTrackerOutcome(t, 12), 0);  // locked: the stored status, none
    // Size and aspect are written as a single key at the first point's frame, 5, so frame 6 has no
    // key of its own and gives -1.
    EXPECT_NEAR(app->GetTrackerSize(t, 5), 0.04, 1e-12);
    EXPECT_NEAR(app->GetTrackerAspect(t, 5), 2.0, 1e-12);
    EXPECT_EQ(app->TrackerSizeKeyIdx(t, 5), 0);
    EXPECT_EQ(app->TrackerSizeKeyIdx(t, 6), -1);
}

TEST_F(TrackerRecordTest, HostTrackEdgeCases) {
    CorvexLib::TrackDescription d;
    d.type = 0;
    d.size = 0.5;
    // Pattern type: the description's size is not applied.
    TkInt u = CorvexLib::createTrackerFromTrack(app, cam, d, Source({{3, 10, 10, 1}}), 960, 540);
    // With no name in the description the tracker keeps the numbered name it was made with.
    EXPECT_EQ(Name(u), "Tracker1");
    EXPECT_EQ(app->TrackerSizeAnimated(u), 0);
    // The first and last frames of the shot are taken.
    TkInt ends =
        CorvexLib::createTrackerFromTrack(app, cam, d, Source({{0, 1, 1, 1}, {99, 2, 2, 1}}), 960, 540);
    EXPECT_EQ(app->NTrackerKey(ends), 2);
    // An empty source throws as soon as it is called. The exception reaches the caller, and the
    // scene must still read as before.
    const std::string before = Dump();
    EXPECT_THROW(CorvexLib::createTrackerFromTrack(app, cam, d, CorvexLib::TrackPointSource(), 960, 540),
                 std::bad_function_call);
    EXPECT_TRUE(Dump() == before);
}

// A refused track returns -1, says why in the log and leaves the scene as it
// was: no tracker, no keys, the next tracker's number unchanged.
TEST_F(TrackerRecordTest, HostTrackRefusedLeavesNothingBehind) {
    // Positions are floats and weights doubles, so each kind of bad value is needed in its own
    // type.
    const float nan = std::nanf(""), inf = HUGE_VALF;
    const double dnan = std::nan("");
    struct Case {
        const char* label;
        std::vector<HostPoint> pts;
        double defaultWeight, halfWidth, halfHeight;
        const char* why;
    };
    // Two valid points come before the bad one in the cases marked later, so those refusals happen
    // with part of the track already handed over.
    const std::vector<HostPoint> good = {{5, 960, 540, 1}, {6, 970, 530, -1}};
    auto after = [&](HostPoint bad) {
        std::vector<HostPoint> v = good;
        v.push_back(bad);
        return v;
    };
    // A default weight below 0 is refused although a point's weight may be negative: the point
    // falls back on the default, and the default has nothing to fall back on.
    const Case cases[] = {
        {"empty", {}, 1, 960, 540, "it has no points"},
        {"nan x first", {{5, nan, 540, 1}}, 1, 960, 540, "the point at frame 5 is not a finite position"},
        {"inf y later", after({7, 960, inf, 1}), 1, 960, 540,
         "the point at frame 7 is not a finite position"},
        {"frame -1", {{-1, 960, 540, 1}}, 1, 960, 540, "frame -1 is outside the shot (0 to 99)"},
        {"frame 100 later", after({100, 960, 540, 1}), 1, 960, 540,
         "frame 100 is outside the shot (0 to 99)"},
        // Would have grown the history list to two billion entries.
        {"huge frame", after({2147483646, 960, 540, 1}), 1, 960, 540,
         "frame 2147483646 is outside the shot (0 to 99)"},
        {"nan weight later", after({7, 960, 540, dnan}), 1, 960, 540, "the weight at frame 7 is not finite"},
        {"inf weight", {{5, 960, 540, HUGE_VAL}}, 1, 960, 540, "the weight at frame 5 is not finite"},
        {"zero half width", good, 1, 0, 540, "the half image size is not a positive number"},
        {"negative half height", good, 1, 960, -540, "the half image size is not a positive number"},
        {"nan half width", good, 1, dnan, 540, "the half image size is not a positive number"},
        {"infinite half height", good, 1, 960, HUGE_VAL, "the half image size is not a positive number"},
        {"negative default weight", good, -0.5, 960, 540, "the default weight is negative or not finite"},
        {"nan default weight", good, dnan, 960, 540, "the default weight is negative or not finite"},
    };
    CorvexLib::TrackDescription d;
    d.type = 1;
    d.name = "Host";
    ASSERT_EQ(CorvexLib::createTrackerFromTrack(app, cam, d, Source(good), 960, 540), 0);
    const std::string before = Dump();
    // The global log is replaced by a local one for the loop and must be put back before this
    // function ends. Only EXPECT checks stand in between; an ASSERT would return early and leave
    // the global pointing at a log that no longer exists.
    RecordingLog log;
    Loggia* saved = loggia;
    loggia = &log;
    for (const Case& c : cases) {
        // Cleared for each case, so the comparison below demands exactly one message, the one for
        // this refusal.
        log.shown.clear();
        d.defaultWeight = c.defaultWeight;
        EXPECT_EQ(CorvexLib::createTrackerFromTrack(app, cam, d, Source(c.pts), c.halfWidth, c.halfHeight),
                  -1)
            << c.label;
        EXPECT_TRUE(Dump() == before) << c.label;
        EXPECT_EQ(log.shown,
                  std::vector<std::string>{std::string("Host track \"Host\" not imported: ") + c.why})
            << c.label;
    }
    loggia = saved;
    d.defaultWeight = 1;
    d.name = "";
    // The first import used up number 1 although it had a name of its own. Tracker2 here shows
    // that none of the 14 refused tracks kept a number; otherwise the count would have moved
    // further.
    EXPECT_EQ(Name(CorvexLib::createTrackerFromTrack(app, cam, d, Source(good), 960, 540)), "Tracker2");
}

// A write that does not hold (here: the host locks the tracker under
// construction from inside its source) and a source that throws both take
// the half-built tracker away.
TEST_F(TrackerRecordTest, HostTrackFailedWriteOrThrowingSourceRemovesTheTracker) {
    CorvexLib::TrackDescription d;
    d.name = "Host";
    ASSERT_EQ(CorvexLib::createTrackerFromTrack(app, cam, d, Source({{1, 10, 10, 1}}), 960, 540), 0);
    const std::string before = Dump();
    int calls = 0;
    // On its second call the source locks the last tracker, the one being built. Later key and
    // history writes are then ignored without an error, so the import has to find out for itself
    // that they did not hold. The frame numbers are the call counts 1, 2 and 3.
    auto locking = [&](CorvexLib::TrackPoint& p, double& w) {
        if (++calls == 2) app->SetTrackerDone(app->TNTracker() - 1, 1);
        p = CorvexLib::TrackPoint{calls, 100, 100};
        w = 1;
        return calls <= 3;
    };
    EXPECT_EQ(CorvexLib::createTrackerFromTrack(app, cam, d, locking, 960, 540), -1);
    EXPECT_TRUE(Dump() == before);
    calls = 0;
    // This source never reports an end; the exception on the third call stops it, after two good
    // points. The caller must receive that same exception, and the tracker begun for it must be
    // gone.
    auto throwing = [&](CorvexLib::TrackPoint& p, double& w) {
        if (++calls == 3) throw std::runtime_error("host gave up");
        p = CorvexLib::TrackPoint{calls, 100, 100};
        w = 1;
        return true;
    };
    EXPECT_THROW(CorvexLib::createTrackerFromTrack(app, cam, d, throwing, 960, 540), std::runtime_error);
    EXPECT_TRUE(Dump() == before);
    // The tracker imported at the start is the one that remains.
    EXPECT_EQ(app->TNTracker(), 1);
}

}  // namespace
