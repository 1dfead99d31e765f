#pragma once
// Preference ids of the distortion-map (ID map) readers and writers.

enum : int {
    kPrefDpxUVMap = 260,     // "dpxUVmap": format codes 0-5
    kPrefExrUVMap = 261,     // "exrUVmap": codes 3-5
    kPrefPngUVMap = 262,     // "pngUVmap": codes 0-2
    kPrefSgiUVMap = 263,     // "sgiUVmap": codes 0-2
    kPrefTifUVMap = 264,     // "tifUVmap": codes 0-5
    kPrefUVMapSuffix = 265,  // "uvMapSuffix": the redistort companion's suffix
    kPrefUVMapMargin = 266,  // "uvMapMargin": pixels outside the target still inside
    kPrefNoClipEXR = 297,    // "noclipEXR"
    kPrefExrUVMCmp = 448,    // "exrUVMcmp"
    kPrefSgiUVMCmp = 449,    // "sgiUVMcmp"
    kPrefTifUVMCmp = 450,    // "tifUVMcmp"
};
