// The OpenGL toolbar and icon atlas: the icon table, the atlas file's checks,
// a toolbar drawn under Xvfb with Mesa's software GL and read back against a
// Pillow composite, and the press, drag and release protocol.

#include "engine/ui/ogl_toolbar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/platform/rect.h"
#include "engine/platform/window.h"
#include "engine/ui/icon_atlas.h"
#include "testsupport/gl_headless.h"
#include "testsupport/test_windows.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::test::HeadlessGL;

// Appends the low bytes of v, lowest first, so 54 in four bytes becomes 0x36, 0, 0, 0. BMP header
// fields need this order whatever the byte order of the machine.
void Put(std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) s.push_back(char((v >> (8 * i)) & 0xFF));
}

// A w x h BMP of bits-deep pixels (bottom row first) from the given bytes.
std::string Bmp(int w, int h, int bits, const std::string& rows) {
    // The two headers are 14 and 40 bytes long, hence the pixel offset of 54. The dimensions are
    // not checked against rows, which lets a test declare more pixels than it supplies.
    std::string s = "BM";
    Put(s, 54 + uint32_t(rows.size()), 4);
    Put(s, 0, 4);
    Put(s, 54, 4);
    Put(s, 40, 4);
    Put(s, w, 4);
    Put(s, h, 4);
    Put(s, 1, 2);
    Put(s, bits, 2);
    // Six zero fields close the info header: 4 + 4 + 4 + 2 + 2 + 24 = 40 bytes. The first is the
    // compression, where 0 means plain pixels.
    for (int i = 0; i < 6; i++) Put(s, 0, 4);
    return s + rows;
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(OGLIconTable, AtlasCellsAreNumberedAlongRowsAndLeftoversBelongToNone) {
    // One table goes through the calls below: BuildIconTable allocates into the null pointer, then
    // grows or reuses the room on later calls, and the test releases it with std::free.
    OGLIcon* icons = nullptr;
    int count = 0, capacity = 0;
    // 100 / 32 gives three columns and 40 / 32 one row. Icon 2 starts at 64, so its u is 64 / 100,
    // and dv is 32 / 40.
    ASSERT_EQ(BuildIconTable(100, 40, 32, 32, icons, count, capacity), 1);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(icons[2].left, 64);
    EXPECT_FLOAT_EQ(icons[2].u, 0.64f);
    EXPECT_FLOAT_EQ(icons[2].dv, 0.8f);
    EXPECT_EQ(icons[2].anchorX, 16);
    ASSERT_EQ(BuildIconTable(128, 64, 32, 32, icons, count, capacity), 1);
    EXPECT_EQ(count, 8);
    EXPECT_EQ(icons[4].left, 0);
    EXPECT_EQ(icons[4].top, 32);
    // A smaller atlas keeps the table's room.
    ASSERT_EQ(BuildIconTable(32, 32, 32, 32, icons, count, capacity), 1);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(capacity, 8);
    EXPECT_EQ(BuildIconTable(32, 32, 0, 32, icons, count, capacity), 0);
    std::free(icons);
}

TEST(OGLIconTable, OnlyWholeThirtyTwoBitFilesAreRead) {
    const std::string rgba(8 * 4 * 4, '\x7F');
    const std::string good = Bmp(8, 4, 32, rgba);
    int w = 0, h = 0;
    uint8_t* px = IconAtlasPixels(Bytes(good), good.size(), w, h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 4);
    std::free(px);
    struct Case {
        const char* what;
        std::string data;
    };
    // The 24-bit rows are 24 bytes long, already a multiple of four, so depth alone sets that file
    // apart. The 8000 x 4000 header declares 128,000,000 bytes of pixels with 128 present.
    const Case refused[] = {
        {"24-bit", Bmp(8, 4, 24, std::string(8 * 3 * 4, '\x7F'))},
        {"short rows", Bmp(8, 4, 32, rgba.substr(0, rgba.size() - 1))},
        {"size beyond the data", Bmp(8000, 4000, 32, rgba)},
        {"headers cut", good.substr(0, 40)},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(IconAtlasPixels(Bytes(c.data), c.data.size(), w, h), nullptr) << c.what;
        // Refused before any GL call: no context is needed.
        OGLIconSet set;
        EXPECT_EQ(set.BuildIconSet(Bytes(c.data), c.data.size(), 4, 4, nullptr, 0, 0), 0) << c.what;
        EXPECT_EQ(set.count, 0);
    }
}

// Keeps the last WM_COMMAND's wParam in the window for the test to read; the added 1 lets even a
// command of 0 show.
LRESULT RecordToolCommands(HWND w, UINT message, WPARAM p1, LPARAM p2) {
    if (message == WM_COMMAND) {
        w->userData2 = static_cast<LONG_PTR>(p1) + 1;  // 0 means none
        return 0;
    }
    return DefWindowProc(w, message, p1, p2);
}

TEST(OGLToolbarMouse, ReleaseOverThePressedToolSendsItsCommand) {
    corvex::test::TestWindows windows;
    WNDCLASS wc{};
    wc.lpfnWndProc = RecordToolCommands;
    wc.lpszClassName = "GLToolView";
    RegisterClass(&wc);
    HWND view = windows.MakeWindow("GLToolView", nullptr, 0, RECT{0, 0, 200, 100});
    OGLIconSet icons;
    OGLToolbar bar(view, &icons, IPoint(36, 36), IPoint(16, 16));
    bar.AddTool(100, 1, 2, 3, 0);
    bar.AddTool(101, 1, 2, 3, 0);
    bar.AddTool(102, 1, 2, 3, 0);
    bar.AddTool(103, 1, 2, 3, 0);
    bar.SetTip(101, "Short", "Long tip");
    // Cells of 36 in a width of 108 make rows of three, so tool 103 wraps to the second row. The
    // points used below follow from that: (40, 10) is 101, (80, 10) is 102 and (10, 40) is 103.
    EXPECT_EQ(bar.SetRect(RecT{0, 0, 108, 72}, 0), 3);
    bar.SetEnable(102, 0);
    bar.SetEnable(103, -1);
    auto at = [](int x, int y) { return MAKELPARAM(x, y); };
    auto sent = [&] { return view->userData2; };

    // Geometry: a point left of the grid and cells past the last tool hit nothing.
    EXPECT_EQ(bar.Over(-1, 10), -1);
    EXPECT_EQ(bar.Over(40, 10), 101);
    // Tool 103 is hidden by now and is still hit: Over goes by geometry, and the press handling is
    // what ignores hidden tools.
    EXPECT_EQ(bar.Over(10, 40), 103);
    EXPECT_EQ(bar.Over(40, 40), -1);
    EXPECT_EQ(bar.MaxWidth(), 4 * 36);

    // Press, drag off, release: nothing; drag back before release: the command.
    bar.Handler(view, 513, 0, at(10, 10));
    EXPECT_EQ(bar.tools[0]->down, 1);
    // x 50 lies over tool 101, which does not take over the press. Tool 100 goes up but stays
    // remembered, so dragging back puts it down again.
    bar.Handler(view, 512, 0, at(50, 10));
    EXPECT_EQ(bar.tools[0]->down, 0);
    bar.Handler(view, 514, 0, at(50, 10));
    EXPECT_EQ(sent(), 0);
    bar.Handler(view, 513, 0, at(10, 10));
    bar.Handler(view, 512, 0, at(50, 10));
    bar.Handler(view, 512, 0, at(12, 12));
    EXPECT_EQ(bar.tools[0]->down, 1);
    bar.Handler(view, 514, 0, at(12, 12));
    // The low word is the tool's id and the high word is 0 for this button; the 1 comes from
    // RecordToolCommands.
    EXPECT_EQ(sent(), LONG_PTR(MAKEWPARAM(100, 0)) + 1);
    EXPECT_EQ(bar.tools[0]->down, 0);
    // A right click: 1 in the high 16 bits.
    view->userData2 = 0;
    bar.Handler(view, 516, 0, at(40, 10));
    bar.Handler(view, 517, 0, at(40, 10));
    EXPECT_EQ(sent(), LONG_PTR(MAKEWPARAM(101, 1)) + 1);
    // Disabled and hidden tools cannot be pressed; losing the capture ends a press.
    view->userData2 = 0;
    bar.Handler(view, 513, 0, at(80, 10));
    bar.Handler(view, 514, 0, at(80, 10));
    bar.Handler(view, 513, 0, at(10, 40));
    bar.Handler(view, 514, 0, at(10, 40));
    EXPECT_EQ(sent(), 0);
    bar.Handler(view, 513, 0, at(10, 10));
    // Ends the press without a command, so the release that follows, though over the same tool,
    // sends nothing.
    bar.Handler(view, 533, 0, 0);
    bar.Handler(view, 514, 0, at(10, 10));
    EXPECT_EQ(sent(), 0);
    EXPECT_EQ(bar.tools[0]->down, 0);

    // Tips: the long one while Shift or Ctrl is held.
    RString tip;
    EXPECT_EQ(bar.Handler(view, 3851, reinterpret_cast<WPARAM>(&tip), at(40, 10)), 1);
    EXPECT_STREQ(tip, "Short");
    windows.keysDown = {16};
    bar.Handler(view, 3851, reinterpret_cast<WPARAM>(&tip), at(40, 10));
    EXPECT_STREQ(tip, "Long tip");
    // x 150 is past the 108-wide grid: the result is 0 and the string is emptied, so the previous
    // long tip does not linger.
    EXPECT_EQ(bar.Handler(view, 3851, reinterpret_cast<WPARAM>(&tip), at(150, 10)), 0);
    EXPECT_STREQ(tip, "");
}

// The toolbar's picture in Pillow: each tool's icons composited over the
// background with straight alpha, mirrored vertically for the flipped case.
const char* kToolbarModel = R"(
import sys
from PIL import Image
folder, flip = sys.argv[1], sys.argv[2] == "1"
W, H = 120, 80
atlas = Image.frombytes("RGBA", (100, 40), open(folder + "/atlas.rgba", "rb").read())
out = Image.new("RGBA", (W, H), (64, 64, 64, 255))
def icon(i):
    c = atlas.crop((32 * i, 0, 32 * i + 32, 32))
    return c.transpose(Image.FLIP_TOP_BOTTOM) if flip else c
# (cell, icons drawn in order)
draws = [(0, [0]), (1, [1]), (2, [2, 0])]
top = 40 if flip else 0
for cell, icons in draws:
    x, y = 36 * cell + 16, top + 16
    for i in icons:
        layer = Image.new("RGBA", (W, H), (0, 0, 0, 0))
        y0 = y - 16 if not flip else y - 16 * -1 - 32
        layer.paste(icon(i), (x - 16, y0))
        out = Image.alpha_composite(out, layer)
open(folder + "/want.rgb", "wb").write(out.convert("RGB").tobytes())
print("ok")
)";

TEST(OGLToolbarDraw, ADrawnToolbarEqualsAPillowComposite) {
    std::string why;
    bool started = false;
    HeadlessGL* gl = HeadlessGL::Get(&why, &started);
    if (!gl) {
        if (started) FAIL() << why;
        GTEST_SKIP() << why;
    }
    if (!corvex::test::PythonHas({"PIL"})) GTEST_SKIP() << "Pillow missing";
    const int W = 120, H = 80;
    ASSERT_TRUE(gl->Use(W, H));
    // A 100 x 40 atlas of 32 x 32 icons: three of them, the rest unused.
    std::vector<uint8_t> rgba(100 * 40 * 4);
    std::uniform_int_distribution<int> byte(0, 255);
    // 0 and 255 cover the two ends, while 128 and 200 need real blending. Colours stay random
    // under alpha 0, so a draw that ignored alpha would show.
    const uint8_t alphas[] = {0, 255, 128, 200};
    for (size_t i = 0; i < rgba.size(); i += 4) {
        for (int k = 0; k < 3; k++) rgba[i + k] = uint8_t(byte(corvex::test::Rng()));
        rgba[i + 3] = alphas[byte(corvex::test::Rng()) % 4];
    }
    std::string rows;  // BGRA, bottom row first
    // The same pixels go out twice, as top-first RGBA for the Pillow script and as bottom-first
    // BGRA for the BMP, so a wrong order in ReadIcons shows in the comparison.
    for (int y = 39; y >= 0; y--)
        for (int x = 0; x < 100; x++) {
            const uint8_t* p = &rgba[(size_t(y) * 100 + x) * 4];
            rows += char(p[2]);
            rows += char(p[1]);
            rows += char(p[0]);
            rows += char(p[3]);
        }
    const std::string file = Bmp(100, 40, 32, rows);
    corvex::test::TempDir dir;
    corvex::test::WriteFile(dir.file("atlas.rgba"), std::string(rgba.begin(), rgba.end()));
    corvex::test::WriteFile(dir.file("atlas.bmp"), file);
    OGLIconSet icons;
    ASSERT_EQ(icons.ReadIcons(dir.file("atlas.bmp").c_str(), 32, 32), 1);
    ASSERT_EQ(icons.count, 3);
    ASSERT_NE(icons.texture, 0u);

    // Upright icons cover image rows 0 to 31; in the flipped case the script puts them on rows 40
    // to 71, each mirrored top to bottom.
    for (int flip : {0, 1}) {
        SCOPED_TRACE(flip ? "flipped" : "upright");
        OGLToolbar bar(nullptr, &icons, IPoint(36, 36), IPoint(16, 16));
        bar.AddTool(1, -1, -1, -1, 0);
        bar.AddTool(2, 1, -1, -1, 0);
        bar.Set(2, 1);
        bar.AddTool(3, -1, -1, -1, 2);
        // Option icon 0 is drawn over tool 3's own icon 2, so the order of the two matters
        // wherever icon 0 is not fully transparent.
        bar.AddOption(3, 0);
        bar.SetRect(RecT{0, 0, 108, 40}, flip);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // Bottom H and top 0 put y = 0 at the top with one unit per pixel, so the coordinates
        // match the script's.
        glOrtho(0, W, H, 0, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(64 / 255.0f, 64 / 255.0f, 64 / 255.0f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        bar.Draw();
        glMatrixMode(GL_MODELVIEW);
        const std::vector<uint32_t> got = gl->Read();
        // The "ok" shows that the script ran to its end and rewrote want.rgb; otherwise the second
        // pass could be compared with the first pass's file.
        ASSERT_EQ(corvex::test::RunPython(kToolbarModel, {dir.path(), flip ? "1" : "0"}), "ok\n");
        const std::string want = corvex::test::ReadFile(dir.file("want.rgb"));
        ASSERT_EQ(want.size(), size_t(W) * H * 3);
        int worst = 0, far = 0;
        for (int i = 0; i < W * H; i++) {
            const uint32_t g = got[i];
            // The cast keeps bytes above 127 from turning negative where char is signed. Red sits
            // in bits 16 to 23 of a read pixel.
            const int d[3] = {int((g >> 16) & 255) - uint8_t(want[3 * i]),
                              int((g >> 8) & 255) - uint8_t(want[3 * i + 1]),
                              int(g & 255) - uint8_t(want[3 * i + 2])};
            for (int k : d) {
                worst = std::max(worst, std::abs(k));
                far += std::abs(k) > 1;
            }
        }
        // One step of 8-bit rounding between the two blends at most.
        EXPECT_LE(worst, 1);
        EXPECT_EQ(far, 0);
    }
}

}  // namespace
