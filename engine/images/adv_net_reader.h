#pragma once
// Shot and still readers of camera-raw files (ARRIRAW ".mxf" and ".ari",
// Blackmagic RAW ".braw", RED ".r3d") through the helper of their kind. Each
// kind has one process-wide driver, started on first use with options from
// the preferences.

#include <atomic>
#include <cstdint>

#include "engine/images/reader.h"

class AdvNetDriver;

class AdvNetReader : public Reader {
public:
    AdvNetReader(AdvNetDriver* driver, int kindLetter);
    // Closes the clip at the helper once none of its requests is in flight.
    ~AdvNetReader() override;
    // 0 once the helper's connection is dead: the shot must be reopened.
    int VerifyMark() override;
    int Open(RString& name) override;
    int Wid() override { return width; }
    int Hei() override { return height; }
    double Rate() override { return rate; }
    double Aspect() override { return aspect; }
    int Len() override { return length; }
    int Type() override { return kind; }
    int Threadable() override { return 1; }
    ImgBuffer* GetImage(int frame, ReaderControl& control) override;

    AdvNetDriver* driver;  // not owned: drivers live until the process ends
    int32_t clip = 0;
    int32_t kind;
    int32_t width = 0;
    int32_t height = 0;
    int32_t length = 0;
    std::atomic<int> closing{0};
    double aspect = 0;
    double rate = 0;
};

// A new opened reader of a clip of the kind, or null.
AdvNetReader* AdvNetOpen(int kindLetter, RString& name);
// A new buffer holding a still read by the kind's helper, or null; message
// gets the helper's message (also logged when not empty).
ImgBuffer* AdvNetReadStill(int kindLetter, const char* file, ReaderControl& control, RString& message);
// An ARRI still (".ari") through the ARRIRAW helper.
ImgBuffer* GetARRIBuffer(const char* path, ReaderControl& control);

// The live driver of a kind ('A', 'B' or 'R'), started when there is none;
// null for other kinds or when the helper cannot be started. A caller that
// finds the kind's helper being started waits for that start and shares
// its outcome; other kinds are not held up meanwhile.
AdvNetDriver* GetAdvDriver(int kindLetter);
// Starts, configures and gives shared memory to a new driver; null on failure.
AdvNetDriver* StartAdvDriver(int kindLetter, int slotCount, RString options);
// The kind's request slot count and configure text from the preferences.
RString AdvOptionText(int kindLetter, int* slotCount);
// Destroys the driver of a kind and forgets it.
void TerminateAdvDriver(int kindLetter);
