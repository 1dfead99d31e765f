/*
 * Hands test footage to the engine through a host's frame callback and measures the returned solve
 * against known truth. Each factory wraps one kind of footage (a renderer, still files, grey
 * arrays) in a source that makes an image for a frame number. The callback calls that source under
 * a lock, checks the image's size and copies its rows into the host's block. The error functions
 * then align solved camera centres with the true ones, because a solve's origin, orientation and
 * scale are its own.
 */
#include "testsupport/host_frames.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include "engine/api/solver_frame_reader.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/reader.h"
#include "engine/images/still_images.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/solve_check.h"

namespace corvex::shotkit {

// Shared by the object and the callbacks made from it. The lock lets one thread at a time into
// source; served is atomic because it is counted after the lock is released.
struct HostFrames::State {
    Source source;
    std::mutex lock;
    std::atomic<long> served{0};
};

HostFrames::HostFrames(int w, int h, int n, Source source)
    : width(w), height(h), frames(n), state_(std::make_shared<State>()) {
    state_->source = std::move(source);
}

CorvexLib::VideoProperties HostFrames::Video() const {
    CorvexLib::VideoProperties v;
    v.width = width;
    v.height = height;
    v.frameCount = frames;
    return v;
}

long HostFrames::Served() const { return state_->served.load(); }

// The callback holds its own reference to the state and a copy of the video properties, so it
// stays usable after this object is gone. A negative failAt adds no failure, as negative frames
// are refused anyway.
CorvexLib::FrameCallback HostFrames::Callback(int failAt) const {
    const std::shared_ptr<State> state = state_;
    CorvexLib::VideoProperties video = Video();
    return [state, video, failAt](int frame, CorvexLib::FillVideoFrameRequest request) {
        if (frame == failAt || frame < 0 || frame >= video.frameCount || !request.pixels) return false;
        CorvexLib::HostFrameLayout layout;
        if (!CorvexLib::hostFrameLayout(video, layout)) return false;
        ImgBuffer* img = nullptr;
        {
            // Only making the image is serialised; the row copies below can run in parallel.
            std::lock_guard<std::mutex> hold(state->lock);
            img = state->source(frame);
        }
        if (!img) return false;
        // The request's block is laid out for the declared size, so an image of another size is
        // refused and not counted as served.
        const bool fits = img->Wid() == layout.width && img->Hei() == layout.height;
        if (fits) {
            // Block row k is image row height - 1 - k, as the engine reads it back.
            for (int k = 0; k < layout.height; k++)
                img->GetPix(0, layout.height - 1 - k, layout.width,
                            request.pixels + size_t(k) * layout.rowBytes);
        }
        // The source gave one reference to this callback, which drops it whether or not the image
        // fitted.
        img->OptRelease();
        if (fits) state->served++;
        return fits;
    };
}

// Only a pointer to the renderer is kept, so it must outlive the callbacks; the list of black
// frames is copied.
HostFrames FramesOfRenderer(FootageRenderer& renderer, const std::vector<int>& black) {
    FootageRenderer* r = &renderer;
    const int w = renderer.Width(), h = renderer.Height();
    return HostFrames(w, h, renderer.Frames(), [r, black, w, h](int f) -> ImgBuffer* {
        if (std::find(black.begin(), black.end(), f) == black.end()) return r->RenderImage(f);
        ImgBuffer* img = MakeGenericImgBuffer(w, h, nullptr, 1);
        if (!img) return nullptr;
        std::vector<unsigned char> row(size_t(w) * 3, 0);
        for (int y = 0; y < h; y++) img->SetPix(0, y, w, row.data());
        return img;
    });
}

// The first file alone sets the size, 0 x 0 if the list is empty or that file gives no image.
// Files are read again on every request, and one of a different size fails in the callback.
HostFrames FramesOfFiles(const std::vector<std::string>& files) {
    int w = 0, h = 0;
    if (!files.empty()) {
        ReaderControl control;
        control.depthCode = 0;
        if (ImgBuffer* first = GetStillImage(files[0].c_str(), control)) {
            w = first->Wid();
            h = first->Hei();
            first->OptRelease();
        }
    }
    return HostFrames(w, h, int(files.size()), [files](int f) -> ImgBuffer* {
        ReaderControl control;
        control.depthCode = 0;
        return GetStillImage(files[size_t(f)].c_str(), control);
    });
}

// Puts first black frames ahead of the grey ones: with first = 3 and 5 grey frames there are 8 in
// all, and frame 3 shows grey[0].
HostFrames FramesOfGrey(int width, int height, std::vector<std::vector<uint8_t>> grey, int delayMs,
                        int first) {
    // Held through a shared pointer so that copying the source doesn't copy the pixels.
    auto frames = std::make_shared<std::vector<std::vector<uint8_t>>>(std::move(grey));
    const int n = int(frames->size());
    return HostFrames(width, height, first + n, [frames, width, height, delayMs, first](int f) -> ImgBuffer* {
        // This sleep runs under the callback's lock, so delays add up across threads: four
        // simultaneous requests at 10 ms take at least 40 ms.
        if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ImgBuffer* img = MakeGenericImgBuffer(width, height, nullptr, 1);
        if (!img) return nullptr;
        std::vector<unsigned char> row(size_t(width) * 3);
        const std::vector<uint8_t> black(f < first ? size_t(width) * height : 0, 0);
        const std::vector<uint8_t>& g = f < first ? black : (*frames)[size_t(f - first)];
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) std::memset(&row[size_t(x) * 3], g[size_t(y) * width + x], 3);
            img->SetPix(0, y, width, row.data());
        }
        return img;
    });
}

// Numbers by the last run of digits in the file name, keeping the text on either side fixed. The
// result is empty if the file doesn't exist or its name has no digit.
std::vector<std::string> SequenceFiles(const std::string& file) {
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    std::error_code ec;
    if (!fs::exists(file, ec)) return files;
    const fs::path p(file);
    const std::string name = p.filename().string();
    size_t end = name.find_last_of("0123456789");
    if (end == std::string::npos) return files;
    size_t begin = end;
    while (begin > 0 && name[begin - 1] >= '0' && name[begin - 1] <= '9') begin--;
    const std::string head = name.substr(0, begin), tail = name.substr(end + 1);
    const size_t digits = end + 1 - begin;
    // Padded names keep their width (f0009, f0010); a number without a
    // leading zero may also be unpadded numbering (f9, f10), so below its
    // width the unpadded name is tried too.
    const bool maybeUnpadded = name[begin] != '0' || digits == 1;
    // From f10, frame 9 is tried as f09 and becomes f9 only if f09 is absent; from f0010 it is
    // always f0009.
    auto path = [&](long n) {
        std::string number = std::to_string(n);
        if (number.size() < digits) {
            const std::string plain = (p.parent_path() / (head + number + tail)).string();
            number.insert(0, digits - number.size(), '0');
            const std::string padded = (p.parent_path() / (head + number + tail)).string();
            std::error_code e;
            return maybeUnpadded && !fs::exists(padded, e) ? plain : padded;
        }
        return (p.parent_path() / (head + number + tail)).string();
    };
    // Starts at the given file, steps back to the start of its unbroken run, then lists forward to
    // the first gap. Given f0010 among f0007 to f0012, it returns all six.
    long n = std::stol(name.substr(begin, digits));
    while (n > 0 && fs::exists(path(n - 1), ec)) n--;
    for (; fs::exists(path(n), ec); n++) files.push_back(path(n));
    return files;
}

// Worst centre error after the best similarity fit, as a fraction of the scene's bounding box
// diagonal: 0.02 units off in a box of diagonal 40 gives 0.0005. Each solved frame number must
// have a pose in the truth's first camera.
double HostSolveCentreError(const CorvexLib::Solve& solve, const ShotTruth& truth) {
    std::vector<Vector> solved, real;
    for (const auto& [f, pose] : solve.cameraPath) {
        solved.push_back(pose.Offset());
        real.push_back(truth.cameras[0].pose[size_t(f)].Offset());
    }
    double s = 1;
    Transform map(1.0);
    // With no centres or no fit, a huge value makes any sensible tolerance fail.
    if (solved.empty() || !FitSimilarity(solved, real, s, map)) return 1e9;
    Vector lo = real[0], hi = real[0];
    auto grow = [&](const Vector& p) {
        for (int k = 0; k < 3; k++) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
    };
    for (const Vector& c : real) grow(c);
    // Far trackers stay out of the box, since they would inflate its size and hide the error.
    for (const TrackerTruth& t : truth.trackers)
        if (!t.far) grow(t.pos);
    const Vector d = hi - lo;
    const double size = std::sqrt(Dot(d, d));
    double worst = 0;
    for (size_t i = 0; i < solved.size(); i++) {
        const Vector e = MapNoTrans(solved[i], map) * s + map.Offset() - real[i];
        worst = std::max(worst, std::sqrt(Dot(e, e)));
    }
    return worst / size;
}

// Here the scale is the length of the whole true path, including frames the solve left out. A
// failed fit passes through as HUGE_VAL.
double HostPathCentreError(const CorvexLib::Solve& solve, const std::vector<Vector>& truth) {
    std::vector<Vector> solved, real;
    for (const auto& [f, pose] : solve.cameraPath) {
        solved.push_back(pose.Offset());
        real.push_back(truth[size_t(f)]);
    }
    const double worst = WorstAfterSimilarity(solved, real);
    if (worst == HUGE_VAL) return HUGE_VAL;
    double length = 0;
    for (size_t i = 1; i < truth.size(); i++) length += Length(truth[i] - truth[i - 1]);
    return worst / length;
}

// The camera's axes are the columns of the row-major matrix, so each coordinate is a dot product
// with one column. With identity axes, centre 0, fx = 800 and width 640, the point (1, 0, 4) lands
// at px = 200 + 320 = 520. The depth cz must not be zero.
void ProjectThroughAxes(const Vector& p, const Vector& centre, const std::array<double, 9>& axes, double fx,
                        double fy, int width, int height, double& px, double& py) {
    const Vector d = p - centre;
    const auto& R = axes;
    const double cx = R[0] * d[0] + R[3] * d[1] + R[6] * d[2];
    const double cy = R[1] * d[0] + R[4] * d[1] + R[7] * d[2];
    const double cz = R[2] * d[0] + R[5] * d[1] + R[8] * d[2];
    px = fx * cx / cz + width / 2.0;
    py = fy * cy / cz + height / 2.0;
}

}  // namespace corvex::shotkit
