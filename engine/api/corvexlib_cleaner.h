#pragma once
// The tracker cleaner: rebuilds a finished solve as an engine scene that it
// keeps for its whole life, tells how much a set of thresholds would remove,
// and applies them, handing back the cleaned solve. While a cleaner exists it
// holds the engine: every other request fails to open its scene. A solve
// holds no lens distortion: where its trackers meet the rebuilt camera far
// better through one (the run found it), they are measured through that one,
// found with the solve's path, points and focal lengths held.

#include <cstdint>
#include <memory>

#include "engine/api/corvexlib_records.h"

namespace CorvexLib {

struct CleanupCounts {
    int32_t badFrames = 0;
    int32_t farIshTrackers = 0;
    int32_t highErrorTrackers = 0;
    int32_t shortLivedTrackers = 0;
    double deleteFraction = 0;  // trackers to delete over all trackers; 0 without trackers
};

class CleanerImpl;

class Cleaner {
public:
    Cleaner();
    Cleaner(Cleaner&& other) noexcept;
    Cleaner& operator=(Cleaner&& other) noexcept;
    // Throws what the private scene throws when the engine is held elsewhere.
    Cleaner(const Solve& solve, const PointTracks& tracks, const Callbacks& callbacks);
    ~Cleaner();
    Cleaner(const Cleaner&) = delete;
    Cleaner& operator=(const Cleaner&) = delete;

    // Throw std::runtime_error "Cleaner not initialised." on an empty handle.
    CleanupCounts getCleanupCounts(const CleanupThresholds& thresholds);
    // Throws std::runtime_error "Failed to create Solve." when the cleaned
    // scene yields no solve; the clean-up stays applied. The scene is the
    // solve's trackers (those of a run made with Config::extractAutoTrackers
    // set) and tracks: with neither there is nothing to count (all 0) and
    // cleanUp throws "Nothing to clean up: ..." saying so.
    Solve cleanUp(const CleanupThresholds& thresholds);

private:
    std::unique_ptr<CleanerImpl> impl_;
};

}  // namespace CorvexLib
