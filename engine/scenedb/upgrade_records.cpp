// The open-time ladders of every record kind but the scene settings, in the
// order the open runs them.

#include <cmath>

#include "engine/hierarchy/init_obj_arb.h"
#include "engine/prefs/color_prefs.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/key_accessor.h"
#include "engine/scene/ruid.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/scene_upgrade.h"

void KeyedList(Scene& s, int c, int i, int attr, double a, double b, double cc, int frame, int type, bool oneKey);

namespace {

enum : int {
    kPrefMaxFramesPerPass = 28,
    kPrefProjScreen = 209,  // 209-211 ints, 212 double
    kPrefShadowLevel = 22,
    kPrefCrossHair = 257,  // 257, 258
    kPrefMaxPointsPerPass = 343,
    kPrefStartThres = 355,  // 355-357
    kPrefJiggle = 366,      // 366-370
    kPrefGlitchMode = 371,
    kPrefTripodJiggle = 385,
    kPrefNNSupv = 417,  // 417 text, 418-421 doubles
    kColorObject = 35,
    kColorExtra = 16,
    kDefaultTrackerColour = 8487555,  // 0x818283
};

// Walks the records of one class with the ladder's conventions: a test < N
// reads the record's attribute count afresh; each step that runs counts one.
struct Ladder {
    Scene& s;
    int c, i;
    int& changes;
    int n() const { return s.GetCount(c, i); }
    template <class F>
    void Step(bool run, F&& body, bool counted = true) {
        if (!run) return;
        body();
        if (counted) changes++;
    }
    void I(int a, int v) { s.SetI(v, c, i, a); }
    void D(int a, double v) { s.SetD(v, c, i, a); }
    void S(int a, const char* v) { s.SetS(v, c, i, a); }
    void Id(int a, RUID v) { s.SetRUID(v, c, i, a); }
    void Table(int a) { s.Sprout(c, i, a); }
    void IntList(int a, int32_t dflt) { s.SetList(kTypeInt, &dflt, sizeof dflt, c, i, a); }
    void Keyed(int a, double x, double y, double z, bool oneKey = false) {
        KeyedList(s, c, i, a, x, y, z, -1, 1, oneKey);
    }
    void OnOff(int a) { IntList(a, -1); }
};

}  // namespace

int CvxI::UpgradeRecords(double fileVersion) {
    const int version = FileVersionInt(fileVersion);
    int changes = 0;

    for (int j = 0; j < GetCount(kClassShot); j++) changes += UpgradeShot(j, fileVersion);

    // Objects.
    for (int j = 0; j < GetCount(kClassObject); j++) {
        Ladder l{*this, kClassObject, j, changes};
        l.Step(fileVersion < 2008, [&] {
            UpdateFOVKeys(j, 10);
            UpdateFOVKeys(j, 9);
        });
        if (fileVersion < 2011 && GetObjColor(j) == kColorObject) SetObjColor(j, ColorPref(kColorObject));
        l.Step(l.n() < 37, [&] { l.D(36, 1.0); });
        l.Step(l.n() < 41, [&] {
            l.I(38, -1);
            l.IntList(39, 0);
            for (int k = 0, m = GetCount(kClassObject, j, 14) / 2; k < m; k++) SetI(0, kClassObject, j, 39, k);
            l.D(40, 10.0);
        });
        l.Step(l.n() < 42 || GetType(kClassObject, j, 41, 0) != kTypeInt, [&] { l.IntList(41, 0); });
        const int c = l.n();
        l.Step(c < 49, [&] { ResetSoftWeights(j); });
        l.Step(c < 50, [&] { SetSolverNoFarConvert(j, 0); });
        l.Step(c < 51, [&] { SetObjIdentiWeight(j, 0.0); });
        l.Step(GetType(kClassObject, j, 50) != kTypeDouble, [&] {
            SetTree(nullptr, kClassObject, j, 50);
            SetObjIdentiWeight(j, 0.0);
        });
        l.Step(c < 52, [&] { SetObjOther(j, -1); });
        l.Step(l.n() < 54, [&] {
            KeyedList(*this, kClassObject, j, 52, 20.0, 0, 0, -1, 1, false);
            SetSoftLockWeight(7, j, 0, 0.0);
            KeyedList(*this, kClassObject, j, 53, 20.0, 0, 0, -1, 1, false);
            SetObjDistanceConstraint(j, 0, 20.0);
        });
        l.Step(l.n() < 57, [&] {
            ResetFiltering(j);
            for (int a : {6, 7})
                for (int k = 0, m = GetCount(kClassObject, j, a); k < m; k++) {
                    int32_t* word = static_cast<int32_t*>(GetQuickListPtr(kTypeXformKey, 104, kClassObject, j, a, k));
                    if (!word) continue;
                    char key[104];
                    Get(kTypeXformKey, key, sizeof key, kClassObject, j, a, k);
                    int32_t zero = 0;
                    std::memcpy(key + 100, &zero, 4);
                    Set(kTypeXformKey, key, sizeof key, kClassObject, j, a, k);
                }
        });
        l.Step(l.n() < 58, [&] { l.Table(57); });
        l.Step(l.n() < 59, [&] { l.Id(58, CreateNewRUID()); });
        l.Step(l.n() < 64, [&] {
            SetObjProjScnMode(j, PrefI(kPrefProjScreen));
            SetObjProjScnHGrid(j, PrefI(kPrefProjScreen + 1));
            SetObjProjScnVGrid(j, PrefI(kPrefProjScreen + 2));
            SetObjProjScnSDist(j, -PrefD(kPrefProjScreen + 3));
            SetObjProjScnTarget(j, 0);
        });
        l.Step(l.n() < 103, [&] { InitObjArb(*this, j, 1); });
        l.Step(GetType(kClassObject, j, 66) != kNodeList, [&] { l.OnOff(66); });
        const int arbTests[7] = {104, 105, 107, 108, 109, 113, 114};
        for (int k = 0; k < 7; k++) l.Step(l.n() < arbTests[k], [&] { InitObjArb(*this, j, 2 << k); });
        l.Step(l.n() < 115, [&] { l.I(114, 0); });
        l.Step(l.n() < 116, [&] { l.I(115, 1); });
        l.Step(l.n() < 117, [&] { l.I(116, 0); });
        l.Step(l.n() < 125, [&] { ResetLensDistortion(j, 0x7FFFFFFE); });
        l.Step(l.n() < 135, [&] {
            for (int k = 0; k < 3; k++) l.D(125 + k, PrefD(kPrefStartThres + k));
            l.I(128, PrefI(kPrefMaxPointsPerPass));
            l.I(129, PrefI(kPrefMaxFramesPerPass));
            for (int k = 0; k < 5; k++) l.D(130 + k, PrefD(kPrefJiggle + k));
        });
        l.Step(l.n() < 136, [&] { l.I(135, PrefI(kPrefGlitchMode)); });
        l.Step(l.n() < 137, [&] { l.D(136, PrefD(kPrefTripodJiggle)); });
        l.Step(l.n() < 138, [&] { InitObjArb(*this, j, 512); });
        l.Step(l.n() < 268, [&] {
            l.I(138, 1);
            char zero = 0;
            SetList(kTypeChar, &zero, 1, kClassObject, j, 139);
            SetTree(nullptr, kClassObject, j, 267);
        });
        l.Step(l.n() < 271, [&] {
            l.Keyed(268, 0, 0, 0);
            l.Keyed(270, 0, 0, 0);
            SetObjAnamorphDistanceMode(j, 0);
        });
        if (ResetObjAdvLensParms(j, 0)) changes++;
    }
    for (int j = 0; j < GetCount(kClassObject); j++) {
        const Pint parent = GetObjArbParent(j);
        if (parent >= 0 && GetObjIsCamera(parent)) {
            SetObjArbParent(j, -1);
            changes++;
        }
    }

    // Trackers.
    for (int j = 0; j < GetCount(kClassTracker); j++) {
        Ladder l{*this, kClassTracker, j, changes};
        l.Step(GetType(kClassTracker, j, 16) == kTypeInt, [&] {
            SetTree(nullptr, kClassTracker, j, 16);
            l.Id(16, CreateNewRUID());
        });
        l.Step(l.n() < 32, [&] {
            l.D(29, 1.0);
            l.I(30, 1);
            char zero[16] = {};
            SetList(19, zero, sizeof zero, kClassTracker, j, 31);
        });
        l.Step(l.n() < 33, [&] { l.I(32, kDefaultTrackerColour); });
        l.Step(l.n() < 34, [&] { l.I(33, 1); });
        l.Step(l.n() < 35, [&] { l.I(34, 0); });
        l.Step(l.n() < 36, [&] { l.I(35, GetI(kClassTracker, j, 22)); });
        l.Step(l.n() < 37, [&] {
            const double v = GetD(kClassTracker, j, 29);
            l.I(36, v < 0 ? 1 : 0);
            l.Keyed(29, 1.0, 0, 0);
            GenKey k = MakeGenKey(std::fabs(v), 0, 0, 0, 1);
            Set(kTypeGenKey, &k, sizeof k, kClassTracker, j, 29, 0);
        });
        l.Step(l.n() < 39, [&] {
            l.Keyed(37, 0, 0, 0, true);
            l.I(38, 0);
        });
        l.Step(l.n() < 40, [&] { l.I(39, kDefaultTrackerColour); });
        l.Step(l.n() < 41, [&] { l.Table(40); });
        l.Step(l.n() < 76, [&] {
            l.Keyed(74, PrefD(kPrefCrossHair), 0, 0);
            l.Keyed(75, 0, PrefD(kPrefCrossHair + 1), 0);
        });
        l.Step(l.n() < 79, [&] {
            for (int a : {76, 77, 78}) l.Keyed(a, 1.0, 0, 0);
        });
        l.Step(l.n() < 80, [&] { l.OnOff(79); });
        l.Step(l.n() < 85, [&] {
            l.S(80, PrefS(kPrefNNSupv));
            for (int k = 1; k <= 4; k++) l.D(80 + k, PrefD(kPrefNNSupv + k));
        });
    }

    // Meshes.
    for (int j = 0; j < GetCount(kClassMesh); j++) {
        Ladder l{*this, kClassMesh, j, changes};
        l.Step(l.n() < 26, [&] {
            l.S(24, "");
            l.S(25, "");
        });
        l.Step(l.n() < 27, [&] { l.D(26, 1.0); });
        l.Step(l.n() < 51, [&] { l.I(50, 0); });
        l.Step(l.n() < 53, [&] { l.Table(52); });
        l.Step(l.n() < 54, [&] { l.Id(53, CreateNewRUID()); });
        l.Step(l.n() < 68, [&] { l.I(67, 0); });
        l.Step(l.n() < 69, [&] { l.I(68, 1); });
        l.Step(l.n() < 74, [&] { l.D(73, PrefD(kPrefShadowLevel)); });
        l.Step(l.n() < 75, [&] { l.S(74, ""); });
        l.Step(l.n() < 76, [&] { l.I(75, 1); });
        l.Step(l.n() < 78, [&] { l.I(77, 0); });
    }

    // Lights.
    for (int j = 0; j < GetCount(kClassLight); j++) {
        Ladder l{*this, kClassLight, j, changes};
        l.Step(l.n() < 7, [&] { l.I(6, 0); });
        l.Step(l.n() < 8, [&] { l.Table(7); });
        l.Step(l.n() < 9, [&] { l.Id(8, CreateNewRUID()); });
        l.Step(l.n() < 10, [&] { SetLightColor(j, 0xFFFFFF); });
        l.Step(l.n() < 12, [&] {
            SetLightShow(j, 1);
            SetLightExportable(j, 1);
        });
        l.Step(l.n() < 16, [&] {
            for (int a : {12, 13, 14}) l.Keyed(a, 1.0, 0, 0);
            l.Id(15, 0);
        });
        l.Step(l.n() < 17, [&] { SetLightCastShadow(j, 1); });
    }

    // Extra points.
    for (int j = 0; j < GetCount(kClassExtra); j++) {
        Ladder l{*this, kClassExtra, j, changes};
        l.Step(l.n() < 3, [&] { l.Id(2, CreateNewRUID()); });
        l.Step(l.n() < 8, [&] {
            l.Table(3);
            l.I(4, ColorPref(kColorExtra));
            l.I(5, 1);
            l.I(6, 0);
            l.I(7, 1);
        });
    }

    // Roto splines.
    for (int j = 0; j < GetCount(kClassSpline); j++) {
        Ladder l{*this, kClassSpline, j, changes};
        l.Step(l.n() < 5, [&] { l.I(4, 1); });
        l.Step(l.n() < 6, [&] {
            RString name;
            name.SPrintf("Spline%d", j + 1);
            l.S(3, name);
            l.I(4, 1);
            l.OnOff(5);
            int32_t on = int32_t(0x80000000u);
            Set(kTypeInt, &on, sizeof on, kClassSpline, j, 5, 0);
        });
        l.Step(l.n() < 7, [&] { l.Table(6); });
        l.Step(l.n() < 8, [&] { l.Id(7, CreateNewRUID()); });
        l.Step(l.n() < 10, [&] {
            l.I(8, 0);
            l.I(9, kDefaultTrackerColour);
        });
        l.Step(l.n() < 11, [&] {
            l.IntList(10, 0);
            for (int k = 0, m = GetCount(kClassSpline, j, 0); k < m; k++) SetI(0, kClassSpline, j, 10, k);
        });
        l.Step(l.n() < 13, [&] {
            l.I(11, 0);
            l.I(12, 0);
        });
    }

    for (int p = 0; p < GetCount(kClassPrepSet); p++) changes += UpgradePrepSet(p, version);

    // Flexes.
    for (int j = 0; j < GetCount(kClassFlex); j++) {
        Ladder l{*this, kClassFlex, j, changes};
        l.Step(l.n() < 14, [&] { l.D(13, 0.0); });
        l.Step(l.n() < 16, [&] {
            l.I(14, 1);
            l.I(15, 1);
        });
        l.Step(l.n() < 17, [&] { l.Id(16, CreateNewRUID()); });
        l.Step(l.n() < 20, [&] {
            l.I(17, kDefaultTrackerColour);
            l.I(18, 1);
            l.I(19, 0);
        });
    }

    // Curves.
    for (int j = 0; j < GetCount(kClassCurve); j++) {
        Ladder l{*this, kClassCurve, j, changes};
        l.Step(l.n() < 6, [&] {
            l.D(5, 3.0);
            l.I(6, 5);
            l.D(7, 1.0);
            l.D(8, 0.25);
        });
        l.Step(l.n() < 17, [&] { l.Id(16, CreateNewRUID()); });
    }

    // Phases: missing tables by their type.
    for (int j = 0; j < GetCount(kClassPhase); j++) {
        Ladder l{*this, kClassPhase, j, changes};
        l.Step(GetType(kClassPhase, j, 12) != kNodeTable, [&] { l.Table(12); });
        l.Step(GetType(kClassPhase, j, 77) != kNodeTable, [&] {
            for (int a = 71; a <= 77; a++) l.Table(a);
        });
        l.Step(GetType(kClassPhase, j, 107) != kNodeTable, [&] { l.Table(107); });
        l.Step(GetType(kClassPhase, j, 78) != kNodeTable, [&] { l.Table(78); });
    }

    // Notes.
    for (int j = 0; j < GetCount(kClassNote); j++) {
        Ladder l{*this, kClassNote, j, changes};
        l.Step(l.n() < 54, [&] { l.I(53, 0); });
    }
    return changes;
}
