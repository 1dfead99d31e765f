#pragma once
// Drawing objects of the window layer: pens, brushes, bitmaps and draw-dib
// objects, device contexts, cursors, resources and image lists. Nothing is
// drawn in the library build: the drawing calls give their fixed results.

#include "engine/platform/threads.h"
#include "engine/platform/window_types.h"

// Colour as floats byte / 255; all 0 for the colour 0xFFFFFFFF.
class MacPen : public MacGDIObject {
public:
    MacPen(int style, int width, COLORREF colour);
    int Kind() const override { return kMacPen; }

    int style;
    int width;  // at least 1
    float rgba[4];
};

class MacBrush : public MacGDIObject {
public:
    explicit MacBrush(COLORREF colour);     // alpha 1
    MacBrush(COLORREF colour, BYTE alpha);  // alpha byte / 255
    int Kind() const override { return kMacBrush; }

    float rgba[4];
};

// No pixel data in the library build.
class MacBitmap : public MacGDIObject {
public:
    int Kind() const override { return kMacBitmap; }
};

// The exported default bitmap (no references, deletable); the library itself
// never draws with it.
extern MacBitmap f_bmDefault;

class MacDrawDib : public MacObject {
public:
    explicit MacDrawDib(MacBitmap* bitmap = nullptr) : bitmap(bitmap) {}
    ~MacDrawDib() override;
    int Kind() const override { return kMacDrawDib; }
    BOOL Close() override { return 1; }

    MacBitmap* bitmap;  // optional, owned
};

struct MacDC {
    HWND window;
    HGDIOBJ selected;
};

struct MacCursor {
    MacCursor* next;   // list of cursors
    MacObject* image;  // holds one reference
};

struct MacResource {
    void* data;
    DWORD size;
};

struct MacMenu {
    HMENU parent;
};

#define IDC_ARROW (reinterpret_cast<const char*>(static_cast<uintptr_t>(32512)))

HPEN CreatePen(int style, int width, COLORREF colour);
HBRUSH CreateSolidBrush(COLORREF colour);
// Null gives 0; otherwise the object is destroyed at once unless it is
// undeletable; 1.
BOOL DeleteObject(HGDIOBJ object);
// Asks the object's query; a null object clears the buffer; 0.
int GetObject(HGDIOBJ object, int size, void* buffer);

HDRAWDIB DrawDibOpen();
BOOL DrawDibClose(HDRAWDIB h);  // 1, also for null
BOOL DrawDibDraw(HDRAWDIB h, HDC dc, int x, int y, int cx, int cy, const void* header, const void* bits,
                 int sx, int sy, int scx, int scy, UINT flags);

// A cursor record on image (one reference taken), added to the list of cursors.
HCURSOR MacNewCursor(MacObject* image);
BOOL DestroyCursor(HCURSOR cursor);
HCURSOR LoadCursor(HINSTANCE module, const char* name);
HCURSOR GetCursor();
HCURSOR SetCursor(HCURSOR cursor);
int ShowCursor(BOOL show);
HCURSOR CreateCursorIndirect(const void* info);
BOOL GetCursorPos(POINT* p);
BOOL SetCursorPos(int x, int y);
int GetCurrentButtonState();
HICON LoadIcon(HINSTANCE module, const char* name);
void SetDefaultIcons();

int DeleteDC(HDC dc);  // frees the record; 0
HDC CreateCompatibleDC(HDC dc);
HDC GetDC(HWND w);
int ReleaseDC(HWND w, HDC dc);
HGDIOBJ GetCurrentObject(HDC dc, UINT kind);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
HGDIOBJ GetStockObject(int index);
int GetBkMode(HDC dc);
int SetBkMode(HDC dc, int mode);
COLORREF GetBkColor(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF colour);
COLORREF GetTextColor(HDC dc);
COLORREF SetTextColor(HDC dc, COLORREF colour);
UINT GetTextAlign(HDC dc);
UINT SetTextAlign(HDC dc, UINT align);
HFONT CreateFontIndirect(const void* font);
HFONT CreateFont(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                 DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                 DWORD quality, DWORD pitchAndFamily, const char* face);
BOOL GetTextMetrics(HDC dc, void* metrics);
BOOL TextOut(HDC dc, int x, int y, const char* text, int length);
int DrawText(HDC dc, const char* text, int length, RECT* r, UINT format);

HBITMAP CreateBitmap(int cx, int cy, UINT planes, UINT bitsPerPixel, const void* bits);
HBITMAP CreateDIBitmap(HDC dc, const void* header, DWORD init, const void* bits, const void* info,
                       UINT usage);
HBITMAP CreateDIBSection(HDC dc, const void* info, UINT usage, void** bits, HANDLE section, DWORD offset);
HBITMAP CreateCompatibleBitmap(HDC dc, int cx, int cy);
HGDIOBJ LoadImage(HINSTANCE module, const char* name, UINT type, int cx, int cy, UINT flags);

BOOL MoveToEx(HDC dc, int x, int y, POINT* previous);
BOOL LineTo(HDC dc, int x, int y);
BOOL winPolygon(HDC dc, const POINT* points, int count);
int FillRect(HDC dc, const RECT* r, HBRUSH brush);
BOOL Ellipse(HDC dc, int left, int top, int right, int bottom);
BOOL BitBlt(HDC dc, int x, int y, int cx, int cy, HDC source, int sx, int sy, DWORD rop);
int SetStretchBltMode(HDC dc, int mode);
BOOL AlphaBlend(HDC dc, int x, int y, int cx, int cy, HDC source, int sx, int sy, int scx, int scy,
                BLENDFUNCTION blend);

// Resources: FindResource finds nothing in the library build.
HRSRC FindResource(HMODULE module, const char* name, const char* type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);  // null for 0 and the all-ones values
void* LockResource(HGLOBAL data);
BOOL FreeResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
BOOL ImageList_Destroy(HIMAGELIST list);
int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask);
int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF mask);
// Says that it is unsupported in a message box; 0.
BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style);
