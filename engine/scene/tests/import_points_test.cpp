#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/platform/loggia.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_cache.h"
#include "testsupport/bare_scene.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::BareSceneTest;
using corvex::test::FreshSceneTest;
using corvex::test::ReadFile;
using corvex::test::TempDir;
using corvex::test::WriteFile;

using ImportPointsTest = BareSceneTest;

constexpr int kAxisSetting = 4;  // scene attribute: the displayed axis convention

struct Point {
    std::string name;
    Vector pos;
};

std::vector<Point> Points(const CvxI& app) {
    std::vector<Point> out;
    for (int p = 0; p < app.NExtra(); ++p) {
        RString name;
        app.GetExtraName(p, name);
        out.push_back({std::string(name), app.GetExtraPos(p)});
    }
    return out;
}

TEST_F(ImportPointsTest, LineGrammar) {
    struct Case {
        const char* line;
        const char* name;  // null: the line is skipped
        Vector pos;
    } cases[] = {
        {"12.5 3 4 left corner", "left corner", {12.5, 3, 4}},
        {"corner 12.5 3 4", "corner", {12.5, 3, 4}},
        {"corner 1 0 -2", "corner", {1, 0, -2}},
        {"1 2 3", "Helper01", {1, 2, 3}},
        {"-1e2 0.5 7 tail", "tail", {-100, 0.5, 7}},
        {"only two", nullptr, {}},
        {"", nullptr, {}},
        // Words that are no numbers are no coordinates: a list's header line
        // made a point at the origin named after its last column.
        {"Name X Y Z", nullptr, {}},
        {"x y z", nullptr, {}},
        {"post 1 two 3", nullptr, {}},
        {"1 2 three post", nullptr, {}},
        {"corner 1 0 -z", nullptr, {}},
        // Nor are numbers of no value or out of range.
        {"nan 0 0 post", nullptr, {}},
        {"post 1 inf 3", nullptr, {}},
        {"1 2 -1e999", nullptr, {}},
        // Decimal commas (a list written under a German locale): a number
        // cut at its comma put the point at the wrong place.
        {"10 20 3,5 corner", nullptr, {}},
        {"corner 10 20 3,5", nullptr, {}},
        {"1,5 2,5 3,5 corner", nullptr, {}},
        {"10 20 3,5", nullptr, {}},
        {"corner 1 0 -2 tail", "corner", {1, 0, -2}},
        // White space after a name (a spreadsheet's trailing tab) is no
        // part of it.
        {"12.5 3 4 left corner \t ", "left corner", {12.5, 3, 4}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        app->SetI(0, 0, kAxisSetting);
        while (app->NExtra()) app->KillExtra(0);
        WriteFile(dir.file("p.txt"), std::string(c.line) + "\n");
        EXPECT_EQ(app->ImportHelpers(dir.file("p.txt").c_str()), 0) << c.line;
        std::vector<Point> got = Points(*app);
        if (!c.name) {
            EXPECT_TRUE(got.empty()) << c.line;
            continue;
        }
        ASSERT_EQ(got.size(), 1u) << c.line;
        EXPECT_EQ(got[0].name, c.name) << c.line;
        EXPECT_EQ(got[0].pos, c.pos) << c.line;
    }
}

TEST_F(ImportPointsTest, FreeHelperNamesAndAxes) {
    int a = app->AddExtra();
    app->SetExtraName(a, "Helper01");
    int b = app->AddExtra();
    app->SetExtraName(b, "Helper03");
    TempDir dir;
    WriteFile(dir.file("p.txt"), "1 2 3\n4 5 6\n7 8 9\n");
    app->ImportHelpers(dir.file("p.txt").c_str());
    std::vector<Point> got = Points(*app);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[2].name, "Helper02");
    EXPECT_EQ(got[3].name, "Helper04");
    EXPECT_EQ(got[4].name, "Helper05");

    // Coordinates are taken in the displayed axes.
    for (int mode : {1, 2}) {
        app->SetI(mode, 0, kAxisSetting);
        Transform F;
        app->GetAxes(&F, nullptr, mode);
        WriteFile(dir.file("q.txt"), "p 1 2 3\n");
        app->ImportHelpers(dir.file("q.txt").c_str());
        EXPECT_EQ(app->GetExtraPos(app->NExtra() - 1), Vector(1, 2, 3) * F) << mode;
    }
    EXPECT_NE(app->GetExtraPos(app->NExtra() - 1), Vector(1, 2, 3));
}

TEST_F(ImportPointsTest, FreeHelperNamesPassTheNamesTheFileGives) {
    // A named line may take the next free helper name; names are compared
    // exactly, case included.
    int a = app->AddExtra();
    app->SetExtraName(a, "Helper01");
    int b = app->AddExtra();
    app->SetExtraName(b, "Helper03");
    TempDir dir;
    WriteFile(dir.file("p.txt"),
              "1 2 3\nHelper04 0 0 0\n4 5 6\n7 8 9 Helper07\n1 1 1\n2 2 2\nhelper09 1 1 1\n3 3 3\n");
    app->ImportHelpers(dir.file("p.txt").c_str());
    const std::vector<std::string> want = {"Helper01", "Helper03", "Helper02", "Helper04", "Helper05",
                                           "Helper07", "Helper06", "Helper08", "helper09", "Helper09"};
    std::vector<std::string> got;
    for (const Point& p : Points(*app)) got.push_back(p.name);
    EXPECT_EQ(got, want);
}

TEST_F(ImportPointsTest, TwoThousandUnnamedPointsGetTheirOwnNames) {
    // Each unnamed point tried every number against every point: 2000
    // points took over a minute. The test time limit is the bound.
    constexpr int kPoints = 2000;
    std::string text;
    for (int i = 0; i < kPoints; ++i) text += std::to_string(i) + " 0 1\n";
    TempDir dir;
    WriteFile(dir.file("p.txt"), text);
    app->ImportHelpers(dir.file("p.txt").c_str());
    ASSERT_EQ(app->NExtra(), kPoints);
    RString name;
    app->GetExtraName(kPoints - 1, name);
    EXPECT_STREQ(name, "Helper2000");
    EXPECT_EQ(app->GetExtraPos(kPoints - 1), Vector(kPoints - 1, 0, 1));
}

TEST_F(ImportPointsTest, LongLinesAndMissingFiles) {
    TempDir dir;
    EXPECT_EQ(app->ImportHelpers(dir.file("absent.txt").c_str()), 0);
    EXPECT_EQ(app->NExtra(), 0);
    // A line past 259 characters is read in pieces, each a line of its own.
    std::string longLine = "1 2 3 " + std::string(300, 'n') + "\n";
    WriteFile(dir.file("long.txt"), longLine);
    app->ImportHelpers(dir.file("long.txt").c_str());
    std::vector<Point> got = Points(*app);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, std::string(253, 'n'));
}

// A text editor's byte order mark before the first line is no part of the
// first name: the point was named with the mark before "corner", or skipped.
TEST_F(ImportPointsTest, AByteOrderMarkIsNoPartOfTheFirstLine) {
    TempDir dir;
    for (const char* first : {"corner 1 2 3", "1 2 3 corner"}) {
        SCOPED_TRACE(first);
        while (app->NExtra()) app->KillExtra(0);
        WriteFile(dir.file("p.txt"), std::string("\xEF\xBB\xBF") + first + "\n4 5 6 post\n");
        app->ImportHelpers(dir.file("p.txt").c_str());
        const std::vector<Point> got = Points(*app);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].name, "corner");
        EXPECT_EQ(got[0].pos, Vector(1, 2, 3));
    }
}

TEST_F(ImportPointsTest, WindowsAndOldMacLineEndsEndTheName) {
    // A file of lone CRs (an old Mac's) was one line: a single point whose
    // name held every other line.
    for (const char* end : {"\r\n", "\r"}) {
        SCOPED_TRACE(end[1] ? "CR LF" : "CR");
        while (app->NExtra()) app->KillExtra(0);
        TempDir dir;
        std::string text = std::string("12.5 3 4 left corner") + end + "corner 1 0 -2" + end + "1 2 3" + end +
                           end + "4 5 6 last\r";
        WriteFile(dir.file("p.txt"), text);
        app->ImportHelpers(dir.file("p.txt").c_str());
        std::vector<Point> got = Points(*app);
        ASSERT_EQ(got.size(), 4u);
        const char* names[] = {"left corner", "corner", "Helper01", "last"};
        for (int p = 0; p < 4; ++p) EXPECT_EQ(got[p].name, names[p]) << p;
        EXPECT_EQ(got[1].pos, Vector(1, 0, -2));
        EXPECT_EQ(got[3].pos, Vector(4, 5, 6));
    }
}

std::string LogText() {
    if (!loggia) return {};
    loggia->Flush();
    return ReadFile(loggia->Path());
}

TEST_F(ImportPointsTest, SkippedLinesAreNamedInTheLog) {
    OpenLoggia();
    TempDir dir;
    std::string longLine = "1 2 3 " + std::string(300, 'n') + "\n";
    WriteFile(dir.file("p.txt"), "a 1 2 3\nonly two\n\n" + longLine + "x y\n");
    app->ImportHelpers(dir.file("p.txt").c_str());
    std::string log = LogText();
    EXPECT_NE(log.find(dir.file("p.txt") + ": line 2 is not a point, skipped"), std::string::npos) << log;
    // A blank line is no point but nothing to report; a long line keeps its
    // number for every piece.
    EXPECT_EQ(log.find("line 3 "), std::string::npos) << log;
    EXPECT_NE(log.find("line 4 is not a point"), std::string::npos) << log;
    EXPECT_NE(log.find("line 5 is not a point"), std::string::npos) << log;
    EXPECT_EQ(app->NExtra(), 2);
}

// A NUL byte ends what a line's parse sees, but not the line: the lines
// after it kept the number of the line that held it, so the log named the
// wrong lines.
TEST_F(ImportPointsTest, ANulByteDoesNotStopTheLineCount) {
    OpenLoggia();
    TempDir dir;
    WriteFile(dir.file("p.txt"), std::string("a\0b 1 2 3\nx y\n4 5 6 kept\n", 25));
    app->ImportHelpers(dir.file("p.txt").c_str());
    ASSERT_EQ(app->NExtra(), 1);
    const std::string log = LogText();
    EXPECT_NE(log.find("p.txt: line 1 is not a point"), std::string::npos) << log;
    EXPECT_NE(log.find("p.txt: line 2 is not a point"), std::string::npos) << log;
}

// A coordinate of no number or past the double range ("nan", "inf",
// 1e999, as a spreadsheet or numpy writes a missing value) is no point: the
// line is skipped and named in the log.
TEST_F(ImportPointsTest, CoordinatesOfNoNumberAreNoPoint) {
    OpenLoggia();
    TempDir dir;
    WriteFile(dir.file("p.txt"), "1 2 nan\ncorner 1e999 0 1\n-inf 0 1 tail\n4 5 6 kept\n");
    EXPECT_EQ(app->ImportHelpers(dir.file("p.txt").c_str()), 0);
    const std::vector<Point> got = Points(*app);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "kept");
    const std::string log = LogText();
    for (int line = 1; line <= 3; line++)
        EXPECT_NE(log.find(": line " + std::to_string(line) + " is not a point"), std::string::npos) << log;
}

class ImportTrackersTest : public FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        app->activeObj = cam;
        OpenLoggia();
    }
    std::string Name(TkInt t) {
        RString n;
        app->GetTrackerName(t, n);
        return std::string(n);
    }
};

TEST_F(ImportTrackersTest, LineGrammar) {
    struct Case {
        const char* line;
        const char* name;  // null: the line is refused
        Vector pos;
    } cases[] = {
        {"12.5 3 4 left corner", "left corner", {12.5, 3, 4}},
        {"corner 12.5 3 4", "corner", {12.5, 3, 4}},
        {"corner 1 0 -2", "corner", {1, 0, -2}},
        {"-1e2 0.5 7 tail", "tail", {-100, 0.5, 7}},
        {"nan 1 2 3", "nan", {1, 2, 3}},  // a name that reads as a number
        {"1 2 3", nullptr, {}},
        {"corner 1 2", nullptr, {}},
        {"only two", nullptr, {}},
        {"nan 0 0 post", nullptr, {}},
        {"post 1 inf 3", nullptr, {}},
        // Decimal commas: the cut number, or a name from the comma on.
        {"10 20 3,5 corner", nullptr, {}},
        {"corner 10 20 3,5", nullptr, {}},
        {"corner 1 2 3 tail", "corner", {1, 2, 3}},
        // White space after the name: a tracker of that name with blanks at
        // its end, that no tracker in the scene matched.
        {"1 2 3 pole \t", "pole", {1, 2, 3}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        OpenLoggia();
        while (app->TNTracker()) {
            Tab<int> gone;
            gone.Append(0);
            app->DeleteSelectedTrackers(&gone);
        }
        WriteFile(dir.file("t.txt"), "\n" + std::string(c.line) + "\n");
        EXPECT_EQ(app->ImportTrackers(dir.file("t.txt").c_str()), 0) << c.line;
        if (!c.name) {
            EXPECT_EQ(app->TNTracker(), 0) << c.line;
            EXPECT_NE(LogText().find("t.txt: line 2 is not a point, skipped"), std::string::npos) << c.line;
            continue;
        }
        ASSERT_EQ(app->TNTracker(), 1) << c.line;
        EXPECT_EQ(Name(0), c.name) << c.line;
        EXPECT_EQ(app->GetTrackerSeedPos(0), c.pos) << c.line;
        EXPECT_EQ(app->GetTrackerIsSeed(0), 1);
        EXPECT_EQ(app->IsSelected(0), 1);
        EXPECT_EQ(app->GetTrackerObject(0), cam);
    }
}

TEST_F(ImportTrackersTest, NamesMatchIgnoringCaseAndTheLastLineWins) {
    TkInt old = corvex::test::AddTestTracker(*app, cam);
    app->SetTrackerName(old, "Pole");
    TempDir dir;
    app->playRate = -1;  // playing backward: new trackers track backward
    WriteFile(dir.file("t.txt"), "pole 1 1 1\nfresh 2 2 2\nPOLE 3 3 3\n");
    app->ImportTrackers(dir.file("t.txt").c_str());
    ASSERT_EQ(app->TNTracker(), 2);
    EXPECT_EQ(app->GetTrackerSeedPos(old), Vector(3, 3, 3));
    EXPECT_EQ(Name(old), "Pole");
    EXPECT_EQ(app->GetTrackerBackward(old), 0);  // an existing tracker is not otherwise changed
    EXPECT_EQ(Name(1), "fresh");
    EXPECT_EQ(app->GetTrackerBackward(1), 1);
    EXPECT_EQ(app->NSelected(), 2);

    // Axes: the coordinates are in the displayed convention.
    app->SetI(1, 0, kAxisSetting);
    Transform F;
    app->GetAxes(&F, nullptr, 1);
    WriteFile(dir.file("u.txt"), "fresh 1 2 3\n");
    app->ImportTrackers(dir.file("u.txt").c_str());
    EXPECT_EQ(app->GetTrackerSeedPos(1), Vector(1, 2, 3) * F);
    EXPECT_EQ(app->NSelected(), 1);  // the selection starts afresh

    // A file with Windows line ends names the same trackers.
    WriteFile(dir.file("w.txt"), "4 4 4 pole\r\nfresh 5 5 5\r\n");
    app->ImportTrackers(dir.file("w.txt").c_str());
    ASSERT_EQ(app->TNTracker(), 2);
    EXPECT_EQ(app->GetTrackerSeedPos(old), Vector(4, 4, 4) * F);
    EXPECT_EQ(app->GetTrackerSeedPos(1), Vector(5, 5, 5) * F);
    // So does one with an old Mac's lone CRs.
    WriteFile(dir.file("m.txt"), "6 6 6 pole\rfresh 7 7 7\r");
    app->ImportTrackers(dir.file("m.txt").c_str());
    ASSERT_EQ(app->TNTracker(), 2);
    EXPECT_EQ(app->GetTrackerSeedPos(old), Vector(6, 6, 6) * F);
    EXPECT_EQ(app->GetTrackerSeedPos(1), Vector(7, 7, 7) * F);
    // A position of no number leaves the tracker's seed as it was.
    WriteFile(dir.file("n.txt"), "pole nan 0 0\n1e999 1 1 fresh\n");
    app->ImportTrackers(dir.file("n.txt").c_str());
    EXPECT_EQ(app->GetTrackerSeedPos(old), Vector(6, 6, 6) * F);
    EXPECT_EQ(app->GetTrackerSeedPos(1), Vector(7, 7, 7) * F);

    int before = app->TNTracker();
    EXPECT_EQ(app->ImportTrackers(dir.file("absent.txt").c_str()), 0);
    EXPECT_EQ(app->TNTracker(), before);
}

// A line whose coordinates are not all numbers within range makes no
// tracker and leaves the seed of the tracker it names as it was.
TEST_F(ImportTrackersTest, CoordinatesOfNoNumberKeepTheSeed) {
    TempDir dir;
    WriteFile(dir.file("t.txt"), "pole 1 2 3\n");
    app->ImportTrackers(dir.file("t.txt").c_str());
    ASSERT_EQ(app->TNTracker(), 1);
    WriteFile(dir.file("u.txt"), "pole nan 0 0\n1 inf 2 pole\nfresh 1e999 0 0\n0 0 -nan other\n");
    OpenLoggia();
    app->ImportTrackers(dir.file("u.txt").c_str());
    EXPECT_EQ(app->TNTracker(), 1);
    EXPECT_EQ(app->GetTrackerSeedPos(0), Vector(1, 2, 3));
    const std::string log = LogText();
    for (int line = 1; line <= 4; line++)
        EXPECT_NE(log.find("u.txt: line " + std::to_string(line) + " is not a point"), std::string::npos)
            << log;
}

// The first line of a file with a byte order mark names the tracker it
// names: it made a new tracker whose name began with the mark.
TEST_F(ImportTrackersTest, AByteOrderMarkIsNoPartOfTheFirstName) {
    const TkInt pole = corvex::test::AddTestTracker(*app, cam);
    app->SetTrackerName(pole, "Pole");
    TempDir dir;
    for (const char* first : {"pole 1 2 3", "1 2 3 pole"}) {
        SCOPED_TRACE(first);
        WriteFile(dir.file("t.txt"), std::string("\xEF\xBB\xBF") + first + "\n");
        app->SetTrackerSeedPos(pole, Vector(0, 0, 0));
        app->ImportTrackers(dir.file("t.txt").c_str());
        EXPECT_EQ(app->TNTracker(), 1);
        EXPECT_EQ(app->GetTrackerSeedPos(pole), Vector(1, 2, 3));
    }
}

TEST_F(ImportTrackersTest, TheFirstTrackerOfANameIsTakenAndNewOnesAreFoundAgain) {
    for (const char* n : {"Pole", "POLE"}) app->SetTrackerName(corvex::test::AddTestTracker(*app, cam), n);
    TempDir dir;
    WriteFile(dir.file("t.txt"), "pOLE 1 1 1\nnew 2 2 2\nNEW 3 3 3\nother 4 4 4\n");
    app->ImportTrackers(dir.file("t.txt").c_str());
    ASSERT_EQ(app->TNTracker(), 4);
    EXPECT_EQ(app->GetTrackerIsSeed(1), 0);
    EXPECT_EQ(app->GetTrackerSeedPos(0), Vector(1, 1, 1));
    EXPECT_EQ(Name(2), "new");
    EXPECT_EQ(app->GetTrackerSeedPos(2), Vector(3, 3, 3));
    EXPECT_EQ(Name(3), "other");
    ASSERT_EQ(app->NSelected(), 3);
    EXPECT_EQ(app->Selected(2), 3);
    for (TkInt t = 0; t < 4; t++) EXPECT_EQ(app->GetTrackerCache(t)->runId, app->GetTrackerID(t)) << t;
}

TEST_F(ImportTrackersTest, TwentyThousandTrackersImportInOnePass) {
    // Each line searched every tracker by name, and each new tracker paired
    // every tracker's cache again: 20000 took over a minute.
    constexpr int kTrackers = 20000;
    std::string text;
    for (int i = 0; i < kTrackers; ++i) text += "pt" + std::to_string(i) + " " + std::to_string(i) + " 0 0\n";
    for (int i = 0; i < kTrackers; ++i) text += "0 " + std::to_string(i) + " 1 PT" + std::to_string(i) + "\n";
    TempDir dir;
    WriteFile(dir.file("t.txt"), text);
    app->ImportTrackers(dir.file("t.txt").c_str());
    ASSERT_EQ(app->TNTracker(), kTrackers);
    EXPECT_EQ(Name(kTrackers - 1), "pt19999");
    EXPECT_EQ(app->GetTrackerSeedPos(kTrackers - 1), Vector(0, kTrackers - 1, 1));
    EXPECT_EQ(app->NSelected(), kTrackers);
    EXPECT_EQ(app->GetTrackerCache(kTrackers - 1)->runId, app->GetTrackerID(kTrackers - 1));
}

}  // namespace
