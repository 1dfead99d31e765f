/*
 * Answers questions about a finished solve: whether it counts as a success, which frames fall into
 * separate pieces, and how steady the focal length is. Both piece queries share one grouping
 * helper, and the success test relies on that helper returning nothing for a solve that hangs
 * together.
 */
#include <cmath>

#include "engine/api/corvexlib_records.h"

namespace CorvexLib {

const char* errorCodeName(ErrorCode code) {
    switch (code) {
        case NoError: return "NoError";
        case ProjectFileError: return "ProjectFileError";
        case SilentError: return "SilentError";
        case LocaleError: return "LocaleError";
        case ProjectError: return "ProjectError";
        case GeneralError: return "GeneralError";
        case SolveFailed: return "SolveFailed";
        case FrameUnavailable: return "FrameUnavailable";
        case Cancelled: return "Cancelled";
    }
    return "Unknown";
}

// An rmsError of zero counts as failure, since that is the value the metrics give when no tracker
// could be measured. A NaN fails the comparison too.
bool Solve::wasSuccess() const {
    for (const auto& [object, pieces] : objectPieces)
        if (!objectPieceFrames(object).empty()) return false;
    return error == NoError && !partial && cameraPieceFrames().empty() && !points.empty() &&
           metrics.rmsError > 0.0;
}

namespace {

// Frames arrive in ascending order from the map, so only a piece's last run can grow. Frames 1, 2
// and 4 in piece 0 and frame 3 in piece 1 give the runs 1-2 and 4-4 for piece 0, and 3-3 for piece
// 1.
std::vector<std::vector<ValueRange>> PieceFrames(const std::map<int, int32_t>& pieces) {
    std::map<int32_t, std::vector<ValueRange>> byPiece;
    for (const auto& [f, piece] : pieces) {
        std::vector<ValueRange>& runs = byPiece[piece];
        if (!runs.empty() && runs.back().last + 1 == f)
            runs.back().last = f;
        else
            runs.push_back({f, f, piece});
    }
    std::vector<std::vector<ValueRange>> out;
    // Fewer than two pieces means nothing is split, and the empty result says so.
    if (byPiece.size() < 2) return out;
    for (auto& [piece, runs] : byPiece) out.push_back(std::move(runs));
    return out;
}

}  // namespace

std::vector<std::vector<ValueRange>> Solve::cameraPieceFrames() const { return PieceFrames(cameraPieces); }

std::vector<std::vector<ValueRange>> Solve::objectPieceFrames(uint32_t object) const {
    const auto pieces = objectPieces.find(object);
    // An object with no piece data reads as unsplit.
    if (pieces == objectPieces.end()) return {};
    return PieceFrames(pieces->second);
}

// Drops the results but leaves the input parameters, the error code and the partial flag as they
// are.
void Solve::clear(bool alsoMetrics) {
    cameraPath.clear();
    cameraPieces.clear();
    objectPieces.clear();
    points.clear();
    objectPaths.clear();
    focalLengthsMM.clear();
    autoTrackers.clear();
    if (alsoMetrics) metrics = SolveMetrics();
}

double Solve::averageFocalLengthMM() const {
    if (focalLengthsMM.empty()) return 0.0;
    double sum = 0;
    for (const auto& [frame, mm] : focalLengthsMM) sum += mm;
    return sum / static_cast<double>(focalLengthsMM.size());
}

double Solve::maxVariationFromAverageFocalLengthMM() const {
    // One focal length cannot differ from its own mean.
    if (focalLengthsMM.size() < 2) return 0.0;
    const double mean = averageFocalLengthMM();
    double most = 0;
    for (const auto& [frame, mm] : focalLengthsMM) most = std::fmax(most, std::fabs(mm - mean));
    return most;
}

}  // namespace CorvexLib
