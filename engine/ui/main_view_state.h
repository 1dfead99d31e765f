#pragma once
// The main window's tool, creation and display choices that no other part of
// the engine keeps: they live on the instance so that CvxI::SaveToVuCache can
// carry them in the main window's cache.

#include <cstdint>

#include "engine/platform/transform.h"

struct MainViewState {
    int32_t floatPanel = 0;  // "float_panel": the panel shown floating, 0 none
    int32_t panToFollow = 0;
    int32_t toolCosys = 0;
    int32_t createTrkMode = 0;
    int32_t createCklMode = 0;
    int32_t createMshMode = 0;
    int32_t createType = 0;
    int32_t shouldLock = 0;
    int32_t deleteTrkMode = 0;
    int32_t peelMode = 0;
    int32_t stopOnAutokey = 0;
    int32_t preroll = 0;
    int32_t keyAllFlex = 0;
    int32_t safeMask = 0;
    int32_t rectangularLasso = 0;
    int32_t lassoMeshes = 0;
    int32_t zdropLock = 0;
    int32_t editPivots = 0;
    int32_t editOffsets = 0;
    int32_t lockChildren = 0;
    int32_t adjustRig = 0;
    Transform customGrid{1.0};
    int32_t localHandles = 0;
    int32_t pathHandles = 0;
    int32_t spinalMode = 0;
};
