// One object's binding: its hand-written names (relations, pose keys, the
// field of view, hierarchy channels, lens parameters), tried before its user
// attributes and the objects table.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/bindings/binding_support.h"
#include "engine/bindings/blip_bindings.h"
#include "engine/bindings/mesh_bindings.h"
#include "engine/bindings/obj_bindings.h"
#include "engine/bindings/shot_bindings.h"
#include "engine/bindings/trk_bindings.h"
#include "engine/hierarchy/arb_state.h"
#include "engine/lens/adv_lens_parms.h"
#include "engine/lens/solver_lens_engine.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/handles.h"
#include "engine/scene/key_accessor.h"
#include "engine/scene/object_paths.h"
#include "engine/scene/object_solver.h"
#include "engine/scene/thing.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"

namespace {

// Channel n of the hierarchy locks has its keys under attribute 80 + n, with n counted from 0, so
// the script name arbLockKeyType3 (n = 2) opens attribute 82.
constexpr int kArbLockValueAttr = 80;
// Upper limit for the 1-based number in lensmode and lensparam names when read, and for plain
// lensparam writes. The lensmode and IsKeyed writes are bounded by the object's own parameter
// count instead.
constexpr int kMaxLensParms = 128;

using BindingArgs::Is;
// A string equal to the prefix matches too, and so does a longer word that begins with it. Callers
// must therefore test longer names before shorter ones that open them.
bool Starts(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }
// The length test comes first: with a suffix longer than the string, s + n - m would point before
// the start of s.
bool Ends(const char* s, const char* suffix) {
    const size_t n = std::strlen(s), m = std::strlen(suffix);
    return n >= m && std::strcmp(s + n - m, suffix) == 0;
}

// The camera Z-up rotation F and its inverse G.
Transform ZupF() {
    Transform f;
    f.SetRow(0, Vector(1, 0, 0));
    f.SetRow(1, Vector(0, 0, -1));
    f.SetRow(2, Vector(0, 1, 0));
    return f;
}
// The transpose of ZupF. PoseAttr returns ZupF() * t for a camera and PoseSet stores ZupG() * t,
// so a zup value read and written back gives the same pose.
Transform ZupG() {
    Transform g;
    g.SetRow(0, Vector(1, 0, 0));
    g.SetRow(1, Vector(0, 0, 1));
    g.SetRow(2, Vector(0, -1, 0));
    return g;
}

// The 12 numbers of a transform value, or false when v is none.
bool TransformOf(FzlRef* v, Transform& out) {
    // All checks come before the first write, so out keeps its old content when the result is
    // false.
    FzlRef* value = BindingValue(v);
    if (!value || value->Kind() != kFzlTransform) return false;
    double c[12];
    if (value->Components(c) != 12) return false;
    // The first nine numbers are the rotation row by row and the last three the translation: c[5]
    // lands in r[1][2] and c[10] in t[1].
    for (int i = 0; i < 9; ++i) out.r[i / 3][i % 3] = c[i];
    for (int i = 0; i < 3; ++i) out.t[i] = c[9 + i];
    return true;
}

// Accepts a vector value alone, with no conversion from a number or a transform, and leaves out
// untouched when it refuses.
bool VectorOf(FzlRef* v, Vector& out) {
    FzlRef* value = BindingValue(v);
    if (!value || value->Kind() != kFzlVector) return false;
    double c[3];
    value->Components(c);
    out = Vector(c[0], c[1], c[2]);
    return true;
}

// A number value (kind 2), or false.
bool NumberOf(FzlRef* v, double& out) {
    // A string that looks like a number is refused, and out then keeps the value the caller gave
    // it.
    FzlRef* value = BindingValue(v);
    if (!value || value->Kind() != kFzlNumber) return false;
    out = value->Dbl();
    return true;
}

// The index a binding of the class holds, -1 for any other value or none.
int BoundIndex(FzlRef* v, const char* className) {
    // dynamic_cast yields null both for a null value and for a value that is no binding, so one
    // test covers both. Callers that set a relation pass the -1 on, which is how a script clears a
    // parent by assigning something that is not an object.
    auto* b = dynamic_cast<CvxBindingThing*>(BindingValue(v));
    return b && Is(b->ClassName(), className) ? b->idx[0] : -1;
}

// A pose name: the path it reads (2 effective, 1 seed, 0 solved) and writes,
// and the channels it names (bit c for channel c of a path key).
struct PoseName {
    // These modes go to GetObjHex and SetObjHex. A plain name uses the effective path both ways,
    // while PoseSet reads a "solve" name through mode 2 and writes it through mode 0.
    int readMode = 2, writeMode = 2;
    // Bits 0 to 2 are X, Y and Z, bits 3 to 5 are tilt, pan and roll. Thus 0x07 is the whole
    // position and 0x38 the whole orientation.
    int channels = 0;  // 0: not a pose name
    bool vector = false;
    // The letter PoseSet hands to Refresh after the write; it has to name the same path as
    // writeMode.
    char refresh = 'e';
};

// Strips an optional "seed" or "solve" and then needs an exact match on the rest. "seedpan" gives
// channels 0x10, modes 1 and refresh 's'. For "seedFOV" the modes are set but channels stays 0, so
// callers must look at channels first.
PoseName ParsePose(const char* name) {
    PoseName p;
    const char* rest = name;
    if (Starts(name, "seed")) {
        p.readMode = 1;
        p.writeMode = 1;
        p.refresh = 's';
        rest = name + 4;
    } else if (Starts(name, "solve")) {
        p.readMode = 0;
        p.writeMode = 0;
        p.refresh = 'v';
        rest = name + 5;
    }
    static const struct {
        const char* plain;  // the plain name
        const char* lower;  // behind "seed" or "solve"
        int channels;
        bool vector;
    } kNames[] = {
        {"pos", "pos", 0x07, true},  {"orient", "orient", 0x38, true}, {"X", "X", 0x01, false},
        {"Y", "Y", 0x02, false},     {"Z", "Z", 0x04, false},          {"tilt", "tilt", 0x08, false},
        {"pan", "pan", 0x10, false}, {"roll", "roll", 0x20, false},
    };
    // rest still points at name when no prefix was stripped, and this pointer comparison picks the
    // spelling column.
    for (const auto& n : kNames)
        if (Is(rest, rest == name ? n.plain : n.lower)) {
            p.channels = n.channels;
            p.vector = n.vector;
            return p;
        }
    p.channels = 0;
    return p;
}

// The channel index of a hierarchy channel name: its final digit 1 to 7 as
// 0 to 6, or -1.
int ChannelDigit(const char* name) {
    // Looks at the last character alone: "arbLock7" gives 6, while "arbLock" and "arbLock8" give
    // -1.
    const size_t n = std::strlen(name);
    // An empty name has no last character, and n - 1 would wrap around as an unsigned value.
    if (n == 0) return -1;
    const char d = name[n - 1];
    return d >= '1' && d <= '7' ? d - '1' : -1;
}

// The number after a prefix (leading digits, as strtol reads them).
long NumberAfter(const char* name, size_t prefix) { return std::strtol(name + prefix, nullptr, 10); }

}  // namespace

CvxObjThing::CvxObjThing(Fizlet* f, int at, int object)
    : CvxEntityThing(f, at, kBindObj, kClassObject, object, kObjUserAttrs, kObjectAttrTable,
                     &Fizlet::pendObjects) {}

// Recalculates one spline after a write: 'e', 's' and 'v' are the effective, seed and solved path,
// 'f', 'g' and 'h' the same three for the field of view. Nothing happens while recalcSplines is
// off, unless always is set, so a script can make many writes without paying for each.
void CvxObjThing::Refresh(char what, bool always) {
    if (!always && !fizlet->recalcSplines) return;
    CvxI* app = fizlet->cvx;
    const int o = index;
    switch (what) {
        case 'e':
            // The effective path is the solved one (0) when the object has a history and the seed
            // one (1) otherwise, the same codes that cases 'v' and 's' pass.
            app->CalcPathSpline(o, app->GetObjHasHistory(o, 0) ? 0 : 1, 1);
            break;
        case 's':
            app->CalcPathSpline(o, 1, 1);
            break;
        case 'v':
            app->CalcPathSpline(o, 0, 1);
            break;
        case 'f':
            app->CalcFOVSpline(o, app->GetObjHasFOVHistory(o) ? 0 : 1, 1);
            break;
        case 'g':
            app->CalcFOVSpline(o, 1, 1);
            break;
        case 'h':
            app->CalcFOVSpline(o, 0, 1);
            break;
        default:
            break;
    }
}

// ---- Reading ----

FzlRef* CvxObjThing::OwnAttr(const char* name, int at) {
    // The tests run in order and the first match answers. Null at the end means that no name here
    // matched, though a known name can also give null, as arbMesh does without exactly one mesh.
    CvxI* app = fizlet->cvx;
    const int o = index;
    // The frame can be below 0; the field of view and "valid" test for that before they read
    // anything at it.
    const int f = fizlet->Frame();
    // An object that is its own effective camera is a camera. For a moving object c is the camera
    // it belongs to, and the field of view below is read from c.
    const Pint c = app->GetObjEffCamera(o);
    const bool camera = c == o;
    auto num = [&](double d) { return NewFzlDbl(fizlet, d, 0); };
    auto numAt = [&](double d) { return NewFzlDbl(fizlet, d, at); };
    auto obj = [&](Pint p) { return MakeObjBinding(fizlet, p, at); };

    if (Is(name, "shot")) return MakeShotBinding(fizlet, app->GetObjShot(o), at);
    if (Is(name, "arbChildren")) return new CvxArboChildrenListThing(fizlet, at, o);
    if (Is(name, "parent")) return obj(app->GetObjParent(o));
    if (Is(name, "arbParent")) return obj(app->GetObjArbParent(o));
    if (Is(name, "cam")) return obj(c);
    if (Is(name, "other")) return obj(app->GetObjOther(o));
    if (Is(name, "opposite")) return obj(app->OtherStereo(o));
    if (Is(name, "line")) return new CvxChecklineListThing(fizlet, line, o);
    if (Is(name, "trk")) return new CvxObjTrkListThing(fizlet, at, o);
    // There is an answer only when exactly one mesh belongs to the object; with none or several
    // the choice would be ambiguous, so the result is null.
    if (Is(name, "arbMesh"))
        return app->NObjMesh(o) == 1 ? MakeMeshBinding(fizlet, app->GetObjMesh(o, 0), at) : nullptr;
    if (Is(name, "arbBaseMesh")) return MakeMeshBinding(fizlet, app->GetObjArbBaseMesh(o), at);
    if (Is(name, "arbConfirmMesh")) return MakeMeshBinding(fizlet, app->GetObjArbMeshStamp(o), at);
    if (Is(name, "isSelected")) {
        // This code owns the returned object and deletes it once the comparison is done. Null, for
        // no selection, makes the answer 0. The kind is tested before the index, since a thing of
        // another kind may carry the same index.
        Thing* t = app->SelectedThing();
        const bool mine =
            t && (t->Kind() == kThingCamera || t->Kind() == kThingMovingObject) && t->Oidx() == o;
        delete t;
        return num(mine ? 1 : 0);
    }

    // Pose names go before the hierarchy, solver and lens names, so a transform part that PoseAttr
    // knows is answered there.
    if (FzlRef* v = PoseAttr(name, f, at)) return v;

    // Cameras carry the extra output side flag. OwnSetAttr and PoseSet pass the same flag to
    // Demangle, and the two sides must agree or a transform read and written back would change.
    const int flags = camera ? (kFzlToScript | kFzlOutputSide) : kFzlToScript;
    // The attribute is already matched, so the fixed name "trans" is passed instead of name, which
    // OfferTransform would be asked to recognise.
    if (Is(name, "arbPivotW"))
        return fizlet->OfferTransform(app->GetObjArbPivotWorld(o, f), "trans", flags, "");
    if (Is(name, "arbPivot")) return fizlet->OfferTransform(app->GetObjArbPivot(o), "trans", flags, "");
    if (Is(name, "arbPartial") || Is(name, "arbActual")) {
        // Builds the local transform from the first six lock channels at this frame. The seventh
        // channel has no part in it.
        double s[6];
        for (int n = 0; n < 6; ++n) s[n] = app->GetObjArbLock(o, n, f);
        Transform t;
        ArbStateToTransform(s, t);
        return fizlet->OfferTransform(t, "trans", flags, "");
    }
    if (Is(name, "arbPartialW") || Is(name, "arbActualW")) {
        // Both world names read the solved path's transform, not the lock channels used for the
        // local ones.
        Transform t(1.0);
        app->GetObjSolveTrans(o, f, t);
        return fizlet->OfferTransform(t, "trans", flags, "");
    }
    if (Is(name, "isDiz")) return num(app->IsArbObject(o) ? 1 : 0);

    if (Is(name, "fov") || Is(name, "fovIsKeyed") || Is(name, "vfov") || Is(name, "fl")) {
        // Before frame 0 nothing is read, so fov answers 45 degrees and fovIsKeyed answers 0.
        double fov = 45 * kDegToRad;
        int state = 0;
        if (f >= 0) state = app->GetObjFOV(c, f, fov);
        if (Is(name, "fov")) return num(fov * kRadToDeg);
        if (Is(name, "fovIsKeyed")) return num(state == 2 ? 1 : 0);
        const ShInt shot = app->GetObjShot(o);
        if (Is(name, "vfov")) {
            const double a = app->GetShotAspect(shot);
            // Converts through the half angle's tangent, because angles do not scale with the
            // aspect. With fov 90 degrees and aspect 2, tan 45 is 1, halved to 0.5, which gives
            // about 53.13 degrees.
            return num(2 * std::atan(std::tan(fov / 2) / a) * kRadToDeg);
        }
        // A fisheye type takes its focal length from lens parameter index 4, which scripts call
        // lensparam5, together with the back plate width. The field of view computed above goes
        // unused for it.
        const int type = app->GetObjAdvLensType(o);
        if (AdvLensIsFisheye(type))
            return num(
                FisheyeToFL(type, app->GetShotEffBackPlateWidth(shot), app->GetObjAdvLensParm(4, o, f)));
        return num(app->FOV2FLen(c, fov));
    }
    if (Is(name, "pscnDistance")) return num(app->GetObjEffProjScnSDist(c, f));
    if (Is(name, "lensUCenterChan")) return num(AdvLensParmUVChannel(app->GetObjAdvLensType(o)) + 1);
    if (Is(name, "isCamera")) return num(camera ? 1 : 0);
    if (Is(name, "isRenderCamera")) return num(app->GetObjIsRenderCamera(o));
    if (Is(name, "isSolved")) return num(app->GetObjHasHistory(o, 0));
    if (Is(name, "isFOVSolved")) return num(app->GetObjHasFOVHistory(o));
    if (Is(name, "mode")) {
        const int mode = app->GetSolverMode(o);
        // A mode without a table entry falls through to the tests below, none of which knows the
        // name, so the lookup ends in null.
        for (int r = 0; r < solver_mode_count; ++r)
            if (solver_mode_val[r] == mode) return NewFzlStr(fizlet, solver_mode_name[r], at);
    }
    if (Is(name, "softAnyLock")) return numAt(app->GetSolverAxisLockStatus(o));
    if (Is(name, "softLocked")) return numAt(app->GetSolverAxisLock(o, f));
    if (Is(name, "softKeyed")) return numAt(app->GetSolverAxisLockKey(o, f));

    if (Is(name, "arbKeyFrame")) return numAt(app->IsObjArbKeyFrame(o, f) ? 1 : 0);
    if (Is(name, "arbAffectParent") || Is(name, "arbAffectsParent"))
        return numAt(app->GetObjArbAffectParent(o, f));
    // handled decides here, not the pointer, so a recognised channel name ends the lookup whatever
    // ChannelAttr returned.
    bool handled = false;
    if (FzlRef* v = ChannelAttr(name, f, at, handled); handled) return v;
    if (Is(name, "arbVertexWeightCount")) return numAt(app->NObjArbWeights(o));
    if (Is(name, "arbDontTrackCount")) return numAt(app->NObjArbDontTrack(o));
    if (Is(name, "arbCOG")) {
        // Stays zero for an object without a base mesh, and that zero vector still goes through
        // the axis conversion below.
        Vector cog(0, 0, 0);
        const Mint base = app->GetObjArbBaseMesh(o);
        if (base >= 0) {
            // The mesh cache throws where it finds no memory.
            try {
                cog = app->GetObjArbCOG(o, f);
            } catch (const std::bad_alloc&) {
                fizlet->ExecError("Out of memory for the mesh's posed vertices", at);
                return nullptr;
            }
            // Takes the mesh scale out axis by axis: 6 on an axis of scale 2 becomes 3. A scale of
            // 0 counts as 1, which avoids dividing by zero.
            const Vector s = app->GetMeshScale(base);
            cog = Vector(cog.x / (s.x != 0 ? s.x : 1), cog.y / (s.y != 0 ? s.y : 1),
                         cog.z / (s.z != 0 ? s.z : 1));
        }
        // The result is given in the script's axis mode; without an axis mode cell, mode 0 is
        // used.
        Transform toScript(1.0);
        app->GetAxes(nullptr, &toScript, ScriptInt(fizlet->axisModeCell ? fizlet->axisModeCell->Dbl() : 0));
        return NewFzlVector(fizlet, cog * toScript, at);
    }
    if (Is(name, "vertScale")) return num(app->GetObjEffVertScale(o, f));
    if (FzlRef* v = LensAttr(name, f, at)) return v;
    // Reports the mark in the pending list that a write to willDelete sets, not whether the object
    // still exists.
    if (Is(name, "willDelete")) return num(fizlet->TestPending(fizlet->pendObjects, o));
    return nullptr;
}

// Tries the zup transforms, then the key channels, "valid", the parts of the effective transform,
// and last the seed and solve names. Null lets OwnAttr go on with its other names, so a name that
// is no pose must not raise an error here.
FzlRef* CvxObjThing::PoseAttr(const char* name, int f, int at) {
    CvxI* app = fizlet->cvx;
    const int o = index;
    const bool camera = app->GetObjEffCamera(o) == o;
    auto num = [&](double d) { return NewFzlDbl(fizlet, d, 0); };

    const bool zup = Is(name, "zuptrans"), zupSeed = Is(name, "zupseedtrans"),
               zupSolve = Is(name, "zupsolvetrans");
    if (zup || zupSeed || zupSolve) {
        Transform t(1.0);
        if (zup)
            app->GetObjTrans(o, f, t);
        else if (zupSeed)
            app->GetObjSeedTrans(o, f, t);
        else
            app->GetObjSolveTrans(o, f, t);
        // Only a camera is turned, and by multiplying on the left; a moving object's transform is
        // returned as read.
        return NewFzlTransform(fizlet, camera ? ZupF() * t : t, at);
    }
    const PoseName p = ParsePose(name);
    if (p.channels) {
        HexKey k{};
        // Reads the whole key once; the lines below pick the named channels out of it.
        app->GetObjHex(o, f, k, p.readMode);
        if (p.channels == 0x07) return NewFzlVector(fizlet, Vector(k.v[0], k.v[1], k.v[2]), at);
        // Scripts see orientation as pan, tilt, roll, but the key stores tilt in 3 and pan in 4,
        // hence the swapped indices. PoseSet makes the same swap on the way in, so the two must
        // change together.
        if (p.channels == 0x38)
            return NewFzlVector(fizlet, Vector(k.v[4] * kRadToDeg, k.v[3] * kRadToDeg, k.v[5] * kRadToDeg),
                                at);
        // Shifts bind tighter than ==, so this compares with the single bit of channel ch.
        // Channels 3 to 5 are held in radians and shown in degrees: roll, 0x20, matches at ch 5.
        for (int ch = 0; ch < 6; ++ch)
            if (p.channels == 1 << ch) return NewFzlDbl(fizlet, ch < 3 ? k.v[ch] : k.v[ch] * kRadToDeg, at);
    }
    const int flags = camera ? (kFzlToScript | kFzlOutputSide) : kFzlToScript;
    if (Is(name, "valid")) {
        if (f < 0) return num(0);
        Transform t(1.0);
        // Gives the state as GetObjTrans returns it, and a write to "valid" hands its number back
        // as that state.
        return num(app->GetObjTrans(o, f, t));
    }
    {
        // Before frame 0 the transform keeps its initial value and is still offered, so part names
        // get an answer there too.
        Transform t(1.0);
        if (f >= 0) app->GetObjTrans(o, f, t);
        if (FzlRef* v = fizlet->OfferTransform(t, name, flags, "")) return v;
    }
    const bool seed = Starts(name, "seed");
    if (seed || Starts(name, "solve")) {
        const char* pre = seed ? "seed" : "solve";
        Transform t(1.0);
        int keyType = 0;
        // The transform is read before the name is fully known, since its state, its key type and
        // its parts all come from this one call. State 0 means no valid pose and 2 means keyed.
        const int state =
            seed ? app->GetObjSeedTrans(o, f, t, &keyType) : app->GetObjSolveTrans(o, f, t, &keyType);
        const char* rest = name + std::strlen(pre);
        if (Is(rest, "transIsKeyed")) return num(state == 2 ? 1 : 0);
        if (Is(rest, "transIsValid")) return num(state != 0 ? 1 : 0);
        if (Is(rest, "KeyType")) return num(keyType);
        if (FzlRef* v = fizlet->OfferTransform(t, name, flags, pre)) return v;
        double fov = 0;
        const int fstate = seed ? app->GetObjSeedFOV(o, f, fov) : app->GetObjSolveFOV(o, f, fov);
        if (Is(rest, "FOV")) return num(fov * kRadToDeg);
        if (Is(rest, "FOVIsKeyed")) return num(fstate == 2 ? 1 : 0);
        if (Is(rest, "FOVIsValid")) return num(fstate != 0 ? 1 : 0);
        if (Is(rest, "FOVKeyType"))
            return num(seed ? app->GetObjSeedFOVKeyType(o, f) : app->GetObjSolveFOVKeyType(o, f));
    }
    return nullptr;
}

// Channel data kinds of the plain prefixes, in read order.
namespace {
struct ChannelPrefix {
    const char* prefix;
    int kind;
};
// Searched by prefix and first match wins, so arbActualW must stay before arbActual and arbPivotW
// before arbPivot. Otherwise "arbPivotW2" would read the local pivot.
constexpr ChannelPrefix kChannelKinds[] = {
    {"arbLock", 3}, {"arbActualW", 2}, {"arbActual", 1}, {"arbMin", 6},
    {"arbMax", 7},  {"arbPivotW", 5},  {"arbPivot", 4},
};
}  // namespace

// Answers names that end in a digit 1 to 7. A null result with handled false means the name
// belongs to someone else.
FzlRef* CvxObjThing::ChannelAttr(const char* name, int f, int at, bool& handled) {
    handled = false;
    const int n = ChannelDigit(name);
    if (n < 0) return nullptr;
    CvxI* app = fizlet->cvx;
    const int o = index;
    auto numAt = [&](double d) {
        handled = true;
        return NewFzlDbl(fizlet, d, at);
    };
    // The five tests before the table must stay ahead of it and keep their order: "arbLock" opens
    // all of these names, and "arbLocked" opens "arbLockedIsKeyed".
    if (Starts(name, "arbLockedIsKeyed")) return numAt(app->ObjArbLockedKeyIdx(n, o, f) >= 0 ? 1 : 0);
    if (Starts(name, "arbLockIsKeyed")) return numAt(app->ObjArbLockKeyIdx(n, o, f) >= 0 ? 1 : 0);
    if (Starts(name, "arbLockKeyType")) {
        KeyAccessor keys(1, app, kClassObject, o, kArbLockValueAttr + n);
        // A frame that has no key gives a negative index, and its key type reads as 0.
        const int k = keys.KeyIdx(f);
        return numAt(k >= 0 ? keys.GetKeyType(k) : 0);
    }
    if (Starts(name, "arbLocked")) return numAt(app->GetObjArbLocked(o, n, f));
    for (const ChannelPrefix& p : kChannelKinds)
        if (Starts(name, p.prefix)) {
            // The call gets room for all seven channels, even though one is returned; n reaches 6
            // for the digit 7.
            double values[7] = {0, 0, 0, 0, 0, 0, 0};
            app->GetArbChannelData(p.kind, o, f, values);
            // Channels 3 to 5 are angles, so the names ending in 4, 5 and 6 are converted to
            // degrees and the others are passed as they are.
            return numAt(n >= 3 && n <= 5 ? values[n] * kRadToDeg : values[n]);
        }
    return nullptr;
}

namespace {
struct CalcBit {
    const char* name;
    int bit;
};
// Shared by LensAttr for reading and OwnSetAttr for writing. calcDistortion and calcQuadratic are
// two names for bit 0x1, so setting one changes both.
constexpr CalcBit kCalcBits[] = {
    {"calcDistortion", 0x1},
    {"calcQuadratic", 0x1},
    {"calcCubic", 0x2},
    {"calcQuartic", 0x4},
    {"calcCenter", 0x8},
    {"calcEccentricity", 0x10},
    {"calcZoomSquashSlope", 0x20},
    {"calcZoomSquashFOV", 0x40},
    {"calcRolling", 0x80},
    {"zoomAffectsDistortion", 0x100},
};
}  // namespace

// Handles names that need no transform, and returns null for a parameter number out of range as
// well as for an unknown name.
FzlRef* CvxObjThing::LensAttr(const char* name, int f, int at) {
    CvxI* app = fizlet->cvx;
    const int o = index;
    auto num = [&](double d) { return NewFzlDbl(fizlet, d, 0); };
    auto numAt = [&](double d) { return NewFzlDbl(fizlet, d, at); };
    const int power = Is(name, "zoomQuadratic") ? 2
                      : Is(name, "zoomCubic")   ? 3
                      : Is(name, "zoomQuartic") ? 4
                                                : 0;
    if (power) {
        double k = 1;
        // With bit 0x100 set, the stored coefficient is divided by k to its own power, where k is
        // 1 / tan(fov / 2). At about 53.13 degrees the tangent is 0.5 and k is 2, so the quadratic
        // term is divided by 4 and the cubic by 8. Without the bit k is 1 and the stored value
        // comes back unchanged.
        if (app->GetObjCalcDistort(o) & 0x100) {
            double fov = 0;
            app->GetObjFOV(o, f, fov);
            k = 1 / std::tan(fov / 2);
        }
        const double coef = power == 2   ? app->GetObjDistort(o)
                            : power == 3 ? app->GetObjCubic(o)
                                         : app->GetObjQuartic(o);
        return num(coef / std::pow(k, power));
    }
    for (const CalcBit& b : kCalcBits)
        if (Is(name, b.name)) return num(app->GetObjCalcDistort(o) & b.bit ? 1 : 0);
    if (Is(name, "lensHasDistortion")) return numAt(app->ObjHasLensDistortion(o));
    if (Is(name, "lensAtDefaults")) return numAt(app->ObjLensAtDefaults(o));
    if (Is(name, "lensAnyAnimated")) return numAt(app->ObjHasAnimatedLensDistortion(o));
    if (Is(name, "lenstype") || Is(name, "lensType")) return numAt(app->GetObjAdvLensType(o));
    if (Starts(name, "lensmode")) {
        // strtol gives 0 when no digits follow, and the range test turns that into null. Script
        // numbers start at 1 and the engine's at 0, so lensmode3 reads index 2.
        const long n = NumberAfter(name, 8);
        if (n < 1 || n > kMaxLensParms) return nullptr;
        return numAt(app->GetObjAdvLensParmMode(static_cast<int>(n - 1), o));
    }
    if (Starts(name, "lensparam")) {
        const long n = NumberAfter(name, 9);
        if (n < 1 || n > kMaxLensParms) return nullptr;
        const int p = static_cast<int>(n - 1);
        // "lensparam" has 9 letters and "IsKeyed" 7, so a length above 16 leaves room for a number
        // between them; "Animated" has 8, hence 17.
        const size_t len = std::strlen(name);
        if (len > 16 && Ends(name, "IsKeyed")) return numAt(app->ObjAdvLensParmKeyIdx(p, o, f) >= 0 ? 1 : 0);
        if (len > 17 && Ends(name, "Animated")) return numAt(app->ObjAdvLensParmIsAnimated(p, o));
        return numAt(app->GetObjAdvLensParm(p, o, f));
    }
    if (Is(name, "hasAnamorphicDistance")) return num(app->ObjHasAnamorphDistance(o));
    return nullptr;
}

// ---- Writing ----

int CvxObjThing::OwnSetAttr(const char* name, FzlRef* v, FzlRef*) {
    CvxI* app = fizlet->cvx;
    const int o = index;
    const int f = fizlet->Frame();
    const bool camera = app->GetObjEffCamera(o) == o;
    // Kept beside the number so the string and transform cases can test the kind. The result of
    // this method is 1 when the name was taken and 0 when it was unknown or the value was refused.
    FzlRef* value = BindingValue(v);
    double d = 0;
    const bool isNum = NumberOf(v, d);

    if (Is(name, "mode") && value && value->Kind() == kFzlString) {
        RString want;
        value->Str(want);
        // Names are compared without regard to case. An unknown mode name returns 0 and leaves the
        // mode as it was.
        for (int r = 0; r < solver_mode_count; ++r)
            if (want.ICmp(solver_mode_name[r]) == 0) {
                app->SetSolverMode(o, solver_mode_val[r]);
                return 1;
            }
        return 0;
    }
    // A binding outlives what it names: a shot, object or mesh that is gone
    // is refused, not taken as the relation (a gone shot left the object
    // under no camera).
    auto gone = [&](int i, int nodeClass) {
        // -1 stands for a value that is no binding of the class and is not counted as gone; the
        // callers treat it as none.
        return i >= 0 && !BindingIndexInRange(*fizlet, nodeClass, i, line);
    };
    if (Is(name, "shot")) {
        const int s = BoundIndex(v, "CvxShot");
        if (gone(s, kClassShot)) return 0;
        if (s >= 0) {
            // A camera keeps its shot and the script gets an error, but the name counts as taken,
            // so both branches return 1.
            if (camera)
                fizlet->ExecError("can't change shot of a camera", 0);
            else
                app->ChangeObjShot(o, s);
            return 1;
        }
    }
    if (Is(name, "arbParent") || Is(name, "other")) {
        const Pint p = BoundIndex(v, "CvxObj");
        if (gone(p, kClassObject)) return 0;
        // Only two names get this far, so the first letter tells them apart. "other" has neither
        // the done check nor the loop check below.
        if (name[0] == 'o') {
            app->SetObjOther(o, p);
            return 1;
        }
        // The hierarchy refuses a parent while the object's tracking is
        // marked done, and one that would close a loop, and only warns or
        // logs that it did: the script hears of it here.
        if (app->GetObjArbDone(o)) {
            app->ReportLocked();
            fizlet->ExecError("hierarchy parent refused: the object's hierarchy tracking is marked done",
                              line);
            return 0;
        }
        // Clearing the parent with -1 skips this test, since no loop can arise from it. An object
        // is also refused as its own parent.
        if (p >= 0 && (p == o || app->IsArbChildOf(p, o))) {
            fizlet->ExecError("hierarchy parent would close a loop", line);
            return 0;
        }
        app->SetObjArbParent(o, p);
        return 1;
    }
    if (Is(name, "arbConfirmMesh")) {
        const Mint m = BoundIndex(v, "CvxMesh");
        if (gone(m, kClassMesh)) return 0;
        app->SetObjArbMeshStamp(o, m);
        return 1;
    }
    if (Is(name, "willDelete") && isNum) {
        // Marks the object in the pending list; nothing is deleted at this point.
        fizlet->SetPending(fizlet->pendObjects, o, ScriptInt(d));
        return 1;
    }
    if (Is(name, "isSelected") && isNum) {
        // NaN counts as true and selects the object.
        if (d != 0 || d != d) {
            ObjThing t(app, o);
            app->SelectThing(&t);
        } else {
            // Clears the selection only if this very object is selected, so writing 0 on one
            // object does not drop the selection of another. The returned thing is owned here and
            // deleted after use.
            Thing* t = app->SelectedThing();
            if (t && (t->Kind() == kThingCamera || t->Kind() == kThingMovingObject) && t->Oidx() == o)
                app->SelectThing(nullptr);
            delete t;
        }
        return 1;
    }
    // A 0 from PoseSet may mean a pose name with the wrong kind of value; the tests below then run
    // as well.
    if (int done = PoseSet(name, v, f)) return done;

    Transform t;
    // t holds usable numbers only when isTrans is true.
    const bool isTrans = TransformOf(v, t);
    const int demangle = camera ? kFzlOutputSide : 0;
    if (isTrans) {
        if (Is(name, "arbPivotW")) {
            // Demangle turns the script's transform into the engine's form in place, so it has to
            // run before each setter in this block.
            fizlet->Demangle(t, demangle);
            app->SetObjArbPivotWorld(o, f, t, 0);
            return 1;
        }
        if (Is(name, "arbPivot")) {
            fizlet->Demangle(t, demangle);
            app->SetObjArbPivot(o, t);
            return 1;
        }
        // The four names differ in two choices: "actual" passes 1 and "partial" 0, and a final W
        // selects the world call over the local one.
        const bool actual = Is(name, "arbActual") || Is(name, "arbActualW");
        if (actual || Is(name, "arbPartial") || Is(name, "arbPartialW")) {
            fizlet->Demangle(t, demangle);
            if (Ends(name, "W"))
                app->UpdateArbPartialWorld(o, f, t, actual ? 1 : 0);
            else
                app->UpdateArbPartialLocal(o, f, t, actual ? 1 : 0);
            // Writing any of the four also makes this frame a hierarchy key frame.
            app->SetObjArbKeyFrame(o, f, 1);
            return 1;
        }
        if (Is(name, "seedtrans")) {
            fizlet->Demangle(t, demangle);
            app->SetObjSeedTrans(o, f, t, 2, xfkey_default_keytype);
            // Called directly and not through Refresh, so the seed spline is recalculated here
            // even while recalcSplines is off.
            app->CalcPathSpline(o, 1, 1);
            return 1;
        }
        if (Is(name, "solvetrans")) {
            fizlet->Demangle(t, demangle);
            app->SetObjSolveTrans(o, f, t, 2, xfkey_default_keytype);
            Refresh('v');
            return 1;
        }
    }
    // Everything below can rely on d being a number. LensSet makes the same test itself, so other
    // values end with 0.
    if (!isNum) return LensSet(name, v, f);

    const bool seed = Starts(name, "seed");
    if (seed || Starts(name, "solve")) {
        const char* rest = name + (seed ? 4 : 5);
        const int mode = seed ? 1 : 0;
        const char refresh = seed ? 's' : 'v';
        if (Is(rest, "transIsKeyed") || Is(rest, "transIsValid") || Is(rest, "KeyType")) {
            // The whole key is read, one field changed, and the key written back, so its channel
            // values survive a change of flag or type. The flag is 0 for invalid, 1 for valid and
            // 2 for keyed.
            HexKey k{};
            app->GetObjHex(o, f, k, mode);
            const int n = ScriptInt(d);
            if (Is(rest, "transIsKeyed")) {
                // An invalid key stays invalid: there is no pose to key, so the write has no
                // effect on the flag.
                if (k.flag != 0) k.flag = n == 0 ? 1 : 2;
            } else if (Is(rest, "transIsValid")) {
                // A nonzero value lifts 0 to 1 but leaves a keyed 2 alone, so declaring a pose
                // valid does not remove its key.
                if (n == 0)
                    k.flag = 0;
                else if (k.flag == 0)
                    k.flag = 1;
            } else {
                k.type = n;
            }
            app->SetObjHex(o, f, k, mode);
            Refresh(refresh);
            return 1;
        }
        const char fovRefresh = seed ? 'g' : 'h';
        auto setFov = [&](double fov, int state) {
            if (seed)
                app->SetObjSeedFOV(o, f, fov, state);
            else
                app->SetObjSolveFOV(o, f, fov, state);
        };
        if (Is(rest, "FOV")) {
            // Writing a field of view makes the frame keyed, and scripts give it in degrees.
            setFov(d * kDegToRad, 2);
            Refresh(fovRefresh);
            return 1;
        }
        if (Is(rest, "FOVIsKeyed") || Is(rest, "FOVIsValid")) {
            double fov = 0;
            const int s = seed ? app->GetObjSeedFOV(o, f, fov) : app->GetObjSolveFOV(o, f, fov);
            const int n = ScriptInt(d);
            // Follows the rules of the transform flags above. From state 2, FOVIsKeyed = 0 gives 1
            // and FOVIsValid = 1 keeps 2; from state 0, FOVIsKeyed = 1 stays at 0.
            int state;
            if (Is(rest, "FOVIsKeyed"))
                state = s == 0 ? 0 : (n == 0 ? 1 : 2);
            else
                state = n == 0 ? 0 : (s == 0 ? 1 : s);
            setFov(fov, state);
            Refresh(fovRefresh);
            return 1;
        }
        if (Is(rest, "FOVKeyType")) {
            if (seed)
                app->SetObjSeedFOVKeyType(o, f, ScriptInt(d));
            else
                app->SetObjSolveFOVKeyType(o, f, ScriptInt(d));
            Refresh(fovRefresh);
            return 1;
        }
    }
    if (Is(name, "valid")) {
        // Stores the current pose again with the given state, so the state changes and the pose
        // does not.
        Transform cur(1.0);
        app->GetObjTrans(o, f, cur);
        app->SetObjTrans(o, f, cur, ScriptInt(d), xfkey_default_keytype);
        Refresh('e');
        return 1;
    }
    if (Is(name, "fov")) {
        app->SetObjFOV(o, f, d * kDegToRad, 2);
        Refresh('f');
        return 1;
    }
    if (Is(name, "fovIsKeyed")) {
        double fov = 0;
        const int s = app->GetObjFOV(o, f, fov);
        app->SetObjFOV(o, f, fov, s == 0 ? 0 : (ScriptInt(d) == 0 ? 1 : 2));
        Refresh('f');
        return 1;
    }
    if (Is(name, "vfov")) {
        const double a = app->GetShotAspect(app->GetObjShot(o));
        // Inverse of the vfov reading: 53.13 degrees at aspect 2 gives a tangent of 0.5, times 2
        // is 1, so the stored angle is 90 degrees.
        app->SetObjFOV(o, f, 2 * std::atan(std::tan(d * kDegToRad / 2) * a), 2);
        Refresh('f');
        return 1;
    }
    if (Is(name, "fl")) {
        const int type = app->GetObjAdvLensType(o);
        if (AdvLensIsFisheye(type)) {
            // A fisheye type stores its focal length in the parameter the reading uses, index 4.
            // The field of view is untouched, so no spline refresh follows.
            app->SetObjAdvLensParm(4, o, f,
                                   FLtoFisheye(type, app->GetShotEffBackPlateWidth(app->GetObjShot(o)), d));
        } else {
            app->SetObjFOV(o, f, app->FLen2FOV(app->GetObjEffCamera(o), d), 2);
            Refresh('f');
        }
        return 1;
    }
    if (Is(name, "arbKeyFrame")) {
        app->SetObjArbKeyFrame(o, f, ScriptInt(d));
        return 1;
    }
    bool handled = false;
    // Numbers written to hierarchy channels are taken here. With handled false the 0 is ignored
    // and the tests go on.
    if (int done = ChannelSet(name, v, f, handled); handled) return done;
    if (Is(name, "arbAffectParent") || Is(name, "arbAffectsParent")) {
        app->SetObjArbAffectParent(o, f, ScriptInt(d));
        return 1;
    }
    for (const CalcBit& b : kCalcBits)
        if (Is(name, b.name)) {
            int word = app->GetObjCalcDistort(o);
            // Changes one bit and keeps the rest: with word 0x9, calcCenter = 0 clears 0x8 and
            // stores 0x1.
            word = ScriptInt(d) == 0 ? (word & ~b.bit) : (word | b.bit);
            app->SetObjCalcDistort(o, word);
            return 1;
        }
    return LensSet(name, v, f);
}

// Returns 1 once a pose was written, and 0 both for a name that is no pose and for a value of the
// wrong kind. Every check on the value precedes the write, so a refused value changes nothing.
int CvxObjThing::PoseSet(const char* name, FzlRef* v, int f) {
    CvxI* app = fizlet->cvx;
    const int o = index;
    const bool camera = app->GetObjEffCamera(o) == o;
    const bool zup = Is(name, "zuptrans"), zupSeed = Is(name, "zupseedtrans"),
               zupSolve = Is(name, "zupsolvetrans");
    if (zup || zupSeed || zupSolve) {
        Transform t;
        if (!TransformOf(v, t)) return 0;
        // Undoes the turn that PoseAttr applied on the left, which is why the inverse must be on
        // the left too.
        if (camera) t = ZupG() * t;
        if (zup) {
            app->SetObjTrans(o, f, t, 2, xfkey_default_keytype);
            Refresh('e');
        } else if (zupSeed) {
            app->SetObjSeedTrans(o, f, t, 2, xfkey_default_keytype);
            Refresh('s');
        } else {
            app->SetObjSolveTrans(o, f, t, 2, xfkey_default_keytype);
            Refresh('v');
        }
        return 1;
    }
    if (Is(name, "trans")) {
        Transform t;
        if (!TransformOf(v, t)) return 0;
        fizlet->Demangle(t, camera ? kFzlOutputSide : 0);
        app->SetObjTrans(o, f, t, 2, xfkey_default_keytype);
        Refresh('e');
        return 1;
    }
    PoseName p = ParsePose(name);
    if (!p.channels) return 0;
    // Indexed by key channel with angles in radians. The slots outside p.channels stay 0 and are
    // not copied into the key.
    double values[6] = {0, 0, 0, 0, 0, 0};
    if (p.vector) {
        Vector vec;
        if (!VectorOf(v, vec)) return 0;
        if (p.channels == 0x07) {
            values[0] = vec.x;
            values[1] = vec.y;
            values[2] = vec.z;
        } else {
            values[4] = vec.x * kDegToRad;  // pan
            values[3] = vec.y * kDegToRad;  // tilt
            values[5] = vec.z * kDegToRad;  // roll
        }
    } else {
        double d = 0;
        if (!NumberOf(v, d)) return 0;
        for (int ch = 0; ch < 6; ++ch)
            if (p.channels == 1 << ch) values[ch] = ch < 3 ? d : d * kDegToRad;
    }
    // A "solve" name starts from the effective key: the seed's channels
    // carry into a first solved key.
    const int readMode = p.writeMode == 0 ? 2 : p.readMode;
    HexKey k{};
    app->GetObjHex(o, f, k, readMode);
    // A frame that was not keyed gets the default key type with all six channel bits, 8 to 13,
    // set. An existing key keeps its bits, so channels written earlier stay marked.
    if (k.flag != 2) k.type |= xfkey_default_keytype | 0x3F00;
    // Clears the bit of each channel being written. Writing X on a new key turns 0x3F00 into
    // 0x3E00, and writing Y after it gives 0x3C00.
    k.type &= ~(p.channels << 8);
    k.flag = 2;
    // Unnamed channels keep what was read, so setting pan does not move the object.
    for (int ch = 0; ch < 6; ++ch)
        if (p.channels & (1 << ch)) k.v[ch] = values[ch];
    // The key must be stored before Refresh, which recalculates the spline from the stored keys.
    app->SetObjHex(o, f, k, p.writeMode);
    Refresh(p.refresh);
    return 1;
}

int CvxObjThing::ChannelSet(const char* name, FzlRef* v, int f, bool& handled) {
    handled = false;
    // The first prefix that matches is taken, so a longer name must come before the one it begins
    // with: arbLockedIsKeyed, then arbLocked, then arbLock.
    static const char* const kAll[] = {"arbLockIsKeyed", "arbLockKeyType", "arbLockedIsKeyed", "arbLocked",
                                       "arbLock",        "arbActualW",     "arbActual",        "arbMin",
                                       "arbMax",         "arbPivotW",      "arbPivot"};
    const char* prefix = nullptr;
    for (const char* p : kAll)
        if (Starts(name, p)) {
            prefix = p;
            break;
        }
    if (!prefix) return 0;
    const int digit = ChannelDigit(name);
    // "arbLocked" without its digit is the prefix "arbLock" on channel 0.
    if (Is(prefix, "arbLocked") && digit < 0) prefix = "arbLock";
    // Without a digit the write goes to channel 0, unlike reading, where ChannelAttr turns such a
    // name down.
    const int n = digit < 0 ? 0 : digit;
    const bool angle = digit >= 3 && digit <= 5;
    double d = 0;
    if (!NumberOf(v, d)) return 0;
    // Set only once the value is known to be a number; anything else leaves the name to the tests
    // after this call.
    handled = true;
    CvxI* app = fizlet->cvx;
    const int o = index;
    const int r = ScriptInt(d);
    if (Is(prefix, "arbLockIsKeyed")) {
        // 1 or more writes the channel's current value back, which keys the frame without changing
        // the value. 0 deletes the key with code 0 and a negative number with code 4.
        if (r < 1)
            app->DeleteObjArbLockKey(n, o, f, r < 0 ? 4 : 0);
        else
            app->SetObjArbLock(o, n, f, app->GetObjArbLock(o, n, f));
        return 1;
    }
    if (Is(prefix, "arbLockKeyType")) {
        // With tracking marked done the key type stays as it is; the lock is reported and the name
        // still counts as taken.
        if (app->GetObjArbDone(o)) {
            app->ReportLocked();
            return 1;
        }
        KeyAccessor keys(1, app, kClassObject, o, kArbLockValueAttr + n);
        const int k = keys.KeyIdx(f);
        // A frame without a key is left alone: a type is changed, never a key created.
        if (k >= 0) keys.SetKeyType(k, r);
        return 1;
    }
    if (Is(prefix, "arbLockedIsKeyed")) {
        if (r < 1)
            app->DeleteObjArbLockedKey(n, o, f, r < 0 ? 4 : 0);
        else
            app->SetObjArbLocked(o, n, f, app->GetObjArbLocked(o, n, f));
        return 1;
    }
    if (Is(prefix, "arbLocked")) {
        app->SetObjArbLocked(o, n, f, r);
        return 1;
    }
    // prefix is one of the strings in kAll, so an exact comparison is enough and the order of this
    // table does not matter here.
    for (const ChannelPrefix& p : kChannelKinds)
        if (Is(prefix, p.prefix)) {
            // Angles arrive in degrees and are stored in radians: arbMin4 = 90 goes to channel 3
            // as about 1.571.
            app->SetArbChannelData(p.kind, n, o, f, 0, angle ? d * kDegToRad : d);
            return 1;
        }
    handled = false;
    return 0;
}

int CvxObjThing::LensSet(const char* name, FzlRef* v, int f) {
    CvxI* app = fizlet->cvx;
    const int o = index;
    double d = 0;
    if (!NumberOf(v, d)) return 0;
    if (Is(name, "lenstype") || Is(name, "lensType")) {
        const int t = ScriptInt(d);
        // Writing the type the object already has stops here, so neither the lens nor its panel is
        // touched.
        if (t == app->GetObjAdvLensType(o)) return 1;
        app->MaybeRelaunchAdvLensPanel();
        app->ChangeObjAdvLensType(o, t);
        app->MaybeRelaunchAdvLensPanel();
        return 1;
    }
    // The count is the object's own, so a mode number that reading would accept up to 128 can
    // still be an error here.
    const int count = app->GetObjNumAdvLensParm(o);
    if (Starts(name, "lensmode")) {
        const long n = NumberAfter(name, 8);
        if (n < 1 || n > count) {
            fizlet->ExecError("Bad parameter number", line);
            return 0;
        }
        app->SetObjAdvLensParmMode(static_cast<int>(n - 1), o, ScriptInt(d));
        return 1;
    }
    if (Starts(name, "lensparam")) {
        const long n = NumberAfter(name, 9);
        // The length test asks for at least one character between "lensparam" and "IsKeyed". The
        // keyed form is then limited to the object's parameter count, the plain one to 128.
        const bool keyed = std::strlen(name) > 16 && Ends(name, "IsKeyed");
        // Outside the parameters there is nothing to write: an error, not a
        // silent success.
        if (n < 1 || n > (keyed ? count : kMaxLensParms)) {
            fizlet->ExecError("Bad parameter number", line);
            return 0;
        }
        const int p = static_cast<int>(n - 1);
        if (keyed) {
            const int r = ScriptInt(d);
            // Same convention as for the lock keys: below 1 deletes the key, with code 4 for a
            // negative number, and 1 or more keys the present value.
            if (r < 1)
                app->DeleteObjAdvLensParmKey(p, o, f, r < 0 ? 4 : 0);
            else
                app->SetObjAdvLensParm(p, o, f, app->GetObjAdvLensParm(p, o, f));
            return 1;
        }
        app->SetObjAdvLensParm(p, o, f, d);
        return 1;
    }
    return 0;
}
