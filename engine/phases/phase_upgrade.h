#pragma once
// LATER: the solve pipeline makes the transient phase object of every phase,
// lets it convert its stored parameters to the current layout and answers
// the sum of the changes. Until the phases exist nothing is converted and the
// answer is 0.

class CvxI;

int UpgradePhases(CvxI& app);
