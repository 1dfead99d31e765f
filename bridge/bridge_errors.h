#pragma once
// The bridge's own exception type; it raises the application's typed
// exceptions through Foliant::throwException.

#include "applib/flnt_exception.h"

namespace Trivex {

// Persisted tracker data that cannot be read.
class CorvexDataException : public FLNT_Exception {
public:
    using FLNT_Exception::FLNT_Exception;
    const char* kind() const override { return "CorvexData Exception"; }
};

}  // namespace Trivex
