#pragma once
// The binding tests' fixture: a real scene (a camera and two moving objects,
// a tracker on the camera), an interpreter on it with its globals installed,
// the message boxes and status lines it shows, and small bindings of
// objects, trackers, shots and the object list built on the framework with
// tables of real rows of those records.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/bindings/binding_thing.h"
#include "engine/bindings/exposed_attr.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/script/fizlet.h"
#include "engine/script/values.h"
#include "testsupport/test_windows.h"

namespace corvex::test {

constexpr int kObjUserAttrList = 57;
constexpr int kTrkUserAttrList = 40;
constexpr int kShotUserAttrList = 103;

constexpr ExposedAttrSpec kEnd{nullptr, 0, 0, 0, 0};
constexpr int kTestVectorChannel = 120;

inline const ExposedAttrSpec kObjRows[] = {
    {"nm", 0, 0, -1, 0},
    {"uniqueID", kAttrReadOnly, 58, -1, 0},
    {"color", 0, 4, -1, 0},
    {"weight", 0, 36, -1, 0},
    {"lensCenter", 0, 119, -1, 0},
    {"zoomSquashFOV", kAttrDegrees, 121, -1, 0},
    {"focus", 0, 270, -1, 0},
    {"minTrackLength", 0, 27, 0, -1},
    {"maxTrackerCount", 0, 27, 1, -1},
    // A row whose name is exactly a suffix: looked up whole.
    {"Animated", 0, 3, -1, 0},
    kEnd,
};

inline const ExposedAttrSpec kTrkRows[] = {
    {"sizeuv", kAttrPointKeys | kAttrTrackerDone, 5, -1, 0},
    {"kind", kAttrTrackerDone, 4, -1, 0},
    {"gain", 0, 10, -1, 0},
    {"weight", 0, 29, -1, 0},
    {"srch", kAttrPointKeys, 7, -1, 0},
    // The seed position is a vector datum here, so the key flag is moot.
    {"lockPos", kAttrVectorKeys, 17, -1, 0},
    {"lockCoord", kAttrVectorKeys | kAttrAxes, 17, -1, 0},
    {"rotationTolerance", kAttrDegrees, 59, -1, 0},
    // Fields of the other stored types, which the tests make (no tracker
    // record has them).
    {"glow", kAttrVectorKeys | kAttrAxes, kTestVectorChannel, -1, 0},
    {"place", kAttrAxes, kTestVectorChannel + 1, -1, 0},
    {"tint", kAttrAxes, kTestVectorChannel + 2, -1, 0},
    {"spin", kAttrDegrees, kTestVectorChannel + 3, -1, 0},
    {"level", 0, kTestVectorChannel + 4, -1, 0},
    {"uniqueID", kAttrReadOnly, 16, -1, 0},
    kEnd,
};

inline const ExposedAttrSpec kShotRows[] = {
    {"color", kAttrFieldFrames, 19, -1, 0},
    {"skip", kAttrFieldFrames, 33, kAttrSubFrame, -1},
    kEnd,
};

// A scene row without an index: the axis setting.
inline const ExposedAttrSpec kSceneRows[] = {
    {"axisMode", 0, 4, -1, 0},
    kEnd,
};

class TestObjThing : public CvxEntityThing {
public:
    TestObjThing(Fizlet* f, int line, Pint o)
        : CvxEntityThing(f, line, kBindObj, kClassObject, o, kObjUserAttrList, kObjRows,
                         &Fizlet::pendObjects) {}
    FzlRef* Clone() override { return new TestObjThing(fizlet, line, index); }

protected:
    // One own name, to show it is tried before user attributes and the table.
    FzlRef* OwnAttr(const char* name, int line) override {
        return std::string(name) == "index" ? NewFzlDbl(fizlet, index + 1, line) : nullptr;
    }
};

class TestTrkThing : public CvxEntityThing {
public:
    TestTrkThing(Fizlet* f, int line, TkInt t)
        : CvxEntityThing(f, line, kBindTrk, kClassTracker, t, kTrkUserAttrList, kTrkRows,
                         &Fizlet::pendTrackers) {}
    FzlRef* Clone() override { return new TestTrkThing(fizlet, line, index); }
};

class TestShotThing : public CvxEntityThing {
public:
    TestShotThing(Fizlet* f, int line, ShInt s)
        : CvxEntityThing(f, line, kBindShot, kClassShot, s, kShotUserAttrList, kShotRows, nullptr) {}
    FzlRef* Clone() override { return new TestShotThing(fizlet, line, index); }
};

class TestObjListThing : public CvxEntityListThing {
public:
    TestObjListThing(Fizlet* f, int line)
        : CvxEntityListThing(f, line, kBindObjList, -1, kClassObject, kObjUserAttrList) {}
    FzlRef* Clone() override { return new TestObjListThing(fizlet, line); }
    int Count() override { return fizlet->cvx->NObj(); }

protected:
    FzlRef* MakeElem(int i, int line) override { return new TestObjThing(fizlet, line, i); }
    bool Named() override { return true; }
    void EntityName(int i, RString& out) override { fizlet->cvx->GetObjName(i, out); }
};

class BindingSceneTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPrefs(0);
        app = new CvxI(1);
        cam = app->NewScene();
        obj1 = app->NewObj(1);
        obj2 = app->NewObj(1);
        trk = app->NewTracker(cam);
        app->statusWindow = windows.MakeWindow("Static", nullptr);
        liveBefore = FzlRef_count;
        fz = new Fizlet(app, 1);
        fz->InstallWrappers(1);
    }
    void TearDown() override {
        delete fz;
        EXPECT_EQ(FzlRef_count, liveBefore) << "script objects left alive";
        app->statusWindow = nullptr;
        delete app;
    }

    // Assigns the script's "frame".
    void SetFrame(double f) { fz->frameCell->Set(NewFzlDbl(fz, f, 0)); }

    // The text of what b answers to name ("null" for no value, numbers with
    // all their digits), the answer released.
    std::string Read(FzlRef* b, const char* name, int line = 3) {
        FzlHold v(b->Attr(name, line));
        return Text(v.get());
    }
    static std::string Text(FzlRef* v) {
        if (!v) return "null";
        double c[12];
        switch (v->Kind()) {
            case kFzlNumber:
                return Shortest(v->Dbl());
            case kFzlVector:
                v->Components(c);
                return "(" + Shortest(c[0]) + ", " + Shortest(c[1]) + ", " + Shortest(c[2]) + ")";
            case kFzlPoint:
                v->Components(c);
                return "(" + Shortest(c[0]) + ", " + Shortest(c[1]) + ")";
            default: {
                RString s;
                v->Str(s);
                return std::string("'") + static_cast<const char*>(s) + "'";
            }
        }
    }
    // The shortest text that reads back as d, as Python's repr gives it.
    static std::string Shortest(double d) {
        char buf[64];
        if (d == static_cast<double>(static_cast<long long>(d)) && d > -1e15 && d < 1e15) {
            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(d));
            return buf;
        }
        for (int digits = 1; digits <= 17; ++digits) {
            std::snprintf(buf, sizeof buf, "%.*g", digits, d);
            if (std::strtod(buf, nullptr) == d) break;
        }
        return buf;
    }
    // b's SetAttr with value (sunk afterwards).
    int Write(FzlRef* b, const char* name, FzlRef* value) {
        FzlHold v(value);
        return b->SetAttr(name, value, nullptr);
    }
    FzlRef* Num(double d) { return NewFzlDbl(fz, d, 0); }
    FzlRef* Str(const char* s) { return NewFzlStr(fz, s, 0); }
    FzlRef* Vec(double x, double y, double z) { return NewFzlVector(fz, Vector(x, y, z), 0); }
    FzlRef* Pt(double u, double v) { return NewFzlPoint(fz, PoinT(u, v), 0); }

    TestWindows windows;
    CvxI* app = nullptr;
    Fizlet* fz = nullptr;
    Pint cam = 0, obj1 = 0, obj2 = 0;
    TkInt trk = 0;
    int liveBefore = 0;
};

}  // namespace corvex::test
