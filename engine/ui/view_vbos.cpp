/*
 * Keeps one vertex buffer per mesh in step with the mesh's drawing cache. BindVBOFor first sizes
 * the array to the scene, then reuses, rebuilds or drops the mesh's slot and tells the cache which
 * buffer to use. The array owns the buffers.
 */
#include "engine/ui/view_vbos.h"

#include "engine/mesh/gl_mesh_cache.h"
#include "engine/mesh/vbo_cache.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"

Perspect::~Perspect() { FlushVBOCache(-1); }

// Surplus buffers are deleted from the end; added slots start null, which BindVBOFor reads as "not
// built yet".
void Perspect::Follow(int meshes) {
    while (vboCaches.Count() > meshes) {
        delete vboCaches[vboCaches.Count() - 1];
        vboCaches.SetCount(vboCaches.Count() - 1);
    }
    if (vboCaches.Count() < meshes) {
        const int old = vboCaches.Count();
        vboCaches.SetCount(meshes);
        for (int i = old; i < meshes; i++) vboCaches[i] = nullptr;
    }
}

void Perspect::BindVBOFor(GMCache* cache) {
    if (!cache) return;
    const int meshes = owner->NMesh();
    const Mint m = cache->mesh;
    if (m < 0 || m >= meshes) {
        cache->Bind(static_cast<VBOCache*>(nullptr));
        return;
    }
    Follow(meshes);
    VBOCache*& slot = vboCaches[m];
    // A buffer built before the preference went off would otherwise stay in use.
    if (!enable_vertex_buffer_objects) {
        cache->Bind(static_cast<VBOCache*>(nullptr));
        delete slot;
        slot = nullptr;
        return;
    }
    if (slot && slot->key == cache->cacheID) {
        cache->Bind(slot);
        return;
    }
    // The cache must let go of the old buffer before it is deleted, or it would keep a dangling
    // pointer.
    if (cache->boundBuffer == slot) cache->Bind(static_cast<VBOCache*>(nullptr));
    delete slot;
    slot = cache->BuildVBOCache();
    cache->Bind(slot);
}

void Perspect::FlushVBOCache(Mint m) {
    if (m >= 0 && m < vboCaches.Count()) {
        delete vboCaches[m];
        vboCaches[m] = nullptr;
        return;
    }
    for (int i = 0; i < vboCaches.Count(); i++) delete vboCaches[i];
    vboCaches.ZeroCount();
}
