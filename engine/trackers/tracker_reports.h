#pragma once
// Read-only tracker reports for the views, the graph editor and scripts: the
// time bar's status colours (CvxI::GetBackgroundColor), the average colour
// under a pattern (TrackerAccess::ComputeAverageColor), the information
// readout (TrackerAccess::GetTrackerInfo) and the bar graph's order
// (CvxI::BarGraphList). The members are declared with their classes; none
// changes the scene.

#include "engine/platform/rstring.h"

// The alphabetical sort key of a tracker name: every run of decimal digits
// becomes its value zero-padded to six places, so that Tracker9 sorts before
// Tracker10.
void BarGraphNameKey(const char* name, RString& key);
