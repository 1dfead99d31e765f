#include "engine/autotrack/blip_settings.h"

#include "engine/prefs/config_db.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Four-character configuration codes, first character in the high byte.
constexpr int FourCC(const char (&s)[5]) {
    return (static_cast<int>(static_cast<unsigned char>(s[0])) << 24) |
           (static_cast<int>(static_cast<unsigned char>(s[1])) << 16) |
           (static_cast<int>(static_cast<unsigned char>(s[2])) << 8) |
           static_cast<int>(static_cast<unsigned char>(s[3]));
}

constexpr int kBlipSize = 7;
constexpr double kBigBlipDens = 0.001;
constexpr double kSmallBlipDens = 0.002;
constexpr double kBlipMatch = 1.0 / 36;
constexpr double kBlipMargin = 1.0 / 360;

}  // namespace

void ResetBlipSettings(CvxI& app, ShInt s, int flags) {
    if (flags & kBlipResetBlips) {
        app.SetShotBigBlipSize(s, kBlipSize);
        app.SetShotBigBlipDens(s, kBigBlipDens);
        app.SetShotBigBlipMatch(s, kBlipMatch);
        app.SetShotBigBlipMargin(s, kBlipMargin);
        app.SetShotSmallBlipSize(s, kBlipSize);
        app.SetShotSmallBlipDens(s, kSmallBlipDens);
        app.SetShotSmallBlipMatch(s, kBlipMatch);
        app.SetShotSmallBlipMargin(s, kBlipMargin);
    }
    if (flags & kBlipResetEdges) {
        app.SetShotEdgeSize(s, 7);
        app.SetShotEdgeThreshold(s, 0.024414807580797754);
        app.SetShotEdgeContrast(s, 0.2);
        app.SetShotEdgeMinChain(s, 12);
        app.SetShotEdgeIntersectDistance(s, 18);
        app.SetShotEdgeIntersectMargin(s, 4);
        app.SetShotEdgeCutoff(s, 3);
        app.SetShotEdgeBackup(s, 10);
        app.SetShotEdgeCurvature(s, 33.75);
        app.SetShotEdgeSharp(s, 45);
        app.SetShotEdgeSaturation(s, 0.24414807580797754);
    }
}

void ResetBlipSettings(CvxI& app, Pint o) {
    app.SetObjMinTrackLength(o, 12);
    app.SetObjMaxTrackerCount(o, 120);
    app.SetObjMinTrkPerFrm(o, 12);
}

void AdjustCoarseConfig(CvxI& app, Pint o) {
    const int conf = app.GetObjCoCoName(o);
    const ShInt s = app.GetObjShot(o);
    auto has = [conf](int param) { return config.Contains(conf, param) != 0; };
    auto i = [conf](int param) { return config.GetI(conf, param); };
    auto d = [conf](int param) { return config.GetD(conf, param); };

    if (int p = FourCC("mtkl"); has(p)) app.SetObjMinTrackLength(o, i(p));
    if (int p = FourCC("Mtkc"); has(p)) app.SetObjMaxTrackerCount(o, i(p));
    if (int p = FourCC("mcov"); has(p)) app.SetObjMinTrkPerFrm(o, i(p));
    if (int p = FourCC("sbsz"); has(p)) app.SetShotSmallBlipSize(s, i(p));
    if (int p = FourCC("sthr"); has(p)) app.SetShotSmallBlipThres(s, d(p));
    if (int p = FourCC("sdns"); has(p)) app.SetShotSmallBlipDens(s, d(p));
    if (int p = FourCC("smat"); has(p)) app.SetShotSmallBlipMatch(s, d(p));
    if (int p = FourCC("smar"); has(p)) app.SetShotSmallBlipMargin(s, d(p));
    if (int p = FourCC("bbsz"); has(p)) app.SetShotBigBlipSize(s, i(p));
    if (int p = FourCC("bthr"); has(p)) app.SetShotBigBlipThres(s, d(p));
    if (int p = FourCC("bdns"); has(p)) app.SetShotBigBlipDens(s, d(p));
    if (int p = FourCC("bmat"); has(p)) app.SetShotBigBlipMatch(s, d(p));
    if (int p = FourCC("bmar"); has(p)) app.SetShotBigBlipMargin(s, d(p));
}
