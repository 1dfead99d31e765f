// For tests: a bootstrap in the process that throws, as the application's
// C++ may (out of memory while it builds the module).
#include <Python.h>

#include <stdexcept>

extern "C" __attribute__((visibility("default"))) PyObject* Bootstrap_project() {
    throw std::runtime_error("bootstrap boom");
}
