#pragma once
// The application's tracking or a finished solve as an engine scene file:
// built by the engine's scene writer in a private temporary file that lives
// only for the call, whose bytes are handed back.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <QByteArray>

#include "applib/prm_context.h"
#include "engine/api/corvexlib_records.h"

class FLNT_Clip;
class QTemporaryFile;

namespace Trivex {

struct CorvexMesh {
    std::string name;  // UTF-8
    std::array<double, 12> pose{};  // the engine's pose layout
    std::array<double, 3> scale{};
    CorvexLib::StaticMesh mesh;
    uint32_t objectId = 0;  // 0: the static scene
};

// Both throw std::runtime_error when the file cannot be made, written or read back.
QByteArray exportCorvexSolve(const CorvexLib::PointTracks& tracks, const CorvexLib::Solve& solve,
                             const std::vector<CorvexMesh>& meshes, const Prm::ContextRange& range);
// The configuration does not influence the file.
QByteArray exportCorvexTrackers(const CorvexLib::Config& config, const CorvexLib::PointTracks& tracks,
                                const Prm::ContextRange& range, const FLNT_Clip& clip);

// Reserves a unique "CXItemp.XXXXXX.cxi" in the system temporary folder,
// readable and writable by its owner only; nothing when the file is open.
void prepareTemporaryFile(QTemporaryFile& file);
// All bytes of the written file; throws std::runtime_error with failure when
// it cannot be opened or holds nothing.
QByteArray readTemporaryFile(QTemporaryFile& file, const char* failure);

}  // namespace Trivex
