// De-duplicated meshes: at save, the geometry of chosen meshes is left out of
// the scene file and kept in binary mesh files (or left to the file it was
// imported from, while that still gives it back); at open it is read back.
//
// The save runs inside a transaction that is cancelled once the file is
// written, so clearing geometry here reaches only the file; what outlives
// the save is each mesh's scratch record of what was done.
//
// A mesh whose geometry was found nowhere at open stands in as a box and
// stays marked: until its geometry is replaced, every save leaves the box out
// and keeps the recorded file, so no save stores the box as the mesh.

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "engine/mesh/mesh_access.h"
#include "engine/mesh/mesh_file.h"
#include "engine/mesh/mesh_import.h"
#include "engine/mesh/mesh_topology.h"
#include "engine/platform/files.h"
#include "engine/platform/loggia.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kPrefDeDupeMin = 313;     // megabytes, a double: its fraction counts
constexpr double kMaxDeDupeMB = 10000;  // the top of the preference's range
constexpr int kPrefDeDupeMode = 314;
constexpr int kDeDupeFolder = 10;  // entry of the preference folder table

enum DeDupeMode : int {
    kAsk = -1,
    kNever = 0,
    kImports = 1,
    kImportsKBM = 2,
    kImportsLocalKBM = 3,
    kSceneSingle = 4,
    kSceneVersioned = 5,
    kAreaSingle = 6,
    kAreaVersioned = 7,
};

constexpr unsigned kYesNoCancel = 0x0003;
constexpr int kAnswerYes = 6;
constexpr int kAnswerCancel = 2;

class DeDupeScratch : public NodeScratch {
public:
    DeDupeScratch(int state, const char* p) : NodeScratch(kScratchDeDupe, state), path(p ? p : "") {}
    NodeScratch* Clone() override {
        auto* c = new (std::nothrow) DeDupeScratch(*this);
        if (c) c->next = nullptr;
        return c;
    }
    int64_t Size() override { return int64_t(sizeof *this) + path.Len(); }

    RString path;
    // Set while the mesh is the placeholder box of that extent.
    int placeholder = 0;
    BBox box;
};

DeDupeScratch* ScratchOf(const CvxI& app, Mint m) {
    return static_cast<DeDupeScratch*>(app.GetScratch(kScratchDeDupe, kClassMesh, m));
}

// Corner i of the box: bit 0 picks x, bit 1 y, bit 2 z of the maximum.
void BoxGeometry(const BBox& b, MeshGeometry& g) {
    static const int kFaces[12][3] = {{0, 1, 5}, {5, 4, 0}, {1, 3, 7}, {7, 5, 1}, {3, 2, 6}, {6, 7, 3},
                                      {2, 0, 4}, {4, 6, 2}, {4, 5, 7}, {7, 6, 4}, {1, 0, 2}, {2, 3, 1}};
    g = MeshGeometry();
    for (int i = 0; i < 8; i++)
        g.vertices.push_back(
            Vector(i & 1 ? b.hi.x : b.lo.x, i & 2 ? b.hi.y : b.lo.y, i & 4 ? b.hi.z : b.lo.z));
    for (const auto& f : kFaces) g.faces.push_back(MeshFace{3, f[0], f[1], f[2]});
}

// The mesh is still the placeholder box it was given at open.
bool StillPlaceholder(CvxI& app, Mint m, const DeDupeScratch* s) {
    MeshGeometry g;
    BoxGeometry(s->box, g);
    if (app.NMeshVertex(m) != int(g.vertices.size()) || app.NMeshFace(m) != int(g.faces.size())) return false;
    for (int i = 0; i < int(g.vertices.size()); i++) {
        Vector v;
        app.GetMeshVertex(m, i, v);
        if (!(v == g.vertices[size_t(i)])) return false;
    }
    for (int i = 0; i < int(g.faces.size()); i++) {
        Face f;
        app.GetMeshFace(m, i, f);
        if (std::memcmp(&f, &g.faces[size_t(i)], sizeof f) != 0) return false;
    }
    return true;
}

// Letters, digits and "_" kept; blanks and dots become "_"; the rest dropped.
RString FilteredName(const RString& name) {
    RString out;
    for (const char* p = name; *p; p++) {
        const char c = *p;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')
            out.AddChar(c);
        else if (c == ' ' || c == '.')
            out.AddChar('_');
    }
    return out;
}

void LogLine(const char* text) {
    if (loggia) loggia->ReportLogged(text);
}

}  // namespace

int MeshAccess::GetDeDupeScratch(Mint m, RString& path) const {
    path = "";
    if (!MeshCheck(m, "GetDeDupeScratch")) return 0;
    if (const DeDupeScratch* s = ScratchOf(App(), m)) {
        path = s->path;
        return s->value;
    }
    GetMeshDeDupeFile(m, path);
    return GetMeshDeDupeState(m);
}

void MeshAccess::SetDeDupeScratch(Mint m, const char* path, int state) {
    if (!MeshCheck(m, "SetDeDupeScratch")) return;
    CvxI& app = App();
    SetMeshDeDupeState(m, state);
    SetMeshDeDupeFile(m, path ? path : "");
    DeDupeScratch* old = ScratchOf(app, m);
    auto* s = new (std::nothrow) DeDupeScratch(state, path);
    if (s && old && old->placeholder) {
        s->placeholder = 1;
        s->box = old->box;
    }
    if (old) app.KillScratch(old, kClassMesh, m);
    // AddScratch owns s from here, freeing it when the record has no place.
    if (s) app.AddScratch(s, kClassMesh, m);
}

int CvxI::DeDupeMeshes() {
    const int n = NMesh();
    const int64_t threshold = int64_t(PrefDWithin(kPrefDeDupeMin, 0, kMaxDeDupeMB) * 1024 * 1024);
    int mode = GetSceneMeshDeDupeMode();
    if (mode == kAsk) mode = PrefI(kPrefDeDupeMode);
    int left = 0;
    auto keep = [&](Mint m) { SetDeDupeScratch(m, "", 0); };
    auto leaveOut = [&](Mint m, const char* path) {
        ClearMeshGeometry(m);
        SetDeDupeScratch(m, path, 1);
        left++;
    };
    // Placeholders keep their recorded files in every mode, Never included:
    // their geometry is elsewhere, and the box must not take its place.
    std::vector<char> placeholder(size_t(n), 0);
    for (Mint m = 0; m < n; m++) {
        DeDupeScratch* s = ScratchOf(*this, m);
        if (!s || !s->placeholder) continue;
        if (!StillPlaceholder(*this, m, s)) {
            // New geometry took the box's place: an ordinary mesh from now on.
            s->placeholder = 0;
            continue;
        }
        placeholder[size_t(m)] = 1;
        const RString path = s->path;
        leaveOut(m, path);
    }
    // Says why a mesh that might have been left out stays in the scene file.
    auto keptBecause = [&](Mint m, const char* why) {
        RString name;
        GetMeshName(m, name);
        char text[1300];
        std::snprintf(text, sizeof text,
                      "DeDupeMeshes: mesh %.1000s %s; its geometry stays in the scene file.",
                      static_cast<const char*>(name), why);
        LogLine(text);
    };
    // A file the open would refuse leaves the mesh a box there: such a mesh
    // stays in the scene file, which holds any number.
    auto readsBack = [&](Mint m) {
        if (KBMReadsBack(*this, m)) return true;
        keptBecause(m, "holds a number or face a binary mesh file cannot give back");
        return false;
    };
    auto size = [&](Mint m) {
        KBMHeader h;
        return int64_t(CreateKBMHeader(m, h));
    };

    if (mode == kAsk) {
        if (n == 0) return left;
        bool large = false;
        for (Mint m = 0; m < n && !large; m++) large = !placeholder[size_t(m)] && size(m) >= threshold;
        if (!large) {
            for (Mint m = 0; m < n; m++)
                if (!placeholder[size_t(m)]) keep(m);
            return left;
        }
        const int answer =
            MessageBox(hMainWindow,
                       "Change mesh de-duplication mode to 'Scene, Versioned'(YES)? Or leave it "
                       "at 'Never'(NO)?\rThere are several other modes available via the "
                       "preferences.\rRead 'Mesh De-Duplication' in the manual for details.",
                       "Corvex File Save", kYesNoCancel);
        if (answer == kAnswerCancel) return -1;
        SetPrefI(kPrefDeDupeMode, answer == kAnswerYes ? kSceneVersioned : kNever);
        mode = PrefI(kPrefDeDupeMode);
    }

    const RString area = PrefListS(kPrefFolders, kDeDupeFolder);
    for (Mint m = 0; m < n; m++) {
        if (placeholder[size_t(m)]) continue;
        if (mode == kNever) {
            keep(m);
            continue;
        }
        if (mode == kImports || mode == kImportsKBM || mode == kImportsLocalKBM) {
            RString file, stamp;
            GetMeshFile(m, file, stamp);
            if (file.Len() == 0 || GetFileLength(file) <= 0) {
                keep(m);
                continue;
            }
            if (mode == kImports) {
                // The open reads the import file again: a mesh edited since,
                // or whose file changed, would come back without its edits.
                if (StillItsImport(*this, m)) {
                    leaveOut(m, "");
                } else {
                    keptBecause(m, "is no longer what its import file gives");
                    keep(m);
                }
                continue;
            }
            RString drive, folder, name, ext, p;
            file.SplitPath(&drive, &folder, &name, &ext);
            if (mode == kImportsLocalKBM)
                p.MakePath(nullptr, area, name, "kbm");
            else
                p.MakePath(drive, folder, name, "kbm");
            // An existing file with other content is never overwritten.
            if (!readsBack(m) || (!VerifyKBM(m, p) && !WriteKBM(m, p))) {
                keep(m);
                continue;
            }
            leaveOut(m, p);
            continue;
        }
        // Modes 4 to 7: large meshes in files named after the mesh.
        RString last;
        const int s = GetDeDupeScratch(m, last);
        if (size(m) < threshold) {
            if (s) keep(m);
            continue;
        }
        if (!readsBack(m)) {
            if (s) keep(m);
            continue;
        }
        if (s && last.Len() > 0 && VerifyKBM(m, last)) {
            leaveOut(m, last);
            continue;
        }
        const bool inArea = mode == kAreaSingle || mode == kAreaVersioned;
        RString drive, folder, sceneName, ext;
        if (fileName.Len() > 0) fileName.SplitPath(&drive, &folder, &sceneName, &ext);
        if (inArea || fileName.Len() == 0) folder = area;
        if (fileName.Len() == 0) sceneName = "untitled";
        RString meshName;
        GetMeshName(m, meshName);
        const RString filtered = FilteredName(meshName);
        const unsigned long long id = static_cast<unsigned long long>(GetMeshID(m));
        RString name, p;
        if (mode == kSceneVersioned || mode == kAreaVersioned)
            name.SPrintf("%s_%s_%llx", static_cast<const char*>(sceneName),
                         static_cast<const char*>(filtered), id);
        else
            name.SPrintf("%s_%llx", static_cast<const char*>(filtered), id);
        p.MakePath(drive, folder, name, "kbm");
        if (!VerifyKBM(m, p) && !WriteKBM(m, p)) {
            if (s) keep(m);
            continue;
        }
        leaveOut(m, p);
    }
    return left;
}

int CvxI::KeepMeshGeometryInScene() {
    int marked = 0;
    for (Mint m = 0; m < NMesh(); m++) {
        if (GetMeshDeDupeState(m) == 0) continue;
        // A placeholder's geometry is still only in its files.
        const DeDupeScratch* s = ScratchOf(*this, m);
        if (s && s->placeholder && StillPlaceholder(*this, m, s)) continue;
        SetMeshDeDupeState(m, 0);
        SetMeshDeDupeFile(m, "");
        marked++;
    }
    return marked;
}

int CvxI::ReloadDeDupeMeshes() {
    int boxes = 0;
    for (Mint m = 0; m < NMesh(); m++) {
        if (GetMeshDeDupeState(m) == 0) continue;
        RString file, stamp, kept;
        GetMeshFile(m, file, stamp);
        GetMeshDeDupeFile(m, kept);
        Mint t = m;
        if (kept.Len() > 0 && ReadKBM(kept, &t)) {
            // The binary file stands for the import, which stays recorded.
            SetMeshFile(m, file, stamp);
            continue;
        }
        t = m;
        if (file.Len() > 0 && ReadMesh(file, &t)) continue;

        BBox b;
        GetMeshBoundBox(m, b);
        if (b.lo.x > b.hi.x || b.lo.y > b.hi.y || b.lo.z > b.hi.z) {
            b.lo = Vector(-5, -5, -5);
            b.hi = Vector(5, 5, 5);
        }
        ClearMeshGeometry(m);
        MeshGeometry g;
        BoxGeometry(b, g);
        StoreMeshGeometry(*this, m, g, MeshListDefaults{});
        if (DeDupeScratch* old = ScratchOf(*this, m)) KillScratch(old, kClassMesh, m);
        if (auto* s = new (std::nothrow) DeDupeScratch(1, kept)) {
            s->placeholder = 1;
            s->box = b;
            AddScratch(s, kClassMesh, m);  // owns s, freed when there is no place
        }
        RString name;
        GetMeshName(m, name);
        char text[2400];
        std::snprintf(text, sizeof text,
                      "Mesh %.200s: its geometry was found neither in \"%.1000s\" nor in \"%.1000s\"; a box "
                      "stands in for it, and saves keep pointing at those files.",
                      static_cast<const char*>(name), static_cast<const char*>(kept),
                      static_cast<const char*>(file));
        LogLine(text);
        boxes++;
    }
    return boxes;
}
