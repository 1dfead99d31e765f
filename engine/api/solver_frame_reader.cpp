/*
 * Supplies the engine with frames by asking the host's callback to fill them. GetImage makes a
 * frame buffer, describes it in a request, and lets the host write either straight into the buffer
 * or into a staging block that is then copied over. A lock and a condition variable limit how many
 * host calls run at once. A frame that cannot be delivered comes back as null.
 */
#include "engine/api/solver_frame_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "engine/images/bmp_files.h"
#include "engine/images/checked_size.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/movie_output.h"
#include "engine/platform/loggia.h"
#include "engine/platform/parallel_server.h"

namespace CorvexLib {

namespace {

void LogRefused(int frame, const char* why, const VideoProperties& video) {
    if (!loggia) return;
    char msg[400];
    // A long reason, such as the text of a host exception, is cut to fit the buffer.
    std::snprintf(msg, sizeof msg, "Host frame %d refused: %s (clip %d x %d)", frame, why, video.width,
                  video.height);
    loggia->ReportLogged(msg);
}

}  // namespace

bool hostFrameLayout(const VideoProperties& video, HostFrameLayout& out) {
    if (video.width <= 0 || video.height <= 0) return false;
    const int stride = checked_size::PaddedStride(video.width, video.height, 3, 1);
    // A negative stride means no block can hold this size, so the products below are formed only
    // for a size that has passed.
    if (stride < 0) return false;
    out.width = video.width;
    out.height = video.height;
    // The fourth channel never enters the pixel block, whose rows are sized for three. Alpha has a
    // plane of its own with one byte per pixel.
    out.channels = video.hasAlpha == 1 ? 4 : 3;
    out.rowBytes = size_t(stride);
    out.pixelBytes = size_t(stride) * size_t(video.height);
    out.alphaBytes = out.channels == 4 ? size_t(video.width) * size_t(video.height) : 0;
    return true;
}

// Checks everything before the first row is written, so a refusal leaves the image as it was.
bool copyHostPixels(const HostFrameLayout& layout, const uint8_t* block, size_t blockBytes,
                    ImgBuffer* image) {
    if (!block || !image || layout.width <= 0 || layout.height <= 0) return false;
    if (image->Wid() != layout.width || image->Hei() != layout.height) return false;
    // The row must hold three bytes per pixel, and the block all the rows, or the copy below would
    // read past its end.
    if (layout.rowBytes < size_t(layout.width) * 3 || blockBytes < layout.rowBytes * size_t(layout.height))
        return false;
    // Block rows run bottom up, as the 8-bit frames keep them.
    for (int k = 0; k < layout.height; k++)
        image->SetPix(0, layout.height - 1 - k, layout.width,
                      const_cast<unsigned char*>(block + size_t(k) * layout.rowBytes));
    return true;
}

}  // namespace CorvexLib

// The call limit is one unless parallel reads are on; then it follows the number of worker
// threads. It is held to at least one, since a limit of zero would leave each caller in GetImage
// waiting forever.
SolverFrameReader::SolverFrameReader(CorvexLib::FrameCallback callback,
                                     const CorvexLib::VideoProperties& video, bool dumpFrameImages,
                                     bool parallelReads)
    : frameCallback(std::move(callback)),
      video(video),
      dumpFrameImages(dumpFrameImages),
      parallelReads(parallelReads),
      callLimit(parallelReads
                    ? std::max(1, task_server ? task_server->Threads() : ParallelServer::numThreads())
                    : 1) {}

// The largest number of host calls that have overlapped so far. It takes the lock because frame
// threads update the value.
int SolverFrameReader::mostCallsAtOnce() const {
    std::lock_guard<std::mutex> hold(callLock);
    return callsMost;
}

// May run on several threads at once. Once the image exists, each failing path releases it before
// returning null.
ImgBuffer* SolverFrameReader::GetImage(int frame, ReaderControl& control) {
    const int channels = video.hasAlpha == 0 ? 3 : video.hasAlpha == 1 ? 4 : 0;
    const int native = video.pixelType == 1 ? kDepth16 : video.pixelType == 2 ? kDepthFloat : kDepth8;
    CorvexLib::HostFrameLayout layout;
    if (!CorvexLib::hostFrameLayout(video, layout)) {
        CorvexLib::LogRefused(frame, "no pixel block holds the clip's size", video);
        return nullptr;
    }
    ImgBuffer* image = FrameOrNull(MakeRequestedBuffer(video.width, video.height, control.depthCode, native));
    if (!image) {
        CorvexLib::LogRefused(frame, "no frame of that size could be made", video);
        return nullptr;
    }
    // A clip without alpha gets -1. For one with alpha, the mode says whether this read wants it.
    image->SetAlphaMode(channels == 4 ? (control.alphaWanted ? 1 : 0) : -1);

    CorvexLib::FillVideoFrameRequest request;
    request.alpha = image->HasAlpha() == 1 ? image->GetAlphaData() : nullptr;
    // The image claims an alpha plane but has no memory for it, so the host would have nowhere to
    // write.
    if (image->HasAlpha() == 1 && !request.alpha) {
        image->OptRelease();
        CorvexLib::LogRefused(frame, "no room for its alpha plane", video);
        return nullptr;
    }
    request.wantAlpha = control.alphaWanted != 0;
    const int d = control.depthCode;
    // Codes 0 and 1 pass through, 3 becomes 2, and any other code falls back to 0.
    request.depth = d == 0 ? 0 : d == 1 ? 1 : d == 3 ? 2 : 0;
    request.exposure = control.exposure;
    request.width = layout.width;
    request.height = layout.height;
    request.rowBytes = layout.rowBytes;

    // The host fills the frame's own block only when it has exactly the
    // layout the clip describes; any other frame is filled through staging.
    std::vector<uint8_t> staging;
    BAFFmt fmt{};
    void* block = nullptr;
    const bool direct = image->GetDIBBits() && image->BAFFInfo(&fmt, &block, nullptr) && block &&
                        fmt.depthCode == kDepth8 && fmt.width == layout.width &&
                        fmt.height == layout.height && size_t(fmt.rowBytes) == layout.rowBytes;
    if (direct) {
        request.pixels = static_cast<uint8_t*>(block);
    } else {
        try {
            // Filled with zeros so that rows the host leaves unwritten come out with a defined
            // value.
            staging.assign(layout.pixelBytes, 0);
        } catch (const std::bad_alloc&) {
            image->OptRelease();
            CorvexLib::LogRefused(frame, "no room to stage its pixels", video);
            return nullptr;
        }
        request.pixels = staging.data();
    }

    // Without a callback the frame goes on as it was made.
    if (frameCallback) {
        // Called on the engine's frame threads: what the host throws fails
        // this frame only.
        bool filled = false;
        {
            std::unique_lock<std::mutex> hold(callLock);
            // Waits for a free slot. The count is raised under the same lock, so two threads
            // cannot both take the last one.
            callFree.wait(hold, [this] { return callsNow < callLimit; });
            callsMost = std::max(callsMost, ++callsNow);
        }
        {
            // Leaves the host's callback however it ends.
            struct Leave {
                SolverFrameReader& r;
                ~Leave() {
                    {
                        // This inner block ends the lock before the notify, so the woken thread
                        // does not run straight into a held lock. One wake-up is enough, as one
                        // slot came free.
                        std::lock_guard<std::mutex> hold(r.callLock);
                        --r.callsNow;
                    }
                    r.callFree.notify_one();
                }
            } leave{*this};
            try {
                // The lock is not held here, so host calls can overlap up to the limit.
                filled = frameCallback(frame, request);
            } catch (const std::exception& e) {
                CorvexLib::LogRefused(
                    frame, (std::string("the host's frame callback threw: ") + e.what()).c_str(), video);
            } catch (...) {
                CorvexLib::LogRefused(frame, "the host's frame callback threw", video);
            }
        }
        // The host returned false or threw. Only a throw has been logged by now.
        if (!filled) {
            image->OptRelease();
            return nullptr;
        }
        // A direct fill already sits in the frame; staged pixels still have to be copied in.
        if (!direct && !CorvexLib::copyHostPixels(layout, staging.data(), staging.size(), image)) {
            image->OptRelease();
            CorvexLib::LogRefused(frame, "its pixels do not fit the frame", video);
            return nullptr;
        }
    }

    // The dump is a side output: if the writer cannot be made or the write fails, the frame is
    // still returned.
    if (dumpFrameImages) {
        char name[64];
        std::snprintf(name, sizeof name, "solver_image_%d.bmp", frame);
        BMPMovieOutput* writer = NewBMPOutputer();
        if (writer) {
            OutputMovieSpec spec;
            spec.fileName = "something";
            spec.imageWidth = video.width;
            spec.imageHeight = video.height;
            if (writer->Open(&spec) && writer->ImageOut(name, image)) std::printf("Wrote %s\n", name);
            delete writer;
        }
    }
    return image;
}
