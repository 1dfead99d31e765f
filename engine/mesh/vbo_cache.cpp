// Buffer objects of the perspective view's meshes and the run-time lookup of
// their entry points.

#include "engine/mesh/vbo_cache.h"

#include <GL/glx.h>

#include "engine/mesh/gl_mesh_cache.h"
#include "engine/mesh/mesh_access.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"

// Puts a mesh's vertex arrays into one GL buffer object and draws from it, or from client memory
// where no buffer serves. CheckVBOs settles once whether buffers can be used, BuildVBOCache lays
// out and fills one, and the two Bind methods select it and point the GL arrays at it. boundBuffer
// and boundArrays mirror the GL state and decide what later calls skip, so a buffer must be bound
// before the arrays that should read from it. The draw methods load their indices but expect the
// arrays to be bound already.
int useVBO = -1;

namespace vbo {
PFNGLGENBUFFERSPROC glGenBuffers = nullptr;
PFNGLDELETEBUFFERSPROC glDeleteBuffers = nullptr;
PFNGLBINDBUFFERPROC glBindBuffer = nullptr;
PFNGLBUFFERDATAPROC glBufferData = nullptr;
PFNGLBUFFERSUBDATAPROC glBufferSubData = nullptr;
}  // namespace vbo

namespace {

// Rounds up to a multiple of 64: 100 gives 128, and 128 stays 128.
inline int64_t Up64(int64_t n) { return (n + 63) & ~int64_t{63}; }

// While a buffer is bound, GL reads the pointer argument of the array calls as a byte offset into
// it.
inline const void* At(int64_t offset) { return reinterpret_cast<const void*>(static_cast<intptr_t>(offset)); }

GLint BoundArrayBuffer() {
    GLint b = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &b);
    return b;
}

template <class F>
bool Look(F& f, const char* name) {
    f = reinterpret_cast<F>(glXGetProcAddress(reinterpret_cast<const GLubyte*>(name)));
    return f != nullptr;
}

}  // namespace

int CheckVBOs() {
    if (useVBO == 0 || useVBO == 1) return useVBO;
    // Set before the lookups, so a failure sticks and later calls return at once.
    useVBO = 0;
    bool all = Look(vbo::glGenBuffers, "glGenBuffers");
    // The lookup stands left of && so that it runs even after an earlier one failed, and every
    // pointer gets assigned.
    all = Look(vbo::glDeleteBuffers, "glDeleteBuffers") && all;
    all = Look(vbo::glBindBuffer, "glBindBuffer") && all;
    all = Look(vbo::glBufferData, "glBufferData") && all;
    all = Look(vbo::glBufferSubData, "glBufferSubData") && all;
    if (all) useVBO = 1;
    return useVBO;
}

VBOCache::VBOCache(int64_t key, int64_t normalOffset, int64_t texOffset, int64_t colourOffset, int64_t size)
    : key(key), normalOffset(normalOffset), texOffset(texOffset), colourOffset(colourOffset), size(size) {
    // Before CheckVBOs has succeeded no name is generated, and the object stays at name 0, which
    // Bind refuses.
    if (useVBO == 1) {
        GLuint n = 0;
        vbo::glGenBuffers(1, &n);
        name = n;
    }
}

VBOCache::~VBOCache() {
    // A GMCache's boundBuffer is not cleared here, so the buffer must be unbound from the cache
    // before it is destroyed.
    if (name != 0 && vbo::glDeleteBuffers) {
        const GLuint n = name;
        vbo::glDeleteBuffers(1, &n);
    }
}

void GMCache::DrAllFaces() {
    if (nFaces <= 0) return;
    LoadFIndices();
    // Only the array buffer is bound in this code, and that binding does not affect indices:
    // fIndices is read as a client memory address even when the vertices come from a buffer.
    glDrawElements(GL_TRIANGLES, 3 * nFaces, ShortIndices() ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT, fIndices);
}

void GMCache::DrAllWires() {
    LoadWIndices();
    // Tested after the load, so a count that the load changes is the one drawn.
    if (nWireSegments <= 0) return;
    glDrawElements(GL_LINES, 2 * nWireSegments, ShortIndices() ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                   wIndices);
}

void GMCache::Bind(int arrays) {
    // Drops unknown bits and arrays already bound, so repeated calls cost nothing.
    const int todo = arrays & (kVertexArray | kNormalArray | kTexArray | kColorArray) & ~boundArrays;
    if (!todo) return;
    const bool doubles = (flags & kDoubles) != 0;
    const GLenum vtype = doubles ? GL_DOUBLE : GL_FLOAT;
    const GLsizei vstride = doubles ? 24 : 12;
    const bool buffer = boundBuffer && (boundArrays & kBufferBound);
    // Holds the arrays still to be served from the cache's own memory; each section found in the
    // buffer removes its bit.
    int client = todo;
    if (buffer) {
        if (todo & kVertexArray) {
            glEnableClientState(GL_VERTEX_ARRAY);
            glVertexPointer(3, vtype, vstride, At(0));
            client &= ~kVertexArray;
        }
        if ((todo & kNormalArray) && boundBuffer->normalOffset) {
            glEnableClientState(GL_NORMAL_ARRAY);
            glNormalPointer(GL_FLOAT, 12, At(boundBuffer->normalOffset));
            client &= ~kNormalArray;
        }
        if ((todo & kTexArray) && boundBuffer->texOffset) {
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glTexCoordPointer(2, GL_FLOAT, 8, At(boundBuffer->texOffset));
            client &= ~kTexArray;
        }
        if ((todo & kColorArray) && boundBuffer->colourOffset) {
            glEnableClientState(GL_COLOR_ARRAY);
            glColorPointer(3, GL_UNSIGNED_BYTE, 4, At(boundBuffer->colourOffset));
            client &= ~kColorArray;
        }
        // A section the buffer lacks would read the vertices as normals,
        // texture coordinates or colours: it comes from the cache instead.
        if (client) vbo::glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    if (client & kNormalArray) {
        // Loading normals may reload the vertices an array already points at.
        const void* before = dVerts ? static_cast<const void*>(dVerts) : fVerts;
        LoadVertices(1);
        const void* after = dVerts ? static_cast<const void*>(dVerts) : fVerts;
        // Putting the vertex bit back makes the code below set the pointer again. Vertices read
        // from a buffer are not affected by a reload.
        if (!buffer && (boundArrays & kVertexArray) && before != after) client |= kVertexArray;
    } else if (client & kVertexArray) {
        LoadVertices(0);
    }
    if (client & kVertexArray) {
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(3, vtype, vstride, dVerts ? static_cast<const void*>(dVerts) : fVerts);
    }
    if (client & kNormalArray) {
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_FLOAT, 12, vNormals);
    }
    if (client & kTexArray) {
        LoadTexture();
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, 8, texCoords);
    }
    if (client & kColorArray) {
        LoadColor();
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(colourComponents, GL_UNSIGNED_BYTE, 4, colours);
    }
    // GL records the buffer with each array at its pointer call, so the arrays set earlier still
    // read from the buffer. Rebinding brings GL back in line with boundBuffer.
    if (buffer && client) vbo::glBindBuffer(GL_ARRAY_BUFFER, boundBuffer->name);
    boundArrays |= todo;
}

void GMCache::Unbind(int arrays) {
    const int b = arrays & boundArrays;
    if (b & kVertexArray) glDisableClientState(GL_VERTEX_ARRAY);
    if (b & kNormalArray) glDisableClientState(GL_NORMAL_ARRAY);
    if (b & kTexArray) glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    if (b & kColorArray) glDisableClientState(GL_COLOR_ARRAY);
    if ((b & kBufferBound) && boundBuffer) {
        vbo::glBindBuffer(GL_ARRAY_BUFFER, 0);
        boundBuffer = nullptr;
    }
    boundArrays &= ~b;
}

void GMCache::Bind(VBOCache* v) {
    // Arrays already bound keep their old source and their bits in boundArrays, so unbind them
    // first if they should follow a change of buffer.
    if (v == boundBuffer) return;
    if (boundBuffer) {
        vbo::glBindBuffer(GL_ARRAY_BUFFER, 0);
        boundBuffer = nullptr;
        boundArrays &= ~kBufferBound;
    }
    // A null or nameless buffer leaves none bound, and later array binds use client memory.
    if (v && v->name && vbo::glBindBuffer) {
        vbo::glBindBuffer(GL_ARRAY_BUFFER, v->name);
        boundBuffer = v;
        boundArrays |= kBufferBound;
    }
}

VBOCache* GMCache::BuildVBOCache() {
    if (!enable_vertex_buffer_objects) return nullptr;
    if (useVBO == -1) CheckVBOs();
    if (useVBO != 1) return nullptr;
    const bool normals = inst->MeshHasVertexNormals(mesh) != 0;
    const bool tex = inst->MeshHasTextureCoords(mesh) != 0;
    const bool cols = inst->MeshHasVertexColors(mesh) != 0;
    // Loaded first, so that the count and number format read below describe the arrays that are
    // uploaded.
    LoadVertices(normals ? 1 : 0);
    const int64_t n = nVerts;
    const int64_t vbytes = n * ((flags & kDoubles) ? 24 : 12);
    // With 100 float vertices, normals and texture coordinates, the vertices take 1200 bytes,
    // normals start at 1216, texture coordinates at 2432, and the size is 3264.
    int64_t at = Up64(vbytes);
    const int64_t nOff = normals ? at : 0;
    if (normals) at = Up64(at + 12 * n);
    const int64_t tOff = tex ? at : 0;
    if (tex) at = Up64(at + 8 * n);
    const int64_t cOff = cols ? at : 0;
    if (cols) at = Up64(at + 4 * n);
    auto* v = new VBOCache(cacheID, nOff, tOff, cOff, at);
    if (v->name == 0) {
        delete v;
        return nullptr;
    }
    const GLint previous = BoundArrayBuffer();
    vbo::glBindBuffer(GL_ARRAY_BUFFER, v->name);
    // Reserves the whole size without data; the sections are then copied in one by one, as padding
    // lies between them.
    vbo::glBufferData(GL_ARRAY_BUFFER, at, nullptr, GL_STATIC_DRAW);
    if (n > 0) {
        vbo::glBufferSubData(GL_ARRAY_BUFFER, 0, vbytes,
                             dVerts ? static_cast<const void*>(dVerts) : static_cast<const void*>(fVerts));
        if (normals) vbo::glBufferSubData(GL_ARRAY_BUFFER, nOff, 12 * n, vNormals);
        if (tex) {
            LoadTexture();
            vbo::glBufferSubData(GL_ARRAY_BUFFER, tOff, 8 * n, texCoords);
        }
        if (cols) {
            LoadColor();
            vbo::glBufferSubData(GL_ARRAY_BUFFER, cOff, 4 * n, colours);
        }
    }
    // The binding a caller had (a cache drawing from another buffer) stays.
    vbo::glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(previous));
    // The caller owns the result and must delete it.
    return v;
}
