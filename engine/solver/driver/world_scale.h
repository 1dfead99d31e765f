#pragma once
// Order statistics for the world-size measure.

// out1 and out2 receive the values that positions i1 and i2 (from 0,
// ascending) would hold in the sorted array; an index outside [0, n) leaves
// its output untouched. The array is left permuted.
void QuickRange(double* values, int n, int i1, int i2, double& out1, double& out2);
