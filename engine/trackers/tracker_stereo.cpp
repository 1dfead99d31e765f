// Stereo partners through tracker links, and carrying the selection across
// objects.

#include <cstring>

#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_access.h"

namespace {

// Names match from their second character on, or whole when either is a
// single character (LTracker5 pairs with RTracker5).
bool NamesMatch(const char* a, const char* b) {
    // The length test keeps a + 1 from stepping past the terminator of an empty name. It also
    // stops "L" and "R" from matching, since both would leave an empty remainder.
    if (std::strlen(a) > 1 && std::strlen(b) > 1) return std::strcmp(a + 1, b + 1) == 0;
    return std::strcmp(a, b) == 0;
}

}  // namespace

// A link counts only while the tracker also has an axis lock. The link is stored even when the
// answer is 0, so test the result before using it; the upper bound is not checked here.
int TrackerAccess::CrossLinked(TkInt t, TkInt& link) const {
    link = GetTrackerLink(t);
    return link >= 0 && GetTrackerAxisLock(t) ? 1 : 0;
}

// Returns how many selected trackers found no partner, which is also 0 when nothing was selected.
// For each one the first match in index order wins.
int TrackerAccess::CrossLinkByName() {
    const int k = NSelected();
    if (k == 0) return 0;
    CvxI& app = App();
    const int n = TNTracker();
    const Pint a = app.activeObj;
    const int ma = app.GetSolverMode(a);
    // Copied first: linking does not change the selection, but stay safe.
    Tab<TkInt> selected;
    for (int i = 0; i < k; i++) selected.Append(Selected(i));
    Tab<TkInt> unmatched;
    // Whole names: cut to a buffer, two parting only past it would pair.
    RString ns, ni;
    for (TkInt s : selected) {
        GetTrackerName(s, ns);
        bool found = false;
        for (TkInt i = 0; i < n && !found; i++) {
            Pint o = GetTrackerObject(i);
            int m = app.GetSolverMode(o);
            // Skipping the active object also keeps a tracker from pairing with itself. Two
            // indirectly solved objects are not linked to each other.
            if (o == a || m == kSolverDisabled || (ma == kSolverIndirectly && m == kSolverIndirectly))
                continue;
            GetTrackerName(i, ni);
            if (!NamesMatch(ns, ni)) continue;
            SetTrackerLink(s, i);
            // Locks all three axes (bits 0 to 2); without a lock CrossLinked would ignore the new
            // link.
            SetTrackerAxisLock(s, 7);
            found = true;
        }
        if (!found) unmatched.Append(s);
    }
    // The selection is narrowed to the failures only when there are some; after a full match it
    // stays as it was.
    if (unmatched.Count() > 0) {
        ClearSelection();
        for (TkInt s : unmatched) SetSelected(s, 1);
    }
    return unmatched.Count();
}

// Works in two calls around a change of active object: with apply 0 it records the selection in
// the list, and with apply non-zero it moves that selection to the linked trackers of the object
// now active.
void TrackerAccess::CrossSelect(Tab<TkInt>& list, int apply) {
    CvxI& app = App();
    const Pint a = app.activeObj;
    if (!apply) {
        list.ZeroCount();
        for (int i = 0, k = NSelected(); i < k; i++) list.Append(Selected(i));
        return;
    }
    const int n = TNTracker();
    if (list.Count() == 0) return;
    // The first entry stands for the whole list: if it is still on the active object, there is
    // nothing to carry over.
    if (list[0] < n && GetTrackerObject(list[0]) == a) return;
    Tab<char> marked;
    marked.SetCount(n);
    for (TkInt r : list)
        if (r >= 0 && r < n) marked[r] = 1;
    Tab<TkInt> chosen;
    TkInt l = -1;
    for (TkInt r : list)
        if (r >= 0 && r < n && CrossLinked(r, l) && l < n && GetTrackerObject(l) == a) chosen.Append(l);
    // Links may be stored on either side, so trackers of the active object that point into the
    // list are gathered too.
    for (TkInt i = 0; i < n; i++)
        if (GetTrackerObject(i) == a && CrossLinked(i, l) && l < n && marked[l]) chosen.Append(i);
    for (TkInt r : list)
        if (r >= 0 && r < n) SetSelected(r, 0);
    for (TkInt x : chosen) SetSelected(x, 1);
}

int TrackerAccess::OppiSelected(Tab<char>& flags) {
    CvxI& app = App();
    const int n = TNTracker();
    flags.SetCount(n);
    // Cleared before the early return, so an empty selection still gives the caller one zero per
    // tracker.
    for (int i = 0; i < n; i++) flags[i] = 0;
    const int k = NSelected();
    if (k == 0) return 0;
    const Pint a = app.activeObj;
    Tab<char> marked;
    marked.SetCount(n);
    int count = 0;
    TkInt l = -1;
    for (int i = 0; i < k; i++) {
        TkInt s = Selected(i);
        marked[s] = 1;
        if (CrossLinked(s, l) && l < n && GetTrackerObject(l) != a) {
            flags[l] = 1;
            count++;
        }
    }
    // Finds links stored only on the far side; the marks by index save searching the selection for
    // each tracker.
    for (TkInt j = 0; j < n; j++)
        if (GetTrackerObject(j) != a && CrossLinked(j, l) && l < n && marked[l]) {
            flags[j] = 1;
            count++;
        }
    return count;
}

void TrackerAccess::StereoSelected(Pint o, Tab<TkInt>& out) {
    CvxI& app = App();
    out.ZeroCount();
    const Pint a = app.activeObj;
    const int k = NSelected();
    if (o == a) {
        for (int i = 0; i < k; i++) out.Append(Selected(i));
        return;
    }
    // Leaves the output empty when the object is not the stereo partner of the active one.
    if (app.OtherStereo(o) != a) return;
    TkInt l = -1;
    for (int i = 0; i < k; i++) {
        TkInt s = Selected(i);
        if (CrossLinked(s, l) && GetTrackerObject(l) == o) out.Append(l);
    }
    for (int i = 0, n = NTracker(o); i < n; i++) {
        TkInt t = Tracker(o, i);
        if (CrossLinked(t, l) && IsSelected(l) && GetTrackerObject(l) == a) out.Append(t);
    }
}

TkInt TrackerAccess::OppiTracker(TkInt t) {
    const Pint p = App().OtherStereo(GetTrackerObject(t));
    if (p < 0) return -1;
    TkInt l = -1;
    // The tracker's own locked link is preferred; only without one is the partner camera's list
    // scanned for a locked link back.
    if (CrossLinked(t, l) && GetTrackerObject(l) == p) return l;
    for (int i = 0, n = NTracker(p); i < n; i++) {
        TkInt u = Tracker(p, i);
        if (GetTrackerAxisLock(u) && GetTrackerLink(u) == t) return u;
    }
    return -1;
}
