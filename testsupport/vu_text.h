#pragma once
// Tests read and plant the stored value texts of a window-state cache.

#include "engine/ui/vu_cache.h"

// The value text of the entry of that key and type code; null when none.
inline const char* VuValue(const VuCache& cache, const char* key, const char* type) {
    const int at = cache.Find(key, type);
    return at < 0 ? nullptr : static_cast<const char*>(cache.entries[at]->value);
}

// Plants a value text as it might arrive from a stored line.
inline void PlantVuValue(VuCache& cache, const char* key, const char* type, const char* text) {
    const int at = cache.Locate(key, type);
    if (at >= 0) cache.entries[at]->value = text;
}
