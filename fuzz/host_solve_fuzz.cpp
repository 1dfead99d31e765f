// A host's solve handed back to the engine, as the scene writer takes it: its
// clip and range, camera and object poses, focal lengths, solved points and
// their host ids, and the engine's own trackers, all at any frame and value
// the host's stored data may hold. Besides crashes it checks the writer's
// promise: a scene file is written, or the export fails having written
// nothing.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/api/corvexlib_instance.h"
#include "engine/api/corvexlib_writer.h"
#include "fuzz/fuzz_support.h"

namespace {

// Reads little-endian values off the input; past its end every value is 0.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    template <class T>
    T Take() {
        T v{};
        if (size_t(end_ - p_) >= sizeof v) {
            std::memcpy(&v, p_, sizeof v);
            p_ += sizeof v;
        } else {
            p_ = end_;
        }
        return v;
    }
    bool More() const { return p_ < end_; }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

Transform TakePose(Bytes& in) {
    Transform t;
    for (auto& row : t.r)
        for (double& v : row) v = in.Take<double>();
    for (double& v : t.t) v = in.Take<double>();
    return t;
}

// Header: first and last frame, frame count (of at most 64 frames: a longer
// clip only makes the writer's per-frame loops longer), lens mode; then
// records, each a kind byte and its fields.
CorvexLib::Solve TakeSolve(Bytes& in) {
    CorvexLib::Solve s;
    auto& p = s.inputParameters;
    p.firstFrame = in.Take<int32_t>();
    p.lastFrame = in.Take<int32_t>();
    p.video.width = 64;
    p.video.height = 48;
    p.video.frameCount = in.Take<uint8_t>() % 65;
    p.config.lensMode = in.Take<uint8_t>() % 3;
    while (in.More()) {
        switch (in.Take<uint8_t>() % 6) {
            case 0: {
                const int32_t frame = in.Take<int32_t>();
                s.cameraPath[frame] = TakePose(in);
                break;
            }
            case 1: {
                const int32_t frame = in.Take<int32_t>();
                s.focalLengthsMM[frame] = in.Take<double>();
                break;
            }
            case 2: {
                const uint32_t id = in.Take<uint8_t>();
                const int32_t frame = in.Take<int32_t>();
                s.objectPaths[id][frame] = TakePose(in);
                break;
            }
            case 3: {
                const uint32_t id = in.Take<uint8_t>();
                const double x = in.Take<double>(), y = in.Take<double>(), z = in.Take<double>();
                s.points[id].positions.emplace_back(x, y, z);
                break;
            }
            case 4: {
                const uint32_t id = in.Take<uint8_t>();
                const CorvexLib::PointId point(in.Take<uint32_t>());
                s.points[id].indexOfPoint[point] = in.Take<uint16_t>();
                break;
            }
            default: {
                const uint32_t id = in.Take<uint8_t>();
                CorvexLib::AutoTracker& t = s.autoTrackers[id][in.Take<uint16_t>()];
                t.type = in.Take<int8_t>();
                t.error = in.Take<double>();
                for (int k = in.Take<uint8_t>() % 8; k > 0; k--) {
                    CorvexLib::TrackerKeyframe key;
                    key.frame = in.Take<int32_t>();
                    key.x = in.Take<float>();
                    key.y = in.Take<float>();
                    t.keyframes.push_back(key);
                }
                break;
            }
        }
    }
    s.trackerSize = 0.02;
    return s;
}

std::string Int(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string Double(double v) { return std::string(reinterpret_cast<const char*>(&v), 8); }
std::string Pose(double z) {
    std::string s;
    for (int i = 0; i < 9; i++) s += Double(i % 4 == 0 ? 1 : 0);
    return s + Double(0) + Double(0) + Double(z);
}

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    std::string solve = Int(0) + Int(9) + std::string(1, char(10)) + std::string(1, char(1));
    for (int f = 0; f < 10; f++) solve += std::string(1, char(0)) + Int(f) + Pose(5 + f);
    solve += std::string(1, char(1)) + Int(0) + Double(35);
    for (int i = 0; i < 2; i++) solve += std::string(1, char(3)) + '\0' + Double(i) + Double(i) + Double(i);
    solve += std::string(1, char(4)) + '\0' + Int(7) + std::string("\x01\x00", 2);
    solve += std::string(1, char(5)) + '\0' + std::string("\x00\x00", 2) + '\0' + Double(0.4) + '\x02' +
             Int(2) + std::string(8, '\0') + Int(5) + std::string(8, '\0');
    seeds.Add("solve.bin", solve);
    seeds.Add("far_frames.bin", Int(0) + Int(3) + std::string(1, char(4)) + '\0' + std::string(1, char(0)) +
                                    Int(2147483647) + Pose(4) + std::string(1, char(1)) +
                                    Int(-2147483647 - 1) + Double(35) + std::string(1, char(2)) + '\x07' +
                                    Int(-1) + Pose(2));
    for (const auto& [name, bytes] : corvex::fuzz::KeptFixtures("engine/api/tests/data/host_solve", ".bin"))
        seeds.Add(name, bytes);
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = CorvexLib::init();
    if (!started) std::abort();
    static const std::string path = corvex::fuzz::ScratchFolder() + "/export.cxi";
    Bytes in(data, size);
    CorvexLib::Writer writer;
    int errors = 0;
    CorvexLib::Callbacks callbacks;
    callbacks.errorReporting = [&errors](CorvexLib::ErrorCode, const std::string&) { errors++; };
    writer.setCallbacks(callbacks);
    writer.setSolveData(TakeSolve(in));
    unlink(path.c_str());
    const bool written = writer.exportCorvexProject(0, 64, path);
    if (written != (access(path.c_str(), F_OK) == 0)) std::abort();
    return 0;
}
