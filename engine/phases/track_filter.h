#pragma once
// Windowed smoothing of one animated channel, shared by the path, distance
// and field-of-view filters of the phases and of the regular scene.

// Smooths values[0..n-1] into out[0..n-1] (separate arrays). Sample i uses a
// Hamming window of half-width round(rate / freq[i] + 0.4) (ties to even),
// narrowed so it fits symmetrically inside the range, so the first and last
// samples never change; the smoothed value is blended with the original by
// strength[i]. A frequency or strength of 0 leaves the sample as it is.
void FilterTrackValues(const double* values, const double* freq, const double* strength, int n, double rate,
                       double* out);
