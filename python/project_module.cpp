// The Python module "project": holds nothing of its own. Its initialisation
// hands back the module the application's bootstrap builds, found in the
// process when the embedding application has it, else in the application's
// Python bridge library "snakelink".
#include <Python.h>
#include <dlfcn.h>

#include <QByteArray>
#include <QDebug>
#include <QFileInfo>
#include <QLibrary>
#include <QString>
#include <QtGlobal>
#include <exception>

using Bootstrap = PyObject* (*)();

// A function of that name among the symbols the process has loaded; null when none.
__attribute__((visibility("default"))) void* initFunctionFromBackEndModule(const QString& name) {
    return dlsym(RTLD_DEFAULT, name.toUtf8().constData());
}

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_project();

namespace {

// Set (to anything) by the tests of the bootstrap to say it is already in the process.
constexpr const char* kUnitTestSwitch = "com.vantor.python.unittest";

// The bridge library installed beside this module is the one that belongs to
// it; else the loader's own search (LD_LIBRARY_PATH, the system's folders).
QString bridgeLibraryName() {
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&PyInit_project), &self) && self.dli_fname) {
        const QString folder = QFileInfo(QString::fromLocal8Bit(self.dli_fname)).absolutePath();
        if (QFileInfo::exists(folder + QStringLiteral("/libsnakelink.so")))
            return folder + QStringLiteral("/snakelink");
    }
    return QStringLiteral("snakelink");
}

QLibrary& bridgeLibrary() {
    // Made once, even when imports race; lives until the process ends.
    static QLibrary library(bridgeLibraryName());
    return library;
}

// A failed import is an ImportError that says why: null without an exception
// set would be the interpreter's "failed without raising an exception".
PyObject* Refuse(const QString& why) {
    PyErr_SetString(PyExc_ImportError, why.toUtf8().constData());
    return nullptr;
}

// A C++ exception must not reach the interpreter's C frames (it would end the
// process): what is thrown fails the import, saying what it was.
PyObject* RefuseThrown(const char* who) {
    const char* what = "an exception that is not a std::exception";
    try {
        throw;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    PyErr_Format(PyExc_ImportError, "%s threw: %s", who, what);
    return nullptr;
}

PyObject* Built(Bootstrap f) {
    PyObject* module = nullptr;
    try {
        module = f();
    } catch (...) {
        return RefuseThrown("Bootstrap_project");
    }
    if (!module && !PyErr_Occurred()) return Refuse(QStringLiteral("Bootstrap_project built no module"));
    return module;
}

PyObject* Init() {
    if (!QString::fromLocal8Bit(qgetenv(kUnitTestSwitch)).isEmpty()) {
        if (auto f = reinterpret_cast<Bootstrap>(
                initFunctionFromBackEndModule(QStringLiteral("Bootstrap_project"))))
            return Built(f);
    }
    if (auto f =
            reinterpret_cast<Bootstrap>(initFunctionFromBackEndModule(QStringLiteral("Bootstrap_project"))))
        return Built(f);
    QLibrary& library = bridgeLibrary();
    if (!library.load()) {
        qCritical() << "*** Failed to load snakelink library";
        qCritical() << "Reason:" << library.errorString();
        return Refuse(QStringLiteral("Failed to load snakelink library: ") + library.errorString());
    }
    auto f = reinterpret_cast<Bootstrap>(library.resolve("Bootstrap_project"));
    if (!f)
        return Refuse(QStringLiteral("The snakelink library has no Bootstrap_project: ") +
                      library.errorString());
    return Built(f);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_project() {
    try {
        return Init();
    } catch (...) {
        return RefuseThrown("The project module's start-up");
    }
}
