#pragma once
// CvxScene: the private engine scene of one host request. It borrows the
// process-wide instance's one engine application object for its lifetime,
// starts an empty scene in it, opens the host's clip as the scene's shot and
// tells whether the host asked to stop. Engine scenes exist one after the
// other: while one lives, creating another fails.
//
// Also the small utilities of the host interface and PeriodicTimer, which
// calls a task at a fixed interval on a thread of its own while a long engine
// step runs.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "engine/api/corvexlib_instance.h"
#include "engine/api/host_records.h"
#include "engine/platform/window_types.h"
#include "engine/scene/handles.h"

class CvxI;
class Reader;

namespace CorvexLib {

namespace Helpers {

// The system's setlocale; the name it reports, or "" when none.
std::string setLocale(int category, const char* locale);
// Every byte by its tolower, in place.
void toLower(std::string& text);

// A scope object of the interface; it changes no state of the process.
class Utf8Setter {
public:
    explicit Utf8Setter(const ErrorCallback&) {}

    ErrorCallback error;
    std::string previous;
    std::string current;
};

}  // namespace Helpers

class CvxScene {
public:
    // No application object and no instance: cancelled() is false, fileNew
    // and fileClose refuse.
    CvxScene() = default;
    // Takes the instance's application object and starts an empty scene in
    // it. Throws std::runtime_error "Can't access corvex object." when there
    // is none to take (another scene holds it, or the start-up made none).
    CvxScene(const std::shared_ptr<CorvexInstance>& instance, const ErrorCallback& error);
    // Takes over only the application object.
    CvxScene(CvxScene&& other) noexcept;
    // Closes the scene and gives the application object back.
    ~CvxScene();
    CvxScene(const CvxScene&) = delete;
    CvxScene& operator=(const CvxScene&) = delete;
    CvxScene& operator=(CvxScene&&) = delete;

    Pint cam() const { return camera; }
    // True once a stop request of the application object was seen.
    bool cancelled();
    // Opens the reader's frames as the scene's shot; the scene owns the reader
    // whenever it has an application object (otherwise it stays the
    // caller's). metadata learns whether the first prepared frame has alpha.
    bool fileNew(Reader& reader, bool readOneFrameAtATime, OptionalShotMetadata& metadata);
    // Flushes the scene and starts a new empty one.
    bool fileClose();

    CvxI* cvxi = nullptr;
    std::shared_ptr<CorvexInstance> instance;
    bool cancelledLatch = false;
    Pint camera = 0;
    std::unique_ptr<Helpers::Utf8Setter> utf8Setter;
};

// Calls task every interval milliseconds on a thread of its own, from
// construction until stop(); a call under way completes first and none
// starts once the flag was seen false. A task that throws stops the timer.
class PeriodicTimer {
public:
    PeriodicTimer(const int64_t& interval, const std::function<void()>& task);
    // Stops it when its owner did not.
    ~PeriodicTimer();
    PeriodicTimer(const PeriodicTimer&) = delete;
    PeriodicTimer& operator=(const PeriodicTimer&) = delete;

    void stop();

    int64_t interval;
    std::function<void()> task;
    std::atomic<bool> running{true};
    // What the task threw, when it did; read after stop().
    std::string failure;
    std::thread thread;
};

}  // namespace CorvexLib

// The message-snooping hook of the window layer: takes no message here.
int SnoopMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
// The engine's debug print: prints nothing in the library.
void dprintf(const char* format, ...);
