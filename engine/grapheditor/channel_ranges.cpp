/*
 * Looks channel scales up in a fixed table: NominalRange turns a row into limits, and
 * MatchableRanges compares two rows through their underlying index. Nothing is cached, so a scaled
 * row sums the object sizes again on each call. An index outside the table takes row 0 for its
 * limits but has no underlying row.
 */
#include "engine/grapheditor/channel_ranges.h"

#include <cmath>

#include "engine/scenedb/cvxi.h"

namespace {

struct NomRange {
    double low, centre, high;
    int underlying;
    int scaled;  // 1: low, centre and high are multiples of the mean world size
};

constexpr NomRange kRanges[kNominalRanges] = {
    {0, 0, 1, 0, 0},        {-1, 0, 1, 1, 0},      {-0.1, 0, 0.1, 1, 0},     {0, 0, 1, -1, 0},
    {0, 0, 5, 4, 0},        {-1, 0, 1, 5, 1},      {-0.005, 0, 0.005, 5, 1}, {-180, 0, 180, 7, 0},
    {-2, 0, 2, 7, 0},       {0, 0, 90, 7, 0},      {-2, 0, 2, 7, 0},         {0, 60, 120, 11, 0},
    {-30, 0, 30, 12, 0},    {0.5, 1, 1.5, -1, 0},  {10, 50, 120, 5, 0},      {0, 1, 2, -1, 0},
    {-180, 0, 180, 7, 0},   {0, 0, 1, -1, 0},      {0.25, 1, 4, -1, 0},      {-2, 0, 2, 7, 0},
    {-180, 0, 180, 7, 0},   {0, 1, 2, -1, 0},      {-20, 0, 20, 7, 0},       {0, 0, 0.5, 23, 0},
    {-1, 0, 1, 1, 0},       {0, 0, 1, 1, 0},       {-6, 0, 6, 1, 0},         {0, 0, 200, -1, 0},
    {-30, 0, 30, 12, 0},    {-32, 0, 32, -1, 0},   {0, 0, 0.01, 5, 1},       {0, 0, 1, 5, 0},
    {-0.25, 0, 0.25, 1, 0}, {0, 0, 50, -1, 0},     {-100, 0, 100, -1, 0},    {0, 0, 0.25, 1, 0},
    {0, 0, 0.25, 1, 0},     {-500, 0, 500, 7, 0},  {0, 0, 1, 12, 0},         {0, 0, 100, 4, 0},
    {0, 0, 1, -1, 0},       {-0.5, 0, 0.5, 41, 0}, {-5, 0, 5, 7, 0},
};

}  // namespace

int NominalRange(const CvxI* app, int idx, double& low, double& centre, double& high, double& position) {
    if (idx < 0 || idx >= kNominalRanges) idx = 0;
    const NomRange& r = kRanges[idx];
    double m = 1;
    if (r.scaled) {
        // The mean over no objects, or of sizes that are not positive, is no scale.
        int n = app ? app->NObj() : 0;
        if (n <= 0) return 0;
        double sum = 0;
        for (Pint o = 0; o < n; o++) sum += app->GetObjWorldSize(o);
        m = sum / n;
        // Written as !(m > 0) so that a NaN mean is refused too; m <= 0 would let it through.
        if (!(m > 0) || !std::isfinite(m)) return 0;
    }
    low = r.low * m;
    centre = r.centre * m;
    high = r.high * m;
    // The scale m cancels out here. Row 14 gives (50 - 10) / (120 - 10), about 0.36; each row
    // needs high above low, or this divides by zero.
    position = (centre - low) / (high - low);
    return 1;
}

int UnderlyingRange(int idx) {
    if (idx < 0 || idx >= kNominalRanges) return -1;
    return kRanges[idx].underlying;
}

int MatchableRanges(int a, int b) {
    int ua = UnderlyingRange(a), ub = UnderlyingRange(b);
    // Rows 5 and 14 match because both have 5 underneath, and 5 and 7 do not; row 3, being -1,
    // matches any index.
    return (ua == -1 || ub == -1 || ua == ub) ? 1 : 0;
}
