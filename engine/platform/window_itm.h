#pragma once
// Inter-thread requests to the window thread: a sending thread writes one
// fixed-size record into a pipe, the window thread's main loop reads it,
// delivers the message (or shows the message box), stores the answer and posts
// the sender's semaphore. The library build never creates the channel:
// InitInterThreadMessaging does nothing and SendInterThreadMessage answers 0.

#include <cstddef>
#include <cstdint>

#include "engine/platform/window_types.h"

constexpr int32_t kITMMessageBox = 2;

struct ITMRequest {
    int32_t kind;  // kITMMessageBox, anything else a window message
    int32_t unused0;
    HWND window;
    UINT message;  // or the message box style
    int32_t unused1;
    WPARAM p1;        // or the box text (const char*)
    LPARAM p2;        // or the box caption (const char*)
    HANDLE done;      // semaphore to post; may be null for a message
    LRESULT* result;  // where the answer goes; may be null for a message
};
static_assert(sizeof(ITMRequest) == 56, "the request record is 56 bytes");
static_assert(offsetof(ITMRequest, window) == 8 && offsetof(ITMRequest, message) == 16 &&
                  offsetof(ITMRequest, p1) == 24 && offsetof(ITMRequest, p2) == 32 &&
                  offsetof(ITMRequest, done) == 40 && offsetof(ITMRequest, result) == 48,
              "request field offsets");

// The pipe of the event source: requests are read from readFd.
struct ITMSource {
    int readFd;
    int writeFd;
};

void InitInterThreadMessaging();

// The channel SendInterThreadMessage writes into; null (the library) means
// none, and a send answers 0 at once. The source must stay open while it is
// installed.
void SetInterThreadChannel(ITMSource* source);
ITMSource* InterThreadChannel();

// The four operations of the main-loop event source.
// prepare: no time-out (-1 in *timeout), nothing ready yet.
int ITMprepare(ITMSource* source, int* timeout);
// Ready when the pipe has input.
int ITMcheck(ITMSource* source);
// Handles one request; a short read ends the process. Returns 1 (keep the source).
int ITMdispatch(ITMSource* source);
// Closes both ends of the pipe.
void ITMfinalize(ITMSource* source);

// Prints text to standard error and ends the process.
[[noreturn]] void myAbort(const char* text);
