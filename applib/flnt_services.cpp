/*
 * Turns exceptions and warnings into a record in the callbacks followed by a log line. An error
 * handler made without callbacks skips the record and still logs, while a message box needs its
 * callbacks.
 */
#include "applib/flnt_services.h"

#include "applib/nubo_logger.h"

void FLNT_ErrorHandler::ReportException(const FLNT_Exception& e, bool /*optional*/, int logLevel) {
    const std::string title = e.title().toStdString();
    record({"exception", e.messageUtf8(), e.source(), logLevel, e.line()});
    Nubo::Logger::logger().log(logLevel, std::string(e.kind()) + ": " + e.messageUtf8(),
                               title + " (" + e.source() + ":" + std::to_string(e.line()) + ")");
}

void FLNT_ErrorHandler::ReportException(const std::exception& e, bool /*optional*/, int logLevel) {
    // An FLNT_Exception passed as its base would lose its title, source and line. The cast
    // recovers them, and *f then picks the other overload, so this does not call itself.
    if (const auto* f = dynamic_cast<const FLNT_Exception*>(&e)) {
        ReportException(*f, true, logLevel);
        return;
    }
    record({"exception", e.what(), std::string(), logLevel, 0});
    Nubo::Logger::logger().log(logLevel, e.what());
}

void FLNT_ErrorHandler::ReportUnknownException(bool /*optional*/, const char* source, int line,
                                               int logLevel) {
    // A std::string must not be built from a null pointer, so a null source becomes empty text.
    const std::string where = source ? source : "";
    record({"unknown exception", "Unknown exception", where, logLevel, line});
    Nubo::Logger::logger().log(logLevel, "Unknown exception", where + ":" + std::to_string(line));
}

int FLNT_MessageBox::warning(const std::string& text, const std::string& caption, int style) {
    callbacks_.record({"warning", text, caption, style, 0});
    // Logged under its own heading so that it never reads as the caller's own line.
    Nubo::Logger::logger().log(Core::LoggerBase::Info, "Warning box: " + caption, text);
    return 0;
}
