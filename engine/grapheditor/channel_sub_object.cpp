/*
 * Presents one object's seed path, solved path or solved velocity as position, angle, field of
 * view and distance channels, and writes edits back to the scene. Fetch turns stored keys into
 * display axes and degrees, and the setters reverse this. Precalculate must come before position
 * or angle values are set, since it builds the axis converter; Postcalculate then refits the
 * splines that changeMask calls for. Field of view is read from and written to the object's
 * effective camera, not the object itself.
 */
#include "engine/grapheditor/channel_sub_object.h"

#include <algorithm>
#include <cmath>

#include "engine/grapheditor/channel_offsets.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/display_axes.h"
#include "engine/scene/key_accessor.h"
#include "engine/scene/object_access.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr double kDegPerRad = 57.29577951308232;
constexpr double kRadPerDeg = 0.017453292519943295;
constexpr int kPrefLockSeedToSolve = 380;

struct Info {
    const char* name;
    const char* suffix;
    int colour;
    int range;  // seed and solved; the velocity's is one more
};

// Postcalculate's masks depend on this order: the first six rows are the path, bits 0x3F, and the
// seventh is the field of view, bit 0x40.
constexpr Info kInfo[kSoChannels] = {
    {"X", "px", 135, 5},         {"Y", "py", 136, 5},          {"Z", "pz", 137, 5},
    {"Pan angle", "rx", 138, 7}, {"Tilt angle", "ry", 139, 7}, {"Roll angle", "rz", 140, 7},
    {"FOV", "fov", 141, 9},      {"Distance", "dist", 216, 5},
};

bool Known(int c) { return c >= 0 && c < kSoChannels; }

// Stored angles are tilt, pan, roll: the channel's index into HexKey::v.
int AngleSlot(int c) { return c == kSoChPan ? 4 : c == kSoChTilt ? 3 : 5; }

double Comp(const Vector& v, int i) { return i == 0 ? v.x : i == 1 ? v.y : v.z; }
// The conditional yields a reference to the chosen member, so the assignment changes v itself. An
// index other than 0 or 1 means z.
void SetComp(Vector& v, int i, double x) { (i == 0 ? v.x : i == 1 ? v.y : v.z) = x; }

}  // namespace

ChannelSubObject::ChannelSubObject(Gredit* e, Pint o, int kind) : ChannelNode(e), object(o), subKind(kind) {
    if (!scene) return;
    // Displayed Y and Z trade places with the stored ones when this is set; TweakChan uses it to
    // find the right key bits.
    swapYZ = scene->GetAxes(nullptr, nullptr, -1) != 0 ? 1 : 0;
    // Read here too, so that an edit outside a batch never addresses object -1.
    effCamera = scene->GetObjEffCamera(o);
}

// Covers a batch that was begun but never reached Postcalculate.
ChannelSubObject::~ChannelSubObject() { delete fixer; }

void ChannelSubObject::GetName(RString& out) {
    static const char* const names[] = {"Seed Path", "Solved Path", "Solved Velocity"};
    out = subKind >= 0 && subKind <= 2 ? names[subKind] : "????";
}

int ChannelSubObject::ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) {
    kind = subKind;
    nodeClass = kClassObject;
    index = object;
    sub = -1;
    return 1;
}

void ChannelSubObject::ChannelName(int c, RString& out) { out = Known(c) ? kInfo[c].name : "???"; }

// The velocity's Pan angle, for example, uses range 7 + 1 = 8.
int ChannelSubObject::GetChannelRangeIndex(int c) {
    if (!Known(c)) return 0;
    return kInfo[c].range + (subKind == kSubVelocity ? 1 : 0);
}

int ChannelSubObject::GetChannelOffsetIndex(int c) {
    // With seed curves locked to the solved ones, a seed channel shares its
    // solved channel's offset.
    int s = subKind;
    if (Seed()) s = PrefI(kPrefLockSeedToSolve) != 0 ? 1 : 0;
    if (c < 0 || c >= kSoChannels) return -1;
    // Eight slots per path: Pan is 3 + 8 = 11 on the solved path, and a locked seed Pan gets the
    // same 11.
    return chanOffsetAlloc.Assign(2, 48, c + 8 * s);
}

int ChannelSubObject::GetChannelColorIndex(int c) { return Known(c) ? kInfo[c].colour : 0; }

ShInt ChannelSubObject::GetShot() { return scene->GetObjShot(object); }

int ChannelSubObject::TweakChan(int c) const {
    if (swapYZ && c == kSoChY) return kSoChZ;
    if (swapYZ && c == kSoChZ) return kSoChY;
    return c;
}

// Gives a channel's position in the stored key. The same number selects its key type bit and,
// eight bits higher, its free bit. Pan is 4; Y is 1, or 2 when the axes are swapped.
int ChannelSubObject::ComponentBit(int c) const {
    const int d = TweakChan(c);
    return d <= kSoChZ ? d : AngleSlot(d);
}

// The key is reset first, so nothing from an earlier read survives. The return value tells the
// kind of key: no value, a plain value (1) or a set key.
int ChannelSubObject::ReadKey(int frame, HexKey& key) const {
    key = HexKey{};
    return scene->GetObjHex(object, frame, key, Mode());
}

// The channel number carries over unchanged because both nodes have the same channels. Without a
// parent or a solved sibling, the velocity node maps to itself.
int ChannelSubObject::GlitchMap(int c, ChannelNode*& node, int& mapped) {
    node = this;
    mapped = c;
    // Glitches of the velocity are repaired on the solved path.
    if (subKind == kSubVelocity && parent)
        if (ChannelNode* solved = parent->Child(1)) node = solved;
    return 1;
}

// Looks the camera up again, as it may differ from the one found at construction. Any converter
// left from an earlier batch is freed before the new one is made.
void ChannelSubObject::Precalculate() {
    effCamera = scene->GetObjEffCamera(object);
    delete fixer;
    fixer = new UIFixer(scene, effCamera == object ? 1 : 0, -1);
}

void ChannelSubObject::Postcalculate() {
    // Runs once per batch, however many frames were edited. A Roll edit sets 0x20 and refits the
    // path, Roll plus FOV gives 0x60 and refits both, and distance alone, 0x80, refits neither.
    if (changeMask & 0x3F) scene->CalcPathSpline(object, Seed() ? 1 : 0, 1);
    if ((changeMask & 0x40) && effCamera >= 0) scene->CalcFOVSpline(effCamera, Seed() ? 1 : 0, 1);
    changeMask = 0;
    delete fixer;
    fixer = nullptr;
}

void ChannelSubObject::SetValue(int c, int frame, double v) {
    // A value that is no number would spread through the path spline and,
    // through the axis conversion, into every component of the key.
    if (!Known(c) || !InRange(frame) || !std::isfinite(v)) return;
    changeMask |= 1u << c;
    if (c <= kSoChRoll) {
        if (!fixer) return;  // only inside a Precalculate / Postcalculate batch
        HexKey key;
        const int k = ReadKey(frame, key);
        // A frame with no value starts with all components at zero. A frame with a plain value has
        // all six marked free, so that the edited one alone becomes a key.
        if (k == kKeyNoValue)
            for (double& x : key.v) x = 0;
        else if (k == 1)
            key.type |= kPathFreeAll;
        // G takes the stored position to display axes, where v was entered, and F takes it back
        // below. Angles bypass both and are only converted to radians.
        Vector p = Vector(key.v[0], key.v[1], key.v[2]) * fixer->G;
        if (c <= kSoChZ)
            SetComp(p, c, v);
        else
            key.v[AngleSlot(c)] = v * kRadPerDeg;
        p = p * fixer->F;
        for (int i = 0; i < 3; i++) key.v[i] = Comp(p, i);
        // A clear free bit means the component is a key. For Pan this clears 0x1000; for Y in
        // swapped axes it clears 0x400, because displayed Y is stored as Z.
        key.type &= ~(0x100 << ComponentBit(c));
        key.flag = kKeySet;
        scene->SetObjHex(object, frame, key, Mode());
    } else if (c == kSoChFov) {
        // An object under no camera (its parent chain loops or dangles) has
        // no field of view; camera -1 would address the whole object table.
        if (effCamera < 0) return;
        if (Seed())
            scene->SetObjSeedFOV(effCamera, frame, v * kRadPerDeg, kKeySet);
        else
            scene->SetObjSolveFOV(effCamera, frame, v * kRadPerDeg, kKeySet);
    } else if (Seed()) {
        // Distances off the seed path are computed in Fetch and have no store of their own, so
        // edits to them write nothing.
        scene->SetObjDistanceConstraint(object, frame, v);
    }
}

void ChannelSubObject::DeleteKey(int c, int frame) {
    if (!Known(c) || !InRange(frame)) return;
    changeMask |= 1u << c;
    if (c <= kSoChRoll) {
        HexKey key;
        const int k = ReadKey(frame, key);
        key.type |= 0x100 << ComponentBit(c);
        // The frame stops being a key only when its last keyed component is freed; until then it
        // keeps the kind that was read. The stored numbers stay until Postcalculate refits the
        // path.
        key.flag = (key.type & kPathFreeAll) == kPathFreeAll ? 1 : k;
        scene->SetObjHex(object, frame, key, Mode());
    } else if (c == kSoChFov) {
        if (effCamera < 0) return;
        // No longer a key: Postcalculate recomputes the value.
        if (Seed())
            scene->SetObjSeedFOV(effCamera, frame, 1.0, 1);
        else
            scene->SetObjSolveFOV(effCamera, frame, 1.0, 1);
    } else if (Seed()) {
        scene->DeleteObjDistanceConstraintKey(object, frame, 0);
    }
}

int ChannelSubObject::GetKeyType(int c, int frame) {
    if (!Known(c) || !InRange(frame)) return -1;
    // Can be called outside a batch, so the camera is looked up afresh.
    effCamera = scene->GetObjEffCamera(object);
    HexKey key;
    ReadKey(frame, key);
    // Path components give 0 or 1 whether or not they are keys at this frame, while a distance
    // without a key gives -1.
    if (c <= kSoChRoll) return (key.type >> ComponentBit(c)) & 1;
    if (c == kSoChFov)
        return Seed() ? scene->GetObjSeedFOVKeyType(effCamera, frame)
                      : scene->GetObjSolveFOVKeyType(effCamera, frame);
    KeyAccessor dist(1, scene, kClassObject, object, kObjDistanceConstraint);
    const int k = dist.KeyIdx(frame);
    return k < 0 ? -1 : dist.GetKeyType(k);
}

void ChannelSubObject::SetKeyType(int c, int frame, int type) {
    if (!Known(c) || !InRange(frame)) return;
    HexKey key;
    ReadKey(frame, key);
    if (c <= kSoChRoll) {
        changeMask |= 1u << c;
        // Type 1 sets the bit and any other type clears it; for Pan the bit is 0x10. The free bits
        // above are untouched, so keys stay keys.
        const int bit = 1 << ComponentBit(c);
        if (type == 1)
            key.type |= bit;
        else
            key.type &= ~bit;
        scene->SetObjHex(object, frame, key, Mode());
    } else if (c == kSoChFov) {
        changeMask |= 1u << c;
        if (effCamera < 0) return;
        if (Seed())
            scene->SetObjSeedFOVKeyType(effCamera, frame, type);
        else
            scene->SetObjSolveFOVKeyType(effCamera, frame, type);
    } else if (Seed()) {
        changeMask |= 1u << c;
        KeyAccessor dist(1, scene, kClassObject, object, kObjDistanceConstraint);
        const int k = dist.KeyIdx(frame);
        if (k >= 0) dist.SetKeyType(k, type);
    }
}

int ChannelSubObject::Fetch(int first, int last, Tab<ChannelData*>& out) {
    // An object without history on this path returns 0 and leaves out as it was.
    if (!scene->GetObjHasHistory(object, Seed() ? 1 : 0)) return 0;
    const Pint camera = scene->GetObjEffCamera(object);
    static const char* const prefixes[] = {"sd", "ps", "vl"};
    const char* prefix = prefixes[std::clamp(static_cast<int>(subKind), 0, 2)];
    const ShInt s = scene->GetObjShot(object);
    first = std::max(first, scene->GetShotStart(s));
    last = std::min(last, scene->GetShotEnd(s));
    out.SetCount(kSoChannels);
    for (int c = 0; c < kSoChannels; c++) {
        RString id(prefix);
        id += kInfo[c].suffix;
        out[c] = new ChannelData(itemId, c, id);
        out[c]->SetColor(ChannelColor(c));
        out[c]->SetFrame(first, last);
    }
    // A local converter is used because the member one exists only during an edit batch.
    UIFixer fix(scene, camera == object ? 1 : 0, -1);
    KeyAccessor dist(1, scene, kClassObject, object, kObjDistanceConstraint);
    double prev[kSoChannels] = {};
    int prevKind = 0, prevFovKind = 0;
    for (int f : Frames(first, last)) {
        HexKey key{};
        double fov = 0, value[kSoChannels];
        int mark[kSoChannels];
        const int k = scene->GetObjHex(object, f, key, Mode());
        const int fovKind =
            Seed() ? scene->GetObjSeedFOV(camera, f, fov) : scene->GetObjSolveFOV(camera, f, fov);
        const Vector pos(key.v[0], key.v[1], key.v[2]);
        if (Seed()) {
            value[kSoChDist] = dist.GetDbl(f);
            mark[kSoChDist] = dist.KeyIdx(f) >= 0 ? kMarkKey : kMarkValue;
        } else {
            // For a camera this is the distance from the origin, for other objects the distance
            // from their camera. An offset of (3, 4, 0) gives 5.
            Vector d = pos;
            if (camera != object) {
                HexKey cam{};
                scene->GetObjHex(camera, f, cam, kPathSolvedOrSeed);
                d = Vector(pos.x - cam.v[0], pos.y - cam.v[1], pos.z - cam.v[2]);
            }
            value[kSoChDist] = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            mark[kSoChDist] = kMarkValue;
        }
        const Vector shown = pos * fix.G;
        for (int i = 0; i < 3; i++) value[i] = Comp(shown, i);
        for (int c = kSoChPan; c <= kSoChRoll; c++) value[c] = key.v[AngleSlot(c)] * kDegPerRad;
        value[kSoChFov] = fov * kDegPerRad;
        // In a set key each component is marked by its own free bit: with only 0x1000 set, Pan
        // shows as a value and the rest as keys. Other kinds are passed on as the mark for all
        // six.
        for (int c = 0; c <= kSoChRoll; c++)
            mark[c] = k == kKeySet ? ((key.type >> (8 + ComponentBit(c))) & 1 ? kMarkValue : kMarkKey) : k;
        mark[kSoChFov] = fovKind;

        if (subKind == kSubVelocity) {
            // The first frame of a span has no previous frame: no velocity there.
            const int k1 = k == kKeySet ? 1 : k, fk1 = fovKind == kKeySet ? 1 : fovKind;
            for (int c = 0; c < kSoChannels; c++) {
                const double v = value[c];
                // Change per frame in displayed units: X going from 10 to 12.5 gives 2.5. The
                // undifferenced value is saved for the next frame.
                value[c] = v - prev[c];
                prev[c] = v;
            }
            // Needs a value on both frames, so the frame after a gap has no velocity either: with
            // kinds 1, 0, 1 the third frame is marked 0.
            for (int c = 0; c <= kSoChRoll; c++) mark[c] = prevKind ? k1 : 0;
            mark[kSoChFov] = prevFovKind ? fk1 : 0;
            mark[kSoChDist] = f == first ? 0 : kMarkValue;
            prevKind = k1;
            prevFovKind = fk1;
        }
        for (int c = 0; c < kSoChannels; c++) out[c]->Put(f, value[c], mark[c]);
    }
    return kSoChannels;
}
