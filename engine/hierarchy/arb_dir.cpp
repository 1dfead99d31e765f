#include "engine/platform/loggia.h"
#include "engine/scenedb/cvxi.h"

// LATER: hierarchy tracking reverses the object's stored on/off tracks so
// that they describe the same states in the new direction. Until it is built
// the tracks stay as they are; a hierarchy-tracking object (solver mode 10)
// is logged so that the skipped conversion shows.
void ObjectAccess::ChangeArbDir(Pint o, int direction) {
    CvxI& app = static_cast<CvxI&>(*this);
    if (app.GetI(kClassObject, o, 15) != 10 || !loggia) return;
    RString msg;
    msg.SPrintf("Hierarchy tracks of object %d not reversed for direction %d", o, direction);
    loggia->ReportUnforwarded(msg);
}
