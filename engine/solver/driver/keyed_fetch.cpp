/*
 * Reads a keyed channel at a list of frames through one evaluator, turning decibel lock values
 * into solver weights on request.
 */
#include "engine/solver/driver/keyed_fetch.h"

#include <cmath>

#include "engine/scene/key_accessor.h"
#include "engine/scenedb/cvxi.h"

double LockValueToWeight(double value) {
    if (value == 0) return 0;
    // 60 gives weight 1, 80 gives 10 and 40 gives 0.1.
    return std::pow(10.0, (value - 60.0) / 20.0);
}

void FetchKeyed(CvxI& app, double* values, const int* frames, int count, int flags, int nodeClass, int item,
                int attribute) {
    // One evaluator for the whole array: its tables are built once.
    KeyAccessor k(1, &app, nodeClass, item, attribute);
    for (int i = 0; i < count; i++) {
        double v = k.GetDbl(frames[i]);
        values[i] = (flags & 1) ? LockValueToWeight(v) : v;
    }
}
