#pragma once
// The colour curves of the image preprocessor: up to five curves per shot,
// each a list of animated control points (x input level, y output level),
// kept in a shot record or, with the same layout, in a prep-set record:
//   141        int   curve mode
//   142        list of double (default 0): range x0, y0, x1, y1
//   143 + c    table, entry p the key list of control point p of channel c
//              (channel keys: x and y in the first two doubles, the third 0)
//   151 + c    list of char: corner type per control point (1 corner, 0 smooth);
//              default element 1 for channel 4, 0 for channels 0-3
// Channels 0-3 start as the identity (0, 0)-(1, 1); channel 4 as the constant
// 1, (0, 1)-(1, 1), both points corners.
//
// Accessors open no transaction; callers bracket edits with Scene::Begin and
// Scene::Accept. A channel outside 0-4 reads as empty and is never written.

#include "engine/platform/tab.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class Scene;

constexpr int kKurveChannels = 5;

enum : int {
    kAttrKurveMode = 141,
    kAttrKurveRange = 142,
    kAttrKurvePoints = 143,   // + channel
    kAttrKurveCorners = 151,  // + channel
};

class ColorCurveAccess {
public:
    explicit ColorCurveAccess(Scene& scene) : scene_(&scene) {}

    int GetShotPreKurveMode(ShInt shot) const;
    int SetShotPreKurveMode(ShInt shot, int mode);
    DRect GetShotPreKurveRange(ShInt shot) const;
    int SetShotPreKurveRange(ShInt shot, const DRect& r);

    int GetShotPreKurveNCP(ShInt shot, int c) const;
    PoinT GetShotPreKurveCP(ShInt shot, int c, int p, int frame) const;
    int SetShotPreKurveCP(ShInt shot, int c, int p, int frame, double x, double y);
    // Every control point of the channel at the frame, in control-point order.
    void GetShotPreKurveCPs(ShInt shot, int c, int frame, Tab<PoinT>& out) const;
    // The same points with every interior corner point doubled.
    void GetShotPreKurveCPs(ShInt shot, int c, int frame, Tab<double>& xs, Tab<double>& ys) const;
    // Interior corner points appear twice (a double knot of the interpolating
    // curve); the first and last points never do.
    void ShotAdjustForKurveCornerType(ShInt shot, int c, const Tab<PoinT>& points, Tab<double>& xs,
                                      Tab<double>& ys) const;

    // Opens a new control point at p: an empty key list (default key (0, 0, 0),
    // frame -1, corner) and a default corner-list element.
    int InsertShotPreKurveCP(ShInt shot, int c, int p);
    int DeleteShotPreKurveCP(ShInt shot, int c, int p);
    int GetShotPreKurveCPCornerType(ShInt shot, int c, int p) const;
    int SetShotPreKurveCPCornerType(int type, ShInt shot, int c, int p);
    // Key type of the key exactly at the frame; 0 when there is none.
    int GetShotPreKurveCPKeyType(ShInt shot, int c, int p, int frame) const;
    int SetShotPreKurveCPKeyType(int type, ShInt shot, int c, int p, int frame);
    // Flags 8 all keys, 4 from the frame on, else the key at the frame.
    int DeleteShotPreKurveCPKey(ShInt shot, int c, int p, int frame, int flags);
    int GetShotPreKurveCPNKey(ShInt shot, int c, int p) const;
    int ShotPreKurveCPKeyIdx(ShInt shot, int c, int p, int frame) const;

    // 1 when the channel is exactly in its reset state.
    int GetShotPreKurveCPatDefaults(ShInt shot, int c) const;
    // 1 when a control point of channel c (of any channel when c < 0) has a
    // key exactly at the frame.
    int IsKurveKeyed(ShInt shot, int c, int frame) const;
    // Channel to becomes a deep copy of channel from (nothing when equal).
    int CopyKurveFromTo(ShInt shot, int from, int to);

    // nodeClass is 1 (shot) or 10 (prep set).
    void InitVidevi(int nodeClass, int record);
    void ResetVidevi(int nodeClass, int record);
    void ResetKurveChan(int nodeClass, int record, int c);
    void ResetKurveChan(ShInt shot, int c) { ResetKurveChan(kClassShot, shot, c); }

private:
    Scene* scene_;
};
