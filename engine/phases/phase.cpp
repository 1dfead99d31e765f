/*
 * Gives a phase its default behaviour as a thin handle on a record in the scene database:
 * settings, main object and selected trackers are read from and written to the engine on each
 * call. References to objects, trackers and meshes are stored as IDs, with 0 for none, and turned
 * back into index numbers when read. Methods that touch the record test HasRecord first and
 * otherwise return a neutral value or do nothing. ApplyTransform builds on the scene accessors to
 * move a camera or object together with its trackers and whatever depends on it.
 */
#include "engine/phases/phase.h"

#include <utility>
#include <vector>

#include "engine/phases/phase_access.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/scene/key_accessor.h"
#include "engine/scene/scene_transform.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "engine/ui/gui_description.h"

namespace {

constexpr int kPh = kClassPhase;

// Key-type bits of a path key that mark axes it does not constrain.
constexpr int kFreeAxisBits = 0x3F00;

// Rewrites every solved frame of the object's path by rule, then rebuilds it.
template <typename Rule>
void RewriteSolvedPath(Phase& ph, Pint o, bool clearFree, Rule rule) {
    // Frames without a solved value are skipped, so gaps stay gaps, and the others keep their
    // flag. The free-axis bits are dropped when the caller reports a rotation, because turning
    // mixes the axes those bits refer to. The spline is rebuilt once, after the last frame is
    // written.
    const int length = ph.GetShotLength(ph.GetObjShot(o));
    for (int f = 0; f < length; f++) {
        Transform g;
        int type = 0;
        int flag = ph.GetObjSolveTrans(o, f, g, &type);
        if (flag == kKeyNoValue) continue;
        Transform n = rule(f, g);
        if (clearFree) type &= ~kFreeAxisBits;
        ph.SetObjSolveTrans(o, f, n, flag, type);
    }
    ph.CalcPathSpline(o, 0, 1);
}

}  // namespace

// ---- Defaults of the identity and running operations ----

void Phase::GetInputName(int i, RString& out) {
    if (i == 0)
        out = "Source";
    else
        out.SPrintf("In%d", i);
}

void Phase::ClearSolveData() {
    // The ranges name attribute numbers, and ResetNodeList passes over those that hold no list, so
    // gaps and plain values inside a range do no harm. The highest is 255, just below the 256
    // where the ViewShift rows begin addressing settings.
    if (!HasRecord()) return;
    engine->SetPhaseHasBeenRun(index, 0);
    for (int a : {32, 33, 34}) ResetNodeList(a);
    for (int a = 42; a <= 47; a++) ResetNodeList(a);
    for (int a = 64; a <= 78; a++) ResetNodeList(a);
    for (int a = 128; a <= 255; a++) ResetNodeList(a);
    for (int a = 96; a <= 107; a++) ResetNodeList(a);
}

void Phase::ResetNodeList(int attr) {
    if (!HasRecord()) return;
    int type = engine->GetSafeType(kPh, index, attr);
    if (type != kNodeTable && type != kNodeList) return;
    int n = engine->GetCount(kPh, index, attr);
    if (n > 0) engine->Delete(n, kPh, index, attr, 0);
}

// Combines the lock bits of the whole shot: all collects bits set on some frame, common those set
// on every frame, and their difference, the bits that vary, goes 12 places higher. With bits 1 on
// one frame and 3 on the rest, all is 3, common is 1 and the result is 0x2003.
int Phase::RegenerateSolverAxisLockStatus(Pint o) {
    ShInt s = GetObjShot(o);
    int first = GetShotStart(s), last = GetShotEnd(s);
    int all = GetSolverAxisLock(o, first) & kLockBits;
    int common = all;
    for (int f = first + 1; f <= last; f++) {
        int bits = GetSolverAxisLock(o, f) & kLockBits;
        all |= bits;
        common &= bits;
    }
    return all | ((all ^ common) << 12);
}

// A far tracker stores a direction, so the object's position on that frame is added to it. Another
// tracker on a moving object goes through the object's transform, and one on a camera is already
// in world coordinates.
int Phase::SolvePosToWorld(TkInt t, int frame, Vector& out) {
    Vector p = GetTrackerSolvePos(t);
    Pint obj = GetTrackerObject(t);
    if (GetTrackerGotFar(t)) {
        HexKey k{};
        GetObjHex(obj, frame, k, kPathSolvedOrSeed);
        p += Vector(k.v[0], k.v[1], k.v[2]);
    } else if (!GetObjIsCamera(obj)) {
        p = p * GetObjTrans(obj, frame);
    }
    out = p;
    return 1;
}

// ---- Main object and parameters ----

Pint Phase::MainObj() {
    if (!HasRecord()) return -1;
    RUID id = engine->GetRUID(kPh, index, kPhMainObj);
    return id ? engine->FindObj(id) : -1;
}

void Phase::SetMainObj(Pint o) {
    if (!HasRecord()) return;
    engine->SetRUID(o < 0 ? 0 : engine->GetObjID(o), kPh, index, kPhMainObj);
}

int Phase::NPar() {
    if (!HasRecord()) return 0;
    int n = engine->GetCount(kPh, index) - kPhaseParamBase;
    return n > 0 ? n : 0;
}

int Phase::GetParInfo(int i, GUITxSpec& out, int axisMode) {
    GUITxSpec* table = nullptr;
    int rows = GetUISpec(table, axisMode);
    if (!table || rows <= 0) return 0;
    for (int r = 0; r < rows; r++) {
        if (table[r].path[2] == kPhaseParamBase + i) {
            out = table[r];
            return 1;
        }
    }
    return 0;
}

void Phase::GetParName(int i, RString& out, int axisMode) {
    GUITxSpec row;
    if (GetParInfo(i, row, axisMode) && row.attr)
        out = row.attr;
    else
        out.SPrintf("Param%d", i);
}

double Phase::GetParSign(int i, int axisMode) {
    GUITxSpec row;
    if (!GetParInfo(i, row, axisMode)) return 1.0;
    if (row.kind != kGUINumber && row.kind != kGUIDistance && row.kind != kGUIAngle) return 1.0;
    GUISpec spec;
    spec.LoadFrom(row, nullptr);
    return spec.scale < 0 ? -1.0 : 1.0;
}

void Phase::DelPar(int i) {
    if (HasRecord() && i >= 0 && i < NPar()) engine->Delete(1, kPh, index, kPhaseParamBase + i);
}

// Sets up a key list whose default key has frame -1, then stores a first real key at frame 0. Both
// carry the value, so the setting starts out constant.
void Phase::AnimPar(int i, double value) {
    if (!HasRecord() || i < 0) return;
    GenKey dflt = MakeGenKey(value, 0, 0, -1, kKeyCorner);
    engine->SetList(kTypeGenKey, &dflt, sizeof dflt, kPh, index, kPhaseParamBase + i);
    GenKey first = MakeGenKey(value, 0, 0, 0, kKeyCorner);
    engine->Set(kTypeGenKey, &first, sizeof first, kPh, index, kPhaseParamBase + i, 0);
}

// Checking the element size as well as the type tells a list of keys from a list of something
// else.
int Phase::IsAnimPar(int i) {
    if (!HasRecord() || i < 0) return 0;
    return engine->GetSafeType(kPh, index, kPhaseParamBase + i) == kNodeList &&
                   engine->GetLength(kPh, index, kPhaseParamBase + i) == static_cast<int>(sizeof(GenKey))
               ? 1
               : 0;
}

// Each key is written back at its own frame, so the number and order of keys stay fixed while the
// loop runs.
void Phase::RescaleAnimPar(int i, double factor) {
    if (!IsAnimPar(i)) return;
    KeyAccessor k(1, engine, kPh, index, kPhaseParamBase + i);
    for (int n = 0; n < k.NKey(); n++) {
        int frame = k.GetKeyTime(n);
        k.SetKeyDbl(frame, k.GetDbl(frame) * factor);
    }
}

int Phase::GetParI(int i) { return HasRecord() ? engine->GetI(kPh, index, kPhaseParamBase + i) : 0; }
double Phase::GetParD(int i) { return HasRecord() ? engine->GetD(kPh, index, kPhaseParamBase + i) : 0; }

double Phase::GetParA(int i, int frame) {
    if (!IsAnimPar(i)) return 0;
    KeyAccessor k(1, engine, kPh, index, kPhaseParamBase + i);
    return k.GetDbl(frame);
}

int Phase::IsKeyParA(int i, int frame) {
    if (!IsAnimPar(i)) return 0;
    KeyAccessor k(1, engine, kPh, index, kPhaseParamBase + i);
    return k.KeyIdx(frame) >= 0 ? 1 : 0;
}

void Phase::GetParS(int i, RString& out) {
    out = "";
    if (HasRecord()) engine->GetRS(out, kPh, index, kPhaseParamBase + i);
}

Pint Phase::GetParO(int i) {
    if (!HasRecord()) return -1;
    RUID id = engine->GetRUID(kPh, index, kPhaseParamBase + i);
    return id ? engine->FindObj(id) : -1;
}

TkInt Phase::GetParT(int i) {
    if (!HasRecord()) return -1;
    return engine->GetTrackerByID(engine->GetRUID(kPh, index, kPhaseParamBase + i));
}

Mint Phase::GetParM(int i) {
    if (!HasRecord()) return -1;
    RUID id = engine->GetRUID(kPh, index, kPhaseParamBase + i);
    return id ? engine->FindIndexByRUID(id, kClassMesh, 53) : -1;
}

void Phase::SetParI(int i, int value) {
    if (HasRecord() && i >= 0) engine->SetI(value, kPh, index, kPhaseParamBase + i);
}
void Phase::SetParD(int i, double value) {
    if (HasRecord() && i >= 0) engine->SetD(value, kPh, index, kPhaseParamBase + i);
}

void Phase::SetParA(int i, int frame, double value) {
    if (!IsAnimPar(i)) return;
    KeyAccessor k(1, engine, kPh, index, kPhaseParamBase + i);
    k.SetKeyDbl(frame, value);
}

void Phase::DelKeyParA(int i, int frame, int flags) {
    if (!IsAnimPar(i)) return;
    KeyAccessor k(1, engine, kPh, index, kPhaseParamBase + i);
    k.DeleteKeys(frame, flags, 1);
}

void Phase::SetParS(int i, const char* value) {
    if (HasRecord() && i >= 0) engine->SetS(value ? value : "", kPh, index, kPhaseParamBase + i);
}
// A negative index is stored as ID 0, which GetParO turns back into -1.
void Phase::SetParO(int i, Pint o) {
    if (HasRecord() && i >= 0)
        engine->SetRUID(o < 0 ? 0 : engine->GetObjID(o), kPh, index, kPhaseParamBase + i);
}
void Phase::SetParT(int i, TkInt t) {
    if (HasRecord() && i >= 0)
        engine->SetRUID(t < 0 ? 0 : engine->GetTrackerID(t), kPh, index, kPhaseParamBase + i);
}
void Phase::SetParM(int i, Mint m) {
    if (HasRecord() && i >= 0)
        engine->SetRUID(m < 0 ? 0 : engine->GetRUID(kClassMesh, m, 53), kPh, index, kPhaseParamBase + i);
}

int Phase::GetParNSelected() { return HasRecord() ? engine->GetCount(kPh, index, kPhTrackers) : 0; }

TkInt Phase::GetParSelected(int k) {
    if (!HasRecord() || k < 0 || k >= GetParNSelected()) return -1;
    return engine->GetTrackerByID(engine->GetRUID(kPh, index, kPhTrackers, k));
}

// The ID list is sorted, and the lower bound is merely where the ID would stand, so the entry
// there must be compared. With IDs 4 and 9, looking for 7 gives place 1, which holds 9, so the
// answer is 0.
int Phase::GetParIsSelected(TkInt t) {
    if (!HasRecord() || t < 0) return 0;
    RUID id = engine->GetTrackerID(t);
    int at = IdListLowerBound(*engine, id, kPh, index, kPhTrackers);
    return at < GetParNSelected() && engine->GetRUID(kPh, index, kPhTrackers, at) == id ? 1 : 0;
}

void Phase::SetParSelected(TkInt t, int on) {
    // Leaving early when the state already matches prevents duplicate entries, and guarantees that
    // the deletion below finds the right ID. Inserting at the lower bound keeps the list sorted
    // for GetParIsSelected.
    if (!HasRecord() || t < 0 || (GetParIsSelected(t) != 0) == (on != 0)) return;
    if (engine->GetSafeType(kPh, index, kPhTrackers) != kNodeList) {
        const RUID none = 0;
        engine->SetList(kTypeLongID, &none, sizeof none, kPh, index, kPhTrackers);
    }
    RUID id = engine->GetTrackerID(t);
    int at = IdListLowerBound(*engine, id, kPh, index, kPhTrackers);
    if (on) {
        engine->Insert(1, kPh, index, kPhTrackers, at);
        engine->Set(kTypeLongID, &id, sizeof id, kPh, index, kPhTrackers, at);
    } else {
        engine->Delete(1, kPh, index, kPhTrackers, at);
    }
}

void Phase::SetParClearSelection() {
    int n = GetParNSelected();
    if (n > 0) engine->Delete(n, kPh, index, kPhTrackers, 0);
}

// ---- Utility operations ----

Pint Phase::IndirectFrom(Pint o) {
    // Finds the one other object that the linked trackers lead to. Links to objects 2 and 2 give
    // 2, links to 2 and 3 give -1, and so does having no outside link.
    Pint from = -1;
    for (int j = 0, n = NTracker(o); j < n; j++) {
        TkInt link = GetTrackerLink(Tracker(o, j));
        if (link < 0) continue;
        Pint lo = GetTrackerObject(link);
        if (lo == o) continue;
        if (from < 0)
            from = lo;
        else if (lo != from)
            return -1;
    }
    return from;
}

int Phase::ApplyTransform(Pint o, int frame, double s, const Transform& T, int mode) {
    // The guard marks this object as busy until the method returns. The recursive calls below test
    // for that, so stereo partners and linked cameras that lead back here are not transformed
    // twice.
    TransformGuard mark(this, o);
    Pint partner = OtherStereo(o);
    if (partner >= 0 && !(mode & kXfNoStereo) && !TransformGuard::Busy(this, partner))
        ApplyTransform(partner, frame, s, T, mode | kXfNoStereo);
    const bool camera = GetObjIsCamera(o) != 0;
    if (camera) {
        for (Pint i = 0, n = NObj(); i < n; i++) {
            if (i == o || !GetObjIsCamera(i) || i == partner || TransformGuard::Busy(this, i)) continue;
            if (IndirectFrom(i) != o) continue;
            ApplyTransform(i, frame, s, T, mode & ~kXfNoStereo);
        }
    }
    // With the flag bits removed, the tests below can compare mode directly with 0, 1 and 2.
    mode &= ~(kXfNoStereo | kXfDependent);

    Transform M = T;
    // A moving object's points are in its own coordinates, so mode 0 wraps the scene change in the
    // object's pose. With no rotation, s = 2, G offset 10 and T offset 5, A has offset 25 and M
    // has 15. A point at 3 becomes 21, or 31 in the world, which matches (3 + 10) * 2 + 5.
    if (!camera && (mode == 0 || mode == 1)) {
        Transform G = GetObjTrans(o, frame);
        if (mode == 1) {
            M = G * T;
        } else {
            Transform A = NoOffset(G) * NoOffset(T);
            A.SetOffset((G.Offset() * s) * T);
            M = A * G.Inv();
        }
    }
    const Transform MR = NoOffset(M);
    const bool clearFree = M.HasRotation();

    // An object's solved transform is relative to its parent: P * g.Inv() gives its world pose,
    // and W.Inv() * P is the same relation turned round to store the result. Mode 2 leaves the
    // path alone.
    if (mode != 2 && GetObjHasHistory(o, 0)) {
        const Pint parent = GetObjParent(o);
        RewriteSolvedPath(*this, o, clearFree, [&](int f, const Transform& g) {
            if (camera) return ScenePose(g, s, M);
            Transform P = GetObjTrans(parent, f);
            Transform W = ScenePose(P * g.Inv(), s, M);
            return W.Inv() * P;
        });
    }

    for (int j = 0, n = NTracker(o); j < n; j++) {
        TkInt t = Tracker(o, j);
        if (t < 0) continue;
        // Far points are directions, so they are turned by MR but neither scaled nor shifted.
        if (GetTrackerIsSolved(t) == 1 && !IsZWT(t)) {
            Vector p = GetTrackerSolvePos(t);
            SetTrackerSolvePos(t, GetTrackerGotFar(t) ? p * MR : (p * s) * M, 1);
        }
        for (int f = 0, np = GetTrackerIndividualPathLength(t); f < np; f++) {
            Vector p;
            int flag = GetTrackerIndividualPath(t, f, &p);
            if (flag) SetTrackerIndividualPath(t, f, (p * s) * M, flag);
        }
        // A tracker with its three axes locked has its seed position moved even when it is not a
        // seed, since the locks hold it to those coordinates.
        if (GetTrackerIsSeed(t) || (GetTrackerAxisLock(t) & 7) == 7) {
            Vector p = GetTrackerSeedPos(t);
            SetTrackerSeedPos(t, GetTrackerWantFar(t) ? p * MR : (p * s) * M);
        }
    }

    if (camera) {
        // Read every key before writing: the first write may make this view
        // answer from a list of its own.
        std::vector<std::pair<int, double>> keys;
        for (int k = 0, nk = ObjAnamorphDistanceNumKey(o); k < nk; k++) {
            int f = ObjAnamorphDistanceKeyFrame(o, k);
            keys.emplace_back(f, GetObjAnamorphDistance(o, f));
        }
        for (auto& [f, v] : keys) SetObjAnamorphDistance(o, f, v * s);

        // Objects under this camera keep their points in their own coordinates, so the identity
        // with mode 2 just scales those points. Their paths are then rewritten here with the
        // camera's M.
        Transform identity(1.0);
        for (Pint i = 0, n = NObj(); i < n; i++) {
            if (i == o || GetObjParent(i) != o || TransformGuard::Busy(this, i)) continue;
            ApplyTransform(i, frame, s, identity, 2);
            if (GetObjHasHistory(i, 0))
                RewriteSolvedPath(*this, i, clearFree,
                                  [&](int, const Transform& g) { return ScenePose(g, s, M); });
        }
    }
    return 0;
}

// ---- Structure: always the regular scene ----

ShInt Phase::GetObjShot(Pint o) { return engine->GetObjShot(o); }
// These calls need no phase record and answer without testing HasRecord.
int Phase::NObj() { return engine->NObj(); }
double Phase::GetShotAspect(ShInt s) { return engine->GetShotAspect(s); }
int Phase::NShot() { return engine->NShot(); }
int Phase::GetWidth(ShInt s) { return engine->GetWidth(s); }
int Phase::GetHeight(ShInt s) { return engine->GetHeight(s); }
int Phase::GetShotLength(ShInt s) { return engine->GetShotLength(s); }
int Phase::GetShotIsSurvey(ShInt s) { return engine->GetShotIsSurvey(s); }
int Phase::GetShotSync(ShInt s) { return engine->GetShotSync(s); }
Pint Phase::GetShotCamera(ShInt s) { return engine->GetShotCamera(s); }
void Phase::GetObjName(Pint o, RString& out) { engine->GetObjName(o, out); }
Pint Phase::GetObjParent(Pint o) { return engine->GetObjParent(o); }
Pint Phase::GetObjEffCamera(Pint o) { return engine->GetObjEffCamera(o); }
int Phase::GetObjIsCamera(Pint o) { return engine->GetObjIsCamera(o); }
int Phase::TNTracker() { return engine->TNTracker(); }
int Phase::NTracker(Pint o) { return engine->NTracker(o); }
TkInt Phase::Tracker(Pint o, int j) { return engine->Tracker(o, j); }
Pint Phase::GetTrackerObject(TkInt t) { return engine->GetTrackerObject(t); }
void Phase::GetTrackerName(TkInt t, RString& out) { engine->GetTrackerName(t, out); }
TkInt Phase::OppiTracker(TkInt t) { return engine->OppiTracker(t); }
