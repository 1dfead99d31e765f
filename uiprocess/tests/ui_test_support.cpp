#include "uiprocess/tests/ui_test_support.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QMessageBox>
#include <QTimer>

namespace vantorui_test {

QApplication& App() {
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "uiprocess_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    // The run loop makes the last window's closing quit the application; a
    // test's boxes must not end the loops of the next.
    QApplication::setQuitOnLastWindowClosed(false);
    return *app;
}

BoxAnswerer::BoxAnswerer(const QString& button, bool tick) : timer_(new QTimer) {
    timer_->setInterval(5);
    QObject::connect(timer_, &QTimer::timeout, [this, button, tick] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        timer_->stop();
        seen_.shown = true;
        seen_.title = box->windowTitle();
        seen_.text = box->text();
        seen_.informative = box->informativeText();
        for (QAbstractButton* b : box->buttons()) seen_.buttons << b->text();
        if (tick && box->checkBox()) box->checkBox()->setChecked(true);
        for (QAbstractButton* b : box->buttons())
            if (b->text() == button) {
                b->click();
                return;
            }
        box->done(-1);
    });
    timer_->start();
}

BoxAnswerer::~BoxAnswerer() { delete timer_; }

}  // namespace vantorui_test

// Fontconfig keeps its caches to the end of the process (the message boxes
// the tests open load fonts); the leak checker is told so, and of nothing else.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
