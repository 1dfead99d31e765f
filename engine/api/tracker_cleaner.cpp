#include <stdexcept>

#include "engine/api/corvexlib_cleaner.h"
#include "engine/trackers/cleanup_params.h"

namespace CorvexLib {

class CleanerImpl {};

void setCleanupParamsFromThresholds(CleanupParams& params, const CleanupThresholds&) { params.Reset(); }

Cleaner::Cleaner() = default;
Cleaner::Cleaner(Cleaner&& other) noexcept = default;
Cleaner& Cleaner::operator=(Cleaner&& other) noexcept {
    impl_.swap(other.impl_);
    return *this;
}
Cleaner::Cleaner(const Solve&, const PointTracks&, const Callbacks&) {}
Cleaner::~Cleaner() = default;
CleanupCounts Cleaner::getCleanupCounts(const CleanupThresholds&) {
    throw std::runtime_error("Cleaner not initialised.");
}
Solve Cleaner::cleanUp(const CleanupThresholds&) { throw std::runtime_error("Cleaner not initialised."); }

}  // namespace CorvexLib
