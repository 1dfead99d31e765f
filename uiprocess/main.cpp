// The UI process: served by a host plug-in over a shared-memory channel, or
// the application run stand-alone on a project and a clip.
#include "uiprocess/standalone_app.h"

int main(int argc, char** argv) { return VantorUI::runProgram(argc, argv); }
