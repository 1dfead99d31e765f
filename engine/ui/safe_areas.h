#pragma once
// Start-up of the views: screen scaling and the safe-area frames that camera
// views draw, read from "safe14.ini" in the program folder and then in the
// user folder.

#include <cstddef>
#include <cstdio>

#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"

// One frame: the x and y of one corner and of the opposite corner, in
// percent of the image (0 and 100 are its edges).
struct SafeArea {
    RString name;  // the rest of its line, leading blanks included
    double x1, y1, x2, y2;
};

// The DPI mode follows the preference alone: nothing to ask a screen.
void SetSystemDPIMode();

// Empties the table and reads both files; a missing file is skipped.
void ReadSafeAreas();
// Appends the lines of one open file up to the first line that does not
// hold four numbers and a name; the number appended.
int ReadSafeAreaFile(FILE* f);
// The same over bytes in memory (the fuzz target's entry).
int ReadSafeAreaText(const char* data, size_t size);
// Destroys every record.
void FreeSafeAreas();

// Owned records, in reading order.
extern Tab<SafeArea*> safeArea;
