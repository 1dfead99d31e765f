#pragma once
// The lens preset manager's start-up.

// LATER: creates the lens preset manager and loads the preset list from the
// preset folders; until preset files are read the manager knows no preset.
void InitLensManager();
