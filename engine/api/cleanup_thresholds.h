#pragma once
// The engine's clean-up settings for a host's thresholds: what the tracker
// cleaner applies. Not installed: CleanupParams is the engine's own.

#include "engine/api/corvexlib_records.h"

struct CleanupParams;

namespace CorvexLib {

// Factory values, then only the categories the thresholds enable.
void setCleanupParamsFromThresholds(CleanupParams& params, const CleanupThresholds& thresholds);

}  // namespace CorvexLib
