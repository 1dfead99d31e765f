#include "engine/phases/phase_access.h"

#include <algorithm>
#include <vector>

#include "engine/phases/phase.h"
#include "engine/phases/phase_factory.h"
#include "engine/phases/regular_phases.h"
#include "engine/platform/loggia.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"

namespace {

constexpr int kPh = kClassPhase;

// Per-entity override families: the marker column first.
constexpr int kShotCols[] = {32, 33, 34, 42, 43, 44, 45, 46, 47};
constexpr int kTrkCols[] = {96, 97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107};
std::vector<int> ObjCols() {
    std::vector<int> v;
    for (int a = 64; a <= 78; a++) v.push_back(a);
    for (int a = 128; a <= 255; a++) v.push_back(a);
    return v;
}

// Columns are tables (one child per item); scenes written before held lists.
bool IsColumn(int type) { return type == kNodeTable || type == kNodeList; }

}  // namespace

int IdListLowerBound(const CvxI& app, RUID id, int c, int i, int a) {
    int lo = 0, hi = app.GetCount(c, i, a);
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        RUID v = a < 0 ? app.GetRUID(c, i, mid) : app.GetRUID(c, i, a, mid);
        if (v < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

CvxI& PhaseAccess::App() { return static_cast<CvxI&>(*this); }
const CvxI& PhaseAccess::App() const { return static_cast<const CvxI&>(*this); }

int PhaseAccess::NPhase() const { return App().GetCount(kPh); }

int PhaseAccess::FindPhase(RUID id) const {
    if (id == 0) return -1;
    return App().FindIndexByRUID(id, kPh, kPhID);
}

Phase* PhaseAccess::GetPhase(int i) {
    if (i < 0 || i >= NPhase()) return nullptr;
    if (chainDepth_ > NPhase()) return nullptr;
    ++chainDepth_;
    Phase* p = PhaseFactory(GetPhaseKind(i), &App(), i);
    --chainDepth_;
    return p;
}

int PhaseAccess::NewPhase(int kind) {
    CvxI& a = App();
    if (a.GetSafeType(kPh) != kNodeTable) a.Sprout(kPh);
    int n = NPhase();
    a.Sprout(kPh, n);
    a.SetI(kind, kPh, n, kPhKind);
    a.SetS("", kPh, n, kPhName);
    RString name;
    a.CreateUniqueName(kPh, kPhName, "Phase", name);
    a.SetS(name, kPh, n, kPhName);
    a.SetRUID(CreateNewRUID(), kPh, n, kPhID);
    a.Sprout(kPh, n, kPhInputs);
    a.SetP(PoinT(0, 0), kPh, n, kPhPos);
    a.SetP(PoinT(2, 1), kPh, n, kPhSize);
    a.SetI(kPhaseDefaultColor, kPh, n, kPhColor);
    a.SetS("", kPh, n, kPhNote);
    a.SetI(0, kPh, n, kPhHasBeenRun);
    const RUID none = 0;
    a.SetList(kTypeLongID, &none, sizeof none, kPh, n, kPhTrackers);
    a.SetList(kTypeLongID, &none, sizeof none, kPh, n, kPhSpare);
    a.SetRUID(0, kPh, n, kPhMainObj);
    a.Sprout(kPh, n, kPhUserAttrs);
    for (int c : {32, 33, 34}) a.Sprout(kPh, n, c);
    for (int c = 42; c <= 47; c++) a.Sprout(kPh, n, c);
    for (int c = 64; c <= 78; c++) a.Sprout(kPh, n, c);
    for (int c = 128; c <= 255; c++) a.Sprout(kPh, n, c);
    for (int c = 96; c <= 107; c++) a.Sprout(kPh, n, c);
    Phase* p = GetPhase(n);
    if (!p) {
        a.Delete(1, kPh, n);
        return -1;
    }
    p->Construct();
    delete p;
    return n;
}

int PhaseAccess::ClonePhase(int i) {
    CvxI& a = App();
    if (i < 0 || i >= NPhase()) return -1;
    RString name;
    a.CreateUniqueName(kPh, kPhName, "Phase", name);
    NodeHdr* src = a.GetTree(kPh, i);
    NodeHdr* copy = src ? src->Clone() : nullptr;
    if (!copy) return -1;
    int n = NPhase();
    if (!a.SetTree(copy, kPh, n)) return -1;
    a.SetS(name, kPh, n, kPhName);
    a.SetRUID(CreateNewRUID(), kPh, n, kPhID);
    return n;
}

void PhaseAccess::DeletePhase(int i) {
    CvxI& a = App();
    if (i < 0 || i >= NPhase()) return;
    RUID id = GetPhaseID(i);
    if (GetPhaseIsRoot(i)) SetRootPhase(-1);
    SetPhaseSel(i, 0);
    for (int k = 0, n = NPhase(); k < n; k++) {
        if (k == i) continue;
        for (int j = 0, nj = NPhaseInput(k); j < nj; j++)
            if (GetPhaseInputID(k, j) == id) SetPhaseInputID(k, j, 0);
    }
    a.Delete(1, kPh, i);
}

int PhaseAccess::GetPhaseKind(int i) const { return App().GetI(kPh, i, kPhKind); }
RUID PhaseAccess::GetPhaseID(int i) const { return i < 0 ? 0 : App().GetRUID(kPh, i, kPhID); }
void PhaseAccess::GetPhaseName(int i, RString& out) const { App().GetRS(out, kPh, i, kPhName); }
void PhaseAccess::SetPhaseName(int i, const char* name) { App().SetS(name ? name : "", kPh, i, kPhName); }
void PhaseAccess::GetPhaseNote(int i, RString& out) const { App().GetRS(out, kPh, i, kPhNote); }
void PhaseAccess::SetPhaseNote(int i, const char* note) { App().SetS(note ? note : "", kPh, i, kPhNote); }

PoinT PhaseAccess::GetPhasePos(int i) const {
    PoinT p;
    App().GetP(p, kPh, i, kPhPos);
    return p;
}
void PhaseAccess::SetPhasePos(int i, const PoinT& p) { App().SetP(p, kPh, i, kPhPos); }

PoinT PhaseAccess::GetPhaseSize(int i) const {
    PoinT p;
    App().GetP(p, kPh, i, kPhSize);
    return p;
}
void PhaseAccess::SetPhaseSize(int i, const PoinT& p) { App().SetP(p, kPh, i, kPhSize); }
int PhaseAccess::GetPhaseColor(int i) const { return App().GetI(kPh, i, kPhColor); }
void PhaseAccess::SetPhaseColor(int i, int colour) { App().SetI(colour, kPh, i, kPhColor); }

int PhaseAccess::GetPhaseByName(const char* name) const {
    if (!name) return -1;
    RString n;
    for (int i = 0, c = NPhase(); i < c; i++) {
        GetPhaseName(i, n);
        if (n.ICmp(name) == 0) return i;
    }
    return -1;
}

void PhaseAccess::GetKindName(int kind, RString& out) {
    out = "";
    Phase* p = PhaseFactory(kind, &App(), -1);
    if (!p) return;
    p->GetKindName(out);
    delete p;
}

void PhaseAccess::GetPhaseKindName(int i, RString& out) { GetKindName(GetPhaseKind(i), out); }

void PhaseAccess::GetPhaseDescription(int i, RString& out) {
    out = "";
    Phase* p = PhaseFactory(GetPhaseKind(i), &App(), -1);
    if (!p) return;
    p->GetDescription(out);
    delete p;
}

// ---- Inputs ----

int PhaseAccess::NPhaseInput(int i) const { return App().GetCount(kPh, i, kPhInputs); }
RUID PhaseAccess::GetPhaseInputID(int i, int j) const { return App().GetRUID(kPh, i, kPhInputs, j); }
int PhaseAccess::GetPhaseInputIndex(int i, int j) const { return FindPhase(GetPhaseInputID(i, j)); }

int PhaseAccess::SetPhaseInputID(int i, int j, RUID id) {
    CvxI& a = App();
    if (j < 0) return 0;
    // Feeding record i from a phase that already depends on i (or from i
    // itself) would close a loop, and every walk of the graph would recurse
    // for ever.
    if (id != 0 && i >= 0) {
        int from = FindPhase(id);
        if (from >= 0 && (from == i || PhaseReaches(from, GetPhaseID(i)))) return 0;
    }
    if (i >= 0) SetPhaseHasBeenRun(i, 0);
    if (a.GetSafeType(kPh, i, kPhInputs) != kNodeTable) a.Sprout(kPh, i, kPhInputs);
    return a.SetRUID(id, kPh, i, kPhInputs, j) ? 1 : 0;
}

void PhaseAccess::DeletePhaseInput(int i, int j) {
    SetPhaseHasBeenRun(i, 0);
    if (j >= 0 && j < NPhaseInput(i)) App().Delete(1, kPh, i, kPhInputs, j);
}

Phase* PhaseAccess::GetPhaseInput(int i, int j) {
    Phase* p = GetPhase(GetPhaseInputIndex(i, j));
    return p ? p : NewLeafPhase(&App());
}

void PhaseAccess::GetPhaseInputName(int i, int j, RString& out) {
    out = "";
    Phase* p = PhaseFactory(GetPhaseKind(i), &App(), -1);
    if (!p) return;
    p->GetInputName(j, out);
    delete p;
}

// ---- Root and selection ----

int PhaseAccess::GetRootPhase() const { return FindPhase(App().GetRUID(kClassScene, kScnRootPhase)); }
void PhaseAccess::SetRootPhase(int i) {
    App().SetRUID(i < 0 ? 0 : GetPhaseID(i), kClassScene, kScnRootPhase);
}

int PhaseAccess::GetPhaseIsRoot(int i) const {
    RUID id = GetPhaseID(i);
    return id != 0 && id == App().GetRUID(kClassScene, kScnRootPhase) ? 1 : 0;
}

int PhaseAccess::NSelPhase() const { return App().GetCount(kClassScene, kScnSelectedPhases); }
int PhaseAccess::SelPhase(int k) const {
    return FindPhase(App().GetRUID(kClassScene, kScnSelectedPhases, k));
}

int PhaseAccess::IsPhaseSel(int i) const {
    RUID id = GetPhaseID(i);
    if (id == 0) return 0;
    int at = IdListLowerBound(App(), id, kClassScene, kScnSelectedPhases);
    return at < NSelPhase() && App().GetRUID(kClassScene, kScnSelectedPhases, at) == id ? 1 : 0;
}

void PhaseAccess::SetPhaseSel(int i, int on) {
    CvxI& a = App();
    if (i < 0 || (IsPhaseSel(i) != 0) == (on != 0)) return;
    RUID id = GetPhaseID(i);
    if (a.GetSafeType(kClassScene, kScnSelectedPhases) != kNodeList) {
        const RUID none = 0;
        a.SetList(kTypeLongID, &none, sizeof none, kClassScene, kScnSelectedPhases);
    }
    int at = IdListLowerBound(a, id, kClassScene, kScnSelectedPhases);
    if (on) {
        a.Insert(1, kClassScene, kScnSelectedPhases, at);
        a.Set(kTypeLongID, &id, sizeof id, kClassScene, kScnSelectedPhases, at);
    } else {
        a.Delete(1, kClassScene, kScnSelectedPhases, at);
    }
}

void PhaseAccess::ClearPhaseSel() {
    int n = NSelPhase();
    if (n > 0) App().Delete(n, kClassScene, kScnSelectedPhases, 0);
}

// ---- Graph questions ----

int PhaseAccess::HasPhaseBeenRun(int i) const { return BeenRun(i, 0); }

int PhaseAccess::BeenRun(int i, int depth) const {
    // A walk longer than the number of records is going round a loop: such a
    // graph never counts as run.
    if (depth > NPhase()) return 0;
    if (!App().GetI(kPh, i, kPhHasBeenRun)) return 0;
    for (int j = 0, n = NPhaseInput(i); j < n; j++) {
        int k = GetPhaseInputIndex(i, j);
        if (k >= 0 && !BeenRun(k, depth + 1)) return 0;
    }
    return 1;
}

void PhaseAccess::SetPhaseHasBeenRun(int i, int on) {
    if (i < 0) return;
    if ((App().GetI(kPh, i, kPhHasBeenRun) != 0) == (on != 0)) return;
    App().SetI(on ? 1 : 0, kPh, i, kPhHasBeenRun);
}

void PhaseAccess::FlushPhase(int i) {
    Phase* p = GetPhase(i);
    if (!p) return;
    p->ClearSolveData();
    delete p;
}

void PhaseAccess::FlushAllPhases() {
    for (int i = 0; i < NPhase(); i++) FlushPhase(i);
}

int PhaseAccess::UpgradePhases() {
    int changed = BreakPhaseLoops();
    for (int i = 0; i < NPhase(); i++) {
        Phase* p = GetPhase(i);
        if (!p) continue;
        changed += p->Upgrade();
        delete p;
    }
    return changed;
}

int PhaseAccess::BreakPhaseLoops() {
    int cut = 0;
    for (int i = 0, n = NPhase(); i < n; i++) {
        RUID self = GetPhaseID(i);
        for (int j = 0, nj = NPhaseInput(i); j < nj; j++) {
            int k = GetPhaseInputIndex(i, j);
            if (k < 0 || (k != i && !PhaseReaches(k, self))) continue;
            App().SetRUID(0, kPh, i, kPhInputs, j);
            SetPhaseHasBeenRun(i, 0);
            cut++;
            if (loggia) {
                RString name, msg;
                GetPhaseName(i, name);
                msg.SPrintf("Phase %s: input %d closed a loop and was disconnected.",
                            static_cast<const char*>(name), j);
                loggia->ReportLogged(msg);
            }
        }
    }
    return cut;
}

int PhaseAccess::LoopCheck() const {
    // Marks of the current path only: a phase reached along two paths (a
    // diamond) is no loop. Iterative, so a long chain cannot exhaust the stack.
    int n = NPhase();
    std::vector<char> onPath(n, 0);
    struct Step {
        int rec, slot;
    };
    std::vector<Step> stack;
    for (int start = 0; start < n; start++) {
        stack.clear();
        stack.push_back({start, 0});
        onPath[start] = 1;
        while (!stack.empty()) {
            Step& top = stack.back();
            if (top.slot >= NPhaseInput(top.rec)) {
                onPath[top.rec] = 0;
                stack.pop_back();
                continue;
            }
            int k = GetPhaseInputIndex(top.rec, top.slot++);
            if (k < 0) continue;
            if (onPath[k]) {
                for (const Step& s : stack) onPath[s.rec] = 0;
                return 1;
            }
            onPath[k] = 1;
            stack.push_back({k, 0});
        }
    }
    return 0;
}

int PhaseAccess::PhaseReaches(int i, RUID target) const {
    int n = NPhase();
    if (i < 0 || i >= n || target == 0) return 0;
    std::vector<char> seen(n, 0);
    std::vector<int> todo{i};
    seen[i] = 1;
    while (!todo.empty()) {
        int r = todo.back();
        todo.pop_back();
        if (GetPhaseID(r) == target) return 1;
        for (int j = 0, nj = NPhaseInput(r); j < nj; j++) {
            int k = GetPhaseInputIndex(r, j);
            if (k >= 0 && !seen[k]) {
                seen[k] = 1;
                todo.push_back(k);
            }
        }
    }
    return 0;
}

int PhaseAccess::PhaseUses(int i, RUID id) const {
    for (int j = 0, n = NPhaseInput(i); j < n; j++)
        if (GetPhaseInputID(i, j) == id) return 1;
    return 0;
}

int PhaseAccess::PhaseUsedByRoot(int i) const { return UsedByRoot(i, 0); }

int PhaseAccess::UsedByRoot(int i, int depth) const {
    int n = NPhase();
    if (depth > n || i < 0) return 0;
    if (GetPhaseIsRoot(i)) return 1;
    RUID id = GetPhaseID(i);
    for (int k = 0; k < n; k++)
        if (k != i && PhaseUses(k, id) && UsedByRoot(k, depth + 1)) return 1;
    return 0;
}

int PhaseAccess::FindOverlappingPhase(const PoinT& pos, const PoinT& size, int except) const {
    auto box = [](const PoinT& p, const PoinT& s, double lo[2], double hi[2]) {
        const double a[2] = {p.x, p.y}, b[2] = {p.x + s.x, p.y + s.y};
        for (int k = 0; k < 2; k++) {
            lo[k] = std::min({1e30, a[k], b[k]});
            hi[k] = std::max({-1e30, a[k], b[k]});
        }
    };
    double lo[2], hi[2];
    box(pos, size, lo, hi);
    for (int i = 0, n = NPhase(); i < n; i++) {
        if (i == except) continue;
        double l2[2], h2[2];
        box(GetPhasePos(i), GetPhaseSize(i), l2, h2);
        if (std::max(lo[0], l2[0]) <= std::min(hi[0], h2[0]) &&
            std::max(lo[1], l2[1]) <= std::min(hi[1], h2[1]))
            return i;
    }
    return -1;
}

// ---- Keeping override tables in line with the scene's items ----

void PhaseAccess::DropFromFamily(int index, RUID id, const int* attrs, int nAttrs) {
    CvxI& a = App();
    const int marker = attrs[0];
    auto drop = [&](int p, int e) {
        for (int k = 0; k < nAttrs; k++)
            if (IsColumn(a.GetSafeType(kPh, p, attrs[k])) && e < a.GetCount(kPh, p, attrs[k]))
                a.Delete(1, kPh, p, attrs[k], e);
    };
    for (int p = 0, np = NPhase(); p < np; p++) {
        if (index >= 0) {
            // Whatever the entry holds (an unmarked gap included), the items
            // after it move down one index, and so must their entries.
            drop(p, index);
        } else {
            for (int e = a.GetCount(kPh, p, marker) - 1; e >= 0; e--)
                if (a.GetRUID(kPh, p, marker, e) == id) drop(p, e);
        }
    }
}

void PhaseAccess::DeleteShotFromPhases(ShInt s, RUID id) {
    DropFromFamily(s, s >= 0 ? App().GetShotID(s) : id, kShotCols, sizeof kShotCols / sizeof *kShotCols);
}

void PhaseAccess::DeleteObjFromPhases(Pint o, RUID id) {
    static const std::vector<int> cols = ObjCols();
    DropFromFamily(o, o >= 0 ? App().GetObjID(o) : id, cols.data(), static_cast<int>(cols.size()));
}

void PhaseAccess::DeleteTrkFromPhases(TkInt t, RUID id) {
    CvxI& a = App();
    if (t >= 0) id = a.GetTrackerID(t);
    DropFromFamily(t, id, kTrkCols, sizeof kTrkCols / sizeof *kTrkCols);
    for (int p = 0, np = NPhase(); p < np; p++) {
        for (int attr : {static_cast<int>(kPhTrackers), static_cast<int>(kPhSelection)}) {
            int at = IdListLowerBound(a, id, kPh, p, attr);
            if (at < a.GetCount(kPh, p, attr) && a.GetRUID(kPh, p, attr, at) == id)
                a.Delete(1, kPh, p, attr, at);
        }
    }
}
