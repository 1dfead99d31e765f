#pragma once
// Numbered file names.

#include "engine/platform/rstring.h"

// Advances the number that ends name before its extension (none counts as 0)
// by one, zero-padded to at least the former digit count: shot.cxi gives
// shot1.cxi, shot09.cxi shot10.cxi, shot99.cxi shot100.cxi.
void IncrementHFileName(RString& name);
