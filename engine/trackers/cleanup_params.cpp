/*
 * Copies the clean-up settings record to and from the preferences and the scene attributes, with
 * nothing converted on the way. Each store is a run of seven consecutive ids in field order, so a
 * save and its matching load must keep the same offsets and number types. Loading takes the values
 * as they stand, without range checks.
 */
#include "engine/trackers/cleanup_params.h"

#include "engine/prefs/prefs.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/scene.h"

namespace {

constexpr int kPrefFirst = 277;  // 277-283, in the record's order

}  // namespace

// Assigning a fresh record keeps the member initialisers the one source of the factory values.
void CleanupParams::Reset() { *this = CleanupParams(); }

void CleanupParams::SaveToPrefs() const {
    if (!prefs) return;
    // Preference changes are no undo steps of any document.
    UndoSuspender hold(prefs);
    // The setter follows the field's type: offset 3, for example, is preference 280 and holds the
    // whole number minFrames.
    prefs->SetD(threshold, kPrefFirst);
    prefs->SetD(badFraction, kPrefFirst + 1);
    prefs->SetD(errorLimit, kPrefFirst + 2);
    prefs->SetI(minFrames, kPrefFirst + 3);
    prefs->SetD(farShift, kPrefFirst + 4);
    prefs->SetI(fixes, kPrefFirst + 5);
    prefs->SetI(showing, kPrefFirst + 6);
}

void CleanupParams::LoadFromPrefs() {
    threshold = PrefD(kPrefFirst);
    badFraction = PrefD(kPrefFirst + 1);
    errorLimit = PrefD(kPrefFirst + 2);
    minFrames = PrefI(kPrefFirst + 3);
    farShift = PrefD(kPrefFirst + 4);
    fixes = PrefI(kPrefFirst + 5);
    showing = PrefI(kPrefFirst + 6);
}

void CleanupParams::SaveToScene(CvxI* app) const {
    app->SetD(threshold, kClassScene, kScnCleanup);
    app->SetD(badFraction, kClassScene, kScnCleanup + 1);
    app->SetD(errorLimit, kClassScene, kScnCleanup + 2);
    app->SetI(minFrames, kClassScene, kScnCleanup + 3);
    app->SetD(farShift, kClassScene, kScnCleanup + 4);
    app->SetI(fixes, kClassScene, kScnCleanup + 5);
    app->SetI(showing, kClassScene, kScnCleanup + 6);
    app->SetI(1, kClassScene, kScnCleanupPresent);
}

// Does not look at kScnCleanupPresent; a caller that needs to know whether the scene holds
// settings must test it first.
void CleanupParams::LoadFromScene(CvxI* app) {
    threshold = app->GetD(kClassScene, kScnCleanup);
    badFraction = app->GetD(kClassScene, kScnCleanup + 1);
    errorLimit = app->GetD(kClassScene, kScnCleanup + 2);
    minFrames = app->GetI(kClassScene, kScnCleanup + 3);
    farShift = app->GetD(kClassScene, kScnCleanup + 4);
    fixes = app->GetI(kClassScene, kScnCleanup + 5);
    showing = app->GetI(kClassScene, kScnCleanup + 6);
}
