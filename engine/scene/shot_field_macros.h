#pragma once
// Definers of ShotAccess's plain getter/setter pairs, shared by the source
// files that implement ShotAccess. Each takes the getter and setter names and
// the path below the shot record: an attribute, or an attribute and a
// sub-index. A null string is stored as "".
// Users #undef them after their tables.

#define SHOT_INT(get, set, ...)                                                           \
    int ShotAccess::get(ShInt s) const { return App().GetI(kClassShot, s, __VA_ARGS__); } \
    void ShotAccess::set(ShInt s, int v) { App().SetI(v, kClassShot, s, __VA_ARGS__); }
#define SHOT_DBL(get, set, ...)                                                              \
    double ShotAccess::get(ShInt s) const { return App().GetD(kClassShot, s, __VA_ARGS__); } \
    void ShotAccess::set(ShInt s, double v) { App().SetD(v, kClassShot, s, __VA_ARGS__); }
#define SHOT_STR(get, set, ...)                                                                         \
    void ShotAccess::get(ShInt s, RString& out) const { App().GetRS(out, kClassShot, s, __VA_ARGS__); } \
    void ShotAccess::set(ShInt s, const char* v) { App().SetS(v ? v : "", kClassShot, s, __VA_ARGS__); }
