#pragma once
// The binary mesh file (".kbm"): one mesh's geometry as raw little-endian
// arrays behind a 64-byte header, in the body order vertices, faces,
// normals, texture coordinates, colours, original vertex, normal and
// texture numbers; an optional array is present (count V) or absent (0).

#include <cstddef>
#include <cstdint>

#include "engine/scene/handles.h"

// "KvBM" with its first character in the most significant byte.
constexpr int32_t kKBMMagic = int32_t('K') << 24 | int32_t('v') << 16 | int32_t('B') << 8 | int32_t('M');

struct KBMHeader {
    int32_t magic = 0;
    int32_t version = 0;
    int32_t numVertices = 0;
    int32_t numFaces = 0;
    int32_t numNormals = 0;
    int32_t numTexCoords = 0;
    int32_t numColors = 0;
    int32_t numOrigVertexNums = 0;
    int32_t numOrigNormalNums = 0;
    int32_t numOrigTexNums = 0;
    int32_t reserved[6] = {};

    // The file length the counts imply, in 64-bit arithmetic.
    long FileSize() const;
};
static_assert(sizeof(KBMHeader) == 64, "the header is 64 bytes");

class CvxI;

// True when ReadKBM would take back the file WriteKBM writes for mesh m: the
// reader refuses a position, normal or texture coordinate past the float
// range (or no number at all) and a face naming a vertex the file lacks.
bool KBMReadsBack(CvxI& app, Mint m);

// A 64-bit digest of the bytes WriteKBM would write for mesh m: its whole
// geometry as it lies in the mesh record.
uint64_t KBMDigest(CvxI& app, Mint m);

// Called by the reader once the file is open and its length taken, before
// any byte of it is read; tests cut the file there.
extern void (*kbmReadHook)(int fd, size_t length);
