#pragma once
// ViewShiftDriver: one view-shift run over a frame range. Set-up chooses the
// image writer by the output name's extension and a write queue; Run builds
// the time warp of timeMode, renders every output frame with a ViewShifter,
// queues each for writing on background threads, reports progress, honours
// the cancel cell and finally shows the frames' messages and closes the
// writer. RunUI does the whole under the engine's progress dialog.
//
// Construct, RunUI (or Run on a thread of the caller's), destroy; one run
// per driver.

#include <atomic>

#include "engine/platform/rstring.h"
#include "engine/platform/threads.h"
#include "engine/platform/window_types.h"
#include "engine/viewshift/view_shift_args.h"

class BaseMovieOutput;
class CvxI;
class QueueServer;
class Reader;
class VSTimeWarp;

class ViewShiftDriver {
public:
    ViewShiftDriver(CvxI* inst, ViewShiftArgs& settings, const char* outputName, const char* writerSettings);
    virtual ~ViewShiftDriver();
    ViewShiftDriver(const ViewShiftDriver&) = delete;
    ViewShiftDriver& operator=(const ViewShiftDriver&) = delete;

    // Replaces the warp by one of the kind timeMode names and builds it;
    // 1 when that succeeded.
    int SetVSTimeWarp();
    void Run(std::atomic<double>* percent, std::atomic<int>* cancel);
    // Renders output frame v from source frame s and queues its write; 1 when
    // the frame reported no message.
    virtual int RunFrame(ViewShiftArgs& settings, int s, int v, RString& messages);
    // 1 when the run ended without being cancelled or stopped; 0 otherwise,
    // also when set-up failed or a frame could not be written.
    int RunUI(HWND owner);

    // Called by the write tasks when a frame's file could not be written.
    void NoteWriteFailure(const char* fileName);

    QueueServer* writeQueue = nullptr;
    CvxI* instance;
    ViewShiftArgs args;
    BaseMovieOutput* output = nullptr;
    int failed = 0;
    Reader* background = nullptr;
    int backgroundStart = 0;
    RString outputName;
    RString frameName;
    RString writerSettings;
    VSTimeWarp* timeWarp = nullptr;

    // Why set-up failed ("" when it did not).
    RString failure;
    // The text the run showed in its message box at the end ("" for none).
    RString shown;
    // 1 once Run rendered and wrote every frame it meant to, uncancelled.
    int completed = 0;

private:
    void Fail(const char* why);
    void SetUpBackground();
    void Show(const RString& text);

    MyCSLock failLock;
    std::atomic<int> writeFailures{0};
    RString failedFiles;  // guarded by failLock
};
