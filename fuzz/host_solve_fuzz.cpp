// A host's solve handed back to the engine, as the scene writer and the
// tracker cleaner take it: its clip and range, camera and object poses, focal
// lengths, solved points and their host ids, the engine's own trackers, and
// beside them host point tracks, meshes and clean-up thresholds, all at any
// frame and value a host's stored data may hold. Besides crashes it checks
// the writer's promise (a scene file is written, or the export fails having
// written nothing) and that the solve the cleaner hands back would be taken
// back in.

#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/api/corvexlib_cleaner.h"
#include "engine/api/corvexlib_instance.h"
#include "engine/api/corvexlib_writer.h"
#include "engine/api/host_guard.h"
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

std::array<double, 3> TakeTriple(Bytes& in) {
    return {in.Take<double>(), in.Take<double>(), in.Take<double>()};
}

// Everything a host hands the writer and the cleaner.
struct HostInput {
    CorvexLib::Solve solve;
    CorvexLib::PointTracks tracks;
    std::vector<CorvexLib::Writer::MeshInfo> meshes;
    CorvexLib::CleanupThresholds thresholds;
};

// Header: first and last frame, frame count (of at most 64 frames: a longer
// clip only makes the per-frame loops longer), lens mode; then records, each
// a kind byte and its fields.
HostInput TakeInput(Bytes& in) {
    HostInput h;
    CorvexLib::Solve& s = h.solve;
    auto& p = s.inputParameters;
    p.firstFrame = in.Take<int32_t>();
    p.lastFrame = in.Take<int32_t>();
    p.video.width = 64;
    p.video.height = 48;
    p.video.frameCount = in.Take<uint8_t>() % 65;
    p.config.lensMode = in.Take<uint8_t>() % 3;
    while (in.More()) {
        switch (in.Take<uint8_t>() % 10) {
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
            case 5: {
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
            case 6: {  // a host point track (object ids past 255 included)
                const uint32_t object = in.Take<uint16_t>();
                const CorvexLib::PointId point(in.Take<uint32_t>());
                auto& track = h.tracks[object][point];
                track.first = "p" + std::to_string(point.value);
                for (int k = in.Take<uint8_t>() % 8; k > 0; k--) {
                    const int32_t frame = in.Take<int32_t>();
                    const float x = in.Take<float>(), y = in.Take<float>();
                    track.second[frame] = {{x, y}, in.Take<double>()};
                }
                break;
            }
            case 7:
            case 8: {  // a host mesh, or the proxy figure
                CorvexLib::Writer::MeshInfo m;
                m.name = "m";
                for (double& v : m.transform) v = in.Take<double>();
                m.scale = TakeTriple(in);
                m.objectId = in.Take<uint8_t>();
                if (in.Take<uint8_t>() % 2) {
                    CorvexLib::StaticMesh mesh;
                    const int nv = in.Take<uint8_t>() % 8;
                    for (int v = 0; v < nv; v++) mesh.vertices.push_back(TakeTriple(in));
                    for (int f = in.Take<uint8_t>() % 8; f > 0; f--)
                        mesh.faces.push_back(
                            {in.Take<int8_t>(), in.Take<int8_t>(), in.Take<int8_t>(), in.Take<int8_t>()});
                    // Per-vertex lists one longer than the vertices when asked.
                    const uint8_t lists = in.Take<uint8_t>();
                    for (int v = 0; v < nv + (lists >> 4 & 1); v++) {
                        if (lists & 1) mesh.normals.push_back(TakeTriple(in));
                        if (lists & 2) mesh.textureCoords.push_back({in.Take<double>(), in.Take<double>()});
                        if (lists & 4) mesh.vertexColors.push_back(in.Take<int32_t>());
                    }
                    if (lists & 8) mesh.textureFileName = "../texture.bmp";
                    mesh.color = in.Take<int32_t>();
                    m.staticMesh = std::move(mesh);
                }
                h.meshes.push_back(std::move(m));
                break;
            }
            default: {  // the clean-up's thresholds
                auto& t = h.thresholds;
                const uint8_t on = in.Take<uint8_t>();
                for (auto* r : {&t.badFrames, &t.farIsh, &t.highErrorFraction, &t.highErrorTotal}) {
                    r->enabled = on & 1;
                    r->value = in.Take<double>();
                }
                t.shortLived.enabled = on & 2;
                t.shortLived.value = in.Take<int32_t>();
                t.autoOnly = on & 4;
                break;
            }
        }
    }
    s.trackerSize = 0.02;
    return h;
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
    HostInput host = TakeInput(in);
    CorvexLib::Callbacks callbacks;
    {
        CorvexLib::Writer writer;
        writer.setCallbacks(callbacks);
        writer.setSolveData(host.solve);
        writer.addTrackersFromPointTracks(host.tracks, 1.0);
        for (auto& m : host.meshes) writer.addMesh(std::move(m));
        unlink(path.c_str());
        const bool written = writer.exportCorvexProject(0, 64, path);
        if (written != (access(path.c_str(), F_OK) == 0)) std::abort();
    }
    // What the cleaner hands back must be taken back in.
    CorvexLib::Cleaner cleaner(host.solve, host.tracks, callbacks);
    (void)cleaner.getCleanupCounts(host.thresholds);
    try {
        const CorvexLib::Solve cleaned = cleaner.cleanUp(host.thresholds);
        if (!CorvexLib::checkSolveFinite(cleaned).empty() ||
            !CorvexLib::checkSolveFrames(cleaned, host.solve.inputParameters.video.frameCount).empty())
            std::abort();
    } catch (const std::runtime_error&) {
    }
    return 0;
}
