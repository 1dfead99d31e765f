#pragma once
// The application's exception types. An FLNT_Exception carries where it was
// raised (source name and line), a title, a message and the kind text of its
// type; what() is the message in UTF-8.

#include <QString>
#include <stdexcept>
#include <string>

#include "applib/nubo_util.h"

class FLNT_Exception : public std::exception {
public:
    FLNT_Exception(const std::string& source, int line, const QString& title, const QString& message);
    ~FLNT_Exception() override = default;

    const std::string& source() const { return source_; }
    int line() const { return line_; }
    const QString& title() const { return title_; }
    const QString& message() const { return message_; }
    const std::string& messageUtf8() const { return messageUtf8_; }
    virtual const char* kind() const { return "Exception"; }
    const char* what() const noexcept override { return messageUtf8_.c_str(); }

private:
    std::string source_;
    int line_;
    QString title_;
    QString message_;
    std::string messageUtf8_;
};

class FLNT_OperationFailed : public FLNT_Exception {
public:
    using FLNT_Exception::FLNT_Exception;
    const char* kind() const override { return "Operation failed"; }
};

class FLNT_OperationCancelledByUser : public FLNT_Exception {
public:
    using FLNT_Exception::FLNT_Exception;
    const char* kind() const override { return "Operation cancelled by user"; }
};

// Errors of the application's image and clip layer.
class KQ_Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace Foliant {

// Builds and throws an E (an FLNT_Exception type) whose message is the given
// message, or the title when the message is empty.
template <class E>
[[noreturn]] void throwException(const char* source, int line, const QString& title, const QString& message) {
    throw E(std::string(source ? source : ""), line, title, Nubo::coalesce(message, title));
}

}  // namespace Foliant
