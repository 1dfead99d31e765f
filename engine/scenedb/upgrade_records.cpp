// The open-time ladders of every record kind but the scene settings, in the
// order the open runs them.

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/hierarchy/init_obj_arb.h"
#include "engine/mesh/mesh_records.h"
#include "engine/mesh/mesh_texture.h"
#include "engine/prefs/color_prefs.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/bin_accessor.h"
#include "engine/scene/display_axes.h"
#include "engine/scene/key_accessor.h"
#include "engine/scene/object_paths.h"
#include "engine/scene/ruid.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/scene_upgrade.h"
#include "engine/trackers/tracker_record.h"

// Gives attribute attr a keyed list built from the values a, b and cc. The calls below pass -1 for
// frame and 1 for type, and only tracker attribute 37 asks for oneKey.
void KeyedList(Scene& s, int c, int i, int attr, double a, double b, double cc, int frame, int type,
               bool oneKey);

namespace {

// Preference numbers and colour indexes that supply values for new attributes. Of a group only the
// first number is named and the code adds an offset: kPrefJiggle + 4 is 370, the last of its five.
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
    // Refers to the caller's running total, so the ladders of different records add to one count.
    int& changes;
    // Read again at each call: a step that writes attribute 40 lifts the count to 41, and the test
    // for 42 then sees 41. The count tests must therefore stay in rising order, because a high
    // attribute written early would make the lower steps look done. The highest attribute a step
    // writes mostly sits one below its limit.
    int n() const { return s.GetCount(c, i); }
    template <class F>
    void Step(bool run, F&& body, bool counted = true) {
        // run was worked out before the call, so the body cannot alter its own test. A step with
        // counted false still writes but leaves the total alone.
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
    // The default element is -1, an int with every bit set.
    void OnOff(int a) { IntList(a, -1); }
};

// Old path key (store type 10): a transform, the key flag and the key-type word.
struct OldPathKey {
    // The doubles fill bytes 0 to 95, flag lies at 96 and type at 100. The object ladder relies on
    // that last offset when it clears the type word of raw keys.
    double xf[12];
    int32_t flag;
    int32_t type;
};
static_assert(sizeof(OldPathKey) == 104, "old path keys are 104-byte store elements");

// kDeg turns radians into degrees and kRad turns degrees into radians; the two are reciprocals.
constexpr double kDeg = 57.29577951308232;
constexpr double kRad = 0.017453292519943295;

HexKey ZeroPathKey() {
    HexKey k;
    // Clearing the bytes first also settles any padding, since the key is handed to the store as
    // raw bytes.
    std::memset(&k, 0, sizeof k);
    k.type = xfkey_default_keytype;
    return k;
}

}  // namespace

// Old transform keys of object j (attributes 6 and 7) become position and
// angle keys, the angles kept continuous from key to key.
static void ConvertPathKeys(CvxI& app, Pint j) {
    // For attributes 6 and 7 in turn, the old keys are read out, the attribute is replaced by a
    // list of path keys, and each key is written back at its own index in the new form. The fixer
    // needs to know whether the object is a camera to pick the form of its position and angles.
    UIFixer fix(&app, app.GetObjIsCamera(j), 0);
    for (int a : {6, 7}) {
        // Old keys come only from a list of them: a count over other elements
        // (a byte list of millions from a few kilobytes of file) is not a
        // number of 104-byte keys to hold and 56-byte ones to write.
        const bool keys = app.GetType(kClassObject, j, a) == kNodeList &&
                          app.GetType(kClassObject, j, a, 0) == kTypeXformKey;
        const int n = keys ? app.GetCount(kClassObject, j, a) : 0;
        // All the keys are copied out first, because SetList below replaces the list they are in.
        std::vector<OldPathKey> old(static_cast<size_t>(n));
        for (int k = 0; k < n; k++)
            app.Get(kTypeXformKey, &old[size_t(k)], sizeof(OldPathKey), kClassObject, j, a, k);
        HexKey dflt = ZeroPathKey();
        app.SetList(kTypePathKey, &dflt, sizeof dflt, kClassObject, j, a);
        // Starts over for each attribute, so the angles of 7 are not fitted to the last key of 6.
        bool havePrev = false;
        Vector prev;
        for (int k = 0; k < n; k++) {
            const OldPathKey& o = old[size_t(k)];
            HexKey h;
            std::memset(&h, 0, sizeof h);
            h.flag = o.flag;
            h.type = o.type;
            // A key with flag 0 keeps zero values and does not become prev, so the next flagged
            // key is matched to the last flagged one before it.
            if (o.flag) {
                Transform t;
                std::memcpy(&t, o.xf, sizeof o.xf);
                Vector pos, ang;
                fix.ToUIForm(t, &pos, &ang);
                // Angles are conformed in degrees but stored in radians: pi/2 becomes 90 here and
                // goes back to about 1.5708 when it is put in h.v.
                Vector deg(ang.x * kDeg, ang.y * kDeg, ang.z * kDeg);
                if (havePrev) deg = ConformUIDegrees(fix.kind, deg, prev);
                prev = deg;
                havePrev = true;
                h.v[0] = pos.x;
                h.v[1] = pos.y;
                h.v[2] = pos.z;
                h.v[3] = deg.x * kRad;
                h.v[4] = deg.y * kRad;
                h.v[5] = deg.z * kRad;
                // A type word with bit 0x800 also gains the bits 0x3000, so 0x800 becomes 0x3800.
                // Other type words are carried over as they are.
                if (o.type & 0x800) h.type |= 0x3000;
            }
            app.Set(kTypePathKey, &h, sizeof h, kClassObject, j, a, k);
        }
    }
}

// Brings the records up to the current layout, one kind after another, and returns how many
// counted changes were made. Most steps are chosen by a record's attribute count or by the type of
// an attribute rather than by the file version, so a record that already has an attribute keeps
// it. The result is not a tally of all writes: the colour replacement, some tracker conversions
// and the steps marked uncounted leave it alone, so 0 does not prove that nothing was written.
int CvxI::UpgradeRecords(double fileVersion) {
    const int version = FileVersionInt(fileVersion);
    int changes = 0;
    bool relink = false;

    // Shots go first; the tracker ladder further down reads the aspect of a tracker's shot.
    for (int j = 0; j < GetCount(kClassShot); j++) changes += UpgradeShot(j, fileVersion);

    // Objects.
    for (int j = 0; j < GetCount(kClassObject); j++) {
        Ladder l{*this, kClassObject, j, changes};
        l.Step(fileVersion < 2008, [&] {
            UpdateFOVKeys(j, 10);
            UpdateFOVKeys(j, 9);
        });
        // An object whose colour is the index 35 itself gets the colour that the preferences hold
        // under that index. This is not counted as a change.
        if (fileVersion < 2011 && GetObjColor(j) == kColorObject) SetObjColor(j, ColorPref(kColorObject));
        l.Step(l.n() < 37, [&] { l.D(36, 1.0); });
        l.Step(l.n() < 41, [&] {
            l.I(38, -1);
            l.IntList(39, 0);
            // Attribute 39 gets one zero for every two entries of attribute 14: 10 entries give 5
            // zeros, and 11 also give 5.
            for (int k = 0, m = GetCount(kClassObject, j, 14) / 2; k < m; k++)
                SetI(0, kClassObject, j, 39, k);
            l.D(40, 10.0);
        });
        // The count alone is not enough here: an attribute 41 that exists but does not hold ints
        // is replaced too.
        l.Step(l.n() < 42 || GetType(kClassObject, j, 41, 0) != kTypeInt, [&] { l.IntList(41, 0); });
        // Taken once for the tests on 49, 50, 51 and 52. A record that starts with 45 attributes
        // runs all four of those steps, even if an early one already lifts the count past a later
        // limit.
        const int c = l.n();
        l.Step(c < 49, [&] { ResetSoftWeights(j); });
        l.Step(c < 50, [&] { SetSolverNoFarConvert(j, 0); });
        l.Step(c < 51, [&] { SetObjIdentiWeight(j, 0.0); });
        // An attribute 50 that is not a double is emptied before the weight is written again.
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
                    int32_t* word =
                        static_cast<int32_t*>(GetQuickListPtr(kTypeXformKey, 104, kClassObject, j, a, k));
                    // The pointer serves only as a test that the element can be had as a 104-byte
                    // transform key; the change itself goes through a copy with Get and Set. Bytes
                    // 100 to 103 are the old key's type word. It must be zeroed before
                    // ConvertPathKeys runs further down, as that copies the word into the new key.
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
            // The preference is stored with its sign turned, so 100 becomes -100.
            SetObjProjScnSDist(j, -PrefD(kPrefProjScreen + 3));
            SetObjProjScnTarget(j, 0);
        });
        l.Step(l.n() < 103, [&] { InitObjArb(j, 1); });
        l.Step(GetType(kClassObject, j, 66) != kNodeList, [&] { l.OnOff(66); });
        // Entry k is the attribute count below which InitObjArb is called with the bit 2 << k: 104
        // goes with 2, 105 with 4, 107 with 8, and 114 with 128. The two must be kept in step. The
        // 107 step also asks for the child links to be built again, which has to wait until the
        // objects and meshes have been through their ladders.
        const int arbTests[7] = {104, 105, 107, 108, 109, 113, 114};
        for (int k = 0; k < 7; k++)
            l.Step(l.n() < arbTests[k], [&] {
                InitObjArb(j, 2 << k);
                if (arbTests[k] == 107) relink = true;
            });
        l.Step(l.n() < 115, [&] { l.I(114, 0); });
        // Decided by the element type of attribute 7, but the conversion handles 6 and 7 together.
        l.Step(GetType(kClassObject, j, 7, 0) == kTypeXformKey, [&] { ConvertPathKeys(*this, j); });
        // Files of this one version get their path-key default written again. It comes after the
        // conversion, when old transform keys have already become path keys, and it is not
        // counted.
        if (version == 1605) {
            HexKey zero = ZeroPathKey();
            for (int a : {6, 7}) SetDefault(kTypePathKey, &zero, sizeof zero, kClassObject, j, a);
        }
        l.Step(l.n() < 116, [&] { l.I(115, 1); });
        l.Step(l.n() < 117, [&] { l.I(116, 0); });
        l.Step(l.n() < 125, [&] { ResetLensDistortion(j, 0x7FFFFFFE); });
        l.Step(l.n() < 135, [&] {
            // The new attributes take the preferences in force at the time of opening, so one old
            // file can upgrade to different values under different preferences.
            for (int k = 0; k < 3; k++) l.D(125 + k, PrefD(kPrefStartThres + k));
            l.I(128, PrefI(kPrefMaxPointsPerPass));
            l.I(129, PrefI(kPrefMaxFramesPerPass));
            for (int k = 0; k < 5; k++) l.D(130 + k, PrefD(kPrefJiggle + k));
        });
        l.Step(l.n() < 136, [&] { l.I(135, PrefI(kPrefGlitchMode)); });
        l.Step(l.n() < 137, [&] { l.D(136, PrefD(kPrefTripodJiggle)); });
        l.Step(l.n() < 138, [&] {
            InitObjArb(j, 512);
            const int idx = NObjArbVertIdxs(j);
            if (NObjMesh(j) == 1 && idx > 0 && NObjArbWeights(j) == 0) {
                for (int k = 0; k < idx; k++) SetObjArbDontTrack(j, k, GetObjArbVertIdx(j, k));
                ClearObjArbDontTrack(j);
            }
        });
        l.Step(l.n() < 268, [&] {
            l.I(138, 1);
            char zero = 0;
            SetList(kTypeChar, &zero, 1, kClassObject, j, 139);
            // Writing attribute 267 brings the count to 268, which keeps this step from running
            // again; the attributes from 140 to 266 are not given values here.
            SetTree(nullptr, kClassObject, j, 267);
        });
        l.Step(l.n() < 271, [&] {
            l.Keyed(268, 0, 0, 0);
            l.Keyed(270, 0, 0, 0);
            SetObjAnamorphDistanceMode(j, 0);
        });
        if (ResetObjAdvLensParms(j, 0)) changes++;
    }
    // A camera may not be an arb parent, so such a link is cut to -1. This is a separate pass
    // because a parent can have a higher index than its child and must have been through its own
    // ladder before it is looked at.
    for (int j = 0; j < GetCount(kClassObject); j++) {
        const Pint parent = GetObjArbParent(j);
        if (parent >= 0 && GetObjIsCamera(parent)) {
            InternalSetObjArbParent(j, -1);
            changes++;
        }
    }

    // Trackers.
    for (int j = 0; j < GetCount(kClassTracker); j++) {
        Ladder l{*this, kClassTracker, j, changes};
        // An int in attribute 16 is an older form; it is dropped and a new id takes its place.
        l.Step(GetType(kClassTracker, j, 16) == kTypeInt, [&] {
            SetTree(nullptr, kClassTracker, j, 16);
            l.Id(16, CreateNewRUID());
        });
        if (GetType(kClassTracker, j, 5) == kTypeDouble) {
            // Size and ratio are read before KeyedList replaces attribute 5. The two new values
            // are size times the root of attribute 6, and size divided by that root times the
            // shot's aspect. With size 0.02, attribute 6 at 4 and aspect 1.5, they are 0.04 and
            // 0.015.
            const double size = GetD(kClassTracker, j, 5), ratio = std::sqrt(GetD(kClassTracker, j, 6));
            const double aspect = GetShotAspect(this->GetTrackerShot(j));
            KeyedList(*this, kClassTracker, j, 5, size * ratio, size / ratio * aspect, 0, -1, 1, false);
        }
        // Attributes 7 and 8 are both read before the call replaces 7, and become the first two
        // values of one keyed list.
        if (GetType(kClassTracker, j, 7) == kTypeDouble)
            KeyedList(*this, kClassTracker, j, 7, GetD(kClassTracker, j, 7), GetD(kClassTracker, j, 8), 0, -1,
                      1, false);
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
            // Must be read before Keyed turns attribute 29 from a plain double into a list. The
            // sign moves to attribute 36 and the size into key 0: -0.5 gives 1 in attribute 36 and
            // a key of 0.5. A record that has just been given 1.0 in the step for 32 passes
            // through here too.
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
        l.Step(l.n() < 58, [&] { InitPlanarPortion(j); });
        // This step and the five after it pass false for counted: they fill attributes 58 to 72
        // without adding to the total.
        l.Step(
            l.n() < 59, [&] { l.Id(58, this->GetTrackerID(j)); }, false);
        l.Step(
            l.n() < 62,
            [&] {
                l.D(59, 0.04363323129985824);
                l.D(60, 0.015);
                l.D(61, 0.015);
            },
            false);
        l.Step(
            l.n() < 64,
            [&] {
                l.I(62, 4);
                l.I(63, 4);
            },
            false);
        l.Step(
            l.n() < 66,
            [&] {
                l.I(64, 0);
                l.I(65, 0);
            },
            false);
        l.Step(
            l.n() < 72,
            [&] {
                l.I(66, GetPlanarRefFrame(j, 0));
                l.I(67, 1);
                l.I(68, 0);
                l.D(69, 0.12);
                l.D(70, 0.5);
                l.D(71, 0.02);
            },
            false);
        l.Step(
            l.n() < 73, [&] { l.D(72, 0.0); }, false);
        l.Step(GetType(kClassTracker, j, 52, 0) == kTypeFVector, [&] {
            // The type of attribute 52 decides for all four, but each is checked again before it
            // is read. The float vectors are widened into v first, because SetList replaces the
            // list they come from. An attribute that is not such a list ends up as a vector list
            // with no elements copied in.
            for (int a = 52; a <= 55; a++) {
                // As for old path keys: only a list of float vectors holds any.
                const bool vectors = GetType(kClassTracker, j, a) == kNodeList &&
                                     GetType(kClassTracker, j, a, 0) == kTypeFVector;
                const int m = vectors ? GetCount(kClassTracker, j, a) : 0;
                std::vector<Vector> v(static_cast<size_t>(m));
                for (int k = 0; k < m; k++) {
                    FVectoR f;
                    GetFV(f, kClassTracker, j, a, k);
                    v[size_t(k)] = Vector(f);
                }
                Vector zero(0, 0, 0);
                SetList(kTypeVector, &zero, sizeof zero, kClassTracker, j, a);
                for (int k = 0; k < m; k++) SetV(v[size_t(k)], kClassTracker, j, a, k);
            }
        });
        l.Step(l.n() < 74, [&] {
            l.I(73, 0);
            // Attribute 42 is cleared where the planar channel is 4 but the tracker is not planar.
            if (GetPlanarChannel(j) == 4 && !IsPlanar(j)) l.I(42, 0);
        });
        l.Step(l.n() < 76, [&] {
            // Each list takes one of the two cross-hair preferences: the first goes in as the
            // first value of 74, the second as the second value of 75, and the other values are 0.
            l.Keyed(74, PrefD(kPrefCrossHair), 0, 0);
            l.Keyed(75, 0, PrefD(kPrefCrossHair + 1), 0);
        });
        if (GetType(kClassTracker, j, 38) != kNodeList) {
            // Attribute 38 may still be a plain int, either from the file or from the step for 39
            // above. Its value is read before OnOff replaces it with a list; a zero then sets no
            // bin.
            const int o = GetI(kClassTracker, j, 38);
            l.OnOff(38);
            if (o) {
                BinAccessor bins(this, kClassTracker, j, 38);
                const int n = GetCount(kClassTracker, j, 3);
                // A tracker that runs backward is marked at its last entry and others at the
                // first: with 200 entries in attribute 3, that is bin 199 or bin 0. The check on n
                // keeps an empty tracker from asking for bin -1.
                if (this->GetTrackerBackward(j) && n > 0)
                    bins.SetBin(n - 1, 1, 1);
                else
                    bins.SetBin(0, 1, 0);
            }
        }
        l.Step(l.n() < 79, [&] {
            for (int a : {76, 77, 78}) l.Keyed(a, 1.0, 0, 0);
        });
        l.Step(l.n() < 80, [&] { l.OnOff(79); });
        l.Step(l.n() < 85, [&] {
            // Preference 417 is text and goes to attribute 80; the doubles 418 to 421 go to 81 to
            // 84.
            l.S(80, PrefS(kPrefNNSupv));
            for (int k = 1; k <= 4; k++) l.D(80 + k, PrefD(kPrefNNSupv + k));
        });
    }

    // Meshes.
    for (int j = 0; j < GetCount(kClassMesh); j++) {
        Ladder l{*this, kClassMesh, j, changes};
        auto vectors = [&](int a, double x, double y, double z) {
            Vector v(x, y, z);
            SetList(kTypeVector, &v, sizeof v, kClassMesh, j, a);
        };
        auto points = [&](int a) {
            PoinT p(0, 0);
            SetList(kTypePoint, &p, sizeof p, kClassMesh, j, a);
        };
        // Makes a list whose default element is len bytes, each equal to fill. The bytes are only
        // needed during the call, so a local buffer will do.
        auto record = [&](int a, int type, int len, unsigned char fill) {
            std::vector<unsigned char> d(static_cast<size_t>(len), fill);
            SetList(type, d.data(), len, kClassMesh, j, a);
        };
        l.Step(l.n() < 24, [&] {
            vectors(13, 0, 0, 1);
            points(14);
            SetP(PoinT(0, 0), kClassMesh, j, 15);
            SetP(PoinT(0, 0), kClassMesh, j, 16);
            l.IntList(17, -1);
            l.IntList(19, -1);
            l.IntList(18, 0);
            l.IntList(20, 0);
            l.I(21, -1);
            l.I(22, -1);
            l.I(23, 0);
        });
        l.Step(l.n() < 26, [&] {
            l.S(24, "");
            l.S(25, "");
        });
        l.Step(l.n() < 27, [&] { l.D(26, 1.0); });
        l.Step(l.n() < 44, [&] { ResetMeshTexture(j, 1); });
        l.Step(l.n() < 45, [&] {
            int32_t none[3] = {-1, -1, -1};
            SetList(29, none, sizeof none, kClassMesh, j, 44);
        });
        l.Step(l.n() < 46, [&] {
            record(45, 30, 64, 0);
            points(46);
        });
        // Tested by type and not by count, so attribute 31 is filled whenever it reads as type 0,
        // however many attributes the mesh has.
        l.Step(GetSafeType(kClassMesh, j, 31) == 0, [&] { SetMeshTextureGarbageMask(j, 0); });
        l.Step(l.n() < 48, [&] { SetMeshTextureTiltLimit(j, 0.0); });
        l.Step(l.n() < 50, [&] {
            l.I(48, -1);
            SetV(Vector(5, 5, 5), kClassMesh, j, 49);
        });
        l.Step(l.n() < 51, [&] { l.I(50, 0); });
        l.Step(l.n() < 52, [&] { record(51, 31, 32, 0xFF); });
        l.Step(l.n() < 53, [&] { l.Table(52); });
        l.Step(l.n() < 54, [&] { l.Id(53, CreateNewRUID()); });
        l.Step(l.n() < 56, [&] {
            l.I(55, 0);
            l.IntList(54, int32_t(0xFF000000u));
        });
        l.Step(l.n() < 61, [&] {
            l.Id(56, 0);
            l.I(57, -1);
            l.I(58, 3);
            vectors(59, 0, 0, 0);
            points(60);
        });
        l.Step(l.n() < 64, [&] {
            l.I(61, 0);
            l.S(62, "");
            l.I(63, 0);
        });
        l.Step(l.n() < 67, [&] {
            for (int a : {64, 65, 66}) l.IntList(a, -1);
        });
        l.Step(l.n() < 68, [&] { l.I(67, 0); });
        l.Step(l.n() < 69, [&] { l.I(68, 1); });
        l.Step(l.n() < 73, [&] {
            for (int a : {69, 70, 71}) l.Keyed(a, 1.0, 0, 0);
            // A zero id, unlike attribute 53, where the mesh gets a newly made one.
            l.Id(72, 0);
        });
        // Taken from the preferences at the time of opening, as with the object values above.
        l.Step(l.n() < 74, [&] { l.D(73, PrefD(kPrefShadowLevel)); });
        l.Step(l.n() < 75, [&] { l.S(74, ""); });
        l.Step(l.n() < 76, [&] { l.I(75, 1); });
        l.Step(l.n() < 77, [&] { Set(27, nullptr, 0, kClassMesh, j, 76); });
        l.Step(l.n() < 78, [&] { l.I(77, 0); });
    }
    // One object that ran the step for 107 sets this off for the whole scene. The links held by
    // meshes and objects are then entered in their parents' lists. It must follow both loops
    // above, which may still add or change those links.
    if (relink) {
        for (int m = 0; m < GetCount(kClassMesh); m++)
            if (GetMeshObject(m) >= 0) InternalAddMesh(GetMeshObject(m), m);
        for (int o = 0; o < GetCount(kClassObject); o++)
            if (GetObjArbParent(o) >= 0) InternalAddArbChild(GetObjArbParent(o), o);
    }
    // The parent links hold the hierarchy; a damaged file's child lists that
    // loop sent every walk down them round for ever, the weight check below
    // among them.
    changes += MendArbChildLists();
    // Runs only after the child lists have been mended. A mesh without an object is passed over,
    // as is one whose object reports 2 or more from GetObjArbFancyBones.
    for (int m = 0; m < GetCount(kClassMesh); m++) {
        const Pint o = GetMeshObject(m);
        if (o >= 0 && GetObjArbFancyBones(o) < 2) CheckArbMeshWeights(m, 1);
    }

    // Lights.
    for (int j = 0; j < GetCount(kClassLight); j++) {
        Ladder l{*this, kClassLight, j, changes};
        l.Step(l.n() < 7, [&] { l.I(6, 0); });
        l.Step(l.n() < 8, [&] { l.Table(7); });
        l.Step(l.n() < 9, [&] { l.Id(8, CreateNewRUID()); });
        // White, with all three colour bytes at full.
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
            // The colour comes from the colour preferences, so it follows the user's settings when
            // the file is opened.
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
            // Names count from 1 while indexes count from 0, so spline 0 becomes "Spline1". A name
            // already in attribute 3 is overwritten for records with fewer than 6 attributes.
            name.SPrintf("Spline%d", j + 1);
            l.S(3, name);
            l.I(4, 1);
            l.OnOff(5);
            // OnOff sets up the list with its default; the first entry is then written as an
            // element of its own, with only the top bit set.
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
            // Attribute 10 gets one zero for each entry of attribute 0, so the two lists begin
            // with equal lengths.
            for (int k = 0, m = GetCount(kClassSpline, j, 0); k < m; k++) SetI(0, kClassSpline, j, 10, k);
        });
        l.Step(l.n() < 13, [&] {
            l.I(11, 0);
            l.I(12, 0);
        });
    }

    // Prep sets are given the whole-number version, while shots get the version as a double.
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
        // Attribute 77, the last of the group, stands for all seven: if it is not a table, 71 to
        // 77 are each set up as one.
        l.Step(GetType(kClassPhase, j, 77) != kNodeTable, [&] {
            for (int a = 71; a <= 77; a++) l.Table(a);
        });
        l.Step(GetType(kClassPhase, j, 107) != kNodeTable, [&] { l.Table(107); });
        l.Step(GetType(kClassPhase, j, 78) != kNodeTable, [&] { l.Table(78); });
    }
    // Runs once after the tables are in place and adds at most one to the total, however many
    // phases it alters.
    if (UpgradePhases()) changes++;

    // Notes.
    for (int j = 0; j < GetCount(kClassNote); j++) {
        Ladder l{*this, kClassNote, j, changes};
        l.Step(l.n() < 54, [&] { l.I(53, 0); });
    }
    return changes;
}
