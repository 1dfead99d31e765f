#pragma once
// Lists of the scripting interpreter that live for the whole process.

#include "engine/platform/tab.h"

// The store behind the script global "Global": [0] the entry names (owned
// copies, ascending byte order), [1] one referenced value per name. Entries
// outlive every interpreter; at exit only the two arrays are freed.
extern Tab<void*> scriptGlobals[2];
// The hosting program's argument strings, read by "ARGV"; the library only
// makes the table, empty.
extern Tab<char*> mainARGV;
