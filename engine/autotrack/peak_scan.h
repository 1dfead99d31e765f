#pragma once
// The 8-neighbour scan of blip detection: which pixels of one row of the
// filtered image are local maxima (bright) or minima (dark) of their 3 x 3
// neighbourhood, before the ring test and the peak fit look at them.
//
// Pixel x of row is a bright candidate when it is above its upper-left,
// upper, upper-right and left neighbours, not below its right, lower-left,
// lower and lower-right ones, and above at least three of those four; dark
// is the same with the comparisons turned round. Of two equal neighbouring
// extremes only the earlier in scan order can qualify.

#include <cstdint>

// A candidate's kind.
constexpr uint8_t kPeakBright = 1, kPeakDark = 2;

// The kind of a candidate at x of row: a bright one is above its left
// neighbour and a dark one below it, so the scan need not say which.
inline uint8_t PeakKindOf(const uint16_t* row, int x) {
    return row[x] > row[x - 1] ? kPeakBright : kPeakDark;
}

// Scans x0 .. x1 (inclusive) of row, with up and down the rows above and
// below; reads x0 - 1 .. x1 + 1 of each. polarity >= 0 looks for bright
// candidates, <= 0 for dark ones. Writes the candidates' x in increasing
// order to xs and returns their count (at most x1 - x0 + 1); xs must hold
// x1 - x0 + 1 entries, and those past the count may be overwritten.
using PeakScanRowFn = int (*)(const uint16_t* up, const uint16_t* row, const uint16_t* down, int x0, int x1,
                              int polarity, int32_t* xs);

int PeakScanRow_Scalar(const uint16_t* up, const uint16_t* row, const uint16_t* down, int x0, int x1,
                       int polarity, int32_t* xs);
int PeakScanRow_AVX(const uint16_t* up, const uint16_t* row, const uint16_t* down, int x0, int x1,
                    int polarity, int32_t* xs);
int PeakScanRow_AVX2(const uint16_t* up, const uint16_t* row, const uint16_t* down, int x0, int x1,
                     int polarity, int32_t* xs);

int PeakScanRow_AVX512(const uint16_t* up, const uint16_t* row, const uint16_t* down, int x0, int x1,
                       int polarity, int32_t* xs);

// The AVX-512 form when the processor has it, else the AVX2 form when it
// has that, else the AVX form.
PeakScanRowFn PeakScanRow();
