#pragma once
// DNG sequences: a folder of stills, one a frame, whose names differ only in
// a frame number of at least four digits, opened from any one of its files.

#include <cstdint>
#include <map>
#include <string>

#include "engine/images/reader.h"

// Index of the first digit of the last run of at least four decimal digits
// in name; -1 when there is none.
int DNGSeqColumn(const RString& name);
// Replaces the digits from column on (up to the first non-digit) by '#';
// the number replaced.
int DNGSeqPattern(int column, RString& name);
// 1 when name has pattern's length and matches it, '#' standing for a digit.
int DNGSeqPatternMatch(const RString& pattern, const RString& name);
// The value of the digits from column on; 0 for a negative column.
int DNGSeqFrameNumber(int column, const RString& name);

class DNGReader : public Reader {
public:
    // Lists the sequence of name's folder and reads its first frame for the size.
    int Open(RString& name) override;
    int Wid() override { return width; }
    int Hei() override { return height; }
    double Rate() override { return rate; }
    double Aspect() override { return aspect; }
    int Len() override { return length; }
    int Type() override { return 'n'; }
    int Threadable() override { return 1; }
    ImgBuffer* GetImage(int frame, ReaderControl& control) override;
    char* ImageName(int frame) override;
    int SuggStart() override { return firstNumber; }

    int32_t width = 0;
    int32_t height = 0;
    double rate = 0;  // a sequence carries no rate: the caller's default applies
    double aspect = 0;
    int32_t length = 0;
    int32_t numberColumn = 0;
    int32_t numberDigits = 0;
    RString pattern;
    int32_t firstNumber = 0;
    // Full path of each frame by index (frame number - firstNumber). Kept
    // sparse: the numbers come from a folder listing and may leave huge gaps.
    std::map<int32_t, std::string> files;

private:
    // An empty frame of the sequence's size; null while it has none.
    ImgBuffer* Blank();
};

DNGReader* NewDNGReader();
