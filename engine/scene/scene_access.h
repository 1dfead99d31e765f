#pragma once
// SceneAccess: the typed facade over the scene-settings record (node class 0,
// paths (0, attribute[, sub-index])), the extra points (node class 5), the
// key selection (scene attribute 34) and the display-axis setting. A data-less
// facet of CvxI.
//
// Plain accessors record undo through the store and add no range checks.

#include <cstdint>

#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"
#include "engine/scene/ruid.h"

class CvxI;
struct KeyAddr;

// Scene-information marker stored in front of the text (with its blank).
constexpr char kSceneInfoMarker[] = "[[CORVEX_SCENE_INFO]]: ";

class SceneAccess {
public:
    int GetTrackOnlySel() const;
    void SetTrackOnlySel(int v);
    void GetExportFileName(RString& out) const;
    // Copies into buf[size], cut to fit; 1 when it fitted whole.
    int GetExportFileName(char* buf, int size) const;
    void SetExportFileName(const char* v);
    void GetExportFileType(RString& out) const;
    int GetExportFileType(char* buf, int size) const;
    void SetExportFileType(const char* v);
    int GetWantConstraints() const;
    void SetWantConstraints(int v);
    Mint GetEditMesh() const;
    void SetEditMesh(Mint m);

    // Perspective view sizes; 0 stored means automatic: the relative
    // preference of the size times scale.
    double GetPerspNear(double scale) const;
    double GetPerspFar(double scale) const;
    double GetPerspTrackerSize(double scale) const;
    double GetPerspKeyMark(double scale) const;
    double GetPerspCamSize(double scale) const;
    double GetPerspObjSize(double scale) const;
    double GetPerspLiteSize(double scale) const;
    double GetPerspOrbitDist(double scale) const;
    void SetPerspNear(double v);
    void SetPerspFar(double v);
    void SetPerspTrackerSize(double v);
    void SetPerspKeyMark(double v);
    void SetPerspCamSize(double v);
    void SetPerspObjSize(double v);
    void SetPerspLiteSize(double v);
    void SetPerspOrbitDist(double v);
    // 0 stored reads as 5 (big) and 1 (small).
    double GetPerspBigPointSize() const;
    void SetPerspBigPointSize(double v);
    double GetPerspSmallPointSize() const;
    void SetPerspSmallPointSize(double v);
    double GetPerspInterOcular() const;
    void SetPerspInterOcular(double v);
    double GetPerspVergenceDistance() const;
    void SetPerspVergenceDistance(double v);
    void ResetPerspSizes();
    // Bit 1: attrs 14-22 from preferences 34-42; bit 2: 60, 61 from 68, 69;
    // bit 4: 108 from 491.
    void LoadPerspFromPrefs(int bits);
    void SavePerspToPrefs();

    double GetSpinalWeight() const;
    void SetSpinalWeight(double v);
    double GetSpinalDragTime() const;
    void SetSpinalDragTime(double v);
    double GetSpinalDoneTime() const;
    void SetSpinalDoneTime(double v);
    int GetSpinalUpdAll() const;
    void SetSpinalUpdAll(int v);

    int GetHoldToolMode() const;
    void SetHoldToolMode(int v);
    int GetHoldToolAffectAll() const;
    void SetHoldToolAffectAll(int v);
    int GetHoldToolEveryEdge() const;
    void SetHoldToolEveryEdge(int v);
    int GetHoldToolMinLength() const;
    void SetHoldToolMinLength(int v);
    int GetHoldToolFarOverlap() const;
    void SetHoldToolFarOverlap(int v);
    int GetHoldToolCombineFar() const;
    void SetHoldToolCombineFar(int v);
    double GetHoldToolFraction() const;
    void SetHoldToolFraction(double v);
    void ResetHoldTool();

    int GetFineTuneAuto() const;
    void SetFineTuneAuto(int v);
    int GetFineTuneSpacing() const;
    void SetFineTuneSpacing(int v);
    double GetFineTuneTrackerSize() const;
    void SetFineTuneTrackerSize(double v);
    double GetFineTuneTrackerAspect() const;
    void SetFineTuneTrackerAspect(double v);
    double GetFineTuneTrackerUSearch() const;
    void SetFineTuneTrackerUSearch(double v);
    double GetFineTuneTrackerVSearch() const;
    void SetFineTuneTrackerVSearch(double v);
    // Attrs 54-59 from preferences 54-59, and back.
    void ResetFineTune();
    void SetFineTunePrefs();

    int GetRunTextureAfterSolve() const;
    void SetRunTextureAfterSolve(int v);
    int GetNextNoteNumber() const;
    void SetNextNoteNumber(int v);
    int GetSceneAmbient() const;
    void SetSceneAmbient(int colour);
    int GetSceneArbDir() const;
    // A new direction is stored and every object's hierarchy tracks follow it.
    void SetSceneArbDir(int dir);
    int GetSceneArbEffortReg() const;
    void SetSceneArbEffortReg(int v);
    int GetSceneArbEffortFine() const;
    void SetSceneArbEffortFine(int v);
    double GetSceneArbSlope() const;
    void SetSceneArbSlope(double v);
    int GetSceneMeshDeDupeMode() const;
    void SetSceneMeshDeDupeMode(int v);
    int GetSceneShadowColor() const;
    void SetSceneShadowColor(int colour);

    // The text after the marker, and the marker followed by text.
    void GetSceneInfo(RString& out) const;
    void SetSceneInfo(const char* text);
    void GetSceneTimes(RString& created, RString& modified) const;
    // Stamps now as local time followed by " (...GMT)" into the creation time
    // (created non-zero) or the modification time.
    void SetSceneTime(int created);
    RUID GetSceneID() const;
    RUID GetSceneCreatorID() const;
    RUID GetSceneWriterID() const;

    // Display axes: fills F (display to internal) and G (internal to display)
    // for modes 0-2 (-1 is the scene's setting); either may be null. Returns
    // the mode used.
    int GetAxes(Transform* F, Transform* G, int mode) const;

    // ---- Extra points ----
    int NExtra() const;
    // A new point at the origin with a new id, shown, exportable, unlocked; its index.
    int AddExtra();
    void KillExtra(int p);
    // A copy with a new id and the first free name "base_N"; its index.
    int CloneExtra(int p);
    int ExtraNameExists(const char* name) const;
    void GetExtraName(int p, RString& out) const;
    // Copies into buf[size], cut to fit; 1 when it fitted whole.
    int GetExtraName(int p, char* buf, int size) const;
    void SetExtraName(int p, const char* name);
    Vector GetExtraPos(int p, int unused = 0) const;
    // A locked point is reported and keeps its position.
    void SetExtraPos(int p, int unused, const Vector& v);
    RUID GetExtraID(int p) const;
    int GetExtraColor(int p) const;
    void SetExtraColor(int p, int colour);
    int GetExtraShow(int p) const;
    void SetExtraShow(int p, int v);
    int GetExtraLock(int p) const;
    void SetExtraLock(int p, int v);
    int GetExtraExportable(int p) const;
    void SetExtraExportable(int p, int v);

    // ---- Key selection ----
    // Entries in ascending KeyAddr order, one per address, each the address
    // and its selected frames (ascending, run-length coded in the store).
    int NKeyEntries() const;
    void ClearKeySelection();
    void GetSelectedKeyEntry(int i, KeyAddr& addr, Tab<int>& frames) const;
    void SetSelectedKeyEntry(int i, const KeyAddr& addr, const Tab<int>& frames);
    // 1 with the entry's frames when the address has one; else 0 with the
    // frames emptied. position gets the entry's index or where it belongs.
    int GetSelectedKeys(const KeyAddr& addr, Tab<int>& frames, int* position) const;
    // Adds (select non-zero) or removes the ascending frames for the address.
    void SelectKeys(const KeyAddr& addr, const Tab<int>& frames, int select);
    int IsKeySelected(const KeyAddr& addr, int frame) const;

protected:
    inline CvxI& App();
    inline const CvxI& App() const;
};

// Run-length form of a key-selection entry: the five address words, then the
// ascending frames with each run f..g (g > f) written as f, -(g + 1).
// Frames below 0 and repeats are left out.
void EncodeKeyEntry(const KeyAddr& addr, const Tab<int>& frames, Tab<int32_t>& words);
// The reverse; 0 when the entry is shorter than an address or its runs are
// malformed (what decoded cleanly before the fault is kept).
int DecodeKeyEntry(const int32_t* words, int count, KeyAddr& addr, Tab<int>& frames);
