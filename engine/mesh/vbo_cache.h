#pragma once
// One OpenGL buffer object holding a GMCache's vertices, normals, texture
// coordinates and colours, each section on a 64-byte boundary; an absent
// section has offset 0. The buffer entry points are looked up by name at run
// time (CheckVBOs), so the library links no GL extension symbol; they live in
// their own namespace, so the library exports no name that could stand in
// for the GL library's own functions. Every call needs the caller's current
// GL context, destruction included.

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>

class VBOCache {
public:
    // Generates one buffer name (0 when the entry points are missing).
    VBOCache(int64_t key, int64_t normalOffset, int64_t texOffset, int64_t colourOffset, int64_t size);
    ~VBOCache();
    VBOCache(const VBOCache&) = delete;
    VBOCache& operator=(const VBOCache&) = delete;

    int64_t key;  // id of the GMCache it was built from
    uint32_t name = 0;
    int64_t normalOffset, texOffset, colourOffset, size;
};

// -1 until the first CheckVBOs, then 1 when all five entry points were found.
extern int useVBO;

namespace vbo {
extern PFNGLGENBUFFERSPROC glGenBuffers;
extern PFNGLDELETEBUFFERSPROC glDeleteBuffers;
extern PFNGLBINDBUFFERPROC glBindBuffer;
extern PFNGLBUFFERDATAPROC glBufferData;
extern PFNGLBUFFERSUBDATAPROC glBufferSubData;
}  // namespace vbo

// useVBO, looking the entry points up the first time.
int CheckVBOs();
