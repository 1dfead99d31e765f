#pragma once
// Vertex-animation caches: files written by an animation package that hold
// every vertex's position at every frame (PC2, MDD and the 64-bit chunked
// MCX), opened once per file for the meshes that name them, and the one
// manager that keeps them open.
//
// A file is opened and mapped read-only and checked whole before the cache
// takes any count from it: a cache is either usable (counts nonzero, every
// frame's data inside the mapping) or failed (no mapping, counts 0). Frames
// are read from the file, not the mapping: another program may cut or
// replace the file while it is open (re-exporting a cache in place), and a
// read of a mapping past the new end faults. A cache whose file changed so
// is dropped with a log line and opened again at the next request.

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/platform/geometry_kernels.h"
#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/platform/timers.h"
#include "engine/scene/handles.h"

class CvxI;

class VtxCache {
public:
    VtxCache() = default;
    ~VtxCache();
    VtxCache(const VtxCache&) = delete;
    VtxCache& operator=(const VtxCache&) = delete;

    // 1 when the file at name is a usable cache of a known extension.
    int Open(CvxI* app, const RString& name);
    int OpenMMap();
    void CloseMMap();
    void ExaminePC2();
    void ExamineMDD();
    void ExamineMCX();
    // The Alembic reader is not built: such a file never opens.
    void ExamineABC() {}
    void CloseABC() {}

    // In 64 bits: a frame far above a first frame far below would wrap.
    int Handles(int frame) const {
        return frame >= firstFrame && int64_t(frame) - firstFrame < frameCount ? 1 : 0;
    }
    // The positions of count vertices at the cache frame (the nearest stored
    // sample outside the range), vertex k taken from remap[k] (or k), turned
    // by the axis mode (0 as stored, else the file's y axis up the scene's z)
    // and scaled. A source vertex that is negative or past the cache's vertex
    // count gives (0, 0, 0). The name is for an Alembic producer only.
    // 1 when produced; 0 (every output zero) when the cache is unusable or
    // its file changed since it was opened, which drops the cache.
    int Produce(int frame, const RString& name, int count, FVectoR* out, const int* remap,
                const Vector& scale, int axisMode) const;
    int Produce(int frame, const RString& name, int count, Vector* out, const int* remap, const Vector& scale,
                int axisMode) const;
    // The file changed (length, or another file now at its name) or could not
    // be read since the cache was opened.
    bool Dropped() const { return dropped_.load(std::memory_order_relaxed) != 0; }
    // After a failed open of a dropped cache's file: opened again at the next
    // request, not remembered as failed.
    void KeepTrying() { dropped_.store(1); }

    RString fileName;
    int32_t firstFrame = 0;
    int32_t frameCount = 0;            // 0: unusable
    int32_t vertexCount = 0;           // 0: unusable
    Tab<const unsigned char*> frames;  // each sample's first coordinate, inside the mapping
    int32_t bigEndian = 0;
    void* alembic = nullptr;
    const unsigned char* mapping = nullptr;
    long mappingLength = 0;
    int fd = -1;

private:
    // Sample s read whole into the calling thread's buffer; null after
    // dropping the cache.
    const unsigned char* ReadSample(int s) const;
    void Drop(const char* why) const;
    // Raw x, y, z of vertex v of a sample's bytes, as the host reads floats.
    void Raw(const unsigned char* sample, int v, float xyz[3]) const;

    uint64_t device_ = 0, inode_ = 0;  // the file as opened
    mutable std::atomic<int> dropped_{0};
};

// A cursor over the mapped bytes of an MCX file. With padding on, every
// value but a 64-bit one fills 8 bytes.
class MCXParse {
public:
    MCXParse(const unsigned char* data, long length) : data_(data), length_(length) {}
    // Walks the whole file: start and end time, the vertex count, every
    // frame's time and vertex data. 1 when the file is well formed, else 0
    // after one error line in the log.
    int Parse(int& startTime, int& endTime, int& vertexCount, Tab<int>& times,
              Tab<const unsigned char*>& data);

    int InByte();
    int InInt();
    int64_t InInt64();
    int InUShort();
    float InFloat();
    uint32_t FourChar();
    uint64_t EightChar();
    // Up to and including the zero byte, into out; 0 when the data end first.
    int InString(RString& out);
    void Skip(long n);
    int Error(const char* why);

    long Position() const { return pos_; }
    long Length() const { return length_; }

private:
    int64_t Bytes(int n);
    void Pad(int used);

    const unsigned char* data_;
    long length_;
    long pos_ = 0;
    int padding_ = 0;
    int short_ = 0;  // a read ran into the end of the data
};

class VtxCacheManager {
public:
    // No caches; the clean-up stopwatch runs from construction.
    VtxCacheManager() { timer.Start(); }
    ~VtxCacheManager() { Flush(); }
    VtxCacheManager(const VtxCacheManager&) = delete;
    VtxCacheManager& operator=(const VtxCacheManager&) = delete;

    // The open cache of a file, opened on first use; null for an empty name
    // or a file that is not a usable cache. A failed file stays listed (and
    // is not tried again) until a clean-up finds no mesh naming it.
    VtxCache* GetVtxCache(CvxI* app, const RString& fileName);
    // Closes the caches that no mesh of app names.
    void CheckUsed(CvxI* app);
    // Deletes every cache and frees the list.
    void Flush();

    Tab<VtxCache*> caches;
    uTimer timer;  // time since the last clean-up
};

extern VtxCacheManager vtxcachemgr;
