#pragma once
// Perspect: the 3-D view, as far as its meshes' buffer objects go.
// It keeps one VBOCache per mesh index and binds the one built from a mesh's
// current drawing cache before that cache's arrays are bound; a cache with a
// new id gets a new buffer. How the view draws with the bound arrays (order,
// materials, lighting) is the view's own business.

#include "engine/platform/tab.h"
#include "engine/scene/handles.h"

class CvxI;
class GMCache;
class VBOCache;

class Perspect {
public:
    explicit Perspect(CvxI* owner) : owner(owner) {}
    // Destroys every buffer: the view's GL context must be current.
    ~Perspect();
    Perspect(const Perspect&) = delete;
    Perspect& operator=(const Perspect&) = delete;

    // Binds the buffer of the cache's mesh, building it when the stored one
    // belongs to another cache; with the "enableVBO" preference off, or
    // without a buffer, none is bound and drawing uses client arrays.
    void BindVBOFor(GMCache* cache);
    // Destroys the mesh's buffer; an index outside the array destroys all.
    void FlushVBOCache(Mint m);

    CvxI* owner;
    Tab<VBOCache*> vboCaches;  // by mesh index

private:
    void Follow(int meshes);
};
