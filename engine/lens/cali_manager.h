#pragma once
// CaliManager: the process-wide list of named lens presets (".lni" files and
// distortion-map images), sorted by name (plain byte order), each listed map
// holding one reference; and the choice of the distortion map of one
// prepared frame.
//
// Every operation on the list runs under the manager's one lock. A preset
// name that is not listed is read as a file only inside the engine's preset
// folders ("Lenses" in the user folder and in the program folder): names
// come from scene files, which must not choose what the engine opens. A file
// the user names directly (a tool writing a preset, UpdateLens with a path)
// is read wherever it is, and is then listed under its path.

#include <cstdint>

#include "engine/lens/cali_map.h"
#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/platform/threads.h"

class FrameDesc;

// One entry of the preset listing that UpdatedLenses rescans: the items of
// lensList (lens_list.h) point to these. Nothing in the engine fills it.
struct LensListEntry {
    RString name;
    RString path;
};

class CaliManager {
public:
    CaliManager();
    ~CaliManager();
    CaliManager(const CaliManager&) = delete;
    CaliManager& operator=(const CaliManager&) = delete;

    // Rebuilds the list from lensList: unchanged maps stay, the rest are read again.
    void UpdatedLenses();
    // A new map (reference count 0) read from the file, or null.
    static CaliMap* ReadCaliMap(const char* path);
    // A ".lni" preset as a table map (reference count 0), or null.
    static CaliMap* ReadXMLCaliMap(const char* path);
    // The named map with one reference for the caller, read and listed when
    // absent; null for an empty name or a preset that cannot be had.
    CaliMap* GetBaseMap(const RString& name);
    // Reads the file into the list under its path, replacing the map of that
    // name; its index, or -1.
    int UpdateLens(const char* path);
    // Rereads entry index from its own path; its index after sorting, or -1
    // (the entry is dropped when the file no longer reads).
    int UpdateLens(int index);
    // Marks every map of that name stale; 1 when one matched.
    int Invalidate(const char* name);
    // 1 with the file path of the map of that name, else 0 with path empty.
    int GetPresetFile(const char* name, RString& path);
    // 1 when the file opens and its last-write time is time.
    static int SameFileTime(const char* path, uint64_t time);

    int NLens();
    // Empty for an index outside the list.
    void GetLensName(int index, RString& out);
    // 0 for an index outside the list.
    double NominalFocal(int index);
    double NominalPlateWidth(int index);

    // The distortion map of a prepared frame (no reference for the caller):
    // the frame's preset, a wrapped advanced model scaled by 1 / tan(fov / 2),
    // or the classic form chosen from the coefficients with radius x 1.05 as
    // its limit (the shared identity map when nothing distorts). Takes no lock.
    static CaliMap* GetCaliMap(const FrameDesc& fd, double fov, double radius);
    // The shared identity map (one reference held for the life of the process).
    static CaliMap* NullMap();

    // The folders whose presets may be opened by name.
    static void PresetFolders(Tab<RString*>& out);
    // The file a preset name stands for inside the preset folders (links
    // resolved); empty when there is none.
    static RString ResolvePresetName(const char* name);
    // 1 when a preset written at path lies inside a preset folder, where a
    // scene naming it finds it again; otherwise 0 with why set.
    static int InPresetFolder(const char* path, RString& why);
    // The name a scene stores for the preset file at path: its path below
    // the first preset folder holding it (links resolved), which finds the
    // same file in another user's folders; empty when it lies in none.
    static RString PresetNameOf(const char* path);
    // The portable name of a shot's stored preset name, found in the preset
    // folders: a name that resolves stays; an absolute path (older scenes)
    // becomes its name below the preset folder holding it, or else the part
    // below its own "Lenses" folder when that resolves here. Empty when the
    // preset is in none of the folders.
    static RString FindPresetName(const char* stored);

private:
    // Index of the map named name, or -1 with *insertAt set.
    int Find(const char* name, int* insertAt) const;
    void Sort();

    CRITICAL_SECTION lock_;
    Tab<CaliMap*> maps_;
    CaliMap* nullMap_;
};

// The engine's manager; made once by InitLensManager.
extern CaliManager* cali_manager;
