#pragma once
// The file dialog of the window layer.
//
// LATER: the window layer shows an open or save dialog starting in the
// remembered folder of folderKind (preference 15; -1 none), with the filter
// list (consecutive zero-terminated strings) and the default extension of its
// first pattern. The library build has no dialogs: every call answers null,
// as a cancelled dialog does.

#include "engine/platform/window_types.h"

// name holds the initial file name and receives the chosen one (at most
// maxLength bytes); answers name, or null when the user cancelled.
char* MyOpenFile(int save, char* name, int maxLength, const char* filter, const char* title, HWND owner,
                 int folderKind);
