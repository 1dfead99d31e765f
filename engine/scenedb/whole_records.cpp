#include "engine/scenedb/whole_records.h"

#include "engine/scenedb/node.h"
#include "engine/scenedb/scene.h"

bool RecordWhole(Scene& scene, int nodeClass, const int* records, int n) {
    const int mark = scene.pending.Count();
    for (int i = 0; i < n; i++) {
        NodeHdr* node = scene.GetTree(nodeClass, records[i]);
        if (!node) continue;
        // A clone that cannot be made must not empty the slot.
        NodeHdr* copy = node->Clone();
        if (copy && scene.SetTree(copy, nodeClass, records[i])) continue;
        scene.TakeBackSince(mark);
        return false;
    }
    return true;
}
