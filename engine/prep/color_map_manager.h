#pragma once
// ColorMapManager: the process-wide list of colour lookup tables, sorted by
// title (plain byte order), each listed map holding one reference. Maps are
// handed out by name with one reference for the caller; a reread makes a new
// map and swaps it in, so holders of the old one keep a consistent table.
//
// Every operation runs under the manager's one lock, file reads included.
// A name that is not listed is read as a file only when the file lies inside
// one of the engine's lookup-table folders (ColorMapFolders): names come from
// scene files, which must not choose what the engine opens.

#include <cstdint>

#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/platform/threads.h"

class ColorMap;

// One entry of the lookup-table listing that UpdatedMaps rescans.
struct ColorListEntry {
    RString name;
    RString path;
};

// The listing; nothing in the engine fills it.
extern Tab<ColorListEntry*> colorList;

class ColorMapManager {
public:
    ColorMapManager();
    ~ColorMapManager();
    ColorMapManager(const ColorMapManager&) = delete;
    ColorMapManager& operator=(const ColorMapManager&) = delete;

    // Rebuilds the list from colorList: unchanged maps stay, others come back unread.
    void UpdatedMaps();
    // A new map with reference count 0 read from the file, or null.
    static ColorMap* ReadColorMap(const char* path, int titleIsPath);
    // The named map with one reference for the caller; null when none can be had.
    ColorMap* GetColorMap(const RString& name);
    // Rereads the listed map at index; its index after sorting, or -1.
    int UpdateColorMap(int index);
    // Reads the file into the list, replacing the map of the same title; its index, or -1.
    int UpdateColorMap(const char* path);
    // Empty when the index is out of range.
    void GetColorMapName(int index, RString& out);
    int NColorMap();
    // 1 when the file opens and its last-write time equals time.
    static int SameFileTime(const char* path, uint64_t time);

    // The folders whose lookup tables may be opened by name: "LUTs" in the
    // user folder and in the program folder.
    static void ColorMapFolders(Tab<RString*>& out);
    // 1 when the file exists inside one of those folders (links resolved).
    static int InColorMapFolder(const char* path);

private:
    // Index of the map titled name, or -1 with *insertAt set.
    int Find(const char* name, int* insertAt) const;
    void Sort();

    CRITICAL_SECTION lock_;
    Tab<ColorMap*> maps_;
};

// The engine's manager; made once by InitColorMapManager.
extern ColorMapManager* colormap_manager;
void InitColorMapManager();
