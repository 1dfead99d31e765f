// What the vertex-cache targets ask of any file: a refused file leaves the
// cache unusable and unmapped; an accepted one has every frame's data inside
// its mapping (reads of a mapping are not watched by the sanitizers), and
// producing any frame through any remap stays inside it.
#pragma once

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/mesh/vtx_cache.h"
#include "fuzz/fuzz_support.h"

namespace corvex::fuzz {

inline void CheckVtxCache(const uint8_t* data, size_t size, const char* extension) {
    static BytesFile file;
    // The reader picks its format by extension: a named link to the bytes.
    static const std::string link = [extension] {
        std::string p = std::string(P_tmpdir) + "/vtx_fuzz_" + std::to_string(getpid()) + extension;
        unlink(p.c_str());
        if (symlink(file.Path(), p.c_str()) != 0) std::abort();
        return p;
    }();
    static const struct RemoveAtExit {
        const std::string& path;
        ~RemoveAtExit() { unlink(path.c_str()); }
    } removeAtExit{link};
    file.Set(data, size);
    VtxCache c;
    if (!c.Open(nullptr, RString(link.c_str()))) {
        if (c.frameCount != 0 || c.vertexCount != 0 || c.mapping || c.fd != -1) std::abort();
        return;
    }
    if (c.frameCount <= 0 || c.vertexCount <= 0 || c.frames.Count() != c.frameCount || !c.mapping ||
        c.mappingLength != long(size))
        std::abort();
    const int64_t bytes = int64_t(c.vertexCount) * 12;
    for (const unsigned char* f : c.frames)
        if (f < c.mapping || f - c.mapping > c.mappingLength - bytes) std::abort();
    int remap[6] = {0, c.vertexCount - 1, -1, c.vertexCount, INT_MAX, INT_MIN};
    FVectoR fo[6];
    Vector dout[6];
    for (int64_t frame : {int64_t(INT_MIN), int64_t(c.firstFrame), int64_t(c.firstFrame) + c.frameCount - 1,
                          int64_t(INT_MAX)}) {
        c.Produce(int(frame), RString(""), 6, fo, remap, Vector(1, 1, 1), 1);
        c.Produce(int(frame), RString(""), 6, dout, remap, Vector(1, 1, 1), 0);
        for (int k = 2; k < 6; k++)
            if (!(dout[k] == Vector(0, 0, 0))) std::abort();
    }
}

}  // namespace corvex::fuzz
