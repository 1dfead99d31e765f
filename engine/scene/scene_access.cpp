/*
 * Reads and writes the scene settings as numbered attributes of class 0 in the store behind App().
 * Simple settings get their accessor pairs from two macros, while view sizes, direction,
 * information text and time stamps add rules of their own. A view size of 0 is resolved on each
 * read, so a getter can return a value that is not in the record. The reset, load and save methods
 * copy groups of settings from constants or preferences and back, relying on runs of consecutive
 * numbers on both sides.
 */
#include "engine/scene/scene_access.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Some attributes are reached by offset: kPerspNear + 7 is 21 and kPerspBigPoint follows at 22, so
// LoadPerspFromPrefs fills all nine in one loop. Renumbering a member of such a run breaks that
// arithmetic.
enum : int {
    kTrackOnlySel = 1,
    kExportName = 8,
    kExportType = 9,
    kWantConstraints = 11,
    kEditMesh = 12,
    kPerspNear = 14,  // 14-21 the automatic sizes, near to orbit distance
    kPerspBigPoint = 22,
    kSpinalWeight = 23,
    kSpinalDragTime = 24,
    kSpinalDoneTime = 25,
    kSpinalUpdAll = 26,
    kHoldMode = 27,
    kHoldAffectAll = 28,
    kHoldEveryEdge = 29,
    kHoldMinLength = 30,
    kHoldFarOverlap = 31,
    kHoldCombineFar = 32,
    kHoldFraction = 33,
    kSceneInfo = 35,
    kCreated = 36,
    kModified = 37,
    kFineTune = 54,  // 54, 55 ints, 56-59 doubles
    kInterOcular = 60,
    kVergence = 61,
    kTextureAfterSolve = 62,
    kSceneId = 71,
    kNextNote = 80,
    kAmbient = 81,
    kArbDir = 82,
    kArbEffortReg = 83,
    kArbSlope = 84,
    kArbEffortFine = 85,
    kDeDupeMode = 96,
    kCreatorId = 99,
    kWriterId = 100,
    kShadowColor = 101,
    kPerspSmallPoint = 108,
};

// Preference numbers are a separate series from the attributes, even where both run from 54 to 59.
// The absolute and relative sizes follow the order of attributes 14 to 21, so one index i serves
// all three.
enum : int {
    kPrefAbsSizes = 34,  // 34-41 the eight sizes, 42 big point size
    kPrefBigPoint = 42,
    kPrefFineTune = 54,  // 54-59
    kPrefInterOcular = 68,
    kPrefVergence = 69,
    kPrefRelSizes = 397,  // 397-404
    kPrefSmallPoint = 491,
};

constexpr int kPerspSizes = 8;

}  // namespace

// The value passes straight between caller and store. attr may be an expression such as kFineTune
// + 1.
#define SCENE_INT(get, set, attr)                                          \
    int SceneAccess::get() const { return App().GetI(kClassScene, attr); } \
    void SceneAccess::set(int v) { App().SetI(v, kClassScene, attr); }
#define SCENE_DBL(get, set, attr)                                             \
    double SceneAccess::get() const { return App().GetD(kClassScene, attr); } \
    void SceneAccess::set(double v) { App().SetD(v, kClassScene, attr); }

SCENE_INT(GetTrackOnlySel, SetTrackOnlySel, kTrackOnlySel)
SCENE_INT(GetWantConstraints, SetWantConstraints, kWantConstraints)
SCENE_DBL(GetPerspInterOcular, SetPerspInterOcular, kInterOcular)
SCENE_DBL(GetPerspVergenceDistance, SetPerspVergenceDistance, kVergence)
SCENE_DBL(GetSpinalWeight, SetSpinalWeight, kSpinalWeight)
SCENE_DBL(GetSpinalDragTime, SetSpinalDragTime, kSpinalDragTime)
SCENE_DBL(GetSpinalDoneTime, SetSpinalDoneTime, kSpinalDoneTime)
SCENE_INT(GetSpinalUpdAll, SetSpinalUpdAll, kSpinalUpdAll)
SCENE_INT(GetHoldToolMode, SetHoldToolMode, kHoldMode)
SCENE_INT(GetHoldToolAffectAll, SetHoldToolAffectAll, kHoldAffectAll)
SCENE_INT(GetHoldToolEveryEdge, SetHoldToolEveryEdge, kHoldEveryEdge)
SCENE_INT(GetHoldToolMinLength, SetHoldToolMinLength, kHoldMinLength)
SCENE_INT(GetHoldToolFarOverlap, SetHoldToolFarOverlap, kHoldFarOverlap)
SCENE_INT(GetHoldToolCombineFar, SetHoldToolCombineFar, kHoldCombineFar)
SCENE_DBL(GetHoldToolFraction, SetHoldToolFraction, kHoldFraction)
SCENE_INT(GetFineTuneAuto, SetFineTuneAuto, kFineTune)
SCENE_INT(GetFineTuneSpacing, SetFineTuneSpacing, kFineTune + 1)
SCENE_DBL(GetFineTuneTrackerSize, SetFineTuneTrackerSize, kFineTune + 2)
SCENE_DBL(GetFineTuneTrackerAspect, SetFineTuneTrackerAspect, kFineTune + 3)
SCENE_DBL(GetFineTuneTrackerUSearch, SetFineTuneTrackerUSearch, kFineTune + 4)
SCENE_DBL(GetFineTuneTrackerVSearch, SetFineTuneTrackerVSearch, kFineTune + 5)
SCENE_INT(GetRunTextureAfterSolve, SetRunTextureAfterSolve, kTextureAfterSolve)
SCENE_INT(GetNextNoteNumber, SetNextNoteNumber, kNextNote)
SCENE_INT(GetSceneAmbient, SetSceneAmbient, kAmbient)
SCENE_INT(GetSceneArbEffortReg, SetSceneArbEffortReg, kArbEffortReg)
SCENE_INT(GetSceneArbEffortFine, SetSceneArbEffortFine, kArbEffortFine)
SCENE_DBL(GetSceneArbSlope, SetSceneArbSlope, kArbSlope)
SCENE_INT(GetSceneMeshDeDupeMode, SetSceneMeshDeDupeMode, kDeDupeMode)
SCENE_INT(GetSceneShadowColor, SetSceneShadowColor, kShadowColor)

#undef SCENE_INT
#undef SCENE_DBL

void SceneAccess::GetExportFileName(RString& out) const { App().GetRS(out, kClassScene, kExportName); }
int SceneAccess::GetExportFileName(char* buf, int size) const {
    return App().GetS(buf, size, kClassScene, kExportName);
}
// Null is stored as an empty string, so it clears the name.
void SceneAccess::SetExportFileName(const char* v) { App().SetS(v ? v : "", kClassScene, kExportName); }
void SceneAccess::GetExportFileType(RString& out) const { App().GetRS(out, kClassScene, kExportType); }
int SceneAccess::GetExportFileType(char* buf, int size) const {
    return App().GetS(buf, size, kClassScene, kExportType);
}
void SceneAccess::SetExportFileType(const char* v) { App().SetS(v ? v : "", kClassScene, kExportType); }

Mint SceneAccess::GetEditMesh() const { return App().GetI(kClassScene, kEditMesh); }
// The handle goes through the integer accessors and is kept as a plain number; whether such a mesh
// exists is not checked here.
void SceneAccess::SetEditMesh(Mint m) { App().SetI(m, kClassScene, kEditMesh); }

// ---- Perspective view sizes ----

namespace {

// Size i (0 near .. 7 orbit distance): the stored value, or the relative
// preference times scale when 0 is stored. A stored NaN is answered as is.
// The preference is stored as given, so it is held to its range of 0 to 100
// here (one of no number is its factory value): a negative near distance let
// the hierarchy tracker see meshes behind the camera.
double PerspSize(const CvxI& app, int i, double scale) {
    double v = app.GetD(kClassScene, kPerspNear + i);
    if (v != 0) return v;
    // With 0 stored, a preference of 250 is held to 100, and a scale of 0.5 then gives 50.
    return PrefDWithin(kPrefRelSizes + i, 0, 100) * scale;
}

}  // namespace

// The index is the offset from kPerspNear and must agree with the matching setter: tracker size is
// 2 here and kPerspNear + 2 there.
double SceneAccess::GetPerspNear(double scale) const { return PerspSize(App(), 0, scale); }
double SceneAccess::GetPerspFar(double scale) const { return PerspSize(App(), 1, scale); }
double SceneAccess::GetPerspTrackerSize(double scale) const { return PerspSize(App(), 2, scale); }
double SceneAccess::GetPerspKeyMark(double scale) const { return PerspSize(App(), 3, scale); }
double SceneAccess::GetPerspCamSize(double scale) const { return PerspSize(App(), 4, scale); }
double SceneAccess::GetPerspObjSize(double scale) const { return PerspSize(App(), 5, scale); }
double SceneAccess::GetPerspLiteSize(double scale) const { return PerspSize(App(), 6, scale); }
double SceneAccess::GetPerspOrbitDist(double scale) const { return PerspSize(App(), 7, scale); }
// Values are stored unscaled. Storing 0 makes a size automatic again, whereas writing back a
// non-zero getter result freezes an automatic size at its present amount.
void SceneAccess::SetPerspNear(double v) { App().SetD(v, kClassScene, kPerspNear); }
void SceneAccess::SetPerspFar(double v) { App().SetD(v, kClassScene, kPerspNear + 1); }
void SceneAccess::SetPerspTrackerSize(double v) { App().SetD(v, kClassScene, kPerspNear + 2); }
void SceneAccess::SetPerspKeyMark(double v) { App().SetD(v, kClassScene, kPerspNear + 3); }
void SceneAccess::SetPerspCamSize(double v) { App().SetD(v, kClassScene, kPerspNear + 4); }
void SceneAccess::SetPerspObjSize(double v) { App().SetD(v, kClassScene, kPerspNear + 5); }
void SceneAccess::SetPerspLiteSize(double v) { App().SetD(v, kClassScene, kPerspNear + 6); }
void SceneAccess::SetPerspOrbitDist(double v) { App().SetD(v, kClassScene, kPerspNear + 7); }

// The 5.0 is supplied on reading and not stored; unlike the eight sizes, it depends on neither a
// preference nor a scale.
double SceneAccess::GetPerspBigPointSize() const {
    double v = App().GetD(kClassScene, kPerspBigPoint);
    return v == 0 ? 5.0 : v;
}
void SceneAccess::SetPerspBigPointSize(double v) { App().SetD(v, kClassScene, kPerspBigPoint); }

double SceneAccess::GetPerspSmallPointSize() const {
    double v = App().GetD(kClassScene, kPerspSmallPoint);
    return v == 0 ? 1.0 : v;
}
void SceneAccess::SetPerspSmallPointSize(double v) { App().SetD(v, kClassScene, kPerspSmallPoint); }

// The eight sizes become automatic and follow the relative preferences from then on. The two point
// sizes are copied from preferences once, while 0.2 and 10 are constants that ignore preferences
// 68 and 69.
void SceneAccess::ResetPerspSizes() {
    CvxI& app = App();
    for (int i = 0; i < kPerspSizes; i++) app.SetD(0.0, kClassScene, kPerspNear + i);
    SetPerspBigPointSize(PrefD(kPrefBigPoint));
    SetPerspSmallPointSize(PrefD(kPrefSmallPoint));
    SetPerspInterOcular(0.2);
    SetPerspVergenceDistance(10);
}

void SceneAccess::LoadPerspFromPrefs(int bits) {
    CvxI& app = App();
    // The bits are independent, so 7 loads everything. The loop bound is 42 - 34 = 8 inclusive,
    // which makes nine values, the last being attribute 22 from preference 42. A preference of 0
    // leaves its size automatic.
    if (bits & 1)
        for (int i = 0; i <= int(kPrefBigPoint) - int(kPrefAbsSizes); i++)
            app.SetD(PrefD(kPrefAbsSizes + i), kClassScene, kPerspNear + i);
    if (bits & 2) {
        SetPerspInterOcular(PrefD(kPrefInterOcular));
        SetPerspVergenceDistance(PrefD(kPrefVergence));
    }
    if (bits & 4) SetPerspSmallPointSize(PrefD(kPrefSmallPoint));
}

void SceneAccess::SavePerspToPrefs() {
    // Scale 0.0 turns an automatic size into 0 whatever its relative preference, so it is saved as
    // automatic and LoadPerspFromPrefs restores it as such.
    for (int i = 0; i < kPerspSizes; i++) SetPrefD(kPrefAbsSizes + i, PerspSize(App(), i, 0.0));
    // The getter has already replaced a stored 0, so the preference receives 5 instead.
    SetPrefD(kPrefBigPoint, GetPerspBigPointSize());
    SetPrefD(kPrefSmallPoint, GetPerspSmallPointSize());
    SetPrefD(kPrefInterOcular, GetPerspInterOcular());
    SetPrefD(kPrefVergence, GetPerspVergenceDistance());
}

// ---- Fine tune and the hold tool ----

void SceneAccess::ResetFineTune() {
    // The first two offsets are ints and the other four doubles. SetFineTunePrefs uses the same
    // offsets and types, so the two methods must change together.
    SetFineTuneAuto(PrefI(kPrefFineTune));
    SetFineTuneSpacing(PrefI(kPrefFineTune + 1));
    SetFineTuneTrackerSize(PrefD(kPrefFineTune + 2));
    SetFineTuneTrackerAspect(PrefD(kPrefFineTune + 3));
    SetFineTuneTrackerUSearch(PrefD(kPrefFineTune + 4));
    SetFineTuneTrackerVSearch(PrefD(kPrefFineTune + 5));
}

void SceneAccess::SetFineTunePrefs() {
    SetPrefI(kPrefFineTune, GetFineTuneAuto());
    SetPrefI(kPrefFineTune + 1, GetFineTuneSpacing());
    SetPrefD(kPrefFineTune + 2, GetFineTuneTrackerSize());
    SetPrefD(kPrefFineTune + 3, GetFineTuneTrackerAspect());
    SetPrefD(kPrefFineTune + 4, GetFineTuneTrackerUSearch());
    SetPrefD(kPrefFineTune + 5, GetFineTuneTrackerVSearch());
}

void SceneAccess::ResetHoldTool() {
    // These are constants, so unlike the fine-tune reset the result does not depend on the
    // preferences.
    SetHoldToolMode(2);
    SetHoldToolAffectAll(1);
    SetHoldToolEveryEdge(1);
    SetHoldToolMinLength(6);
    SetHoldToolFarOverlap(3);
    SetHoldToolCombineFar(0);
    SetHoldToolFraction(0.3);
}

// ---- Hierarchy direction ----

int SceneAccess::GetSceneArbDir() const { return App().GetI(kClassScene, kArbDir); }

void SceneAccess::SetSceneArbDir(int dir) {
    CvxI& app = App();
    // Setting the current direction again stops here, so the objects do not go through
    // ChangeArbDir a second time.
    if (dir == GetSceneArbDir()) return;
    // Stored before the loop, so code that asks the scene for its direction while an object is
    // being changed gets the new one.
    app.SetI(dir, kClassScene, kArbDir);
    int n = app.GetCount(kClassObject);
    for (Pint o = 0; o < n; o++) app.ChangeArbDir(o, dir);
}

// ---- Information, times and ids ----

void SceneAccess::GetSceneInfo(RString& out) const {
    RString stored;
    App().GetRS(stored, kClassScene, kSceneInfo);
    // The marker's 23 characters are dropped by length without being compared, so the stored text
    // has to begin with the marker, as SetSceneInfo arranges.
    out.Substr(stored, int(std::strlen(kSceneInfoMarker)), -1);
}

void SceneAccess::SetSceneInfo(const char* text) {
    RString v = kSceneInfoMarker;
    v += text;
    App().SetS(v, kClassScene, kSceneInfo);
}

void SceneAccess::GetSceneTimes(RString& created, RString& modified) const {
    App().GetRS(created, kClassScene, kCreated);
    App().GetRS(modified, kClassScene, kModified);
}

void SceneAccess::SetSceneTime(int created) {
    // One reading of the clock serves both halves, so the local and GMT parts name the same
    // moment.
    time_t now = time(nullptr);
    struct tm local, utc;
    // The _r forms fill the structs given to them instead of shared static storage, so the second
    // call leaves the first result intact.
    localtime_r(&now, &local);
    gmtime_r(&now, &utc);
    char a[64], b[80];
    // With a four-digit year this part takes 19 characters and the next one 25, so the stamp has
    // 44 and both buffers have room to spare.
    strftime(a, sizeof a, "%Y-%m-%dT%H:%M:%S", &local);
    strftime(b, sizeof b, " (%Y-%m-%dT%H:%M:%SGMT)", &utc);
    RString stamp = a;
    stamp += b;
    App().SetS(stamp, kClassScene, created ? kCreated : kModified);
}

// The class has no setter for these three ids; it only reads them.
RUID SceneAccess::GetSceneID() const { return App().GetRUID(kClassScene, kSceneId); }
RUID SceneAccess::GetSceneCreatorID() const { return App().GetRUID(kClassScene, kCreatorId); }
RUID SceneAccess::GetSceneWriterID() const { return App().GetRUID(kClassScene, kWriterId); }
