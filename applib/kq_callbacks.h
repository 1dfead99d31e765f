#pragma once
// The host callbacks of a project: the processor count work is split over,
// and the record of what the user was shown (message boxes, error reports),
// since these libraries open no windows. Thread-safe.

#include <mutex>
#include <string>
#include <vector>

namespace KQ {

class Callbacks {
public:
    struct Shown {
        std::string kind;  // "warning", "exception", "unknown exception"
        std::string text;
        std::string caption;  // message box caption, or the exception's source
        int style = 0;        // message box style, or log level of a report
        int line = 0;         // line of a reported exception
    };

    explicit Callbacks(int processors = 0);
    int numProcessors() const { return processors_; }
    void setNumProcessors(int n);

    void record(const Shown& shown);
    std::vector<Shown> shown() const;
    std::size_t shownCount() const;

private:
    int processors_;
    mutable std::mutex mutex_;
    std::vector<Shown> shown_;
};

// The application's own callbacks (those of no particular project).
Callbacks& callbacks();

}  // namespace KQ
