#pragma once
// The point-cloud reader behind CvxI::ReadLidar: text lines of x y z,
// optionally an intensity and an RGB colour, read into a vertex list (and a
// colour list) with optional decimation and recentring. The whole file is
// read before any mesh is touched; a short read or a non-finite number that
// the import keeps refuses the file.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/platform/geometry_kernels.h"
#include "engine/platform/window_types.h"

class CvxI;

class AdvLidarReader {
public:
    static constexpr int kBufferSize = 131072;
    static constexpr int kLineRoom = 1020;
    static constexpr int kCycle = 2039;

    explicit AdvLidarReader(CvxI* app);
    ~AdvLidarReader();
    AdvLidarReader(const AdvLidarReader&) = delete;
    AdvLidarReader& operator=(const AdvLidarReader&) = delete;

    int Open(const char* path);
    double AvgLineLength(int sample);
    double EstimPoints();
    void BuildDecimation();
    int Read();
    int DoAnyOffset();
    void Thread();
    void Close();

    // What the dialog sets (or a caller without one).
    double target = 0;
    int recenter = 0, axisMode = 0, colorMode = 1;
    int pattern = 0;  // decimation style: 0 random, 1 pattern

    // Results.
    int64_t length = 0;
    std::atomic<int64_t> bytesRead{0};
    int hasColor = 0;
    double colorScale = 1;
    // A sampled colour value past 1: the file's colours are 0..255.
    bool colorAboveOne = false;
    double estimate = 0, rate = 0;
    int capacity = 0;
    int64_t pointLines = 0;  // lines with three numbers, kept or decimated
    bool masked = false;
    uint8_t mask[256] = {};
    int readResult = 0, readError = 0, badNumber = 0, tooMany = 0, outOfMemory = 0;
    // The whole file was read and nothing refused it.
    bool Complete() const { return readResult == 1 && !readError && !badNumber && !tooMany && !outOfMemory; }
    Vector offset{0, 0, 0};
    BBox box;
    std::vector<Vector> points;
    std::vector<int> colors;
    std::string path;

    // Shared with the dialog while the worker runs.
    std::atomic<HWND> dialog{nullptr};
    std::atomic<int> workerRunning{0};
    HCURSOR cursor = nullptr;  // restored when the dialog goes
    bool started = false;      // OK starts one read only
    CvxI* app;

private:
    int Seek(int64_t at);
    int FillBuffer();
    int GetChar();
    // Colour detection on one line of k characters (commas not yet blanks).
    void SampleColours(char* line, int k);

    FILE* f_ = nullptr;
    bool colourLineSeen_ = false;  // a sample reached a whole line
    std::vector<char> buffer_;
    int pos_ = 0, fill_ = 0;
    int64_t filePos_ = 0;
};

INT_PTR AdvLidarDlgProc(HWND w, UINT message, WPARAM p1, LPARAM p2);
