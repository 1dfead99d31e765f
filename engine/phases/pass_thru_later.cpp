#include "engine/phases/pass_thru_later.h"

int PassThruCalcTrackerIndividualPath(CvxI*, TkInt) {
    // LATER: the pass-through phase fills the path; until then nothing is written.
    return 0;
}
