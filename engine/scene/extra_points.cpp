// Extra (helper) points: free 3-D points the user places in the scene.

#include <cstdlib>
#include <cstring>

#include "engine/prefs/color_prefs.h"
#include "engine/scene/scene_access.h"
#include "engine/scene/thing.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Attribute numbers in the store path (kClassExtra, point, attribute); they must match the paths
// of points already stored.
enum : int {
    kName = 0,
    kPos = 1,
    kId = 2,
    kTable = 3,
    kColour = 4,
    kShow = 5,
    kLock = 6,
    kExportable = 7,
};

constexpr int kColourExtraPoints = 16;

}  // namespace

int SceneAccess::NExtra() const { return App().GetCount(kClassExtra); }

// Appends a point at the origin and returns its index, or -1 if the store refuses the node.
int SceneAccess::AddExtra() {
    CvxI& app = App();
    int p = NExtra();
    if (!app.Sprout(kClassExtra, p)) return -1;
    app.SetRUID(CreateNewRUID(), kClassExtra, p, kId);
    app.SetV(Vector(0, 0, 0), kClassExtra, p, kPos);
    app.Sprout(kClassExtra, p, kTable);
    // The preference is read once, at creation; the point then carries its own colour.
    app.SetI(ColorPref(kColourExtraPoints), kClassExtra, p, kColour);
    app.SetI(1, kClassExtra, p, kShow);
    app.SetI(1, kClassExtra, p, kExportable);
    app.SetI(0, kClassExtra, p, kLock);
    return p;
}

void SceneAccess::KillExtra(int p) {
    // Other parts are told only after a successful deletion, and with the index the point had
    // before it.
    if (App().Delete(1, kClassExtra, p)) App().ThingDeleted(kThingExtra, p);
}

// Copies the whole node to the end of the list, then replaces the id and name, which must differ
// from the source's. The other attributes come along, so a clone of a locked point is locked too.
int SceneAccess::CloneExtra(int p) {
    CvxI& app = App();
    if (p < 0 || p >= NExtra()) return -1;
    RString base;
    GetExtraName(p, base);
    // Point_12 gives the base Point; a name that ends in digits without "_"
    // before them stays whole.
    int i = base.Len();
    while (i > 0 && base.Char(i - 1) >= '0' && base.Char(i - 1) <= '9') i--;
    // Cutting at the underscore keeps clones of clones from piling up suffixes: Point_12 yields
    // Point_1 if free, while Box7 yields Box7_1.
    if (i > 0 && base.Char(i - 1) == '_') base.SetChar(i - 1, 0);
    RString name;
    // Takes the smallest free number from 1; it ends because the scene holds finitely many names.
    for (int n = 1;; n++) {
        name.SPrintf("%s_%d", static_cast<const char*>(base), n);
        if (!ExtraNameExists(name)) break;
    }
    NodeHdr* copy = app.GetTree(kClassExtra, p);
    copy = copy ? copy->Clone() : nullptr;
    if (!copy) return -1;
    int q = NExtra();
    if (!app.SetTree(copy, kClassExtra, q)) return -1;
    app.SetRUID(CreateNewRUID(), kClassExtra, q, kId);
    SetExtraName(q, name);
    return q;
}

int SceneAccess::ExtraNameExists(const char* name) const {
    RString n;
    for (int p = 0; p < NExtra(); p++) {
        GetExtraName(p, n);
        if (n.Cmp(name) == 0) return 1;
    }
    return 0;
}

void SceneAccess::GetExtraName(int p, RString& out) const { App().GetRS(out, kClassExtra, p, kName); }

int SceneAccess::GetExtraName(int p, char* buf, int size) const {
    return App().GetS(buf, size, kClassExtra, p, kName);
}

void SceneAccess::SetExtraName(int p, const char* name) {
    // A null name is stored as an empty one.
    App().SetS(name ? name : "", kClassExtra, p, kName);
}

// The unnamed argument is ignored: a point has one position for the whole scene.
Vector SceneAccess::GetExtraPos(int p, int) const {
    Vector v;
    App().GetV(v, kClassExtra, p, kPos);
    return v;
}

void SceneAccess::SetExtraPos(int p, int, const Vector& v) {
    CvxI& app = App();
    // The lock guards only this setter. Name, colour, visibility and deletion do not check it, and
    // AddExtra and CloneExtra write to the store directly.
    if (GetExtraLock(p)) {
        app.ReportLocked();
        return;
    }
    app.SetV(v, kClassExtra, p, kPos);
}

RUID SceneAccess::GetExtraID(int p) const { return App().GetRUID(kClassExtra, p, kId); }
int SceneAccess::GetExtraColor(int p) const { return App().GetI(kClassExtra, p, kColour); }
void SceneAccess::SetExtraColor(int p, int colour) { App().SetI(colour, kClassExtra, p, kColour); }
int SceneAccess::GetExtraShow(int p) const { return App().GetI(kClassExtra, p, kShow); }
void SceneAccess::SetExtraShow(int p, int v) { App().SetI(v, kClassExtra, p, kShow); }
int SceneAccess::GetExtraLock(int p) const { return App().GetI(kClassExtra, p, kLock); }
// Not subject to the lock itself, otherwise a locked point could not be unlocked.
void SceneAccess::SetExtraLock(int p, int v) { App().SetI(v, kClassExtra, p, kLock); }
int SceneAccess::GetExtraExportable(int p) const { return App().GetI(kClassExtra, p, kExportable); }
void SceneAccess::SetExtraExportable(int p, int v) { App().SetI(v, kClassExtra, p, kExportable); }
