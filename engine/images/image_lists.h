#pragma once
// Image lists (".ifl": one image file name per line) and numbered sequences
// opened on any of their files, read frame by frame as still images.

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/images/reader.h"

class CvxI;

class IFLReader : public Reader {
public:
    // Opens a list, or the sequence from name up to the first missing number.
    // With "Write .IFL files" on, a sequence is given a list file and name
    // becomes that list's path, unless the sequence stops at a hole.
    int Open(RString& name) override;
    int Wid() override { return width; }
    int Hei() override { return height; }
    double Rate() override { return rate; }
    double Aspect() override { return aspect; }
    int Len() override { return length; }
    int Type() override { return 'i'; }
    int Threadable() override { return 1; }
    // Asks before rewriting a list whose images were found beside it, or
    // offers a new place for a list that could not be written.
    int Repair(HWND window, RString& name) override;
    ImgBuffer* GetImage(int frame, ReaderControl& control) override;
    char* ImageName(int frame) override;
    int SuggStart() override { return suggStart; }

    // Appends the names of a list file and takes its directive; 0 when it
    // cannot be opened.
    int Read(const char* path);
    // 0 when the file cannot be created or written.
    int Write(const char* path);
    void CheckSize(int index);
    void CheckSizes();
    // The list editor's: an attached shot takes the list's length; the
    // dialog's list box shows the names; the list is written to listPath
    // and shown again.
    void UpdateShotLength();
    void ReloadFileList(HWND dialog);
    void UpdateIFL(HWND dialog);

    std::atomic<int32_t> padMode{0};  // 0 none, 1 pad, 2 double pad, 3 resize
    int32_t width = 0;
    int32_t height = 0;
    double rate = 0;
    double aspect = 0;
    int32_t length = 0;
    RString saveName;
    int32_t repairState = 0;  // 1 images found beside the list, 2 list not written
    // Set by opening a sequence that stops at a missing number while later
    // numbers exist; Repair shows it once.
    RString gapNote;
    std::vector<RString> names;
    int32_t suggStart = 0;
    RString listPath;
    CvxI* scene = nullptr;
    int32_t shot = -1;
    std::vector<std::pair<int32_t, int32_t>> sizes;
    bool edited = false;  // the editor rewrote the list file
};

IFLReader* NewIFLReader();
