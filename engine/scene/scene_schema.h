#pragma once
// The scene schema: the attributes of the scene-settings record (node class
// 0, paths (0, attribute[, sub-index])) and the version stamp a scene carries.
// The sixteen node classes are in handles.h; the id attribute of each class
// is RUIDAttrOfClass (ruid.h).
//
// The schema grows only by appending attributes, so a record's attribute
// count tells its generation. Attributes 5, 43-53 and 64 are not written by a
// new scene.

// Scene-settings attributes.
enum SceneSettingAttr : int {
    kScnTrackerCounter = 0,  // the next new tracker is "Tracker" + this number
    kScnTrackOnlySel = 1,
    kScnSelKind = 2,   // single selection: kind, -1 none
    kScnSelIndex = 3,  // and index
    kScnAxes = 4,
    kScnActiveObj = 6,
    kScnBlipView = 7,
    kScnExportName = 8,
    kScnExportType = 9,
    kScnSelSpline = 10,
    kScnWantConstraints = 11,
    kScnEditMesh = 12,
    kScnVersion = 13,    // double: version of the engine that last wrote the scene
    kScnPerspNear = 14,  // 14-22 perspective view sizes
    kScnSpinalWeight = 23,
    kScnSpinalDragTime = 24,
    kScnSpinalDoneTime = 25,
    kScnSpinalUpdAll = 26,
    kScnHoldTool = 27,  // 27-33
    kScnKeySelection = 34,
    kScnInfo = 35,
    kScnCreated = 36,
    kScnModified = 37,
    kScn38 = 38,  // a table whose role is not fixed
    kScnSplinesChanged = 39,
    kScnLayouts = 40,
    kScnLayoutPanes = 41,
    kScnLayoutName = 42,
    kScnFineTune = 54,  // 54-59
    kScnInterOcular = 60,
    kScnVergence = 61,
    kScnTextureAfterSolve = 62,
    kScnSelectedMeshes = 63,
    kScnTextureDefaults = 65,
    kScnView66 = 66,  // view settings of the application, written at every save
    kScnView67 = 67,
    kScnUserAttrs = 68,
    kScnRooms = 69,
    kScnActiveRoom = 70,
    kScnId = 71,
    kScnHighWater = 72,  // id high-water mark at the last save
    kScnSelectedPhases = 73,
    kScnRootPhase = 74,
    kScnView75 = 75,
    kScnSolverLog = 76,
    kScnExportMultiple = 77,  // exporter names, entry k at sub-index k
    kScnPlanarTracker = 78,   // id of the tracker whose planar spline is selected
    kScnPlanarSpline = 79,
    kScnNextNote = 80,
    kScnAmbient = 81,
    kScnArbDir = 82,
    kScnArbEffortReg = 83,
    kScnArbSlope = 84,
    kScnArbEffortFine = 85,
    kScnCleanup = 86,  // 86-92
    kScnCleanupPresent = 93,
    kScnAutoCleanup = 94,
    kScnAutoPlace = 95,
    kScnMeshDeDupe = 96,
    kScnViewCaches = 97,
    kScnView98 = 98,
    kScnCreatorId = 99,
    kScnWriterId = 100,
    kScnShadowColor = 101,
    kScnSolver102 = 102,  // solver driver settings 102-105
    kScnSolver103 = 103,
    kScnSolver104 = 104,
    kScnSolver105 = 105,
    kScnLastFileName = 106,
    kScn107 = 107,  // a flag whose role is not fixed
    kScnSmallPoint = 108,
    kScnSolver109 = 109,
    kScnAttrCount = 110,
};

// The running engine's version, year.release, and its integer form
// (v - 2000) x 100: the stamp of every scene it makes or writes.
extern const double version_double;
extern const int version_int;
