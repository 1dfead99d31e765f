/*
 * Stores an exception's fields, plus a UTF-8 message copy that what() points into.
 */
#include "applib/flnt_exception.h"

FLNT_Exception::FLNT_Exception(const std::string& source, int line, const QString& title,
                               const QString& message)
    : source_(source), line_(line), title_(title), message_(message), messageUtf8_(message.toStdString()) {}
