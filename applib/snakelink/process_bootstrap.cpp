// For tests: a bootstrap already in the process (preloaded), as when the
// application that embeds the interpreter links it. Its module says so.
#include <Python.h>

namespace {
PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "project", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr};
}

extern "C" __attribute__((visibility("default"))) PyObject* Bootstrap_project() {
    PyObject* m = PyModule_Create(&kModule);
    if (m && PyModule_AddStringConstant(m, "bridge", "process") < 0) {
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}
