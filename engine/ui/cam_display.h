#pragma once
// The camera view's display conversions: gamma and exposure through lookup
// tables (8-bit bitmaps, and 16-bit and float images made into 24-bit
// bitmaps), channel isolation, and the mouse modes that drag gamma, exposure
// and the roto overlay's opacity. Rows are converted on the engine's pool,
// each slice writing only its own rows, so the result does not depend on the
// thread count.
//
// Every path shows a channel value v (0..1 for 8- and 16-bit data) as
// min(255, round(255 x 2^(exposure / 2) x v^(1 / gamma))), black kept black.

#include <cstdint>

#include "engine/images/easy_dib.h"
#include "engine/platform/window_types.h"

class CamView;
class ImgBuffer;

// Bytes per bitmap row: 4 per pixel from 30 bits on, else 3 padded to 4 bytes.
int DisplayRowStride(int width, int bitCount);
// The 8-bit table of GammaCorrect (entry 0 is 0).
void GammaTable8(double gamma, double exposure, uint8_t table[256]);
// The 16-bit and float tables (65536 entries); the float one also gives its
// index scale (table index per unit of channel value).
void GammaTable16(double gamma, double exposure, uint8_t* table);
void GammaTableFlt(double gamma, double exposure, uint8_t* table, float* indexScale);

// A 24- or 32-bit bitmap through the 8-bit table; source and destination may
// be one buffer. Alpha bytes are copied.
void GammaCorrect(BITMAPINFOHEADER header, const uint8_t* src, uint8_t* dst, double gamma, double exposure);
// A 24-bit display bitmap of a 16-bit or float image into *bits (reallocated
// to the needed size; the header rewritten). 0 when the image is empty or the
// memory cannot be had (bits and the header then untouched).
int GammaCorrect16(ImgBuffer* image, BITMAPINFOHEADER& header, uint8_t** bits, double gamma, double exposure);
int GammaCorrectFlt(ImgBuffer* image, BITMAPINFOHEADER& header, uint8_t** bits, double gamma,
                    double exposure);
// Channel 0 copies; 2 shows byte 2 of 24-bit (red) and byte 0 of 32-bit
// pixels, 4 byte 0 and byte 2, any other code byte 1, in all three colours.
void ChannelSelect(BITMAPINFOHEADER header, const uint8_t* src, uint8_t* dst, int channel);

// The camera view's mouse modes.
class CamMode {
public:
    virtual const char* ClassName() const = 0;
    virtual int Unnamed1() { return 0; }
    virtual int LDown(CamView* view, int x, int y, WPARAM keys) = 0;
    virtual int Unnamed3() { return 1; }
    virtual int LMove(CamView* view, int x, int y, WPARAM keys) = 0;
    virtual void LCancel(CamView* view) = 0;
    virtual int Unnamed6() { return 0; }
    virtual ~CamMode() = default;
};

// Right or up raises the value by 0.002 a pixel (Shift x5, Ctrl x0.1).
class CamValueMode : public CamMode {
public:
    int LDown(CamView* view, int x, int y, WPARAM keys) override;
    int LMove(CamView* view, int x, int y, WPARAM keys) override;
    void LCancel(CamView* view) override;

    int32_t startX = 0, startY = 0;
    double startValue = 0;

protected:
    virtual double& Value(CamView* view) const = 0;
    virtual double Low() const = 0;
    virtual double High() const = 0;
};

class CamGammaCMode : public CamValueMode {
public:
    const char* ClassName() const override { return "CamGammaCMode"; }

protected:
    double& Value(CamView* view) const override;
    double Low() const override { return 0.01; }
    double High() const override { return 10; }
};

class CamExposeCMode : public CamValueMode {
public:
    const char* ClassName() const override { return "CamExposeCMode"; }

protected:
    double& Value(CamView* view) const override;
    double Low() const override { return -10; }
    double High() const override { return 10; }
};

class CamRotoAlphaCMode : public CamValueMode {
public:
    const char* ClassName() const override { return "CamRotoAlphaCMode"; }
    int LDown(CamView* view, int x, int y, WPARAM keys) override;

protected:
    double& Value(CamView* view) const override;
    double Low() const override { return 0; }
    double High() const override { return 1; }
};
