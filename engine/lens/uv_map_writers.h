#pragma once
// The distortion-map file writers: per-file-type pixel formats from the
// preferences, single maps and numbered map sequences written by a queue of
// writer threads behind a progress dialog.

#include <atomic>
#include <cstdint>

#include "engine/images/img_buffer.h"
#include "engine/platform/progress_dialog.h"
#include "engine/platform/queue_server.h"
#include "engine/platform/rstring.h"
#include "engine/scene/handles.h"

// What the preferences say for a map file of this extension (without its
// dot, any case): the format code 0-5, the compression text and the clip
// flag (EXR's comes from "noclipEXR"; the others keep the caller's).
struct UVMapFormat {
    int code = 0;
    RString compression = "none";
    int clip = 1;
    int IsFloat() const { return code > 2 ? 1 : 0; }
    int AlphaMode() const { return code == 2 || code == 5 ? 2 : (code == 1 || code == 4 ? 1 : 0); }
};
UVMapFormat UVMapFormatFor(const char* extension, int clip);

// One sequence run. The percentage and the cancel flag are shared with the
// dialog's thread and are read and written atomically here.
struct WrUVMapDriverUIArgs : CvxProgressive {
    std::atomic<double> percentValue{0};
    std::atomic<int> cancelValue{0};
    QueueServer* queue = nullptr;
    ShInt shot = -1;
    RString fileName;
    RString compression;
    int direction = 0;
    int isFloat = 0;
    int alphaMode = 0;
    int clip = 1;
    // Filled by the run and its queued writes.
    int generated = 0;  // frames queued
    int32_t written = 0;
    int32_t failed = 0;
    int cancelled = 0;

    // Generates and queues every frame of the shot until cancelled.
    void RunOutput();
};

// The worker handed to the progress dialog.
void WriteUVMapSeqWorker(CvxProgressive* record);

// One queued map file; owns one reference to its image.
class WUVWrImgQTask : public QueueTask {
public:
    WUVWrImgQTask(WrUVMapDriverUIArgs* run, const RString& file, const RString& compression, ImgBuffer* image,
                  double pixelAspect);
    ~WUVWrImgQTask() override;
    void Run(int slot) override;

    WrUVMapDriverUIArgs* run;
    RString file;
    RString compression;
    ImgBuffer* image;
    double pixelAspect;
};
