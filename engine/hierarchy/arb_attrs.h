#pragma once
// Attribute numbers of the hierarchy-tracking block of an object record.

enum ArbAttr : int {
    kArbDone = 64,
    kArbParentId = 65,
    kArbAffectsParent = 66,
    kArbPivot = 67,
    kArbMin = 68,        // 68-73, channels 0-5
    kArbMax = 74,        // 74-79
    kArbLockValue = 80,  // 80-86, channels 0-6
    kArbLockTrack = 87,  // 87-93
    kArbWeightFile = 94,
    kArbWeightStamp = 95,
    kArbWeightChannel = 96,
    kArbMeshStamp = 97,
    kArbVertexCount = 98,
    kArbFaceCount = 99,
    kArbWeights = 100,
    kArbVertIdxs = 101,
    kArbFaceIdxs = 102,
    kArbFrameError = 103,
    kArbKeyFrames = 104,
    kArbMeshes = 105,
    kArbChildren = 106,
    kArbIsFine = 107,
    kArbKeyEvery = 108,
    kArbUnbound = 109,
    kArbOverscan = 110,
    kArbCareful = 111,
    kArbCareFilter = 112,
    kArbSpinny = 113,
    kArbFancyBones = 114,
    kArbDontTrack = 137,
};

// Channels: X, Y, Z, three YXZ angles, distance to the camera.
constexpr int kArbChannels = 7;
constexpr int kArbLimitedChannels = 6;
