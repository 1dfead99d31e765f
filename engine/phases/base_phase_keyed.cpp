// The BasePhase operations that carry per-frame data through a chain: bulk
// channel fetches, path keys and their transform form, fields of view, the
// lens model and tracker world positions. The composite ones are built from
// this phase's own virtual getters, so a kind that overrides one getter
// changes every answer that depends on it.

#include <cmath>
#include <cstring>

#include "engine/lens/adv_lens_parms.h"
#include "engine/lens/solver_lens_model.h"
#include "engine/phases/base_phase.h"
#include "engine/platform/euler.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/keyed_fetch.h"

namespace {

constexpr int kPh = kClassPhase;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kDegToRad = 0.017453292519943295;

}  // namespace

// Each override test sends matching attributes through this phase's own getters, one frame at a
// time, so an overridden getter also shapes bulk reads. Whatever matches no test goes to the input
// as one batch.
void BasePhase::FetchKeyed(double* values, int* frames, int count, int flags, int nodeClass, int item,
                           int attribute) {
    // The mask says which getter families have to be computed here. Zero skips straight to the
    // input's bulk fetch, and so does a set bit whose attribute range does not match.
    int bits = KeyedOverrides(values, frames, count, flags, nodeClass);
    if (bits) {
        if (nodeClass == kClassShot) {
            if ((bits & 1) && attribute >= 90 && attribute <= 95) {
                for (int i = 0; i < count; i++)
                    values[i] = GetShotStereoChanValue(attribute - 90, item, frames[i]);
                return;
            }
            // These attributes go on with the channel numbers of the range above: 98 reads channel
            // 8. They differ in that the value passes through LockValueToWeight before it is
            // returned.
            if ((bits & 2) && attribute >= 96 && attribute <= 101) {
                for (int i = 0; i < count; i++)
                    values[i] = LockValueToWeight(GetShotStereoChanValue(attribute - 90, item, frames[i]));
                return;
            }
        } else if (nodeClass == kClassObject) {
            if ((bits & 4) && ((attribute >= 42 && attribute <= 48) || attribute == 52)) {
                // Attributes 42 to 48 are channels 0 to 6, and 52 is channel 7. The gap, 49 to 51,
                // is not handled here and goes to the input.
                int channel = attribute == 52 ? 7 : attribute - 42;
                for (int i = 0; i < count; i++)
                    values[i] = LockValueToWeight(GetSoftLockWeight(channel, item, frames[i]));
                return;
            }
            if ((bits & 8) && attribute == 53) {
                for (int i = 0; i < count; i++) values[i] = GetObjDistanceConstraint(item, frames[i]);
                return;
            }
        }
    }
    In()->FetchKeyed(values, frames, count, flags, nodeClass, item, attribute);
}

// ---- Path keys ----

int BasePhase::GetObjHex(Pint o, int frame, HexKey& out, int mode) {
    // Seed keys are not held in this phase's table, so a seed read bypasses the override column.
    if (mode == kPathSeed) return In()->GetObjHex(o, frame, out, kPathSeed);
    // History is tested for the whole object, before its stored keys: without history, a key in
    // the override table is not consulted in this mode.
    if (mode == kPathSolvedOrSeed && !GetObjHasHistory(o, 0))
        return In()->GetObjHex(o, frame, out, kPathSeed);
    int status;
    // The object's entry must be a table before a frame under it is looked up. A frame without its
    // own key falls through to the input, so overrides can be sparse.
    if (EntryType(kColPath, o) == kNodeTable && EntryType(kColPath, o, frame) == kTypePathKey) {
        engine->Get(kTypePathKey, &out, sizeof out, kPh, index, kColPath, o, frame);
        status = out.flag;
    } else {
        status = In()->GetObjHex(o, frame, out, mode);
    }
    // A solved key without a value gives way to the seed. The call goes through the virtual
    // getter, so a kind that edits seeds is honoured; in this implementation the seed mode returns
    // on the first line, which ends the recursion.
    if (mode == kPathSolvedOrSeed && status == kKeyNoValue) return GetObjHex(o, frame, out, kPathSeed);
    return status;
}

void BasePhase::SetObjHex(Pint o, int frame, const HexKey& key, int) {
    // Every write lands in the solved-path override, which answers modes 0, 2 and 3.
    if (!HasRecord() || o < 0 || frame < 0) return;
    MarkObjRUID(o);
    // The per-object table has to exist before a frame entry is set under it, and GetObjHex reads
    // overrides only when it finds that table.
    if (EntryType(kColPath, o) != kNodeTable) engine->Sprout(kPh, index, kColPath, o);
    engine->Set(kTypePathKey, &key, sizeof key, kPh, index, kColPath, o, frame);
}

int BasePhase::GetObjXFKey(Pint o, int frame, OldTransformKey& out, int mode) {
    HexKey k;
    // Cleared so that a getter which returns without filling the key leaves zeros in flag, type
    // and values, not leftover stack contents.
    std::memset(&k, 0, sizeof k);
    int status = GetObjHex(o, frame, k, mode);
    out.flag = k.flag;
    out.type = k.type;
    // Stays as the result when the key has no value, so a caller must look at the status or flag
    // before using the transform.
    out.xf = Transform(1.0);
    if (out.flag != kKeyNoValue)
        engine->FromUIForm(out.xf, GetObjIsCamera(o), Vector(k.v[0], k.v[1], k.v[2]),
                           Vector(k.v[3], k.v[4], k.v[5]), 0);
    return status;
}

// Drops the status: a frame without a value returns Transform(1.0), which looks like any other
// pose. Use the overload below where that matters.
Transform BasePhase::GetObjTrans(Pint o, int frame) {
    OldTransformKey k;
    GetObjXFKey(o, frame, k, kPathSolvedOrSeed);
    return k.xf;
}

// The optional flag output receives the key's type; whether there is a value is told by the return
// status alone.
int BasePhase::GetObjTrans(Pint o, int frame, Transform& out, int* flag) {
    OldTransformKey k;
    int status = GetObjXFKey(o, frame, k, kPathSolvedOrSeed);
    out = k.xf;
    if (flag) *flag = k.type;
    return status;
}

int BasePhase::GetObjSeedTrans(Pint o, int frame, Transform& out, int* flag) {
    OldTransformKey k;
    int status = GetObjXFKey(o, frame, k, kPathSeed);
    out = k.xf;
    if (flag) *flag = k.type;
    return status;
}

// Asks for the solved path only, so BasePhase can report no value here on a frame where
// GetObjTrans would give the seed.
int BasePhase::GetObjSolveTrans(Pint o, int frame, Transform& out, int* flag) {
    OldTransformKey k;
    int status = GetObjXFKey(o, frame, k, kPathSolved);
    out = k.xf;
    if (flag) *flag = k.type;
    return status;
}

// XFKeyToHex can ask for keys at other frames, and the callback answers from GetObjHex in the
// given mode, overrides included. That read is what mode governs: BasePhase::SetObjHex ignores it.
void BasePhase::SetObjXFKey(Pint o, int frame, const OldTransformKey& key, int mode) {
    HexKey h = XFKeyToHex(*engine, key, GetObjIsCamera(o), frame,
                          [&](int g, HexKey& prev) { return GetObjHex(o, g, prev, mode); });
    SetObjHex(o, frame, h, mode);
}

void BasePhase::SetObjSolveTrans(Pint o, int frame, Transform& xf, int status, int keyType) {
    OldTransformKey k;
    k.xf = xf;
    k.flag = status;
    k.type = keyType;
    SetObjXFKey(o, frame, k, kPathSolved);
}

// ---- Field of view ----

int BasePhase::GetObjFOV(Pint o, int frame, double& fov) {
    // The choice is made once for the object, not for each frame. With a FOV history, a frame that
    // lacks a solved value returns that status and does not fall back to the seed.
    return GetObjHasFOVHistory(o) ? GetObjSolveFOV(o, frame, fov) : GetObjSeedFOV(o, frame, fov);
}

int BasePhase::GetObjSolveFOV(Pint o, int frame, double& fov) {
    if (EntryType(kColFOV, o) == kNodeTable && EntryType(kColFOV, o, frame) == kTypeFovKey) {
        FovKey k{};
        engine->Get(kTypeFovKey, &k, sizeof k, kPh, index, kColFOV, o, frame);
        fov = k.fov;
        return k.flag;
    }
    return In()->GetObjSolveFOV(o, frame, fov);
}

int BasePhase::GetObjSolveFOVKeyType(Pint o, int frame) {
    if (EntryType(kColFOV, o) == kNodeTable && EntryType(kColFOV, o, frame) == kTypeFovKey) {
        FovKey k{};
        engine->Get(kTypeFovKey, &k, sizeof k, kPh, index, kColFOV, o, frame);
        return k.type;
    }
    return In()->GetObjSolveFOVKeyType(o, frame);
}

namespace {

// Replaces the whole key, so a caller changing one field must first read the others and pass them
// along.
void StoreFOV(CvxI& app, int index, Pint o, int frame, const FovKey& k) {
    if (app.GetSafeType(kPh, index, kColFOV, o) != kNodeTable) app.Sprout(kPh, index, kColFOV, o);
    app.Set(kTypeFovKey, &k, sizeof k, kPh, index, kColFOV, o, frame);
}

}  // namespace

void BasePhase::SetObjSolveFOV(Pint o, int frame, double fov, int status) {
    if (!HasRecord() || o < 0 || frame < 0) return;
    // The key type comes from the virtual getter, so the first write on a frame copies the
    // incoming type into the stored key and an existing one is kept.
    FovKey k{fov, status, GetObjSolveFOVKeyType(o, frame)};
    MarkObjRUID(o);
    StoreFOV(*engine, index, o, frame, k);
}

void BasePhase::SetObjSolveFOVKeyType(Pint o, int frame, int keyType) {
    if (!HasRecord() || o < 0 || frame < 0) return;
    FovKey k{0, 0, keyType};
    // One call fills both value and flag. If the input gives 0.8 with status 2 and the new type is
    // 1, the stored key is {0.8, 2, 1}, and from then on this frame no longer follows the input's
    // FOV.
    k.flag = GetObjSolveFOV(o, frame, k.fov);
    MarkObjRUID(o);
    StoreFOV(*engine, index, o, frame, k);
}

// ---- Lens model ----

int BasePhase::GetObjLensModel(Pint o, int frame, SolverLensModel& out) {
    out.SetDefaults();
    // Every parameter slot gets a defined value: a caller's stale model must
    // not leak into the slots the lens type leaves unused.
    for (int p = 0; p < 23; p++) out.advParm[p] = 0;
    out.lensType = GetObjAdvLensType(o);
    // The last slot holds the shot's squeeze for every lens type, which is why the clearing loop
    // stops at 22.
    out.advParm[23] = engine->GetShotSqueeze(GetObjShot(o));
    // A stored type without a model goes on as it is: lens engines refuse it.
    if (!LensTypeHasModel(out.lensType)) return 0;
    if (out.lensType == 1) {
        // Bit 8 of the distortion-calculation flags: 0x100 gives 1, 0x0FF gives 0.
        out.zoomDistort = (GetObjCalcDistort(o) >> 8) & 1;
        out.distort = GetObjDistort(o);
        out.cubic = GetObjCubic(o);
        out.quartic = GetObjQuartic(o);
        out.center = GetObjLensCenter(o);
        double e = GetObjEccentricity(o);
        // A square that keeps its sign: -0.5 becomes -0.25, so the direction of the eccentricity
        // is not lost.
        out.eccSq = e * std::fabs(e);
        // Turns an angle in radians into a focal factor, the cotangent of half the angle: a field
        // of pi/2 gives 1.
        out.squashFocal = 1.0 / std::tan(0.5 * GetObjSquashFOV(o));
        out.squashSlope = GetObjSquashSlope(o);
    } else {
        // The bound of 23 keeps a long parameter list from overwriting the squeeze in slot 23.
        // These parameters are read per frame, unlike those of lens type 1.
        for (int p = 0, n = NumAdvLensSolveParm(out.lensType); p < n && p < 23; p++)
            out.advParm[p] = GetObjAdvLensParm(p, o, frame);
    }
    return 1;
}

// ---- Trackers ----

int BasePhase::GetPointWorldPos(TkInt t, int frame, Vector& out) {
    // State 0 has no position, 2 has its own position on each frame, and other states use the
    // solved point through SolvePosToWorld.
    int s = GetTrackerIsSolved(t);
    if (s == 0) return 0;
    if (s == 2) {
        // Read into a local so that out is untouched when the path has no value here.
        Vector p;
        if (!GetTrackerIndividualPath(t, frame, &p)) return 0;
        out = p;
        return 1;
    }
    return SolvePosToWorld(t, frame, out);
}

int BasePhase::GetTrackerIndividualPath(TkInt t, int frame, Vector* out) {
    if (EntryType(kColIndividualPath, t) == kNodeTable &&
        EntryType(kColIndividualPath, t, frame) == kTypeFlaggedFVector) {
        // Mirrors the stored record, a 32-bit flag and three floats. Its size goes to Get, so the
        // fields must match those in SetTrackerIndividualPath.
        struct {
            int32_t flag;
            float x, y, z;
        } pt{};
        engine->Get(kTypeFlaggedFVector, &pt, sizeof pt, kPh, index, kColIndividualPath, t, frame);
        // A null out is allowed for callers that want only the status.
        if (out) *out = Vector(pt.x, pt.y, pt.z);
        return pt.flag;
    }
    return In()->GetTrackerIndividualPath(t, frame, out);
}

void BasePhase::SetTrackerIndividualPath(TkInt t, int frame, const Vector& p, int status) {
    if (!HasRecord() || t < 0 || frame < 0) return;
    MarkTrkRUID(t);
    if (EntryType(kColIndividualPath, t) != kNodeTable) engine->Sprout(kPh, index, kColIndividualPath, t);
    struct {
        int32_t flag;
        // Positions are narrowed to single precision, so reading back may not return the exact
        // doubles written: 16777217 comes back as 16777216.
        float x, y, z;
    } pt{status, static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)};
    engine->Set(kTypeFlaggedFVector, &pt, sizeof pt, kPh, index, kColIndividualPath, t, frame);
}
