// The error mini-view's table and its bar strip.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/grapheditor/error_data.h"
#include "engine/images/easy_dib.h"
#include "engine/platform/cpu_features.h"
#include "engine/platform/float_kernels.h"
#include "engine/platform/memhooks.h"
#include "engine/prefs/color_prefs.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/camera_projector.h"
#include "engine/scene/thing.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"

namespace {

// The first three number preferences, read through prefs with GetD or GetI; the rest are passed to
// ColorPref. Render reads the two limits as doubles and GetTrackers reads the third as an int.
enum : int {
    kPrefRmsPoor = 268,
    kPrefRmsBad = 269,
    kPrefErrvuSole = 270,
    kColGood = 308,
    kColPoor = 309,
    kColBad = 310,
    kColMarkLow = 311,
    kColMarkHigh = 312,
    kColBack = 313,
    kColFom = 315,
    kColDiz = 317,
};

// Zero means there is no task server, and callers then do the work on their own thread.
int PoolThreads() { return task_server ? task_server->Threads() : 0; }

// Index i stands for the frame i places after the shot's first. ColumnCalc writes just the slots
// of the frame it is given, so chunks of frames can run on several threads without a lock.
class ErrorViewerTask : public ParallelTask {
public:
    explicit ErrorViewerTask(ErrorViewer* v) : viewer(v) {}
    void Run(int first, int count, int) override {
        for (int i = first; i < first + count; i++) viewer->ColumnCalc(viewer->firstFrame + i);
    }
    ErrorViewer* viewer;
};

// Per byte of 0x00BBGGRR: above + (below - above) * f, to the nearest.
int Mix(int above, int below, double f) {
    int out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        // With above 200, below 100 and f 0.25 a byte comes out as 175. The clamp holds the byte
        // in range when f lies outside 0 to 1.
        int a = (above >> shift) & 0xff, b = (below >> shift) & 0xff;
        int c = static_cast<int>(std::lround(a + (b - a) * f));
        out |= std::clamp(c, 0, 255) << shift;
    }
    return out;
}

// A row number from a height in rows, truncated toward zero; heights beyond
// the strip are held just past it, so no huge value becomes an integer.
int RowOf(double h, int H) { return static_cast<int>(std::clamp(h, -2.0, H + 2.0)); }

void ShotRange(CvxI* app, int& first, int& last) {
    first = app->GetShotStart(app->activeShot);
    last = app->GetShotEnd(app->activeShot);
}

}  // namespace

ErrorViewer::ErrorViewer(CvxI* e) : engine(e) {
    sceneId = engine->GetSceneID();
    objectId = engine->GetObjID(engine->activeObj);
    // The scene, object, edit serial and shot range kept here are what Reusable later compares, so
    // the table stands for the scene as it was at this moment.
    changeCount = engine->editSerial;
    builtOpen = engine->transState != 0;
    ShotRange(engine, firstFrame, lastFrame);
    // Both end frames count, so 1 to 100 gives 100. The difference is taken in 64 bits because two
    // ints far apart would overflow.
    int64_t n = static_cast<int64_t>(lastFrame) - firstFrame + 1;
    nFrames = n < 0 ? 0 : static_cast<int>(std::min<int64_t>(n, INT32_MAX));
    frameValue.SetCount(nFrames);
    frameSum.SetCount(nFrames);
    frameUsed.SetCount(nFrames);
    // Takes the smallest length the three rows really have, so a test of j against nFrames covers
    // all of them.
    nFrames = std::min({frameValue.Count(), frameSum.Count(), frameUsed.Count()});
    int c = 0, d = 0;
    engine->ReqdTrackers(engine->activeObj, safeCount, minCount, c, d);
}

ErrorViewer::~ErrorViewer() = default;

// The pointer test comes first so that a null or different scene is turned away before anything is
// read from it. A table built while transState was nonzero is refused even if the edit serial has
// not moved since.
int ErrorViewer::Reusable(CvxI* e) {
    if (e != engine || !e) return 0;
    int first, last;
    ShotRange(e, first, last);
    return !builtOpen && e->GetSceneID() == sceneId && e->editSerial == changeCount && e->transState == 0 &&
           e->GetObjID(e->activeObj) == objectId && first == firstFrame && last == lastFrame;
}

// Picks the trackers and with them the kind of table. wholeObject asks for an RMS per frame,
// countMode for a number of trackers per frame, arbObject for one moving object's error; with none
// of these the frame's largest error counts. ErrorCalc, Examine and Render branch on these
// choices, so this must run before them.
void ErrorViewer::GetTrackers() {
    Pint o = engine->activeObj;
    trackers.ZeroCount();
    nTrackers = 0;
    if (o < 0 || o >= engine->NObj()) return;
    ShInt s = engine->GetObjShot(o);
    shot.width = engine->GetWidth(s);
    shot.height = engine->GetHeight(s);
    shot.aspect = engine->GetShotAspect(s);
    shot.isVR = engine->GetShotPreVRMode(s) & 1;
    sceneError = engine->GetSolverSceneError(o);
    const int sel = engine->NSelected();
    const int all = engine->NTracker(o);
    const int hasPath = engine->GetObjHasHistory(o, 0) != 0;
    auto allSolved = [&] {
        for (int i = 0; i < all; i++) {
            TkInt t = engine->Tracker(o, i);
            if (engine->GetTrackerIsSolved(t)) trackers.Append(t);
        }
        wholeObject = 1;
    };
    auto allUsable = [&] {
        for (int i = 0; i < all; i++) {
            TkInt t = engine->Tracker(o, i);
            if (!engine->IsZWT(t) && !engine->GetTrackerGotFar(t)) trackers.Append(t);
        }
        countMode = 1;
    };
    // With this preference on, a partial selection shows nothing: 3 of 10 selected leaves the list
    // empty, while 1 or all 10 give data. The test for one comes first, so an object's sole
    // tracker, when selected, is treated as a single one.
    if (prefs && prefs->GetI(kPrefErrvuSole)) {
        if (sel == 1)
            trackers.Append(engine->Selected(0));
        else if (sel == all && hasPath)
            allSolved();
        else if (sel == all)
            allUsable();
        else
            wholeObject = 1;  // nothing listed: no data
    } else if (sel > 0) {
        for (int i = 0; i < sel; i++) trackers.Append(engine->Selected(i));
    } else {
        // The returned Thing belongs to this function, which deletes it below once its object
        // index has been read.
        Thing* th = engine->SelectedThing();
        if (th && th->Kind() == kThingMovingObject && engine->IsArbObject(th->Oidx())) {
            arbObject = th->Oidx();
        } else if (hasPath) {
            allSolved();
        } else {
            allUsable();
        }
        delete th;
    }
    nTrackers = trackers.Count();
}

void ErrorViewer::ColumnCalc(int f) {
    int j = f - firstFrame;
    if (j < 0 || j >= nFrames) return;
    const FrameErrors e = TrackersFrameErrors(engine, engine->activeObj, trackers, f, shot);
    // The results are merged into the slot, not stored over it, so computing a frame twice would
    // double its sum and its count.
    frameValue[j] = std::max(frameValue[j], e.largest);
    frameSum[j] += e.sumSquares;
    frameUsed[j] += e.used;
}

void ErrorViewer::ColumnFOM(int f) {
    int j = f - firstFrame;
    if (j < 0 || j >= nFrames || nTrackers < 1) return;
    PoinT p;
    double fom = 0;
    // A frame whose status lacks TrackValid keeps the value the row already had.
    if (engine->GetTrackerHistory(trackers[0], f, p, fom, 0) & TrackValid) frameValue[j] = fom;
}

void ErrorViewer::ColumnArb(int f) {
    int j = f - firstFrame;
    if (j < 0 || j >= nFrames) return;
    double e = engine->GetObjArbFrameError(arbObject, f);
    // Negative results are held at 0, so such a frame adds no height to the strip.
    frameValue[j] = e < 0 ? 0 : e;
}

// Adds one to the row for each frame where the tracker is valid both there and on the next frame.
// The row and the spans are the calling thread's own, so trackers can be counted in parallel.
void ErrorViewer::Count(int position, int* row, Tab<int>& spans) {
    if (position < 0 || position >= nTrackers) return;
    TkInt t = trackers[position];
    int n = engine->GetCount(kClassTracker, t, kTkHistory);
    if (n <= 0) return;
    const auto* h = static_cast<const TrackHist*>(
        engine->GetQuickListPtr(kTypeSnsHist, sizeof(TrackHist), kClassTracker, t, kTkHistory, 0));
    if (!h) return;
    spans.ZeroCount();
    // In 64 bits: the shot may end at INT_MAX; n - 1 is below it.
    engine->GetTrackerNeutralList(t, firstFrame, int(std::min<int64_t>(n - 1, int64_t(lastFrame) + 1)),
                                  spans);
    // The list is flat, a start and an end per pair, with the end not included.
    for (int p = 0; p + 1 < spans.Count(); p += 2) {
        // Records start at frame 0; a shot may start below it, and a backward
        // tracker's span then opens at the shot's first frame.
        int from = std::max({spans[p], firstFrame, 0});
        // Also within the row: a shot of more frames than an int counts keeps
        // only its first nFrames.
        int to =
            int(std::min<int64_t>({spans[p + 1], int64_t(lastFrame) + 1, int64_t(firstFrame) + nFrames}));
        // For a span 5 to 9 with valid records at 5, 6 and 7 but not at 8, frames 5 and 6 are
        // counted. The test on k + 1 keeps the look at the next record inside the history.
        for (int k = from; k < to && k + 1 < n; k++)
            if ((h[k].status & TrackValid) && (h[k + 1].status & TrackValid)) row[k - firstFrame]++;
    }
}

CountViewTask::CountViewTask(ErrorViewer* v) : viewer(v) {
    // A row past the int range is one memory cannot hold: no rows, no counts.
    const int64_t length = (int64_t(viewer->nFrames) + 15) & ~int64_t(15);
    // The length is rounded up to a multiple of 16 ints, so 100 frames take 112. That is a whole
    // number of 64-byte blocks, which puts the start of every row on a 64-byte boundary.
    rowLength = length <= INT_MAX ? int(length) : 0;
    // One row per pool slot lets the threads count without sharing memory; Accum joins the rows
    // afterwards.
    nRows = PoolThreads() > 0 ? PoolSlots() : 1;
    size_t bytes = std::max<size_t>(64, sizeof(int) * static_cast<size_t>(rowLength) * nRows);
    counts = length <= INT_MAX ? static_cast<int*>(_aligned_malloc(bytes, 64)) : nullptr;
    // The allocation is not cleared, and Count adds to what it finds, so the rows must start at
    // zero.
    if (counts) std::fill(counts, counts + bytes / sizeof(int), 0);
    spans = new Tab<int>[nRows];
    for (int r = 0; r < nRows; r++) spans[r].Reserve(20);
}

CountViewTask::~CountViewTask() {
    _aligned_free(counts);
    delete[] spans;
}

void CountViewTask::Run(int first, int count, int thread) {
    if (!counts || thread < 0 || thread >= nRows) return;
    int* row = counts + static_cast<size_t>(thread) * rowLength;
    for (int i = first; i < first + count; i++) viewer->Count(i, row, spans[thread]);
}

// Adds the other rows into row 0 and copies that to frameSum. It must wait until the last Run has
// ended, or counts still being made would be lost.
void CountViewTask::Accum() {
    if (!counts) return;
    const bool avx2 = (cpu_features & kCpuAVX2) != 0;
    for (int r = 1; r < nRows; r++) {
        if (avx2)
            vintadd_AVX2(counts, counts + static_cast<size_t>(r) * rowLength, rowLength);
        else
            vintadd_AVX(counts, counts + static_cast<size_t>(r) * rowLength, rowLength);
    }
    for (int k = 0; k < viewer->nFrames; k++) viewer->frameSum[k] = counts[k];
}

void ErrorViewer::ErrorCalc() {
    hasData = 1;
    const int t = PoolThreads();
    if (nTrackers == 1 && !engine->GetTrackerIsSolved(trackers[0])) {
        fomMode = 1;
        for (int k = 0; k < nFrames; k++) ColumnFOM(firstFrame + k);
    } else if (nTrackers > 0 && countMode) {
        CountViewTask task(this);
        // Chunks aim at about four per thread, rounded up: 100 trackers on 8 threads gives 131 /
        // 32, so 4 trackers a chunk. The work is split by tracker here and by frame in the error
        // branch below.
        if (t > 0)
            task_server->Run(&task, 0, nTrackers, std::max(1, (nTrackers + 4 * t - 1) / (4 * t)));
        else
            task.Run(0, nTrackers, 0);
        task.Accum();
    } else if (nTrackers > 0) {
        ErrorViewerTask task(this);
        if (nFrames > 0) {
            if (t > 0)
                task_server->Run(&task, 0, nFrames, std::max(1, (nFrames + 4 * t - 1) / (4 * t)));
            else
                task.Run(0, nFrames, 0);
        }
    } else if (arbObject < 0) {
        hasData = 0;
    } else {
        arbMode = 1;
        for (int k = 0; k < nFrames; k++) ColumnArb(firstFrame + k);
    }
}

// Derives the strip's scale and reference level from the filled rows, so ErrorCalc must have run.
// In count mode both are the highest count.
void ErrorViewer::Examine() {
    if (countMode) {
        scaleTop = 0;
        for (int k = 0; k < nFrames; k++) scaleTop = std::max(scaleTop, frameSum[k]);
        refLevel = scaleTop;
        return;
    }
    peakError = 0;
    double sum = 0;
    int64_t used = 0;
    for (int k = 0; k < nFrames; k++) {
        peakError = std::max(peakError, frameValue[k]);
        sum += frameSum[k];
        used += frameUsed[k];
    }
    // The RMS is pooled over samples, not averaged over frames: sums 4 and 20 from 2 and 4 samples
    // give sqrt(24 / 6) = 2. Without samples it is 0, which avoids a division by zero.
    overallRms = used ? std::sqrt(sum / used) : 0;
    if (wholeObject) {
        scaleTop = 0;
        for (int k = 0; k < nFrames; k++)
            if (frameUsed[k] > 0) scaleTop = std::max(scaleTop, std::sqrt(frameSum[k] / frameUsed[k]));
        refLevel = sceneError;
    } else {
        scaleTop = refLevel = peakError;
    }
}

// Takes a position in the row, not a frame number. NaN stands for no answer: an index out of
// range, a frame without samples, or a table that is neither whole-object, arbMode nor fomMode.
double ErrorViewer::errorForFrame(int index) const {
    const double none = std::numeric_limits<double>::quiet_NaN();
    if (index < 0 || index >= nFrames) return none;
    if (wholeObject && hasData)
        return frameUsed[index] > 0 ? std::sqrt(frameSum[index] / frameUsed[index]) : none;
    if (arbMode || fomMode) return frameValue[index];
    return none;
}

void ErrorViewer::Render(EasyDIB* dib) {
    if (!dib) return;
    const int H = dib->height, Wd = dib->width, N = nFrames;
    if (H <= 0 || Wd <= 0) return;
    const int back = ColorPref(kColBack);
    if (N <= 0) return;  // nothing to stand for: the bitmap is left as it was
    // Without a positive finite scale there are no bars to draw.
    const bool bars = scaleTop > 0 && std::isfinite(scaleTop);

    int c1, c2, c3;
    double lower = 0, upper = 0;
    // More is better for a count, so the colours run from bad at the bottom to good at the top;
    // for errors the order is reversed. With H 100, scaleTop 20 and minCount 6 the lower limit
    // falls at row 30.
    if (countMode) {
        c1 = ColorPref(kColBad), c2 = ColorPref(kColPoor), c3 = ColorPref(kColGood);
        if (bars) lower = minCount * H / scaleTop, upper = safeCount * H / scaleTop;
    } else {
        c1 = ColorPref(kColGood), c2 = ColorPref(kColPoor), c3 = ColorPref(kColBad);
        double a = prefs ? prefs->GetD(kPrefRmsPoor) : 1.0, b = prefs ? prefs->GetD(kPrefRmsBad) : 2.0;
        if (bars) lower = a * H / scaleTop, upper = b * H / scaleTop;
    }
    // NaN would pass through the clamp, and turning it into an int is undefined, so this test must
    // come first.
    if (!std::isfinite(lower)) lower = 0;
    if (!std::isfinite(upper)) upper = 0;
    lower = std::clamp(lower, -2.0, H + 2.0);
    upper = std::clamp(upper, -2.0, H + 2.0);
    const int L = static_cast<int>(lower), U = static_cast<int>(upper);
    const int flat = arbMode ? ColorPref(kColDiz) : fomMode ? ColorPref(kColFom) : -1;
    // Row j counts up from the bottom. With lower at 12.3, rows 0 to 11 take c1 and row 12 is 30
    // percent c1 under c2, which softens the edge between the bands.
    auto barColor = [&](int j) {
        if (flat >= 0) return flat;
        if (j < L) return c1;
        if (j == L) return Mix(c2, c1, lower - L);
        if (j < U) return c2;
        if (j == U) return Mix(c3, c2, upper - U);
        return c3;
    };

    // Rounding down, not toward zero, keeps a frame just before the shot out of column 0. The
    // range is tested as a double before the value becomes an int.
    const double cur = std::floor(static_cast<double>(engine->curFrame - firstFrame) * Wd / N);
    const int curColumn = (cur >= 0 && cur < Wd) ? static_cast<int>(cur) : -1;
    for (int x = 0; x < Wd; x++) {
        // The column covers frames lo up to but not including hi. With 1000 frames on 300 pixels,
        // column 1 covers 3 to 6; neighbouring columns may share a frame, so none is skipped.
        int lo = static_cast<int>(std::floor(static_cast<double>(x) * N / Wd));
        int hi = std::min(N, static_cast<int>(std::ceil(static_cast<double>(x + 1) * N / Wd)));
        double F = 0;
        // The worst frame stands for the column: the lowest count or, further down, the largest
        // error. The whole-object case pools its samples into one RMS instead.
        if (countMode) {
            F = frameSum[lo];
            for (int k = lo + 1; k < hi; k++) F = std::min(F, frameSum[k]);
        } else if (wholeObject) {
            double s = 0;
            int64_t u = 0;
            for (int k = lo; k < hi; k++) s += frameSum[k], u += frameUsed[k];
            F = u ? std::sqrt(s / u) : 0;
        } else {
            for (int k = lo; k < hi; k++) F = std::max(F, frameValue[k]);
        }
        int B = -1, top = back;
        if (bars) {
            double h = F * H / scaleTop;
            if (std::isfinite(h)) {
                B = RowOf(h, H);
                if (B >= 0) {
                    for (int j = 0; j < B && j < H; j++) dib->SetPix(x, H - 1 - j, barColor(j));
                    // The top row shows the fraction left over: a height of 12.25 fills rows 0 to
                    // 11 and tints row 12 with 25 percent of the bar colour.
                    top = Mix(back, barColor(B), h - B);
                    if (B < H) dib->SetPix(x, H - 1 - B, top);
                }
            }
        }
        for (int j = std::max(B + 1, 0); j < H; j++) dib->SetPix(x, H - 1 - j, back);
        // Drawn last, over the finished column, on every third row. Where the bar ends, the mark
        // inverts the blended colour so that it stays visible.
        if (x == curColumn) {
            for (int j = 0; j < H; j += 3) {
                int c = j < B ? ColorPref(kColMarkLow) : j == B ? (top ^ 0xFFFFFF) : ColorPref(kColMarkHigh);
                dib->SetPix(x, H - 1 - j, c);
            }
        }
    }
}

// Keeps one viewer and rebuilds it when Reusable refuses. A rebuild deletes the old viewer, so a
// pointer from an earlier call must not be held across a later one. The three steps run in this
// order because each needs the results of the one before.
ErrorViewer* GlobalErrorViewerImpl() {
    static ErrorViewer* viewer = nullptr;
    CvxI* current = dynamic_cast<CvxI*>(Scene::Current());
    if (!current) return nullptr;
    if (viewer && viewer->Reusable(current)) return viewer;
    delete viewer;
    viewer = new ErrorViewer(current);
    viewer->GetTrackers();
    viewer->ErrorCalc();
    viewer->Examine();
    return viewer;
}

ErrorViewer* GlobalErrorViewer() { return GlobalErrorViewerImpl(); }
