#pragma once
// The phase factory: kind numbers 1 to 52 to objects of the kinds' classes,
// the fixed kind table (display names, menu categories, descriptions) and the
// showroom, the list of all kinds sorted by category and then by name.

#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"

class CvxI;
class Phase;

constexpr int kPhaseKindCount = 52;

struct PhaseKindInfo {
    const char* name;  // as written for an object without a record
    const char* category;
    const char* description;
};

// The row of a kind; null outside 1 to 52.
const PhaseKindInfo* PhaseKindTable(int kind);

// A new object of the kind for record index (-1: no record, and the engine
// may then be null); null for any kind outside 1 to 52 but the host
// interface's solver step (-1). The caller deletes it.
Phase* PhaseFactory(int kind, CvxI* engine, int index);

// The input slot whose phase an object of the kind overlays as its input 0:
// slot 1 for Grab FOV/Distort (kind 35), slot 0 for every other kind.
int PhaseChainSlot(int kind);

struct PhaseShowroomEntry {
    RString name;
    RString category;
    int kind;
};

// All kinds with their names and categories; empty until BuildPhaseShowroom.
extern Tab<PhaseShowroomEntry*> phaseShowroom;

// Rebuilds phaseShowroom: each call replaces what the last one made.
void BuildPhaseShowroom();
// Category first, then name, each compared byte-wise.
int ShowroomCmp(const void* a, const void* b);
