#pragma once
// The tracker clean-up after a solve: every tracker of one solved camera or
// moving object is examined against the solve for bad frames (tracked far
// from the reprojection of the solved point), far-ish trackers (too little
// perspective shift), short-lived trackers, high-error trackers and trackers
// that are unsolved or never in front of the camera; Fix then repairs or
// deletes what the settings ask for. All distances are in hpix.

#include <cstdint>
#include <memory>

#include "engine/lens/solver_lens_model.h"
#include "engine/platform/parallel_server.h"
#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/platform/window_types.h"
#include "engine/scene/handles.h"
#include "engine/trackers/cleanup_params.h"

class CvxI;
class MasterLensFetcher;
class SolverLensEngine;

// One bad frame of one tracker.
struct TrackHist;

struct CleanupBadFrame {
    TkInt tracker;
    int32_t frame;
};

// One solved tracker in scope.
struct CleanupTracker {
    Vector pos;  // solved position, object coordinates (a direction when far)
    TkInt tracker;
    int32_t gotFar;
};

// What one examination found.
class CleanupResults {
public:
    CleanupResults();
    void Clear();
    // Adds the other's frame and tracker counts and appends its six lists;
    // the threshold and the four list counts are left alone.
    void Merge(CleanupResults* other);
    // Appends a bad frame; the list grows by at least 256 entries at a time.
    void AddBadFrame(TkInt tracker, int frame);

    double usedThreshold = 0;  // hpix
    int32_t validFrames = 0;
    int32_t behindCount = 0;
    int32_t unsolvedCount = 0;
    int32_t badFrameCount = 0;
    int32_t farishCount = 0;
    int32_t shortCount = 0;
    int32_t highErrorCount = 0;
    Tab<CleanupBadFrame> badFrames;  // a tracker's pairs together, in frame order
    Tab<TkInt> badFrameTrackers;
    Tab<TkInt> farish;
    Tab<TkInt> shortLived;
    Tab<TkInt> highError;
    Tab<TkInt> unsolvedBehind;  // unsolved first, then behind
    // High-error trackers the deletion keeps because the solve needs them
    // (SpareNeeded); every deletion and report leaves them out.
    Tab<TkInt> spared;
    // GetErrors' good directions of one tracker: work space, not a result.
    Tab<Vector> goodDirs;
};

class Cleanup {
public:
    explicit Cleanup(CvxI* app);
    ~Cleanup();
    Cleanup(const Cleanup&) = delete;
    Cleanup& operator=(const Cleanup&) = delete;

    // Examines object o from cleared results; 1 when o has a solved path.
    int Examine(Pint o);
    // The trackers the current fixes delete, ascending, each once.
    Tab<int> TrackersToDelete();
    // Applies the fixes to the scene inside the caller's transaction.
    void Fix();
    // Appends the report lines of what Fix does.
    void ReportString(RString& out);

    int NeedToSelectLists();
    void SelectCorrectLists();
    void SelectList(Tab<TkInt>& list);
    void FlashList(Tab<TkInt>& list);

    // The steps of Fix.
    void ApplyPatches(int disable);
    void MakeFar();
    void ZapLists();

    // The steps of Examine.
    int GetCam();
    void GetTrackers();
    void SetThres();
    void ScanFrames();
    void GetErrors(int entry, CleanupResults* into);
    // The tracker's history from frame 0 and, in n, how many of its frames
    // from start lie in the examined range; null when it has none there.
    const TrackHist* History(TkInt t, int& n) const;
    void UpdHist(int entry, int* hist);
    // Keeps back from deletion, best error first, the high-error trackers
    // without which a solved frame would keep fewer trackers than the solve
    // needs, more than half the trackers in scope would go, or sound
    // trackers of a solve pulled off by outliers would go with them.
    void SpareNeeded();

    // The panel (engine/trackers/cleanup_panel.cpp).
    void InitPanel(HWND w);
    void LoadPanel(HWND w);
    void ReportResults(HWND w);
    void Update(HWND w);
    void PanelCommand(HWND w, int id, int code, WPARAM extra);
    void SpinnerChange(HWND w, WPARAM p1, LPARAM p2);
    void EnableUI(HWND w, int on);

    CleanupParams params;
    CleanupResults results;
    CvxI* app;
    Pint object = -1;
    ShInt shot = -1;
    int32_t start = 0, end = -1;
    int32_t vrShot = 0;
    // Per frame start..end; zero where the object or its camera has no transform.
    Tab<Transform> frameXf;  // object coordinates to the camera's projection space
    Tab<Vector> camPos;      // camera position in object coordinates
    Tab<double> fov;         // radians
    Tab<double> focal;       // 1 / tan(fov / 2)
    Tab<double> anamorphic;
    // 1 where the solve keyed the object (and its camera): other frames are
    // no evidence for or against a tracker.
    Tab<uint8_t> frameSolved;
    double aspect = 1;
    double invAspectSq = 1;
    int32_t width = 0;
    double halfWidth = 0;
    std::unique_ptr<SolverLensEngine> lensEngine;    // a fixed lens ...
    std::unique_ptr<MasterLensFetcher> lensFetcher;  // ... or an animated one
    // The animated lens by frame, fetched once on the calling thread: the
    // fetcher's accessors serve one thread at a time.
    Tab<SolverLensModel> frameLens;
    Tab<CleanupTracker> solved;
    double dragStart = 0;  // a spinner's value when its drag began
    HWND tips = nullptr;   // the panel's tool-tip window

private:
    // Error in hpix of entry's tracker at frame f, tracked at uv: 0 when the
    // point is behind the camera, else 1 with e set (possibly not a number).
    // local serves the animated lens, loaded here for f.
    int FrameError(const CleanupTracker& entry, int f, const PoinT& uv, SolverLensEngine* local,
                   double& e) const;
};

// The error scan over solved entries, one result record per thread slot.
class CleanupScanTask : public ParallelTask {
public:
    CleanupScanTask(Cleanup* cleanup, int slots);
    ~CleanupScanTask() override;
    CleanupScanTask(const CleanupScanTask&) = delete;
    CleanupScanTask& operator=(const CleanupScanTask&) = delete;
    void Run(int first, int count, int slot) override;

    Cleanup* cleanup;
    int slots;
    CleanupResults** results;
};

// The error histogram over solved entries, 400 counters per thread slot.
class CleanupHistTask : public ParallelTask {
public:
    CleanupHistTask(Cleanup* cleanup, int slots);
    ~CleanupHistTask() override;
    CleanupHistTask(const CleanupHistTask&) = delete;
    CleanupHistTask& operator=(const CleanupHistTask&) = delete;
    void Run(int first, int count, int slot) override;

    Cleanup* cleanup;
    int slots;
    int* hist;  // slots x 400
};

constexpr int kCleanupHistBins = 400;
