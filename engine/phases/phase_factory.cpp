/*
 * Turns kind numbers into phase objects and into fixed display text through two arrays that share
 * one index, so entry k of both must mean the same kind. PhaseFactory picks the constructor.
 * BuildPhaseShowroom runs it over the table's numbers, asks each short-lived object for its name
 * and category, and keeps the answers in the global phaseShowroom, sorted by ShowroomCmp. That
 * list owns its entries, which are freed at the next rebuild or at static destruction.
 */
#include "engine/phases/phase_factory.h"

#include <cstdlib>

#include "engine/api/library_phase.h"
#include "engine/phases/kinds/kind_phases.h"

namespace {

// The position of a row is its kind number; nothing in the row repeats it. Row 0 is a blank
// placeholder so that kinds can index directly from 1: kKinds[16] is "Filter Path/Dist/FOV" and
// kKinds[52] is "Set Anamorphic". Inserting or moving a row renumbers the kinds after it and must
// be matched in kConstructors and in the literal 35 of PhaseChainSlot. Since the size comes from
// kPhaseKindCount, a row too many does not compile, while a row too few compiles and leaves null
// strings in the last one.
const PhaseKindInfo kKinds[kPhaseKindCount + 1] = {
    {"", "", ""},
    {"Solve", "Solver", "Full Solve, subject to enables for various portions"},
    {"Clean Start", "Solver", "Clean Start: remove existing solve, remove 'refine' solver modes"},
    {"Set Solver Mode", "Solver", "Sets an object's solver mode"},
    {"Set Frame Range", "Solver", "Sets the object's frame range to be solved"},
    {"Select Trackers", "Tracker", "Select stored trackers within the solve pipeline"},
    {"Select/Invert trackers", "Tracker", "Select all or invert select trackers in the solve pipeline"},
    {"Set Lens Mode", "Solver", "Sets a camera's lens mode"},
    {"Enable/Disable Position Locks", "Tracker", "Suppresses or reintroduces position locks on trackers"},
    {"Add/Clear Path Locks", "Solver",
     "Changes path locks on an object, either as a whole or in a specified frame range."},
    {"Set Distortion", "Solver",
     "Sets pre-existing distortion values or lens center; adjusts whether they are calculated or not."},
    {"Autoplace", "Solver", "Run the autoplace algorithm to pick a coordinate system"},
    {"Solver Seeding", "Solver", "Set solving seeding options for an object"},
    {"Tracker Modes", "Tracker", "Change the modes of selected trackers"},
    {"Tracker Constraints", "Tracker", "Change the coordinate system setup of selected trackers"},
    {"Tracker Solve Status", "Tracker", "Change the solve mode of selected trackers"},
    {"Filter Path/Dist/FOV", "Edit", "Filters an object's path, distance from camera, or FOV"},
    {"Splice Path", "Edit", "Splice together several solves of one object"},
    {"Add/Clear hold", "Solver", "Adds, removes, or reintroduces hold frame ranges on an camera"},
    {"Flatten FOV", "Edit", "Flatten a portion of the FOV channel of a camera"},
    {"Flatten Path", "Edit", "Flatten a portion of the path of an object"},
    {"Align", "Solver",
     "Align object, based on tracker and object constraints. Selected object(s) change to 'Refine' mode."},
    {"Select by Type", "Tracker", "Select trackers by their type: solved, far, etc"},
    {"Run ZWTs", "Solver", "Update ZWT locations"},
    {"Preserve Distance", "Coordinates",
     "Adjust each tracker/tracker distance value to its current distance"},
    {"Blend Path", "Edit",
     "Blend together two solves of one object. Does NOT do the other half of any stereo pair by design, use "
     "another Blender"},
    {"Multiplex", "Edit",
     "Pull each object from the specified one of the inputs. Leave unused objects and inputs alone!"},
    {"Moving-Obj Path", "Coordinates", "Moving-object scaling based on stationary or linear motion"},
    {"Moving-Obj Position", "Coordinates",
     "Scale a moving object so some of its trackers match a world-coordinate tracker or position in one or "
     "all "
     "axes"},
    {"Drop onto Mesh", "Tracker",
     "Drop selected trackers onto a mesh in 3D, producing mo-cap-style animated paths for the trackers."},
    {"Path Lock Type", "Solver",
     "Changes path locks on an object to hard locks, or restores them to the type given from the main Solver "
     "Locking panel."},
    {"Stereo Modes", "Stereo", "Change the per-axis stereo solving modes of a camera pair"},
    {"Stereo Locks", "Stereo", "Add or remove locks to a stereo camera pair"},
    {"Stereo Duplicate", "Stereo",
     "Duplicate and reposition one camera in a stereo pair relative to the other, using the inter-camera "
     "stereo "
     "lock values"},
    {"Stereo Values", "Stereo", "Animate the inter-camera stereo lock values for a shot"},
    {"Grab FOV/Distort", "Edit",
     "Replace the field of view and/or distortion value (only!) of the specified object from those the FIRST "
     "input. Everything else flows through from the SECOND input."},
    {"Seed From Mesh", "Tracker",
     "Create seed coordinates for selected trackers by dropping them onto a mesh in 3D on a single frame "},
    {"Travel of Cam/Obj", "Coordinates",
     "Scale the scene based on the straight-line travel distance of the cam/obj between two frames"},
    {"Camera Height", "Coordinates", "Scale the scene to achieve a certain camera height"},
    {"Distance to Tracker", "Coordinates", "Scale the scene to achieve a certain camera to tracker distance"},
    {"Slide Into Position", "Coordinates",
     "Slide the scene so tracker(s) are at a specific location. Needs stored solved trackers."},
    {"Set Heading", "Coordinates",
     "Set 'heading' of two trackers --- their relative orientation on the ground plane."},
    {"Set Horizon", "Coordinates",
     "Set horizon from two trackers --- their relative orientation on the ground plane."},
    {"Rolling Shutter", "Solver", "Sets a shot's rolling shutter controls"},
    {"Tracker/Tracker Distance", "Coordinates",
     "Scale the scene to achieve a certain tracker to tracker distance"},
    {"Linearize Path", "Edit", "Linearize a portion of the path of an object"},
    {"Set Path 1f", "Edit", "Set the solved path on one frame for a camera or object"},
    {"Animate Path", "Edit",
     "Replace the seed or solved camera/object path with hand-animated values, with animated blend "
     "transitions."},
    {"Animate FOV", "Edit",
     "Replace the seed or solved field of view with a hand-animated curve, with animated blend transitions."},
    {"Animate Distance", "Edit",
     "Hand-animate the distance to the camera along the line of sight, with animated blend transitions."},
    {"Transform Scene", "Edit",
     "Transform the camera/object by given values. Doesn't affect meshes or tracker distance constraint "
     "values."},
    {"ViewShift", "ViewShift", "Run the ViewShifter to produce a new movie or image sequence"},
    {"Set Anamorphic", "Solver",
     "Sets pre-existing anamorphic distortion values; adjusts whether they are calculated or not."},
};

// One signature for every kind: engine first, then record index. Lambdas without captures convert
// to this plain function pointer, so the table needs no setup code at run time.
typedef Phase* (*KindConstructor)(CvxI*, int);

// Runs parallel to kKinds: entry 35 calls NewGrabFOVPhase just as row 35 is "Grab FOV/Distort".
// Entry 0 is null and must not be called, which the range check in PhaseFactory ensures. The
// return type is spelled out in each lambda because the conversion to KindConstructor needs
// exactly Phase*, whatever pointer type the New function itself declares. An entry too few would
// leave a null pointer for the highest kind.
const KindConstructor kConstructors[kPhaseKindCount + 1] = {
    nullptr,
    [](CvxI* e, int i) -> Phase* { return NewSolverPhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewCleanStart(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewSolverModePhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewFrameRangePhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewTrackerSelectPhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewTrackerAdjSelectPhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewLensModePhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewChgPosLockPhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewChgPathLockPhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewSetDistortPhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewAutoplacePhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewSolverOptPhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewTrkModePhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewTrkConstrainPhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewTrkSolvePhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewFilterPhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewSpliceObjPhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewHoldAdjPhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewFlattenFOVPhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewFlattenPathPhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewAlignPhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewSelTkByTypePhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewRunZWTPhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewKeepDistPhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewBlendPathPhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewMultiplexPhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewObjMotAnlPhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewMObjMatchPhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewDropOnMeshPhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewPathLockTypePhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewStereoModePhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewStereoLockPhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewStereoDuplPhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewStereoValuePhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewGrabFOVPhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewSeedFromMeshPhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewCamTravelPhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewCamHeightPhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewCamTkDisPhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewSlidePosnPhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewSetTkHeadingPhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewSetHorizonPhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewRollShutPhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewTk2TkDisPhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewLinearPathPhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewSetPathPhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewAnimPathPhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewAnimFOVPhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewAnimDistPhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewTransformScenePhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewViewShiftPhase(e, i); },
    [](CvxI* e, int i) -> Phase* { return NewSetAnamorphPhase(e, i); },
};

}  // namespace

// Holds owning raw pointers, each made with new in BuildPhaseShowroom. It has to stay defined
// above showroomEntries: statics of one source file are destroyed in reverse order of definition,
// so the entries are deleted while this list still exists.
Tab<PhaseShowroomEntry*> phaseShowroom;

namespace {

// Frees the entries when the library is unloaded, before the list's array.
struct ShowroomEntries {
    // Covers the entries of the last build; those of earlier builds were already deleted by the
    // rebuild that replaced them. If no build ever ran, the loop has nothing to visit.
    ~ShowroomEntries() {
        for (PhaseShowroomEntry* e : phaseShowroom) delete e;
        // Leaves the list empty instead of full of deleted pointers for whatever runs later during
        // unloading.
        phaseShowroom.ZeroCount();
    }
} showroomEntries;

}  // namespace

// The result points into constant static storage, so it stays valid as long as the library is
// loaded and must not be deleted.
const PhaseKindInfo* PhaseKindTable(int kind) {
    // Kind 0 is refused although a row exists for it, so callers get null and not the blank
    // placeholder. Kinds 1 and 52 pass, 53 does not.
    if (kind < 1 || kind > kPhaseKindCount) return nullptr;
    return &kKinds[kind];
}

// The solver step's number, -1, lies outside the table range, so it has to be compared before the
// range check, which would otherwise turn it into null.
Phase* PhaseFactory(int kind, CvxI* engine, int index) {
    // The host interface's own solver step lives outside the kind table: it
    // is in no menu, but a scene that holds one must still run it.
    if (kind == kLibCorvexSolverKind) return NewLibCorvexSolverPhase(engine, index);
    // Keeps both the null entry 0 and anything past the end of kConstructors from being called.
    // Callers must be ready for a null result.
    if (kind < 1 || kind > kPhaseKindCount) return nullptr;
    return kConstructors[kind](engine, index);
}

// Slots count from zero, so 1 is the second input. Kind 35 takes only field of view and distortion
// from its first input and lets everything else flow through from the second, which makes the
// second the one to overlay. The literal is the row's position in kKinds and has to follow it if
// the row moves.
int PhaseChainSlot(int kind) { return kind == 35 ? 1 : 0; }

// Has the signature qsort asks for. The sorted elements are themselves pointers, so a and b are
// addresses of pointers and need one extra dereference to reach the entries.
int ShowroomCmp(const void* a, const void* b) {
    const PhaseShowroomEntry* x = *static_cast<PhaseShowroomEntry* const*>(a);
    const PhaseShowroomEntry* y = *static_cast<PhaseShowroomEntry* const*>(b);
    // Names matter only within one category: "Solver" against "Stereo" is settled here, because
    // 'o' is below 't'. Byte order also puts capitals before small letters, so "Select Trackers"
    // comes ahead of "Select by Type".
    int c = x->category.Cmp(y->category);
    return c ? c : x->name.Cmp(y->name);
}

// Safe to call repeatedly, but each call deletes the earlier entries, so an entry pointer must not
// be kept across a rebuild.
void BuildPhaseShowroom() {
    for (PhaseShowroomEntry* e : phaseShowroom) delete e;
    phaseShowroom.ZeroCount();
    phaseShowroom.Reserve(kPhaseKindCount + 1);
    // Starting at 0 is harmless, since the factory returns null there and the loop moves on. The
    // host interface's solver step at -1 is never reached, which keeps it out of the showroom.
    for (int kind = 0; kind <= kPhaseKindCount; kind++) {
        // Built with no engine and no record, just to be asked for its texts. A kind's
        // constructor, GetKindName, GetCategory and destructor therefore have to work with a null
        // engine and index -1.
        Phase* p = PhaseFactory(kind, nullptr, -1);
        if (!p) continue;
        auto* e = new PhaseShowroomEntry;
        p->GetKindName(e->name);
        p->GetCategory(e->category);
        // Sorting separates an entry's position from its kind number, so the number is stored here
        // and is the way back to PhaseFactory.
        e->kind = kind;
        delete p;
        // A kind that reports an empty name gets no entry. The entry is not in the list yet, so it
        // must be deleted on this path.
        if (e->name.Len() == 0) {
            delete e;
            continue;
        }
        phaseShowroom.Append(1, &e);
    }
    // Only the pointers are moved. The entries hold RString members, which a bytewise sort such as
    // qsort should not shuffle around directly.
    std::qsort(phaseShowroom.begin(), phaseShowroom.Count(), sizeof(PhaseShowroomEntry*), ShowroomCmp);
}
