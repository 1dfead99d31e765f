#include "engine/lens/lens_channels.h"

#include <algorithm>
#include <cstring>

#include "engine/lens/adv_lens_parms.h"
#include "engine/scene/handles.h"
#include "engine/scene/key_accessor.h"
#include "engine/scenedb/scene.h"

namespace {

// ResetLensParmChannel, telling a change the store could not record (-1,
// the attribute as it was) from one not needed (0).
int ResetChannel(Scene* scene, int force, int nodeClass, int index, int attr, double nominal) {
    if (!scene) return 0;
    if (!force && scene->GetSafeType(nodeClass, index, attr) == kNodeList) {
        GenKey d;
        std::memset(&d, 0, sizeof d);
        scene->GetDefault(kTypeGenKey, &d, sizeof d, nodeClass, index, attr);
        if (d.v[0] == nominal) return 0;
    }
    const GenKey dflt = MakeGenKey(nominal, 0, 0, -1, kKeyCorner);
    // Emptying the slot and the new list are one change: a list the store
    // cannot record takes the emptying back, or the parameter would read 0.
    const int mark = scene->pending.Count();
    if (scene->SetTree(nullptr, nodeClass, index, attr) &&
        scene->SetList(kTypeGenKey, &dflt, sizeof dflt, nodeClass, index, attr))
        return 1;
    scene->TakeBackSince(mark);
    return -1;
}

}  // namespace

int ResetLensParmChannel(Scene* scene, int force, int nodeClass, int index, int attr, double nominal) {
    return std::max(0, ResetChannel(scene, force, nodeClass, index, attr, nominal));
}

int CheckAdvLensParms(Scene* scene, int type, int nodeClass, int index, int firstAttr, int mode) {
    return CheckAdvLensParms(scene, type, nodeClass, index, firstAttr, mode, nullptr);
}

int CheckAdvLensParms(Scene* scene, int type, int nodeClass, int index, int firstAttr, int mode,
                      bool* failed) {
    if (!scene) return 0;
    int force = mode == 2 ? 1 : mode;
    int n = nodeClass == kClassObject ? NumAdvLensSolveParm(type) : NumAdvLensImgPreParm(type);
    if (n < 0) n = 0;
    int changes = 0;
    auto fail = [&] {
        if (failed) *failed = true;
    };
    for (int k = 0; k < n; k++) {
        if (nodeClass == kClassObject && mode == 2) {
            int m = scene->GetC(nodeClass, index, kObjAdvLensParmModeAttr, k);
            if (m < 1 || m > 3) continue;
        }
        const int changed =
            ResetChannel(scene, force, nodeClass, index, firstAttr + k, NominalAdvLensParmValue(type, k));
        if (changed < 0)
            fail();
        else
            changes += changed;
    }
    for (int s = n; s < kAdvLensParmSlots; s++) {
        int a = firstAttr + s;
        bool counted = a >= scene->GetCount(nodeClass, index) || scene->GetTree(nodeClass, index, a);
        // Emptying a slot past the record's end grows the record to it, so the
        // record ends up with every reserved slot in place.
        if (!scene->SetTree(nullptr, nodeClass, index, a))
            fail();
        else if (counted)
            changes++;
    }
    return changes;
}

bool CarryMergedLensParms(Scene* scene, int nodeClass, int index, int firstAttr, int modeAttr) {
    Scene& s = *scene;
    const bool modes = modeAttr >= 0 && s.GetSafeType(nodeClass, index, modeAttr) == kNodeList;
    auto clone = [&](int p, NodeHdr*& out) {
        NodeHdr* n = s.GetTree(nodeClass, index, firstAttr + p);
        out = n ? n->Clone() : nullptr;
        return !n || out;
    };
    // Channels 9-13 are cloned before 0-8 are copied over them.
    NodeHdr* kept[5] = {};
    int keptModes[5] = {};
    bool ok = true;
    for (int i = 0; i < 5; i++) {
        ok = clone(9 + i, kept[i]) && ok;
        if (modes) keptModes[i] = s.GetC(nodeClass, index, modeAttr, 9 + i);
    }
    for (int i = 0; ok && i < 9; i++) {
        NodeHdr* copy = nullptr;
        ok = clone(i, copy) && s.SetTree(copy, nodeClass, index, firstAttr + 9 + i);
        if (ok && modes)
            ok = s.SetC(s.GetC(nodeClass, index, modeAttr, i), nodeClass, index, modeAttr, 9 + i);
    }
    for (int i = 0; i < 5; i++) {
        if (!ok) {
            delete kept[i];
            continue;
        }
        ok = s.SetTree(kept[i], nodeClass, index, firstAttr + 18 + i);
        if (ok && modes) ok = s.SetC(keptModes[i], nodeClass, index, modeAttr, 18 + i);
    }
    return ok;
}

MasterLensFetcher::MasterLensFetcher(Scene* s, int type, int nodeClass, int index, int firstAttr)
    : scene(s), fetchType(type), parmCount(std::max(0, NumAdvLensSolveParm(type))) {
    accessors = std::make_unique<KeyAccessor[]>(parmCount);
    for (int k = 0; k < parmCount; k++) {
        accessors[k].Build(1, scene, nodeClass, index, firstAttr + k);
        accessors[k].PreBuild();
    }
}

MasterLensFetcher::~MasterLensFetcher() = default;

void MasterLensFetcher::Fetch(int frame, SolverLensModel& m) const {
    m.lensType = fetchType;
    for (int k = 0; k < parmCount; k++) m.advParm[k] = accessors[k].GetDbl(frame);
}
