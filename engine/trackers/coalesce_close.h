#pragma once
// Coalescing close 3-D points: repeatedly the two compatible solved trackers
// of an object whose solved positions lie closest are merged, the survivor
// re-solved from its merged track as a zero-weighted tracker, until the
// closest pair is further apart than a distance, no pair is left, or a number
// of merges was made. Serves where coalescing in the image cannot (360-degree
// VR shots). The modeless panel (CvxI::LaunchCoalesceClosest) previews the
// result live while its distance spinner is dragged.
//
// The library build makes no panel window: the panel's handlers act on the
// CoaCloseUI all the same, and CoaCloseUI::controls stands for what the
// panel's controls show.

#include <cstdint>

#include "engine/platform/parallel_server.h"
#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/platform/window_types.h"
#include "engine/scene/handles.h"

class CvxI;

struct CoaCloseEntry {
    TkInt tracker;
    // Nearest compatible entry; -1 none, -2 merged away, the entry's own
    // index until the first search.
    int32_t buddy;
    int32_t typeClass;  // 1 black spot, 2 white spot, 3 any other type
    int32_t colour;     // 0 for every entry when colours are ignored
    double distSq;      // to the buddy; 1e20 when there is none
    Vector pos;
};

class CoaClose {
public:
    CoaClose(CvxI* app, double maxdist, int maxmerge, int igncolor);
    ~CoaClose() = default;

    // The number of merges made on object o.
    int Run(Pint o);

    void Build(Pint o);
    void PassOne();
    // Finds entry i's nearest compatible entry.
    void Buddy(int i);
    // The entry with a buddy at the smallest distance; -1 when none.
    int FindClosest();
    int MergeBest();
    void Finalize();

    int Compatible(int i, int k) const;

    CvxI* app;
    double maxDistSq;
    int32_t maxMerges;
    int32_t ignoreColour;
    int32_t active = 0;
    Tab<CoaCloseEntry> entries;
    Tab<int32_t> work;
    Tab<TkInt> victims, survivors, madeZWT;

private:
    // Finds the buddies of every work entry, on the pool when it may.
    void FindWorkBuddies();
};

// Buddies of work entries first .. first + count - 1; each writes only its own entry.
class CoaBuddyTask : public ParallelTask {
public:
    explicit CoaBuddyTask(CoaClose* c) : close(c) {}
    void Run(int first, int count, int slot) override;
    CoaClose* close;
};

// Controls of the panel (template 243).
enum CoaCloseControl : int {
    kCoaCloseClose = 2,
    kCoaCloseGo = 2431,
    kCoaCloseDistSpin = 2432,
    kCoaCloseMergeSpin = 2433,
    kCoaCloseColorBox = 2434,
    kCoaCloseReset = 2435,
    kCoaCloseResult = 2436,  // the result label
};
constexpr int kCoaCloseTemplate = 243;
constexpr int kCoaCloseWindowId = 40703;
constexpr UINT kCoaCloseMsgInit = 0x0110;     // p2 the CoaCloseUI
constexpr UINT kCoaCloseMsgSpinner = 0x0400;  // p1 the notification word, p2 a const double* value

class CoaCloseUI {
public:
    explicit CoaCloseUI(CvxI* app);
    void ResetParms();
    // merge 1 merges for good, 0 previews; sets the result label.
    void Run(int merge);

    void InitPanel(HWND panel);
    void LoadPanel(HWND panel);
    void PanelCommand(HWND panel, int id, int code);
    // A spinner's notification word (control id and kSpin* events) with its value.
    void SpinnerChange(HWND panel, unsigned long notification, double value);
    void SaveState();
    void Destroyed(HWND panel);

    CvxI* app;
    HWND tips = nullptr;
    double maxdist;
    int32_t maxmerge;
    int32_t igncolor;
    double dragStart = 0;
    int32_t dragging = 0;

    struct Controls {
        double dist = 0;
        int32_t merges = 0, color = 0;
        char result[96] = "";
    } controls;
};

// The panel's procedure; its user data is the CoaCloseUI, deleted on WM_DESTROY.
INT_PTR CoaCloseDlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2);
