#pragma once
// Putting images under shots: the file filters of the shot dialogs, the two
// small text parsers of frame numbers and timecodes, and the record that
// describes a shot's frames before and after its images change, so that the
// tracking can be kept in step by frame numbers or by timecodes. The
// operations themselves are CvxI members (OpenShot, EditShot,
// TryToMatchFrames, OpenRightShot, AddAlphaChannel, OpenSomething,
// GetChgShotMode) in shot_open.cpp and shot_match.cpp.

#include <cstdint>

#include "engine/platform/rstring.h"
#include "engine/platform/window_types.h"
#include "engine/scene/handles.h"

class CvxI;

// Double-zero-terminated description and pattern pairs.
extern const char kShotFileFilter[];
extern const char kSceneOrImageFilter[];
extern const char kAlphaFileFilter[];
// Their sizes in bytes, both final zeros included.
extern const int kShotFileFilterSize, kSceneOrImageFilterSize, kAlphaFileFilterSize;

// Caption of every message box of shot opening.
constexpr const char* kShotOpenCaption = "Corvex";
extern const char* const kIndexingMessage;

// Templates and controls of the change-images question.
constexpr int kChgShotTemplate = 202;
constexpr int kChgShotSavedOutput = 1897, kChgShotRendered = 1898, kChgShotOther = 1899;

// An optional "-" and decimal digits up to the first non-digit; 0 for text
// without leading digits (no blanks or "+" are skipped).
long atoLL(const char* text);

// The frame number of a timecode "H?M?S?F" (four numbers, three one-character
// separators) at an integer rate; drop-frame counting when the separators are
// not all the same; negative when the text starts with "-". -1 for text that is not a timecode, for a rate
// below 1 and for a frame number beyond the int range.
int ConvertTCtoFNO(const char* text, int rate);

// A shot's frames as shot changes compare them.
struct ChgMatchFrameInfo {
    int32_t hasImageName = 0;
    int32_t biasFrame = 0;
    int32_t startFrame = 0, endFrame = 0;
    int32_t length = 0;
    double rate = 0;
    RString timecode;  // of frame 0's image; empty when missing or not a timecode
    int32_t timecodeFrame = 0;

    void Build(CvxI* engine, ShInt shot);
};

// The change-images question's procedure (parameter: ChgShotParams*).
struct ChgShotParams {
    CvxI* engine = nullptr;
    HWND tipWindow = nullptr;
};
INT_PTR ChgShotImgDlgProc(HWND dialog, UINT message, WPARAM p1, LPARAM p2);
