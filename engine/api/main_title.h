#pragma once
// The main window's title: scene, version, camera and shot.

#include <string>

class CvxI;

// "%s - %s - %s - %s%s" of the scene file's name ("untitled" without a file),
// the version text, the active object's name, the name its shot shows and
// " (360VR)" when the shot is prepared as a 360VR shot.
std::string MainTitleText(CvxI& app);

// The product word with the version and build numbers.
const char* EngineVersionTitle();
