#pragma once
// Per-frame reprojection error of solved trackers: how far, in pixels, a
// tracker's tracked position lies from the projection of its solved point
// through the solved camera. Three caches read the scene (never change it)
// and rebuild only when the scene changed since they were built:
// - ErrorCurve: the largest and the RMS error over an object's solved (or
//   the selected) trackers at every frame of a range;
// - TkErrorCache: one row of per-frame errors per tracker of one object;
// - ErrorViewer: the table behind the error mini-view of the active object
//   (errors, or tracker counts linking frames, a single tracker's figure of
//   merit, or a hierarchy object's error), drawn as a bar strip.
//
// On a 360-degree shot every cache measures the angle t between the tracked
// and the projected viewing directions and answers t * W / (2 pi) pixels,
// so that one tracker shows one error whichever view asks, up to W / 2 for
// opposite directions.
//
// Used from one thread; each computation splits its frames (or trackers) over
// the engine's pool, every task writing only its own entries.

#include <cstdint>

#include "engine/platform/parallel_server.h"
#include "engine/platform/tab.h"
#include "engine/scene/handles.h"

class ChannelData;
class CvxI;
class EasyDIB;
class Map3DUV;

// The shot a cache measures in: image size, aspect and 360-degree mode.
struct ErrorShot {
    int32_t width = 0, height = 0;
    double aspect = 1;
    int32_t isVR = 0;
};

// The error of tracker t at frame through a projection set up for the frame
// (Map3DUV of the tracker's object); 1 with e in pixels when the tracker has
// a valid position there, a solved point, and the point projects; else 0.
int TrackerFrameError(CvxI* app, Map3DUV& projection, TkInt t, int frame, const ErrorShot& shot, double& e);

// The errors of trackers at frame as object's camera sees them: the largest,
// the sum of squares and how many had one.
struct FrameErrors {
    double largest = 0, sumSquares = 0;
    int32_t used = 0;
};
FrameErrors TrackersFrameErrors(CvxI* app, Pint object, const Tab<TkInt>& trackers, int frame,
                                const ErrorShot& shot);

// The cache's key on the scene: scene and object ids and the edit serial.
struct ErrorStamp {
    int64_t sceneId = 0;
    int64_t objectId = 0;
    int32_t changeCount = -1;
};

class ErrorCurve {
public:
    explicit ErrorCurve(CvxI* engine);
    ~ErrorCurve();
    ErrorCurve(const ErrorCurve&) = delete;
    ErrorCurve& operator=(const ErrorCurve&) = delete;

    int Reusable(Pint object, int first, int last, int selectedOnly);
    void Build(Pint object, int first, int last, int selectedOnly);
    void GetTrackers();
    void ColumnCalc(int frame);
    void ErrorCalc();
    // data (sized for first .. last by its caller) gets the RMS (useMax 0)
    // or the largest error, key type 1, where a tracker counted; value 0 and
    // key type 0 elsewhere. With no tracker listed data stays as it was.
    void SetData(Pint object, int first, int last, int selectedOnly, int useMax, ChannelData* data);

    CvxI* engine;
    int64_t sceneId = 0;
    int64_t objectId = 0;
    Pint object = -1;
    int32_t selectedOnly = -1;
    int32_t changeCount = -1;
    // Built while a transaction was open: from tentative values, which a
    // cancel takes back without moving the serial on, so never reused.
    int32_t builtOpen = 0;
    int32_t firstFrame = -1, lastFrame = -1;
    int32_t nTrackers = 0;
    Tab<TkInt> trackers;
    ErrorShot shot;
    int32_t nFrames = 0;
    Tab<float> maxError;
    Tab<float> rmsError;
    Tab<int32_t> nUsed;
    int32_t builds = 0;  // how many times Build ran (for the reuse checks)
};

class TkErrorCache {
public:
    explicit TkErrorCache(CvxI* engine);
    ~TkErrorCache();
    TkErrorCache(const TkErrorCache&) = delete;
    TkErrorCache& operator=(const TkErrorCache&) = delete;

    int Reusable(Pint object, int first, int last);
    // Records the key and the shot; the rows are left alone (callers Dump first).
    void Build(Pint object, int first, int last);
    void Dump();
    void ColumnCalc(int row, int frame);
    void ErrorCalc(int row);
    // data (sized for first .. last) gets the tracker's error, key type 1,
    // where it counted; value 0, key type 0 elsewhere. The tracker's object
    // decides the cache's object; a row is computed once, on first request.
    void SetData(TkInt tracker, int first, int last, ChannelData* data);
    // The row of a tracker (computed when new); null when the range is empty.
    const float* Row(TkInt tracker, int first, int last);

    CvxI* engine;
    int64_t sceneId = 0;
    int64_t objectId = 0;
    Pint object = -1;
    int32_t changeCount = -1;
    int32_t builtOpen = 0;  // as in ErrorCurve
    int32_t firstFrame = -1, lastFrame = -1;
    int32_t nFrames = 0;
    ErrorShot shot;
    double pixelsPerRadian = 0;
    Tab<TkInt> trackers;
    Tab<int64_t> trackerIds;  // ascending; entry k belongs to row k
    Tab<float*> rows;         // nFrames errors each, -1 where none
    // The object's projection at each frame of the range, set up once per
    // build for all rows (read-only while rows are computed); empty until
    // the first row.
    Tab<Map3DUV*> projections;
    int32_t builds = 0;
    int32_t rowsComputed = 0;
};

// The value the error mini-view shows for the frame at position index of the
// viewer's range; NaN when there is none.
class IErrorView {
public:
    virtual double errorForFrame(int index) const = 0;

protected:
    ~IErrorView() = default;
};

class ErrorViewer : public IErrorView {
public:
    explicit ErrorViewer(CvxI* engine);
    virtual ~ErrorViewer();
    ErrorViewer(const ErrorViewer&) = delete;
    ErrorViewer& operator=(const ErrorViewer&) = delete;

    int Reusable(CvxI* engine);
    void GetTrackers();
    void ErrorCalc();
    void ColumnCalc(int frame);
    void ColumnFOM(int frame);
    void ColumnArb(int frame);
    // Adds, for the tracker at position, 1 to row[k - firstFrame] for every
    // frame k at which it links to k + 1.
    void Count(int position, int* row, Tab<int>& spans);
    void Examine();
    double errorForFrame(int index) const override;
    // Draws the strip into dib, whatever its size; nothing for an empty range.
    void Render(EasyDIB* dib);

    CvxI* engine;
    int64_t sceneId = 0;
    int64_t objectId = 0;
    int32_t changeCount = -1;
    int32_t builtOpen = 0;  // as in ErrorCurve
    int32_t nTrackers = 0;
    Tab<TkInt> trackers;
    Pint arbObject = -1;
    ErrorShot shot;
    int32_t fomMode = 0, countMode = 0, arbMode = 0, wholeObject = 0;
    int32_t hasData = 0;
    int32_t firstFrame = 0, lastFrame = -1;
    int32_t nFrames = 0;
    Tab<double> frameValue;
    Tab<double> frameSum;
    Tab<int32_t> frameUsed;
    double peakError = 0;
    double overallRms = 0;
    double scaleTop = 0;
    double sceneError = 0;
    double refLevel = 0;
    int32_t safeCount = 0, minCount = 0;
};

// Counting for the viewer's count mode: each pool thread adds into its own
// row of one 64-byte aligned block and its own span list; Accum sums the
// rows once the run is over.
class CountViewTask : public ParallelTask {
public:
    explicit CountViewTask(ErrorViewer* viewer);
    ~CountViewTask() override;
    CountViewTask(const CountViewTask&) = delete;
    CountViewTask& operator=(const CountViewTask&) = delete;
    void Run(int first, int count, int thread) override;
    void Accum();

    ErrorViewer* viewer;
    int32_t rowLength;
    int32_t nRows;
    int* counts;
    Tab<int>* spans;
};

// The process-wide viewer of the current engine object, remade when it is
// no longer reusable; null when there is no current engine object.
ErrorViewer* GlobalErrorViewer();
ErrorViewer* GlobalErrorViewerImpl();
