// The transfer of an object's automatic-tracking configuration into its and
// its shot's settings.

#include "engine/prefs/config_db.h"
#include "engine/scenedb/cvxi.h"

// Reads the object's configuration and passes on just the keys it contains; the others keep their
// present values in the store. Nothing is returned, so a caller cannot tell which settings
// changed.
void ObjectAccess::AdjustCoarseConfig(Pint o) {
    CvxI& app = App();
    const int conf = app.GetObjCoCoName(o);
    const ShInt s = app.GetObjShot(o);
    // Asked before each read, so that the value returned for an absent key never overwrites a
    // setting.
    auto has = [conf](int param) { return config.Contains(conf, param) != 0; };
    // Integer keys round to the nearest integer.
    auto i = [conf](int param) { return config.GetI(conf, param); };
    auto d = [conf](int param) { return config.GetD(conf, param); };

    if (int p = ConfigCode("mtkl"); has(p)) app.SetObjMinTrackLength(o, i(p));
    if (int p = ConfigCode("Mtkc"); has(p)) app.SetObjMaxTrackerCount(o, i(p));
    if (int p = ConfigCode("mcov"); has(p)) app.SetObjMinTrkPerFrm(o, i(p));
    // From here on the values go to the shot, not the object. Objects sharing a shot share these,
    // and a later call for another of them overwrites what this one set.
    if (int p = ConfigCode("sbsz"); has(p)) app.SetShotSmallBlipSize(s, i(p));
    if (int p = ConfigCode("sthr"); has(p)) app.SetShotSmallBlipThres(s, d(p));
    if (int p = ConfigCode("sdns"); has(p)) app.SetShotSmallBlipDens(s, d(p));
    if (int p = ConfigCode("smat"); has(p)) app.SetShotSmallBlipMatch(s, d(p));
    if (int p = ConfigCode("smar"); has(p)) app.SetShotSmallBlipMargin(s, d(p));
    if (int p = ConfigCode("bbsz"); has(p)) app.SetShotBigBlipSize(s, i(p));
    if (int p = ConfigCode("bthr"); has(p)) app.SetShotBigBlipThres(s, d(p));
    if (int p = ConfigCode("bdns"); has(p)) app.SetShotBigBlipDens(s, d(p));
    if (int p = ConfigCode("bmat"); has(p)) app.SetShotBigBlipMatch(s, d(p));
    if (int p = ConfigCode("bmar"); has(p)) app.SetShotBigBlipMargin(s, d(p));
}
