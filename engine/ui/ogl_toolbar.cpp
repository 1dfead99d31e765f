/*
 * Loads a bitmap of icons into one OpenGL texture, cuts it into equal cells, and draws and
 * operates a grid of tools with them. A toolbar's Draw places its icons between StartIcons and
 * DoneIcons, which set up and undo the texture state. SetRect supplies the origin, direction and
 * column count that both drawing and hit testing use. Handler follows a press from button down to
 * release and then sends the tool's id to the window as a command.
 */
#include "engine/ui/ogl_toolbar.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/platform/loggia.h"
#include "engine/platform/rect.h"
#include "engine/platform/window.h"
#include "engine/platform/window_misc.h"
#include "engine/ui/alpha_bitmap.h"
#include "engine/ui/icon_atlas.h"

namespace {

constexpr UINT kMouseMove = 512, kLDown = 513, kLUp = 514, kRDown = 516, kRUp = 517, kCaptureLost = 533,
               kTipRequest = 3851;
constexpr int kKeyShift = 16, kKeyControl = 17;
// A whole icon file is refused past this.
constexpr long kMostFile = 1L << 30;

// Sign-extends the low 16 bits, so 0xFFFF reads as -1. Coordinates go negative when a captured
// mouse moves left of or above the window.
int PointX(LPARAM p) { return static_cast<int16_t>(p & 0xFFFF); }
int PointY(LPARAM p) { return static_cast<int16_t>((p >> 16) & 0xFFFF); }

// Rounds down rather than toward zero: -5 over 32 gives -1, so a point just left of the bar does
// not land in column 0.
int FloorDiv(int a, int b) { return static_cast<int>(std::floor(static_cast<double>(a) / b)); }

}  // namespace

// Exchanges the first and third byte of each four-byte pixel, which turns the file's BGRA order
// into RGBA.
void swapRB32(uint8_t* p, int count) {
    for (int i = 0; i < count; i++, p += 4) {
        const uint8_t t = p[0];
        p[0] = p[2];
        p[2] = t;
    }
}

uint8_t* IconAtlasPixels(const uint8_t* data, size_t size, int& width, int& height) {
    BmpRows l;
    if (!BMFH_layout(data, size, l)) return nullptr;
    if (l.bits != 32) {
        if (loggia) loggia->ReportError("Icon file depth is not 32 bits.\n");
        return nullptr;
    }
    const size_t row = size_t(l.width) * 4;
    auto* out = static_cast<uint8_t*>(std::malloc(row * l.height));
    if (!out) return nullptr;
    // Top row first whatever the file's order.
    for (uint32_t y = 0; y < l.height; y++) {
        // In a bottom-up file of 3 rows, output row 0 comes from file row 2.
        const uint32_t fileRow = l.topDown ? y : l.height - 1 - y;
        std::memcpy(out + row * y, data + l.offset + l.row * fileRow, row);
    }
    swapRB32(out, static_cast<int>(size_t(l.width) * l.height));
    // The size is written only on success. A refused file leaves the caller's values alone.
    width = static_cast<int>(l.width);
    height = static_cast<int>(l.height);
    return out;
}

int BuildIconTable(int atlasW, int atlasH, int iconW, int iconH, OGLIcon*& icons, int& count, int& capacity) {
    if (iconW < 1 || iconH < 1 || atlasW < 1 || atlasH < 1) return 0;
    const int columns = atlasW / iconW, rows = atlasH / iconH;
    // Cells larger than the atlas give n = 0, which leaves an empty table and still returns 1.
    const int n = columns * rows;
    if (n > capacity) {
        // The result goes to a separate pointer, because a failed realloc keeps the old block and
        // the table must stay usable.
        auto* grown = static_cast<OGLIcon*>(std::realloc(icons, sizeof(OGLIcon) * size_t(n)));
        if (!grown) return 0;
        icons = grown;
        capacity = n;
    }
    for (int i = 0; i < n; i++) {
        OGLIcon& c = icons[i];
        // Cells are numbered row by row: with 4 columns, icon 6 lies in column 2 of row 1.
        c.left = static_cast<float>(iconW * (i % columns));
        c.top = static_cast<float>(iconH * (i / columns));
        c.width = static_cast<float>(iconW);
        c.height = static_cast<float>(iconH);
        // Texture coordinates are fractions of the atlas. In a width of 256, a 32-pixel cell in
        // column 2 gets u = 0.25 and du = 0.125.
        c.u = c.left / atlasW;
        c.v = c.top / atlasH;
        c.du = static_cast<float>(iconW) / atlasW;
        c.dv = static_cast<float>(iconH) / atlasH;
        // The anchor is the cell's centre, the point AnotherIcon puts at the requested position.
        c.anchorX = iconW * 0.5f;
        c.anchorY = iconH * 0.5f;
    }
    count = n;
    return 1;
}

// ---- OGLIconSet ----

OGLIconSet::~OGLIconSet() {
    // Deleting a texture needs a current GL context, so the set has to be destroyed while one
    // exists.
    if (texture) {
        const GLuint t = texture;
        glDeleteTextures(1, &t);
    }
    std::free(icons);
}

int OGLIconSet::ReadIcons(const char* path, int iconW, int iconH) {
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return 0;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < 0 || size > kMostFile || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return 0;
    }
    // At least one byte is allocated, so an empty file also gets a buffer. The nothrow form gives
    // null instead of throwing when memory runs out.
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[size > 0 ? size : 1]);
    const bool read = data && std::fread(data.get(), 1, size_t(size), f) == size_t(size);
    std::fclose(f);
    if (!read) return 0;
    BuildIconSet(data.get(), size_t(size), iconW, iconH, nullptr, 0, 0);
    return 1;
}

int OGLIconSet::BuildIconSet(const uint8_t* data, size_t size, int iconW, int iconH, const uint8_t* half,
                             size_t halfSize, int smooth) {
    if (iconW < 1 || iconH < 1) return 0;
    int W = 0, H = 0;
    uint8_t* pixels = IconAtlasPixels(data, size, W, H);
    // Nothing has been changed up to here, so unusable data leaves the earlier texture and table
    // in place.
    if (!pixels) return 0;
    // The half level must be exactly half the atlas, or it is left out.
    int hw = 0, hh = 0;
    uint8_t* halfPixels = half ? IconAtlasPixels(half, halfSize, hw, hh) : nullptr;
    if (halfPixels && (hw != W / 2 || hh != H / 2 || hw < 1 || hh < 1)) {
        if (loggia) loggia->ReportError("Icon file's half-size level does not match the atlas.\n");
        std::free(halfPixels);
        halfPixels = nullptr;
    }
    // A rebuild reuses the texture name, and only the first build generates one.
    GLuint t = texture;
    if (!t) glGenTextures(1, &t);
    texture = t;
    glBindTexture(GL_TEXTURE_2D, t);
    // Rows of four-byte pixels are multiples of 4, so this alignment matches the packed rows from
    // IconAtlasPixels.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    if (halfPixels) {
        glTexImage2D(GL_TEXTURE_2D, 1, GL_RGBA, hw, hh, 0, GL_RGBA, GL_UNSIGNED_BYTE, halfPixels);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
        // Without this cap GL would expect further levels down to 1 x 1 and treat the two-level
        // texture as incomplete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 1);
    } else {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, smooth ? GL_LINEAR : GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    glBindTexture(GL_TEXTURE_2D, 0);
    // glTexImage2D has copied the pixels by the time it returns, so both buffers can go.
    std::free(pixels);
    std::free(halfPixels);
    atlasW = W;
    atlasH = H;
    BuildIconTable(W, H, iconW, iconH, icons, count, capacity);
    return 1;
}

// Must be paired with DoneIcons. That call pops the current matrix stack, so nothing in between
// may change the matrix mode, which is still GL_TEXTURE after both calls.
void OGLIconSet::StartIcons() {
    glBindTexture(GL_TEXTURE_2D, texture);
    glMatrixMode(GL_TEXTURE);
    glPushMatrix();
    glLoadIdentity();
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Replace mode takes the colour from the texture alone, so the current GL colour does not tint
    // the icons.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
}

// Call between StartIcons and DoneIcons. An icon outside the table draws nothing.
void OGLIconSet::AnotherIcon(const PoinT& at, int icon, double sx, double sy) {
    if (icon < 0 || icon >= count) return;
    const OGLIcon& c = icons[icon];
    // A negative sy turns the icon over: with at.y = 100, a height of 32 and sy = -1, its top edge
    // lies at 116 and its bottom edge at 84, upright where y grows upward.
    const double x0 = at.x - c.anchorX * sx, y0 = at.y - c.anchorY * sy;
    const double x1 = x0 + c.width * sx, y1 = y0 + c.height * sy;
    glBegin(GL_QUADS);
    glTexCoord2f(c.u, c.v);
    glVertex2d(x0, y0);
    glTexCoord2f(c.u + c.du, c.v);
    glVertex2d(x1, y0);
    glTexCoord2f(c.u + c.du, c.v + c.dv);
    glVertex2d(x1, y1);
    glTexCoord2f(c.u, c.v + c.dv);
    glVertex2d(x0, y1);
    glEnd();
}

void OGLIconSet::DoneIcons() {
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    glPopMatrix();
    glBindTexture(GL_TEXTURE_2D, 0);
}

// For one icon on its own. A series is cheaper with a single StartIcons and DoneIcons around all
// of it.
void OGLIconSet::SingleIcon(const PoinT& at, int icon, double sx, double sy) {
    StartIcons();
    AnotherIcon(at, icon, sx, sy);
    DoneIcons();
}

// ---- OGLTool ----

OGLTool::OGLTool(int toolId, int setIcon_, int pressedIcon_, int disabledIcon_, int normalIcon_)
    : pressedIcon(pressedIcon_),
      setIcon(setIcon_),
      normalIcon(normalIcon_),
      disabledIcon(disabledIcon_),
      id(toolId) {}

OGLTool::~OGLTool() { options.Free(); }

// ---- OGLToolbar ----

OGLToolbar::OGLToolbar(HWND w, OGLIconSet* icons, IPoint cell, IPoint iconOffset)
    : window(w), iconSet(icons), cellW(cell.x), cellH(cell.y), offsetX(iconOffset.x), offsetY(iconOffset.y) {}

OGLToolbar::~OGLToolbar() {
    Clear();
    tools.Free();
}

// The bar owns its tools and deletes them here. A press in progress is not reset, so Handler looks
// its tool up again by index and compares the id.
void OGLToolbar::Clear() {
    for (OGLTool* t : tools) delete t;
    tools.ZeroCount();
}

int OGLToolbar::AddTool(int id, int setIcon, int pressedIcon, int disabledIcon, int normalIcon) {
    return tools.Append(new OGLTool(id, setIcon, pressedIcon, disabledIcon, normalIcon));
}

// Returns the first match, so a second tool with the same id cannot be reached by id.
int OGLToolbar::FindID(int id) const {
    for (int i = 0; i < tools.Count(); i++)
        if (tools[i]->id == id) return i;
    return -1;
}

OGLTool* OGLToolbar::ById(int id) const {
    const int i = FindID(id);
    return i < 0 ? nullptr : tools[i];
}

void OGLToolbar::AddOption(int id, int icon) {
    if (OGLTool* t = ById(id)) t->options.Append(icon);
}
// An unknown id reads as 0 here and in the other getters, and the setters ignore it.
int OGLToolbar::IsEnabled(int id) const {
    const OGLTool* t = ById(id);
    return t ? t->enabled : 0;
}
void OGLToolbar::SetEnable(int id, int value) {
    if (OGLTool* t = ById(id)) t->enabled = value;
}
int OGLToolbar::IsSet(int id) const {
    const OGLTool* t = ById(id);
    return t ? t->set : 0;
}
void OGLToolbar::Set(int id, int value) {
    if (OGLTool* t = ById(id)) t->set = value;
}
int OGLToolbar::Option(int id) const {
    const OGLTool* t = ById(id);
    return t ? t->option : 0;
}
void OGLToolbar::SetOption(int id, int value) {
    if (OGLTool* t = ById(id)) t->option = value;
}
void OGLToolbar::SetTip(int id, const char* tip, const char* longTip) {
    OGLTool* t = ById(id);
    if (!t) return;
    t->tip = tip ? tip : "";
    t->longTip = longTip ? longTip : "";
}

// Lays the grid over r and returns the columns. Only whole cells count: a width of 100 with cells
// of 24 gives 4. With flip, the origin is r.bottom and icons are drawn with a negative y scale.
int OGLToolbar::SetRect(const RecT& r, int flip) {
    left = r.left;
    top = flip ? r.bottom : r.top;
    xScale = 1;
    yScale = flip ? -1 : 1;
    columns = cellW > 0 ? r.Width() / cellW : 0;
    rows = cellH > 0 ? std::abs(r.Height()) / cellH : 0;
    return columns;
}

// With 4 columns of 24 x 24 cells, tool 5 sits at left + 24, top + 24. Without columns the tools
// form a single one.
void OGLToolbar::Posn(int i, IPoint& corner) const {
    const int c = columns > 0 ? columns : 1;
    corner = IPoint(left + (i % c) * cellW, top + (i / c) * cellH);
}

// The inverse of Posn. The cell may lie past the last tool, so callers also compare the result
// with the tool count.
int OGLToolbar::Index(const IPoint& p) const {
    if (cellW <= 0 || cellH <= 0) return -1;
    const int column = FloorDiv(p.x - left, cellW), row = FloorDiv(p.y - top, cellH);
    if (row < 0 || row >= rows || column < 0 || column >= columns) return -1;
    return column + row * columns;
}

int OGLToolbar::Over(int x, int y) const {
    const int i = Index(IPoint(x, y));
    return i >= 0 && i < tools.Count() ? tools[i]->id : -1;
}

int OGLToolbar::MaxWidth() const { return cellW * tools.Count(); }

void OGLToolbar::Draw() {
    if (!iconSet) return;
    iconSet->StartIcons();
    for (int i = 0; i < tools.Count(); i++) {
        const OGLTool& t = *tools[i];
        // A negative state hides the tool but keeps its cell, so the tools after it do not move.
        if (t.enabled < 0) continue;
        IPoint corner;
        Posn(i, corner);
        const PoinT at(corner.x + offsetX, corner.y + offsetY);
        int base;
        // Disabled wins over pressed, and pressed over set or normal. A negative icon number means
        // there is none, and the choice falls through to the next case.
        if (t.enabled == 0 && t.disabledIcon >= 0)
            base = t.disabledIcon;
        else if (t.down && t.pressedIcon >= 0)
            base = t.pressedIcon;
        else
            base = t.set ? t.setIcon : t.normalIcon;
        if (base >= 0) iconSet->AnotherIcon(at, base, xScale, yScale);
        if (t.options.Count() > 0 && t.option >= 0 && t.option < t.options.Count() &&
            t.options[t.option] >= 0) {
            // A disabled tool with a single option and its own disabled icon shows that icon
            // alone. Otherwise the option's icon is drawn over the base.
            const bool hide = t.enabled == 0 && t.options.Count() == 1 && t.disabledIcon >= 0;
            if (!hide) iconSet->AnotherIcon(at, t.options[t.option], xScale, yScale);
        }
    }
    iconSet->DoneIcons();
}

void OGLToolbar::Redraw() {
    if (window) RedrawWindow(window, nullptr, nullptr, 385);
}

LRESULT OGLToolbar::Handler(HWND, UINT message, WPARAM p1, LPARAM p2) {
    const int x = PointX(p2), y = PointY(p2);
    // Looked up anew for each message, because the tools may have been cleared or rebuilt since
    // the press began.
    OGLTool* pressed =
        pressedButton && pressedIndex >= 0 && pressedIndex < tools.Count() ? tools[pressedIndex] : nullptr;
    switch (message) {
        case kMouseMove:
            if (pressed) {
                // The tool pops up when the pointer leaves its cell and goes down again on return.
                // Only a change causes a redraw.
                const int over = Index(IPoint(x, y)) == pressedIndex && pressed->id == pressedId ? 1 : 0;
                if (over != pressed->down) {
                    pressed->down = over;
                    Redraw();
                }
            }
            return 0;
        case kLDown:
        case kRDown: {
            const int i = Index(IPoint(x, y));
            // Disabled and hidden tools, with states 0 and below, do not take a press.
            if (i < 0 || i >= tools.Count() || tools[i]->enabled < 1) return 0;
            pressedIndex = i;
            // The id is kept beside the index so that, if the bar is rebuilt during the press, a
            // different tool in the same cell does not fire.
            pressedId = tools[i]->id;
            pressedButton = message == kLDown ? 1 : 2;
            tools[i]->down = 1;
            // With the mouse captured, the release arrives even when it happens outside the
            // window.
            SetCapture(window);
            Redraw();
            return 0;
        }
        case kLUp:
        case kRUp: {
            if (!pressedButton) return 0;
            const int button = pressedButton;
            // Cleared before ReleaseCapture, whose capture-lost message would otherwise be taken
            // for an interrupted press.
            pressedButton = 0;
            const int i = Index(IPoint(x, y));
            if (pressed) pressed->down = 0;
            // The command fires only when the release is over the pressed tool. Its high word is 0
            // for the left button and 1 for the right.
            if (pressed && i == pressedIndex && pressed->id == pressedId)
                SendMessage(window, WM_COMMAND, MAKEWPARAM(pressedId, button - 1), 0);
            else
                Redraw();
            ReleaseCapture();
            return 0;
        }
        case kCaptureLost:
            // Losing the capture in the middle of a press cancels it without a command.
            if (pressedButton) {
                pressedButton = 0;
                if (pressed) pressed->down = 0;
                Redraw();
            }
            return 0;
        case kTipRequest: {
            // The sender passes the string to fill in p1, and the result is 1 only if it ends up
            // with text.
            auto* out = reinterpret_cast<RString*>(p1);
            if (!out) return 0;
            const int i = Index(IPoint(x, y));
            const OGLTool* t = i >= 0 && i < tools.Count() ? tools[i] : nullptr;
            // Holding Shift or Control asks for the long tip. A tool without one still shows its
            // short tip.
            const bool modifier = (GetKeyState(kKeyShift) & 0x8000) || (GetKeyState(kKeyControl) & 0x8000);
            if (!t)
                *out = "";
            else
                *out = modifier && t->longTip.Len() > 0 ? t->longTip : t->tip;
            return out->Len() > 0 ? 1 : 0;
        }
        default:
            return 0;
    }
}
