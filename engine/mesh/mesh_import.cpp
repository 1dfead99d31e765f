/*
 * Carries geometry read from a file into a mesh so that a failed store leaves the mesh as it was.
 * A reader gets its target from PrepareImportMesh and hands a filled MeshGeometry to
 * StoreMeshGeometry; then FinishImportMesh completes a refilled mesh, or DropFailedImport removes
 * a fresh one that could not be filled. NoteImportedGeometry leaves a digest and the file's length
 * and time on the mesh, which StillItsImport compares later. The remaining helpers open regular
 * files, report progress, watch for a stop and look records up by hash.
 */
#include "engine/mesh/mesh_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

#include "engine/mesh/mesh_access.h"
#include "engine/mesh/mesh_file.h"
#include "engine/mesh/mesh_topology.h"
#include "engine/platform/files.h"
#include "engine/platform/loggia.h"
#include "engine/scene/thing.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Each list is made whole, sized once, before any mesh is touched.
template <class T>
ListHdr* MakeList(int type, const T& dflt, const std::vector<T>& items) {
    // items is not empty here, since StoreMeshGeometry skips empty arrays. new may throw and
    // Accommodate may refuse; the caller handles both, the second as a null list.
    auto* list = new ListHdr(type, &dflt, int(sizeof(T)));
    if (!list->Accommodate(int(items.size()))) {
        delete list;
        return nullptr;
    }
    std::memcpy(list->items, items.data(), items.size() * sizeof(T));
    list->count = int(items.size());
    return list;
}

}  // namespace

Mint PrepareImportMesh(CvxI& app, const char* path, const Mint* mesh) {
    // A mesh being refilled keeps its geometry and file until the new
    // geometry is stored whole (StoreMeshGeometry, FinishImportMesh).
    if (mesh && *mesh >= 0) return app.MeshCheck(*mesh, "Mesh import") ? *mesh : -1;
    const Mint m = app.NewMesh();
    if (m < 0) return -1;
    RString name;
    RString(path).SplitPath(nullptr, nullptr, &name, nullptr);
    app.SetMeshName(m, name);
    app.SetMeshType(m, "Custom");
    const Pint active = app.activeObj;
    app.SetMeshObject(m, active >= 0 && !app.GetObjIsCamera(active) ? active : -1);
    app.SetMeshScale(m, Vector(1, 1, 1));
    app.SetMeshShow(m, 1);
    app.SetMeshBackFace(m, 0);
    app.SetMeshNormalInvert(m, 0);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    app.SetMeshColor(m, int(now.QuadPart & 0xffffff));
    app.SetMeshTrans(m, Transform(1.0));
    app.SetMeshShadow(m, 0);
    FinishImportMesh(app, m, path);
    return m;
}

void FinishImportMesh(CvxI& app, Mint m, const char* path) {
    app.SetMeshFile(m, path, nullptr);
    Thing* t = new MeshThing(&app, m);
    app.SelectThing(t);
    delete t;
}

int StoreMeshGeometry(CvxI& app, Mint m, const MeshGeometry& g, const MeshListDefaults& d) {
    struct Made {
        int attr;
        ListHdr* list;
    } made[8] = {};
    int n = 0, ok = 1;
    // After a failure later calls do nothing, and an empty array gets no list. If MakeList throws,
    // n still counts just the lists already made, so the clean-up frees exactly those.
    auto make = [&](int attr, int type, const auto& dflt, const auto& items) {
        if (!ok || items.empty()) return;
        made[n] = Made{attr, MakeList(type, dflt, items)};
        ok = made[n++].list != nullptr;
    };
    try {
        make(kMeshAttrVertices, kTypeVector, Vector(0, 0, 0), g.vertices);
        make(kMeshAttrFaces, kTypeFace, MeshFace{0, -1, -1, -1}, g.faces);
        make(kMeshAttrNormals, kTypeVector, d.normal, g.normals);
        make(kMeshAttrTexCoords, kTypePoint, PoinT(0, 0), g.texCoords);
        make(kMeshAttrVertexColors, kTypeInt, d.color, g.colors);
        make(kMeshAttrOrigVtx, kTypeInt, d.original, g.origVertex);
        make(kMeshAttrOrigNorm, kTypeInt, d.original, g.origNormal);
        make(kMeshAttrOrigTex, kTypeInt, d.original, g.origTex);
    } catch (const std::bad_alloc&) {
        ok = 0;
    }
    if (!ok) {
        for (int k = 0; k < n; k++) delete made[k].list;
        return 0;
    }
    // The clear's records hold the old lists' bytes and may not fit where
    // the new lists just did: a clear that is not whole, or a list that
    // cannot be put in place, takes back everything stored here.
    const int mark = app.pending.Count();
    app.ClearMeshGeometry(m);
    // A list that still has elements means the clear did not go through. Two more attributes are
    // checked than are stored, so leftovers in them count as failure too.
    for (int attr :
         {kMeshAttrVertices, kMeshAttrFaces, kMeshAttrNormals, kMeshAttrTexCoords, kMeshAttrVertexColors,
          kMeshAttrOrigVtx, kMeshAttrOrigNorm, kMeshAttrOrigTex, kMeshAttrSelVtx, kMeshAttrSelFace})
        if (app.GetSafeType(kClassMesh, m, attr) == kNodeList && app.GetCount(kClassMesh, m, attr) != 0)
            ok = 0;
    // Once one store has failed, the lists not yet handed to SetTree are deleted here; one that
    // was handed over is not.
    for (int k = 0; k < n; k++)
        if (!ok)
            delete made[k].list;
        else if (!app.SetTree(made[k].list, kClassMesh, m, made[k].attr))
            ok = 0;
    if (!ok) {
        app.TakeBackSince(mark);
        return 0;
    }
    app.CalcMeshBoundBox(m);
    app.CalcMeshTextureRange(m);
    return 1;
}

void DropFailedImport(CvxI& app, Mint m, bool fresh) {
    if (fresh && m >= 0) app.KillMesh(m);
}

namespace {

// What an import gave a mesh: never saved and never undone, so an undo or a
// later edit leaves it describing geometry the mesh no longer holds.
class ImportScratch : public NodeScratch {
public:
    ImportScratch() : NodeScratch(kScratchImport) {}
    NodeScratch* Clone() override {
        auto* c = new (std::nothrow) ImportScratch(*this);
        // The copy constructor also copies the next pointer; it is cleared so the clone does not
        // point into the original's chain.
        if (c) c->next = nullptr;
        return c;
    }
    int64_t Size() override { return int64_t(sizeof *this) + int64_t(path.size()); }

    std::string path;
    uint64_t digest = 0;
    int64_t length = 0, seconds = 0, nanoseconds = 0;
};

bool FileState(const char* path, int64_t& length, int64_t& seconds, int64_t& nanoseconds) {
    struct stat st;
    if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    length = int64_t(st.st_size);
    seconds = int64_t(st.st_mtim.tv_sec);
    nanoseconds = int64_t(st.st_mtim.tv_nsec);
    return true;
}

}  // namespace

void NoteImportedGeometry(CvxI& app, Mint m, const char* path) {
    // The old note goes first: if no new one can be made the mesh has none, and StillItsImport
    // answers false.
    if (NodeScratch* old = app.GetScratch(kScratchImport, kClassMesh, m)) app.KillScratch(old, kClassMesh, m);
    auto* s = new (std::nothrow) ImportScratch;
    if (!s) return;
    s->path = path ? path : "";
    if (!FileState(path, s->length, s->seconds, s->nanoseconds)) {
        delete s;
        return;
    }
    s->digest = KBMDigest(app, m);
    app.AddScratch(s, kClassMesh, m);  // owns s, freed when there is no place
}

// Path, length and time are compared first; the digest, which goes through the whole geometry, is
// worked out when those agree.
bool StillItsImport(CvxI& app, Mint m) {
    const auto* s = static_cast<const ImportScratch*>(app.GetScratch(kScratchImport, kClassMesh, m));
    if (!s) return false;
    RString file, stamp;
    app.GetMeshFile(m, file, stamp);
    int64_t length, seconds, nanoseconds;
    if (s->path != static_cast<const char*>(file) || !FileState(file, length, seconds, nanoseconds) ||
        length != s->length || seconds != s->seconds || nanoseconds != s->nanoseconds)
        return false;
    return KBMDigest(app, m) == s->digest;
}

const char kImportNonFinite[] = "holds a non-finite or out-of-range number; nothing was stored.";
const char kImportNoGeometry[] = "holds no geometry; nothing was stored.";
const char kImportCut[] = "ends inside an entity (the file is cut); nothing was stored.";
const char kImportCancelled[] = "was not read: the import was cancelled; nothing was stored.";
const char kImportNoMemory[] = "does not fit in memory; nothing was stored.";
const char kImportNotRegular[] = "is not a regular file; no mesh changed.";

void LogImport(const char* op, const char* path, const char* why) {
    char text[1300];
    std::snprintf(text, sizeof text, "%s: %.1000s %s", op, path ? path : "", why);
    if (loggia) loggia->ReportLogged(text);
}

ImportFile::~ImportFile() {
    if (f) std::fclose(f);
}

int ImportFile::Open(const char* op, const char* path) {
    if (!path) return 0;
    // Without O_NONBLOCK the open of a pipe would wait for a writer.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st;
    // Checked on the open descriptor, so the file tested is the one read. Until fdopen succeeds fd
    // is closed by hand; afterwards the destructor's fclose does it.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        LogImport(op, path, kImportNotRegular);
        return 0;
    }
    f = fdopen(fd, "r");
    if (!f) {
        close(fd);
        return 0;
    }
    length = st.st_size;
    return 1;
}

ImportProgress::ImportProgress(CvxI* app, int64_t length) : app_(app), length_(length) {
    if (!app_) return;
    app_->progressStop.store(0);
    app_->progressFraction.store(0);
}

bool ImportProgress::Update(FILE* f) {
    if (!app_) return true;
    const off_t at = ftello(f);
    // Clamped to the length given at the start, so a file that grows meanwhile stays at 100
    // percent; an unknown position leaves the old figure.
    if (at >= 0 && length_ > 0)
        app_->progressFraction.store(float(double(at < length_ ? at : length_) * 100.0 / double(length_)),
                                     std::memory_order_relaxed);
    if (app_->progressStop.load(std::memory_order_relaxed)) stopped_ = true;
    return !stopped_;
}

// The slot count is a power of two (1024, then doubled), so the mask wraps the probe. The probe
// ends because Insert leaves at least half the slots empty.
void IndexHash::Place(uint64_t h, int index) {
    const size_t mask = slots_.size() - 1;
    size_t i = size_t(h) & mask;
    while (slots_[i].index >= 0) i = (i + 1) & mask;
    slots_[i] = Slot{h, index};
}

void IndexHash::Insert(uint64_t h, int index) {
    // Kept at most half full, so a probe ends soon.
    if ((used_ + 1) * 2 > slots_.size()) {
        // Reached at the first insertion and again at the 513th: (512 + 1) * 2 exceeds 1024 and
        // the table becomes 2048. Stored hashes place the entries again without asking the caller
        // for keys.
        std::vector<Slot> old;
        old.swap(slots_);
        slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{0, -1});
        for (const Slot& s : old)
            if (s.index >= 0) Place(s.hash, int(s.index));
    }
    Place(h, index);
    used_++;
}

// IndexHash picks its slot from the low bits, so the high bits must reach them, which the shifts
// and odd multiplications do. Each step is reversible, so different inputs keep different results.
uint64_t MixBits(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return x;
}

uint64_t PositionHash(const Vector& p) {
    auto bits = [](double d) {
        // -0 compares equal to 0 and becomes +0 here; their bit patterns differ otherwise.
        if (d == 0) d = 0;
        uint64_t b;
        std::memcpy(&b, &d, sizeof b);
        return b;
    };
    // Nested so that order counts: a plain xor would give (1, 2, 3) and (3, 2, 1) the same hash.
    return MixBits(bits(p.x) ^ MixBits(bits(p.y) ^ MixBits(bits(p.z))));
}
