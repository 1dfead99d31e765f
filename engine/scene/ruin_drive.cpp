/*
 * Renumbers index references while scenes are merged, and rewrites ids inside a scene. ConvertAll
 * walks the paths in ruispec and sends each reference through the RuinMap of the class it points
 * into. The calls must run in order: gather each scene (and convert it before the next gather),
 * then DoneGets, then step 3, because BuildMap sorts the copy that DoneGets makes. ChangeRUID
 * replaces ids in long-id and blip values below a path, and a mode 1 gather uses it to give a
 * scene fresh ids.
 */
#include "engine/scene/ruin_drive.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include "engine/scene/ruid.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/node.h"

// {8, {1, -2, 9, -2}} says that for each item of class 1, the elements under attribute 9 are
// indices into class 8. That path ends in -2, so an int element whose target is gone gets deleted;
// where a path ends in a fixed attribute, -1 is stored instead.
const RuinSpec ruispec[25] = {
    {3, {0, 6, -1, -1}},  {8, {0, 10, -1, -1}}, {4, {0, 12, -1, -1}}, {4, {0, 63, -2, -1}},
    {8, {1, -2, 9, -2}},  {3, {2, -2, 13, -1}}, {2, {2, -2, 24, -1}}, {3, {3, -2, 1, -1}},
    {1, {3, -2, 2, -1}},  {2, {3, -2, 8, -2}},  {3, {3, -2, 51, -1}}, {3, {4, -2, 1, -1}},
    {3, {4, -2, 21, -1}}, {1, {4, -2, 40, -1}}, {0, {4, -2, 44, -2}}, {0, {4, -2, 51, -2}},
    {2, {6, -2, 3, -2}},  {2, {6, -2, 4, -2}},  {0, {7, -2, -2, -2}}, {3, {8, -2, 1, -1}},
    {1, {8, -2, 2, -1}},  {1, {10, -2, 0, -1}}, {3, {11, -2, 2, -1}}, {11, {12, -2, 0, -1}},
    {3, {12, -2, 1, -1}},
};

namespace {

constexpr int kBlipObject = 30;  // int16 object index inside a blip record
constexpr int kBlipBytes = 32;

struct ClassId {
    int nodeClass, idAttr;
};
// Classes 0, 7, 9 and 13 are not listed, so Map answers null for them. Each non-zero refClass in
// ruispec has to appear here, otherwise Ruin leaves its ints unconverted.
constexpr ClassId kMapped[] = {{1, 105}, {2, 16}, {3, 58},  {4, 53},  {5, 2},  {6, 8},
                               {8, 7},   {10, 3}, {11, 16}, {12, 16}, {14, 2}, {15, 0}};

// The position of id in the ascending ids, -1 when absent.
int Find(const Tab<int64_t>& ids, int64_t id) {
    // A binary search, so ids must already ascend. Among duplicates the first is returned.
    const int64_t* end = ids.begin() + ids.Count();
    const int64_t* at = std::lower_bound(ids.begin(), end, id);
    return at != end && *at == id ? int(at - ids.begin()) : -1;
}

}  // namespace

int RuinCount(const Scene& s, int p0, int p1, int p2, int p3) {
    // By the node itself: a path into a list names an element, whose type
    // code a hostile file may have made look like a table's or a list's.
    const NodeHdr* n = p0 < 0 ? s.Root() : s.GetTree(p0, p1, p2, p3);
    if (!n) return 0;
    if (n->NodeType() == kNodeTable) return s.GetSafeCount(p0, p1, p2, p3);
    if (n->NodeType() == kNodeList && s.GetLength(p0, p1, p2, p3) > 0) return s.GetSafeCount(p0, p1, p2, p3);
    return 0;
}

static bool IsTable(const Scene& s, int p0, int p1 = -1, int p2 = -1, int p3 = -1) {
    const NodeHdr* n = s.GetTree(p0, p1, p2, p3);
    return n && n->NodeType() == kNodeTable;
}

// Compares instead of subtracting, since the difference of two 64-bit ids can overflow and does
// not fit the int result.
int RuinMapSort(const void* a, const void* b) {
    int64_t x = *static_cast<const int64_t*>(a), y = *static_cast<const int64_t*>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// gathered grows with each call but current is rebuilt, so a scene's references must be converted
// before the next gather. For the first scene b is 0 and positions equal item indices, which is
// why step 0 has nothing to convert.
int RuinMap::GetRUIDs(CvxI& app, int mode) {
    int n = IsTable(app, nodeClass) ? app.GetSafeCount(nodeClass) : 0;
    int b = gathered.Count();
    latestStart = b;
    current.SetCount(n);
    for (int i = 0; i < n; ++i) {
        current[i] = b + i;
        gathered.Append(app.GetRUID(nodeClass, i, idAttr));
    }
    if (mode == 1) {
        if (n == 0) return 0;
        // Fresh ids in item order; the rewrite wants the old ids ascending.
        std::vector<int> order(n);
        std::iota(order.begin(), order.end(), 0);
        Tab<int64_t> fresh;
        for (int i = 0; i < n; ++i) fresh.Append(CreateNewRUID());
        // Old ids 40, 20 with fresh ids 91, 92 give order 1, 0, hence oldIds 20, 40 and newIds 92,
        // 91. Being stable, the sort puts the earliest item first among equal old ids, and that is
        // the entry Find picks.
        std::stable_sort(order.begin(), order.end(),
                         [&](int x, int y) { return gathered[b + x] < gathered[b + y]; });
        Tab<int64_t> oldIds, newIds;
        for (int k : order) {
            oldIds.Append(gathered[b + k]);
            newIds.Append(fresh[k]);
        }
        // The final map is built from gathered, so it must hold the ids the scene carries after
        // ChangeRUID.
        for (int i = 0; i < n; ++i) gathered[b + i] = fresh[i];
        app.ChangeRUID(oldIds, newIds);
    } else if (mode == 0) {
        // With 50, 10 gathered earlier and 10, 70 in this scene, current changes from 2, 3 to 1,
        // 3. Equal ids within one scene keep separate positions here and meet only in BuildMap.
        for (int j = 0; j < n; ++j)
            for (int p = 0; p < b; ++p)
                if (gathered[p] == gathered[b + j]) {
                    current[j] = p;
                    break;
                }
    }
    return 0;
}

// Must follow the last gather: an id added later would be absent from sorted and map to -1.
int RuinMap::DoneGets() {
    sorted = gathered;
    return sorted.Count();
}

// For gathered 50, 10, 10, 70, sorted becomes 10, 50, 70 and finalMap 1, 0, 0, 2. It may run again
// after DeleteSomething, and then the positions of removed ids map to -1.
void RuinMap::BuildMap() {
    if (sorted.Count()) qsort(sorted.begin(), size_t(sorted.Count()), sizeof(int64_t), RuinMapSort);
    int kept = 0;
    for (int k = 0; k < sorted.Count(); ++k)
        if (k == 0 || sorted[k] != sorted[kept - 1]) sorted[kept++] = sorted[k];
    sorted.SetCount(kept);
    finalMap.SetCount(gathered.Count());
    for (int k = 0; k < gathered.Count(); ++k) finalMap[k] = Find(sorted, gathered[k]);
}

int RuinMap::ruinIndex(int index) const {
    if (index < 0) return index;
    return index < current.Count() ? current[index] : -1;
}

int RuinMap::unruinIndex(int position) const {
    if (position < 0) return position;
    return position < finalMap.Count() ? finalMap[position] : -1;
}

// Later ids move down by one, so further positions shift. finalMap keeps its old values until
// BuildMap runs again.
void RuinMap::DeleteSomething(int position) {
    if (position >= 0 && position < sorted.Count()) sorted.Delete(position, 1);
}

// Find needs ascending ids, so call this after BuildMap, not straight after DoneGets. An absent id
// gives -1, which the other overload ignores.
void RuinMap::DeleteSomething(int64_t id) { DeleteSomething(Find(sorted, id)); }

RuinDrive::RuinDrive() {
    for (const ClassId& c : kMapped) maps[c.nodeClass] = new RuinMap(c.nodeClass, c.idAttr);
}

RuinDrive::~RuinDrive() {
    for (RuinMap*& m : maps) {
        delete m;
        m = nullptr;
    }
}

void RuinDrive::GetRUIDs(CvxI& app, int mode) {
    for (RuinMap* m : maps)
        if (m) m->GetRUIDs(app, mode);
}

void RuinDrive::DoneGets() {
    for (RuinMap* m : maps)
        if (m) m->DoneGets();
}

void RuinDrive::BuildMaps() {
    for (RuinMap* m : maps)
        if (m) m->BuildMap();
}

void RuinDrive::DeleteSomething(int nodeClass, int position) {
    if (RuinMap* m = Map(nodeClass)) m->DeleteSomething(position);
}

void RuinDrive::DeleteSomething(int nodeClass, int64_t id) {
    if (RuinMap* m = Map(nodeClass)) m->DeleteSomething(id);
}

// Steps 1 and 2 convert while current still describes app. Step 3 builds the maps itself but
// relies on an earlier DoneGets; with sorted empty, every gathered position would become -1.
void RuinDrive::Ruin(CvxI& app, int step) {
    switch (step) {
        case 0:
            GetRUIDs(app, -1);
            return;
        case 1:
            GetRUIDs(app, 0);
            ConvertAll(app, 0);
            return;
        case 2:
            GetRUIDs(app, 1);
            ConvertAll(app, 0);
            return;
        case 3:
            BuildMaps();
            ConvertAll(app, 1);
            return;
        default:
            ConvertAll(app, 0);
    }
}

int RuinDrive::Convert(const RuinMap* m, int unruin, int v) const {
    return unruin ? m->unruinIndex(v) : m->ruinIndex(v);
}

void RuinDrive::ConvertAll(CvxI& app, int unruin) {
    for (const RuinSpec& row : ruispec) {
        int depth = 0;
        while (depth < 4 && row.path[depth] != -1) ++depth;
        if (depth == 0) continue;
        int lastEvery = row.path[depth - 1] == -2;
        // Each -2 level runs from its last index down, so a deletion never
        // moves an element that is still to be visited.
        int p[4] = {-1, -1, -1, -1};
        // For {8, {1, -2, 9, -2}} this fixes p[0] and p[2], loops p[1] over items and p[3] over
        // elements, and calls Ruin on 1, i, 9, e.
        auto walk = [&](auto&& self, int level) -> void {
            if (level >= depth || level >= 4) {
                Ruin(app, row.refClass, unruin, lastEvery, p[0], p[1], p[2], p[3]);
                return;
            }
            if (row.path[level] != -2) {
                p[level] = row.path[level];
                self(self, level + 1);
                return;
            }
            int q[4] = {-1, -1, -1, -1};
            for (int k = 0; k < level; ++k) q[k] = p[k];
            // Items are the children of tables; only the last level may be
            // the elements of a list.
            int n = level + 1 < depth && !IsTable(app, q[0], q[1], q[2], q[3])
                        ? 0
                        : RuinCount(app, q[0], q[1], q[2], q[3]);
            for (int i = n - 1; i >= 0; --i) {
                p[level] = i;
                self(self, level + 1);
            }
            p[level] = -1;
        };
        walk(walk, 0);
    }
}

void RuinDrive::Ruin(CvxI& app, int c, int unruin, int del, int p0, int p1, int p2, int p3) {
    switch (app.GetSafeType(p0, p1, p2, p3)) {
        case kTypeInt: {
            const RuinMap* m = Map(c);
            if (!m) return;
            int32_t v = 0;
            app.Get(kTypeInt, &v, 4, p0, p1, p2, p3);
            int w = Convert(m, unruin, v);
            // An element that already held -1 goes too, since unruinIndex returns it unchanged.
            // The ruin pass deletes nothing: an index out of range becomes -1 there and is removed
            // here.
            if (unruin && del && w == -1) {
                app.Delete(1, p0, p1, p2, p3);
                return;
            }
            if (w != v) app.Set(kTypeInt, &w, 4, p0, p1, p2, p3);
            return;
        }
        case kTypeBlip:
            RuinBlip(app, c, unruin, del, p0, p1, p2, p3);
            return;
        case kTypeVertexTrackerLink:
            RuinMTLink(app, c, unruin, del, p0, p1, p2, p3);
            return;
        case kTypeTripleLink:
            RuinTriLink(app, c, unruin, del, p0, p1, p2, p3);
            return;
        default:
            return;
    }
}

// The object index goes through the map of class 3 whatever class the row names. A lost object is
// stored as -1 and the blip stays, because del is not used.
void RuinDrive::RuinBlip(CvxI& app, int, int unruin, int, int p0, int p1, int p2, int p3) {
    unsigned char rec[kBlipBytes];
    app.Get(kTypeBlip, rec, kBlipBytes, p0, p1, p2, p3);
    int16_t v;
    std::memcpy(&v, rec + kBlipObject, 2);
    int16_t w = int16_t(Convert(Map(3), unruin, v));
    if (w == v) return;
    std::memcpy(rec + kBlipObject, &w, 2);
    app.Set(kTypeBlip, rec, kBlipBytes, p0, p1, p2, p3);
}

// Both composite links: a shot and a tracker index at the given byte offsets.
static void RuinLink(RuinDrive& d, CvxI& app, int type, int len, int shotAt, int trackerAt, int unruin,
                     int del, int p0, int p1, int p2, int p3) {
    unsigned char rec[32];
    app.Get(type, rec, len, p0, p1, p2, p3);
    int32_t shot, tracker;
    std::memcpy(&shot, rec + shotAt, 4);
    std::memcpy(&tracker, rec + trackerAt, 4);
    int32_t s = unruin ? d.Map(1)->unruinIndex(shot) : d.Map(1)->ruinIndex(shot);
    int32_t t = unruin ? d.Map(2)->unruinIndex(tracker) : d.Map(2)->ruinIndex(tracker);
    // One lost end is enough to drop a list element; elsewhere the -1 is written into the record.
    if (unruin && del && (s == -1 || t == -1)) {
        app.Delete(1, p0, p1, p2, p3);
        return;
    }
    if (s == shot && t == tracker) return;
    std::memcpy(rec + shotAt, &s, 4);
    std::memcpy(rec + trackerAt, &t, 4);
    app.Set(type, rec, len, p0, p1, p2, p3);
}

void RuinDrive::RuinMTLink(CvxI& app, int, int unruin, int del, int p0, int p1, int p2, int p3) {
    RuinLink(*this, app, kTypeVertexTrackerLink, 12, 0, 8, unruin, del, p0, p1, p2, p3);
}

void RuinDrive::RuinTriLink(CvxI& app, int, int unruin, int del, int p0, int p1, int p2, int p3) {
    RuinLink(*this, app, kTypeTripleLink, 32, 4, 0, unruin, del, p0, p1, p2, p3);
}

// ---- Id rewriting ----

namespace {

struct IdRewrite {
    CvxI& app;
    const Tab<int64_t>& oldIds;
    const Tab<int64_t>& newIds;

    // A long id is the whole value, while a blip keeps its id in the first 8 bytes. Ids not in
    // oldIds are left unwritten.
    void Value(int type, const int* p) {
        if (type == kTypeLongID) {
            int64_t id = 0;
            app.Get(kTypeLongID, &id, 8, p[0], p[1], p[2], p[3], p[4]);
            int k = Find(oldIds, id);
            if (k >= 0) app.Set(kTypeLongID, &newIds[k], 8, p[0], p[1], p[2], p[3], p[4]);
        } else if (type == kTypeBlip) {
            unsigned char rec[kBlipBytes];
            app.Get(kTypeBlip, rec, kBlipBytes, p[0], p[1], p[2], p[3], p[4]);
            int64_t id;
            std::memcpy(&id, rec, 8);
            int k = Find(oldIds, id);
            if (k < 0) return;
            std::memcpy(rec, &newIds[k], 8);
            app.Set(kTypeBlip, rec, kBlipBytes, p[0], p[1], p[2], p[3], p[4]);
        }
    }

    // p names a table's child with depth components (the root at depth 0);
    // the store addresses at most five.
    void Walk(int* p, int depth) {
        // At depth 5 no node is fetched and the value is handled as a leaf, so below that test
        // depth is at most 4 and p[depth] stays in range.
        const NodeHdr* n = depth == 0  ? app.Root()
                           : depth < 5 ? app.GetTree(p[0], p[1], p[2], p[3])
                                       : nullptr;
        if (!n || (n->NodeType() != kNodeTable && n->NodeType() != kNodeList)) {
            int type = app.GetSafeType(p[0], p[1], p[2], p[3], p[4]);
            if (type != kNodeTable && type != kNodeList) Value(type, p);
            return;
        }
        int count = RuinCount(app, p[0], p[1], p[2], p[3]);
        if (n->NodeType() == kNodeTable) {
            for (int k = 0; k < count; ++k) {
                p[depth] = k;
                Walk(p, depth + 1);
            }
        } else if (n->NodeType() == kNodeList && count > 0 && depth < 5) {
            p[depth] = 0;
            // The first element's type stands for the whole list, so lists of other types are
            // skipped at once.
            int elem = app.GetSafeType(p[0], p[1], p[2], p[3], p[4]);
            if (elem == kTypeLongID || elem == kTypeBlip)
                for (int k = 0; k < count; ++k) {
                    p[depth] = k;
                    Value(elem, p);
                }
        }
        // Without this reset a sibling would inherit a stale index: after the children of 3, 0 the
        // walk of 3, 1 would start with a third component already set.
        if (depth < 5) p[depth] = -1;
    }
};

}  // namespace

void CvxI::ChangeRUID(const Tab<int64_t>& oldIds, const Tab<int64_t>& newIds, int c, int i, int a, int s,
                      int e) {
    // The lists pair up by position and oldIds must ascend for Find. Too few new ids means no
    // rewrite at all, not a partial one.
    if (oldIds.Count() == 0 || newIds.Count() < oldIds.Count()) return;
    int p[5] = {c, i, a, s, e};
    int depth = 0;
    while (depth < 5 && p[depth] >= 0) ++depth;
    // The first negative component ends the path: 3, -1, 7 gives depth 1 and becomes 3, -1, -1,
    // -1, -1, so everything below 3 is walked.
    for (int k = depth; k < 5; ++k) p[k] = -1;
    IdRewrite{*this, oldIds, newIds}.Walk(p, depth);
}
