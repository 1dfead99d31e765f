#pragma once
// The rooms (named window arrangements) kept in the preferences.

class Scene;

// Writes the factory rooms into the room-list preference of s.
// LATER: the UI's room table writes its 13 built-in rooms as encoded texts at
// (85, 0..12); until the room table exists the list is left empty.
void ResetRoomPrefsFromFactory(Scene* s);
