// Lens preset files and the preset manager: writing and reading ".lni"
// curves, the reader's rules, the sorted list, rereads and which files a
// preset name may open.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <typeinfo>

#include "engine/images/frame_desc.h"
#include "engine/lens/cali_manager.h"
#include "engine/lens/lens_list.h"
#include "engine/lens/lni_file.h"
#include "engine/lens/tests/rewritten_preset_reads.h"
#include "engine/prefs/library_startup.h"
#include "engine/prep/roi_alyzer.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/recording_log.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

using corvex::test::ReadFile;
using corvex::test::RunCommand;
using corvex::test::TempDir;
using corvex::test::UserFolder;
using corvex::test::WriteFile;

namespace {

// The reference lens: an odd polynomial in r with no constant term, so radius 0 maps to 0 and the
// slope there is 1. At r = 1 it gives 1.032 and at r = 3 it gives 3 * (1 + 9 * 0.028) = 3.756, the
// largest radius in the table built from it.
double PresetCurve(double r) { return r * (1 + r * r * (0.04 - 0.01 * r + 0.002 * r * r)); }

LniCalibration KnownCurve() {
    LniCalibration c;
    c.lensType = 1;
    c.quadratic = 0.04;
    // The order is left, top, right, bottom, whereas the file writes left, 1, right, top, 1,
    // bottom. The unequal numbers make a swapped edge show up in the text check.
    c.padding = DRect{0.1, 0.2, 0.9, 0.8};
    for (int i = 0; i <= 60; i++) {
        const double r = i * 0.05;
        c.samples.push_back({r, PresetCurve(r)});
    }
    return c;
}

// Wraps a body in the root element with its exact spelling. The case that needs a different root
// writes its text by hand, because the reader's match is case-sensitive.
std::string Lni(const std::string& rootAttrs, const std::string& body) {
    return "<Lens " + rootAttrs + ">\n" + body + "</Lens>\n";
}

// std::to_string prints six decimals, and prints NAN and INFINITY as the words "nan" and "inf",
// which is how the non-finite cases reach the reader. Values finer than six decimals would be
// rounded here.
std::string Samples(std::initializer_list<std::pair<double, double>> s) {
    std::string out = " <DATA>\n";
    for (auto [a, b] : s)
        out += "  <sample rin=\"" + std::to_string(a) + "\" rout=\"" + std::to_string(b) + "\"/>\n";
    return out + " </DATA>\n";
}

// Gives each test a Lenses folder inside the user folder and a manager of its own, separate from
// the global cali_manager, so a list count starts at zero.
class PresetFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        lenses = UserFolder() + "/Lenses";
        std::filesystem::create_directories(lenses);
    }
    // Writes a three-point preset taken from r * (1 + k * r * r) and returns its full path. With
    // the default k of 0.05 the points are 0, 1.05 and 2.4. Changing k changes what the map gives
    // at radius 1, so a test can tell an old map from a reread one.
    std::string Preset(const std::string& name, const std::string& title, double k = 0.05) {
        const std::string path = lenses + "/" + name;
        WriteFile(path, Lni("title=\"" + title + "\"", Samples({{0, 0}, {1, 1 + k}, {2, 2 * (1 + 4 * k)}})));
        return path;
    }
    std::string lenses;
    CaliManager manager;
};

// ---- The file ----

TEST(LniFile, AWrittenCurveReadsBackAndRoundTrips) {
    TempDir dir;
    const std::string path = dir.file("lens.lni");
    // The title mixes XML's special characters, a control byte and a two-byte UTF-8 character. The
    // first two kinds must be written as references and the last must pass through untouched.
    const char* title = "Zoom \"wide\" & <b> \x01 \xc3\xa9";
    ASSERT_EQ(WriteLNI(path.c_str(), title, KnownCurve()), 1);
    const std::string text = ReadFile(path);
    // rfind with a start position of 0 can match only at the beginning of the text, so a result of
    // 0 means the file starts with exactly this header.
    EXPECT_EQ(text.rfind("<Lens title=\"Zoom &quot;wide&quot; &amp; &lt;b&gt; &#1; \xc3\xa9\">\n <Info>\n"
                         "  <creator>Corvex Lens Master Calibration Tool</creator>\n",
                         0),
              0u)
        << text.substr(0, 200);
    EXPECT_NE(text.find("  <padding>0.100000 1 0.900000 0.200000 1 0.800000</padding>\n"), std::string::npos);
    // Checks the seven-decimal output on the second sample: 0.05 * (1 + 0.0025 * 0.039505) =
    // 0.0500049.
    EXPECT_NE(text.find("  <sample rin=\"0.0500000\" rout=\"0.0500049\"/>\n"), std::string::npos);
    // An independent parser takes it as well-formed XML (but for the control
    // byte's reference, which XML 1.0 does not allow: our reader keeps it).
    const std::string plain = dir.file("plain.lni");
    ASSERT_EQ(WriteLNI(plain.c_str(), "Zoom \"wide\" & <b> \xc3\xa9", KnownCurve()), 1);
    EXPECT_EQ(RunCommand("xmllint --noout '" + plain + "' 2>&1"), 0);

    CaliMap* m = CaliManager::ReadXMLCaliMap(path.c_str());
    ASSERT_NE(m, nullptr);
    // Here the map is counted and let go through Release. The reader rules test below takes no
    // reference on what it reads and deletes the map itself.
    m->AddRef();
    EXPECT_EQ(typeid(*m), typeid(TabLensCali));
    EXPECT_STREQ(m->name, title);
    EXPECT_STREQ(m->path, path.c_str());
    EXPECT_GT(m->fileTime, 0u);
    EXPECT_EQ(m->apply.Count(), 61);
    // The limit is the distorted radius of the last sample, 3.756, not its undistorted radius of
    // 3.
    EXPECT_NEAR(m->radiusLimit, PresetCurve(3), 1e-6);
    // Stays inside the table, which ends at radius 3, and steps by 0.07 so that most radii fall
    // between the 0.05 samples and test the interpolation too. RadialApply returns a factor, so it
    // is multiplied by r before it is compared with the curve.
    for (double r = 0.03; r < 2.95; r += 0.07) {
        EXPECT_NEAR(r * m->RadialApply(r), PresetCurve(r), 2e-6) << r;
        // With x scaled by the aspect, the point is (0.6 r, 0.8 r), whose length is r because 0.36
        // + 0.64 = 1. Both axes take part, so a mistake in the aspect handling would show.
        const PoinT p(r / 1.5 * 0.6, r * 0.8);  // radius r at aspect 1.5
        int ok = 0;
        // Removing the distortion must undo applying it. The tolerance of 1e-6 covers the inverse
        // being found numerically and not by a formula.
        const PoinT back = m->LensRemove(m->LensApply(p, 1.5, &ok), 1.5, &ok);
        EXPECT_EQ(ok, 1);
        EXPECT_NEAR(back.x, p.x, 1e-6);
        EXPECT_NEAR(back.y, p.y, 1e-6);
    }
    m->Release();
}

TEST(LniFile, ReaderRules) {
    TempDir dir;
    // Straight every 0.1 to 10, then a step far past the image.
    std::string farStep = " <DATA>\n";
    // Gives 101 straight samples, and the two appended after the loop bring the table to the 103
    // that the case expects to be kept in full.
    for (int i = 0; i <= 100; i++)
        farStep +=
            "  <sample rin=\"" + std::to_string(i * 0.1) + "\" rout=\"" + std::to_string(i * 0.1) + "\"/>\n";
    farStep += "  <sample rin=\"10.01\" rout=\"50\"/>\n  <sample rin=\"11\" rout=\"51\"/>\n </DATA>\n";
    // One preset text with what the reader must make of it. An empty "logged" demands a silent
    // log, so a wrong root, broken XML and a table with no samples are refused without a message,
    // while an unusable curve is refused with one. A table that stops early is not refused: with
    // rout 0, 0.1, 0.2, 0.15, 0.3 the first three samples stay, and the 0.3 after the drop is not
    // picked up again.
    struct Case {
        const char* what;
        std::string text;
        int samples;  // -1: no preset
        int mm;
        double flen, bpw;
        const char* logged = "";  // what the log says of a curve that is refused
    } cases[] = {
        // Curves that map no radius, or every one to one, are refused by name.
        {"a single sample", Lni("title=\"x\"", Samples({{0, 0.5}})), -1, 0, 0, 0,
         "single sample (rin 0 rout 0.5)"},
        {"a flat curve", Lni("title=\"x\"", Samples({{0, 0}, {1, 0}, {2, 0}})), -1, 0, 0, 0,
         "does not rise (rout 0 to 0 over 3 samples)"},
        {"a sample that is not a number", Lni("title=\"x\"", Samples({{0, 0}, {1, NAN}, {2, 2}})), -1, 0, 0,
         0, "sample 1 holds rin 1 rout nan, not finite"},
        {"an infinite sample", Lni("title=\"x\"", Samples({{0, 0}, {1, 1}, {2, INFINITY}})), -1, 0, 0, 0,
         "rout inf, not finite"},
        {"a negative radius", Lni("title=\"x\"", Samples({{-1, 0}, {1, 1}})), -1, 0, 0, 0,
         "negative radius rin -1"},
        // Samples that rise, but a spline through them that does not.
        {"a spline that swings back between rising samples",
         Lni("title=\"x\"", Samples({{0, 0}, {0.2, 0.001}, {0.25, 0.5}, {1, 1}, {2, 2}})), -1, 0, 0, 0,
         "the spline through its samples does not rise: it falls to rout 0.7086"},
        {"a steep step", Lni("title=\"x\"", Samples({{0, 0}, {0.5, 0.5}, {1, 1}, {1.001, 100}, {2, 100.5}})),
         -1, 0, 0, 0, "the spline through its samples does not rise: it falls to rout -8481.3"},
        {"a sample past any lens",
         Lni("title=\"x\"",
             " <DATA>\n  <sample rin=\"0\" rout=\"0\"/>\n"
             "  <sample rin=\"1\" rout=\"1\"/>\n"
             "  <sample rin=\"2\" rout=\"1e300\"/>\n </DATA>\n"),
         -1, 0, 0, 0, "sample 2 holds rin 2 rout 1e+300, beyond the 1e+06 a radius may reach"},
        // Past the largest distorted radius a map is built for, the spline is
        // never read: a swing out there does not refuse the curve.
        {"a swing past what the map is used for", Lni("title=\"x\"", farStep), 103, 0, 0, 0},
        {"lower-case root", "<lens title=\"x\">\n" + Samples({{0, 0}, {1, 1}}) + "</lens>\n", -1, 0, 0, 0},
        {"not well-formed", "<Lens title=\"x\">\n <DATA>\n", -1, 0, 0, 0},
        {"no sample", Lni("title=\"x\"", " <DATA>\n </DATA>\n"), -1, 0, 0, 0},
        {"a decreasing rout ends the table",
         Lni("title=\"x\"", Samples({{0, 0}, {0.1, 0.1}, {0.2, 0.2}, {0.3, 0.15}, {0.4, 0.3}})), 3, 0, 0, 0},
        {"other elements among the samples",
         Lni("title=\"x\" mm=\"1\"",
             " <DATA>\n  <note/>\n  <sample rin=\"0\" rout=\"0\"/>\n  <x>1</x>\n  <sample rin=\"1\" "
             "rout=\"1.1\"/>\n"
             " </DATA>\n"),
         2, 1, 0, 0},
        {"nominal values",
         Lni("title=\"x\"", " <FLEN>0.75</FLEN>\n <BPW>36</BPW>\n" + Samples({{0, 0}, {1, 1.1}})), 2, 0, 0.75,
         36},
        {"a second DATA replaces the first",
         Lni("title=\"x\"", Samples({{0, 0}, {1, 1}, {2, 2}}) + Samples({{0, 0}, {1.5, 1.6}})), 2, 0, 0, 0},
        {"a sample without rout is passed over",
         Lni("title=\"x\"",
             " <DATA>\n  <sample rin=\"0\" rout=\"0\"/>\n  <sample rin=\"0.5\"/>\n"
             "  <sample rin=\"1\" rout=\"1\"/>\n </DATA>\n"),
         2, 0, 0, 0},
        {"a repeated rin ends the table", Lni("title=\"x\"", Samples({{0, 0}, {1, 1}, {1, 1.2}})), 2, 0, 0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("p.lni");
        WriteFile(path, c.text);
        corvex::test::RecordingLog log;
        Loggia* saved = loggia;
        // The log is swapped in for the read alone and put back before the checks, because a
        // failing ASSERT leaves the test at once and the global must not be left pointing at a
        // local object.
        loggia = &log;
        CaliMap* m = CaliManager::ReadXMLCaliMap(path.c_str());
        loggia = saved;
        if (*c.logged) {
            EXPECT_TRUE(log.Shows(c.logged)) << (log.shown.empty() ? "nothing logged" : log.shown.back());
            // A refusal has to name the file as well as the reason, so that a user with many
            // presets can find the one at fault.
            EXPECT_TRUE(log.Shows("Lens preset " + path)) << (log.shown.empty() ? "" : log.shown.back());
        } else {
            // The streamed message is evaluated only when the check fails, that is, when the log
            // holds a line, so front() is not called on an empty list.
            EXPECT_TRUE(log.shown.empty()) << log.shown.front();
        }
        if (c.samples < 0) {
            EXPECT_EQ(m, nullptr);
            // Deleting null does nothing. If a curve was accepted by mistake, this frees it and
            // the loop goes on to the next case.
            delete m;
            continue;
        }
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->apply.Count(), c.samples);
        EXPECT_EQ(m->mm, c.mm);
        EXPECT_EQ(m->nominalFov, c.flen);
        EXPECT_EQ(m->nominalPlateWidth, c.bpw);
        // The inverse table is built along with the forward one, and it needs two points at least
        // to interpolate between.
        EXPECT_GE(m->remove.Count(), 2);
        delete m;
    }
    // A file that does not exist gives null, the same answer as a refused preset.
    EXPECT_EQ(CaliManager::ReadXMLCaliMap(dir.file("missing.lni").c_str()), nullptr);
}

// Where the spline through rising samples falls furthest below what it
// reached before, against scipy's natural cubic spline sampled densely over
// the same radii (up to the sample that reaches the largest radius a map is
// built for).
TEST(LniFile, TheSplinesFallMatchesScipy) {
    // Skipping leaves the whole test, including the barrel lens check at its end, which does not
    // use Python itself.
    if (!corvex::test::PythonHas({"scipy", "numpy"})) GTEST_SKIP() << "python3-scipy is missing";
    const std::vector<std::vector<std::pair<double, double>>> curves = {
        {{0, 0}, {0.2, 0.001}, {0.25, 0.5}, {1, 1}, {2, 2}},
        {{0, 0}, {0.5, 0.5}, {1, 1}, {1.001, 100}, {2, 100.5}},
        {{0, 0}, {0.5, 0.5}, {1, 1}, {1.05, 3}, {2, 3.5}},
        {{0, 0.1}, {0.3, 0.2}, {0.6, 0.21}, {0.9, 0.9}, {1.2, 1.0}, {3, 9}},
    };
    TempDir dir;
    for (const auto& curve : curves) {
        // The samples go straight into the table, bypassing the file reader, because the reader
        // would refuse these curves and hand back no map to question.
        TabLensCali m;
        std::string xs, ys;
        for (auto [x, y] : curve) {
            m.apply.x.push_back(x);
            m.apply.y.push_back(y);
            xs += std::to_string(x) + ",";
            ys += std::to_string(y) + ",";
        }
        // Must come after the last sample is pushed and before ApplyRises, which judges the spline
        // and not the bare points.
        m.BuildApply();
        double at = 0, value = 0;
        // A result of 0 means the curve falls somewhere. "at" then holds the radius where it lies
        // furthest below its earlier peak, and "value" holds the curve's height there, not the
        // size of the drop.
        ASSERT_EQ(m.ApplyRises(at, value), 0) << xs;
        const std::string script = dir.file("fall.py");
        // The script tracks the running maximum of the spline and picks the point with the largest
        // gap beneath it. The range stops at the first sample with rout of 2 * 3.16228 = 6.32456
        // or more: the second curve is searched only to rin 1.001, where rout is 100, while the
        // first never gets that high and is searched to its end.
        WriteFile(script,
                  "import numpy as np\nfrom scipy.interpolate import CubicSpline\n"
                  "x=np.array([" +
                      xs + "]);y=np.array([" + ys +
                      "])\n"
                      "s=CubicSpline(x,y,bc_type='natural')\n"
                      "k=next((i for i in range(len(y)) if y[i]>=2*3.16228),len(y)-1)\n"
                      "t=np.linspace(x[0],x[k],2000001);v=s(t)\n"
                      "f=np.maximum.accumulate(v)-v;i=int(np.argmax(f))\n"
                      "print('%.9f %.9f'%(t[i],v[i]))\n");
        const std::string out = dir.file("fall.txt");
        ASSERT_EQ(RunCommand("/usr/bin/python3 '" + script + "' > '" + out + "'"), 0);
        double peerAt = 0, peerValue = 0;
        // Both numbers must parse, so an empty or garbled output stops the test here and is not
        // compared as zeros.
        ASSERT_EQ(std::sscanf(ReadFile(out).c_str(), "%lf %lf", &peerAt, &peerValue), 2);
        // The search grid has two million steps, so the peer's position is good only to about one
        // step. The allowance therefore grows with the width of the curve: 4e-6 for one that spans
        // 0 to 2.
        EXPECT_NEAR(at, peerAt, 2e-6 * (curve.back().first - curve.front().first)) << xs;
        // Relative for large values and absolute below 1. For a dip to about -8481 this allows an
        // error of roughly 0.0085.
        EXPECT_NEAR(value, peerValue, 1e-6 * std::max(1.0, std::fabs(peerValue))) << xs;
    }
    // Dense samples of a barrel lens up to its turn, as the calibration tool
    // writes them (seven decimals): rising to the turn, within the precision.
    TabLensCali barrel;
    // The slope 1 - 0.24 * r * r reaches zero at r = 2.0412, so stopping at 2.04 keeps the true
    // curve rising throughout. The last steps rise by only about 0.00002, which is where rounding
    // to seven decimals could most easily look like a fall.
    for (double r = 0; r <= 2.04; r += 0.005) {
        char text[32];
        std::snprintf(text, sizeof text, "%.7f", r * (1 - 0.08 * r * r));
        barrel.apply.x.push_back(r);
        barrel.apply.y.push_back(std::strtod(text, nullptr));
    }
    barrel.BuildApply();
    double at = 0, value = 0;
    EXPECT_EQ(barrel.ApplyRises(at, value), 1) << at << " " << value;
}

TEST(LniFile, EscapingTable) {
    // Starts with old text to show that the result replaces the string and is not appended to it.
    // The empty input further down must clear it as well.
    RString out = "stale";
    // Tab, newline and carriage return pass unchanged, while other control bytes and 0x7f become
    // numeric references. The byte 0xff passes too, so bytes above 0x7f are not checked or
    // converted.
    XMLEntities("a\"b&c'd<e>f\tg\nh\ri\x1f\x7fj\xff", out);
    EXPECT_STREQ(out, "a&quot;b&amp;c&apos;d&lt;e&gt;f\tg\nh\ri&#31;&#127;j\xff");
    XMLEntities("", out);
    EXPECT_STREQ(out, "");
}

// A second engine process reads a preset while this one rewrites it, many
// times over: each read must find a whole preset (the old or the new), never
// an empty or cut file.
TEST(LniFile, AnotherProcessReadingDuringRewritesFindsItWhole) {
    TempDir dir;
    const std::string path = dir.file("busy.lni");
    LniCalibration c = KnownCurve();
    c.samples.clear();
    // At about 45 bytes a sample line, 4000 samples make a file of some 180 KB, large enough that
    // a reader could catch it half written if it were filled in place.
    const int n = 4000;
    for (int i = 0; i < n; i++) {
        const double r = i * 3.0 / n;
        c.samples.push_back({r, PresetCurve(r)});
    }
    // The first write happens before any reading starts, so a whole preset exists from the very
    // first read.
    ASSERT_EQ(WriteLNI(path.c_str(), "busy", c), 1);
    const PresetReads r =
        ReadWhileAChildRewrites(path, n, 150, [&] { return WriteLNI(path.c_str(), "busy", c) == 1; });
    ASSERT_TRUE(r.childOk()) << r.status;
    // Without at least one read, a count of zero bad reads would prove nothing.
    EXPECT_GT(r.reads, 0);
    EXPECT_EQ(r.bad, 0) << "of " << r.reads << " reads";
}

// ---- The manager ----

TEST_F(PresetFolderTest, NamesAreListedSortedAndShared) {
    // An empty name means no preset and must not be taken for the folder itself.
    EXPECT_EQ(manager.GetBaseMap(RString("")), nullptr);
    Preset("b.lni", "B");
    Preset("a.lni", "A");
    Preset("c.lni", "C");
    CaliMap* b = manager.GetBaseMap(RString("b.lni"));
    ASSERT_NE(b, nullptr);
    // Three files exist but one entry is listed: the manager adds a preset when it is asked for
    // and does not scan the folder.
    EXPECT_EQ(manager.NLens(), 1);
    EXPECT_EQ(b->refCount, 2);  // the list's and ours
    CaliMap* again = manager.GetBaseMap(RString("b.lni"));
    // The same name gives the same object with one more reference, so the file is not loaded
    // twice.
    EXPECT_EQ(again, b);
    EXPECT_EQ(b->refCount, 3);
    CaliMap* c = manager.GetBaseMap(RString("c.lni"));
    CaliMap* a = manager.GetBaseMap(RString((lenses + "/a.lni").c_str()));  // absolute, inside the folder
    ASSERT_TRUE(a && c);
    RString name;
    // The preset opened by its absolute path keeps that path as its listed name, while the others
    // keep the short names they were asked for by.
    const std::string want[] = {lenses + "/a.lni", "b.lni", "c.lni"};
    for (int i = 0; i < 3; i++) {
        manager.GetLensName(i, name);
        EXPECT_STREQ(name, want[i].c_str());
    }
    // Indexes past the end are answered with an empty name or 0, so a caller holding an old count
    // gets a harmless result.
    manager.GetLensName(3, name);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(manager.NominalFocal(7), 0);
    RString file;
    EXPECT_EQ(manager.GetPresetFile("b.lni", file), 1);
    // Both sides are made canonical because the same file can be spelt in several ways, for
    // instance through a linked temporary folder.
    EXPECT_EQ(std::filesystem::canonical(static_cast<const char*>(file)),
              std::filesystem::canonical(lenses + "/b.lni"));
    EXPECT_EQ(manager.GetPresetFile("zz", file), 0);
    EXPECT_STREQ(file, "");
    // b and again are the same map, which was handed out twice and so has to be released twice.
    for (CaliMap* m : {a, b, again, c}) m->Release();
}

// A scene file names the preset: nothing outside the preset folders is opened.
TEST_F(PresetFolderTest, NamesOutsideTheFoldersAreNotOpened) {
    TempDir elsewhere;
    const std::string outside = elsewhere.file("x.lni");
    WriteFile(outside, Lni("title=\"X\"", Samples({{0, 0}, {1, 1.1}})));
    // The file exists and is a valid preset, so it is its location that gets it refused.
    EXPECT_EQ(manager.GetBaseMap(RString(outside.c_str())), nullptr);
    WriteFile(UserFolder() + "/y.lni", ReadFile(outside));
    EXPECT_EQ(manager.GetBaseMap(RString("../y.lni")), nullptr);
    // This path begins with the preset folder's own name, so comparing prefixes would let it in.
    // The ".." has to be resolved before the check.
    EXPECT_EQ(manager.GetBaseMap(RString((lenses + "/../y.lni").c_str())), nullptr);
    std::filesystem::create_symlink(outside, lenses + "/link.lni");
    // The link lies inside the folder but its target does not, so the decision must rest on the
    // file the link leads to.
    EXPECT_EQ(manager.GetBaseMap(RString("link.lni")), nullptr);
    EXPECT_EQ(manager.NLens(), 0);
    // The user's own choice (a tool writing there, a path loaded by hand) lists it.
    EXPECT_EQ(manager.UpdateLens(outside.c_str()), 0);
    // The path refused at the start of this test is found now because it is already listed.
    CaliMap* m = manager.GetBaseMap(RString(outside.c_str()));
    ASSERT_NE(m, nullptr);
    m->Release();
}

TEST_F(PresetFolderTest, UpdateLensReplacesSortsAndDrops) {
    const std::string b = Preset("b.lni", "B"), a = Preset("a.lni", "A"), z = Preset("z.lni", "Z");
    EXPECT_EQ(manager.UpdateLens(b.c_str()), 0);
    // The return value is the entry's index after sorting. A goes in front of B, so it gets 0 and
    // B moves to 1.
    EXPECT_EQ(manager.UpdateLens(a.c_str()), 0);
    EXPECT_EQ(manager.UpdateLens(z.c_str()), 2);  // sorts last
    // Keeping a reference to the old map also keeps its address in use, so the later check that
    // the new map differs cannot be fooled by reused memory.
    CaliMap* held = manager.GetBaseMap(RString(b.c_str()));
    ASSERT_NE(held, nullptr);
    Preset("b.lni", "B", 0.08);
    EXPECT_EQ(manager.UpdateLens(b.c_str()), 1);  // replaced in place
    CaliMap* fresh = manager.GetBaseMap(RString(b.c_str()));
    EXPECT_NE(fresh, held);
    EXPECT_EQ(held->refCount, 1);  // only ours: it outlives its place in the list
    // The rewritten file has k = 0.08, so radius 1 now maps to 1.08. The old map would give 1.05.
    EXPECT_NEAR(fresh->RadialApply(1), 1.08, 1e-9);
    EXPECT_EQ(manager.NLens(), 3);
    // Rereading by index keeps a path-named entry under its path.
    EXPECT_EQ(manager.UpdateLens(1), 1);
    std::filesystem::remove(a);
    // When the file is gone, a reread drops the entry and does not keep the old map, which leaves
    // two in the list.
    EXPECT_EQ(manager.UpdateLens(0), -1);
    EXPECT_EQ(manager.NLens(), 2);
    EXPECT_EQ(manager.UpdateLens(5), -1);
    EXPECT_EQ(manager.UpdateLens((lenses + "/missing.lni").c_str()), -1);
    held->Release();
    fresh->Release();
}

TEST_F(PresetFolderTest, RebuildKeepsUnchangedMapsAndRereadsInvalidatedOnes) {
    const std::string a = Preset("a.lni", "A"), b = Preset("b.lni", "B");
    // The list names are crossed on purpose, with "lens b" added first, so the order after the
    // rebuild has to come from sorting.
    LensListEntry ea{RString("lens b"), RString(b.c_str())}, eb{RString("lens a"), RString(a.c_str())};
    LensListEntry gone{RString("gone"), RString((lenses + "/none.lni").c_str())};
    lensList.Append(&ea);
    lensList.Append(&eb);
    lensList.Append(&gone);
    manager.UpdatedLenses();
    // Three entries went in, but the one whose file does not exist is left out and does not stop
    // the rebuild.
    ASSERT_EQ(manager.NLens(), 2);
    RString name;
    manager.GetLensName(0, name);
    EXPECT_STREQ(name, "lens a");
    CaliMap* before = manager.GetBaseMap(RString("lens b"));
    ASSERT_NE(before, nullptr);
    manager.UpdatedLenses();
    CaliMap* same = manager.GetBaseMap(RString("lens b"));
    EXPECT_EQ(same, before);
    // Invalidate reports whether the name was found. The new map is expected after the next
    // UpdatedLenses, not from this call.
    EXPECT_EQ(manager.Invalidate("lens b"), 1);
    EXPECT_EQ(manager.Invalidate("nobody"), 0);
    manager.UpdatedLenses();
    CaliMap* reread = manager.GetBaseMap(RString("lens b"));
    EXPECT_NE(reread, before);
    // lensList is a global, so it is emptied before the test ends. The rebuild that follows shows
    // that entries missing from it leave the manager too.
    lensList.ZeroCount();
    manager.UpdatedLenses();
    EXPECT_EQ(manager.NLens(), 0);
    // The three maps are no longer listed by now, and they live on only through the references
    // taken above.
    for (CaliMap* m : {before, same, reread}) m->Release();
}

// The counts and names are read under the lock while another thread
// rewrites the list (the sanitizer build sees a read of a freed array).
TEST_F(PresetFolderTest, ReadersTakeTheLockWhileTheListChanges) {
    std::vector<std::string> paths;
    for (int i = 0; i < 12; i++) paths.push_back(Preset("p" + std::to_string(i) + ".lni", "P"));
    // Written by one thread and read by the other, so it has to be atomic. It is set only after
    // the last update, which keeps the reader going for as long as the list can change.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int round = 0; round < 20; round++)
            for (const std::string& p : paths) manager.UpdateLens(p.c_str());
        stop = true;
    });
    long seen = 0;
    RString name;
    while (!stop) {
        // The count can be out of date by the time the loop uses it. Each getter checks its own
        // index, so the loop does not need to hold a lock between calls.
        const int n = manager.NLens();
        for (int i = 0; i < n; i++) {
            manager.GetLensName(i, name);
            seen += name.Len() > 0 ? 1 : 0;
            seen += manager.NominalFocal(i) == 0 ? 0 : 1000;
            seen += manager.NominalPlateWidth(i) == 0 ? 0 : 1000;
        }
    }
    writer.join();
    // 240 updates leave 12 entries, because updating a listed path replaces its entry and does not
    // add another.
    EXPECT_EQ(manager.NLens(), 12);
    EXPECT_LT(seen % 1000, 1000000);
}

// Runs on a fresh scene with a shot 0, because these tests look at a preset through the frame
// description that warping uses.
class PresetFrameTest : public corvex::test::FreshSceneTest {};

// A shot naming a preset gets the preset's map whatever its coefficients.
TEST_F(PresetFrameTest, AShotsPresetWinsOverItsCoefficients) {
    const std::string lenses = UserFolder() + "/Lenses";
    std::filesystem::create_directories(lenses);
    WriteFile(lenses + "/shot.lni", Lni("title=\"S\"", Samples({{0, 0}, {1, 1.05}, {2, 2.3}})));
    CaliManager* saved = cali_manager;
    // Frame descriptions look presets up in the global manager, so a new one is put in its place
    // and entries from elsewhere cannot affect the result.
    cali_manager = new CaliManager;
    {
        UndoSuspender quiet(app);
        app->SetShotPreLensName(0, RString("shot.lni"));
        // Both coefficients are set to non-zero values, so the zeros expected in the frame
        // description below show that the preset pushed them aside and was not added on top of
        // them.
        app->SetShotPreDistort(0, 0, 0.1);
        app->SetShotPreCubic(0, 0, 0.05);
    }
    {
        FrameDesc fd(*app, 0, 0, kFrameDescFull);
        ASSERT_NE(fd.lensMap, nullptr);
        EXPECT_EQ(typeid(*fd.lensMap), typeid(TabLensCali));
        // Asking for the frame's map again returns the one it already carries, and does not build
        // another from the coefficients.
        EXPECT_EQ(CaliManager::GetCaliMap(fd, 0.8, 2), fd.lensMap);
        EXPECT_EQ(fd.distort, 0);
        EXPECT_EQ(fd.cubic, 0);
    }
    delete cali_manager;
    cali_manager = saved;
}

// A preset in millimetres measures its radii on the shot's back plate: its
// own settings giving a back plate of 0 made every warp of every prepared
// frame NaN, reported valid. The width is refused and the shot keeps its own.
TEST_F(PresetFrameTest, AMillimetrePresetKeepsABackPlateToMeasureOn) {
    const std::string lenses = UserFolder() + "/Lenses";
    std::filesystem::create_directories(lenses);
    CaliManager* saved = cali_manager;
    cali_manager = new CaliManager;
    const std::string path = lenses + "/mm.lni";
    WriteFile(path, Lni("title=\"M\" mm=\"1\"", " <SETTINGS>\n  <bpw>0</bpw>\n </SETTINGS>\n" +
                                                    Samples({{0, 0}, {10, 10.5}, {20, 21.5}})));
    // The preset is listed first, so both its settings and its curve come from an entry the
    // manager already holds.
    ASSERT_GE(cali_manager->UpdateLens(path.c_str()), 0);
    {
        UndoSuspender quiet(app);
        app->SetShotBackPlateWidth(0, 36);
        // Returns 1 although the only setting in the block is refused: the result says that a
        // settings block was found, not that a value was taken.
        ASSERT_EQ(app->UpdatePreprocessorFromCaliMap(0, "mm.lni"), 1);
        app->SetShotPreLensName(0, RString("mm.lni"));
    }
    EXPECT_EQ(app->GetShotBackPlateWidth(0), 36);
    FrameDesc fd(*app, 0, 0, kFrameDescFull);
    ASSERT_NE(fd.lensMap, nullptr);
    ROIalyzer g(fd, 0, 160, 90, kROIFullFrame);
    PoinT q;
    // Runs the whole chain from output to source with the lens step switched on, because that step
    // is where the plate width scales the radii.
    ASSERT_EQ(g.WarpDynamic(kWarpFinToSrc | kWarpStab | kWarpLens | kWarpPad, PoinT(0.5, 0.3), &q), 1);
    EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.y)) << q.x << " " << q.y;
    EXPECT_GT(q.x, 0.5);  // the preset's pincushion pulls the point outwards
    delete cali_manager;
    cali_manager = saved;
}

}  // namespace

namespace {

// ---- A preset's settings applied to a shot ----

class PresetSettingsTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        // An override replaces the base version, so the fresh scene has to be set up by an
        // explicit call before anything here uses it.
        FreshSceneTest::SetUp();
        lenses = UserFolder() + "/Lenses";
        std::filesystem::create_directories(lenses);
    }
    std::string lenses;
};

TEST_F(PresetSettingsTest, SettingsReachTheShotAndItsCamera) {
    WriteFile(lenses + "/set.lni",
              Lni("title=\"S\"",
                  " <SETTINGS>\n  <fov>45</fov>\n  <quadratic>0.03</quadratic>\n"
                  "  <cubic>-0.01</cubic>\n  <quartic>0.002</quartic>\n  <bpw>36</bpw>\n"
                  "  <scale>1.25</scale>\n  <resample>128</resample>\n  <outhres>1920</outhres>\n"
                  "  <outvres>1080</outvres>\n  <outaspect>1.7778</outaspect>\n"
                  "  <padding>0.1 1 0.9 0.2 1 0.8</padding>\n  <lens>ignored</lens>\n"
                  "  <camfov>60</camfov>\n </SETTINGS>\n" +
                      Samples({{0, 0}, {1, 1.1}})));
    UndoSuspender quiet(app);
    // Starts from a mode with other bits set, to show that "resample" changes its own bit alone: 3
    // with 128 added is 131.
    app->SetGyroMode(0, 3);
    ASSERT_EQ(app->UpdatePreprocessorFromCaliMap(0, "set.lni"), 1);
    const int F = app->GetShotStart(0);
    // Presets give angles in degrees and the scene keeps them in radians: 45 degrees is pi / 4, or
    // 0.7854.
    EXPECT_DOUBLE_EQ(app->GetGyroFixFOV(0, F), 0.7853981633974483);
    EXPECT_DOUBLE_EQ(app->GetShotPreDistort(0, F), 0.03);
    EXPECT_DOUBLE_EQ(app->GetShotPreCubic(0, F), -0.01);
    EXPECT_DOUBLE_EQ(app->GetShotPreQuartic(0, F), 0.002);
    EXPECT_DOUBLE_EQ(app->GetShotBackPlateWidth(0), 36);
    EXPECT_DOUBLE_EQ(app->GetGyroFixScale(0, F), 1.25);
    EXPECT_EQ(app->GetGyroMode(0), 131);
    EXPECT_EQ(app->GetGyroOutHRes(0), 1920);
    EXPECT_EQ(app->GetGyroOutVRes(0), 1080);
    EXPECT_DOUBLE_EQ(app->GetGyroOutAspect(0), 1.7778);
    DRect pad;
    // The file's six numbers are left, 1, right, top, 1, bottom, so the second edge in the text
    // lands in pad.right and not in pad.top.
    app->GetShotPrePad(0, pad);
    EXPECT_DOUBLE_EQ(pad.left, 0.1);
    EXPECT_DOUBLE_EQ(pad.top, 0.2);
    EXPECT_DOUBLE_EQ(pad.right, 0.9);
    EXPECT_DOUBLE_EQ(pad.bottom, 0.8);
    const Pint camera = app->GetShotCamera(0);
    ASSERT_GE(camera, 0);
    double fov = 0;
    app->GetObjSeedFOV(camera, F, fov);
    // "camfov" goes to the shot's camera and "fov" to the shot itself. The two differ in the file,
    // 60 and 45 degrees, so a mix-up would be seen.
    EXPECT_NEAR(fov, 60 * 0.017453292519943295, 1e-12);
    EXPECT_EQ(app->GetObjSeedFOVKeyType(camera, F), 2);

    // "resample" 0 clears the bit again.
    WriteFile(lenses + "/clear.lni",
              Lni("title=\"C\"", " <SETTINGS>\n  <resample>0</resample>\n </SETTINGS>\n"));
    // This file has settings but no samples, and it still applies: reading the settings does not
    // depend on a usable curve. The mode goes from 131 back to 3.
    ASSERT_EQ(app->UpdatePreprocessorFromCaliMap(0, "clear.lni"), 1);
    EXPECT_EQ(app->GetGyroMode(0), 3);
}

// The scene names the preset: a file outside the preset folders is not read.
TEST_F(PresetSettingsTest, OnlyPresetsInsideTheFoldersOrListedApply) {
    TempDir elsewhere;
    const std::string outside = elsewhere.file("o.lni");
    WriteFile(outside,
              Lni("title=\"O\"", " <SETTINGS>\n  <bpw>12</bpw>\n </SETTINGS>\n" + Samples({{0, 0}, {1, 1}})));
    UndoSuspender quiet(app);
    // The shot gets 5 and the file says 12, so the width alone tells whether the file was read.
    app->SetShotBackPlateWidth(0, 5);
    EXPECT_EQ(app->UpdatePreprocessorFromCaliMap(0, outside.c_str()), 0);
    EXPECT_EQ(app->UpdatePreprocessorFromCaliMap(0, "../o.lni"), 0);
    EXPECT_DOUBLE_EQ(app->GetShotBackPlateWidth(0), 5);
    WriteFile(lenses + "/none.lni", Lni("title=\"N\"", Samples({{0, 0}, {1, 1}})));
    EXPECT_EQ(app->UpdatePreprocessorFromCaliMap(0, "none.lni"), 0);  // no SETTINGS
    // A preset the manager lists (the user loaded it) applies from its own file.
    CaliManager* saved = cali_manager;
    cali_manager = new CaliManager;
    ASSERT_GE(cali_manager->UpdateLens(outside.c_str()), 0);
    // The same path that gave 0 above gives 1 once the manager lists it.
    EXPECT_EQ(app->UpdatePreprocessorFromCaliMap(0, outside.c_str()), 1);
    EXPECT_DOUBLE_EQ(app->GetShotBackPlateWidth(0), 12);
    delete cali_manager;
    cali_manager = saved;
}

// Values no frame can use are refused one by one, each with a line that
// names it; the shot keeps what it had, and the other settings still apply.
TEST_F(PresetSettingsTest, ValuesPastWhatAFrameCanUseAreRefused) {
    corvex::test::RecordingLog log;
    Loggia* saved = loggia;
    loggia = &log;
    UndoSuspender quiet(app);
    const int F = app->GetShotStart(0);
    const Pint camera = app->GetShotCamera(0);
    ASSERT_GE(camera, 0);
    // Reads the camera's value afresh at each call. The starting 0 matches neither the 0.75 set
    // before each case nor an accepted angle.
    const auto seedFov = [&] {
        double fov = 0;
        app->GetObjSeedFOV(camera, F, fov);
        return fov;
    };
    // A tag, its text and whether the shot should take it. Pairs near a limit show on which side
    // it falls: a field of view of 179.5 applies and 180 does not, while for the output size and
    // aspect 0 is a valid value and negative numbers are refused.
    struct Case {
        const char* tag;
        const char* text;
        bool applies;
    } cases[] = {
        {"outhres", "40000", false},
        {"outvres", "40000", false},
        {"outhres", "-640", false},
        {"outvres", "5x", false},
        {"outhres", "", false},
        {"outhres", "16384", true},
        {"outvres", "0", true},
        {"outaspect", "1e9", false},
        {"outaspect", "-1", false},
        {"outaspect", "nan", false},
        {"outaspect", "0", true},
        {"padding", "junk", false},
        {"padding", "0.1 1 0.9", false},
        {"padding", "-0.1 1 0.9 0.2 1 0.8", false},
        {"padding", "0.1 1 5 0.2 1 0.8", false},
        {"padding", "0.1 1 nan 0.2 1 0.8", false},
        {"padding", "0 1 1.5 0 1 1.5", true},
        {"quadratic", "nan", false},
        {"fov", "inf", false},
        {"scale", "-inf", false},
        // A zoom of 0 or a field of view of 0 leaves no pixel of any
        // prepared frame; one of 180 degrees or more has no focal length.
        {"scale", "0", false},
        {"scale", "-1.25", false},
        {"scale", "0.5", true},
        {"fov", "0", false},
        {"fov", "-45", false},
        {"fov", "180", false},
        {"fov", "179.5", true},
        {"camfov", "0", false},
        {"camfov", "-60", false},
        {"camfov", "180", false},
        {"camfov", "400", false},
        {"camfov", "90", true},
        // A millimetre preset measures its radii on the back plate.
        {"bpw", "0", false},
        {"bpw", "-36", false},
        {"bpw", "36", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " " + c.text);
        // Everything a case could touch is set again each time, so an accepted value does not
        // carry over into the next case. The starting numbers differ from each accepted one, for
        // example 10 against a plate width of 36, so taking a value always shows as a change.
        app->SetGyroOutHRes(0, 1280);
        app->SetGyroOutVRes(0, 720);
        app->SetGyroOutAspect(0, 1.5);
        app->SetShotPrePad(0, DRect{0.01, 0.02, 0.03, 0.04});
        app->SetShotPreDistort(0, F, 0.05);
        app->SetGyroFixFOV(0, F, 0.5);
        app->SetGyroFixScale(0, F, 1.0);
        app->SetShotBackPlateWidth(0, 10);
        app->SetObjSeedFOV(camera, F, 0.75, kKeySet);
        app->SetObjLensMode(camera, 1);
        // Cleared for each case, so a refusal logged earlier for the same tag and text cannot
        // satisfy the check.
        log.shown.clear();
        WriteFile(lenses + "/bad.lni",
                  Lni("title=\"B\"", std::string(" <SETTINGS>\n  <") + c.tag + ">" + c.text + "</" + c.tag +
                                         ">\n  <cubic>0.25</cubic>\n </SETTINGS>\n"));
        ASSERT_EQ(app->UpdatePreprocessorFromCaliMap(0, "bad.lni"), 1);
        EXPECT_DOUBLE_EQ(app->GetShotPreCubic(0, F), 0.25);
        DRect pad;
        app->GetShotPrePad(0, pad);
        // One flag covers the whole shot, so it also catches a refused value that lands in some
        // other setting. A NaN that got through would show as well, since NaN equals nothing.
        const bool same = app->GetGyroOutHRes(0) == 1280 && app->GetGyroOutVRes(0) == 720 &&
                          app->GetGyroOutAspect(0) == 1.5 && pad.left == 0.01 && pad.top == 0.02 &&
                          pad.right == 0.03 && pad.bottom == 0.04 && app->GetShotPreDistort(0, F) == 0.05 &&
                          app->GetGyroFixFOV(0, F) == 0.5 && app->GetGyroFixScale(0, F) == 1.0 &&
                          app->GetShotBackPlateWidth(0) == 10 && seedFov() == 0.75 &&
                          app->GetObjLensMode(camera) == 1;
        EXPECT_EQ(same, !c.applies);
        // The message quotes the text as it stands in the file, for example outhres "40000"
        // refused, and names the preset as the caller did, without its folder.
        const std::string line = std::string("Lens preset bad.lni: ") + c.tag + " \"" + c.text + "\" refused";
        EXPECT_EQ(log.Shows(line), !c.applies);
    }
    loggia = saved;
}

}  // namespace
