#pragma once
// The store layout of flexes (node class 11) and 2-D curves (class 12, with
// their control points in class 13: attribute = point, element = frame, each
// element a 12-byte point key, RotoKey of roto_splines.h).

#include <cstdint>

enum FlexAttr : int {
    kFlexName = 0,
    kFlexVisible = 1,
    kFlexObj = 2,  // -1 world
    kFlexSeeds = 3,
    kFlexWays = 4,
    kFlexStiffness = 5,
    kFlexStretchiness = 6,
    kFlexEndishness = 7,
    kFlexStart = 8,
    kFlexStartMode = 9,
    kFlexEnd = 10,
    kFlexEndMode = 11,
    kFlexWayCount = 12,
    kFlexHPixError = 13,
    kFlexStartPresent = 14,
    kFlexEndPresent = 15,
    kFlexID = 16,
    kFlexColor = 17,
    kFlexExportable = 18,
    kFlexLock = 19,
};

enum CurveAttr : int {
    kCurveFlex = 0,  // -1 none
    kCurveCamera = 1,
    kCurveName = 2,
    kCurveVisible = 3,
    kCurveEnableKeys = 4,
    kCurveFilterSize = 5,
    kCurveSearchWidth = 6,
    kCurveSharpness = 7,
    kCurveReject = 8,
    kCurveID = 16,
};

constexpr int32_t kFlexUnsetColor = 0x818283;

// Way counts beyond this (the default is 32) come only from a damaged or
// hostile scene file or a step far below the flex's length; the solver keeps
// a guess per way and frame and solves no more.
constexpr int kMaxFlexWays = 1 << 16;
