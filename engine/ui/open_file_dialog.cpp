#include "engine/ui/open_file_dialog.h"

char* MyOpenFile(int, char*, int, const char*, const char*, HWND, int) { return nullptr; }
