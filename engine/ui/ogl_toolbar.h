#pragma once
// Tool buttons drawn inside an OpenGL picture. OGLIconSet is the icon atlas:
// one texture cut into a grid of equally sized icons (numbered left to right
// along the top row, then down), each drawn as a textured quad centred on a
// point. OGLToolbar lays tools out in a grid of cells over a rectangle of the
// view, draws each tool's icon for its state plus an option icon, tracks
// presses like a button (a command to the view's window on release over the
// same tool) and answers tool-tip requests.

#include <cstddef>
#include <cstdint>

#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/platform/window_types.h"

struct RecT;

// Exchanges bytes 0 and 2 of each of count 4-byte pixels.
void swapRB32(uint8_t* pixels, int count);

struct OGLIcon {
    float left, top, width, height;  // pixels in the atlas
    float u, v, du, dv;              // texture coordinates of the first corner, and extent
    float anchorX, anchorY;          // from the icon's corner to the point it is drawn at
};
static_assert(sizeof(OGLIcon) == 40, "icon records are ten floats");

class OGLIconSet {
public:
    OGLIconSet() = default;
    ~OGLIconSet();
    OGLIconSet(const OGLIconSet&) = delete;
    OGLIconSet& operator=(const OGLIconSet&) = delete;

    // A whole BMP file of 32-bit pixels: 1 when it was read and built.
    int ReadIcons(const char* path, int iconW, int iconH);
    // BMP data of 32-bit pixels (rows bottom-up or top-down, from the file
    // header's pixel offset) into the atlas texture and the icon table. The
    // half data, when given, is the first mipmap level (half the size in both
    // directions). 0, with the atlas unchanged, for data BMFH_check refuses,
    // another depth, or icon sizes below 1.
    int BuildIconSet(const uint8_t* data, size_t size, int iconW, int iconH, const uint8_t* half,
                     size_t halfSize, int smooth);
    void StartIcons();
    void AnotherIcon(const PoinT& at, int icon, double sx, double sy);
    void DoneIcons();
    void SingleIcon(const PoinT& at, int icon, double sx, double sy);

    int32_t atlasW = 0, atlasH = 0;
    OGLIcon* icons = nullptr;  // owned (malloc)
    int32_t count = 0, capacity = 0;
    uint32_t texture = 0;
};

struct OGLTool {
    OGLTool(int id, int setIcon, int pressedIcon, int disabledIcon, int normalIcon);
    ~OGLTool();
    OGLTool(const OGLTool&) = delete;
    OGLTool& operator=(const OGLTool&) = delete;

    int32_t pressedIcon, setIcon, normalIcon, disabledIcon;
    RString tip, longTip;
    int32_t id;
    Tab<int32_t> options;
    int32_t down = 0;
    int32_t option = 0;
    int32_t set = 0;
    // 1 enabled, 0 disabled (drawn, not clickable), negative hidden.
    int32_t enabled = 1;
};

class OGLToolbar {
public:
    OGLToolbar(HWND window, OGLIconSet* icons, IPoint cell, IPoint iconOffset);
    ~OGLToolbar();
    OGLToolbar(const OGLToolbar&) = delete;
    OGLToolbar& operator=(const OGLToolbar&) = delete;

    void Clear();
    int AddTool(int id, int setIcon, int pressedIcon, int disabledIcon, int normalIcon);
    int FindID(int id) const;
    void AddOption(int id, int icon);
    int IsEnabled(int id) const;
    void SetEnable(int id, int value);
    int IsSet(int id) const;
    void Set(int id, int value);
    int Option(int id) const;
    void SetOption(int id, int value);
    void SetTip(int id, const char* tip, const char* longTip);
    // The grid over the rectangle; flip starts it at the bottom edge and
    // mirrors the icons vertically. The column count.
    int SetRect(const RecT& r, int flip);
    void Posn(int i, IPoint& corner) const;
    int Index(const IPoint& p) const;
    int Over(int x, int y) const;
    int MaxWidth() const;
    void Draw();
    void Redraw();
    // Mouse, capture and tip messages of the view's window.
    LRESULT Handler(HWND w, UINT message, WPARAM p1, LPARAM p2);

    HWND window;
    int32_t left = 0, top = 0;
    OGLIconSet* iconSet;  // not owned
    Tab<OGLTool*> tools;  // owned, in cell order
    int32_t cellW, cellH;
    int32_t offsetX, offsetY;
    int32_t rows = 0, columns = 0;
    double xScale = 1, yScale = 1;
    int32_t pressedButton = 0;  // 0 none, 1 left, 2 right
    int32_t pressedId = 0;
    int32_t pressedIndex = -1;

private:
    OGLTool* ById(int id) const;
};
