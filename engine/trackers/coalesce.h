#pragma once
// Coalescing nearby trackers: for one solved camera or moving object, pairs
// of solved trackers that follow one feature (the tracked 2-D position of the
// first lies, frame after frame, close to the reprojection of the second's
// solved point) are merged, the second into the first, and the second is
// deleted. The whole operation is TrackerAccess::CoalesceTrackers.
//
// Image distances are in hpix: normalised units times half the image width,
// v divided by the image aspect so that both axes share that unit.
//
// The library build makes no dialog window: the dialog's handlers act on the
// Coalesce all the same, and Coalesce::controls stands for what its controls
// show (and, for the spinners, what the user set when they notify).

#include <cstdint>

#include "engine/platform/parallel_server.h"
#include "engine/platform/tab.h"
#include "engine/platform/threads.h"
#include "engine/platform/transform.h"
#include "engine/platform/window_types.h"
#include "engine/scene/handles.h"

class CvxI;
class Coalesce;
class SolverLensEngine;

// One candidate tracker: its solve and the span of its valid frames within
// the shot. tracker is -1 once it has been merged away.
struct CoaTracker {
    CoaTracker(Coalesce* owner, TkInt t);

    TkInt tracker = -1;
    Vector pos;
    int32_t gotFar = 0;
    int32_t first = 0, last = -1;  // valid frames; last < first when none
    int32_t count = 0;
};

// first: the candidate whose tracked position was tested; second: the one
// whose solved point was reprojected; weight: summed closeness.
struct CoaPossibleMatch {
    double weight;
    int32_t first;
    int32_t second;
};

// The reprojections of one frame, searchable by position: sorted by u on the
// first search, then found by one binary search and a scan of the u window.
class CoaHood {
public:
    CoaHood(int capacity, double radius, double sharp, double vScale);
    void Add(int index, PoinT p);
    // Appends a match for every item within the radius of p other than
    // candidate j's own.
    void Find(int j, PoinT p, Tab<CoaPossibleMatch>& out);

private:
    struct Item {
        float u, v;  // v already scaled by vScale
        int32_t index;
    };
    Tab<Item> items;
    int32_t sorted = 0;
    float radius;
    double vScale;
    double radiusSq;
    double sharpOverRadiusSq;
};

// Controls of the dialog (template 177).
enum CoalesceControl : int {
    kCoalesceGo = 6,  // the Coalesce button; also the dialog's result
    kCoalesceCancel = 2,
    kCoalesceExamine = 1771,
    kCoalesceDistSpin = 1772,
    kCoalesceSharpSpin = 1773,
    kCoalesceThresSpin = 1774,
    kCoalesceSupervBox = 1775,
    kCoalesceOnlySelBox = 1776,
    kCoalesceNonOverlapBox = 1777,
    kCoalesceReset = 1778,
    kCoalesceVictims = 1779,  // the label "%d trackers"
};
constexpr int kCoalesceTemplate = 177;
constexpr int kCoalesceWindowId = 40232;
// Messages of the dialog's procedure besides WM_COMMAND, WM_CLOSE and WM_DESTROY.
constexpr UINT kCoalesceMsgInit = 0x0110;       // p2 the Coalesce
constexpr UINT kCoalesceMsgSpinner = 0x0400;    // p1 the notification word, p2 a const double* value
constexpr UINT kCoalesceMsgSaveState = 0x0401;  // store the settings into the per-window state

class Coalesce {
public:
    Coalesce(CvxI* app, Pint object);
    ~Coalesce();
    Coalesce(const Coalesce&) = delete;
    Coalesce& operator=(const Coalesce&) = delete;

    void ResetParms();
    // Camera set-up, candidates, the frame scan and the cull.
    void Examine();
    void GetCam();
    void GetTrackers();
    void ScanFrames();
    void Cull();
    // The trackers a coalescing of the kept pairs deletes.
    int CountVictims();
    // Merges every kept pair whose trackers both remain, then deletes the
    // merged-away trackers.
    void CoalesceAll();
    // Selects the trackers of the kept pairs.
    void SelectSubjects();
    // The matches of frame f, appended to out.
    void LookAtFrame(int f, Tab<CoaPossibleMatch>& out);
    // Sorts from by (first, second) and adds it into the sorted list into.
    static void SubTotal(Tab<CoaPossibleMatch>& from, Tab<CoaPossibleMatch>& into);
    void FlushTrackers();

    // Dialog handlers.
    void InitPanel(HWND dialog);
    void LoadPanel(HWND dialog);
    void PanelCommand(HWND dialog, int id, int code);
    // A spinner's notification word (control id and kSpin* events) with its value.
    void SpinnerChange(HWND dialog, unsigned long notification, double value);
    void SetVictims(HWND dialog, const char* text);
    void SaveState();

    // Settings.
    double coadist;
    double sharp;
    double thres;
    int32_t incl_superv;
    int32_t incl_onlysel;
    int32_t nonoverlap_only;

    CvxI* app;
    Pint object;
    int32_t start = 0, end = -1;
    Pint camera = -1;
    Tab<Transform> frameXf;
    Tab<double> focal;
    Tab<double> anamorphic;
    double aspect = 1, vScale = 1;
    int32_t width = 0, height = 0;
    SolverLensEngine* lensEngine = nullptr;
    Tab<CoaTracker*> trackers;
    Tab<CoaPossibleMatch> matches;
    MyCSLock matchLock;  // guards matches while tasks add to it
    int32_t previewShown = 0;
    int32_t examined = 0;
    HWND tips = nullptr;

    // What the dialog's controls show.
    struct Controls {
        double spin[3] = {0, 0, 0};  // coadist, sharp, thres
        int32_t superv = 0, onlySel = 0, nonOverlap = 0;
        char victims[64] = "";
    } controls;

private:
    void UndoPreview();
};

// Frames first .. first + count - 1 of the scan: each task keeps its own
// running list and adds it into the Coalesce's matches at the end.
class CoalesceTask : public ParallelTask {
public:
    explicit CoalesceTask(Coalesce* c) : coalesce(c) {}
    void Run(int first, int count, int slot) override;
    Coalesce* coalesce;
};

INT_PTR CoalesceDlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2);

// The settings of the last coalescing, for the process.
struct CoalesceSettings {
    int32_t set = 0;  // 0 until the first call takes the factory values
    double coadist = 0, sharp = 0, thres = 0;
    int32_t incl_superv = 0, incl_onlysel = 0, nonoverlap_only = 0;
};
extern CoalesceSettings coalesce_settings;
// The message boxes of the operation go through here (tests watch them).
extern int (*coalesce_message_box)(HWND w, const char* text, const char* caption, UINT style);
