/*
 * Copies the settings that an object's automatic-tracking configuration contains onto the object
 * and its shot. A key missing from the configuration leaves the stored value as it was, so a
 * configuration may hold just the few settings it wants to change.
 */
#include "engine/autotrack/blip_settings.h"

#include "engine/prefs/config_db.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Four-character configuration codes, first character in the high byte.
constexpr int FourCC(const char (&s)[5]) {
    // Going through unsigned char keeps a character above 127 from sign-extending over the bytes
    // to its left. "mtkl" becomes 0x6D746B6C.
    return (static_cast<int>(static_cast<unsigned char>(s[0])) << 24) |
           (static_cast<int>(static_cast<unsigned char>(s[1])) << 16) |
           (static_cast<int>(static_cast<unsigned char>(s[2])) << 8) |
           static_cast<int>(static_cast<unsigned char>(s[3]));
}

}  // namespace

void AdjustCoarseConfig(CvxI& app, Pint o) {
    const int conf = app.GetObjCoCoName(o);
    // The blip sizes, thresholds, densities and match limits below are stored per shot, so
    // applying one object's configuration changes them for the other objects of that shot too; the
    // last one applied wins.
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
