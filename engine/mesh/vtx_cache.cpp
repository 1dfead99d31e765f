#include "engine/mesh/vtx_cache.h"

VtxCache* VtxCacheManager::GetVtxCache(CvxI*, const RString&) { return nullptr; }

void VtxCacheManager::Flush() {
    for (VtxCache* c : caches) delete c;
    caches.Free();
}
