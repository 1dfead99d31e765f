#include "engine/trackers/ann_recorder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/still_images.h"
#include "engine/platform/files.h"
#include "engine/platform/loggia.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"

namespace {

constexpr char kMagic[8] = {'Z', 'a', 'n', 'd', 'o', 'A', 'N', 'N'};
// Nine tenths of the budget: thinning aims below it so that one pass suffices.
constexpr double kThinTarget = 3774873.6;
// No recorder makes a larger step (a 128-column window of a 500,000-pixel
// wide frame); a record beyond it is not one of ours.
constexpr int32_t kMaxStep = 4096;

void Report(const char* msg) {
    if (loggia) loggia->ReportLogged(msg);
}

long Nearest(double v) { return static_cast<long>(std::floor(v + 0.5)); }

void PutLE(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t GetLE(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; i++) v |= uint64_t(p[i]) << (8 * i);
    return v;
}

int32_t GetI32(const uint8_t* p) { return static_cast<int32_t>(static_cast<uint32_t>(GetLE(p, 4))); }

// The record in its little-endian file form (the in-memory form on this host).
void RecordBytes(const ANNWindow& w, uint8_t* out) {
    std::memcpy(out, &w, sizeof w);
}

ANNWindow ParseRecord(const uint8_t* p) {
    ANNWindow w;
    std::memcpy(&w, p, sizeof w);
    w.tracker = GetI32(p);
    w.frame = GetI32(p + 4);
    w.left = GetI32(p + 8);
    w.top = GetI32(p + 12);
    w.columns = GetI32(p + 16);
    w.rows = GetI32(p + 20);
    w.step = GetI32(p + 24);
    w.rowBytes = GetI32(p + 28);
    return w;
}

}  // namespace

// ---- ANNTracker ----

long ANNTracker::EstSize() const {
    long n = 0;
    for (const ANNWindow& w : windows) n += kANNHeaderBytes + long(w.rows) * w.rowBytes;
    return n;
}

void ANNTracker::CullKeys(double fraction, double& carry) {
    const int n = windows.Count();
    if (n <= 4) return;
    const double nf = n * fraction;
    int keep;
    if (nf < 4) {
        keep = 4;
        if (carry >= 1) {
            carry -= 1;
            keep = 5;
        }
    } else {
        keep = static_cast<int>(std::floor(nf));
        carry += nf - keep;
        if (carry >= 1) {
            carry -= 1;
            keep++;
        }
    }
    if (keep >= n) return;
    Tab<ANNWindow> kept;
    kept.Append(windows[0]);
    const double d = double(keep - 1) / double(n - 1);
    double acc = d;
    for (int i = 1; i < n - 1; i++, acc += d) {
        if (acc >= 1) {
            kept.Append(windows[i]);
            acc -= 1;
        }
    }
    kept.Append(windows[n - 1]);
    windows = std::move(kept);
}

void ANNTracker::CullRez() {
    for (ANNWindow& w : windows) {
        if (w.columns <= kANNCullStored && w.rows <= kANNCullStored) continue;
        const int32_t s = w.step;
        int32_t t = s + 1;
        while (w.columns * s / t > kANNCullStored || w.rows * s / t > kANNCullStored) t++;
        w.columns = w.columns * s / t;
        w.rows = w.rows * s / t;
        w.step = t;
        w.rowBytes = ANNRowBytes(w.columns);
    }
}

void ANNTracker::AccumulateNeeded(ShInt s, Tab<int>& counts) const {
    if (s != shot) return;
    for (const ANNWindow& w : windows)
        if (w.frame >= 0 && w.frame < counts.Count()) counts[w.frame]++;
}

int ANNTracker::StoreImage(ShInt s, int frame, ImgBuffer* image, FILE* out) const {
    if (s != shot || windows.Count() == 0) return 1;
    int lo = 0, hi = windows.Count() - 1;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (windows[mid].frame < frame)
            lo = mid + 1;
        else
            hi = mid;
    }
    const ANNWindow& w = windows[lo];
    if (w.frame != frame) return 1;
    // The image is the one cached now: it must still hold every stored pixel.
    const long lastX = w.left + long(w.step) * (w.columns - 1);
    const long lastY = w.top + long(w.step) * (w.rows - 1);
    if (!image || w.left < 0 || w.top < 0 || lastX >= image->Wid() || lastY >= image->Hei()) return 0;
    uint8_t record[kANNHeaderBytes];
    RecordBytes(w, record);
    if (fwrite(record, 1, sizeof record, out) != sizeof record) return 0;
    std::vector<uint8_t> fetched(size_t(3) * size_t(lastX - w.left + 1));
    std::vector<uint8_t> row(size_t(w.rowBytes), 0);
    for (int r = 0; r < w.rows; r++) {
        const int y = w.top + r * w.step;
        if (w.step == 1) {
            image->GetPix(w.left, y, w.columns, row.data());
        } else {
            image->GetPix(w.left, y, int(lastX - w.left + 1), fetched.data());
            for (int c = 0; c < w.columns; c++)
                std::memcpy(&row[size_t(3) * c], &fetched[size_t(3) * c * w.step], 3);
        }
        if (fwrite(row.data(), 1, row.size(), out) != row.size()) return 0;
    }
    return 2;
}

// ---- ANNRecorder ----

ANNRecorder::ANNRecorder(CvxI* engine) : app(engine) { nShots = app ? app->NShot() : 0; }

ANNRecorder::~ANNRecorder() {
    DropTrackers();
    if (file) fclose(file);
}

void ANNRecorder::DropTrackers() {
    for (ANNTracker* t : trackers) delete t;
    trackers.Free();
}

int ANNRecorder::WindowCount() const {
    int n = 0;
    for (const ANNTracker* t : trackers) n += t->windows.Count();
    return n;
}

void ANNRecorder::Examine(ShInt s) {
    shot = s;
    app->GetDim(s, width, height);
    cached.ZeroCount();
    app->GetShotCached(s, cached);
    threshold = 0;
}

void ANNRecorder::FindThreshold() {
    std::vector<double> errors;
    const int n = app->TNTracker();
    for (TkInt t = 0; t < n; t++)
        if (app->GetTrackerShot(t) == shot) errors.push_back(app->GetTrackerError(t));
    std::sort(errors.begin(), errors.end());
    threshold = 0;
    if (errors.size() >= 10) {
        size_t at = size_t(Nearest(0.75 * double(errors.size())));
        threshold = errors[std::min(at, errors.size() - 1)];
    }
}

void ANNRecorder::BuildWindows(ANNTracker& into) {
    const TkInt t = into.tracker;
    const int nKeys = app->NTrackerKey(t);
    const double W = width, H = height;
    for (int i = 0; i < nKeys; i++) {
        const int frame = app->GetTrackerKeyFrame(t, i);
        if (frame < 0 || frame >= cached.Count() || !cached[frame]) continue;
        if (app->GetTrackerOffsetActive(t, frame)) continue;
        PoinT uv;
        double fom = 0;
        if (!(app->GetTrackerHistory(t, frame, uv, fom, 1) & TrackValid)) continue;
        const PoinT size = app->GetTrackerSizeUV(t, frame);
        const PoinT search = app->GetTrackerSearch(t, frame);
        const double eu = size.x + search.x, ev = size.y + search.y;
        if (uv.x - eu < -1 || uv.x + eu > 1 || uv.y - ev < -1 || uv.y + ev > 1) continue;
        long left = Nearest((uv.x - eu + 1) * W / 2 - 0.5);
        long columns = Nearest((uv.x + eu + 1) * W / 2 - 0.5) - left + 1;
        long top = Nearest((uv.y - ev + 1) * H / 2 - 0.5);
        long rows = Nearest((uv.y + ev + 1) * H / 2 - 0.5) - top + 1;
        if (columns <= 0 || rows <= 0) continue;
        long step = 1;
        while (columns / step > kANNMaxStored || rows / step > kANNMaxStored) step++;
        columns /= step;
        rows /= step;
        left += (step - 1) / 2;
        top += (step - 1) / 2;
        if (columns <= 0 || rows <= 0) continue;
        if (left < 0 || top < 0 || left + columns >= width || top + rows >= height) continue;
        // With a step the stored pixels reach further than the column count:
        // the last one must lie inside the frame too.
        if (left + step * (columns - 1) >= width || top + step * (rows - 1) >= height) continue;
        ANNWindow w{};
        w.tracker = t;
        w.frame = frame;
        w.left = int32_t(left);
        w.top = int32_t(top);
        w.columns = int32_t(columns);
        w.rows = int32_t(rows);
        w.step = int32_t(step);
        w.rowBytes = ANNRowBytes(w.columns);
        w.x = float((uv.x + 1) * W / 2 - 0.5 - left);
        w.y = float((uv.y + 1) * H / 2 - 0.5 - top);
        w.halfWidth = float(size.x * W / 2);
        w.halfHeight = float(size.y * H / 2);
        into.windows.Append(w);
    }
}

void ANNRecorder::FindTrackers() {
    const int n = app->TNTracker();
    for (TkInt t = 0; t < n; t++) {
        if (!app->TrackerIsGolden(t) || app->GetTrackerShot(t) != shot) continue;
        if (app->GetTrackerType(t) != kTrackerPattern) continue;
        if (threshold != 0 && (!app->GetTrackerIsSolved(t) || app->GetTrackerError(t) > threshold)) continue;
        auto* rec = new ANNTracker(shot, t);
        BuildWindows(*rec);
        if (rec->windows.Count() > 3)
            trackers.Append(rec);
        else
            delete rec;
    }
}

long ANNRecorder::EstimatedSize() const {
    long n = kANNHeaderBytes;
    for (const ANNTracker* t : trackers) n += t->EstSize();
    return n;
}

long ANNRecorder::Cull() {
    long estimate = EstimatedSize();
    if (estimate <= kANNBudget) return estimate;
    carry = 0;
    const double fraction = kThinTarget / double(estimate);
    for (ANNTracker* t : trackers) t->CullKeys(fraction, carry);
    estimate = EstimatedSize();
    if (estimate <= kANNBudget) return estimate;
    for (ANNTracker* t : trackers) t->CullRez();
    estimate = EstimatedSize();
    if (estimate <= kANNBudget) return estimate;
    const double share = double(kANNBudget) / double(estimate);
    Tab<ANNTracker*> kept;
    for (ANNTracker* t : trackers) {
        carry += share;
        if (carry >= 1) {
            carry -= 1;
            kept.Append(t);
        } else {
            delete t;
        }
    }
    trackers = std::move(kept);
    return EstimatedSize();
}

void ANNRecorder::AccumulateNeeded() {
    needed.SetCount(cached.Count());
    for (int& n : needed) n = 0;
    for (const ANNTracker* t : trackers) t->AccumulateNeeded(shot, needed);
}

int ANNRecorder::OutputFrames() {
    int written = 0;
    for (int f = 0; f < cached.Count(); f++) {
        if (!cached[f] || needed[f] == 0) continue;
        ImgBuffer* image = app->BorrowImage(shot, f, 0);
        if (!image) return -1;
        int ok = 1;
        for (const ANNTracker* t : trackers) {
            if (t->shot != shot) continue;
            const int stored = t->StoreImage(shot, f, image, file);
            if (stored == 0) {
                ok = 0;
                break;
            }
            if (stored == 2) written++;
        }
        image->OptRelease();
        if (!ok) return -1;
    }
    return written;
}

int ANNRecorder::Save(const char* path) {
    if (file) fclose(file);
    file = fopen(path, "wb");
    if (!file) {
        RString msg;
        msg.SPrintf("Cannot write the image-window recording %s.", path);
        Report(msg);
        return -1;
    }
    const int total = WindowCount();
    uint8_t header[kANNHeaderBytes] = {0};
    std::memcpy(header, kMagic, sizeof kMagic);
    PutLE(header + 8, uint64_t(app->GetSceneID()), 8);
    PutLE(header + 16, uint64_t(app->GetSceneWriterID()), 8);
    PutLE(header + 24, uint32_t(trackers.Count()), 4);
    PutLE(header + 28, uint32_t(total), 4);
    int ok = fwrite(header, 1, sizeof header, file) == sizeof header;
    int written = 0;
    for (ShInt s = 0; ok && s < nShots; s++) {
        shot = s;
        cached.ZeroCount();
        app->GetShotCached(s, cached);
        AccumulateNeeded();
        const int n = OutputFrames();
        if (n < 0)
            ok = 0;
        else
            written += n;
    }
    // A window whose frame left the cache since recording was not written:
    // the header would promise more than the file holds.
    if (ok && written != total) ok = 0;
    if (fclose(file) != 0) ok = 0;
    file = nullptr;
    if (!ok) {
        remove(path);
        RString msg;
        msg.SPrintf("The image-window recording %s could not be written whole and was removed.", path);
        Report(msg);
        return -1;
    }
    return 1;
}

int ANNRecorder::Driver(RString& folder, int save) {
    DropTrackers();
    for (ShInt s = 0; s < nShots; s++) {
        if (std::fabs(app->GetShotPixAspect(s) - 1) >= 0.01) continue;
        Examine(s);
        FindThreshold();
        FindTrackers();
    }
    if (!save) {
        const int n = trackers.Count();
        const int answer = n >= 10 && 6L * n < long(WindowCount()) ? 1 : 0;
        DropTrackers();
        return answer;
    }
    if (trackers.Count() == 0) return 0;
    Cull();
    if (trackers.Count() == 0) return 0;
    if (GetFileAttributes(folder) == INVALID_FILE_ATTRIBUTES) CreateDirectory(folder, nullptr);
    RString path;
    path.SPrintf("%s/ann%llx.ann", static_cast<const char*>(folder),
                 static_cast<unsigned long long>(app->GetSceneID()));
    folder = path;
    return Save(path);
}

// ---- Unpacking ----

int ANNExplode(const char* path) {
    if (!path || !*path) return -1;
    FILE* in = fopen(path, "rb");
    if (!in) return -1;
    uint8_t header[kANNHeaderBytes];
    if (fread(header, 1, sizeof header, in) != sizeof header || std::memcmp(header, kMagic, 8) != 0) {
        fclose(in);
        RString msg;
        msg.SPrintf("%s is not an image-window recording.", path);
        Report(msg);
        return -1;
    }
    const int32_t count = GetI32(header + 28);
    if (count < 0) {
        fclose(in);
        RString msg;
        msg.SPrintf("Image-window recording %s: bad window count %d.", path, count);
        Report(msg);
        return -1;
    }
    // The folder is the path without its extension (a name without one gets "_img").
    std::string folder = path;
    const size_t slash = folder.find_last_of('/');
    const size_t dot = folder.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
        folder.resize(dot);
    else
        folder += "_img";
    if (GetFileAttributes(folder.c_str()) == INVALID_FILE_ATTRIBUTES)
        CreateDirectory(folder.c_str(), nullptr);

    std::vector<uint8_t> pixels;
    int result = 1;
    for (int32_t i = 0; i < count; i++) {
        uint8_t bytes[kANNHeaderBytes];
        if (fread(bytes, 1, sizeof bytes, in) != sizeof bytes) {
            result = -1;
            break;
        }
        const ANNWindow w = ParseRecord(bytes);
        // Sizes beyond any the recorder writes are refused before anything
        // is allocated for them.
        if (w.columns <= 0 || w.rows <= 0 || w.columns > kANNMaxStored || w.rows > kANNMaxStored ||
            w.frame < 0 || w.tracker < 0 || w.step <= 0 || w.step > kMaxStep || w.rowBytes < 3 * w.columns ||
            w.rowBytes > ANNRowBytes(w.columns)) {
            RString msg;
            msg.SPrintf("Image-window recording %s: bad window record %d (tracker %d, frame %d, %d x %d, "
                        "step %d, %d bytes per row).",
                        path, i, w.tracker, w.frame, w.columns, w.rows, w.step, w.rowBytes);
            Report(msg);
            result = -1;
            break;
        }
        pixels.resize(size_t(w.rowBytes) * size_t(w.rows));
        if (fread(pixels.data(), 1, pixels.size(), in) != pixels.size()) {
            result = -1;
            break;
        }
        ImgBuffer* image = MakeGenericImgBuffer(w.columns, w.rows, nullptr, 1);
        if (!image) {
            result = -1;
            break;
        }
        for (int r = 0; r < w.rows; r++) image->SetPix(0, r, w.columns, &pixels[size_t(w.rowBytes) * r]);
        RString out;
        out.SPrintf("%s/img%04d_%04d.bmp", folder.c_str(), w.tracker, w.frame);
        const int ok = WriteStillImage(out, image, nullptr, 1.0);
        image->OptRelease();
        if (ok != 1) {
            result = -1;
            break;
        }
    }
    fclose(in);
    if (result != 1) {
        RString msg;
        msg.SPrintf("Image-window recording %s could not be unpacked whole.", path);
        Report(msg);
    }
    return result;
}
