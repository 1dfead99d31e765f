#pragma once
// Lists of the scripting interpreter that live for the whole process.

#include "engine/platform/tab.h"

// LATER: the interpreter's global variables (names and values, read by
// CvxGlobalThing) and the program's arguments as script values (read by
// CvxARGVListThing); nothing in the library constructs the interpreter, so
// both stay empty.
extern Tab<void*> scriptGlobals[2];
extern Tab<char*> mainARGV;
