#pragma once
// The engine's file choices on the window layer's open and save dialogs.
// Each wrapper starts in a folder from the folder preferences (kind 0 and
// above: an entry of preference 15; 100: "scripts" in the user folder; below
// 0: none), derives the default extension from the filter (pairs of
// zero-terminated description and patterns, ended by an empty text; null
// means "Any File" "*.*") and hands the choice back in its caller's form.
// Where the window layer shows no file dialogs (the library), nothing is
// ever chosen.

#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/platform/window_types.h"

constexpr int kFolderScripts = 100;

// name: a buffer of at least 260 characters holding the initial name; size:
// the dialog's buffer size (at most 260). Null when nothing was chosen; when
// opening, name (now the chosen path); when saving, a pointer into name at
// the chosen name's extension.
const char* MyOpenFile(int save, char* name, int size, const char* filter, const char* title, HWND owner,
                       int kind);
// Null when nothing was chosen; else name is the chosen path and the result
// points at its extension. An initial name's folder is the start folder.
const char* MyOpenFile(int save, RString& name, int size, const char* filter, const char* title, HWND owner,
                       int kind);
// -1 when nothing was chosen (names untouched); else the number of paths in
// names, each a malloc'ed copy the caller frees.
int MyOpenMultiple(Tab<char*>& names, const char* filter, const char* title, HWND owner, int kind);

// The default extension of a filter: the first pattern of its first pair
// without "*" and "." (empty for "*.*" and the null filter).
RString FilterDefaultExtension(const char* filter);
