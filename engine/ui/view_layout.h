#pragma once
// Viewport layouts: named arrangements of view panes, kept in the
// process-wide list `layouts`. Each engine object holds the index of its
// current layout (-1 for none).

#include <cstdint>

#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"

// One pane: a view kind and two rectangles (left, top, right, bottom in 0..1).
struct ViewPane {
    int32_t kind;
    double a[4];
    double b[4];
};

struct ViewLayout {
    RString name;
    Tab<ViewPane> panes;
};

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
