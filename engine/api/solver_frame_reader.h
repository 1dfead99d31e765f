#pragma once
// SolverFrameReader: the reader of a host-fed shot. Its frames are not in a
// file: every read asks the host's frame callback to fill the engine's pixel
// block. The mark always verifies and any name counts as its file, so once
// released into its reader cache the shot's later reads find it there again.
//
// The block a host fills is the engine's 8-bit layout whatever depth the shot
// reads at: blue, green, red bytes, rows padded to four bytes, bottom row
// first. For a 16-bit or float read the host fills a staging block of that
// layout, which is widened into the frame; the host never writes into a
// block of another layout than the one its clip's size describes.

#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "engine/api/corvexlib_records.h"
#include "engine/images/reader.h"

class ImgBuffer;

namespace CorvexLib {

// The block the host's callback fills for one frame of a clip.
struct HostFrameLayout {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 3;   // 4: the frame also has an alpha plane
    size_t rowBytes = 0;    // one row of 8-bit blue, green, red, padded to 4 bytes
    size_t pixelBytes = 0;  // rowBytes x height
    size_t alphaBytes = 0;  // width x height with 4 channels, else 0
};

// The layout of the clip's frames; false when its sizes are not positive or
// no pixel block can hold them.
bool hostFrameLayout(const VideoProperties& video, HostFrameLayout& out);

// Widens a filled block (blockBytes long) into image, which must be layout's
// size; false, with image untouched, when the sizes do not match.
bool copyHostPixels(const HostFrameLayout& layout, const uint8_t* block, size_t blockBytes, ImgBuffer* image);

}  // namespace CorvexLib

class SolverFrameReader : public Reader {
public:
    SolverFrameReader() = default;
    SolverFrameReader(CorvexLib::FrameCallback callback, const CorvexLib::VideoProperties& video,
                      bool dumpFrameImages, bool parallelReads);
    ~SolverFrameReader() override = default;

    int SameFile(const RString&) override { return 1; }
    int VerifyMark() override { return 1; }
    void CheckForMetadataFile(const char*) override {}
    int Open(RString&) override { return 1; }
    int Wid() override { return video.width; }
    int Hei() override { return video.height; }
    // No rate: the shot opening takes the default frame rate.
    double Rate() override { return 0.0; }
    // The picture's aspect: the frame's size widened by the clip's pixel
    // aspect (the host guard lets only a positive finite one in).
    double Aspect() override {
        const double p = video.pixelAspect > 0 && std::isfinite(video.pixelAspect) ? video.pixelAspect : 1.0;
        return double(video.width) * p / double(video.height);
    }
    int Len() override { return video.frameCount; }
    int Type() override { return kReaderTypeHostFed; }
    int Threadable() override { return parallelReads ? 1 : 0; }
    int Repair(HWND, RString&) override { return 0; }
    // A new frame filled by the host, or null when the host failed it or
    // the clip's size cannot be read (logged).
    ImgBuffer* GetImage(int frame, ReaderControl& control) override;
    char* ImageName(int) override { return nullptr; }
    int SuggStart() override { return 0; }

    CorvexLib::FrameCallback frameCallback;
    CorvexLib::VideoProperties video;
    bool dumpFrameImages = false;
    bool parallelReads = true;
    // Most host calls at once, whichever threads make them (the shot's frame
    // threads, the run's own): the engine pool's thread count, 1 without
    // parallel reads. What the host interface promises its hosts.
    int callLimit = 1;
    // Most calls that were ever in the host's callback at once.
    int mostCallsAtOnce() const;

private:
    mutable std::mutex callLock;
    std::condition_variable callFree;
    int callsNow = 0;
    int callsMost = 0;
};
