#pragma once
// Fruitful: adding many more trackers after a solve. Peeling keeps only a
// covering subset of the blip trails; once the camera (or a moving object)
// is solved, every trail that is not yet a tracker is triangulated from the
// solved path, judged by how well its point reprojects onto it, and the
// best trails (a number asked for, optionally spread over the tiles of a
// lasso) become zero-weighted trackers with their solved positions.
//
// Both callers (the interactive command TrackerAccess::BeFruitful and the
// host's add-many request) run: construct, GetCam, settings (ResetParms or
// remembered values, then any changes), WorldSize, GetTrails, UpdateUsable,
// Commit, destroy. UpdateUsable may run again after a change of settings
// without harvesting again.
//
// The library build creates no panel window: the panel's handlers act on
// the tool all the same, with spinner values handed in by the caller.

#include <cstdint>

#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/platform/window_types.h"
#include "engine/scene/handles.h"
#include "engine/ui/vu_cache.h"

class CvxI;
class MasterLensFetcher;
class SolverLensEngine;

// One frame of a trail.
struct FruitBite {
    PoinT pos;  // the blip's uv on that frame
    int32_t frame;
};

// One trail not yet made a tracker, while harvesting.
struct FruitTrail {
    Tab<FruitBite> bites;  // one per non-skipped frame, in frame order (at least 2)
    int32_t firstBlip = 0;  // blip index of the head on its first frame
    int32_t amplitude = 0;  // mean blip amplitude (integer division)
    int32_t type = 0;       // type of the trail's last blip
};

// One harvested candidate.
struct Fruit {
    int32_t firstBlip;
    int32_t firstFrame, lastFrame;  // frames of the first and last bite
    int32_t length;                 // bites
    int32_t overlap;                // frames shared with the interest range
    int32_t amplitude;
    int32_t type;
    int32_t inLasso;  // 1 inside the lasso (always without one)
    PoinT lassoPos;   // image position on the lasso frame; (0, 0) without a lasso
    int32_t tile;     // TileIndex of lassoPos
    Vector pos;       // object coordinates (world for a camera)
    // Reprojection errors in normalised horizontal image units.
    float rmsError, peakError;
    int32_t index;  // position in possible (set by UpdateUsable)
};

// Blip-type choices (also the panel's radio buttons).
enum FruitBlipType : int {
    kFruitAnyBlip = 2106,
    kFruitSpotBlips = 2107,   // trails whose type lacks the corner bit
    kFruitCornerBlips = 2108, // only corner trails
};

// Controls and commands of the panel.
enum FruitControl : int {
    kFruitOK = 1,
    kFruitCancel = 2,
    kFruitInterestStart = 2100,
    kFruitInterestStop = 2101,
    kFruitMinOverlap = 2102,
    kFruitMinLen = 2103,
    kFruitNPnt = 2104,
    kFruitMinAmpl = 2105,
    // 2106 .. 2108: the blip-type radio buttons (FruitBlipType).
    kFruitMaxAvgErr = 2109,
    kFruitMaxPeakErr = 2110,
    kFruitWMult = 2111,
    kFruitUseLasso = 2112,
    kFruitSelectNew = 2113,
    kFruitMakeRegular = 2114,
    kFruitSetColor = 2115,
    kFruitSwatch = 2116,
    kFruitReset = 2117,
    kFruitAvailable = 2118,  // the "Available: %d" text
    kFruitHarvest = 2119,    // the timer's command
};

// The dialog template, its per-window state's window id and the timer.
constexpr int kFruitDialog = 175;
constexpr int kFruitWindowId = 40220;
constexpr UINT_PTR kFruitTimer = 1;
constexpr UINT kFruitTimerMs = 250;

// Messages of the panel's procedure besides WM_COMMAND and WM_CLOSE: the
// dialog's initialisation (p2 the Fruitful), the timer tick, a spinner's
// notification (p1 the word, p2 a const double* value) and the colour
// requests that paint the panel.
constexpr UINT kFruitMsgInit = 0x0110;
constexpr UINT kFruitMsgTimer = 0x0113;
constexpr UINT kFruitMsgSpinner = 0x0400;
constexpr UINT kFruitMsgCtlColorFirst = 0x0132;  // WM_CTLCOLORMSGBOX
constexpr UINT kFruitMsgCtlColorLast = 0x0138;   // WM_CTLCOLORSTATIC

class Fruitful {
public:
    // The object, the lasso frame and the lasso (normalised image
    // coordinates; copied and closed).
    Fruitful(CvxI* cvx, Pint object, int lassoFrame, Tab<PoinT>& lasso);
    ~Fruitful();
    Fruitful(const Fruitful&) = delete;
    Fruitful& operator=(const Fruitful&) = delete;

    // The solved camera of every frame; without solved history nothing is
    // captured and no candidate is ever found.
    void GetCam();
    void ResetParms();
    // centre and maxDistance from the solved trackers.
    void WorldSize();
    // Collects the object's free trails and harvests them into possible.
    void GetTrails();
    // Filters and sorts possible by the settings into live; the number usable.
    int UpdateUsable();
    // Makes trackers of live, in order.
    void Commit();
    void FlushPossible();

    void Harvester();
    // A trail's bites, firstBlip, amplitude and type; appends at most one
    // Fruit to out.
    void MayHarvest(Tab<FruitBite>& bites, int firstBlip, int amplitude, int type, Tab<Fruit*>& out);
    void MayHarvestVR(Tab<FruitBite>& bites, int firstBlip, int amplitude, int type, Tab<Fruit*>& out);
    // Tile 0..143 of the lasso's bounding box; -1 without a box.
    int TileIndex(const PoinT& p) const;
    // Chooses live round-robin over the tiles, from the sorted usable list.
    void MakeLiveByTile(Tab<Fruit*>& usable);

    // ---- The panel ----
    void InitPanel(HWND panel);
    // Every setting from the window's stored values, then the controls.
    void LoadPanel(HWND panel);
    // UpdateUsable and "Available: %d".
    void UpdateAvailable(HWND panel);
    // A command by control id and notification code; p2 carries the
    // swatch's colour.
    void PanelCommand(HWND panel, int id, int code, unsigned long p2);
    // A spinner's notification word (control id, kSpin* events) and the
    // address of its value (const double*).
    void SpinnerChange(HWND panel, unsigned long notification, unsigned long value);
    // Every setting under its key into the window's stored values.
    void SavePanel();

    CvxI* cvx;
    Pint object;
    Pint camera;
    int32_t firstFrame = 0, lastFrame = -1;
    // Per frame of firstFrame..lastFrame (index frame - firstFrame): the
    // projection (zero without a transform), 1 / tan(fov / 2) and the
    // anamorphic distance.
    Tab<Transform> projection;
    Tab<double> focal;
    Tab<double> anamorph;
    double aspect = 1, invAspect = 1;
    SolverLensEngine* lens = nullptr;
    MasterLensFetcher* lensFetcher = nullptr;
    double squeeze = 1;  // the shot's, which the fetcher does not read
    double worldSize = 0, stepLimit = 0;
    int32_t width = 0, height = 0;
    int32_t isVR = 0;
    Vector centre;
    double maxDistance = 0;
    Tab<PoinT> lasso;  // closed by repeating its first point; empty for none
    int32_t lassoFrame = 0;
    PoinT lassoMin{1e30, 1e30}, lassoMax{-1e30, -1e30};
    Tab<FruitTrail*> trails;
    Tab<Fruit*> possible;
    Tab<int> live;

    // Settings (their names are the panel's keys).
    int32_t interestStart = 0, interestStop = 0;
    double wmult = 3.0;
    int32_t minlen = 10;
    double maxavgerr = 2.0, maxpeakerr = 10.0;  // pixels, exclusive
    int32_t minampl = 1000;                     // of 65535
    int32_t minoverlap = 10;
    int32_t bliptype_id = kFruitAnyBlip;
    int32_t use_lasso = 0;
    int32_t npnt = 1000;
    int32_t set_color = 0;
    int32_t color = 0;
    int32_t select_new = 1;
    int32_t make_regular = 0;

    int32_t harvestPending = 0;

    // The panel's "Available: %d" text as last shown.
    RString available;

private:
    // The projection and lens of frame f; null projection for a frame out
    // of range or without a transform. lensOut is lens, or scratch filled
    // for the frame when the lens is animated.
    const Transform* FrameCam(int f, SolverLensEngine& scratch, const SolverLensEngine*& lensOut) const;
};

// The panel's per-window state (window id 40220), kept by the global cache
// manager.
VuCache& FruitPanelState();

INT_PTR FruitScreenDlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2);
