/*
 * Loads lookup-table files by extension and keeps them in one sorted list. ReadColorMap turns a
 * file into a map that nobody owns yet; the methods that list it add one reference for the list,
 * and GetColorMap adds a second for its caller. UpdatedMaps only creates placeholders with a file
 * time of 0, and the first GetColorMap for such a title reads the file. Find and Sort take no lock
 * themselves, so their callers must hold it.
 */
#include "engine/prep/color_map_manager.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/platform/files.h"
#include "engine/platform/text_utils.h"
#include "engine/prep/color_map.h"

Tab<ColorListEntry*> colorList;
ColorMapManager* colormap_manager = nullptr;

namespace {

}  // namespace

ColorMapManager::ColorMapManager() { InitializeCriticalSection(&lock_); }

// Drops only the list's own references; a map that a caller still holds lives on until that caller
// releases it.
ColorMapManager::~ColorMapManager() {
    for (ColorMap* m : maps_) m->Release();
    maps_.Free();
    DeleteCriticalSection(&lock_);
}

// Binary search that relies on the byte order Sort establishes. The answer stays strictly between
// lo and hi: with titles b, d, f and name e, mid 1 (d) raises lo to 1, mid 2 (f) lowers hi to 2,
// and 2 is the insert position. On a hit insertAt is left untouched.
int ColorMapManager::Find(const char* name, int* insertAt) const {
    int lo = -1, hi = maps_.Count();
    while (hi - lo > 1) {
        int mid = (lo + hi) / 2;
        int c = maps_[mid]->title.Cmp(name);
        if (c == 0) return mid;
        if (c < 0)
            lo = mid;
        else
            hi = mid;
    }
    if (insertAt) *insertAt = hi;
    return -1;
}

void ColorMapManager::Sort() {
    std::stable_sort(maps_.begin(), maps_.end(), [](const ColorMap* a, const ColorMap* b) {
        return std::strcmp(a->title, b->title) < 0;
    });
}

ColorMap* ColorMapManager::ReadColorMap(const char* path, int titleIsPath) {
    FILETIME written{};
    if (!path || !*path || !GetFileTime(path, written)) return nullptr;
    // Taken before the contents are read, so a write that lands during the read leaves the file
    // with a different time from the one recorded.
    const uint64_t time = FileTimeToU64(written);
    // Zero marks an unread map, so a file with that time cannot be represented as loaded.
    if (time == 0) return nullptr;
    RString whole(path), name, ext;
    whole.SplitPath(nullptr, nullptr, &name, &ext);

    ColorMap* m = new ColorMap;
    m->path = path;
    m->fileTime = time;
    // Set before the reader runs, because a title line in a ".cube" file replaces it.
    m->title = name;
    int ok;
    if (ext.ICmp(".cube") == 0 || ext.ICmp(".1dlut") == 0)
        ok = m->ReadIridas(path);
    else if (ext.ICmp(".3dl") == 0)
        ok = m->Read3DL(path);
    else if (ext.ICmp(".csp") == 0)
        ok = m->ReadCSP(path);
    else if (ext.ICmp(".ilut") == 0)
        ok = m->ReadResolve(path, 0);
    else if (ext.ICmp(".olut") == 0)
        ok = m->ReadResolve(path, 1);
    else
        ok = 0;
    if (!ok) {
        // The count is still 0 and no one else has the pointer, so it is deleted directly.
        delete m;
        return nullptr;
    }
    if (titleIsPath) m->title = path;
    return m;
}

void ColorMapManager::ColorMapFolders(Tab<RString*>& out) {
    const char* bases[2] = {home_app_dir, home_lib_dir};
    // Declared outside the branch because bases[0] points into it until the loop ends.
    RString user;
    if (!home_app_dir || !*home_app_dir) {
        if (char* found = FindUserFolder()) user.Own(found);
        bases[0] = user;
    }
    for (const char* base : bases) {
        if (!base || !*base) continue;
        RString* folder = new RString;
        folder->MultiCat(base, "/LUTs");
        out.Append(folder);
    }
}

// The character after the folder prefix must be a slash: for a folder "/a/LUTs", "/a/LUTs/x.cube"
// passes but "/a/LUTs2/x.cube" does not. The loop runs on after a match so that every folder
// string is deleted.
int ColorMapManager::InColorMapFolder(const char* path) {
    RString file = ResolvedPath(path);
    if (file.Len() == 0) return 0;
    Tab<RString*> folders;
    ColorMapFolders(folders);
    int inside = 0;
    for (RString* f : folders) {
        RString dir = ResolvedPath(*f);
        if (dir.Len() > 0 && file.Len() > dir.Len() + 1 && std::strncmp(file, dir, size_t(dir.Len())) == 0 &&
            file.Char(dir.Len()) == '/')
            inside = 1;
        delete f;
    }
    return inside;
}

ColorMap* ColorMapManager::GetColorMap(const RString& name) {
    if (name.Len() == 0) return nullptr;
    MyLockGuard<CRITICAL_SECTION> held(lock_);
    int at = 0;
    int i = Find(name, &at);
    if (i >= 0) {
        ColorMap* m = maps_[i];
        if (!m->Unread()) {
            m->AddRef();
            return m;
        }
        // Copied first, since the release below may destroy the map that holds it.
        RString path = m->path;
        m->Release();
        ColorMap* fresh = ReadColorMap(path, 0);
        if (fresh) {
            fresh->AddRef();
            fresh->AddRef();
            maps_[i] = fresh;
            return fresh;
        }
        maps_.Delete(i, 1);
        // The earlier hit left the insert position at 0, so it is worked out again now that the
        // entry is gone.
        Find(name, &at);
    }
    // Not listed: a readable table inside the lookup-table folders only.
    if (!InColorMapFolder(name)) return nullptr;
    ColorMap* m = ReadColorMap(name, 1);
    if (!m) return nullptr;
    m->AddRef();
    m->AddRef();
    // The title is the path as given, which is the name searched.
    maps_.Insert(at, 1, &m);
    return m;
}

int ColorMapManager::UpdateColorMap(int index) {
    MyLockGuard<CRITICAL_SECTION> held(lock_);
    if (index < 0 || index >= maps_.Count()) return -1;
    ColorMap* old = maps_[index];
    // Both the path and the title test read the old map, so this must come before its release. If
    // the reread fails, the entry is dropped from the list.
    ColorMap* fresh = ReadColorMap(old->path, old->title == old->path ? 1 : 0);
    old->Release();
    if (!fresh) {
        maps_.Delete(index, 1);
        return -1;
    }
    fresh->AddRef();
    maps_[index] = fresh;
    Sort();
    int found = -1;
    for (int k = 0; k < maps_.Count(); k++)
        if (maps_[k]->title == fresh->title) found = k;
    return found;
}

// Unlike the overload by index, a failed read leaves the list as it was.
int ColorMapManager::UpdateColorMap(const char* path) {
    MyLockGuard<CRITICAL_SECTION> held(lock_);
    ColorMap* fresh = ReadColorMap(path, 1);
    if (!fresh) return -1;
    fresh->AddRef();
    for (int k = 0; k < maps_.Count(); k++) {
        if (maps_[k]->title == path) {
            maps_[k]->Release();
            // The title is unchanged, so the slot keeps its place and no sort is needed.
            maps_[k] = fresh;
            return k;
        }
    }
    maps_.Append(fresh);
    Sort();
    for (int k = 0; k < maps_.Count(); k++)
        if (maps_[k] == fresh) return k;
    return -1;
}

// Indices hold only until the list next changes: one still in range may by then name another map.
void ColorMapManager::GetColorMapName(int index, RString& out) {
    MyLockGuard<CRITICAL_SECTION> held(lock_);
    if (index < 0 || index >= maps_.Count())
        out.Clear();
    else
        out = maps_[index]->title;
}

int ColorMapManager::NColorMap() {
    MyLockGuard<CRITICAL_SECTION> held(lock_);
    return maps_.Count();
}

int ColorMapManager::SameFileTime(const char* path, uint64_t time) {
    FILETIME written{};
    if (!path || !GetFileTime(path, written)) return 0;
    return FileTimeToU64(written) == time ? 1 : 0;
}

void ColorMapManager::UpdatedMaps() {
    MyLockGuard<CRITICAL_SECTION> held(lock_);
    Tab<ColorMap*> next;
    for (ColorListEntry* e : colorList) {
        if (!e) continue;
        ColorMap* keep = nullptr;
        for (ColorMap* m : maps_) {
            if (m->title == e->name) {
                if (SameFileTime(e->path, m->fileTime)) keep = m;
                break;
            }
        }
        if (keep) {
            // Referenced before the old list is released below; otherwise a map held only by the
            // list would be destroyed while being carried over.
            keep->AddRef();
            next.Append(keep);
        } else if (e->path.Len() > 0 && FileExists(e->path)) {
            ColorMap* m = new ColorMap;
            RString name;
            e->path.SplitPath(nullptr, nullptr, &name, nullptr);
            m->title = name;
            m->path = e->path;
            m->AddRef();
            next.Append(m);
        }
    }
    for (ColorMap* m : maps_) m->Release();
    maps_ = std::move(next);
    Sort();
}

void InitColorMapManager() {
    if (colormap_manager) return;
    colormap_manager = new ColorMapManager;
    colormap_manager->UpdatedMaps();
}
