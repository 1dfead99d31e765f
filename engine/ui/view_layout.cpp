#include "engine/ui/view_layout.h"

#include <new>

Tab<ViewLayout*> layouts;

int FindLayoutIndex(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < layouts.Count(); i++)
        if (layouts[i] && layouts[i]->name.ICmp(name) == 0) return i;
    return -1;
}

int AddLayout(const char* name) {
    ViewLayout* l = new (std::nothrow) ViewLayout;
    if (!l) return -1;
    l->name = name ? name : "";
    int at = layouts.Append(l);
    if (at < 0) delete l;
    return at;
}

void RemoveLayout(int i) {
    if (i < 0 || i >= layouts.Count()) return;
    delete layouts[i];
    layouts.Delete(i, 1);
}

void FreeLayouts() {
    for (ViewLayout* l : layouts) delete l;
    layouts.Free();
}
