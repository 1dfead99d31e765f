// The application's Python bridge library: its bootstrap builds the
// "project" module, through which scripts reach the application.
#include <Python.h>

#include "applib/product_info.h"

namespace {

// The UTF-8 bytes are a temporary that lives until the call returns; Python builds its own string
// from them, and the caller owns the new reference.
PyObject* productName(PyObject*, PyObject*) {
    return PyUnicode_FromString(Product::name().toUtf8().constData());
}
PyObject* buildNumber(PyObject*, PyObject*) {
    return PyUnicode_FromString(Product::buildNumber().toUtf8().constData());
}

// Python reads this table up to the null entry, so new functions go before it.
PyMethodDef kMethods[] = {
    {"productName", productName, METH_NOARGS, "The application's name."},
    {"buildNumber", buildNumber, METH_NOARGS, "The application's build number."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {PyModuleDef_HEAD_INIT,
                       "project",
                       "The application's project, reached from Python.",
                       -1,
                       kMethods,
                       nullptr,
                       nullptr,
                       nullptr,
                       nullptr};

}  // namespace

// C linkage keeps the symbol name plain, so it can be looked up by name. On failure it returns
// null with the Python error set.
extern "C" __attribute__((visibility("default"))) PyObject* Bootstrap_project() {
    PyObject* m = PyModule_Create(&kModule);
    if (m && PyModule_AddStringConstant(m, "bridge", "snakelink") < 0) {
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}
