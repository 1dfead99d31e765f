#pragma once
// What a lens grid analysis may change on a shot, read at once, to show a
// refused or cancelled run left it as it was.

#include <gtest/gtest.h>

#include "engine/scenedb/cvxi.h"

struct LensGridShotState {
    DRect pad;
    double distort = 0, cubic = 0, fixScale = 0, plateWidth = 0;
    int gyroMode = 0, interp = 0, outWidth = 0, outHeight = 0, checks = 0;
    RString lensName;
    PoinT tracked;  // the probe tracker at the probe frame
};

// The shot's settings at its first frame, cam's check lines, and the probe
// tracker's position at frame (none without a probe).
inline LensGridShotState LensGridShotNow(CvxI* app, ShInt shot, Pint cam, TkInt probe = -1, int frame = 0) {
    LensGridShotState s;
    const int f0 = app->GetShotStart(shot);
    app->GetShotPrePad(shot, s.pad);
    s.distort = app->GetShotPreDistort(shot, f0);
    s.cubic = app->GetShotPreCubic(shot, f0);
    s.fixScale = app->GetGyroFixScale(shot, f0);
    s.plateWidth = app->GetShotBackPlateWidth(shot);
    s.gyroMode = app->GetGyroMode(shot);
    s.interp = app->GetShotPreInterp(shot);
    s.outWidth = app->GetGyroOutHRes(shot);
    s.outHeight = app->GetGyroOutVRes(shot);
    s.checks = app->NCheck(cam);
    app->GetShotPreLensName(shot, s.lensName);
    if (probe >= 0) s.tracked = app->GetTrackerPos(probe, frame, 0);
    return s;
}

inline void ExpectSameShot(const LensGridShotState& a, const LensGridShotState& b) {
    EXPECT_EQ(a.pad.left, b.pad.left);
    EXPECT_EQ(a.pad.top, b.pad.top);
    EXPECT_EQ(a.pad.right, b.pad.right);
    EXPECT_EQ(a.pad.bottom, b.pad.bottom);
    EXPECT_EQ(a.distort, b.distort);
    EXPECT_EQ(a.cubic, b.cubic);
    EXPECT_EQ(a.fixScale, b.fixScale);
    EXPECT_EQ(a.plateWidth, b.plateWidth);
    EXPECT_EQ(a.gyroMode, b.gyroMode);
    EXPECT_EQ(a.interp, b.interp);
    EXPECT_EQ(a.outWidth, b.outWidth);
    EXPECT_EQ(a.outHeight, b.outHeight);
    EXPECT_EQ(a.checks, b.checks);
    EXPECT_STREQ(a.lensName, b.lensName);
    EXPECT_EQ(a.tracked.x, b.tracked.x);
    EXPECT_EQ(a.tracked.y, b.tracked.y);
}
