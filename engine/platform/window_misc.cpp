/*
 * Supplies the menu, clipboard, keyboard, sound and start-up calls, mostly as fixed answers that
 * keep no state. Key states and the beep are passed to windowHost when one is installed,
 * DestroyMenu frees its record, and XKCodeToVKCode reports each symbol it is given.
 */
#include "engine/platform/window_misc.h"

#include <cstdio>

#include "engine/platform/window_gdi.h"
#include "engine/platform/window_host.h"

BOOL DestroyMenu(HMENU menu) {
    // The record must have been made with new. Null is accepted and still gives 1, and the handle
    // must not be used afterwards.
    delete menu;
    return 1;
}

HMENU CreatePopupMenu() { return nullptr; }
BOOL DeleteMenu(HMENU, UINT, UINT) { return 0; }
BOOL TrackPopupMenu(HMENU, UINT, int, int, int, HWND, const RECT*) { return 0; }
BOOL SetMenu(HWND, HMENU) { return 0; }
HMENU GetSubMenu(HMENU, int) { return nullptr; }
int GetMenuItemCount(HMENU) { return 0; }
BOOL InsertMenuItem(HMENU, UINT, BOOL, const void*) { return 0; }
BOOL GetMenuItemInfo(HMENU, UINT, BOOL, void*) { return 0; }
BOOL SetMenuItemInfo(HMENU, UINT, BOOL, const void*) { return 0; }
HMENU LoadMenu(HINSTANCE, const char*) { return nullptr; }
HMENU LoadMenuIndirect(const void*) { return nullptr; }
void AdjustMenuBar(HWND) {}
void DumpMenu(HMENU) {}
BOOL SetPreferenceMenuID(int) { return 1; }
BOOL SetAboutMenuID(int) { return 1; }
BOOL DisableServicesMenu() { return 1; }

void* OpenDisplayForClipboard() { return nullptr; }
BOOL OpenClipboard(HWND) { return 0; }
BOOL CloseClipboard() { return 1; }
HANDLE GetClipboardData(UINT) { return nullptr; }
HANDLE SetClipboardData(UINT, HANDLE) { return nullptr; }
BOOL EmptyClipboard() { return 0; }

int XKCodeToVKCode(unsigned long keySymbol) {
    // No key table in the library build.
    std::fprintf(stderr, "Dead key input: %04lx\n", keySymbol);
    return 255;
}

// Both key-state calls read the same host state, so they do not differ in timing; 0 without a host
// means the key is up.
SHORT GetAsyncKeyState(int key) { return windowHost ? windowHost->KeyState(key) : 0; }
SHORT GetKeyState(int key) { return windowHost ? windowHost->KeyState(key) : 0; }
void KahviUpdateVKeyState(unsigned int) {}
void BuildKeyViewLoop() {}

BOOL PlaySound(const char*, HMODULE, DWORD) { return 0; }
BOOL MessageBeep(UINT type) { return windowHost ? windowHost->MessageBeep(type) : 0; }

HMODULE GetModuleHandle(const char*) { return nullptr; }
// Zero is S_OK, so start-up code that checks the result carries on.
HRESULT CoInitializeEx(void*, DWORD) { return 0; }
HRESULT CoInitialize(void*) { return 0; }
void InitCommonControls() {}
void* createThreadPool(int) { return nullptr; }
void destroyThreadPool(void*) {}
// Returns at once without running a loop.
int DoCocoaLoop() { return 1; }
void mylogger(const char*, ...) {}
