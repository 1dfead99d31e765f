#pragma once
// Dialogs and message boxes of the window layer: the default dialog
// procedure, ending a dialog, keyboard navigation between controls, dialog
// units, control text helpers and the dialog and message-box entry points.
// In the library build no dialog is ever created: GetDlgItem answers null,
// DialogBoxParam -1 and MessageBox 0.

#include "engine/platform/rstring.h"
#include "engine/platform/window_types.h"

LRESULT DefDlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2);
BOOL EndDialog(HWND w, INT_PTR result);

// Next (previous) visible, enabled tab stop after control, in child order,
// descending into controls that hold controls; wraps; null when none.
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
// Next (previous) visible, enabled control of control's group, wrapping in
// the group; control itself when it is the only one.
HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous);

// The window to own a new dialog.
HWND LiveWindow();

void SetDialogBaseUnits(int x, int y);
LONG GetDialogBaseUnits();  // (y << 16) | x
BOOL MapDialogRect(HWND w, RECT* r);

HWND GetDlgItem(HWND dialog, int id);
BOOL SetDlgItemText(HWND dialog, int id, const char* text);
UINT GetDlgItemText(HWND dialog, int id, char* buffer, int size);
LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM p1, LPARAM p2);
UINT IsDlgButtonChecked(HWND dialog, int id);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
BOOL CheckRadioButton(HWND dialog, int first, int last, int checked);

// Text of a window, or of the dialog's control id when id > 0. A missing
// window clears the text. Return the text length (or the list index added).
int GetWindowRString(HWND w, int id, RString& out);
BOOL SetWindowRString(HWND w, int id, const char* text);
int GetListboxRString(HWND w, int id, int index, RString& out);  // index < 0: the selection
int AddListboxRString(HWND w, int id, const char* text);
int GetComboboxRString(HWND w, int id, RString& out);
int AddComboboxRString(HWND w, int id, const char* text);

// Placeholders: nothing is shown in the library build.
int MessageBox(HWND w, const char* text, const char* caption, UINT style);
INT_PTR DialogBoxParam(HINSTANCE module, const char* name, HWND parent, DLGPROC proc, LPARAM param);
HWND CreateDialogParam(HINSTANCE module, const char* name, HWND parent, DLGPROC proc, LPARAM param);
HWND CreateDialogIndirectParam(HINSTANCE module, const void* tmpl, HWND parent, DLGPROC proc, LPARAM param);
HWND CreateDialogIndirectParamEx(HINSTANCE module, const void* tmpl, HWND parent, DLGPROC proc, LPARAM param,
                                 void* extra);
BOOL IsAnyMacModalDisplayed();
BOOL ChooseColor(void* choice);
BOOL GetOpenFileName(void* request);
BOOL GetSaveFileName(void* request);
void* SHBrowseForFolder(void* request);
