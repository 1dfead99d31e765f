#pragma once
// FrameCompany: the frame fetcher of one shot, a queue of prepared frames
// filled by worker threads.
//
// LATER: the fetch pipeline (worker threads reading and preparing frames
// ahead of the player, the frame queue under its RAM budget) belongs to the
// frame caches. Until it is built the queue stays empty: no frame is ever
// delivered or cached, and the queue's image size is the empty queue's 4 x 4.

#include <cstdint>

#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/platform/threads.h"

class ImgBuffer;
class Reader;

class FrameCompany {
public:
    // Serves frames 0 .. length - 1 of reader (borrowed; the shot cache owns it).
    FrameCompany(Reader* reader, int length, const RString& imageName);
    ~FrameCompany();
    FrameCompany(const FrameCompany&) = delete;
    FrameCompany& operator=(const FrameCompany&) = delete;

    // The prepared image of an image frame, one reference for the caller; null
    // when none can be delivered.
    ImgBuffer* Fetch(int frame, int parallel);

    // Per-frame cached flags (one per frame of the range); the number cached.
    int GetCached(Tab<char>& flags);
    // Drops every queued frame.
    void Flush();
    void SetKeepLatest(int keep);
    int KeepLatest() const { return keepLatest_; }
    // Size of the last image in the queue; 4 x 4 when it holds none.
    int GetWidth();
    int GetHeight();
    void GetDim(int& width, int& height);

    int IsCached(int frame);
    void Prefetch(int frame);
    void ReadAhead(int frame);
    void Forget(int frame);
    int Validate(int frame);
    void CeaseFire();
    void FlushPrefetch();
    int QueueHasBeenActive();
    int GetFrameLimit() const { return frameLimit_; }
    void SetFrameLimit(int limit) { frameLimit_ = limit; }

    int Length() const { return length_; }

private:
    Reader* reader_;
    int length_;
    RString imageName_;
    int keepLatest_ = 0;
    int frameLimit_ = 0;
    MyCSLock lock_;
};
