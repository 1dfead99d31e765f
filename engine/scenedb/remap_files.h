#pragma once
// Guesses for the new place of a file a moved scene refers to.

#include "engine/platform/rstring.h"

// Deepest folder level below the scene's folder that a search visits.
constexpr int kSearchDepth = 16;

// The missing path moved along with the scene: the part after the deepest
// folder shared by the saved scene path and the missing path, appended to
// where that folder is now. 1 with out set, else 0.
int UpdateRelativePath(const char* saved, const char* missing, const char* now, RString& out);
// The missing path's part from the folder that holds the scene now. 1 with out set, else 0.
int MatchContainingFolder(const char* missing, const char* now, RString& out);
// Searches folder (ending in a separator) and the folders below it, depth
// first, for name; each folder once, at most kSearchDepth levels down.
int SearchFoldersOf(const char* folder, const char* name, RString& out);
