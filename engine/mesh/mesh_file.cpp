// Binary mesh files. The writer creates a new file (never an existing one),
// mode 0644 within the umask, and removes it again when it cannot be
// completed. The reader reads the file (a mapping would fault on the copy
// once another program cut the file) and checks the whole of it before it
// touches any mesh, so a bad or shrinking file changes nothing.

#include "engine/mesh/mesh_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>

#include "engine/mesh/mesh_access.h"
#include "engine/mesh/mesh_import.h"
#include "engine/platform/loggia.h"
#include "engine/scenedb/cvxi.h"

void (*kbmReadHook)(int, size_t) = nullptr;

namespace {

void LogLine(const char* op, const char* path, const char* why) {
    char text[1300];
    std::snprintf(text, sizeof text, "%s: %.1000s %s", op, path, why);
    if (loggia) loggia->ReportLogged(text);
}

struct BodyArray {
    int attr;
    int elemSize;
    int32_t KBMHeader::*count;
};

constexpr BodyArray kBody[] = {
    {kMeshAttrVertices, 24, &KBMHeader::numVertices},
    {kMeshAttrFaces, 16, &KBMHeader::numFaces},
    {kMeshAttrNormals, 24, &KBMHeader::numNormals},
    {kMeshAttrTexCoords, 16, &KBMHeader::numTexCoords},
    {kMeshAttrVertexColors, 4, &KBMHeader::numColors},
    {kMeshAttrOrigVtx, 4, &KBMHeader::numOrigVertexNums},
    {kMeshAttrOrigNorm, 4, &KBMHeader::numOrigNormalNums},
    {kMeshAttrOrigTex, 4, &KBMHeader::numOrigTexNums},
};

// Hands the file's bytes for mesh m, in order, to sink; stops at the first
// chunk the sink refuses. A list shorter than its count (a normal list that
// lags the vertices) continues with its default element, as reads past the
// end of a list do.
bool EmitKBM(const CvxI& app, Mint m, const KBMHeader& h,
             const std::function<bool(const void*, size_t)>& sink) {
    if (!sink(&h, sizeof h)) return false;
    for (const BodyArray& a : kBody) {
        const int n = h.*a.count;
        if (n == 0) continue;
        NodeHdr* node = app.GetTree(kClassMesh, m, a.attr);
        ListHdr* list = node ? node->AsList() : nullptr;
        int have = 0;
        if (list && list->len == a.elemSize) {
            have = list->count < n ? list->count : n;
            if (have > 0 && !sink(list->items, size_t(have) * size_t(a.elemSize))) return false;
        }
        if (have < n) {
            char pad[24] = {};
            if (list && list->len == a.elemSize && list->dflt)
                std::memcpy(pad, list->dflt, size_t(a.elemSize));
            for (int i = have; i < n; i++)
                if (!sink(pad, size_t(a.elemSize))) return false;
        }
    }
    return true;
}

// Calls check on each of the n elements of list attr of mesh m as the file
// holds them (past the list's end, its default element); false at the first
// element check refuses.
template <class Check>
bool EachElement(const CvxI& app, Mint m, int attr, int elemSize, int n, Check check) {
    NodeHdr* node = app.GetTree(kClassMesh, m, attr);
    ListHdr* list = node ? node->AsList() : nullptr;
    const bool fits = list && list->len == elemSize;
    char pad[24] = {};
    if (fits && list->dflt) std::memcpy(pad, list->dflt, size_t(elemSize));
    for (int i = 0; i < n; i++)
        if (!check(fits && i < list->count ? list->items + int64_t(i) * elemSize : pad)) return false;
    return true;
}

// All n bytes at offset, however many reads it takes; false when the file
// ends first (it was cut) or a read fails.
bool ReadAt(int fd, void* out, size_t n, off_t offset) {
    auto* p = static_cast<char*>(out);
    while (n > 0) {
        const ssize_t got = pread(fd, p, n, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= size_t(got);
        offset += got;
    }
    return true;
}

bool Held(const Vector& v) { return MeshNumber(v.x) && MeshNumber(v.y) && MeshNumber(v.z); }
bool Held(const PoinT& p) { return MeshNumber(p.x) && MeshNumber(p.y); }

template <class T>
bool AllMeshNumbers(const std::vector<T>& items) {
    for (const T& v : items)
        if (!Held(v)) return false;
    return true;
}

class Mapping {
public:
    ~Mapping() {
        if (addr_ && addr_ != MAP_FAILED) munmap(addr_, len_);
        if (fd_ >= 0) close(fd_);
    }
    int fd_ = -1;
    void* addr_ = nullptr;
    size_t len_ = 0;
};

}  // namespace

bool KBMReadsBack(CvxI& app, Mint m) {
    KBMHeader h;
    app.CreateKBMHeader(m, h);
    auto numbers = [](int count) {
        return [count](const char* e) {
            for (int k = 0; k < count; k++) {
                double v;
                std::memcpy(&v, e + 8 * k, sizeof v);
                if (!MeshNumber(v)) return false;
            }
            return true;
        };
    };
    const int nv = h.numVertices;
    auto inFile = [nv](const char* e) {
        for (int k = 1; k < 4; k++) {
            int32_t v;
            std::memcpy(&v, e + 4 * k, sizeof v);
            if (v < 0 || v >= nv) return false;
        }
        return true;
    };
    return EachElement(app, m, kMeshAttrVertices, 24, h.numVertices, numbers(3)) &&
           EachElement(app, m, kMeshAttrFaces, 16, h.numFaces, inFile) &&
           EachElement(app, m, kMeshAttrNormals, 24, h.numNormals, numbers(3)) &&
           EachElement(app, m, kMeshAttrTexCoords, 16, h.numTexCoords, numbers(2));
}

uint64_t KBMDigest(CvxI& app, Mint m) {
    KBMHeader h;
    app.CreateKBMHeader(m, h);
    // Eight bytes a step: an import's whole geometry is hashed at every read.
    uint64_t d = 0x9e3779b97f4a7c15ull, word = 0;
    size_t filled = 0;
    EmitKBM(app, m, h, [&](const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        size_t i = 0;
        // The bytes in little-endian words, however the chunks fall.
        for (; i < n && filled != 0; i++) {
            word |= uint64_t(b[i]) << (8 * filled);
            if (++filled == 8) {
                d = MixBits(d ^ word);
                word = 0;
                filled = 0;
            }
        }
        for (; i + 8 <= n; i += 8) {
            uint64_t w;
            std::memcpy(&w, b + i, 8);
            d = MixBits(d ^ w);
        }
        for (; i < n; i++) word |= uint64_t(b[i]) << (8 * filled++);
        return true;
    });
    return MixBits(d ^ word ^ uint64_t(filled) << 56);
}

long KBMHeader::FileSize() const {
    return long(64 + 24 * (int64_t(numVertices) + numNormals) + 16 * (int64_t(numFaces) + numTexCoords) +
                4 * (int64_t(numColors) + numOrigVertexNums + numOrigNormalNums + numOrigTexNums));
}

long CvxI::CreateKBMHeader(Mint m, KBMHeader& h) {
    h = KBMHeader();
    h.magic = kKBMMagic;
    h.version = 1;
    if (!MeshCheck(m, "CreateKBMHeader")) return h.FileSize();
    const int v = NMeshVertex(m);
    h.numVertices = v;
    h.numFaces = NMeshFace(m);
    h.numNormals = MeshHasVertexNormals(m) ? v : 0;
    h.numTexCoords = MeshHasTextureCoords(m) ? v : 0;
    h.numColors = MeshHasVertexColors(m) ? v : 0;
    h.numOrigVertexNums = MeshHasOriginalVertexNumbers(m) ? v : 0;
    h.numOrigNormalNums = MeshHasOriginalNormalNumbers(m) ? v : 0;
    h.numOrigTexNums = MeshHasOriginalTextureNumbers(m) ? v : 0;
    return h.FileSize();
}

int CvxI::WriteKBM(Mint m, const char* path) {
    if (!MeshCheck(m, "WriteKBM")) return 0;
    KBMHeader h;
    const long L = CreateKBMHeader(m, h);
    Mapping map;
    map.fd_ = open(path, O_RDWR | O_CREAT | O_EXCL | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0644);
    if (map.fd_ < 0) {
        LogLine("WriteKBM", path, "cannot be created; nothing written.");
        return 0;
    }
    // The blocks are reserved before mapping: a write through the mapping
    // into a sparse file on a full disk would fault instead of failing.
    bool ok = ftruncate(map.fd_, off_t(L)) == 0 && posix_fallocate(map.fd_, 0, off_t(L)) == 0;
    if (ok) {
        map.len_ = size_t(L);
        map.addr_ = mmap(nullptr, map.len_, PROT_READ | PROT_WRITE, MAP_SHARED, map.fd_, 0);
        ok = map.addr_ != MAP_FAILED;
    }
    if (ok) {
        char* at = static_cast<char*>(map.addr_);
        ok = EmitKBM(*this, m, h, [&](const void* p, size_t n) {
            std::memcpy(at, p, n);
            at += n;
            return true;
        });
    }
    if (!ok) {
        // A half-written file would be taken for the mesh by a later verify.
        unlink(path);
        LogLine("WriteKBM", path, "could not be sized, mapped or written; removed.");
        return 0;
    }
    return 1;
}

int CvxI::VerifyKBM(Mint m, const char* path) {
    if (!MeshCheck(m, "VerifyKBM")) return 0;
    KBMHeader h;
    const long L = CreateKBMHeader(m, h);
    Mapping map;
    map.fd_ = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (map.fd_ < 0 || fstat(map.fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != L) return 0;
    map.len_ = size_t(L);
    map.addr_ = mmap(nullptr, map.len_, PROT_READ, MAP_SHARED, map.fd_, 0);
    if (map.addr_ == MAP_FAILED) return 0;
    const char* at = static_cast<const char*>(map.addr_);
    return EmitKBM(*this, m, h, [&](const void* p, size_t n) {
        const bool same = std::memcmp(at, p, n) == 0;
        at += n;
        return same;
    });
}

int CvxI::ReadKBM(const char* path, Mint* mesh) {
    if (mesh && *mesh >= 0 && !MeshCheck(*mesh, "ReadKBM")) return 0;
    Mapping file;  // only its descriptor: closed on every way out
    file.fd_ = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (file.fd_ < 0 || fstat(file.fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        LogLine("ReadKBM", path, "cannot be opened; no mesh changed.");
        return 0;
    }
    if (st.st_size < 64) {
        LogLine("ReadKBM", path, "is shorter than its header; no mesh changed.");
        return 0;
    }
    if (kbmReadHook) kbmReadHook(file.fd_, size_t(st.st_size));
    const char* cutWhy = "was cut while it was read; no mesh changed.";
    KBMHeader h;
    if (!ReadAt(file.fd_, &h, sizeof h, 0)) {
        LogLine("ReadKBM", path, cutWhy);
        return 0;
    }
    const char* why = nullptr;
    if (h.magic != kKBMMagic)
        why = "is not a binary mesh file (wrong magic); no mesh changed.";
    else if (h.version != 1)
        why = "has an unknown version; no mesh changed.";
    else if (h.numVertices < 0 || h.numFaces < 0)
        why = "has a negative count; no mesh changed.";
    else {
        for (const BodyArray& a : kBody)
            if (a.count != &KBMHeader::numVertices && a.count != &KBMHeader::numFaces && h.*a.count != 0 &&
                h.*a.count != h.numVertices)
                why = "has an optional count that is neither 0 nor the vertex count; no mesh changed.";
        if (!why && h.FileSize() != long(st.st_size))
            why = "is not as long as its counts say; no mesh changed.";
    }
    MeshGeometry g;
    if (!why) {
        try {
            off_t at = sizeof h;
            auto take = [&](auto& list, int n) {
                if (why) return;
                list.resize(size_t(n));
                const size_t bytes = size_t(n) * sizeof(list[0]);
                if (n > 0 && !ReadAt(file.fd_, list.data(), bytes, at)) why = cutWhy;
                at += off_t(bytes);
            };
            take(g.vertices, h.numVertices);
            take(g.faces, h.numFaces);
            take(g.normals, h.numNormals);
            take(g.texCoords, h.numTexCoords);
            take(g.colors, h.numColors);
            take(g.origVertex, h.numOrigVertexNums);
            take(g.origNormal, h.numOrigNormalNums);
            take(g.origTex, h.numOrigTexNums);
        } catch (const std::bad_alloc&) {
            g = MeshGeometry();
            why = kImportNoMemory;
        }
    }
    if (!why && (!AllMeshNumbers(g.vertices) || !AllMeshNumbers(g.normals) || !AllMeshNumbers(g.texCoords)))
        why = kImportNonFinite;
    if (!why) {
        // Every face must name vertices of the file: drawing and editing
        // index the vertex list by them.
        for (const MeshFace& f : g.faces)
            if (f.p < 0 || f.p >= h.numVertices || f.q < 0 || f.q >= h.numVertices || f.r < 0 ||
                f.r >= h.numVertices) {
                why = "has a face naming a vertex outside the file; no mesh changed.";
                break;
            }
    }
    if (why) {
        LogLine("ReadKBM", path, why);
        return 0;
    }
    const bool fresh = !(mesh && *mesh >= 0);
    const Mint m = PrepareImportMesh(*this, path, mesh);
    if (m < 0) return 0;
    if (!StoreMeshGeometry(*this, m, g, MeshListDefaults{Vector(1, 0, 0), 0, 0})) {
        LogLine("ReadKBM", path, kImportNoMemory);
        DropFailedImport(*this, m, fresh);
        return 0;
    }
    if (!fresh) FinishImportMesh(*this, m, path);
    NoteImportedGeometry(*this, m, path);
    if (mesh) *mesh = m;
    return 1;
}
