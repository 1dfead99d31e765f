#pragma once
// The engine's own message box and one-line name prompt, modal dialogs of
// the window layer. Answers: 1 OK, 2 Cancel, 6 Yes, 7 No; -1 when the window
// layer shows no dialog (the library).

#include "engine/platform/rstring.h"
#include "engine/platform/window_types.h"

constexpr int kMessageBoxTemplate = 176;
constexpr int kMessageBoxText = 1612;
constexpr int kSimpleNameTemplate = 154;
constexpr int kSimpleNameEdit = 1354;

// type: the button set in the low four bits (0 OK, 1 OK Cancel, 3 Yes No
// Cancel, 4 Yes No; any other set shows OK alone, as 0), the icon in bits 4
// to 7 (stop 0x10 and exclamation 0x30 beep).
int MyMessageBox(HWND owner, const char* text, const char* caption, int type);
INT_PTR MyMessageBoxDlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2);
// Where the next box opens (left, top); (0, 0) means centred on its parent.
void MessageBoxPosition(int* left, int* top);
void SetMessageBoxPosition(int left, int top);

// 1 OK (name replaced by the edited text), 2 Cancel (name unchanged).
int GetSimpleName(HWND owner, RString& name);
INT_PTR SimpleNameDlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2);
