// The colour export: the tone, colour and curve stages of one colour, the
// ".cube" files of the shot's settings (1-D and 3-D, sizes, clamps, write
// errors), the neutral table applied by oiiotool, and tables applied by OCIO
// and by ImageMagick against the look and the prepared frame.
#include "engine/prep/color_sim.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "engine/images/frame_desc.h"
#include "engine/images/img_kinds.h"
#include "engine/platform/loggia.h"
#include "engine/prep/color_curves.h"
#include "engine/prep/color_map.h"
#include "engine/scene/shot_access.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/bounded_run.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

using corvex::test::ReadFile;
using corvex::test::RunCommand;
using corvex::test::TempDir;
using corvex::test::WriteFile;

namespace {

struct Table {
    std::string header;
    std::vector<std::vector<double>> rows;
};

Table Parse(const std::string& text) {
    Table t;
    std::istringstream in(text);
    std::getline(in, t.header);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::vector<double> v(3, -99);
        l >> v[0] >> v[1] >> v[2];
        t.rows.push_back(v);
    }
    return t;
}

class ColorSimTest : public corvex::test::FreshSceneTest {
protected:
    Table Write(int size) {
        const std::string path = dir.file("look.cube");
        EXPECT_EQ(app->WriteCubeMap(0, 0, size, path.c_str()), 1);
        return Parse(ReadFile(path));
    }
    TempDir dir;
};

TEST_F(ColorSimTest, NeutralSettingsWriteAnEvenRamp) {
    const std::string path = dir.file("neutral.cube");
    ASSERT_EQ(app->WriteCubeMap(0, 0, 17, path.c_str()), 1);
    // Exactly the header and 136 lines of five decimals: no title, domain or range.
    std::string want = "LUT_1D_SIZE 136\n";
    for (int i = 0; i < 136; i++) {
        char line[64];
        std::snprintf(line, sizeof line, "%.5f %.5f %.5f\n", i / 135.0, i / 135.0, i / 135.0);
        want += line;
    }
    EXPECT_EQ(ReadFile(path), want);
}

TEST_F(ColorSimTest, ToneStage) {
    // Levels map low to 0, the mid level to one half and high to 1.
    app->SetShotPreLevel(0, 0, 0.1, 0.4, 0.9);
    {
        ColorSim sim(*app, 0, 0);
        EXPECT_EQ(sim.levelsOn, 1);
        EXPECT_EQ(sim.toneOn, 1);
        EXPECT_EQ(sim.colourOn, 0);
        EXPECT_NEAR(sim.Mono(0.4), 0.5, 1e-12);
        EXPECT_EQ(sim.Mono(0.05), 0);
        EXPECT_EQ(sim.Mono(0.95), 1);
        EXPECT_NEAR(sim.Mono(0.65), std::pow(0.6875, -std::log(2.0) / std::log(0.375)), 1e-12);
    }
    // Exposure alone: a gain of 2^(exposure / 2) in single precision, no clamp.
    app->SetShotPreLevel(0, 0, 0, 0.5, 1);
    app->SetShotPreExposure(0, 0, 1);
    ColorSim sim(*app, 0, 0);
    EXPECT_EQ(sim.levelsOn, 0);
    EXPECT_EQ(sim.toneOn, 1);
    EXPECT_EQ(sim.gamma, 1);
    EXPECT_EQ(sim.gain, double(float(std::sqrt(2.0))));
    EXPECT_EQ(sim.Mono(1), sim.gain);
    EXPECT_EQ(sim.Mono(-0.5), 0);
}

TEST_F(ColorSimTest, ColourStageTurnsAndScales) {
    app->SetShotPreHue(0, 0, 90);
    app->SetShotPreColor(0, 0, 0.5);
    ColorSim sim(*app, 0, 0);
    EXPECT_EQ(sim.colourOn, 1);
    const Vector in(0.6, 0.4, 0.3);
    const double Y = 0.299 * 0.6 + 0.587 * 0.4 + 0.114 * 0.3;
    const double cb = 0.564 * (0.3 - Y), cr = 0.713 * (0.6 - Y);
    // A quarter turn: (cb, cr) becomes (-cr, cb), then halved.
    const double cb2 = -cr * 0.5, cr2 = cb * 0.5;
    const Vector got = sim.Mapped(in);
    EXPECT_NEAR(got.x, Y + 1.403 * cr2, 1e-12);
    EXPECT_NEAR(got.y, Y - 0.344 * cb2 - 0.714 * cr2, 1e-12);
    EXPECT_NEAR(got.z, Y + 1.773 * cb2, 1e-12);
    // A strong saturation: the colour difference is cut to length 1, then
    // each component to a half, and the result to 0..1.
    app->SetShotPreHue(0, 0, 0);
    app->SetShotPreColor(0, 0, 10);
    ColorSim strong(*app, 0, 0);
    const Vector red = strong.Mapped(Vector(1, 0, 0));
    const double y = 0.299, b = 0.564 * -y * 10, r = 0.713 * (1 - y) * 10, len = std::sqrt(b * b + r * r);
    const double cbs = std::max(-0.5, b / len), crs = std::min(0.5, r / len);
    EXPECT_NEAR(red.x, std::min(1.0, y + 1.403 * crs), 1e-12);
    EXPECT_NEAR(red.y, std::max(0.0, y - 0.344 * cbs - 0.714 * crs), 1e-12);
    EXPECT_NEAR(red.z, std::max(0.0, y + 1.773 * cbs), 1e-12);
}

// Which settings make which table, and the values at its ends.
struct Case {
    const char* name;
    double low, mid, high, exposure, saturation, hue;
    int curves;        // curve mode
    double masterTop;  // the master curve's last point: (1, masterTop)
    int dims;          // 1 or 3
    double last;       // the last line's red value
};

// Sets shot 0's colour steps as the case has them.
void Apply(CvxI& app, const Case& c) {
    app.SetShotPreLevel(0, 0, c.low, c.mid, c.high);
    app.SetShotPreExposure(0, 0, c.exposure);
    app.SetShotPreColor(0, 0, c.saturation);
    app.SetShotPreHue(0, 0, c.hue);
    app.SetShotPreKurveMode(0, c.curves);
    app.SetShotPreKurveCP(0, 0, 1, 0, 1.0, c.masterTop);
}

const Case kCases[] = {
    {"exposure alone passes 1", 0, 0.5, 1, 1, 1, 0, 0, 1, 1, 1.41421},
    {"levels clamp at 1", 0, 0.5, 0.9, 1, 1, 0, 0, 1, 1, 1},
    {"saturation curve makes 3-D", 0, 0.5, 1, 0, 1, 0, kKurveSat, 1, 3, 1},
    {"red curve stays 1-D", 0, 0.5, 1, 0, 1, 0, kKurveRed, 1, 1, 1},
    {"hue makes 3-D", 0, 0.5, 1, 0, 1, 10, 0, 1, 3, 1},
    {"saturation makes 3-D", 0, 0.5, 1, 0, 0.5, 0, 0, 1, 3, 1},
    {"master curve makes 3-D", 0, 0.5, 1, 0, 1, 0, kKurveMaster, 0.5, 3, 0.5},
};

TEST_F(ColorSimTest, TableKindsSizesAndEnds) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Apply(*app, c);
        const Table t = Write(17);
        if (c.dims == 1) {
            EXPECT_EQ(t.header, "LUT_1D_SIZE 136");
            ASSERT_EQ(t.rows.size(), 136u);
        } else {
            EXPECT_EQ(t.header, "LUT_3D_SIZE 17");
            ASSERT_EQ(t.rows.size(), 4913u);
        }
        EXPECT_EQ(t.rows.front(), (std::vector<double>{0, 0, 0}));
        EXPECT_NEAR(t.rows.back()[0], c.last, 1e-9);
    }
}

TEST_F(ColorSimTest, GreyWithoutSaturationAndMasterCurveInThreeD) {
    app->SetShotPreColor(0, 0, 0);
    Table t = Write(5);
    ASSERT_EQ(t.rows.size(), 125u);
    // Red runs fastest, then green, then blue; every line is the input's grey.
    for (int b = 0, i = 0; b < 5; b++)
        for (int g = 0; g < 5; g++)
            for (int r = 0; r < 5; r++, i++) {
                const double Y = (0.299 * r + 0.587 * g + 0.114 * b) / 4;
                for (int k = 0; k < 3; k++) EXPECT_NEAR(t.rows[i][k], Y, 6e-6) << r << g << b;
            }
    // The master curve halves the luminance and so every channel.
    app->SetShotPreColor(0, 0, 1);
    app->SetShotPreKurveMode(0, kKurveMaster);
    app->SetShotPreKurveCP(0, 0, 1, 0, 1.0, 0.5);
    t = Write(3);
    ASSERT_EQ(t.rows.size(), 27u);
    for (int b = 0, i = 0; b < 3; b++)
        for (int g = 0; g < 3; g++)
            for (int r = 0; r < 3; r++, i++) {
                EXPECT_NEAR(t.rows[i][0], r / 4.0, 6e-6);
                EXPECT_NEAR(t.rows[i][1], g / 4.0, 6e-6);
                EXPECT_NEAR(t.rows[i][2], b / 4.0, 6e-6);
            }
}

TEST_F(ColorSimTest, CurvesMatchTheCurveStep) {
    // The red and saturation curves bent, the master curve lowered: the
    // export maps colours as the frame's curve step does on float pixels.
    app->SetShotPreKurveMode(0, kKurveRed | kKurveSat | kKurveMaster);
    app->InsertShotPreKurveCP(0, 1, 1);
    app->SetShotPreKurveCP(0, 1, 1, 0, 0.5, 0.7);
    app->SetShotPreKurveCP(0, 4, 1, 0, 1.0, 1.6);
    app->SetShotPreKurveCP(0, 0, 1, 0, 1.0, 0.8);
    ColorSim sim(*app, 0, 0);
    EXPECT_EQ(sim.curvesOn, 1);
    ASSERT_EQ(sim.curveX[1].Count(), 3);
    EXPECT_EQ(sim.curveY[1][1], 0.7);
    FrameDesc fd(*app, 0, 0, kFrameDescFull);
    FPixel row[1];
    ApplyVideviTask step(fd, nullptr, nullptr, 1, 0, 0, row, nullptr, nullptr);
    for (const Vector& in : {Vector(0.3, 0.6, 0.2), Vector(0.9, 0.1, 0.5), Vector(0.05, 0.05, 0.05),
                             Vector(1, 1, 1), Vector(0, 0, 0)}) {
        FPixel p{float(in.x), float(in.y), float(in.z)};
        step.ApplyVidevi(p);
        const Vector got = sim.Mapped(in);
        EXPECT_NEAR(got.x, p.r, 1e-5) << in.x << " " << in.y << " " << in.z;
        EXPECT_NEAR(got.y, p.g, 1e-5);
        EXPECT_NEAR(got.z, p.b, 1e-5);
    }
}

// Settings that map some inputs to NaN or infinity once wrote "nan" lines
// and reported success; now nothing is written, not even over an old table.
TEST_F(ColorSimTest, SettingsThatGiveNoNumberWriteNoTable) {
    struct Case {
        const char* what;
        double low, mid, high, exposure, saturation;
    } cases[] = {
        {"levels closed to one point", 0.5, 0.5, 0.5, 0, 1},
        {"exposure past float range", 0, 0.5, 1, 3000, 1},
        {"saturation not a number", 0, 0.5, 1, 0, std::nan("")},
    };
    const std::string path = dir.file("old.cube");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app->SetShotPreLevel(0, 0, c.low, c.mid, c.high);
        app->SetShotPreExposure(0, 0, c.exposure);
        app->SetShotPreColor(0, 0, c.saturation);
        WriteFile(path, "kept\n");
        struct Log : Loggia {
            void ForwardToStatus(const char* msg) override { shown.push_back(msg); }
            std::vector<std::string> shown;
        } log;
        Loggia* before = loggia;
        loggia = &log;
        const int written = app->WriteCubeMap(0, 0, 9, path.c_str());
        loggia = before;
        EXPECT_EQ(written, 0);
        EXPECT_EQ(ReadFile(path), "kept\n");
        ASSERT_EQ(log.shown.size(), 1u);
        EXPECT_NE(log.shown[0].find("WriteCubeMap: the colour settings of shot 0 at frame 0 map ("),
                  std::string::npos)
            << log.shown[0];
        EXPECT_NE(log.shown[0].find("to a value that is not a number; no table written to " + path),
                  std::string::npos)
            << log.shown[0];
    }
}

TEST_F(ColorSimTest, RefusedSizesAndUnwritablePaths) {
    EXPECT_EQ(app->WriteCubeMap(0, 0, 1, dir.file("one.cube").c_str()), 0);
    EXPECT_EQ(app->WriteCubeMap(0, 0, 0, dir.file("zero.cube").c_str()), 0);
    EXPECT_NE(access(dir.file("one.cube").c_str(), F_OK), 0);
    EXPECT_EQ(app->WriteCubeMap(0, 0, 17, (dir.path() + "/no/such/dir.cube").c_str()), 0);
    // A device that takes no bytes: the failed write is not a table.
    EXPECT_EQ(app->WriteCubeMap(0, 0, 17, "/dev/full"), 0);
}

// A table larger than ".cube" readers take (256 entries a side in 3-D,
// 65536 entries in 1-D; the engine's own reader among them) was written and
// reported as written; a script's size of 100000 ran for days before
// writing anything. The largest 1-D table is still written and reads back.
TEST_F(ColorSimTest, TablesBeyondWhatReadersTakeAreRefused) {
    struct Log : Loggia {
        void ForwardToStatus(const char* msg) override { shown.push_back(msg); }
        std::vector<std::string> shown;
    } log;
    Loggia* before = loggia;
    loggia = &log;
    const std::string path = dir.file("big.cube");
    EXPECT_EQ(app->WriteCubeMap(0, 0, 8193, path.c_str()), 0);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    ASSERT_EQ(app->WriteCubeMap(0, 0, 8192, path.c_str()), 1);
    ColorMap back;
    EXPECT_EQ(back.ReadIridas(path.c_str()), 1);
    app->SetShotPreColor(0, 0, 0.5);
    for (int size : {257, 100000}) EXPECT_EQ(app->WriteCubeMap(0, 0, size, dir.file("grid.cube").c_str()), 0);
    EXPECT_NE(access(dir.file("grid.cube").c_str(), F_OK), 0);
    loggia = before;
    ASSERT_EQ(log.shown.size(), 3u);
    EXPECT_NE(
        log.shown[0].find("WriteCubeMap: a 1-D table of size 8193 has 65544 entries, more than the 65536 "
                          "that table readers take; no table written to " +
                          path),
        std::string::npos)
        << log.shown[0];
    EXPECT_NE(log.shown[1].find("a 3-D table of size 257 has more than the 256 entries a side"),
              std::string::npos)
        << log.shown[1];
}

// A write that fails part way (a full disk) leaves the table that stood
// under the name, not the start of the new one, and no temporary beside it.
TEST_F(ColorSimTest, AFailedWriteKeepsTheOldTable) {
    app->SetShotPreColor(0, 0, 0.5);
    const std::string path = dir.file("look.cube");
    ASSERT_EQ(app->WriteCubeMap(0, 0, 5, path.c_str()), 1);
    const std::string before = ReadFile(path);
    // Over the old table, and under a name that held nothing.
    for (const std::string& target : {path, dir.file("new.cube")}) {
        const pid_t child = corvex::test::ForkWhenOtherThreadsSleep();
        if (child == 0) {
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{before.size() + 100, before.size() + 100};
            setrlimit(RLIMIT_FSIZE, &limit);
            _exit(app->WriteCubeMap(0, 0, 33, target.c_str()) == 0 ? 0 : 1);
        }
        int status = -1;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << target << ": the write said it succeeded";
    }
    EXPECT_EQ(ReadFile(path), before);
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string(), "look.cube");
}

float BigEndianFloat(const std::string& bytes, size_t at) {
    uint32_t u = 0;
    for (int k = 0; k < 4; k++) u = (u << 8) | uint8_t(bytes[at + k]);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

TEST_F(ColorSimTest, OiiotoolAppliesTheNeutralTableAsIdentity) {
    if (RunCommand("command -v oiiotool >/dev/null") != 0) GTEST_SKIP() << "no oiiotool";
    const std::string config = "ocio_profile_version: 2\nsearch_path: \"" + dir.path() +
                               "\"\nroles:\n  default: raw\n  scene_linear: raw\n"
                               "displays:\n  d:\n    - !<View> {name: raw, colorspace: raw}\n"
                               "colorspaces:\n  - !<ColorSpace>\n    name: raw\n    isdata: false\n"
                               "  - !<ColorSpace>\n    name: linear\n    isdata: false\n";
    WriteFile(dir.file("config.ocio"), config);
    ASSERT_EQ(app->WriteCubeMap(0, 0, 32, dir.file("neutral.cube").c_str()), 1);
    const int width = 101;
    std::vector<float> pixels;
    for (int i = 0; i < width; i++)
        for (int k = 0; k < 3; k++) pixels.push_back(float(i) / (width - 1) * (k == 1 ? 0.5f : 1.0f));
    std::string pfm = "PF\n" + std::to_string(width) + " 1\n-1.0\n";
    pfm.append(reinterpret_cast<const char*>(pixels.data()), pixels.size() * sizeof(float));
    WriteFile(dir.file("in.pfm"), pfm);
    std::string log;
    const std::string out = dir.file("out.fits");
    ASSERT_EQ(RunCommand("OCIO=" + dir.file("config.ocio") + " oiiotool " + dir.file("in.pfm") +
                             " --ociofiletransform neutral.cube -d float -o " + out + " 2>&1",
                         &log),
              0)
        << log;
    const std::string fits = ReadFile(out);
    ASSERT_GE(fits.size(), 2880 + pixels.size() * 4);
    const size_t data = fits.size() - pixels.size() * 4;
    for (size_t i = 0; i < pixels.size(); i++)
        EXPECT_NEAR(BigEndianFloat(fits, data + i * 4), pixels[i], 1e-4) << i;
}

// Applied by OCIO, the written table maps colours as the shot's colour steps
// do: in 1-D where grey carries the look, in 3-D where colour changes too.
TEST_F(ColorSimTest, TableReadByOCIOGivesTheSimulatedLook) {
    if (RunCommand("command -v ociochecklut >/dev/null") != 0) GTEST_SKIP() << "no ociochecklut";
    app->SetShotPreKurveCP(0, 4, 1, 0, 1.0, 1.6);  // the saturation curve, when on, raises colour
    app->SetShotPreKurveCP(0, 1, 1, 0, 1.0, 0.6);  // the red curve, when on, lowers red
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Apply(*app, c);
        const std::string path = dir.file("look.cube");
        ASSERT_EQ(app->WriteCubeMap(0, 0, 33, path.c_str()), 1);
        ColorSim sim(*app, 0, 0);
        for (const Vector& in : {Vector(0.3, 0.6, 0.2), Vector(0.9, 0.1, 0.5), Vector(0.05, 0.05, 0.05)}) {
            char cmd[600];
            std::snprintf(cmd, sizeof cmd, "ociochecklut '%s' %.6f %.6f %.6f 2>&1", path.c_str(), in.x, in.y,
                          in.z);
            std::string out;
            ASSERT_EQ(RunCommand(cmd, &out), 0) << out;
            std::istringstream got(out);
            Vector peer(-9, -9, -9);
            got >> peer.x >> peer.y >> peer.z;
            const Vector want = sim.Mapped(in);
            // Interpolation between grid points, widest where a channel meets its clamp.
            EXPECT_NEAR(peer.x, want.x, 6e-3) << in.x << " " << in.y << " " << in.z;
            EXPECT_NEAR(peer.y, want.y, 6e-3) << in.x << " " << in.y << " " << in.z;
            EXPECT_NEAR(peer.z, want.z, 6e-3) << in.x << " " << in.y << " " << in.z;
        }
    }
}

// A binary PPM (8- or 16-bit samples) as floats in 0..1, red, green, blue.
struct Ppm {
    int width = 0, height = 0;
    std::vector<float> samples;
};

Ppm ReadPpm(const std::string& bytes) {
    Ppm p;
    std::istringstream in(bytes);
    std::string magic;
    int maxval = 0;
    in >> magic >> p.width >> p.height >> maxval;
    in.get();
    if (magic != "P6" || maxval <= 0 || maxval > 65535) return Ppm{};
    const size_t n = size_t(p.width) * p.height * 3, size = maxval > 255 ? 2 : 1;
    const size_t at = size_t(in.tellg());
    if (bytes.size() < at + n * size) return Ppm{};
    for (size_t i = 0; i < n; i++) {
        const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes.data()) + at + i * size;
        p.samples.push_back(float(size == 2 ? b[0] << 8 | b[1] : b[0]) / maxval);
    }
    return p;
}

// The ".cube" table (1-D tables taken per channel onto the grid) as a Hald
// image for ImageMagick's -hald-clut, applied to an image.
const char* kHaldApply = R"(
import sys, subprocess, numpy as np
cube, image, out, hald = sys.argv[1:5]
lines = open(cube).read().split('\n')
kind, n = lines[0].split()[0], int(lines[0].split()[1])
v = np.array([[float(x) for x in l.split()] for l in lines[1:] if l.strip()])
level = 8
side = level * level
g = np.linspace(0, 1, side)
if kind == 'LUT_1D_SIZE':
    per = [np.interp(g, np.linspace(0, 1, n), v[:, c]) for c in range(3)]
    b, gg, r = np.meshgrid(np.arange(side), np.arange(side), np.arange(side), indexing='ij')
    v = np.stack([per[0][r], per[1][gg], per[2][b]], -1).reshape(-1, 3)
else:
    assert n == side, n
pix = (np.clip(v, 0, 1) * 65535 + 0.5).astype('>u2').reshape(level ** 3, level ** 3, 3)
with open(hald, 'wb') as f:
    f.write(b'P6\n%d %d\n65535\n' % (level ** 3, level ** 3))
    f.write(pix.tobytes())
subprocess.check_call(['convert', image, hald, '-hald-clut', '-depth', '16', out])
)";

// ImageMagick, applying the written table to ImageMagick's own rose, gives
// the frame the shot's colour steps prepare from it: the table is what the
// preprocessor does, not only what the export's own arithmetic says.
TEST_F(ColorSimTest, TableAppliedByImageMagickGivesThePreparedFrame) {
    if (RunCommand("command -v convert >/dev/null") != 0) GTEST_SKIP() << "no ImageMagick";
    if (!corvex::test::PythonHas({"numpy"})) GTEST_SKIP() << "python3-numpy missing";
    const std::string rose = dir.file("rose.ppm");
    ASSERT_EQ(RunCommand("convert rose: -depth 8 " + rose), 0);
    const Ppm in = ReadPpm(ReadFile(rose));
    ASSERT_GT(in.width, 0);
    ImgBuffer* image = MakeGenericImgBuffer(in.width, in.height, nullptr, 1);
    for (int y = 0; y < in.height; y++)
        for (int x = 0; x < in.width; x++) {
            const float* s = &in.samples[(size_t(y) * in.width + x) * 3];
            FPixel p{s[0], s[1], s[2]};
            image->SetPix(x, y, 1, &p);
        }
    const struct {
        const char* name;
        double low, mid, high, exposure, saturation, hue;
        int curves;
    } cases[] = {
        {"exposure alone", 0, 0.5, 1, 1.3, 1, 0, 0},
        {"levels and exposure", 0.1, 0.4, 0.9, 0.5, 1, 0, 0},
        {"saturation and hue", 0, 0.5, 1, 0, 1.7, 40, 0},
        {"everything", 0.05, 0.55, 0.95, 0.5, 0.6, -30, kKurveRed | kKurveMaster | kKurveSat},
    };
    app->InsertShotPreKurveCP(0, 1, 1);
    app->SetShotPreKurveCP(0, 1, 1, 0, 0.5, 0.7);
    app->SetShotPreKurveCP(0, 4, 1, 0, 1.0, 1.6);
    app->SetShotPreKurveCP(0, 0, 1, 0, 1.0, 0.8);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app->SetShotPreLevel(0, 0, c.low, c.mid, c.high);
        app->SetShotPreExposure(0, 0, c.exposure);
        app->SetShotPreColor(0, 0, c.saturation);
        app->SetShotPreHue(0, 0, c.hue);
        app->SetShotPreKurveMode(0, c.curves);
        const std::string cube = dir.file("look.cube"), out = dir.file("out.ppm");
        ASSERT_EQ(app->WriteCubeMap(0, 0, 64, cube.c_str()), 1);
        corvex::test::RunPython(kHaldApply, {cube, rose, out, dir.file("hald.ppm")});
        const Ppm peer = ReadPpm(ReadFile(out));
        ASSERT_EQ(peer.width, in.width);
        ASSERT_EQ(peer.height, in.height);
        FrameDesc fd(*app, 0, 0, kFrameDescFull);
        ImgBuffer* prepared = ShotAccess::ShotPrepare(0, fd, image, 1, 0);
        ASSERT_NE(prepared, nullptr);
        std::vector<double> errors;
        for (int y = 0; y < in.height; y++)
            for (int x = 0; x < in.width; x++) {
                FPixel p;
                prepared->GetPix(x, y, 1, &p);
                const float* q = &peer.samples[(size_t(y) * in.width + x) * 3];
                for (float e : {p.r - q[0], p.g - q[1], p.b - q[2]}) errors.push_back(std::fabs(e));
            }
        if (prepared != image) prepared->OptRelease();
        std::sort(errors.begin(), errors.end());
        double mean = 0;
        for (double e : errors) mean += e / errors.size();
        // Grid interpolation and 8-bit rounding, widest where the chroma
        // limit bends the mapping between grid points.
        EXPECT_LT(mean, 0.003);
        EXPECT_LT(errors[errors.size() * 99 / 100], 0.008);
    }
    image->OptRelease();
}

// On a shot of two fields a frame the prepared image reads its keyed colour
// settings at the source frame and its curves at the image index. The table
// of image 7 once took the levels, exposure and saturation of image 7's
// keys, not of source frame 3's, and so gave another frame's look.
TEST_F(ColorSimTest, InterlacedShotsExportTheLookOfTheirOwnImage) {
    app->Set16BitOutShot(0, 3);  // float frames: the comparison sees no 8-bit steps
    app->SetShotPreLevel(0, 3, 0.05, 0.45, 0.95);
    app->SetShotPreLevel(0, 7, 0.2, 0.6, 0.9);
    app->SetShotPreExposure(0, 3, 0.4);
    app->SetShotPreExposure(0, 7, -1.2);
    app->SetShotPreColor(0, 3, 1.3);
    app->SetShotPreColor(0, 7, 0.4);
    app->SetShotPreKurveMode(0, kKurveMaster);
    app->SetShotPreKurveCP(0, 0, 1, 3, 1.0, 0.9);
    app->SetShotPreKurveCP(0, 0, 1, 7, 1.0, 0.6);
    const int w = 4, h = 4;
    ImgBuffer* image = MakeGenericFloatImgBuffer(w, h, 1.0f, nullptr, 1);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            FPixel p{0.1f + 0.2f * x, 0.8f - 0.15f * y, 0.3f + 0.1f * ((x + y) % 3)};
            image->SetPix(x, y, 1, &p);
        }
    // Progressive, and both field orders.
    for (int interlace : {0, 1, 2}) {
        SCOPED_TRACE(interlace);
        app->SetShotIntlc(0, interlace);
        const FrameDesc fd(*app, 0, 7, kFrameDescFull);
        ImgBuffer* prepared = ShotAccess::ShotPrepare(0, fd, image, 1, 0);
        ASSERT_NE(prepared, nullptr);
        ASSERT_EQ(prepared->Wid(), w);
        ASSERT_EQ(prepared->Hei(), h);
        const ColorSim sim(*app, 0, 7);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                FPixel in, out;
                image->GetPix(x, y, 1, &in);
                prepared->GetPix(x, y, 1, &out);
                const Vector want = sim.Mapped(Vector(in.r, in.g, in.b));
                EXPECT_NEAR(out.r, want.x, 1e-4) << x << " " << y;
                EXPECT_NEAR(out.g, want.y, 1e-4) << x << " " << y;
                EXPECT_NEAR(out.b, want.z, 1e-4) << x << " " << y;
            }
        if (prepared != image) prepared->OptRelease();
    }
    image->OptRelease();
}

}  // namespace
