/*
 * Serves lens distortion maps by preset name from a sorted, reference-counted list, and builds
 * maps for frames that carry only coefficients. A request searches the list first; on a miss the
 * name is resolved inside the preset folders, the file is read and the map is inserted at its
 * sorted place. A rewritten file is handled either by marking its entry stale, which makes the
 * next request read it again, or by replacing the entry at once. Changes to the list happen under
 * one lock and must leave it sorted, because the lookup is a binary search.
 */
#include "engine/lens/cali_manager.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/images/frame_desc.h"
#include "engine/lens/image_map_cali.h"
#include "engine/lens/lens_presets.h"
#include "engine/platform/files.h"
#include "engine/platform/text_utils.h"
#include "engine/lens/lens_list.h"
#include "engine/prefs/library_startup.h"

CaliManager* cali_manager = nullptr;

namespace {

// 1 when file (resolved) lies strictly inside folder (resolved).
int Inside(const RString& file, const RString& dir) {
    // The slash test keeps "/a/Lenses2/x" out of "/a/Lenses", and the length test demands at least
    // one character after that slash. An empty dir, from a folder that did not resolve, contains
    // nothing.
    return dir.Len() > 0 && file.Len() > dir.Len() + 1 && std::strncmp(file, dir, size_t(dir.Len())) == 0 &&
                   file.Char(dir.Len()) == '/'
               ? 1
               : 0;
}

}  // namespace

CaliManager::CaliManager() : nullMap_(NullMap()) {
    InitializeCriticalSection(&lock_);
    // This reference is paired with the Release in the destructor; NullMap holds its own, so the
    // shared map outlives the manager.
    nullMap_->AddRef();
}

CaliManager::~CaliManager() {
    DeleteCriticalSection(&lock_);
    for (CaliMap* m : maps_) m->Release();
    maps_.Free();
    nullMap_->Release();
}

CaliMap* CaliManager::NullMap() {
    // Built on first use and held for the life of the process.
    static CaliMap* shared = [] {
        // A local static is initialised once even if threads arrive together, which matters
        // because GetCaliMap comes here without the lock.
        CaliMap* m = new NullLensCali;
        m->AddRef();
        return m;
    }();
    return shared;
}

int CaliManager::Find(const char* name, int* insertAt) const {
    int lo = -1, hi = maps_.Count();
    // lo and hi stay just outside the range still searched, so an empty list works too. Looking
    // for "d" in a, c, e moves lo to 1, then hi to 2, and 2 is the place to insert. insertAt is
    // written only on a miss.
    while (hi - lo > 1) {
        const int mid = (lo + hi) >> 1;
        const int c = std::strcmp(name, maps_[mid]->name);
        if (c == 0) return mid;
        if (c < 0)
            hi = mid;
        else
            lo = mid;
    }
    if (insertAt) *insertAt = hi;
    return -1;
}

void CaliManager::Sort() {
    std::stable_sort(maps_.begin(), maps_.end(),
                     [](const CaliMap* a, const CaliMap* b) { return std::strcmp(a->name, b->name) < 0; });
}

void CaliManager::PresetFolders(Tab<RString*>& out) {
    const char* bases[2] = {home_app_dir, home_lib_dir};
    // Declared outside the if because bases[0] points into it until the loop below has run.
    RString user;
    if (!home_app_dir || !*home_app_dir) {
        if (char* found = FindUserFolder()) user.Own(found);
        bases[0] = user;
    }
    for (const char* base : bases) {
        if (!base || !*base) continue;
        // The caller owns the strings and must delete each one. Their order is the search order,
        // so the first folder wins when both hold a preset of the same name.
        RString* folder = new RString;
        folder->MultiCat(base, "/Lenses");
        out.Append(folder);
    }
}

RString CaliManager::ResolvePresetName(const char* name) {
    RString found;
    if (!name || !*name) return found;
    Tab<RString*> folders;
    PresetFolders(folders);
    for (RString* f : folders) {
        if (found.Len() == 0) {
            const RString dir = ResolvedPath(*f);
            RString candidate;
            // An absolute name is taken as it stands, but it has to pass the same Inside test as a
            // relative one.
            if (name[0] == '/')
                candidate = name;
            else
                candidate.MultiCat(*f, "/", name);
            const RString file = ResolvedPath(candidate);
            // Inside the folder after links and ".." are resolved.
            if (file.Len() > 0 && Inside(file, dir)) found = file;
        }
        // The loop runs on after a match so that every folder string is deleted.
        delete f;
    }
    return found;
}

int CaliManager::InPresetFolder(const char* path, RString& why) {
    RString whole(path ? path : ""), folder, base, ext;
    whole.SplitPath(nullptr, &folder, &base, &ext);
    // The file itself may not exist yet: its folder is resolved.
    const RString dir = ResolvedPath(folder.Len() > 0 ? static_cast<const char*>(folder) : ".");
    RString file;
    // Only the folder is resolved and the file name is put back on, so a preset about to be
    // written can be tested.
    file.MultiCat(dir, "/", base, ext);
    Tab<RString*> folders;
    PresetFolders(folders);
    int inside = 0;
    RString listed;
    for (RString* f : folders) {
        const RString preset = ResolvedPath(*f);
        if (dir.Len() > 0 && Inside(file, preset)) inside = 1;
        if (listed.Len() > 0) listed += ", ";
        listed += *f;
        delete f;
    }
    if (!inside)
        why.SPrintf(
            "The lens preset %s is not inside a preset folder (%s): a scene naming it could not find it "
            "again.",
            path ? path : "", static_cast<const char*>(listed));
    return inside;
}

RString CaliManager::PresetNameOf(const char* path) {
    RString name;
    const RString file = ResolvedPath(path ? path : "");
    if (file.Len() == 0) return name;
    Tab<RString*> folders;
    PresetFolders(folders);
    for (RString* f : folders) {
        const RString dir = ResolvedPath(*f);
        if (name.Len() == 0 && Inside(file, dir))
            name.Substr(file, dir.Len() + 1, file.Len() - dir.Len() - 1);
        delete f;
    }
    return name;
}

RString CaliManager::FindPresetName(const char* stored) {
    RString none;
    if (!stored || !*stored) return none;
    // The stored name is returned, not the resolved file, so it stays portable.
    if (stored[0] != '/') return ResolvePresetName(stored).Len() > 0 ? RString(stored) : none;
    RString name = PresetNameOf(stored);
    if (name.Len() > 0) return name;
    // Another user's folder, or this one's before it moved.
    const char* below = nullptr;
    // The last "/Lenses/" in the path decides, and 8 is the length of that text:
    // "/x/Lenses/y/Lenses/a.lni" leaves "a.lni".
    for (const char* at = std::strstr(stored, "/Lenses/"); at; at = std::strstr(at + 1, "/Lenses/"))
        below = at + 8;
    if (below && *below && ResolvePresetName(below).Len() > 0) return RString(below);
    return none;
}

CaliMap* CaliManager::ReadCaliMap(const char* path) {
    if (!path || !*path) return nullptr;
    RString whole(path), ext;
    whole.SplitPath(nullptr, nullptr, nullptr, &ext);
    if (std::strcmp(ext, ".lni") == 0) return ReadXMLCaliMap(path);

    FILETIME written{};
    // The time is taken before the image is loaded. If the file is rewritten meanwhile, the
    // recorded time is the older one and SameFileTime reports a difference later.
    if (!GetFileTime(path, written)) return nullptr;
    ImageMapCali* m = new ImageMapCali(path);
    if (!m->IsLoaded()) {
        delete m;
        return nullptr;
    }
    m->name = path;
    m->path = path;
    m->fileTime = FileTimeToU64(written);
    return m;
}

// The lock is held from the search to the insertion, file reading included, so the index in at
// stays valid and two threads cannot both load the same name.
CaliMap* CaliManager::GetBaseMap(const RString& name) {
    if (name.Len() == 0) return nullptr;
    MyLockGuard<CRITICAL_SECTION> held(lock_);
    int at = 0;
    int i = Find(name, &at);
    // A map marked stale (its file rewritten) is read again by its name.
    if (i >= 0 && maps_[i]->fileTime == 0) {
        maps_[i]->Release();
        maps_.Delete(i, 1);
        // The first search hit the entry and therefore left at unset; with the entry gone, this
        // one finds where its replacement goes.
        Find(name, &at);
        i = -1;
    }
    if (i >= 0) {
        maps_[i]->AddRef();
        return maps_[i];
    }
    const RString file = ResolvePresetName(name);
    if (file.Len() == 0) return nullptr;
    CaliMap* m = ReadCaliMap(file);
    if (!m) return nullptr;
    // Keyed by the name asked for, so that the next request finds it.
    m->name = name;
    // One reference is for the list and one for the caller; if the insertion fails, both are given
    // back.
    m->AddRef();
    m->AddRef();
    if (maps_.Insert(at, 1, &m) < 0) {
        m->Release();
        m->Release();
        return nullptr;
    }
    return m;
}

void CaliManager::UpdatedLenses() {
    MyLockGuard<CRITICAL_SECTION> held(lock_);
    // The new list is completed before the old one is let go. A kept map briefly has a reference
    // from each list, so releasing the old list cannot destroy it. Maps that lensList does not
    // name are dropped, as are entries whose file cannot be read.
    Tab<CaliMap*> next;
    for (void* item : lensList) {
        const LensListEntry* e = static_cast<const LensListEntry*>(item);
        if (!e) continue;
        CaliMap* keep = nullptr;
        for (CaliMap* m : maps_) {
            if (std::strcmp(m->name, e->name) == 0) {
                if (SameFileTime(e->path, m->fileTime)) keep = m;
                break;
            }
        }
        if (keep) {
            keep->AddRef();
            next.Append(keep);
            continue;
        }
        CaliMap* m = ReadCaliMap(e->path);
        if (!m) continue;
        m->name = e->name;
        m->AddRef();
        next.Append(m);
    }
    for (CaliMap* m : maps_) m->Release();
    maps_ = std::move(next);
    Sort();
}

int CaliManager::UpdateLens(const char* path) {
    MyLockGuard<CRITICAL_SECTION> held(lock_);
    CaliMap* fresh = ReadCaliMap(path);
    if (!fresh) return -1;
    fresh->name = path;
    fresh->AddRef();
    for (int k = 0; k < maps_.Count(); k++) {
        if (std::strcmp(maps_[k]->name, path) == 0) {
            maps_[k]->Release();
            // The new map has the same name as the old one, so the order holds without sorting.
            maps_[k] = fresh;
            return k;
        }
    }
    if (maps_.Append(fresh) < 0) {
        fresh->Release();
        return -1;
    }
    Sort();
    // Sorting may have moved the new map, so it is looked up by pointer.
    for (int k = 0; k < maps_.Count(); k++)
        if (maps_[k] == fresh) return k;
    return -1;
}

int CaliManager::UpdateLens(int index) {
    MyLockGuard<CRITICAL_SECTION> held(lock_);
    if (index < 0 || index >= maps_.Count()) return -1;
    CaliMap* old = maps_[index];
    CaliMap* fresh = ReadCaliMap(old->path);
    RString key;
    if (fresh) {
        fresh->AddRef();
        if (old->name == old->path) fresh->name = fresh->path;
        key = fresh->name;
        maps_[index] = fresh;
    } else {
        maps_.Delete(index, 1);
    }
    // Released only here, because its path and name are still read above.
    old->Release();
    Sort();
    int found = -1;
    // The index may have changed in the sort, so the entry is found again by its key, which is
    // empty when the file could not be read.
    if (key.Len() > 0)
        for (int k = 0; k < maps_.Count(); k++)
            if (maps_[k]->name == key) found = k;
    return found;
}

// The map stays listed and alive for those who hold it; only its time becomes 0, which GetBaseMap
// takes as the sign to read the file again.
int CaliManager::Invalidate(const char* name) {
    MyLockGuard<CRITICAL_SECTION> held(lock_);
    int any = 0;
    for (CaliMap* m : maps_) {
        if (std::strcmp(m->name, name) == 0) {
            m->fileTime = 0;
            any = 1;
        }
    }
    return any;
}

// Only the list is consulted: a preset whose file exists but has not been loaded gives 0.
int CaliManager::GetPresetFile(const char* name, RString& path) {
    path.Clear();
    MyLockGuard<CRITICAL_SECTION> held(lock_);
    int found = 0;
    for (CaliMap* m : maps_) {
        if (std::strcmp(m->name, name) == 0) {
            path = m->path;
            found = 1;
        }
    }
    return found;
}

int CaliManager::SameFileTime(const char* path, uint64_t time) {
    FILETIME written{};
    // A file whose time cannot be read counts as changed.
    if (!path || !GetFileTime(path, written)) return 0;
    return FileTimeToU64(written) == time ? 1 : 0;
}

// The readers below take the lock: the other calls reallocate the list.

int CaliManager::NLens() {
    MyLockGuard<CRITICAL_SECTION> held(lock_);
    return maps_.Count();
}

void CaliManager::GetLensName(int index, RString& out) {
    MyLockGuard<CRITICAL_SECTION> held(lock_);
    if (index < 0 || index >= maps_.Count())
        out.Clear();
    else
        out = maps_[index]->name;
}

double CaliManager::NominalFocal(int index) {
    MyLockGuard<CRITICAL_SECTION> held(lock_);
    return index < 0 || index >= maps_.Count() ? 0 : maps_[index]->nominalFov;
}

double CaliManager::NominalPlateWidth(int index) {
    MyLockGuard<CRITICAL_SECTION> held(lock_);
    return index < 0 || index >= maps_.Count() ? 0 : maps_[index]->nominalPlateWidth;
}

// The result may be the frame's own map, the shared identity map or a new object, so a caller must
// not delete it directly but take a reference and release it.
CaliMap* CaliManager::GetCaliMap(const FrameDesc& fd, double fov, double radius) {
    if (fd.lensMap) return fd.lensMap;
    if (fd.lensType != 1) {
        SolverLensModel m;
        m.lensType = fd.lensType;
        // Slots 0 to 22 come from the frame's list and slot 23 is the squeeze; a longer list is
        // cut, and a shorter one leaves the remaining slots as SolverLensModel set them.
        const int n = fd.advLensParms.Count() < 23 ? fd.advLensParms.Count() : 23;
        for (int p = 0; p < n; p++) m.advParm[p] = fd.advLensParms[p];
        m.advParm[23] = fd.squeeze;
        // fov is in radians: a 90-degree view gives a factor of 1, a narrower one more.
        return new SolverLensEngCali(m, 1 / std::tan(fov / 2));
    }
    const double limit = radius * 1.05;
    const double k2 = fd.distort, k3 = fd.cubic, k4 = fd.quartic;
    const double vs = fd.vScale, e = fd.eccSquare;
    // The tests pick the form with the fewest terms: k2 = 0.1 with k3 = k4 = 0 gives the quadratic
    // map, and adding k3 the cubic one.
    if (vs == 1 && e == 1) {
        if (k4 != 0) return k3 != 0 ? static_cast<CaliMap*>(new QuartLensCali(limit, k2, k3, k4))
                                    : new QuartOnlyLensCali(limit, k2, k4);
        if (k3 != 0) return new CubeLensCali(limit, k2, k3);
        return k2 == 0 ? NullMap() : new QuadLensCali(limit, k2);
    }
    if (k2 == 0 && k3 == 0 && k4 == 0) return new VScaleLensCali(vs);
    if (e < 0) return new NegEccLensCali(limit, k2, k4, vs, e);
    return new FullLensCali(limit, k2, k3, k4, vs, e);
}

void InitLensManager() {
    // Later calls return here, so the scan of lensList runs only when the manager is made.
    if (cali_manager) return;
    cali_manager = new CaliManager;
    cali_manager->UpdatedLenses();
}
