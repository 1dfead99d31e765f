#include "engine/ui/vu_cache.h"

#include <cstddef>

const char* VuCache::Get(const char* name) const {
    for (std::size_t i = 0; i < names.size(); i++)
        if (names[i].Cmp(name) == 0) return values[i];
    return nullptr;
}

void VuCache::Set(const char* name, const char* value) {
    for (std::size_t i = 0; i < names.size(); i++)
        if (names[i].Cmp(name) == 0) {
            values[i] = value;
            return;
        }
    names.emplace_back(name);
    values.emplace_back(value);
}

void VuCacheMgr::LoadFrom(CvxI*, int) { caches.clear(); }
int VuCacheMgr::SaveTo(CvxI*, int) { return 0; }
void VuCacheMgr::SaveAllWindows() {}
void VuCacheMgr::CloseFloating(CvxI*) {}
