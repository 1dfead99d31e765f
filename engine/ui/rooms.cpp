#include "engine/ui/rooms.h"

#include "engine/prefs/prefs.h"
#include "engine/scenedb/scene.h"

void ResetRoomPrefsFromFactory(Scene* s) {
    int n = s->GetCount(kPrefRooms);
    if (n > 0) s->Delete(n, kPrefRooms, 0);
}
