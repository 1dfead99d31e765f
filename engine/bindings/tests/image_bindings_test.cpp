// The image binding driven by scripts through the interpreter: buffers made
// by the "Scene" functions and by a shot's frame cache, their pixels checked
// against the buffer's own C++ interface, and files written by the binding
// read back by Pillow.

#include "engine/bindings/image_bindings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "engine/bindings/tests/script_scene_test.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/pixel_types.h"
#include "engine/lens/lens_grid.h"
#include "testsupport/testsupport.h"

namespace image_bindings_test {
namespace {

using namespace corvex;

std::string RunError(int line, const std::string& msg) {
    return "Run-time error, line " + std::to_string(line) + ", " + msg + "\n";
}

// The tests run a script, then look at its variables from C++: numbers and text through the
// fixture's helpers, pixels through the buffer that a variable binds. This works because script
// variables keep their values after the run has ended.
class ImageBindingTest : public test::ScriptSceneTest {
protected:
    void BuildScene() override { BuildShot(ShotOf(9, 12)); }
    // The buffer a script variable binds.
    ImgBuffer* Image(const char* name) { return ImageOfBinding(fz->Find(name)->Eval()); }
    // Puts a binding of image into the script variable name.
    void Bind(const char* name, ImgBuffer* image, int readOnly) {
        // The hold gives up this function's own reference to the binding when it goes out of
        // scope. From then on it is the script variable that keeps the binding, and through it the
        // image, alive.
        FzlHold b(MakeImageBinding(fz, image, 1, readOnly));
        fz->Find(name)->Set(b.get());
    }
};

TEST_F(ImageBindingTest, NewImageMakesTheRequestedKindAndSize) {
    struct Case {
        // Pasted unchanged between the brackets of the script call, so a case can pass quoted text
        // as well as numbers. The order is depth code, width, height.
        const char* args;
        int width, height, format, floatKind, mono;
    };
    // The depth given as text is converted; unknown codes give 8-bit.
    const Case cases[] = {
        {"3, 64, 32", 64, 32, kDepthFloat, 2, 0}, {"\"1\", \"8\", \"8\"", 8, 8, kDepth16, 0, 0},
        {"2, 5, 7", 5, 7, kDepthHalf, 1, 0},      {"0, 9, 4", 9, 4, kDepth8, 0, 0},
        {"7, 3, 2", 3, 2, kDepth8, 0, 0},
    };
    for (const Case& c : cases) {
        const test::ScriptRun run = Run(std::string("img = Scene.NewImage(") + c.args +
                                        ")\n"
                                        "w = img.width\nh = img.height\nf = img.format\n"
                                        "fl = img.isFloat\nsx = img.is16Bit\nm = img.isMonochrome\n"
                                        "a = img.hasAlpha\nro = img.readOnly\ns = img.scaling\n"
                                        "nothing = img.noSuchName\n");
        ASSERT_TRUE(run.parsed);
        // The script also reads a name the binding does not have. An error count of zero shows
        // that such a read raises nothing; the variable is just left empty, as checked at the end
        // of the loop.
        EXPECT_EQ(run.errorCount, 0) << c.args;
        ImgBuffer* b = Image("img");
        ASSERT_NE(b, nullptr) << c.args;
        EXPECT_EQ(b->Wid(), c.width);
        EXPECT_EQ(Num("w"), c.width) << c.args;
        EXPECT_EQ(Num("h"), c.height) << c.args;
        EXPECT_EQ(Num("f"), c.format) << c.args;
        EXPECT_EQ(Num("fl"), c.floatKind) << c.args;
        // The float kind is compared with the table and with the buffer itself, so the test fails
        // if either the binding reports a wrong kind or the wrong kind of buffer was made.
        EXPECT_EQ(Num("fl"), b->FloatKind()) << c.args;
        // "is16Bit" is the float kind: 0 for 16-bit integers, 1 for half floats.
        EXPECT_EQ(Num("sx"), c.floatKind) << c.args;
        EXPECT_EQ(Num("m"), c.mono) << c.args;
        EXPECT_EQ(Num("a"), b->HasAlpha()) << c.args;
        EXPECT_EQ(Num("ro"), 0) << c.args;
        EXPECT_EQ(Num("s"), b->GetScaling()) << c.args;
        EXPECT_TRUE(Empty("nothing"));
    }
    // Sides under one pixel, or a size no buffer can hold, make nothing.
    const test::ScriptRun bad = Run(
        "z = Scene.NewImage(0, 0, 5)\ny = Scene.NewImage(0, 4, -2)\n"
        "huge = Scene.NewImage(3, 2000000000, 2000000000)\n");
    // Refusing a size is not a script error: the run stays clean and the variable is empty, so
    // scripts have to test the result. For the huge case, 2e9 x 2e9 pixels of three 4-byte floats
    // would be 4.8e19 bytes, more than 64 bits can count.
    EXPECT_EQ(bad.errorCount, 0);
    EXPECT_TRUE(Empty("z"));
    EXPECT_TRUE(Empty("y"));
    EXPECT_TRUE(Empty("huge"));
}

// The packed number has red in its lowest byte, then green, then blue, so 255 is pure red. The
// second colour has three different bytes, which shows up a swap of any two channels; pure red
// alone would miss green and blue changing places.
TEST_F(ImageBindingTest, PackedColourReadAndWrittenBackIsKept) {
    const test::ScriptRun run =
        Run("img = Scene.NewImage(0, 4, 3)\n"
            "img.SetColor(0, 0, 255)\n"
            "r = img.Red(0, 0)\ng = img.Green(0, 0)\nb = img.Blue(0, 0)\nc = img.Color(0, 0)\n"
            "img.SetColor(1, 2, 1193046)\n"  // 0x123456: red 0x56, green 0x34, blue 0x12
            "c2 = img.Color(1, 2)\n"
            "img.SetColor(2, 1, c2)\n"
            "c3 = img.Color(2, 1)\n");
    ASSERT_TRUE(run.parsed);
    EXPECT_EQ(run.errorCount, 0);
    // Single components are read on a scale of 0 to 1, so a full red byte gives 1, while Color
    // returns the packed whole number, here 255.
    EXPECT_EQ(Num("r"), 1);
    EXPECT_EQ(Num("g"), 0);
    EXPECT_EQ(Num("b"), 0);
    EXPECT_EQ(Num("c"), 255);
    ImgBuffer* img = Image("img");
    ASSERT_NE(img, nullptr);
    // GetPix on an 8-bit buffer delivers blue, green, red in that order, so red is at index 2.
    // That is the reverse of the packed number, whose lowest byte is red.
    unsigned char bgr[3];
    img->GetPix(1, 2, 1, bgr);
    EXPECT_EQ(bgr[2], 0x56);
    EXPECT_EQ(bgr[1], 0x34);
    EXPECT_EQ(bgr[0], 0x12);
    EXPECT_EQ(Num("c2"), 0x123456);
    EXPECT_EQ(Num("c3"), 0x123456);
    img->GetPix(2, 1, 1, bgr);
    EXPECT_EQ(bgr[2], 0x56);
    EXPECT_EQ(bgr[0], 0x12);
}

// A float image keeps values outside 0 to 1, as the blue of -1 shows, and setting one component
// leaves the other two alone: green goes from 2.5 to 0.75 between an unchanged red and blue.
TEST_F(ImageBindingTest, FloatPixelsAndComponentWrites) {
    const test::ScriptRun run =
        Run("img = Scene.NewImage(3, 6, 4)\n"
            "img.SetRGB(5, 3, 0.25, 2.5, -1)\n"
            "img.SetGreen(5, 3, 0.75)\n"
            "img.Fill(0, 0, 1, 1, 0.1, 0.2, 0.3)\n"
            "img.Fill(3, 2, 2, 3, 9, 9, 9)\n"  // x0 > x1: nothing
            "r = img.Red(5, 3)\ng = img.Green(5, 3)\nb = img.Blue(5, 3)\n");
    ASSERT_TRUE(run.parsed);
    EXPECT_EQ(run.errorCount, 0) << (run.messages.empty() ? "" : run.messages[0]);
    // Exact comparison works here because 0.25, 0.75 and -1 have exact binary forms. The fill
    // values 0.1 and 0.3 do not, so they are compared further down as floats with a tolerance.
    EXPECT_EQ(Num("r"), 0.25);
    EXPECT_EQ(Num("g"), 0.75);
    EXPECT_EQ(Num("b"), -1);
    ImgBuffer* img = Image("img");
    ASSERT_NE(img, nullptr);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            FPixel p{};
            img->GetPix(x, y, 1, &p);
            // Both corners of a fill are included, so 0, 0, 1, 1 covers four pixels. The rest must
            // still be zero, which also shows that the fill with x from 3 to 2 did not have its
            // ends swapped: that would have left 9 at x 2 and 3 in rows 2 and 3.
            const bool filled = x <= 1 && y <= 1;
            if (x == 5 && y == 3) continue;
            EXPECT_FLOAT_EQ(p.r, filled ? 0.1f : 0.f) << x << "," << y;
            EXPECT_FLOAT_EQ(p.b, filled ? 0.3f : 0.f) << x << "," << y;
        }
}

TEST_F(ImageBindingTest, CoordinatesOffTheEdgeAreRefused) {
    struct Case {
        const char* call;
    };
    // On an image of 8 x 4 the valid range is x 0 to 7 and y 0 to 3. A fill includes its far
    // corner, so x1 = 8 is already one column too far. Fractions are rounded before the check: 7.6
    // becomes 8 and is refused.
    const Case cases[] = {
        {"v = img.Red(8, 0)"},
        {"v = img.Color(0, 4)"},
        {"v = img.Alpha(-1, 0)"},
        {"img.SetColor(8, 0, 1)"},
        {"img.SetRGB(0, -1, 1, 1, 1)"},
        {"img.Fill(0, 0, 8, 3, 255)"},
        {"img.Fill(-1, 0, 2, 2, 1, 1, 1)"},
        {"img.SetAlpha(0, 4, 1)"},
        {"v = img.Green(7.6, 0)"},
    };
    for (const Case& c : cases) {
        const test::ScriptRun run =
            Run(std::string("img = Scene.NewImage(0, 8, 4)\nv = 5\n") + c.call + " after = 1\n");
        ASSERT_TRUE(run.parsed) << c.call;
        EXPECT_EQ(run.errorCount, 1) << c.call;
        ASSERT_EQ(run.messages.size(), 1u) << c.call;
        EXPECT_EQ(run.messages[0], RunError(3, "Image XY coordinates off edge")) << c.call;
        // Nothing written.
        ImgBuffer* img = Image("img");
        ASSERT_NE(img, nullptr);
        // The whole image is read back, because a fill that lies partly inside must be refused as
        // a whole. Cutting it to the edges, or writing the rows before the bad one, would leave
        // bytes that are not zero.
        for (int y = 0; y < 4; ++y) {
            unsigned char row[8 * 3];
            img->GetPix(0, y, 8, row);
            for (unsigned char byte : row) EXPECT_EQ(byte, 0) << c.call;
        }
    }
    // The last pixel is on the image (7.4 rounds to 7).
    const test::ScriptRun run = Run("img = Scene.NewImage(0, 8, 4)\nv = img.Red(7.4, 3)\n");
    EXPECT_EQ(run.errorCount, 0);
    EXPECT_EQ(Num("v"), 0);
}

TEST_F(ImageBindingTest, AlphaIsClampedAndOnlyWrittenToAPlane) {
    // 65793 is 0x010101, the darkest grey above black. It makes pixel 3 differ from black by a
    // single step in each channel, so the reading of alpha without a plane is tested right at its
    // limit.
    const test::ScriptRun run =
        Run("img = Scene.NewImage(0, 4, 1)\n"
            "img.SetColor(3, 0, 65793)\n"
            "before0 = img.Alpha(0, 0)\nbefore3 = img.Alpha(3, 0)\n"
            "img.SetAlpha(0, 0, 0.5)\n"  // no plane: unchanged
            "same = img.Alpha(0, 0)\n"
            "img.hasAlpha = 1\n"
            "has = img.hasAlpha\n"
            "img.SetAlpha(0, 0, 1.0)\nimg.SetAlpha(1, 0, 1.01)\nimg.SetAlpha(2, 0, 0.5)\n"
            "img.SetAlpha(3, 0, -0.2)\n"
            "a1 = img.Alpha(1, 0)\n");
    ASSERT_TRUE(run.parsed);
    EXPECT_EQ(run.errorCount, 0) << (run.messages.empty() ? "" : run.messages[0]);
    // Without a plane: black reads as clear, anything else as opaque.
    EXPECT_EQ(Num("before0"), 0);
    // This holds for a grey of one step in 255, so the rule looks for exact black and not for a
    // dark pixel.
    EXPECT_EQ(Num("before3"), 1);
    EXPECT_EQ(Num("same"), 0);
    EXPECT_EQ(Num("has"), 1);
    ImgBuffer* img = Image("img");
    ASSERT_NE(img, nullptr);
    unsigned char a[4];
    img->GetAlpha(0, 0, 4, a);
    // Alpha is clamped to 0 to 1, then scaled by 255 and rounded: 0.5 gives 127.5, stored as 128,
    // and -0.2 gives 0. Without the clamp 1.01 would come to 258, which a byte keeps as 2.
    EXPECT_EQ(a[0], 255);
    EXPECT_EQ(a[1], 255);  // 1.01 does not wrap round to 2
    EXPECT_EQ(a[2], 128);
    EXPECT_EQ(a[3], 0);
    EXPECT_EQ(Num("a1"), 1);
}

TEST_F(ImageBindingTest, ShotFrameIsReadOnlyButStillReadable) {
    ASSERT_GE(app->NShot(), 1);
    ImgBuffer* frame = app->BorrowImage(0, 2, 0);
    ASSERT_NE(frame, nullptr);
    Bind("shotImg", frame, 1);  // takes the borrow's reference
    // The scaling and the first pixel are noted before any change is tried, and compared at the
    // end to show that the refusals left the frame as it was and did more than print a message.
    const float scaling = frame->GetScaling();
    FPixel before{};
    frame->GetPix(0, 0, 1, &before);
    // Every change is refused at the binding's line, before the edges are
    // looked at.
    for (const char* change :
         {"shotImg.scaling = 2", "shotImg.hasAlpha = 1", "shotImg.SetRGB(0, 0, 1, 1, 1)",
          "shotImg.SetColor(0, 0, 255)", "shotImg.SetAlpha(0, 0, 1)", "shotImg.SetBlue(0, 0, 1)",
          "shotImg.Fill(0, 0, 100000, 100000, 255)", "shotImg.Fill(0, 0, 1, 1, 1, 1, 1)"}) {
        const test::ScriptRun run = Run(std::string("x = 1\n") + change + " after = 1\n");
        ASSERT_TRUE(run.parsed) << change;
        ASSERT_GE(run.messages.size(), 1u) << change;
        EXPECT_EQ(run.messages[0], RunError(1, "Attempt to change a read-only image")) << change;
    }
    // Metadata is outside the read-only rule: setting a value on the shot's frame works without an
    // error. The number 12 is kept as text and comes back as "12".
    const test::ScriptRun run =
        Run("shotImg.SetMetaValue(\"note\", 12)\n"
            "ro = shotImg.readOnly\nw = shotImg.width\n"
            "m = shotImg.MetaValue(\"note\")\n");
    EXPECT_EQ(run.errorCount, 0);
    {
        FzlHold two(NewFzlDbl(fz, 2, 0));
        // The count is set to zero first so that the single error found afterwards can only come
        // from the direct SetAttr call. That call must report failure in two ways: by returning 0
        // and by counting an error.
        fz->errorCount = 0;
        EXPECT_EQ(fz->Find("shotImg")->Eval()->SetAttr("scaling", two.get(), nullptr), 0);
        EXPECT_EQ(fz->errorCount, 1);
    }
    EXPECT_EQ(frame->GetScaling(), scaling);
    FPixel after{};
    frame->GetPix(0, 0, 1, &after);
    EXPECT_EQ(after.r, before.r);
    EXPECT_EQ(Num("ro"), 1);
    EXPECT_EQ(Num("w"), frame->Wid());
    EXPECT_EQ(Str("m"), "12");
}

// Assigning an image variable copies the binding and not the pixels, so a write through one name
// is seen through the other. A script that wants a separate picture has to make a new image.
TEST_F(ImageBindingTest, CloneSharesTheBuffer) {
    const test::ScriptRun run =
        Run("img = Scene.NewImage(3, 4, 4)\n"
            "other = img\n"
            "other.SetRGB(1, 1, 0.5, 0.25, 0.125)\n"
            "r = img.Red(1, 1)\n"
            "same = (img == other)\n"
            "fresh = Scene.NewImage(3, 4, 4)\n"
            "differ = (img == fresh)\n");
    ASSERT_TRUE(run.parsed);
    EXPECT_EQ(run.errorCount, 0) << (run.messages.empty() ? "" : run.messages[0]);
    EXPECT_EQ(Num("r"), 0.5);
    // Equality asks whether two bindings hold the same buffer. The fresh image has the same kind
    // and size as the first, so matching shape alone is not enough to be equal.
    EXPECT_EQ(Num("same"), 1);
    EXPECT_EQ(Num("differ"), 0);
    EXPECT_EQ(Image("img"), Image("other"));

    // A C++ clone holds its own reference and sees the same pixels.
    FzlHold a(MakeImageBinding(fz, MakeRequestedBuffer(2, 2, 3, 3), 1, 0));
    ImgBuffer* b = ImageOfBinding(a.get());
    ASSERT_NE(b, nullptr);
    // The binding is the buffer's only owner, so the count is 1. A clone adds one, and its hold
    // gives that one back at the end of the inner block; a count still at 2 after it would mean a
    // leaked reference.
    EXPECT_EQ(b->RefCount(), 1);
    {
        FzlHold c(a->Clone());
        EXPECT_EQ(b->RefCount(), 2);
        EXPECT_EQ(a->Compare(c.get()), 0);
        char name[kFzlNameSize];
        // The name ends in an address that changes from run to run, so just the start of it is
        // compared.
        c->Name(name, sizeof name);
        EXPECT_EQ(std::string(name).rfind("CvxImage 0x", 0), 0u) << name;
    }
    EXPECT_EQ(b->RefCount(), 1);
}

TEST_F(ImageBindingTest, Metadata) {
    const test::ScriptRun run =
        Run("img = Scene.NewImage(0, 2, 2)\n"
            "n0 = img.MetaCount()\nv0 = img.MetaValue(\"camera\")\np0 = img.MetaPresent(\"camera\")\n"
            "img.SetMetaValue(\"lens\", 35)\n"
            "img.SetMetaValue(\"camera\", \"A\")\n"
            "img.SetMetaValue(\"camera\", \"B\")\n"
            "n = img.MetaCount()\nv = img.MetaValue(\"camera\")\np = img.MetaPresent(\"lens\")\n"
            "first = img.MetaNameByIndex(1)\nsecond = img.MetaValueByIndex(2)\n"
            "zero = img.MetaValueByIndex(0)\nbeyond = img.MetaNameByIndex(3)\n");
    ASSERT_TRUE(run.parsed);
    EXPECT_EQ(run.errorCount, 0) << (run.messages.empty() ? "" : run.messages[0]);
    // A missing name is not an error: its value is empty text and its presence 0. Scripts need
    // MetaPresent to tell a missing entry from one whose value is empty.
    EXPECT_EQ(Num("n0"), 0);
    EXPECT_EQ(Str("v0"), "");
    EXPECT_EQ(Num("p0"), 0);
    // Setting "camera" twice replaces the value, so three calls leave two entries. Indices start
    // at one and follow the names, so "lens" is second although it was set first. Index 0 and
    // index 3 both give empty text without an error.
    EXPECT_EQ(Num("n"), 2);
    EXPECT_EQ(Str("v"), "B");
    EXPECT_EQ(Num("p"), 1);
    // Dictionary order is by name.
    EXPECT_EQ(Str("first"), "camera");
    EXPECT_EQ(Str("second"), "35");
    EXPECT_EQ(Str("zero"), "");
    EXPECT_EQ(Str("beyond"), "");
    ImgBuffer* img = Image("img");
    ASSERT_NE(img, nullptr);
    EXPECT_STREQ(img->MetaValue("lens"), "35");
}

TEST_F(ImageBindingTest, WrittenFilesReadBackInPillowAndReadImage) {
    if (!test::PythonHas({"PIL"})) GTEST_SKIP() << "python3-pil is missing";
    test::TempDir dir;
    const std::string bmp = dir.file("filled.bmp"), tga = dir.file("filled.tga");
    const test::ScriptRun run =
        Run("img = Scene.NewImage(0, 5, 3)\n"
            "img.Fill(0, 0, 4, 2, 1193046)\n"  // red 0x56, green 0x34, blue 0x12
            "img.Fill(1, 1, 3, 1, 255)\n"      // pure red
            "img.SetColor(4, 2, 16711680)\n"   // pure blue
            "wb = img.Write(\"" +
            bmp +
            "\")\n"
            "wt = img.Write(\"" +
            tga +
            "\", \"\", 24)\n"
            "wx = img.Write(\"" +
            dir.file("filled.nope") +
            "\")\n"
            "back = Scene.ReadImage(\"" +
            bmp +
            "\")\n"
            "c = back.Color(2, 1)\nw = back.width\n"
            "missing = Scene.ReadImage(\"" +
            dir.file("none.bmp") + "\")\n");
    ASSERT_TRUE(run.parsed);
    EXPECT_EQ(run.errorCount, 0) << (run.messages.empty() ? "" : run.messages[0]);
    EXPECT_EQ(Num("wb"), 1);
    EXPECT_EQ(Num("wt"), 1);
    // An extension no writer handles makes Write return 0, but it does not count as a script
    // error. A script has to look at the result to know that no file was written.
    EXPECT_EQ(Num("wx"), 0);
    EXPECT_EQ(Num("c"), 255);
    EXPECT_EQ(Num("w"), 5);
    EXPECT_TRUE(Empty("missing"));

    // The expected picture is worked out again here from the three drawing steps, later ones over
    // earlier ones. Rows run from the top and x runs fastest, the same order in which the Python
    // script prints its pixels; changing one order means changing the other.
    std::ostringstream want;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            int r = 0x56, g = 0x34, b = 0x12;
            if (y == 1 && x >= 1 && x <= 3) r = 255, g = 0, b = 0;
            // The blue pixel sits in one corner and breaks the symmetry of the picture. The red
            // bar alone would look the same in a file written upside down or mirrored.
            if (y == 2 && x == 4) r = 0, g = 0, b = 255;
            want << r << "," << g << "," << b << ";";
        }
    const std::string script =
        "import sys\nfrom PIL import Image\n"
        "im = Image.open(sys.argv[1]).convert('RGB')\n"
        "w, h = im.size\n"
        "print(w, h)\n"
        "print(''.join('%d,%d,%d;' % im.getpixel((x, y)) for y in range(h) for x in range(w)))\n";
    for (const std::string& path : {bmp, tga}) {
        const std::string out = test::RunPython(script, {path});
        EXPECT_EQ(out, "5 3\n" + want.str() + "\n") << path;
    }
}

TEST_F(ImageBindingTest, OperationsMakeNewImagesAndLeaveTheSource) {
    // Two white blocks of 8 x 6 touch at the middle of the 16 x 12 image, which makes one
    // checkerboard corner for the corner filter to work on.
    const test::ScriptRun run =
        Run("img = Scene.NewImage(0, 16, 12)\n"
            "img.Fill(0, 0, 7, 5, 16777215)\nimg.Fill(8, 6, 15, 11, 16777215)\n"
            "cc = img.CheckeredCorners(2, 1.333)\n"
            "dn = img.Denoise(0.5)\n"
            "ccw = cc.width\ndnw = dn.height\n"
            "dro = dn.readOnly\n"
            "bad = img.ApplyUVMap(5) after = 1\n");
    ASSERT_TRUE(run.parsed);
    // Only the map that is no image fails, with the default call error.
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_EQ(run.messages[0], RunError(9, "Call, but not a function, or no member functions"));
    EXPECT_EQ(Num("ccw"), 16);
    EXPECT_EQ(Num("dnw"), 12);
    EXPECT_EQ(Num("dro"), 0);
    ImgBuffer* src = Image("img");
    ImgBuffer* cc = Image("cc");
    ASSERT_NE(src, nullptr);
    ASSERT_NE(cc, nullptr);
    EXPECT_NE(cc, src);
    EXPECT_NE(Image("dn"), src);
    // The same corner image as the engine's own call on the same buffer.
    ImgBuffer* direct = CheckeredCorners(src, 2, 1.333);
    ASSERT_NE(direct, nullptr);
    // No binding owns this result, so the test takes a reference itself and gives it back after
    // the comparison. Both images come from the same calculation on the same source, so the values
    // must match exactly.
    direct->OptAddRef();
    for (int y = 0; y < 12; ++y) {
        std::vector<FPixel> a(16), b(16);
        cc->GetPix(0, y, 16, a.data());
        direct->GetPix(0, y, 16, b.data());
        for (int x = 0; x < 16; ++x) EXPECT_EQ(a[x].g, b[x].g) << x << "," << y;
    }
    direct->OptRelease();
    unsigned char bgr[3];
    // Pixel 3, 3 lies inside the first white block. It must still be white after both operations,
    // which shows that they wrote to new buffers.
    src->GetPix(3, 3, 1, bgr);
    EXPECT_EQ(bgr[0], 255);
}

}  // namespace
}  // namespace image_bindings_test
