/*
 * Defines the shared scene pointer, which starts out null.
 */
#include "engine/scenedb/direct_cxi.h"

Scene* direct_cxi = nullptr;
