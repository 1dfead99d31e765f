#pragma once
// The lens preset manager's start-up, and the presets of an opened scene.

class CvxI;

// Creates the lens preset manager (once) and rebuilds its list.
void InitLensManager();

// At open: every shot's preset name becomes the portable name of the preset
// found in the preset folders (older scenes name it by an absolute path); a
// preset that cannot be had is logged, and the shot is left without it and
// without the padding and zoom it brought. The number set aside.
int ResolveShotPresets(CvxI& app);
