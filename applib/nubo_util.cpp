#include "applib/nubo_util.h"

#include <thread>

namespace Nubo {

QString coalesce(const QString& a, const QString& b) { return a.isEmpty() ? b : a; }

int numberOfProcessors() {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

}  // namespace Nubo
