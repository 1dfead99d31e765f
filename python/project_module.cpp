// The Python module "project": holds nothing of its own. Its initialisation
// hands back the module the application's bootstrap builds, found in the
// process when the embedding application has it, else in the application's
// Python bridge library "snakelink".
#include <dlfcn.h>

#include <QByteArray>
#include <QDebug>
#include <QLibrary>
#include <QString>
#include <QtGlobal>

struct _object;
using PyObjectPtr = _object*;
using Bootstrap = PyObjectPtr (*)();

// A function of that name among the symbols the process has loaded; null when none.
__attribute__((visibility("default"))) void* initFunctionFromBackEndModule(const QString& name) {
    return dlsym(RTLD_DEFAULT, name.toUtf8().constData());
}

namespace {

// Set (to anything) by the tests of the bootstrap to say it is already in the process.
constexpr const char* kUnitTestSwitch = "com.vantor.python.unittest";

QLibrary& bridgeLibrary() {
    // Made once, even when imports race; lives until the process ends.
    static QLibrary library(QStringLiteral("snakelink"));
    return library;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObjectPtr PyInit_project() {
    if (!QString::fromLocal8Bit(qgetenv(kUnitTestSwitch)).isEmpty()) {
        if (auto f = reinterpret_cast<Bootstrap>(
                initFunctionFromBackEndModule(QStringLiteral("Bootstrap_project"))))
            return f();
    }
    if (auto f =
            reinterpret_cast<Bootstrap>(initFunctionFromBackEndModule(QStringLiteral("Bootstrap_project"))))
        return f();
    QLibrary& library = bridgeLibrary();
    if (!library.load()) {
        qCritical() << "*** Failed to load snakelink library";
        qCritical() << "Reason:" << library.errorString();
        return nullptr;
    }
    auto f = reinterpret_cast<Bootstrap>(library.resolve("Bootstrap_project"));
    return f ? f() : nullptr;
}
