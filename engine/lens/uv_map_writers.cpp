/*
 * Writes distortion maps to image files, for the current frame or for a whole shot. The drivers
 * get a file name, and the extension and preferences settle the pixel format; the name is stored
 * in the shot only after success. The single-frame driver writes a pair of maps, one per
 * direction, directly. A sequence runs as a worker behind a progress display, generating maps
 * frame by frame and passing each to a queue that writes it. The run record carries settings,
 * counters and the cancel flag between them, so it must outlive the queue.
 */
#include "engine/lens/uv_map_writers.h"

#include <cstdio>
#include <cstring>

#include "engine/images/sequence_names.h"
#include "engine/images/still_images.h"
#include "engine/lens/image_map_cali.h"
#include "engine/lens/uv_map_prefs.h"
#include "engine/platform/loggia.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/open_file_dialog.h"

namespace {

constexpr int kAttrUVMapFile = 112;
constexpr int kAttrUVMapUndistortSeq = 126;
constexpr int kAttrUVMapRedistortSeq = 127;
constexpr UINT kExclamationBox = 0x30;
// Pairs of label and pattern, each ended by a NUL. The literal's own final NUL adds the empty
// string that closes the list.
constexpr const char* kMapFilter = "DPX Image\0*.dpx\0";

void Report(const char* text) {
    if (loggia) loggia->ReportError(text);
}

// Stores the chosen name in the shot when it changed, as one undo step.
void RememberName(CvxI& app, ShInt shot, int attr, const char* name) {
    RString stored;
    app.GetRS(stored, kClassShot, shot, attr);
    if (stored == name) return;
    app.Begin();
    app.SetS(name, kClassShot, shot, attr);
    app.Accept("Set UVMap file name");
}

}  // namespace

// Extensions compare without regard to case. An unknown or null one matches no branch and keeps
// the format's default code.
UVMapFormat UVMapFormatFor(const char* extension, int clip) {
    UVMapFormat f;
    f.clip = clip;
    RString ext(extension ? extension : "");
    if (ext.ICmp("dpx") == 0) {
        f.code = PrefI(kPrefDpxUVMap);
    } else if (ext.ICmp("exr") == 0) {
        f.code = PrefI(kPrefExrUVMap);
        f.compression = PrefS(kPrefExrUVMCmp);
        // For EXR the preference replaces the caller's clip: nonzero turns clipping off.
        f.clip = PrefI(kPrefNoClipEXR) ? 0 : 1;
    } else if (ext.ICmp("png") == 0) {
        f.code = PrefI(kPrefPngUVMap);
    } else if (ext.ICmp("sgi") == 0 || ext.ICmp("rgb") == 0) {
        f.code = PrefI(kPrefSgiUVMap);
        f.compression = PrefS(kPrefSgiUVMCmp);
    } else if (ext.ICmp("tif") == 0 || ext.ICmp("tiff") == 0) {
        f.code = PrefI(kPrefTifUVMap);
        f.compression = PrefS(kPrefTifUVMCmp);
    }
    // Preferences may hold any number, so a code outside 0 to 5 falls back to 0, and an empty
    // compression name becomes "none".
    if (f.code < 0 || f.code > 5) f.code = 0;
    if (f.compression.Len() == 0) f.compression = "none";
    return f;
}

// Returns 1 only when opening, writing and closing all succeed. The writer and the map are freed
// on each path that created them.
int CvxI::WriteUVMap(ShInt shot, int frame, const char* path, int direction, int clip) {
    if (!path || !*path) return 0;
    RString ext;
    ext.ExtensionOf(path, 0);
    BaseMovieOutput* out = NewOutputer(ext);
    if (!out) {
        RString msg;
        msg.SPrintf("Write UVMap: there is no image writer for \"%s\" files", static_cast<const char*>(ext));
        Report(msg);
        return 0;
    }
    const UVMapFormat f = UVMapFormatFor(ext, clip);
    double pixelAspect = 1;
    ImgBuffer* map = f.IsFloat() ? GenUVMapFloat(shot, frame, direction, f.AlphaMode(), f.clip, &pixelAspect)
                                 : GenUVMap16(shot, frame, direction, f.AlphaMode(), &pixelAspect);
    if (!map) {
        delete out;
        return 0;
    }
    OutputMovieSpec spec;
    spec.fileName = path;
    spec.imageWidth = map->Wid();
    spec.imageHeight = map->Hei();
    spec.pixelAspect = pixelAspect;
    spec.includeAlpha = f.AlphaMode() ? 1 : 0;
    spec.compression = f.compression;
    int ok = 0;
    if (out->Open(&spec)) {
        ok = out->ImageOut(path, map) ? 1 : 0;
        // A failed close turns a written image into a failure.
        if (!out->Close()) ok = 0;
    }
    delete out;
    delete map;
    return ok;
}

int CvxI::WriteUVMapDriver(int reuse) {
    const ShInt shot = activeShot;
    RString stored;
    GetRS(stored, kClassShot, shot, kAttrUVMapFile);
    RString chosen;
    // With reuse and a stored name no dialog appears; otherwise the stored name only prefills it.
    if (reuse && stored.Len() > 0) {
        chosen = stored;
    } else {
        char name[4096];
        std::snprintf(name, sizeof name, "%s", static_cast<const char*>(stored));
        if (!MyOpenFile(1, name, int(sizeof name), kMapFilter, "Select UVMap Output File Name", hMainWindow, -1))
            return 0;
        chosen = name;
    }
    if (!WriteUVMap(shot, curFrame, chosen, 0, 1)) {
        MessageBox(hMainWindow, "Couldn't write the undistortion file", "Write UVMap", kExclamationBox);
        return 0;
    }
    // The second file's name is derived from the chosen one. If its write fails, the first file
    // stays on disk but the name is not remembered.
    const RString redistort = ImageMapCali::RedistortPath(chosen);
    if (!WriteUVMap(shot, curFrame, redistort, 1, 1)) {
        MessageBox(hMainWindow, "Couldn't write the redistortion file", "Write UVMap", kExclamationBox);
        return 0;
    }
    RememberName(*this, shot, kAttrUVMapFile, chosen);
    return 1;
}

// ---- Sequences ----

WUVWrImgQTask::WUVWrImgQTask(WrUVMapDriverUIArgs* run, const RString& file, const RString& compression,
                             ImgBuffer* image, double pixelAspect)
    : run(run), file(file), compression(compression), image(image), pixelAspect(pixelAspect) {
    // The task holds its own reference from construction to destruction. RunOutput does not
    // release the map itself, so deleting a refused task is also what gives up its image.
    image->OptAddRef();
}

WUVWrImgQTask::~WUVWrImgQTask() { image->OptRelease(); }

void WUVWrImgQTask::Run(int) {
    if (WriteStillImage(file, image, compression, pixelAspect)) {
        // Write tasks and the worker can update the run at the same time, so the shared counters
        // change atomically.
        __atomic_add_fetch(&run->written, 1, __ATOMIC_ACQ_REL);
        return;
    }
    __atomic_add_fetch(&run->failed, 1, __ATOMIC_ACQ_REL);
    RString msg;
    msg.SPrintf("Write UVMap: couldn't write %s", static_cast<const char*>(file));
    Report(msg);
}

// Runs through the shot's frames, both ends included. A frame that fails is counted and the loop
// goes on, so one bad frame does not stop the rest.
void WrUVMapDriverUIArgs::RunOutput() {
    CvxI& scene = *app;
    const int first = scene.GetShotStart(shot), last = scene.GetShotEnd(shot);
    for (int f = first; f <= last; f++) {
        // Checked once per frame, before generating. Cancelling stops new maps but does not
        // withdraw writes already queued.
        if (cancel && cancel->load(std::memory_order_acquire)) {
            cancelled = 1;
            break;
        }
        double pixelAspect = 1;
        ImgBuffer* map = isFloat ? scene.GenUVMapFloat(shot, f, direction, alphaMode, clip, &pixelAspect)
                                 : scene.GenUVMap16(shot, f, direction, alphaMode, &pixelAspect);
        if (!map) {
            __atomic_add_fetch(&failed, 1, __ATOMIC_ACQ_REL);
        } else {
            WUVWrImgQTask* task = new WUVWrImgQTask(this, fileName, compression, map, pixelAspect);
            // Once accepted, the task is no longer touched here; a refused one is deleted and its
            // frame counted as failed.
            if (queue->Request(task)) {
                generated++;
            } else {
                delete task;
                __atomic_add_fetch(&failed, 1, __ATOMIC_ACQ_REL);
            }
        }
        // Advances after failed frames too, so file numbers stay in step with frames: if the third
        // frame fails, the fourth still gets the fourth name.
        IncrementHFileName(fileName);
        // A single-frame shot is complete at its frame (no division by zero).
        if (percent) percent->store(ProgressPercent(f, first, last), std::memory_order_release);
    }
}

// Runs as the record's worker callback. The record must really be a WrUVMapDriverUIArgs, since the
// cast is unchecked.
void WriteUVMapSeqWorker(CvxProgressive* record) {
    WrUVMapDriverUIArgs* run = static_cast<WrUVMapDriverUIArgs*>(record);
    run->RunOutput();
    EndProgressive(record, run->cancelled ? 0 : 1);
}

// Returns 1 when all frames were written, 0 when the run was cancelled and -1 on failure.
int CvxI::WriteUVMapSeq(HWND window, ShInt shot, const char* path, const char* compression, int direction,
                        int isFloat, int alphaMode, int clip) {
    if (!path || !*path) return 0;
    WrUVMapDriverUIArgs run;
    run.app = this;
    run.parent = window;
    run.title = "Writing UVMaps";
    run.worker = WriteUVMapSeqWorker;
    run.percent = &run.percentValue;
    run.cancel = &run.cancelValue;
    run.shot = shot;
    run.fileName = path;
    run.compression = compression && *compression ? compression : "none";
    run.direction = direction;
    run.isFloat = isFloat;
    run.alphaMode = alphaMode;
    run.clip = clip;
    int result;
    {
        // Declared after run and in an inner scope, so the queue is gone while the counters still
        // exist. Reading failed before this scope ends could miss writes still under way.
        QueueServer queue(4, 4);
        run.queue = &queue;
        result = ShowProgressive(&run);
        // Leaving the scope waits for every queued write.
    }
    // A finished run whose writes failed is no success; a cancel is told apart.
    if (result == 1 && __atomic_load_n(&run.failed, __ATOMIC_ACQUIRE) > 0) return -1;
    return result == 1 ? 1 : (run.cancelled ? 0 : -1);
}

int CvxI::WriteUVMapSeqDriver(HWND window, int direction) {
    const ShInt shot = activeShot;
    // Each direction remembers its own file name, apart from the one used for single frames.
    const int attr = direction ? kAttrUVMapRedistortSeq : kAttrUVMapUndistortSeq;
    RString stored;
    GetRS(stored, kClassShot, shot, attr);
    char name[4096];
    std::snprintf(name, sizeof name, "%s", static_cast<const char*>(stored));
    if (!MyOpenFile(1, name, int(sizeof name), kMapFilter, "Select UVMap Sequence's FIRST FRAME File Name", window,
                    -1))
        return 0;
    RString ext;
    ext.ExtensionOf(name, 0);
    // The chosen name's extension settles format, compression and clipping for the whole sequence.
    const UVMapFormat f = UVMapFormatFor(ext, 1);
    const int result = WriteUVMapSeq(window, shot, name, f.compression, direction, f.IsFloat(), f.AlphaMode(), f.clip);
    if (result == 0) return 0;  // cancelled: nothing failed, nothing to report
    if (result < 0) {
        MessageBox(window, "Couldn't write the undistortion file", "Write UVMap", kExclamationBox);
        return 0;
    }
    // Reached only after full success, so a cancelled or failed run leaves the stored name as it
    // was.
    RememberName(*this, shot, attr, name);
    return 1;
}
