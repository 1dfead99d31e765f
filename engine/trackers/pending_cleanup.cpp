#include "engine/scenedb/cvxi.h"

// LATER: the tracker clean-up finds bad frames and bad trackers by their
// solve errors with the scene's clean-up settings, fixes or removes them and
// reports what it did; until it is built nothing is cleaned and the report
// stays empty.
int CvxI::CleanupWithoutUI(Pint, RString&) { return 0; }
