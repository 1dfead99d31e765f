#include "engine/platform/loggia.h"
#include "engine/scenedb/cvxi.h"

// LATER: hierarchy tracking advances the active shot's hierarchy-tracking
// objects that are not done (and the parents they affect) to the frame when
// direction is the scene's hierarchy-tracking direction. Until it is built
// nothing is advanced; a hierarchy-tracking object (solver mode 10) on the
// active shot is logged so that the skipped step shows.
void ObjectAccess::JogArbTrack(int frame, int direction) {
    CvxI& app = static_cast<CvxI&>(*this);
    if (!loggia) return;
    for (Pint o = 0; o < app.NObj(); o++) {
        if (app.GetI(kClassObject, o, 15) != 10 || app.GetObjShot(o) != app.activeShot) continue;
        RString msg;
        msg.SPrintf("Hierarchy tracking of object %d not advanced to frame %d (direction %d)", o, frame,
                    direction);
        loggia->ReportUnforwarded(msg);
    }
}
