#pragma once
// Colour preferences: preference 0 is a list of 0x00BBGGRR ints (red in the
// low byte) indexed by colour index; an index without a colour reads 0. Pens
// and brushes made from the colours are cached per index and follow colour
// changes lazily; the float triples for the 3-D views follow only through
// ValidateColorCache and UpdateColorIndex.

#include "engine/platform/window_types.h"

// One factory colour: its index in the colour list, display name and colour.
struct ColorInit {
    int index;
    const char* name;
    int color;  // 0x00BBGGRR
};

constexpr int kColorInitCount = 390;
extern const ColorInit cinits[kColorInitCount];
extern const unsigned cinits_count;  // 390

// Colour of an index, 0 past the end of the list. Indices are never negative.
int ColorPref(int index);
// Solid pen of the given width in the index's current colour, owned by the
// cache (callers never delete it); null for a negative index.
HPEN PrefPen(int index, int width);
// Solid brush in the index's current colour, owned by the cache.
HBRUSH PrefBrush(int index);
// The index's (r, g, b) in 0..1 as of the last validation; valid for indices
// below the colour list's length at that time.
float* PrefCVector(int index);
// A dialog control's colours (text 89 on background 88) set on its device
// context; answers WM_CTLCOLOR* with the background brush.
INT_PTR PrefControlColors(HDC dc);
// A dialog's frame messages: its controls' colours (messages ctlFirst to
// ctlLast), the background in colour 88 and painting; true when message was
// one of them, with the dialog procedure's answer in result.
bool PrefDialogFrame(HWND w, UINT message, WPARAM p1, UINT ctlFirst, UINT ctlLast, INT_PTR* result);
// Rebuilds the float triples from the colour list.
void ValidateColorCache();
// After one colour changed: drops its pen and brush and refreshes its triple.
void UpdateColorIndex(int index);
// Deletes every cached pen and brush (entries stay, so later calls make new ones).
void FreePrefStuff();
