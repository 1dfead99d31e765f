#pragma once
// What the library builds while it loads, before any exported function can
// run. Each object is declared with the component that reads it; the objects
// that no component's own source defines are defined in library_startup.cpp,
// in the load order, so that they are destroyed at unload in the reverse
// order. Objects of components with their own sources (ramgr, config,
// prefspec, allglobal, the random generators of the solver tools, layouts,
// colorList, the phase parameter tables, the reader cache, the pixel-block
// recycle slots and their locks, ...) are built there.
//
// Nothing here reads another object while it is built.

#include <cstdint>

// Serial day numbers of 1601-01-01 and 1970-01-01, and the 100-ns ticks
// between the two.
extern int32_t sdnFileTimeEpoch;
extern int32_t sdnUnixEpoch;
extern int64_t fileTimeUnixOffset;

// The load-time step that is not a constructor of its own: the primitive
// vertex tables. Runs once from the library's own initialisation; calling it
// again rewrites the same values.
void RunLibraryStartUp();
