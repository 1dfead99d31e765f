#pragma once
// What the library builds while it loads, before any exported function can
// run: the namespace-scope objects that no component owns a source file for
// yet, and the tables written at load. Objects of components that have their
// own sources (ramgr, config, prefspec, allglobal, the random generators of
// the solver tools, layouts, colorList, ...) are built there.
//
// Nothing here reads another object while it is built; objects with a
// destructor are destroyed at unload in the reverse order of construction.

#include <cstdint>

#include "engine/platform/rrand48.h"
#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/platform/threads.h"
#include "engine/platform/timers.h"

// Serial day numbers of 1601-01-01 and 1970-01-01, and the 100-ns ticks
// between the two.
extern int32_t sdnFileTimeEpoch;
extern int32_t sdnUnixEpoch;
extern int64_t fileTimeUnixOffset;

// A lock that is initialised at load and deleted at unload.
struct LoadTimeLock {
    CRITICAL_SECTION cs;
    LoadTimeLock() { InitializeCriticalSection(&cs); }
    ~LoadTimeLock() { DeleteCriticalSection(&cs); }
    LoadTimeLock(const LoadTimeLock&) = delete;
    LoadTimeLock& operator=(const LoadTimeLock&) = delete;
};

// A lock that is initialised at load and left as it is at unload: the
// allocation-failure hook and the raw-reader connections may still use it
// while the process goes away.
struct LoadTimeLockKept {
    CRITICAL_SECTION* cs;
    LoadTimeLockKept() : cs(new CRITICAL_SECTION) { InitializeCriticalSection(cs); }
};

// LATER: the reader cache (OpenReader, ReaderCache::Release, FlushReaderCache)
// keeps its parked readers in savedReader under readerCacheLock; until it is
// built nothing is parked.
class Reader;
extern Tab<Reader*> savedReader;
extern LoadTimeLock readerCacheLock;
// LATER: the one-block recycle slot of pixel storage (full and half floats).
extern LoadTimeLock imageBlockLock;
extern LoadTimeLock halfBlockLock;
// LATER: creation of the camera-raw reading server connections.
extern LoadTimeLockKept advNetLock;
// Held by the allocation-failure hook while it culls frames.
extern LoadTimeLockKept cullMemoryLock;

// LATER: file-name remapping of CvxI::RemapFileName and CvxI::RemapFiles:
// the folder and the parallel lists of names already remapped and their
// replacements.
extern RString remapFolder;
extern Tab<char*> remapOldNames;
extern Tab<char*> remapNewNames;

// The solver's point-nailing generator; starts from the default seed, as ransed does.
extern RRand48 rng;

// LATER: the lists of the UI (safe areas, prep check overlays), the custom
// glyph map, the script globals and the program's arguments. They stay empty
// until those components exist.
extern Tab<char*> customOGLMap;
extern Tab<char*> cp1252map;
extern Tab<void*> scriptGlobals[2];
extern Tab<void*> prepCheckList;
extern Tab<void*> safeArea;
extern Tab<void*> lensList;
extern Tab<char*> mainARGV;
extern RString copy_button_restore;

extern uTimer lockedWarningTimer;   // constructed, not started
extern uTimer overall_crank_timer;  // constructed, not started

// The load-time step that is not a constructor of its own: the primitive
// vertex tables. Runs once from the library's own initialisation; calling it
// again rewrites the same values.
void RunLibraryStartUp();
