#pragma once
// CleanupParams: the tracker clean-up settings, kept in the preferences
// (277-283) and in each scene (scene attributes 86-92, 93 marking them present).

#include <cstdint>

class CvxI;

struct CleanupParams {
    double badFrameThres = 0;  // error of a bad frame
    double badShare = 0;       // share of bad frames that condemns a tracker
    double totalErrThres = 0;
    int32_t minFrames = 0;
    double minShift = 0;
    int32_t itemsFixed = 0;
    int32_t itemsShown = 0;

    // Fills the record from preferences 277-283.
    void LoadFromPrefs();
    // Writes the record to scene attributes 86-92 and sets 93 to 1.
    void SaveToScene(CvxI* app) const;
};
