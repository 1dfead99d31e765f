/*
 * Puts an object's hierarchy attributes into their starting state, one group per flag bit, and
 * leaves groups whose bit is not set as they are. InitObjArb drives it and reuses
 * ClearObjArbMeshInfo and ClearObjArbDontTrack, which can also be called alone to reset just their
 * part. List attributes get a single default value through the small helpers, while plain
 * attributes are set directly.
 */
#include "engine/hierarchy/init_obj_arb.h"

#include "engine/hierarchy/arb_attrs.h"
#include "engine/platform/transform.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/key_accessor.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kObj = kClassObject;

enum : int {
    kPrefArbOverscan = 291,
    kPrefArbCareFilter = 292,
};

// Channel limits: positions in scene units, then tilt (120 degrees) and
// roll and pan (500 degrees), in radians.
constexpr double kArbLimit[6] = {100, 100, 100, 2.0943951023931953, 8.726646259971648, 8.726646259971648};

// New bone mode: overlapping displacements.
constexpr int kArbNewBones = 2;

void OnOffList(CvxI& app, Pint o, int attr) {
    int32_t off = -1;
    app.SetList(kTypeEnableKey, &off, sizeof off, kObj, o, attr);
}

void IntList(CvxI& app, Pint o, int attr, int32_t dflt) {
    app.SetList(kTypeInt, &dflt, sizeof dflt, kObj, o, attr);
}

void FloatList(CvxI& app, Pint o, int attr, float dflt) {
    app.SetList(kTypeFloat, &dflt, sizeof dflt, kObj, o, attr);
}

}  // namespace

// Forgets the attached mesh: the stamp and both counts go to 0, and the index lists are left with
// just -1, which is no valid index. The default weight is 1, so membership alone means full
// influence.
void ObjectAccess::ClearObjArbMeshInfo(Pint o) {
    CvxI& app = App();
    app.SetS("", kObj, o, kArbWeightFile);
    app.SetS("", kObj, o, kArbWeightStamp);
    app.SetI(1, kObj, o, kArbWeightChannel);
    app.SetRUID(0, kObj, o, kArbMeshStamp);
    app.SetI(0, kObj, o, kArbVertexCount);
    app.SetI(0, kObj, o, kArbFaceCount);
    FloatList(app, o, kArbWeights, 1.0f);
    IntList(app, o, kArbVertIdxs, -1);
    IntList(app, o, kArbFaceIdxs, -1);
}

int ObjectAccess::ClearObjArbDontTrack(Pint o) {
    IntList(App(), o, kArbDontTrack, -1);
    return 1;
}

void ObjectAccess::InitObjArb(Pint o, int flags) {
    CvxI& app = App();
    if (flags & kArbInitLinks) {
        app.SetI(0, kObj, o, kArbDone);
        app.SetRUID(0, kObj, o, kArbParentId);
        OnOffList(app, o, kArbAffectsParent);
        Transform pivot(1.0);
        app.Set(kTypeXform, &pivot, sizeof pivot, kObj, o, kArbPivot);
        // The attribute numbers for the six limits must be consecutive, in the order of kArbLimit.
        // The range is symmetric, so the first channel runs from -100 to 100.
        for (int c = 0; c < 6; c++) app.SetD(-kArbLimit[c], kObj, o, kArbMin + c);
        for (int c = 0; c < 6; c++) app.SetD(kArbLimit[c], kObj, o, kArbMax + c);
        // There is one more lock channel than there are limits, so these loops run to 7 and need
        // seven consecutive attributes each.
        for (int c = 0; c < 7; c++) {
            // The distance channel (6) locks at 100, the others at 0.
            GenKey k{{c == 6 ? 100.0 : 0.0, 0, 0}, -1, kKeyCorner};
            app.SetList(kTypeGenKey, &k, sizeof k, kObj, o, kArbLockValue + c);
        }
        for (int c = 0; c < 7; c++) OnOffList(app, o, kArbLockTrack + c);
        ClearObjArbMeshInfo(o);
    }
    if (flags & kArbInitFrameError) FloatList(app, o, kArbFrameError, -1.0f);
    if (flags & kArbInitKeyFrames) IntList(app, o, kArbKeyFrames, -1);
    if (flags & kArbInitIdLists) {
        // An id of 0 stands for no mesh and no child.
        RUID none = 0;
        app.SetList(kTypeLongID, &none, sizeof none, kObj, o, kArbMeshes);
        app.SetList(kTypeLongID, &none, sizeof none, kObj, o, kArbChildren);
    }
    if (flags & kArbInitFine) app.SetI(0, kObj, o, kArbIsFine);
    if (flags & kArbInitKeyEvery) app.SetI(0, kObj, o, kArbKeyEvery);
    if (flags & kArbInitSearch) {
        app.SetI(0, kObj, o, kArbUnbound);
        // The preference is read now and its value stored with the object, so a later change of
        // the preference does not reach objects already set up.
        app.SetD(PrefD(kPrefArbOverscan), kObj, o, kArbOverscan);
        app.SetI(0, kObj, o, kArbCareful);
        app.SetD(PrefD(kPrefArbCareFilter), kObj, o, kArbCareFilter);
    }
    if (flags & kArbInitSpinny) app.SetI(0, kObj, o, kArbSpinny);
    if (flags & kArbInitBones) app.SetI(kArbNewBones, kObj, o, kArbFancyBones);
    if (flags & kArbInitDontTrack) ClearObjArbDontTrack(o);
}
