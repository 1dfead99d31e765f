#pragma once
// Bringing a record's advanced lens parameter channels into the shape its lens
// type needs. Parameter k of a record lives in the key list at attribute
// firstAttr + k (140 for objects, 160 for a shot's preprocessor); up to 128
// consecutive attributes are reserved. A parameter at rest is an empty key
// list whose default key holds the parameter's nominal value.

class Scene;

// Object attribute holding the per-parameter solve modes (one byte each).
constexpr int kObjAdvLensParmModeAttr = 139;
constexpr int kAdvLensParmSlots = 128;

// Whether p names one of the reserved parameter slots.
inline bool ValidAdvLensParmSlot(int p) { return p >= 0 && p < kAdvLensParmSlots; }

// Replaces the attribute at (nodeClass, index, attr) by an empty channel-key
// list whose default key is (nominal, 0, 0, frame -1, key type 1), unless
// force is 0 and it already is a key list with that default value. 1 when it
// changed the attribute.
int ResetLensParmChannel(Scene* scene, int force, int nodeClass, int index, int attr, double nominal);

// mode 0 checks, 1 resets every parameter below the type's count, 2 resets
// (on an object) only the parameters whose solve mode is 1-3. The slots from
// the count to 127 are emptied. Returns the number of attributes changed.
int CheckAdvLensParms(Scene* scene, int type, int nodeClass, int index, int firstAttr, int mode);
