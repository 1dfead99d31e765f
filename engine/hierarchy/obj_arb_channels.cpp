// Per-frame channel data of a hierarchy object and the operations that turn
// transforms into lock values. The object's transforms follow the model
// W = S x pivot x P (P the parent's world transform, identity for a root).

#include <cmath>

#include "engine/hierarchy/arb_attrs.h"
#include "engine/hierarchy/arb_state.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Reads and writes a hierarchy object's per-frame values by kind and channel, converting between
// transforms and channel numbers with ArbTransformToState and ArbStateToTransform. Reading solves
// the model for S, and the effective kind then puts lock values over it where they rule. Writing
// one channel takes the whole state apart, replaces one number and puts it together again, so the
// other channels keep their values. The remaining functions turn a given transform, or the current
// state, into lock values, a pivot or keys.
enum ChannelKind : int {
    kEffective = 0,
    kActual = 1,
    kActualWorld = 2,
    kLock = 3,
    kPivot = 4,
    kPivotWorld = 5,
    kMinimum = 6,
    kMaximum = 7,
};

// The distance has no place in a transform. GetArbChannelData measures it, and SetArbChannelData
// accepts it only as a lock value.
constexpr int kDistance = 6;
constexpr int kDefaultKeyType = 63;

double Distance(const Transform& a, const Transform& b) {
    const double dx = a.t[0] - b.t[0], dy = a.t[1] - b.t[1], dz = a.t[2] - b.t[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

int ObjectAccess::GetArbChannelData(int kind, Pint o, int frame, double values[7]) {
    // Clearing first means a refused kind or object leaves zeros, and the distance reads 0 for the
    // limits and pivots, which do not fill it.
    for (int c = 0; c < kArbChannels; c++) values[c] = 0;
    if (o < 0 || o >= NObj()) return 0;
    switch (kind) {
        case kMinimum:
        case kMaximum:
            for (int c = 0; c < kArbLimitedChannels; c++)
                values[c] = kind == kMinimum ? GetObjArbMin(o, c) : GetObjArbMax(o, c);
            return 1;
        case kLock:
            for (int c = 0; c < kArbChannels; c++) values[c] = GetObjArbLock(o, c, frame);
            return 1;
        case kEffective:
        case kActual:
        case kActualWorld:
        case kPivot:
        case kPivotWorld:
            break;
        default:
            return 0;
    }
    const Transform pivot = GetObjArbPivot(o);
    const Transform pivotWorld = pivot * GetObjArbParentWorld(o, frame);
    const Transform w = GetObjTrans(o, frame);
    if (kind == kPivot) {
        ArbTransformToState(pivot, values);
        return 1;
    }
    if (kind == kPivotWorld) {
        ArbTransformToState(pivotWorld, values);
        return 1;
    }
    if (kind == kActualWorld) {
        ArbTransformToState(w, values);
        return 1;
    }
    // S is the model solved for the state: W times the inverse of pivot x P.
    ArbTransformToState(w * pivotWorld.Inv(), values);
    const Pint camera = GetObjParent(o);
    // Without a parent object, or with the object as its own parent, the distance is 0.
    values[kDistance] = camera >= 0 && camera != o ? Distance(w, GetObjTrans(camera, frame)) : 0;
    if (kind == kEffective) {
        // On a key frame the lock values replace all channels; on other frames they replace only
        // the locked ones, the rest showing the actual state.
        const int keyed = IsObjArbKeyFrame(o, frame);
        for (int c = 0; c < kArbChannels; c++)
            if (keyed || GetObjArbLocked(o, c, frame)) values[c] = GetObjArbLock(o, c, frame);
    }
    return 1;
}

int ObjectAccess::SetArbChannelData(int kind, int c, Pint o, int frame, int fixChildren, double x) {
    if (c < 0 || c >= kArbChannels) return 0;
    switch (kind) {
        case kMinimum:
            return c < kArbLimitedChannels ? SetObjArbMin(o, c, x) : 0;
        case kMaximum:
            return c < kArbLimitedChannels ? SetObjArbMax(o, c, x) : 0;
        case kLock:
            return SetObjArbLock(o, c, frame, x);
        case kEffective:
            // The same test as in the effective read, so that x lands in the value that read
            // returns. A free channel off a key frame falls through and moves the object itself.
            if (IsObjArbKeyFrame(o, frame) || GetObjArbLocked(o, c, frame))
                return SetObjArbLock(o, c, frame, x);
            [[fallthrough]];
        case kActual: {
            if (c == kDistance) return 0;
            if (ArbRefused(o)) return 0;
            double state[7];
            // The full array of seven is needed because GetArbChannelData clears and fills the
            // distance slot too.
            if (!GetArbChannelData(kActual, o, frame, state)) return 0;
            state[c] = x;
            Transform s;
            ArbStateToTransform(state, s);
            const Transform w = s * GetObjArbPivot(o) * GetObjArbParentWorld(o, frame);
            return SetObjSolveTrans(o, frame, w, 2, kDefaultKeyType) ? 1 : 0;
        }
        case kPivot:
        case kPivotWorld: {
            if (c == kDistance) return 0;
            if (ArbRefused(o)) return 0;
            double lock[6];
            // S comes from the lock values here, whereas SetObjArbPivotWorld derives it from the
            // object's actual transform.
            for (int k = 0; k < kArbLimitedChannels; k++) lock[k] = GetObjArbLock(o, k, frame);
            Transform s;
            ArbStateToTransform(lock, s);
            const Transform old = GetObjArbPivot(o);
            const Transform p = GetObjArbParentWorld(o, frame);
            double state[6];
            ArbTransformToState(kind == kPivot ? old : old * p, state);
            state[c] = x;
            Transform neu;
            ArbStateToTransform(state, neu);
            // The stored pivot is relative to the parent, so a world edit has the parent's
            // transform taken off again.
            if (kind == kPivotWorld) neu = neu * p.Inv();
            // Stored before the corrections, so a failed store leaves children and meshes where
            // they were.
            if (!SetObjArbPivot(o, neu)) return 0;
            const Transform f = s * old * neu.Inv() * s.Inv();
            if (fixChildren) ObjArbFixChildren(o, f);
            ObjArbFixMeshes(o, f);
            return 1;
        }
        default:
            return 0;
    }
}

// Takes s as the state S. Locked channels keep their lock values unless all is set.
void ObjectAccess::UpdateArbPartialLocal(Pint o, int frame, const Transform& s, int all) {
    double state[6];
    ArbTransformToState(s, state);
    for (int c = 0; c < kArbLimitedChannels; c++)
        if (all || !GetObjArbLocked(o, c, frame)) SetObjArbLock(o, c, frame, state[c]);
}

void ObjectAccess::UpdateArbPartialWorld(Pint o, int frame, const Transform& w, int all) {
    UpdateArbPartialLocal(o, frame, w * GetObjArbPivotWorld(o, frame).Inv(), all);
}

int ObjectAccess::SetObjArbWorldByPivot(Pint o, int frame, const Transform& w) {
    if (ArbRefused(o)) return 0;
    // With S as identity the model shrinks to W = pivot x P, so the pivot alone can carry w.
    if (!SetObjArbPivot(o, w * GetObjArbParentWorld(o, frame).Inv())) return 0;
    // Lock values have to be zero for that. One that already reads 0 is skipped, which spares the
    // track a needless key.
    for (int c = 0; c < kArbLimitedChannels; c++)
        if (GetObjArbLock(o, c, frame) != 0) SetObjArbLock(o, c, frame, 0);
    return 1;
}

int ObjectAccess::SetObjArbKeyedAndLocked(Pint o, int frame, int keyed, int recursive) {
    if (ArbRefused(o)) return 0;
    if (keyed) {
        SetObjArbKeyFrame(o, frame, 1);
        double actual[7];
        // The actual kind is required: the frame has just become a key frame, so the effective
        // kind would hand back the old lock values.
        GetArbChannelData(kActual, o, frame, actual);
        for (int c = 0; c < kArbLimitedChannels; c++)
            if (!GetObjArbLocked(o, c, frame)) SetObjArbLock(o, c, frame, actual[c]);
    } else {
        SetObjArbKeyFrame(o, frame, 0);
        // Locked channels keep their keys, since their lock values still apply on a frame that is
        // not a key frame.
        for (int c = 0; c < kArbLimitedChannels; c++)
            if (!GetObjArbLocked(o, c, frame)) DeleteObjArbLockKey(c, o, frame, 0);
    }
    if (recursive)
        for (int i = 0, n = NObjArbChildren(o); i < n; i++) {
            // A done child refuses and ends the walk on its branch only.
            Pint k = GetObjArbChild(o, i);
            if (k >= 0 && k != o) SetObjArbKeyedAndLocked(k, frame, keyed, 1);
        }
    return 1;
}
