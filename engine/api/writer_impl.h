#pragma once
// What a Writer holds. Not installed: the host reaches it only through the
// Writer's own operations.

#include <optional>
#include <vector>

#include "engine/api/corvexlib_writer.h"

namespace CorvexLib {

class WriterImpl {
public:
    WriterImpl() = default;
    WriterImpl(const WriterImpl&) = default;
    WriterImpl(WriterImpl&& other) noexcept;
    WriterImpl& operator=(const WriterImpl&) = delete;
    WriterImpl& operator=(WriterImpl&&) = delete;

    void mergePointTracks(const PointTracks& tracks, double weight);
    void mergePointTracks(PointTracks&& tracks, double weight);
    bool exportCorvexProject(int firstFrame, int lastFrame, const std::string& path);

    std::optional<VideoProperties> videoProperties;
    std::optional<Solve> solveData;
    PointTracks pointTracks;
    double defaultWeight = 1.0;
    std::vector<Writer::MeshInfo> meshes;
    Callbacks callbacks;
};

// The engine's own view of what a Writer holds (its tests).
struct WriterAccess {
    static WriterImpl& impl(Writer& writer) { return *writer.impl_; }
};

}  // namespace CorvexLib
