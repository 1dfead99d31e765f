#pragma once
// Menus, clipboard, keyboard, sound and start-up services of the window
// layer. The library build has no menus, clipboard or keyboard: these give
// their fixed results.

#include "engine/platform/window_types.h"

// Menus.
BOOL DestroyMenu(HMENU menu);  // frees it; 1
HMENU CreatePopupMenu();
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* r);
BOOL SetMenu(HWND w, HMENU menu);
HMENU GetSubMenu(HMENU menu, int position);
int GetMenuItemCount(HMENU menu);
BOOL InsertMenuItem(HMENU menu, UINT item, BOOL byPosition, const void* info);
BOOL GetMenuItemInfo(HMENU menu, UINT item, BOOL byPosition, void* info);
BOOL SetMenuItemInfo(HMENU menu, UINT item, BOOL byPosition, const void* info);
HMENU LoadMenu(HINSTANCE module, const char* name);
HMENU LoadMenuIndirect(const void* tmpl);
void AdjustMenuBar(HWND w);
void DumpMenu(HMENU menu);
BOOL SetPreferenceMenuID(int id);
BOOL SetAboutMenuID(int id);
BOOL DisableServicesMenu();

// Clipboard.
void* OpenDisplayForClipboard();
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
HANDLE GetClipboardData(UINT format);
HANDLE SetClipboardData(UINT format, HANDLE data);
BOOL EmptyClipboard();

// Keyboard: the key table is empty in the library build, so every key
// symbol is reported on standard error ("Dead key input: %04x") and maps to 255.
int XKCodeToVKCode(unsigned long keySymbol);
SHORT GetAsyncKeyState(int key);
SHORT GetKeyState(int key);
void KahviUpdateVKeyState(unsigned int state);
void BuildKeyViewLoop();

// Sound.
BOOL PlaySound(const char* sound, HMODULE module, DWORD flags);
BOOL MessageBeep(UINT type);

// Start-up and process services of a full user interface.
HMODULE GetModuleHandle(const char* name);  // null: no module handles in this build
HRESULT CoInitializeEx(void* reserved, DWORD mode);
HRESULT CoInitialize(void* reserved);
void InitCommonControls();
void* createThreadPool(int threads);
void destroyThreadPool(void* pool);
int DoCocoaLoop();
void mylogger(const char* format, ...) __attribute__((format(printf, 1, 2)));
