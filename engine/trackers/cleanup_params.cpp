#include "engine/trackers/cleanup_params.h"

#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kPrefFirst = 277;  // 277-283, in the record's order
constexpr int kSceneFirst = 86;  // 86-92, in the record's order
constexpr int kScenePresent = 93;

}  // namespace

void CleanupParams::LoadFromPrefs() {
    badFrameThres = PrefD(kPrefFirst);
    badShare = PrefD(kPrefFirst + 1);
    totalErrThres = PrefD(kPrefFirst + 2);
    minFrames = PrefI(kPrefFirst + 3);
    minShift = PrefD(kPrefFirst + 4);
    itemsFixed = PrefI(kPrefFirst + 5);
    itemsShown = PrefI(kPrefFirst + 6);
}

void CleanupParams::SaveToScene(CvxI* app) const {
    app->SetD(badFrameThres, kClassScene, kSceneFirst);
    app->SetD(badShare, kClassScene, kSceneFirst + 1);
    app->SetD(totalErrThres, kClassScene, kSceneFirst + 2);
    app->SetI(minFrames, kClassScene, kSceneFirst + 3);
    app->SetD(minShift, kClassScene, kSceneFirst + 4);
    app->SetI(itemsFixed, kClassScene, kSceneFirst + 5);
    app->SetI(itemsShown, kClassScene, kSceneFirst + 6);
    app->SetI(1, kClassScene, kScenePresent);
}
