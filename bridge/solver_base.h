#pragma once
// What the solver base shares with the rest of the bridge: the engine's error
// reports as the bridge keeps them.

#include <string>

#include <QString>

#include "engine/api/corvexlib_records.h"

namespace Trivex {

class SolverBase {
public:
    struct Error {
        CorvexLib::ErrorCode code = CorvexLib::NoError;
        std::string message;  // the engine's UTF-8 text

        // The user's text for the code, translated; empty for SilentError.
        QString userMessage() const;
    };
};

}  // namespace Trivex
