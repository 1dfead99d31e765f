#pragma once
// Nominal value ranges of graph-editor channels: a range index names the
// scale a channel's curve is drawn on, and which indices share one scale.

class CvxI;

constexpr int kNominalRanges = 43;

// Low, centre and high of range index idx and the centre's position in it,
// (centre - low) / (high - low); indices outside 0-42 give index 0's range.
// The indices scaled by the mean world size of the scene's cameras and
// objects (5, 6 and 30) have no range in a scene without any, or whose mean
// size is not a positive number: then 0 and the outputs are untouched.
// Otherwise 1.
int NominalRange(const CvxI* app, int idx, double& low, double& centre, double& high, double& position);

// The range index whose scale idx shares; -1 when it shares none, and for
// any index outside 0-42.
int UnderlyingRange(int idx);

// 1 when either index's underlying range is -1 or both are the same.
int MatchableRanges(int a, int b);
