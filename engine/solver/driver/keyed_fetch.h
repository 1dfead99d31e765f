#pragma once
// Bulk reads of keyed channels for the solver, and the lock-value scale.
//
// These belong with CvxI (CvxI::FetchKeyed); they are free functions here
// until the solver driver builds its own part of the engine object.

class CvxI;

// A lock value in decibels as a solver weight: 0 stays 0 (a hard lock), any
// other v gives 10^((v - 60) / 20).
double LockValueToWeight(double value);

// values[i] = the keyed channel at (nodeClass, item, attribute) of the
// regular scene at frames[i]; with flags bit 0 each value goes through
// LockValueToWeight.
void FetchKeyed(CvxI& app, double* values, const int* frames, int count, int flags, int nodeClass, int item,
                int attribute);
