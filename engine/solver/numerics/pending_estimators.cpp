// Estimators of the stereo and 360-degree solving work, not built yet.

#include "engine/solver/driver/crank.h"

// LATER: the tripod pose of a frame seen through a 360-degree lens.
int Crank::VREstimTrip(int, int) { return 0; }

// LATER: the single-frame pose of an ordinary object through a 360-degree lens.
int Crank::VREstimChurch(int, int) { return 0; }

// LATER: one polish step through a 360-degree lens; -1 (nothing solvable)
// until the 360-degree solving work builds it.
int Crank::PolishVRStep(double, int, int, PolishCache*, int) { return -1; }

// LATER: the weighted RMS error of a frame through a 360-degree lens; 0
// (nothing measured) until then.
double Crank::RMSVRErr(int, int, int) { return 0; }

// LATER: a tracker's position through a 360-degree lens (the mean world ray
// at the world size for a far one, else the point nearest its viewing lines,
// rejected behind the camera or absurdly far); fails until the 360-degree
// solving work builds it.
int Crank::EstimVRPnt(int, int, EstimPntCache*) { return 0; }
