#include "engine/ui/room_manager.h"

#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kSceneRooms = 69;
constexpr int kSceneActiveRoom = 70;

}  // namespace

int RoomManager::NRoom() const { return static_cast<int>(app_->rooms.size()); }

void RoomManager::ReloadRoomsFromFactory() { app_->rooms.clear(); }

void RoomManager::ReloadRoomsFromPrefs() {
    app_->rooms.clear();
    for (int i = 0, n = PrefCount(kPrefRooms); i < n; i++) app_->rooms.push_back(PrefListS(kPrefRooms, i));
}

void RoomManager::SaveRoomsToScene() {
    app_->Sprout(kClassScene, kSceneRooms);
    for (int i = 0, n = NRoom(); i < n; i++) app_->SetS(app_->rooms[i], kClassScene, kSceneRooms, i);
    app_->SetI(app_->activeRoom, kClassScene, kSceneActiveRoom);
}

void RoomManager::ActiveRoom(RString& out) const { out.Clear(); }

int RoomManager::RestoreActiveRoom(const RString&) {
    app_->activeRoom = -1;
    return -1;
}
