#include "engine/images/ram_manager.h"

RAManager ramgr;
