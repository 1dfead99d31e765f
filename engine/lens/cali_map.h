#pragma once
// CaliMap: a reference-counted lens distortion map of the preprocessor, and
// CaliManager, the process-wide list of named lens presets.

#include <cstdint>

#include "engine/platform/rstring.h"

class CaliMap {
public:
    virtual ~CaliMap() = default;
    int AddRef() { return __atomic_add_fetch(&refCount, 1, __ATOMIC_ACQ_REL); }
    // Deletes the map when the count falls below 1.
    int Release() {
        int n = __atomic_sub_fetch(&refCount, 1, __ATOMIC_ACQ_REL);
        if (n < 1) delete this;
        return n;
    }

    int32_t refCount = 0;
    // The preset's values are in millimetres (its "mm" attribute).
    int32_t mm = 0;
};

class CaliManager {
public:
    // The named preset map with one reference for the caller; null for an
    // empty name or a preset that cannot be read.
    // LATER: reads lens preset files into the manager's sorted list; until the
    // preset manager is built no preset can be had.
    static CaliMap* GetBaseMap(const RString& name);
};
