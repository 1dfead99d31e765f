// Lookup-table files: tables baked by ociobakelut read back and map colours
// as oiiotool's file transform does; malformed and hostile files fail at
// their line; the 16-bit and shaper rules; one image on 1 and 8 threads.
#include "engine/prep/color_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/platform/parallel_server.h"
#include "engine/prep/color_map_manager.h"
#include "testsupport/testsupport.h"

using corvex::test::Rng;
using corvex::test::RunCommand;
using corvex::test::TempDir;
using corvex::test::WriteFile;

namespace {

struct MapHolder {
    explicit MapHolder(ColorMap* m) : map(m) {
        if (map) map->AddRef();
    }
    ~MapHolder() {
        if (map) map->Release();
    }
    ColorMap* map;
};

ColorMap* Read(const std::string& path) { return ColorMapManager::ReadColorMap(path.c_str(), 0); }

std::string Message() { return ColorMap::LastMessage(); }

std::string LineMessage(const std::string& path, int line) {
    return "Error in colormap information file '" + path + "' line " + std::to_string(line);
}

// A grid file of size n whose cell (r, g, b) holds (r, g, b) / (n - 1) scaled.
std::string CubeText(int n, double scale, int extraRows = 0, int missingRows = 0) {
    std::string s = "# test\nLUT_3D_SIZE " + std::to_string(n) + "\n";
    int rows = n * n * n + extraRows - missingRows;
    for (int i = 0; i < rows; i++) {
        int r = i % n, g = (i / n) % n, b = (i / (n * n)) % n;
        char line[96];
        std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", scale * r / (n - 1), scale * g / (n - 1),
                      scale * b / (n - 1));
        s += line;
    }
    return s;
}

// ---- Peers ----

float BigEndianFloat(const std::string& bytes, size_t at) {
    uint32_t u = 0;
    for (int k = 0; k < 4; k++) u = (u << 8) | uint8_t(bytes[at + k]);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

struct Baked {
    const char* format;
    const char* file;
    const char* options;
    bool tetrahedral;
};

// A small configuration: oiiotool needs one, with a space named like the
// image's own ("linear"), to apply a file transform.
std::string PeerConfig(const TempDir& dir) {
    return "ocio_profile_version: 2\nsearch_path: \"" + dir.path() +
           "\"\nroles:\n  default: raw\n  scene_linear: raw\n"
           "displays:\n  d:\n    - !<View> {name: raw, colorspace: raw}\n"
           "colorspaces:\n  - !<ColorSpace>\n    name: raw\n    isdata: false\n"
           "  - !<ColorSpace>\n    name: linear\n    isdata: false\n";
}

// A grid announced twice is no table for the peer either (it takes NaN and
// infinite cells, which this reader refuses).
TEST(ColorMapPeers, OiiotoolRefusesASecondGridSizeToo) {
    if (RunCommand("command -v oiiotool >/dev/null") != 0)
        GTEST_FAIL() << "oiiotool is a test peer (./dev deps)";
    TempDir dir;
    WriteFile(dir.file("config.ocio"), PeerConfig(dir));
    WriteFile(dir.file("in.pfm"), std::string("PF\n1 1\n-1.0\n") + std::string(12, '\0'));
    const std::string whole = CubeText(2, 1), twice = "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n" + CubeText(2, 1);
    for (const auto& [file, text, good] :
         {std::tuple<const char*, std::string, bool>{"whole.cube", whole, true},
          {"twice.cube", twice, false}}) {
        SCOPED_TRACE(file);
        WriteFile(dir.file(file), text);
        std::string log;
        const int peer =
            RunCommand("OCIO=" + dir.file("config.ocio") + " oiiotool " + dir.file("in.pfm") +
                           " --ociofiletransform " + file + " -d float -o " + dir.file("out.exr") + " 2>&1",
                       &log);
        EXPECT_EQ(peer == 0, good) << log;
        ColorMap* ours = Read(dir.file(file));
        EXPECT_EQ(ours != nullptr, good) << Message();
        if (ours) MapHolder release(ours);
    }
}

TEST(ColorMapPeers, BakedTablesReadAndMapAsOiiotoolDoes) {
    if (RunCommand("command -v ociobakelut >/dev/null && command -v oiiotool >/dev/null") != 0)
        GTEST_FAIL() << "ociobakelut and oiiotool are test peers (./dev deps)";
    TempDir dir;
    const std::string config = PeerConfig(dir);
    WriteFile(dir.file("config.ocio"), config);
    // One row of pixels, so that no row order can differ between the tools.
    const int width = 400;
    std::vector<FPixel> pixels(width);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (FPixel& p : pixels) p = FPixel{unit(Rng()), unit(Rng()), unit(Rng())};
    pixels[0] = FPixel{0, 0, 0};
    pixels[1] = FPixel{1, 1, 1};
    pixels[2] = FPixel{1, 0, 0.5f};
    std::string pfm = "PF\n" + std::to_string(width) + " 1\n-1.0\n";
    pfm.append(reinterpret_cast<const char*>(pixels.data()), pixels.size() * sizeof(FPixel));
    WriteFile(dir.file("in.pfm"), pfm);

    const char* grade = "--slope 1.1 0.9 1.0 --offset 0.02 0 -0.01 --power 1.2 1.0 0.8 --sat 0.8";
    const Baked cases[] = {
        {"iridas_cube", "iridas.cube", "--cubesize 17", false},
        {"resolve_cube", "resolve.cube", "--cubesize 17 --shapersize 256", false},
        // The reader spaces the grid evenly and takes no shaper from the
        // header's code values, so the size is one whose codes are even: 1023 / 31.
        {"flame", "flame.3dl", "--cubesize 32", true},
        {"cinespace", "cine.csp", "--cubesize 17", false},
    };
    for (const Baked& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string lut = dir.file(c.file), out = dir.file(std::string(c.file) + ".fits");
        ASSERT_EQ(RunCommand(std::string("ociobakelut ") + grade + " --format " + c.format + " " + c.options +
                             " " + lut + " >/dev/null 2>&1"),
                  0);
        ColorMap* raw = Read(lut);
        ASSERT_TRUE(raw) << Message();
        MapHolder map(raw);
        std::string log, apply = std::string(" --ociofiletransform ") + c.file;
        if (c.tetrahedral) {
            // The peer interpolates this syntax tetrahedrally unless told
            // otherwise, which only a colour space of the configuration can.
            WriteFile(dir.file("config.ocio"), config +
                                                   "  - !<ColorSpace>\n    name: lut\n    isdata: false\n"
                                                   "    from_scene_reference: !<FileTransform> {src: " +
                                                   c.file + ", interpolation: linear}\n");
            apply = " --colorconvert linear lut";
        }
        ASSERT_EQ(RunCommand("OCIO=" + dir.file("config.ocio") + " oiiotool " + dir.file("in.pfm") + apply +
                                 " -d float -o " + out + " 2>&1",
                             &log),
                  0)
            << log;
        const std::string fits = corvex::test::ReadFile(out);
        // Big-endian floats, red fastest, at the end of the file after the header.
        ASSERT_GE(fits.size(), 2880 + pixels.size() * 12);
        const size_t data = fits.size() - pixels.size() * 12;

        std::vector<FPixel> ours(pixels);
        map.map->Lookup(ours.data(), ours.data(), width);
        double worst = 0;
        int where = 0;
        for (int i = 0; i < width; i++) {
            const float* o = &ours[i].r;
            for (int k = 0; k < 3; k++) {
                double d = std::fabs(o[k] - BigEndianFloat(fits, data + size_t(i * 3 + k) * 4));
                if (d > worst) worst = d, where = i;
            }
        }
        EXPECT_LT(worst, 1e-4) << "pixel " << where << ": " << pixels[where].r << " " << pixels[where].g
                               << " " << pixels[where].b;
    }
}

// ---- Malformed files ----

struct Bad {
    const char* name;
    const char* file;
    const char* text;
    int line;  // 0: the row-count message of the resolve syntax
};

const Bad kBad[] = {
    {"cube keyword", "a.cube", "LUT_3D_SIZE 2\nLUT_FOO 3\n", 2},
    {"cube short row", "a.cube", "# c\n\nLUT_3D_SIZE 2\n0 0\n", 4},
    {"cube title", "a.cube", "TITLE\n", 1},
    {"cube bad size", "a.cube", "LUT_3D_SIZE x\n", 1},
    {"cube 1d range", "a.cube", "LUT_1D_INPUT_RANGE 0\n", 1},
    {"cube domain", "a.cube", "DOMAIN_MIN 0 0\n", 1},
    {"3dl two numbers", "a.3dl", "0 1023\n0 0 0\n0 0\n", 3},
    {"csp 1D", "a.csp", "CSPLUTV100\n1D\n", 2},
    {"csp magic", "a.csp", "CSPLUT\n", 1},
    {"csp count", "a.csp", "CSPLUTV100\n3D\n\nx\n", 3},
    {"csp outputs", "a.csp", "CSPLUTV100\n3D\n2\n0 1\n0 1 2\n", 5},
    {"csp grid", "a.csp", "CSPLUTV100\n3D\n2\n0 1\n0 1\n2\n0 1\n0 1\n2\n0 1\n0 1\n2 2\n", 12},
    {"csp four numbers", "a.csp", "CSPLUTV100\n3D\n2\n0 1\n0 1\n2\n0 1\n0 1\n2\n0 1\n0 1\n2 2 2\n0 0 0 0\n",
     13},
    // A second size line once restarted the table (more such files are kept
    // in the test data).
    {"cube second grid after a whole one", "a.cube",
     "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\nLUT_3D_SIZE 2\n", 10},
    {"cube second curve", "a.cube", "LUT_1D_SIZE 2\n0 0 0\nLUT_1D_SIZE 3\n", 3},
    // Values that are not finite numbers never reach the lookups.
    {"cube infinite cell", "a.cube", "LUT_3D_SIZE 2\n0 0 0\n0 -inf 0\n", 3},
    {"cube infinite range", "a.cube", "LUT_3D_INPUT_RANGE 0 inf\n", 1},
    {"3dl infinite fourth number", "a.3dl", "0 1023\n0 0 0\n1 2 3 inf\n", 3},
    {"csp NaN input", "a.csp", "CSPLUTV100\n3D\n2\n0 nan\n", 4},
    {"csp infinite output", "a.csp", "CSPLUTV100\n3D\n2\n0 1\n0 inf\n", 5},
    {"olut short", "a.olut", nullptr, 0},
};

// Hostile files kept beside the tests, each with the line it fails at: a
// second grid that hid the first one's missing rows, and values that are not
// finite numbers, which were once taken into the tables.
TEST(ColorMapFiles, KeptHostileFilesFailAtTheirLine) {
    const struct {
        const char* file;
        int line;
    } kept[] = {
        {"second_grid_hides_missing_rows.cube", 7},
        {"nan_cell.cube", 5},
        {"infinite_cell.cube", 8},
        {"nan_curve_row.cube", 3},
        {"nan_domain.cube", 2},
        {"nan_cell.3dl", 6},
        {"nan_cell.csp", 14},
    };
    for (const auto& k : kept) {
        const std::string path = std::string(CORVEX_TEST_DATA) + "/" + k.file;
        EXPECT_EQ(Read(path), nullptr) << k.file;
        EXPECT_EQ(Message(), LineMessage(path, k.line));
    }
}

TEST(ColorMapFiles, MalformedFilesFailAtTheirLine) {
    TempDir dir;
    for (const Bad& b : kBad) {
        SCOPED_TRACE(b.name);
        const std::string path = dir.file(b.file);
        std::string text;
        if (b.text) {
            // Padding: a grid size is weighed against the file's length.
            text = std::string(b.text) + "#" + std::string(400, '.') + "\n";
        } else {
            for (int i = 0; i < 4095; i++) text += std::to_string(i) + "," + std::to_string(i) + "," + "7\n";
        }
        WriteFile(path, text);
        EXPECT_EQ(Read(path), nullptr);
        if (b.line)
            EXPECT_EQ(Message(), LineMessage(path, b.line));
        else
            EXPECT_EQ(Message(), "Wrong number of data lines in colormap information file '" + path +
                                     "', 4095 vs expected 4096.");
    }
}

// Grid sizes come from the file: bounded, weighed against its length, and
// every cell must get exactly one row.
TEST(ColorMapFiles, GridRowsMustMatchTheGrid) {
    TempDir dir;
    const std::string cube = dir.file("g.cube");
    WriteFile(cube, CubeText(3, 1));
    MapHolder good(Read(cube));
    ASSERT_TRUE(good.map);
    EXPECT_EQ(good.map->Stored(), 27);

    WriteFile(cube, CubeText(3, 1, 1));  // one row past the last cell
    EXPECT_EQ(Read(cube), nullptr);
    EXPECT_EQ(Message(), LineMessage(cube, 2 + 27 + 1));
    WriteFile(cube, CubeText(3, 1, 0, 2));  // two rows missing
    EXPECT_EQ(Read(cube), nullptr);
    EXPECT_EQ(Message(), LineMessage(cube, 2 + 25));

    const char* sizes[] = {"0", "1", "-5", "257", "100000", "2147483647"};
    for (const char* s : sizes) {
        WriteFile(cube, std::string("LUT_3D_SIZE ") + s + "\n0 0 0\n");
        EXPECT_EQ(Read(cube), nullptr) << s;
        EXPECT_EQ(Message(), LineMessage(cube, 1)) << s;
    }
    // A size the file cannot hold the rows of is refused before allocating.
    WriteFile(cube, "LUT_3D_SIZE 200\n0 0 0\n");
    EXPECT_EQ(Read(cube), nullptr);

    const std::string l3 = dir.file("g.3dl");
    std::string t = "0 512 1023\n";
    for (int i = 0; i < 26; i++) t += "0 0 0\n";
    WriteFile(l3, t);
    EXPECT_EQ(Read(l3), nullptr);
    EXPECT_EQ(Message(), LineMessage(l3, 27));
    WriteFile(l3, t + "4095 0 0\n4095 0 0 0\n");  // a four-number row is skipped
    MapHolder ok3(Read(l3));
    ASSERT_TRUE(ok3.map);
    // Blue runs fastest: the last row is cell (2, 2, 2).
    EXPECT_EQ(ok3.map->gridFloat[26 * 3], 1.0f);
    WriteFile(l3, t + "0 0 0\n0 0 0\n");
    EXPECT_EQ(Read(l3), nullptr);
    EXPECT_EQ(Message(), LineMessage(l3, 29));
}

// ---- Shapers ----

TEST(ColorMapFiles, CubeShapersAndRanges) {
    TempDir dir;
    const std::string path = dir.file("s.cube");
    std::string ident1 = "LUT_1D_SIZE 3\n0 0 0\n0.5 0.5 0.5\n1 1 1\n";
    WriteFile(path, ident1 + CubeText(2, 1).substr(7));
    {
        MapHolder m(Read(path));
        ASSERT_TRUE(m.map);
        EXPECT_FALSE(m.map->shaperR || m.map->shaperG || m.map->shaperB);
        EXPECT_EQ(m.map->sizeR, 2);
    }
    WriteFile(path, "DOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n" + CubeText(2, 1));
    {
        MapHolder m(Read(path));
        ASSERT_TRUE(m.map);
        EXPECT_FALSE(m.map->shaperR);
    }
    // The grid's domain -0.5 .. 1.5 maps to 0 .. 1 before the grid.
    WriteFile(path, "DOMAIN_MIN -0.5 -0.5 -0.5\nDOMAIN_MAX 1.5 1.5 1.5\n" + CubeText(2, 1));
    {
        MapHolder m(Read(path));
        ASSERT_TRUE(m.map && m.map->shaperR && m.map->shaperB);
        EXPECT_DOUBLE_EQ(m.map->shaperG->map(-0.5), 0);
        EXPECT_DOUBLE_EQ(m.map->shaperG->map(0.5), 0.5);
        FPixel p{1.5f, -0.5f, 0.0f};
        m.map->Lookup(&p, &p, 1);
        EXPECT_FLOAT_EQ(p.r, 1);
        EXPECT_FLOAT_EQ(p.g, 0);
        EXPECT_FLOAT_EQ(p.b, 0.25f);
    }
    // 1-D outputs are rescaled into the grid's input range; a zero-width range gives 0.
    WriteFile(path, "LUT_1D_SIZE 2\nLUT_3D_INPUT_RANGE 0 2\n0 0 0\n2 1 2\n" + CubeText(2, 1).substr(7));
    {
        MapHolder m(Read(path));
        ASSERT_TRUE(m.map && m.map->shaperG);
        EXPECT_DOUBLE_EQ(m.map->shaperG->map(1), 0.5);
        EXPECT_FALSE(m.map->shaperR);  // 0 .. 1 onto 0 .. 1: the identity
    }
    WriteFile(path, "LUT_1D_SIZE 2\nLUT_3D_INPUT_RANGE 1 1\n0 0 0\n2 1 2\n" + CubeText(2, 1).substr(7));
    {
        MapHolder m(Read(path));
        ASSERT_TRUE(m.map && m.map->shaperR);
        EXPECT_EQ(m.map->shaperR->map(0.7), 0);
    }
    // Rows before the grid size, with no 1-D part, are ignored.
    WriteFile(path, "0.3 0.3 0.3\n" + CubeText(2, 1));
    {
        MapHolder m(Read(path));
        ASSERT_TRUE(m.map);
        EXPECT_EQ(m.map->gridFloat[0], 0);
    }
    // A 1-D file alone: shapers, no grid; a title line names the map.
    WriteFile(path, "TITLE \"Half\"\nLUT_1D_SIZE 2\n0 0 0\n0.5 0.5 0.5\n");
    {
        MapHolder m(Read(path));
        ASSERT_TRUE(m.map && m.map->shaperR);
        EXPECT_STREQ(m.map->title, "Half");
        EXPECT_FALSE(m.map->grid16);
        Pixel p{65535, 32768, 0, 77};
        m.map->Lookup(&p, &p, 1);
        EXPECT_EQ(p.r, 32768);
        EXPECT_EQ(p.a, 77);
    }
}

// A table whose domain runs from 1 down to 0 reads its rows from the far end:
// input v takes the value the same rows give 1 - v over 0 .. 1, as the peer
// maps it, for a 1-D part and for a grid. Such domains were once dropped,
// leaving the identity.
TEST(ColorMapFiles, ReversedCurveDomainReadsTheRowsBackwards) {
    TempDir dir;
    const std::string rows = "0 0 0\n0.0625 0.25 0.5\n0.25 0.5 0.7071\n0.5625 0.75 0.866\n1 1 1\n";
    const std::string reversed = dir.file("reversed.cube"), forward = dir.file("forward.cube");
    WriteFile(reversed, "LUT_1D_SIZE 5\nDOMAIN_MIN 1 1 1\nDOMAIN_MAX 0 0 0\n" + rows);
    WriteFile(forward, "LUT_1D_SIZE 5\n" + rows);
    MapHolder rev(Read(reversed)), fwd(Read(forward));
    ASSERT_TRUE(rev.map && fwd.map) << Message();
    ASSERT_TRUE(rev.map->shaperR && rev.map->shaperG && rev.map->shaperB);
    const bool peer = RunCommand("command -v ociochecklut >/dev/null") == 0;
    for (const FPixel in : {FPixel{0.3f, 0.6f, 0.9f}, FPixel{0, 1, 0.5f}, FPixel{-1, 2, 0.125f}}) {
        SCOPED_TRACE(::testing::Message() << in.r << " " << in.g << " " << in.b);
        FPixel got = in, want{1 - in.r, 1 - in.g, 1 - in.b};
        rev.map->Lookup(&got, &got, 1);
        fwd.map->Lookup(&want, &want, 1);
        // Past the domain the reversed table holds its end rows; the forward
        // one has no green curve at all (its rows are the identity).
        const bool inside = in.g >= 0 && in.g <= 1 && in.r >= 0;
        if (inside) {
            EXPECT_NEAR(got.r, want.r, 1e-6);
            EXPECT_NEAR(got.g, want.g, 1e-6);
            EXPECT_NEAR(got.b, want.b, 1e-6);
        } else {
            EXPECT_EQ(got.r, 1.0f);
            EXPECT_EQ(got.g, 0.0f);
        }
        if (peer) {
            char cmd[400];
            std::snprintf(cmd, sizeof cmd, "ociochecklut '%s' %.6f %.6f %.6f 2>&1", reversed.c_str(), in.r,
                          in.g, in.b);
            std::string out;
            ASSERT_EQ(RunCommand(cmd, &out), 0) << out;
            float pr = -9, pg = -9, pb = -9;
            ASSERT_EQ(std::sscanf(out.c_str(), "%f %f %f", &pr, &pg, &pb), 3) << out;
            EXPECT_NEAR(got.r, pr, 1e-4);
            EXPECT_NEAR(got.g, pg, 1e-4);
            EXPECT_NEAR(got.b, pb, 1e-4);
        }
        // The 16-bit tables take the same curve.
        auto to16 = [](float v) { return uint16_t(v <= 0 ? 0 : v >= 1 ? 65535 : std::lrint(v * 65535)); };
        Pixel q{to16(in.r), to16(in.g), to16(in.b), 0};
        rev.map->Lookup(&q, &q, 1);
        EXPECT_NEAR(q.r / 65535.0, got.r, 2e-4);
        EXPECT_NEAR(q.g / 65535.0, got.g, 2e-4);
        EXPECT_NEAR(q.b / 65535.0, got.b, 2e-4);
    }

    // A grid whose red domain runs downwards: red v reads the grid at 1 - v.
    const std::string grid = dir.file("grid.cube");
    WriteFile(grid, "DOMAIN_MIN 1 0 0\nDOMAIN_MAX 0 1 1\n" + CubeText(3, 1));
    MapHolder g(Read(grid));
    ASSERT_TRUE(g.map && g.map->shaperR) << Message();
    for (const float r : {0.0f, 0.2f, 0.75f, 1.0f}) {
        FPixel p{r, 0.5f, 0.25f};
        g.map->Lookup(&p, &p, 1);
        EXPECT_NEAR(p.r, 1 - r, 1e-6) << r;
        EXPECT_NEAR(p.g, 0.5f, 1e-6) << r;
        if (peer) {
            char cmd[400];
            std::snprintf(cmd, sizeof cmd, "ociochecklut '%s' %.6f 0.5 0.25 2>&1", grid.c_str(), r);
            std::string out;
            ASSERT_EQ(RunCommand(cmd, &out), 0) << out;
            float pr = -9;
            ASSERT_EQ(std::sscanf(out.c_str(), "%f", &pr), 1) << out;
            EXPECT_NEAR(p.r, pr, 1e-4) << r;
        }
    }
}

TEST(ColorMapFiles, ResolveCurves) {
    TempDir dir;
    const std::string path = dir.file("r.ilut");
    std::string text = "# header\n";
    for (int i = 0; i < 16384; i++)
        text += std::to_string(16383 - i) + "," + std::to_string(i) + "," + std::to_string(i / 2) + "\n";
    WriteFile(path, text);
    MapHolder m(Read(path));
    ASSERT_TRUE(m.map);
    EXPECT_FALSE(m.map->shaperG);  // the identity
    ASSERT_TRUE(m.map->shaperR && m.map->shaperB);
    Pixel p{0, 1000, 65535, 0};
    m.map->Lookup(&p, &p, 1);
    EXPECT_EQ(p.r, 65535);
    EXPECT_EQ(p.g, 1000);
    EXPECT_NEAR(p.b, 65535 / 2, 3);
}

// ---- Lookups ----

TEST(ColorMapLookup, SixteenBitCornersAndFloatClamp) {
    TempDir dir;
    const std::string path = dir.file("c.cube");
    WriteFile(path, CubeText(5, 0.8));
    MapHolder m(Read(path));
    ASSERT_TRUE(m.map);
    Pixel px[2] = {{0, 0, 0, 9}, {65535, 65535, 65535, 9}};
    m.map->Lookup(px, px, 2);
    EXPECT_EQ(px[0].r, 0);
    EXPECT_EQ(px[0].a, 0);
    // The far corner is reached with weight 65535 of 65536: one short.
    const int far = 52428;  // 0.8 x 65535, rounded
    EXPECT_EQ(m.map->grid16[(4 * 25 + 4 * 5 + 4) * 4], far);
    EXPECT_GE(px[1].r, far - 1);
    EXPECT_LE(px[1].r, far);

    FPixel f[3] = {{1, 1, 1}, {-3, 2, 0.5f}, {NAN, 0.25f, 1}};
    m.map->Lookup(f, f, 3);
    EXPECT_FLOAT_EQ(f[0].g, 0.8f);
    EXPECT_FLOAT_EQ(f[1].r, 0);
    EXPECT_FLOAT_EQ(f[1].g, 0.8f);
    EXPECT_FLOAT_EQ(f[1].b, 0.4f);
    EXPECT_FLOAT_EQ(f[2].r, 0);  // a value that is not a number reads the grid's first cell
    EXPECT_FLOAT_EQ(f[2].g, 0.2f);

    // The float grid keeps the cells unclamped; the 16-bit grid clamps them.
    WriteFile(path, CubeText(2, 2));
    MapHolder big(Read(path));
    ASSERT_TRUE(big.map);
    EXPECT_EQ(big.map->gridFloat[7 * 3], 2.0f);
    EXPECT_EQ(big.map->grid16[7 * 4], 65535);
}

TEST(ColorMapLookup, ImageIsTheSameOnOneAndEightThreads) {
    TempDir dir;
    const std::string path = dir.file("t.cube");
    std::string text = "LUT_3D_SIZE 9\n";
    std::uniform_real_distribution<double> u(-0.2, 1.2);
    for (int i = 0; i < 729; i++)
        text += std::to_string(u(Rng())) + " " + std::to_string(u(Rng())) + " 0.5\n";
    WriteFile(path, text);
    MapHolder m(Read(path));
    ASSERT_TRUE(m.map);
    const int w = 97, h = 61, stride = 100;
    std::vector<FPixel> src(size_t(stride) * h);
    std::uniform_real_distribution<float> v(-0.1f, 1.1f);
    for (FPixel& p : src) p = FPixel{v(Rng()), v(Rng()), v(Rng())};
    ParallelServer* saved = task_server;
    std::vector<std::vector<FPixel>> results;
    for (int threads : {1, 8}) {
        ParallelServer pool(threads);
        task_server = &pool;
        std::vector<FPixel> img(src);
        m.map->LookupImage(img.data(), w, h, stride);
        results.push_back(img);
        task_server = saved;
    }
    ASSERT_EQ(std::memcmp(results[0].data(), results[1].data(), src.size() * sizeof(FPixel)), 0);
    std::vector<FPixel> row(src.begin() + stride * 7, src.begin() + stride * 7 + w);
    m.map->Lookup(row.data(), row.data(), w);
    EXPECT_EQ(std::memcmp(row.data(), results[0].data() + stride * 7, w * sizeof(FPixel)), 0);
    // Padding past the width is left alone.
    EXPECT_EQ(std::memcmp(&src[98], &results[0][98], sizeof(FPixel)), 0);
}

}  // namespace
