#pragma once
// A returned solve in the bridge's form: poses and focal lengths by context,
// solved points sorted back to their layers, the rest kept per object with
// their auto trackers, which also become the persisted tracker data.

#include "engine/api/corvexlib_records.h"

namespace Trivex {

class SolveData;
struct CorvexData;
struct PointIdAllocator;
struct SolveParameters;

void setSolveDataOutput(const CorvexLib::Solve& solve, const PointIdAllocator& allocator,
                        const SolveParameters& parameters, SolveData& data,
                        CorvexData& trackerData);

}  // namespace Trivex
