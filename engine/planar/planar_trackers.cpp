/*
 * Answers 0 whatever the tracker, time or index, reading no argument.
 */
#include "engine/planar/planar_trackers.h"

int GetPlanarRefFrame(const CvxI&, TkInt, int) { return 0; }
