#pragma once
// What every mesh-file reader shares: the geometry read whole into memory
// before any mesh is touched, the set-up of the target mesh, the store of
// each list in one operation, the opening of the source (regular files
// only), progress and cancel through the engine's progress words, the
// position lookup by value and the reasons a file is refused.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/mesh/primitives.h"
#include "engine/platform/geometry_kernels.h"
#include "engine/scene/handles.h"

class CvxI;

struct MeshGeometry {
    std::vector<Vector> vertices;
    std::vector<MeshFace> faces;
    std::vector<Vector> normals;
    std::vector<PoinT> texCoords;
    std::vector<int> colors;
    std::vector<int> origVertex;
    std::vector<int> origNormal;
    std::vector<int> origTex;
};

// The default elements of the lists a reader writes; they answer reads past
// the end of a list.
struct MeshListDefaults {
    Vector normal{1, 0, 0};
    int color = 0;
    int original = 0;
};

// Target of an import: *mesh when mesh is non-null and names a mesh (left as
// it is), else a new mesh named after the file, type "Custom", under the
// active object (none when that is a camera), with the file recorded on it
// and made the single selection. -1 when *mesh names no mesh or the store
// refused a new one.
Mint PrepareImportMesh(CvxI& app, const char* path, const Mint* mesh);

// Replaces mesh m's geometry by every non-empty list of g (one store
// operation per list), then sets its box and texture range. 0, with m's
// geometry as it was, when a list could not be made or stored.
int StoreMeshGeometry(CvxI& app, Mint m, const MeshGeometry& g, const MeshListDefaults& d);

// Records the file on mesh m and makes it the single selection: a refilled
// mesh takes it once its new geometry is stored.
void FinishImportMesh(CvxI& app, Mint m, const char* path);

// A fresh mesh that an import made and then could not fill goes again.
void DropFailedImport(CvxI& app, Mint m, bool fresh);

// Notes, once an import has finished with mesh m, that its geometry as now
// stored is what the file at path gives (with that file's length and time).
void NoteImportedGeometry(CvxI& app, Mint m, const char* path);

// True while mesh m holds what its recorded import file gave it, and that
// file is still as it was then: reading the file again gives the mesh back.
bool StillItsImport(CvxI& app, Mint m);

// Why an import refused its file, as its log line ends.
extern const char kImportNonFinite[];   // a position, normal or texture coordinate
extern const char kImportNoGeometry[];  // nothing a mesh is made of
extern const char kImportCut[];         // the file ends inside an entity
extern const char kImportCancelled[];
extern const char kImportNoMemory[];
extern const char kImportNotRegular[];

// "op: path why" in the log.
void LogImport(const char* op, const char* path, const char* why);

// Finite and within float range: what a mesh list may hold (drawing and the
// caches narrow every value to float).
inline bool MeshNumber(double v) { return v >= -3.4028234663852886e38 && v <= 3.4028234663852886e38; }

// The source of a text import: a regular file only, since a pipe blocks the
// open or the read for ever and a device such as /dev/zero never ends.
class ImportFile {
public:
    ImportFile() = default;
    ~ImportFile();
    ImportFile(const ImportFile&) = delete;
    ImportFile& operator=(const ImportFile&) = delete;
    // 1 when open. A path that cannot be opened gives 0 without a word (as
    // ever); one that names no regular file gives 0 and a log line.
    int Open(const char* op, const char* path);
    FILE* f = nullptr;
    int64_t length = 0;
};

// Progress and cancel of an import on the calling thread, through the
// engine's progress words: the percentage of the file read goes to
// progressFraction, progressStop (cleared when the import starts, as the
// point-cloud dialog does) stops it.
class ImportProgress {
public:
    ImportProgress(CvxI* app, int64_t length);
    // Called once per chunk read; looks at the file position and the stop
    // flag every 1024 calls. False once the import is to stop.
    bool Poll(FILE* f) {
        if (++calls_ & 1023) return !stopped_;
        return Update(f);
    }
    bool Stopped() const { return stopped_; }

private:
    bool Update(FILE* f);
    CvxI* app_;
    int64_t length_;
    uint32_t calls_ = 0;
    bool stopped_ = false;
};

// Open-addressed index of records the caller keeps (by their numbers): a
// lookup hashes the key and compares candidates through the caller, so one
// lookup costs one short probe whatever the key's bits look like.
class IndexHash {
public:
    // The number entered with hash h that same() accepts; -1 when none.
    template <class Same>
    int Find(uint64_t h, Same&& same) const {
        if (slots_.empty()) return -1;
        const size_t mask = slots_.size() - 1;
        for (size_t i = size_t(h) & mask;; i = (i + 1) & mask) {
            const Slot& s = slots_[i];
            if (s.index < 0) return -1;
            if (s.hash == h && same(s.index)) return s.index;
        }
    }
    void Insert(uint64_t h, int index);
    void Clear() {
        slots_ = std::vector<Slot>();
        used_ = 0;
    }

private:
    struct Slot {
        uint64_t hash;
        int64_t index;
    };
    void Place(uint64_t h, int index);
    std::vector<Slot> slots_;
    size_t used_ = 0;
};

// Hash words: every bit of each value takes part.
uint64_t MixBits(uint64_t x);
// A position by its value: -0 and 0 (equal) hash alike.
uint64_t PositionHash(const Vector& p);
