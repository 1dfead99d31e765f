/*
 * Checks two colour helpers against worked values, then a set of calls that answer without doing
 * any work: pointers come back null, counts come back 0 and arguments meant for output keep what
 * they held. The two conversion tests run over tables of cases. Several later checks seed an
 * output with a recognisable value before the call, so that an unwanted write would show.
 */
#include "engine/platform/placeholders.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/platform/rstring.h"
#include "engine/platform/transform.h"

namespace {

TEST(Placeholders, SwapRandBExchangesRedAndBlue) {
    // In the first case 0x22 and 0x44 trade places while the top byte 0x11 and the green byte 0x33
    // stay, giving 0x11443322.
    struct Case {
        uint32_t in, out;
    } cases[] = {
        {0x11223344u, 0x11443322u},
        {0x000000FFu, 0x00FF0000u},
        {0x00FF0000u, 0x000000FFu},
        {0x0000FF00u, 0x0000FF00u},
        {0xFF000000u, 0xFF000000u},
        {0xFFFFFFFFu, 0xFFFFFFFFu},
        {0, 0},
    };
    for (const Case& c : cases) {
        int got = SwapRandB(static_cast<int>(c.in));
        EXPECT_EQ(static_cast<uint32_t>(got), c.out) << std::hex << c.in;
        EXPECT_EQ(static_cast<uint32_t>(SwapRandB(got)), c.in);  // its own inverse
    }
}

TEST(Placeholders, OpenGLConvertColorScalesBytes) {
    // Red is the lowest byte of the integer: 0x804020 gives red 0x20 (32), green 0x40 (64) and
    // blue 0x80 (128), each divided by 255.
    struct Case {
        int colour;
        float r, g, b;
    } cases[] = {
        {0x0000FF, 1, 0, 0},
        {0x00FF00, 0, 1, 0},
        {0xFF0000, 0, 0, 1},
        {0x804020, 32 / 255.f, 64 / 255.f, 128 / 255.f},
        {static_cast<int>(0xFF000000u), 0, 0, 0},  // the top byte is not a colour
    };
    for (const Case& c : cases) {
        // 9 lies outside the 0 to 1 result range, so a component left unwritten fails its
        // comparison.
        FVectoR v(9, 9, 9);
        OpenGLConvertColor(c.colour, v);
        EXPECT_NEAR(v.x, c.r, 1e-6f) << std::hex << c.colour;
        EXPECT_NEAR(v.y, c.g, 1e-6f) << std::hex << c.colour;
        EXPECT_NEAR(v.z, c.b, 1e-6f) << std::hex << c.colour;
    }
}

// A caller that tries an optional codec first and falls back on its own reader.
const char* ReadWithFallback(const char* path, ReaderControl& rc) {
    // A null buffer is the signal to fall back, which is why the codec calls must answer null and
    // not an empty image.
    ImgBuffer* img = GetPngBuffer(path, rc);
    return img ? "codec" : "fallback";
}

TEST(Placeholders, CodecsProduceNothing) {
    ReaderControl* rc = nullptr;  // never dereferenced by a placeholder
    ReaderControl& ref = *reinterpret_cast<ReaderControl*>(&rc);
    EXPECT_STREQ(ReadWithFallback("/tmp/x.png", ref), "fallback");
    EXPECT_EQ(GetEXRBuffer("a.exr", ref), nullptr);
    EXPECT_EQ(GetDNGBuffer("a.dng", ref), nullptr);
    EXPECT_EQ(GetJPEGBuffer("a.jpg", ref), nullptr);
    EXPECT_EQ(GetTIFFBuffer("a.tif", ref), nullptr);
    EXPECT_EQ(NewEXROutputer(), nullptr);
    EXPECT_EQ(NewPNGOutputer(), nullptr);
    EXPECT_EQ(NewTIFFOutputer(), nullptr);
    EXPECT_EQ(NewJPEGOutputer(), nullptr);
    EXPECT_EQ(NewProResOutputer(), nullptr);
    EXPECT_EQ(NewAVIReader(), nullptr);
    EXPECT_EQ(NewAVIOutputer(), nullptr);
    EXPECT_EQ(NewQTReader(), nullptr);
    EXPECT_EQ(NewQTOutputer(1), nullptr);
    EXPECT_EQ(NewProResReader(), nullptr);
    EXRInitializer();
}

TEST(Placeholders, LearnedTrackerAndMarkersAreAbsent) {
    NNModelScan();
    NNInteRgnSetup();
    NNManager m;
    m.LoadList(nullptr, -1);
    EXPECT_EQ(m.Count(-1), 0);
    // The text is seeded so the check below can tell that a refused call left the caller's string
    // alone.
    RString list("kept");
    EXPECT_EQ(m.HumanList(list, 0), kNotInThisBuild);
    EXPECT_STREQ(list, "kept");
    EXPECT_EQ(m.GetFromFolderName(RString("model"), -1), kNotInThisBuild);
    EXPECT_EQ(m.GetFolderName(0, -1), nullptr);
    for (int i : {-1, 0, 5}) EXPECT_EQ(m.GetModel(i), nullptr) << i;
    m.Clear();

    AprilDetector det(3);
    Tab<AprilDetection> found;
    // One detection is already in the table; Analyze must neither clear it nor append to it when
    // it refuses.
    AprilDetection d{};
    d.id = 7;
    found.Append(d);
    EXPECT_EQ(det.Analyze(nullptr, found), kNotInThisBuild);
    ASSERT_EQ(found.Count(), 1);
    EXPECT_EQ(found[0].id, 7);
    EXPECT_EQ(IsOndinePresent(), 0);
}

TEST(Placeholders, UserInterfaceHooksAnswerFixedValues) {
    EXPECT_EQ(DrawText(nullptr, "text", -1, nullptr, 0), 0);
    EXPECT_EQ(CvxCursor("wait", 1), nullptr);
    RString name("unchanged");
    EXPECT_EQ(KeyNameForID(40001, -1, name), 0);
    EXPECT_STREQ(name, "unchanged");
    EXPECT_EQ(VerifyScripts(3), 0);
    EXPECT_EQ(IgnoreThisScript("/some/script.fzl"), 1);
    char buf[16] = "clip";
    EXPECT_EQ(GetClip(buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "clip");
    // These return nothing to compare; the test asks that they come back when given null windows
    // and arbitrary codes.
    SetClip("text");
    SetMyTips(nullptr, "tip", "long tip");
    SetMyTips(nullptr, static_cast<TipFinder*>(nullptr));
    GossipToListeners(nullptr, 228, 4);
    GossipDirect(nullptr, 1, 2);
    GossipSelectionNotify(0);
    GossipSelectionChanged();
    SnoopCommand(nullptr, 273, 0, 0);
    AdjustNewDialog(nullptr, 207);
    CheckFont();
    RunUAC("command");
    Splash();
}

}  // namespace
