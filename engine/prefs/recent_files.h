#pragma once
// Most-recently-used lists kept in the preference store: scene files (list 8,
// at most preference 87 entries), export files (33, at most 88) and script
// runs (319, at most 318). Newest first; a file is held once whatever its
// letter case, spelled as it was last given. Edits are never undoable.

#include "engine/platform/rstring.h"

int nMRU();
int nMRUexp();
int nMRUrun();

// Entry i (0 newest); out is emptied when i is outside the list.
void GetMRU(int i, RString& out);
void GetMRUexp(int i, RString& out);
void GetMRUrun(int i, RString& out);

// Puts path at the head of its list and cuts the list to its maximum. Adding a
// scene file also writes the preference file.
void SetMRU(const char* path);
void SetMRUexp(const char* path);
void SetMRUrun(const char* path);

// Removes the first scene entry equal to path, letter case ignored.
void DropMRU(const char* path);
