#pragma once
// The process-wide engine instance: the engine's application start-up, done
// once per process, and the one engine application object it owns. Every host
// entry point reaches it through CorvexInstance::instance().

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class CvxI;

namespace CorvexLib {

// Makes sure the instance exists; true when it holds (or has lent out) an
// engine application object, false when the start-up stopped at the
// processor check or the process has begun to exit. Cheap after the first
// call.
bool init();

class CorvexInstance {
public:
    // The start-up; throws what a step throws, with what it already built torn down.
    // One started instance lives at a time: one made while another lives
    // starts nothing and tears nothing down (started() false, no corvex object).
    // The process-wide one made so is made again once the other is gone.
    CorvexInstance();
    // The tear-down; nothing is written to disk.
    ~CorvexInstance();
    CorvexInstance(const CorvexInstance&) = delete;
    CorvexInstance& operator=(const CorvexInstance&) = delete;

    // The process-wide instance, made on first use (concurrent first calls
    // make one). A start-up that throws makes none; the next call tries again.
    // Null once the process has begun to exit (the instance or the library's
    // statics are being destroyed): every entry point then refuses.
    static std::shared_ptr<CorvexInstance> instance();

    // Non-zero before the instance is made switches multi-processing off.
    static int32_t disableThreading;

    // True when the start-up made an application object.
    bool started() const { return started_; }

private:
    // The engine's own requests borrow the application object through
    // InstanceLending (engine/api/instance_lending.h), never a host.
    friend struct InstanceLending;
    // Lends the application object out: the instance holds none until it is
    // given back. Null, with a log line saying which, when the start-up made
    // none or another engine scene holds it now. Safe from any thread.
    CvxI* takeApp();
    // Takes a lent object back (null gives nothing back). Should the instance
    // somehow hold another one meanwhile, that one is destroyed.
    void returnApp(CvxI* app);
    // True while the object is lent out.
    bool appLent() const;
    // A request that works in several engine scenes one after another keeps
    // the object for its thread between them: meanwhile no scene of another
    // thread gets it. False, keeping nothing, when a scene holds it or
    // another thread keeps it. Nested keeps of one thread count.
    bool keepApp();
    void unkeepApp();

    mutable std::mutex appLock_;
    std::unique_ptr<CvxI> cvxi_;
    bool started_ = false;
    // Made while another started instance lived.
    bool declined_ = false;
    bool lent_ = false;
    int kept_ = 0;
    std::thread::id keptFor_;
};

}  // namespace CorvexLib
