#pragma once
// A shot's matte kept as a separate sequence of image files beside the colour
// footage: how to name each frame's alpha file, whether any exist, and
// merging one into a frame as its alpha plane.

#include "engine/platform/rstring.h"

class ImgBuffer;

class SeparateAlpha {
public:
    // kind: 1 image list or sequence, 2 DNG sequence, 3 movie. alphaName,
    // when not empty, names one alpha file explicitly; else the
    // "Separate-alpha suffix" preference derives the names. 1 when found.
    int InitSeparateAlpha(const RString& imageName, int kind, const RString& alphaName);
    // The alpha file of a frame (imageName: that frame's colour file, or the
    // movie); 1 when it exists. A frame without its own alpha file gets none.
    int CheckSeparateAlpha(int frame, const RString& imageName, RString& alphaName);
    // Merges the alpha file into image (same size only); 1 when merged.
    int AddAlphaToImage(const char* alphaFile, ImgBuffer* image);

    // out = text without its trailing digits; returns out's length.
    static int TrimDigits(const RString& text, RString& out);
    // Position of the last run of at least 4 digits in name, its length in
    // *length; -1 when none.
    static int DNGSeqColumn(const char* name, int* length);

    int InitSeparateIFLAlpha(const RString& imageName, const RString& alphaName);
    int InitSeparateDNGAlpha(const RString& imageName, const RString& alphaName);
    int InitSeparateMOVAlpha(const RString& imageName, const RString& alphaName);
    int CheckSeparateIFLAlpha(const RString& imageName, RString& out);
    int CheckSeparateDNGAlpha(const RString& imageName, RString& out);
    int CheckSeparateMOVAlpha(int frame, RString& out);
    // Whether prefix + number (zero-padded to digits) + suffix exists.
    int LookFor(int digits, int number);
    void SetTemplateIFL(RString& out);
    void SetTemplateMOV(RString& out);
    void SetTemplateDNG(RString& out);
    // Searches the folder for files of the kind's template; sets maxNumber
    // and maxNumberText from them. 0 when none match.
    int AnyExists(int kind);

    int kind = 0;
    int named = 0;
    RString prefix;
    RString suffix;
    int imgColumn = -1;
    int imgDigits = -1;
    int numStart = -1;
    int numDigits = -1;
    int maxNumber = 0;
    RString maxNumberText;
};
