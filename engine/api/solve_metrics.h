#pragma once
// The quality figures of a solve: the reprojection error of every solved
// tracker on every frame of the engine's current shot, overall and per
// frame, and how many trackers contribute per object and frame.

#include "engine/api/corvexlib_records.h"

class CvxI;

namespace CorvexLib {

// Fills rmsError, errorPerFrame, solvedPerObjectFrame, solvedCountRange and
// solvedCountMean of metrics; the other members stay as they are.
void computeSolveMetrics(CvxI* engine, SolveMetrics& metrics);

}  // namespace CorvexLib
