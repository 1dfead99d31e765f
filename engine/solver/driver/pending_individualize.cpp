#include "engine/solver/driver/individualize.h"

// LATER: groups the linked trackers of the Individual Mocap objects across
// cameras, solves the shots' bias and rate, triangulates each tracker's path
// per frame and writes paths, errors and timing back through the phase; until
// it is built nothing is solved and the result says so.
double Individualize::Run(std::atomic<int>*) { return -1; }
