#pragma once
// The image-window recorder: small windows of the frame around the keys of
// the user's supervised trackers, packed into one recording file per scene
// ("ZandoANN" files), the unpacker that turns a recording back into bitmaps,
// and the consent flow and background uploader that send recordings to the
// upload server once the user has agreed.
//
// Recording file, little-endian: a 64-byte header (magic "ZandoANN", scene
// id, writer id, tracker count, window count, zero tail), then per window a
// 64-byte ANNWindow record followed by its rows of B, G, R bytes padded to
// the record's bytes per row.

#include <cstdint>
#include <cstdio>

#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/platform/window_types.h"
#include "engine/scene/handles.h"

class CvxI;
class ImgBuffer;

// One window record, in memory exactly as in the file.
struct ANNWindow {
    int32_t tracker;
    int32_t frame;
    int32_t left;  // in the full image
    int32_t top;
    int32_t columns;  // stored
    int32_t rows;
    int32_t step;      // stored pixels are every step-th of every step-th row
    int32_t rowBytes;  // (3 * columns + 3) & ~3
    float x;           // tracker position in full-image pixels from left, top
    float y;
    float halfWidth;  // tracker half size in pixels
    float halfHeight;
    uint8_t zero[16];
};
static_assert(sizeof(ANNWindow) == 64, "window records are 64 bytes in the file");

constexpr int kANNHeaderBytes = 64;
constexpr long kANNBudget = 4194304;  // a recording file stays within 4 MiB
constexpr int kANNMaxStored = 128;    // stored columns and rows of a window, at most
constexpr int kANNCullStored = 96;    // the same after lowering the resolution

inline int32_t ANNRowBytes(int32_t columns) { return (3 * columns + 3) & ~3; }

// The recorded windows of one tracker, in increasing frame order.
class ANNTracker {
public:
    ANNTracker(ShInt shot, TkInt tracker) : tracker(tracker), shot(shot) {}

    long EstSize() const;
    // Thins the windows to about fraction of them; carry takes the parts of a
    // window over from one tracker to the next.
    void CullKeys(double fraction, double& carry);
    // At most 96 stored columns and rows per window.
    void CullRez();
    // counts[f] grows by one for each window at frame f inside the table.
    void AccumulateNeeded(ShInt shot, Tab<int>& counts) const;
    // Writes the window at frame (record and rows) from image: 2 written,
    // 1 no window at frame, 0 a failed write or an image that no longer holds
    // the window.
    int StoreImage(ShInt shot, int frame, ImgBuffer* image, FILE* file) const;

    TkInt tracker;
    ShInt shot;
    Tab<ANNWindow> windows;
};

class ANNRecorder {
public:
    explicit ANNRecorder(CvxI* engine);
    ~ANNRecorder();
    ANNRecorder(const ANNRecorder&) = delete;
    ANNRecorder& operator=(const ANNRecorder&) = delete;

    // Records every shot with square pixels. With save set: culls, writes
    // the recording into the folder (created when missing), replaces folder
    // by the file's path and returns 1, -1 when writing failed (no partial
    // file is left), 0 when nothing was recorded. With save 0: 1 when the
    // user has done enough supervised tracking, else 0; nothing is kept.
    int Driver(RString& folder, int save);
    // The consent question and, once agreed, recording and upload.
    void Overall();

    // The steps, exposed for the tests.
    void Examine(ShInt shot);
    void FindThreshold();
    void FindTrackers();
    long EstimatedSize() const;
    long Cull();
    int Save(const char* path);
    int NTrackers() const { return trackers.Count(); }
    const ANNTracker* Tracker(int i) const { return trackers[i]; }
    double Threshold() const { return threshold; }

private:
    void AccumulateNeeded();
    int OutputFrames();
    void BuildWindows(ANNTracker& into);
    void DropTrackers();
    int WindowCount() const;

    CvxI* app;
    int nShots = 0;
    Tab<ANNTracker*> trackers;
    ShInt shot = -1;
    int width = 0, height = 0;
    Tab<char> cached;
    Tab<int> needed;
    double threshold = 0;
    double carry = 0;
    FILE* file = nullptr;
};

// Unpacks a recording into "img%04d_%04d.bmp" files (tracker, frame) in the
// folder named by the path without its extension. 1 when every window was
// written, -1 at the first bad header, bad record, short read or failed write.
int ANNExplode(const char* path);

// The upload server's address: "https://host[:port]" is used as given; a
// plain "http://" address (or one without a scheme) is accepted only for a
// loopback host. The path "cgi-bin/uploadann2.php" is added to it.
// caFile, when given, is a certificate bundle to trust instead of the
// system's (a private server's own certificate). Null or empty address: the default.
constexpr const char* kANNUploadServerDefault = "https://upload.corvex.example";
void SetANNUploadServer(const char* address, const char* caFile = nullptr);
RString GetANNUploadServer();
// The server's host name, as the consent question shows it.
RString ANNUploadServerName();

// 1 when the user agreed to the upload (preference 360) and did not decline
// it (361).
int ANNUploadConsented();
// Starts the background upload of the recordings in folder: 0 without
// consent, while an upload runs, or when the folder does not exist; else 1.
// immediate: no start delay and no minimum file age.
int StartANNUpload(const char* folder, int immediate);
// 1 while an upload thread runs.
int ANNUploadRunning();
// What the last finished upload thread did, for the log and the tests.
struct ANNUploadCounts {
    int sent = 0;     // files the server confirmed (and that were deleted)
    int refused = 0;  // files sent or tried whose answer did not match; kept
};
ANNUploadCounts LastANNUploadCounts();

// The upload's multipart body of one file's bytes (file plus its CRC-32).
RString ANNUploadBody(const char* fileName, const uint8_t* bytes, int64_t length, uint32_t crc);
// 1 when the server's answer confirms bytes encoded bytes with this CRC-32.
int ANNUploadConfirmed(const char* answer, int64_t encoded, uint32_t crc);

// Seconds a non-immediate upload waits before it starts (30); tests shorten it.
extern int ann_upload_start_delay;
// The consent question's message box; tests replace it.
extern int (*ann_message_box)(HWND w, const char* text, const char* caption, UINT style);
