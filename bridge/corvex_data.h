#pragma once
// The engine's auto trackers kept in the project between runs: one Base64
// text of a compressed big-endian payload, stored in the 3-D scene's
// tracker-data parameter.

#include <vector>

#include <QByteArray>

#include "engine/api/corvexlib_records.h"

class FLNT_ProjectManager;
namespace Nubo {
class CompositeCommand;
}

namespace Trivex {

struct CorvexData {
    std::vector<CorvexLib::AutoTracker> trackers;  // index = a feature point's tracker index
    double trackerSize = 0.02;
    double trackerAspect = 1.0;
    int32_t version = 1;  // of every blob written here; 0: the trackers carry no errors

    static constexpr uint32_t kMagic = 0x5E0DA7A0;
    // After the tracker records, when any tracker is zero-weighted: this
    // tag, their count (int64) and their indices (int64 each, ascending).
    // Blobs without (every one with no such tracker) are as they were.
    static constexpr uint32_t kZeroWeightedTag = 0x5E0DA7A5;

    QByteArray asByteArray() const;
    // Adds the change of the scene's tracker data to this blob to command.
    void saveToParam(FLNT_ProjectManager& project, Nubo::CompositeCommand& command) const;
    // Both throw CorvexDataException; the tracker list is empty after a failure.
    void readFromByteArray(const QByteArray& blob);
    void readFromParam(const FLNT_ProjectManager& project);
    bool hasTrackerErrors() const { return version != 0; }
};

// False also when the project holds no readable tracker data.
bool corvexDataHasTrackerErrors(const FLNT_ProjectManager& project);

}  // namespace Trivex
