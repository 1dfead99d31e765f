#pragma once
// Butt: the engine panels' tool button, a window that shows an image cut from
// shared image strips (or a text), can be checkable and indeterminate, and can
// hold options, when pressing it opens a flyout listing them. BunchaBtn: the
// image strips shared by a set of buttons.

#include <cstdint>

#include "engine/platform/rstring.h"
#include "engine/platform/tab.h"
#include "engine/platform/window_types.h"

class AlphaBitmap;
class TipFinder;

// An option is an image index or an owned copy of a text; the slot says
// which, so nothing is freed by judging its value.
struct ButtOption {
    int32_t isText;
    int32_t image;
    char* text;
};

class Butt {
public:
    explicit Butt(HWND button);
    ~Butt();
    Butt(const Butt&) = delete;
    Butt& operator=(const Butt&) = delete;

    void Redraw();
    void SetText(const char* text);
    void SetCheck(int v);
    void SetCheckable(int v);
    void SetOption(int v);
    void SetIndeterminate();
    int Indeterminate() const;
    void SetEnable(int enable);
    void SetCheckEnable(int check, int enable);
    void ClearOptions();
    void AddOption(const char* text);
    void AddOption(int image);
    void ChgOption(int i, int image);
    // The option text of slot i; null for an image slot or out of range.
    const char* OptionText(int i) const;
    void SetImage(HIMAGELIST list1, HIMAGELIST list2, int index, int w, int h, HIMAGELIST list3);
    void SetAlphaImage(AlphaBitmap* s1, AlphaBitmap* s4, int index, int w, int h, AlphaBitmap* s5);
    void SetAlphaImage(AlphaBitmap* s1, AlphaBitmap* s2, AlphaBitmap* s3, AlphaBitmap* s4, int index, int w,
                       int h, int optionImage, int e, int f);
    void SetTip(const char* tip, const char* longTip);
    void SetTip(TipFinder* finder);

    void FlyOutNow();
    void ChangeTo(int i);
    void DoKey(int key);
    void DropMouseWheel(int delta);

    HWND window;
    HWND parent;
    HWND flyout = nullptr;
    RString text;
    int32_t highDpi;
    int32_t enabled = 1;
    int32_t option = 0;
    int32_t check = 0;
    uint32_t colour;
    int32_t checkable = 0;
    int32_t optionButton = 0;
    int32_t plain = 1;
    int32_t fourStrip = 0;
    Tab<ButtOption> options;
    HIMAGELIST imageLists[3] = {nullptr, nullptr, nullptr};
    AlphaBitmap* strips[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    int32_t cellWidth = 0, cellHeight = 0;
    int32_t imageIndex = 0;
    int32_t optionImage = -1, further[2] = {-1, -1};
    int32_t highlighted = 0;
    int32_t flyoutScroll = 0;
    int32_t itemWidth = 0, itemHeight = 0;
    int32_t margin;
};

// The Butt attached to the window (id -1) or to its dialog item id.
Butt* GetButt(HWND w, int id);
// The flyouts' shared remainder of wheel units.
extern int butt_wheel_rest;

class BunchaBtn {
public:
    BunchaBtn(AlphaBitmap* s1, AlphaBitmap* s4, AlphaBitmap* s5);
    BunchaBtn(AlphaBitmap* s1, AlphaBitmap* s2, AlphaBitmap* s3, AlphaBitmap* s4, int a, int b, int c);
    ~BunchaBtn();
    BunchaBtn(const BunchaBtn&) = delete;
    BunchaBtn& operator=(const BunchaBtn&) = delete;

    void Set(Butt* button, int index, int option);
    // Double-resolution data (alpha 255) for each of strips 1 to 4 that exists.
    void AddDouble(const uint8_t* d1, size_t n1, const uint8_t* d2, size_t n2, const uint8_t* d3, size_t n3,
                   const uint8_t* d4, size_t n4);

    int32_t cellWidth, cellHeight;
    int32_t optionImage, further[2];
    AlphaBitmap* strips[5];  // owned
};
