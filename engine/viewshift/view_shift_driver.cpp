/*
 * Renders a range of view frames one by one and hands each to a write queue, either for one movie
 * or for separate image files. The constructor checks the settings and opens the output; RunUI
 * then starts a worker that calls Run. Run builds the time warp, asks it for the source frame of
 * each view frame, and has RunFrame render and queue the result. Write tasks report failures
 * through NoteWriteFailure, which Run polls between frames. A shared cancel flag carries a stop in
 * both directions between Run and the progress dialog's record.
 */
#include "engine/viewshift/view_shift_driver.h"

#include <chrono>
#include <thread>

#include "engine/images/img_buffer.h"
#include "engine/images/movie_output.h"
#include "engine/images/reader.h"
#include "engine/images/sequence_names.h"
#include "engine/images/still_images.h"
#include "engine/phases/phase.h"
#include "engine/platform/loggia.h"
#include "engine/platform/progress_dialog.h"
#include "engine/platform/queue_server.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/prep/save_sequence.h"
#include "engine/scenedb/cvxi.h"
#include "engine/viewshift/time_warp.h"
#include "engine/viewshift/time_warp_disjoint.h"
#include "engine/viewshift/view_shifter.h"

namespace {

constexpr int kObjClass = 3, kObjIdAttr = 58;
constexpr int kViewShiftKind = 51;
constexpr int kPendingWrites = 4;
constexpr unsigned kExclamationOk = 0x30;

// One rendered frame to a movie writer, in output order.
class VSWrMovQTask : public QueueTask {
public:
    VSWrMovQTask(ViewShiftDriver* d, BaseMovieOutput* w, const RString& name, ImgBuffer* f)
        : driver(d), writer(w), fileName(name), frame(f) {}
    // The task owns one hold on the frame and gives it back here, whether it ran or was refused by
    // the queue.
    ~VSWrMovQTask() override { frame->OptRelease(); }
    void Run(int) override {
        if (!writer->ImageOut(fileName, frame)) driver->NoteWriteFailure(fileName);
    }
    ViewShiftDriver* driver;
    BaseMovieOutput* writer;
    RString fileName;
    ImgBuffer* frame;
};

// One rendered frame to its own image file.
class VSWrImgQTask : public QueueTask {
public:
    VSWrImgQTask(ViewShiftDriver* d, const RString& name, const RString& settings, ImgBuffer* f)
        : driver(d), fileName(name), writerSettings(settings), frame(f) {}
    ~VSWrImgQTask() override { frame->OptRelease(); }
    void Run(int) override {
        // Empty settings are passed as null instead of as an empty text.
        const char* settings = writerSettings.Len() > 0 ? static_cast<const char*>(writerSettings) : nullptr;
        if (!WriteStillImage(fileName, frame, settings, 1.0)) driver->NoteWriteFailure(fileName);
    }
    ViewShiftDriver* driver;
    RString fileName;
    RString writerSettings;
    ImgBuffer* frame;
};

// Extends the dialog's record with the driver. VSWorker casts back to this type, so it may only be
// given records created as VSProgressive.
struct VSProgressive : CvxProgressive {
    ViewShiftDriver* driver = nullptr;
};

void VSWorker(CvxProgressive* record) {
    auto* r = static_cast<VSProgressive*>(record);
    r->driver->Run(r->percent, r->cancel);
    // Run also raises cancel when it stops on an error, so 0 here covers both a cancelled and a
    // failed run. A warp that cannot be built leaves the flag at 0 and is told apart by completed.
    EndProgressive(record, r->cancel->load() == 0 ? 1 : 0);
}

}  // namespace

// Only records and logs the reason, with no message box; RunUI shows it later and Run refuses to
// start.
void ViewShiftDriver::Fail(const char* why) {
    failed = 1;
    failure = why;
    if (loggia) loggia->ReportError(why);
}

ViewShiftDriver::ViewShiftDriver(CvxI* inst, ViewShiftArgs& settings, const char* outName,
                                 const char* wrSettings)
    : instance(inst), args(settings) {
    outputName = outName ? outName : "";
    // frameName moves on with each frame, while outputName keeps the name given, which playback
    // needs at the end.
    frameName = outputName;
    writerSettings = wrSettings ? wrSettings : "";

    // No warp exists for other modes: such a run renders nothing.
    if (args.timeMode < -1 || args.timeMode > 7) {
        RString why;
        why.SPrintf("ViewShift: there is no source mode %d.", args.timeMode);
        Fail(why);
        return;
    }
    RString ext;
    ext.ExtensionOf(outputName, 0);
    output = NewOutputer(ext);
    if (!output) {
        RString why;
        why.SPrintf("ViewShift: no image writer for the output file %s.",
                    static_cast<const char*>(outputName));
        Fail(why);
        return;
    }
    if (output->IsMovie()) {
        const Pint view = inst->FindIndexByRUID(args.viewCam, kObjClass, kObjIdAttr);
        // A movie needs the camera now, because its rate and usually its size come from that
        // camera's shot. For image files a missing camera comes up when Run builds the warp.
        if (view < 0) {
            Fail("ViewShift: the viewing camera does not exist.");
            return;
        }
        const ShInt shot = inst->GetObjShot(view);
        OutputMovieSpec spec;
        spec.fileName = outputName;
        spec.compression = writerSettings;
        spec.rate = inst->GetShotRate(shot);
        if (args.outType == 2) {
            // The movie's frames are the size the shifter renders.
            spec.imageWidth = ViewShiftArgs::TexMapSide(args.texWidth);
            spec.imageHeight = ViewShiftArgs::TexMapSide(args.texHeight);
            spec.pixelAspect = 1.0;
        } else {
            inst->GetDim(shot, spec.imageWidth, spec.imageHeight);
            spec.pixelAspect = inst->GetShotPixAspect(shot);
        }
        if (!output->Open(&spec)) {
            RString why;
            why.SPrintf("ViewShift: the movie %s could not be opened.", static_cast<const char*>(outputName));
            Fail(why);
            return;
        }
        // Movie frames must reach the writer in output order, hence 1 here against 4 for image
        // files, which do not depend on one another.
        writeQueue = new QueueServer(kPendingWrites, 1);
    } else {
        // From here on a null output means separate image files; RunFrame and Run choose by it.
        delete output;
        output = nullptr;
        writeQueue = new QueueServer(kPendingWrites, 4);
    }
    if (args.phaseIndex >= 0) SetUpBackground();
}

void ViewShiftDriver::SetUpBackground() {
    Phase* phase = instance->GetPhase(args.phaseIndex);
    if (!phase) return;
    Phase* feed = phase->NInput() > 0 ? phase->GetInput(0) : nullptr;
    if (feed && feed->GetKind() == kViewShiftKind) {
        RString name;
        feed->GetParS(0, name);
        if (name.Len() > 0) {
            background = OpenReader(name);
            if (background && background->Type() == '0') {
                ReaderCache::Release(background);
                background = nullptr;
            }
        }
        if (feed->GetParI(1))
            backgroundStart = feed->GetParI(2);
        else
            backgroundStart = instance->GetShotStart(instance->GetObjShot(feed->MainObj()));
    }
    // Both phase objects belong to this method and are deleted on the way out; feed may be null.
    delete feed;
    delete phase;
}

ViewShiftDriver::~ViewShiftDriver() {
    delete timeWarp;
    // The queue goes before output, because queued movie tasks hold a bare pointer to the writer.
    delete writeQueue;
    delete output;
    if (background) {
        if (background->GetCache())
            ReaderCache::Release(background);
        else
            delete background;
    }
}

// Drops any earlier warp first. Returns 0 both when no warp exists for the mode and when its Build
// fails, and Run reports the two alike.
int ViewShiftDriver::SetVSTimeWarp() {
    delete timeWarp;
    timeWarp =
        args.timeMode == 6 || args.timeMode == 7 ? NewVSTimeWarpDisjoint() : VSTimeWarp::Make(args.timeMode);
    if (!timeWarp) return 0;
    return timeWarp->Build(instance, &args) ? 1 : 0;
}

void ViewShiftDriver::NoteWriteFailure(const char* fileName) {
    // Write tasks may call this while Run is rendering, so the text is guarded by the lock. The
    // counter is atomic, which lets Run check it after each frame without locking.
    MyLockGuard<MyCSLock> hold(failLock);
    failedFiles += "Could not write ";
    failedFiles += fileName;
    failedFiles += "\n";
    writeFailures.fetch_add(1);
}

void ViewShiftDriver::Show(const RString& text) {
    shown = text;
    if (loggia) loggia->ReportError(text);
    MessageBox(GetActiveWindow(), text, "Corvex", kExclamationOk);
}

void ViewShiftDriver::Run(std::atomic<double>* percent, std::atomic<int>* cancel) {
    completed = 0;
    // A driver runs once: the first run drained and dropped the write queue.
    if (failed || !writeQueue) return;
    if (!SetVSTimeWarp()) {
        Show("ViewShift: the source or viewing camera does not exist.");
        return;
    }
    Phase* phase = args.phaseIndex >= 0 ? instance->GetPhase(args.phaseIndex) : nullptr;
    int opened = 0;
    // A transaction is opened only if none is under way, and only one opened here is accepted
    // below; otherwise that stays with whoever began it.
    if (timeWarp->RecordsSourceFrames() && instance->transState == 0) {
        instance->Begin();
        opened = 1;
    }
    const int first = timeWarp->FirstViewFrame(), last = timeWarp->LastViewFrame();
    RString messages;
    int stopped = 0;
    for (int v = first; v <= last && cancel->load() == 0; v++) {
        if (phase) {
            // Both values can change over time, so they are read at each view frame, before the
            // warp and the shifter use the settings.
            args.frameControl = phase->GetParA(15, v);
            args.distance = phase->GetParA(14, v);
        }
        const int s = timeWarp->SourceFrame(v);
        if (phase && timeWarp->RecordsSourceFrames()) phase->SetParA(15, v, s);
        const int ok = RunFrame(args, s, v, messages);
        percent->store(ProgressPercent(v, first, last));
        // A write that failed ends the run as a frame message does.
        if (!ok || writeFailures.load() > 0) {
            cancel->store(1);
            stopped = 1;
            break;
        }
        // The last output frame may be the largest int: never step past it.
        if (v == last) break;
    }
    // Deleting the queue waits for the frames still pending. It must come before Close, which ends
    // the movie they go to, and before the failure count is read for the last time.
    delete writeQueue;
    writeQueue = nullptr;
    if (output) output->Close();
    if (writeFailures.load() > 0) {
        MyLockGuard<MyCSLock> hold(failLock);
        messages += failedFiles;
        cancel->store(1);
        stopped = 1;
    }
    if (opened) {
        if (phase) {
            RString name, text;
            instance->GetPhaseName(args.phaseIndex, name);
            text.SPrintf("Ran ViewShift %s", static_cast<const char*>(name));
            instance->Accept(text);
        } else {
            instance->Accept("Ran ViewShift");
        }
        instance->RedrAll(0);
    }
    delete phase;
    if (messages.Len() > 0) Show(messages);
    completed = !stopped && cancel->load() == 0;
    // Only movies are played, since output is null for image files.
    if (args.playWhenDone && cancel->load() == 0 && output) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        PlayMovie(outputName);
    }
}

int ViewShiftDriver::RunFrame(ViewShiftArgs& a, int s, int v, RString& messages) {
    // A new shifter is made for each frame, so its messages concern this frame alone.
    ViewShifter shifter(instance, a, s, v, background, backgroundStart);
    ImgBuffer* frame = shifter.Run();
    QueueTask* task = output
                          ? static_cast<QueueTask*>(new VSWrMovQTask(this, output, frameName, frame))
                          : static_cast<QueueTask*>(new VSWrImgQTask(this, frameName, writerSettings, frame));
    // A refused task stays ours: deleting it releases the frame, and the loss is noted as a failed
    // write, which ends the run.
    if (!writeQueue->Request(task)) {
        delete task;
        NoteWriteFailure(frameName);
    }
    // The task copied the name, so it can move on while the write is still pending. A frame with
    // messages is queued as well; the 0 returned then stops the loop in Run.
    IncrementHFileName(frameName);
    messages += shifter.messages;
    return shifter.messages.Len() == 0 ? 1 : 0;
}

int ViewShiftDriver::RunUI(HWND owner) {
    if (failed) {
        Show(failure);
        return 0;
    }
    RString title("Running ViewShift");
    if (args.phaseIndex >= 0) {
        RString name;
        instance->GetPhaseName(args.phaseIndex, name);
        title.SPrintf("Running ViewShift %s", static_cast<const char*>(name));
    }
    const Pint src = instance->FindIndexByRUID(args.srcCam, kObjClass, kObjIdAttr);
    if (src >= 0) {
        const ShInt shot = instance->GetObjShot(src);
        if (instance->GetShotStart(shot) == 0 && instance->GetShotEnd(shot) == 0) instance->FlushShot(shot);
    }
    // These and the record live on this stack frame while the worker uses them through pointers,
    // so the worker must be done with them before this method returns.
    std::atomic<double> percent{0};
    std::atomic<int> cancel{0};
    VSProgressive record;
    record.app = instance;
    record.parent = owner;
    record.title = title;
    record.percent = &percent;
    record.cancel = &cancel;
    record.worker = VSWorker;
    record.driver = this;
    const int result = ShowProgressive(&record);
    // A run whose warp could not be built rendered nothing: not a success.
    return result == 1 && completed ? 1 : 0;
}
