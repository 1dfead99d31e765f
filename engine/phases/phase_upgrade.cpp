/*
 * Answers 0 changes without reading or altering the scene passed in.
 */
#include "engine/phases/phase_upgrade.h"

int UpgradePhases(CvxI&) { return 0; }
