#pragma once
// Bringing a record's advanced lens parameter channels into the shape its lens
// type needs. Parameter k of a record lives in the key list at attribute
// firstAttr + k (140 for objects, 160 for a shot's preprocessor); up to 128
// consecutive attributes are reserved. A parameter at rest is an empty key
// list whose default key holds the parameter's nominal value.

#include <memory>

#include "engine/lens/solver_lens_model.h"

class Scene;
class KeyAccessor;

// Object attribute holding the per-parameter solve modes (one byte each).
constexpr int kObjAdvLensParmModeAttr = 139;
constexpr int kAdvLensParmSlots = 128;

// Whether p names one of the reserved parameter slots.
inline bool ValidAdvLensParmSlot(int p) { return p >= 0 && p < kAdvLensParmSlots; }

// Replaces the attribute at (nodeClass, index, attr) by an empty channel-key
// list whose default key is (nominal, 0, 0, frame -1, key type 1), unless
// force is 0 and it already is a key list with that default value. 1 when it
// changed the attribute; 0, the attribute as it was, when the store could
// not record the change.
int ResetLensParmChannel(Scene* scene, int force, int nodeClass, int index, int attr, double nominal);

// mode 0 checks, 1 resets every parameter below the type's count, 2 resets
// (on an object) only the parameters whose solve mode is 1-3. The slots from
// the count to 127 are emptied. Returns the number of attributes changed.
int CheckAdvLensParms(Scene* scene, int type, int nodeClass, int index, int firstAttr, int mode);
// The same, setting *failed when a write could not be recorded (the others
// still made): a caller keeping the whole change one takes them back.
int CheckAdvLensParms(Scene* scene, int type, int nodeClass, int index, int firstAttr, int mode,
                      bool* failed);

// The merged model's parameters laid out for the anamorphic one: channels
// 9-13 move to 18-22 and 0-8 are copied (deep) over 9-17, with their solve
// modes when modeAttr names the record's mode list (negative: none). False
// when a clone or a write failed: the caller takes back the writes made so
// far (Scene::TakeBackSince), as they leave the channels half moved.
bool CarryMergedLensParms(Scene* scene, int nodeClass, int index, int firstAttr, int modeAttr);

// Reads one record's animated advanced lens parameters frame by frame. Serves
// one thread at a time (the accessors' work buffers are its own); rebuild it
// when the record's lens type or channels are restructured.
class MasterLensFetcher {
public:
    MasterLensFetcher(Scene* scene, int type, int nodeClass, int index, int firstAttr);
    ~MasterLensFetcher();
    MasterLensFetcher(const MasterLensFetcher&) = delete;
    MasterLensFetcher& operator=(const MasterLensFetcher&) = delete;

    // Sets the lens type and advParm[0..parmCount) of m; nothing else changes.
    void Fetch(int frame, SolverLensModel& m) const;

    Scene* scene;
    int fetchType;
    int parmCount;
    std::unique_ptr<KeyAccessor[]> accessors;
};
