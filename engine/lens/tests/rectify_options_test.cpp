// The grid rectifier's option string: every command of the table, values
// written before their commands, and the refusals.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/lens/rectify.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using RectifyOptionsTest = corvex::test::FreshSceneTest;

// A row uses either error or check. Rows with an error leave check empty, and calling an empty
// std::function would throw, so the loop below must branch on error first.
struct RoCase {
    const char* options;
    const char* error;  // null: accepted
    std::function<void(const Rectify&)> check;
};

// In these strings "$" starts a value, ";" ends it and the letters after it are commands, with
// case mattering: "a" sets sameAspect while "A" raises writeAlpha. In "$zip;C$;C" the second value
// is empty, so the second C clears the "zip" that the first one stored.
TEST_F(RectifyOptionsTest, TableOfCommands) {
    const RoCase cases[] = {
        {"", nullptr,
         [](const Rectify& r) {
             // An empty string is accepted and runs no command, so these are the constructor's
             // defaults. Several later rows rely on them to show that a setting was left alone.
             EXPECT_EQ(r.padding, 4);
             EXPECT_DOUBLE_EQ(r.border, 0.1);
             EXPECT_EQ(r.fitFlags, 0);
             EXPECT_EQ(r.fileGridRows, 18);
             EXPECT_EQ(r.fitFirstFrame, 0);
             EXPECT_EQ(r.fitLastFrame, -1);
             EXPECT_EQ(r.fitGridRange, (RecT{-1000, -1000, 1000, 1000}));
             EXPECT_DOUBLE_EQ(r.weightConstant, 1);
             EXPECT_DOUBLE_EQ(r.gridSpacing, 1);
             EXPECT_DOUBLE_EQ(r.cameraDistance, 100);
             EXPECT_EQ(r.fixedWidth, 0);
             EXPECT_EQ(r.fixedHeight, 0);
         }},
        {"$5;pq", nullptr,
         [](const Rectify& r) {
             EXPECT_EQ(r.padding, 5);
             EXPECT_EQ(r.squarePixels, 1);
         }},
        {"$zip;C$;C", nullptr, [](const Rectify& r) { EXPECT_STREQ(r.compression, ""); }},
        {"$piz;C", nullptr, [](const Rectify& r) { EXPECT_STREQ(r.compression, "piz"); }},
        {"$2;A", nullptr, [](const Rectify& r) { EXPECT_EQ(r.writeAlpha, 1); }},
        {"AATTacmoqs", nullptr,
         [](const Rectify& r) {
             // A and T count their repeats, so two of each give 2. The lower-case letters here are
             // plain switches and need no value.
             EXPECT_EQ(r.writeAlpha, 2);
             EXPECT_EQ(r.tiltCount, 2);
             EXPECT_EQ(r.sameAspect, 1);
             EXPECT_EQ(r.clamp, 1);
             EXPECT_EQ(r.multipleOf16, 1);
             EXPECT_EQ(r.onePass, 1);
             EXPECT_EQ(r.squarePixels, 1);
             EXPECT_EQ(r.keepSharp, 1);
         }},
        {"p q", "Bad character in argument string", nullptr},
        {"$1;Z", "Bad character in argument string", nullptr},
        {"$10;r", nullptr,
         [](const Rectify& r) {
             // A single number serves as both ends of the range, giving frames 10 to 10. Text
             // without a number is refused instead.
             EXPECT_EQ(r.fitFirstFrame, 10);
             EXPECT_EQ(r.fitLastFrame, 10);
         }},
        {"$3 7;r", nullptr,
         [](const Rectify& r) {
             EXPECT_EQ(r.fitFirstFrame, 3);
             EXPECT_EQ(r.fitLastFrame, 7);
         }},
        {"$x;r", "Bad RectiFit frame range", nullptr},
        {"r", "Bad RectiFit frame range", nullptr},
        {"$1920 0;x", nullptr,
         [](const Rectify& r) {
             // Both dimensions must be nonzero for the override to take effect. With "1920 0" the
             // width is dropped too, yet the string is still accepted.
             EXPECT_EQ(r.fixedWidth, 0);
             EXPECT_EQ(r.fixedHeight, 0);
         }},
        {"$1920;x", nullptr, [](const Rectify& r) { EXPECT_EQ(r.fixedWidth, 0); }},
        {"$100 20;xo", nullptr,
         [](const Rectify& r) {
             EXPECT_EQ(r.fixedWidth, 100);
             EXPECT_EQ(r.fixedHeight, 20);
             EXPECT_EQ(r.onePass, 1);
         }},
        {"$abc", nullptr, [](const Rectify& r) { EXPECT_EQ(r.padding, 4); }},
        // Parsing ends with the value that runs to the end: "p" is not reached.
        {"$7", nullptr, [](const Rectify& r) { EXPECT_EQ(r.padding, 4); }},
        {"$2.5;D$0.25;S$3;W$15;b", nullptr,
         [](const Rectify& r) {
             // A new "$" may follow a command directly, without a separator. The border is given
             // in percent and stored as a fraction, so 15 becomes 0.15.
             EXPECT_DOUBLE_EQ(r.cameraDistance, 2.5);
             EXPECT_DOUBLE_EQ(r.gridSpacing, 0.25);
             EXPECT_DOUBLE_EQ(r.weightConstant, 3);
             EXPECT_DOUBLE_EQ(r.border, 0.15);
         }},
        // One value serves every command until the next "$".
        {"$3;fgpw", nullptr,
         [](const Rectify& r) {
             EXPECT_EQ(r.fitFlags, 3);
             EXPECT_EQ(r.fileGridRows, 3);
             EXPECT_EQ(r.padding, 3);
             EXPECT_EQ(r.weightMode, 3);
         }},
        {"$775x;f", nullptr, [](const Rectify& r) { EXPECT_EQ(r.fitFlags, 775); }},
        // Grid rows and padding past what an image and a grid can use.
        {"$1000001;g", "Bad RectiFit grid rows 1000001 (1 to 256)", nullptr},
        {"$0;g", "Bad RectiFit grid rows 0 (1 to 256)", nullptr},
        {"$-19;g", "Bad RectiFit grid rows -19 (1 to 256)", nullptr},
        {"$256;g", nullptr, [](const Rectify& r) { EXPECT_EQ(r.fileGridRows, 256); }},
        {"$257;g", "Bad RectiFit grid rows 257 (1 to 256)", nullptr},
        {"$-4;p", "Bad padding -4: it cannot be negative", nullptr},
        {"$-99999999999;p", "Bad padding -2147483648: it cannot be negative", nullptr},
        {"$-3 4 -5 6;G", nullptr,
         [](const Rectify& r) {
             // The value lists the X range and then the Y range, while RecT holds left, top,
             // right, bottom: "-3 4 -5 6" becomes {-3, -5, 4, 6}.
             EXPECT_EQ(r.fitGridRange, (RecT{-3, -5, 4, 6}));
         }},
        {"$-3 4 -5;G", nullptr,
         [](const Rectify& r) {
             // Three numbers change nothing: the whole default range stays, with no partial update
             // and no error.
             EXPECT_EQ(r.fitGridRange, (RecT{-1000, -1000, 1000, 1000}));
         }},
        {"$pts.txt;F", nullptr, [](const Rectify& r) { EXPECT_STREQ(r.fitDataFile, "pts.txt"); }},
        // A command without any value reads the empty text.
        {"pb", nullptr,
         [](const Rectify& r) {
             // The empty text reads as zero and overwrites the defaults of 4 and 0.1.
             EXPECT_EQ(r.padding, 0);
             EXPECT_DOUBLE_EQ(r.border, 0);
         }},
    };
    for (const RoCase& c : cases) {
        SCOPED_TRACE(c.options);
        // Each row gets its own rectifier, since settings left by an earlier row would hide a
        // missing default.
        Rectify r(app, 0, nullptr);
        RString text;
        const int ok = r.ParseArgs(c.options, text);
        if (c.error) {
            EXPECT_EQ(ok, 0);
            // The whole message is compared, so the number it quotes counts too, such as
            // -99999999999 reported as -2147483648.
            EXPECT_STREQ(text, c.error);
        } else {
            // A wrongly refused row ends the test here, before its check can read half-parsed
            // settings; later rows are then not run.
            ASSERT_EQ(ok, 1) << static_cast<const char*>(text);
            c.check(r);
        }
    }
}

// The summary's lines follow the settings, the clamp option read as
// "out of range not allowed".
TEST_F(RectifyOptionsTest, SummaryLines) {
    Rectify r(app, 0, nullptr);
    RString text;
    // The value 12 is used by b alone; c, q and A ignore it, and C takes the new value "zip".
    ASSERT_EQ(r.ParseArgs("$12;bcqA$zip;C", text), 1);
    // The report is filled by hand because no planning stage runs here.
    r.report = "stage line\n";
    r.Summarize(text);
    const std::string s(text);
    EXPECT_NE(s.find("secs):    Two-Pass\n"), std::string::npos) << s;
    // The stored border of 0.12 is printed as a percentage again.
    EXPECT_NE(s.find("Maintain sharpness: N    Square pixels: Y    Border: 12\n"), std::string::npos) << s;
    EXPECT_NE(s.find("Padding: 4    Same aspect: N    Multiple of 16: N\n"), std::string::npos) << s;
    const char* last = "Out of range: N    Write alpha: Y    Compression: zip\nstage line\n";
    EXPECT_NE(s.find(last), std::string::npos) << s;
    // Searching backwards from position 0 can match only at the start, so this checks the prefix.
    EXPECT_EQ(s.rfind("Rectify Grid (", 0), 0u) << s;
}

}  // namespace
