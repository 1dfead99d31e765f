#pragma once
// Small helpers of the application's base library.

#include <QString>

namespace Nubo {

// The first of a and b that is not empty.
QString coalesce(const QString& a, const QString& b);

// Processors this process may use (at least 1).
int numberOfProcessors();

}  // namespace Nubo
