#include "engine/platform/window_gdi.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "engine/platform/window_dialog.h"
#include "engine/platform/window_host.h"

namespace {

constexpr float kByte = 1.0f / 255.0f;

void ColourToFloats(COLORREF colour, float* rgb) {
    if (colour == 0xFFFFFFFFu) {
        rgb[0] = rgb[1] = rgb[2] = 0.0f;
        return;
    }
    rgb[0] = static_cast<float>(colour & 0xFF) * kByte;
    rgb[1] = static_cast<float>((colour >> 8) & 0xFF) * kByte;
    rgb[2] = static_cast<float>((colour >> 16) & 0xFF) * kByte;
}

MacCursor* gCursors = nullptr;
HCURSOR gCurrentCursor = nullptr;

bool IsAllOnes(const void* p) {
    auto v = reinterpret_cast<uintptr_t>(p);
    return v == ~static_cast<uintptr_t>(0) || v == ~static_cast<uintptr_t>(0) - 1;
}

void DropReference(MacObject* object) {
    if (object && --object->refCount <= 0) delete object;
}

}  // namespace

MacPen::MacPen(int s, int w, COLORREF colour) : style(s), width(w == 0 ? 1 : w) {
    ColourToFloats(colour, rgba);
    rgba[3] = 1.0f;
}

MacBrush::MacBrush(COLORREF colour) {
    ColourToFloats(colour, rgba);
    rgba[3] = 1.0f;
}

MacBrush::MacBrush(COLORREF colour, BYTE alpha) {
    rgba[0] = static_cast<float>(colour & 0xFF) * kByte;
    rgba[1] = static_cast<float>((colour >> 8) & 0xFF) * kByte;
    rgba[2] = static_cast<float>((colour >> 16) & 0xFF) * kByte;
    rgba[3] = static_cast<float>(alpha) * kByte;
}

MacDrawDib::~MacDrawDib() { delete bitmap; }

HPEN CreatePen(int style, int width, COLORREF colour) {
    return new (std::nothrow) MacPen(style, width, colour);
}
HBRUSH CreateSolidBrush(COLORREF colour) { return new (std::nothrow) MacBrush(colour); }

BOOL DeleteObject(HGDIOBJ object) {
    if (!object) return 0;
    if (!object->undeletable) delete object;
    return 1;
}

int GetObject(HGDIOBJ object, int size, void* buffer) {
    if (!object) {
        if (buffer && size > 0) std::memset(buffer, 0, static_cast<size_t>(size));
        return 0;
    }
    object->Query();
    return 0;
}

HDRAWDIB DrawDibOpen() {
    MacDrawDib* dib = new (std::nothrow) MacDrawDib;
    if (!dib) return nullptr;
    HANDLE h = MacNewHandle(dib);
    if (!h) delete dib;
    return h;
}

BOOL DrawDibClose(HDRAWDIB h) {
    if (!IsPseudoHandle(h)) MacReleaseHandle(h);
    return 1;
}

BOOL DrawDibDraw(HDRAWDIB, HDC dc, int x, int y, int cx, int cy, const void* header, const void* bits, int sx,
                 int sy, int scx, int scy, UINT flags) {
    return windowHost ? windowHost->DrawDibDraw(dc, x, y, cx, cy, header, bits, sx, sy, scx, scy, flags) : 0;
}

// ---- cursors ----

HCURSOR MacNewCursor(MacObject* image) {
    MacCursor* c = new (std::nothrow) MacCursor{gCursors, image};
    if (!c) return nullptr;
    if (image) image->refCount++;
    gCursors = c;
    return c;
}

BOOL DestroyCursor(HCURSOR cursor) {
    if (!cursor || cursor == gCurrentCursor) gCurrentCursor = nullptr;
    if (!cursor) return 1;
    for (MacCursor** at = &gCursors; *at; at = &(*at)->next) {
        if (*at != cursor) continue;
        *at = cursor->next;
        DropReference(cursor->image);
        delete cursor;
        return 1;
    }
    // Not a cursor of the list: nothing of it is trusted.
    return 1;
}

HCURSOR LoadCursor(HINSTANCE, const char*) { return nullptr; }
HCURSOR GetCursor() { return nullptr; }
HCURSOR SetCursor(HCURSOR) { return nullptr; }
int ShowCursor(BOOL) { return 0; }
HCURSOR CreateCursorIndirect(const void*) { return nullptr; }
BOOL GetCursorPos(POINT* p) { return windowHost ? windowHost->GetCursorPos(p) : 0; }
BOOL SetCursorPos(int x, int y) { return windowHost ? windowHost->SetCursorPos(x, y) : 0; }
int GetCurrentButtonState() { return 0; }
HICON LoadIcon(HINSTANCE, const char*) { return nullptr; }
void SetDefaultIcons() {}

// ---- device contexts and drawing ----

int DeleteDC(HDC dc) {
    if (windowHost && windowHost->DeleteDC(dc)) return 0;
    delete dc;
    return 0;
}

HDC CreateCompatibleDC(HDC dc) { return windowHost ? windowHost->CreateCompatibleDC(dc) : nullptr; }
HDC GetDC(HWND w) { return windowHost ? windowHost->GetDC(w) : nullptr; }
int ReleaseDC(HWND w, HDC dc) { return windowHost ? windowHost->ReleaseDC(w, dc) : 0; }
HGDIOBJ GetCurrentObject(HDC, UINT) { return nullptr; }
HGDIOBJ SelectObject(HDC dc, HGDIOBJ o) { return windowHost ? windowHost->SelectObject(dc, o) : nullptr; }
HGDIOBJ GetStockObject(int i) { return windowHost ? windowHost->GetStockObject(i) : nullptr; }
int GetBkMode(HDC) { return 0; }
int SetBkMode(HDC dc, int mode) { return windowHost ? windowHost->SetBkMode(dc, mode) : 0; }
COLORREF GetBkColor(HDC) { return CLR_INVALID; }
COLORREF SetBkColor(HDC, COLORREF) { return CLR_INVALID; }
COLORREF GetTextColor(HDC) { return CLR_INVALID; }
COLORREF SetTextColor(HDC, COLORREF) { return CLR_INVALID; }
UINT GetTextAlign(HDC) { return 0xFFFFFFFFu; }
UINT SetTextAlign(HDC, UINT) { return 0xFFFFFFFFu; }
HFONT CreateFontIndirect(const void*) { return nullptr; }
HFONT CreateFont(int, int, int, int, int, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                 const char*) {
    return nullptr;
}
BOOL GetTextMetrics(HDC, void*) { return 0; }
BOOL TextOut(HDC, int, int, const char*, int) { return 0; }
int DrawText(HDC, const char*, int, RECT*, UINT) { return 0; }

HBITMAP CreateBitmap(int cx, int cy, UINT planes, UINT bits, const void* pixels) {
    return windowHost ? windowHost->CreateBitmap(cx, cy, planes, bits, pixels) : nullptr;
}
HBITMAP CreateDIBitmap(HDC, const void*, DWORD, const void*, const void*, UINT) { return nullptr; }
HBITMAP CreateDIBSection(HDC, const void*, UINT, void**, HANDLE, DWORD) { return nullptr; }
HBITMAP CreateCompatibleBitmap(HDC dc, int cx, int cy) {
    return windowHost ? windowHost->CreateCompatibleBitmap(dc, cx, cy) : nullptr;
}
HGDIOBJ LoadImage(HINSTANCE, const char*, UINT, int, int, UINT) { return nullptr; }

BOOL MoveToEx(HDC dc, int x, int y, POINT* p) { return windowHost ? windowHost->MoveToEx(dc, x, y, p) : 0; }
BOOL LineTo(HDC dc, int x, int y) { return windowHost ? windowHost->LineTo(dc, x, y) : 0; }
BOOL winPolygon(HDC, const POINT*, int) { return 0; }
int FillRect(HDC dc, const RECT* r, HBRUSH b) { return windowHost ? windowHost->FillRect(dc, r, b) : 0; }
BOOL Ellipse(HDC dc, int l, int t, int r, int b) {
    return windowHost ? windowHost->Ellipse(dc, l, t, r, b) : 0;
}
BOOL BitBlt(HDC dc, int x, int y, int cx, int cy, HDC src, int sx, int sy, DWORD rop) {
    return windowHost ? windowHost->BitBlt(dc, x, y, cx, cy, src, sx, sy, rop) : 0;
}
int SetStretchBltMode(HDC, int) { return 0; }
BOOL AlphaBlend(HDC, int, int, int, int, HDC, int, int, int, int, BLENDFUNCTION) { return 0; }

// ---- resources ----

HRSRC FindResource(HMODULE, const char*, const char*) { return nullptr; }

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
    if (!resource || IsAllOnes(resource)) return nullptr;
    return resource->data;
}

void* LockResource(HGLOBAL data) { return data; }
BOOL FreeResource(HGLOBAL data) { return data != nullptr ? 1 : 0; }

DWORD SizeofResource(HMODULE, HRSRC resource) {
    if (!resource || IsAllOnes(resource)) return 0;
    return resource->size;
}

// ---- image lists ----

HIMAGELIST ImageList_Create(int, int, UINT, int, int) { return nullptr; }
BOOL ImageList_Destroy(HIMAGELIST) { return 0; }
int ImageList_Add(HIMAGELIST, HBITMAP, HBITMAP) { return 0; }
int ImageList_AddMasked(HIMAGELIST, HBITMAP, COLORREF) { return 0; }

BOOL ImageList_Draw(HIMAGELIST, int, HDC, int, int, UINT) {
    MessageBox(nullptr, "ImageList_Draw", "Unsupported", 48);
    return 0;
}
