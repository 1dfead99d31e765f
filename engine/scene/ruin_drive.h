#pragma once
// Index references across a scene merge. Records mostly refer to each other
// by index into a node class; when a second scene's records are appended and
// the tables re-sorted by id, every such index must be renumbered. RuinDrive
// does it in two passes: indices become positions in a list of ids gathered
// from both scenes ("ruin"), and after the merged tables are sorted the
// positions become final indices ("unruin"). One drive serves one merge.

#include <cstdint>

#include "engine/platform/tab.h"

class CvxI;

// The ids of one node class gathered from the scenes of a merge.
class RuinMap {
public:
    RuinMap(int nodeClass, int idAttr) : nodeClass(nodeClass), idAttr(idAttr) {}

    // Appends the ids of app's items of the class. mode 1 first gives each
    // item a fresh id (rewriting the whole scene); mode 0 lets an item whose id
    // was gathered before meet that earlier position; any other mode only
    // gathers. Returns 0.
    int GetRUIDs(CvxI& app, int mode);
    // Copies the gathered ids for sorting; their number.
    int DoneGets();
    // Sorts the ids, drops duplicates and maps every gathered position to
    // the position of its id there (-1 when absent).
    void BuildMap();
    // Item index of the latest gather -> gathered position; negative values
    // are returned unchanged, an index the gather never saw gives -1.
    int ruinIndex(int index) const;
    // Gathered position -> final index, the same way.
    int unruinIndex(int position) const;
    // Removes one entry of the sorted ids, by position or by id.
    void DeleteSomething(int position);
    void DeleteSomething(int64_t id);

    int nodeClass;
    int idAttr;
    Tab<int64_t> gathered;
    int latestStart = 0;
    Tab<int32_t> current;  // item of the latest gather -> gathered position
    Tab<int64_t> sorted;
    Tab<int32_t> finalMap;  // gathered position -> index in sorted
};

// Ascending order of two ids for qsort.
int RuinMapSort(const void* a, const void* b);

class RuinDrive {
public:
    RuinDrive();
    ~RuinDrive();
    RuinDrive(const RuinDrive&) = delete;
    RuinDrive& operator=(const RuinDrive&) = delete;

    // One step of a merge on app: 0 gathers only; 1 gathers matching equal
    // ids, then ruins; 2 gathers with fresh ids, then ruins; 3 builds the
    // maps, then unruins; any other step ruins without gathering.
    void Ruin(CvxI& app, int step);
    void GetRUIDs(CvxI& app, int mode);
    void DoneGets();
    void BuildMaps();
    // Converts the reference at the path: an int through the map of class
    // c, or a composite record field by field. del: the path's last index
    // ran over a whole list, so an unruined -1 deletes the element.
    void Ruin(CvxI& app, int c, int unruin, int del, int p0, int p1, int p2, int p3);
    void RuinBlip(CvxI& app, int c, int unruin, int del, int p0, int p1, int p2, int p3);
    void RuinMTLink(CvxI& app, int c, int unruin, int del, int p0, int p1, int p2, int p3);
    void RuinTriLink(CvxI& app, int c, int unruin, int del, int p0, int p1, int p2, int p3);
    void DeleteSomething(int nodeClass, int position);
    void DeleteSomething(int nodeClass, int64_t id);

    RuinMap* Map(int nodeClass) const {
        return nodeClass >= 0 && nodeClass < count ? maps[nodeClass] : nullptr;
    }

    RuinMap* maps[16] = {};
    int count = 16;
    int capacity = 16;

private:
    int Convert(const RuinMap* m, int unruin, int v) const;
    void ConvertAll(CvxI& app, int unruin);
};

// The items at the path that can be visited: a table's children, or a
// list's elements when they have a length (a list of empty elements may
// claim any count). 0 for anything else.
class Scene;
int RuinCount(const Scene& s, int p0 = -1, int p1 = -1, int p2 = -1, int p3 = -1);

// One row of the reference table: the class referred to (0 for the
// composite records) and the path of the reference, -2 for every index at
// that level, -1 after its end.
struct RuinSpec {
    int32_t refClass;
    int32_t path[4];
};
extern const RuinSpec ruispec[25];
