// The stabiliser's settings of a shot: mode bits, output size, the keyed fix
// channels and the two per-frame rotation tracks; the reset and the import of
// the camera's field of view.

#include <cstring>

#include "engine/scene/key_accessor.h"
#include "engine/scene/shot_access.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/node.h"

namespace {

// Attribute numbers on the shot record. A track number is added to kGyroTrack, so 56 and 57 belong
// together and neither can be renumbered alone.
enum : int {
    kGyroMode = 45,
    kGyroFreq = 46,
    kGyroMaxScale = 47,
    kGyroFixMotion = 48,
    kGyroFixScale = 49,
    kGyroFixRotate = 50,
    kGyroFixFOV = 51,
    kGyroOutWidth = 52,
    kGyroOutHeight = 53,
    kGyroOutAspect = 54,
    kGyroTrack = 56,  // 56 actual, 57 reference
};

// Used as a field of view in radians, about 45 degrees: the value GyroReset gives the fix channel.
constexpr double kQuarterPi = 0.7853981633974483;
constexpr double kWideAspect = 16.0 / 9.0;

// Field-of-view key types the import copies: 1 everywhere it scans, 2 keyed.
constexpr int kFOVKeyType1 = 1;
constexpr int kFOVKeyType2 = 2;

// Guards the sum kGyroTrack + t. An unchecked track 2 would address attribute 58, which is not a
// rotation track.
bool ValidTrack(int t) { return t == 0 || t == 1; }

}  // namespace

int ShotAccess::GetGyroMode(ShInt s) const { return App().GetI(kClassShot, s, kGyroMode); }
void ShotAccess::SetGyroMode(ShInt s, int mode) { App().SetI(mode, kClassShot, s, kGyroMode); }
// Flips the given bits and leaves the rest: mode 5 with bits 4 becomes 1, and a second call makes
// it 5 again. Passing several bits flips each on its own, so it cannot be used to force a state.
void ShotAccess::ToggleGyroMode(ShInt s, int bits) { SetGyroMode(s, GetGyroMode(s) ^ bits); }
double ShotAccess::GetGyroMaxScale(ShInt s) const { return App().GetD(kClassShot, s, kGyroMaxScale); }
void ShotAccess::SetGyroMaxScale(ShInt s, double v) { App().SetD(v, kClassShot, s, kGyroMaxScale); }
int ShotAccess::GetGyroOutHRes(ShInt s) const { return App().GetI(kClassShot, s, kGyroOutWidth); }
void ShotAccess::SetGyroOutHRes(ShInt s, int v) { App().SetI(v, kClassShot, s, kGyroOutWidth); }
int ShotAccess::GetGyroOutVRes(ShInt s) const { return App().GetI(kClassShot, s, kGyroOutHeight); }
void ShotAccess::SetGyroOutVRes(ShInt s, int v) { App().SetI(v, kClassShot, s, kGyroOutHeight); }
double ShotAccess::GetGyroOutAspect(ShInt s) const { return App().GetD(kClassShot, s, kGyroOutAspect); }
void ShotAccess::SetGyroOutAspect(ShInt s, double v) { App().SetD(v, kClassShot, s, kGyroOutAspect); }

// ---- Keyed fix channels ----

PoinT ShotAccess::GetGyroFixMotion(ShInt s, int frame) {
    // The accessor's first argument is the number of values in a key and has to suit the call that
    // follows: 2 with GetPt and SetKeyPt, 1 with GetDbl and SetKeyDbl.
    KeyAccessor k(2, &App(), kClassShot, s, kGyroFixMotion);
    return k.GetPt(frame);
}

void ShotAccess::SetGyroFixMotion(ShInt s, int frame, const PoinT& v) {
    KeyAccessor k(2, &App(), kClassShot, s, kGyroFixMotion);
    k.SetKeyPt(frame, v);
}

int ShotAccess::DeleteGyroFixMotionKey(ShInt s, int frame, int flags) {
    KeyAccessor k(2, &App(), kClassShot, s, kGyroFixMotion);
    // The closing 1 is the keep-one flag: a channel that loses its last key gets a default key
    // back instead of staying empty.
    return k.DeleteKeys(frame, flags, 1);
}

int ShotAccess::GyroFixMotionKeyIdx(ShInt s, int frame) {
    KeyAccessor k(2, &App(), kClassShot, s, kGyroFixMotion);
    return k.KeyIdx(frame);
}

// Generates get, set, delete and key lookup for a one-value channel. Each method builds its own
// accessor, so no key state is carried from one call to the next. Motion is written out by hand
// above because its keys hold two values.
#define GYRO_CHANNEL(Name, attr)                                           \
    double ShotAccess::GetGyro##Name(ShInt s, int frame) {                 \
        KeyAccessor k(1, &App(), kClassShot, s, attr);                     \
        return k.GetDbl(frame);                                            \
    }                                                                      \
    void ShotAccess::SetGyro##Name(ShInt s, int frame, double v) {         \
        KeyAccessor k(1, &App(), kClassShot, s, attr);                     \
        k.SetKeyDbl(frame, v);                                             \
    }                                                                      \
    int ShotAccess::DeleteGyro##Name##Key(ShInt s, int frame, int flags) { \
        KeyAccessor k(1, &App(), kClassShot, s, attr);                     \
        return k.DeleteKeys(frame, flags, 1);                              \
    }                                                                      \
    int ShotAccess::Gyro##Name##KeyIdx(ShInt s, int frame) {               \
        KeyAccessor k(1, &App(), kClassShot, s, attr);                     \
        return k.KeyIdx(frame);                                            \
    }

GYRO_CHANNEL(FixRotate, kGyroFixRotate)
GYRO_CHANNEL(FixScale, kGyroFixScale)
GYRO_CHANNEL(FixFOV, kGyroFixFOV)
GYRO_CHANNEL(Freq, kGyroFreq)

#undef GYRO_CHANNEL

// ---- Tracks ----

int ShotAccess::HasGyroTrack(int track, ShInt s) const {
    // Returns the number of stored entries, not just 0 or 1; an invalid track reads as an empty
    // one.
    return ValidTrack(track) ? App().GetCount(kClassShot, s, kGyroTrack + track) : 0;
}

void ShotAccess::ClearGyroTrack(int track, ShInt s) {
    if (!ValidTrack(track)) return;
    int n = App().GetCount(kClassShot, s, kGyroTrack + track);
    // Delete takes the number of entries first and the starting index last, so this removes all n
    // from index 0. An empty track is left alone.
    if (n > 0) App().Delete(n, kClassShot, s, kGyroTrack + track, 0);
}

// The output is zeroed before the checks, so a bad track or a negative frame yields a zero
// rotation rather than the caller's old contents. The pointer is written at once and must not be
// null.
void ShotAccess::GetGyroTrack(int track, ShInt s, int frame, Vector* out) const {
    *out = Vector(0, 0, 0);
    if (!ValidTrack(track) || frame < 0) return;
    App().Get(kTypeVector, out, sizeof(Vector), kClassShot, s, kGyroTrack + track, frame);
}

void ShotAccess::SetGyroTrack(int track, ShInt s, int frame, const Vector& v) {
    // A bad track or negative frame is ignored without a report, since the method returns nothing.
    if (!ValidTrack(track) || frame < 0) return;
    App().Set(kTypeVector, &v, sizeof v, kClassShot, s, kGyroTrack + track, frame);
}

// Replaces the whole track, not just the given range. The table is indexed by frame, not from
// first: with first 10 and last 12, values[10] to values[12] go to entries 10 to 12, and entries 0
// to 9 are not copied. Because last must be a valid index of the table, an empty table changes
// nothing.
void ShotAccess::SetGyroTrack(int track, ShInt s, const Tab<Vector>& values, int first, int last) {
    if (!ValidTrack(track) || last < 0 || last >= values.Count()) return;
    if (first < 0) first = 0;
    const Vector zero(0, 0, 0);
    // The list is built apart from the scene, with a zero vector as its default element, so a
    // failed allocation leaves the old track as it was.
    ListHdr* list = new ListHdr(kTypeVector, &zero, sizeof zero);
    // Entries 0 to last need last + 1 places. On failure the list has not been handed over yet, so
    // it must be deleted here.
    if (!list->Accommodate(last + 1)) {
        delete list;
        return;
    }
    for (int f = first; f <= last; f++) std::memcpy(list->Elem(f), &values[f], sizeof(Vector));
    // From here the list belongs to the scene's tree; it must not be deleted or used afterwards.
    App().SetTree(list, kClassShot, s, kGyroTrack + track);
}

// ---- Reset and import ----

void ShotAccess::GyroReset(ShInt s, int fresh) {
    CvxI& app = App();
    const int channels[] = {kGyroFixMotion, kGyroFixScale, kGyroFixRotate, kGyroFixFOV, kGyroFreq};
    if (fresh) {
        auto list = [&](int attr, double v) {
            // The fourth argument is the key's frame. A list's default key carries -1, which sets
            // it apart from a real key such as the ones written at frame 0 further down.
            GenKey k = MakeGenKey(v, 0, 0, -1, kKeyCorner);
            app.SetList(kTypeGenKey, &k, sizeof k, kClassShot, s, attr);
        };
        // These defaults repeat the frame-0 values written below. Change both together, or an
        // emptied channel would fall back to a different value than a reset one.
        list(kGyroFixMotion, 0);
        list(kGyroFixScale, 1);
        list(kGyroFixRotate, 0);
        list(kGyroFixFOV, kQuarterPi);
        list(kGyroFreq, 4);
        for (int t = 0; t < 2; t++)
            app.SetList(kTypeVector, nullptr, sizeof(Vector), kClassShot, s, kGyroTrack + t);
    } else {
        // Old keys have to go first: the writes below only touch frame 0, so a key at frame 40
        // would otherwise survive the reset and keep the channel animated.
        for (int a : channels) {
            int n = app.GetCount(kClassShot, s, a);
            if (n > 0) app.Delete(n, kClassShot, s, a, 0);
        }
    }
    SetGyroMode(s, 0);
    SetGyroFreq(s, 0, 4);
    SetGyroMaxScale(s, 2);
    SetGyroFixMotion(s, 0, PoinT(0, 0));
    SetGyroFixRotate(s, 0, 0);
    SetGyroFixScale(s, 0, 1);
    SetGyroFixFOV(s, 0, kQuarterPi);
    SetGyroOutHRes(s, 1920);
    SetGyroOutVRes(s, 1080);
    SetGyroOutAspect(s, kWideAspect);
    // When the lists were not rebuilt above, this is the step that empties the two tracks.
    ClearGyroTrack(0, s);
    ClearGyroTrack(1, s);
}

// Rebuilds the fix channel's field of view from the shot's camera. The old keys are dropped before
// the camera is checked, so a shot without a camera does not keep values from an earlier import.
void ShotAccess::ImportGyroFOV(ShInt s) {
    CvxI& app = App();
    const Pint cam = app.GetShotCamera(s);
    const int first = GetShotStart(s), last = GetShotEnd(s);
    DeleteGyroFixFOVKey(s, 0, kDeleteAllKeys);
    if (cam < 0) return;
    double fov = 0;
    const int mode = app.GetObjLensMode(cam);
    // With a field-of-view history, and a lens mode other than 1 or 3, the value may differ on
    // each frame, so each frame of type 1 or 2 gets its own key. A shot of frames 0 to 100 can
    // then end up with 101 keys.
    if (app.GetObjHasFOVHistory(cam) && mode != 1 && mode != 3) {
        // Each loop stops at last itself: a shot may end at INT_MAX.
        for (int f = first; f <= last; f++) {
            int type = app.GetObjFOV(cam, f, fov);
            if (type == kFOVKeyType1 || type == kFOVKeyType2) SetGyroFixFOV(s, f, fov);
            if (f == last) break;
        }
        return;
    }
    // Without such a history, the first frame is keyed even when its value is only of type 1, so
    // the channel starts from the camera's value and not from the default.
    int type = app.GetObjFOV(cam, first, fov);
    if (type == kFOVKeyType1 || type == kFOVKeyType2) SetGyroFixFOV(s, first, fov);
    // After that only type 2 frames are copied. With type 2 at frames 0 and 50, the keys end up at
    // 0 and 50; frame 0 is simply set twice to the same value.
    for (int f = first; f <= last; f++) {
        if (app.GetObjFOV(cam, f, fov) == kFOVKeyType2) SetGyroFixFOV(s, f, fov);
        if (f == last) break;
    }
}
