#include "engine/trackers/pattern_bulk_cache.h"

#include "engine/images/sub_images.h"

BulkTrackCache::~BulkTrackCache() { FreeSubImage(spare); }
