/*
 * Turns the colour list of the preferences into pens, brushes and float triples kept per index.
 * Pen and brush requests go through CurrentEntry, which compares the entry's colour with the
 * preference and drops outdated objects first. The triples have no such check: PrefCVector hands
 * out what ValidateColorCache or UpdateColorIndex last stored. The dialog helpers at the end draw
 * with the same cached brushes.
 */
#include "engine/prefs/color_prefs.h"

#include "engine/platform/tab.h"
#include "engine/platform/window.h"
#include "engine/platform/window_gdi.h"
#include "engine/platform/window_geometry.h"
#include "engine/platform/window_misc.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/scene.h"

namespace {

struct PenEntry {
    int color;  // colour the objects were made for, -1 when none
    HPEN pen;
    int width;
    HBRUSH brush;
};

struct FloatColor {
    float rgb[3];
};

constexpr float kByteScale = 0.003921569f;

struct Caches {
    Tab<PenEntry> pens;
    Tab<FloatColor> floats;
    // The body runs before the two tables are destroyed, so the handles are still there to delete.
    ~Caches() { FreePrefStuff(); }
};

Caches caches;

// Grows the pen cache to cover index: when full, by the larger of 64 and
// three eighths of the count. Null when memory runs out.
PenEntry* EntryFor(int index) {
    Tab<PenEntry>& t = caches.pens;
    while (t.Count() <= index) {
        if (t.Count() == t.Capacity()) {
            // With 64 entries three eighths is 24, so the step is 64; with 192 it is 72.
            int grow = t.Count() * 3 / 8;
            if (grow < 64) grow = 64;
            if (!t.Reserve(t.Count() + grow)) return nullptr;
        }
        // No 0x00BBGGRR colour equals -1, so CurrentEntry sets the real colour on first use.
        PenEntry fresh{-1, nullptr, 0, nullptr};
        t.Append(fresh);
    }
    return t.Addr(index);
}

void DropObjects(PenEntry* e) {
    if (e->pen) DeleteObject(e->pen);
    if (e->brush) DeleteObject(e->brush);
    e->pen = nullptr;
    e->brush = nullptr;
}

void FillTriple(FloatColor* f, int c) {
    // For example 0x00FF8000 gives red 0, green 128 * kByteScale, about 0.502, and blue 1.
    f->rgb[0] = static_cast<float>(c & 0xFF) * kByteScale;
    f->rgb[1] = static_cast<float>((c >> 8) & 0xFF) * kByteScale;
    f->rgb[2] = static_cast<float>((c >> 16) & 0xFF) * kByteScale;
}

}  // namespace

int ColorPref(int index) {
    if (!prefs || index < 0) return 0;
    return prefs->GetI(kPrefColors, index);
}

namespace {

// The cache entry of colour preference index (null for none), its pen and
// brush dropped when the preference changed since they were made.
PenEntry* CurrentEntry(int index) {
    if (index < 0) return nullptr;
    int c = ColorPref(index);
    PenEntry* e = EntryFor(index);
    if (e && e->color != c) {
        DropObjects(e);
        e->color = c;
    }
    return e;
}

}  // namespace

HPEN PrefPen(int index, int width) {
    PenEntry* e = CurrentEntry(index);
    if (!e) return nullptr;
    // One pen is kept per index. Asking for another width deletes the earlier pen, so a returned
    // handle lasts only until the width or the colour changes.
    if (e->pen && e->width == width) return e->pen;
    if (e->pen) DeleteObject(e->pen);
    e->width = width;
    e->pen = CreatePen(0, width, static_cast<COLORREF>(e->color));
    return e->pen;
}

HBRUSH PrefBrush(int index) {
    PenEntry* e = CurrentEntry(index);
    if (!e) return nullptr;
    if (!e->brush) e->brush = CreateSolidBrush(static_cast<COLORREF>(e->color));
    return e->brush;
}

float* PrefCVector(int index) {
    // Outside the validated range the answer is black rather than stray memory.
    static FloatColor none;
    // Cleared at each call, because the caller gets a writable pointer and may have changed the
    // values.
    none = FloatColor{{0, 0, 0}};
    if (index < 0 || index >= caches.floats.Count()) return none.rgb;
    return caches.floats[index].rgb;
}

void ValidateColorCache() {
    int n = prefs ? prefs->GetCount(kPrefColors) : 0;
    Tab<FloatColor>& t = caches.floats;
    // When memory is short the table covers just the indices that fit, and PrefCVector answers
    // black for the rest.
    if (!t.Reserve(n)) n = t.Capacity();
    t.SetCount(n);
    for (int i = 0; i < n; i++) FillTriple(t.Addr(i), ColorPref(i));
}

void UpdateColorIndex(int index) {
    if (index < 0) return;
    // An index beyond a table is skipped: pens are made on demand, and ValidateColorCache sets the
    // length of the triples.
    if (index < caches.pens.Count()) {
        PenEntry* e = caches.pens.Addr(index);
        DropObjects(e);
        *e = PenEntry{-1, nullptr, 0, nullptr};
    }
    if (index < caches.floats.Count()) FillTriple(caches.floats.Addr(index), ColorPref(index));
}

void FreePrefStuff() {
    // DropObjects nulls the handles, so a second run, such as the one from the destructor of
    // caches, deletes nothing twice.
    for (PenEntry& e : caches.pens) DropObjects(&e);
    // A null sound name stops a sound that is still playing.
    PlaySound(nullptr, nullptr, 0);
}

INT_PTR PrefControlColors(HDC dc) {
    SetTextColor(dc, COLORREF(ColorPref(89)));
    SetBkColor(dc, COLORREF(ColorPref(88)));
    return reinterpret_cast<INT_PTR>(PrefBrush(88));
}

bool PrefDialogFrame(HWND w, UINT message, WPARAM p1, UINT ctlFirst, UINT ctlLast, INT_PTR* result) {
    if (message >= ctlFirst && message <= ctlLast) {
        *result = PrefControlColors(reinterpret_cast<HDC>(p1));
        return true;
    }
    if (message == WM_ERASEBKGND) {
        RECT r;
        GetClientRect(w, &r);
        FillRect(reinterpret_cast<HDC>(p1), &r, PrefBrush(88));
        *result = 1;
        return true;
    }
    if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        // The pair marks the window as painted; without it Windows would keep sending WM_PAINT.
        BeginPaint(w, &ps);
        EndPaint(w, &ps);
        *result = 1;
        return true;
    }
    return false;
}
