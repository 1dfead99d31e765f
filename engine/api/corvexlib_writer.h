#pragma once
// The scene writer: collects what a host knows about a shot (a finished
// solve or just its clip, 2-D point tracks, meshes) and exports it as engine
// scene files. Each export builds a private engine scene from nothing, saves
// it and throws it away; what the writer holds is not changed by an export.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/api/corvexlib_records.h"

namespace CorvexLib {

class WriterImpl;

class Writer {
public:
    struct MeshInfo {
        std::string name;
        std::array<double, 12> transform{};  // rotation-and-scale rows, then the offset
        std::array<double, 3> scale{};
        uint32_t objectId = 0;  // host object the mesh is attached to; 0 none
        std::optional<StaticMesh> staticMesh;  // empty: the proxy human figure
    };

    Writer();
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void setCallbacks(const Callbacks& callbacks);
    void setVideoProperties(const VideoProperties& video);
    void setSolveData(const Solve& solve);
    void setSolveData(Solve&& solve);
    // Adds objects and points not held yet (a held point keeps its keys);
    // the default weight is replaced on every call.
    void addTrackersFromPointTracks(const PointTracks& tracks, double defaultWeight);
    void addTrackersFromPointTracks(PointTracks&& tracks, double defaultWeight);
    void addProxyMesh(const std::string& name, const std::array<double, 12>& transform,
                      const std::array<double, 3>& scale);
    void addStaticMesh(const std::string& name, const std::array<double, 12>& transform,
                       const std::array<double, 3>& scale, const StaticMesh& mesh, unsigned objectId);
    void addMesh(MeshInfo&& mesh);
    // True when the scene file was written at path. Throws std::runtime_error
    // with neither solve data nor video properties, and what the private
    // scene throws when another request holds the engine.
    bool exportCorvexProject(int firstFrame, int lastFrame, const std::string& path);

private:
    // What the writer holds is the engine's own (engine/api/writer_impl.h).
    friend struct WriterAccess;
    std::unique_ptr<WriterImpl> impl_;
};

}  // namespace CorvexLib
