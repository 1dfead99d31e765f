#include "engine/planar/planar_trackers.h"

int IsPlanar(const CvxI&, TkInt) { return 0; }
int InitPlanarPortion(CvxI&, TkInt) { return 0; }
int GetPlanarRefFrame(const CvxI&, TkInt, int) { return 0; }
int GetPlanarChannel(const CvxI&, TkInt) { return 0; }
