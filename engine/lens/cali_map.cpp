#include "engine/lens/cali_map.h"

CaliMap* CaliManager::GetBaseMap(const RString&) { return nullptr; }
