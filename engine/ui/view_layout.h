#pragma once
// Viewport layouts: named arrangements of view panes, kept in the
// process-wide list `layouts`. A pane's edges are fractions of the main
// client area, so a layout scales with the window. Each engine object holds
// the index of its current layout and the live panes built from it.

#include <cstddef>
#include <cstdint>

#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/platform/window_types.h"

// One pane: a view type and its edges (left, top, right, bottom in 0..1),
// then a second rectangle kept for the view's own use.
struct ViewPane {
    int32_t kind;
    double a[4];
    double b[4];
};

struct ViewLayout {
    RString name;
    Tab<ViewPane> panes;
};

class CvxI;

// The creation parameter of a numbered view's window: the instance and the number.
struct ViewParam {
    CvxI* app;
    int32_t number;
};

// A pane of the current layout as laid out in pixels.
struct LivePane {
    ViewPane desc;
    HWND window;
    ViewParam param;
    RECT outer;
    RECT work;   // used while dragging
    RECT inner;  // where the window sits
};

constexpr int kViewTypeCount = 27;
// The view type's name ("cam", "top", ... "splash"); null outside 0..26.
const char* ViewTypeName(int type);
// Its window class.
const char* ViewTypeClass(int type);
// The type of a name (exact match); -1 when none.
int ViewTypeByName(const char* name);

// Owned layouts, in order.
extern Tab<ViewLayout*> layouts;

// Index of the layout named name, ASCII case ignored; -1 when none.
int FindLayoutIndex(const char* name);
// Appends a new layout without panes; its index, -1 when out of memory.
int AddLayout(const char* name);
// Destroys layout i and closes the gap.
void RemoveLayout(int i);
// Destroys every layout.
void FreeLayouts();
// -1, 0 or 1 as a is below, equal to or above b.
int Spaceship(int a, int b);
// The text of "layout14.ini" for the list.
void LayoutsText(RString& out);
