/*
 * Checks the text form in which ViewShiftArgs is saved, where an item is a dollar sign, a value
 * and a semicolon, followed by the letter of the field that takes the value. Encode appends such
 * items to a string, and Decode reads them into an object, leaving a field whose letter doesn't
 * occur as it was. Some tests join the two in a round trip, others give Decode handwritten text,
 * and the last swaps the global logger while Encode meets a list this form can't hold.
 */
#include "engine/viewshift/view_shift_args.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/platform/loggia.h"
#include "testsupport/recording_log.h"

namespace {

// Counts dollar signs, so one inside a mesh list would count as an item too; the texts passed here
// have none.
int Items(const char* text) {
    int n = 0;
    for (const char* p = text; *p; p++) n += *p == '$';
    return n;
}

TEST(ViewShiftArgs, FreshObjectRoundTripsThroughItsText) {
    ViewShiftArgs a;
    RString text("keep");
    a.Encode(text);
    EXPECT_EQ(std::string(text).substr(0, 4), "keep");  // appended, not replaced
    EXPECT_EQ(Items(text), 23);
    EXPECT_STREQ(static_cast<const char*>(text) + 4,
                 "$0;A$1;a$0;C$0;c$1;D$0;d$0,1000000000;F$0,1000000000;f$0;g$2048;h$1;i$;I$0;l$0;L$0;o$0;p$0;"
                 "P$;r$0;S$0;s$0;t$2048;w$0;x");
    // A fresh object already equals a, so this shows just that decoding disturbs no default; the
    // changed fields below show that values are carried.
    ViewShiftArgs b;
    b.Decode(static_cast<const char*>(text) + 4);
    EXPECT_TRUE(a == b);

    // Every field changed, then carried over (phaseIndex is never written).
    a.viewCam = 5000000000123LL;
    a.srcCam = -3;
    a.viewFrames[0] = -7;
    a.viewFrames[1] = 70;
    a.srcFrames[0] = 3;
    a.srcFrames[1] = 9;
    a.outType = 2;
    a.texWidth = 640;
    a.texHeight = 480;
    a.edgeAA = 3;
    a.interp = 2;
    a.clipMap = 1;
    a.timeMode = 6;
    a.limitSrc = 1;
    a.frameControl = -12;
    a.distance = 2.5;
    a.honorSrc = a.honorView = a.honorGarbage = a.honorIllum = 1;
    a.removalMeshes = "Rock, Tree";
    // A value runs to its semicolon, so the dollar sign here must not start a new item, and the
    // trailing comma must survive.
    a.ignoreMeshes = "$Car,";
    a.playWhenDone = 0;
    a.pullIn = 1.25;
    a.pushOut = 0.5;
    RString t2;
    a.Encode(t2);
    ViewShiftArgs c;
    c.Decode(t2);
    EXPECT_TRUE(a == c) << static_cast<const char*>(t2);
}

TEST(ViewShiftArgs, ItemsInAnyOrderAndSharedValues) {
    struct Case {
        const char* text;
        int edgeAA, interp, timeMode, texWidth;
    } cases[] = {
        {"", 1, 1, 0, 2048},       {"$1;a$3;i", 1, 3, 0, 2048}, {"$3;i$1;a", 1, 3, 0, 2048},
        {"$2;a", 2, 1, 0, 2048},   {"$5;tw", 1, 1, 5, 5},  // the letter after the item, then a bare letter
        {"$5;", 1, 1, 0, 2048},                            // no letter after ";": nothing assigned
        {"$5;a$7", 5, 1, 0, 2048},                         // no ";": decoding ends, 7 dropped
        {"a", 0, 1, 0, 2048},                              // a letter before any item takes the empty value
        {"$9;?a", 9, 1, 0, 2048},                          // other characters are skipped
    };
    for (const Case& c : cases) {
        ViewShiftArgs a;
        a.Decode(c.text);
        EXPECT_EQ(a.edgeAA, c.edgeAA) << c.text;
        EXPECT_EQ(a.interp, c.interp) << c.text;
        EXPECT_EQ(a.timeMode, c.timeMode) << c.text;
        EXPECT_EQ(a.texWidth, c.texWidth) << c.text;
    }
}

TEST(ViewShiftArgs, NumberForms) {
    struct Case {
        const char* text;
        double frameControl;
    } frames[] = {
        {"$2.7;A", 2.0}, {"$-3;A", -3.0}, {"$1e+06;A", 1000000.0}, {"$-2.7;A", -2.0},
        {"$x;A", 0.0},   {"$inf;A", 0.0}, {"$nan;A", 0.0},         {"$ 12;A", 12.0},
    };
    for (const Case& c : frames) {
        ViewShiftArgs a;
        a.Decode(c.text);
        EXPECT_EQ(a.frameControl, c.frameControl) << c.text;
    }
    // What %g writes for a large frame number comes back whole.
    ViewShiftArgs big;
    // Six significant digits turn this into "1e+06"; reading it as a plain integer would stop at
    // the e and give 1.
    big.frameControl = 1000000;
    RString t;
    big.Encode(t);
    ViewShiftArgs back;
    back.Decode(t);
    EXPECT_EQ(back.frameControl, 1000000.0);

    // Ids are read more strictly than frame numbers: a leading blank or plus gives 0. The largest
    // id must come back exact, which a trip through a double would not allow.
    struct IdCase {
        const char* text;
        RUID id;
    } ids[] = {
        {"$-3;C", -3}, {"$ 3;C", 0}, {"$+3;C", 0}, {"$12x;C", 12}, {"$9223372036854775807;C", INT64_MAX}};
    for (const IdCase& c : ids) {
        ViewShiftArgs a;
        a.Decode(c.text);
        EXPECT_EQ(a.srcCam, c.id) << c.text;
    }

    ViewShiftArgs r;
    r.Decode("$5;F");
    EXPECT_EQ(r.srcFrames[0], 5);
    EXPECT_EQ(r.srcFrames[1], 1000000000);
    // The first number can't be read, so the 3 after it isn't taken either and both frames keep
    // what the previous Decode left.
    r.Decode("$x,3;F");
    EXPECT_EQ(r.srcFrames[0], 5);
    EXPECT_EQ(r.srcFrames[1], 1000000000);
    // 4294967297 is 2^32 + 1, so its low 32 bits leave 1.
    r.Decode("$ -2, 8;F$4294967297;w$ 7x;h$2.5;d$-1.5;p$1e-1;P");
    EXPECT_EQ(r.srcFrames[0], -2);
    EXPECT_EQ(r.srcFrames[1], 8);
    EXPECT_EQ(r.texWidth, 1);  // cut to 32 bits
    EXPECT_EQ(r.texHeight, 7);
    EXPECT_EQ(r.distance, 2.5);
    EXPECT_EQ(r.pullIn, -1.5);
    EXPECT_EQ(r.pushOut, 0.1);
}

// Written out, "Rock;Tree" would end its value at Rock, and the r in Tree would then take that
// shortened list.
TEST(ViewShiftArgs, ListHoldingSemicolonIsLeftOutAndLogged) {
    corvex::test::RecordingLog log;
    Loggia* before = loggia;
    loggia = &log;
    ViewShiftArgs a;
    a.removalMeshes = "Rock;Tree";
    a.ignoreMeshes = "Car";
    RString text;
    a.Encode(text);
    // Restored before the checks, since log lives on this test's stack.
    loggia = before;
    EXPECT_EQ(Items(text), 22);
    EXPECT_TRUE(log.Shows("setting 'r' left out"));
    EXPECT_FALSE(log.Shows("setting 'I'"));
    ViewShiftArgs b;
    b.Decode(text);
    EXPECT_EQ(b.removalMeshes.Len(), 0);
    EXPECT_STREQ(b.ignoreMeshes, "Car");
}

}  // namespace
