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

bool Solve::wasSuccess() const {
    return error == NoError && !partial && !points.empty() && metrics.rmsError > 0.0;
}

void Solve::clear(bool alsoMetrics) {
    cameraPath.clear();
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
    if (focalLengthsMM.size() < 2) return 0.0;
    const double mean = averageFocalLengthMM();
    double most = 0;
    for (const auto& [frame, mm] : focalLengthsMM) most = std::fmax(most, std::fabs(mm - mean));
    return most;
}

}  // namespace CorvexLib
