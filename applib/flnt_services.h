#pragma once
// Error reporting and message boxes of the application. No window opens:
// what would be shown is recorded in the project's callbacks and logged.

#include <exception>
#include <string>

#include "applib/flnt_exception.h"
#include "applib/kq_callbacks.h"

class FLNT_ErrorHandler {
public:
    explicit FLNT_ErrorHandler(KQ::Callbacks& callbacks) : callbacks_(&callbacks) {}
    // Without callbacks a report is only logged.
    FLNT_ErrorHandler() = default;

    // optional: the report may be skipped by the user's settings (it never is here).
    void ReportException(const FLNT_Exception& e, bool optional, int logLevel);
    void ReportException(const std::exception& e, bool optional, int logLevel);
    void ReportUnknownException(bool optional, const char* source, int line, int logLevel);

private:
    void record(const KQ::Callbacks::Shown& shown) {
        if (callbacks_) callbacks_->record(shown);
    }
    KQ::Callbacks* callbacks_ = nullptr;
};

class FLNT_MessageBox {
public:
    explicit FLNT_MessageBox(KQ::Callbacks& callbacks) : callbacks_(callbacks) {}
    // Text and caption in UTF-8; returns the button chosen (always 0, OK).
    // The log line is "Warning box: " and the caption, with the text as its detail.
    int warning(const std::string& text, const std::string& caption, int style);

private:
    KQ::Callbacks& callbacks_;
};
